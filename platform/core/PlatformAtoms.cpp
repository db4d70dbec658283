// The atom container engine: trees of typed, numbered atoms, their edits and look-ups, and the
// flat form written and validated when read back.
#include "PlatformAtoms.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <utility>
#include <vector>

// What each operation costs, with n the children of the parent concerned, and whatever the
// place of the edit (front, middle or end, any order of types):
// - next child of any type, count of children (of a type), first child of a type: O(1);
// - child by (type, id): O(log n) through the ordered list of its type while the ids of that type
//   grow along its children (a file read in order, a data set kept in tag order), else O(1)
//   expected through one hash table for the whole container; a parent of a few children is
//   scanned instead, and an id above or below every id given under a parent is answered at once
//   (a file read in order, or elements added in reverse order);
// - child by per-type index, and the index of a child: O(log n), through that type's ordered list;
// - insertion anywhere (by index, before an atom, appended): O(log n) amortised, O(1) at either
//   end; removal of an atom without children: O(log n);
// - the first index asked for among many children, and the first look-up by id among them: O(n)
//   once, to make the ordered list or fill the hash table;
// - the first removal or renumbering of a child of a parent of four or fewer, a fifth child, or
//   clearing them: O(1), to give the parent its record;
// - removing an atom with children, clearing them, copying or flattening: O(size of the subtree);
//   disposing of a container: O(number of lists and large blocks).
// How:
// - siblings form a doubly linked list, so the next child of any type is one step away;
// - a parent of up to four children (a data element: its header and its value; the group of a
//   small sequence item) names the first in its own node and keeps no record; the last, the
//   counts, types and ids are read off the children. A fifth child, or a removal or new id among
//   them, gives it a record of its children (below), which it keeps;
// - from the first time positions among them are compared (an index, a look-up by id among
//   many, the order of types, an insertion before a sibling of another type), every child of a
//   recorded parent carries a 64-bit order label that grows along its siblings, kept apart from
//   the nodes (most atoms never need one); a new child takes the middle of the gap it falls in, and when
//   there is none a small range of labels around it is spread out (labelNew), so that labels compare
//   positions in O(1);
// - each parent counts its children per type and keeps, once an index is asked for among more
//   than a few of them, the children of each type (and of every type) in an order-statistic
//   B+ tree (OrderList) searched by label;
// - while the ids of one of its first two types grow along its children, a recorded parent finds
//   a child of that type by a search of the type's ordered list by id (a few bytes a child);
//   otherwise (parent, type, id) is found through one hash table for the whole container (dozens
//   of bytes a child), whose entries of removed atoms go stale rather than being looked for.
// Leaves hold up to four bytes of data inside their node; longer data up to 64 bytes come from
// the container's own pages, and longer still get a block of their own.

namespace {

// A list's first label lies in the middle of the labels, and a new first or last child takes a
// full gap beyond the one before it: 2^31 of either fit, so growing at either end never relabels.
constexpr uint64_t kFirstLabel = uint64_t(1) << 63;
constexpr uint64_t kLabelGap = uint64_t(1) << 32;
// Parents with more children than this have them in the (parent, type, id) table once one is
// looked for by id, unless the ids of its type grow along them.
constexpr int32_t kHashFrom = 12;
// A parent keeps no record of its children while it has this many or fewer: they are walked.
constexpr int32_t kFewChildren = 4;

// The children of one type (or of every type) under one parent, in sibling order: a B+ tree whose
// inner nodes count the atoms below each of their children and name the first of them. The i-th
// atom, an atom's position, and an insertion or removal at any position each visit one node a
// level, O(log n). The tree keeps no labels of its own: positions are found through the atoms'
// order labels, which relabelling changes but never reorders.
class OrderList {
  public:
    OrderList() = default;
    OrderList(const OrderList& o) : root_(o.root_ ? clone(o.root_) : nullptr), size_(o.size_) {}
    OrderList& operator=(const OrderList&) = delete;
    ~OrderList() { destroy(root_); }

    int32_t size() const { return size_; }
    // The first and the last atom of a list that is not empty.
    QTAtom front() const { return firstOf(root_); }
    QTAtom back() const {
        const Node* x = root_;
        while (!x->leaf)
            x = static_cast<const Inner*>(x)->kids[x->n - 1];
        return static_cast<const Leaf*>(x)->items[x->n - 1];
    }

    // The atom at a 0-based position in range.
    QTAtom at(int32_t pos) const {
        const Node* x = root_;
        while (!x->leaf) {
            const Inner* in = static_cast<const Inner*>(x);
            int j = 0;
            while (pos >= in->counts[j])
                pos -= in->counts[j++];
            x = in->kids[j];
        }
        return static_cast<const Leaf*>(x)->items[pos];
    }

    // How many atoms have a label below `label`.
    template <typename LabelOf> int32_t rank(uint64_t label, LabelOf labelOf) const {
        if (!root_) return 0;
        int32_t before = 0;
        const Node* x = root_;
        while (!x->leaf) {
            const Inner* in = static_cast<const Inner*>(x);
            // The last child whose first atom lies before `label` holds the place (the first child
            // when none does).
            const QTAtom* end = in->firsts + in->n;
            const QTAtom* it =
                std::partition_point(in->firsts + 1, end, [&](QTAtom a) { return labelOf(a) < label; });
            const int j = int(it - in->firsts) - 1;
            for (int i = 0; i < j; ++i)
                before += in->counts[i];
            x = in->kids[j];
        }
        const Leaf* leaf = static_cast<const Leaf*>(x);
        const QTAtom* it = std::partition_point(leaf->items, leaf->items + leaf->n,
                                                [&](QTAtom a) { return labelOf(a) < label; });
        return before + int32_t(it - leaf->items);
    }

    // Inserts `atom` at a position in 0..size(). Throws std::bad_alloc before changing anything.
    void insert(int32_t pos, QTAtom atom) {
        if (!root_) {
            root_ = new Leaf();
            root_->leaf = true;
        }
        // The path down, and the nodes that will split on the way back up, made first.
        Inner* path[kMaxDepth];
        int slot[kMaxDepth];
        int depth = 0;
        Node* x = root_;
        while (!x->leaf) {
            Inner* in = static_cast<Inner*>(x);
            int j = 0;
            while (j < in->n - 1 && pos > in->counts[j])
                pos -= in->counts[j++];
            path[depth] = in;
            slot[depth++] = j;
            x = in->kids[j];
        }
        Leaf* leaf = static_cast<Leaf*>(x);
        int splits = 0;
        if (leaf->n == kLeafCap) {
            splits = 1;
            while (splits <= depth && path[depth - splits]->n == kInnerCap)
                ++splits;
        }
        // Most insertions split nothing: they make no spare node and have none to let go of.
        Spares spares;
        if (splits) spares.make(splits, splits > depth);

        // Nothing below fails.
        Node* carry = nullptr; // a new right sibling of the node just below
        if (!splits) {
            insertAt(leaf->items, leaf->n, pos, atom);
        } else {
            Leaf* right = std::exchange(spares.leaf, nullptr);
            right->leaf = true;
            const int half = kLeafCap / 2;
            std::copy(leaf->items + half, leaf->items + kLeafCap, right->items);
            leaf->n = half;
            right->n = kLeafCap - half;
            if (pos <= half)
                insertAt(leaf->items, leaf->n, pos, atom);
            else
                insertAt(right->items, right->n, pos - half, atom);
            carry = right;
        }
        for (int level = depth - 1; level >= 0; --level) {
            Inner* in = path[level];
            const int j = slot[level];
            if (!carry) {
                ++in->counts[j];
                in->firsts[j] = firstOf(in->kids[j]);
                continue;
            }
            in->counts[j] = countOf(in->kids[j]);
            in->firsts[j] = firstOf(in->kids[j]);
            if (in->n < kInnerCap) {
                addKid(in, j + 1, carry);
                carry = nullptr;
                continue;
            }
            Inner* right = std::exchange(spares.inner[depth - level], nullptr);
            const int half = kInnerCap / 2;
            moveKids(in, half, right);
            if (j + 1 <= half)
                addKid(in, j + 1, carry);
            else
                addKid(right, j + 1 - half, carry);
            carry = right;
        }
        if (carry) {
            Inner* top = std::exchange(spares.root, nullptr);
            top->n = 0;
            addKid(top, 0, root_);
            addKid(top, 1, carry);
            root_ = top;
        }
        ++size_;
    }

    // Removes the atom at a position in range. Never fails.
    void erase(int32_t pos) {
        Inner* path[kMaxDepth];
        int slot[kMaxDepth];
        int depth = 0;
        Node* x = root_;
        while (!x->leaf) {
            Inner* in = static_cast<Inner*>(x);
            int j = 0;
            while (pos >= in->counts[j])
                pos -= in->counts[j++];
            path[depth] = in;
            slot[depth++] = j;
            x = in->kids[j];
        }
        Leaf* leaf = static_cast<Leaf*>(x);
        std::copy(leaf->items + pos + 1, leaf->items + leaf->n, leaf->items + pos);
        --leaf->n;
        --size_;
        for (int level = depth - 1; level >= 0; --level) {
            Inner* in = path[level];
            const int j = slot[level];
            Node* kid = in->kids[j];
            --in->counts[j];
            if (kid->n == 0) {
                destroy(kid);
                dropKid(in, j);
                continue;
            }
            in->firsts[j] = firstOf(kid);
            // A node gone thin joins a neighbour it fits in, so that the tree stays shallow and
            // its nodes full enough.
            const int cap = kid->leaf ? kLeafCap : kInnerCap;
            if (kid->n < cap / 4) {
                if (j + 1 < in->n && kid->n + in->kids[j + 1]->n <= cap)
                    merge(in, j);
                else if (j > 0 && kid->n + in->kids[j - 1]->n <= cap)
                    merge(in, j - 1);
            }
        }
        while (!root_->leaf && root_->n == 1) {
            Inner* old = static_cast<Inner*>(root_);
            root_ = old->kids[0];
            old->n = 0;
            delete old;
        }
        if (root_->leaf && root_->n == 0) {
            destroy(root_);
            root_ = nullptr;
        }
    }

  private:
    static constexpr int kLeafCap = 64;
    static constexpr int kInnerCap = 32;
    static constexpr int kMaxDepth = 32;

    struct Node {
        bool leaf = false;
        uint16_t n = 0;
    };
    struct Leaf : Node {
        QTAtom items[kLeafCap];
    };
    struct Inner : Node {
        int32_t counts[kInnerCap];
        QTAtom firsts[kInnerCap];
        Node* kids[kInnerCap];
    };

    // The nodes one insertion's splits take, made before the tree changes; those left unused go
    // with it.
    struct Spares {
        Leaf* leaf = nullptr;
        Inner* inner[kMaxDepth + 1]; // [1, made) for the inner nodes that split, bottom up
        int made = 1;
        Inner* root = nullptr;

        Spares() = default;
        Spares(const Spares&) = delete;
        Spares& operator=(const Spares&) = delete;
        ~Spares() {
            delete leaf;
            for (int i = 1; i < made; ++i)
                delete inner[i];
            delete root;
        }
        // Throws std::bad_alloc; what was made is let go of with the spares.
        void make(int splits, bool newRoot) {
            leaf = new Leaf();
            for (; made < splits; ++made)
                inner[made] = new Inner();
            if (newRoot) root = new Inner();
        }
    };

