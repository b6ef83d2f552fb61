// The HTTP client against a real HTTP server on loopback.
#include "LoopbackServer.h"
#include "TestQueue.h"

#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/HTTPSession.h"
#include "Platform/Net/NetworkActivityIndicatorManager.h"
#include "Platform/Net/TLSTrust.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Net;
using NetTest::LoopbackServer;
using NetTest::TestQueue;

namespace {

// Exercises the HTTP client over real loopback connections, from parameters and headers to
// redirects, timeouts, TLS, progress and download limits. A server's handler picks the answer from
// the request target, usually by adjusting what this helper returns, and server.requests() shows
// what went over the wire. In most tests clientFor directs the callbacks to the fixture's queue,
// whose blocks run on the test thread inside queue.waitUntil. Callbacks and assertions therefore
// share a thread and can use plain variables; where a second thread or queue takes part, the tests
// use atomics. Blocks refer to local variables, so a test has to wait for its requests before it
// ends.
LoopbackServer::Response ok(std::string body, std::string type = "application/json") {
    LoopbackServer::Response response;
    response.body = std::move(body);
    response.headers = {{"Content-Type", std::move(type)}};
    return response;
}

// Records the outcome of one task.
struct Outcome {
    bool done = false;
    std::shared_ptr<HTTPTask> task;
    std::optional<NetError> error;
    // The thread the callback ran on, compared with the test's own thread.
    std::thread::id thread;

    // Captures this, so the Outcome must not move while the request runs. done is set last, after
    // the fields a waiter will read.
    HTTPTask::SuccessBlock success() {
        return [this](const std::shared_ptr<HTTPTask>& t) {
            task = t;
            thread = std::this_thread::get_id();
            done = true;
        };
    }
    // Keeps a copy of the error; a set error is what marks the outcome as a failure.
    HTTPTask::FailureBlock failure() {
        return [this](const std::shared_ptr<HTTPTask>& t, const NetError& e) {
            task = t;
            error = e;
            thread = std::this_thread::get_id();
            done = true;
        };
    }
};

// Unpacks in blocks of 4096 bytes until zlib reports the end of the stream. Damaged or cut-off
// input ends the loop with another result and returns a marker text that is not JSON, so a
// comparison with the expected body fails.
std::string gunzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window size makes zlib accept the gzip format only.
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[4096];
    int result;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the space left over, so the difference is what this round produced; the
        // last block is usually not full.
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string("<not gzip>");
}

// Compresses in one call, the counterpart of gunzip above.
std::string gzip(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The upper bound for this input size lets a single deflate call with Z_FINISH complete the
    // stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Drops the unused rest of the buffer, which would otherwise be sent as part of the body.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Gives each test a queue of its own, since gtest builds a new fixture object for every test.
class HTTPClientTest : public ::testing::Test {
protected:
    // The client is tied to the fixture's queue, so its blocks run only while the test waits on
    // that queue.
    std::shared_ptr<HTTPClient> clientFor(const LoopbackServer& server) {
        auto client = HTTPClient::clientWithBaseURL(server.baseURL());
        client->setCallbackQueue(queue.queue());
        return client;
    }
    // Outlives the servers, clients and outcomes in a test body, because those locals are
    // destroyed before the fixture.
    TestQueue queue;
};

}  // namespace

// Sends the same nested parameters with GET, POST and PUT, and a simple one with DELETE, then
// compares the request lines, bodies and headers the server received.
TEST_F(HTTPClientTest, SendsEachMethodWithItsParametersAndDefaultHeaders) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok(R"({"ok":true})"); });
    auto client = clientFor(server);
    client->setDefaultHeader("X-Access-Token", "secret-token");
    client->setDefaultHeader("User-Agent", "Huxlo-Test/1.0");
    nlohmann::json parameters = {{"page", 2}, {"user", {{"name", "A B"}, {"tags", {"x", "y"}}}}};

    Outcome get, post, put, del;
    client->getPathParametersSuccessFailure("groups", parameters, get.success(), get.failure());
    client->postPathParametersSuccessFailure("groups", parameters, post.success(), post.failure());
    client->putPathParametersSuccessFailure("groups/1", parameters, put.success(), put.failure());
    client->deletePathParametersSuccessFailure("groups/1", {{"why", "x"}}, del.success(), del.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return get.done && post.done && put.done && del.done; }));
    for (auto* outcome : {&get, &post, &put, &del}) {
        // The description is evaluated only if the check fails, when error does hold a value.
        EXPECT_FALSE(outcome->error) << outcome->error->description();
        EXPECT_EQ(outcome->task->statusCode(), 200);
        EXPECT_EQ(outcome->task->responseData(), R"({"ok":true})");
    }

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The four requests run side by side and may arrive in a different order, so they are looked
    // up by method and not by position.
    std::map<std::string, LoopbackServer::Request> byMethod;
    for (const auto& request : requests) byMethod[request.method] = request;
    // Nested keys become brackets and each array element repeats its key with [], so tags x and y
    // give two pairs. The space in A B becomes %20, not a plus sign. The JSON object keeps its
    // keys sorted, which fixes the order: page before user, name before tags.
    const std::string form = "page=2&user[name]=A%20B&user[tags][]=x&user[tags][]=y";
    // GET and DELETE carry their parameters in the query, POST and PUT in the body.
    EXPECT_EQ(byMethod["GET"].target, "/groups?" + form);
    EXPECT_EQ(byMethod["GET"].body, "");
    EXPECT_EQ(byMethod["POST"].target, "/groups");
    EXPECT_EQ(byMethod["POST"].body, form);
    EXPECT_EQ(byMethod["POST"].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(byMethod["PUT"].target, "/groups/1");
    EXPECT_EQ(byMethod["PUT"].body, form);
    EXPECT_EQ(byMethod["DELETE"].target, "/groups/1?why=x");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("X-Access-Token"), "secret-token");
        EXPECT_EQ(request.header("User-Agent"), "Huxlo-Test/1.0");
        // The test does not set this header; the client adds it by itself.
        EXPECT_FALSE(request.header("Accept-Language").empty());
    }
    // By the time the callbacks have run, the finished tasks must have left the client's list.
    EXPECT_FALSE(client->hasPendingOperations());
}

