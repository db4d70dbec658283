// Tests of the foundation's containers: growth, out-of-range throws, edits, ranges and ownership.
#include "VUXContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using VUX::VUXArray;
using VUX::VUXContainer;
using VUX::VUXList;
using VUX::VUXObject;
using VUX::VUXRange;

// An object that counts the live instances of its class, to show who deletes what.
class Counted : public VUXObject {
  public:
    // Both constructors add to live and the destructor subtracts, so live always equals the number
    // of Counted objects in existence. That makes clones, deletions and leaks visible. The valid
    // flag lets a test build an object that isValid rejects.
    explicit Counted(int v = 0, bool valid = true) : value(v), _valid(valid) { ++live; }
    Counted(Counted const& o) : VUXObject(o), value(o.value), _valid(o._valid) { ++live; }
    ~Counted() override { --live; }
    const char* className() const override { return "Counted"; }
    bool isValid() const override { return _valid; }
    int value;
    static inline int live = 0;

  protected:
    // Cloning goes through the copy constructor, so every clone a container makes is counted.
    VUXObject* _clone() const override { return new Counted(*this); }

  private:
    bool _valid;
};

// The cast is only meaningful for containers filled with Counted objects.
int valueAt(VUXContainer<VUXObject*> const& c, int64_t i) {
    return static_cast<Counted*>(c.item(i))->value;
}

// The uid attribute differs on every run. This finds " uid=\"" and then the closing quote six
// characters on, and erases from the space through that quote so the expected texts can be fixed
// strings.
std::string describe(VUXObject const& o) {
    std::ostringstream out;
    o.readableDescription(out);
    std::string s = out.str();
    const size_t a = s.find(" uid=\"");
    const size_t b = s.find('"', a + 6);
    return s.erase(a, b + 1 - a);
}

template <typename C> void fill(C& c, std::initializer_list<int64_t> values) {
    for (int64_t v : values)
        c.append(v);
}

// A growable list made with capacity 0 grows by exactly what each append needs, so after every
// append its capacity equals its count and it reports itself filled. A fixed list of capacity 2
// refuses both a third item and a resize.
TEST(VUXList, CapacityGrowthAndLimits) {
    VUXList<int64_t> growing(0, true);
    for (int64_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(growing.append(i * 10));
        EXPECT_EQ(growing.capacity(), growing.count());
    }
    EXPECT_TRUE(growing.isFilled());
    EXPECT_EQ(growing.item(4), 40);
    EXPECT_EQ(growing[2], 20);

    VUXList<int64_t> fixed(2, false);
    EXPECT_TRUE(fixed.append(1));
    EXPECT_TRUE(fixed.append(2));
    EXPECT_FALSE(fixed.append(3));
    EXPECT_EQ(fixed.count(), 2);
    EXPECT_FALSE(fixed.resize(5));
}

// Both -1 and the count (2) are out of range for item and remove, and each throws
// std::out_of_range with the container's message. A container of objects uses a different message.
TEST(VUXContainers, OutOfRangeAccessThrows) {
    VUXList<int64_t> list;
    VUXArray<int64_t> array;
    fill(list, {1, 2});
    fill(array, {1, 2});
    for (VUXContainer<int64_t>* c :
         {static_cast<VUXContainer<int64_t>*>(&list), static_cast<VUXContainer<int64_t>*>(&array)}) {
        for (int64_t i : {int64_t(-1), int64_t(2)}) {
            try {
                c->item(i);
                ADD_FAILURE() << "no exception at " << i;
            } catch (std::out_of_range const& e) {
                EXPECT_STREQ(e.what(), "Out of Range Exception raised from a Container Object");
            }
            EXPECT_THROW(c->remove(i), std::out_of_range);
        }
        EXPECT_THROW(c->_insert(2, 9), std::out_of_range); // inserting at count: use append
    }
    VUXArray<VUXObject*> objects;
    try {
        objects.item(0);
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "Out of Range Exception raised from a Container of Objects Object");
    }
}

