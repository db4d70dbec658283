// Reading movie files: files made by ffmpeg open with the tracks, tables and descriptions ffprobe
// reports and give back the very bytes ffmpeg stored; files our writer makes read back to the
// same model; damaged files give a status.
#include "PlatformAudio.h"
#include "PlatformDataRef.h"
#include "PlatformEndian.h"
#include "PlatformFixed.h"
#include "PlatformMemory.h"
#include "PlatformMovieFiles.h"
#include "PlatformMovieModelExtras.h"
#include "PlatformMoviePlayback.h"
#include "PlatformMovies.h"
#include "PlatformPendingCalls.h"
#include "PlatformProperties.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::ScratchDir;

// Both tools must be present: ffmpeg makes and re-extracts each file, and ffprobe reports the
// tables the file is checked against. Every test that calls this skips when either one is absent.
bool haveFFmpeg() {
    return testsupport::haveCommand("ffmpeg") && testsupport::haveCommand("ffprobe");
}

// Runs ffmpeg quietly; the test fails when it does.
void ffmpeg(const std::string& args) {
    int status = 0;
    // Stdin is /dev/null so ffmpeg never waits on the terminal. -y overwrites an output that is
    // already there. Stderr joins stdout, so the error text lands in run's returned output, which
    // is dropped; only the status is checked.
    run("ffmpeg -v error -y " + args + " </dev/null 2>&1", &status);
    // Being an ASSERT inside a void helper, a failure here returns from this function only. The
    // arguments are printed with it to show which command failed.
    ASSERT_EQ(status, 0) << args;
}

std::map<std::string, std::string> probeStream(const std::string& path, int stream) {
    // -count_packets makes ffprobe read every packet so nb_read_packets is filled in. The default
    // writer with nw=1 prints bare key=value lines with no section wrappers, which keyValues turns
    // into the map. One stream is chosen by its index.
    const std::string out = run("ffprobe -v error -select_streams " + std::to_string(stream) +
                                " -count_packets -show_streams -of default=nw=1 '" + path + "'");
    return testsupport::keyValues(out);
}

Handle aliasOf(const std::string& path) {
    Handle h = nullptr;
    // The 'alis' reference here is the path's bytes with their terminating NUL, hence size + 1.
    // The caller owns the returned handle and disposes of it.
    EXPECT_EQ(PtrToHand(path.c_str(), &h, Size(path.size() + 1)), noErr);
    return h;
}

FSSpec specOf(const std::string& path) {
    FSSpec spec{};
    // snprintf cuts the path to the size of spec.path and always terminates it; the rest of the
    // spec stays zeroed.
    std::snprintf(spec.path, sizeof spec.path, "%s", path.c_str());
    return spec;
}

Movie openPath(const std::string& path, OSErr* err = nullptr, int16_t flags = newMovieActive) {
    Handle ref = aliasOf(path);
    Movie movie = nullptr;
    int16_t id = 0;
    const OSErr e = NewMovieFromDataRef(&movie, flags, &id, ref, FOUR_CHAR_CODE("alis"));
    // The reference handle lives only for the call: it is disposed as soon as NewMovieFromDataRef
    // returns, whether or not a movie was made.
    DisposeHandle(ref);
    // err is optional. On failure the movie returned is whatever the call left, which the tests
    // expect to be null.
    if (err) *err = e;
    return movie;
}

// Every sample of the media, in decode order, as one string of bytes.
std::string mediaBytes(Media media) {
    std::string out;
    // The loop walks decode time up to the media's decode duration. A failed query ends it early
    // with the bytes gathered so far.
    const int64_t end = GetMediaDecodeDuration(media);
    for (TimeValue64 t = 0; t < end;) {
        ByteCount size = 0;
        TimeValue64 decodeTime = 0, duration = 0;
        ItemCount count = 0;
        // First pass with no buffer. It reports the byte size of a run of up to 1 << 20 samples at
        // t, the run's decode time, each sample's duration and how many samples the run holds.
        if (GetMediaSample2(media, nullptr, 0, &size, t, &decodeTime, &duration, nullptr, nullptr, nullptr,
                            1 << 20, &count, nullptr) != noErr)
            break;
        // The second call fills a buffer of exactly that size and may lower size to what it wrote.
        std::string bytes(size, '\0');
        EXPECT_EQ(GetMediaSample2(media, reinterpret_cast<uint8_t*>(bytes.data()), size, &size, t, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 1 << 20, &count, nullptr),
                  noErr);
        out += bytes;
        // The next run starts after this one: a run of 5 samples of duration 2 that decodes at 10
        // moves t to 20. A zero duration counts as 1, so t always moves forward and the loop ends.
        t = decodeTime + TimeValue64(count) * std::max<TimeValue64>(duration, 1);
    }
    return out;
}

Media mediaOfType(Movie movie, OSType type) {
    // Takes the first track whose media is of the type; null when the movie has no such track.
    Track t = GetMovieIndTrackType(movie, 1, type, movieTrackMediaType);
    return t ? GetTrackMedia(t) : nullptr;
}

