#include "Classes/Controllers/Giphy/HXGiphyCell.h"

#include "Classes/Network/HXQueueManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSOperation.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"

HXGiphyCell::HXGiphyCell(CGRect frame) : UICollectionViewCell(frame) {
    contentView()->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.925, 0.922, 0.906, 1));
    contentView()->setOpaque(true);
    contentView()->layer()->setCornerRadius(6);
    imageView_ = UIImageView::create();
    imageView_->setUserInteractionEnabled(false);
    imageView_->setAlpha(0);
    imageView_->setContentMode(UIViewContentModeScaleAspectFill);
    imageView_->setClipsToBounds(true);
    contentView()->addSubview(imageView_);
}

void HXGiphyCell::setGifDownloadOperation(std::shared_ptr<Net::HTTPTask> operation) {
    gifDownloadOperation_ = std::move(operation);
    if (!gifDownloadOperation_) return;
    std::string url = gifDownloadOperation_->request().url;
    url_ = url;
    std::weak_ptr<HXGiphyCell> weak = sharedAs<HXGiphyCell>();
    // The download's answer; ignored when the cell has moved on to another GIF or the cache was quicker.
    if (!gifDownloadOperation_->isExecuting() && !gifDownloadOperation_->isFinished()) {
        gifDownloadOperation_->setCompletionBlockWithSuccessFailure(
            [weak, url](const std::shared_ptr<Net::HTTPTask>& task) {
                auto me = weak.lock();
                if (!me || me->url_ != url || me->animatedImage_) return;
                const auto& body = task->responseData();
                auto image = UIImageHXGIF::animatedGIFWithData(UIImageHXGIF::Bytes(body.begin(), body.end()));
                if (!image) return;
                me->showArrived(image, false);
                if (!image->images().empty() && !url.empty()) {
                    auto frames = image->images();
                    double duration = image->duration();
                    auto write = NSBlockOperation::blockOperationWithBlock(
                        [frames, duration, url] { HXCache::sharedCache().cacheGIFFramesWithDurationForURL(frames, duration, url); });
                    write->setQueuePriority(NSOperationQueuePriorityLow);
                    HXQueueManager::sharedOperationQueue()->addOperation(write);
                }
            },
            [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {});
    }
    auto lookup = NSBlockOperation::blockOperationWithBlock([weak, url] {
        auto found = HXCache::sharedCache().animatedGIFImageForURL(url);
        if (!found) return;
        DispatchQueue::main()->async([weak, url, found] {
            auto me = weak.lock();
            // A reused cell shows only the GIF it holds now.
            if (!me || me->url_ != url || me->animatedImage_) return;
            me->showArrived(found, true);
        });
    });
    lookup->setQueuePriority(NSOperationQueuePriorityVeryHigh);
    HXQueueManager::sharedOperationQueue()->addOperation(lookup);
}

void HXGiphyCell::showArrived(const std::shared_ptr<UIImage>& animated, bool fromCache) {
    animatedImage_ = animated;
    stillImage_ = animated->images().empty() ? animated : animated->images().front();
    updateWithImage(shouldAnimateOnLoad_ ? animatedImage_ : stillImage_);
    if (!fromCache && !shouldAnimateOnLoad_) imageView_->setAlpha(0.8);
}

void HXGiphyCell::startAnimating() {
    updateWithImage(animatedImage_);
    shouldAnimateOnLoad_ = true;
    UIView::animateWithDurationAnimations(0.2, [this] { imageView_->setAlpha(imageView_->image() ? 1.0 : 0); });
}

void HXGiphyCell::stopAnimating() {
    shouldAnimateOnLoad_ = false;
    updateWithImage(stillImage_);
    UIView::animateWithDurationAnimations(0.2, [this] { imageView_->setAlpha(imageView_->image() ? 0.8 : 0); });
}

void HXGiphyCell::updateWithImage(const std::shared_ptr<UIImage>& image) {
    if (!image) return;
    if (imageView_->image()) {
        imageView_->setImage(image);
        return;
    }
    imageView_->setAlpha(0);
    imageView_->setImage(image);
    UIView::animateWithDurationAnimations(0.2, [this] { imageView_->setAlpha(1.0); });
}

void HXGiphyCell::prepareForReuse() {
    UICollectionViewCell::prepareForReuse();
    imageView_->setImage(nullptr);
    imageView_->setAlpha(0);
    imageView_->layer()->setMask(nullptr);
    if (gifDownloadOperation_) gifDownloadOperation_->cancel();
    gifDownloadOperation_.reset();
    url_.clear();
    shouldAnimateOnLoad_ = true;
    animatedImage_.reset();
    stillImage_.reset();
}

void HXGiphyCell::layoutSubviews() {
    UICollectionViewCell::layoutSubviews();
    imageView_->setFrame(contentView()->bounds());
    auto mask = std::make_shared<CAShapeLayer>();
    mask->setFrame(imageView_->bounds());
    mask->setPath(UIBezierPath::bezierPathWithRoundedRectCornerRadius(contentView()->bounds(), 6));
    imageView_->layer()->setMask(mask);
}
