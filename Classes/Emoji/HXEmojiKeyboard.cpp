/*
 * Builds an emoji keyboard out of a paged emoji grid, a row of pack tabs with a dismiss key
 * beneath it, and a status message laid over the grid. The emoji manager supplies the pack list,
 * which becomes packIds_; a tab's index is an index into that list, and choosing a tab loads that
 * pack into the grid. Picks, deletes and dismissal go out to the delegate. The manager's ready
 * notification refreshes the status and, when needed, rebuilds the tabs. Create it with
 * initWithFrame, which connects the grid to the keyboard.
 */
#include "Classes/Emoji/HXEmojiKeyboard.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

namespace {

constexpr const char* kStatusTokenEmoji = "emoji";

}  // namespace

HXEmojiKeyboard::HXEmojiKeyboard(CGRect frame) : UIView(frame) {
    // Rounded down to whole points: 53 on iPad, 43 elsewhere. Both the bottom row and the tab
    // width (58 or 48) derive from it.
    tabBarHeight_ = std::floor(NSObjectHXAdditions::isIPad() ? 53.592 : 43.848);

    pagedEmojiView_ = HXEmojiPagedView::init();
    pagedEmojiView_->setBackgroundColor(UIColor::clearColor());

    statusView_ = HXStatusView::init();
    statusView_->retryButton()->addTargetActionForControlEvents(
        this, [this](UIControl&, UIEvent*) { retryEmoji(); }, UIControlEventTouchUpInside);
    // Mode 1 is the loading text, mode 2 the failure text with the retry. The view starts
    // transparent and maybeShowStatus fades it in.
    statusView_->setTextForMode(NSString::stringWithFormat(NSLocalizedString("status-generic-loading-template"), kStatusTokenEmoji), 1);
    statusView_->setTextForMode(NSString::stringWithFormat(NSLocalizedString("Could not load emoji. Tap to retry."), kStatusTokenEmoji), 2);
    statusView_->setMode(1);
    statusView_->setAlpha(0);

    dismissButton_ = HXEmojiKeyboardDismissButton::init();
    dismissButton_->addTargetActionForControlEvents(
        this, [this](UIControl&, UIEvent*) { dismissKeyboard(); }, UIControlEventTouchUpInside);

    // The status view is added after the grid so that it lies on top. The dismiss key and tab bar
    // join in loadEmojiBoardsWithTabPage.
    addSubview(pagedEmojiView_);
    addSubview(statusView_);
    setBackgroundColor(UIColor::whiteColor());

    // Delivered on the main queue because the handler changes views. It captures a bare this, so
    // the destructor has to remove the observer.
    observation_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXEmojiReadyNotification, nullptr, DispatchQueue::main(), [this](const NSNotification&) { finishedLoadingEmoji(); });
}

// This wiring needs a shared pointer to the keyboard, which does not exist yet inside the
// constructor. The callbacks hold it weakly: the keyboard owns the grid, so a strong capture would
// be a cycle and neither would be freed.
std::shared_ptr<HXEmojiKeyboard> HXEmojiKeyboard::initWithFrame(CGRect frame) {
    auto keyboard = std::make_shared<HXEmojiKeyboard>(frame);
    std::weak_ptr<HXEmojiKeyboard> weak = keyboard;
    keyboard->pagedEmojiView_->setDelegate(std::static_pointer_cast<HXEmojiPagedViewDelegate>(keyboard));
    keyboard->pagedEmojiView_->setBackspaceTargetSelector(std::weak_ptr<void>(keyboard), [weak] {
        if (auto k = weak.lock()) k->backspaceButtonHit();
    });
    keyboard->pagedEmojiView_->setBackspaceLongPressSelector([weak](UIGestureRecognizer& g) {
        if (auto k = weak.lock()) k->longPressBackspace(g);
    });
    return keyboard;
}

// The run loop keeps a scheduled timer alive by itself, so releasing the pointer without
// invalidating would leave it firing.
HXEmojiKeyboard::~HXEmojiKeyboard() {
    NSNotificationCenter::defaultCenter().removeObserver(observation_);
    if (longPressBackspaceTimer_) longPressBackspaceTimer_->invalidate();
}

// Tab and page are read before the rebuild replaces the tab bar. With no bar yet, the tab is 0.
void HXEmojiKeyboard::loadEmojiBoards() { loadEmojiBoardsWithTabPage(selectedIndex(), currentPageIndex()); }

