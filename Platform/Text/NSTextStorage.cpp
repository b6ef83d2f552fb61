/*
 * Wraps the base class's editing operations so that layout managers hear of each change. An
 * operation changes the text first, then edited() merges its range and length change into the
 * pending edit, and processEditing() reports that once no beginEditing is open. Managers are
 * shared, but each points back to its storage with a raw pointer, which is kept in step here.
 */
#include "Platform/Text/NSTextStorage.h"

#include "Platform/Text/NSLayoutManager.h"

#include <algorithm>

NSTextStorage::~NSTextStorage() {
    // Managers can outlive the storage, so their back pointers must be cleared.
    for (auto& m : managers_) m->storage_ = nullptr;
}

void NSTextStorage::addLayoutManager(const std::shared_ptr<NSLayoutManager>& manager) {
    if (!manager || std::find(managers_.begin(), managers_.end(), manager) != managers_.end()) return;
    // A manager serves one storage at a time, so it leaves its old one first.
    if (manager->storage_ && manager->storage_ != this) manager->storage_->removeLayoutManager(manager);
    managers_.push_back(manager);
    manager->storage_ = this;
    manager->invalidate();
}

void NSTextStorage::removeLayoutManager(const std::shared_ptr<NSLayoutManager>& manager) {
    auto it = std::find(managers_.begin(), managers_.end(), manager);
    if (it == managers_.end()) return;
    (*it)->storage_ = nullptr;
    (*it)->invalidate();
    // Erasing comes last because it may release the last reference to the manager.
    managers_.erase(it);
}

// oldRange is in the text before the edit and newLength is what replaced it. Pending {10, 5}
// merged with a one-for-one replacement at 4 gives {4, 11}.
void NSTextStorage::edited(NSRange oldRange, NSUInteger newLength) {
    NSRange r{oldRange.location, newLength};
    if (edited_.location == NSNotFound) {
        edited_ = r;
    } else {
        NSUInteger a = std::min(edited_.location, r.location);
        NSUInteger b = std::max(NSMaxRange(edited_), NSMaxRange(r));
        edited_ = {a, b - a};
    }
    // Both lengths are made signed first, since a deletion gives a negative change.
    delta_ += static_cast<NSInteger>(newLength) - static_cast<NSInteger>(oldRange.length);
    pending_ = true;
    if (nesting_ == 0) processEditing();
}

void NSTextStorage::attributesEdited(NSRange range) { edited(range, range.length); }

void NSTextStorage::processEditing() {
    if (!pending_) return;
    pending_ = false;
    NSRange r = edited_;
    // Later deletions can leave the merged range past the end: {0, 12} in a text that is now empty
    // becomes {0, 0}.
    r.location = std::min<NSUInteger>(r.location, length());
    r.length = std::min<NSUInteger>(r.length, length() - r.location);
    ++generation_;
    // The loop runs over a copy, so a manager may be added or removed during the calls. The edited
    // range and delta are reset only afterwards, so managers can still read them.
    for (auto& m : std::vector<std::shared_ptr<NSLayoutManager>>(managers_)) m->processEditingForTextStorage(this, r, delta_);
    edited_ = {NSNotFound, 0};
    delta_ = 0;
}

void NSTextStorage::replaceCharactersInRangeWithString(NSRange range, std::string_view text) {
    NSRange r = clamp(range);
    NSUInteger before = length();
    NSMutableAttributedString::replaceCharactersInRangeWithString(r, text);
    // The inserted length comes from the text's growth, because text.size() counts bytes while
    // ranges count UTF-16 units. Replacing 2 of 10 units and ending with 9 gives 9 + 2 - 10 = 1.
    edited(r, length() + r.length - before);
}

void NSTextStorage::replaceCharactersInRangeWithAttributedString(NSRange range, const NSAttributedString& text) {
    NSRange r = clamp(range);
    NSMutableAttributedString::replaceCharactersInRangeWithAttributedString(r, text);
    edited(r, text.length());
}

void NSTextStorage::insertAttributedStringAtIndex(const NSAttributedString& text, NSUInteger index) {
    // An index past the end appends.
    replaceCharactersInRangeWithAttributedString({std::min(index, length()), 0}, text);
}

void NSTextStorage::appendAttributedString(const NSAttributedString& text) {
    replaceCharactersInRangeWithAttributedString({length(), 0}, text);
}

void NSTextStorage::deleteCharactersInRange(NSRange range) { replaceCharactersInRangeWithString(range, ""); }

void NSTextStorage::setAttributedString(const NSAttributedString& text) {
    replaceCharactersInRangeWithAttributedString({0, length()}, text);
}

void NSTextStorage::setAttributesRange(const NSAttributes& attributes, NSRange range) {
    NSMutableAttributedString::setAttributesRange(attributes, range);
    // Attribute changes keep the length, so the range can be clamped afterwards and the delta
    // stays unchanged.
    attributesEdited(clamp(range));
}

void NSTextStorage::addAttributeValueRange(const std::string& name, const NSAttributeValue& value, NSRange range) {
    NSMutableAttributedString::addAttributeValueRange(name, value, range);
    attributesEdited(clamp(range));
}

void NSTextStorage::addAttributesRange(const NSAttributes& attributes, NSRange range) {
    NSMutableAttributedString::addAttributesRange(attributes, range);
    attributesEdited(clamp(range));
}

void NSTextStorage::removeAttributeRange(std::string_view name, NSRange range) {
    NSMutableAttributedString::removeAttributeRange(name, range);
    attributesEdited(clamp(range));
}

void NSTextStorage::beginEditing() { ++nesting_; }

void NSTextStorage::endEditing() {
    // An unmatched call is ignored, and only the outermost one reports; with no edits pending,
    // nothing is told.
    if (nesting_ > 0 && --nesting_ == 0) processEditing();
}
