/*
 * Turns a storage's text into two views that are built on demand: laid-out lines with their
 * geometry, and a two-way map between characters and glyphs. Queries start with layoutNow() or
 * buildClusters(), so callers have no set-up order to keep. An edit makes both views stale, while
 * a change of container size drops just the lines; either rebuild can start from the older result.
 * Geometry and drawing turn a glyph range into characters, ask the layout for lines or boxes, and
 * shift the answer by layoutOrigin() into container coordinates. The first container alone gives
 * the size and padding used.
 */
#include "Platform/Text/NSLayoutManager.h"

#include "Platform/Text/NSTextContainer.h"
#include "Platform/Text/NSTextStorage.h"
#include "Platform/Text/PangoText.h"

#include <algorithm>
#include <cmath>

namespace {

// A UTF-16 pair is a high unit followed by a low one; either on its own is not a character.
bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// The line separator U+2028 is not counted here, so it neither forces a cluster of its own nor
// opens an extra line fragment.
bool isTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

// The lead byte tells the length and each following byte carries six bits: U+00E9 gives 0xC0 | 3
// and 0x80 | 0x29, that is C3 A9. Surrogate values must be replaced before the call, as they would
// come out as invalid UTF-8.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Containers are shared and may outlive the manager, so their raw back pointers are cleared. One
// that has since been given to another manager points there and is left alone.
NSLayoutManager::~NSLayoutManager() {
    for (auto& c : containers_)
        if (c->layoutManager_ == this) c->layoutManager_ = nullptr;
}

// Containers after the first are kept and point back here, but layoutNow() takes its size from the
// front one.
void NSLayoutManager::addTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (!container) return;
    containers_.push_back(container);
    container->layoutManager_ = this;
    invalidate();
}

void NSLayoutManager::invalidate() {
    // The last layout stays at hand: the next one is laid out from it, keeping what an edit left alone.
    if (layout_) previous_ = std::move(layout_);
    layout_.reset();
    // The maps and clusterText_ are left in place, because rebuildClustersAroundChange() patches
    // them instead of starting over.
    clustersValid_ = false;
}

// The edited range is not needed: the cluster rebuild finds the change by comparing the old and
// new text.
void NSLayoutManager::processEditingForTextStorage(NSTextStorage*, NSRange, NSInteger) { invalidate(); }

// Clusters depend on the text alone, so they stay valid here. The guard on layout_ matters when
// two changes come with no layout between them: the older previous_ is then kept rather than
// replaced by null.
void NSLayoutManager::textContainerChangedGeometry(NSTextContainer*) {
    if (layout_) previous_ = std::move(layout_);
    layout_.reset();
}

void NSLayoutManager::ensureLayoutForTextContainer(NSTextContainer*) { layoutNow(); }

std::shared_ptr<const TextLayout> NSLayoutManager::textLayout() { return layoutNow(); }

CGPoint NSLayoutManager::layoutOrigin() const {
    return {containers_.empty() ? 0 : containers_.front()->lineFragmentPadding(), 0};
}

// Every query that needs lines comes through here. Callers hold the returned pointer in a local,
// which keeps those lines alive even if layout_ is dropped meanwhile.
std::shared_ptr<const TextLayout> NSLayoutManager::layoutNow() {
    if (layout_) return layout_;
    NSAttributedString text = storage_ ? NSAttributedString(*storage_) : NSAttributedString();
    CGSize size{0, 0};
    if (!containers_.empty()) {
        const NSTextContainer& c = *containers_.front();
        // Padding is taken off both sides: a width of 100 with padding 5 leaves 90. A container
        // narrower than its padding gets 1, so that it is not mistaken for one without a width,
        // which passes 0.
        size.width = c.size().width > 0 ? std::max<CGFloat>(1, c.size().width - 2 * c.lineFragmentPadding()) : 0;
        // A height at or above the unlimited mark is passed on as 0.
        size.height = c.size().height >= NSTextContainer::kUnlimitedHeight ? 0 : c.size().height;
    }
    // Layouts are shared through the cache: the same text at the same width is laid out once.
    layout_ = TextLayout::cached(text, size, {}, previous_);
    // The old layout has served as the starting point and is let go, so at most one spare layout
    // is held between edits.
    previous_.reset();
    // The delegate is told after layout_ is set, so if it asks for geometry it gets the finished
    // layout instead of starting this again. It is held weakly and may be gone by now.
    if (auto d = delegate.lock(); d && !containers_.empty())
        d->layoutManagerDidCompleteLayoutForTextContainer(this, containers_.front().get(), true);
    return layout_;
}

