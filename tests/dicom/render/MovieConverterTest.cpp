// The movie converter against pydicom, dcmdump and dciodvfy: movies made with the movie layer and
// by ffmpeg, written with and without a DICOM source tree from pydicom's corpus.
#include "ConverterFixtures.h"

namespace {

using namespace convertertest;
using testsupport::ScratchDir;

// Without a DICOM source the file is a complete multi-frame true colour Secondary Capture object
// of the movie's own size and colour: meta header, SOP class, new study, series and instance, the
// frames as drawn and the movie's own pace (60 units of 600 a frame).
TEST(MovieConverter, WithoutSourceWritesASecondaryCaptureOfTheMovie) {
    ScratchDir dir("render-movie-nosource");
    TestMovie movie(3, 33, 17);
    KelvoDicomConvertMovie converter(movie.wrapper.get());
    ASSERT_TRUE(converter.qtObjIsValid()) << converter.Error();
    const std::string out = dir.file("nosource.dcm");
    ASSERT_EQ(convertTo(converter, out), 0);
    EXPECT_EQ(converter.getDicomSource(), nullptr);
    const std::string dump = dcmdump(out);
    for (const char* want : {"(0002,0002) UI =MultiframeTrueColorSecondaryCaptureImageStorage",
                             "(0008,0016) UI =MultiframeTrueColorSecondaryCaptureImageStorage",
                             "(0002,0010) UI =LittleEndianExplicit", "(0008,0064) CS [WSD",
                             "(0020,000d) UI [", "(0020,000e) UI [", "(0028,0301) CS [YES"})
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
    // True colour has no window.
    EXPECT_EQ(dump.find("(0028,1050)"), std::string::npos) << dump;
    EXPECT_EQ(dciodvfyErrors(out), "");
    const Peer p = readBack(dir, out);
    EXPECT_EQ(line(p.said, "frames"), "frames 3");
    EXPECT_EQ(line(p.said, "fip"), "fip 00181063");
    EXPECT_EQ(line(p.said, "frametime"), "frametime 100");
    EXPECT_EQ(line(p.said, "rep"), "rep 2");
    EXPECT_EQ(line(p.said, "pixels"), "pixels RGB 3 8 8 7");
    ASSERT_EQ(p.samples.size(), size_t(3 * 33 * 17 * 3));
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(uint8_t(p.samples[((size_t(f) * 17 + y) * 33 + x) * 3 + k]),
                              uint8_t(pixelOf(f, x, y) >> (16 - 8 * k)))
                        << "frame " << f << " at " << x << "," << y;
    // pydicom reads it, preamble and file meta information, without being forced.
    EXPECT_EQ(testsupport::run("/usr/bin/python3 -c \"import pydicom,sys; d=pydicom.dcmread(sys.argv[1]); "
                               "print(d.file_meta.MediaStorageSOPInstanceUID == d.SOPInstanceUID)\" '" +
                               out + "' 2>&1"),
              "True\n");
    ASSERT_FALSE(gProgress.empty());
    EXPECT_EQ(gProgress.front(), 0.0);
    EXPECT_EQ(gProgress.back(), 1.0);
    for (size_t i = 1; i < gProgress.size(); ++i)
        EXPECT_LE(gProgress[i - 1], gProgress[i]);
}

TEST(MovieConverter, OneFrameMovieHasNoFrameIncrementPointer) {
    ScratchDir dir("render-movie-oneframe");
    TestMovie movie(1, 64, 64);
    auto tree = sourceTree("MR_small.dcm", nullptr, [](KelvoDicomDataImagePixel& px) {
        px.setUSValueProperty(0x0100, 8);
        px.setUSValueProperty(0x0101, 8);
        px.setUSValueProperty(0x0102, 7);
    });
    KelvoDicomConvertMovie converter(movie.wrapper.get());
    converter.setDicomSource(tree.get());
    const std::string out = dir.file("one.dcm");
    ASSERT_EQ(convertTo(converter, out), 0);
    dcmdump(out);
    const Peer p = readBack(dir, out);
    EXPECT_EQ(line(p.said, "frames"), "frames 1");
    EXPECT_EQ(line(p.said, "fip"), "fip -");
    EXPECT_EQ(line(p.said, "frametime"), "frametime -");
    EXPECT_EQ(line(p.said, "rep"), "rep 1");
    ASSERT_EQ(p.samples.size(), size_t(64 * 64));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(uint8_t(p.samples[size_t(y) * 64 + x]), greyOf(pixelOf(0, x, y)));
}

TEST(MovieConverter, FfmpegMovieAsRGBUnderACorpusSource) {
    int have = -1;
    testsupport::run("command -v ffmpeg >/dev/null 2>&1", &have);
    if (have != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir("render-movie-ffmpeg");
    const std::string mov = dir.file("ffmpeg.mov");
    int status = -1;
    const std::string said =
        testsupport::run("ffmpeg -v error -y -f lavfi -i testsrc=size=32x16:rate=10:duration=1 "
                         "-c:v rawvideo -pix_fmt rgb24 '" +
                             mov + "' </dev/null 2>&1",
                         &status);
    ASSERT_EQ(status, 0) << said;
    const std::string expected =
        testsupport::run("ffmpeg -v error -i '" + mov + "' -map 0:v:0 -f rawvideo -pix_fmt rgb24 -");
    Kelvo_Movie movie(mov.c_str());
    ASSERT_TRUE(movie.qtObjIsValid());
    auto tree = sourceTree("MR_small.dcm", nullptr, [](KelvoDicomDataImagePixel& px) {
        px.PhotoInterpretation("RGB");
        px.PixelSamples(3);
        px.setUSValueProperty(0x0100, 8);
        px.setUSValueProperty(0x0101, 8);
        px.setUSValueProperty(0x0102, 7);
        px.setUSValueProperty(0x0011, 32);
        px.setUSValueProperty(0x0010, 16);
    });
    KelvoDicomConvertMovie converter(&movie);
    converter.setDicomSource(tree.get());
    const std::string out = dir.file("rgb.dcm");
    ASSERT_EQ(convertTo(converter, out), 0);
    dcmdump(out);
    const Peer p = readBack(dir, out);
    EXPECT_EQ(line(p.said, "frames"), "frames 10");
    EXPECT_EQ(line(p.said, "rep"), "rep 6");
    // Ten frames a second, whatever Frame Time the source said.
    EXPECT_EQ(line(p.said, "frametime"), "frametime 100");
    EXPECT_EQ(line(p.said, "fip"), "fip 00181063");
    EXPECT_EQ(p.samples.size(), expected.size());
    EXPECT_TRUE(p.samples == expected);
    // The corpus file's own pixel data is not carried into the new file.
    EXPECT_EQ(testsupport::run("dcmdump '" + out + "' | grep -c 'PixelData'"), "1\n");
    EXPECT_EQ(dciodvfyErrors(out), "");
}

TEST(MovieConverter, JPEGFramesAreEvenItemsClosedByTheDelimiter) {
    ScratchDir dir("render-movie-jpeg");
    TestMovie movie(4, 64, 64);
    auto tree = sourceTree("MR_small.dcm", "1.2.840.10008.1.2.4.50");
    KelvoDicomConvertMovie converter(movie.wrapper.get());
    converter.setDicomSource(tree.get());
    ASSERT_EQ(converter.Error(), 0);
    const std::string out = dir.file("jpeg.dcm");
    ASSERT_EQ(convertTo(converter, out), 0);
    dcmdump(out);
    EXPECT_EQ(dciodvfyErrors(out), "");
    const std::string bytes = testsupport::readFile(out);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8));
    const Peer p = readBack(dir, out);
    EXPECT_EQ(line(p.said, "frames"), "frames 4");
    EXPECT_EQ(line(p.said, "offsets"), "offsets 0");
    const std::string items = line(p.said, "items");
    ASSERT_FALSE(items.empty()) << p.said;
    // The first item is the empty offset table, then one item a frame, each of even length.
    size_t count = 0;
    for (size_t at = 6; at < items.size();) {
        const size_t end = items.find(' ', at);
        const long n = std::stol(items.substr(at, end - at));
        EXPECT_EQ(n % 2, 0) << items;
        ++count;
        at = end == std::string::npos ? items.size() : end + 1;
    }
    EXPECT_EQ(count, 4u) << items;
    ASSERT_EQ(p.samples.size(), size_t(4 * 64 * 64 * 3)) << p.said;
    EXPECT_NE(p.said.find("uint8"), std::string::npos) << p.said;
    // 16-bit grey under JPEG becomes 8-bit colour; every frame within the codec's loss of the
    // movie's own.
    double total = 0;
    int worst = 0;
    for (int f = 0; f < 4; ++f)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t px = pixelOf(f, x, y);
                const size_t at = ((size_t(f) * 64 + y) * 64 + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    const int d =
                        std::abs(int(uint8_t(p.samples[at + c])) - int((px >> (16 - 8 * c)) & 0xFF));
                    total += d;
                    worst = std::max(worst, d);
                }
            }
    EXPECT_LE(total / double(p.samples.size()), 3.0);
    EXPECT_LE(worst, 24);
}

