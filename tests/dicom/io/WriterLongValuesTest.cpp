// Values too long for the 16-bit length of their VR, as real archives hold them (RT contour data
// stored as UN by pydicom and DCMTK, at the top level and inside items) and as the API sets them:
// written as UN in explicit syntaxes and typed in implicit ones, read back with every value the
// same by dcmdump, pydicom and our reader, whether the tree is written as read, anonymised where it
// lies or anonymised as a copy. An odd value kept in its file is written padded, over itself too.
// The size an element says it takes counts the UN header, as DCMTK's group lengths do. Every
// write fault answers its own cause, a stream that fails included.
#include "ChildAnswers.h"
#include "KelvoDicomData.h"
#include "KelvoDicomDataElements.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomSequence.h"
#include "KelvoDicomStream.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "PythonPeer.h"
#include "RTContourFixture.h"
#include "TestFiles.h"
#include "WriterSyntaxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using writertest::kExplicitBE;
using writertest::kExplicitLE;
using writertest::kImplicitLE;

constexpr int32_t kCannotOpenForWriting = 101;
constexpr int32_t kDiskFull = -34;
// The odd value kept in its file: 4 MB and one byte.
constexpr size_t kOddLength = (4u << 20) + 1;

// Run after the script of the RT structure sets (see RTContourFixture.h): odd.dcm, an explicit
// little-endian file whose private OB of 4 MB and one byte (odd, closed by the item delimiter at
// once) lies in a sequence item; big.dcm and small.dcm, a private OB of 64 MB, and of 4 MB, each
// kept in its file.
const char* const kMakeScript = R"PY(
import numpy as np

def element(group, elem, vr, value):
    head = group.to_bytes(2, 'little') + elem.to_bytes(2, 'little') + vr.encode()
    if vr in ('OB', 'OW', 'SQ', 'UN', 'UT'):
        return head + b'\0\0' + len(value).to_bytes(4, 'little') + value
    return head + len(value).to_bytes(2, 'little') + value

def undefined(group, elem, vr):
    return group.to_bytes(2, 'little') + elem.to_bytes(2, 'little') + vr.encode() + b'\0\0\xff\xff\xff\xff'

def tag(group, elem, length):
    return group.to_bytes(2, 'little') + elem.to_bytes(2, 'little') + length.to_bytes(4, 'little')

sop, uid = b'1.2.840.10008.5.1.4.1.1.7\0', b'1.2.826.0.1.3680043.2.1125.77.1\0'
groups = element(2, 1, 'OB', b'\0\1') + element(2, 2, 'UI', sop) + element(2, 3, 'UI', uid) + \
    element(2, 0x10, 'UI', b'1.2.840.10008.1.2.1\0')
meta = element(2, 0, 'UL', len(groups).to_bytes(4, 'little')) + groups
odd = (np.arange(%ODD%, dtype=np.uint64) * 7 + 3).astype(np.uint8).tobytes()
body = element(8, 0x16, 'UI', sop) + element(8, 0x18, 'UI', uid) + element(0x10, 0x10, 'PN', b'Odd^Value ') + \
    element(0x29, 0x10, 'LO', b'SYLMARK TEST') + undefined(0x29, 0x1001, 'SQ') + tag(0xFFFE, 0xE000, 0xFFFFFFFF) + \
    element(0x29, 0x1010, 'OB', odd) + tag(0xFFFE, 0xE00D, 0) + tag(0xFFFE, 0xE0DD, 0) + \
    element(0x29, 0x1002, 'LO', b'after ')
open(out + '/odd.dcm', 'wb').write(b'\0' * 128 + b'DICM' + meta + body)
big = element(8, 0x16, 'UI', sop) + element(8, 0x18, 'UI', uid) + element(0x10, 0x10, 'PN', b'Big^Value ') + \
    element(0x29, 0x10, 'LO', b'SYLMARK TEST') + element(0x29, 0x1010, 'OB', bytes(64 << 20))
open(out + '/big.dcm', 'wb').write(b'\0' * 128 + b'DICM' + meta + big)
small = element(8, 0x16, 'UI', sop) + element(8, 0x18, 'UI', uid) + element(0x10, 0x10, 'PN', b'Big^Value ') + \
    element(0x29, 0x10, 'LO', b'SYLMARK TEST') + element(0x29, 0x1010, 'OB', bytes(4 << 20))
