#pragma once
// Dispatch queues: the main queue (its blocks run on the main run loop, so they run while the main
// thread runs its loop), serial queues (one block at a time, in the order given, on a worker thread
// of their own that ends after a while without work and is started again on demand, so successive
// blocks may run on different threads), and the global concurrent queue (a pool of workers).
//
// sync runs the block at once on the calling thread when the caller is already on the queue (a
// serial queue's own block, the main thread for the main queue), so it never deadlocks on itself.
// after reads PlatformClock: with the manual clock, advancing it releases the delayed blocks.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class DispatchQueue;

// A shared handle on a queue that also offers its operations with '.', so both
// `DispatchQueue::main().async(f)` and `DispatchQueue::main()->async(f)` read naturally. It
// converts to std::shared_ptr<DispatchQueue>.
class DispatchQueuePtr : public std::shared_ptr<DispatchQueue> {
public:
    DispatchQueuePtr() = default;
    DispatchQueuePtr(std::nullptr_t) {}
    DispatchQueuePtr(std::shared_ptr<DispatchQueue> queue) : std::shared_ptr<DispatchQueue>(std::move(queue)) {}

    void async(std::function<void()> block) const;
    void sync(const std::function<void()>& block) const;
    void syncReleasingEarly(std::function<void(const std::function<void()>& release)> block) const;
    void after(double seconds, std::function<void()> block) const;
    bool isCurrent() const;
    const std::string& label() const;
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Main, Serial, Concurrent };

    static DispatchQueuePtr main();
    // The global concurrent queue; the priority is accepted for readability and not used.
    static DispatchQueuePtr global(int priority = 0);
    static DispatchQueuePtr createSerial(std::string label = {});
    static DispatchQueuePtr createConcurrent(std::string label = {});

    void async(std::function<void()> block);
    void sync(const std::function<void()>& block);
    // sync for a block that need not keep its caller waiting to its end: the block is given a
    // function that lets the waiting caller go on, and what it does after calling it runs while the
    // caller goes on (so it must not touch the caller's variables). The caller goes at the latest
    // when the block ends. Only the main queue lets a caller go early; other queues run it as sync.
    void syncReleasingEarly(std::function<void(const std::function<void()>& release)> block);
    void after(double seconds, std::function<void()> block);
    // For a main thread that must wait for other threads without running its run loop (an
    // operation queue joining its workers at exit): waits while `waiting` answers true, running
    // the blocks those threads wait for with sync on the main queue meanwhile, so a worker waiting
    // for the main thread cannot keep it waiting for ever. Elsewhere it only waits.
    static void serveMainSyncsWhile(const std::function<bool()>& waiting);
    // True while the calling thread runs a block of this queue (for the main queue: on the main
    // thread).
    bool isCurrent() const;

    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }

    struct State;
    DispatchQueue(Kind kind, std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

private:
    const Kind kind_;
    const std::string label_;
    std::shared_ptr<State> state_;
};

// Once-only initialisation: std::call_once under the platform's name.
template <class F>
void dispatchOnce(std::once_flag& flag, F&& f) {
    std::call_once(flag, std::forward<F>(f));
}
