#pragma once
// The base of the table rows: the selection colour, the dark-table look, left and right indents,
// and a row filled from an address-book contact, a relationship or a group member.

#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>
#include <string>

class HXBaseCell : public UITableViewCell {
public:
    // The tag of the icon a screen puts at the start of a row's content view.
    static constexpr NSInteger kLeadingIconTag = 666902;

    HXBaseCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXBaseCell> initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                    const std::string& reuseIdentifier) {
        return std::make_shared<HXBaseCell>(style, reuseIdentifier);
    }

    void setupDarkBackground();
    void setupForDarkBackground();
    // Title and detail from the first matching kind: address-book contact, phone number, e-mail
    // address, relationship, group member. Any other object changes nothing.
    void configureWithContactObject(const std::shared_ptr<NSManagedObject>& object);

    CGFloat leftIndent() const { return leftIndent_; }
    void setLeftIndent(CGFloat x);
    CGFloat rightIndent() const { return rightIndent_; }
    void setRightIndent(CGFloat x);

    void setSelectedAnimated(bool selected, bool animated) override;
    void setHighlightedAnimated(bool highlighted, bool animated) override;
    void layoutSubviews() override;

private:
    CGFloat leftIndent_ = 0, rightIndent_ = 0;
};
