// Sound descriptions of files ffmpeg makes: their properties come from the description itself
// (format, rate, channels, sample size, layout) and equal what ffprobe reads from the same file.
#include "KelvoAudio.h"
#include "KelvoMovie.h"
#include "KelvoProperties.h"
#include "MovieFixtures.h"
#include "PcmKinds.h"
#include "PlatformAtoms.h"
#include "PlatformAudio.h"
#include "PlatformMovieFiles.h"
#include "PlatformMovies.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace moviefixtures;
using testsupport::ScratchDir;

namespace {

struct Case {
    const char* codec;
    int rate, channels;
    OSType format;   // as the description names it
    uint32_t flags;  // of the stream description
    uint32_t layout; // the layout's tag
};

using namespace pcmkinds;

} // namespace

TEST(SoundDescriptionFiles, PropertiesEqualFfprobes) {
    if (!haveMoviePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ScratchDir dir("sound-descriptions");
    // ffmpeg writes version 0 for 16-bit sound, version 1 for wider samples and version 2
    // ('lpcm') for rates beyond 16 bits.
    const Case cases[] = {
        {"pcm_s16le", 44100, 1, FOUR_CHAR_CODE("sowt"), kInt, kAudioChannelLayoutTag_Mono},
        {"pcm_s16le", 22050, 2, FOUR_CHAR_CODE("sowt"), kInt, kAudioChannelLayoutTag_Stereo},
        {"pcm_s16be", 8000, 1, FOUR_CHAR_CODE("twos"), kInt | kBig, kAudioChannelLayoutTag_Mono},
        {"pcm_s16be", 48000, 2, FOUR_CHAR_CODE("twos"), kInt | kBig, kAudioChannelLayoutTag_Stereo},
        {"pcm_s24be", 44100, 1, FOUR_CHAR_CODE("in24"), kInt | kBig, kAudioChannelLayoutTag_Mono},
        {"pcm_s24be", 32000, 2, FOUR_CHAR_CODE("in24"), kInt | kBig, kAudioChannelLayoutTag_Stereo},
        {"pcm_s24le", 44100, 2, FOUR_CHAR_CODE("in24"), kInt, kAudioChannelLayoutTag_Stereo},
        {"pcm_f32be", 44100, 1, FOUR_CHAR_CODE("fl32"), kFloat | kBig, kAudioChannelLayoutTag_Mono},
        {"pcm_f32be", 16000, 2, FOUR_CHAR_CODE("fl32"), kFloat | kBig, kAudioChannelLayoutTag_Stereo},
        {"pcm_s16le", 96000, 1, FOUR_CHAR_CODE("lpcm"), kInt, kAudioChannelLayoutTag_Mono},
        {"pcm_s16le", 96000, 2, FOUR_CHAR_CODE("lpcm"), kInt, kAudioChannelLayoutTag_Stereo},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.codec) + "-" + std::to_string(c.rate) + "-" + std::to_string(c.channels);
        SCOPED_TRACE(name);
        const std::string file = dir.file(name + ".mov");
        ffmpeg("-f lavfi -i sine=sample_rate=" + std::to_string(c.rate) + ":duration=0.25 -ac " +
               std::to_string(c.channels) + " -c:a " + c.codec + " '" + file + "'");
        const auto probe = testsupport::keyValues(testsupport::run(
            "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bits_per_sample,"
            "codec_tag_string -of default=nw=1 '" +
            file + "'"));
        ASSERT_EQ(probe.count("sample_rate"), 1u);

        Kelvo_Movie movie(file.c_str());
        ASSERT_TRUE(movie.qtObjIsValid()) << movie.Error();
        Track track = GetMovieIndTrack(movie.movie(), 1);
        Kelvo_SndDesc desc(GetTrackMedia(track), 1);
        ASSERT_EQ(desc.Error(), 0);
        EXPECT_EQ(desc.dataFormat(), c.format);
        std::unique_ptr<Kelvo_AudioStreamDescriptor> stream(desc.dataStreamDesc());
        ASSERT_NE(stream, nullptr) << desc.Error();
        EXPECT_EQ(stream->sampleRate(), std::atof(probe.at("sample_rate").c_str()));
        EXPECT_EQ(stream->channelsPerFrame(), std::strtoul(probe.at("channels").c_str(), nullptr, 10));
        EXPECT_EQ(stream->bitsPerChannel(), std::strtoul(probe.at("bits_per_sample").c_str(), nullptr, 10));
        EXPECT_EQ(stream->dataFormat(), kAudioFormatLinearPCM);
        EXPECT_EQ(stream->streamDescription()->mFormatFlags, c.flags);
        const uint32_t frameBytes = stream->channelsPerFrame() * stream->bitsPerChannel() / 8;
        EXPECT_EQ(stream->bytesPerFrame(), frameBytes);
        EXPECT_EQ(stream->bytesPerPacket(), frameBytes);
        EXPECT_EQ(stream->framesPerPacket(), 1u);
        EXPECT_EQ(desc.bitRate(), uint32_t(c.rate) * frameBytes * 8);

        std::unique_ptr<Kelvo_AudioChannelLayout> layout(desc.channelLayout());
        ASSERT_NE(layout, nullptr) << desc.Error();
        EXPECT_EQ(layout->channelsCount(), uint32_t(c.channels));
        EXPECT_EQ(layout->channelLayoutTag(), c.layout);
        std::unique_ptr<Kelvo_AudioChannelLayout> summary(movie.summaryChannelLayout());
        ASSERT_NE(summary, nullptr) << movie.Error();
        EXPECT_EQ(summary->channelsCount(), uint32_t(c.channels));

        char* text = nullptr;
        EXPECT_EQ(desc.settingsToString(text), 0);
        ASSERT_NE(text, nullptr);
        const std::string expected = std::to_string(stream->bitsPerChannel()) + "-bit " +
                                     ((c.flags & kAudioFormatFlagIsFloat) ? "Float" : "Integer");
        EXPECT_EQ(std::string(text).rfind(expected, 0), 0u) << text;
        EXPECT_NE(std::string(text).find(c.channels == 1 ? "Mono" : "Stereo"), std::string::npos) << text;
        delete[] text;
    }
}

