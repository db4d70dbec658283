// Audio stream, channel and layout records, and sound sample descriptions made from them with their
// codec data and layout kept as extensions.
#include "PlatformAudio.h"

#include "PlatformCF.h"
#include "PlatformEndian.h"
#include "PlatformOwned.h"
#include "PlatformProperties.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kExtensionHeaderSize = 8;

// The fixed part of a description of `version`; 0 for a version nobody knows.
int32_t fixedSize(int16_t version) {
    switch (version) {
    case 0:
        return kSoundDescriptionV0Size;
    case 1:
        return kSoundDescriptionV1Size;
    case 2:
        return kSoundDescriptionV2Size;
    default:
        return 0;
    }
}

// The fields of a description, in host order at their offsets.
int16_t get16(const uint8_t* d, int offset) {
    int16_t v = 0;
    std::memcpy(&v, d + offset, sizeof v);
    return v;
}
uint32_t get32(const uint8_t* d, int offset) {
    uint32_t v = 0;
    std::memcpy(&v, d + offset, sizeof v);
    return v;
}
void put16(uint8_t* base, int offset, int16_t v) {
    std::memcpy(base + offset, &v, sizeof v);
}
void put32(uint8_t* base, int offset, uint32_t v) {
    std::memcpy(base + offset, &v, sizeof v);
}

// Where a description's extensions lie: from the end of its fixed part to its declared size,
// each a big-endian size (header included) and type; false when the sizes do not add up.
struct Extent {
    int32_t start = 0, end = 0;
};
bool extensionsOf(const uint8_t* d, int32_t handleSize, Extent& out) {
    if (handleSize < kSoundDescriptionV0Size) return false;
    const int32_t declared = int32_t(get32(d, 0));
    out.start = fixedSize(get16(d, 16));
    out.end = declared;
    return out.start != 0 && declared >= out.start && declared <= handleSize;
}

// The extension of the type: offset of its data and its size. cannotFindAtomErr when there is
// none, paramErr when the sizes before it do not add up: every size comes from the description,
// and each one is checked against what remains.
OSErr findExtension(const uint8_t* d, const Extent& e, OSType type, int32_t* at, int32_t* size) {
    for (int32_t p = e.start; e.end - p >= kExtensionHeaderSize;) {
        const uint32_t n = platform::loadBE32(d + p);
        if (n < uint32_t(kExtensionHeaderSize) || n > uint32_t(e.end - p)) return paramErr;
        if (platform::loadBE32(d + p + 4) == type) {
            *at = p + kExtensionHeaderSize;
            *size = int32_t(n) - kExtensionHeaderSize;
            return noErr;
        }
        p += int32_t(n);
    }
    return cannotFindAtomErr;
}

// Appends an extension: big-endian size (header included) and type, then the bytes.
bool appendExtension(Handle h, OSType type, const void* data, uint32_t size) {
    if (size > uint32_t(INT32_MAX - kExtensionHeaderSize)) return false;
    uint8_t header[kExtensionHeaderSize];
    platform::storeBE32(header, size + kExtensionHeaderSize);
    platform::storeBE32(header + 4, type);
    if (PtrAndHand(header, h, kExtensionHeaderSize) != noErr) return false;
    return size == 0 || PtrAndHand(data, h, Size(size)) == noErr;
}

// The byte order the 'enda' atom of a 'wave' extension's codec data gives, if it has one.
enum class WaveOrder { None, Big, Little };
WaveOrder waveByteOrder(const uint8_t* wave, size_t size) {
    for (size_t p = 0; size - p >= 8;) {
        const uint32_t n = platform::loadBE32(wave + p);
        if (n < 8 || n > size - p) return WaveOrder::None;
        if (platform::loadBE32(wave + p + 4) == FOUR_CHAR_CODE("enda") && n >= 10)
            return (wave[p + 8] | wave[p + 9]) != 0 ? WaveOrder::Little : WaveOrder::Big;
        p += n;
    }
    return WaveOrder::None;
}

bool waveSaysLittleEndian(const uint8_t* wave, size_t size) {
    return waveByteOrder(wave, size) == WaveOrder::Little;
}