TEST(MovieConverter, BadInputGivesAStatusAndNoFile) {
    ScratchDir dir("render-movie-bad");
    {
        // Sound only, no video.
        Movie m = NewMovie(0);
        Track t = NewMovieTrack(m, 0, 0, 256);
        (void)NewTrackMedia(t, SoundMediaType, 600, nullptr, 0);
        Kelvo_Movie sound(m, false);
        KelvoDicomConvertMovie converter(&sound);
        EXPECT_FALSE(converter.qtObjIsValid());
        EXPECT_EQ(converter.Error(), 79);
        DisposeMovie(m);
    }
    {
        TestMovie empty(0, 32, 16);
        KelvoDicomConvertMovie converter(empty.wrapper.get());
        EXPECT_EQ(converter.Error(), 79);
        const std::string out = dir.file("empty.dcm");
        EXPECT_EQ(convertTo(converter, out), 79);
        EXPECT_EQ(std::filesystem::file_size(out), 0u);
    }
    {
        KelvoDicomDataTree tree;
        KelvoDicomConvertMovie converter;
        EXPECT_FALSE(converter.setDataSource(&tree));
        EXPECT_EQ(converter.Error(), 10);
    }
    TestMovie movie(2, 32, 16);
    {
        KelvoDicomConvertMovie converter(movie.wrapper.get());
        converter.convert(nullptr); // a destination that could not be opened
        EXPECT_EQ(converter.Error(), -50);
    }
    {
        auto tree = sourceTree("MR_small.dcm", "1.2.3.4.5.6.7");
        KelvoDicomConvertMovie converter(movie.wrapper.get());
        converter.setDicomSource(tree.get());
        EXPECT_EQ(converter.Error(), 301);
    }
}

} // namespace

