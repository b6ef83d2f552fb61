/*
 * Builds a table row from subviews and keeps its look in step with its state. Labels, the image
 * view and the standard accessory mark are made only when needed, and the setters store state and
 * then ask for layout or refresh the selection look. layoutSubviews is where the frames come
 * together: it places the accessory, then the editing control, then the content view in the width
 * that is left, and finally the labels by style. The selected and highlighted flags both feed
 * updateSelectionLook, while editing_ and the editing style together decide in
 * updateEditingControl whether the round control exists.
 */
#include "Platform/UIKit/UITableViewCell.h"

#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>

#include <algorithm>

namespace {
// The chevron and check of the standard accessories, drawn in the cell's grey or tint.
class AccessoryMark : public UIView {
public:
    explicit AccessoryMark(UITableViewCellAccessoryType t) : UIView(CGRectMake(0, 0, 12, 14)), type(t) {
        setOpaque(false);
        setBackgroundColor(UIColor::clearColor());
        // Touches on the mark go to the row beneath it, so tapping the chevron selects the row.
        setUserInteractionEnabled(false);
    }
    void drawRect(CGRect) override {
        cairo_t* cr = UIGraphicsGetCurrentCairo();
        if (!cr) return;
        cairo_set_line_width(cr, 2);
        // Types other than the checkmark draw the chevron.
        if (type == UITableViewCellAccessoryCheckmark) {
            cairo_set_source_rgba(cr, 0, 0.478, 1, 1);
            cairo_move_to(cr, 1, 7);
            cairo_line_to(cr, 4.5, 11);
            cairo_line_to(cr, 11, 2);
        } else {
            cairo_set_source_rgba(cr, 0.78, 0.78, 0.8, 1);
            cairo_move_to(cr, 3, 1);
            cairo_line_to(cr, 9, 7);
            cairo_line_to(cr, 3, 13);
        }
        cairo_stroke(cr);
    }
    UITableViewCellAccessoryType type;
};

constexpr double kEditingControlWidth = 38;

// The round mark at the left of a row in editing mode: red with a bar to delete, green with a
// cross to insert.
class EditingControl : public UIControl {
public:
    explicit EditingControl(UITableViewCellEditingStyle s) : UIControl(CGRectMake(0, 0, kEditingControlWidth, 44)), style(s) {
        setOpaque(false);
        setBackgroundColor(UIColor::clearColor());
    }
    void drawRect(CGRect) override {
        cairo_t* cr = UIGraphicsGetCurrentCairo();
        if (!cr) return;
        CGRect b = bounds();
        // The centre at 19 is the middle of the 38 point width, so the disc of radius 11 runs from
        // 8 to 30 with 8 points free on both sides. Only the vertical centre follows the row's
        // height.
        double cx = 8 + 11, cy = b.size.height / 2, r = 11;
        if (style == UITableViewCellEditingStyleInsert) cairo_set_source_rgba(cr, 0.298, 0.851, 0.392, 1);
        else cairo_set_source_rgba(cr, 1, 0.231, 0.188, 1);
        cairo_arc(cr, cx, cy, r, 0, 2 * 3.14159265358979);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        // cairo_fill has cleared the disc's path, so this starts a fresh one. For insert both bars
        // go into one path; they wind the same way, so under cairo's default winding rule their
        // overlap at the centre is filled and not cut out.
        cairo_rectangle(cr, cx - 6, cy - 1, 12, 2);
        if (style == UITableViewCellEditingStyleInsert) cairo_rectangle(cr, cx - 1, cy - 6, 2, 12);
        cairo_fill(cr);
    }
    UITableViewCellEditingStyle style;
};
}  // namespace

// 320 by 44 is only a starting size. The content view stretches with the cell, and the separator
// has no useful frame until the first layout pass.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44)), style_(style), reuseIdentifier_(reuseIdentifier) {
    setBackgroundColor(UIColor::whiteColor());
    contentView_ = UIView::create(bounds());
    contentView_->setBackgroundColor(UIColor::clearColor());
    contentView_->setOpaque(false);
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(contentView_);
    separator_ = UIView::create();
    separator_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.78, 1));
    separator_->setUserInteractionEnabled(false);
    addSubview(separator_);
}

