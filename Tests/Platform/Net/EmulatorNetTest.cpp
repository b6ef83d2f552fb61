// The HTTP client and the WebSocket against the service emulator: the service's REST envelope,
// its form and gzip readers, its faults, its image upload and its Bayeux server at "/faye".
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/WebSocket.h"

#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

using namespace Net;
using HuxloTest::ServiceEmulator;
using HuxloTest::waitUntil;

namespace {

// Drives the HTTP client and the WebSocket against a service emulator and compares both ends: what
// the caller received and what the emulator recorded. An HTTP test builds a client with
// jsonClient, hands the blocks of an Outcome to a request, waits until done is set and then looks
// at the stored task or error; the emulator's posted() supplies the requests it saw. The blocks
// capture the address of their Outcome, so it has to stay in place until the request ends.
// BayeuxProbe does the same job for the socket: as its delegate it walks through handshake,
// subscribe and connect and collects the messages that come back.
struct Outcome {
    bool done = false;
    bool onMainThread = false;
    std::shared_ptr<HTTPTask> task;
    std::optional<NetError> error;

    // Sets done last, so a waiter that sees it finds the task and the thread already stored. It
    // leaves error empty, which is how the tests tell success from failure.
    HTTPTask::SuccessBlock success() {
        return [this](const std::shared_ptr<HTTPTask>& t) {
            task = t;
            onMainThread = NSThread::isMainThread();
            done = true;
        };
    }
    // Copies the error, so it can still be read after the callback has returned.
    HTTPTask::FailureBlock failure() {
        return [this](const std::shared_ptr<HTTPTask>& t, const NetError& e) {
            task = t;
            error = e;
            onMainThread = NSThread::isMainThread();
            done = true;
        };
    }
    // Valid only after a block has stored a task, and only for a client whose factory creates
    // JSONRequestOperation, as jsonClient does; the cast gives null for another kind of task.
    const nlohmann::json& json() const { return std::dynamic_pointer_cast<JSONRequestOperation>(task)->responseJSON(); }
};

// Compresses the whole input in a single pass, which works because the output buffer is sized for
// the worst case first.
std::string gzip(const std::string& data) {
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own zlib format.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    // The const_cast only satisfies zlib's pointer type; deflate reads the input and does not
    // write to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized by an upper bound, so it is cut down to the bytes really written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A JSON client of one of the emulator's hosts, as the REST clients build theirs.
std::shared_ptr<HTTPClient> jsonClient(const ServiceEmulator& emulator, ServiceEmulator::Host host,
                                       const std::string& token = ServiceEmulator::demoToken) {
    auto client = HTTPClient::clientWithBaseURL(emulator.baseURL(host));
    // With this factory a body that does not parse fails the request, and Outcome::json() can cast
    // the task.
    client->registerHTTPOperationFactory([](HTTPRequest request) { return JSONRequestOperation::create(std::move(request)); });
    client->setDefaultHeader("Accept", "application/json");
    client->setDefaultHeader("User-Agent", "Huxlo-iOS/1.0 (iPhone; iOS 7.1; en_US)");
    // An empty token leaves the header out instead of sending it empty; that makes the logged-out
    // client below.
    if (!token.empty()) client->setDefaultHeader("X-Access-Token", token);
    return client;
}

}  // namespace

// Renames the user with a POST, reads the name back with a GET, and sends the same GET without a
// token to see the refusal.
TEST(EmulatorNet, ReadsTheServiceEnvelopeAndSendsNestedForms) {
    ServiceEmulator emulator;
    auto client = jsonClient(emulator, ServiceEmulator::Host::Main);
    Outcome rename, me, anonymous;
    // The name holds spaces, an ampersand and a slash. Left unescaped, the ampersand would end the
    // user[name] value in the form body, and the service would store a shorter name.
    client->postPathParametersSuccessFailure("users/me", {{"user", {{"name", "Ada & Grace / Test"}}}, {"app_id", "Huxlo-iOS-1-7.1-en"}},
                                             rename.success(), rename.failure());
    // The rename has to finish before the GET goes out, because the GET expects the new name.
    ASSERT_TRUE(waitUntil([&] { return rename.done; }, 60));
    // The text after << is evaluated only when the assertion fails, so error is dereferenced only
    // when it holds a value.
    ASSERT_FALSE(rename.error) << rename.error->description();
    EXPECT_TRUE(rename.onMainThread);

    client->getPathParametersSuccessFailure("users/me", {{"app_id", "Huxlo-iOS-1-7.1-en"}}, me.success(), me.failure());
    auto loggedOut = jsonClient(emulator, ServiceEmulator::Host::Main, "");
    loggedOut->getPathParametersSuccessFailure("users/me", nullptr, anonymous.success(), anonymous.failure());
    ASSERT_TRUE(waitUntil([&] { return me.done && anonymous.done; }, 60));
    ASSERT_FALSE(me.error);
    EXPECT_EQ(me.json()["meta"]["code"], 200);
    EXPECT_EQ(me.json()["response"]["user"]["name"], "Ada & Grace / Test");

    ASSERT_TRUE(anonymous.error);
    EXPECT_EQ(anonymous.error->domain, HTTPClientErrorDomain);
    EXPECT_EQ(anonymous.error->statusCode, 401);
    // A refused request keeps its answer, so the caller can still read the service's envelope from
    // the failed task.
    auto envelope = anonymous.task->response()->parseJSON();
    ASSERT_TRUE(envelope.ok());
    EXPECT_EQ(envelope.value["meta"]["code"], 401);

    auto posted = emulator.posted("users/me", "POST");
    // Guards the index below and shows that the POST reached the service once.
    ASSERT_EQ(posted.size(), 1u);
    const auto& request = posted[0];
    EXPECT_EQ(request["token"], ServiceEmulator::demoToken);
    EXPECT_EQ(request["app_id"], nullptr);  // POST parameters go in the body
    EXPECT_EQ(request["body"]["user"]["name"], "Ada & Grace / Test");
    EXPECT_EQ(request["body"]["app_id"], "Huxlo-iOS-1-7.1-en");
    EXPECT_EQ(request["user_agent"], "Huxlo-iOS/1.0 (iPhone; iOS 7.1; en_US)");
    auto gets = emulator.posted("users/me", "GET");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[0]["app_id"], "Huxlo-iOS-1-7.1-en");
}