// Copies the fixed part of a sample description into D. A handle smaller than D, as when the index
// is out of range or the call fails, leaves D zeroed, so the field checks fail rather than read
// past the handle.
template <class D> D descriptionOf(Media media, int32_t index = 1) {
    Handle h = NewHandle(0);
    GetMediaSampleDescription(media, index, reinterpret_cast<SampleDescriptionHandle>(h));
    D d{};
    if (GetHandleSize(h) >= Size(sizeof d)) std::memcpy(&d, *h, sizeof d);
    DisposeHandle(h);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Files made by ffmpeg.

struct FFmpegCase {
    // Turned into the test's name, with '-' made '_'.
    const char* name;
    const char* make;      // the inputs and codecs of ffmpeg
    OSType video;          // the video codec's four characters, 0 for none
    const char* rawFormat; // what `-c copy -f` gives for the sound track's samples, null for none
    // The four characters the sound description's dataFormat must hold, 0 when the file has no
    // sound track.
    OSType sound;
    // The version the sound description must carry.
    int soundVersion;
};

// Each case makes one file: video and sound, video only, or sound only. The expected version
// follows the format: 96000 Hz does not fit in 16 bits, so the lpcm case expects version 2, while
// 24-bit samples at 8000 Hz expect version 1.
const FFmpegCase kFFmpegCases[] = {
    {"raw-sowt",
     "-f lavfi -i testsrc=size=16x8:rate=5:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
     "-ac 2 -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16le",
     FOUR_CHAR_CODE("raw "), "s16le", FOUR_CHAR_CODE("sowt"), 0},
    {"mjpeg-twos",
     "-f lavfi -i testsrc=size=32x16:rate=10:duration=1 -f lavfi -i sine=sample_rate=11025:duration=1 "
     "-c:v mjpeg -c:a pcm_s16be",
     FOUR_CHAR_CODE("jpeg"), "s16be", FOUR_CHAR_CODE("twos"), 0},
    {"png", "-f lavfi -i testsrc=size=16x16:rate=4:duration=1 -c:v png", FOUR_CHAR_CODE("png "), nullptr, 0,
     0},
    {"lpcm-v2", "-f lavfi -i sine=sample_rate=96000:duration=0.5 -c:a pcm_s16le", 0, "s16le",
     FOUR_CHAR_CODE("lpcm"), 2},
    {"in24-v1", "-f lavfi -i sine=sample_rate=8000:duration=0.5 -c:a pcm_s24le", 0, "s24le",
     FOUR_CHAR_CODE("in24"), 1},
};

// No state of its own; each case comes from GetParam.
class FFmpegFiles : public ::testing::TestWithParam<FFmpegCase> {};

TEST_P(FFmpegFiles, OpenWithTheirTablesAndGiveBackTheStoredBytes) {
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg missing";
    const FFmpegCase& c = GetParam();
    ScratchDir dir("mreader-ff");
    const std::string file = dir.file("in.mov");
    // The output path goes last, quoted, after the case's inputs and codecs.
    ffmpeg(std::string(c.make) + " '" + file + "'");

    OSErr err = noErr;
    Movie movie = openPath(file, &err);
    ASSERT_EQ(err, noErr);
    ASSERT_NE(movie, nullptr);
    // A movie freshly read holds nothing the file does not already hold, so it reads as unchanged.
    EXPECT_FALSE(HasMovieChanged(movie));
    // One track per codec the case names: mjpeg-twos expects 2, png 1.
    EXPECT_EQ(GetMovieTrackCount(movie), (c.video ? 1 : 0) + (c.sound ? 1 : 0));
    // In every case's command the video input comes before the sound input. The stream index asked
    // of ffprobe therefore steps up after each track is checked.
    int stream = 0;
    if (c.video) {
        const auto probe = probeStream(file, stream++);
        Media media = mediaOfType(movie, VideoMediaType);
        ASSERT_NE(media, nullptr);
        // The sample count must equal the packets ffprobe counted, one sample per packet.
        EXPECT_EQ(std::to_string(GetMediaSampleCount(media)), probe.at("nb_read_packets"));
        const auto d = descriptionOf<ImageDescription>(media);
        EXPECT_EQ(d.cType, c.video);
        EXPECT_EQ(std::to_string(d.width), probe.at("width"));
        EXPECT_EQ(std::to_string(d.height), probe.at("height"));
        // The track lasts what ffprobe says, in the movie's scale.
        const double seconds = double(GetMovieDuration(movie)) / GetMovieTimeScale(movie);
        EXPECT_NEAR(seconds, std::stod(probe.at("duration")), 0.01);
        // -c copy with a raw muxer writes the packets' bytes one after another. The output file is
        // therefore the stored samples unchanged, the same string mediaBytes builds.
        ffmpeg("-i '" + file + "' -map 0:v -c copy -f rawvideo '" + dir.file("v.bin") + "'");
        EXPECT_EQ(mediaBytes(media), readFile(dir.file("v.bin")));
    }
    if (c.sound) {
        const auto probe = probeStream(file, stream++);
        Media media = mediaOfType(movie, SoundMediaType);
        ASSERT_NE(media, nullptr);
        const auto d = descriptionOf<SoundDescription>(media);
        EXPECT_EQ(d.dataFormat, c.sound);
        EXPECT_EQ(d.version, c.soundVersion);
        // The media's time scale is the sample rate. Its decode duration in those units must
        // therefore equal ffprobe's duration_ts, the stream's length in ticks of its time base.
        EXPECT_EQ(std::to_string(GetMediaTimeScale(media)), probe.at("sample_rate"));
        EXPECT_EQ(GetMediaDecodeDuration(media), std::stoll(probe.at("duration_ts")));
        ffmpeg("-i '" + file + "' -map 0:a -c copy -f " + c.rawFormat + " '" + dir.file("a.bin") + "'");
        const std::string expected = readFile(dir.file("a.bin"));
        // Checked so that an extraction that produced nothing cannot pass by matching empty media.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(mediaBytes(media), expected);
    }
    DisposeMovie(movie);
}

// gtest names take only letters, digits and underscores, so 'raw-sowt' becomes raw_sowt.
INSTANTIATE_TEST_SUITE_P(Peers, FFmpegFiles, ::testing::ValuesIn(kFFmpegCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

// Fragmented files hold their samples in movie fragments, which are not read: they are refused
// when opened, whether the movie atom holds no samples or the first ones only. The same movie
// written whole opens with every frame.
TEST(MovieFileRead, FragmentedFilesAreRefused) {
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg missing";
    ScratchDir dir("mreader-frag");
    // Two seconds at 10 frames a second gives the 20 frames the whole file must hold at the end.
    const std::string input = "-f lavfi -i testsrc=size=32x16:rate=10:duration=2 -g 5 -c:v mjpeg ";
    const struct {
        const char* name;
        const char* flags;
    } cases[] = {
        {"empty.mp4", "-movflags frag_keyframe+empty_moov"},
        {"empty.mov", "-movflags frag_keyframe+empty_moov"},
        {"first-in-moov.mp4", "-movflags frag_keyframe"},
        {"base-moof.mp4", "-movflags frag_keyframe+empty_moov+default_base_moof"},
        {"by-duration.mov", "-movflags empty_moov -frag_duration 500000"},
    };
    // Each layout must fail the same way, with badPublicMovieAtom and no movie. A movie that does
    // come back is disposed so it does not outlive its case.
    for (const auto& c : cases) {
        // Adds the file name to every failure in this pass.
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        ffmpeg(input + c.flags + " '" + file + "'");
        OSErr err = noErr;
        Movie movie = openPath(file, &err);
        EXPECT_EQ(movie, nullptr);
        EXPECT_EQ(err, badPublicMovieAtom);
        if (movie) DisposeMovie(movie);
    }
    const std::string whole = dir.file("whole.mp4");
    // No movie flags: the samples stay in the movie atom's tables.
    ffmpeg(input + "'" + whole + "'");
    OSErr err = noErr;
    Movie movie = openPath(whole, &err);
    ASSERT_EQ(err, noErr);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetMediaSampleCount(mediaOfType(movie, VideoMediaType)), 20);
    DisposeMovie(movie);
}

// Old writers count sound samples as one byte each; the description tells the bytes per frame.
TEST(MovieFileRead, SoundTablesOfOneByteSamplesTakeTheFrameSize) {
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg missing";
    ScratchDir dir("mreader-old-sound");
    const std::string file = dir.file("s.mov");
    ffmpeg("-f lavfi -i sine=sample_rate=8000:duration=0.5 -ac 2 -c:a pcm_s16le '" + file + "'");
    ffmpeg("-i '" + file + "' -map 0:a -c copy -f s16le '" + dir.file("a.bin") + "'");
    std::string bytes = readFile(file);
    // The file has one track, so the first 'stsz' is its table. at is where the four letters
    // begin, so at + 8 skips them and the version and flags to reach the constant sample size.
    const size_t at = bytes.find("stsz");
    ASSERT_NE(at, std::string::npos);
    // ffmpeg stores 4, one frame of 2 channels of 2 bytes.
    ASSERT_EQ(platform::loadBE32(bytes.data() + at + 8), 4u);
    // Set to 1, the table counts single bytes, as old writers do. The samples read must still
    // equal the extracted bytes, sized by the description's frame instead of the table.
    platform::storeBE32(reinterpret_cast<uint8_t*>(&bytes[at + 8]), 1);
    testsupport::writeFile(file, bytes);
    Movie movie = openPath(file);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(mediaBytes(mediaOfType(movie, SoundMediaType)), readFile(dir.file("a.bin")));
    DisposeMovie(movie);
}

// A version-2 description of channels kept apart counts one channel's bytes a packet: a table of
// one-byte samples still takes the frame of every channel.
TEST(MovieFileRead, SoundTablesOfOneByteSamplesApartTakeEveryChannel) {
    ScratchDir dir("mreader-old-sound-apart");
    const std::string file = dir.file("apart.mov");
    const uint32_t channels = 3;
    // Fields in order: 8000 Hz, linear PCM, signed packed non-interleaved, 2 bytes a packet, 1
    // frame a packet, 2 bytes a frame, 3 channels, 16 bits. Non-interleaved, a frame counts one
    // channel's 2 bytes, not the 6 of all three.
    const AudioStreamBasicDescription asbd{8000.0,
                                           kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                                               kAudioFormatFlagIsNonInterleaved,
                                           2,
                                           1,
                                           2,
                                           channels,
                                           16,
                                           0};
    SoundDescriptionHandle desc = nullptr;
    ASSERT_EQ(QTSoundDescriptionCreate(&asbd, nullptr, 0, nullptr, 0,
                                       kQTSoundDescriptionKind_Movie_AnyVersion, &desc),
              noErr);
    // 800 frames of three 2-byte channels: 4800 bytes. The pattern i * 13 changes from byte to
    // byte, so a reordering or a short read shows.
    std::string samples(800 * 2 * channels, '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = char(i * 13);
    FSSpec spec;
    FSPathMakeFSSpec(file.c_str(), &spec);
    int16_t ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile, &ref, &movie), noErr);
    // 0x100 is full volume in 8.8 fixed point. The media's scale of 8000 makes each frame one
    // unit.
    Track track = NewMovieTrack(movie, 0, 0, 0x100);
    Media media = NewTrackMedia(track, SoundMediaType, 8000, nullptr, 0);
    // One call adds all 800 frames, each of duration 1.
    ASSERT_EQ(AddMediaSample2(media, reinterpret_cast<const uint8_t*>(samples.data()),
                              ByteCount(samples.size()), 1, 0,
                              reinterpret_cast<SampleDescriptionHandle>(desc), 800, 0, nullptr),
              noErr);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1), noErr);
    // The movie is written into the open file before it is closed.
    ASSERT_EQ(AddMovieResource(movie, ref, nullptr, nullptr), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
    DisposeMovie(movie);

    std::string bytes = readFile(file);
    const size_t at = bytes.find("stsz");
    ASSERT_NE(at, std::string::npos);
    // Our writer stores the frame of every channel, 2 * 3 = 6; that is checked before it is
    // rewritten.
    ASSERT_EQ(platform::loadBE32(bytes.data() + at + 8), 2 * channels);
    // Rewritten to 1, the table still has to give back all 4800 bytes in their order.
    platform::storeBE32(reinterpret_cast<uint8_t*>(&bytes[at + 8]), 1);
    testsupport::writeFile(file, bytes);
    Movie back = openPath(file);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mediaBytes(mediaOfType(back, SoundMediaType)), samples);
    DisposeMovie(back);
}

// ---------------------------------------------------------------------------------------------
// Every kind of uncompressed sound ffmpeg writes.

