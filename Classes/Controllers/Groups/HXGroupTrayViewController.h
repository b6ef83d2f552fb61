#pragma once
// The group tray: the side tray beside a group's conversation. A tab strip at its top switches
// between the Members screen (the group's details) and, unless the service switched the gallery
// off, the group's Gallery. With one tab there is no strip and the Members screen fills the tray.

#include "Classes/Model/HXGroup.h"
#include "Classes/Views/HXBaseViewController.h"

#include <functional>
#include <memory>

class HXTabBar;

// One tab's screen and how the tray hands it the group.
struct HXGroupTrayTab {
    std::shared_ptr<UIViewController> controller;
    std::function<void(const std::shared_ptr<HXGroup>&)> setGroup;
    explicit operator bool() const { return controller != nullptr; }
};

class HXGroupTrayViewController : public HXBaseViewController {
public:
    HXGroupTrayViewController();
    static std::shared_ptr<HXGroupTrayViewController> create() { return std::make_shared<HXGroupTrayViewController>(); }

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    virtual void setGroup(std::shared_ptr<HXGroup> group);

    // The tab screens, each made on first use and handed the group on every call.
    std::shared_ptr<UIViewController> groupDetails();
    std::shared_ptr<UIViewController> groupGallery();
    bool hasGroupDetails() const { return bool(details_); }
    bool hasGroupGallery() const { return bool(gallery_); }

    bool galleryKill() const { return galleryKill_; }
    // The gallery's tab index; one no tab has while the gallery is switched off.
    NSInteger galleryIndex() const { return galleryKill_ ? -1 : 1; }
    const std::shared_ptr<HXTabBar>& tabBar() const { return tabBar_; }

    void tabBarChangedSelection();
    void switchToViewController(const std::shared_ptr<UIViewController>& screen);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;
    void didReceiveMemoryWarning() override;

protected:
    // The tab screens are not children: the tray forwards their appearance itself.
    std::vector<std::shared_ptr<UIViewController>> childrenForAppearance() const override { return {}; }

private:
    void forEachTab(const std::function<void(UIViewController&)>& body);
    std::shared_ptr<HXGroup> group_;
    std::shared_ptr<HXTabBar> tabBar_;
    HXGroupTrayTab details_, gallery_;
    bool galleryKill_ = false;
    bool onScreen_ = false;  // between appearing and disappearing
};
