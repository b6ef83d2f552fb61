#pragma once
// The screen that offers an image opened in the application from elsewhere for sending into a
// chosen group. So far it keeps the image's file URL; the group picker joins it with the group
// screens.

#include "Classes/Views/HXBaseViewController.h"

#include <memory>
#include <string>

class HXShareToGroupViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXShareToGroupViewController> create() { return std::make_shared<HXShareToGroupViewController>(); }

    const std::string& urlToImage() const { return urlToImage_; }
    void setUrlToImage(const std::string& url) { urlToImage_ = url; }

private:
    std::string urlToImage_;
};
