// The meta group as files hold it: with and without a group length, a group length that lies (too
// short, too long) or is stored as US, in implicit VR with and without the preamble, and before
// data sets whose first group (0x0200, 0x0202) reads as group 0x0002 in the other byte order.
// Each file reads as dcmdump reads it, element for element (where dcmdump cannot read one, as
// the same file with a sound meta group), and written in the three syntaxes reads back as the
// same elements, here and in dcmdump, with a fresh (0002,0000) UL first.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomDictionaries.h"
#include "PeerFixtureFolder.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kMake = R"PY(
import struct, sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filewriter import dcmwrite

out = sys.argv[1]
SOP = '1.2.840.10008.5.1.4.1.1.7'
INST = '1.2.826.0.1.3680043.2.1143.4987.11'
IMPL = '1.2.826.0.1.3680043.2.1143.107'
LE, BE, IM = '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.2', '1.2.840.10008.1.2'


def dataset(first):
    ds = Dataset()
    if first is None:
        ds.SOPClassUID = SOP
        ds.SOPInstanceUID = INST
        ds.PatientName = 'Doe^Jane'
        ds.add_new(0x00201041, 'DS', '-12.5')
        ds.Rows = 0x0102
        ds.Columns = 65521
    else:
        # Unknown tags: an implicit reader keeps them as UN bytes.
        ds.add_new((first << 16) | 0x0300, 'LO', 'ABCDE')
        ds.add_new((first << 16) | 0x0310, 'UN', b'\x01\x02\x03\x04')
        ds.add_new(0x20200010, 'US', 0x0102)
        ds.add_new(0x20500020, 'CS', 'IDENTITY')
    return ds


def write(name, syntax, first, group_length=True):
    ds = dataset(first)
    meta = FileMetaDataset()
    meta.FileMetaInformationVersion = b'\x00\x01'
    meta.MediaStorageSOPClassUID = SOP
    meta.MediaStorageSOPInstanceUID = INST
    meta.TransferSyntaxUID = syntax
    meta.ImplementationClassUID = IMPL
    meta.ImplementationVersionName = 'MAKE_PY_7'
    ds.file_meta = meta
    ds.preamble = b'\0' * 128
    ds.is_little_endian = syntax != BE
    ds.is_implicit_VR = syntax == IM
    # Written like the original, the meta group goes out exactly as given: without a group length.
    dcmwrite(f'{out}/{name}', ds, write_like_original=not group_length)


def el(g, e, vr, value, implicit=False):
    if implicit:
        return struct.pack('<HHI', g, e, len(value)) + value
    if vr in ('OB', 'OW', 'UN', 'SQ', 'UT'):
        return struct.pack('<HH', g, e) + vr.encode() + b'\0\0' + struct.pack('<I', len(value)) + value
    return struct.pack('<HH', g, e) + vr.encode() + struct.pack('<H', len(value)) + value


def uid(text):
    b = text.encode()
    return b + b'\0' if len(b) % 2 else b


def meta_bytes(syntax, implicit=False, length='UL', delta=0):
    body = (el(2, 1, 'OB', b'\0\1', implicit) + el(2, 2, 'UI', uid(SOP), implicit) +
            el(2, 3, 'UI', uid(INST), implicit) + el(2, 0x10, 'UI', uid(syntax), implicit) +
            el(2, 0x12, 'UI', uid(IMPL), implicit) + el(2, 0x13, 'SH', b'MAKE_PY_7 ', implicit))
    if length is None:
        return body
    if length == 'US':
        return el(2, 0, 'US', struct.pack('<H', len(body) + delta)) + body
    return el(2, 0, 'UL', struct.pack('<I', len(body) + delta), implicit) + body


def data_set_of(name):
    b = open(f'{out}/{name}', 'rb').read()
    (length,) = struct.unpack('<I', b[140:144])
    return b[144 + length:]


def hand(name, meta, data, preamble=True):
    open(f'{out}/{name}', 'wb').write((b'\0' * 128 + b'DICM' if preamble else b'') + meta + data)


for syntax, tag in ((LE, 'le'), (BE, 'be'), (IM, 'im')):
    write(f'plain-{tag}.dcm', syntax, None)
    write(f'g0200-{tag}.dcm', syntax, 0x0200)
    write(f'g0202-{tag}.dcm', syntax, 0x0202)
write('nolength-le.dcm', LE, None, group_length=False)
write('nolength-g0200-be.dcm', BE, 0x0200, group_length=False)
write('nolength-g0202-be.dcm', BE, 0x0202, group_length=False)

