// The REST clients against the service emulator: the service's conventions on every request,
// answers on the data queue, the bad-response counter, broken answers, time-outs, cancellation,
// JSON bodies with gzip, the back-off GET and the synchronous requests.
#include "Tests/Classes/Network/RestTestFixture.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/Foundation/PlatformClock.h"

#include "Classes/Network/HXNetworkActivityIndicatorManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/UIImage.h"

#include <cstdio>
#include "Platform/Net/URLEncoding.h"

#include <atomic>
#include <regex>
#include <thread>

using namespace HuxloTest;

namespace {

// Collects the outcome of one asynchronous request. Each block writes the plain members first and
// sets the atomic done last, so a test that has seen done as true can read the others without a
// lock. Both blocks capture this, so the Answer has to stay alive until one of them has run.
struct Answer {
    std::atomic<bool> done{false};
    bool onDataQueue = false;
    std::shared_ptr<Net::HTTPTask> task;
    nlohmann::json json;
    // Stays unset when the success block ran, which is how the tests tell the two outcomes apart.
    std::optional<Net::NetError> error;

    HXAPIClient::SuccessBlock success() {
        return [this](const std::shared_ptr<Net::HTTPTask>& t, const nlohmann::json& answer) {
            task = t;
            json = answer;
            // isCurrent speaks for the thread that asks, so it has to be called inside the block;
            // asked later by the test, it would say nothing about where the answer was delivered.
            onDataQueue = HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->isCurrent();
            done = true;
        };
    }
    HXAPIClient::FailureBlock failure() {
        return [this](const std::shared_ptr<Net::HTTPTask>& t, const Net::NetError& e) {
            task = t;
            error = e;
            onDataQueue = HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->isCurrent();
            done = true;
        };
    }
};

// An operation with no work of its own, for looking at what the client puts into it: payload,
// error, task and times. The counter is atomic so that a test can poll it while the operation runs
// on another thread.
class EmptyOperation : public HXBaseOperation {
public:
    std::atomic<int> runs{0};
    void performOperation() override { ++runs; }
};

}  // namespace

class HXAPIClientTest : public RestTest {};

// Sends one request signed in and one logged out, then reads both back from the emulator, so the
// checks are about what arrived there and not about what the client meant to send.
TEST_F(HXAPIClientTest, EveryRequestCarriesTheServiceConventionsAndAnswersOnTheDataQueue) {
    Answer me;
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", {{"x", "1"}}, me.success(), me.failure());
    ASSERT_TRUE(waitUntil([&] { return me.done.load(); }, 60));
    ASSERT_FALSE(me.error) << me.error->description();
    EXPECT_TRUE(me.onDataQueue);
    EXPECT_EQ(me.json["response"]["user"]["id"], ServiceEmulator::demoUserId);

    // The first answer is already in, so taking the token away affects the second request alone.
    // That one is refused with 401, which has to come through the failure block and, like a
    // success, on the data queue.
    HXSettingsManager::sharedSettings().resetToken();
    Answer anonymous;
    HXAPIClient::sharedV3Client().getPathParametersSuccessFailure("groups", nullptr, anonymous.success(),
                                                                  anonymous.failure());
    ASSERT_TRUE(waitUntil([&] { return anonymous.done.load(); }, 60));
    ASSERT_TRUE(anonymous.error);
    EXPECT_EQ(anonymous.error->statusCode, 401);
    EXPECT_TRUE(anonymous.onDataQueue);

    auto requests = emulator->posted("", "GET");
    ASSERT_EQ(requests.size(), 2u);
    const auto& first = requests[0];
    EXPECT_EQ(first["path"], "/users/me");
    EXPECT_EQ(first["token"], ServiceEmulator::demoToken);
    const std::string appId = HXAPIClient::sharedClient().appId();
    EXPECT_EQ(first["app_id"], appId);
    // regex_match has to cover the whole text. The two middle parts may hold no hyphen, the last
    // one may: Huxlo-iOS-1-2-a-b would fit, Huxlo-iOS-1-2 would not.
    EXPECT_TRUE(std::regex_match(appId, std::regex("Huxlo-iOS-[^-]+-[^-]+-.+"))) << appId;
    EXPECT_TRUE(std::regex_match(first["user_agent"].get<std::string>(),
                                 std::regex(R"(Huxlo-iOS/\S+ \(.+; iOS [0-9.]+; .+\))")))
        << first["user_agent"];
    EXPECT_EQ(first["headers"]["accept"], "application/json");
    // Logged out: no token, but still the application id.
    EXPECT_EQ(requests[1]["path"], "/v3/groups");
    EXPECT_TRUE(requests[1]["token"].is_null());
    EXPECT_EQ(requests[1]["app_id"], appId);
}

