// JPEG 2000 frames shown in order are decoded a few ahead on other threads (here whatever their
// decoding takes: the threads are there once they are shown onwards), or as they are shown (no
// thread is made when a frame would have to take an hour to decode): whatever the order frames are shown in
// (onwards, backwards, jumping), each shows exactly the samples and status it shows when it is the only frame
// shown, and those are the samples the file was made from. The file (17 frames of 37 x 23, 12 bits
// stored, coded by gdcmconv) has one frame's codestream cut in half, so a failed decode ahead must
// reach its own frame and no other.
#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoImage.h"
#include "PixelDrawerFixtures.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 17, kRows = 23, kColumns = 37, kCutFrame = 9;

const char* const kMakeScript = R"PY(
import sys, subprocess, warnings
warnings.filterwarnings('ignore')
import numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out, frames, rows, cols, cut = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = np.random.RandomState(5)
ramp = np.arange(rows * cols).reshape(rows, cols)
arr = np.stack([(ramp * (k + 3) * 97 + rng.randint(0, 4000, (rows, cols))) % 4096
                for k in range(frames)]).astype('<u2')
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset(); ds.file_meta = meta
ds.is_little_endian = True; ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.Modality = 'OT'; ds.PatientName = 'Decode^Ahead'
ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
ds.Rows, ds.Columns = rows, cols
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
ds.NumberOfFrames = frames
ds.PixelData = arr.tobytes()
ds.save_as(out + '/native.dcm', write_like_original=False)
subprocess.run(['gdcmconv', '--j2k', out + '/native.dcm', out + '/j2k.dcm'], check=True)
d = pydicom.dcmread(out + '/j2k.dcm')
parts = list(generate_pixel_data_frame(d.PixelData, frames))
parts[cut] = parts[cut][:len(parts[cut]) // 2]
d.PixelData = encapsulate(parts, has_bot=False)
d['PixelData'].is_undefined_length = True
d.save_as(out + '/cut.dcm', write_like_original=False)
arr.tofile(out + '/values.raw')
)PY";

struct Shown {
    int32_t error = 0;
    std::vector<uint16_t> samples; // empty where the frame could not be grabbed
    bool operator==(const Shown&) const = default;
};

Shown show(KelvoDicomVideoPresentation& p, int frame) {
    Shown s;
    p.PlayTime(frame * 24);
    s.error = p.Error();
    Kelvo_OSType grey16(FOUR_CHAR_CODE("16GR"));
    std::unique_ptr<Kelvo_Image> image(p.grabRawImage(nullptr, grey16));
    if (image && s.error == 0) {
        const auto* samples = static_cast<const uint16_t*>(image->buffer());
        s.samples.assign(samples, samples + kRows * kColumns);
    }
    return s;
}

// Threads of the process now.
size_t threadCount() {
    std::error_code error;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

TEST(PresentationDecodeAhead, FramesShowTheSameInEveryOrder) {
    testsupport::ScratchDir dir("decode-ahead");
    testsupport::writeFile(dir.file("make.py"), kMakeScript);
    int status = 0;
    const std::string said =
        testsupport::run("/usr/bin/python3 '" + dir.file("make.py") + "' '" + dir.path().string() + "' " +
                             std::to_string(kFrames) + " " + std::to_string(kRows) + " " +
                             std::to_string(kColumns) + " " + std::to_string(kCutFrame) + " 2>&1",
                         &status);
    ASSERT_EQ(status, 0) << said;
    const std::string raw = testsupport::readFile(dir.file("values.raw"));
    ASSERT_EQ(raw.size(), size_t(kFrames) * kRows * kColumns * 2);

    // Each frame shown alone, by a presentation that shows no other.
    std::vector<Shown> alone;
    for (int k = 0; k < kFrames; ++k) {
        auto p = drawertest::presentationOf(dir.file("cut.dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid()) << "frame " << k;
        alone.push_back(show(*p, k));
        if (k == kCutFrame) {
            EXPECT_NE(alone.back().error, 0);
            continue;
        }
        ASSERT_EQ(alone.back().error, 0) << "frame " << k;
        std::vector<uint16_t> made(size_t(kRows) * kColumns);
        std::memcpy(made.data(), raw.data() + made.size() * 2 * size_t(k), made.size() * 2);
        EXPECT_EQ(alone.back().samples, made) << "frame " << k;
    }

    std::vector<int> onwards, backwards;
    for (int k = 0; k < kFrames; ++k) {
        onwards.push_back(k);
        backwards.push_back(kFrames - 1 - k);
    }
    const std::vector<int> jumping = {0, 1, 2, 3, 10, 11, 12, 4, 5, 16, 15, 6, 7, 8, 9, 13, 14, 8, 9, 10};
    // Frames are decoded ahead, on threads of their own, when every frame is, and never when a
    // frame would have to take an hour to decode.
    for (const bool ahead : {true, false}) {
        const std::chrono::microseconds before = KelvoDicomVideoPresentation::decodeAheadAfter(
            ahead ? std::chrono::microseconds(0) : std::chrono::hours(1));
        for (const std::vector<int>* order :
             std::vector<const std::vector<int>*>{&onwards, &backwards, &jumping}) {
            const size_t threads = threadCount();
            auto p = drawertest::presentationOf(dir.file("cut.dcm"));
            ASSERT_TRUE(p && p->qtObjIsValid());
            for (int k : *order) {
                const Shown s = show(*p, k);
                EXPECT_EQ(s.error, alone[size_t(k)].error) << "frame " << k << (ahead ? ", ahead" : "");
                EXPECT_TRUE(s == alone[size_t(k)]) << "frame " << k << (ahead ? ", ahead" : "");
            }
            if (order == &onwards) {
                EXPECT_EQ(threadCount() > threads, ahead);
            }
        }
        KelvoDicomVideoPresentation::decodeAheadAfter(before);
    }
}

} // namespace
