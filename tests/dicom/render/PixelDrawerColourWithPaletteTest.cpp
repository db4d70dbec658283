// Colour images (RGB, YBR_FULL) that also carry the six palette elements: the palette maps one
// index a pixel and means nothing on three samples, so the frames are drawn as the colour they hold,
// as dcmj2pnm and pydicom draw them. Native (interleaved and planar) and RLE forms made by dcmcrle
// and by gdcmconv --rle (GDCM writes colour RLE in planar configuration 1) at odd sizes; every
// pixel is compared with dcmj2pnm's picture. The sanitizer build of this program shows that no
// buffer sized for palette indices is filled from three samples a pixel.
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoVideoDecompression.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PixelDrawerPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("pixel-drawer-colour-palette") {
        require({"dcmcrle", "gdcmconv", "dcmj2pnm"});
        testsupport::writeFile(file("peer.py"), drawertest::kPeer);
        runEach({"/usr/bin/python3 '@/peer.py' palette-colour '@/'",
                 "dcmcrle '@/rgb.dcm' '@/rgb_dcmcrle.dcm'", "dcmcrle '@/ybr.dcm' '@/ybr_dcmcrle.dcm'",
                 "gdcmconv --rle '@/rgb.dcm' '@/rgb_gdcm.dcm'",
                 "gdcmconv --rle '@/ybr.dcm' '@/ybr_gdcm.dcm'"});
    }
};

class PixelDrawerColourWithPalette : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
};

// The view describes such an image as the colour it is: no palette depth, no palette size.
TEST_F(PixelDrawerColourWithPalette, TheDescriptionIsOfThreeSamples) {
    drawertest::FileFrame file(Fixtures::get().file("rgb.dcm"));
    ASSERT_TRUE(file.imagePixel);
    EXPECT_TRUE(file.imagePixel->hasColorPalette());
    std::unique_ptr<Kelvo_ImgDesc> desc(file.imagePixel->ImageParams());
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->qtDepth(), 24);
    EXPECT_EQ(desc->qtDataSize(), 130 * 99 * 3);
    std::vector<uint8_t> frame = file.working();
    KelvoDicomPixelDataDrawer drawer;
    drawer.attachDataSource(frame.data(), file.imagePixel.get());
    ASSERT_TRUE(drawer.qtObjIsValid()) << drawer.Error();
    EXPECT_EQ(drawer.palette(), nullptr);
    EXPECT_EQ(drawer.displayedSize(), 130u * 99u * 3u);
    drawer.playData(true);
    EXPECT_EQ(drawer.decompressionSession()->Error(), 0);
}

// Every pixel of every form beside dcmj2pnm: RGB exactly; YBR within the two levels by which
// DCMTK's fixed-point conversion and the standard's equations (rounded, as pydicom converts)
// part near the ends of the scale.
TEST_F(PixelDrawerColourWithPalette, FramesAreDrawnAsDcmj2pnmDrawsThem) {
    testsupport::ScratchDir dir("pixel-drawer-colour-palette-pnm");
    for (const char* name :
         {"rgb", "rgb_planar", "rgb_dcmcrle", "rgb_gdcm", "ybr", "ybr_planar", "ybr_dcmcrle", "ybr_gdcm"}) {
        SCOPED_TRACE(name);
        const std::string path = Fixtures::get().file(std::string(name) + ".dcm");
        auto p = drawertest::presentationOf(path);
        ASSERT_TRUE(p && p->qtObjIsValid());
        ASSERT_EQ(p->Error(), 0);
        EXPECT_EQ(p->drawer().palette(), nullptr);
        const std::string photometric = p->drawer().dataDescription().PhotoInterpretation();
        const drawertest::Picture ours = drawertest::picture(p->drawer());
        const drawertest::Pnm theirs = drawertest::dcmj2pnm(dir, path, false, 0, 0);
        ASSERT_EQ(theirs.components, 3);
        ASSERT_EQ(theirs.width, ours.width);
        ASSERT_EQ(theirs.height, ours.height);
        const int tolerance = photometric.rfind("YBR", 0) == 0 ? 2 : 0;
        const size_t pixels = size_t(ours.width) * size_t(ours.height);
        size_t differ = 0, shown = 0;
        for (size_t i = 0; i < pixels; ++i) {
            int diff = 0;
            for (size_t c = 0; c < 3; ++c)
                diff =
                    std::max(diff, std::abs(int(ours.argb[i * 4 + 1 + c]) - int(theirs.samples[i * 3 + c])));
            differ += diff != 0;
            if (diff > tolerance && ++shown <= 5)
                ADD_FAILURE() << "pixel " << i % size_t(ours.width) << "," << i / size_t(ours.width)
                              << " differs by " << diff;
        }
        std::printf("%-12s %-9s %zu of %zu pixels differ\n", name, photometric.c_str(), differ, pixels);
    }
}

} // namespace