// The limit is five. The loop collects eight 401 answers, four from the service and four from the
// other host, and no alarm may come; the service's fifth then has to raise it. Were the foreign
// ones counted, the alarm would already come in the third round.
TEST_F(HXAPIClientTest, FiveUnauthorisedAnswersInARowPostTheLimitAndOthersDoNot) {
    // Atomic because the handler is registered without a queue and so runs on whichever thread
    // posts.
    std::atomic<int> alarms{0};
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXBadResponsesLimitReached, nullptr, nullptr, [&](const NSNotification&) { ++alarms; });

    // An address of another host (the same emulator under another name) answers 401 as well,
    // but only the service's own answers count.
    const std::string foreign = "http://localhost:" + std::to_string(emulator->port()) + "/users/me";
    for (int i = 0; i < 4; ++i) {
        Answer own, other;
        // This covers a single request, so the service's own one has to be answered before the
        // foreign one goes out and cannot use it up. The foreign request gets its 401 without
        // help, as it carries no token.
        emulator->failNext(1, 401, "users/me");
        HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nullptr, own.success(), own.failure());
        ASSERT_TRUE(waitUntil([&] { return own.done.load(); }, 60));
        HXAPIClient::sharedClient().getPathParametersSuccessFailure(foreign, nullptr, other.success(), other.failure());
        ASSERT_TRUE(waitUntil([&] { return other.done.load(); }, 60));
        ASSERT_TRUE(other.error);
        EXPECT_EQ(other.error->statusCode, 401);
    }
    // Without this, a zero below could just mean that the last answers had not been counted yet.
    drainDataQueue();
    EXPECT_EQ(alarms.load(), 0);
    EXPECT_EQ(HXBadResponseHelper::sharedInstance().responses().at(401), 4);

    Answer fifth;
    emulator->failNext(1, 401, "users/me");
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nullptr, fifth.success(), fifth.failure());
    ASSERT_TRUE(waitUntil([&] { return alarms.load() == 1; }, 60));

    // The token never went to the other host, and neither did the application id.
    for (const auto& request : emulator->posted("/users/me")) {
        // The host header can carry the port after the name, so this is a prefix test: rfind from
        // position 0 looks at the start of the text and nowhere else.
        if (request["headers"]["host"].get<std::string>().rfind("localhost", 0) == 0) {
            EXPECT_TRUE(request["token"].is_null());
            EXPECT_TRUE(request["app_id"].is_null());
        }
    }
    // The handler refers to the local counter, so it has to go before the counter does.
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(HXAPIClientTest, BrokenAnswersFailCleanly) {
    struct Case {
        const char* format;
    };
    // However the body is broken, the request must end in the failure block on the data queue.
    // Such an answer holds no service error to show, so the text asked for is the caller's
    // fallback.
    for (const char* format : {"json", "html", "garbage"}) {
        SCOPED_TRACE(format);
        Answer answer;
        emulator->malformedNext(1, format, "users/me");
        HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nullptr, answer.success(),
                                                                    answer.failure());
        ASSERT_TRUE(waitUntil([&] { return answer.done.load(); }, 60));
        ASSERT_TRUE(answer.error);
        EXPECT_TRUE(answer.onDataQueue);
        EXPECT_EQ(HXAPIClient::errorStringForOperationWithDefault(answer.task, std::string("fallback")), "fallback");
    }
}

