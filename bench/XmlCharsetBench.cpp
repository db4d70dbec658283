// Time of XML dumps of text in two-byte character sets, beside DCMTK's dcm2xml on the same files in
// the same run, each dump in a child process of its own: files of 10,000 and 100,000 text values
// (names, descriptions and multi-line comments in items) in ISO 2022 IR 87 (JIS X 0208 reached by
// escapes, ASCII between) and in GB18030 (two- and four-byte characters, ASCII between).
// Each line gives the best wall and CPU time (user and system) of a few runs of its child, the
// contenders taking turns.
// dcm2xml converts GB18030 to UTF-8 (+U8); the C library's iconv has no ISO 2022 IR 87 for it, so
// for those files it writes the bytes as they are, escapes as character references.
//
// Usage: xml_charset_bench [data folder] [runs (default 5)] [other build's xml_charset_bench]
// The data folder (default ./xml-charset-bench-data) keeps the files between runs. With another
// build's program its dumps are timed too, in the same run, and their output compared with ours.
//
// Child mode: xml_charset_bench --xml <file> <XML dump>
#include "BenchDicomBytes.h"
#include "ChildPeakMemory.h"
#include "KelvoDicomDataTree.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using benchchild::Measure;

namespace {

// A small generator of the characters, the same on every run.
struct Picks {
    uint32_t state;
    uint32_t next(uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

enum class Set { jis, gb18030 };

// `count` characters of the set: JIS X 0208 level-1 kanji between escapes, or GB2312 hanzi as
// GB18030 with a four-byte character (CJK Extension B) every few; a space now and then, in ASCII.
std::string characters(Set set, Picks& picks, uint32_t count) {
    std::string s;
    bool inJis = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && picks.next(7) == 0) {
            if (inJis) s += "\x1b(B";
            inJis = false;
            s += ' ';
            continue;
        }
        if (set == Set::jis) {
            if (!inJis) s += "\x1b$B";
            inJis = true;
            s += char(0x30 + picks.next(0x1F));
            s += char(0x21 + picks.next(94));
        } else if (picks.next(11) == 0) {
            s += '\x95';
            s += char(0x32 + picks.next(2));
            s += char(0x82 + picks.next(0x7C));
            s += char(0x30 + picks.next(10));
        } else {
            s += char(0xB0 + picks.next(0x27));
            s += char(0xA1 + picks.next(94));
        }
    }
    if (inJis) s += "\x1b(B";
    return s;
}

std::string nameOf(Set set, Picks& picks, uint32_t k) {
    return "Patient" + std::to_string(k) + "^Given=" + characters(set, picks, 2 + picks.next(2)) + "^" +
           characters(set, picks, 2 + picks.next(2)) + "=";
}

// The explicit little-endian file of `values` text values in `set`: four in each item of one
// sequence.
bool makeFile(const fs::path& path, Set set, uint32_t values) {
    const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const char* instance = "1.2.826.0.1.3680043.2.1143.4101.1";
    ExplicitElements body = ExplicitElements::fileHead(sopClass, instance, "1.2.826.0.1.3680043.2.1143.4101");
    body.text(0x0008, 0x0005, "CS", set == Set::jis ? "ISO 2022 IR 6\\ISO 2022 IR 87" : "GB18030");
    body.text(0x0008, 0x0016, "UI", sopClass);
    body.text(0x0008, 0x0018, "UI", instance);
    body.text(0x0010, 0x0010, "PN", "BENCH^XML");
    body.longHeader(0x0040, 0x0275, "SQ", 0xFFFFFFFFu);
    Picks picks{values * 2654435761u + uint32_t(set)};
    for (uint32_t k = 0; k < values / 4; ++k) {
        ExplicitElements item;
        item.text(0x0008, 0x0080, "LO", characters(set, picks, 3 + picks.next(10)));
        item.text(0x0008, 0x1030, "LO",
                  "Study " + std::to_string(k) + " " + characters(set, picks, 3 + picks.next(8)));
        item.text(0x0010, 0x0010, "PN", nameOf(set, picks, k));
        item.text(0x0032, 0x4000, "LT",
                  characters(set, picks, 20 + picks.next(40)) + "\r\n" +
                      characters(set, picks, 10 + picks.next(30)));
        body.u16(0xFFFE);
        body.u16(0xE000);
        body.u32(uint32_t(item.bytes.size()));
        body.bytes += item.bytes;
    }
    body.u16(0xFFFE);
    body.u16(0xE0DD);
    body.u32(0);
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream f(partial, std::ios::binary);
        f.write(body.bytes.data(), std::streamsize(body.bytes.size()));
        if (!f) return false;
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    return !ec;
}

int openAndDump(const char* file, const char* dump) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file));
    if (!tree || tree->readError() != 0) return 2;
    tree->toXmlFile(dump);
    return tree->Error() == 0 ? 0 : 4;
}

