/*
 * Shows one emoji pack, or the recent list, as a horizontally paged grid of buttons with a
 * backspace button on each page. Loading discards the old cells, makes new ones with images and
 * names from HXEmojiManager and requests layout; layoutSubviews then works out the grid, the page
 * count and the frames. A cell's tag is its position in the loaded list, which a tap turns back
 * into a pack id and index for the delegate. The scroll offset and the page dots drive each other.
 */
#include "Classes/Emoji/HXEmojiPagedView.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kBackspaceImageName = "emojiKeyboardBackspace";
// Cells are laid out 10 points larger than the emoji size in both directions, so 6 on each side
// leaves an image area 2 points smaller than that size.
constexpr double kCellInset = 6;

}  // namespace

HXEmojiGridMetrics HXEmojiGridMetrics::forCurrentDevice() {
    if (NSObjectHXAdditions::isIPad()) return {20, 14, 28, 15, 100, 15};
    return {14, 10, 20, 5, 100, 15};
}

HXEmojiPagedView::HXEmojiPagedView() : UIView(CGRectZero) {
    scrollView_ = UIScrollView::create();
    scrollView_->pagingEnabled = true;
    scrollView_->showsHorizontalScrollIndicator = false;
    scrollView_->showsVerticalScrollIndicator = false;
    scrollView_->setBackgroundColor(UIColor::clearColor());
    addSubview(scrollView_);

    pageControl_ = UIPageControl::create();
    pageControl_->setPageIndicatorTintColor(UIColor::lightGrayColor());
    pageControl_->setCurrentPageIndicatorTintColor(UIColor::darkGrayColor());
    pageControl_->addTargetActionForControlEvents(
        this, [this](UIControl&, UIEvent*) { pageControlChanged(); }, UIControlEventValueChanged);
    addSubview(pageControl_);

    noRecentEmojiLabel_ = UILabel::create();
    noRecentEmojiLabel_->setNumberOfLines(0);
    noRecentEmojiLabel_->setTextAlignment(NSTextAlignmentCenter);
    noRecentEmojiLabel_->setFont(UIFont::systemFontOfSize(12));
    noRecentEmojiLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.647, 0.647, 0.647, 1));
    noRecentEmojiLabel_->setBackgroundColor(UIColor::clearColor());
    noRecentEmojiLabel_->setText(NSLocalizedString("recent-emoji-empty-label"));
    addSubview(noRecentEmojiLabel_);
}

// The scroll delegate is passed as a shared pointer to the view, which does not exist yet inside
// the constructor. A view built without this call scrolls, but its page dots do not follow.
std::shared_ptr<HXEmojiPagedView> HXEmojiPagedView::init() {
    auto view = std::make_shared<HXEmojiPagedView>();
    view->scrollView_->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(view));
    return view;
}

// The target is held weakly and acts as a lifetime check for both the tap and the long-press
// action: once it is gone, neither runs. An empty target counts as gone too.
void HXEmojiPagedView::setBackspaceTargetSelector(std::weak_ptr<void> target, BackspaceAction action) {
    backspaceTarget_ = std::move(target);
    hasBackspaceTarget_ = true;
    backspaceAction_ = std::move(action);
}

void HXEmojiPagedView::setBackspaceLongPressSelector(LongPressAction action) { longPressAction_ = std::move(action); }

// One context serves all instances of this view. It is made on first use and again when the data
// manager's coordinator has changed, so a picked emoji is not inserted through a replaced store.
// Without a coordinator the result is null and the tap is dropped.
NSManagedObjectContextPtr HXEmojiPagedView::pickedEmojiContext() {
    static NSManagedObjectContextPtr context;
    auto coordinator = HXDataManager::sharedInstance().persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    if (!context || context->persistentStoreCoordinator() != coordinator) {
        context = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
    }
    return context;
}

