#pragma once
// A table row that offers the chat table's press-and-hold menu: what it copies, which image it
// saves, and which of the menus it shows.

#include "Platform/UIKit/UIImage.h"

#include <memory>
#include <optional>
#include <string>

class HXImageView;

class HXCopyCapable {
public:
    virtual ~HXCopyCapable() = default;
    virtual std::string getCopyText() = 0;
    virtual std::shared_ptr<UIImage> getImageForMenu() = 0;
    virtual std::shared_ptr<HXImageView> imageViewForMenu() = 0;
    virtual std::string getImageURLForMenu() = 0;
    virtual std::optional<std::string> getVideoURLForMenu() = 0;
    virtual bool shouldShowCopyMenu() = 0;
    virtual bool shouldShowSaveImageMenu() = 0;
    virtual bool canRememe() = 0;
    virtual void hideImage() = 0;
};
