// Values handed out as shared views (getObjValueShared), used as the host uses them: read where
// they lie, unshare() before a change. They must read as the independent copies they stand for,
// whichever side changes or goes first, and cost no copy until then.
#include "KelvoDicomDataSet.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomSequence.h"
#include "PlatformAtoms.h"
#include "PlatformErrors.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t kGroup = 0x3006;
constexpr uint16_t kSequence = 0x0040;
constexpr uint16_t kNumber = 0x0048;

template <class T> std::unique_ptr<T> handOut(Kelvo_Dictionary& from, int32_t key) {
    Kelvo_QTObj* o = from.getObjValueShared(key);
    EXPECT_NE(o, nullptr) << "key " << key;
    return std::unique_ptr<T>(static_cast<T*>(o));
}

// The value of an element of a set, as text.
std::string text(KelvoDicomDataSet& set, uint16_t element) {
    const char* s = set.getStringValueProperty(element);
    return s ? s : "";
}

// The number of the index-th item of a sequence.
std::string numberOf(KelvoDicomDataItemGroup& sequence, int32_t index) {
    auto item = handOut<KelvoDicomDataItem>(sequence, index);
    auto set = handOut<KelvoDicomDataSet>(*item, kGroup);
    return text(*set, kNumber);
}

// A tree whose group 3006 holds a sequence of n items, each with its number.
std::unique_ptr<KelvoDicomDataTree> treeOfItems(int n) {
    KelvoDicomDataItemGroup sequence(kSequence);
    for (int i = 1; i <= n; ++i) {
        KelvoDicomDataSet numbers(kGroup);
        numbers.setStringValueProperty(kNumber, std::to_string(i).c_str());
        KelvoDicomDataItem item;
        item.setObjValue(kGroup, &numbers);
        sequence.setObjValue(i, &item);
    }
    KelvoDicomDataSet set(kGroup);
    set.setObjValue(kSequence, &sequence);
    auto tree = std::make_unique<KelvoDicomDataTree>();
    tree->setObjValue(kGroup, &set);
    return tree;
}

using testsupport::corpusFile;

} // namespace

// A walk that reads one value of each item copies nothing; a loop that edits every item and
// stores it back copies each item once and the sequence and its set once: twice the items,
// twice the atoms copied, never the whole sequence again for each item.
TEST(SharedValues, WalksCopyNothingAndEditLoopsStayLinear) {
    auto copiedByLoop = [](int n) {
        auto tree = treeOfItems(n);
        auto untouched = handOut<KelvoDicomDataSet>(*tree, kGroup);
        auto untouchedSequence = handOut<KelvoDicomDataItemGroup>(*untouched, kSequence);

        auto set = handOut<KelvoDicomDataSet>(*tree, kGroup);
        auto sequence = handOut<KelvoDicomDataItemGroup>(*set, kSequence);
        uint64_t before = QTCopiedAtomsOnThisThread();
        for (int i = 1; i <= n; ++i)
            EXPECT_EQ(numberOf(*sequence, i), std::to_string(i));
        EXPECT_EQ(QTCopiedAtomsOnThisThread() - before, 0u) << "a walk that only reads copied atoms";

        before = QTCopiedAtomsOnThisThread();
        for (int i = 1; i <= n; ++i) {
            auto item = handOut<KelvoDicomDataItem>(*sequence, i);
            auto numbers = handOut<KelvoDicomDataSet>(*item, kGroup);
            numbers->unshare();
            numbers->setStringValueProperty(kNumber, std::to_string(-i).c_str());
            item->unshare();
            item->setObjValue(kGroup, numbers.get());
            sequence->unshare();
            sequence->setObjValue(i, item.get());
        }
        set->unshare();
        set->setObjValue(kSequence, sequence.get());
        tree->setObjValue(kGroup, set.get());
        const uint64_t copied = QTCopiedAtomsOnThisThread() - before;

        // The tree has every edit; the views taken before still read the values as they were.
        auto after = handOut<KelvoDicomDataSet>(*tree, kGroup);
        auto afterSequence = handOut<KelvoDicomDataItemGroup>(*after, kSequence);
        for (int i : {1, n / 2, n}) {
            EXPECT_EQ(numberOf(*afterSequence, i), std::to_string(-i));
            EXPECT_EQ(numberOf(*untouchedSequence, i), std::to_string(i));
        }
        return copied;
    };
    const uint64_t small = copiedByLoop(1000), large = copiedByLoop(4000);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, small * 4 + small / 4)
        << small << " atoms copied for 1000 items, " << large << " for 4000";
}

