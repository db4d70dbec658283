// The pixel-format table and the one conversion engine that reads and writes every format.
#include "PlatformPixelFormats.h"

#include "PlatformEndian.h"
#include "PlatformMemory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using platform::ARGB16;
using platform::PixelFormatInfo;
using platform::PixelLayout;
using platform::PixelRaster;

// Core Graphics bitmap information (alpha info in the low bits, byte order above).
constexpr uint32_t kAlphaNone = 0, kAlphaLast = 3, kAlphaFirst = 4, kAlphaNoneSkipFirst = 6;
// Byte-order values sit at bit 12 and above, clear of the alpha values in the low bits, so OR-ing
// one of each gives a complete bitmap-info word, as in the table's last column.
constexpr uint32_t kOrder16Little = 1u << 12, kOrder32Little = 2u << 12, kOrder16Big = 3u << 12,
                   kOrder32Big = 4u << 12;
// Grey16 and RGB48 store their 16-bit samples in host order, because readRow and writeRow copy
// them with memcpy, so their byte-order flag follows the machine.
constexpr uint32_t kOrder16Host = platform::kHostIsLittleEndian ? kOrder16Little : kOrder16Big;

// clang-format off
constexpr PixelFormatInfo kFormats[] = {
    // format, name, layout, bits, description depth, codec type, components, component bits, alpha,
    // deep, QD, CG bitmap context, CG image, OpenGL, CG bitmap info
    {k1MonochromePixelFormat, "1-bit indexed", PixelLayout::Indexed, 1, 1, kRawCodecType, 1, 1,
     false, false, true, false, false, false, kAlphaNone},
    {k2IndexedPixelFormat, "2-bit indexed", PixelLayout::Indexed, 2, 2, kRawCodecType, 1, 2,
     false, false, true, false, false, false, kAlphaNone},
    {k4IndexedPixelFormat, "4-bit indexed", PixelLayout::Indexed, 4, 4, kRawCodecType, 1, 4,
     false, false, true, false, false, false, kAlphaNone},
    {k8IndexedPixelFormat, "8-bit indexed", PixelLayout::Indexed, 8, 8, kRawCodecType, 1, 8,
     false, false, true, false, false, false, kAlphaNone},
    {k16BE555PixelFormat, "16-bit RGB 5-5-5 big-endian", PixelLayout::RGB555, 16, 16, kRawCodecType, 3, 5,
     false, false, true, true, true, false, kAlphaNoneSkipFirst | kOrder16Big},
    {k24RGBPixelFormat, "24-bit RGB", PixelLayout::RGB24, 24, 24, kRawCodecType, 3, 8,
     false, false, true, false, true, true, kAlphaNone},
    {k32ARGBPixelFormat, "32-bit ARGB", PixelLayout::ARGB32, 32, 32, kRawCodecType, 3, 8,
     true, false, true, true, true, true, kAlphaFirst | kOrder32Big},
    {k8IndexedGrayPixelFormat, "8-bit grey (0 is white)", PixelLayout::GreyInverted8, 8, 40, kRawCodecType, 1, 8,
     false, false, true, false, false, false, kAlphaNone},
    {k24BGRPixelFormat, "24-bit BGR", PixelLayout::BGR24, 24, 24, k24BGRPixelFormat, 3, 8,
     false, false, false, false, false, true, kAlphaNone},
    {k32BGRAPixelFormat, "32-bit BGRA", PixelLayout::BGRA32, 32, 32, k32BGRAPixelFormat, 3, 8,
     true, false, false, true, true, true, kAlphaFirst | kOrder32Little},
    {k32ABGRPixelFormat, "32-bit ABGR", PixelLayout::ABGR32, 32, 32, k32ABGRPixelFormat, 3, 8,
     true, false, false, true, true, true, kAlphaLast | kOrder32Little},
    {k32RGBAPixelFormat, "32-bit RGBA", PixelLayout::RGBA32, 32, 32, k32RGBAPixelFormat, 3, 8,
     true, false, false, true, true, true, kAlphaLast | kOrder32Big},
    {k16GrayPixelFormat, "16-bit grey", PixelLayout::Grey16, 16, 40, k16GrayPixelFormat, 1, 16,
     false, true, false, false, true, false, kAlphaNone | kOrder16Host},
    {k48RGBPixelFormat, "48-bit RGB", PixelLayout::RGB48, 48, 24, k48RGBPixelFormat, 3, 16,
     false, true, false, false, true, false, kAlphaNone | kOrder16Host},
    {k2vuyPixelFormat, "Component Y'CbCr 8-bit 4:2:2", PixelLayout::YCbCr422, 16, 24, k2vuyPixelFormat, 3, 8,
     false, false, false, false, false, true, kAlphaNone},
    {k422YpCbCr16PixelFormat, "Component Y'CbCr 16-bit 4:2:2", PixelLayout::YCbCr422Wide, 32, 24,
     k422YpCbCr16PixelFormat, 3, 16, false, true, false, false, false, false, kAlphaNone},
    {k32CMYKPixelFormat, "32-bit CMYK", PixelLayout::CMYK, 32, 32, k32CMYKPixelFormat, 4, 8,
     false, false, false, false, false, false, kAlphaNone},
    {k24PlanarRGBPixelFormat, "Planar RGB", PixelLayout::PlanarRGB, 24, 24, k24PlanarRGBPixelFormat, 3, 8,
     false, false, false, false, false, false, kAlphaNone},
};
// clang-format on

