// The container's indexes (per-type positions, (type, id) look-ups, sibling order, counts) checked
// against a plain model of ordered child lists under long runs of mixed edits, copies and flattening.
#include "PlatformAtoms.h"
#include "PlatformErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Five types, met in every order: a parent keeps its first two apart from the others, which it
// keeps sorted.
constexpr QTAtomType kTypes[] = {FOUR_CHAR_CODE("aaaa"), FOUR_CHAR_CODE("bbbb"), FOUR_CHAR_CODE("cccc"),
                                 FOUR_CHAR_CODE("dddd"), FOUR_CHAR_CODE("eeee")};

struct Child {
    QTAtom ref;
    QTAtomType type;
    QTAtomID id;
};

// What the container should hold: each parent's children in order, and the ids given so far.
struct Model {
    std::map<QTAtom, std::vector<Child>> kids;
    std::map<std::pair<QTAtom, QTAtomType>, QTAtomID> maxIds;
    std::vector<QTAtom> removed;

    std::vector<Child>& of(QTAtom parent) { return kids[parent]; }
    bool taken(QTAtom parent, QTAtomType type, QTAtomID id) {
        for (const Child& c : of(parent))
            if (c.type == type && c.id == id) return true;
        return false;
    }
    int32_t count(QTAtom parent, QTAtomType type) {
        int32_t n = 0;
        for (const Child& c : of(parent))
            if (type == 0 || c.type == type) ++n;
        return n;
    }
    // Position in the list of the index-th child of `type` (1-based); -1 past the end.
    std::ptrdiff_t positionOf(QTAtom parent, QTAtomType type, int32_t index) {
        int32_t seen = 0;
        auto& list = of(parent);
        for (size_t i = 0; i < list.size(); ++i)
            if ((type == 0 || list[i].type == type) && ++seen == index) return std::ptrdiff_t(i);
        return -1;
    }
    QTAtomID nextId(QTAtom parent, QTAtomType type) { return maxIds[{parent, type}] + 1; }
    void noteId(QTAtom parent, QTAtomType type, QTAtomID id) {
        QTAtomID& m = maxIds[{parent, type}];
        m = std::max(m, id);
    }
    // The child at `i` of `list` gone from the model, with its subtree (the engine removes it first).
    void removeChild(std::vector<Child>& list, size_t i) {
        const QTAtom atom = list[i].ref;
        list.erase(list.begin() + std::ptrdiff_t(i));
        removed.push_back(atom);
        forget(atom);
    }
    void forget(QTAtom atom) {
        auto it = kids.find(atom);
        if (it == kids.end()) return;
        std::vector<Child> list = it->second;
        kids.erase(it);
        for (const Child& c : list) {
            removed.push_back(c.ref);
            forget(c.ref);
        }
    }
};

// Every query the engine answers, compared with the model, for every parent.
void expectSame(QTAtomContainer c, Model& m, const std::string& where) {
    for (auto& [parent, list] : m.kids) {
        SCOPED_TRACE(where + " parent " + std::to_string(parent));
        ASSERT_EQ(QTCountChildren(c, parent), int32_t(list.size()));
        QTAtom walk = 0;
        for (const Child& ch : list) {
            ASSERT_EQ(QTNextChildAnyType(c, parent, walk, &walk), noErr);
            ASSERT_EQ(walk, ch.ref);
        }
        ASSERT_EQ(QTNextChildAnyType(c, parent, walk, &walk), noErr);
        ASSERT_EQ(walk, 0);
        for (QTAtomType type : {QTAtomType(0), kTypes[0], kTypes[1], kTypes[2], kTypes[3], kTypes[4]}) {
            const int32_t n = m.count(parent, type);
            ASSERT_EQ(QTCountChildrenOfType(c, parent, type), n);
            int32_t index = 0;
            for (const Child& ch : list) {
                if (type != 0 && ch.type != type) continue;
                ++index;
                QTAtomID id = -1;
                ASSERT_EQ(QTFindChildByIndex(c, parent, type, index, &id), ch.ref) << "index " << index;
                ASSERT_EQ(id, ch.id);
                if (type != 0) {
                    int32_t at = 0;
                    ASSERT_EQ(QTFindChildByID(c, parent, type, ch.id, &at), ch.ref);
                    ASSERT_EQ(at, index);
                }
            }
            ASSERT_EQ(QTFindChildByIndex(c, parent, type, n + 1, nullptr), 0);
        }
        // Types in order of their first child.
        std::vector<QTAtomType> types;
        for (const Child& ch : list)
            if (std::find(types.begin(), types.end(), ch.type) == types.end()) types.push_back(ch.type);
        QTAtomType t = 0;
        for (QTAtomType want : types) {
            ASSERT_EQ(QTGetNextChildType(c, parent, t, &t), noErr);
            ASSERT_EQ(t, want);
        }
        QTGetNextChildType(c, parent, t, &t);
        ASSERT_EQ(t, 0u);
        for (const Child& ch : list)
            ASSERT_EQ(QTGetAtomParent(c, ch.ref), parent);
    }
    for (QTAtom gone : m.removed)
        ASSERT_FALSE(QTAtomIsValid(c, gone)) << where << " removed " << gone;
}

