/*
 * Shows a map region as one fetched static image, with the user's location, pins and a callout
 * drawn over it. The region is the central state: programmatic changes and finished gestures go
 * through setRegionAnimated, which limits it, asks for a new image and tells the delegate.
 * Conversions between points and coordinates are linear within the region, and both drawing and
 * tap handling use them. drawRect also records where the callout's button stands, which handleTap
 * reads later. Image replies arrive on the main queue and count only while their address is still
 * the one last requested.
 */
#include "Platform/UIKit/MKMapView.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {
// Guards both slots below. The getters return copies made under the lock, so a caller does not
// hold a reference that a setter could change meanwhile.
std::mutex gBaseMutex;
std::string& baseSlot() {
    // Allocated once and never destroyed, so it stays usable while other static objects are torn
    // down.
    static auto* s = new std::string("https://maps.googleapis.com/maps/api/staticmap");
    return *s;
}
std::string& keySlot() {
    static auto* s = new std::string;
    return *s;
}
Net::HTTPClient& mapClient() {
    static auto* client = new std::shared_ptr<Net::HTTPClient>(std::make_shared<Net::HTTPClient>(""));
    return **client;
}
constexpr double kPinRadius = 7;
// Static map images are small; a larger answer is not a map.
constexpr int64_t kMaximumImageBytes = 4 * 1024 * 1024;
}  // namespace

void MKMapView::setStaticMapBaseURL(const std::string& url) {
    std::lock_guard<std::mutex> guard(gBaseMutex);
    baseSlot() = url;
}

std::string MKMapView::staticMapBaseURL() {
    std::lock_guard<std::mutex> guard(gBaseMutex);
    return baseSlot();
}

void MKMapView::setStaticMapAPIKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(gBaseMutex);
    keySlot() = key;
}

std::string MKMapView::staticMapAPIKey() {
    std::lock_guard<std::mutex> guard(gBaseMutex);
    return keySlot();
}

MKMapView::MKMapView(CGRect frame) : UIView(frame) {}

std::shared_ptr<MKMapView> MKMapView::create(CGRect frame) {
    auto map = std::make_shared<MKMapView>(frame);
    map->build();
    return map;
}

MKMapView::~MKMapView() = default;

// Has to run after construction, from create: weak_from_this gives nothing until a shared_ptr owns
// the view.
void MKMapView::build() {
    setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.914, 0.898, 0.863, 1));
    setClipsToBounds(true);
    // The recognizers belong to the view, so their handlers hold it weakly; a strong pointer would
    // form a cycle and keep the view alive.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<MKMapView>(weak.lock()); };
    auto tap = UITapGestureRecognizer::create([self](UIGestureRecognizer& g) {
        if (auto s = self(); s && g.state() == UIGestureRecognizerStateEnded) s->handleTap(g.locationInView(s.get()));
    });
    auto doubleTap = UITapGestureRecognizer::create([self](UIGestureRecognizer& g) {
        if (auto s = self(); s && s->zoomEnabled && g.state() == UIGestureRecognizerStateEnded) {
            // The tapped point is converted before the region changes, then becomes the centre,
            // and the zoom keeps that centre. Both steps may request an image; the reply to the
            // first is dropped in fetchImage's callback because the address has moved on.
            s->setCenterCoordinateAnimated(s->convertPointToCoordinateFromView(g.locationInView(s.get()), s.get()), false);
            s->zoomBy(2);
        }
    });
    doubleTap->setNumberOfTapsRequired(2);
    auto pan = UIPanGestureRecognizer::create([self](UIGestureRecognizer& g) {
        auto s = self();
        if (!s || !s->scrollEnabled) return;
        auto& p = static_cast<UIPanGestureRecognizer&>(g);
        // The translation is taken as the whole movement since the start, so it is applied to this
        // saved region; applying it to region_ would count earlier steps again.
        if (g.state() == UIGestureRecognizerStateBegan) s->panRegion_ = s->region_;
        if (g.state() == UIGestureRecognizerStateChanged || g.state() == UIGestureRecognizerStateEnded) {
            CGPoint t = p.translationInView(s.get());
            CGSize size = s->bounds().size;
            if (size.width <= 0 || size.height <= 0) return;
            MKCoordinateRegion r = s->panRegion_;
            // The centre moves against the finger: 32 points to the right in a view 320 wide with
            // a span of 0.01 moves it 0.001 west. Latitude has the other sign because y grows
            // downwards.
            r.center.longitude -= t.x / size.width * r.span.longitudeDelta;
            r.center.latitude += t.y / size.height * r.span.latitudeDelta;
            s->region_ = r;
            s->setNeedsDisplay();
            // While the finger moves, only the region and the drawing change; limits, the image
            // request and the delegate call wait for the end of the drag.
            if (g.state() == UIGestureRecognizerStateEnded) s->setRegionAnimated(r, false);
        }
    });
    addGestureRecognizer(tap);
    addGestureRecognizer(doubleTap);
    addGestureRecognizer(pan);
}

