#pragma once
// The base of every request-and-merge step. Subclasses put their work in performOperation; the run
// step main() wraps it with the delegate calls, the access-token gate, a fresh store context, the
// release of the locks it took, the completion block and the timing lines. Subclasses never
// override main().

#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Network/HXQueueManager.h"
#include "Platform/Foundation/NSLock.h"
#include "Platform/Foundation/NSOperation.h"
#include "Platform/Net/HTTPTask.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HXBaseOperation : public NSOperation {
public:
    // The signed-in session an operation was made in. Logout starts a new one; an operation of an
    // earlier session never runs its merge, so an answer that outlives logout's wait cannot
    // reach the next account's store.
    static std::uint64_t currentSessionGeneration();
    static void beginNewSession();
    std::uint64_t sessionGeneration() const { return sessionGeneration_; }

    HXBaseOperation();
    ~HXBaseOperation() override = default;

    // Class-wide locks are taken only through these, so that main() frees whatever a failing
    // performOperation left held.
    void lock(NSLock& lock);
    bool tryLock(NSLock& lock);
    void unlock(NSLock& lock);

    void startInSharedQueueWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate);
    void startInSharedQueueWithDelegateAndPriority(std::weak_ptr<HXBaseOperationDelegate> delegate, int priority);

    virtual void performOperation() {}
    void main() final;

    // Queue-road constructors: make an operation of the class, start it in the shared queue.
    template <class T>
    static std::shared_ptr<T> spawnOperationWithDelegateAndPriority(std::weak_ptr<HXBaseOperationDelegate> delegate,
                                                                    int priority) {
        auto operation = std::make_shared<T>();
        operation->startInSharedQueueWithDelegateAndPriority(std::move(delegate), priority);
        return operation;
    }
    template <class T>
    static std::shared_ptr<T> spawnOperationWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate) {
        return spawnOperationWithDelegateAndPriority<T>(std::move(delegate), 0);
    }
    template <class T>
    static std::shared_ptr<T> spawnOperation() {
        return spawnOperationWithDelegateAndPriority<T>({}, 0);
    }
    // True when the shared queue holds, waiting or running, an operation of T or of a subclass.
    template <class T>
    static bool alreadyRunning() {
        for (const auto& operation : HXQueueManager::sharedOperationQueue()->operations()) {
            if (std::dynamic_pointer_cast<T>(operation)) {
                return true;
            }
        }
        return false;
    }
    template <class T>
    static std::shared_ptr<T> spawnOperationIfNotAlreadyRunningWithDelegate(
        std::weak_ptr<HXBaseOperationDelegate> delegate) {
        if (alreadyRunning<T>()) {
            return nullptr;
        }
        return spawnOperationWithDelegate<T>(std::move(delegate));
    }
    template <class T>
    static std::shared_ptr<T> spawnOperationIfNotAlreadyRunning() {
        return spawnOperationIfNotAlreadyRunningWithDelegate<T>({});
    }
    // Clears the delegate of every queued operation, and of the main REST client's in-flight ones,
    // whose delegate is that object. Screens call it when they go away.
    static void clearDelegateFromAnyOperations(const void* delegate);

    // The class name used in the log lines.
    virtual std::string operationName() const;

    // The four running totals of the profile lines (seconds): network + parse, parse,
    // operation + save, save.
    struct Totals {
        double networkAndParse = 0;
        double parse = 0;
        double operationAndSave = 0;
        double save = 0;
    };
    static Totals totals();
    static void resetTotalsForTesting();

    // Fields.
    std::shared_ptr<HXBaseOperationDelegate> delegate() const;
    const void* delegateIdentity() const;
    void setDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate);

    bool affectsLoadingIndicator = true;
    bool triggeredByPullToRefresh = false;
    bool needsTokenToRun = true;
    bool failed = false;
    bool shouldRetry = false;
    std::int32_t itemsAdded = 0;
    std::optional<std::string> failureDescription;
    std::shared_ptr<HXBaseOperation> nextOperation;
    nlohmann::json payloadToProcess;  // null unless the answer was a dictionary
    std::shared_ptr<Net::HTTPTask> httpRequest;
    std::optional<Net::NetError> httpRequestError;
    double startTime = 0;
    double preNetworkTime = 0;
    double postNetworkTime = 0;
    double preParseTime = 0;
    double postParseTime = 0;
    double preSaveTime = 0;
    double postSaveTime = 0;
    double endTime = 0;

    const std::vector<NSLock*>& currentLocks() const { return currentLocks_; }

    // Seconds since 2001 on the platform clock, the clock of every time field.
    static double now();

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<HXBaseOperationDelegate> delegate_;
    const void* delegateIdentity_ = nullptr;
    std::vector<NSLock*> currentLocks_;
    std::uint64_t sessionGeneration_ = currentSessionGeneration();
};
