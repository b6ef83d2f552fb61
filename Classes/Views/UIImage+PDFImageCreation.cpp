/*
 * Renders PDF icons to images, makes coloured, shadowed and inverted variants of them, and
 * measures attributed text. A plain rendering goes from the name through HXCache to renderPDF, and
 * its result serves as the mask for the variants. Except for the inverted and the styled image,
 * variants look up a JSON key in the style cache, draw on a miss and store the result. Drawing
 * goes through the current UIKit image context, so every begin needs its matching end through
 * finishImageContext.
 */
#include "Classes/Views/UIImage+PDFImageCreation.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/HXIconSource.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIScreen.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace UIImagePDFImageCreation {

namespace {

double screenScale() {
    double s = UIScreen::mainScreen()->scale();
    return s > 0 ? s : 1.0;
}

// Guards both style maps and gStyleOrder. It is not recursive, so no code holding it may call
// styleLookup, styleStore or clearStyleCache.
std::mutex gStyleLock;
std::map<std::string, std::shared_ptr<UIImage>> gStyleCache;
// Filled only for variants made from a caller's image; the weak pointer keeps the cache from
// holding that image alive.
std::map<std::string, std::weak_ptr<UIImage>> gSourceOfStyle;

std::string sizeString(CGSize size) { return NSStringFromCGSize(size); }

nlohmann::json colorValue(const UIColorPtr& c) { return c ? nlohmann::json(c->description()) : nlohmann::json(); }

std::shared_ptr<UIImage> styleLookup(const nlohmann::json& key) {
    std::lock_guard<std::mutex> lock(gStyleLock);
    // The JSON object keeps its keys sorted, so dump gives one text for equal fields whatever
    // order they were listed in.
    auto it = gStyleCache.find(key.dump());
    return it == gStyleCache.end() ? nullptr : it->second;
}

// The styled variants kept, oldest first: past the limit the oldest goes, and a memory warning
// empties the cache.
std::deque<std::string> gStyleOrder;

void styleStore(const nlohmann::json& key, const std::shared_ptr<UIImage>& image) {
    // A failed drawing is not stored, so the next call tries again.
    if (!image) return;
    static std::once_flag observing;
    // Registers once per process, with the address of owner as the observer's identity. The
    // callback takes gStyleLock, so this has to stay ahead of the lock below.
    std::call_once(observing, [] {
        static int owner;
        NSNotificationCenter::defaultCenter().addObserver(&owner, UIApplicationDidReceiveMemoryWarningNotification, nullptr,
                                                          [](const NSNotification&) { UIImagePDFImageCreation::clearStyleCache(); });
    });
    std::lock_guard<std::mutex> lock(gStyleLock);
    auto text = key.dump();
    auto [it, inserted] = gStyleCache.insert_or_assign(text, image);
    (void)it;
    // A replaced entry keeps its place in the order; pushing its key again would let the older
    // copy evict the entry early.
    if (!inserted) return;
    gStyleOrder.push_back(text);
    // The key leaves all three containers together, so gStyleOrder and gStyleCache keep the same
    // set of keys.
    while (gStyleOrder.size() > UIImagePDFImageCreation::kStyleCacheLimit) {
        gStyleCache.erase(gStyleOrder.front());
        gSourceOfStyle.erase(gStyleOrder.front());
        gStyleOrder.pop_front();
    }
}

// Clips to an upright image over rect (its first row at the rect's top), leaving the transform
// as it was.
void clipToImage(CGContext& ctx, CGRect r, const UIImage& image) {
    if (!image.CGImage()) return;
    // Flips the axis around the rect's bottom edge for the clip and undoes both steps in reverse
    // order: with y 1 and height 20 the shift is 21 and then -21. Saving and restoring the state
    // would drop the clip as well, so the transform is undone by hand.
    ctx.translateCTM(0, r.origin.y + r.size.height);
    ctx.scaleCTM(1, -1);
    ctx.clipToMask(CGRectMake(r.origin.x, 0, r.size.width, r.size.height), *image.CGImage());
    ctx.scaleCTM(1, -1);
    ctx.translateCTM(0, -(r.origin.y + r.size.height));
}

void drawImageUpright(CGContext& ctx, CGRect r, const CGImage& image) {
    ctx.saveGState();
    ctx.translateCTM(0, r.origin.y + r.size.height);
    ctx.scaleCTM(1, -1);
    ctx.drawImage(CGRectMake(r.origin.x, 0, r.size.width, r.size.height), image);
    ctx.restoreGState();
}

// Paints the colour through the mask's shape; the restore at the end removes the clip, so two
// calls in one context do not limit each other. A missing colour paints clear.
void fillSilhouette(CGContext& ctx, CGRect r, const UIImage& mask, const UIColorPtr& color) {
    ctx.saveGState();
    clipToImage(ctx, r, mask);
    if (color) ctx.setFillColor(color->CGColor());
    else ctx.setFillColor(CGColor::clearColor());
    ctx.fillRect(r);
    ctx.restoreGState();
}

// Reads the image before ending the context, as it is gone afterwards. Callers run this even when
// no current context was found, which keeps begin and end paired.
std::shared_ptr<UIImage> finishImageContext() {
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The PDF reader builds its global tables (font and encoding maps) when a first document opens and
// drops them when the last one closes, so rendering icons one at a time built them again for each.
// One document stays open for the life of the process to keep them.
void keepReaderReady(PopplerDocument* document) {
    static std::once_flag kept;
    // The extra reference goes to the first document opened only; its caller's unref then leaves
    // it open, while later documents close as usual.
    std::call_once(kept, [document] { g_object_ref(document); });
}

// The PDF at a path, opened (the caller unrefs it); none when it cannot be read.
PopplerDocument* openDocument(const std::string& path) {
    GError* error = nullptr;
    // poppler takes a URI, and g_filename_to_uri accepts only an absolute path; a relative one
    // ends in none.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        if (error) g_error_free(error);
        return nullptr;
    }
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!document) {
        if (error) g_error_free(error);
        return nullptr;
    }
    keepReaderReady(document);
    return document;
}

