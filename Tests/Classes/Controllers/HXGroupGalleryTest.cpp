// The group gallery against the emulator: paging newest first, the empty group, a gallery that
// must be filled first (accepted, refused and failed fills), answers tied to their group, and the
// viewer opened on a tile; with a picture.
#include "Tests/Classes/Controllers/MediaTestFixture.h"

#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Media/HXGroupGalleryViewController.h"
#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Classes/Controllers/Media/HXPhotoViewerPage.h"
#include "Classes/Controllers/Media/HXTileImageView.h"
#include "Platform/UIKit/MPMoviePlayerViewController.h"
#include "Platform/UIKit/UIButton.h"

using namespace HuxloTest;

namespace {

// The photo viewer is a single shared object whose state outlives a test. It is reset before and
// after each case, so that a viewer left open by one test cannot answer isShown() or
// galleryItems() in the next.
class GroupGalleryTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        HXPhotoViewerViewController::resetForTesting();
    }
    void TearDown() override {
        HXPhotoViewerViewController::resetForTesting();
        MediaTest::TearDown();
    }
    // Sends one message per index from `from` up to `from + count - 1`, each with a single
    // attachment. The time is 1000000 + i, so the highest index is the newest picture and comes
    // first in the gallery.
    void addPictures(const std::string& groupId, int count, int from = 0) {
        for (int i = from; i < from + count; ++i) {
            nlohmann::json attachment = {{"type", "image"}, {"url", "{base}/image-store/gallery" + std::to_string(i)}};
            // An index whose remainder by 5 is 4 becomes a video with a preview picture: of 30
            // indexes these are 4, 9, 14, 19, 24 and 29. Two or three pictures from index 0 are
            // therefore all photos.
            if (i % 5 == 4) attachment = {{"type", "video"}, {"url", "{base}/video-store/v" + std::to_string(i) + ".mp4"},
                                          {"preview_url", "{base}/image-store/videoprev" + std::to_string(i)}};
            emulator->injectMessage({{"group_id", groupId}, {"user_id", "1005"}, {"text", "pic " + std::to_string(i)},
                                     {"at", 1000000 + i}, {"attachments", nlohmann::json::array({attachment})}});
        }
    }
    std::shared_ptr<HXGroupGalleryViewController> showGallery(const std::string& groupId) {
        auto gallery = HXGroupGalleryViewController::init();
        // The group is set before the gallery goes on screen, because appearing is what starts the
        // first page request.
        gallery->setGroup(storeGroup(groupId, "Gallery group", 10));
        showInNavigation(gallery);
        // EXPECT and not ASSERT: gtest's ASSERT needs a function that returns nothing, and this
        // one returns the gallery. After a timeout the test goes on and fails at its own checks.
        EXPECT_TRUE(waitUntil([&] { return gallery->hasLoaded() && !gallery->isLoading(); }, 60));
        runFor(0.05);
        return gallery;
    }
};

TEST_F(GroupGalleryTest, PagesNewestFirstAndOpensTheViewerOnATile) {
    addPictures("2003", 30);
    auto gallery = showGallery("2003");
    // Thirty pictures against a first page of 27 (nine rows of three) leave three for page 2, so
    // paging has something to add.
    ASSERT_EQ(gallery->galleryItems().size(), 27u);
    EXPECT_EQ(gallery->currentPageNumber(), 1);
    EXPECT_EQ(gallery->footer()->state(), HXGalleryFooter::Idle);
    for (size_t i = 1; i < gallery->galleryItems().size(); ++i) {
        EXPECT_GE(gallery->galleryItems()[i - 1].value("created_at", 0.0), gallery->galleryItems()[i].value("created_at", 0.0));
    }
    EXPECT_EQ(gallery->gridView()->tilesPerRow(), 3);
    // Videos carry the plain badge, photos none.
    size_t video = 0, photo = 0;
    // Keeps the last video and the last photo among the first nine items, the top three rows.
    // Position p holds picture 29 - p: positions 0 and 5 are videos 29 and 24, position 8 is photo
    // 21, so video ends as 5 and photo as 8.
    for (size_t i = 0; i < 9; ++i) {
        (gallery->galleryItems()[i].contains("video_url") ? video : photo) = i;
    }
    auto tile = std::dynamic_pointer_cast<HXTileImageView>(gallery->gridView()->tileForIndexPath({0, video}));
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->videoGraphic()->isHidden());
    auto photoTile = std::dynamic_pointer_cast<HXTileImageView>(gallery->gridView()->tileForIndexPath({0, photo}));
    ASSERT_TRUE(photoTile);
    EXPECT_TRUE(photoTile->videoGraphic()->isHidden());
    // The pictures arrive after the list itself, so the screenshot has to wait until the visible
    // tiles hold their images.
    EXPECT_TRUE(waitUntil([&] {
        for (auto& t : gallery->gridView()->visibleTiles()) {
            auto v = std::dynamic_pointer_cast<HXTileImageView>(t);
            if (!v || !v->imageView()->image()) return false;
        }
        return true;
    }, 60));
    runFor(0.3);
    picture("group-gallery");

    gallery->loadMoreGalleryItems();
    // The size is checked along with the flag, so that a load which ends without adding anything
    // does not pass for page 2.
    ASSERT_TRUE(waitUntil([&] { return !gallery->isLoading() && gallery->galleryItems().size() > 27; }, 60));
    EXPECT_EQ(gallery->currentPageNumber(), 2);
    size_t all = gallery->galleryItems().size();
    EXPECT_GE(all, 30u);

    // A tile opens the viewer on the whole list; coming back keeps the list.
    gallery->selectedTileAtIndexPathInGridView({0, 2}, *gallery->gridView());
    EXPECT_TRUE(HXPhotoViewerViewController::sharedPhotoViewer().isShown());
    EXPECT_EQ(HXPhotoViewerViewController::sharedPhotoViewer().galleryItems().size(), all);
    // The tile's index in the grid is the page's index in the viewer: both work on one order of
    // items, so tile 2 is page 2.
    EXPECT_EQ(HXPhotoViewerViewController::sharedPhotoViewer().pagedImageView()->indexOfSelectedPage(), 2);
    // Stands in for the return from the viewer. The same call made again below reloads, so opening
    // the viewer spares the list for one appearance only.
    gallery->viewWillAppear(false);
    EXPECT_EQ(gallery->galleryItems().size(), all);
    // Any other appearance starts again from page 1.
    gallery->viewWillAppear(false);
    // Back to exactly 27 means that page 1 replaced the list. Had it been appended, the list would
    // have grown past the old total.
    ASSERT_TRUE(waitUntil([&] { return !gallery->isLoading() && gallery->galleryItems().size() == 27; }, 60));
    EXPECT_EQ(gallery->currentPageNumber(), 1);
}

