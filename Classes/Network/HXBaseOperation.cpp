/*
 * Carries an operation from the shared queue through its run and on to its follow-up. The start
 * methods attach a delegate and a priority, then enqueue; main() calls performOperation only when
 * the session number stamped at construction still equals the global counter and, if a token is
 * needed, the user is logged in. Whether the work ran, was skipped or threw, the closing steps
 * keep their order: locks freed, delegate told, completion run, times added, nextOperation queued.
 * The delegate is held weakly behind a mutex, since another thread may clear it during the run;
 * the timing totals have a mutex of their own.
 */
#include "Classes/Network/HXBaseOperation.h"

#include <atomic>

#include "Classes/Network/HXAPIClient.h"

#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Log.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {

std::mutex totalsMutex;
HXBaseOperation::Totals runningTotals;

}  // namespace

HXBaseOperation::HXBaseOperation() { currentLocks_.reserve(1); }

namespace {
// Only ever counts up, so the number stamped into an operation cannot become current again once a
// later session has begun.
std::atomic<std::uint64_t> gSessionGeneration{1};
}  // namespace

std::uint64_t HXBaseOperation::currentSessionGeneration() { return gSessionGeneration.load(); }
void HXBaseOperation::beginNewSession() { gSessionGeneration.fetch_add(1); }

double HXBaseOperation::now() { return Date::now().timeIntervalSinceReferenceDate(); }

void HXBaseOperation::lock(NSLock& lock) {
    lock.lock();
    // Recorded only once the lock is held: main() unlocks whatever is listed, so a listed lock
    // must be one this operation owns.
    currentLocks_.push_back(&lock);
}

bool HXBaseOperation::tryLock(NSLock& lock) {
    if (!lock.tryLock()) {
        return false;
    }
    currentLocks_.push_back(&lock);
    return true;
}

void HXBaseOperation::unlock(NSLock& lock) {
    lock.unlock();
    // Dropping the entry keeps main() from unlocking the same lock a second time when the run
    // ends.
    auto found = std::find(currentLocks_.begin(), currentLocks_.end(), &lock);
    if (found != currentLocks_.end()) {
        currentLocks_.erase(found);
    }
}

void HXBaseOperation::startInSharedQueueWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate) {
    startInSharedQueueWithDelegateAndPriority(std::move(delegate), 0);
}

void HXBaseOperation::startInSharedQueueWithDelegateAndPriority(std::weak_ptr<HXBaseOperationDelegate> delegate,
                                                                int priority) {
    // Both are set before the operation is queued, because the queue may start it on another
    // thread at once. shared_from_this() needs the operation to be owned by a shared_ptr already.
    setDelegate(std::move(delegate));
    setQueuePriority(priority);
    HXQueueManager::sharedOperationQueue()->addOperation(shared_from_this());
}

std::shared_ptr<HXBaseOperationDelegate> HXBaseOperation::delegate() const {
    std::lock_guard<std::mutex> guard(delegateMutex_);
    return delegate_.lock();
}

const void* HXBaseOperation::delegateIdentity() const {
    std::lock_guard<std::mutex> guard(delegateMutex_);
    return delegateIdentity_;
}

void HXBaseOperation::setDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate) {
    std::lock_guard<std::mutex> guard(delegateMutex_);
    auto strong = delegate.lock();
    // The bare address is kept beside the weak pointer so that a delegate can still be matched
    // while it is being destroyed, when lock() gives null. An empty or expired pointer stores
    // null.
    delegateIdentity_ = strong.get();
    delegate_ = std::move(delegate);
}

void HXBaseOperation::clearDelegateFromAnyOperations(const void* delegate) {
    if (delegate == nullptr) {
        return;
    }
    for (const auto& queued : HXQueueManager::sharedOperationQueue()->operations()) {
        if (auto operation = std::dynamic_pointer_cast<HXBaseOperation>(queued)) {
            if (operation->delegateIdentity() == delegate) {
                operation->setDelegate({});
            }
        }
    }
    HXAPIClient::sharedClient().clearDelegateFromAnyOperations(delegate);
}

