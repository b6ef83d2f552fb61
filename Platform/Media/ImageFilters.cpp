/*
 * Converts a list of image edits to and from XMP text and applies them to bitmaps. Reading scans
 * for filter tags instead of parsing the whole XML, and one bad filter discards the entire list.
 * Edit geometry is y-up with its origin at the bottom left, while bitmap rows run from the top, so
 * cropping and affine sampling both convert. Filters run in list order, each on the output of the
 * one before, so a crop rectangle refers to the picture as earlier filters left it.
 */
#include "Platform/Media/ImageFilters.h"

#include "Platform/Media/ImageTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace Media {

namespace {

// Makes a single pass and does not rescan what it produced, so "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand with no later semicolon, and any entity outside the five named ones, is copied
// through unchanged.
std::string decodeEntities(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') { out += s[i]; continue; }
        size_t end = s.find(';', i);
        if (end == std::string::npos) { out += s[i]; continue; }
        std::string entity = s.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else { out += s.substr(i, end - i + 1); }
        // Moves to the semicolon; the loop's own increment then steps past it.
        i = end;
    }
    return out;
}

// Attributes of one element's start tag (text between the name and ">"); false when malformed.
bool parseAttributes(const std::string& tag, std::map<std::string, std::string>& attributes) {
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
        if (i >= tag.size()) break;
        size_t nameStart = i;
        while (i < tag.size() && tag[i] != '=' && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        std::string name = tag.substr(nameStart, i - nameStart);
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        // An attribute without a value makes the whole tag malformed.
        if (i >= tag.size() || tag[i] != '=') return false;
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        char quote = tag[i++];
        size_t end = tag.find(quote, i);
        if (end == std::string::npos) return false;
        // Namespace prefixes on attribute names do not matter here.
        size_t colon = name.find(':');
        // Attributes that differ only in prefix therefore share one key, and the later one wins.
        if (colon != std::string::npos) name = name.substr(colon + 1);
        attributes[name] = decodeEntities(tag.substr(i, end - i));
        i = end + 1;
    }
    return true;
}

// Succeeds only when the text holds exactly count finite numbers separated by whitespace: for a
// count of 4, "0 0 100 50" passes, while three numbers, five numbers or a trailing word fail. On
// failure the leading entries of out may already be overwritten, so callers must discard them.
bool parseNumbers(const std::string& text, double* out, int count) {
    std::istringstream in(text);
    // The classic locale keeps the decimal point a point whatever the program's global locale is;
    // numberText writes the same way.
    in.imbue(std::locale::classic());
    for (int i = 0; i < count; ++i) {
        if (!(in >> out[i]) || !std::isfinite(out[i])) return false;
    }
    std::string rest;
    return !(in >> rest);
}

bool parseNumber(const std::map<std::string, std::string>& a, const char* key, double& out) {
    auto it = a.find(key);
    if (it == a.end()) return true;   // absent: the default stays
    return parseNumbers(it->second, &out, 1);
}

// Ten significant digits mean that a value such as 1/3 comes back slightly changed, but 0, 1 and
// -1 survive exactly. applyFilter relies on that to recognise quarter turns and mirrors after a
// round trip.
std::string numberText(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(10);
    out << v;
    return out.str();
}

