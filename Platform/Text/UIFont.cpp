/*
 * Turns font names, text styles and content size categories into UIFont values, and measures those
 * values with Pango and HarfBuzz. The factories fill in a name, a concrete face, a weight, a slant
 * and a size without touching Pango. The first metric asked for builds a Pango description, loads
 * the font in one shared context and caches the numbers, so later calls are map lookups. Two
 * pieces of shared state have separate locks: the preferred category has its own mutex, while the
 * Pango context and the metrics cache sit behind the recursive Pango lock.
 */
#include "Platform/Text/UIFont.h"

#include "Platform/Text/PangoText.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <tuple>

namespace {

constexpr const char* kSansFace = "DejaVu Sans";
constexpr const char* kSerifFace = "DejaVu Serif";
constexpr const char* kMonoFace = "DejaVu Sans Mono";
constexpr const char* kEmojiFace = "Noto Color Emoji";

// Keys hold no spaces because the caller strips them first, and matching is case-sensitive. A null
// result means the family is unknown, which lets the caller refuse the name instead of
// substituting a face.
const char* faceForBase(const std::string& base) {
    static const std::map<std::string, const char*> faces = {
        {"HelveticaNeue", kSansFace},  {"Helvetica", kSansFace},      {".HelveticaNeueInterface", kSansFace},
        {"Arial", kSansFace},          {"ArialMT", kSansFace},        {"DejaVuSans", kSansFace},
        {"System", kSansFace},         {".SystemFont", kSansFace},    {"LucidaGrande", kSansFace},
        {"DejaVuSerif", kSerifFace},   {"Georgia", kSerifFace},       {"Times", kSerifFace},
        {"TimesNewRoman", kSerifFace}, {"TimesNewRomanPSMT", kSerifFace}, {"Courier", kMonoFace},
        {"CourierNew", kMonoFace},     {"Menlo", kMonoFace},          {"DejaVuSansMono", kMonoFace},
        {"AppleColorEmoji", kEmojiFace}, {"NotoColorEmoji", kEmojiFace},
    };
    auto it = faces.find(base);
    return it == faces.end() ? nullptr : it->second;
}

// An empty style counts as Regular, so a bare family name parses. Light, UltraLight and Thin share
// one weight. On an unknown style the outputs are left as they were.
bool parseStyle(const std::string& style, UIFontWeight& weight, bool& italic) {
    static const std::map<std::string, std::pair<UIFontWeight, bool>> styles = {
        {"", {UIFontWeight::Regular, false}},        {"Regular", {UIFontWeight::Regular, false}},
        {"Roman", {UIFontWeight::Regular, false}},   {"Book", {UIFontWeight::Regular, false}},
        {"Bold", {UIFontWeight::Bold, false}},       {"Medium", {UIFontWeight::Medium, false}},
        {"Light", {UIFontWeight::Light, false}},     {"UltraLight", {UIFontWeight::Light, false}},
        {"Thin", {UIFontWeight::Light, false}},      {"Italic", {UIFontWeight::Regular, true}},
        {"Oblique", {UIFontWeight::Regular, true}},  {"BoldItalic", {UIFontWeight::Bold, true}},
        {"BoldOblique", {UIFontWeight::Bold, true}}, {"MediumItalic", {UIFontWeight::Medium, true}},
        {"LightItalic", {UIFontWeight::Light, true}},
    };
    auto it = styles.find(style);
    if (it == styles.end()) return false;
    weight = it->second.first;
    italic = it->second.second;
    return true;
}

// Point sizes of each text style for the twelve content size categories, extra small to the
// largest accessibility size.
struct StyleRow {
    const char* style;
    bool bold;
    // Columns follow the order of kCategories, since an index into that array is used directly
    // here.
    CGFloat sizes[12];
};
// The Body row must stay first: rowFor falls back to it for an unknown style. All rows but Body
// stop growing at the seventh column, so Headline is 23 at both the seventh and the twelfth
// category, while Body goes from 23 to 53.
const StyleRow kStyleTable[] = {
    {UIFontTextStyleBody, false, {14, 15, 16, 17, 19, 21, 23, 28, 33, 40, 47, 53}},
    {UIFontTextStyleHeadline, true, {14, 15, 16, 17, 19, 21, 23, 23, 23, 23, 23, 23}},
    {UIFontTextStyleSubheadline, false, {12, 13, 14, 15, 17, 19, 21, 21, 21, 21, 21, 21}},
    {UIFontTextStyleFootnote, false, {12, 12, 12, 13, 15, 17, 19, 19, 19, 19, 19, 19}},
    {UIFontTextStyleCaption1, false, {11, 11, 11, 12, 14, 16, 18, 18, 18, 18, 18, 18}},
    {UIFontTextStyleCaption2, false, {11, 11, 11, 11, 13, 15, 17, 17, 17, 17, 17, 17}},
};

const char* kCategories[] = {
    UIContentSizeCategoryExtraSmall,
    UIContentSizeCategorySmall,
    UIContentSizeCategoryMedium,
    UIContentSizeCategoryLarge,
    UIContentSizeCategoryExtraLarge,
    UIContentSizeCategoryExtraExtraLarge,
    UIContentSizeCategoryExtraExtraExtraLarge,
    UIContentSizeCategoryAccessibilityMedium,
    UIContentSizeCategoryAccessibilityLarge,
    UIContentSizeCategoryAccessibilityExtraLarge,
    UIContentSizeCategoryAccessibilityExtraExtraLarge,
    UIContentSizeCategoryAccessibilityExtraExtraExtraLarge,
};

const StyleRow& rowFor(const std::string& style) {
    for (const StyleRow& r : kStyleTable)
        if (style == r.style) return r;
    return kStyleTable[0];
}

// Guards currentCategory(). Both are function-local statics, so they are built on first use and do
// not depend on initialisation order between source files.
std::mutex& categoryMutex() {
    static std::mutex m;
    return m;
}
std::string& currentCategory() {
    static std::string c = UIContentSizeCategoryLarge;
    return c;
}

}  // namespace

