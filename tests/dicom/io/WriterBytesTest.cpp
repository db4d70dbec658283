// The Part 10 writer puts out every element exactly as the element's own node writes it: files of
// the corpus and files made by pydicom, DCMTK and GDCM (private blocks, nested and empty items and
// sequences, odd lengths, every kind of number, big endian and implicit VR), written with and
// without group lengths, match byte for byte a reference built element by element from the nodes.
#include "KelvoDicomData.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::run;

void putTag(std::string& out, uint16_t group, uint16_t element, bool big) {
    const uint8_t b[4] = {uint8_t(big ? group >> 8 : group), uint8_t(big ? group : group >> 8),
                          uint8_t(big ? element >> 8 : element), uint8_t(big ? element : element >> 8)};
    out.append(reinterpret_cast<const char*>(b), 4);
}

void put32(std::string& out, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i)
        out += char(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// What the node of an element writes after its tag.
std::string nodeBytes(KelvoDicomDataNode& node, uint32_t flags) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    uint8_t f8 = uint8_t(flags);
    node.flushToBinary(f, &f8);
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

// An element as its file holds it: up to the end of its value, or of its fragments' delimiter.
std::string sourceBytes(const std::string& source, const qtAtomNodeHeader& header) {
    size_t end = size_t(header.valuePosition);
    if (header.length != kDicomUndefinedLength) {
        end += header.length;
    } else {
        while (end + 8 <= source.size()) {
            const auto at = [&](size_t i) { return uint32_t(uint8_t(source[end + i])); };
            const bool last = at(2) == 0xDD && at(3) == 0xE0;
            end += 8 + (at(4) | at(5) << 8 | at(6) << 16 | at(7) << 24);
            if (last) break;
        }
    }
    EXPECT_LE(end, source.size());
    return source.substr(size_t(header.elementPosition), end - size_t(header.elementPosition));
}

std::string referenceGroup(const std::string& source, QTAtomContainer c, QTAtom group, uint32_t flags);

std::string referenceSequence(const std::string& source, QTAtomContainer c, QTAtom sequence, uint32_t flags) {
    const bool big = flags & kDicomWriteBigEndian;
    std::string out;
    if (!(flags & kDicomWriteImplicitVR)) out.append("SQ\0\0", 4);
    const bool hasItems = QTCountChildrenOfType(c, sequence, kDicomItemAtom) > 0;
    put32(out, hasItems ? kDicomUndefinedLength : 0, big);
    if (!hasItems) return out;
    for (QTAtom item = 0; QTNextChildAnyType(c, sequence, item, &item) == noErr && item;) {
        if (DicmUtils_AtomType(c, item) != kDicomItemAtom) continue;
        const bool hasGroups = QTCountChildrenOfType(c, item, kDicomGroupAtom) > 0;
        putTag(out, 0xFFFE, 0xE000, big);
        put32(out, hasGroups ? kDicomUndefinedLength : 0, big);
        if (!hasGroups) continue;
        for (QTAtom g = 0; QTNextChildAnyType(c, item, g, &g) == noErr && g;)
            if (DicmUtils_AtomType(c, g) == kDicomGroupAtom) out += referenceGroup(source, c, g, flags);
        putTag(out, 0xFFFE, 0xE00D, big);
        put32(out, 0, big);
    }
    putTag(out, 0xFFFE, 0xE0DD, big);
    put32(out, 0, big);
    return out;
}

// A group element by element, each through a node read from the tree; its group length (when
// asked for) the size of what follows.
std::string referenceGroup(const std::string& source, QTAtomContainer c, QTAtom group, uint32_t flags) {
    const bool big = flags & kDicomWriteBigEndian;
    const uint16_t number = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, group));
    std::string content;
    for (QTAtom child = 0; QTNextChildAnyType(c, group, child, &child) == noErr && child;) {
        const QTAtomType type = DicmUtils_AtomType(c, child);
        const QTAtomID id = DicmUtils_AtomID(c, child);
        if (id == kDicomZeroID || (type != kDicomElementAtom && type != kDicomSequenceAtom)) continue;
        putTag(content, number, uint16_t(id), big);
        if (type == kDicomSequenceAtom) {
            content += referenceSequence(source, c, child, flags);
            continue;
        }
        qtAtomNodeHeader header{};
        int32_t status = 0;
        EXPECT_TRUE(DicmUtils_NodeInfo(header, c, child, status));
        const char vr[3] = {header.vr[0], header.vr[1], 0};
        KelvoDicomDataNode node;
        KelvoDicomDataNode::read(c, child, vr, node);
        if (node.qtObjIsValid()) {
            content += nodeBytes(node, flags);
        } else if (QTFindChildByIndex(c, child, kDicomMediaFileAtom, 1, nullptr)) {
            // A value that stayed in its file (written in the file's own encoding) is copied from
            // there, tag and all.
            content.resize(content.size() - 4);
            content += sourceBytes(source, header);
        } else {
            // An element without values: an empty value of its representation.
            KelvoDicomDataNode empty(vr);
            content += nodeBytes(empty, flags);
        }
    }
    if (!(flags & kDicomWriteGroupLength)) return content;
    std::string out;
    putTag(out, number, 0, big);
    if (flags & kDicomWriteImplicitVR) {
        put32(out, 4, big);
    } else {
        out += "UL";
        out += big ? std::string("\0\4", 2) : std::string("\4\0", 2);
    }
    put32(out, uint32_t(content.size()), big);
    return out + content;
}