    static void insertAt(QTAtom* items, uint16_t& n, int pos, QTAtom atom) {
        std::copy_backward(items + pos, items + n, items + n + 1);
        items[pos] = atom;
        ++n;
    }
    static QTAtom firstOf(const Node* x) {
        return x->leaf ? static_cast<const Leaf*>(x)->items[0] : static_cast<const Inner*>(x)->firsts[0];
    }
    static int32_t countOf(const Node* x) {
        if (x->leaf) return x->n;
        const Inner* in = static_cast<const Inner*>(x);
        int32_t sum = 0;
        for (int i = 0; i < in->n; ++i)
            sum += in->counts[i];
        return sum;
    }
    static void addKid(Inner* in, int j, Node* kid) {
        std::copy_backward(in->counts + j, in->counts + in->n, in->counts + in->n + 1);
        std::copy_backward(in->firsts + j, in->firsts + in->n, in->firsts + in->n + 1);
        std::copy_backward(in->kids + j, in->kids + in->n, in->kids + in->n + 1);
        in->counts[j] = countOf(kid);
        in->firsts[j] = firstOf(kid);
        in->kids[j] = kid;
        ++in->n;
    }
    static void dropKid(Inner* in, int j) {
        std::copy(in->counts + j + 1, in->counts + in->n, in->counts + j);
        std::copy(in->firsts + j + 1, in->firsts + in->n, in->firsts + j);
        std::copy(in->kids + j + 1, in->kids + in->n, in->kids + j);
        --in->n;
    }
    // Moves the kids from `from` on to the empty node `right`.
    static void moveKids(Inner* in, int from, Inner* right) {
        right->n = uint16_t(in->n - from);
        std::copy(in->counts + from, in->counts + in->n, right->counts);
        std::copy(in->firsts + from, in->firsts + in->n, right->firsts);
        std::copy(in->kids + from, in->kids + in->n, right->kids);
        in->n = uint16_t(from);
    }
    // Joins kid j + 1 of `in` into kid j (they fit in one node).
    static void merge(Inner* in, int j) {
        Node* left = in->kids[j];
        Node* right = in->kids[j + 1];
        if (left->leaf) {
            Leaf* l = static_cast<Leaf*>(left);
            Leaf* r = static_cast<Leaf*>(right);
            std::copy(r->items, r->items + r->n, l->items + l->n);
            l->n = uint16_t(l->n + r->n);
            delete r;
        } else {
            Inner* l = static_cast<Inner*>(left);
            Inner* r = static_cast<Inner*>(right);
            std::copy(r->counts, r->counts + r->n, l->counts + l->n);
            std::copy(r->firsts, r->firsts + r->n, l->firsts + l->n);
            std::copy(r->kids, r->kids + r->n, l->kids + l->n);
            l->n = uint16_t(l->n + r->n);
            r->n = 0;
            delete r;
        }
        in->counts[j] += in->counts[j + 1];
        in->firsts[j] = firstOf(left);
        dropKid(in, j + 1);
    }
    static void destroy(Node* x) {
        if (!x) return;
        if (x->leaf) {
            delete static_cast<Leaf*>(x);
            return;
        }
        Inner* in = static_cast<Inner*>(x);
        for (int i = 0; i < in->n; ++i)
            destroy(in->kids[i]);
        delete in;
    }
    // Throws std::bad_alloc, leaving nothing behind.
    static Node* clone(const Node* x) {
        if (x->leaf) return new Leaf(*static_cast<const Leaf*>(x));
        const Inner* in = static_cast<const Inner*>(x);
        std::unique_ptr<Inner> copy(new Inner(*in));
        copy->n = 0;
        try {
            for (int i = 0; i < in->n; ++i) {
                copy->kids[i] = clone(in->kids[i]);
                copy->n = uint16_t(i + 1);
            }
        } catch (...) {
            destroy(copy.release());
            throw;
        }
        return copy.release();
    }

    Node* root_ = nullptr;
    int32_t size_ = 0;
};

// The children of one type under one parent.
struct TypeGroup {
    QTAtomType type = 0;
    QTAtomID maxId = 0;         // the largest id given so far: a new id above it is free
    QTAtomID minId = INT32_MAX; // the smallest id given so far: an id below it is free too
    int32_t count = 0;
    QTAtom first = 0;
};

// What few parents need: the types after the first two, and the ordered lists (made when an
// index is first asked for among more than a few children, then kept).
struct ChildExtras {
    // The other types, sorted by type.
    std::vector<TypeGroup> more;
    // Every child in order, for look-ups by index over all types.
    std::unique_ptr<OrderList> all;
    // The children of each type in order: of the two inline types, and of each of `more` (at
    // the same position).
    std::unique_ptr<OrderList> inlineOrders[2];
    std::vector<std::unique_ptr<OrderList>> moreOrders;

    ChildExtras() = default;
    ChildExtras(const ChildExtras& o) : more(o.more) {
        all = copyOf(o.all);
        for (int i = 0; i < 2; ++i)
            inlineOrders[i] = copyOf(o.inlineOrders[i]);
        moreOrders.reserve(o.moreOrders.size());
        for (const auto& list : o.moreOrders)
            moreOrders.push_back(copyOf(list));
    }
    static std::unique_ptr<OrderList> copyOf(const std::unique_ptr<OrderList>& list) {
        return list ? std::make_unique<OrderList>(*list) : nullptr;
    }
};

// 64 bytes, for the parents of more than four children, or that lost or renumbered one: a data
// set holds one for each of its larger groups and its sequences, not for each
// of its elements.
struct Children {
    QTAtom first = 0, last = 0;
    int32_t count = 0;
    bool hashed = false;
    // Whether every child carries an order label (in the container's label store): from the
    // first time positions among the children must be compared, and then kept.
    bool labelled = false;
    // Whether the ids of the first two types stopped growing along the siblings of that type (a
    // file read in order, or a data set kept in tag order, never does): while they grow, a child
    // is found by id through the ordered list of its type, which costs a few bytes a child where
    // the id table costs dozens. The other types are always looked up through the table.
    bool unsorted[2] = {false, false};
    // The children of the first two types met stay inline (most parents hold one or two types: a
    // data element its header and its value); the other types are in `extras`.
    TypeGroup one, two;
    std::unique_ptr<ChildExtras> extras;

    Children() = default;
    Children(const Children& o)
        : first(o.first), last(o.last), count(o.count), hashed(o.hashed),
          labelled(o.labelled), unsorted{o.unsorted[0], o.unsorted[1]}, one(o.one), two(o.two) {
        if (o.extras) extras = std::make_unique<ChildExtras>(*o.extras);
    }
    Children& operator=(const Children& o) {
        if (this == &o) return *this;
        Children copy(o);
        first = copy.first;
        last = copy.last;
        count = copy.count;
        hashed = copy.hashed;
        labelled = copy.labelled;
        unsorted[0] = copy.unsorted[0];
        unsorted[1] = copy.unsorted[1];
        one = std::move(copy.one);
        two = std::move(copy.two);
        extras = std::move(copy.extras);
        return *this;
    }

    // The types after the first two (nullptr when there are none).
    std::vector<TypeGroup>* more() const { return extras && !extras->more.empty() ? &extras->more : nullptr; }
    OrderList* all() const { return extras ? extras->all.get() : nullptr; }
    // The ordered list of one of this parent's groups, nullptr while none was made.
    OrderList* listOf(const TypeGroup& g) const {
        if (!extras) return nullptr;
        if (&g == &one) return extras->inlineOrders[0].get();
        if (&g == &two) return extras->inlineOrders[1].get();
        return extras->moreOrders[size_t(&g - extras->more.data())].get();
    }
    // Where that list is kept. Throws std::bad_alloc.
    std::unique_ptr<OrderList>& listSlot(const TypeGroup& g) {
        const bool inlined = &g == &one || &g == &two;
        ChildExtras& x = extra();
        if (inlined) return x.inlineOrders[&g == &one ? 0 : 1];
        return x.moreOrders[size_t(&g - x.more.data())];
    }
    // Drops every ordered list.
    void dropLists() {
        if (!extras) return;
        extras->all.reset();
        for (auto& list : extras->inlineOrders)
            list.reset();
        for (auto& list : extras->moreOrders)
            list.reset();
    }
    // Throws std::bad_alloc.
    ChildExtras& extra() {
        if (!extras) extras = std::make_unique<ChildExtras>();
        return *extras;
    }

    size_t groupCount() const {
        return (one.type ? 1 : 0) + (two.type ? 1 : 0) + (extras ? extras->more.size() : 0);
    }
    template <typename Fn> void eachGroup(Fn fn) {
        if (one.type) fn(one);
        if (two.type) fn(two);
        if (extras)
            for (TypeGroup& g : extras->more)
                fn(g);
    }
    TypeGroup* group(QTAtomType type) {
        if (!type) return nullptr;
        if (one.type == type) return &one;
        if (two.type == type) return &two;
        std::vector<TypeGroup>* more = this->more();
        if (!more) return nullptr;
        auto it = std::lower_bound(more->begin(), more->end(), type,
                                   [](const TypeGroup& g, QTAtomType t) { return g.type < t; });
        return it != more->end() && it->type == type ? &*it : nullptr;
    }
    // The type of a parent whose children are all of one type.
    QTAtomType onlyType() const { return one.type ? one.type : two.type ? two.type : more()->front().type; }
    // Throws std::bad_alloc.
    TypeGroup& makeGroup(QTAtomType type) {
        if (TypeGroup* g = group(type)) return *g;
        if (!one.type) {
            one.type = type;
            return one;
        }
        if (!two.type) {
            two.type = type;
            return two;
        }
        ChildExtras& x = extra();
        auto it = std::lower_bound(x.more.begin(), x.more.end(), type,
                                   [](const TypeGroup& g, QTAtomType t) { return g.type < t; });
        const auto at = it - x.more.begin();
        // Room in both first, so that neither insertion below can fail after the other.
        x.more.reserve(x.more.size() + 1);
        x.moreOrders.reserve(x.more.size() + 1);
        x.moreOrders.emplace(x.moreOrders.begin() + at);
        it = x.more.emplace(x.more.begin() + at);
        it->type = type;
        return *it;
    }
    // Whether the ids of a group grow along its children, as far as this parent tracks it.
    bool sorted(const TypeGroup& g) const {
        return (&g == &one && !unsorted[0]) || (&g == &two && !unsorted[1]);
    }
    void markUnsorted(const TypeGroup& g) {
        if (&g == &one) unsorted[0] = true;
        if (&g == &two) unsorted[1] = true;
    }
    // Frees what the lists hold (the atom is gone).
    void release() {
        first = last = 0;
        count = 0;
        labelled = false;
        unsorted[0] = unsorted[1] = false;
        one = TypeGroup();
        two = TypeGroup();
        extras.reset();
    }
};

static_assert(sizeof(Children) == 64);

// One atom: 28 bytes, the bulk of a container's memory (a data element is four of them). What
// only some atoms need lives apart, in the container: the order label of a child whose position
// is compared (the label store), data of more than four bytes (the data arena) and the record of
// the children of a parent of many (the records).
struct AtomNode {
    QTAtomType type = 0; // 0 once the atom is removed
    QTAtomID id = 0;
    QTAtom parent = -1;
    QTAtom prev = 0, next = 0;
    uint32_t size : 31 = 0;
    // Whether the children are described by a record of their own (`slot` its number); otherwise
    // the atom has at most kFewChildren children, and everything about them is read off the
    // children themselves.
    uint32_t recorded : 1 = 0;
    // What the atom holds, as its size tells, never data and children at once: data of up to four
    // bytes itself; larger data, the handle of its block in the data arena; at size 0, the number
    // of its record, or without one its first child (0: none).
    uint32_t slot = 0;

