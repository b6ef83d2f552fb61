#include "Classes/Views/HXButtonCarousel.h"

#include "Classes/Views/UIControl+HXAdditions.h"

#include "Platform/Foundation/NSLocalizedString.h"

HXButtonCarousel::HXButtonCarousel(CGRect frame) : HXGenericCarousel(frame) {
    setResizeItemHeightToBounds(true);
    titleLabel()->setText(NSLocalizedString("group-suggestion-title"));
}

void HXButtonCarousel::addButtonWithTitleTargetSelector(const std::string& title, const void* target,
                                                       UIControl::Action action) {
    auto button = HXButton::create();
    button->setTitle(title);
    button->setXPadding(10);
    button->setCornerRadius(6);
    button->setButtonTintColor(UIColor::colorWithWhiteAlpha(0.6, 1));
    UIControlHXAdditions::addTargetAction(*button, target, std::move(action));
    addItem(button);
    layoutIfNeeded();
}
