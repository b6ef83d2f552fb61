#include "Classes/Controllers/Media/HXPhotoPreviewViewController.h"

#include "Classes/Controllers/Media/HXPhotoViewerPage.h"
#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Foundation/NSURL+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"

#include <cmath>

namespace {

constexpr const char* kRawScope = "raw.v2";

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

HXPhotoPreviewViewController::HXPhotoPreviewViewController(std::vector<HXPreviewItem> items, size_t index)
    : items_(std::move(items)), index_(index) {}

std::shared_ptr<HXPhotoPreviewViewController> HXPhotoPreviewViewController::initWithSeekraVideoURL(std::string url) {
    auto preview = initWithImagesOrAssetsOrURLs({HXPreviewItem(std::move(url))}, 0);
    preview->setIsSeekraVideo(true);
    return preview;
}

void HXPhotoPreviewViewController::commonSetup() {
    if (setUp_) return;
    setUp_ = true;
    auto me = sharedAs<HXPhotoPreviewViewController>();
    pagingScrollView_ = UIPagingScrollView::create();
    pagingScrollView_->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(me));
    pagingScrollView_->setPagingDelegate(std::static_pointer_cast<UIPagingScrollViewDelegate>(me));
    pagingScrollView_->setPreviewInsets({0, 0, 0, 0});
    pagingScrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    pagingScrollView_->setBackgroundColor(UIColor::blackColor());
    pagingScrollView_->scrollsToTop = false;
    pagingScrollView_->directionalLockEnabled = true;
    pagingScrollView_->setClipsToBounds(false);

    webView_ = UIWebView::create();
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    toolbar_ = UIToolbar::create();
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    toolbar_->setBarStyle(UIBarStyleBlackTranslucent);

    std::weak_ptr<HXPhotoPreviewViewController> weak = me;
    cancelButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    cancelButton_->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin);
    cancelButton_->setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
                                        "deleteNoCircle.pdf", {21, 21}, UIColor::redColor()),
                                    UIControlStateNormal);
    cancelButton_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->cancel();
    }, UIControlEventTouchUpInside);
    confirmButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    confirmButton_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    confirmButton_->setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
                                         "done.pdf", {24, 24}, UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1)),
                                     UIControlStateNormal);
    confirmButton_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->confirm();
    }, UIControlEventTouchUpInside);

    previewLabel_ = UILabel::create();
    previewLabel_->setText(NSLocalizedString("preview-label"));
    previewLabel_->setBackgroundColor(UIColor::clearColor());
    previewLabel_->setTextColor(UIColor::whiteColor());
    previewLabel_->setFont(UIFont::boldSystemFontOfSize(18));
    previewLabel_->setTextAlignment(NSTextAlignmentCenter);
    previewLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    toolbar_->addSubview(previewLabel_);
    toolbar_->addSubview(cancelButton_);
    toolbar_->addSubview(confirmButton_);

    memeButton_ = HXButton::create();
    memeButton_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleBottomMargin);
    memeButton_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->meme();
    }, UIControlEventTouchUpInside);
    memeButton_->setTitle(NSLocalizedString("meme-label"));
    memeButton_->setButtonTintColor(UIColor::whiteColor());
    memeButton_->setStrokeColor(UIColor::colorWithWhiteAlpha(1, 0.3));
    memeButton_->setButtonBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.4));
    memeButton_->setTitleFont(UIFont::boldSystemFontOfSize(14));
    if (NSObjectHXAdditions::isIOS7OrHigher()) setTitle("");
}

void HXPhotoPreviewViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    commonSetup();
    view()->addSubview(pagingScrollView_);
    view()->addSubview(toolbar_);
    view()->addSubview(memeButton_);
    if (referringURL_ && !linkButton_) buildSourceBar();
    auto nav = navigationController();
    if (nav && !presentingViewController() && !nav->presentingViewController() && nav->viewControllers().size() == 1) {
        cancelButton_->setHidden(true);
    }
    view()->setBackgroundColor(UIColor::blackColor());
    if (nav) nav->setNavigationBarHiddenAnimated(true, true);
}

