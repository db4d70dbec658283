// RLE files whose segments carry the pad byte of an odd plane in their last run, as GDCM writes
// a one-row grey image (a 1 x 1 image's segment is a literal of two bytes), are drawn: the
// presentation answers 0 and every raw value equals dcmdrle's decoding of the file.
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, struct, subprocess
import numpy as np
from pydicom.encaps import generate_pixel_data_frame
out = sys.argv[1]
for cols in (1, 7, 257):
    ds = new_dataset(1, cols, 1, 'MONOCHROME2', 8, 8)
    ds.PixelData = ((np.arange(cols) * 37 + 200) % 256).astype(np.uint8).tobytes()
    src, rle, ref = [os.path.join(out, '%s%d.dcm' % (k, cols)) for k in ('src', 'rle', 'ref')]
    ds.save_as(src, write_like_original=False)
    subprocess.run(['gdcmconv', '--rle', src, rle], check=True)
    # The segment codes more bytes than the plane holds.
    frame = next(generate_pixel_data_frame(pydicom.dcmread(rle).PixelData, 1))
    pos = struct.unpack_from('<I', frame, 4)[0]
    got = 0
    while got < cols:
        n = frame[pos]
        if n < 128: got += n + 1; pos += n + 2
        elif n > 128: got += 257 - n; pos += 2
        else: pos += 1
    assert got > cols, 'no pad run in %d' % cols
    subprocess.run(['dcmdrle', rle, ref], check=True)
    pydicom.dcmread(ref).pixel_array.astype(np.int32).tofile(os.path.join(out, 'ref%d.values' % cols))
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("presentation-rle-pad") {
        require({"gdcmconv", "dcmdrle"});
        runScript(kMakeScript, "the GDCM files could not be made");
    }
};

} // namespace

TEST(PresentationRLEPadRun, GdcmOneRowImagesAreDrawnAsDcmdrleDecodesThem) {
    if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    for (int32_t columns : {1, 7, 257}) {
        SCOPED_TRACE(columns);
        const std::vector<int32_t> ref = Fixtures::get().values("ref" + std::to_string(columns));
        ASSERT_EQ(ref.size(), size_t(columns));
        auto p = drawertest::presentationOf(Fixtures::get().file("rle" + std::to_string(columns) + ".dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        EXPECT_EQ(p->Error(), noErr);
        for (int32_t x = 0; x < columns; ++x) {
            Kelvo_Point at(x, 0);
            ASSERT_EQ(p->rawValueAtPoint(at), double(ref[size_t(x)])) << "column " << x;
        }
    }
}
