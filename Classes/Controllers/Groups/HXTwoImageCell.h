#pragma once
// A row of the member grid: two square tiles side by side, each with its picture, a name band
// with an optional badge, an optional title pill (the creator mark) and a remove button on its
// top-right corner that shows only in removal mode. The cell holds two opaque objects and reports
// taps, long presses and remove taps on each tile to its delegate.

#include "Classes/Views/HXBaseCell.h"

#include "Platform/CoreData/NSManagedObject.h"
#include <memory>
#include <string>

class HXButton;
class HXImageView;
class HXTwoImageCell;
class HXTwoImageLabelView;
class UILabel;
class UIImage;

class HXTwoImageCellDelegate {
public:
    virtual ~HXTwoImageCellDelegate() = default;
    virtual void tappedFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell& cell) = 0;
    virtual void tappedSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell& cell) = 0;
    virtual void longPressOnFirstObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) {}
    virtual void longPressOnSecondObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) {}
    virtual void tappedRemoveButtonForFirstObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) {}
    virtual void tappedRemoveButtonForSecondObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) {}
    virtual bool shouldShowRemoveButtonForFirstObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) { return true; }
    virtual bool shouldShowRemoveButtonForSecondObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) { return true; }
};

class HXTwoImageCell : public HXBaseCell {
public:
    HXTwoImageCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXTwoImageCell> initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                        const std::string& reuseIdentifier);
    // The tile side: 126 on the phone, 116 on the pad.
    static CGFloat tileSide();

    void setFirstImageURLStringAndPlaceholderImageNameAndTitleForObject(const std::string& url, const std::string& placeholder,
                                                                       const std::string& title, NSManagedObjectPtr object);
    void setSecondImageURLStringAndPlaceholderImageNameAndTitleForObject(const std::string& url, const std::string& placeholder,
                                                                        const std::string& title, NSManagedObjectPtr object);
    void setBadgeForFirstImageWithImageAndBadgeColor(std::shared_ptr<UIImage> image, UIColorPtr color);
    void setBadgeForSecondImageWithImageAndBadgeColor(std::shared_ptr<UIImage> image, UIColorPtr color);
    void setTitleForFirstImageWithBackgroundColor(const std::string& title, UIColorPtr color);
    void setTitleForSecondImageWithBackgroundColor(const std::string& title, UIColorPtr color);
    void setHxEditing(bool editing) { setHxEditingAnimated(editing, false); }
    void setHxEditingAnimated(bool editing, bool animated);

    void prepareForReuse() override;
    void layoutSubviews() override;

    std::weak_ptr<HXTwoImageCellDelegate> delegate;

    struct Tile {
        NSManagedObjectPtr object;
        std::shared_ptr<HXImageView> imageView;
        std::shared_ptr<HXTwoImageLabelView> band;
        std::shared_ptr<HXButton> removeButton;
        std::shared_ptr<UILabel> pill;
    };
    const Tile& first() const { return tiles_[0]; }
    const Tile& second() const { return tiles_[1]; }

private:
    void build(int index);
    void setTile(int index, const std::string& url, const std::string& placeholder, const std::string& title,
                 NSManagedObjectPtr object);
    void setBadge(int index, std::shared_ptr<UIImage> image, UIColorPtr color);
    void setPill(int index, const std::string& title, UIColorPtr color);
    void report(int index, int what);
    Tile tiles_[2];
    unsigned editingGeneration_ = 0;
};