void HXPhotoPreviewViewController::buildSourceBar() {
    linkSourceLabel_ = UILabel::create();
    linkSourceLabel_->setText(NSLocalizedString("view-source-label"));
    linkSourceLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1));
    linkSourceLabel_->setFont(UIFont::systemFontOfSize(14));
    linkSourceLabel_->setBackgroundColor(UIColor::clearColor());
    linkSourceLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight);
    linkSourceLabel_->sizeToFit();
    linkButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    linkButton_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.5));
    linkButton_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    linkButton_->titleLabel()->setFont(linkSourceLabel_->font());
    linkButton_->titleLabel()->setLineBreakMode(NSLineBreakByTruncatingTail);
    linkButton_->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    linkButton_->setTitleColorForState(UIColor::colorWithRedGreenBlueAlpha(0.816, 0.816, 0.784, 0.7), UIControlStateNormal);
    linkButton_->setTitleColorForState(UIColor::colorWithRedGreenBlueAlpha(0.925, 0.922, 0.906, 1), UIControlStateHighlighted);
    linkButton_->setTitleForState(*referringURL_, UIControlStateNormal);
    linkButton_->setTitleEdgeInsets({0, 20, 0, linkSourceLabel_->frame().size.width + 20});
    std::weak_ptr<HXPhotoPreviewViewController> weak = sharedAs<HXPhotoPreviewViewController>();
    linkButton_->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->showSourceInWebView();
    }, UIControlEventTouchUpInside);
    linkButton_->addSubview(linkSourceLabel_);
    view()->addSubview(linkButton_);
}

void HXPhotoPreviewViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    commonSetup();
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(true, true);
    CGRect B = view()->bounds();
    toolbar_->setFrame({B.origin.x, B.origin.y + B.size.height - 44, B.size.width, 44});
    if (linkButton_) {
        linkButton_->setFrame({0, toolbar_->frame().origin.y - 30, B.size.width, 30});
        CGRect t = linkButton_->titleLabel()->frame();
        double w = linkSourceLabel_->frame().size.width;
        linkSourceLabel_->setFrame({linkButton_->frame().size.width - 20 - w, t.origin.y, w, t.size.height > 0 ? t.size.height : 30});
    }
    webView_->setFrame({B.origin.x, B.origin.y, B.size.width, B.size.height - 44});
    webView_->setBackgroundColor(UIColor::clearColor());
    memeButton_->sizeToFit();
    double mw = memeButton_->frame().size.width;
    memeButton_->setFrame({B.size.width - (mw + 8), 6, mw, 34});
    pagingScrollView_->setFrame({B.origin.x, B.origin.y + 40, B.size.width, B.size.height - 40 - 44});
    cancelButton_->sizeToFit();
    confirmButton_->sizeToFit();
    double th = toolbar_->frame().size.height, tw = toolbar_->frame().size.width;
    cancelButton_->setFrame({0, 0, 62, th});
    confirmButton_->setFrame({tw - 62, 0, 62, th});
    previewLabel_->setFrame({62, 0, tw - 124, th});
    if (!shownOnce_) {
        pagingScrollView_->selectPageAtIndexAnimated(NSInteger(index_), false);
        pagingScrollView_->reloadPages();
        pagingScrollView_->scrollViewDidScroll();
        updateMemeButtonVisibility();
        shownOnce_ = true;
    }
    auto nav = navigationController();
    if (nav && (nav->isBeingPresented() || nav->presentingViewController())) {
        UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(true, UIStatusBarAnimationFade);
    }
}

void HXPhotoPreviewViewController::viewWillDisappear(bool animated) {
    HXBaseViewController::viewWillDisappear(animated);
    auto nav = navigationController();
    if (nav && (nav->isBeingDismissed() || nav->presentingViewController())) {
        UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationFade);
    }
}

void HXPhotoPreviewViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    HXBaseViewController::willRotateToInterfaceOrientationDuration(o, d);
    if (pagingScrollView_) pagingScrollView_->beforeRotation();
}

void HXPhotoPreviewViewController::willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    HXBaseViewController::willAnimateRotationToInterfaceOrientationDuration(o, d);
    if (pagingScrollView_) pagingScrollView_->afterRotation();
}

NSInteger HXPhotoPreviewViewController::numberOfPagesInPagingScrollView(UIPagingScrollView&) { return NSInteger(items_.size()); }

