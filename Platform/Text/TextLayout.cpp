#include "Platform/Text/TextLayout.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Text/PangoText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>

namespace {

constexpr CGFloat kUnlimited = std::numeric_limits<CGFloat>::infinity();
constexpr double kPS = PANGO_SCALE;

bool isTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isSpace(char16_t c) { return c == u' ' || c == u'\t'; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

guint16 channel(CGFloat v) { return static_cast<guint16>(std::lround(std::clamp<CGFloat>(v, 0, 1) * 65535)); }

void insertAttr(PangoAttrList* list, PangoAttribute* a, guint start, guint end) {
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
}

}  // namespace

// One Pango layout: a paragraph, a stretch of one from one of its line starts, or the rest of the
// text cut to one line with an ellipsis. Layouts made by editing an earlier one share the blocks
// of the lines they keep; where a block's text starts is each line's own (LineRef::start).
struct Block {
    PangoLayout* layout = nullptr;
    std::vector<int> u16ToByte;           // size length + 1
    std::vector<NSUInteger> byteToU16;    // size bytes + 1
    ~Block() {
        if (layout) g_object_unref(layout);
    }
    NSUInteger length() const { return u16ToByte.size() - 1; }
    int byteFor(NSUInteger local) const { return u16ToByte[std::min<NSUInteger>(local, length())]; }
    NSUInteger u16For(int byte) const {
        return byteToU16[std::clamp<std::size_t>(static_cast<std::size_t>(std::max(byte, 0)), 0, byteToU16.size() - 1)];
    }
};

struct TextLayout::Impl {
    NSAttributedString text;
    CGSize constraint{};
    TextLayoutOptions options;
    std::vector<std::shared_ptr<Block>> blocks;
    std::vector<TextLine> lines;
    struct LineRef {
        std::size_t block;
        NSUInteger start;        // UTF-16 index, in this layout's text, where the block's text starts
        PangoLayoutLine* line;   // referenced
        NSAttributes firstAttributes;
    };
    std::vector<LineRef> refs;
    // What laying a line out again or moving it needs.
    struct LineInfo {
        NSUInteger paragraph = 0;          // start of its paragraph
        bool firstOfParagraph = false, lastOfParagraph = false;
        NSTextAlignment alignment = NSTextAlignmentNatural;
        CGFloat left = 0, avail = 0;
        CGFloat x = 0;                     // origin x before alignment
        NSParagraphStyle style;
    };
    std::vector<LineInfo> infos;
    std::size_t totalLines = 0;
    bool truncated = false;
    bool hidden = false;
    bool fromContext = false;
    CGSize used{};

    ~Impl() {
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        for (LineRef& r : refs)
            if (r.line) pango_layout_line_unref(r.line);
        blocks.clear();
    }

    static UIFont fontOf(const NSAttributes& a) {
        if (auto* f = attributeValue<UIFont>(a, NSFontAttributeName)) return *f;
        return UIFont();
    }

    // Builds a block from UTF-16 text and the runs that cover it.
    std::shared_ptr<Block> makeBlock(const std::u16string& t, const std::vector<NSAttributedString::Run>& runs,
                                     const NSAttributes& defaults, const NSParagraphStyle& style, CGFloat width,
                                     CGFloat indent, PangoEllipsizeMode ellipsize) {
        auto b = std::make_shared<Block>();
        std::vector<Kerned> kerned;
        std::string utf8;
        utf8.reserve(t.size() * 3);
        b->u16ToByte.assign(t.size() + 1, 0);
        for (std::size_t i = 0; i < t.size();) {
            b->u16ToByte[i] = static_cast<int>(utf8.size());
            char32_t cp = t[i];
            std::size_t units = 1;
            if (isHigh(t[i]) && i + 1 < t.size() && isLow(t[i + 1])) {
                cp = 0x10000 + ((t[i] - 0xD800) << 10) + (t[i + 1] - 0xDC00);
                units = 2;
            } else if (isHigh(t[i]) || isLow(t[i])) {
                cp = 0xFFFD;
            }
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                utf8 += static_cast<char>(0xC0 | (cp >> 6));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                utf8 += static_cast<char>(0xE0 | (cp >> 12));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | (cp >> 18));
                utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
            if (units == 2) b->u16ToByte[i + 1] = b->u16ToByte[i];   // inside a pair: the character's start
            b->byteToU16.resize(utf8.size(), i);                      // the new bytes belong to unit i
            i += units;
        }
        b->u16ToByte[t.size()] = static_cast<int>(utf8.size());
        b->byteToU16.push_back(t.size());

        PangoLayout* layout = pango_layout_new(PangoText::context());
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
        PangoFontDescription* def = PangoText::newDescription(fontOf(defaults));
        pango_layout_set_font_description(layout, def);
        pango_font_description_free(def);

        PangoAttrList* list = pango_attr_list_new();
        // A word broken across lines gets no hyphen.
        insertAttr(list, pango_attr_insert_hyphens_new(FALSE), 0, static_cast<guint>(utf8.size()));
        NSUInteger pos = 0;
        for (const NSAttributedString::Run& run : runs) {
            NSUInteger a = pos, e = pos + run.length;
            pos = e;
            if (e > t.size()) e = t.size();
            if (a >= e) continue;
            guint ba = static_cast<guint>(b->u16ToByte[a]), be = static_cast<guint>(b->u16ToByte[e]);
            const NSAttributes& at = run.attributes;
            UIFont font = fontOf(at);
            if (attributeValue<UIFont>(at, NSFontAttributeName)) {
                PangoFontDescription* d = PangoText::newDescription(font);
                insertAttr(list, pango_attr_font_desc_new(d), ba, be);
                pango_font_description_free(d);
            }
            std::optional<double> stroke = numberAttribute(at, NSStrokeWidthAttributeName);
            if (auto c = foregroundColorAttribute(at)) {
                insertAttr(list, pango_attr_foreground_new(channel(c->red()), channel(c->green()), channel(c->blue())), ba,
                           be);
                guint16 alpha = std::max<guint16>(1, channel(c->alpha()));
                if (stroke && *stroke > 0) alpha = 1;   // outline only
                insertAttr(list, pango_attr_foreground_alpha_new(alpha), ba, be);
            } else if (stroke && *stroke > 0) {
                insertAttr(list, pango_attr_foreground_alpha_new(1), ba, be);
            }
            if (auto* c = attributeValue<CGColor>(at, NSBackgroundColorAttributeName)) {
                insertAttr(list, pango_attr_background_new(channel(c->red()), channel(c->green()), channel(c->blue())), ba,
                           be);
                insertAttr(list, pango_attr_background_alpha_new(std::max<guint16>(1, channel(c->alpha()))), ba, be);
            }
            if (auto kern = numberAttribute(at, NSKernAttributeName); kern && *kern != 0) {
                // The space goes after each kerned character (none after a line's last one); the
                // layout spreads it half before, half after, and kernAfterCharacters moves it.
                int spacing = static_cast<int>(std::lround(*kern * kPS));
                insertAttr(list, pango_attr_letter_spacing_new(spacing), ba, be);
                kerned.push_back({ba, be, spacing});
            }
            if (auto lig = numberAttribute(at, NSLigatureAttributeName); lig && *lig == 0)
                insertAttr(list, pango_attr_font_features_new("liga=0, clig=0"), ba, be);
            if (auto u = numberAttribute(at, NSUnderlineStyleAttributeName); u && *u != 0) {
                int style = static_cast<int>(*u);
                PangoUnderline pu = PANGO_UNDERLINE_SINGLE;
                if ((style & 0xF) == NSUnderlineStyleDouble) pu = PANGO_UNDERLINE_DOUBLE;
                if (style & 0xF00) pu = PANGO_UNDERLINE_ERROR;   // patterned (the dotted spelling mark)
                insertAttr(list, pango_attr_underline_new(pu), ba, be);
                if (auto* uc = attributeValue<CGColor>(at, NSUnderlineColorAttributeName))
                    insertAttr(list, pango_attr_underline_color_new(channel(uc->red()), channel(uc->green()), channel(uc->blue())),
                               ba, be);
            }
            if (auto s = numberAttribute(at, NSStrikethroughStyleAttributeName); s && *s != 0)
                insertAttr(list, pango_attr_strikethrough_new(TRUE), ba, be);
            double rise = 0;
            if (auto sup = numberAttribute(at, kCTSuperscriptAttributeName); sup && *sup != 0)
                rise += *sup * font.pointSize() * 0.35;
            if (auto off = numberAttribute(at, NSBaselineOffsetAttributeName)) rise += *off;
            if (rise != 0) insertAttr(list, pango_attr_rise_new(static_cast<int>(std::lround(rise * kPS))), ba, be);
            if (auto* d = attributeValue<CTRunDelegate>(at, kCTRunDelegateAttributeName)) {
                // One box per character of the run.
                PangoRectangle logical{0, static_cast<int>(std::lround(-d->ascent() * kPS)),
                                       static_cast<int>(std::lround(d->width() * kPS)),
                                       static_cast<int>(std::lround((d->ascent() + d->descent()) * kPS))};
                PangoRectangle ink = logical;
                for (NSUInteger i = a; i < e;) {
                    NSUInteger n = (isHigh(t[i]) && i + 1 < e && isLow(t[i + 1])) ? 2 : 1;
                    insertAttr(list, pango_attr_shape_new(&ink, &logical), static_cast<guint>(b->u16ToByte[i]),
                               static_cast<guint>(b->u16ToByte[i + n]));
                    i += n;
                }
            }
            if (auto fc = numberAttribute(at, kCTForegroundColorFromContextAttributeName); fc && *fc != 0)
                fromContext = true;
        }
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);

