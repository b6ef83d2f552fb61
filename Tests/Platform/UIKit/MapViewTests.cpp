// The map view over the emulator's static map image: the region's image fetched and drawn, pins at
// coordinates and a tap selecting one, the user's location, and panning and zooming fetching the
// image of the new region.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/MKMapSnapshotter.h"
#include "Platform/UIKit/MKPinAnnotationView.h"

#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

// A fixed annotation: coordinate and title are set once and never change. A pin made without a
// title answers nullopt rather than an empty string, so the map sees it as having none.
class Pin : public MKAnnotation {
public:
    explicit Pin(CLLocationCoordinate2D c, std::string t = "") : c_(c), t_(std::move(t)) {}
    CLLocationCoordinate2D coordinate() const override { return c_; }
    std::optional<std::string> title() const override { return t_.empty() ? std::nullopt : std::optional<std::string>(t_); }

private:
    CLLocationCoordinate2D c_;
    std::string t_;
};

// Records what the map reports. Selections go into a list and accessory taps into a counter,
// rather than flags, so a report that came twice would show up in the checks for exactly one.
class Selections : public MKMapViewDelegate {
public:
    std::vector<std::shared_ptr<MKAnnotation>> selected;
    int accessoryTaps = 0;
    void mapViewDidSelectAnnotation(MKMapView&, const std::shared_ptr<MKAnnotation>& a) override { selected.push_back(a); }
    void mapViewCalloutAccessoryControlTapped(MKMapView&, const std::shared_ptr<MKAnnotation>&) override { ++accessoryTaps; }
};

// One emulator serves the whole suite, while the window, map and delegate are made anew for each
// test. The map sits at the window's origin with a size of 320 by 240, so a point in the map is
// also the same point in the window, and the tests use converted coordinates directly for taps and
// pixel reads.
class MapViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { emulator = new HuxloTest::ServiceEmulator(); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    void SetUp() override {
        previousBase = MKMapView::staticMapBaseURL();
        // The address is static on MKMapView and is set before the map exists, so no request of
        // the new map can go to the previous address.
        MKMapView::setStaticMapBaseURL(emulator->rootURL() + "/maps/api/staticmap");
        window = UIWindow::create();
        window->makeKeyAndVisible();
        map = MKMapView::create({0, 0, 320, 240});
        selections = std::make_shared<Selections>();
        map->delegate = selections;
        window->addSubview(map);
    }
    // The base address and the key are shared by all maps in the process. Left as they are, they
    // would reach later tests, one of which checks that no key is sent.
    void TearDown() override {
        window->setHidden(true);
        MKMapView::setStaticMapBaseURL(previousBase);
        MKMapView::setStaticMapAPIKey("");
    }
    static HuxloTest::ServiceEmulator* emulator;
    std::string previousBase;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<MKMapView> map;
    std::shared_ptr<Selections> selections;
};
HuxloTest::ServiceEmulator* MapViewTest::emulator = nullptr;

TEST_F(MapViewTest, TheServiceKeyGoesWithEveryImageRequestEscaped) {
    MKMapView::setStaticMapAPIKey("k&1 2");
    map->setRegionAnimated(MKCoordinateRegionMake({1.5, 2.5}, {0.01, 0.01}), false);
    const std::string url = map->requestedURL();
    // The expected ending is 14 characters long: "&" becomes %26 and the space %20, so the key
    // cannot break into further parameters. Comparing the end of the address also fixes the key as
    // the last parameter.
    EXPECT_EQ(url.substr(url.size() - 14), "&key=k%261%202") << url;
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return map->mapImage() != nullptr; }));
}

