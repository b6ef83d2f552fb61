#pragma once
// The share sheet: the activity items shown as a list of destinations. Copy puts the items'
// text on the pasteboard (and the desktop clipboard); Open in Browser hands the first web
// address to the system opener; Mail and Message open the composers with the text. The chosen
// destination runs and the completion handler hears which one and whether it completed.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/UIKit/UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class UITableView;

using UIActivityType = std::string;
inline const UIActivityType UIActivityTypeCopyToPasteboard = "com.huxlo.platform.activity.CopyToPasteboard";
inline const UIActivityType UIActivityTypeOpenInBrowser = "com.huxlo.platform.activity.OpenInBrowser";
inline const UIActivityType UIActivityTypeMail = "com.huxlo.platform.activity.Mail";
inline const UIActivityType UIActivityTypeMessage = "com.huxlo.platform.activity.Message";
// Destinations of the platform this desktop does not have; excluding them changes nothing.
inline const UIActivityType UIActivityTypeAddToReadingList = "com.huxlo.platform.activity.AddToReadingList";
inline const UIActivityType UIActivityTypeAssignToContact = "com.huxlo.platform.activity.AssignToContact";
inline const UIActivityType UIActivityTypePostToFlickr = "com.huxlo.platform.activity.PostToFlickr";
inline const UIActivityType UIActivityTypePostToVimeo = "com.huxlo.platform.activity.PostToVimeo";
inline const UIActivityType UIActivityTypePrint = "com.huxlo.platform.activity.Print";
inline const UIActivityType UIActivityTypeSaveToCameraRoll = "com.huxlo.platform.activity.SaveToCameraRoll";

class UIActivityViewController;
class UIImage;

// An item whose text depends on the destination (the group's invitation text, for example), with
// the subject a mail gets and a thumbnail for the destination.
class UIActivityItemProvider {
public:
    virtual ~UIActivityItemProvider() = default;
    virtual std::string activityViewControllerItemForActivityType(UIActivityViewController& controller, const UIActivityType& type) = 0;
    virtual std::string activityViewControllerSubjectForActivityType(UIActivityViewController&, const UIActivityType&) { return {}; }
    virtual std::shared_ptr<UIImage> activityViewControllerThumbnailImageForActivityTypeSuggestedSize(UIActivityViewController&,
                                                                                                     const UIActivityType&, CGSize) {
        return nullptr;
    }
};

using UIActivityItem = std::variant<std::string, NSURL, std::shared_ptr<UIActivityItemProvider>>;

class UIActivityViewController : public UIViewController {
public:
    using CompletionHandler = std::function<void(const UIActivityType& type, bool completed)>;

    explicit UIActivityViewController(std::vector<UIActivityItem> items);
    static std::shared_ptr<UIActivityViewController> create(std::vector<UIActivityItem> items) {
        return std::make_shared<UIActivityViewController>(std::move(items));
    }

    void setExcludedActivityTypes(std::vector<UIActivityType> types) { excluded_ = std::move(types); }
    const std::vector<UIActivityType>& excludedActivityTypes() const { return excluded_; }
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // The destinations offered, in order (Open in Browser only with a web address among the items).
    std::vector<UIActivityType> availableActivityTypes() const;
    static std::string titleForActivityType(const UIActivityType& type);
    // The text the destination receives: every item's text, joined by spaces (a piece that the
    // text so far already holds, such as a link, is left out).
    std::string textForActivityType(const UIActivityType& type) const;
    // The subject of a mail: the first provider's that has one.
    std::string subjectForActivityType(const UIActivityType& type) const;
    // What a tap on a row does; an empty type is the cancel row.
    void performActivity(const UIActivityType& type);

    void loadView() override;
    std::shared_ptr<UITableView> tableView() const { return table_; }

private:
    class Rows;
    class Composers;
    void finish(const UIActivityType& type, bool completed);
    std::vector<UIActivityItem> items_;
    std::vector<UIActivityType> excluded_;
    CompletionHandler completion_;
    std::shared_ptr<UITableView> table_;
    std::shared_ptr<Rows> rows_;
    std::shared_ptr<Composers> composers_;
};