        pango_layout_set_wrap(layout, style.lineBreakMode == NSLineBreakByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        if (std::isfinite(width)) pango_layout_set_width(layout, static_cast<int>(std::max<CGFloat>(1, width) * kPS));
        if (indent != 0) pango_layout_set_indent(layout, static_cast<int>(std::lround(indent * kPS)));
        if (style.alignment == NSTextAlignmentJustified) pango_layout_set_justify(layout, TRUE);
        pango_layout_set_ellipsize(layout, ellipsize);
        b->layout = layout;
        if (!kerned.empty()) kernAfterCharacters(layout, kerned);
        return b;
    }

    struct Kerned {
        guint start, end;   // bytes
        int spacing;        // Pango units
    };

    // Kerning widens a character by the space after it, where the layout engine's letter spacing
    // puts half of it before the character and half after, and drops the half before a line's
    // first character: equal kerned characters in a row would stand closer after a line's start,
    // and a kerned glyph would not start where its box does. Once the lines are broken (and
    // before anything is measured) each kerned cluster of text running left to right gets the
    // whole space after it: its ink moves to its box's start, a line's first cluster gets back
    // the half it lost, and a line's last one loses the half left before it (no space after a
    // line's last character). The lines were broken with the whole spacing counted, so none
    // grows past what its breaking allowed for.
    static void kernAfterCharacters(PangoLayout* layout, const std::vector<Kerned>& kerned) {
        auto spacingAt = [&](int byte) {
            for (const Kerned& k : kerned)
                if (byte >= static_cast<int>(k.start) && byte < static_cast<int>(k.end)) return k.spacing;
            return 0;
        };
        const char* text = pango_layout_get_text(layout);
        gint attrCount = 0;
        const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attrCount);
        for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
            auto* line = static_cast<PangoLayoutLine*>(l->data);
            bool firstCluster = true;
            for (GSList* r = line->runs; r; r = r->next) {
                auto* run = static_cast<PangoGlyphItem*>(r->data);
                if (run->item->analysis.level % 2) {
                    firstCluster = false;
                    continue;
                }
                const bool lastRun = r->next == nullptr;
                PangoGlyphItemIter it;
                for (gboolean ok = pango_glyph_item_iter_init_start(&it, run, text); ok;
                     ok = pango_glyph_item_iter_next_cluster(&it)) {
                    const bool first = firstCluster;
                    firstCluster = false;
                    const int spacing = spacingAt(it.start_index);
                    if (spacing == 0 || it.start_glyph >= it.end_glyph) continue;
                    const int offset = static_cast<int>(g_utf8_pointer_to_offset(text, text + it.start_index));
                    if (offset < attrCount && !attrs[offset].is_cursor_position) continue;   // given no spacing
                    int left = spacing / 2;
                    if ((spacing & (PANGO_SCALE - 1)) == 0) left = PANGO_UNITS_ROUND(left);
                    PangoGlyphInfo* g = run->glyphs->glyphs;
                    const bool last = lastRun && it.end_index >= run->item->offset + run->item->length;
                    if (first && last) continue;   // both halves were dropped: none after a line's last one
                    if (first) {
                        g[it.end_glyph - 1].geometry.width += left;
                    } else if (last) {
                        g[it.start_glyph].geometry.width -= left;
                        g[it.start_glyph].geometry.x_offset -= left;
                    } else {
                        for (int k = it.start_glyph; k < it.end_glyph; ++k) g[k].geometry.x_offset -= left;
                    }
                }
            }
        }
    }

    static NSParagraphStyle styleOf(const NSAttributes& a) {
        if (auto* p = attributeValue<NSParagraphStyle>(a, NSParagraphStyleAttributeName)) return *p;
        return NSParagraphStyle::defaultParagraphStyle();
    }

    struct LineGeometry {
        CGFloat ascent, descent, width, x;
    };

    // Vertical metrics and box of one Pango line under the paragraph's rules.
    static LineGeometry measure(PangoLayoutLine* line, CGFloat layoutX, const NSParagraphStyle& style, CGFloat& height) {
        PangoRectangle log;
        pango_layout_line_get_extents(line, nullptr, &log);
        CGFloat ascent = -log.y / kPS, descent = (log.y + log.height) / kPS;
        CGFloat h = ascent + descent;
        if (style.lineHeightMultiple > 0) h *= style.lineHeightMultiple;
        if (style.minimumLineHeight > 0) h = std::max(h, style.minimumLineHeight);
        if (style.maximumLineHeight > 0) h = std::min(h, style.maximumLineHeight);
        height = h;
        return {h - descent, descent, log.width / kPS, layoutX};
    }

    static constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);
    struct Pending {
        TextLine line;
        LineRef ref;
        LineInfo info;
        std::size_t kept = kNotKept;   // the line of the earlier layout it keeps, if any
    };

    // The end of the text of the paragraph holding `from`, and its terminator's length.
    static void paragraphEnd(const std::u16string& t, NSUInteger from, NSUInteger& e, NSUInteger& term) {
        e = from;
        while (e < t.size() && !isTerminator(t[e])) ++e;
        term = 0;
        if (e < t.size()) term = (t[e] == u'\r' && e + 1 < t.size() && t[e + 1] == u'\n') ? 2 : 1;
    }

    // Lays out [from, to) of the paragraph that starts at p, whose text runs to e and whose
    // terminator is `term` units long; `from` is p or the start of one of its lines. The lines go
    // to `out` from `top` on. A stretch that stops short of e leaves out its last line, which the
    // stretch's end may have cut short: the others break as they do in the whole paragraph (lines
    // break greedily, so a line depends on its start, the text it holds and the next word).
    // Returns whether the paragraph's end was reached.
    bool layOutParagraph(NSUInteger p, NSUInteger e, NSUInteger term, NSUInteger from, NSUInteger to, CGFloat W,
                         CGFloat& top, std::vector<Pending>& out) {
        const NSUInteger len = text.length();
        NSAttributes attrs = text.attributesAtIndex(p);
        NSParagraphStyle style = styleOf(attrs);
        if (options.lineBreakMode) style.lineBreakMode = *options.lineBreakMode;
        CGFloat left = std::min(style.firstLineHeadIndent, style.headIndent);
        CGFloat right = std::isfinite(W) ? (style.tailIndent > 0 ? style.tailIndent : W + style.tailIndent) : kUnlimited;
        CGFloat avail = std::isfinite(right) ? std::max<CGFloat>(1, right - left) : kUnlimited;
        const bool whole = from == p;
        const bool toEnd = to >= e;
        NSAttributedString para = text.attributedSubstringFromRange({from, (toEnd ? e : to) - from});
        // A single clipped line runs on past the width (the view clips it) rather than wrapping.
        bool clipOneLine = options.maximumNumberOfLines == 1 && style.lineBreakMode == NSLineBreakByClipping;
        // A stretch from a later line holds following lines only: each at the head indent.
        CGFloat shift = whole ? 0 : style.headIndent - left;
        CGFloat width = clipOneLine ? kUnlimited : (std::isfinite(avail) ? std::max<CGFloat>(1, avail - shift) : avail);
        blocks.push_back(makeBlock(para.utf16(), para.runs(), attrs, style, width,
                                   whole ? style.firstLineHeadIndent - style.headIndent : 0, PANGO_ELLIPSIZE_NONE));
        std::size_t bi = blocks.size() - 1;
        Block& block = *blocks[bi];
        const std::size_t before = out.size();
        if (whole && p > 0) top += style.paragraphSpacingBefore;
        PangoLayoutIter* it = pango_layout_get_iter(block.layout);
        int count = pango_layout_get_line_count(block.layout);
        int idx = 0;
        do {
            PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(it);
            bool last = idx == count - 1;
            if (last && !toEnd) break;   // perhaps cut short by the stretch's end
            PangoRectangle lineLog;
            pango_layout_iter_get_line_extents(it, nullptr, &lineLog);
            CGFloat h;
            LineGeometry g = measure(pl, lineLog.x / kPS + shift, style, h);
            Pending pend;
            pend.line.ascent = g.ascent;
            pend.line.descent = g.descent;
            pend.line.width = g.width;
            pend.line.top = top;
            pend.line.height = h;
            pend.line.origin = {left + g.x, top + g.ascent};
            NSUInteger ls = from + block.u16For(pl->start_index);
            NSUInteger le = from + block.u16For(pl->start_index + pl->length);
            if (last) le = e + term;
            pend.line.range = {ls, le - ls};
            pend.ref = {bi, from, pango_layout_line_ref(pl), text.attributesAtIndex(std::min(ls, len - 1))};
            pend.info.paragraph = p;
            pend.info.firstOfParagraph = ls == p;
            pend.info.lastOfParagraph = last;
            pend.info.alignment = style.alignment;
            pend.info.left = left;
            pend.info.avail = avail;
            pend.info.x = pend.line.origin.x;
            pend.info.style = style;
            out.push_back(std::move(pend));
            top += h + (last ? style.paragraphSpacing : style.lineSpacing);
            ++idx;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        // A stretch that held one line gave none: its block is not needed.
        if (out.size() == before) blocks.pop_back();
        return toEnd;
    }

    void build(const Impl* previous = nullptr) {
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        const std::u16string& t = text.utf16();
        CGFloat W = (constraint.width > 0 && constraint.width < 1e7) ? constraint.width : kUnlimited;
        CGFloat H = (constraint.height > 0 && constraint.height < 1e7) ? constraint.height : kUnlimited;
        NSUInteger len = t.size();

        std::vector<Pending> all;
        bool edited = previous && buildFrom(*previous, W, all) && holdsLittleBeyondItsText();
        if (!edited) {
            for (Pending& pd : all) pango_layout_line_unref(pd.ref.line);
            all.clear();
            blocks.clear();
            CGFloat top = 0;
            NSUInteger p = 0;
            while (p < len) {
                NSUInteger e, term;
                paragraphEnd(t, p, e, term);
                layOutParagraph(p, e, term, p, e, W, top, all);
                p = e + term;
            }
        }
        finish(all, H, edited ? previous : nullptr);
    }

    // Whether attributes lay out alike: equal, with inline boxes alike by their metrics (a text
    // formatted again gets new boxes of the same size).
    static bool layOutAlike(const NSAttributes& a, const NSAttributes& b) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i->first != j->first) return false;
            auto* x = std::get_if<CTRunDelegate>(&i->second);
            auto* y = std::get_if<CTRunDelegate>(&j->second);
            if (x && y) {
                if (x->ascent() != y->ascent() || x->descent() != y->descent() || x->width() != y->width()) return false;
            } else if (!(i->second == j->second)) {
                return false;
            }
        }
        return true;
    }

    // How many units at the start (or, with `fromEnd`, at the end) two texts share, characters and
    // their layout attributes alike, up to `limit`.
    static NSUInteger commonPart(const NSAttributedString& a, const NSAttributedString& b, bool fromEnd, NSUInteger limit) {
        const std::u16string &x = a.utf16(), &y = b.utf16();
        NSUInteger n = 0;
        if (!fromEnd)
            while (n < limit && x[n] == y[n]) ++n;
        else
            while (n < limit && x[x.size() - 1 - n] == y[y.size() - 1 - n]) ++n;
        // The runs, walked the same way, until their attributes part.
        const auto &ra = a.runs(), &rb = b.runs();
        NSUInteger done = 0, ia = 0, jb = 0;   // units passed, and of the current runs
        std::size_t i = 0, j = 0;
        while (done < n && i < ra.size() && j < rb.size()) {
            const auto& runA = fromEnd ? ra[ra.size() - 1 - i] : ra[i];
            const auto& runB = fromEnd ? rb[rb.size() - 1 - j] : rb[j];
            if (!layOutAlike(runA.attributes, runB.attributes)) return done;
            NSUInteger step = std::min(runA.length - ia, runB.length - jb);
            done += step;
            ia += step;
            jb += step;
            if (ia == runA.length) ++i, ia = 0;
            if (jb == runB.length) ++j, jb = 0;
        }
        return std::min(done, n);
    }

    static bool mayRunRightToLeft(const std::u16string& t) {
        for (char16_t c : t)
            if ((c >= 0x0590 && c < 0x0900) || (c >= 0xFB1D && c < 0xFE00) || (c >= 0xFE70 && c < 0xFF00) || c == 0xD802 ||
                c == 0xD803 || c == 0xD83A || c == 0x200F || c == 0x202B || c == 0x202E || c == 0x2067)
                return true;
        return false;
    }

    // Lays the text out again from an earlier layout of another text, keeping the lines the
    // change cannot reach: those before the line ahead of the change (a word may move back onto
    // it), and those after it from the first line that starts where one started before, past the
    // change. Only for open text (no height or line limit) written left to right (the direction
    // of right-to-left text comes from its whole paragraph); false leaves it to a whole build.
    bool buildFrom(const Impl& old, CGFloat W, std::vector<Pending>& all) {
        if (!(old.constraint == constraint) || !(old.options == options)) return false;
        if (options.maximumNumberOfLines > 0 || (constraint.height > 0 && constraint.height < 1e7)) return false;
        if (old.truncated || old.hidden || old.lines.empty() || old.infos.size() != old.lines.size()) return false;
        const std::u16string &a = old.text.utf16(), &b = text.utf16();
        if (b.empty() || mayRunRightToLeft(b)) return false;
        const NSUInteger shorter = std::min(a.size(), b.size());
        const NSUInteger pre = commonPart(old.text, text, false, shorter);
        const NSUInteger suf = commonPart(old.text, text, true, shorter - pre);
        const NSUInteger oldEnd = a.size() - suf, newEnd = b.size() - suf;   // old [pre, oldEnd) is new [pre, newEnd)
        const NSInteger delta = static_cast<NSInteger>(b.size()) - static_cast<NSInteger>(a.size());
        const auto& ol = old.lines;

        std::map<const Block*, std::size_t> shared;   // old block -> its index here
        auto keepLine = [&](std::size_t j, NSInteger by, CGFloat dy) {
            Pending pend;
            const TextLine& o = ol[j];
            pend.line.range = {static_cast<NSUInteger>(static_cast<NSInteger>(o.range.location) + by), o.range.length};
            pend.line.origin = {o.origin.x, o.origin.y + dy};
            pend.line.ascent = o.ascent;
            pend.line.descent = o.descent;
            pend.line.leading = o.leading;
            pend.line.width = o.width;
            pend.line.top = o.top + dy;
            pend.line.height = o.height;
            pend.line.truncated = o.truncated;
            const LineRef& r = old.refs[j];
            auto [it, added] = shared.emplace(old.blocks[r.block].get(), blocks.size());
            if (added) blocks.push_back(old.blocks[r.block]);
            pend.ref = {it->second, static_cast<NSUInteger>(static_cast<NSInteger>(r.start) + by), pango_layout_line_ref(r.line),
                        r.firstAttributes};
            pend.info = old.infos[j];
            pend.info.paragraph = static_cast<NSUInteger>(static_cast<NSInteger>(pend.info.paragraph) + by);
            pend.kept = j;
            all.push_back(std::move(pend));
        };
        if (pre == a.size() && a.size() == b.size()) {
            for (std::size_t j = 0; j < ol.size(); ++j) keepLine(j, 0, 0);
            return true;
        }

        // The first line to lay out again.
        std::size_t k = 0;
        while (k < ol.size() && NSMaxRange(ol[k].range) <= pre) ++k;
        // Past the old text's end, after a final line break, the change is a paragraph of its own.
        const bool newParagraph = k == ol.size() && isTerminator(a.back());
        if (k == ol.size() && !newParagraph) k = ol.size() - 1;
        if (!newParagraph && !old.infos[k].firstOfParagraph) {
            --k;
            // On back while the line starts inside a word broken across lines.
            while (!old.infos[k].firstOfParagraph && !isSpace(a[ol[k].range.location - 1])) --k;
        }
        for (std::size_t j = 0; j < (newParagraph ? ol.size() : k); ++j) keepLine(j, 0, 0);

        // The old line that starts where a new line starts past the change, in the same paragraph.
        auto resyncAt = [&](NSUInteger start, NSUInteger paragraph) -> std::optional<std::size_t> {
            if (start < newEnd) return std::nullopt;
            NSUInteger oldStart = static_cast<NSUInteger>(static_cast<NSInteger>(start) - delta);
            NSUInteger oldParagraph = paragraph <= pre     ? paragraph
                                      : paragraph >= newEnd ? static_cast<NSUInteger>(static_cast<NSInteger>(paragraph) - delta)
                                                            : NSNotFound;
            if (oldParagraph == NSNotFound || oldStart < oldEnd) return std::nullopt;
            auto it = std::lower_bound(ol.begin(), ol.end(), oldStart,
                                       [](const TextLine& l, NSUInteger v) { return l.range.location < v; });
            if (it == ol.end() || it->range.location != oldStart) return std::nullopt;
            std::size_t j = static_cast<std::size_t>(it - ol.begin());
            if (old.infos[j].paragraph != oldParagraph || old.infos[j].firstOfParagraph != (start == paragraph)) return std::nullopt;
            return j;
        };

        NSUInteger p, from;
        CGFloat top;
        if (newParagraph) {
            const Pending& last = all.back();
            top = last.line.top + last.line.height + last.info.style.paragraphSpacing;
            p = from = a.size();
        } else {
            p = old.infos[k].paragraph;
            from = ol[k].range.location;
            // The top before the paragraph's spacing, which laying it out adds.
            top = ol[k].top - (from == p && p > 0 ? old.infos[k].style.paragraphSpacingBefore : 0);
        }
        NSUInteger window = 256;
        std::vector<Pending> fresh;
        while (from < b.size()) {
            NSUInteger e, term;
            paragraphEnd(b, from, e, term);
            if (from == p)
                if (auto j = resyncAt(p, p)) {
                    // A paragraph past the change starts where one did: the rest is as it was.
                    CGFloat dy = top + (p > 0 ? styleOf(text.attributesAtIndex(p)).paragraphSpacingBefore : 0) - ol[*j].top;
                    for (std::size_t q = *j; q < ol.size(); ++q) keepLine(q, delta, dy);
                    return true;
                }
            NSUInteger to = std::min<NSUInteger>(e, std::max(newEnd, from) + window);
            fresh.clear();
            CGFloat at = top;
            bool reached = layOutParagraph(p, e, term, from, to, W, at, fresh);
            if (fresh.empty() && !reached) {
                window *= 4;   // the stretch held one line only
                continue;
            }
            for (std::size_t q = 0; q < fresh.size(); ++q) {
                NSUInteger start = fresh[q].line.range.location;
                if (start == p) continue;   // a paragraph's first line is matched before it is laid out
                if (auto j = resyncAt(start, p)) {
                    CGFloat dy = fresh[q].line.top - ol[*j].top;
                    for (std::size_t r = q; r < fresh.size(); ++r) pango_layout_line_unref(fresh[r].ref.line);
                    fresh.resize(q);
                    for (auto& f : fresh) all.push_back(std::move(f));
                    for (std::size_t r = *j; r < ol.size(); ++r) keepLine(r, delta, dy);
                    return true;
                }
            }
            for (auto& f : fresh) all.push_back(std::move(f));
            top = at;
            if (reached) {
                from = p = e + term;
            } else {
                // On from the start of the line the stretch may have cut short.
                from = NSMaxRange(all.back().line.range);
                window *= 4;
            }
        }
        return true;
    }

    // `source`: the earlier layout whose lines some of these keep (Pending::kept), or none.
    void finish(std::vector<Pending>& all, CGFloat H, const Impl* source) {
        const std::u16string& t = text.utf16();
        const NSUInteger len = t.size();
        totalLines = all.size();

        // Which lines are shown.
        std::size_t visible = all.size();
        if (options.maximumNumberOfLines > 0) visible = std::min<std::size_t>(visible, options.maximumNumberOfLines);
        if (std::isfinite(H)) {
            std::size_t fit = 0;
            while (fit < visible && all[fit].line.top + all[fit].line.height <= H + 0.5) ++fit;
            // A box shorter than one line still shows the first line (the view clips it), so text
            // never vanishes because its box is a little short.
            visible = std::max<std::size_t>(fit, std::min<std::size_t>(visible, 1));
        }
        hidden = visible < all.size();
        for (std::size_t i = visible; i < all.size(); ++i) pango_layout_line_unref(all[i].ref.line);
        all.resize(visible);

        if (hidden && visible > 0) {
            Pending& lastLine = all.back();
            NSLineBreakMode mode = lastLine.info.style.lineBreakMode;
            PangoEllipsizeMode em = mode == NSLineBreakByTruncatingTail     ? PANGO_ELLIPSIZE_END
                                    : mode == NSLineBreakByTruncatingHead   ? PANGO_ELLIPSIZE_START
                                    : mode == NSLineBreakByTruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                            : PANGO_ELLIPSIZE_NONE;
            if (em != PANGO_ELLIPSIZE_NONE) {
                NSUInteger s = lastLine.line.range.location;
                NSAttributedString rest = text.attributedSubstringFromRange({s, len - s});
                std::u16string flat = rest.utf16();
                for (char16_t& c : flat)
                    if (isTerminator(c) || c == 0x2028) c = u' ';
                // The line keeps its own start: a first line keeps its indent.
                bool firstOfParagraph = s == 0 || isTerminator(t[s - 1]);
                const NSParagraphStyle& st = lastLine.info.style;
                CGFloat lineIndent = (firstOfParagraph ? st.firstLineHeadIndent : st.headIndent) - lastLine.info.left;
                CGFloat width = std::isfinite(lastLine.info.avail) ? lastLine.info.avail - lineIndent : kUnlimited;
                NSParagraphStyle single = st;
                blocks.push_back(makeBlock(flat, rest.runs(), text.attributesAtIndex(s), single, width, 0, em));
                std::size_t bi = blocks.size() - 1;
                Block& block = *blocks[bi];
                PangoLayoutLine* pl = pango_layout_get_line_readonly(block.layout, 0);
                if (pl) {
                    CGFloat h;
                    LineGeometry g = measure(pl, 0, st, h);
                    pango_layout_line_unref(lastLine.ref.line);
                    lastLine.ref = {bi, s, pango_layout_line_ref(pl), text.attributesAtIndex(s)};
                    lastLine.line.ascent = g.ascent;
                    lastLine.line.descent = g.descent;
                    lastLine.line.width = g.width;
                    lastLine.line.height = h;
                    lastLine.line.origin = {lastLine.info.left + lineIndent, lastLine.line.top + g.ascent};
                    lastLine.info.x = lastLine.line.origin.x;
                    lastLine.line.range = {s, len - s};
                    lastLine.line.truncated = pango_layout_is_ellipsized(block.layout);
                    truncated = lastLine.line.truncated;
                    // The rest of the text fitted on the line after all (short paragraphs joined).
                    if (!truncated) hidden = false;
                }
            }
        }

        // Alignment, once the widest line is known for unlimited widths.
        CGFloat widest = 0;
        for (const Pending& pd : all) widest = std::max(widest, pd.line.width);
        for (Pending& pd : all) {
            CGFloat avail = std::isfinite(pd.info.avail) ? pd.info.avail : widest;
            pd.line.origin.x = pd.info.x;
            if (pd.info.alignment == NSTextAlignmentCenter)
                pd.line.origin.x = pd.info.left + std::floor((avail - pd.line.width) / 2 * 2) / 2;
            else if (pd.info.alignment == NSTextAlignmentRight)
                pd.line.origin.x = pd.info.left + avail - pd.line.width;
        }

        used = {0, 0};
        lines.reserve(all.size());
        refs.reserve(all.size());
        infos.reserve(all.size());
        std::vector<std::size_t> kept;
        kept.reserve(all.size());
        for (Pending& pd : all) {
            used.width = std::max(used.width, pd.line.origin.x + pd.line.width);
            used.height = pd.line.top + pd.line.height;
            lines.push_back(std::move(pd.line));
            refs.push_back(std::move(pd.ref));
            infos.push_back(std::move(pd.info));
            kept.push_back(pd.kept);
        }
        if (!source) {
            for (std::size_t i = 0; i < lines.size(); ++i) buildRuns(i);
            return;
        }
        // A kept line's runs and character edges are those of the line it keeps, moved with it;
        // the attributes are the new text's.
        fromContext = false;
        for (const auto& run : text.runs())
            if (auto fc = numberAttribute(run.attributes, kCTForegroundColorFromContextAttributeName); fc && *fc != 0) fromContext = true;
        edges.resize(refs.size());
        const auto& textRuns = text.runs();
        std::vector<NSUInteger> runEnds;   // where each of the text's runs ends
        runEnds.reserve(textRuns.size());
        for (const auto& run : textRuns) runEnds.push_back((runEnds.empty() ? 0 : runEnds.back()) + run.length);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::size_t j = kept[i];
            if (j == kNotKept) {
                buildRuns(i);
                continue;
            }
            NSInteger by = static_cast<NSInteger>(lines[i].range.location) - static_cast<NSInteger>(source->lines[j].range.location);
            lines[i].runs.reserve(source->lines[j].runs.size());
            for (const TextRun& o : source->lines[j].runs) {
                TextRun run;
                run.range = {static_cast<NSUInteger>(static_cast<NSInteger>(o.range.location) + by), o.range.length};
                std::size_t r = static_cast<std::size_t>(std::upper_bound(runEnds.begin(), runEnds.end(), run.range.location) - runEnds.begin());
                if (r < textRuns.size()) run.attributes = textRuns[r].attributes;
                run.x = o.x;
                run.width = o.width;
                run.ascent = o.ascent;
                run.descent = o.descent;
                lines[i].runs.push_back(std::move(run));
            }
            if (j < source->edges.size()) edges[i] = source->edges[j];
        }
    }

    // Lines kept from an earlier layout hold on to its blocks: a layout holding much more text
    // than its own is built whole instead, which lets them go.
    bool holdsLittleBeyondItsText() const {
        std::size_t held = 0;
        for (const auto& b : blocks) held += b->length();
        return held <= 4 * text.length() + 4096;
    }

    // Caret x of a UTF-16 index within a line, from the line's origin. At the end of the line it is
    // the trailing edge of the last character, which in right-to-left text is its left side.
    // Leading and trailing x (Pango units, from the line's start) of each character of a line that
    // runs left to right, by byte offset from the line's start: one pass over the line's glyphs,
    // where asking Pango for each character would walk the paragraph from its start every time.
    // Lines with right-to-left runs, and cut lines, take the careful way.
    struct Edges {
        bool built = false, usable = false;
        std::vector<int> lead, trail;
    };
    mutable std::vector<Edges> edges;
    const Edges& edgesFor(std::size_t li) const {
        if (edges.size() != refs.size()) edges.resize(refs.size());
        Edges& e = edges[li];
        if (e.built) return e;
        e.built = true;
        const LineRef& r = refs[li];
        if (li < lines.size() && lines[li].truncated) return e;
        for (GSList* l = r.line->runs; l; l = l->next)
            if (static_cast<PangoGlyphItem*>(l->data)->item->analysis.level % 2) return e;
        const Block& b = *blocks[r.block];
        const char* text = pango_layout_get_text(b.layout);
        int start = r.line->start_index, len = r.line->length;
        e.lead.assign(static_cast<std::size_t>(len) + 1, -1);
        e.trail.assign(static_cast<std::size_t>(len) + 1, -1);
        int x = 0;
        std::vector<int> widths;
        for (GSList* l = r.line->runs; l; l = l->next) {
            auto* run = static_cast<PangoGlyphItem*>(l->data);
            int n = run->item->num_chars;
            widths.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
            pango_glyph_item_get_logical_widths(run, text, widths.data());
            const char* q = text + run->item->offset;
            for (int k = 0; k < n; ++k) {
                int byte = static_cast<int>(q - text) - start;
                if (byte >= 0 && byte <= len) {
                    e.lead[static_cast<std::size_t>(byte)] = x;
                    e.trail[static_cast<std::size_t>(byte)] = x + widths[static_cast<std::size_t>(k)];
                }
                x += widths[static_cast<std::size_t>(k)];
                q = g_utf8_next_char(q);
            }
        }
        if (e.lead[static_cast<std::size_t>(len)] < 0) e.lead[static_cast<std::size_t>(len)] = x;
        e.usable = true;
        return e;
    }

    CGFloat xForIndex(std::size_t li, NSUInteger index) const {
        const LineRef& r = refs[li];
        const Block& b = *blocks[r.block];
        NSUInteger local = index < r.start ? 0 : index - r.start;
        int byte = b.byteFor(local);
        int start = r.line->start_index, end = r.line->start_index + r.line->length;
        byte = std::clamp(byte, start, end);
        int x = 0;
        const Edges& fast = edgesFor(li);
        if (fast.usable) {
            if (byte == end && end > start) {
                const char* text = pango_layout_get_text(b.layout);
                int prev = static_cast<int>(g_utf8_prev_char(text + end) - text);
                int t = fast.trail[static_cast<std::size_t>(prev - start)];
                if (t >= 0) return t / kPS;
            } else {
                int l = fast.lead[static_cast<std::size_t>(byte - start)];
                if (l >= 0) return l / kPS;
            }
        }
        if (byte == end && end > start) {
            const char* text = pango_layout_get_text(b.layout);
            int prev = static_cast<int>(g_utf8_prev_char(text + end) - text);
            pango_layout_line_index_to_x(r.line, prev, TRUE, &x);
        } else {
            pango_layout_line_index_to_x(r.line, byte, FALSE, &x);
        }
        return x / kPS;
    }

    // Horizontal extent (from the line's origin) of the characters of [a, b) shown on a line: the
    // union of each character's leading and trailing edges, so mixed-direction text measures right.
    std::pair<CGFloat, CGFloat> extentForRange(std::size_t li, NSUInteger a, NSUInteger e) const {
        const LineRef& r = refs[li];
        const Block& b = *blocks[r.block];
        int start = r.line->start_index, end = r.line->start_index + r.line->length;
        auto toByte = [&](NSUInteger i) { return std::clamp(b.byteFor(i < r.start ? 0 : i - r.start), start, end); };
        int from = toByte(a), to = toByte(e);
        if (from >= to) {
            CGFloat x = xForIndex(li, a);
            return {x, x};
        }
        const char* text = pango_layout_get_text(b.layout);
        CGFloat lo = std::numeric_limits<CGFloat>::infinity(), hi = -lo;
        const Edges& fast = edgesFor(li);
        for (const char* p = text + from; p < text + to; p = g_utf8_next_char(p)) {
            int idx = static_cast<int>(p - text), x0 = 0, x1 = 0;
            if (fast.usable && fast.lead[static_cast<std::size_t>(idx - start)] >= 0) {
                x0 = fast.lead[static_cast<std::size_t>(idx - start)];
                x1 = fast.trail[static_cast<std::size_t>(idx - start)];
            } else {
                pango_layout_line_index_to_x(r.line, idx, FALSE, &x0);
                pango_layout_line_index_to_x(r.line, idx, TRUE, &x1);
            }
            lo = std::min({lo, x0 / kPS, x1 / kPS});
            hi = std::max({hi, x0 / kPS, x1 / kPS});
        }
        return {lo, hi};
    }

    void buildRuns(std::size_t li) {
        TextLine& line = lines[li];
        NSUInteger end = NSMaxRange(line.range);
        // Content only: the terminator draws nothing.
        while (end > line.range.location && isTerminator(text.utf16()[end - 1])) --end;
        text.enumerateAttributesInRange({line.range.location, end - line.range.location},
                                        [&](const NSAttributes& a, NSRange r, bool&) {
                                            TextRun run;
                                            run.range = r;
                                            run.attributes = a;
                                            auto [x0, x1] = extentForRange(li, r.location, NSMaxRange(r));
                                            run.x = x0;
                                            run.width = x1 - x0;
                                            if (auto* d = attributeValue<CTRunDelegate>(a, kCTRunDelegateAttributeName)) {
                                                run.ascent = d->ascent();
                                                run.descent = d->descent();
                                            } else {
                                                UIFont f = fontOf(a);
                                                run.ascent = f.ascender();
                                                run.descent = -f.descender();
                                            }
                                            if (line.truncated && run.width == 0 && r.length > 0) return;   // cut off
                                            line.runs.push_back(std::move(run));
                                        });
    }

    // Byte index and trailing count of a horizontal position in a line.
    NSUInteger indexForX(std::size_t li, CGFloat x, bool caret, bool* inside) const {
        const LineRef& r = refs[li];
        const Block& b = *blocks[r.block];
        int index = 0, trailing = 0;
        gboolean in = pango_layout_line_x_to_index(r.line, static_cast<int>(std::lround(x * kPS)), &index, &trailing);
        if (inside) *inside = in;
        if (caret && trailing > 0) {
            const char* s = pango_layout_get_text(b.layout);
            const char* p = s + index;
            for (int k = 0; k < trailing && *p; ++k) p = g_utf8_next_char(p);
            index = static_cast<int>(p - s);
        }
        NSUInteger u = r.start + b.u16For(index);
        // A caret never goes past the line's last character onto its terminator.
        NSUInteger end = NSMaxRange(lines[li].range);
        while (end > lines[li].range.location && isTerminator(text.utf16()[end - 1])) --end;
        return std::clamp<NSUInteger>(u, lines[li].range.location, std::max(end, lines[li].range.location));
    }
};

