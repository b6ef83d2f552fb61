#pragma once
// The view manager's screens in a window of their own, over a clean application (store, settings,
// emulator); the window, the device idiom and the view manager are put back after each test.

#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenCalls.h"

#include <memory>

namespace HuxloTest {

class ViewManagerWindowTest : public AppControlTest {
protected:
    void TearDown() override {
        if (window) window->setRootViewController(nullptr);
        window.reset();
        UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        HXViewManager::resetForTesting();
        clearScreenCalls();
        AppControlTest::TearDown();
    }
    static HXViewManager& views() { return HXViewManager::sharedManager(); }
    // The root on screen, as the application delegate puts it there.
    void showRoot() {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(views().mainViewController());
        window->makeKeyAndVisible();
    }
    std::shared_ptr<UIWindow> window;
};

}  // namespace HuxloTest
