// Fitting one rectangle into another, checked against exact rational arithmetic: the single-
// precision steps the fitting once took (to pick the sizes they cut short), and a sweep of random
// rectangles compared with the exact answer.
#pragma once

#include "PlatformTypes.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

namespace fittingtest {

// A w x h rectangle centred in `area`, the odd pixel after it.
inline Rect centred(const Rect& area, int64_t w, int64_t h) {
    Rect r;
    r.left = int16_t(area.left + (int64_t(area.right) - area.left - w) / 2);
    r.top = int16_t(area.top + (int64_t(area.bottom) - area.top - h) / 2);
    r.right = int16_t(r.left + w);
    r.bottom = int16_t(r.top + h);
    return r;
}

// Fitting as it was once computed: the proportion divided in single precision, the other side
// multiplied in single (or double) precision and truncated. Shapes and areas of positive size.
inline Rect singlePrecisionFit(const Rect& area, const Rect& shape) {
    const float r = float(int32_t(shape.right) - shape.left) / float(int32_t(shape.bottom) - shape.top);
    const int32_t aw = int32_t(area.right) - area.left, ah = int32_t(area.bottom) - area.top;
    int32_t w = aw, h = ah;
    if (float(ah) * r > float(aw))
        h = int32_t((1.0 / double(r)) * double(aw));
    else
        w = int32_t(r * float(ah));
    return centred(area, w, h);
}

// Whether a width x height frame drawn at its own size lost a line or column that way.
inline bool singlePrecisionLosesALine(int16_t width, int16_t height) {
    const Rect own{0, 0, height, width};
    const Rect fitted = singlePrecisionFit(own, own);
    return fitted.right - fitted.left != width || fitted.bottom - fitted.top != height;
}

inline bool sameRect(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The fitted rectangle in exact arithmetic: the scale is min(aw / sw, ah / sh), and each side is
// that scale times the shape's side, rounded down: min(aw, floor(ah * sw / sh)) wide and
// min(ah, floor(aw * sh / sw)) high, centred.
inline Rect exactFit(const Rect& area, const Rect& shape) {
    const int64_t sw = int64_t(shape.right) - shape.left, sh = int64_t(shape.bottom) - shape.top;
    const int64_t aw = int64_t(area.right) - area.left, ah = int64_t(area.bottom) - area.top;
    const int64_t w = std::min(aw, ah * sw / sh), h = std::min(ah, aw * sh / sw);
    return centred(area, w, h);
}

inline std::string describe(const Rect& r) {
    std::ostringstream s;
    s << "(left " << r.left << ", top " << r.top << ", right " << r.right << ", bottom " << r.bottom << ")";
    return s.str();
}

// Fits a million random shapes into random areas with `fit` (area, shape, result): half of them
// areas of the shape's own proportions (the shape at a whole multiple, or the same size
// elsewhere), which must come back as the area itself. Answers the first disagreement with the
// exact answer, or empty; `lostLines` counts the cases that single-precision fitting got wrong.
template <class Fit> std::string sweepRandomRectangles(Fit fit, int* lostLines = nullptr) {
    std::mt19937_64 random(20261213);
    auto pick = [&random](int32_t lo, int32_t hi) {
        return int32_t(std::uniform_int_distribution<int32_t>(lo, hi)(random));
    };
    if (lostLines) *lostLines = 0;
    for (int i = 0; i < 1000000; ++i) {
        const int32_t sw = pick(1, i % 4 == 0 ? 32767 : 2000), sh = pick(1, i % 4 == 1 ? 32767 : 2000);
        int32_t aw, ah;
        if (i % 2 == 0) {
            const int32_t k = pick(1, std::max(1, 32767 / std::max(sw, sh)));
            aw = sw * k;
            ah = sh * k;
        } else {
            aw = pick(0, 32767);
            ah = pick(0, 32767);
        }
        const int32_t ax = pick(-32768, 32767 - aw), ay = pick(-32768, 32767 - ah);
        const int32_t sx = pick(-32768, 32767 - sw), sy = pick(-32768, 32767 - sh);
        const Rect area{int16_t(ay), int16_t(ax), int16_t(ay + ah), int16_t(ax + aw)};
        const Rect shape{int16_t(sy), int16_t(sx), int16_t(sy + sh), int16_t(sx + sw)};
        Rect got{1, 2, 3, 4};
        fit(area, shape, got);
        const Rect want = exactFit(area, shape);
        if (!sameRect(got, want))
            return "shape " + describe(shape) + " in area " + describe(area) + ": " + describe(got) +
                   ", exactly " + describe(want);
        if (i % 2 == 0 && !sameRect(want, area))
            return "the exact fit of " + describe(shape) + " is not its own area " + describe(area);
        if (lostLines && !sameRect(singlePrecisionFit(area, shape), want)) ++*lostLines;
    }
    return std::string();
}

} // namespace fittingtest