open(out + '/small.dcm', 'wb').write(b'\0' * 128 + b'DICM' + meta + small)
open(out + '/odd.bytes', 'wb').write(odd)
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("long-values") {
        std::string script = std::string(testsupport::kRTContourScript) + kMakeScript;
        script.replace(script.find("%ODD%"), 5, std::to_string(kOddLength));
        require({"dcmdump", "dcmconv"}) && runScript(script.c_str(), "pydicom could not make the files") &&
            runEach({"dcmconv +tb @/rt_implicit.dcm @/rt_dcmtk_be.dcm"});
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(separator, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The header of the tree made to name `syntax`.
void setSyntax(KelvoDicomDataTree& tree, const char* syntax) {
    std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
    ASSERT_TRUE(header);
    header->XFerSyntax(syntax);
    tree.Header(header.get());
}

// The ways a tree read from a file reaches another file.
enum class Write { asRead, anonymisedInPlace, anonymisedCopy };

const char* nameOf(Write w) {
    return w == Write::asRead              ? "toDicomFile"
           : w == Write::anonymisedInPlace ? "anonymised in place"
                                           : "anonymize()";
}

// Writes the file at `source` to `destination` in `syntax` as `how` says; the status.
int32_t writeFile(const std::string& source, const std::string& destination, const char* syntax, Write how) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
    if (!tree) return kKelvoCannotOpenForReading;
    if (tree->readError() != 0) return tree->readError();
    if (how == Write::anonymisedInPlace) {
        // What the module's anonymizeFile does with the tree it read.
        tree->_anonymizeData(*tree);
        if (tree->Error() != 0) return tree->Error();
    } else if (how == Write::anonymisedCopy) {
        std::unique_ptr<KelvoDicomDataTree> copy(tree->anonymize());
        if (!copy) return tree->Error() ? tree->Error() : -1;
        tree = std::move(copy);
    }
    setSyntax(*tree, syntax);
    tree->toDicomFile(destination.c_str(), 0);
    return tree->Error();
}

// Every element of `tag` in the tree, at any depth, in the order of the atoms: its VR and its node.
void collect(QTAtomContainer c, QTAtom parent, uint16_t group, uint16_t element,
             std::vector<std::pair<std::string, KelvoDicomDataNode>>& out) {
    QTAtom child = 0;
    while (QTNextChildAnyType(c, parent, child, &child) == noErr && child) {
        const QTAtomType type = DicmUtils_AtomType(c, child);
        const uint16_t id = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child));
        if (type == kDicomGroupAtom || type == kDicomSequenceAtom || type == kDicomItemAtom) {
            // Sequences lie in any group, and items hold groups of their own.
            collect(c, child, group, element, out);
        } else if (type == kDicomElementAtom && id == element) {
            qtAtomNodeHeader h{};
            int32_t status = 0;
            if (!DicmUtils_NodeInfo(h, c, child, status)) continue;
            // Only the elements of the group asked for.
            const QTAtom up = QTGetAtomParent(c, child);
            if (DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, up)) != group) continue;
            const char vr[3] = {h.vr[0], h.vr[1], 0};
            KelvoDicomDataNode node;
            KelvoDicomDataNode::read(c, child, vr, node);
            out.emplace_back(vr, node);
        }
    }
}

std::vector<std::pair<std::string, KelvoDicomDataNode>> ourElements(const std::string& path, uint16_t group,
                                                                    uint16_t element) {
    std::vector<std::pair<std::string, KelvoDicomDataNode>> out;
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    EXPECT_TRUE(tree && tree->readError() == 0) << path;
    if (tree) collect(tree->Dictionary(), 0, group, element, out);
    return out;
}

// The (3006,0050) lines of dcmdump with UN converted to the dictionary's VR, whole.
std::vector<std::string> dcmdumpContours(const std::string& path) {
    int status = -1;
    const std::string out = testsupport::run("dcmdump -q +uc +L '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out.substr(0, 2000);
    std::vector<std::string> found;
    for (const std::string& line : lines(out))
        if (line.find("(3006,0050)") != std::string::npos) found.push_back(trimmed(line));
    return found;
}

// Reads each file of the manifest (written, source, explicit 0/1 per line) and compares the raw
// text of every (3006,0050) with the source's, value by value, and pydicom's typed values with
// the text; a value too long for a 16-bit length must be UN in an explicit file. One line per
// difference.
const char* const kContoursPeer = R"PY(
import sys, warnings
warnings.filterwarnings('ignore')
import pydicom

def contours(ds, out):
    for tag in sorted(ds.keys()):
        raw = ds.get_item(tag)
        if tag == 0x30060050:
            out.append((raw.VR, bytes(raw.value), ds[tag]))
        elif ds[tag].VR == 'SQ':
            for item in ds[tag].value:
                contours(item, out)
    return out

for line in open(sys.argv[1]):
    written, source, explicit = line.rstrip('\n').split('\t')
    got = contours(pydicom.dcmread(written), [])
    want = contours(pydicom.dcmread(source, force=True), [])
    if len(got) != len(want):
        print(written, 'holds', len(got), 'contours, not', len(want))
        continue
    for i, ((vr, raw, typed), (_, wraw, _)) in enumerate(zip(got, want)):
        values = [v.strip() for v in raw.decode().split('\\')]
        if values != [v.strip() for v in wraw.decode().split('\\')]:
            print(written, 'contour', i, 'differs')
        if len(raw) > 0xFFFF and explicit == '1' and vr != 'UN':
            print(written, 'contour', i, 'is', vr, 'not UN')
        if typed.VR == 'DS':
            floats = [float(v) for v in typed.value]
            if floats != [float(v) for v in values]:
                print(written, 'contour', i, 'typed values differ')
)PY";

