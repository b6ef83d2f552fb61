#include "Classes/Controllers/Media/HXMemeGenViewController.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kImpact = "Impact";

// The captions ask for Impact; where the system has none, a heavy sans face stands in.
UIFont captionFont(double size) {
    if (auto f = UIFont::fontWithNameSize(kImpact, size)) return *f;
    return UIFont::boldSystemFontOfSize(size);
}

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::optional<std::string> rememeSource(const std::string& url) {
    auto messages = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXMessage", "firstImageURL == $VALUETOKEN", CDValue(url), {}, {NSSortDescriptor("createdAt", true)}, 1);
    if (!messages || messages->empty()) return std::nullopt;
    auto message = std::dynamic_pointer_cast<HXMessage>(messages->front());
    if (!message) return std::nullopt;
    auto attachment = message->imageAttachment();
    if (!attachment) return std::nullopt;
    auto source = attachment->sourceURL();
    if (!source || source->empty()) return std::nullopt;
    return source;
}

}  // namespace

HXMemeGenViewController::HXMemeGenViewController(std::string imageURL) : imageURL_(std::move(imageURL)) {
    sharedInit();
    sourceURL_ = rememeSource(imageURL_).value_or(imageURL_);
}

HXMemeGenViewController::HXMemeGenViewController(std::shared_ptr<UIImage> sourceImage) : sourceImage_(std::move(sourceImage)) {
    sharedInit();
}

HXMemeGenViewController::~HXMemeGenViewController() { stopObserving(); }

std::shared_ptr<HXMemeGenViewController> HXMemeGenViewController::initWithImageURL(std::string imageURL) {
    return std::make_shared<HXMemeGenViewController>(std::move(imageURL));
}

std::shared_ptr<HXMemeGenViewController> HXMemeGenViewController::initWithSourceImage(std::shared_ptr<UIImage> image) {
    return std::make_shared<HXMemeGenViewController>(std::move(image));
}

void HXMemeGenViewController::sharedInit() {
    topTextView_ = UITextView::create();
    topTextView_->traits.returnKeyType = UIReturnKeyNext;
    topTextView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleBottomMargin);
    bottomTextView_ = UITextView::create();
    bottomTextView_->traits.returnKeyType = UIReturnKeyDone;
    bottomTextView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    for (const auto& tv : {topTextView_, bottomTextView_}) {
        tv->setScrollEnabled(false);
        tv->setBackgroundColor(UIColor::clearColor());
        tv->setFont(captionFont(55));
        tv->setTextColor(UIColor::whiteColor());
        tv->traits.autocorrectionType = UITextAutocorrectionTypeNo;
        tv->setTypingAttributes(attributesForFontSize(55));
    }
    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleWhiteLarge);
    spinner_->setHidesWhenStopped(true);
    memeImageView_ = std::make_shared<UIImageView>(CGRectZero);
    memeImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                        UIViewAutoresizingFlexibleBottomMargin);
    memeImageView_->setUserInteractionEnabled(true);
    memeImageView_->addSubview(topTextView_);
    memeImageView_->addSubview(bottomTextView_);
    setTitle("");
}

UIScrollView* HXMemeGenViewController::scrollView() const { return dynamic_cast<UIScrollView*>(const_cast<HXMemeGenViewController*>(this)->view().get()); }

void HXMemeGenViewController::loadView() {
    auto scroll = UIScrollView::create(UIScreen::mainScreen()->bounds());
    scroll->showsVerticalScrollIndicator = true;
    setView(scroll);
}

void HXMemeGenViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    std::weak_ptr<HXMemeGenViewController> weak = sharedAs<HXMemeGenViewController>();
    auto delegate = std::static_pointer_cast<UITextViewDelegate>(sharedAs<HXMemeGenViewController>());
    topTextView_->setTextViewDelegate(delegate);
    bottomTextView_->setTextViewDelegate(delegate);
    auto tap = UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->hideKeyboard();
    });
    tap->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(tap);
    view()->addSubview(memeImageView_);
    view()->addSubview(spinner_);
    view()->setBackgroundColor(UIColor::blackColor());
    auto nav = navigationController();
    if (nav) {
        nav->setNavigationBarHiddenAnimated(false, false);
        if (NSObjectHXAdditions::isIOS7OrHigher()) {
            nav->navigationBar()->setBarTintColor(UIColor::blackColor());
            nav->navigationBar()->setTintColor(UIColor::whiteColor());
        }
    }
    if (nav && !nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
        cancelButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        cancelButton_->setImageForState(
            UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("deleteNoCircle.pdf", {21, 21}, UIColor::redColor()),
            UIControlStateNormal);
        cancelButton_->setFrame({0, 0, 44, 44});
        cancelButton_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->cancel();
        }, UIControlEventTouchUpInside);
        navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithCustomView(cancelButton_));
    }
    doneButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    doneButton_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    doneButton_->setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
                                      "done.pdf", {24, 24}, UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1)),
                                  UIControlStateNormal);
    doneButton_->setImageForState(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {24, 24}, UIColor::colorWithWhiteAlpha(0.5, 1)),
        UIControlStateDisabled);
    doneButton_->setFrame({0, 0, 44, 44});
    doneButton_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->done();
    }, UIControlEventTouchUpInside);
    doneButton_->setEnabled(false);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithCustomView(doneButton_));

    segmentedControl_ = UISegmentedControl::create({NSLocalizedString("top-label"), NSLocalizedString("bottom-label")});
    segmentedControl_->setTintColor(UIColor::colorWithWhiteAlpha(0.5, 1));
    segmentedControl_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->segmentedControlChanged();
    }, UIControlEventValueChanged);
    segmentedControl_->sizeToFit();
    navigationItem()->setTitleView(segmentedControl_);

    auto& center = NSNotificationCenter::defaultCenter();
    center.addObserver(this, UIKeyboardWillShowNotification, nullptr, [weak](const NSNotification& n) {
        if (auto s = weak.lock()) s->animateLayoutUpdateWithKeyboardNotification(&n);
    });
    center.addObserver(this, UIKeyboardWillHideNotification, nullptr, [weak](const NSNotification&) {
        if (auto s = weak.lock()) {
            s->topEditing_ = s->bottomEditing_ = false;
            s->animateLayoutUpdateWithKeyboardNotification(nullptr);
        }
    });
    observing_ = true;
}

void HXMemeGenViewController::stopObserving() {
    if (!observing_) return;
    NSNotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
}

void HXMemeGenViewController::viewDidUnload() {
    stopObserving();
    HXBaseViewController::viewDidUnload();
}

void HXMemeGenViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    if (sourceImage_) {
        scaleSourceImage();
    } else {
        downloadSourceImageAtURL(sourceURL_);
    }
    UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(true, UIStatusBarAnimationNone);
}

void HXMemeGenViewController::downloadSourceImageAtURL(const std::string& url) {
    layoutViews();
    if (url.empty()) return;
    std::weak_ptr<HXMemeGenViewController> weak = sharedAs<HXMemeGenViewController>();
    HXAPIClient::sharedClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        url, std::string("raw.v2"), false, false, nullptr, nullptr,
        [weak](const std::shared_ptr<UIImage>& image, bool, bool) {
            DispatchQueue::main()->async([weak, image] {
                auto s = weak.lock();
                if (!s || !image) return;
                s->setSourceImage(image);
                s->scaleSourceImage();
            });
        });
}

void HXMemeGenViewController::scaleSourceImage() {
    if (!sourceImage_ || !isViewLoaded()) return;
    double w = view()->bounds().size.width;
    memeImageView_->setImage(UIImageHXAdditions::orientationUnawareScaleAndRotateToWidth(sourceImage_, w));
    updateFontSizeForTextViewForceAttributes(*topTextView_, true);
    updateFontSizeForTextViewForceAttributes(*bottomTextView_, true);
    layoutViews();
    topTextView_->becomeFirstResponder();
}

double HXMemeGenViewController::baseFontSize() const {
    auto image = memeImageView_->image();
    if (!image) return 55;
    return std::min(std::floor(image->size().height * 0.18), 55.0);
}

float HXMemeGenViewController::fontSizeForLength(size_t n, float b, bool pad) {
    float size = b;
    if (n >= 8) size = b + ((float(n) - 7.0f) / -5.0f) * (pad ? 4.0f : 3.0f);
    return std::max(size, pad ? 30.0f : 20.0f);
}

NSAttributes HXMemeGenViewController::attributesForFontSize(double size) {
    NSParagraphStyle centred;
    centred.alignment = NSTextAlignmentCenter;
    return NSAttributes{{NSForegroundColorAttributeName, CGColor::whiteColor()},
                        {NSParagraphStyleAttributeName, centred},
                        {NSStrokeWidthAttributeName, -2.0},
                        {NSStrokeColorAttributeName, CGColor::gray(0, 1)},
                        {NSFontAttributeName, captionFont(size)}};
}