UIFont::UIFont() : name_("HelveticaNeue"), face_(kSansFace), size_(12) {}

// Starts from the default font, which supplies the name and face. The size is stored as given,
// without a range check.
UIFont UIFont::systemFontOfSize(CGFloat size) {
    UIFont f;
    f.size_ = size;
    return f;
}

UIFont UIFont::boldSystemFontOfSize(CGFloat size) {
    UIFont f = systemFontOfSize(size);
    f.name_ = "HelveticaNeue-Bold";
    f.weight_ = UIFontWeight::Bold;
    return f;
}

UIFont UIFont::italicSystemFontOfSize(CGFloat size) {
    UIFont f = systemFontOfSize(size);
    f.name_ = "HelveticaNeue-Italic";
    f.italic_ = true;
    return f;
}

// Splits the name at its last dash once spaces are removed: "Helvetica Neue-Bold Italic" becomes
// base "HelveticaNeue" and style "BoldItalic", giving the sans face, bold and italic. A leading
// dash is not taken as a separator. Returns nothing when the family or the style is not
// recognised, so callers must handle an empty result.
std::optional<UIFont> UIFont::fontWithNameSize(const std::string& name, CGFloat size) {
    std::string compact;
    for (char c : name)
        if (c != ' ') compact += c;
    std::string base = compact, style;
    std::size_t dash = compact.rfind('-');
    if (dash != std::string::npos && dash > 0) {
        base = compact.substr(0, dash);
        style = compact.substr(dash + 1);
    }
    const char* face = faceForBase(base);
    UIFontWeight weight = UIFontWeight::Regular;
    bool italic = false;
    if (!face || !parseStyle(style, weight, italic)) {
        // "DejaVu Sans Bold" style names with the family spelt out.
        face = faceForBase(compact);
        if (!face) return std::nullopt;
        weight = UIFontWeight::Regular;
        italic = false;
    }
    UIFont f;
    // The caller's spelling is kept, spaces included; it is what familyName() and description()
    // read, while the face is what gets measured.
    f.name_ = name;
    f.face_ = face;
    f.size_ = size;
    f.weight_ = weight;
    f.italic_ = italic;
    return f;
}

CGFloat UIFont::preferredPointSize(const std::string& style, const std::string& category) {
    int idx = contentSizeCategoryIndex(category);
    // Column 3 is Large, the same fallback setPreferredContentSizeCategory uses. Body with an
    // unknown category therefore gives 17.
    if (idx < 0) idx = 3;
    return rowFor(style).sizes[idx];
}

UIFont UIFont::preferredFontForTextStyleContentSizeCategory(const std::string& style, const std::string& category) {
    CGFloat size = preferredPointSize(style, category);
    return rowFor(style).bold ? boldSystemFontOfSize(size) : systemFontOfSize(size);
}

UIFont UIFont::preferredFontForTextStyle(const std::string& style) {
    return preferredFontForTextStyleContentSizeCategory(style, preferredContentSizeCategory());
}

