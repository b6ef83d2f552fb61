#include "Classes/Controllers/Chat/HXMapSnapshotHelper.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/MKMapSnapshotter.h"
#include "Platform/UIKit/MKPinAnnotationView.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

CGSize HXMapSnapshotHelper::snapshotSizeForSize(CGSize size) {
    auto even = [](double side) {
        const long whole = static_cast<long>(std::floor(side));
        return whole % 2 != 0 ? side + 1 : side;
    };
    return {even(size.width), even(size.height)};
}

void HXMapSnapshotHelper::getSnapshotForLatitudeAndLongitudeAtSizeWithCompletionBlock(
    double latitude, double longitude, CGSize size, std::function<void(std::shared_ptr<UIImage>)> completion) {
    if (!completion) return;
    MKMapSnapshotOptions options;
    options.region = MKCoordinateRegionMake({latitude, longitude}, {kSpanDegrees, kSpanDegrees});
    options.scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    options.showsPointsOfInterest = false;
    options.size = snapshotSizeForSize(size);
    auto snapshotter = MKMapSnapshotter::create(options);
    const CLLocationCoordinate2D spot{latitude, longitude};
    snapshotter->startWithQueueCompletionHandler(
        DispatchQueue::global(), [snapshotter, size, spot, completion](std::shared_ptr<MKMapSnapshot> snapshot, const std::string&) {
            // Without a map the caller keeps what it shows.
            if (!snapshot || !snapshot->image()) return;
            auto pin = MKPinAnnotationView::create(nullptr, "");
            auto pinImage = pin->image();
            const auto& map = snapshot->image();
            UIGraphicsBeginImageContextWithOptions(size, true, map->scale());
            UIImageDrawing::drawAtPoint(map, {0, 0});
            CGPoint point = snapshot->pointForCoordinate(spot);
            const CGSize mapSize = map->size();
            if (point.x >= 0 && point.y >= 0 && point.x <= mapSize.width && point.y <= mapSize.height && pinImage) {
                const CGRect frame = pin->frame();
                const CGPoint offset = pin->centerOffset();
                UIImageDrawing::drawAtPoint(pinImage, {point.x - frame.size.width / 2 + offset.x, point.y - frame.size.height / 2 + offset.y});
            }
            auto image = UIGraphicsGetImageFromCurrentImageContext();
            UIGraphicsEndImageContext();
            if (image) completion(image);
        });
}
