// The companion's grabFrame draws a DICOM document's frame at the frame's own size: for every
// size that fitting in single precision cut short by a line or a column (which grabFrame, fitting
// twice, lost twice), in 8-bit and 16-bit grey and RGB, raw, RLE and lossless JPEG, the picture
// it saves is the frame's samples on every pixel.
#include "OwnSizeFixtures.h"
#include "PluginDesktopScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ownsize::Kind;

// Each PNG as its rows of R, G, B bytes in a file beside it.
const char* const kPngToRGB = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    open(path + '.rgb', 'wb').write(Image.open(path).convert('RGB').tobytes())
)PY";

TEST(PluginOwnSizeGrab, GrabFrameAtTheFrameSizeIsTheFramesSamples) {
    const ownsize::Files& files = ownsize::Files::get();
    if (!files.problem().empty()) GTEST_SKIP() << files.problem();
    struct Grab {
        std::string name;
        Kind kind;
        ownsize::Size size;
    };
    std::vector<Grab> grabs;
    std::string script, pngs;
    for (const ownsize::Size& size : ownsize::sizes())
        for (Kind kind : {Kind::Grey8, Kind::Grey16, Kind::RGB})
            for (const char* encoding : ownsize::kEncodings) {
                const std::string name = ownsize::fileName(kind, size, encoding);
                grabs.push_back({name, kind, size});
                script += "d = FenraDicomDocument.Constructor(\"" + files.file(name) +
                          "\")\n"
                          "v = d.displayContext()\n"
                          "img = v.grabFrame()\n"
                          "print img.width\n"
                          "print img.height\n"
                          "print img.saveAsPNG(\"" +
                          files.file(name) + ".png\")\n";
                pngs += " '" + files.file(name) + ".png'";
            }
    testsupport::ScratchDir dir("plugin-own-size");
    const plugintest::DesktopResult r = plugintest::runDesktopScript(dir, script);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), grabs.size() * 3);
    EXPECT_EQ(testsupport::runPeerScript(testsupport::writePeerScript(dir, kPngToRGB), pngs), "");
    for (size_t i = 0; i < grabs.size(); ++i) {
        const Grab& g = grabs[i];
        SCOPED_TRACE(g.name);
        EXPECT_EQ(r.lines[3 * i], std::to_string(g.size.width));
        EXPECT_EQ(r.lines[3 * i + 1], std::to_string(g.size.height));
        EXPECT_EQ(r.lines[3 * i + 2], "0");
        const std::string rgb = testsupport::readFile(files.file(g.name) + ".png.rgb");
        ASSERT_EQ(rgb.size(), size_t(g.size.width) * size_t(g.size.height) * 3);
        int wrong = 0, firstX = -1, firstY = -1;
        for (int32_t y = 0; y < g.size.height; ++y)
            for (int32_t x = 0; x < g.size.width; ++x)
                for (int c = 0; c < 3; ++c)
                    if (uint8_t(rgb[(size_t(y) * size_t(g.size.width) + size_t(x)) * 3 + size_t(c)]) !=
                            ownsize::shown(g.kind, x, y, c) &&
                        wrong++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
        EXPECT_EQ(wrong, 0) << "first at (" << firstX << ", " << firstY << ")";
    }
}

} // namespace
