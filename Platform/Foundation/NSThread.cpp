#include "Platform/Foundation/NSThread.h"

#include "Platform/Foundation/NSRunLoop.h"

#include <chrono>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The main thread's object lives for the whole process (never destroyed), so other threads may
// reach it during exit.
std::shared_ptr<NSThread>& mainThreadObject() {
    static auto* object = new std::shared_ptr<NSThread>(std::make_shared<NSThread>(true));
    return *object;
}

// The calling thread's object; for threads we did not start it is made on first use.
struct CurrentThreadHolder {
    std::shared_ptr<NSThread> thread;
    ~CurrentThreadHolder() {
        if (thread && !thread->isMain()) {
            // Its dictionary's values go now, on the thread itself.
            thread->threadDictionary().clear();
        }
    }
};
thread_local CurrentThreadHolder tCurrent;

}  // namespace

NSThread::NSThread(bool isMain, std::function<void()> body) : isMain_(isMain), body_(std::move(body)) {
    if (isMain_) {
        state_ = State::Executing;
        name_ = "main";
    }
}

NSThread::~NSThread() = default;

bool NSThread::isMainThread() {
    // The process's first thread has the process id as its thread id.
    thread_local const bool isMain = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
    return isMain;
}

std::shared_ptr<NSThread> NSThread::mainThread() { return mainThreadObject(); }

std::shared_ptr<NSThread> NSThread::currentThread() {
    // The main thread's object is not kept in thread-local storage, so that it is still there for
    // code that runs during the process's exit.
    if (isMainThread()) {
        return mainThreadObject();
    }
    if (!tCurrent.thread) {
        tCurrent.thread = std::make_shared<NSThread>(false);
        tCurrent.thread->state_ = State::Executing;
    }
    return tCurrent.thread;
}

void NSThread::sleepForTimeInterval(double seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

void NSThread::sleepUntilDate(Date date) { sleepForTimeInterval(date.timeIntervalSinceNow()); }

std::shared_ptr<NSThread> NSThread::create(std::function<void()> body) {
    return std::make_shared<NSThread>(false, std::move(body));
}

std::shared_ptr<NSThread> NSThread::detachNewThread(std::function<void()> body) {
    auto thread = create(std::move(body));
    thread->start();
    return thread;
}

void NSThread::start() {
    State expected = State::Created;
    if (isMain_ || !state_.compare_exchange_strong(expected, State::Executing)) {
        return;
    }
    std::thread(&NSThread::runBody, shared_from_this()).detach();
}

void NSThread::runBody(std::shared_ptr<NSThread> self) {
    tCurrent.thread = self;
    if (self->body_) {
        self->body_();
    }
    self->body_ = nullptr;
    self->state_ = State::Finished;
    // Work performed on a finished thread is dropped; wake anyone waiting on the loop.
    if (auto loop = self->existingRunLoop()) {
        loop->wakeUp();
    }
}

std::string NSThread::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void NSThread::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::shared_ptr<NSRunLoop> NSThread::runLoop() {
    std::lock_guard lock(mutex_);
    if (!runLoop_) {
        runLoop_ = std::make_shared<NSRunLoop>(isMain_, weak_from_this());
    }
    return runLoop_;
}

std::shared_ptr<NSRunLoop> NSThread::existingRunLoop() const {
    std::lock_guard lock(mutex_);
    return runLoop_;
}
