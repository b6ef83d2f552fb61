#pragma once
// A still map image around a coordinate with a red pin at the spot, for message rows. The image
// is rendered off the main thread; the completion gets it on a background queue and is not called
// when no map could be had. Nothing is kept between calls: callers cache what they show.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <functional>
#include <memory>

class UIImage;

class HXMapSnapshotHelper {
public:
    // The snapshot spans this many degrees of latitude and of longitude around the spot.
    static constexpr double kSpanDegrees = 0.008;
    static void getSnapshotForLatitudeAndLongitudeAtSizeWithCompletionBlock(double latitude, double longitude, CGSize size,
                                                                           std::function<void(std::shared_ptr<UIImage>)> completion);
    // The size the map service is asked for: each side whose whole part is odd grows by one point.
    static CGSize snapshotSizeForSize(CGSize size);
};
