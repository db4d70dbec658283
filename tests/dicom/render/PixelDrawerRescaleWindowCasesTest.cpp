// Rescales and windows that say nothing, or nothing usable (empty elements, a slope of 0, one that
// is no number or one whose values overflow a double, a width of 0, less or no number, a window of
// which one half is missing, empty or no number), Bits Stored of 0, within and beyond the bits
// allocated, and files that carry no window at all, drawn beside an independent numpy pipeline and
// beside dcmj2pnm. A window that is not the file's is never drawn as a threshold or one level: only
// rows marked flat (the file's own threshold, a window beyond every value) show fewer than three
// levels.
//
// The files and numpy's greys come from the window peer (PixelDrawerWindowPeer.h), which works
// out each pixel by the drawer's rules independently; the two must agree on every pixel, exactly.
//
// dcmj2pnm is the second peer where its rules are the drawer's (integer rescales that it applies,
// both elements present or both absent; MONOCHROME2). None of its VOI options is the default
// window itself: without VOI (-W) it scales the whole range by 256 / (range + 1) and +Wm takes a
// width one greater (max - min + 1), so each file is drawn with "+Ww c w", the linear function
// at the centre and width the rules give, worked out by numpy: DCMTK's picture then equals the
// drawer's on every pixel. dcmj2pnm -W is compared too, as the figure of how near the default
// window comes to DCMTK's own picture without a window (within one level on every pixel).
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoVideoDecompression.h"
#include "PixelDrawerFixtures.h"
#include "PixelDrawerWindowPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using drawertest::kAbsent;

struct Case : drawertest::WindowFile {
    // dcmj2pnm's rules are the drawer's for this file.
    bool dcmtk;
    // The file's own window shows at most two levels (a threshold, or all values on one side).
    bool flat = false;
};

// Rescales and windows that say nothing usable. Each has a window (or a rescale) that shows whether
// the element was taken or left out.
const Case kDegenerate[] = {
    {"empty_slope_and_intercept", "MONOCHROME2", 12, false, "", "", "1000", "600", true},
    {"empty_slope_intercept_kept", "MONOCHROME2", 16, true, "", "-1024", "40", "400", false},
    {"zero_slope", "MONOCHROME2", 12, false, "0", "-1024", "1000", "600", true},
    {"zero_slope_signed_m1", "MONOCHROME1", 13, true, "0.0", "500", "-100", "900", false},
    {"negative_zero_slope", "MONOCHROME2", 12, false, "-0", "7", "1000", "600", true},
    {"nan_slope", "MONOCHROME2", 12, false, "nan", "-1024", "1000", "600", false},
    {"text_slope", "MONOCHROME2", 12, false, "abc", "-1024", "1000", "600", false},
    {"slope_only", "MONOCHROME2", 12, false, "3", kAbsent, "6000", "5000", false},
    {"intercept_only", "MONOCHROME2", 16, true, kAbsent, "-1000", "-1200", "3000", false},
    {"empty_intercept", "MONOCHROME2", 12, false, "2", "", "4000", "3000", false},
    {"text_intercept", "MONOCHROME1", 12, false, "1", "abc", "1000", "600", false},
    {"empty_window", "MONOCHROME2", 12, false, kAbsent, kAbsent, "", "", true},
    {"mr_zero_window", "MONOCHROME2", 11, false, kAbsent, kAbsent, "0", "0", true},
    {"zero_width_rescaled", "MONOCHROME2", 16, true, "1", "-1024", "40", "0", true},
    {"negative_width", "MONOCHROME2", 12, true, kAbsent, kAbsent, "40", "-400", true},
    {"nan_width_m1", "MONOCHROME1", 13, false, "2", "-3000", "100", "nan", false},
    {"text_width", "MONOCHROME2", 12, false, kAbsent, kAbsent, "500", "abc", true},
    {"empty_centre_no_window", "MONOCHROME2", 12, false, kAbsent, kAbsent, "", "400", true},
    {"width_1e-6", "MONOCHROME2", 12, false, kAbsent, kAbsent, "1000", "1e-6", false},
    {"width_1e-6_fractional", "MONOCHROME1", 16, false, "1e-5", "0", "0.3", "1e-6", false},
    {"width_half", "MONOCHROME2", 12, true, kAbsent, kAbsent, "100.2", "0.5", false},
    {"width_1", "MONOCHROME2", 12, false, kAbsent, kAbsent, "2000", "1", true, true},
    {"width_1_rescaled", "MONOCHROME2", 16, true, "-2", "7", "-33", "1", true, true},
};