TextLayout::TextLayout() : impl_(std::make_unique<Impl>()) {}
TextLayout::~TextLayout() = default;

std::shared_ptr<const TextLayout> TextLayout::create(const NSAttributedString& text, CGSize constraint,
                                                     const TextLayoutOptions& options) {
    return createEditing(nullptr, text, constraint, options);
}

std::shared_ptr<const TextLayout> TextLayout::createEditing(const std::shared_ptr<const TextLayout>& previous,
                                                            const NSAttributedString& text, CGSize constraint,
                                                            const TextLayoutOptions& options) {
    std::shared_ptr<TextLayout> layout(new TextLayout());
    layout->impl_->text = text;
    layout->impl_->constraint = constraint;
    layout->impl_->options = options;
    layout->impl_->build(previous ? previous->impl_.get() : nullptr);
    return layout;
}

namespace {

NSAttributedString flattenedToOneLine(const NSAttributedString& text) {
    std::u16string units = text.utf16();
    bool changed = false;
    for (char16_t& c : units)
        if (isTerminator(c) || c == 0x2028) {
            c = u' ';
            changed = true;
        }
    if (!changed) return text;
    NSMutableAttributedString flat(text);
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i] != text.utf16()[i]) flat.replaceCharactersInRangeWithString({i, 1}, " ");
    return flat;
}

