#include "Classes/Controllers/Groups/HXGroupDetailToolbarView.h"

#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIToolbar+iOS6FlatToolbar.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UISwitch.h"

#include <cmath>

namespace {
std::shared_ptr<UIImage> iconForAlerts(bool on) {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        on ? "muteOff.pdf" : "muteOn.pdf", CGSizeMake(22, 22), UIColor::colorWithRedGreenBlueAlpha(0.925, 0.922, 0.906, 1.0));
}
}  // namespace

HXGroupDetailToolbarView::HXGroupDetailToolbarView(CGRect frame) : UIToolbar(frame) {}

std::shared_ptr<HXGroupDetailToolbarView> HXGroupDetailToolbarView::initWithFrame(CGRect frame) {
    auto bar = std::make_shared<HXGroupDetailToolbarView>(frame);
    bar->build();
    return bar;
}

void HXGroupDetailToolbarView::build() {
    setBarStyle(UIBarStyleBlack);
    setTranslucent(true);
    if (NSObjectHXAdditions::isIPad() || !NSObjectHXAdditions::isIOS7OrHigher()) UIToolbariOS6FlatToolbar::flattenToolbarWithColor(*this, UIColor::blackColor());
    groupEditButton_ = HXButton::create();
    groupEditButton_->configureNavigationBarButtonItem();
    groupEditButton_->setStrokeColor(UIColor::colorWithWhiteAlpha(0, 0.7));
    groupEditButton_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin);
    muteSwitch_ = UISwitch::create();
    muteSwitch_->setOnTintColor(UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1.0));
    muteSwitch_->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1.0));
    if (!NSObjectHXAdditions::isIOS7OrHigher()) muteSwitch_->setThumbTintColor(UIColor::whiteColor());
    muteSwitch_->sizeToFit();
    icon_ = UIImageView::create();
    icon_->setImage(iconForAlerts(true));
    addSubview(groupEditButton_);
    addSubview(muteSwitch_);
    addSubview(icon_);
    setBackgroundColor(UIColor::clearColor());
}

void HXGroupDetailToolbarView::setMuteSwitchEnabled(bool enabled) { muteSwitch_->setEnabled(enabled); }

void HXGroupDetailToolbarView::setMuteSwitchOnAnimated(bool on, bool animated) {
    muteSwitch_->setOnAnimated(on, animated);
    icon_->setImage(iconForAlerts(on));
}

void HXGroupDetailToolbarView::layoutSubviews() {
    UIToolbar::layoutSubviews();
    const CGFloat W = visibleWidth_, L = leftIndent_, H = bounds().size.height;
    if (editing_) {
        groupEditButton_->setTitle(NSLocalizedString("done-label"));
        groupEditButton_->setButtonTintColor(UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1.0));
    } else {
        groupEditButton_->setTitle(NSLocalizedString("edit-label"));
        groupEditButton_->setButtonTintColor(UIColor::colorWithWhiteAlpha(1.0, 0.7));
    }
    groupEditButton_->sizeToFit();
    CGRect b = groupEditButton_->frame();
    groupEditButton_->setFrame(CGRectMake(L + 10, std::ceil((H - b.size.height) / 2), b.size.width, b.size.height));
    CGFloat sw = muteSwitch_->frame().size.width;
    CGRect s = CGRectMake(L + W - (sw + 10), std::floor((H - 29) / 2), sw, 29);
    muteSwitch_->setFrame(s);
    CGSize is = icon_->image() ? icon_->image()->size() : CGSizeZero;
    icon_->setFrame(CGRectMake(s.origin.x - 10 - is.width, std::floor((H - is.height) / 2), is.width, is.height));
}