// Sends a compressed JSON body that the test builds itself, then proves through a second request
// that the service unpacked and stored it.
TEST(EmulatorNet, GzipJSONBodyIsReadByTheService) {
    ServiceEmulator emulator;
    auto client = jsonClient(emulator, ServiceEmulator::Host::Main);
    nlohmann::json body = {{"user", {{"name", "Zipped Name"}}}};
    // Null parameters keep the client from making a form body, and the query is already part of
    // the path.
    HTTPRequest request = client->requestWithMethodPathParameters("POST", "users/me?app_id=a", nullptr);
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    request.setValueForHTTPHeaderField("gzip", "Content-Encoding");
    // The test compresses the body itself; the Content-Encoding header only tells the service how
    // to read it.
    request.setHTTPBody(gzip(body.dump()));
    // The synchronous call returns a finished task, so the error is read from the task and no
    // Outcome or wait is needed.
    auto task = client->performRequestSynchronously(request);
    ASSERT_FALSE(task->error()) << task->error()->description();

    auto posted = emulator.posted("users/me", "POST");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["content_encoding"], "gzip");
    EXPECT_EQ(posted[0]["body"]["user"]["name"], "Zipped Name");
    EXPECT_EQ(posted[0]["app_id"], "a");
    auto me = client->performRequestSynchronously(client->requestWithMethodPathParameters("GET", "users/me", nullptr));
    ASSERT_FALSE(me->error());
    EXPECT_EQ(me->response()->parseJSON().value["response"]["user"]["name"], "Zipped Name");
}

