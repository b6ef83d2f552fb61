#pragma once
// A row of a table: a content view with the standard label and image layouts of the four styles,
// an accessory, a selected and highlighted look, and a reuse identifier the table pools it by.

#include "Platform/UIKit/UIEdgeInsets.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <string>

enum UITableViewCellStyle {
    UITableViewCellStyleDefault,
    UITableViewCellStyleValue1,
    UITableViewCellStyleValue2,
    UITableViewCellStyleSubtitle,
};

enum UITableViewCellAccessoryType {
    UITableViewCellAccessoryNone,
    UITableViewCellAccessoryDisclosureIndicator,
    UITableViewCellAccessoryDetailDisclosureButton,
    UITableViewCellAccessoryCheckmark,
    UITableViewCellAccessoryDetailButton,
};

enum UITableViewCellSelectionStyle {
    UITableViewCellSelectionStyleNone,
    UITableViewCellSelectionStyleBlue,
    UITableViewCellSelectionStyleGray,
    UITableViewCellSelectionStyleDefault,
};

enum UITableViewCellEditingStyle {
    UITableViewCellEditingStyleNone,
    UITableViewCellEditingStyleDelete,
    UITableViewCellEditingStyleInsert,
};

class UITableView;
class UIControl;

class UITableViewCell : public UIView {
public:
    UITableViewCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<UITableViewCell> create(UITableViewCellStyle style, const std::string& reuseIdentifier) {
        return std::make_shared<UITableViewCell>(style, reuseIdentifier);
    }

    UITableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Called by the table before a pooled cell is handed out again.
    virtual void prepareForReuse();

    std::shared_ptr<UIView> contentView() const { return contentView_; }
    std::shared_ptr<UILabel> textLabel();
    std::shared_ptr<UILabel> detailTextLabel();   // none in the default style
    std::shared_ptr<UIImageView> imageView();

    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType t);
    std::shared_ptr<UIView> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<UIView> v);
    UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }
    std::shared_ptr<UIView> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> v);
    std::shared_ptr<UIView> selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> v);

    bool isSelected() const { return selected_; }
    void setSelected(bool s) { setSelectedAnimated(s, false); }
    virtual void setSelectedAnimated(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { setHighlightedAnimated(h, false); }
    virtual void setHighlightedAnimated(bool highlighted, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditingAnimated(bool editing, bool animated);
    // What the editing control at the left edge shows in editing mode (set by the table from its
    // delegate), and whether the row has slid aside for its delete confirmation button.
    UITableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    // The control (none outside editing mode or for rows without a style).
    std::shared_ptr<UIControl> editingControl() const;
    bool shouldIndentWhileEditing = true;

    NSInteger indentationLevel = 0;
    double indentationWidth = 10;
    UIEdgeInsets separatorInset{0, 15, 0, 0};
    // The hairline under the row (the table sets its colour and whether it shows).
    void setSeparator(bool visible, UIColorPtr color);

    void layoutSubviews() override;

private:
    friend class UITableView;
    // The table's side: the style with what a tap on the control does, and how far (zero or less)
    // the row is slid aside for its confirmation button.
    void setEditingStyleForTable(UITableViewCellEditingStyle style, std::function<void()> controlTapped);
    void setDeleteConfirmationOffset(double offset, bool showing);
    double deleteConfirmationOffset() const { return confirmationOffset_; }
    void updateEditingControl();
    void updateSelectionLook();
    UITableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
    std::shared_ptr<UIImageView> imageView_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryNone;
    std::shared_ptr<UIView> accessoryView_, standardAccessory_;
    std::shared_ptr<UIView> backgroundView_, selectedBackgroundView_, defaultSelectedBackground_;
    std::shared_ptr<UIView> separator_;
    UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyleDefault;
    bool selected_ = false, highlighted_ = false, editing_ = false;
    UITableViewCellEditingStyle editingStyle_ = UITableViewCellEditingStyleNone;
    std::function<void()> controlTapped_;
    std::shared_ptr<UIControl> editingControl_;
    bool showingDeleteConfirmation_ = false;
    double confirmationOffset_ = 0;
};

using UITableViewCellPtr = std::shared_ptr<UITableViewCell>;
