#pragma once
// The chat screen's table: a press held on a message row opens its menu (an action sheet with
// save, hide, copy and meme for photos and GIFs; the edit menu for text), and its content insets
// change only through the forcing setters while its owner says so.

#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UITableView.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class HXCopyCapable;
class UIImage;

class HXCopyTable : public UITableView, public UIActionSheetDelegate {
public:
    static constexpr const char* kImageKey = "HXImageKEY";

    explicit HXCopyTable(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStylePlain);
    static std::shared_ptr<HXCopyTable> initWithFrameStyle(CGRect frame, UITableViewStyle style) {
        return std::make_shared<HXCopyTable>(frame, style);
    }
    ~HXCopyTable() override;

    bool ignoreContentInsetChanges = false;
    void setContentInset(UIEdgeInsets insets) override;
    void setScrollIndicatorInsets(UIEdgeInsets insets) override;
    void forceContentInset(UIEdgeInsets insets) { UIScrollView::setContentInset(insets); }
    void forceScrollIndicatorInsets(UIEdgeInsets insets) { UIScrollView::setScrollIndicatorInsets(insets); }

    bool canBecomeFirstResponder() const override { return true; }
    bool canPerformActionWithSender(const std::string& action) const { return action == "saveImageAndStuff:"; }
    void copy();
    void saveImageAndStuff();
    void meme();
    void showCopyMenu();
    void handleLongPress(std::shared_ptr<UIImage> image);

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

    void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, NSInteger index) override;

    CGPoint firstTouch() const { return firstTouch_; }
    bool canRememe() const { return canRememe_; }
    bool isGif() const { return isGif_; }
    // The sheet shown last (tests read its buttons).
    std::shared_ptr<UIActionSheet> actionSheet() const { return sheet_; }

private:
    std::shared_ptr<UITableViewCell> cellAtFirstTouch() const;
    HXCopyCapable* copyCapableAtFirstTouch() const;
    void cancelCopyMenu();

    CGPoint firstTouch_{0, 0};
    bool canRememe_ = false;
    bool isGif_ = false;
    std::shared_ptr<NSTimer> sheetTimer_;
    std::shared_ptr<UIActionSheet> sheet_;
    std::weak_ptr<UITableViewCell> sheetCell_;
    NSInteger saveIndex_ = -1, hideIndex_ = -1, copyIndex_ = -1, memeIndex_ = -1;
};
