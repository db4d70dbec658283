// The storage class of what the converters write follows the frames and samples written: one frame
// keeps the source's class (Secondary Capture without a source) unless the samples are of a kind
// that class was not made for; many frames, and any under a multi-frame Secondary Capture
// source, take the multi-frame Secondary Capture class of their samples, unless the source's class
// holds frames of its own. The meta header names the same class, and dciodvfy finds nothing the
// source did not have.
#include "ConverterTableFixtures.h"

#include "KelvoImage.h"

#include <filesystem>

namespace {

using namespace convertertest;
using testsupport::ScratchDir;

constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kBigEndian = "1.2.840.10008.1.2.2";
constexpr const char* kJPEG = "1.2.840.10008.1.2.4.50";
constexpr const char* kJPEG2000 = "1.2.840.10008.1.2.4.90";
constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char* kGreyByte = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr const char* kGreyWord = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* kTrueColour = "1.2.840.10008.5.1.4.1.1.7.4";
constexpr const char* kMR = "1.2.840.10008.5.1.4.1.1.4";
constexpr const char* kPET = "1.2.840.10008.5.1.4.1.1.128";
constexpr const char* kUltrasoundMultiFrame = "1.2.840.10008.5.1.4.1.1.3.1";
constexpr const char* kUltrasound = "1.2.840.10008.5.1.4.1.1.6.1";
constexpr const char* kCR = "1.2.840.10008.5.1.4.1.1.1";
constexpr const char* kEnhancedMR = "1.2.840.10008.5.1.4.1.1.4.1";
constexpr const char* kEnhancedCT = "1.2.840.10008.5.1.4.1.1.2.1";

enum class Source { None, Grey8, Grey16, Colour8, Colour16, MR, Ultrasound, GreyWord };

// The class of the file's data set and of its meta header, as pydicom reads them, and the frames.
std::map<std::string, std::string> classesOf(const ScratchDir& dir, const std::string& file) {
    const std::string script = testsupport::writePeerScript(dir, R"PY(
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
print('sopclass=%s' % ds.SOPClassUID)
print('metaclass=%s' % ds.file_meta.MediaStorageSOPClassUID)
print('frames=%d' % int(ds.get('NumberOfFrames', 1)))
print('pixels=%s %d %d %d' % (ds.PhotometricInterpretation, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored))
)PY");
    int status = -1;
    const std::string said = testsupport::run("/usr/bin/python3 " + script + " '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    return testsupport::keyValues(said);
}

TEST(ConverterStorageClass, MovieFramesTakeTheClassThatHoldsThem) {
    struct Case {
        const char* what;
        int frames;
        Source source;
        const char* syntax;
        const char* sopClass;
        const char* pixels;
        int stored = 0; // the source's Bits Stored, as a program may set it (0: all its bits)
    };
    const Case cases[] = {
        // One frame keeps the single-frame class.
        {"one frame alone", 1, Source::None, nullptr, kSecondaryCapture, "RGB 3 8 8"},
        {"one grey frame", 1, Source::Grey8, kExplicit, kSecondaryCapture, "MONOCHROME2 1 8 8"},
        {"one 16-bit grey frame, JPEG 2000", 1, Source::Grey16, kJPEG2000, kSecondaryCapture,
         "MONOCHROME2 1 16 16"},
        {"one MR frame", 1, Source::MR, kExplicit, kMR, "MONOCHROME2 1 16 16"},
        // Baseline JPEG codes 8-bit colour, which the MR class does not take.
        {"one MR frame, JPEG", 1, Source::MR, kJPEG, kSecondaryCapture, "YBR_FULL_422 3 8 8"},
        // Many frames take the multi-frame class of their samples.
        {"frames alone", 3, Source::None, nullptr, kTrueColour, "RGB 3 8 8"},
        {"grey frames, big endian", 3, Source::Grey8, kBigEndian, kGreyByte, "MONOCHROME2 1 8 8"},
        {"grey frames, JPEG", 3, Source::Grey8, kJPEG, kGreyByte, "MONOCHROME2 1 8 8"},
        {"16-bit grey frames, implicit", 3, Source::Grey16, kImplicit, kGreyWord, "MONOCHROME2 1 16 16"},
        {"12 of 16 bits", 2, Source::Grey16, kExplicit, kGreyWord, "MONOCHROME2 1 16 12", 12},
        // Bits Stored that no multi-frame class takes is all the bits allocated, which keeps every
        // bit of the frames; colour of 16 bits is the 8 bits a channel the movie's frames have.
        {"8 bits stored in 6", 2, Source::Grey8, kExplicit, kGreyByte, "MONOCHROME2 1 8 8", 6},
        {"16 bits stored in 4", 3, Source::Grey16, kImplicit, kGreyWord, "MONOCHROME2 1 16 16", 4},
        {"16 bits stored in 8, big endian", 2, Source::Grey16, kBigEndian, kGreyWord, "MONOCHROME2 1 16 16",
         8},
        {"colour stored in 4", 2, Source::Colour8, kExplicit, kTrueColour, "RGB 3 8 8", 4},
        {"16-bit colour source", 2, Source::Colour16, kExplicit, kTrueColour, "RGB 3 8 8"},
        {"16-bit colour source, JPEG 2000", 2, Source::Colour16, kJPEG2000, kTrueColour, "YBR_RCT 3 8 8"},
        {"16-bit colour source, JPEG", 2, Source::Colour16, kJPEG, kTrueColour, "YBR_FULL_422 3 8 8"},
        // One frame keeps what the single-frame class takes.
        {"one frame, 8 bits stored in 6", 1, Source::Grey8, kExplicit, kSecondaryCapture, "MONOCHROME2 1 8 6",
         6},
        {"one frame of a 16-bit colour source", 1, Source::Colour16, kExplicit, kSecondaryCapture,
         "RGB 3 16 16"},
        {"16-bit grey frames, JPEG", 2, Source::Grey16, kJPEG, kTrueColour, "YBR_FULL_422 3 8 8"},
        {"colour frames, JPEG 2000", 2, Source::Colour8, kJPEG2000, kTrueColour, "YBR_RCT 3 8 8"},
        {"MR frames", 2, Source::MR, kBigEndian, kGreyWord, "MONOCHROME2 1 16 16"},
        {"MR frames, JPEG", 2, Source::MR, kJPEG, kTrueColour, "YBR_FULL_422 3 8 8"},
        // A multi-frame Secondary Capture source gives way to the class of the samples written.
        {"one frame of a grey word source", 1, Source::GreyWord, kExplicit, kGreyWord, "MONOCHROME2 1 16 16"},
        {"one frame of a grey word source, JPEG", 1, Source::GreyWord, kJPEG, kTrueColour,
         "YBR_FULL_422 3 8 8"},
        // A class with frames of its own stays.
        {"ultrasound frames", 2, Source::Ultrasound, kExplicit, kUltrasoundMultiFrame, "RGB 3 8 8"},
    };
    ScratchDir dir("render-convert-class");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(&c - cases);
        TestMovie movie(c.frames, 35, 21);
        KelvoDicomConvertMovie converter(movie.wrapper.get());
        std::string source;
        std::unique_ptr<KelvoDicomDataTree> tree;
        switch (c.source) {
        case Source::None:
            break;
        case Source::MR:
            source = pydicomFile("MR_small.dcm");
            tree = convertertable::sourceTree(source, c.syntax);
            break;
        default: {
            const bool colour =
                c.source == Source::Colour8 || c.source == Source::Colour16 || c.source == Source::Ultrasound;
            const int bits =
                c.source == Source::Grey16 || c.source == Source::Colour16 || c.source == Source::GreyWord
                    ? 16
                    : 8;
            source = convertertable::sourceFile(dir, name + "-source.dcm", 21, 35, colour, bits);
            tree = convertertable::sourceTree(source, c.syntax);
            if (c.stored) {
                // Bits Stored alone, as a program sets it: High Bit stays.
                std::unique_ptr<KelvoDicomDataImagePixel> pixels(
                    static_cast<KelvoDicomDataImagePixel*>(tree->getObjValue(0x0028)));
                pixels->setUSValueProperty(0x0101, uint16_t(c.stored));
                tree->setObjValue(0x0028, pixels.get());
            }
            if (c.source == Source::Ultrasound || c.source == Source::GreyWord) {
                const char* sopClass = c.source == Source::Ultrasound ? kUltrasoundMultiFrame : kGreyWord;
                KelvoDicomDataSet* identification =
                    static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0008));
                identification->setStringValueProperty(0x0016, sopClass);
                tree->setObjValue(0x0008, identification);
                delete identification;
                KelvoDicomDataHeader* header = tree->Header();
                header->setStringValueProperty(0x0002, sopClass);
                tree->Header(header);
                delete header;
            }
        }
        }
        if (tree) converter.setDicomSource(tree.get());
        ASSERT_EQ(converter.Error(), 0);
        const std::string out = dir.file(name + ".dcm");
        converter.convertToFile(out.c_str());
        ASSERT_EQ(converter.Error(), 0);
        const auto v = classesOf(dir, out);
        EXPECT_EQ(v.at("sopclass"), c.sopClass);
        EXPECT_EQ(v.at("metaclass"), c.sopClass);
        EXPECT_EQ(v.at("frames"), std::to_string(c.frames));
        EXPECT_EQ(v.at("pixels"), c.pixels);
        // Raw frames of the movie's own size are the movie's, every bit of them (the MR source's
        // frames are larger: the movie is letterboxed into them).
        if (c.source != Source::MR && c.syntax != kJPEG && c.syntax != kJPEG2000) {
            const auto read = convertertable::readAll(dir, {out});
            EXPECT_TRUE(read[0].samples == convertertable::expectedMovieSamples(c.frames, 35, 21, c.pixels))
                << read[0].samples.size() << " bytes";
        }
        // The ultrasound source is a Secondary Capture data set under another class: what dciodvfy
        // says of it is the class's own demands. The grey word source lacks what its class asks
        // for, which the converter adds: its file has no errors at all.
        if (c.source == Source::GreyWord) {
            EXPECT_EQ(dciodvfyErrors(out), "");
        } else if (c.source != Source::Ultrasound) {
            EXPECT_EQ(source.empty() ? dciodvfyErrors(out) : convertertable::newErrors(out, source), "");
        }
    }
}

