/*
 * Builds a gradient's stop list from colours and optional positions, refusing an empty or
 * mismatched input with null.
 */
#include "Platform/CoreGraphics/CGGradient.h"

std::shared_ptr<CGGradient> CGGradient::createWithColors(const std::vector<CGColor>& colors,
                                                         const std::vector<CGFloat>& locations) {
    if (colors.empty()) return nullptr;
    if (!locations.empty() && locations.size() != colors.size()) return nullptr;
    auto g = std::make_shared<CGGradient>();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Without positions, stops are spread evenly: three colours get 0, 0.5 and 1. A single
        // colour is handled apart to avoid 0/0.
        CGFloat loc = locations.empty() ? (colors.size() == 1 ? 0 : CGFloat(i) / (colors.size() - 1)) : locations[i];
        CGFloat r, gg, b, a;
        colors[i].getRed(&r, &gg, &b, &a);
        g->stops_.push_back({loc, r, gg, b, a});
    }
    return g;
}
