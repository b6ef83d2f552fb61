#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"

#include "Classes/Controllers/Media/HXPhotoViewerPage.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/HXAppDelegate.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/MPMoviePlayerViewController.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIPinchGestureRecognizer.h"
#include "Platform/UIKit/UIRotationGestureRecognizer.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr const char* kRawScope = "raw.v2";

std::shared_ptr<HXPhotoViewerViewController>& slot() {
    static auto* s = new std::shared_ptr<HXPhotoViewerViewController>();
    return *s;
}

std::string stringIn(const nlohmann::json& item, const char* key) {
    if (!item.is_object() || !item.contains(key) || !item[key].is_string()) return {};
    return item[key].get<std::string>();
}

bool webAddress(const std::string& url) {
    auto u = NSURL::URLWithString(url);
    if (!u) return false;
    std::string scheme = u->scheme();
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

}  // namespace

HXPhotoViewerViewController::HXPhotoViewerViewController() = default;

HXPhotoViewerViewController::~HXPhotoViewerViewController() {
    if (window_) {
        window_->setRootViewController(nullptr);
        window_->setHidden(true);
    }
}

HXPhotoViewerViewController& HXPhotoViewerViewController::sharedPhotoViewer() { return *sharedPhotoViewerPointer(); }

std::shared_ptr<HXPhotoViewerViewController> HXPhotoViewerViewController::sharedPhotoViewerPointer() {
    if (!slot()) {
        slot() = std::make_shared<HXPhotoViewerViewController>();
        slot()->setUp();
    }
    return slot();
}

void HXPhotoViewerViewController::resetForTesting() {
    auto old = std::move(slot());
    slot().reset();
    if (old && old->window_) {
        old->window_->setRootViewController(nullptr);
        old->window_->setHidden(true);
    }
}

void HXPhotoViewerViewController::setUp() {
    if (setUp_) return;
    setUp_ = true;
    auto me = sharedAs<HXPhotoViewerViewController>();
    std::weak_ptr<HXPhotoViewerViewController> weak = me;
    window_ = UIWindow::create(UIScreen::mainScreen()->bounds());
    window_->setBackgroundColor(UIColor::clearColor());
    window_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    window_->setClipsToBounds(true);
    window_->setWindowLevel(UIWindowLevelNormal);
    window_->setAlpha(0);
    window_->setHidden(true);

    backgroundView_ = UIView::create();
    backgroundView_->setBackgroundColor(UIColor::blackColor());
    backgroundView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    pagedImageView_ = UIPagingScrollView::create();
    pagedImageView_->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(me));
    pagedImageView_->setPagingDelegate(std::static_pointer_cast<UIPagingScrollViewDelegate>(me));
    pagedImageView_->setPreviewInsets({0, 0, 0, 0});
    pagedImageView_->setBackgroundColor(UIColor::clearColor());
    pagedImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    pagedImageView_->scrollsToTop = false;

    pinchImageView_ = std::make_shared<UIImageView>(CGRectZero);
    pinchImageView_->setAlpha(0);
    pinchImageView_->setTransform(CGAffineTransformIdentity);
    auto pan = UIPanGestureRecognizer::create([weak](UIGestureRecognizer& r) {
        if (auto s = weak.lock()) s->panDown(r);
    });
    pan->minimumNumberOfTouches = 1;
    pan->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(me));
    pinchImageView_->addGestureRecognizer(pan);

    tapGR_ = UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->hide();
    });
    tapGR_->setNumberOfTapsRequired(1);
    pagedImageView_->addGestureRecognizer(tapGR_);
    edgesForExtendedLayout = UIRectEdgeAll;
}

// ---------------------------------------------------------------------------------------------
// Filling

void HXPhotoViewerViewController::setGalleryItems(const nlohmann::json& items) {
    galleryItems_ = items.is_array() ? items : nlohmann::json::array();
    imageURLs_.clear();
}

