#include "Classes/Controllers/Chat/HXChatHeaderView.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>

HXChatHeaderView::HXChatHeaderView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    label_ = UILabel::create();
    label_->setFont(UIFont::boldSystemFontOfSize(12));
    label_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setNumberOfLines(2);
    label_->setBackgroundColor(UIColor::clearColor());
    addSubview(label_);
    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    addSubview(spinner_);
    addGestureRecognizer(UITapGestureRecognizer::create([this](UIGestureRecognizer&) { tapped(); }));
    reset();
}

void HXChatHeaderView::tapped() {
    if (mode_ != kError) return;
    if (auto d = delegate_.lock()) d->tappedHeader(this);
}

void HXChatHeaderView::reset() {
    label_->setHidden(true);
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    mode_ = kIdle;
}

void HXChatHeaderView::setMode(int mode) {
    mode_ = mode;
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    label_->setHidden(true);
    if (mode == kLoading) {
        spinner_->setHidden(false);
        spinner_->startAnimating();
        return;
    }
    auto shown = text();
    if (shown.empty()) return;
    label_->setText(shown);
    label_->setHidden(false);
}

void HXChatHeaderView::setIsDirectMessageChat(bool direct) { isDirectMessageChat_ = direct; }

std::string HXChatHeaderView::text() const {
    switch (mode_) {
        case kError: return NSLocalizedString("chat-header-error");
        case kNoMessages:
            return NSLocalizedString(isDirectMessageChat_ ? "chat-header-dm-no-messages" : "chat-header-no-messages");
        case kLoaded: return NSLocalizedString("chat-header-loaded");
        case kSMSPartner: return NSLocalizedString("sms-user-dm-warning");
        default: return "";
    }
}

bool HXChatHeaderView::isSpinning() const { return !spinner_->isHidden(); }
bool HXChatHeaderView::showsText() const { return !label_->isHidden(); }

void HXChatHeaderView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    label_->setFrame({{10, 10}, {b.size.width - 20, b.size.height - 20}});
    CGSize s = spinner_->frame().size;
    spinner_->setFrame({{std::floor((b.size.width - s.width) / 2), std::floor((b.size.height - s.height) / 2)}, s});
}
