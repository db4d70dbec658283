// Multi-frame files whose frames are not all whole, made at test time from the corpus: seven frames
// of odd size compressed frame by frame by DCMTK (JPEG baseline grey and YBR colour, lossless JPEG,
// RLE) and GDCM (JPEG 2000), then, with pydicom, one frame's data replaced by the same tool's
// coding of only its first 37 rows, and another frame's data cut short. Every frame is shown,
// onwards (frames decoded ahead, and decoded as shown) and backwards: the whole frames equal
// Pillow's decoding of their data (the lossless ones their source samples); the frame of fewer rows
// shows those rows over black with kDicomFrameIncomplete (RLE, whose segments must fill the frame's
// planes, shows black with its decoder's status); the cut frame shows exactly the rows decoded
// before the cut (as Pillow decodes them; JPEG 2000 and RLE none) over black with its decoder's
// status, never the frame before it; and the frames after them are right again.
// A frame whose header declares 16384 x 16384 (an RLE header fifteen segments) in such a file is
// refused from its header with a status, in a child process whose peak memory stays far below
// what that frame would take.
#include "KelvoCoreObjectsTypes.h"
#include "JPEGLib.h"
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PlatformCodecEngines.h"
#include "PydicomDataset.h"
#include "RLELib.h"
#include "ChildAnswers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 7, kShortFrame = 2, kCutFrame = 4, kFewRows = 37, kHugeFrame = 3;

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, io, struct, subprocess, warnings
warnings.filterwarnings('ignore')
import numpy as np
from pydicom.encaps import generate_pixel_data_frame
from PIL import Image, ImageFile
out, corpus = sys.argv[1], sys.argv[2]
FRAMES, SHORT, CUT, FEW, HUGE = 7, 2, 4, 37, 3

def native(path, frames, rgb):
    ds = new_dataset(frames.shape[1], frames.shape[2], 3 if rgb else 1, 'RGB' if rgb else 'MONOCHROME2', 8, 8,
                     sop='1.2.840.10008.5.1.4.1.1.7.4' if rgb else '1.2.840.10008.5.1.4.1.1.7.2')
    ds.NumberOfFrames = len(frames)
    ds.PixelData = np.ascontiguousarray(frames, dtype=np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)

def save(d, parts, path):
    d.PixelData = encapsulate(parts, has_bot=True)
    d['PixelData'].is_undefined_length = True
    d.save_as(path, write_like_original=False)

def frame_header(part):
    # 16384 x 16384 in the frame header (SOF) or the size segment (SIZ, with one tile of it).
    b = bytearray(part)
    if b[:4] == b'\x01\x00\x00\x00':
        # RLE: fifteen segments for a frame of one.
        struct.pack_into('<I', b, 0, 15)
    elif b[:4] == b'\xff\x4f\xff\x51':
        struct.pack_into('>IIIIII', b, 8, 16384, 16384, 0, 0, 16384, 16384)
    else:
        i = min(j for j in (b.find(b'\xff\xc0'), b.find(b'\xff\xc3')) if j >= 0)
        struct.pack_into('>HH', b, i + 5, 16384, 16384)
    return bytes(b)

def pillow(part, rgb):
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    im = Image.open(io.BytesIO(part)); im.load()
    return np.asarray(im.convert('RGB' if rgb else 'L'))