TEST_F(HXAPIClientTest, FailureTextIsTheFirstServiceErrorOrTheDefault) {
    Answer missing;
    HXAPIClient::sharedV3Client().getPathParametersSuccessFailure("groups/424242", nullptr, missing.success(),
                                                                  missing.failure());
    ASSERT_TRUE(waitUntil([&] { return missing.done.load(); }, 60));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->statusCode, 404);
    // The text is chosen in three steps: the first error in the service's envelope, else the
    // caller's default, else a text of the client's own. Here the first step already succeeds, so
    // the missing default does not matter.
    EXPECT_EQ(HXAPIClient::errorStringForOperationWithDefault(missing.task, std::nullopt), "Group not found");

    Answer empty;
    // A well-formed envelope whose error list is empty: there is no first entry to take, and the
    // choice has to move on to the default instead of failing on the empty array.
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 422}, {"path", "users/me"}, {"body", {{"meta", {{"code", 422}, {"errors", nlohmann::json::array()}}}}}});
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nullptr, empty.success(), empty.failure());
    ASSERT_TRUE(waitUntil([&] { return empty.done.load(); }, 60));
    EXPECT_EQ(HXAPIClient::errorStringForOperationWithDefault(empty.task, std::string("default")), "default");
    // With neither a service error nor a default, the caller still gets something it can show.
    EXPECT_FALSE(HXAPIClient::errorStringForOperationWithDefault(empty.task, std::nullopt).empty());
}

TEST_F(HXAPIClientTest, SlowAnswersTimeOutAndCancelledRequestsStillRunTheirOperation) {
    emulator->delayNext(3000, 1, "users/me");
    // The answer is held back for 3 s and the client waits 0.5 s, so the time-out is sure to come
    // first.
    HXAPIClient::sharedClient().setTimeoutInterval(0.5);
    Answer slow;
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nullptr, slow.success(), slow.failure());
    ASSERT_TRUE(waitUntil([&] { return slow.done.load(); }, 60));
    ASSERT_TRUE(slow.error);
    EXPECT_TRUE(slow.error->isTimeout()) << slow.error->description();
    // The client is shared, so the short interval must not stay behind for requests that come
    // later.
    HXAPIClient::sharedClient().setTimeoutInterval(60);

    emulator->delayNext(5000, 1, "groups");
    auto operation = std::make_shared<EmptyOperation>();
    operation->setDelegate(delegate);
    HXAPIClient::sharedV3Client().getPathParametersAndOperation("groups", nullptr, operation);
    // The operation is in the in-flight set as soon as the call returns, but its request may
    // become pending a little later. Hence the wait before cancelling; the 5 s delay leaves ample
    // time for the cancel to come before the answer.
    EXPECT_EQ(HXAPIClient::sharedV3Client().currentOperations().size(), 1u);
    ASSERT_TRUE(waitUntil([] { return HXAPIClient::sharedV3Client().hasPendingOperations(); }, 60));
    HXAPIClient::sharedV3Client().cancelAllOperations();
    // Cancelling does not drop the operation. It runs once, with the cancellation as its error and
    // a null payload, and its delegate hears of it once, so whoever waits for it is not left
    // hanging.
    ASSERT_TRUE(waitUntil([&] { return delegate->count() == 1; }, 60));
    ASSERT_TRUE(operation->httpRequestError);
    EXPECT_TRUE(operation->httpRequestError->isCancellation());
    EXPECT_TRUE(operation->payloadToProcess.is_null());
    EXPECT_EQ(operation->runs.load(), 1);
    EXPECT_GT(operation->preNetworkTime, 0);
    EXPECT_TRUE(waitUntil([] { return HXAPIClient::sharedV3Client().currentOperations().empty(); }, 60));
}

