#pragma once
// Threads as the platform shows them: the process's main thread, the calling thread's object with
// its own dictionary and run loop, detached threads, sleeping.

#include "Platform/Foundation/Date.h"

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class NSRunLoop;

class NSThread : public std::enable_shared_from_this<NSThread> {
public:
    using Dictionary = std::unordered_map<std::string, std::any>;

    static std::shared_ptr<NSThread> currentThread();
    static std::shared_ptr<NSThread> mainThread();
    // True on the process's main thread (the thread main() runs on).
    static bool isMainThread();

    // Real sleeps: the manual clock does not shorten them.
    static void sleepForTimeInterval(double seconds);
    static void sleepUntilDate(Date date);

    // Starts a thread running `body` and returns its object.
    static std::shared_ptr<NSThread> detachNewThread(std::function<void()> body);
    // A thread that runs `body` once started.
    static std::shared_ptr<NSThread> create(std::function<void()> body);
    void start();

    bool isMain() const { return isMain_; }
    bool isExecuting() const { return state_.load() == State::Executing; }
    bool isFinished() const { return state_.load() == State::Finished; }
    std::string name() const;
    void setName(std::string name);

    // The thread's own dictionary. Only the thread itself may use it; its values are destroyed on
    // that thread when it ends.
    Dictionary& threadDictionary() { return dictionary_; }

    // The thread's run loop, made on first use (also from another thread, so that work can be
    // performed on a thread before it first runs its loop).
    std::shared_ptr<NSRunLoop> runLoop();
    // The run loop if one was made, without making one.
    std::shared_ptr<NSRunLoop> existingRunLoop() const;

    explicit NSThread(bool isMain, std::function<void()> body = {});
    ~NSThread();
    NSThread(const NSThread&) = delete;
    NSThread& operator=(const NSThread&) = delete;

private:
    enum class State { Created, Executing, Finished };
    static void runBody(std::shared_ptr<NSThread> self);

    const bool isMain_;
    std::function<void()> body_;
    std::atomic<State> state_{State::Created};
    mutable std::mutex mutex_;
    std::string name_;
    std::shared_ptr<NSRunLoop> runLoop_;
    Dictionary dictionary_;
};
