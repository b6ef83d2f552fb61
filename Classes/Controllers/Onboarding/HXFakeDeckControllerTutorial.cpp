#include "Classes/Controllers/Onboarding/HXFakeDeckControllerTutorial.h"

#include "Classes/HXAppDelegate.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGGradient.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIPageControl.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>

namespace {
// Whether the application delegate is registering for pushes now (no delegate: no).
bool registeringForPushes() {
    auto delegate = HXAppDelegate::sharedDelegate();
    return delegate && delegate->isRegisteringForPushNotifications();
}
CGSize imageSize(const std::shared_ptr<UIImageView>& view) {
    return view && view->image() ? view->image()->size() : CGSizeZero;
}
}  // namespace

HXFakeDeckControllerTutorial::HXFakeDeckControllerTutorial() : UIView(CGRectZero) {}

HXFakeDeckControllerTutorial::~HXFakeDeckControllerTutorial() {
    if (timer_) timer_->invalidate();
    if (checkTimer_) checkTimer_->invalidate();
    if (buttonRefresh3_) buttonRefresh3_->invalidate();
    if (buttonRefresh5_) buttonRefresh5_->invalidate();
}

std::shared_ptr<HXFakeDeckControllerTutorial> HXFakeDeckControllerTutorial::initAsNewHuxloUser(bool newUser) {
    auto view = std::make_shared<HXFakeDeckControllerTutorial>();
    view->userIsNewToHuxlo_ = newUser;
    view->build();
    return view;
}

void HXFakeDeckControllerTutorial::build() {
    backgroundView_ = HXView::create();
    backgroundView_->setDrawBlock([](HXView& v, CGContext& context) {
        CGRect b = v.bounds();
        CGPoint centre = CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b));
        auto gradient = CGGradient::createWithColors({CGColor::rgb(0.133, 0.635, 0.933, 1), CGColor::rgb(0.09, 0.435, 0.639, 1)},
                                                     {0, 1});
        context.drawRadialGradient(*gradient, centre, 0, centre, 0.7 * std::max(b.size.width, b.size.height), 0);
        if (!NSObjectHXAdditions::isIPad()) {
            if (auto cloud = UIImage::imageNamed("wumbleCloud")) {
                CGSize s = cloud->size();
                UIImageDrawing::drawAtPoint(cloud, CGPointMake(std::floor((b.size.width - s.width) / 2), std::floor((b.size.height - s.height) / 2)), 0.2);
            }
        }
    });

    scrollView_ = UIScrollView::create(CGRectZero);
    scrollView_->pagingEnabled = true;
    scrollView_->showsHorizontalScrollIndicator = false;
    scrollView_->showsVerticalScrollIndicator = false;
    scrollView_->setBackgroundColor(UIColor::clearColor());

    leftTrayImageView_ = UIImageView::createWithImage(UIImage::imageNamed("leftTray"));
    rightTrayImageView_ = UIImageView::createWithImage(UIImage::imageNamed("rightTray"));
    centerImageView_ = UIImageView::createWithImage(UIImage::imageNamed("center"));
    centerImageView_->layer()->setShadowRadius(5);
    centerImageView_->layer()->setShadowOpacity(0.8);
    centerImageView_->layer()->setShouldRasterize(true);
    const double scale = UIScreen::mainScreen()->scale();
    centerImageView_->layer()->setRasterizationScale(scale > 0 ? scale : 1.0);

    CGSize c = imageSize(centerImageView_);
    deckWrapper_ = UIView::create(CGRectMake(0, 0, c.width, c.height));
    deckWrapper_->setClipsToBounds(true);
    deckWrapper_->layer()->setCornerRadius(6);
    deckWrapper_->addSubview(leftTrayImageView_);
    deckWrapper_->addSubview(rightTrayImageView_);
    deckWrapper_->addSubview(centerImageView_);

    deckShadowView_ = UIView::create(deckWrapper_->bounds());
    deckShadowView_->setClipsToBounds(false);
    deckShadowView_->setBackgroundColor(UIColor::blackColor());
    deckShadowView_->layer()->setCornerRadius(7);
    deckShadowView_->layer()->setShadowRadius(5);
    deckShadowView_->layer()->setShadowOpacity(0.3);

    worksOnEveryPhoneImageView_ = UIImageView::createWithImage(UIImage::imageNamed("workOnEveryPhone"));
    logoImageView_ = UIImageView::createWithImage(UIImage::imageNamed("newWelcomeLogo"));

    scrollView_->addSubview(deckShadowView_);
    scrollView_->addSubview(deckWrapper_);
    scrollView_->addSubview(logoImageView_);
    scrollView_->addSubview(worksOnEveryPhoneImageView_);
    for (NSInteger i = 0; i < numberOfPages(); ++i) {
        auto make = [&](const char* part, UIFont font) {
            auto label = UILabel::create();
            label->setText(NSLocalizedString(NSString::stringWithFormat("%@%@%i", "new-user-tutorial-", part, i + 1)));
            label->setFont(font);
            label->setNumberOfLines(0);
            label->setTextAlignment(NSTextAlignmentCenter);
            label->setBackgroundColor(UIColor::clearColor());
            label->setTextColor(UIColor::whiteColor());
            scrollView_->addSubview(label);
            return label;
        };
        headerLabels_.push_back(make("header-", UIFont::boldSystemFontOfSize(22)));
        descriptionLabels_.push_back(make("description-", UIFont::systemFontOfSize(13)));
    }
    actionButton_ = HXButton::create();
    updateActionButton();
    scrollView_->addSubview(actionButton_);

    pageControl_ = std::make_shared<UIPageControl>(CGRectZero);
    std::weak_ptr<HXFakeDeckControllerTutorial> weak = sharedAs<HXFakeDeckControllerTutorial>();
    pageControl_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->pageControlChanged();
        },
        UIControlEventValueChanged);
    pageControl_->setAccessibilityTraits(pageControl_->accessibilityTraits() | UIAccessibilityTraitAdjustable);

    addSubview(backgroundView_);
    addSubview(scrollView_);
    addSubview(pageControl_);
    setContentMode(UIViewContentModeRedraw);
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    scrollView_->setDelegate(std::weak_ptr<UIScrollViewDelegate>(sharedAs<HXFakeDeckControllerTutorial>()));
}

