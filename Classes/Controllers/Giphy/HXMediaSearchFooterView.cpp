#include "Classes/Controllers/Giphy/HXMediaSearchFooterView.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>

HXMediaSearchFooterView::HXMediaSearchFooterView(CGRect frame) : UICollectionReusableView(frame) {
    auto grey = UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1);
    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    spinner_->setColor(grey);
    spinner_->setHidden(true);
    addSubview(spinner_);
    footerLabel_ = UILabel::create();
    footerLabel_->setFont(UIFont::systemFontOfSize(12));
    footerLabel_->setTextColor(grey);
    footerLabel_->setTextAlignment(NSTextAlignmentCenter);
    footerLabel_->setNumberOfLines(0);
    footerLabel_->setBackgroundColor(UIColor::clearColor());
    footerLabel_->setHidden(true);
    addSubview(footerLabel_);
    addGestureRecognizer(UITapGestureRecognizer::create([this](UIGestureRecognizer&) { tapWithGesture(); }));
}

void HXMediaSearchFooterView::tapWithGesture() {
    if (auto d = delegate.lock()) d->mediaSearchFooterViewDidTap(*this);
}

void HXMediaSearchFooterView::setState(int state) {
    const char* key = nullptr;
    switch (state) {
        case HXMediaSearchFooterStateNone:
            footerLabel_->setHidden(true);
            spinner_->stopAnimating();
            spinner_->setHidden(true);
            break;
        case HXMediaSearchFooterStateError:
            key = "media-search-error";
            break;
        case HXMediaSearchFooterStateNoResults:
            key = "media-search-no-results";
            break;
        case HXMediaSearchFooterStateEndOfResults:
            key = "media-search-end-of-results";
            break;
        case HXMediaSearchFooterStateNoInternet:
            key = "media-search-error-no-internet";
            break;
        case HXMediaSearchFooterStateLoading:
            footerLabel_->setHidden(true);
            spinner_->setHidden(false);
            spinner_->startAnimating();
            break;
        default:
            HXLog("Warning: not handling state %d", state);
            setNeedsLayout();
            return;
    }
    if (key) {
        footerLabel_->setText(NSLocalizedString(key));
        footerLabel_->setHidden(false);
        spinner_->stopAnimating();
        spinner_->setHidden(true);
    }
    state_ = state;
    setNeedsLayout();
}

void HXMediaSearchFooterView::layoutSubviews() {
    UICollectionReusableView::layoutSubviews();
    CGRect b = bounds();
    footerLabel_->setFrame(CGRectMake(0, 0, std::max(0.0, b.size.width - 20), 0));
    footerLabel_->sizeToFit();
    CGSize label = footerLabel_->frame().size;
    auto centred = [&](CGSize s) {
        return CGRectIntegral(CGRectMake(b.origin.x + (b.size.width - s.width) / 2, b.origin.y + (b.size.height - s.height) / 2,
                                         s.width, s.height));
    };
    footerLabel_->setFrame(centred(label));
    spinner_->setFrame(centred(CGSizeMake(20, 20)));
}
