// Stateless pixel helpers: ARGB packing into other pixel formats, the linear stretch of a value
// range onto 0..255 and the logical operations on floating-point images.
#include "VUX2DImageUtils.h"

#include "PlatformEndian.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace VUX::VUXGraphics2D {

namespace {

// Weights 306, 601 and 117 sum to 1024, so the shift by 10 gives a grey level in 0..255 and the
// alpha byte plays no part. Multiplying by 257 spreads that level over 0..65535: white gives (255
// * 1024) >> 10 = 255, then 65535, and level 128 gives 32896.
uint16_t greyWord(uint32_t argb) {
    const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    const uint32_t grey = (r * 306 + g * 601 + b * 117) >> 10;
    return static_cast<uint16_t>(grey * 257);
}

// Truncation toward zero into 32 bits, saturating, with NaN as 0: the stretched value of a
// NaN or infinite sample has no integer of its own.
template <typename F> int32_t truncToInt32(F v) {
    // Only NaN compares unequal to itself, so this catches every NaN before any range test.
    if (!(v == v)) return 0;
    // The bound tests come first so that the final cast only ever sees values inside int32 range;
    // anything at or past either end saturates.
    if (v >= static_cast<F>(2147483647.0)) return INT32_MAX;
    if (v <= static_cast<F>(-2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The caller must pass count of at least 1, since p[0] seeds both ends. NaN samples after the
// first are skipped because every comparison with them is false. If p[0] is NaN, min and max stay
// NaN, and the caller's min < max test then fails.
template <typename T> void scanRange(const T* p, int64_t count, T& min, T& max) {
    min = max = p[0];
    for (int64_t i = 1; i < count; ++i) {
        if (p[i] < min)
            min = p[i];
        else if (p[i] > max)
            max = p[i];
    }
}

// Maps min to 0 and max to 255: with min 10 and max 60, the scale is 5.1 and the offset is -51, so
// 35 becomes 127.5. A flat or NaN range zeroes that side and returns false, and b is not scanned
// if a already failed.
bool linearParamsFromFloats(const float* a, const float* b, int64_t count,
                            VUXPair<VUXLinearParams, VUXLinearParams>& params) {
    float min, max;
    scanRange(a, count, min, max);
    if (!(min < max)) {
        params.left.left = params.left.right = 0.0f;
        return false;
    }
    params.left.left = 255.0f / (max - min);
    params.left.right = -(params.left.left * min);
    scanRange(b, count, min, max);
    if (!(min < max)) {
        params.right.left = params.right.right = 0.0f;
        return false;
    }
    params.right.left = 255.0f / (max - min);
    params.right.right = -(params.right.left * min);
    return true;
}

// The same stretch for doubles, computed through linearParamsFromRanges. Its failure leaves the
// failing side at defaultStatus().
bool linearParamsFromDoubles(const double* a, const double* b, int64_t count,
                             VUXPair<VUXLinearParams, VUXLinearParams>& params) {
    const VUXRange<unsigned char> target(0, 255);
    VUXRange<double> range;
    scanRange(a, count, range.left, range.right);
    if (linearParamsFromRanges(range, target, params.left) != vuxNoErr) return false;
    scanRange(b, count, range.left, range.right);
    return linearParamsFromRanges(range, target, params.right) == vuxNoErr;
}

template <typename T, typename Op> void imageOp(T* dst, const T* a, const T* b, int64_t count, Op op) {
    if (!dst || !a || !b || count <= 0) return;
    VUXPair<VUXLinearParams, VUXLinearParams> params;
    bool ok;
    if constexpr (std::is_same_v<T, float>)
        ok = linearParamsFromFloats(a, b, count, params);
    else
        ok = linearParamsFromDoubles(a, b, count, params);
    if (!ok) return;
    const T scaleA = params.left.left, offsetA = params.left.right;
    const T scaleB = params.right.left, offsetB = params.right.right;
    for (int64_t i = 0; i < count; ++i) {
        const T va = a[i] * scaleA + offsetA;
        const T vb = b[i] * scaleB + offsetB;
        const int32_t p = truncToInt32(va);
        const int32_t q = truncToInt32(vb);
        // Masking keeps the stored value in 0..255 even when a saturated or wrapped intermediate
        // falls outside it.
        dst[i] = static_cast<T>(op(p, q) & 255);
    }
}

} // namespace

// storeBE32 writes the word most significant byte first, so memory holds A, R, G, B whatever the
// host order.
template <> void ARGBToData<uint32_t, 1>(uint32_t argb, uint32_t*& p) {
    platform::storeBE32(p, argb);
    ++p;
}

template <> void ARGBToData<int32_t, 1>(uint32_t argb, int32_t*& p) {
    platform::storeBE32(p, argb);
    ++p;
}

template <> void ARGBToData<uint16_t, 1>(uint32_t argb, uint16_t*& p) {
    *p++ = greyWord(argb);
}

// The grey word's bits are copied unchanged, so levels above 32767 read back as negative int16
// values.
template <> void ARGBToData<int16_t, 1>(uint32_t argb, int16_t*& p) {
    const uint16_t word = greyWord(argb);
    std::memcpy(p, &word, sizeof word);
    ++p;
}

// Alpha is dropped; only R, G, B are written, in that order.
template <> void ARGBToData<uint8_t, 3>(uint32_t argb, uint8_t*& p) {
    p[0] = static_cast<uint8_t>(argb >> 16);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb);
    p += 3;
}

template <> void ARGBToData<uint8_t, 4>(uint32_t argb, uint8_t*& p) {
    platform::storeBE32(p, argb);
    p += 4;
}

// The scale is (to.right - to.left) / (from.right - from.left) and the offset is -from.left *
// scale, so from.left maps to 0. Example: 2..4 onto 0..255 gives scale 127.5 and offset -255, so 3
// becomes 127.5. An empty, reversed or NaN range yields vuxRangeErr.
vuxErrors linearParamsFromRanges(VUXRange<double> const& from, VUXRange<unsigned char> const& to,
                                 VUXLinearParams& params) {
    if (from.left < from.right && to.right > to.left) {
        const float scale =
            static_cast<float>(to.right - to.left) / static_cast<float>(from.right - from.left);
        params.left = scale;
        params.right = -(static_cast<float>(from.left) * scale);
        return vuxNoErr;
    }
    params.defaultStatus();
    return vuxRangeErr;
}

template <typename T> void imageOp_And(T* dst, const T* a, const T* b, int64_t count) {
    imageOp(dst, a, b, count, [](int32_t p, int32_t q) { return p & q; });
}
template <typename T> void imageOp_Or(T* dst, const T* a, const T* b, int64_t count) {
    imageOp(dst, a, b, count, [](int32_t p, int32_t q) { return p | q; });
}
template <typename T> void imageOp_XOr(T* dst, const T* a, const T* b, int64_t count) {
    imageOp(dst, a, b, count, [](int32_t p, int32_t q) { return p ^ q; });
}

// No stretch happens here: only the sign bit of each sample flips, so 1.5 becomes -1.5, 0 becomes
// -0 and NaN keeps its payload. The bits are moved with memcpy to read the float as an integer.
template <typename T> void imageOp_Not(T* dst, const T* src, int64_t count) {
    if (!dst || !src || count <= 0) return;
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    constexpr Bits sign = Bits(1) << (sizeof(T) * 8 - 1);
    for (int64_t i = 0; i < count; ++i) {
        Bits bits;
        std::memcpy(&bits, &src[i], sizeof bits);
        bits ^= sign;
        std::memcpy(&dst[i], &bits, sizeof bits);
    }
}

// These explicit instantiations provide only the float and double versions for callers in other
// files.
template void imageOp_And<float>(float*, const float*, const float*, int64_t);
template void imageOp_And<double>(double*, const double*, const double*, int64_t);
template void imageOp_Or<float>(float*, const float*, const float*, int64_t);
template void imageOp_Or<double>(double*, const double*, const double*, int64_t);
template void imageOp_XOr<float>(float*, const float*, const float*, int64_t);
template void imageOp_XOr<double>(double*, const double*, const double*, int64_t);
template void imageOp_Not<float>(float*, const float*, int64_t);
template void imageOp_Not<double>(double*, const double*, int64_t);

} // namespace VUX::VUXGraphics2D
