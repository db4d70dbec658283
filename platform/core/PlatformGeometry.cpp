// Fitting one QuickDraw rectangle into another.
#include "PlatformGeometry.h"

namespace platform {

namespace {

// n / d (d > 0, n >= 0) truncated toward zero and kept in 32 bits.
int64_t quotientTowardZero(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return q > INT32_MAX ? INT32_MAX : q;
}

} // namespace

bool canFitRectInRect(const Rect& area, const Rect& shape) {
    return shape.right > shape.left && shape.bottom > shape.top && area.right >= area.left &&
           area.bottom >= area.top;
}

Rect fitRectInRect(const Rect& area, const Rect& shape) {
    if (!canFitRectInRect(area, shape)) return Rect{0, 0, 0, 0};
    // Every product of two 17-bit differences fits 64 bits with room to spare.
    const int64_t sw = int64_t(shape.right) - shape.left;
    const int64_t sh = int64_t(shape.bottom) - shape.top;
    const int64_t aw = int64_t(area.right) - area.left;
    const int64_t ah = int64_t(area.bottom) - area.top;
    // The width limits when the shape at the area's height would be wider than the area:
    // ah * sw / sh > aw, compared by cross products.
    const bool widthLimits = ah * sw - aw * sh > 0;
    int64_t w, h;
    if (widthLimits) {
        w = aw;
        h = quotientTowardZero(aw * sh, sw);
    } else {
        h = ah;
        w = quotientTowardZero(ah * sw, sh);
    }
    const int64_t dx = (aw - w) / 2;
    const int64_t dy = (ah - h) / 2;
    Rect result;
    SetRect(&result, clampToInt16(area.left + dx), clampToInt16(area.top + dy),
            clampToInt16(area.left + w + dx), clampToInt16(area.top + h + dy));
    return result;
}

} // namespace platform
