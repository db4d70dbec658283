// DICOM RLE Lossless frames (transfer syntax 1.2.840.10008.1.2.5): a 64-byte header of segment
// count and offsets, then up to 15 PackBits segments, each one byte plane of the frame.
#pragma once

#include "PlatformTypes.h"

#include <cstddef>

enum : int32_t {
    kRLESegmentCountErr = -1000, // a segment count of 0 or above 15
    kRLECorruptErr = -1001,      // offsets outside the frame, or segments that do not fill their planes
};

struct RLEHeader {
    uint32_t count;       // segments, 1-15
    uint32_t offsets[15]; // from the start of the header; only the first `count` are read
};

// One PackBits segment read a piece at a time, from `in` up to `end`: the planes of a frame can
// be put together a few rows at a time, from pieces that stay in the cache, rather than each
// decoded whole into a frame-sized buffer of its own. A run that the pieces asked for cut in two
// goes on in the next one.
struct RLESegmentReader {
    const uint8_t* in = nullptr;
    const uint8_t* end = nullptr;
    uint32_t literal = 0; // bytes of a literal run still to copy
    uint32_t repeat = 0;  // copies of `value` still to write
    uint8_t value = 0;

    // The next n bytes of the plane into out; false when the segment ends before they are.
    bool read(uint8_t* out, size_t n);
};

// Reads the header at the start of a frame of srcSize bytes (the file's little-endian order).
// paramErr for a frame shorter than the header, kRLESegmentCountErr for a count of 0 or over 15.
OSStatus RLEheaderDecode(const uint32_t* src, uint32_t srcSize, RLEHeader* header);

// Whether a frame of srcSize bytes can decode into dstCapacity bytes, before anything of that
// size is allocated: the header as RLEDecode reads it, and no segment asked to fill more than 64
// bytes for each of its bytes (the most PackBits gives). kRLECorruptErr when not.
OSStatus RLEcheckFrame(const uint32_t* src, uint32_t srcSize, uint32_t dstCapacity);

// Decodes one frame: *size bytes at src (header and segments) into dst, which holds dstCapacity
// bytes: one plane of dstCapacity / count bytes for each segment, segment k at plane k (for
// 16-bit samples the high-order bytes first, for colour all red, then green, then blue). Every
// plane must be filled by its segment; what a segment holds beyond that (an even-length pad, or
// a last run that carries the pad byte of an odd plane) is dropped. On success *size is the
// number of bytes written, else 0.
OSStatus RLEDecode(const uint32_t* src, uint8_t* dst, uint32_t* size, uint32_t dstCapacity);