// Asking for the label creates it and adds it to the content view, so code that only wants to know
// whether there is one should test textLabel_, as layoutSubviews does.
std::shared_ptr<UILabel> UITableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = UILabel::create();
        textLabel_->setBackgroundColor(UIColor::clearColor());
        textLabel_->setOpaque(false);
        textLabel_->setFont(style_ == UITableViewCellStyleSubtitle ? UIFont::systemFontOfSize(17)
                            : style_ == UITableViewCellStyleValue2 ? UIFont::boldSystemFontOfSize(12)
                                                                   : UIFont::systemFontOfSize(17));
        textLabel_->setHighlightedTextColor(UIColor::whiteColor());
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

std::shared_ptr<UILabel> UITableViewCell::detailTextLabel() {
    // Callers must be ready for null here: the default style has no second label.
    if (style_ == UITableViewCellStyleDefault) return nullptr;
    if (!detailTextLabel_) {
        detailTextLabel_ = UILabel::create();
        detailTextLabel_->setBackgroundColor(UIColor::clearColor());
        detailTextLabel_->setOpaque(false);
        detailTextLabel_->setFont(UIFont::systemFontOfSize(style_ == UITableViewCellStyleSubtitle ? 12 : 17));
        detailTextLabel_->setTextColor(style_ == UITableViewCellStyleValue1 ? UIColor::colorWithWhiteAlpha(0.56, 1)
                                                                           : UIColor::blackColor());
        detailTextLabel_->setHighlightedTextColor(UIColor::whiteColor());
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

std::shared_ptr<UIImageView> UITableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = UIImageView::create();
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

// Resets only the selection look, the slide and the alpha. Text, image, accessory and editing
// state stay from the last row, so whoever fills the cell must set them again. The first two calls
// are virtual, so a subclass's overrides run here too.
void UITableViewCell::prepareForReuse() {
    setHighlightedAnimated(false, false);
    setSelectedAnimated(false, false);
    setDeleteConfirmationOffset(0, false);
    setAlpha(1);
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType t) {
    // The type is kept even while a custom accessory view hides its mark, so that
    // setAccessoryView(nullptr) can bring the mark back.
    accessoryType_ = t;
    if (standardAccessory_) standardAccessory_->removeFromSuperview();
    standardAccessory_.reset();
    if (t != UITableViewCellAccessoryNone && !accessoryView_) {
        standardAccessory_ = std::make_shared<AccessoryMark>(t);
        addSubview(standardAccessory_);
    }
    setNeedsLayout();
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> v) {
    // A view another cell has taken since (a screen's one switch for a row) stays with that cell.
    if (accessoryView_ && accessoryView_->superview().get() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) {
        if (standardAccessory_) standardAccessory_->removeFromSuperview();
        standardAccessory_.reset();
        addSubview(accessoryView_);
    } else {
        // With the custom view gone, setting the stored type again rebuilds its standard mark.
        setAccessoryType(accessoryType_);
    }
    setNeedsLayout();
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    // Index 0 puts it behind the content and also behind a selected background that is already
    // showing, which moves up by one.
    if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
    setNeedsLayout();
}

void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> v) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(v);
    // Puts the new view in at once if the row is selected or highlighted, and takes out the
    // default background it replaces.
    updateSelectionLook();
}

// The change of look is immediate whether or not animation is asked for; the same holds for
// highlighting.
void UITableViewCell::setSelectedAnimated(bool selected, bool animated) {
    (void)animated;
    selected_ = selected;
    updateSelectionLook();
}

void UITableViewCell::setHighlightedAnimated(bool highlighted, bool animated) {
    (void)animated;
    highlighted_ = highlighted;
    updateSelectionLook();
}

void UITableViewCell::setEditingAnimated(bool editing, bool animated) {
    if (editing_ == editing) return;
    editing_ = editing;
    updateEditingControl();
    setNeedsLayout();
    // The frames change inside layoutIfNeeded, so it has to run within the animation block for the
    // content to slide. A cell outside a window is laid out directly.
    if (animated && UIView::areAnimationsEnabled() && window()) UIView::animateWithDurationAnimations(0.3, [&] { layoutIfNeeded(); });
    else layoutIfNeeded();
}

std::shared_ptr<UIControl> UITableViewCell::editingControl() const { return editingControl_; }

void UITableViewCell::setEditingStyleForTable(UITableViewCellEditingStyle style, std::function<void()> controlTapped) {
    // Stored before the early return: a cell that keeps its style can still be given a new action,
    // and the old one must not stay behind.
    controlTapped_ = std::move(controlTapped);
    if (style == editingStyle_) return;
    editingStyle_ = style;
    // An EditingControl takes its style when it is made, and updateEditingControl keeps one that
    // exists, so the old control has to go first for the new style to show.
    if (editingControl_) editingControl_->removeFromSuperview();
    editingControl_.reset();
    updateEditingControl();
    setNeedsLayout();
}

