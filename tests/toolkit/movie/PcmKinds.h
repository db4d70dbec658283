// The kinds of linear PCM that sound descriptions name, shared by the tests
// that make descriptions from streams and by those that hand files of them to ffmpeg.
#pragma once

#include "PlatformAudio.h"

#include <cstdint>

namespace pcmkinds {

inline constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
inline constexpr uint32_t kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
inline constexpr uint32_t kBig = kAudioFormatFlagIsBigEndian;

inline constexpr uint32_t kHigh = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;

// Linear PCM, signed little-endian packed unless `flags` says otherwise; each sample in the whole
// bytes that hold its bits, a frame of every channel's sample, or of one channel's when the
// channels lie apart.
inline AudioStreamBasicDescription pcm(double rate, uint32_t channels, uint32_t bits, uint32_t flags = kInt,
                                       bool interleaved = true) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = flags | (interleaved ? 0u : uint32_t(kAudioFormatFlagIsNonInterleaved));
    d.mBytesPerFrame = (interleaved ? channels : 1) * ((bits + 7) / 8);
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    return d;
}

struct Kind {
    const char* format; // ffmpeg's name of the samples (of the bytes that hold them)
    uint32_t bits, flags;
    OSType version1; // the format version 1 names it by, or 0 for none
};

// Every kind ffmpeg also names.
inline const Kind kKinds[] = {
    {"s8", 8, kInt, FOUR_CHAR_CODE("twos")},
    {"u8", 8, kAudioFormatFlagIsPacked, FOUR_CHAR_CODE("raw ")},
    {"s16le", 16, kInt, FOUR_CHAR_CODE("sowt")},
    {"s16be", 16, kInt | kBig, FOUR_CHAR_CODE("twos")},
    {"s24le", 24, kInt, FOUR_CHAR_CODE("in24")},
    {"s24be", 24, kInt | kBig, FOUR_CHAR_CODE("in24")},
    {"s32le", 32, kInt, FOUR_CHAR_CODE("in32")},
    {"s32be", 32, kInt | kBig, FOUR_CHAR_CODE("in32")},
    {"f32le", 32, kFloat, FOUR_CHAR_CODE("fl32")},
    {"f32be", 32, kFloat | kBig, FOUR_CHAR_CODE("fl32")},
    {"f64le", 64, kFloat, FOUR_CHAR_CODE("fl64")},
    {"f64be", 64, kFloat | kBig, FOUR_CHAR_CODE("fl64")},
    // No older format says these: version 2 even where the fields would fit.
    {"u16le", 16, kAudioFormatFlagIsPacked, 0},
    {"s24le", 20, kHigh, 0},
    {"s24be", 20, kHigh | kBig, 0},
    {"s16le", 12, kHigh, 0},
    {"s16be", 12, kHigh | kBig, 0},
};

// Bytes that hold one sample of the kind.
inline uint32_t sampleBytes(const Kind& k) {
    return (k.bits + 7) / 8;
}

} // namespace pcmkinds