namespace {
// Level 0 fits 360 degrees into 256 points and each further level halves the span: a width of 256
// and a span of 90 give log2(4) = 2. The result is rounded to a whole level and kept from 0 to 21;
// the lower limits on width and span keep the logarithm finite.
int zoomLevelFor(MKCoordinateRegion region, CGSize size) {
    double width = std::max(1.0, size.width);
    double span = std::max(1e-9, region.span.longitudeDelta);
    int zoom = static_cast<int>(std::lround(std::log2(360.0 * width / (256.0 * span))));
    return std::clamp(zoom, 0, 21);
}
}  // namespace

int MKMapView::zoomLevel() const { return zoomLevelFor(region_, bounds().size); }

std::string MKMapView::staticMapURLForRegionSizeScale(MKCoordinateRegion region, CGSize size, double scale) {
    char query[256];
    std::snprintf(query, sizeof query, "?center=%.6f,%.6f&zoom=%d&size=%.0fx%.0f&scale=%.0f", region.center.latitude,
                  region.center.longitude, zoomLevelFor(region, size), std::floor(size.width), std::floor(size.height), scale);
    std::string url = staticMapBaseURL() + query;
    // The key is escaped because it becomes part of the query; with no key set the parameter is
    // left out.
    if (const std::string key = staticMapAPIKey(); !key.empty()) url += "&key=" + Net::URLEncoding::percentEscape(key);
    return url;
}

void MKMapView::setRegionAnimated(MKCoordinateRegion region, bool animated) {
    // The spans stay above zero because the coordinate conversions divide by them.
    region.span.latitudeDelta = std::clamp(region.span.latitudeDelta, 1e-6, 180.0);
    region.span.longitudeDelta = std::clamp(region.span.longitudeDelta, 1e-6, 360.0);
    region.center.latitude = std::clamp(region.center.latitude, -85.0, 85.0);
    region_ = region;
    fetchImage();
    setNeedsDisplay();
    // Told last, so the delegate already sees the new region. The animated flag is only passed on;
    // the region changes at once.
    if (auto d = delegate.lock()) d->mapViewRegionDidChangeAnimated(*this, animated);
}

void MKMapView::setCenterCoordinateAnimated(CLLocationCoordinate2D center, bool animated) {
    MKCoordinateRegion r = region_;
    r.center = center;
    setRegionAnimated(r, animated);
}

void MKMapView::zoomBy(double factor) {
    // Zero would divide by zero and a negative factor would turn the spans negative. A factor of 2
    // halves both spans, and one below 1 zooms out.
    if (factor <= 0) return;
    MKCoordinateRegion r = region_;
    r.span.latitudeDelta /= factor;
    r.span.longitudeDelta /= factor;
    setRegionAnimated(r, false);
}

void MKMapView::setUserLocation(std::optional<CLLocationCoordinate2D> location) {
    // No value removes the dot at the next drawing.
    userLocation_ = location;
    setNeedsDisplay();
}

