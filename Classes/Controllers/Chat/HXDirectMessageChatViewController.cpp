#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"

void HXDirectMessageChatViewController::setUser(std::shared_ptr<HXUser> user) { user_ = std::move(user); }
