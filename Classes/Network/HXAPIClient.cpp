/*
 * Builds, sends and answers the app's HTTP requests, through one lazily made client per service
 * address. An asynchronous request is built, wrapped so that its callbacks run on the data queue
 * inside a store context, and queued; the operation variants then fill in an HXBaseOperation and
 * run its main(). Synchronous requests share the building step but start their task directly and
 * block the calling thread. Image fetches go their own way: cache first, then a plain download on
 * the image queue that also updates the stored messages. The client set and the set of running
 * operations are shared between threads, each behind its own mutex.
 */
#include "Classes/Network/HXAPIClient.h"

#include "Classes/Network/HXBadResponseHelper.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXNetworkActivityIndicatorManager.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/MultipartFormData.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImage.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>

namespace {

// The mutex guards both members. The array is indexed by ClientSlot, so its size of 7 has to grow
// together with that enum.
struct SharedClients {
    std::mutex mutex;
    std::array<std::shared_ptr<HXAPIClient>, 7> clients;
    // Clients replaced by a test reset stay alive: requests in flight still point at them.
    std::vector<std::shared_ptr<HXAPIClient>> retired;
};

// Allocated once and not deleted, so the client references handed out stay usable even while other
// static objects are being destroyed at exit.
SharedClients& sharedClients() {
    static auto* clients = new SharedClients;
    return *clients;
}

// The values are used directly as array indexes, so they have to stay consecutive from 0.
enum ClientSlot { Main = 0, V1, V3, V4, Photo, Video, Powerup };

// An empty stored string counts as not set and gives the fallback, so a setting cannot be used to
// blank out an address.
std::string settingOrDefault(const char* key, const char* fallback) {
    std::string value = NSUserDefaults::standardUserDefaults().stringForKey(key);
    return value.empty() ? std::string(fallback) : value;
}

// Adds the slash that relative paths are joined after. A text that already ends in "/" is returned
// unchanged, and an empty one becomes "/".
std::string withTrailingSlash(std::string url) {
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

// Works out the address at the time of the call. The versioned slots append their part to a base
// that already ends in "/", so V3 gives the base followed by "v3/", while V1 uses "api/".
std::string baseURLForSlot(ClientSlot slot) {
    switch (slot) {
        case Main:
            return HXAPIClient::mainBaseURL();
        case V1:
            return HXAPIClient::versionedBaseURL() + "api/";
        case V3:
            return HXAPIClient::versionedBaseURL() + "v3/";
        case V4:
            return HXAPIClient::versionedBaseURL() + "v4/";
        case Photo:
            return withTrailingSlash(settingOrDefault(kHXImageServiceBaseURLKey, kHXImageServiceBaseURLDefault));
        case Video:
            // Given without the trailing "/": the HTTP client adds it.
            return settingOrDefault(kHXVideoServiceBaseURLKey, kHXVideoServiceBaseURLDefault);
        case Powerup:
            return withTrailingSlash(settingOrDefault(kHXPowerupServiceBaseURLKey, kHXPowerupServiceBaseURLDefault));
    }
    // Reached when the value is none of the enumerators, which the switch alone would leave
    // without a return.
    return HXAPIClient::mainBaseURL();
}

// The lock is held from the lookup until the new client is stored, so two threads asking at once
// get the same one. The mutex is not recursive: nothing run by initWithBaseURL may ask for a
// shared client. The address is read when the client is made, so a changed setting has no effect
// on it until the slot is reset.
HXAPIClient& sharedClientInSlot(ClientSlot slot) {
    auto& shared = sharedClients();
    std::lock_guard<std::mutex> guard(shared.mutex);
    auto& client = shared.clients[slot];
    if (!client) {
        client = HXAPIClient::initWithBaseURL(baseURLForSlot(slot));
    }
    return *client;
}

// Gives the time stamps put on operations. The values are wall-clock seconds since the start of
// 2001, so a clock change between two stamps shows up in their difference.
double secondsSince2001() { return Date::now().timeIntervalSinceReferenceDate(); }

// Runs the block on the data queue, inside that thread's store context.
void runInDataContext(std::function<void()> block) {
    // Without a store context the block still runs, directly on the calling thread. A request's
    // handler is therefore called even when there is no store, and has to cope with that.
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) {
        // A callback begun on this store ends on it, also if the store is rebuilt meanwhile.
        HXDataManager::ThreadContextScope scope(context);
        // The call returns after the block has finished. The callers rely on this, because their
        // blocks capture local variables by reference.
        context->performBlockAndWait(block);
    } else {
        block();
    }
}

// Gives 0 when there is no task or no response, as after a failed connection. Callers can then
// compare or count the result without checking for null first.
int statusOf(const std::shared_ptr<Net::HTTPTask>& task) {
    if (!task) return 0;
    auto response = task->response();
    return response ? response->statusCode : 0;
}

std::string jsonText(const nlohmann::json& object) {
    // Without this test a null object would be sent as the four characters "null".
    if (object.is_null()) return {};  // no body at all
    try {
        return object.dump();
    } catch (const std::exception&) {
        // An object that cannot be written gives an empty body.
        return {};
    }
}

std::string lowercase(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char holding a byte above 127 can have.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length is tested first, since the unsigned subtraction would wrap around for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- set-up ----

HXAPIClient::HXAPIClient(const std::string& baseURL) : Net::HTTPClient(baseURL) {}

HXAPIClient::~HXAPIClient() = default;

// Construction and setUp() belong together: a client made by the constructor alone has no default
// headers, no JSON operation factory and an empty appId_. Holding it in a shared_ptr from the
// start is what lets the request methods use shared_from_this().
std::shared_ptr<HXAPIClient> HXAPIClient::initWithBaseURL(const std::string& baseURL) {
    auto client = std::make_shared<HXAPIClient>(baseURL);
    client->setUp();
    return client;
}

// Has to finish before the first request, because the headers and appId_ set here are read while
// requests are built. It must not call the shared-client accessors, as it runs while their mutex
// is held.
void HXAPIClient::setUp() {
    setDefaultHeader("Accept-Language", Net::HTTPClient::acceptLanguageHeaderValue());
    // Its own operations accept "text/html" and "text/plain" answers as JSON too.
    registerHTTPOperationFactory(
        [](Net::HTTPRequest request) -> std::shared_ptr<Net::HTTPTask> { return HXJSONRequestOperation::create(std::move(request)); });
    const std::string version = NSBundle::mainBundle().bundleVersion();
    const std::string locale = NSLocale::currentLocaleIdentifier();
    UIDevice* device = UIDevice::currentDevice();
    // Fixed texts stand in when there is no device object, so the User-Agent keeps its form.
    const std::string model = device ? device->model() : std::string("iPhone");
    const std::string systemVersion = device ? device->systemVersion() : std::string("7.1");
    setDefaultHeader("User-Agent", "Huxlo-iOS/" + version + " (" + model + "; iOS " + systemVersion + "; " + locale + ")");
    setDefaultHeader("Accept", "application/json");
    // Joins the same values as the User-Agent, without the model. With version 5.0, system 7.1 and
    // locale en_US it is "Huxlo-iOS-5.0-7.1-en_US". It is sent as "app_id" with the client's own
    // requests.
    appId_ = "Huxlo-iOS-" + version + "-" + systemVersion + "-" + locale;
    auto indicator = HXNetworkActivityIndicatorManager::sharedManager();
    indicator->setEnabled(true);
    // Completion work goes to the data queue and progress to the main queue, so slow answer
    // handling does not hold up the interface.
    setCallbackQueue(HXBackgroundManager::sharedManager()->backgroundDispatchQueue());
    setProgressCallbackQueue(DispatchQueue::main());
}

HXAPIClient& HXAPIClient::sharedClient() { return sharedClientInSlot(Main); }
HXAPIClient& HXAPIClient::sharedV1Client() { return sharedClientInSlot(V1); }
HXAPIClient& HXAPIClient::sharedV3Client() { return sharedClientInSlot(V3); }
HXAPIClient& HXAPIClient::sharedV4Client() { return sharedClientInSlot(V4); }
HXAPIClient& HXAPIClient::sharedPhotoClient() { return sharedClientInSlot(Photo); }
HXAPIClient& HXAPIClient::sharedVideoClient() { return sharedClientInSlot(Video); }
HXAPIClient& HXAPIClient::sharedPowerupClient() { return sharedClientInSlot(Powerup); }

// The old clients move to the retired list instead of being destroyed, so references obtained
// earlier remain valid. The emptied slots are filled again on next use, with the addresses set at
// that moment.
void HXAPIClient::resetSharedClientsForTesting() {
    auto& shared = sharedClients();
    std::lock_guard<std::mutex> guard(shared.mutex);
    for (auto& client : shared.clients) {
        if (client) shared.retired.push_back(std::move(client));
        client = nullptr;
    }
}

// Reads the setting on each call, unlike a client, which keeps the address it was made with.
std::string HXAPIClient::mainBaseURL() {
    return withTrailingSlash(settingOrDefault(kHXAPIBaseURLKey, kHXAPIBaseURLDefault));
}

// The common base of the V1, V3 and V4 clients, which append their own part directly and so depend
// on the trailing slash.
std::string HXAPIClient::versionedBaseURL() {
    return withTrailingSlash(settingOrDefault(kHXVersionedAPIBaseURLKey, kHXVersionedAPIBaseURLDefault));
}

// No client is made for this address. It serves as a prefix for recognizing image addresses in
// updateMessagesWithImageTooLargeAtURL.
std::string HXAPIClient::imageStoreBaseURL() {
    return withTrailingSlash(settingOrDefault(kHXImageStoreBaseURLKey, kHXImageStoreBaseURLDefault));
}

// Decides who gets the access token and "app_id" and whose status is counted. The comparison is by
// origin, so the path part of the base address plays no role: a V1 and a V3 address on one host
// belong to the same service.
bool HXAPIClient::isOwnURL(const std::string& url) const { return Net::URLEncoding::sameOrigin(url, baseURL()); }

// Applies the general redaction first and then hides the PIN segment. A path
// "/registrations/42/abcdef/devices?x=1" is logged as "/registrations/42/<redacted>/devices?x=1",
// where the id stays readable.
std::string HXAPIClient::URLForLogging(const std::string& url) {
    std::string text = Net::URLEncoding::redactedForLogging(url);
    // "registrations/<id>/<long PIN>[/...]": the third segment is the secret.
    static constexpr std::string_view kRegistrations = "/registrations/";
    // Marks where the path stops. A "/registrations/" found after that point belongs to the query
    // or fragment and is not treated as a route.
    const size_t pathEnd = text.find_first_of("?#");
    size_t at = text.find(kRegistrations);
    if (at == std::string::npos || (pathEnd != std::string::npos && at > pathEnd)) return text;
    const size_t idStart = at + kRegistrations.size();
    const size_t idEnd = text.find('/', idStart);
    // With an id but no slash after it inside the path there is no PIN segment, so nothing more
    // has to be hidden.
    if (idEnd == std::string::npos || (pathEnd != std::string::npos && idEnd > pathEnd)) return text;
    const size_t pinStart = idEnd + 1;
    size_t pinEnd = text.find_first_of("/?#", pinStart);
    // The PIN may be the last thing in the text, in which case no delimiter follows it and it runs
    // to the end.
    if (pinEnd == std::string::npos) pinEnd = text.size();
    // A path ending in "/registrations/42/" has an empty third segment. It is left alone, so the
    // log does not suggest that a PIN was there.
    if (pinEnd > pinStart) text.replace(pinStart, pinEnd - pinStart, "<redacted>");
    return text;
}

// ---- operations in flight ----

void HXAPIClient::clearDelegateFromAnyOperations(const void* delegate) {
    // Null stands for no delegate, so it must not be used to match operations.
    if (delegate == nullptr) return;
    // Goes through a copy of the set, so operationsMutex_ is not held while the delegates are
    // changed and a finishing request can remove itself meanwhile.
    for (const auto& operation : currentOperations()) {
        if (operation->delegateIdentity() == delegate) {
            operation->setDelegate({});
        }
    }
}

// The copy is made under the lock and holds shared pointers, so the operations stay alive for the
// caller even if they finish and leave the set right after.
std::vector<std::shared_ptr<HXBaseOperation>> HXAPIClient::currentOperations() const {
    std::lock_guard<std::mutex> guard(operationsMutex_);
    return {currentOperations_.begin(), currentOperations_.end()};
}

// ---- requests ----

Net::HTTPRequest HXAPIClient::requestWithMethodPathParameters(const std::string& method, const std::string& path,
                                                              const nlohmann::json& parameters) {
    // The base class resolves the path to a full address first. The ownership test below needs
    // that result, since the path itself may be an absolute address.
    Net::HTTPRequest request = Net::HTTPClient::requestWithMethodPathParameters(method, path, parameters);
    // The token is for the service alone: never for an absolute address elsewhere, and never for
    // the host a redirect leads to.
    const std::string token = HXSettingsManager::sharedSettings().token();
    // The header is left out when there is no token, instead of being sent empty.
    if (!token.empty() && isOwnURL(request.url)) {
        request.setValueForHTTPHeaderField(token, "X-Access-Token");
    }
    // Set even if no token was added here, so a header of that name put on the request later is
    // bound to the original host too.
    request.headersSentOnlyToOriginalHost.push_back("X-Access-Token");
    return request;
}

// The common path of asynchronous and synchronous requests. It wraps the handlers so that the
// status is counted first and the handler then runs in the same store context, and returns the
// task without starting it; the caller queues it or starts it.
std::shared_ptr<Net::HTTPTask> HXAPIClient::HTTPRequestOperationWithRequestSuccessFailure(
    const Net::HTTPRequest& request, Net::HTTPTask::SuccessBlock success, Net::HTTPTask::FailureBlock failure) {
    HXLog("Starting request: %s", URLForLogging(request.url).c_str());
    // Only the service's own answers count toward the logout after repeated 401s.
    const bool counted = isOwnURL(request.url);
    // Stays empty when the caller passes no handler. Such a request has no callback in which its
    // status could be counted, which the synchronous calls make use of.
    Net::HTTPTask::SuccessBlock wrappedSuccess;
    if (success) {
        wrappedSuccess = [success = std::move(success), counted](const std::shared_ptr<Net::HTTPTask>& task) {
            runInDataContext([&] {
                // Counted before the handler runs, so whatever the handler does already sees this
                // answer in the counter.
                if (counted) HXBadResponseHelper::sharedInstance().addStatus(statusOf(task));
                success(task);
            });
        };
    }
    Net::HTTPTask::FailureBlock wrappedFailure;
    if (failure) {
        wrappedFailure = [failure = std::move(failure), counted](const std::shared_ptr<Net::HTTPTask>& task,
                                                                 const Net::NetError& error) {
            runInDataContext([&] {
                // A request that failed without a response is passed on as status 0.
                if (counted) HXBadResponseHelper::sharedInstance().addStatus(statusOf(task));
                failure(task, error);
            });
        };
    }
    auto task = Net::HTTPClient::HTTPRequestOperationWithRequestSuccessFailure(request, std::move(wrappedSuccess),
                                                                              std::move(wrappedFailure));
    // The wrapped handlers use the store, so both outcomes are sent to the data queue explicitly,
    // whatever default queue the client has.
    auto dataQueue = HXBackgroundManager::sharedManager()->backgroundDispatchQueue();
    task->setSuccessCallbackQueue(dataQueue);
    task->setFailureCallbackQueue(dataQueue);
    return task;
}

// Adapts a handler that wants the parsed answer to the task-only form above. Handlers passed in
// this form are counted and run in the store context as well, since the other overload does the
// wrapping.
std::shared_ptr<Net::HTTPTask> HXAPIClient::HTTPRequestOperationWithRequestSuccessFailure(const Net::HTTPRequest& request,
                                                                                         SuccessBlock success,
                                                                                         FailureBlock failure) {
    Net::HTTPTask::SuccessBlock plainSuccess;
    if (success) {
        plainSuccess = [success = std::move(success)](const std::shared_ptr<Net::HTTPTask>& task) {
            success(task, responseObject(task));
        };
    }
    Net::HTTPTask::FailureBlock plainFailure;
    // An absent failure handler is passed on as empty, so no wrapper is made for it and that
    // outcome is not counted.
    if (failure) plainFailure = std::move(failure);
    return HTTPRequestOperationWithRequestSuccessFailure(request, std::move(plainSuccess), std::move(plainFailure));
}

// Adds "app_id" and leaves the token out, which travels in a header. Parameters that are not an
// object, null included, are replaced by an empty object, and an "app_id" given by the caller is
// overwritten.
nlohmann::json HXAPIClient::parametersWithTokenIfAvailable(const nlohmann::json& parameters) const {
    nlohmann::json result = parameters.is_object() ? parameters : nlohmann::json::object();
    result["app_id"] = appId_;
    return result;
}

void HXAPIClient::getPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                  SuccessBlock success, FailureBlock failure) {
    // The path is resolved first because it can be an absolute address. Another service gets the
    // parameters exactly as given, without "app_id".
    const bool own = isOwnURL(URLForPath(path));
    auto request = requestWithMethodPathParameters("GET", path, own ? parametersWithTokenIfAvailable(parameters)
                                                                     : parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

void HXAPIClient::postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                   SuccessBlock success, FailureBlock failure) {
    // The same rule as for GET: "app_id" is added when the resolved address is on this client's
    // own origin.
    const bool own = isOwnURL(URLForPath(path));
    auto request = requestWithMethodPathParameters("POST", path, own ? parametersWithTokenIfAvailable(parameters)
                                                                      : parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

// A simpler form for callers that need no task. Success passes the JSON answer; failure passes a
// text for display, taken from the answer if it names an error and otherwise the generic localized
// message.
void HXAPIClient::postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                   std::function<void(const nlohmann::json&)> success,
                                                   std::function<void(const std::string&)> failure) {
    postPathParametersSuccessFailure(
        path, parameters,
        SuccessBlock([success](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            if (success) success(answer);
        }),
        FailureBlock([failure](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError&) {
            if (failure) failure(errorStringForOperationWithDefault(task, std::nullopt));
        }));
}

// Makes the handler that completes an operation: it records the times, stores the answer, runs
// main() and then drops the operation from the running set. The handler keeps the operation alive
// but not the client, so if the client is gone the operation still completes and just the removal
// is skipped.
HXAPIClient::SuccessBlock HXAPIClient::successBlockForOperation(const std::shared_ptr<HXBaseOperation>& operation) {
    std::weak_ptr<Net::HTTPClient> weakSelf = shared_from_this();
    return [operation, weakSelf](const std::shared_ptr<Net::HTTPTask>& task, const nlohmann::json& answer) {
        operation->postNetworkTime = secondsSince2001();
        // The parse time is known for the JSON operations this client creates. With another kind
        // of task the field keeps its earlier value.
        if (auto json = std::dynamic_pointer_cast<HXJSONRequestOperation>(task)) {
            operation->postParseTime = json->parseTime();
        }
        // Operations get an object or null and can rely on that. An answer such as an array or a
        // bare string arrives as null.
        operation->payloadToProcess = answer.is_object() ? answer : nlohmann::json();
        operation->httpRequest = task;
        // Runs here, on the callback's queue, and not on an operation queue. The fields above have
        // to be filled before it, since it works from them.
        operation->main();
        if (auto self = std::static_pointer_cast<HXAPIClient>(weakSelf.lock())) {
            // The lock is taken after main() has returned. Until then
            // clearDelegateFromAnyOperations can still find the operation, and main() may itself
            // use methods that take this lock.
            std::lock_guard<std::mutex> guard(self->operationsMutex_);
            self->currentOperations_.erase(operation);
        }
    };
}

// The counterpart for failures. The operation still runs main(), now with a null payload and
// httpRequestError set, so it has to look at the error to tell a failure from an answer without an
// object.
HXAPIClient::FailureBlock HXAPIClient::failureBlockForOperation(const std::shared_ptr<HXBaseOperation>& operation) {
    std::weak_ptr<Net::HTTPClient> weakSelf = shared_from_this();
    return [operation, weakSelf](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
        operation->postNetworkTime = secondsSince2001();
        if (auto json = std::dynamic_pointer_cast<HXJSONRequestOperation>(task)) {
            operation->postParseTime = json->parseTime();
        }
        // Clears the payload even when the server sent a JSON error body. That body remains
        // reachable through httpRequest.
        operation->payloadToProcess = nlohmann::json();
        operation->httpRequest = task;
        operation->httpRequestError = error;
        operation->main();
        if (auto self = std::static_pointer_cast<HXAPIClient>(weakSelf.lock())) {
            std::lock_guard<std::mutex> guard(self->operationsMutex_);
            self->currentOperations_.erase(operation);
        }
    };
}

// Must come before the request is queued. The answer arrives on another thread, and if its removal
// ran before this insertion, the operation would stay in the set for good. The start time likewise
// has to be written before the callback can read it.
void HXAPIClient::preprocessOperation(const std::shared_ptr<HXBaseOperation>& operation) {
    {
        std::lock_guard<std::mutex> guard(operationsMutex_);
        currentOperations_.insert(operation);
    }
    operation->preNetworkTime = secondsSince2001();
}

void HXAPIClient::getPathParametersAndOperation(const std::string& path, const nlohmann::json& parameters,
                                                const std::shared_ptr<HXBaseOperation>& operation) {
    // Registration first, then the request, for the reason given at preprocessOperation.
    preprocessOperation(operation);
    getPathParametersSuccessFailure(path, parameters, successBlockForOperation(operation),
                                    failureBlockForOperation(operation));
}

void HXAPIClient::postPathParametersAndOperation(const std::string& path, const nlohmann::json& parameters,
                                                 const std::shared_ptr<HXBaseOperation>& operation) {
    preprocessOperation(operation);
    postPathParametersSuccessFailure(path, parameters, successBlockForOperation(operation),
                                     failureBlockForOperation(operation));
}

void HXAPIClient::getBackoffPathParametersInitialDelayMaxDelayMultiplierHttpCompleteCodeOperation(
    const std::string& path, const nlohmann::json& parameters, double initialDelay, double maxDelay, float multiplier,
    int httpCompleteCode, const std::shared_ptr<HXBaseOperation>& operation) {
    issueBackoffGet(path, parameters, initialDelay, maxDelay, multiplier, httpCompleteCode, operation);
}

// Waits for the given delay, then sends a GET, and calls itself with a longer delay if the answer
// asks for another try. The first request waits too. With a start of 1, a maximum of 8 and a
// multiplier of 2 the waits are 1, 2, 4 and 8 seconds; after the fourth, 8 < 8 is false and the
// operation fails.
void HXAPIClient::issueBackoffGet(const std::string& path, const nlohmann::json& parameters, double delay,
                                  double maxDelay, float multiplier, int httpCompleteCode,
                                  const std::shared_ptr<HXBaseOperation>& operation) {
    // A strong reference on purpose: between tries nothing but the timer may be holding the
    // client, and the retry needs it.
    auto self = std::static_pointer_cast<HXAPIClient>(shared_from_this());
    auto fire = [self, path, parameters, delay, maxDelay, multiplier, httpCompleteCode, operation] {
        self->getPathParametersSuccessFailure(
            path, parameters,
            SuccessBlock([self, delay, operation](const std::shared_ptr<Net::HTTPTask>& task, const nlohmann::json& answer) {
                HXLog("get %s succeeded after waiting %f",
                      URLForLogging(task->request().url).c_str(), delay);
                // The completing handler is made and called on the spot, so the operation sees a
                // retried answer just like the answer of a plain GET.
                self->successBlockForOperation(operation)(task, answer);
            }),
            FailureBlock([self, path, parameters, delay, maxDelay, multiplier, httpCompleteCode, operation](
                             const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
                // One status alone means "not ready yet"; another status ends the series at once.
                // The test uses the wait just finished, not the coming one, so the last wait can
                // exceed the maximum: with a maximum of 5 and waits of 1, 2 and 4, the next is 8.
                if (statusOf(task) == httpCompleteCode && delay < maxDelay) {
                    const double next = delay * multiplier;
                    HXLog("going to get %s again after %f", URLForLogging(self->URLForPath(path)).c_str(), next);
                    self->issueBackoffGet(path, parameters, next, maxDelay, multiplier, httpCompleteCode, operation);
                    return;
                }
                HXLog("bailing on backoff %s, nvm", URLForLogging(self->URLForPath(path)).c_str());
                // The operation learns of the failure once, at the end of the series. The tries
                // before that are not reported to it.
                self->failureBlockForOperation(operation)(task, error);
            }));
    };
    // The waits are timers of the main run loop.
    performOnMainThread([delay, fire] { performBlockAfterDelay(delay, fire); }, false);
}

// Returns gzip data, or the input unchanged if compression fails or does not fit. There is no
// separate sign of failure, so the caller compares the result with the input before declaring it
// compressed.
std::string HXAPIClient::gzippedDataForData(const std::string& data) {
    if (data.empty()) return data;
    z_stream stream{};
    // Window bits of 31 are zlib's 15 for the largest window plus 16 for a gzip header and trailer
    // instead of the zlib wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return data;
    }
    // The buffer never grows: a body that does not fit goes uncompressed.
    const auto capacity = static_cast<std::uint32_t>(static_cast<double>(data.size()) * 1.01 + 12);
    // A body of 50 bytes gets 50 * 1.01 + 12 = 62 bytes of room. The gzip header and trailer take
    // 18 of them, so a short body has to shrink noticeably to fit.
    std::string output(capacity, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = capacity;
    int status = Z_OK;
    // The whole input is given at once, so Z_FINISH usually ends in one pass with Z_STREAM_END. A
    // full buffer leaves the loop too, which keeps it from spinning when no room is left.
    while (true) {
        status = deflate(&stream, Z_FINISH);
        if (status != Z_OK || stream.avail_out == 0) break;
    }
    // Other states mean that the stream is incomplete. Sending the bytes written so far would give
    // the server a broken body.
    if (status == Z_STREAM_END) {
        // Cuts the buffer from its full capacity to the bytes written; otherwise zero bytes would
        // trail the gzip stream.
        output.resize(stream.total_out);
        deflateEnd(&stream);
        HXLog("gzipped body from %d to %d ", static_cast<int>(data.size()), static_cast<int>(output.size()));
        return output;
    }
    // zlib's internal state has to be released on this path as well as on the successful one.
    deflateEnd(&stream);
    return data;
}

void HXAPIClient::postPathWithBodyAndOperation(const std::string& path, const nlohmann::json& body,
                                               const std::shared_ptr<HXBaseOperation>& operation) {
    preprocessOperation(operation);
    postPathWithBodyGzippedSuccessFailure(path, body, false, successBlockForOperation(operation),
                                          failureBlockForOperation(operation));
}

// Sends JSON as the body. Since the body belongs to the caller, "app_id" goes into the address
// instead of among the parameters.
void HXAPIClient::postPathWithBodyGzippedSuccessFailure(const std::string& path, const nlohmann::json& body,
                                                        bool gzipped, SuccessBlock success, FailureBlock failure) {
    std::string fullPath = path;
    if (isOwnURL(URLForPath(path))) {
        // Appends to a query that is already there: "lines?x=1" continues with "&app_id=", and
        // "lines" with "?app_id=". The value is escaped because it is built from device and locale
        // texts.
        fullPath += (path.find('?') == std::string::npos ? "?app_id=" : "&app_id=") +
                    Net::URLEncoding::percentEscape(appId_);
    }
    // Null parameters keep the builder from adding a body of its own; the body and its type are
    // set below.
    auto request = requestWithMethodPathParameters("POST", fullPath, nlohmann::json());
    const std::string text = jsonText(body);
    if (gzipped) {
        std::string compressed = gzippedDataForData(text);
        // Equal text means that nothing was compressed. The header must then stay off, or the
        // server would try to unpack plain JSON.
        if (compressed != text) {
            request.setValueForHTTPHeaderField("gzip", "Content-Encoding");
        }
        request.setHTTPBody(std::move(compressed));
    } else {
        request.setHTTPBody(text);
    }
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

void HXAPIClient::postPathWithBodySuccessFailure(const std::string& path, const nlohmann::json& body,
                                                 SuccessBlock success, FailureBlock failure) {
    postPathWithBodyGzippedSuccessFailure(path, body, false, std::move(success), std::move(failure));
}

namespace {
// The string is a plain byte container here, with zero bytes allowed inside. Both ranges are
// copied in full, so a large picture is briefly in memory twice.
std::string jpegData(const std::shared_ptr<UIImage>& image) {
    auto bytes = UIImageJPEGRepresentation(image, 0.75);
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

// The picture is encoded on the calling thread before the request is built, so a large one takes
// its time there.
void HXAPIClient::postImageSuccessFailure(const std::shared_ptr<UIImage>& image, SuccessBlock success,
                                          FailureBlock failure) {
    postImageDataSuccessFailure(jpegData(image), std::move(success), std::move(failure));
}

void HXAPIClient::postImageAndOperation(const std::shared_ptr<UIImage>& image,
                                        const std::shared_ptr<HXBaseOperation>& operation) {
    postImageDataAndOperation(jpegData(image), operation);
}

void HXAPIClient::postImageDataAndOperation(const std::string& data, const std::shared_ptr<HXBaseOperation>& operation) {
    postImageDataSuccessFailure(data, successBlockForOperation(operation), failureBlockForOperation(operation));
}

// Builds a form with a single part named "file". Videos use it as well: apart from the path, just
// the file name and the type differ.
Net::HTTPRequest HXAPIClient::imageUploadRequest(const std::string& path, const std::string& data,
                                                 const std::string& fileName, const std::string& mimeType) {
    return multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
        "POST", path, nlohmann::json(), [&](Net::MultipartFormData& form) {
            form.appendPartWithFileDataNameFileNameMimeType(data, "file", fileName, mimeType);
        });
}

void HXAPIClient::postImageDataSuccessFailure(const std::string& data, SuccessBlock success, FailureBlock failure) {
    // The request is built by the photo client, so "images" is resolved against the photo service
    // and the token is decided by that origin. This client queues it and uses its own origin to
    // decide whether the status counts.
    auto request = sharedPhotoClient().imageUploadRequest("images", data, uploadFileName("photo", "jpg"), "image/jpeg");
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

// Looks for meta.errors in the answer and takes the first entry. {"meta":{"errors":["Too long"]}}
// gives "Too long"; an entry that is not a string is shown as its JSON text. Missing or oddly
// typed parts lead to the default, and without one to the localized generic message.
std::string HXAPIClient::errorStringForOperationWithDefault(const std::shared_ptr<Net::HTTPTask>& operation,
                                                            const std::optional<std::string>& defaultText) {
    // The cast gives null for a missing task as well as for a task without JSON, so both end at
    // the default text.
    if (auto json = std::dynamic_pointer_cast<Net::JSONRequestOperation>(operation)) {
        const nlohmann::json& answer = json->responseJSON();
        if (answer.is_object()) {
            auto meta = answer.find("meta");
            if (meta != answer.end() && meta->is_object()) {
                auto errors = meta->find("errors");
                if (errors != meta->end() && errors->is_array() && !errors->empty()) {
                    const auto& first = errors->front();
                    return first.is_string() ? first.get<std::string>() : first.dump();
                }
            }
        }
    }
    if (defaultText) return *defaultText;
    return NSLocalizedString("status-generic-failure");
}

// ---- synchronous requests ----

nlohmann::json HXAPIClient::responseObject(const std::shared_ptr<Net::HTTPTask>& operation) {
    // Null JSON stands for a missing task or one that does not parse JSON, so callers can pass on
    // whatever task they have.
    if (auto json = std::dynamic_pointer_cast<Net::JSONRequestOperation>(operation)) {
        return json->responseJSON();
    }
    return nlohmann::json();
}

// The time keeps its fraction, with six digits from "%f": at 1000.25 seconds the name is
// "photo1000.250000.jpg". Names made at different moments therefore differ, though two calls
// within one microsecond can get the same.
std::string HXAPIClient::uploadFileName(const std::string& prefix, const std::string& extension) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", Date::now().timeIntervalSince1970());
    return prefix + seconds + "." + extension;
}

// Blocks the calling thread until the request ends. Both out parameters are optional, and the
// error one is overwritten in either case, so it is empty after a success.
nlohmann::json HXAPIClient::performSynchronously(const std::shared_ptr<Net::HTTPTask>& task,
                                                 UploadProgressBlock uploadProgress,
                                                 std::shared_ptr<Net::HTTPTask>* operation,
                                                 std::optional<Net::NetError>* error) {
    if (uploadProgress) {
        task->setUploadProgressBlock(std::move(uploadProgress));
        task->setProgressCallbackQueue(DispatchQueue::main());
    }
    // Off the main thread the call runs as a background task of the application, so it may end
    // after the user leaves; when that time expires first, the request is cancelled and the
    // expiry is the error.
    auto expired = std::make_shared<std::atomic<bool>>(false);
    // Stays invalid on the main thread, where no background task is begun. The matching end call
    // below is skipped by the same test.
    UIBackgroundTaskIdentifierValue backgroundTask = UIBackgroundTaskInvalidIdentifier;
    if (!NSThread::isMainThread()) {
        // A weak reference, so the expiry handler does not keep a finished request alive.
        std::weak_ptr<Net::HTTPTask> weakTask = task;
        backgroundTask = UIApplicationLifecycle::shared().beginBackgroundTaskWithExpirationHandler([expired, weakTask] {
            // The flag is set before the cancel, because the cancel wakes the waiting thread,
            // which then reads the flag to choose the error.
            expired->store(true);
            if (auto running = weakTask.lock()) running->cancel();
        });
    }
    // Started directly, outside the request queue, so queued requests neither hold it back nor
    // see it.
    task->start();
    task->waitUntilFinished();
    // A begun background task has to be ended whatever the outcome; iOS may terminate an
    // application that lets one run past its time.
    if (backgroundTask != UIBackgroundTaskInvalidIdentifier) UIApplicationLifecycle::shared().endBackgroundTask(backgroundTask);
    if (operation) *operation = task;
    if (error) {
        *error = task->error();
        // Without this the caller would see an ordinary cancellation and could not tell that the
        // system's time had run out.
        if (expired->load()) {
            Net::NetError expiry;
            expiry.domain = Net::HTTPClientErrorDomain;
            expiry.code = kBackgroundTimeExpiredErrorCode;
            expiry.localizedDescription = "Background operation time expired";
            *error = expiry;
        }
    }
    // The answer is returned after a failure too, since an error response can carry JSON. Callers
    // recognize a failure by the error or the status, not by the returned value.
    return responseObject(task);
}

// The base of the synchronous methods below. It leaves the request as it is, so headers and body
// have to be complete before the call.
nlohmann::json HXAPIClient::synchronouslyPerformRequestWithUploadProgressBlockOperationError(
    const Net::HTTPRequest& request, UploadProgressBlock uploadProgress, std::shared_ptr<Net::HTTPTask>* operation,
    std::optional<Net::NetError>* error) {
    // Without blocks: not counted by the bad-response counter.
    auto task = HTTPRequestOperationWithRequestSuccessFailure(request, Net::HTTPTask::SuccessBlock(),
                                                              Net::HTTPTask::FailureBlock());
    return performSynchronously(task, std::move(uploadProgress), operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPerformMethodPathParametersOperationError(
    const std::string& method, const std::string& path, const nlohmann::json& parameters,
    std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error) {
    // The token header is added here, but the parameters go out as given: "app_id" is put in by
    // the asynchronous methods and not on this path.
    auto request = requestWithMethodPathParameters(method, path, parameters);
    return synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, nullptr, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyGetPathParametersOperationError(const std::string& path,
                                                                         const nlohmann::json& parameters,
                                                                         std::shared_ptr<Net::HTTPTask>* operation,
                                                                         std::optional<Net::NetError>* error) {
    return synchronouslyPerformMethodPathParametersOperationError("GET", path, parameters, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPostPathParametersOperationError(const std::string& path,
                                                                          const nlohmann::json& parameters,
                                                                          std::shared_ptr<Net::HTTPTask>* operation,
                                                                          std::optional<Net::NetError>* error) {
    return synchronouslyPerformMethodPathParametersOperationError("POST", path, parameters, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPutPathParametersOperationError(const std::string& path,
                                                                         const nlohmann::json& parameters,
                                                                         std::shared_ptr<Net::HTTPTask>* operation,
                                                                         std::optional<Net::NetError>* error) {
    return synchronouslyPerformMethodPathParametersOperationError("PUT", path, parameters, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyDeletePathParametersOperationError(const std::string& path,
                                                                            const nlohmann::json& parameters,
                                                                            std::shared_ptr<Net::HTTPTask>* operation,
                                                                            std::optional<Net::NetError>* error) {
    return synchronouslyPerformMethodPathParametersOperationError("DELETE", path, parameters, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPatchPathParametersOperationError(const std::string& path,
                                                                           const nlohmann::json& parameters,
                                                                           std::shared_ptr<Net::HTTPTask>* operation,
                                                                           std::optional<Net::NetError>* error) {
    return synchronouslyPerformMethodPathParametersOperationError("PATCH", path, parameters, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPostPathWithBodyOperationError(const std::string& path,
                                                                        const nlohmann::json& body,
                                                                        std::shared_ptr<Net::HTTPTask>* operation,
                                                                        std::optional<Net::NetError>* error) {
    auto request = requestWithMethodPathParameters("POST", path, nlohmann::json());
    // A null body, or one that cannot be written as JSON, is sent as an empty body, still declared
    // as JSON by the next line.
    request.setHTTPBody(jsonText(body));
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    return synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, nullptr, operation, error);
}

// Treats the data as JPEG. Callers with a GIF have to use the variant with the flag, because the
// bytes are not inspected.
nlohmann::json HXAPIClient::synchronouslyPostPathWithImageDataAndUploadProgressBlockParametersOperationError(
    const std::string& path, const std::string& imageData, UploadProgressBlock uploadProgress,
    const nlohmann::json& parameters, std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error) {
    return synchronouslyPostPathWithImageDataImageIsGIFAndUploadProgressBlockParametersOperationError(
        path, imageData, false, std::move(uploadProgress), parameters, operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPostPathWithImageDataImageIsGIFAndUploadProgressBlockParametersOperationError(
    const std::string& path, const std::string& imageData, bool imageIsGIF, UploadProgressBlock uploadProgress,
    const nlohmann::json& /*parameters: never sent*/, std::shared_ptr<Net::HTTPTask>* operation,
    std::optional<Net::NetError>* error) {
    // The flag sets both the file name's extension and the declared type, so the two cannot
    // disagree.
    auto request = imageUploadRequest(path, imageData, uploadFileName("photo", imageIsGIF ? "gif" : "jpg"),
                                      imageIsGIF ? "image/gif" : "image/jpeg");
    return synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, std::move(uploadProgress),
                                                                            operation, error);
}

nlohmann::json HXAPIClient::synchronouslyPostPathWithVideoDataAndUploadProgressBlockParametersOperationError(
    const std::string& path, const std::string& videoData, UploadProgressBlock uploadProgress,
    const nlohmann::json& /*parameters: never sent*/, std::shared_ptr<Net::HTTPTask>* operation,
    std::optional<Net::NetError>* error) {
    // Relies on the image helper for the form, so the part is named "file" here too, with the
    // video's own name and type.
    auto request = imageUploadRequest(path, videoData, uploadFileName("video", "mp4"), "video/mp4");
    return synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, std::move(uploadProgress),
                                                                            operation, error);
}

// ---- the image fetch ----

namespace {

// Looks at the path alone, so a query does not hide the extension: "/a/cat.gif?s=2" counts. An
// address that cannot be parsed is examined as it stands. A dot before the last slash, as in
// "/v1.2/cat", belongs to a folder and is no extension.
bool pathExtensionIsGIF(const std::string& url) {
    auto parts = Net::URLEncoding::parse(url);
    std::string path = parts ? parts->path : url;
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    // The extension as written: "GIF" in capitals is known by the answer's type instead.
    return path.substr(dot + 1) == "gif";
}

// Used when the download worked but the data is no readable picture. The address is redacted
// because errors tend to end up in logs.
Net::NetError undecodableImageError(const std::string& url) {
    Net::NetError error;
    error.domain = Net::HTTPClientErrorDomain;
    error.code = Net::NSURLErrorCannotDecodeContentData;
    error.localizedDescription = "The image could not be decoded";
    error.failingURL = Net::URLEncoding::redactedForLogging(url);
    return error;
}

// Height over width: 200 wide and 100 high gives 0.5. A picture without width gives 0, which the
// messages treat as "not known yet", and the division by zero is avoided.
float ratioOf(const std::shared_ptr<UIImage>& image) {
    auto size = image->size();
    return size.width > 0 ? static_cast<float>(size.height / size.width) : 0.0f;
}

// No value means there is no store, while an empty list means that no message matches. The search
// uses the cleaned form of the address, so variants that clean to the same text find the same
// messages. The result belongs to the calling thread's context and is to be used there.
std::optional<std::vector<NSManagedObjectPtr>> messagesWithFirstImageURL(const std::string& urlString) {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return std::nullopt;
    NSFetchRequest request("HXMessage");
    request.setPredicate(NSPredicate::predicateWithFormatArgs("firstImageURL == %@",
                                                              NSStringHXAdditions::cleanPhotoUrl(urlString)));
    return context->executeFetchRequest(request);
}

}  // namespace

void HXAPIClient::getImageForURLStringWithCompletion(const std::string& urlString, ImageCompletionBlock completion) {
    // Takes the common choices: full size, no ratio saved and GIFs animated. No failure block is
    // passed, so the caller hears nothing if the picture cannot be fetched.
    getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        urlString, std::string(kHXImageCacheFullSizeScope), false, true, nullptr, nullptr, std::move(completion));
}

// Answers from the cache if it can and downloads otherwise, with the work on the image queue. The
// completion's first flag tells an animated picture. The second is true after a download, tells
// for a cached still whether it is the full-size copy, and is false for a cached GIF.
void HXAPIClient::getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
    const std::string& urlString, const std::optional<std::string>& cacheScope, bool saveImageRatioToLines,
    bool shouldDecodeIfGIF, ImageFailureBlock failure, ImageProgressBlock progress, ImageCompletionBlock completion) {
    auto imageQueue = HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue();
    HXBackgroundManager::sharedManager()->runBackgroundBlockInImageQueue([=] {
        auto& cache = HXCache::sharedCache();
        // Without a scope the cache is not read and the picture is fetched anew. The result is
        // still stored in it afterwards.
        if (cacheScope) {
            bool answered = false;
            // The GIF cache goes first, so an address known as animated is not answered with a
            // still. If its entry cannot be loaded, the code goes on to the download.
            if (cache.hasGIFCacheForURL(urlString)) {
                if (auto animated = cache.animatedGIFImageForURL(urlString)) {
                    if (saveImageRatioToLines) updateMessagesWithAspectRatioForImagesAtURL(ratioOf(animated), urlString);
                    if (completion) completion(animated, true, false);
                    answered = true;
                }
            } else {
                std::shared_ptr<UIImage> image;
                bool fullSize = false;
                // The wanted scope is preferred. Failing that, the full-size copy is used, which
                // saves a download, and the flag tells the caller which one it got.
                if (cache.hasImageCacheForURLAndScope(urlString, *cacheScope)) {
                    image = cache.imageForURLAndScope(urlString, *cacheScope);
                    fullSize = *cacheScope == kHXImageCacheFullSizeScope;
                } else if (*cacheScope != kHXImageCacheFullSizeScope &&
                           cache.hasImageCacheForURLAndScope(urlString, kHXImageCacheFullSizeScope)) {
                    image = cache.imageForURLAndScope(urlString, kHXImageCacheFullSizeScope);
                    fullSize = true;
                }
                if (image) {
                    // The ratio is taken from the full-size copy alone, so the messages do not get
                    // the proportions of a picture kept for another scope.
                    if (saveImageRatioToLines && fullSize) updateMessagesWithAspectRatioForImagesAtURL(ratioOf(image), urlString);
                    if (completion) completion(image, false, fullSize);
                    answered = true;
                }
            }
            if (answered) return;
        }

        // A plain GET, built without the client: no token, no "app_id", not counted, in no queue.
        Net::HTTPRequest request("GET", urlString);
        request.headersSentOnlyToOriginalHost.push_back("X-Access-Token");
        auto task = Net::HTTPTask::create(request);
        task->setAcceptableContentTypes({"image/tiff", "image/jpeg", "image/jpg", "image/gif", "image/png", "image/ico",
                                         "image/x-icon", "image/bmp", "image/x-bmp", "image/x-xbitmap",
                                         "image/x-win-bitmap", "image/webp", "image/pjpeg", "image/x-png"});
        task->setSuccessCallbackQueue(imageQueue);
        task->setFailureCallbackQueue(imageQueue);
        // The limit is checked on the network thread as each chunk arrives, so an oversized body is
        // cut off while it downloads, however busy the main thread is; the marking of the
        // messages and the caller's progress block run on the main queue.
        task->setProgressCallbackQueue(Net::CallbackQueue::immediate());
        // Shared by the progress and completion blocks, which run on different threads. The
        // exchange on it makes sure that the messages are marked once per fetch.
        auto markedTooLarge = std::make_shared<std::atomic<bool>>(false);
        // The task owns its progress block, so a strong reference in there would keep the task
        // alive through itself.
        std::weak_ptr<Net::HTTPTask> weakTask = task;
        const bool limited = saveImageRatioToLines || shouldDecodeIfGIF;
        // Without the photo limit a body is still held to what the decoder would accept at all.
        if (!limited) task->setMaximumDownloadLength(static_cast<std::int64_t>(Media::DecodeLimits::untrusted().maxBytes));
        task->setDownloadProgressBlock([=](std::int64_t bytes, std::int64_t total, std::int64_t expected) {
            // Checks both the bytes received and the announced length, so a body announced as too
            // long is cut at the first report. A negative length means unknown, and then the
            // received bytes decide. A body of exactly the maximum passes.
            const bool tooLarge =
                limited && (total > kHXImageMaximumBytes || (expected >= 0 && expected > kHXImageMaximumBytes));
            bool firstTime = false;
            if (tooLarge) {
                // More chunks may be reported before the cancel takes effect, so the first one is
                // told apart from the rest.
                firstTime = !markedTooLarge->exchange(true);
                if (auto running = weakTask.lock()) running->cancel();
            }
            // Spares the main queue a block per chunk when there is neither a message to mark nor
            // a caller to inform.
            if (!firstTime && !progress) return;
            DispatchQueue::main()->async([=] {
                if (firstTime) updateMessagesWithImageTooLargeAtURL(urlString);
                if (progress) progress(bytes, total, expected, tooLarge);
            });
        });
        task->setCompletionBlockWithSuccessFailure(
            [=](const std::shared_ptr<Net::HTTPTask>& finished) {
                const std::string& body = finished->responseData();
                if (limited && (markedTooLarge->load() || static_cast<std::int64_t>(body.size()) > kHXImageMaximumBytes)) {
                    // Finished before the cut took effect: still refused, as a cut-off download.
                    if (!markedTooLarge->exchange(true)) {
                        // The marking goes to the main queue, as it does from the progress block,
                        // and just if that block has not already done it.
                        DispatchQueue::main()->async([urlString] { updateMessagesWithImageTooLargeAtURL(urlString); });
                    }
                    // Reported as a cancellation, so the caller gets the same error whether the
                    // cut came during the download or after it.
                    if (failure) failure(finished, Net::NetError::cancelled(Net::URLEncoding::redactedForLogging(urlString)));
                    return;
                }
                auto response = finished->response();
                const std::string mime = response ? lowercase(response->MIMEType()) : std::string();
                // Either sign is enough. The type is lowercased beforehand, so "Image/GIF"
                // matches, and find() also accepts a type followed by parameters.
                const bool isGIF = pathExtensionIsGIF(urlString) || mime.find("image/gif") != std::string::npos;
                bool animated = false;
                if (isGIF && shouldDecodeIfGIF && static_cast<std::int64_t>(body.size()) < kHXImageMaximumBytes) {
                    // Counted from the blocks, without decoding a pixel.
                    const int frames = UIImageHXGIF::numberOfFramesForGIFData(std::vector<std::uint8_t>(body.begin(), body.end()));
                    // Too many frames mark the messages as too large but do not end the fetch: the
                    // flag stays false, and the data is decoded as a still below.
                    if (frames > kHXImageMaximumGIFFrames) {
                        updateMessagesWithImageTooLargeAtURL(urlString);
                    } else {
                        animated = true;
                    }
                }
                std::shared_ptr<UIImage> image;
                if (animated) {
                    HXLog("about to decode image");
                    // Decoded under the GIF caps on bytes, pixels and frames.
                    image = UIImageHXGIF::animatedGIFWithData(std::vector<std::uint8_t>(body.begin(), body.end()));
                    // If the animated decoding fails, the still decoder gets a try. The flag has
                    // to go back to false so that the result is cached and reported as a still.
                    if (!image) animated = false;
                }
                // Filled on the still path alone. The cache call further down uses it just when
                // the picture is not animated, and in that case it has been filled.
                std::vector<std::uint8_t> bytes;
                if (!image) {
                    // Decoding checks the header's size against the pixel caps before any pixel.
                    bytes.assign(body.begin(), body.end());
                    image = UIImage::imageWithData(bytes);
                }
                if (!image) {
                    // An answer that is no picture still ends the fetch, so the caller stops waiting.
                    if (failure) failure(finished, undecodableImageError(urlString));
                    return;
                }
                if (animated) {
                    // Stored as frames and duration, under which the cache check at the start
                    // finds it next time.
                    HXCache::sharedCache().cacheGIFFramesWithDurationForURL(image->images(), image->duration(), urlString);
                } else if (!HXCache::sharedCache().hasImageCacheForURLAndScope(urlString, kHXImageCacheFullSizeScope)) {
                    // The downloaded bytes are handed over along with the picture. An existing
                    // full-size entry is left as it is, for instance one saved by another fetch
                    // that ended earlier.
                    HXCache::sharedCache().saveImageDecodedFromDataForURLAndScope(image, bytes, urlString,
                                                                                 kHXImageCacheFullSizeScope);
                }
                if (saveImageRatioToLines) updateMessagesWithAspectRatioForImagesAtURL(ratioOf(image), urlString);
                if (completion) completion(image, animated, true);
            },
            [=](const std::shared_ptr<Net::HTTPTask>& finished, const Net::NetError& error) {
                if (failure) failure(finished, error);
            });
        // Started last, since the callbacks and limits have to be in place before the first byte
        // arrives. It joins no request queue, so API requests and pictures do not wait for each
        // other.
        task->start();
    });
}

// Can be called from the main queue or the image queue; the messages come from the context of the
// thread it runs on. Addresses outside the image store skip the variant test and are looked up
// directly.
void HXAPIClient::updateMessagesWithImageTooLargeAtURL(const std::string& urlString) {
    // Of the image store's addresses only the ".preview" and ".large" variants mark messages.
    if (urlString.rfind(imageStoreBaseURL(), 0) == 0) {
        const std::string lower = lowercase(urlString);
        // The text was lowercased, so the spelling of the ending does not matter. Other variants
        // in the image store leave the messages unmarked.
        if (!endsWith(lower, "preview") && !endsWith(lower, "large")) return;
    }
    auto messages = messagesWithFirstImageURL(urlString);
    if (!messages) return;
    bool changed = false;
    for (const auto& message : *messages) {
        // Messages already marked are passed over, so a repeated call for the same picture leads
        // to no save.
        if (!message->valueForKey("firstImageTooLarge").boolValue()) {
            message->setValueForKey(CDValue(true), "firstImageTooLarge");
            changed = true;
        }
    }
    if (changed) HXDataManager::sharedInstance().save();
}

void HXAPIClient::updateMessagesWithAspectRatioForImagesAtURL(float ratio, const std::string& urlString) {
    auto messages = messagesWithFirstImageURL(urlString);
    if (!messages) return;
    bool changed = false;
    for (const auto& message : *messages) {
        // A ratio is written once: 0 means not known yet, and a value from an earlier fetch is
        // kept.
        if (message->valueForKey("firstImageRatio").doubleValue() == 0) {
            message->setValueForKey(CDValue(ratio), "firstImageRatio");
            // The stored size dates from before the ratio was known, so it is reset together with
            // it.
            message->setValueForKey(CDValue(0.0), "messageHeight");
            message->setValueForKey(CDValue(0.0), "messageWidth");
            changed = true;
        }
    }
    // One save covers the whole list, and it is skipped when the messages had their ratio already,
    // as after repeated cache hits.
    if (changed) HXDataManager::sharedInstance().save();
}