void HXEmojiKeyboard::loadEmojiBoardsWithTabPage(NSInteger tab, NSInteger page) {
    auto& manager = HXEmojiManager::sharedEmoji();
    std::vector<std::string> listed = manager.emojiPacksIds();
    // Counts the packs as listed, before any are dropped below. With 5 listed and 2 lacking icons,
    // packIds_ ends at 4 (recents plus 3) while this stays 5, so finishedLoadingEmoji must compare
    // with this and not with packIds_.
    loadedPackCount_ = listed.size();
    boardsLoaded_ = true;
    packIds_.clear();
    packIds_.push_back(kHXEmojiRecentEmoji);
    packIds_.insert(packIds_.end(), listed.begin(), listed.end());
    // Runs before the filtering, so here fewer than two entries means that the manager listed no
    // packs.
    maybeShowStatus();

    // A pack without both icons and a title gets no tab, so tab and pack indexes stay equal.
    std::vector<HXTabIcon> icons, selectedIcons;
    std::vector<std::string> titles, kept;
    auto slate = UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1);
    auto blue = UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1);
    for (const std::string& packId : packIds_) {
        auto icon = manager.iconForPackId(packId);
        auto highlighted = manager.highlightedIconForPackId(packId);
        auto tinted = icon ? UIImagePDFImageCreation::imageFromImageAtSizeWithColor(icon, {24, 24}, slate) : nullptr;
        auto selected = highlighted ? UIImagePDFImageCreation::imageFromImageAtSizeWithColor(highlighted, {24, 24}, blue) : nullptr;
        std::string title = manager.titleForPackId(packId);
        if (!tinted || !selected || title.empty()) continue;
        icons.emplace_back(tinted);
        selectedIcons.emplace_back(selected);
        titles.push_back(title);
        kept.push_back(packId);
    }
    packIds_ = kept;

    if (dismissButton_->superview().get() == this) bringSubviewToFront(dismissButton_);
    else addSubview(dismissButton_);
    if (keyboardTabBar_) keyboardTabBar_->removeFromSuperview();
    keyboardTabBar_ = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(icons, selectedIcons, titles, 1, true);
    keyboardTabBar_->addTargetActionForControlEvents(
        this, [this](UIControl&, UIEvent*) { tabBarChanged(); }, UIControlEventValueChanged);
    keyboardTabBar_->setTabViewWidth(tabBarHeight_ + 5);
    keyboardTabBar_->setBackgroundColor(UIColor::whiteColor());
    addSubview(keyboardTabBar_);
    // Gives the new bar and the grid their frames now, before a pack is loaded and a page is
    // sought.
    setNeedsLayout();
    layoutIfNeeded();

    // With one tab or none there is no position to restore. An empty list falls back to the
    // recents id, since packIds_[0] would read past the end.
    if (packIds_.size() <= 1) {
        pagedEmojiView_->loadEmojiPackWithId(packIds_.empty() ? std::string(kHXEmojiRecentEmoji) : packIds_[0]);
        keyboardTabBar_->setSelectedIndex(0);
        return;
    }
    // The tab is carried over by position, not by pack id. If tab 6 was selected and the new bar
    // has 4 tabs, the first is chosen.
    NSInteger t = (tab >= 0 && tab < keyboardTabBar_->numberOfTabs()) ? tab : 0;
    pagedEmojiView_->loadEmojiPackWithId(packIds_[static_cast<std::size_t>(t)]);
    keyboardTabBar_->setSelectedIndex(t);
    tabBarChanged();
    // The grid lays its pages out before it is asked for one.
    pagedEmojiView_->layoutIfNeeded();
    pagedEmojiView_->scrollToPageIndex(page);
    // Held weakly because another reload may replace this bar before the block runs; the scroll is
    // then skipped.
    std::weak_ptr<HXTabBar> bar = keyboardTabBar_;
    DispatchQueue::main()->async([bar] {
        if (auto b = bar.lock()) b->scrollToSelectedTab();
    });
}

NSInteger HXEmojiKeyboard::selectedIndex() const { return keyboardTabBar_ ? keyboardTabBar_->selectedIndex() : 0; }

NSInteger HXEmojiKeyboard::currentPageIndex() const { return pagedEmojiView_->currentPageIndex(); }

// Ignores the proposed size: full screen width, with a height fixed by device and orientation. A
// phone's keyboard is lower in landscape (162 against 216), an iPad's higher (352 against 264).
CGSize HXEmojiKeyboard::sizeThatFits(CGSize) const {
    bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    double height = NSObjectHXAdditions::isIPad() ? (landscape ? 352 : 264) : (landscape ? 162 : 216);
    return {UIScreen::mainScreen()->bounds().size.width, height};
}

void HXEmojiKeyboard::finishedLoadingEmoji() {
    // The status follows every report (a failed load puts up the retry); the tabs are rebuilt
    // only when the manager lists another number of packs, so the tab and page stay put.
    if (!boardsLoaded_ || HXEmojiManager::sharedEmoji().emojiPacksIds().size() != loadedPackCount_) {
        loadEmojiBoards();
        return;
    }
    maybeShowStatus();
}

void HXEmojiKeyboard::fadeStatusTo(double alpha, double duration) {
    // The block captures the status view itself, not the keyboard, so it stays valid if the
    // keyboard goes first.
    auto status = statusView_;
    UIView::animateWithDurationAnimations(duration, [status, alpha] { status->setAlpha(alpha); });
}

