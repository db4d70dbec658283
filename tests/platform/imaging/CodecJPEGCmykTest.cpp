// CMYK and YCCK JPEG files, with an Adobe marker, without one and with an APP14 of another
// application, made by PIL and by libjpeg: decoded as a picture, as rows of A, R, G, B, and drawn
// by the graphics importer into a 32-bit world, every one gives what PIL and djpeg give.
#include "CmykJpegFixtures.h"
#include "CodecPeerSupport.h"
#include "PlatformCodecEngines.h"
#include "PlatformGWorlds.h"
#include "PlatformGraphicsImport.h"
#include "PlatformPixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using codectest::bytesOf;
using platform::codec::Format;

// R, G, B as opaque A, R, G, B.
std::string opaque(const std::string& rgb) {
    std::string argb;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        argb += '\xFF', argb.append(rgb, i, 3);
    return argb;
}

// What the graphics importer draws of the file into a 32-bit world of its size, rows packed.
std::string drawnByImporter(const std::string& path, int width, int height) {
    FSSpec spec{};
    std::snprintf(spec.path, sizeof spec.path, "%s", path.c_str());
    GraphicsImportComponent importer = nullptr;
    EXPECT_EQ(GetGraphicsImporterForFile(&spec, &importer), noErr);
    if (!importer) return std::string();
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, int16_t(height), int16_t(width)};
    EXPECT_EQ(QTNewGWorld(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    std::string pixels;
    if (world) {
        EXPECT_EQ(GraphicsImportSetGWorld(importer, world, nullptr), noErr);
        EXPECT_EQ(GraphicsImportDraw(importer), noErr);
        PixMapHandle pm = GetGWorldPixMap(world);
        for (int y = 0; y < height; ++y)
            pixels.append(GetPixBaseAddr(pm) + size_t(y) * size_t(GetPixRowBytes(pm)), size_t(width) * 4);
        DisposeGWorld(world);
    }
    EXPECT_EQ(CloseComponent(importer), noErr);
    return pixels;
}

} // namespace

// The four samples are Adobe's inverted ones in every form, the Adobe transform deciding only
// whether they are stored as CMYK or YCCK: what djpeg writes and PIL converts, to the level. A
// reading that took them the other way would make PIL's files without the marker black.
TEST(CodecJPEGCmyk, EveryMarkerFormDecodesAsPILAndDjpeg) {
    testsupport::ScratchDir dir("codec-jpeg-cmyk-forms");
    const std::string folder = dir.file("files");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(cmykjpeg::makeFiles(dir, folder), "");
    for (const cmykjpeg::File& f : cmykjpeg::kFiles) {
        SCOPED_TRACE(f.name);
        const std::string path = folder + "/" + f.name + ".jpg";
        const std::string pil = testsupport::readFile(folder + "/" + f.name + ".rgb");
        ASSERT_EQ(pil.size(), size_t(f.width) * size_t(f.height) * 3);
        // Every file has little black ink: its pictures are far from black.
        EXPECT_GT(uint8_t(*std::max_element(pil.begin(), pil.end(),
                                            [](char a, char b) { return uint8_t(a) < uint8_t(b); })),
                  128);

        // djpeg agrees with PIL to the level. It warns of a transform it does not know (exit
        // status 2) and reads the samples as YCCK, as PIL and we do.
        int status = -1;
        testsupport::run("djpeg -pnm -outfile '" + path + ".ppm' '" + path + "' 2>/dev/null", &status);
        ASSERT_EQ(status, f.app14 == cmykjpeg::App14::UnknownTransform ? 2 : 0);
        const codectest::Picture djpeg = codectest::readPnm(path + ".ppm");
        EXPECT_TRUE(std::string(djpeg.samples.begin(), djpeg.samples.end()) == pil);

        const std::vector<uint8_t> bytes = bytesOf(path);
        codectest::Picture ours;
        ASSERT_EQ(platform::codec::decode(Format::JPEG, bytes.data(), bytes.size(), ours), noErr);
        EXPECT_EQ(ours.width, f.width);
        EXPECT_EQ(ours.height, f.height);
        EXPECT_EQ(ours.components, 3);
        EXPECT_TRUE(std::string(ours.samples.begin(), ours.samples.end()) == pil);

        // Rows into a caller's pixels, one spare byte a row left alone.
        const size_t rowBytes = size_t(f.width) * 4 + 1;
        std::string rows(rowBytes * size_t(f.height), '\x5A');
        platform::codec::RowTarget target;
        target.base = reinterpret_cast<uint8_t*>(rows.data());
        target.rowBytes = rowBytes;
        target.width = f.width;
        target.height = f.height;
        target.layout = platform::codec::RowLayout::ARGB32;
        ASSERT_EQ(platform::codec::decodeInto(Format::JPEG, bytes.data(), bytes.size(),
                                              platform::codec::DecodeOptions(), target),
                  noErr);
        std::string packed;
        for (int y = 0; y < f.height; ++y) {
            packed.append(rows, size_t(y) * rowBytes, rowBytes - 1);
            EXPECT_EQ(rows[size_t(y) * rowBytes + rowBytes - 1], '\x5A');
        }
        EXPECT_TRUE(packed == opaque(pil));

        EXPECT_TRUE(drawnByImporter(path, f.width, f.height) == opaque(pil));
    }
}