void HXPhotoViewerViewController::setImageURL(const std::string& url) {
    if (url.empty()) return;
    galleryItems_ = nlohmann::json::array();
    imageURLs_ = {url};
}

void HXPhotoViewerViewController::setImageURLs(const std::vector<std::string>& urls) {
    galleryItems_ = nlohmann::json::array();
    imageURLs_ = urls;
}

void HXPhotoViewerViewController::setPrePopulatedImage(const std::shared_ptr<UIImage>& image) {
    if (!image) return;
    prePopulatedImages_ = {image};
}

NSInteger HXPhotoViewerViewController::itemCount() const {
    return !galleryItems_.empty() ? NSInteger(galleryItems_.size()) : NSInteger(imageURLs_.size());
}

// ---------------------------------------------------------------------------------------------
// Opening

void HXPhotoViewerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->addSubview(backgroundView_);
    view()->addSubview(pagedImageView_);
    view()->addSubview(pinchImageView_);
}

void HXPhotoViewerViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    backgroundView_->setFrame(view()->bounds());
    pagedImageView_->setFrame(view()->bounds());
}

void HXPhotoViewerViewController::maybeMakeWindowKey() {
    if (shown_ || !window_->isHidden()) return;
    UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(true, UIStatusBarAnimationFade);
    // One navigation stack holds the viewer for its whole life; a second one could not take it.
    auto nav = std::dynamic_pointer_cast<UINavigationController>(window_->rootViewController());
    if (!nav) {
        nav = UINavigationController::create(sharedAs<UIViewController>());
        nav->setNavigationBarHidden(true);
        window_->setRootViewController(nav);
    }
    window_->setHidden(false);
    window_->makeKeyAndVisible();
    window_->setAlpha(0);
    window_->layoutIfNeeded();
    nav->view()->setFrame(window_->bounds());
    nav->view()->setBackgroundColor(UIColor::clearColor());
    view()->setBackgroundColor(UIColor::clearColor());
    view()->setFrame(nav->view()->bounds());
    backgroundView_->setFrame(view()->bounds());
    pagedImageView_->setFrame(view()->bounds());
}

void HXPhotoViewerViewController::showAtImageIndex(int index) {
    if (shown_) return;
    if (galleryItems_.empty()) {
        if (imageURLs_.size() == 1) HXTracker::logEvent("View_Photo");
        if (imageURLs_.size() > 1) HXTracker::logEvent("View_photos");
    }
    maybeMakeWindowKey();
    shown_ = true;
    pannerStartLocation_ = CGPointZero;
    backgroundView_->setAlpha(1);
    pagedImageView_->setFrame(view()->bounds());
    pagedImageView_->selectPageAtIndexAnimated(index, false);
    pagedImageView_->reloadPages();
    pagedImageView_->scrollViewDidScroll();
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        kAnimationDuration, 0, UIViewAnimationOptionNone,
        [weak] {
            if (auto s = weak.lock()) s->pinchImageView_->setAlpha(0);
        },
        [weak](bool) {
            if (auto s = weak.lock()) s->window_->setAlpha(1);
        });
}

void HXPhotoViewerViewController::show() {
    showAtImageIndex(0);
    backgroundView_->setAlpha(1);
}

void HXPhotoViewerViewController::showGalleryItemAtIndex(int index) {
    if (shown_) return;
    showAtImageIndex(index);
}

void HXPhotoViewerViewController::showImageFromImageView(HXImageView& imageView) {
    if (imageView.urlString().empty()) return;
    setImageURL(NSStringHXAdditions::cleanPhotoUrl(imageView.urlString()));
    show();
}

void HXPhotoViewerViewController::showPhotoForURLString(const std::string& url) {
    setImageURL(url);
    show();
}

