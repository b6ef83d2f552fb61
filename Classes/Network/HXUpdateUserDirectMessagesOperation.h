#pragma once
// Merges a page of a direct conversation's messages, and the partner's read receipt, into the
// store: the newest page (mode 1) or an older one (mode 0), matched by id and then by client guid
// as for groups. A newest page of 20 that shares nothing with what is stored leaves a gap, closed
// as a group's is: the stored messages stay, and older pages are fetched and merged until one
// meets them (at most kGapPagesToFill). A status of 404 is an empty answer; its read receipt still
// applies, and the read mark never moves back to an older message.
#include "Classes/Network/HXBaseOperation.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

class HXUpdateUserDirectMessagesOperation : public HXBaseOperation {
public:
    HXUpdateUserDirectMessagesOperation();
    ~HXUpdateUserDirectMessagesOperation() override;

    void favoriteWasSet() { setAFavoriteWhileProcessing_ = true; }
    void performOperation() override;
    std::string operationName() const override { return "HXUpdateUserDirectMessagesOperation"; }

    int updateMode() const { return updateMode_; }
    void setUpdateMode(int mode) { updateMode_ = mode; }
    const std::string& userId() const { return userId_; }
    void setUserId(const std::string& userId) { userId_ = userId; }
    bool setAFavoriteWhileProcessing() const { return setAFavoriteWhileProcessing_; }

    // Older pages fetched at most to close a gap behind a newest page (20 messages each).
    static constexpr int kGapPagesToFill = 25;

private:
    // Asks for the page before the page's oldest message, merged by a new operation that may ask
    // for the next one in turn.
    void pageBackFrom(const nlohmann::json& page);

    // For an older page fetched to close a gap: how many more may follow.
    int gapPagesLeft_ = 0;
    std::atomic<bool> setAFavoriteWhileProcessing_{false};
    int updateMode_ = 0;
    std::string userId_;
};