// Byte positions of A, R, G and B in a pixel of a 32-bit layout of 8-bit components.
struct BytePositions {
    int a, r, g, b;
};
// Gives the byte offsets of A, R, G and B in one 32-bit pixel; for example, BGRA32 keeps B at byte
// 0 and A at byte 3. The default covers ARGB32, and callers only pass the four 32-bit layouts.
constexpr BytePositions bytePositionsOf(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::BGRA32:
        return {3, 2, 1, 0};
    case PixelLayout::ABGR32:
        return {0, 3, 2, 1};
    case PixelLayout::RGBA32:
        return {3, 0, 1, 2};
    default:
        return {0, 1, 2, 3};
    }
}

// Widens an 8-bit sample to 16 bits by repeating the byte: 0 gives 0, 255 gives 65535 and 0x80
// gives 0x8080.
constexpr uint16_t k16(uint8_t v) {
    return uint16_t(v * 257u);
}

// ---------------------------------------------------------------------------------------------
// Y'CbCr: BT.601 with luma 16..235 and chroma 16..240 around 128 (scaled by 256 for 16-bit
// samples), the same coding as the raw codecs use.

constexpr double kKr = 0.299, kKg = 0.587, kKb = 0.114;
// With these weights, Cr to R is 1.402, Cb to B is 1.772, Cb to G is about 0.344 and Cr to G is
// about 0.714, the usual BT.601 inverse factors.
constexpr double kCrToR = 2.0 * (1.0 - kKr);
constexpr double kCbToB = 2.0 * (1.0 - kKb);
constexpr double kCbToG = kCbToB * kKb / kKg;
constexpr double kCrToG = kCrToR * kKr / kKg;

// black is the luma code for zero light and lumaSpan is its distance to white; zero is the chroma
// code for no colour and chromaSpan is the full chroma swing.
struct VideoRange {
    double black, lumaSpan, zero, chromaSpan;
};
constexpr VideoRange kVideo8{16.0, 219.0, 128.0, 224.0};
// The 16-bit range is the 8-bit one times 256, so black is 4096 and neutral chroma is 32768.
constexpr VideoRange kVideo16{4096.0, 219.0 * 256.0, 32768.0, 224.0 * 256.0};

// Rounds to nearest and clamps to 0..full, so 254.6 gives 255 and 300 gives 255; NaN fails the
// first test and gives 0.
uint16_t clampTo(double v, double full) {
    if (!(v > 0.0)) return 0;
    if (v >= full) return uint16_t(full);
    return uint16_t(std::floor(v + 0.5));
}

// RGB of one luma and a pair's chroma, in samples of `full`.
void videoToRGB(const VideoRange& v, double full, double y, double cb, double cr, uint16_t rgb[3]) {
    // Luma maps black..black+lumaSpan onto 0..full, and chroma maps onto about ±full/2. With the
    // 8-bit range, y=235 and cb=cr=128 give l=255 and zero chroma, so the result is white.
    const double l = (y - v.black) * (full / v.lumaSpan);
    const double b = (cb - v.zero) * (full / v.chromaSpan);
    const double r = (cr - v.zero) * (full / v.chromaSpan);
    rgb[0] = clampTo(l + kCrToR * r, full);
    rgb[1] = clampTo(l - kCbToG * b - kCrToG * r, full);
    rgb[2] = clampTo(l + kCbToB * b, full);
}

// Inverse of videoToRGB before scaling: out[0] is luma in the input's units, and out[1] and out[2]
// are Cb and Cr in ±full/2. Pure blue (0, 0, full) gives Cb = 0.886·full/1.772 = full/2.
void lumaChroma(double r, double g, double b, double out[3]) {
    const double l = kKr * r + kKg * g + kKb * b;
    out[0] = l;
    out[1] = (b - l) / kCbToB;
    out[2] = (r - l) / kCrToR;
}

// ---------------------------------------------------------------------------------------------
// Rows

uint8_t* rowOf(const PixelRaster& r, int32_t y) {
    // ptrdiff_t keeps y·rowBytes from overflowing int on tall rasters.
    return r.base + ptrdiff_t(y) * r.rowBytes;
}