TEST_F(HXAPIClientTest, OperationsOnTheRequestRoadGetTheAnswerAndLeaveTheInFlightSet) {
    auto first = std::make_shared<EmptyOperation>();
    auto second = std::make_shared<EmptyOperation>();
    emulator->delayNext(300, 2, "users/me");
    // Two threads send through the same client at once, so the in-flight set is changed from both.
    // After the join both calls have returned, and the 300 ms delay keeps the answers from
    // emptying the set before its size is read.
    std::thread other([&] { HXAPIClient::sharedClient().getPathParametersAndOperation("users/me", nullptr, first); });
    HXAPIClient::sharedClient().getPathParametersAndOperation("users/me", nullptr, second);
    other.join();
    EXPECT_EQ(HXAPIClient::sharedClient().currentOperations().size(), 2u);
    // A screen going away clears its delegate from the main client's operations in flight.
    first->setDelegate(delegate);
    second->setDelegate(delegate);
    // This has to happen while both operations are still in flight, since it finds them through
    // the client's set. They run to their end all the same, but the delegate's count stays at
    // zero.
    HXBaseOperation::clearDelegateFromAnyOperations(delegate.get());
    EXPECT_EQ(first->delegate(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return first->runs == 1 && second->runs == 1; }, 60));
    // An operation may leave the set shortly after it has run, so this is waited for and not
    // checked at once.
    EXPECT_TRUE(waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty(); }, 60));
    EXPECT_EQ(delegate->count(), 0u);
    EXPECT_EQ(first->payloadToProcess["response"]["user"]["id"], ServiceEmulator::demoUserId);
    EXPECT_GT(first->postParseTime, 0);
    // Two readings of the clock can be equal, so the later time is not required to be greater.
    EXPECT_GE(first->postNetworkTime, first->preNetworkTime);
    EXPECT_EQ(first->httpRequest->statusCode(), 200);
}

TEST_F(HXAPIClientTest, JSONBodiesGoGzippedOnlyWhenCompressionFits) {
    EXPECT_EQ(HXAPIClient::gzippedDataForData(""), "");
    // Header and trailer of a gzip stream take 18 bytes by themselves, so one byte can only grow
    // when packed. In that case the input comes back as it was.
    EXPECT_EQ(HXAPIClient::gzippedDataForData("1"), "1");

    Answer tiny, large;
    // The JSON number 1 is a body of one byte, which stays unpacked although the call asks for
    // gzip. The list of 200 contacts repeats its keys and packs well.
    HXAPIClient::sharedV4Client().postPathWithBodyGzippedSuccessFailure("relationships/import_contacts",
                                                                        nlohmann::json(1), true, tiny.success(),
                                                                        tiny.failure());
    nlohmann::json contacts = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        contacts.push_back({{"guid", "g" + std::to_string(i)}, {"name", "Contact " + std::to_string(i)},
                            {"phone_number", "+1555000" + std::to_string(1000 + i)}});
    }
    HXAPIClient::sharedV4Client().postPathWithBodyGzippedSuccessFailure("relationships/import_contacts", contacts, true,
                                                                        large.success(), large.failure());
    ASSERT_TRUE(waitUntil([&] { return tiny.done && large.done; }, 60));
    auto posted = emulator->posted("import_contacts", "POST");
    ASSERT_EQ(posted.size(), 2u);
    for (const auto& request : posted) {
        EXPECT_EQ(request["app_id"], HXAPIClient::sharedV4Client().appId());
        EXPECT_EQ(request["content_type"], "application/json");
    }
    // Both requests were under way together, so either may have arrived first. The body size tells
    // them apart: one byte is the number, the other is the contact list.
    const auto& small = posted[0]["body_size"] == 1 ? posted[0] : posted[1];
    const auto& big = posted[0]["body_size"] == 1 ? posted[1] : posted[0];
    // A plain body must not be labelled as gzip, or the service would try to unpack it.
    EXPECT_TRUE(small["content_encoding"].is_null());
    EXPECT_EQ(big["content_encoding"], "gzip");
    EXPECT_LT(big["body_size"].get<int>(), static_cast<int>(contacts.dump().size()));
    ASSERT_FALSE(large.error) << large.error->description();
}