namespace {

// G.711 a-law and mu-law codes as the 16-bit samples they stand for.
int alawSample(uint8_t code) {
    // A-law codes are stored with the even bits toggled; XOR with 0x55 undoes that. Bits 4-6 then
    // hold the segment, the low four the step and bit 7 the sign.
    code ^= 0x55;
    const int segment = (code >> 4) & 7;
    int v = (code & 0x0F) << 4;
    // The step is centred in its interval (+8 in segment 0, +0x108 above it) and scaled by the
    // segment. Worked: 0x2A gives 0x7F, segment 7, step 15: (0xF0 + 0x108) << 6 = 32256, and with
    // bit 7 clear the sample is -32256. 0xD5 gives 0x80, segment 0, sample +8.
    v += segment == 0 ? 8 : 0x108;
    if (segment > 1) v <<= segment - 1;
    return (code & 0x80) ? v : -v;
}
int mulawSample(uint8_t code) {
    // Mu-law codes are stored inverted. A bias of 0x84 is added before the shift by the exponent
    // in bits 4-6 and taken off after; bit 7, once inverted, marks a negative sample. Worked: 0xFF
    // inverts to 0, (0 + 0x84) << 0 = 132, minus 132 is 0. 0x00 inverts to 0xFF, (120 + 132) << 7
    // = 32256, giving 132 - 32256 = -32124.
    code = uint8_t(~code);
    const int v = (((code & 0x0F) << 3) + 0x84) << ((code >> 4) & 7);
    return (code & 0x80) ? 0x84 - v : v - 0x84;
}

// The samples of a stream description's kind, each as the double ffmpeg decodes it to: integers
// over their full scale, floats as they are, a-law and mu-law by their 16-bit samples.
std::vector<double> decodeAs(const AudioStreamBasicDescription& a, const std::string& bytes) {
    std::vector<double> out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // Both laws store one 8-bit code per sample whatever the channel count, scaled by 32768 as a
    // 16-bit sample would be.
    if (a.mFormatID == FOUR_CHAR_CODE("alaw") || a.mFormatID == FOUR_CHAR_CODE("ulaw")) {
        for (uint8_t code : bytes)
            out.push_back((a.mFormatID == FOUR_CHAR_CODE("alaw") ? alawSample(code) : mulawSample(code)) /
                          32768.0);
        return out;
    }
    // Other kinds are read as whole samples of mBitsPerChannel / 8 bytes; a tail shorter than one
    // sample is left out.
    const size_t width = a.mBitsPerChannel / 8;
    const bool big = (a.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    for (size_t at = 0; at + width <= bytes.size(); at += width) {
        uint64_t v = 0;
        for (size_t b = 0; b < width; ++b)
            v |= uint64_t(p[at + b]) << (8 * (big ? width - 1 - b : b));
        // Floats keep their bits: 4-byte samples reinterpret the low 32 bits of v as a float,
        // 8-byte ones all 64 bits as a double, so the values can match ffmpeg's to the last bit.
        if (a.mFormatFlags & kAudioFormatFlagIsFloat) {
            if (width == 4) {
                float f = 0;
                const uint32_t w = uint32_t(v);
                std::memcpy(&f, &w, 4);
                out.push_back(f);
            } else {
                double d = 0;
                std::memcpy(&d, &v, 8);
                out.push_back(d);
            }
        } else if (a.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
            // Shifting the sign bit up to bit 63 and back down sign-extends, and the result is
            // divided by 2^(bits - 1). For 24 bits, 0x800000 becomes -8388608 / 8388608 = -1.0 and
            // 0x7FFFFF just under 1.
            const int shift = 64 - int(a.mBitsPerChannel);
            out.push_back(double(int64_t(v << shift) >> shift) /
                          double(uint64_t(1) << (a.mBitsPerChannel - 1)));
        } else {
            // Unsigned samples, only 8-bit here, are centred on 128: 0 reads -1.0, 255 reads
            // 0.9921875.
            out.push_back((double(v) - 128.0) / 128.0);
        }
    }
    return out;
}

// ffmpeg's f64le output, read in the host's byte order; a tail short of 8 bytes is dropped.
std::vector<double> doublesOf(const std::string& bytes) {
    std::vector<double> out(bytes.size() / 8);
    std::memcpy(out.data(), bytes.data(), out.size() * 8);
    return out;
}

} // namespace

// Every kind of uncompressed sound ffmpeg puts in a movie file, a-law and mu-law included, of one
// to six channels: the description reads as the kind, channels, rate and frame size ffprobe
// gives, and the samples read, decoded as that kind, are the values ffmpeg decodes.
TEST(MovieFileRead, EverySoundKindFfmpegWritesReadsAsFfmpegDecodesIt) {
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg missing";
    ScratchDir dir("mreader-sound-kinds");
    constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    constexpr uint32_t kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    constexpr uint32_t kBig = kAudioFormatFlagIsBigEndian;
    // The flags expected for each kind, compared after the big-endian bit is masked off for 8-bit
    // samples.
    const struct Kind {
        const char* codec;
        OSType format; // of the stream description: linear PCM, or the law it is coded by
        uint32_t flags, bits;
    } kinds[] = {
        {"pcm_s8", kAudioFormatLinearPCM, kInt, 8},
        {"pcm_u8", kAudioFormatLinearPCM, kAudioFormatFlagIsPacked, 8},
        {"pcm_s16le", kAudioFormatLinearPCM, kInt, 16},
        {"pcm_s16be", kAudioFormatLinearPCM, kInt | kBig, 16},
        {"pcm_s24le", kAudioFormatLinearPCM, kInt, 24},
        {"pcm_s24be", kAudioFormatLinearPCM, kInt | kBig, 24},
        {"pcm_s32le", kAudioFormatLinearPCM, kInt, 32},
        {"pcm_s32be", kAudioFormatLinearPCM, kInt | kBig, 32},
        {"pcm_f32le", kAudioFormatLinearPCM, kFloat, 32},
        {"pcm_f32be", kAudioFormatLinearPCM, kFloat | kBig, 32},
        {"pcm_f64le", kAudioFormatLinearPCM, kFloat, 64},
        {"pcm_f64be", kAudioFormatLinearPCM, kFloat | kBig, 64},
        {"pcm_alaw", FOUR_CHAR_CODE("alaw"), 0, 8},
        {"pcm_mulaw", FOUR_CHAR_CODE("ulaw"), 0, 8},
    };
    // Odd and prime rates; ffmpeg writes version 2 beyond 16 bits of rate.
    const struct { int rate, channels; } shapes[] = {{7919, 1}, {44100, 2}, {11025, 3}, {96001, 6}};
    for (const auto& sh : shapes) {
        SCOPED_TRACE(std::to_string(sh.channels) + " channels at " + std::to_string(sh.rate));
        // Each channel a tone of its own, overdriven so that the extremes are there, every kind a
        // track of the one file.
        std::string exprs;
        // Tone c is 1.3 * sin(311 * (c + 1) * t + c), one expression per channel split by '|'. For
        // two channels the source reads 1.3*sin(311*t+0)|1.3*sin(622*t+1).
        for (int c = 0; c < sh.channels; ++c)
            exprs += std::string(c ? "|" : "") + "1.3*sin(" + std::to_string(311 * (c + 1)) + "*t+" +
                     std::to_string(c) + ")";
        // The length is 301 samples' worth of seconds at the shape's rate, printed by to_string
        // with six decimals.
        std::string make = "-f lavfi -i \"aevalsrc=" + exprs + ":s=" + std::to_string(sh.rate) +
                           ":d=" + std::to_string(301.0 / sh.rate) + "\"";
        std::string decode = "-i '" + dir.file(std::to_string(sh.channels) + ".mov") + "'";
        // Each kind maps the one input again as its own audio stream, and stream i takes codec
        // kinds[i]. The matching decode maps stream i to f64le in the file named channels.i, so
        // track i + 1, stream i and file i line up.
        for (size_t i = 0; i < std::size(kinds); ++i) {
            make += " -map 0:a -c:a:" + std::to_string(i) + " " + kinds[i].codec;
            decode += " -map 0:a:" + std::to_string(i) + " -c:a pcm_f64le -f f64le '" +
                      dir.file(std::to_string(sh.channels) + "." + std::to_string(i)) + "'";
        }
        const std::string file = dir.file(std::to_string(sh.channels) + ".mov");
        ffmpeg(make + " '" + file + "'");
        ffmpeg(decode);
        // One CSV line per stream, codec_name,sample_rate,channels, read in step with the tracks
        // below.
        std::istringstream probe(
            run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + file +
                "'"));

        OSErr err = noErr;
        Movie movie = openPath(file, &err);
        ASSERT_EQ(err, noErr);
        ASSERT_NE(movie, nullptr);
        // Every kind must have become its own track: 14.
        ASSERT_EQ(GetMovieTrackCount(movie), int32_t(std::size(kinds)));
        for (size_t i = 0; i < std::size(kinds); ++i) {
            const Kind& k = kinds[i];
            SCOPED_TRACE(k.codec);
            std::string line;
            std::getline(probe, line);
            // For instance pcm_s24be,11025,3.
            EXPECT_EQ(line, std::string(k.codec) + "," + std::to_string(sh.rate) + "," +
                                std::to_string(sh.channels));
            Media media = GetTrackMedia(GetMovieIndTrack(movie, int32_t(i + 1)));
            Handle h = NewHandle(0);
            GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(h));
            AudioStreamBasicDescription a{};
            ByteCount used = 0;
            // The description is read as a stream description whatever version ffmpeg wrote it in;
            // used receives how many bytes were filled.
            EXPECT_EQ(QTSoundDescriptionGetProperty(
                          reinterpret_cast<SoundDescriptionHandle>(h), kQTPropertyClass_SoundDescription,
                          kQTSoundDescriptionPropertyID_AudioStreamBasicDescription, sizeof a, &a, &used),
                      noErr);
            DisposeHandle(h);
            EXPECT_EQ(a.mFormatID, k.format);
            // A byte has no order: ffmpeg's version-2 descriptions mark 8-bit samples big-endian.
            EXPECT_EQ(a.mFormatFlags & ~(k.bits == 8 ? kBig : 0u), k.flags);
            EXPECT_EQ(a.mBitsPerChannel, k.bits);
            EXPECT_EQ(a.mSampleRate, double(sh.rate));
            EXPECT_EQ(a.mChannelsPerFrame, uint32_t(sh.channels));
            // Packed interleaved frames: 6 channels of 24 bits make 18 bytes, one frame a packet.
            EXPECT_EQ(a.mBytesPerFrame, uint32_t(sh.channels) * k.bits / 8);
            EXPECT_EQ(a.mBytesPerPacket, a.mBytesPerFrame);
            EXPECT_EQ(a.mFramesPerPacket, 1u);

            // Our stored bytes, decoded as the kind the description claims, must equal ffmpeg's
            // own decode value for value. A wrong flag or width therefore shows as a mismatch.
            const std::vector<double> ours = decodeAs(a, mediaBytes(media));
            const std::vector<double> theirs =
                doublesOf(readFile(dir.file(std::to_string(sh.channels) + "." + std::to_string(i))));
            ASSERT_FALSE(theirs.empty());
            // Compared as one boolean so that a failure prints the two counts rather than every
            // sample.
            EXPECT_TRUE(ours == theirs) << ours.size() << " samples read, " << theirs.size() << " decoded";
        }
        DisposeMovie(movie);
    }
}

// ---------------------------------------------------------------------------------------------
// Round trips through our writer.

SampleDescriptionHandle imageDescription(OSType codec, int16_t w, int16_t h) {
    // Room for the description and one 12-byte extension atom right after it; idSize counts both.
    Handle d = NewHandleClear(sizeof(ImageDescription) + 12);
    auto* id = reinterpret_cast<ImageDescription*>(*d);
    id->idSize = sizeof(ImageDescription) + 12;
    id->cType = codec;
    id->dataRefIndex = 1;
    id->width = w;
    id->height = h;
    // 72 dots an inch in 16.16 fixed point; clutID -1 for no colour table.
    id->hRes = id->vRes = Long2Fix(72);
    id->frameCount = 1;
    id->depth = 24;
    id->clutID = -1;
    // An extension atom, kept as it is (big-endian).
    uint8_t* ext = reinterpret_cast<uint8_t*>(*d) + sizeof(ImageDescription);
    // Size 12, type 'fiel' and four bytes of payload. describe later dumps the whole description,
    // so the atom must read back unchanged.
    platform::storeBE32(ext, 12);
    platform::storeBE32(ext + 4, FOUR_CHAR_CODE("fiel"));
    platform::storeBE32(ext + 8, 0x01000000);
    // The caller owns the handle and disposes of it.
    return reinterpret_cast<SampleDescriptionHandle>(d);
}

SampleDescriptionHandle soundDescription() {
    // A version-0 description, since the handle starts cleared: two channels of 16-bit 'twos'
    // samples.
    Handle d = NewHandleClear(sizeof(SoundDescription));
    auto* sd = reinterpret_cast<SoundDescription*>(*d);
    sd->descSize = sizeof(SoundDescription);
    sd->dataFormat = FOUR_CHAR_CODE("twos");
    sd->dataRefIndex = 1;
    sd->numChannels = 2;
    sd->sampleSize = 16;
    // The rate is 16.16 fixed point: 8000 << 16 = 0x1F400000.
    sd->sampleRate = uint32_t(8000) << 16;
    return reinterpret_cast<SampleDescriptionHandle>(d);
}

void addUserText(UserData ud, OSType type, const std::string& text) {
    Handle h = nullptr;
    // The text goes in without a terminator, so describe shows exactly its bytes; the temporary
    // handle is disposed once it is added.
    PtrToHand(text.data(), &h, Size(text.size()));
    AddUserData(ud, h, type);
    DisposeHandle(h);
}