TextLayoutOptions oneLineOptions() {
    TextLayoutOptions one;
    one.maximumNumberOfLines = 1;
    one.lineBreakMode = NSLineBreakByClipping;
    return one;
}

}  // namespace

bool TextLayout::holdsWholeTextOnOneLine() const {
    if (lines().size() != 1 || isTruncated() || hasHiddenText()) return false;
    const std::u16string& units = attributedString().utf16();
    if (lines().front().range.location != 0 || NSMaxRange(lines().front().range) != units.size()) return false;
    return std::none_of(units.begin(), units.end(), [](char16_t c) { return isTerminator(c) || c == 0x2028; });
}

std::optional<TextLayout::Cut> TextLayout::cutToFit(CGFloat width, CGFloat tokenWidth) const {
    if (!holdsWholeTextOnOneLine() || lines().front().width <= width || tokenWidth > width) return std::nullopt;
    CGFloat room = width - tokenWidth;
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    // The cluster under the last point that still has room starts the part that goes.
    NSUInteger cut = impl_->indexForX(0, room, false, nullptr);
    while (cut > 0 && impl_->xForIndex(0, cut) > room + 0.01) --cut;
    const std::u16string& u = impl_->text.utf16();
    if (cut > 0 && cut < u.size() && isLow(u[cut]) && isHigh(u[cut - 1])) --cut;
    return Cut{cut, impl_->xForIndex(0, cut)};
}

