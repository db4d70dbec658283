// The numpy peer of the window tests: one grey file a case holding every stored value of its Bits
// Stored once, and the grey each pixel must show by the drawer's rules, worked out independently:
//   - Bits Stored 0, or more than the 16 bits allocated, counts as 16;
//   - an empty Rescale Slope or Intercept is absent (slope 1, intercept 0, each on its own); a
//     slope of 0, one that is no number, or one that carries the lowest or highest stored value
//     (or the width of all of them) beyond a double, leaves the modality transform out;
//   - a window is its centre and its width together: with either absent, empty or no finite
//     number, or a width of 0 or less, the file gives no window;
//   - where the file gives no window, the window covers the values the samples can take:
//     centre slope x (lo + 2^(b-1)) + intercept, width |slope| x (2^b - 1), lo = -2^(b-1) signed;
//   - widths of 1 and more take the linear VOI function, narrower ones the exact one; both
//     truncate toward zero, in double precision, in the function's own order.
// The window and rescale elements are written as raw bytes, so that empty and malformed texts
// reach the file as they are.
#pragma once

#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoVideoDecompression.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace drawertest {

// The text of an element the file does not carry.
constexpr const char* kAbsent = "<absent>";

// A file of the peer: its grey layout and the texts of Rescale Slope, Rescale Intercept, Window
// Center and Window Width (kAbsent, or as the file holds them).
struct WindowFile {
    const char* name;
    const char* photometric;
    int bitsStored;
    bool isSigned;
    const char* slope;
    const char* intercept;
    const char* centre;
    const char* width;
};

// cases.tsv (in the fixture folder), one line a case: name, photometric, bits stored, signed (0/1), then the
// texts of Rescale Slope, Rescale Intercept, Window Center and Window Width, "<absent>" for an element the
// file does not carry. Each case gets NAME.dcm, NAME.grey (the grey of every pixel, 0 black, row
// after row) and NAME.window (the centre and width numpy drew with).
inline const char* const kWindowCasesPeer = SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, math, struct
import numpy as np
out = sys.argv[1]
cases = os.path.join(out, 'cases.tsv')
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
    # Bits Stored as the file says it; the samples hold `bits` of them.
    declared = stored
    bits = 16 if stored == 0 or stored > 16 else stored
    stored = bits
    lo, hi = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
    rng = np.random.RandomState(1000 + n)
    values = rng.permutation(np.arange(lo, hi + 1, dtype=np.int64))
    rows = -(-values.size // COLUMNS)
    values = np.concatenate([values, rng.randint(lo, hi + 1, rows * COLUMNS - values.size)])
    ds = new_dataset(rows, COLUMNS, 1, photometric, 16, stored, signed=signed)
    ds.BitsStored = declared
    ds.SOPInstanceUID = '1.2.826.0.1.3680043.2.1143.5151.%d' % (n + 1)
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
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
    with np.errstate(over='ignore'):
        ends = np.array([lo, hi], dtype=np.float64) * slope + intercept
        span = np.float64(abs(slope)) * np.float64(2.0 ** stored - 1.0)
    if not (np.all(np.isfinite(ends)) and np.isfinite(span)):
        slope, intercept = 1.0, 0.0
    x = values.astype(np.float64) * slope + intercept
    # The window.
    half = 2.0 ** (stored - 1)
    centre = slope * ((-half if signed else 0.0) + half) + intercept
    width = abs(slope) * (2.0 ** stored - 1.0)
    c, w = number(centre_t), number(width_t)
    if c is not None and w is not None and math.isfinite(c) and math.isfinite(w) and w > 0:
        centre, width = c, w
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

// The fixture folder of a table of cases (each with name, photometric, bitsStored, isSigned, slope,
// intercept, centre and width): cases.tsv written, then the peer run over it.
template <class Case, size_t... N> std::string windowCasesTsv(const Case (&... tables)[N]) {
    std::string tsv;
    auto add = [&](const auto& table) {
        for (const Case& c : table)
            tsv += std::string(c.name) + "\t" + c.photometric + "\t" + std::to_string(c.bitsStored) + "\t" +
                   (c.isSigned ? "1" : "0") + "\t" + c.slope + "\t" + c.intercept + "\t" + c.centre + "\t" +
                   c.width + "\n";
    };
    (add(tables), ...);
    return tsv;
}

// The grey of pixel i of the drawn picture, or -1 where its three channels differ.
inline int greyOf(const Picture& p, size_t i) {
    const int32_t x = int32_t(i % size_t(p.width)), y = int32_t(i / size_t(p.width));
    const int r = p.channel(x, y, 1), g = p.channel(x, y, 2), b = p.channel(x, y, 3);
    return r == g && g == b ? r : -1;
}

// Every pixel of the drawn picture against `expected`; `tolerance` levels allowed (a few pixels
// beyond it shown as failures), each pixel that differs at all counted. Answers that count.
inline size_t compareGreys(const Picture& ours, const std::vector<uint8_t>& expected, int tolerance,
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

// The peer's files of tables of cases, made once for the test process.
template <const auto&... Tables> class WindowCases : public PeerFixtures<WindowCases<Tables...>> {
    friend PeerFixtures<WindowCases>;
    WindowCases() : PeerFixtures<WindowCases>("pixel-drawer-window-cases") {
        testsupport::writeFile(this->file("cases.tsv"), windowCasesTsv(Tables...));
        this->runScript(kWindowCasesPeer, "pydicom could not make the fixtures");
    }
};

// A test over such files: skipped when the peer could not make them.
template <class Fixtures> class WindowCaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
    static std::string file(const WindowFile& c, const char* ext) {
        return Fixtures::get().file(c.name + std::string(ext));
    }
    // The first frame of the case's file drawn by the drawer with the window it reads from the file,
    // which must be the window numpy drew with (given in `centre` and `width`), every pixel compared
    // with numpy's grey exactly. An empty picture when it could not be drawn.
    static Picture drawBesideNumpy(const WindowFile& c, double& centre, double& width) {
        FileFrame frame(file(c, ".dcm"));
        if (!frame.imagePixel) return Picture{};
        std::vector<uint8_t> data = frame.working();
        KelvoDicomPixelDataDrawer drawer;
        drawer.attachDataSource(data.data(), frame.imagePixel.get());
        EXPECT_EQ(drawer.Error(), 0);
        if (!drawer.qtObjIsValid()) {
            ADD_FAILURE() << "the drawer takes no frame of " << c.name;
            return Picture{};
        }
        EXPECT_EQ(std::sscanf(testsupport::readFile(file(c, ".window")).c_str(), "%lf %lf", &centre, &width),
                  2);
        EXPECT_DOUBLE_EQ(drawer.windowLevels().getStart(), centre);
        EXPECT_DOUBLE_EQ(drawer.windowLevels().getEnd(), width);
        drawer.playData(true);
        EXPECT_EQ(drawer.decompressionSession()->Error(), 0);
        Picture ours = picture(drawer);
        EXPECT_EQ(compareGreys(ours, greys(c), 0, "numpy"), 0u);
        return ours;
    }
    static std::vector<uint8_t> greys(const WindowFile& c) {
        return Fixtures::get().bytes(c.name + std::string(".grey"));
    }
};

} // namespace drawertest
