#pragma once
// Attributed text: a string with attributes over ranges counted in UTF-16 code units.
//
// Attribute values are plain values (fonts, colours, numbers, strings, paragraph styles) or inline
// boxes (CTRunDelegate): a box of given ascent, descent and width that takes a character's place in
// layout, the way emoji placeholders leave room for the picture laid over them. Two run delegates
// are equal only when they are the same delegate.
//
// Ranges beyond the text are clamped to it (the platform raises for them; a client never should).

#include "Platform/CoreGraphics/CGColor.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Text/CTRunDelegate.h"
#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/UIFont.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Attribute names of the view layer.
inline constexpr const char* NSFontAttributeName = "NSFont";
inline constexpr const char* NSForegroundColorAttributeName = "NSColor";
inline constexpr const char* NSBackgroundColorAttributeName = "NSBackgroundColor";
inline constexpr const char* NSKernAttributeName = "NSKern";
inline constexpr const char* NSStrokeWidthAttributeName = "NSStrokeWidth";
inline constexpr const char* NSStrokeColorAttributeName = "NSStrokeColor";
inline constexpr const char* NSLigatureAttributeName = "NSLigature";
inline constexpr const char* NSUnderlineStyleAttributeName = "NSUnderline";
inline constexpr const char* NSUnderlineColorAttributeName = "NSUnderlineColor";
inline constexpr const char* NSStrikethroughStyleAttributeName = "NSStrikethrough";
inline constexpr const char* NSParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* NSLinkAttributeName = "NSLink";
inline constexpr const char* NSBaselineOffsetAttributeName = "NSBaselineOffset";

// Attribute names of the text-layout engine (some share the view layer's names).
inline constexpr const char* kCTFontAttributeName = "NSFont";
inline constexpr const char* kCTForegroundColorAttributeName = "CTForegroundColor";
inline constexpr const char* kCTForegroundColorFromContextAttributeName = "CTForegroundColorFromContext";
inline constexpr const char* kCTKernAttributeName = "NSKern";
inline constexpr const char* kCTLigatureAttributeName = "NSLigature";
inline constexpr const char* kCTParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* kCTStrokeWidthAttributeName = "NSStrokeWidth";
inline constexpr const char* kCTStrokeColorAttributeName = "NSStrokeColor";
inline constexpr const char* kCTUnderlineStyleAttributeName = "NSUnderline";
inline constexpr const char* kCTUnderlineColorAttributeName = "NSUnderlineColor";
inline constexpr const char* kCTSuperscriptAttributeName = "NSSuperScript";
inline constexpr const char* kCTRunDelegateAttributeName = "CTRunDelegate";
inline constexpr const char* kCTGlyphInfoAttributeName = "NSGlyphInfo";
inline constexpr const char* kCTCharacterShapeAttributeName = "NSCharacterShape";

// Underline styles (low bits: the line; 0x100 bits: the pattern).
enum NSUnderlineStyle : int {
    NSUnderlineStyleNone = 0x00,
    NSUnderlineStyleSingle = 0x01,
    NSUnderlineStyleThick = 0x02,
    NSUnderlineStyleDouble = 0x09,
    NSUnderlinePatternSolid = 0x000,
    NSUnderlinePatternDot = 0x100,
    NSUnderlinePatternDash = 0x200,
    NSUnderlinePatternDashDot = 0x300,
    NSUnderlinePatternDashDotDot = 0x400,
};
inline constexpr int kCTUnderlineStyleNone = 0;
inline constexpr int kCTUnderlineStyleSingle = 1;
inline constexpr int kCTUnderlineStyleThick = 2;
inline constexpr int kCTUnderlineStyleDouble = 9;

using NSAttributeValue = std::variant<bool, NSInteger, double, std::string, CGColor, UIFont, NSParagraphStyle, CTRunDelegate>;
using NSAttributes = std::map<std::string, NSAttributeValue, std::less<>>;

