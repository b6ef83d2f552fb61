#pragma once
// Icons rendered from the application's PDF resources at any point size and the screen's scale,
// and their tinted variants: a one-colour silhouette, a silhouette with a one-point drop shadow,
// and a filled icon with a drop shadow and an inner shadow. Plain renderings live in the shared
// image cache (scope "pdf", memory and disk); styled variants in a memory cache of their own.
// Every result is upright (its first row is the icon's top).

#include "Platform/Text/NSAttributedString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"

#include <memory>
#include <optional>
#include <string>

namespace UIImagePDFImageCreation {

// "PDFIMAGE-<name>-{w, h}-<scale>", the plain rendering's key in the shared cache.
std::string plainRenderingKey(const std::string& name, CGSize size);

// None for a name without a type part, or a file missing or unreadable (and nothing is cached).
std::shared_ptr<UIImage> imageFromPDFNamedAtSize(const std::string& name, CGSize size);
std::shared_ptr<UIImage> maskedImageFromPDFNamedAtSizeWithColor(const std::string& name, CGSize size,
                                                                const UIColorPtr& color);
std::shared_ptr<UIImage> imageFromImageAtSizeWithColor(const std::shared_ptr<UIImage>& image, CGSize size,
                                                       const UIColorPtr& color);
std::shared_ptr<UIImage> maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(const std::string& name,
                                                                                       CGSize size,
                                                                                       const UIColorPtr& color,
                                                                                       const UIColorPtr& shadowColor,
                                                                                       bool shadowTop);
std::shared_ptr<UIImage> maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTopAndPadding(
    const std::string& name, CGSize size, const UIColorPtr& color, const UIColorPtr& shadowColor, bool shadowTop,
    CGFloat padding);
std::shared_ptr<UIImage> imageFromPDFNamedAtSizeWithFillColorShadowColorShadowAtTopInnerShadowColorInnerShadowOffsetInnerShadowSize(
    const std::string& name, CGSize size, const UIColorPtr& fillColor, const UIColorPtr& shadowColor, bool shadowAtTop,
    const UIColorPtr& innerShadowColor, CGSize innerShadowOffset, CGFloat innerShadowSize);
// The white silhouette on black. Not cached.
std::shared_ptr<UIImage> invertedImageFromPDFNamedAtSize(const std::string& name, CGSize size);
// The image's silhouette in the colour, one point taller. Not cached.
std::shared_ptr<UIImage> styledImageWithColor(const std::shared_ptr<UIImage>& image, const UIColorPtr& color);

// Readies what a first rendering would otherwise pay for where it is asked: the icons' PDFs made
// from their drawings and the PDF reader's one-time set-up. For the image queue at launch.
void prepareRenderer();

// Empties the styled variants' memory cache (memory warnings, tests).
// The styled variants kept at most; a memory warning empties them.
inline constexpr std::size_t kStyleCacheLimit = 256;
void clearStyleCache();
size_t styleCacheCount();

}  // namespace UIImagePDFImageCreation

// The size a text needs within the constraint: (ceil(width), ceil(height + 1)); zero for none.
CGSize HXSuggestedSizeForAttributedString(const std::optional<NSAttributedString>& text, CGSize constraint);
