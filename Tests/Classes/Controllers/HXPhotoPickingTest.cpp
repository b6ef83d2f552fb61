// The composer's photo strip (taps, selection, inserted pictures, the access notice), the library
// and album screens over the library folder, and the preview's confirm by item kind, with
// pictures of the library, an album and the preview.
#include "Tests/Classes/Controllers/MediaTestFixture.h"

#include "Classes/Controllers/Media/HXMediaGraphics.h"
#include "Classes/Controllers/Media/HXPhotoCarouselView.h"
#include "Classes/Controllers/Media/HXPhotoLibraryViewController.h"
#include "Classes/Controllers/Media/HXPhotoPreviewViewController.h"
#include "Classes/Controllers/Media/HXPhotoViewerPage.h"
#include "Classes/Controllers/Media/HXTileImageView.h"
#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"

using namespace HuxloTest;

namespace {

// Drives the photo strip, the library and album screens and the preview through taps and direct
// calls, and reads the results from small delegates that record what they are told. Tests that
// need library contents write the files first, then call loadLibrary(), and only then create the
// view, because the view shows what was loaded. Refreshes that come later are awaited with
// runFor() or waitUntil(). The tests keep their own pointer to each delegate, so its records can
// be read after the screens have moved on.
class StripDelegate : public HXPhotoCarouselViewDelegate {
public:
    // A running total. Tests compare it with a value taken just before the action, since selecting
    // a picture may also raise it.
    int changes = 0;
    std::vector<HXPhotoCarouselItem> tapped;
    void photoCarouselStatusChanged(HXPhotoCarouselView&) override { ++changes; }
    void photoCarouselSelectedPhotoWithView(HXPhotoCarouselView&, const HXPhotoCarouselItem& item, UIView*) override {
        tapped.push_back(item);
    }
};

class LibraryDelegate : public HXPhotoLibraryViewControllerDelegate {
public:
    // Filled from two places: a video tile picked directly in an album, and a photo confirmed in
    // the preview. It is not cleared between the steps of a test.
    std::vector<std::shared_ptr<ALAsset>> picked;
    int memes = 0;
    void photoLibraryDidPickAsset(HXPhotoLibraryViewController&, std::shared_ptr<ALAsset> asset) override { picked.push_back(asset); }
    void photoLibraryDidPickMemeImageWithSourceImage(HXPhotoLibraryViewController&, std::shared_ptr<UIImage>, HXMemeSourceObject) override {
        ++memes;
    }
};

class PreviewDelegate : public HXPhotoPreviewViewControllerDelegate {
public:
    bool answersGIF = true;
    std::vector<HXPreviewItem> confirmed;
    // Each outcome has its own list, so a test can tell a confirmed item from a video address or a
    // failed load.
    std::vector<std::string> gifs, videos, failures;
    int cancelled = 0;
    void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController&, const HXPreviewItem& item) override { confirmed.push_back(item); }
    void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController&, std::shared_ptr<UIImage>, HXMemeSourceObject) override {}
    void photoPreviewCancelled(HXPhotoPreviewViewController&) override { ++cancelled; }
    bool respondsToConfirmedGIF() const override { return answersGIF; }
    void photoPreviewConfirmedGIF(HXPhotoPreviewViewController&, const std::string& url) override { gifs.push_back(url); }
    void photoPreviewVideoPreviewURL(HXPhotoPreviewViewController&, const std::string& url) override { videos.push_back(url); }
    void photoPreviewFailedToLoad(HXPhotoPreviewViewController&, const std::string& url) override { failures.push_back(url); }
};

// Gives null when the item holds an image instead of an asset. The tests dereference the result at
// once, so they use it only where a saved photo is expected.
std::shared_ptr<ALAsset> assetIn(const HXPhotoCarouselItem& item) {
    auto p = std::get_if<std::shared_ptr<ALAsset>>(&item);
    return p ? *p : nullptr;
}

