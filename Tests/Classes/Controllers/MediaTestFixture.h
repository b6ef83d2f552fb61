#pragma once
// The photo screens over a fresh library folder: photos, GIFs and videos of chosen ages in the
// saved photos or in albums, the asset manager loaded over them, and a window to show screens in.

#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Singletons/HXAssetManager.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/ALAssetsLibraryAuthorization.h"
#include "Platform/UIKit/UIControl.h"
#include "Tests/Platform/Media/TestVideo.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace HuxloTest {

class MediaTest : public HomeTrayTest {
protected:
    void SetUp() override {
        HomeTrayTest::SetUp();
        HXAssetManager::resetForTesting();
        ALAssetsLibrary::stopObservingChanges();
        FileSystem::removeItem(ALAssetsLibrary::libraryPath());
        FileSystem::createDirectory(ALAssetsLibrary::libraryPath());
        ALAssetsLibraryAuthorization::setAuthorizationStatus(ALAuthorizationStatus::Authorized);
    }
    void TearDown() override {
        HXAssetManager::resetForTesting();
        ALAssetsLibrary::stopObservingChanges();
        HomeTrayTest::TearDown();
    }

    static std::string folderFor(const std::string& album) {
        std::string folder = ALAssetsLibrary::libraryPath() + (album.empty() ? "" : "/" + album);
        FileSystem::createDirectory(folder);
        return folder;
    }
    static void stamp(const std::string& path, double age) {
        namespace fs = std::filesystem;
        fs::last_write_time(path, fs::file_time_type::clock::now() -
                                      std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(age)));
    }
    static std::string addPhoto(const std::string& name, double age, const std::string& album = "", int w = 300, int h = 200,
                                uint8_t r = 200, uint8_t g = 40, uint8_t b = 40) {
        std::string path = folderFor(album) + "/" + name + ".jpg";
        auto jpeg = Media::encodeJPEG(Media::Bitmap::filled(w, h, r, g, b), 0.8);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        stamp(path, age);
        return path;
    }
    static std::string addVideo(const std::string& name, double age, const std::string& album = "") {
        std::string path = folderFor(album) + "/" + name + ".mp4";
        TestVideo::writeTestVideo(path, 64, 48, 10, 0, false);
        stamp(path, age);
        return path;
    }
    // A GIF file padded with a trailing comment block up to about `bytes`.
    static std::string addGIF(const std::string& name, double age, size_t bytes) {
        std::string path = folderFor("") + "/" + name + ".gif";
        auto gif = Media::encodeGIF({Media::ImageFrame{Media::Bitmap::filled(8, 8, 10, 200, 10), 0.1}});
        std::vector<uint8_t> data(gif->begin(), gif->end() - 1);
        while (data.size() + 260 < bytes) {
            data.insert(data.end(), {0x21, 0xFE, 0xFF});
            data.insert(data.end(), 255, 'x');
            data.push_back(0);
        }
        data.push_back(0x3B);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        stamp(path, age);
        return path;
    }
    static HXAssetManager& manager() { return HXAssetManager::sharedInstance(); }
    static void loadLibrary() {
        manager();
        ASSERT_TRUE(waitUntil([] { return manager().hasLoadedSavedPhotos() && manager().hasLoadedGroups(); }, 60));
        runFor(0.05);
    }
    template <class T>
    std::shared_ptr<T> showInNavigation(std::shared_ptr<T> screen) {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
        window->makeKeyAndVisible();
        runFor(0.1);
        return screen;
    }
    void picture(const std::string& name) { UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 5.0); }
    static void tap(UIControl& control) { control.sendActionsForControlEvents(UIControlEventTouchUpInside); }
};

}  // namespace HuxloTest
