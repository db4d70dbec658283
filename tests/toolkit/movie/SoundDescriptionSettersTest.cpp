// Setting a sound description from a stream or a layout: the description is made again as the
// stream constructor makes one, keeps what still fits it, and a set that fails changes nothing.
#include "KelvoAudio.h"
#include "KelvoProperties.h"
#include "PcmKinds.h"

#include "PlatformAtoms.h"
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

// A layout mapping another number of channels than the stream's is refused by the stream
// constructor and the layout setter alike (the setter leaving the description as it was); one
// mapping as many, by its tag, its bitmap or its descriptions, is taken.
TEST(SoundDescriptionSetters, LayoutsOfAnotherChannelCountAreRefused) {
    constexpr uint32_t kBitmap = kAudioChannelLayoutTag_UseChannelBitmap;
    constexpr uint32_t kDescriptions = kAudioChannelLayoutTag_UseChannelDescriptions;
    const struct {
        const char* what;
        uint32_t channels, tag, bitmap, descriptions;
        int32_t status;
    } cases[] = {
        {"six, stereo", 6, kAudioChannelLayoutTag_Stereo, 0, 0, paramErr},
        {"mono, stereo", 1, kAudioChannelLayoutTag_Stereo, 0, 0, paramErr},
        {"stereo, mono", 2, kAudioChannelLayoutTag_Mono, 0, 0, paramErr},
        {"five, bitmap of six", 5, kBitmap, 0x3F, 0, paramErr},
        {"stereo, bitmap of three", 2, kBitmap, 0x7, 0, paramErr},
        {"three, two descriptions", 3, kDescriptions, 0, 2, paramErr},
        {"seven, tag of none", 7, kAudioChannelLayoutTag_DiscreteInOrder, 0, 0, paramErr},
        {"six, 5.1", 6, (121u << 16) | 6, 0, 0, noErr},
        {"six, bitmap of six", 6, kBitmap, 0x3F, 0, noErr},
        {"three, three descriptions", 3, kDescriptions, 0, 3, noErr},
        {"mono, mono", 1, kAudioChannelLayoutTag_Mono, 0, 0, noErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Kelvo_AudioChannelLayout layout;
        layout.channelLayoutTag(c.tag);
        layout.channelBitmap(c.bitmap);
        for (uint32_t i = 0; i < c.descriptions; ++i)
            layout.addDescription(AudioChannelDescription{i + 1, 0, {0, 0, 0}});
        const AudioStreamBasicDescription a = pcm(48000, c.channels, 16);
        Kelvo_AudioStreamDescriptor stream(&a);

        Kelvo_SndDesc made(&stream, &layout);
        EXPECT_EQ(made.Error(), c.status);
        EXPECT_EQ(made.qtObjIsValid(), c.status == noErr);
        Kelvo_SndDesc set(&stream, nullptr);
        ASSERT_EQ(set.Error(), 0);
        const std::vector<uint8_t> before = bytesOf(set.handle());
        EXPECT_EQ(set.channelLayout(&layout), c.status);
        if (c.status != noErr) {
            EXPECT_EQ(bytesOf(set.handle()), before);
            continue;
        }
        for (Kelvo_SndDesc* d : {&made, &set}) {
            std::unique_ptr<Kelvo_AudioChannelLayout> back(d->channelLayout());
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->channelLayoutTag(), c.tag);
            EXPECT_EQ(back->channelBitmap(), c.bitmap);
            EXPECT_EQ(back->channelDescriptions().count(), int32_t(c.descriptions));
        }
    }
}

namespace {

// Codec data as movie files hold it for linear PCM: an 'enda' atom saying the byte order.
std::vector<uint8_t> endaCookie(bool little) {
    return {0, 0, 0, 10, 'e', 'n', 'd', 'a', 0, uint8_t(little ? 1 : 0), 0, 0, 0, 8, 0, 0, 0, 0};
}

} // namespace

