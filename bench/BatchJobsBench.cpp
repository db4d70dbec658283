// Two everyday batch jobs beside the peers, in one run: anonymising a folder of real-sized CT
// files, and opening and writing a file of one sequence of 100,000 items.
//
// - anon: every file of the folder (512 x 512 16-bit CT images made from pydicom's CT_small.dcm,
//   each its own instance) anonymised into a file of its own. Ours through the stand-in host (one
//   script of anonymizeFile calls) and through the library in one process; beside gdcmanon --dumb
//   over the folder, one dcmodify call over copies of the files, and pydicom (dcmread, the same
//   values replaced, save_as) in one process.
// - write: the file of items opened and written again. Ours through the host and the library;
//   beside pydicom (dcmread + save_as), dcmconv and gdcmconv.
//
// Each command runs in a child process of its own, round after round with the commands taking
// turns (A B C A B C ...), so that a machine whose speed drifts slows every side alike. For each
// figure the median of the rounds is printed: wall, user and system seconds, peak resident
// memory (wait4) and the instructions the child and its own children ran in user space (a
// hardware counter opened on the child before it starts its program; where the machine has none,
// one more run of each command under callgrind, unless --callgrind=no). The ratios of ours to
// each peer close each job.
//
// Usage: batch_jobs_bench [--files=1000] [--items=100000] [--rounds=5] [--callgrind=yes|no] [--data=FOLDER]
//                         [--jobs=anon,write] [--python=/usr/bin/python3]
//                         [--host=PROGRAM --base-plugin=PATH --plugin=PATH]
//                         [--other-host=PROGRAM --other-base-plugin=PATH --other-plugin=PATH]
// With --other-host (another build's host and plug-ins) its rows are measured beside ours.
// Without --data the files go to a new temporary folder, removed at the end; with it they stay
// there and are made only when missing.
//
// Child modes (the library side): batch_jobs_bench --child anonymize-list LIST | write FROM TO
#include "BenchTreeChildren.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/perf_event.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The library side, in a child process

using benchtree::childAnonymizeList;
using benchtree::childWrite;

int childMain(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "anonymize-list" && argc == 4) return childAnonymizeList(argv[3]);
    if (mode == "write" && argc == 5) return childWrite(argv[3], argv[4]);
    return 64;
}

// ---------------------------------------------------------------------------------------------
// Measuring a child

struct Measure {
    bool ok = false;
    double wall = 0, user = 0, sys = 0, peakMB = 0;
    double instructions = -1; // user-space instructions; -1 when the counter cannot be had
};

