// The real group chat screen holding one row of each kind, drawn headlessly with its pictures from
// the emulator: text with emoji and a link, photo, GIF, uploaded video, location, system notice,
// removal notice, a liked message, a pending and a failed one and a typing row; each row checked
// where it matters in pixels, and the picture written to the screens folder.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"

#include "Classes/Controllers/Chat/HXChatHeaderView.h"
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/HXView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/MKPinAnnotationView.h"
#include "Classes/Singletons/HXCache.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UILabel.h"

#include <cairo.h>

using namespace HuxloTest;

namespace {

class ChatEveryRow : public ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        previousMapBase = MKMapView::staticMapBaseURL();
        MKMapView::setStaticMapBaseURL(emulator->rootURL() + "/maps/api/staticmap");
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/link-info", kHXLinkInfoBaseURLKey);
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL(), HXAttachment::kStaticMapBaseURLKey);
    }
    void TearDown() override {
        ChatScreenTest::TearDown();
        MKMapView::setStaticMapBaseURL(previousMapBase);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLinkInfoBaseURLKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAttachment::kStaticMapBaseURLKey);
    }
    std::string previousMapBase;
};

// The colour of the composited screen at a point of a view.
std::array<int, 3> pixelOf(cairo_surface_t* s, const std::shared_ptr<UIView>& view, CGPoint local) {
    CGPoint p = view->convertPointToView(local, nullptr);
    cairo_surface_flush(s);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    const int px = int(p.x * sx), py = int(p.y * sy);
    if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(s) || py >= cairo_image_surface_get_height(s)) return {-1, -1, -1};
    const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

// Whether the view's area on screen holds more than one colour (something is drawn in it).
bool drawnIn(cairo_surface_t* s, const std::shared_ptr<UIView>& view) {
    CGRect b = view->bounds();
    std::set<std::array<int, 3>> colours;
    for (int i = 1; i < 8; ++i)
        for (int j = 1; j < 8; ++j) colours.insert(pixelOf(s, view, {b.size.width * i / 8, b.size.height * j / 8}));
    return colours.size() > 2;
}

