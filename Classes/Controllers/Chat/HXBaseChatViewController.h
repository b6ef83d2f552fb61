#pragma once
// The common base of the two conversation screens: one conversation as a table of stored messages,
// with the composer over its bottom edge. Never shown by itself.

#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXBaseChatViewController : public HXBaseTableViewController {
public:
    HXBaseChatViewController();
    ~HXBaseChatViewController() override;

    // What the user is composing here; other screens hand it an initial picture.
    const std::shared_ptr<HXMessageComposer>& messageComposer() const { return messageComposer_; }

private:
    std::shared_ptr<HXMessageComposer> messageComposer_;
};
