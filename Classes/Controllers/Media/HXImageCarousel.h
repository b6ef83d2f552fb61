#pragma once
// The strip of photo-library assets shown by their previews. A picture can be inserted at a place
// (a camera shot or a picture from elsewhere); one item is the selection, marked by a round
// delete button on its corner. Taps on asset items and the delete button reach the delegate.

#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXGenericCarousel.h"
#include "Platform/System/ALAssetsLibrary.h"

#include <memory>
#include <optional>

class HXImageCarousel;
class UIImage;

class HXImageCarouselDelegate {
public:
    virtual ~HXImageCarouselDelegate() = default;
    // index: into items().
    virtual void imageCarouselPickedImageAtIndex(HXImageCarousel& carousel, int index) { (void)carousel; (void)index; }
    virtual void imageCarouselClearedImageAtIndex(HXImageCarousel& carousel, int index) { (void)carousel; (void)index; }
};

class HXImageCarousel : public HXGenericCarousel {
public:
    static constexpr double kItemSide = 75;

    explicit HXImageCarousel(CGRect frame = CGRectZero);
    static std::shared_ptr<HXImageCarousel> initWithFrame(CGRect frame = CGRectZero) {
        return std::make_shared<HXImageCarousel>(frame);
    }

    void setDelegate(std::weak_ptr<HXImageCarouselDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<HXButton>& deleteButton() const { return deleteButton_; }

    // An asset item: its preview (or its own thumbnail), a duration strip for a video, and an
    // invisible button over it that reports the tap. The item view made.
    std::shared_ptr<UIView> addAsset(const std::shared_ptr<ALAsset>& asset);
    // A picture at a place, selected; one not from the camera is remembered as the inserted one.
    std::shared_ptr<UIView> insertImageAtIndexFromCamera(const std::shared_ptr<UIImage>& image, int index, bool fromCamera);
    void removeImageAtIndex(int index);
    void removeSelectedItem();
    int maybeRemoveInsertedImage(int index);

    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    bool hasInsertedImage() const { return insertedImageIndex_.has_value(); }
    std::optional<int> insertedImageIndex() const { return insertedImageIndex_; }
    // Forgets the inserted picture's place (its view is gone).
    void forgetInsertedImage() { insertedImageIndex_.reset(); }

    void tappedImage(UIView* sender);
    void layoutSubviews() override;

private:
    std::weak_ptr<HXImageCarouselDelegate> delegate_;
    std::shared_ptr<HXButton> deleteButton_;
    std::optional<int> insertedImageIndex_;
    int selectedIndex_ = 0;
};