// A movie of two tracks exercising what the tables hold: sizes that vary, sync and non-sync
// samples, display offsets, two descriptions, edits with a gap and a rate, an alternate group,
// a track reference, user data of the movie and of a track.
Movie makeRichMovie(Movie movie) {
    // Movie time in milliseconds. The video media counts 30 units a second, the sound media 8000.
    SetMovieTimeScale(movie, 1000);
    Track video = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    Media vm = NewTrackMedia(video, VideoMediaType, 30, nullptr, 0);
    SampleDescriptionHandle d1 = imageDescription(FOUR_CHAR_CODE("raw "), 8, 4);
    SampleDescriptionHandle d2 = imageDescription(FOUR_CHAR_CODE("jpeg"), 8, 4);
    // Twelve frames of 20, 27 and 34 bytes in turn, filled with i * 11, each lasting 2 media
    // units: 24 in all. Frames 0, 4 and 8 are sync; 1, 5 and 9 display 4 units late; the first
    // eight use d1, the last four d2.
    for (int i = 0; i < 12; ++i) {
        std::vector<uint8_t> frame(size_t(20 + (i % 3) * 7), uint8_t(i * 11));
        EXPECT_EQ(AddMediaSample2(vm, frame.data(), ByteCount(frame.size()), 2, i % 4 == 1 ? 4 : 0,
                                  i < 8 ? d1 : d2, 1, i % 4 == 0 ? 0 : mediaSampleNotSync, nullptr),
                  noErr);
    }
    // Media 0..10 plays at normal rate, then come 100 movie units of nothing. Media 10..22 is then
    // appended (start -1) at twice the rate, so the last edit takes half its media time.
    EXPECT_EQ(InsertMediaIntoTrack(video, 0, 0, 10, fixed1), noErr);
    EXPECT_EQ(InsertEmptyTrackSegment(video, GetTrackDuration(video), 100), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(video, -1, 10, 12, 2 * fixed1), noErr);
    MatrixRecord m;
    SetIdentityMatrix(&m);
    // A translation of 5, -3; describe records the horizontal part.
    TranslateMatrix(&m, Long2Fix(5), Long2Fix(-3));
    SetTrackMatrix(video, &m);
    SetTrackLayer(video, -2);

    Track sound = NewMovieTrack(movie, 0, 0, 0x100);
    Media sm = NewTrackMedia(sound, SoundMediaType, 8000, nullptr, 0);
    SampleDescriptionHandle sd = soundDescription();
    // 4000 frames of 4 bytes, each one 'twos' frame of two 16-bit channels. They are added in one
    // call as 4000 samples of duration 1, half a second at 8000.
    std::vector<uint8_t> pcm(4000 * 4);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 7);
    EXPECT_EQ(AddMediaSample2(sm, pcm.data(), ByteCount(pcm.size()), 1, 0, sd, 4000, 0, nullptr), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(sound, 0, 0, 4000, fixed1), noErr);
    // Disabled, so the tracks differ in their enabled state.
    SetTrackEnabled(sound, false);

    // A third track with no media, put in the video track's alternate group.
    Track alt = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    SetTrackAlternate(alt, video);
    int32_t index = 0;
    // The sound track refers to the video track by a 'sync' reference, the kind describe counts.
    EXPECT_EQ(AddTrackReference(sound, video, FOUR_CHAR_CODE("sync"), &index), noErr);

    addUserText(GetMovieUserData(movie), FOUR_CHAR_CODE("\xA9nam"), "a name");
    // The literal is split to keep "\xA9" apart: written as one, the hex escape would also take
    // the c of cmt, a hex digit. Two items of one type make the count by type 2.
    addUserText(GetMovieUserData(movie),
                FOUR_CHAR_CODE("\xA9"
                               "cmt"),
                "one");
    addUserText(GetMovieUserData(movie),
                FOUR_CHAR_CODE("\xA9"
                               "cmt"),
                "two");
    addUserText(GetTrackUserData(video), FOUR_CHAR_CODE("name"), "video");
    // Selection from 10 for 20, poster at 30, preferred rate 1.5 and preferred volume 0x80, half
    // in 8.8 fixed point.
    SetMovieSelection(movie, 10, 20);
    SetMoviePosterTime(movie, 30);
    SetMoviePreferredRate(movie, fixed1 * 3 / 2);
    SetMoviePreferredVolume(movie, 0x80);
    // Preload from 100 for -1, flags 2, hints 1 << 8: the time and duration the 'load' atom later
    // shows at its offsets 8 and 12.
    SetTrackLoadSettings(sound, 100, -1, 2, 1 << 8);
    for (auto h : {d1, d2, sd})
        DisposeHandle(reinterpret_cast<Handle>(h));
    return movie;
}

// Writes makeRichMovie's movie into a new movie file at the path; `movie` receives it, for the
// caller to dispose of.
void writeRichMovieFile(const std::string& path, Movie* movie) {
    // ASSERTs here return from this helper only; the tests that call it directly wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    FSSpec spec = specOf(path);
    int16_t ref = 0;
    ASSERT_EQ(CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile, &ref, movie), noErr);
    makeRichMovie(*movie);
    // The movie is written into the open file before closing; it stays with the caller.
    ASSERT_EQ(AddMovieResource(*movie, ref, nullptr, nullptr), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
}

// What a movie holds, as text, so that two models compare at a glance.
std::string describe(Movie movie) {
    std::string s;
    // Each value adds as "key=value ", so two strings line up field by field.
    auto add = [&](const std::string& k, int64_t v) { s += k + "=" + std::to_string(v) + " "; };
    add("scale", GetMovieTimeScale(movie));
    add("duration", GetMovieDuration(movie));
    TimeValue a = 0, b = 0;
    GetMovieSelection(movie, &a, &b);
    add("sel", a);
    add("seldur", b);
    add("poster", GetMoviePosterTime(movie));
    add("prate", GetMoviePreferredRate(movie));
    add("pvol", GetMoviePreferredVolume(movie));
    Handle item = NewHandle(0);
    // User data types run from GetNextUserDataType(ud, 0) until it returns 0. Within a type, items
    // count from 1, so both ©cmt items appear in order.
    for (OSType type = GetNextUserDataType(GetMovieUserData(movie), 0); type;
         type = GetNextUserDataType(GetMovieUserData(movie), type))
        for (int16_t i = 1; i <= CountUserDataType(GetMovieUserData(movie), type); ++i) {
            GetUserData(GetMovieUserData(movie), item, type, i);
            s += "ud:" + std::string(*item, size_t(GetHandleSize(item))) + " ";
        }
    // Tracks are numbered from 1; each starts a new line so that a difference points at its track.
    for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        s += "\ntrack ";
        add("id", GetTrackID(t));
        add("enabled", GetTrackEnabled(t));
        add("layer", GetTrackLayer(t));
        add("volume", GetTrackVolume(t));
        add("alt", GetTrackID(GetTrackAlternate(t)));
        add("refs", GetTrackReferenceCount(t, FOUR_CHAR_CODE("sync")));
        TimeValue preload = 0, preloadFor = 0;
        int32_t preloadFlags = 0, hints = 0;
        GetTrackLoadSettings(t, &preload, &preloadFor, &preloadFlags, &hints);
        for (int32_t v : {preload, preloadFor, preloadFlags, hints})
            add("load", v);
        Fixed w = 0, h = 0;
        GetTrackDimensions(t, &w, &h);
        add("w", w);
        add("h", h);
        MatrixRecord m;
        GetTrackMatrix(t, &m);
        // matrix[2][0] is the horizontal translation, 5 for the rich movie's video track.
        add("tx", m.matrix[2][0]);
        add("duration", GetTrackDuration(t));
        add("offset", GetTrackOffset(t));
        // Sampling the edit list every 7 track units records where each time lands in the media
        // and at what rate. The gap and the double-rate edit therefore enter the comparison.
        for (TimeValue at = 0; at < GetTrackDuration(t); at += 7) {
            add("mt", TrackTimeToMediaTime(at, t));
            add("rate", GetTrackEditRate(t, at));
        }
        UserData tud = GetTrackUserData(t);
        if (CountUserDataType(tud, FOUR_CHAR_CODE("name")) > 0) {
            GetUserData(tud, item, FOUR_CHAR_CODE("name"), 1);
            s += "name:" + std::string(*item, size_t(GetHandleSize(item))) + " ";
        }
        Media md = GetTrackMedia(t);
        if (!md) continue;
        add("mscale", GetMediaTimeScale(md));
        add("count", GetMediaSampleCount(md));
        add("descs", GetMediaSampleDescriptionCount(md));
        for (int32_t k = 1; k <= GetMediaSampleDescriptionCount(md); ++k) {
            Handle d = NewHandle(0);
            GetMediaSampleDescription(md, k, reinterpret_cast<SampleDescriptionHandle>(d));
            std::string bytes(*d, size_t(GetHandleSize(d)));
            // The data reference index is the file's to number.
            if (bytes.size() >= 16) bytes[14] = bytes[15] = 0;
            for (unsigned char ch : bytes)
                s += "0123456789abcdef"[ch >> 4];
            s += " ";
            DisposeHandle(d);
        }
        // At most the first 20 samples are listed one by one; the rest enter only through the
        // count and the hash.
        const int64_t n = std::min<int64_t>(GetMediaSampleCount(md), 20);
        for (int64_t k = 1; k <= n; ++k) {
            TimeValue64 time = 0, duration = 0;
            SampleNumToMediaDecodeTime(md, k, &time, &duration);
            add("t", time);
            add("d", duration);
            int64_t number = 0;
            TimeValue64 shown = 0, shownFor = 0;
            // Looks up the sample displayed at this time and records the display time it starts
            // at, so display offsets enter the comparison.
            MediaDisplayTimeToSampleNum(md, time, &number, &shown, &shownFor);
            add("disp", shown);
            uint32_t flags = 0;
            ByteCount size = 0;
            // One sample at that time and no buffer: only its size and flags come back.
            GetMediaSample2(md, nullptr, 0, &size, time, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                            nullptr, &flags);
            add("size", size);
            add("flags", flags);
        }
        // All sample bytes enter as one hash. Hashes are compared only within one run, so the
        // bytes need not be spelled out.
        s += "bytes:" + std::to_string(std::hash<std::string>()(mediaBytes(md)));
    }
    DisposeHandle(item);
    return s;
}

