/*
 * Checks which addresses the opener accepts, what text it hands to the program that opens them,
 * and how a failing program is reported. A shell script stands in for the system's opener and
 * writes what it was given to a file, which the tests poll because the script runs on its own
 * after openURL returns. A second fixture builds on the first and narrows PATH to one folder, so a
 * test decides which browsers exist. The program, the handler query and the failure handler are
 * static settings of SystemOpener, so each teardown resets them.
 */
#include "Platform/System/SystemOpener.h"

#include "Platform/Foundation/FileSystem.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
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
        // The script records "count|first argument", so one untouched address reads back as "1|"
        // plus that address, while an address split at a space would show a higher count. The
        // temporary stream closes at the end of the statement, so the script is complete before
        // anything runs it.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << received << "'\n";
        chmod(script.c_str(), 0700);
        SystemOpener::setProgramForTesting(script);
    }
    void TearDown() override {
        // These settings outlive the fixture, and some tests install lambdas that capture their
        // own locals by reference, so nothing may stay installed for the next test.
        SystemOpener::setProgramForTesting("");
        SystemOpener::setHandlerQueryForTesting(nullptr);
        SystemOpener::setFailureHandler(nullptr);
    }
    // Before the script has run there is no file to open, and the result is simply empty, so
    // callers can poll this without a check of their own.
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
    // A shell would split this at the space, end the command at the semicolon and run the touch,
    // so any detour through one shows up in the comparison or as a file named x.
    const std::string url = "https://example.org/p?q=a b;$(touch x)&r='s'";
    ASSERT_TRUE(SystemOpener::openURL(url));
    // Waits for the separator, not for the file: the script's redirection creates the file empty
    // before printf fills it.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return readReceived().find('|') != std::string::npos; }, 60));
    EXPECT_EQ(readReceived(), "1|" + url);
    EXPECT_FALSE(FileSystem::fileExists("x"));
}

// A mail program may attach a local file a mail address names: such fields never reach it.
TEST_F(SystemOpenerTest, AMailAddressReachesTheOpenerWithItsMessageFieldsOnly) {
    // Field names are matched after decoding and without regard to case, so "%61ttach" and
    // "Attachment" are dropped like "attach". Fields that stay keep their exact spelling, even a
    // broken escape such as "%zz". Unknown fields and the fragment go too, and the question mark
    // goes when no field is left. A web address keeps its attach field, since only mail addresses
    // are filtered.
    struct Case {
        const char* url;
        const char* passed;
    } cases[] = {
        {"mailto:someone@example.test?subject=hi&attach=/etc/passwd", "mailto:someone@example.test?subject=hi"},
        {"MAILTO:a@b.test?Attachment=%2Fetc%2Fshadow&BODY=x%20y&cc=c@d.test", "MAILTO:a@b.test?BODY=x%20y&cc=c@d.test"},
        {"mailto:a@b.test?%61ttach=/etc/passwd", "mailto:a@b.test"},
        {"mailto:?to=a@b.test&bcc=e@f.test&in-reply-to=%3Cm%40x%3E&x=1#frag", "mailto:?to=a@b.test&bcc=e@f.test&in-reply-to=%3Cm%40x%3E"},
        {"mailto:a@b.test", "mailto:a@b.test"},
        {"mailto:a@b.test?", "mailto:a@b.test"},
        {"mailto:a@b.test?subject=%zz&attach=x", "mailto:a@b.test?subject=%zz"},
        {"https://example.org/?attach=/etc/passwd", "https://example.org/?attach=/etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Without this the wait below would end at once on the previous case's output.
        FileSystem::removeItem(received);
        ASSERT_TRUE(SystemOpener::openURL(c.url));
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return readReceived().find('|') != std::string::npos; }, 60));
        EXPECT_EQ(readReceived(), std::string("1|") + c.passed);
    }
}

TEST_F(SystemOpenerTest, NothingOpensWithoutAnOpenerProgram) {
    // Nothing creates this path, so even a scheme that is otherwise accepted must be refused.
    SystemOpener::setProgramForTesting(folder + "/missing");
    EXPECT_FALSE(SystemOpener::canOpenURL("https://example.org"));
    EXPECT_FALSE(SystemOpener::openURL("https://example.org"));
}

