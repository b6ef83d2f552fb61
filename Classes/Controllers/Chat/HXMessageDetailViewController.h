#pragma once
// One message on a screen of its own, pushed over its conversation.

#include "Classes/Model/HXMessage.h"
#include "Classes/Views/HXBaseViewController.h"

#include <memory>

class HXMessageDetailViewController : public HXBaseViewController {
public:
    explicit HXMessageDetailViewController(std::shared_ptr<HXMessage> message) : message_(std::move(message)) {}
    static std::shared_ptr<HXMessageDetailViewController> createWithMessage(std::shared_ptr<HXMessage> message) {
        return std::make_shared<HXMessageDetailViewController>(std::move(message));
    }
    const std::shared_ptr<HXMessage>& message() const { return message_; }

private:
    std::shared_ptr<HXMessage> message_;
};
