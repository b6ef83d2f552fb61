#include "Classes/Views/HXImageView.h"

#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Platform/UIKit/UIPinchGestureRecognizer.h"
#include "Platform/UIKit/UIRotationGestureRecognizer.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIScreen.h"

#include <cairo.h>
#include <cmath>
#include <cstdio>

namespace {

std::shared_ptr<UIImage> retryIcon() {
    static std::shared_ptr<UIImage> icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "refresh.pdf", {40, 40}, UIColor::colorWithWhiteAlpha(0.678, 1));
    return icon;
}

double screenScale() {
    double s = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 0;
    return s > 0 ? s : 1;
}

bool isClear(const UIColorPtr& c) { return !c || c->CGColor().alpha() <= 0; }

UIColorPtr innerFill(const HXImageRenderSpec& spec) {
    return spec.innerBackgroundColor ? spec.innerBackgroundColor : UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1);
}

}  // namespace

// ---- the ring ----

HXCircularProgressView::HXCircularProgressView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void HXCircularProgressView::setValueAnimated(double v, bool animated) {
    (void)animated;   // drawn at the new value; the ring's own animation is short enough to skip
    value_ = std::clamp(v, 0.0, maximumValue);
    setNeedsDisplay();
}

void HXCircularProgressView::drawRect(CGRect) {
    cairo_t* cr = UIGraphicsGetCurrentCairo();
    if (!cr) return;
    CGRect b = bounds();
    double cx = b.size.width / 2, cy = b.size.height / 2;
    double radius = std::min(cx, cy) - 2;
    double width = std::max(1.0, fillRadiusPx / screenScale());
    auto set = [cr](const UIColorPtr& c) {
        auto cg = c->CGColor();
        cairo_set_source_rgba(cr, cg.red(), cg.green(), cg.blue(), cg.alpha());
    };
    cairo_set_line_width(cr, width);
    if (trackTintColor) {
        set(trackTintColor);
        cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
        if (drawsFullTrack) cairo_fill(cr);
        else cairo_stroke(cr);
    }
    if (progressTintColor && maximumValue > 0 && value_ > 0) {
        set(progressTintColor);
        cairo_arc(cr, cx, cy, radius - (drawsFullTrack ? width : 0), -M_PI / 2, -M_PI / 2 + 2 * M_PI * value_ / maximumValue);
        cairo_stroke(cr);
    }
}

// ---- the view ----

HXImageView::HXImageView(CGRect frame) : UIImageView(frame) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(true);
    updateCacheScope();
}

// The viewer's recognisers need the view as a shared object, so they are attached once it is in
// a view tree (and on every frame change after that).
void HXImageView::didMoveToSuperview() {
    UIImageView::didMoveToSuperview();
    CGSize s = frame().size;
    setCanBeOpenedInPhotoViewer(canBeOpenedInPhotoViewer_ || (s.width > 100 && s.height > 100));
}

HXImageView::~HXImageView() { stopFakeDownloadProgress(); }

void HXImageView::setImageViewType(int t) {
    if (t == imageViewType_) return;
    imageViewType_ = t;
    updateCacheScope();
}

void HXImageView::setCacheScopeSalt(const std::string& s) {
    if (s == salt_) return;
    salt_ = s;
    updateCacheScope();
}

void HXImageView::updateCacheScope() {
    char buffer[256];
    CGSize s = frame().size;
    std::snprintf(buffer, sizeof buffer, "%s_%.0f_%.0f_%d_%.0f", salt_.c_str(), s.width, s.height, imageViewType_,
                  screenScale());
    scope_ = buffer;
}

void HXImageView::maybeSetupUploadProgress() {
    if (uploadProgress_) return;
    uploadProgress_ = std::make_shared<HXCircularProgressView>(CGRectMake(0, 0, 80, 80));
    uploadProgress_->progressTintColor = UIColor::whiteColor();
    uploadProgress_->trackTintColor = UIColor::colorWithWhiteAlpha(0, 0.5);
    uploadProgress_->fillRadiusPx = 3;
    uploadProgress_->drawsFullTrack = true;
    uploadProgress_->setHidden(true);
    addSubview(uploadProgress_);
    updateSubviewLevels();
    setNeedsLayout();
}