// The codec data and the layout written through the properties become the description's
// extensions, and are read back from them.
TEST(SoundDescriptionFiles, CookieAndLayoutAreWrittenIntoTheDescription) {
    AudioStreamBasicDescription asbd{44100.0, FOUR_CHAR_CODE("sowt"), kInt, 4, 1, 4, 2, 16, 0};
    Kelvo_AudioStreamDescriptor stream(&asbd);
    Kelvo_SndDesc desc(&stream, nullptr);
    ASSERT_EQ(desc.Error(), 0);
    std::unique_ptr<Kelvo_AudioChannelLayout> derived(desc.channelLayout());
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->channelLayoutTag(), kAudioChannelLayoutTag_Stereo);

    Kelvo_AudioChannelLayout layout;
    layout.useBitmapForMapping(true);
    layout.channelBitmap(3);
    EXPECT_EQ(desc.channelLayout(&layout), 0);
    const uint8_t cookie[] = {0, 0, 0, 10, 'e', 'n', 'd', 'a', 0, 1};
    Kelvo_AudioStreamDescriptor withCookie(&asbd);
    withCookie.formatMagicCookie(const_cast<uint8_t*>(cookie), sizeof cookie);
    EXPECT_EQ(desc.dataStreamDesc(&withCookie), 0);
    EXPECT_EQ(desc.descSize(), GetHandleSize(reinterpret_cast<Handle>(desc.handle())));

    std::unique_ptr<Kelvo_AudioChannelLayout> back(desc.channelLayout());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->channelLayoutTag(), 0x10000u);
    EXPECT_EQ(back->channelBitmap(), 3u);
    std::unique_ptr<Kelvo_AudioStreamDescriptor> out(desc.dataStreamDesc());
    ASSERT_NE(out, nullptr);
    Handle h = out->formatMagicCookie();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GetHandleSize(h), Size(sizeof cookie));
    EXPECT_EQ(std::memcmp(*h, cookie, sizeof cookie), 0);

    // The stream description is the description's: it cannot be written.
    Kelvo_PropertySoundDesc property(desc.handle());
    ASSERT_TRUE(property.getInfo(kQTSoundDescriptionPropertyID_AudioStreamBasicDescription));
    EXPECT_FALSE(property.setValue(&asbd, sizeof asbd));
    EXPECT_EQ(property.Error(), kQTPropertyReadOnlyErr);
    // A layout counting more descriptions than it holds is refused.
    const uint32_t lying[3] = {0, 0, 5};
    Kelvo_PropertySoundDesc clay(desc.handle());
    ASSERT_TRUE(clay.getInfo(kQTSoundDescriptionPropertyID_AudioChannelLayout));
    EXPECT_FALSE(clay.setValue(lying, sizeof lying));
    EXPECT_EQ(clay.Error(), kQTPropertyBadValueSizeErr);
}