namespace {

// 16-bit grey sources keep their 16 bits: the frames are drawn into a 16-bit grey world and
// written in the source's own encoding (implicit, explicit, big endian).
TEST(MovieConverter, SixteenBitGreyInEachEncodingOfTheSource) {
    for (const char* name : {"MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm"}) {
        SCOPED_TRACE(name);
        ScratchDir dir("render-movie-16bit");
        TestMovie movie(2, 64, 64);
        auto tree = sourceTree(name);
        KelvoDicomConvertMovie converter(movie.wrapper.get());
        converter.setDicomSource(tree.get());
        const std::string out = dir.file("grey16.dcm");
        ASSERT_EQ(convertTo(converter, out), 0);
        dcmdump(out);
        EXPECT_EQ(dciodvfyErrors(out), "");
        const Peer p = readBack(dir, out);
        EXPECT_EQ(line(p.said, "frames"), "frames 2");
        EXPECT_EQ(line(p.said, "shape"), "shape 2x64x64 uint16") << p.said;
        ASSERT_EQ(p.samples.size(), size_t(2 * 64 * 64 * 2));
        for (int f = 0; f < 2; ++f)
            for (int y = 0; y < 64; y += 7)
                for (int x = 0; x < 64; x += 5) {
                    uint16_t got = 0;
                    std::memcpy(&got, p.samples.data() + ((size_t(f) * 64 + y) * 64 + x) * 2, 2);
                    ASSERT_EQ(got >> 8, greyOf(pixelOf(f, x, y))) << "frame " << f << " at " << x << "," << y;
                }
    }
}

} // namespace

