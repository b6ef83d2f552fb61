#include "Classes/Controllers/Groups/HXTwoImageCell.h"

#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>

namespace {
enum Report { kTap, kLongPress, kRemove };
UIColorPtr defaultPillColor() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 0.9); }
std::string format1(const std::string& format, const std::string& value) {
    auto at = format.find("%@");
    return at == std::string::npos ? format : format.substr(0, at) + value + format.substr(at + 2);
}
}  // namespace

HXTwoImageCell::HXTwoImageCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : HXBaseCell(style, reuseIdentifier) {}

std::shared_ptr<HXTwoImageCell> HXTwoImageCell::initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                             const std::string& reuseIdentifier) {
    auto cell = std::make_shared<HXTwoImageCell>(style, reuseIdentifier);
    cell->build(0);
    cell->build(1);
    // Image views at the bottom, then the bands, the remove buttons and the pills.
    for (auto& t : cell->tiles_) cell->contentView()->addSubview(t.imageView);
    for (auto& t : cell->tiles_) cell->contentView()->addSubview(t.band);
    for (auto& t : cell->tiles_) cell->contentView()->addSubview(t.removeButton);
    for (auto& t : cell->tiles_) cell->contentView()->addSubview(t.pill);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setIsAccessibilityElement(false);
    return cell;
}

CGFloat HXTwoImageCell::tileSide() { return NSObjectHXAdditions::isIPad() ? 116 : 126; }

void HXTwoImageCell::build(int index) {
    Tile& t = tiles_[index];
    // The tile's size from the start: pictures are rendered to the view's size when they load.
    t.imageView = HXImageView::create(CGRectMake(0, 0, tileSide(), tileSide()));
    t.imageView->setImageViewType(1);
    t.imageView->cornerRadius = 6;
    t.imageView->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0));
    t.imageView->innerBackgroundColor = UIColor::colorWithRedGreenBlueAlpha(0.661, 0.721, 0.749, 1.0);
    t.imageView->setCacheScopeSalt("HXTwoImageCellDarkFlat");
    t.imageView->setUserInteractionEnabled(true);
    t.imageView->setOpaque(true);
    t.imageView->setHidden(true);
    t.imageView->setIsAccessibilityElement(true);
    std::weak_ptr<HXTwoImageCell> weak = std::static_pointer_cast<HXTwoImageCell>(shared_from_this());
    t.imageView->addGestureRecognizer(UITapGestureRecognizer::create([weak, index](UIGestureRecognizer&) {
        if (auto self = weak.lock()) self->report(index, kTap);
    }));
    t.imageView->addGestureRecognizer(UILongPressGestureRecognizer::create([weak, index](UIGestureRecognizer& g) {
        if (g.state() != UIGestureRecognizerStateBegan) return;
        if (auto self = weak.lock()) self->report(index, kLongPress);
    }));
    t.band = HXTwoImageLabelView::create();
    t.band->layer()->setShouldRasterize(true);
    if (index == 0) {
        t.band->setBackgroundColor(UIColor::colorWithWhiteAlpha(1.0, 0.1));
        t.band->setUserInteractionEnabled(false);
    } else {
        t.band->setBackgroundColor(UIColor::clearColor());
        t.band->setUserInteractionEnabled(true);
    }
    t.removeButton = HXButton::create();
    t.removeButton->configureRoundDeleteButtonWithImageSize(CGSizeMake(14, 14));
    t.removeButton->setHidden(true);
    t.removeButton->addTargetActionForControlEvents(nullptr, [weak, index](UIControl&, UIEvent*) {
        if (auto self = weak.lock()) self->report(index, kRemove);
    }, UIControlEventTouchUpInside);
    t.pill = UILabel::create();
    t.pill->setTextColor(UIColor::whiteColor());
    t.pill->setFont(UIFont::boldSystemFontOfSize(11));
    t.pill->setTextAlignment(NSTextAlignmentCenter);
    t.pill->setClipsToBounds(true);
    t.pill->setHidden(true);
    t.pill->setBackgroundColor(defaultPillColor());
}

void HXTwoImageCell::report(int index, int what) {
    auto object = tiles_[index].object;
    auto d = delegate.lock();
    if (!object || !d) return;
    if (what == kTap) {
        if (index == 0) d->tappedFirstObjectForCell(object, *this);
        else d->tappedSecondObjectForCell(object, *this);
    } else if (what == kLongPress) {
        if (index == 0) d->longPressOnFirstObjectForCell(object, *this);
        else d->longPressOnSecondObjectForCell(object, *this);
    } else {
        if (index == 0) d->tappedRemoveButtonForFirstObjectForCell(object, *this);
        else d->tappedRemoveButtonForSecondObjectForCell(object, *this);
    }
}

void HXTwoImageCell::setTile(int index, const std::string& url, const std::string& placeholder, const std::string& title,
                             NSManagedObjectPtr object) {
    Tile& t = tiles_[index];
    t.band->label()->setText(title);
    t.object = std::move(object);
    if (!url.empty() || !placeholder.empty()) {
        t.imageView->setImageWithURLStringPlaceholderImageName(url, placeholder);
        t.imageView->setHidden(false);
    } else {
        t.imageView->setImage(nullptr);
        t.imageView->setHidden(true);
    }
    setNeedsLayout();
}