void HXMemeGenViewController::updateFontSizeForTextViewForceAttributes(UITextView& textView, bool) {
    size_t n = NSString::length(textView.text());
    double size = fontSizeForLength(n, float(baseFontSize()), NSObjectHXAdditions::isIPad());
    auto attributes = attributesForFontSize(size);
    textView.setFont(captionFont(size));
    textView.setTypingAttributes(attributes);
    NSRange selection = textView.selectedRange();
    textView.setAttributedText(NSAttributedString(textView.text(), attributes));
    textView.setSelectedRange(selection);
}

void HXMemeGenViewController::layoutLabels() {
    CGRect r = memeImageView_->bounds();
    r.origin.x += 10;
    r.size.width -= 20;
    // Each caption is as tall as its text at the width it has (one line when empty).
    auto fitted = [&](const UITextView& tv) {
        std::string text = tv.text().empty() ? std::string("M") : tv.text();
        CGRect used = NSStringDrawing::boundingRectWithSize(text, {std::max(0.0, r.size.width - 10), 1000},
                                                           NSStringDrawingUsesLineFragmentOrigin, attributesForFontSize(tv.font().pointSize()));
        return std::ceil(used.size.height * 1.25) + tv.textContainerInset.top + tv.textContainerInset.bottom;
    };
    double th = fitted(*topTextView_), bh = fitted(*bottomTextView_);
    topTextView_->setFrame({r.origin.x, r.origin.y, r.size.width, std::max(th, topTextView_->font().pointSize())});
    bottomTextView_->setFrame({r.origin.x, r.origin.y + r.size.height - bh, r.size.width, std::max(bh, bottomTextView_->font().pointSize())});
    // A caption shows all its text: nothing scrolls inside it.
    topTextView_->setContentOffset({0, 0});
    bottomTextView_->setContentOffset({0, 0});
}

void HXMemeGenViewController::layoutViews() {
    if (!isViewLoaded()) return;
    CGSize b = view()->bounds().size;
    maybeEnableDoneButton();
    auto image = memeImageView_->image();
    if (image) {
        spinner_->stopAnimating();
    } else {
        spinner_->startAnimating();
    }
    spinner_->sizeToFit();
    CGSize s = spinner_->frame().size;
    spinner_->setFrame({std::floor((b.width - s.width) / 2), std::floor((b.height - s.height) / 2), s.width, s.height});
    CGSize p = image ? image->size() : CGSize{b.width, 0};
    memeImageView_->setFrame({std::floor((b.width - p.width) / 2), 0, p.width, p.height});
    auto* scroll = scrollView();
    if (scroll) {
        scroll->setContentSize({b.width, p.height});
        UIEdgeInsets insets{NSObjectHXAdditions::isIOS7OrHigher() ? 44.0 : 0.0, 0, keyboardHeight_, 0};
        scroll->setContentInset(insets);
        scroll->setScrollIndicatorInsets(insets);
        if (keyboardHeight_ > 0) {
            if (p.height > b.height - keyboardHeight_ && bottomEditing_) {
                scroll->scrollRectToVisibleAnimated(bottomTextView_->frame(), true);
            } else if (topEditing_ || bottomEditing_) {
                UIScrollViewHXAdditions::scrollToTopAnimated(*scroll, true);
            }
        }
    }
    if (!animating_) layoutLabels();
}

void HXMemeGenViewController::maybeEnableDoneButton() {
    if (!doneButton_) return;
    // A meme needs its picture and at least one caption with something visible in it.
    bool captioned = !blank(topTextView_->text()) || !blank(bottomTextView_->text());
    doneButton_->setEnabled(captioned && memeImageView_->image() != nullptr);
}

void HXMemeGenViewController::segmentedControlChanged() {
    if (segmentedControl_->selectedSegmentIndex() == 0) {
        topTextView_->becomeFirstResponder();
    } else if (segmentedControl_->selectedSegmentIndex() == 1) {
        bottomTextView_->becomeFirstResponder();
    }
}

bool HXMemeGenViewController::textViewShouldBeginEditing(UITextView* tv) {
    bottomEditing_ = tv == bottomTextView_.get();
    topEditing_ = tv == topTextView_.get();
    layoutViews();
    return true;
}