// Rounds to the nearest integer before clamping, so 254.6 gives 255 and -3 gives 0.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The sRGB transfer curve and its inverse, on values from 0 to 1. toSRGB clamps first, so light
// pushed past full scale by an exposure change ends as white.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double toSRGB(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Finds the bounding box of the transformed corners, then maps each output pixel back through the
// inverse matrix and blends the four nearest source pixels. Going backwards leaves no holes when
// enlarging. The output is cut to that box, so translation alone does not shift the picture within
// it. An empty source, a nearly singular matrix or an output over 400 million pixels gives an
// empty bitmap.
Bitmap affine(const Bitmap& src, const double t[6]) {
    // Work in y-up coordinates as the edits do: a source pixel centre (x + 0.5, H - y - 0.5).
    const double a = t[0], b = t[1], c = t[2], d = t[3], tx = t[4], ty = t[5];
    const double det = a * d - b * c;
    if (std::fabs(det) < 1e-12 || src.empty()) return {};
    const double W = src.width, H = src.height;
    double xs[4], ys[4];
    const double corners[4][2] = {{0, 0}, {W, 0}, {0, H}, {W, H}};
    for (int i = 0; i < 4; ++i) {
        xs[i] = a * corners[i][0] + c * corners[i][1] + tx;
        ys[i] = b * corners[i][0] + d * corners[i][1] + ty;
    }
    // Removes rounding noise left by sines and cosines, so 99.9999999 counts as 100. Without it,
    // edges and sample points that should be whole would land just beside a pixel.
    auto snap = [](double v) { double r = std::round(v); return std::fabs(v - r) < 1e-6 ? r : v; };
    double minX = snap(*std::min_element(xs, xs + 4)), maxX = snap(*std::max_element(xs, xs + 4));
    double minY = snap(*std::min_element(ys, ys + 4)), maxY = snap(*std::max_element(ys, ys + 4));
    // A partly covered column still gets a pixel: a 100 x 100 picture turned by 45 degrees is
    // 141.42 wide and gets 142 columns. The small tolerance stops noise from adding one more, and
    // a very thin result keeps at least one.
    int outW = std::max(1, static_cast<int>(std::ceil(maxX - minX - 1e-6)));
    int outH = std::max(1, static_cast<int>(std::ceil(maxY - minY - 1e-6)));
    if (static_cast<uint64_t>(outW) * outH > 400'000'000ull) return {};
    Bitmap out(outW, outH);
    // Inverse of the 2 x 2 part; the translation is subtracted from the point before this is
    // applied.
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    for (int oy = 0; oy < outH; ++oy) {
        for (int ox = 0; ox < outW; ++ox) {
            double X = minX + ox + 0.5, Y = maxY - oy - 0.5;   // y-up destination point
            double u = ia * (X - tx) + ic * (Y - ty);
            double v = ib * (X - tx) + id * (Y - ty);
            // Pixel centres lie at half units, hence the 0.5. When scaling by 2, output column 1
            // has X = 1.5, u = 0.75 and sx = 0.25, so it takes three quarters of source column 0
            // and one quarter of column 1.
            double sx = snap(u - 0.5), sy = snap(H - v - 0.5);   // source pixel coordinates (top-left origin)
            // Points up to half a pixel outside the outermost centres still lie on the picture.
            // Those further out are skipped and keep the new bitmap's initial value.
            if (sx < -0.5 || sy < -0.5 || sx > W - 0.5 || sy > H - 0.5) continue;
            int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            double fx = sx - x0, fy = sy - y0;
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // The low bit of k picks the left or right column and the next bit the upper or
                // lower row. Clamping repeats the edge pixel, as x0 or y0 can be -1 and the
                // neighbour can lie one past the end.
                int px = std::clamp(x0 + (k & 1), 0, src.width - 1), py = std::clamp(y0 + (k >> 1), 0, src.height - 1);
                double w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                if (w == 0) continue;
                const uint8_t* p = src.pixel(px, py);
                double alpha = p[3];
                // Colours are weighted by alpha so that the hidden colour of transparent pixels
                // does not bleed into edges. Opaque red mixed half and half with a fully
                // transparent pixel gives alpha 128 and still red 255, once the sum is divided by
                // the alpha below.
                acc[0] += p[0] * alpha * w; acc[1] += p[1] * alpha * w; acc[2] += p[2] * alpha * w; acc[3] += alpha * w;
            }
            uint8_t* q = out.pixel(ox, oy);
            q[3] = clampByte(acc[3]);
            for (int ch = 0; ch < 3; ++ch) q[ch] = acc[3] > 0 ? clampByte(acc[ch] / acc[3]) : 0;
        }
    }
    return out;
}

}  // namespace

