// Frames of 101 x 67 pixels whose codestream holds fewer columns (37), fewer rows (23) or both,
// through every codec path: JPEG baseline grey (Pillow) and colour (Pillow's YBR_FULL_422 and
// cjpeg's RGB, drawn by the codec), JPEG 2000 grey of 8 and 16 bits and YBR_RCT colour (Pillow,
// decoded here), lossless JPEG grey and RGB (dcmcjpeg). Each kind comes as a multi-frame file
// (whole, narrow, short, both, whole) and as three single-frame files of one cut frame each. Every
// file has a presentation; a cut frame draws what its codestream holds at the top left, equal to
// the peer's decoding of it (Pillow, or dcmdjpeg for the lossless ones), the rest black (samples
// of 0), and answers 351, whichever frame came before it and however many frames the file has.
#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kColumns = 101;
constexpr int32_t kRows = 67;

// The codestreams of the multi-frame files, in frame order.
struct Coded {
    int32_t columns, rows;
};
const Coded kFrames[] = {{101, 67}, {37, 67}, {101, 23}, {37, 23}, {101, 67}};
const char* const kCut[] = {"narrow", "short", "both"};

struct Kind {
    const char* name;
    int samples;
    int bits;
    // Drawn by the codec itself: compared by the picture, not by raw values.
    bool codecDrawn;
};
const Kind kKinds[] = {
    {"jpeg_grey", 1, 8, false}, {"jpeg_ybr", 3, 8, true},     {"jpeg_rgb", 3, 8, true},
    {"j2k_grey8", 1, 8, false}, {"j2k_grey16", 1, 16, false}, {"j2k_rct", 3, 8, false},
    {"jpll_grey", 1, 8, false}, {"jpll_rgb", 3, 8, false},
};

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, io, subprocess
import numpy as np
from PIL import Image
from pydicom.encaps import generate_pixel_data_frame
out = sys.argv[1]
COLUMNS, ROWS = 101, 67
FRAMES = [(101, 67), (37, 67), (101, 23), (37, 23), (101, 67)]
CUT = {'narrow': 1, 'short': 2, 'both': 3}

