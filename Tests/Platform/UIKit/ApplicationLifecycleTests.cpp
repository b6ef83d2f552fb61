// Ending the application: what was handed to the background file writer is on disk when the
// terminate step returns, since the process ends right after it.
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Tests/Support/HeldQueue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct TerminatingDelegate : UIApplicationLifecycleDelegate {
    std::function<void()> willTerminate;
    void applicationWillTerminate() override {
        if (willTerminate) willTerminate();
    }
};

std::string onDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(ApplicationLifecycle, TerminatingWritesEveryPendingFileBeforeItReturns) {
    auto& lifecycle = UIApplicationLifecycle::shared();
    auto previous = lifecycle.delegate();
    auto delegate = std::make_shared<TerminatingDelegate>();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    const std::string file = FileSystem::cachesDirectory() + "/terminating/record";
    HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
    ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
    // The delegate's last writes (as the client's saves its state) are handed over while the
    // writer is still busy; it is let go only then, so only a wait in the terminate step gets
    // them to disk before it returns.
    delegate->willTerminate = [&] {
        FileSystem::writeAtomicallyInBackground(file, "the last state");
        defaults.setStringForKey("kept", "HXTerminatingTest");
        defaults.synchronize();
        held.release();
    };
    lifecycle.setDelegate(delegate);
    lifecycle.terminate();
    lifecycle.setDelegate(previous);

    EXPECT_EQ(onDisk(file), "the last state");
    EXPECT_EQ(NSUserDefaults(defaults.path()).stringForKey("HXTerminatingTest"), "kept");
    defaults.removeObjectForKey("HXTerminatingTest");
    defaults.flush();
}
