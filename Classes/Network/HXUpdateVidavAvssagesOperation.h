#pragma once
// Merges a page of a group's messages into the store: the newest page (mode 1) or an older one
// (mode 0). Stored messages are matched by id, then by the client guid of a message sent from this
// device; missing ones are inserted; flags, unread marks, the group's last message and its inbox
// detail follow. A newest page of 20 that shares nothing with what is stored leaves a gap: the
// stored messages stay, and older pages are fetched and merged until one meets them (at most
// kGapPagesToFill). A like made while the operation lives makes it drop its merge and ask for a
// fresh one.
//
//   auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
//   operation->setGroupId(groupId);
//   operation->setUpdateMode(1);
//   HXAPIClient::sharedV3Client().getPathParametersAndOperation("groups/" + id + "/messages", {}, operation);
#include "Classes/Network/HXBaseOperation.h"

#include <atomic>
#include <optional>
#include <string>

class HXUpdateVidavAvssagesOperation : public HXBaseOperation {
public:
    HXUpdateVidavAvssagesOperation();
    ~HXUpdateVidavAvssagesOperation() override;

    void favoriteWasSet() { setAFavoriteWhileProcessing_ = true; }
    void performOperation() override;
    std::string operationName() const override { return "HXUpdateVidavAvssagesOperation"; }

    int updateMode() const { return updateMode_; }
    void setUpdateMode(int mode) { updateMode_ = mode; }
    const std::string& groupId() const { return groupId_; }
    void setGroupId(const std::string& groupId) { groupId_ = groupId; }
    bool setAFavoriteWhileProcessing() const { return setAFavoriteWhileProcessing_; }

    // Older pages fetched at most to close a gap behind a newest page (20 messages each).
    static constexpr int kGapPagesToFill = 25;

private:
    std::string groupId_;
    // For an older page fetched to close a gap: how many more may follow.
    int gapPagesLeft_ = 0;
    int updateMode_ = 0;
    std::atomic<bool> setAFavoriteWhileProcessing_{false};
};
