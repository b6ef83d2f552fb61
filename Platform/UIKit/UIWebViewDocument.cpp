/*
 * Parses an HTML page with litehtml, lays it out and paints it through Cairo and Pango. litehtml
 * calls back into one container object, which measures and draws text, paints boxes and gathers
 * the addresses of the images and style sheets the page asks for. Nothing is fetched here: style
 * sheet texts are handed to the constructor, and image pixels arrive later through setImage.
 * Sizes, link hits and anchor positions come from the last layout, so layout has to run before
 * them and before drawing, and again after new pixels arrive. Pango work is done under one shared
 * recursive lock.
 */
#include "Platform/UIKit/UIWebViewDocument.h"

#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/Text/PangoText.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWebViewLoading.h"

#include <litehtml.h>
#include <unicode/unistr.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// The page defaults every document starts from (what a browser's own style sheet gives).
constexpr const char* kDefaultStyleSheet = R"CSS(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, article, aside, footer, header, nav, section, main,
figure, figcaption, details, summary { display: block; }
head, script, style, title, link, meta, noscript, template, base { display: none; }
html { background-color: white; }
body { margin: 8px; color: black; line-height: normal; }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: 0.83em 0; font-weight: bold; }
h4 { margin: 1.12em 0; font-weight: bold; }
h5 { font-size: 0.83em; margin: 1.5em 0; font-weight: bold; }
h6 { font-size: 0.75em; margin: 1.67em 0; font-weight: bold; }
p, blockquote, ul, ol, dl, fieldset, form, menu, dir, figure { margin: 1em 0; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
ul, ol, dir, menu { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
ol ol, ul ol { margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
dd { margin-left: 40px; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: 0.83em; }
sup { vertical-align: super; font-size: 0.83em; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; margin: 1em 0; }
center { text-align: center; }
hr { border: 1px inset gray; margin: 0.5em auto; height: 0; }
a:link, a { color: #0000ee; text-decoration: underline; }
img { display: inline-block; }
table { display: table; border-spacing: 2px; border-collapse: separate; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
col { display: table-column; }
colgroup { display: table-column-group; }
)CSS";

// Built on first use and kept for the life of the process, so the default style sheet is parsed
// once and documents share the result. The static initialiser runs once even if two threads get
// here together.
litehtml::context& sharedContext() {
    static litehtml::context* context = [] {
        auto* c = new litehtml::context();
        c->load_master_stylesheet(kDefaultStyleSheet);
        return c;
    }();
    return *context;
}

// What a litehtml font handle points to. create_font allocates it and delete_font frees it
// together with its Pango description.
struct Font {
    PangoFontDescription* description = nullptr;
    // A set of litehtml font_decoration bits, tested one by one in draw_text.
    unsigned decoration = 0;
    int ascent = 0;
    int descent = 0;
    // Measured widths in whole pixels, keyed by the exact text. text_width fills it.
    std::unordered_map<std::string, int> widths;
};

// litehtml channels run from 0 to 255 and Cairo's from 0 to 1, so 255 becomes 1.0.
void setColor(cairo_t* cr, const litehtml::web_color& c) {
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// Adds the outline to the current path and leaves the filling to the caller. A corner uses one
// circular radius, the larger of its x and y values, capped at half the width and half the height
// so that neighbouring corners cannot overlap. In a 100 by 20 box, a corner of 30 by 10 gets
// min(30, 50, 10) = 10.
void roundedRectangle(cairo_t* cr, const litehtml::position& p, const litehtml::border_radiuses& r) {
    double tl = std::min({double(std::max(r.top_left_x, r.top_left_y)), p.width / 2.0, p.height / 2.0});
    double tr = std::min({double(std::max(r.top_right_x, r.top_right_y)), p.width / 2.0, p.height / 2.0});
    double br = std::min({double(std::max(r.bottom_right_x, r.bottom_right_y)), p.width / 2.0, p.height / 2.0});
    double bl = std::min({double(std::max(r.bottom_left_x, r.bottom_left_y)), p.width / 2.0, p.height / 2.0});
    if (tl <= 0 && tr <= 0 && br <= 0 && bl <= 0) {
        cairo_rectangle(cr, p.x, p.y, p.width, p.height);
        return;
    }
    double x = p.x, y = p.y, w = p.width, h = p.height;
    // Starts a fresh sub-path, so no line is drawn from an earlier current point to the first arc.
    // After that cairo_arc joins the arcs with straight lines, which form the sides, going
    // clockwise from the top right corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
    cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
    cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
    cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

class UIWebViewContainer : public litehtml::document_container {
public:
    // The address of the page itself. base starts equal to it and moves when the page names its
    // own base; other addresses are resolved against base.
    std::string url;
    std::string base;
    // Stays unset until litehtml reports a caption, so a page without a title differs from one
    // whose title is empty.
    std::optional<std::string> title;
    // Resolved addresses in the order they were first asked for, without duplicates; sheets
    // follows the same rule.
    std::vector<std::string> images;
    std::vector<std::string> sheets;
    // Borrowed from the constructor's caller and set only while the constructor parses.
    const std::map<std::string, std::string>* sheetTexts = nullptr;
    // Keyed by resolved address, the same form that images holds. A null entry is treated like a
    // missing one.
    std::map<std::string, std::shared_ptr<CGImage>> pixels;
    double width = 320, viewportHeight = 480;
    // The clips now in force, outermost first. Drawing is limited to the intersection of them all.
    std::vector<litehtml::position> clips;

    // Works in two steps: baseurl, when given, is resolved against the page's base, then src
    // against that result. If baseurl cannot be resolved the page's base is used alone. An empty
    // result means there is no usable address, and the callers that record addresses skip it.
    std::string resolve(const char* src, const char* baseurl) const {
        if (!src || !*src) return {};
        std::string against = baseurl && *baseurl ? UIWebViewLoading::resolveURL(base, baseurl).value_or(base) : base;
        return UIWebViewLoading::resolveURL(against, src).value_or(std::string());
    }

    Font* font(litehtml::uint_ptr h) const { return reinterpret_cast<Font*>(h); }

    // The caller owns the returned layout and must unref it. Callers hold the Pango lock and pass
    // non-null text, which is read up to its terminating zero.
    PangoLayout* newLayout(const char* text, Font* f) const {
        PangoLayout* layout = pango_layout_new(PangoText::context());
        pango_layout_set_font_description(layout, f->description);
        pango_layout_set_text(layout, text, -1);
        return layout;
    }

    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        // The lock is recursive because layout and draw already hold it when litehtml calls back
        // here, while the constructor enters litehtml without it.
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        auto* f = new Font();
        f->decoration = decoration;
        f->description = pango_font_description_new();
        std::string families = faceName && *faceName ? faceName : "sans-serif";
        // CSS may quote family names, but Pango expects a bare comma-separated list: "Some Face",
        // serif becomes Some Face, serif.
        families.erase(std::remove(families.begin(), families.end(), '"'), families.end());
        families.erase(std::remove(families.begin(), families.end(), '\''), families.end());
        pango_font_description_set_family(f->description, families.c_str());
        // An absolute size is in device units, so size counts as pixels and not points. The floor
        // of 1 keeps a zero or negative size from reaching Pango.
        pango_font_description_set_absolute_size(f->description, std::max(1, size) * PANGO_SCALE);
        pango_font_description_set_weight(f->description, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
        pango_font_description_set_style(f->description,
                                         italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        PangoFontMetrics* metrics = pango_context_get_metrics(PangoText::context(), f->description, nullptr);
        // Pango reports metrics in 1/1024 units. Rounding up keeps the line box at least as tall
        // as the font: an ascent of 12.3 becomes 13.
        f->ascent = int(std::ceil(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE)));
        f->descent = int(std::ceil(pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE)));
        pango_font_metrics_unref(metrics);
        if (fm) {
            fm->ascent = f->ascent;
            fm->descent = f->descent;
            fm->height = f->ascent + f->descent;
            PangoLayout* x = newLayout("x", f);
            PangoRectangle ink;
            pango_layout_get_pixel_extents(x, &ink, nullptr);
            g_object_unref(x);
            // The x-height is the inked height of a rendered "x"; a font that draws nothing for it
            // gets half the ascent.
            fm->x_height = ink.height > 0 ? ink.height : f->ascent / 2;
            // litehtml skips painting white space unless this is set. Decorated text needs it so
            // that an underline runs on through the gaps between words.
            fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
        }
        return reinterpret_cast<litehtml::uint_ptr>(f);
    }

    void delete_font(litehtml::uint_ptr h) override {
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        Font* f = font(h);
        if (!f) return;
        pango_font_description_free(f->description);
        delete f;
    }

    // Looks in the font's cache first and lays the text out with Pango only on a miss. A null font
    // or text measures 0.
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr h) override {
        Font* f = font(h);
        if (!f || !text) return 0;
        auto found = f->widths.find(text);
        if (found != f->widths.end()) return found->second;
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        PangoLayout* layout = newLayout(text, f);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        // Rounded up so the box litehtml reserves is not narrower than the text: 10500 units are
        // 10.25 pixels and give 11.
        int w = int(std::ceil(logical.width / double(PANGO_SCALE)));
        // The cap bounds memory for long pages. Past 20000 entries new texts are still measured,
        // just not remembered.
        if (f->widths.size() < 20000) f->widths.emplace(text, w);
        return w;
    }

    // cairo_clip intersects with the clip already set and uses up the path. Callers therefore save
    // the Cairo state first, as only a restore widens the clip again, and build their own path
    // afterwards.
    void applyClips(cairo_t* cr) const {
        for (const auto& c : clips) {
            cairo_rectangle(cr, c.x, c.y, c.width, c.height);
            cairo_clip(cr);
        }
    }

    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr h, litehtml::web_color color,
                   const litehtml::position& pos) override {
        Font* f = font(h);
        if (!f || !text) return;
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
        PangoLayout* layout = newLayout(text, f);
        if (f->decoration) {
            PangoAttrList* attrs = pango_attr_list_new();
            if (f->decoration & litehtml::font_decoration_underline) {
                pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            }
            if (f->decoration & litehtml::font_decoration_linethrough) {
                pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
            }
            // The layout takes its own reference to the list, so ours is dropped straight away.
            pango_layout_set_attributes(layout, attrs);
            pango_attr_list_unref(attrs);
        }
        cairo_save(cr);
        applyClips(cr);
        setColor(cr, color);
        double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
        // Cairo places a layout by its top, but words on a line must share a baseline, so the top
        // is shifted to put the baseline at pos.y + ascent. With an ascent of 13, a layout whose
        // baseline is at 12.3 moves down 0.7, and one with a taller fallback font and a baseline
        // at 15 moves up 2.
        cairo_move_to(cr, pos.x, pos.y + f->ascent - baseline);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
        g_object_unref(layout);
    }

    // CSS has 96 pixels and 72 points to the inch, so 12pt gives 16 pixels.
    int pt_to_px(int pt) const override { return int(std::round(pt * 96.0 / 72.0)); }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }

    // Paints the marker image when its pixels have arrived, and otherwise falls through to the
    // marker type, so a list still shows markers while its image is missing.
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        if (!marker.image.empty()) {
            auto image = pixels.find(resolve(marker.image.c_str(), marker.baseurl));
            if (image != pixels.end() && image->second) {
                cairo_save(cr);
                applyClips(cr);
                cairo_set_source_surface(cr, image->second->surface(), marker.pos.x, marker.pos.y);
                cairo_paint(cr);
                cairo_restore(cr);
                return;
            }
        }
        const auto& p = marker.pos;
        cairo_save(cr);
        applyClips(cr);
        setColor(cr, marker.color);
        switch (marker.marker_type) {
            case litehtml::list_style_type_none: break;
            case litehtml::list_style_type_circle:
                cairo_set_line_width(cr, 1);
                // The one pixel stroke straddles its path, so the radius is pulled in by half a
                // pixel to stay inside the box: a width of 6 gives a radius of 2.5 and an outer
                // edge at 3. The floor keeps tiny markers from getting a zero or negative radius.
                cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, std::max(0.5, p.width / 2.0 - 0.5), 0, 2 * M_PI);
                cairo_stroke(cr);
                break;
            case litehtml::list_style_type_square:
                cairo_rectangle(cr, p.x, p.y, p.width, p.height);
                cairo_fill(cr);
                break;
            case litehtml::list_style_type_disc:
                cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
                cairo_fill(cr);
                break;
            default:
                if (marker.font) {
                    std::string label = std::to_string(marker.index) + ".";
                    int w = text_width(label.c_str(), marker.font);
                    // draw_text saves the state and applies the clips itself, so this state is
                    // restored first. The early return below then skips the restore at the end,
                    // keeping saves and restores paired.
                    cairo_restore(cr);
                    Font* f = font(marker.font);
                    // Right-aligns the label so that the dots line up: with the box's right edge
                    // at 40, a label 13 wide starts at 27. Its line box rests on the bottom of the
                    // marker box.
                    litehtml::position at(p.right() - w, p.y + p.height - f->ascent - f->descent, w, f->ascent + f->descent);
                    draw_text(hdc, label.c_str(), marker.font, marker.color, at);
                    return;
                }
                break;
        }
        cairo_restore(cr);
    }

    // Only notes the address, once. The owner reads the list through imageURLs and answers with
    // setImage.
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) override {
        std::string address = resolve(src, baseurl);
        if (address.empty()) return;
        if (std::find(images.begin(), images.end(), address) == images.end()) images.push_back(address);
    }

    // An image without pixels counts as 0 by 0, so the page can be laid out before its images
    // arrive; their real sizes count from the next layout.
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override {
        auto image = pixels.find(resolve(src, baseurl));
        if (image == pixels.end() || !image->second) {
            sz.width = sz.height = 0;
            return;
        }
        sz.width = image->second->width();
        sz.height = image->second->height();
    }

    // Paints the colour first and the image over it, both held inside clip_box.
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        cairo_save(cr);
        applyClips(cr);
        cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
        cairo_clip(cr);
        if (bg.color.alpha > 0) {
            roundedRectangle(cr, bg.border_box, bg.border_radius);
            setColor(cr, bg.color);
            cairo_fill(cr);
        }
        if (!bg.image.empty()) {
            auto image = pixels.find(resolve(bg.image.c_str(), bg.baseurl.c_str()));
            if (image != pixels.end() && image->second && image->second->width() > 0 && image->second->height() > 0) {
                const auto& img = image->second;
                // A size that is not set falls back to the image's own. Together with the check
                // above this keeps w and h over zero for the divisions below.
                double w = bg.image_size.width > 0 ? bg.image_size.width : img->width();
                double h = bg.image_size.height > 0 ? bg.image_size.height : img->height();
                cairo_pattern_t* pattern = cairo_pattern_create_for_surface(img->surface());
                cairo_matrix_t m;
                // A pattern matrix maps page points to image pixels, the reverse of placing the
                // image. The translation added last is applied first. For an image 200 wide shown
                // 100 wide at position 10, page x 60 becomes (60 - 10) * 2 = 100, the middle of
                // the image.
                cairo_matrix_init_scale(&m, img->width() / w, img->height() / h);
                cairo_matrix_translate(&m, -bg.position_x, -bg.position_y);
                cairo_pattern_set_matrix(pattern, &m);
                cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
                double x = bg.clip_box.x, y = bg.clip_box.y, cw = bg.clip_box.width, ch = bg.clip_box.height;
                // The pattern's repeat mode tiles in both directions, so repeating along one axis
                // is done by cutting the filled area down to a strip one image high or wide.
                // Without repeat the area is the single image.
                switch (bg.repeat) {
                    case litehtml::background_repeat_no_repeat: x = bg.position_x, y = bg.position_y, cw = w, ch = h; break;
                    case litehtml::background_repeat_repeat_x: y = bg.position_y, ch = h; break;
                    case litehtml::background_repeat_repeat_y: x = bg.position_x, cw = w; break;
                    default: break;
                }
                cairo_pattern_set_extend(pattern, bg.repeat == litehtml::background_repeat_no_repeat ? CAIRO_EXTEND_NONE
                                                                                                  : CAIRO_EXTEND_REPEAT);
                cairo_rectangle(cr, x, y, cw, ch);
                cairo_set_source(cr, pattern);
                cairo_fill(cr);
                // The context keeps its own reference to the pattern until the source changes or
                // the state is restored.
                cairo_pattern_destroy(pattern);
            }
        }
        cairo_restore(cr);
    }

    // Sides are filled as plain rectangles just inside the edges of p: with p from y 10 to 60, a 2
    // pixel bottom border starts at 58. Left and right come after top and bottom, so their colours
    // win at the corners.
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& p, bool) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        auto visible = [](const litehtml::border& side) {
            return side.width > 0 && side.style != litehtml::border_style_none && side.style != litehtml::border_style_hidden;
        };
        cairo_save(cr);
        applyClips(cr);
        if (visible(b.top)) {
            setColor(cr, b.top.color);
            cairo_rectangle(cr, p.x, p.y, p.width, b.top.width);
            cairo_fill(cr);
        }
        if (visible(b.bottom)) {
            setColor(cr, b.bottom.color);
            cairo_rectangle(cr, p.x, p.bottom() - b.bottom.width, p.width, b.bottom.width);
            cairo_fill(cr);
        }
        if (visible(b.left)) {
            setColor(cr, b.left.color);
            cairo_rectangle(cr, p.x, p.y, b.left.width, p.height);
            cairo_fill(cr);
        }
        if (visible(b.right)) {
            setColor(cr, b.right.color);
            cairo_rectangle(cr, p.right() - b.right.width, p.y, b.right.width, p.height);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }

    void set_caption(const litehtml::tchar_t* caption) override {
        // The first caption wins, even an empty one. A blank is added only after a non-blank
        // character, so leading blanks vanish, and at most one is left at the end to remove: "  A
        // \n B " becomes "A B".
        if (title) return;
        // Runs of blanks in the title read as one space, with none at either end.
        std::string collapsed;
        for (const char* c = caption ? caption : ""; *c; ++c) {
            bool blank = *c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\f';
            if (!blank) {
                collapsed += *c;
            } else if (!collapsed.empty() && collapsed.back() != ' ') {
                collapsed += ' ';
            }
        }
        if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
        title = collapsed;
    }
    // Resolved against the page's own address and not the current base, so repeated calls do not
    // build on each other. If it cannot be resolved the base stays as it was. Addresses already
    // recorded are not changed.
    void set_base_url(const litehtml::tchar_t* baseURL) override {
        if (baseURL && *baseURL) base = UIWebViewLoading::resolveURL(url, baseURL).value_or(base);
    }
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t*) override {}

    // Goes through ICU because case changes reach beyond ASCII and can alter the length.
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
        switch (tt) {
            case litehtml::text_transform_uppercase: s.toUpper(); break;
            case litehtml::text_transform_lowercase: s.toLower(); break;
            case litehtml::text_transform_capitalize:
                if (s.length() > 0) s.replace(0, 1, icu::UnicodeString(s, 0, 1).toUpper());
                break;
            // Leaves before the text is cleared, so other values keep it unchanged.
            default: return;
        }
        // toUTF8String appends to its target, so the old text must be removed first.
        text.clear();
        s.toUTF8String(text);
    }

    // Notes the sheet's address and supplies its text if the constructor was given it under that
    // same resolved address; otherwise the sheet reads as empty. A sheet imported by another one
    // comes to light only when the outer sheet's text was supplied, so nested imports take further
    // rounds of building a document and reading styleSheetURLs.
    void import_css(litehtml::tstring& text, const litehtml::tstring& href, litehtml::tstring& baseurl) override {
        std::string address = resolve(href.c_str(), baseurl.c_str());
        text.clear();
        if (address.empty()) return;
        if (std::find(sheets.begin(), sheets.end(), address) == sheets.end()) sheets.push_back(address);
        if (sheetTexts) {
            auto found = sheetTexts->find(address);
            if (found != sheetTexts->end()) text = found->second;
        }
        // Addresses inside a sheet are relative to the sheet, not to the page, so litehtml gets
        // the sheet's address to pass back as baseurl.
        baseurl = address;
    }

    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool validX, bool validY) override {
        litehtml::position c = pos;
        // An axis without a limit gets a span from -1000000 to 1000000, far beyond ordinary page
        // coordinates, so that applyClips can treat every entry as a plain rectangle.
        if (!validX) c.x = -1000000, c.width = 2000000;
        if (!validY) c.y = -1000000, c.height = 2000000;
        clips.push_back(c);
    }
    void del_clip() override {
        if (!clips.empty()) clips.pop_back();
    }

    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, int(width), int(viewportHeight));
    }

    // Returning null lets litehtml create its own element for the tag.
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }

    // Feeds the page's media queries. Width and height are the viewport given to layout, while the
    // device values are those of the main screen.
    void get_media_features(litehtml::media_features& media) const override {
        CGRect screen = UIScreen::mainScreen()->bounds();
        media.type = litehtml::media_type_screen;
        media.width = int(width);
        media.height = int(viewportHeight);
        media.device_width = int(screen.size.width);
        media.device_height = int(screen.size.height);
        media.color = 8;
        media.color_index = 0;
        media.monochrome = 0;
        // In dots per inch, with 96 at scale 1, so a scale of 2 reports 192.
        media.resolution = int(96 * UIScreen::mainScreen()->scale());
    }

    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture = "en-US";
    }
};

