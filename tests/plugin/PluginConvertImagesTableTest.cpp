// Image files of every kind the companion reads (PNG in 8- and 16-bit grey, RGB, RGBA and palette;
// BMP; JPEG), made by PIL at odd sizes, read by a host program and converted without a DICOM source
// and under a pydicom Secondary Capture source of the image's shape: dciodvfy and gdcminfo find
// nothing to say, pydicom reads every sample as PIL decodes the file, and every file is a new
// object of the source's study and series (or of its own, alone).
#include "../dicom/render/ConverterTableFixtures.h"
#include "../platform/imaging/CmykJpegFixtures.h"
#include "PluginDesktopScript.h"
#include "PluginScript.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace convertertable;
using testsupport::ScratchDir;

// The images, and name.raw with their samples as PIL decodes them: colour as R, G, B (alpha and
// palettes resolved by PIL), grey 16-bit in host order.
constexpr const char* kImages = R"PY(
import sys
import numpy as np
from PIL import Image
out = sys.argv[1]
def pattern(w, h, c, top):
    y, x = np.mgrid[0:h, 0:w]
    planes = [(x * 37 + y * 11) % top, (x * 5 + y * 29 + 7) % top, (x * y + 3 * x) % top][:c]
    return np.stack(planes, axis=-1) if c > 1 else planes[0]
cases = {
    'grey8.png': (Image.fromarray(pattern(37, 23, 1, 256).astype(np.uint8), 'L'), {}),
    'grey16.png': (Image.fromarray((pattern(61, 45, 1, 65536) * 997 % 65536).astype(np.uint16), 'I;16'), {}),
    'rgb.png': (Image.fromarray(pattern(37, 23, 3, 256).astype(np.uint8), 'RGB'), {}),
    'rgba.png': (Image.fromarray(np.dstack([pattern(61, 45, 3, 256), np.full((45, 61), 255)]).astype(np.uint8), 'RGBA'), {}),
    'palette.png': (Image.fromarray(pattern(37, 23, 3, 256).astype(np.uint8), 'RGB').quantize(61), {}),
    'rgb.bmp': (Image.fromarray(pattern(61, 45, 3, 256).astype(np.uint8), 'RGB'), {}),
    'rgb.jpg': (Image.fromarray(pattern(37, 23, 3, 256).astype(np.uint8), 'RGB'), {'quality': 90}),
}
for name, (image, options) in cases.items():
    image.save(out + '/' + name, **options)
    back = Image.open(out + '/' + name)
    if back.mode in ('RGBA', 'P'): back = back.convert('RGB')
    a = np.asarray(back)
    if a.dtype != np.uint8: a = a.astype(np.uint16)
    open(out + '/' + name + '.raw', 'wb').write(np.ascontiguousarray(a).tobytes())
)PY";

struct Image {
    const char* name;
    int width, height;
    bool colour;
    int bits;
    int pixelFormat; // of the companion's image
};
const Image kImageFiles[] = {
    {"grey8.png", 37, 23, false, 8, 40},  {"grey16.png", 61, 45, false, 16, 0x31364752}, // '16GR'
    {"rgb.png", 37, 23, true, 8, 24},     {"rgba.png", 61, 45, true, 8, 32},
    {"palette.png", 37, 23, true, 8, 24}, {"rgb.bmp", 61, 45, true, 8, 24},
    {"rgb.jpg", 37, 23, true, 8, 24},
};

// What a script printed, a line each.
std::string printed(const plugintest::DesktopResult& r) {
    std::string said;
    for (const auto& l : r.lines)
        said += l + "\n";
    return said;
}

TEST(PluginConvertImagesTable, EveryKindOfImageWithAndWithoutASource) {
    for (const char* tool : {"gdcminfo", "dciodvfy"})
        if (!testsupport::haveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
    ScratchDir dir("plugin-convert-images-table");
    const std::string script = testsupport::writePeerScript(dir, kImages);
    ASSERT_EQ(testsupport::runPeerScript(script, "'" + dir.path().string() + "'"), "");
    std::string program;
    std::string expected;
    for (size_t i = 0; i < std::size(kImageFiles); ++i) {
        const Image& image = kImageFiles[i];
        const std::string n = std::to_string(i);
        sourceFile(dir, std::string(image.name) + ".source.dcm", image.height, image.width, image.colour,
                   image.bits);
        program += "i" + n + " = FenraImage.Constructor(\"@DIR@/" + image.name + "\")\nprint i" + n +
                   ".pixelFormat\n" + "a" + n + " = FenraDicomImageConverter.Constructor(i" + n + ")\n" +
                   "a" + n + ".convert(\"@DIR@/" + image.name + ".alone.dcm\")\nprint a" + n +
                   ".errorCode()\n" + "t" + n + " = FenraDicomSystem.openFile(\"@DIR@/" + image.name +
                   ".source.dcm\")\n" + "s" + n + " = FenraDicomImageConverter.Constructor(i" + n + ")\ns" +
                   n + ".dicomSource = t" + n + "\ns" + n + ".convert(\"@DIR@/" + image.name +
                   ".sourced.dcm\")\nprint s" + n + ".errorCode()\n";
        expected += std::to_string(image.pixelFormat) + "\n0\n0\n";
    }
    const plugintest::DesktopResult r = plugintest::runDesktopScript(dir, program);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printed(r), expected);

    std::vector<std::string> files;
    for (const Image& image : kImageFiles)
        for (const char* form : {".alone.dcm", ".sourced.dcm", ".source.dcm"})
            files.push_back(dir.file(std::string(image.name) + form));
    for (const std::string& f : files) {
        if (f.find(".source.dcm") == std::string::npos) {
            EXPECT_EQ(checkersSay(f), "") << f;
        }
    }
    const std::vector<ReadBack> read = readAll(dir, files);
    std::set<std::string> uids;
    for (size_t i = 0; i < std::size(kImageFiles); ++i) {
        const Image& image = kImageFiles[i];
        SCOPED_TRACE(image.name);
        const std::string want = testsupport::readFile(dir.file(std::string(image.name) + ".raw"));
        const ReadBack& source = read[3 * i + 2];
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "alone" : "under a source");
            const ReadBack& back = read[3 * i + size_t(k)];
            const auto& v = back.values;
            // One image is one frame: the single-frame class, in the meta header too.
            EXPECT_EQ(v.at("sopclass"), "1.2.840.10008.5.1.4.1.1.7");
            EXPECT_EQ(v.at("metaclass"), v.at("sopclass"));
            EXPECT_EQ(v.at("metauid"), v.at("uid"));
            EXPECT_TRUE(uids.insert(v.at("uid")).second) << v.at("uid");
            EXPECT_NE(v.at("uid"), source.values.at("uid"));
            if (k == 1) {
                EXPECT_EQ(v.at("study"), source.values.at("study"));
                EXPECT_EQ(v.at("series"), source.values.at("series"));
            } else {
                EXPECT_NE(v.at("study"), source.values.at("study"));
            }
            EXPECT_EQ(v.at("size"), std::to_string(image.width) + "x" + std::to_string(image.height));
            const std::string bits = std::to_string(image.bits);
            EXPECT_EQ(v.at("pixels"), std::string(image.colour ? "RGB 3 " : "MONOCHROME2 1 ") + bits + " " +
                                          bits + " " + std::to_string(image.bits - 1));
            expectSamples(back.samples, want, image.bits / 8, 0, 0.0);
        }
    }
}