namespace {

using namespace convertertest;
using testsupport::ScratchDir;

// The other compressed forms: 8-bit grey as baseline JPEG stays grey, within the codec's loss,
// and 16-bit grey under lossless JPEG 2000 stays 16-bit grey (Pixel Data of bytes, as every
// encapsulated value), each sample the movie's 8-bit grey times 257.
TEST(MovieConverter, GreyJPEGAndJPEG2000Frames) {
    struct Case {
        const char* syntax;
        bool eightBit;
        int samples;
    };
    for (const Case& c :
         {Case{"1.2.840.10008.1.2.4.50", true, 1}, Case{"1.2.840.10008.1.2.4.90", false, 1}}) {
        SCOPED_TRACE(c.syntax);
        ScratchDir dir("render-movie-codecs");
        TestMovie movie(3, 64, 64);
        auto tree = c.eightBit ? sourceTree("MR_small.dcm", c.syntax,
                                            [](KelvoDicomDataImagePixel& px) {
                                                px.setUSValueProperty(0x0100, 8);
                                                px.setUSValueProperty(0x0101, 8);
                                                px.setUSValueProperty(0x0102, 7);
                                            })
                               : sourceTree("MR_small.dcm", c.syntax);
        KelvoDicomConvertMovie converter(movie.wrapper.get());
        converter.setDicomSource(tree.get());
        ASSERT_EQ(converter.Error(), 0);
        const std::string out = dir.file("codec.dcm");
        ASSERT_EQ(convertTo(converter, out), 0);
        dcmdump(out);
        EXPECT_EQ(dciodvfyErrors(out), "");
        const Peer p = readBack(dir, out);
        if (!c.eightBit) {
            EXPECT_EQ(line(p.said, "pixels"), "pixels MONOCHROME2 1 16 16 15");
            EXPECT_NE(dcmdump(out).find("(7fe0,0010) OB (PixelSequence"), std::string::npos);
            ASSERT_EQ(p.samples.size(), size_t(3 * 64 * 64 * 2)) << p.said;
            for (int f = 0; f < 3; ++f)
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x) {
                        uint16_t v = 0;
                        std::memcpy(&v, p.samples.data() + ((size_t(f) * 64 + y) * 64 + x) * 2, 2);
                        ASSERT_EQ(v, greyOf(pixelOf(f, x, y)) * 257) << f << " " << x << "," << y;
                    }
            continue;
        }
        ASSERT_EQ(p.samples.size(), size_t(3 * 64 * 64 * c.samples)) << p.said;
        double total = 0;
        for (int f = 0; f < 3; ++f)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const uint32_t px = pixelOf(f, x, y);
                    const size_t at = ((size_t(f) * 64 + y) * 64 + x) * c.samples;
                    for (int k = 0; k < c.samples; ++k) {
                        const int want = c.samples == 1 ? greyOf(px) : int((px >> (16 - 8 * k)) & 0xFF);
                        total += std::abs(int(uint8_t(p.samples[at + k])) - want);
                    }
                }
        EXPECT_LE(total / double(p.samples.size()), 3.0) << p.said;
    }
}

