// Numbers whose bytes are no whole count of their VR's values (a UL of 6 bytes, an FD of 12, a US
// of 3) are kept as the UN bytes they were stored as: under a header that names no VR, or stored
// as UN, at the top level and in sequence items. Written in an explicit syntax (little or big
// endian, straight or after anonymisation) they stay UN and dcmdump and pydicom read the same
// bytes back; an odd value whose padding byte makes whole numbers of its tag's VR (a US of 3, an
// SS of 1) goes out under that VR, as a UN of the tag reads back. An implicit syntax cannot hold them (every
// reader would take the tag's VR and drop the bytes left over): the write answers -50 and leaves no file, and
// a file already at the destination as it was.
#include "KelvoDicomDictionaries.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"
#include "WriterSyntaxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using writertest::kExplicitBE;
using writertest::kExplicitLE;
using writertest::kImplicitLE;

// CT_small, little endian and (through dcmconv) big endian, its group lengths dropped, given each
// kept form: for each VR a length that is no whole count, stored as UN and under two spaces for
// a VR, at the top level (even lengths: an odd one is whole only before a delimiter) and as the
// last element of an item of undefined length. `<name>.plan` lists them: the item's path ("-" at
// the top), the tag, the value bytes and whether no VR is named.
const char* const kMake = R"PY(
import struct, sys
import pydicom, pydicom.config
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

pydicom.config.replace_un_with_known_vr = False
out, corpus = sys.argv[1], sys.argv[2]
CASES = [
    ("US", 3, [0x0018106C, 0x00181244, 0x00181310, 0x00181404]),
    ("SS", 1, [0x00189219, 0x00189436, 0x00189437, 0x00189438]),
    ("UL", 6, [0x0018106E, 0x00181637, 0x00186016, 0x00186018]),
    ("UL", 2, [0x00289001, 0x00289002, 0x00289001, 0x00289002]),
    ("SL", 10, [0x00186020, 0x00186022, 0x00186039, 0x0018603B]),
    ("FL", 6, [0x00180013, 0x00181320, 0x00182043, 0x00182044]),
    ("FD", 12, [0x001811B7, 0x001811B9, 0x001811BD, 0x00181271]),
    ("AT", 6, [0x00209165, 0x00209167, 0x00280009, 0x0028000A]),
]
SEQUENCE = 0x00400275


def make(source, name):
    ds = pydicom.dcmread(source)
    big = not ds.is_little_endian
    for tag in [t for t in ds.keys() if t.element == 0]:
        del ds[tag]
    plan, items, seed = [], [], 0
    for vr, n, tags in CASES:
        for k, tag in enumerate(tags):
            seed += 1
            nameless, in_item = k % 2 == 1, k >= 2
            if not in_item and n % 2:
                continue
            v = bytes((seed * 37 + i * 11 + 1) & 0xFF for i in range(n))
            if in_item:
                item = Dataset()
                item.CodeValue = "C%d" % seed
                item.add_new(tag, "UN", v)
                item.is_undefined_length_sequence_item = True
                items.append(item)
                plan.append(("%08x[%d]" % (SEQUENCE, len(items)), tag, v, nameless))
            else:
                ds.add_new(tag, "UN", v)
                plan.append(("-", tag, v, nameless))
    ds.add_new(SEQUENCE, "SQ", Sequence(items))
    ds[SEQUENCE].is_undefined_length = True
    path = out + "/" + name
    ds.save_as(path, write_like_original=True)
    data = open(path, "rb").read()
    u16, u32 = (">H", ">I") if big else ("<H", "<I")
    for where, tag, v, nameless in plan:
        head = struct.pack(u16, tag >> 16) + struct.pack(u16, tag & 0xFFFF)
        stored = head + b"UN\0\0" + struct.pack(u32, len(v)) + v
        assert data.count(stored) == 1, (hex(tag), name)
        if nameless:
            data = data.replace(stored, head + b"  " + struct.pack(u16, len(v)) + v)
    open(path, "wb").write(data)
    with open(path + ".plan", "w") as f:
        for where, tag, v, nameless in plan:
            f.write("%s %08x %s %d\n" % (where, tag, v.hex(), nameless))


make(corpus + "/CT_small.dcm", "le.dcm")
make(out + "/ct_be.dcm", "be.dcm")
)PY";

// Reads every written file given and prints each kept element that is not UN holding the planned
// bytes (an odd value with its padding byte), read raw: a reader that typed them by the dictionary
// would raise on the bytes left over, which is the fault these files must not have.
const char* const kCheck = R"PY(
import sys
import pydicom
from pydicom.datadict import dictionary_VR