// With no plane size set, the three planes lie side by side in each row, one width apart: for
// width 10, G is at byte 10 and B at byte 20.
int32_t planeBytesOf(const PixelRaster& r) {
    return r.planeBytes > 0 ? r.planeBytes : r.width;
}

// Without a usable table, indexed pixels use the grey ramp of defaultIndexedColor.
bool isDefaultRamp(const PixelRaster& r) {
    return !r.colors || r.colorCount <= 0;
}

// The pair (Cb, Y0, Cr, Y1) at pair index p of a 4:2:2 row.
void loadPair(const uint8_t* row, bool wide, int32_t p, double q[4]) {
    // Wide pairs take 8 bytes of little-endian 16-bit samples, narrow pairs 4 bytes; both are in
    // the order Cb, Y0, Cr, Y1.
    if (wide) {
        const uint8_t* s = row + ptrdiff_t(p) * 8;
        for (int k = 0; k < 4; ++k)
            q[k] = double(platform::loadLE16(s + 2 * k));
    } else {
        const uint8_t* s = row + ptrdiff_t(p) * 4;
        for (int k = 0; k < 4; ++k)
            q[k] = double(s[k]);
    }
}

// Converts count pixels from (x, y) into ARGB16. No bounds are checked here, so the span must lie
// inside the raster.
void readRow(const PixelRaster& r, int32_t x, int32_t y, int32_t count, ARGB16* out) {
    const uint8_t* row = rowOf(r, y);
    const PixelFormatInfo& info = *r.info;
    switch (info.layout) {
    case PixelLayout::Indexed: {
        const int bits = info.bitsPerPixel;
        const int32_t entries = 1 << bits;
        for (int32_t i = 0; i < count; ++i) {
            // Pixels are packed from the most significant bit. For 2-bit pixels at x=5, bit 10
            // falls in byte 1 with shift 8-2-2=4.
            const int64_t bit = int64_t(x + i) * bits;
            const unsigned byte = row[bit >> 3];
            const int32_t index = int32_t((byte >> (8 - bits - (bit & 7))) & unsigned(entries - 1));
            RGBColor c;
            // Indices past a custom table's count read as black, and every indexed pixel reads as
            // opaque.
            if (isDefaultRamp(r))
                c = platform::defaultIndexedColor(bits, index);
            else if (index < r.colorCount)
                c = r.colors[index].rgb;
            else
                c = RGBColor{0, 0, 0};
            out[i] = ARGB16{0xFFFF, c.red, c.green, c.blue};
        }
        break;
    }
    case PixelLayout::GreyInverted8:
        for (int32_t i = 0; i < count; ++i) {
            // In this layout 0 is white, so the stored byte is inverted first: 255 reads as black.
            const uint16_t g = k16(uint8_t(255 - row[x + i]));
            out[i] = ARGB16{0xFFFF, g, g, g};
        }
        break;
    case PixelLayout::RGB555:
        for (int32_t i = 0; i < count; ++i) {
            const unsigned v = platform::loadBE16(row + 2 * ptrdiff_t(x + i));
            // Expands 5 bits to 8 by repeating the top bits in the bottom three: 31 gives 255 and
            // 16 gives 132.
            auto expand = [](unsigned c) { return k16(uint8_t((c << 3) | (c >> 2))); };
            out[i] = ARGB16{0xFFFF, expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31)};
        }
        break;
    case PixelLayout::RGB24:
    case PixelLayout::BGR24: {
        const bool bgr = info.layout == PixelLayout::BGR24;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* p = row + 3 * ptrdiff_t(x + i);
            out[i] = ARGB16{0xFFFF, k16(p[bgr ? 2 : 0]), k16(p[1]), k16(p[bgr ? 0 : 2])};
        }
        break;
    }
    case PixelLayout::ARGB32:
    case PixelLayout::BGRA32:
    case PixelLayout::ABGR32:
    case PixelLayout::RGBA32: {
        // Each 32-bit layout reads through the same loop; only the byte positions differ.
        const auto [ia, ir, ig, ib] = bytePositionsOf(info.layout);
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* p = row + 4 * ptrdiff_t(x + i);
            out[i] = ARGB16{k16(p[ia]), k16(p[ir]), k16(p[ig]), k16(p[ib])};
        }
        break;
    }
    case PixelLayout::Grey16:
        for (int32_t i = 0; i < count; ++i) {
            uint16_t g;
            // memcpy reads the host-order sample without an alignment requirement.
            std::memcpy(&g, row + 2 * ptrdiff_t(x + i), 2);
            out[i] = ARGB16{0xFFFF, g, g, g};
        }
        break;
    case PixelLayout::RGB48:
        for (int32_t i = 0; i < count; ++i) {
            uint16_t c[3];
            std::memcpy(c, row + 6 * ptrdiff_t(x + i), 6);
            out[i] = ARGB16{0xFFFF, c[0], c[1], c[2]};
        }
        break;
    case PixelLayout::YCbCr422:
    case PixelLayout::YCbCr422Wide: {
        const bool wide = info.layout == PixelLayout::YCbCr422Wide;
        const VideoRange& range = wide ? kVideo16 : kVideo8;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t px = x + i;
            double q[4];
            // Two neighbouring pixels share one Cb and one Cr. Pixel px uses pair px/2, and odd
            // pixels take Y1 while even ones take Y0.
            loadPair(row, wide, px / 2, q);
            uint16_t rgb[3];
            videoToRGB(range, wide ? 65535.0 : 255.0, q[(px & 1) ? 3 : 1], q[0], q[2], rgb);
            if (wide)
                out[i] = ARGB16{0xFFFF, rgb[0], rgb[1], rgb[2]};
            else
                out[i] = ARGB16{0xFFFF, k16(uint8_t(rgb[0])), k16(uint8_t(rgb[1])), k16(uint8_t(rgb[2]))};
        }
        break;
    }
    case PixelLayout::CMYK:
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* p = row + 4 * ptrdiff_t(x + i);
            // The ink channels become RGB as (255−C)(255−K)/255, rounded. C=0 with a K byte of 128
            // gives (255·127+127)/255 = 127.
            const unsigned k = 255u - p[3];
            auto channel = [k](uint8_t c) { return k16(uint8_t(((255u - c) * k + 127u) / 255u)); };
            out[i] = ARGB16{0xFFFF, channel(p[0]), channel(p[1]), channel(p[2])};
        }
        break;
    case PixelLayout::PlanarRGB: {
        const ptrdiff_t plane = planeBytesOf(r);
        for (int32_t i = 0; i < count; ++i) {
            // R is read at x in the first plane, G one plane further and B two planes further.
            const uint8_t* p = row + (x + i);
            out[i] = ARGB16{0xFFFF, k16(p[0]), k16(p[plane]), k16(p[2 * plane])};
        }
        break;
    }
    }
}

