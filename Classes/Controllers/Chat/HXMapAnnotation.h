#pragma once
// A pin on a map: where it stands and its callout's title and subtitle.

#include "Platform/UIKit/MKMapView.h"

#include <optional>
#include <string>

class HXMapAnnotation : public MKAnnotation {
public:
    explicit HXMapAnnotation(CLLocationCoordinate2D coordinate) : coordinate_(coordinate) {}
    static std::shared_ptr<HXMapAnnotation> initWithCoordinate(CLLocationCoordinate2D c) { return std::make_shared<HXMapAnnotation>(c); }

    CLLocationCoordinate2D coordinate() const override { return coordinate_; }
    void setCoordinate(CLLocationCoordinate2D c) { coordinate_ = c; }
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> t) { title_ = std::move(t); }
    std::optional<std::string> subtitle() const override { return subtitle_; }
    void setSubtitle(std::optional<std::string> s) { subtitle_ = std::move(s); }

private:
    CLLocationCoordinate2D coordinate_;
    std::optional<std::string> title_, subtitle_;
};