void HXTwoImageCell::setFirstImageURLStringAndPlaceholderImageNameAndTitleForObject(const std::string& url,
                                                                                   const std::string& placeholder,
                                                                                   const std::string& title,
                                                                                   NSManagedObjectPtr object) {
    setTile(0, url, placeholder, title, std::move(object));
}
void HXTwoImageCell::setSecondImageURLStringAndPlaceholderImageNameAndTitleForObject(const std::string& url,
                                                                                    const std::string& placeholder,
                                                                                    const std::string& title,
                                                                                    NSManagedObjectPtr object) {
    setTile(1, url, placeholder, title, std::move(object));
}

void HXTwoImageCell::setBadge(int index, std::shared_ptr<UIImage> image, UIColorPtr color) {
    Tile& t = tiles_[index];
    t.band->badgeImageView()->setImage(std::move(image));
    t.band->setBadgeColor(color ? color : UIColor::colorWithWhiteAlpha(0, 0.5));
    t.band->setNeedsLayout();
}
void HXTwoImageCell::setBadgeForFirstImageWithImageAndBadgeColor(std::shared_ptr<UIImage> image, UIColorPtr color) {
    setBadge(0, std::move(image), std::move(color));
}
void HXTwoImageCell::setBadgeForSecondImageWithImageAndBadgeColor(std::shared_ptr<UIImage> image, UIColorPtr color) {
    setBadge(1, std::move(image), std::move(color));
}

void HXTwoImageCell::setPill(int index, const std::string& title, UIColorPtr color) {
    Tile& t = tiles_[index];
    t.pill->setText(title);
    t.pill->setBackgroundColor(color ? color->colorWithAlphaComponent(0.9) : defaultPillColor());
    t.imageView->setAccessibilityLabel(title);
    t.imageView->setAccessibilityHint(title);
    t.removeButton->setAccessibilityHintOverride(format1(NSLocalizedString("remove-x-label"), title));
    setNeedsLayout();
}
void HXTwoImageCell::setTitleForFirstImageWithBackgroundColor(const std::string& title, UIColorPtr color) {
    setPill(0, title, std::move(color));
}
void HXTwoImageCell::setTitleForSecondImageWithBackgroundColor(const std::string& title, UIColorPtr color) {
    setPill(1, title, std::move(color));
}

void HXTwoImageCell::setHxEditingAnimated(bool editing, bool animated) {
    bool show[2] = {true, true};
    if (auto d = delegate.lock()) {
        show[0] = d->shouldShowRemoveButtonForFirstObjectForCell(tiles_[0].object, *this);
        show[1] = d->shouldShowRemoveButtonForSecondObjectForCell(tiles_[1].object, *this);
    }
    if (editing) {
        for (int i = 0; i < 2; ++i)
            if (show[i]) tiles_[i].removeButton->setHidden(false);
    }
    const double target = editing ? 1.0 : 0.0;
    auto a = tiles_[0].removeButton, b = tiles_[1].removeButton;
    // A fade-out that ends after removal mode came back on must not hide the buttons again.
    const unsigned generation = ++editingGeneration_;
    std::weak_ptr<HXTwoImageCell> weak = std::static_pointer_cast<HXTwoImageCell>(shared_from_this());
    if (animated) {
        a->setAlpha(1.0 - target);
        b->setAlpha(1.0 - target);
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(
            0.2, 0, UIViewAnimationOptionAllowUserInteraction,
            [a, b, target] {
                a->setAlpha(target);
                b->setAlpha(target);
            },
            [a, b, editing, weak, generation](bool) {
                auto self = weak.lock();
                if (editing || !self || self->editingGeneration_ != generation) return;
                a->setHidden(true);
                b->setHidden(true);
            });
    } else {
        a->setAlpha(target);
        b->setAlpha(target);
        if (!editing) {
            a->setHidden(true);
            b->setHidden(true);
        }
    }
}

void HXTwoImageCell::prepareForReuse() {
    HXBaseCell::prepareForReuse();
    for (int i = 0; i < 2; ++i) {
        setTile(i, "", "", "", nullptr);
        setBadge(i, nullptr, nullptr);
        tiles_[i].pill->setText(std::string());
        tiles_[i].pill->setBackgroundColor(defaultPillColor());
    }
    setHxEditing(false);
}

void HXTwoImageCell::layoutSubviews() {
    HXBaseCell::layoutSubviews();
    CGRect content = CGRectInset(bounds(), 8, 8);
    content.origin.x += leftIndent();
    content.size.width -= leftIndent();
    const CGFloat side = tileSide();
    for (int i = 0; i < 2; ++i) {
        Tile& t = tiles_[i];
        CGFloat x = i == 0 ? content.origin.x : CGRectGetMaxX(content) - side;
        CGFloat y = content.origin.y;
        if (!t.band->label()->text().empty()) {
            t.imageView->setFrame(CGRectMake(x, y, side, side));
            t.band->setFrame(CGRectMake(x, y + side - 28, side, 28));
            t.removeButton->setFrame(CGRectMake(x + side - 26, y - 4, 30, 30));
        } else {
            t.band->setFrame(CGRectZero);
            t.removeButton->setFrame(CGRectZero);
        }
        const std::string pill = t.pill->text();
        if (!pill.empty()) {
            CGSize size = NSStringDrawing::sizeWithFont(pill, t.pill->font());
            CGFloat h = size.height + 6;
            t.pill->setFrame(CGRectMake(x + std::floor(side / 2 - size.width / 2 - 7), y + 10, size.width + 14, h));
            t.pill->layer()->setCornerRadius(std::floor(h / 2));
            t.pill->setHidden(false);
        } else {
            t.pill->setHidden(true);
        }
    }
}