// An RGB image under a source whose colour is Y, Cb, Cr in planes: the raw samples written are
// red, green and blue one pixel after another, and labelled so; the rest of the source's image
// group (burned-in annotation) stays, but not its rescale and presentation LUT, which speak of
// grey values.
TEST(PluginConvertImagesTable, ColourSourceOfAnotherModelIsLabelledAsWritten) {
    ScratchDir dir("plugin-convert-images-ybr");
    const std::string script = testsupport::writePeerScript(dir, kImages);
    ASSERT_EQ(testsupport::runPeerScript(script, "'" + dir.path().string() + "'"), "");
    const std::string source = sourceFile(dir, "ybr.dcm", 23, 37, true, 8, "YBR_FULL");
    const plugintest::DesktopResult r =
        plugintest::runDesktopScript(dir, R"(i = FenraImage.Constructor("@DIR@/rgb.png")
t = FenraDicomSystem.openFile("@DIR@/ybr.dcm")
c = FenraDicomImageConverter.Constructor(i)
c.dicomSource = t
c.convert("@DIR@/out.dcm")
print c.errorCode()
)");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines, std::vector<std::string>{"0"});
    const std::string out = dir.file("out.dcm");
    EXPECT_EQ(newErrors(out, source), "");
    const std::string dump = convertertest::dcmdump(out);
    for (const char* kept : {"(0028,0301) CS [NO]", "(0028,0004) CS [RGB", "(0028,0006) US 0"})
        EXPECT_NE(dump.find(kept), std::string::npos) << kept << "\n" << dump;
    for (const char* gone : {"(0028,1052)", "(0028,1053)", "(0028,1054)", "(2050,0020)"})
        EXPECT_EQ(dump.find(gone), std::string::npos) << gone << "\n" << dump;
    const ReadBack back = readAll(dir, {out})[0];
    expectSamples(back.samples, testsupport::readFile(dir.file("rgb.png.raw")), 1, 0, 0.0);
}

// CMYK and YCCK JPEG files, with an Adobe marker, without one and with an APP14 of another
// application, read by a host program and converted without a source: each is an RGB image whose
// samples are PIL's (and djpeg's) to the level, with status 0, never black.
TEST(PluginConvertImagesTable, CmykJpegsOfEveryMarkerFormConvertAsPILDecodesThem) {
    ScratchDir dir("plugin-convert-images-cmyk");
    const std::string folder = dir.file("files");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(cmykjpeg::makeFiles(dir, folder), "");
    std::string program, expected;
    std::vector<std::string> files;
    for (const cmykjpeg::File& f : cmykjpeg::kFiles) {
        const std::string n = f.name;
        const std::string i = "i" + std::to_string(files.size()), c = "c" + std::to_string(files.size());
        program += i + " = FenraImage.Constructor(\"" + folder + "/" + n + ".jpg\")\nprint " + i +
                   ".pixelFormat\n" + c + " = FenraDicomImageConverter.Constructor(" + i + ")\n" + c +
                   ".convert(\"@DIR@/" + n + ".dcm\")\nprint " + c + ".errorCode()\n";
        expected += "24\n0\n";
        files.push_back(dir.file(n + ".dcm"));
    }
    const plugintest::DesktopResult r = plugintest::runDesktopScript(dir, program);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printed(r), expected);
    const std::vector<ReadBack> read = readAll(dir, files);
    for (size_t k = 0; k < std::size(cmykjpeg::kFiles); ++k) {
        const cmykjpeg::File& f = cmykjpeg::kFiles[k];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(read[k].values.at("size"), std::to_string(f.width) + "x" + std::to_string(f.height));
        EXPECT_EQ(read[k].values.at("pixels"), "RGB 3 8 8 7");
        expectSamples(read[k].samples, testsupport::readFile(folder + "/" + f.name + ".rgb"), 1, 0, 0.0);
    }
}

} // namespace