plain, plain_im, g0200 = data_set_of('plain-le.dcm'), data_set_of('plain-im.dcm'), data_set_of('g0200-be.dcm')
hand('short-le.dcm', meta_bytes(LE, delta=-24), plain)
# Short by exactly one element, by two, and ending before the transfer syntax, over little- and
# big-endian data sets (one whose first group is 0x0200).
plain_be = data_set_of('plain-be.dcm')
for delta, name in ((-18, 'short-one'), (-56, 'short-two'), (-84, 'before-0010')):
    hand(f'{name}-le.dcm', meta_bytes(LE, delta=delta), plain)
    hand(f'{name}-be.dcm', meta_bytes(BE, delta=delta), plain_be)
    hand(f'{name}-g0200-be.dcm', meta_bytes(BE, delta=delta), g0200)
hand('long-le.dcm', meta_bytes(LE, delta=40), plain)
hand('us-le.dcm', meta_bytes(LE, length='US'), plain)
hand('implicit-meta-le.dcm', meta_bytes(LE, implicit=True), plain)
hand('implicit-meta-g0200-be.dcm', meta_bytes(BE, implicit=True), g0200)
hand('implicit-meta-bare-im.dcm', meta_bytes(IM, implicit=True), plain_im, preamble=False)
hand('implicit-meta-bare-nolength-im.dcm', meta_bytes(IM, implicit=True, length=None), plain_im,
     preamble=False)
hand('bare-g0200-be.dcm', meta_bytes(BE), g0200, preamble=False)
hand('bare-nolength-g0200-be.dcm', meta_bytes(BE, length=None), g0200, preamble=False)
hand('long-g0200-be.dcm', meta_bytes(BE, delta=16), g0200)
)PY";

// The meta elements pydicom reads from each file of the folder: "file tag tag..." a line.
const char* const kListMeta = R"PY(
import glob, os, sys
import pydicom

out = sys.argv[1]
with open(f'{out}/pydicom-meta.txt', 'w') as listing:
    for path in sorted(glob.glob(f'{out}/*.dcm')):
        meta = pydicom.dcmread(path, force=True).file_meta
        listing.write(os.path.basename(path) + ''.join(' %08x' % t for t in meta.keys() if t & 0xFFFF) + '\n')
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("reader-meta-group") {
        if (!require({"dcmdump", "dcmconv"})) return;
        if (!runScript(kMake, "the meta group files could not be made")) return;
        // DCMTK's own big-endian writing of data sets whose first group is 0x0200 and 0x0202.
        runEach({"dcmconv +tb @/g0200-le.dcm @/dcmconv-g0200-be.dcm",
                 "dcmconv +tb @/g0202-le.dcm @/dcmconv-g0202-be.dcm"});
        runScript(kListMeta, "pydicom could not read the meta groups");
    }
};

treelines::Options withValues() {
    treelines::Options o;
    o.values = true;
    return o;
}

// The header's elements as the tree lines give them, group length left out (it is recomputed).
std::vector<std::string> metaLines(KelvoDicomDataTree& tree, bool values) {
    std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
    std::vector<std::string> out;
    if (!header) return {"no header"};
    treelines::Options o = values ? withValues() : treelines::Options{};
    o.groupLengths = false;
    treelines::walkElements(header->Dictionary(), header->getRootOfItems(), 0x0002, "", o, out);
    return out;
}

// dcmdump's meta group in the same form.
std::vector<std::string> dcmdumpMeta(const std::string& file, bool groupLength = false) {
    std::istringstream in(testsupport::run("dcmdump -q '" + file + "' 2>/dev/null"));
    std::vector<std::string> out;
    bool meta = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# Dicom-Meta-Information-Header", 0) == 0) meta = true;
        if (line.rfind("# Dicom-Data-Set", 0) == 0) break;
        const size_t hash = line.rfind('#');
        if (!meta || line.rfind("(0002,", 0) != 0 || hash == std::string::npos) continue;
        if (!groupLength && line.rfind("(0002,0000)", 0) == 0) continue;
        const size_t start = line.find_first_not_of(' ', hash + 1);
        out.push_back(line.substr(0, 11) + " " + line.substr(12, 2) + " " +
                      line.substr(start, line.find(',', start) - start));
    }
    return out;
}

// Whether dcmdump reads a file whole.
bool dcmdumpReads(const std::string& file) {
    int status = -1;
    testsupport::run("dcmdump -q '" + file + "' >/dev/null 2>&1", &status);
    return status == 0;
}

// Lines as an implicit reader reads the elements back: unknown tags are UN bytes, whose values
// are compared by their length (text keeps its padding there).
std::vector<std::string> asImplicit(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        const unsigned g = std::stoul(line.substr(1, 4), nullptr, 16),
                       e = std::stoul(line.substr(6, 4), nullptr, 16);
        if (line.size() > 14 && !DicmDict_Tag(uint16_t(g), uint16_t(e), 0)) {
            line.replace(12, 2, "UN");
            line = line.substr(0, line.find(" ["));
        }
    }
    return lines;
}

