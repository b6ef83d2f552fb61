/*
 * Makes the sheet its own delegate, so that a button click arrives back here and is passed on to
 * the stored block. Every show method first adopts the block and then presents, so the receiver is
 * in place before a button can be picked.
 */
#include "Classes/Views/SA_ActionSheet.h"

void SA_ActionSheet::adopt(ButtonBlock block) {
    // Replaces the block of an earlier showing. It stays stored after a click, so whatever it
    // captures lives until the next adoption or the sheet's end.
    actionButtonHit = std::move(block);
    setDelegate(std::static_pointer_cast<UIActionSheetDelegate>(sharedAs<SA_ActionSheet>()));
}

void SA_ActionSheet::showInViewButtonBlock(const std::shared_ptr<UIView>& view, ButtonBlock block) {
    adopt(std::move(block));
    showInView(view);
}

void SA_ActionSheet::showFromRectInViewAnimatedButtonBlock(CGRect rect, const std::shared_ptr<UIView>& view, bool animated,
                                                           ButtonBlock block) {
    adopt(std::move(block));
    showFromRectInViewAnimated(rect, view, animated);
}

void SA_ActionSheet::showFromBarButtonItemAnimatedButtonBlock(const std::shared_ptr<UIBarButtonItem>& item, bool animated,
                                                              ButtonBlock block) {
    adopt(std::move(block));
    showFromBarButtonItemAnimated(item, animated);
}

void SA_ActionSheet::showFromToolbarButtonBlock(const std::shared_ptr<UIView>& toolbar, ButtonBlock block) {
    adopt(std::move(block));
    showInView(toolbar);
}

void SA_ActionSheet::showFromTabBarButtonBlock(const std::shared_ptr<UIView>& tabBar, ButtonBlock block) {
    adopt(std::move(block));
    showInView(tabBar);
}

void SA_ActionSheet::actionSheetClickedButtonAtIndex(UIActionSheet&, NSInteger index) {
    // An empty block is allowed: the click is then ignored.
    if (actionButtonHit) actionButtonHit(index);
}
