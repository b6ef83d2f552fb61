#include "Platform/Net/HTTPTask.h"

#include "Platform/Net/HTTPSession.h"

#include "Platform/Foundation/DispatchQueue.h"

#include <chrono>

namespace Net {

namespace {

std::atomic<uint64_t> nextIdentifier{1};

}  // namespace

HTTPTask::HTTPTask(HTTPRequest request) : request_(std::move(request)), identifier_(nextIdentifier++) {}

HTTPTask::~HTTPTask() = default;

std::shared_ptr<HTTPTask> HTTPTask::create(HTTPRequest request) {
    return std::make_shared<HTTPTask>(std::move(request));
}

void HTTPTask::setCompletionBlockWithSuccessFailure(SuccessBlock success, FailureBlock failure) {
    std::lock_guard lock(mutex_);
    success_ = std::move(success);
    failure_ = std::move(failure);
}

void HTTPTask::setUploadProgressBlock(ProgressBlock block) {
    std::lock_guard lock(mutex_);
    uploadProgress_ = std::move(block);
}

void HTTPTask::setDownloadProgressBlock(ProgressBlock block) {
    std::lock_guard lock(mutex_);
    downloadProgress_ = std::move(block);
}

void HTTPTask::setSuccessCallbackQueue(CallbackQueue queue) {
    std::lock_guard lock(mutex_);
    successQueue_ = std::move(queue);
}

void HTTPTask::setFailureCallbackQueue(CallbackQueue queue) {
    std::lock_guard lock(mutex_);
    failureQueue_ = std::move(queue);
}

void HTTPTask::setProgressCallbackQueue(CallbackQueue queue) {
    std::lock_guard lock(mutex_);
    progressQueue_ = std::move(queue);
}

void HTTPTask::setAcceptableStatusCodes(int first, int last) {
    std::lock_guard lock(mutex_);
    firstAcceptableStatus_ = first;
    lastAcceptableStatus_ = last;
}

void HTTPTask::setAcceptableContentTypes(std::set<std::string> types) {
    std::lock_guard lock(mutex_);
    acceptableContentTypes_ = std::move(types);
}

void HTTPTask::addAcceptableContentTypes(const std::set<std::string>& types) {
    std::lock_guard lock(mutex_);
    // A task that accepts any type already accepts these.
    if (!acceptableContentTypes_.empty()) acceptableContentTypes_.insert(types.begin(), types.end());
}

void HTTPTask::setMaximumDownloadLength(int64_t maximumBytes) {
    maximumDownloadLength_ = maximumBytes < 0 ? 0 : maximumBytes;
}

int64_t HTTPTask::maximumDownloadLength() const {
    return maximumDownloadLength_.load();
}

void HTTPTask::cutOffForLength() {
    exceededLimit_ = true;
    cancelled_ = true;
}

void HTTPTask::setFinishedHook(std::function<void(const std::shared_ptr<HTTPTask>&)> hook) {
    std::lock_guard lock(mutex_);
    finishedHook_ = std::move(hook);
}

void HTTPTask::start() {
    if (started_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Ready) return;
        state_ = State::Executing;
    }
    HTTPSession::sharedSession().startTask(shared_from_this());
}

void HTTPTask::cancel() {
    if (cancelled_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Finished) return;
        if (state_ == State::Ready) {
            // Not handed over yet: it finishes as cancelled when it is started.
            return;
        }
    }
    HTTPSession::sharedSession().cancelTask(shared_from_this());
}

HTTPTask::State HTTPTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void HTTPTask::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedCondition_.wait(lock, [this] { return state_ == State::Finished; });
}

bool HTTPTask::waitUntilFinishedFor(double seconds) const {
    std::unique_lock lock(mutex_);
    return finishedCondition_.wait_for(lock, std::chrono::duration<double>(seconds),
                                       [this] { return state_ == State::Finished; });
}

std::shared_ptr<const HTTPResponse> HTTPTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

std::optional<NetError> HTTPTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

const std::string& HTTPTask::responseData() const {
    static const std::string empty;
    std::lock_guard lock(mutex_);
    return response_ ? response_->body : empty;
}

int HTTPTask::statusCode() const {
    std::lock_guard lock(mutex_);
    return response_ ? response_->statusCode : 0;
}

bool HTTPTask::hasUploadProgressBlock() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(uploadProgress_);
}

bool HTTPTask::hasDownloadProgressBlock() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(downloadProgress_);
}

void HTTPTask::deliverUploadProgress(int64_t bytes, int64_t total, int64_t expected) {
    ProgressBlock block;
    CallbackQueue queue;
    {
        std::lock_guard lock(mutex_);
        block = uploadProgress_;
        queue = progressQueue_;
    }
    if (!block) return;
    if (!queue) queue = defaultCallbackQueue();
    queue.async([block = std::move(block), bytes, total, expected] { block(bytes, total, expected); });
}

