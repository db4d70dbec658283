// An atom insertion that runs out of memory part way leaves the container as it was: the nodes an
// ordered list of children takes when it splits are all had before the list changes.
#include "PlatformAtoms.h"
#include "PlatformErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {
// How many more allocations by new succeed on this thread (-1: all of them).
thread_local long gNewsLeft = -1;
} // namespace

void* operator new(std::size_t size) {
    if (gNewsLeft == 0) throw std::bad_alloc();
    if (gNewsLeft > 0) --gNewsLeft;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
// The forms that do not throw and the deletes come from the same allocator, so that every block
// is let go of as it was had.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr QTAtomType kItem = FOUR_CHAR_CODE("item");

// The children of the root by index, as the ordered list answers, against the expected order.
void expectOrder(QTAtomContainer c, const std::vector<QTAtom>& expected, bool everyOne) {
    const int32_t n = int32_t(expected.size());
    ASSERT_EQ(QTCountChildrenOfType(c, 0, kItem), n);
    for (int32_t i = 1; i <= n; i += everyOne ? 1 : 97)
        ASSERT_EQ(QTFindChildByIndex(c, 0, kItem, i, nullptr), expected[size_t(i - 1)]) << i;
    ASSERT_EQ(QTFindChildByIndex(c, 0, kItem, n, nullptr), expected.back());
    if (!everyOne) return;
    QTAtom child = 0;
    for (QTAtom want : expected) {
        ASSERT_EQ(QTNextChildAnyType(c, 0, child, &child), noErr);
        ASSERT_EQ(child, want);
    }
}

TEST(AtomsOutOfMemory, InsertionsAtTheFrontThatFailLeaveEveryListAsItWas) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    std::vector<QTAtom> expected;
    for (int32_t i = 1; i <= 3000; ++i) {
        QTAtom a = 0;
        ASSERT_EQ(QTInsertChild(c, 0, kItem, i, 0, 4, &i, &a), noErr);
        expected.push_back(a);
    }
    // An index asked for makes the ordered list that the insertions below split again and again,
    // leaves and inner nodes alike.
    ASSERT_EQ(QTFindChildByIndex(c, 0, kItem, 1500, nullptr), expected[1499]);
    int failures = 0;
    for (int round = 0; round < 1500; ++round) {
        const int32_t v = round;
        for (long allowed = 0;; ++allowed) {
            ASSERT_LT(allowed, 16);
            QTAtom a = 0;
            gNewsLeft = allowed;
            const OSErr err = QTInsertChild(c, 0, kItem, 0, 1, 4, &v, &a);
            gNewsLeft = -1;
            if (err == noErr) {
                expected.insert(expected.begin(), a);
                break;
            }
            ASSERT_EQ(err, memFullErr);
            ++failures;
            expectOrder(c, expected, false);
        }
    }
    EXPECT_GT(failures, 40); // the splits were reached
    expectOrder(c, expected, true);
    QTDisposeAtomContainer(c);
}

} // namespace