// Whether codec data says another byte order than the linear-PCM stream it would be kept with:
// other readers take the codec data's order over the flags (and over the older formats that
// fix their order), so the one description would be read as two kinds. Samples of one byte
// have no order.
bool orderContradicts(const AudioStreamBasicDescription& a, const void* cookie, size_t size) {
    if (a.mFormatID != kAudioFormatLinearPCM || a.mBitsPerChannel <= 8 || size == 0) return false;
    const WaveOrder order = waveByteOrder(static_cast<const uint8_t*>(cookie), size);
    if (order == WaveOrder::None) return false;
    return (order == WaveOrder::Big) != ((a.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0);
}

// Bytes that hold one sample of `bits` bits; 0 beyond 64.
uint32_t containerBytes(uint32_t bits) {
    return bits <= 64 ? (bits + 7) / 8 : 0;
}

// The linear-PCM flags and sample size that a format of the older descriptions (versions 0 and
// 1, which have no flags field) stands for: the format names the kind of sample, some formats
// its size as well, and the wider ones take their byte order from the codec data's 'enda' atom.
// Without flags to say otherwise, samples are the platform's native ones: 8-bit offset binary
// for 'raw ' and 'NONE', signed big-endian above 8 bits, and signed 8-bit for 'twos' and 'lpcm'.
// A size that is not whole bytes lies in the high bits of the bytes that hold it.
// False for a format that is not uncompressed sound.
bool olderPcmFormat(OSType format, uint32_t sizeField, bool little, uint32_t& flags, uint32_t& bits) {
    const uint32_t sint = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const uint32_t flt = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    const uint32_t big = kAudioFormatFlagIsBigEndian;
    const uint32_t be = little ? 0u : big;
    bits = sizeField;
    switch (format) {
    case FOUR_CHAR_CODE("raw "):
    case FOUR_CHAR_CODE("NONE"):
        flags = sizeField <= 8 ? uint32_t(kAudioFormatFlagIsPacked) : sint | big;
        break;
    case FOUR_CHAR_CODE("twos"):
    case kAudioFormatLinearPCM:
        // The codec data's byte order holds for the samples wider than 16 bits only.
        flags = sint | (sizeField <= 8 ? 0u : sizeField <= 16 ? big : be);
        break;
    case FOUR_CHAR_CODE("sowt"):
        flags = sint;
        break;
    case FOUR_CHAR_CODE("in24"):
        bits = 24, flags = sint | be;
        break;
    case FOUR_CHAR_CODE("in32"):
        bits = 32, flags = sint | be;
        break;
    case FOUR_CHAR_CODE("fl32"):
        bits = 32, flags = flt | be;
        break;
    case FOUR_CHAR_CODE("fl64"):
        bits = 64, flags = flt | be;
        break;
    default:
        return false;
    }
    if (bits % 8 != 0) flags = (flags & ~uint32_t(kAudioFormatFlagIsPacked)) | kAudioFormatFlagIsAlignedHigh;
    return true;
}

// Whether readers of movie files other than ours take a version-0 or version-1 description of
// this format and sample size for the kind olderPcmFormat() reads: the sized formats say their
// kind for whole bytes they know ('raw ' and 'NONE' 8 and 16 bits, the others up to 32), and a
// little-endian 'enda' beside a 16-bit format is not read alike by all of them. True for
// formats that are not uncompressed sound: their codec says what they are.
bool olderFormatReadAlike(OSType format, uint32_t sizeField, bool little) {
    switch (format) {
    case FOUR_CHAR_CODE("raw "):
    case FOUR_CHAR_CODE("NONE"):
        return sizeField == 8 || (sizeField == 16 && !little);
    case FOUR_CHAR_CODE("twos"):
    case kAudioFormatLinearPCM:
        return sizeField == 8 || (sizeField == 16 && !little) || sizeField == 24 || sizeField == 32;
    case FOUR_CHAR_CODE("sowt"):
        return sizeField == 8 || sizeField == 16 || sizeField == 24 || sizeField == 32;
    default:
        return true;
    }
}

// The codec data that says a sample is little-endian, as movie files hold it: the format, the
// byte order, and the atom that ends the list.
std::vector<uint8_t> littleEndianWave(OSType format) {
    std::vector<uint8_t> w(12 + 10 + 8, 0);
    platform::storeBE32(w.data(), 12);
    platform::storeBE32(w.data() + 4, FOUR_CHAR_CODE("frma"));
    platform::storeBE32(w.data() + 8, format);
    platform::storeBE32(w.data() + 12, 10);
    platform::storeBE32(w.data() + 16, FOUR_CHAR_CODE("enda"));
    w[21] = 1;
    platform::storeBE32(w.data() + 22, 8);
    return w;
}

// Whether a linear-PCM stream's sizes agree with its kind: one frame a packet, and a frame of
// whole bytes for each sample (of every channel when interleaved, of one channel's buffer when
// not); floats are 32 or 64 bits. Descriptions of other streams would be read differently by
// different readers, or not at all.
bool pcmStreamIsWhole(const AudioStreamBasicDescription& a) {
    const uint32_t bytes = containerBytes(a.mBitsPerChannel);
    if (bytes == 0 || a.mFramesPerPacket != 1 || a.mBytesPerPacket != a.mBytesPerFrame) return false;
    if ((a.mFormatFlags & kAudioFormatFlagIsFloat) && a.mBitsPerChannel != 32 && a.mBitsPerChannel != 64)
        return false;
    const bool interleaved = (a.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const uint64_t frame = uint64_t(bytes) * (interleaved ? a.mChannelsPerFrame : 1u);
    return frame == a.mBytesPerFrame;
}

// A version-1 description has no room for a linear-PCM stream's flags: they must be said by one
// of the older formats (and the codec data's byte order). Picks the format that reads back as
// exactly this stream, to us and to other readers alike, with the codec data to write with it;
// false when none does, and the stream then needs the flags field of version 2.
bool olderFormatFor(const AudioStreamBasicDescription& a, const void* cookie, ByteCount cookieSize,
                    OSType& format, std::vector<uint8_t>& wave) {
    const uint32_t bits = a.mBitsPerChannel;
    if (bits == 0 || bits % 8 != 0) return false;
    const auto* given = static_cast<const uint8_t*>(cookie);
    const bool cookieLittle = cookieSize && waveSaysLittleEndian(given, cookieSize);
    for (OSType candidate :
         {FOUR_CHAR_CODE("raw "), FOUR_CHAR_CODE("twos"), FOUR_CHAR_CODE("sowt"), FOUR_CHAR_CODE("in24"),
          FOUR_CHAR_CODE("in32"), FOUR_CHAR_CODE("fl32"), FOUR_CHAR_CODE("fl64")}) {
        const bool sized = candidate == FOUR_CHAR_CODE("raw ") || candidate == FOUR_CHAR_CODE("twos") ||
                           candidate == FOUR_CHAR_CODE("sowt");
        // Readers take 'raw ' for 8-bit samples only, and 'twos' and 'sowt' for 8 or 16 bits.
        if (sized && bits > (candidate == FOUR_CHAR_CODE("raw ") ? 8u : 16u)) continue;
        for (bool little : {false, true}) {
            if (little && sized) continue;
            // Codec data given with the stream is kept as it is: its byte order must agree.
            const bool dataLittle = cookieSize ? cookieLittle : little;
            if (cookieSize && !sized && cookieLittle != little) continue;
            if (!olderFormatReadAlike(candidate, bits, dataLittle)) continue;
            uint32_t flags = 0, readBits = 0;
            if (!olderPcmFormat(candidate, bits, dataLittle, flags, readBits) || flags != a.mFormatFlags ||
                readBits != bits)
                continue;
            format = candidate;
            if (cookieSize)
                wave.assign(given, given + cookieSize);
            else if (little)
                wave = littleEndianWave(candidate);
            else
                wave.clear();
            return true;
        }
    }
    return false;
}

} // namespace

OSStatus QTSoundDescriptionCreate(const AudioStreamBasicDescription* asbd, const AudioChannelLayout* layout,
                                  ByteCount layoutSize, const void* magicCookie, ByteCount magicCookieSize,
                                  OSType descriptionKind, SoundDescriptionHandle* outDesc) {
    if (outDesc) *outDesc = nullptr;
    if (!asbd || !outDesc || descriptionKind != kQTSoundDescriptionKind_Movie_AnyVersion ||
        (layoutSize && !layout) || (magicCookieSize && !magicCookie))
        return paramErr;
    // A layout smaller than its header, or than the descriptions it counts, cannot be kept.
    if (layout && layoutSize) {
        if (layoutSize < kAudioChannelLayoutHeaderSize ||
            (layoutSize - kAudioChannelLayoutHeaderSize) / sizeof(AudioChannelDescription) <
                layout->mNumberChannelDescriptions)
            return paramErr;
    }
    const double rate = asbd->mSampleRate;
    if (!(rate > 0.0) || !std::isfinite(rate)) return paramErr;
    // A description without a format or channels, or of samples whose sizes do not agree with
    // their kind, would be read by nobody, or read differently by different readers.
    if (asbd->mFormatID == 0 || asbd->mChannelsPerFrame == 0) return paramErr;
    if (asbd->mFormatID == kAudioFormatLinearPCM && !pcmStreamIsWhole(*asbd)) return paramErr;
    // A layout of another number of channels would have readers take the samples for other
    // channels than they are.
    if (layoutSize && platform::audioChannelLayoutChannels(layout, layoutSize) != asbd->mChannelsPerFrame)
        return paramErr;
    // Linear PCM carries nothing in codec data but its byte order, which its flags say: codec
    // data that says another is not kept.
    if (orderContradicts(*asbd, magicCookie, magicCookieSize)) magicCookie = nullptr, magicCookieSize = 0;

    const bool interleaved = (asbd->mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    bool fitsVersion1 =
        asbd->mChannelsPerFrame >= 1 && asbd->mChannelsPerFrame <= 2 && rate < 65536.0 && interleaved;
    OSType format = asbd->mFormatID;
    std::vector<uint8_t> wave;
    const bool pcm = asbd->mFormatID == kAudioFormatLinearPCM;
    if (pcm && fitsVersion1) fitsVersion1 = olderFormatFor(*asbd, magicCookie, magicCookieSize, format, wave);
    if (!pcm || !fitsVersion1) {
        format = asbd->mFormatID;
        const auto* given = static_cast<const uint8_t*>(magicCookie);
        if (magicCookieSize) wave.assign(given, given + magicCookieSize);
    }
    const int16_t version = fitsVersion1 ? 1 : 2;
    const int32_t size = fixedSize(version);

    OwnedHandle made(NewHandleClear(size));
    if (!made) return memFullErr;
    Handle h = made.get();
    uint8_t* d = reinterpret_cast<uint8_t*>(*h);
    put32(d, 0, uint32_t(size));
    put32(d, 4, format);
    put16(d, 14, 1); // data reference index
    put16(d, 16, version);
    if (version == 1) {
        put16(d, 24, int16_t(asbd->mChannelsPerFrame));
        put16(d, 26, int16_t(asbd->mBitsPerChannel > 0x7FFF ? 0 : asbd->mBitsPerChannel));
        put16(d, 28, int16_t(asbd->mFramesPerPacket == 1 ? 0 : -2));
        put32(d, 32, uint32_t(std::lround(rate * 65536.0)));
        // A packet's frames, its bytes in one channel and in all of them (the field's "frame" is
        // a packet of every channel: readers take a constant packet's size from it), and the
        // bytes of a sample.
        put32(d, 36, asbd->mFramesPerPacket);
        put32(d, 40, asbd->mBytesPerPacket / asbd->mChannelsPerFrame);
        put32(d, 44, asbd->mBytesPerPacket);
        put32(d, 48, asbd->mBitsPerChannel / 8);
    } else {
        put16(d, 24, 3);
        put16(d, 26, 16);
        put16(d, 28, -2);
        put32(d, 32, 0x00010000u);
        put32(d, 36, uint32_t(kSoundDescriptionV2Size));
        std::memcpy(d + 40, &rate, sizeof rate);
        put32(d, 48, asbd->mChannelsPerFrame);
        put32(d, 52, 0x7F000000u);
        put32(d, 56, asbd->mBitsPerChannel);
        put32(d, 60, asbd->mFormatFlags);
        put32(d, 64, asbd->mBytesPerPacket);
        put32(d, 68, asbd->mFramesPerPacket);
    }
    bool ok = true;
    if (!wave.empty())
        ok = appendExtension(h, kSoundDescriptionExtension_Decompression, wave.data(), uint32_t(wave.size()));
    if (ok && layoutSize)
        ok = appendExtension(h, kSoundDescriptionExtension_ChannelLayout, layout, layoutSize);
    if (!ok) return memFullErr;
    // The description's size covers its extensions.
    const uint32_t total = uint32_t(GetHandleSize(h));
    std::memcpy(*h, &total, sizeof total);
    *outDesc = reinterpret_cast<SoundDescriptionHandle>(made.release());
    return noErr;
}

OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType) {
    if (extension) *extension = nullptr;
    if (!desc || !*desc || !extension) return paramErr;
    const Handle h = reinterpret_cast<Handle>(desc);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(*h);
    Extent e;
    if (!extensionsOf(d, GetHandleSize(h), e)) return paramErr;
    int32_t at = 0, size = 0;
    if (const OSErr err = findExtension(d, e, idType, &at, &size)) return err;
    return PtrToHand(d + at, extension, Size(size));
}

uint32_t platform::audioChannelLayoutChannels(const AudioChannelLayout* layout, ByteCount size) {
    if (!layout || size < kAudioChannelLayoutHeaderSize) return 0;
    const uint32_t tag = layout->mChannelLayoutTag;
    if (tag == kAudioChannelLayoutTag_UseChannelDescriptions) return layout->mNumberChannelDescriptions;
    if (tag == kAudioChannelLayoutTag_UseChannelBitmap)
        return uint32_t(std::popcount(layout->mChannelBitmap));
    return tag & 0xFFFFu;
}

bool platform::soundDescriptionReadAlike(SoundDescriptionHandle desc) {
    if (!desc || !*desc) return true;
    const Handle h = reinterpret_cast<Handle>(desc);
    if (GetHandleSize(h) < kSoundDescriptionV0Size) return true;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(*h);
    const int16_t version = get16(d, 16);
    if (version != 0 && version != 1) return true;
    Handle wave = nullptr;
    bool little = false;
    if (GetSoundDescriptionExtension(desc, &wave, kSoundDescriptionExtension_Decompression) == noErr) {
        little = waveSaysLittleEndian(reinterpret_cast<const uint8_t*>(*wave), size_t(GetHandleSize(wave)));
        DisposeHandle(wave);
    }
    return olderFormatReadAlike(get32(d, 4), uint32_t(std::max<int16_t>(get16(d, 26), 0)), little);
}

// ---------------------------------------------------------------------------------------------
// The sound description's properties.

namespace {

constexpr uint32_t kGet = kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanGetLater;
constexpr uint32_t kGetSet = kGet | kComponentPropertyFlagCanSetNow | kComponentPropertyFlagCanSetLater;

// What the description says of its stream: its fields as they stand, and the stream they make
// with its codec data.
struct SoundFacts {
    AudioStreamBasicDescription asbd{};
    OSType format = 0; // as the description names it
    int16_t version = 0;
    uint32_t flags = 0, bits = 0, bytesPerPacket = 0, framesPerPacket = 0;
    std::vector<uint8_t> cookie, layout;
};

// The stream the fields make with the codec data; false when they make none.
bool streamOf(SoundFacts& f) {
    AudioStreamBasicDescription& a = f.asbd;
    // Uncompressed sound: version 2 gives its flags; the older versions name them by the format.
    uint32_t pcm = 0, bits = f.bits;
    bool isPcm = false;
    if (f.version == 2 && f.format == kAudioFormatLinearPCM) {
        isPcm = true;
        pcm = f.flags;
    } else {
        isPcm =
            olderPcmFormat(f.format, bits, waveSaysLittleEndian(f.cookie.data(), f.cookie.size()), pcm, bits);
    }
    if (isPcm) {
        const uint32_t bytes = containerBytes(bits);
        if (bytes == 0) return false;
        if ((pcm & kAudioFormatFlagIsFloat) && bits != 32 && bits != 64) return false;
        a.mFormatID = kAudioFormatLinearPCM;
        a.mFormatFlags = pcm;
        a.mBitsPerChannel = bits;
        // A frame holds each channel's sample, or one channel's when its buffers are apart.
        const bool interleaved = (pcm & kAudioFormatFlagIsNonInterleaved) == 0;
        const uint64_t frame = uint64_t(bytes) * (interleaved ? a.mChannelsPerFrame : 1u);
        if (frame > UINT32_MAX) return false;
        a.mBytesPerFrame = uint32_t(frame);
        a.mFramesPerPacket = 1;
        a.mBytesPerPacket = a.mBytesPerFrame;
    } else {
        // Compressed sound: packets of the sizes the description fixes, where it does.
        a.mFormatID = f.format;
        a.mFormatFlags = f.version == 2 ? f.flags : 0;
        a.mFramesPerPacket = f.framesPerPacket;
        a.mBytesPerPacket = f.bytesPerPacket;
        a.mBytesPerFrame = 0;
        a.mBitsPerChannel = f.version == 2 ? f.bits : 0;
        // A-law and mu-law take a byte a sample, whatever size the older descriptions give.
        if (f.format == FOUR_CHAR_CODE("ulaw") || f.format == FOUR_CHAR_CODE("alaw")) {
            a.mFramesPerPacket = 1;
            a.mBytesPerPacket = a.mBytesPerFrame = a.mChannelsPerFrame;
            a.mBitsPerChannel = 8;
        }
    }
    return true;
}

bool readFacts(SoundDescriptionHandle desc, SoundFacts& f) {
    if (!desc || !*desc) return false;
    const Handle h = reinterpret_cast<Handle>(desc);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(*h);
    Extent e;
    if (!extensionsOf(d, GetHandleSize(h), e)) return false;
    f.version = get16(d, 16);
    f.format = get32(d, 4);
    AudioStreamBasicDescription& a = f.asbd;
    if (f.version == 2) {
        std::memcpy(&a.mSampleRate, d + 40, sizeof a.mSampleRate);
        a.mChannelsPerFrame = get32(d, 48);
        f.bits = get32(d, 56);
        f.flags = get32(d, 60);
        f.bytesPerPacket = get32(d, 64);
        f.framesPerPacket = get32(d, 68);
    } else {
        a.mSampleRate = get32(d, 32) / 65536.0;
        a.mChannelsPerFrame = uint32_t(std::max<int16_t>(get16(d, 24), 0));
        f.bits = uint32_t(std::max<int16_t>(get16(d, 26), 0));
        if (f.version == 1) {
            f.framesPerPacket = get32(d, 36);
            f.bytesPerPacket = get32(d, 44); // the v1 field counts every channel
        }
    }
    if (f.format == 0 || a.mChannelsPerFrame == 0 || !(a.mSampleRate > 0.0) || !std::isfinite(a.mSampleRate))
        return false;
    int32_t at = 0, size = 0;
    if (findExtension(d, e, kSoundDescriptionExtension_Decompression, &at, &size) == noErr)
        f.cookie.assign(d + at, d + at + size);
    if (findExtension(d, e, kSoundDescriptionExtension_ChannelLayout, &at, &size) == noErr &&
        size >= int32_t(kAudioChannelLayoutHeaderSize) &&
        uint32_t(size - kAudioChannelLayoutHeaderSize) / sizeof(AudioChannelDescription) >= get32(d + at, 8))
        f.layout.assign(d + at, d + at + size);
    if (!streamOf(f)) return false;
    if (f.layout.empty()) {
        const uint32_t n = a.mChannelsPerFrame;
        const uint32_t header[3] = {n == 1   ? kAudioChannelLayoutTag_Mono
                                    : n == 2 ? kAudioChannelLayoutTag_Stereo
                                             : kAudioChannelLayoutTag_DiscreteInOrder | (n & 0xFFFF),
                                    0, 0};
        const auto* p = reinterpret_cast<const uint8_t*>(header);
        f.layout.assign(p, p + sizeof header);
    }
    return true;
}

uint32_t bitRateOf(const AudioStreamBasicDescription& a) {
    if (a.mBytesPerPacket == 0 || a.mFramesPerPacket == 0) return 0;
    // Channels kept apart each fill packets of their own.
    const double buffers = (a.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? a.mChannelsPerFrame : 1.0;
    const double rate = a.mSampleRate * 8.0 * buffers * a.mBytesPerPacket / a.mFramesPerPacket;
    return rate < 4294967295.0 ? uint32_t(std::lround(rate)) : 0;
}

std::string summaryOf(const SoundFacts& f) {
    const AudioStreamBasicDescription& a = f.asbd;
    char kind[64];
    if (a.mFormatID == kAudioFormatLinearPCM) {
        const char* order = a.mBitsPerChannel <= 8                           ? ""
                            : (a.mFormatFlags & kAudioFormatFlagIsBigEndian) ? " (Big Endian)"
                                                                             : " (Little Endian)";
        std::snprintf(kind, sizeof kind, "%u-bit %s%s", a.mBitsPerChannel,
                      (a.mFormatFlags & kAudioFormatFlagIsFloat) ? "Float" : "Integer", order);
    } else {
        const uint32_t c = a.mFormatID;
        std::snprintf(kind, sizeof kind, "'%c%c%c%c'", char(c >> 24), char(c >> 16), char(c >> 8), char(c));
    }
    char channels[32];
    if (a.mChannelsPerFrame == 1)
        std::snprintf(channels, sizeof channels, "Mono");
    else if (a.mChannelsPerFrame == 2)
        std::snprintf(channels, sizeof channels, "Stereo");
    else
        std::snprintf(channels, sizeof channels, "%u channels", a.mChannelsPerFrame);
    char text[160];
    std::snprintf(text, sizeof text, "%s, %s, %.3f kHz", kind, channels, a.mSampleRate / 1000.0);
    return text;
}

// Replaces the extension of the type (or adds it at the end) with the bytes; the description's
// size follows. The handle is resized, so the description may move.
OSStatus replaceExtension(SoundDescriptionHandle desc, OSType type, const void* data, uint32_t size) {
    const Handle h = reinterpret_cast<Handle>(desc);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(*h);
    Extent e;
    if (!extensionsOf(d, GetHandleSize(h), e)) return paramErr;
    std::vector<uint8_t> bytes(d, d + e.end);
    int32_t at = 0, old = 0;
    if (findExtension(d, e, type, &at, &old) == noErr) {
        bytes.erase(bytes.begin() + (at - kExtensionHeaderSize), bytes.begin() + at + old);
    }
    uint8_t header[kExtensionHeaderSize];
    platform::storeBE32(header, size + kExtensionHeaderSize);
    platform::storeBE32(header + 4, type);
    bytes.insert(bytes.end(), header, header + kExtensionHeaderSize);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    const int32_t trailing = GetHandleSize(h) - e.end; // anything after the declared size stays
    std::vector<uint8_t> rest(d + e.end, d + e.end + trailing);
    const uint32_t total = uint32_t(bytes.size());
    std::memcpy(bytes.data(), &total, sizeof total);
    SetHandleSize(h, Size(bytes.size() + rest.size()));
    if (MemError() != noErr) return memFullErr;
    std::memcpy(*h, bytes.data(), bytes.size());
    if (!rest.empty()) std::memcpy(*h + bytes.size(), rest.data(), rest.size());
    return noErr;
}

// The property's value as the description holds it, with its type and flags.
struct Answer {
    OSType type = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> bytes;
    CFStringRef text = nullptr; // 'text': made when the value is read
};

template <class T> void put(Answer& a, const T& v) {
    a.bytes.resize(sizeof v);
    std::memcpy(a.bytes.data(), &v, sizeof v);
}

OSStatus answerOf(SoundDescriptionHandle desc, ComponentPropertyClass cls, ComponentPropertyID id,
                  const SoundFacts& f, Answer& a) {
    if (cls != kQTPropertyClass_SoundDescription) return kQTPropertyNotSupportedErr;
    switch (id) {
    case kQTSoundDescriptionPropertyID_AudioStreamBasicDescription:
        a = {FOUR_CHAR_CODE("asbd"), kGet, {}, nullptr};
        put(a, f.asbd);
        return noErr;
    case kQTSoundDescriptionPropertyID_MagicCookie:
        a = {FOUR_CHAR_CODE("kuki"), kGetSet, f.cookie, nullptr};
        return noErr;
    case kQTSoundDescriptionPropertyID_AudioChannelLayout:
        a = {FOUR_CHAR_CODE("clay"), kGetSet, f.layout, nullptr};
        return noErr;
    case kQTSoundDescriptionPropertyID_SummaryString:
        a = {FOUR_CHAR_CODE("cfst"), kGet | kComponentPropertyFlagValueMustBeReleased, {}, nullptr};
        a.bytes.resize(sizeof(CFStringRef));
        return noErr;
    case kQTSoundDescriptionPropertyID_BitRate: {
        const uint32_t rate = bitRateOf(f.asbd);
        if (!rate) return kQTPropertyNotSupportedErr;
        a = {FOUR_CHAR_CODE("UInt"), kGet, {}, nullptr};
        put(a, rate);
        return noErr;
    }
    default:
        (void)desc;
        return kQTPropertyNotSupportedErr;
    }
}

bool stored(SoundDescriptionHandle desc, ComponentPropertyClass cls, ComponentPropertyID id) {
    uint32_t size = 0;
    return platform::storedPropertyInfo(desc, cls, id, nullptr, &size, nullptr) == noErr;
}

} // namespace

OSStatus QTSoundDescriptionGetPropertyInfo(SoundDescriptionHandle desc, ComponentPropertyClass cls,
                                           ComponentPropertyID id, ComponentValueType* type, ByteCount* size,
                                           UInt32* flags) {
    if (stored(desc, cls, id)) return platform::storedPropertyInfo(desc, cls, id, type, size, flags);
    if (!desc) return paramErr;
    SoundFacts f;
    if (!readFacts(desc, f)) return kQTPropertyNotSupportedErr;
    Answer a;
    if (OSStatus err = answerOf(desc, cls, id, f, a)) return err;
    if (type) *type = a.type;
    if (size) *size = ByteCount(a.bytes.size());
    if (flags) *flags = a.flags;
    return noErr;
}

OSStatus QTSoundDescriptionGetProperty(SoundDescriptionHandle desc, ComponentPropertyClass cls,
                                       ComponentPropertyID id, ByteCount size, ComponentValuePtr value,
                                       ByteCount* sizeUsed) {
    if (stored(desc, cls, id)) return platform::storedPropertyGet(desc, cls, id, size, value, sizeUsed);
    if (sizeUsed) *sizeUsed = 0;
    if (!desc || !value) return paramErr;
    SoundFacts f;
    if (!readFacts(desc, f)) return kQTPropertyNotSupportedErr;
    Answer a;
    if (OSStatus err = answerOf(desc, cls, id, f, a)) return err;
    if (size < a.bytes.size()) return kQTPropertyBadValueSizeErr;
    if (id == kQTSoundDescriptionPropertyID_SummaryString) {
        CFStringRef text =
            CFStringCreateWithCString(nullptr, summaryOf(f).c_str(), kCFStringEncodingMacRoman);
        if (!text) return memFullErr;
        std::memcpy(value, &text, sizeof text);
    } else if (!a.bytes.empty()) {
        std::memcpy(value, a.bytes.data(), a.bytes.size());
    }
    if (sizeUsed) *sizeUsed = ByteCount(a.bytes.size());
    return noErr;
}

OSStatus QTSoundDescriptionSetProperty(SoundDescriptionHandle desc, ComponentPropertyClass cls,
                                       ComponentPropertyID id, ByteCount size, ConstComponentValuePtr value) {
    if (stored(desc, cls, id)) return platform::storedPropertySet(desc, cls, id, size, value);
    if (!desc || (!value && size > 0)) return paramErr;
    SoundFacts f;
    if (!readFacts(desc, f)) return kQTPropertyNotSupportedErr;
    Answer a;
    if (OSStatus err = answerOf(desc, cls, id, f, a)) return err;
    if (!(a.flags & kComponentPropertyFlagCanSetNow)) return kQTPropertyReadOnlyErr;
    if (size > uint32_t(INT32_MAX / 2)) return kQTPropertyBadValueSizeErr;
    if (id == kQTSoundDescriptionPropertyID_AudioChannelLayout) {
        // A layout must hold the descriptions it counts.
        uint32_t count = 0;
        if (size < kAudioChannelLayoutHeaderSize) return kQTPropertyBadValueSizeErr;
        std::memcpy(&count, static_cast<const uint8_t*>(value) + 8, sizeof count);
        if ((size - kAudioChannelLayoutHeaderSize) / sizeof(AudioChannelDescription) < count)
            return kQTPropertyBadValueSizeErr;
        return replaceExtension(desc, kSoundDescriptionExtension_ChannelLayout, value, uint32_t(size));
    }
    // Codec data that says another byte order than the kind the description keeps whatever it
    // says (by its flags, or by an older format that fixes its order) would be read otherwise by
    // other readers; codec data that makes the kind, as it does for 'in24' and the like, stands.
    SoundFacts with = f;
    const auto* bytes = static_cast<const uint8_t*>(value);
    with.cookie.assign(bytes, bytes + size);
    if (streamOf(with) && orderContradicts(with.asbd, bytes, size)) return paramErr;
    return replaceExtension(desc, kSoundDescriptionExtension_Decompression, value, uint32_t(size));
}
