/*
 * Fetches a picture of a map region over HTTP and pairs it with the region and size it was asked
 * for, so that coordinates can be placed on it. The address comes from MKMapView, so its static
 * map settings apply here too. The outcomes of a started request reach the completion through the
 * chosen queue.
 */
#include "Platform/UIKit/MKMapSnapshotter.h"

#include "Platform/Net/HTTPClient.h"
#include "Platform/UIKit/UIImage.h"

namespace {
Net::HTTPClient& snapshotClient() {
    // Made on first use and never destroyed, so it outlasts the other static objects at exit.
    static auto* client = new std::shared_ptr<Net::HTTPClient>(std::make_shared<Net::HTTPClient>(""));
    return **client;
}
// Static map images are small; a larger answer is not a map.
constexpr int64_t kMaximumImageBytes = 4 * 1024 * 1024;
}  // namespace

MKMapSnapshot::MKMapSnapshot(std::shared_ptr<UIImage> image, MKCoordinateRegion region, CGSize size)
    : image_(std::move(image)), region_(region), size_(size) {}

// Latitude grows upwards while y grows downwards, so y is measured from the top edge. With centre
// (0, 0), spans of 0.01 and a size of 256 by 256, the centre lands on (128, 128). The lower limit
// on the spans prevents a division by zero.
CGPoint MKMapSnapshot::pointForCoordinate(CLLocationCoordinate2D c) const {
    const double left = region_.center.longitude - region_.span.longitudeDelta / 2;
    const double top = region_.center.latitude + region_.span.latitudeDelta / 2;
    return {(c.longitude - left) / std::max(1e-12, region_.span.longitudeDelta) * size_.width,
            (top - c.latitude) / std::max(1e-12, region_.span.latitudeDelta) * size_.height};
}

MKMapSnapshotter::MKMapSnapshotter(MKMapSnapshotOptions options) : options_(options) {}

std::shared_ptr<MKMapSnapshotter> MKMapSnapshotter::create(MKMapSnapshotOptions options) {
    return std::make_shared<MKMapSnapshotter>(options);
}

std::string MKMapSnapshotter::requestURL() const {
    return MKMapView::staticMapURLForRegionSizeScale(options_.region, options_.size, options_.scale);
}

void MKMapSnapshotter::startWithQueueCompletionHandler(DispatchQueuePtr queue, CompletionHandler completion) {
    // Without a completion nobody would get the result, so nothing is fetched.
    if (!completion) return;
    if (!queue) queue = DispatchQueue::main();
    if (options_.size.width < 1 || options_.size.height < 1) {
        // Even this early error goes through the queue, so callers get it the same way as a later
        // one.
        queue->async([completion] { completion(nullptr, "empty size"); });
        return;
    }
    Net::HTTPRequest request;
    request.url = requestURL();
    // The callbacks hold their own copy of the options and not the snapshotter, which may be
    // released while the request runs.
    const MKMapSnapshotOptions options = options_;
    auto task = snapshotClient().HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [completion, options](const std::shared_ptr<Net::HTTPTask>& task) {
            const std::string& body = task->responseData();
            auto image = UIImage::imageWithData(std::vector<std::uint8_t>(body.begin(), body.end()), options.scale);
            if (!image) {
                completion(nullptr, "not an image");
                return;
            }
            completion(std::make_shared<MKMapSnapshot>(image, options.region, options.size), "");
        },
        [completion](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) { completion(nullptr, error.localizedDescription.empty() ? "failed" : error.localizedDescription); });
    // The limit and both queues are set before the task is enqueued, so they hold from its start.
    task->setMaximumDownloadLength(kMaximumImageBytes);
    task->setSuccessCallbackQueue(queue);
    task->setFailureCallbackQueue(queue);
    snapshotClient().enqueueHTTPRequestOperation(task);
}