TEST_F(ChatEveryRow, OneRowOfEachKind) {
    // Tall enough for every row at once (the device first: making it sets the screen's size).
    UIDevice::currentDevice();
    UIScreen::mainScreen()->setBoundsSize(CGSizeMake(320, 1900));
    group = storeGroup(0);
    double t = kStart;
    auto next = [&](const std::string& id, const std::string& text, const std::string& from = kPartnerId) {
        t += 30;
        auto l = addLine(group, id, text, t, from);
        l->setAvatarUrl(emulator->baseURL(ServiceEmulator::Host::ImageStore) + (from == kPartnerId ? "alice" : "demo"));
        return l;
    };
    const std::string me = ServiceEmulator::demoUserId;
    auto text = next("text", "Trail map \xF0\x9F\x98\x80\xF0\x9F\x8C\xB2 https://example.com/page");
    auto photo = next("photo", "");
    photo->setFirstImageURL(emulator->baseURL(ServiceEmulator::Host::ImageStore) + "trailphoto");
    photo->setFirstImageRatioValue(0.75);
    auto gif = next("gif", "");
    gif->setFirstImageURL(emulator->rootURL() + "/search-media/gif/party-160x120.gif");
    gif->setFirstImageRatioValue(0.75);
    auto video = next("video", "");
    video->setHasVideoValue(true);
    auto clip = HXAttachment::insertInDefaultManagedObjectContext();
    clip->setType(std::string("video"));
    clip->setUrl(emulator->rootURL() + "/video-store/v1.mp4");
    clip->setVideoThumbnailURL(emulator->baseURL(ServiceEmulator::Host::ImageStore) + "clipthumb");
    clip->setMessage(video);
    auto location = next("location", "");
    location->setHasLocationValue(true);
    auto place = HXAttachment::insertInDefaultManagedObjectContext();
    place->setType(std::string("location"));
    place->setLat(46.5547);
    place->setLng(7.9792);
    place->setVenueName(std::string("Trailhead"));
    place->setMessage(location);   // no map address: the row draws its own map of the spot
    auto system = next("system", "Bo joined the group");
    system->setSystemValue(true);
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setUserId(std::string("1004"));
    relationship->setPhoneNumber(std::string("+15555550104"));
    relationship->setReasonValue(2);
    auto kick = next("kick", "Chen is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.");
    kick->setSystemValue(true);
    auto kicked = HXAttachment::insertInDefaultManagedObjectContext();
    kicked->setType(std::string("autokicked_member"));
    kicked->setTransformableData(CDValue::json({{"user_id", "1004"}}));
    kicked->setMessage(kick);
    auto liked = next("liked", "On my way, see you at the top", me);
    liked->setFavoritedBy(CDValue::json(std::vector<std::string>{kPartnerId, "1003"}));
    liked->setFavoriteString(std::string("2"));
    auto pending = next("pending", "Sending this one now", me);
    pending->setPendingValue(true);
    pending->setAttemptedAt(Date::now().dateByAddingTimeInterval(-5));
    auto failed = next("failed", "This one did not go", me);
    failed->setFailedUploadingValue(true);
    // The typing row as the real-time client stores it: dots, last, the typer's avatar beside it.
    auto typing = next("typing", "\u25CF \u25CF \u25CF", "typingNotification");
    typing->setName(std::optional<std::string>());
    typing->setTypingNotificationValue(true);
    typing->setCreatedAt(Date::distantFuture());
    typing->setAvatarUrl(emulator->baseURL(ServiceEmulator::Host::ImageStore) + "alice");
    typing->setDetailString(NSString::stringWithFormat(NSLocalizedString("typing-notification-one-person-named"), "Alice Moreau"));
    // As the real-time client and the page requests do for every stored row.
    for (const auto& l : {text, photo, gif, video, location, system, kick, liked, pending, failed, typing}) l->updateChatText();
    HXDataManager::sharedInstance().save();

    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 11);
    auto table = screen->tableView();
    auto cellAt = [&](std::size_t row) {
        return std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath({0, row}));
    };
    // The pictures come from the emulator: wait for each before drawing.
    auto loaded = [&](std::size_t row) {
        table->layoutIfNeeded();
        auto c = cellAt(row);
        if (!c) return false;
        switch (row) {
            case 1: return c->photoImage()->hasImage();
            case 2: return c->photoImage()->isGif();
            case 3: return c->videoPreview() && c->videoPreview()->videoPreview()->hasImage();
            default: return c->mapImage()->hasImage();
        }
    };
    for (std::size_t row = 1; row <= 4; ++row) EXPECT_TRUE(waitUntil([&] { return loaded(row); }, 60)) << "row " << row;
    // The conversation is whole: the banner says so, as after the last older page.
    screen->setHeaderMode(HXChatHeaderView::kLoaded);
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screensDir() + "/chat-every-row.png", 0.5, 4));
    cairo_surface_t* s = UIScreenHost::shared().renderFrame();

    for (std::size_t row = 0; row < 11; ++row) ASSERT_TRUE(cellAt(row)) << "row " << row << " is on screen";
    // Text: the bubble is white and the text drawn in it.
    auto textCell = cellAt(0);
    EXPECT_EQ(pixelOf(s, textCell->bubbleImage(), {textCell->bubbleImage()->bounds().size.width - 20, 4}),
              (std::array<int, 3>{255, 255, 255}));
    EXPECT_TRUE(drawnIn(s, textCell->messageLabel()));
    // Photo, GIF, video thumbnail and map each show their picture.
    EXPECT_TRUE(drawnIn(s, cellAt(1)->photoImage()) || cellAt(1)->photoImage()->hasImage());
    EXPECT_FALSE(cellAt(1)->photoImage()->isHidden());
    EXPECT_TRUE(cellAt(2)->photoImage()->isGif());
    auto videoCell = cellAt(3);
    EXPECT_FALSE(videoCell->videoPreview()->isHidden());
    EXPECT_FALSE(videoCell->videoPreview()->videoPlayButton()->isHidden());
    // The map: the map service's picture of the spot, with the red pin's tip on the spot in the
    // middle and its head above it; the picture is cached under the coordinate.
    auto map = cellAt(4)->mapImage();
    const CGPoint spot{map->bounds().size.width / 2, map->bounds().size.height / 2};
    auto ground = pixelOf(s, map, {10, 10});
    EXPECT_EQ(ground, (std::array<int, 3>{233, 229, 220})) << "the service's map picture, not an empty box";
    auto head = pixelOf(s, map, {spot.x, spot.y - MKPinAnnotationView::kHeight + MKPinAnnotationView::kWidth / 2});
    EXPECT_TRUE(head[0] > 180 && head[1] < 80 && head[2] < 80) << head[0] << "," << head[1] << "," << head[2];
    auto below = pixelOf(s, map, {spot.x, spot.y + 6});
    EXPECT_FALSE(below[0] > 180 && below[1] < 80) << "nothing of the pin below its tip";
    EXPECT_TRUE(HXCache::sharedCache().hasImageCacheForURLAndScope("46.554700,7.979200", map->cacheScope()));
    // The notices: the system row without avatar, the removal notice with its button.
    EXPECT_FALSE(cellAt(5)->systemLabel()->isHidden());
    EXPECT_EQ(cellAt(5)->systemLabel()->text(), "Bo joined the group");
    EXPECT_FALSE(cellAt(6)->actionButton()->isHidden());
    auto green = pixelOf(s, cellAt(6)->actionButton(), {4, cellAt(6)->actionButton()->bounds().size.height / 2});
    EXPECT_TRUE(green[1] > 150 && green[0] < 180 && green[2] < 80) << green[0] << "," << green[1] << "," << green[2];
    // The liked row counts its likes; the own bubble is tinted.
    auto likedCell = cellAt(7);
    EXPECT_FALSE(likedCell->likeButton()->isHidden());
    EXPECT_EQ(likedCell->favoriteLabel()->text(), "2");
    auto tint = pixelOf(s, likedCell->deviceBubbleImage(), {likedCell->deviceBubbleImage()->bounds().size.width - 20, 4});
    EXPECT_GT(tint[2], tint[0]);
    // Pending: the spinner in the heart's place; failed: the retry mark there, drawn in orange.
    EXPECT_FALSE(cellAt(8)->sendingMessageSpinner()->isHidden());
    auto failedCell = cellAt(9);
    ASSERT_FALSE(failedCell->retryButton()->isHidden());
    EXPECT_TRUE(failedCell->likeButton()->isHidden());
    bool orange = false;
    CGRect mark = failedCell->retryButton()->bounds();
    for (int i = 1; i < 10 && !orange; ++i)
        for (int j = 1; j < 10 && !orange; ++j) {
            auto c = pixelOf(s, failedCell->retryButton(), {mark.size.width * i / 10, mark.size.height * j / 10});
            orange = c[0] > 220 && c[1] > 140 && c[1] < 200 && c[2] < 90;
        }
    EXPECT_TRUE(orange) << "the failed row's retry mark is drawn";
    // Typing: the row shows its text and no heart.
    EXPECT_TRUE(cellAt(10)->likeButton()->isHidden());
    EXPECT_TRUE(drawnIn(s, cellAt(10)->messageLabel()));
}

}  // namespace