    bool alive() const { return type != 0; }
    bool inlined() const { return size <= sizeof slot; }
    const uint8_t* inlineBytes() const { return reinterpret_cast<const uint8_t*>(&slot); }
    uint8_t* inlineBytes() { return reinterpret_cast<uint8_t*>(&slot); }
};

static_assert(sizeof(AtomNode) == 28);

// The data blocks of a container, named by 32-bit handles. Blocks of up to 64 bytes (element
// headers, short values: most of a data set's) are cut from pages of the container's own, by size
// class of 8 bytes, with a free list for each class: no allocator call and no allocator header for
// each, and the pages go all at once with the container; their handle is the page and the place
// in it. Larger blocks come from malloc, their handle a place in a table of them. The size of a
// block tells which kind its handle names.
class DataArena {
  public:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr size_t kSmall = 0; // every block its own, for the address sanitizer to watch
#else
    static constexpr size_t kSmall = 64;
#endif
    using Handle = uint32_t;

    DataArena() {
        std::fill(std::begin(free_), std::end(free_), kNone);
    }
    DataArena(const DataArena&) = delete;
    DataArena& operator=(const DataArena&) = delete;
    ~DataArena() {
        for (void* page : pages_)
            std::free(page);
        for (void* block : large_)
            std::free(block);
    }

    // false when the memory cannot be had.
    bool take(size_t size, Handle& handle) {
        if (size > kSmall) return takeLarge(size, handle);
        const size_t cls = (size + 7) / 8;
        if (free_[cls] != kNone) {
            handle = free_[cls];
            free_[cls] = *reinterpret_cast<const Handle*>(small(handle));
            return true;
        }
        const size_t bytes = cls * 8;
        if (left_ < bytes) {
            if (pages_.size() >= kMaxPages) return false;
            const size_t pageSize = pages_.empty() ? 1024 : std::min<size_t>(kPage, pageBytes_ * 2);
            if (pages_.size() == pages_.capacity()) {
                try {
                    pages_.reserve(std::max<size_t>(8, pages_.size() * 2));
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            auto* page = static_cast<uint8_t*>(std::malloc(pageSize));
            if (!page) return false;
            pages_.push_back(page);
            pageBytes_ = pageSize;
            used_ = 0;
            left_ = pageSize;
        }
        handle = Handle((pages_.size() - 1) << kPlaceBits | used_ / 8);
        used_ += bytes;
        left_ -= bytes;
        return true;
    }
    void give(Handle handle, size_t size) {
        if (size > kSmall) {
            std::free(large_[handle]);
            large_[handle] = nullptr;
            try {
                freeLarge_.push_back(handle);
            } catch (const std::bad_alloc&) {
                // The place is not used again; nothing else is lost.
            }
            return;
        }
        const size_t cls = (size + 7) / 8;
        *reinterpret_cast<Handle*>(small(handle)) = free_[cls];
        free_[cls] = handle;
    }
    uint8_t* at(Handle handle, size_t size) const {
        return size > kSmall ? large_[handle] : small(handle);
    }

  private:
    static constexpr size_t kPage = 64 * 1024;
    // A small block's handle: its page, and its place in the page in steps of 8 bytes.
    static constexpr unsigned kPlaceBits = 13;
    static_assert(kPage >> 3 <= size_t(1) << kPlaceBits);
    static constexpr size_t kMaxPages = size_t(1) << (32 - kPlaceBits);
    static constexpr Handle kNone = UINT32_MAX;

    uint8_t* small(Handle handle) const {
        return pages_[handle >> kPlaceBits] + size_t(handle & ((Handle(1) << kPlaceBits) - 1)) * 8;
    }
    bool takeLarge(size_t size, Handle& handle) {
        auto* block = static_cast<uint8_t*>(std::malloc(size));
        if (!block) return false;
        if (!freeLarge_.empty()) {
            handle = freeLarge_.back();
            freeLarge_.pop_back();
            large_[handle] = block;
            return true;
        }
        if (large_.size() >= kNone) {
            std::free(block);
            return false;
        }
        try {
            large_.push_back(block);
        } catch (const std::bad_alloc&) {
            std::free(block);
            return false;
        }
        handle = Handle(large_.size() - 1);
        return true;
    }

    std::vector<uint8_t*> pages_;
    size_t pageBytes_ = 0;
    size_t used_ = 0, left_ = 0; // of the last page
    Handle free_[kSmall / 8 + 1];
    std::vector<uint8_t*> large_;
    std::vector<Handle> freeLarge_;
};

// (parent, type, id) -> reference, open addressing with linear probing. A slot whose ref is 0
// is empty (0 is the root, never a child). Removed atoms are not looked for here: their entries go
// stale and are passed over (a reference is never reused, so a dead one never answers again) and
// dropped when the table is next rebuilt, so that a removal costs no probe of its own. `live`
// tells whether an entry's atom is still there.
class IdTable {
  public:
    struct Slot {
        QTAtom parent;
        QTAtomType type;
        QTAtomID id;
        QTAtom ref;
    };

    IdTable() = default;
    IdTable(const IdTable&) = delete;
    IdTable& operator=(const IdTable&) = delete;
    ~IdTable() { std::free(slots_); }

    template <typename Live> QTAtom find(QTAtom parent, QTAtomType type, QTAtomID id, Live live) const {
        if (!slots_) return 0;
        for (size_t i = home(parent, type, id);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.ref == 0) return 0;
            if (s.parent == parent && s.type == type && s.id == id && live(s)) return s.ref;
        }
    }
    // Room for one more entry. Throws std::bad_alloc when the table cannot grow.
    template <typename Live> void reserveOne(Live live) {
        if ((used_ + 1) * 4 > size_ * 3) rebuild(live);
    }
    // Fetches the slots a later put of this key will look at.
    void prefetch(QTAtom parent, QTAtomType type, QTAtomID id) const {
        if (slots_) __builtin_prefetch(&slots_[home(parent, type, id)], 1);
    }
    // Enters a key after reserveOne; never fails.
    void put(QTAtom parent, QTAtomType type, QTAtomID id, QTAtom ref) {
        place(Slot{parent, type, id, ref});
        ++used_;
    }
    // Throws std::bad_alloc when the table cannot grow.
    template <typename Live> void insert(QTAtom parent, QTAtomType type, QTAtomID id, QTAtom ref, Live live) {
        reserveOne(live);
        put(parent, type, id, ref);
    }
    // Takes a key's live entry out at once (an id that changes, an insertion undone).
    // An entry of a removed atom has gone stale.
    void stale() { ++stale_; }
    void erase(QTAtom parent, QTAtomType type, QTAtomID id, QTAtom ref) {
        if (!slots_) return;
        size_t i = home(parent, type, id);
        for (;; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.ref == 0) return;
            if (s.ref == ref && s.parent == parent && s.type == type && s.id == id) break;
        }
        // Shift the following run back so that no probe sequence is broken.
        for (size_t j = (i + 1) & mask();; j = (j + 1) & mask()) {
            Slot& s = slots_[j];
            if (s.ref == 0) break;
            size_t k = home(s.parent, s.type, s.id);
            bool movable = (j > i) ? (k <= i || k > j) : (k <= i && k > j);
            if (movable) {
                slots_[i] = s;
                i = j;
            }
        }
        slots_[i].ref = 0;
        --used_;
    }

  private:
    size_t mask() const { return size_ - 1; }
    size_t home(QTAtom parent, QTAtomType type, QTAtomID id) const {
        uint64_t x =
            (uint64_t(uint32_t(parent)) << 32 | type) ^ (uint64_t(uint32_t(id)) * 0x9E3779B97F4A7C15ull);
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        return size_t(x) & mask();
    }
    void place(const Slot& slot) {
        size_t i = home(slot.parent, slot.type, slot.id);
        while (slots_[i].ref != 0)
            i = (i + 1) & mask();
        slots_[i] = slot;
    }
    // The live entries into a table of twice their number at least (stale ones left behind).
    template <typename Live> void rebuild(Live live) {
        const size_t alive = used_ - std::min(stale_, used_) + 1;
        size_t size = 64;
        while (alive * 2 > size)
            size *= 2;
        // Large tables are probed at random: huge pages spare them most of their TLB misses.
        constexpr size_t kHugePage = size_t(2) << 20;
        const size_t bytes = size * sizeof(Slot);
        void* block = bytes >= kHugePage ? std::aligned_alloc(kHugePage, bytes) : std::malloc(bytes);
        if (!block) throw std::bad_alloc(); // the table is left as it was
#ifdef MADV_HUGEPAGE
        if (bytes >= kHugePage) madvise(block, bytes, MADV_HUGEPAGE);
#endif
        std::memset(block, 0, bytes);
        Slot* old = slots_;
        const size_t oldSize = size_;
        slots_ = static_cast<Slot*>(block);
        size_ = size;
        used_ = 0;
        for (size_t i = 0; i < oldSize; ++i) {
            const Slot& s = old[i];
            // Only a table that has stale entries asks whether an atom is still there.
            if (s.ref != 0 && (stale_ == 0 || live(s))) {
                place(s);
                ++used_;
            }
        }
        stale_ = 0;
        std::free(old);
    }

    Slot* slots_ = nullptr;
    size_t size_ = 0;
    size_t stale_ = 0; // entries of removed atoms, at most
    size_t used_ = 0;  // entries, stale ones included
};

// The order labels of atoms, by reference, in pages of 512 made when an atom of theirs is first
// labelled: most atoms are never compared by position (a data element's header and value, the
// elements of a small group), so a tree read from a file holds few pages or none, and one whose
// every parent is labelled holds what the labels would take inside the nodes.
class LabelStore {
  public:
    LabelStore() = default;
    LabelStore(const LabelStore&) = delete;
    LabelStore& operator=(const LabelStore&) = delete;
    ~LabelStore() {
        for (uint64_t* page : pages_)
            std::free(page);
    }

    // Makes room for the label of `atom`. Throws std::bad_alloc.
    void reserve(QTAtom atom) {
        const size_t p = size_t(atom) >> kShift;
        if (p >= pages_.size()) pages_.resize(p + 1, nullptr);
        if (!pages_[p]) {
            pages_[p] = static_cast<uint64_t*>(std::malloc(kPage * sizeof(uint64_t)));
            if (!pages_[p]) throw std::bad_alloc();
        }
    }
    // The label of an atom whose room was made.
    uint64_t& operator[](QTAtom atom) { return pages_[size_t(atom) >> kShift][size_t(atom) & (kPage - 1)]; }
    uint64_t operator[](QTAtom atom) const {
        return pages_[size_t(atom) >> kShift][size_t(atom) & (kPage - 1)];
    }

    // A copy of every page of `o` (which holds the same references). Throws std::bad_alloc.
    void copyFrom(const LabelStore& o) {
        pages_.resize(o.pages_.size(), nullptr);
        for (size_t p = 0; p < o.pages_.size(); ++p) {
            if (!o.pages_[p]) continue;
            reserve(QTAtom(p << kShift));
            std::memcpy(pages_[p], o.pages_[p], kPage * sizeof(uint64_t));
        }
    }

  private:
    static constexpr size_t kShift = 9;
    static constexpr size_t kPage = size_t(1) << kShift;
    std::vector<uint64_t*> pages_;
};

// Nodes live in blocks that double in size (8, 8, 16, 32, ... nodes), so that a node, and the
// data inside it, never moves, a small container stays small, and finding a node is a few bit
// operations. A block's memory is only written as its nodes are added. Blocks of 2 MB and more
// are asked for in huge pages: a large data set's nodes then cost a page fault every 2 MB rather
// than every 4 KB, and fewer TLB misses on the walks that follow.
class NodeStore {
  public:
    NodeStore() = default;
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;
    ~NodeStore() {
        for (size_t i = 0; i < size_; ++i)
            (*this)[i].~AtomNode();
        for (size_t b = 0; b < blockCount_; ++b)
            std::free(blockAt(b));
    }

