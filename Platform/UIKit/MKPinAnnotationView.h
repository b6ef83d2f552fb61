#pragma once
// The standard map pin: a coloured head on a needle whose tip marks the spot. The view's image is the
// pin drawn at the main screen's scale; its centre offset moves the image up so that, drawn centred on
// a point and then moved by the offset, the tip stands on the point.

#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <string>

class UIImage;

enum MKPinAnnotationColor { MKPinAnnotationColorRed = 0, MKPinAnnotationColorGreen = 1, MKPinAnnotationColorPurple = 2 };

class MKPinAnnotationView : public UIView {
public:
    MKPinAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier);
    static std::shared_ptr<MKPinAnnotationView> create(std::shared_ptr<MKAnnotation> annotation, const std::string& reuseIdentifier);

    static constexpr double kWidth = 16, kHeight = 24;

    std::shared_ptr<MKAnnotation> annotation() const { return annotation_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    MKPinAnnotationColor pinColor() const { return pinColor_; }
    void setPinColor(MKPinAnnotationColor color);
    std::shared_ptr<UIImage> image() const;
    CGPoint centerOffset() const { return {0, -kHeight / 2}; }

    void drawRect(CGRect rect) override;

private:
    std::shared_ptr<MKAnnotation> annotation_;
    std::string reuseIdentifier_;
    MKPinAnnotationColor pinColor_ = MKPinAnnotationColorRed;
    mutable std::shared_ptr<UIImage> image_;
};
