// Number values whose bytes are no whole count of their VR's numbers (US, SS, UL, SL, FL, FD, AT,
// OL, OF, OD, OV, SV, UV), from every source a file gives them in: an implicit file, an explicit
// header naming the VR (an odd length closed by a delimiter or by the end of the file, an even
// one of no whole count, little and big endian), stored as UN, and under a header naming no VR.
// Reading keeps every byte; written explicit they go out as UN holding all of them (little
// endian), or, odd ones whose padding byte makes whole numbers of their VR, under that VR (as a UN
// of the tag reads back), read alike here, by dcmdump and by pydicom; an implicit write answers -50 and
// leaves no file, and what was at the destination as it was.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDictionaries.h"
#include "KelvoDicomDataTree.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"
#include "WriterSyntaxes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using writertest::kExplicitBE;
using writertest::kExplicitLE;
using writertest::kImplicitLE;

// CT_small given, for each VR, a value of no whole count at the top (even lengths: an odd one is
// read only where the file ends) and as the only element of an item of undefined length (odd
// lengths, which the item's delimiter closes), in each form; and, for each VR, a file ending with
// an explicit element of odd length. `plan` lists file, item path ("-" at the top), tag, the
// value's bytes as read (little endian), the VR the tree holds it under.
const char* const kMake = R"PY(
import copy, struct, sys
import pydicom, pydicom.config
from pydicom.datadict import DicomDictionary
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import ImplicitVRLittleEndian, ExplicitVRBigEndian

pydicom.config.replace_un_with_known_vr = False
out, corpus = sys.argv[1], sys.argv[2]
# VR, size of its numbers, an even length of no whole count (0: none), an odd one
VRS = [("US", 2, 0, 3), ("SS", 2, 0, 5), ("UL", 4, 6, 5), ("SL", 4, 10, 7), ("FL", 4, 6, 9),
       ("FD", 8, 12, 11), ("AT", 4, 6, 7), ("OL", 4, 6, 5), ("OF", 4, 10, 9), ("OD", 8, 12, 13),
       ("OV", 8, 4, 11), ("SV", 8, 12, 9), ("UV", 8, 4, 15)]
SHORT = {"US", "SS", "UL", "SL", "FL", "FD", "AT"}
SEQUENCE = 0x00400275
base = pydicom.dcmread(corpus + "/CT_small.dcm")
for t in [t for t in base.keys() if t.element == 0]:
    del base[t]


def tags(vr):
    found = [t for t, e in sorted(DicomDictionary.items())
             if e[0] == vr and e[3] == "" and 0x0008 <= t >> 16 < 0x7FE0 and t >> 16 != 0x0028 and t not in base]
    return found[0], found[-1]


def value(n, seed):
    return bytes((seed * 53 + i * 29 + 7) & 0xFF for i in range(n))


def little(vr, width, v, big):
    if not big or vr not in SHORT and vr not in ("OL", "OF", "OD", "OV", "SV", "UV"):
        return v
    unit = 2 if vr == "AT" else width
    whole = len(v) - len(v) % width
    return b"".join(v[i:i + unit][::-1] for i in range(0, whole, unit)) + v[whole:]


plan = []