void HXMemeGenViewController::textViewDidBeginEditing(UITextView* tv) {
    tv->setBackgroundColor(UIColor::colorWithWhiteAlpha(1, 0.3));
    if (segmentedControl_) segmentedControl_->setSelectedSegmentIndex(tv == topTextView_.get() ? 0 : 1);
}

bool HXMemeGenViewController::textViewShouldEndEditing(UITextView* tv) {
    bottomEditing_ = tv != bottomTextView_.get();
    topEditing_ = tv != topTextView_.get();
    if (tv == topTextView_.get()) tv->traits.returnKeyType = UIReturnKeyDone;
    if (segmentedControl_) segmentedControl_->setSelectedSegmentIndex(UISegmentedControlNoSegment);
    return true;
}

void HXMemeGenViewController::textViewDidEndEditing(UITextView* tv) { tv->setBackgroundColor(UIColor::clearColor()); }

bool HXMemeGenViewController::textViewShouldChangeTextInRangeReplacementText(UITextView* tv, NSRange, const std::string& text) {
    if (text != "\n") return true;
    if (tv == topTextView_.get() && tv->traits.returnKeyType == UIReturnKeyNext) {
        bottomTextView_->becomeFirstResponder();
        if (auto* scroll = scrollView()) scroll->scrollRectToVisibleAnimated(bottomTextView_->frame(), true);
    } else {
        hideKeyboard();
    }
    return false;
}

void HXMemeGenViewController::textViewDidChange(UITextView* tv) {
    updateFontSizeForTextViewForceAttributes(*tv, false);
    maybeEnableDoneButton();
    layoutLabels();
}

void HXMemeGenViewController::hideKeyboard() {
    topTextView_->resignFirstResponder();
    bottomTextView_->resignFirstResponder();
}

void HXMemeGenViewController::animateLayoutUpdateWithKeyboardNotification(const NSNotification* notification) {
    if (animating_) return;
    CGRect end = CGRectZero;
    double duration = 0;
    if (notification) {
        end = UIKeyboard::frameFromUserInfo(notification->userInfo, UIKeyboardFrameEndUserInfoKey);
        if (notification->userInfo.is_object() && notification->userInfo.contains(UIKeyboardAnimationDurationUserInfoKey) &&
            notification->userInfo[UIKeyboardAnimationDurationUserInfoKey].is_number()) {
            duration = notification->userInfo[UIKeyboardAnimationDurationUserInfoKey].get<double>();
        }
    }
    keyboardHeight_ = NSObjectHXAdditions::isIPad() ? 0 : NSObjectHXAdditions::isCurrentlyLandscape() ? end.size.width : end.size.height;
    animating_ = true;
    std::weak_ptr<HXMemeGenViewController> weak = sharedAs<HXMemeGenViewController>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        duration, 0, UIViewAnimationOptionAllowUserInteraction,
        [weak] {
            if (auto s = weak.lock()) s->layoutViews();
        },
        [weak](bool) {
            if (auto s = weak.lock()) {
                s->animating_ = false;
                s->layoutLabels();
            }
        });
}

void HXMemeGenViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    HXBaseViewController::willRotateToInterfaceOrientationDuration(o, d);
    layoutViews();
}

void HXMemeGenViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    HXBaseViewController::didRotateFromInterfaceOrientation(from);
    layoutViews();
}

void HXMemeGenViewController::done() {
    if (!doneButton_ || !doneButton_->isEnabled()) return;
    hideKeyboard();
    for (const auto& tv : {topTextView_, bottomTextView_}) {
        tv->traits.autocorrectionType = UITextAutocorrectionTypeNo;
        tv->setBackgroundColor(UIColor::clearColor());
    }
    layoutLabels();
    CGRect f = memeImageView_->frame();
    auto meme = UIViewHXAdditions::drawViewAsImageInRect(*memeImageView_, {0, 0, f.size.width, f.size.height});
    if (!meme) return;
    HXApplicationTaskManager::sharedManager().saveImageToZoderevPhotoAlbum(meme);
    if (auto d = delegate()) {
        d->memeGeneratorDidFinishWithMemeImageAndSourceImage(*this, meme, HXMemeSourceObject(sourceImage_));
        UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationFade);
    }
}

void HXMemeGenViewController::cancel() {
    auto d = delegate();
    if (!d) return;
    UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationFade);
    d->memeGeneratorDidCancel(*this);
}