TEST(WriterLongValues, ContourDataStoredAsUNIsWrittenWholeInEverySyntaxAndReadBackByThePeers) {
    Fixtures& f = Fixtures::get();
    ASSERT_EQ(f.problem(), "");
    const std::vector<std::string> values = lines(testsupport::readFile(f.file("contour.values")));
    ASSERT_EQ(values.size(), 30000u);

    // The sources themselves, as peers and our reader see them: the long contours are the values.
    const std::vector<std::string> sources = {f.file("rt_un.dcm"), f.file("rt_dcmtk_be.dcm")};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const auto ours = ourElements(source, 0x3006, 0x0050);
        int longOnes = 0;
        for (auto [vr, node] : ours) {
            EXPECT_EQ(vr, "DS");
            const char* text = node.textValue();
            ASSERT_TRUE(text);
            if (std::strlen(text) <= 0xFFFF) continue;
            ++longOnes;
            std::vector<std::string> got = split(trimmed(text), '\\');
            EXPECT_EQ(got, values);
        }
        EXPECT_EQ(longOnes, 2);
    }

    struct Output {
        std::string written, source;
        bool explicitVR;
    };
    std::vector<Output> outputs;
    testsupport::ScratchDir dir("long-values-rt");
    const struct {
        const char* uid;
        bool explicitVR;
    } syntaxes[] = {{kExplicitLE, true}, {kExplicitBE, true}, {kImplicitLE, false}};
    int n = 0;
    for (const std::string& source : sources) {
        const std::vector<std::string> peerLines = dcmdumpContours(source);
        ASSERT_EQ(peerLines.size(), 6u) << source;
        for (Write how : {Write::asRead, Write::anonymisedInPlace, Write::anonymisedCopy}) {
            for (const auto& syntax : syntaxes) {
                const std::string out = dir.file("out" + std::to_string(n++) + ".dcm");
                SCOPED_TRACE(source + " " + nameOf(how) + " " + syntax.uid + " -> " + out);
                ASSERT_EQ(writeFile(source, out, syntax.uid, how), 0);
                // dcmdump, UN typed by its dictionary: every contour line as the source's.
                EXPECT_EQ(dcmdumpContours(out), peerLines);
                // Our reader: DS again, the same text.
                const auto mine = ourElements(out, 0x3006, 0x0050);
                const auto theirs = ourElements(source, 0x3006, 0x0050);
                ASSERT_EQ(mine.size(), theirs.size());
                for (size_t i = 0; i < mine.size(); ++i) {
                    auto a = mine[i].second, b = theirs[i].second;
                    EXPECT_EQ(mine[i].first, "DS");
                    ASSERT_TRUE(a.textValue() && b.textValue());
                    EXPECT_EQ(split(trimmed(a.textValue()), '\\'), split(trimmed(b.textValue()), '\\')) << i;
                }
                // In explicit VR, the long values' headers say UN; implicit needs none.
                const std::string bytes = testsupport::readFile(out);
                const bool big = std::strcmp(syntax.uid, kExplicitBE) == 0;
                const std::string unTag =
                    big ? std::string("\x30\x06\x00\x50UN\0\0", 8) : std::string("\x06\x30\x50\x00UN\0\0", 8);
                size_t count = 0;
                for (size_t at = bytes.find(unTag); at != std::string::npos; at = bytes.find(unTag, at + 1))
                    ++count;
                EXPECT_EQ(count, syntax.explicitVR ? 2u : 0u);
                outputs.push_back({out, source, syntax.explicitVR});
            }
        }
    }
    // pydicom over every file at once.
    std::string manifest;
    for (const Output& o : outputs)
        manifest += o.written + "\t" + o.source + "\t" + (o.explicitVR ? "1" : "0") + "\n";
    testsupport::writeFile(dir.file("manifest"), manifest);
    const std::string script = testsupport::writePeerScript(dir, kContoursPeer);
    int status = -1;
    const std::string said = testsupport::peerOutput(script, dir.file("manifest") + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "");
}

// Values set through the API, too long for a 16-bit length: numbers of every width (and tags,
// whose two halves are words), a decimal string and a long string. Explicit syntaxes write them as
// UN (little endian, in big-endian files too), implicit ones as they are; group lengths count
// the longer header.
const char* const kNumbersPeer = R"PY(
import sys, struct, warnings
warnings.filterwarnings('ignore')
import pydicom
FMT = {'UL': 'I', 'US': 'H', 'FD': 'd', 'AT': 'H'}
expected = {}
for line in open(sys.argv[1]):
    tag, vr, *vals = line.split()
    expected[int(tag, 16)] = (vr, vals)
