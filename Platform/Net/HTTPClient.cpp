#include "Platform/Net/HTTPClient.h"

#include "Platform/Net/URLEncoding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Net {

namespace {

bool parametersGoInQuery(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "DELETE";
}

bool hasParameters(const nlohmann::json& parameters) {
    return parameters.is_object() && !parameters.empty();
}

// "en_US.UTF-8" -> "en-US"; "" for "C" and "POSIX".
std::string languageTag(std::string locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
}

}  // namespace

HTTPClient::HTTPClient(std::string baseURL) : baseURL_(std::move(baseURL)) {
    if (!baseURL_.empty() && baseURL_.back() != '/') {
        baseURL_.push_back('/');
    }
    defaultHeaders_.set("Accept-Language", acceptLanguageHeaderValue());
}

HTTPClient::~HTTPClient() = default;

std::shared_ptr<HTTPClient> HTTPClient::clientWithBaseURL(std::string baseURL) {
    return std::make_shared<HTTPClient>(std::move(baseURL));
}

void HTTPClient::setDefaultHeader(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    if (value.empty()) {
        defaultHeaders_.remove(name);
    } else {
        defaultHeaders_.set(name, value);
    }
}

std::optional<std::string> HTTPClient::defaultValueForHeader(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return defaultHeaders_.get(name);
}

HTTPHeaders HTTPClient::defaultHeaders() const {
    std::lock_guard lock(mutex_);
    return defaultHeaders_;
}

void HTTPClient::setParameterEncoding(ParameterEncoding encoding) {
    std::lock_guard lock(mutex_);
    encoding_ = encoding;
}

HTTPClient::ParameterEncoding HTTPClient::parameterEncoding() const {
    std::lock_guard lock(mutex_);
    return encoding_;
}

void HTTPClient::setCallbackQueue(CallbackQueue queue) {
    std::lock_guard lock(mutex_);
    callbackQueue_ = std::move(queue);
}

CallbackQueue HTTPClient::callbackQueue() const {
    std::lock_guard lock(mutex_);
    return callbackQueue_ ? callbackQueue_ : defaultCallbackQueue();
}

void HTTPClient::setProgressCallbackQueue(CallbackQueue queue) {
    std::lock_guard lock(mutex_);
    progressQueue_ = std::move(queue);
}

CallbackQueue HTTPClient::progressCallbackQueue() const {
    std::lock_guard lock(mutex_);
    if (progressQueue_) return progressQueue_;
    return callbackQueue_ ? callbackQueue_ : defaultCallbackQueue();
}

void HTTPClient::setTimeoutInterval(double seconds) {
    std::lock_guard lock(mutex_);
    timeoutInterval_ = seconds;
}

double HTTPClient::timeoutInterval() const {
    std::lock_guard lock(mutex_);
    return timeoutInterval_;
}

void HTTPClient::registerHTTPOperationFactory(OperationFactory factory) {
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}

std::string HTTPClient::URLForPath(const std::string& path) const {
    return URLEncoding::resolve(baseURL_, path).value_or(baseURL_ + path);
}

