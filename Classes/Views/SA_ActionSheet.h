#pragma once
// The platform's action sheet shown with a block that receives the index of the picked button
// (the cancel button's index is reported like any other).

#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIBarButtonItem.h"

#include <functional>

class SA_ActionSheet : public UIActionSheet, public UIActionSheetDelegate {
public:
    using ButtonBlock = std::function<void(NSInteger buttonIndex)>;
    using UIActionSheet::UIActionSheet;
    static std::shared_ptr<SA_ActionSheet> create(const std::string& title, const std::string& cancelButtonTitle,
                                                  const std::string& destructiveButtonTitle,
                                                  const std::vector<std::string>& otherButtonTitles = {}) {
        return std::make_shared<SA_ActionSheet>(title, std::weak_ptr<UIActionSheetDelegate>{}, cancelButtonTitle,
                                                destructiveButtonTitle, otherButtonTitles);
    }

    ButtonBlock actionButtonHit;

    void showInViewButtonBlock(const std::shared_ptr<UIView>& view, ButtonBlock block);
    void showFromRectInViewAnimatedButtonBlock(CGRect rect, const std::shared_ptr<UIView>& view, bool animated,
                                               ButtonBlock block);
    void showFromBarButtonItemAnimatedButtonBlock(const std::shared_ptr<UIBarButtonItem>& item, bool animated,
                                                  ButtonBlock block);
    // The toolbar's and tab bar's forms show the sheet over that bar's view.
    void showFromToolbarButtonBlock(const std::shared_ptr<UIView>& toolbar, ButtonBlock block);
    void showFromTabBarButtonBlock(const std::shared_ptr<UIView>& tabBar, ButtonBlock block);

    void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, NSInteger index) override;

private:
    void adopt(ButtonBlock block);
};
