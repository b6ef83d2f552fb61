#include "Platform/System/FBSession.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/System/Keychain.h"

#include <algorithm>
#include <cctype>

namespace {
std::mutex activeMutex;
std::shared_ptr<FBSession>& activeSlot() {
    static std::shared_ptr<FBSession> slot;
    return slot;
}

constexpr const char* kTokenAccount = "access_token";

std::string baseURL() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXFacebookBaseURLKey);
    std::string base = value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>()
                                                                             : kHXFacebookBaseURLDefault;
    if (base.back() != '/') base += "/";
    return base;
}

std::shared_ptr<Net::HTTPClient> clientOnThisRunLoop() {
    auto client = Net::HTTPClient::clientWithBaseURL(baseURL());
    auto loop = NSRunLoop::currentRunLoop();
    client->setCallbackQueue(Net::CallbackQueue([loop](Net::CallbackQueue::Block block) { loop->performBlock(std::move(block)); }));
    return client;
}

FBError errorOf(const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
    FBError out;
    out.code = task && task->statusCode() ? task->statusCode() : error.statusCode;
    auto json = task ? nlohmann::json::parse(task->responseData(), nullptr, false) : nlohmann::json();
    if (json.is_object() && json.contains("error") && json["error"].is_object() && json["error"].contains("message") &&
        json["error"]["message"].is_string()) {
        out.message = json["error"]["message"].get<std::string>();
    } else {
        out.message = error.localizedDescription;
    }
    return out;
}
}  // namespace

FBSession::FBSession() {
    auto cached = Keychain::passwordForServiceAccount(keychainService(), kTokenAccount);
    if (!cached) return;
    auto json = nlohmann::json::parse(*cached, nullptr, false);
    if (!json.is_object() || !json.contains("token") || !json["token"].is_string() || !json.contains("expires_at") ||
        !json["expires_at"].is_number()) {
        return;
    }
    Date expiry = Date::dateWithTimeIntervalSince1970(json["expires_at"].get<double>());
    if (expiry <= Date::now()) return;
    token_ = json["token"].get<std::string>();
    expiry_ = expiry;
    if (json.contains("permissions") && json["permissions"].is_array()) {
        for (const auto& p : json["permissions"]) {
            if (p.is_string()) permissions_.push_back(p.get<std::string>());
        }
    }
    state_ = FBSessionState::CreatedTokenLoaded;
}

std::shared_ptr<FBSession> FBSession::activeSession() {
    std::lock_guard<std::mutex> guard(activeMutex);
    auto& slot = activeSlot();
    if (!slot) slot = std::make_shared<FBSession>();
    return slot;
}

void FBSession::setActiveSession(std::shared_ptr<FBSession> session) {
    std::lock_guard<std::mutex> guard(activeMutex);
    activeSlot() = std::move(session);
}

void FBSession::resetForTesting() { setActiveSession(nullptr); }

FBSessionState FBSession::state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

std::optional<std::string> FBSession::accessToken() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return token_;
}

std::optional<Date> FBSession::expirationDate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return expiry_;
}

std::vector<std::string> FBSession::permissions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return permissions_;
}

