/*
 * Stores the segments by value together with the index of the selected one, and draws both.
 * Segments are addressed by size_t, while the selection is a signed NSInteger so that -1 can mean
 * none.
 */
#pragma once
// A row of segments (titles or images) of which one is selected: a tap on another segment selects
// it and sends value-changed; a momentary control selects nothing afterwards.

#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIImage.h"

#include <string>
#include <vector>

inline constexpr NSInteger UISegmentedControlNoSegment = -1;

class UISegmentedControl : public UIControl {
public:
    explicit UISegmentedControl(const std::vector<std::string>& titles = {});
    static std::shared_ptr<UISegmentedControl> create(const std::vector<std::string>& titles = {}) {
        return std::make_shared<UISegmentedControl>(titles);
    }

    size_t numberOfSegments() const { return segments_.size(); }
    // The animated flag of the inserts and of the removal is not used: the change shows at the
    // next redraw.
    void insertSegmentWithTitleAtIndexAnimated(const std::string& title, size_t index, bool animated);
    void insertSegmentWithImageAtIndexAnimated(std::shared_ptr<UIImage> image, size_t index, bool animated);
    void removeSegmentAtIndexAnimated(size_t index, bool animated);
    void removeAllSegments();
    void setTitleForSegmentAtIndex(const std::string& title, size_t index);
    std::string titleForSegmentAtIndex(size_t index) const;
    void setImageForSegmentAtIndex(std::shared_ptr<UIImage> image, size_t index);
    std::shared_ptr<UIImage> imageForSegmentAtIndex(size_t index) const;
    void setEnabledForSegmentAtIndex(bool enabled, size_t index);
    bool isEnabledForSegmentAtIndex(size_t index) const;
    void setWidthForSegmentAtIndex(double width, size_t index);

    NSInteger selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(NSInteger index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool m) { momentary_ = m; }

    // The segment under a point in the control's coordinates (-1 for none).
    NSInteger segmentIndexAtPoint(CGPoint p) const;
    CGRect rectForSegmentAtIndex(size_t index) const;

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override;
    void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    struct Segment {
        std::string title;
        // Wins over the title whenever it is set.
        std::shared_ptr<UIImage> image;
        bool enabled = true;
        // 0 takes an equal share of what the fixed widths leave; see rectForSegmentAtIndex.
        double width = 0;
    };
    std::vector<Segment> segments_;
    // Either -1 or a valid index into segments_: the inserts, the removals and the setter keep it
    // so.
    NSInteger selected_ = UISegmentedControlNoSegment;
    // Read when a touch ends, so switching it leaves a present selection as it is.
    bool momentary_ = false;
};
