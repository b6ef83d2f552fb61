#pragma once
// The region text is laid out in: a width (and a height, usually unlimited), with a padding at
// each end of every line fragment. A text view can make the width follow its own.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <limits>
#include <memory>

class NSLayoutManager;

class NSTextContainer {
public:
    static constexpr CGFloat kUnlimitedHeight = std::numeric_limits<float>::max();
    explicit NSTextContainer(CGSize size = {0, kUnlimitedHeight}) : size_(size) {}
    static std::shared_ptr<NSTextContainer> create(CGSize size) { return std::make_shared<NSTextContainer>(size); }

    CGSize size() const { return size_; }
    void setSize(CGSize s);
    // Space kept free at both ends of every line (5 points by default).
    CGFloat lineFragmentPadding() const { return padding_; }
    void setLineFragmentPadding(CGFloat p);
    bool widthTracksTextView = false;
    bool heightTracksTextView = false;

    NSLayoutManager* layoutManager() const { return layoutManager_; }

private:
    friend class NSLayoutManager;
    CGSize size_;
    CGFloat padding_ = 5;
    NSLayoutManager* layoutManager_ = nullptr;
};
