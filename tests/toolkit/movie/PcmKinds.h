// The kinds of packed interleaved linear PCM that sound descriptions name, shared by the tests
// that make descriptions from streams and by those that hand files of them to ffmpeg.
#pragma once

#include "PlatformAudio.h"

#include <cstdint>

namespace pcmkinds {

inline constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
inline constexpr uint32_t kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
inline constexpr uint32_t kBig = kAudioFormatFlagIsBigEndian;

// Packed interleaved linear PCM, signed little-endian unless `flags` says otherwise.
inline AudioStreamBasicDescription pcm(double rate, uint32_t channels, uint32_t bits, uint32_t flags = kInt) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = flags;
    d.mBytesPerFrame = channels * bits / 8;
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    return d;
}

struct Kind {
    const char* format; // ffmpeg's name of the samples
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
    // No older format says this one: version 2 even where the fields would fit.
    {"u16le", 16, kAudioFormatFlagIsPacked, 0},
};

} // namespace pcmkinds