std::shared_ptr<UIView> HXPhotoPreviewViewController::pagingScrollViewPageForIndex(UIPagingScrollView& pager, NSInteger index) {
    if (index < 0 || size_t(index) >= items_.size()) return nullptr;
    const auto& item = items_[size_t(index)];
    if (isSeekraVideo_) {
        memeButton_->setHidden(true);
        if (auto url = std::get_if<std::string>(&item)) setSeekraVideo(*url);
        return nullptr;
    }
    auto page = std::dynamic_pointer_cast<HXPhotoViewerPage>(pager.dequeueReusablePage());
    if (!page) page = HXPhotoViewerPage::init();
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item)) {
        page->setAsset(*asset);
    } else if (auto image = std::get_if<std::shared_ptr<UIImage>>(&item)) {
        page->setIsVideo(false);
        page->setImage(*image);
    } else if (auto data = std::get_if<HXImageData>(&item)) {
        page->setIsVideo(false);
        page->setImage(UIImage::imageWithData(std::vector<std::uint8_t>(data->bytes.begin(), data->bytes.end())));
    } else if (auto url = std::get_if<std::string>(&item)) {
        memeButton_->setHidden(true);
        page->setIsVideo(false);
        page->setImage(nullptr);
        page->imageView()->urlString = *url;
        std::weak_ptr<HXPhotoPreviewViewController> weak = sharedAs<HXPhotoPreviewViewController>();
        std::weak_ptr<HXPhotoViewerPage> weakPage = page;
        std::string address = *url;
        HXAPIClient::sharedClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
            address, std::string(kRawScope), false, true,
            [weak, address](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
                DispatchQueue::main()->async([weak, address] {
                    auto s = weak.lock();
                    if (!s) return;
                    // The maker hears of the failure before the screen goes.
                    if (auto d = s->delegate()) d->photoPreviewFailedToLoad(*s, address);
                    UIViewControllerHXAdditions::dismissAnimated(*s);
                });
            },
            [weakPage](std::int64_t, std::int64_t total, std::int64_t expected, bool) {
                double fraction = expected > 0 ? std::clamp(double(total) / double(expected), 0.0, 1.0) : 0.0;
                DispatchQueue::main()->async([weakPage, fraction] {
                    if (auto p = weakPage.lock()) p->setProgress(fraction);
                });
            },
            [weak, weakPage, address](const std::shared_ptr<UIImage>& image, bool animated, bool) {
                DispatchQueue::main()->async([weak, weakPage, image, animated, address] {
                    auto s = weak.lock();
                    if (!s) return;
                    s->isGIF_ = animated;
                    if (image && !animated) s->memeButton_->setHidden(false);
                    auto p = weakPage.lock();
                    if (!p || p->imageView()->urlString != address) return;
                    if (animated && image && image->images().size() > 1) {
                        p->setImage(image->images().front());
                        auto inner = p->imageView()->imageView();
                        inner->setAnimationImages(image->images());
                        inner->setAnimationDuration(image->duration());
                        inner->setAnimationRepeatCount(0);
                        inner->startAnimating();
                    } else {
                        p->setImage(image);
                    }
                });
            });
    }
    return page;
}

void HXPhotoPreviewViewController::scrollViewDidScroll(UIScrollView* scrollView) {
    if (scrollView == pagingScrollView_.get()) pagingScrollView_->scrollViewDidScroll();
}

void HXPhotoPreviewViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView) {
    if (scrollView == pagingScrollView_.get()) updateMemeButtonVisibility();
}

int HXPhotoPreviewViewController::currentPageIndex() const {
    if (!pagingScrollView_) return int(index_);
    double w = pagingScrollView_->frame().size.width;
    if (w <= 0) return int(index_);
    return int(pagingScrollView_->contentOffset().x / w);
}

HXPreviewItem HXPhotoPreviewViewController::currentImageOrAsset() const {
    int i = currentPageIndex();
    if (i < 0 || size_t(i) >= items_.size()) return {};
    return items_[size_t(i)];
}

std::shared_ptr<UIImage> HXPhotoPreviewViewController::currentImage() const {
    auto item = currentImageOrAsset();
    if (auto url = std::get_if<std::string>(&item)) return HXCache::sharedCache().imageForURLAndScope(*url, kRawScope);
    if (auto image = std::get_if<std::shared_ptr<UIImage>>(&item)) return *image;
    if (auto data = std::get_if<HXImageData>(&item)) {
        return UIImage::imageWithData(std::vector<std::uint8_t>(data->bytes.begin(), data->bytes.end()));
    }
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item)) {
        if (*asset) {
            if (auto bitmap = (*asset)->thumbnail(1136)) return UIImage::imageWithBitmap(*bitmap);
        }
    }
    return nullptr;
}

std::string HXPhotoPreviewViewController::currentURL() {
    std::string first;
    if (!items_.empty()) {
        if (auto url = std::get_if<std::string>(&items_.front())) first = *url;
    }
    if (!webView_ || !webView_->request() || (webView_->isLoading() && !webView_->canGoBack())) return first;
    std::string address = webView_->stringByEvaluatingJavaScriptFromString("window.location.href");
    if (address.empty()) return first;
    auto url = NSURL::URLWithString(address);
    std::string domain = lower(NSStringHXAdditions::addressSettings().youtubeDomain);
    if (url && lower(url->host()).find(domain.substr(0, domain.find('.')) + ".") != std::string::npos) {
        auto query = NSURLHXAdditions::queryAsDictionary(*url);
        auto v = query.find("v");
        return "http://www." + domain + "/watch?v=" + (v == query.end() ? std::string() : v->second);
    }
    return address;
}

