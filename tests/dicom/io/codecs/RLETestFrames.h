// RLE frames for the decoder's tests: frames built from their segments, a decode into blocks of
// exactly the frame's and the output's sizes (so that reading or writing past either is caught),
// and planes put back together as pixels.
#pragma once

#include "RLELib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace codectest {

struct Decoded {
    OSStatus status;
    uint32_t size;
    std::vector<uint8_t> bytes;
};

inline Decoded decodeRLE(const std::vector<uint8_t>& frame, uint32_t capacity) {
    auto* src = static_cast<uint32_t*>(std::malloc(frame.size() ? frame.size() : 1));
    if (!frame.empty()) std::memcpy(src, frame.data(), frame.size());
    auto* dst = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    uint32_t size = uint32_t(frame.size());
    const OSStatus status = RLEDecode(src, dst, &size, capacity);
    Decoded d{status, size, std::vector<uint8_t>(dst, dst + (status == noErr ? size : 0))};
    std::free(src);
    std::free(dst);
    return d;
}

inline void putLE32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        f[at + i] = uint8_t(v >> (8 * i));
}

// The header's offset of segment k.
inline void setRLEOffset(std::vector<uint8_t>& f, int k, uint32_t v) {
    putLE32(f, size_t(4 + 4 * k), v);
}

// A frame from its segments: the header (count, offsets), then the segments one after another.
inline std::vector<uint8_t> rleFrame(const std::vector<std::vector<uint8_t>>& segments) {
    std::vector<uint8_t> f(64, 0);
    putLE32(f, 0, uint32_t(segments.size()));
    for (size_t k = 0; k < segments.size(); ++k) {
        setRLEOffset(f, int(k), uint32_t(f.size()));
        f.insert(f.end(), segments[k].begin(), segments[k].end());
    }
    return f;
}

// Puts the planes together as pixels: byte b (0 = most significant) of sample s of pixel p comes
// from plane s * B + b; samples are stored least significant byte first.
inline std::vector<uint8_t> interleavePlanes(const std::vector<uint8_t>& planes, uint32_t pixels,
                                             uint32_t samples, uint32_t bytesPerSample) {
    std::vector<uint8_t> out(planes.size());
    for (uint32_t p = 0; p < pixels; ++p)
        for (uint32_t s = 0; s < samples; ++s)
            for (uint32_t b = 0; b < bytesPerSample; ++b)
                out[(size_t(p) * samples + s) * bytesPerSample + (bytesPerSample - 1 - b)] =
                    planes[size_t(s * bytesPerSample + b) * pixels + p];
    return out;
}

} // namespace codectest
