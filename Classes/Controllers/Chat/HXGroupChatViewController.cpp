#include "Classes/Controllers/Chat/HXGroupChatViewController.h"

void HXGroupChatViewController::setGroup(std::shared_ptr<HXGroup> group) { group_ = std::move(group); }