// All or nothing: any failure returns an empty list and puts the reason in error. Text without
// filters also returns an empty list but clears error, so a caller must pass error to tell the two
// apart.
std::vector<ImageFilter> filterArrayFromSerializedXMP(const std::string& xmp, std::string* error) {
    std::vector<ImageFilter> filters;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::vector<ImageFilter>{};
    };
    size_t at = 0;
    while ((at = xmp.find('<', at)) != std::string::npos) {
        size_t end = xmp.find('>', at);
        if (end == std::string::npos) return fail("unterminated tag");
        std::string tag = xmp.substr(at + 1, end - at - 1);
        at = end + 1;
        // Closing tags, processing instructions, comments and declarations carry no filter.
        if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!') continue;
        size_t nameEnd = 0;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/') ++nameEnd;
        std::string element = tag.substr(0, nameEnd);
        size_t colon = element.find(':');
        // The prefix is ignored, so "hx:filter" and plain "filter" both match.
        if ((colon == std::string::npos ? element : element.substr(colon + 1)) != "filter") continue;
        std::map<std::string, std::string> attributes;
        if (!parseAttributes(tag.substr(nameEnd), attributes)) return fail("malformed attributes");
        ImageFilter filter;
        // A missing name reads as an empty string and ends in the unknown filter branch.
        filter.name = attributes["name"];
        bool ok = true;
        if (filter.name == "CICrop") {
            filter.kind = ImageFilter::Kind::Crop;
            auto it = attributes.find("inputRectangle");
            // The rectangle is x, y, width, height; a zero size is accepted here, a negative one
            // is not.
            ok = it != attributes.end() && parseNumbers(it->second, filter.rectangle, 4) && filter.rectangle[2] >= 0 &&
                 filter.rectangle[3] >= 0;
        } else if (filter.name == "CIAffineTransform") {
            filter.kind = ImageFilter::Kind::AffineTransform;
            auto it = attributes.find("inputTransform");
            ok = it != attributes.end() && parseNumbers(it->second, filter.transform, 6);
        } else if (filter.name == "CIColorControls") {
            filter.kind = ImageFilter::Kind::ColorControls;
            // These inputs are optional: an absent one keeps the ImageFilter default, while one
            // that is present but unreadable rejects the list.
            ok = parseNumber(attributes, "inputSaturation", filter.saturation) &&
                 parseNumber(attributes, "inputBrightness", filter.brightness) &&
                 parseNumber(attributes, "inputContrast", filter.contrast);
        } else if (filter.name == "CIExposureAdjust") {
            filter.kind = ImageFilter::Kind::ExposureAdjust;
            ok = parseNumber(attributes, "inputEV", filter.ev);
        } else {
            // Skipping the unknown filter instead would produce a picture with one edit silently
            // missing.
            return fail("unknown filter " + filter.name);
        }
        if (!ok) return fail("bad inputs for " + filter.name);
        filters.push_back(filter);
    }
    if (error) error->clear();
    return filters;
}

// The attributes written depend on kind, while the reader chooses the kind from the name. The two
// must agree in each filter for the text to read back as the same edits.
std::string serializedXMPFromFilterArray(const std::vector<ImageFilter>& filters) {
    std::string out = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description xmlns:hx=\"urn:huxlo:edits\">";
    for (const auto& f : filters) {
        out += "<hx:filter name=\"" + f.name + "\"";
        switch (f.kind) {
            case ImageFilter::Kind::Crop:
                out += " inputRectangle=\"" + numberText(f.rectangle[0]) + " " + numberText(f.rectangle[1]) + " " +
                       numberText(f.rectangle[2]) + " " + numberText(f.rectangle[3]) + "\"";
                break;
            case ImageFilter::Kind::AffineTransform:
                out += " inputTransform=\"";
                for (int i = 0; i < 6; ++i) out += (i ? " " : "") + numberText(f.transform[i]);
                out += "\"";
                break;
            case ImageFilter::Kind::ColorControls:
                out += " inputSaturation=\"" + numberText(f.saturation) + "\" inputBrightness=\"" +
                       numberText(f.brightness) + "\" inputContrast=\"" + numberText(f.contrast) + "\"";
                break;
            case ImageFilter::Kind::ExposureAdjust:
                out += " inputEV=\"" + numberText(f.ev) + "\"";
                break;
        }
        out += "/>";
    }
    out += "</rdf:Description></rdf:RDF></x:xmpmeta>";
    return out;
}