    size_t size() const { return size_; }
    // Every look-up of an atom comes here: one shift count and one load, the block's start kept
    // already offset by the index of its first node.
    AtomNode& operator[](size_t i) {
        return *reinterpret_cast<AtomNode*>(bases_[blockOf(i)] + i * sizeof(AtomNode));
    }
    const AtomNode& operator[](size_t i) const {
        return *reinterpret_cast<const AtomNode*>(bases_[blockOf(i)] + i * sizeof(AtomNode));
    }
    // Throws std::bad_alloc.
    AtomNode& add() {
        const size_t b = blockOf(size_);
        if (b == blockCount_) {
            if (b == kMaxBlocks) throw std::bad_alloc();
            constexpr size_t kHugePage = size_t(2) << 20;
            const size_t bytes = sizeof(AtomNode) * sizeOf(b);
            const bool huge = bytes >= kHugePage;
            void* block = huge ? std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) & ~(kHugePage - 1))
                               : std::malloc(bytes);
            if (!block) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
            if (huge) madvise(block, bytes, MADV_HUGEPAGE);
#endif
            bases_[b] = reinterpret_cast<uintptr_t>(block) - startOf(b) * sizeof(AtomNode);
            ++blockCount_;
        }
        AtomNode* n = new (&(*this)[size_]) AtomNode();
        ++size_;
        return *n;
    }

  private:
    // Block 0 holds nodes 0 to 7, block b > 0 nodes 2^(b+2) to 2^(b+3) - 1.
    static size_t blockOf(size_t i) {
        return size_t(std::bit_width(i | 7)) - 3;
    }
    static size_t startOf(size_t b) {
        return b == 0 ? 0 : size_t(8) << (b - 1);
    }
    static size_t sizeOf(size_t b) {
        return b == 0 ? 8 : size_t(8) << (b - 1);
    }
    void* blockAt(size_t b) const {
        return reinterpret_cast<void*>(bases_[b] + startOf(b) * sizeof(AtomNode));
    }

    // References are int32: 30 blocks hold every one of them.
    static constexpr size_t kMaxBlocks = 30;
    uintptr_t bases_[kMaxBlocks] = {};
    size_t blockCount_ = 0;
    size_t size_ = 0;
};

// Every record by its number. The root's is number 0 and its pointer sits in the list itself, so
// that a container whose parents all have few children (most of them: a data element, a value
// made to be copied into a data set) asks the allocator for nothing to list its records.
class RecordList {
  public:
    explicit RecordList(Children* root) : root_(root) {}
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    ~RecordList() {
        if (list_ != &root_) std::free(list_);
    }

    size_t size() const { return size_; }
    Children* operator[](size_t number) const { return list_[number]; }
    // Room for one more record. Throws std::bad_alloc, the list left as it was.
    void reserveOne() {
        if (size_ < capacity_) return;
        const size_t capacity = std::max<size_t>(16, capacity_ * 2);
        auto* grown = static_cast<Children**>(std::malloc(capacity * sizeof(Children*)));
        if (!grown) throw std::bad_alloc();
        std::memcpy(grown, list_, size_ * sizeof(Children*));
        if (list_ != &root_) std::free(list_);
        list_ = grown;
        capacity_ = capacity;
    }
    // After reserveOne; never fails.
    void push(Children* k) { list_[size_++] = k; }

  private:
    Children* root_;
    Children** list_ = &root_;
    size_t size_ = 1, capacity_ = 1;
};

} // namespace

struct OpaqueQTAtomContainer {
    // Indexed by reference; node 0 is the root. Removed atoms stay as dead nodes so that their
    // references are never handed out again.
    NodeStore atoms;
    // The child lists of atoms that have (or had) children; an atom keeps its entry while alive.
    // The root's is here; the others are made on first use, since most containers are small and
    // short-lived and hold children under their root only.
    Children rootKids;
    // Every record by its number (the root's is number 0). The records themselves are in blocks
    // that double in size (16, 32, ... lists, up to 4,096 a block), so that a list never moves and
    // a data set of many elements asks the allocator for a block now and then, not for each
    // element.
    RecordList records{&rootKids};
    std::vector<Children*> kidsBlocks;
    size_t kidsInLast = 0, kidsLastSize = 0;

    // The number of a new record. Throws std::bad_alloc.
    uint32_t newChildren() {
        if (records.size() >= size_t(UINT32_MAX)) throw std::bad_alloc();
        records.reserveOne();
        if (kidsInLast == kidsLastSize) {
            const size_t size = kidsBlocks.empty() ? 16 : std::min<size_t>(4096, kidsLastSize * 2);
            kidsBlocks.reserve(kidsBlocks.size() + 1);
            void* block = std::malloc(size * sizeof(Children));
            if (!block) throw std::bad_alloc();
            kidsBlocks.push_back(static_cast<Children*>(block));
            kidsInLast = 0;
            kidsLastSize = size;
        }
        records.push(new (kidsBlocks.back() + kidsInLast) Children());
        ++kidsInLast;
        return uint32_t(records.size() - 1);
    }
    IdTable ids;
    LabelStore labels;
    DataArena data;
    int32_t lockCount = 0;
    // Called before the next change or the disposal (see QTSetAtomContainerChangeHook).
    QTAtomContainerChangeHook changeHook = nullptr;
    void* changeRefCon = nullptr;

    OpaqueQTAtomContainer() {
        AtomNode& root = atoms.add();
        root.type = kQTAtomRootType;
        root.id = 1;
        root.slot = 0;
        root.recorded = 1;
    }
    ~OpaqueQTAtomContainer() {
        // Blocks of data go with the arena.
        for (size_t b = 0, size = 16; b < kidsBlocks.size(); ++b, size = std::min<size_t>(4096, size * 2)) {
            const size_t used = b + 1 == kidsBlocks.size() ? kidsInLast : size;
            for (size_t i = 0; i < used; ++i)
                kidsBlocks[b][i].~Children();
            std::free(kidsBlocks[b]);
        }
    }
    OpaqueQTAtomContainer(const OpaqueQTAtomContainer&) = delete;
    OpaqueQTAtomContainer& operator=(const OpaqueQTAtomContainer&) = delete;
};

namespace {

// The record of a parent's children, nullptr when it keeps none.
[[gnu::always_inline]] inline Children* kidsOf(const OpaqueQTAtomContainer* c, const AtomNode& n) {
    return n.recorded ? c->records[n.slot] : nullptr;
}
// A parent's record is only ever had at size 0; the bytes of a leaf's data name no children.
[[gnu::always_inline]] inline QTAtom firstChild(const OpaqueQTAtomContainer* c, const AtomNode& n) {
    return n.recorded ? c->records[n.slot]->first : n.size ? 0 : QTAtom(n.slot);
}
QTAtom lastChild(const OpaqueQTAtomContainer* c, const AtomNode& n) {
    if (n.recorded) return c->records[n.slot]->last;
    QTAtom last = n.size ? 0 : QTAtom(n.slot);
    if (last)
        while (QTAtom next = c->atoms[size_t(last)].next)
            last = next;
    return last;
}
[[gnu::always_inline]] inline bool hasChildren(const OpaqueQTAtomContainer* c, const AtomNode& n) {
    return firstChild(c, n) != 0;
}
[[gnu::always_inline]] inline const uint8_t* bytesOf(const OpaqueQTAtomContainer* c, const AtomNode& n) {
    return n.inlined() ? n.inlineBytes() : c->data.at(n.slot, n.size);
}
[[gnu::always_inline]] inline uint8_t* bytesOf(OpaqueQTAtomContainer* c, AtomNode& n) {
    return n.inlined() ? n.inlineBytes() : c->data.at(n.slot, n.size);
}

// The atom is left of size 0 without children; an atom of size 0 keeps its children as they are.
void freeData(OpaqueQTAtomContainer* c, AtomNode& n) {
    if (n.size == 0) return;
    if (!n.inlined()) c->data.give(n.slot, n.size);
    n.size = 0;
    n.slot = 0;
}

// false when the memory cannot be had; the node is then left as it was. An atom given data has no
// children left: a record it kept from those it had is let go.
bool setData(OpaqueQTAtomContainer* c, AtomNode& n, const void* bytes, size_t size) {
    if (size == 0) {
        freeData(c, n);
        return true;
    }
    // The new bytes are copied before the old go: they may be the atom's own.
    DataArena::Handle block = 0;
    uint32_t copy = 0;
    if (size > sizeof copy) {
        if (!c->data.take(size, block)) return false;
        std::memcpy(c->data.at(block, size), bytes, size);
    } else {
        std::memcpy(&copy, bytes, size);
    }
    if (n.recorded) {
        c->records[n.slot]->release();
        n.recorded = 0;
    } else {
        freeData(c, n);
    }
    n.slot = size > sizeof copy ? block : copy;
    n.size = uint32_t(size);
    return true;
}

} // namespace