for path in sys.argv[2:]:
    ds = pydicom.dcmread(path)
    explicit = not ds.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2'
    big = ds.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2.2'
    for tag, (vr, vals) in expected.items():
        raw = ds.get_item(tag)
        if explicit and raw.VR != 'UN':
            print(path, hex(tag), 'is', raw.VR, 'not UN')
        data = bytes(raw.value)
        if vr in FMT:
            # A UN value is little endian; a typed one follows the file.
            order = '>' if (big and raw.VR != 'UN') else '<'
            n = len(data) // struct.calcsize(FMT[vr])
            got = struct.unpack(order + FMT[vr] * n, data)
            if vr == 'AT':
                got = ['%04X%04X' % (got[i], got[i + 1]) for i in range(0, n, 2)]
            elif vr == 'FD':
                got = [repr(v) for v in got]
                vals = [repr(float(v)) for v in vals]
            else:
                got = [str(v) for v in got]
            if got != vals:
                print(path, hex(tag), vr, 'values differ')
        else:
            text = data.decode().rstrip(' ')
            if text.split('\\') != vals[0].split('\\'):
                print(path, hex(tag), vr, 'text differs')
)PY";

TEST(WriterLongValues, LongValuesSetThroughTheApiAreWrittenAsUNInExplicitSyntaxes) {
    testsupport::ScratchDir dir("long-values-api");
    std::unique_ptr<KelvoDicomDataTree> tree(
        KelvoDicomDataTree::openFile(testsupport::corpusFile("CT_small.dcm").c_str()));
    ASSERT_TRUE(tree && tree->readError() == 0);

    // What is set, as text lines for the peer: tag, VR, values.
    std::ostringstream expected;
    std::unique_ptr<KelvoDicomDataSet> g08(static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0008)));
    std::unique_ptr<KelvoDicomDataSet> g18(static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0018)));
    std::unique_ptr<KelvoDicomDataSet> g20(static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0020)));
    std::unique_ptr<KelvoDicomDataSet> g28(static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0028)));
    ASSERT_TRUE(g08 && g18 && g20 && g28);

    // Simple Frame List, UL: 20,000 values (80,000 bytes), the extremes among them.
    KelvoDicomDataNode ul("UL");
    expected << "00081161 UL";
    for (uint32_t i = 0; i < 20000; ++i) {
        const uint32_t v = i == 0 ? 0xFFFFFFFFu : i == 1 ? 0u : i * 2654435761u;
        ul.ulValueSet(v, -1);
        expected << ' ' << v;
    }
    expected << '\n';
    g08->setProperty(0x1161, ul);
    // Inversion Times, FD: 10,001 values (80,008 bytes), negative, tiny and huge.
    KelvoDicomDataNode fd("FD");
    expected << "00189079 FD";
    char text[40];
    for (int i = 0; i < 10001; ++i) {
        const double v = i == 0   ? -1.2345678901234567e300
                         : i == 1 ? 4.9406564584124654e-324
                                  : (i - 5000) * 0.3125e-3 * i;
        fd.doubleValueSet(v, -1);
        std::snprintf(text, sizeof text, "%.17g", v);
        expected << ' ' << text;
    }
    expected << '\n';
    g18->setProperty(0x9079, fd);
    // Acquisition Index, US: 40,001 values (80,002 bytes).
    KelvoDicomDataNode us("US");
    expected << "00209518 US";
    for (uint32_t i = 0; i < 40001; ++i) {
        const uint16_t v = uint16_t(i * 40503u + 1);
        us.usValueSet(v, -1);
        expected << ' ' << v;
    }
    expected << '\n';
    g20->setProperty(0x9518, us);
    // Frame Increment Pointer, AT: 20,000 tags.
    KelvoDicomDataNode at("AT");
    expected << "00280009 AT";
    for (uint32_t i = 0; i < 20000; ++i) {
        AttributeTagRecord t{uint16_t(0x0018 + i % 7), uint16_t(i * 31 + 0x1063)};
        at.atValueSet(&t, -1);
        std::snprintf(text, sizeof text, "%04X%04X", unsigned(t.group), unsigned(t.element));
        expected << ' ' << text;
    }
    expected << '\n';
    g28->setProperty(0x0009, at);
    // Study Description, LO: 70,001 characters (odd: padded), in values of every length.
    std::string lo;
    while (lo.size() < 70001)
        lo += (lo.empty() ? "" : "\\") + std::string(1 + lo.size() % 64, char('A' + lo.size() % 26));
    lo.resize(70001);
    if (lo.back() == '\\') lo.back() = 'Z';
    KelvoDicomDataNode loNode("LO");
    loNode.strValue(lo.c_str());
    g08->setProperty(0x1030, loNode);
    expected << "00081030 LO " << lo << '\n';
    for (auto* set : {g08.get(), g18.get(), g20.get(), g28.get()}) {
        ASSERT_EQ(set->Error(), 0);
        tree->setObjValue(set->groupID(), set);
        ASSERT_EQ(tree->Error(), 0);
    }
    testsupport::writeFile(dir.file("expected"), expected.str());

    std::vector<std::string> written;
    for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
        for (uint8_t groupLengths : {0, 1}) {
            SCOPED_TRACE(std::string(syntax) + (groupLengths ? " with group lengths" : ""));
            setSyntax(*tree, syntax);
            const std::string out = dir.file("api" + std::to_string(written.size()) + ".dcm");
            tree->toDicomFile(out.c_str(), groupLengths);
            ASSERT_EQ(tree->Error(), 0);
            written.push_back(out);
            // Our reader: the same numbers and text.
            const auto uls = ourElements(out, 0x0008, 0x1161);
            ASSERT_EQ(uls.size(), 1u);
            auto readUL = uls[0].second;
            EXPECT_EQ(uls[0].first, "UL");
            ASSERT_EQ(readUL.valueCount(), 20000);
            for (int32_t i = 0; i < 20000; ++i)
                ASSERT_EQ(readUL.ulValue(i), ul.ulValue(i)) << i;
            const auto fds = ourElements(out, 0x0018, 0x9079);
            ASSERT_EQ(fds.size(), 1u);
            auto readFD = fds[0].second;
            ASSERT_EQ(readFD.valueCount(), 10001);
            for (int32_t i = 0; i < 10001; ++i)
                ASSERT_EQ(readFD.doubleValue(i), fd.doubleValue(i)) << i;
            const auto uss = ourElements(out, 0x0020, 0x9518);
            ASSERT_EQ(uss.size(), 1u);
            auto readUS = uss[0].second;
            ASSERT_EQ(readUS.valueCount(), 40001);
            for (int32_t i = 0; i < 40001; ++i)
                ASSERT_EQ(readUS.usValue(i), us.usValue(i)) << i;
            const auto ats = ourElements(out, 0x0028, 0x0009);
            ASSERT_EQ(ats.size(), 1u);
            auto readAT = ats[0].second;
            ASSERT_EQ(readAT.valueCount(), 20000);
            for (int32_t i = 0; i < 20000; ++i) {
                AttributeTagRecord a{}, b{};
                readAT.atValueGet(&a, i);
                at.atValueGet(&b, i);
                ASSERT_TRUE(a.group == b.group && a.element == b.element) << i;
            }
            const auto los = ourElements(out, 0x0008, 0x1030);
            ASSERT_EQ(los.size(), 1u);
            auto readLO = los[0].second;
            EXPECT_EQ(los[0].first, "LO");
            ASSERT_TRUE(readLO.textValue());
            EXPECT_EQ(trimmed(readLO.textValue()), lo);

            // dcmdump, UN typed by the dictionary: every number as set (FD to the 17 digits it
            // prints, which round the last place).
            int status = -1;
            const std::string dump = testsupport::run("dcmdump -q +uc +L '" + out + "' 2>&1", &status);
            ASSERT_EQ(status, 0) << dump.substr(0, 2000);
            std::map<std::string, std::vector<std::string>> dumped;
            std::map<std::string, std::string> dumpedVR;
            for (const std::string& line : lines(dump)) {
                if (line.size() < 16 || line[0] != '(') continue;
                const std::string tag = line.substr(0, 11);
                const size_t from = 15, to = line.rfind('#');
                std::string value =
                    trimmed(line.substr(from, to == std::string::npos ? std::string::npos : to - from));
                if (!value.empty() && value.front() == '[') value = value.substr(1, value.rfind(']') - 1);
                dumped[tag] = split(value, '\\');
                dumpedVR[tag] = line.substr(12, 2);
            }
            const std::vector<std::string> expectedLines = lines(expected.str());
            for (const std::string& l : expectedLines) {
                std::istringstream in(l);
                std::string tag, vr;
                in >> tag >> vr;
                const std::string key = "(" + tag.substr(0, 4) + "," + tag.substr(4, 4) + ")";
                std::string k = key;
                for (char& ch : k)
                    ch = char(std::tolower(static_cast<unsigned char>(ch)));
                ASSERT_TRUE(dumped.count(k)) << key;
                const std::vector<std::string>& got = dumped[k];
                EXPECT_EQ(dumpedVR[k], vr) << key;
                std::vector<std::string> want;
                if (vr == "LO") {
                    want = split(lo, '\\');
                } else {
                    for (std::string v; in >> v;)
                        want.push_back(v);
                }
                ASSERT_EQ(got.size(), want.size()) << key;
                for (size_t i = 0; i < want.size(); ++i) {
                    if (vr == "FD") {
                        const double a = std::strtod(got[i].c_str(), nullptr),
                                     b = std::strtod(want[i].c_str(), nullptr);
                        ASSERT_LE(std::fabs(a - b), std::fabs(b) * 1e-15) << key << ' ' << i;
                    } else if (vr == "AT") {
                        // dcmdump prints (gggg,eeee).
                        std::string t = got[i];
                        std::string compact = t.substr(1, 4) + t.substr(6, 4);
                        for (char& ch : compact)
                            ch = char(std::toupper(static_cast<unsigned char>(ch)));
                        ASSERT_EQ(compact, want[i]) << key << ' ' << i;
                    } else {
                        ASSERT_EQ(got[i], want[i]) << key << ' ' << i;
                    }
                }
            }
        }
    }
    // pydicom reads each file's bytes with every value as set.
    std::string files;
    for (const std::string& w : written)
        files += " '" + w + "'";
    const std::string script = testsupport::writePeerScript(dir, kNumbersPeer);
    int status = -1;
    const std::string said = testsupport::peerOutput(script, dir.file("expected") + files + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "");
}

