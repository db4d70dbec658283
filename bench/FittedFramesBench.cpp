// Frames drawn fitted into a rectangle beside DCMTK's scaled output, in one process, paired.
//
// 1. 16-bit grey: a signed CT (16 bits stored, Rescale Intercept -1024) and an unsigned image of
//    12 bits stored, each without and with a window, fitted into a smaller rectangle of other
//    proportions (384 x 256), a larger one (1000 x 700), a tall one (300 x 900) and drawn at
//    their own size. Ours: each frame shown (the presentation's time set to it) and grabbed as a
//    host program's grabFrame(width, height) grabs it: drawn through the presentation's
//    brightness and contrast into a new ARGB image of that size, only the samples the fitted
//    picture keeps windowed.
//    DCMTK: a DicomImage of the frame over the data set loaded once (pixel data read from the
//    file frame by frame), createScaledImage to the fitted size with the same window, and its
//    8-bit output data: once without interpolation (as ours) and once with DCMTK's default
//    interpolation (", interp.").
// 2. 8-bit JPEG baseline grey (dcmcjpeg +eb): each frame shown by the presentation (read,
//    decoded, drawn into the frame's 32-bit world and on to the display) beside libjpeg-turbo
//    decoding the same codestreams in-process into a buffer of its own (decoding alone).
//
// Each figure is the CPU time of the whole process (every thread) over one pass of the frames;
// the two sides run in turn, pass after pass, and the median of each side and of the ratios of
// the pairs is printed. Figures, not tests.
//
// Usage: fitted_frames_bench [--data=FOLDER] [--frames=N] [--rounds=N] [--only=WORD]
// The data folder (default ./fitted-frames-bench-data) keeps the files between runs.
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoImageBase.h"
#include "KelvoVideo.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSide = 512;

fs::path gDir = "fitted-frames-bench-data";
int gFrames = 100;
int gRounds = 5;
std::string gOnly;

// pydicom writes the three source files: argv = folder, frames.
const char* const kMakeScript = R"PY(
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
folder, frames = sys.argv[1], int(sys.argv[2])

def save(name, bits, stored, signed, arr, extra):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
    meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.4300.%d.%d' % (bits, stored)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'; ds.PatientName = 'BENCH^FITTED'
    ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.NumberOfFrames = frames; ds.Rows = 512; ds.Columns = 512
    ds.BitsAllocated = bits; ds.BitsStored = stored; ds.HighBit = stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    for k, v in extra.items():
        setattr(ds, k, v)
    ds.PixelData = arr.tobytes()
    ds.save_as('%s/%s.partial' % (folder, name), write_like_original=False)

y, x = np.mgrid[0:512, 0:512].astype(np.int32)
noise = np.random.RandomState(1).randint(0, 64, (512, 512)).astype(np.int32)
ct = np.empty((frames, 512, 512), '<i2')
mr = np.empty((frames, 512, 512), '<u2')
grey = np.empty((frames, 512, 512), 'u1')
for k in range(frames):
    ring = ((x - 256) ** 2 + (y - 256) ** 2) // 64
    ct[k] = np.clip(ring * 3 - 2000 + k * 7 + noise * 4, -2048, 3071)
    mr[k] = (x * 7 + y * 3 + k * 11 + ((x ^ y) & 31) + noise) & 0x0FFF
    grey[k] = (x + y * 2 + k * 5 + ((x ^ y) & 31) + noise // 4) & 0xFF
save('ct.dcm', 16, 16, True, ct, {'RescaleIntercept': -1024, 'RescaleSlope': 1})
save('mr.dcm', 16, 12, False, mr, {})
save('grey8.dcm', 8, 8, False, grey, {})
)PY";

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

fs::path fileOf(const std::string& name) {
    return gDir / (std::to_string(gFrames) + "-" + name);
}

