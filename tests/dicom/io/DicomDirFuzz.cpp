// Untrusted DICOMDIRs read, written back and read again. A directory that reads without error is
// one the system can write (or refuse with a status, leaving no file); what it writes reads back
// as a directory with every element of every group outside the offsets as the source held it, the
// same records in the same order, each with the same elements, and offsets that land on record
// items: the very records the source's offsets named, whenever those named records at all.
// Its kept inputs are directories made by tests/support/dicomdir_fixtures.py and inputs it once
// stopped on.
#include "FuzzScratch.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomSequence.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Scratch {
    FuzzScratch dir{"dicomdir-fuzz"};
    std::string input = dir.file("in.dcm"), output = dir.file("DICOMDIR");
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// The explicit little-endian bytes of a data set's elements, without those of `skip`.
std::string bytesOf(KelvoDicomDataSet& set, std::initializer_list<uint16_t> skip = {}) {
    KelvoDicomDataSet copy(set);
    for (uint16_t element : skip)
        copy.RemoveKey(element);
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) std::abort();
    const uint32_t flags = 0;
    copy.flushToBinary(f, &flags);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return "(" + std::to_string(set.groupID()) + ")" + out;
}

// Whether what bytesOf gave holds no element: group lengths are the writer's to make (never
// written unless asked for), so a group that holds only its own is none.
bool onlyItsLength(const std::string& bytes) {
    return bytes.size() == bytes.find(')') + 1;
}

// A root offset as the directory holds it: a UL of one value, else none.
uint32_t offsetIn(KelvoDicomDataSet& set, uint16_t element) {
    const QTAtom atom = set.HasKey(element) ? set.FindItem(element, set.getRootOfItems()) : 0;
    if (!atom || DicmUtils_AtomType(set.Dictionary(), atom) != kDicomElementAtom) return 0;
    qtAtomNodeHeader h{};
    int32_t status = 0;
    if (!DicmUtils_NodeInfo(h, set.Dictionary(), atom, status) || std::strncmp(h.vr, "UL", 2) != 0 ||
        h.length != 4)
        return 0;
    return set.getULValueProperty(element);
}

struct Record {
    std::string groups; // every group, group 0004 without its links
    int64_t start = 0;  // where its item starts in its file
    uint32_t next = 0, lower = 0;
    bool hasGroup4 = false;
};

struct Directory {
    std::map<uint32_t, std::string> groups; // every group but 0002 and 0004, by number
    std::string root;                       // group 0004 without the offsets and the records
    std::string recordsKind;                // "SQ", "none", or the bytes of a value of another VR
    uint32_t first = 0, last = 0;
    bool firstHeld = false;
    std::vector<Record> records;
};

Directory describe(KelvoDicomDirectoryDocument& doc) {
    Directory d;
    QTAtomContainer c = doc.Dictionary();
    QTAtom group = 0;
    while (QTNextChildAnyType(c, 0, group, &group) == noErr && group) {
        if (DicmUtils_AtomType(c, group) != kDicomGroupAtom) continue;
        const uint32_t number = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, group));
        KelvoDicomDataSet set(c, group, KelvoAtomView::borrowed);
        if (number == 0x0002) continue;
        if (number != 0x0004) {
            if (const std::string bytes = bytesOf(set); !onlyItsLength(bytes)) d.groups[number] = bytes;
            continue;
        }
        d.first = offsetIn(set, 0x1200);
        d.firstHeld = set.HasKey(0x1200);
        d.last = offsetIn(set, 0x1202);
        const QTAtom records = QTFindChildByID(c, group, kDicomSequenceAtom, 0x1220, nullptr);
        const QTAtom other = QTFindChildByID(c, group, kDicomElementAtom, 0x1220, nullptr);
        d.recordsKind = records ? "SQ" : other ? "value" : "none";
        d.root = bytesOf(set, {0x1200, 0x1202, uint16_t(records ? 0x1220 : 0x0000)});
        QTAtom item = 0;
        while (records && QTNextChildAnyType(c, records, item, &item) == noErr && item) {
            if (DicmUtils_AtomType(c, item) != kDicomItemAtom) continue;
            Record r;
            qtAtomNodeHeader h{};
            int32_t status = 0;
            if (DicmUtils_NodeInfo(h, c, item, status)) r.start = h.elementPosition;
            QTAtom g = 0;
            while (QTNextChildAnyType(c, item, g, &g) == noErr && g) {
                if (DicmUtils_AtomType(c, g) != kDicomGroupAtom) continue;
                KelvoDicomDataSet part(c, g, KelvoAtomView::borrowed);
                if (DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, g)) == 0x0004) {
                    r.hasGroup4 = true;
                    // A record's links are read as the writer reads them, whatever they are held as.
                    r.next = part.HasKey(0x1400) ? part.getULValueProperty(0x1400) : 0;
                    r.lower = part.HasKey(0x1420) ? part.getULValueProperty(0x1420) : 0;
                    r.groups += bytesOf(part, {0x1400, 0x1420});
                } else if (const std::string bytes = bytesOf(part); !onlyItsLength(bytes)) {
                    r.groups += bytes;
                }
            }
            d.records.push_back(std::move(r));
        }
    }
    return d;
}

