#include "Platform/Foundation/DispatchQueue.h"

#include "Platform/Foundation/NSPort.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {
// A worker that finds no work for this long ends; the next block starts a new one.
constexpr auto kWorkerIdleTime = std::chrono::seconds(5);
// How often a main thread serving the main queue's waiters looks at what it waits for.
constexpr auto kServeMainSyncsPoll = std::chrono::milliseconds(5);
}  // namespace

struct DispatchQueue::State {
    std::string label;
    bool concurrent = false;
    int maxWorkers = 1;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::deque<std::function<void()>> blocks;
    int workers = 0;
    int idleWorkers = 0;
};

namespace {

// The queue states whose blocks the calling thread is running: a chain of scopes on the stack,
// innermost first (a plain pointer, so it stays usable while the thread or process ends).
struct CurrentQueueScope;
thread_local const CurrentQueueScope* tInnermostQueue = nullptr;

struct CurrentQueueScope {
    explicit CurrentQueueScope(const DispatchQueue::State* state) : state(state), outer(tInnermostQueue) {
        tInnermostQueue = this;
    }
    ~CurrentQueueScope() { tInnermostQueue = outer; }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

    const DispatchQueue::State* state;
    const CurrentQueueScope* outer;
};

void workerLoop(std::shared_ptr<DispatchQueue::State> state) {
    if (!state->label.empty()) {
        NSThread::currentThread()->setName(state->label);
    }
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->blocks.empty()) {
            ++state->idleWorkers;
            bool woke = state->workAvailable.wait_for(lock, kWorkerIdleTime, [&] { return !state->blocks.empty(); });
            --state->idleWorkers;
            if (!woke) {
                --state->workers;
                return;
            }
        }
        auto block = std::move(state->blocks.front());
        state->blocks.pop_front();
        lock.unlock();
        {
            CurrentQueueScope scope(state.get());
            block();
        }
        block = nullptr;  // captured values go before the next block starts
        lock.lock();
    }
}

void enqueue(const std::shared_ptr<DispatchQueue::State>& state, std::function<void()> block) {
    bool startWorker = false;
    {
        std::lock_guard lock(state->mutex);
        state->blocks.push_back(std::move(block));
        if (state->idleWorkers == 0 && state->workers < state->maxWorkers) {
            ++state->workers;
            startWorker = true;
        }
    }
    if (startWorker) {
        std::thread(workerLoop, state).detach();
    } else {
        state->workAvailable.notify_one();
    }
}

// The blocks other threads wait for on the main queue (sync). Each goes to the main run loop like
// any main-queue block and is listed here as well, so a main thread that itself waits for such a
// thread (an operation queue joining its workers at exit) can run them from that wait: otherwise
// neither would ever go on. Whichever comes first runs a block; it runs once.
struct MainSync {
    const std::function<void()>* block = nullptr;
    // A block that may outlive its waiter's wait (it lets the waiter go before it ends) is kept here.
    std::function<void()> owned;
    bool taken = false;
    bool done = false;
};

struct MainSyncs {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<MainSync>> waiting;
};

MainSyncs& mainSyncs() {
    // Never destroyed: threads may still wait on the main queue while the process exits.
    static auto* syncs = new MainSyncs;
    return *syncs;
}

// Runs the block unless it ran already; on the main thread.
void runMainSync(const std::shared_ptr<MainSync>& sync) {
    auto& syncs = mainSyncs();
    {
        std::lock_guard lock(syncs.mutex);
        if (sync->taken) return;
        sync->taken = true;
        syncs.waiting.erase(std::remove(syncs.waiting.begin(), syncs.waiting.end(), sync), syncs.waiting.end());
    }
    if (sync->owned) sync->owned();
    else (*sync->block)();
    {
        // Under the lock: the waiter's block goes as soon as it sees `done`.
        std::lock_guard lock(syncs.mutex);
        sync->done = true;
    }
    syncs.changed.notify_all();
}

// The thread whose run loop carries the delayed blocks of the non-main queues.
std::shared_ptr<NSRunLoop> timerRunLoop() {
    static std::shared_ptr<NSRunLoop>* loop = [] {
        auto* result = new std::shared_ptr<NSRunLoop>();
        auto thread = NSThread::create([] {
            auto current = NSRunLoop::currentRunLoop();
            current->addPort(NSPort::port());
            while (true) {
                current->run();
            }
        });
        thread->setName("dispatch-timers");
        *result = thread->runLoop();
        thread->start();
        return result;
    }();
    return *loop;
}

}  // namespace

// ---- DispatchQueuePtr ----

void DispatchQueuePtr::async(std::function<void()> block) const { get()->async(std::move(block)); }
void DispatchQueuePtr::sync(const std::function<void()>& block) const { get()->sync(block); }
void DispatchQueuePtr::syncReleasingEarly(std::function<void(const std::function<void()>& release)> block) const {
    get()->syncReleasingEarly(std::move(block));
}
void DispatchQueuePtr::after(double seconds, std::function<void()> block) const {
    get()->after(seconds, std::move(block));
}
bool DispatchQueuePtr::isCurrent() const { return get()->isCurrent(); }
const std::string& DispatchQueuePtr::label() const { return get()->label(); }

