// Movies that ffmpeg makes, of odd sizes and frame rates, in every kind of frame the converter
// decodes, converted without a DICOM source and under a pydicom Secondary Capture source in raw
// and compressed syntaxes: dciodvfy and gdcminfo find nothing to say, pydicom reads each file
// (DCMTK and GDCM decoding the compressed ones), and every frame is ffmpeg's decode of the movie
// (libjpeg-turbo's for Motion JPEG) exactly, or within the loss that libjpeg-turbo itself shows on
// the same frames with baseline JPEG's settings. JPEG 2000 frames are also decoded by OpenJPEG,
// GDCM and pydicom's Pillow handler, to the same samples. Many frames of 16-bit colour, which no
// class holds, are refused with no file, but in baseline JPEG, whose source asks for 8 bits.
// Frame Time is the movie's own, as are the cine and display rates the source gave, and every
// file is a new object. Movies of codecs the system lacks are refused.
#include "ConverterTableFixtures.h"
#include "PixelDrawerFixtures.h"
#include "PlatformCodecEngines.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace convertertable;
using testsupport::ScratchDir;

constexpr const char* kJPEG = "1.2.840.10008.1.2.4.50";
constexpr const char* kJPEG2000 = "1.2.840.10008.1.2.4.90";
constexpr const char* kMultiFrameGreyByte = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr const char* kMultiFrameGreyWord = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* kMultiFrameTrueColour = "1.2.840.10008.5.1.4.1.1.7.4";

