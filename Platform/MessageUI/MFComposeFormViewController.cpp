/*
 * Builds a compose form from a list of labelled fields and a body text, with helpers that turn
 * recipient text into a list and back. The constructor creates the controls, viewDidLoad attaches
 * them and layout stacks the rows above the body. From then on the controls hold the current text,
 * and the accessors read and write them directly. Cancel and Send only call the owner's callbacks.
 */
#include "Platform/MessageUI/MFComposeFormViewController.h"

#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIView.h"

namespace {
constexpr CGFloat kRowHeight = 44;
constexpr CGFloat kLabelWidth = 70;
}  // namespace

// Commas and semicolons both separate, and blank pieces are dropped: "Ann, ; Bob " gives "Ann" and
// "Bob".
std::vector<std::string> MFSplitRecipients(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        size_t a = current.find_first_not_of(" \t\r\n");
        if (a != std::string::npos) {
            size_t b = current.find_last_not_of(" \t\r\n");
            out.push_back(current.substr(a, b - a + 1));
        }
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';') {
            flush();
        } else {
            current += c;
        }
    }
    // The last recipient has no separator after it, so it must be flushed here.
    flush();
    return out;
}

// Splitting the result gives the list back only if no entry contains a separator: "Lee, Ann" would
// return as two recipients.
std::string MFJoinRecipients(const std::vector<std::string>& recipients) {
    std::string out;
    for (const auto& r : recipients) {
        if (!out.empty()) out += ", ";
        out += r;
    }
    return out;
}

MFComposeFormViewController::MFComposeFormViewController(std::string title, std::vector<Field> fields, std::string body)
    : fields_(std::move(fields)), body_(std::move(body)) {
    setTitle(title);
    // The header rows start under the navigation bar, not behind it.
    edgesForExtendedLayout = UIRectEdgeNone;
    // The callbacks are looked up at the tap, so they can be set after construction; an unset one
    // makes the button do nothing.
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction("Cancel", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) {
        if (onCancel) onCancel();
    }));
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction("Send", UIBarButtonItemStyleDone, [this](UIBarButtonItem&) {
        if (onSend) onSend();
    }));
    for (const auto& f : fields_) {
        auto label = UILabel::create();
        label->setText(f.label);
        label->setFont(UIFont::systemFontOfSize(15));
        label->setTextColor(UIColor::colorWithWhiteAlpha(0.45, 1.0));
        labels_.push_back(label);
        auto field = UITextField::create();
        field->setText(f.value);
        field->setFont(UIFont::systemFontOfSize(15));
        field->traits.keyboardType = f.keyboardType;
        fieldViews_.push_back(field);
    }
    bodyView_ = UITextView::create();
    bodyView_->setText(body_);
}

void MFComposeFormViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    // labels_ and fieldViews_ are filled in pairs, so one index serves both.
    for (size_t i = 0; i < labels_.size(); ++i) {
        view()->addSubview(labels_[i]);
        view()->addSubview(fieldViews_[i]);
    }
    view()->addSubview(bodyView_);
}

void MFComposeFormViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    const CGSize size = view()->bounds().size;
    CGFloat y = 0;
    for (size_t i = 0; i < labels_.size(); ++i) {
        labels_[i]->setFrame(CGRectMake(12, y, kLabelWidth, kRowHeight));
        // At a width of 320 the field starts at 82 and is 226 wide, leaving 12 at the right. The 7
        // above and below centre it in the row.
        fieldViews_[i]->setFrame(CGRectMake(12 + kLabelWidth, y + 7, size.width - kLabelWidth - 24, kRowHeight - 14));
        y += kRowHeight;
    }
    // The body takes the remaining height: with three rows and a height of 480 it starts at 136
    // and is 340 high. The clamp keeps the height from going negative when the rows need more than
    // the view has.
    bodyView_->setFrame(CGRectMake(8, y + 4, size.width - 16, std::max<CGFloat>(0, size.height - y - 8)));
}

// An index out of range reads as empty text, just like an empty field; setFieldValue ignores such
// an index.
std::string MFComposeFormViewController::fieldValue(size_t index) const {
    return index < fieldViews_.size() ? fieldViews_[index]->text() : std::string();
}

void MFComposeFormViewController::setFieldValue(size_t index, const std::string& value) {
    if (index < fieldViews_.size()) fieldViews_[index]->setText(value);
}

// Reads the text view, since body_ keeps only the initial text.
std::string MFComposeFormViewController::body() const { return bodyView_->text(); }

void MFComposeFormViewController::setBody(const std::string& body) { bodyView_->setText(body); }