// A counter of the user-space instructions of process `pid` and of the children it makes, off
// until that process starts a new program; -1 when the machine has none.
int openInstructionCounter(pid_t pid) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.enable_on_exec = 1;
    attr.inherit = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return int(syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

// Runs `args` (args[0] looked up on the PATH) with its output and errors to `log`; `ok` only when
// it exits with status 0 within `limit` seconds.
Measure measure(const std::vector<std::string>& args, const fs::path& log, double limit) {
    Measure m;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) return m;
    const pid_t pid = fork();
    if (pid < 0) {
        close(go[0]);
        close(go[1]);
        return m;
    }
    if (pid == 0) {
        // Waits for the counter to be opened on it before it starts the program.
        char byte = 0;
        close(go[1]);
        if (read(go[0], &byte, 1) != 1) _exit(126);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        alarm(unsigned(limit));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(go[0]);
    const int counter = openInstructionCounter(pid);
    const auto start = std::chrono::steady_clock::now();
    const char byte = 1;
    const bool started = write(go[1], &byte, 1) == 1;
    close(go[1]);
    int status = 0;
    struct rusage usage {};
    const bool reaped = wait4(pid, &status, 0, &usage) == pid;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (counter >= 0) {
        uint64_t count = 0;
        if (read(counter, &count, sizeof count) == sizeof count) m.instructions = double(count);
        close(counter);
    }
    if (!reaped || !started) return m;
    m.user = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    m.sys = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    m.peakMB = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// One command of a job, the rounds it ran, and what must be true of its output.
struct Side {
    std::string who;
    std::vector<std::string> command;
    std::function<void()> before;       // outside the measurement, before each round
    std::function<std::string()> check; // empty when the output is right, else what is wrong
    std::vector<Measure> rounds = {};
    std::string failure = {};

    double med(double Measure::*field) const {
        std::vector<double> v;
        for (const Measure& m : rounds)
            if (m.ok) v.push_back(m.*field);
        return median(v);
    }
};

struct Options {
    int files = 1000;
    int items = 100000;
    int rounds = 5;
    bool callgrind = true;
    double timeout = 300;
    std::string data;
    std::string python = "/usr/bin/python3";
    std::set<std::string> jobs = {"anon", "write"};
    std::string host, basePlugin, plugin;
    std::string otherHost, otherBasePlugin, otherPlugin;
};

#ifndef BATCH_BENCH_HOST
#define BATCH_BENCH_HOST ""
#define BATCH_BENCH_BASE_PLUGIN ""
#define BATCH_BENCH_PLUGIN ""
#endif

Options gOpt;
fs::path gDir;
std::string gSelf;

void runJob(const std::string& title, std::vector<Side>& sides) {
    std::printf("\n%s\n", title.c_str());
    std::fflush(stdout);
    const fs::path log = gDir / "child.log";
    for (int round = 0; round < gOpt.rounds; ++round) {
        for (Side& side : sides) {
            if (!side.failure.empty()) continue;
            if (side.before) side.before();
            Measure m = measure(side.command, log, gOpt.timeout);
            if (!m.ok) {
                std::ifstream in(log);
                std::string line;
                std::getline(in, line);
                side.failure = "failed: " + line;
                continue;
            }
            if (side.check) {
                const std::string wrong = side.check();
                if (!wrong.empty()) {
                    side.failure = wrong;
                    continue;
                }
            }
            side.rounds.push_back(m);
        }
    }
    // Without a hardware counter (a virtual machine), one more run of each under callgrind counts
    // the instructions instead, the same for every side.
    if (gOpt.callgrind) {
        for (Side& side : sides) {
            if (!side.failure.empty() || side.rounds.empty() || side.rounds.front().instructions >= 0)
                continue;
            if (side.before) side.before();
            std::vector<std::string> command = {"valgrind", "--tool=callgrind",
                                                "--callgrind-out-file=/dev/null"};
            command.insert(command.end(), side.command.begin(), side.command.end());
            const Measure m = measure(command, log, gOpt.timeout * 100);
            std::ifstream in(log);
            double collected = -1;
            for (std::string line; std::getline(in, line);) {
                const size_t at = line.find("Collected : ");
                if (at != std::string::npos) collected = std::atof(line.c_str() + at + 12);
            }
            if (!m.ok || collected < 0) {
                side.failure = "failed under callgrind";
                continue;
            }
            for (Measure& r : side.rounds)
                r.instructions = collected;
        }
    }
    std::printf("  %-18s %9s %9s %9s %9s %9s %14s   (medians of %d rounds)\n", "who", "wall s", "user s",
                "sys s", "cpu s", "peak MB", "user instr.", gOpt.rounds);
    for (const Side& s : sides) {
        if (!s.failure.empty()) {
            std::printf("  %-18s %s\n", s.who.c_str(), s.failure.c_str());
            continue;
        }
        const double instructions = s.med(&Measure::instructions);
        std::printf("  %-18s %9.3f %9.3f %9.3f %9.3f %9.1f %14.0f\n", s.who.c_str(), s.med(&Measure::wall),
                    s.med(&Measure::user), s.med(&Measure::sys), s.med(&Measure::user) + s.med(&Measure::sys),
                    s.med(&Measure::peakMB), instructions);
    }
    // Ours (the first two sides) against every other, round by round.
    for (size_t o = 0; o < std::min<size_t>(2, sides.size()); ++o) {
        const Side& ours = sides[o];
        if (!ours.failure.empty()) continue;
        for (size_t p = 2; p < sides.size(); ++p) {
            const Side& peer = sides[p];
            if (!peer.failure.empty() || peer.rounds.empty()) continue;
            std::vector<double> cpu, instr, peak;
            for (size_t r = 0; r < std::min(ours.rounds.size(), peer.rounds.size()); ++r) {
                const Measure& a = ours.rounds[r];
                const Measure& b = peer.rounds[r];
                if (b.user + b.sys > 0) cpu.push_back((a.user + a.sys) / (b.user + b.sys));
                if (b.instructions > 0 && a.instructions > 0)
                    instr.push_back(a.instructions / b.instructions);
                if (b.peakMB > 0) peak.push_back(a.peakMB / b.peakMB);
            }
            std::printf("  %s / %s: %.2fx the CPU, %.2fx the user instructions, %.2fx the peak memory\n",
                        ours.who.c_str(), peer.who.c_str(), median(cpu), instr.empty() ? 0.0 : median(instr),
                        median(peak));
        }
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The files

const char* const kPython = R"PY(
import os, random, sys
from pydicom import dcmread
from pydicom.uid import generate_uid

def make_ct(n, folder):
    # Real-sized CT images: pydicom's CT header with 512 x 512 12-bit samples, each file its own
    # instance.
    base = dcmread(sys.argv[3])
    rnd = random.Random(68)
    samples = bytearray(512 * 512 * 2)
    for i in range(0, len(samples), 2):
        v = rnd.randrange(0, 4096)
        samples[i] = v & 0xFF
        samples[i + 1] = v >> 8
    base.Rows = 512
    base.Columns = 512
    base.PixelData = bytes(samples)
    os.makedirs(folder)
    for i in range(n):
        base.SOPInstanceUID = generate_uid()
        base.file_meta.MediaStorageSOPInstanceUID = base.SOPInstanceUID
        base.InstanceNumber = i + 1
        base.save_as(os.path.join(folder, 'ct%05d.dcm' % i))

def make_items(n, path):
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.sequence import Sequence
    from pydicom.uid import ExplicitVRLittleEndian
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.481.3'
    meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.5168.%d' % n
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = 'BENCH^BATCH'
    ds.PatientID = 'BATCH1'
    ds.Modality = 'RTSTRUCT'
    items = []
    for i in range(n):
        item = Dataset()
        item.ContourGeometricType = 'CLOSED_PLANAR'
        item.NumberOfContourPoints = 3
        item.ContourNumber = i + 1
        item.ContourData = [float(i), 0.0, 1.5, float(i), 2.0, 1.5, float(i) + 1, 2.0, 1.5]
        items.append(item)
    ds.ContourSequence = Sequence(items)
    ds.save_as(path, write_like_original=False)

# The values the anonymisers of this benchmark replace, as ours changes them (names, dates,
# times, the patient's and the study's identifiers).
REPLACED = [(0x00100010, 'ANONYMOUS'), (0x00100020, '00000000000000'), (0x00080020, '19000101'),
            (0x00080030, '000000'), (0x00200010, '00000000000000')]

def anonymize_list(listing):
    with open(listing) as f:
        lines = f.read().split('\n')
    for i in range(0, len(lines) - 1, 2):
        ds = dcmread(lines[i])
        for tag, value in REPLACED:
            if tag in ds:
                ds[tag].value = value
        ds.save_as(lines[i + 1])

def write(src, dst):
    dcmread(src).save_as(dst)

mode = sys.argv[1]
if mode == 'make-ct': make_ct(int(sys.argv[2]), sys.argv[4])
elif mode == 'make-items': make_items(int(sys.argv[2]), sys.argv[3])
elif mode == 'anonymize-list': anonymize_list(sys.argv[2])
elif mode == 'write': write(sys.argv[2], sys.argv[3])
else: sys.exit(64)
)PY";

bool writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

std::vector<std::string> python(const std::vector<std::string>& args) {
    std::vector<std::string> command = {gOpt.python, (gDir / "batch.py").string()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> hostCommand(const std::string& host, const std::string& base,
                                     const std::string& plugin, const fs::path& script) {
    return {host, "--plugin", base, "--plugin", plugin, "--script", script.string()};
}

// A step of making the files, outside the measurements.
bool make(const std::vector<std::string>& command, const fs::path& product) {
    if (fs::exists(product)) return true;
    std::printf("making %s ...\n", product.c_str());
    std::fflush(stdout);
    const fs::path partial = product.string() + ".partial";
    std::error_code ec;
    fs::remove_all(partial, ec);
    std::vector<std::string> withPartial = command;
    for (std::string& a : withPartial)
        if (a == product.string()) a = partial.string();
    const Measure m = measure(withPartial, gDir / "make.log", 3600);
    if (!m.ok) {
        std::fprintf(stderr, "making %s failed (see %s)\n", product.c_str(), (gDir / "make.log").c_str());
        return false;
    }
    fs::rename(partial, product, ec);
    return !ec;
}

fs::path fresh(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

// As many files in `dir` as the sources, each holding at least the samples of a 512 x 512 image.
std::function<std::string()> countCheck(const fs::path& dir, size_t expected) {
    return [dir, expected]() -> std::string {
        size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (fs::file_size(entry.path(), ec) < 512 * 512 * 2)
                return "short output " + entry.path().string();
            ++n;
        }
        if (n != expected) return std::to_string(n) + " outputs, not " + std::to_string(expected);
        return {};
    };
}

// The written file there, and no shorter than nine tenths of its source.
std::function<std::string()> productCheck(const fs::path& file, const fs::path& source) {
    return [file, source]() -> std::string {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) return "no output " + file.string();
        return size * 10 >= fs::file_size(source, ec) * 9 ? "" : "short output " + file.string();
    };
}

void anonJob() {
    const fs::path folder = gDir / ("ct-" + std::to_string(gOpt.files));
    const std::string ctSource = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    if (!make(python({"make-ct", std::to_string(gOpt.files), ctSource, folder.string()}), folder)) return;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const fs::path out = gDir / "out";
    std::vector<Side> sides;

    // Each round writes into an empty folder, as a batch of new files does.
    const auto hostSide = [&](const std::string& who, const std::string& host, const std::string& base,
                              const std::string& plugin, const std::string& tag) {
        const fs::path dir = out / tag;
        std::ostringstream script;
        for (const fs::path& f : files)
            script << "print FenraDicomSystem.anonymizeFile(" << quoted(f) << ", "
                   << quoted(dir / f.filename()) << ")\n";
        const fs::path scriptFile = gDir / (tag + ".txt");
        writeText(scriptFile, script.str());
        const fs::path log = gDir / "child.log";
        sides.push_back({who, hostCommand(host, base, plugin, scriptFile), [dir] { fresh(dir); },
                         [dir, log, n = files.size()]() -> std::string {
                             std::ifstream in(log);
                             size_t zeros = 0;
                             for (std::string line; std::getline(in, line);) {
                                 if (line != "0") return "status " + line;
                                 ++zeros;
                             }
                             if (zeros != n) return std::to_string(zeros) + " statuses";
                             return countCheck(dir, n)();
                         }});
    };
    hostSide("host", gOpt.host, gOpt.basePlugin, gOpt.plugin, "anon-host");
    {
        const fs::path dir = out / "anon-library";
        std::ostringstream list;
        for (const fs::path& f : files)
            list << f.string() << "\n" << (dir / f.filename()).string() << "\n";
        const fs::path listFile = gDir / "anon-library.txt";
        writeText(listFile, list.str());
        sides.push_back({"library",
                         {gSelf, "--child", "anonymize-list", listFile.string()},
                         [dir] { fresh(dir); },
                         countCheck(dir, files.size())});
    }
    {
        const fs::path dir = out / "anon-gdcmanon";
        sides.push_back({"gdcmanon --dumb", benchtree::gdcmanonCommand(folder, dir), [dir] { fresh(dir); },
                         countCheck(dir, files.size())});
    }
    {
        // dcmodify changes its files in place: fresh copies before each round, not timed.
        const fs::path dir = out / "anon-dcmodify";
        std::vector<std::string> copies;
        for (const fs::path& f : files)
            copies.push_back((dir / f.filename()).string());
        sides.push_back({"dcmodify", benchtree::dcmodifyCommand(copies),
                         [dir, files] {
                             fresh(dir);
                             std::error_code e;
                             for (const fs::path& f : files)
                                 fs::copy_file(f, dir / f.filename(), e);
                         },
                         countCheck(dir, files.size())});
    }
    {
        const fs::path dir = out / "anon-pydicom";
        std::ostringstream list;
        for (const fs::path& f : files)
            list << f.string() << "\n" << (dir / f.filename()).string() << "\n";
        const fs::path listFile = gDir / "anon-pydicom.txt";
        writeText(listFile, list.str());
        sides.push_back({"pydicom", python({"anonymize-list", listFile.string()}), [dir] { fresh(dir); },
                         countCheck(dir, files.size())});
    }
    if (!gOpt.otherHost.empty())
        hostSide("host (other build)", gOpt.otherHost, gOpt.otherBasePlugin, gOpt.otherPlugin, "anon-other");
    runJob("anon: " + std::to_string(files.size()) + " CT files of 512 x 512 (" + folder.string() +
               "), each anonymised into a new file",
           sides);
    fs::remove_all(out, ec);
}

void writeJob() {
    const fs::path file = gDir / ("items-" + std::to_string(gOpt.items) + ".dcm");
    if (!make(python({"make-items", std::to_string(gOpt.items), file.string()}), file)) return;
    const fs::path out = gDir / "out";
    fs::create_directories(out);
    std::vector<Side> sides;
    const auto hostSide = [&](const std::string& who, const std::string& host, const std::string& base,
                              const std::string& plugin, const std::string& tag) {
        const fs::path written = out / (tag + ".dcm");
        const fs::path scriptFile = gDir / (tag + ".txt");
        writeText(scriptFile, "t = FenraDicomSystem.openFile(" + quoted(file) + ")\nt.toDicomFile(" +
                                  quoted(written) + ")\n");
        sides.push_back({who, hostCommand(host, base, plugin, scriptFile),
                         [written] {
                             std::error_code e;
                             fs::remove(written, e);
                         },
                         productCheck(written, file)});
    };
    const auto side = [&](const std::string& who, std::vector<std::string> command, const fs::path& written) {
        sides.push_back({who, std::move(command),
                         [written] {
                             std::error_code e;
                             fs::remove(written, e);
                         },
                         productCheck(written, file)});
    };
    hostSide("host", gOpt.host, gOpt.basePlugin, gOpt.plugin, "write-host");
    side("library", {gSelf, "--child", "write", file.string(), (out / "write-library.dcm").string()},
         out / "write-library.dcm");
    side("pydicom", python({"write", file.string(), (out / "write-pydicom.dcm").string()}),
         out / "write-pydicom.dcm");
    side("dcmconv", {"dcmconv", file.string(), (out / "write-dcmconv.dcm").string()},
         out / "write-dcmconv.dcm");
    side("gdcmconv", {"gdcmconv", file.string(), (out / "write-gdcmconv.dcm").string()},
         out / "write-gdcmconv.dcm");
    if (!gOpt.otherHost.empty())
        hostSide("host (other build)", gOpt.otherHost, gOpt.otherBasePlugin, gOpt.otherPlugin, "write-other");
    std::error_code ec;
    runJob("write: " + file.string() + " (one sequence of " + std::to_string(gOpt.items) + " items, " +
               std::to_string(fs::file_size(file, ec) / 1024) + " KB) opened and written",
           sides);
    fs::remove_all(out, ec);
}

bool parseOptions(int argc, char** argv) {
    gOpt.host = BATCH_BENCH_HOST;
    gOpt.basePlugin = BATCH_BENCH_BASE_PLUGIN;
    gOpt.plugin = BATCH_BENCH_PLUGIN;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) return false;
        const std::string name = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (name == "--files")
            gOpt.files = std::atoi(value.c_str());
        else if (name == "--items")
            gOpt.items = std::atoi(value.c_str());
        else if (name == "--rounds")
            gOpt.rounds = std::atoi(value.c_str());
        else if (name == "--timeout")
            gOpt.timeout = std::atof(value.c_str());
        else if (name == "--callgrind")
            gOpt.callgrind = value != "no";
        else if (name == "--data")
            gOpt.data = value;
        else if (name == "--python")
            gOpt.python = value;
        else if (name == "--host")
            gOpt.host = value;
        else if (name == "--base-plugin")
            gOpt.basePlugin = value;
        else if (name == "--plugin")
            gOpt.plugin = value;
        else if (name == "--other-host")
            gOpt.otherHost = value;
        else if (name == "--other-base-plugin")
            gOpt.otherBasePlugin = value;
        else if (name == "--other-plugin")
            gOpt.otherPlugin = value;
        else if (name == "--jobs") {
            gOpt.jobs.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                gOpt.jobs.insert(item);
        } else
            return false;
    }
    const bool otherComplete = gOpt.otherHost.empty() == gOpt.otherBasePlugin.empty() &&
                               gOpt.otherHost.empty() == gOpt.otherPlugin.empty();
    return gOpt.files > 0 && gOpt.items > 0 && gOpt.rounds > 0 && gOpt.timeout > 0 && !gOpt.host.empty() &&
           !gOpt.basePlugin.empty() && !gOpt.plugin.empty() && otherComplete;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return childMain(argc, argv);
    if (!parseOptions(argc, argv)) {
        std::fprintf(stderr, "usage: batch_jobs_bench [--files=1000] [--items=100000] [--rounds=5] "
                             "[--timeout=300] [--callgrind=yes|no] [--data=FOLDER] [--jobs=anon,write] "
                             "[--python=/usr/bin/python3] "
                             "[--host=PROGRAM --base-plugin=PATH --plugin=PATH] [--other-host=PROGRAM "
                             "--other-base-plugin=PATH --other-plugin=PATH]\n");
        return 2;
    }
    gSelf = fs::read_symlink("/proc/self/exe").string();
    bool temporary = false;
    gDir = benchtree::workFolder(gOpt.data, "batch-jobs-bench", temporary);
    if (gDir.empty()) return 1;
    writeText(gDir / "batch.py", kPython);
    std::printf("batch jobs benchmark: files in %s%s\n", gDir.c_str(),
                temporary ? " (removed at the end)" : "");
    std::printf("host: %s with %s and %s\n", gOpt.host.c_str(), gOpt.basePlugin.c_str(), gOpt.plugin.c_str());
    if (!gOpt.otherHost.empty())
        std::printf("other build: %s with %s and %s\n", gOpt.otherHost.c_str(), gOpt.otherBasePlugin.c_str(),
                    gOpt.otherPlugin.c_str());
    if (gOpt.jobs.count("anon")) anonJob();
    if (gOpt.jobs.count("write")) writeJob();
    if (temporary) {
        std::error_code ec;
        fs::remove_all(gDir, ec);
    }
    return 0;
}
