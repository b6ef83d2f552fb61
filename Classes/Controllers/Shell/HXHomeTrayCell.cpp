/*
 * Lays out and fills a table row made of an avatar, a name and an optional detail text. The image
 * setter decides whether the avatar sits in the content view. Layout reads that same fact back, so
 * rows without a picture give its room to the name. Reuse empties the labels and the image but
 * leaves the avatar in place until the image setter runs again.
 */
#include "Classes/Controllers/Shell/HXHomeTrayCell.h"

#include "Classes/Views/HXImageView.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"

#include <algorithm>

HXHomeTrayCell::HXHomeTrayCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : HXBaseCell(style, reuseIdentifier) {
    avatarImage_ = HXImageView::create();
    avatarImage_->setImageViewType(4);
    avatarImage_->setBackgroundColor(UIColor::clearColor());
    setBackgroundColor(UIColor::clearColor());
    setupForDarkBackground();
    textLabel()->setFont(UIFont::boldSystemFontOfSize(18));
    textLabel()->setBackgroundColor(UIColor::clearColor());
    if (auto detail = detailTextLabel()) {
        detail->setFont(UIFont::systemFontOfSize(13));
        detail->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1.0));
        detail->setBackgroundColor(UIColor::clearColor());
    }
    layer()->setShouldRasterize(false);
}

// Being in the content view is the only record of whether the avatar is shown; no separate flag
// has to be kept in step with it.
bool HXHomeTrayCell::avatarShown() const { return avatarImage_->superview().get() == contentView().get(); }

void HXHomeTrayCell::setImageUrlStringAndPlaceholderImageNameAndFadeIn(const std::string& url,
                                                                      const std::string& placeholder, bool fade) {
    updateImageFrame();
    avatarImage_->setImageWithURLStringPlaceholderImageNameAndFadeIn(url, placeholder, fade);
    // One non-empty string is enough to show the avatar. With both empty it leaves the content
    // view, and the next layout moves the name left.
    if (!url.empty() || !placeholder.empty()) {
        if (!avatarShown()) contentView()->addSubview(avatarImage_);
    } else if (avatarShown()) {
        avatarImage_->removeFromSuperview();
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void HXHomeTrayCell::setupLightContactStyle() {
    textLabel()->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.816, 0.816, 0.784, 1.0));
    avatarImage_->setImageViewType(4);
    avatarImage_->setBackgroundColor(UIColor::clearColor());
    setBackgroundView(nullptr);
}

void HXHomeTrayCell::updateImageFrame() {
    // A row 44 high gives a side of 28, placed at 7, 7.
    CGFloat side = bounds().size.height - 16;
    avatarImage_->setFrame({{7, 7}, {side, side}});
}

void HXHomeTrayCell::layoutSubviews() {
    HXBaseCell::layoutSubviews();
    updateImageFrame();
    auto name = textLabel();
    auto detail = detailTextLabel();
    CGFloat avatarRoom = avatarShown() ? avatarImage_->frame().size.width + 7 : 0;
    if (repositionTextLabels_) {
        CGFloat D = 0;
        if (detail && !detail->text().empty()) {
            detail->sizeToFit();
            D = detail->frame().size.width;
        }
        CGFloat left = leftIndent() + avatarRoom;
        // With a width of 320, no indents, an avatar room of 35 and a detail 50 wide, the text
        // area starts at 35 and is 225 wide. After the inset the name runs from 45 to 250, and the
        // detail starts at 260.
        CGRect text{{left, 0}, {bounds().size.width - left - rightIndent() - (D > 0 ? D + 10 : 0), bounds().size.height}};
        name->setFrame(CGRectInset(text, 10, 8));
        if (D > 0) detail->setFrame({{bounds().size.width - rightIndent() - D - 10, 12}, detail->frame().size});
        return;
    }
    if (!avatarShown()) return;
    CGFloat limit = contentView()->bounds().size.width - avatarRoom;
    // The shift is added to the frames the base layout has just set, so that call must come first.
    for (auto label : {name, detail}) {
        if (!label) continue;
        CGRect f = label->frame();
        f.origin.x += avatarRoom;
        f.size.width = std::min(f.size.width, limit);
        label->setFrame(f);
    }
}

void HXHomeTrayCell::prepareForReuse() {
    HXBaseCell::prepareForReuse();
    for (auto label : {textLabel(), detailTextLabel()}) {
        if (!label) continue;
        label->setText("");
        label->setAttributedText(std::nullopt);
    }
    setAccessoryView(nullptr);
    avatarImage_->clear();
}

std::string HXHomeTrayCell::accessibilityLabel() const {
    auto* self = const_cast<HXHomeTrayCell*>(this);
    std::string name = self->textLabel()->text();
    std::string detail = self->detailTextLabel() ? self->detailTextLabel()->text() : std::string();
    if (!name.empty() && !detail.empty()) return name + " " + detail;
    return name.empty() ? detail : name;
}