TEST_F(HXAPIClientTest, BackoffGetRetriesWhileTheServiceIsNotReady) {
    // The first two tries get 444, the status given below as the one that asks for another try.
    // The third gets through, which makes three requests but a single run of the operation.
    // Starting at 0.02 s with a multiplier of 1.5, the waits stay far below the maximum of 120 s.
    emulator->failNext(2, 444, "relationships/batch/");
    auto waiting = std::make_shared<EmptyOperation>();
    HXAPIClient::sharedV4Client().getBackoffPathParametersInitialDelayMaxDelayMultiplierHttpCompleteCodeOperation(
        "relationships/batch/none", nullptr, 0.02, 120.0, 1.5f, 444, waiting);
    ASSERT_TRUE(waitUntil([&] { return waiting->runs == 1; }, 60));
    EXPECT_EQ(emulator->posted("relationships/batch/").size(), 3u);
    // This road leaves preNetworkTime at zero, unlike getPathParametersAndOperation, which sets
    // it.
    EXPECT_EQ(waiting->preNetworkTime, 0);

    // An initial delay already at the maximum: one try, then the operation fails.
    emulator->clearPosted();
    // One failure is enough: a second try would no longer meet the 444, so both the error and the
    // count of one request show that there was none.
    emulator->failNext(1, 444, "relationships/batch/");
    auto givingUp = std::make_shared<EmptyOperation>();
    HXAPIClient::sharedV4Client().getBackoffPathParametersInitialDelayMaxDelayMultiplierHttpCompleteCodeOperation(
        "relationships/batch/none", nullptr, 0.05, 0.05, 1.5f, 444, givingUp);
    ASSERT_TRUE(waitUntil([&] { return givingUp->runs == 1; }, 60));
    ASSERT_TRUE(givingUp->httpRequestError);
    EXPECT_EQ(givingUp->httpRequestError->statusCode, 444);
    EXPECT_EQ(emulator->posted("relationships/batch/").size(), 1u);
}

TEST_F(HXAPIClientTest, SynchronousRequestsWaitWhereTheyAreAndAreNotCounted) {
    std::shared_ptr<Net::HTTPTask> operation;
    std::optional<Net::NetError> error;
    nlohmann::json answer;
    // Other requests waiting in the client's queue do not hold a synchronous one back.
    emulator->delayNext(2000, 1, "users/1002");
    Answer queued;
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/1002", nullptr, queued.success(), queued.failure());
    // The call blocks its caller until the answer is there, so it gets a thread of its own. After
    // the join its results can be read here without a lock.
    std::thread worker([&] {
        answer = HXAPIClient::sharedClient().synchronouslyGetPathParametersOperationError("users/me", nullptr, &operation,
                                                                                          &error);
    });
    worker.join();
    EXPECT_FALSE(queued.done.load());
    ASSERT_FALSE(error) << error->description();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->statusCode(), 200);
    EXPECT_EQ(answer["response"]["user"]["id"], ServiceEmulator::demoUserId);

    // A 404 returns the service's envelope and fills the error slot; it is not counted.
    emulator->failNext(1, 401, "groups/9");
    std::thread notFound([&] {
        answer = HXAPIClient::sharedV3Client().synchronouslyGetPathParametersOperationError("groups/9", nullptr,
                                                                                            &operation, &error);
    });
    notFound.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode, 401);
    EXPECT_EQ(answer["meta"]["code"], 401);
    EXPECT_EQ(HXBadResponseHelper::sharedInstance().responses().at(401), 0);

    auto gets = emulator->posted("/users/me", "GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0]["token"], ServiceEmulator::demoToken);
    // A synchronous request carries the token but, unlike the asynchronous ones, no application
    // id.
    EXPECT_TRUE(gets[0]["app_id"].is_null());
    // The blocks of this request write into queued, so the test waits for them before the variable
    // goes away.
    ASSERT_TRUE(waitUntil([&] { return queued.done.load(); }, 60));
}