namespace {

using platform::setMoviesError;

[[gnu::always_inline]] inline bool validRef(const OpaqueQTAtomContainer* c, QTAtom a) {
    return a >= 0 && size_t(a) < c->atoms.size() && c->atoms[size_t(a)].alive();
}

[[gnu::always_inline]] inline AtomNode& node(OpaqueQTAtomContainer* c, QTAtom a) {
    return c->atoms[size_t(a)];
}
[[gnu::always_inline]] inline const AtomNode& node(const OpaqueQTAtomContainer* c, QTAtom a) {
    return c->atoms[size_t(a)];
}

// Whether an entry of the id table still names a child of its parent under its type and id.
auto liveIn(const OpaqueQTAtomContainer* c) {
    return [c](const IdTable::Slot& s) {
        const AtomNode& n = c->atoms[size_t(s.ref)];
        return n.alive() && n.parent == s.parent && n.type == s.type && n.id == s.id;
    };
}

// A parent without a record of its children holds two at most: what a record keeps is read off
// them. The count of its children of `type` (0: any type).
int32_t fewCount(const OpaqueQTAtomContainer* c, const AtomNode& p, QTAtomType type) {
    int32_t count = 0;
    for (QTAtom ch = firstChild(c, p); ch; ch = node(c, ch).next)
        if (type == 0 || node(c, ch).type == type) ++count;
    return count;
}

// The index-th (1-based) of its children of `type` (0: any type), 0 when there is none.
QTAtom fewNth(const OpaqueQTAtomContainer* c, const AtomNode& p, QTAtomType type, int32_t index) {
    for (QTAtom ch = firstChild(c, p); ch; ch = node(c, ch).next)
        if ((type == 0 || node(c, ch).type == type) && --index == 0) return ch;
    return 0;
}

// The count of the children of `type` (0: any type) of any parent, and the first of them.
int32_t countOfType(const OpaqueQTAtomContainer* c, const AtomNode& p, QTAtomType type) {
    if (!p.recorded) return fewCount(c, p, type);
    if (type == 0) return c->records[p.slot]->count;
    const TypeGroup* g = c->records[p.slot]->group(type);
    return g ? g->count : 0;
}
QTAtom firstOfType(const OpaqueQTAtomContainer* c, const AtomNode& p, QTAtomType type) {
    if (!p.recorded) return fewNth(c, p, type, 1);
    if (type == 0) return c->records[p.slot]->first;
    const TypeGroup* g = c->records[p.slot]->group(type);
    return g ? g->first : 0;
}

// Gives the children of a parent without a record one, so that they can be listed, hashed,
// removed or renumbered. A parent in that state never lost a child, so the ids
// given so far are those of its children. Throws std::bad_alloc before changing anything.
Children& recordOf(OpaqueQTAtomContainer* c, QTAtom parent) {
    AtomNode& p = node(c, parent);
    if (p.recorded) return *c->records[p.slot];
    const uint32_t number = c->newChildren();
    Children* k = c->records[number];
    k->first = QTAtom(p.slot);
    k->last = lastChild(c, p);
    for (QTAtom ch = k->first; ch; ch = node(c, ch).next) {
        AtomNode& n = node(c, ch);
        // Types past the first two take room of their own: should it fail, the record made here
        // is left unused and the parent as it was.
        TypeGroup& g = k->makeGroup(n.type);
        ++k->count;
        ++g.count;
        if (n.id > g.maxId) g.maxId = n.id;
        if (n.id < g.minId) g.minId = n.id;
        if (!g.first)
            g.first = ch;
        else if (node(c, g.first).id > n.id)
            k->markUnsorted(g);
    }
    p.slot = number;
    p.recorded = 1;
    return *k;
}

// Gives every child of a recorded parent an order label, in order, the first time their
// positions are compared; they keep them from then on. Throws std::bad_alloc, leaving the parent
// unlabelled.
void labelChildren(OpaqueQTAtomContainer* c, Children& k) {
    if (k.labelled) return;
    uint64_t label = kFirstLabel;
    for (QTAtom ch = k.first; ch; ch = node(c, ch).next, label += kLabelGap) {
        c->labels.reserve(ch);
        c->labels[ch] = label;
    }
    k.labelled = true;
}

// Common entry checks: container present, atom alive. Every call makes them: inlined.
[[gnu::always_inline]] inline OSErr check(const OpaqueQTAtomContainer* c, QTAtom a) {
    if (!c) return invalidAtomContainerErr;
    if (!validRef(c, a)) return invalidAtomErr;
    return noErr;
}

// Enters the children of a parent in the id table, once they are many and one of them is looked
// for by id (a file read in order never is: its new ids lie above every id given). false, with
// the table as it was, when there is no memory for it.
bool hashChildren(OpaqueQTAtomContainer* c, QTAtom parent, Children& k) {
    try {
        for (QTAtom ch = k.first; ch; ch = node(c, ch).next)
            c->ids.insert(parent, node(c, ch).type, node(c, ch).id, ch, liveIn(c));
    } catch (const std::bad_alloc&) {
        for (QTAtom ch = k.first; ch; ch = node(c, ch).next)
            c->ids.erase(parent, node(c, ch).type, node(c, ch).id, ch);
        return false;
    }
    k.hashed = true;
    return true;
}

OrderList& orderOf(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type);

QTAtom findByID(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, QTAtomID id) {
    const AtomNode& p = node(c, parent);
    if (!p.recorded) {
        for (QTAtom ch = firstChild(c, p); ch; ch = node(c, ch).next)
            if (node(c, ch).type == type && node(c, ch).id == id) return ch;
        return 0;
    }
    Children* k = c->records[p.slot];
    if (k->count == 0) return 0;
    // No child of the type, or an id above or below every id given (a file read in order, or
    // elements added in reverse order, ask for those).
    const TypeGroup* g = k->group(type);
    if (!g || g->count == 0 || id > g->maxId || id < g->minId) return 0;
    // Ids that grow along the children of their type are searched in the type's ordered list
    // (made once); without memory for it, the table answers, and without memory for that, a scan.
    if (!k->hashed && k->count > kHashFrom && k->sorted(*g)) {
        try {
            const OrderList& list = orderOf(c, parent, type);
            const int32_t pos = list.rank(uint64_t(id), [c](QTAtom a) { return uint64_t(node(c, a).id); });
            if (pos < list.size() && node(c, list.at(pos)).id == id) return list.at(pos);
            return 0;
        } catch (const std::bad_alloc&) {
        }
    }
    if (k->hashed || (k->count > kHashFrom && hashChildren(c, parent, *k)))
        return c->ids.find(parent, type, id, liveIn(c));
    for (QTAtom ch = k->first; ch; ch = node(c, ch).next) {
        const AtomNode& n = node(c, ch);
        if (n.type == type && n.id == id) return ch;
    }
    return 0;
}

bool idTaken(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, QTAtomID id) {
    return findByID(c, parent, type, id) != 0;
}

QTAtomID uniqueID(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type) {
    const AtomNode& p = node(c, parent);
    QTAtomID maxId = 0;
    if (!p.recorded) {
        for (QTAtom ch = firstChild(c, p); ch; ch = node(c, ch).next)
            if (node(c, ch).type == type) maxId = std::max(maxId, node(c, ch).id);
    } else if (const TypeGroup* g = c->records[p.slot]->group(type)) {
        maxId = g->maxId;
    }
    if (maxId < INT32_MAX) return maxId + 1;
    for (QTAtomID id = 1; id < INT32_MAX; ++id)
        if (!idTaken(c, parent, type, id)) return id;
    return 0;
}

// The children of one type (or every child: `type` 0) of a recorded parent in order. Throws
// std::bad_alloc.
OrderList& orderOf(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type) {
    Children& k = *c->records[node(c, parent).slot];
    std::unique_ptr<OrderList>* slot = nullptr;
    QTAtom from = k.first;
    if (type != 0) {
        TypeGroup* g = k.group(type);
        slot = &k.listSlot(*g);
        from = g->first;
    } else if (k.groupCount() == 1) {
        return orderOf(c, parent, k.onlyType());
    } else {
        slot = &k.extra().all;
    }
    if (!*slot) {
        labelChildren(c, k);
        auto list = std::make_unique<OrderList>();
        for (QTAtom ch = from; ch; ch = node(c, ch).next)
            if (type == 0 || node(c, ch).type == type) list->insert(list->size(), ch);
        *slot = std::move(list);
    }
    return **slot;
}

// Whether the children of `type` (0: any type) of a parent are found by a walk rather than by
// their ordered list: a parent of a few children is scanned rather than given a list to keep (a
// data set's elements and items hold a handful each, and there are hundreds of thousands of
// them), unless the list was already made.
bool scannedForIndex(Children& k, QTAtomType type) {
    const bool listed = type == 0 ? k.all() != nullptr : k.listOf(*k.group(type)) != nullptr;
    return !listed && k.count <= kHashFrom;
}

// The index-th (1-based, in range) child of `type` (0: any type). Throws std::bad_alloc.
QTAtom nthChild(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, int32_t index) {
    const AtomNode& p = node(c, parent);
    if (!p.recorded) return fewNth(c, p, type, index);
    Children& k = *c->records[p.slot];
    if (scannedForIndex(k, type)) {
        int32_t seen = 0;
        for (QTAtom ch = type == 0 ? k.first : k.group(type)->first; ch; ch = node(c, ch).next)
            if ((type == 0 || node(c, ch).type == type) && ++seen == index) return ch;
        return 0;
    }
    return orderOf(c, parent, type).at(index - 1);
}

// Position in an ordered list of the first atom whose label is not below `label`.
int32_t positionIn(const OpaqueQTAtomContainer* c, const OrderList& list, uint64_t label) {
    return list.rank(label, [c](QTAtom a) { return c->labels[a]; });
}

// The 1-based index of `atom` among its siblings of `type`. Throws std::bad_alloc.
int32_t indexAmong(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, QTAtom atom) {
    const AtomNode& p = node(c, parent);
    Children* k = kidsOf(c, p);
    if (!k || scannedForIndex(*k, type)) {
        int32_t seen = 0;
        for (QTAtom ch = firstChild(c, p); ch; ch = node(c, ch).next) {
            if (type == 0 || node(c, ch).type == type) ++seen;
            if (ch == atom) return seen;
        }
        return 0;
    }
    const OrderList& list = orderOf(c, parent, type);
    return positionIn(c, list, c->labels[atom]) + 1;
}

// Enters a labelled atom in its place: at `known`, its position when the caller knows it (-1
// otherwise), else at either end, else where a search by label puts it. Throws std::bad_alloc
// before changing anything.
int32_t addToList(const OpaqueQTAtomContainer* c, OrderList& list, QTAtom atom, int32_t known = -1) {
    const int32_t size = list.size();
    int32_t pos = known;
    if (pos < 0 || pos > size) {
        const uint64_t label = c->labels[atom];
        auto labelOf = [c](QTAtom a) { return c->labels[a]; };
        if (size == 0 || label < labelOf(list.front()))
            pos = 0;
        else if (labelOf(list.back()) < label)
            pos = size;
        else
            pos = positionIn(c, list, label);
    }
    list.insert(pos, atom);
    return pos;
}

void dropFromList(const OpaqueQTAtomContainer* c, OrderList& list, QTAtom atom) {
    if (list.size() == 0) return;
    if (list.front() == atom) {
        list.erase(0);
        return;
    }
    if (list.back() == atom) {
        list.erase(list.size() - 1);
        return;
    }
    const int32_t i = positionIn(c, list, c->labels[atom]);
    if (i < list.size() && list.at(i) == atom) list.erase(i);
}

// Gives `atom`, just linked among its siblings, an order label between its neighbours'. A new
// first or last child takes a full gap beyond the first or last label; any other takes the middle
// of the gap it falls in. When that gap is empty, the smallest aligned range of labels around the atom that
// is sparse enough is found and its atoms are spread out evenly over it (list labelling after Bender et al.):
// a range of 2^i labels qualifies while it holds fewer than (2/T)^i atoms, so every insertion relabels O(log
// n) siblings amortised, wherever the insertions fall.
void labelNew(OpaqueQTAtomContainer* c, QTAtom atom) {
    const AtomNode& n = node(c, atom);
    LabelStore& labels = c->labels;
    uint64_t& label = labels[atom];
    const uint64_t low = n.prev ? labels[n.prev] : 0; // real labels are never 0
    if (!n.prev && !n.next) {
        label = kFirstLabel;
        return;
    }
    if (!n.next) {
        if (low <= UINT64_MAX - kLabelGap) {
            label = low + kLabelGap;
            return;
        }
    } else {
        const uint64_t high = labels[n.next];
        if (!n.prev && high > kLabelGap) {
            label = high - kLabelGap;
            return;
        }
        if (high - low >= 2) {
            label = low + (high - low) / 2;
            return;
        }
    }
    // It shares its predecessor's label until the range around them is spread out.
    label = low;
    QTAtom first = atom, last = atom;
    uint64_t count = 1;
    auto spread = [c, &labels, &first](uint64_t count, uint64_t from, uint64_t gap) {
        QTAtom a = first;
        for (uint64_t i = 1; i <= count; ++i, a = node(c, a).next)
            labels[a] = from + i * gap;
    };
    constexpr double kRoom = 2.0 / 1.4; // 2/T: a range of 2^i labels may hold (2/T)^i atoms
    double allowed = 1.0;
    for (int bits = 1; bits < 64; ++bits) {
        allowed *= kRoom;
        const uint64_t size = uint64_t(1) << bits;
        const uint64_t from = label & ~(size - 1);
        const uint64_t to = from + (size - 1);
        for (QTAtom p = node(c, first).prev; p && labels[p] >= from; p = node(c, p).prev) {
            first = p;
            ++count;
        }
        for (QTAtom q = node(c, last).next; q && labels[q] <= to; q = node(c, q).next) {
            last = q;
            ++count;
        }
        if (double(count) < allowed) {
            spread(count, from, size / (count + 1));
            return;
        }
    }
    // The whole range of labels (never reached below 2^31 siblings).
    while (node(c, first).prev) {
        first = node(c, first).prev;
        ++count;
    }
    while (node(c, last).next) {
        last = node(c, last).next;
        ++count;
    }
    spread(count, 0, UINT64_MAX / (count + 1));
}

// Takes `atom` out of the sibling chain of `k`, joining its neighbours; shared by unlinking and by
// the rollback of a link that failed halfway, so that both leave the chain the same way.
void chainOut(OpaqueQTAtomContainer* c, Children& k, QTAtom atom) {
    AtomNode& n = node(c, atom);
    if (n.prev)
        node(c, n.prev).next = n.next;
    else
        k.first = n.next;
    if (n.next)
        node(c, n.next).prev = n.prev;
    else
        k.last = n.prev;
    n.prev = n.next = 0;
}

// Links `atom` (alive, typed, with its parent set) among the children of its parent just before
// `before` (0: after the last) and enters it in the parent's indexes; `typeHint` is its 0-based
// position among its type when the caller knows it for certain (-1 otherwise). Throws std::bad_alloc before
// anything is changed.
void link(OpaqueQTAtomContainer* c, QTAtom atom, QTAtom before, int32_t typeHint = -1) {
    AtomNode& n = node(c, atom);
    const QTAtom parent = n.parent;
    AtomNode& p = node(c, parent);
    // A few children need no record: a data element holds its header and its value. One walk
    // counts them and finds the last.
    int32_t few = 0;
    QTAtom last = 0;
    if (!p.recorded && !p.size)
        for (QTAtom ch = QTAtom(p.slot); ch && few < kFewChildren; ch = node(c, ch).next, ++few)
            last = ch;
    if (!p.recorded && few < kFewChildren) {
        const QTAtom prev = before ? node(c, before).prev : last;
        n.prev = prev;
        n.next = before;
        if (prev)
            node(c, prev).next = atom;
        else
            p.slot = uint32_t(atom);
        if (before) node(c, before).prev = atom;
        return;
    }
    Children& k = recordOf(c, parent);

    TypeGroup& g = k.makeGroup(n.type);
    // Whether the new atom comes before the first of its type: appended, only when it is the
    // first; just before that first, or before one of its own type that is not the first, it is
    // known at once; otherwise the labels of the siblings tell (given them now, once).
    bool newFirst = !g.first;
    if (g.first && before) {
        if (before == g.first)
            newFirst = true;
        else if (node(c, before).type != n.type) {
            labelChildren(c, k);
            newFirst = c->labels[before] <= c->labels[g.first];
        }
    }
    if (k.labelled) c->labels.reserve(atom);
    if (k.hashed) {
        c->ids.reserveOne(liveIn(c));
        c->ids.prefetch(parent, n.type, n.id);
    }

    const QTAtom prev = before ? node(c, before).prev : k.last;
    n.prev = prev;
    n.next = before;
    if (prev)
        node(c, prev).next = atom;
    else
        k.first = atom;
    if (before)
        node(c, before).prev = atom;
    else
        k.last = atom;
    // Relabelling changes no order, so it need not be undone below.
    if (k.labelled) labelNew(c, atom);

    OrderList* const order = k.listOf(g);
    int32_t at = -1; // the new atom's position among its type, when it has a list
    try {
        if (order) at = addToList(c, *order, atom, typeHint);
        try {
            if (OrderList* all = k.all()) addToList(c, *all, atom);
        } catch (...) {
            if (order) dropFromList(c, *order, atom);
            throw;
        }
    } catch (...) {
        chainOut(c, k, atom);
        throw;
    }
    if (k.hashed) c->ids.put(parent, n.type, n.id, atom);
    if (g.count > 0 && k.sorted(g)) {
        // Whether the ids of the type still grow: the new one against its neighbours of the type.
        bool grows = false;
        if (!before)
            grows = n.id > g.maxId;
        else if (order)
            grows = (at == 0 || node(c, order->at(at - 1)).id < n.id) &&
                    (at + 1 == order->size() || n.id < node(c, order->at(at + 1)).id);
        else if (k.groupCount() == 1)
            grows = (!n.prev || node(c, n.prev).id < n.id) && (!n.next || n.id < node(c, n.next).id);
        if (!grows) k.markUnsorted(g);
    }
    ++k.count;
    ++g.count;
    if (n.id > g.maxId) g.maxId = n.id;
    if (n.id < g.minId) g.minId = n.id;
    if (newFirst) g.first = atom;
}

// Makes what unlinking `atom` needs beforehand: when it is the first of its type among many
// siblings, the list of its type, so that the next first is found without a walk past the
// siblings of other types; and the parent's record, which keeps the ids given so far. Throws
// std::bad_alloc.
void prepareUnlink(OpaqueQTAtomContainer* c, QTAtom atom) {
    const AtomNode& n = node(c, atom);
    Children& k = recordOf(c, n.parent);
    const TypeGroup& g = *k.group(n.type);
    if (g.first == atom && g.count > 1 && k.count > kHashFrom) orderOf(c, n.parent, n.type);
}

// Takes `atom` out of its parent's list and indexes (after prepareUnlink); the node itself is
// left as it is.
void unlink(OpaqueQTAtomContainer* c, QTAtom atom) {
    AtomNode& n = node(c, atom);
    Children& k = *c->records[node(c, n.parent).slot];
    TypeGroup& g = *k.group(n.type);
    OrderList* const order = k.listOf(g);
    if (order) dropFromList(c, *order, atom);
    if (OrderList* all = k.all()) dropFromList(c, *all, atom);
    if (g.first == atom) {
        if (g.count == 1) {
            g.first = 0;
        } else if (order) {
            g.first = order->at(0);
        } else {
            QTAtom next = n.next;
            while (next && node(c, next).type != n.type)
                next = node(c, next).next;
            g.first = next;
        }
    }
    --g.count;
    if (k.hashed) c->ids.stale();

    chainOut(c, k, atom);
    --k.count;
}

// A new atom under `parent`, not yet linked. Throws std::bad_alloc.
QTAtom allocAtom(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, QTAtomID id) {
    if (c->atoms.size() >= size_t(INT32_MAX)) throw std::bad_alloc();
    QTAtom ref = QTAtom(c->atoms.size());
    AtomNode& n = c->atoms.add();
    n.type = type;
    n.id = id;
    n.parent = parent;
    return ref;
}

// Marks an atom and its subtree dead and frees what they hold. The atom must be unlinked (or its
// parent dying with it); the id table's entries of the subtree go stale.
void killSubtree(OpaqueQTAtomContainer* c, QTAtom a) {
    // Depth first through the links themselves, so that a removal never needs memory: each atom
    // dies once its children are gone, and leaves its parent's list as it does.
    QTAtom x = a;
    for (;;) {
        AtomNode& n = node(c, x);
        if (QTAtom first = firstChild(c, n)) {
            x = first;
            continue;
        }
        const QTAtom up = n.parent, next = n.next;
        if (x != a) {
            AtomNode& p = node(c, up);
            if (Children* siblings = kidsOf(c, p)) {
                if (siblings->hashed) c->ids.stale();
                siblings->first = next;
            } else {
                p.slot = uint32_t(next);
            }
        }
        freeData(c, n);
        if (Children* k = kidsOf(c, n)) k->release();
        n.slot = 0;
        n.recorded = 0;
        n.type = 0;
        n.prev = n.next = 0;
        if (x == a) return;
        x = next ? next : up;
    }
}

// Validates the arguments of an insertion and picks the id; noErr or the refusal.
OSErr prepareInsert(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, QTAtomID& id, int32_t dataSize,
                    const void* data) {
    OSErr err = check(c, parent);
    if (err) return err;
    if (type == 0 || id < 0 || dataSize < 0 || (dataSize > 0 && !data)) return paramErr;
    if (parent != 0 && node(c, parent).size != 0) return notLeafAtomErr;
    if (id == 0) {
        id = uniqueID(c, parent, type);
        if (id == 0) return duplicateAtomTypeAndIDErr;
        // The id table's slot for it is fetched while the place of the new atom is found.
        const Children* k = kidsOf(c, node(c, parent));
        if (k && k->hashed) c->ids.prefetch(parent, type, id);
    } else if (idTaken(c, parent, type, id)) {
        return duplicateAtomTypeAndIDErr;
    } else if (const Children* k = kidsOf(c, node(c, parent)); k && k->hashed) {
        c->ids.prefetch(parent, type, id);
    }
    return noErr;
}

OSErr insertBefore(OpaqueQTAtomContainer* c, QTAtom parent, QTAtomType type, QTAtomID id, QTAtom before,
                   int32_t dataSize, const void* data, QTAtom* newAtom, int32_t typeHint = -1) {
    QTAtom ref = 0;
    try {
        ref = allocAtom(c, parent, type, id);
        if (dataSize > 0 && !setData(c, node(c, ref), data, size_t(dataSize))) throw std::bad_alloc();
        link(c, ref, before, typeHint);
    } catch (const std::bad_alloc&) {
        if (ref) {
            freeData(c, node(c, ref));
            node(c, ref).type = 0;
        }
        return memFullErr;
    }
    if (newAtom) *newAtom = ref;
    return noErr;
}

// The children of a parent, listed before any copy of them is made. A few are held in place, so
// that copying a small subtree (a value into its data set) asks the allocator for nothing; more
// go to the heap.
class ChildList {
  public:
    // Throws std::bad_alloc.
    ChildList(const OpaqueQTAtomContainer* c, const AtomNode& parent) {
        const size_t count = size_t(countOfType(c, parent, 0));
        if (count > kHeld) {
            more_.resize(count);
            list_ = more_.data();
        }
        for (QTAtom k = firstChild(c, parent); k && size_ < count; k = node(c, k).next)
            list_[size_++] = k;
    }
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;

