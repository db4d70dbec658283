// The frames of a tiled colour JPEG image (tiles of 240 x 240) whose edge tiles are coded at the
// size they show: 55 and 37 columns wide, 37 rows high, or both. Made with Pillow (YBR_FULL_422,
// 4:2:2) and cjpeg -rgb (RGB without a colour transform). Each such tile draws its pixels at the
// top left, equal to Pillow's decoding of its codestream, the rest black, with
// kDicomFrameIncomplete; whole tiles draw whole with 0, whichever tile came before; a codestream
// one column or one row larger than the tile is refused before it is decoded and draws black.
// Grey tiles (JPEG baseline, JPEG 2000, lossless JPEG), decoded into samples, give the tile's
// samples at the top left and 0 elsewhere, with the same statuses. A file of one narrow tile
// alone is drawn the same way: its presentation shows the tile at the top left, with 351.
#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTile = 240;

struct Coded {
    int32_t columns, rows;
};

// The tiles in frame order: whole, narrow, short, both, narrower still, larger ones, whole again.
const std::vector<Coded> kTiles = {{240, 240}, {55, 240},  {240, 37}, {55, 37},  {37, 240},
                                   {241, 240}, {240, 241}, {37, 37},  {240, 240}};

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, io, subprocess
import numpy as np
from PIL import Image
from pydicom.encaps import generate_pixel_data_frame
out = sys.argv[1]
TILE = 240
WSI = '1.2.840.10008.5.1.4.1.1.77.1.6'

TILES = [(240, 240), (55, 240), (240, 37), (55, 37), (37, 240), (241, 240), (240, 241), (37, 37), (240, 240)]

