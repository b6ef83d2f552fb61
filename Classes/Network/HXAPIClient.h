#pragma once
// The REST client of the service, one shared instance per service base. Every request carries
// the service's conventions (the access-token header, "app_id", the user agent, JSON answers),
// every answer is counted by the bad-response counter and delivered on the data queue, inside
// that thread's store context. Operations handed to a request run their step there once the
// answer arrives. Also: JSON bodies (gzip on request), the back-off GET, image uploads, the
// synchronous requests of the post queue, and the image fetch into the cache.
//
// The base URLs are settings (user defaults) so that tests and the demo can point them at the
// service emulator; see the k...URLKey constants below for their names and defaults.

#include "Classes/Network/HXJSONRequestOperation.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/NetError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class HXBaseOperation;
class UIImage;

// User-defaults keys of the service's addresses and their defaults.
inline constexpr const char* kHXAPIBaseURLKey = "HXAPIBaseURL";
inline constexpr const char* kHXAPIBaseURLDefault = "https://api.huxlo.com/";
// The versioned API host: its "api/", "v3/" and "v4/" paths are the v1, v3 and v4 clients.
inline constexpr const char* kHXVersionedAPIBaseURLKey = "HXVersionedAPIBaseURL";
inline constexpr const char* kHXVersionedAPIBaseURLDefault = "https://v3.huxlo.com/";
inline constexpr const char* kHXImageServiceBaseURLKey = "HXImageServiceBaseURL";
inline constexpr const char* kHXImageServiceBaseURLDefault = "https://image.huxlo.com/";
inline constexpr const char* kHXVideoServiceBaseURLKey = "HXVideoServiceBaseURL";
inline constexpr const char* kHXVideoServiceBaseURLDefault = "https://video.huxlo.com";
inline constexpr const char* kHXPowerupServiceBaseURLKey = "HXPowerupServiceBaseURL";
inline constexpr const char* kHXPowerupServiceBaseURLDefault = "https://powerup.huxlo.com/";
// Where the service keeps uploaded images (the too-large rule of the image fetch reads it).
inline constexpr const char* kHXImageStoreBaseURLKey = "HXImageStoreBaseURL";
inline constexpr const char* kHXImageStoreBaseURLDefault = "https://i.huxlo.com/";

// The full-size scope of the image cache.
inline constexpr const char* kHXImageCacheFullSizeScope = "raw.v2";
// Largest image body accepted while downloading, and the frame limit of animated GIFs.
inline constexpr std::int64_t kHXImageMaximumBytes = 3145728;
inline constexpr int kHXImageMaximumGIFFrames = 199;

class HXAPIClient : public Net::HTTPClient {
public:
    // The error code of a synchronous call off the main thread whose background time expired.
    static constexpr int kBackgroundTimeExpiredErrorCode = -1001;
    using SuccessBlock =
        std::function<void(const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& responseObject)>;
    using FailureBlock = std::function<void(const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error)>;
    // (bytes written in this step, total bytes written, total bytes expected)
    using UploadProgressBlock = Net::HTTPTask::ProgressBlock;

    using ImageFailureBlock = FailureBlock;
    // (bytes read in this step, total bytes read, total bytes expected, too large)
    using ImageProgressBlock = std::function<void(std::int64_t bytes, std::int64_t totalBytes,
                                                  std::int64_t totalBytesExpected, bool tooLarge)>;
    using ImageCompletionBlock =
        std::function<void(const std::shared_ptr<UIImage>& image, bool animated, bool fullSize)>;

    explicit HXAPIClient(const std::string& baseURL);
    ~HXAPIClient() override;
    // The client set-up: JSON answers, the user agent, "Accept", the application id, the
    // network activity indicator.
    static std::shared_ptr<HXAPIClient> initWithBaseURL(const std::string& baseURL);

    // ---- the shared clients (each made once, on first use) ----
    static HXAPIClient& sharedClient();
    static HXAPIClient& sharedV1Client();
    static HXAPIClient& sharedV3Client();
    static HXAPIClient& sharedV4Client();
    static HXAPIClient& sharedPhotoClient();
    static HXAPIClient& sharedVideoClient();
    static HXAPIClient& sharedPowerupClient();
    // Tests: the shared clients are made again from the settings on their next use (clients in
    // use stay alive until their requests are over).
    static void resetSharedClientsForTesting();
    // The base URLs the settings give now.
    static std::string mainBaseURL();
    static std::string versionedBaseURL();
    static std::string imageStoreBaseURL();

