#include "Classes/Controllers/Chat/HXMapViewController.h"

#include "Classes/Controllers/Chat/HXMapAnnotation.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Views/HXAlertView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"

#include <cstdio>

HXMapViewController::HXMapViewController(std::shared_ptr<HXAttachment> attachment) : locationAttachment_(std::move(attachment)) {}

std::shared_ptr<HXMapViewController> HXMapViewController::initWithLocationAttachment(std::shared_ptr<HXAttachment> attachment) {
    auto screen = std::make_shared<HXMapViewController>(std::move(attachment));
    screen->mapView_ = MKMapView::create();
    screen->mapView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    screen->mapView_->delegate = std::static_pointer_cast<MKMapViewDelegate>(screen);
    CLLocationCoordinate2D spot{screen->locationAttachment_ ? screen->locationAttachment_->latValue() : 0,
                                screen->locationAttachment_ ? screen->locationAttachment_->lngValue() : 0};
    screen->annotation_ = HXMapAnnotation::initWithCoordinate(spot);
    if (screen->locationAttachment_) screen->annotation_->setTitle(screen->locationAttachment_->venueName());
    screen->mapView_->addAnnotation(screen->annotation_);
    return screen;
}

std::string HXMapViewController::mapsURL() const {
    char text[96];
    std::snprintf(text, sizeof text, "maps:q=%f,%f", annotation_->coordinate().latitude, annotation_->coordinate().longitude);
    return text;
}

void HXMapViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    if (locationAttachment_ && locationAttachment_->venueName()) setTitle(*locationAttachment_->venueName());
    mapView_->setFrame(view()->bounds());
    view()->addSubview(mapView_);
}

void HXMapViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    mapView_->setFrame(view()->bounds());
    mapView_->setRegionAnimated(MKCoordinateRegionMake(annotation_->coordinate(), {0.01, 0.01}), false);
}

void HXMapViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    mapView_->selectAnnotationAnimated(annotation_, true);
}

void HXMapViewController::mapViewCalloutAccessoryControlTapped(MKMapView&, const std::shared_ptr<MKAnnotation>&) {
    std::string url = mapsURL();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("open-in-maps-prompt"), nullptr, NSLocalizedString("cancel-label"), nullptr,
        NSLocalizedString("open-label"), [url](HXAlertView&) { UIApplication::sharedApplication()->openURL(url); }, false);
}
