#include "Classes/Controllers/Groups/HXGroupShareItemProvider.h"

#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"

std::string HXGroupShareItemProvider::activityViewControllerItemForActivityType(UIActivityViewController&, const UIActivityType& type) {
    const std::string name = group_ ? group_->name().value_or("") : std::string();
    const std::string label = NSLocalizedString("huxlo-label");
    if (type == UIActivityTypeMail || type == UIActivityTypeCopyToPasteboard) {
        // The link exactly as the group holds it.
        const std::string link = group_ ? group_->shareUrl().value_or("") : std::string();
        return NSString::stringWithFormat(NSLocalizedString("share-group-default-share-message"), name, label, link);
    }
    return NSString::stringWithFormat(NSLocalizedString("share-group-default-share-message-no-click"), name, label);
}

std::string HXGroupShareItemProvider::activityViewControllerSubjectForActivityType(UIActivityViewController&, const UIActivityType&) {
    return group_ ? group_->name().value_or("") : std::string();
}

std::shared_ptr<UIImage> HXGroupShareItemProvider::activityViewControllerThumbnailImageForActivityTypeSuggestedSize(
    UIActivityViewController&, const UIActivityType&, CGSize size) {
    if (!group_ || !group_->avatarUrl() || group_->avatarUrl()->empty()) return nullptr;
    auto image = HXCache::sharedCache().imageForURLAndScope(*group_->avatarUrl(), "raw.v2");
    return image ? UIImageHXAdditions::orientationUnawareResizeTo(image, size) : nullptr;
}
