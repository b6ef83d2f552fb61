#include "App/Startup.h"

#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace HuxloStartup {

namespace {

std::shared_ptr<UIWindow> mainWindow;

}  // namespace

bool launch(const Options& options) {
    // The main run loop belongs to this thread from here on.
    NSRunLoop::mainRunLoop();
    std::printf("huxlo: data in %s\n", FileSystem::documentsDirectory().c_str());

    auto& settings = HXSettingsManager::sharedSettings();
    settings.loadFromCache();
    // The demo signs in with the service emulator's fixture account.
    const char* demoToken = std::getenv("HUXLO_DEMO_ACCESS_TOKEN");
    if (demoToken != nullptr && *demoToken != '\0' && !settings.userIsLoggedIn()) {
        settings.setToken(demoToken);
        settings.saveSettings();
    }
    std::printf("huxlo: session restored (%s)\n", settings.userIsLoggedIn() ? "signed in" : "signed out");

    auto coordinator = HXDataManager::sharedInstance().persistentStoreCoordinator();
    if (!coordinator) {
        std::fprintf(stderr, "huxlo: the store could not be opened\n");
        return false;
    }
    std::printf("huxlo: store open at %s (%d conversations)\n", HXDataManager::sharedInstance().storeFilePath().c_str(),
                HXDataManager::sharedInstance().numberOfChats());
    if (!options.openURL.empty()) {
        std::printf("huxlo: link %s received\n", options.openURL.c_str());
    }
    if (!options.pushPayload.empty()) {
        std::printf("huxlo: push payload received\n");
    }

    mainWindow = UIWindow::create();
    auto root = UIViewController::create();
    auto view = root->view();
    view->setBackgroundColor(UIColor::whiteColor());
    auto label = UILabel::create(view->bounds());
    label->setText("Huxlo");
    label->setTextAlignment(NSTextAlignmentCenter);
    view->addSubview(label);
    mainWindow->setRootViewController(root);
    mainWindow->makeKeyAndVisible();
    return true;
}

}  // namespace HuxloStartup