ct = pydicom.dcmread(os.path.join(corpus, 'CT_small.dcm')).pixel_array.astype(np.int64)
ct = ((ct - ct.min()) * 255 // max(1, int(ct.max() - ct.min()))).astype(np.uint8)
grey = np.stack([np.roll(ct, 9 * k, axis=1)[3 * k:3 * k + 83, k:k + 101] for k in range(FRAMES)])
rgbsrc = pydicom.dcmread(os.path.join(corpus, 'SC_rgb_rle.dcm')).pixel_array
colour = np.stack([np.roll(rgbsrc, 7 * k, axis=0)[k:k + 77, 2 * k:2 * k + 87] for k in range(FRAMES)])

tools = {'jpeg': ['dcmcjpeg', '+eb'], 'jpll': ['dcmcjpeg', '+e1'], 'j2k': ['gdcmconv', '--j2k'],
         'rle': ['dcmcrle']}
for name, kind, frames, rgb in (('jpeg', 'jpeg', grey, False), ('jpeg_rgb', 'jpeg', colour, True),
                                ('jpll', 'jpll', grey, False), ('j2k', 'j2k', grey, False),
                                ('rle', 'rle', grey, False)):
    def coded(tag, source):
        src, enc = os.path.join(out, name + tag + '_src.dcm'), os.path.join(out, name + tag + '_enc.dcm')
        native(src, source, rgb)
        subprocess.run(tools[kind] + [src, enc], check=True, stdout=subprocess.DEVNULL)
        d = pydicom.dcmread(enc)
        return d, list(generate_pixel_data_frame(d.PixelData, len(source)))
    d, parts = coded('', frames)
    whole = list(parts)
    parts[SHORT] = coded('_few', frames[SHORT:SHORT + 1, :FEW])[1][0]
    parts[CUT] = parts[CUT][:len(parts[CUT]) * 11 // 20]
    save(d, parts, os.path.join(out, name + '.dcm'))
    # What each frame must show, RGB: the lossless ones their source, the lossy ones Pillow's
    # decoding of their data (the cut one as far as Pillow takes it); black past the short one.
    expect = np.zeros(frames.shape[:3] + (3,), np.uint8)
    for k in range(FRAMES):
        shown = frames[k] if kind != 'jpeg' else pillow(parts[k], rgb)
        if k == SHORT: shown = shown[:FEW]
        expect[k, :shown.shape[0]] = shown if rgb else shown[..., np.newaxis]
    expect.tofile(os.path.join(out, name + '.expect'))
    whole[HUGE] = frame_header(whole[HUGE])
    save(d, whole, os.path.join(out, name + '_huge.dcm'))
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("damaged-frames") {
        require({"dcmcjpeg", "dcmcrle", "gdcmconv"});
        runScript(kMakeScript, "the damaged files could not be made");
    }
};

struct Case {
    const char* name;
    int32_t rows, columns;
    // The cut frame's status: its decoder's.
    int32_t cutStatus;
    // The rows the cut frame shows (the rest black): those JPEG baseline and lossless JPEG decode
    // before the cut; none from JPEG 2000, which decodes whole or not at all, and none from RLE,
    // whose segments must fill the frame's planes.
    int32_t cutRows;
    // What the short frame and the one declaring 16384 x 16384 answer: an RLE frame has no rows
    // of its own to declare, and its segments either fill the frame's planes or are refused.
    int32_t shortStatus = kDicomFrameIncomplete;
    int32_t hugeStatus = kKelvoElementUnreadable;
};

struct Shown {
    int32_t status = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Shown&) const = default;
};

Shown show(KelvoDicomVideoPresentation& p, int frame) {
    Shown s;
    p.PlayTime(frame * 24);
    s.status = p.Error();
    const drawertest::Picture picture = drawertest::picture(p.drawer());
    for (size_t i = 0; i + 3 < picture.argb.size(); i += 4)
        s.rgb.insert(s.rgb.end(), {picture.argb[i + 1], picture.argb[i + 2], picture.argb[i + 3]});
    return s;
}

class DamagedFrames : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
};

TEST_P(DamagedFrames, EveryFrameShowsItsOwnRowsOverBlackWithAStatus) {
    const Case c = GetParam();
    const size_t frameBytes = size_t(c.rows) * size_t(c.columns) * 3, rowBytes = size_t(c.columns) * 3;
    const std::vector<uint8_t> expect = Fixtures::get().bytes(std::string(c.name) + ".expect");
    ASSERT_EQ(expect.size(), frameBytes * kFrames);
    std::vector<int> onwards, backwards;
    for (int k = 0; k < kFrames; ++k) {
        onwards.push_back(k);
        backwards.insert(backwards.begin(), k);
    }
    // Onwards with every frame decoded ahead, onwards decoded as shown (these frames decode
    // fast), and backwards.
    std::vector<std::vector<Shown>> orders;
    for (const std::vector<int>* order : {&onwards, &onwards, &backwards}) {
        std::unique_ptr<drawertest::DecodeAheadAlways> always;
        if (orders.empty()) always = std::make_unique<drawertest::DecodeAheadAlways>();
        auto p = drawertest::presentationOf(Fixtures::get().file(std::string(c.name) + ".dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        std::vector<Shown> shown(kFrames);
        for (int k : *order)
            shown[size_t(k)] = show(*p, k);
        orders.push_back(shown);
    }
    const std::vector<Shown>& shown = orders[0];
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        // Decoded ahead or not, a frame shows the same.
        EXPECT_TRUE(orders[1][size_t(k)] == shown[size_t(k)]);
        EXPECT_TRUE(orders[2][size_t(k)] == shown[size_t(k)]);
        ASSERT_EQ(shown[size_t(k)].rgb.size(), frameBytes);
        const uint8_t* want = expect.data() + frameBytes * size_t(k);
        const std::vector<uint8_t>& got = shown[size_t(k)].rgb;
        // Never the frame before it: every frame of these files differs from its neighbour.
        if (k > 0) {
            EXPECT_NE(got, shown[size_t(k) - 1].rgb);
        }
        if (k != kCutFrame) {
            EXPECT_EQ(shown[size_t(k)].status, k == kShortFrame ? c.shortStatus : 0);
            if (k == kShortFrame && c.shortStatus != kDicomFrameIncomplete) {
                EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t v) { return v == 0; }));
                continue;
            }
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want));
            continue;
        }
        EXPECT_EQ(shown[size_t(k)].status, c.cutStatus);
        // The rows decoded before the cut, as the peer decodes them, then black.
        int32_t decoded = 0;
        while (decoded < c.rows && std::equal(got.begin() + ptrdiff_t(rowBytes * size_t(decoded)),
                                              got.begin() + ptrdiff_t(rowBytes * size_t(decoded + 1)),
                                              want + rowBytes * size_t(decoded)))
            ++decoded;
        EXPECT_EQ(decoded, c.cutRows);
        EXPECT_TRUE(std::all_of(got.begin() + ptrdiff_t(rowBytes * size_t(decoded)), got.end(),
                                [](uint8_t v) { return v == 0; }))
            << decoded << " rows decoded";
    }
}

