// The photo-library front over the folder library: the newest saved photos with their previews,
// the album list with its videos entry, the permission rules, the debounced reload after library
// changes, and who asks for it (activation, sign-in, memory warnings).
#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Classes/Singletons/HXAssetManager.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIImage.h"
#include "Tests/Platform/Media/TestVideo.h"

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace HuxloTest;
namespace fs = std::filesystem;

namespace {

// Each test starts with an empty library folder and no manager. The first call to manager()
// creates one, and with access allowed that alone starts a load, so tests write their files and
// set permissions before calling it or settled().
class AssetManagerTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        // The old manager goes before its folder is deleted, so it cannot react to the removal or
        // carry loaded photos into the next test.
        HXAssetManager::resetForTesting();
        // The library folder is made again: the next manager watches the new one.
        ALAssetsLibrary::stopObservingChanges();
        FileSystem::removeItem(ALAssetsLibrary::libraryPath());
        FileSystem::createDirectory(ALAssetsLibrary::libraryPath());
        // With both the status and the prompt answer removed, the library counts as readable:
        // tests that set neither still get their photos. Tests about permission set the status
        // themselves.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXPhotoLibraryAuthorizationStatusKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXPhotoLibraryPromptAnswerKey);
        auto& center = NSNotificationCenter::defaultCenter();
        // Observers are registered before any manager exists, so even the first load is counted.
        // The handlers capture this, so TearDown must remove them before the fixture is destroyed.
        center.addObserver(this, kHXAssetManagerLoadedSavedPhotoAssets, nullptr, [this](const NSNotification&) { ++loaded; });
        center.addObserver(this, kHXAssetManagerAssetsChanged, nullptr, [this](const NSNotification&) { ++groupsChanged; });
    }
    void TearDown() override {
        NSNotificationCenter::defaultCenter().removeObserver(this);
        HXAssetManager::resetForTesting();
        ALAssetsLibrary::stopObservingChanges();
        AppControlTest::TearDown();
    }

    // A photo in the saved photos (or in an album), `age` seconds old.
    static std::string addPhoto(const std::string& name, double age, const std::string& album = "", int w = 300,
                                int h = 200) {
        // An empty album name means the library root, which holds the saved photos; any other name
        // is a subfolder, which is one album.
        std::string folder = ALAssetsLibrary::libraryPath() + (album.empty() ? "" : "/" + album);
        FileSystem::createDirectory(folder);
        std::string path = folder + "/" + name + ".jpg";
        auto jpeg = Media::encodeJPEG(Media::Bitmap::filled(w, h, 200, 40, 40), 0.8);
        // The temporary stream closes the file at the end of this statement. That has to happen
        // before stamp(), because a later flush would set the modification time back to now.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        stamp(path, age);
        return path;
    }
    static void stamp(const std::string& path, double age) {
        // The fractional seconds are cast to the file clock's own tick type before the
        // subtraction. A larger age gives an earlier time: 300 is five minutes ago and sorts
        // behind 100.
        fs::last_write_time(path, fs::file_time_type::clock::now() -
                                      std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(age)));
    }
    static HXAssetManager& manager() { return HXAssetManager::sharedInstance(); }
    // Photos and albums have separate loaded flags, so both are checked. Polling this also creates
    // the manager if none exists yet.
    static bool settled() { return manager().hasLoadedSavedPhotos() && manager().hasLoadedGroups(); }

    std::atomic<int> loaded{0};
    std::atomic<int> groupsChanged{0};
};

TEST_F(AssetManagerTest, TheNewestSavedPhotosArePublishedNewestFirstWithPreviewsOfAHundredPoints) {
    // Ages 300, 100 and 200 give the order b, c, a, which matches neither the names nor the order
    // of writing, so only sorting by time can pass.
    auto oldest = addPhoto("a", 300);
    auto newest = addPhoto("b", 100);
    auto middle = addPhoto("c", 200, "", 100, 400);
    ASSERT_TRUE(waitUntil([] { return settled(); }, 60));
    EXPECT_GE(loaded.load(), 1);
    auto photos = manager().savedPhotoAssets();
    ASSERT_TRUE(photos);
    ASSERT_EQ(photos->size(), 3u);
    EXPECT_EQ((*photos)[0]->url(), newest);
    EXPECT_EQ((*photos)[1]->url(), middle);
    EXPECT_EQ((*photos)[2]->url(), oldest);
    EXPECT_TRUE(manager().hasSavedPhotoPreviews());
    for (const auto& photo : *photos) {
        auto preview = manager().savedPhotoPreviewForId(photo->defaultRepresentation().url());
        ASSERT_TRUE(preview);
        EXPECT_DOUBLE_EQ(preview->size().height, 100.0);
    }
    // A landscape photo keeps its shape; one of an extreme ratio becomes a square.
    EXPECT_DOUBLE_EQ(manager().savedPhotoPreviewForId(newest)->size().width, 150.0);
    // Scaled to a height of 100, the 100 by 400 photo would be only 25 wide; the square gives 100.
    // The 300 by 200 photo scales evenly to 150 by 100.
    EXPECT_DOUBLE_EQ(manager().savedPhotoPreviewForId(middle)->size().width, 100.0);
    EXPECT_FALSE(manager().hasPhotoStream());
}

