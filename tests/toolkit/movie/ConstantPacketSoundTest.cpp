// Sound descriptions of compressed streams whose packets are all of one size (IMA 4:1, MACE 3:1
// and 6:1, a-law, mu-law), made from a stream, by the stream setter or by the field setters:
// each reads back as the stream it was made for, here and in ffmpeg, which decodes movie files
// of them to the samples it decodes from its own.
#include "KelvoAudio.h"
#include "KelvoMovie.h"
#include "MovieFixtures.h"
#include "PcmKinds.h"
#include "PlatformAudio.h"
#include "PlatformMovieFiles.h"
#include "PlatformMovies.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace moviefixtures;
using testsupport::ScratchDir;

namespace {

struct PacketKind {
    const char* codec; // ffmpeg's name
    OSType format;
    uint32_t framesPerPacket, bytesPerChannel; // of a packet
    uint32_t bits;                             // a-law and mu-law: a byte a sample
};

const PacketKind kPacketKinds[] = {
    {"adpcm_ima_qt", FOUR_CHAR_CODE("ima4"), 64, 34, 0}, {"mace3", FOUR_CHAR_CODE("MAC3"), 6, 2, 0},
    {"mace6", FOUR_CHAR_CODE("MAC6"), 6, 1, 0},          {"pcm_alaw", FOUR_CHAR_CODE("alaw"), 1, 1, 8},
    {"pcm_mulaw", FOUR_CHAR_CODE("ulaw"), 1, 1, 8},
};

bool isMace(const PacketKind& k) {
    return k.format == FOUR_CHAR_CODE("MAC3") || k.format == FOUR_CHAR_CODE("MAC6");
}

std::string nameOf(OSType f) {
    return {char(f >> 24), char(f >> 16), char(f >> 8), char(f)};
}

AudioStreamBasicDescription streamOf(const PacketKind& k, double rate, uint32_t channels) {
    AudioStreamBasicDescription a{};
    a.mSampleRate = rate;
    a.mFormatID = k.format;
    a.mBytesPerPacket = k.bytesPerChannel * channels;
    a.mFramesPerPacket = k.framesPerPacket;
    a.mBytesPerFrame = k.bits ? channels : 0;
    a.mChannelsPerFrame = channels;
    a.mBitsPerChannel = k.bits;
    return a;
}

struct Shape {
    double rate;
    uint32_t channels;
};
// The old Macintosh rate of 22254.54... Hz, which 16.16 holds exactly.
const double kMacRate = 0x56EE8BA3 / 65536.0;
// Version 1 holds the first four; the rest need version 2 (a rate beyond 16 bits, six channels).
const Shape kShapes[] = {{7919, 1}, {kMacRate, 2}, {44100, 2}, {11025, 1}, {96000, 2}, {48000, 6}, {7919, 6}};

bool fitsVersion1(const Shape& sh) {
    return sh.channels <= 2 && sh.rate < 65536;
}

std::string labelOf(const PacketKind& k, const Shape& sh) {
    return nameOf(k.format) + " " + std::to_string(sh.rate) + "Hz x" + std::to_string(sh.channels);
}

// Each way a description of the stream is made.
enum Maker { FromStream, SetOnNew, SetOverAnother, Fields };
const char* const kMakerNames[] = {"from stream", "set on new", "set over another", "fields"};

Kelvo_AudioChannelLayout layoutFor(uint32_t channels) {
    Kelvo_AudioChannelLayout layout;
    if (channels == 1) layout.channelLayoutTag(kAudioChannelLayoutTag_Mono);
    if (channels == 6) layout.channelLayoutTag((121u << 16) | 6);
    return layout;
}

// A description made the maker's way; the field setters write what older writers put in a
// version-1 description: 16-bit samples decoded, and a packet's bytes in one channel and in all.
std::unique_ptr<Kelvo_SndDesc> make(Maker maker, const PacketKind& k, const Shape& sh) {
    const AudioStreamBasicDescription a = streamOf(k, sh.rate, sh.channels);
    Kelvo_AudioStreamDescriptor stream(&a);
    std::unique_ptr<Kelvo_SndDesc> d;
    switch (maker) {
    case FromStream: {
        Kelvo_AudioChannelLayout layout = layoutFor(sh.channels);
        d = std::make_unique<Kelvo_SndDesc>(&stream, &layout);
        break;
    }
    case SetOnNew:
        d = std::make_unique<Kelvo_SndDesc>();
        EXPECT_EQ(d->dataStreamDesc(&stream), 0);
        break;
    case SetOverAnother: {
        const AudioStreamBasicDescription other = pcmkinds::pcm(32000, 2, 16);
        Kelvo_AudioStreamDescriptor otherStream(&other);
        d = std::make_unique<Kelvo_SndDesc>(&otherStream, nullptr);
        EXPECT_EQ(d->dataStreamDesc(&stream), 0);
        break;
    }
    case Fields:
        d = std::make_unique<Kelvo_SndDesc>();
        d->dataFormat(k.format);
        d->qtFixSndRate(uint32_t(std::lround(sh.rate * 65536.0)));
        d->qtSndChannels(int16_t(sh.channels));
        d->qtSndBits(16);
        d->qtSamplesPerPacket(k.framesPerPacket);
        d->qtBytesPerPacket(k.bytesPerChannel);
        d->qtBytesPerFrame(k.bytesPerChannel * sh.channels);
        d->qtBytesPerSample(2);
        break;
    }
    return d;
}

// What we read of a description: the stream it was made for, every field of it, and the
// version-1 fields where other readers take the packet's size.
void expectKind(Kelvo_SndDesc& d, const PacketKind& k, const Shape& sh) {
    ASSERT_EQ(d.Error(), 0);
    EXPECT_EQ(d.descVersion(), fitsVersion1(sh) ? 1 : 2);
    EXPECT_EQ(d.dataFormat(), k.format);
    if (d.descVersion() == 1) {
        EXPECT_EQ(d.qtSamplesPerPacket(), k.framesPerPacket);
        EXPECT_EQ(d.qtBytesPerPacket(), k.bytesPerChannel);
        EXPECT_EQ(d.qtBytesPerFrame(), k.bytesPerChannel * sh.channels);
    }
    const AudioStreamBasicDescription expect = streamOf(k, sh.rate, sh.channels);
    std::unique_ptr<Kelvo_AudioStreamDescriptor> out(d.dataStreamDesc());
    ASSERT_NE(out, nullptr) << d.Error();
    const AudioStreamBasicDescription& a = *out->streamDescription();
    EXPECT_EQ(a.mSampleRate, expect.mSampleRate);
    EXPECT_EQ(a.mFormatID, expect.mFormatID);
    EXPECT_EQ(a.mFormatFlags, 0u);
    EXPECT_EQ(a.mBytesPerPacket, expect.mBytesPerPacket);
    EXPECT_EQ(a.mFramesPerPacket, expect.mFramesPerPacket);
    EXPECT_EQ(a.mBytesPerFrame, expect.mBytesPerFrame);
    EXPECT_EQ(a.mChannelsPerFrame, expect.mChannelsPerFrame);
    EXPECT_EQ(a.mBitsPerChannel, expect.mBitsPerChannel);
    EXPECT_EQ(d.bitRate(),
              uint32_t(std::lround(sh.rate * 8.0 * expect.mBytesPerPacket / expect.mFramesPerPacket)));
    std::unique_ptr<Kelvo_AudioChannelLayout> layout(d.channelLayout());
    ASSERT_NE(layout, nullptr) << d.Error();
    EXPECT_EQ(layout->channelsCount(), sh.channels);
    char* text = nullptr;
    EXPECT_EQ(d.settingsToString(text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("'" + nameOf(k.format) + "'"), std::string::npos) << text;
    delete[] text;
}

} // namespace

TEST(ConstantPacketSound, EveryWayOfMakingReadsBackAsTheStream) {
    for (Maker maker : {FromStream, SetOnNew, SetOverAnother, Fields})
        for (const PacketKind& k : kPacketKinds)
            for (const Shape& sh : kShapes) {
                if (maker == Fields && !fitsVersion1(sh)) continue;
                SCOPED_TRACE(labelOf(k, sh) + ", " + kMakerNames[maker]);
                std::unique_ptr<Kelvo_SndDesc> d = make(maker, k, sh);
                expectKind(*d, k, sh);
                // A copy of the handle reads the same.
                Kelvo_SndDesc copy(reinterpret_cast<SampleDescriptionHandle>(d->handle()));
                expectKind(copy, k, sh);
            }
}

// A description that could not be made answers every query with the status that says why.
TEST(ConstantPacketSound, QueriesOnADescriptionNotMadeAnswerItsStatus) {
    AudioStreamBasicDescription noChannels = streamOf(kPacketKinds[0], 22050, 2);
    noChannels.mChannelsPerFrame = 0;
    Kelvo_AudioStreamDescriptor refused(&noChannels);
    Kelvo_SndDesc fromRefused(&refused, nullptr);
    Kelvo_SndDesc fromNothing(nullptr, nullptr);
    Kelvo_SndDesc ofNoMedia(static_cast<Media>(nullptr), 1);
    const struct {
        Kelvo_SndDesc* d;
        int32_t status;
    } cases[] = {{&fromRefused, paramErr}, {&fromNothing, paramErr}, {&ofNoMedia, invalidMedia}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(c.d->Error(), c.status);
        EXPECT_EQ(c.d->channelLayout(), nullptr);
        EXPECT_EQ(c.d->Error(), c.status);
        EXPECT_EQ(c.d->dataStreamDesc(), nullptr);
        EXPECT_EQ(c.d->Error(), c.status);
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(c.d->settingsToString(text), c.status);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(c.d->bitRate(), 0u);
        EXPECT_EQ(c.d->Error(), c.status);
    }
}

// ---------------------------------------------------------------------------------------------
// Movie files of such tracks, written by us and read by ffmpeg.

namespace {

// What ffmpeg makes of one shape: each channel's IMA 4:1, a-law and mu-law packets (encoded by
// ffmpeg from a tone of its own) and the 16-bit samples it decodes from them.
struct Source {
    std::vector<std::string> packets[3], decoded[3]; // by kind (ima4, alaw, ulaw), then channel
};

int sourceIndex(const PacketKind& k) {
    return k.format == FOUR_CHAR_CODE("alaw") ? 1 : k.format == FOUR_CHAR_CODE("ulaw") ? 2 : 0;
}

Source encodeSource(const ScratchDir& dir, const Shape& sh, const std::string& tag) {
    const char* const codecs[] = {"adpcm_ima_qt", "pcm_alaw", "pcm_mulaw"};
    std::string exprs;
    for (uint32_t c = 0; c < sh.channels; ++c)
        exprs += std::string(c ? "|" : "") + "0.9*sin(" + std::to_string(419 * (c + 1)) + "*t)";
    const std::string file = dir.file(tag + ".mov");
    std::string make = "-f lavfi -i \"aevalsrc=" + exprs + ":s=" + std::to_string(int(sh.rate)) + ":d=0.05\"";
    std::string split = "-i '" + file + "'";
    int stream = 0;
    for (int kind = 0; kind < 3; ++kind)
        for (uint32_t c = 0; c < sh.channels; ++c, ++stream) {
            const std::string s = std::to_string(stream);
            make += " -map 0:a -filter:a:" + s + " \"pan=mono|c0=c" + std::to_string(c) + "\" -c:a:" + s +
                    " " + codecs[kind];
            const std::string out = dir.file(tag + "." + s);
            split += " -map 0:a:" + s + " -c copy -f data '" + out + ".packets' -map 0:a:" + s +
                     " -f s16le '" + out + ".pcm'";
        }
    ffmpeg(make + " '" + file + "'");
    ffmpeg(split);
    Source source;
    stream = 0;
    for (int kind = 0; kind < 3; ++kind)
        for (uint32_t c = 0; c < sh.channels; ++c, ++stream) {
            const std::string out = dir.file(tag + "." + std::to_string(stream));
            source.packets[kind].push_back(testsupport::readFile(out + ".packets"));
            source.decoded[kind].push_back(testsupport::readFile(out + ".pcm"));
        }
    return source;
}

// Packets of every channel: each channel's packet in turn, as the codecs lay out several
// channels. MACE, which ffmpeg does not encode, takes the IMA 4:1 bytes (any bytes are MACE).
std::string interleavePackets(const std::vector<std::string>& channels, uint32_t bytesPerChannel) {
    size_t packets = SIZE_MAX;
    for (const std::string& c : channels)
        packets = std::min(packets, c.size() / bytesPerChannel);
    std::string out;
    for (size_t p = 0; p < packets; ++p)
        for (const std::string& c : channels)
            out += c.substr(p * bytesPerChannel, bytesPerChannel);
    return out;
}

std::string interleaveSamples(const std::vector<std::string>& channels) {
    std::string out;
    for (size_t at = 0; at + 2 <= channels.front().size(); at += 2)
        for (const std::string& c : channels)
            out += c.substr(at, 2);
    return out;
}

struct PacketTrack {
    std::string label;
    const PacketKind* kind;
    Shape shape;
    std::unique_ptr<Kelvo_SndDesc> desc;
    std::string packets, decoded; // decoded: empty where ffmpeg decodes no such samples
};

// ffmpeg decodes IMA 4:1 and MACE of one or two channels only: a file holding more of them is
// one ffprobe does not read at all.
bool ffmpegDecodes(const PacketKind& k, const Shape& sh) {
    return sh.channels <= 2 || (!isMace(k) && k.format != FOUR_CHAR_CODE("ima4"));
}

// Writes each track's packets with its description into a new movie file at `path`, then reads
// every description back from the file as it was made.
void writeAndReadBack(const std::vector<PacketTrack*>& tracks, const std::string& path) {
    FSSpec spec;
    FSPathMakeFSSpec(path.c_str(), &spec);
    int16_t ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile, &ref, &movie), noErr);
    for (const PacketTrack* t : tracks) {
        const uint32_t packetBytes = t->kind->bytesPerChannel * t->shape.channels;
        Track track = NewMovieTrack(movie, 0, 0, 0x100);
        Media media = NewTrackMedia(track, SoundMediaType, TimeScale(t->shape.rate), nullptr, 0);
        ASSERT_EQ(AddMediaSample2(media, reinterpret_cast<const uint8_t*>(t->packets.data()),
                                  ByteCount(t->packets.size()), t->kind->framesPerPacket, 0,
                                  reinterpret_cast<SampleDescriptionHandle>(t->desc->handle()),
                                  t->packets.size() / packetBytes, 0, nullptr),
                  noErr)
            << t->label;
        ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1), noErr);
    }
    ASSERT_EQ(AddMovieResource(movie, ref, nullptr, nullptr), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
    DisposeMovie(movie);

    Kelvo_Movie back(path.c_str());
    ASSERT_TRUE(back.qtObjIsValid()) << back.Error();
    ASSERT_EQ(GetMovieTrackCount(back.movie()), int32_t(tracks.size()));
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(tracks[i]->label + " read back");
        Kelvo_SndDesc read(GetTrackMedia(GetMovieIndTrack(back.movie(), int32_t(i + 1))), 1);
        expectKind(read, *tracks[i]->kind, tracks[i]->shape);
    }
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

} // namespace