TEST(MovieFileRead, FilesOurWriterWritesReadBackToTheSameModel) {
    ScratchDir dir("mreader-rt");
    const std::string path = dir.file("rich.mov");
    FSSpec spec = specOf(path);
    int16_t ref = 0;
    Movie movie = nullptr;
    // TVOD is the creator; newMovieActive makes the new movie active.
    ASSERT_EQ(CreateMovieFile(&spec, FOUR_CHAR_CODE("TVOD"), 0, createMovieFileDeleteCurFile | newMovieActive,
                              &ref, &movie),
              noErr);
    makeRichMovie(movie);
    // Building the movie marks it changed; writing it into the file clears that.
    EXPECT_TRUE(HasMovieChanged(movie));
    int16_t resId = 0;
    ASSERT_EQ(AddMovieResource(movie, ref, &resId, nullptr), noErr);
    EXPECT_FALSE(HasMovieChanged(movie));
    ASSERT_EQ(CloseMovieFile(ref), noErr);
    // The model to match is taken from the written movie after the file is closed.
    const std::string expected = describe(movie);

    // Through a file number, a data reference, and properties.
    ASSERT_EQ(OpenMovieFile(&spec, &ref, fsRdPerm), noErr);
    Movie back = nullptr;
    resId = 0;
    Boolean changed = true;
    // resId 0 asks for the first movie in the file. It must come back as movieInDataForkResID,
    // with changed false.
    ASSERT_EQ(NewMovieFromFile(&back, ref, &resId, nullptr, newMovieActive, &changed), noErr);
    EXPECT_EQ(resId, movieInDataForkResID);
    EXPECT_FALSE(changed);
    EXPECT_EQ(describe(back), expected);
    EXPECT_FALSE(HasMovieChanged(back));
    // A file opened for reading takes no movie.
    EXPECT_EQ(UpdateMovieResource(back, ref, resId, nullptr), wrPermErr);
    EXPECT_EQ(CloseMovieFile(ref), noErr);
    DisposeMovie(back);

    // Into a handle and back: the samples come along, the handle may go.
    Handle h = NewHandle(0);
    ASSERT_EQ(PutMovieIntoHandle(movie, h), noErr);
    ASSERT_EQ(NewMovieFromHandle(&back, h, newMovieActive, nullptr), noErr);
    DisposeHandle(h);
    EXPECT_EQ(describe(back), expected);
    DisposeMovie(back);

    // Flattened: its movie atom first.
    FSSpec flat = specOf(dir.file("flat.mov"));
    // The flattened file replaces any old one; back is a new movie on it, compared like the
    // others.
    back = FlattenMovieData(movie, 0, &flat, FOUR_CHAR_CODE("TVOD"), 0, createMovieFileDeleteCurFile);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(describe(back), expected);
    DisposeMovie(back);
    DisposeMovie(movie);
}

// Times past 32 bits take the 64-bit forms of the headers and the edit list.
TEST(MovieFileRead, LongTimesReadBackFromTheirWideHeaders) {
    // Movie time in microseconds, media time in seconds.
    Movie movie = NewMovie(newMovieActive);
    SetMovieTimeScale(movie, 1000000);
    Track t = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    Media m = NewTrackMedia(t, VideoMediaType, 1, nullptr, 0);
    SampleDescriptionHandle d = imageDescription(FOUR_CHAR_CODE("raw "), 8, 4);
    uint8_t frame[16] = {1, 2, 3};
    // Each sample's duration fits the table's 32 bits; their sum does not.
    ASSERT_EQ(AddMediaSample2(m, frame, sizeof frame, 4000000000LL, 0, d, 1, 0, nullptr), noErr);
    ASSERT_EQ(AddMediaSample2(m, frame, sizeof frame, 4000000000LL, 0, d, 1, 0, nullptr), noErr);
    ASSERT_EQ(AddMediaSample2(m, frame, sizeof frame, 7, 0, d, 1, 0, nullptr), noErr);
    // 5000 media seconds go into the track: 5,000,000,000 movie units. That is more than
    // UINT32_MAX's 4,294,967,295, so the headers and edit list need their 64-bit form.
    ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 5000, fixed1), noErr);
    Handle h = NewHandle(0);
    ASSERT_EQ(PutMovieIntoHandle(movie, h), noErr);
    Movie back = nullptr;
    ASSERT_EQ(NewMovieFromHandle(&back, h, 0, nullptr), noErr);
    EXPECT_EQ(GetMovieDuration64(back), GetMovieDuration64(movie));
    EXPECT_GT(GetMovieDuration64(back), int64_t(UINT32_MAX));
    Media bm = GetTrackMedia(GetMovieIndTrack(back, 1));
    // 4000000000 + 4000000000 + 7 = 8000000007.
    EXPECT_EQ(GetMediaDecodeDuration(bm), 8000000007LL);
    TimeValue64 time = 0, duration = 0;
    SampleNumToMediaDecodeTime(bm, 3, &time, &duration);
    EXPECT_EQ(time, 8000000000LL);
    EXPECT_EQ(duration, 7);
    // 4999999999 µs is 4999.999999 s, which lands in media second 4999.
    EXPECT_EQ(TrackTimeToMediaDisplayTime(4999999999LL, GetMovieIndTrack(back, 1)), 4999);
    DisposeHandle(h);
    DisposeHandle(reinterpret_cast<Handle>(d));
    DisposeMovie(back);
    DisposeMovie(movie);
}

// The changed state follows what a file would hold; playing is no change.
TEST(MovieFileRead, ChangesAreWhatTheFileWouldHold) {
    Movie movie = NewMovie(newMovieActive);
    EXPECT_FALSE(HasMovieChanged(movie));
    Track t = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    // A new track is something a file would hold.
    EXPECT_TRUE(HasMovieChanged(movie));
    ClearMovieChanged(movie);
    EXPECT_FALSE(HasMovieChanged(movie));
    Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    SampleDescriptionHandle d = imageDescription(FOUR_CHAR_CODE("raw "), 8, 4);
    uint8_t frame[96] = {};
    AddMediaSample2(m, frame, sizeof frame, 60, 0, d, 1, 0, nullptr);
    InsertMediaIntoTrack(t, 0, 0, 60, fixed1);
    ClearMovieChanged(movie);
    // Moving the current time is playback, not content.
    SetMovieTimeValue(movie, 30);
    EXPECT_FALSE(HasMovieChanged(movie));
    // Captureless lambdas convert to plain function pointers. Each change starts from a cleared
    // state, so it alone must set the flag.
    for (auto change : std::vector<void (*)(Movie, Track)>{
             [](Movie mv, Track) { SetMovieSelection(mv, 1, 2); },
             [](Movie, Track tr) { SetTrackLayer(tr, 3); },
             [](Movie mv, Track) { addUserText(GetMovieUserData(mv), FOUR_CHAR_CODE("abcd"), "x"); },
             [](Movie, Track tr) { DeleteTrackSegment(tr, 0, 10); },
         }) {
        ClearMovieChanged(movie);
        change(movie, t);
        EXPECT_TRUE(HasMovieChanged(movie));
    }
    // A null movie reports unchanged and leaves invalidMovie as the last error.
    EXPECT_FALSE(HasMovieChanged(nullptr));
    EXPECT_EQ(GetMoviesError(), invalidMovie);
    DisposeHandle(reinterpret_cast<Handle>(d));
    DisposeMovie(movie);
}

// The toolkit's flush: an existing file opened as a storage for writing takes the new movie; the
// file stays one ffmpeg reads, whether its movie atom came last (ffmpeg's layout) or first.
TEST(MovieFileRead, UpdatingAnExistingFileKeepsItReadable) {
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg missing";
    ScratchDir dir("mreader-upd");
    const std::string last = dir.file("last.mov"), first = dir.file("first.mov");
    // ffmpeg's default layout puts the movie atom after the samples; +faststart copies the same
    // streams with the movie atom moved to the front.
    ffmpeg("-f lavfi -i testsrc=size=16x8:rate=5:duration=1 -c:v rawvideo -pix_fmt rgb24 '" + last + "'");
    ffmpeg("-i '" + last + "' -c copy -movflags +faststart '" + first + "'");
    // The frames to match, written to stdout and captured by run.
    const std::string frames = run("ffmpeg -v error -i '" + last + "' -map 0:v -c copy -f rawvideo -");
    for (const std::string& path : {last, first}) {
        SCOPED_TRACE(path);
        Movie movie = openPath(path);
        ASSERT_NE(movie, nullptr);
        // A text item: its length, its language, its text.
        addUserText(GetMovieUserData(movie),
                    FOUR_CHAR_CODE("\xA9"
                                   "cmt"),
                    std::string("\0\7\0\0updated", 11));
        // A track change as well as a movie one.
        SetTrackLayer(GetMovieIndTrack(movie, 1), 1);
        ASSERT_TRUE(HasMovieChanged(movie));
        Handle ref = aliasOf(path);
        DataHandler dh = nullptr;
        // The storage opens for reading and writing. UpdateMovieInStorage writes the movie into it
        // and clears the changed state.
        ASSERT_EQ(OpenMovieStorage(ref, FOUR_CHAR_CODE("alis"), kDataHCanRead | kDataHCanWrite, &dh), noErr);
        ASSERT_EQ(UpdateMovieInStorage(movie, dh), noErr);
        EXPECT_FALSE(HasMovieChanged(movie));
        ASSERT_EQ(CloseMovieStorage(dh), noErr);
        DisposeHandle(ref);
        // Taken before disposal, then compared with the movie read back from the updated file.
        const std::string expected = describe(movie);
        DisposeMovie(movie);

        Movie back = openPath(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(describe(back), expected);
        DisposeMovie(back);
        // ffmpeg still finds every frame, and the comment.
        EXPECT_EQ(run("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f rawvideo -"), frames);
        // ffprobe lists the file's tags under -show_format, so the text "updated" must appear
        // there.
        EXPECT_NE(run("ffprobe -v error -show_format '" + path + "'").find("updated"), std::string::npos);
    }
}

// A movie file opened by number for writing takes its updated movie; a second writer is refused.
TEST(MovieFileRead, AFileOpenForWritingTakesItsUpdatedMovie) {
    ScratchDir dir("mreader-rw");
    FSSpec spec = specOf(dir.file("m.mov"));
    Movie movie = nullptr;
    // spec.path converts to the path string. The written movie is disposed, so only the file holds
    // it.
    ASSERT_NO_FATAL_FAILURE(writeRichMovieFile(spec.path, &movie));
    DisposeMovie(movie);

    int16_t ref = 0;

    // The first read-write open holds the file; a second one is refused with fBsyErr.
    ASSERT_EQ(OpenMovieFile(&spec, &ref, fsRdWrPerm), noErr);
    int16_t other = 0;
    EXPECT_EQ(OpenMovieFile(&spec, &other, fsRdWrPerm), fBsyErr);
    int16_t resId = 0;
    ASSERT_EQ(NewMovieFromFile(&movie, ref, &resId, nullptr, 0, nullptr), noErr);
    // New samples of the file's media go into the file.
    Media m = GetTrackMedia(GetMovieIndTrack(movie, 1));
    std::vector<uint8_t> frame(33, 0x5A);
    // A 33-byte frame of duration 2, with no description given.
    ASSERT_EQ(AddMediaSample2(m, frame.data(), ByteCount(frame.size()), 2, 0, nullptr, 1, 0, nullptr), noErr);
    // Appended (start -1) to the track: media 24..26, right after the twelve frames that fill
    // 0..24.
    ASSERT_EQ(InsertMediaIntoTrack(GetMovieIndTrack(movie, 1), -1, 24, 2, fixed1), noErr);
    // Written back into the file through the read-write file number, under the same resId.
    ASSERT_EQ(UpdateMovieResource(movie, ref, resId, nullptr), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
    const std::string expected = describe(movie);
    DisposeMovie(movie);
    movie = openPath(spec.path);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(describe(movie), expected);
    // The twelve written frames plus the new one.
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(movie, 1))), 13);
    DisposeMovie(movie);
    // After closing, the file opens again: the earlier writer no longer holds it.
    EXPECT_EQ(OpenMovieFile(&spec, &ref, fsRdPerm), noErr);
    EXPECT_EQ(CloseMovieFile(ref), noErr);
    FSSpec missing = specOf(dir.file("missing.mov"));
    EXPECT_EQ(OpenMovieFile(&missing, &ref, fsRdPerm), fnfErr);
}

