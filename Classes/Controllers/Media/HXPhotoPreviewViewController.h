#pragma once
// The paged preview of pictures, library assets or addresses before one is sent; the delegate
// hears which item was confirmed, a meme made from it, or the cancel. A searched web video plays
// its page in a web view instead of pages. A remote picture that cannot be loaded closes the
// screen and tells the delegate (photoPreviewFailedToLoad).

#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/HXButton.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIPagingScrollView.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIWebView.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class HXPhotoPreviewViewController;
class UIImage;

// A picture, a library asset or an address (a remote picture or a pasted GIF).
using HXPreviewItem = std::variant<std::monostate, std::shared_ptr<UIImage>, std::shared_ptr<ALAsset>, HXImageData, std::string>;

class HXPhotoPreviewViewControllerDelegate {
public:
    virtual ~HXPhotoPreviewViewControllerDelegate() = default;
    virtual void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) = 0;
    virtual void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview,
                                                               std::shared_ptr<UIImage> meme, HXMemeSourceObject source) = 0;
    virtual void photoPreviewCancelled(HXPhotoPreviewViewController& preview) = 0;
    // Optional answers.
    virtual bool respondsToConfirmedGIF() const { return false; }
    // The address of the animated GIF shown.
    virtual void photoPreviewConfirmedGIF(HXPhotoPreviewViewController& preview, const std::string& gifData) {
        (void)preview; (void)gifData;
    }
    virtual void photoPreviewVideoPreviewURL(HXPhotoPreviewViewController& preview, const std::string& url) {
        (void)preview; (void)url;
    }
    // A remote picture could not be loaded; the screen closes itself.
    virtual void photoPreviewFailedToLoad(HXPhotoPreviewViewController& preview, const std::string& url) {
        (void)preview; (void)url;
    }
};

class HXPhotoPreviewViewController : public HXBaseViewController,
                                     public UIPagingScrollViewDelegate,
                                     public UIScrollViewDelegate,
                                     public UIWebViewDelegate,
                                     public HXMemeGenViewControllerDelegate {
public:
    // Larger GIFs from the library are refused.
    static constexpr int64_t kMaximumGIFBytes = 3145728;

    HXPhotoPreviewViewController(std::vector<HXPreviewItem> items, size_t index);
    static std::shared_ptr<HXPhotoPreviewViewController> initWithImagesOrAssetsOrURLs(std::vector<HXPreviewItem> items,
                                                                                     size_t index) {
        return std::make_shared<HXPhotoPreviewViewController>(std::move(items), index);
    }
    static std::shared_ptr<HXPhotoPreviewViewController> initWithImage(std::shared_ptr<UIImage> image) {
        return initWithImagesOrAssetsOrURLs({HXPreviewItem(std::move(image))}, 0);
    }
    static std::shared_ptr<HXPhotoPreviewViewController> initWithAsset(std::shared_ptr<ALAsset> asset) {
        return initWithImagesOrAssetsOrURLs({HXPreviewItem(std::move(asset))}, 0);
    }
    static std::shared_ptr<HXPhotoPreviewViewController> initWithURL(std::string url) {
        return initWithImagesOrAssetsOrURLs({HXPreviewItem(std::move(url))}, 0);
    }
    static std::shared_ptr<HXPhotoPreviewViewController> initWithSeekraVideoURL(std::string url);

    void setDelegate(std::weak_ptr<HXPhotoPreviewViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXPhotoPreviewViewControllerDelegate> delegate() const { return delegate_.lock(); }
    const std::vector<HXPreviewItem>& items() const { return items_; }
    size_t currentIndex() const { return index_; }

    const std::optional<std::string>& referringURL() const { return referringURL_; }
    void setReferringURL(std::optional<std::string> url) { referringURL_ = std::move(url); }
    bool isSeekraVideo() const { return isSeekraVideo_; }
    void setIsSeekraVideo(bool v) { isSeekraVideo_ = v; }
    bool alwaysReturnImageToDelegate() const { return alwaysReturnImageToDelegate_; }
    void setAlwaysReturnImageToDelegate(bool a) { alwaysReturnImageToDelegate_ = a; }
    bool isGIF() const { return isGIF_; }

    const std::shared_ptr<UIPagingScrollView>& pagingScrollView() const { return pagingScrollView_; }
    const std::shared_ptr<UIWebView>& webView() const { return webView_; }
    const std::shared_ptr<UIToolbar>& toolbar() const { return toolbar_; }
    const std::shared_ptr<UIButton>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<UIButton>& confirmButton() const { return confirmButton_; }
    const std::shared_ptr<UILabel>& previewLabel() const { return previewLabel_; }
    const std::shared_ptr<HXButton>& memeButton() const { return memeButton_; }
    const std::shared_ptr<UIButton>& linkButton() const { return linkButton_; }
    const std::shared_ptr<UILabel>& linkSourceLabel() const { return linkSourceLabel_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;

    NSInteger numberOfPagesInPagingScrollView(UIPagingScrollView& pager) override;
    std::shared_ptr<UIView> pagingScrollViewPageForIndex(UIPagingScrollView& pager, NSInteger index) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    void webViewDidFailLoadWithError(UIWebView* webView, const NSError& error) override;

    int currentPageIndex() const;
    HXPreviewItem currentImageOrAsset() const;
    std::shared_ptr<UIImage> currentImage() const;
    std::string currentURL();
    void updateMemeButtonVisibility();
    void meme();
    void cancel();
    void confirm();
    void setSeekraVideo(const std::string& url);
    void showSourceInWebView();

    void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator, std::shared_ptr<UIImage> meme,
                                                           HXMemeSourceObject source) override;
    void memeGeneratorDidCancel(HXMemeGenViewController& generator) override;

protected:
    std::weak_ptr<HXPhotoPreviewViewControllerDelegate> delegate_;
    std::vector<HXPreviewItem> items_;
    size_t index_ = 0;

private:
    void commonSetup();
    void buildSourceBar();
    std::shared_ptr<UIPagingScrollView> pagingScrollView_;
    std::shared_ptr<UIWebView> webView_;
    std::shared_ptr<UIToolbar> toolbar_;
    std::shared_ptr<UIButton> cancelButton_, confirmButton_, linkButton_;
    std::shared_ptr<UILabel> previewLabel_, linkSourceLabel_;
    std::shared_ptr<HXButton> memeButton_;
    std::optional<std::string> referringURL_;
    bool shownOnce_ = false;
    bool isGIF_ = false;
    bool isSeekraVideo_ = false;
    bool alwaysReturnImageToDelegate_ = false;
    bool setUp_ = false;
};