// The best of a few runs: the least wall time and the least CPU time.
void keepBest(Measure& best, const Measure& one, bool first) {
    if (first) {
        best = one;
        return;
    }
    best.ok = best.ok && one.ok;
    best.seconds = std::min(best.seconds, one.seconds);
    best.cpuSeconds = std::min(best.cpuSeconds, one.cpuSeconds);
    best.peakMB = std::max(best.peakMB, one.peakMB);
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void report(const std::string& who, const Measure& m, const fs::path& output, const Measure* ours) {
    std::error_code ec;
    const auto size = fs::file_size(output, ec);
    std::printf("  %-24s %s wall %7.3f s   cpu %7.3f s", who.c_str(), m.ok ? "ok    " : "FAILED", m.seconds,
                m.cpuSeconds);
    if (ours && ours->cpuSeconds > 0) std::printf("   (%.2fx ours)", m.cpuSeconds / ours->cpuSeconds);
    std::printf("   output %llu bytes\n", ec ? 0ull : static_cast<unsigned long long>(size));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--xml") == 0) return openAndDump(argv[2], argv[3]);

    const fs::path dir = argc > 1 ? argv[1] : "xml-charset-bench-data";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string previous = argc > 3 ? fs::absolute(argv[3]).string() : std::string();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    bool allOk = true;
    for (const Set set : {Set::jis, Set::gb18030}) {
        for (const uint32_t values : {10000u, 100000u}) {
            const std::string stem =
                std::string(set == Set::jis ? "ir87-" : "gb18030-") + std::to_string(values);
            const fs::path file = dir / (stem + ".dcm");
            if (!fs::exists(file) && !makeFile(file, set, values)) {
                std::fprintf(stderr, "cannot make %s\n", file.c_str());
                return 1;
            }
            std::printf("%s: %u values, %.1f MB\n", file.c_str(), values,
                        double(fs::file_size(file)) / 1048576.0);
            // The contenders take turns, run after run, so that a change of the machine's load
            // falls on all of them alike.
            const fs::path ours = dir / (stem + "-ours.xml"), theirs = dir / (stem + "-previous.xml"),
                           dcmtk = dir / (stem + "-dcm2xml.xml");
            std::vector<std::string> peer = {"dcm2xml"};
            if (set == Set::gb18030) peer.push_back("+U8");
            peer.push_back(file.string());
            peer.push_back(dcmtk.string());
            const std::string messages = (dir / "child.txt").string();
            Measure a, b, c;
            for (int r = 0; r < runs; ++r) {
                keepBest(a, benchchild::measure({self, "--xml", file.string(), ours.string()}, messages),
                         r == 0);
                if (!previous.empty())
                    keepBest(
                        b, benchchild::measure({previous, "--xml", file.string(), theirs.string()}, messages),
                        r == 0);
                keepBest(c, benchchild::measure(peer, messages, benchchild::Streams::outputAndErrors),
                         r == 0);
            }
            report("ours: open + XML dump", a, ours, nullptr);
            allOk = allOk && a.ok;
            if (!previous.empty()) {
                report("other build", b, theirs, &a);
                std::printf("  %-24s %s\n", "",
                            contents(ours) == contents(theirs) ? "same XML as ours" : "XML DIFFERS");
                fs::remove(theirs, ec);
            }
            report(set == Set::gb18030 ? "dcm2xml +U8" : "dcm2xml (no conversion)", c, dcmtk, &a);
            fs::remove(ours, ec);
            fs::remove(dcmtk, ec);
        }
    }
    return allOk ? 0 : 1;
}