// A source's own class is kept only where its image module takes the samples written, whatever a
// program made the source's image pixel group say: an MR of 8 bits, a CT of colour or of 8 bits
// stored, a PET or an RT Dose of 12 bits stored are written as Secondary Capture (with the rescale type
// that class asks of a rescaled picture); many frames that the RT Dose class does not take are
// a multi-frame Secondary Capture object. dciodvfy finds no error about them that the source
// does not have.
TEST(ConverterStorageClass, ASourcesClassStaysOnlyWhereItTakesTheSamples) {
    struct Case {
        const char* what;
        const char* source;
        void (*edit)(KelvoDicomDataImagePixel&);
        uint32_t image; // 0: a movie of two frames
        const char* sopClass;
        const char* pixels;
        const char* sourceClass = nullptr; // the class the program gave the source, if another
    };
    const Case cases[] = {
        {"MR", "MR_small.dcm", nullptr, Kelvo_Image::kGrey16, kMR, "MONOCHROME2 1 16 16"},
        {"MR of 8 bits", "MR_small.dcm",
         [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0100, 8); }, Kelvo_Image::kGrey,
         kSecondaryCapture, "MONOCHROME2 1 8 8"},
        {"MR of colour", "MR_small.dcm",
         [](KelvoDicomDataImagePixel& px) {
             px.PixelSamples(3);
             px.PhotoInterpretation("RGB");
         },
         Kelvo_Image::kGrey, kSecondaryCapture, "RGB 3 16 16"},
        {"CT", "CT_small.dcm", nullptr, Kelvo_Image::kGrey16, "1.2.840.10008.5.1.4.1.1.2",
         "MONOCHROME2 1 16 16"},
        {"CT of 8 bits stored", "CT_small.dcm",
         [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0101, 8); }, Kelvo_Image::kGrey16,
         kSecondaryCapture, "MONOCHROME2 1 16 8"},
        {"CT of 1 bit", "CT_small.dcm",
         [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0100, 1); }, Kelvo_Image::kGrey,
         kSecondaryCapture, "MONOCHROME2 1 8 8"},
        {"PET of 12 bits stored", "CT_small.dcm",
         [](KelvoDicomDataImagePixel& px) { px.setUSValueProperty(0x0101, 12); }, Kelvo_Image::kGrey16,
         kSecondaryCapture, "MONOCHROME2 1 16 12", kPET},
        {"RT Dose of 12 bits stored", "rtdose.dcm",
         [](KelvoDicomDataImagePixel& px) {
             px.setUSValueProperty(0x0100, 16);
             px.setUSValueProperty(0x0101, 12);
         },
         Kelvo_Image::kGrey16, kSecondaryCapture, "MONOCHROME2 1 16 12"},
        {"RT Dose frames of 12 bits stored", "rtdose.dcm",
         [](KelvoDicomDataImagePixel& px) {
             px.setUSValueProperty(0x0100, 16);
             px.setUSValueProperty(0x0101, 12);
         },
         0, kGreyWord, "MONOCHROME2 1 16 12"},
        // A class that describes its frames by functional groups cannot hold frames without
        // them, whether the source had its groups or lacked them (real files do).
        {"Enhanced MR without its groups", "MR_small.dcm", nullptr, Kelvo_Image::kGrey16, kSecondaryCapture,
         "MONOCHROME2 1 16 16", kEnhancedMR},
        {"Enhanced MR frames without their groups", "MR_small.dcm", nullptr, 0, kGreyWord,
         "MONOCHROME2 1 16 16", kEnhancedMR},
        {"Enhanced CT frames without their groups", "CT_small.dcm", nullptr, 0, kGreyWord,
         "MONOCHROME2 1 16 16", kEnhancedCT},
        // Ultrasound pictures are of 8 bits; computed radiographs are grey.
        {"Ultrasound of 16 bits", "CT_small.dcm", nullptr, Kelvo_Image::kGrey16, kSecondaryCapture,
         "MONOCHROME2 1 16 16", kUltrasound},
        {"Ultrasound frames of 16 bits", "CT_small.dcm", nullptr, Kelvo_Image::kGrey16, kSecondaryCapture,
         "MONOCHROME2 1 16 16", kUltrasoundMultiFrame},
        // One frame under the single-frame ultrasound class is not counted (a count asks for a
        // pointer that steps through frames).
        {"Ultrasound of one frame counted", "CT_small.dcm",
         [](KelvoDicomDataImagePixel& px) {
             px.setUSValueProperty(0x0100, 8);
             px.setUSValueProperty(0x0101, 8);
             px.setUSValueProperty(0x0102, 7);
             px.FramesCount(2);
         },
         Kelvo_Image::kGrey, kUltrasound, "MONOCHROME2 1 8 8", kUltrasound},
        {"CR of colour", "CT_small.dcm",
         [](KelvoDicomDataImagePixel& px) {
             px.PixelSamples(3);
             px.PhotoInterpretation("RGB");
         },
         Kelvo_Image::kGrey, kSecondaryCapture, "RGB 3 16 16", kCR},
    };
    ScratchDir dir("render-convert-own-class");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tree = sourceTree(c.source, nullptr, c.edit);
        if (c.sourceClass) {
            std::unique_ptr<KelvoDicomDataSet> identification(
                static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0008)));
            ASSERT_TRUE(identification);
            identification->setStringValueProperty(0x0016, c.sourceClass);
            tree->setObjValue(0x0008, identification.get());
            std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
            ASSERT_TRUE(header);
            header->setStringValueProperty(0x0002, c.sourceClass);
            tree->Header(header.get());
        }
        std::unique_ptr<KelvoDicomDataImagePixel> own(
            static_cast<KelvoDicomDataImagePixel*>(tree->getObjValue(0x0028)));
        const int columns = own->getUSValueProperty(0x0011), rows = own->getUSValueProperty(0x0010);
        TestMovie movie(2, int16_t(columns), int16_t(rows));
        std::unique_ptr<Kelvo_Image> image;
        std::unique_ptr<KelvoDicomConverter> converter;
        if (c.image) {
            Kelvo_Size size(columns, rows);
            image.reset(Kelvo_Image::create(Kelvo_OSType(c.image), &size));
            converter = std::make_unique<KelvoDicomConvertImage>(image.get());
        } else {
            converter = std::make_unique<KelvoDicomConvertMovie>(movie.wrapper.get());
        }
        converter->setDicomSource(tree.get());
        const std::string out = dir.file(std::to_string(&c - cases) + ".dcm");
        converter->convertToFile(out.c_str());
        ASSERT_EQ(converter->Error(), 0);
        const auto v = classesOf(dir, out);
        EXPECT_EQ(v.at("sopclass"), c.sopClass);
        EXPECT_EQ(v.at("metaclass"), c.sopClass);
        EXPECT_EQ(v.at("pixels"), c.pixels);
        std::string pixelErrors;
        const std::string added = convertertable::newErrors(out, pydicomFile(c.source));
        for (size_t at = 0, end; (end = added.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string l = added.substr(at, end - at + 1);
            for (const char* word :
                 {"Pixel", "Bits", "Samples", "Photometric", "High Bit", "Frame", "Rescale", "SOP Class"})
                if (l.find(word) != std::string::npos) {
                    pixelErrors += l;
                    break;
                }
        }
        EXPECT_EQ(pixelErrors, "");
    }
}

