// Elements stored under a VR that contradicts the dictionary: sequence tags holding text (CS, LO)
// or bytes (OB), a name, a number and their like holding a sequence (SQ, or UN of undefined
// length), a UID held as text (a UID reader drops its spaces) and a number held as text, at the
// top and inside an item; beside them what needs no refusal: a sequence tag whose
// UN value is items, and private sequences, full and empty. Explicit syntaxes keep every element as
// stored: the output opens here and in dcmdump with every element. An implicit reader takes the VR
// from the dictionary, so an implicit write of a contradiction answers -50 and leaves no file (a
// file already at the destination as it was); the others are written and read back whole.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "TestFiles.h"
#include "TreeLines.h"
#include "WriterSyntaxes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using writertest::kExplicitBE;
using writertest::kExplicitLE;
using writertest::kImplicitLE;

// CT_small with one case each (its group lengths dropped), named <case>_top.dcm and
// <case>_item.dcm: at the top, and as the last element of an item of undefined length.
const char* const kMake = R"PY(
import copy, struct, sys
import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

out, corpus = sys.argv[1], sys.argv[2]
base = pydicom.dcmread(corpus + "/CT_small.dcm")
for t in [t for t in base.keys() if t.element == 0]:
    del base[t]
SQ_TAG, NAME, NUMBER, HOLDER = 0x00081115, 0x00100010, 0x00181244, 0x00400275


def code(value):
    item = Dataset()
    item.CodeValue = value
    return item


def implicit_item():
    body = struct.pack("<HHI", 0x0008, 0x0100, 2) + b"C7"
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body


def add(target, case):
    if case == "sq_as_cs":
        target.add_new(SQ_TAG, "CS", "AB")
    elif case == "sq_as_lo":
        target.add_new(SQ_TAG, "LO", "some text")
    elif case == "sq_as_ob":
        target.add_new(SQ_TAG, "OB", b"\1\2\3\4")
    elif case == "sq_as_un_items":
        target.add_new(SQ_TAG, "OB", implicit_item())  # made UN below
    elif case in ("name_as_sq", "name_as_un_undefined"):
        if NAME in target:
            del target[NAME]
        target.add_new(NAME, "SQ", Sequence([code("N1"), code("N2")]))
    elif case == "number_as_sq":
        target.add_new(NUMBER, "SQ", Sequence([code("U1")]))
    elif case == "uid_as_lo":
        target.add_new(0x00080062, "LO", "Agfa-Gevaert AG")
    elif case == "number_as_text":
        target.add_new(NUMBER, "LO", "12")
    elif case == "private_sq":
        target.add_new(0x00770010, "LO", "SYLMARK TEST")
        target.add_new(0x00771001, "SQ", Sequence([code("P1")]))
        target.add_new(0x00771002, "SQ", Sequence([]))


CASES = ["sq_as_cs", "sq_as_lo", "sq_as_ob", "sq_as_un_items", "name_as_sq", "name_as_un_undefined",
         "number_as_sq", "private_sq", "uid_as_lo", "number_as_text"]
for case in CASES:
    for where in ("top", "item"):
        ds = copy.deepcopy(base)
        if where == "top":
            add(ds, case)
        else:
            item = code("H1")
            add(item, case)
            item.is_undefined_length_sequence_item = True
            ds.add_new(HOLDER, "SQ", Sequence([item]))
        for tag in (NAME, NUMBER, HOLDER, 0x00771001, 0x00771002):
            for holder in [ds] + ([ds[HOLDER].value[0]] if HOLDER in ds else []):
                if tag in holder and holder[tag].VR == "SQ":
                    holder[tag].is_undefined_length = True
        path = "%s/%s_%s.dcm" % (out, case, where)
        ds.save_as(path, write_like_original=False)
        data = open(path, "rb").read()
        if case == "name_as_un_undefined":
            # Its items in implicit VR, as a UN value of undefined length holds them.
            sq = struct.pack("<HH", 0x0010, 0x0010) + b"SQ\0\0\xff\xff\xff\xff"
            assert data.count(sq) == 1
            start = data.index(sq)
            end = data.index(b"\xfe\xff\xdd\xe0\0\0\0\0", start) + 8
            un = sq[:4] + b"UN" + sq[6:] + implicit_item() + implicit_item() + data[end - 8:end]
            data = data[:start] + un + data[end:]
        if case == "sq_as_un_items":
            ob = struct.pack("<HH", SQ_TAG >> 16, SQ_TAG & 0xFFFF) + b"OB"
            assert data.count(ob) == 1
            data = data.replace(ob, ob[:4] + b"UN")
        open(path, "wb").write(data)
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("writer-contradicting-vrs") {
        require({"dcmdump"}) && runScript(kMake, "the files could not be made");
    }
};

// The elements, sequences and items of a tree, without lengths (they change with the syntax):
// in an implicit output private elements read as UN, so their VR is left out there.
std::vector<std::string> shape(KelvoDicomDataTree& tree, bool implicit) {
    treelines::Options o;
    o.lengths = false;
    o.groupLengths = false;
    o.vrOfPrivate = !implicit;
    return treelines::lines(tree, o);
}

} // namespace

TEST(WriterContradictingVRs, ExplicitKeepsThemImplicitRefusesOnlyContradictions) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    const struct {
        const char* name;
        bool contradicts; // what an implicit syntax cannot carry
    } cases[] = {
        {"sq_as_cs", true},        {"sq_as_lo", true},    {"sq_as_ob", true},
        {"sq_as_un_items", false}, {"name_as_sq", true},  {"name_as_un_undefined", true},
        {"number_as_sq", true},    {"private_sq", false}, {"uid_as_lo", true},
        {"number_as_text", true},
    };
    for (const auto& c : cases) {
        for (const char* where : {"top", "item"}) {
            const std::string name = std::string(c.name) + "_" + where + ".dcm";
            SCOPED_TRACE(name);
            auto tree = treelines::openTree(f.file(name));
            ASSERT_TRUE(tree);
            ASSERT_EQ(tree->readError(), 0);
            for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
                SCOPED_TRACE(syntax);
                const bool implicit = syntax == kImplicitLE;
                std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
                ASSERT_TRUE(header);
                header->XFerSyntax(syntax);
                tree->Header(header.get());
                const std::string out = f.file(name + "." + syntax + ".dcm");
                testsupport::writeFile(out, "what was there");
                tree->toDicomFile(out.c_str(), 0);
                if (implicit && c.contradicts) {
                    EXPECT_EQ(tree->Error(), paramErr);
                    EXPECT_TRUE(testsupport::readFile(out) == "what was there") << "the destination changed";
                    std::filesystem::remove(out);
                    tree->toDicomFile(out.c_str(), 1);
                    EXPECT_EQ(tree->Error(), paramErr);
                    EXPECT_FALSE(std::filesystem::exists(out));
                    continue;
                }
                ASSERT_EQ(tree->Error(), 0);
                auto back = treelines::openTree(out);
                ASSERT_TRUE(back);
                ASSERT_EQ(back->readError(), 0);
                // Every element read back as it was written, here and by dcmdump.
                EXPECT_EQ(treelines::firstDifference(shape(*back, implicit), shape(*tree, implicit)), "");
                EXPECT_EQ(treelines::firstDifference(treelines::lines(*back), treelines::dcmdumpLines(out)),
                          "");
            }
        }
    }
}
