#include "Classes/Controllers/Groups/HXMultiSelectCell.h"

#include "Classes/Views/HXView.h"
#include "Platform/CoreGraphics/CGGradient.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"

void HXDrawSelectionCircle(CGContext& c, CGRect circle, bool on) {
    c.saveGState();
    if (on) {
        c.addEllipseInRect(circle);
        c.clip();
        auto gradient = CGGradient::createWithColors({CGColor::rgb(0.157, 0.706, 0.922, 1), CGColor::rgb(0.129, 0.616, 0.796, 1)}, {0.0, 1.0});
        c.drawLinearGradient(*gradient, CGPointMake(0, CGRectGetMinY(circle)), CGPointMake(0, CGRectGetMaxY(circle)));
        c.restoreGState();
        c.saveGState();
        c.setStrokeColor(CGColor::gray(1, 1));
    } else {
        c.setFillColor(CGColor::gray(1, 1));
        c.fillEllipseInRect(circle);
        c.setStrokeColor(CGColor::rgb(0.737, 0.737, 0.718, 1));
    }
    c.setLineWidth(2);
    c.strokeEllipseInRect(CGRectInset(circle, 1, 1));
    c.restoreGState();
}

HXMultiSelectCell::HXMultiSelectCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : HXHomeTrayCell(style, reuseIdentifier) {}

std::shared_ptr<HXMultiSelectCell> HXMultiSelectCell::initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                                   const std::string& reuseIdentifier) {
    auto cell = std::make_shared<HXMultiSelectCell>(style, reuseIdentifier);
    cell->selectionToggle_ = HXView::create(CGRectMake(10, 8, 25, 25));
    cell->selectionToggle_->setBackgroundColor(UIColor::clearColor());
    cell->selectionToggle_->setTag(HXBaseCell::kLeadingIconTag);
    std::weak_ptr<HXMultiSelectCell> weak = cell;
    cell->selectionToggle_->setDrawBlock([weak](HXView& v, CGContext& c) {
        auto s = weak.lock();
        HXDrawSelectionCircle(c, CGRectInset(v.bounds(), 2, 2), s && s->isSelected());
    });
    cell->contentView()->addSubview(cell->selectionToggle_);
    return cell;
}

void HXMultiSelectCell::setSelectedAnimated(bool selected, bool animated) {
    HXHomeTrayCell::setSelectedAnimated(selected, animated);
    if (selectionToggle_) selectionToggle_->setNeedsDisplay();
}

void HXMultiSelectCell::layoutSubviews() {
    HXHomeTrayCell::layoutSubviews();
    if (!selectionToggle_ || !textLabel()) return;
    const CGRect mark = selectionToggle_->frame();
    CGRect f = textLabel()->frame();
    const double shift = mark.origin.x + mark.size.width;
    f.origin.x += shift;
    f.size.width = std::max(0.0, f.size.width - shift);
    textLabel()->setFrame(f);
}