// The image converter writes one frame, whatever the source's frames were: its Number of Frames
// says one, and the source's single-frame class stays.
TEST(ConverterStorageClass, AnImageIsOneFrameUnderAMultiFrameSource) {
    ScratchDir dir("render-convert-class-image");
    auto tree = convertertable::sourceTree(pydicomFile("SC_rgb_rle_2frame.dcm"), kExplicit);
    Kelvo_Size size(100, 100);
    std::unique_ptr<Kelvo_Image> image(Kelvo_Image::create(Kelvo_OSType(Kelvo_Image::kRGB), &size));
    ASSERT_TRUE(image && image->qtObjIsValid());
    KelvoDicomConvertImage converter(image.get());
    converter.setDicomSource(tree.get());
    const std::string out = dir.file("image.dcm");
    converter.convertToFile(out.c_str());
    ASSERT_EQ(converter.Error(), 0);
    const auto v = classesOf(dir, out);
    EXPECT_EQ(v.at("sopclass"), kSecondaryCapture);
    EXPECT_EQ(v.at("metaclass"), kSecondaryCapture);
    EXPECT_EQ(v.at("frames"), "1");
    EXPECT_EQ(dciodvfyErrors(out), "");
}

} // namespace

// One picture is written alike by both converters under the same source: 16-bit grey, 8-bit grey
// and 8-bit colour pictures, given as an image and as a movie of one frame, under sources of 8-
// and 16-bit grey and colour, give the same pixel description and the same samples. A picture
// of more than 8 bits keeps them all: grey of 16 bits, or colour of 16 bits where the source is
// colour (the single-frame Secondary Capture class holds it). Many frames of 16-bit colour have
// no class that holds them: refused, with no file; many of 8 bits under a 16-bit colour source
// are 8-bit colour.
TEST(ConverterStorageClass, OnePictureIsWrittenAlikeByBothConverters) {
    if (!testsupport::haveCommand("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir("render-convert-alike");
    // An odd width whose 24-bit rows the movie pads to an even number of bytes: 35 x 3 is 105, one
    // byte short of that and three short of a multiple of four.
    constexpr int kWidth = 35, kHeight = 21;
    struct Picture {
        const char* what;
        const char* pixelFormat; // ffmpeg's
        uint32_t format;
    };
    const Picture pictures[] = {{"16-bit grey", "gray16be", Kelvo_Image::kGrey16},
                                {"8-bit grey", "gray", Kelvo_Image::kGrey},
                                {"8-bit colour", "rgb24", Kelvo_Image::kRGB}};
    struct Case {
        const char* what;
        bool colour;
        int bits;
        const char* one[3];             // the pixels of one picture, for each picture above
        const char* many[3];            // of three frames; null: refused
        const char* sopClass = nullptr; // the class the program gives the source, if another
    };
    const char* grey16 = "MONOCHROME2 1 16 16 15";
    const char* grey8 = "MONOCHROME2 1 8 8 7";
    const char* colour16 = "RGB 3 16 16 15";
    const char* colour8 = "RGB 3 8 8 7";
    const Case cases[] = {
        {"8-bit grey source", false, 8, {grey16, grey8, grey8}, {grey16, grey8, grey8}},
        {"16-bit grey source", false, 16, {grey16, grey16, grey16}, {grey16, grey16, grey16}},
        {"8-bit colour source", true, 8, {colour16, colour8, colour8}, {nullptr, colour8, colour8}},
        {"16-bit colour source", true, 16, {colour16, colour16, colour16}, {nullptr, colour8, colour8}},
        // The ultrasound class holds 8-bit frames only: deeper ones are Secondary Capture, and many
        // deep frames of colour have no class.
        {"8-bit ultrasound source",
         true,
         8,
         {colour16, colour8, colour8},
         {nullptr, colour8, colour8},
         kUltrasoundMultiFrame},
    };
    for (const Picture& picture : pictures) {
        // The movies, of one frame and of three, and the image of their first frame as the source
        // draws it, straight to raw samples. ffmpeg's decode of the movies is no reference here:
        // it reads 24-bit rows padded to two bytes as if padded to four, and turns the inverted
        // grey of 8-bit frames into a palette whose grey it recomputes up to one level off.
        // testsrc2 draws even sizes: the odd one is scaled from it.
        const std::string lavfi =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=34x20:rate=25 -vf scale=" + std::to_string(kWidth) +
            ":" + std::to_string(kHeight);
        std::unique_ptr<Kelvo_Movie> movies[2];
        for (int m = 0; m < 2; ++m) {
            const std::string mov = dir.file(std::string(picture.pixelFormat) + std::to_string(m) + ".mov");
            int made = -1;
            testsupport::run(lavfi + " -frames:v " + (m ? "3" : "1") + " -c:v rawvideo -pix_fmt " +
                                 picture.pixelFormat + " '" + mov + "' </dev/null 2>&1",
                             &made);
            ASSERT_EQ(made, 0) << picture.what;
            movies[m] = std::make_unique<Kelvo_Movie>(mov.c_str());
            ASSERT_TRUE(movies[m]->qtObjIsValid()) << picture.what;
        }
        const std::string decoded = dir.file(std::string(picture.pixelFormat) + ".raw");
        int status = -1;
        const std::string le = picture.format == Kelvo_Image::kGrey16 ? "gray16le" : picture.pixelFormat;
        testsupport::run(lavfi + " -frames:v 1 -f rawvideo -pix_fmt " + le + " '" + decoded +
                             "' </dev/null 2>&1",
                         &status);
        ASSERT_EQ(status, 0) << picture.what;
        std::string samples = testsupport::readFile(decoded);
        Kelvo_Size size(kWidth, kHeight);
        std::unique_ptr<Kelvo_Image> image;
        if (picture.format == Kelvo_Image::kGrey16) {
            ASSERT_EQ(samples.size(), size_t(kWidth) * kHeight * 2);
            image = std::make_unique<Kelvo_Image16BitGrey>(size, samples.data());
        } else if (picture.format == Kelvo_Image::kRGB) {
            image = std::make_unique<Kelvo_ImageRGB>(size, samples.data());
        } else {
            image = std::make_unique<Kelvo_Image8BitGrey>(size, samples.data());
        }
        const size_t p = size_t(&picture - pictures);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(picture.what) + " under a " + c.what);
            const std::string name = std::to_string(p) + "-" + std::to_string(&c - cases);
            const std::string source =
                convertertable::sourceFile(dir, name + "-source.dcm", kHeight, kWidth, c.colour, c.bits);
            auto tree = convertertable::sourceTree(source, kExplicit);
            if (c.sopClass) {
                std::unique_ptr<KelvoDicomDataSet> identification(
                    static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0008)));
                identification->setStringValueProperty(0x0016, c.sopClass);
                tree->setObjValue(0x0008, identification.get());
                std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
                header->setStringValueProperty(0x0002, c.sopClass);
                tree->Header(header.get());
            }
            std::string outs[3];
            for (int run = 0; run < 3; ++run) {
                std::unique_ptr<KelvoDicomConverter> converter;
                if (run == 0)
                    converter = std::make_unique<KelvoDicomConvertImage>(image.get());
                else
                    converter = std::make_unique<KelvoDicomConvertMovie>(movies[run - 1].get());
                converter->setDicomSource(tree.get());
                outs[run] = dir.file(name + "-" + std::to_string(run) + ".dcm");
                converter->convertToFile(outs[run].c_str());
                const bool refused = run == 2 && !c.many[p];
                EXPECT_EQ(converter->Error(), refused ? -50 : 0) << run;
                EXPECT_EQ(std::filesystem::exists(outs[run]), !refused) << run;
            }
            const auto read = convertertable::readAll(dir, {outs[0], outs[1]});
            EXPECT_EQ(read[0].values.at("pixels"), c.one[p]);
            EXPECT_EQ(read[1].values.at("pixels"), c.one[p]);
            EXPECT_TRUE(read[0].samples == read[1].samples) << "the image's samples are not the movie's";
            // 8-bit samples are the picture's own where it keeps its colour model (grey under a colour
            // source is each level three times).
            const bool eight = read[0].values.at("pixels").find(" 8 8 ") != std::string::npos;
            if (eight && picture.format != Kelvo_Image::kGrey16 &&
                (picture.format == Kelvo_Image::kGrey || c.colour)) {
                std::string want;
                const int copies = picture.format == Kelvo_Image::kGrey && c.colour ? 3 : 1;
                for (char v : samples)
                    want.append(size_t(copies), v);
                EXPECT_TRUE(read[0].samples == want) << "the picture's samples are not kept";
            }
            // Samples of 16 bits are the picture's own, every bit of them.
            if (picture.format == Kelvo_Image::kGrey16) {
                std::string want;
                for (size_t i = 0; i < samples.size(); i += 2)
                    for (int k = 0; k < (c.colour ? 3 : 1); ++k)
                        want.append(samples, i, 2);
                EXPECT_TRUE(read[0].samples == want) << "the picture's 16 bits are not kept";
            }
            if (c.many[p]) {
                const auto frames = convertertable::readAll(dir, {outs[2]});
                EXPECT_EQ(frames[0].values.at("pixels"), c.many[p]);
                EXPECT_EQ(frames[0].values.at("frames"), "3");
            }
            for (int run = 0; run < 3; ++run) {
                if (!std::filesystem::exists(outs[run])) continue;
                if (!c.sopClass) {
                    EXPECT_EQ(convertertable::newErrors(outs[run], source), "") << run;
                    continue;
                }
                // The source is a Secondary Capture data set under another class, whose own
                // demands dciodvfy would list: the class written is checked instead.
                const auto v = classesOf(dir, outs[run]);
                const bool deep = v.at("pixels").find(" 16 ") != std::string::npos;
                EXPECT_EQ(v.at("sopclass"), deep ? kSecondaryCapture : c.sopClass)
                    << run << " " << v.at("pixels");
            }
        }
    }
}
