// The movie converter's pixel formats beyond 8- and 16-bit grey and 8-bit colour, in every
// transfer syntax it writes: 16-bit colour, photometric interpretations it does not draw (written
// as the default 8-bit grey frame) and the combinations it refuses. pydicom reads what is written;
// dcmdump and dciodvfy check the files.
#include "ConverterTableFixtures.h"

#include "KelvoImage.h"

#include <cstdlib>

namespace {

using namespace convertertest;
using testsupport::ScratchDir;

struct Syntax {
    const char* uid;
    bool compressed;
};
const Syntax kSyntaxes[] = {
    {"1.2.840.10008.1.2", false},     {"1.2.840.10008.1.2.1", false},   {"1.2.840.10008.1.2.2", false},
    {"1.2.840.10008.1.2.4.50", true}, {"1.2.840.10008.1.2.4.90", true},
};

// The samples pydicom gave against what the test movie drew: `samples` channels of `bytes` bytes
// each (a 16-bit channel holds the 8-bit value times 257). Raw frames must match exactly,
// compressed ones within the codec's loss on average.
void expectFrames(const Peer& p, int frames, int samples, int bytes, bool lossy) {
    const size_t n = size_t(frames) * 64 * 64 * samples;
    ASSERT_EQ(p.samples.size(), n * bytes) << p.said;
    double total = 0;
    int mismatches = 0;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t px = pixelOf(f, x, y);
                const size_t at = ((size_t(f) * 64 + y) * 64 + x) * samples;
                for (int k = 0; k < samples; ++k) {
                    const int want8 = samples == 1 ? greyOf(px) : int((px >> (16 - 8 * k)) & 0xFF);
                    int got = 0;
                    if (bytes == 2) {
                        uint16_t v = 0;
                        std::memcpy(&v, p.samples.data() + (at + k) * 2, 2);
                        got = v;
                    } else {
                        got = uint8_t(p.samples[at + k]);
                    }
                    const int want = bytes == 2 ? want8 * 257 : want8;
                    total += std::abs(got - want);
                    if (got != want && !lossy && mismatches++ < 5)
                        ADD_FAILURE() << "frame " << f << " at " << x << "," << y << " channel " << k << ": "
                                      << got << " for " << want;
                }
            }
    if (lossy) {
        EXPECT_LE(total / double(n), 3.0) << p.said;
    }
}