bool makeFiles() {
    const char* names[] = {"ct.dcm", "mr.dcm", "grey8.dcm"};
    bool missing = false;
    for (const char* n : names)
        missing = missing || !fs::exists(fileOf(n));
    if (missing) {
        std::printf("making the %d-frame files in %s\n", gFrames, gDir.c_str());
        const fs::path script = gDir / "make.py";
        if (FILE* f = std::fopen(script.c_str(), "w")) {
            std::fputs(kMakeScript, f);
            std::fclose(f);
        }
        if (!run("/usr/bin/python3 '" + script.string() + "' '" + gDir.string() + "' " +
                 std::to_string(gFrames)))
            return false;
        for (const char* n : names) {
            std::error_code ec;
            fs::rename(gDir / (std::string(n) + ".partial"), fileOf(n), ec);
            if (ec) return false;
        }
    }
    if (!fs::exists(fileOf("jpeg-grey8.dcm"))) {
        const fs::path partial = fileOf("jpeg-grey8.dcm").string() + ".partial";
        if (!run("dcmcjpeg +eb '" + fileOf("grey8.dcm").string() + "' '" + partial.string() + "'"))
            return false;
        std::error_code ec;
        fs::rename(partial, fileOf("jpeg-grey8.dcm"), ec);
        if (ec) return false;
    }
    return true;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

// Both sides in turn; each returns false when it failed.
struct Pair {
    std::vector<double> ours, theirs, ratios;
    bool ok = true;
};

Pair paired(const std::function<bool()>& ours, const std::function<bool()>& theirs) {
    Pair p;
    for (int r = 0; r < gRounds && p.ok; ++r) {
        double t0 = cpuSeconds();
        p.ok = ours();
        const double a = cpuSeconds() - t0;
        t0 = cpuSeconds();
        p.ok = theirs() && p.ok;
        const double b = cpuSeconds() - t0;
        p.ours.push_back(a);
        p.theirs.push_back(b);
        p.ratios.push_back(a / b);
    }
    return p;
}

void report(const std::string& what, const char* peer, const Pair& p) {
    if (!p.ok) {
        std::printf("%-52s FAILED\n", what.c_str());
        return;
    }
    const double ours = median(p.ours), theirs = median(p.theirs);
    std::printf("%-52s ours %7.1f ms  %-8s %7.1f ms  ratio %5.2f (pairs %4.2f..%4.2f)\n", what.c_str(),
                ours * 1e3, peer, theirs * 1e3, median(p.ratios),
                *std::min_element(p.ratios.begin(), p.ratios.end()),
                *std::max_element(p.ratios.begin(), p.ratios.end()));
}

// The presentation of a file's pixel data, as the document makes it.
struct Opened {
    std::unique_ptr<KelvoDicomDataTree> tree;
    std::unique_ptr<KelvoDicomVideoPresentation> presentation;
};

Opened open(const fs::path& path) {
    Opened o;
    o.tree.reset(KelvoDicomDataTree::openFile(path.c_str()));
    if (!o.tree || !o.tree->isA("KelvoDicomDocument")) return o;
    o.presentation.reset(static_cast<KelvoDicomDocument*>(o.tree.get())->dataDisplay());
    if (o.presentation && !o.presentation->qtObjIsValid()) o.presentation.reset();
    return o;
}

struct Window {
    bool set;
    double centre, width;
};

// The rectangle a square frame is fitted into, and the size it is drawn at there.
struct Fit {
    const char* name;
    int32_t width, height;
    int32_t fitted() const { return std::min(width, height); }
};

bool oursFitted(KelvoDicomVideoPresentation& p, const Fit& fit) {
    const int32_t duration = p.Time(0) / std::max(1, p.SamplesCount());
    for (int k = 0; k < gFrames; ++k) {
        p.PlayTime(k * duration);
        Rect destination{0, 0, int16_t(fit.height), int16_t(fit.width)};
        Kelvo_DisplayTransform transform(nullptr, &destination);
        Kelvo_OSType type{Kelvo_Image::kARGB};
        std::unique_ptr<Kelvo_Image> image(p.grabRawImageAndEffect(&transform, type));
        if (!image || !image->qtObjIsValid()) return false;
    }
    return true;
}

// DCMTK's createScaledImage without interpolation (0, nearest sample: what ours draws) or with
// its default one (1).
bool dcmtkFitted(DcmFileFormat& file, const Window& window, const Fit& fit, int interpolate) {
    DcmDataset* data = file.getDataset();
    const E_TransferSyntax syntax = data->getOriginalXfer();
    const int32_t side = fit.fitted();
    for (int k = 0; k < gFrames; ++k) {
        DicomImage image(data, syntax, CIF_UsePartialAccessToPixelData, static_cast<unsigned long>(k), 1);
        if (image.getStatus() != EIS_Normal) return false;
        std::unique_ptr<DicomImage> scaled(image.createScaledImage(
            static_cast<unsigned long>(side), static_cast<unsigned long>(side), interpolate));
        if (!scaled) return false;
        if (window.set) scaled->setWindow(window.centre, window.width);
        const void* out = scaled->getOutputData(8);
        if (!out) return false;
        volatile uint8_t first = *static_cast<const uint8_t*>(out);
        (void)first;
    }
    return true;
}

void greyFigures() {
    struct Source {
        const char* name;
        const char* file;
        Window window;
    };
    const Source sources[] = {{"signed CT, no window", "ct.dcm", {false, 0, 0}},
                              {"signed CT, window 40/400", "ct.dcm", {true, 40, 400}},
                              {"unsigned 12-bit, no window", "mr.dcm", {false, 0, 0}},
                              {"unsigned 12-bit, window 1500/2000", "mr.dcm", {true, 1500, 2000}}};
    const Fit fits[] = {
        {"384x256", 384, 256}, {"1000x700", 1000, 700}, {"300x900", 300, 900}, {"own", kSide, kSide}};
    std::printf("\n16-bit frames of %dx%d, %d frames a pass, fitted (CPU time of a pass):\n", kSide, kSide,
                gFrames);
    for (const Source& s : sources) {
        Opened o = open(fileOf(s.file));
        DcmFileFormat file;
        const bool loaded = file.loadFile(fileOf(s.file).c_str()).good();
        for (const Fit& fit : fits) {
            const std::string what = std::string(s.name) + ", " + fit.name;
            if (!gOnly.empty() && what.find(gOnly) == std::string::npos) continue;
            if (!o.presentation || !loaded) {
                std::printf("%-52s cannot be opened\n", what.c_str());
                continue;
            }
            KelvoDicomVideoPresentation& p = *o.presentation;
            if (s.window.set) {
                const Kelvo_NumericalRange range(s.window.centre, s.window.width);
                p.windowLevels(&range);
            }
            const uint64_t windowedBefore = p.windowedSamples();
            for (const int interpolate : {0, 1})
                report(what + (interpolate ? ", interp." : ""), "DCMTK",
                       paired([&] { return oursFitted(p, fit); },
                              [&] { return dcmtkFitted(file, s.window, fit, interpolate); }));
            // The work the fit saves: samples put through the window a frame, of the frame's.
            std::printf("%-52s ours windowed %.0f samples a frame of %d\n", "",
                        double(p.windowedSamples() - windowedBefore) / double(2 * gRounds * gFrames),
                        kSide * kSide);
        }
    }
}

struct ErrorJump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jumpOut(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// The codestream of every frame, as DCMTK reads the file (one fragment a frame).
std::vector<std::vector<uint8_t>> codestreams(const fs::path& path) {
    std::vector<std::vector<uint8_t>> frames;
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return frames;
    DcmElement* element = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, element).bad() || !element) return frames;
    DcmPixelSequence* sequence = nullptr;
    E_TransferSyntax syntax = file.getDataset()->getOriginalXfer();
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(syntax, nullptr, sequence).bad() ||
        !sequence)
        return frames;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(bytes).bad()) break;
        frames.emplace_back(bytes, bytes + item->getLength());
    }
    return frames;
}