// The record each offset names: its index, -1 for none (0), -2 for a place that is no record.
struct Links {
    std::map<int64_t, int> at;
    int operator()(uint32_t offset) const {
        if (!offset) return -1;
        auto it = at.find(offset);
        return it == at.end() ? -2 : it->second;
    }
};

Links linksOf(const Directory& d) {
    Links l;
    for (size_t i = 0; i < d.records.size(); ++i)
        l.at.emplace(d.records[i].start, int(i));
    return l;
}

// Whether the writer keeps the source's hierarchy: every record from the file at a place of its
// own, a first root record, and every offset naming a record.
bool linksKept(const Directory& d, const Links& l) {
    if (d.first == 0 || l(d.first) < 0 || l.at.size() != d.records.size()) return false;
    for (const Record& r : d.records)
        if (r.start <= 0 || l(r.next) == -2 || l(r.lower) == -2) return false;
    return true;
}

// A failed comparison stops the run, naming itself.
#define check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            std::fprintf(stderr, "DicomDirFuzz.cpp:%d: %s\n", __LINE__, #ok);                                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Scratch& s = scratch();
    if (!FuzzScratch::write(s.input, data, size)) return 0;
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(s.input.c_str()));
    if (!tree || tree->readError() != 0 || !tree->isA("KelvoDicomDirectoryDocument")) return 0;
    auto& source = static_cast<KelvoDicomDirectoryDocument&>(*tree);
    std::error_code ignored;
    std::filesystem::remove(s.output, ignored);
    tree->toDicomFile(s.output.c_str(), 0);
    if (tree->Error() != 0) {
        check(!std::filesystem::exists(s.output)); // a refusal leaves no file
        return 0;
    }
    std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(s.output.c_str()));
    check(back && back->readError() == 0 && back->isA("KelvoDicomDirectoryDocument"));
    const Directory was = describe(source);
    const Directory now = describe(static_cast<KelvoDicomDirectoryDocument&>(*back));

    check(now.groups == was.groups);
    check(now.root == was.root);
    // A missing records sequence is written empty, as the directory requires one.
    check(now.recordsKind == was.recordsKind || (was.recordsKind == "none" && now.recordsKind == "SQ"));
    check(now.records.size() == was.records.size());
    for (size_t i = 0; i < was.records.size(); ++i)
        check(now.records[i].groups == was.records[i].groups);

    // Every offset written lands on a record item; with records, the root's first one is held.
    const Links from = linksOf(was), to = linksOf(now);
    check(to(now.first) != -2 && to(now.last) != -2);
    for (const Record& r : now.records)
        check(to(r.next) != -2 && to(r.lower) != -2);
    const bool anyRecord =
        std::any_of(now.records.begin(), now.records.end(), [](const Record& r) { return r.hasGroup4; });
    check(!anyRecord || now.firstHeld);
    if (linksKept(was, from)) {
        // The same records named, and the last root record the end of the chain from the first.
        check(to(now.first) == from(was.first));
        for (size_t i = 0; i < was.records.size(); ++i) {
            check(to(now.records[i].next) == from(was.records[i].next));
            check(to(now.records[i].lower) == from(was.records[i].lower));
        }
        int at = to(now.first), last = -1;
        for (size_t steps = 0; at >= 0 && steps < now.records.size(); ++steps) {
            last = at;
            at = to(now.records[size_t(at)].next);
        }
        check(to(now.last) == last);
    }
    return 0;
}
