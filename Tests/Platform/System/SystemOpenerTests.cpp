#include "Platform/System/SystemOpener.h"

#include "Platform/Foundation/FileSystem.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

class SystemOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = FileSystem::temporaryDirectory() + "/opener";
        FileSystem::createDirectory(folder);
        received = folder + "/received";
        script = folder + "/fake-opener";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << received << "'\n";
        chmod(script.c_str(), 0700);
        SystemOpener::setProgramForTesting(script);
    }
    void TearDown() override { SystemOpener::setProgramForTesting(""); }
    std::string readReceived() {
        std::ifstream in(received);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string folder, received, script;
};

TEST_F(SystemOpenerTest, OnlyTheMeantSchemesAreOpened) {
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://example.org/a?b=c", true}, {"HTTP://example.org", true}, {"mailto:ann@example.org", true},
        {"tel:+15551234", true},             {"sms:+15551234", true},      {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},      {"-x https://a", false},      {"huxlo://g/1", false},
        {"https://a\nb", false},             {"tel:", false},              {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemOpener::canOpenURL(c.url), c.opens) << c.url;
    }
}

TEST_F(SystemOpenerTest, TheAddressReachesTheOpenerAsOneArgumentUntouched) {
    const std::string url = "https://example.org/p?q=a b;$(touch x)&r='s'";
    ASSERT_TRUE(SystemOpener::openURL(url));
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return readReceived().find('|') != std::string::npos; }, 10));
    EXPECT_EQ(readReceived(), "1|" + url);
    EXPECT_FALSE(FileSystem::fileExists("x"));
}

TEST_F(SystemOpenerTest, NothingOpensWithoutAnOpenerProgram) {
    SystemOpener::setProgramForTesting(folder + "/missing");
    EXPECT_FALSE(SystemOpener::canOpenURL("https://example.org"));
    EXPECT_FALSE(SystemOpener::openURL("https://example.org"));
}

}  // namespace
