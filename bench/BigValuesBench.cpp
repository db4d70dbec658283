// Peak memory and time of files with big binary values that are not pixel data, beside DCMTK's
// dcmdump on the same files in the same run, each measured in a child process of its own:
//  - opening a file with a private OB of 2 GB (a hole of a sparse file), and dcmdump of it;
//  - opening and dumping to text, and to XML, a file with a 256 MB OB and a 256 MB OF, and
//    dcmdump of it (dcmdump shows the first bytes of a long value; our dumps show every one, as
//    dcmdump +L does).
// Each line gives the wall time and the CPU time (user and system) of its child.
//
// Usage: big_values_bench [data folder] [open MB] [dump MB]
// The data folder (default ./big-values-bench-data) keeps the files between runs.
//
// Child modes: big_values_bench --open <file>, big_values_bench --dump <file> <text dump>,
// big_values_bench --xml <file> <XML dump>
#include "BenchDicomBytes.h"
#include "ChildPeakMemory.h"
#include "KelvoDicomDataTree.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using benchchild::Measure;

namespace {

// A small image-less file whose private elements (0009,1010) OB and, when `withFloats`, (0009,1012)
// OF hold `bytes` each, followed by the patient's name. With `sparse` the OB is a hole.
bool makeFile(const fs::path& path, uint64_t bytes, bool withFloats, bool sparse) {
    const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const char* instance = "1.2.826.0.1.3680043.2.1143.4100.1";
    ExplicitElements head = ExplicitElements::fileHead(sopClass, instance, "1.2.826.0.1.3680043.2.1143.4100");
    head.text(0x0008, 0x0016, "UI", sopClass);
    head.text(0x0008, 0x0018, "UI", instance);
    head.text(0x0009, 0x0010, "LO", "SYLMARK BENCH");
    head.longHeader(0x0009, 0x1010, "OB", uint32_t(bytes));
    const fs::path partial = path.string() + ".partial";
    FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.bytes.data(), 1, head.bytes.size(), f) == head.bytes.size();
    std::vector<uint8_t> block(1 << 20);
    auto fill = [&](uint64_t n, uint32_t seed) {
        for (uint64_t done = 0; ok && done < n; done += block.size()) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = uint8_t((done + i) * 2654435761u >> 13 ^ seed);
            const size_t want = size_t(std::min<uint64_t>(block.size(), n - done));
            ok = std::fwrite(block.data(), 1, want, f) == want;
        }
    };
    if (sparse)
        ok = ok && fseeko(f, off_t(bytes), SEEK_CUR) == 0;
    else
        fill(bytes, 0x5A);
    ExplicitElements tail;
    if (withFloats) {
        tail.longHeader(0x0009, 0x1012, "OF", uint32_t(bytes));
        ok = ok && std::fwrite(tail.bytes.data(), 1, tail.bytes.size(), f) == tail.bytes.size();
        // Floats of every size and sign: bytes of a pattern with the exponent kept finite.
        for (uint64_t done = 0; ok && done < bytes; done += block.size()) {
            for (size_t i = 0; i < block.size(); i += 4) {
                const uint32_t v = uint32_t((done + i) * 2654435761u) & 0xBFFFFFFFu;
                std::memcpy(&block[i], &v, 4);
            }
            const size_t want = size_t(std::min<uint64_t>(block.size(), bytes - done));
            ok = std::fwrite(block.data(), 1, want, f) == want;
        }
        tail.bytes.clear();
    }
    tail.text(0x0010, 0x0010, "PN", "BENCH^BIG");
    ok = ok && std::fwrite(tail.bytes.data(), 1, tail.bytes.size(), f) == tail.bytes.size();
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(partial, path, ec);
    if (!ok || ec) fs::remove(partial, ec);
    return ok && !ec;
}

int openOnly(const char* file) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file));
    return tree && tree->readError() == 0 ? 0 : 2;
}

int openAndDump(const char* file, const char* dump, bool xml) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file));
    if (!tree || tree->readError() != 0) return 2;
    xml ? tree->toXmlFile(dump) : tree->toTextFile(dump);
    return tree->Error() == 0 ? 0 : 4;
}

void report(const char* who, const Measure& m, const fs::path& output) {
    benchchild::reportWithOutput(who, 36, m, output);
    std::printf("%-36s        cpu  %7.3f s\n", "", m.cpuSeconds);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return openOnly(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) return openAndDump(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "--xml") == 0) return openAndDump(argv[2], argv[3], true);

    const fs::path dir = argc > 1 ? argv[1] : "big-values-bench-data";
    const uint64_t openMB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    const uint64_t dumpMB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
    if (openMB == 0 || openMB >= 4096 || dumpMB == 0 || dumpMB >= 4096) {
        std::fprintf(stderr, "sizes are 1 to 4095 MB\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path big = dir / ("private-ob-" + std::to_string(openMB) + "MB.dcm");
    const fs::path dumped = dir / ("ob-of-" + std::to_string(dumpMB) + "MB.dcm");
    if (!fs::exists(big) && !makeFile(big, (openMB << 20) - 2, false, true)) return 1;
    if (!fs::exists(dumped) && !makeFile(dumped, dumpMB << 20, true, false)) return 1;

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path log = dir / "child-stdout.txt";
    std::printf("file %s: %.1f MB (a private OB, sparse)\n", big.c_str(),
                double(fs::file_size(big)) / 1048576.0);
    const Measure a = benchchild::measure({self, "--open", big.string()}, log.string());
    const Measure b = benchchild::measure({"dcmdump", big.string()}, (dir / "big-dcmdump.txt").string());
    const Measure c =
        benchchild::measure({"dcmdump", "-M", big.string()}, (dir / "big-dcmdump-M.txt").string());
    report("ours: open", a, log);
    report("dcmdump", b, dir / "big-dcmdump.txt");
    report("dcmdump -M (long values left)", c, dir / "big-dcmdump-M.txt");

    std::printf("file %s: %.1f MB (an OB and an OF)\n", dumped.c_str(),
                double(fs::file_size(dumped)) / 1048576.0);
    const fs::path ours = dir / "ours.txt";
    const Measure d = benchchild::measure({self, "--dump", dumped.string(), ours.string()}, log.string());
    report("ours: open + text dump (every byte)", d, ours);
    fs::remove(ours, ec);
    const fs::path oursXml = dir / "ours.xml";
    const Measure x = benchchild::measure({self, "--xml", dumped.string(), oursXml.string()}, log.string());
    report("ours: open + XML dump (every byte)", x, oursXml);
    fs::remove(oursXml, ec);
    const Measure e = benchchild::measure({"dcmdump", dumped.string()}, (dir / "dcmdump.txt").string());
    report("dcmdump (first bytes of each)", e, dir / "dcmdump.txt");
    const fs::path theirsAll = dir / "dcmdump-L.txt";
    const Measure l = benchchild::measure({"dcmdump", "+L", dumped.string()}, theirsAll.string());
    report("dcmdump +L (every value)", l, theirsAll);
    fs::remove(theirsAll, ec);
    return a.ok && d.ok && x.ok ? 0 : 1;
}
