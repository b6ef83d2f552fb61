/*
 * Keeps text as UTF-16 with a UTF-8 copy beside it, and its attributes as a list of runs whose
 * lengths add up to the text's length. Reading walks that list from the front, adding up lengths
 * to find where a run starts. Attribute edits clamp the range, split runs at both ends, change the
 * runs between, then merge equal neighbours. Text edits all pass through one replace routine that
 * updates runs and text together. Equality and hashing compare run lists directly, so each edit
 * must end with neighbours merged.
 */
#include "Platform/Text/NSAttributedString.h"

#include "Platform/Foundation/NSString.h"

#include <algorithm>
#include <cstdio>
#include <functional>

// Tries the three numeric kinds in turn and widens to double, so true reads as 1.0. A string such
// as "12" is not parsed and gives nothing.
std::optional<double> numberAttribute(const NSAttributes& attributes, std::string_view name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) return std::nullopt;
    if (auto* d = std::get_if<double>(&it->second)) return *d;
    if (auto* i = std::get_if<NSInteger>(&it->second)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<CGColor> foregroundColorAttribute(const NSAttributes& attributes) {
    // A value of another kind under the first key counts as absent, so the second key is still
    // tried.
    if (auto* c = attributeValue<CGColor>(attributes, NSForegroundColorAttributeName)) return *c;
    if (auto* c = attributeValue<CGColor>(attributes, kCTForegroundColorAttributeName)) return *c;
    return std::nullopt;
}

// A new kind in NSAttributeValue needs its own overload in the visitor, or an implicit conversion
// may pick the wrong one.
std::string describeAttributeValue(const NSAttributeValue& value) {
    struct Visitor {
        std::string operator()(bool b) const { return b ? "YES" : "NO"; }
        std::string operator()(NSInteger i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[32];
            // %g keeps six significant digits and drops trailing zeros: 12.0 prints as 12, 1.5 as
            // 1.5.
            std::snprintf(buf, sizeof buf, "%g", d);
            return buf;
        }
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const CGColor& c) const { return c.description(); }
        std::string operator()(const UIFont& f) const { return f.description(); }
        std::string operator()(const NSParagraphStyle& p) const {
            char buf[128];
            std::snprintf(buf, sizeof buf, "paragraph(align %d, break %d, min %g, max %g)", p.alignment,
                          p.lineBreakMode, p.minimumLineHeight, p.maximumLineHeight);
            return buf;
        }
        std::string operator()(const CTRunDelegate& d) const {
            char buf[96];
            std::snprintf(buf, sizeof buf, "box(%g, %g, %g)", d.ascent(), d.descent(), d.width());
            return buf;
        }
    };
    return std::visit(Visitor{}, value);
}

NSAttributedString::NSAttributedString(std::string_view text, NSAttributes attributes) {
    setText(NSString::toUTF16(text));
    // Empty text gets no run and drops the attributes, so every stored run covers at least one
    // code unit.
    if (!text_.empty()) runs_.push_back({text_.size(), std::move(attributes)});
}

NSAttributedString NSAttributedString::fromUTF16(std::u16string text, NSAttributes attributes) {
    NSAttributedString s;
    s.setText(std::move(text));
    if (!s.text_.empty()) s.runs_.push_back({s.text_.size(), std::move(attributes)});
    return s;
}

// Changes both encodings together so that string() and utf16() agree. It leaves the runs alone:
// the caller must make their lengths add up to the new length. The whole text is converted again
// on each call.
void NSAttributedString::setText(std::u16string text) {
    text_ = std::move(text);
    utf8_ = NSString::fromUTF16(text_);
}

NSRange NSAttributedString::clamp(NSRange r) const {
    NSUInteger len = text_.size();
    NSUInteger loc = std::min<NSUInteger>(r.location, len);
    // Bounding the length by what remains avoids adding location and length, which could overflow.
    // With 5 units, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    NSUInteger n = std::min<NSUInteger>(r.length, len - loc);
    return {loc, n};
}