std::shared_ptr<const TextLayout> TextLayout::createLine(const NSAttributedString& text) {
    return create(flattenedToOneLine(text), CGSizeZero, oneLineOptions());
}

std::shared_ptr<const TextLayout> TextLayout::cachedLine(const NSAttributedString& text) {
    return cached(flattenedToOneLine(text), CGSizeZero, oneLineOptions());
}

std::shared_ptr<const TextLayout> TextLayout::createTruncatedLine(const NSAttributedString& text, CGFloat width,
                                                                  const NSAttributedString& token) {
    return truncatedLineOf(cachedLine(text), width, token);
}

std::shared_ptr<const TextLayout> TextLayout::truncatedLineOf(const std::shared_ptr<const TextLayout>& layout, CGFloat width,
                                                              const NSAttributedString& token) {
    if (!layout) return nullptr;
    // A layout whose one line holds all its text is that text as one line already.
    std::shared_ptr<const TextLayout> whole = layout->holdsWholeTextOnOneLine() ? layout : cachedLine(layout->attributedString());
    if (whole->lines().empty() || whole->lines().front().width <= width) return whole;
    auto tokenLine = cachedLine(token);
    CGFloat tokenWidth = tokenLine->lines().empty() ? 0 : tokenLine->lines().front().width;
    if (tokenWidth > width) return nullptr;
    std::optional<Cut> cut = whole->cutToFit(width, tokenWidth);
    NSMutableAttributedString cutText(whole->attributedString().attributedSubstringFromRange({0, cut ? cut->keep : 0}));
    cutText.appendAttributedString(token);
    auto line = std::const_pointer_cast<TextLayout>(createLine(cutText));
    line->impl_->truncated = true;
    line->impl_->hidden = true;
    for (TextLine& l : line->impl_->lines) l.truncated = true;
    return line;
}

