// Setting a sound description from a stream or a layout: the description is made again as the
// stream constructor makes one, keeps what still fits it, and a set that fails changes nothing.
#include "KelvoAudio.h"
#include "PcmKinds.h"

#include "PlatformAudio.h"
#include "PlatformMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pcmkinds;

namespace {

std::vector<uint8_t> bytesOf(SoundDescriptionHandle h) {
    const Handle raw = reinterpret_cast<Handle>(h);
    if (!raw) return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*raw);
    return std::vector<uint8_t>(p, p + GetHandleSize(raw));
}

std::vector<uint8_t> extension(const Kelvo_SndDesc& d, OSType type) {
    Handle h = nullptr;
    if (GetSoundDescriptionExtension(d.handle(), &h, type) != noErr) return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*h);
    std::vector<uint8_t> out(p, p + GetHandleSize(h));
    DisposeHandle(h);
    return out;
}

} // namespace

TEST(SoundDescriptionSetters, FailedSetsLeaveTheDescriptionAsItWas) {
    // Descriptions of both versions, with codec data and a layout, and an empty one.
    const AudioStreamBasicDescription s16be = pcm(44100, 2, 16, kInt | kBig);
    const AudioStreamBasicDescription f32le6 = pcm(48000, 6, 32, kFloat, false);
    Kelvo_AudioStreamDescriptor v1Stream(&s16be), v2Stream(&f32le6);
    const uint8_t cookie[] = {0, 0, 0, 9, 'x', 'x', 'x', 'x', 7};
    v2Stream.formatMagicCookie(cookie, sizeof cookie);
    Kelvo_AudioChannelLayout stereo;
    std::vector<std::unique_ptr<Kelvo_SndDesc>> bases;
    bases.push_back(std::make_unique<Kelvo_SndDesc>(&v1Stream, &stereo));
    bases.push_back(std::make_unique<Kelvo_SndDesc>(&v2Stream, nullptr));
    bases.push_back(std::make_unique<Kelvo_SndDesc>());
    ASSERT_EQ(bases[0]->descVersion(), 1);
    ASSERT_EQ(bases[1]->descVersion(), 2);

    // Streams no description can say: sizes that disagree with the kind, no rate, no channels.
    auto with = [](AudioStreamBasicDescription a, auto change) {
        change(a);
        return a;
    };
    const AudioStreamBasicDescription s24 = pcm(96000, 2, 24);
    const struct Bad {
        const char* what;
        AudioStreamBasicDescription stream;
    } bad[] = {
        {"no rate", with(s24, [](auto& a) { a.mSampleRate = 0; })},
        {"negative rate", with(s24, [](auto& a) { a.mSampleRate = -44100; })},
        {"NaN rate", with(s24, [](auto& a) { a.mSampleRate = std::nan(""); })},
        {"infinite rate", with(s24, [](auto& a) { a.mSampleRate = INFINITY; })},
        {"no channels", with(s24, [](auto& a) { a.mChannelsPerFrame = 0; })},
        {"no format", with(s24, [](auto& a) { a.mFormatID = 0; })},
        {"no bits", with(s24, [](auto& a) { a.mBitsPerChannel = 0; })},
        {"65 bits", pcm(8000, 1, 65)},
        {"24-bit float", pcm(8000, 1, 24, kFloat)},
        {"frame too long", with(s24, [](auto& a) { a.mBytesPerFrame = a.mBytesPerPacket = 8; })},
        {"packet of two frames", with(s24, [](auto& a) { a.mFramesPerPacket = 2, a.mBytesPerPacket = 12; })},
        {"apart, frame of all channels",
         with(pcm(8000, 2, 16, kInt, false), [](auto& a) { a.mBytesPerFrame = a.mBytesPerPacket = 4; })},
        {"huge channel count", with(s24, [](auto& a) { a.mChannelsPerFrame = 0x80000000u; })},
    };
    for (auto& base : bases) {
        SCOPED_TRACE("version " + std::to_string(base->descVersion()));
        const std::vector<uint8_t> before = bytesOf(base->handle());
        const int32_t sizeBefore = base->descriptorSize();
        for (const Bad& b : bad) {
            SCOPED_TRACE(b.what);
            Kelvo_AudioStreamDescriptor stream(&b.stream);
            EXPECT_EQ(base->dataStreamDesc(&stream), paramErr);
            EXPECT_EQ(bytesOf(base->handle()), before);
            EXPECT_EQ(base->descriptorSize(), sizeBefore);
            // The stream constructor refuses the same streams.
            Kelvo_SndDesc made(&stream, nullptr);
            EXPECT_EQ(made.Error(), paramErr);
            EXPECT_FALSE(made.qtObjIsValid());
        }
        Kelvo_AudioStreamDescriptor invalid(nullptr);
        EXPECT_EQ(base->dataStreamDesc(&invalid), paramErr);
        EXPECT_EQ(base->dataStreamDesc(nullptr), memFullErr);
        // A layout of other channels than the description's.
        Kelvo_AudioChannelLayout three;
        three.channelLayoutTag((147u << 16) | 3);
        if (base->qtSndChannels() > 0) {
            EXPECT_EQ(base->channelLayout(&three), paramErr);
        }
        EXPECT_EQ(bytesOf(base->handle()), before);
        // A rate version 1 cannot hold.
        if (base->descVersion() == 1) {
            base->qtSndRate(70000);
            EXPECT_EQ(base->Error(), paramErr);
            EXPECT_EQ(bytesOf(base->handle()), before);
        }
    }
}

