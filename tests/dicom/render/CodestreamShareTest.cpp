// Codestreams that cover only part of their 640 x 480 frame, a hundredth (64 x 48), a 64th
// (80 x 60) or all of it, on every codec path whose codestream has a size of its own: JPEG
// baseline grey (decoded here) and RGB (drawn by the codec), JPEG 2000 grey and YBR_RCT colour
// (decoded here), lossless JPEG grey, each as a file of one frame and as a file of two frames of
// that share only (RLE data have no picture size of their own: a short RLE frame is an error of
// the frame); and a lossless
// codestream of a flat picture two rows high (a few bytes for the whole frame). Each draws what it
// holds at the top left, equal to the peer's decoding of it (Pillow, or dcmdjpeg for lossless),
// the rest black (0), with 351 unless it covers the frame.
//
// A frame of more than 16 M pixels (4160 x 4096) is allocated only for a codestream of at least a
// 64th of it: one of exactly a 64th (520 x 512) is drawn the same way (a file of one frame), and
// files whose codestreams cover less (416 x 409), of one frame or of two, have no presentation
// (303).
#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, io, subprocess
import numpy as np
from PIL import Image
from pydicom.encaps import generate_pixel_data_frame
out = sys.argv[1]

def picture(k, w, h, samples, flat=False):
    y, x = np.mgrid[0:h, 0:w]
    if flat:
        planes = [np.full((h, w), 97 + 40 * s) for s in range(samples)]
    else:
        planes = [((x * 37 + y * 91 + 53 * k * (s + 1)) * (s + 3)) % 256 for s in range(samples)]
    a = np.stack(planes, axis=-1).astype(np.uint8)
    return a[..., 0] if samples == 1 else a

def encode(kind, a, tag):
    f = io.BytesIO()
    if kind in ('jpeg_grey', 'huge'):
        Image.fromarray(a).save(f, 'JPEG', quality=85)
    elif kind == 'jpeg_rgb':
        ppm = os.path.join(out, tag + '.ppm')
        Image.fromarray(a).save(ppm)
        return subprocess.run(['cjpeg', '-rgb', '-quality', '85', ppm], check=True, capture_output=True).stdout, None
    elif kind == 'j2k_grey':
        Image.fromarray(a).save(f, 'JPEG2000', no_jp2=True)
    elif kind == 'j2k_rct':
        Image.fromarray(a).save(f, 'JPEG2000', no_jp2=True, mct=1)
    else:
        src, enc, dec = (os.path.join(out, tag + s + '.dcm') for s in ('_src', '_jpll', '_back'))
        ds = new_dataset(a.shape[0], a.shape[1], 1, 'MONOCHROME2', 8, 8)
        ds.PixelData = a.tobytes()
        ds.save_as(src, write_like_original=False)
        subprocess.run(['dcmcjpeg', '+e1', src, enc], check=True)
        subprocess.run(['dcmdjpeg', enc, dec], check=True)
        return next(generate_pixel_data_frame(pydicom.dcmread(enc).PixelData, 1)), pydicom.dcmread(dec).pixel_array
    return f.getvalue(), None

KINDS = {
    # kind: samples, photometric, syntax
    'jpeg_grey': (1, 'MONOCHROME2', '1.2.840.10008.1.2.4.50'),
    'jpeg_rgb': (3, 'RGB', '1.2.840.10008.1.2.4.50'),
    'j2k_grey': (1, 'MONOCHROME2', '1.2.840.10008.1.2.4.90'),
    'j2k_rct': (3, 'YBR_RCT', '1.2.840.10008.1.2.4.90'),
    'jpll_grey': (1, 'MONOCHROME2', '1.2.840.10008.1.2.4.70'),
    'huge': (1, 'MONOCHROME2', '1.2.840.10008.1.2.4.50'),
}
SHARES = {'hundredth': (64, 48), 'sixtyfourth': (80, 60), 'whole': (640, 480)}
FILES = [(kind, share, w, h, False, 640, 480) for kind in KINDS if kind != 'huge' for share, (w, h) in SHARES.items()]
FILES += [('jpll_grey', 'flat', 640, 2, True, 640, 480),
          ('huge', 'sixtyfourth', 520, 512, False, 4160, 4096), ('huge', 'less', 416, 409, False, 4160, 4096)]
lines = []
for kind, share, w, h, flat, cols, rows in FILES:
    samples, photometric, syntax = KINDS[kind]
    parts, expect = [], []
    for k in range(2):
        tag = '%s_%s_%d' % (kind, share, k)
        a = picture(k, w, h, samples, flat)
        part, decoded = encode(kind, a, tag)
        if decoded is None:
            im = Image.open(io.BytesIO(part))
            decoded = np.asarray(im.convert('RGB') if samples == 3 else im)
        assert decoded.shape[:2] == (h, w), (tag, decoded.shape)
        parts.append(part)
        expect.append(decoded.reshape(h, w, samples))
    name = '%s_%s' % (kind, share)
    np.stack(expect).astype('<i4').tofile(os.path.join(out, name + '.values'))
    # The large frame is drawn once: it is the size, not the number of frames, that is tried.
    for n in ((1,) if (kind, share) == ('huge', 'sixtyfourth') else (1, 2)):
        ds = new_dataset(rows, cols, samples, photometric, 8, 8, syntax)
        save_encapsulated(ds, parts[:n], os.path.join(out, '%s_%d.dcm' % (name, n)))
        lines.append('%s_%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d' % (name, n, name, n, cols, rows, samples, w, h,
                                                                 kind == 'jpeg_rgb'))