// The meta elements pydicom reads from a file of the folder, as "(0002,eeee)".
std::vector<std::string> pydicomMeta(const Fixtures& f, const std::string& file) {
    std::istringstream in(testsupport::readFile(f.file("pydicom-meta.txt")));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, tag;
        words >> name;
        if (name != file) continue;
        std::vector<std::string> out;
        while (words >> tag)
            out.push_back("(0002," + tag.substr(4) + ")");
        return out;
    }
    return {"not read by pydicom"};
}

// The tags of the header's elements.
std::vector<std::string> metaTags(KelvoDicomDataTree& tree) {
    std::vector<std::string> out;
    for (const std::string& line : metaLines(tree, false))
        out.push_back(line.substr(0, 11));
    return out;
}

struct Case {
    const char* file;
    // A file of the same elements whose meta group dcmdump reads, where it cannot read this one,
    // or reads elements of the data set into the meta group (a group length too long).
    const char* twin;
    bool dcmdumpReads;
};

const Case kCases[] = {
    {"plain-le.dcm", nullptr, true},
    {"plain-be.dcm", nullptr, true},
    {"plain-im.dcm", nullptr, true},
    {"nolength-le.dcm", nullptr, true},
    {"short-le.dcm", nullptr, true},
    {"long-le.dcm", "plain-le.dcm", true},
    {"us-le.dcm", "plain-le.dcm", false},
    {"implicit-meta-le.dcm", nullptr, true},
    {"implicit-meta-bare-im.dcm", nullptr, true},
    {"implicit-meta-bare-nolength-im.dcm", nullptr, true},
    {"g0200-le.dcm", nullptr, true},
    {"g0200-im.dcm", nullptr, true},
    {"g0200-be.dcm", nullptr, true},
    {"g0202-le.dcm", nullptr, true},
    {"g0202-im.dcm", nullptr, true},
    {"g0202-be.dcm", nullptr, true},
    {"dcmconv-g0200-be.dcm", nullptr, true},
    {"dcmconv-g0202-be.dcm", nullptr, true},
    {"nolength-g0202-be.dcm", nullptr, true},
    {"implicit-meta-g0200-be.dcm", nullptr, true},
    {"bare-g0200-be.dcm", nullptr, true},
    {"nolength-g0200-be.dcm", "g0200-be.dcm", false},
    {"bare-nolength-g0200-be.dcm", "g0200-be.dcm", false},
    // Group-0002 elements past a group length that is too short are meta elements, as pydicom
    // reads them; dcmdump reads those of a little-endian file into the data set (moved to its
    // meta group below) and refuses a big-endian one.
    {"short-one-le.dcm", nullptr, true},
    {"short-two-le.dcm", nullptr, true},
    {"before-0010-le.dcm", nullptr, true},
    {"short-one-be.dcm", "plain-be.dcm", false},
    {"short-two-be.dcm", "plain-be.dcm", false},
    {"before-0010-be.dcm", "plain-be.dcm", false},
    {"short-one-g0200-be.dcm", "g0200-be.dcm", false},
    {"short-two-g0200-be.dcm", "g0200-be.dcm", false},
    {"before-0010-g0200-be.dcm", "g0200-be.dcm", false},
};

// dcmdump's data set lines and meta lines of a file, the group-0002 elements it reads into the
// data set (past a short group length) moved to the meta lines.
std::pair<std::vector<std::string>, std::vector<std::string>> dcmdumpDataAndMeta(const std::string& file) {
    std::vector<std::string> data = treelines::dcmdumpLines(file), meta = dcmdumpMeta(file);
    for (auto it = data.begin(); it != data.end();) {
        if (it->rfind("(0002,", 0) != 0) {
            ++it;
            continue;
        }
        meta.push_back(*it);
        it = data.erase(it);
    }
    return {data, meta};
}

} // namespace

TEST(ReaderMetaGroup, ReadsAsDcmdump) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string file = f.file(c.file), peer = f.file(c.twin ? c.twin : c.file);
        EXPECT_EQ(dcmdumpReads(file), c.dcmdumpReads);
        auto tree = treelines::openTree(file);
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        const auto [theirData, theirMeta] = dcmdumpDataAndMeta(peer);
        EXPECT_EQ(treelines::firstDifference(treelines::lines(*tree), theirData), "");
        EXPECT_EQ(treelines::firstDifference(metaLines(*tree, false), theirMeta), "");
        EXPECT_EQ(treelines::firstDifference(metaTags(*tree), pydicomMeta(f, c.file)), "");
        if (c.twin) {
            auto twin = treelines::openTree(peer);
            ASSERT_TRUE(twin);
            EXPECT_EQ(treelines::firstDifference(treelines::lines(*tree, withValues()),
                                                 treelines::lines(*twin, withValues())),
                      "");
            EXPECT_EQ(treelines::firstDifference(metaLines(*tree, true), metaLines(*twin, true)), "");
        }
    }
}