// Appends the cell without a frame; layoutSubviews places it by its position in emojiViews_, so
// cells must be made in tag order.
std::shared_ptr<UIButton> HXEmojiPagedView::makeCell(const std::shared_ptr<UIImage>& image, const std::string& hint, NSInteger tag) {
    auto cell = UIButton::buttonWithType(UIButtonTypeCustom);
    cell->setImageForState(image, UIControlStateNormal);
    cell->setContentEdgeInsets(UIEdgeInsetsMake(kCellInset, kCellInset, kCellInset, kCellInset));
    cell->showsTouchWhenHighlighted = true;
    cell->setTag(tag);
    cell->setAccessibilityHint(hint);
    // The button holds this closure, so capturing the shared pointer would make the button keep
    // itself alive.
    UIButton* raw = cell.get();
    cell->addTargetActionForControlEvents(
        this, [this, raw](UIControl&, UIEvent*) { emojiViewTouchUp(*raw); }, UIControlEventTouchUpInside);
    emojiViews_.push_back(cell);
    scrollView_->addSubview(cell);
    return cell;
}

void HXEmojiPagedView::loadEmojiPackWithId(const std::string& packId) {
    // Asking for the pack already shown rebuilds nothing: cells, images and the recent list stay
    // as they were loaded.
    if (packId_ && *packId_ == packId) {
        scrollToPageIndex(0);
        return;
    }
    packId_ = packId;
    clearEmojiImageViews();
    noRecentEmojiLabel_->setHidden(true);
    if (packId == kHXEmojiRecentEmoji) {
        loadRecentEmoji();
        return;
    }
    auto& manager = HXEmojiManager::sharedEmoji();
    // emojiViewTouchUp takes a non-empty recent list as the sign that tags are recent positions,
    // so it must be emptied before a normal pack's cells appear.
    recentEmoji_.clear();
    emojiKeys_ = manager.emojiForPackId(packId).value_or(std::vector<std::string>{});
    for (std::size_t index = 0; index < emojiKeys_.size(); ++index)
        makeCell(manager.emojiForKey(emojiKeys_[index]),
                 manager.transliterationForEmojiPackEmojiIndex(packId, static_cast<long long>(index)), NSInteger(index));
    setNeedsLayout();
}

void HXEmojiPagedView::loadRecentEmoji() {
    auto& manager = HXEmojiManager::sharedEmoji();
    recentEmoji_ = manager.recentlyUsedEmoji();
    emojiKeys_.clear();
    for (std::size_t position = 0; position < recentEmoji_.size(); ++position) {
        const auto& entry = recentEmoji_[position];
        // A malformed entry still gets a cell, with an empty key. Skipping it would shift later
        // cells away from their entries in recentEmoji_.
        std::string key = entry.is_object() && entry.contains("key") && entry["key"].is_string() ? entry["key"].get<std::string>() : "";
        makeCell(manager.emojiForKey(key),
                 manager.transliterationForEmojiPackEmojiIndex(manager.packIdForKey(key).value_or(""), manager.packIndexForKey(key)),
                 NSInteger(position));
    }
    if (recentEmoji_.empty()) noRecentEmojiLabel_->setHidden(false);
    setNeedsLayout();
}

// The backspace buttons stay until the next layout pass, which reuses them if the page count is
// unchanged.
void HXEmojiPagedView::clearEmojiImageViews() {
    for (auto& cell : emojiViews_) cell->removeFromSuperview();
    emojiViews_.clear();
    scrollView_->setContentOffset({0, 0});
    pageControl_->setNumberOfPages(0);
}