// Returns a copy made under the lock, so the caller's string cannot change when another thread
// sets the category.
std::string UIFont::preferredContentSizeCategory() {
    std::lock_guard<std::mutex> g(categoryMutex());
    return currentCategory();
}

void UIFont::setPreferredContentSizeCategory(const std::string& category) {
    std::lock_guard<std::mutex> g(categoryMutex());
    // An unknown category is stored as Large, so the stored value is one that
    // contentSizeCategoryIndex recognises.
    currentCategory() = contentSizeCategoryIndex(category) < 0 ? UIContentSizeCategoryLarge : category;
}

int UIFont::contentSizeCategoryIndex(const std::string& category) {
    // The bound must match the length of kCategories and the number of size columns in StyleRow.
    for (int i = 0; i < 12; ++i)
        if (category == kCategories[i]) return i;
    return -1;
}

std::optional<UIFont> UIFont::fontWithDescriptorAttributes(const nlohmann::json& attributes, CGFloat size) {
    if (!attributes.is_object()) return std::nullopt;
    auto name = attributes.find(UIFontDescriptorNameAttribute);
    if (name == attributes.end() || !name->is_string()) return std::nullopt;
    CGFloat s = size;
    // A positive size argument wins over the descriptor. Otherwise the descriptor's size is used
    // if it is a number, and 12 if it is missing or of another type.
    if (s <= 0) {
        auto sz = attributes.find(UIFontDescriptorSizeAttribute);
        s = (sz != attributes.end() && sz->is_number()) ? sz->get<double>() : 12;
    }
    return fontWithNameSize(name->get<std::string>(), s);
}

UIFont UIFont::fontWithSize(CGFloat size) const {
    UIFont f = *this;
    f.size_ = size;
    return f;
}

// Drops the style after the last dash. Only the exact base "HelveticaNeue" gets its space back;
// other names come back as they were given.
std::string UIFont::familyName() const {
    std::size_t dash = name_.rfind('-');
    std::string base = dash == std::string::npos ? name_ : name_.substr(0, dash);
    if (base == "HelveticaNeue") return "Helvetica Neue";
    return base;
}

// Feeding this back to fontWithDescriptorAttributes with a size of 0 restores the name and, when
// it is positive, the size.
nlohmann::json UIFont::fontDescriptorAttributes() const {
    return {{UIFontDescriptorNameAttribute, name_}, {UIFontDescriptorSizeAttribute, size_}};
}

// The returned reference stays good because entries are never erased and std::map does not move
// its nodes on insertion.
const UIFont::Metrics& UIFont::metrics() const {
    using Key = std::tuple<std::string, int, bool, double>;
    static std::map<Key, Metrics> cache;
    // Held for the whole lookup and measurement, as it protects both the cache and Pango.
    // PangoText::context() takes it again on the same thread, which is why the mutex has to be
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    // The name is left out of the key, so fonts named "Arial" and "Helvetica" with equal style and
    // size share one entry.
    Key key{face_, static_cast<int>(weight_), italic_, size_};
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;

    // Estimates proportional to the size, kept if the font cannot be loaded. At size 10 they give
    // an ascender of 9.3 and a descender of -2.4, hence a line height of 11.7.
    Metrics m{size_ * 0.93, -size_ * 0.24, 0, size_ * 0.73, size_ * 0.55};
    PangoFontDescription* desc = PangoText::newDescription(*this);
    PangoFont* font = pango_context_load_font(PangoText::context(), desc);
    if (font) {
        PangoFontMetrics* pm = pango_font_get_metrics(font, pango_language_from_string("en"));
        CGFloat ascent = pango_font_metrics_get_ascent(pm) / double(PANGO_SCALE);
        CGFloat descent = pango_font_metrics_get_descent(pm) / double(PANGO_SCALE);
        CGFloat height = pango_font_metrics_get_height(pm) / double(PANGO_SCALE);
        m.ascender = ascent;
        // Pango reports descent as a positive distance; here the descender is negative below the
        // baseline.
        m.descender = -descent;
        // The clamp matters when Pango reports a height of 0 for unknown, which would otherwise
        // make the leading negative.
        m.leading = std::max<CGFloat>(0, height - ascent - descent);
        pango_font_metrics_unref(pm);
        // Borrowed from the Pango font, as is the face taken from it, so neither is released here.
        // Only the font created below is destroyed.
        hb_font_t* hb = pango_font_get_hb_font(font);
        if (hb) {
            hb_face_t* face = hb_font_get_face(hb);
            unsigned upem = hb_face_get_upem(face);
            // A new HarfBuzz font is scaled to the face's units per em, so positions come back in
            // font units and are scaled by hand. For example, 1400 units of 2000 at size 10 give
            // 7. A missing or non-positive value leaves the estimate in place.
            hb_font_t* unscaled = hb_font_create(face);
            hb_position_t pos = 0;
            if (upem > 0 && hb_ot_metrics_get_position(unscaled, HB_OT_METRICS_TAG_CAP_HEIGHT, &pos) && pos > 0)
                m.capHeight = pos * size_ / upem;
            if (upem > 0 && hb_ot_metrics_get_position(unscaled, HB_OT_METRICS_TAG_X_HEIGHT, &pos) && pos > 0)
                m.xHeight = pos * size_ / upem;
            hb_font_destroy(unscaled);
        }
        g_object_unref(font);
    }
    pango_font_description_free(desc);
    return cache.emplace(key, m).first->second;
}