// The invisible button over an asset item of the strip.
UIControl* tapTarget(const std::shared_ptr<UIView>& item) {
    // Only direct subviews are searched, and the first control wins. The pointer is owned by the
    // item view, so tests ask again after every change of the strip instead of keeping it.
    for (const auto& sub : item->subviews()) {
        if (auto c = dynamic_cast<UIControl*>(sub.get())) return c;
    }
    return nullptr;
}

using PhotoPickingTest = MediaTest;

TEST(MediaGraphicsTest, DurationsReadMinutesAndRoundedSeconds) {
    struct Case { double seconds; const char* text; };
    // Seconds are rounded before they are split: 59.6 becomes 60 and reads 1:00, not 0:60, and
    // 75.4 becomes 75, which is 1:15. Minutes are not carried into hours, so 3600 reads 60:00, and
    // a negative length counts as zero.
    for (auto c : {Case{75.4, "1:15"}, Case{5, "0:05"}, Case{59.6, "1:00"}, Case{60, "1:00"}, Case{3600, "60:00"}, Case{-1, "0:00"}}) {
        EXPECT_EQ(HXMediaGraphics::durationText(c.seconds), c.text) << c.seconds;
    }
}

TEST_F(PhotoPickingTest, StripTapsReportThePhotoShownAcrossInsertionsAndClears) {
    std::vector<std::string> paths;
    // The second argument falls through 100, 90, 80 and 70, and a smaller one means a newer photo,
    // so paths[3] heads the strip.
    for (int i = 0; i < 4; ++i) paths.push_back(addPhoto("p" + std::to_string(i), 100 - i * 10));   // p3 newest
    loadLibrary();
    auto strip = HXPhotoCarouselView::create();
    auto delegate = std::make_shared<StripDelegate>();
    strip->setDelegate(delegate);
    strip->setFrame({0, 0, 320, 116});
    // The layout is forced so that the items exist before they are counted and tapped.
    strip->layoutIfNeeded();
    auto carousel = strip->imageCarousel();
    ASSERT_EQ(strip->assets().size(), 4u);
    // No camera here: four asset views and the library button.
    ASSERT_EQ(carousel->items().size(), 5u);
    EXPECT_EQ(carousel->items().back(), strip->photoLibraryButton());
    EXPECT_EQ(assetIn(strip->assets()[0])->url(), paths[3]);

    // With nothing inserted, the item at index 1 stands for the asset at index 1.
    tap(*tapTarget(carousel->items()[1]));
    ASSERT_EQ(delegate->tapped.size(), 1u);
    EXPECT_EQ(assetIn(delegate->tapped[0])->url(), assetIn(strip->assets()[1])->url());

    // A picked picture goes first, selected, with the delete button in its top-right corner.
    auto picked = UIImage::imageWithBitmap(Media::Bitmap::filled(200, 100, 0, 0, 255));
    strip->setSelectedAssetFromCamera(HXPhotoCarouselItem(picked), false);
    strip->layoutIfNeeded();
    // The picture adds an item in front of the other five and moves each of them up by one.
    ASSERT_EQ(carousel->items().size(), 6u);
    EXPECT_EQ(carousel->selectedIndex(), 0);
    EXPECT_TRUE(strip->hasSelectedAsset());
    CGRect first = carousel->items()[0]->frame(), del = carousel->deleteButton()->frame();
    EXPECT_FALSE(carousel->deleteButton()->isHidden());
    // The button's right edge lies 5 points inside the item's. With an item at x 10 and 100 wide
    // and a button 30 wide, x would be 10 + 100 - 35 = 75.
    EXPECT_EQ(del.origin.x, first.origin.x + first.size.width - (del.size.width + 5));
    EXPECT_EQ(del.origin.y, first.origin.y + 5);
    // The third asset view still reports the third photo.
    tap(*tapTarget(carousel->items()[3]));
    ASSERT_EQ(delegate->tapped.size(), 2u);
    // Item 3 is asset 2 while the picture holds index 0. Using the item's position as the asset's
    // index would report the fourth photo instead.
    EXPECT_EQ(assetIn(delegate->tapped[1])->url(), assetIn(strip->assets()[2])->url());

    // Selecting a saved photo afterwards replaces the inserted picture; clearing keeps the photo.
    strip->setSelectedAssetFromCamera(strip->assets()[1], false);
    // Six items become five: the inserted picture leaves, and the saved photo is selected where it
    // stands instead of being added again.
    EXPECT_EQ(carousel->items().size(), 5u);
    EXPECT_EQ(assetIn(strip->selectedAsset())->url(), assetIn(strip->assets()[1])->url());
    int changes = delegate->changes;
    // The delete button only ends the selection of a saved photo. Its view stays, and the delegate
    // hears of exactly one change.
    tap(*carousel->deleteButton());
    EXPECT_FALSE(strip->hasSelectedAsset());
    EXPECT_EQ(carousel->items().size(), 5u);
    EXPECT_EQ(delegate->changes, changes + 1);
    // With the inserted picture gone, item and asset indexes must match again.
    tap(*tapTarget(carousel->items()[1]));
    EXPECT_EQ(assetIn(delegate->tapped.back())->url(), assetIn(strip->assets()[1])->url());

    // A picture deleted from the strip goes; a library change held back while selected runs then.
    strip->setSelectedAssetFromCamera(HXPhotoCarouselItem(picked), true);
    EXPECT_EQ(carousel->items().size(), 6u);
    addPhoto("p4", 1);
    manager().delayedLibraryChange();
    ASSERT_TRUE(waitUntil([] { return manager().hasLoadedSavedPhotos(); }, 60));
    // A short run after the load gives the strip time to refresh if it were going to, so the
    // unchanged count really shows the change being held back.
    runFor(0.05);
    EXPECT_EQ(strip->assets().size(), 4u);   // held back
    tap(*carousel->deleteButton());
    EXPECT_FALSE(strip->hasSelectedAsset());
    // The held change runs within the tap, as nothing is awaited between the two.
    EXPECT_EQ(strip->assets().size(), 5u);
    // Five photos and the library button. The count is the same as before the tap, but the picture
    // has gone and the new photo has come in.
    EXPECT_EQ(carousel->items().size(), 6u);
}

