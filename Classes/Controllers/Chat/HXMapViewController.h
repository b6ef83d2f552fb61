#pragma once
// The full-screen map of a message's location: one pin titled with the venue, its callout open, and
// its detail button offering to open the spot in the system's maps.

#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

class HXAttachment;
class HXMapAnnotation;

class HXMapViewController : public UIViewController, public MKMapViewDelegate {
public:
    explicit HXMapViewController(std::shared_ptr<HXAttachment> locationAttachment);
    static std::shared_ptr<HXMapViewController> initWithLocationAttachment(std::shared_ptr<HXAttachment> attachment);

    const std::shared_ptr<MKMapView>& mapView() const { return mapView_; }
    const std::shared_ptr<HXMapAnnotation>& annotation() const { return annotation_; }

    // The address handed to the system for the spot: "maps:q=<lat>,<lng>", six decimals each.
    std::string mapsURL() const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void mapViewCalloutAccessoryControlTapped(MKMapView& map, const std::shared_ptr<MKAnnotation>& annotation) override;

private:
    std::shared_ptr<HXAttachment> locationAttachment_;
    std::shared_ptr<MKMapView> mapView_;
    std::shared_ptr<HXMapAnnotation> annotation_;
};
