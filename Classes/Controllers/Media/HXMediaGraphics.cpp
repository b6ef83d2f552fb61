#include "Classes/Controllers/Media/HXMediaGraphics.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

namespace HXMediaGraphics {
namespace {

std::shared_ptr<UIImage> drawn(CGSize size, const std::function<void(CGContext&)>& body) {
    UIGraphicsBeginImageContextWithOptions(size, false, UIScreen::mainScreen()->scale());
    if (auto ctx = UIGraphicsGetCurrentContext()) body(*ctx);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// A film camera: a rounded body and a lens triangle, in white.
void camera(CGContext& ctx, double x, double y, double w, double h) {
    ctx.setFillColor(CGColor::gray(1, 1));
    ctx.fillRect({x, y, w * 0.62, h});
    ctx.beginPath();
    ctx.moveToPoint(x + w * 0.66, y + h * 0.5);
    ctx.addLineToPoint(x + w, y);
    ctx.addLineToPoint(x + w, y + h);
    ctx.closePath();
    ctx.fillPath();
}

std::shared_ptr<UIImage> kept(const std::string& name, const std::function<std::shared_ptr<UIImage>()>& make) {
    static std::mutex m;
    static auto* images = new std::map<std::string, std::shared_ptr<UIImage>>();
    std::lock_guard<std::mutex> guard(m);
    auto& slot = (*images)[name];
    if (!slot) slot = make();
    return slot;
}

}  // namespace

std::shared_ptr<UIImage> videoAssetGraphic() {
    return kept("videoAssetGraphic", [] {
        return drawn({26, 18}, [](CGContext& ctx) {
            ctx.setFillColor(CGColor::gray(0, 0.55));
            ctx.fillRect({0, 0, 26, 18});
            camera(ctx, 5, 5, 15, 8);
        });
    });
}

std::shared_ptr<UIImage> videoUploadGraphic() {
    return kept("videoUploadGraphic", [] { return drawn({24, 16}, [](CGContext& ctx) { camera(ctx, 5, 4, 14, 8); }); });
}

std::shared_ptr<UIImage> videoPlayButton() {
    return kept("videoPlayButton", [] {
        return drawn({64, 64}, [](CGContext& ctx) {
            ctx.setFillColor(CGColor::gray(0, 0.45));
            ctx.addEllipseInRect({2, 2, 60, 60});
            ctx.fillPath();
            ctx.setStrokeColor(CGColor::gray(1, 1));
            ctx.setLineWidth(3);
            ctx.addEllipseInRect({3.5, 3.5, 57, 57});
            ctx.strokePath();
            ctx.setFillColor(CGColor::gray(1, 1));
            ctx.beginPath();
            ctx.moveToPoint(25, 18);
            ctx.addLineToPoint(46, 32);
            ctx.addLineToPoint(25, 46);
            ctx.closePath();
            ctx.fillPath();
        });
    });
}

std::shared_ptr<UIImage> anotherVideoUploadGraphic() {
    return kept("anotherVideoUploadGraphic", [] {
        return drawn({60, 40}, [](CGContext& ctx) {
            ctx.setFillColor(CGColor::gray(0, 0.5));
            ctx.fillRect({0, 0, 60, 40});
            camera(ctx, 12, 10, 36, 20);
        });
    });
}

std::shared_ptr<UIImage> imageNamed(const std::string& name) {
    if (name == "videoAssetGraphic") return videoAssetGraphic();
    if (name == "videoUploadGraphic") return videoUploadGraphic();
    if (name == "videoPlayButton") return videoPlayButton();
    if (name == "anotherVideoUploadGraphic") return anotherVideoUploadGraphic();
    return nullptr;
}

std::string durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounded first, so that 59.6 s reads 1:00 and never 0:60.
    long long total = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace HXMediaGraphics
