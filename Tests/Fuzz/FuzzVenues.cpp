// Venue search answers: the body read as the venue client reads what the HTTP layer hands it (a
// JSON object with "response"."venues"), and each venue picked into the composer as the location
// picker hands it over (name, address, coordinates), the location slot laid out.
#include "Classes/Controllers/Chat/FoursquareManager.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <cstdint>

namespace {
std::shared_ptr<HXMessageComposer>& composer() {
    static auto c = [] {
        auto made = HXMessageComposer::create();
        made->setGroupId("2001");
        made->setFrame({0, 0, 320, 44});
        return made;
    }();
    return c;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::usePrivateHome();
    HuxloFuzz::useManualClock();
    HXSettingsManager::sharedSettings().user()->setUserId("1001");
    HXDataManager::sharedInstance().mainContext();
    (void)composer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto venues = FoursquareManager::processVenueResponseData(body);
    (void)FoursquareManager::processVenueResponseData(nlohmann::json(body));
    if (!venues.is_array()) return 0;
    int picked = 0;
    for (const auto& venue : venues) {
        if (++picked > 4) break;
        composer()->pickedVenue(venue);
        composer()->layoutIfNeeded();
    }
    composer()->clearContentAfterSend();
    HuxloFuzz::drainMainQueue();
    return 0;
}