// ---- timers ----

void HXFakeDeckControllerTutorial::startCheckTimer() {
    invalidateCheckTimer();
    std::weak_ptr<HXFakeDeckControllerTutorial> weak = sharedAs<HXFakeDeckControllerTutorial>();
    checkTimer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0.5, true, std::function<void()>([weak] {
        if (auto s = weak.lock()) s->updateShouldScroll();
    }));
}

void HXFakeDeckControllerTutorial::invalidateCheckTimer() {
    if (checkTimer_) checkTimer_->invalidate();
    checkTimer_.reset();
    // The host stops the check timer when the view leaves the screen: the button's pending
    // refreshes go with it.
    for (auto* slot : {&buttonRefresh3_, &buttonRefresh5_}) {
        if (*slot) (*slot)->invalidate();
        slot->reset();
    }
}

void HXFakeDeckControllerTutorial::startAutoScrollTimer() {
    invalidateAutoScrollTimer();
    std::weak_ptr<HXFakeDeckControllerTutorial> weak = sharedAs<HXFakeDeckControllerTutorial>();
    timer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(5.0, true, std::function<void()>([weak] {
        if (auto s = weak.lock()) s->scrollToNextPage();
    }));
}

void HXFakeDeckControllerTutorial::invalidateAutoScrollTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void HXFakeDeckControllerTutorial::updateShouldScroll() {
    auto& tasks = HXApplicationTaskManager::sharedManager();
    const auto status = ABAddressBook::authorizationStatus();
    if (tasks.isPromptingForContacts() || tasks.isPromptingForRating() ||
        registeringForPushes()) {
        shouldAutoScroll_ = false;
        return;
    }
    shouldAutoScroll_ = status != ABAuthorizationStatus::NotDetermined;
    if (shouldAutoScroll_ && !timer_ && !UIAccessibilityIsVoiceOverRunning()) startAutoScrollTimer();
}

// ---- the action button ----

