/*
 * Builds bar button items and passes on later changes to them. The four factories fill the fields
 * of a fresh item directly, since nobody can be listening to it yet. From then on each setter
 * stores its value and calls changed(), which runs onChange. trigger() goes the other way, from a
 * tap to the stored action.
 */
#include "Platform/UIKit/UIBarButtonItem.h"

#include "Platform/UIKit/UIView.h"

namespace {
std::string systemTitle(UIBarButtonSystemItem item) {
    switch (item) {
    case UIBarButtonSystemItemDone: return "Done";
    case UIBarButtonSystemItemCancel: return "Cancel";
    case UIBarButtonSystemItemEdit: return "Edit";
    case UIBarButtonSystemItemSave: return "Save";
    case UIBarButtonSystemItemAdd: return "+";
    case UIBarButtonSystemItemUndo: return "Undo";
    case UIBarButtonSystemItemRedo: return "Redo";
    case UIBarButtonSystemItemCompose: return "Compose";
    case UIBarButtonSystemItemReply: return "Reply";
    case UIBarButtonSystemItemAction: return "Share";
    case UIBarButtonSystemItemOrganize: return "Organize";
    case UIBarButtonSystemItemBookmarks: return "Bookmarks";
    case UIBarButtonSystemItemSearch: return "Search";
    case UIBarButtonSystemItemRefresh: return "Refresh";
    case UIBarButtonSystemItemStop: return "Stop";
    case UIBarButtonSystemItemCamera: return "Camera";
    case UIBarButtonSystemItemTrash: return "Delete";
    case UIBarButtonSystemItemPlay: return "Play";
    case UIBarButtonSystemItemPause: return "Pause";
    case UIBarButtonSystemItemRewind: return "Rewind";
    case UIBarButtonSystemItemFastForward: return "Forward";
    // Only the flexible and the fixed space get here; they have no text, and isSpace() tells them
    // from a button whose title happens to be empty.
    default: return "";
    }
}
}  // namespace

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithTitleStyleAction(const std::string& title,
                                                                         UIBarButtonItemStyle style, Action action) {
    auto i = std::make_shared<UIBarButtonItem>();
    i->title_ = title;
    i->style_ = style;
    i->action_ = std::move(action);
    return i;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithImageStyleAction(std::shared_ptr<UIImage> image,
                                                                         UIBarButtonItemStyle style, Action action) {
    auto i = std::make_shared<UIBarButtonItem>();
    i->image_ = std::move(image);
    i->style_ = style;
    i->action_ = std::move(action);
    return i;
}

// The item starts without an action, so trigger() returns at once until setAction supplies one.
std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithCustomView(std::shared_ptr<UIView> view) {
    auto i = std::make_shared<UIBarButtonItem>();
    i->customView_ = std::move(view);
    return i;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItem item,
                                                                                  Action action) {
    auto i = std::make_shared<UIBarButtonItem>();
    i->system_ = true;
    i->systemItem_ = item;
    // The text is derived once, here. A later setTitle replaces it but leaves systemItem_ as it
    // was.
    i->title_ = systemTitle(item);
    i->style_ = item == UIBarButtonSystemItemDone ? UIBarButtonItemStyleDone : UIBarButtonItemStylePlain;
    i->action_ = std::move(action);
    return i;
}

// Like the other setters, this notifies even if the value is the same, so an onChange handler that
// calls a setter unconditionally would recurse without end.
void UIBarButtonItem::setTitle(const std::string& t) {
    title_ = t;
    changed();
}
void UIBarButtonItem::setImage(std::shared_ptr<UIImage> i) {
    image_ = std::move(i);
    changed();
}
void UIBarButtonItem::setCustomView(std::shared_ptr<UIView> v) {
    customView_ = std::move(v);
    changed();
}
void UIBarButtonItem::setStyle(UIBarButtonItemStyle s) {
    style_ = s;
    changed();
}
void UIBarButtonItem::setWidth(double w) {
    width_ = w;
    changed();
}
void UIBarButtonItem::setEnabled(bool e) {
    enabled_ = e;
    changed();
}
void UIBarButtonItem::setTintColor(UIColorPtr c) {
    tintColor_ = std::move(c);
    changed();
}

void UIBarButtonItem::trigger() {
    if (!enabled_ || !action_) return;
    // The action may drop the last outside reference to the item; this one keeps it alive until
    // the call returns.
    auto keep = shared_from_this();
    // Running a copy lets the action call setAction on its own item without destroying the
    // function being executed.
    auto a = action_;
    a(*this);
}
