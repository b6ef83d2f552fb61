// The send pipeline's speed against the service emulator: a burst of 100 text messages from the
// composer until the service has confirmed every one, and the preparation and upload of a
// 12-megapixel photo (time and the process's peak memory).
#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/Keychain.h"
#include "Platform/UIKit/UIImage.h"
#include "Tests/Benchmarks/BenchmarkMemory.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using HuxloTest::ServiceEmulator;

ServiceEmulator& emulator() {
    static ServiceEmulator instance;
    return instance;
}



// A fresh store and a session pointed at the emulator.
std::shared_ptr<HXGroup> setUpSession() {
    auto& service = emulator();
    Keychain::resetForTesting();
    HXSettingsManager::resetSharedSettingsForTesting();
    NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
    HXDataManager::resetForTesting();
    const std::string path = HXDataManager::sharedInstance().storeFilePath();
    HXDataManager::resetForTesting();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    HXMediaUploader::resetForTesting();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(service.baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
    defaults.setObjectForKey(service.rootURL() + "/", kHXVersionedAPIBaseURLKey);
    defaults.setObjectForKey(service.baseURL(ServiceEmulator::Host::Photo), kHXImageServiceBaseURLKey);
    defaults.setObjectForKey(service.baseURL(ServiceEmulator::Host::Video), kHXVideoServiceBaseURLKey);
    defaults.setObjectForKey(service.baseURL(ServiceEmulator::Host::ImageStore), kHXImageStoreBaseURLKey);
    HXAPIClient::resetSharedClientsForTesting();
    HXSettingsManager::sharedSettings().setToken(ServiceEmulator::demoToken);
    HXSettingsManager::sharedSettings().user()->setUserId(ServiceEmulator::demoUserId);
    auto group = HXGroup::fetchOrInsertWithId("2001");
    group->setGroupId(std::string("2001"));
    group->setChatId(std::string("2001"));
    HXDataManager::sharedInstance().save();
    return group;
}

void BM_SendBurstOf100TextMessages(benchmark::State& state) {
    auto group = setUpSession();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < 100; ++i) {
            HXComposedMessage composer;
            composer.setText("burst " + std::to_string(round) + " message " + std::to_string(i));
            HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID());
        }
        const bool confirmed = HuxloTest::waitUntil([] { return HXSendMessageOperation::allPendingMessages().empty(); }, 120);
        if (!confirmed) state.SkipWithError("not every message was confirmed");
    }
    state.counters["messages"] = 100;
}
BENCHMARK(BM_SendBurstOf100TextMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PrepareAndUpload12MegapixelPhoto(benchmark::State& state) {
    setUpSession();
    // 4032 x 3024, a gradient with detail so that the JPEG is of a realistic size.
    Media::Bitmap bitmap(4032, 3024);
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            uint8_t* p = bitmap.pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / 4031);
            p[1] = static_cast<uint8_t>(y * 255 / 3023);
            p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            p[3] = 255;
        }
    }
    auto jpeg = Media::encodeJPEG(bitmap, 0.9);
    bitmap = Media::Bitmap();
    const std::vector<std::uint8_t> photo(jpeg->begin(), jpeg->end());
    auto sendOnce = [&] {
        // The photo as the library hands it over: decoded once, then scaled, encoded and sent.
        auto operation = std::make_shared<HXUploadImageOperation>();
        operation->imageObject = UIImage::imageWithData(photo);
        operation->main();
        return operation->imageURL().has_value();
    };
    // One send first, so that what the first one sets up for good (the upload client, the codecs'
    // tables) counts to the idle size. Run this benchmark alone for its memory figures.
    sendOnce();
    HuxloBenchmark::resetPeakResidentSize();
    const double idle = HuxloBenchmark::residentMegabytes();
    for (auto _ : state) {
        if (!sendOnce()) state.SkipWithError("the photo was not uploaded");
    }
    const double fullSizeMB = 4032.0 * 3024.0 * 4.0 / (1024.0 * 1024.0);
    state.counters["source_MB"] = static_cast<double>(photo.size()) / (1024.0 * 1024.0);
    state.counters["idle_RSS_MB"] = idle;
    state.counters["peak_RSS_MB"] = HuxloBenchmark::peakResidentMegabytes();
    state.counters["after_RSS_MB"] = HuxloBenchmark::residentMegabytes();
    state.counters["full_size_copy_MB"] = fullSizeMB;
    state.counters["full_size_copies_above_idle"] = (HuxloBenchmark::peakResidentMegabytes() - idle) / fullSizeMB;
}
BENCHMARK(BM_PrepareAndUpload12MegapixelPhoto)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
