#include "Classes/Controllers/Chat/HXMessageCell.h"

#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"

#include <cmath>
#include <unordered_map>

namespace {
constexpr double kRowPad = 4;        // above and below the bubble
constexpr double kBubblePadX = 10;   // inside the bubble
constexpr double kBubblePadY = 6;
constexpr double kNameHeight = 16;
constexpr double kStatusHeight = 16;

double margin() { return NSObjectHXAdditions::isIPad() ? 18 : 14; }
UIFont nameFont() { return UIFont::boldSystemFontOfSize(12); }
UIFont noticeFont() { return UIFont::italicSystemFontOfSize(12); }
UIFont statusFont() { return UIFont::systemFontOfSize(11); }

bool isNotice(HXMessage& m) { return m.systemValue() || m.typingNotificationValue(); }
bool showsName(HXMessage& m) { return !isNotice(m) && !m.isDeviceUser(); }

std::string noticeText(HXMessage& m) {
    if (m.typingNotificationValue()) {
        if (auto detail = m.detailString(); detail && !detail->empty()) return *detail;
        auto format = NSLocalizedString("typing-notification-one-person-named");
        auto name = m.name().value_or("");
        if (name.empty()) return NSLocalizedString("typing-notification-one-person");
        auto at = format.find("%@");
        return at == std::string::npos ? format : format.replace(at, 2, name);
    }
    return m.message().value_or("");
}

std::string bodyText(HXMessage& m) {
    if (isNotice(m)) return noticeText(m);
    auto text = m.message().value_or("");
    if (text.empty() && m.imageAttachment()) return NSLocalizedString("message-photo-placeholder");
    return text;
}

std::string statusOf(HXMessage& m) {
    if (m.failedUploadingValue()) return "failed";
    if (m.pendingValue()) return "sending";
    return "";
}

// Measured once per text, width and font size: heights are asked for every row of a long
// conversation before any row shows. Main thread only.
std::unordered_map<std::string, double>& measuredHeights() {
    static std::unordered_map<std::string, double> cache;
    return cache;
}

double textHeight(const std::string& text, const UIFont& font, double width) {
    auto& cache = measuredHeights();
    std::string key = std::to_string(static_cast<int>(width)) + "|" + std::to_string(font.pointSize()) + "|" +
                      std::to_string(font.isBold()) + "|" + text;
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    if (cache.size() > 20000) cache.clear();
    double h = text.empty() ? 0
                            : std::ceil(NSStringDrawing::sizeWithFontConstrainedToSize(text, font, {width, 100000}, NSLineBreakByWordWrapping)
                                            .height);
    cache.emplace(std::move(key), h);
    return h;
}
}  // namespace

HXMessageCell::HXMessageCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : UITableViewCell(style, reuseIdentifier) {
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    contentView()->setBackgroundColor(UIColor::clearColor());
    timestampLabel_ = UILabel::create();
    timestampLabel_->setFont(UIFont::boldSystemFontOfSize(11));
    timestampLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.55, 1));
    timestampLabel_->setTextAlignment(NSTextAlignmentCenter);
    timestampLabel_->setBackgroundColor(UIColor::clearColor());
    bubble_ = UIView::create();
    bubble_->layer()->setCornerRadius(8);
    nameLabel_ = UILabel::create();
    nameLabel_->setFont(nameFont());
    nameLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1));
    nameLabel_->setBackgroundColor(UIColor::clearColor());
    textLabel_ = UILabel::create();
    textLabel_->setNumberOfLines(0);
    textLabel_->setLineBreakMode(NSLineBreakByWordWrapping);
    textLabel_->setBackgroundColor(UIColor::clearColor());
    statusLabel_ = UILabel::create();
    statusLabel_->setFont(statusFont());
    statusLabel_->setBackgroundColor(UIColor::clearColor());
    retryButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    retryButton_->setTitleForState(NSLocalizedString("retry-label"), UIControlStateNormal);
    retryButton_->setTitleColorForState(UIColor::whiteColor(), UIControlStateNormal);
    retryButton_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(11));
    retryButton_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(216 / 255.0, 13 / 255.0, 27 / 255.0, 1));
    retryButton_->layer()->setCornerRadius(4);
    retryButton_->addTargetActionForControlEvents(
        this,
        [this](UIControl&, UIEvent*) {
            if (auto d = delegate_.lock()) d->messageCellTappedRetrySending(this);
        },
        UIControlEventTouchUpInside);
    contentView()->addSubview(timestampLabel_);
    contentView()->addSubview(bubble_);
    bubble_->addSubview(nameLabel_);
    bubble_->addSubview(textLabel_);
    bubble_->addSubview(statusLabel_);
    contentView()->addSubview(retryButton_);
}

std::shared_ptr<HXMessageCell> HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                           const std::string& reuseIdentifier) {
    return std::make_shared<HXMessageCell>(style, reuseIdentifier);
}

void HXMessageCell::clearMeasuredHeights() { measuredHeights().clear(); }

double HXMessageCell::contentWidth() { return NSObjectHXAdditions::isIPad() ? 420 : 234; }