bool libjpegDecode(const std::vector<std::vector<uint8_t>>& frames, std::vector<uint8_t>& out) {
    jpeg_decompress_struct cinfo;
    ErrorJump errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpOut;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    out.resize(size_t(kSide) * kSide);
    for (const auto& f : frames) {
        jpeg_mem_src(&cinfo, f.data(), static_cast<unsigned long>(f.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = out.data() + size_t(cinfo.output_scanline + i) * kSide;
            jpeg_read_scanlines(&cinfo, rows, n);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool oursShown(KelvoDicomVideoPresentation& p) {
    p.PlayTime(0);
    for (int k = 1; k < gFrames; ++k)
        p.PlayAction(4);
    return p.SampleID() == gFrames && p.Error() == 0;
}

void jpegFigures() {
    const std::string what = "JPEG baseline grey, shown at own size";
    if (!gOnly.empty() && what.find(gOnly) == std::string::npos) return;
    std::printf("\n8-bit JPEG baseline grey frames of %dx%d, %d frames a pass (CPU time of a pass):\n", kSide,
                kSide, gFrames);
    const auto frames = codestreams(fileOf("jpeg-grey8.dcm"));
    Opened o = open(fileOf("jpeg-grey8.dcm"));
    if (int(frames.size()) != gFrames || !o.presentation) {
        std::printf("%-52s cannot be opened\n", what.c_str());
        return;
    }
    std::vector<uint8_t> out;
    report(what, "libjpeg",
           paired([&] { return oursShown(*o.presentation); }, [&] { return libjpegDecode(frames, out); }));
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--data=", 7) == 0)
            gDir = argv[i] + 7;
        else if (std::strncmp(argv[i], "--frames=", 9) == 0)
            gFrames = std::max(2, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            gRounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            gOnly = argv[i] + 7;
    }
    std::error_code ec;
    fs::create_directories(gDir, ec);
    if (!makeFiles()) {
        std::fprintf(stderr,
                     "cannot make the files (needs /usr/bin/python3 with pydicom and numpy, dcmcjpeg)\n");
        return 1;
    }
    greyFigures();
    jpegFigures();
    return 0;
}