TEST_F(HXAPIClientTest, ASynchronousCallOffTheMainThreadHoldsABackgroundTaskAndEndsWhenItExpires) {
    auto& lifecycle = UIApplicationLifecycle::shared();
    // The lifecycle object is shared, so the checks compare with the count found here and do not
    // expect zero.
    const auto before = lifecycle.backgroundTaskCount();
    // The answer comes 12 s late: a cancel is told from a wait, and the request after it (below)
    // still has its answer well within its own timeout.
    emulator->delayNext(12000, 1, "users/me");
    std::optional<Net::NetError> error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::shared_ptr<Net::HTTPTask> operation;
        HXAPIClient::sharedClient().synchronouslyGetPathParametersOperationError("users/me", nullptr, &operation, &error);
        done = true;
    });
    // Expiring has an effect only once the call has registered its task, so the test waits for
    // exactly one more than before.
    ASSERT_TRUE(waitUntil([&] { return lifecycle.backgroundTaskCount() == before + 1; }, 60));
    const double start = PlatformClock::monotonicNow();
    lifecycle.expireBackgroundTasks();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    worker.join();
    // A cancelled call returns almost at once, one that waited for the answer after about 12 s; 9
    // s lies clearly between the two.
    EXPECT_LT(PlatformClock::monotonicNow() - start, 9.0) << "the request was cancelled, not waited for";
    // The caller finds the expiry in its error slot, with a text that names the reason, and the
    // task has been given back.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, Net::HTTPClientErrorDomain);
    EXPECT_EQ(error->code, -1001);
    EXPECT_EQ(error->localizedDescription, "Background operation time expired");
    EXPECT_EQ(lifecycle.backgroundTaskCount(), before);

    // One that ends in time gives its task back and keeps its own answer.
    std::thread quick([&] {
        std::shared_ptr<Net::HTTPTask> operation;
        // The same error variable goes in again, still holding the expiry, so finding it empty
        // afterwards shows that a successful call clears the slot.
        HXAPIClient::sharedClient().synchronouslyGetPathParametersOperationError("users/me", nullptr, &operation, &error);
    });
    quick.join();
    EXPECT_FALSE(error);
    EXPECT_EQ(lifecycle.backgroundTaskCount(), before);
}