std::pair<std::size_t, NSUInteger> NSAttributedString::runAt(NSUInteger index) const {
    NSUInteger start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        // Runs are half-open: with lengths 3 and 2, index 3 belongs to the second run and gives
        // {1, 3}. An index at or past the end gives the run count, which callers must test before
        // using it.
        if (index < start + runs_[i].length) return {i, start};
        start += runs_[i].length;
    }
    return {runs_.size(), start};
}

NSAttributes NSAttributedString::attributesAtIndex(NSUInteger index, NSRange* effectiveRange) const {
    auto [i, start] = runAt(index);
    if (i >= runs_.size()) {
        if (effectiveRange) *effectiveRange = {text_.size(), 0};
        return {};
    }
    if (effectiveRange) *effectiveRange = {start, runs_[i].length};
    return runs_[i].attributes;
}

std::optional<NSAttributeValue> NSAttributedString::attributeAtIndex(std::string_view name, NSUInteger index,
                                                                     NSRange* effectiveRange) const {
    auto [i, start] = runAt(index);
    if (i >= runs_.size()) {
        if (effectiveRange) *effectiveRange = {text_.size(), 0};
        return std::nullopt;
    }
    // Returns a pointer into the run's own map, with nullptr for an absent attribute, so that
    // absence can be compared like a value.
    auto valueOf = [&](std::size_t k) -> const NSAttributeValue* {
        auto it = runs_[k].attributes.find(name);
        return it == runs_[k].attributes.end() ? nullptr : &it->second;
    };
    const NSAttributeValue* v = valueOf(i);
    auto same = [&](std::size_t k) {
        const NSAttributeValue* w = valueOf(k);
        return (v == nullptr && w == nullptr) || (v && w && *v == *w);
    };
    // Adjacent runs may differ in other attributes yet share this one, so the range grows both
    // ways. With lengths 2, 3, 4 and this value equal in the first two only, index 1 gives {0, 5}.
    // This precedes the absence check below so that a missing attribute also reports its range.
    if (effectiveRange) {
        NSUInteger lo = start, hi = start + runs_[i].length;
        // The test reads k before lowering it, so the unsigned counter stops after run 0 without
        // indexing below it.
        for (std::size_t k = i; k-- > 0 && same(k);) lo -= runs_[k].length;
        for (std::size_t k = i + 1; k < runs_.size() && same(k); ++k) hi += runs_[k].length;
        *effectiveRange = {lo, hi - lo};
    }
    if (!v) return std::nullopt;
    return *v;
}

NSAttributedString NSAttributedString::attributedSubstringFromRange(NSRange range) const {
    range = clamp(range);
    NSAttributedString out;
    out.setText(text_.substr(range.location, range.length));
    NSUInteger start = 0;
    for (const Run& r : runs_) {
        // Intersects the run with the range. For a run outside it b can be below a, so b - a is
        // taken only after the comparison; unsigned subtraction would wrap.
        NSUInteger a = std::max(start, range.location), b = std::min(start + r.length, NSMaxRange(range));
        if (b > a) out.runs_.push_back({b - a, r.attributes});
        start += r.length;
    }
    return out;
}

void NSAttributedString::enumerateAttributesInRange(
    NSRange range, const std::function<void(const NSAttributes&, NSRange, bool&)>& block) const {
    range = clamp(range);
    NSUInteger start = 0;
    bool stop = false;
    // The block may change the attributes of a mutable string within its range, as the platform
    // allows: the walk goes over the runs as they were when it began.
    const std::vector<Run> runs = runs_;
    for (const Run& r : runs) {
        NSUInteger a = std::max(start, range.location), b = std::min(start + r.length, NSMaxRange(range));
        if (b > a) {
            block(r.attributes, {a, b - a}, stop);
            if (stop) return;
        }
        start += r.length;
        // Later runs start at or after the range's end and cannot overlap it.
        if (start >= NSMaxRange(range)) break;
    }
}