void FBSession::open(const std::string& token, Date expiry, std::vector<std::string> permissions, bool cache) {
    if (cache) {
        nlohmann::json record = {{"token", token}, {"expires_at", expiry.timeIntervalSince1970()}, {"permissions", permissions}};
        Keychain::setPasswordForServiceAccount(record.dump(), keychainService(), kTokenAccount);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    token_ = token;
    expiry_ = expiry;
    permissions_ = std::move(permissions);
    state_ = FBSessionState::Open;
}

bool FBSession::openActiveSessionWithReadPermissionsAllowLoginUICompletionHandler(
    const std::vector<std::string>& permissions, bool allowLoginUI, StateHandler handler) {
    return openActiveSession(permissions, "", allowLoginUI, std::move(handler));
}

bool FBSession::openActiveSessionWithPublishPermissionsDefaultAudienceAllowLoginUICompletionHandler(
    const std::vector<std::string>& permissions, FBSessionDefaultAudience audience, bool allowLoginUI, StateHandler handler) {
    static const char* names[] = {"none", "only_me", "friends", "everyone"};
    return openActiveSession(permissions, names[static_cast<int>(audience)], allowLoginUI, std::move(handler));
}

bool FBSession::openActiveSession(const std::vector<std::string>& permissions, const std::string& audience, bool allowLoginUI,
                                  StateHandler handler) {
    auto session = activeSession();
    auto loop = NSRunLoop::currentRunLoop();
    auto report = [loop, session, handler](FBSessionState state, std::optional<FBError> error) {
        loop->performBlock([session, handler, state, error] {
            if (handler) handler(session, state, error);
        });
    };
    if (session->isOpen()) {
        report(FBSessionState::Open, std::nullopt);
        return true;
    }
    if (session->state() == FBSessionState::CreatedTokenLoaded) {
        session->open(*session->accessToken(), *session->expirationDate(), session->permissions(), false);
        report(FBSessionState::Open, std::nullopt);
        return true;
    }
    if (!allowLoginUI) return false;
    auto client = clientOnThisRunLoop();
    auto request = client->requestWithMethodPathParameters("POST", "oauth/access_token", nlohmann::json::object());
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    nlohmann::json loginBody{{"permissions", permissions}};
    if (!audience.empty()) loginBody["default_audience"] = audience;
    request.setHTTPBody(loginBody.dump());
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [session, report, permissions, client](const std::shared_ptr<Net::HTTPTask>& task) {
            auto json = nlohmann::json::parse(task->responseData(), nullptr, false);
            if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string() ||
                !json.contains("expires_at") || !json["expires_at"].is_number()) {
                {
                    std::lock_guard<std::mutex> guard(session->mutex_);
                    session->state_ = FBSessionState::ClosedLoginFailed;
                }
                report(FBSessionState::ClosedLoginFailed, FBError{"com.facebook.sdk", 0, "unreadable login answer"});
                return;
            }
            session->open(json["access_token"].get<std::string>(),
                          Date::dateWithTimeIntervalSince1970(json["expires_at"].get<double>()), permissions, true);
            report(FBSessionState::Open, std::nullopt);
        },
        [session, report, client](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
            {
                std::lock_guard<std::mutex> guard(session->mutex_);
                session->state_ = FBSessionState::ClosedLoginFailed;
            }
            report(FBSessionState::ClosedLoginFailed, errorOf(task, error));
        });
    client->enqueueHTTPRequestOperation(task);
    return false;
}

bool FBSession::handleOpenURL(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon <= 2) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme.compare(0, 2, "fb") != 0) return false;
    if (!std::all_of(scheme.begin() + 2, scheme.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
    std::string rest = url.substr(colon + 3);
    std::string host = rest.substr(0, rest.find_first_of("/?#"));
    return host == "authorize";
}

void FBSession::closeAndClearTokenInformation() {
    Keychain::deletePasswordForServiceAccount(keychainService(), kTokenAccount);
    std::lock_guard<std::mutex> guard(mutex_);
    token_.reset();
    expiry_.reset();
    permissions_.clear();
    state_ = FBSessionState::Closed;
}

void FBSession::requestMe(ProfileHandler handler) {
    auto token = accessToken();
    auto loop = NSRunLoop::currentRunLoop();
    if (!isOpen() || !token) {
        loop->performBlock([handler] {
            if (handler) handler(nlohmann::json(), FBError{"com.facebook.sdk", 0, "the session is not open"});
        });
        return;
    }
    auto client = clientOnThisRunLoop();
    auto request = client->requestWithMethodPathParameters("GET", "me", nlohmann::json::object());
    request.setValueForHTTPHeaderField("Bearer " + *token, "Authorization");
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [handler, client](const std::shared_ptr<Net::HTTPTask>& task) {
            auto json = nlohmann::json::parse(task->responseData(), nullptr, false);
            if (!handler) return;
            if (json.is_object()) {
                handler(json, std::nullopt);
            } else {
                handler(nlohmann::json(), FBError{"com.facebook.sdk", 0, "unreadable profile"});
            }
        },
        [handler, client](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
            if (handler) handler(nlohmann::json(), errorOf(task, error));
        });
    client->enqueueHTTPRequestOperation(task);
}

void FBRequestConnection::startWithGraphPathParametersHTTPMethodCompletionHandler(const std::string& graphPath,
                                                                                const nlohmann::json& parameters,
                                                                                const std::string& method, Handler handler) {
    auto session = FBSession::activeSession();
    auto token = session->accessToken();
    auto loop = NSRunLoop::currentRunLoop();
    if (!session->isOpen() || !token) {
        loop->performBlock([handler] {
            if (handler) handler(nlohmann::json(), FBError{"com.facebook.sdk", 0, "the session is not open"});
        });
        return;
    }
    auto client = clientOnThisRunLoop();
    auto request = client->requestWithMethodPathParameters(method, graphPath, parameters.is_object() ? parameters : nlohmann::json::object());
    request.setValueForHTTPHeaderField("Bearer " + *token, "Authorization");
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [handler, client](const std::shared_ptr<Net::HTTPTask>& task) {
            auto json = nlohmann::json::parse(task->responseData(), nullptr, false);
            if (handler) handler(json.is_discarded() ? nlohmann::json() : json, std::nullopt);
        },
        [handler, client](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
            if (handler) handler(nlohmann::json(), errorOf(task, error));
        });
    client->enqueueHTTPRequestOperation(task);
}
