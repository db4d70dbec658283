// The kinds of frame the presentation does not draw, each made at test time and opened as a
// program opens it, with the status it answers: the README's list of them is this table.
// JPEG lossless process 14 (.57, any predictor), JPEG Extended and JPEG-LS are made by DCMTK;
// HTJ2K and JPEG XL files carry bytes under their syntax (no tool here writes them); the native
// images (1-bit, 16- and 32-bit RGB, 16-bit palette) are written by pydicom.
#include "KelvoCoreObjects.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os
import numpy as np
from pydicom.uid import ExplicitVRLittleEndian
out = sys.argv[1]

def save(name, rows, cols, spp, bits, stored, data, photometric=None, syntax=ExplicitVRLittleEndian, extra=None):
    ds = new_dataset(rows, cols, spp, photometric or ('RGB' if spp == 3 else 'MONOCHROME2'), bits, stored, syntax)
    if extra: extra(ds)
    ds.PixelData = data
    if syntax != ExplicitVRLittleEndian: ds['PixelData'].is_undefined_length = True
    ds.save_as(os.path.join(out, name + '.dcm'), write_like_original=False)

rows, cols = 23, 31
y, x = np.mgrid[0:rows, 0:cols]
grey12 = ((x * 131 + y * 17) % 4096).astype(np.uint16)
save('grey12', rows, cols, 1, 16, 12, grey12.tobytes())
save('grey8', rows, cols, 1, 8, 8, (grey12 % 256).astype(np.uint8).tobytes())
# HTJ2K and JPEG XL, newer than this pydicom: written under a syntax of the same length it knows,
# then renamed.
for last in ('201', '202', '203', '110', '111', '112'):
    part = (b'\xff\x4f\xff\x51' if last[0] == '2' else b'\xff\x0a') + bytes(60)
    save('ts' + last, rows, cols, 1, 8, 8, encapsulate([part]), syntax='1.2.840.10008.1.2.4.100')
    path = os.path.join(out, 'ts' + last + '.dcm')
    data = open(path, 'rb').read()
    assert data.count(b'1.2.840.10008.1.2.4.100') == 1
    open(path, 'wb').write(data.replace(b'1.2.840.10008.1.2.4.100', b'1.2.840.10008.1.2.4.' + last.encode()))
bits = np.packbits(((x + y) % 2).astype(np.uint8).ravel(), bitorder='little').tobytes()
save('onebit', rows, cols, 1, 1, 1, bits + bytes(len(bits) % 2))
rgb16 = np.stack([grey12, grey12 // 2, 4095 - grey12], axis=-1).astype(np.uint16)
save('rgb16', rows, cols, 3, 16, 16, rgb16.tobytes())
save('rgb32', rows, cols, 3, 32, 32, rgb16.astype(np.uint32).tobytes())
def palette(ds):
    ds.RedPaletteColorLookupTableDescriptor = [256, 0, 16]
    ds.GreenPaletteColorLookupTableDescriptor = [256, 0, 16]
    ds.BluePaletteColorLookupTableDescriptor = [256, 0, 16]
    ramp = (np.arange(256, dtype=np.uint16) * 257)
    ds.RedPaletteColorLookupTableData = ramp.tobytes()
    ds.GreenPaletteColorLookupTableData = ramp[::-1].copy().tobytes()
    ds.BluePaletteColorLookupTableData = ramp.tobytes()
save('palette16', rows, cols, 1, 16, 8, (grey12 % 256).astype(np.uint16).tobytes(), 'PALETTE COLOR', extra=palette)
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("undrawn-kinds") {
        require({"dcmcjpeg", "dcmcjpls", "dcmdump"});
        runScript(kMakeScript, "the files could not be made") &&
            runEach({"dcmcjpeg +el +sv 1 @/grey12.dcm @/sv1.dcm", "dcmcjpeg +el +sv 2 @/grey12.dcm @/sv2.dcm",
                     "dcmcjpeg +el +sv 7 @/grey8.dcm @/sv7.dcm", "dcmcjpeg +ee @/grey12.dcm @/extended.dcm",
                     "dcmcjpls @/grey12.dcm @/jpegls.dcm", "dcmcjpls +en @/grey12.dcm @/jpegls_near.dcm",
                     // Each file is in the syntax it is meant to show.
                     "dcmdump -Un +P 0002,0010 @/sv1.dcm | grep -q '1.2.840.10008.1.2.4.57'",
                     "dcmdump -Un +P 0002,0010 @/sv2.dcm | grep -q '1.2.840.10008.1.2.4.57'",
                     "dcmdump -Un +P 0002,0010 @/sv7.dcm | grep -q '1.2.840.10008.1.2.4.57'",
                     "dcmdump -Un +P 0002,0010 @/extended.dcm | grep -q '1.2.840.10008.1.2.4.51'",
                     "dcmdump -Un +P 0002,0010 @/jpegls.dcm | grep -q '1.2.840.10008.1.2.4.80'",
                     "dcmdump -Un +P 0002,0010 @/jpegls_near.dcm | grep -q '1.2.840.10008.1.2.4.81'",
                     "dcmdump -Un +P 0002,0010 @/ts203.dcm | grep -q '1.2.840.10008.1.2.4.203'",
                     "dcmdump -Un +P 0002,0010 @/ts112.dcm | grep -q '1.2.840.10008.1.2.4.112'"});
    }
};

// What opening the file and then its presentation answers: the document's status when it cannot
// be read or makes no presentation, else the presentation's.
int32_t presentationStatus(const std::string& path) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    if (!tree) return -1;
    if (tree->Error() != noErr) return tree->Error();
    if (!tree->isA("KelvoDicomDocument")) return -2;
    std::unique_ptr<KelvoDicomVideoPresentation> p(
        static_cast<KelvoDicomDocument*>(tree.get())->dataDisplay());
    return p ? p->Error() : tree->Error();
}

} // namespace

TEST(PresentationUndrawnKinds, EveryKindAnswersTheStatusTheReadmeGives) {
    if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    struct Case {
        const char* file;
        int32_t status;
    };
    const Case cases[] = {
        {"sv1", kDicomSyntaxNotReadable},
        {"sv2", kDicomSyntaxNotReadable},
        {"sv7", kDicomSyntaxNotReadable},
        {"extended", kDicomSyntaxNotReadable},
        {"jpegls", kDicomSyntaxNotReadable},
        {"jpegls_near", kDicomSyntaxNotReadable},
        {"ts201", 301},
        {"ts202", 301},
        {"ts203", 301},
        {"ts110", 301},
        {"ts111", 301},
        {"ts112", 301},
        {"onebit", paramErr},
        {"rgb16", paramErr},
        {"rgb32", paramErr},
        {"palette16", paramErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(presentationStatus(Fixtures::get().file(std::string(c.file) + ".dcm")), c.status);
    }
    // The sources they were made from are drawn.
    EXPECT_EQ(presentationStatus(Fixtures::get().file("grey12.dcm")), noErr);
    EXPECT_EQ(presentationStatus(Fixtures::get().file("grey8.dcm")), noErr);
}