// Checks the thread for a success and for a failure, since both blocks have to follow the queue
// setting.
TEST_F(HTTPClientTest, CallbacksRunOnTheQueueTheCallerNamed) {
    LoopbackServer server([](const LoopbackServer::Request& request) {
        if (request.target == "/missing") {
            LoopbackServer::Response response = ok(R"({"meta":{"code":404,"errors":["not here"]}})");
            response.status = 404;
            return response;
        }
        return ok("{}");
    });
    auto client = clientFor(server);
    Outcome good, bad;
    client->getPathParametersSuccessFailure("found", nullptr, good.success(), good.failure());
    client->getPathParametersSuccessFailure("missing", nullptr, bad.success(), bad.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return good.done && bad.done; }));
    // The queue runs its blocks on the thread that waits on it, so the callback must have seen the
    // test's own thread.
    EXPECT_EQ(good.thread, std::this_thread::get_id());
    EXPECT_EQ(bad.thread, std::this_thread::get_id());

    // A refused status fails with the client's domain and keeps the answer for the error text.
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->domain, HTTPClientErrorDomain);
    // The code is the same general one for a refused status; the actual 404 is found in
    // statusCode.
    EXPECT_EQ(bad.error->code, NSURLErrorBadServerResponse);
    EXPECT_EQ(bad.error->statusCode, 404);
    ASSERT_TRUE(bad.task->response());
    EXPECT_EQ(bad.task->response()->parseJSON().value["meta"]["errors"][0], "not here");
}

// Sends one JSON document twice, plain and compressed, and checks that both arrive as the same
// document.
TEST_F(HTTPClientTest, JSONAndGzipBodiesArriveIntact) {
    LoopbackServer server([](const LoopbackServer::Request& request) { return ok("{}"); });
    auto client = clientFor(server);
    nlohmann::json body = {{"contacts", nlohmann::json::array()}};
    // 300 entries of the same shape make a text that compresses well, which the size check below
    // relies on.
    for (int i = 0; i < 300; ++i) body["contacts"].push_back({{"name", "Person " + std::to_string(i)}, {"phone", "+4930" + std::to_string(1000000 + i)}});
    std::string text = body.dump();

    // The query is already escaped. It has to arrive as a%20b; escaping it again would turn it
    // into a%2520b.
    HTTPRequest json = client->requestWithMethodPathParameters("POST", "import?app_id=a%20b", nullptr);
    json.setValueForHTTPHeaderField("application/json", "Content-Type");
    json.setHTTPBody(text);
    // A copy of the request: the header and body set on it leave the plain request as it was.
    HTTPRequest zipped = json;
    zipped.setValueForHTTPHeaderField("gzip", "Content-Encoding");
    zipped.setHTTPBody(gzip(text));
    ASSERT_LT(zipped.body.length(), json.body.length());

    Outcome plainOutcome, zippedOutcome;
    // The first call only builds the task with its blocks; enqueueing is what sends it.
    client->enqueueHTTPRequestOperation(client->HTTPRequestOperationWithRequestSuccessFailure(json, plainOutcome.success(), plainOutcome.failure()));
    client->enqueueHTTPRequestOperation(client->HTTPRequestOperationWithRequestSuccessFailure(zipped, zippedOutcome.success(), zippedOutcome.failure()));
    ASSERT_TRUE(queue.waitUntil([&] { return plainOutcome.done && zippedOutcome.done; }));
    EXPECT_FALSE(plainOutcome.error);
    EXPECT_FALSE(zippedOutcome.error);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "/import?app_id=a%20b");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // The two requests can arrive in either order, so the header decides which body has to be
        // unpacked.
        std::string received = request.header("Content-Encoding") == "gzip" ? gunzip(request.body) : request.body;
        EXPECT_EQ(nlohmann::json::parse(received, nullptr, false), body);
        // The length has to count the bytes on the wire, which for the second request means the
        // compressed ones.
        EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    }
    // One request has the header and the other does not, so this shows that both variants arrived
    // and not one of them twice.
    EXPECT_NE(requests[0].header("Content-Encoding"), requests[1].header("Content-Encoding"));
}