void HXImageView::maybeSetupDownloadProgress() {
    if (downloadProgress_) return;
    downloadProgress_ = std::make_shared<HXCircularProgressView>(CGRectMake(0, 0, 40, 40));
    downloadProgress_->progressTintColor = UIColor::colorWithWhiteAlpha(0.678, 1);
    downloadProgress_->trackTintColor = UIColor::whiteColor();
    downloadProgress_->fillRadiusPx = 5;
    downloadProgress_->setHidden(true);
    addSubview(downloadProgress_);
    updateSubviewLevels();
    setNeedsLayout();
}

void HXImageView::maybeSetupRetryButton() {
    if (retryButton_) return;
    retryButton_ = UIButton::create(bounds());
    retryButton_->setImageForState(retryIcon(), UIControlStateNormal);
    retryButton_->setHidden(true);
    std::weak_ptr<HXImageView> weak = sharedAs<HXImageView>();
    retryButton_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto v = weak.lock()) v->retryButtonTapped();
        },
        UIControlEventTouchUpInside);
    addSubview(retryButton_);
    setUserInteractionEnabled(true);
    setNeedsLayout();
}

void HXImageView::updateSubviewLevels() {
    if (retryButton_) bringSubviewToFront(retryButton_);
}

void HXImageView::layoutSubviews() {
    UIImageView::layoutSubviews();
    CGSize b = bounds().size;
    for (auto& ring : {downloadProgress_, uploadProgress_}) {
        if (!ring) continue;
        double side = ring->frame().size.width;
        ring->setFrame({{std::floor((b.width - side) * 0.5), std::floor((b.height - side) * 0.5)}, {side, side}});
    }
    if (retryButton_) retryButton_->setFrame(bounds());
}

HXImageRenderSpec HXImageView::renderSpec() const {
    HXImageRenderSpec spec;
    spec.size = frame().size;
    spec.backgroundColor = backgroundColor();
    spec.imageViewType = imageViewType_;
    spec.cornerRadius = cornerRadius;
    spec.innerBackgroundColor = innerBackgroundColor;
    spec.scale = screenScale();
    spec.cacheScope = scope_;
    return spec;
}

std::shared_ptr<UIImage> HXImageView::prepareRawImageForRender(const std::shared_ptr<UIImage>& image,
                                                               const HXImageRenderSpec& spec) {
    if (!image) return nullptr;
    return UIImageHXAdditions::resizeAndCropTo(image, spec.size);
}

std::shared_ptr<UIImage> HXImageView::renderImage(const std::shared_ptr<UIImage>& image, const HXImageRenderSpec& spec) {
    if (!image) {
        HXLog("image to render is nil");
        return nullptr;
    }
    if (spec.size.width <= 0 || spec.size.height <= 0) return image;
    UIGraphicsBeginImageContextWithOptions(spec.size, !isClear(spec.backgroundColor), spec.scale);
    CGRect rect{{0, 0}, spec.size};
    if (UIGraphicsGetCurrentContext()) {
        auto highlight = UIColor::colorWithWhiteAlpha(1, 0.2);
        switch (spec.imageViewType) {
            case 1: renderRoundedImageWithHighlightInRect(image, highlight, rect, spec); break;
            case 2: renderWithInnerShadowInRect(image, rect, spec); break;
            case 3: renderImageWithHighlightInRect(image, highlight, rect, spec); break;
            case 4: renderWithRoundedCornersInRect(image, rect, spec); break;
            default: renderWithPlainInRect(image, rect, spec);
        }
    }
    auto out = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return out;
}

