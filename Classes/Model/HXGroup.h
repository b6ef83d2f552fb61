#pragma once
// A group conversation: the group's own attributes, its members and its messages (lines). It
// reads the service's group JSON in two shapes (the older one of the group index, refresh and
// join, the newer one of the create and change answers), keeps the unread count, the failed-send
// flag and the signed-in user's standing in step with its lines and members, and answers the
// line queries of the chat and list screens.

#include "Classes/Model/_HXGroup.h"

#include "Platform/Foundation/NSLock.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXMember;
class HXLine;

class HXGroup : public _HXGroup {
public:
    // The process-wide lock that group merges hold around fetch-or-insert, update and save.
    static NSLock& groupLock();
    // Finds or inserts the group and reads the older JSON only when it changed; none without "id".
    static std::shared_ptr<HXGroup> groupWithDictionary(const nlohmann::json& dictionary);
    void updateMembers(const nlohmann::json& members);
    void updateWithDictionary(const nlohmann::json& dictionary) override;
    void updateWithV2Dictionary(const nlohmann::json& dictionary);

    static std::shared_ptr<HXGroup> mostRecentlyUpdatedGroup();
    static std::shared_ptr<HXGroup> groupWithId(const std::optional<std::string>& groupId);
    static std::shared_ptr<HXGroup> groupWithLinesById(const std::optional<std::string>& groupId);
    static std::shared_ptr<HXGroup> groupWithPhoneNumber(const std::optional<std::string>& phoneNumber);
    static std::shared_ptr<HXGroup> groupWithTopic(const std::optional<std::string>& name);

    std::shared_ptr<HXMember> deviceUser();
    void deleteMemberWithId(const std::string& memberId);
    std::shared_ptr<HXMember> creator() const;
    std::vector<std::shared_ptr<HXLine>> sortedLines() const;
    std::vector<std::shared_ptr<HXLine>> unreadLines() const;
    std::shared_ptr<HXLine> lastTrustedLine();
    std::shared_ptr<HXLine> lastLine() const;
    std::shared_ptr<HXLine> lastNonSystemLine() const;
    std::shared_ptr<HXLine> firstLine();
    std::optional<std::string> lookupMostRecentLineBlurb() const;
    void updateUnreadCount();
    void updateFailedFlag();
    void markAllLinesRead();
    std::optional<std::string> memberNames();
    bool hasUnreadMessages();
    void clearMemberNames() { memberNames_.reset(); }
    std::string description() const override;
    void awakeFromSnapshotEvents(unsigned flags) override;
    void updateMutedStatus();
    std::string chatTypeForGroup() const;
    bool isGroupShowing() const;
    std::shared_ptr<HXLine> typingEventMessage() const;
    bool isPrivate() const;
    bool isOpen() const;
    bool hasNoMembers() const;
    bool hasDefaultGroupName() const;
    bool sharable() const;
    void prepareForDeletion() override;
    void setAddingMembers(bool adding) { addingMembers_ = adding; }
    void setAddingMembersUpdateOnMainQueue(bool adding, bool updateOnMainQueue);
    bool addingMembers() const { return addingMembers_; }
    // Drops the cached member, member names and lines.
    void cleanStuff();

private:
    std::shared_ptr<HXLine> newestLineWhere(const std::string& format, bool ascending = false) const;
    bool updateTimeUnchanged(const nlohmann::json& dictionary) const;
    void mergeMemberList(const nlohmann::json& dictionary);

    // The cached objects belong to the group's context, which keeps them; weak, so that a
    // cached member or line never keeps its group alive past the context.
    std::weak_ptr<HXMember> deviceUser_;
    std::optional<std::string> memberNames_;
    std::weak_ptr<HXLine> firstLine_;
    std::weak_ptr<HXLine> lastTrustedLine_;
    bool addingMembers_ = false;
};