// Follows the upload through its progress steps, then takes the received body apart to check the
// multipart format.
TEST_F(HTTPClientTest, MultipartUploadReportsProgressUpToTheWholeBody) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok(R"({"payload":{"url":"https://img/1.jpg"}})"); });
    auto client = clientFor(server);
    std::string image(600 * 1024, '\0');
    // Since 131 is odd, the pattern runs through all 256 byte values before it repeats: 0, 131, 6,
    // 137 and so on. The image thus contains zero bytes and line breaks, which a text-based body
    // would damage.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) & 0xFF);

    // The parameters become form parts of their own; the block adds the file to the same form.
    HTTPRequest request = client->multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
        "POST", "images", {{"caption", "hello"}}, [&](MultipartFormData& form) {
            form.appendPartWithFileDataNameFileNameMimeType(image, "file", "photo1400000000.123456.jpg", "image/jpeg");
        });
    // Taken before sending, as the figure that each progress step must name as expected.
    const int64_t bodyLength = static_cast<int64_t>(request.body.length());

    std::vector<std::array<int64_t, 3>> steps;
    Outcome outcome;
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(request, outcome.success(), outcome.failure());
    // Set before the task is enqueued, so that the first steps are not missed.
    task->setUploadProgressBlock([&](int64_t bytes, int64_t total, int64_t expected) { steps.push_back({bytes, total, expected}); });
    client->enqueueHTTPRequestOperation(task);
    ASSERT_TRUE(queue.waitUntil([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error) << outcome.error->description();

    ASSERT_FALSE(steps.empty());
    int64_t sum = 0, previous = 0;
    // bytes is the share of one step and total the running sum: steps of 10 and 5 must report
    // totals of 10 and 15. A total that stays level or falls back fails the test.
    for (const auto& [bytes, total, expected] : steps) {
        sum += bytes;
        EXPECT_EQ(total, sum);
        EXPECT_GT(total, previous);
        EXPECT_EQ(expected, bodyLength);
        previous = total;
    }
    EXPECT_EQ(steps.back()[1], bodyLength);  // 100%

    auto received = server.requests().at(0);
    std::string contentType = received.header("Content-Type");
    // rfind with position 0 looks only at the start of the text, so this is a prefix test.
    ASSERT_EQ(contentType.rfind("multipart/form-data; boundary=", 0), 0u);
    // The boundary is read from the header, because the body is only readable to a server if both
    // use the same one.
    std::string boundary = contentType.substr(std::string("multipart/form-data; boundary=").size());
    const std::string& body = received.body;
    EXPECT_NE(body.find("--" + boundary + "\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nhello\r\n"), std::string::npos);
    std::string fileHead = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo1400000000.123456.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
    size_t at = body.find(fileHead);
    ASSERT_NE(at, std::string::npos);
    // Compares by position and length, since the image bytes may contain anything, line breaks
    // included.
    EXPECT_EQ(body.substr(at + fileHead.size(), image.size()), image);
    // The closing line is the boundary plus six characters: two hyphens before it, two after it,
    // and the line break.
    EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
}

// Adds a file by its path, sends the form synchronously and looks for the file's bytes in the
// received body.
TEST_F(HTTPClientTest, FilePartsAreStreamedFromDisk) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok("{}"); });
    auto client = clientFor(server);
    // Needs HUXLO_HOME to be set to a writable folder before the tests run.
    auto path = std::filesystem::path(std::getenv("HUXLO_HOME")) / "clip.mp4";
    std::string video(300 * 1024, 'v');
    video[0] = 'V';
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before the form refers to it.
    std::ofstream(path, std::ios::binary) << video;

    // Can be checked right after the request is built, because the block runs during that call.
    bool added = false;
    HTTPRequest request = client->multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
        "POST", "transcode", nullptr, [&](MultipartFormData& form) {
            added = form.appendPartWithFileURLNameFileNameMimeType(path.string(), "file", "video.mp4", "video/mp4");
            // A missing file is reported by the return value. The form stays usable, and the
            // request still goes out with the first part.
            EXPECT_FALSE(form.appendPartWithFileURLNameFileNameMimeType("/no/such/file", "file", "x", "video/mp4"));
        });
    ASSERT_TRUE(added);
    auto task = client->performRequestSynchronously(request);
    ASSERT_FALSE(task->error());
    // The blank line before the data and the line break after it are part of the search, so extra
    // or lost bytes at either end of the file would be noticed.
    EXPECT_NE(server.requests().at(0).body.find("Content-Type: video/mp4\r\n\r\n" + video + "\r\n"), std::string::npos);
}

TEST_F(HTTPClientTest, DownloadProgressCountsTheBodyAgainstItsAnnouncedLength) {
    std::string payload(200 * 1024, 'x');
    LoopbackServer server([&](const LoopbackServer::Request&) {
        auto response = ok(payload, "image/gif");
        // Sent in four pieces with pauses, so that the client reads the body in more than one go.
        response.pieces = 4;
        response.delaySeconds = 0.02;
        return response;
    });
    auto client = clientFor(server);
    Outcome outcome;
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        client->requestWithMethodPathParameters("GET", "image.gif", nullptr), outcome.success(), outcome.failure());
    int64_t last = 0, expectedSeen = 0;
    int calls = 0;
    task->setDownloadProgressBlock([&](int64_t, int64_t total, int64_t expected) {
        ++calls;
        last = total;
        expectedSeen = expected;
    });
    client->enqueueHTTPRequestOperation(task);
    ASSERT_TRUE(queue.waitUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.error);
    // At least two calls, not exactly four, because the client may receive several pieces in one
    // read.
    EXPECT_GE(calls, 2);
    EXPECT_EQ(last, static_cast<int64_t>(payload.size()));
    // The expected length comes from the answer's headers and must match the 204800 bytes that
    // were sent.
    EXPECT_EQ(expectedSeen, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(outcome.task->response()->expectedContentLength, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(outcome.task->response()->MIMEType(), "image/gif");
}

TEST_F(HTTPClientTest, SlowAnswerTimesOut) {
    LoopbackServer server([](const LoopbackServer::Request&) {
        auto response = ok("{}");
        response.delaySeconds = 60;  // the server's pause ends when it stops
        return response;
    });
    auto client = clientFor(server);
    // Far shorter than the server's pause, so only the timeout can end this request early.
    client->setTimeoutInterval(0.3);
    Outcome outcome;
    auto started = std::chrono::steady_clock::now();
    client->getPathParametersSuccessFailure("slow", nullptr, outcome.success(), outcome.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return outcome.done; }));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, NSURLErrorDomain);
    EXPECT_EQ(outcome.error->code, NSURLErrorTimedOut);
    EXPECT_TRUE(outcome.error->isTimeout());
    // The lower bound sits slightly under the 0.3 second limit to allow for timer tolerance, yet
    // still catches a request that fails at once.
    EXPECT_GE(elapsed, 0.25);
    EXPECT_LT(elapsed, 20.0) << "the timeout, not the answer a minute later";
    // No answer had arrived, so the task has no response, unlike a task refused for its status.
    EXPECT_FALSE(outcome.task->response());
}

