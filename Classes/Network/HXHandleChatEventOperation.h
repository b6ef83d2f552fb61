#pragma once
// Applies one batch of real-time events of the user's channel (and read receipts of a direct
// conversation's channel) to the store: typing starts and stops, read receipts, new group and
// direct messages and new memberships. The real-time client makes one per batch and runs it at
// once on the data queue. Each kind is applied in one pass: one fetch of the conversations and one
// of the messages already stored (by id or by the client guid of a message sent from this
// device), then in-memory maps; the store is saved once per kind and slice of a batch (a burst
// is stored kInsertChunkSize messages at a time, so that its memory stays bounded).
//
// A message already stored is left alone, and so is a repeat of a message earlier in the same
// batch: an event the server delivers twice is applied once.
#include "Classes/Network/HXBaseOperation.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class HXHandleChatEventOperation : public HXBaseOperation {
public:
    HXHandleChatEventOperation() = default;
    explicit HXHandleChatEventOperation(nlohmann::json payload) { initWithPayload(std::move(payload)); }
    void initWithPayload(nlohmann::json payload) { payload_ = std::move(payload); }

    void processTypeStart(const nlohmann::json& event);
    void processTypeEnd(const nlohmann::json& event);
    void processTypeStartDM(const nlohmann::json& event);
    void processTypeEndDM(const nlohmann::json& event);
    void processReadReceipt(const nlohmann::json& event);
    void insertDirectMessages(const std::vector<nlohmann::json>& events);
    void insertMessages(const std::vector<nlohmann::json>& events);
    void performOperation() override;

    const nlohmann::json& payload() const { return payload_; }
    void setPayload(nlohmann::json payload) { payload_ = std::move(payload); }

    std::string operationName() const override { return "HXHandleChatEventOperation"; }

    // A burst's batch may be stored a slice at a time while its events still arrive (see
    // HXChatClient): such a slice is applied as this operation applies a whole batch, and the
    // batch's last part, handed over when the quiet period ends, knows how many events went ahead
    // of it, so that the log names the batch once with all its events.
    void setSliceAheadOfBatchEnd(bool slice) { sliceAhead_ = slice; }
    void setEventsStoredAhead(std::size_t count) { eventsStoredAhead_ = count; }

    // The message key lists of a batch: each subject's id (an "a" in front of a text id dropped)
    // and its client guid when it has one; the guids alone.
    struct KeyLists {
        std::vector<std::string> ids;
        std::vector<std::string> guids;
    };
    static KeyLists keyListsForEvents(const std::vector<nlohmann::json>& events);
    // A subject's id as the store keeps it: a text without a leading "a", a number as its decimal text.
    static std::optional<std::string> subjectId(const nlohmann::json& subject);

    static constexpr std::size_t kInsertChunkSize = 1000;

private:
    void insertInChunks(std::vector<nlohmann::json>& events,
                        const std::function<void(const std::vector<nlohmann::json>&)>& insert);
    nlohmann::json payload_;
    bool sliceAhead_ = false;
    std::size_t eventsStoredAhead_ = 0;
};
