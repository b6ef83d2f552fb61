#pragma once
// A message in a group.

#include "Classes/Model/_HXLine.h"

#include "Platform/Foundation/NSLock.h"

#include <memory>
#include <optional>
#include <string>

class HXLine : public _HXLine {
public:
    // "id" to lineId (a number as its decimal text), then the common reader.
    void updateWithDictionary(const nlohmann::json& dictionary) override;
    // By server id; none without a fetch for a value that is no text.
    static std::shared_ptr<HXLine> lineWithId(const nlohmann::json& lineId);
    std::string uniqueIdForMessage() const override;
    // The process-wide lock of group-message merges (not re-entrant).
    static NSLock& lineLock();

protected:
    std::optional<std::pair<std::string, std::string>> likePathIds() const override;
};
