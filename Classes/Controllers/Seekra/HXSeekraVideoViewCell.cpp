#include "Classes/Controllers/Seekra/HXSeekraVideoViewCell.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

HXSeekraVideoViewCell::HXSeekraVideoViewCell(CGRect frame) : HXSeekraImageViewCell(frame) {
    imageView_->setAutoresizingMask(UIViewAutoresizingNone);
    titleLabel_ = UILabel::create();
    titleLabel_->setTextColor(UIColor::blackColor());
    titleLabel_->setFont(UIFont::systemFontOfSize(14));
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    hostLabel_ = UILabel::create();
    hostLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1));
    hostLabel_->setFont(UIFont::systemFontOfSize(10));
    hostLabel_->setBackgroundColor(UIColor::clearColor());
    runtimeLabel_ = UILabel::create();
    runtimeLabel_->setTextColor(UIColor::whiteColor());
    runtimeLabel_->setTextAlignment(NSTextAlignmentCenter);
    runtimeLabel_->setFont(UIFont::systemFontOfSize(14));
    runtimeLabel_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.6));
    playArrow_ = UIImageView::create();
    playArrow_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.6));
    playArrow_->setContentMode(UIViewContentModeCenter);
    playArrow_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("playArrow.pdf", CGSizeMake(10, 10),
                                                                                        UIColor::whiteColor()));
    for (auto& v : {std::static_pointer_cast<UIView>(titleLabel_), std::static_pointer_cast<UIView>(hostLabel_),
                    std::static_pointer_cast<UIView>(runtimeLabel_), std::static_pointer_cast<UIView>(playArrow_)}) {
        contentView()->addSubview(v);
    }
}

std::string HXSeekraVideoViewCell::hostForURL(const std::string& url) {
    auto parsed = NSURL::URLWithString(url);
    std::string host = parsed ? parsed->host() : std::string();
    if (host.size() >= 4 && (host.compare(0, 4, "www.") == 0 || host.compare(0, 4, "WWW.") == 0)) host.erase(0, 4);
    return host;
}

void HXSeekraVideoViewCell::setMediaWithPlaceholder(const std::shared_ptr<HXSeekraMedia>& media,
                                                    const std::shared_ptr<UIImage>& placeholder) {
    if (!media) return;
    setImageViewUrlWithPlaceholder(media->thumbnailURL, placeholder);
    titleLabel_->setText(media->title.value_or(""));
    hostLabel_->setText(hostForURL(media->fullSizeURL));
    long long runtime = media->runtime.value_or(0);
    runtimeLabel_->setHidden(runtime < 1);
    if (runtime >= 1) runtimeLabel_->setText(NSStringHXAdditions::durationStringWithMilliseconds(runtime));
    setNeedsLayout();
}

void HXSeekraVideoViewCell::prepareForReuse() {
    HXSeekraImageViewCell::prepareForReuse();
    titleLabel_->setText("");
    runtimeLabel_->setText("");
    hostLabel_->setText("");
}

void HXSeekraVideoViewCell::layoutSubviews() {
    UICollectionViewCell::layoutSubviews();
    double w = bounds().size.width, h = bounds().size.height;
    double imageHeight = h - 35;
    imageView_->setFrame(CGRectMake(0, -5, w, imageHeight));
    auto mask = std::make_shared<CAShapeLayer>();
    mask->setFrame(imageView_->bounds());
    mask->setPath(UIBezierPath::bezierPathWithRoundedRectCornerRadius(imageView_->bounds(), 6));
    imageView_->layer()->setMask(mask);
    titleLabel_->setFrame(CGRectMake(0, h - 40, w, 30));
    hostLabel_->setFrame(CGRectMake(0, h - 18, w, 15));
    playArrow_->setFrame(CGRectMake(0, imageHeight - 25, 25, 25));
    runtimeLabel_->sizeToFit();
    runtimeLabel_->setFrame(CGRectMake(27, imageHeight - 25, runtimeLabel_->frame().size.width + 10, 25));
}
