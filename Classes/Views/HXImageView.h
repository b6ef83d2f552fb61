#pragma once
// An image view that shows a remote image by URL: each image is rendered once to the view's size,
// look and screen scale and kept in the shared cache under a scope naming that rendering; a
// placeholder shows while loading; message-row images get a progress ring and a retry button;
// animated GIFs play; failed loads retry a few times; the delegate hears of new remote images.

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIImageView.h"

#include <memory>
#include <string>

class HXImageView;
class NSTimer;

class HXImageViewDelegate {
public:
    virtual ~HXImageViewDelegate() = default;
    virtual void imageViewLoadedRemoteImage(HXImageView* imageView) {}
};

// A ring filling clockwise with the current value.
class HXCircularProgressView : public UIView {
public:
    explicit HXCircularProgressView(CGRect frame);
    double maximumValue = 1;
    UIColorPtr progressTintColor, trackTintColor;
    double fillRadiusPx = 5;
    bool drawsFullTrack = false;
    double animationDuration = 0.1;
    double value() const { return value_; }
    void setValueAnimated(double v, bool animated);
    void drawRect(CGRect rect) override;

private:
    double value_ = 0;
};

// What a rendering reads of the view, taken on the main thread so that the image queue never reads
// the view while the main thread changes it.
struct HXImageRenderSpec {
    CGSize size{0, 0};
    UIColorPtr backgroundColor;
    int imageViewType = 0;
    double cornerRadius = 4;
    UIColorPtr innerBackgroundColor;
    double scale = 1;
    std::string cacheScope;
};

class HXImageView : public UIImageView {
public:
    explicit HXImageView(CGRect frame = CGRectZero);
    ~HXImageView() override;
    static std::shared_ptr<HXImageView> create(CGRect frame = CGRectZero) { return std::make_shared<HXImageView>(frame); }

    std::weak_ptr<HXImageViewDelegate> delegate;
    int imageViewType() const { return imageViewType_; }
    void setImageViewType(int t);
    double cornerRadius = 4;
    UIColorPtr innerBackgroundColor;
    std::string cacheScopeSalt() const { return salt_; }
    void setCacheScopeSalt(const std::string& s);
    int retryCount = 0;
    bool animateIfGIF = false;
    bool isMessageCellImageView = false;
    bool canBeOpenedInPhotoViewer() const { return canBeOpenedInPhotoViewer_; }
    void setCanBeOpenedInPhotoViewer(bool c);
    bool forceOpenInPhotoViewerTrue = false;
    std::shared_ptr<HXCircularProgressView> uploadProgressView() const { return uploadProgress_; }
    std::shared_ptr<HXCircularProgressView> downloadProgressView() const { return downloadProgress_; }
    std::shared_ptr<UIButton> retryButton() const { return retryButton_; }

    void updateCacheScope();
    const std::string& cacheScope() const { return scope_; }
    void maybeSetupUploadProgress();
    void maybeSetupDownloadProgress();
    void maybeSetupRetryButton();
    void updateSubviewLevels();
    void layoutSubviews() override;

    // Rendering (overridable): the inputs come from a spec taken on the main thread.
    HXImageRenderSpec renderSpec() const;
    virtual std::shared_ptr<UIImage> prepareRawImageForRender(const std::shared_ptr<UIImage>& image,
                                                              const HXImageRenderSpec& spec);
    virtual std::shared_ptr<UIImage> renderImage(const std::shared_ptr<UIImage>& image, const HXImageRenderSpec& spec);
    // The five looks, each drawing into the current context with the spec's inputs; a missing
    // image gives the look's empty form (types 2 and 4 a patch of the inner fill, type 1 only
    // the highlight line).
    virtual void renderWithPlainInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec);
    virtual void renderRoundedImageWithHighlightInRect(const std::shared_ptr<UIImage>& image, const UIColorPtr& highlight,
                                                       CGRect rect, const HXImageRenderSpec& spec);
    virtual void renderWithInnerShadowInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec);
    virtual void renderImageWithHighlightInRect(const std::shared_ptr<UIImage>& image, const UIColorPtr& highlight, CGRect rect,
                                                const HXImageRenderSpec& spec);
    virtual void renderWithRoundedCornersInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const HXImageRenderSpec& spec);
    std::shared_ptr<UIImage> renderImage(const std::shared_ptr<UIImage>& image) { return renderImage(image, renderSpec()); }

    bool hasImage() const { return image() != nullptr; }
    const std::string& urlString() const { return lastUrlString_; }
    void clear();
    void tellDelegateANewImageLoaded();
    void startFakeDownloadProgress();
    void stopFakeDownloadProgress();
    void incrementFakeProgress();
    void retryButtonTapped();
    void retry();
    void setImageWithURLStringPlaceholderImageNameAndFadeIn(const std::string& url, const std::string& placeholder, bool fade);
    void setImageWithURLStringPlaceholderImageName(const std::string& url, const std::string& placeholder) {
        setImageWithURLStringPlaceholderImageNameAndFadeIn(url, placeholder, true);
    }
    void forceAndCacheImageForUrlString(const std::shared_ptr<UIImage>& image, const std::string& url);
    void setFrame(CGRect f) override;
    void didMoveToSuperview() override;
    void setAndRenderImage(const std::shared_ptr<UIImage>& image);
    void fadeInImage(const std::shared_ptr<UIImage>& image);
    bool isGif() const { return !animationImages().empty(); }
    UIAccessibilityTraits accessibilityTraits() const override;

    static constexpr int kMaximumRetries = 3;
    static constexpr const char* kRawCacheScope = "raw.v2";

private:
    void load(const std::string& url, const std::string& placeholder, bool fade, bool isRetry);
    void loadFailed(const std::string& url);
    int imageViewType_ = 0;
    std::string salt_ = "clear";
    std::string scope_;
    std::string lastUrlString_;
    bool canBeOpenedInPhotoViewer_ = false;
    std::shared_ptr<HXCircularProgressView> uploadProgress_, downloadProgress_;
    std::shared_ptr<UIButton> retryButton_;
    std::shared_ptr<NSTimer> fakeProgressTimer_;
    unsigned long long loadGeneration_ = 0;
    // The pinch and rotation that open the picture in the photo viewer, while it may open there.
    std::shared_ptr<UIGestureRecognizer> viewerPinch_, viewerRotation_;
};