namespace {

struct CacheEntry {
    std::size_t hash;
    CGSize constraint;
    TextLayoutOptions options;
    std::shared_ptr<const TextLayout> layout;
};

struct LayoutCache {
    std::mutex mutex;
    std::list<CacheEntry> entries;   // most recent first
    std::unordered_multimap<std::size_t, std::list<CacheEntry>::iterator> index;
    static constexpr std::size_t kLimit = 4096;
};

LayoutCache& layoutCache() {
    static LayoutCache c;
    return c;
}

}  // namespace

std::shared_ptr<const TextLayout> TextLayout::cached(const NSAttributedString& text, CGSize constraint,
                                                     const TextLayoutOptions& options,
                                                     const std::shared_ptr<const TextLayout>& previous) {
    LayoutCache& c = layoutCache();
    std::size_t h = text.hash() ^ (std::hash<double>()(constraint.width) * 7) ^ (std::hash<double>()(constraint.height) * 13) ^
                    (static_cast<std::size_t>(options.maximumNumberOfLines) * 31) ^
                    (options.lineBreakMode ? static_cast<std::size_t>(*options.lineBreakMode + 1) * 131 : 0);
    {
        std::lock_guard<std::mutex> g(c.mutex);
        auto [a, b] = c.index.equal_range(h);
        for (auto it = a; it != b; ++it) {
            CacheEntry& e = *it->second;
            if (e.constraint == constraint && e.options == options && e.layout->attributedString() == text) {
                c.entries.splice(c.entries.begin(), c.entries, it->second);
                return e.layout;
            }
        }
    }
    auto layout = createEditing(previous, text, constraint, options);
    std::lock_guard<std::mutex> g(c.mutex);
    c.entries.push_front({h, constraint, options, layout});
    c.index.emplace(h, c.entries.begin());
    while (c.entries.size() > LayoutCache::kLimit) {
        auto last = std::prev(c.entries.end());
        auto [a, b] = c.index.equal_range(last->hash);
        for (auto it = a; it != b; ++it)
            if (it->second == last) {
                c.index.erase(it);
                break;
            }
        c.entries.pop_back();
    }
    return layout;
}