// Windows of which one half is missing, empty or no finite number are no window; rescales whose
// values a double cannot hold are no rescale (DCMTK applies them, and draws every pixel black).
const Case kHalves[] = {
    {"mr_centre_empty_width", "MONOCHROME2", 16, true, kAbsent, kAbsent, "100", "", true},
    {"empty_centre_width_50", "MONOCHROME2", 16, true, kAbsent, kAbsent, "", "50", true},
    {"centre_only", "MONOCHROME2", 12, false, kAbsent, kAbsent, "1000", kAbsent, true},
    {"width_only", "MONOCHROME1", 12, false, kAbsent, kAbsent, kAbsent, "300", false},
    {"text_centre", "MONOCHROME2", 13, true, "1", "-1024", "abc", "400", false},
    {"nan_centre", "MONOCHROME2", 12, false, kAbsent, kAbsent, "nan", "400", true},
    {"inf_centre", "MONOCHROME2", 16, true, kAbsent, kAbsent, "inf", "400", true},
    {"minus_inf_width", "MONOCHROME1", 12, false, kAbsent, kAbsent, "40", "-inf", false},
    {"inf_width", "MONOCHROME2", 12, false, kAbsent, kAbsent, "40", "inf", true},
    {"overflowing_centre", "MONOCHROME2", 12, false, kAbsent, kAbsent, "1e309", "400", true},
    {"width_1e308", "MONOCHROME2", 12, false, kAbsent, kAbsent, "2000", "1e308", false, true},
    {"centre_1e308", "MONOCHROME2", 16, true, kAbsent, kAbsent, "1e308", "400", false, true},
    {"centre_and_width_1e308", "MONOCHROME2", 16, false, "3", "-7", "-1e308", "1e308", false, true},
    {"slope_1e305", "MONOCHROME2", 16, false, "1e305", "0", kAbsent, kAbsent, false},
    {"slope_minus_1e305", "MONOCHROME2", 16, true, "-1e305", "-1024", kAbsent, kAbsent, false},
    {"slope_1e305_windowed", "MONOCHROME1", 16, true, "1e305", "5", "300", "2000", false},
    // Both ends within a double (+-1.6e308), the span between them beyond it.
    {"span_beyond_double", "MONOCHROME2", 16, true, "5e303", "0", kAbsent, kAbsent, false},
    {"intercept_beyond_double", "MONOCHROME2", 12, false, "1e304", "1.7e308", kAbsent, kAbsent, false},
    {"slope_denormal", "MONOCHROME2", 16, true, "4.9e-324", "0", kAbsent, kAbsent, false},
    {"slope_denormal_wide", "MONOCHROME2", 16, false, "1e-310", "-1e-306", kAbsent, kAbsent, false},
};

// Bits Stored read one way: 0, or more than Bits Allocated (16), counts as 16, in the default
// window as in the drawing.
const Case kBitsStored[] = {
    {"bits_stored_0", "MONOCHROME2", 0, false, kAbsent, kAbsent, kAbsent, kAbsent, false},
    {"bits_stored_12", "MONOCHROME2", 12, false, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"bits_stored_16_signed", "MONOCHROME2", 16, true, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"bits_stored_17", "MONOCHROME2", 17, false, kAbsent, kAbsent, kAbsent, kAbsent, false},
    {"bits_stored_20", "MONOCHROME2", 20, false, kAbsent, kAbsent, kAbsent, kAbsent, false},
    {"bits_stored_20_signed_ct", "MONOCHROME2", 20, true, "1", "-1024", kAbsent, kAbsent, false},
    {"bits_stored_32_m1", "MONOCHROME1", 32, true, kAbsent, kAbsent, kAbsent, kAbsent, false},
    {"bits_stored_0_windowed", "MONOCHROME2", 0, true, kAbsent, kAbsent, "40", "400", false},
};

