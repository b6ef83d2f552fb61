#pragma once
// The media search screen (GIF, web image and web video pages); a choice reaches the delegate.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"

#include <memory>
#include <string>

class HXMediaSearchViewController;
class UIImage;

// The result pages, by their tab index.
enum class HXMediaSearchTab : int { GIF = 0, Image = 1, Video = 2 };

class HXMediaSearchViewControllerDelegate {
public:
    virtual ~HXMediaSearchViewControllerDelegate() = default;
    virtual void mediaSearchViewControllerDidSelectImageAndSourceURL(HXMediaSearchViewController& search,
                                                                     std::shared_ptr<UIImage> image,
                                                                     const std::string& sourceURL) {
        (void)search; (void)image; (void)sourceURL;
    }
    virtual void mediaSearchViewControllerDidSelectMediaAtURLFromTab(HXMediaSearchViewController& search,
                                                                     const std::string& url, HXMediaSearchTab tab) {
        (void)search; (void)url; (void)tab;
    }
    virtual void mediaSearchViewControllerDidSelectMediaAtURL(HXMediaSearchViewController& search, const std::string& url) {
        (void)search; (void)url;
    }
    virtual void mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(HXMediaSearchViewController& search,
                                                                                 std::shared_ptr<UIImage> meme,
                                                                                 HXMemeSourceObject source) {
        (void)search; (void)meme; (void)source;
    }
    virtual void mediaSearchViewControllerSearchBarDidFocus(HXMediaSearchViewController& search) { (void)search; }
    virtual void mediaSearchViewControllerDidRefresh(HXMediaSearchViewController& search) { (void)search; }
};

class HXMediaSearchViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXMediaSearchViewController> create() { return std::make_shared<HXMediaSearchViewController>(); }
    void setDelegate(std::weak_ptr<HXMediaSearchViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXMediaSearchViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // Only the web image search (the group picture and avatar pickers).
    void setOnlyShowImageSearch(bool only) { onlyShowImageSearch_ = only; }
    bool onlyShowImageSearch() const { return onlyShowImageSearch_; }

protected:
    std::weak_ptr<HXMediaSearchViewControllerDelegate> delegate_;
    bool onlyShowImageSearch_ = false;
};
