/*
 * Presents a short paged slide show of new features and then hands over to the conversation list.
 * The slide view builds and places its pages and scrolls to a page on request; the controller is
 * the scroll view's delegate and derives the current page from the offset. A half-second check
 * timer decides whether pages may turn and creates the five-second timer that turns them. Each
 * automatic turn only scrolls: the page number follows through the delegate callback. A drag or
 * leaving the screen stops both timers.
 */
#include "Classes/Controllers/Onboarding/HXUpgradeLatestViewController.h"

#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"
#include "Classes/HXAppDelegate.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPageControl.h"

#include <cmath>

namespace {
// Whether the application delegate is registering for pushes now (no delegate: no).
bool registeringForPushes() {
    auto delegate = HXAppDelegate::sharedDelegate();
    return delegate && delegate->isRegisteringForPushNotifications();
}
struct Slide {
    const char* title;
    const char* text;
    const char* image;
};
// Each entry gives one title, one text and one image view, and layout indexes those up to
// numberOfPages(), so that count must not exceed the number of entries here.
constexpr Slide kSlides[3] = {
    {"Share even more", "Search for and attach images,\nanimated gifs, and videos.", "upgradeSlide1"},
    {"Find it fast", "Quickly search all types of\nmedia without leaving the app.", "upgradeSlide2"},
    {"Seamless", "Displays inline as if it was sent\nfrom your own camera roll.", "upgradeSlide3"},
};
// Rounds a frame to whole points so text and images are not drawn blurred: the origin goes down
// and the size goes up, each by itself. For example x 10.6 with width 99.2 becomes x 10 with width
// 100.
CGRect integral(CGRect r) {
    return CGRectMake(std::floor(r.origin.x), std::floor(r.origin.y), std::ceil(r.size.width), std::ceil(r.size.height));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Slide view

HXUpgradeLatestTutorial::HXUpgradeLatestTutorial(CGRect frame) : UIView(frame) {}

// The view already has a shared owner when build runs, and build needs that to take a weak pointer
// to it for the page indicator's handler.
std::shared_ptr<HXUpgradeLatestTutorial> HXUpgradeLatestTutorial::initWithFrame(CGRect frame) {
    auto view = std::make_shared<HXUpgradeLatestTutorial>(frame);
    view->build();
    return view;
}

void HXUpgradeLatestTutorial::build() {
    backgroundView_ = UIImageView::createWithImage(UIImage::imageNamed("welcomeBackground"));
    backgroundView_->setContentMode(UIViewContentModeScaleAspectFill);
    backgroundView_->setClipsToBounds(true);
    scrollView_ = UIScrollView::create(CGRectZero);
    scrollView_->showsHorizontalScrollIndicator = false;
    scrollView_->showsVerticalScrollIndicator = false;
    scrollView_->alwaysBounceHorizontal = true;
    scrollView_->alwaysBounceVertical = false;
    scrollView_->setBackgroundColor(UIColor::clearColor());
    scrollView_->pagingEnabled = true;
    doneButton_ = HXButton::create();
    doneButton_->setTitle(NSLocalizedString("done-label"));
    doneButton_->configureFacebookPillButton();
    doneButton_->setButtonTintColor(UIColor::colorWithWhiteAlpha(0, 0.3));
    doneButton_->setTitleFont(UIFont::boldSystemFontOfSize(16));
    initScrollViewContents();
    pageIndicator_ = std::make_shared<UIPageControl>(CGRectZero);
    pageIndicator_->setNumberOfPages(numberOfPages());
    pageIndicator_->setBackgroundColor(UIColor::clearColor());
    pageIndicator_->setUserInteractionEnabled(true);
    pageIndicator_->setIsAccessibilityElement(true);
    pageIndicator_->setAccessibilityTraits(pageIndicator_->accessibilityTraits() | UIAccessibilityTraitAdjustable);
    // The view owns the indicator and the indicator owns this handler, so a strong capture would
    // form a cycle and neither would be freed.
    std::weak_ptr<HXUpgradeLatestTutorial> weak = sharedAs<HXUpgradeLatestTutorial>();
    pageIndicator_->addActionForControlEvents(
        [weak](UIControl& control, UIEvent*) {
            if (auto s = weak.lock()) s->handlePageIndicatorTap(static_cast<UIPageControl&>(control));
        },
        UIControlEventValueChanged);
    setBackgroundColor(UIColor::clearColor());
    setContentMode(UIViewContentModeRedraw);
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Later subviews lie on top. The scroll view fills the whole view, so the indicator and the
    // button must come after it to receive touches.
    addSubview(backgroundView_);
    addSubview(scrollView_);
    addSubview(pageIndicator_);
    addSubview(doneButton_);
}

// Fills three parallel vectors: index i in labels_, detailLabels_ and imageViews_ belongs to the
// same slide. Positions are left to layoutScrollViewContents, since the page width is not known
// yet.
void HXUpgradeLatestTutorial::initScrollViewContents() {
    for (const Slide& slide : kSlides) {
        auto label = [&](const char* key, UIFont font) {
            auto l = UILabel::create();
            l->setText(NSLocalizedString(key));
            l->setFont(font);
            l->setTextColor(UIColor::whiteColor());
            l->setTextAlignment(NSTextAlignmentCenter);
            l->setNumberOfLines(0);
            l->setBackgroundColor(UIColor::clearColor());
            scrollView_->addSubview(l);
            return l;
        };
        labels_.push_back(label(slide.title, UIFont::boldSystemFontOfSize(26)));
        detailLabels_.push_back(label(slide.text, UIFont::systemFontOfSize(14)));
        auto image = UIImageView::createWithImage(UIImage::imageNamed(slide.image));
        scrollView_->addSubview(image);
        imageViews_.push_back(image);
    }
}

// Added to the indicator's place at the bottom edge, so a negative y lifts it: at height 480
// without the 4-inch layout, its top is 480 - 22 - 44 = 414.
CGPoint HXUpgradeLatestTutorial::pageIndicatorOffset() const {
    return CGPointMake(0, NSObjectHXAdditions::has4InchScreen() ? -68 : -44);
}

// On an iPad the title is centred on the line a quarter of the way down: with height 1024 and a
// title 32 high, 256 - 16 = 240. This reads the title's current height, so it must be sized first.
CGFloat HXUpgradeLatestTutorial::mainLabelOffsetForPage(NSInteger page) const {
    if (NSObjectHXAdditions::isIPad()) {
        return std::floor(scrollView_->bounds().size.height * 0.25) - std::floor(labels_[page]->frame().size.height / 2);
    }
    return NSObjectHXAdditions::has4InchScreen() ? 90 : 46;
}

CGFloat HXUpgradeLatestTutorial::descriptionLabelOffsetForPage(NSInteger page) const {
    return CGRectGetMaxY(labels_[page]->frame()) + 4;
}

// On an iPad the image is centred at half height, whatever the text above it takes: with height
// 1024 and an image 400 high, 512 - 200 = 312. Elsewhere it hangs 30 points below the description,
// whose frame must be final by then.
CGFloat HXUpgradeLatestTutorial::imageViewOffsetForPage(NSInteger page) const {
    if (NSObjectHXAdditions::isIPad()) {
        return std::floor(scrollView_->bounds().size.height / 2) - std::floor(imageViews_[page]->frame().size.height / 2);
    }
    return CGRectGetMaxY(detailLabels_[page]->frame()) + 30;
}

void HXUpgradeLatestTutorial::layoutSubviews() {
    UIView::layoutSubviews();
    const CGRect b = bounds();
    const CGFloat W = b.size.width, H = b.size.height;
    backgroundView_->setFrame(b);
    // The scroll view gets its frame before layoutScrollViewContents, which takes the page width
    // from its bounds.
    scrollView_->setFrame(b);
    scrollView_->setContentSize(CGSizeMake(W * numberOfPages(), H));
    doneButton_->sizeToFit();
    CGSize done = doneButton_->frame().size;
    doneButton_->setFrame(CGRectMake(W - done.width + doneButtonOffset().x, H - done.height + doneButtonOffset().y, done.width, done.height));
    pageIndicator_->setFrame(CGRectMake(0, H - 22 + pageIndicatorOffset().y, W, 22));
    layoutScrollViewContents();
}

// Each page is laid out from top to bottom, because the description's place is read from the
// title's frame and the image's from the description's.
void HXUpgradeLatestTutorial::layoutScrollViewContents() {
    const CGFloat w = scrollView_->bounds().size.width;
    for (NSInteger i = 0; i < numberOfPages(); ++i) {
        auto title = labels_[i], text = detailLabels_[i];
        auto image = imageViews_[i];
        // The full page width with a generous height lets sizeToFit wrap the text and find its
        // height. Only that height is kept: the final frame takes the full width again, so the
        // centred text sits in the middle of its page.
        title->setFrame(CGRectMake(0, 0, w, 1000));
        title->sizeToFit();
        title->setFrame(integral(CGRectMake(w * i, mainLabelOffsetForPage(i), w, title->frame().size.height)));
        text->setFrame(CGRectMake(0, 0, w, 1000));
        text->sizeToFit();
        text->setFrame(integral(CGRectMake(w * i, descriptionLabelOffsetForPage(i), w, text->frame().size.height)));
        image->sizeToFit();
        CGSize s = image->frame().size;
        // Centres the image on page i: with w 320, an image 200 wide and i = 1, x is 320 + 60 =
        // 380. This first placement also gives the frame its rounded height before
        // imageViewOffsetForPage reads it.
        image->setFrame(integral(CGRectMake(std::floor(w * i + (w - s.width) / 2), 0, s.width, s.height)));
        image->setFrame(integral(CGRectMake(std::floor(w * i + (w - s.width) / 2), imageViewOffsetForPage(i), s.width, s.height)));
    }
}

void HXUpgradeLatestTutorial::scrollToPageIndexAnimated(NSInteger index, bool animated) {
    scrollView_->setContentOffsetAnimated(CGPointMake(std::floor(scrollView_->bounds().size.width * index), 0), animated);
    // VoiceOver is pointed at the title of the new page. An index without a title still scrolls
    // and posts the notification, but names no element.
    UIAccessibilityArgument focus;
    if (index >= 0 && index < NSInteger(labels_.size())) focus.element = labels_[index];
    UIAccessibilityPostNotification(UIAccessibilityScreenChangedNotification, focus);
}

// Expects the indicator to hold the target page already, which is why accessibilityScroll changes
// the page before calling this.
void HXUpgradeLatestTutorial::handlePageIndicatorTap(UIPageControl& indicator) {
    HXLog("tapped pager %d", static_cast<int>(indicator.currentPage()));
    scrollToPageIndexAnimated(indicator.currentPage(), true);
}

// Returns false at either end and for other directions, which tells the system that nothing
// scrolled. With three pages, direction 2 on page 2 gives 3 >= 3 and stops. Setting the page in
// code sends no value-changed event in UIKit, so the tap handler is called directly.
bool HXUpgradeLatestTutorial::accessibilityScroll(int direction) {
    if (direction == 1) {  // right: the previous slide
        if (pageIndicator_->currentPage() < 1) return false;
        pageIndicator_->setCurrentPage(pageIndicator_->currentPage() - 1);
    } else if (direction == 2) {  // left: the next slide
        if (pageIndicator_->currentPage() + 1 >= numberOfPages()) return false;
        pageIndicator_->setCurrentPage(pageIndicator_->currentPage() + 1);
    } else {
        return false;
    }
    handlePageIndicatorTap(*pageIndicator_);
    UIAccessibilityPostNotification(UIAccessibilityPageScrolledNotification);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Controller

HXUpgradeLatestViewController::HXUpgradeLatestViewController() = default;

HXUpgradeLatestViewController::~HXUpgradeLatestViewController() {
    stopTimers();
    if (tutorialView_) tutorialView_->scrollView()->setDelegate(std::weak_ptr<UIScrollViewDelegate>());
}

// The slide view starts with an empty frame and gets its real one in viewWillAppear. It must exist
// before viewDidLoad, which uses it unchecked.
std::shared_ptr<HXUpgradeLatestViewController> HXUpgradeLatestViewController::create() {
    auto screen = std::make_shared<HXUpgradeLatestViewController>();
    screen->tutorialView_ = HXUpgradeLatestTutorial::initWithFrame(CGRectZero);
    return screen;
}

void HXUpgradeLatestViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    std::weak_ptr<HXUpgradeLatestViewController> weak = sharedAs<HXUpgradeLatestViewController>();
    tutorialView_->doneButton()->addTargetActionForControlEvents(
        this,
        [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->dismiss();
        },
        UIControlEventTouchUpInside);
    tutorialView_->scrollView()->setDelegate(std::weak_ptr<UIScrollViewDelegate>(sharedAs<HXUpgradeLatestViewController>()));
    tutorialView_->pageIndicator()->setCurrentPage(0);
    view()->addSubview(tutorialView_);
}

void HXUpgradeLatestViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
    tutorialView_->setFrame(view()->bounds());
}

void HXUpgradeLatestViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (UIAccessibilityIsVoiceOverRunning()) return;
    // Appearing again replaces the old check timer, so two never run side by side.
    if (autoAdvanceCheckTimer_) autoAdvanceCheckTimer_->invalidate();
    std::weak_ptr<HXUpgradeLatestViewController> weak = sharedAs<HXUpgradeLatestViewController>();
    autoAdvanceCheckTimer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0.5, true, std::function<void()>([weak] {
        if (auto s = weak.lock()) s->refreshShouldAdvanceToNext();
    }));
}