void HXFakeDeckControllerTutorial::updateActionButton() {
    actionButton_->configureGreenFilledInPillButton();
    actionButton_->setTitleFont(UIFont::boldSystemFontOfSize(18));
    const bool noChats = HXDataManager::sharedInstance().numberOfChats() < 1;
    if (noChats) {
        actionButton_->setTitle(NSLocalizedString("start-group-label"));
        actionButton_->setPillButton(false);
        actionButton_->setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("chats.pdf", CGSizeMake(20, 20)));
        if (!descriptionLabels_.empty()) descriptionLabels_.back()->setHidden(false);
    } else {
        if (!descriptionLabels_.empty()) descriptionLabels_.back()->setHidden(true);
        actionButton_->setTitle(NSLocalizedString("get-started-label"));
    }
    setNeedsLayout();
}

// ---- turning pages ----

double HXFakeDeckControllerTutorial::currentIndexAsFloat() const {
    const double w = scrollView_->bounds().size.width;
    return w > 0 ? scrollView_->contentOffset().x / w : 0;
}

NSInteger HXFakeDeckControllerTutorial::currentIndex() const { return NSInteger(std::floor(currentIndexAsFloat() + 1e-9)); }

bool HXFakeDeckControllerTutorial::scrollToNextPage() {
    if (!shouldAutoScroll_ && !UIAccessibilityIsVoiceOverRunning()) return false;
    if (currentIndex() >= numberOfPages() - 1) {
        invalidateAutoScrollTimer();
        return false;
    }
    UIAccessibilityPostNotification(UIAccessibilityPageScrolledNotification);
    scrollToPageIndexAnimated(currentIndex() + 1, true);
    return true;
}

bool HXFakeDeckControllerTutorial::scrollToPrevPage() {
    if (currentIndex() < 1) return false;
    UIAccessibilityPostNotification(UIAccessibilityPageScrolledNotification);
    scrollToPageIndexAnimated(currentIndex() - 1, true);
    return true;
}

void HXFakeDeckControllerTutorial::scrollToPageIndexAnimated(NSInteger index, bool animated) {
    UIAccessibilityArgument focus;
    if (index == numberOfPages() - 1) {
        focus.element = actionButton_;
    } else if (index >= 0 && index < NSInteger(headerLabels_.size())) {
        focus.element = headerLabels_[index];
    }
    UIAccessibilityPostNotification(UIAccessibilityScreenChangedNotification, focus);
    scrollView_->setContentOffsetAnimated(CGPointMake(std::floor(scrollView_->bounds().size.width * index), 0), animated);
}

void HXFakeDeckControllerTutorial::pageControlChanged() { scrollToPageIndexAnimated(pageControl_->currentPage(), true); }

bool HXFakeDeckControllerTutorial::accessibilityScroll(int direction) {
    if (direction == kScrollDirectionRight) return scrollToPrevPage();
    if (direction == kScrollDirectionLeft) return scrollToNextPage();
    return false;
}

// ---- geometry ----

CGFloat HXFakeDeckControllerTutorial::heightWithoutLabelArea() const { return frame().size.height - 180; }

CGFloat HXFakeDeckControllerTutorial::xOffsetForPageIndex(NSInteger index) const { return std::floor(bounds().size.width * index); }

CGFloat HXFakeDeckControllerTutorial::yOffsetForPageIndexForHeight(NSInteger index, CGFloat height) const {
    CGFloat y = std::ceil((frame().size.height - 180 - height) / 2);
    return index == logoPageIndex() ? y : y + 140;
}

CGRect HXFakeDeckControllerTutorial::rectForPageIndexAtSize(NSInteger index, CGSize size) const {
    return CGRectMake(xOffsetForPageIndex(index) + std::floor((bounds().size.width - size.width) / 2),
                      yOffsetForPageIndexForHeight(index, size.height), size.width, size.height);
}

CGRect HXFakeDeckControllerTutorial::deckRectForPageIndex(NSInteger index) const {
    const double f = currentIndexAsFloat();
    CGSize c = imageSize(centerImageView_);
    if (f <= deckStartIndex()) return rectForPageIndexAtSize(deckStartIndex(), c);
    if (f <= deckEndIndex()) {
        return CGRectMake(scrollView_->contentOffset().x + std::floor((bounds().size.width - c.width) / 2),
                          yOffsetForPageIndexForHeight(index, c.height), c.width, c.height);
    }
    return rectForPageIndexAtSize(deckEndIndex(), c);
}