// Bits Stored of 12 without a window gets the window of the whole range, and the frames are
// scaled into those 12 bits; a source with an unknown transfer syntax is reported with 301.
TEST(MovieConverter, DefaultWindowAndUnknownSyntax) {
    ScratchDir dir("render-movie-window");
    TestMovie movie(2, 64, 64);
    auto tree = sourceTree("MR_small.dcm", nullptr, [](KelvoDicomDataImagePixel& px) {
        px.RemoveKey(0x1050);
        px.RemoveKey(0x1051);
        px.setUSValueProperty(0x0101, 12);
        px.setUSValueProperty(0x0102, 11);
    });
    KelvoDicomConvertMovie converter(movie.wrapper.get());
    converter.setDicomSource(tree.get());
    const std::string out = dir.file("window.dcm");
    ASSERT_EQ(convertTo(converter, out), 0);
    const Peer p = readBack(dir, out);
    EXPECT_EQ(line(p.said, "wc"), "wc 2048 ww 4096");
    // The movie's 16-bit samples are scaled into the 12 bits stored, which readers keep.
    EXPECT_EQ(line(p.said, "pixels"), "pixels MONOCHROME2 1 16 12 11");
    ASSERT_EQ(p.samples.size(), size_t(2 * 64 * 64 * 2));
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                uint16_t v = 0;
                std::memcpy(&v, p.samples.data() + ((size_t(f) * 64 + y) * 64 + x) * 2, 2);
                ASSERT_EQ(v, (greyOf(pixelOf(f, x, y)) * 257) >> 4) << f << " " << x << "," << y;
            }

    auto unknown = sourceTree("MR_small.dcm", "1.2.3.4.5.6.7");
    KelvoDicomConvertMovie refused(movie.wrapper.get());
    refused.setDicomSource(unknown.get());
    EXPECT_EQ(refused.Error(), 301);
    EXPECT_NE(refused.getDicomSource(), nullptr);
    const std::string second = dir.file("unknown.dcm");
    // The tree writer will not write a file whose header names a syntax it does not know: the
    // conversion fails with that and leaves nothing.
    EXPECT_EQ(convertTo(refused, second), 301);
    EXPECT_EQ(std::filesystem::file_size(second), 0u);
}

// Copies and clones take both sources (as clones of their own) and the notifier; reset drops
// them all.
TEST(MovieConverter, ClonesWriteTheSameFile) {
    ScratchDir dir("render-movie-clone");
    TestMovie movie(2, 64, 64);
    auto tree = sourceTree("MR_small.dcm");
    KelvoDicomConvertMovie converter(movie.wrapper.get());
    converter.setDicomSource(tree.get());
    EXPECT_NE(converter.getDicomSource(), tree.get());
    EXPECT_NE(converter.getDataSource(), movie.wrapper.get());
    std::unique_ptr<Kelvo_QTObj> clone(converter.clone());
    ASSERT_TRUE(clone && clone->isA("KelvoDicomConvertMovie") && clone->isA("KelvoDicomConverter"));
    KelvoDicomConvertMovie copied;
    copied.copy(converter);
    const std::string a = dir.file("a.dcm"), b = dir.file("b.dcm"), c = dir.file("c.dcm");
    ASSERT_EQ(convertTo(converter, a), 0);
    ASSERT_EQ(convertTo(*static_cast<KelvoDicomConvertMovie*>(clone.get()), b), 0);
    ASSERT_EQ(convertTo(copied, c), 0);
    // The same file but for the identity of the new object each conversion makes.
    std::string uidA, uidB, uidC;
    const std::string dumpA = dumpWithoutInstanceUID(a, &uidA);
    EXPECT_EQ(dumpWithoutInstanceUID(b, &uidB), dumpA);
    EXPECT_EQ(dumpWithoutInstanceUID(c, &uidC), dumpA);
    EXPECT_FALSE(uidA.empty());
    EXPECT_NE(uidA, uidB);
    EXPECT_NE(uidA, uidC);
    EXPECT_NE(uidB, uidC);
    converter.offsetTableEnabled() = true;
    converter.reset();
    EXPECT_FALSE(converter.qtObjIsValid());
    EXPECT_EQ(converter.getDicomSource(), nullptr);
    EXPECT_EQ(converter.Callback(), nullptr);
    EXPECT_FALSE(converter.offsetTableEnabled());
    converter.convert(nullptr);
    EXPECT_EQ(converter.Error(), -50); // no parameters after a reset
    converter.defaultStatus();
    FILE* f = std::fopen(dir.file("d.dcm").c_str(), "wb");
    converter.convert(f);
    std::fclose(f);
    EXPECT_EQ(converter.Error(), 79); // parameters again, but no movie
}

} // namespace