open(os.path.join(out, 'manifest.tsv'), 'w').write('\n'.join(lines) + '\n')
)PY";

struct File {
    std::string name, values;
    int frames = 0, columns = 0, rows = 0, samples = 0, width = 0, height = 0;
    bool codecDrawn = false;
};

class Fixtures : public PeerFixtures<Fixtures> {
  public:
    const std::vector<File>& files() const { return files_; }

  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("codestream-share") {
        require({"cjpeg", "dcmcjpeg", "dcmdjpeg"});
        if (!runScript(kMakeScript, "the codestreams could not be made")) return;
        std::istringstream lines(testsupport::readFile(file("manifest.tsv")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            File f;
            fields >> f.name >> f.values >> f.frames >> f.columns >> f.rows >> f.samples >> f.width >>
                f.height >> f.codecDrawn;
            files_.push_back(f);
        }
    }
    std::vector<File> files_;
};

// Pixels of the shown frame that are not frame k of the peer's decoding at the top left and
// black elsewhere: the drawn grey (and raw values on a lattice) of grey frames, the drawn colour
// of colour frames.
size_t wrongPixels(KelvoDicomVideoPresentation& p, const File& f, const std::vector<int32_t>& expect,
                   size_t k) {
    const drawertest::Picture shown = drawertest::picture(p.drawer());
    EXPECT_EQ(shown.width, f.columns);
    EXPECT_EQ(shown.height, f.rows);
    if (shown.width != f.columns || shown.height != f.rows) return size_t(f.columns) * size_t(f.rows);
    const size_t region = size_t(f.width) * size_t(f.height) * size_t(f.samples);
    const int32_t* want = expect.data() + region * k;
    size_t wrong = 0;
    for (int32_t y = 0; y < f.rows; ++y)
        for (int32_t x = 0; x < f.columns; ++x) {
            const bool inside = x < f.width && y < f.height;
            const size_t i = size_t(y) * size_t(f.width) + size_t(x);
            for (int s = 0; s < f.samples; ++s) {
                const int32_t value = inside ? want[i * size_t(f.samples) + size_t(s)] : 0;
                wrong += shown.channel(x, y, f.samples == 3 ? s + 1 : 1) != value;
            }
            // Raw values on a lattice (each asks the description afresh); the drawn grey is
            // compared at every pixel above.
            if (f.samples == 1 && (inside ? x % 7 == 0 && y % 5 == 0 : x % 61 == 0 && y % 59 == 0)) {
                Kelvo_Point at(x, y);
                wrong += p.rawValueAtPoint(at) != double(inside ? want[i] : 0);
            }
        }
    return wrong;
}

TEST(CodestreamShare, AnyShareOfAFrameUpTo16MPixelsIsDrawnAtTheTopLeft) {
    if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    const std::vector<File>& files = Fixtures::get().files();
    ASSERT_EQ(files.size(), 35u);
    size_t drawn = 0;
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const bool refused = f.values == "huge_less";
        const std::unique_ptr<KelvoDicomDocument> document =
            drawertest::openDocument(Fixtures::get().file(f.name + ".dcm"));
        ASSERT_TRUE(document);
        std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
        if (refused) {
            EXPECT_FALSE(p);
            EXPECT_EQ(document->Error(), kKelvoElementUnreadable);
            continue;
        }
        ASSERT_TRUE(p && p->qtObjIsValid()) << document->Error();
        ASSERT_EQ(p->SamplesCount(), f.frames);
        const std::vector<int32_t> expect = Fixtures::get().values(f.values);
        ASSERT_EQ(expect.size(), size_t(f.width) * size_t(f.height) * size_t(f.samples) * 2u);
        const bool whole = f.width == f.columns && f.height == f.rows;
        // Frame 1 first, then 0: each shown after another.
        for (size_t k : f.frames == 2 ? std::vector<size_t>{1, 0} : std::vector<size_t>{0}) {
            SCOPED_TRACE("frame " + std::to_string(k));
            if (f.frames == 2) p->PlayTime(int32_t(k) * 24);
            EXPECT_EQ(p->Error(), whole ? noErr : kDicomFrameIncomplete);
            EXPECT_EQ(wrongPixels(*p, f, expect, k), 0u);
            ++drawn;
        }
    }
    EXPECT_EQ(drawn, 5u * 3u * 3u + 3u + 1u);
}

} // namespace