// Runs every half second. A prompt only lowers the flag: the five-second timer keeps ticking and
// its turns are skipped, so after a prompt closes the next turn may come in less than five
// seconds.
void HXUpgradeLatestViewController::refreshShouldAdvanceToNext() {
    auto& tasks = HXApplicationTaskManager::sharedManager();
    if (tasks.isPromptingForContacts() || tasks.isPromptingForRating()) {
        shouldAutoAdvance_ = false;
        return;
    }
    shouldAutoAdvance_ = !registeringForPushes();
    // Created only when none exists, or each check would push the turn back and no page would ever
    // advance. The first turn comes about 5.5 seconds after the screen appears at the earliest.
    if (shouldAutoAdvance_ && !autoAdvanceTimer_) {
        std::weak_ptr<HXUpgradeLatestViewController> weak = sharedAs<HXUpgradeLatestViewController>();
        autoAdvanceTimer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(5.0, true, std::function<void()>([weak] {
            if (auto s = weak.lock()) s->advanceToNext();
        }));
    }
}

void HXUpgradeLatestViewController::advanceToNext() {
    if (!shouldAutoAdvance_) return;
    // With three pages, page 1 gives 2 < 3 and scrolls on, while page 2 gives 3 and does not wrap
    // to the start. currentPage_ is not changed here; scrollViewDidScroll does that as the scroll
    // moves.
    if (currentPage_ + 1 < HXUpgradeLatestTutorial::numberOfPages()) {
        tutorialView_->scrollToPageIndexAnimated(currentPage_ + 1, true);
    } else if (autoAdvanceTimer_) {
        autoAdvanceTimer_->invalidate();
        autoAdvanceTimer_.reset();
    }
}

