#pragma once
// One tile of the GIF grid: the GIF from the frame cache when it was seen before, otherwise from
// the download the page starts for it (written to the cache afterwards). It keeps the animated
// image and its first frame, so the page can switch it between playing and a dimmed still.

#include "Platform/Net/HTTPTask.h"
#include "Platform/UIKit/UICollectionView.h"

#include <memory>
#include <string>

class UIImage;
class UIImageView;

class HXGiphyCell : public UICollectionViewCell {
public:
    explicit HXGiphyCell(CGRect frame = CGRectZero);
    static std::shared_ptr<HXGiphyCell> create(CGRect frame = CGRectZero) { return std::make_shared<HXGiphyCell>(frame); }

    std::shared_ptr<UIImageView> imageView() const { return imageView_; }
    std::shared_ptr<UIImage> animatedImage() const { return animatedImage_; }
    std::shared_ptr<UIImage> stillImage() const { return stillImage_; }
    std::shared_ptr<Net::HTTPTask> gifDownloadOperation() const { return gifDownloadOperation_; }
    bool shouldAnimateOnLoad() const { return shouldAnimateOnLoad_; }
    // The address of the GIF the cell shows now.
    const std::string& gifURL() const { return url_; }

    // Keeps the download (not started: the page starts it) and looks the GIF up in the cache.
    void setGifDownloadOperation(std::shared_ptr<Net::HTTPTask> operation);
    void startAnimating();
    void stopAnimating();
    void updateWithImage(const std::shared_ptr<UIImage>& image);
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    void showArrived(const std::shared_ptr<UIImage>& animated, bool fromCache);
    std::shared_ptr<UIImageView> imageView_;
    std::shared_ptr<UIImage> animatedImage_, stillImage_;
    std::shared_ptr<Net::HTTPTask> gifDownloadOperation_;
    bool shouldAnimateOnLoad_ = false;
    std::string url_;
};
