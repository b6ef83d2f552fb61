#pragma once
// Stand-in for the Facebook service's client package: the active login session (created, open,
// closed, failed), its access token with expiry and permissions, and the "me" profile request.
// The service is reached at the setting "HXFacebookBaseURL" (its "oauth/access_token" and "me"
// paths); a login there stands for the package's login screen. The token is cached in the
// keychain, never in the user defaults, and used again while it has not expired. Completion
// handlers run on the run loop of the thread that asked.

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kHXFacebookBaseURLKey = "HXFacebookBaseURL";
inline constexpr const char* kHXFacebookBaseURLDefault = "https://graph.facebook.com/";

enum class FBSessionState { Created, CreatedTokenLoaded, Open, Closed, ClosedLoginFailed };
enum class FBSessionDefaultAudience { None, OnlyMe, Friends, Everyone };

struct FBError {
    std::string domain = "com.facebook.sdk";
    int code = 0;
    std::string message;
};

class FBSession : public std::enable_shared_from_this<FBSession> {
public:
    using StateHandler = std::function<void(const std::shared_ptr<FBSession>& session, FBSessionState state,
                                            const std::optional<FBError>& error)>;
    using ProfileHandler = std::function<void(const nlohmann::json& profile, const std::optional<FBError>& error)>;

    // The active session (made on first use, loading a cached token that has not expired).
    static std::shared_ptr<FBSession> activeSession();
    static void setActiveSession(std::shared_ptr<FBSession> session);

    // Opens the active session: at once from a cached token, else through the login when allowed.
    // Answers whether the session is open now (the handler still runs, on this thread's run loop).
    static bool openActiveSessionWithReadPermissionsAllowLoginUICompletionHandler(
        const std::vector<std::string>& permissions, bool allowLoginUI, StateHandler handler);
    // The same for posting: the login asks for the permissions to publish, with the audience of
    // the posts (the login here grants what it is asked for).
    static bool openActiveSessionWithPublishPermissionsDefaultAudienceAllowLoginUICompletionHandler(
        const std::vector<std::string>& permissions, FBSessionDefaultAudience audience, bool allowLoginUI, StateHandler handler);

    FBSessionState state() const;
    bool isOpen() const { return state() == FBSessionState::Open; }
    std::optional<std::string> accessToken() const;
    std::optional<Date> expirationDate() const;
    std::vector<std::string> permissions() const;

    void closeAndClearTokenInformation();
    // Whether the link is the package's own: a login return link, scheme "fb" followed by the
    // application's Facebook id (digits), host "authorize". The login here never leaves the
    // application, so no return link is waited for and one that arrives changes nothing.
    bool handleOpenURL(const std::string& url);
    // The signed-in Facebook user's profile ("id", "name", "email").
    void requestMe(ProfileHandler handler);

    static std::string keychainService() { return "huxlo-facebook"; }
    static void resetForTesting();

    FBSession();

private:
    static bool openActiveSession(const std::vector<std::string>& permissions, const std::string& audience, bool allowLoginUI,
                                  StateHandler handler);
    void open(const std::string& token, Date expiry, std::vector<std::string> permissions, bool cache);
    mutable std::mutex mutex_;
    FBSessionState state_ = FBSessionState::Created;
    std::optional<std::string> token_;
    std::optional<Date> expiry_;
    std::vector<std::string> permissions_;
};

// A request to the Graph interface of the service with the active session's token: a path
// ("me/feed"), form parameters and a method. The handler runs on the run loop of the thread that
// asked, with the decoded answer or the error; a closed session fails at once.
class FBRequestConnection {
public:
    using Handler = std::function<void(const nlohmann::json& result, const std::optional<FBError>& error)>;
    static void startWithGraphPathParametersHTTPMethodCompletionHandler(const std::string& graphPath,
                                                                      const nlohmann::json& parameters,
                                                                      const std::string& method, Handler handler);
};
