#pragma once

#include "Platform/CoreGraphics/CGGeometry.h"

#include <memory>

// An inline box standing in for the character it is set on: layout gives that character the box's
// width and makes its line at least as tall as the box's ascent and descent, and draws nothing there
// (the caller lays its picture over the box). Two delegates are equal only when they are the same one.
class CTRunDelegate {
public:
    // `owner` is kept alive as long as the delegate (the caller's per-box record, if any).
    static CTRunDelegate create(CGFloat ascent, CGFloat descent, CGFloat width, std::shared_ptr<const void> owner = nullptr);
    CGFloat ascent() const { return box_->ascent; }
    CGFloat descent() const { return box_->descent; }
    CGFloat width() const { return box_->width; }
    const std::shared_ptr<const void>& owner() const { return box_->owner; }
    bool operator==(const CTRunDelegate& o) const { return box_ == o.box_; }

private:
    CTRunDelegate() = default;
    struct Box {
        CGFloat ascent, descent, width;
        std::shared_ptr<const void> owner;
    };
    std::shared_ptr<const Box> box_;
};