// ---------------------------------------------------------------------------------------------
// Every kind of linear PCM, in every way a description is made or set, written to a movie file:
// we and ffmpeg read the same kind from it, and ffmpeg decodes the very samples stored.

namespace {

// One track to write: its description, the stream it should read as and ffmpeg's name of it.
struct PcmTrack {
    std::string label;
    std::unique_ptr<Kelvo_SndDesc> desc;
    AudioStreamBasicDescription expect;
    std::string ffmpegFormat;
    std::string samples;
};

// What we read of a description: the kind and sizes it was made for.
void expectStream(Kelvo_SndDesc& desc, const AudioStreamBasicDescription& expect) {
    std::unique_ptr<Kelvo_AudioStreamDescriptor> out(desc.dataStreamDesc());
    ASSERT_NE(out, nullptr) << desc.Error();
    const AudioStreamBasicDescription& a = *out->streamDescription();
    EXPECT_EQ(a.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(a.mFormatFlags, expect.mFormatFlags);
    EXPECT_EQ(a.mBitsPerChannel, expect.mBitsPerChannel);
    EXPECT_EQ(a.mChannelsPerFrame, expect.mChannelsPerFrame);
    EXPECT_EQ(a.mSampleRate, expect.mSampleRate);
    EXPECT_EQ(a.mBytesPerFrame, expect.mBytesPerFrame);
    EXPECT_EQ(a.mBytesPerPacket, expect.mBytesPerPacket);
    EXPECT_EQ(a.mFramesPerPacket, 1u);
    EXPECT_EQ(desc.bitRate(),
              uint32_t(a.mSampleRate) * a.mChannelsPerFrame * ((a.mBitsPerChannel + 7) / 8) * 8);
    std::unique_ptr<Kelvo_AudioChannelLayout> layout(desc.channelLayout());
    ASSERT_NE(layout, nullptr) << desc.Error();
    if (layout->channelLayoutTag() != kAudioChannelLayoutTag_UseChannelBitmap) {
        EXPECT_EQ(layout->channelsCount(), expect.mChannelsPerFrame);
    }
    char* text = nullptr;
    EXPECT_EQ(desc.settingsToString(text), 0);
    EXPECT_NE(text, nullptr);
    delete[] text;
}

// A twentieth of a second of samples of the stream: integers with the bits below their size
// clear, floats holding numbers (not bit patterns ffmpeg may change).
std::string samplesOf(const AudioStreamBasicDescription& a) {
    const uint32_t bytes = (a.mBitsPerChannel + 7) / 8;
    const size_t count = size_t(a.mSampleRate / 20) * a.mChannelsPerFrame;
    const bool big = (a.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    std::string out(count * bytes, '\0');
    for (size_t i = 0; i < count; ++i) {
        uint8_t v[8] = {};
        if (a.mFormatFlags & kAudioFormatFlagIsFloat) {
            const double x = double(int64_t(i * 7919 % 2001) - 1000) / 999.0;
            if (bytes == 4) {
                const float f = float(x);
                std::memcpy(v, &f, 4);
            } else {
                std::memcpy(v, &x, 8);
            }
        } else {
            uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
            x &= ~uint64_t(0) << (bytes * 8 - a.mBitsPerChannel);
            std::memcpy(v, &x, bytes); // little-endian host
        }
        for (uint32_t b = 0; b < bytes; ++b)
            out[i * bytes + b] = char(big ? v[bytes - 1 - b] : v[b]);
    }
    return out;
}

// The channel layout a track of `channels` is given: mono, stereo or 5.1.
Kelvo_AudioChannelLayout layoutFor(uint32_t channels) {
    Kelvo_AudioChannelLayout layout;
    if (channels == 1) layout.channelLayoutTag(kAudioChannelLayoutTag_Mono);
    if (channels == 6) layout.channelLayoutTag((121u << 16) | 6);
    return layout;
}

// Writes each description with its samples as a track of one movie file, then checks the file:
// we read back every description as it was made, ffprobe names the kind, its rate and channels,
// and ffmpeg decodes each track to the bytes stored.
void checkTracksInFile(std::vector<PcmTrack>& tracks, const std::string& path) {
    for (PcmTrack& t : tracks) {
        SCOPED_TRACE(t.label);
        ASSERT_EQ(t.desc->Error(), 0);
        expectStream(*t.desc, t.expect);
        t.samples = samplesOf(t.expect);
    }
    FSSpec spec;
    FSPathMakeFSSpec(path.c_str(), &spec);
    int16_t ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile, &ref, &movie), noErr);
    for (const PcmTrack& t : tracks) {
        const uint32_t frames = uint32_t(t.expect.mSampleRate / 20);
        Track track = NewMovieTrack(movie, 0, 0, 0x100);
        Media media = NewTrackMedia(track, SoundMediaType, TimeScale(t.expect.mSampleRate), nullptr, 0);
        ASSERT_EQ(AddMediaSample2(
                      media, reinterpret_cast<const uint8_t*>(t.samples.data()), ByteCount(t.samples.size()),
                      1, 0, reinterpret_cast<SampleDescriptionHandle>(t.desc->handle()), frames, 0, nullptr),
                  noErr)
            << t.label;
        ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1), noErr);
    }
    ASSERT_EQ(AddMovieResource(movie, ref, nullptr, nullptr), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
    DisposeMovie(movie);

    {
        Kelvo_Movie back(path.c_str());
        ASSERT_TRUE(back.qtObjIsValid()) << back.Error();
        ASSERT_EQ(GetMovieTrackCount(back.movie()), int32_t(tracks.size()));
        for (size_t i = 0; i < tracks.size(); ++i) {
            SCOPED_TRACE(tracks[i].label + " read back");
            Kelvo_SndDesc read(GetTrackMedia(GetMovieIndTrack(back.movie(), int32_t(i + 1))), 1);
            ASSERT_EQ(read.Error(), 0);
            expectStream(read, tracks[i].expect);
        }
    }

    // One line a stream: codec, rate, channels and bits of a sample.
    std::istringstream probe(
        testsupport::run("ffprobe -v error -show_entries "
                         "stream=codec_name,sample_rate,channels,bits_per_sample -of csv=p=0 '" +
                         path + "' 2>&1"));
    std::string decodeAll = "ffmpeg -v error -y -i '" + path + "'";
    for (size_t i = 0; i < tracks.size(); ++i) {
        const PcmTrack& t = tracks[i];
        SCOPED_TRACE(t.label + " in ffprobe");
        std::string line;
        std::getline(probe, line);
        const uint32_t bytes = (t.expect.mBitsPerChannel + 7) / 8;
        EXPECT_EQ(line, "pcm_" + t.ffmpegFormat + "," + std::to_string(int(t.expect.mSampleRate)) + "," +
                            std::to_string(t.expect.mChannelsPerFrame) + "," + std::to_string(bytes * 8));
        decodeAll += " -map 0:a:" + std::to_string(i) + " -f " + t.ffmpegFormat + " '" + path + "." +
                     std::to_string(i) + "'";
    }
    int status = -1;
    const std::string errors = testsupport::run(decodeAll + " </dev/null 2>&1", &status);
    ASSERT_EQ(status, 0) << errors;
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(tracks[i].label + " decoded by ffmpeg");
        const std::string decoded = testsupport::readFile(path + "." + std::to_string(i));
        EXPECT_TRUE(decoded == tracks[i].samples)
            << decoded.size() << " bytes decoded of " << tracks[i].samples.size();
    }
}

