/*
 * Setters that store the new value first and then call changed(), so a listener that reads the
 * item back already sees the new state; they do not compare with the old value, so setting an
 * equal one notifies too.
 */
#include "Platform/UIKit/UINavigationItem.h"

void UINavigationItem::setTitle(const std::string& t) {
    title_ = t;
    changed();
}
void UINavigationItem::setTitleView(std::shared_ptr<UIView> v) {
    titleView_ = std::move(v);
    changed();
}
void UINavigationItem::setPrompt(const std::string& p) {
    prompt_ = p;
    changed();
}
// Replaces the whole left list, not just its first entry; a null item leaves the list empty, and
// the listener is still told.
void UINavigationItem::setLeftBarButtonItemAnimated(UIBarButtonItemPtr item, bool) {
    left_.clear();
    if (item) left_.push_back(std::move(item));
    changed();
}
void UINavigationItem::setLeftBarButtonItems(std::vector<UIBarButtonItemPtr> items) {
    left_ = std::move(items);
    changed();
}
void UINavigationItem::setRightBarButtonItemAnimated(UIBarButtonItemPtr item, bool) {
    right_.clear();
    if (item) right_.push_back(std::move(item));
    changed();
}
void UINavigationItem::setRightBarButtonItems(std::vector<UIBarButtonItemPtr> items) {
    right_ = std::move(items);
    changed();
}
void UINavigationItem::setBackBarButtonItem(UIBarButtonItemPtr item) {
    back_ = std::move(item);
    changed();
}
void UINavigationItem::setHidesBackButtonAnimated(bool h, bool) {
    hidesBack_ = h;
    changed();
}
void UINavigationItem::setLeftItemsSupplementBackButton(bool s) {
    supplement_ = s;
    changed();
}