std::shared_ptr<UIImage> renderPDF(const std::string& path, CGSize size) {
    PopplerDocument* document = openDocument(path);
    if (!document) return nullptr;
    PopplerPage* page = poppler_document_get_n_pages(document) > 0 ? poppler_document_get_page(document, 0) : nullptr;
    if (!page) {
        g_object_unref(document);
        return nullptr;
    }
    double pw = 0, ph = 0;
    poppler_page_get_size(page, &pw, &ph);
    std::shared_ptr<UIImage> image;
    // A page without area would make the scale below a division by zero.
    if (pw > 0 && ph > 0) {
        UIGraphicsBeginImageContextWithOptions(size, false, screenScale());
        auto ctx = UIGraphicsGetCurrentContext();
        if (ctx) {
            // Fit the page into the size, keeping its aspect ratio, centred.
            double k = std::min(size.width / pw, size.height / ph);
            cairo_t* cr = ctx->cairo();
            cairo_save(cr);
            // Shifted before scaling, so the margins are in target points: a 100 x 50 page in 20 x
            // 20 gets k 0.2, is drawn 20 x 10 and starts 5 points down.
            cairo_translate(cr, (size.width - pw * k) / 2, (size.height - ph * k) / 2);
            cairo_scale(cr, k, k);
            // Keeps page content that lies outside the page's own box out of the margins.
            cairo_rectangle(cr, 0, 0, pw, ph);
            cairo_clip(cr);
            poppler_page_render(page, cr);
            cairo_restore(cr);
        }
        image = finishImageContext();
    }
    g_object_unref(page);
    g_object_unref(document);
    return image;
}

std::shared_ptr<UIImage> silhouette(const std::shared_ptr<UIImage>& mask, CGSize size, CGRect at, const UIColorPtr& color) {
    UIGraphicsBeginImageContextWithOptions(size, false, screenScale());
    if (auto ctx = UIGraphicsGetCurrentContext()) fillSilhouette(*ctx, at, *mask, color);
    return finishImageContext();
}

}  // namespace