CGRect HXPhotoViewerViewController::convertedRectForView(UIView& v) {
    auto main = HXViewManager::sharedManager().mainViewController();
    CGRect rect = v.frame();
    if (main && v.superviewPointer()) rect = v.superviewPointer()->convertRectToView(rect, main->view().get());
    if (main) {
        CGRect bar = UIApplication::sharedApplication()->statusBarFrame();
        auto* w = main->view()->window().get();
        CGRect converted = w ? main->view()->convertRectFromView(bar, w) : bar;
        rect.origin.y += converted.size.height;
    }
    return rect;
}

void HXPhotoViewerViewController::duplicateImageView(HXImageView& imageView) {
    pinchImageView_->setImage(imageView.image());
    pinchImageView_->setContentMode(imageView.contentMode());
    setPrePopulatedImage(imageView.image());
    if (shown_) return;
    pinchImageView_->setTransform(CGAffineTransformIdentity);
    pinchImageView_->setAlpha(1);
    pinchImageView_->setFrame(convertedRectForView(imageView));
    double scale = UIScreen::mainScreen()->scale();
    pinchImageView_->layer()->setShouldRasterize(true);
    pinchImageView_->layer()->setRasterizationScale(scale > 0 ? scale : 1.0);
    pinchStartCenter_ = pinchImageView_->center();
}

void HXPhotoViewerViewController::showAndAnimatePinchImageView() {
    if (shown_) return;
    auto image = pinchImageView_->image();
    CGSize b = view()->bounds().size;
    double k = 1;
    if (image && image->size().width > 0 && image->size().height > 0) {
        k = std::min(b.width / image->size().width, b.height / image->size().height);
    }
    CGPoint centre{b.width / 2, b.height / 2};
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    // The copy grows from its place to fill the screen: its frame takes the fitted size.
    CGSize fitted = image ? CGSize{image->size().width * k, image->size().height * k} : b;
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        kAnimationDuration, 0, UIViewAnimationOptionNone,
        [weak, fitted, centre] {
            auto s = weak.lock();
            if (!s) return;
            s->pinchImageView_->setTransform(CGAffineTransformIdentity);
            s->pinchImageView_->setFrame({centre.x - fitted.width / 2, centre.y - fitted.height / 2, fitted.width, fitted.height});
            s->backgroundView_->setAlpha(1);
        },
        [weak](bool) {
            if (auto s = weak.lock()) s->show();
        });
}

void HXPhotoViewerViewController::scale(UIGestureRecognizer& recognizer) {
    auto* pinch = dynamic_cast<UIPinchGestureRecognizer*>(&recognizer);
    auto view = std::dynamic_pointer_cast<HXImageView>(recognizer.view());
    if (!pinch || !view || !view->image()) return;
    maybeMakeWindowKey();
    window_->setAlpha(1);
    auto state = recognizer.state();
    if (state == UIGestureRecognizerStateCancelled) {
        // A pinch the system took away leaves nothing half open.
        hide();
        return;
    }
    if (state == UIGestureRecognizerStateEnded) {
        if (pinch->scale() > kOpeningPinchScale) {
            setImageURL(view->urlString());
            showAndAnimatePinchImageView();
        } else {
            hide();
        }
        return;
    }
    if (state == UIGestureRecognizerStateBegan) {
        duplicateImageView(*view);
        lastScale_ = 1;
    }
    float s = float(pinch->scale());
    double a = std::clamp(double(s) - 1, 0.0, 1.0);
    backgroundView_->setAlpha(a);
    CGPoint vc{this->view()->bounds().size.width / 2, this->view()->bounds().size.height / 2};
    pinchImageView_->setCenter({pinchStartCenter_.x + a * (vc.x - pinchStartCenter_.x), pinchStartCenter_.y + a * (vc.y - pinchStartCenter_.y)});
    double f = s > 1 ? 1 - (lastScale_ - s) : 1;
    pinchImageView_->setTransform(CGAffineTransformScale(pinchImageView_->transform(), f, f));
    lastScale_ = s;
}

