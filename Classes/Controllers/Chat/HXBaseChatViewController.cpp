#include "Classes/Controllers/Chat/HXBaseChatViewController.h"

HXBaseChatViewController::HXBaseChatViewController() : messageComposer_(std::make_shared<HXMessageComposer>()) {}

HXBaseChatViewController::~HXBaseChatViewController() = default;