void prepareRenderer() {
    if (HXIconSource::makeEveryPDF() == 0) return;
    // Any icon will do: opening it sets the reader up, and it stays open.
    auto path = HXIconSource::pathForPDFResource("done", "pdf");
    if (!path) return;
    if (PopplerDocument* document = openDocument(*path)) g_object_unref(document);
}

std::string plainRenderingKey(const std::string& name, CGSize size) {
    return "PDFIMAGE-" + name + "-" + sizeString(size) + "-" + NSStringHXAdditions::scaleString();
}

std::shared_ptr<UIImage> imageFromPDFNamedAtSize(const std::string& name, CGSize size) {
    if (name.empty()) return nullptr;
    std::string key = plainRenderingKey(name, size);
    auto& cache = HXCache::sharedCache();
    if (auto hit = cache.imageForURLAndScope(key, "pdf")) return hit;
    // The name is cut at its first two dots: done.pdf gives done and pdf, a.b.pdf gives a and b. A
    // name without a dot has no type and gives none.
    auto dot = name.find('.');
    if (dot == std::string::npos) return nullptr;
    std::string resource = name.substr(0, dot);
    std::string rest = name.substr(dot + 1);
    std::string type = rest.substr(0, rest.find('.'));
    auto path = HXIconSource::pathForPDFResource(resource, type);
    // Also ends the shadowed variants whose margins leave no area, since they ask for the reduced
    // size here.
    if (!path || !(size.width > 0 && size.height > 0)) return nullptr;
    auto image = renderPDF(*path, size);
    // The memory copy serves every later call at once; the disk copy, which only spares the next
    // launch a rendering, is encoded and synced on the image queue rather than where a screen is
    // being built.
    if (image) cache.saveImageForURLAndScopeWritingFileOnQueue(image, key, "pdf",
                                                               HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue());
    return image;
}

std::shared_ptr<UIImage> maskedImageFromPDFNamedAtSizeWithColor(const std::string& name, CGSize size,
                                                                const UIColorPtr& color) {
    nlohmann::json key = {{"type", "pdf-masked-filled"}, {"pdf", name}, {"size", sizeString(size)},
                          {"fillColor", colorValue(color)}};
    if (auto hit = styleLookup(key)) return hit;
    auto pdf = imageFromPDFNamedAtSize(name, size);
    if (!pdf) return nullptr;
    auto image = silhouette(pdf, size, CGRectMake(0, 0, size.width, size.height), color);
    styleStore(key, image);
    return image;
}

std::shared_ptr<UIImage> imageFromImageAtSizeWithColor(const std::shared_ptr<UIImage>& source, CGSize size,
                                                       const UIColorPtr& color) {
    if (!source) return nullptr;
    // The source enters the key by identity; the entry remembers the source weakly so that a new
    // image at a freed one's address never finds the old entry.
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(source.get()));
    nlohmann::json key = {{"type", "image-masked-filled-shadows"}, {"pdf", identity}, {"size", sizeString(size)},
                          {"fillColor", colorValue(color)}};
    {
        std::lock_guard<std::mutex> lock(gStyleLock);
        auto it = gSourceOfStyle.find(key.dump());
        // An expired weak pointer locks to null, which never equals the non-null source, so a
        // stale entry is dropped as well as one of another image.
        if (it != gSourceOfStyle.end() && it->second.lock() != source) {
            gStyleCache.erase(key.dump());
            // Without this the key would stand twice in the order after the new image is stored.
            gStyleOrder.erase(std::remove(gStyleOrder.begin(), gStyleOrder.end(), key.dump()), gStyleOrder.end());
            gSourceOfStyle.erase(it);
        }
    }
    if (auto hit = styleLookup(key)) return hit;
    auto image = silhouette(source, size, CGRectMake(0, 0, size.width, size.height), color);
    styleStore(key, image);
    if (image) {
        std::lock_guard<std::mutex> lock(gStyleLock);
        gSourceOfStyle[key.dump()] = source;
    }
    return image;
}

