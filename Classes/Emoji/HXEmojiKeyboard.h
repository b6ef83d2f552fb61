#pragma once
// The input view that replaces the system keyboard while the user picks pack emoji: a paged grid
// of the selected pack above a bottom row of a dismiss key and a scrolling tab bar (the recent
// emoji first, then one tab per pack). A status cover hides the grid while no pack is ready, with
// a retry when loading failed. Picked emoji, backspace (repeated while held) and dismiss go to
// the delegate.

#include "Classes/Emoji/HXEmojiKeyboardDismissButton.h"
#include "Classes/Emoji/HXEmojiPagedView.h"
#include "Classes/Emoji/HXStatusView.h"
#include "Classes/Views/HXTabBar.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSTimer.h"

#include <memory>
#include <string>
#include <vector>

class HXEmoji;
class HXEmojiKeyboard;

class HXEmojiKeyboardDelegate {
public:
    virtual ~HXEmojiKeyboardDelegate() = default;
    virtual void emojiKeyboardPickedEmoji(HXEmojiKeyboard& keyboard, const std::shared_ptr<HXEmoji>& emoji) {}
    virtual void backspaceButtonHitOnEmojiKeyboard(HXEmojiKeyboard& keyboard) {}
    virtual void dismissEmojiKeyboard(HXEmojiKeyboard& keyboard) {}
};

class HXEmojiKeyboard : public UIView, public HXEmojiPagedViewDelegate {
public:
    static constexpr double kBackspaceRepeatInterval = 0.1;
    static constexpr double kDismissKeyWidth = 50;

    explicit HXEmojiKeyboard(CGRect frame = CGRectZero);
    static std::shared_ptr<HXEmojiKeyboard> initWithFrame(CGRect frame);
    ~HXEmojiKeyboard() override;

    void loadEmojiBoardsWithTabPage(NSInteger tab, NSInteger page);
    void loadEmojiBoards();
    NSInteger selectedIndex() const;
    NSInteger currentPageIndex() const;
    const std::shared_ptr<HXEmojiPagedView>& pagedEmojiView() const { return pagedEmojiView_; }
    CGSize sizeThatFits(CGSize size) const override;
    void finishedLoadingEmoji();
    void maybeShowStatus();
    void didMoveToSuperview() override;
    void retryEmoji();
    void tabBarChanged();
    void emojiPagedViewPickedEmoji(HXEmojiPagedView& view, const std::shared_ptr<HXEmoji>& emoji) override;
    void backspaceButtonHit();
    void longPressBackspace(UIGestureRecognizer& recognizer);
    void dismissKeyboard();
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void setFrame(CGRect frame) override;

    std::shared_ptr<HXEmojiKeyboardDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<HXEmojiKeyboardDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::vector<std::string>& packIds() const { return packIds_; }
    double tabBarHeight() const { return tabBarHeight_; }
    const std::shared_ptr<HXTabBar>& keyboardTabBar() const { return keyboardTabBar_; }
    const std::shared_ptr<HXEmojiKeyboardDismissButton>& dismissButton() const { return dismissButton_; }
    const std::shared_ptr<HXStatusView>& statusView() const { return statusView_; }
    bool isRepeatingBackspace() const { return longPressBackspaceTimer_ != nullptr; }

private:
    void fadeStatusTo(double alpha, double duration);

    std::vector<std::string> packIds_;
    double tabBarHeight_ = 43;
    std::shared_ptr<HXTabBar> keyboardTabBar_;
    std::shared_ptr<HXEmojiKeyboardDismissButton> dismissButton_;
    std::shared_ptr<HXStatusView> statusView_;
    std::shared_ptr<HXEmojiPagedView> pagedEmojiView_;
    std::shared_ptr<NSTimer> longPressBackspaceTimer_;
    std::weak_ptr<HXEmojiKeyboardDelegate> delegate_;
    NSNotificationCenter::Token observation_;
    // How many packs the manager listed at the last board load.
    std::size_t loadedPackCount_ = 0;
    bool boardsLoaded_ = false;
};