namespace {
void fillBackground(CGContext& c, CGRect rect, const HXImageRenderSpec& spec) {
    if (isClear(spec.backgroundColor)) return;
    c.setFillColor(spec.backgroundColor->CGColor());
    c.fillRect(rect);
}

// Clips to the rounded rect (the clip stays for the caller's further drawing) and draws the image there, or the inner fill
// while there is no image yet.
void drawClippedToRoundedRect(CGContext& c, const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec) {
    c.clipToPath(*UIViewHXAdditions::newRoundedPathForRectWithRadius(rect, spec.cornerRadius));
    if (image) {
        UIImageDrawing::drawInRect(image, rect);
    } else {
        c.setFillColor(innerFill(spec)->CGColor());
        c.fillRect(rect);
    }
}
}  // namespace

void HXImageView::renderWithPlainInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    fillBackground(*ctx, rect, spec);
    if (image) UIImageDrawing::drawInRect(image, rect);
}

void HXImageView::renderWithRoundedCornersInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGContext& c = *ctx;
    fillBackground(c, rect, spec);
    c.saveGState();
    drawClippedToRoundedRect(c, image, rect, spec);
    c.restoreGState();
}

void HXImageView::renderWithInnerShadowInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGContext& c = *ctx;
    fillBackground(c, rect, spec);
    c.saveGState();
    drawClippedToRoundedRect(c, image, rect, spec);
    auto outside = UIViewHXAdditions::newInvertedRoundedPathForRectWithRadius(
        {{rect.origin.x - 2, rect.origin.y - 1}, {rect.size.width + 4, rect.size.height + 4}}, spec.cornerRadius);
    c.setShadowWithColor({0, 0}, 5, CGColor::gray(0, 1));
    c.fillPath(*outside, true);
    c.restoreGState();
}

void HXImageView::renderRoundedImageWithHighlightInRect(const std::shared_ptr<UIImage>& image, const UIColorPtr& highlight,
                                                        CGRect rect, const HXImageRenderSpec& spec) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGContext& c = *ctx;
    fillBackground(c, rect, spec);
    c.saveGState();
    c.clipToPath(*UIViewHXAdditions::newRoundedPathForRectWithRadius(rect, spec.cornerRadius));
    if (image) UIImageDrawing::drawInRect(image, rect);
    c.setGrayFillColor(0, 1);
    c.setShadowWithColor({0, 1}, 1, highlight->CGColor());
    c.fillPath(*UIViewHXAdditions::newInvertedRoundedPathForRectWithRadius(rect, spec.cornerRadius), true);
    c.restoreGState();
}

void HXImageView::renderImageWithHighlightInRect(const std::shared_ptr<UIImage>& image, const UIColorPtr& highlight, CGRect rect,
                                                 const HXImageRenderSpec& spec) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGContext& c = *ctx;
    fillBackground(c, rect, spec);
    CGRect card{{rect.origin.x + 6, rect.origin.y + 6}, {rect.size.width - 12, rect.size.height - 12}};
    c.saveGState();
    c.setLineWidth(0);
    c.setShadowWithColor({0, 2}, 4, CGColor::gray(0, 0.75));
    c.setFillColor(innerFill(spec)->CGColor());
    UIViewHXAdditions::drawRoundedRectInContextInRectWithRadius(c, card, spec.cornerRadius + 2);
    c.clipToPath(*UIViewHXAdditions::newRoundedPathForRectWithRadius(card, spec.cornerRadius));
    c.setShadowWithColor({0, 0}, 0, CGColor::gray(0, 0));
    if (image) UIImageDrawing::drawInRect(image, card);
    c.setGrayFillColor(0, 1);
    c.setShadowWithColor({0, 1}, 1, highlight->CGColor());
    c.fillPath(*UIViewHXAdditions::newInvertedRoundedPathForRectWithRadius(card, spec.cornerRadius), true);
    c.restoreGState();
}

void HXImageView::clear() {
    lastUrlString_.clear();
    setImage(nullptr);
    stopFakeDownloadProgress();
}

void HXImageView::tellDelegateANewImageLoaded() {
    if (auto d = delegate.lock()) d->imageViewLoadedRemoteImage(this);
    if (downloadProgress_) downloadProgress_->setHidden(true);
}

