#include "App/Startup.h"

#include "Classes/HXAppDelegate.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/System/SystemOpener.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"

#include <cstdio>
#include <cstdlib>

namespace HuxloStartup {

bool launch(const Options& options) {
    // The main run loop belongs to this thread from here on.
    NSRunLoop::mainRunLoop();
    std::printf("huxlo: data in %s\n", FileSystem::documentsDirectory().c_str());

    // The demo signs in with the service emulator's fixture account.
    const char* demoToken = std::getenv("HUXLO_DEMO_ACCESS_TOKEN");
    if (demoToken != nullptr && *demoToken != '\0') {
        auto& settings = HXSettingsManager::sharedSettings();
        settings.loadFromCache();
        if (!settings.userIsLoggedIn()) {
            settings.setToken(demoToken);
            settings.saveSettings();
        }
    }

    // Addresses the client hands to the system go to the desktop's opener; one no application on
    // the desktop took is shown as the system shows an address it cannot open.
    UIApplication::sharedApplication()->setOpenURLHandler(SystemOpener::canOpenURL, SystemOpener::openURL);
    SystemOpener::setFailureHandler([](const std::string& url, int) {
        const std::string scheme = url.substr(0, url.find(':'));
        DispatchQueue::main()->async([scheme] {
            UIAlertView::create("Cannot Open", "No application on this desktop opens \"" + scheme + "\" addresses.",
                                {}, "OK", {})
                ->show();
        });
    });

    if (!HXAppDelegate::runApplication(options.openURL, options.pushPayload)) {
        std::fprintf(stderr, "huxlo: the start-up failed\n");
        return false;
    }
    auto& settings = HXSettingsManager::sharedSettings();
    std::printf("huxlo: session restored (%s)\n", settings.userIsLoggedIn() ? "signed in" : "signed out");
    if (!HXDataManager::sharedInstance().persistentStoreCoordinator()) {
        std::fprintf(stderr, "huxlo: the store could not be opened\n");
        return false;
    }
    std::printf("huxlo: store open at %s\n", HXDataManager::sharedInstance().storeFilePath().c_str());
    return true;
}

}  // namespace HuxloStartup