void MKMapView::fetchImage() {
    CGSize size = bounds().size;
    // A view without a size yet asks for nothing and leaves fetchedSize_ alone, so layoutSubviews
    // tries again once there is a size.
    if (size.width < 1 || size.height < 1) return;
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    std::string url = staticMapURLForRegionSizeScale(region_, size, scale);
    // The address holds the centre, zoom, size and scale, so an equal one would bring the same
    // request again.
    if (url == requestedURL_) return;
    requestedURL_ = url;
    fetchedSize_ = size;
    Net::HTTPRequest request;
    request.url = url;
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto task = mapClient().HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [weak, url](const std::shared_ptr<Net::HTTPTask>& task) {
            auto self = std::static_pointer_cast<MKMapView>(weak.lock());
            // The view may be gone, or a later region may have been requested meanwhile; a late
            // reply must not replace the newer picture.
            if (!self || self->requestedURL_ != url) return;
            const std::string& body = task->responseData();
            auto image = UIImage::imageWithData(std::vector<std::uint8_t>(body.begin(), body.end()),
                                                UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1);
            // An answer that cannot be decoded leaves the earlier picture in place.
            if (!image) return;
            self->image_ = image;
            self->setNeedsDisplay();
        },
        [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {});
    task->setMaximumDownloadLength(kMaximumImageBytes);
    // The callback changes view state, so it runs on the main queue.
    task->setSuccessCallbackQueue(DispatchQueue::main());
    task->setFailureCallbackQueue(DispatchQueue::main());
    mapClient().enqueueHTTPRequestOperation(task);
}

void MKMapView::layoutSubviews() {
    UIView::layoutSubviews();
    // Compared with the size of the last request, so a layout pass at the same size does not fetch
    // again.
    if (bounds().size.width != fetchedSize_.width || bounds().size.height != fetchedSize_.height) fetchImage();
}

void MKMapView::addAnnotation(std::shared_ptr<MKAnnotation> annotation) {
    if (!annotation) return;
    // Annotations are compared by pointer, so the same object is held once, while two objects at
    // one place both stay.
    if (std::find(annotations_.begin(), annotations_.end(), annotation) == annotations_.end()) annotations_.push_back(annotation);
    setNeedsDisplay();
}

void MKMapView::removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation) {
    annotations_.erase(std::remove(annotations_.begin(), annotations_.end(), annotation), annotations_.end());
    // Removing the selected annotation also ends the selection, even if someone else still holds
    // the object.
    if (selected_.lock() == annotation) selected_.reset();
    setNeedsDisplay();
}

void MKMapView::removeAnnotations() {
    annotations_.clear();
    selected_.reset();
    setNeedsDisplay();
}

void MKMapView::selectAnnotationAnimated(const std::shared_ptr<MKAnnotation>& annotation, bool) {
    // A null annotation clears the selection, and then the delegate is not told.
    selected_ = annotation;
    setNeedsDisplay();
    if (annotation)
        if (auto d = delegate.lock()) d->mapViewDidSelectAnnotation(*this, annotation);
}

// The result is in the map's own space when no view is given. With a span of 0.01 and a width of
// 320, a coordinate 0.0025 east of the centre gives x = 0.0075 / 0.01 * 320 = 240.
CGPoint MKMapView::convertCoordinateToPointToView(CLLocationCoordinate2D c, const UIView* view) const {
    CGSize size = bounds().size;
    double left = region_.center.longitude - region_.span.longitudeDelta / 2;
    double top = region_.center.latitude + region_.span.latitudeDelta / 2;
    CGPoint p{(c.longitude - left) / region_.span.longitudeDelta * size.width, (top - c.latitude) / region_.span.latitudeDelta * size.height};
    return view ? convertPointToView(p, view) : p;
}

// The inverse of the conversion above. A size below 1 counts as 1 here, so a view not laid out yet
// does not divide by zero.
CLLocationCoordinate2D MKMapView::convertPointToCoordinateFromView(CGPoint point, const UIView* view) const {
    CGPoint p = view ? convertPointFromView(point, view) : point;
    CGSize size = bounds().size;
    double left = region_.center.longitude - region_.span.longitudeDelta / 2;
    double top = region_.center.latitude + region_.span.latitudeDelta / 2;
    return {top - p.y / std::max(1.0, size.height) * region_.span.latitudeDelta,
            left + p.x / std::max(1.0, size.width) * region_.span.longitudeDelta};
}

