// Points, sizes, lines and contours with their platform conversions, fitting and digital lines.
#include "KelvoCoreGraphics.h"

#include "PlatformEndian.h"
#include "PlatformFixed.h"

#include <cmath>
#include <cstdlib>

// ---------------------------------------------------------------------------------------------
// Kelvo_Point

namespace {

// Adds in unsigned arithmetic so that overflow wraps in two's complement instead of being
// undefined for signed integers; for example, 2147483647 + 1 gives -2147483648.
int32_t wrapAdd(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}

int32_t wrapSub(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}

// Swaps the two bytes through the unsigned form and reads the result back as signed, so the sign
// bit moves with its byte.
int16_t swapS16(int16_t v) {
    return int16_t(platform::swap16(uint16_t(v)));
}

} // namespace

Kelvo_Point::Kelvo_Point(const CGPoint& cg)
    : _x(platform::truncToInt32(cg.x)), _y(platform::truncToInt32(cg.y)) {}

Kelvo_Point::~Kelvo_Point() = default;

Kelvo_QTObj* Kelvo_Point::clone() {
    return new Kelvo_Point(*this);
}

// Fixed is 16.16, so x = 3 gives 0x00030000.
Fixed Kelvo_Point::xAsFixed() const {
    return Long2Fix(_x);
}

Fixed Kelvo_Point::yAsFixed() const {
    return Long2Fix(_y);
}

// Fix2Long rounds to the nearest integer, so 0x00014000 (1.25) gives 1.
void Kelvo_Point::xAsFixed(Fixed f) {
    _x = Fix2Long(f);
}

void Kelvo_Point::yAsFixed(Fixed f) {
    _y = Fix2Long(f);
}

void Kelvo_Point::move(int32_t dx, int32_t dy) {
    _x = wrapAdd(_x, dx);
    _y = wrapAdd(_y, dy);
}

void Kelvo_Point::fromFixed(const FixedPoint& fp) {
    _x = Fix2Long(fp.x);
    _y = Fix2Long(fp.y);
}

void Kelvo_Point::toFixed(FixedPoint& fp) const {
    fp.x = Long2Fix(_x);
    fp.y = Long2Fix(_y);
}

Kelvo_Point& Kelvo_Point::operator=(const CGPoint& cg) {
    _x = platform::truncToInt32(cg.x);
    _y = platform::truncToInt32(cg.y);
    return *this;
}

bool Kelvo_Point::operator==(const CGPoint& cg) const {
    return _x == platform::truncToInt32(cg.x) && _y == platform::truncToInt32(cg.y);
}

Kelvo_Point& Kelvo_Point::operator+=(const Kelvo_Point& o) {
    _x = wrapAdd(_x, o._x);
    _y = wrapAdd(_y, o._y);
    return *this;
}

Kelvo_Point& Kelvo_Point::operator-=(const Kelvo_Point& o) {
    _x = wrapSub(_x, o._x);
    _y = wrapSub(_y, o._y);
    return *this;
}

Kelvo_Point Kelvo_Point::operator+(const Kelvo_Point& o) const {
    return Kelvo_Point(wrapAdd(_x, o._x), wrapAdd(_y, o._y));
}

Kelvo_Point Kelvo_Point::operator-(const Kelvo_Point& o) const {
    return Kelvo_Point(wrapSub(_x, o._x), wrapSub(_y, o._y));
}

// Point stores v before h, so y comes first here; each coordinate is clamped, so x = 70000 becomes
// 32767.
Kelvo_Point::operator Point() const {
    return Point{platform::clampToInt16(_y), platform::clampToInt16(_x)};
}

float Kelvo_Point::distance(const Kelvo_Point& a, const Kelvo_Point& b) {
    // The differences are taken in 64 bits because they can span 2^32 - 1 (INT32_MIN to
    // INT32_MAX), which 32 bits would overflow.
    int64_t dx = int64_t(b._x) - a._x;
    int64_t dy = int64_t(b._y) - a._y;
    // Squares of differences up to 2^32 in double precision: exact while the sum stays below
    // 2^53, far beyond the 2^31 that 32-bit arithmetic held.
    double sum = double(dx) * double(dx) + double(dy) * double(dy);
    return float(std::sqrt(sum));
}

Kelvo_Point Kelvo_Point::midPoint(const Kelvo_Point& a, const Kelvo_Point& b) {
    // The sum of two 32-bit values needs 33 bits; its half fits 32 again.
    int64_t sx = int64_t(a._x) + b._x;
    int64_t sy = int64_t(a._y) + b._y;
    // Shifting the 64-bit sum floors the half: (-1) + (-2) = -3 gives -2, and 3 + 4 = 7 gives 3.
    return Kelvo_Point(int32_t(sx >> 1), int32_t(sy >> 1));
}

Point Kelvo_Point::nativeToBig() const {
    // The conversion to Point clamps first, so the swap works on saturated 16-bit values.
    Point p = *this;
    NtoB(p);
    return p;
}

void Kelvo_Point::NtoB(Kelvo_Point& p) {
    if (!p.qtObjIsValid()) return;
    if (!platform::fitsInt16(p._x) || !platform::fitsInt16(p._y)) {
        p._status = paramErr;
        return;
    }
    // The swapped 16-bit value is sign-extended into 32 bits, so 128 (0x0080) becomes 0x8000 and
    // is stored as -32768.
    p._x = swapS16(int16_t(p._x));
    p._y = swapS16(int16_t(p._y));
}