// Order matters: failed downloads bring up the retry even over packs already on show, whereas a
// loading failure counts only when there is nothing but recents. The loading text also needs a
// superview, which is why didMoveToSuperview asks again.
void HXEmojiKeyboard::maybeShowStatus() {
    auto& manager = HXEmojiManager::sharedEmoji();
    bool nothingReady = packIds_.size() < 2;
    if (manager.hasFailedDownloads() || (nothingReady && manager.hasLoadingFailure())) {
        statusView_->setMode(2);
        fadeStatusTo(1, 0.2);
    } else if (superview() && nothingReady) {
        statusView_->setMode(1);
        fadeStatusTo(1, 0.2);
    } else {
        fadeStatusTo(0, 0.4);
    }
}

void HXEmojiKeyboard::didMoveToSuperview() {
    UIView::didMoveToSuperview();
    maybeShowStatus();
}

void HXEmojiKeyboard::retryEmoji() {
    HXApplicationTaskManager::sharedManager().resetEmojiCacheWithAlert(false);
    // Switches the text at once; the next ready notification decides whether it fades out or the
    // retry returns.
    statusView_->setMode(1);
}

void HXEmojiKeyboard::tabBarChanged() {
    if (!keyboardTabBar_) return;
    NSInteger index = keyboardTabBar_->selectedIndex();
    // Also stops index 0 when packIds_ is empty.
    if (index < 0 || static_cast<std::size_t>(index) >= packIds_.size()) return;
    pagedEmojiView_->loadEmojiPackWithId(packIds_[static_cast<std::size_t>(index)]);
}

// The delegate hears of the pick before recents are updated. It is also called for a null emoji,
// which is kept out of recents.
void HXEmojiKeyboard::emojiPagedViewPickedEmoji(HXEmojiPagedView&, const std::shared_ptr<HXEmoji>& emoji) {
    if (auto d = delegate()) d->emojiKeyboardPickedEmoji(*this, emoji);
    if (emoji) HXEmojiManager::sharedEmoji().addEmojiToRecent(*emoji);
}

void HXEmojiKeyboard::backspaceButtonHit() {
    if (auto d = delegate()) d->backspaceButtonHitOnEmojiKeyboard(*this);
}

// The first delete comes one interval after the press is recognised, then repeats until the press
// ends, is cancelled or fails. Finger movement lands in the default case and leaves the timer
// running. A new press invalidates any earlier timer, so two never delete at once.
void HXEmojiKeyboard::longPressBackspace(UIGestureRecognizer& recognizer) {
    switch (recognizer.state()) {
    case UIGestureRecognizerStateBegan: {
        if (longPressBackspaceTimer_) longPressBackspaceTimer_->invalidate();
        std::weak_ptr<HXEmojiKeyboard> weak = sharedAs<HXEmojiKeyboard>();
        longPressBackspaceTimer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(kBackspaceRepeatInterval, true, [weak] {
            if (auto k = weak.lock()) k->backspaceButtonHit();
        });
        break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
    case UIGestureRecognizerStateFailed:
        if (longPressBackspaceTimer_) longPressBackspaceTimer_->invalidate();
        longPressBackspaceTimer_.reset();
        break;
    default:
        break;
    }
}

void HXEmojiKeyboard::dismissKeyboard() {
    if (auto d = delegate()) d->dismissEmojiKeyboard(*this);
}

void HXEmojiKeyboard::setFrame(CGRect f) {
    // Compared before the base call overwrites the old frame. A plain move needs no redraw, but a
    // new width does, as the top line spans it.
    bool resized = f.size != frame().size;
    UIView::setFrame(f);
    if (resized) setNeedsDisplay();
}

// On a 320 by 216 phone keyboard the row is 43 high and starts at 173, with the tab bar taking
// what the dismiss key leaves. The grid gets the upper 173 points. The status view starts at 1 and
// is 172 high, so both end where the row begins.
void HXEmojiKeyboard::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height, tb = tabBarHeight_;
    dismissButton_->setFrame(CGRectMake(x, y + h - tb, kDismissKeyWidth, tb));
    if (keyboardTabBar_) keyboardTabBar_->setFrame(CGRectMake(x + kDismissKeyWidth, y + h - tb, w - kDismissKeyWidth, tb));
    pagedEmojiView_->setFrame(CGRectMake(x, y, w, h - tb));
    statusView_->setFrame(CGRectMake(x, y + 1, w, h - (tb + 1)));
}

// Draws the thin grey line along the top edge; the status view's one-point inset keeps clear of
// that first point.
void HXEmojiKeyboard::drawRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColorRGB(0.816, 0.816, 0.784, 1);
    ctx->fillRect(CGRectMake(rect.origin.x, rect.origin.y, rect.size.width, UIViewHXAdditions::thinnestSafeLine()));
}
