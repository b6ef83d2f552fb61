#pragma once
// One web image in the result grid: its thumbnail filling a rounded tile.

#include "Classes/Views/HXImageView.h"
#include "Platform/UIKit/UICollectionView.h"

#include <memory>
#include <string>

class HXSeekraImageViewCell : public UICollectionViewCell {
public:
    explicit HXSeekraImageViewCell(CGRect frame = CGRectZero);
    std::shared_ptr<HXImageView> imageView() const { return imageView_; }
    // Loads the address; the placeholder's colour shows until the picture has arrived.
    void setImageViewUrlWithPlaceholder(const std::string& url, const std::shared_ptr<UIImage>& placeholder);
    // Whether the thumbnail has loaded.
    bool showsImage() const { return imageView_->hasImage(); }
    void prepareForReuse() override;
    void layoutSubviews() override;

protected:
    std::shared_ptr<HXImageView> imageView_;
};
