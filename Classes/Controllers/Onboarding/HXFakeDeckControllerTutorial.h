#pragma once
// The paged tutorial a new user sees: three pages over one still picture of the phone's deck
// whose middle panel slides aside as the pages pass (the conversation list on the left, the chat
// in the middle, the group tray on the right), a page showing the client on every phone, and a
// last page with the logo and the button that leaves. Pages turn by themselves every 5 s while
// nothing else claims the person's attention; a drag stops that for good.
//
// Main thread only. Each timer is one repeating timer at most: starting one stops the one
// before, and the host stops both when the view leaves the screen.

#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <vector>

class HXButton;
class HXView;
class UIImageView;
class UILabel;
class UIPageControl;

class HXFakeDeckControllerTutorial : public UIView, public UIScrollViewDelegate {
public:
    HXFakeDeckControllerTutorial();
    ~HXFakeDeckControllerTutorial() override;
    static std::shared_ptr<HXFakeDeckControllerTutorial> initAsNewHuxloUser(bool newUser);

    bool userIsNewToHuxlo() const { return userIsNewToHuxlo_; }
    bool shouldAutoScroll() const { return shouldAutoScroll_; }
    std::shared_ptr<HXButton> actionButton() const { return actionButton_; }
    std::shared_ptr<UIScrollView> scrollView() const { return scrollView_; }
    std::shared_ptr<UIPageControl> pageControl() const { return pageControl_; }
    std::shared_ptr<UIView> deckWrapper() const { return deckWrapper_; }
    std::shared_ptr<UIImageView> centerImageView() const { return centerImageView_; }
    std::shared_ptr<UIImageView> rightTrayImageView() const { return rightTrayImageView_; }
    const std::vector<std::shared_ptr<UILabel>>& headerLabels() const { return headerLabels_; }
    const std::vector<std::shared_ptr<UILabel>>& descriptionLabels() const { return descriptionLabels_; }
    std::shared_ptr<NSTimer> timer() const { return timer_; }
    std::shared_ptr<NSTimer> checkTimer() const { return checkTimer_; }

    void startCheckTimer();
    void invalidateCheckTimer();
    void startAutoScrollTimer();
    void invalidateAutoScrollTimer();
    void updateShouldScroll();
    void updateActionButton();
    bool scrollToNextPage();
    bool scrollToPrevPage();
    void scrollToPageIndexAnimated(NSInteger index, bool animated);
    double currentIndexAsFloat() const;
    NSInteger currentIndex() const;

    static NSInteger numberOfPages() { return 5; }
    static NSInteger logoPageIndex() { return 4; }
    static NSInteger deckStartIndex() { return 0; }
    static NSInteger deckCenterIndex() { return deckStartIndex() + 1; }
    static NSInteger deckEndIndex() { return deckStartIndex() + 2; }

    CGFloat heightWithoutLabelArea() const;
    CGFloat xOffsetForPageIndex(NSInteger index) const;
    CGFloat yOffsetForPageIndexForHeight(NSInteger index, CGFloat height) const;
    CGRect rectForPageIndexAtSize(NSInteger index, CGSize size) const;
    CGRect deckRectForPageIndex(NSInteger index) const;
    void updateDeckOffsets();
    void updatePageControlOpacity();
    void pageControlChanged();
    bool accessibilityScroll(int direction);

    void layoutSubviews() override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;

    // Accessibility scroll directions (the platform's values).
    static constexpr int kScrollDirectionRight = 1;
    static constexpr int kScrollDirectionLeft = 2;

private:
    void build();
    bool userIsNewToHuxlo_ = true;
    bool shouldAutoScroll_ = false;
    std::shared_ptr<HXButton> actionButton_;
    std::shared_ptr<HXView> backgroundView_;
    std::shared_ptr<UIScrollView> scrollView_;
    std::shared_ptr<UIView> deckWrapper_;
    std::shared_ptr<UIView> deckShadowView_;
    std::shared_ptr<UIImageView> leftTrayImageView_, centerImageView_, rightTrayImageView_;
    std::shared_ptr<UIImageView> worksOnEveryPhoneImageView_, logoImageView_;
    std::vector<std::shared_ptr<UILabel>> headerLabels_, descriptionLabels_;
    std::shared_ptr<UIPageControl> pageControl_;
    std::shared_ptr<NSTimer> timer_;
    std::shared_ptr<NSTimer> checkTimer_;
    // The delayed refreshes of the button that a layout asks for: one of each at a time.
    std::shared_ptr<NSTimer> buttonRefresh3_, buttonRefresh5_;
};