// Inserting at index i puts the new item before the old item i. Traced: {1, 2, 3} becomes {0, 1,
// 2, 3} after _insert(0, 0), then {0, 1, 9, 2, 3} after _insert(2, 9). _indexOfItem returns -1
// when nothing matches.
TEST(VUXContainers, InsertRemoveAndSearch) {
    VUXList<int64_t> list;
    VUXArray<int64_t> array;
    for (VUXContainer<int64_t>* c :
         {static_cast<VUXContainer<int64_t>*>(&list), static_cast<VUXContainer<int64_t>*>(&array)}) {
        c->append(7);
        EXPECT_EQ(c->item(0), 7);
        EXPECT_EQ(c->remove(0), 7);
        EXPECT_TRUE(c->isEmpty());
        fill(*c, {1, 2, 3});
        c->_insert(0, 0); // the new head
        c->_insert(2, 9);
        ASSERT_EQ(c->count(), 5);
        const int64_t expected[] = {0, 1, 9, 2, 3};
        for (int64_t i = 0; i < 5; ++i)
            EXPECT_EQ(c->item(i), expected[i]) << c->className() << " " << i;
        EXPECT_EQ(c->_indexOfItem(9), 2);
        EXPECT_EQ(c->_indexOfItem(42), -1);
        EXPECT_EQ(c->remove(2), 9);
        EXPECT_EQ(c->item(2), 2);
        EXPECT_EQ(c->item(c->count() - 1), 3);
    }
}

// Ranges include both ends: (3, 4) copies 13 and 14, and (1, 2) cuts out 11 and 12. The cut items
// go into a new container that is not resizable, and the rest close up as {10, 13, 14}.
TEST(VUXContainers, RangesMoveAndCopy) {
    VUXList<int64_t> list;
    VUXArray<int64_t> array;
    for (VUXContainer<int64_t>* c :
         {static_cast<VUXContainer<int64_t>*>(&list), static_cast<VUXContainer<int64_t>*>(&array)}) {
        fill(*c, {10, 11, 12, 13, 14});
        std::unique_ptr<VUXContainer<int64_t>> copied(c->_copy(VUXRange<int64_t>(3, 4)));
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->count(), 2);
        EXPECT_EQ(copied->item(0), 13);

        std::unique_ptr<VUXContainer<int64_t>> removed(c->_remove(VUXRange<int64_t>(1, 2)));
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->count(), 2);
        EXPECT_FALSE(removed->isResizable());
        EXPECT_EQ(removed->item(0), 11);
        EXPECT_EQ(removed->item(1), 12);
        ASSERT_EQ(c->count(), 3);
        EXPECT_EQ(c->item(0), 10);
        EXPECT_EQ(c->item(1), 13);
        EXPECT_EQ(c->item(2), 14);
        c->append(15); // the links and slots still hold together after the cut
        EXPECT_EQ(c->item(3), 15);

        // A range ending past the last item fails with -107 (end 9 on three items). A range whose
        // start is after its end fails with -50. Either way nothing is returned.
        EXPECT_EQ(c->_remove(VUXRange<int64_t>(2, 9)), nullptr);
        EXPECT_EQ(c->error(), -107);
        EXPECT_EQ(c->_remove(VUXRange<int64_t>(2, 1)), nullptr);
        EXPECT_EQ(c->error(), -50);

        // The range 0 to count - 1 covers every item: all four move out and the source is left
        // empty.
        std::unique_ptr<VUXContainer<int64_t>> all(c->_remove(VUXRange<int64_t>(0, c->count() - 1)));
        EXPECT_EQ(all->count(), 4);
        EXPECT_TRUE(c->isEmpty());
    }

    // _isSuitableSegment also rejects a range whose start equals its end (-50). A range ending at
    // the count rather than the last index fails with 80.
    VUXList<int64_t> five;
    fill(five, {1, 2, 3, 4, 5});
    EXPECT_FALSE(five._isSuitableSegment(VUXRange<int64_t>(2, 2)));
    EXPECT_EQ(five.error(), -50);
    EXPECT_FALSE(five._isSuitableSegment(VUXRange<int64_t>(3, 5)));
    EXPECT_EQ(five.error(), 80);
    EXPECT_TRUE(five._isSuitableSegment(VUXRange<int64_t>(0, 4)));
}