TEST_F(HXAPIClientTest, SynchronousUploadsNameTheirFilePartAndReportProgressOnTheMainQueue) {
    // Both uploads send the same bytes, so the image/gif and image/jpeg expected below can only
    // come from the method and flag used, not from the content.
    const std::string bytes(200000, 'x');
    std::atomic<int> progressCalls{0};
    // Starts as true and is only ever set to false, so a single call on a wrong thread is
    // remembered. It would also stay true with no calls at all, which is why the number of calls
    // is checked as well.
    std::atomic<bool> progressOnMain{true};
    std::atomic<bool> finished{false};
    nlohmann::json gifAnswer, jpegAnswer;
    std::optional<Net::NetError> gifError, jpegError;
    // The progress blocks are delivered on the main queue, so the main thread must be free to run
    // them: it waits in waitUntil and joins once the worker has finished. The worker sends the GIF
    // first and the JPEG after it, which fixes their order in uploads.
    std::thread worker([&] {
        gifAnswer = HXAPIClient::sharedPhotoClient().synchronouslyPostPathWithImageDataImageIsGIFAndUploadProgressBlockParametersOperationError(
            "images", bytes, true,
            [&](int64_t, int64_t, int64_t) {
                ++progressCalls;
                if (!NSThread::isMainThread()) progressOnMain = false;
            },
            nullptr, nullptr, &gifError);
        jpegAnswer = HXAPIClient::sharedPhotoClient().synchronouslyPostPathWithImageDataAndUploadProgressBlockParametersOperationError(
            "images", bytes, nullptr, nullptr, nullptr, &jpegError);
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }, 60));
    worker.join();
    ASSERT_FALSE(gifError) << gifError->description();
    ASSERT_FALSE(jpegError) << jpegError->description();
    EXPECT_TRUE(gifAnswer["payload"]["url"].is_string());
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_TRUE(progressOnMain.load());

    auto uploads = emulator->posted("image-service/images", "POST");
    ASSERT_EQ(uploads.size(), 2u);
    const auto& gif = uploads[0]["body"]["files"][0];
    const auto& jpeg = uploads[1]["body"]["files"][0];
    EXPECT_EQ(gif["name"], "file");
    EXPECT_EQ(gif["type"], "image/gif");
    // The name is made of "photo", digits, a point, exactly six digits and the extension, as in
    // photo12.345678.gif.
    EXPECT_TRUE(std::regex_match(gif["filename"].get<std::string>(), std::regex(R"(photo[0-9]+\.[0-9]{6}\.gif)")))
        << gif["filename"];
    EXPECT_EQ(jpeg["type"], "image/jpeg");
    EXPECT_TRUE(std::regex_match(jpeg["filename"].get<std::string>(), std::regex(R"(photo[0-9]+\.[0-9]{6}\.jpg)")))
        << jpeg["filename"];
    EXPECT_TRUE(uploads[0]["body"]["fields"].empty());
}

TEST_F(HXAPIClientTest, IdsFromOutsideStayOneSegmentOfThePath) {
    auto operation = std::make_shared<EmptyOperation>();
    // Put in as it is, this id would lead to the messages of group 2001, with x=1 as a query.
    // Encoded, its slash, question mark and equals sign become %2F, %3F and %3D, and the whole
    // text stays one segment.
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(
        "groups/" + Net::URLEncoding::percentEncodedPathSegment("2001/messages?x=1"), nullptr, operation);
    ASSERT_TRUE(waitUntil([&] { return operation->runs == 1; }, 60));
    auto requests = emulator->posted("/v3/groups/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v3/groups/2001%2Fmessages%3Fx%3D1");
    // The 404 fits this: the service looked for a group with that whole text as its id and found
    // none.
    EXPECT_EQ(operation->httpRequest->statusCode(), 404);

    // Dots alone are not resolved away into another resource of the service.
    for (const char* id : {"..", "."}) {
        SCOPED_TRACE(id);
        // Each round counts its own requests, so those of the round before are cleared first.
        emulator->clearPosted();
        auto dots = std::make_shared<EmptyOperation>();
        HXAPIClient::sharedV3Client().getPathParametersAndOperation(
            "groups/" + Net::URLEncoding::percentEncodedPathSegment(id) + "/messages", nullptr, dots);
        ASSERT_TRUE(waitUntil([&] { return dots->runs == 1; }, 60));
        auto seen = emulator->posted("", "GET");
        ASSERT_EQ(seen.size(), 1u);
        // URL parsers treat %2E like a plain dot, so encoding once would still let the segment be
        // resolved away. The percent sign is therefore encoded too: "." becomes %2E and then
        // %252E.
        EXPECT_EQ(seen[0]["path"], std::string("/v3/groups/") + (std::string(id) == "." ? "%252E" : "%252E%252E") + "/messages");
    }
}