TEST(ConstantPacketSound, MovieFilesOfThemAreReadAlikeByFfmpeg) {
    if (!haveMoviePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ScratchDir dir("constant-packet-sound");
    std::vector<Source> sources;
    for (size_t i = 0; i < std::size(kShapes); ++i)
        sources.push_back(encodeSource(dir, kShapes[i], "source" + std::to_string(i)));

    for (Maker maker : {FromStream, SetOnNew, SetOverAnother, Fields}) {
        SCOPED_TRACE(kMakerNames[maker]);
        std::vector<PacketTrack> tracks;
        for (const PacketKind& k : kPacketKinds)
            for (size_t i = 0; i < std::size(kShapes); ++i) {
                const Shape& sh = kShapes[i];
                if (maker == Fields && !fitsVersion1(sh)) continue;
                PacketTrack t{labelOf(k, sh), &k, sh, make(maker, k, sh), {}, {}};
                const int from = sourceIndex(k);
                t.packets = interleavePackets(sources[i].packets[from], k.bytesPerChannel);
                if (!isMace(k)) t.decoded = interleaveSamples(sources[i].decoded[from]);
                ASSERT_FALSE(t.packets.empty()) << t.label;
                tracks.push_back(std::move(t));
            }
        std::vector<PacketTrack*> decodable, other;
        for (PacketTrack& t : tracks)
            (ffmpegDecodes(*t.kind, t.shape) ? decodable : other).push_back(&t);
        const std::string path = dir.file("maker" + std::to_string(int(maker)));
        writeAndReadBack(decodable, path + ".mov");
        if (!other.empty()) writeAndReadBack(other, path + "-six.mov");

        // ffprobe names the codec, its tag, the rate and the channels; ffmpeg decodes each track
        // (whatever its edits say) to the samples it decodes from its own packets, and MACE to
        // as many samples as the packets hold.
        std::istringstream probe(testsupport::run(
            "ffprobe -v error -show_entries stream=codec_name,codec_tag_string,sample_rate,channels "
            "-of csv=p=0 '" +
            path + ".mov' 2>&1"));
        std::string decodeAll = "-ignore_editlist 1 -i '" + path + ".mov'";
        for (size_t i = 0; i < decodable.size(); ++i) {
            const PacketTrack& t = *decodable[i];
            SCOPED_TRACE(t.label + " in ffprobe");
            std::string line;
            std::getline(probe, line);
            EXPECT_EQ(line, std::string(t.kind->codec) + "," + nameOf(t.kind->format) + "," +
                                std::to_string(int(t.shape.rate)) + "," + std::to_string(t.shape.channels));
            decodeAll +=
                " -map 0:a:" + std::to_string(i) + " -f s16le '" + path + "." + std::to_string(i) + "'";
        }
        ffmpeg(decodeAll);
        for (size_t i = 0; i < decodable.size(); ++i) {
            const PacketTrack& t = *decodable[i];
            SCOPED_TRACE(t.label + " decoded by ffmpeg");
            const std::string decoded = testsupport::readFile(path + "." + std::to_string(i));
            if (isMace(*t.kind)) {
                const size_t packets = t.packets.size() / (t.kind->bytesPerChannel * t.shape.channels);
                EXPECT_EQ(decoded.size(), packets * t.kind->framesPerPacket * t.shape.channels * 2);
            } else {
                EXPECT_TRUE(decoded == t.decoded)
                    << decoded.size() << " bytes decoded of " << t.decoded.size();
            }
        }

        // Six channels of IMA 4:1 or MACE: ffmpeg, which has no decoder of them, still names the
        // codec, its tag, the rate and a layout of six channels.
        std::istringstream streams(testsupport::run("ffmpeg -hide_banner -i '" + path + "-six.mov' 2>&1"));
        size_t at = 0;
        for (std::string line; std::getline(streams, line);) {
            if (line.find("Stream #0:") == std::string::npos) continue;
            ASSERT_LT(at, other.size()) << line;
            const PacketTrack& t = *other[at++];
            SCOPED_TRACE(t.label + " in ffmpeg");
            const std::string expect = "Audio: " + std::string(t.kind->codec) + " (" +
                                       nameOf(t.kind->format) + " / " +
                                       hex32(__builtin_bswap32(t.kind->format)) + "), " +
                                       std::to_string(int(t.shape.rate)) + " Hz, 5.1";
            EXPECT_NE(line.find(expect), std::string::npos) << line;
        }
        EXPECT_EQ(at, other.size());
    }
}