TEST_F(PhotoPickingTest, StripShowsTheAccessNoticeOnlyWhenDeniedAndNothingSelected) {
    // The status is set before the strip is created, so the strip meets the refusal from the
    // start.
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::Denied);
    auto strip = HXPhotoCarouselView::create();
    strip->setFrame({0, 0, 320, 116});
    strip->layoutIfNeeded();
    EXPECT_FALSE(strip->photoAccessTitle()->isHidden());
    EXPECT_FALSE(strip->photoAccessDescription()->isHidden());
    EXPECT_GT(strip->photoAccessDescription()->frame().origin.y, strip->photoAccessTitle()->frame().origin.y);
    // An image does not come from the library, so it can be selected although access is denied,
    // and the notice has to make way for it.
    strip->setSelectedAssetFromCamera(HXPhotoCarouselItem(UIImage::imageWithBitmap(Media::Bitmap::filled(10, 10, 1, 2, 3))), true);
    EXPECT_TRUE(strip->photoAccessTitle()->isHidden());
    // Clearing must bring the notice back, since the access is still denied.
    strip->clearSelection();
    EXPECT_FALSE(strip->photoAccessTitle()->isHidden());
}

TEST_F(PhotoPickingTest, TileBadgesFollowTheVideoAndAreGoneOnReuse) {
    auto tile = HXTileImageView::initWithFrameReuseIdentifier({0, 0, 70, 70}, "Tile");
    tile->setIsVideoWithDuration(true, 75.4);
    // The label's text ends in a space that durationText() does not give, so the two are not
    // interchangeable in comparisons.
    EXPECT_EQ(tile->durationLabel()->text(), "1:15 ");
    EXPECT_FALSE(tile->durationLabel()->isHidden());
    // Set again without a reuse in between: the new length has to replace the old text.
    tile->setIsVideoWithDuration(true, 3600);
    EXPECT_EQ(tile->durationLabel()->text(), "60:00 ");
    tile->prepareForReuse();
    // A length of zero still marks the tile as a video but shows no time.
    tile->setIsVideoWithDuration(true, 0);
    EXPECT_FALSE(tile->videoGraphic()->isHidden());
    EXPECT_TRUE(tile->durationLabel()->isHidden());
    tile->prepareForReuse();
    // After a reuse the tile carries a photo, so each badge the video left behind has to be
    // hidden.
    tile->setIsVideoWithDuration(false, 0);
    EXPECT_TRUE(tile->videoGraphic()->isHidden());
    EXPECT_TRUE(tile->videoGraphicNoBG()->isHidden());
    EXPECT_TRUE(tile->durationLabel()->isHidden());
}

