#include "Classes/Views/HXIconButton.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"

HXIconButton::HXIconButton(std::string pdfName, std::string highlightedPdfName, UIColorPtr tint, CGSize size)
    : UIButton(CGRectZero),
      pdfName_(std::move(pdfName)),
      highlightedPdfName_(std::move(highlightedPdfName)),
      iconSize_(size),
      iconTintColor_(tint ? std::move(tint) : UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1)) {
    updateImages();
    adjustsImageWhenHighlighted = false;
}

std::shared_ptr<HXIconButton> HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize(
    const std::string& pdfName, const std::string& highlightedPdfName, const UIColorPtr& tint, CGSize size) {
    return std::make_shared<HXIconButton>(pdfName, highlightedPdfName, tint, size);
}

void HXIconButton::setIconTintColor(UIColorPtr c) {
    // The conversation list sets its news button's colour on every change of the list: the same
    // colour renders the same icons, so they are kept as they are.
    if (c && iconTintColor_ && *c == *iconTintColor_ && imageForState(UIControlStateNormal)) return;
    iconTintColor_ = std::move(c);
    updateImages();
}

void HXIconButton::updateImages() {
    using namespace UIImagePDFImageCreation;
    setImageForState(maskedImageFromPDFNamedAtSizeWithColor(pdfName_, iconSize_, iconTintColor_), UIControlStateNormal);
    setImageForState(maskedImageFromPDFNamedAtSizeWithColor(highlightedPdfName_, iconSize_, iconTintColor_),
                     UIControlStateHighlighted);
    setImageForState(maskedImageFromPDFNamedAtSizeWithColor(
                         pdfName_, iconSize_, iconTintColor_ ? iconTintColor_->colorWithAlphaComponent(0.8) : nullptr),
                     UIControlStateDisabled);
}