// Codec data that says another byte order than the kind a description keeps whatever its codec
// data says (by its flags, or by an older format that fixes the order) is refused by the codec
// data's property, the description left as it was; codec data that makes the kind, as it does
// for 'in24' and the like, or that goes with samples of one byte, is taken.
TEST(SoundDescriptionSetters, CodecDataOfAnotherByteOrderIsRefused) {
    const struct {
        const char* what;
        AudioStreamBasicDescription stream;
        OSType format; // set literally over the description made, 0 to keep it
        bool little;   // what the codec data says
        int32_t status;
        uint32_t flagsAfter; // of the stream read back
    } cases[] = {
        {"twos, little", pcm(44100, 2, 16, kInt | kBig), 0, true, paramErr, kInt | kBig},
        {"sowt, big", pcm(44100, 2, 16, kInt), 0, false, paramErr, kInt},
        {"raw  16, little", pcm(8000, 1, 16, kInt | kBig), FOUR_CHAR_CODE("raw "), true, paramErr,
         kInt | kBig},
        {"NONE 16, little", pcm(8000, 1, 16, kInt | kBig), FOUR_CHAR_CODE("NONE"), true, paramErr,
         kInt | kBig},
        {"lpcm 16, little", pcm(8000, 1, 16, kInt | kBig), kAudioFormatLinearPCM, true, paramErr,
         kInt | kBig},
        {"version 2 big, little", pcm(96000, 2, 24, kInt | kBig), 0, true, paramErr, kInt | kBig},
        {"version 2 little, big", pcm(48000, 6, 32, kFloat), 0, false, paramErr, kFloat},
        {"version 2 little, little", pcm(48000, 6, 32, kFloat), 0, true, noErr, kFloat},
        {"in24 big, little", pcm(44100, 2, 24, kInt | kBig), 0, true, noErr, kInt},
        {"fl64 little, big", pcm(44100, 1, 64, kFloat), 0, false, noErr, kFloat | kBig},
        {"8 bits, little", pcm(44100, 1, 8, kInt), 0, true, noErr, kInt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Kelvo_AudioStreamDescriptor stream(&c.stream);
        Kelvo_SndDesc d(&stream, nullptr);
        ASSERT_EQ(d.Error(), 0);
        if (c.format) d.dataFormat(c.format);
        const std::vector<uint8_t> before = bytesOf(d.handle());
        const std::vector<uint8_t> cookie = endaCookie(c.little);
        Kelvo_PropertySoundDesc property(d.handle());
        ASSERT_TRUE(property.getInfo(kQTSoundDescriptionPropertyID_MagicCookie));
        EXPECT_EQ(property.setValue(cookie.data(), uint32_t(cookie.size())), c.status == noErr);
        EXPECT_EQ(property.Error(), c.status);
        if (c.status != noErr) {
            EXPECT_EQ(bytesOf(d.handle()), before);
        }
        std::unique_ptr<Kelvo_AudioStreamDescriptor> back(d.dataStreamDesc());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->streamDescription()->mFormatFlags, c.flagsAfter);
    }

    // Made from a stream with such codec data, a description keeps none of it: a kind one of
    // the older formats says alone is written in version 1 again.
    for (const auto& [a, format] : {std::pair{pcm(96000, 2, 24, kInt | kBig), kAudioFormatLinearPCM},
                                    std::pair{pcm(44100, 2, 24, kInt | kBig), FOUR_CHAR_CODE("in24")},
                                    std::pair{pcm(22050, 1, 16, kInt | kBig), FOUR_CHAR_CODE("twos")}}) {
        SCOPED_TRACE(a.mSampleRate);
        Kelvo_AudioStreamDescriptor stream(&a);
        const std::vector<uint8_t> cookie = endaCookie(true);
        stream.formatMagicCookie(cookie.data(), uint32_t(cookie.size()));
        Kelvo_SndDesc made(&stream, nullptr);
        Kelvo_SndDesc set;
        EXPECT_EQ(set.dataStreamDesc(&stream), 0);
        for (Kelvo_SndDesc* d : {&made, &set}) {
            ASSERT_EQ(d->Error(), 0);
            EXPECT_EQ(d->dataFormat(), format);
            EXPECT_TRUE(extension(*d, kSoundDescriptionExtension_Decompression).empty());
            std::unique_ptr<Kelvo_AudioStreamDescriptor> back(d->dataStreamDesc());
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->streamDescription()->mFormatFlags, a.mFormatFlags);
        }
    }
}

// Settings hold a format, a rate, a sample size and a channel count: no flags and no codec data.
// A kind comes back from them as itself where an older format says it alone (8-bit signed and
// unsigned, 16-bit of either order, big-endian 24- and 32-bit integers and 32- and 64-bit
// floats, of one or two interleaved channels); little-endian 24- and 32-bit integers and floats
// come back big-endian; every other kind (u16, 12 bits in 16 and 20 in 24, more than two
// channels, channels apart) comes back as the native big-endian signed integers of its size.
TEST(SoundDescriptionSetters, SettingsBringBackTheKindsTheyCanSay) {
    const struct {
        uint32_t channels;
        bool interleaved;
    } shapes[] = {{1, true}, {2, true}, {3, true}, {6, true}, {2, false}};
    for (const Kind& k : kKinds)
        for (const auto& sh : shapes) {
            const AudioStreamBasicDescription a = pcm(22050, sh.channels, k.bits, k.flags, sh.interleaved);
            SCOPED_TRACE(std::string(k.format) + "/" + std::to_string(k.bits) + " x" +
                         std::to_string(sh.channels) + (sh.interleaved ? "" : " apart"));
            Kelvo_AudioStreamDescriptor stream(&a);
            Kelvo_SndDesc d(&stream, nullptr);
            ASSERT_EQ(d.Error(), 0);
            QTAtomContainer c = nullptr;
            ASSERT_EQ(QTNewAtomContainer(&c), noErr);
            QTInsertChild(c, kParentAtomIsContainer, kQTSettingsSound, 1, 0, 0, nullptr, nullptr);
            ASSERT_EQ(d.FillQTAtomSettings(c), 0);
            Kelvo_SndDesc back(c);
            QTDisposeAtomContainer(c);
            ASSERT_EQ(back.Error(), 0);
            std::unique_ptr<Kelvo_AudioStreamDescriptor> read(back.dataStreamDesc());
            ASSERT_NE(read, nullptr);

            uint32_t flags = k.bits <= 8 ? kInt : k.bits % 8 ? kHigh | kBig : kInt | kBig;
            if (k.version1 && sh.channels <= 2 && sh.interleaved)
                flags = k.bits <= 16 ? k.flags : k.flags | kBig;
            const AudioStreamBasicDescription expect = pcm(22050, sh.channels, k.bits, flags);
            const AudioStreamBasicDescription& got = *read->streamDescription();
            EXPECT_EQ(got.mFormatFlags, expect.mFormatFlags);
            EXPECT_EQ(got.mBitsPerChannel, expect.mBitsPerChannel);
            EXPECT_EQ(got.mChannelsPerFrame, expect.mChannelsPerFrame);
            EXPECT_EQ(got.mBytesPerFrame, expect.mBytesPerFrame);
            EXPECT_EQ(got.mSampleRate, 22050.0);
        }
}
