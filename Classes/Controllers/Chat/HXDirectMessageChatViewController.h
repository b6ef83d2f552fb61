#pragma once
// The conversation screen of a direct conversation with one other user.

#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Model/HXUser.h"

#include <memory>

class HXDirectMessageChatViewController : public HXBaseChatViewController {
public:
    static std::shared_ptr<HXDirectMessageChatViewController> create() {
        return std::make_shared<HXDirectMessageChatViewController>();
    }

    const std::shared_ptr<HXUser>& user() const { return user_; }
    virtual void setUser(std::shared_ptr<HXUser> user);

private:
    std::shared_ptr<HXUser> user_;
};
