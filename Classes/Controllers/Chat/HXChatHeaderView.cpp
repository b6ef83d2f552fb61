#include "Classes/Controllers/Chat/HXChatHeaderView.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>

HXChatHeaderView::HXChatHeaderView(CGRect frame) : UIView(frame) {}

std::shared_ptr<HXChatHeaderView> HXChatHeaderView::initWithFrame(CGRect frame) {
    auto header = std::make_shared<HXChatHeaderView>(frame);
    header->build();
    return header;
}

void HXChatHeaderView::build() {
    setBackgroundColor(UIColor::clearColor());
    message_ = UILabel::create();
    message_->setFont(UIFont::boldSystemFontOfSize(12));
    message_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    message_->setTextAlignment(NSTextAlignmentCenter);
    message_->setNumberOfLines(2);
    message_->setBackgroundColor(UIColor::clearColor());
    addSubview(message_);
    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    addSubview(spinner_);
    std::weak_ptr<UIResponder> weak = weak_from_this();
    addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto self = std::static_pointer_cast<HXChatHeaderView>(weak.lock())) self->tapped();
    }));
    reset();
    isDirectMessageChat_ = false;
}

void HXChatHeaderView::reset() {
    message_->setHidden(true);
    spinner_->setHidden(true);
    spinner_->stopAnimating();
    mode_ = kIdle;
}

void HXChatHeaderView::setMode(std::int32_t mode) {
    mode_ = mode;
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    message_->setHidden(true);
    auto show = [this](const char* key) {
        message_->setText(NSLocalizedString(key));
        message_->setHidden(false);
    };
    switch (mode) {
    case kLoading:
        spinner_->setHidden(false);
        spinner_->startAnimating();
        break;
    case kError: show("chat-header-error"); break;
    case kNoMessages: show(isDirectMessageChat_ ? "chat-header-dm-no-messages" : "chat-header-no-messages"); break;
    case kLoaded: show("chat-header-loaded"); break;
    case kSMSPartner: show("sms-user-dm-warning"); break;
    default: break;
    }
    setNeedsLayout();
}

void HXChatHeaderView::tapped() {
    if (mode_ != kError) return;
    if (auto d = delegate.lock()) d->tappedHeader(this);
}

void HXChatHeaderView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    message_->setFrame({10, 10, b.size.width - 20, b.size.height - 20});
    CGSize s = spinner_->frame().size;
    spinner_->setFrame({std::floor((b.size.width - s.width) / 2), std::floor((b.size.height - s.height) / 2), s.width, s.height});
}

bool HXChatHeaderView::isSpinning() const { return !spinner_->isHidden(); }
bool HXChatHeaderView::showsText() const { return !message_->isHidden(); }
std::string HXChatHeaderView::text() const { return message_->isHidden() ? std::string() : message_->text(); }