TEST_F(GroupGalleryTest, AVideoTileOpensTheViewerWhosePlayButtonPlaysTheRemoteVideo) {
    // The video is in the emulator's store: the gallery's video address serves it.
    const std::string bytes =
        TestVideo::testVideoBytes((std::filesystem::temp_directory_path() / "gallery-clip.mp4").string(), 64, 48, 10);
    ASSERT_FALSE(bytes.empty());
    // The address returned here is what ties the steps together: it goes into the message, finds
    // the gallery item and is compared with the player's contentURL().
    const std::string videoURL = emulator->putVideo(bytes);
    // Indexes 0 and 1 are both photos, so the clip sent next is the group's one video. Its time,
    // 2000000, also makes it the newest item.
    addPictures("2003", 2);
    emulator->injectMessage({{"group_id", "2003"}, {"user_id", "1005"}, {"text", "clip"}, {"at", 2000000},
                             {"attachments", nlohmann::json::array({{{"type", "video"}, {"url", videoURL},
                                                                     {"preview_url", "{base}/image-store/clipprev"}}})}});
    auto gallery = showGallery("2003");
    ASSERT_EQ(gallery->galleryItems().size(), 3u);
    // The clip is looked up by its address and not assumed to be first. The search stops at 3, the
    // asserted size, and that value then fails the check below.
    size_t clip = 0;
    while (clip < 3 && gallery->galleryItems()[clip].value("video_url", "") != videoURL) ++clip;
    ASSERT_LT(clip, 3u);

    gallery->selectedTileAtIndexPathInGridView({0, clip}, *gallery->gridView());
    auto& viewer = HXPhotoViewerViewController::sharedPhotoViewer();
    ASSERT_TRUE(viewer.isShown());
    EXPECT_EQ(viewer.currentPageIndex(), int(clip));
    std::shared_ptr<HXPhotoViewerPage> page;
    // The page is asked for again on each pass, since it may not exist yet right after opening.
    // The play button must also be visible before it is pressed.
    ASSERT_TRUE(waitUntil([&] {
        page = viewer.pageAtIndex(int(clip));
        return page && page->isVideo() && !page->videoButton()->isHidden();
    }, 60));
    page->videoButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // The viewer's navigation stack presents it.
    auto presenter = viewer.navigationController() ? std::static_pointer_cast<UIViewController>(viewer.navigationController())
                                                   : std::const_pointer_cast<UIViewController>(viewer.sharedAs<UIViewController>());
    auto player = std::dynamic_pointer_cast<MPMoviePlayerViewController>(presenter->presentedViewController());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->contentURL(), videoURL);
    // Waits for the loading state to end either way, so that a failed load reaches the next
    // assertion and prints its error message in place of a plain timeout.
    ASSERT_TRUE(waitUntil([&] { return player->loadState() != MPMovieLoadStateLoading; }, 60));
    ASSERT_EQ(player->loadState(), MPMovieLoadStatePlayable) << player->errorMessage();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_NEAR(player->duration(), 1.0, 0.15);
    // The path is copied before Done is pressed: the player's local file must exist during
    // playback and be gone once Done has been handled.
    const std::string file = player->contentPath();
    EXPECT_TRUE(std::filesystem::exists(file));
    player->doneButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(waitUntil([&] { return !presenter->presentedViewController(); }, 60));
}