// Cancels running tasks in two ways and a task that has not started, and checks that the failure
// block runs once.
TEST_F(HTTPClientTest, CancellingFailsWithCancelledOnce) {
    LoopbackServer server([](const LoopbackServer::Request&) {
        auto response = ok("{}");
        // Long enough to keep both requests open while they are being cancelled.
        response.delaySeconds = 5;
        return response;
    });
    auto client = clientFor(server);
    Outcome first, second, notStarted;
    int failures = 0;
    // Counts the calls before passing them on, because an Outcome alone would not show a second
    // failure.
    client->getPathParametersSuccessFailure("a", nullptr, first.success(), [&](auto& task, const NetError& error) {
        ++failures;
        first.failure()(task, error);
    });
    client->getPathParametersSuccessFailure("b", nullptr, second.success(), second.failure());
    // Waits until the server has both requests, so the cancellation meets transfers that are under
    // way.
    ASSERT_TRUE(queue.waitUntil([&] { return server.requestCount() == 2; }));
    EXPECT_TRUE(client->hasPendingOperations());
    EXPECT_EQ(client->operationCount(), 2u);

    // One task cancelled directly (twice), the rest through the client.
    auto tasks = client->operations();
    tasks[0]->cancel();
    tasks[0]->cancel();
    // May reach the task cancelled above once more, which must not produce a second callback.
    client->cancelAllOperations();
    ASSERT_TRUE(queue.waitUntil([&] { return first.done && second.done; }));
    for (auto* outcome : {&first, &second}) {
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain, NSURLErrorDomain);
        EXPECT_EQ(outcome->error->code, NSURLErrorCancelled);
        EXPECT_TRUE(outcome->task->isCancelled());
    }
    // Gives a late second callback time to run before the count is checked.
    queue.runFor(0.1);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(client->hasPendingOperations());

    // A task cancelled before it starts fails the same way once started.
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        client->requestWithMethodPathParameters("GET", "c", nullptr), notStarted.success(), notStarted.failure());
    // Cancelling before the start does not call the block yet; the test gets the failure after
    // enqueueing the task.
    task->cancel();
    client->enqueueHTTPRequestOperation(task);
    ASSERT_TRUE(queue.waitUntil([&] { return notStarted.done; }));
    ASSERT_TRUE(notStarted.error);
    EXPECT_EQ(notStarted.error->code, NSURLErrorCancelled);
    // Still the two requests from before: the task cancelled early sent nothing to the server.
    EXPECT_EQ(server.requestCount(), 2u);
}

// Covers two requests that cannot reach a server: one to a closed port and one with a scheme the
// client does not support.
TEST_F(HTTPClientTest, UnreachableServersMapToURLErrors) {
    // A port that was just free: nothing listens there.
    int closedPort;
    {
        LoopbackServer probe([](const LoopbackServer::Request&) { return ok("{}"); });
        closedPort = probe.port();
    }
    auto refused = HTTPClient::clientWithBaseURL("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    refused->setCallbackQueue(queue.queue());
    Outcome connect, badScheme;
    // The query carries a token so that the error's failing URL can be checked for it below.
    refused->getPathParametersSuccessFailure("x?token=abc", nullptr, connect.success(), connect.failure());
    auto ftp = HTTPClient::clientWithBaseURL("ftp://127.0.0.1/");
    ftp->setCallbackQueue(queue.queue());
    ftp->getPathParametersSuccessFailure("x", nullptr, badScheme.success(), badScheme.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return connect.done && badScheme.done; }));
    ASSERT_TRUE(connect.error);
    EXPECT_EQ(connect.error->domain, NSURLErrorDomain);
    EXPECT_EQ(connect.error->code, NSURLErrorCannotConnectToHost);
    EXPECT_EQ(connect.error->failingURL.find("abc"), std::string::npos);  // redacted
    ASSERT_TRUE(badScheme.error);
    // The unsupported scheme also reports through the failure block, so callers need no separate
    // path for it.
    EXPECT_EQ(badScheme.error->code, NSURLErrorUnsupportedURL);
}

// Connects to a TLS server whose certificate the client has no reason to trust.
TEST_F(HTTPClientTest, CertificatesAreAlwaysVerified) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok("{}"); }, /*tls=*/true);
    auto client = clientFor(server);
    Outcome outcome;
    client->getPathParametersSuccessFailure("x", nullptr, outcome.success(), outcome.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, NSURLErrorDomain);
    EXPECT_EQ(outcome.error->code, NSURLErrorServerCertificateUntrusted);
    // Zero requests shows that the client gave up during the TLS handshake, before it sent a path
    // or header.
    EXPECT_EQ(server.requestCount(), 0u);
}

// Separates two checks on a JSON answer: first whether its content type is accepted, then whether
// the body parses.
TEST_F(HTTPClientTest, JSONTasksRefuseMalformedBodiesAndUnacceptableTypes) {
    LoopbackServer server([](const LoopbackServer::Request& request) {
        // Has the right content type but stops in the middle of a key, so only the parser can
        // refuse it.
        if (request.target == "/broken") return ok(R"({"meta": {"code": 200}, "resp)");
        if (request.target == "/html") return ok("<html><body>Bad gateway</body></html>", "text/html");
        if (request.target == "/xml") return ok("<a/>", "application/xml");
        if (request.target == "/plain") return ok(R"({"response":{"id":"8"}})", "text/plain");
        return ok(R"({"meta":{"code":200},"response":{"id":"7"}})");
    });
    // One client's operations also take pages and plain text; another's keep to the JSON types.
    auto client = clientFor(server);
    client->registerHTTPOperationFactory([](HTTPRequest request) -> std::shared_ptr<HTTPTask> {
        auto operation = JSONRequestOperation::create(std::move(request));
        // Adds to the accepted types without replacing them: the same client still takes
        // application/json in the good case.
        operation->addAcceptableContentTypes({"text/html", "text/plain"});
        return operation;
    });
    auto strict = clientFor(server);
    strict->registerHTTPOperationFactory([](HTTPRequest request) { return JSONRequestOperation::create(std::move(request)); });
    Outcome plain, strictPlain;
    // Both clients ask for the same answer, so only their accepted types can explain the different
    // results.
    client->getPathParametersSuccessFailure("plain", nullptr, plain.success(), plain.failure());
    strict->getPathParametersSuccessFailure("plain", nullptr, strictPlain.success(), strictPlain.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return plain.done && strictPlain.done; }));
    ASSERT_FALSE(plain.error);
    EXPECT_EQ(std::dynamic_pointer_cast<JSONRequestOperation>(plain.task)->responseJSON()["response"]["id"], "8");
    ASSERT_TRUE(strictPlain.error) << "plain text is not JSON to a client that did not ask for it";
    EXPECT_EQ(strictPlain.error->domain, HTTPClientErrorDomain);
    // Refused for its type although the body itself is valid JSON.
    EXPECT_EQ(strictPlain.error->code, NSURLErrorCannotDecodeContentData);
    Outcome good, broken, html, xml;
    client->getPathParametersSuccessFailure("good", nullptr, good.success(), good.failure());
    client->getPathParametersSuccessFailure("broken", nullptr, broken.success(), broken.failure());
    client->getPathParametersSuccessFailure("html", nullptr, html.success(), html.failure());
    client->getPathParametersSuccessFailure("xml", nullptr, xml.success(), xml.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return good.done && broken.done && html.done && xml.done; }));

    ASSERT_FALSE(good.error);
    auto json = std::dynamic_pointer_cast<JSONRequestOperation>(good.task);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->responseJSON()["response"]["id"], "7");

    // The HTML page gets past the type check because this client accepts it, and then fails in the
    // parser just as the cut-off JSON does. The status stays 200, since the HTTP exchange itself
    // succeeded.
    for (auto* outcome : {&broken, &html}) {
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain, JSONErrorDomain);
        EXPECT_EQ(outcome->error->code, JSONErrorReadCorrupt);
        EXPECT_EQ(outcome->error->statusCode, 200);
        // A failed parse leaves a null value behind, not a partly read document.
        EXPECT_TRUE(std::dynamic_pointer_cast<JSONRequestOperation>(outcome->task)->responseJSON().is_null());
    }
    // XML is not among the added types, so this answer is refused before parsing and gets the
    // other domain.
    ASSERT_TRUE(xml.error);
    EXPECT_EQ(xml.error->domain, HTTPClientErrorDomain);
    EXPECT_EQ(xml.error->code, NSURLErrorCannotDecodeContentData);
}

