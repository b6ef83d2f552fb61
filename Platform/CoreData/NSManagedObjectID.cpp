/*
 * Writes ids as text and compares, orders and hashes them through the root of their entity tree,
 * so an id made with a parent entity matches the same row under a child entity.
 */
#include "Platform/CoreData/NSManagedObjectID.h"

#include "Platform/CoreData/NSEntityDescription.h"

std::string NSManagedObjectID::URIRepresentation() const {
    if (!entity_) return "";
    return "x-coredata://" + std::to_string(storeID_) + "/" + entity_->name + "/" + (temporary_ ? "t" : "p") +
           std::to_string(rowID_);
}

bool NSManagedObjectID::operator==(const NSManagedObjectID& other) const {
    if (rowID_ != other.rowID_ || temporary_ != other.temporary_ || storeID_ != other.storeID_) return false;
    if (entity_ == other.entity_) return true;
    if (!entity_ || !other.entity_) return false;
    return entity_->rootEntity() == other.entity_->rootEntity();
}

bool NSManagedObjectID::operator<(const NSManagedObjectID& other) const {
    auto ra = entity_ ? entity_->rootEntity() : nullptr;
    auto rb = other.entity_ ? other.entity_->rootEntity() : nullptr;
    // std::less gives unrelated pointers a total order, which a bare < does not promise.
    if (ra != rb) return std::less<const NSEntityDescription*>()(ra, rb);
    if (temporary_ != other.temporary_) return !temporary_;
    return rowID_ < other.rowID_;
}

std::size_t NSManagedObjectID::hash() const {
    // Equal ids may carry different entities of one tree, so the root is hashed in place of the
    // entity itself.
    auto root = entity_ ? entity_->rootEntity() : nullptr;
    std::size_t h = std::hash<const void*>()(root);
    h ^= std::hash<std::int64_t>()(rowID_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= (temporary_ ? 0x51ed27 : 0) + (storeID_ << 1);
    return h;
}
