/*
 * Declares an item that holds its content as plain state, with two callbacks that run in opposite
 * directions: the action is called with the item when it is triggered, and onChange tells a
 * listener that something was edited. The setters lead to onChange through changed(), while the
 * getters hand back copies of the stored values or pointers. The factories return shared pointers,
 * and trigger() relies on that ownership.
 */
#pragma once
// A button of a navigation bar or tool bar: a title, an image, a custom view, a system item or a
// space, with an action. Bars turn items into views; a change of the item updates its bar.

#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIKitTypes.h"

#include <functional>
#include <memory>
#include <string>

class UIView;
class UIImage;

enum UIBarButtonItemStyle : int { UIBarButtonItemStylePlain, UIBarButtonItemStyleBordered, UIBarButtonItemStyleDone };

enum UIBarButtonSystemItem : int {
    UIBarButtonSystemItemDone,
    UIBarButtonSystemItemCancel,
    UIBarButtonSystemItemEdit,
    UIBarButtonSystemItemSave,
    UIBarButtonSystemItemAdd,
    UIBarButtonSystemItemFlexibleSpace,
    UIBarButtonSystemItemFixedSpace,
    UIBarButtonSystemItemCompose,
    UIBarButtonSystemItemReply,
    UIBarButtonSystemItemAction,
    UIBarButtonSystemItemOrganize,
    UIBarButtonSystemItemBookmarks,
    UIBarButtonSystemItemSearch,
    UIBarButtonSystemItemRefresh,
    UIBarButtonSystemItemStop,
    UIBarButtonSystemItemCamera,
    UIBarButtonSystemItemTrash,
    UIBarButtonSystemItemPlay,
    UIBarButtonSystemItemPause,
    UIBarButtonSystemItemRewind,
    UIBarButtonSystemItemFastForward,
    UIBarButtonSystemItemUndo,
    UIBarButtonSystemItemRedo,
};

// Instances must be owned by a shared_ptr, as trigger() calls shared_from_this(); the factories
// see to that.
class UIBarButtonItem : public std::enable_shared_from_this<UIBarButtonItem> {
public:
    using Action = std::function<void(UIBarButtonItem&)>;

    static std::shared_ptr<UIBarButtonItem> itemWithTitleStyleAction(const std::string& title, UIBarButtonItemStyle style,
                                                                    Action action);
    static std::shared_ptr<UIBarButtonItem> itemWithImageStyleAction(std::shared_ptr<UIImage> image,
                                                                    UIBarButtonItemStyle style, Action action);
    static std::shared_ptr<UIBarButtonItem> itemWithCustomView(std::shared_ptr<UIView> view);
    static std::shared_ptr<UIBarButtonItem> itemWithBarButtonSystemItemAction(UIBarButtonSystemItem item, Action action);

    std::string title() const { return title_; }
    void setTitle(const std::string& t);
    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> i);
    std::shared_ptr<UIView> customView() const { return customView_; }
    void setCustomView(std::shared_ptr<UIView> v);
    UIBarButtonItemStyle style() const { return style_; }
    void setStyle(UIBarButtonItemStyle s);
    bool isSystemItem() const { return system_; }
    UIBarButtonSystemItem systemItem() const { return systemItem_; }
    // system_ is tested first because systemItem_ holds a value for ordinary items too.
    bool isSpace() const {
        return system_ && (systemItem_ == UIBarButtonSystemItemFlexibleSpace || systemItem_ == UIBarButtonSystemItemFixedSpace);
    }
    double width() const { return width_; }
    void setWidth(double w);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    UIColorPtr tintColor() const { return tintColor_; }
    void setTintColor(UIColorPtr c);
    // This and accessibilityLabel are plain fields, so writing them does not run onChange.
    NSInteger tag = 0;
    std::string accessibilityLabel;

    // No notification here: trigger() reads the action at the moment of the call, so the next tap
    // uses the new one. An empty function turns taps into no-ops.
    void setAction(Action a) { action_ = std::move(a); }
    // Runs the action (what a tap on the item's view does).
    void trigger();

    // The bar that shows the item listens here.
    std::function<void()> onChange;

private:
    // The callback gets no arguments, so a listener has to read the item again to find out what
    // changed. There is one slot: assigning onChange replaces the previous listener.
    void changed() {
        if (onChange) onChange();
    }
    std::string title_;
    std::shared_ptr<UIImage> image_;
    std::shared_ptr<UIView> customView_;
    UIBarButtonItemStyle style_ = UIBarButtonItemStylePlain;
    bool system_ = false;
    // Meaningful only when system_ is true; otherwise it just keeps this default.
    UIBarButtonSystemItem systemItem_ = UIBarButtonSystemItemDone;
    double width_ = 0;
    bool enabled_ = true;
    UIColorPtr tintColor_;
    Action action_;
};

using UIBarButtonItemPtr = std::shared_ptr<UIBarButtonItem>;
