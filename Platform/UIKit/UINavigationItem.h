/*
 * Holds the content of one bar entry as plain state and reports changes through a single callback.
 * The setters store a value and then run changed(), which calls onChange; the getters only read.
 * The single-item and list accessors for each side work on the same vector, so they always agree.
 */
#pragma once
// What a navigation bar shows for one controller: title or title view, the buttons on either side,
// the back item its successor shows, and whether the back button hides.

#include "Platform/UIKit/UIBarButtonItem.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIView;

class UINavigationItem {
public:
    explicit UINavigationItem(const std::string& title = "") : title_(title) {}

    std::string title() const { return title_; }
    void setTitle(const std::string& t);
    std::shared_ptr<UIView> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<UIView> v);
    std::string prompt() const { return prompt_; }
    void setPrompt(const std::string& p);

    // The first entry of the left list, or null when it is empty; setting a single item drops the
    // others.
    UIBarButtonItemPtr leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    void setLeftBarButtonItem(UIBarButtonItemPtr item) { setLeftBarButtonItemAnimated(std::move(item), false); }
    void setLeftBarButtonItemAnimated(UIBarButtonItemPtr item, bool animated);
    const std::vector<UIBarButtonItemPtr>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<UIBarButtonItemPtr> items);
    UIBarButtonItemPtr rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setRightBarButtonItem(UIBarButtonItemPtr item) { setRightBarButtonItemAnimated(std::move(item), false); }
    void setRightBarButtonItemAnimated(UIBarButtonItemPtr item, bool animated);
    const std::vector<UIBarButtonItemPtr>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<UIBarButtonItemPtr> items);
    UIBarButtonItemPtr backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(UIBarButtonItemPtr item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h) { setHidesBackButtonAnimated(h, false); }
    void setHidesBackButtonAnimated(bool h, bool animated);
    bool leftItemsSupplementBackButton() const { return supplement_; }
    void setLeftItemsSupplementBackButton(bool s);

    // A plain field: writing it does not call onChange.
    bool accessibilityElementsHidden = false;

    // The bar showing this item listens here.
    std::function<void()> onChange;

private:
    // An item without a listener can be changed freely, as an empty onChange is skipped. There is
    // room for one listener, so assigning another replaces it.
    void changed() {
        if (onChange) onChange();
    }
    std::string title_, prompt_;
    std::shared_ptr<UIView> titleView_;
    // The first entry of each list is the one the single-item getters return.
    std::vector<UIBarButtonItemPtr> left_, right_;
    UIBarButtonItemPtr back_;
    bool hidesBack_ = false;
    bool supplement_ = false;
};

using UINavigationItemPtr = std::shared_ptr<UINavigationItem>;