def make(name, form, big=False, implicit=False):
    ds = copy.deepcopy(base)
    items, cases = [], []
    for k, (vr, width, even, odd) in enumerate(VRS):
        top, inner = tags(vr)
        if even:
            v = value(even, k)
            ds.add_new(top, "UN", v)
            cases.append(("-", top, vr, v))
        item = Dataset()
        v = value(odd, k + 50)
        item.add_new(inner, "UN", v)
        item.is_undefined_length_sequence_item = True
        items.append(item)
        cases.append(("%08x[%d]" % (SEQUENCE, len(items)), inner, vr, v))
    ds.add_new(SEQUENCE, "SQ", Sequence(items))
    ds[SEQUENCE].is_undefined_length = True
    if implicit:
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    elif big:
        ds.file_meta.TransferSyntaxUID = ExplicitVRBigEndian
    ds.is_implicit_VR, ds.is_little_endian = implicit, not big
    path = out + "/" + name
    ds.save_as(path, write_like_original=False)
    data = open(path, "rb").read()
    u16, u32 = (">H", ">I") if big else ("<H", "<I")
    for where, tag, vr, v in cases:
        head = struct.pack(u16, tag >> 16) + struct.pack(u16, tag & 0xFFFF)
        if implicit:
            assert data.count(head + struct.pack(u32, len(v)) + v) == 1, (name, hex(tag))
        else:
            stored = head + b"UN\0\0" + struct.pack(u32, len(v)) + v
            assert data.count(stored) == 1, (name, hex(tag))
            if form == "typed":
                typed = head + vr.encode() + (struct.pack(u16, len(v)) if vr in SHORT else b"\0\0" + struct.pack(u32, len(v)))
                data = data.replace(stored, typed + v)
            elif form == "nameless":
                data = data.replace(stored, head + b"  " + struct.pack(u16, len(v)) + v)
        held = "UN" if form in ("un", "nameless") or vr in SHORT else vr
        width = dict((r[0], r[1]) for r in VRS)[vr]
        plan.append((name, where, tag, little(vr, width, v, big and form == "typed").hex(), held))
    open(path, "wb").write(data)


make("implicit.dcm", "typed", implicit=True)
make("typed.dcm", "typed")
make("typed_be.dcm", "typed", big=True)
make("un.dcm", "un")
make("nameless.dcm", "nameless")
# Files that end with an explicit element of odd length.
raw = open(corpus + "/CT_small.dcm", "rb").read()
for k, (vr, width, even, odd) in enumerate(VRS):
    top, inner = tags(vr)
    v = value(odd, k + 100)
    length = struct.pack("<H", odd) if vr in SHORT else b"\0\0" + struct.pack("<I", odd)
    name = "end_%s.dcm" % vr
    open(out + "/" + name, "wb").write(raw + struct.pack("<HH", top >> 16, top & 0xFFFF) + vr.encode() + length + v)
    plan.append((name, "-", top, v.hex(), "UN" if vr in SHORT else vr))
with open(out + "/plan", "w") as f:
    for p in plan:
        f.write("%s %s %08x %s %s\n" % p)
)PY";

// Prints, for every planned element of every written file given as NAME=PATH, what is not UN
// holding the planned bytes (an odd value with its zero padding byte).
const char* const kCheck = R"PY(
import sys
import pydicom
from pydicom.datadict import dictionary_VR

WIDTH = {"US": 2, "SS": 2, "UL": 4, "SL": 4, "FL": 4, "AT": 4, "OL": 4, "OF": 4, "FD": 8, "OD": 8, "OV": 8,
         "SV": 8, "UV": 8}
plan = [line.split() for line in open(sys.argv[1])]
for arg in sys.argv[2:]:
    name, path = arg.split("=", 1)
    ds = pydicom.dcmread(path)
    big = not ds.is_little_endian
    for source, where, tag, value, held in plan:
        if source != name:
            continue
        holder = ds
        if where != "-":
            sequence, index = where.rstrip("]").split("[")
            holder = ds[int(sequence, 16)].value[int(index) - 1]
        raw = holder.get_item(int(tag, 16))
        expected = bytes.fromhex(value)
        vr, own = "UN", dictionary_VR(int(tag, 16))
        if len(expected) % 2 and (len(expected) + 1) % WIDTH[own] == 0:
            # Under its own VR, the numbers turned in a big-endian file.
            vr, unit = own, 2 if own == "AT" else WIDTH[own]
            expected += b"\0"
            if big:
                expected = b"".join(expected[i:i + unit][::-1] for i in range(0, len(expected), unit))
        expected += b"\0" * (len(expected) % 2)
        if raw is None or raw.VR != vr or bytes(raw.value) != expected:
            print(path, where, tag, None if raw is None else raw.VR,
                  None if raw is None else bytes(raw.value).hex())
)PY";