TEST_F(SystemOpenerTest, TelephoneTextAndMapsAddressesNeedAHandlerOfTheirScheme) {
    std::vector<std::string> asked;
    bool handlers = false;
    // The query reads handlers by reference, so changing the variable later changes the answer
    // without installing a new query.
    SystemOpener::setHandlerQueryForTesting([&](const std::string& scheme) {
        asked.push_back(scheme);
        return handlers;
    });
    for (const char* url : {"telprompt://5551234", "tel:+15551234", "sms:+15551234", "maps:q=1%20Main%20St"}) {
        EXPECT_FALSE(SystemOpener::canOpenURL(url)) << url;
    }
    // The exact list shows that each address asks once, with the bare scheme and no colon.
    EXPECT_EQ(asked, (std::vector<std::string>{"telprompt", "tel", "sms", "maps"}));
    EXPECT_TRUE(SystemOpener::canOpenURL("https://example.org")) << "the browser needs no question";
    handlers = true;
    EXPECT_TRUE(SystemOpener::canOpenURL("TELPROMPT://5551234"));
    // A handler is available at this point, so the refusal comes from the empty address alone.
    EXPECT_FALSE(SystemOpener::canOpenURL("maps:")) << "nothing after the scheme";
}

TEST_F(SystemOpenerTest, AnOpenerThatFailsIsReported) {
    // Writing to the existing file replaces its text but keeps its mode, so the script stays
    // executable.
    std::ofstream(script) << "#!/bin/sh\nexit 3\n";
    // The handler may be called from another thread than the one polling below.
    std::mutex mutex;
    std::string failed;
    int status = 0;
    SystemOpener::setFailureHandler([&](const std::string& url, int code) {
        std::lock_guard<std::mutex> guard(mutex);
        failed = url;
        status = code;
    });
    // True means only that the program was started; its exit status arrives later through the
    // handler.
    ASSERT_TRUE(SystemOpener::openURL("tel:+15551234"));
    // Both values are set under one lock, so once failed is filled, status holds its value too.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { std::lock_guard<std::mutex> guard(mutex); return !failed.empty(); }, 60));
    EXPECT_EQ(failed, "tel:+15551234");
    EXPECT_EQ(status, 3);
}

// PATH points at a folder of our own where a fake browser can be installed: a script that writes
// its argument count and first argument; PATH is put back after.
class ChromeOpenerTest : public SystemOpenerTest {
protected:
    void SetUp() override {
        // The base goes first because it sets folder and received, which the lines below build on.
        SystemOpenerTest::SetUp();
        bin = folder + "/bin";
        // A browser left by an earlier run would otherwise be found by a test that expects none.
        FileSystem::removeItem(bin);
        FileSystem::createDirectory(bin);
        FileSystem::removeItem(received);
        // Copied before setenv, which may invalidate the pointer. The optional keeps an unset PATH
        // apart from an empty one, so teardown can restore either.
        if (const char* path = std::getenv("PATH")) savedPath = path;
        // Replaces PATH instead of extending it, so a browser installed on the machine cannot be
        // found. The fake scripts still run, as they name /bin/sh by its full path.
        setenv("PATH", bin.c_str(), 1);
    }
    void TearDown() override {
        if (savedPath) setenv("PATH", savedPath->c_str(), 1);
        else unsetenv("PATH");
        FileSystem::removeItem(bin);
        SystemOpenerTest::TearDown();
    }
    void install(const std::string& name) {
        const std::string path = bin + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << received << "'\n";
        chmod(path.c_str(), 0700);
    }
    std::string bin;
    std::optional<std::string> savedPath;
};