// Nearest colour of a custom table, remembered per colour for the rest of the copy.
class NearestIndex {
  public:
    // Only a reference to the raster is kept, so the object must not outlive the raster or its
    // table.
    explicit NearestIndex(const PixelRaster& r) : _r(r) {}
    uint32_t operator()(uint8_t red, uint8_t green, uint8_t blue) {
        // The 8-bit colour is packed into 24 bits and used as the memo key.
        const uint32_t key = (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
        auto found = _memo.find(key);
        if (found != _memo.end()) return found->second;
        // Only entries that both exist and fit the pixel depth are searched: a 4-bit raster with a
        // 256-entry table uses the first 16.
        const int32_t limit = std::min(_r.colorCount, int32_t(1) << _r.info->bitsPerPixel);
        uint32_t best = 0;
        int64_t bestDistance = INT64_MAX;
        for (int32_t i = 0; i < limit; ++i) {
            const RGBColor& c = _r.colors[i].rgb;
            const int64_t dr = int64_t(platform::to8(c.red)) - red,
                          dg = int64_t(platform::to8(c.green)) - green,
                          db = int64_t(platform::to8(c.blue)) - blue;
            // Squared RGB distance in 8-bit units. The strict < means a tie keeps the lowest
            // index.
            const int64_t d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) bestDistance = d, best = uint32_t(i);
        }
        // Each distinct colour is searched once for the life of this object, which is one
        // writePixels, convertPixels or fillPixels call.
        _memo.emplace(key, best);
        return best;
    }

  private:
    const PixelRaster& _r;
    std::unordered_map<uint32_t, uint32_t> _memo;
};

// Maps a grey onto the default ramp, where index 0 is white and the last index is black. 1-bit
// pixels become black below 129. For 4 bits, grey 128 gives 15 − (1920+127)/255 = 15 − 8 = 7.
uint32_t defaultRampIndex(int bits, uint8_t grey) {
    if (bits == 1) return grey < 129 ? 1u : 0u;
    const uint32_t last = (1u << bits) - 1u;
    return last - (uint32_t(grey) * last + 127u) / 255u;
}

// The weights 306, 601 and 117 add up to 1024, so the shift divides by it and gives
// 0.299/0.587/0.114 luma at full 16-bit precision; white stays 65535.
uint16_t grey16(const ARGB16& p) {
    return uint16_t((117u * p.b + 601u * p.g + 306u * p.r) >> 10);
}
uint8_t grey8(const ARGB16& p) {
    return platform::greyOf(platform::to8(p.r), platform::to8(p.g), platform::to8(p.b));
}

