// Rescales and windows that say nothing, or nothing usable (empty elements, a slope of 0 or one
// that is no number, a width of 0, less or no number), and files that carry no window at all, drawn
// beside an independent numpy pipeline and beside dcmj2pnm.
//
// pydicom writes one file a case holding every stored value of its Bits Stored once (shuffled,
// 257 to a row, the last row filled with more of them); the window and rescale elements are
// written as raw bytes, so that empty and malformed texts reach the file as they are. numpy works
// out from the same stored values the grey each must show, by the rules the drawer follows:
//   - an empty Rescale Slope or Intercept is absent (slope 1, intercept 0, each on its own); a
//     slope of 0, or one that is no number, leaves the modality transform out;
//   - an empty Window Center or Width is absent; a width of 0, less or no number is no window;
//   - where the file gives no window, the window covers the values the samples can take:
//     centre slope x (lo + 2^(b-1)) + intercept, width |slope| x (2^b - 1), lo = -2^(b-1) signed;
//   - widths of 1 and more take the linear VOI function, narrower ones the exact one; both
//     truncate toward zero.
// The two must agree on every pixel, exactly.
//
// dcmj2pnm is the second peer where its rules are the drawer's (integer rescales that it applies,
// both elements present or both absent; MONOCHROME2). None of its VOI options is the default
// window itself: without VOI (-W) it scales the whole range by 256 / (range + 1) and +Wm takes a
// width one greater (max - min + 1), so each file is drawn with "+Ww c w", the linear function
// at the centre and width the rules give, worked out by numpy. DCMTK rounds its arithmetic in an
// order of its own; where a pixel differs it is counted and shown, and none may differ by more than
// one level. dcmj2pnm -W is compared too, as the figure of how near the default window comes to
// DCMTK's own picture without a window (within one level on every pixel).
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoVideoDecompression.h"
#include "PixelDrawerFixtures.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::ScratchDir;

// cases.tsv, one line a case: name, photometric, bits stored, signed (0/1), then the texts of
// Rescale Slope, Rescale Intercept, Window Center and Window Width, "<absent>" for an element the
// file does not carry. Each case gets NAME.dcm, NAME.grey (the grey of every pixel, 0 black, row
// after row) and NAME.window (the centre and width numpy drew with).
const char* const kPeer = R"PY(
import sys, os, math, struct
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
cases, out = sys.argv[1], sys.argv[2]
ABSENT = '<absent>'
COLUMNS = 257

def number(text):
    # A DS text as a number: None when it is empty or no number at all.
    if text == ABSENT or text.strip() == '':
        return None
    try:
        return float(text)
    except ValueError:
        return float('nan')

for n, line in enumerate(open(cases).read().split('\n')):
    if not line:
        continue
    name, photometric, stored, signed, slope_t, icpt_t, centre_t, width_t = line.split('\t')
    stored, signed = int(stored), signed == '1'
    lo, hi = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
    rng = np.random.RandomState(1000 + n)
    values = rng.permutation(np.arange(lo, hi + 1, dtype=np.int64))
    rows = -(-values.size // COLUMNS)
    values = np.concatenate([values, rng.randint(lo, hi + 1, rows * COLUMNS - values.size)])
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.5151.%d' % (n + 1)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'; ds.PatientName = 'Degenerate^Window'
    ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = photometric
    ds.Rows, ds.Columns = rows, COLUMNS
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, stored, stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    ds.PixelData = values.astype('<i2' if signed else '<u2').tobytes()
    path = os.path.join(out, name + '.dcm')
    ds.save_as(path, write_like_original=False)
    # The four elements as raw bytes, just before the pixel data (nothing lies between).
    raw = b''
    for element, text in ((0x1050, centre_t), (0x1051, width_t), (0x1052, icpt_t), (0x1053, slope_t)):
        if text == ABSENT:
            continue
        value = text.encode('ascii')
        if len(value) % 2:
            value += b' '
        raw += struct.pack('<HH', 0x0028, element) + b'DS' + struct.pack('<H', len(value)) + value
    data = open(path, 'rb').read()
    at = data.index(b'\xe0\x7f\x10\x00OW')
    open(path, 'wb').write(data[:at] + raw + data[at:])

    # The modality values.
    slope, intercept = number(slope_t), number(icpt_t)
    if slope is None:
        slope = 1.0
    if slope == 0.0 or not math.isfinite(slope):
        slope, intercept = 1.0, 0.0
    if intercept is None or not math.isfinite(intercept):
        intercept = 0.0
    x = values.astype(np.float64) * slope + intercept
    # The window.
    half = 2.0 ** (stored - 1)
    centre = slope * ((-half if signed else 0.0) + half) + intercept
    width = abs(slope) * (2.0 ** stored - 1.0)
    w = number(width_t)
    if w is None or (w > 0 and math.isfinite(w)):
        if w is not None:
            width = w
        c = number(centre_t)
        if c is not None and math.isfinite(c):
            centre = c
    if width >= 1.0:
        cc, ww = centre - 0.5, width - 1.0
    else:
        cc, ww = centre, width
    y = np.zeros(x.size)
    y[x > cc + ww / 2.0] = 255.0
    ramp = (x > cc - ww / 2.0) & (x <= cc + ww / 2.0)
    if ww > 0:
        y[ramp] = np.clip(np.trunc(((x[ramp] - cc) / ww + 0.5) * 255.0), 0, 255)
    grey = y.astype(np.uint8)
    if photometric == 'MONOCHROME1':
        grey = 255 - grey
    open(os.path.join(out, name + '.grey'), 'wb').write(grey.tobytes())
    open(os.path.join(out, name + '.window'), 'w').write('%.17g %.17g\n' % (centre, width))
)PY";