namespace {

// Flag letters are U+1F1E6 to U+1F1FF, which all share the high unit D83C. An index at the last
// unit gives false, as no pair fits there.
bool isRegionalIndicatorAt(const std::u16string& t, NSUInteger i) {
    return i + 1 < t.size() && t[i] == 0xD83C && t[i + 1] >= 0xDDE6 && t[i + 1] <= 0xDDFF;
}

// Where the clusters of t[a, b) start (a always does): at every cursor position, and a line
// break always starts one of its own.
std::vector<NSUInteger> clusterStarts(const std::u16string& t, NSUInteger a, NSUInteger b) {
    std::vector<NSUInteger> starts;
    std::string utf8;
    // Three bytes for each unit is enough: a single unit takes at most three, and a surrogate pair
    // takes four for its two units.
    utf8.reserve((b - a) * 3);
    std::vector<NSUInteger> cpStart;   // UTF-16 start of each code point
    cpStart.reserve(b - a);
    for (std::size_t i = a; i < b;) {
        char32_t cp = t[i];
        std::size_t n = 1;
        if (isHigh(t[i]) && i + 1 < b && isLow(t[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            cp = 0x10000 + ((t[i] - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            n = 2;
        } else if (isHigh(t[i]) || isLow(t[i])) {
            // A lone surrogate becomes U+FFFD, which keeps the UTF-8 valid and still counts as one
            // code point, so that Pango's attributes stay in step with cpStart.
            cp = 0xFFFD;
        }
        cpStart.push_back(i);
        appendUTF8(utf8, cp);
        i += n;
    }
    // Pango fills one entry for each code point and one more for the position after the last.
    std::vector<PangoLogAttr> attrs(cpStart.size() + 1);
    {
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        // The level -1 tells Pango that the embedding direction is not known.
        pango_get_log_attrs(utf8.data(), static_cast<int>(utf8.size()), -1, pango_language_from_string("en"), attrs.data(),
                            static_cast<int>(attrs.size()));
    }
    // Attributes are indexed by code point, and cpStart leads back to UTF-16. The terminator tests
    // split what Pango keeps together: "a\r\n" starts clusters at 0, 1 and 2. The test for k == 0
    // comes first and guards the look at k - 1.
    for (std::size_t k = 0; k < cpStart.size(); ++k)
        if (k == 0 || attrs[k].is_cursor_position || isTerminator(t[cpStart[k]]) || isTerminator(t[cpStart[k - 1]]))
            starts.push_back(cpStart[k]);
    return starts;
}

}  // namespace

// Brings both maps up to date with the storage. Afterwards glyphToChar_ rises strictly from 0, and
// charToGlyph_ has one entry for each UTF-16 unit of clusterText_.
void NSLayoutManager::buildClusters() {
    if (clustersValid_) return;
    clustersValid_ = true;
    if (!storage_ || storage_->length() == 0) {
        glyphToChar_.clear();
        charToGlyph_.clear();
        clusterText_.clear();
        return;
    }
    const std::u16string& t = storage_->utf16();
    // The patch replaces glyphToChar_ alone; when it declines, the whole text is searched.
    if (!rebuildClustersAroundChange(t)) glyphToChar_ = clusterStarts(t, 0, t.size());
    // The reverse map is filled anew either way. For a letter followed by a surrogate pair,
    // glyphToChar_ is {0, 1} and charToGlyph_ becomes {0, 1, 1}.
    charToGlyph_.assign(t.size(), 0);
    for (std::size_t g = 0; g < glyphToChar_.size(); ++g) {
        NSUInteger end = g + 1 < glyphToChar_.size() ? glyphToChar_[g + 1] : t.size();
        for (NSUInteger u = glyphToChar_[g]; u < end; ++u) charToGlyph_[u] = g;
    }
    // Stored last, since the patch above still compares against the earlier text.
    clusterText_ = t;
}

// Returns false when the old maps cannot be used, and the caller then does the full search. For
// "abcdef" becoming "abcXdef", the common start and end are 3 units each, the window is 1 to 6 of
// the new text, and the last cluster moves from 5 to 6.
bool NSLayoutManager::rebuildClustersAroundChange(const std::u16string& t) {
    // Clusters of the text before the change, where the two texts differ, are found again from a
    // little before the change to a little after it; the rest are as they were, moved along.
    const std::u16string& o = clusterText_;
    // The size test makes sure that charToGlyph_ belongs to the old text before it is indexed with
    // old positions.
    if (o.empty() || glyphToChar_.empty() || charToGlyph_.size() != o.size()) return false;
    const NSUInteger shorter = std::min(o.size(), t.size());
    NSUInteger pre = 0;
    while (pre < shorter && o[pre] == t[pre]) ++pre;
    // The common end may not overlap the common start. For "aa" becoming "aaa" the start takes
    // both units, which leaves 0 for the end.
    NSUInteger suf = 0;
    while (suf < shorter - pre && o[o.size() - 1 - suf] == t[t.size() - 1 - suf]) ++suf;
    // Equal texts, as after a change of attributes alone, keep their clusters.
    if (pre == o.size() && o.size() == t.size()) return true;
    const NSUInteger oldEnd = o.size() - suf;
    // Negative for a deletion, which is why the index sums below go through the signed type.
    const NSInteger delta = static_cast<NSInteger>(t.size()) - static_cast<NSInteger>(o.size());
    // Two clusters either side of the change, and whole runs of flags (whose letters pair up
    // from the run's start).
    std::size_t gs = charToGlyph_[std::min<NSUInteger>(pre, o.size() - 1)];
    // Characters next to an edit can join it, as a combining mark joins the letter before it, so
    // the window starts before the change itself.
    gs = gs >= 2 ? gs - 2 : 0;
    while (gs > 0 && isRegionalIndicatorAt(o, glyphToChar_[gs])) --gs;
    // When the change reaches the end of the old text there is no tail to keep, and the window
    // runs to the end.
    std::size_t ge = oldEnd < o.size() ? charToGlyph_[oldEnd] + 2 : glyphToChar_.size();
    while (ge < glyphToChar_.size() && isRegionalIndicatorAt(o, glyphToChar_[ge])) ++ge;
    ge = std::min(ge, glyphToChar_.size());
    const NSUInteger wa = glyphToChar_[gs];
    const NSUInteger oldWb = ge < glyphToChar_.size() ? glyphToChar_[ge] : o.size();
    // The window's end lies in the common tail, so its place in the new text is the old one moved
    // by delta.
    const NSUInteger wb = static_cast<NSUInteger>(static_cast<NSInteger>(oldWb) + delta);
    // The window has to cover the whole change and hold at least one unit; otherwise kept clusters
    // could describe text that is no longer there.
    if (wa > pre || wb > t.size() || wb < t.size() - suf || wa >= wb) return false;
    std::vector<NSUInteger> g2c(glyphToChar_.begin(), glyphToChar_.begin() + static_cast<std::ptrdiff_t>(gs));
    std::vector<NSUInteger> mid = clusterStarts(t, wa, wb);
    g2c.insert(g2c.end(), mid.begin(), mid.end());
    // Clusters behind the window keep their shape and move by the change in length.
    for (std::size_t g = ge; g < glyphToChar_.size(); ++g)
        g2c.push_back(static_cast<NSUInteger>(static_cast<NSInteger>(glyphToChar_[g]) + delta));
    glyphToChar_ = std::move(g2c);
    return true;
}

NSUInteger NSLayoutManager::numberOfGlyphs() {
    buildClusters();
    return glyphToChar_.size();
}

NSUInteger NSLayoutManager::glyphIndexForCharacterAtIndex(NSUInteger charIndex) {
    buildClusters();
    if (charIndex >= charToGlyph_.size()) return glyphToChar_.size();
    return charToGlyph_[charIndex];
}

// Past the end, this and glyphIndexForCharacterAtIndex() each return the other side's length, so
// exclusive range ends convert without a special case.
NSUInteger NSLayoutManager::characterIndexForGlyphAtIndex(NSUInteger glyphIndex) {
    buildClusters();
    if (glyphIndex >= glyphToChar_.size()) return charToGlyph_.size();
    return glyphToChar_[glyphIndex];
}

// Widens to whole clusters. With a letter and a surrogate pair, characters {1, 1} give glyphs {1,
// 1}, and actualCharRange reports {1, 2}.
NSRange NSLayoutManager::glyphRangeForCharacterRange(NSRange charRange, NSRange* actualCharRange) {
    buildClusters();
    NSUInteger len = charToGlyph_.size();
    NSUInteger a = std::min(charRange.location, len);
    // The length is cut to what is left before it is added, so a huge length cannot overflow.
    NSUInteger e = std::min(a + std::min(charRange.length, len - a), len);
    NSUInteger ga = glyphIndexForCharacterAtIndex(a);
    // The end comes from the last character inside the range, plus one. Looking up e itself would
    // lose a cluster that the range ends in the middle of.
    NSUInteger ge = e == a ? ga : glyphIndexForCharacterAtIndex(e - 1) + 1;
    if (actualCharRange) {
        NSUInteger ca = characterIndexForGlyphAtIndex(ga), ce = characterIndexForGlyphAtIndex(ge);
        *actualCharRange = {ca, ce - ca};
    }
    return {ga, ge - ga};
}

NSRange NSLayoutManager::characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange) {
    buildClusters();
    NSUInteger n = glyphToChar_.size();
    NSUInteger ga = std::min(glyphRange.location, n);
    // Clamped as in glyphRangeForCharacterRange(): a range past the last glyph becomes empty at
    // the end of the text.
    NSUInteger ge = std::min(ga + std::min(glyphRange.length, n - ga), n);
    if (actualGlyphRange) *actualGlyphRange = {ga, ge - ga};
    NSUInteger ca = characterIndexForGlyphAtIndex(ga), ce = characterIndexForGlyphAtIndex(ge);
    return {ca, ce - ca};
}

CGRect NSLayoutManager::boundingRectForGlyphRangeInTextContainer(NSRange glyphRange, NSTextContainer*) {
    auto layout = layoutNow();
    NSRange chars = characterRangeForGlyphRange(glyphRange);
    CGPoint o = layoutOrigin();
    // The null rectangle is neutral in a union, and it still shows afterwards if no box was found.
    CGRect u = CGRectNull;
    for (const CGRect& r : layout->rectsForCharacterRange(chars)) u = CGRectUnion(u, r);
    if (CGRectIsNull(u)) {
        // Without boxes, as for an empty range, the answer is a zero-width rectangle at the caret.
        // The caret is already in container coordinates, so layoutOrigin() is not added again.
        CGRect c = caretRectForCharacterIndex(chars.location);
        return {{c.origin.x, c.origin.y}, {0, c.size.height}};
    }
    return CGRectOffset(u, o.x, o.y);
}

namespace {
NSInteger lineOfCharacter(const TextLayout& layout, NSUInteger index) {
    const auto& lines = layout.lines();
    auto it = std::upper_bound(lines.begin(), lines.end(), index,
                               [](NSUInteger v, const TextLine& l) { return v < NSMaxRange(l.range); });
    if (it != lines.end() && NSLocationInRange(index, it->range)) return static_cast<NSInteger>(it - lines.begin());
    return lines.empty() ? -1 : static_cast<NSInteger>(lines.size() - 1);
}

// The laid-out line holding the glyph, with its glyph range; none (and an empty range) when nothing is laid out.
const TextLine* lineOfGlyph(NSLayoutManager& manager, const TextLayout& layout, NSUInteger glyphIndex,
                            NSRange* effectiveGlyphRange) {
    NSInteger li = lineOfCharacter(layout, manager.characterIndexForGlyphAtIndex(glyphIndex));
    if (li < 0) {
        if (effectiveGlyphRange) *effectiveGlyphRange = {0, 0};
        return nullptr;
    }
    const TextLine& line = layout.lines()[li];
    if (effectiveGlyphRange) *effectiveGlyphRange = manager.glyphRangeForCharacterRange(line.range);
    return &line;
}
}  // namespace

CGRect NSLayoutManager::lineFragmentRectForGlyphAtIndex(NSUInteger glyphIndex, NSRange* effectiveGlyphRange) {
    auto layout = layoutNow();
    const TextLine* found = lineOfGlyph(*this, *layout, glyphIndex, effectiveGlyphRange);
    if (!found) return CGRectZero;
    const TextLine& line = *found;
    // The full container width, padding included, and not the narrower width the text was laid out
    // in.
    CGFloat width = containers_.empty() ? line.width : containers_.front()->size().width;
    return CGRectMake(0, line.top, width, line.height);
}

CGRect NSLayoutManager::lineFragmentUsedRectForGlyphAtIndex(NSUInteger glyphIndex, NSRange* effectiveGlyphRange) {
    auto layout = layoutNow();
    const TextLine* found = lineOfGlyph(*this, *layout, glyphIndex, effectiveGlyphRange);
    if (!found) return CGRectZero;
    const TextLine& line = *found;
    CGPoint o = layoutOrigin();
    // Reaches from the container's left edge to the end of the line's text plus the padding of
    // both sides.
    return CGRectMake(0, line.top, line.origin.x + line.width + 2 * o.x, line.height);
}

CGRect NSLayoutManager::extraLineFragmentRect() {
    auto layout = layoutNow();
    NSUInteger len = storage_ ? storage_->length() : 0;
    // The length test comes first, so the storage is not touched when there is none.
    bool extra = len == 0 || isTerminator(storage_->utf16()[len - 1]);
    if (!extra) return CGRectZero;
    UIFont font;
    if (len > 0) {
        // The font of the final break itself; it counts just when there are no lines to take a
        // height from.
        NSAttributes last = storage_->attributesAtIndex(len - 1);
        if (auto* f = attributeValue<UIFont>(last, NSFontAttributeName)) font = *f;
    }
    // The fragment sits directly under the last line and repeats its height.
    CGFloat top = layout->lines().empty() ? 0 : layout->lines().back().top + layout->lines().back().height;
    CGFloat h = layout->lines().empty() ? std::ceil(font.lineHeight()) : layout->lines().back().height;
    CGFloat width = containers_.empty() ? 0 : containers_.front()->size().width;
    return CGRectMake(0, top, width, h);
}

CGRect NSLayoutManager::usedRectForTextContainer(NSTextContainer*) {
    auto layout = layoutNow();
    CGPoint o = layoutOrigin();
    CGSize s = layout->size();
    CGRect used = CGRectMake(0, 0, s.width + 2 * o.x, s.height);
    CGRect extra = extraLineFragmentRect();
    // The extra fragment spans the container, which would stretch the used width to the full
    // width. A strip of twice the padding plus 1, so 11 for padding 5, adds its height and hardly
    // any width.
    if (!CGRectIsEmpty(extra)) used = CGRectUnion(used, CGRectMake(0, extra.origin.y, 2 * o.x + 1, extra.size.height));
    return used;
}

NSUInteger NSLayoutManager::glyphIndexForPointInTextContainer(CGPoint p, NSTextContainer*, CGFloat* fraction) {
    auto layout = layoutNow();
    CGPoint o = layoutOrigin();
    CGPoint q{p.x - o.x, p.y - o.y};
    if (layout->lines().empty()) {
        if (fraction) *fraction = 0;
        return 0;
    }
    NSUInteger caret = layout->stringIndexForPosition(q);
    NSInteger li = layout->lineIndexForPoint(q);
    const TextLine& line = layout->lines()[li];
    // The glyph whose box holds the point: the one before the caret when the caret fell after it.
    NSUInteger ch = caret;
    // The caret lies between two characters. A point to its left is on the one before, and so is a
    // caret at the line's end, where the line has no character to follow. The start of the line is
    // never crossed.
    if (ch > line.range.location) {
        CGFloat x = line.origin.x + layout->offsetForStringIndex(li, ch);
        if (q.x < x || ch >= NSMaxRange(line.range)) ch = ch - 1;
    }
    NSUInteger g = glyphIndexForCharacterAtIndex(ch);
    // A character index at the end of the text maps to the glyph count, so it is brought back to
    // the last glyph.
    if (g >= numberOfGlyphs() && g > 0) --g;
    if (fraction) {
        // Both the box and p are in container coordinates. A box at 10 that is 8 wide gives 0.25
        // for x = 12.
        CGRect r = boundingRectForGlyphRangeInTextContainer({g, 1}, nullptr);
        *fraction = r.size.width > 0 ? std::clamp<CGFloat>((p.x - r.origin.x) / r.size.width, 0, 1) : 0;
    }
    return g;
}

NSUInteger NSLayoutManager::characterIndexForInsertionAtPoint(CGPoint p) {
    auto layout = layoutNow();
    CGPoint o = layoutOrigin();
    if (layout->lines().empty()) return 0;
    CGRect extra = extraLineFragmentRect();
    // The layout has no text at this height, so a point on or below the extra fragment goes to the
    // end of the text.
    if (!CGRectIsEmpty(extra) && p.y >= extra.origin.y) return storage_ ? storage_->length() : 0;
    NSUInteger i = layout->stringIndexForPosition({p.x - o.x, p.y - o.y});
    // Never between the units of one cluster.
    NSUInteger g = glyphIndexForCharacterAtIndex(i);
    NSUInteger start = characterIndexForGlyphAtIndex(g);
    return i == (storage_ ? storage_->length() : 0) ? i : start;
}

NSRange NSLayoutManager::glyphRangeForBoundingRectInTextContainer(CGRect rect, NSTextContainer*) {
    auto layout = layoutNow();
    CGPoint o = layoutOrigin();
    // The band is given in layout coordinates, and last is exclusive.
    auto [first, last] = layout->linesDrawingInBand(CGRectGetMinY(rect) - o.y, CGRectGetMaxY(rect) - o.y);
    // With no line in the band the result is an empty range placed after the last glyph.
    if (first >= last) return {glyphIndexForCharacterAtIndex(storage_ ? storage_->length() : 0), 0};
    const auto& lines = layout->lines();
    NSUInteger a = lines[first].range.location, e = NSMaxRange(lines[last - 1].range);
    return glyphRangeForCharacterRange({a, e - a});
}

void NSLayoutManager::enumerateLineFragmentsForGlyphRange(
    NSRange glyphRange,
    const std::function<void(CGRect rect, CGRect usedRect, NSTextContainer* container, NSRange glyphRange, bool& stop)>& block) {
    // Holding the layout here keeps the lines valid while the block runs, even if it changes the
    // text.
    auto layout = layoutNow();
    NSRange chars = characterRangeForGlyphRange(glyphRange);
    CGPoint o = layoutOrigin();
    CGFloat width = containers_.empty() ? 0 : containers_.front()->size().width;
    NSTextContainer* c = containers_.empty() ? nullptr : containers_.front().get();
    for (const TextLine& line : layout->lines()) {
        if (NSMaxRange(line.range) <= chars.location && chars.length > 0) continue;
        // Lines come in text order, so nothing after this one can be in the range.
        if (line.range.location >= NSMaxRange(chars) && chars.length > 0) break;
        bool stop = false;
        block(CGRectMake(0, line.top, width, line.height), CGRectMake(0, line.top, line.origin.x + line.width + 2 * o.x, line.height),
              c, glyphRangeForCharacterRange(line.range), stop);
        if (stop || chars.length == 0) break;
    }
}

CGRect NSLayoutManager::caretRectForCharacterIndex(NSUInteger index) {
    auto layout = layoutNow();
    CGPoint o = layoutOrigin();
    NSUInteger len = storage_ ? storage_->length() : 0;
    CGRect extra = extraLineFragmentRect();
    // After a final break the caret belongs on the extra fragment, so this goes before the layout
    // is asked. Without a container that fragment has no width, counts as empty, and the layout's
    // caret is used.
    if (index >= len && !CGRectIsEmpty(extra)) return CGRectMake(o.x, extra.origin.y, 2, extra.size.height);
    CGRect c = layout->caretRectForIndex(std::min(index, len));
    return CGRectOffset(c, o.x, o.y);
}

// Has to run before the glyph step, or the fills would cover the text.
void NSLayoutManager::drawBackgroundForGlyphRangeAtPoint(NSRange glyphRange, CGPoint origin, CGContext& ctx) {
    auto layout = layoutNow();
    NSRange chars = characterRangeForGlyphRange(glyphRange);
    CGPoint o = layoutOrigin();
    for (const TextLine& line : layout->lines()) {
        for (const TextRun& run : line.runs) {
            auto* bg = attributeValue<CGColor>(run.attributes, NSBackgroundColorAttributeName);
            // A run that overlaps the range is filled over its whole width and the height of its
            // line.
            if (!bg || NSIntersectionRange(run.range, chars).length == 0) continue;
            ctx.setFillColor(*bg);
            ctx.fillRect(CGRectMake(origin.x + o.x + line.origin.x + run.x, origin.y + o.y + line.top, run.width, line.height));
        }
    }
}

void NSLayoutManager::drawGlyphsForGlyphRangeAtPoint(NSRange glyphRange, CGPoint origin, CGContext& ctx) {
    auto layout = layoutNow();
    NSRange chars = characterRangeForGlyphRange(glyphRange);
    if (chars.length == 0) return;
    CGPoint o = layoutOrigin();
    const auto& lines = layout->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        NSRange part = NSIntersectionRange(line.range, chars);
        if (part.length == 0) continue;
        // line.origin is the start of the baseline, unlike line.top, which is the upper edge.
        CGPoint baseline{origin.x + o.x + line.origin.x, origin.y + o.y + line.origin.y};
        // A line wholly in the range needs no clip, so nothing that hangs outside its boxes is
        // cut.
        if (part.location == line.range.location && NSMaxRange(part) == NSMaxRange(line.range)) {
            layout->drawLineInContext(ctx, i, baseline);
            continue;
        }
        // Part of a line: the line clipped to those glyphs' boxes (the full height of the line and
        // what hangs over it, so accents and descenders stay whole).
        std::vector<CGRect> rects = layout->rectsForCharacterRange(part);
        if (rects.empty()) continue;
        // The clip spans from the leftmost to the rightmost box of the part.
        CGFloat x0 = rects.front().origin.x, x1 = CGRectGetMaxX(rects.front());
        for (const CGRect& r : rects) {
            x0 = std::min(x0, r.origin.x);
            x1 = std::max(x1, CGRectGetMaxX(r));
        }
        if (x1 <= x0) continue;
        ctx.saveGState();
        // The boxes already contain the line's own x, so line.origin.x is not added. A line at 40
        // that is 20 high is clipped from 20 to 80.
        ctx.clipToRect(CGRectMake(origin.x + o.x + x0, origin.y + o.y + line.top - line.height, x1 - x0, 3 * line.height));
        layout->drawLineInContext(ctx, i, baseline);
        // Takes the clip away again, since the next line would otherwise be cut to this one's.
        ctx.restoreGState();
    }
}

void NSLayoutManager::drawGlyphsForGlyphRangeAtPointLeavingOut(NSRange glyphRange, CGPoint origin, CGContext& ctx,
                                                              const std::vector<NSUInteger>& leftOut) {
    // The plain drawing of what is left in is this class's own: a subclass's override calls here,
    // and sending it back there would never end.
    if (leftOut.empty()) {
        NSLayoutManager::drawGlyphsForGlyphRangeAtPoint(glyphRange, origin, ctx);
        return;
    }
    auto layout = layoutNow();
    NSRange chars = characterRangeForGlyphRange(glyphRange);
    if (chars.length == 0) return;
    std::vector<NSUInteger> hidden;   // characters of the left-out glyphs, sorted
    for (NSUInteger g : leftOut) {
        // A glyph index past the end gives an empty range here and hides nothing.
        NSRange c = characterRangeForGlyphRange({g, 1});
        for (NSUInteger i = c.location; i < NSMaxRange(c); ++i) hidden.push_back(i);
    }
    // The binary search and the walk along each line both rely on this order.
    std::sort(hidden.begin(), hidden.end());
    CGPoint o = layoutOrigin();
    const auto& lines = layout->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        NSRange part = NSIntersectionRange(line.range, chars);
        if (part.length == 0) continue;
        // The stretches of the line's part between left-out characters.
        std::vector<CGRect> clips;
        bool any = false;
        NSUInteger start = part.location;
        auto it = std::lower_bound(hidden.begin(), hidden.end(), part.location);
        // Adds the boxes from start up to end as clips. An empty stretch, between neighbouring or
        // repeated hidden characters, adds none.
        auto flush = [&](NSUInteger end) {
            if (end <= start) return;
            for (const CGRect& r : layout->rectsForCharacterRange({start, end - start}))
                clips.push_back(CGRectMake(origin.x + o.x + r.origin.x, origin.y + o.y + line.top - line.height, r.size.width, 3 * line.height));
        };
        // For a part of 0 to 6 with 2 and 3 hidden, the stretches are 0 to 2 and, from the flush
        // after the loop, 4 to 6.
        for (; it != hidden.end() && *it < NSMaxRange(part); ++it) {
            any = true;
            flush(*it);
            start = *it + 1;
        }
        if (!any) {
            NSLayoutManager::drawGlyphsForGlyphRangeAtPoint(glyphRangeForCharacterRange(part), origin, ctx);
            continue;
        }
        flush(NSMaxRange(part));
        // All of the part is left out, so the line is not drawn.
        if (clips.empty()) continue;
        ctx.saveGState();
        // The clips are set together and the line is drawn once through them.
        ctx.clipToRects(clips);
        layout->drawLineInContext(ctx, i, {origin.x + o.x + line.origin.x, origin.y + o.y + line.origin.y});
        ctx.restoreGState();
    }
}