// Both must stop together: a check timer left running would create a new advance timer at its next
// tick.
void HXUpgradeLatestViewController::stopTimers() {
    if (autoAdvanceTimer_) autoAdvanceTimer_->invalidate();
    autoAdvanceTimer_.reset();
    if (autoAdvanceCheckTimer_) autoAdvanceCheckTimer_->invalidate();
    autoAdvanceCheckTimer_.reset();
}

// UIKit reports only a finger's drag here, not a scroll made in code, so automatic turns do not
// stop their own timers.
void HXUpgradeLatestViewController::scrollViewWillBeginDragging(UIScrollView* scrollView) {
    if (scrollView == tutorialView_->scrollView().get()) stopTimers();
}

void HXUpgradeLatestViewController::scrollViewDidScroll(UIScrollView* scrollView) {
    // While rotating, the offset still belongs to the old width. Page 2 at width 768 has offset
    // 1536; divided by the new width 1024 that is 1.5, and the page would wrongly become 1.
    if (isRotating_ || scrollView != tutorialView_->scrollView().get()) return;
    const double w = scrollView->bounds().size.width;
    if (w <= 0) return;
    // Rounding down means that going forward a page counts once fully reached: at width 320,
    // offset 639 is still page 1 and 640 is page 2. The tiny addend keeps a quotient just short of
    // a whole number, such as 1.9999999999, from falling to the page before.
    NSInteger page = NSInteger(std::floor(scrollView->contentOffset().x / w + 1e-9));
    tutorialView_->pageIndicator()->setCurrentPage(page);
    currentPage_ = page;
}

void HXUpgradeLatestViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    tutorialView_->scrollView()->setDelegate(std::weak_ptr<UIScrollViewDelegate>());
    stopTimers();
}

void HXUpgradeLatestViewController::dismiss() {
    // The completion captures nothing and uses only shared managers, so it does not depend on this
    // controller still being alive. The list is opened first, and bootstrap follows 0.4 seconds
    // later.
    dismissViewControllerAnimatedCompletion(true, [] {
        HXViewManager::sharedManager().openLeftView();
        performBlockAfterDelay(0.4, [] { HXViewManager::sharedManager().bootstrap(); });
    });
    tutorialView_->scrollView()->setDelegate(std::weak_ptr<UIScrollViewDelegate>());
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    defaults.setBoolForKey(false, kHXUserFlagJustRegisteredKey);
}

// Agrees with supportedInterfaceOrientations: an iPad turns freely, other devices stay in
// portrait. Change the two together.
bool HXUpgradeLatestViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return NSObjectHXAdditions::isIPad() || o == UIInterfaceOrientationPortrait;
}

unsigned HXUpgradeLatestViewController::supportedInterfaceOrientations() {
    return NSObjectHXAdditions::isIPad() ? UIInterfaceOrientationMaskAll : UIInterfaceOrientationMaskPortrait;
}

void HXUpgradeLatestViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    UIViewController::willRotateToInterfaceOrientationDuration(o, duration);
    isRotating_ = true;
}

void HXUpgradeLatestViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    UIViewController::didRotateFromInterfaceOrientation(from);
    // Restores the saved page at the new width, so page 2 at 1024 goes to offset 2048. The jump is
    // not animated and comes before the flag is cleared, so the scroll callback it causes cannot
    // overwrite currentPage_.
    tutorialView_->scrollToPageIndexAnimated(currentPage_, false);
    isRotating_ = false;
}