std::string HXBaseOperation::operationName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // The demangled text is allocated with malloc, hence the free below. On failure the mangled
    // name is used, and freeing null does nothing.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

HXBaseOperation::Totals HXBaseOperation::totals() {
    std::lock_guard<std::mutex> guard(totalsMutex);
    return runningTotals;
}

void HXBaseOperation::resetTotalsForTesting() {
    std::lock_guard<std::mutex> guard(totalsMutex);
    runningTotals = Totals{};
}

void HXBaseOperation::main() {
    const std::string name = operationName();
    if (auto strong = delegate()) {
        strong->startingOperation(*this);
    }
    // A start time set before the run is kept, so the operation + save figure can also cover time
    // spent before main().
    if (startTime == 0) {
        startTime = now();
    }
    HXLog("Starting Operation  %s", name.c_str());

    const bool sameSession = sessionGeneration_ == currentSessionGeneration();
    if (!sameSession) HXLog("operation %s belongs to an earlier session: not merged", name.c_str());
    if (sameSession && (!needsTokenToRun || HXSettingsManager::sharedSettings().userIsLoggedIn())) {
        try {
            // Each operation starts from what is saved, and the context does not grow across runs.
            if (auto context = HXDataManager::sharedInstance().managedObjectContext()) {
                context->reset();
            }
            performOperation();
        } catch (const std::exception& exception) {
            for (int i = 0; i < 7; ++i) {
                HXLog("*********");
            }
            HXLog("exception processing operation: %s", exception.what());
        } catch (...) {
            for (int i = 0; i < 7; ++i) {
                HXLog("*********");
            }
            HXLog("exception processing operation: %s", "unknown exception");
        }
    }

    // Frees what an exception or an early return left held, newest first.
    while (!currentLocks_.empty()) {
        NSLock* held = currentLocks_.back();
        currentLocks_.pop_back();
        held->unlock();
    }
    HXLog("Finishing Operation  %s", name.c_str());
    // Fetched again, because the delegate may have been cleared or destroyed while the work ran.
    if (auto strong = delegate()) {
        strong->finishedOperation(*this);
    }
    HXLog("Finished Operation  %s", name.c_str());
    endTime = now();

    // The completion block runs here, once: taking it out keeps the queue from running it again.
    if (auto completion = completionBlock()) {
        setCompletionBlock(nullptr);
        completion();
    }

    const double networkAndParse = postNetworkTime - preNetworkTime;
    const double parse = postParseTime - preParseTime;
    const double operationAndSave = endTime - startTime;
    const double save = postSaveTime - preSaveTime;
    Totals overall;
    {
        std::lock_guard<std::mutex> guard(totalsMutex);
        // An operation that made no request left this at 0 and stays out of the totals, though its
        // own line is still printed.
        if (preNetworkTime != 0) {
            runningTotals.networkAndParse += networkAndParse;
            runningTotals.parse += parse;
            runningTotals.operationAndSave += operationAndSave;
            runningTotals.save += save;
        }
        overall = runningTotals;
    }
    NSLog("PROFILE: %s : network + parse (%2.4f), parse (%2.4f), operation + save (%2.4f), save (%2.4f)", name.c_str(),
          networkAndParse, parse, operationAndSave, save);
    NSLog("PROFILE: Overall : network + parse (%.4f), parse (%.4f), operation + save (%.4f), save (%.4f)",
          overall.networkAndParse, overall.parse, overall.operationAndSave, overall.save);

    if (nextOperation) {
        // The follow-up inherits whatever delegate is set now, so one cleared during the run stays
        // cleared.
        auto next = std::move(nextOperation);
        nextOperation = nullptr;
        std::weak_ptr<HXBaseOperationDelegate> weakDelegate;
        {
            std::lock_guard<std::mutex> guard(delegateMutex_);
            weakDelegate = delegate_;
        }
        next->setDelegate(weakDelegate);
        HXQueueManager::sharedOperationQueue()->addOperation(next);
    }
}