TEST_F(MapViewTest, TheRegionsImageIsFetchedAndPinsStandAtTheirCoordinates) {
    const CLLocationCoordinate2D spot{40.7484, -73.9857};
    map->setRegionAnimated(MKCoordinateRegionMake(spot, {0.01, 0.01}), false);
    EXPECT_NE(map->requestedURL().find("center=40.748400,-73.985700"), std::string::npos);
    EXPECT_NE(map->requestedURL().find("size=320x240"), std::string::npos);
    EXPECT_EQ(map->requestedURL().find("key="), std::string::npos) << "no key set, none sent";
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return map->mapImage() != nullptr; }));
    // The region's centre has to land in the middle of the view: 320 / 2 = 160 and 240 / 2 = 120.
    CGPoint centre = map->convertCoordinateToPointToView(spot, nullptr);
    EXPECT_NEAR(centre.x, 160, 1e-6);
    EXPECT_NEAR(centre.y, 120, 1e-6);

    auto pin = std::make_shared<Pin>(CLLocationCoordinate2D{40.7494, -73.9837}, "Empire State");
    map->addAnnotation(pin);
    // The same object is added a second time on purpose; the map must keep one entry for it.
    map->addAnnotation(pin);
    EXPECT_EQ(map->annotations().size(), 1u);
    map->showsUserLocation = true;
    // This lies south-west of the centre while the pin stands north-east of it, so the two marks
    // do not cover each other when their colours are read.
    map->setUserLocation(CLLocationCoordinate2D{40.7464, -73.9877});
    cairo_surface_t* s = window->compositedSurface();
    EXPECT_EQ(rgbAt(s, 10, 10), (std::array<int, 3>{233, 229, 220}));   // the service's map picture
    CGPoint head = map->convertCoordinateToPointToView(pin->coordinate(), nullptr);
    // The pin's tip is on the coordinate and its head above it, so the red is looked for 14 points
    // higher up.
    auto red = rgbAt(s, head.x, head.y - 14);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 60);
    CGPoint user = map->convertCoordinateToPointToView(*map->userLocation(), nullptr);
    auto blue = rgbAt(s, user.x, user.y);
    EXPECT_GT(blue[2], 200);
    EXPECT_LT(blue[0], 60);

    // A tap on the pin's head selects it; its callout's detail button is reported.
    window->tapAt({head.x, head.y - 14});
    // The selection may be reported some time after the tap, so the test waits for it and then
    // checks that it came just once.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !selections->selected.empty(); }, 60)) << "the pin's selection";
    ASSERT_EQ(selections->selected.size(), 1u);
    EXPECT_EQ(map->selectedAnnotation(), pin);
    window->compositedSurface();
    CGRect accessory = map->calloutAccessoryFrame();
    ASSERT_FALSE(CGRectIsEmpty(accessory));
    // Keeps the second tap from following directly on the first.
    HuxloTest::runFor(0.4);
    window->tapAt({accessory.origin.x + 10, accessory.origin.y + 10});
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return selections->accessoryTaps > 0; }, 60)) << "the callout button's report";
    EXPECT_EQ(selections->accessoryTaps, 1);
}

TEST_F(MapViewTest, PanningAndZoomingFetchTheNewRegion) {
    const CLLocationCoordinate2D spot{51.5007, -0.1246};
    map->setRegionAnimated(MKCoordinateRegionMake(spot, {0.01, 0.02}), false);
    std::string first = map->requestedURL();
    map->zoomBy(2);
    // Zooming by 2 halves the span: 0.02 degrees of longitude become 0.01. The drag below is
    // reckoned from this smaller span.
    EXPECT_DOUBLE_EQ(map->region().span.longitudeDelta, 0.01);
    EXPECT_NE(map->requestedURL(), first);
    std::string zoomed = map->requestedURL();

    // A drag of 160 points to the right moves the centre half a span to the west.
    window->touchDown({100, 100});
    // From 100 to 260 is 160 of the map's 320 points, and half of 0.01 degrees is 0.005. One point
    // is about 0.00003 degrees, so the tolerance of 0.0001 allows some three points; losing a
    // single 10 point step would fail.
    for (int x = 110; x <= 260; x += 10) window->touchMove({double(x), 100});
    window->touchUp({260, 100});
    EXPECT_NEAR(map->region().center.longitude, spot.longitude - 0.005, 1e-4);
    EXPECT_NE(map->requestedURL(), zoomed);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return map->mapImage() != nullptr; }));

    // Without scrolling a drag changes nothing.
    map->scrollEnabled = false;
    auto before = map->region().center.longitude;
    window->touchDown({100, 100});
    for (int x = 110; x <= 200; x += 10) window->touchMove({double(x), 100});
    window->touchUp({200, 100});
    // Compared exactly, since an ignored drag must not touch the region at all.
    EXPECT_EQ(map->region().center.longitude, before);
}

}  // namespace