    const QTAtom* begin() const { return list_; }
    const QTAtom* end() const { return list_ + size_; }
    bool empty() const { return size_ == 0; }

  private:
    static constexpr size_t kHeld = 8;
    QTAtom held_[kHeld];
    std::vector<QTAtom> more_;
    QTAtom* list_ = held_;
    size_t size_ = 0;
};

// Copies the subtree at `srcAtom` of `src` under `parent` of `dst`, before `before` (0 appends),
// with new references, keeping type, id and data. `dst` is not `src`: a copy under an atom of the
// same tree would take in the atoms it makes, so such a copy goes through a container of its
// own. Throws std::bad_alloc.
QTAtom copySubtree(OpaqueQTAtomContainer* dst, QTAtom parent, const OpaqueQTAtomContainer* src,
                   QTAtom srcAtom) {
    const AtomNode& s = node(src, srcAtom);
    QTAtom ref = allocAtom(dst, parent, s.type, s.id);
    AtomNode& d = node(dst, ref);
    if (s.size && !setData(dst, d, bytesOf(src, s), s.size)) {
        d.type = 0;
        throw std::bad_alloc();
    }
    try {
        link(dst, ref, 0);
    } catch (...) {
        freeData(dst, d);
        d.type = 0;
        throw;
    }
    const ChildList kids(src, s);
    for (QTAtom k : kids)
        copySubtree(dst, ref, src, k);
    return ref;
}

// Removes the children of `atom` (their references die) but keeps the ids given so far, so
// that a later id-0 insertion still picks a fresh one. Throws std::bad_alloc before changing
// anything.
void clearChildren(OpaqueQTAtomContainer* c, QTAtom atom) {
    if (!hasChildren(c, node(c, atom))) return;
    Children* k = &recordOf(c, atom);
    for (QTAtom ch = k->first; ch;) {
        QTAtom next = node(c, ch).next;
        if (k->hashed) c->ids.stale();
        killSubtree(c, ch);
        ch = next;
    }
    k->first = k->last = 0;
    k->count = 0;
    k->unsorted[0] = k->unsorted[1] = false;
    k->dropLists();
    k->eachGroup([](TypeGroup& g) {
        g.count = 0;
        g.first = 0;
    });
}

// A deep copy of a whole container, references included. Throws std::bad_alloc.
void copyWhole(const OpaqueQTAtomContainer* src, OpaqueQTAtomContainer* dst) {
    dst->labels.copyFrom(src->labels);
    for (size_t i = 1; i < src->atoms.size(); ++i)
        dst->atoms.add();
    for (size_t i = 0; i < src->atoms.size(); ++i) {
        const AtomNode& s = src->atoms[i];
        AtomNode& d = dst->atoms[i];
        d.type = s.type;
        d.id = s.id;
        d.parent = s.parent;
        d.prev = s.prev;
        d.next = s.next;
        if (s.size && !setData(dst, d, bytesOf(src, s), s.size)) throw std::bad_alloc();
        const Children* k = kidsOf(src, s);
        if (k) {
            if (!d.recorded) {
                d.slot = dst->newChildren();
                d.recorded = 1;
            }
            *dst->records[d.slot] = *k;
        } else if (!s.size) {
            d.slot = s.slot;
        }
        if (k && k->hashed)
            for (QTAtom ch = k->first; ch; ch = node(src, ch).next)
                // The copy's nodes are not all made yet: the source's answer for liveness.
                dst->ids.insert(QTAtom(i), node(src, ch).type, node(src, ch).id, ch, liveIn(src));
    }
}

thread_local uint64_t copiedAtoms = 0;

// At the start of every call that changes a container or disposes of it.
void willChange(QTAtomContainer c) {
    if (!c || !c->changeHook) return;
    QTAtomContainerChangeHook hook = c->changeHook;
    void* refCon = c->changeRefCon;
    c->changeHook = nullptr;
    c->changeRefCon = nullptr;
    hook(c, refCon);
}

} // namespace

