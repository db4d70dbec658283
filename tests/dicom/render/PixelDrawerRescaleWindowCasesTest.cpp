// Rescales and windows that say nothing, or nothing usable (empty elements, a slope of 0 or one
// that is no number, a width of 0, less or no number), and files that carry no window at all, drawn
// beside an independent numpy pipeline and beside dcmj2pnm.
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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using drawertest::kAbsent;

struct Case : drawertest::WindowFile {
    // dcmj2pnm's rules are the drawer's for this file.
    bool dcmtk;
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
    {"empty_centre_width_kept", "MONOCHROME2", 12, false, kAbsent, kAbsent, "", "400", true},
    {"width_1e-6", "MONOCHROME2", 12, false, kAbsent, kAbsent, "1000", "1e-6", false},
    {"width_1e-6_fractional", "MONOCHROME1", 16, false, "1e-5", "0", "0.3", "1e-6", false},
    {"width_half", "MONOCHROME2", 12, true, kAbsent, kAbsent, "100.2", "0.5", false},
    {"width_1", "MONOCHROME2", 12, false, kAbsent, kAbsent, "2000", "1", true},
    {"width_1_rescaled", "MONOCHROME2", 16, true, "-2", "7", "-33", "1", true},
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

using Fixtures = drawertest::WindowCases<kDegenerate, kNoWindow>;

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