void UITableViewCell::updateEditingControl() {
    bool wanted = editing_ && editingStyle_ != UITableViewCellEditingStyleNone;
    if (!wanted) {
        if (editingControl_) editingControl_->removeFromSuperview();
        editingControl_.reset();
        return;
    }
    if (editingControl_) return;
    auto control = std::make_shared<EditingControl>(editingStyle_);
    // The cell owns the control and the control owns this action, so a strong pointer here would
    // form a cycle and keep both alive.
    std::weak_ptr<UITableViewCell> weak = sharedAs<UITableViewCell>();
    control->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            auto cell = weak.lock();
            if (cell && cell->controlTapped_) {
                // Runs a copy because the action may lead back to setEditingStyleForTable, which
                // replaces controlTapped_ and would destroy the function while it is running.
                auto tapped = cell->controlTapped_;
                tapped();
            }
        },
        UIControlEventTouchUpInside);
    editingControl_ = control;
    addSubview(control);
}

void UITableViewCell::setDeleteConfirmationOffset(double offset, bool showing) {
    // Set ahead of the early return, so the flag can change while the offset stays the same.
    showingDeleteConfirmation_ = showing;
    if (offset == confirmationOffset_) return;
    // The row slides only to the left: -80 is kept, while 20 becomes 0.
    confirmationOffset_ = std::min(0.0, offset);
    setNeedsLayout();
    layoutIfNeeded();
}

void UITableViewCell::updateSelectionLook() {
    // Either flag is enough, so a row that loses its highlight but is still selected keeps its
    // background. setSelectionStyle does not call this, so a new style shows at the next change of
    // selection or highlight.
    bool on = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone;
    auto shown = selectedBackgroundView_;
    if (!shown && on) {
        if (!defaultSelectedBackground_) defaultSelectedBackground_ = UIView::create();
        // The colour is set again on each use because the style may have changed since this view
        // was made.
        defaultSelectedBackground_->setBackgroundColor(selectionStyle_ == UITableViewCellSelectionStyleBlue
                                                           ? UIColor::colorWithRedGreenBlueAlpha(0.0, 0.478, 1.0, 1)
                                                           : UIColor::colorWithWhiteAlpha(0.85, 1));
        shown = defaultSelectedBackground_;
    }
    for (auto& v : {selectedBackgroundView_, defaultSelectedBackground_}) {
        // Takes out whatever should not show: both views when the row is off, or the default one
        // when a custom background has taken over.
        if (v && (v != shown || !on)) v->removeFromSuperview();
    }
    if (on && shown && shown->superviewPointer() != this) {
        // Goes just above the background view if there is one, otherwise to the very back, so the
        // content stays on top in both cases.
        size_t index = backgroundView_ && backgroundView_->superviewPointer() == this ? 1 : 0;
        insertSubviewAtIndex(shown, index);
        shown->setFrame(bounds());
    }
    // Only the blue background is dark enough to call for the labels' white highlighted colour;
    // the grey ones keep dark text.
    bool lightText = on && selectionStyle_ == UITableViewCellSelectionStyleBlue;
    if (textLabel_) textLabel_->setHighlighted(lightText);
    if (detailTextLabel_) detailTextLabel_->setHighlighted(lightText);
}

void UITableViewCell::setSeparator(bool visible, UIColorPtr color) {
    separator_->setHidden(!visible);
    // A null colour leaves the present one in place.
    if (color) separator_->setBackgroundColor(color);
}