void HXEmojiPagedView::emojiViewTouchUp(UIButton& button) {
    NSInteger tag = button.tag();
    std::optional<std::string> pack;
    long long index = 0;
    // In the recent list the tag selects an entry that carries its own pack id and index; in a
    // normal pack the tag is the emoji index itself. An empty recent list has no cells, so no tap
    // from it reaches the second branch.
    if (!recentEmoji_.empty()) {
        if (tag < 0 || static_cast<std::size_t>(tag) >= recentEmoji_.size()) return;
        const auto& entry = recentEmoji_[static_cast<std::size_t>(tag)];
        if (!entry.is_object()) return;
        if (entry.contains("pack_id") && entry["pack_id"].is_string()) pack = entry["pack_id"].get<std::string>();
        if (entry.contains("index") && entry["index"].is_number()) index = JSONValue::longLongValue(entry["index"]);
    } else {
        if (!packId_ || tag < 0) return;
        pack = packId_;
        index = tag;
    }
    auto context = pickedEmojiContext();
    if (!context) return;
    auto emoji = HXEmoji::insertInManagedObjectContext(context);
    if (!emoji) return;
    emoji->setPackId(pack);
    emoji->setEmojiIndexValue(static_cast<std::int16_t>(index));
    if (auto d = delegate()) d->emojiPagedViewPickedEmoji(*this, emoji);
}

// The offset is held between zero and the start of the last page. With three pages of 320 points,
// page 5 would ask for 1600 but gets 960 - 320 = 640; empty content gives 0.
void HXEmojiPagedView::scrollToPageIndex(NSInteger page) {
    CGPoint offset = scrollView_->contentOffset();
    double x = std::min(scrollView_->contentSize().width - scrollView_->bounds().size.width, frame().size.width * double(page));
    scrollView_->setContentOffsetAnimated({std::max(0.0, x), offset.y}, true);
}

void HXEmojiPagedView::pageControlChanged() { scrollToPageIndex(pageControl_->currentPage()); }

void HXEmojiPagedView::scrollViewDidScroll(UIScrollView*) { pageControl_->setCurrentPage(currentPageIndex()); }

// The division truncates, so moving forward the dot changes once the next page is fully reached:
// at width 320, offset 310 is page 0 and 320 is page 1. Negative offsets from bouncing give 0.
NSInteger HXEmojiPagedView::currentPageIndex() const {
    double width = frame().size.width;
    if (width <= 0) return 0;
    return std::max<NSInteger>(0, NSInteger(scrollView_->contentOffset().x / width));
}

void HXEmojiPagedView::setFrame(CGRect f) {
    // The sizes must be compared before the base call, which replaces the old frame.
    bool resized = f.size != frame().size;
    UIView::setFrame(f);
    if (resized) setNeedsDisplay();
}