HTTPRequest HTTPClient::requestWithMethodPathParameters(const std::string& method, const std::string& path,
                                                        const nlohmann::json& parameters) {
    HTTPRequest request;
    request.method = method;
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    request.url = URLForPath(path);
    request.headers = defaultHeaders();
    request.timeoutInterval = timeoutInterval();
    if (hasParameters(parameters)) {
        if (parametersGoInQuery(request.method)) {
            request.url += (request.url.find('?') == std::string::npos ? "?" : "&") +
                           URLEncoding::queryStringFromParameters(parameters);
        } else if (parameterEncoding() == ParameterEncoding::JSON) {
            request.headers.set("Content-Type", "application/json; charset=utf-8");
            request.setHTTPBody(parameters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else {
            request.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
            request.setHTTPBody(URLEncoding::queryStringFromParameters(parameters));
        }
    }
    return request;
}

HTTPRequest HTTPClient::multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
    const std::string& method, const std::string& path, const nlohmann::json& parameters,
    const std::function<void(MultipartFormData& formData)>& block) {
    HTTPRequest request = requestWithMethodPathParameters(method, path, nullptr);
    MultipartFormData form;
    if (hasParameters(parameters)) form.appendParameters(parameters);
    if (block) block(form);
    request.headers.set("Content-Type", form.contentType());
    request.body = form.body();
    return request;
}

std::shared_ptr<HTTPTask> HTTPClient::HTTPRequestOperationWithRequestSuccessFailure(
    const HTTPRequest& request, HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure) {
    OperationFactory factory;
    {
        std::lock_guard lock(mutex_);
        factory = factory_;
    }
    std::shared_ptr<HTTPTask> task = factory ? factory(request) : HTTPTask::create(request);
    task->setCompletionBlockWithSuccessFailure(std::move(success), std::move(failure));
    CallbackQueue queue = callbackQueue();
    task->setSuccessCallbackQueue(queue);
    task->setFailureCallbackQueue(queue);
    task->setProgressCallbackQueue(progressCallbackQueue());
    return task;
}

void HTTPClient::enqueueHTTPRequestOperation(const std::shared_ptr<HTTPTask>& task) {
    std::weak_ptr<HTTPClient> weakSelf = weak_from_this();
    if (!weakSelf.expired()) {
        // The queue is kept only for clients held by a shared_ptr (made with clientWithBaseURL
        // or make_shared), so the hook never outlives the client it writes to.
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(task);
        }
        task->setFinishedHook([weakSelf](const std::shared_ptr<HTTPTask>& finished) {
            if (auto self = weakSelf.lock()) {
                std::lock_guard lock(self->mutex_);
                auto& queue = self->queue_;
                queue.erase(std::remove(queue.begin(), queue.end(), finished), queue.end());
            }
        });
    }
    task->start();
}

void HTTPClient::getPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                 HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure) {
    auto request = requestWithMethodPathParameters("GET", path, parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

void HTTPClient::postPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                  HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure) {
    auto request = requestWithMethodPathParameters("POST", path, parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

void HTTPClient::putPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                 HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure) {
    auto request = requestWithMethodPathParameters("PUT", path, parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

void HTTPClient::deletePathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                    HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure) {
    auto request = requestWithMethodPathParameters("DELETE", path, parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

void HTTPClient::patchPathParametersSuccessFailure(const std::string& path, const nlohmann::json& parameters,
                                                   HTTPTask::SuccessBlock success, HTTPTask::FailureBlock failure) {
    auto request = requestWithMethodPathParameters("PATCH", path, parameters);
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequestSuccessFailure(request, std::move(success), std::move(failure)));
}

bool HTTPClient::hasPendingOperations() const {
    return operationCount() > 0;
}

size_t HTTPClient::operationCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<std::shared_ptr<HTTPTask>> HTTPClient::operations() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void HTTPClient::cancelAllOperations() {
    for (const auto& task : operations()) {
        task->cancel();
    }
}

std::shared_ptr<HTTPTask> HTTPClient::performRequestSynchronously(const HTTPRequest& request,
                                                                 HTTPTask::ProgressBlock uploadProgress) {
    auto task = HTTPRequestOperationWithRequestSuccessFailure(request, nullptr, nullptr);
    if (uploadProgress) task->setUploadProgressBlock(std::move(uploadProgress));
    task->start();
    task->waitUntilFinished();
    return task;
}

std::string HTTPClient::acceptLanguageHeaderValue() {
    std::vector<std::string> languages;
    auto addTag = [&](const std::string& tag) {
        if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end()) {
            languages.push_back(tag);
        }
    };
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
        std::stringstream stream(list);
        std::string item;
        while (std::getline(stream, item, ':')) addTag(languageTag(item));
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            addTag(languageTag(value));
            break;
        }
    }
    if (languages.empty()) languages.push_back("en");
    std::string header;
    double q = 1.0;
    for (const auto& language : languages) {
        if (q < 0.5 - 1e-9) break;
        char quality[16];
        std::snprintf(quality, sizeof quality, "%0.1g", q);
        if (!header.empty()) header += ", ";
        header += language + ";q=" + quality;
        q -= 0.1;
    }
    return header;
}

}  // namespace Net