CGFloat UIFont::ascender() const { return metrics().ascender; }
CGFloat UIFont::descender() const { return metrics().descender; }
CGFloat UIFont::leading() const { return metrics().leading; }
CGFloat UIFont::lineHeight() const {
    const Metrics& m = metrics();
    // The descender is negative, so subtracting it adds the depth below the baseline.
    return m.ascender - m.descender + m.leading;
}
CGFloat UIFont::capHeight() const { return metrics().capHeight; }
CGFloat UIFont::xHeight() const { return metrics().xHeight; }

std::string UIFont::description() const {
    char buf[160];
    // Output longer than the buffer is cut, not overrun. %g drops trailing zeros: 12 prints as
    // "12pt" and 12.5 as "12.5pt".
    std::snprintf(buf, sizeof buf, "%s %gpt", name_.c_str(), size_);
    return buf;
}

namespace PangoText {

std::recursive_mutex& pangoLock() {
    static std::recursive_mutex m;
    return m;
}

// Built once, on the first call, and shared afterwards. Callers borrow the pointer and must not
// unref it.
PangoContext* context() {
    std::lock_guard<std::recursive_mutex> lock(pangoLock());
    static PangoContext* ctx = [] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* c = pango_font_map_create_context(map);
        g_object_unref(map);   // the context keeps it
        // At 72 dots per inch one point equals one unit, so point sizes and layout coordinates
        // agree.
        pango_cairo_context_set_resolution(c, 72);
        cairo_font_options_t* opts = cairo_font_options_create();
        // With hinting of outlines and metrics off, and glyph positions left unrounded below,
        // widths stay fractional and scale with the size instead of snapping to whole pixels.
        cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, opts);
        cairo_font_options_destroy(opts);
        pango_context_set_round_glyph_positions(c, FALSE);
        pango_context_set_language(c, pango_language_from_string("en"));
        // Let the font map and its caches go at exit (layouts still alive keep their own references).
        std::atexit([] {
            // The mutex was constructed before this handler was registered, so it is still alive
            // when the handler runs.
            std::lock_guard<std::recursive_mutex> l(pangoLock());
            g_object_unref(ctx);
        });
        return c;
    }();
    return ctx;
}

// The caller owns the result and must release it with pango_font_description_free.
PangoFontDescription* newDescription(const UIFont& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.faceFamily().c_str());
    PangoWeight w = PANGO_WEIGHT_NORMAL;
    switch (font.weight()) {
    case UIFontWeight::Light: w = PANGO_WEIGHT_LIGHT; break;
    case UIFontWeight::Regular: w = PANGO_WEIGHT_NORMAL; break;
    // Medium is requested as semibold, one step heavier than Pango's own medium weight.
    case UIFontWeight::Medium: w = PANGO_WEIGHT_SEMIBOLD; break;
    case UIFontWeight::Bold: w = PANGO_WEIGHT_BOLD; break;
    }
    pango_font_description_set_weight(d, w);
    pango_font_description_set_style(d, font.isItalic() ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    // Absolute sizes are in Pango units and skip the resolution conversion: 12 points become 12 *
    // 1024 = 12288. The floor of 0.5 keeps a zero or negative size from reaching Pango.
    pango_font_description_set_absolute_size(d, std::max<CGFloat>(0.5, font.pointSize()) * PANGO_SCALE);
    return d;
}

}  // namespace PangoText

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its parsed configuration for the life of the process and frees it only in
// FcFini, which cannot run while fonts may still be in use at exit; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