// The raw values of the short grey frames: its rows', then 0 where it has none.
TEST(DamagedFramesRaw, RawValuesOfTheShortFrameAreItsRowsThenZero) {
    if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    constexpr int32_t kRows = 83, kColumns = 101;
    for (const std::string name : {"jpeg", "jpll", "j2k"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> expect = Fixtures::get().bytes(name + ".expect");
        ASSERT_EQ(expect.size(), size_t(kRows) * kColumns * 3 * kFrames);
        auto p = drawertest::presentationOf(Fixtures::get().file(name + ".dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        p->PlayTime(kShortFrame * 24);
        ASSERT_EQ(p->Error(), kDicomFrameIncomplete);
        const size_t frame = size_t(kRows) * kColumns * 3 * kShortFrame;
        for (int32_t x : {0, 17, kColumns - 1}) {
            Kelvo_Point last(x, kFewRows - 1), past(x, kFewRows);
            EXPECT_EQ(p->rawValueAtPoint(last),
                      double(expect[frame + (size_t(kFewRows - 1) * kColumns + x) * 3]));
            EXPECT_EQ(p->rawValueAtPoint(past), 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedFrames,
    ::testing::Values(Case{"jpeg", 83, 101, codecBadDataErr, 40},
                      Case{"jpeg_rgb", 77, 87, codecBadDataErr, 32},
                      Case{"jpll", 83, 101, kJPEGCorruptDataErr, 43},
                      Case{"j2k", 83, 101, codecBadDataErr, 0},
                      Case{"rle", 83, 101, kRLECorruptErr, 0, kRLECorruptErr, kRLESegmentCountErr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A frame declaring far more than its image

struct ChildAnswer {
    bool exited = false;
    int32_t before = -1; // the status of the frame before the huge one, shown in order
    int32_t huge = -1;   // the huge frame's
    int32_t after = -1;  // the frame after it
    double peakMB = 0;
};

// Shows the frames around the huge one in order, in a child: it is decoded ahead where frames
// are, from the frame before it.
ChildAnswer showInChild(const std::string& path) {
    const auto a = testsupport::answersInChild<3>({-1, -1, -1}, [&](std::array<int32_t, 3>& out) {
        const drawertest::DecodeAheadAlways always;
        auto p = drawertest::presentationOf(path);
        if (p && p->qtObjIsValid()) {
            p->PlayTime((kHugeFrame - 2) * 24);
            for (int i = 0; i < 3; ++i) {
                p->PlayTime((kHugeFrame - 1 + i) * 24);
                out[size_t(i)] = p->Error();
            }
        }
    });
    return {a.exited, a.values[0], a.values[1], a.values[2], a.peakMB};
}

TEST_P(DamagedFrames, AFrameDeclaringMoreThanItsImageIsRefusedBeforeItIsDecoded) {
    const ChildAnswer a = showInChild(Fixtures::get().file(std::string(GetParam().name) + "_huge.dcm"));
    ASSERT_TRUE(a.exited) << "the child did not answer: it aborted or was killed";
    EXPECT_EQ(a.before, 0);
    EXPECT_EQ(a.huge, GetParam().hugeStatus);
    EXPECT_EQ(a.after, 0);
    // 16384 x 16384 samples would be 256 MB at the least.
    EXPECT_LT(a.peakMB, 192.0);
}

} // namespace
