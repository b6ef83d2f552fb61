#pragma once
// The emoji of one pack, or the recently used ones, as a horizontally paged grid of cells with a
// page control below and a backspace button after the last emoji of every page. A tap makes an
// HXEmoji (pack id and emoji index) and hands it to the delegate.
//
// The picked emoji belong to a store context of their own on the main thread that is never saved:
// the composer keeps them while it edits, and the send writes its own rows, so a pick neither
// leaves a stored emoji row without a message nor saves unrelated changes of the main context.

#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIPageControl.h"
#include "Platform/UIKit/UIScrollView.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXEmoji;
class HXEmojiPagedView;

class HXEmojiPagedViewDelegate {
public:
    virtual ~HXEmojiPagedViewDelegate() = default;
    virtual void emojiPagedViewPickedEmoji(HXEmojiPagedView& view, const std::shared_ptr<HXEmoji>& emoji) {}
};

// The grid's constants for a device (pad or phone).
struct HXEmojiGridMetrics {
    double columnStart;   // S
    double gap;           // G, across and down
    double centring;      // E
    double topMargin;     // T
    int mostColumns;
    int mostRows;
    static HXEmojiGridMetrics forCurrentDevice();
};

class HXEmojiPagedView : public UIView, public UIScrollViewDelegate {
public:
    using BackspaceAction = std::function<void()>;
    using LongPressAction = std::function<void(UIGestureRecognizer&)>;
    static constexpr double kLongPressMinimumDuration = 0.3;

    HXEmojiPagedView();
    static std::shared_ptr<HXEmojiPagedView> init();

    // The action of backspace taps and of backspace long presses, run while the target lives.
    void setBackspaceTargetSelector(std::weak_ptr<void> target, BackspaceAction action);
    void setBackspaceLongPressSelector(LongPressAction action);

    void loadEmojiPackWithId(const std::string& packId);
    void loadRecentEmoji();
    void clearEmojiImageViews();
    void emojiViewTouchUp(UIButton& button);
    void scrollToPageIndex(NSInteger page);
    void pageControlChanged();
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    NSInteger currentPageIndex() const;
    void layoutSubviews() override;
    void setFrame(CGRect frame) override;

    std::shared_ptr<HXEmojiPagedViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<HXEmojiPagedViewDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<UIScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<UIPageControl>& pageControl() const { return pageControl_; }
    const std::optional<std::string>& packId() const { return packId_; }
    const std::vector<std::string>& emojiKeys() const { return emojiKeys_; }
    const std::vector<nlohmann::json>& recentEmoji() const { return recentEmoji_; }
    CGSize emojiSize() const { return emojiSize_; }
    const std::vector<std::shared_ptr<UIButton>>& emojiViews() const { return emojiViews_; }
    const std::vector<std::shared_ptr<UIButton>>& backspaceButtons() const { return backspaceButtons_; }
    const std::shared_ptr<UILabel>& noRecentEmojiLabel() const { return noRecentEmojiLabel_; }
    // The columns, rows and cells per page of the last layout (each at least one).
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int emojiPerPage() const { return perPage_; }
    double leftInset() const { return leftInset_; }

    // The store context the picked emoji are made in (main thread; never saved).
    static NSManagedObjectContextPtr pickedEmojiContext();

private:
    std::shared_ptr<UIButton> makeCell(const std::shared_ptr<UIImage>& image, const std::string& hint, NSInteger tag);

    std::shared_ptr<UIScrollView> scrollView_;
    std::shared_ptr<UIPageControl> pageControl_;
    std::optional<std::string> packId_;
    std::vector<std::string> emojiKeys_;
    std::vector<nlohmann::json> recentEmoji_;
    CGSize emojiSize_{40, 40};
    std::vector<std::shared_ptr<UIButton>> emojiViews_;
    std::vector<std::shared_ptr<UIButton>> backspaceButtons_;
    std::shared_ptr<UILabel> noRecentEmojiLabel_;
    std::weak_ptr<void> backspaceTarget_;
    bool hasBackspaceTarget_ = false;
    BackspaceAction backspaceAction_;
    LongPressAction longPressAction_;
    std::weak_ptr<HXEmojiPagedViewDelegate> delegate_;
    int columns_ = 1, rows_ = 1, perPage_ = 1;
    double leftInset_ = 0;
};