void HXFakeDeckControllerTutorial::updateDeckOffsets() {
    CGRect deck = deckRectForPageIndex(currentIndex());
    deckWrapper_->setFrame(deck);
    deckShadowView_->setFrame(deck);
    leftTrayImageView_->setFrame(deckWrapper_->bounds());
    rightTrayImageView_->setFrame(deckWrapper_->bounds());
    CGSize c = imageSize(centerImageView_);
    const double f = currentIndexAsFloat();
    const double m = double(deckCenterIndex());
    CGFloat x = std::floor(c.width * (m - f));
    if (f < m) x = std::min(x, c.width - 33);
    if (f > m) x = std::max(x, 33 - c.width);
    centerImageView_->setFrame(CGRectMake(x, 0, c.width, c.height));
    rightTrayImageView_->setHidden(f < m);
}

void HXFakeDeckControllerTutorial::updatePageControlOpacity() {
    pageControl_->setAlpha(std::clamp(double(numberOfPages() - 1) - currentIndexAsFloat(), 0.0, 1.0));
}

void HXFakeDeckControllerTutorial::layoutSubviews() {
    UIView::layoutSubviews();
    const CGRect b = bounds();
    const CGFloat W = b.size.width;
    backgroundView_->setFrame(b);
    backgroundView_->setNeedsDisplay();
    scrollView_->setFrame(b);
    scrollView_->setContentSize(CGSizeMake(W * numberOfPages(), b.size.height));
    pageControl_->setFrame(CGRectMake(b.origin.x, CGRectGetMaxY(b) - 40, W, 40));
    pageControl_->setNumberOfPages(numberOfPages());
    logoImageView_->setFrame(rectForPageIndexAtSize(logoPageIndex(), imageSize(logoImageView_)));
    actionButton_->sizeToFit();
    CGSize button = actionButton_->frame().size;
    actionButton_->setFrame(CGRectMake(xOffsetForPageIndex(numberOfPages() - 1) + std::floor((W - button.width) / 2),
                                       b.size.height - button.height - 200, button.width, button.height));
    for (NSInteger i = 0; i < numberOfPages(); ++i) {
        if (headerLabels_.size() != descriptionLabels_.size() || i >= NSInteger(headerLabels_.size())) break;
        auto header = headerLabels_[i], description = descriptionLabels_[i];
        header->setFrame(CGRectMake(0, 0, W - 20, 500));
        header->sizeToFit();
        description->setFrame(CGRectMake(0, 0, W - 20, 500));
        description->sizeToFit();
        const CGFloat hh = header->frame().size.height, dh = description->frame().size.height;
        CGFloat y = i == logoPageIndex() ? heightWithoutLabelArea() : std::floor((140 - (hh + 5 + dh)) / 2);
        header->setFrame(CGRectMake(xOffsetForPageIndex(i) + 10, y, W - 20, hh));
        CGFloat dy = i == logoPageIndex() ? actionButton_->frame().origin.y - dh - 10 : y + hh + 5;
        description->setFrame(CGRectMake(xOffsetForPageIndex(i) + 10, dy, W - 20, dh));
    }
    worksOnEveryPhoneImageView_->setFrame(rectForPageIndexAtSize(3, imageSize(worksOnEveryPhoneImageView_)));
    updateDeckOffsets();
    // The button follows the conversations that arrive while the tutorial is up. Each layout asks
    // for a refresh 3 and 5 seconds on, and each refresh asks for a layout: one pending refresh of
    // each kind at a time keeps that from multiplying.
    std::weak_ptr<HXFakeDeckControllerTutorial> weak = sharedAs<HXFakeDeckControllerTutorial>();
    auto schedule = [&](std::shared_ptr<NSTimer>& slot, double seconds) {
        if (slot && slot->isValid()) return;
        slot = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(seconds, false, std::function<void()>([weak] {
            if (auto s = weak.lock()) s->updateActionButton();
        }));
    };
    if (window()) {
        schedule(buttonRefresh3_, 3.0);
        schedule(buttonRefresh5_, 5.0);
    }
}

void HXFakeDeckControllerTutorial::scrollViewWillBeginDragging(UIScrollView*) {
    invalidateCheckTimer();
    invalidateAutoScrollTimer();
}

void HXFakeDeckControllerTutorial::scrollViewDidScroll(UIScrollView*) {
    pageControl_->setCurrentPage(currentIndex());
    updateDeckOffsets();
    updatePageControlOpacity();
}