void HXPhotoViewerViewController::rotate(UIGestureRecognizer& recognizer) {
    auto* rotation = dynamic_cast<UIRotationGestureRecognizer*>(&recognizer);
    if (!rotation || !std::dynamic_pointer_cast<HXImageView>(recognizer.view())) return;
    if (recognizer.state() == UIGestureRecognizerStateEnded) {
        lastRotation_ = 0;
        return;
    }
    float r = float(rotation->rotation());
    pinchImageView_->setTransform(CGAffineTransformRotate(pinchImageView_->transform(), r - lastRotation_));
    lastRotation_ = r;
}

void HXPhotoViewerViewController::tapped(UIGestureRecognizer& recognizer) {
    auto view = recognizer.view();
    if (std::dynamic_pointer_cast<UIScrollView>(view)) {
        hide();
    } else if (auto image = std::dynamic_pointer_cast<HXImageView>(view)) {
        showImageFromImageView(*image);
    }
}

void HXPhotoViewerViewController::tappedImageView(HXImageView& imageView) { showImageFromImageView(imageView); }

// ---------------------------------------------------------------------------------------------
// Closing

void HXPhotoViewerViewController::hide() {
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        kAnimationDuration, 0, UIViewAnimationOptionNone,
        [weak] {
            if (auto s = weak.lock()) s->window_->setAlpha(0);
        },
        [weak](bool) {
            if (auto s = weak.lock()) s->hided();
        });
}

void HXPhotoViewerViewController::hided() {
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    DispatchQueue::main()->async([weak] {
        auto s = weak.lock();
        if (!s) return;
        auto main = HXViewManager::sharedManager().mainViewController();
        if (main) main->viewWillAppear(true);
        s->window_->setHidden(true);
        s->shown_ = false;
        if (auto delegate = HXAppDelegate::sharedDelegate()) {
            if (auto w = delegate->window()) w->makeKeyWindow();
        }
        s->imageURLs_.clear();
        s->galleryItems_ = nlohmann::json::array();
        s->imageURLsInProgress_.clear();
        s->prePopulatedImages_.clear();
        s->pagedImageView_->clearPages();
        s->pinchImageView_->setAlpha(0);
        UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationFade);
        if (main) main->viewDidAppear(true);
    });
}

void HXPhotoViewerViewController::panDown(UIGestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
    if (!pan) return;
    auto v = recognizer.view();
    if (v) {
        if (auto* scroll = dynamic_cast<UIScrollView*>(v->superviewPointer())) {
            // A zoomed-in picture pans under the finger; one at its fitted size is dragged down.
            if (scroll->isZooming() || (scroll->isTracking() && scroll->zoomScale() > scroll->minimumZoomScale)) return;
        }
    }
    CGPoint touch = recognizer.locationInView(view().get());
    if (recognizer.state() == UIGestureRecognizerStateBegan) {
        pannerStartLocation_ = touch;
        return;
    }
    int dx = int(touch.x - pannerStartLocation_.x), dy = int(touch.y - pannerStartLocation_.y);
    if (std::abs(dy) < 20 && std::abs(dx) < 20) {
        pagedImageView_->setScrollEnabled(true);
        return;
    }
    if (std::abs(dx) > 20 && pagedImageView_->isScrollEnabled()) return;
    pagedImageView_->setScrollEnabled(false);
    double d = touch.y - pannerStartLocation_.y;
    switch (recognizer.state()) {
        case UIGestureRecognizerStateChanged:
            changeSwipeDownOffsetAnimated(d, false);
            break;
        case UIGestureRecognizerStateEnded:
            if (d > kSwipeDownToClose) {
                hideFromSwipeDown();
            } else {
                changeSwipeDownOffsetAnimated(0, true);
                pagedImageView_->setScrollEnabled(true);
            }
            break;
        case UIGestureRecognizerStateCancelled:
            changeSwipeDownOffsetAnimated(0, true);
            pagedImageView_->setScrollEnabled(true);
            break;
        default:
            break;
    }
}

