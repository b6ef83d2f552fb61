#pragma once
// The news feed: the service's news page shown in a web view inside the centre pane.

#include "Platform/UIKit/UIViewController.h"

#include <memory>

class HXNewsFeedViewController : public UIViewController {
public:
    static std::shared_ptr<HXNewsFeedViewController> create() { return std::make_shared<HXNewsFeedViewController>(); }
};