// The stream setter makes the description again from the stream: the kind, its version and the
// codec data follow the stream; the data reference stays, and so does a layout that still maps
// the stream's channels.
TEST(SoundDescriptionSetters, StreamSetKeepsWhatStillFits) {
    const AudioStreamBasicDescription s16be = pcm(44100, 2, 16, kInt | kBig);
    Kelvo_AudioStreamDescriptor stream(&s16be);
    Kelvo_AudioChannelLayout layout;
    layout.useBitmapForMapping(true);
    layout.channelBitmap(3);
    Kelvo_SndDesc d(&stream, &layout);
    ASSERT_EQ(d.Error(), 0);
    const int16_t dataRef = 7;
    std::memcpy(reinterpret_cast<char*>(*d.handle()) + 14, &dataRef, 2);
    const std::vector<uint8_t> chan = extension(d, kSoundDescriptionExtension_ChannelLayout);
    ASSERT_FALSE(chan.empty());

    // Another stereo kind at a rate beyond version 1: version 2, the layout kept.
    const AudioStreamBasicDescription s24le = pcm(96000, 2, 24);
    Kelvo_AudioStreamDescriptor wide(&s24le);
    ASSERT_EQ(d.dataStreamDesc(&wide), 0);
    EXPECT_EQ(d.descVersion(), 2);
    EXPECT_EQ(d.qtSndRate(), 96000);
    EXPECT_EQ(d.descIndex(), dataRef);
    EXPECT_EQ(extension(d, kSoundDescriptionExtension_ChannelLayout), chan);
    EXPECT_EQ(d.descriptorSize(), GetHandleSize(reinterpret_cast<Handle>(d.handle())));

    // Little-endian 24 bits at 44.1 kHz: version 1 'in24' with the byte order in its codec data.
    const AudioStreamBasicDescription in24 = pcm(44100, 2, 24);
    Kelvo_AudioStreamDescriptor older(&in24);
    ASSERT_EQ(d.dataStreamDesc(&older), 0);
    EXPECT_EQ(d.descVersion(), 1);
    EXPECT_EQ(d.dataFormat(), FOUR_CHAR_CODE("in24"));
    EXPECT_FALSE(extension(d, kSoundDescriptionExtension_Decompression).empty());
    // Back to big-endian 16 bits: 'twos', and no byte order left behind.
    ASSERT_EQ(d.dataStreamDesc(&stream), 0);
    EXPECT_EQ(d.dataFormat(), FOUR_CHAR_CODE("twos"));
    EXPECT_TRUE(extension(d, kSoundDescriptionExtension_Decompression).empty());
    std::unique_ptr<Kelvo_AudioStreamDescriptor> back(d.dataStreamDesc());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->streamDescription()->mFormatFlags, kInt | kBig);

    // Six channels: the stereo layout no longer maps them and goes.
    const AudioStreamBasicDescription six = pcm(48000, 6, 16);
    Kelvo_AudioStreamDescriptor sixStream(&six);
    ASSERT_EQ(d.dataStreamDesc(&sixStream), 0);
    EXPECT_TRUE(extension(d, kSoundDescriptionExtension_ChannelLayout).empty());
    std::unique_ptr<Kelvo_AudioChannelLayout> derived(d.channelLayout());
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->channelsCount(), 6u);

    // A compressed stream keeps the codec data it has when given none.
    AudioStreamBasicDescription ima{22050, FOUR_CHAR_CODE("ima4"), 0, 34, 64, 0, 1, 0, 0};
    Kelvo_AudioStreamDescriptor compressed(&ima);
    const uint8_t codecData[] = {0, 0, 0, 10, 'a', 'b', 'c', 'd', 1, 2};
    compressed.formatMagicCookie(codecData, sizeof codecData);
    ASSERT_EQ(d.dataStreamDesc(&compressed), 0);
    EXPECT_EQ(d.dataFormat(), FOUR_CHAR_CODE("ima4"));
    Kelvo_AudioStreamDescriptor bare(&ima);
    ASSERT_EQ(d.dataStreamDesc(&bare), 0);
    EXPECT_EQ(extension(d, kSoundDescriptionExtension_Decompression),
              std::vector<uint8_t>(codecData, codecData + sizeof codecData));
}
