// Icons whose encapsulated pixels declare another size than the icon's Rows and Columns, made at
// test time by opj_compress, Pillow and pydicom: a 67 x 61 grey icon coded as JPEG 2000 and as
// JPEG baseline, each also with its size segment (SIZ) or frame header (SOF) patched to 16384 x
// 16384, and to one row fewer than the icon. The whole ones equal Pillow's decoding; each patched
// one answers -50 and no icon, in a child process whose peak memory stays far below what 16384 x
// 16384 would take (this JPEG 2000 codestream, decoded, takes over a gigabyte): the header is
// read before anything is decoded.
#include "KelvoDicomDataTree.h"
#include "KelvoDicomImageIcon.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "ChildAnswers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kColumns = 67, kRows = 61;

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED R"PY(
import sys, os, io, struct, subprocess, warnings
warnings.filterwarnings('ignore')
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence
from PIL import Image
out = sys.argv[1]
ROWS, COLS = 61, 67
icon = np.random.default_rng(29).integers(0, 256, size=(ROWS, COLS), dtype=np.uint8)

def coded(fmt, arr):
    b = io.BytesIO()
    if fmt == 'j2k':
        pgm, j2k = os.path.join(out, 'icon.pgm'), os.path.join(out, 'icon.j2k')
        Image.fromarray(arr).save(pgm)
        subprocess.run(['opj_compress', '-n', '3', '-i', pgm, '-o', j2k], check=True, stdout=subprocess.DEVNULL)
        return open(j2k, 'rb').read()
    else:
        Image.fromarray(arr).save(b, format='JPEG', quality=95)
    return b.getvalue()

def declared(fmt, stream, rows, cols):
    b = bytearray(stream)
    if fmt == 'j2k':
        # Xsiz, Ysiz, then the tile's size with them: one tile of the declared image.
        struct.pack_into('>II', b, 8, cols, rows)
        struct.pack_into('>II', b, 24, cols, rows)
    else:
        i = b.find(b'\xff\xc0')
        struct.pack_into('>HH', b, i + 5, rows, cols)
    return bytes(b)

def write(name, fmt, stream):
    syntax = '1.2.840.10008.1.2.4.90' if fmt == 'j2k' else '1.2.840.10008.1.2.4.50'
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = pydicom.uid.generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'; ds.PatientName = 'Icon^Size'
    it = Dataset()
    it.Rows, it.Columns, it.SamplesPerPixel = ROWS, COLS, 1
    it.PhotometricInterpretation = 'MONOCHROME2'
    it.BitsAllocated, it.BitsStored, it.HighBit, it.PixelRepresentation = 8, 8, 7, 0
    it.PixelData = encapsulate([stream])
    it['PixelData'].VR = 'OB'
    it['PixelData'].is_undefined_length = True
    ds.IconImageSequence = Sequence([it])
    ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.Rows, ds.Columns = ROWS, COLS
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = encapsulate([stream])
    ds['PixelData'].is_undefined_length = True
    ds.save_as(os.path.join(out, name), write_like_original=False)

for fmt in ('j2k', 'jpeg'):
    stream = coded(fmt, icon)
    write(fmt + '.dcm', fmt, stream)
    decoded = np.asarray(Image.open(io.BytesIO(stream)).convert('L'))
    open(os.path.join(out, fmt + '.grey'), 'wb').write(decoded.tobytes())
    write(fmt + '_huge.dcm', fmt, declared(fmt, stream, 16384, 16384))
    write(fmt + '_short.dcm', fmt, declared(fmt, stream, ROWS - 1, COLS))
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("icon-declared-size") {
        require({"opj_compress"});
        runScript(kMakeScript, "the icons could not be made");
    }
};

class IconDeclaredSize : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
};

TEST_P(IconDeclaredSize, AWholeIconEqualsPillowsDecoding) {
    const std::string kind = GetParam();
    std::unique_ptr<KelvoDicomDataTree> tree(
        KelvoDicomDataTree::openFile(Fixtures::get().file(kind + ".dcm").c_str()));
    ASSERT_TRUE(tree && tree->thumbnailsCount() == 1);
    std::unique_ptr<KelvoDicomImageIcon> icon(tree->thumbnail(0));
    ASSERT_TRUE(icon) << tree->Error();
    ASSERT_EQ(icon->icon()->width(), kColumns);
    ASSERT_EQ(icon->icon()->height(), kRows);
    const auto* p = static_cast<const uint8_t*>(icon->icon()->buffer());
    EXPECT_EQ(std::vector<uint8_t>(p, p + kColumns * kRows), Fixtures::get().bytes(kind + ".grey"));
}

struct ChildAnswer {
    bool exited = false;
    bool made = true;
    int32_t status = 0;
    double peakMB = 0;
};

// Opens `path` and makes its one icon in a child process.
ChildAnswer iconInChild(const std::string& path) {
    const auto a = testsupport::answersInChild<2>({1, 0}, [&](std::array<int32_t, 2>& out) {
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
        if (tree && tree->thumbnailsCount() == 1) {
            std::unique_ptr<KelvoDicomImageIcon> icon(tree->thumbnail(0));
            out[0] = icon ? 1 : 0;
            out[1] = tree->Error();
        }
    });
    return {a.exited, a.values[0] != 0, a.values[1], a.peakMB};
}

TEST_P(IconDeclaredSize, AnotherDeclaredSizeIsRefusedFromTheHeader) {
    for (const char* variant : {"_huge", "_short"}) {
        SCOPED_TRACE(variant);
        const ChildAnswer a = iconInChild(Fixtures::get().file(std::string(GetParam()) + variant + ".dcm"));
        ASSERT_TRUE(a.exited) << "the child did not answer: it aborted or was killed";
        EXPECT_FALSE(a.made);
        EXPECT_EQ(a.status, paramErr);
        // 16384 x 16384 samples would be 256 MB at the least.
        EXPECT_LT(a.peakMB, 192.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, IconDeclaredSize, ::testing::Values("j2k", "jpeg"));

} // namespace