void Kelvo_Point::NtoB(Point& p) {
    p.h = swapS16(p.h);
    p.v = swapS16(p.v);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Size

Kelvo_Size::~Kelvo_Size() = default;

void Kelvo_Size::copy(Kelvo_QTObj& source) {
    // A copy from itself or from an object of another kind changes nothing and sets no status.
    if (&source == this || !source.isA(qtObjName())) return;
    auto& other = static_cast<Kelvo_Size&>(source);
    _width = other._width;
    _height = other._height;
}

Kelvo_QTObj* Kelvo_Size::clone() {
    // A size with a dimension that is not positive is invalid and gives no clone.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_Size(*this);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Line

Kelvo_Line::~Kelvo_Line() = default;

void Kelvo_Line::defaultStatus() {
    // Zeroing both ends makes them equal, which leaves the line invalid.
    _start.defaultStatus();
    _end.defaultStatus();
}

void Kelvo_Line::copy(Kelvo_QTObj& source) {
    if (&source == this || !source.isA(qtObjName())) return;
    auto& other = static_cast<Kelvo_Line&>(source);
    _start = other._start;
    _end = other._end;
}

Kelvo_QTObj* Kelvo_Line::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_Line(*this);
}

void Kelvo_Line::center(Kelvo_Point& p) const {
    if (!qtObjIsValid()) {
        p.defaultStatus();
        return;
    }
    // Takes the floor of each half-sum, so a line from (0, 0) to (3, 3) has its centre at (1, 1).
    p = Kelvo_Point::midPoint(_start, _end);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Contour

Kelvo_Contour::Kelvo_Contour(const Kelvo_Contour& other)
    : Kelvo_QTObj(other), _closed(other._closed), _points(other._points) {}

Kelvo_Contour::~Kelvo_Contour() = default;

void Kelvo_Contour::defaultStatus() {
    _points.defaultStatus();
    _closed = false;
}

void Kelvo_Contour::copy(Kelvo_QTObj& source) {
    if (&source == this || !isSameType(source)) return;
    auto& other = static_cast<Kelvo_Contour&>(source);
    _points = other._points;
    _closed = other._closed;
}

Kelvo_QTObj* Kelvo_Contour::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_Contour(*this);
}

int32_t Kelvo_Contour::add(Kelvo_Point* point) {
    _points.addObjValue(point);
    // The contour's status follows the list's error after each append.
    _status = _points.Error();
    return _status;
}

Kelvo_Contour* Kelvo_Contour::operator+(Kelvo_Contour& other) {
    auto* sum = new Kelvo_Contour(*this);
    int32_t n = other.count(); // `other` may be this contour
    for (int32_t i = 0; i < n; ++i) {
        auto* p = static_cast<Kelvo_Point*>(other._points.getObjValueByRef(i));
        if (p) sum->add(p);
    }
    int32_t error = 0;
    if (!Kelvo_QTObj::isValidInstance(sum, error, true)) {
        // The error lands in this contour's status, because the new contour is gone.
        _status = error;
        delete sum; // null already when the test deleted it
        return nullptr;
    }
    return sum;
}

Kelvo_Point& Kelvo_Contour::operator[](int32_t index) {
    auto* p = static_cast<Kelvo_Point*>(_points.getObjValueByRef(index));
    if (p) return *p;
    // The one spare point is reset to (-1, -1) on every miss, so writes through a reference from a
    // missing index are lost at the next miss.
    _spare(-1, -1);
    return _spare;
}

Kelvo_Point* Kelvo_Contour::point(int32_t index) {
    // The list hands back a new copy, so a null result means the index has no point; the list's
    // error becomes the status.
    Kelvo_QTObj* p = _points.getObjValue(index);
    if (!p) {
        _status = _points.Error();
        return nullptr;
    }
    return static_cast<Kelvo_Point*>(p);
}

int32_t Kelvo_Contour::point(int32_t index, Kelvo_Point* point) {
    // The list takes what it is given; give it a copy so that the caller's point stays theirs.
    if (!point) {
        _points.setObjValue(index, nullptr);
        _status = _points.Error();
        return _status;
    }
    auto* copy = new Kelvo_Point(*point);
    _points.setObjValue(index, copy);
    _status = _points.Error();
    // A copy the list refused is deleted here; once the list has taken it, the list owns it.
    if (_status != 0) delete copy;
    return _status;
}

int32_t Kelvo_Contour::remove(int32_t index) {
    _points.RemoveKey(index);
    _status = _points.Error();
    return _status;
}

int32_t Kelvo_Contour::clear() {
    _points.clear();
    _status = _points.Error();
    return _status;
}

void Kelvo_Contour::center(Kelvo_Point& p) {
    // The result is set before the count is checked, so a contour without points yields (0, 0).
    p(0, 0);
    int32_t n = count();
    if (n < 1) return;
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        auto* q = static_cast<Kelvo_Point*>(_points.getObjValueByRef(i));
        // Null entries are skipped but still count in n, so (2, 2), (4, 4) and a null entry give 6
        // / 3 = 2 per coordinate.
        if (!q) continue;
        sx += q->x();
        sy += q->y();
    }
    // Sums of up to 2^31 points of 32 bits fit 63 bits; their means fit 32 again.
    p(int32_t(sx / n), int32_t(sy / n));
}