constexpr const char* kAbsent = "<absent>";

struct Case {
    const char* name;
    const char* photometric;
    int bitsStored;
    bool isSigned;
    const char* slope;
    const char* intercept;
    const char* centre;
    const char* width;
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

class PixelDrawerRescaleWindowCases : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch = new ScratchDir("pixel-drawer-rescale-window");
        std::string tsv;
        auto add = [&](const Case& c) {
            tsv += std::string(c.name) + "\t" + c.photometric + "\t" + std::to_string(c.bitsStored) + "\t" +
                   (c.isSigned ? "1" : "0") + "\t" + c.slope + "\t" + c.intercept + "\t" + c.centre + "\t" +
                   c.width + "\n";
        };
        for (const Case& c : kDegenerate)
            add(c);
        for (const Case& c : kNoWindow)
            add(c);
        testsupport::writeFile(scratch->file("cases.tsv"), tsv);
        files = new std::string(
            testsupport::makePeerFixtures(*scratch, kPeer, "'" + scratch->file("cases.tsv") + "'"));
    }
    static void TearDownTestSuite() {
        delete files;
        delete scratch;
        files = nullptr;
        scratch = nullptr;
    }
    void SetUp() override {
        if (files->empty()) GTEST_SKIP() << "pydicom could not make the fixtures";
    }
    static std::string file(const Case& c, const char* ext) { return *files + "/" + c.name + ext; }

    // Draws the case's file through the document's reader and the drawer, compares every pixel
    // with numpy's grey exactly and, for cases DCMTK draws by the same rules, with dcmj2pnm.
    static void check(const Case& c);

    static ScratchDir* scratch;
    static std::string* files;
};

ScratchDir* PixelDrawerRescaleWindowCases::scratch = nullptr;
std::string* PixelDrawerRescaleWindowCases::files = nullptr;

int greyOf(const drawertest::Picture& p, size_t i) {
    const int32_t x = int32_t(i % size_t(p.width)), y = int32_t(i / size_t(p.width));
    const int r = p.channel(x, y, 1), g = p.channel(x, y, 2), b = p.channel(x, y, 3);
    return r == g && g == b ? r : -1;
}

// Every pixel of the drawn picture against `expected`; `tolerance` levels allowed, each pixel
// that differs at all counted. Answers that count.
size_t compareGreys(const drawertest::Picture& ours, const std::vector<uint8_t>& expected, int tolerance,
                    const char* peer) {
    EXPECT_EQ(size_t(ours.width) * size_t(ours.height), expected.size()) << peer;
    if (size_t(ours.width) * size_t(ours.height) != expected.size()) return 0;
    size_t differ = 0, shown = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const int got = greyOf(ours, i);
        if (got == expected[i]) continue;
        ++differ;
        if (std::abs(got - expected[i]) > tolerance && ++shown <= 5)
            ADD_FAILURE() << peer << ": pixel " << i % size_t(ours.width) << "," << i / size_t(ours.width)
                          << " is " << got << ", " << peer << " " << int(expected[i]);
    }
    return differ;
}

void PixelDrawerRescaleWindowCases::check(const Case& c) {
    SCOPED_TRACE(c.name);
    drawertest::FileFrame frame(file(c, ".dcm"));
    ASSERT_TRUE(frame.imagePixel);
    std::vector<uint8_t> data = frame.working();
    KelvoDicomPixelDataDrawer drawer;
    drawer.attachDataSource(data.data(), frame.imagePixel.get());
    ASSERT_EQ(drawer.Error(), 0);
    ASSERT_TRUE(drawer.qtObjIsValid());
    // The window the drawer starts from is the one numpy drew with.
    double centre = 0, width = 0;
    ASSERT_EQ(std::sscanf(testsupport::readFile(file(c, ".window")).c_str(), "%lf %lf", &centre, &width), 2);
    EXPECT_DOUBLE_EQ(drawer.windowLevels().getStart(), centre);
    EXPECT_DOUBLE_EQ(drawer.windowLevels().getEnd(), width);
    drawer.playData(true);
    ASSERT_EQ(drawer.decompressionSession()->Error(), 0);
    const drawertest::Picture ours = drawertest::picture(drawer);
    const std::string grey = testsupport::readFile(file(c, ".grey"));
    EXPECT_EQ(compareGreys(ours, std::vector<uint8_t>(grey.begin(), grey.end()), 0, "numpy"), 0u);
    if (!c.dcmtk || !testsupport::haveCommand("dcmj2pnm")) return;
    for (bool windowed : {true, false}) {
        // Without a window in the file, -W is DCMTK's own picture of the whole range.
        const bool fileWindow = std::string(c.width) != kAbsent;
        if (!windowed && fileWindow) continue;
        const drawertest::Pnm theirs =
            drawertest::dcmj2pnm(*scratch, file(c, ".dcm"), windowed, centre, width);
        ASSERT_EQ(theirs.width, ours.width);
        ASSERT_EQ(theirs.height, ours.height);
        const size_t differ =
            compareGreys(ours, theirs.samples, 1, windowed ? "dcmj2pnm +Ww" : "dcmj2pnm -W");
        std::printf("%-28s %-13s %g/%g: %zu of %zu pixels one level apart\n", c.name,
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