TEST_F(AssetManagerTest, ALibraryOfTwentyFivePhotosPublishesTheNewestTen) {
    std::vector<std::string> paths;
    // Ages fall from 1000 for p0 to 760 for p24, so the last one written is the newest.
    for (int i = 0; i < 25; ++i) paths.push_back(addPhoto("p" + std::to_string(i), 1000 - i * 10, "", 40, 30));
    ASSERT_TRUE(waitUntil([] { return settled(); }, 60));
    auto photos = manager().savedPhotoAssets();
    ASSERT_TRUE(photos);
    ASSERT_EQ(photos->size(), HXAssetManager::kSavedPhotosLimit);
    // Result 0 must be paths[24], result 1 paths[23] and so on, which checks both the order and
    // that the older photos were the ones cut.
    for (size_t i = 0; i < photos->size(); ++i) EXPECT_EQ((*photos)[i]->url(), paths[24 - i]);
}

TEST_F(AssetManagerTest, TheAlbumListHasTheSavedPhotosThenTheVideosThenTheOtherNonEmptyAlbums) {
    addPhoto("saved", 50);
    // Zoo is written before Beach but is expected after it, so the list cannot simply follow the
    // order of creation.
    addPhoto("z", 40, "Zoo");
    addPhoto("b", 30, "Beach");
    FileSystem::createDirectory(ALAssetsLibrary::libraryPath() + "/Empty");
    std::string clip = ALAssetsLibrary::libraryPath() + "/clip.mov";
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 64, 48, 10, 0, false));
    stamp(clip, 100);
    ASSERT_TRUE(waitUntil([] { return settled(); }, 60));
    // settled() only reads flags; the change notification is awaited separately to prove that it
    // was posted too.
    ASSERT_TRUE(waitUntil([&] { return groupsChanged.load() >= 1; }));
    auto groups = manager().assetGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_TRUE(groups[0]->isSavedPhotos());
    // The first two entries both report as saved photos, so this flag is the only thing checked
    // here that tells them apart.
    EXPECT_FALSE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(groups[0]));
    EXPECT_TRUE(groups[1]->isSavedPhotos());
    EXPECT_TRUE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(groups[1]));
    EXPECT_EQ(groups[2]->name(), "Beach");
    EXPECT_EQ(groups[3]->name(), "Zoo");
    auto previews = manager().assetGroupPreviews();
    // Albums are looked up by their path, while the videos entry has a key of its own.
    ASSERT_TRUE(previews.count(kHXAssetManagerVideoPreviewKey));
    EXPECT_EQ(previews[kHXAssetManagerVideoPreviewKey]->url(), clip);
    EXPECT_EQ(previews[groups[3]->path()]->defaultRepresentation().filename(), "z.jpg");
    // count() is used because operator[] would insert the missing key.
    EXPECT_EQ(previews.count(ALAssetsLibrary::libraryPath() + "/Empty"), 0u);
}

TEST_F(AssetManagerTest, WithoutAVideoThereIsNoVideosEntry) {
    addPhoto("saved", 50);
    addPhoto("z", 40, "Zoo");
    ASSERT_TRUE(waitUntil([] { return settled(); }, 60));
    auto groups = manager().assetGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1]->name(), "Zoo");
    EXPECT_EQ(manager().assetGroupPreviews().count(kHXAssetManagerVideoPreviewKey), 0u);
}

TEST_F(AssetManagerTest, WithoutPermissionNothingLoadsUnlessAskedAndARefusalPublishesAnEmptyList) {
    addPhoto("saved", 50);
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::NotDetermined);
    // This is the answer the prompt will give once the status is not determined and someone asks.
    NSUserDefaults::standardUserDefaults().setStringForKey("denied", kHXPhotoLibraryPromptAnswerKey);
    manager();
    runFor(0.1);
    // No value means nothing was loaded yet, which differs from the empty list published after a
    // refusal below.
    EXPECT_FALSE(manager().savedPhotoAssets().has_value());
    EXPECT_FALSE(manager().hasLoadedGroups());
    EXPECT_EQ(loaded.load(), 0);

    manager().loadSavedPhotoAssetsWithPrompt();
    ASSERT_TRUE(waitUntil([] { return manager().hasLoadedSavedPhotos(); }));
    EXPECT_EQ(loaded.load(), 1);
    ASSERT_TRUE(manager().savedPhotoAssets());
    EXPECT_TRUE(manager().savedPhotoAssets()->empty());
    EXPECT_EQ(ALAssetsLibraryAuthorization::authorizationStatus(), ALAuthorizationStatus::Denied);
    // No further load until the library changes.
    manager().loadSavedPhotoAssetsWithPrompt();
    runFor(0.1);
    EXPECT_EQ(loaded.load(), 1);
}

