/*
 * Prunes the store in four passes: group messages kept for likes, long groups, direct messages
 * kept for likes, long direct conversations. It first begins a background task, then takes the
 * delete lock and the line lock; if either can't be had, the run ends without pruning. bgTask
 * doubles as the stop signal: the expiry block swaps it to the invalid id, and the loops over long
 * conversations poll it. Long conversations are saved one at a time, so a run cut short keeps what
 * it has finished.
 */
#include "Classes/Network/HXDeleteOldMessagesOperation.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"

#include <mutex>

namespace {

// Guards the two handlers below, which performOperation copies so that it can call them without
// holding the mutex.
std::mutex handlersMutex;
HXDeleteOldMessagesOperation::BeginBackgroundTask beginTask;
HXDeleteOldMessagesOperation::EndBackgroundTask endTask;

bool mayDelete(const std::shared_ptr<HXMessage>& message) {
    return HXDeleteOldMessagesOperation::mayDeleteMessage(message->pendingValue(), message->failedUploadingValue());
}

// Returns an empty vector when the fetch yields nothing, so callers can loop without a null check;
// objects of another type are dropped.
template <class T>
std::vector<std::shared_ptr<T>> fetchAll(const std::string& entity, const std::string& predicate, const CDValue& value,
                                         const std::vector<std::string>& prefetch) {
    std::vector<std::shared_ptr<T>> out;
    auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        entity, predicate, value, prefetch, {}, 0);
    if (!found) return out;
    for (const auto& object : *found) {
        if (auto typed = std::dynamic_pointer_cast<T>(object)) out.push_back(typed);
    }
    return out;
}

}  // namespace

NSLock& HXDeleteOldMessagesOperation::deleteLock() {
    static NSLock lock;
    return lock;
}

void HXDeleteOldMessagesOperation::setBackgroundTaskHandlers(BeginBackgroundTask begin, EndBackgroundTask end) {
    std::lock_guard<std::mutex> guard(handlersMutex);
    beginTask = std::move(begin);
    endTask = std::move(end);
}