// One random edit, applied to both; the engine's status must be the model's.
void randomEdit(std::mt19937& rng, QTAtomContainer c, Model& m, std::vector<QTAtom>& parents, int hotspot) {
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    QTAtom parent = hotspot ? 0 : parents[pick(parents.size())];
    auto& list = m.of(parent);
    const QTAtomType type = hotspot ? kTypes[0] : kTypes[pick(5)];
    const int op = int(pick(hotspot ? 4 : 10));
    if (op <= 3) { // insert by index, sometimes out of range, with a given or a new id
        const int32_t k = m.count(parent, type);
        int32_t index = hotspot ? 1 : int32_t(pick(size_t(k) + 3));
        QTAtomID id = pick(4) == 0 ? QTAtomID(1 + pick(40)) : 0;
        OSErr want = noErr;
        if (id != 0 && m.taken(parent, type, id))
            want = duplicateAtomTypeAndIDErr;
        else if (index > k + 1)
            want = atomIndexInvalidErr;
        QTAtom atom = 0;
        ASSERT_EQ(QTInsertChild(c, parent, type, id, index, 0, nullptr, &atom), want);
        if (want) return;
        if (id == 0) id = m.nextId(parent, type);
        m.noteId(parent, type, id);
        std::ptrdiff_t pos =
            index == 0 || index == k + 1 ? std::ptrdiff_t(list.size()) : m.positionOf(parent, type, index);
        list.insert(list.begin() + pos, Child{atom, type, id});
        m.kids[atom];
    } else if (op <= 5) { // insert before a sibling of any type, or at the end
        QTAtom before = list.empty() || pick(5) == 0 ? 0 : list[pick(list.size())].ref;
        QTAtom atom = 0;
        ASSERT_EQ(QTInsertChildBeforeAtom(c, parent, type, 0, before, 3, "abc", &atom), noErr);
        QTAtomID id = m.nextId(parent, type);
        m.noteId(parent, type, id);
        auto it = std::find_if(list.begin(), list.end(), [&](const Child& x) { return x.ref == before; });
        list.insert(it, Child{atom, type, id});
        m.kids[atom];
    } else if (op <= 7) { // remove a child with its subtree
        if (list.empty()) return;
        size_t i = pick(list.size());
        ASSERT_EQ(QTRemoveAtom(c, list[i].ref), noErr);
        m.removeChild(list, i);
        parents.erase(
            std::remove_if(parents.begin(), parents.end(), [&](QTAtom x) { return !m.kids.count(x); }),
            parents.end());
    } else if (op == 8) { // a new id
        if (list.empty()) return;
        Child& ch = list[pick(list.size())];
        QTAtomID id = QTAtomID(1 + pick(60));
        OSErr want = id != ch.id && m.taken(parent, ch.type, id) ? duplicateAtomTypeAndIDErr : noErr;
        ASSERT_EQ(QTSetAtomID(c, ch.ref, id), want);
        if (!want) {
            ch.id = id;
            m.noteId(parent, ch.type, id);
        }
    } else { // the child becomes a parent of its own
        if (list.empty() || parents.size() > 12) return;
        QTAtom atom = list[pick(list.size())].ref;
        int32_t size = 0;
        QTGetAtomDataSize(c, atom, &size);
        if (size == 0 && std::find(parents.begin(), parents.end(), atom) == parents.end())
            parents.push_back(atom);
    }
}