TEST_F(HXAPIClientTest, TheNetworkIndicatorShowsWhileRequestsAreInFlight) {
    auto indicator = HXNetworkActivityIndicatorManager::sharedManager();
    HXAPIClient::sharedClient();  // switches the indicator manager on
    EXPECT_TRUE(indicator->isEnabled());
    // The delay keeps the request in flight long enough for the indicator to be seen; without it
    // the answer could be there before the first look.
    emulator->delayNext(800, 1, "users/me");
    Answer slow;
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nullptr, slow.success(), slow.failure());
    EXPECT_TRUE(waitUntil([&] { return indicator->applicationIndicatorVisible(); }, 60));
    ASSERT_TRUE(waitUntil([&] { return slow.done.load(); }, 60));
    // The indicator may go off a little after the answer has been delivered, so this too is waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return !indicator->applicationIndicatorVisible(); }, 60));
}

TEST_F(HXAPIClientTest, TheDiagnosticLogNeverHoldsTheTokenOrSecretQueryValues) {
    Answer answer, image, registration;
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        "users/me", {{"api_key", "key-value-123"}, {"client_secret", "secret-value-456"}}, answer.success(),
        answer.failure());
    ASSERT_TRUE(waitUntil([&] { return answer.done.load(); }, 60));
    // The sign-up's poll carries the long PIN in its path; whatever the service answers, the PIN
    // signs the device in and stays out of the log.
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("registrations/77/long-pin-secret-321", nullptr,
                                                                registration.success(), registration.failure());
    ASSERT_TRUE(waitUntil([&] { return registration.done.load(); }, 60));
    std::atomic<bool> fetched{false};
    HXAPIClient::sharedClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        emulator->baseURL(ServiceEmulator::Host::ImageStore) + "nothing-here.large?signature=sig-value-789", std::nullopt,
        false, false, [&](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { fetched = true; }, nullptr,
        [&](const std::shared_ptr<UIImage>&, bool, bool) { fetched = true; });
    ASSERT_TRUE(waitUntil([&] { return fetched.load(); }, 60));
    std::string log;
    {
        FILE* file = std::fopen(Log::diagnosticLogPath().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) log.append(buffer, read);
        std::fclose(file);
    }
    // Comes before the search for secrets, which an empty log or one without any requests would
    // pass as well.
    EXPECT_NE(log.find("Starting request: "), std::string::npos);
    for (const char* secret : {ServiceEmulator::demoToken, "key-value-123", "secret-value-456", "long-pin-secret-321"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // The registration's id stays readable; just the segment behind it is replaced.
    EXPECT_NE(log.find("registrations/77/<redacted>"), std::string::npos);
}

// URLForLogging hides the segment that follows a registration's id and keeps what comes after it,
// such as /verify. The other rows mark the limits: a single segment after registrations stays,
// push_registrations is a different segment, and a look-alike inside the query is not touched. The
// last row covers the value of a token parameter, which is hidden on any of these paths' hosts by
// its name alone.
TEST(HXAPIClientLogging, TheRegistrationsLongPINIsHiddenAndOtherPathsKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example/v3/registrations/12/abcdef", "https://api.example/v3/registrations/12/<redacted>"},
        {"https://api.example/v3/registrations/12/abcdef/verify?x=1", "https://api.example/v3/registrations/12/<redacted>/verify?x=1"},
        {"https://api.example/v3/registrations/email_create", "https://api.example/v3/registrations/email_create"},
        {"https://api.example/v3/push_registrations/destroy", "https://api.example/v3/push_registrations/destroy"},
        {"https://api.example/v3/groups?q=/registrations/1/2", "https://api.example/v3/groups?q=/registrations/1/2"},
        {"https://api.example/v3/users/me?token=t", "https://api.example/v3/users/me?token=<redacted>"},
    };
    for (const auto& [url, logged] : cases) EXPECT_EQ(HXAPIClient::URLForLogging(url), logged) << url;
}