// Equality compares items, and a copy-constructed list or array compares equal to its source.
TEST(VUXContainers, CompareCopyAndForms) {
    VUXList<int64_t> a, b;
    EXPECT_TRUE(a == b);
    fill(a, {1, 2});
    fill(b, {1, 3});
    EXPECT_FALSE(a == b);
    VUXList<int64_t> c(a);
    EXPECT_TRUE(c == a);
    VUXArray<int64_t> arrayCopy;
    fill(arrayCopy, {5});
    VUXArray<int64_t> other(arrayCopy);
    EXPECT_TRUE(other == arrayCopy);
    EXPECT_TRUE(other.isValid());
    EXPECT_FALSE(VUXArray<int64_t>().isValid()); // no storage yet

    std::ostringstream empty;
    empty << VUXList<int64_t>();
    EXPECT_EQ(empty.str(), std::string(".VCN\x01\x00\0\0\0\0\0\0\0\0", 14));
    // Each int64_t item adds 8 bytes to the 14 bytes of the empty form: 14 + 2 * 8 = 30.
    std::ostringstream two;
    two << a;
    EXPECT_EQ(two.str(), std::string(".VCN\x01\x00\x02\0\0\0\0\0\0\0"
                                     "\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0",
                                     30));

    // The readable form gives count and capacity, then one item line per item. A capacity-4 list
    // shows its capacity with no items, and a list grown by two appends shows Capacity=2.
    EXPECT_EQ(describe(VUXList<int64_t>(4, true)),
              "<Object\tclass=VUXList valid=\"YES\" Error=\"0\">\nCount=0;Capacity=4;\n</Object>\n");
    EXPECT_EQ(describe(a), "<Object\tclass=VUXList valid=\"YES\" Error=\"0\">\nCount=2;Capacity=2;\n"
                           "item[0]=1;\nitem[1]=2;\n</Object>\n");
    // A range item writes its own form, the 3 bytes "0 1", after the 14-byte header, giving 17
    // bytes. The same text appears in its description line.
    VUXList<VUXRange<int64_t>> ranges;
    ranges.append(VUXRange<int64_t>(0, 1));
    std::ostringstream rangeForm;
    rangeForm << ranges; // items that are objects write their own forms
    EXPECT_EQ(rangeForm.str(), std::string(".VCN\x01\x00\x01\0\0\0\0\0\0\0"
                                           "0 1",
                                           17));
    EXPECT_EQ(describe(ranges), "<Object\tclass=VUXList valid=\"YES\" Error=\"0\">\nCount=1;Capacity=1;\n"
                                "item[0]=0 1;\n</Object>\n");
    // A null char* item is described as NULL.
    VUXList<char*> texts;
    texts.append(nullptr);
    EXPECT_EQ(describe(texts), "<Object\tclass=VUXList valid=\"YES\" Error=\"0\">\nCount=1;Capacity=1;\n"
                               "item[0]=NULL;\n</Object>\n");
}