// Checks the target, the method and the limit of redirects, each with its own path on one server.
TEST_F(HTTPClientTest, RedirectsAreFollowedUpToTheLimit) {
    LoopbackServer server([](const LoopbackServer::Request& request) {
        LoopbackServer::Response response;
        if (request.target == "/moved") {
            response.status = 302;
            response.headers = {{"Location", "/final?x=1"}};
        } else if (request.target == "/see-other") {
            response.status = 303;
            // A relative address, resolved against /see-other to give /final.
            response.headers = {{"Location", "final"}};
        } else if (request.target.rfind("/loop", 0) == 0) {
            // Skips the five characters of /loop and reads the number: /loop0 leads to /loop1,
            // then /loop2, without end.
            int n = std::atoi(request.target.c_str() + 5);
            response.status = 301;
            response.headers = {{"Location", "/loop" + std::to_string(n + 1)}};
        } else {
            // Repeats the method in the body, so a test can see which method the last request
            // used.
            response = ok("{\"method\":\"" + request.method + "\"}");
        }
        return response;
    });
    auto client = clientFor(server);
    Outcome moved, seeOther, loop, notFollowed;
    client->getPathParametersSuccessFailure("moved", nullptr, moved.success(), moved.failure());
    // A 303 asks for the new address to be fetched with GET, which the echoed method confirms
    // below.
    client->postPathParametersSuccessFailure("see-other", {{"a", 1}}, seeOther.success(), seeOther.failure());
    HTTPRequest looping = client->requestWithMethodPathParameters("GET", "loop0", nullptr);
    // Allows loop1, loop2 and loop3 after loop0; the redirect to loop4 is the one that fails.
    looping.maximumRedirects = 3;
    client->enqueueHTTPRequestOperation(client->HTTPRequestOperationWithRequestSuccessFailure(looping, loop.success(), loop.failure()));
    HTTPRequest once = client->requestWithMethodPathParameters("GET", "moved", nullptr);
    // With a limit of 0 the 302 itself becomes the answer and fails as a refused status, not as
    // too many redirects.
    once.maximumRedirects = 0;
    client->enqueueHTTPRequestOperation(client->HTTPRequestOperationWithRequestSuccessFailure(once, notFollowed.success(), notFollowed.failure()));
    ASSERT_TRUE(queue.waitUntil([&] { return moved.done && seeOther.done && loop.done && notFollowed.done; }));

    ASSERT_FALSE(moved.error);
    // The response names the address that finally answered, not the one first requested.
    EXPECT_EQ(moved.task->response()->URL, server.baseURL() + "final?x=1");
    ASSERT_FALSE(seeOther.error);
    EXPECT_EQ(seeOther.task->response()->parseJSON().value["method"], "GET");
    ASSERT_TRUE(loop.error);
    EXPECT_EQ(loop.error->code, NSURLErrorHTTPTooManyRedirects);
    ASSERT_TRUE(notFollowed.error);
    EXPECT_EQ(notFollowed.error->statusCode, 302);

    int loopRequests = 0;
    // Each comparison adds 0 or 1, which counts the requests whose target starts with /loop.
    for (const auto& request : server.requests()) loopRequests += request.target.rfind("/loop", 0) == 0;
    EXPECT_EQ(loopRequests, 4);  // the first request and three redirects
}