struct Planned {
    std::string file, where; // where: "-" at the top, else "ssssssss[i]"
    uint16_t group = 0, element = 0;
    std::string hex, held;
};

class Fixtures : public PeerFixtures<Fixtures> {
  public:
    const std::vector<Planned>& plan() const { return plan_; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const Planned& p : plan_)
            if (out.empty() || out.back() != p.file) out.push_back(p.file);
        return out;
    }

  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("writer-no-whole-count") {
        if (!require({"dcmdump"}) || !runScript(kMake, "the files could not be made")) return;
        std::istringstream lines(testsupport::readFile(file("plan")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Planned p;
            std::string tag;
            if (!(fields >> p.file >> p.where >> tag >> p.hex >> p.held)) continue;
            const unsigned long t = std::stoul(tag, nullptr, 16);
            p.group = uint16_t(t >> 16);
            p.element = uint16_t(t & 0xFFFF);
            plan_.push_back(p);
        }
    }
    std::vector<Planned> plan_;
};

std::string tagText(uint16_t group, uint16_t element) {
    return "(" + treelines::hex4(group) + "," + treelines::hex4(element) + ")";
}

std::string pathOf(const Planned& p) {
    if (p.where == "-") return tagText(p.group, p.element);
    const unsigned long sequence = std::stoul(p.where.substr(0, 8), nullptr, 16);
    return tagText(uint16_t(sequence >> 16), uint16_t(sequence)) + p.where.substr(8) +
           tagText(p.group, p.element);
}

// Each element of the tree by its path: its VR and its value bytes (every value atom in turn).
std::map<std::string, std::pair<std::string, std::string>> elements(KelvoDicomDataTree& tree) {
    treelines::Options o;
    o.values = true;
    o.lengths = false;
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const std::string& line : treelines::lines(tree, o)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string hex;
        for (size_t at = line.find('[', space); at != std::string::npos; at = line.find('[', at + 1))
            hex += line.substr(at + 1, line.find(']', at) - at - 1);
        out[line.substr(0, space)] = {line.substr(space + 1, 2), hex};
    }
    return out;
}

// dcmdump's VR and bytes of every element of the file, by tag, those inside items marked "in"
// (the planned tags are unique at the top and in the items of their file).
std::map<std::string, std::string> dcmdumpValues(const std::string& file) {
    std::istringstream text(testsupport::run("dcmdump -q +L '" + file + "' 2>&1"));
    std::map<std::string, std::string> out;
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        std::string tag, vr, value;
        if (!(fields >> tag >> vr >> value) || tag.size() != 11 || tag[0] != '(') continue;
        out[(line[0] == ' ' ? "in" : "") + tag] = vr + " " + value;
    }
    return out;
}

// How a planned value of `hex` (little endian, as held) reads back from a file written in an
// explicit syntax: the bytes held and dcmdump's VR and value. An odd value whose padding byte
// makes whole numbers of its tag's VR goes out under it, as the numbers a UN of the tag reads as
// (the padding byte the high byte of the last), in either byte order.
struct ReadBack {
    std::string held, dcmdump;
};

