// Windows narrower than 1, as RT images and parametric maps carry them in their own units (a dose
// window 0.108/0.215 after a slope of 5.6e-6), drawn with the exact VOI function beside numpy.
// The window peer (PixelDrawerWindowPeer.h) writes one file a case, every stored value of its Bits Stored
// once (shuffled), and numpy works out from the same stored values the grey each one must show; the drawer's
// picture of the file, read back from its 32-bit offscreen buffer, is compared pixel by pixel. The drawer
// truncates the function's value toward zero, as it does the linear one's, and numpy truncates the same
// doubles worked out in the same order: the two agree exactly, and any difference is a fault (no tolerance).
// DCMTK is no peer here: its dcmj2pnm refuses a window narrower than 1 and keeps modality values as integers,
// so that such a frame comes out black whatever its window.
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoVideoDecompression.h"
#include "PixelDrawerFixtures.h"
#include "PixelDrawerWindowPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using drawertest::kAbsent;

struct Case : drawertest::WindowFile {
    // Stored values the fixture must put on the ramp (strictly between its ends), so that the case
    // shows the function and not only its clamps.
    int onRamp;
};

const Case kCases[] = {
    // The dose window of an RT image: 38,393 stored values on the ramp.
    {"rt_dose", "MONOCHROME2", 16, false, "5.6e-6", "0", "0.108", "0.215", 30000},
    {"w0_2_signed", "MONOCHROME2", 16, true, "5.6e-6", "-0.05", "0", "0.2", 30000},
    {"w0_2_m1_u12", "MONOCHROME1", 12, false, "1e-4", "-0.3", "-0.1", "0.2", 1900},
    {"w0_005_m1_s12", "MONOCHROME1", 12, true, "5.6e-6", "-0.001", "0", "0.005", 800},
    {"w0_5_u8", "MONOCHROME2", 8, false, "0.002", "-0.1", "0.05", "0.5", 150},
    // Integers, no rescale: one stored value on a ramp narrower than 1.
    {"w0_5_no_rescale", "MONOCHROME2", 8, false, kAbsent, kAbsent, "100.2", "0.5", 1},
    {"w0_999_u16", "MONOCHROME2", 16, false, "2e-5", "-0.7", "0", "0.999", 45000},
    {"w0_999_m1_s16", "MONOCHROME1", 16, true, "3e-5", "-0.25", "0.1", "0.999", 30000},
    // A window narrower than one step of the slope: the one value inside it is mid-grey.
    {"w1e-6_one_step", "MONOCHROME2", 16, false, "5.6e-6", "0", "0.0999992", "1e-6", 1},
    {"w1e-6_ten_steps", "MONOCHROME1", 16, true, "1e-7", "-0.001", "0.002", "1e-6", 8},
    // No width at all (or less) is no window: the default over the whole range, here narrower
    // than 1 too (0.367 wide about 0.183, and 0.41 wide about -0.2).
    {"w0_no_window", "MONOCHROME2", 16, false, "5.6e-6", "0", "0.108", "0", 60000},
    {"w_negative_no_window", "MONOCHROME1", 12, true, "1e-4", "-0.2", "-0.05", "-0.2", 4000},
};

// At least `onRamp` of the expected greys (none when it is 0) strictly between black and white.
void expectOnRamp(const std::vector<uint8_t>& expected, int onRamp) {
    int ramp = 0;
    for (uint8_t want : expected)
        ramp += want != 0 && want != 255;
    EXPECT_GE(ramp, onRamp);
    if (onRamp == 0) {
        EXPECT_EQ(ramp, 0);
    }
}

using Fixtures = drawertest::WindowCases<kCases>;

class PixelDrawerNarrowWindow : public drawertest::WindowCaseTest<Fixtures> {};

TEST_F(PixelDrawerNarrowWindow, EveryStoredValueIsDrawnAsNumpyWorksOutTheExactFunction) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        double centre = 0, width = 0;
        drawBesideNumpy(c, centre, width);
        // The file's window reaches the drawer as it stands: nothing rounds the width up to 1.
        if (std::strtod(c.width, nullptr) > 0) {
            EXPECT_EQ(centre, std::strtod(c.centre, nullptr));
            EXPECT_EQ(width, std::strtod(c.width, nullptr));
        }
        expectOnRamp(greys(c), c.onRamp);
    }
}

// The document's own display of the RT image opens it, reads its window and draws its first frame
// with the same function.
TEST_F(PixelDrawerNarrowWindow, TheDocumentsDisplayDrawsTheDoseWindow) {
    const Case& c = kCases[0];
    auto p = drawertest::presentationOf(file(c, ".dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    EXPECT_EQ(p->windowLevels().getStart(), 0.108);
    EXPECT_EQ(p->windowLevels().getEnd(), 0.215);
    EXPECT_EQ(drawertest::compareGreys(drawertest::picture(p->drawer()), greys(c), 0, "numpy"), 0u);
}

} // namespace