// The document keeps a raw pointer to the container, so the container is declared first and the
// two live together on the heap at a fixed address.
struct UIWebViewDocument::Impl {
    UIWebViewContainer container;
    litehtml::document::ptr document;
    CGSize size = CGSizeZero;
};

// Parsing happens here in full, so the title, base address and style sheet list can be read as
// soon as the constructor returns. styleSheets is keyed by resolved address and need not outlive
// the call.
UIWebViewDocument::UIWebViewDocument(const std::string& html, const std::string& url,
                                     const std::map<std::string, std::string>& styleSheets)
    : impl_(std::make_unique<Impl>()) {
    impl_->container.url = url;
    impl_->container.base = url;
    impl_->container.sheetTexts = &styleSheets;
    impl_->document = litehtml::document::createFromUTF8(html.c_str(), &impl_->container, &sharedContext());
    // The map belongs to the caller and may be gone after this, so the borrowed pointer is
    // dropped.
    impl_->container.sheetTexts = nullptr;
}

UIWebViewDocument::~UIWebViewDocument() {
    // The document gives its fonts back to the container, so it goes first.
    impl_->document.reset();
}

const std::string& UIWebViewDocument::url() const { return impl_->container.url; }
const std::string& UIWebViewDocument::baseURL() const { return impl_->container.base; }
std::optional<std::string> UIWebViewDocument::title() const { return impl_->container.title; }
const std::vector<std::string>& UIWebViewDocument::imageURLs() const { return impl_->container.images; }
const std::vector<std::string>& UIWebViewDocument::styleSheetURLs() const { return impl_->container.sheets; }