namespace {

// The snapshotter: the region's image at the size and scale asked, delivered on the queue given,
// coordinates mapped onto it; a map service that fails gives an error and no snapshot.
TEST_F(MapViewTest, TheSnapshotterDeliversTheRegionsImageOrAnError) {
    MKMapSnapshotOptions options;
    options.region = MKCoordinateRegionMake({46.5547, 7.9792}, {0.008, 0.008});
    options.size = {228, 150};
    options.scale = 2;
    auto snapshotter = MKMapSnapshotter::create(options);
    EXPECT_NE(snapshotter->requestURL().find("center=46.554700,7.979200"), std::string::npos) << snapshotter->requestURL();
    EXPECT_NE(snapshotter->requestURL().find("size=228x150&scale=2"), std::string::npos) << snapshotter->requestURL();
    std::shared_ptr<MKMapSnapshot> snapshot;
    // Stands for "the handler has not run". Success and failure both overwrite it, so one wait
    // covers either outcome.
    std::string error = "none yet";
    snapshotter->startWithQueueCompletionHandler(DispatchQueue::main(), [&](std::shared_ptr<MKMapSnapshot> s, const std::string& e) {
        snapshot = s;
        error = e;
    });
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return error != "none yet"; }, 60)) << "the snapshot's answer";
    ASSERT_TRUE(snapshot && snapshot->image()) << error;
    // The size stays in points; at scale 2 the bitmap behind it has 456 by 300 pixels.
    EXPECT_EQ(snapshot->image()->size(), (CGSize{228, 150}));
    EXPECT_EQ(snapshot->image()->scale(), 2);
    CGPoint centre = snapshot->pointForCoordinate({46.5547, 7.9792});
    EXPECT_NEAR(centre.x, 114, 1e-6);
    EXPECT_NEAR(centre.y, 75, 1e-6);
    // Half the span of 0.008 to the north and west is the image's top left corner, so the region's
    // edges meet the image's edges although the image is not square.
    CGPoint corner = snapshot->pointForCoordinate({46.5547 + 0.004, 7.9792 - 0.004});
    EXPECT_NEAR(corner.x, 0, 1e-6);
    EXPECT_NEAR(corner.y, 0, 1e-6);

    // The snapshotter takes its address from the map view's static setting, so a new one made
    // after this change asks for a path that fails.
    MKMapView::setStaticMapBaseURL(emulator->rootURL() + "/no-such-map");
    // Both results are reset first; otherwise the second wait would end at once on the first
    // answer.
    error = "none yet";
    snapshot = nullptr;
    // The test keeps no reference to this snapshotter, and its answer must arrive all the same.
    MKMapSnapshotter::create(options)->startWithQueueCompletionHandler(DispatchQueue::main(), [&](std::shared_ptr<MKMapSnapshot> s, const std::string& e) {
        snapshot = s;
        error = e;
    });
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return error != "none yet"; }, 60)) << "the failed snapshot's answer";
    EXPECT_FALSE(snapshot);
    EXPECT_FALSE(error.empty());
}

// The pin's image: red head on top, the tip at the bottom centre, which the centre offset puts on
// the point the pin is drawn at.
TEST_F(MapViewTest, ThePinsTipIsAtItsBottomCentre) {
    auto pin = MKPinAnnotationView::create(nullptr, "");
    auto image = pin->image();
    ASSERT_TRUE(image && image->CGImage());
    EXPECT_EQ(image->size(), (CGSize{MKPinAnnotationView::kWidth, MKPinAnnotationView::kHeight}));
    // Pixels are addressed in the bitmap's own units, so each position in points is multiplied by
    // the scale.
    const double s = image->scale();
    // Half the width serves for both x and y: a round head as wide as the pin has its middle that
    // far below the top.
    CGPixel head = image->CGImage()->pixelAt(int(MKPinAnnotationView::kWidth / 2 * s), int(MKPinAnnotationView::kWidth / 2 * s));
    EXPECT_TRUE(head.r > 180 && head.g < 80) << int(head.r) << "," << int(head.g);
    CGPixel needle = image->CGImage()->pixelAt(int(MKPinAnnotationView::kWidth / 2 * s), int((MKPinAnnotationView::kHeight - 1) * s));
    EXPECT_GT(needle.a, 128) << "the needle reaches the bottom";
    // Same row as the needle's end but at the left edge; it must be clear, which shows that the
    // pin has narrowed to a tip there.
    CGPixel beside = image->CGImage()->pixelAt(1, int((MKPinAnnotationView::kHeight - 1) * s));
    EXPECT_EQ(beside.a, 0);
    // Negative y is upwards: with the view's centre half a height above the point, its bottom edge
    // lies on the point.
    EXPECT_EQ(pin->centerOffset().y, -MKPinAnnotationView::kHeight / 2);
}

}  // namespace