def picture(k, w, h, samples, bits):
    rng = np.random.RandomState(100 + k)
    y, x = np.mgrid[0:h, 0:w]
    top = (1 << bits) - 1
    planes = [((x * 7919 + y * 104729 + 31 * k * (s + 1)) * (s + 3)) % (top + 1) for s in range(samples)]
    a = np.stack(planes, axis=-1)
    a[h // 3:h // 3 + 4] = rng.randint(0, top + 1, (min(4, h - h // 3), w, samples))
    a[:, w // 2] = top
    a = a.astype(np.uint16 if bits > 8 else np.uint8)
    return a[..., 0] if samples == 1 else a

def native(path, a, photometric, bits):
    ds = new_dataset(a.shape[0], a.shape[1], 1 if a.ndim == 2 else 3, photometric, bits, bits)
    ds.PixelData = a.astype('<u2' if bits > 8 else np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)

def encode(kind, a, k):
    f = io.BytesIO()
    if kind == 'jpeg_grey':
        Image.fromarray(a).save(f, 'JPEG', quality=85)
    elif kind == 'jpeg_ybr':
        Image.fromarray(a).save(f, 'JPEG', quality=85, subsampling=1)
    elif kind == 'jpeg_rgb':
        ppm = os.path.join(out, 'rgb%d.ppm' % k)
        Image.fromarray(a).save(ppm)
        return subprocess.run(['cjpeg', '-rgb', '-quality', '85', ppm], check=True, capture_output=True).stdout, None
    elif kind == 'j2k_grey16':
        Image.fromarray(a, mode='I;16').save(f, 'JPEG2000', no_jp2=True)
    elif kind == 'j2k_rct':
        Image.fromarray(a).save(f, 'JPEG2000', no_jp2=True, mct=1)
    elif kind == 'j2k_grey8':
        Image.fromarray(a).save(f, 'JPEG2000', no_jp2=True)
    else:
        src, enc, dec = (os.path.join(out, '%s%d%s.dcm' % (kind, k, s)) for s in ('', '_jpll', '_back'))
        native(src, a, 'MONOCHROME2' if a.ndim == 2 else 'RGB', 8)
        subprocess.run(['dcmcjpeg', '+e1', src, enc], check=True)
        subprocess.run(['dcmdjpeg', enc, dec], check=True)
        # dcmdjpeg's decoding is what the frame must show.
        return next(generate_pixel_data_frame(pydicom.dcmread(enc).PixelData, 1)), pydicom.dcmread(dec).pixel_array
    return f.getvalue(), None

KINDS = {
    'jpeg_grey': (1, 8, 'MONOCHROME2', '1.2.840.10008.1.2.4.50'),
    'jpeg_ybr': (3, 8, 'YBR_FULL_422', '1.2.840.10008.1.2.4.50'),
    'jpeg_rgb': (3, 8, 'RGB', '1.2.840.10008.1.2.4.50'),
    'j2k_grey8': (1, 8, 'MONOCHROME2', '1.2.840.10008.1.2.4.90'),
    'j2k_grey16': (1, 16, 'MONOCHROME2', '1.2.840.10008.1.2.4.90'),
    'j2k_rct': (3, 8, 'YBR_RCT', '1.2.840.10008.1.2.4.90'),
    'jpll_grey': (1, 8, 'MONOCHROME2', '1.2.840.10008.1.2.4.70'),
    'jpll_rgb': (3, 8, 'RGB', '1.2.840.10008.1.2.4.70'),
}
for kind, (samples, bits, photometric, uid) in KINDS.items():
    parts = []
    expect = np.zeros((len(FRAMES), ROWS, COLUMNS, samples), np.int32)
    for k, (w, h) in enumerate(FRAMES):
        a = picture(k, w, h, samples, bits)
        part, decoded = encode(kind, a, k)
        parts.append(part)
        if decoded is None:
            im = Image.open(io.BytesIO(part))
            decoded = np.asarray(im.convert('RGB') if samples == 3 else im)
        assert decoded.shape[:2] == (h, w), (kind, decoded.shape)
        expect[k, :h, :w] = decoded.reshape(h, w, samples)
    expect.astype('<i4').tofile(os.path.join(out, kind + '.values'))
    ds = new_dataset(ROWS, COLUMNS, samples, photometric, bits, bits, uid)
    save_encapsulated(ds, parts, os.path.join(out, kind + '.dcm'))
    for cut, k in CUT.items():
        ds = new_dataset(ROWS, COLUMNS, samples, photometric, bits, bits, uid)
        save_encapsulated(ds, parts[k:k + 1], os.path.join(out, '%s_%s.dcm' % (kind, cut)))
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("narrow-frames-every-path") {
        require({"cjpeg", "dcmcjpeg", "dcmdjpeg"});
        runScript(kMakeScript, "the cut frames could not be made");
    }
};

class NarrowFramesEveryPath : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
    // Pixels of the shown frame that are not frame k of the peer's decoding (the rest 0): raw
    // values of grey decoded here (and the grey of 8-bit grey, shown by value), the drawn colour
    // of colour frames.
    static size_t wrongPixels(KelvoDicomVideoPresentation& p, const Kind& kind,
                              const std::vector<int32_t>& expect, size_t k) {
        const size_t n = size_t(kColumns) * kRows * size_t(kind.samples);
        const int32_t* want = expect.data() + n * k;
        const drawertest::Picture shown = drawertest::picture(p.drawer());
        EXPECT_EQ(shown.width, kColumns);
        EXPECT_EQ(shown.height, kRows);
        if (shown.width != kColumns || shown.height != kRows) return n;
        size_t wrong = 0;
        for (int32_t y = 0; y < kRows; ++y)
            for (int32_t x = 0; x < kColumns; ++x) {
                const size_t i = size_t(y) * kColumns + size_t(x);
                if (kind.samples == 3) {
                    for (int c = 0; c < 3; ++c)
                        wrong += shown.channel(x, y, c + 1) != want[3 * i + size_t(c)];
                    continue;
                }
                Kelvo_Point at(x, y);
                wrong += p.rawValueAtPoint(at) != double(want[i]);
                if (kind.bits == 8) wrong += shown.channel(x, y, 1) != want[i];
            }
        return wrong;
    }
};

TEST_P(NarrowFramesEveryPath, CutFramesOfAMultiFrameFileDrawAtTheTopLeftWith351) {
    const Kind& kind = GetParam();
    const std::vector<int32_t> expect = Fixtures::get().values(kind.name);
    ASSERT_EQ(expect.size(), size_t(kColumns) * kRows * size_t(kind.samples) * std::size(kFrames));
    auto p = drawertest::presentationOf(Fixtures::get().file(std::string(kind.name) + ".dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    EXPECT_EQ(p->Error(), noErr);
    // Onwards, then each cut frame again after a whole one and after another cut one.
    for (size_t k : {0, 1, 2, 3, 4, 1, 4, 3, 2, 0, 3}) {
        SCOPED_TRACE("frame " + std::to_string(k));
        p->PlayTime(int32_t(k) * 24);
        const bool whole = kFrames[k].columns == kColumns && kFrames[k].rows == kRows;
        EXPECT_EQ(p->Error(), whole ? noErr : kDicomFrameIncomplete);
        EXPECT_EQ(wrongPixels(*p, kind, expect, k), 0u);
    }
}

TEST_P(NarrowFramesEveryPath, AFileOfOneCutFrameHasAPresentationThatDrawsItTheSameWay) {
    const Kind& kind = GetParam();
    const std::vector<int32_t> expect = Fixtures::get().values(kind.name);
    ASSERT_EQ(expect.size(), size_t(kColumns) * kRows * size_t(kind.samples) * std::size(kFrames));
    for (size_t c = 0; c < std::size(kCut); ++c) {
        SCOPED_TRACE(kCut[c]);
        auto p =
            drawertest::presentationOf(Fixtures::get().file(std::string(kind.name) + "_" + kCut[c] + ".dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
        EXPECT_EQ(wrongPixels(*p, kind, expect, c + 1), 0u);
        p->Update();
        EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
        EXPECT_EQ(wrongPixels(*p, kind, expect, c + 1), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, NarrowFramesEveryPath, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