// A group length too long over a big-endian data set whose first group is 0x0200: the data set's
// first element reads as a meta element of a length the file does not hold. Refused, as dcmdump
// refuses it, rather than read as something else.
TEST(ReaderMetaGroup, GroupLengthOverABigEndianDataSetIsRefused) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    const std::string file = f.file("long-g0200-be.dcm");
    EXPECT_FALSE(dcmdumpReads(file));
    int32_t status = 0;
    std::unique_ptr<KelvoDicomDataHeader> header(KelvoDicomDataHeader::openFile(file.c_str(), status));
    EXPECT_EQ(header, nullptr);
    EXPECT_NE(status, 0);
    EXPECT_EQ(treelines::openTree(file), nullptr);
}

TEST(ReaderMetaGroup, WrittenInEachSyntaxReadsBackEqual) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    const struct {
        const char* name;
        const char* uid;
    } syntaxes[] = {{"implicit", "1.2.840.10008.1.2"},
                    {"explicit little", "1.2.840.10008.1.2.1"},
                    {"explicit big", "1.2.840.10008.1.2.2"}};
    const std::string out = f.file("written.dcm");
    for (const Case& c : kCases) {
        auto tree = treelines::openTree(f.file(c.file));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        const std::vector<std::string> read = treelines::lines(*tree, withValues());
        const std::vector<std::string> readMeta = metaLines(*tree, true);
        // Every meta element is in the header: none is left in the data set.
        for (const std::string& line : read)
            EXPECT_NE(line.rfind("(0002,", 0), 0u) << c.file << ": " << line;
        for (const auto& s : syntaxes) {
            SCOPED_TRACE(std::string(c.file) + " written " + s.name);
            std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
            ASSERT_TRUE(header);
            header->XFerSyntax(s.uid);
            tree->Header(header.get());
            std::filesystem::remove(out);
            tree->toDicomFile(out.c_str(), 0);
            ASSERT_EQ(tree->Error(), 0);

            // A fresh group length, UL, first, whatever the source stored there.
            const std::string bytes = testsupport::readFile(out);
            ASSERT_GT(bytes.size(), 144u);
            EXPECT_EQ(bytes.substr(132, 8), std::string("\x02\x00\x00\x00UL\x04\x00", 8));
            EXPECT_TRUE(dcmdumpReads(out));
            const std::vector<std::string> theirMeta = dcmdumpMeta(out, true);
            ASSERT_FALSE(theirMeta.empty());
            EXPECT_EQ(theirMeta.front(), "(0002,0000) UL 4");

            auto back = treelines::openTree(out);
            ASSERT_TRUE(back);
            ASSERT_EQ(back->readError(), 0);
            const bool implicit = s.uid == std::string("1.2.840.10008.1.2");
            const std::vector<std::string> again = treelines::lines(*back, withValues());
            EXPECT_EQ(treelines::firstDifference(implicit ? asImplicit(again) : again,
                                                 implicit ? asImplicit(read) : read),
                      "");
            EXPECT_EQ(treelines::firstDifference(treelines::lines(*back), treelines::dcmdumpLines(out)), "");
            EXPECT_EQ(treelines::firstDifference(metaLines(*back, false), dcmdumpMeta(out)), "");
            // The meta elements as read, the transfer syntax the one written.
            std::vector<std::string> meta = metaLines(*back, true);
            std::unique_ptr<KelvoDicomDataHeader> backHeader(back->Header());
            ASSERT_TRUE(backHeader);
            EXPECT_STREQ(backHeader->getStringValueProperty(0x0010), s.uid);
            for (const std::string& line : readMeta) {
                if (line.rfind("(0002,0010)", 0) != 0) {
                    EXPECT_NE(std::find(meta.begin(), meta.end(), line), meta.end()) << line;
                }
            }
        }
    }
}

// An anonymised copy keeps every meta element pydicom reads from the source (the values of the
// implementation's own elements are anonymised, never dropped), whatever its group length says.
TEST(ReaderMetaGroup, AnonymisedCopyKeepsEveryMetaElement) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    const std::string out = f.file("anonymised.dcm");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        auto tree = treelines::openTree(f.file(c.file));
        ASSERT_TRUE(tree);
        std::unique_ptr<KelvoDicomDataTree> anonymous(tree->anonymize());
        ASSERT_TRUE(anonymous);
        std::filesystem::remove(out);
        anonymous->toDicomFile(out.c_str(), 0);
        ASSERT_EQ(anonymous->Error(), 0);
        auto back = treelines::openTree(out);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->readError(), 0);
        const std::vector<std::string> kept = metaTags(*back);
        for (const std::string& tag : pydicomMeta(f, c.file))
            EXPECT_NE(std::find(kept.begin(), kept.end(), tag), kept.end()) << tag;
    }
}