struct Shape {
    int rate;
    uint32_t channels;
    bool interleaved;
};
// Version 1 holds the first two; the rest need version 2 (a rate beyond 16 bits, six channels,
// channels apart).
const Shape kShapes[] = {{8000, 1, true},   {44100, 2, true},  {96000, 2, true}, {48000, 6, true},
                         {11025, 1, false}, {32000, 2, false}, {22050, 6, false}};

std::string labelOf(const Kind& k, const Shape& sh) {
    return std::string(k.format) + "/" + std::to_string(k.bits) + "-bit " + std::to_string(sh.rate) + "Hz x" +
           std::to_string(sh.channels) + (sh.interleaved ? "" : " apart");
}

} // namespace

TEST(SoundDescriptionFiles, EveryPcmKindMadeOrSetIsReadAlikeByFfmpeg) {
    if (!haveMoviePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ScratchDir dir("sound-description-kinds");
    // Each way of making a description of a stream: the stream constructor (with a layout), the
    // stream setter on a new description and on one of another kind, and the layout setter.
    enum Maker { FromStream, SetOnNew, SetOverAnother, LayoutSet };
    for (Maker maker : {FromStream, SetOnNew, SetOverAnother, LayoutSet}) {
        SCOPED_TRACE("maker " + std::to_string(int(maker)));
        std::vector<PcmTrack> tracks;
        for (const Kind& k : kKinds)
            for (const Shape& sh : kShapes) {
                PcmTrack t;
                t.label = labelOf(k, sh);
                t.expect = pcm(sh.rate, sh.channels, k.bits, k.flags, sh.interleaved);
                t.ffmpegFormat = k.format;
                Kelvo_AudioStreamDescriptor stream(&t.expect);
                Kelvo_AudioChannelLayout layout = layoutFor(sh.channels);
                switch (maker) {
                case FromStream:
                    t.desc = std::make_unique<Kelvo_SndDesc>(&stream, &layout);
                    break;
                case SetOnNew:
                    t.desc = std::make_unique<Kelvo_SndDesc>();
                    EXPECT_EQ(t.desc->dataStreamDesc(&stream), 0) << t.label;
                    break;
                case SetOverAnother: {
                    const AudioStreamBasicDescription other = pcm(22050, 2, 8, kAudioFormatFlagIsPacked);
                    Kelvo_AudioStreamDescriptor otherStream(&other);
                    Kelvo_AudioChannelLayout stereo;
                    t.desc = std::make_unique<Kelvo_SndDesc>(&otherStream, &stereo);
                    EXPECT_EQ(t.desc->dataFormat(), FOUR_CHAR_CODE("raw "));
                    EXPECT_EQ(t.desc->dataStreamDesc(&stream), 0) << t.label;
                    break;
                }
                case LayoutSet:
                    t.desc = std::make_unique<Kelvo_SndDesc>(&stream, nullptr);
                    EXPECT_EQ(t.desc->channelLayout(&layout), 0) << t.label;
                    break;
                }
                tracks.push_back(std::move(t));
            }
        checkTracksInFile(tracks, dir.file("maker" + std::to_string(int(maker)) + ".mov"));
    }
}

// Sound settings name a kind by the format and sample size alone: each is written so that we
// and ffmpeg read the same kind ('lpcm' and 'NONE' as the platform's native samples, sizes the
// older format cannot say to every reader as the kind they stand for).
TEST(SoundDescriptionFiles, SettingsOfEveryPcmKindAreReadAlikeByFfmpeg) {
    if (!haveMoviePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ScratchDir dir("sound-description-settings");
    const struct Setting {
        OSType format;
        int16_t bits;
        const char* ffmpegFormat;
        uint32_t flags;
    } settings[] = {
        {FOUR_CHAR_CODE("twos"), 8, "s8", kInt},
        {FOUR_CHAR_CODE("sowt"), 8, "s8", kInt},
        {FOUR_CHAR_CODE("lpcm"), 8, "s8", kInt},
        {FOUR_CHAR_CODE("raw "), 8, "u8", kAudioFormatFlagIsPacked},
        {FOUR_CHAR_CODE("NONE"), 8, "u8", kAudioFormatFlagIsPacked},
        {FOUR_CHAR_CODE("sowt"), 16, "s16le", kInt},
        {FOUR_CHAR_CODE("twos"), 16, "s16be", kInt | kBig},
        {FOUR_CHAR_CODE("lpcm"), 16, "s16be", kInt | kBig},
        {FOUR_CHAR_CODE("NONE"), 16, "s16be", kInt | kBig},
        {FOUR_CHAR_CODE("raw "), 16, "s16be", kInt | kBig},
        {FOUR_CHAR_CODE("sowt"), 24, "s24le", kInt},
        {FOUR_CHAR_CODE("in24"), 24, "s24be", kInt | kBig},
        {FOUR_CHAR_CODE("twos"), 24, "s24be", kInt | kBig},
        {FOUR_CHAR_CODE("lpcm"), 24, "s24be", kInt | kBig},
        {FOUR_CHAR_CODE("NONE"), 24, "s24be", kInt | kBig},
        {FOUR_CHAR_CODE("raw "), 24, "s24be", kInt | kBig},
        {FOUR_CHAR_CODE("sowt"), 32, "s32le", kInt},
        {FOUR_CHAR_CODE("in32"), 32, "s32be", kInt | kBig},
        {FOUR_CHAR_CODE("twos"), 32, "s32be", kInt | kBig},
        {FOUR_CHAR_CODE("lpcm"), 32, "s32be", kInt | kBig},
        {FOUR_CHAR_CODE("NONE"), 32, "s32be", kInt | kBig},
        {FOUR_CHAR_CODE("fl32"), 32, "f32be", kFloat | kBig},
        {FOUR_CHAR_CODE("fl64"), 64, "f64be", kFloat | kBig},
        {FOUR_CHAR_CODE("twos"), 12, "s16be", kHigh | kBig},
        {FOUR_CHAR_CODE("sowt"), 12, "s16le", kHigh},
        {FOUR_CHAR_CODE("lpcm"), 12, "s16be", kHigh | kBig},
        {FOUR_CHAR_CODE("NONE"), 12, "s16be", kHigh | kBig},
        {FOUR_CHAR_CODE("twos"), 20, "s24be", kHigh | kBig},
        {FOUR_CHAR_CODE("sowt"), 20, "s24le", kHigh},
        {FOUR_CHAR_CODE("raw "), 20, "s24be", kHigh | kBig},
    };
    std::vector<PcmTrack> tracks;
    for (const Setting& s : settings)
        for (const Shape& sh : kShapes) {
            // Settings hold a rate of 16 bits and interleaved channels only.
            if (sh.rate > 65535 || !sh.interleaved) continue;
            QTAtomContainer c = nullptr;
            ASSERT_EQ(QTNewAtomContainer(&c), noErr);
            QTAtom sound = 0;
            QTInsertChild(c, kParentAtomIsContainer, kQTSettingsSound, 1, 0, 0, nullptr, &sound);
            Kelvo_SndDesc values;
            values.dataFormat(s.format);
            values.qtSndRate(sh.rate);
            values.qtSndBits(s.bits);
            values.qtSndChannels(int16_t(sh.channels));
            ASSERT_EQ(values.FillQTAtomSettings(c), 0);

            PcmTrack t;
            const uint32_t f = s.format;
            t.label = std::string{char(f >> 24), char(f >> 16), char(f >> 8), char(f)} + "/" +
                      std::to_string(s.bits) + " x" + std::to_string(sh.channels);
            t.desc = std::make_unique<Kelvo_SndDesc>(c);
            QTDisposeAtomContainer(c);
            t.expect = pcm(sh.rate, sh.channels, uint32_t(s.bits), s.flags);
            t.ffmpegFormat = s.ffmpegFormat;
            // The settings' values stand as they were given wherever every reader takes them
            // for the same kind.
            if (s.bits % 8 == 0 &&
                !((f == FOUR_CHAR_CODE("raw ") || f == FOUR_CHAR_CODE("NONE")) && s.bits > 16)) {
                EXPECT_EQ(t.desc->descVersion(), 1) << t.label;
                EXPECT_EQ(t.desc->dataFormat(), f) << t.label;
            }
            tracks.push_back(std::move(t));
        }
    checkTracksInFile(tracks, dir.file("settings.mov"));
}

// A stream read from a file keeps the file's codec data, which says the file's byte order. Made
// into the other order, it is written by the stream constructor and the stream setter as the new
// kind, read so by us and ffmpeg alike: codec data that says otherwise is not kept. So is a
// 16-bit big-endian stream given codec data that says little-endian, set over a description of
// each older format that fixes 16 bits as big-endian.
TEST(SoundDescriptionFiles, StreamsTurnedToTheOtherByteOrderAreReadAlikeByFfmpeg) {
    if (!haveMoviePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ScratchDir dir("sound-other-order");
    const char* const from[] = {"s16le", "s16be", "s24le", "s24be", "s32le",
                                "s32be", "f32le", "f32be", "f64le", "f64be"};
    const struct {
        int rate;
        uint32_t channels;
    } shapes[] = {{7919, 1}, {44100, 2}, {48000, 6}, {96000, 2}};
    std::vector<PcmTrack> tracks;
    Handle littleCookie = nullptr;
    for (const auto& sh : shapes) {
        const std::string source = dir.file("from" + std::to_string(sh.rate) + ".mov");
        std::string make = "-f lavfi -i sine=sample_rate=" + std::to_string(sh.rate) + ":duration=0.01 -ac " +
                           std::to_string(sh.channels);
        for (size_t i = 0; i < std::size(from); ++i)
            make += " -map 0:a -c:a:" + std::to_string(i) + " pcm_" + from[i];
        ffmpeg(make + " '" + source + "'");
        Kelvo_Movie movie(source.c_str());
        ASSERT_TRUE(movie.qtObjIsValid()) << movie.Error();
        for (size_t i = 0; i < std::size(from); ++i) {
            const std::string kind = from[i];
            SCOPED_TRACE(kind + " at " + std::to_string(sh.rate));
            Kelvo_SndDesc read(GetTrackMedia(GetMovieIndTrack(movie.movie(), int32_t(i + 1))), 1);
            ASSERT_EQ(read.Error(), 0);
            std::unique_ptr<Kelvo_AudioStreamDescriptor> stream(read.dataStreamDesc());
            std::unique_ptr<Kelvo_AudioChannelLayout> layout(read.channelLayout());
            ASSERT_NE(stream, nullptr);
            ASSERT_NE(layout, nullptr);
            const bool little = kind.ends_with("le");
            ASSERT_EQ(stream->isDataBigEndian(), !little);
            stream->isDataBigEndian(little);
            // The codec data of a little-endian file, for the streams below.
            if (kind == "s24le" && !littleCookie) {
                littleCookie = stream->formatMagicCookie();
                ASSERT_EQ(HandToHand(&littleCookie), noErr);
            }
            const std::string to = kind.substr(0, 3) + (little ? "be" : "le");
            PcmTrack made{to + " made " + std::to_string(sh.rate), {}, *stream->streamDescription(), to, {}};
            made.desc = std::make_unique<Kelvo_SndDesc>(stream.get(), layout.get());
            EXPECT_EQ(made.desc->Error(), 0);
            tracks.push_back(std::move(made));
            PcmTrack set{to + " set " + std::to_string(sh.rate),
                         std::make_unique<Kelvo_SndDesc>(read),
                         *stream->streamDescription(),
                         to,
                         {}};
            EXPECT_EQ(set.desc->dataStreamDesc(stream.get()), 0);
            tracks.push_back(std::move(set));
        }
    }
    ASSERT_NE(littleCookie, nullptr);
    const AudioStreamBasicDescription s16be = pcm(22050, 2, 16, kInt | kBig);
    Kelvo_AudioStreamDescriptor given(&s16be);
    given.formatMagicCookie(littleCookie);
    DisposeHandle(littleCookie);
    for (OSType format :
         {FOUR_CHAR_CODE("twos"), FOUR_CHAR_CODE("lpcm"), FOUR_CHAR_CODE("raw "), FOUR_CHAR_CODE("NONE")}) {
        const std::string name{char(format >> 24), char(format >> 16), char(format >> 8), char(format)};
        PcmTrack set{"s16be set over " + name, std::make_unique<Kelvo_SndDesc>(), s16be, "s16be", {}};
        set.desc->dataFormat(format);
        set.desc->qtSndRate(22050);
        set.desc->qtSndBits(16);
        set.desc->qtSndChannels(2);
        EXPECT_EQ(set.desc->dataStreamDesc(&given), 0) << name;
        tracks.push_back(std::move(set));
    }
    tracks.push_back({"s16be made with little codec data",
                      std::make_unique<Kelvo_SndDesc>(&given, nullptr),
                      s16be,
                      "s16be",
                      {}});
    checkTracksInFile(tracks, dir.file("to.mov"));
}

// Kinds no description makes ffmpeg read alike are written as the format defines them, in version
// 2 with their flags, and read back exactly by us: ffmpeg takes 12 bits in 16 and 20 in 24 held in
// the low bits for samples of 16 and 24 bits, and channels apart for interleaved ones (it decodes
// their bytes in the order stored).
TEST(SoundDescriptionFiles, KindsFfmpegReadsOtherwiseAreWrittenAsTheFormatDefinesThem) {
    if (!haveMoviePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ScratchDir dir("sound-other-kinds");
    const struct {
        const char* ffmpegFormat;
        uint32_t bits, flags;
        bool interleaved;
    } kinds[] = {
        {"s16le", 12, kInt, true},  {"s16be", 12, kInt | kBig, true},
        {"s24le", 20, kInt, true},  {"s24be", 20, kInt | kBig, true},
        {"s16le", 16, kInt, false}, {"f32be", 32, kFloat | kBig, false},
    };
    std::vector<PcmTrack> tracks;
    for (const auto& k : kinds) {
        const AudioStreamBasicDescription a = pcm(8000, 2, k.bits, k.flags, k.interleaved);
        Kelvo_AudioStreamDescriptor stream(&a);
        PcmTrack t{labelOf({k.ffmpegFormat, k.bits, k.flags, 0}, {8000, 2, k.interleaved}),
                   std::make_unique<Kelvo_SndDesc>(&stream, nullptr),
                   a,
                   k.ffmpegFormat,
                   {}};
        EXPECT_EQ(t.desc->descVersion(), 2) << t.label;
        EXPECT_EQ(t.desc->dataFormat(), kAudioFormatLinearPCM) << t.label;
        tracks.push_back(std::move(t));
    }
    checkTracksInFile(tracks, dir.file("other-kinds.mov"));
}
