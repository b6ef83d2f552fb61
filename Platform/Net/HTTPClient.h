// A client bound to a base URL: builds requests for paths relative to it (with the client's
// default header fields and parameter encoding), runs them as tasks in its own request queue
// and delivers their blocks on the client's callback queue.
//
//   auto client = Net::HTTPClient::clientWithBaseURL("https://api.example.org/v3/");
//   client->setDefaultHeader("Accept", "application/json");
//   client->setCallbackQueue(dataQueue);
//   client->getPathParametersSuccessFailure("groups", {{"page", 2}},
//       [](auto& task) { auto json = task->response()->parseJSON(); ... },
//       [](auto& task, const Net::NetError& error) { ... });
#pragma once

#include "Platform/Net/CallbackQueue.h"
#include "Platform/Net/HTTPRequest.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/MultipartFormData.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Net {

class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
public:
    enum class ParameterEncoding { Form, JSON };
    using OperationFactory = std::function<std::shared_ptr<HTTPTask>(HTTPRequest request)>;

    // The base URL gets a trailing "/" when it has none, so relative paths go below it.
    explicit HTTPClient(std::string baseURL);
    virtual ~HTTPClient();

    static std::shared_ptr<HTTPClient> clientWithBaseURL(std::string baseURL);

    const std::string& baseURL() const { return baseURL_; }

    // Default header fields, set on every request the client builds; an empty value removes one.
    void setDefaultHeader(const std::string& name, const std::string& value);
    std::optional<std::string> defaultValueForHeader(const std::string& name) const;
    HTTPHeaders defaultHeaders() const;

    void setParameterEncoding(ParameterEncoding encoding);
    ParameterEncoding parameterEncoding() const;

    // Where success and failure blocks run (default: the default callback queue) and where
    // progress blocks run (default: the same as success and failure).
    void setCallbackQueue(CallbackQueue queue);
    CallbackQueue callbackQueue() const;
    void setProgressCallbackQueue(CallbackQueue queue);
    CallbackQueue progressCallbackQueue() const;

    // Seconds without progress before a request of this client times out (default 60).
    void setTimeoutInterval(double seconds);
    double timeoutInterval() const;

    // Makes the tasks of this client (the default makes plain HTTPTask; a JSON client registers
    // a factory of JSONRequestOperation or a subclass).
    void registerHTTPOperationFactory(OperationFactory factory);

    // The absolute URL of a path relative to the base (an absolute URL stands alone).
    std::string URLForPath(const std::string& path) const;

    // A request for the path: GET, HEAD and DELETE carry the parameters in the query string, the
    // others in the body (form-encoded, or JSON with the JSON encoding).
    virtual HTTPRequest requestWithMethodPathParameters(const std::string& method, const std::string& path,
                                                        const nlohmann::json& parameters);
    // A multipart/form-data request: the parameters become form fields, then the block appends
    // file parts.
    virtual HTTPRequest multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
        const std::string& method, const std::string& path, const nlohmann::json& parameters,
        const std::function<void(MultipartFormData& formData)>& block);

    // A task for the request with the client's queues and blocks; not started.
    virtual std::shared_ptr<HTTPTask> HTTPRequestOperationWithRequestSuccessFailure(
        const HTTPRequest& request, HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure);

    // Adds the task to this client's request queue and starts it.
    void enqueueHTTPRequestOperation(const std::shared_ptr<HTTPTask>& task);

    virtual void getPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                 HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure);
    virtual void postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                  HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure);
    virtual void putPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                 HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure);
    virtual void deletePathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                    HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure);
    virtual void patchPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                   HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure);

    // The request queue: tasks enqueued and not yet finished.
    bool hasPendingOperations() const;
    size_t operationCount() const;
    std::vector<std::shared_ptr<HTTPTask>> operations() const;
    // Cancels every task in the request queue; each one's failure block gets -999.
    void cancelAllOperations();

    // Runs the request outside the request queue and blocks the calling thread until it has
    // finished; the upload progress block (if any) runs on the progress queue meanwhile. Never
    // call it on the thread that runs the progress queue with a progress block: the blocks would
    // wait for the call to return. Returns the finished task (its response() and error()).
    std::shared_ptr<HTTPTask> performRequestSynchronously(const HTTPRequest& request,
                                                         HTTPTask::ProgressBlock uploadProgress = nullptr);

    // The preferred-languages header value: "en-US, en;q=0.9, ..." from the environment's
    // language settings, q falling by 0.1 and stopping at 0.5.
    static std::string acceptLanguageHeaderValue();

private:
    std::string baseURL_;
    mutable std::mutex mutex_;
    HTTPHeaders defaultHeaders_;
    ParameterEncoding encoding_ = ParameterEncoding::Form;
    CallbackQueue callbackQueue_;
    CallbackQueue progressQueue_;
    double timeoutInterval_ = 60.0;
    OperationFactory factory_;
    std::vector<std::shared_ptr<HTTPTask>> queue_;
};

}  // namespace Net