plan = [line.split() for line in open(sys.argv[1])]
for path in sys.argv[2:]:
    ds = pydicom.dcmread(path)
    big = not ds.is_little_endian
    for where, tag, value, nameless in plan:
        holder = ds
        if where != "-":
            sequence, index = where.rstrip("]").split("[")
            holder = ds[int(sequence, 16)].value[int(index) - 1]
        raw = holder.get_item(int(tag, 16))
        expected = bytes.fromhex(value)
        vr = "UN"
        if len(expected) % 2 and dictionary_VR(int(tag, 16)) in ("US", "SS"):
            # Padded to whole numbers of its own VR: written under it, each whole one turned
            # in a big-endian file.
            vr = dictionary_VR(int(tag, 16))
            expected += b"\0"
            if big:
                expected = b"".join(expected[i:i + 2][::-1] for i in range(0, len(expected), 2))
        expected += b"\0" * (len(expected) % 2)
        if raw is None or raw.VR != vr or bytes(raw.value) != expected:
            print(path, where, tag, None if raw is None else raw.VR,
                  None if raw is None else bytes(raw.value).hex())
)PY";

struct Kept {
    std::string where; // "-" at the top, else "ssssssss[i]"
    uint16_t group = 0, element = 0;
    std::string hex;
    bool nameless = false;
};