// Rewrites every pair the span touches. A pixel of a pair that lies outside the span is decoded
// and re-encoded, so the shared chroma is averaged over both halves.
void writeYCbCrRow(const PixelRaster& r, int32_t x, int32_t y, int32_t count, const ARGB16* in, bool deep) {
    const bool wide = r.info->layout == PixelLayout::YCbCr422Wide;
    const VideoRange& range = wide ? kVideo16 : kVideo8;
    const double full = wide ? 65535.0 : 255.0;
    uint8_t* row = rowOf(r, y);
    // For x=3 and count=2, pixels 3 and 4 touch pairs 1 and 2, so pixels 2 and 5 keep their
    // current colours.
    const int32_t firstPair = x / 2, lastPair = (x + count - 1) / 2;
    for (int32_t p = firstPair; p <= lastPair; ++p) {
        double q[4];
        loadPair(row, wide, p, q);
        double rgb[2][3];
        for (int half = 0; half < 2; ++half) {
            const int32_t px = 2 * p + half;
            if (px >= x && px < x + count) {
                const ARGB16& s = in[px - x];
                // Only a deep copy into the wide format keeps 16-bit precision; otherwise each
                // sample is cut to 8 bits and scaled back by 257 for the wide range.
                if (wide && deep) {
                    rgb[half][0] = s.r, rgb[half][1] = s.g, rgb[half][2] = s.b;
                } else {
                    const double scale = wide ? 257.0 : 1.0;
                    rgb[half][0] = platform::to8(s.r) * scale;
                    rgb[half][1] = platform::to8(s.g) * scale;
                    rgb[half][2] = platform::to8(s.b) * scale;
                }
            } else {
                // A neighbour outside the range keeps its colour (the one its pair codes now).
                uint16_t old[3];
                videoToRGB(range, full, q[half ? 3 : 1], q[0], q[2], old);
                for (int c = 0; c < 3; ++c)
                    rgb[half][c] = old[c];
            }
        }
        double a[3], b[3];
        lumaChroma(rgb[0][0], rgb[0][1], rgb[0][2], a);
        lumaChroma(rgb[1][0], rgb[1][1], rgb[1][2], b);
        // The codes follow loadPair's order. A white narrow pair gives Cb 128, Y0 235, Cr 128 and
        // Y1 235.
        const double codes[4] = {
            range.zero + (a[1] + b[1]) / 2.0 * (range.chromaSpan / full),
            range.black + a[0] * (range.lumaSpan / full),
            range.zero + (a[2] + b[2]) / 2.0 * (range.chromaSpan / full),
            range.black + b[0] * (range.lumaSpan / full),
        };
        for (int k = 0; k < 4; ++k) {
            if (wide)
                platform::storeLE16(row + ptrdiff_t(p) * 8 + 2 * k, clampTo(codes[k], 65535.0));
            else
                row[ptrdiff_t(p) * 4 + k] = uint8_t(clampTo(codes[k], 255.0));
        }
    }
}

