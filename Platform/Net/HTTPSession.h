// The network thread: one libcurl multi handle that runs every HTTP task of the process, so any
// number of requests are in flight without a thread each and without touching the caller's
// thread. Tasks are handed over with HTTPTask::start and stopped with HTTPTask::cancel.
#pragma once

#include <memory>

namespace Net {

class HTTPTask;

class HTTPSession {
public:
    static HTTPSession& sharedSession();

    void startTask(std::shared_ptr<HTTPTask> task);
    void cancelTask(std::shared_ptr<HTTPTask> task);
    // Tasks handed over and not yet finished.
    size_t activeTaskCount() const;

    ~HTTPSession();
    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

private:
    HTTPSession();
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace Net