// Every group after the file meta information, in the encoding of the tree's header.
std::string referenceDataSet(const std::string& source, KelvoDicomDataTree& tree, bool groupLengths) {
    std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
    uint32_t flags = groupLengths ? uint32_t(kDicomWriteGroupLength) : 0u;
    if (header->Implicit()) flags |= kDicomWriteImplicitVR;
    if (header->Swap()) flags |= kDicomWriteBigEndian;
    QTAtomContainer c = tree.Dictionary();
    std::string out;
    for (QTAtom g = 0; QTNextChildAnyType(c, 0, g, &g) == noErr && g;)
        if (DicmUtils_AtomType(c, g) == kDicomGroupAtom &&
            DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, g)) != 2)
            out += referenceGroup(source, c, g, flags);
    return out;
}

// Writes the tree with and without group lengths and compares its data set with the reference
// (`source`: the bytes of the file it was read from); the file meta information before it ends
// where its own group length says.
void expectSameBytes(KelvoDicomDataTree& tree, const std::string& source,
                     const testsupport::ScratchDir& scratch) {
    for (uint8_t groupLengths : {0, 1}) {
        SCOPED_TRACE(groupLengths ? "with group lengths" : "without group lengths");
        const std::string out = scratch.file("written.dcm");
        tree.toDicomFile(out.c_str(), groupLengths);
        ASSERT_EQ(tree.Error(), 0);
        const std::string written = testsupport::readFile(out);
        const std::string expected = referenceDataSet(source, tree, groupLengths != 0);
        ASSERT_GT(written.size(), 144u + expected.size());
        ASSERT_EQ(written.compare(128, 4, "DICM"), 0);
        const auto meta = [&](size_t i) { return uint32_t(uint8_t(written[140 + i])) << (8 * i); };
        EXPECT_EQ(144u + (meta(0) | meta(1) | meta(2) | meta(3)), written.size() - expected.size());
        const std::string dataSet = written.substr(written.size() - expected.size());
        if (dataSet == expected) continue;
        size_t at = 0;
        while (dataSet[at] == expected[at])
            ++at;
        ADD_FAILURE() << "the data set differs from byte " << at << " of " << expected.size();
    }
}

void expectSameBytes(const std::string& path, const testsupport::ScratchDir& scratch) {
    SCOPED_TRACE(path);
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    ASSERT_TRUE(tree && tree->readError() == 0);
    expectSameBytes(*tree, testsupport::readFile(path), scratch);
}

TEST(WriterBytes, CorpusFilesMatchTheirNodesByteForByte) {
    testsupport::ScratchDir scratch("writer-bytes-corpus");
    // Native pixel data in each encoding, nested and private sequences, empty values, waveforms.
    for (const char* name :
         {"CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm",
          "ExplVR_BigEnd.dcm", "rtstruct.dcm", "rtplan.dcm", "rtdose.dcm", "nested_priv_SQ.dcm",
          "priv_SQ.dcm", "reportsi.dcm", "reportsi_with_empty_number_tags.dcm", "test-SR.dcm",
          "waveform_ecg.dcm", "SC_rgb_small_odd.dcm", "empty_charset_LEI.dcm", "liver_1frame.dcm",
          "UN_sequence.dcm"})
        expectSameBytes(std::string(testsupport::pydicomTestFiles()) + "/" + name, scratch);
}