ReadBack readBack(const Planned& p) {
    const std::string padded = p.hex + (p.hex.size() % 4 ? "00" : "");
    char own[3] = {};
    KelvoDicomStandardDictionaryUtils::implicitVRForTag(AttributeTagRecord{p.group, p.element}, false, own);
    const size_t width = DicmUtils_NumberSize(own), bytes = p.hex.size() / 2;
    if (bytes % 2 == 0 || width < 2 || (bytes + 1) % width != 0)
        return {padded, "UN " + writertest::dcmdumpUNValue(p.hex)};
    const bool tag = std::strcmp(own, "AT") == 0, sign = own[0] == 'S';
    const size_t unit = tag ? 2 : width;
    std::string values;
    std::vector<uint64_t> numbers;
    for (size_t at = 0; at < padded.size() / 2; at += unit) {
        uint64_t v = 0;
        for (size_t i = 0; i < unit; ++i) {
            const uint64_t b = std::stoul(padded.substr(2 * (at + i), 2), nullptr, 16);
            v |= b << (8 * i);
        }
        numbers.push_back(v);
    }
    for (size_t i = 0; i < numbers.size(); i += tag ? 2 : 1) {
        char text[32];
        if (tag)
            std::snprintf(text, sizeof text, "(%04x,%04x)", unsigned(numbers[i]), unsigned(numbers[i + 1]));
        else if (sign)
            std::snprintf(text, sizeof text, "%lld",
                          width == 2   ? (long long)int16_t(numbers[i])
                          : width == 4 ? (long long)int32_t(numbers[i])
                                       : (long long)int64_t(numbers[i]));
        else
            std::snprintf(text, sizeof text, "%llu", (unsigned long long)numbers[i]);
        values += (values.empty() ? "" : "\\") + std::string(text);
    }
    return {padded, std::string(own) + " " + values};
}

} // namespace

// Every source, every VR, at the top and in items: read with every byte, written explicit as UN
// (here, dcmdump and pydicom read the same bytes back), refused implicit.
TEST(WriterNumbersOfNoWholeCount, KeptWholeWrittenAsUNRefusedImplicit) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    ASSERT_EQ(f.plan().size(), 5u * 24u + 13u);
    std::string written;
    for (const std::string& name : f.files()) {
        SCOPED_TRACE(name);
        auto tree = treelines::openTree(f.file(name));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        const auto read = elements(*tree);
        for (const Planned& p : f.plan()) {
            if (p.file != name) continue;
            const auto found = read.find(pathOf(p));
            ASSERT_NE(found, read.end()) << pathOf(p);
            EXPECT_EQ(found->second, std::make_pair(p.held, p.hex)) << pathOf(p);
        }
        for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
            SCOPED_TRACE(syntax);
            std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
            ASSERT_TRUE(header);
            header->XFerSyntax(syntax);
            tree->Header(header.get());
            const std::string out = f.file(name + "." + syntax + ".dcm");
            if (syntax == kImplicitLE) {
                testsupport::writeFile(out, "what was there");
                tree->toDicomFile(out.c_str(), 0);
                EXPECT_EQ(tree->Error(), paramErr);
                EXPECT_TRUE(testsupport::readFile(out) == "what was there") << "the destination changed";
                std::filesystem::remove(out);
                tree->toDicomFile(out.c_str(), 1);
                EXPECT_EQ(tree->Error(), paramErr);
                EXPECT_FALSE(std::filesystem::exists(out));
                continue;
            }
            tree->toDicomFile(out.c_str(), 0);
            ASSERT_EQ(tree->Error(), 0);
            written += " '" + name + "=" + out + "'";
            auto back = treelines::openTree(out);
            ASSERT_TRUE(back);
            ASSERT_EQ(back->readError(), 0);
            const auto again = elements(*back);
            const auto dumped = dcmdumpValues(out);
            for (const Planned& p : f.plan()) {
                if (p.file != name) continue;
                const ReadBack expected = readBack(p);
                const auto found = again.find(pathOf(p));
                ASSERT_NE(found, again.end()) << pathOf(p);
                EXPECT_EQ(found->second.second, expected.held) << pathOf(p);
                const std::string key = (p.where == "-" ? "" : "in") + tagText(p.group, p.element);
                EXPECT_EQ(dumped.count(key) ? dumped.at(key) : "", expected.dcmdump) << pathOf(p);
            }
        }
    }
    testsupport::ScratchDir scratch("writer-no-whole-count-peer");
    int status = -1;
    EXPECT_EQ(testsupport::peerOutput(testsupport::writePeerScript(scratch, kCheck),
                                      "'" + f.file("plan") + "'" + written, &status),
              "");
    EXPECT_EQ(status, 0);
}