// The key must be the string listed in imageURLs, since look-ups use the resolved address. A later
// call for the same address replaces the image.
void UIWebViewDocument::setImage(const std::string& url, std::shared_ptr<CGImage> image) {
    impl_->container.pixels[url] = std::move(image);
}

// Returns the size of the whole page, which may be wider than asked for: a 500 pixel table in a
// width of 320 gives 500. If there is no document the height is 0.
CGSize UIWebViewDocument::layout(double width, double viewportHeight) {
    impl_->container.width = std::max(1.0, width);
    impl_->container.viewportHeight = std::max(1.0, viewportHeight);
    if (!impl_->document) return impl_->size = CGSizeMake(width, 0);
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    // Media queries are answered from the container's width and height, so those are set first,
    // and the matching styles are chosen before render places anything.
    impl_->document->media_changed();
    impl_->document->render(int(impl_->container.width));
    impl_->size = CGSizeMake(std::max<double>(width, impl_->document->width()), impl_->document->height());
    return impl_->size;
}

CGSize UIWebViewDocument::size() const { return impl_->size; }

void UIWebViewDocument::draw(cairo_t* cr, CGRect visible) const {
    if (!impl_->document || !cr) return;
    std::lock_guard<std::recursive_mutex> lock(PangoText::pangoLock());
    // Widened to whole pixels so no partly visible edge is lost. An origin of 10.5 and a width of
    // 100.2 end at 110.7; the clip starts at 10, is 102 wide and ends at 112.
    litehtml::position clip(int(std::floor(visible.origin.x)), int(std::floor(visible.origin.y)),
                            int(std::ceil(visible.size.width)) + 1, int(std::ceil(visible.size.height)) + 1);
    // Begins with an empty clip stack, so nothing left from an earlier pass can limit this one.
    impl_->container.clips.clear();
    // The page's origin lands on the origin of cr, so scrolling is up to the transform the caller
    // has set.
    impl_->document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
}