// Every kind of value, at odd and even lengths, in a private block and nested items, made by
// pydicom; DCMTK and GDCM then write it in the other encodings.
const char* const kMaker = R"PY(
import sys, os
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.77.1'
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset(); ds.file_meta = meta
ds.is_little_endian = True; ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.PatientName = 'ODD^NAME'
ds.PatientID = ''
ds.StudyInstanceUID = '1.2.3.45'
ds.ImageType = ['ORIGINAL', 'PRIMARY', 'X']
ds.add_new(0x00181310, 'US', [0, 65535, 7, 3])
ds.add_new(0x00280106, 'SS', -32768)
ds.add_new(0x00209165, 'AT', [0x00100010, 0x7FE00010])
ds.add_new(0x00186028, 'FD', [-1.5e300, 3.25])
ds.add_new(0x00089459, 'FL', -0.125)
ds.add_new(0x00180086, 'IS', ['1', '-22', '333'])
ds.private_block(0x0029, 'SCALE ODDS', create=True)
block = ds.private_block(0x0029, 'SCALE ODDS')
block.add_new(0x01, 'SL', [-2147483648, 2147483647])
block.add_new(0x02, 'UL', 4294967295)
block.add_new(0x03, 'OB', b'\x01\x02\x03')
block.add_new(0x04, 'OW', b'\x01\x02\x03\x04\x05\x06')
block.add_new(0x05, 'OF', b'\x00\x00\x80\x3f\x00\x00\x00\xc0')
block.add_new(0x06, 'UN', b'\x10\x20\x30\x40')
block.add_new(0x07, 'LT', 'odd text')
block.add_new(0x08, 'UT', 'even  ')
inner = Dataset()
inner.add_new(0x00081150, 'UI', '1.2.3')
inner.add_new(0x00081155, 'UI', '1.2.3.4')
deep = Dataset()
deep.CodeValue = 'C1'
deep.CodeMeaning = 'x'
inner.ConceptNameCodeSequence = Sequence([deep, Dataset()])
outer = Dataset()
outer.ReferencedSOPSequence = Sequence([inner])
outer.ReferencedStudySequence = Sequence([])
outer.add_new(0x00091010, 'LO', 'PRIV')
outer.add_new(0x00091011, 'US', 9)
ds.ReferencedImageSequence = Sequence([outer, Dataset(), inner])
ds.BitsAllocated = 16; ds.Rows = 3; ds.Columns = 3; ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'; ds.BitsStored = 12; ds.HighBit = 11
ds.PixelRepresentation = 0
ds.PixelData = bytes(range(18))
ds.save_as(os.path.join(sys.argv[1], 'mixed.dcm'), write_like_original=False)
)PY";

