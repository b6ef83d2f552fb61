#pragma once
// A platform button that shows a PDF icon in one colour, with its own highlighted icon.

#include "Platform/UIKit/UIButton.h"

#include <memory>
#include <string>

class HXIconButton : public UIButton {
public:
    // Both names are required (the same one may be given twice); no tint means the application blue.
    HXIconButton(std::string pdfName, std::string highlightedPdfName, UIColorPtr tint, CGSize size);
    static std::shared_ptr<HXIconButton> initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize(
        const std::string& pdfName, const std::string& highlightedPdfName, const UIColorPtr& tint, CGSize size);

    const std::string& pdfName() const { return pdfName_; }
    const std::string& highlightedPdfName() const { return highlightedPdfName_; }
    CGSize iconSize() const { return iconSize_; }
    UIColorPtr iconTintColor() const { return iconTintColor_; }
    void setIconTintColor(UIColorPtr c);

    void updateImages();
    CGSize sizeThatFits(CGSize size) const override { return iconSize_; }

private:
    std::string pdfName_, highlightedPdfName_;
    CGSize iconSize_;
    UIColorPtr iconTintColor_;
};
