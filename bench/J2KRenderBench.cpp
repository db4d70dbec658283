// Rendering every frame of a 400-frame 512 x 512 16-bit MONOCHROME2 image (12 bits stored)
// stored as lossless JPEG 2000 (made by gdcmconv --j2k), beside GDCM decoding the same frames.
//
// Each side is a whole child process, run in turn, several rounds; the medians of its wall time
// and of its CPU time (user + system, from wait4) are printed, with ours over the peer's.
// - ours: this program with --render=FILE opens the DICOM video presentation as the document
//   makes it and renders every frame in order (read, JPEG 2000 decode, window to 8-bit grey,
//   draw into the offscreen buffer). It decodes a frame on the cores the process may use.
// - ours, one core: the same child held to one CPU (sched_setaffinity before exec), which is
//   what a frame costs without threads.
// - gdcmconv --raw: GDCM parses the file, decodes every frame and writes the 200 MB of raw
//   frames. Its cost without decoding (gdcmconv --raw of the native file: parse and write only)
//   is printed beside it, so that its decoding alone can be read off.
//
// Usage: j2k_render_bench [--data=FOLDER] [--rounds=N]
// The data folder (default ./j2k-render-bench-data) keeps the files between runs.
#include "BenchGreyFrames.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoVideo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 400;
fs::path gDir = "j2k-render-bench-data";

const char* const kMakeScript = R"PY(
import sys
grey_frames(sys.argv[1], int(sys.argv[2]), 'BENCH^J2K', '1.2.826.0.1.3680043.2.1143.4201')
)PY";

fs::path nativeFile() {
    return gDir / "native-400.dcm";
}
fs::path j2kFile() {
    return gDir / "j2k-400.dcm";
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null").c_str()) == 0;
}

// The native file and its JPEG 2000 copy, made once.
bool makeFiles() {
    if (!fs::exists(nativeFile())) {
        std::printf("making %s\n", nativeFile().c_str());
        const fs::path script = gDir / "make.py";
        if (FILE* f = std::fopen(script.c_str(), "w")) {
            std::fputs(withGreyFrames(kMakeScript).c_str(), f);
            std::fclose(f);
        }
        const fs::path partial = nativeFile().string() + ".partial";
        if (!run("/usr/bin/python3 '" + script.string() + "' '" + partial.string() + "' " +
                 std::to_string(kFrames)))
            return false;
        fs::rename(partial, nativeFile());
    }
    if (!fs::exists(j2kFile())) {
        std::printf("making %s\n", j2kFile().c_str());
        const fs::path partial = j2kFile().string() + ".partial";
        if (!run("gdcmconv --j2k '" + nativeFile().string() + "' '" + partial.string() + "'")) return false;
        fs::rename(partial, j2kFile());
    }
    return true;
}

// The child's work: every frame of FILE rendered once, windowed as the file says.
int renderAll(const char* file) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file));
    if (!tree || !tree->isA("KelvoDicomDocument")) return 1;
    std::unique_ptr<KelvoDicomVideoPresentation> p(
        static_cast<KelvoDicomDocument*>(tree.get())->dataDisplay());
    if (!p || !p->qtObjIsValid()) return 1;
    const int32_t frames = p->SamplesCount();
    const Kelvo_NumericalRange window(1500.0, 2000.0);
    p->windowLevels(&window);
    p->PlayTime(0);
    for (int32_t k = 1; k < frames; ++k)
        p->PlayAction(4);
    return p->SampleID() == frames && p->Error() == 0 ? 0 : 2;
}

struct Times {
    bool ok = false;
    double wall = 0, cpu = 0;
};

// Runs `args` (args[0] looked up on the PATH) as a child, its output thrown away; with
// `oneCore` the child may run on one CPU only.
Times measure(const std::vector<std::string>& args, bool oneCore = false) {
    Times t;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    cpu_set_t first;
    CPU_ZERO(&first);
    if (oneCore) {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) {
                CPU_SET(c, &first);
                break;
            }
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return t;
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        if (oneCore) sched_setaffinity(0, sizeof first, &first);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Side {
    const char* name;
    std::vector<std::string> args;
    bool oneCore;
    std::vector<double> wall, cpu;
    bool ok = true;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--render=", 9) == 0) return renderAll(argv[i] + 9);
        if (std::strncmp(argv[i], "--data=", 7) == 0) gDir = argv[i] + 7;
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    }
    std::error_code ec;
    fs::create_directories(gDir, ec);
    if (!makeFiles()) {
        std::fprintf(stderr,
                     "cannot make the files (needs /usr/bin/python3 with pydicom and numpy, gdcmconv)\n");
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string out = (gDir / "gdcmconv-raw.dcm").string();
    std::vector<Side> sides = {
        {"ours (every core)", {self, "--render=" + j2kFile().string()}, false, {}, {}},
        {"ours (one core)", {self, "--render=" + j2kFile().string()}, true, {}, {}},
        {"gdcmconv --raw", {"gdcmconv", "--raw", j2kFile().string(), out}, false, {}, {}},
        {"gdcmconv --raw of the native file",
         {"gdcmconv", "--raw", nativeFile().string(), out},
         false,
         {},
         {}},
    };
    // Rounds of every side in turn, so that a busy moment of the machine falls on all of them.
    for (int r = 0; r < rounds; ++r)
        for (Side& s : sides) {
            const Times t = measure(s.args, s.oneCore);
            s.ok = s.ok && t.ok;
            s.wall.push_back(t.wall);
            s.cpu.push_back(t.cpu);
        }
    fs::remove(out, ec);

    std::printf("\n%d frames of 512x512, 12 of 16 bits, lossless JPEG 2000 (%.1f MB); medians of %d rounds, "
                "%ld cores\n",
                kFrames, double(fs::file_size(j2kFile())) / 1e6, rounds, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-36s %-6s %9s %9s %10s\n", "", "", "wall s", "CPU s", "frames/s");
    for (const Side& s : sides)
        std::printf("%-36s %-6s %9.3f %9.3f %10.1f\n", s.name, s.ok ? "ok" : "FAILED", median(s.wall),
                    median(s.cpu), kFrames / median(s.wall));
    const Side& ours = sides[0];
    const Side& peer = sides[2];
    std::printf("\nours / gdcmconv --raw: wall %.2fx, CPU %.2fx\n", median(ours.wall) / median(peer.wall),
                median(ours.cpu) / median(peer.cpu));
    return ours.ok && peer.ok ? 0 : 1;
}
