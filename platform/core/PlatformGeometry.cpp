// Fitting one QuickDraw rectangle into another.
#include "PlatformGeometry.h"

namespace platform {

namespace {

// n / d truncated toward zero and kept in 32 bits. A zero divisor gives what the quotient tends
// to (the 32-bit end of the numerator's sign), and 0 / 0 gives 0: a shape without width or height
// still fits somewhere, as a line or a point.
int64_t quotientTowardZero(int64_t n, int64_t d) {
    int64_t q;
    if (d != 0)
        q = n / d;
    else
        q = n > 0 ? INT32_MAX : (n < 0 ? INT32_MIN : 0);
    return q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : q);
}

int64_t sign(int64_t v) {
    return (v > 0) - (v < 0);
}

} // namespace

Rect fitRectInRect(const Rect& area, const Rect& shape) {
    // Every product of two 17-bit differences fits 64 bits with room to spare.
    const int64_t sw = int64_t(shape.right) - shape.left;
    const int64_t sh = int64_t(shape.bottom) - shape.top;
    const int64_t aw = int64_t(area.right) - area.left;
    const int64_t ah = int64_t(area.bottom) - area.top;
    // The width limits when the shape at the area's height would be wider than the area:
    // ah * sw / sh > aw, compared by cross products (a shape without height is infinitely wide).
    const bool widthLimits = sh != 0 ? sign(sh) * (ah * sw - aw * sh) > 0 : ah * sw > 0;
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
