#pragma once
// The meme maker over a remote picture; it tells its delegate the finished meme or the cancel.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"

#include <memory>
#include <string>

class HXMemeGenViewController;
class UIImage;

class HXMemeGenViewControllerDelegate {
public:
    virtual ~HXMemeGenViewControllerDelegate() = default;
    virtual void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator,
                                                                   std::shared_ptr<UIImage> meme,
                                                                   HXMemeSourceObject source) = 0;
    virtual void memeGeneratorDidCancel(HXMemeGenViewController& generator) = 0;
};

class HXMemeGenViewController : public HXBaseViewController {
public:
    explicit HXMemeGenViewController(std::string imageURL) : imageURL_(std::move(imageURL)) {}
    static std::shared_ptr<HXMemeGenViewController> createWithImageURL(std::string imageURL) {
        return std::make_shared<HXMemeGenViewController>(std::move(imageURL));
    }
    const std::string& imageURL() const { return imageURL_; }
    std::shared_ptr<HXMemeGenViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<HXMemeGenViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<HXMemeGenViewControllerDelegate> delegate_;
    std::string imageURL_;
};