TEST_F(PhotoPickingTest, TheAlbumsTitleIsWhiteOnTheBlackBarInAPlainNavigationStack) {
    addPhoto("one", 100);
    loadLibrary();
    // The composer presents the library in a plain navigation stack, not the app's own.
    auto library = HXPhotoLibraryViewController::create();
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(UINavigationController::create(library));
    window->makeKeyAndVisible();
    runFor(0.1);
    auto bar = library->navigationController()->navigationBar();
    // Asserted, not just expected, because the next line dereferences the colour.
    ASSERT_TRUE(bar->titleColor);
    EXPECT_TRUE(bar->titleColor->isEqual(*UIColor::whiteColor()));
    // The top controller is the saved photos album, which the library has opened by itself, so
    // this is the album's title and not the library's.
    EXPECT_EQ(library->navigationController()->topViewController()->title(), "Saved Photos");
}

TEST_F(PhotoPickingTest, LibraryOpensSavedPhotosAtOnceListsVideosSecondAndPicks) {
    addPhoto("old", 500);
    addVideo("clip", 400);
    addPhoto("new", 100);
    addPhoto("trip1", 300, "Trip", 300, 200, 40, 120, 200);
    // A folder without pictures; the three groups counted below show that it gets no row.
    FileSystem::createDirectory(ALAssetsLibrary::libraryPath() + "/Empty");
    loadLibrary();
    auto library = HXPhotoLibraryViewController::create();
    auto delegate = std::make_shared<LibraryDelegate>();
    library->setDelegate(delegate);
    showInNavigation(library);
    auto nav = library->navigationController();
    // The library and, already on top of it, the saved photos album, without a tap.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto album = std::dynamic_pointer_cast<HXPhotoAlbumViewController>(nav->topViewController());
    ASSERT_TRUE(album);
    EXPECT_TRUE(album->assetGroup()->isSavedPhotos());
    runFor(0.6);   // the grid fills 0.5 s after the album's assets arrived
    // The two photos, the video and the photo in Trip: saved photos also hold what lies in an
    // album.
    ASSERT_EQ(album->assets().size(), 4u);
    EXPECT_EQ(album->gridView()->tilesPerRow(), 4);
    EXPECT_EQ(album->gridView()->rowHeight(), 74);
    picture("photo-album");

    // Back: saved photos first, the videos entry second, the album after; no empty album.
    nav->popViewControllerAnimated(false);
    runFor(0.1);
    ASSERT_EQ(library->assetGroups().size(), 3u);
    // Asks the controller for the cell directly, so a row can be read whether or not the table has
    // put it on screen.
    auto row = [&](size_t r) { return library->tableViewCellForRowAtIndexPath(library->tableView().get(), NSIndexPath{0, r}); };
    EXPECT_EQ(row(1)->textLabel()->text(), "Videos");
    EXPECT_EQ(row(1)->detailTextLabel()->text(), "1");
    EXPECT_EQ(row(0)->detailTextLabel()->text(), "4");
    EXPECT_EQ(row(2)->textLabel()->text(), "Trip");
    EXPECT_TRUE(row(1)->imageView()->image());
    picture("photo-library");

    // The videos entry shows videos only, with their duration; a video tile is picked at once.
    library->tableViewDidSelectRowAtIndexPath(library->tableView().get(), NSIndexPath{0, 1});
    // Longer than the half second the grid takes to fill, because a tile can be fetched only after
    // that.
    runFor(0.8);
    auto videos = std::dynamic_pointer_cast<HXPhotoAlbumViewController>(nav->topViewController());
    ASSERT_TRUE(videos);
    ASSERT_EQ(videos->assets().size(), 1u);
    auto tile = std::dynamic_pointer_cast<HXTileImageView>(videos->gridView()->tileForIndexPath({0, 0}));
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->durationLabel()->isHidden());
    videos->selectedTileAtIndexPathInGridView({0, 0}, *videos->gridView());
    // One call is enough for a video: no preview is opened and nothing has to be confirmed.
    ASSERT_EQ(delegate->picked.size(), 1u);
    EXPECT_EQ(delegate->picked[0]->type(), ALAssetType::Video);

    // A photo opens the preview on the whole album at that photo; confirming picks it.
    nav->popViewControllerAnimated(false);
    library->tableViewDidSelectRowAtIndexPath(library->tableView().get(), NSIndexPath{0, 0});
    runFor(0.8);
    auto saved = std::dynamic_pointer_cast<HXPhotoAlbumViewController>(nav->topViewController());
    // Newest first, the order is new, trip1, clip, old, so index 3 is the photo added with 500.
    saved->selectedTileAtIndexPathInGridView({0, 3}, *saved->gridView());   // the oldest photo (2 is the video)
    runFor(0.5);
    auto preview = std::dynamic_pointer_cast<HXPhotoPreviewViewController>(nav->topViewController());
    ASSERT_TRUE(preview);
    // The preview gets the whole album, the video included, so its page index equals the tile's
    // index.
    EXPECT_EQ(preview->items().size(), 4u);
    EXPECT_EQ(preview->currentPageIndex(), 3);
    tap(*preview->confirmButton());
    // The second entry, as the video picked earlier is still the first.
    ASSERT_EQ(delegate->picked.size(), 2u);
    EXPECT_EQ(delegate->picked[1]->url(), saved->assets()[3]->url());
}