// Checks each file named after the first argument: its odd private OB (inside the item) holds the
// value of odd.bytes with one zero byte of padding, and what follows it is still there.
const char* const kOddPeer = R"PY(
import sys, warnings
warnings.filterwarnings('ignore')
import pydicom
odd = open(sys.argv[1], 'rb').read()
for path in sys.argv[2:]:
    ds = pydicom.dcmread(path)
    value = ds[0x00291001].value[0][0x00291010].value
    if value != odd + b'\0':
        print(path, 'holds', len(value), 'bytes, not the', len(odd) + 1, 'expected')
    after = ds[0x00291002].value  # UN bytes in implicit VR: a private tag nobody knows
    if (after.rstrip(b' ').decode() if isinstance(after, bytes) else after) != 'after':
        print(path, 'lost what follows')
)PY";

// The value, read back by our reader from where it lies in `path`.
std::string ourOddValue(const std::string& path) {
    const auto found = ourElements(path, 0x0029, 0x1010);
    if (found.size() != 1) return "found " + std::to_string(found.size());
    KelvoDicomDataNode node = found[0].second;
    Handle h = node.Value(0);
    if (!h) return "no value";
    std::string bytes(*h, size_t(GetHandleSize(h)));
    DisposeHandle(h);
    return bytes;
}