void NSAttributedString::enumerateAttributeInRange(
    std::string_view name, NSRange range, const std::function<void(const NSAttributeValue*, NSRange, bool&)>& block) const {
    range = clamp(range);
    // `current` and `pending` hold a stretch not yet reported. A stretch reaches the block only
    // once a different value, or the end of the walk, shows that it is complete.
    const NSAttributeValue* current = nullptr;
    NSRange pending{range.location, 0};
    bool stop = false;
    NSUInteger start = 0;
    // As above: changes the block makes leave the walk (and `current`) on the runs it began with.
    const std::vector<Run> runs = runs_;
    for (const Run& r : runs) {
        NSUInteger a = std::max(start, range.location), b = std::min(start + r.length, NSMaxRange(range));
        start += r.length;
        if (b <= a) continue;
        auto it = r.attributes.find(name);
        const NSAttributeValue* v = it == r.attributes.end() ? nullptr : &it->second;
        // The length test keeps the first overlapping run from joining the empty initial stretch
        // when the attribute is absent from both. Pieces of lengths 2, 3, 4 with values A, A, B
        // are reported as lengths 5 and 4.
        bool same = pending.length > 0 && ((v == nullptr && current == nullptr) || (v && current && *v == *current));
        if (same) {
            pending.length += b - a;
        } else {
            if (pending.length > 0) {
                block(current, pending, stop);
                if (stop) return;
            }
            current = v;
            pending = {a, b - a};
        }
    }
    // Reports the last stretch, which no later change of value has flushed. An empty range leaves
    // the length at 0, so the block is not called.
    if (pending.length > 0) block(current, pending, stop);
}

// Strings that compare equal hash equal, since both use the same text, run lengths and attributes.
// Several kinds, such as strings and paragraph styles, add only their key and kind, so values
// differing there collide and equality must decide.
std::size_t NSAttributedString::hash() const {
    std::size_t h = std::hash<std::u16string>()(text_);
    for (const Run& r : runs_) {
        h = h * 1000003u ^ r.length;
        for (const auto& [k, v] : r.attributes) {
            h = h * 31u ^ std::hash<std::string>()(k);
            h = h * 31u ^ v.index();
            if (auto* d = std::get_if<double>(&v)) h ^= std::hash<double>()(*d);
            if (auto* f = std::get_if<UIFont>(&v)) h ^= std::hash<std::string>()(f->fontName()) ^ std::hash<double>()(f->pointSize());
            if (auto* c = std::get_if<CGColor>(&v)) h ^= std::hash<double>()(c->red() + 3 * c->green() + 7 * c->blue() + 11 * c->alpha());
        }
    }
    return h;
}

std::string NSAttributedString::description() const {
    std::string out;
    NSUInteger start = 0;
    for (const Run& r : runs_) {
        // Run lengths count UTF-16 units, so the piece is cut from the UTF-16 text and then
        // converted. A run prints like hi{NSKern = 2; }, with attributes in key order.
        out += NSString::fromUTF16(text_.substr(start, r.length)) + "{";
        for (const auto& [k, v] : r.attributes) out += k + " = " + describeAttributeValue(v) + "; ";
        out += "}";
        start += r.length;
    }
    return out;
}

std::size_t NSAttributedString::splitAt(NSUInteger index) {
    NSUInteger start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        // An existing boundary is returned as it is, so no empty run is made and a repeated split
        // changes nothing.
        if (index == start) return i;
        if (index < start + runs_[i].length) {
            // The tail is built before the head is shortened because its length depends on the old
            // one. Splitting a run of 10 that starts at 0 at index 4 leaves 4 and inserts 6 after
            // it, with the same attributes.
            Run tail{start + runs_[i].length - index, runs_[i].attributes};
            runs_[i].length = index - start;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        start += runs_[i].length;
    }
    // An index at the end of the text gives the run count, which callers use as the end of a
    // half-open span of runs.
    return runs_.size();
}