def tile(k, w, h):
    # A different picture in every tile: gradients, a band of noise, edges.
    rng = np.random.default_rng(k)
    y, x = np.mgrid[0:h, 0:w]
    a = np.stack([(x * 255 // max(1, w - 1) + 31 * k) % 256, (y * 255 // max(1, h - 1)) % 256,
                  ((x + y) * 3 + 77 * k) % 256], axis=-1).astype(np.uint8)
    a[h // 3:h // 3 + 5] = rng.integers(0, 256, size=(min(5, h - h // 3), w, 3))
    a[:, w // 2] = 255
    return a

def ybr(a):
    f = io.BytesIO()
    Image.fromarray(a).save(f, 'JPEG', quality=85, subsampling=1)
    return f.getvalue()

def rgb(a, path):
    ppm = path + '.ppm'
    Image.fromarray(a).save(ppm)
    return subprocess.run(['cjpeg', '-rgb', '-quality', '85', ppm], check=True, capture_output=True).stdout

for name, photometric in (('ybr', 'YBR_FULL_422'), ('rgb', 'RGB')):
    parts, expect = [], np.zeros((len(TILES), TILE, TILE, 3), np.uint8)
    for k, (w, h) in enumerate(TILES):
        a = tile(k, w, h)
        part = ybr(a) if name == 'ybr' else rgb(a, os.path.join(out, '%s%d' % (name, k)))
        parts.append(part)
        decoded = np.asarray(Image.open(io.BytesIO(part)).convert('RGB'))
        assert decoded.shape == (h, w, 3)
        if w <= TILE and h <= TILE: expect[k, :h, :w] = decoded
    expect.tofile(os.path.join(out, name + '.expect'))
    ds = new_dataset(TILE, TILE, 3, photometric, 8, 8, '1.2.840.10008.1.2.4.50', WSI, 'SM')
    ds.TotalPixelMatrixColumns = 2 * TILE + 55; ds.TotalPixelMatrixRows = TILE + 37
    save_encapsulated(ds, parts, os.path.join(out, name + '.dcm'))
    # A file of that narrow tile alone.
    save_encapsulated(ds, parts[1:2], os.path.join(out, name + '_single.dcm'))

# Grey tiles of 8 bits the same way, in the codec paths that decode grey into samples: JPEG
# baseline (Pillow), JPEG 2000 reversible (Pillow) and lossless JPEG (DCMTK, one tile at a time).
# What each shows: Pillow's decoding, or the source for the lossless ones.
def native(path, a):
    ds = new_dataset(a.shape[0], a.shape[1], 1, 'MONOCHROME2', 8, 8)
    ds.PixelData = a.tobytes()
    ds.save_as(path, write_like_original=False)

def coded(kind, a, k):
    if kind == 'jpll':
        src, enc = os.path.join(out, 'g%d.dcm' % k), os.path.join(out, 'g%d_jpll.dcm' % k)
        native(src, a)
        subprocess.run(['dcmcjpeg', '+e1', src, enc], check=True)
        return next(generate_pixel_data_frame(pydicom.dcmread(enc).PixelData, 1))
    f = io.BytesIO()
    if kind == 'jpeg': Image.fromarray(a).save(f, 'JPEG', quality=85)
    else: Image.fromarray(a).save(f, 'JPEG2000', no_jp2=True)
    return f.getvalue()

GREY = [(240, 240), (55, 240), (240, 37), (37, 37), (241, 240), (240, 240)]
for kind, uid in (('jpeg', '1.2.840.10008.1.2.4.50'), ('j2k', '1.2.840.10008.1.2.4.90'),
                  ('jpll', '1.2.840.10008.1.2.4.70')):
    parts, expect = [], np.zeros((len(GREY), TILE, TILE), np.int32)
    for k, (w, h) in enumerate(GREY):
        a = np.ascontiguousarray(tile(k, w, h)[..., 1] // 2 + tile(k, w, h)[..., 0] // 2)
        part = coded(kind, a, k)
        parts.append(part)
        shown = np.asarray(Image.open(io.BytesIO(part)).convert('L')) if kind == 'jpeg' else a
        if w <= TILE and h <= TILE: expect[k, :h, :w] = shown
    expect.tofile(os.path.join(out, 'grey_' + kind + '.values'))
    ds = new_dataset(TILE, TILE, 1, 'MONOCHROME2', 8, 8, uid, WSI, 'SM')
    save_encapsulated(ds, parts, os.path.join(out, 'grey_' + kind + '.dcm'))
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("narrow-tiles") {
        require({"cjpeg", "dcmcjpeg"});
        runScript(kMakeScript, "the tiled files could not be made");
    }
};

class NarrowTiles : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
};

TEST_P(NarrowTiles, EdgeTilesDrawWhatTheyHoldAtTheTopLeftOverBlack) {
    const size_t frameBytes = size_t(kTile) * kTile * 3;
    const std::vector<uint8_t> expect = Fixtures::get().bytes(std::string(GetParam()) + ".expect");
    ASSERT_EQ(expect.size(), frameBytes * kTiles.size());
    // Tiles shown in order have those after them decoded ahead.
    const drawertest::DecodeAheadAlways always;
    auto p = drawertest::presentationOf(Fixtures::get().file(std::string(GetParam()) + ".dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    ASSERT_EQ(p->Error(), noErr);
    // Onwards, then back to each narrow tile from the whole one after it.
    std::vector<size_t> order;
    for (size_t k = 0; k < kTiles.size(); ++k)
        order.push_back(k);
    order.insert(order.end(), {8, 1, 8, 3, 0, 7});
    for (size_t k : order) {
        const Coded c = kTiles[k];
        SCOPED_TRACE("tile " + std::to_string(k) + ": " + std::to_string(c.columns) + " x " +
                     std::to_string(c.rows));
        p->PlayTime(int32_t(k) * 24);
        const bool larger = c.columns > kTile || c.rows > kTile;
        const bool whole = c.columns == kTile && c.rows == kTile;
        EXPECT_EQ(p->Error(), larger ? kKelvoElementUnreadable : whole ? noErr : kDicomFrameIncomplete);
        const drawertest::Picture picture = drawertest::picture(p->drawer());
        ASSERT_EQ(picture.argb.size(), size_t(kTile) * kTile * 4);
        const uint8_t* want = expect.data() + frameBytes * k;
        size_t wrong = 0, firstWrong = 0;
        for (size_t i = 0; i < size_t(kTile) * kTile; ++i) {
            const bool same = picture.argb[4 * i] == 0xFF && picture.argb[4 * i + 1] == want[3 * i] &&
                              picture.argb[4 * i + 2] == want[3 * i + 1] &&
                              picture.argb[4 * i + 3] == want[3 * i + 2];
            if (!same && wrong++ == 0) firstWrong = i;
        }
        EXPECT_EQ(wrong, 0u) << "first at column " << firstWrong % kTile << ", row " << firstWrong / kTile;
    }
}

// Grey tiles decoded into samples: the raw values are the tile's at the top left, 0 elsewhere.
TEST(NarrowGreyTiles, EdgeTilesGiveTheirSamplesAtTheTopLeftAndZeroElsewhere) {
    if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    const std::vector<Coded> tiles = {{240, 240}, {55, 240}, {240, 37}, {37, 37}, {241, 240}, {240, 240}};
    for (const char* kind : {"jpeg", "j2k", "jpll"}) {
        SCOPED_TRACE(kind);
        const std::vector<int32_t> expect = Fixtures::get().values(std::string("grey_") + kind);
        ASSERT_EQ(expect.size(), size_t(kTile) * kTile * tiles.size());
        auto p = drawertest::presentationOf(Fixtures::get().file(std::string("grey_") + kind + ".dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        for (size_t k : {0, 1, 2, 3, 4, 5, 1, 5, 3}) {
            const Coded c = tiles[k];
            SCOPED_TRACE("tile " + std::to_string(k));
            p->PlayTime(int32_t(k) * 24);
            const bool larger = c.columns > kTile || c.rows > kTile;
            const bool whole = c.columns == kTile && c.rows == kTile;
            EXPECT_EQ(p->Error(), larger ? kKelvoElementUnreadable : whole ? noErr : kDicomFrameIncomplete);
            if (larger) continue;
            size_t wrong = 0;
            for (int32_t y = 0; y < kTile; ++y)
                for (int32_t x = 0; x < kTile; ++x) {
                    Kelvo_Point at(x, y);
                    wrong +=
                        p->rawValueAtPoint(at) != double(expect[(k * kTile + size_t(y)) * kTile + size_t(x)]);
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// A file whose only frame is a narrow tile draws it as the tiled file does: at the top left, the
// rest black, with 351.
TEST_P(NarrowTiles, AFileOfOneNarrowTileDrawsItAtTheTopLeft) {
    const size_t frameBytes = size_t(kTile) * kTile * 3;
    const std::vector<uint8_t> expect = Fixtures::get().bytes(std::string(GetParam()) + ".expect");
    ASSERT_EQ(expect.size(), frameBytes * kTiles.size());
    auto p = drawertest::presentationOf(Fixtures::get().file(std::string(GetParam()) + "_single.dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
    for (int pass = 0; pass < 2; ++pass) {
        const drawertest::Picture picture = drawertest::picture(p->drawer());
        ASSERT_EQ(picture.argb.size(), size_t(kTile) * kTile * 4);
        const uint8_t* want = expect.data() + frameBytes * 1;
        size_t wrong = 0;
        for (size_t i = 0; i < size_t(kTile) * kTile; ++i)
            wrong += picture.argb[4 * i] != 0xFF || picture.argb[4 * i + 1] != want[3 * i] ||
                     picture.argb[4 * i + 2] != want[3 * i + 1] || picture.argb[4 * i + 3] != want[3 * i + 2];
        EXPECT_EQ(wrong, 0u);
        // Drawn again, it says the same.
        p->Update();
        EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, NarrowTiles, ::testing::Values("ybr", "rgb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
