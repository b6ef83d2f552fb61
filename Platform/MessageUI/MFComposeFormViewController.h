#pragma once
// The edit screen of the composers: a labelled one-line field per header (To, Cc, Subject), the
// body below them, and Cancel and Send in the bar. The composers read the fields when sent.

#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UILabel;
class UITextField;
class UITextView;

class MFComposeFormViewController : public UIViewController {
public:
    struct Field {
        std::string label;
        std::string value;
        UIKeyboardType keyboardType = UIKeyboardTypeDefault;   // the keys it asks for
    };
    MFComposeFormViewController(std::string title, std::vector<Field> fields, std::string body);

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    std::string fieldValue(size_t index) const;
    void setFieldValue(size_t index, const std::string& value);
    std::string body() const;
    void setBody(const std::string& body);
    std::shared_ptr<UITextField> field(size_t index) const { return index < fieldViews_.size() ? fieldViews_[index] : nullptr; }
    std::shared_ptr<UITextView> bodyView() const { return bodyView_; }

    std::function<void()> onSend;
    std::function<void()> onCancel;

private:
    std::vector<Field> fields_;
    std::string body_;
    std::vector<std::shared_ptr<UILabel>> labels_;
    std::vector<std::shared_ptr<UITextField>> fieldViews_;
    std::shared_ptr<UITextView> bodyView_;
};

// "a, b;c" -> {"a", "b", "c"}: recipients as a person types them, empty ones dropped.
std::vector<std::string> MFSplitRecipients(const std::string& text);
std::string MFJoinRecipients(const std::vector<std::string>& recipients);