void HXEmojiPagedView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    double W = b.size.width, H = b.size.height;
    double w = emojiSize_.width, h = emojiSize_.height;
    HXEmojiGridMetrics m = HXEmojiGridMetrics::forCurrentDevice();
    scrollView_->setFrame(b);

    // N is the right edge of the columns accepted so far. With a start of 20, a step of 50 and a
    // width of 320, it goes from 20 to 320 in six columns, unless mostColumns stops it earlier.
    double N = m.columnStart;
    int C = 0;
    while (N + w + m.gap <= W && C < m.mostColumns) {
        N += w + m.gap;
        ++C;
    }
    // Half of the width left over becomes the left inset. In the example above, a centring value
    // of 20 gives floor((320 - 300) / 2) = 10.
    double L = std::floor((W - (N - m.centring)) / 2);
    double M = m.topMargin;
    int R = 0;
    while (M + h + m.gap <= H && R < m.mostRows) {
        M += h + m.gap;
        ++R;
    }
    // A view too small for a row of two keeps one cell and its backspace per page, so the page
    // count never divides by zero or goes negative.
    C = std::max(C, 1);
    R = std::max(R, 1);
    // One slot per page is kept for the backspace button: 3 rows of 7 columns hold 20 emoji.
    int P = std::max(R * C - 1, 1);
    columns_ = C;
    rows_ = R;
    perPage_ = P;
    leftInset_ = L;
    std::size_t count = emojiViews_.size();
    // Division rounded up: 45 emoji at 20 per page give (45 + 19) / 20 = 3 pages, and no emoji
    // give 0.
    std::size_t pages = (count + std::size_t(P) - 1) / std::size_t(P);

    // Layout runs often, so the buttons are rebuilt just when the page count changes. Below, one
    // button is indexed per page, so the two counts must match.
    if (backspaceButtons_.size() != pages) {
        for (auto& button : backspaceButtons_) button->removeFromSuperview();
        backspaceButtons_.clear();
        for (std::size_t p = 0; p < pages; ++p) {
            auto button = UIButton::buttonWithType(UIButtonTypeCustom);
            button->setImageForState(UIImage::imageNamed(kBackspaceImageName), UIControlStateNormal);
            button->showsTouchWhenHighlighted = true;
            button->addTargetActionForControlEvents(
                this,
                [this](UIControl&, UIEvent*) {
                    // The action is read at the time of the press, so one set after the buttons
                    // were made still takes effect.
                    if (!backspaceAction_) return;
                    if (hasBackspaceTarget_ && backspaceTarget_.expired()) return;
                    backspaceAction_();
                },
                UIControlEventTouchUpInside);
            auto press = UILongPressGestureRecognizer::create([this](UIGestureRecognizer& g) {
                if (!longPressAction_) return;
                if (hasBackspaceTarget_ && backspaceTarget_.expired()) return;
                longPressAction_(g);
            });
            press->minimumPressDuration = kLongPressMinimumDuration;
            button->addGestureRecognizer(press);
            backspaceButtons_.push_back(button);
            scrollView_->addSubview(button);
        }
    }
    scrollView_->setContentSize({double(pages) * W, H});

    double cellW = w + 10, cellH = h + 10;
    for (std::size_t p = 0; p < pages; ++p) {
        double X = double(p) * W;
        // Rounding up the page count guarantees at least one cell on each page, so this is
        // replaced before the backspace frame is derived from it.
        CGRect last = CGRectZero;
        for (int l = 0; l < P; ++l) {
            std::size_t k = p * std::size_t(P) + std::size_t(l);
            // With 20 per page and 7 columns, slot 9 of page 1 is emoji 29, at row 1, column 2.
            // Subtracting 5 from x centres the wider cell on its emoji-sized slot.
            if (k >= count) break;
            int row = l / C, col = l - row * C;
            last = CGRectMake(L + X + col * (w + m.gap) - 5, m.topMargin + 1 + row * (h + m.gap), cellW, cellH);
            emojiViews_[k]->setFrame(last);
        }
        // The backspace button follows the page's last emoji, and moves to the start of the next
        // row if it would cross the page's right edge.
        CGRect after = CGRectMake(CGRectGetMaxX(last), last.origin.y, cellW, cellH);
        if (CGRectGetMaxX(after) > X + W) after = CGRectMake(X + m.columnStart, CGRectGetMaxY(last), cellW, cellH);
        backspaceButtons_[p]->setFrame(after);
        backspaceButtons_[p]->setHidden(count == 0);
    }

    // The first frame sets the width the text may wrap to, 288 points in a 320-point view;
    // sizeToFit then shrinks the label so that it can be centred.
    if (!noRecentEmojiLabel_->isHidden()) {
        noRecentEmojiLabel_->setFrame(CGRectMake(0, 0, std::floor(0.9 * W), H - 20));
        noRecentEmojiLabel_->sizeToFit();
        CGSize s = noRecentEmojiLabel_->frame().size;
        noRecentEmojiLabel_->setFrame(CGRectMake(std::floor((W - s.width) / 2), std::floor((H - s.height) / 2), s.width, s.height));
    }
    pageControl_->setFrame(CGRectMake(b.origin.x, b.origin.y + H - 20, W, 15));
    // A single page shows no dots.
    pageControl_->setNumberOfPages(pages >= 2 ? NSInteger(pages) : 0);
}