TEST(WriterLongValues, AnOddValueKeptInItsFileIsWrittenPaddedInEverySyntaxAndOverItself) {
    Fixtures& f = Fixtures::get();
    ASSERT_EQ(f.problem(), "");
    const std::string odd = testsupport::readFile(f.file("odd.bytes"));
    ASSERT_EQ(odd.size(), kOddLength);
    testsupport::ScratchDir dir("long-values-odd");
    const std::string source = dir.file("odd.dcm");
    fs::copy_file(f.file("odd.dcm"), source);
    // The reader keeps it in the file, odd as it is there.
    {
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
        ASSERT_TRUE(tree && tree->readError() == 0);
        std::vector<std::pair<std::string, KelvoDicomDataNode>> found;
        collect(tree->Dictionary(), 0, 0x0029, 0x1010, found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].second.dataBinarySize(), kOddLength);
    }
    std::vector<std::string> written;
    for (Write how : {Write::asRead, Write::anonymisedInPlace, Write::anonymisedCopy}) {
        for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
            const std::string out = dir.file("out" + std::to_string(written.size()) + ".dcm");
            SCOPED_TRACE(std::string(nameOf(how)) + " " + syntax);
            ASSERT_EQ(writeFile(source, out, syntax, how), 0);
            EXPECT_EQ(ourOddValue(out), odd + std::string(1, '\0'));
            written.push_back(out);
        }
    }
    // Written over itself, twice: the tree follows its value to the new file each time.
    {
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
        ASSERT_TRUE(tree && tree->readError() == 0);
        for (int time = 0; time < 2; ++time) {
            tree->toDicomFile(source.c_str(), 0);
            ASSERT_EQ(tree->Error(), 0) << time;
        }
        const std::string again = dir.file("again.dcm");
        tree->toDicomFile(again.c_str(), 1);
        ASSERT_EQ(tree->Error(), 0);
        written.push_back(source);
        written.push_back(again);
    }
    std::string files;
    for (const std::string& w : written)
        files += " '" + w + "'";
    const std::string script = testsupport::writePeerScript(dir, kOddPeer);
    int status = -1;
    const std::string said =
        testsupport::peerOutput(script, "'" + f.file("odd.bytes") + "'" + files + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "");
}

