// The map screen of a location attachment: one pin titled with the venue at the spot, the region
// shown, the pin's callout open, the open-in-maps prompt, and the screen drawn to the screens folder.
#include "Classes/Controllers/Chat/HXMapViewController.h"

#include "Classes/Controllers/Chat/HXMapAnnotation.h"
#include "Classes/Controllers/Chat/HXMapSnapshotHelper.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/MKPinAnnotationView.h"
#include "Platform/UIKit/UIImage.h"
#include "Tests/Support/TestRunLoop.h"

#include <atomic>
#include <mutex>
#include "Classes/Model/HXAttachment.h"
#include "Classes/Views/HXAlertView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Classes/Model/ModelTestFixture.h"
#include "Tests/Support/ScreenShots.h"
#include "Tests/Support/ServiceEmulator.h"

namespace {

class HXMapViewControllerTest : public ModelTest {};

TEST_F(HXMapViewControllerTest, AScreenFromALocationAttachment) {
    HuxloTest::ServiceEmulator emulator;
    std::string previous = MKMapView::staticMapBaseURL();
    MKMapView::setStaticMapBaseURL(emulator.rootURL() + "/maps/api/staticmap");
    auto attachment = HXAttachment::insertInDefaultManagedObjectContext();
    attachment->setType(std::string("location"));
    attachment->setLat(48.8584);
    attachment->setLng(2.2945);
    attachment->setVenueName(std::string("Eiffel Tower"));
    auto screen = HXMapViewController::initWithLocationAttachment(attachment);
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    window->setRootViewController(screen);
    screen->viewWillAppear(false);
    screen->viewDidAppear(false);
    EXPECT_EQ(screen->title(), "Eiffel Tower");
    ASSERT_EQ(screen->mapView()->annotations().size(), 1u);
    EXPECT_EQ(screen->annotation()->title().value_or(""), "Eiffel Tower");
    EXPECT_DOUBLE_EQ(screen->mapView()->region().span.latitudeDelta, 0.01);
    EXPECT_DOUBLE_EQ(screen->mapView()->region().center.latitude, 48.8584);
    EXPECT_EQ(screen->mapView()->selectedAnnotation(), screen->annotation());
    EXPECT_EQ(screen->mapsURL(), "maps:q=48.858400,2.294500");
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return screen->mapView()->mapImage() != nullptr; }));
    ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("map-screen")));
    window->setHidden(true);
    MKMapView::setStaticMapBaseURL(previous);

    // Without a venue: a screen and a pin without title.
    auto plain = HXAttachment::insertInDefaultManagedObjectContext();
    plain->setLat(1.0);
    plain->setLng(2.0);
    auto untitled = HXMapViewController::initWithLocationAttachment(plain);
    EXPECT_FALSE(untitled->annotation()->title());
}

}  // namespace

namespace {

// The map snapshot of a spot: asked of the map service with even sides, drawn at the size asked with
// the red pin's tip on the spot, handed over off the main thread; a failed map calls nothing back.
TEST(HXMapSnapshotHelperTest, AnEvenSizedMapWithItsPinAndNothingOnFailure) {
    HuxloTest::ServiceEmulator emulator;
    const std::string previous = MKMapView::staticMapBaseURL();
    MKMapView::setStaticMapBaseURL(emulator.rootURL() + "/maps/api/staticmap");
    EXPECT_EQ(HXMapSnapshotHelper::snapshotSizeForSize({227, 150}), (CGSize{228, 150}));
    EXPECT_EQ(HXMapSnapshotHelper::snapshotSizeForSize({226.5, 151.5}), (CGSize{226.5, 152.5}));

    std::mutex lock;
    std::shared_ptr<UIImage> got;
    bool onMain = true;
    HXMapSnapshotHelper::getSnapshotForLatitudeAndLongitudeAtSizeWithCompletionBlock(46.5547, 7.9792, {227, 150}, [&](std::shared_ptr<UIImage> image) {
        std::lock_guard<std::mutex> guard(lock);
        onMain = NSThread::isMainThread();
        got = image;
    });
    ASSERT_TRUE(HuxloTest::waitUntil([&] { std::lock_guard<std::mutex> guard(lock); return got != nullptr; }, 60))
        << "the snapshot of the spot from the emulator's map service";
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_FALSE(onMain);
    EXPECT_EQ(got->size(), (CGSize{227, 150}));
    ASSERT_TRUE(got->CGImage());
    const double scale = got->scale();
    auto at = [&](double x, double y) { return got->CGImage()->pixelAt(int(x * scale), int(y * scale)); };
    CGPixel ground = at(10, 10);
    EXPECT_EQ((std::array<int, 3>{ground.r, ground.g, ground.b}), (std::array<int, 3>{233, 229, 220}));
    // The head stands above the spot (228 wide asked, 227 drawn: the spot is at 114, 75).
    CGPixel head = at(114, 75 - MKPinAnnotationView::kHeight + MKPinAnnotationView::kWidth / 2);
    EXPECT_TRUE(head.r > 180 && head.g < 80 && head.b < 80) << int(head.r) << "," << int(head.g) << "," << int(head.b);

    // No map service: the completion is never called.
    MKMapView::setStaticMapBaseURL(emulator.rootURL() + "/no-such-map");
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    HXMapSnapshotHelper::getSnapshotForLatitudeAndLongitudeAtSizeWithCompletionBlock(1, 2, {100, 100}, [&](std::shared_ptr<UIImage>) { ++calls; });
    // A second, good request on the same client ends after the failed one.
    MKMapView::setStaticMapBaseURL(emulator.rootURL() + "/maps/api/staticmap");
    HXMapSnapshotHelper::getSnapshotForLatitudeAndLongitudeAtSizeWithCompletionBlock(1, 2, {100, 100}, [&](std::shared_ptr<UIImage>) { finished = true; });
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return finished.load(); }, 60));
    HuxloTest::runFor(0.2);
    EXPECT_EQ(calls.load(), 0);
    MKMapView::setStaticMapBaseURL(previous);
}

}  // namespace