// ---- DispatchQueue ----

DispatchQueue::DispatchQueue(Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->label = label_;
    state_->concurrent = kind == Kind::Concurrent;
    state_->maxWorkers = state_->concurrent ? std::max(4, static_cast<int>(std::thread::hardware_concurrency())) : 1;
}

// Blocks already queued still run: the workers hold the queue's state, not the queue.
DispatchQueue::~DispatchQueue() = default;

DispatchQueuePtr DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Main, "main"));
    return *queue;
}

DispatchQueuePtr DispatchQueue::global(int) {
    static auto* queue =
        new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Concurrent, "global"));
    return *queue;
}

DispatchQueuePtr DispatchQueue::createSerial(std::string label) {
    return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label));
}

DispatchQueuePtr DispatchQueue::createConcurrent(std::string label) {
    return std::make_shared<DispatchQueue>(Kind::Concurrent, std::move(label));
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::Main) {
        return NSThread::isMainThread();
    }
    for (const CurrentQueueScope* scope = tInnermostQueue; scope; scope = scope->outer) {
        if (scope->state == state_.get()) {
            return true;
        }
    }
    return false;
}

void DispatchQueue::async(std::function<void()> block) {
    if (!block) {
        return;
    }
    if (kind_ == Kind::Main) {
        NSRunLoop::mainRunLoop()->performBlock(std::move(block));
        return;
    }
    enqueue(state_, std::move(block));
}

void DispatchQueue::sync(const std::function<void()>& block) {
    if (!block) {
        return;
    }
    if (isCurrent()) {
        block();
        return;
    }
    if (kind_ == Kind::Concurrent) {
        // A concurrent queue has no order to keep: run on the caller's thread, as the queue's own.
        CurrentQueueScope scope(state_.get());
        block();
        return;
    }
    if (kind_ == Kind::Main) {
        auto& syncs = mainSyncs();
        auto sync = std::make_shared<MainSync>();
        sync->block = &block;
        {
            std::lock_guard lock(syncs.mutex);
            syncs.waiting.push_back(sync);
        }
        NSRunLoop::mainRunLoop()->performBlock([sync] { runMainSync(sync); });
        std::unique_lock lock(syncs.mutex);
        syncs.changed.wait(lock, [&] { return sync->done; });
        return;
    }
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    async([&] {
        block();
        // Notify under the lock: the waiter's condition and mutex live on its stack and go as
        // soon as it sees `done`.
        std::lock_guard lock(mutex);
        done = true;
        condition.notify_all();
    });
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return done; });
}

void DispatchQueue::syncReleasingEarly(std::function<void(const std::function<void()>& release)> block) {
    if (!block) {
        return;
    }
    if (kind_ != Kind::Main || isCurrent()) {
        sync([&] { block([] {}); });
        return;
    }
    auto& syncs = mainSyncs();
    auto sync = std::make_shared<MainSync>();
    std::weak_ptr<MainSync> weak = sync;
    sync->owned = [weak, block = std::move(block)] {
        auto release = [weak] {
            auto sync = weak.lock();
            if (!sync) return;
            {
                std::lock_guard lock(mainSyncs().mutex);
                sync->done = true;
            }
            mainSyncs().changed.notify_all();
        };
        block(release);
    };
    {
        std::lock_guard lock(syncs.mutex);
        syncs.waiting.push_back(sync);
    }
    NSRunLoop::mainRunLoop()->performBlock([sync] { runMainSync(sync); });
    std::unique_lock lock(syncs.mutex);
    syncs.changed.wait(lock, [&] { return sync->done; });
}

void DispatchQueue::serveMainSyncsWhile(const std::function<bool()>& waiting) {
    if (!NSThread::isMainThread()) {
        while (waiting()) std::this_thread::sleep_for(kServeMainSyncsPoll);
        return;
    }
    auto& syncs = mainSyncs();
    while (waiting()) {
        std::shared_ptr<MainSync> next;
        {
            std::unique_lock lock(syncs.mutex);
            syncs.changed.wait_for(lock, kServeMainSyncsPoll, [&] { return !syncs.waiting.empty(); });
            if (!syncs.waiting.empty()) next = syncs.waiting.front();
        }
        if (next) runMainSync(next);
    }
}

void DispatchQueue::after(double seconds, std::function<void()> block) {
    if (!block) {
        return;
    }
    if (kind_ == Kind::Main) {
        // A timer of the main run loop: it fires in the main thread's passes.
        NSRunLoop::mainRunLoop()->addTimer(NSTimer::timerWithTimeIntervalRepeatsBlock(seconds, false, std::move(block)));
        return;
    }
    auto self = shared_from_this();
    timerRunLoop()->addTimer(NSTimer::timerWithTimeIntervalRepeatsBlock(
        seconds, false, [self, block = std::move(block)]() mutable { self->async(std::move(block)); }));
}