    // ---- operations in flight ----
    void clearDelegateFromAnyOperations(const void* delegate);
    std::vector<std::shared_ptr<HXBaseOperation>> currentOperations() const;

    // ---- requests ----
    // The HTTP client's request plus "X-Access-Token" when a session token exists (only for this
    // client's own host: an absolute URL elsewhere never gets the token).
    Net::HTTPRequest requestWithMethodPathParameters(const std::string& method, const std::string& path,
                                                     const nlohmann::json& parameters) override;
    // Logs the request, wraps the blocks so that the answer is counted and then delivered on the
    // data queue inside that thread's store context.
    std::shared_ptr<Net::HTTPTask> HTTPRequestOperationWithRequestSuccessFailure(
        const Net::HTTPRequest& request, Net::HTTPTask::SuccessBlock success, Net::HTTPTask::FailureBlock failure) override;
    std::shared_ptr<Net::HTTPTask> HTTPRequestOperationWithRequestSuccessFailure(const Net::HTTPRequest& request,
                                                                                SuccessBlock success,
                                                                                FailureBlock failure);

    nlohmann::json parametersWithTokenIfAvailable(const nlohmann::json& parameters) const;

    void getPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                         SuccessBlock success, FailureBlock failure);
    void postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                          SuccessBlock success, FailureBlock failure);
    // A convenience for callers that want only the answer and the user-facing failure text.
    void postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                          std::function<void(const nlohmann::json& responseObject)> success,
                                          std::function<void(const std::string& error)> failure);

    SuccessBlock successBlockForOperation(const std::shared_ptr<HXBaseOperation>& operation);
    FailureBlock failureBlockForOperation(const std::shared_ptr<HXBaseOperation>& operation);
    void preprocessOperation(const std::shared_ptr<HXBaseOperation>& operation);
    void getPathParametersAndOperation(const std::string& path, const nlohmann::json& parameters,
                                       const std::shared_ptr<HXBaseOperation>& operation);
    void postPathParametersAndOperation(const std::string& path, const nlohmann::json& parameters,
                                        const std::shared_ptr<HXBaseOperation>& operation);
    void getBackoffPathParametersInitialDelayMaxDelayMultiplierHttpCompleteCodeOperation(
        const std::string& path, const nlohmann::json& parameters, double initialDelay, double maxDelay,
        float multiplier, int httpCompleteCode, const std::shared_ptr<HXBaseOperation>& operation);

    static std::string gzippedDataForData(const std::string& data);

    void postPathWithBodyAndOperation(const std::string& path, const nlohmann::json& body,
                                      const std::shared_ptr<HXBaseOperation>& operation);
    void postPathWithBodyGzippedSuccessFailure(const std::string& path, const nlohmann::json& body, bool gzipped,
                                               SuccessBlock success, FailureBlock failure);
    void postPathWithBodySuccessFailure(const std::string& path, const nlohmann::json& body, SuccessBlock success,
                                        FailureBlock failure);

    void postImageSuccessFailure(const std::shared_ptr<UIImage>& image, SuccessBlock success, FailureBlock failure);
    void postImageAndOperation(const std::shared_ptr<UIImage>& image, const std::shared_ptr<HXBaseOperation>& operation);
    void postImageDataAndOperation(const std::string& data, const std::shared_ptr<HXBaseOperation>& operation);
    void postImageDataSuccessFailure(const std::string& data, SuccessBlock success, FailureBlock failure);

    const std::string& appId() const { return appId_; }

    static std::string errorStringForOperationWithDefault(const std::shared_ptr<Net::HTTPTask>& operation,
                                                          const std::optional<std::string>& defaultText);

    // ---- synchronous requests (the post queue waits for each where it is) ----
    // Each answers the request's decoded answer (also on failure, when the body is JSON) and fills
    // the slots the caller gives: the finished request operation and its error (none on success).
    nlohmann::json synchronouslyPerformRequestWithUploadProgressBlockOperationError(
        const Net::HTTPRequest& request, UploadProgressBlock uploadProgress,
        std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPerformMethodPathParametersOperationError(const std::string& method,
                                                                         const std::string& path,
                                                                         const nlohmann::json& parameters,
                                                                         std::shared_ptr<Net::HTTPTask>* operation,
                                                                         std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyGetPathParametersOperationError(const std::string& path, const nlohmann::json& parameters,
                                                                std::shared_ptr<Net::HTTPTask>* operation,
                                                                std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPostPathParametersOperationError(const std::string& path,
                                                                 const nlohmann::json& parameters,
                                                                 std::shared_ptr<Net::HTTPTask>* operation,
                                                                 std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPutPathParametersOperationError(const std::string& path, const nlohmann::json& parameters,
                                                                std::shared_ptr<Net::HTTPTask>* operation,
                                                                std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyDeletePathParametersOperationError(const std::string& path,
                                                                   const nlohmann::json& parameters,
                                                                   std::shared_ptr<Net::HTTPTask>* operation,
                                                                   std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPatchPathParametersOperationError(const std::string& path,
                                                                  const nlohmann::json& parameters,
                                                                  std::shared_ptr<Net::HTTPTask>* operation,
                                                                  std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPostPathWithBodyOperationError(const std::string& path, const nlohmann::json& body,
                                                               std::shared_ptr<Net::HTTPTask>* operation,
                                                               std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPostPathWithImageDataAndUploadProgressBlockParametersOperationError(
        const std::string& path, const std::string& imageData, UploadProgressBlock uploadProgress,
        const nlohmann::json& parameters, std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPostPathWithImageDataImageIsGIFAndUploadProgressBlockParametersOperationError(
        const std::string& path, const std::string& imageData, bool imageIsGIF, UploadProgressBlock uploadProgress,
        const nlohmann::json& parameters, std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error);
    nlohmann::json synchronouslyPostPathWithVideoDataAndUploadProgressBlockParametersOperationError(
        const std::string& path, const std::string& videoData, UploadProgressBlock uploadProgress,
        const nlohmann::json& parameters, std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error);

    // The one accessor of a request operation's decoded answer: the JSON of a JSON request
    // operation, none (null) for any other.
    static nlohmann::json responseObject(const std::shared_ptr<Net::HTTPTask>& operation);
    // "photo<seconds with six decimals>.jpg" (".gif"), "video<seconds>.mp4".
    static std::string uploadFileName(const std::string& prefix, const std::string& extension);

    // ---- the image fetch ----
    void getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        const std::string& urlString, const std::optional<std::string>& cacheScope, bool saveImageRatioToLines,
        bool shouldDecodeIfGIF, ImageFailureBlock failure, ImageProgressBlock progress, ImageCompletionBlock completion);
    void getImageForURLStringWithCompletion(const std::string& urlString, ImageCompletionBlock completion);
    static void updateMessagesWithImageTooLargeAtURL(const std::string& urlString);
    static void updateMessagesWithAspectRatioForImagesAtURL(float ratio, const std::string& urlString);

    // The address as the diagnostic log may hold it: credential-bearing query values and user
    // information left out, and the registration's long PIN (it signs the device in) hidden.
    static std::string URLForLogging(const std::string& url);

private:
    void setUp();
    bool isOwnURL(const std::string& url) const;
    void issueBackoffGet(const std::string& path, const nlohmann::json& parameters, double delay, double maxDelay,
                         float multiplier, int httpCompleteCode, const std::shared_ptr<HXBaseOperation>& operation);
    nlohmann::json performSynchronously(const std::shared_ptr<Net::HTTPTask>& task, UploadProgressBlock uploadProgress,
                                        std::shared_ptr<Net::HTTPTask>* operation, std::optional<Net::NetError>* error);
    Net::HTTPRequest imageUploadRequest(const std::string& path, const std::string& data, const std::string& fileName,
                                        const std::string& mimeType);

    mutable std::mutex operationsMutex_;
    std::set<std::shared_ptr<HXBaseOperation>> currentOperations_;
    std::string appId_;
};
