/*
 * Keeps a row of segments, lays them out, draws them and turns a finished touch into a selection.
 * Geometry comes from one place, rectForSegmentAtIndex, which both drawRect and
 * segmentIndexAtPoint use, so a segment is hit where it is drawn. Edits of the row adjust
 * selected_ so that it keeps naming the same segment, and end in a redraw; the frame is fitted to
 * the titles once, in the constructor, and not again when segments change.
 */
#include "Platform/UIKit/UISegmentedControl.h"

#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

UISegmentedControl::UISegmentedControl(const std::vector<std::string>& titles) : UIControl(CGRectZero) {
    for (auto& t : titles) segments_.push_back({t, nullptr, true, 0});
    setOpaque(false);
    setContentMode(UIViewContentModeRedraw);
    // Measured after the segments are in place; the size passed in is not looked at. Without
    // titles the frame is 0 wide and 29 high.
    CGSize s = sizeThatFits({0, 0});
    setFrame(CGRectMake(0, 0, s.width, s.height));
}

void UISegmentedControl::insertSegmentWithTitleAtIndexAnimated(const std::string& title, size_t index, bool) {
    // An index past the end appends: with 3 segments, 9 becomes 3.
    index = std::min(index, segments_.size());
    segments_.insert(segments_.begin() + long(index), Segment{title, nullptr, true, 0});
    // With 1 selected, an insertion at 0 or 1 moves the selection to 2 and one at 2 leaves it; no
    // selection is -1, below every index, and stays.
    if (selected_ >= NSInteger(index)) ++selected_;
    setNeedsDisplay();
}

void UISegmentedControl::insertSegmentWithImageAtIndexAnimated(std::shared_ptr<UIImage> image, size_t index, bool) {
    index = std::min(index, segments_.size());
    segments_.insert(segments_.begin() + long(index), Segment{"", std::move(image), true, 0});
    if (selected_ >= NSInteger(index)) ++selected_;
    setNeedsDisplay();
}

void UISegmentedControl::removeSegmentAtIndexAnimated(size_t index, bool) {
    if (index >= segments_.size()) return;
    segments_.erase(segments_.begin() + long(index));
    if (selected_ == NSInteger(index)) selected_ = UISegmentedControlNoSegment;
    else if (selected_ > NSInteger(index)) --selected_;
    setNeedsDisplay();
}

void UISegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = UISegmentedControlNoSegment;
    setNeedsDisplay();
}

void UISegmentedControl::setTitleForSegmentAtIndex(const std::string& title, size_t index) {
    if (index >= segments_.size()) return;
    segments_[index].title = title;
    // The image has to go, since drawing and measuring prefer it to the title. The other way round
    // the title is kept, and shows again once the image is set to null.
    segments_[index].image.reset();
    setNeedsDisplay();
}

std::string UISegmentedControl::titleForSegmentAtIndex(size_t index) const {
    return index < segments_.size() ? segments_[index].title : std::string();
}

void UISegmentedControl::setImageForSegmentAtIndex(std::shared_ptr<UIImage> image, size_t index) {
    if (index >= segments_.size()) return;
    segments_[index].image = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UISegmentedControl::imageForSegmentAtIndex(size_t index) const {
    return index < segments_.size() ? segments_[index].image : nullptr;
}

void UISegmentedControl::setEnabledForSegmentAtIndex(bool enabled, size_t index) {
    if (index >= segments_.size()) return;
    segments_[index].enabled = enabled;
    setNeedsDisplay();
}

bool UISegmentedControl::isEnabledForSegmentAtIndex(size_t index) const {
    return index < segments_.size() && segments_[index].enabled;
}

void UISegmentedControl::setWidthForSegmentAtIndex(double width, size_t index) {
    if (index >= segments_.size()) return;
    // Zero, and so a negative width too, means a share of the space that the fixed widths leave.
    segments_[index].width = std::max(0.0, width);
    setNeedsDisplay();
}

void UISegmentedControl::setSelectedSegmentIndex(NSInteger index) {
    if (index < -1 || index >= NSInteger(segments_.size())) index = UISegmentedControlNoSegment;
    selected_ = index;
    setNeedsDisplay();
}

CGRect UISegmentedControl::rectForSegmentAtIndex(size_t index) const {
    CGRect b = bounds();
    if (index >= segments_.size()) return CGRectZero;
    double fixed = 0;
    int flexible = 0;
    for (auto& s : segments_) {
        if (s.width > 0) fixed += s.width;
        else ++flexible;
    }
    // In 300 points, widths 60, 0 and 0 give (300 - 60) / 2 = 120 to each flexible segment, so the
    // last starts at 60 + 120 = 180. Fixed widths beyond the bounds leave the flexible ones 0.
    double each = flexible ? std::max(0.0, b.size.width - fixed) / flexible : 0;
    double x = 0;
    for (size_t i = 0; i < index; ++i) x += segments_[i].width > 0 ? segments_[i].width : each;
    double w = segments_[index].width > 0 ? segments_[index].width : each;
    return CGRectMake(x, 0, w, b.size.height);
}

NSInteger UISegmentedControl::segmentIndexAtPoint(CGPoint p) const {
    for (size_t i = 0; i < segments_.size(); ++i)
        if (CGRectContainsPoint(rectForSegmentAtIndex(i), p)) return NSInteger(i);
    return -1;
}

void UISegmentedControl::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
    if (!touch) return;
    // The point where the touch lifts decides, wherever it began.
    NSInteger i = segmentIndexAtPoint(touch->locationInView(this));
    if (i < 0 || !segments_[size_t(i)].enabled) return;
    if (momentary_) {
        selected_ = UISegmentedControlNoSegment;
        sendActionsForControlEvents(UIControlEventValueChanged, event);
        selected_ = i;
        sendActionsForControlEvents(UIControlEventValueChanged, event);
        selected_ = UISegmentedControlNoSegment;
        setNeedsDisplay();
        return;
    }
    if (i == selected_) return;
    // Selected before the send, so that a handler reads the new index. The setter itself sends
    // nothing, so a selection made by code is silent.
    setSelectedSegmentIndex(i);
    sendActionsForControlEvents(UIControlEventValueChanged, event);
}

