// The toolkit's rectangle: construction from the platform's sources, checked edges and sizes,
// fitting, and conversions to QuickDraw, fixed-point and Core Graphics forms.
#include "KelvoCoreGraphics.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformGWorlds.h"
#include "PlatformMovies.h"
#include "PlatformPendingCalls.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Swaps the two bytes of a signed 16-bit value by going through the unsigned swap, so the bit
// pattern is kept and only the byte order changes.
int16_t swapS16(int16_t v) {
    return int16_t(platform::swap16(uint16_t(v)));
}

// Sets r from 32-bit edges when all four fit 16 bits.
bool setEdges(Rect& r, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    // All four edges are checked before any is written, so on failure r keeps all of its old edges
    // rather than a mix.
    if (!platform::fitsInt16(left) || !platform::fitsInt16(top) || !platform::fitsInt16(right) ||
        !platform::fitsInt16(bottom))
        return false;
    r.left = int16_t(left);
    r.top = int16_t(top);
    r.right = int16_t(right);
    r.bottom = int16_t(bottom);
    return true;
}

// A double truncated toward zero, when it is a number inside the 32-bit range.
bool truncChecked(double v, int64_t& out) {
    // The comparisons also refuse infinities. For example, 2147483647.9 gives 2147483647 and
    // -2147483648.9 gives -2147483648, while 2147483648.0 and -2147483649.0 fail.
    if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return false;
    out = int64_t(v);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and assignment

Kelvo_Rect::Kelvo_Rect(const Rect* r) {
    rPtr(r);
}

Kelvo_Rect::Kelvo_Rect(int32_t width, int32_t height) {
    // The rect is (0,0)-(width,height). A width such as 40000 is outside int16, so paramErr is set
    // and _rect is not written.
    if (!setEdges(_rect, 0, 0, width, height)) _status = paramErr;
}

Kelvo_Rect::Kelvo_Rect(const Kelvo_Size& size) {
    int64_t w = 0, h = 0;
    // Each dimension is truncated toward zero, so 12.9 x 7.2 gives (0,0)-(12,7).
    if (!truncChecked(size.width(), w) || !truncChecked(size.height(), h) || !setEdges(_rect, 0, 0, w, h))
        _status = paramErr;
}

Kelvo_Rect::Kelvo_Rect(CGrafPtr port) {
    *this = port;
}

Kelvo_Rect::Kelvo_Rect(ImageDescriptionHandle desc) {
    *this = desc;
}

Kelvo_Rect::Kelvo_Rect(GraphicsImportComponent importer) {
    *this = importer;
}

Kelvo_Rect::Kelvo_Rect(PicHandle picture) {
    *this = picture;
}

Kelvo_Rect::Kelvo_Rect(const CGRect& cg) {
    setFromCG(cg);
}

Kelvo_Rect::~Kelvo_Rect() = default;

void Kelvo_Rect::copy(Kelvo_QTObj& source) {
    // Only _rect is copied; this object's status and identifier stay its own.
    if (&source == this || !source.isA(qtObjName())) return;
    _rect = static_cast<Kelvo_Rect&>(source)._rect;
}

Kelvo_QTObj* Kelvo_Rect::clone() {
    // An invalid rect gives null; otherwise the caller owns the new object.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_Rect(*this);
}

Kelvo_Rect& Kelvo_Rect::operator=(const Rect& r) {
    _rect = r;
    return *this;
}

void Kelvo_Rect::rPtr(const Rect* r) {
    if (!r) {
        defaultStatus();
        return;
    }
    // Skipping the self-copy lets rPtr(&_rect) be called harmlessly.
    if (r != &_rect) _rect = *r;
}

Kelvo_Rect& Kelvo_Rect::operator=(CGrafPtr port) {
    if (!port) {
        _status = paramErr;
        return *this;
    }
    // The port's bounds go straight into _rect, and no status is set from this call.
    GetPortBounds(port, &_rect);
    return *this;
}

Kelvo_Rect& Kelvo_Rect::operator=(ImageDescriptionHandle desc) {
    Handle h = reinterpret_cast<Handle>(desc);
    // Only a description long enough to hold its width and height is read.
    constexpr Size kNeeded = Size(offsetof(ImageDescription, height) + sizeof(int16_t));
    // Both the handle and its master pointer are checked before the block is measured, so an empty
    // handle is refused rather than dereferenced.
    if (!h || !*h || GetHandleSize(h) < kNeeded) {
        _status = paramErr;
        return *this;
    }
    int16_t width = 0, height = 0;
    // memcpy reads the fields byte by byte, so they need not be aligned for int16_t; values are
    // taken in host byte order.
    std::memcpy(&width, *h + offsetof(ImageDescription, width), sizeof width);
    std::memcpy(&height, *h + offsetof(ImageDescription, height), sizeof height);
    // Rect's field order is top, left, bottom, right, so this is (0,0) with bottom = height and
    // right = width.
    _rect = Rect{0, 0, height, width};
    return *this;
}

Kelvo_Rect& Kelvo_Rect::operator=(GraphicsImportComponent importer) {
    if (!importer) {
        _status = paramErr;
        return *this;
    }
    // The importer's result becomes the status, so a success also clears an earlier error.
    _status = GraphicsImportGetNaturalBounds(importer, &_rect);
    return *this;
}

Kelvo_Rect& Kelvo_Rect::operator=(PicHandle picture) {
    // A null picture leaves both _rect and the status unchanged.
    if (!picture) return *this;
    Rect bounds;
    // The bounds go to a local first, so a failing call leaves _rect as it was.
    if (OSErr err = QDGetPictureBounds(picture, &bounds)) {
        _status = err;
        return *this;
    }
    _rect = bounds;
    return *this;
}

Kelvo_Rect& Kelvo_Rect::operator=(const CGRect& cg) {
    setFromCG(cg);
    return *this;
}

void Kelvo_Rect::setFromCG(const CGRect& cg) {
    int64_t x = 0, y = 0, w = 0, h = 0;
    Rect r;
    // The edges are truncated one by one, and the far edge is the sum of the truncated values.
    // Origin 100.7 and width 50.9 give left 100 and right 150, not trunc(151.6) = 151. If any step
    // fails, _rect is unchanged and paramErr is set.
    if (!truncChecked(cg.origin.x, x) || !truncChecked(cg.origin.y, y) || !truncChecked(cg.size.width, w) ||
        !truncChecked(cg.size.height, h) || !setEdges(r, x, y, x + w, y + h)) {
        _status = paramErr;
        return;
    }
    _rect = r;
}

Kelvo_Rect& Kelvo_Rect::operator=(Movie movie) {
    if (!movie) {
        // A null movie goes through defaultStatus and leaves _rect alone.
        defaultStatus();
        return *this;
    }
    GetMovieBox(movie, &_rect);
    return *this;
}

Kelvo_Rect& Kelvo_Rect::operator=(Track track) {
    setFromTrack(track);
    return *this;
}

Kelvo_Rect& Kelvo_Rect::operator=(Media media) {
    // A null media is treated the same as a null track.
    setFromTrack(media ? GetMediaTrack(media) : nullptr);
    return *this;
}

void Kelvo_Rect::setFromTrack(Track track) {
    if (!track) {
        defaultStatus();
        return;
    }
    Fixed w = 0, h = 0;
    // The current top-left corner is kept; only the size comes from the track's fixed-point
    // dimensions.
    GetTrackDimensions(track, &w, &h);
    // Rounded to the nearest integer as the platform's FixRound does, but in 32 bits: a
    // dimension that leaves the 16-bit plane is refused rather than clipped.
    if (!setEdges(_rect, _rect.left, _rect.top, int64_t(_rect.left) + Fix2Long(w),
                  int64_t(_rect.top) + Fix2Long(h)))
        _status = paramErr;
}

// ---------------------------------------------------------------------------------------------
// Size and position

void Kelvo_Rect::width(int32_t w) {
    // Adding in 64 bits cannot overflow. Left 30000 with w 5000 gives 35000, which fails and
    // leaves right unchanged.
    int64_t right = int64_t(_rect.left) + w;
    if (!platform::fitsInt16(right)) {
        _status = paramErr;
        return;
    }
    _rect.right = int16_t(right);
}

void Kelvo_Rect::height(int32_t h) {
    int64_t bottom = int64_t(_rect.top) + h;
    if (!platform::fitsInt16(bottom)) {
        _status = paramErr;
        return;
    }
    _rect.bottom = int16_t(bottom);
}

Fixed Kelvo_Rect::widthAsFixed() const {
    // The integer width becomes 16.16 fixed point; for example, 3 becomes 0x00030000.
    return Long2Fix(width());
}

Fixed Kelvo_Rect::heightAsFixed() const {
    return Long2Fix(height());
}

// No order is enforced between the corners, so left may end up past right.
void Kelvo_Rect::operator()(int16_t h, int16_t v, bool topLeft) {
    if (topLeft) {
        _rect.left = h;
        _rect.top = v;
    } else {
        _rect.right = h;
        _rect.bottom = v;
    }
}

void Kelvo_Rect::move(int16_t h, int16_t v, bool topLeft) {
    // The size is kept. With topLeft false, width 10, height 5 and (20,30), the rect becomes left
    // 10, top 25, right 20, bottom 30.
    int64_t w = width(), ht = height();
    bool ok = topLeft ? setEdges(_rect, h, v, h + w, v + ht) : setEdges(_rect, h - w, v - ht, h, v);
    if (!ok) _status = paramErr;
}

const Kelvo_Size& Kelvo_Rect::size() const {
    // The mutable cache is refilled on each call, so the returned reference shows the rect as of
    // the last size() call.
    _sizeCache(double(width()), double(height()));
    return _sizeCache;
}

void Kelvo_Rect::size(const Kelvo_Size& s) {
    int64_t w = 0, h = 0;
    // The top-left corner is kept, and fractional sizes are truncated toward zero.
    if (!truncChecked(s.width(), w) || !truncChecked(s.height(), h) ||
        !setEdges(_rect, _rect.left, _rect.top, _rect.left + w, _rect.top + h))
        _status = paramErr;
}

double Kelvo_Rect::rRatio() const {
    const Kelvo_Size& s = size();
    // A height below 1 gives 0 instead of dividing.
    return height() >= 1 ? s.width() / s.height() : 0.0;
}

void Kelvo_Rect::center(int32_t* h, int32_t* v) const {
    // The half is rounded down: left 3 with width 7 gives 6.
    if (h) *h = _rect.left + (width() >> 1);
    if (v) *v = _rect.top + (height() >> 1);
}

void Kelvo_Rect::center(Kelvo_Point& p) const {
    int32_t h = 0, v = 0;
    center(&h, &v);
    p(h, v);
}

void Kelvo_Rect::setTopCorner(Kelvo_Point& p) {
    // An invalid point leaves both the rect and the status unchanged.
    if (!p.qtObjIsValid()) return;
    if (!setEdges(_rect, p.x(), p.y(), _rect.right, _rect.bottom)) _status = paramErr;
}

void Kelvo_Rect::setBottomCorner(Kelvo_Point& p) {
    if (!p.qtObjIsValid()) return;
    if (!setEdges(_rect, _rect.left, _rect.top, p.x(), p.y())) _status = paramErr;
}

Kelvo_Rect::operator CGRect() const {
    // The origin is the QuickDraw top-left corner, whose y grows downward; no flip is applied.
    return CGRectMake(float(_rect.left), float(_rect.top), float(width()), float(height()));
}

// ---------------------------------------------------------------------------------------------
// Tests and comparisons

bool Kelvo_Rect::isInRect(Kelvo_Rect& outer, bool strict) const {
    // An empty rect is never inside. Non-strict mode lets edges coincide; strict mode needs all
    // four edges strictly inside.
    if (EmptyRect(&_rect) || !outer.qtObjIsValid()) return false;
    const Rect& o = outer._rect;
    if (strict)
        return _rect.left > o.left && _rect.top > o.top && _rect.right < o.right && _rect.bottom < o.bottom;
    return _rect.left >= o.left && _rect.top >= o.top && _rect.right <= o.right && _rect.bottom <= o.bottom;
}

bool Kelvo_Rect::isInRect(const Kelvo_Point& p) const {
    // A point beyond the 16-bit plane lies outside every rectangle.
    if (!platform::fitsInt16(p.x()) || !platform::fitsInt16(p.y())) return false;
    // Point's fields are v then h, so y comes first.
    return PtInRect(Point{int16_t(p.y()), int16_t(p.x())}, &_rect);
}

bool Kelvo_Rect::operator==(const Kelvo_Rect& o) const {
    // Only the four edges are compared; the status and identifier are ignored.
    return _rect.top == o._rect.top && _rect.left == o._rect.left && _rect.bottom == o._rect.bottom &&
           _rect.right == o._rect.right;
}

// ---------------------------------------------------------------------------------------------
// Byte order

Rect Kelvo_Rect::nativeToBig() const {
    // The swap works on a copy, so _rect stays in native order.
    Rect r = _rect;
    NtoB(r);
    return r;
}

void Kelvo_Rect::NtoB(Kelvo_Rect& r) {
    if (!r.qtObjIsValid()) return;
    NtoB(r._rect);
}

void Kelvo_Rect::NtoB(Rect& r) {
    // Every field is swapped with no test of the host's order, so swapping twice restores the
    // original.
    r.top = swapS16(r.top);
    r.left = swapS16(r.left);
    r.bottom = swapS16(r.bottom);
    r.right = swapS16(r.right);
}

// ---------------------------------------------------------------------------------------------
// Fitting

Kelvo_Rect* Kelvo_Rect::fitToRect(Kelvo_Rect& shape) {
    // The argument error is recorded on this object, not on shape.
    if (!qtObjIsValid() || !shape.qtObjIsValid()) {
        _status = kKelvoBadArgumentObject;
        return nullptr;
    }
    auto* result = new Kelvo_Rect();
    // This rect is the area and shape is what gets fitted into it; the caller owns the returned
    // rect.
    Kelvo_RectScaleInRect(&_rect, &shape._rect, &result->_rect);
    return result;
}

void Kelvo_Rect::scaleToFit(Kelvo_Rect& shape, Kelvo_Rect& area, Kelvo_Rect& result) {
    // No validity checks are made here; result receives the fitted rect.
    Kelvo_RectScaleInRect(&area._rect, &shape._rect, &result._rect);
}

void Kelvo_RectCopy(Rect* dst, const Rect* src) {
    if (!dst) return;
    // Zeroing first means a null source leaves dst all zeros.
    std::memset(dst, 0, sizeof *dst);
    if (src) *dst = *src;
}

void Kelvo_RectScaleInRect(const Rect* area, const Rect* shape, Rect* result) {
    // Any null pointer leaves result untouched.
    if (!area || !shape || !result) return;
    *result = platform::fitRectInRect(*area, *shape);
}

// ---------------------------------------------------------------------------------------------
// Digital line

Kelvo_Contour* Kelvo_CreateInterpolatedLineDDA(Kelvo_Point& a, Kelvo_Point& b) {
    if (!a.qtObjIsValid() || !b.qtObjIsValid()) return nullptr;
    // Equal endpoints give no line, and return null just as invalid points do.
    if (a == b) return nullptr;
    int64_t dx = int64_t(b.x()) - a.x();
    int64_t dy = int64_t(b.y()) - a.y();
    // The step count is the larger axis distance, so each step moves one pixel along that axis.
    // From (0,0) to (5,2) there are 5 steps, with xinc 1 and yinc 0.4.
    int64_t steps = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    // A line across the whole 16-bit plane has 65535 steps; anything longer is no drawing
    // and would only exhaust memory.
    if (steps > 65535) return nullptr;
    std::unique_ptr<Kelvo_Contour> contour(new Kelvo_Contour());
    if (!contour->qtObjIsValid()) return nullptr;
    double x = a.x(), y = a.y();
    Kelvo_Point p(a.x(), a.y());
    contour->add(&p);
    double xinc = double(dx) / double(steps);
    double yinc = double(dy) / double(steps);
    for (int64_t i = 0; i < steps; ++i) {
        x += xinc;
        y += yinc;
        // std::round rounds halves away from zero. In the example, y runs 0.4, 0.8, 1.2, 1.6, 2.0,
        // giving (1,0), (2,1), (3,1), (4,2), (5,2) after (0,0): steps + 1 points in all.
        p(platform::truncToInt32(std::round(x)), platform::truncToInt32(std::round(y)));
        contour->add(&p);
    }
    // Ownership passes to the caller; the unique_ptr only frees the contour on the early return.
    return contour.release();
}
