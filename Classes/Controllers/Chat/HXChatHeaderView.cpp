#include "Classes/Controllers/Chat/HXChatHeaderView.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

HXChatHeaderView::HXChatHeaderView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    label_ = UILabel::create();
    label_->setFont(UIFont::systemFontOfSize(13));
    label_->setTextColor(UIColor::colorWithWhiteAlpha(0.5, 1));
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setNumberOfLines(2);
    label_->setBackgroundColor(UIColor::clearColor());
    addSubview(label_);
    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    addSubview(spinner_);
    addGestureRecognizer(UITapGestureRecognizer::create([this](UIGestureRecognizer&) {
        if (mode_ != kError) return;
        if (auto d = delegate_.lock()) d->tappedHeader(this);
    }));
    update();
}

void HXChatHeaderView::setMode(int mode) {
    if (mode == mode_) return;
    mode_ = mode;
    update();
}

void HXChatHeaderView::setIsDirectMessageChat(bool direct) {
    isDirectMessageChat_ = direct;
    update();
}

std::string HXChatHeaderView::text() const {
    switch (mode_) {
        case kLoading: return NSLocalizedString("status-generic-loading");
        case kError: return NSLocalizedString("chat-header-error");
        case kNoMessages:
            return NSLocalizedString(isDirectMessageChat_ ? "chat-header-no-messages-dm" : "chat-header-no-messages");
        case kLoaded: return NSLocalizedString("chat-header-loaded");
        case kSMSPartner: return NSLocalizedString("chat-header-sms-partner");
        default: return "";
    }
}

void HXChatHeaderView::update() {
    label_->setText(text());
    label_->setTextColor(mode_ == kError ? UIColor::colorWithRedGreenBlueAlpha(216 / 255.0, 13 / 255.0, 27 / 255.0, 1)
                                         : UIColor::colorWithWhiteAlpha(0.5, 1));
    if (mode_ == kLoading) spinner_->startAnimating();
    else spinner_->stopAnimating();
    setNeedsLayout();
}

void HXChatHeaderView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    spinner_->setFrame({{b.size.width / 2 - 70, b.size.height / 2 - 10}, {20, 20}});
    double left = mode_ == kLoading ? b.size.width / 2 - 44 : 14;
    label_->setFrame({{left, 4}, {b.size.width - left - 14, b.size.height - 8}});
    if (mode_ == kLoading) label_->setTextAlignment(NSTextAlignmentLeft);
    else label_->setTextAlignment(NSTextAlignmentCenter);
}
