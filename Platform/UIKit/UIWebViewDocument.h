#pragma once
// One parsed page of the web view. litehtml reads the HTML and its style sheets and lays the page
// out at a width; the page draws through Cairo, with text through Pango. The page's images are
// listed by address for the owner to fetch and hand back. Scripts are never run: litehtml has no
// script engine, and script elements are not shown.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGImage;
typedef struct _cairo cairo_t;

class UIWebViewDocument {
public:
    // `url` is the page's own address: links and images resolve against it, or against the
    // page's <base>. `styleSheets` holds the text of external style sheets by absolute address
    // (those missing count as empty).
    UIWebViewDocument(const std::string& html, const std::string& url,
                      const std::map<std::string, std::string>& styleSheets = {});
    ~UIWebViewDocument();
    UIWebViewDocument(const UIWebViewDocument&) = delete;
    UIWebViewDocument& operator=(const UIWebViewDocument&) = delete;

    const std::string& url() const;
    // The address relative references resolve against.
    const std::string& baseURL() const;
    // The text of the page's <title>; none when it has none.
    std::optional<std::string> title() const;
    // Absolute addresses of the images the page shows, each once, in the order met.
    const std::vector<std::string>& imageURLs() const;
    // Absolute addresses of the external style sheets the page links, each once.
    const std::vector<std::string>& styleSheetURLs() const;

    // Hands in an image's pixels (null: it could not be had, nothing is drawn). The page must be
    // laid out again afterwards, as the image's size may move what follows it.
    void setImage(const std::string& url, std::shared_ptr<CGImage> image);

    // Lays the page out at `width` points for a viewport `viewportHeight` high and answers its
    // size (at least `width` wide: a page with wide content is wider).
    CGSize layout(double width, double viewportHeight);
    CGSize size() const;

    // Draws the part of the page in `visible` (page coordinates) into the context, whose user
    // space is the page's.
    void draw(cairo_t* cr, CGRect visible) const;

    // The "href" of the link under the point (page coordinates), as the page wrote it.
    std::optional<std::string> linkAtPoint(CGPoint point) const;
    // The top of the element whose id (or an anchor whose name) is `fragment`.
    std::optional<double> topOfAnchor(const std::string& fragment) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
