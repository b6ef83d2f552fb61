#pragma once
// Attributed text that tells its layout managers of every edit: which characters changed and by
// how much the length moved. Edits between beginEditing and endEditing are told once, at the end.

#include "Platform/Text/NSAttributedString.h"

#include <memory>
#include <vector>

class NSLayoutManager;

class NSTextStorage : public NSMutableAttributedString {
public:
    NSTextStorage() = default;
    explicit NSTextStorage(const NSAttributedString& text) : NSMutableAttributedString(text) {}
    ~NSTextStorage();
    NSTextStorage(const NSTextStorage&) = delete;
    NSTextStorage& operator=(const NSTextStorage&) = delete;
    static std::shared_ptr<NSTextStorage> create() { return std::make_shared<NSTextStorage>(); }

    // The storage holds its layout managers.
    void addLayoutManager(const std::shared_ptr<NSLayoutManager>& manager);
    void removeLayoutManager(const std::shared_ptr<NSLayoutManager>& manager);
    const std::vector<std::shared_ptr<NSLayoutManager>>& layoutManagers() const { return managers_; }

    // The editing operations (each one tells the layout managers).
    void replaceCharactersInRangeWithString(NSRange range, std::string_view text);
    void replaceCharactersInRangeWithAttributedString(NSRange range, const NSAttributedString& text);
    void insertAttributedStringAtIndex(const NSAttributedString& text, NSUInteger index);
    void appendAttributedString(const NSAttributedString& text);
    void deleteCharactersInRange(NSRange range);
    void setAttributedString(const NSAttributedString& text);
    void setAttributesRange(const NSAttributes& attributes, NSRange range);
    void addAttributeValueRange(const std::string& name, const NSAttributeValue& value, NSRange range);
    void addAttributesRange(const NSAttributes& attributes, NSRange range);
    void removeAttributeRange(std::string_view name, NSRange range);
    void beginEditing();
    void endEditing();

    // Of the edits being told: the changed range (in the new text) and the change of length.
    NSRange editedRange() const { return edited_; }
    NSInteger changeInLength() const { return delta_; }
    // Counts every told edit (a layout made for an older count is out of date).
    std::uint64_t generation() const { return generation_; }

private:
    void edited(NSRange oldRange, NSUInteger newLength);
    void attributesEdited(NSRange range);
    void processEditing();
    std::vector<std::shared_ptr<NSLayoutManager>> managers_;
    int nesting_ = 0;
    bool pending_ = false;
    NSRange edited_{NSNotFound, 0};
    NSInteger delta_ = 0;
    std::uint64_t generation_ = 0;
};