void HTTPTask::deliverDownloadProgress(int64_t bytes, int64_t total, int64_t expected) {
    ProgressBlock block;
    CallbackQueue queue;
    {
        std::lock_guard lock(mutex_);
        block = downloadProgress_;
        queue = progressQueue_;
    }
    if (!block) return;
    if (!queue) queue = defaultCallbackQueue();
    queue.async([block = std::move(block), bytes, total, expected] { block(bytes, total, expected); });
}

void HTTPTask::finishWith(std::shared_ptr<const HTTPResponse> response, std::optional<NetError> error) {
    auto self = shared_from_this();
    int first, last;
    std::set<std::string> types;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Finished) return;
        response_ = std::move(response);
        first = firstAcceptableStatus_;
        last = lastAcceptableStatus_;
        types = acceptableContentTypes_;
    }
    // An answer arrived: test its status, then its content type, then let the subclass read it.
    std::shared_ptr<const HTTPResponse> answer = this->response();
    if (!error && answer) {
        int status = answer->statusCode;
        if (status < first || status > last) {
            NetError refused;
            refused.domain = HTTPClientErrorDomain;
            refused.code = NSURLErrorBadServerResponse;
            refused.statusCode = status;
            refused.localizedDescription = "Expected status code in (" + std::to_string(first) + "-" +
                                           std::to_string(last) + "), got " + std::to_string(status);
            refused.failingURL = answer->URL;
            error = std::move(refused);
        } else if (!types.empty() && !answer->body.empty() && status != 204) {
            std::string type = answer->MIMEType();
            if (type.empty()) type = "application/octet-stream";
            if (types.count(type) == 0) {
                NetError refused;
                refused.domain = HTTPClientErrorDomain;
                refused.code = NSURLErrorCannotDecodeContentData;
                refused.statusCode = status;
                std::string expected;
                for (const auto& t : types) expected += (expected.empty() ? "" : ", ") + t;
                refused.localizedDescription = "Expected content type {" + expected + "}, got " + type;
                refused.failingURL = answer->URL;
                error = std::move(refused);
            }
        }
        if (!error) {
            error = validateAnswer();
        }
    }
    if (error && answer && error->statusCode == 0) {
        error->statusCode = answer->statusCode;
    }

    SuccessBlock success;
    FailureBlock failure;
    CallbackQueue successQueue, failureQueue;
    std::function<void(const std::shared_ptr<HTTPTask>&)> hook;
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        state_ = State::Finished;
        success = std::move(success_);
        failure = std::move(failure_);
        successQueue = successQueue_;
        failureQueue = failureQueue_;
        hook = std::move(finishedHook_);
        // Blocks often hold whoever holds this task; drop them so neither outlives the other.
        success_ = nullptr;
        failure_ = nullptr;
        uploadProgress_ = nullptr;
        downloadProgress_ = nullptr;
        finishedHook_ = nullptr;
    }
    finishedCondition_.notify_all();
    if (hook) hook(self);
    if (error) {
        if (failure) {
            if (!failureQueue) failureQueue = defaultCallbackQueue();
            failureQueue.async([failure = std::move(failure), self, error = *error] { failure(self, error); });
        }
    } else if (success) {
        if (!successQueue) successQueue = defaultCallbackQueue();
        successQueue.async([success = std::move(success), self] { success(self); });
    }
}

JSONRequestOperation::JSONRequestOperation(HTTPRequest request) : HTTPTask(std::move(request)) {
    setAcceptableContentTypes(acceptableJSONContentTypes());
}

std::shared_ptr<JSONRequestOperation> JSONRequestOperation::create(HTTPRequest request) {
    return std::make_shared<JSONRequestOperation>(std::move(request));
}

const nlohmann::json& JSONRequestOperation::responseJSON() {
    std::lock_guard lock(decodeMutex_);
    if (!decoded_) {
        auto answer = response();
        if (!answer) return json_;  // nothing to decode yet
        JSONResult result = answer->parseJSON();
        json_ = std::move(result.value);
        jsonError_ = std::move(result.error);
        decoded_ = true;
    }
    return json_;
}

std::optional<NetError> JSONRequestOperation::JSONError() {
    responseJSON();
    std::lock_guard lock(decodeMutex_);
    return jsonError_;
}

std::optional<NetError> JSONRequestOperation::validateAnswer() {
    // Decoded here, on the network thread, before the task counts as finished, so no caller's
    // thread pays for it; responseJSON may be overridden (to time the decoding).
    auto answer = response();
    if (!answer) return std::nullopt;
    if (auto decodeError = JSONError()) {
        NetError error = *decodeError;
        error.statusCode = answer->statusCode;
        error.failingURL = answer->URL;
        return error;
    }
    return std::nullopt;
}

std::set<std::string> JSONRequestOperation::acceptableJSONContentTypes() {
    return {"application/json", "text/json", "text/javascript"};
}

CallbackQueue defaultCallbackQueue() {
    return CallbackQueue(DispatchQueue::main());
}

}  // namespace Net