class Fixtures : public PeerFixtures<Fixtures> {
  public:
    const std::vector<Kept>& plan() const { return plan_; }

  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("writer-kept-un") {
        if (!require({"dcmconv", "dcmdump"}) ||
            !runEach({"dcmconv +tb '" + testsupport::corpusFile("CT_small.dcm") + "' @/ct_be.dcm"}) ||
            !runScript(kMake, "the kept-UN files could not be made"))
            return;
        std::istringstream lines(testsupport::readFile(file("le.dcm.plan")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Kept k;
            std::string tag;
            int nameless = 0;
            if (!(fields >> k.where >> tag >> k.hex >> nameless)) continue;
            const unsigned long t = std::stoul(tag, nullptr, 16);
            k.group = uint16_t(t >> 16);
            k.element = uint16_t(t & 0xFFFF);
            k.nameless = nameless != 0;
            plan_.push_back(k);
        }
    }
    std::vector<Kept> plan_;
};

// The line treelines gives the element as read: its item path, tag, UN, length and bytes.
std::string treeLine(const Kept& k) {
    std::string path;
    if (k.where != "-") {
        const unsigned long sequence = std::stoul(k.where.substr(0, 8), nullptr, 16);
        path = "(" + treelines::hex4(unsigned(sequence >> 16)) + "," + treelines::hex4(unsigned(sequence)) +
               ")" + k.where.substr(8);
    }
    return path + "(" + treelines::hex4(k.group) + "," + treelines::hex4(k.element) + ") UN " +
           std::to_string(k.hex.size() / 2) + " [" + k.hex + "]";
}

// dcmdump's "(gggg,eeee) VR value # length" of every kept tag, sorted. dcmdump pads an odd value
// as it reads it, in the file given and in what is written alike.
std::vector<std::string> dcmdumpKept(const std::string& file, const std::vector<Kept>& plan) {
    std::string command = "dcmdump -q +L";
    for (const Kept& k : plan) {
        const std::string search = " +P " + treelines::hex4(k.group) + "," + treelines::hex4(k.element);
        if (command.find(search) == std::string::npos) command += search;
    }
    std::istringstream text(testsupport::run(command + " '" + file + "' 2>/dev/null"));
    std::vector<std::string> out;
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        std::string tag, vr, value, hash, length;
        if (!(fields >> tag >> vr >> value >> hash >> length)) continue;
        out.push_back(tag + " " + (vr == "??" ? "UN" : vr) + " " + value + " # " + length);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What dcmdump shows for each kept value: UN bytes padded to whole words of two, or, in a file
// written in `writtenSyntax`, the numbers of an odd value of a US or SS tag, which its padding
// byte completes (the numbers a UN of the tag reads as, in either byte order).
std::vector<std::string> expectedDcmdump(const std::vector<Kept>& plan, const char* writtenSyntax = nullptr) {
    std::vector<std::string> out;
    for (const Kept& k : plan) {
        const size_t bytes = k.hex.size() / 2 + k.hex.size() / 2 % 2;
        const std::string tag = "(" + treelines::hex4(k.group) + "," + treelines::hex4(k.element) + ")";
        char own[3] = {};
        KelvoDicomStandardDictionaryUtils::implicitVRForTag(AttributeTagRecord{k.group, k.element}, false,
                                                            own);
        const bool words = std::strcmp(own, "US") == 0 || std::strcmp(own, "SS") == 0;
        if (!writtenSyntax || !words || k.hex.size() / 2 % 2 == 0) {
            out.push_back(tag + " UN " + writertest::dcmdumpUNValue(k.hex) + " # " + std::to_string(bytes) +
                          ",");
            continue;
        }
        std::string values;
        for (size_t i = 0; i < k.hex.size(); i += 4) {
            const unsigned low = unsigned(std::stoul(k.hex.substr(i, 2), nullptr, 16));
            const unsigned high =
                i + 2 < k.hex.size() ? unsigned(std::stoul(k.hex.substr(i + 2, 2), nullptr, 16)) : 0;
            const unsigned v = low | high << 8;
            values += (values.empty() ? "" : "\\") +
                      (own[0] == 'S' ? std::to_string(int16_t(uint16_t(v))) : std::to_string(v));
        }
        out.push_back(tag + " " + own + " " + values + " # " + std::to_string(bytes) + ",");
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Both sources read every kept form as UN holding exactly its bytes, and dcmdump reads them so
// too (its "??" for a VR not named).
TEST(WriterKeptUNNumbers, ReadAsTheirBytes) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    ASSERT_EQ(f.plan().size(), 28u);
    for (const char* source : {"le.dcm", "be.dcm"}) {
        SCOPED_TRACE(source);
        auto tree = treelines::openTree(f.file(source));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        treelines::Options o;
        o.values = true;
        const std::vector<std::string> lines = treelines::lines(*tree, o);
        for (const Kept& k : f.plan())
            EXPECT_NE(std::find(lines.begin(), lines.end(), treeLine(k)), lines.end()) << treeLine(k);
        EXPECT_EQ(
            treelines::firstDifference(dcmdumpKept(f.file(source), f.plan()), expectedDcmdump(f.plan())), "");
    }
}

// Every source, syntax and route: explicit writes keep the bytes as UN (dcmdump and pydicom read
// them back), implicit ones are refused with -50 and leave what was at the destination.
TEST(WriterKeptUNNumbers, ExplicitKeepsThemImplicitRefuses) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    std::vector<std::string> written;
    for (const char* source : {"le.dcm", "be.dcm"}) {
        for (bool anonymised : {false, true}) {
            for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
                const std::string name =
                    std::string(source) + (anonymised ? ".anon." : ".") + syntax + ".dcm";
                SCOPED_TRACE(name);
                auto read = treelines::openTree(f.file(source));
                ASSERT_TRUE(read && read->readError() == 0);
                std::unique_ptr<KelvoDicomDataTree> tree(anonymised ? read->anonymize() : read.release());
                ASSERT_TRUE(tree);
                std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
                ASSERT_TRUE(header);
                header->XFerSyntax(syntax);
                tree->Header(header.get());
                const std::string out = f.file(name);
                if (syntax == kImplicitLE) {
                    testsupport::writeFile(out, "what was there");
                    tree->toDicomFile(out.c_str(), 0);
                    EXPECT_EQ(tree->Error(), paramErr);
                    EXPECT_EQ(testsupport::readFile(out), "what was there");
                    std::filesystem::remove(out);
                    tree->toDicomFile(out.c_str(), 1);
                    EXPECT_EQ(tree->Error(), paramErr);
                    EXPECT_FALSE(std::filesystem::exists(out));
                    continue;
                }
                tree->toDicomFile(out.c_str(), 0);
                ASSERT_EQ(tree->Error(), 0);
                EXPECT_EQ(
                    treelines::firstDifference(dcmdumpKept(out, f.plan()), expectedDcmdump(f.plan(), syntax)),
                    "");
                written.push_back(out);
            }
        }
    }
    testsupport::ScratchDir scratch("writer-kept-un-peer");
    std::string files;
    for (const std::string& w : written)
        files += " '" + w + "'";
    int status = -1;
    EXPECT_EQ(testsupport::peerOutput(testsupport::writePeerScript(scratch, kCheck),
                                      "'" + f.file("le.dcm.plan") + "'" + files, &status),
              "");
    EXPECT_EQ(status, 0);
}

// A value of the same tag that fills its numbers is written in an implicit syntax like any other,
// and one set as UN bytes in memory is held to the same rule as one read from a file.
TEST(WriterKeptUNNumbers, WholeNumbersAndValuesSetInMemory) {
    testsupport::ScratchDir dir("writer-kept-un-memory");
    const struct {
        uint16_t element;
        const char* vr;
        std::string bytes;
        int32_t status;
    } cases[] = {
        {0x9001, "UN", std::string("\x01\x02\x03\x04\x05\x06", 6), paramErr},
        {0x9001, "UN", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0},
        {0x9001, "UL", std::string("\x01\x02\x03\x04", 4), 0},
        {0x0009, "UN", std::string("\x10\x00\x18\x00\x20", 5), paramErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.element) + " " + c.vr + " " + std::to_string(c.bytes.size()));
        KelvoDicomDocument tree;
        KelvoDicomDataSet set(0x0028);
        KelvoDicomDataNode node(c.vr);
        Handle h = NewHandle(int32_t(c.bytes.size()));
        std::memcpy(*h, c.bytes.data(), c.bytes.size());
        node.Append(h);
        DisposeHandle(h);
        set.setProperty(c.element, c.vr, node);
        ASSERT_EQ(set.Error(), 0);
        tree.setObjValue(0x0028, &set);
        std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
        header->XFerSyntax(kImplicitLE);
        tree.Header(header.get());
        const std::string out = dir.file("out.dcm");
        std::filesystem::remove(out);
        tree.toDicomFile(out.c_str(), 0);
        EXPECT_EQ(tree.Error(), c.status);
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
    }
}