// The group lengths DCMTK writes for the file at `path` (it adds them as it copies the file), by
// group.
std::map<uint16_t, int64_t> dcmtkGroupLengths(const testsupport::ScratchDir& dir, const std::string& path) {
    const std::string copy = dir.file("with-group-lengths.dcm");
    int status = -1;
    const std::string said = testsupport::run("dcmconv +g '" + path + "' '" + copy + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    std::map<uint16_t, int64_t> lengths;
    for (const std::string& line : lines(testsupport::run("dcmdump -q '" + copy + "' 2>&1")))
        if (line.size() > 16 && line[0] == '(' && line.substr(5, 6) == ",0000)" && line.substr(12, 2) == "UL")
            lengths[uint16_t(std::stoul(line.substr(1, 4), nullptr, 16))] = std::stoll(line.substr(15));
    return lengths;
}

// The size an element says it takes in an explicit syntax counts the 12-byte header of UN when
// its value is too long for its VR's 16-bit length: set into a file, such values grow DCMTK's group
// length by the sizes their elements say.
TEST(WriterLongValues, TheSizeOfALongValueCountsItsUNHeaderAsDCMTKDoes) {
    if (!testsupport::haveCommand("dcmconv")) GTEST_SKIP() << "dcmconv is not installed";
    testsupport::ScratchDir dir("long-values-sizes");
    std::unique_ptr<KelvoDicomDataTree> tree(
        KelvoDicomDataTree::openFile(testsupport::corpusFile("CT_small.dcm").c_str()));
    ASSERT_TRUE(tree && tree->readError() == 0);
    setSyntax(*tree, kExplicitLE);
    const std::string before = dir.file("before.dcm"), after = dir.file("after.dcm");
    tree->toDicomFile(before.c_str(), 0);
    ASSERT_EQ(tree->Error(), 0);
    const std::map<uint16_t, int64_t> lengthsBefore = dcmtkGroupLengths(dir, before);

    // Simple Frame List, UL: 16,411 values; Inversion Times, FD: 8,209 values; and a short LO
    // beside them, whose header stays short. (A text value is held to its VR's longest, which a
    // 16-bit length always holds.)
    std::unique_ptr<KelvoDicomDataSet> g08(static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0008)));
    std::unique_ptr<KelvoDicomDataSet> g18(static_cast<KelvoDicomDataSet*>(tree->getObjValue(0x0018)));
    ASSERT_TRUE(g08 && g18);
    KelvoDicomDataNode ul("UL");
    for (uint32_t i = 0; i < 16411; ++i)
        ul.ulValueSet(i * 2654435761u, -1);
    g08->setProperty(0x1161, ul);
    KelvoDicomDataNode fd("FD");
    for (int i = 0; i < 8209; ++i)
        fd.doubleValueSet(-0.5 * i, -1);
    g18->setProperty(0x9079, fd);
    KelvoDicomDataNode shortLO("LO");
    shortLO.strValue("short");
    g18->setProperty(0x1400, shortLO);
    struct Added {
        KelvoDicomDataSet* set;
        uint16_t element;
        int64_t size;
    };
    const Added added[] = {
        {g08.get(), 0x1161, 12 + 16411 * 4}, {g18.get(), 0x9079, 12 + 8209 * 8}, {g18.get(), 0x1400, 8 + 6}};
    std::map<uint16_t, int64_t> grown;
    for (const Added& a : added) {
        std::unique_ptr<KelvoDicomDataElement> e(a.set->dataElement(a.element));
        ASSERT_TRUE(e && e->qtObjIsValid()) << std::hex << a.element;
        EXPECT_EQ(e->lengthForDicom(), a.size) << std::hex << a.element;
        grown[a.set->groupID()] += e->lengthForDicom();
    }
    for (auto* set : {g08.get(), g18.get()})
        tree->setObjValue(set->groupID(), set);
    tree->toDicomFile(after.c_str(), 0);
    ASSERT_EQ(tree->Error(), 0);
    const std::map<uint16_t, int64_t> lengthsAfter = dcmtkGroupLengths(dir, after);
    ASSERT_EQ(lengthsAfter.size(), lengthsBefore.size());
    for (const auto& [group, length] : lengthsAfter) {
        SCOPED_TRACE(group);
        ASSERT_TRUE(lengthsBefore.count(group));
        EXPECT_EQ(length - lengthsBefore.at(group), grown.count(group) ? grown.at(group) : 0);
    }
    EXPECT_EQ(grown.size(), 2u);
}