// Runs a table of faults against one client, then a timeout, and checks that the same client works
// again afterwards.
TEST(EmulatorNet, FaultsOfTheServiceFailCleanly) {
    ServiceEmulator emulator;
    auto client = jsonClient(emulator, ServiceEmulator::Host::Main);
    // One fault and the error it must produce. A status of 0 stands for a request that ended
    // without an HTTP answer.
    struct Case {
        std::function<void()> arm;
        std::string domain;
        int code;
        int status;
    };
    // The two rows with status 200 differ in where they fail: the first body is taken as JSON and
    // does not parse, while the second answer is refused with the client's own domain.
    const std::vector<Case> cases = {
        {[&] { emulator.failNext(1, 503, "users/me"); }, HTTPClientErrorDomain, NSURLErrorBadServerResponse, 503},
        {[&] { emulator.malformedNext(1, "json", "users/me"); }, JSONErrorDomain, JSONErrorReadCorrupt, 200},
        {[&] { emulator.malformedNext(1, "html", "users/me"); }, HTTPClientErrorDomain, NSURLErrorCannotDecodeContentData, 200},
        // A connection that dies before the answer is tried once more on a fresh one (as the
        // platform does for a stale kept-alive connection); dropped twice, the request fails.
        {[&] { emulator.dropNext(2, "users/me"); }, NSURLErrorDomain, NSURLErrorNetworkConnectionLost, 0},
    };
    for (const auto& c : cases) {
        // Armed just before its request, and the loop waits for that request to end, so a fault
        // cannot hit the request of another row.
        c.arm();
        Outcome outcome;
        client->getPathParametersSuccessFailure("users/me", nullptr, outcome.success(), outcome.failure());
        ASSERT_TRUE(waitUntil([&] { return outcome.done; }, 60));
        ASSERT_TRUE(outcome.error) << c.domain << " " << c.code;
        EXPECT_EQ(outcome.error->domain, c.domain);
        EXPECT_EQ(outcome.error->code, c.code);
        EXPECT_EQ(outcome.error->statusCode, c.status);
    }

    // Slow answers time out; the next answer is fine again.
    emulator.clearFaults();
    // The delay is armed for one request only, so the request after it is answered normally.
    emulator.delayNext(3000, 1, "users/me");
    client->setTimeoutInterval(0.4);
    Outcome slow, after;
    client->getPathParametersSuccessFailure("users/me", nullptr, slow.success(), slow.failure());
    ASSERT_TRUE(waitUntil([&] { return slow.done; }, 60));
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->code, NSURLErrorTimedOut);
    // Raised again before the next request, which would otherwise run under the 0.4 second limit
    // too.
    client->setTimeoutInterval(10);
    client->getPathParametersSuccessFailure("users/me", nullptr, after.success(), after.failure());
    ASSERT_TRUE(waitUntil([&] { return after.done; }, 60));
    EXPECT_FALSE(after.error);
}

TEST(EmulatorNet, ImageUploadWithProgressAndFetchBack) {
    ServiceEmulator emulator;
    auto photos = jsonClient(emulator, ServiceEmulator::Host::Photo);
    // 256 * 1024 gives 262144 bytes, of which the first two are replaced by the marker a JPEG file
    // starts with.
    std::string jpeg(256 * 1024, '\x55');
    jpeg[0] = '\xFF';
    jpeg[1] = '\xD8';
    HTTPRequest request = photos->multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
        "POST", "images", nullptr, [&](MultipartFormData& form) {
            form.appendPartWithFileDataNameFileNameMimeType(jpeg, "file", "photo1400000000.500000.jpg", "image/jpeg");
        });
    // Plain variables are enough here: the progress block writes them on the main thread, where
    // the wait below reads them.
    int64_t lastTotal = 0, expected = 0;
    bool progressOnMain = true;
    // Synchronous, as the post queue uploads: the progress still arrives on the main queue.
    std::shared_ptr<HTTPTask> task;
    // Atomic because the upload thread sets it while the main thread polls it.
    std::atomic<bool> returned{false};
    // The upload blocks its caller, so it gets a thread of its own; the main thread stays free to
    // run the progress blocks.
    std::thread postQueue([&] {
        task = photos->performRequestSynchronously(request, [&](int64_t, int64_t total, int64_t totalExpected) {
            progressOnMain = progressOnMain && NSThread::isMainThread();
            lastTotal = total;
            expected = totalExpected;
        });
        returned = true;
    });
    // The call may return while the last progress block is still queued on the main queue, so both
    // are waited for. Without expected > 0, the initial 0 == 0 would pass as finished progress.
    ASSERT_TRUE(waitUntil([&] { return returned.load() && lastTotal == expected && expected > 0; }, 60));
    postQueue.join();
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_TRUE(progressOnMain);
    // Progress counts the whole multipart body, part headers and boundaries included, not just the
    // image.
    EXPECT_EQ(lastTotal, static_cast<int64_t>(request.body.length()));
    std::string url = std::dynamic_pointer_cast<JSONRequestOperation>(task)->responseJSON()["payload"]["url"];
    ASSERT_FALSE(url.empty());

    // The uploaded image comes back byte for byte from the address the service named.
    auto store = HTTPClient::clientWithBaseURL(emulator.baseURL(ServiceEmulator::Host::ImageStore));
    // The service names a complete address, so the request is built from it directly instead of
    // from a path under the base URL.
    auto fetched = store->performRequestSynchronously(HTTPRequest("GET", url));
    ASSERT_FALSE(fetched->error());
    EXPECT_EQ(fetched->response()->MIMEType(), "image/jpeg");
    EXPECT_EQ(fetched->responseData(), jpeg);
    auto uploads = emulator.posted("images", "POST");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["body"]["files"][0]["filename"], "photo1400000000.500000.jpg");
    EXPECT_EQ(uploads[0]["body"]["files"][0]["size"], jpeg.size());
}

