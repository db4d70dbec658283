// The multi-frame picture the presentation benchmarks make with pydicom: frames of 12 bits in
// words of 16 (512 x 512 unless asked otherwise), a smooth picture with some noise (what a
// compressor of real images meets), windowed at 1500/2000. A benchmark's own script runs after
// this one and calls grey_frames.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const char* const kGreyFramesPy = R"PY(
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

def grey_frames(path, frames, patient, instance_root, rows=512, cols=512):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
    meta.MediaStorageSOPInstanceUID = '%s.%d' % (instance_root, frames)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'; ds.PatientName = patient
    ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.NumberOfFrames = frames; ds.Rows = rows; ds.Columns = cols
    ds.BitsAllocated = 16; ds.BitsStored = 12; ds.HighBit = 11; ds.PixelRepresentation = 0
    ds.WindowCenter, ds.WindowWidth = 1500, 2000
    y, x = np.mgrid[0:rows, 0:cols].astype(np.uint32)
    rng = np.random.RandomState(1)
    noise = rng.randint(0, 64, (rows, cols)).astype(np.uint32)
    arr = np.empty((frames, rows, cols), '<u2')
    for k in range(frames):
        arr[k] = (x * 7 + y * 3 + k * 11 + ((x ^ y) & 31) + noise) & 0x0FFF
    ds.PixelData = arr.tobytes()
    ds.save_as(path, write_like_original=False)
    return arr
)PY";

// `script` run after grey_frames is defined.
inline std::string withGreyFrames(const char* script) {
    return std::string(kGreyFramesPy) + script;
}

// Makes `rle` once: grey_frames of `frames` frames of rows x columns written by pydicom into
// `dir`, then RLE-coded by dcmcrle. False when either fails.
inline bool makeGreyFramesRLE(const std::filesystem::path& dir, const std::filesystem::path& rle, int frames,
                              int rows, int columns, const char* patient, const char* instanceRoot) {
    namespace fs = std::filesystem;
    if (fs::exists(rle)) return true;
    std::printf("making %s\n", rle.c_str());
    const fs::path script = dir / "make-grey-frames.py", native = dir / "grey-frames.partial";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs((std::string(kGreyFramesPy) + "import sys\ngrey_frames(sys.argv[1], " +
                    std::to_string(frames) + ", '" + patient + "', '" + instanceRoot + "', " +
                    std::to_string(rows) + ", " + std::to_string(columns) + ")\n")
                       .c_str(),
                   f);
        std::fclose(f);
    }
    const fs::path partial = rle.string() + ".partial";
    auto run = [](const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    };
    if (!run("/usr/bin/python3 '" + script.string() + "' '" + native.string() + "'") ||
        !run("dcmcrle '" + native.string() + "' '" + partial.string() + "'"))
        return false;
    std::error_code ec;
    fs::remove(native, ec);
    fs::rename(partial, rle, ec);
    return !ec;
}