// Each fault of a write answers its own cause: the destination's (a missing folder, a full disk)
// or the source's (a value kept in a file that is gone or changed); a tree whose values are all
// held is written whatever became of its file. Nothing is left at the destination.
TEST(WriterLongValues, EachWriteFaultAnswersItsOwnCause) {
    Fixtures& f = Fixtures::get();
    ASSERT_EQ(f.problem(), "");
    struct Case {
        const char* name;
        const char* file;
        // Done to the source (at its path) after it was read, and to the destination's path.
        std::function<void(const std::string& source)> change;
        std::function<std::string(const std::string& dir)> destination;
        int64_t sizeLimit; // bytes a file may take in the writing process (0: none)
        int32_t status;
    };
    auto plain = [](const std::string& d) { return d + "/out.dcm"; };
    auto nothing = [](const std::string&) {};
    auto removed = [](const std::string& s) { fs::remove(s); };
    auto touched = [](const std::string& s) {
        // Another modification time: no longer the file the tree read.
        struct utimbuf times {
            100000, 100000
        };
        utime(s.c_str(), &times);
    };
    auto truncated = [](const std::string& s) { fs::resize_file(s, fs::file_size(s) - 1000); };
    const Case cases[] = {
        {"long values, folder missing", "rt_un.dcm", nothing,
         [](const std::string& d) { return d + "/no/out.dcm"; }, 0, kCannotOpenForWriting},
        {"long values, file-size limit", "rt_un.dcm", nothing, plain, 300000, kDiskFull},
        {"long values, source removed", "rt_un.dcm", removed, plain, 0, 0},
        {"kept value, folder missing", "odd.dcm", nothing,
         [](const std::string& d) { return d + "/no/out.dcm"; }, 0, kCannotOpenForWriting},
        {"kept value, file-size limit", "odd.dcm", nothing, plain, 1 << 20, kDiskFull},
        {"kept value, source removed", "odd.dcm", removed, plain, 0, kKelvoCannotOpenForReading},
        {"kept value, source changed", "odd.dcm", touched, plain, 0, kKelvoElementUnreadable},
        {"kept value, source truncated", "odd.dcm", truncated, plain, 0, kKelvoElementUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir("long-values-faults");
        const std::string source = dir.file("source.dcm");
        fs::copy_file(f.file(c.file), source);
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
        ASSERT_TRUE(tree && tree->readError() == 0);
        c.change(source);
        const std::string destination = c.destination(dir.path().string());
        auto write = [&] {
            tree->toDicomFile(destination.c_str(), 0);
            return tree->Error();
        };
        // A file-size limit holds only in a child of its own (1 when it did not answer, which no
        // write does).
        const int32_t status = c.sizeLimit == 0
                                   ? write()
                                   : testsupport::answersInChild<1>({1}, [&](std::array<int32_t, 1>& out) {
                                         std::signal(SIGXFSZ, SIG_IGN);
                                         rlimit r{rlim_t(c.sizeLimit), rlim_t(c.sizeLimit)};
                                         setrlimit(RLIMIT_FSIZE, &r);
                                         out[0] = write();
                                     }).values[0];
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(fs::exists(destination), c.status == 0);
    }
}

// A stream that fails is the output's cause (-36), whatever else the write sees: /dev/full, which
// takes no byte (with and without group lengths, whose sizes the write checks), and a stream
// that takes every byte but whose error flag is set, as by a failed operation before the write;
// for a data set and for a DICOMDIR, whose records are written in a way of their own.
TEST(WriterLongValues, AStreamThatFailsAnswersItsOwnCause) {
    testsupport::ScratchDir dir("long-values-stream");
    for (const std::string& source :
         {testsupport::corpusFile("CT_small.dcm"), testsupport::corpusFile("dicomdirtests/DICOMDIR"),
          testsupport::corpusFile("dicomdirtests/DICOMDIR-empty.dcm")}) {
        SCOPED_TRACE(source);
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
        ASSERT_TRUE(tree && tree->readError() == 0);
        for (bool groupLengths : {false, true}) {
            SCOPED_TRACE(groupLengths ? "/dev/full, group lengths" : "/dev/full");
            FILE* full = std::fopen("/dev/full", "wb");
            ASSERT_NE(full, nullptr);
            std::setvbuf(full, nullptr, _IONBF, 0);
            KelvoDicomOutputFileBinary writer;
            writer.useGroupLength() = groupLengths;
            writer.writeInto(full, *tree);
            EXPECT_EQ(writer.Error(), ioErr);
            std::fclose(full);
        }
        const std::string path = dir.file("flagged.dcm");
        FILE* flagged = std::fopen(path.c_str(), "wb");
        ASSERT_NE(flagged, nullptr);
        EXPECT_EQ(std::fgetc(flagged), EOF); // a read from a stream open for writing only
        ASSERT_TRUE(std::ferror(flagged));
        KelvoDicomOutputFileBinary writer;
        writer.writeInto(flagged, *tree);
        EXPECT_EQ(writer.Error(), ioErr);
        std::fclose(flagged);
        // Every byte went out: only the flag says the stream failed.
        EXPECT_GT(fs::file_size(path), fs::file_size(source) / 2);
    }
}

// The peak memory of a child process that writes the file at `source` as `how` says, in MB; -1
// when the write failed.
double childPeakMB(const std::string& source, const std::string& destination, Write how) {
    const auto a = testsupport::answersInChild<1>({-1}, [&](std::array<int32_t, 1>& out) {
        out[0] = writeFile(source, destination, kExplicitLE, how);
    });
    return a.exited && a.values[0] == 0 ? a.peakMB : -1;
}

// A value kept in its file is copied in blocks, never held: writing a 64 MB one costs about what
// writing a 4 MB one does (held, it would cost three times its size).
TEST(WriterLongValues, AValueKeptInItsFileIsWrittenWithoutBeingHeld) {
    Fixtures& f = Fixtures::get();
    ASSERT_EQ(f.problem(), "");
    testsupport::ScratchDir dir("long-values-memory");
    for (Write how : {Write::asRead, Write::anonymisedInPlace, Write::anonymisedCopy}) {
        SCOPED_TRACE(nameOf(how));
        const double small = childPeakMB(f.file("small.dcm"), dir.file("small.dcm"), how);
        const double big = childPeakMB(f.file("big.dcm"), dir.file("big.dcm"), how);
        ASSERT_GT(small, 0);
        ASSERT_GT(big, 0);
        EXPECT_LT(big - small, 24.0) << small << " MB, then " << big << " MB";
        EXPECT_GT(fs::file_size(dir.file("big.dcm")), uintmax_t(64) << 20);
    }
}

} // namespace