void HXPhotoPreviewViewController::updateMemeButtonVisibility() {
    if (!memeButton_) return;
    if (isSeekraVideo_) {
        memeButton_->setHidden(true);
        return;
    }
    auto item = currentImageOrAsset();
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item)) {
        if (!*asset) return;
        bool hide = (*asset)->type() == ALAssetType::Video;
        if (!hide && ALAssetHXAdditions::isGIF(**asset)) {
            hide = UIImageHXGIF::numberOfFramesForGIFData(ALAssetHXAdditions::assetData(**asset)) > 1;
        }
        memeButton_->setHidden(hide);
    }
}

void HXPhotoPreviewViewController::meme() {
    auto image = currentImage();
    if (!image) return;
    auto generator = HXMemeGenViewController::initWithSourceImage(image);
    generator->setDelegate(std::static_pointer_cast<HXMemeGenViewControllerDelegate>(sharedAs<HXPhotoPreviewViewController>()));
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(generator, true);
}

void HXPhotoPreviewViewController::memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController&,
                                                                                     std::shared_ptr<UIImage> meme,
                                                                                     HXMemeSourceObject source) {
    if (auto d = delegate()) d->photoPreviewConfirmedMemeImageWithSourceImage(*this, std::move(meme), std::move(source));
}

void HXPhotoPreviewViewController::memeGeneratorDidCancel(HXMemeGenViewController&) {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void HXPhotoPreviewViewController::cancel() {
    if (auto d = delegate()) d->photoPreviewCancelled(*this);
}

void HXPhotoPreviewViewController::confirm() {
    auto d = delegate();
    if (isSeekraVideo_) {
        std::string url = currentURL();
        if (!url.empty() && d) d->photoPreviewVideoPreviewURL(*this, url);
        return;
    }
    auto item = currentImageOrAsset();
    if (item.index() == 0) return;
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item)) {
        if (*asset && ALAssetHXAdditions::isGIF(**asset) && (*asset)->defaultRepresentation().size() > kMaximumGIFBytes) {
            HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("gif-too-large-error-message"), nullptr, 3.0);
            return;
        }
    }
    if (!d) return;
    if (!isGIF_) {
        d->photoPreviewConfirmedImageOrAsset(*this, item);
    } else if (d->respondsToConfirmedGIF()) {
        if (auto url = std::get_if<std::string>(&item)) d->photoPreviewConfirmedGIF(*this, *url);
    }
}

void HXPhotoPreviewViewController::setSeekraVideo(const std::string& url) {
    webView_->setAllowsInlineMediaPlayback(true);
    webView_->setMediaPlaybackRequiresUserAction(false);
    webView_->setMediaPlaybackAllowsAirPlay(true);
    webView_->setDelegate(std::static_pointer_cast<UIWebViewDelegate>(sharedAs<HXPhotoPreviewViewController>()));
    pagingScrollView_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.925, 0.922, 0.906, 1));
    // Pages from outside services open only over the web's own schemes.
    auto address = NSURL::URLWithString(url);
    std::string scheme = address ? lower(address->scheme()) : std::string();
    if (address && (scheme == "http" || scheme == "https")) webView_->loadRequest(NSURLRequest::requestWithURL(*address));
    if (isViewLoaded()) view()->addSubview(webView_);
}

void HXPhotoPreviewViewController::webViewDidFailLoadWithError(UIWebView*, const NSError& error) {
    if (error.code() == -999) {
        HXLog("Error -999: %s", error.localizedDescription().c_str());
        return;
    }
    HXAlertView::showAlertMessageWithImageAndHideAfter(
        NSLocalizedString("video-preview-error"),
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("deleteNoCircle.pdf", {41, 41},
                                                                        UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1)),
        2.0);
}

void HXPhotoPreviewViewController::showSourceInWebView() {
    if (!referringURL_) return;
    if (NSObjectHXAdditions::isIPad()) {
        auto browser = HXWebViewController::create();
        browser->setHideDoneButton(true);
        if (auto url = NSURL::URLWithString(*referringURL_)) browser->loadURL(*url);
        if (auto nav = navigationController()) nav->pushViewControllerAnimated(browser, true);
    } else {
        HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(*referringURL_, true, false);
    }
}
