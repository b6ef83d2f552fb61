#include "Platform/MessageUI/UIActivityViewController.h"

#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <algorithm>
#include <cctype>

namespace {

bool isWebAddress(const std::string& text) {
    std::string lower = text.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

// The list: one row per destination, then Cancel.
class UIActivityViewController::Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    explicit Rows(UIActivityViewController& sheet) : sheet_(sheet) {}
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override {
        return NSInteger(sheet_.availableActivityTypes().size() + 1);
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) override {
        auto cell = UITableViewCell::create(UITableViewCellStyleDefault, "activity");
        auto types = sheet_.availableActivityTypes();
        const size_t row = indexPath.row;
        cell->textLabel()->setText(row < types.size() ? titleForActivityType(types[row]) : "Cancel");
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) override {
        auto types = sheet_.availableActivityTypes();
        const size_t row = indexPath.row;
        sheet_.performActivity(row < types.size() ? types[row] : UIActivityType());
    }

private:
    UIActivityViewController& sheet_;
};

// The composers' answers: they go away, then the sheet, then the completion is told.
class UIActivityViewController::Composers : public MFMailComposeViewControllerDelegate,
                                            public MFMessageComposeViewControllerDelegate {
public:
    explicit Composers(UIActivityViewController& sheet) : sheet_(sheet) {}
    void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& c, MFMailComposeResult result,
                                                       const std::optional<std::string>&) override {
        done(c, UIActivityTypeMail, result == MFMailComposeResultSent);
    }
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& c, MessageComposeResult result) override {
        done(c, UIActivityTypeMessage, result == MessageComposeResultSent);
    }

private:
    void done(UIViewController& composer, const UIActivityType& type, bool completed) {
        auto sheet = std::static_pointer_cast<UIActivityViewController>(sheet_.shared_from_this());
        composer.dismissViewControllerAnimatedCompletion(true, [sheet, type, completed] { sheet->finish(type, completed); });
    }
    UIActivityViewController& sheet_;
};

UIActivityViewController::UIActivityViewController(std::vector<UIActivityItem> items)
    : items_(std::move(items)), rows_(std::make_shared<Rows>(*this)), composers_(std::make_shared<Composers>(*this)) {
    setTitle("Share");
}

std::vector<UIActivityType> UIActivityViewController::availableActivityTypes() const {
    std::vector<UIActivityType> out;
    bool hasWebAddress = false;
    for (const auto& item : items_) {
        if (const auto* url = std::get_if<NSURL>(&item)) hasWebAddress |= isWebAddress(url->absoluteString());
        if (const auto* text = std::get_if<std::string>(&item)) hasWebAddress |= isWebAddress(*text);
    }
    for (const auto& type : {UIActivityTypeCopyToPasteboard, UIActivityTypeOpenInBrowser, UIActivityTypeMail, UIActivityTypeMessage}) {
        if (type == UIActivityTypeOpenInBrowser && !hasWebAddress) continue;
        if (std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end()) continue;
        out.push_back(type);
    }
    return out;
}

std::string UIActivityViewController::titleForActivityType(const UIActivityType& type) {
    if (type == UIActivityTypeCopyToPasteboard) return "Copy";
    if (type == UIActivityTypeOpenInBrowser) return "Open in Browser";
    if (type == UIActivityTypeMail) return "Mail";
    if (type == UIActivityTypeMessage) return "Message";
    return type;
}

std::string UIActivityViewController::textForActivityType(const UIActivityType& type) const {
    std::string out;
    for (const auto& item : items_) {
        std::string piece;
        if (const auto* text = std::get_if<std::string>(&item)) piece = *text;
        if (const auto* url = std::get_if<NSURL>(&item)) piece = url->absoluteString();
        if (const auto* provider = std::get_if<std::shared_ptr<UIActivityItemProvider>>(&item); provider && *provider) {
            piece = (*provider)->activityViewControllerItemForActivityType(const_cast<UIActivityViewController&>(*this), type);
        }
        // A link that another item's text already carries is not repeated.
        if (piece.empty() || (!out.empty() && out.find(piece) != std::string::npos)) continue;
        if (!out.empty()) out += " ";
        out += piece;
    }
    return out;
}

std::string UIActivityViewController::subjectForActivityType(const UIActivityType& type) const {
    for (const auto& item : items_) {
        if (const auto* provider = std::get_if<std::shared_ptr<UIActivityItemProvider>>(&item); provider && *provider) {
            auto subject = (*provider)->activityViewControllerSubjectForActivityType(const_cast<UIActivityViewController&>(*this), type);
            if (!subject.empty()) return subject;
        }
    }
    return {};
}

void UIActivityViewController::loadView() {
    table_ = UITableView::create(CGRectMake(0, 0, 320, 480), UITableViewStylePlain);
    table_->setDataSource(rows_);
    table_->setTableDelegate(rows_);
    table_->setBackgroundColor(UIColor::whiteColor());
    setView(table_);
}

void UIActivityViewController::performActivity(const UIActivityType& type) {
    auto available = availableActivityTypes();
    if (type.empty() || std::find(available.begin(), available.end(), type) == available.end()) {
        dismissViewControllerAnimatedCompletion(true, nullptr);
        finish(type, false);
        return;
    }
    const std::string text = textForActivityType(type);
    if (type == UIActivityTypeCopyToPasteboard) {
        UIPasteboard::generalPasteboard().setString(text);
        dismissViewControllerAnimatedCompletion(true, nullptr);
        finish(type, true);
    } else if (type == UIActivityTypeOpenInBrowser) {
        std::string address;
        for (const auto& item : items_) {
            if (const auto* url = std::get_if<NSURL>(&item); url && isWebAddress(url->absoluteString())) address = url->absoluteString();
            if (const auto* t = std::get_if<std::string>(&item); t && isWebAddress(*t) && address.empty()) address = *t;
            if (!address.empty()) break;
        }
        auto app = UIApplication::sharedApplication();
        const bool opened = app->canOpenURL(address) && app->openURL(address);
        dismissViewControllerAnimatedCompletion(true, nullptr);
        finish(type, opened);
    } else if (type == UIActivityTypeMail) {
        auto mail = MFMailComposeViewController::create();
        mail->setMessageBodyIsHTML(text, false);
        if (auto subject = subjectForActivityType(type); !subject.empty()) mail->setSubject(subject);
        mail->setMailComposeDelegate(composers_);
        presentViewControllerAnimatedCompletion(mail, true, nullptr);
    } else if (type == UIActivityTypeMessage) {
        auto sms = MFMessageComposeViewController::create();
        sms->setBody(text);
        sms->setMessageComposeDelegate(composers_);
        presentViewControllerAnimatedCompletion(sms, true, nullptr);
    }
}

void UIActivityViewController::finish(const UIActivityType& type, bool completed) {
    auto handler = std::move(completion_);
    completion_ = nullptr;
    if (!presentingViewController()) {
        // Nothing more to take away.
    } else if (type == UIActivityTypeMail || type == UIActivityTypeMessage) {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
    if (handler) handler(type, completed);
}
