// Items removed by index from sequences of a real file (pydicom's rtplan.dcm, its sequences made
// three items long by pydicom): the first, the middle, the last and the only one, at the top and
// nested in an item. The item group's count and HasKey say the item is gone, the tree holds what
// is left, and the file written reads back, here and in pydicom, as the file pydicom writes after
// `del` of the same item.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each case: its name, the top-level sequence, the item of it and the nested sequence holding the
// item removed (0 at the top), and the 1-based index of the item removed.
struct Case {
    const char* name;
    uint32_t top;
    int item;
    uint32_t nested;
    int32_t removed;
};

const Case kCases[] = {
    {"top-first", 0x300A0010, 0, 0, 1},
    {"top-middle", 0x300A0010, 0, 0, 2},
    {"top-last", 0x300A0010, 0, 0, 3},
    {"top-only", 0x300A0070, 0, 0, 1},
    {"nested-first", 0x300A00B0, 1, 0x300A0111, 1},
    {"nested-middle", 0x300A00B0, 1, 0x300A0111, 2},
    {"nested-last", 0x300A00B0, 1, 0x300A0111, 3},
    {"nested-only", 0x300A0070, 1, 0x300C0004, 1},
};

// items.dcm, and for each case the file pydicom writes after deleting the item.
const char* const kMake = R"PY(
import copy, sys
import pydicom

out, corpus = sys.argv[1], sys.argv[2]
CASES = [("top-first", 0x300A0010, 0, 0, 1), ("top-middle", 0x300A0010, 0, 0, 2),
         ("top-last", 0x300A0010, 0, 0, 3), ("top-only", 0x300A0070, 0, 0, 1),
         ("nested-first", 0x300A00B0, 1, 0x300A0111, 1), ("nested-middle", 0x300A00B0, 1, 0x300A0111, 2),
         ("nested-last", 0x300A00B0, 1, 0x300A0111, 3), ("nested-only", 0x300A0070, 1, 0x300C0004, 1)]

base = pydicom.dcmread(corpus + "/rtplan.dcm")
# Three items in the top sequence and in the nested one, each told apart by its values.
doses = base[0x300A0010].value
third = copy.deepcopy(doses[1])
third.DoseReferenceNumber = 3
third.DoseReferenceDescription = "THIRD"
doses.append(third)
points = base[0x300A00B0].value[0][0x300A0111].value
last = copy.deepcopy(points[1])
last.ControlPointIndex = 2
last.CumulativeMetersetWeight = 0.5
points.append(last)
base.save_as(out + "/items.dcm", write_like_original=False)

for name, top, item, nested, removed in CASES:
    ds = pydicom.dcmread(out + "/items.dcm")
    sequence = ds[top].value if not nested else ds[top].value[item - 1][nested].value
    del sequence[removed - 1]
    ds.save_as(out + "/" + name + ".dcm", write_like_original=False)
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("sequence-items-removed") {
        runScript(kMake, "the sequences could not be made");
    }
};

template <class T> std::unique_ptr<T> objectAs(Kelvo_QTObj* object, const char* name) {
    std::unique_ptr<Kelvo_QTObj> owned(object);
    if (!owned || !owned->isA(name)) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(owned.release()));
}

// The tree's lines with values and without lengths (sequences are written with undefined ones).
std::vector<std::string> valueLines(KelvoDicomDataTree& tree) {
    treelines::Options o;
    o.lengths = false;
    o.values = true;
    return treelines::lines(tree, o);
}

// Removes the case's item from `tree` through the item groups and checks what they say.
void removeItem(KelvoDicomDataTree& tree, const Case& c) {
    const uint16_t group = uint16_t(c.top >> 16), element = uint16_t(c.top);
    auto set = objectAs<KelvoDicomDataSet>(tree.getObjValue(group), "KelvoDicomDataSet");
    ASSERT_TRUE(set);
    auto sequence = objectAs<KelvoDicomDataItemGroup>(set->getObjValue(element), "KelvoDicomDataItemGroup");
    ASSERT_TRUE(sequence);
    auto check = [&](KelvoDicomDataItemGroup& items) {
        const int32_t before = items.count();
        ASSERT_GE(before, c.removed);
        items.RemoveKey(c.removed);
        EXPECT_EQ(items.Error(), 0);
        EXPECT_EQ(items.count(), before - 1);
        EXPECT_FALSE(items.HasKey(before));
        EXPECT_EQ(items.HasKey(before - 1), before > 1);
        // One past the end, 0 and a negative index remove nothing and say so.
        for (int32_t missing : {before, 0, -1}) {
            items.RemoveKey(missing);
            EXPECT_NE(items.Error(), 0) << missing;
            EXPECT_EQ(items.count(), before - 1) << missing;
        }
    };
    if (!c.nested) {
        check(*sequence);
    } else {
        auto item = objectAs<KelvoDicomDataItem>(sequence->getObjValue(c.item), "KelvoDicomDataItem");
        ASSERT_TRUE(item);
        const uint16_t innerGroup = uint16_t(c.nested >> 16);
        auto inner = objectAs<KelvoDicomDataSet>(item->getObjValue(innerGroup), "KelvoDicomDataSet");
        ASSERT_TRUE(inner);
        auto items = objectAs<KelvoDicomDataItemGroup>(inner->getObjValue(uint16_t(c.nested)),
                                                       "KelvoDicomDataItemGroup");
        ASSERT_TRUE(items);
        check(*items);
        inner->setSequenceProperty(uint16_t(c.nested), *items);
        item->setObjValue(innerGroup, inner.get());
        sequence->setObjValue(c.item, item.get());
    }
    set->setSequenceProperty(element, *sequence);
    tree.setObjValue(group, set.get());
}

} // namespace

TEST(SequenceItemsRemoved, ByIndexAsPydicomDeletesThem) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    const std::string out = f.file("ours.dcm");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto tree = treelines::openTree(f.file("items.dcm"));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        removeItem(*tree, c);
        auto theirs = treelines::openTree(f.file(std::string(c.name) + ".dcm"));
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->readError(), 0);
        // The tree holds what pydicom's does; so does the file written from it, here and in
        // pydicom.
        EXPECT_EQ(treelines::firstDifference(valueLines(*tree), valueLines(*theirs)), "");
        tree->toDicomFile(out.c_str(), 0);
        ASSERT_EQ(tree->Error(), 0);
        auto back = treelines::openTree(out);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->readError(), 0);
        EXPECT_EQ(treelines::firstDifference(valueLines(*back), valueLines(*theirs)), "");
        int status = -1;
        const std::string said = testsupport::run(
            "/usr/bin/python3 -c \"import sys, pydicom; a, b = (pydicom.dcmread(p) for p in sys.argv[1:]); "
            "sys.exit(0 if a == b else 1)\" '" +
                out + "' '" + f.file(std::string(c.name) + ".dcm") + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << said;
    }
}
