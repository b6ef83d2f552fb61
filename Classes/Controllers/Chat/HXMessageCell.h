#pragma once
// One row of the chat table: the sender, the text, the time stamp strip above it when asked, and
// the delivery state (sending, or not sent with a retry button). Typing rows show who is typing;
// system rows are centred notices. Row heights come from the class operation, without a cell.

#include "Classes/Model/HXMessage.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>

class HXMessageCell;
class UIButton;
class UILabel;

class HXMessageCellDelegate {
public:
    virtual ~HXMessageCellDelegate() = default;
    virtual void messageCellTappedRetrySending(HXMessageCell* cell) {}
};

class HXMessageCell : public UITableViewCell {
public:
    HXMessageCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXMessageCell> initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                       const std::string& reuseIdentifier);

    // The height of a message's row without its time stamp strip.
    static double heightForMessage(const std::shared_ptr<HXMessage>& message);
    static constexpr double kTimestampHeight = 25;
    // Forgets the measured text heights (they are kept per text, width and font).
    static void clearMeasuredHeights();
    // The widest text of a row (phone, pad).
    static double contentWidth();

    const std::shared_ptr<HXMessage>& message() const { return message_; }
    void setMessage(const std::shared_ptr<HXMessage>& message);
    bool showTimestamp() const { return showTimestamp_; }
    void setShowTimestamp(bool show);
    void setDelegate(std::weak_ptr<HXMessageCellDelegate> delegate) { delegate_ = std::move(delegate); }
    std::weak_ptr<HXMessageCellDelegate> delegate() const { return delegate_; }

    // What the row shows of its delivery: "", "sending" or "failed".
    std::string statusKind() const;
    std::shared_ptr<UIButton> retryButton() const { return retryButton_; }
    std::shared_ptr<UIView> bubble() const { return bubble_; }
    std::shared_ptr<UILabel> messageLabel() const { return textLabel_; }

    // Animated previews are not part of these rows; kept for the screen's calls.
    void startAnimating() {}
    void stopAnimating() {}

    void layoutSubviews() override;
    void prepareForReuse() override;

private:
    void configure();
    std::shared_ptr<HXMessage> message_;
    bool showTimestamp_ = false;
    std::weak_ptr<HXMessageCellDelegate> delegate_;
    std::shared_ptr<UILabel> timestampLabel_, nameLabel_, textLabel_, statusLabel_;
    std::shared_ptr<UIView> bubble_;
    std::shared_ptr<UIButton> retryButton_;
};