// Samples in other files are referred to; a file that is gone is reported, and the movie made.
// A memory reference a file names is never followed: its address came from the file's bytes.
TEST(MovieFileRead, ReferencesToOtherDataAreKeptButNotTrusted) {
    ScratchDir dir("mreader-refs");
    const std::string other = dir.file("other.bin");
    // 64 bytes of 'x', then the 16 bytes the sample refers to, so offset 64 and size 16 pick
    // exactly them.
    testsupport::writeFile(other, std::string(64, 'x') + "0123456789abcdef");
    Movie movie = NewMovie(newMovieActive);
    Track t = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    Handle alias = aliasOf(other);
    // The media's data is in the other file, named by an alias reference.
    Media m = NewTrackMedia(t, VideoMediaType, 600, alias, FOUR_CHAR_CODE("alis"));
    SampleDescriptionHandle d = imageDescription(FOUR_CHAR_CODE("raw "), 8, 4);
    // A reference, not a copy: 16 bytes at offset 64 of other.bin, lasting 60 units.
    ASSERT_EQ(AddMediaSampleReference(m, 64, 16, 60, d, 1, 0, nullptr), noErr);
    Handle h = NewHandle(0);
    ASSERT_EQ(PutMovieIntoHandle(movie, h), noErr);
    Movie back = nullptr;
    ASSERT_EQ(NewMovieFromHandle(&back, h, 0, nullptr), noErr);
    uint8_t bytes[16] = {};
    ByteCount size = 0;
    EXPECT_EQ(GetMediaSample2(GetTrackMedia(GetMovieIndTrack(back, 1)), bytes, sizeof bytes, &size, 0,
                              nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), "0123456789abcdef");
    DisposeMovie(back);
    // Once the file is removed, opening still makes a movie but returns couldNotResolveDataRef.
    // newMovieDontResolveDataRefs skips the lookup and returns noErr.
    unlink(other.c_str());
    EXPECT_EQ(NewMovieFromHandle(&back, h, 0, nullptr), couldNotResolveDataRef);
    EXPECT_NE(back, nullptr);
    DisposeMovie(back);
    EXPECT_EQ(NewMovieFromHandle(&back, h, newMovieDontResolveDataRefs, nullptr), noErr);
    DisposeMovie(back);
    DisposeMovie(movie);
    DisposeHandle(h);

    // The same with a handle reference.
    Handle data = nullptr;
    PtrToHand("0123456789abcdef", &data, 16);
    Handle href = nullptr;
    // The 'hndl' reference holds the value of the handle data itself: sizeof data bytes of an
    // address.
    PtrToHand(&data, &href, sizeof data);
    movie = NewMovie(newMovieActive);
    t = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    m = NewTrackMedia(t, VideoMediaType, 600, href, FOUR_CHAR_CODE("hndl"));
    ASSERT_EQ(AddMediaSampleReference(m, 0, 16, 60, d, 1, 0, nullptr), noErr);
    h = NewHandle(0);
    ASSERT_EQ(PutMovieIntoHandle(movie, h), noErr);
    ASSERT_EQ(NewMovieFromHandle(&back, h, 0, nullptr), noErr);
    // Read back from the movie's bytes, that address is not used: reading the sample returns
    // couldNotResolveDataRef.
    EXPECT_EQ(GetMediaSample2(GetTrackMedia(GetMovieIndTrack(back, 1)), bytes, sizeof bytes, &size, 0,
                              nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              couldNotResolveDataRef);
    DisposeMovie(back);
    DisposeMovie(movie);
    // d served both movies and is released with the handles at the end.
    for (Handle x : {h, href, data, alias, reinterpret_cast<Handle>(d)})
        DisposeHandle(x);
}

TEST(MovieFileRead, RemovingTheMovieLeavesNoMovie) {
    ScratchDir dir("mreader-rm");
    FSSpec spec = specOf(dir.file("m.mov"));
    int16_t ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile, &ref, &movie), noErr);
    makeRichMovie(movie);
    int16_t resId = 0;
    ASSERT_EQ(AddMovieResource(movie, ref, &resId, nullptr), noErr);
    // 5 is not the id just written. Removing twice finds nothing the second time, and after
    // closing, the file number no longer names an open file.
    EXPECT_EQ(RemoveMovieResource(ref, 5), resNotFound);
    EXPECT_EQ(RemoveMovieResource(ref, resId), noErr);
    EXPECT_EQ(RemoveMovieResource(ref, resId), resNotFound);
    EXPECT_EQ(CloseMovieFile(ref), noErr);
    EXPECT_EQ(RemoveMovieResource(ref, resId), rfNumErr);
    OSErr err = noErr;
    // With its movie removed the file holds none: opening returns noMovieFound and no movie.
    EXPECT_EQ(openPath(spec.path, &err), nullptr);
    EXPECT_EQ(err, noMovieFound);
    DisposeMovie(movie);
}

// ---------------------------------------------------------------------------------------------
// Properties, the scrap, shortcuts, importers.

TEST(MovieFileRead, PropertiesNameWhereTheMovieComesFrom) {
    ScratchDir dir("mreader-props");
    const std::string path = dir.file("m.mov");
    Movie source = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeRichMovieFile(path, &source));
    const std::string expected = describe(source);

    Boolean yes = true;
    void* noContext = nullptr;
    // A new empty movie.
    {
        // The unknown 'zzzz' property fails in its own status while the call as a whole succeeds.
        // The channel layout policy and a null visual context are accepted.
        QTNewMoviePropertyElement props[] = {
            {kQTPropertyClass_NewMovieProperty, kQTNewMoviePropertyID_Active, 1, &yes, 1},
            {kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayoutPolicy, 1, &yes, 1},
            {kQTPropertyClass_Context, kQTContextPropertyID_VisualContext, sizeof noContext, &noContext, 1},
            {FOUR_CHAR_CODE("zzzz"), FOUR_CHAR_CODE("zzzz"), 1, &yes, 1},
        };
        Movie movie = nullptr;
        EXPECT_EQ(NewMovieFromProperties(4, props, 0, nullptr, &movie), noErr);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(GetMovieTrackCount(movie), 0);
        EXPECT_TRUE(GetMovieActive(movie));
        EXPECT_EQ(props[0].propStatus, noErr);
        EXPECT_EQ(props[3].propStatus, kQTPropertyNotSupportedErr);
        DisposeMovie(movie);
    }
    // A data reference, with the resource id out.
    {
        Handle alias = aliasOf(path);
        DataReferenceRecord record{FOUR_CHAR_CODE("alis"), alias};
        // A data reference record to the written file. The other three properties ask for no
        // resolving, allow async and rule out user interaction.
        QTNewMoviePropertyElement props[] = {
            {kQTPropertyClass_DataLocation, kQTDataLocationPropertyID_DataReference, sizeof record, &record,
             0},
            {kQTPropertyClass_MovieInstantiation, kQTMovieInstantiationPropertyID_DontResolveDataRefs, 1,
             &yes, 0},
            {kQTPropertyClass_MovieInstantiation, kQTMovieInstantiationPropertyID_AsyncOK, 1, &yes, 0},
            {kQTPropertyClass_NewMovieProperty, kQTNewMoviePropertyID_DontInteractWithUser, 1, &yes, 0},
        };
        int16_t resId = 0;
        // An output property: the call writes the resource id into resId, here
        // movieInDataForkResID.
        QTNewMoviePropertyElement out{kQTPropertyClass_MovieResourceLocator,
                                      kQTMovieResourceLocatorPropertyID_FileOffset, sizeof resId, &resId, 1};
        Movie movie = nullptr;
        EXPECT_EQ(NewMovieFromProperties(4, props, 1, &out, &movie), noErr);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(describe(movie), expected);
        // No Active property was given, so the movie is inactive.
        EXPECT_FALSE(GetMovieActive(movie));
        EXPECT_EQ(resId, movieInDataForkResID);
        EXPECT_EQ(out.propStatus, noErr);
        DisposeMovie(movie);
        // A wrong size fails the call and tells which property.
        props[0].propValueSize = 2;
        EXPECT_EQ(NewMovieFromProperties(1, props, 0, nullptr, &movie), kQTPropertyBadValueSizeErr);
        EXPECT_EQ(movie, nullptr);
        EXPECT_EQ(props[0].propStatus, kQTPropertyBadValueSizeErr);
        DisposeHandle(alias);
        // A file that is not there.
        alias = aliasOf(dir.file("missing.mov"));
        record.dataRef = alias;
        // Size restored; only the reference now points at a missing file.
        props[0].propValueSize = sizeof record;
        EXPECT_EQ(NewMovieFromProperties(1, props, 0, nullptr, &movie), couldNotResolveDataRef);
        EXPECT_EQ(movie, nullptr);
        DisposeHandle(alias);
    }
    // A movie handle, as the copy of a movie goes.
    for (OSType id :
         {kQTDataLocationPropertyID_LegacyMovieResourceHandle, kQTDataLocationPropertyID_MovieHandle}) {
        // Both property ids take the address of a handle holding the movie. The handle is disposed
        // before describe, and the movie must still describe the same.
        Handle h = NewHandle(4);
        ASSERT_EQ(PutMovieIntoHandle(source, h), noErr);
        QTNewMoviePropertyElement props[] = {
            {kQTPropertyClass_DataLocation, id, sizeof h, &h, 0},
            {kQTPropertyClass_NewMovieProperty, kQTNewMoviePropertyID_Active, 1, &yes, 0},
        };
        Movie movie = nullptr;
        EXPECT_EQ(NewMovieFromProperties(2, props, 0, nullptr, &movie), noErr);
        DisposeHandle(h);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(describe(movie), expected);
        DisposeMovie(movie);
    }
    // The scrap: what was put there, even once the original is gone.
    {
        // copy comes from the file and is put on the scrap. It is disposed before the read, so the
        // scrap must give its own copy.
        Movie copy = nullptr;
        Handle alias = aliasOf(path);
        ASSERT_EQ(NewMovieFromDataRef(&copy, 0, nullptr, alias, FOUR_CHAR_CODE("alis")), noErr);
        DisposeHandle(alias);
        ASSERT_EQ(PutMovieOnScrap(copy, 0), noErr);
        DisposeMovie(copy);
        // The scrap property takes no value: size 0 and a null pointer.
        QTNewMoviePropertyElement props[] = {
            {kQTPropertyClass_DataLocation, kQTDataLocationPropertyID_Scrap, 0, nullptr, 0},
        };
        Movie movie = nullptr;
        EXPECT_EQ(NewMovieFromProperties(1, props, 0, nullptr, &movie), noErr);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(describe(movie), expected);
        DisposeMovie(movie);
        movie = NewMovieFromScrap(0);
        EXPECT_NE(movie, nullptr);
        DisposeMovie(movie);
    }
    DisposeMovie(source);
}

