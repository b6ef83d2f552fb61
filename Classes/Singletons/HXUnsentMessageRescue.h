#pragma once
// Messages that never reached the service (pending or failed) live only in the local store. A
// store rebuild would lose them, so the rebuild sets them aside first, with their conversation's
// record, attachments and emoji, and puts them back into the new store: pending ones are sent by
// the next resend, failed ones keep their retry.

#include "Platform/CoreData/CDValue.h"

#include <map>
#include <string>
#include <vector>

struct HXRescuedObject {
    std::string entity;
    std::map<std::string, CDValue> values;
};

struct HXRescuedMessage {
    HXRescuedObject message;
    // The conversation (group or partner) and the relationship of the message that points to it.
    HXRescuedObject conversation;
    std::string conversationKey;
    // To-many children (attachments, emoji), by the message's relationship name.
    std::vector<std::pair<std::string, HXRescuedObject>> children;
};

namespace HXUnsentMessageRescue {
// Reads every pending or failed message of the calling thread's store. Nothing when the store
// cannot be read (a corrupt file keeps what it holds to itself).
std::vector<HXRescuedMessage> setAside();
// Inserts the messages, and their conversations where the new store has none, and saves.
// Returns how many messages were restored.
// Messages already in the store (by their client guid) are skipped. `saved` tells whether the
// store took them.
size_t restore(const std::vector<HXRescuedMessage>& messages, bool* saved = nullptr);

// The set-aside messages on disk while the store is rebuilt, so that a client killed between the
// old store's removal and the restore's save still has them at its next start. Written whole
// (owner-only) before the old store goes; forgotten once the new store holds them.
bool keep(const std::vector<HXRescuedMessage>& messages);
void forget();
// At a start: what a rebuild cut short left on disk goes into the store, then the file goes.
// Returns how many messages were restored.
size_t restoreLeftOver();
}  // namespace HXUnsentMessageRescue