// Appending with true hands ownership to the array. Appending by reference stores a clone, so 4
// owned objects, the prototype and its clone make 6 live.
TEST(VUXObjectArray, OwnsAndHandsOverItsObjects) {
    Counted::live = 0;
    {
        VUXArray<VUXObject*> array;
        for (int i = 0; i < 4; ++i) {
            VUXObject* o = new Counted(i);
            ASSERT_TRUE(array.append(o, true));
        }
        Counted prototype(9);
        EXPECT_TRUE(array.append(prototype)); // a clone goes in
        EXPECT_EQ(Counted::live, 6);

        // An invalid object is refused and, when asked, deleted.
        VUXObject* invalid = new Counted(-1, false);
        // The pointer is passed by reference: when the array refuses an invalid object and is told
        // to own it, the object is deleted and the caller's pointer is set to null.
        EXPECT_FALSE(array.append(invalid, true));
        EXPECT_EQ(invalid, nullptr);
        EXPECT_EQ(Counted::live, 6);

        // Growing keeps the very objects the caller may hold; shrinking deletes the rest.
        VUXObject* first = array.item(0);
        // Growing keeps the stored pointers. Shrinking from 5 items to 4 deletes the fifth (the
        // clone), so live drops from 6 to 5.
        EXPECT_TRUE(array.resize(8));
        EXPECT_EQ(array.item(0), first);
        EXPECT_TRUE(array.resize(4));
        EXPECT_EQ(array.count(), 4);
        EXPECT_EQ(Counted::live, 5); // four held and the prototype

        // A copy holds clones: both arrays delete only their own objects.
        VUXArray<VUXObject*> copy(array);
        // The copy clones all 4 objects: 5 + 4 = 9. Assigning the same array again keeps 9, so the
        // copy's earlier clones are deleted as the new ones are made.
        EXPECT_EQ(Counted::live, 9);
        EXPECT_NE(copy.item(0), array.item(0));
        EXPECT_EQ(valueAt(copy, 3), 3);
        copy = array;
        EXPECT_EQ(Counted::live, 9);

        // A range moves its objects into the new array.
        VUXObject* moved = array.item(1);
        // _remove moves pointers, so item 1 appears as the first removed item and live stays 9.
        // The array keeps its items 0 and 3.
        std::unique_ptr<VUXContainer<VUXObject*>> removed(array._remove(VUXRange<int64_t>(1, 2)));
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->item(0), moved);
        EXPECT_EQ(array.count(), 2);
        EXPECT_EQ(valueAt(array, 1), 3);
        EXPECT_EQ(Counted::live, 9);
        // _copy clones its two objects (11 live). Dropping the clones and the two moved objects
        // gives 11 - 2 - 2 = 7.
        std::unique_ptr<VUXContainer<VUXObject*>> cloned(array._copy(VUXRange<int64_t>(0, 1)));
        EXPECT_EQ(Counted::live, 11);
        cloned.reset();
        removed.reset();
        EXPECT_EQ(Counted::live, 7);

        // remove(index) hands the object over.
        std::unique_ptr<VUXObject> taken(array.remove(0));
        // remove(index) gives the object to the caller, who now deletes it; here the unique_ptr
        // does.
        EXPECT_EQ(static_cast<Counted*>(taken.get())->value, 0);
        EXPECT_EQ(array.count(), 1);

        // The array holds one item, so index 3 is past the end. An owned insert there is refused
        // and deleted, and the pointer is nulled.
        VUXObject* inserted = new Counted(5);
        EXPECT_FALSE(array.insert(3, inserted, true)); // no item 3: refused and deleted
        EXPECT_EQ(inserted, nullptr);
        inserted = new Counted(6);
        EXPECT_TRUE(array.insert(0, inserted, true));
        EXPECT_EQ(valueAt(array, 0), 6);
        // 7 live, less the one handed out but still held in taken (so still 7), plus the inserted
        // object, gives 8. Leaving the scope deletes them all, the prototype included.
        EXPECT_EQ(Counted::live, 8);
    }
    EXPECT_EQ(Counted::live, 0);

    {
        // A list copy clones its objects like an array copy does.
        VUXList<VUXObject*> list;
        VUXObject* o = new Counted(1);
        list.append(o, true);
        VUXList<VUXObject*> copy(list);
        EXPECT_NE(copy.item(0), list.item(0));
        EXPECT_EQ(Counted::live, 2);
    }
    EXPECT_EQ(Counted::live, 0);

    VUXArray<VUXObject*> fixed(1, false);
    VUXObject* a = new Counted(1);
    VUXObject* b = new Counted(2);
    EXPECT_TRUE(fixed.append(a, true));
    EXPECT_FALSE(fixed.append(b, false)); // full: the caller keeps it
    // A refused append with false leaves the object with the caller, who must delete it.
    ASSERT_NE(b, nullptr);
    delete b;
    fixed.append(static_cast<VUXObject*>(nullptr)); // refused too: full
    std::string text = describe(fixed);
    EXPECT_NE(text.find("Count=1;Capacity=1;\nitem[0]=<Object\tclass=Counted"), std::string::npos);
}

} // namespace