std::shared_ptr<UIImage> maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(const std::string& name,
                                                                                       CGSize size,
                                                                                       const UIColorPtr& color,
                                                                                       const UIColorPtr& shadowColor,
                                                                                       bool shadowTop) {
    nlohmann::json key = {{"type", "pdf-masked-filled-shadows"}, {"pdf", name}, {"size", sizeString(size)},
                          {"shadowTop", shadowTop}, {"fillColor", colorValue(color)},
                          {"shadowColor", colorValue(shadowColor)}};
    if (auto hit = styleLookup(key)) return hit;
    // One point is left free on the left and right, and the height leaves room for the offset
    // between shadow and fill: 22 x 22 gives a 20 x 20 icon at x 1, and the two copies at y 0 and
    // 1 take 21 of the 22 rows.
    CGSize inner = {size.width - 2, size.height - 2};
    auto pdf = imageFromPDFNamedAtSize(name, inner);
    if (!pdf) return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, false, screenScale());
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        // The shadow goes first, so the fill covers all but a one-point edge, above the icon with
        // shadowTop and below it without.
        fillSilhouette(*ctx, CGRectMake(1, shadowTop ? 0 : 1, inner.width, inner.height), *pdf, shadowColor);
        fillSilhouette(*ctx, CGRectMake(1, shadowTop ? 1 : 0, inner.width, inner.height), *pdf, color);
    }
    auto image = finishImageContext();
    styleStore(key, image);
    return image;
}

std::shared_ptr<UIImage> maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTopAndPadding(
    const std::string& name, CGSize size, const UIColorPtr& color, const UIColorPtr& shadowColor, bool shadowTop,
    CGFloat padding) {
    nlohmann::json key = {{"type", "pdf-masked-filled-shadows-padding"}, {"pdf", name}, {"size", sizeString(size)},
                          {"shadowTop", shadowTop}, {"padding", padding}, {"fillColor", colorValue(color)},
                          {"shadowColor", colorValue(shadowColor)}};
    if (auto hit = styleLookup(key)) return hit;
    // Padding is the total for both sides: 30 with padding 5 leaves 23. The offset is floor(2.5) =
    // 2, so the icon starts at x 3 and ends at 26, with the odd point on the right.
    CGSize inner = {size.width - 2 - padding, size.height - 2 - padding};
    auto pdf = imageFromPDFNamedAtSize(name, inner);
    if (!pdf) return nullptr;
    CGFloat o = std::floor(padding * 0.5);
    UIGraphicsBeginImageContextWithOptions(size, false, screenScale());
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        fillSilhouette(*ctx, CGRectMake(o + 1, o + (shadowTop ? 0 : 1), inner.width, inner.height), *pdf, shadowColor);
        fillSilhouette(*ctx, CGRectMake(o + 1, o + (shadowTop ? 1 : 0), inner.width, inner.height), *pdf, color);
    }
    auto image = finishImageContext();
    styleStore(key, image);
    return image;
}

// White on a black ground: the black comes first and the cached white silhouette is laid over it.
// The result itself is not cached.
std::shared_ptr<UIImage> invertedImageFromPDFNamedAtSize(const std::string& name, CGSize size) {
    auto white = maskedImageFromPDFNamedAtSizeWithColor(name, size, UIColor::whiteColor());
    if (!white) return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, false, screenScale());
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        ctx->setFillColor(CGColor::blackColor());
        ctx->fillRect(CGRectMake(0, 0, size.width, size.height));
        if (white->CGImage()) drawImageUpright(*ctx, CGRectMake(0, 0, size.width, size.height), *white->CGImage());
    }
    return finishImageContext();
}

