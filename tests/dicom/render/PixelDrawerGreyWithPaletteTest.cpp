// Grey images (MONOCHROME1 and MONOCHROME2, 8 and 16 bits allocated) that also carry the six
// palette elements, with entries of 8 and of 16 bits (a supplemental palette, as some modalities
// write): a palette applies only where Photometric Interpretation is PALETTE COLOR, so each is
// drawn grey, exactly as the same image without the elements, and as dcmj2pnm draws it (exactly
// for MONOCHROME2; DCMTK's inverted MONOCHROME1 lies one level above on some pixels). A PALETTE
// COLOR image is still drawn through its palette: 16-bit entries become e x 255 / 65535 cut
// toward zero, where DCMTK takes their high byte, so each channel lies within one level of
// dcmj2pnm's. 67 x 43 pixels.
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoCoreVideoDataDescriptors.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PixelDrawerWindowPeer.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os
import numpy as np
out = sys.argv[1]
ROWS, COLS = 43, 67

def put_palette(ds, entries, entry_bits, seed):
    rng = np.random.RandomState(seed)
    for colour in ('Red', 'Green', 'Blue'):
        table = rng.randint(0, 1 << entry_bits, entries)
        setattr(ds, colour + 'PaletteColorLookupTableDescriptor', [entries % 65536, 0, entry_bits])
        data = table.astype('<u2').tobytes() if entry_bits == 16 else table.astype(np.uint8).tobytes()
        setattr(ds, colour + 'PaletteColorLookupTableData', data)

for photometric in ('MONOCHROME1', 'MONOCHROME2'):
    for bits in (8, 16):
        rng = np.random.RandomState(bits)
        if bits == 8:
            pixels, stored = rng.randint(0, 256, (ROWS, COLS)).astype(np.uint8), 8
        else:
            pixels, stored = rng.randint(0, 4096, (ROWS, COLS)).astype('<u2'), 12
        for entry_bits in (0, 8, 16):
            name = '%s_%d_%s' % (photometric, bits, 'plain' if entry_bits == 0 else 'palette%d' % entry_bits)
            ds = new_dataset(ROWS, COLS, 1, photometric, bits, stored)
            if bits == 16:
                ds.WindowCenter, ds.WindowWidth = 1500, 2001
            if entry_bits:
                put_palette(ds, 1 << stored, entry_bits, entry_bits)
            ds.PixelData = pixels.tobytes()
            ds.save_as(os.path.join(out, name + '.dcm'), write_like_original=False)

# A palette image, drawn through its palette.
ds = new_dataset(ROWS, COLS, 1, 'PALETTE COLOR', 8, 8)
put_palette(ds, 256, 16, 3)
ds.PixelData = np.random.RandomState(5).randint(0, 256, (ROWS, COLS)).astype(np.uint8).tobytes()
ds.save_as(os.path.join(out, 'palette_color.dcm'), write_like_original=False)
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("pixel-drawer-grey-palette") {
        require({"dcmj2pnm"});
        runScript(kMakeScript, "the grey files with palettes could not be made");
    }
};

class PixelDrawerGreyWithPalette : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
};

// The first frame as the document's presentation draws it.
drawertest::Picture drawn(const std::string& name, std::unique_ptr<KelvoDicomVideoPresentation>& p) {
    p = drawertest::presentationOf(Fixtures::get().file(name + ".dcm"));
    if (!p || !p->qtObjIsValid()) {
        ADD_FAILURE() << name << " has no presentation";
        return {};
    }
    EXPECT_EQ(p->Error(), noErr) << name;
    return drawertest::picture(p->drawer());
}

TEST_F(PixelDrawerGreyWithPalette, GreyImagesAreDrawnGreyWhateverPaletteTheyCarry) {
    for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"}) {
        for (int bits : {8, 16}) {
            const std::string stem = std::string(photometric) + "_" + std::to_string(bits) + "_";
            std::unique_ptr<KelvoDicomVideoPresentation> plainShown;
            const drawertest::Picture plain = drawn(stem + "plain", plainShown);
            ASSERT_FALSE(plain.argb.empty());
            // dcmj2pnm: 16-bit images through the file's window, 8-bit ones by value.
            const drawertest::Pnm dcmtk = drawertest::dcmj2pnm(
                Fixtures::get().dir(), Fixtures::get().file(stem + "palette16.dcm"), bits == 16, 1500, 2001);
            ASSERT_EQ(dcmtk.components, 1) << stem << ": dcmj2pnm draws it grey";
            for (const char* palette : {"palette8", "palette16"}) {
                const std::string name = stem + palette;
                SCOPED_TRACE(name);
                std::unique_ptr<KelvoDicomVideoPresentation> p;
                const drawertest::Picture ours = drawn(name, p);
                ASSERT_FALSE(ours.argb.empty());
                ASSERT_TRUE(p->imagePixelDesc()->hasColorPalette());
                EXPECT_FALSE(p->imagePixelDesc()->drawnThroughPalette());
                EXPECT_EQ(p->drawer().palette(), nullptr);
                // The description the session draws is grey: depth 40, one byte a pixel.
                std::unique_ptr<Kelvo_ImgDesc> desc(p->imagePixelDesc()->ImageParams());
                ASSERT_TRUE(desc);
                EXPECT_EQ(desc->qtDepth(), 40);
                EXPECT_EQ(desc->qtDataSize(), 67 * 43);
                EXPECT_EQ(ours.argb, plain.argb);
                const bool m1 = std::string(photometric) == "MONOCHROME1";
                const size_t differ = drawertest::compareGreys(ours, dcmtk.samples, m1 ? 1 : 0, "dcmj2pnm");
                if (!m1) {
                    EXPECT_EQ(differ, 0u);
                }
                std::printf("%-24s dcmj2pnm: %zu of %zu pixels one level apart\n", name.c_str(), differ,
                            dcmtk.samples.size());
            }
        }
    }
}

TEST_F(PixelDrawerGreyWithPalette, PaletteColourIsDrawnThroughItsPalette) {
    std::unique_ptr<KelvoDicomVideoPresentation> p;
    const drawertest::Picture ours = drawn("palette_color", p);
    ASSERT_FALSE(ours.argb.empty());
    EXPECT_TRUE(p->imagePixelDesc()->drawnThroughPalette());
    EXPECT_NE(p->drawer().palette(), nullptr);
    const drawertest::Pnm dcmtk =
        drawertest::dcmj2pnm(Fixtures::get().dir(), Fixtures::get().file("palette_color.dcm"), false, 0, 0);
    ASSERT_EQ(dcmtk.components, 3);
    ASSERT_EQ(dcmtk.samples.size(), size_t(67) * 43 * 3);
    size_t differ = 0, far = 0;
    for (int32_t y = 0; y < 43; ++y)
        for (int32_t x = 0; x < 67; ++x)
            for (int c = 0; c < 3; ++c) {
                const int theirs = dcmtk.samples[(size_t(y) * 67 + size_t(x)) * 3 + size_t(c)];
                const int mine = ours.channel(x, y, c + 1);
                differ += mine != theirs;
                far += mine > theirs || mine < theirs - 1;
            }
    EXPECT_EQ(far, 0u);
    std::printf("palette colour dcmj2pnm: %zu of %zu samples one level below\n", differ,
                dcmtk.samples.size());
}

} // namespace