// Files without a window: the default covers the values the samples can take.
const Case kNoWindow[] = {
    {"u8", "MONOCHROME2", 8, false, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"s8", "MONOCHROME2", 8, true, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"u11", "MONOCHROME2", 11, false, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"s11", "MONOCHROME2", 11, true, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"u12", "MONOCHROME2", 12, false, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"u13", "MONOCHROME2", 13, false, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"s13", "MONOCHROME2", 13, true, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"u16", "MONOCHROME2", 16, false, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"s16", "MONOCHROME2", 16, true, kAbsent, kAbsent, kAbsent, kAbsent, true},
    {"ct_u12_intercept", "MONOCHROME2", 12, false, "1", "-1024", kAbsent, kAbsent, true},
    {"ct_s16_intercept", "MONOCHROME2", 16, true, "1", "-1024", kAbsent, kAbsent, true},
    {"s12_slope2", "MONOCHROME2", 12, true, "2", "100", kAbsent, kAbsent, true},
    {"u12_negative_slope", "MONOCHROME2", 12, false, "-1", "0", kAbsent, kAbsent, true},
    {"s16_negative_slope", "MONOCHROME2", 16, true, "-3", "500", kAbsent, kAbsent, true},
    {"u9_slope7", "MONOCHROME2", 9, false, "7", "-2000", kAbsent, kAbsent, true},
    {"u10_fractional", "MONOCHROME2", 10, false, "0.25", "-3.5", kAbsent, kAbsent, false},
    {"s14_fractional_negative", "MONOCHROME2", 14, true, "-0.0037", "12.5", kAbsent, kAbsent, false},
    {"m1_s13", "MONOCHROME1", 13, true, kAbsent, kAbsent, kAbsent, kAbsent, false},
    {"m1_u15_rescaled", "MONOCHROME1", 15, false, "2", "-32768", kAbsent, kAbsent, false},
};

using Fixtures = drawertest::WindowCases<kDegenerate, kNoWindow, kHalves, kBitsStored>;

class PixelDrawerRescaleWindowCases : public drawertest::WindowCaseTest<Fixtures> {
  protected:
    // Draws the case's file through the document's reader and the drawer, compares every pixel
    // with numpy's grey exactly and, for cases DCMTK draws by the same rules, with dcmj2pnm.
    static void check(const Case& c);
};

using drawertest::compareGreys;

void PixelDrawerRescaleWindowCases::check(const Case& c) {
    SCOPED_TRACE(c.name);
    double centre = 0, width = 0;
    const drawertest::Picture ours = drawBesideNumpy(c, centre, width);
    if (ours.argb.empty()) return;
    std::vector<bool> seen(256, false);
    size_t levels = 0;
    for (size_t i = 0; i < size_t(ours.width) * size_t(ours.height); ++i) {
        const int grey = drawertest::greyOf(ours, i);
        if (grey >= 0 && !seen[size_t(grey)]) {
            seen[size_t(grey)] = true;
            ++levels;
        }
    }
    EXPECT_EQ(levels < 3, c.flat) << levels << " levels";
    if (!c.dcmtk || !testsupport::haveCommand("dcmj2pnm")) return;
    for (bool windowed : {true, false}) {
        // Without a window in the file, -W is DCMTK's own picture of the whole range.
        const bool fileWindow = std::string(c.width) != kAbsent;
        if (!windowed && fileWindow) continue;
        const drawertest::Pnm theirs =
            drawertest::dcmj2pnm(Fixtures::get().dir(), file(c, ".dcm"), windowed, centre, width);
        ASSERT_EQ(theirs.width, ours.width);
        ASSERT_EQ(theirs.height, ours.height);
        const size_t differ =
            compareGreys(ours, theirs.samples, 1, windowed ? "dcmj2pnm +Ww" : "dcmj2pnm -W");
        std::printf("%-28s %-13s %g/%g: %zu of %zu pixels differ\n", c.name,
                    windowed ? "dcmj2pnm +Ww" : "dcmj2pnm -W", centre, width, differ, theirs.samples.size());
    }
}