void HXImageView::startFakeDownloadProgress() {
    if (hasImage()) return;
    maybeSetupDownloadProgress();
    downloadProgress_->setHidden(false);
    if (fakeProgressTimer_) return;
    std::weak_ptr<HXImageView> weak = sharedAs<HXImageView>();
    fakeProgressTimer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0.01, true, [weak](const std::shared_ptr<NSTimer>&) {
        if (auto v = weak.lock()) v->incrementFakeProgress();
    });
}

void HXImageView::stopFakeDownloadProgress() {
    if (fakeProgressTimer_) fakeProgressTimer_->invalidate();
    fakeProgressTimer_.reset();
}

void HXImageView::incrementFakeProgress() {
    if (!downloadProgress_) return;
    double v = downloadProgress_->value() + 0.08;
    downloadProgress_->setValueAnimated(v, true);
    if (v >= 1.0) stopFakeDownloadProgress();
}

void HXImageView::retryButtonTapped() {
    retryCount = 0;
    retry();
}

void HXImageView::retry() {
    if (!NSThread::isMainThread()) {
        std::weak_ptr<HXImageView> weak = sharedAs<HXImageView>();
        DispatchQueue::main()->async([weak] {
            if (auto v = weak.lock()) v->retry();
        });
        return;
    }
    HXLog("retrying with count %d", retryCount);
    ++retryCount;
    load(lastUrlString_, "", true, true);
}

void HXImageView::setImageWithURLStringPlaceholderImageNameAndFadeIn(const std::string& url, const std::string& placeholder,
                                                                     bool fade) {
    load(url, placeholder, fade, false);
}

void HXImageView::loadFailed(const std::string& url) {
    // Main queue: the last attempt is over; the ring stops and a message row offers retry.
    stopFakeDownloadProgress();
    if (lastUrlString_.empty() || lastUrlString_ != url) return;
    if (image() || !isMessageCellImageView) {
        if (downloadProgress_) downloadProgress_->setHidden(true);
        return;
    }
    maybeSetupRetryButton();
    retryButton_->setHidden(false);
    updateSubviewLevels();
    if (downloadProgress_) downloadProgress_->setHidden(true);
}