// Encodes ARGB16 into the raster's layout. Only the 32-bit layouts keep alpha. deep decides
// whether 16-bit layouts keep full precision, and nearest is used only for custom-table indexed
// rasters.
void writeRow(const PixelRaster& r, int32_t x, int32_t y, int32_t count, const ARGB16* in, bool deep,
              NearestIndex* nearest) {
    uint8_t* row = rowOf(r, y);
    const PixelFormatInfo& info = *r.info;
    using platform::to8;
    switch (info.layout) {
    case PixelLayout::Indexed: {
        const int bits = info.bitsPerPixel;
        const unsigned mask = (1u << bits) - 1u;
        for (int32_t i = 0; i < count; ++i) {
            const ARGB16& p = in[i];
            // With no NearestIndex, for example when its nothrow allocation failed, a custom table
            // falls back to the grey-ramp index.
            const uint32_t index = isDefaultRamp(r) || !nearest ? defaultRampIndex(bits, grey8(p))
                                                                : (*nearest)(to8(p.r), to8(p.g), to8(p.b));
            const int64_t bit = int64_t(x + i) * bits;
            uint8_t& byte = row[bit >> 3];
            const int shift = 8 - bits - int(bit & 7);
            // Clears only this pixel's bits before OR-ing in the index, so the other pixels in the
            // same byte are kept.
            byte = uint8_t((byte & ~(mask << shift)) | ((index & mask) << shift));
        }
        break;
    }
    case PixelLayout::GreyInverted8:
        for (int32_t i = 0; i < count; ++i)
            row[x + i] = uint8_t(255 - grey8(in[i]));
        break;
    case PixelLayout::RGB555:
        for (int32_t i = 0; i < count; ++i) {
            const ARGB16& p = in[i];
            // Keeps the top 5 bits of each 8-bit channel; bit 15 stays 0.
            const unsigned v =
                unsigned(to8(p.r) >> 3) << 10 | unsigned(to8(p.g) >> 3) << 5 | unsigned(to8(p.b) >> 3);
            platform::storeBE16(row + 2 * ptrdiff_t(x + i), uint16_t(v));
        }
        break;
    case PixelLayout::RGB24:
    case PixelLayout::BGR24: {
        const bool bgr = info.layout == PixelLayout::BGR24;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* d = row + 3 * ptrdiff_t(x + i);
            d[bgr ? 2 : 0] = to8(in[i].r);
            d[1] = to8(in[i].g);
            d[bgr ? 0 : 2] = to8(in[i].b);
        }
        break;
    }
    case PixelLayout::ARGB32:
    case PixelLayout::BGRA32:
    case PixelLayout::ABGR32:
    case PixelLayout::RGBA32: {
        const auto [ia, ir, ig, ib] = bytePositionsOf(info.layout);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* d = row + 4 * ptrdiff_t(x + i);
            d[ia] = to8(in[i].a);
            d[ir] = to8(in[i].r);
            d[ig] = to8(in[i].g);
            d[ib] = to8(in[i].b);
        }
        break;
    }
    case PixelLayout::Grey16:
        for (int32_t i = 0; i < count; ++i) {
            // A deep copy keeps 16-bit grey; otherwise the 8-bit grey is widened, so the output
            // matches the 8-bit path.
            const uint16_t g = deep ? grey16(in[i]) : k16(grey8(in[i]));
            std::memcpy(row + 2 * ptrdiff_t(x + i), &g, 2);
        }
        break;
    case PixelLayout::RGB48:
        for (int32_t i = 0; i < count; ++i) {
            const ARGB16& p = in[i];
            // Samples are stored in host order, like the reads in readRow.
            const uint16_t c[3] = {deep ? p.r : k16(to8(p.r)), deep ? p.g : k16(to8(p.g)),
                                   deep ? p.b : k16(to8(p.b))};
            std::memcpy(row + 6 * ptrdiff_t(x + i), c, 6);
        }
        break;
    case PixelLayout::YCbCr422:
    case PixelLayout::YCbCr422Wide:
        writeYCbCrRow(r, x, y, count, in, deep);
        break;
    case PixelLayout::CMYK:
        // K takes what the three share; C, M, Y are chosen so that reading gives the colour back.
        for (int32_t i = 0; i < count; ++i) {
            // K is 255 minus the largest channel. For (200, 100, 0): K=55, C=0,
            // M=255−(25500+100)/200=127 and Y=255, which reads back as (200, 100, 0). Black sets
            // C, M and Y to 0 and K to 255.
            const uint8_t rgb[3] = {to8(in[i].r), to8(in[i].g), to8(in[i].b)};
            const unsigned m = std::max({rgb[0], rgb[1], rgb[2]});
            uint8_t* d = row + 4 * ptrdiff_t(x + i);
            d[3] = uint8_t(255 - m);
            for (int c = 0; c < 3; ++c)
                d[c] = m == 0 ? 0 : uint8_t(255 - (unsigned(rgb[c]) * 255u + m / 2) / m);
        }
        break;
    case PixelLayout::PlanarRGB: {
        const ptrdiff_t plane = planeBytesOf(r);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* d = row + (x + i);
            d[0] = to8(in[i].r);
            d[plane] = to8(in[i].g);
            d[2 * plane] = to8(in[i].b);
        }
        break;
    }
    }
}

// Whether two rasters hold the same kind of pixels, so that bytes copy as they are.
bool sameBytes(const PixelRaster& a, const PixelRaster& b) {
    // info pointers point into kFormats, so equality means the same format. Sub-byte pixels are
    // excluded. A 4:2:2 pair's shared chroma and the split planes of planar pixels do not fit a
    // plain width·bytes span, so those layouts are excluded as well.
    if (a.info != b.info || a.info->bitsPerPixel % 8 != 0) return false;
    switch (a.info->layout) {
    case PixelLayout::YCbCr422:
    case PixelLayout::YCbCr422Wide:
    case PixelLayout::PlanarRGB:
        return false;
    case PixelLayout::Indexed:
        // Two rasters on the default ramp match. A ramp and a table never match. Two tables match
        // only when their counts and entries are identical.
        if (isDefaultRamp(a) || isDefaultRamp(b)) return isDefaultRamp(a) && isDefaultRamp(b);
        return a.colorCount == b.colorCount &&
               std::memcmp(a.colors, b.colors, sizeof(ColorSpec) * size_t(a.colorCount)) == 0;
    default:
        return true;
    }
}

// Treats each raster as the half-open byte range from base to base + height·rowBytes and tests
// whether the ranges intersect.
bool memoryOverlaps(const PixelRaster& a, const PixelRaster& b) {
    const uint8_t* aEnd = a.base + ptrdiff_t(a.height) * a.rowBytes;
    const uint8_t* bEnd = b.base + ptrdiff_t(b.height) * b.rowBytes;
    return a.base < bEnd && b.base < aEnd;
}

} // namespace