namespace {

// Speaks just enough Bayeux to check the socket against the real server.
class BayeuxProbe : public WebSocketDelegate {
public:
    // Messages from the received frames in order of arrival, replies to the probe's own requests
    // included.
    std::vector<nlohmann::json> messages;
    // A failure and a close both count in ends, so a socket that reported both would show up as 2.
    int opened = 0, ends = 0;
    // Stays empty until a handshake succeeds, which the test uses as its signal.
    std::string clientId;

    void webSocketDidOpen(const std::shared_ptr<WebSocket>& socket) override {
        ++opened;
        socket->send(nlohmann::json{{"channel", "/meta/handshake"}, {"version", "1.0"},
                                    {"supportedConnectionTypes", {"long-polling", "callback-polling", "iframe", "websocket"}},
                                    {"id", "msg_1_1"}}.dump());
    }
    void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& socket, const std::string& text) override {
        // Parses without exceptions: bad text gives a discarded value, which is not an array and
        // is dropped on the next line.
        auto frame = nlohmann::json::parse(text, nullptr, false);
        if (!frame.is_array()) return;
        for (const auto& message : frame) {
            messages.push_back(message);
            std::string channel = message.value("channel", "");
            if (channel == "/meta/handshake" && message.value("successful", false)) {
                // Stored before anything else is sent, because the subscribe and connect messages
                // both carry it.
                clientId = message.value("clientId", "");
                send(socket, {{"channel", "/meta/subscribe"}, {"clientId", clientId}, {"subscription", "/user/1001"},
                              {"ext", {{"access_token", ServiceEmulator::demoToken}}}});
                connect(socket);
            } else if (channel == "/meta/connect") {
                // Answering a connect reply with a new connect keeps one open at the server, as
                // Bayeux expects of its clients.
                connect(socket);
            }
        }
    }
    void webSocketDidFailWithError(const std::shared_ptr<WebSocket>&, const NetError&) override { ++ends; }
    void webSocketDidCloseWithCodeReasonWasClean(const std::shared_ptr<WebSocket>&, int, const std::string&, bool) override { ++ends; }

    bool has(const std::function<bool(const nlohmann::json&)>& test) const {
        return std::any_of(messages.begin(), messages.end(), test);
    }

private:
    void connect(const std::shared_ptr<WebSocket>& socket) {
        send(socket, {{"channel", "/meta/connect"}, {"clientId", clientId}, {"connectionType", "websocket"}});
    }
    void send(const std::shared_ptr<WebSocket>& socket, nlohmann::json message) {
        // The handshake used number 1 and sent_ starts there, so the first message sent here is
        // msg_2_1.
        message["id"] = "msg_" + std::to_string(++sent_) + "_1";
        socket->send(message.dump());
    }
    int sent_ = 1;
};

}  // namespace

TEST(EmulatorNet, WebSocketSpeaksToTheBayeuxServer) {
    ServiceEmulator emulator;
    auto probe = std::make_shared<BayeuxProbe>();
    auto socket = WebSocket::createWithURL(emulator.fayeURL());
    socket->setDelegate(probe);
    socket->open();
    // Also stops when the socket ends, so a refused connection fails at once instead of after the
    // full wait.
    ASSERT_TRUE(waitUntil([&] { return !probe->clientId.empty() || probe->ends > 0; }, 60));
    ASSERT_FALSE(probe->clientId.empty());
    // The event must not be published before the server knows the subscriber, or nobody would
    // receive it.
    ASSERT_TRUE(emulator.waitForSubscriber("/user/1001", 60));
    EXPECT_TRUE(waitUntil([&] {
        return probe->has([](const nlohmann::json& m) {
            return m.value("channel", "") == "/meta/subscribe" && m.value("successful", false);
        });
    }, 60));

    // An event the service publishes on the user's channel arrives as a frame.
    emulator.injectEvent("/user/1001", {{"type", "ping.test"}, {"subject", {{"n", 1}}}});
    ASSERT_TRUE(waitUntil([&] {
        return probe->has([](const nlohmann::json& m) { return m.value("channel", "") == "/user/1001" && m.contains("data"); });
    }, 60));

    // The server going away ends the socket exactly once.
    emulator.restartBayeux();
    ASSERT_TRUE(waitUntil([&] { return probe->ends > 0; }, 60));
    // Keeps the run loop going a little longer, so that a second end callback would be counted.
    HuxloTest::runFor(0.2);
    EXPECT_EQ(probe->ends, 1);
    EXPECT_EQ(socket->readyState(), WebSocket::ReadyState::Closed);
}