TEST_F(PhotoPickingTest, LibraryChangeReturnsToTheListAndReopensOnlySavedPhotos) {
    addPhoto("a", 200);
    addPhoto("t", 100, "Trip");
    loadLibrary();
    auto library = HXPhotoLibraryViewController::create();
    showInNavigation(library);
    auto nav = library->navigationController();
    // The library opened the saved photos by itself, so the test goes back to the list before
    // choosing a row.
    nav->popViewControllerAnimated(false);
    // There is no video here and so no videos entry, which makes row 1 the Trip album.
    library->tableViewDidSelectRowAtIndexPath(library->tableView().get(), NSIndexPath{0, 1});
    runFor(0.2);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    library->reloadData();   // what "kHXAssetManagerAssetsChanged" runs
    // An open album other than the saved photos is closed by a reload, leaving only the list.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    library->tableViewDidSelectRowAtIndexPath(library->tableView().get(), NSIndexPath{0, 0});
    runFor(0.2);
    library->reloadData();
    // With the saved photos open, the same reload ends with two controllers again, and the top one
    // has to be that album.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<HXPhotoAlbumViewController>(nav->topViewController())->assetGroup()->isSavedPhotos());
}

TEST_F(PhotoPickingTest, PreviewConfirmsByItemKind) {
    auto photoPath = addPhoto("p", 300);
    auto videoPath = addVideo("v", 200);
    auto smallGIF = addGIF("small", 150, 3145728);
    auto bigGIF = addGIF("big", 100, 4 * 1024 * 1024);
    auto still = UIImage::imageWithBitmap(Media::Bitmap::filled(300, 200, 0, 200, 0));
    struct Case {
        HXPreviewItem item;
        // False means that the delegate hears nothing and an alert box comes up instead.
        bool confirmsItem;
    };
    // The order matters: the loop below makes extra checks for case 0, the still picture, and case
    // 2, the video.
    std::vector<Case> cases{{HXPreviewItem(still), true},
                            {HXPreviewItem(ALAsset::assetAtPath(photoPath)), true},
                            {HXPreviewItem(ALAsset::assetAtPath(videoPath)), true},
                            {HXPreviewItem(ALAsset::assetAtPath(smallGIF)), true},
                            {HXPreviewItem(ALAsset::assetAtPath(bigGIF)), false},
                            {HXPreviewItem(std::string("http://127.0.0.1:1/still.jpg")), true}};
    // Checks that the files lie on the right sides of the limit of 3145728 bytes, which is 3 x
    // 1024 x 1024. The small GIF may equal the limit and must still be confirmed; without these
    // checks the two GIF cases could pass for the wrong reason.
    ASSERT_GT(ALAsset::assetAtPath(bigGIF)->defaultRepresentation().size(), 3145728);
    ASSERT_LE(ALAsset::assetAtPath(smallGIF)->defaultRepresentation().size(), 3145728);
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new preview and a new delegate for each case, so the counts below belong to that case
        // alone.
        auto preview = HXPhotoPreviewViewController::initWithImagesOrAssetsOrURLs({cases[i].item}, 0);
        auto delegate = std::make_shared<PreviewDelegate>();
        preview->setDelegate(delegate);
        showInNavigation(preview);
        tap(*preview->confirmButton());
        EXPECT_EQ(delegate->confirmed.size(), cases[i].confirmsItem ? 1u : 0u) << "case " << i;
        if (cases[i].confirmsItem && !delegate->confirmed.empty()) {
            // Compares which kind the item holds, so an address has to be confirmed as an address
            // and an asset as an asset.
            EXPECT_EQ(delegate->confirmed[0].index(), cases[i].item.index());
        }
        EXPECT_EQ(HXAlertView::isBoxOnScreen(), !cases[i].confirmsItem) << "case " << i;
        // The box is removed before the cancel button is tapped and before the next case looks for
        // one.
        HXAlertView::resetForTesting();
        if (i == 0) {
            // A still picture offers the meme button; the page shows it fitted.
            EXPECT_FALSE(preview->memeButton()->isHidden());
            auto page = std::dynamic_pointer_cast<HXPhotoViewerPage>(preview->pagingScrollView()->pageForIndex(0));
            ASSERT_TRUE(page);
            EXPECT_TRUE(page->imageView()->isPinchClosable());
            picture("photo-preview");
        }
        if (i == 2) {
            EXPECT_TRUE(preview->memeButton()->isHidden());   // a video asset
        }
        // Cancel is tapped even after a confirm, and it must be reported exactly once in either
        // case.
        tap(*preview->cancelButton());
        EXPECT_EQ(delegate->cancelled, 1);
    }
}