CGSize UISegmentedControl::sizeThatFits(CGSize) const {
    UIFont font = UIFont::systemFontOfSize(13);
    double widest = 0;
    for (auto& s : segments_) {
        double w = s.image ? s.image->size().width : NSStringDrawing::sizeWithFont(s.title, font).width;
        widest = std::max(widest, w + 20);
    }
    // Room for equal segments: with two, the wider 42.3 and its 20 of padding, 2 x 62.3 = 124.6
    // becomes 125. Widths set by hand are not counted.
    return {std::ceil(widest * double(segments_.size())), 29};
}

void UISegmentedControl::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    // Half a point in, a 1-point stroke centred on the outline lies wholly inside the bounds.
    CGRect b = CGRectInset(bounds(), 0.5, 0.5);
    UIColorPtr tint = tintColor();
    if (!isEnabled()) tint = tint->colorWithAlphaComponent(0.4);
    CGPath outline;
    outline.addRoundedRect(b, 4, 4);
    ctx->saveGState();
    ctx->clipToPath(outline);
    for (size_t i = 0; i < segments_.size(); ++i) {
        CGRect r = rectForSegmentAtIndex(i);
        bool sel = NSInteger(i) == selected_;
        if (sel) {
            ctx->setFillColor(tint->CGColor());
            ctx->fillRect(r);
        }
        if (i > 0) {
            ctx->setFillColor(tint->CGColor());
            ctx->fillRect(CGRectMake(r.origin.x, 0, 1, r.size.height));
        }
        UIColorPtr fg = sel ? UIColor::whiteColor() : tint;
        if (!segments_[i].enabled) fg = fg->colorWithAlphaComponent(0.4);
        if (auto img = segments_[i].image) {
            CGSize s = img->size();
            // Centred at its own size, on whole points, and not scaled to the segment.
            UIImageDrawing::drawTemplateInRect(img,
                                               CGRectMake(std::floor(CGRectGetMidX(r) - s.width / 2),
                                                          std::floor(CGRectGetMidY(r) - s.height / 2), s.width, s.height),
                                               *fg);
        } else {
            NSParagraphStyle para;
            para.alignment = NSTextAlignmentCenter;
            para.lineBreakMode = NSLineBreakByTruncatingTail;
            NSAttributes a{{NSFontAttributeName, UIFont::systemFontOfSize(13)},
                           {NSForegroundColorAttributeName, fg->CGColor()},
                           {NSParagraphStyleAttributeName, para}};
            CGSize ts = NSStringDrawing::sizeWithAttributes(segments_[i].title, a);
            NSStringDrawing::drawInRect(*ctx, segments_[i].title,
                                        CGRectMake(r.origin.x + 4, std::floor((r.size.height - ts.height) / 2),
                                                   r.size.width - 8, ts.height),
                                        a);
        }
    }
    // The clip rounds the corners of the fills; it must be gone before the stroke, or the outer
    // half of the line would be cut off.
    ctx->restoreGState();
    ctx->setStrokeColor(tint->CGColor());
    ctx->setLineWidth(1);
    ctx->strokePath(outline);
}