// Photometric interpretations the converter does not draw in: Y, Cb, Cr colour is written as RGB
// under the rest of the source's group; a palette is written as 8-bit RGB under the rest of the
// group, colour staying colour; a source of 16-bit colour takes the movie's 8-bit colour
// frames as 8-bit colour, which the multi-frame true colour class holds (no class holds many
// frames of 16-bit colour); MONOCHROME1 frames are labelled MONOCHROME2, since the movie's
// brighter pixels are the higher samples.
TEST(MovieConverterFormats, OtherPhotometricsAndSixteenBitColourInEverySyntax) {
    struct Case {
        const char* what;
        void (*edit)(KelvoDicomDataImagePixel&);
        // Expected, raw and compressed: channels and bytes per channel.
        int rawSamples, rawBytes, compressedSamples;
        const char* rawPixels;
    };
    const Case cases[] = {
        {"YBR_FULL, three planar samples",
         [](KelvoDicomDataImagePixel& px) {
             px.PhotoInterpretation("YBR_FULL");
             px.PixelSamples(3);
             px.PlanarConfiguration(1);
             px.setUSValueProperty(0x0100, 8);
             px.setUSValueProperty(0x0101, 8);
             px.setUSValueProperty(0x0102, 7);
         },
         3, 1, 3, "pixels RGB 3 8 8 7"},
        {"MONOCHROME1, 8 bits",
         [](KelvoDicomDataImagePixel& px) {
             px.PhotoInterpretation("MONOCHROME1");
             px.setUSValueProperty(0x0100, 8);
             px.setUSValueProperty(0x0101, 8);
             px.setUSValueProperty(0x0102, 7);
         },
         1, 1, 1, "pixels MONOCHROME2 1 8 8 7"},
        {"PALETTE COLOR, 16 bits",
         [](KelvoDicomDataImagePixel& px) { px.PhotoInterpretation("PALETTE COLOR"); }, 3, 1, 3,
         "pixels RGB 3 8 8 7"},
        {"RGB, 16 bits",
         [](KelvoDicomDataImagePixel& px) {
             px.PhotoInterpretation("RGB");
             px.PixelSamples(3);
             px.setUSValueProperty(0x0100, 16);
             px.setUSValueProperty(0x0101, 16);
             px.setUSValueProperty(0x0102, 15);
         },
         3, 1, 3, "pixels RGB 3 8 8 7"},
    };
    for (const Syntax& syntax : kSyntaxes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(syntax.uid) + ", " + c.what);
            ScratchDir dir("render-movie-formats");
            TestMovie movie(2, 64, 64);
            auto tree = sourceTree("MR_small.dcm", syntax.uid, c.edit);
            KelvoDicomConvertMovie converter(movie.wrapper.get());
            converter.setDicomSource(tree.get());
            ASSERT_EQ(converter.Error(), 0);
            const std::string out = dir.file("formats.dcm");
            ASSERT_EQ(convertTo(converter, out), 0);
            // What else the source's image pixel group says of the picture stays, whatever its
            // samples were.
            EXPECT_NE(dcmdump(out).find("(0028,0030) DS [0.3125\\0.3125 ]"), std::string::npos);
            // Two frames of the source's single-frame MR class make a multi-frame Secondary Capture
            // object of the samples written.
            const bool jpeg = std::string(syntax.uid) == "1.2.840.10008.1.2.4.50";
            EXPECT_EQ(dciodvfyErrors(out), "");
            const Peer p = readBack(dir, out);
            EXPECT_EQ(line(p.said, "frames"), "frames 2");
            if (!syntax.compressed) {
                EXPECT_EQ(line(p.said, "pixels"), c.rawPixels);
                expectFrames(p, 2, c.rawSamples, c.rawBytes, false);
            } else {
                // Colour is coded as Y, Cb, Cr by baseline JPEG, through the reversible component
                // transform by lossless JPEG 2000, and labelled so.
                EXPECT_EQ(line(p.said, "pixels"), c.compressedSamples == 1 ? "pixels MONOCHROME2 1 8 8 7"
                                                  : jpeg                   ? "pixels YBR_FULL_422 3 8 8 7"
                                                                           : "pixels YBR_RCT 3 8 8 7");
                expectFrames(p, 2, c.compressedSamples, 1, true);
            }
            ASSERT_FALSE(gProgress.empty());
            EXPECT_EQ(gProgress.back(), 1.0);
            EXPECT_EQ(gProgressCodes.back(), 0);
        }
}