// Typed readings of an attribute dictionary; nothing when absent or of another kind.
template <typename T>
const T* attributeValue(const NSAttributes& attributes, std::string_view name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) return nullptr;
    return std::get_if<T>(&it->second);
}
// The answer points into the dictionary, so a temporary one (such as what `attributesAtIndex`
// returns) would leave it dangling: keep the dictionary in a variable first.
template <typename T>
const T* attributeValue(const NSAttributes&& attributes, std::string_view name) = delete;
// A number of any kind (boolean, integer, floating).
std::optional<double> numberAttribute(const NSAttributes& attributes, std::string_view name);
// The text colour: the view layer's key, else the layout engine's.
std::optional<CGColor> foregroundColorAttribute(const NSAttributes& attributes);
std::string describeAttributeValue(const NSAttributeValue& value);

class NSAttributedString {
public:
    struct Run {
        NSUInteger length;
        NSAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    NSAttributedString() = default;
    explicit NSAttributedString(std::string_view text, NSAttributes attributes = {});
    static NSAttributedString fromUTF16(std::u16string text, NSAttributes attributes = {});

    const std::string& string() const { return utf8_; }
    const std::u16string& utf16() const { return text_; }
    NSUInteger length() const { return text_.size(); }

    // The attributes at the index and the range of the run they hold over; empty beyond the end.
    NSAttributes attributesAtIndex(NSUInteger index, NSRange* effectiveRange = nullptr) const;
    // One attribute at the index; `effectiveRange` spans every neighbouring character with the same
    // value (or the same absence).
    std::optional<NSAttributeValue> attributeAtIndex(std::string_view name, NSUInteger index,
                                                     NSRange* effectiveRange = nullptr) const;
    NSAttributedString attributedSubstringFromRange(NSRange range) const;
    // Runs of identical attributes in order; `stop` ends the walk.
    void enumerateAttributesInRange(NSRange range,
                                    const std::function<void(const NSAttributes&, NSRange, bool& stop)>& block) const;
    // Runs of one attribute's value (nullptr where it is absent), merged across other changes.
    void enumerateAttributeInRange(std::string_view name, NSRange range,
                                   const std::function<void(const NSAttributeValue*, NSRange, bool& stop)>& block) const;
    const std::vector<Run>& runs() const { return runs_; }
    bool isEqualToAttributedString(const NSAttributedString& o) const { return *this == o; }
    bool operator==(const NSAttributedString& o) const { return text_ == o.text_ && runs_ == o.runs_; }
    std::size_t hash() const;
    std::string description() const;

protected:
    void setText(std::u16string text);
    // Ensures a run boundary at index; returns the run index starting there.
    std::size_t splitAt(NSUInteger index);
    void coalesce();
    NSRange clamp(NSRange r) const;
    std::pair<std::size_t, NSUInteger> runAt(NSUInteger index) const;   // run index, run start

    std::u16string text_;
    std::string utf8_;
    std::vector<Run> runs_;
};

class NSMutableAttributedString : public NSAttributedString {
public:
    NSMutableAttributedString() = default;
    explicit NSMutableAttributedString(std::string_view text, NSAttributes attributes = {})
        : NSAttributedString(text, std::move(attributes)) {}
    NSMutableAttributedString(const NSAttributedString& other) : NSAttributedString(other) {}

    // New text takes the attributes of the first replaced character, or of the character before an
    // insertion point (the first character's at the very start).
    void replaceCharactersInRangeWithString(NSRange range, std::string_view text);
    void replaceCharactersInRangeWithAttributedString(NSRange range, const NSAttributedString& text);
    void insertAttributedStringAtIndex(const NSAttributedString& text, NSUInteger index);
    void appendAttributedString(const NSAttributedString& text);
    void appendString(std::string_view text);   // with the last character's attributes
    void deleteCharactersInRange(NSRange range);
    void setAttributedString(const NSAttributedString& text);

    void setAttributesRange(const NSAttributes& attributes, NSRange range);
    void addAttributeValueRange(const std::string& name, const NSAttributeValue& value, NSRange range);
    void addAttributesRange(const NSAttributes& attributes, NSRange range);
    void removeAttributeRange(std::string_view name, NSRange range);
    void beginEditing() {}
    void endEditing() {}

private:
    void modifyRuns(NSRange range, const std::function<void(NSAttributes&)>& change);
};