std::string runOrFail(const std::string& command) {
    int status = -1;
    const std::string out = testsupport::run(command + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

struct Kind {
    const char* what;
    const char* encode;    // ffmpeg's output options
    const char* reference; // the pixel format of ffmpeg's decode; "djpeg": libjpeg-turbo's, frame by frame
    bool colour;
    int bits;
};

const Kind kKinds[] = {
    {"gray", "-c:v rawvideo -pix_fmt gray", "gray", false, 8},
    {"gray16be", "-c:v rawvideo -pix_fmt gray16be", "gray16le", false, 16},
    {"rgb24", "-c:v rawvideo -pix_fmt rgb24", "rgb24", true, 8},
    {"rgb48be", "-c:v rawvideo -pix_fmt rgb48be", "rgb48le", true, 16},
    {"argb", "-c:v rawvideo -pix_fmt argb", "rgb24", true, 8},
    {"PNG, grey", "-c:v png -pix_fmt gray", "gray", false, 8},
    {"PNG, colour", "-c:v png -pix_fmt rgb24", "rgb24", true, 8},
    {"MJPEG 4:2:0", "-c:v mjpeg -pix_fmt yuvj420p -q:v 4", "djpeg", true, 8},
    {"MJPEG 4:4:4", "-c:v mjpeg -pix_fmt yuvj444p -q:v 4", "djpeg", true, 8},
    {"JPEG 2000", "-c:v jpeg2000 -pred 1 -pix_fmt rgb24", "rgb24", true, 8},
};

struct Sizes {
    int width, height;
    const char* rate; // as ffmpeg takes it
    double fps;
};
const Sizes kSizes[] = {{33, 17, "5", 5},         {97, 55, "25", 25}, {33, 17, "30000/1001", 30000.0 / 1001},
                        {97, 55, "1/3", 1.0 / 3}, {33, 17, "25", 25}, {97, 55, "30", 30}};
// Raw syntaxes taken in turn by the sourced raw conversions.
const char* const kRawSyntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};

// One written file and what it should hold.
struct Output {
    std::string what;
    std::string file;      // as written
    std::string decoded;   // what pydicom reads
    std::string reference; // samples the frames must equal
    int bytes = 1;
    bool colour = false;
    bool lossy = false;
    bool jpeg2000 = false;
    int width = 0, height = 0;
    double fps = 0;
    std::string source; // the source file, or empty
};

TEST(ConvertFfmpegMovies, EveryKindOfFrameWithAndWithoutASourceRawAndCompressed) {
    for (const char* tool :
         {"ffmpeg", "ffprobe", "djpeg", "dcmdjpeg", "gdcmconv", "gdcminfo", "gdcmraw", "opj_decompress"})
        if (!testsupport::haveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
    ScratchDir dir("render-ffmpeg-movies");
    std::vector<Output> outputs;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        const Kind& kind = kKinds[k];
        const Sizes& size = kSizes[k % std::size(kSizes)];
        SCOPED_TRACE(kind.what);
        const std::string name = "movie" + std::to_string(k);
        const std::string mov = dir.file(name + ".mov");
        runOrFail("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(size.width + 1) + "x" +
                  std::to_string(size.height + 1) + ":rate=" + size.rate +
                  ",scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
                  " -frames:v 4 " + kind.encode + " '" + mov + "' </dev/null");
        // Encoders of 4:2:0 keep to even sizes.
        const auto probed = testsupport::keyValues(runOrFail(
            "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1 '" +
            mov + "'"));
        const int width = std::atoi(probed.at("width").c_str()),
                  height = std::atoi(probed.at("height").c_str());
        std::string reference;
        if (std::string(kind.reference) == "djpeg") {
            runOrFail("ffmpeg -v error -i '" + mov + "' -c:v copy -f image2 '" + dir.file(name + "-%d.jpg") +
                      "'");
            for (int f = 1; f <= 4; ++f) {
                const std::string jpg = dir.file(name + "-" + std::to_string(f) + ".jpg");
                runOrFail("djpeg -pnm -outfile '" + jpg + ".pnm' '" + jpg + "'");
                const drawertest::Pnm pnm = drawertest::readPnm(jpg + ".pnm");
                reference.append(pnm.samples.begin(), pnm.samples.end());
                EXPECT_EQ(pnm.width, width);
                EXPECT_EQ(pnm.height, height);
            }
        } else {
            reference = runOrFail("ffmpeg -v error -i '" + mov + "' -map 0:v:0 -f rawvideo -pix_fmt " +
                                  std::string(kind.reference) + " -");
        }
        ASSERT_EQ(reference.size(), size_t(4) * width * height * (kind.colour ? 3 : 1) * (kind.bits / 8));
        Kelvo_Movie movie(mov.c_str());
        ASSERT_TRUE(movie.qtObjIsValid()) << movie.Error();

        struct Mode {
            const char* what;
            const char* syntax; // null: no source
            int bits;
        };
        const Mode modes[] = {{"alone", nullptr, kind.bits},
                              {"raw", kRawSyntaxes[k % std::size(kRawSyntaxes)], kind.bits},
                              {"JPEG", kJPEG, 8},
                              {"JPEG 2000", kJPEG2000, kind.bits}};
        for (const Mode& mode : modes) {
            SCOPED_TRACE(mode.what);
            Output o;
            o.what = std::string(kind.what) + ", " + mode.what;
            o.file = dir.file(name + "-" + std::to_string(&mode - modes) + ".dcm");
            o.colour = kind.colour;
            o.bytes = mode.bits / 8;
            o.lossy = mode.syntax && std::string(mode.syntax) == kJPEG;
            o.jpeg2000 = mode.syntax && std::string(mode.syntax) == kJPEG2000;
            o.width = width, o.height = height, o.fps = size.fps;
            o.reference = kind.bits == 16 && mode.bits == 8 ? to8Bits(reference) : reference;
            KelvoDicomConvertMovie converter(&movie);
            ASSERT_EQ(converter.Error(), 0);
            if (mode.syntax) {
                o.source = sourceFile(dir, o.file + ".source.dcm", height, width, kind.colour, mode.bits,
                                      nullptr, true);
                auto tree = sourceTree(o.source, mode.syntax);
                converter.setDicomSource(tree.get());
                ASSERT_EQ(converter.Error(), 0);
            }
            converter.convertToFile(o.file.c_str());
            if (o.colour && o.bytes == 2) {
                // No class holds many frames of 16-bit colour: they are refused rather than written
                // under a class of one frame, or cut to 8 bits.
                EXPECT_EQ(converter.Error(), -50) << o.what;
                EXPECT_FALSE(std::filesystem::exists(o.file)) << o.what;
                continue;
            }
            ASSERT_EQ(converter.Error(), 0) << o.what;
            EXPECT_EQ(checkersSay(o.file), "") << o.what;
            o.decoded = decodedForReading(o.file, mode.syntax ? mode.syntax : "");
            outputs.push_back(o);
        }
    }

    std::vector<std::string> files;
    for (const Output& o : outputs) {
        files.push_back(o.file);
        if (o.decoded != o.file) files.push_back(o.decoded);
        if (!o.source.empty()) files.push_back(o.source);
    }
    const std::vector<ReadBack> read = readAll(dir, files);
    std::vector<std::string> jpeg2000Files;
    for (const Output& o : outputs)
        if (o.jpeg2000) jpeg2000Files.push_back(o.file);
    const std::vector<JPEG2000Decodes> peers = decodeJPEG2000(dir, jpeg2000Files);
    size_t peerAt = 0;
    std::set<std::string> uids;
    size_t at = 0;
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.what);
        const ReadBack& written = read[at++];
        const ReadBack& decoded = o.decoded != o.file ? read[at++] : written;
        const ReadBack* source = o.source.empty() ? nullptr : &read[at++];
        const auto& v = written.values;
        // The multi-frame Secondary Capture class of the samples written, in the data set and the
        // meta header alike.
        EXPECT_EQ(v.at("sopclass"), o.colour       ? kMultiFrameTrueColour
                                    : o.bytes == 2 ? kMultiFrameGreyWord
                                                   : kMultiFrameGreyByte);
        EXPECT_EQ(v.at("metaclass"), v.at("sopclass"));
        EXPECT_EQ(v.at("metauid"), v.at("uid"));
        EXPECT_TRUE(uids.insert(v.at("uid")).second) << "a UID given twice: " << v.at("uid");
        if (source) {
            EXPECT_NE(v.at("uid"), source->values.at("uid"));
            EXPECT_EQ(v.at("study"), source->values.at("study"));
            EXPECT_EQ(v.at("series"), source->values.at("series"));
        } else {
            EXPECT_FALSE(v.at("study").empty());
            EXPECT_FALSE(v.at("series").empty());
        }
        EXPECT_EQ(v.at("frames"), "4");
        EXPECT_EQ(v.at("size"), std::to_string(o.width) + "x" + std::to_string(o.height));
        EXPECT_NEAR(std::strtod(v.at("frametime").c_str(), nullptr), 1000.0 / o.fps, 1e-9);
        // The source's cine and display rates (8 a second) now say the movie's rate, whole, or
        // are gone where that would be no frame a second.
        const std::string rate = source && std::lround(o.fps) >= 1 ? std::to_string(std::lround(o.fps)) : "-";
        EXPECT_EQ(v.at("cinerate"), rate);
        EXPECT_EQ(v.at("displayrate"), rate);
        const int bits = o.bytes * 8;
        const std::string shape =
            std::to_string(bits) + " " + std::to_string(bits) + " " + std::to_string(bits - 1);
        // Lossless JPEG 2000 labels colour by its reversible component transform; gdcmconv's
        // decode is red, green and blue.
        const bool transformed = o.jpeg2000 && o.colour;
        EXPECT_EQ(written.values.at("pixels"), (transformed           ? "YBR_RCT 3 "
                                                : o.colour && o.lossy ? "YBR_FULL_422 3 "
                                                : o.colour            ? "RGB 3 "
                                                                      : "MONOCHROME2 1 ") +
                                                   shape);
        if (&decoded != &written) {
            EXPECT_EQ(decoded.values.at("pixels"), (o.colour ? "RGB 3 " : "MONOCHROME2 1 ") + shape);
        }
        if (o.jpeg2000) {
            // Lossless, to every sample, in OpenJPEG's, GDCM's and pydicom's decodes.
            const JPEG2000Decodes& peer = peers.at(peerAt++);
            expectSamples(peer.openjpeg, o.reference, o.bytes, 0, 0.0);
            expectSamples(peer.gdcm, o.reference, o.bytes, 0, 0.0);
            expectSamples(peer.pillow, o.reference, o.bytes, 0, 0.0);
        }
        if (o.lossy) {
            // Within what libjpeg-turbo itself loses on these frames at the same settings.
            const Loss codec = jpegLoss(dir, o.reference, 4, o.width, o.height, o.colour ? 3 : 1);
            expectSamples(decoded.samples, o.reference, o.bytes, codec.worst + 8, codec.mean * 1.05 + 0.1);
        } else
            expectSamples(decoded.samples, o.reference, o.bytes, 0, 0.0);
    }
}

