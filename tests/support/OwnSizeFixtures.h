// Frames of sizes that single-precision fitting cut short (odd, prime, tall, wide, one column),
// in 8-bit and 16-bit grey and in RGB, stored raw, as RLE (dcmcrle) and as lossless JPEG
// (dcmcjpeg), made once for a test program by pydicom. Every sample is a function of its place,
// so that a line lost, repeated or shifted shows in the pixels drawn.
#pragma once

#include "PeerFixtureFolder.h"
#include "PydicomDataset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ownsize {

struct Size {
    int16_t width, height;
};

// Each of them lost a line or a column when it was fitted into its own size in single precision.
inline const std::vector<Size>& sizes() {
    static const std::vector<Size> all = {
        {1, 41},  {1, 61},    {1, 109},   {2, 107}, {3, 79},   {7, 97},    {16, 107},  {13, 101},
        {7, 13},  {7, 23},    {11, 41},   {3, 37},  {5, 39},   {9, 35},    {15, 19},   {29, 23},
        {13, 11}, {14, 13},   {31, 7},    {47, 11}, {127, 11}, {109, 13},  {53, 13},   {41, 19},
        {61, 59}, {109, 107}, {127, 113}, {59, 41}, {97, 73},  {217, 206}, {125, 452}, {480, 430},
    };
    return all;
}

enum class Kind { Grey8, Grey16, RGB };
inline const char* kindName(Kind k) {
    return k == Kind::Grey8 ? "grey8" : k == Kind::Grey16 ? "grey16" : "rgb";
}
inline const char* const kEncodings[] = {"raw", "rle", "jpegll"};

inline std::string fileName(Kind k, const Size& s, const char* encoding) {
    return std::string(kindName(k)) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height) + "_" +
           encoding + ".dcm";
}

// The value shown at (x, y) on a channel (0 red, 1 green, 2 blue): grey shows its 8-bit sample, or
// its 16-bit sample 257 v + 64 through the window of centre 32768 and width 65536, which maps it to
// v + 0.249 (v whether the window's output is rounded or truncated).
inline uint8_t shown(Kind k, int32_t x, int32_t y, int channel) {
    if (k == Kind::Grey8) return uint8_t((x * 7 + y * 13) % 256);
    if (k == Kind::Grey16) return uint8_t((x * 5 + y * 11 + 3) % 255);
    if (channel == 0) return uint8_t((x * 7 + y * 13) % 256);
    if (channel == 1) return uint8_t((x * 3 + y * 29 + 50) % 256);
    return uint8_t((x * 17 + y * 5 + 100) % 256);
}

// The Python lines that make the files, after a line that gives their sizes.
inline const char* const kMakeFiles = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, subprocess
from concurrent.futures import ThreadPoolExecutor
import numpy as np
out = sys.argv[1]

jobs = []
for w, h in SIZES:
    y, x = np.mgrid[0:h, 0:w]
    grey8 = new_dataset(h, w, 1, 'MONOCHROME2', 8, 8)
    grey8.PixelData = ((x * 7 + y * 13) % 256).astype('u1').tobytes()
    grey16 = new_dataset(h, w, 1, 'MONOCHROME2', 16, 16)
    grey16.WindowCenter = 32768; grey16.WindowWidth = 65536
    grey16.PixelData = (((x * 5 + y * 11 + 3) % 255) * 257 + 64).astype('<u2').tobytes()
    rgb = new_dataset(h, w, 3, 'RGB', 8, 8)
    rgb.PixelData = np.stack([(x * 7 + y * 13) % 256, (x * 3 + y * 29 + 50) % 256,
                              (x * 17 + y * 5 + 100) % 256], axis=-1).astype('u1').tobytes()
    for kind, ds in (('grey8', grey8), ('grey16', grey16), ('rgb', rgb)):
        stem = os.path.join(out, '%s_%dx%d_' % (kind, w, h))
        ds.save_as(stem + 'raw.dcm', write_like_original=False)
        jobs.append(['dcmcrle', stem + 'raw.dcm', stem + 'rle.dcm'])
        jobs.append(['dcmcjpeg', '+e1', stem + 'raw.dcm', stem + 'jpegll.dcm'])

with ThreadPoolExecutor(4) as pool:
    done = list(pool.map(lambda c: subprocess.run(c, capture_output=True, text=True), jobs))
for d in done:
    if d.returncode != 0:
        sys.exit(' '.join(d.args) + ': ' + d.stderr)
)PY";

// The folder of every file, made once for the test program.
class Files : public PeerFixtures<Files> {
    friend class PeerFixtures<Files>;
    Files() : PeerFixtures<Files>("own-size") {
        std::string script = "SIZES = [";
        for (const Size& s : sizes())
            script += "(" + std::to_string(s.width) + ", " + std::to_string(s.height) + "), ";
        script += "]\n";
        script += kMakeFiles;
        if (require({"dcmcrle", "dcmcjpeg"})) runScript(script.c_str(), "pydicom could not make the frames");
    }
};

} // namespace ownsize
