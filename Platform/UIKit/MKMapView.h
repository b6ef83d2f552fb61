#pragma once
// A map view over the static map image a map service serves: a region (centre and span), pins at
// coordinates with an optional callout title, the user's location as a blue dot, a tap on a pin
// selecting it. Panning and zooming (a drag, a double tap, or setRegion) fetch the image for the new
// region; an answer for a region no longer shown is dropped. Coordinates map linearly onto the view
// within the region, which is what a small map of a few hundred metres needs.

#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIImage;

struct CLLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
};
struct MKCoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
};
struct MKCoordinateRegion {
    CLLocationCoordinate2D center;
    MKCoordinateSpan span;
};
inline MKCoordinateRegion MKCoordinateRegionMake(CLLocationCoordinate2D center, MKCoordinateSpan span) { return {center, span}; }

class MKAnnotation {
public:
    virtual ~MKAnnotation() = default;
    virtual CLLocationCoordinate2D coordinate() const = 0;
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual std::optional<std::string> subtitle() const { return std::nullopt; }
};

class MKMapView;

class MKMapViewDelegate {
public:
    virtual ~MKMapViewDelegate() = default;
    virtual void mapViewRegionDidChangeAnimated(MKMapView& map, bool animated) {}
    virtual void mapViewDidSelectAnnotation(MKMapView& map, const std::shared_ptr<MKAnnotation>& annotation) {}
    // The detail button of an open callout was tapped.
    virtual void mapViewCalloutAccessoryControlTapped(MKMapView& map, const std::shared_ptr<MKAnnotation>& annotation) {}
};

class MKMapView : public UIView {
public:
    explicit MKMapView(CGRect frame = CGRectZero);
    static std::shared_ptr<MKMapView> create(CGRect frame = CGRectZero);
    ~MKMapView() override;

    // Where the static map images come from: "<base>?center=<lat>,<lng>&zoom=<z>&size=<w>x<h>&scale=<s>".
    static void setStaticMapBaseURL(const std::string& url);
    static std::string staticMapBaseURL();
    // Sent as "&key=<key>" when not empty.
    static void setStaticMapAPIKey(const std::string& key);
    static std::string staticMapAPIKey();
    // The address of the static map image of a region drawn at a size in points and a scale.
    static std::string staticMapURLForRegionSizeScale(MKCoordinateRegion region, CGSize size, double scale);

    std::weak_ptr<MKMapViewDelegate> delegate;
    bool scrollEnabled = true;
    bool zoomEnabled = true;
    bool showsUserLocation = false;

    MKCoordinateRegion region() const { return region_; }
    void setRegionAnimated(MKCoordinateRegion region, bool animated);
    void setCenterCoordinateAnimated(CLLocationCoordinate2D center, bool animated);
    // Zooms about the centre: a factor above 1 shows a smaller area.
    void zoomBy(double factor);
    void setUserLocation(std::optional<CLLocationCoordinate2D> location);
    std::optional<CLLocationCoordinate2D> userLocation() const { return userLocation_; }

    void addAnnotation(std::shared_ptr<MKAnnotation> annotation);
    void removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation);
    void removeAnnotations();
    const std::vector<std::shared_ptr<MKAnnotation>>& annotations() const { return annotations_; }
    void selectAnnotationAnimated(const std::shared_ptr<MKAnnotation>& annotation, bool animated);
    std::shared_ptr<MKAnnotation> selectedAnnotation() const { return selected_.lock(); }

    CGPoint convertCoordinateToPointToView(CLLocationCoordinate2D coordinate, const UIView* view) const;
    CLLocationCoordinate2D convertPointToCoordinateFromView(CGPoint point, const UIView* view) const;

    // The image of the region shown (none until it arrived) and the address it came from.
    std::shared_ptr<UIImage> mapImage() const { return image_; }
    const std::string& requestedURL() const { return requestedURL_; }
    // The callout's detail button, in the view's coordinates (empty when no callout is open).
    CGRect calloutAccessoryFrame() const { return accessoryFrame_; }

    void drawRect(CGRect rect) override;
    void layoutSubviews() override;

private:
    void build();
    void fetchImage();
    void handleTap(CGPoint point);
    int zoomLevel() const;

    MKCoordinateRegion region_{{0, 0}, {0.01, 0.01}};
    std::optional<CLLocationCoordinate2D> userLocation_;
    std::vector<std::shared_ptr<MKAnnotation>> annotations_;
    std::weak_ptr<MKAnnotation> selected_;
    std::shared_ptr<UIImage> image_;
    std::string requestedURL_;
    CGSize fetchedSize_{0, 0};
    CGRect accessoryFrame_ = CGRectZero;
    CGPoint panStart_{0, 0};
    MKCoordinateRegion panRegion_{};
};
