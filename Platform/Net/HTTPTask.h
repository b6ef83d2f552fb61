// One request in flight: its request, the blocks to call, and, once finished, the answer or the
// error. Tasks run on the shared network thread (HTTPSession); their blocks are delivered on the
// queues the caller set. A task is started once.
#pragma once

#include "Platform/Net/CallbackQueue.h"
#include "Platform/Net/HTTPRequest.h"
#include "Platform/Net/HTTPResponse.h"
#include "Platform/Net/NetError.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace Net {

class HTTPTask : public std::enable_shared_from_this<HTTPTask> {
public:
    using SuccessBlock = std::function<void(const std::shared_ptr<HTTPTask>& task)>;
    using FailureBlock = std::function<void(const std::shared_ptr<HTTPTask>& task, const NetError& error)>;
    // (bytes in this step, total bytes so far, total bytes expected or -1 when unknown)
    using ProgressBlock = std::function<void(int64_t bytes, int64_t totalBytes, int64_t totalBytesExpected)>;

    enum class State { Ready, Executing, Finished };

    explicit HTTPTask(HTTPRequest request);
    virtual ~HTTPTask();

    static std::shared_ptr<HTTPTask> create(HTTPRequest request);

    const HTTPRequest& request() const { return request_; }
    uint64_t taskIdentifier() const { return identifier_; }

    // Set before `start`.
    void setCompletionBlockWithSuccessFailure(SuccessBlock success, FailureBlock failure);
    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    void setSuccessCallbackQueue(CallbackQueue queue);
    void setFailureCallbackQueue(CallbackQueue queue);
    void setProgressCallbackQueue(CallbackQueue queue);
    // Statuses that count as success: 200-299 unless set.
    void setAcceptableStatusCodes(int first, int last);
    // Media types that count as success; empty (the default) accepts any. Each task has its own:
    // what one client accepts never widens what another's tasks accept. Adding to a task that
    // accepts any type changes nothing.
    void setAcceptableContentTypes(std::set<std::string> types);
    void addAcceptableContentTypes(const std::set<std::string>& types);
    const std::set<std::string>& acceptableContentTypes() const { return acceptableContentTypes_; }
    // Cuts the download off on the network thread, as soon as the announced length or the bytes
    // received pass `maximumBytes` (0: no limit, the default); the task then fails as cancelled
    // (-999) and `exceededMaximumDownloadLength()` is true. Progress blocks run on their queue
    // later, so a limit kept there could only stop a download after more of it arrived.
    void setMaximumDownloadLength(int64_t maximumBytes);
    int64_t maximumDownloadLength() const;
    bool exceededMaximumDownloadLength() const { return exceededLimit_.load(); }
    // Writes a successful (2xx) answer's body to this file as it arrives instead of keeping it in
    // `responseData` (set before `start`); the file is emptied first. A failed write fails the
    // task with NSURLErrorCannotWriteToFile; what was written is left for the caller to remove.
    void setDownloadDestinationPath(std::string path) { downloadDestinationPath_ = std::move(path); }
    const std::string& downloadDestinationPath() const { return downloadDestinationPath_; }
    // Called on the network thread once the task has finished, before its blocks are delivered
    // (the client uses it to leave its request queue).
    void setFinishedHook(std::function<void(const std::shared_ptr<HTTPTask>&)> hook);

    // Hands the task to the network thread. Further calls do nothing.
    void start();
    // Stops the task; its failure block gets NSURLErrorDomain -999. Nothing once finished.
    void cancel();

    State state() const;
    bool isExecuting() const { return state() == State::Executing; }
    bool isFinished() const { return state() == State::Finished; }
    bool isCancelled() const { return cancelled_.load(); }

    // Blocks the calling thread until the task has finished (its blocks may still be on their
    // way to their queues). Returns false when the wait timed out.
    void waitUntilFinished() const;
    bool waitUntilFinishedFor(double seconds) const;

    // Once finished: the answer (none when no answer arrived) and the error (none on success).
    std::shared_ptr<const HTTPResponse> response() const;
    std::optional<NetError> error() const;
    // The answer's body, or "" when there is none.
    const std::string& responseData() const;
    int statusCode() const;

protected:
    // Runs on the network thread when the transfer is over and its status and content type are
    // acceptable; a subclass may refuse the answer (a JSON task whose body is not JSON) by
    // returning an error.
    virtual std::optional<NetError> validateAnswer() { return std::nullopt; }

private:
    friend class HTTPSession;

    // Called by the session on the network thread.
    void finishWith(std::shared_ptr<const HTTPResponse> response, std::optional<NetError> error);
    void deliverUploadProgress(int64_t bytes, int64_t total, int64_t expected);
    void deliverDownloadProgress(int64_t bytes, int64_t total, int64_t expected);
    bool hasUploadProgressBlock() const;
    bool hasDownloadProgressBlock() const;
    // The network thread found the download too long: cancelled without a round trip.
    void cutOffForLength();

    HTTPRequest request_;
    uint64_t identifier_;

    mutable std::mutex mutex_;
    mutable std::condition_variable finishedCondition_;
    State state_ = State::Ready;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> exceededLimit_{false};
    std::atomic<int64_t> maximumDownloadLength_{0};
    std::string downloadDestinationPath_;

    SuccessBlock success_;
    FailureBlock failure_;
    ProgressBlock uploadProgress_;
    ProgressBlock downloadProgress_;
    CallbackQueue successQueue_;
    CallbackQueue failureQueue_;
    CallbackQueue progressQueue_;
    std::function<void(const std::shared_ptr<HTTPTask>&)> finishedHook_;
    int firstAcceptableStatus_ = 200;
    int lastAcceptableStatus_ = 299;
    std::set<std::string> acceptableContentTypes_;

    std::shared_ptr<const HTTPResponse> response_;
    std::optional<NetError> error_;
};

// A task whose answer is JSON: an answer of an acceptable status whose body is not JSON fails with
// the JSON reader's error. The body is decoded once, on the network thread, and kept.
class JSONRequestOperation : public HTTPTask {
public:
    explicit JSONRequestOperation(HTTPRequest request);
    static std::shared_ptr<JSONRequestOperation> create(HTTPRequest request);

    // The decoded answer (null when there is no body or it is not JSON). Decodes on first call.
    virtual const nlohmann::json& responseJSON();
    // The decoding error, if the body is not JSON.
    std::optional<NetError> JSONError();

    // The media types a JSON task accepts unless it is given more: "application/json",
    // "text/json", "text/javascript".
    static std::set<std::string> acceptableJSONContentTypes();

protected:
    std::optional<NetError> validateAnswer() override;

private:
    std::mutex decodeMutex_;
    bool decoded_ = false;
    nlohmann::json json_;
    std::optional<NetError> jsonError_;
};

// The queue blocks go to when the caller names none: the main queue.
CallbackQueue defaultCallbackQueue();

}  // namespace Net