// Unknown formats give 0.
int16_t QTGetPixelSize(OSType pixelFormat) {
    const PixelFormatInfo* info = platform::pixelFormatInfo(pixelFormat);
    return info ? info->bitsPerPixel : 0;
}

// This is the depth recorded in image descriptions, which can differ from the storage size: 40 for
// the grey formats and 24 for 48-bit RGB.
int16_t QTGetPixelFormatDepthForImageDescription(OSType pixelFormat) {
    const PixelFormatInfo* info = platform::pixelFormatInfo(pixelFormat);
    return info ? info->descriptionDepth : 0;
}

// IDs above 32 select the same depth minus 32, so 36 gives a 4-bit table; only depths 1, 2, 4 and
// 8 are built. The zeroed handle holds 8 bytes plus 8 per entry, and the entries are the default
// ramp's greys.
CTabHandle GetCTable(int16_t ctID) {
    int32_t depth = ctID > 32 ? ctID - 32 : ctID;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return nullptr;
    const int32_t entries = 1 << depth;
    Handle h = NewHandleClear(Size(8 + 8 * entries));
    if (!h) return nullptr;
    auto* table = reinterpret_cast<ColorTable*>(*h);
    table->ctSeed = ctID;
    table->ctFlags = 0;
    table->ctSize = int16_t(entries - 1);
    for (int32_t i = 0; i < entries; ++i) {
        table->ctTable[i].value = int16_t(i);
        table->ctTable[i].rgb = platform::defaultIndexedColor(depth, i);
    }
    return reinterpret_cast<CTabHandle>(h);
}

// A null table is ignored.
void DisposeCTable(CTabHandle table) {
    if (table) DisposeHandle(reinterpret_cast<Handle>(table));
}

