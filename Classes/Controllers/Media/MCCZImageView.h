#pragma once
// A zoomable scroll view around one picture: it fits the picture into its bounds, zooms up to a
// limit that depends on the picture's size and the screen's scale, keeps a picture smaller than
// the view centred, shows a progress ring while the picture loads, and becomes closable by a
// pinch once a picture has been laid out. It is its own scroll delegate until an owner takes over.

#include "Platform/UIKit/UICircularProgressView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <memory>
#include <string>

class MCCZImageView : public UIScrollView, public UIScrollViewDelegate {
public:
    // How the picture is first fitted, in the platform's content-mode numbering.
    static constexpr int kAspectFit = 1, kAspectFill = 2, kCenter = 4;

    explicit MCCZImageView(CGRect frame = CGRectZero);
    static std::shared_ptr<MCCZImageView> initWithFrame(CGRect frame = CGRectZero);

    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<UICircularProgressView>& progressView() const { return progressView_; }
    // The fitting mode (1 fit, 2 fill, 4 actual size; anything else acts as 1). Named apart from
    // the view's own content mode, which the platform view already has.
    int zoomContentMode() const { return zoomContentMode_; }
    void setZoomContentMode(int m) { zoomContentMode_ = m; }
    bool isPinchClosable() const { return pinchClosable_; }
    // A locked view keeps its fitted scale: every refit (a new picture, a new frame) leaves the
    // zoom limits at that one scale, so it never zooms (video pages).
    bool isZoomLocked() const { return zoomLocked_; }
    void setZoomLocked(bool locked);
    std::string urlString;
    // Stays empty: the view attaches no recogniser of its own.
    std::shared_ptr<UITapGestureRecognizer> doubleTapGestureRecognizer() const { return nullptr; }

    void setImage(const std::shared_ptr<UIImage>& image);
    // Below 0 hides the ring; 0...1 shows it.
    void setProgress(double progress);
    void reset();
    void setZoomScaleForContentModeAnimated(int contentMode, bool animated);
    void doubleTapDetected(UIGestureRecognizer& recognizer);
    std::string description() const;

    void layoutSubviews() override;
    void setFrame(CGRect f) override;
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) override;

private:
    void start();
    void applyZoomLimits(bool animated);
    std::shared_ptr<UICircularProgressView> progressView_;
    std::shared_ptr<UIImageView> imageView_;
    int zoomContentMode_ = kAspectFit;
    bool pinchClosable_ = false;
    bool zoomLocked_ = false;
    bool started_ = false;
};