void HXImageView::load(const std::string& url, const std::string& placeholder, bool fade, bool isRetry) {
    stopFakeDownloadProgress();
    layer()->removeAnimationForKey("imageFade");
    // A reused row loading another image starts with a fresh count of retries.
    if (!isRetry && url != lastUrlString_) retryCount = 0;
    lastUrlString_ = url;
    ++loadGeneration_;
    if (retryButton_) retryButton_->setHidden(true);
    if (uploadProgress_) uploadProgress_->setHidden(true);
    if (downloadProgress_) {
        downloadProgress_->setHidden(true);
        downloadProgress_->setValueAnimated(0.05, false);
    }
    auto& cache = HXCache::sharedCache();
    HXImageRenderSpec spec = renderSpec();
    // A reused view never keeps playing the animation of its last image, whatever it shows next.
    stopAnimating();
    setAnimationImages({});
    if (!url.empty()) {
        if (auto cached = cache.memoryCachedImageForURLAndScope(url, spec.cacheScope)) {
            setImage(cached);
            return;
        }
    }
    setImage(nullptr);
    if (!placeholder.empty()) {
        auto shown = cache.imageForURLAndScope(placeholder, spec.cacheScope);
        if (!shown) {
            if (auto raw = UIImage::imageNamed(placeholder)) {
                shown = renderImage(prepareRawImageForRender(raw, spec), spec);
                // Shown from memory from now on; its file, for the next launch, is written on
                // the image queue rather than while a screen is being built.
                if (shown) {
                    cache.saveImageForURLAndScopeWritingFileOnQueue(
                        shown, placeholder, spec.cacheScope, HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue());
                }
            }
        }
        if (shown) {
            if (fade) fadeInImage(shown);
            else setImage(shown);
        }
    }
    if (url.empty()) return;
    maybeSetupDownloadProgress();
    maybeSetupRetryButton();
    std::weak_ptr<HXImageView> weak = sharedAs<HXImageView>();
    if (isMessageCellImageView) {
        bool cachedSomewhere = cache.hasImageCacheForURLAndScope(url, spec.cacheScope) ||
                               cache.hasImageCacheForURLAndScope(url, kRawCacheScope);
        auto gifFrame = cache.loadGIFFrameForURLAtFrameIndex(url, 0);
        if (gifFrame) setImage(gifFrame);
        if (cachedSomewhere || gifFrame) {
            DispatchQueue::main()->after(2.0, [weak] {
                if (auto v = weak.lock()) v->startFakeDownloadProgress();
            });
        } else {
            downloadProgress_->setHidden(false);
        }
    }
    bool messageRow = isMessageCellImageView, animate = animateIfGIF;
    // Every block below compares the URL on the main queue, never on the image queue.
    auto onMain = [weak](std::function<void(HXImageView&)> f) {
        DispatchQueue::main()->async([weak, f = std::move(f)] {
            if (auto v = weak.lock()) f(*v);
        });
    };
    auto failure = [onMain, url](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
        bool cancelled = operation && operation->isCancelled();
        onMain([url, cancelled](HXImageView& v) {
            if (v.lastUrlString_ == url && v.retryCount <= kMaximumRetries && !cancelled) {
                v.retry();
                return;
            }
            v.loadFailed(url);
        });
    };
    auto progress = [onMain, url, messageRow](std::int64_t, std::int64_t read, std::int64_t expected, bool) {
        if (!messageRow) return;
        // An answer of unknown length gives no fraction: the ring keeps its fake progress.
        if (expected <= 0) return;
        double fraction = std::clamp(double(read) / double(expected), 0.0, 1.0);
        onMain([url, fraction](HXImageView& v) {
            if (v.lastUrlString_.empty() || v.lastUrlString_ != url) return;
            v.stopFakeDownloadProgress();
            v.maybeSetupDownloadProgress();
            v.downloadProgress_->setHidden(false);
            v.downloadProgress_->setValueAnimated(fraction, true);
        });
    };
    auto completion = [weak, onMain, url, spec, fade, animate](const std::shared_ptr<UIImage>& received, bool isGif, bool isRaw) {
        onMain([](HXImageView& v) { v.stopFakeDownloadProgress(); });
        std::shared_ptr<UIImage> image = received;
        if (isGif && image && !image->images().empty() &&
            (image->images()[0]->size().width <= 0 || image->images()[0]->size().height <= 0)) {
            image = nullptr;  // an empty first frame is no picture: retried, then the ring ends
        }
        if (isGif && image && !image->images().empty()) {
            auto frames = image->images();
            double duration = image->duration();
            onMain([url, frames, duration, animate, fade](HXImageView& v) {
                if (v.lastUrlString_.empty() || v.lastUrlString_ != url) return;
                if (v.downloadProgress_) v.downloadProgress_->setHidden(true);
                if (animate) {
                    v.setImage(frames[0]);
                    v.setAnimationImages(frames);
                    v.setAnimationDuration(duration);
                    v.setAnimationRepeatCount(0);
                    if (!HXBackgroundManager::sharedManager()->isSuspended()) v.startAnimating();
                } else {
                    if (fade) v.fadeInImage(frames[0]);
                    else v.setImage(frames[0]);
                    v.setAnimationImages({});
                }
            });
            return;
        }
        if (isRaw && image && image->size().width > 0 && image->size().height > 0) {
            // Rendered with the inputs the view had when the load began.
            auto view = weak.lock();
            if (!view) return;
            image = view->renderImage(view->prepareRawImageForRender(image, spec), spec);
            // The view is let go on the main queue: if the screen dropped it meanwhile, it ends
            // there, never on the image queue.
            DispatchQueue::main()->async([view = std::move(view)]() mutable { view.reset(); });
            if (image) HXCache::sharedCache().saveImageForURLAndScope(image, url, spec.cacheScope);
        }
        if (image && image->size().width > 0 && image->size().height > 0) {
            onMain([url, image, fade](HXImageView& v) {
                if (v.lastUrlString_.empty() || v.lastUrlString_ != url) return;
                if (v.downloadProgress_) v.downloadProgress_->setHidden(true);
                if (fade) v.fadeInImage(image);
                else v.setImage(image);
                v.tellDelegateANewImageLoaded();
            });
            return;
        }
        // No image (an undecodable body): retry a few times, then end the ring.
        onMain([url](HXImageView& v) {
            if (v.lastUrlString_ == url && v.retryCount <= kMaximumRetries) {
                std::weak_ptr<HXImageView> again = v.sharedAs<HXImageView>();
                DispatchQueue::main()->after(0.05, [again] {
                    if (auto w = again.lock()) w->retry();
                });
                return;
            }
            v.loadFailed(url);
        });
    };
    HXAPIClient::sharedClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        url, spec.cacheScope, isMessageCellImageView, animateIfGIF, failure, progress, completion);
}

