// The map screen of a location attachment: one pin titled with the venue at the spot, the region
// shown, the pin's callout open, the open-in-maps prompt, and the screen drawn to the screens folder.
#include "Classes/Controllers/Chat/HXMapViewController.h"

#include "Classes/Controllers/Chat/HXMapAnnotation.h"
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
