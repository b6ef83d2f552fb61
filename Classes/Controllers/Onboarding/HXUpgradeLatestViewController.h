#pragma once
// The what's-new screen: three slides introducing the media search that turn by themselves every
// 5 s while nothing else claims the person's attention, under a done button in the bottom right
// corner. HXUpgradeLatestTutorial is the slide view; the controller turns its slides and leaves.

#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <vector>

class HXButton;
class UIImageView;
class UILabel;
class UIPageControl;

class HXUpgradeLatestTutorial : public UIView {
public:
    explicit HXUpgradeLatestTutorial(CGRect frame);
    static std::shared_ptr<HXUpgradeLatestTutorial> initWithFrame(CGRect frame);

    std::shared_ptr<UIImageView> backgroundView() const { return backgroundView_; }
    std::shared_ptr<UIScrollView> scrollView() const { return scrollView_; }
    std::shared_ptr<HXButton> doneButton() const { return doneButton_; }
    std::shared_ptr<UIPageControl> pageIndicator() const { return pageIndicator_; }
    const std::vector<std::shared_ptr<UILabel>>& labels() const { return labels_; }
    const std::vector<std::shared_ptr<UILabel>>& detailLabels() const { return detailLabels_; }
    const std::vector<std::shared_ptr<UIImageView>>& imageViews() const { return imageViews_; }

    static NSInteger numberOfPages() { return 3; }
    void initScrollViewContents();
    void scrollToPageIndexAnimated(NSInteger index, bool animated);
    void handlePageIndicatorTap(UIPageControl& indicator);
    void layoutScrollViewContents();
    CGFloat mainLabelOffsetForPage(NSInteger page) const;
    CGFloat descriptionLabelOffsetForPage(NSInteger page) const;
    CGFloat imageViewOffsetForPage(NSInteger page) const;
    CGPoint pageIndicatorOffset() const;
    CGPoint doneButtonOffset() const { return CGPointMake(-6, -9); }
    bool accessibilityScroll(int direction);
    void layoutSubviews() override;

private:
    void build();
    std::shared_ptr<UIImageView> backgroundView_;
    std::shared_ptr<UIScrollView> scrollView_;
    std::shared_ptr<HXButton> doneButton_;
    std::shared_ptr<UIPageControl> pageIndicator_;
    std::vector<std::shared_ptr<UILabel>> labels_, detailLabels_;
    std::vector<std::shared_ptr<UIImageView>> imageViews_;
};

class HXUpgradeLatestViewController : public UIViewController, public UIScrollViewDelegate {
public:
    HXUpgradeLatestViewController();
    ~HXUpgradeLatestViewController() override;
    static std::shared_ptr<HXUpgradeLatestViewController> create();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    unsigned supportedInterfaceOrientations() override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;
    void didReceiveMemoryWarning() override {}

    void refreshShouldAdvanceToNext();
    void advanceToNext();
    void dismiss();
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;

    std::shared_ptr<HXUpgradeLatestTutorial> tutorialView() const { return tutorialView_; }
    NSInteger currentPage() const { return currentPage_; }
    bool shouldAutoAdvance() const { return shouldAutoAdvance_; }
    std::shared_ptr<NSTimer> autoAdvanceTimer() const { return autoAdvanceTimer_; }
    std::shared_ptr<NSTimer> autoAdvanceCheckTimer() const { return autoAdvanceCheckTimer_; }

private:
    void stopTimers();
    std::shared_ptr<HXUpgradeLatestTutorial> tutorialView_;
    NSInteger currentPage_ = 0;
    bool shouldAutoAdvance_ = false;
    bool isRotating_ = false;
    std::shared_ptr<NSTimer> autoAdvanceTimer_;
    std::shared_ptr<NSTimer> autoAdvanceCheckTimer_;
};