// Sends a POST that one server redirects to another, and compares the headers on both sides.
TEST_F(HTTPClientTest, RedirectsToAnotherHostDropCredentials) {
    // Created first, because its address goes into the redirect that the other server sends.
    LoopbackServer other([](const LoopbackServer::Request&) { return ok("{}"); });
    std::string target = other.baseURL() + "elsewhere";
    LoopbackServer service([&](const LoopbackServer::Request& request) {
        if (request.target == "/go") {
            LoopbackServer::Response response;
            response.status = 307;
            response.headers = {{"Location", target}};
            return response;
        }
        return ok("{}");
    });
    auto client = clientFor(service);
    client->setDefaultHeader("X-Access-Token", "secret-token");
    client->setDefaultHeader("X-Other", "kept");
    HTTPRequest request = client->requestWithMethodPathParameters("POST", "go", {{"a", 1}});
    // The client cannot know that a custom header is secret, so the request has to list it.
    // Authorization is not listed here and is still dropped.
    request.headersSentOnlyToOriginalHost.push_back("X-Access-Token");
    request.setValueForHTTPHeaderField("Basic abc", "Authorization");
    Outcome outcome;
    client->enqueueHTTPRequestOperation(client->HTTPRequestOperationWithRequestSuccessFailure(request, outcome.success(), outcome.failure()));
    ASSERT_TRUE(queue.waitUntil([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error);

    // The first server must receive the token, which shows that it was removed for the redirect
    // and not lost earlier.
    EXPECT_EQ(service.requests().at(0).header("X-Access-Token"), "secret-token");
    auto arrived = other.requests().at(0);
    EXPECT_EQ(arrived.method, "POST");  // 307 keeps the method and the body
    EXPECT_EQ(arrived.body, "a=1");
    EXPECT_EQ(arrived.header("X-Access-Token"), "");
    EXPECT_EQ(arrived.header("Authorization"), "");
    // Headers that are not credentials go along to the new host.
    EXPECT_EQ(arrived.header("X-Other"), "kept");
}

// Keeps one queued request waiting while a second thread makes two synchronous ones with the same
// client.
TEST_F(HTTPClientTest, SynchronousRequestBlocksOnlyItsCallerAndSkipsTheQueue) {
    LoopbackServer server([](const LoopbackServer::Request& request) {
        if (request.target == "/slow") {
            auto response = ok("{}");
            response.delaySeconds = 5;
            return response;
        }
        LoopbackServer::Response response = ok(R"({"meta":{"errors":["nope"]}})");
        response.status = request.target == "/missing" ? 404 : 200;
        return response;
    });
    auto client = clientFor(server);
    Outcome slow;
    client->getPathParametersSuccessFailure("slow", nullptr, slow.success(), slow.failure());
    // The slow request must be running before the worker starts, otherwise the test would not show
    // that the two are independent.
    ASSERT_TRUE(queue.waitUntil([&] { return server.requestCount() == 1; }));

    std::shared_ptr<HTTPTask> found, missing;
    std::atomic<bool> finished{false};
    // The calls block, so they run on a separate thread while the test thread keeps serving the
    // callback queue.
    std::thread worker([&] {
        found = client->performRequestSynchronously(client->requestWithMethodPathParameters("GET", "fast", nullptr));
        missing = client->performRequestSynchronously(client->requestWithMethodPathParameters("GET", "missing", nullptr));
        finished = true;
    });
    ASSERT_TRUE(queue.waitUntil([&] { return finished.load(); }));
    // After the join, found and missing can be read without further locking.
    worker.join();
    EXPECT_FALSE(slow.done);  // the queued request is still waiting
    // Only the queued request counts; synchronous ones do not appear in the client's operations.
    EXPECT_EQ(client->operationCount(), 1u);
    ASSERT_TRUE(found->isFinished());
    EXPECT_FALSE(found->error());
    EXPECT_EQ(found->statusCode(), 200);
    // A synchronous failure is read from the returned task, and the answer stays available as it
    // does with callbacks.
    ASSERT_TRUE(missing->error());
    EXPECT_EQ(missing->error()->statusCode, 404);
    EXPECT_EQ(missing->response()->parseJSON().value["meta"]["errors"][0], "nope");
    // Ends the slow request while its Outcome still exists, since its blocks would otherwise write
    // to a variable that is gone.
    client->cancelAllOperations();
    ASSERT_TRUE(queue.waitUntil([&] { return slow.done; }));
}

// Checks by the clock that requests overlap, and by the echoed path that each callback gets its
// own answer.
TEST_F(HTTPClientTest, ManyRequestsRunAtOnce) {
    LoopbackServer server([](const LoopbackServer::Request& request) {
        auto response = ok("{\"path\":\"" + request.target + "\"}");
        response.delaySeconds = 1.0;
        return response;
    });
    auto client = clientFor(server);
    const int count = 24;
    int done = 0, good = 0;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // The success block copies i, because it runs after the loop variable has changed or gone.
        client->getPathParametersSuccessFailure(
            "item/" + std::to_string(i), nullptr,
            [&, i](const std::shared_ptr<HTTPTask>& task) {
                ++done;
                // Adds 1 only when the path matches the request's own number, so answers mixed up
                // between requests lower the count.
                good += task->response()->parseJSON().value["path"] == "/item/" + std::to_string(i);
            },
            [&](const std::shared_ptr<HTTPTask>&, const NetError&) { ++done; });
    }
    // A failure also raises done, so the wait ends either way and the comparison of good with
    // count shows the problem.
    ASSERT_TRUE(queue.waitUntil([&] { return done == count; }, 60));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(good, count);
    // 24 answers of 1 s each, six connections at a time, take about 4 s, not 24 s (the bound
    // leaves room for a busy machine).
    EXPECT_LT(elapsed, 15.0);
}

// Uses no fixture queue, because the subject is the default: blocks go to the main queue until a
// caller names another.
TEST(HTTPClientMainQueue, BlocksGoToTheMainQueueUnlessTheCallerNamesAnother) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok("{}"); });
    auto client = HTTPClient::clientWithBaseURL(server.baseURL());
    bool onMain = false, done = false;
    int progressOnMain = 0, progressCalls = 0;
    // A body of 1002 bytes, a= followed by 1000 letters, gives the upload something to report
    // progress on.
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        client->requestWithMethodPathParameters("POST", "x", {{"a", std::string(1000, 'a')}}),
        [&](const std::shared_ptr<HTTPTask>&) {
            onMain = NSThread::isMainThread();
            done = true;
        },
        [&](const std::shared_ptr<HTTPTask>&, const NetError&) { done = true; });
    task->setUploadProgressBlock([&](int64_t, int64_t, int64_t) {
        ++progressCalls;
        progressOnMain += NSThread::isMainThread() ? 1 : 0;
    });
    client->enqueueHTTPRequestOperation(task);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return done; }, 60));
    EXPECT_TRUE(onMain);
    EXPECT_GT(progressCalls, 0);
    // Equal counts mean that every progress call ran on the main thread; the check before it rules
    // out an empty match.
    EXPECT_EQ(progressOnMain, progressCalls);

    // The data queue (any serial queue) when named.
    auto dataQueue = DispatchQueue::createSerial("data");
    // Changed on the same client once its first request is done, to show that the setting applies
    // to later requests.
    client->setCallbackQueue(dataQueue);
    // Atomic, since the block runs on the data queue while the main thread polls.
    std::atomic<bool> onData{false}, finished{false};
    client->getPathParametersSuccessFailure("y", nullptr, [&](const std::shared_ptr<HTTPTask>&) {
        // Written before finished, so the test cannot read it too early.
        onData = dataQueue.isCurrent();
        finished = true;
    }, nullptr);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return finished.load(); }, 60));
    EXPECT_TRUE(onData.load());
}