TEST(AtomIndexes, MixedEditsKeepEveryIndexRight) {
    for (unsigned seed : {1u, 2u, 3u, 77u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        QTAtomContainer c = nullptr;
        ASSERT_EQ(QTNewAtomContainer(&c), noErr);
        Model m;
        m.kids[0];
        std::vector<QTAtom> parents{0};
        for (int step = 0; step < 3000; ++step) {
            // Bursts at the front of one list wear out the room between order labels.
            const int hotspot = (step / 200) % 3 == 2;
            randomEdit(rng, c, m, parents, hotspot);
            if (::testing::Test::HasFatalFailure()) break;
            if (step % 97 == 0) expectSame(c, m, "step " + std::to_string(step));
            if (step % 500 == 499) {
                // A whole copy answers the same, references included, and takes edits apart.
                QTAtomContainer copy = nullptr;
                ASSERT_EQ(QTCopyAtom(c, 0, &copy), noErr);
                expectSame(copy, m, "copy");
                ASSERT_EQ(QTInsertChild(copy, 0, kTypes[0], 0, 1, 0, nullptr, nullptr), noErr);
                QTDisposeAtomContainer(copy);
                expectSame(c, m, "after copy");
            }
        }
        expectSame(c, m, "end");
        // Flattening keeps the order and ids; the unflattened container answers the same layout.
        Handle flat = nullptr;
        ASSERT_EQ(QTFlattenAtomContainer(c, &flat), noErr);
        QTAtomContainer back = nullptr;
        ASSERT_EQ(QTUnflattenAtomContainer(*flat, size_t(GetHandleSize(flat)), &back), noErr);
        Handle again = nullptr;
        ASSERT_EQ(QTFlattenAtomContainer(back, &again), noErr);
        ASSERT_EQ(GetHandleSize(flat), GetHandleSize(again));
        EXPECT_EQ(std::memcmp(*flat, *again, size_t(GetHandleSize(flat))), 0);
        DisposeHandle(flat);
        DisposeHandle(again);
        QTDisposeAtomContainer(back);
        QTDisposeAtomContainer(c);
    }
}

// Parents of a few children (a data element's header and value, a small item's group) keep no
// record of their own until they need one: growing past four children, losing one, renumbering
// one, copies and clearing must answer as any parent does, the ids given before included.
TEST(AtomIndexes, ParentsOfAFewChildren) {
    for (unsigned seed : {5u, 6u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        QTAtomContainer c = nullptr;
        ASSERT_EQ(QTNewAtomContainer(&c), noErr);
        Model m;
        m.kids[0];
        std::vector<QTAtom> parents{0};
        for (int step = 0; step < 4000; ++step) {
            randomEdit(rng, c, m, parents, 0);
            if (::testing::Test::HasFatalFailure()) break;
            // Lists kept short: most parents hold four children or fewer, and go back to that.
            for (size_t p = 0; p < parents.size(); ++p) {
                if (!m.kids.count(parents[p])) continue; // gone with a parent trimmed before it
                auto& list = m.of(parents[p]);
                while (list.size() > (step % 3 == 0 ? 1u : step % 3 == 1 ? 4u : 5u)) {
                    const size_t i = size_t(rng() % list.size());
                    ASSERT_EQ(QTRemoveAtom(c, list[i].ref), noErr);
                    m.removeChild(list, i);
                }
            }
            parents.erase(
                std::remove_if(parents.begin(), parents.end(), [&](QTAtom x) { return !m.kids.count(x); }),
                parents.end());
            if (step % 41 == 0) expectSame(c, m, "step " + std::to_string(step));
            if (step % 997 == 0) {
                QTAtomContainer copy = nullptr;
                ASSERT_EQ(QTCopyAtom(c, 0, &copy), noErr);
                expectSame(copy, m, "copy");
                QTDisposeAtomContainer(copy);
            }
        }
        expectSame(c, m, "end");
        QTDisposeAtomContainer(c);
    }

    // Cleared, a parent of two still picks ids above those it gave, and may take data instead.
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    const QTAtomType T = kTypes[0];
    QTAtom parent = 0, a = 0, b = 0;
    ASSERT_EQ(QTInsertChild(c, 0, T, 0, 0, 0, nullptr, &parent), noErr);
    ASSERT_EQ(QTInsertChild(c, parent, T, 7, 0, 1, "x", &a), noErr);
    ASSERT_EQ(QTInsertChild(c, parent, T, 9, 1, 1, "y", &b), noErr);
    EXPECT_EQ(QTFindChildByIndex(c, parent, T, 1, nullptr), b);
    ASSERT_EQ(QTRemoveChildren(c, parent), noErr);
    EXPECT_FALSE(QTAtomIsValid(c, a));
    EXPECT_FALSE(QTAtomIsValid(c, b));
    EXPECT_EQ(QTCountChildren(c, parent), 0);
    QTAtom fresh = 0;
    ASSERT_EQ(QTInsertChild(c, parent, T, 0, 0, 0, nullptr, &fresh), noErr);
    QTAtomID id = 0;
    QTGetAtomTypeAndID(c, fresh, nullptr, &id);
    EXPECT_EQ(id, 10);
    ASSERT_EQ(QTRemoveAtom(c, fresh), noErr);
    ASSERT_EQ(QTSetAtomData(c, parent, 3, "abc"), noErr);
    EXPECT_EQ(QTInsertChild(c, parent, T, 0, 0, 0, nullptr, nullptr), notLeafAtomErr);
    QTDisposeAtomContainer(c);
}

// Ids that grow along their siblings are searched for in order; an edit that breaks the order (an
// id out of place, a new id, a type between them) must not lose a child or find a missing one.
TEST(AtomIndexes, LookUpsByIdWhileIdsGrowAndOnceTheyStop) {
    const QTAtomType E = kTypes[0], S = kTypes[1];
    struct Edit {
        const char* what;
        int kind; // 0 insert before the index-th (1-based) child, 1 new id of the index-th, 2 remove it
        int index;
        QTAtomID id;
        QTAtomType type;
    };
    const Edit edits[] = {
        {"fits between its neighbours", 0, 5, 45, E},
        {"fits at the front", 0, 1, 5, E},
        {"out of place", 0, 10, 1000, E},
        {"new id", 1, 3, 7777, E},
        {"removed", 2, 4, 0, E},
        {"another type between", 0, 8, 1, S},
        {"fits after another type came", 0, 20, 195, E},
    };
    for (size_t upTo = 0; upTo < std::size(edits); ++upTo) {
        SCOPED_TRACE(edits[upTo].what);
        QTAtomContainer c = nullptr;
        ASSERT_EQ(QTNewAtomContainer(&c), noErr);
        Model m;
        auto& list = m.of(0);
        for (QTAtomID id = 10; id <= 400; id += 10) {
            QTAtom a = 0;
            ASSERT_EQ(QTInsertChild(c, 0, E, id, 0, 0, nullptr, &a), noErr);
            list.push_back({a, E, id});
            m.noteId(0, E, id);
        }
        expectSame(c, m, "read in order"); // the lists are made here, before the edits
        for (size_t i = 0; i <= upTo; ++i) {
            const Edit& e = edits[i];
            const size_t at = size_t(e.index - 1);
            if (e.kind == 0) {
                QTAtom a = 0;
                ASSERT_EQ(QTInsertChildBeforeAtom(c, 0, e.type, e.id, list[at].ref, 0, nullptr, &a), noErr);
                list.insert(list.begin() + std::ptrdiff_t(at), Child{a, e.type, e.id});
            } else if (e.kind == 1) {
                ASSERT_EQ(QTSetAtomID(c, list[at].ref, e.id), noErr);
                list[at].id = e.id;
            } else {
                ASSERT_EQ(QTRemoveAtom(c, list[at].ref), noErr);
                m.removed.push_back(list[at].ref);
                list.erase(list.begin() + std::ptrdiff_t(at));
            }
        }
        expectSame(c, m, "edited");
        for (QTAtomID missing : {1, 15, 44, 46, 399, 401, 999, 7776})
            if (!m.taken(0, E, missing)) {
                EXPECT_EQ(QTFindChildByID(c, 0, E, missing, nullptr), 0) << missing;
            }
        QTDisposeAtomContainer(c);
    }
}

// A hundred thousand children of two types, made in the orders real data sets are made (appended,
// inserted before a later sibling, inserted by index at the front) and edited: every look-up
// still lands on the right atom.
TEST(AtomIndexes, AHundredThousandChildren) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    const QTAtomType E = kTypes[0], S = kTypes[1];
    const int n = 100000;
    std::vector<QTAtom> byId(n + 1);
    QTAtom tail = 0;
    ASSERT_EQ(QTInsertChild(c, 0, S, 1, 0, 0, nullptr, &tail), noErr);
    for (int i = 1; i <= n; ++i) { // elements before the one trailing sequence, like pixel data
        uint32_t v = uint32_t(i);
        ASSERT_EQ(QTInsertChildBeforeAtom(c, 0, E, i, tail, 4, &v, &byId[size_t(i)]), noErr);
    }
    QTAtom front = 0, beforeTail = 0, firstBeforeTail = 0;
    for (int i = 0; i < 500; ++i) { // repeated insertion at the very front, and before the tail
        ASSERT_EQ(
            QTInsertChildBeforeAtom(c, 0, S, 0, QTFindChildByIndex(c, 0, 0, 1, nullptr), 0, nullptr, &front),
            noErr);
        ASSERT_EQ(QTInsertChild(c, 0, S, 0, QTCountChildrenOfType(c, 0, S), 0, nullptr, &beforeTail), noErr);
        if (i == 0) firstBeforeTail = beforeTail;
    }
    EXPECT_EQ(QTCountChildrenOfType(c, 0, E), n);
    EXPECT_EQ(QTCountChildrenOfType(c, 0, S), 1001);
    for (int i = 1; i <= n; i += 997) {
        int32_t index = 0;
        EXPECT_EQ(QTFindChildByID(c, 0, E, i, &index), byId[size_t(i)]);
        EXPECT_EQ(index, i);
        EXPECT_EQ(QTFindChildByIndex(c, 0, E, i, nullptr), byId[size_t(i)]);
        EXPECT_EQ(QTFindChildByIndex(c, 0, 0, 500 + i, nullptr), byId[size_t(i)]);
    }
    EXPECT_EQ(QTFindChildByIndex(c, 0, S, 1, nullptr), front);
    EXPECT_EQ(QTFindChildByIndex(c, 0, S, 1000, nullptr), beforeTail);
    EXPECT_EQ(QTFindChildByIndex(c, 0, 0, 500 + n + 1, nullptr), firstBeforeTail);
    EXPECT_EQ(QTFindChildByIndex(c, 0, S, 1001, nullptr), tail);
    QTAtom next = 0;
    ASSERT_EQ(QTNextChildAnyType(c, 0, byId[size_t(n)], &next), noErr);
    EXPECT_EQ(next, firstBeforeTail);
    // Remove every other element: positions close up, ids stay found.
    for (int i = 2; i <= n; i += 2)
        ASSERT_EQ(QTRemoveAtom(c, byId[size_t(i)]), noErr);
    EXPECT_EQ(QTCountChildrenOfType(c, 0, E), n / 2);
    for (int i = 1; i <= n; i += 1001) {
        EXPECT_EQ(QTFindChildByID(c, 0, E, i, nullptr), i % 2 ? byId[size_t(i)] : 0);
        if (i % 2) {
            EXPECT_EQ(QTFindChildByIndex(c, 0, E, (i + 1) / 2, nullptr), byId[size_t(i)]);
            EXPECT_EQ(QTFindChildByIndex(c, 0, 0, 500 + (i + 1) / 2, nullptr), byId[size_t(i)]);
            int32_t data = 0, size = 0;
            ASSERT_EQ(QTCopyAtomDataToPtr(c, byId[size_t(i)], false, 4, &data, &size), noErr);
            EXPECT_EQ(data, i);
        }
    }
    // A fresh id is above every id given, removed ones included.
    QTAtom fresh = 0;
    ASSERT_EQ(QTInsertChild(c, 0, E, 0, 0, 0, nullptr, &fresh), noErr);
    QTAtomType t = 0;
    QTAtomID id = 0;
    QTGetAtomTypeAndID(c, fresh, &t, &id);
    EXPECT_EQ(id, n + 1);
    QTDisposeAtomContainer(c);
}

// One long list edited at its front, its middle and before siblings of the other type, then
// emptied from the front, with index look-ups between the edits so that the ordered lists are
// kept up all along: every index, id and order stays the model's while the lists grow several
// levels deep, split, join and shrink, and while order labels run out around the hot spots.
TEST(AtomIndexes, EditsAtEveryPlaceOfOneLongList) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    Model m;
    auto& list = m.of(0);
    std::mt19937 rng(5);
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto insertByIndex = [&](QTAtomType type, int32_t index) {
        QTAtom atom = 0;
        ASSERT_EQ(QTInsertChild(c, 0, type, 0, index, 0, nullptr, &atom), noErr);
        const QTAtomID id = m.nextId(0, type);
        m.noteId(0, type, id);
        const int32_t k = m.count(0, type);
        const std::ptrdiff_t pos =
            index == 0 || index == k + 1 ? std::ptrdiff_t(list.size()) : m.positionOf(0, type, index);
        list.insert(list.begin() + pos, Child{atom, type, id});
    };
    for (int i = 0; i < 6000; ++i)
        insertByIndex(kTypes[i % 7 == 0 ? 1 : 0], 0);
    for (int step = 0; step < 24000; ++step) {
        const QTAtomType type = kTypes[pick(5) == 0 ? 1 : 0];
        const int32_t k = m.count(0, type);
        switch (pick(6)) {
        case 0: // the front of its type
            insertByIndex(type, 1);
            break;
        case 1: // the middle of its type
            insertByIndex(type, k / 2 + 1);
            break;
        case 2: { // before the first child, or a child of any type near the middle
            const Child before = list[pick(3) == 0 ? 0 : list.size() / 2 + pick(8)];
            QTAtom atom = 0;
            ASSERT_EQ(QTInsertChildBeforeAtom(c, 0, type, 0, before.ref, 0, nullptr, &atom), noErr);
            const QTAtomID id = m.nextId(0, type);
            m.noteId(0, type, id);
            auto it =
                std::find_if(list.begin(), list.end(), [&](const Child& x) { return x.ref == before.ref; });
            list.insert(it, Child{atom, type, id});
            break;
        }
        case 3: { // the first child, found by index
            const QTAtom first = QTFindChildByIndex(c, 0, 0, 1, nullptr);
            ASSERT_EQ(first, list.front().ref);
            ASSERT_EQ(QTRemoveAtom(c, first), noErr);
            m.removed.push_back(first);
            list.erase(list.begin());
            break;
        }
        default: { // a child anywhere, found by its per-type index
            const size_t at = pick(list.size());
            const Child victim = list[at];
            int32_t index = 0;
            ASSERT_EQ(QTFindChildByID(c, 0, victim.type, victim.id, &index), victim.ref);
            ASSERT_EQ(QTFindChildByIndex(c, 0, victim.type, index, nullptr), victim.ref);
            ASSERT_EQ(QTRemoveAtom(c, victim.ref), noErr);
            m.removed.push_back(victim.ref);
            list.erase(list.begin() + std::ptrdiff_t(at));
        }
        }
        if (::testing::Test::HasFatalFailure()) break;
        if (step % 4000 == 3999) expectSame(c, m, "step " + std::to_string(step));
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    QTAtomContainer copy = nullptr;
    ASSERT_EQ(QTCopyAtom(c, 0, &copy), noErr);
    expectSame(copy, m, "copy");
    QTDisposeAtomContainer(copy);
    // Emptied from the front of one type, then of all.
    while (m.count(0, kTypes[1]) > 0) {
        const QTAtom first = QTFindChildByIndex(c, 0, kTypes[1], 1, nullptr);
        auto it = std::find_if(list.begin(), list.end(), [&](const Child& x) { return x.type == kTypes[1]; });
        ASSERT_EQ(first, it->ref);
        ASSERT_EQ(QTRemoveAtom(c, first), noErr);
        m.removed.push_back(first);
        list.erase(it);
    }
    expectSame(c, m, "one type gone");
    while (!list.empty()) {
        ASSERT_EQ(QTFindChildByIndex(c, 0, kTypes[0], 1, nullptr), list.front().ref);
        ASSERT_EQ(QTRemoveAtom(c, list.front().ref), noErr);
        m.removed.push_back(list.front().ref);
        list.erase(list.begin());
        if (list.size() % 1500 == 0) expectSame(c, m, "draining, " + std::to_string(list.size()) + " left");
    }
    expectSame(c, m, "empty");
    // Still a working list.
    insertByIndex(kTypes[0], 0);
    insertByIndex(kTypes[0], 1);
    expectSame(c, m, "refilled");
    QTDisposeAtomContainer(c);
}

// Data of every size from empty to past the small-block limit, set, replaced by other sizes and
// removed with their atoms in random order, and copied with the container: every atom keeps
// exactly its own bytes, whatever blocks were freed and reused around it.
TEST(AtomIndexes, DataOfEverySizeKeepsItsBytes) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    std::mt19937 rng(11);
    std::map<QTAtom, std::string> want;
    auto bytesOf = [&](size_t size) {
        std::string b(size, '\0');
        for (char& ch : b)
            ch = char(rng());
        return b;
    };
    auto expectAll = [&](QTAtomContainer in) {
        for (const auto& [atom, bytes] : want) {
            int32_t size = -1;
            Ptr p = nullptr;
            ASSERT_EQ(QTGetAtomDataPtr(in, atom, &size, &p), noErr);
            ASSERT_EQ(size, int32_t(bytes.size())) << "atom " << atom;
            if (size) {
                ASSERT_EQ(std::memcmp(p, bytes.data(), bytes.size()), 0) << "atom " << atom;
            }
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const size_t size = rng() % 4 == 0 ? 65 + rng() % 200 : rng() % 70;
        const int op = int(rng() % 4);
        if (op <= 1 || want.empty()) {
            const std::string b = bytesOf(size);
            QTAtom atom = 0;
            ASSERT_EQ(QTInsertChild(c, 0, kTypes[0], 0, 0, int32_t(b.size()), b.data(), &atom), noErr);
            want[atom] = b;
        } else {
            auto it = want.begin();
            std::advance(it, rng() % want.size());
            if (op == 2) {
                const std::string b = bytesOf(size);
                ASSERT_EQ(QTSetAtomData(c, it->first, int32_t(b.size()), b.data()), noErr);
                it->second = b;
            } else {
                ASSERT_EQ(QTRemoveAtom(c, it->first), noErr);
                want.erase(it);
            }
        }
        if (step % 5000 == 4999) expectAll(c);
    }
    expectAll(c);
    QTAtomContainer copy = nullptr;
    ASSERT_EQ(QTCopyAtom(c, 0, &copy), noErr);
    QTDisposeAtomContainer(c);
    expectAll(copy);
    QTDisposeAtomContainer(copy);
}

} // namespace

// Siblings carry order labels only once their positions are compared (a list by index, a look-up
// by id among many, the order of types): until then, the first child of each type must still be
// right after insertions before siblings of any type. Only calls that compare nothing are made
// between the edits; the full check at the end labels everything and must agree.
TEST(AtomIndexes, FirstOfATypeBeforeAnyLabel) {
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Model model;
        model.kids[0];
        std::vector<QTAtom> parents{0};
        QTAtomContainer tree = nullptr;
        ASSERT_EQ(QTNewAtomContainer(&tree), noErr);
        for (int step = 0; step < 300 && !::testing::Test::HasFatalFailure(); ++step) {
            randomEdit(rng, tree, model, parents, 0);
            for (QTAtom parent : parents) {
                if (!model.kids.count(parent)) continue;
                for (QTAtomType type : kTypes) {
                    const std::ptrdiff_t at = model.positionOf(parent, type, 1);
                    const QTAtom want = at < 0 ? 0 : model.of(parent)[size_t(at)].ref;
                    ASSERT_EQ(QTFindChildByIndex(tree, parent, type, 1, nullptr), want)
                        << "step " << step << " parent " << parent;
                }
            }
        }
        expectSame(tree, model, "end");
        QTDisposeAtomContainer(tree);
    }
}
