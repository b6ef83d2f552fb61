#pragma once
// The conversation screen of one group.

#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Model/HXGroup.h"

#include <memory>

class HXGroupChatViewController : public HXBaseChatViewController {
public:
    static std::shared_ptr<HXGroupChatViewController> create() { return std::make_shared<HXGroupChatViewController>(); }

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    virtual void setGroup(std::shared_ptr<HXGroup> group);

private:
    std::shared_ptr<HXGroup> group_;
};
