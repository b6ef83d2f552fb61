#include "Classes/Controllers/Chat/HXAttachmentView.h"

#include "Classes/Views/HXButton.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <cmath>

namespace {
UIColorPtr brandBlue() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1); }
UIColorPtr iconGrey() { return UIColor::colorWithRedGreenBlueAlpha(0.537, 0.541, 0.553, 1); }
}  // namespace

HXAttachmentView::HXAttachmentView(int attachmentType) : UIControl(CGRectZero), attachmentType_(attachmentType) {
    titleLabel_ = UILabel::create(CGRectZero);
    titleLabel_->setTextColor(iconGrey());
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    titleLabel_->setTextAlignment(NSTextAlignmentCenter);
    detailLabel_ = UILabel::create(CGRectZero);
    detailLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.322, 0.325, 0.333, 1));
    detailLabel_->setFont(UIFont::systemFontOfSize(13));
    detailLabel_->setBackgroundColor(UIColor::clearColor());
    iconView_ = UIImageView::create(CGRectZero);
    iconView_->setBackgroundColor(UIColor::clearColor());
    deleteButton_ = HXButton::create();
    deleteButton_->configureRoundDeleteButtonWithImageSize({14, 14});
    deleteButton_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { deleteContent(); },
                                                   UIControlEventTouchUpInside);
    addSubview(iconView_);
    addSubview(titleLabel_);
    addSubview(detailLabel_);
    addSubview(deleteButton_);
    refresh();
    setBackgroundColor(UIColor::clearColor());
    setContentMode(UIViewContentModeRedraw);
    setClipsToBounds(true);
    setExclusiveTouch(true);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(UIAccessibilityTraitButton);
}

std::shared_ptr<HXAttachmentView> HXAttachmentView::initWithAttachmentType(int attachmentType) {
    return std::make_shared<HXAttachmentView>(attachmentType);
}

void HXAttachmentView::setCoordinate(HXLocationCoordinate c) {
    coordinate_ = c;
    hasCoordinate_ = true;
    refresh();
}
void HXAttachmentView::setVenueName(std::string name) {
    venueName_ = std::move(name);
    refresh();
}
void HXAttachmentView::setAddress(std::string address) {
    address_ = std::move(address);
    refresh();
}
void HXAttachmentView::setMediaUrl(std::string url) {
    mediaUrl_ = std::move(url);
    refresh();
}
void HXAttachmentView::setMediaType(std::string type) {
    mediaType_ = std::move(type);
    refresh();
}
void HXAttachmentView::setMediaObject(bool present) {
    mediaObject_ = present;
    refresh();
}

void HXAttachmentView::clear() {
    coordinate_ = {};
    hasCoordinate_ = false;
    venueName_.clear();
    address_.clear();
    mediaObject_ = false;
    mediaUrl_.clear();   // the media type stays
    if (auto d = delegate_.lock()) d->attachmentViewClearedContent(*this);
    refresh();
}

void HXAttachmentView::refresh() {
    using namespace UIImagePDFImageCreation;
    const CGSize iconSize{36, 36};
    if (attachmentType_ == kLocation) {
        const bool filled = hasLocation();
        titleLabel_->setText(filled ? venueName_ : NSLocalizedString("add-location-label"));
        detailLabel_->setText(filled ? address_ : std::string());
        iconView_->setImage(maskedImageFromPDFNamedAtSizeWithColor("location.pdf", iconSize, filled ? brandBlue() : iconGrey()));
    } else if (attachmentType_ == kMediaSearch) {
        const bool filled = hasMedia();
        titleLabel_->setText(filled ? mediaType_ : NSLocalizedString("add-media-search-label"));
        detailLabel_->setText("");
        iconView_->setImage(maskedImageFromPDFNamedAtSizeWithColor("mediaSearch.pdf", iconSize, filled ? brandBlue() : iconGrey()));
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void HXAttachmentView::layoutSubviews() {
    UIControl::layoutSubviews();
    const CGRect b = bounds();
    deleteButton_->setHidden(!hasAttachment());
    titleLabel_->setHidden(titleLabel_->text().empty());
    detailLabel_->setHidden(true);
    CGSize icon = iconView_->image() ? iconView_->image()->size() : CGSize{0, 0};
    CGRect iconFrame{{std::floor((b.size.width - icon.width) / 2), std::floor((b.size.height - icon.height) / 2) - 7}, icon};
    iconView_->setFrame(iconFrame);
    CGSize del = deleteButton_->sizeThatFits({30, 30});
    deleteButton_->setFrame({{b.size.width - del.width - 5, 5}, {30, 30}});
    CGSize t = titleLabel_->sizeThatFits({b.size.width - 20, 28});
    titleLabel_->setFrame({{10, iconFrame.origin.y + iconFrame.size.height + 3}, {b.size.width - 20, std::ceil(t.height)}});
}

void HXAttachmentView::setHighlighted(bool highlighted) {
    UIControl::setHighlighted(highlighted);
    setNeedsDisplay();
}

void HXAttachmentView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    const CGRect b = bounds();
    const double line = UIViewHXAdditions::thinnestSafeLine();
    if (isHighlighted()) {
        ctx->setFillColor(UIColor::whiteColor()->CGColor());
        ctx->fillRect(b);
    }
    ctx->setFillColorRGB(0.671, 0.682, 0.706, 1);
    ctx->fillRect({{0, 0}, {b.size.width, line}});
    if (attachmentType_ == kMediaSearch) {
        ctx->setFillColorRGB(0.741, 0.761, 0.784, 1);
        ctx->fillRect({{0, 1}, {line, b.size.height - 1}});
    }
}

std::string HXAttachmentView::accessibilityHint() const { return titleLabel_->text(); }
