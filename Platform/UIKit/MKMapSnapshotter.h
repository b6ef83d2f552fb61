#pragma once
// A still image of a map region, as the map service serves it: options give the region, the size in
// points and the scale; the snapshot holds the image and maps coordinates onto it (linearly within
// the region, as the map view does). Starting fetches the image and hands the snapshot, or an error,
// to the completion on the queue given; nothing waits on the caller's thread.

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/MKMapView.h"

#include <functional>
#include <memory>
#include <string>

class UIImage;

struct MKMapSnapshotOptions {
    MKCoordinateRegion region{{0, 0}, {0.01, 0.01}};
    CGSize size{256, 256};
    double scale = 1;
    bool showsPointsOfInterest = true;
};

class MKMapSnapshot {
public:
    MKMapSnapshot(std::shared_ptr<UIImage> image, MKCoordinateRegion region, CGSize size);
    const std::shared_ptr<UIImage>& image() const { return image_; }
    // The point of the image (in points from its top-left corner) where the coordinate lies.
    CGPoint pointForCoordinate(CLLocationCoordinate2D coordinate) const;

private:
    std::shared_ptr<UIImage> image_;
    MKCoordinateRegion region_;
    CGSize size_;
};

class MKMapSnapshotter : public std::enable_shared_from_this<MKMapSnapshotter> {
public:
    using CompletionHandler = std::function<void(std::shared_ptr<MKMapSnapshot> snapshot, const std::string& error)>;

    explicit MKMapSnapshotter(MKMapSnapshotOptions options);
    static std::shared_ptr<MKMapSnapshotter> create(MKMapSnapshotOptions options);
    const MKMapSnapshotOptions& options() const { return options_; }
    // The image's address (from the map view's static map settings).
    std::string requestURL() const;
    // The completion runs once, on the queue: a snapshot, or none and the error's text.
    void startWithQueueCompletionHandler(DispatchQueuePtr queue, CompletionHandler completion);

private:
    MKMapSnapshotOptions options_;
};
