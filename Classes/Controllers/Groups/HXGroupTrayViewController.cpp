#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"

#include "Classes/Controllers/Media/HXGroupGalleryViewController.h"

#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXTabBar.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"

namespace {

// The Members tab shows the group's details.
HXGroupTrayTab detailsTab() {
    auto details = HXGroupDetailsViewController::create();
    std::weak_ptr<HXGroupDetailsViewController> weak = details;
    return HXGroupTrayTab{details, [weak](const std::shared_ptr<HXGroup>& group) {
                              if (auto screen = weak.lock()) screen->setGroup(group);
                          }};
}

// The Gallery tab shows the group's gallery.
HXGroupTrayTab galleryTab() {
    auto gallery = HXGroupGalleryViewController::init();
    std::weak_ptr<HXGroupGalleryViewController> weak = gallery;
    return HXGroupTrayTab{gallery, [weak](const std::shared_ptr<HXGroup>& group) {
                              if (auto screen = weak.lock()) screen->setGroup(group);
                          }};
}

}  // namespace

HXGroupTrayViewController::HXGroupTrayViewController() : galleryKill_(HXSettingsManager::sharedSettings().galleryKillSwitch()) {}

std::shared_ptr<UIViewController> HXGroupTrayViewController::groupDetails() {
    if (!details_) details_ = detailsTab();
    if (group_ && details_.setGroup) details_.setGroup(group_);
    return details_.controller;
}

std::shared_ptr<UIViewController> HXGroupTrayViewController::groupGallery() {
    if (!gallery_) gallery_ = galleryTab();
    if (group_ && gallery_.setGroup) gallery_.setGroup(group_);
    return gallery_.controller;
}

void HXGroupTrayViewController::setGroup(std::shared_ptr<HXGroup> group) {
    group_ = std::move(group);
    groupDetails();
    if (tabBar_) tabBar_->removeFromSuperview();
    tabBar_.reset();
    std::vector<HXTabIcon> icons{std::string("members.pdf")}, selected{std::string("membersSelected.pdf")};
    std::vector<std::string> titles{"Members"};
    if (!HXSettingsManager::sharedSettings().galleryKillSwitch()) {
        icons.emplace_back(std::string("gallery.pdf"));
        selected.emplace_back(std::string("gallerySelected.pdf"));
        titles.emplace_back("Gallery");
    }
    if (icons.size() == selected.size() && selected.size() == titles.size() && titles.size() > 1) {
        tabBar_ = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(icons, selected, titles, 0, false);
        std::weak_ptr<HXGroupTrayViewController> weak = sharedAs<HXGroupTrayViewController>();
        tabBar_->addTargetActionForControlEvents(this, [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->tabBarChangedSelection();
        }, UIControlEventValueChanged);
    }
}

void HXGroupTrayViewController::tabBarChangedSelection() {
    NSInteger index = tabBar_ ? tabBar_->selectedIndex() : 0;
    switchToViewController(index == galleryIndex() ? groupGallery() : groupDetails());
}

void HXGroupTrayViewController::switchToViewController(const std::shared_ptr<UIViewController>& screen) {
    if (!screen) return;
    // On a tray already on screen the tabs come and go as screens do: the one leaving is told it
    // disappears and the one arriving that it appears (so it lays itself out and loads).
    const bool forward = onScreen_ && !(screen->isViewLoaded() && screen->view()->superview() == view());
    std::vector<std::shared_ptr<UIViewController>> leaving;
    for (auto* tab : {&details_, &gallery_}) {
        if (tab->controller && tab->controller != screen && tab->controller->isViewLoaded() && tab->controller->view()->superview()) {
            if (forward) {
                tab->controller->beginAppearanceTransition(false, false);
                leaving.push_back(tab->controller);
            }
            tab->controller->view()->removeFromSuperview();
        }
    }
    for (auto& gone : leaving) gone->endAppearanceTransition();
    auto tray = view();
    CGRect bounds = tray->bounds();
    CGRect bar = tabBar_ ? tabBar_->frame() : CGRectZero;
    CGFloat top = bar.origin.y + bar.size.height;
    CGRect content = CGRectMake(bounds.origin.x + leftIndent(), bounds.origin.y + top, bounds.size.width - leftIndent(),
                                bounds.size.height - top);
    auto content_view = screen->view();
    content_view->setFrame(content);
    content_view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (forward) screen->beginAppearanceTransition(true, false);
    tray->addSubview(content_view);
    if (tabBar_ && tabBar_->superview()) tray->bringSubviewToFront(tabBar_);
    if (forward) screen->endAppearanceTransition();
}

void HXGroupTrayViewController::forEachTab(const std::function<void(UIViewController&)>& body) {
    if (details_) body(*details_.controller);
    if (gallery_) body(*gallery_.controller);
}

void HXGroupTrayViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0));
}

void HXGroupTrayViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(true, animated);
    if (tabBar_) {
        CGRect bounds = view()->bounds();
        tabBar_->setFrame(CGRectMake(bounds.origin.x + leftIndent(), bounds.origin.y, bounds.size.width - leftIndent(), 44.0));
        tabBar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        view()->addSubview(tabBar_);
    }
    tabBarChangedSelection();
    forEachTab([animated](UIViewController& tab) { tab.beginAppearanceTransition(true, animated); });
}

void HXGroupTrayViewController::viewDidAppear(bool animated) {
    HXBaseViewController::viewDidAppear(animated);
    onScreen_ = true;
    forEachTab([](UIViewController& tab) { tab.endAppearanceTransition(); });
}

void HXGroupTrayViewController::viewWillDisappear(bool animated) {
    HXBaseViewController::viewWillDisappear(animated);
    onScreen_ = false;
    forEachTab([animated](UIViewController& tab) { tab.beginAppearanceTransition(false, animated); });
}

void HXGroupTrayViewController::viewDidDisappear(bool animated) {
    HXBaseViewController::viewDidDisappear(animated);
    forEachTab([](UIViewController& tab) { tab.endAppearanceTransition(); });
}

void HXGroupTrayViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    HXBaseViewController::didRotateFromInterfaceOrientation(from);
    forEachTab([from](UIViewController& tab) { tab.didRotateFromInterfaceOrientation(from); });
}

void HXGroupTrayViewController::didReceiveMemoryWarning() {
    HXBaseViewController::didReceiveMemoryWarning();
    for (auto* tab : {&details_, &gallery_}) {
        if (tab->controller && (!tab->controller->isViewLoaded() || !tab->controller->view()->superview())) *tab = HXGroupTrayTab{};
    }
    forEachTab([](UIViewController& tab) { tab.didReceiveMemoryWarning(); });
}
