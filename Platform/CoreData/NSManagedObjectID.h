#pragma once
// The identity of a stored object: its entity, its row id in its tree's table and the store it
// lives in. A value: it can cross threads and be resolved in any context of the same store.
// An inserted object has a temporary id until the save that writes it.

#include <cstdint>
#include <functional>
#include <string>

class NSEntityDescription;

class NSManagedObjectID {
public:
    NSManagedObjectID() = default;
    NSManagedObjectID(const NSEntityDescription* entity, std::int64_t rowID, bool temporary, std::uint64_t storeID)
        : entity_(entity), rowID_(rowID), temporary_(temporary), storeID_(storeID) {}

    const NSEntityDescription* entity() const { return entity_; }
    std::int64_t rowID() const { return rowID_; }
    bool isTemporaryID() const { return temporary_; }
    std::uint64_t storeID() const { return storeID_; }
    bool isValid() const { return entity_ != nullptr; }
    explicit operator bool() const { return isValid(); }

    // "x-coredata://<store>/<Entity>/p<row>" ("t<n>" for a temporary id).
    std::string URIRepresentation() const;

    // Ids of one tree compare by row: the same row is the same object whichever entity of the
    // tree the id was made with.
    bool operator==(const NSManagedObjectID& other) const;
    bool operator!=(const NSManagedObjectID& other) const { return !(*this == other); }
    bool operator<(const NSManagedObjectID& other) const;
    std::size_t hash() const;

private:
    const NSEntityDescription* entity_ = nullptr;
    std::int64_t rowID_ = 0;
    bool temporary_ = false;
    std::uint64_t storeID_ = 0;
};

template <>
struct std::hash<NSManagedObjectID> {
    std::size_t operator()(const NSManagedObjectID& id) const noexcept { return id.hash(); }
};