void HXPhotoViewerViewController::changeSwipeDownOffsetAnimated(double o, bool animated) {
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    auto body = [weak, o] {
        auto s = weak.lock();
        if (!s) return;
        CGRect f = s->pagedImageView_->frame();
        f.origin.y = std::floor((s->view()->bounds().origin.y + o) * 1.2);
        s->pagedImageView_->setFrame(f);
        if (o == 0) {
            s->backgroundView_->setAlpha(1);
        } else if (o > 0) {
            s->backgroundView_->setAlpha(std::min(1.0, 20 / o));
        }
    };
    if (animated) {
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(0.2, 0, UIViewAnimationOptionAllowUserInteraction, body, nullptr);
    } else {
        body();
    }
}

void HXPhotoViewerViewController::hideFromSwipeDown() {
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        kAnimationDuration, 0, UIViewAnimationOptionNone,
        [weak] {
            auto s = weak.lock();
            if (!s) return;
            s->backgroundView_->setAlpha(0);
            CGRect f = s->pagedImageView_->frame();
            f.origin.y = f.size.height;
            s->pagedImageView_->setFrame(f);
        },
        [weak](bool) {
            if (auto s = weak.lock()) s->hided();
        });
}

void HXPhotoViewerViewController::scrollViewDidScroll(UIScrollView* scrollView) {
    if (scrollView == pagedImageView_.get()) pagedImageView_->scrollViewDidScroll();
}

std::shared_ptr<UIView> HXPhotoViewerViewController::viewForZoomingInScrollView(UIScrollView* scrollView) {
    if (auto* z = dynamic_cast<MCCZImageView*>(scrollView)) return z->imageView();
    return nullptr;
}

void HXPhotoViewerViewController::scrollViewDidZoom(UIScrollView* scrollView) {
    auto* z = dynamic_cast<MCCZImageView*>(scrollView);
    if (!z || z->minimumZoomScale <= 0) return;
    backgroundView_->setAlpha(z->zoomScale() / z->minimumZoomScale);
    double limit = NSObjectHXAdditions::isIPad() ? -0.6 : -0.15;
    if (z->isPinchClosable() && z->zoomScale() - z->minimumZoomScale <= limit && !z->isTracking() && z->isZooming()) hide();
}

bool HXPhotoViewerViewController::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& g,
                                                                                                     UIGestureRecognizer& other) {
    bool gPan = dynamic_cast<UIPanGestureRecognizer*>(&g) != nullptr, oPan = dynamic_cast<UIPanGestureRecognizer*>(&other) != nullptr;
    bool gTap = dynamic_cast<UITapGestureRecognizer*>(&g) != nullptr, oTap = dynamic_cast<UITapGestureRecognizer*>(&other) != nullptr;
    bool gLong = dynamic_cast<UILongPressGestureRecognizer*>(&g) != nullptr;
    bool oLong = dynamic_cast<UILongPressGestureRecognizer*>(&other) != nullptr;
    bool gPinch = dynamic_cast<UIPinchGestureRecognizer*>(&g) != nullptr;
    if (gPan) return oPan;
    if (gPinch && oPan) return false;
    if (gLong && oTap) return false;
    if (gTap && oLong) return false;
    if (gTap) return false;
    return true;
}

int HXPhotoViewerViewController::currentPageIndex() const {
    double w = pagedImageView_->frame().size.width;
    if (w <= 0) return 0;
    return int(pagedImageView_->contentOffset().x / w);
}

void HXPhotoViewerViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    UIViewController::willRotateToInterfaceOrientationDuration(o, d);
    pagedImageView_->beforeRotation();
}

void HXPhotoViewerViewController::willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    UIViewController::willAnimateRotationToInterfaceOrientationDuration(o, d);
    pagedImageView_->afterRotation();
}

// ---------------------------------------------------------------------------------------------
// Pages and downloads

NSInteger HXPhotoViewerViewController::numberOfPagesInPagingScrollView(UIPagingScrollView&) { return itemCount(); }