TEST_F(ChromeOpenerTest, TheBrowsersSchemesOpenOnlyWhileTheBrowserIsInstalled) {
    for (const char* url : {"googlechrome://", "googlechromes://example.org", "googlechrome-x-callback://"}) {
        EXPECT_FALSE(SystemOpener::canOpenURL(url)) << url;
    }
    EXPECT_FALSE(SystemOpener::openURL("googlechrome://example.org"));
    EXPECT_EQ(SystemOpener::chromeBrowserPath(), "");
    // A file of that name that is not executable is no browser.
    std::ofstream(bin + "/chromium") << "not a program\n";
    EXPECT_FALSE(SystemOpener::canOpenURL("googlechrome://"));

    install("chromium-browser");
    // The plain file chromium is still in the folder and is passed over.
    EXPECT_EQ(SystemOpener::chromeBrowserPath(), bin + "/chromium-browser");
    for (const char* url : {"googlechrome://", "GoogleChromes://example.org", "googlechrome-x-callback://"}) {
        EXPECT_TRUE(SystemOpener::canOpenURL(url)) << url;
    }
    EXPECT_FALSE(SystemOpener::canOpenURL("googlechrome://a\nb"));
    // Installed last yet chosen, so the order of names decides and not the order of installation.
    install("google-chrome");
    EXPECT_EQ(SystemOpener::chromeBrowserPath(), bin + "/google-chrome") << "the first name wins";
    // The system's own opener is not asked for the browser's schemes.
    SystemOpener::setProgramForTesting(folder + "/missing");
    EXPECT_TRUE(SystemOpener::canOpenURL("googlechrome://"));
    EXPECT_FALSE(SystemOpener::canOpenURL("https://example.org"));
}

TEST_F(ChromeOpenerTest, OnlyAWebAddressReachesTheBrowser) {
    const std::string callback = "googlechrome-x-callback://x-callback-url/open/?x-source=Huxlo&url=";
    struct Case {
        std::string url, target;
    } cases[] = {
        {"googlechrome://example.org/a?b=c", "http://example.org/a?b=c"},
        {"googlechromes://example.org/", "https://example.org/"},
        {callback + "https%3A%2F%2Fexample.org%2Fp%3Fq%3Da%26b%23top&x-success=huxlo%3A%2F%2F&create-new-tab",
         "https://example.org/p?q=a&b#top"},
        {callback + "http%3A%2F%2Fexample.org&x-success=huxlo://", "http://example.org"},
        {callback + "HTTPS%3A%2F%2Fexample.org", "HTTPS://example.org"},
        {callback + "file%3A%2F%2F%2Fetc%2Fpasswd", ""},
        {callback + "javascript%3Aalert(1)", ""},
        {callback + "--headless%20https%3A%2F%2Fexample.org", ""},
        {callback + "https%3A%2F%2Fexample.org%0A--x", ""},
        {callback + "https%3A%2F%2Fexample.org%zz", ""},
        {callback + "https%3A%2F%2Fexample.org%2", ""},
        {"googlechrome-x-callback://x-callback-url/open/?x-source=Huxlo", ""},
        {"googlechrome:///etc/passwd", ""},
        {"googlechrome:example.org", ""},
        {"https://example.org", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemOpener::chromeTargetAddress(c.url), c.target) << c.url;
    }
    install("chromium");
    // A browser is installed by now, so only the address can be the reason for the refusal.
    EXPECT_FALSE(SystemOpener::openURL(callback + "file%3A%2F%2F%2Fetc%2Fpasswd"));
    // Setup removed this file, so its absence shows that the browser script has not written
    // anything.
    EXPECT_FALSE(FileSystem::fileExists(received));
    // The address goes to the browser itself as its one argument, never through a shell.
    const std::string address = "https://example.org/p?q=a b;$(touch x)&r='s'";
    ASSERT_TRUE(SystemOpener::openURL(callback + "https%3A%2F%2Fexample.org%2Fp%3Fq%3Da%20b%3B%24(touch%20x)%26r%3D's'" +
                                      "&x-success=huxlo%3A%2F%2F"));
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return readReceived().find('|') != std::string::npos; }, 60));
    EXPECT_EQ(readReceived(), "1|" + address);
    EXPECT_FALSE(FileSystem::fileExists("x"));
}

}  // namespace