TEST(WriterBytes, MadeFilesInEveryEncodingMatchTheirNodesByteForByte) {
    testsupport::ScratchDir scratch("writer-bytes-made");
    const std::string dir = testsupport::makePeerFixtures(scratch, kMaker);
    ASSERT_FALSE(dir.empty());
    const std::string mixed = dir + "/mixed.dcm";
    struct Made {
        const char* name;
        const char* command;
    };
    const Made made[] = {{"dcmtk-big.dcm", "dcmconv +tb"},
                         {"dcmtk-implicit.dcm", "dcmconv +ti"},
                         {"gdcm-implicit.dcm", "gdcmconv --implicit"}};
    std::vector<std::string> files = {mixed};
    for (const Made& m : made) {
        const std::string file = dir + "/" + m.name;
        int status = -1;
        run(std::string(m.command) + " '" + mixed + "' '" + file + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << m.command;
        files.push_back(file);
    }
    for (const std::string& file : files)
        expectSameBytes(file, scratch);
}

// Values put into a tree in memory, of every shape a node can hold: text with and without room
// for its terminator, empty or without a value, numbers of several values, raw data of odd length;
// in each encoding.
TEST(WriterBytes, ValuesMadeInMemoryMatchTheirNodesByteForByte) {
    testsupport::ScratchDir scratch("writer-bytes-memory");
    KelvoDicomDocument tree;
    KelvoDicomDataSet set(0x0029);
    uint16_t element = 0x1000;
    auto add = [&](const char* vr, const std::function<void(KelvoDicomDataNode&)>& fill) {
        KelvoDicomDataNode node(vr);
        fill(node);
        set.setProperty(element++, vr, node);
        EXPECT_EQ(set.Error(), 0) << vr;
    };
    auto bytes = [](const char* data, size_t size) {
        Handle h = NewHandle(int32_t(size));
        std::memcpy(*h, data, size);
        return h;
    };
    auto append = [&](KelvoDicomDataNode& node, const char* data, size_t size) {
        Handle h = bytes(data, size);
        node.Append(h);
        DisposeHandle(h);
    };
    set.setStringValueProperty(0x0010, "MEMORY");
    add("LO", [](KelvoDicomDataNode& n) { n.strValue("ODD"); });
    add("LO", [](KelvoDicomDataNode& n) { n.strValue("EVEN"); });
    add("UI", [](KelvoDicomDataNode& n) { n.strValue("1.2.3"); });
    add("LT", [](KelvoDicomDataNode& n) { n.strValue(""); });
    add("LT", [](KelvoDicomDataNode& n) { n.strValue(nullptr); });
    add("US", [](KelvoDicomDataNode& n) {
        for (uint16_t v : {0, 1, 65535})
            n.usValueSet(v, -1);
    });
    add("SS", [](KelvoDicomDataNode& n) { n.shortValueSet(-2, -1); });
    add("SL", [](KelvoDicomDataNode& n) {
        n.longValueSet(-70000, -1);
        n.longValueSet(70000, -1);
    });
    add("UL", [](KelvoDicomDataNode& n) { n.ulValueSet(0xDEADBEEF, -1); });
    add("FL", [](KelvoDicomDataNode& n) { n.floatValueSet(-0.5f, -1); });
    add("FD", [](KelvoDicomDataNode& n) {
        n.doubleValueSet(1e300, -1);
        n.doubleValueSet(-3.25, -1);
    });
    add("AT", [](KelvoDicomDataNode& n) {
        const AttributeTagRecord tag{0x7FE0, 0x0010};
        n.atValueSet(&tag, -1);
    });
    add("OB", [&](KelvoDicomDataNode& n) { append(n, "\1\2\3", 3); });
    add("OW", [&](KelvoDicomDataNode& n) { append(n, "\1\2\3\4\5\6", 6); });
    add("OF", [&](KelvoDicomDataNode& n) { append(n, "\0\0\x80\x3f", 4); });
    add("UN", [&](KelvoDicomDataNode& n) { append(n, "\x10\x20", 2); });
    tree.setObjValue(0x0029, &set);
    for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2"}) {
        SCOPED_TRACE(syntax);
        std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
        header->XFerSyntax(syntax);
        tree.Header(header.get());
        expectSameBytes(tree, std::string(), scratch);
    }
}

// A value its node writes shorter than the tree says (text held in two values: the node writes
// the first) is refused (-50: no source element failed), not written short, whether it lies in the
// data set or in an item, with group lengths or without; nothing is left at the path.
TEST(WriterBytes, AValueWrittenShorterThanItsTreeSaysIsRefused) {
    testsupport::ScratchDir scratch("writer-bytes-short");
    auto twoTexts = [](KelvoDicomDataSet& set) {
        KelvoDicomDataNode node("SH");
        node.strValue("A");
        Handle h = NewHandle(3);
        std::memcpy(*h, "BC", 3);
        node.Append(h);
        DisposeHandle(h);
        set.setStringValueProperty(0x0010, "SHORT");
        set.setProperty(0x1001, "SH", node);
        ASSERT_EQ(set.Error(), 0);
    };
    for (bool nested : {false, true}) {
        KelvoDicomDocument tree;
        KelvoDicomDataSet set(0x0029);
        if (nested) {
            KelvoDicomDataSet inner(0x0029);
            twoTexts(inner);
            KelvoDicomDataItem item;
            item.setObjValue(0x0029, &inner);
            KelvoDicomDataItemGroup sequence(0x1002);
            sequence.setObjValue(0, &item);
            set.setStringValueProperty(0x0010, "SHORT");
            ASSERT_EQ(set.setSequenceProperty(0x1002, sequence), 0);
        } else {
            twoTexts(set);
        }
        tree.setObjValue(0x0029, &set);
        for (uint8_t groupLengths : {0, 1}) {
            const std::string out = scratch.file("short.dcm");
            tree.toDicomFile(out.c_str(), groupLengths);
            EXPECT_EQ(tree.Error(), paramErr) << nested << int(groupLengths);
            EXPECT_FALSE(std::filesystem::exists(out)) << nested << int(groupLengths);
        }
    }
}

} // namespace
