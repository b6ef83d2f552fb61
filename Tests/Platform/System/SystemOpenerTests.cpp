#include "Platform/System/SystemOpener.h"

#include "Platform/Foundation/FileSystem.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>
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
    void TearDown() override {
        SystemOpener::setProgramForTesting("");
        SystemOpener::setHandlerQueryForTesting(nullptr);
        SystemOpener::setFailureHandler(nullptr);
    }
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

TEST_F(SystemOpenerTest, TelephoneTextAndMapsAddressesNeedAHandlerOfTheirScheme) {
    std::vector<std::string> asked;
    bool handlers = false;
    SystemOpener::setHandlerQueryForTesting([&](const std::string& scheme) {
        asked.push_back(scheme);
        return handlers;
    });
    for (const char* url : {"telprompt://5551234", "tel:+15551234", "sms:+15551234", "maps:q=1%20Main%20St"}) {
        EXPECT_FALSE(SystemOpener::canOpenURL(url)) << url;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"telprompt", "tel", "sms", "maps"}));
    EXPECT_TRUE(SystemOpener::canOpenURL("https://example.org")) << "the browser needs no question";
    handlers = true;
    EXPECT_TRUE(SystemOpener::canOpenURL("TELPROMPT://5551234"));
    EXPECT_FALSE(SystemOpener::canOpenURL("maps:")) << "nothing after the scheme";
}

TEST_F(SystemOpenerTest, AnOpenerThatFailsIsReported) {
    std::ofstream(script) << "#!/bin/sh\nexit 3\n";
    std::mutex mutex;
    std::string failed;
    int status = 0;
    SystemOpener::setFailureHandler([&](const std::string& url, int code) {
        std::lock_guard<std::mutex> guard(mutex);
        failed = url;
        status = code;
    });
    ASSERT_TRUE(SystemOpener::openURL("tel:+15551234"));
    ASSERT_TRUE(HuxloTest::waitUntil([&] { std::lock_guard<std::mutex> guard(mutex); return !failed.empty(); }, 10));
    EXPECT_EQ(failed, "tel:+15551234");
    EXPECT_EQ(status, 3);
}

}  // namespace
