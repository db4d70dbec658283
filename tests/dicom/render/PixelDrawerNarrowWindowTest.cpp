// Windows narrower than 1, as RT images and parametric maps carry them in their own units (a dose
// window 0.108/0.215 after a slope of 5.6e-6), drawn with the exact VOI function beside numpy.
// pydicom writes one RT image-like file a case, every stored value of its Bits Stored once
// (shuffled), and numpy works out from the same stored values the grey each one must show; the
// drawer's picture of the file, read back from its 32-bit offscreen buffer, is compared pixel by
// pixel. The drawer truncates the function's value toward zero, as it does the linear one's, and
// numpy truncates the same doubles worked out in the same order: the two agree exactly, and any
// difference is a fault (no tolerance). DCMTK is no peer here: its dcmj2pnm refuses a window
// narrower than 1 and keeps modality values as integers, so that such a frame comes out black
// whatever its window.
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoVideoDecompression.h"
#include "PixelDrawerFixtures.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::ScratchDir;

// One line of cases.tsv a case: name, photometric, bits stored, signed (0/1), slope, intercept
// (both "-" for no rescale), centre, width, as the file's DS values. Each case gets NAME.dcm and
// NAME.grey, the bytes of the grey every pixel shows (0 black), row after row.
const char* const kPeer = R"PY(
import sys, os
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
cases, out = sys.argv[1], sys.argv[2]
for n, line in enumerate(open(cases).read().splitlines()):
    name, photometric, stored, signed, slope, intercept, centre, width = line.split('\t')
    stored, signed = int(stored), signed == '1'
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.481.1'
    meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.4242.%d' % (n + 1)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'RTIMAGE'; ds.PatientName = 'Narrow^Window'
    ds.RTImageLabel = name; ds.RTImagePlane = 'NORMAL'; ds.ConversionType = 'DI'
    # Every stored value once, in an order of its own, 256 to a row.
    lo, hi = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
    values = np.random.RandomState(n).permutation(np.arange(lo, hi + 1, dtype=np.int64))
    rows, cols = values.size // 256, 256
    ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = photometric
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, stored, stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if slope != '-':
        ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
        ds.RescaleType = 'GY'
    ds.WindowCenter, ds.WindowWidth = centre, width
    ds.PixelData = values.astype('<i2' if signed else '<u2').tobytes()
    ds.save_as(os.path.join(out, name + '.dcm'), write_like_original=False)
    # The exact VOI function onto 0..255 with its clamps, truncated toward zero. A width of 0 or
    # less is no window: the default over every value the samples can take, centre
    # slope x (lo + 2^(b-1)) + intercept, width |slope| x (2^b - 1) (narrower than 1 here too).
    # Double precision throughout, in the function's own order.
    x = values.astype(np.float64)
    s, i = (float(slope), float(intercept)) if slope != '-' else (1.0, 0.0)
    if slope != '-':
        x = x * s + i
    c, w = float(centre), float(width)
    if not w > 0:
        c, w = s * (lo + 2.0 ** (stored - 1)) + i, abs(s) * (2.0 ** stored - 1)
    y = np.zeros(x.size)
    y[x > c + w / 2.0] = 255.0
    ramp = (x > c - w / 2.0) & (x <= c + w / 2.0)
    if w > 0:
        y[ramp] = np.trunc(((x[ramp] - c) / w + 0.5) * 255.0)
    grey = y.astype(np.uint8)
    if photometric == 'MONOCHROME1':
        grey = 255 - grey
    open(os.path.join(out, name + '.grey'), 'wb').write(grey.tobytes())
)PY";

struct Case {
    const char* name;
    const char* photometric;
    int bitsStored;
    bool isSigned;
    const char* slope; // "-": no rescale
    const char* intercept;
    const char* centre;
    const char* width;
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
    {"w0_5_no_rescale", "MONOCHROME2", 8, false, "-", "-", "100.2", "0.5", 1},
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

// The grey of a pixel of the drawn picture, or -1 where its three channels differ.
int greyOf(const drawertest::Picture& p, int32_t x, int32_t y) {
    const int r = p.channel(x, y, 1), g = p.channel(x, y, 2), b = p.channel(x, y, 3);
    return r == g && g == b ? r : -1;
}

// Every pixel of `ours` against the expected greys, exactly; at least `onRamp` of them (none when
// it is 0) strictly between black and white.
void compareEveryPixel(const drawertest::Picture& ours, const std::string& expected, int onRamp) {
    ASSERT_EQ(size_t(ours.width) * size_t(ours.height), expected.size());
    int ramp = 0, differ = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const int32_t x = int32_t(i % size_t(ours.width)), y = int32_t(i / size_t(ours.width));
        const int want = static_cast<unsigned char>(expected[i]);
        ramp += want != 0 && want != 255;
        const int got = greyOf(ours, x, y);
        if (got != want && ++differ <= 5)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << ", numpy " << want;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GE(ramp, onRamp);
    if (onRamp == 0) {
        EXPECT_EQ(ramp, 0);
    }
}

class PixelDrawerNarrowWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch = new ScratchDir("pixel-drawer-narrow");
        std::string tsv;
        for (const Case& c : kCases)
            tsv += std::string(c.name) + "\t" + c.photometric + "\t" + std::to_string(c.bitsStored) + "\t" +
                   (c.isSigned ? "1" : "0") + "\t" + c.slope + "\t" + c.intercept + "\t" + c.centre + "\t" +
                   c.width + "\n";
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

    static ScratchDir* scratch;
    static std::string* files;
};

ScratchDir* PixelDrawerNarrowWindow::scratch = nullptr;
std::string* PixelDrawerNarrowWindow::files = nullptr;

TEST_F(PixelDrawerNarrowWindow, EveryStoredValueIsDrawnAsNumpyWorksOutTheExactFunction) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        drawertest::FileFrame frame(file(c, ".dcm"));
        ASSERT_TRUE(frame.imagePixel);
        std::vector<uint8_t> data = frame.working();
        KelvoDicomPixelDataDrawer drawer;
        drawer.attachDataSource(data.data(), frame.imagePixel.get());
        ASSERT_EQ(drawer.Error(), 0);
        ASSERT_TRUE(drawer.qtObjIsValid());
        ASSERT_NE(drawer.lutWindow(), nullptr);
        // The file's window reaches the drawer as it stands: nothing rounds the width up to 1.
        if (std::strtod(c.width, nullptr) > 0) {
            EXPECT_EQ(drawer.windowLevels().getStart(), std::strtod(c.centre, nullptr));
            EXPECT_EQ(drawer.windowLevels().getEnd(), std::strtod(c.width, nullptr));
        }
        drawer.playData(true);
        ASSERT_EQ(drawer.decompressionSession()->Error(), 0);
        compareEveryPixel(drawertest::picture(drawer), testsupport::readFile(file(c, ".grey")), c.onRamp);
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
    compareEveryPixel(drawertest::picture(p->drawer()), testsupport::readFile(file(c, ".grey")), c.onRamp);
}

} // namespace
