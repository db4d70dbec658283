// Memory of drawing large 16-bit RLE frames (made with pydicom and dcmcrle at test time): one
// frame of 3000 x 2400, drawn at its own size into a display of that size, and three frames of
// 2000 x 1500 shown in turn. In a child process of its own, what the drawing adds to the
// process's resident memory stays within what drawing needs: the decoded frame, its 8-bit
// picture, the drawer's 32-bit picture, the display's 32-bit world and the frame's stored bytes
// (a little more for the code's own). A decoded copy more (its planes kept whole, its samples
// copied aside after they were decoded) is more than that. Under AddressSanitizer, whose shadow
// memory adds to every peak, only the statuses are checked.
#include "ChildAnswers.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoImageBase.h"
#include "KelvoVideo.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const char* const kScript = R"PY(
import sys, os, subprocess
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
out = sys.argv[1]
def make(name, rows, cols, frames):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
    meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.4510.%d' % frames
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.NumberOfFrames = frames; ds.Rows = rows; ds.Columns = cols
    ds.BitsAllocated = 16; ds.BitsStored = 12; ds.HighBit = 11; ds.PixelRepresentation = 0
    ds.WindowCenter, ds.WindowWidth = 1500, 2000
    y, x = np.mgrid[0:rows, 0:cols].astype(np.uint32)
    noise = np.random.RandomState(3).randint(0, 64, (rows, cols)).astype(np.uint32)
    arr = np.stack([(x * 7 + y * 3 + k * 11 + ((x ^ y) & 31) + noise) & 0x0FFF for k in range(frames)])
    ds.PixelData = arr.astype('<u2').tobytes()
    native = os.path.join(out, name + '-native.dcm')
    ds.save_as(native, write_like_original=False)
    subprocess.run(['dcmcrle', native, os.path.join(out, name + '.dcm')], check=True)
    os.remove(native)
make('one-3000x2400', 2400, 3000, 1)
make('three-2000x1500', 1500, 2000, 3)
)PY";

class LargeFrames {
  public:
    static LargeFrames& get() {
        static LargeFrames f;
        return f;
    }
    std::string file(const std::string& name) const { return folder_.file(name + ".dcm"); }
    const std::string& skip() const { return folder_.problem(); }

  private:
    LargeFrames() : folder_("presentation-frame-memory") {
        folder_.require({"dcmcrle"});
        folder_.runScript(kScript, "the large RLE files could not be made");
    }
    PeerFixtureFolder folder_;
};

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Case {
    const char* name;
    int32_t columns, rows, frames;
};

TEST(PresentationFrameMemory, DrawingHoldsOneDecodedFrameBesideItsPictures) {
    if (!LargeFrames::get().skip().empty()) GTEST_SKIP() << LargeFrames::get().skip();
    for (const Case c : {Case{"one-3000x2400", 3000, 2400, 1}, Case{"three-2000x1500", 2000, 1500, 3}}) {
        SCOPED_TRACE(c.name);
        const std::string path = LargeFrames::get().file(c.name);
        const std::uintmax_t fileBytes = std::filesystem::file_size(path);
        const double before = residentMB();
        const auto a = testsupport::answersInChild<4>({-1, -1, -1, -1}, [&](std::array<int32_t, 4>& out) {
            std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
            if (!tree || !tree->isA("KelvoDicomDocument")) return;
            std::unique_ptr<KelvoDicomVideoPresentation> p(
                static_cast<KelvoDicomDocument*>(tree.get())->dataDisplay());
            if (!p) return;
            out[0] = p->Error();
            p->ShowWithinGWorld(nullptr, nullptr);
            out[1] = p->Error();
            p->PlayTime(0);
            for (int32_t k = 1; k < c.frames; ++k)
                p->PlayAction(4);
            out[2] = p->Error();
            out[3] = p->SampleID();
        });
        ASSERT_TRUE(a.exited);
        EXPECT_EQ(a.values[0], 0);
        EXPECT_EQ(a.values[1], 0);
        EXPECT_EQ(a.values[2], 0);
        EXPECT_EQ(a.values[3], c.frames);
        if (testsupport::kAddressSanitized) continue;
        const double pixels = double(c.columns) * double(c.rows) / (1024.0 * 1024.0);
        // Decoded 2 bytes a pixel, the 8-bit picture 1, two 32-bit worlds 8, and the stored bytes.
        const double budget = pixels * (2 + 1 + 8) + double(fileBytes) / c.frames / (1024.0 * 1024.0) + 4.0;
        EXPECT_LT(a.peakMB - before, budget) << "peak " << a.peakMB << " MB, " << before << " MB before";
        std::printf("%-16s drawing added %.1f MB (budget %.1f MB)\n", c.name, a.peakMB - before, budget);
    }
}

// A host program's grabFrame() of the large frame, the presentation shown nowhere: the grab draws
// into the new image's own pixels, so the picture is held twice (the drawer's world and the image)
// and never a third time in a world that is then copied into the image.
TEST(PresentationFrameMemory, GrabAtOwnSizeHoldsThePictureTwice) {
    if (!LargeFrames::get().skip().empty()) GTEST_SKIP() << LargeFrames::get().skip();
    const std::string path = LargeFrames::get().file("one-3000x2400");
    const std::uintmax_t fileBytes = std::filesystem::file_size(path);
    const double before = residentMB();
    const auto a = testsupport::answersInChild<3>({-1, -1, -1}, [&](std::array<int32_t, 3>& out) {
        auto p = drawertest::presentationOf(path);
        if (!p) return;
        out[0] = p->Error();
        Rect own{0, 0, 2400, 3000};
        Kelvo_DisplayTransform transform(nullptr, &own);
        Kelvo_OSType argb{Kelvo_Image::kARGB};
        std::unique_ptr<Kelvo_Image> image(p->grabRawImageAndEffect(&transform, argb));
        out[1] = p->Error();
        // The frame's samples rise along its rows: the grab is the picture, not an empty image.
        const auto* bytes =
            image && image->qtObjIsValid() ? static_cast<const uint8_t*>(image->buffer()) : nullptr;
        out[2] = bytes && int32_t(image->width()) == 3000 && int32_t(image->height()) == 2400 &&
                         bytes[0] == 0xFF && bytes[4 * 2999 + 1] != bytes[1]
                     ? 1
                     : 0;
    });
    ASSERT_TRUE(a.exited);
    EXPECT_EQ(a.values[0], 0);
    EXPECT_EQ(a.values[1], 0);
    EXPECT_EQ(a.values[2], 1);
    if (testsupport::kAddressSanitized) return;
    const double pixels = 3000.0 * 2400.0 / (1024.0 * 1024.0);
    // Decoded 2 bytes a pixel, the 8-bit picture 1, the drawer's world and the image 8, and the
    // stored bytes.
    const double budget = pixels * (2 + 1 + 8) + double(fileBytes) / (1024.0 * 1024.0) + 4.0;
    EXPECT_LT(a.peakMB - before, budget) << "peak " << a.peakMB << " MB, " << before << " MB before";
    std::printf("grab 3000x2400   drawing added %.1f MB (budget %.1f MB)\n", a.peakMB - before, budget);
}

} // namespace
