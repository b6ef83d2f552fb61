/*
 * Fills table rows from model objects and keeps their side indents. Kinds that lead to an
 * address-book contact share one filling routine, and a phone number or e-mail row then overwrites
 * the detail with its own value. The left indent becomes cell indentation as soon as it is set,
 * while the right one is only stored and takes effect in the next layout pass, after the base
 * class has placed the views.
 */
#include "Classes/Views/HXBaseCell.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Views/HXView.h"

#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"

namespace {
// Falls back to 1.0 when the screen reports no positive scale, so the layers never get a zero
// rasterization scale.
double screenScale() {
    double s = UIScreen::mainScreen()->scale();
    return s > 0 ? s : 1.0;
}

void setDetail(HXBaseCell& cell, const std::string& text) {
    if (auto d = cell.detailTextLabel()) d->setText(text);
}

// The detail goes by priority: a non-empty relationship reason, then phone numbers, then e-mail
// addresses, then empty text. The addresses are used only for a contact with no numbers at all.
void fillFromContact(HXBaseCell& cell, const HXABContact& contact) {
    if (auto t = cell.textLabel()) t->setText(contact.fullName().value_or(""));
    if (auto relationship = contact.relationship()) {
        if (auto reason = relationship->relationshipReason(); reason && !reason->empty()) {
            setDetail(cell, *reason);
            return;
        }
    }
    auto numbers = contact.phoneNumbers();
    if (!numbers.empty()) {
        std::string joined;
        for (auto& n : numbers) {
            auto normal = NSStringHXAdditions::normalizedPhoneNumber(n->phoneNumber().value_or(""));
            if (!normal || normal->empty()) continue;
            // The separator depends on the text joined so far, not on the position: if the first
            // number yields nothing and the second yields 555, the result is 555 with no leading
            // comma.
            if (!joined.empty()) joined += ", ";
            joined += *normal;
        }
        setDetail(cell, joined);
        return;
    }
    auto emails = contact.emailAddresses();
    if (!emails.empty()) {
        std::string joined;
        for (auto& e : emails) {
            if (!joined.empty()) joined += ", ";
            joined += e->emailAddress().value_or("");
        }
        setDetail(cell, joined);
        return;
    }
    // Clears the detail a reused cell may still hold from its previous row.
    setDetail(cell, "");
}
}  // namespace

HXBaseCell::HXBaseCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : UITableViewCell(style, reuseIdentifier) {
    layer()->setShouldRasterize(true);
    // A rasterized layer defaults to scale 1.0, which would look blurred on a denser screen.
    layer()->setRasterizationScale(screenScale());
    auto selected = HXView::create(bounds());
    selected->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.114, 0.69, 0.929, 1.0));
    selected->layer()->setShouldRasterize(true);
    selected->layer()->setRasterizationScale(screenScale());
    selected->setContentMode(UIViewContentModeRedraw);
    selected->setOpaque(true);
    setSelectedBackgroundView(selected);
    setOpaque(true);
}

void HXBaseCell::setupDarkBackground() {
    if (auto t = textLabel()) t->setTextColor(UIColor::colorWithWhiteAlpha(0.95, 1));
    if (auto d = detailTextLabel()) d->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.925, 0.922, 0.906, 1.0));
    auto background = UIView::create(bounds());
    background->setOpaque(true);
    background->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0));
    background->layer()->setShouldRasterize(true);
    background->layer()->setRasterizationScale(screenScale());
    setBackgroundView(background);
}

void HXBaseCell::setupForDarkBackground() {
    if (auto t = textLabel()) t->setTextColor(UIColor::colorWithWhiteAlpha(0.95, 1));
}

void HXBaseCell::configureWithContactObject(const std::shared_ptr<NSManagedObject>& object) {
    if (auto contact = std::dynamic_pointer_cast<HXABContact>(object)) {
        fillFromContact(*this, *contact);
    } else if (auto number = std::dynamic_pointer_cast<HXABPhoneNumber>(object)) {
        // The contact goes first because it also writes a detail, which the next line replaces
        // with this number.
        if (auto contact = number->contact()) fillFromContact(*this, *contact);
        setDetail(*this, NSStringHXAdditions::normalizedPhoneNumber(number->phoneNumber().value_or("")).value_or(""));
    } else if (auto email = std::dynamic_pointer_cast<HXABEmailAddress>(object)) {
        if (auto contact = email->contact()) fillFromContact(*this, *contact);
        setDetail(*this, email->emailAddress().value_or(""));
    } else if (auto relationship = std::dynamic_pointer_cast<HXRelationship>(object)) {
        if (auto contact = relationship->contact()) {
            fillFromContact(*this, *contact);
        } else {
            if (auto t = textLabel()) t->setText(relationship->name().value_or(""));
            setDetail(*this, relationship->relationshipReason().value_or(""));
        }
    } else if (auto member = std::dynamic_pointer_cast<HXMember>(object)) {
        if (auto t = textLabel()) t->setText(member->name().value_or(""));
    }
}

void HXBaseCell::setLeftIndent(CGFloat x) {
    leftIndent_ = x;
    auto icon = contentView()->viewWithTag(kLeadingIconTag);
    // A tag lookup also tests the view it starts from, so the content view itself is ruled out as
    // the icon.
    if (icon.get() == contentView().get()) icon = nullptr;
    if (x <= 0 && !icon) {
        indentationLevel = 0;
    } else {
        // With an icon at x 8, 40 wide, and an indent of 10, the width is 10 + 8 + 40 = 58 at
        // level 1. The icon must already be in the content view, since later additions are not
        // noticed until the next call.
        double width = x;
        if (icon) width += icon->frame().origin.x + icon->frame().size.width;
        indentationWidth = width;
        indentationLevel = 1;
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void HXBaseCell::setRightIndent(CGFloat x) {
    rightIndent_ = x;
    setNeedsLayout();
    setNeedsDisplay();
}

void HXBaseCell::setSelectedAnimated(bool selected, bool animated) {
    UITableViewCell::setSelectedAnimated(selected, animated);
    setNeedsDisplay();
}

void HXBaseCell::setHighlightedAnimated(bool highlighted, bool animated) {
    UITableViewCell::setHighlightedAnimated(highlighted, animated);
    setNeedsDisplay();
}

void HXBaseCell::layoutSubviews() {
    // Must come first: the shift below starts from the accessory frame the base layout sets, and
    // would add up over repeated passes without a fresh one.
    UITableViewCell::layoutSubviews();
    auto accessory = accessoryView();
    if (!accessory) return;
    CGRect a = accessory->frame();
    a.origin.x -= rightIndent_;
    accessory->setFrame(a);
    for (auto label : {textLabel(), detailTextLabel()}) {
        if (!label) continue;
        CGRect f = label->frame();
        // Keeps a gap of 10 before the shifted accessory: with the accessory at 280, a label from
        // 10 to 290 is cut to a width of 260 and ends at 270.
        if (CGRectGetMaxX(f) > a.origin.x) {
            f.size.width = a.origin.x - f.origin.x - 10;
            label->setFrame(f);
        }
    }
}