void MKMapView::handleTap(CGPoint point) {
    auto selected = selected_.lock();
    // The callout's button comes first, because a pin may lie within reach of the same point. The
    // frame is the one left by the last drawing.
    if (selected && CGRectContainsPoint(accessoryFrame_, point)) {
        if (auto d = delegate.lock()) d->mapViewCalloutAccessoryControlTapped(*this, selected);
        return;
    }
    // The pin nearest the tap, within a finger's reach of its head.
    std::shared_ptr<MKAnnotation> hit;
    // Distances stay squared, so no root is needed; the reach is 22 points from the head's centre,
    // which drawRect puts 14 above the tip. On a tie the later annotation wins, which is also the
    // one drawn on top.
    double best = 22 * 22;
    for (const auto& a : annotations_) {
        CGPoint tip = convertCoordinateToPointToView(a->coordinate(), nullptr);
        double dx = point.x - tip.x, dy = point.y - (tip.y - 14);
        if (dx * dx + dy * dy <= best) {
            best = dx * dx + dy * dy;
            hit = a;
        }
    }
    if (hit) selectAnnotationAnimated(hit, true);
    else if (selected) {
        // A tap away from the pins closes the callout, and its button's frame goes with it.
        selected_.reset();
        accessoryFrame_ = CGRectZero;
        setNeedsDisplay();
    }
}

void MKMapView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    if (image_) {
        UIImageDrawing::drawInRect(image_, b);
    } else {
        // The same colour as the view's background, shown until a picture arrives.
        ctx->setFillColor(CGColor::rgb(0.914, 0.898, 0.863));
        ctx->fillRect(b);
    }
    if (showsUserLocation && userLocation_) {
        CGPoint u = convertCoordinateToPointToView(*userLocation_, nullptr);
        // The white disc is 16 across and the blue one 12, which leaves a white ring 2 points
        // wide.
        ctx->setFillColor(CGColor::whiteColor());
        ctx->addEllipseInRect({u.x - 8, u.y - 8, 16, 16});
        ctx->fillPath();
        ctx->setFillColor(CGColor::rgb(0.0, 0.478, 1.0));
        ctx->addEllipseInRect({u.x - 6, u.y - 6, 12, 12});
        ctx->fillPath();
    }
    // Cleared before the pins are drawn, so that without a callout in this pass no old button area
    // stays tappable.
    accessoryFrame_ = CGRectZero;
    auto selected = selected_.lock();
    for (const auto& a : annotations_) {
        // A red pin: its tip marks the spot, its head stands above it.
        CGPoint tip = convertCoordinateToPointToView(a->coordinate(), nullptr);
        ctx->setStrokeColor(CGColor::gray(0.25));
        ctx->setLineWidth(2);
        ctx->moveToPoint(tip.x, tip.y);
        ctx->addLineToPoint(tip.x, tip.y - 14);
        ctx->strokePath();
        ctx->setFillColor(CGColor::rgb(0.86, 0.1, 0.1));
        ctx->addEllipseInRect({tip.x - kPinRadius, tip.y - 14 - kPinRadius, 2 * kPinRadius, 2 * kPinRadius});
        ctx->fillPath();
        if (a == selected && a->title() && !a->title()->empty()) {
            UIFont font = UIFont::boldSystemFontOfSize(14);
            CGSize text = NSStringDrawing::sizeWithFont(*a->title(), font);
            // The text has 8 points on either side and 30 more for the button: a text 100 wide
            // gives a box of 146. The box ends 28 above the tip, 7 clear of the pin's head, whose
            // top is at 21.
            double w = text.width + 16 + 30, h = 36;
            CGRect box{tip.x - w / 2, tip.y - 28 - h, w, h};
            ctx->setFillColor(CGColor::gray(1, 0.95));
            ctx->fillRect(box);
            ctx->setFillColor(CGColor::blackColor());
            NSStringDrawing::drawInRect(*ctx, *a->title(), {box.origin.x + 8, box.origin.y + (h - text.height) / 2, text.width, text.height},
                                        {{NSFontAttributeName, font}, {kCTForegroundColorAttributeName, CGColor::blackColor()}});
            // The tappable square of 26 leaves 5 points above and below in the box's height of 36;
            // the disc drawn in it is only 20 across.
            accessoryFrame_ = {box.origin.x + box.size.width - 30, box.origin.y + 5, 26, 26};
            ctx->setFillColor(CGColor::rgb(0.0, 0.478, 1.0));
            ctx->addEllipseInRect({accessoryFrame_.origin.x + 3, accessoryFrame_.origin.y + 3, 20, 20});
            ctx->fillPath();
        }
    }
}