void HXDeleteOldMessagesOperation::performOperation() {
    BeginBackgroundTask begin;
    EndBackgroundTask end;
    {
        std::lock_guard<std::mutex> guard(handlersMutex);
        begin = beginTask;
        end = endTask;
    }
    auto self = std::static_pointer_cast<HXDeleteOldMessagesOperation>(shared_from_this());
    // The expiry handler holds the operation weakly, so a handler kept by the application does not
    // keep a finished operation alive.
    std::weak_ptr<HXDeleteOldMessagesOperation> weakSelf = self;
    auto expire = [weakSelf, end] {
        DispatchQueue::main()->async([weakSelf, end] {
            auto strong = weakSelf.lock();
            if (!strong) return;
            const std::int64_t task = strong->bgTask.exchange(kInvalidBackgroundTask);
            if (end && task != kInvalidBackgroundTask) end(task);
        });
    };
    // Without a begin handler the id is 1, which merely differs from the invalid 0. If begin
    // answers 0, timeLeft is false from the start and the loop over long groups stops before its
    // first group.
    bgTask = begin ? begin(expire) : 1;
    auto timeLeft = [this] { return bgTask.load() != kInvalidBackgroundTask; };
    // The task is given back however the work ends: done, cut short, without a store, or by an
    // exception. The exchange makes the end and the expiry give it back once between them.
    struct GiveBack {
        std::atomic<std::int64_t>& task;
        const EndBackgroundTask& end;
        ~GiveBack() {
            const std::int64_t held = task.exchange(kInvalidBackgroundTask);
            // Copies end into the block, because the reference points to a local of
            // performOperation that is gone when the main queue runs it.
            if (held != kInvalidBackgroundTask && end) DispatchQueue::main()->async([end = end, held] { end(held); });
        }
    } giveBack{bgTask, end};

    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;  // no store to prune
    if (tryLock(deleteLock())) {
        if (!tryLock(HXLine::lineLock())) {
            unlock(deleteLock());
        } else {
            // Releases in the reverse order of taking, on exceptions too. Being in an inner scope,
            // it runs before giveBack, so the locks are free before the task is given back.
            struct Release {
                HXDeleteOldMessagesOperation& operation;
                ~Release() {
                    operation.unlock(HXLine::lineLock());
                    operation.unlock(deleteLock());
                }
            } release{*this};
            auto& store = HXDataManager::sharedInstance();

            // Group messages kept only for the likes list.
            bool removedAny = false;
            for (const auto& line : fetchAll<HXLine>("HXLine", "loadedAsFavorite == YES", CDValue(), {})) {
                if (!mayDelete(line)) continue;
                // Detaches the message from its group before deleting it, so the group's
                // collection does not keep a deleted object.
                if (auto group = line->group()) group->removeLinesObject(line);
                context->deleteObject(line);
                removedAny = true;
            }
            if (removedAny) store.save();

            const Date cutoff = Date::now().dateByAddingTimeInterval(-kMinimumAgeSeconds);
            for (const auto& group : fetchAll<HXGroup>("HXGroup", "lines.@count > $VALUETOKEN",
                                                       CDValue(static_cast<std::int64_t>(kMessagesKeptPerConversation)),
                                                       {"lines", "members"})) {
                if (!timeLeft()) break;
                const auto lines = group->sortedLines();
                // The fetch counts stored lines, while sortedLines may return fewer. The check
                // also protects the unsigned subtraction below, which would wrap to a huge bound
                // for a shorter list.
                if (lines.size() <= static_cast<size_t>(kMessagesKeptPerConversation)) continue;
                bool deleted = false;
                // With 130 messages, indexes 0 to 29 are candidates. Three unsent ones among them
                // are skipped without a substitute, so 27 go and 103 stay.
                for (size_t j = 0; j < lines.size() - kMessagesKeptPerConversation; ++j) {
                    const auto& line = lines[j];
                    // Stopping here relies on oldest-first order: once one message is too young,
                    // the later ones are too. A message without a creation date passes as old
                    // enough.
                    if (line->createdAt() && *line->createdAt() > cutoff) break;
                    if (!mayDelete(line)) continue;
                    group->removeLinesObject(line);
                    context->deleteObject(line);
                    deleted = true;
                    // Checked after the deletion, so leaving the loop still reaches the save and
                    // refresh for what was removed.
                    if (!timeLeft()) break;
                }
                if (!deleted) continue;
                store.save();
                group->refreshLocally();
                group->updateUnreadCount();
            }

            // Direct messages kept only for the likes list.
            removedAny = false;
            for (const auto& message : fetchAll<HXDirectMessage>("HXDirectMessage", "loadedAsFavorite == YES", CDValue(), {})) {
                if (!mayDelete(message)) continue;
                if (auto partner = message->user()) partner->removeDirectMessagesObject(message);
                context->deleteObject(message);
                removedAny = true;
            }
            if (removedAny) store.save();

            // Same rule as for groups, applied per partner: with 101 messages only index 0 is a
            // candidate, and it stays if it is unsent or younger than a day.
            for (const auto& partner : fetchAll<HXUser>("HXUser", "directMessages.@count > $VALUETOKEN",
                                                        CDValue(static_cast<std::int64_t>(kMessagesKeptPerConversation)),
                                                        {"directMessages"})) {
                const auto messages = partner->sortedMessages();
                if (messages.size() <= static_cast<size_t>(kMessagesKeptPerConversation)) continue;
                bool deleted = false;
                for (size_t j = 0; j < messages.size() - kMessagesKeptPerConversation; ++j) {
                    const auto& message = messages[j];
                    if (message->createdAt() && *message->createdAt() > cutoff) break;
                    if (!mayDelete(message)) continue;
                    partner->removeDirectMessagesObject(message);
                    context->deleteObject(message);
                    deleted = true;
                    if (!timeLeft()) break;
                }
                if (!deleted) continue;
                store.save();
                partner->refreshLocally();
            }

            // The local refreshes run after their conversation's own save, so this last save
            // stores whatever they changed.
            store.save();
        }
    }
}
