// 400 frames of 512 x 512 16-bit RLE (12 bits stored, dcmcrle) shown through a host program
// beside another build's host and plug-ins running the same program: CPU time (user and
// system) of the whole host process, the two builds in turn, round after round; the medians of
// each and of the ratios of the pairs are printed.
//
// The program opens the document, takes its display context, sets a window, then steps one
// frame forward (playAction(4)) and grabs the frame as 8-bit grey (grabRawImage(40)) for every
// frame. A program that only opens the file is timed as well, so that the start of the host and
// the loading of the plug-ins can be told from the frames.
//
// Usage: host_frames_bench [--data=FOLDER] [--rounds=N] [--other=BUILD]
// BUILD is the build folder of the other build (its host/sylmark-host, host/companion/
// libFenraBase.so and plugin/libSylmark.so). The data folder (default ./host-frames-bench-data)
// keeps the files between runs.
#include "BenchGreyFrames.h"
#include "ChildPeakMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef HOST_FRAMES_BENCH_HOST
#define HOST_FRAMES_BENCH_HOST ""
#define HOST_FRAMES_BENCH_BASE_PLUGIN ""
#define HOST_FRAMES_BENCH_PLUGIN ""
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 400;

struct Build {
    std::string host, base, plugin;
};

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

benchchild::Measure runHost(const Build& b, const fs::path& script, const fs::path& out) {
    return benchchild::measure({b.host, "--desktop", "--manual-clock", "--plugin", b.base, "--plugin",
                                b.plugin, "--script", script.string()},
                               out.string(), benchchild::Streams::outputAndErrors);
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir = "host-frames-bench-data";
    int rounds = 11;
    std::string other;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--data=", 7) == 0)
            dir = argv[i] + 7;
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--other=", 8) == 0)
            other = argv[i] + 8;
    }
    if (std::string(HOST_FRAMES_BENCH_HOST).empty()) {
        std::fprintf(stderr, "the host or its plug-ins were not built with this program\n");
        return 1;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path rle = dir / "rle-400.dcm";
    if (!makeGreyFramesRLE(dir, rle, kFrames, 512, 512, "BENCH^HOSTFRAMES",
                           "1.2.826.0.1.3680043.2.1143.4520")) {
        std::fprintf(stderr, "cannot make %s (needs /usr/bin/python3 with pydicom and numpy, dcmcrle)\n",
                     rle.c_str());
        return 1;
    }
    std::string frames = "d = FenraDicomDocument.Constructor(\"" + rle.string() +
                         "\")\nv = d.displayContext()\nv.windowCenter = 1500\nv.windowWidth = 2000\n"
                         "img = v.grabRawImage(40)\n";
    for (int k = 1; k < kFrames; ++k)
        frames += "v.playAction(4)\nimg = v.grabRawImage(40)\n";
    frames += "print v.sampleID\nprint v.lastError\n";
    writeText(dir / "frames.txt", frames);
    writeText(dir / "open.txt", "d = FenraDicomDocument.Constructor(\"" + rle.string() +
                                    "\")\nv = d.displayContext()\nprint v.sampleID\n");

    std::vector<std::pair<std::string, Build>> builds = {
        {"this build", {HOST_FRAMES_BENCH_HOST, HOST_FRAMES_BENCH_BASE_PLUGIN, HOST_FRAMES_BENCH_PLUGIN}}};
    if (!other.empty()) {
        const fs::path o = other;
        builds.push_back(
            {"other build",
             {(o / "host/sylmark-host").string(), (o / "host/companion/libFenraBase.so").string(),
              (o / "plugin/libSylmark.so").string()}});
    }
    for (const auto& [name, b] : builds) {
        const fs::path out = dir / "check.out";
        const benchchild::Measure m = runHost(b, dir / "frames.txt", out);
        std::ifstream in(out);
        std::string sample, error;
        std::getline(in, sample);
        std::getline(in, error);
        if (!m.ok || sample != std::to_string(kFrames) || error != "0") {
            std::fprintf(stderr, "%s: the program did not show every frame (see %s)\n", name.c_str(),
                         out.c_str());
            return 1;
        }
    }
    std::vector<std::vector<double>> frameCpu(builds.size()), openCpu(builds.size());
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < builds.size(); ++i) {
            frameCpu[i].push_back(runHost(builds[i].second, dir / "frames.txt", "/dev/null").cpuSeconds);
            openCpu[i].push_back(runHost(builds[i].second, dir / "open.txt", "/dev/null").cpuSeconds);
        }
        if (builds.size() > 1) ratios.push_back(frameCpu[0].back() / frameCpu[1].back());
    }
    std::printf("%d frames of 512x512 16-bit RLE through a host program (window set, playAction(4) and\n"
                "grabRawImage(40) a frame), CPU time of the whole host process, median of %d rounds:\n",
                kFrames, rounds);
    for (size_t i = 0; i < builds.size(); ++i)
        std::printf("  %-12s every frame %8.1f ms   opening alone %7.1f ms\n", builds[i].first.c_str(),
                    median(frameCpu[i]) * 1e3, median(openCpu[i]) * 1e3);
    if (!ratios.empty())
        std::printf("  this / other build: %.3f (pairs %.3f..%.3f)\n", median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
