#pragma once
// The application's one full-screen viewer of photos, animated GIFs and gallery videos, in a
// window of its own over the main one. It pages sideways over its items, opens by a pinch that
// grows the picture out of its place (the remote image view's recognisers), by a tap or by a call,
// and closes by a tap, a fade, a pinch-in on a page or a swipe down. A page downloads its picture
// with a progress ring; a long press offers saving, copying and making a meme.

#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIPagingScrollView.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UIWindow.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

class HXImageView;
class HXPhotoViewerPage;
class MCCZImageView;

class HXPhotoViewerViewController : public UIViewController,
                                    public UIScrollViewDelegate,
                                    public UIPagingScrollViewDelegate,
                                    public UIGestureRecognizerDelegate,
                                    public HXMemeGenViewControllerDelegate {
public:
    static constexpr double kAnimationDuration = 0.3;
    static constexpr double kOpeningPinchScale = 1.2;
    static constexpr double kSwipeDownToClose = 60;

    HXPhotoViewerViewController();
    ~HXPhotoViewerViewController() override;
    static HXPhotoViewerViewController& sharedPhotoViewer();
    static std::shared_ptr<HXPhotoViewerViewController> sharedPhotoViewerPointer();
    // Tests: the next call makes a fresh viewer (the old one's window goes).
    static void resetForTesting();

    // Filling.
    void setGalleryItems(const nlohmann::json& items);
    void setImageURL(const std::string& url);
    void setImageURLs(const std::vector<std::string>& urls);
    void setPrePopulatedImage(const std::shared_ptr<UIImage>& image);

    // Opening.
    void show();
    void showAtImageIndex(int index);
    void showGalleryItemAtIndex(int index);
    void showImageFromImageView(HXImageView& imageView);
    void showPhotoForURLString(const std::string& url);

    // Gesture targets for other screens.
    void scale(UIGestureRecognizer& recognizer);
    void rotate(UIGestureRecognizer& recognizer);
    void tapped(UIGestureRecognizer& recognizer);
    void tappedImageView(HXImageView& imageView);

    // Closing.
    void hide();
    void hideFromSwipeDown();
    void changeSwipeDownOffsetAnimated(double offset, bool animated);
    void hided();

    void maybeMakeWindowKey();
    void duplicateImageView(HXImageView& imageView);
    void showAndAnimatePinchImageView();
    CGRect convertedRectForView(UIView& view);
    int currentPageIndex() const;
    void panDown(UIGestureRecognizer& recognizer);

    // Pages, downloads and actions.
    std::optional<std::string> urlForPageAtIndex(int index) const;
    void doubleTap(UIGestureRecognizer& recognizer);
    void longPressOnImage(UIGestureRecognizer& recognizer);
    void videoButtonPressed();
    void meme();
    bool canRememe(const std::string& url) const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;

    void scrollViewDidScroll(UIScrollView* scrollView) override;
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) override;
    void scrollViewDidZoom(UIScrollView* scrollView) override;
    NSInteger numberOfPagesInPagingScrollView(UIPagingScrollView& pager) override;
    std::shared_ptr<UIView> pagingScrollViewPageForIndex(UIPagingScrollView& pager, NSInteger index) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& g,
                                                                            UIGestureRecognizer& other) override;
    void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator, std::shared_ptr<UIImage> meme,
                                                           HXMemeSourceObject source) override;
    void memeGeneratorDidCancel(HXMemeGenViewController& generator) override;

    const std::shared_ptr<UIWindow>& window() const { return window_; }
    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<UIPagingScrollView>& pagedImageView() const { return pagedImageView_; }
    const std::shared_ptr<UIImageView>& pinchImageView() const { return pinchImageView_; }
    const nlohmann::json& galleryItems() const { return galleryItems_; }
    const std::vector<std::string>& imageURLs() const { return imageURLs_; }
    const std::vector<std::string>& imageURLsInProgress() const { return imageURLsInProgress_; }
    const std::vector<std::shared_ptr<UIImage>>& prePopulatedImages() const { return prePopulatedImages_; }
    bool isShown() const { return shown_; }
    std::shared_ptr<HXPhotoViewerPage> pageAtIndex(int index) const;

private:
    void setUp();
    void removeInProgress(const std::string& url);
    NSInteger itemCount() const;

    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIView> backgroundView_;
    std::shared_ptr<UIPagingScrollView> pagedImageView_;
    std::shared_ptr<UIImageView> pinchImageView_;
    std::shared_ptr<UITapGestureRecognizer> tapGR_;
    nlohmann::json galleryItems_ = nlohmann::json::array();
    std::vector<std::string> imageURLs_;
    std::vector<std::string> imageURLsInProgress_;
    std::vector<std::shared_ptr<UIImage>> prePopulatedImages_;
    CGPoint pinchStartCenter_ = CGPointZero;
    CGPoint pannerStartLocation_ = CGPointZero;
    bool shown_ = false;
    float lastScale_ = 1, lastRotation_ = 0;
    bool setUp_ = false;
};