// Takes a point in page coordinates and returns the href as written, not resolved against baseURL.
std::optional<std::string> UIWebViewDocument::linkAtPoint(CGPoint point) const {
    if (!impl_->document || !impl_->document->root()) return std::nullopt;
    int x = int(std::floor(point.x)), y = int(std::floor(point.y));
    auto element = impl_->document->root()->get_element_by_point(x, y, x, y);
    // The hit is usually an inner element, such as bold text within a link, so the search climbs
    // through the parents. An a element without an href is passed over and the climb goes on.
    for (; element; element = element->parent()) {
        const char* tag = element->get_tagName();
        if (tag && std::string_view(tag) == "a") {
            if (const char* href = element->get_attr("href")) return std::string(href);
        }
    }
    return std::nullopt;
}

// Finds the place a fragment points to, by the id of any element or the name of an a element. The
// match is exact, and an empty fragment finds nothing.
std::optional<double> UIWebViewDocument::topOfAnchor(const std::string& fragment) const {
    if (!impl_->document || !impl_->document->root() || fragment.empty()) return std::nullopt;
    std::vector<litehtml::element::ptr> stack{impl_->document->root()};
    while (!stack.empty()) {
        auto element = stack.back();
        stack.pop_back();
        const char* id = element->get_attr("id");
        const char* name = element->get_attr("name");
        const char* tag = element->get_tagName();
        if ((id && fragment == id) || (name && tag && std::string_view(tag) == "a" && fragment == name)) {
            return element->get_placement().y;
        }
        // Children are pushed last to first so that the first is popped next. This visits the page
        // in document order, and the earliest match wins when an id occurs twice.
        for (size_t i = element->get_children_count(); i-- > 0;) stack.push_back(element->get_child(int(i)));
    }
    return std::nullopt;
}