std::optional<std::string> HXPhotoViewerViewController::urlForPageAtIndex(int i) const {
    if (i < 0) return std::nullopt;
    if (!imageURLs_.empty()) {
        if (size_t(i) < imageURLs_.size()) return imageURLs_[size_t(i)];
        return std::nullopt;
    }
    if (!galleryItems_.empty() && size_t(i) < galleryItems_.size()) {
        std::string url = stringIn(galleryItems_[size_t(i)], "url");
        if (!url.empty()) return url;
    }
    return std::nullopt;
}

std::shared_ptr<HXPhotoViewerPage> HXPhotoViewerViewController::pageAtIndex(int index) const {
    return std::dynamic_pointer_cast<HXPhotoViewerPage>(pagedImageView_->pageForIndex(index));
}

void HXPhotoViewerViewController::removeInProgress(const std::string& url) {
    auto it = std::find(imageURLsInProgress_.begin(), imageURLsInProgress_.end(), url);
    if (it != imageURLsInProgress_.end()) imageURLsInProgress_.erase(it);
}

std::shared_ptr<UIView> HXPhotoViewerViewController::pagingScrollViewPageForIndex(UIPagingScrollView& pager, NSInteger index) {
    auto me = sharedAs<HXPhotoViewerViewController>();
    std::weak_ptr<HXPhotoViewerViewController> weak = me;
    auto page = std::dynamic_pointer_cast<HXPhotoViewerPage>(pager.dequeueReusablePage());
    if (!page) {
        page = HXPhotoViewerPage::init();
        page->videoButton()->addActionForControlEvents([weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->videoButtonPressed();
        }, UIControlEventTouchUpInside);
        page->setIsVideo(false);
        auto inner = page->imageView()->imageView();
        inner->addGestureRecognizer(UILongPressGestureRecognizer::create([weak](UIGestureRecognizer& r) {
            if (auto s = weak.lock()) s->longPressOnImage(r);
        }));
        auto pan = UIPanGestureRecognizer::create([weak](UIGestureRecognizer& r) {
            if (auto s = weak.lock()) s->panDown(r);
        });
        pan->minimumNumberOfTouches = 1;
        pan->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(me));
        inner->addGestureRecognizer(pan);
        auto twoTaps = UITapGestureRecognizer::create([weak](UIGestureRecognizer& r) {
            if (auto s = weak.lock()) s->doubleTap(r);
        });
        twoTaps->setNumberOfTapsRequired(2);
        page->addGestureRecognizer(twoTaps);
        tapGR_->requireGestureRecognizerToFail(twoTaps);
    }
    std::string url;
    if (!imageURLs_.empty() && size_t(index) < imageURLs_.size()) {
        url = imageURLs_[size_t(index)];
        page->setIsVideo(false);
    } else if (!galleryItems_.empty() && size_t(index) < galleryItems_.size()) {
        url = stringIn(galleryItems_[size_t(index)], "url");
        page->setIsVideo(!stringIn(galleryItems_[size_t(index)], "video_url").empty());
    }
    auto pre = size_t(index) < prePopulatedImages_.size() ? prePopulatedImages_[size_t(index)] : nullptr;
    auto zoom = page->imageView();
    zoom->urlString = url;
    zoom->setImage(pre);
    zoom->imageView()->setAnimationImages({});
    page->setProgress(0);
    page->setImageTooLarge(false);
    page->setBackgroundColor(UIColor::clearColor());
    zoom->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(me));
    // An item without an address has nothing to load: its page stays empty.
    if (url.empty() || std::find(imageURLsInProgress_.begin(), imageURLsInProgress_.end(), url) != imageURLsInProgress_.end()) {
        return page;
    }
    imageURLsInProgress_.push_back(url);
    struct Shared {
        bool tooLarge = false;
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<HXPhotoViewerPage> weakPage = page;
    int i = int(index);
    HXAPIClient::sharedClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        url, std::string(kRawScope), false, true,
        [weak, weakPage, shared, i, url](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([weak, weakPage, shared, i, url] {
                auto s = weak.lock();
                if (!s) return;
                auto p = weakPage.lock();
                if (p && s->pagedImageView_->indexOfSelectedPage() == i) p->imageView()->setProgress(shared->tooLarge ? -1 : 0);
                s->removeInProgress(url);
            });
        },
        [weak, weakPage, shared, i, url](std::int64_t, std::int64_t total, std::int64_t expected, bool tooLarge) {
            if (tooLarge) shared->tooLarge = true;
            DispatchQueue::main()->async([weak, weakPage, shared, i, url, total, expected, tooLarge] {
                auto s = weak.lock();
                auto p = weakPage.lock();
                if (!s || !p) return;
                if (s->pagedImageView_->indexOfSelectedPage() == i && !tooLarge && expected > 0) {
                    p->setProgress(std::clamp(double(total) / double(expected), 0.0, 1.0));
                }
                if (tooLarge) {
                    if (auto large = HXCache::sharedCache().imageForURLAndScope(NSStringHXAdditions::largePhotoUrl(url), kRawScope)) {
                        p->setImage(large);
                        p->setProgress(-1);
                    } else {
                        p->setImageTooLarge(true);
                    }
                }
            });
        },
        [weak, weakPage, url](const std::shared_ptr<UIImage>& image, bool animated, bool) {
            DispatchQueue::main()->async([weak, weakPage, url, image, animated] {
                auto s = weak.lock();
                if (!s) return;
                auto p = weakPage.lock();
                if (p && p->imageView()->urlString == url && image) {
                    if (animated && image->images().size() > 1) {
                        p->setImage(image->images().front());
                        auto inner = p->imageView()->imageView();
                        inner->setAnimationImages(image->images());
                        inner->setAnimationDuration(image->duration());
                        inner->setAnimationRepeatCount(0);
                        if (!HXBackgroundManager::sharedManager()->isSuspended()) inner->startAnimating();
                    } else {
                        p->setImage(image);
                    }
                }
                s->removeInProgress(url);
            });
        });
    return page;
}

