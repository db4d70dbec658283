// Peak memory and time of writing a file whose one private OB (1.5 GB by default) stays in its
// source file: written back as it was read (toDicomFile), and anonymised where it lies and
// written (as the module's anonymizeFile does), beside DCMTK's dcmconv on the same file in the
// same run, each in a child process of its own. Each peak is also given above the base of its
// program: the peak of the same work on a file of a few kilobytes.
//
// Usage: writer_memory_bench [data folder] [OB MB]
// The data folder (default /tmp/writer-memory-bench-data) is removed at the end, with the file
// made in it and everything written.
//
// Child modes: writer_memory_bench --write <file> <output>, writer_memory_bench --anonymize
// <file> <output>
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

// A small image-less file whose private (0009,1010) OB holds `bytes` of a pattern, followed by
// the patient's name (which anonymisation replaces).
bool makeFile(const fs::path& path, uint64_t bytes) {
    const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const char* instance = "1.2.826.0.1.3680043.2.1143.4101.1";
    ExplicitElements head = ExplicitElements::fileHead(sopClass, instance, "1.2.826.0.1.3680043.2.1143.4101");
    head.text(0x0008, 0x0016, "UI", sopClass);
    head.text(0x0008, 0x0018, "UI", instance);
    head.text(0x0009, 0x0010, "LO", "SYLMARK BENCH");
    head.longHeader(0x0009, 0x1010, "OB", uint32_t(bytes));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.bytes.data(), 1, head.bytes.size(), f) == head.bytes.size();
    std::vector<uint8_t> block(1 << 20);
    for (uint64_t done = 0; ok && done < bytes; done += block.size()) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t((done + i) * 2654435761u >> 13);
        const size_t want = size_t(std::min<uint64_t>(block.size(), bytes - done));
        ok = std::fwrite(block.data(), 1, want, f) == want;
    }
    ExplicitElements tail;
    tail.text(0x0010, 0x0010, "PN", "BENCH^WRITER");
    ok = ok && std::fwrite(tail.bytes.data(), 1, tail.bytes.size(), f) == tail.bytes.size();
    return std::fclose(f) == 0 && ok;
}

int write(const char* file, const char* output, bool anonymize) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file));
    if (!tree || tree->readError() != 0) return 2;
    if (anonymize) {
        tree->_anonymizeData(*tree);
        if (tree->Error() != 0) return 3;
    }
    tree->toBinaryFile(output, nullptr);
    return tree->Error() == 0 ? 0 : 4;
}

void report(const char* who, const Measure& m, const Measure& base, const fs::path& output) {
    benchchild::reportWithOutput(who, 30, m, output);
    std::printf("%-30s        above base %8.1f MB (base %.1f MB)\n", "", m.peakMB - base.peakMB, base.peakMB);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return write(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "--anonymize") == 0) return write(argv[2], argv[3], true);

    const fs::path dir = argc > 1 ? argv[1] : "/tmp/writer-memory-bench-data";
    const uint64_t mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1536;
    if (mb == 0 || mb >= 4096) {
        std::fprintf(stderr, "the OB is 1 to 4095 MB\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path big = dir / "private-ob.dcm";
    const fs::path small = dir / "small.dcm";
    if (!makeFile(big, mb << 20) || !makeFile(small, 4096)) {
        std::fprintf(stderr, "the files could not be made in %s\n", dir.c_str());
        fs::remove_all(dir, ec);
        return 1;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path log = dir / "child-stdout.txt";
    const fs::path out = dir / "out.dcm";
    // Each child's output is removed before the next runs: the disk holds one copy at a time.
    auto run = [&](const std::vector<std::string>& args) {
        const Measure m = benchchild::measure(args, log.string(), benchchild::Streams::outputAndErrors);
        return m;
    };
    std::printf("file %s: %.1f MB (a private OB of %llu MB)\n", big.c_str(),
                double(fs::file_size(big)) / 1048576.0, static_cast<unsigned long long>(mb));
    const Measure writeBase = run({self, "--write", small.string(), out.string()});
    const Measure written = run({self, "--write", big.string(), out.string()});
    report("ours: toDicomFile", written, writeBase, out);
    fs::remove(out, ec);
    const Measure anonymizeBase = run({self, "--anonymize", small.string(), out.string()});
    const Measure anonymized = run({self, "--anonymize", big.string(), out.string()});
    report("ours: anonymise and write", anonymized, anonymizeBase, out);
    fs::remove(out, ec);
    const Measure dcmconvBase = run({"dcmconv", small.string(), out.string()});
    const Measure dcmconv = run({"dcmconv", big.string(), out.string()});
    report("dcmconv", dcmconv, dcmconvBase, out);
    fs::remove_all(dir, ec);
    return written.ok && anonymized.ok ? 0 : 1;
}