// Trusts the test authority and then reaches the same server under two names, of which the
// certificate covers one.
TEST_F(HTTPClientTest, TrustedAuthorityStillRequiresTheRightHostName) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok(R"({"secure":true})"); },
                          LoopbackServer::Certificate::FromTestAuthority);
    ASSERT_TRUE(TLSTrust::setAdditionalTrustedCertificatesFile(LoopbackServer::testAuthorityFile()));
    // A file that cannot be loaded returns false and keeps the setting made before it, as the
    // successful request below shows.
    EXPECT_FALSE(TLSTrust::setAdditionalTrustedCertificatesFile("/no/such/file.pem"));

    auto named = HTTPClient::clientWithBaseURL(server.baseURL("localhost"));
    named->setCallbackQueue(queue.queue());
    auto numeric = HTTPClient::clientWithBaseURL(server.baseURL("127.0.0.1"));  // not a name the certificate has
    numeric->setCallbackQueue(queue.queue());
    Outcome good, mismatch;
    named->getPathParametersSuccessFailure("x", nullptr, good.success(), good.failure());
    numeric->getPathParametersSuccessFailure("x", nullptr, mismatch.success(), mismatch.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return good.done && mismatch.done; }));
    // The setting is shared by the whole process, so it is changed back here, after both requests
    // have ended and before an assertion can leave the test.
    TLSTrust::setAdditionalTrustedCertificatesFile("");

    ASSERT_FALSE(good.error) << good.error->description();
    EXPECT_EQ(good.task->response()->parseJSON().value["secure"], true);
    ASSERT_TRUE(mismatch.error);
    EXPECT_EQ(mismatch.error->code, NSURLErrorServerCertificateUntrusted);
    // Only the request by name reached the handler; the other was refused before HTTP began.
    EXPECT_EQ(server.requestCount(), 1u);
}

// Follows the activity count and the visible state separately through one request that is started
// and then cancelled.
TEST_F(HTTPClientTest, ActivityIndicatorShowsWhileRequestsRun) {
    // Counts the calls that would update the display. The counter is atomic so that calls from
    // another thread are counted correctly.
    class Indicator : public NetworkActivityIndicatorManager {
    public:
        std::atomic<int> updates{0};
        void updateNetworkActivityIndicatorVisibility() override { ++updates; }
    };
    auto indicator = std::make_shared<Indicator>();
    // The shared manager is static, so it is installed before the client sends anything and
    // removed at the end of the test.
    NetworkActivityIndicatorManager::setSharedManager(indicator);
    EXPECT_FALSE(indicator->isNetworkActivityIndicatorVisible());
    LoopbackServer server([](const LoopbackServer::Request&) {
        auto response = ok("{}");
        response.delaySeconds = 5;
        return response;
    });
    auto client = clientFor(server);
    Outcome first;
    client->getPathParametersSuccessFailure("a", nullptr, first.success(), first.failure());
    ASSERT_TRUE(queue.waitUntil([&] { return server.requestCount() == 1; }));
    // Activity is counted even while the manager is disabled, so enabling it in the middle of a
    // request shows the indicator at once.
    EXPECT_EQ(indicator->activityCount(), 1);
    EXPECT_FALSE(indicator->isNetworkActivityIndicatorVisible());  // not enabled yet
    indicator->setEnabled(true);
    EXPECT_TRUE(indicator->isNetworkActivityIndicatorVisible());
    client->cancelAllOperations();
    ASSERT_TRUE(queue.waitUntil([&] { return first.done; }));
    // Cancelling has to lower the count too, or the indicator would stay on.
    EXPECT_EQ(indicator->activityCount(), 0);
    EXPECT_FALSE(indicator->isNetworkActivityIndicatorVisible());
    // The three updates to expect are the start of the request, the enabling and the end.
    EXPECT_GE(indicator->updates.load(), 3);
    NetworkActivityIndicatorManager::setSharedManager(nullptr);
}

// Sets one good header and two malformed ones and checks what reaches the server.
TEST_F(HTTPClientTest, HeaderValuesCannotSmuggleFieldsIn) {
    LoopbackServer server([](const LoopbackServer::Request&) { return ok("{}"); });
    auto client = clientFor(server);
    client->setDefaultHeader("X-Note", "fine");
    // The line break would end this field and start a second one called X-Injected. The client
    // leaves out the whole field and does not send a shortened value.
    client->setDefaultHeader("X-Evil", "a\r\nX-Injected: 1");
    // A colon inside the name would shift the point where the name ends and the value begins.
    client->setDefaultHeader("X-Bad:Name", "b");
    auto task = client->performRequestSynchronously(client->requestWithMethodPathParameters("GET", "x", nullptr));
    // Malformed headers do not fail the request; it goes out without them.
    ASSERT_FALSE(task->error());
    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("X-Note"), "fine");
    EXPECT_EQ(request.header("X-Injected"), "");
    EXPECT_EQ(request.header("X-Evil"), "");
}