void HXPhotoViewerViewController::doubleTap(UIGestureRecognizer& recognizer) {
    auto page = std::dynamic_pointer_cast<HXPhotoViewerPage>(recognizer.view());
    if (!page || page->isVideo()) return;
    auto z = page->imageView();
    if (z->zoomScale() != z->minimumZoomScale) {
        z->setZoomScaleAnimated(z->minimumZoomScale, true);
    } else {
        CGPoint p = recognizer.locationInView(z->imageView().get());
        z->zoomToRectAnimated({p.x - 1, p.y - 1, 1, 1}, true);
    }
}

bool HXPhotoViewerViewController::canRememe(const std::string& url) const {
    auto messages = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXMessage", "firstImageURL == $VALUETOKEN", CDValue(NSStringHXAdditions::cleanPhotoUrl(url)), {},
        {NSSortDescriptor("createdAt", true)}, 1);
    if (!messages || messages->empty()) return false;
    auto message = std::dynamic_pointer_cast<HXMessage>(messages->front());
    auto attachment = message ? message->imageAttachment() : nullptr;
    auto source = attachment ? attachment->sourceURL() : std::nullopt;
    return source && !source->empty();
}

void HXPhotoViewerViewController::longPressOnImage(UIGestureRecognizer& recognizer) {
    if (recognizer.state() != UIGestureRecognizerStateBegan) return;
    auto v = recognizer.view();
    std::string urlText = urlForPageAtIndex(int(pagedImageView_->indexOfSelectedPage())).value_or("");
    std::shared_ptr<UIImage> image;
    bool gif = false;
    std::shared_ptr<UIImageView> imageView = std::dynamic_pointer_cast<UIImageView>(v);
    if (auto hx = std::dynamic_pointer_cast<HXImageView>(v)) {
        if (!hx->image()) image = HXCache::sharedCache().imageForURLAndScope(hx->urlString(), kRawScope);
        gif = hx->isGif();
        if (!image) image = hx->image();
    } else if (imageView) {
        image = imageView->image();
        gif = imageView->animationImages().size() > 1;
    }
    if (!image) return;
    std::weak_ptr<HXPhotoViewerViewController> weak = sharedAs<HXPhotoViewerViewController>();
    if (gif) {
        auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "",
                                            {NSLocalizedString("save-gif-label"), NSLocalizedString("copy-label")});
        sheet->showInViewButtonBlock(view(), [imageView, urlText](NSInteger index) {
            if (index == 0 && imageView) HXApplicationTaskManager::sharedManager().saveImageToCameraRollFromImageView(imageView);
            if (index == 1 && !urlText.empty()) UIPasteboard::generalPasteboard().setString(urlText);
        });
        return;
    }
    std::string memeTitle = NSLocalizedString("meme-label");
    std::string current;
    if (!imageURLs_.empty() && size_t(currentPageIndex()) < imageURLs_.size()) current = imageURLs_[size_t(currentPageIndex())];
    if (!galleryItems_.empty() && size_t(currentPageIndex()) < galleryItems_.size()) {
        current = stringIn(galleryItems_[size_t(currentPageIndex())], "url");
    }
    if (!current.empty() && canRememe(current)) memeTitle = NSLocalizedString("rememe-button-label");
    auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "",
                                        {NSLocalizedString("save-image-label"), NSLocalizedString("copy-label"), memeTitle});
    sheet->showInViewButtonBlock(view(), [weak, image](NSInteger index) {
        if (index == 0) HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(image);
        if (index == 1) UIPasteboard::generalPasteboard().setDataForPasteboardType(UIImageJPEGRepresentation(image, 0.8), kUTTypeJPEG);
        if (index == 2) {
            if (auto s = weak.lock()) s->meme();
        }
    });
}