TEST_F(GroupGalleryTest, AnEmptyGroupShowsTheEmptyStateAndLoadedAll) {
    // No items together with more_items false is what the gallery turns into LoadedAll; the full
    // first page in the paging test leaves the footer Idle.
    emulator->answerNext(2, 200, {{"meta", {{"code", 200}, {"errors", nlohmann::json::array()}}},
                                  {"response", {{"items", nlohmann::json::array()}, {"more_items", false}}}},
                         "gallery");
    auto gallery = showGallery("2003");
    EXPECT_TRUE(gallery->galleryItems().empty());
    EXPECT_EQ(gallery->footer()->state(), HXGalleryFooter::LoadedAll);
    EXPECT_FALSE(gallery->footer()->loadedAllLabel()->isHidden());
    ASSERT_TRUE(gallery->noGalleryItemsView()->superviewPointer());
    EXPECT_EQ(gallery->noGalleryItemsView()->frame().size.width, gallery->view()->bounds().size.width);
    picture("group-gallery-empty");
}

TEST_F(GroupGalleryTest, AnUnfilledGalleryAsksForAFillAndRetriesAFailedOne) {
    addPictures("2003", 3);
    // Set before the gallery is shown, so its first answer already asks for a fill although three
    // pictures are stored.
    emulator->control("POST", "gallery", {{"group_id", "2003"}, {"unfilled", true}});
    auto gallery = showGallery("2003");
    EXPECT_TRUE(gallery->needsFill());
    EXPECT_EQ(gallery->footer()->state(), HXGalleryFooter::NeedsFill);
    // Page requests wait for the fill.
    gallery->loadMoreGalleryItemsForPage(1);
    EXPECT_FALSE(gallery->isLoading());

    // A failed fill stops the spinner and offers the fill again.
    emulator->failNext(1, 500, "gallery/fill");
    tap(*gallery->footer()->loadMoreButton());
    // The footer must have left NeedsFill here, or the wait below, which looks for NeedsFill
    // again, would pass at once on the old state.
    EXPECT_EQ(gallery->footer()->state(), HXGalleryFooter::Loading);
    ASSERT_TRUE(waitUntil([&] { return gallery->footer()->state() == HXGalleryFooter::NeedsFill; }, 60));

    tap(*gallery->footer()->loadMoreButton());
    ASSERT_TRUE(waitUntil([&] { return gallery->footer()->state() == HXGalleryFooter::FillAccepted; }, 60));
    // Clearing this flag is what lets page requests through again; while it was set, the request
    // for page 1 above did not start.
    EXPECT_FALSE(gallery->needsFill());
    // The next page is asked for five seconds later.
    ASSERT_TRUE(waitUntil([&] { return gallery->galleryItems().size() >= 3; }, 60));

    // A fill answered 410 says everything is in.
    tap(*gallery->footer()->loadMoreButton());
    ASSERT_TRUE(waitUntil([&] { return gallery->footer()->state() == HXGalleryFooter::LoadedAll; }, 60));
}

TEST_F(GroupGalleryTest, AnAnswerForTheGroupBeforeASwitchIsDropped) {
    addPictures("2003", 4);
    // The order of these steps matters. The delay has to be in place before the first group's
    // request goes out, and the empty answer is prepared only after that request is under way, so
    // that it goes to the second group.
    emulator->delayNext(400, 1, "gallery");
    auto gallery = HXGroupGalleryViewController::init();
    gallery->setGroup(storeGroup("2003", "First", 10));
    showInNavigation(gallery);
    ASSERT_TRUE(gallery->isLoading());
    emulator->answerNext(1, 200, {{"meta", {{"code", 200}, {"errors", nlohmann::json::array()}}},
                                  {"response", {{"items", nlohmann::json::array()}, {"more_items", false}}}},
                         "gallery");
    gallery->setGroup(storeGroup("2004", "Second", 20));
    // Changing the group sets the page count back at once, even with the first request still open,
    // and page 1 can then be asked for the new group.
    EXPECT_EQ(gallery->currentPageNumber(), 0);
    gallery->loadMoreGalleryItemsForPage(1);
    ASSERT_TRUE(waitUntil([&] { return gallery->hasLoaded() && !gallery->isLoading(); }, 60));
    runFor(0.6);   // the first group's late answer arrives and is dropped
    // The second group's answer was empty, so any of the four pictures here could only have come
    // from the first group's late answer.
    EXPECT_TRUE(gallery->galleryItems().empty());
}

TEST_F(GroupGalleryTest, TheTraysGalleryTabIsTheGallery) {
    auto tray = HXGroupTrayViewController::create();
    tray->setGroup(storeGroup("2003", "Climbers", 10));
    // Asking the tray for its gallery makes one on the spot, with no tab chosen and nothing on
    // screen, and hands it the tray's group.
    auto tab = tray->groupGallery();
    auto gallery = std::dynamic_pointer_cast<HXGroupGalleryViewController>(tab);
    ASSERT_TRUE(gallery);
    ASSERT_TRUE(gallery->group());
    EXPECT_EQ(gallery->group()->groupId().value_or(""), "2003");
}

}  // namespace