// Sources that lack a pixel element the file needs, or give one the frames cannot have, do not
// make a malformed file: the converter writes its own pixel module (the movie's size, grey of 8 or
// 16 bits, colour of 8), in every syntax, and readers find the frames it describes.
TEST(MovieConverterFormats, MissingOrImpossiblePixelElementsAreTheConvertersOwn) {
    struct Case {
        const char* what;
        void (*edit)(KelvoDicomDataImagePixel&);
        const char* rawPixels;
        int samples, bytes;
    };
    const Case cases[] = {
        {"MONOCHROME2 of 12 bits allocated",
         [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0100, 12); },
         "pixels MONOCHROME2 1 16 16 15", 1, 2},
        {"MONOCHROME1 of 32 bits",
         [](KelvoDicomDataImagePixel& px) {
             px.PhotoInterpretation("MONOCHROME1");
             px.setUSValueProperty(0x0100, 32);
         },
         "pixels MONOCHROME2 1 16 16 15", 1, 2},
        {"RGB of 4 bits",
         [](KelvoDicomDataImagePixel& px) {
             px.PhotoInterpretation("RGB");
             px.PixelSamples(3);
             px.setUSValueProperty(0x0100, 4);
         },
         "pixels RGB 3 8 8 7", 3, 1},
        {"an empty photometric interpretation",
         [](KelvoDicomDataImagePixel& px) { px.setStringValueProperty(0x0004, ""); },
         "pixels MONOCHROME2 1 16 16 15", 1, 2},
        {"no columns", [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0011, 0); },
         "pixels MONOCHROME2 1 16 16 15", 1, 2},
        {"no samples per pixel", [](KelvoDicomDataImagePixel& px) { px.RemoveKey(0x0002); },
         "pixels MONOCHROME2 1 16 16 15", 1, 2},
        {"no bits allocated, stored or high bit",
         [](KelvoDicomDataImagePixel& px) {
             for (uint16_t element : {0x0100, 0x0101, 0x0102})
                 px.RemoveKey(element);
         },
         "pixels MONOCHROME2 1 8 8 7", 1, 1},
        {"two samples a pixel", [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0002, 2); },
         "pixels MONOCHROME2 1 16 16 15", 1, 2},
    };
    TestMovie movie(2, 64, 64);
    for (const Syntax& syntax : kSyntaxes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(syntax.uid) + ", " + c.what);
            ScratchDir dir("render-movie-own-module");
            auto tree = sourceTree("MR_small.dcm", syntax.uid, c.edit);
            KelvoDicomConvertMovie converter(movie.wrapper.get());
            converter.setDicomSource(tree.get());
            const std::string out = dir.file("own.dcm");
            ASSERT_EQ(convertTo(converter, out), 0);
            dcmdump(out);
            EXPECT_EQ(dciodvfyErrors(out), "");
            if (syntax.compressed) continue; // the codecs' frames are checked against peers elsewhere
            const Peer p = readBack(dir, out);
            EXPECT_EQ(line(p.said, "pixels"), c.rawPixels);
            expectFrames(p, 2, c.samples, c.bytes, false);
        }
}

// An odd number of 8-bit samples is followed by one zero byte, so that the pixel data keep the
// even length every value has: from a movie and from an image alike. A MONOCHROME1 source gives
// MONOCHROME2 frames, brighter pixels being higher samples in both.
TEST(MovieConverterFormats, OddSampleCountsArePaddedToEvenLength) {
    ScratchDir dir("render-odd");
    auto tree = sourceTree("MR_small.dcm", nullptr, [](KelvoDicomDataImagePixel& px) {
        px.PhotoInterpretation("MONOCHROME1");
        px.setUSValueProperty(0x0100, 8);
        px.setUSValueProperty(0x0101, 8);
        px.setUSValueProperty(0x0102, 7);
        px.setUSValueProperty(0x0011, 5);
        px.setUSValueProperty(0x0010, 3);
    });
    TestMovie movie(1, 5, 3);
    std::vector<uint8_t> grey(15);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            grey[size_t(y) * 5 + x] = greyOf(pixelOf(0, x, y));
    Kelvo_Image8BitGrey image(Kelvo_Size(5, 3), grey.data());
    KelvoDicomConvertMovie fromMovie(movie.wrapper.get());
    KelvoDicomConvertImage fromImage(&image);
    for (KelvoDicomConverter* converter :
         {static_cast<KelvoDicomConverter*>(&fromMovie), static_cast<KelvoDicomConverter*>(&fromImage)}) {
        SCOPED_TRACE(converter->qtObjName());
        converter->setDicomSource(tree.get());
        const std::string out = dir.file("odd.dcm");
        ASSERT_EQ(convertTo(*converter, out), 0);
        const std::string dump = dcmdump(out);
        EXPECT_NE(dump.find("#  16, 1 PixelData"), std::string::npos) << dump;
        const std::string bytes = testsupport::readFile(out);
        ASSERT_GT(bytes.size(), 28u);
        EXPECT_EQ(bytes.substr(bytes.size() - 28, 12), std::string("\xE0\x7F\x10\0OB\0\0\x10\0\0\0", 12));
        EXPECT_EQ(bytes.back(), '\0');
        const Peer p = readBack(dir, out);
        EXPECT_EQ(line(p.said, "pixels"), "pixels MONOCHROME2 1 8 8 7");
        ASSERT_EQ(p.samples.size(), 15u) << p.said;
        EXPECT_TRUE(std::equal(grey.begin(), grey.end(), p.samples.begin(),
                               [](uint8_t a, char b) { return a == uint8_t(b); }));
    }
}

} // namespace
