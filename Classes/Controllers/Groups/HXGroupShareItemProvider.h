#pragma once
// What the share sheet hands each destination for a group's join link: mail and copy get the
// invitation with the link in it; every other destination the invitation alone, since it gets
// the link as the sheet's separate item. The subject is the group's name; the thumbnail the
// group's picture when it is already in the image cache (nothing is downloaded for it).

#include "Classes/Model/HXGroup.h"
#include "Platform/MessageUI/UIActivityViewController.h"

#include <memory>
#include <string>

class HXGroupShareItemProvider : public UIActivityItemProvider {
public:
    // The platform's placeholder item is not used: the sheet asks for the item once a
    // destination is picked.
    static std::shared_ptr<HXGroupShareItemProvider> initWithPlaceholderItem() { return std::make_shared<HXGroupShareItemProvider>(); }

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    void setGroup(std::shared_ptr<HXGroup> group) { group_ = std::move(group); }

    std::string activityViewControllerItemForActivityType(UIActivityViewController& controller, const UIActivityType& type) override;
    std::string activityViewControllerSubjectForActivityType(UIActivityViewController& controller, const UIActivityType& type) override;
    std::shared_ptr<UIImage> activityViewControllerThumbnailImageForActivityTypeSuggestedSize(UIActivityViewController& controller,
                                                                                             const UIActivityType& type,
                                                                                             CGSize size) override;

private:
    std::shared_ptr<HXGroup> group_;
};