void HXPhotoViewerViewController::meme() {
    std::string url;
    int i = currentPageIndex();
    if (!imageURLs_.empty() && i >= 0 && size_t(i) < imageURLs_.size()) url = imageURLs_[size_t(i)];
    if (!galleryItems_.empty() && i >= 0 && size_t(i) < galleryItems_.size()) url = stringIn(galleryItems_[size_t(i)], "url");
    if (url.empty()) return;
    auto generator = HXMemeGenViewController::initWithImageURL(NSStringHXAdditions::cleanPhotoUrl(url));
    generator->setDelegate(std::static_pointer_cast<HXMemeGenViewControllerDelegate>(sharedAs<HXPhotoViewerViewController>()));
    presentModalViewControllerAnimated(UINavigationController::create(generator), true);
}

void HXPhotoViewerViewController::memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator,
                                                                                  std::shared_ptr<UIImage> meme,
                                                                                  HXMemeSourceObject source) {
    UIViewControllerHXAdditions::dismissAnimated(generator);
    HXViewManager::sharedManager().setImageForCurrentChatWithSourceImageOrURL(HXInitialImage(std::move(meme)), std::move(source));
    HXViewManager::sharedManager().showCenter();
    hide();
}

void HXPhotoViewerViewController::memeGeneratorDidCancel(HXMemeGenViewController& generator) {
    UIViewControllerHXAdditions::dismissAnimated(generator);
    UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(true, UIStatusBarAnimationNone);
}

void HXPhotoViewerViewController::videoButtonPressed() {
    int i = currentPageIndex();
    if (i < 0 || size_t(i) >= galleryItems_.size()) return;
    std::string video = stringIn(galleryItems_[size_t(i)], "video_url");
    // Only the web's own schemes play from a gallery item.
    if (video.empty() || !webAddress(video)) return;
    auto player = MPMoviePlayerViewController::initWithContentURL(video);
    presentModalViewControllerAnimated(player, true);
}