// Movies whose frames the system cannot decode (H.264, QuickTime Animation) open as movies, but
// their conversion is refused with the decoder's status, with or without a source, and leaves no
// file, nor a file that was there changed.
TEST(ConvertFfmpegMovies, UndecodableMoviesAreRefusedWithoutAFile) {
    if (!testsupport::haveCommand("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir("render-ffmpeg-refused");
    const std::string source = sourceFile(dir, "source.dcm", 17, 33, true, 8);
    for (const char* codec : {"-c:v libx264 -pix_fmt yuv420p", "-c:v qtrle"}) {
        SCOPED_TRACE(codec);
        const std::string mov = dir.file("refused.mov");
        runOrFail("ffmpeg -v error -y -f lavfi -i testsrc2=size=34x18:rate=25 -frames:v 3 " +
                  std::string(codec) + " '" + mov + "' </dev/null");
        Kelvo_Movie movie(mov.c_str());
        ASSERT_TRUE(movie.qtObjIsValid()) << movie.Error();
        for (bool withSource : {false, true}) {
            KelvoDicomConvertMovie converter(&movie);
            ASSERT_EQ(converter.Error(), 0);
            auto tree = sourceTree(source, "1.2.840.10008.1.2.1");
            if (withSource) converter.setDicomSource(tree.get());
            const std::string out = dir.file("out.dcm");
            converter.convertToFile(out.c_str());
            EXPECT_EQ(converter.Error(), noCodecErr); // no decoder of that codec
            EXPECT_FALSE(std::filesystem::exists(out));
            const std::string kept = dir.file("kept.dcm");
            testsupport::writeFile(kept, "what was there");
            converter.convertToFile(kept.c_str());
            EXPECT_EQ(converter.Error(), noCodecErr);
            EXPECT_EQ(testsupport::readFile(kept), "what was there");
            // Into an open stream: nothing is left in it.
            FILE* f = std::fopen(out.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            converter.convert(f);
            std::fclose(f);
            EXPECT_EQ(converter.Error(), noCodecErr);
            EXPECT_EQ(std::filesystem::file_size(out), 0u);
            std::filesystem::remove(out);
        }
    }
}

} // namespace

namespace {

// A colour movie under a colour source of baseline JPEG (Y, Cb, Cr): the frames stay colour, the
// source's image group keeps what still describes them (burned-in annotation) and its Frame Time
// gives way to the movie's. The frames make a multi-frame true colour object, which has no
// rescale and no presentation LUT: the source's go. dciodvfy finds nothing the source did not
// have.
TEST(ConvertFfmpegMovies, ColourJPEGSourceKeepsColourAndItsImageGroup) {
    for (const char* tool : {"ffmpeg", "dcmdjpeg"})
        if (!testsupport::haveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
    ScratchDir dir("render-ffmpeg-ybr");
    const std::string mov = dir.file("colour.mov");
    runOrFail(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=38x24:rate=30,scale=37:23 -frames:v 3 -c:v rawvideo "
        "-pix_fmt rgb24 '" +
        mov + "' </dev/null");
    const std::string reference =
        runOrFail("ffmpeg -v error -i '" + mov + "' -map 0:v:0 -f rawvideo -pix_fmt rgb24 -");
    const std::string source = sourceFile(dir, "ybr.dcm", 23, 37, true, 8, "YBR_FULL_422");
    Kelvo_Movie movie(mov.c_str());
    ASSERT_TRUE(movie.qtObjIsValid());
    KelvoDicomConvertMovie converter(&movie);
    auto tree = sourceTree(source, kJPEG);
    converter.setDicomSource(tree.get());
    const std::string out = dir.file("out.dcm");
    converter.convertToFile(out.c_str());
    ASSERT_EQ(converter.Error(), 0);
    EXPECT_EQ(newErrors(out, source), "");
    const std::string dump = convertertest::dcmdump(out);
    for (const char* kept : {"(0028,0301) CS [NO]", "(0028,0004) CS [YBR_FULL_422]", "(0028,0002) US 3",
                             "(0002,0002) UI =MultiframeTrueColorSecondaryCaptureImageStorage",
                             "(0008,0016) UI =MultiframeTrueColorSecondaryCaptureImageStorage"})
        EXPECT_NE(dump.find(kept), std::string::npos) << kept << "\n" << dump;
    for (const char* gone : {"(0028,1052)", "(0028,1053)", "(0028,1054)", "(2050,0020)", "(0028,1050)"})
        EXPECT_EQ(dump.find(gone), std::string::npos) << gone << "\n" << dump;
    const std::string decoded = decodedForReading(out, kJPEG);
    const ReadBack back = readAll(dir, {decoded})[0];
    EXPECT_EQ(back.values.at("pixels"), "RGB 3 8 8 7");
    // The movie's 30 frames a second, not the source's 40 ms.
    EXPECT_NEAR(std::strtod(back.values.at("frametime").c_str(), nullptr), 1000.0 / 30, 1e-9);
    const Loss codec = jpegLoss(dir, reference, 3, 37, 23, 3);
    expectSamples(back.samples, reference, 1, codec.worst + 8, codec.mean * 1.05 + 0.1);
}

} // namespace