void UITableViewCell::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    auto accessory = accessoryView_ ? accessoryView_ : standardAccessory_;
    double right = b.size.width;
    // Slid aside for the delete confirmation, everything but the background moves left with it.
    double slide = confirmationOffset_;
    if (accessory) {
        CGSize s = accessory->frame().size;
        accessory->setFrame({{b.size.width - 15 - s.width + slide, std::floor((b.size.height - s.height) / 2)}, s});
        // Leaves out the slide, since the content view is moved as a whole and keeps its width. In
        // a 320 point row a 12 point mark sits at 293 and the content ends at 288.
        right = b.size.width - 15 - s.width - 5;
    }
    double indent = 0;
    if (editingControl_) {
        editingControl_->setFrame({{slide, 0}, {kEditingControlWidth, b.size.height}});
        if (shouldIndentWhileEditing) indent = kEditingControlWidth;
    }
    // The editing control takes its width from the content and not from the accessory: 288 becomes
    // 250 with the 38 point indent. Without shouldIndentWhileEditing the control overlaps the
    // content instead.
    right = std::max(0.0, right - indent);   // from here on, in the content view's space
    contentView_->setFrame({{indent + slide, 0}, {right, b.size.height}});
    if (backgroundView_) backgroundView_->setFrame(b);
    for (auto& v : {selectedBackgroundView_, defaultSelectedBackground_}) {
        if (v && v->superviewPointer() == this) v->setFrame(b);
    }
    separator_->setFrame({{separatorInset.left, b.size.height - 0.5}, {b.size.width - separatorInset.left - separatorInset.right, 0.5}});
    // Backgrounds and controls may have been added since the last pass and would otherwise cover
    // the line.
    bringSubviewToFront(separator_);

    double x = 15 + indentationLevel * indentationWidth;
    // 15 points stay free on the right: with x at 15 and right at 288 this gives 258. In a narrow
    // or deeply indented row it can go below zero, hence the clamps where label widths are set.
    double w = right - x - 15;
    double h = b.size.height;
    if (imageView_ && imageView_->image()) {
        CGSize s = imageView_->image()->size();
        // An image taller than the row is scaled down in proportion and a smaller one keeps its
        // size. In a 44 point row an image of 60 by 88 becomes 30 by 44, and the text then starts
        // at 15 + 30 + 15 = 60.
        double side = std::min(s.height, h);
        double iw = s.height > 0 ? s.width * side / s.height : side;
        imageView_->setFrame({{x, std::floor((h - side) / 2)}, {iw, side}});
        x += iw + 15;
        w = right - x - 15;
    } else if (imageView_) {
        // An image view without an image takes no room, so the text starts at the plain indent.
        imageView_->setFrame(CGRectZero);
    }
    // A subtitle's labels are measured at the width they get, so one of several lines wraps
    // instead of running on past the accessory.
    const CGSize within = style_ == UITableViewCellStyleSubtitle ? CGSize{std::max(0.0, w), 10000} : CGSize{10000, 10000};
    auto fit = [&within](const std::shared_ptr<UILabel>& l) { return l ? l->sizeThatFits(within) : CGSize{0, 0}; };
    CGSize ts = fit(textLabel_), ds = fit(detailTextLabel_);
    switch (style_) {
        case UITableViewCellStyleDefault:
            if (textLabel_) textLabel_->setFrame({{x, 0}, {std::max(0.0, w), h}});
            break;
        case UITableViewCellStyleValue1: {
            // The value is served first and the title gets the rest less a gap of 10. With w at
            // 258 and right at 288, a 100 point value runs from 173 to 273 and the title from 15
            // to 163.
            double dw = std::min(ds.width, std::max(0.0, w));
            if (detailTextLabel_) detailTextLabel_->setFrame({{right - 15 - dw, std::floor((h - ds.height) / 2)}, {dw, ds.height}});
            if (textLabel_) textLabel_->setFrame({{x, std::floor((h - ts.height) / 2)}, {std::max(0.0, w - dw - 10), ts.height}});
            break;
        }
        case UITableViewCellStyleValue2: {
            // The title has a fixed column of 67 points, aligned right against a gap of 6, so
            // values line up from row to row at the same indent.
            double lw = 67;
            if (textLabel_) {
                textLabel_->setTextAlignment(NSTextAlignmentRight);
                textLabel_->setFrame({{x, std::floor((h - ts.height) / 2)}, {lw, ts.height}});
            }
            if (detailTextLabel_) detailTextLabel_->setFrame({{x + lw + 6, std::floor((h - ds.height) / 2)}, {std::max(0.0, w - lw - 6), ds.height}});
            break;
        }
        case UITableViewCellStyleSubtitle: {
            // The pair never grows beyond the row.
            ds.height = std::min(ds.height, std::max(0.0, h - ts.height));
            // The title keeps its measured height and the detail gives way: with 21 and 30 points
            // in a row of 44, the detail is cut to 23 and the pair starts at the top.
            double total = ts.height + ds.height;
            double y = std::floor((h - total) / 2);
            if (textLabel_) textLabel_->setFrame({{x, y}, {std::max(0.0, w), ts.height}});
            if (detailTextLabel_) detailTextLabel_->setFrame({{x, y + ts.height}, {std::max(0.0, w), ds.height}});
            break;
        }
    }
}