void HXImageView::forceAndCacheImageForUrlString(const std::shared_ptr<UIImage>& image, const std::string& url) {
    HXImageRenderSpec spec = renderSpec();
    std::weak_ptr<HXImageView> weak = sharedAs<HXImageView>();
    HXBackgroundManager::sharedManager()->runBackgroundBlockInImageQueue([weak, image, url, spec] {
        auto v = weak.lock();
        if (!v) return;
        auto rendered = v->renderImage(v->prepareRawImageForRender(image, spec), spec);
        if (rendered) HXCache::sharedCache().saveImageForURLAndScope(rendered, url, spec.cacheScope);
    });
}

void HXImageView::setFrame(CGRect f) {
    bool sameSize = !scope_.empty() && f.size == frame().size;
    UIImageView::setFrame(f);
    if (!sameSize) updateCacheScope();
    setCanBeOpenedInPhotoViewer(f.size.width > 100 && f.size.height > 100);
}

void HXImageView::setAndRenderImage(const std::shared_ptr<UIImage>& image) {
    HXImageRenderSpec spec = renderSpec();
    setImage(renderImage(prepareRawImageForRender(image, spec), spec));
}

void HXImageView::setCanBeOpenedInPhotoViewer(bool c) {
    canBeOpenedInPhotoViewer_ = c;
    if (c || forceOpenInPhotoViewerTrue) {
        setUserInteractionEnabled(true);
        if (!viewerPinch_) {
            // The viewer is made when a pinch first reaches it.
            viewerPinch_ = UIPinchGestureRecognizer::create([](UIGestureRecognizer& r) {
                HXPhotoViewerViewController::sharedPhotoViewer().scale(r);
            });
            viewerRotation_ = UIRotationGestureRecognizer::create([](UIGestureRecognizer& r) {
                HXPhotoViewerViewController::sharedPhotoViewer().rotate(r);
            });
            addGestureRecognizer(viewerPinch_);
            addGestureRecognizer(viewerRotation_);
        }
    } else if (viewerPinch_) {
        removeGestureRecognizer(viewerPinch_);
        removeGestureRecognizer(viewerRotation_);
        viewerPinch_.reset();
        viewerRotation_.reset();
    }
}

void HXImageView::fadeInImage(const std::shared_ptr<UIImage>& image) {
    // A cross-fade in from nothing: the layer's opacity runs from 0 to its own value.
    auto fadeAnimation = CABasicAnimation::animationWithKeyPath("opacity");
    fadeAnimation->duration = 0.15;
    fadeAnimation->fromValue = CAValue(0.0);
    layer()->addAnimationForKey(fadeAnimation, "imageFade");
    setImage(image);
}

UIAccessibilityTraits HXImageView::accessibilityTraits() const {
    return gestureRecognizers().empty() ? UIAccessibilityTraitImage : UIAccessibilityTraitButton;
}