void QTSetAtomContainerChangeHook(QTAtomContainer container, QTAtomContainerChangeHook hook, void* refCon) {
    if (!container) return;
    container->changeHook = hook;
    container->changeRefCon = hook ? refCon : nullptr;
}

QTAtomContainerChangeHook QTGetAtomContainerChangeHook(QTAtomContainer container, void** refCon) {
    if (refCon) *refCon = container ? container->changeRefCon : nullptr;
    return container ? container->changeHook : nullptr;
}

uint64_t QTCopiedAtomsOnThisThread() {
    return copiedAtoms;
}

OSErr QTNewAtomContainer(QTAtomContainer* container) {
    if (!container) return setMoviesError(paramErr);
    *container = nullptr;
    try {
        *container = new OpaqueQTAtomContainer();
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
    return setMoviesError(noErr);
}

OSErr QTDisposeAtomContainer(QTAtomContainer container) {
    if (!container) return setMoviesError(invalidAtomContainerErr);
    willChange(container);
    delete container;
    return setMoviesError(noErr);
}

OSErr QTCopyAtom(QTAtomContainer container, QTAtom atom, QTAtomContainer* target) {
    if (!target) return setMoviesError(paramErr);
    *target = nullptr;
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    try {
        auto copy = std::make_unique<OpaqueQTAtomContainer>();
        if (atom == 0)
            copyWhole(container, copy.get());
        else
            copySubtree(copy.get(), 0, container, atom);
        copiedAtoms += copy->atoms.size() - 1;
        *target = copy.release();
        return setMoviesError(noErr);
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
}

OSErr QTLockContainer(QTAtomContainer container) {
    if (!container) return setMoviesError(invalidAtomContainerErr);
    ++container->lockCount;
    return setMoviesError(noErr);
}

OSErr QTUnlockContainer(QTAtomContainer container) {
    if (!container) return setMoviesError(invalidAtomContainerErr);
    if (container->lockCount > 0) --container->lockCount;
    return setMoviesError(noErr);
}

int32_t QTContainerLockCount(QTAtomContainer container) {
    return container ? container->lockCount : 0;
}

OSErr QTInsertChild(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id, int32_t index,
                    int32_t dataSize, const void* data, QTAtom* newAtom) {
    if (newAtom) *newAtom = 0;
    willChange(container);
    if (OSErr err = prepareInsert(container, parent, type, id, dataSize, data)) return setMoviesError(err);
    if (index < 0) return setMoviesError(atomIndexInvalidErr);
    QTAtom before = 0;
    if (index > 0) {
        const AtomNode& p = node(container, parent);
        const int32_t have = countOfType(container, p, type);
        if (index > have + 1) return setMoviesError(atomIndexInvalidErr);
        if (index == 1 && have > 0)
            before = firstOfType(container, p, type);
        else if (index <= have) {
            try {
                before = nthChild(container, parent, type, index);
            } catch (const std::bad_alloc&) {
                return setMoviesError(memFullErr);
            }
        }
    }
    // The new atom's place among its type is known for certain: just before the index-th of its
    // type (index - 1), or after every child (the end). Only a recorded parent keeps lists.
    const AtomNode& p = node(container, parent);
    const int32_t have = p.recorded ? countOfType(container, p, type) : 0;
    const int32_t hint = index > 0 && index <= have ? index - 1 : have;
    return setMoviesError(insertBefore(container, parent, type, id, before, dataSize, data, newAtom, hint));
}

OSErr QTInsertChildBeforeAtom(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id,
                              QTAtom before, int32_t dataSize, const void* data, QTAtom* newAtom) {
    if (newAtom) *newAtom = 0;
    willChange(container);
    if (OSErr err = prepareInsert(container, parent, type, id, dataSize, data)) return setMoviesError(err);
    if (before != 0 && (!validRef(container, before) || node(container, before).parent != parent))
        return setMoviesError(invalidAtomErr);
    return setMoviesError(insertBefore(container, parent, type, id, before, dataSize, data, newAtom));
}

OSErr QTInsertChildren(QTAtomContainer container, QTAtom parent, QTAtomContainer children) {
    willChange(container);
    if (OSErr err = check(container, parent)) return setMoviesError(err);
    if (!children) return setMoviesError(invalidAtomContainerErr);
    std::optional<ChildList> srcKids;
    try {
        srcKids.emplace(children, node(children, 0));
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
    if (srcKids->empty()) return setMoviesError(noErr);
    if (parent != 0 && node(container, parent).size != 0) return setMoviesError(notLeafAtomErr);
    // Refuse before touching anything: a duplicate with the target.
    for (QTAtom k : *srcKids) {
        const AtomNode& s = node(children, k);
        if (idTaken(container, parent, s.type, s.id)) return setMoviesError(duplicateAtomTypeAndIDErr);
    }
    try {
        if (children == container) {
            // The tree as it is now, copied aside first: copied in place, an atom's children
            // would include the copy being made under it, without end.
            OpaqueQTAtomContainer temp;
            for (QTAtom k : *srcKids)
                copySubtree(&temp, 0, children, k);
            const ChildList tempKids(&temp, temp.atoms[0]);
            for (QTAtom k : tempKids)
                copySubtree(container, parent, &temp, k);
        } else {
            for (QTAtom k : *srcKids)
                copySubtree(container, parent, children, k);
        }
        return setMoviesError(noErr);
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
}

int32_t QTCountChildren(QTAtomContainer container, QTAtom parent) {
    return QTCountChildrenOfType(container, parent, 0);
}

int32_t QTCountChildrenOfType(QTAtomContainer container, QTAtom parent, QTAtomType type) {
    if (OSErr err = check(container, parent)) {
        setMoviesError(err);
        return 0;
    }
    setMoviesError(noErr);
    return countOfType(container, node(container, parent), type);
}

QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parent, QTAtomType type, int32_t index,
                          QTAtomID* id) {
    if (id) *id = 0;
    if (OSErr err = check(container, parent)) {
        setMoviesError(err);
        return 0;
    }
    if (index < 1) {
        setMoviesError(atomIndexInvalidErr);
        return 0;
    }
    const AtomNode& p = node(container, parent);
    QTAtom found = 0;
    if (!p.recorded) {
        // A parent of a few children: one walk finds it, or finds that there is none.
        found = fewNth(container, p, type, index);
    } else if (const int32_t have = countOfType(container, p, type); index <= have) {
        if (index == 1)
            found = firstOfType(container, p, type);
        else if (index == have && type == 0)
            found = lastChild(container, p);
        else {
            try {
                found = nthChild(container, parent, type, index);
            } catch (const std::bad_alloc&) {
                setMoviesError(memFullErr);
                return 0;
            }
        }
    }
    if (!found) {
        setMoviesError(cannotFindAtomErr);
        return 0;
    }
    if (id) *id = node(container, found).id;
    setMoviesError(noErr);
    return found;
}

QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id,
                       int32_t* index) {
    if (index) *index = 0;
    if (OSErr err = check(container, parent)) {
        setMoviesError(err);
        return 0;
    }
    QTAtom found = findByID(container, parent, type, id);
    if (!found) {
        setMoviesError(cannotFindAtomErr);
        return 0;
    }
    if (index) {
        if (firstOfType(container, node(container, parent), type) == found) {
            *index = 1;
        } else {
            try {
                *index = indexAmong(container, parent, type, found);
            } catch (const std::bad_alloc&) {
                setMoviesError(memFullErr);
                return 0;
            }
        }
    }
    setMoviesError(noErr);
    return found;
}

OSErr QTNextChildAnyType(QTAtomContainer container, QTAtom parent, QTAtom current, QTAtom* next) {
    if (!next) return setMoviesError(paramErr);
    *next = 0;
    if (OSErr err = check(container, parent)) return setMoviesError(err);
    if (current == 0) {
        *next = firstChild(container, node(container, parent));
        return setMoviesError(noErr);
    }
    if (current < 0 || !validRef(container, current) || node(container, current).parent != parent)
        return setMoviesError(invalidAtomErr);
    *next = node(container, current).next;
    return setMoviesError(noErr);
}

OSErr QTGetNextChildType(QTAtomContainer container, QTAtom parent, QTAtomType current, QTAtomType* next) {
    if (!next) return setMoviesError(paramErr);
    *next = 0;
    if (OSErr err = check(container, parent)) return setMoviesError(err);
    const AtomNode& p = node(container, parent);
    // Types in order of their first child.
    std::vector<std::pair<uint64_t, QTAtomType>> types;
    try {
        if (Children* k = kidsOf(container, p)) {
            labelChildren(container, *k);
            k->eachGroup([&](TypeGroup& g) {
                if (g.count > 0) types.emplace_back(container->labels[g.first], g.type);
            });
        } else {
            // A few children, unlabelled: their order is their place.
            uint64_t place = 0;
            for (QTAtom ch = firstChild(container, p); ch; ch = node(container, ch).next, ++place)
                if (fewNth(container, p, node(container, ch).type, 1) == ch)
                    types.emplace_back(place, node(container, ch).type);
        }
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
    std::sort(types.begin(), types.end());
    if (current == 0) {
        if (!types.empty()) *next = types.front().second;
    } else {
        auto it = std::find_if(types.begin(), types.end(),
                               [current](const auto& t) { return t.second == current; });
        if (it != types.end() && ++it != types.end()) *next = it->second;
    }
    return setMoviesError(noErr);
}

OSErr QTGetAtomTypeAndID(QTAtomContainer container, QTAtom atom, QTAtomType* type, QTAtomID* id) {
    if (type) *type = 0;
    if (id) *id = 0;
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    if (type) *type = node(container, atom).type;
    if (id) *id = node(container, atom).id;
    return setMoviesError(noErr);
}

QTAtom QTGetAtomParent(QTAtomContainer container, QTAtom atom) {
    if (OSErr err = check(container, atom)) {
        setMoviesError(err);
        return -1;
    }
    setMoviesError(noErr);
    return atom == 0 ? 0 : node(container, atom).parent;
}

bool QTAtomIsValid(QTAtomContainer container, QTAtom atom) {
    return container && validRef(container, atom);
}

OSErr QTGetAtomDataSize(QTAtomContainer container, QTAtom atom, int32_t* size) {
    if (size) *size = 0;
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    if (atom == 0) return setMoviesError(notLeafAtomErr);
    if (size) *size = int32_t(node(container, atom).size);
    return setMoviesError(noErr);
}

OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, int32_t* dataSize, Ptr* atomData) {
    if (dataSize) *dataSize = 0;
    if (atomData) *atomData = nullptr;
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    AtomNode& n = node(container, atom);
    if (atom == 0 || hasChildren(container, n)) return setMoviesError(notLeafAtomErr);
    if (dataSize) *dataSize = int32_t(n.size);
    if (atomData) *atomData = n.size ? reinterpret_cast<Ptr>(bytesOf(container, n)) : nullptr;
    return setMoviesError(noErr);
}

OSErr QTCopyAtomDataToHandle(QTAtomContainer container, QTAtom atom, Handle target) {
    if (!target) return setMoviesError(nilHandleErr);
    int32_t size = 0;
    Ptr p = nullptr;
    if (OSErr err = QTGetAtomDataPtr(container, atom, &size, &p)) return err;
    SetHandleSize(target, size);
    if (MemError() != noErr) return setMoviesError(memFullErr);
    if (size > 0) std::memcpy(*target, p, size_t(size));
    return setMoviesError(noErr);
}

OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, int32_t size,
                          void* target, int32_t* actualSize) {
    if (actualSize) *actualSize = 0;
    if (!target || size < 0) return setMoviesError(paramErr);
    int32_t have = 0;
    Ptr p = nullptr;
    if (OSErr err = QTGetAtomDataPtr(container, atom, &have, &p)) return err;
    if (have > size && !sizeOrLessOK) return setMoviesError(paramErr);
    int32_t n = std::min(have, size);
    if (n > 0) std::memcpy(target, p, size_t(n));
    if (actualSize) *actualSize = n;
    return setMoviesError(noErr);
}

OSErr QTSetAtomData(QTAtomContainer container, QTAtom atom, int32_t dataSize, const void* data) {
    willChange(container);
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    if (dataSize < 0 || (dataSize > 0 && !data)) return setMoviesError(paramErr);
    AtomNode& n = node(container, atom);
    if (atom == 0 || hasChildren(container, n)) return setMoviesError(notLeafAtomErr);
    if (!setData(container, n, data, size_t(dataSize))) return setMoviesError(memFullErr);
    return setMoviesError(noErr);
}

OSErr QTSetAtomID(QTAtomContainer container, QTAtom atom, QTAtomID newID) {
    willChange(container);
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    if (atom == 0 || newID <= 0) return setMoviesError(paramErr);
    AtomNode& n = node(container, atom);
    if (n.id == newID) return setMoviesError(noErr);
    if (idTaken(container, n.parent, n.type, newID)) return setMoviesError(duplicateAtomTypeAndIDErr);
    Children* record = nullptr;
    try {
        // The record keeps the ids given so far, the one given up among them.
        record = &recordOf(container, n.parent);
        if (record->hashed) container->ids.insert(n.parent, n.type, newID, atom, liveIn(container));
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
    Children& k = *record;
    if (k.hashed) container->ids.erase(n.parent, n.type, n.id, atom);
    n.id = newID;
    TypeGroup& g = *k.group(n.type);
    k.markUnsorted(g);
    if (newID > g.maxId) g.maxId = newID;
    if (newID < g.minId) g.minId = newID;
    return setMoviesError(noErr);
}

OSErr QTRemoveAtom(QTAtomContainer container, QTAtom atom) {
    willChange(container);
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    if (atom == 0) return setMoviesError(invalidAtomErr);
    try {
        prepareUnlink(container, atom);
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
    unlink(container, atom);
    killSubtree(container, atom);
    return setMoviesError(noErr);
}

OSErr QTRemoveChildren(QTAtomContainer container, QTAtom atom) {
    willChange(container);
    if (OSErr err = check(container, atom)) return setMoviesError(err);
    try {
        clearChildren(container, atom);
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
    return setMoviesError(noErr);
}

OSErr QTReplaceAtom(QTAtomContainer target, QTAtom targetAtom, QTAtomContainer replacement,
                    QTAtom replacementAtom) {
    willChange(target);
    if (OSErr err = check(target, targetAtom)) return setMoviesError(err);
    if (OSErr err = check(replacement, replacementAtom)) return setMoviesError(err);
    if (targetAtom == 0 && replacementAtom != 0 && node(replacement, replacementAtom).size != 0)
        return setMoviesError(notLeafAtomErr);
    try {
        // Copy the replacement first: it may live inside the subtree being replaced.
        OpaqueQTAtomContainer temp;
        const AtomNode& r = node(replacement, replacementAtom);
        std::vector<uint8_t> data;
        if (replacementAtom != 0 && r.size)
            data.assign(bytesOf(replacement, r), bytesOf(replacement, r) + r.size);
        for (QTAtom k = firstChild(replacement, r); k; k = node(replacement, k).next)
            copySubtree(&temp, 0, replacement, k);
        std::vector<QTAtom> kids;
        for (QTAtom k = firstChild(&temp, temp.atoms[0]); k; k = node(&temp, k).next)
            kids.push_back(k);
        clearChildren(target, targetAtom);
        if (targetAtom != 0 && !setData(target, node(target, targetAtom), data.data(), data.size()))
            return setMoviesError(memFullErr);
        for (QTAtom k : kids)
            copySubtree(target, targetAtom, &temp, k);
        return setMoviesError(noErr);
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
}

namespace {

// Size in the flat form of an atom and its subtree; -1 when it does not fit the format.
int64_t flatSize(const OpaqueQTAtomContainer* c, QTAtom a) {
    const AtomNode& n = node(c, a);
    const int32_t count = countOfType(c, n, 0);
    if (count > 0xFFFF) return -1;
    int64_t size = kQTAtomHeaderSize + int64_t(n.size);
    for (QTAtom k = firstChild(c, n); k; k = node(c, k).next) {
        int64_t s = flatSize(c, k);
        if (s < 0) return -1;
        size += s;
        if (size > INT32_MAX) return -1;
    }
    return size;
}

uint8_t* writeAtom(const OpaqueQTAtomContainer* c, QTAtom a, uint8_t* out) {
    const AtomNode& n = node(c, a);
    const int32_t count = countOfType(c, n, 0);
    uint8_t* start = out;
    std::memset(out, 0, kQTAtomHeaderSize);
    platform::storeBE32(out + 4, n.type);
    platform::storeBE32(out + 8, uint32_t(n.id));
    platform::storeBE16(out + 14, uint16_t(count));
    out += kQTAtomHeaderSize;
    if (n.size) {
        std::memcpy(out, bytesOf(c, n), n.size);
        out += n.size;
    }
    for (QTAtom k = firstChild(c, n); k; k = node(c, k).next)
        out = writeAtom(c, k, out);
    platform::storeBE32(start, uint32_t(out - start));
    return out;
}

struct Reader {
    const uint8_t* base;
    OpaqueQTAtomContainer* c;
    OSErr err = noErr;

    // Parses `count` atoms in [pos, end) under `parent`; they must fill the range exactly.
    // Throws std::bad_alloc.
    bool parseChildren(size_t pos, size_t end, uint32_t count, QTAtom parent, int depth) {
        if (depth > kQTAtomMaxDepth) return fail();
        for (uint32_t i = 0; i < count; ++i) {
            if (end - pos < size_t(kQTAtomHeaderSize)) return fail();
            const uint8_t* h = base + pos;
            uint32_t size = platform::loadBE32(h);
            QTAtomType type = platform::loadBE32(h + 4);
            int32_t id = int32_t(platform::loadBE32(h + 8));
            uint16_t kids = platform::loadBE16(h + 14);
            if (size < uint32_t(kQTAtomHeaderSize) || size > end - pos || type == 0 || id <= 0) return fail();
            if (idTaken(c, parent, type, id)) return fail();
            size_t bodyStart = pos + kQTAtomHeaderSize, bodyEnd = pos + size;
            if (insertBefore(c, parent, type, id, 0, kids == 0 ? int32_t(bodyEnd - bodyStart) : 0,
                             base + bodyStart, nullptr) != noErr)
                throw std::bad_alloc();
            QTAtom ref = lastChild(c, node(c, parent));
            if (kids != 0 && !parseChildren(bodyStart, bodyEnd, kids, ref, depth + 1)) return false;
            pos = bodyEnd;
        }
        return pos == end || fail();
    }
    bool fail() {
        err = invalidAtomContainerErr;
        return false;
    }
};

} // namespace

OSErr QTGetFlattenedSize(QTAtomContainer container, int32_t* size) {
    if (size) *size = 0;
    if (OSErr err = check(container, 0)) return setMoviesError(err);
    int64_t s = flatSize(container, 0);
    if (s < 0 || s + kQTAtomContainerHeaderSize > INT32_MAX) return setMoviesError(paramErr);
    if (size) *size = int32_t(s + kQTAtomContainerHeaderSize);
    return setMoviesError(noErr);
}

OSErr QTFlattenAtomContainerToBytes(QTAtomContainer container, void* buffer, int32_t size) {
    int32_t need = 0;
    if (OSErr err = QTGetFlattenedSize(container, &need)) return err;
    if (!buffer || size < need) return setMoviesError(paramErr);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, kQTAtomContainerHeaderSize);
    writeAtom(container, 0, out + kQTAtomContainerHeaderSize);
    return setMoviesError(noErr);
}

OSErr QTFlattenAtomContainer(QTAtomContainer container, Handle* flat) {
    if (!flat) return setMoviesError(paramErr);
    *flat = nullptr;
    int32_t need = 0;
    if (OSErr err = QTGetFlattenedSize(container, &need)) return err;
    Handle h = NewHandle(need);
    if (!h) return setMoviesError(memFullErr);
    QTFlattenAtomContainerToBytes(container, *h, need);
    *flat = h;
    return setMoviesError(noErr);
}

OSErr QTUnflattenAtomContainer(const void* bytes, size_t size, QTAtomContainer* container) {
    if (!container) return setMoviesError(paramErr);
    *container = nullptr;
    const size_t minimum = kQTAtomContainerHeaderSize + kQTAtomHeaderSize;
    if (size < minimum || size > size_t(INT32_MAX)) return setMoviesError(invalidAtomContainerErr);
    if (!bytes) return setMoviesError(paramErr);
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return setMoviesError(invalidAtomContainerErr);
    const uint8_t* root = b + kQTAtomContainerHeaderSize;
    uint32_t rootSize = platform::loadBE32(root);
    if (rootSize != size - kQTAtomContainerHeaderSize || platform::loadBE32(root + 4) != kQTAtomRootType ||
        platform::loadBE32(root + 8) != 1)
        return setMoviesError(invalidAtomContainerErr);
    uint16_t kids = platform::loadBE16(root + 14);
    try {
        auto c = std::make_unique<OpaqueQTAtomContainer>();
        Reader r{b, c.get()};
        size_t bodyStart = kQTAtomContainerHeaderSize + kQTAtomHeaderSize;
        if (!r.parseChildren(bodyStart, size, kids, 0, 1)) return setMoviesError(r.err);
        *container = c.release();
        return setMoviesError(noErr);
    } catch (const std::bad_alloc&) {
        return setMoviesError(memFullErr);
    }
}