void TextLayout::clearCache() {
    LayoutCache& c = layoutCache();
    std::lock_guard<std::mutex> g(c.mutex);
    c.index.clear();
    c.entries.clear();
}

std::size_t TextLayout::cacheSize() {
    LayoutCache& c = layoutCache();
    std::lock_guard<std::mutex> g(c.mutex);
    return c.entries.size();
}

const NSAttributedString& TextLayout::attributedString() const { return impl_->text; }
CGSize TextLayout::constraint() const { return impl_->constraint; }
const std::vector<TextLine>& TextLayout::lines() const { return impl_->lines; }
std::size_t TextLayout::totalLineCount() const { return impl_->totalLines; }
bool TextLayout::isTruncated() const { return impl_->truncated; }
bool TextLayout::hasHiddenText() const { return impl_->hidden; }
CGSize TextLayout::size() const { return impl_->used; }
CGRect TextLayout::usedRect() const { return CGRectMake(0, 0, impl_->used.width, impl_->used.height); }

NSRange TextLayout::visibleRange() const {
    if (impl_->lines.empty()) return {0, 0};
    NSUInteger s = impl_->lines.front().range.location;
    return {s, NSMaxRange(impl_->lines.back().range) - s};
}

namespace {

// What a line's glyphs may cover: accents and tall marks reach up to a line's height above its
// box and descenders below it (the band drawLineInContext paints within).
CGFloat inkTop(const TextLine& l) { return l.top - l.height - 4; }
CGFloat inkBottom(const TextLine& l) { return l.top + 2 * l.height + 4; }

}  // namespace

CGRect TextLayout::rectOfLinesChangedFrom(const TextLayout& other) const {
    const auto &a = impl_->lines, &b = other.impl_->lines;
    CGFloat top = std::numeric_limits<CGFloat>::infinity(), bottom = -top, margin = 0;
    auto take = [&](const TextLine& l) {
        top = std::min(top, inkTop(l));
        bottom = std::max(bottom, inkBottom(l));
        margin = std::max(margin, l.height + 4);
    };
    const bool sameColour = impl_->fromContext == other.impl_->fromContext;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size() && i < b.size()) {
            const TextLine &x = a[i], &y = b[i];
            bool alike = sameColour && impl_->refs[i].line == other.impl_->refs[i].line && x.origin == y.origin &&
                         x.width == y.width && x.range.length == y.range.length && x.top == y.top && x.height == y.height;
            if (alike) continue;
        }
        if (i < a.size()) take(a[i]);
        if (i < b.size()) take(b[i]);
    }
    if (top > bottom) return CGRectNull;
    CGFloat width = std::max({impl_->used.width, other.impl_->used.width,
                              std::isfinite(impl_->constraint.width) && impl_->constraint.width < 1e7 ? impl_->constraint.width : 0});
    return CGRectMake(-margin, top, width + 2 * margin, bottom - top);
}