// Whatever changes the tree, values handed out before keep what they read, at every depth; and
// a change to a handed-out value never reaches the tree.
TEST(SharedValues, ChangesOfTheTreeLeaveHandedOutValuesAsTheyWere) {
    const std::vector<std::pair<const char*, std::function<void(KelvoDicomDataTree&)>>> changes = {
        {"group stored",
         [](KelvoDicomDataTree& t) {
             KelvoDicomDataSet patient(0x0010);
             patient.setStringValueProperty(0x0010, "Stored^Over");
             t.setObjValue(0x0010, &patient);
         }},
        {"group removed",
         [](KelvoDicomDataTree& t) {
             EXPECT_EQ(QTRemoveAtom(t.Dictionary(), t.FindItem(0x0010, 0)), noErr);
         }},
        {"anonymised in place", [](KelvoDicomDataTree& t) { t._anonymizeData(t); }},
        {"cleared", [](KelvoDicomDataTree& t) { t.clear(); }},
        {"written",
         [](KelvoDicomDataTree& t) {
             testsupport::ScratchDir dir("shared-values");
             uint8_t groupLengths = 1;
             t.toBinaryFile(dir.file("written.dcm").c_str(), &groupLengths);
             EXPECT_EQ(t.Error(), 0);
         }},
        {"disposed of", [](KelvoDicomDataTree&) {}},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        std::unique_ptr<KelvoDicomDataTree> tree(
            KelvoDicomDataTree::openFile(corpusFile("CT_small.dcm").c_str()));
        ASSERT_TRUE(tree && tree->qtObjIsValid());
        auto patient = handOut<KelvoDicomDataSet>(*tree, 0x0010);
        auto others = handOut<KelvoDicomDataItemGroup>(*patient, 0x1002);
        auto second = handOut<KelvoDicomDataItem>(*others, 2);
        auto ids = handOut<KelvoDicomDataSet>(*second, 0x0010);
        // The handed-out side changes too: an edited value is its own, the tree keeps its own.
        auto edited = handOut<KelvoDicomDataSet>(*second, 0x0010);
        edited->unshare();
        edited->setStringValueProperty(0x0020, "EDITED");
        auto again = handOut<KelvoDicomDataSet>(*tree, 0x0010);
        auto againOthers = handOut<KelvoDicomDataItemGroup>(*again, 0x1002);
        auto againSecond = handOut<KelvoDicomDataItem>(*againOthers, 2);
        auto againIds = handOut<KelvoDicomDataSet>(*againSecond, 0x0010);
        EXPECT_EQ(text(*againIds, 0x0020), "1234ABCD");

        change(*tree);
        if (std::string(name) == "disposed of") tree.reset();
        for (KelvoDicomDataSet* set : {patient.get(), again.get()})
            EXPECT_EQ(text(*set, 0x0010), "CompressedSamples^CT1");
        EXPECT_EQ(others->count(), 2);
        EXPECT_EQ(text(*ids, 0x0020), "1234ABCD");
        EXPECT_EQ(text(*againIds, 0x0020), "1234ABCD");
        EXPECT_EQ(text(*edited, 0x0020), "EDITED");
        auto first = handOut<KelvoDicomDataItem>(*againOthers, 1);
        auto firstIds = handOut<KelvoDicomDataSet>(*first, 0x0010);
        EXPECT_EQ(text(*firstIds, 0x0020), "ABCD1234");
    }
}

// A tree released before its values: views of most of it keep reading its atoms where they lie
// (the tree is not copied again), small views take their own copies at once, and the atoms go
// with the last view. No view joins a released tree: what is taken from it then is a copy.
TEST(SharedValues, ATreeReleasedFirstLeavesItsAtomsToItsLargeViews) {
    auto tree = treeOfItems(500);
    auto set = handOut<KelvoDicomDataSet>(*tree, kGroup);
    auto sequence = handOut<KelvoDicomDataItemGroup>(*set, kSequence);
    auto item = handOut<KelvoDicomDataItem>(*sequence, 7);
    EXPECT_TRUE(set->shared() && sequence->shared() && item->shared());

    const uint64_t before = QTCopiedAtomsOnThisThread();
    tree.reset();
    const uint64_t copied = QTCopiedAtomsOnThisThread() - before;
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, 20u) << "only the small item was copied";
    EXPECT_TRUE(set->shared() && sequence->shared());
    EXPECT_FALSE(item->shared() || item->borrowed());
    EXPECT_EQ(numberOf(*sequence, 500), "500");
    auto numbers = handOut<KelvoDicomDataSet>(*item, kGroup);
    EXPECT_EQ(text(*numbers, kNumber), "7");

    auto late = handOut<KelvoDicomDataItem>(*sequence, 9);
    EXPECT_FALSE(late->shared() || late->borrowed());
    set.reset();
    EXPECT_EQ(numberOf(*sequence, 9), "9");
    // A change of the last view makes it its own copy, and the released atoms go.
    sequence->unshare();
    EXPECT_FALSE(sequence->shared() || sequence->borrowed());
    KelvoDicomDataItem empty;
    sequence->setObjValue(1, &empty);
    EXPECT_EQ(sequence->count(), 500);
    EXPECT_EQ(numberOf(*sequence, 2), "2");
    auto lateNumbers = handOut<KelvoDicomDataSet>(*late, kGroup);
    EXPECT_EQ(text(*lateNumbers, kNumber), "9");
}

// Several views of one atom are measured alike: two views of one item both take their own copies
// when the tree goes, and two views of its sequence both keep reading the released atoms.
TEST(SharedValues, ViewsOfOneAtomAreMeasuredAlike) {
    auto tree = treeOfItems(300);
    auto set = handOut<KelvoDicomDataSet>(*tree, kGroup);
    auto sequence = handOut<KelvoDicomDataItemGroup>(*set, kSequence);
    auto again = handOut<KelvoDicomDataItemGroup>(*set, kSequence);
    auto item = handOut<KelvoDicomDataItem>(*sequence, 300);
    auto same = handOut<KelvoDicomDataItem>(*again, 300);
    ASSERT_TRUE(sequence->shared() && again->shared() && item->shared() && same->shared());

    tree.reset();
    EXPECT_TRUE(set->shared() && sequence->shared() && again->shared());
    EXPECT_FALSE(item->shared() || same->shared());
    auto numbers = handOut<KelvoDicomDataSet>(*same, kGroup);
    EXPECT_EQ(text(*numbers, kNumber), "300");
    EXPECT_EQ(numberOf(*again, 299), "299");
}