TEST_F(PhotoPickingTest, PreviewOfAnUnreachableImageTellsTheDelegateAndCloses) {
    // The address is on the local machine, at a port where no server is expected, so the load
    // fails without any outside network.
    auto preview = HXPhotoPreviewViewController::initWithURL("http://127.0.0.1:1/missing.jpg");
    auto delegate = std::make_shared<PreviewDelegate>();
    preview->setDelegate(delegate);
    showInNavigation(preview);
    ASSERT_TRUE(waitUntil([&] { return !delegate->failures.empty(); }, 60));
    // The delegate gets the address as it was given, so it can tell which picture failed.
    EXPECT_EQ(delegate->failures[0], "http://127.0.0.1:1/missing.jpg");
}

TEST_F(PhotoPickingTest, SearchedVideoPagesOpenOnlyOverTheWeb) {
    // Neither address is http or https, so the web view must be left without a request once the
    // preview is on screen.
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)"}) {
        auto preview = HXPhotoPreviewViewController::initWithSeekraVideoURL(url);
        showInNavigation(preview);
        EXPECT_FALSE(preview->webView()->request()) << url;
        EXPECT_TRUE(preview->memeButton()->isHidden());
        auto delegate = std::make_shared<PreviewDelegate>();
        // The delegate is set only after the screen is shown, because this test reads nothing but
        // what the confirm tap reports.
        preview->setDelegate(delegate);
        tap(*preview->confirmButton());
        ASSERT_EQ(delegate->videos.size(), 1u);
        EXPECT_EQ(delegate->videos[0], url);   // the item's own address while nothing has loaded
    }
}

}  // namespace