std::pair<std::size_t, std::size_t> TextLayout::linesDrawingInBand(CGFloat top, CGFloat bottom) const {
    const auto& ls = impl_->lines;
    std::size_t first = ls.size(), last = 0;
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (inkBottom(ls[i]) > top && inkTop(ls[i]) < bottom) {
            first = std::min(first, i);
            last = i + 1;
        }
    return first < last ? std::pair{first, last} : std::pair{std::size_t(0), std::size_t(0)};
}

NSInteger TextLayout::lineIndexForPoint(CGPoint p) const {
    const auto& ls = impl_->lines;
    if (ls.empty()) return -1;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        CGFloat bottom = i + 1 < ls.size() ? ls[i + 1].top : ls[i].top + ls[i].height;
        if (p.y < bottom) return static_cast<NSInteger>(i);
    }
    return static_cast<NSInteger>(ls.size() - 1);
}

NSInteger TextLayout::lineIndexForCharacterIndex(NSUInteger index) const {
    const auto& ls = impl_->lines;
    auto it = std::upper_bound(ls.begin(), ls.end(), index, [](NSUInteger v, const TextLine& l) { return v < NSMaxRange(l.range); });
    if (it != ls.end() && NSLocationInRange(index, it->range)) return static_cast<NSInteger>(it - ls.begin());
    if (!ls.empty() && index == NSMaxRange(ls.back().range)) return static_cast<NSInteger>(ls.size() - 1);
    return -1;
}

NSUInteger TextLayout::stringIndexForPosition(CGPoint p) const {
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    NSInteger li = lineIndexForPoint(p);
    if (li < 0) return 0;
    return impl_->indexForX(li, p.x - impl_->lines[li].origin.x, true, nullptr);
}

NSUInteger TextLayout::characterIndexAtPoint(CGPoint p) const {
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    const auto& ls = impl_->lines;
    if (ls.empty() || p.y < ls.front().top || p.y >= ls.back().top + ls.back().height) return NSNotFound;
    NSInteger li = lineIndexForPoint(p);
    const TextLine& line = ls[li];
    if (p.y < line.top || p.y >= line.top + line.height) return NSNotFound;   // in the spacing between lines
    CGFloat x = p.x - line.origin.x;
    if (x < 0 || x >= line.width) return NSNotFound;
    bool inside = false;
    NSUInteger idx = impl_->indexForX(li, x, false, &inside);
    return inside ? idx : NSNotFound;
}

CGFloat TextLayout::offsetForStringIndex(std::size_t line, NSUInteger index) const {
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    if (line >= impl_->lines.size()) return 0;
    return impl_->xForIndex(line, index);
}

CGRect TextLayout::caretRectForIndex(NSUInteger index) const {
    const auto& ls = impl_->lines;
    if (ls.empty()) return CGRectMake(0, 0, 2, 0);
    NSInteger li = lineIndexForCharacterIndex(index);
    if (li < 0) li = index < ls.front().range.location ? 0 : static_cast<NSInteger>(ls.size() - 1);
    const TextLine& line = ls[li];
    CGFloat x = line.origin.x + offsetForStringIndex(li, index);
    return CGRectMake(x, line.origin.y - line.ascent, 2, line.ascent + line.descent);
}

std::vector<CGRect> TextLayout::rectsForCharacterRange(NSRange range) const {
    std::vector<CGRect> out;
    const auto& ls = impl_->lines;
    // Lines hold the text in order: start at the first that ends past the range's start.
    auto first = std::upper_bound(ls.begin(), ls.end(), range.location,
                                  [](NSUInteger v, const TextLine& l) { return v < NSMaxRange(l.range); });
    for (std::size_t i = static_cast<std::size_t>(first - ls.begin()); i < ls.size(); ++i) {
        const TextLine& line = ls[i];
        if (line.range.location >= NSMaxRange(range)) break;
        NSUInteger a = std::max(range.location, line.range.location);
        NSUInteger b = std::min(NSMaxRange(range), NSMaxRange(line.range));
        if (b <= a) continue;
        std::pair<CGFloat, CGFloat> x;
        {
            std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
            x = impl_->extentForRange(i, a, b);
        }
        out.push_back(CGRectMake(line.origin.x + x.first, line.origin.y - line.ascent, x.second - x.first,
                                 line.ascent + line.descent));
    }
    return out;
}

CGRect TextLayout::rectForCharacterRange(NSRange range) const {
    CGRect u = CGRectNull;
    for (const CGRect& r : rectsForCharacterRange(range)) u = CGRectUnion(u, r);
    return u;
}

namespace {

// Whether user space has its y axis pointing up on the device (a drawing-layer bitmap, or a view
// context flipped for the layout engine's habits): glyphs are then flipped back so they stand upright.
bool yAxisPointsUp(const CGContext& ctx) {
    CGAffineTransform m = ctx.getCTM();
    return m.a * m.d - m.b * m.c < 0;
}

}  // namespace

void TextLayout::drawLineInContext(CGContext& ctx, std::size_t li, CGPoint baselineOrigin) const {
    if (li >= impl_->lines.size()) return;
    const TextLine& line = impl_->lines[li];
    bool up = yAxisPointsUp(ctx);
    CGFloat above = line.ascent + line.height + 4, below = line.descent + line.height + 4;
    CGRect bounds = CGRectMake(baselineOrigin.x - 2, baselineOrigin.y - (up ? below : above), line.width + 4 + line.height,
                               above + below);
    CGColor base = impl_->fromContext ? ctx.fillColor() : CGColor::gray(0, 1);
    ctx.paintWithState(
        [&](cairo_t* cr, double alpha) {
            std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
            bool group = alpha < 1;
            if (group) cairo_push_group(cr);
            cairo_save(cr);
            cairo_translate(cr, baselineOrigin.x, baselineOrigin.y);
            if (up) cairo_scale(cr, 1, -1);
            cairo_set_source_rgba(cr, base.red(), base.green(), base.blue(), base.alpha());
            cairo_move_to(cr, 0, 0);
            pango_cairo_show_layout_line(cr, impl_->refs[li].line);
            // Outlined runs.
            for (const TextRun& run : line.runs) {
                auto sw = numberAttribute(run.attributes, NSStrokeWidthAttributeName);
                if (!sw || *sw == 0) continue;
                UIFont f = Impl::fontOf(run.attributes);
                CGColor sc = CGColor::gray(0, 1);
                if (auto* c = attributeValue<CGColor>(run.attributes, NSStrokeColorAttributeName))
                    sc = *c;
                else if (auto c2 = foregroundColorAttribute(run.attributes))
                    sc = *c2;
                cairo_save(cr);
                cairo_rectangle(cr, run.x, -above, run.width, above + below);
                cairo_clip(cr);
                cairo_new_path(cr);
                cairo_move_to(cr, 0, 0);
                pango_cairo_layout_line_path(cr, impl_->refs[li].line);
                cairo_set_source_rgba(cr, sc.red(), sc.green(), sc.blue(), sc.alpha());
                cairo_set_line_width(cr, std::fabs(*sw) * f.pointSize() / 100.0);
                cairo_stroke(cr);
                cairo_restore(cr);
            }
            cairo_new_path(cr);
            cairo_restore(cr);
            if (group) {
                cairo_pop_group_to_source(cr);
                cairo_paint_with_alpha(cr, alpha);
            }
        },
        bounds);
}

void TextLayout::drawInContext(CGContext& ctx, CGPoint origin) const {
    for (std::size_t i = 0; i < impl_->lines.size(); ++i) {
        const TextLine& line = impl_->lines[i];
        // In a y-up space the lines still run down the page from the top-left origin.
        CGFloat y = yAxisPointsUp(ctx) ? origin.y - line.origin.y : origin.y + line.origin.y;
        drawLineInContext(ctx, i, {origin.x + line.origin.x, y});
    }
}
