// Peak memory of drawing DICOM frames through the video presentation beside dcmj2pnm, each in a
// child process of its own (peak resident memory of the whole process).
//
// Files (made once with pydicom and dcmcrle): one 3000 x 2400 frame and 400 frames of 512 x 512,
// the benchmarks' grey frames (16 bits allocated, 12 stored, MONOCHROME2 with a window) as RLE.
//
// Ours, in the child (this program with --draw=FILE --work=WORK):
// - one: the document opened, its presentation made and its first frame drawn at its own size
//   into a world of that size (the display a host program shows it in);
// - grab: the presentation shown nowhere, its first frame grabbed at its own size as a 32-bit
//   image, as a host program's grabFrame() grabs it (drawn through the effect into the image's
//   own pixels);
// - all: the display as in one, then every frame shown in turn.
// dcmj2pnm: the first frame written as a PGM file, and every frame (+Fa).
//
// The figure to watch is each of our peaks over dcmj2pnm's peak for one frame of the same file.
//
// Usage: draw_memory_bench [--data=FOLDER]
// The data folder (default ./draw-memory-bench-data) keeps the files between runs.
#include "BenchGreyFrames.h"
#include "ChildPeakMemory.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoImageBase.h"
#include "KelvoVideo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Source {
    const char* name;
    int rows, columns, frames;
};
const Source kSources[] = {{"3000x2400", 2400, 3000, 1}, {"400 x 512x512", 512, 512, 400}};

fs::path gDir = "draw-memory-bench-data";

fs::path rleOf(const Source& s) {
    return gDir / (std::to_string(s.columns) + "x" + std::to_string(s.rows) + "-" + std::to_string(s.frames) +
                   "-rle.dcm");
}

bool makeFile(const Source& s) {
    return makeGreyFramesRLE(gDir, rleOf(s), s.frames, s.rows, s.columns, "BENCH^DRAWMEMORY",
                             "1.2.826.0.1.3680043.2.1143.4500");
}

// The child's work (see above); 0 when every frame drew without an error.
int draw(const char* file, const std::string& work) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file));
    if (!tree || !tree->isA("KelvoDicomDocument")) return 1;
    std::unique_ptr<KelvoDicomVideoPresentation> p(
        static_cast<KelvoDicomDocument*>(tree.get())->dataDisplay());
    if (!p || !p->qtObjIsValid() || p->Error() != 0) return 2;
    if (work == "grab") {
        const Kelvo_QDGWorldBuffer* frame = p->drawer().qtPixelBuffer();
        Rect destination{0, 0, int16_t(frame->height()), int16_t(frame->width())};
        Kelvo_DisplayTransform transform(nullptr, &destination);
        Kelvo_OSType type{Kelvo_Image::kARGB};
        std::unique_ptr<Kelvo_Image> image(p->grabRawImageAndEffect(&transform, type));
        if (!image || !image->qtObjIsValid()) return 4;
        return p->Error() == 0 ? 0 : 6;
    }
    p->ShowWithinGWorld(nullptr, nullptr);
    if (p->Error() != 0 || !p->displayGraphics()) return 3;
    if (work == "all") {
        const int32_t frames = p->SamplesCount();
        p->PlayTime(0);
        for (int32_t k = 1; k < frames; ++k)
            p->PlayAction(4);
        if (p->SampleID() != frames) return 5;
    }
    return p->Error() == 0 ? 0 : 6;
}

} // namespace

int main(int argc, char** argv) {
    const char* drawFile = nullptr;
    std::string work = "one";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--draw=", 7) == 0)
            drawFile = argv[i] + 7;
        else if (std::strncmp(argv[i], "--work=", 7) == 0)
            work = argv[i] + 7;
        else if (std::strncmp(argv[i], "--data=", 7) == 0)
            gDir = argv[i] + 7;
    }
    if (drawFile) return draw(drawFile, work);
    std::error_code ec;
    fs::create_directories(gDir, ec);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path out = gDir / "dcmj2pnm-frames";
    std::printf("%-40s %-7s %10s %9s %12s\n", "", "", "peak", "time", "peak / peer");
    for (const Source& s : kSources) {
        if (!makeFile(s)) {
            std::fprintf(stderr, "cannot make %s (needs /usr/bin/python3 with pydicom and numpy, dcmcrle)\n",
                         rleOf(s).c_str());
            return 1;
        }
        fs::remove_all(out, ec);
        fs::create_directories(out, ec);
        const benchchild::Measure one =
            benchchild::measure({"dcmj2pnm", rleOf(s).string(), (out / "frame.pgm").string()}, "/dev/null");
        const benchchild::Measure every = benchchild::measure(
            {"dcmj2pnm", "+Fa", rleOf(s).string(), (out / "frame").string()}, "/dev/null");
        fs::remove_all(out, ec);
        auto line = [&](const std::string& who, const benchchild::Measure& m) {
            std::printf("%-40s %-7s %7.1f MB %7.3f s %10.2fx\n", who.c_str(), m.ok ? "ok" : "FAILED",
                        m.peakMB, m.seconds, one.peakMB > 0 ? m.peakMB / one.peakMB : 0.0);
        };
        std::printf("\n%s, RLE, %s:\n", s.name, fs::path(rleOf(s)).filename().c_str());
        line("dcmj2pnm, first frame", one);
        line("dcmj2pnm +Fa, every frame", every);
        for (const char* w : {"one", "grab", "all"}) {
            const std::string who =
                std::string("ours, ") + (std::strcmp(w, "one") == 0    ? "first frame at own size"
                                         : std::strcmp(w, "grab") == 0 ? "first frame grabbed at own size"
                                                                       : "every frame in turn");
            line(who, benchchild::measure({self, "--draw=" + rleOf(s).string(), std::string("--work=") + w},
                                          "/dev/null"));
        }
    }
    return 0;
}
