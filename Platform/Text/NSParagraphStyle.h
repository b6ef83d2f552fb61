#pragma once
// Paragraph attributes of attributed text.

#include "Platform/CoreGraphics/CGGeometry.h"

enum NSTextAlignment : int {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

enum NSLineBreakMode : int {
    NSLineBreakByWordWrapping = 0,
    NSLineBreakByCharWrapping = 1,
    NSLineBreakByClipping = 2,
    NSLineBreakByTruncatingHead = 3,
    NSLineBreakByTruncatingTail = 4,
    NSLineBreakByTruncatingMiddle = 5,
};

struct NSParagraphStyle {
    NSTextAlignment alignment = NSTextAlignmentNatural;
    NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping;
    CGFloat lineSpacing = 0;             // added between the lines of a paragraph
    CGFloat paragraphSpacing = 0;        // added after a paragraph
    CGFloat paragraphSpacingBefore = 0;  // added before a paragraph (not the first)
    CGFloat headIndent = 0;              // leading edge of every line but the first
    CGFloat firstLineHeadIndent = 0;     // leading edge of the first line
    CGFloat tailIndent = 0;              // > 0: line end from the leading edge; <= 0: inset from the trailing edge
    CGFloat minimumLineHeight = 0;       // 0: no minimum
    CGFloat maximumLineHeight = 0;       // 0: no maximum
    CGFloat lineHeightMultiple = 0;      // 0: the natural height

    static const NSParagraphStyle& defaultParagraphStyle() {
        static const NSParagraphStyle style;
        return style;
    }
    bool operator==(const NSParagraphStyle&) const = default;
};

using NSMutableParagraphStyle = NSParagraphStyle;
