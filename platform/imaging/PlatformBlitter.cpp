// The one blitter: source and destination rectangles, matrix, clip, mask and transfer modes
// between any two pixel surfaces; every drawing path ends here.
#include "PlatformBlitter.h"

#include "PlatformFixed.h"
#include "PlatformPictures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

using platform::ARGB16;
using platform::BlitSurface;
using platform::PixelLayout;
using platform::PixelRaster;

constexpr int16_t kSrcCopy = 0, kNotSrcCopy = 4, kDitherCopy = 64;

struct Box {
    int32_t left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
};

Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

Box boxOf(const Rect& r) {
    return Box{r.left, r.top, r.right, r.bottom};
}

// The surface's pixels in its own coordinates, the far edges held to the 32-bit range.
Box extentOf(const BlitSurface& s) {
    const int64_t right = int64_t(s.left) + s.raster.width, bottom = int64_t(s.top) + s.raster.height;
    return Box{s.left, s.top, int32_t(std::min<int64_t>(right, INT32_MAX)),
               int32_t(std::min<int64_t>(bottom, INT32_MAX))};
}

int64_t floorDiv(int64_t a, int64_t b) { // b > 0
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// A double clamped into [lo, hi] and taken to an integer (NaN gives lo).
int32_t clampToInt(double v, int32_t lo, int32_t hi) {
    if (!(v > double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return int32_t(v);
}

// One axis of a mapping without rotation or skew: destination coordinate d takes source
// coordinate floor(((2d + 1) * p - q) / r) + s, the exact image of the pixel's centre.
struct AxisMap {
    int64_t p, q, r, s;
    int64_t operator()(int64_t d) const { return floorDiv((2 * d + 1) * p - q, r) + s; }
};

// The source index (from the raster's first pixel) of each destination coordinate in [from, to),
// -1 where the centre maps outside [lo, hi). The valid entries form one interval, returned in
// [*first, *last).
bool axisTable(const AxisMap& map, int32_t from, int32_t to, int32_t lo, int32_t hi, int32_t origin,
               std::vector<int32_t>& table, int32_t* first, int32_t* last) {
    try {
        table.assign(size_t(std::max(0, to - from)), -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    *first = to, *last = from;
    for (int32_t d = from; d < to; ++d) {
        const int64_t s = map(d);
        if (s < lo || s >= hi) continue;
        table[size_t(d - from)] = int32_t(s - origin);
        *first = std::min(*first, d);
        *last = std::max(*last, d + 1);
    }
    return true;
}

bool isPacked(const platform::PixelFormatInfo& info) {
    return info.bitsPerPixel % 8 == 0 && info.layout != PixelLayout::YCbCr422 &&
           info.layout != PixelLayout::YCbCr422Wide && info.layout != PixelLayout::PlanarRGB;
}

bool defaultColours(const PixelRaster& r) {
    return !r.colors || r.colorCount <= 0;
}

// Whether the two rasters hold the same kind of pixels, whole bytes each, so that bytes copy as
// they are.
bool sameBytes(const PixelRaster& a, const PixelRaster& b) {
    if (a.info != b.info || !isPacked(*a.info)) return false;
    if (a.info->layout != PixelLayout::Indexed) return true;
    if (defaultColours(a) || defaultColours(b)) return defaultColours(a) && defaultColours(b);
    return a.colorCount == b.colorCount &&
           std::memcmp(a.colors, b.colors, sizeof(ColorSpec) * size_t(a.colorCount)) == 0;
}

bool overlaps(const PixelRaster& a, const PixelRaster& b) {
    const uint8_t* aEnd = a.base + ptrdiff_t(a.height) * a.rowBytes;
    const uint8_t* bEnd = b.base + ptrdiff_t(b.height) * b.rowBytes;
    return a.base < bEnd && b.base < aEnd;
}

uint8_t* rowOf(const PixelRaster& r, int32_t y) {
    return r.base + ptrdiff_t(y) * r.rowBytes;
}

uint16_t k16(uint8_t v) {
    return uint16_t(v * 257u);
}

// What convertPixels does to a pixel between reading and writing.
void prepare(ARGB16* p, size_t n, bool deep, bool invert) {
    if (deep && !invert) return;
    using platform::to8;
    for (size_t i = 0; i < n; ++i) {
        ARGB16& v = p[i];
        if (!deep) v = ARGB16{k16(to8(v.a)), k16(to8(v.r)), k16(to8(v.g)), k16(to8(v.b))};
        if (invert) v.r = uint16_t(~v.r), v.g = uint16_t(~v.g), v.b = uint16_t(~v.b);
    }
}

// How the rows of an axis-aligned mapping are copied: bytes as they are between rasters of the
// same pixels; through a table of the 256 values for 8-bit grey or indexed sources into whole
// bytes; by moving the samples of 24- and 32-bit byte sources into A, R, G, B; else through the
// conversion engine.
enum class CopyKind { Bytes, Table, Swizzle, Engine };

struct CopyFormat {
    CopyKind kind = CopyKind::Engine;
    std::array<int, 4> offsets{}; // Swizzle: where A, R, G, B lie in a source pixel (-1: none)
    int32_t srcBytes = 0;         // Swizzle: the bytes of a source pixel
};

// Byte sources of 24 and 32 bits into A, R, G, B: each sample where it lies in the source pixel
// (alpha 255 where there is none), inverted for notSrcCopy; what the engine gives. False for
// other layouts.
bool swizzleOf(PixelLayout layout, CopyFormat& format) {
    switch (layout) {
    case PixelLayout::RGB24:
        format.offsets = {-1, 0, 1, 2}, format.srcBytes = 3;
        return true;
    case PixelLayout::BGR24:
        format.offsets = {-1, 2, 1, 0}, format.srcBytes = 3;
        return true;
    case PixelLayout::ARGB32:
        format.offsets = {0, 1, 2, 3}, format.srcBytes = 4;
        return true;
    case PixelLayout::BGRA32:
        format.offsets = {3, 2, 1, 0}, format.srcBytes = 4;
        return true;
    case PixelLayout::ABGR32:
        format.offsets = {0, 3, 2, 1}, format.srcBytes = 4;
        return true;
    case PixelLayout::RGBA32:
        format.offsets = {3, 0, 1, 2}, format.srcBytes = 4;
        return true;
    default:
        return false;
    }
}

CopyFormat chooseFormat(const PixelRaster& src, const PixelRaster& dst, bool invert) {
    CopyFormat format;
    if (sameBytes(src, dst) && !invert) {
        format.kind = CopyKind::Bytes;
    } else if (isPacked(*dst.info) && src.info->bitsPerPixel == 8 &&
               (src.info->layout == PixelLayout::GreyInverted8 || src.info->layout == PixelLayout::Indexed)) {
        format.kind = CopyKind::Table;
    } else if (dst.info->layout == PixelLayout::ARGB32 && swizzleOf(src.info->layout, format)) {
        format.kind = CopyKind::Swizzle;
    }
    return format;
}

// Draws rows of an axis-aligned mapping: each destination row of a piece takes one source row
// and each destination column one source column, both looked up in precomputed tables.
class RowDrawer {
  public:
    RowDrawer(const PixelRaster& src, const PixelRaster& dst, bool invert, const CopyFormat& format)
        : _src(src), _dst(dst), _invert(invert), _deep(src.info->deep && dst.info->deep), _kind(format.kind),
          _offsets(format.offsets), _srcBytes(format.srcBytes) {
        _dstBytes = dst.info->bitsPerPixel / 8;
        _rowsRepeat = isPacked(*dst.info);
    }

    // Builds what the drawing needs; false when memory runs out.
    bool prepareTable() {
        if (_kind != Kind::Table) return true;
        // Every byte value through the engine once: the table is the engine's own answer.
        uint8_t values[256];
        for (int i = 0; i < 256; ++i)
            values[i] = uint8_t(i);
        try {
            _table.assign(size_t(256) * size_t(_dstBytes), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        PixelRaster from = _src, to = _dst;
        from.base = values, from.rowBytes = 256, from.width = 256, from.height = 1;
        to.base = _table.data(), to.rowBytes = 256 * _dstBytes, to.width = 256, to.height = 1;
        if (!platform::convertPixels(from, 0, 0, to, 0, 0, 256, 1, _invert)) return false;
        if (_dstBytes == 4) {
            std::memcpy(_table32, _table.data(), sizeof _table32);
            // A grey ramp either way up (the frames of every grey image come this way): each
            // byte is spread into its pixel without a look-up.
            bool up = true, down = true;
            for (int i = 0; i < 256 && (up || down); ++i) {
                const uint8_t* px = _table.data() + 4 * i;
                const bool grey = px[0] == 0xFF && px[1] == px[2] && px[2] == px[3];
                up = up && grey && px[1] == i;
                down = down && grey && px[1] == 255 - i;
            }
            _greyRamp = up ? Ramp::Up : (down ? Ramp::Down : Ramp::None);
        }
        return true;
    }

    // Destination row y, columns [x0, x1), from source row sy; cols[x - x0] is the source column.
    bool draw(int32_t y, int32_t x0, int32_t x1, int32_t sy, const int32_t* cols) {
        const int32_t w = x1 - x0;
        uint8_t* out = rowOf(_dst, y);
        if (_rowsRepeat && sy == _lastSy && x0 == _lastX0 && x1 == _lastX1 && _lastY >= 0) {
            // Scaled up: the row is the one drawn just before.
            std::memcpy(out + ptrdiff_t(x0) * _dstBytes, rowOf(_dst, _lastY) + ptrdiff_t(x0) * _dstBytes,
                        size_t(w) * size_t(_dstBytes));
            _lastY = y;
            return true;
        }
        const uint8_t* in = rowOf(_src, sy);
        const bool unit = cols[w - 1] - cols[0] == w - 1 && (w == 1 || cols[1] == cols[0] + 1);
        switch (_kind) {
        case Kind::Bytes:
            if (unit) {
                std::memcpy(out + ptrdiff_t(x0) * _dstBytes, in + ptrdiff_t(cols[0]) * _dstBytes,
                            size_t(w) * size_t(_dstBytes));
            } else {
                gather(out + ptrdiff_t(x0) * _dstBytes, in, cols, w);
            }
            break;
        case Kind::Table:
            if (unit && _dstBytes == 4)
                lookUpRun(out + ptrdiff_t(x0) * 4, in + cols[0], w);
            else
                lookUp(out + ptrdiff_t(x0) * _dstBytes, in, cols, w);
            break;
        case Kind::Swizzle:
            swizzle(out + ptrdiff_t(x0) * 4, in, cols, w, unit);
            break;
        case Kind::Engine:
            if (!convert(y, x0, w, in, sy, cols)) return false;
            break;
        }
        _lastSy = sy, _lastX0 = x0, _lastX1 = x1, _lastY = y;
        return true;
    }

    // A new piece: rows are not repeated across pieces.
    void newPiece() { _lastY = -1, _lineSy = -1; }

  private:
    using Kind = CopyKind;

    void swizzle(uint8_t* out, const uint8_t* in, const int32_t* cols, int32_t w, bool unit) const {
        const int a = _offsets[0], r = _offsets[1], g = _offsets[2], b = _offsets[3];
        const uint8_t flip = _invert ? 0xFF : 0x00;
        const ptrdiff_t step = _srcBytes;
        const uint8_t* p = in + ptrdiff_t(cols[0]) * step;
        for (int32_t i = 0; i < w; ++i, out += 4) {
            if (!unit) p = in + ptrdiff_t(cols[i]) * step;
            out[0] = a < 0 ? uint8_t(255) : p[a];
            out[1] = uint8_t(p[r] ^ flip);
            out[2] = uint8_t(p[g] ^ flip);
            out[3] = uint8_t(p[b] ^ flip);
            if (unit) p += step;
        }
    }

    void gather(uint8_t* out, const uint8_t* in, const int32_t* cols, int32_t w) const {
        switch (_dstBytes) {
        case 1:
            for (int32_t i = 0; i < w; ++i)
                out[i] = in[cols[i]];
            break;
        case 4:
            gather32(out, in, cols, w);
            break;
        default:
            for (int32_t i = 0; i < w; ++i)
                std::memcpy(out + ptrdiff_t(i) * _dstBytes, in + ptrdiff_t(cols[i]) * _dstBytes,
                            size_t(_dstBytes));
            break;
        }
    }

    // Four pixels of four bytes, side by side.
    static void store4(uint8_t* o, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        std::memcpy(o, &a, 4);
        std::memcpy(o + 4, &b, 4);
        std::memcpy(o + 8, &c, 4);
        std::memcpy(o + 12, &d, 4);
    }

    // Pixels of four bytes picked by their columns, four at a time.
    static void gather32(uint8_t* out, const uint8_t* in, const int32_t* cols, int32_t w) {
        int32_t i = 0;
        for (; i + 4 <= w; i += 4) {
            uint32_t a, b, c, d;
            std::memcpy(&a, in + 4 * ptrdiff_t(cols[i]), 4);
            std::memcpy(&b, in + 4 * ptrdiff_t(cols[i + 1]), 4);
            std::memcpy(&c, in + 4 * ptrdiff_t(cols[i + 2]), 4);
            std::memcpy(&d, in + 4 * ptrdiff_t(cols[i + 3]), 4);
            store4(out + 4 * ptrdiff_t(i), a, b, c, d);
        }
        for (; i < w; ++i)
            std::memcpy(out + 4 * ptrdiff_t(i), in + 4 * ptrdiff_t(cols[i]), 4);
    }

    // Source pixels side by side, four bytes out for each: the commonest drawing of frames. A grey
    // ramp is spread sixteen pixels at a time; through other tables four source bytes are read as
    // one word.
    void lookUpRun(uint8_t* out, const uint8_t* in, int32_t w) const {
        if (_greyRamp != Ramp::None) {
            platform::greyToARGB32(in, out, size_t(w), _greyRamp == Ramp::Down);
            return;
        }
        const uint32_t* table = _table32;
        int32_t i = 0;
        for (; i + 4 <= w; i += 4) {
            uint32_t four;
            std::memcpy(&four, in + i, 4);
            if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
            const uint32_t a = table[four & 0xFF], b = table[(four >> 8) & 0xFF],
                           c = table[(four >> 16) & 0xFF], d = table[four >> 24];
            store4(out + 4 * ptrdiff_t(i), a, b, c, d);
        }
        for (; i < w; ++i)
            std::memcpy(out + 4 * ptrdiff_t(i), &table[in[i]], 4);
    }

    void lookUp(uint8_t* out, const uint8_t* in, const int32_t* cols, int32_t w) const {
        const uint8_t* table = _table.data();
        if (_dstBytes == 4) {
            for (int32_t i = 0; i < w; ++i)
                std::memcpy(out + 4 * ptrdiff_t(i), &_table32[in[cols[i]]], 4);
        } else {
            for (int32_t i = 0; i < w; ++i)
                std::memcpy(out + ptrdiff_t(i) * _dstBytes, table + size_t(in[cols[i]]) * size_t(_dstBytes),
                            size_t(_dstBytes));
        }
    }

    // Through the engine: the source columns the row uses are read once, then picked.
    bool convert(int32_t y, int32_t x0, int32_t w, const uint8_t*, int32_t sy, const int32_t* cols) {
        const int32_t lo = std::min(cols[0], cols[w - 1]), hi = std::max(cols[0], cols[w - 1]);
        try {
            if (_line.size() < size_t(hi - lo + 1)) _line.resize(size_t(hi - lo + 1));
            if (_out.size() < size_t(w)) _out.resize(size_t(w));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (sy != _lineSy || lo != _lineLo || hi != _lineHi) {
            platform::readPixels(_src, lo, sy, hi - lo + 1, _line.data());
            prepare(_line.data(), size_t(hi - lo + 1), _deep, _invert);
            _lineSy = sy, _lineLo = lo, _lineHi = hi;
        }
        for (int32_t i = 0; i < w; ++i)
            _out[size_t(i)] = _line[size_t(cols[i] - lo)];
        platform::writePixels(_dst, x0, y, w, _out.data(), _deep);
        return true;
    }

    const PixelRaster& _src;
    const PixelRaster& _dst;
    bool _invert, _deep;
    Kind _kind;
    std::array<int, 4> _offsets; // Swizzle: where A, R, G, B lie in a source pixel (-1: none)
    int32_t _srcBytes;
    int32_t _dstBytes = 0;
    bool _rowsRepeat = false;
    std::vector<uint8_t> _table;
    uint32_t _table32[256] = {}; // the table's pixels as words, when they are four bytes
    enum class Ramp { None, Up, Down };
    Ramp _greyRamp = Ramp::None; // the table gives 255, v, v, v (Up) or 255 - v (Down) for v
    std::vector<ARGB16> _line, _out;
    int32_t _lastSy = -1, _lastX0 = 0, _lastX1 = 0, _lastY = -1;
    int32_t _lineSy = -1, _lineLo = 0, _lineHi = 0;
};

// The pieces of `area` inside the clip region (the whole area without one).
bool clipPieces(const Box& area, RgnHandle clip, std::vector<Box>& pieces) {
    try {
        if (!clip) {
            pieces.push_back(area);
            return true;
        }
        for (const platform::RegionRect& m : platform::regionRects(clip)) {
            const Box piece = intersect(area, Box{m.left, m.top, m.right, m.bottom});
            if (!piece.empty()) pieces.push_back(piece);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

double fixedValue(Fixed f) {
    return double(f) / 65536.0;
}

} // namespace

namespace platform {

namespace {

// What one drawing asks for: the arguments of `blit`, checked by `checkRequest` before any step.
struct BlitRequest {
    const BlitSurface& src;
    const Rect& srcRect;
    const BlitSurface& dst;
    const Rect& dstRect;
    const MatrixRecord* matrix;
    RgnHandle clip;
    int16_t mode;
};

// How destination pixels find their source pixels: one table a row and a column for mappings
// without rotation or skew, else the inverse of the affine matrix.
struct Mapping {
    bool axisAligned = true;
    AxisMap x{}, y{};
    double inv[6] = {}; // source x = inv0 X + inv1 Y + inv2, y = inv3 X + inv4 Y + inv5
};

// Where drawing happens: the source pixels that may be read, the destination area that may be
// drawn, and that area cut into the pieces that lie inside the clip region.
struct DrawnArea {
    Box readable{};
    Box area{};
    std::vector<Box> pieces;
};

OSErr checkRequest(const BlitRequest& r, bool& invert) {
    const int16_t transfer = int16_t(r.mode & ~kDitherCopy);
    if (transfer != kSrcCopy && transfer != kNotSrcCopy) return paramErr;
    if (!rasterIsUsable(r.src.raster) || !rasterIsUsable(r.dst.raster)) return paramErr;
    if (r.clip && !isRegion(r.clip)) return paramErr;
    invert = transfer == kNotSrcCopy;
    return noErr;
}

// The mapping of a matrix: paramErr for perspective terms, a [2][2] term that is not positive or
// no inverse.
OSErr matrixMapping(const MatrixRecord& matrix, Mapping& map) {
    const auto& m = matrix.matrix;
    if (m[0][2] != 0 || m[1][2] != 0 || m[2][2] <= 0) return paramErr;
    if (m[0][1] == 0 && m[1][0] == 0 && m[2][2] == fract1) {
        if (m[0][0] == 0 || m[1][1] == 0) return paramErr;
        // d + 0.5 = s * A / 65536 + T / 65536, so s = ((2d + 1) * 65536 - 2T) / 2A.
        const int64_t a = m[0][0], d = m[1][1];
        map.x = AxisMap{a > 0 ? 65536 : -65536, (a > 0 ? 2 : -2) * int64_t(m[2][0]), 2 * (a > 0 ? a : -a), 0};
        map.y = AxisMap{d > 0 ? 65536 : -65536, (d > 0 ? 2 : -2) * int64_t(m[2][1]), 2 * (d > 0 ? d : -d), 0};
        return noErr;
    }
    map.axisAligned = false;
    const double w = double(m[2][2]) / double(fract1);
    const double a = fixedValue(m[0][0]) / w, b = fixedValue(m[0][1]) / w, c = fixedValue(m[1][0]) / w,
                 d = fixedValue(m[1][1]) / w, e = fixedValue(m[2][0]) / w, f = fixedValue(m[2][1]) / w;
    const double det = a * d - b * c;
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return paramErr;
    double* inv = map.inv;
    inv[0] = d / det, inv[1] = -c / det, inv[2] = (c * f - d * e) / det;
    inv[3] = -b / det, inv[4] = a / det, inv[5] = (b * e - a * f) / det;
    for (double v : map.inv)
        if (!std::isfinite(v)) return paramErr;
    return noErr;
}

// The mapping of srcRect onto dstRect; false when either is empty (nothing is drawn).
bool rectMapping(const Rect& srcRect, const Rect& dstRect, Mapping& map) {
    const int64_t sw = int64_t(srcRect.right) - srcRect.left, sh = int64_t(srcRect.bottom) - srcRect.top;
    const int64_t dw = int64_t(dstRect.right) - dstRect.left, dh = int64_t(dstRect.bottom) - dstRect.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
    // s = sL + (d + 0.5 - dL) * sw / dw
    map.x = AxisMap{sw, 2 * dstRect.left * sw, 2 * dw, srcRect.left};
    map.y = AxisMap{sh, 2 * dstRect.top * sh, 2 * dh, srcRect.top};
    return true;
}

// The bounding box of the matrix image of `readable`, held inside `area`.
Box matrixImage(const MatrixRecord& matrix, const Box& readable, const Box& area) {
    const auto& m = matrix.matrix;
    const double w = double(m[2][2]) / double(fract1);
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int corner = 0; corner < 4; ++corner) {
        const double x = corner & 1 ? readable.right : readable.left;
        const double y = corner & 2 ? readable.bottom : readable.top;
        const double X = (x * fixedValue(m[0][0]) + y * fixedValue(m[1][0]) + fixedValue(m[2][0])) / w;
        const double Y = (x * fixedValue(m[0][1]) + y * fixedValue(m[1][1]) + fixedValue(m[2][1])) / w;
        minX = std::min(minX, X), maxX = std::max(maxX, X);
        minY = std::min(minY, Y), maxY = std::max(maxY, Y);
    }
    return Box{clampToInt(std::floor(minX), area.left, area.right),
               clampToInt(std::floor(minY), area.top, area.bottom),
               clampToInt(std::ceil(maxX), area.left, area.right),
               clampToInt(std::ceil(maxY), area.top, area.bottom)};
}

// Clipping: srcRect within the source's bounds; the destination's bounds, and dstRect or the
// matrix image of what may be read; then the clip region. No pieces: nothing is drawn.
OSErr clipDrawing(const BlitRequest& r, DrawnArea& out) {
    out.readable = intersect(boxOf(r.srcRect), extentOf(r.src));
    if (out.readable.empty()) return noErr;
    out.area = extentOf(r.dst);
    out.area =
        intersect(out.area, r.matrix ? matrixImage(*r.matrix, out.readable, out.area) : boxOf(r.dstRect));
    if (out.area.empty()) return noErr;
    return clipPieces(out.area, r.clip, out.pieces) ? noErr : memFullErr;
}

// The source raster to read: a copy when it shares memory with the destination.
OSErr readableSource(const BlitRequest& r, std::vector<uint8_t>& copy, PixelRaster& src) {
    src = r.src.raster;
    if (!overlaps(src, r.dst.raster)) return noErr;
    try {
        copy.assign(src.base, src.base + ptrdiff_t(src.height) * src.rowBytes);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    src.base = copy.data();
    return noErr;
}

// The copy without rotation or skew: a source column for each destination column and a source
// row for each destination row, looked up once, then row after row through the drawer.
OSErr copyAxisAligned(const BlitRequest& r, const Mapping& map, const DrawnArea& at, const PixelRaster& src,
                      bool invert) {
    const Box& area = at.area;
    const Box& readable = at.readable;
    RowDrawer drawer(src, r.dst.raster, invert, chooseFormat(src, r.dst.raster, invert));
    if (!drawer.prepareTable()) return memFullErr;
    std::vector<int32_t> cols, rows;
    int32_t cx0, cx1, cy0, cy1;
    if (!axisTable(map.x, area.left, area.right, readable.left, readable.right, r.src.left, cols, &cx0,
                   &cx1) ||
        !axisTable(map.y, area.top, area.bottom, readable.top, readable.bottom, r.src.top, rows, &cy0, &cy1))
        return memFullErr;
    for (const Box& piece : at.pieces) {
        const Box b = intersect(piece, Box{cx0, cy0, cx1, cy1});
        if (b.empty()) continue;
        drawer.newPiece();
        const int32_t* pieceCols = cols.data() + (b.left - area.left);
        for (int32_t y = b.top; y < b.bottom; ++y)
            if (!drawer.draw(y - r.dst.top, b.left - r.dst.left, b.right - r.dst.left,
                             rows[size_t(y - area.top)], pieceCols))
                return memFullErr;
    }
    return noErr;
}

// The copy with rotation or skew: each pixel's centre is mapped back on its own, and runs of
// drawn pixels are written together.
OSErr copyMapped(const BlitRequest& r, const Mapping& map, const DrawnArea& at, const PixelRaster& src,
                 bool invert) {
    const PixelRaster& dst = r.dst.raster;
    const Box& readable = at.readable;
    const double* inv = map.inv;
    const bool deep = src.info->deep && dst.info->deep;
    std::vector<ARGB16> run;
    try {
        run.resize(size_t(at.area.right - at.area.left));
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    for (const Box& b : at.pieces) {
        for (int32_t y = b.top; y < b.bottom; ++y) {
            const double cy = double(y) + 0.5;
            int32_t runStart = 0, runLength = 0;
            auto flush = [&]() {
                if (runLength == 0) return;
                prepare(run.data(), size_t(runLength), deep, invert);
                writePixels(dst, runStart - r.dst.left, y - r.dst.top, runLength, run.data(), deep);
                runLength = 0;
            };
            for (int32_t x = b.left; x < b.right; ++x) {
                const double cx = double(x) + 0.5;
                const double sx = inv[0] * cx + inv[1] * cy + inv[2];
                const double sy = inv[3] * cx + inv[4] * cy + inv[5];
                if (!(sx >= readable.left && sx < readable.right && sy >= readable.top &&
                      sy < readable.bottom)) {
                    flush();
                    continue;
                }
                const int32_t px = clampToInt(std::floor(sx), readable.left, readable.right - 1);
                const int32_t py = clampToInt(std::floor(sy), readable.top, readable.bottom - 1);
                if (runLength == 0) runStart = x;
                readPixels(src, px - r.src.left, py - r.src.top, 1, &run[size_t(runLength)]);
                ++runLength;
            }
            flush();
        }
    }
    return noErr;
}

// The steps of a drawing: the request checked, the mapping (checked before anything is drawn),
// clipping, the source to read, then the copy.
OSErr draw(const BlitRequest& r) {
    bool invert = false;
    if (OSErr err = checkRequest(r, invert)) return err;
    Mapping map;
    if (r.matrix) {
        if (OSErr err = matrixMapping(*r.matrix, map)) return err;
    } else if (!rectMapping(r.srcRect, r.dstRect, map)) {
        return noErr;
    }
    DrawnArea at;
    if (OSErr err = clipDrawing(r, at)) return err;
    if (at.pieces.empty()) return noErr;
    std::vector<uint8_t> copy;
    PixelRaster src;
    if (OSErr err = readableSource(r, copy, src)) return err;
    return map.axisAligned ? copyAxisAligned(r, map, at, src, invert) : copyMapped(r, map, at, src, invert);
}

} // namespace

bool blitReads(const BlitSurface& srcSurface, const Rect& srcRect, const BlitSurface& dstSurface,
               const Rect& dstRect, const MatrixRecord* matrix, RgnHandle clip, int16_t mode,
               std::vector<uint8_t>& columns, std::vector<uint8_t>& rows) {
    const BlitRequest r{srcSurface, srcRect, dstSurface, dstRect, matrix, clip, mode};
    bool invert = false;
    if (checkRequest(r, invert) != noErr) return false;
    const PixelRaster& src = srcSurface.raster;
    try {
        columns.assign(size_t(std::max(0, src.width)), 0);
        rows.assign(size_t(std::max(0, src.height)), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The steps of `draw`, up to the tables of the copy without rotation or skew.
    Mapping map;
    if (matrix) {
        if (matrixMapping(*matrix, map) != noErr) return false;
    } else if (!rectMapping(srcRect, dstRect, map)) {
        return true;
    }
    if (!map.axisAligned) return false;
    DrawnArea at;
    if (clipDrawing(r, at) != noErr) return false;
    if (at.pieces.empty()) return true;
    std::vector<int32_t> cols, lines;
    int32_t cx0, cx1, cy0, cy1;
    if (!axisTable(map.x, at.area.left, at.area.right, at.readable.left, at.readable.right, srcSurface.left,
                   cols, &cx0, &cx1) ||
        !axisTable(map.y, at.area.top, at.area.bottom, at.readable.top, at.readable.bottom, srcSurface.top,
                   lines, &cy0, &cy1))
        return false;
    for (const Box& piece : at.pieces) {
        const Box b = intersect(piece, Box{cx0, cy0, cx1, cy1});
        if (b.empty()) continue;
        for (int32_t x = b.left; x < b.right; ++x)
            if (const int32_t c = cols[size_t(x - at.area.left)]; c >= 0 && c < src.width)
                columns[size_t(c)] = 1;
        for (int32_t y = b.top; y < b.bottom; ++y)
            if (const int32_t l = lines[size_t(y - at.area.top)]; l >= 0 && l < src.height)
                rows[size_t(l)] = 1;
    }
    return true;
}

OSErr blit(const BlitSurface& srcSurface, const Rect& srcRect, const BlitSurface& dstSurface,
           const Rect& dstRect, const MatrixRecord* matrix, RgnHandle clip, int16_t mode,
           const RGBColor* opColor) {
    // opColor is not used: no blending mode is offered.
    const OSErr err = draw(BlitRequest{srcSurface, srcRect, dstSurface, dstRect, matrix, clip, mode});
    if (err == noErr) recordBlit(srcSurface, srcRect, dstSurface, dstRect, matrix, clip, mode, opColor);
    return err;
}

} // namespace platform