std::shared_ptr<UIImage>
imageFromPDFNamedAtSizeWithFillColorShadowColorShadowAtTopInnerShadowColorInnerShadowOffsetInnerShadowSize(
    const std::string& name, CGSize size, const UIColorPtr& fillColor, const UIColorPtr& shadowColor, bool shadowAtTop,
    const UIColorPtr& innerShadowColor, CGSize innerShadowOffset, CGFloat innerShadowSize) {
    // Every argument that affects the drawing is in the key; one left out would return an image
    // made with other values.
    nlohmann::json key = {{"type", "pdf-filled-shadows"},
                          {"pdf", name},
                          {"size", sizeString(size)},
                          {"innerShadowOffset", sizeString(innerShadowOffset)},
                          {"shadowTop", shadowAtTop},
                          {"fillColor", colorValue(fillColor)},
                          {"shadowColor", colorValue(shadowColor)},
                          {"innerShadowColor", colorValue(innerShadowColor)},
                          {"innerShadowSize", innerShadowSize}};
    if (auto hit = styleLookup(key)) return hit;
    auto shadow = maskedImageFromPDFNamedAtSizeWithColor(name, size, shadowColor);
    auto plain = imageFromPDFNamedAtSize(name, size);
    auto inverted = invertedImageFromPDFNamedAtSize(name, size);
    // Checked before the context begins, so this early return leaves no context open.
    if (!shadow || !plain || !inverted || !inverted->CGImage()) return nullptr;
    CGFloat w = size.width, h = size.height;
    UIGraphicsBeginImageContextWithOptions({w, h + 1}, false, screenScale());
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        // The drop shadow: the silhouette one point off the fill, below it or (shadow at top) above.
        CGRect shadowRect = CGRectMake(0, shadowAtTop ? 0 : 1, w, h);
        CGRect fillRect = CGRectMake(0, shadowAtTop ? 1 : 0, w, h);
        if (shadow->CGImage()) drawImageUpright(*ctx, shadowRect, *shadow->CGImage());
        ctx->saveGState();
        clipToImage(*ctx, fillRect, *plain);
        if (fillColor) ctx->setFillColor(fillColor->CGColor());
        // Filled before the shadow is set, so this base coat casts none.
        ctx->fillRect(CGRectMake(0, 0, w, h + 1));
        // The inner shadow: everything outside the icon, painted in the fill colour inside a clip
        // to the icon, casts its shadow into it.
        auto mask = CGImage::createMaskFromImage(*inverted->CGImage());
        if (mask) {
            ctx->setShadowWithColor(innerShadowOffset, innerShadowSize,
                                    innerShadowColor ? innerShadowColor->CGColor() : CGColor::clearColor());
            drawImageUpright(*ctx, fillRect, *mask);
        }
        ctx->restoreGState();
    }
    auto image = finishImageContext();
    styleStore(key, image);
    return image;
}

std::shared_ptr<UIImage> styledImageWithColor(const std::shared_ptr<UIImage>& image, const UIColorPtr& color) {
    if (!image) return nullptr;
    CGSize s = image->size();
    // The silhouette is stretched over the extra point: a 20 x 20 image comes back 20 x 21.
    UIGraphicsBeginImageContextWithOptions({s.width, s.height + 1}, false, screenScale());
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        ctx->setTextMatrix(CGAffineTransformIdentity);
        ctx->setTextPosition(0, 0);
        fillSilhouette(*ctx, CGRectMake(0, 0, s.width, s.height + 1), *image, color);
    }
    return finishImageContext();
}

// Empties all three containers under one lock, so no order entry is left without its image. Plain
// renderings in HXCache stay.
void clearStyleCache() {
    std::lock_guard<std::mutex> lock(gStyleLock);
    gStyleCache.clear();
    gStyleOrder.clear();
    gSourceOfStyle.clear();
}

size_t styleCacheCount() {
    std::lock_guard<std::mutex> lock(gStyleLock);
    return gStyleCache.size();
}

}  // namespace UIImagePDFImageCreation

CGSize HXSuggestedSizeForAttributedString(const std::optional<NSAttributedString>& text, CGSize constraint) {
    if (!text) return CGSizeZero;
    CGRect r = NSStringDrawing::boundingRectWithSize(*text, constraint, NSStringDrawingUsesLineFragmentOrigin);
    // The extra point is added before rounding up: a height of 19.2 gives 21, while a width of
    // 40.3 gives 41.
    return {std::ceil(r.size.width), std::ceil(r.size.height + 1)};
}