TEST_F(PixelDrawerRescaleWindowCases, DegenerateRescalesAndWindowsAreDrawnAsAbsentOrNoWindow) {
    for (const Case& c : kDegenerate)
        check(c);
}

TEST_F(PixelDrawerRescaleWindowCases, WithoutAWindowTheWholeRangeOfModalityValuesIsDrawn) {
    for (const Case& c : kNoWindow)
        check(c);
}

TEST_F(PixelDrawerRescaleWindowCases, HalfWindowsAreNoWindowAndOverflowingRescalesNoRescale) {
    for (const Case& c : kHalves)
        check(c);
}

TEST_F(PixelDrawerRescaleWindowCases, BitsStoredIsReadOneWay) {
    for (const Case& c : kBitsStored)
        check(c);
}

// A window that a program gives with a centre or width that is no finite number is refused by the
// drawer, the presentation and the description alike, and changes nothing: not the window, not the
// table, not the picture, not the elements.
TEST_F(PixelDrawerRescaleWindowCases, AWindowThatIsNoNumberIsRefusedAndChangesNothing) {
    const Case& c = kHalves[0];
    ASSERT_STREQ(c.name, "mr_centre_empty_width");
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> refused[] = {{nan, 400}, {40, nan}, {inf, 400}, {40, inf}, {-inf, -inf}};
    const std::string grey = testsupport::readFile(file(c, ".grey"));
    const std::vector<uint8_t> numpy(grey.begin(), grey.end());
    auto p = drawertest::presentationOf(file(c, ".dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    const Kelvo_NumericalRange before = p->windowLevels();
    const std::vector<uint8_t> table(p->drawer().lutWindow(),
                                     p->drawer().lutWindow() + kDicomWindowTableSize);
    for (const auto& [centre, width] : refused) {
        SCOPED_TRACE(std::to_string(centre) + " / " + std::to_string(width));
        Kelvo_NumericalRange range(centre, width);
        p->windowLevels(&range);
        EXPECT_EQ(p->Error(), paramErr);
        EXPECT_TRUE(p->windowLevels() == before);
        p->drawer().windowLevels(&range);
        EXPECT_EQ(p->drawer().Error(), paramErr);
        EXPECT_TRUE(p->drawer().windowLevels() == before);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), p->drawer().lutWindow()));
        EXPECT_EQ(compareGreys(drawertest::picture(p->drawer()), numpy, 0, "numpy"), 0u);

        KelvoDicomDataImagePixel description(*p->imagePixelDesc());
        description.setWindowLevelsDefault(range);
        EXPECT_EQ(description.Error(), paramErr);
        EXPECT_STREQ(description.getStringValueProperty(0x1050), "100");
        EXPECT_STREQ(description.getStringValueProperty(0x1051), "");
    }
    // A finite window is taken again afterwards.
    Kelvo_NumericalRange range(100, 50);
    p->windowLevels(&range);
    EXPECT_TRUE(p->windowLevels() == range);
}

// The document's own display draws an MR file's 0 / 0 window as no window: the whole range.
TEST_F(PixelDrawerRescaleWindowCases, TheDocumentsDisplayDrawsAZeroWindowAsNone) {
    const Case& c = kDegenerate[12];
    ASSERT_STREQ(c.name, "mr_zero_window");
    auto p = drawertest::presentationOf(file(c, ".dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    EXPECT_EQ(p->windowLevels().getStart(), 1024.0);
    EXPECT_EQ(p->windowLevels().getEnd(), 2047.0);
    const std::string grey = testsupport::readFile(file(c, ".grey"));
    EXPECT_EQ(compareGreys(drawertest::picture(p->drawer()), std::vector<uint8_t>(grey.begin(), grey.end()),
                           0, "numpy"),
              0u);
}

} // namespace