Bitmap applyFilter(const Bitmap& bitmap, const ImageFilter& filter) {
    switch (filter.kind) {
        case ImageFilter::Kind::Crop: {
            // y-up rectangle to rows from the top.
            double x = filter.rectangle[0], y = filter.rectangle[1], w = filter.rectangle[2], h = filter.rectangle[3];
            // Fractional edges grow outwards to whole pixels, and the tolerance stops noise from
            // adding a row or column. In a bitmap 100 high, the rectangle 10 20 30 40 gives left
            // 10, right 40, top 100 - 60 = 40 and bottom 80, so 30 x 40 pixels are kept.
            int left = static_cast<int>(std::floor(x + 1e-6));
            int right = static_cast<int>(std::ceil(x + w - 1e-6));
            int top = static_cast<int>(std::floor(bitmap.height - (y + h) + 1e-6));
            int bottom = static_cast<int>(std::ceil(bitmap.height - y - 1e-6));
            return crop(bitmap, left, top, right - left, bottom - top);
        }
        case ImageFilter::Kind::AffineTransform: {
            const double* t = filter.transform;
            // Quarter turns and mirrors without translation are exact pixel moves.
            auto is = [&](double a, double b, double c, double d) { return t[0] == a && t[1] == b && t[2] == c && t[3] == d; };
            if (is(1, 0, 0, 1)) return bitmap;
            if (is(0, -1, 1, 0)) return rotate(bitmap, QuarterTurns::Clockwise);      // y-up: -90 degrees
            if (is(0, 1, -1, 0)) return rotate(bitmap, QuarterTurns::Anticlockwise);  // y-up: +90 degrees
            if (is(-1, 0, 0, -1)) return rotate(bitmap, QuarterTurns::Half);
            if (is(-1, 0, 0, 1)) return flipHorizontally(bitmap);
            if (is(1, 0, 0, -1)) return flipVertically(bitmap);
            return affine(bitmap, t);
        }
        case ImageFilter::Kind::ColorControls: {
            Bitmap out = bitmap;
            for (size_t i = 0; i < out.rgba.size(); i += 4) {
                double r = out.rgba[i] / 255.0, g = out.rgba[i + 1] / 255.0, b = out.rgba[i + 2] / 255.0;
                // The weights add up to 1, so grey pixels keep their value at any saturation, and
                // saturation 0 turns every pixel into its grey.
                double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                r = luma + (r - luma) * filter.saturation;
                g = luma + (g - luma) * filter.saturation;
                b = luma + (b - luma) * filter.saturation;
                r += filter.brightness; g += filter.brightness; b += filter.brightness;
                // Contrast pivots on mid grey and comes after brightness, so it scales the
                // brightness shift too: 0.5 with brightness 0.1 and contrast 2 becomes 0.6, then
                // 0.7. Nothing is clamped between the steps, so a value pushed above 1 can still
                // come back into range. Alpha is left alone.
                r = (r - 0.5) * filter.contrast + 0.5;
                g = (g - 0.5) * filter.contrast + 0.5;
                b = (b - 0.5) * filter.contrast + 0.5;
                out.rgba[i] = clampByte(r * 255.0);
                out.rgba[i + 1] = clampByte(g * 255.0);
                out.rgba[i + 2] = clampByte(b * 255.0);
            }
            return out;
        }
        case ImageFilter::Kind::ExposureAdjust: {
            Bitmap out = bitmap;
            double factor = std::pow(2.0, filter.ev);
            uint8_t table[256];
            // Each output channel depends only on its own input byte, so the costly powers are
            // computed 256 times instead of for each pixel. The gain applies to linear light: at
            // ev 1, byte 128 is about 0.216 linear, doubles to 0.432 and returns as 176.
            for (int v = 0; v < 256; ++v) table[v] = clampByte(toSRGB(toLinear(v / 255.0) * factor) * 255.0);
            for (size_t i = 0; i < out.rgba.size(); i += 4) {
                out.rgba[i] = table[out.rgba[i]];
                out.rgba[i + 1] = table[out.rgba[i + 1]];
                out.rgba[i + 2] = table[out.rgba[i + 2]];
            }
            return out;
        }
    }
    // Reached only when kind holds none of the listed values; the picture is then returned
    // unchanged.
    return bitmap;
}

// An empty list gives back a copy of the input.
Bitmap applyFilters(const Bitmap& bitmap, const std::vector<ImageFilter>& filters) {
    Bitmap current = bitmap;
    for (const auto& filter : filters) current = applyFilter(current, filter);
    return current;
}

}  // namespace Media