double HXMessageCell::heightForMessage(const std::shared_ptr<HXMessage>& message) {
    if (!message) return 0;
    auto& m = *message;
    if (isNotice(m)) return 2 * kRowPad + 2 * kBubblePadY + textHeight(bodyText(m), noticeFont(), contentWidth());
    double h = 2 * kRowPad + 2 * kBubblePadY + textHeight(bodyText(m), UIFontHXAdditions::preferredFontForMessageText(), contentWidth());
    if (showsName(m)) h += kNameHeight;
    if (!statusOf(m).empty()) h += kStatusHeight;
    return h;
}

std::string HXMessageCell::statusKind() const { return message_ ? statusOf(*message_) : ""; }

void HXMessageCell::setMessage(const std::shared_ptr<HXMessage>& message) {
    message_ = message;
    configure();
}

void HXMessageCell::setShowTimestamp(bool show) {
    showTimestamp_ = show;
    configure();
}

void HXMessageCell::prepareForReuse() {
    UITableViewCell::prepareForReuse();
    message_.reset();
    showTimestamp_ = false;
}

void HXMessageCell::configure() {
    if (!message_) {
        bubble_->setHidden(true);
        timestampLabel_->setHidden(true);
        retryButton_->setHidden(true);
        return;
    }
    auto& m = *message_;
    bool notice = isNotice(m);
    bool own = m.isDeviceUser() && !notice;
    timestampLabel_->setHidden(!showTimestamp_);
    if (showTimestamp_) {
        bool pendingOrFailed = m.pendingValue() || m.failedUploadingValue();
        auto date = pendingOrFailed ? m.attemptedAt() : m.createdAt();
        if (!date) date = m.createdAt();
        timestampLabel_->setText(date ? NSDateHXAdditions::friendlyString(*date) : "");
    }
    bubble_->setHidden(false);
    bubble_->setBackgroundColor(notice ? UIColor::clearColor()
                                       : own ? UIColor::colorWithRedGreenBlueAlpha(0.80, 0.91, 0.98, 1)
                                             : UIColor::whiteColor());
    nameLabel_->setHidden(!showsName(m));
    nameLabel_->setText(m.name().value_or(""));
    textLabel_->setFont(notice ? noticeFont() : UIFontHXAdditions::preferredFontForMessageText());
    textLabel_->setTextColor(notice ? UIColor::colorWithWhiteAlpha(0.45, 1) : UIColor::colorWithWhiteAlpha(0.1, 1));
    textLabel_->setTextAlignment(notice ? NSTextAlignmentCenter : NSTextAlignmentLeft);
    textLabel_->setText(bodyText(m));
    auto status = statusOf(m);
    statusLabel_->setHidden(status.empty());
    if (status == "failed") {
        statusLabel_->setText(NSLocalizedString("message-status-failed"));
        statusLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(216 / 255.0, 13 / 255.0, 27 / 255.0, 1));
    } else if (status == "sending") {
        statusLabel_->setText(NSLocalizedString("message-status-sending"));
        statusLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.5, 1));
    }
    retryButton_->setHidden(status != "failed");
    setNeedsLayout();
}

void HXMessageCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    if (!message_) return;
    auto& m = *message_;
    double width = bounds().size.width;
    double y = showTimestamp_ ? kTimestampHeight : 0;
    timestampLabel_->setFrame({{0, 4}, {width, kTimestampHeight - 6}});
    double contentW = contentWidth();
    if (isNotice(m)) {
        double h = textHeight(bodyText(m), noticeFont(), contentW);
        bubble_->setFrame({{0, y + kRowPad}, {width, h + 2 * kBubblePadY}});
        textLabel_->setFrame({{margin(), kBubblePadY}, {width - 2 * margin(), h}});
        return;
    }
    UIFont font = UIFontHXAdditions::preferredFontForMessageText();
    std::string text = bodyText(m);
    double textH = textHeight(text, font, contentW);
    double textW = text.empty() ? 0 : std::min(contentW, std::ceil(NSStringDrawing::sizeWithFont(text, font).width));
    bool named = showsName(m);
    auto status = statusOf(m);
    if (named) textW = std::max(textW, std::min(contentW, std::ceil(NSStringDrawing::sizeWithFont(m.name().value_or(""), nameFont()).width)));
    if (!status.empty()) textW = std::max(textW, 110.0);
    double bubbleW = textW + 2 * kBubblePadX;
    double bubbleH = textH + 2 * kBubblePadY + (named ? kNameHeight : 0) + (status.empty() ? 0 : kStatusHeight);
    bool own = m.isDeviceUser();
    double x = own ? width - margin() - bubbleW : margin();
    if (status == "failed") x -= own ? 52 : 0;
    bubble_->setFrame({{x, y + kRowPad}, {bubbleW, bubbleH}});
    double inner = kBubblePadY;
    nameLabel_->setFrame({{kBubblePadX, inner}, {textW, kNameHeight}});
    if (named) inner += kNameHeight;
    textLabel_->setFrame({{kBubblePadX, inner}, {textW, textH}});
    inner += textH;
    statusLabel_->setFrame({{kBubblePadX, inner}, {textW, kStatusHeight}});
    retryButton_->setFrame({{x + bubbleW + 6, y + kRowPad + bubbleH - 24}, {46, 22}});
}