// Restores the rule that neighbouring runs differ and none is empty. Without it, equal text with
// equal attributes could compare unequal because its runs were cut differently.
void NSAttributedString::coalesce() {
    std::vector<Run> out;
    for (Run& r : runs_) {
        if (r.length == 0) continue;
        if (!out.empty() && out.back().attributes == r.attributes)
            out.back().length += r.length;
        else
            out.push_back(std::move(r));
    }
    runs_ = std::move(out);
}

void NSMutableAttributedString::modifyRuns(NSRange range, const std::function<void(NSAttributes&)>& change) {
    range = clamp(range);
    // Returns before splitting, so an empty range leaves the runs untouched.
    if (range.length == 0) return;
    // The start is split first: splitting at the later end inserts only after `first`, so that
    // index stays valid. For one run of 10 and the range {3, 4}, the runs become 3, 4, 3 with
    // first 1 and last 2, and only the middle one changes.
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(NSMaxRange(range));
    for (std::size_t i = first; i < last; ++i) change(runs_[i].attributes);
    coalesce();
}

void NSMutableAttributedString::setAttributesRange(const NSAttributes& attributes, NSRange range) {
    modifyRuns(range, [&](NSAttributes& a) { a = attributes; });
}

void NSMutableAttributedString::addAttributeValueRange(const std::string& name, const NSAttributeValue& value,
                                                       NSRange range) {
    // Replaces the value if the name is already there and keeps the other attributes, unlike
    // setAttributesRange, which swaps the whole dictionary.
    modifyRuns(range, [&](NSAttributes& a) { a.insert_or_assign(name, value); });
}

void NSMutableAttributedString::addAttributesRange(const NSAttributes& attributes, NSRange range) {
    modifyRuns(range, [&](NSAttributes& a) {
        for (const auto& [k, v] : attributes) a.insert_or_assign(k, v);
    });
}

void NSMutableAttributedString::removeAttributeRange(std::string_view name, NSRange range) {
    modifyRuns(range, [&](NSAttributes& a) {
        auto it = a.find(name);
        if (it != a.end()) a.erase(it);
    });
}

void NSMutableAttributedString::replaceCharactersInRangeWithAttributedString(NSRange range, const NSAttributedString& text) {
    range = clamp(range);
    // Both splits come before the erase, so whole runs can be removed. For an empty range both
    // give the same index: nothing is erased and the new runs go in at that boundary.
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(NSMaxRange(range));
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), text.runs().begin(), text.runs().end());
    std::u16string t = text_;
    // The text must change by the same range as the runs above, or their lengths would no longer
    // add up to it.
    t.replace(range.location, range.length, text.utf16());
    setText(std::move(t));
    // Merges at the seams, where inserted runs may match their neighbours or a deletion may bring
    // two equal runs together.
    coalesce();
}

void NSMutableAttributedString::replaceCharactersInRangeWithString(NSRange range, std::string_view text) {
    range = clamp(range);
    NSAttributes attrs;
    // Attributes are copied out before the edit removes the run they come from. In an empty string
    // no branch applies and the new text has none.
    if (range.length > 0)
        attrs = attributesAtIndex(range.location);
    else if (range.location > 0)
        attrs = attributesAtIndex(range.location - 1);
    else if (!text_.empty())
        attrs = attributesAtIndex(0);
    replaceCharactersInRangeWithAttributedString(range, NSAttributedString(text, std::move(attrs)));
}

void NSMutableAttributedString::insertAttributedStringAtIndex(const NSAttributedString& text, NSUInteger index) {
    replaceCharactersInRangeWithAttributedString({index, 0}, text);
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& text) {
    replaceCharactersInRangeWithAttributedString({length(), 0}, text);
}

void NSMutableAttributedString::appendString(std::string_view text) { replaceCharactersInRangeWithString({length(), 0}, text); }

void NSMutableAttributedString::deleteCharactersInRange(NSRange range) {
    replaceCharactersInRangeWithAttributedString(range, NSAttributedString());
}

void NSMutableAttributedString::setAttributedString(const NSAttributedString& text) {
    // Assigns the base part whole, so text, UTF-8 copy and runs are replaced together and need no
    // merging.
    static_cast<NSAttributedString&>(*this) = text;
}