TEST(MovieFileRead, ShortcutsOpenTheMovieTheyName) {
    ScratchDir dir("mreader-short");
    const std::string target = dir.file("target.mov");
    Movie source = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeRichMovieFile(target, &source));

    FSSpec shortcut = specOf(dir.file("shortcut.mov"));
    Handle alias = aliasOf(target);
    // Created with creator TVOD, script -2 and the delete flag. A second create without that flag
    // finds the file already there and returns dupFNErr.
    ASSERT_EQ(CreateShortcutMovieFile(&shortcut, FOUR_CHAR_CODE("TVOD"), -2, createMovieFileDeleteCurFile,
                                      alias, FOUR_CHAR_CODE("alis")),
              noErr);
    EXPECT_EQ(CreateShortcutMovieFile(&shortcut, 0, 0, 0, alias, FOUR_CHAR_CODE("alis")), dupFNErr);
    Movie movie = openPath(shortcut.path);
    ASSERT_NE(movie, nullptr);
    // Opening the shortcut must give the target's model.
    EXPECT_EQ(describe(movie), describe(source));
    DisposeMovie(movie);

    // A shortcut to itself ends, with a status.
    Handle self = aliasOf(shortcut.path);
    // The shortcut is rewritten to name itself. Opening must stop and report badPublicMovieAtom
    // rather than follow it again.
    ASSERT_EQ(
        CreateShortcutMovieFile(&shortcut, 0, 0, createMovieFileDeleteCurFile, self, FOUR_CHAR_CODE("alis")),
        noErr);
    OSErr err = noErr;
    EXPECT_EQ(openPath(shortcut.path, &err), nullptr);
    EXPECT_EQ(err, badPublicMovieAtom);
    DisposeHandle(self);
    DisposeHandle(alias);
    DisposeMovie(source);
}

TEST(MovieFileRead, ImportersAnswerForMoviesOnly) {
    ScratchDir dir("mreader-imp");
    const std::string path = dir.file("m.mov");
    Movie source = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeRichMovieFile(path, &source));
    testsupport::writeFile(dir.file("text.txt"), "not a movie at all");

    Component importer = nullptr;
    Handle alias = aliasOf(path);
    // The movie file gets an importer; the text file and the missing file below both give
    // cantFindHandler and a null importer.
    EXPECT_EQ(GetMovieImporterForDataRef(FOUR_CHAR_CODE("alis"), alias, 4, &importer), noErr);
    EXPECT_NE(importer, nullptr);
    DisposeHandle(alias);
    for (const std::string& other : {dir.file("text.txt"), dir.file("missing.mov")}) {
        alias = aliasOf(other);
        EXPECT_EQ(GetMovieImporterForDataRef(FOUR_CHAR_CODE("alis"), alias, 4, &importer), cantFindHandler);
        EXPECT_EQ(importer, nullptr);
        DisposeHandle(alias);
    }
    // A handle holding a movie, through a 'hndl' reference.
    Handle h = NewHandle(0);
    ASSERT_EQ(PutMovieIntoHandle(source, h), noErr);
    Handle href = nullptr;
    // The 'hndl' reference holds the handle value itself.
    PtrToHand(&h, &href, sizeof h);
    EXPECT_EQ(GetMovieImporterForDataRef(FOUR_CHAR_CODE("hndl"), href, 4, &importer), noErr);
    EXPECT_NE(importer, nullptr);
    Movie movie = nullptr;
    EXPECT_EQ(NewMovieFromDataRef(&movie, 0, nullptr, href, FOUR_CHAR_CODE("hndl")), noErr);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(describe(movie), describe(source));
    DisposeMovie(movie);
    // A block of memory, through a 'ptr ' reference: its address and its length.
    std::vector<char> block(size_t(GetHandleSize(h)) + sizeof(void*) + 4);
    const char* address = *h;
    const uint32_t length = uint32_t(GetHandleSize(h));
    std::memcpy(block.data(), &address, sizeof address);
    std::memcpy(block.data() + sizeof address, &length, sizeof length);
    Handle pref = nullptr;
    PtrToHand(block.data(), &pref, Size(sizeof address + sizeof length));
    EXPECT_EQ(GetMovieImporterForDataRef(FOUR_CHAR_CODE("ptr "), pref, 4, &importer), noErr);
    EXPECT_EQ(NewMovieFromDataRef(&movie, 0, nullptr, pref, FOUR_CHAR_CODE("ptr ")), noErr);
    // pref, h and href are all disposed before describe runs, and the movie must still match.
    DisposeHandle(pref);
    DisposeHandle(h);
    DisposeHandle(href);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(describe(movie), describe(source));
    DisposeMovie(movie);
    DisposeMovie(source);
}

// ---------------------------------------------------------------------------------------------
// Sizes and loading.

TEST(MovieFileRead, DataSizesCountTheSamplesARangeShows) {
    Movie movie = NewMovie(newMovieActive);
    // Movie scale 100, media scale 10.
    SetMovieTimeScale(movie, 100);
    Track t = NewMovieTrack(movie, Long2Fix(8), Long2Fix(4), 0);
    Media m = NewTrackMedia(t, VideoMediaType, 10, nullptr, 0);
    SampleDescriptionHandle d = imageDescription(FOUR_CHAR_CODE("raw "), 8, 4);
    // Ten samples of 1 s each: sample k has 100 + k bytes.
    for (int k = 0; k < 10; ++k) {
        // Sizes 100 to 109 sum to 1045.
        std::vector<uint8_t> bytes(size_t(100 + k), uint8_t(k));
        AddMediaSample2(m, bytes.data(), ByteCount(bytes.size()), 10, 0, d, 1, 0, nullptr);
    }
    // Media 20..50 at track 0, at twice the speed: 150 track units.
    ASSERT_EQ(InsertMediaIntoTrack(t, 0, 20, 30, 2 * fixed1), noErr);
    // 30 media units are 3 s; at double speed that is 1.5 s, or 150 at scale 100.
    ASSERT_EQ(GetTrackDuration(t), 150);
    // {0, 30, 0}: no time, no bytes. Track 0..150 shows media 20..50, samples 2 to 4. Track 0..50
    // shows media 20..30, sample 2. Movie 100..150 shows media 40..50, sample 4.
    struct Case {
        int target; // 0 media, 1 track, 2 movie
        TimeValue start, duration;
        int64_t bytes;
    } cases[] = {
        {0, 0, 100, 1045},     // everything
        {0, 0, 10, 100},       // the first sample
        {0, 5, 10, 100 + 101}, // halves of two
        {0, 95, 10, 109},      // past the end
        {0, 30, 0, 0},         {1, 0, 150, 102 + 103 + 104}, {1, 0, 50, 102}, {2, 100, 50, 104},
    };
    for (const Case& c : cases) {
        // Starts as {1, 1} so a call that leaves it untouched cannot pass; each size must fit in
        // lo with hi 0.
        wide size{1, 1};
        OSErr err = c.target == 0   ? GetMediaDataSize64(m, c.start, c.duration, &size)
                    : c.target == 1 ? GetTrackDataSize64(t, c.start, c.duration, &size)
                                    : GetMovieDataSize64(movie, c.start, c.duration, &size);
        EXPECT_EQ(err, noErr);
        EXPECT_EQ(size.hi, 0);
        EXPECT_EQ(int64_t(size.lo), c.bytes) << c.target << " " << c.start << " " << c.duration;
    }
    wide size{};
    // A negative start is refused with paramErr, a null track with invalidTrack.
    EXPECT_EQ(GetMediaDataSize64(m, -1, 10, &size), paramErr);
    EXPECT_EQ(GetTrackDataSize64(nullptr, 0, 10, &size), invalidTrack);
    DisposeHandle(reinterpret_cast<Handle>(d));
    DisposeMovie(movie);
}

