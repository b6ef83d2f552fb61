#pragma once
// A photograph's kind of picture for tests of what is stored and read back: smooth shading with
// grain, and a round subject whose edge is partly transparent where asked.

#include "Platform/Media/MediaTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace HuxloTest {

inline Media::Bitmap photoLikeBitmap(int w, int h, bool alpha) {
    Media::Bitmap b(w, h);
    unsigned seed = 11;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int(seed >> 28) - 8;
            std::uint8_t* p = b.pixel(x, y);
            const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::sqrt(dx * dx + dy * dy);
            p[0] = std::uint8_t(std::clamp(60 + x * 150 / w + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(r < h / 3.0 ? 190 + grain : 90 + y * 100 / h + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(200 - y * 120 / h + grain, 0, 255));
            p[3] = alpha ? std::uint8_t(std::clamp(int(255 - std::max(0.0, r - h / 2.5) * 12), 0, 255)) : 255;
        }
    }
    return b;
}

}  // namespace HuxloTest