TEST_F(AssetManagerTest, AskingGrantsAccessWhenTheUserAgrees) {
    addPhoto("saved", 50);
    // SetUp removed any stored prompt answer, and asking without one ends as Authorized.
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::NotDetermined);
    manager().loadSavedPhotoAssetsWithPrompt();
    ASSERT_TRUE(waitUntil([] { return manager().hasLoadedSavedPhotos(); }, 60));
    EXPECT_EQ(manager().savedPhotoAssets()->size(), 1u);
    EXPECT_EQ(ALAssetsLibraryAuthorization::authorizationStatus(), ALAuthorizationStatus::Authorized);
}

TEST_F(AssetManagerTest, TwoLibraryChangesAFifthOfASecondApartGiveOneReloadHalfASecondAfterTheSecond) {
    addPhoto("first", 50);
    ASSERT_TRUE(waitUntil([] { return settled(); }, 60));
    auto added = addPhoto("second", 10);
    runFor(0.3);  // the library's own change notices come and are handled on the real clock
    ASSERT_TRUE(waitUntil([] { return manager().savedPhotoAssets()->size() == 2; }, 60));
    // The second photo can show up while the albums are still reloading, so everything must settle
    // before the baseline count is taken.
    ASSERT_TRUE(waitUntil([] { return settled(); }, 60));
    int before = loaded.load();

    ManualClock clock;
    auto& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(kALAssetsLibraryChangedNotification);
    // The notice is handled before the clock moves, so its delay starts from this reading.
    runFor(0.02);
    clock.advance(0.2);
    center.postNotificationName(kALAssetsLibraryChangedNotification);
    runFor(0.02);
    // Now 0.65 seconds have passed since the first notice but 0.45 since the second. A delay not
    // restarted by the second notice would already have fired.
    clock.advance(0.45);
    runFor(0.05);
    EXPECT_EQ(loaded.load(), before);
    EXPECT_TRUE(manager().hasLoadedSavedPhotos());
    // This makes 0.55 seconds since the second notice, past the half second. The later wait would
    // expose an extra reload from the first one.
    clock.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return loaded.load() == before + 1; }, 60));
    runFor(0.2);
    EXPECT_EQ(loaded.load(), before + 1);
    EXPECT_EQ(manager().savedPhotoAssets()->front()->url(), added);
}

TEST_F(AssetManagerTest, AChangeWhileALoadRunsQueuesOneReloadAfterIt) {
    addPhoto("a", 50);
    addPhoto("b", 40);
    // The load is started; its previews are still being built when the change is handled.
    auto& m = manager();
    ASSERT_TRUE(m.isLoadingSavedPhotos());
    addPhoto("c", 30);
    // Calling the handler directly skips the delay. Two calls during one load must collapse into a
    // single reload, giving two publications in total, not three.
    m.delayedLibraryChange();
    m.delayedLibraryChange();
    // The running load is published, then read once more: the change is not lost.
    ASSERT_TRUE(waitUntil([&] { return loaded.load() >= 2 && m.hasLoadedSavedPhotos() && !m.isLoadingSavedPhotos(); }, 60));
    runFor(0.2);
    EXPECT_EQ(loaded.load(), 2);
    EXPECT_EQ(m.savedPhotoAssets()->size(), 3u);
}

TEST_F(AssetManagerTest, AMemoryWarningDropsThePreviewsAndKeepsThePhotos) {
    addPhoto("a", 50);
    ASSERT_TRUE(waitUntil([] { return settled() && manager().hasSavedPhotoPreviews(); }, 60));
    int before = loaded.load();
    auto delegate = HXAppDelegate::install();
    UIApplicationLifecycle::shared().receiveMemoryWarning();
    // The previews are gone by the time the warning call returns, with no wait in between.
    EXPECT_FALSE(manager().hasSavedPhotoPreviews());
    EXPECT_EQ(manager().savedPhotoAssets()->size(), 1u);
    // The strip hears of it on the main queue.
    EXPECT_EQ(loaded.load(), before);
    EXPECT_TRUE(waitUntil([&] { return loaded.load() == before + 1; }));
}

TEST_F(AssetManagerTest, ActivationAndSignInLoadTheSavedPhotosWhenAllowed) {
    addPhoto("a", 50);
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::Denied);
    // Creating the manager while access is denied starts no load, so the later one must come from
    // activation.
    manager();
    HXApplicationTaskManager::sharedManager().appBecameActive();
    runFor(0.1);
    EXPECT_FALSE(manager().hasLoadedSavedPhotos());
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::Authorized);
    HXApplicationTaskManager::sharedManager().appBecameActive();
    ASSERT_TRUE(waitUntil([] { return manager().hasLoadedSavedPhotos(); }, 60));

    // Dropping the manager clears its loaded state, so the sign-in half starts from nothing and
    // cannot pass on the earlier load.
    HXAssetManager::resetForTesting();
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::Denied);
    manager();
    ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::Authorized);
    HXApplicationTaskManager::sharedManager().scheduleAllThePostLoginRegistrationStuff();
    ASSERT_TRUE(waitUntil([] { return manager().hasLoadedSavedPhotos(); }, 60));
}

}  // namespace