TEST(MovieFileRead, LoadingReadsTheSamplesFromTheFile) {
    ScratchDir dir("mreader-load");
    const std::string path = dir.file("m.mov");
    Movie source = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeRichMovieFile(path, &source));
    DisposeMovie(source);

    Movie movie = openPath(path);
    ASSERT_NE(movie, nullptr);
    // A movie opened from a whole local file reads as fully loaded at once.
    EXPECT_EQ(GetMovieLoadState(movie), kMovieLoadStateComplete);
    // Loading the whole movie with keepInRam, track 0..100 and media 0..1000 all succeed while the
    // file is whole.
    EXPECT_EQ(LoadMovieIntoRam(movie, 0, GetMovieDuration(movie), keepInRam), noErr);
    EXPECT_EQ(LoadTrackIntoRam(GetMovieIndTrack(movie, 1), 0, 100, 0), noErr);
    EXPECT_EQ(LoadMediaIntoRam(GetTrackMedia(GetMovieIndTrack(movie, 1)), 0, 1000, 0), noErr);
    // The file loses its samples after the movie was opened: loading tells.
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    EXPECT_EQ(LoadMovieIntoRam(movie, 0, GetMovieDuration(movie), 0), endOfDataReached);
    // A null movie reports the error state; a negative start is refused.
    EXPECT_EQ(GetMovieLoadState(nullptr), kMovieLoadStateError);
    EXPECT_EQ(LoadMovieIntoRam(movie, -1, 5, 0), paramErr);
    DisposeMovie(movie);
}

// ---------------------------------------------------------------------------------------------
// Damaged files.

// A small movie our writer made, as bytes.
std::string smallMovieFile(const ScratchDir& dir) {
    const std::string path = dir.file("small.mov");
    Movie movie = nullptr;
    // Writes the rich movie, disposes of it and returns the whole file; every damage test starts
    // from these bytes.
    writeRichMovieFile(path, &movie);
    DisposeMovie(movie);
    return readFile(path);
}

OSErr openBytes(const std::string& bytes, Movie* movie) {
    Handle h = nullptr;
    // The bytes are copied into a handle and opened with flags 0; the handle is disposed after the
    // call.
    PtrToHand(bytes.data(), &h, Size(bytes.size()));
    const OSErr err = NewMovieFromHandle(movie, h, 0, nullptr);
    DisposeHandle(h);
    return err;
}

size_t findAtom(const std::string& bytes, const char* type) {
    // Only the first occurrence counts; in the rich movie the video track's atoms come before the
    // sound track's. The result is the atom's start, four bytes before its type, where its size
    // is.
    const size_t at = bytes.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    return at - 4;
}

void putBE32(std::string& bytes, size_t at, uint32_t v) {
    platform::storeBE32(reinterpret_cast<uint8_t*>(&bytes[at]), v);
}

// The movie header holds the movie's preferred rate and volume, and a track's 'load' atom its
// load settings; what a file holds is what the movie opened from it has.
TEST(MovieFileRead, PreferredRateVolumeAndLoadSettingsAreThoseOfTheFile) {
    ScratchDir dir("mreader-mvhd");
    std::string bytes = smallMovieFile(dir);
    // From a version-0 atom's start: size, type, version and flags, creation, modification, time
    // scale at 20, duration at 24. Then come the preferred rate at 28 and the 16-bit preferred
    // volume at 32. The rich movie wrote rate 1.5 and volume 0x80.
    const size_t mvhd = findAtom(bytes, "mvhd");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + mvhd;
    EXPECT_EQ(platform::loadBE32(p + 28), uint32_t(fixed1 * 3 / 2));
    EXPECT_EQ(platform::loadBE16(p + 32), 0x80);
    const size_t load = findAtom(bytes, "load");
    p = reinterpret_cast<const uint8_t*>(bytes.data()) + load;
    // A 'load' atom is 24 bytes: its header, then preload time at 8 (100) and duration at 12 (-1),
    // as makeRichMovie set them.
    EXPECT_EQ(platform::loadBE32(p), 24u);
    EXPECT_EQ(platform::loadBE32(p + 8), 100u);
    EXPECT_EQ(platform::loadBE32(p + 12), 0xFFFFFFFFu);

    // Another rate, volume and preload time put into the file are what the movie takes.
    putBE32(bytes, mvhd + 28, uint32_t(fixed1 / 4));
    platform::storeBE16(reinterpret_cast<uint8_t*>(&bytes[mvhd + 32]), 0x1C0);
    putBE32(bytes, load + 8, 7);
    Movie movie = nullptr;
    ASSERT_EQ(openBytes(bytes, &movie), noErr);
    EXPECT_EQ(GetMoviePreferredRate(movie), fixed1 / 4);
    EXPECT_EQ(GetMoviePreferredVolume(movie), 0x1C0);
    // The current volume starts at the preferred one; the rate stays 0 until the movie starts.
    EXPECT_EQ(GetMovieVolume(movie), 0x1C0);
    EXPECT_EQ(GetMovieRate(movie), 0);
    TimeValue preload = 0;
    // Track 2 is the sound track, the one given load settings.
    GetTrackLoadSettings(GetMovieIndTrack(movie, 2), &preload, nullptr, nullptr, nullptr);
    EXPECT_EQ(preload, 7);
    // The movie plays at the rate of its file.
    StartMovie(movie);
    EXPECT_EQ(GetMovieRate(movie), fixed1 / 4);
    DisposeMovie(movie);
}

TEST(MovieFileRead, EveryTruncationIsRefused) {
    ScratchDir dir("mreader-cut");
    const std::string whole = smallMovieFile(dir);
    Movie movie = nullptr;
    ASSERT_EQ(openBytes(whole, &movie), noErr);
    DisposeMovie(movie);
    // Every prefix, from empty to one byte short, must fail and give no movie.
    for (size_t n = 0; n < whole.size(); ++n) {
        const OSErr err = openBytes(whole.substr(0, n), &movie);
        EXPECT_NE(err, noErr) << n;
        EXPECT_EQ(movie, nullptr) << n;
        if (movie) DisposeMovie(movie);
    }
}

TEST(MovieFileRead, LyingSizesAndCountsAreRefused) {
    ScratchDir dir("mreader-lie");
    const std::string whole = smallMovieFile(dir);
    // Offsets count from an atom's start: stsz's count is at 16, stts's and stsd's counts at 12,
    // stco's first chunk offset at 16, tkhd's track id at 20, mvhd's time scale at 20. The first
    // stsd entry starts at 16, with its data reference index at entry offset 14-15. Byte 16 + 15
    // set to 9 therefore names a ninth reference the file lacks.
    struct Case {
        const char* name;
        void (*damage)(std::string&);
        OSErr expected;
    } cases[] = {
        {"moov size past the end", [](std::string& b) { putBE32(b, findAtom(b, "moov"), 0x7FFFFFF0); },
         badPublicMovieAtom},
        {"moov size smaller than its header", [](std::string& b) { putBE32(b, findAtom(b, "moov"), 4); },
         badPublicMovieAtom},
        {"mdat 64-bit size past the end",
         [](std::string& b) {
             const size_t at = findAtom(b, "mdat");
             // 'wide' before it becomes the 64-bit header.
             putBE32(b, at - 8, 1);
             putBE32(b, at - 4, FOUR_CHAR_CODE("mdat"));
             // The old size and type fields become the 64-bit size: 0x10 then 0 is 0x1000000000,
             // 64 GiB, far past the end.
             putBE32(b, at, 0x10);
             putBE32(b, at + 4, 0);
         },
         badPublicMovieAtom},
        {"mdat 64-bit size below its header",
         [](std::string& b) {
             const size_t at = findAtom(b, "mdat");
             putBE32(b, at - 8, 1);
             putBE32(b, at - 4, FOUR_CHAR_CODE("mdat"));
             // Here the 64-bit size is 8, less than the 16 bytes of size, type and wide size.
             putBE32(b, at, 0);
             putBE32(b, at + 4, 8);
         },
         badPublicMovieAtom},
        {"trak size past its parent", [](std::string& b) { putBE32(b, findAtom(b, "trak"), 0x00FFFFFF); },
         badPublicMovieAtom},
        {"stsz count in the billions",
         [](std::string& b) {
             const size_t at = findAtom(b, "stsz");
             // A count of 0xFFFFFFF0 for a table that holds far fewer entries.
             putBE32(b, at + 16, 0xFFFFFFF0);
         },
         badPublicMovieAtom},
        {"stts count past its atom", [](std::string& b) { putBE32(b, findAtom(b, "stts") + 12, 0x40000000); },
         badPublicMovieAtom},
        {"stsd count past its atom", [](std::string& b) { putBE32(b, findAtom(b, "stsd") + 12, 1000); },
         badPublicMovieAtom},
        {"chunk past the end of the file",
         [](std::string& b) { putBE32(b, findAtom(b, "stco") + 16, 0x7FFFFF00); }, invalidSampleTable},
        {"sample description naming a missing reference",
         [](std::string& b) { b[findAtom(b, "stsd") + 16 + 15] = 9; }, badPublicMovieAtom},
        {"no movie atom", [](std::string& b) { putBE32(b, findAtom(b, "moov") + 4, FOUR_CHAR_CODE("junk")); },
         noMovieFound},
        {"track id 0", [](std::string& b) { putBE32(b, findAtom(b, "tkhd") + 20, 0); }, badPublicMovieAtom},
        {"time scale 0", [](std::string& b) { putBE32(b, findAtom(b, "mvhd") + 20, 0); }, badPublicMovieAtom},
    };
    for (const Case& c : cases) {
        // Each case starts from the whole bytes again, so only its own damage differs.
        std::string bytes = whole;
        c.damage(bytes);
        Movie movie = nullptr;
        EXPECT_EQ(openBytes(bytes, &movie), c.expected) << c.name;
        EXPECT_EQ(movie, nullptr) << c.name;
        if (movie) DisposeMovie(movie);
    }
}

// A sound track claiming billions of samples of a constant size, in a table a few bytes long,
// reads as a handful of runs when the data holds them, and is refused when it does not.
TEST(MovieFileRead, HugeSampleCountsCostNothingUntilCheckedAgainstTheData) {
    ScratchDir dir("mreader-huge");
    std::string bytes = smallMovieFile(dir);
    // The sound track's sample size table: constant size 4, count 4000 -> 0xF0000000.
    size_t at = bytes.find("stsz");
    at = bytes.find("stsz", at + 4); // the second track's
    ASSERT_NE(at, std::string::npos);
    // at is where the letters begin, so at + 12 is the count, after version and flags and the
    // constant size 4. 0xF0000000 samples of 4 bytes would need about 16 GB, far more than the
    // file holds, so opening returns invalidSampleTable.
    putBE32(bytes, at + 12, 0xF0000000);
    Movie movie = nullptr;
    EXPECT_EQ(openBytes(bytes, &movie), invalidSampleTable);
    EXPECT_EQ(movie, nullptr);
}

} // namespace
