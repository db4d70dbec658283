// DICOM RLE Lossless decoder.
#include "RLELib.h"

#include "PlatformEndian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = 64;
constexpr uint64_t kMaxExpansion = 64;

} // namespace

// The run that fills the plane may carry more than the plane takes (encoders that code an odd
// plane as an even one put the pad byte in the last run): a run is written only as far as it is
// asked for, and what the plane does not take of it is dropped with the rest of the segment, as
// other decoders do.
bool RLESegmentReader::read(uint8_t* out, size_t n) {
    while (n > 0) {
        if (literal > 0) {
            const size_t count = std::min<size_t>(literal, n);
            if (size_t(end - in) < count) return false;
            std::memcpy(out, in, count);
            in += count;
            out += count;
            n -= count;
            literal -= uint32_t(count);
            continue;
        }
        if (repeat > 0) {
            const size_t count = std::min<size_t>(repeat, n);
            std::memset(out, value, count);
            out += count;
            n -= count;
            repeat -= uint32_t(count);
            continue;
        }
        if (in >= end) return false;
        const int code = int8_t(*in++);
        if (code >= 0) {
            literal = uint32_t(code) + 1;
        } else if (code != -128) {
            if (in >= end) return false;
            value = *in++;
            repeat = uint32_t(1 - code);
        }
    }
    return true;
}

OSStatus RLEheaderDecode(const uint32_t* src, uint32_t srcSize, RLEHeader* header) {
    if (!src || !header || srcSize < kHeaderSize) return paramErr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(src);
    header->count = platform::loadLE32(bytes);
    if (header->count == 0 || header->count > 15) return kRLESegmentCountErr;
    for (uint32_t k = 0; k < header->count; ++k)
        header->offsets[k] = platform::loadLE32(bytes + 4 + 4 * k);
    return noErr;
}

OSStatus RLEcheckFrame(const uint32_t* src, uint32_t srcSize, uint32_t dstCapacity) {
    if (!src || srcSize == 0 || dstCapacity == 0) return paramErr;
    if (srcSize < kHeaderSize) return kRLECorruptErr;
    RLEHeader header;
    const OSStatus err = RLEheaderDecode(src, srcSize, &header);
    if (err != noErr) return err;
    // Segments lie after the header, in order, inside the frame.
    uint32_t previous = kHeaderSize;
    for (uint32_t k = 0; k < header.count; ++k) {
        if (header.offsets[k] < previous || header.offsets[k] > srcSize) return kRLECorruptErr;
        previous = header.offsets[k];
    }
    if (dstCapacity % header.count != 0) return kRLECorruptErr;
    const uint64_t planeSize = dstCapacity / header.count;
    // A replicate run of two bytes gives at most 128: a segment fills at most 64 bytes a byte.
    for (uint32_t k = 0; k < header.count; ++k) {
        const uint32_t end = k + 1 < header.count ? header.offsets[k + 1] : srcSize;
        if (planeSize > uint64_t(end - header.offsets[k]) * kMaxExpansion) return kRLECorruptErr;
    }
    return noErr;
}

OSStatus RLEDecode(const uint32_t* src, uint8_t* dst, uint32_t* size, uint32_t dstCapacity) {
    if (!size) return paramErr;
    const uint32_t frameSize = *size;
    *size = 0;
    if (!src || !dst || frameSize == 0 || dstCapacity == 0) return paramErr;
    const OSStatus err = RLEcheckFrame(src, frameSize, dstCapacity);
    if (err != noErr) return err;
    RLEHeader header;
    RLEheaderDecode(src, frameSize, &header);
    const uint32_t planeSize = dstCapacity / header.count;

    const auto* frame = reinterpret_cast<const uint8_t*>(src);
    for (uint32_t k = 0; k < header.count; ++k) {
        const uint32_t end = k + 1 < header.count ? header.offsets[k + 1] : frameSize;
        RLESegmentReader segment{frame + header.offsets[k], frame + end};
        if (!segment.read(dst + size_t(k) * planeSize, planeSize)) return kRLECorruptErr;
    }
    *size = dstCapacity;
    return noErr;
}