namespace platform {

// A linear search. The returned pointer is the table entry itself, which sameBytes depends on.
const PixelFormatInfo* pixelFormatInfo(OSType pixelFormat) {
    for (const PixelFormatInfo& info : kFormats)
        if (info.format == pixelFormat) return &info;
    return nullptr;
}

// count may be null when only the table is wanted.
const PixelFormatInfo* pixelFormatTable(size_t* count) {
    if (count) *count = std::size(kFormats);
    return kFormats;
}

// Rounds the row's bits up to whole bytes; 4:2:2 widths round up to even so the last pair is
// whole. A 1-bit width of 10 needs 2 bytes, and 2vuy width 5 needs 12.
int64_t minimumRowBytes(const PixelFormatInfo& info, int32_t width) {
    if (width <= 0) return 0;
    int64_t w = width;
    if (info.layout == PixelLayout::YCbCr422 || info.layout == PixelLayout::YCbCr422Wide)
        w = (w + 1) & ~int64_t(1);
    return (w * info.bitsPerPixel + 7) / 8;
}

// A linear grey ramp from white at index 0 to black at the last index: depth 2, index 1 gives
// 43690.
RGBColor defaultIndexedColor(int32_t depth, int32_t index) {
    const int32_t last = (1 << depth) - 1;
    const uint16_t v = uint16_t(65535 - int64_t(index) * 65535 / last);
    return RGBColor{v, v, v};
}

// For planar RGB the row must also reach the end of the B plane: width 10 with no plane size needs
// 30 bytes.
bool rasterIsUsable(const PixelRaster& r) {
    if (!r.base || !r.info || r.width <= 0 || r.height <= 0) return false;
    int64_t need = minimumRowBytes(*r.info, r.width);
    if (r.info->layout == PixelLayout::PlanarRGB)
        need = std::max<int64_t>(need, 2 * int64_t(planeBytesOf(r)) + r.width);
    return r.rowBytes >= need;
}

// A count of zero or less reads nothing.
void readPixels(const PixelRaster& raster, int32_t x, int32_t y, int32_t count, ARGB16* out) {
    if (count > 0) readRow(raster, x, y, count, out);
}

void writePixels(const PixelRaster& raster, int32_t x, int32_t y, int32_t count, const ARGB16* in,
                 bool deep) {
    // Each call builds its own NearestIndex, so the memo lasts only for this row.
    if (count <= 0) return;
    if (raster.info->layout == PixelLayout::Indexed && !isDefaultRamp(raster)) {
        NearestIndex nearest(raster);
        writeRow(raster, x, y, count, in, deep, &nearest);
    } else {
        writeRow(raster, x, y, count, in, deep, nullptr);
    }
}

// Returns false only when the line buffer cannot be allocated. An empty area succeeds.
bool convertPixels(const PixelRaster& src, int32_t sx, int32_t sy, const PixelRaster& dst, int32_t dx,
                   int32_t dy, int32_t w, int32_t h, bool invert) {
    if (w <= 0 || h <= 0) return true;
    // Rows run bottom-up when the destination lies below a source in the same memory.
    const bool upward = memoryOverlaps(src, dst) && rowOf(dst, dy) > rowOf(src, sy);
    // Same formats without inversion copy raw bytes row by row, with no conversion.
    if (!invert && sameBytes(src, dst)) {
        const size_t bytes = size_t(w) * size_t(src.info->bitsPerPixel / 8);
        const size_t sOff = size_t(sx) * size_t(src.info->bitsPerPixel / 8);
        const size_t dOff = size_t(dx) * size_t(dst.info->bitsPerPixel / 8);
        for (int32_t i = 0; i < h; ++i) {
            const int32_t k = upward ? h - 1 - i : i;
            std::memmove(rowOf(dst, dy + k) + dOff, rowOf(src, sy + k) + sOff, bytes);
        }
        return true;
    }
    std::vector<ARGB16> line;
    try {
        line.resize(size_t(w));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Unless both formats are deep, colours go through 8 bits, so the result matches an 8-bit
    // copy.
    const bool deep = src.info->deep && dst.info->deep;
    std::unique_ptr<NearestIndex> nearest;
    if (dst.info->layout == PixelLayout::Indexed && !isDefaultRamp(dst))
        nearest.reset(new (std::nothrow) NearestIndex(dst));
    for (int32_t i = 0; i < h; ++i) {
        const int32_t k = upward ? h - 1 - i : i;
        readRow(src, sx, sy + k, w, line.data());
        if (!deep || invert) {
            for (ARGB16& p : line) {
                if (!deep) p = ARGB16{k16(to8(p.a)), k16(to8(p.r)), k16(to8(p.g)), k16(to8(p.b))};
                // Inversion flips the colour channels but leaves alpha untouched.
                if (invert) p.r = uint16_t(~p.r), p.g = uint16_t(~p.g), p.b = uint16_t(~p.b);
            }
        }
        writeRow(dst, dx, dy + k, w, line.data(), deep, nearest.get());
    }
    return true;
}

// Writes with deep set, so the colour keeps its 16-bit precision in deep formats; it returns false
// only when the row buffer cannot be allocated.
bool fillPixels(const PixelRaster& dst, int32_t x, int32_t y, int32_t w, int32_t h, ARGB16 color) {
    if (w <= 0 || h <= 0) return true;
    std::vector<ARGB16> line;
    try {
        line.assign(size_t(w), color);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_ptr<NearestIndex> nearest;
    if (dst.info->layout == PixelLayout::Indexed && !isDefaultRamp(dst))
        nearest.reset(new (std::nothrow) NearestIndex(dst));
    for (int32_t i = 0; i < h; ++i)
        writeRow(dst, x, y + i, w, line.data(), true, nearest.get());
    return true;
}

// Each grey byte becomes the memory bytes 255, v, v, v, which is 32-bit ARGB. With invert, v is
// flipped first.
void greyToARGB32(const uint8_t* in, uint8_t* out, size_t width, bool invert) {
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr uint32_t alpha = little ? 0x000000FFu : 0xFF000000u;
    // Multiplying by spread copies v into the three colour bytes of the word, while alpha fills
    // the first byte in memory on either byte order.
    constexpr uint32_t spread = little ? 0x01010100u : 0x00010101u;
    size_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: (255, v) and (v, v) byte pairs interleaved into 255, v, v, v.
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    // XOR with all ones inverts each grey byte, and XOR with zero leaves it unchanged.
    const __m128i flip = invert ? opaque : _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i grey = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), flip);
        // Interleaving gives (255, g) and (g, g) byte pairs; interleaving those 16-bit pairs gives
        // 255, g, g, g per pixel, so 16 pixels fill four 16-byte stores.
        const __m128i alphaLow = _mm_unpacklo_epi8(opaque, grey), alphaHigh = _mm_unpackhi_epi8(opaque, grey);
        const __m128i greyLow = _mm_unpacklo_epi8(grey, grey), greyHigh = _mm_unpackhi_epi8(grey, grey);
        __m128i* to = reinterpret_cast<__m128i*>(out + x * 4);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(alphaLow, greyLow));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(alphaLow, greyLow));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(alphaHigh, greyHigh));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(alphaHigh, greyHigh));
    }
#endif
    const uint8_t flipByte = invert ? 0xFF : 0x00;
    // Handles the pixels left after the 16-wide loop, or all of them without SSE2.
    for (; x < width; ++x) {
        const uint32_t word = alpha | uint32_t(uint8_t(in[x] ^ flipByte)) * spread;
        std::memcpy(out + x * 4, &word, 4);
    }
}

} // namespace platform