// Runs four downloads to a file, each with its own rule for what ends up on disk and what stays in
// memory.
TEST_F(HTTPClientTest, ADownloadFileGetsASuccessfulBodyAsItArrives) {
    LoopbackServer server([&](const LoopbackServer::Request& request) {
        LoopbackServer::Response response;
        response.headers = {{"Content-Type", "video/mp4"}};
        if (request.target == "/big.mp4") {
            // Shifting 2 left by 20 gives 2097152 bytes, the file size the first row expects.
            response.body.assign(size_t(2) << 20, 'v');
            // Without an announced length the client has to write whatever arrives until the body
            // ends.
            response.withoutLength = true;
        }
        if (request.target == "/missing.mp4") {
            response.status = 404;
            response.body = "not here";
        }
        return response;
    });
    auto client = clientFor(server);
    const auto home = std::filesystem::path(std::getenv("HUXLO_HOME"));
    // One download: the name asked for, the file it goes to, and what must be left in both places
    // afterwards.
    struct Case {
        std::string name, file;
        bool fails;
        int64_t fileSize;   // -1: left as it was
        size_t kept;        // bytes kept in memory
    };
    {
        // Leaves nine old bytes in the file, and the block closes it before the download starts.
        // The successful empty answer has to bring it down to 0 bytes.
        std::ofstream stale(home / "empty.part", std::ios::binary);
        stale << "old bytes";
    }
    // In the third row the 8 is the length of the text not here. The last row repeats the body of
    // the first, so only the missing folder can make it fail.
    const Case cases[] = {
        {"big.mp4", "big.part", false, int64_t(2) << 20, 0},
        {"empty.mp4", "empty.part", false, 0, 0},                          // an empty body empties the file
        {"missing.mp4", "missing.part", true, -1, 8},                      // an error answer stays in memory
        {"big.mp4", "no-such-folder/big.part", true, -1, 0},               // a write that fails fails the task
    };
    for (const auto& c : cases) {
        Outcome outcome;
        auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
            client->requestWithMethodPathParameters("GET", c.name, nullptr), outcome.success(), outcome.failure());
        // Set before the task starts, so that the body goes to the file from its first byte.
        task->setDownloadDestinationPath((home / c.file).string());
        client->enqueueHTTPRequestOperation(task);
        ASSERT_TRUE(queue.waitUntil([&] { return outcome.done; })) << c.file;
        EXPECT_EQ(bool(outcome.error), c.fails) << c.file;
        // A body written to the file is not kept in memory as well, which is why the successful
        // rows expect 0.
        EXPECT_EQ(task->responseData().size(), c.kept) << c.file;
        if (c.fileSize >= 0) {
            ASSERT_TRUE(std::filesystem::exists(home / c.file)) << c.file;
            EXPECT_EQ(int64_t(std::filesystem::file_size(home / c.file)), c.fileSize) << c.file;
        } else {
            // A failed download leaves no file behind, so a file that exists can be taken as a
            // result.
            EXPECT_FALSE(std::filesystem::exists(home / c.file)) << c.file;
        }
        // Only the row with the missing folder has a slash in its file name; it must report the
        // write error, unlike the 404 row.
        if (c.file.find('/') != std::string::npos) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code, NSURLErrorCannotWriteToFile);
        }
    }
}

// Tests the limit at its edge: a body of exactly the limit, and two that are one byte longer, with
// and without an announced length.
TEST_F(HTTPClientTest, DownloadsPastTheirLimitAreCutOffOnTheNetworkThread) {
    // 3 * 1024 * 1024 bytes.
    const int64_t limit = 3145728;
    LoopbackServer server([&](const LoopbackServer::Request& request) {
        std::string target = request.target;
        LoopbackServer::Response response;
        response.headers = {{"Content-Type", "image/gif"}};
        if (target == "/exact.gif") response.body.assign(static_cast<size_t>(limit), 'g');
        if (target == "/announced.gif") response.body.assign(static_cast<size_t>(limit + 1), 'g');
        if (target == "/unannounced.gif") {
            response.body.assign(static_cast<size_t>(limit + 1), 'g');
            // Nothing in the headers gives the size away, so the client can only notice the excess
            // by counting what it receives.
            response.withoutLength = true;
        }
        return response;
    });
    auto client = clientFor(server);
    // A map keeps its entries in place when others are added. That matters because the blocks hold
    // the address of their Outcome while the loop is still adding names.
    std::map<std::string, Outcome> outcomes;
    std::map<std::string, int64_t> received;
    for (const std::string name : {"exact.gif", "announced.gif", "unannounced.gif"}) {
        auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
            client->requestWithMethodPathParameters("GET", name, nullptr), outcomes[name].success(), outcomes[name].failure());
        // The limit itself is allowed: exact.gif passes with 3145728 bytes, and one more is too
        // many.
        task->setMaximumDownloadLength(limit);
        // Copies name, since the loop variable is gone when the block runs. An entry in received
        // appears only once progress is reported.
        task->setDownloadProgressBlock([&, name](int64_t, int64_t total, int64_t) { received[name] = total; });
        client->enqueueHTTPRequestOperation(task);
    }
    ASSERT_TRUE(queue.waitUntil([&] {
        // The loop above has already created the three entries, so this cannot succeed on an empty
        // or partial map.
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& entry) { return entry.second.done; });
    }));

    auto& exact = outcomes["exact.gif"];
    ASSERT_FALSE(exact.error);
    EXPECT_EQ(static_cast<int64_t>(exact.task->responseData().size()), limit);
    EXPECT_FALSE(exact.task->exceededMaximumDownloadLength());

    // Has to come before received[name] is read below, because that access would create the
    // missing entry with 0.
    EXPECT_EQ(received.count("announced.gif"), 0u);  // refused before any of the body arrived
    for (const std::string name : {"announced.gif", "unannounced.gif"}) {
        auto& cut = outcomes[name];
        ASSERT_TRUE(cut.error) << name;
        // The code is the same as for an ordinary cancellation; exceededMaximumDownloadLength()
        // tells the two apart.
        EXPECT_EQ(cut.error->code, NSURLErrorCancelled) << name;
        EXPECT_TRUE(cut.task->exceededMaximumDownloadLength()) << name;
        // The excess byte must not be reported as received, even when the length was not known
        // beforehand.
        EXPECT_LE(received[name], limit) << name;
    }
}
