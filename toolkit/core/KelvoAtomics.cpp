// Atom coordinates, the atom container owner with its shared views, media input maps, tree dumps,
// and the free functions for classic atoms and child-atom data.
#include "KelvoAtomics.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformOwned.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Kelvo_AtomCoord

Kelvo_QTObj* Kelvo_AtomCoord::clone() {
    // A coordinate that is not valid gives no clone; otherwise the clone names the same container
    // and atom.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_AtomCoord(_container, _atom);
}

// Only the references are dropped; nothing is disposed of here.
void Kelvo_AtomCoord::reset() {
    _container = nullptr;
    _atom = 0;
}

QTAtomType Kelvo_AtomCoord::type() const {
    // An invalid coordinate gives type 0, as `id` gives ID 0.
    if (!qtObjIsValid()) return 0;
    QTAtomType t = 0;
    QTGetAtomTypeAndID(_container, _atom, &t, nullptr);
    return t;
}

QTAtomID Kelvo_AtomCoord::id() const {
    if (!qtObjIsValid()) return 0;
    QTAtomID id = 0;
    QTGetAtomTypeAndID(_container, _atom, nullptr, &id);
    return id;
}

bool Kelvo_AtomCoord::isLeaf() const {
    // An invalid coordinate counts as a leaf, since it has no children to count.
    if (!qtObjIsValid()) return true;
    return QTCountChildren(_container, _atom) == 0;
}

int32_t Kelvo_AtomCoord::childCount(QTAtomType type) const {
    if (!qtObjIsValid()) return 0;
    return QTCountChildrenOfType(_container, _atom, type);
}

Kelvo_AtomCoord Kelvo_AtomCoord::getParent() {
    if (!qtObjIsValid()) return Kelvo_AtomCoord(_container, 0);
    // An invalid coordinate and a parent lookup giving 0 or less both give the container's root,
    // atom 0.
    QTAtom p = QTGetAtomParent(_container, _atom);
    return Kelvo_AtomCoord(_container, p > 0 ? p : 0);
}

Kelvo_AtomCoord Kelvo_AtomCoord::nextChild(const Kelvo_AtomCoord& current) {
    Kelvo_AtomCoord result(_container, 0);
    if (!qtObjIsValid()) return result;
    QTAtom next = 0;
    // The status records this step; when the engine has no further child, `next` stays 0, so the
    // returned atom is 0.
    _status = QTNextChildAnyType(_container, _atom, current.atom(), &next);
    return Kelvo_AtomCoord(_container, next);
}

namespace {

// The shared part of addChild for a coordinate and for a container's root.
QTAtom addChildAtom(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id, int32_t index,
                    int32_t& status) {
    // A zero type, a negative ID or a negative index gives paramErr before the engine is called.
    if (type == 0 || id < 0 || index < 0) {
        status = paramErr;
        return 0;
    }
    QTAtom atom = 0;
    // The child is inserted with no data.
    status = QTInsertChild(container, parent, type, id, index, 0, nullptr, &atom);
    if (status == noErr) return atom;
    // Refused, typically because the pair exists: hand back the existing atom, and keep the
    // insertion's error in the status so that callers can tell.
    if (id != 0) {
        atom = QTFindChildByID(container, parent, type, id, nullptr);
        if (atom != 0) return atom;
    }
    // Only an insert index of 2 or more falls back to the atom at that index among children of the
    // type; index 0 or 1 with ID 0 gives atom 0, with the status still holding the insertion's
    // error.
    if (index >= 2) return QTFindChildByIndex(container, parent, type, index, nullptr);
    return 0;
}

QTAtom findByIndex(QTAtomContainer container, QTAtom parent, QTAtomType type, int32_t index,
                   int32_t& status) {
    // Indexes count from 1 here; 0 or less gives paramErr.
    if (index < 1) {
        status = paramErr;
        return 0;
    }
    QTAtom atom = QTFindChildByIndex(container, parent, type, index, nullptr);
    // On a miss the status takes the engine's last error.
    status = atom ? noErr : GetMoviesError();
    return atom;
}

QTAtom findById(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id, int32_t& status) {
    // A negative ID is refused before the lookup.
    if (id < 0) {
        status = paramErr;
        return 0;
    }
    QTAtom atom = QTFindChildByID(container, parent, type, id, nullptr);
    status = atom ? noErr : GetMoviesError();
    return atom;
}

} // namespace

Kelvo_AtomCoord Kelvo_AtomCoord::addChild(QTAtomType type, QTAtomID id, int32_t index) {
    // An invalid coordinate gives its container's root and leaves the status as it was.
    if (!qtObjIsValid()) return Kelvo_AtomCoord(_container, 0);
    return Kelvo_AtomCoord(_container, addChildAtom(_container, _atom, type, id, index, _status));
}

Kelvo_AtomCoord Kelvo_AtomCoord::childByIndex(QTAtomType type, int32_t index) {
    if (!qtObjIsValid()) return Kelvo_AtomCoord(_container, 0);
    return Kelvo_AtomCoord(_container, findByIndex(_container, _atom, type, index, _status));
}

Kelvo_AtomCoord Kelvo_AtomCoord::childById(QTAtomType type, QTAtomID id) {
    if (!qtObjIsValid()) return Kelvo_AtomCoord(_container, 0);
    return Kelvo_AtomCoord(_container, findById(_container, _atom, type, id, _status));
}

Handle Kelvo_AtomCoord::getData() {
    if (!qtObjIsValid()) return nullptr;
    // Only a leaf holds data; a parent atom sets notLeafAtomErr.
    if (!isLeaf()) {
        _status = notLeafAtomErr;
        return nullptr;
    }
    // OwnedHandle frees the handle on each early return; the release below gives it to the caller.
    OwnedHandle h(NewHandle(0));
    if (!h) {
        _status = memFullErr;
        return nullptr;
    }
    // The engine's error is replaced by kKelvoCopyFailed.
    if (QTCopyAtomDataToHandle(_container, _atom, h.get()) != noErr) {
        _status = kKelvoCopyFailed;
        return nullptr;
    }
    _status = noErr;
    return h.release();
}

bool Kelvo_AtomCoord::getData(void* buffer, uint32_t size) {
    if (!qtObjIsValid()) return false;
    if (!isLeaf()) {
        _status = notLeafAtomErr;
        return false;
    }
    if (!buffer || size == 0) {
        _status = paramErr;
        return false;
    }
    // Sizes past INT32_MAX are clamped: 0x80000000 becomes 2147483647, while 16 stays 16.
    int32_t want = size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size);
    _status = QTCopyAtomDataToPtr(_container, _atom, true, want, buffer, nullptr);
    return _status == noErr;
}

bool Kelvo_AtomCoord::setData(Handle data) {
    if (!qtObjIsValid()) return false;
    if (!isLeaf()) {
        _status = notLeafAtomErr;
        return false;
    }
    // A null handle empties the atom's data.
    if (!data) {
        _status = QTSetAtomData(_container, _atom, 0, nullptr);
    } else {
        _status = QTSetAtomData(_container, _atom, GetHandleSize(data), *data);
    }
    return _status == noErr;
}

bool Kelvo_AtomCoord::setData(const void* buffer, uint32_t size) {
    if (!qtObjIsValid()) return false;
    if (!isLeaf()) {
        _status = notLeafAtomErr;
        return false;
    }
    // The length goes to the engine as an int32_t, so larger sizes are refused.
    if (size > uint32_t(INT32_MAX)) {
        _status = paramErr;
        return false;
    }
    // A null buffer or a zero size both empty the atom's data.
    if (!buffer || size == 0)
        _status = QTSetAtomData(_container, _atom, 0, nullptr);
    else
        _status = QTSetAtomData(_container, _atom, int32_t(size), buffer);
    return _status == noErr;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_AtomContainer

Kelvo_AtomContainer::Kelvo_AtomContainer() {
    // The status holds the result of creating the container.
    _status = QTNewAtomContainer(&_container);
}

// The base is copied first, then initWithContainer copies the whole tree, so the new object owns
// its container even when `other` only borrowed one.
Kelvo_AtomContainer::Kelvo_AtomContainer(const Kelvo_AtomContainer& other) : Kelvo_QTObj(other) {
    initWithContainer(other._container);
    locked(other._locked);
}

// The source tree is copied; the caller keeps its own container.
Kelvo_AtomContainer::Kelvo_AtomContainer(QTAtomContainer source) {
    initWithContainer(source);
}

Kelvo_AtomContainer::~Kelvo_AtomContainer() {
    // Leaving the share first unhooks this object if it is a view, before anything is disposed of.
    leaveShare();
    // A borrowed container stays with its owner; an owned one may be kept alive by
    // disposeOwnContainer for its views.
    if (_container && !_borrowed) {
        QTUnlockContainer(_container);
        disposeOwnContainer(_container);
    }
}

void Kelvo_AtomContainer::initWithContainer(QTAtomContainer source) {
    // A null source sets the status and keeps the current container.
    if (!source) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    initWithAtom(source, 0);
}

bool Kelvo_AtomContainer::initWithAtom(QTAtomContainer source, QTAtom atom) {
    // Copy first: the source may be this object's own container.
    QTAtomContainer copy = nullptr;
    // The subtree under `atom` is copied; atom 0 copies the whole container.
    OSErr err = QTCopyAtom(source, atom, &copy);
    if (err != noErr) {
        _status = err;
        return false;
    }
    // Reset comes only after a successful copy, so a failure keeps the old container and its lock
    // state.
    reset();
    _container = copy;
    _status = noErr;
    return true;
}

void Kelvo_AtomContainer::borrowContainer(QTAtomContainer source) {
    // Whatever this object owned is disposed of first; the borrowed source is never unlocked or
    // disposed of by this object.
    reset();
    _container = source;
    _borrowed = source != nullptr;
    _status = source ? int32_t(noErr) : int32_t(kKelvoNothingToWorkOn);
}

// After reset the object is empty, unlocked and not borrowed; an owned container is unlocked
// before it is disposed of.
void Kelvo_AtomContainer::reset() {
    leaveShare();
    if (_container && !_borrowed) {
        QTUnlockContainer(_container);
        disposeOwnContainer(_container);
    }
    _container = nullptr;
    _borrowed = false;
    _locked = false;
}

// The views registered with one container: its change hook's reference constant, made with the
// first view and gone with the last, or when the container is about to change.
struct Kelvo_SharedViews {
    // The container the hook hangs on: leaveShare removes the hook from it, and disposes of it
    // when orphaned.
    QTAtomContainer source = nullptr;
    // Head of a doubly linked list threaded through the views' `_sharePrev` and `_shareNext`.
    Kelvo_AtomContainer* first = nullptr;
    // The owner went and left the container to the views: disposed of with the last of them;
    // no view joins it any more.
    bool orphaned = false;

    // The atoms of the whole tree, and of the subtree of each of `roots` (sorted, each atom
    // counted with its subtree; 1 for an atom the tree does not hold): one walk whatever the
    // number of views, each atom visited once.
    static size_t subtreeAtoms(QTAtomContainer c, const std::vector<QTAtom>& roots,
                               std::vector<size_t>& sizes) {
        // Sizes start at 1, so a root the walk never meets counts as one atom.
        sizes.assign(roots.size(), 1);
        struct Frame {
            QTAtom atom;
            QTAtom child;
            size_t count;
        };
        // The stack starts at the root, atom 0, counting itself; each frame keeps its last child,
        // so the walk resumes after it.
        std::vector<Frame> stack{{0, 0, 1}};
        size_t all = 0;
        while (!stack.empty()) {
            QTAtom next = 0;
            if (QTNextChildAnyType(c, stack.back().atom, stack.back().child, &next) == noErr && next != 0) {
                stack.back().child = next;
                stack.push_back({next, 0, 1});
                continue;
            }
            // A finished frame adds its count to its parent. A root with child A (which has child
            // B) and child C counts B 1, A 2, C 1 and root 4, so `all` is 4.
            const Frame done = stack.back();
            stack.pop_back();
            if (stack.empty())
                all = done.count;
            else
                stack.back().count += done.count;
            // Binary search works because the caller passes `roots` sorted and without duplicates.
            const auto at = std::lower_bound(roots.begin(), roots.end(), done.atom);
            if (at != roots.end() && *at == done.atom) sizes[size_t(at - roots.begin())] = done.count;
        }
        return all;
    }

    // The owner of the container is about to dispose of it. Views that read at least half of its
    // atoms keep reading them where they lie, and the container stays until the last of them
    // goes (a walk's views of a whole sequence outlive the tree, and copying them when the tree
    // goes would hold the tree twice over); smaller views take their own copies now, so that a
    // small view never keeps a large container alive. True when the container was kept.
    static bool keepForViews(QTAtomContainer c) {
        void* refCon = nullptr;
        // No hook of ours means no views, so the caller disposes of the container.
        if (QTGetAtomContainerChangeHook(c, &refCon) != &sourceWillChange) return false;
        auto* list = static_cast<Kelvo_SharedViews*>(refCon);
        std::vector<Kelvo_AtomContainer*> small;
        try {
            std::vector<QTAtom> roots;
            for (Kelvo_AtomContainer* view = list->first; view; view = view->_shareNext)
                roots.push_back(view->sharedRoot());
            std::sort(roots.begin(), roots.end());
            // Duplicates go so that lower_bound finds each root at exactly one place in `sizes`.
            roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
            std::vector<size_t> sizes;
            const size_t all = subtreeAtoms(c, roots, sizes);
            for (Kelvo_AtomContainer* view = list->first; view; view = view->_shareNext) {
                const size_t at =
                    size_t(std::lower_bound(roots.begin(), roots.end(), view->sharedRoot()) - roots.begin());
                // With `all` 10, a view whose subtree holds 4 atoms (8 < 10) takes a copy; one
                // holding 5 (10 is not < 10) keeps reading. A view rooted at atom 0 gets `all` and
                // never counts as small.
                if (2 * sizes[at] < all) small.push_back(view);
            }
        } catch (const std::bad_alloc&) {
            return false; // the disposal's hook copies every view
        }
        // Copies come after the walk, because takeSharedCopy unlinks a view from the list being
        // walked.
        for (Kelvo_AtomContainer* view : small)
            view->takeSharedCopy();
        // The last small view may have taken the list with it.
        if (QTGetAtomContainerChangeHook(c, &refCon) != &sourceWillChange) return false;
        // The orphaned flag makes the last view's leaveShare dispose of the container, and makes
        // shareBorrowed refuse new views.
        static_cast<Kelvo_SharedViews*>(refCon)->orphaned = true;
        return true;
    }

    // The engine has removed the hook: every view takes its own copy while the atoms are still as
    // the views read them.
    static void sourceWillChange(QTAtomContainer, void* refCon) {
        auto* list = static_cast<Kelvo_SharedViews*>(refCon);
        // Each view is unlinked and its `_shareList` cleared before it copies, so its own
        // leaveShare finds nothing, and the list is deleted once, below.
        while (Kelvo_AtomContainer* view = list->first) {
            list->first = view->_shareNext;
            if (list->first) list->first->_sharePrev = nullptr;
            view->_shareList = nullptr;
            view->_shareNext = nullptr;
            view->takeSharedCopy();
        }
        delete list;
    }
};

bool Kelvo_AtomContainer::shareBorrowed() {
    // Only a borrowed container can be shared.
    if (!_borrowed || !_container) return false;
    // A view already in a share stays in it, so joining twice does nothing.
    if (_shareList) return true;
    void* refCon = nullptr;
    const QTAtomContainerChangeHook hook = QTGetAtomContainerChangeHook(_container, &refCon);
    Kelvo_SharedViews* list = nullptr;
    // Our hook: join its list, unless the owner has gone and left the container orphaned.
    if (hook == &Kelvo_SharedViews::sourceWillChange) {
        list = static_cast<Kelvo_SharedViews*>(refCon);
        if (list->orphaned) return false;
    } else if (hook) {
        return false;
    } else {
        // With nothrow, a failed allocation only means the view is not shared.
        list = new (std::nothrow) Kelvo_SharedViews;
        if (!list) return false;
        list->source = _container;
        QTSetAtomContainerChangeHook(_container, &Kelvo_SharedViews::sourceWillChange, list);
    }
    // The view is pushed on the front of the list.
    _shareList = list;
    _sharePrev = nullptr;
    _shareNext = list->first;
    if (_shareNext) _shareNext->_sharePrev = this;
    list->first = this;
    return true;
}

void Kelvo_AtomContainer::leaveShare() {
    Kelvo_SharedViews* list = _shareList;
    if (!list) return;
    // Unlinking works for the head, the middle and the tail alike.
    if (_sharePrev)
        _sharePrev->_shareNext = _shareNext;
    else
        list->first = _shareNext;
    if (_shareNext) _shareNext->_sharePrev = _sharePrev;
    _shareList = nullptr;
    _sharePrev = _shareNext = nullptr;
    // When the last view leaves, the hook comes off; if the owner has gone, this view disposes of
    // the container.
    if (!list->first) {
        QTSetAtomContainerChangeHook(list->source, nullptr, nullptr);
        if (list->orphaned) QTDisposeAtomContainer(list->source);
        delete list;
    }
}

void Kelvo_AtomContainer::disposeOwnContainer(QTAtomContainer container) {
    // keepForViews either keeps the container for large views or hands it back to be disposed of
    // now.
    if (!Kelvo_SharedViews::keepForViews(container)) QTDisposeAtomContainer(container);
}

void Kelvo_AtomContainer::unshare() {
    // Only a view in a share copies; any other object is left as it is.
    if (_shareList) takeSharedCopy();
}

// The copy is made before the view leaves its share (reset() does it): the last view of a
// released container disposes of it.
void Kelvo_AtomContainer::takeSharedCopy() {
    // On success, initWithAtom's reset has already cleared `_borrowed`, so only a failed copy goes
    // on.
    ownSharedCopy();
    if (!_borrowed) return;
    leaveShare();
    // The copy failed: an empty container of its own rather than one about to change or go.
    const int32_t status = _status != noErr ? _status : int32_t(memFullErr);
    // The shared container is dropped, not disposed of: its owner or the last view disposes of it.
    _container = nullptr;
    _borrowed = false;
    QTNewAtomContainer(&_container);
    _status = status;
}

void Kelvo_AtomContainer::ownSharedCopy() {
    initWithAtom(_container, 0);
}

QTAtom Kelvo_AtomContainer::sharedRoot() const {
    // Here the shared root is the container's root, atom 0, so the view's subtree is the whole
    // tree.
    return 0;
}

bool Kelvo_AtomContainer::empty() {
    // No container counts as empty.
    return !_container || QTCountChildren(_container, 0) == 0;
}

int32_t Kelvo_AtomContainer::count() {
    return _container ? QTCountChildren(_container, 0) : 0;
}

int32_t Kelvo_AtomContainer::childCount(QTAtomType type) {
    return _container ? QTCountChildrenOfType(_container, 0, type) : 0;
}

void Kelvo_AtomContainer::clear() {
    if (!_container) return;
    // The removal runs unlocked, and the lock this object holds is put back afterwards.
    QTUnlockContainer(_container);
    _status = QTRemoveChildren(_container, 0);
    if (_locked) QTLockContainer(_container);
}

void Kelvo_AtomContainer::locked(bool lock) {
    // No container, or no change of state, does nothing, so lock and unlock calls stay paired.
    if (!_container || lock == _locked) return;
    if (lock)
        QTLockContainer(_container);
    else
        QTUnlockContainer(_container);
    _locked = lock;
}

void Kelvo_AtomContainer::copy(Kelvo_QTObj& source) {
    // Self-copy and sources that are not atom containers are ignored, so the static_cast below
    // only sees a true atom container.
    if (&source == this || !source.isA("Kelvo_AtomContainer")) return;
    auto& other = static_cast<Kelvo_AtomContainer&>(source);
    // The other container is copied, not shared.
    initWithContainer(other._container);
    locked(other._locked);
}

Kelvo_QTObj* Kelvo_AtomContainer::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_AtomContainer(*this);
}

bool Kelvo_AtomContainer::isA(const char* name) const {
    if (!name) return false;
    // A null name gives false; a base name or this class's own name gives true.
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_AtomContainer") == 0;
}

Kelvo_AtomCoord Kelvo_AtomContainer::nextChild(const Kelvo_AtomCoord& current) {
    // With no container the result is a default coordinate.
    if (!_container) return Kelvo_AtomCoord();
    QTAtom next = 0;
    _status = QTNextChildAnyType(_container, 0, current.atom(), &next);
    return Kelvo_AtomCoord(_container, next);
}

Kelvo_AtomCoord Kelvo_AtomContainer::addChild(QTAtomType type, QTAtomID id, int32_t index) {
    if (!_container) return Kelvo_AtomCoord();
    return Kelvo_AtomCoord(_container, addChildAtom(_container, 0, type, id, index, _status));
}

Kelvo_AtomCoord Kelvo_AtomContainer::childByIndex(QTAtomType type, int32_t index) {
    if (!_container) return Kelvo_AtomCoord();
    return Kelvo_AtomCoord(_container, findByIndex(_container, 0, type, index, _status));
}

Kelvo_AtomCoord Kelvo_AtomContainer::childById(QTAtomType type, QTAtomID id) {
    if (!_container) return Kelvo_AtomCoord();
    return Kelvo_AtomCoord(_container, findById(_container, 0, type, id, _status));
}

void Kelvo_AtomContainer::flushToText(FILE* file, QTAtom parentAtom) {
    Kelvo_PrintAtomContainerTree(file, _container, parentAtom);
}

void Kelvo_AtomContainer::flushToXml(FILE* file, QTAtom parentAtom) {
    Kelvo_PrintAtomContainerTreeXml(file, _container, parentAtom);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_MediaInputMap

Kelvo_MediaInputMap::Kelvo_MediaInputMap(Media media) {
    // A null media leaves the map empty.
    takeMediaMap(media);
}

Kelvo_MediaInputMap& Kelvo_MediaInputMap::operator=(Media media) {
    // Reset first, so a null media or a failed read leaves the map empty.
    reset();
    takeMediaMap(media);
    return *this;
}

void Kelvo_MediaInputMap::takeMediaMap(Media media) {
    // A null media changes neither the container nor the status.
    if (!media) return;
    QTAtomContainer map = nullptr;
    _status = GetMediaInputMap(media, &map);
    if (_status != noErr) return;
    // The old container goes only once the new map is in hand.
    reset();
    _container = map;
}

void Kelvo_MediaInputMap::setMedia(Media media) {
    if (!qtObjIsValid()) return;
    if (!media) {
        _status = kKelvoMediaMissing;
        return;
    }
    // The map's own container is handed over as it is.
    _status = SetMediaInputMap(media, _container);
}

void Kelvo_MediaInputMap::copy(Kelvo_QTObj& source) {
    if (&source == this || !source.isA("Kelvo_MediaInputMap")) return;
    // The source's container is copied through initWithContainer.
    initWithContainer(static_cast<Kelvo_MediaInputMap&>(source).container());
}

Kelvo_QTObj* Kelvo_MediaInputMap::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_MediaInputMap(*this);
}

bool Kelvo_MediaInputMap::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_AtomContainer::isA(name) || std::strcmp(name, "Kelvo_MediaInputMap") == 0;
}

void Kelvo_MediaInputMap::addInput(QTAtomID id, uint32_t kind, const void* data) {
    if (!qtObjIsValid()) return;
    // A zero ID or kind gives paramErr.
    if (id == 0 || kind == 0) {
        _status = paramErr;
        return;
    }
    constexpr QTAtomType kInput = 0x696E; // "in"
    constexpr QTAtomType kType = 0x7479;  // "ty"
    constexpr uint32_t kEffect = FOUR_CHAR_CODE("EFFE");
    constexpr uint32_t kVideo = FOUR_CHAR_CODE("vide");
    // An input that already has this ID is left as it is, and the status is not touched.
    if (QTFindChildByID(_container, 0, kInput, id, nullptr) != 0) return;
    QTAtom input = 0;
    _status = QTInsertChild(_container, 0, kInput, id, 0, 0, nullptr, &input);
    if (_status != noErr) return;
    uint8_t be[4];
    // The type child holds the kind as four big-endian bytes, with kEffect stored as kVideo.
    platform::storeBE32(be, kind == kEffect ? kVideo : kind);
    _status = QTInsertChild(_container, input, kType, 1, 0, 4, be, nullptr);
    // Without data the input gets only its type child.
    if (_status != noErr || !data) return;
    uint32_t value = 0;
    // Exactly four bytes are read from `data` in native order and stored big-endian.
    std::memcpy(&value, data, 4);
    platform::storeBE32(be, value);
    auto add = [&](QTAtomType type) {
        _status = QTInsertChild(_container, input, type, 1, 0, 4, be, nullptr);
    };
    // The kind picks the extra child; kinds outside these cases get none. For kEffect the second
    // child is added only if the first went in, and both carry the same four bytes.
    if (kind >= 1 && kind <= 5) {
        add(FOUR_CHAR_CODE("subi"));
    } else if (kind == 6 || kind == 7) {
        add(FOUR_CHAR_CODE("obid"));
    } else if (kind == kEffect) {
        add(FOUR_CHAR_CODE("dtst"));
        if (_status == noErr) add(FOUR_CHAR_CODE("obid"));
    } else if (kind == kVideo) {
        add(100);
    }
}

// ---------------------------------------------------------------------------------------------
// Free functions

Handle Kelvo_CreateClassicAtom(OSType type, const void* data, uint32_t size, int32_t& error) {
    // The header takes 8 bytes. Size 16 gives a 24-byte handle: 24 big-endian, then the type, then
    // the data.
    error = noErr;
    if (type == 0) {
        error = paramErr;
        return nullptr;
    }
    if (!data) size = 0;
    // This check keeps size + 8 within int32, so the Size conversion cannot wrap.
    if (size > uint32_t(INT32_MAX) - 8) {
        error = memFullErr;
        return nullptr;
    }
    Handle h = NewHandle(Size(size + 8));
    if (!h) {
        error = memFullErr;
        return nullptr;
    }
    platform::storeBE32(*h, size + 8);
    platform::storeBE32(*h + 4, type);
    if (size > 0) std::memcpy(*h + 8, data, size);
    return h;
}

Handle Kelvo_CreateClassicAtom(OSType type, Handle data, int32_t& error) {
    if (!data) return Kelvo_CreateClassicAtom(type, nullptr, 0, error);
    // The handle is locked so that `*data` stays put during the copy; its earlier state comes back
    // whatever it was.
    SInt8 state = HGetState(data);
    HLock(data);
    Handle h = Kelvo_CreateClassicAtom(type, *data, uint32_t(GetHandleSize(data)), error);
    HSetState(data, state);
    return h;
}

Handle QTAtomData(QTAtomContainer container, QTAtomType type, int32_t index, QTAtom parent) {
    // The caller owns the returned handle; any failure gives null.
    if (!container) return nullptr;
    QTAtom atom = QTFindChildByIndex(container, parent, type, index, nullptr);
    if (!atom) return nullptr;
    OwnedHandle h(NewHandle(0));
    if (!h || QTCopyAtomDataToHandle(container, atom, h.get()) != noErr) return nullptr;
    return h.release();
}

OSErr QTAtomDataGet(QTAtomContainer container, QTAtomType type, void* buffer, uint32_t size, int32_t index,
                    QTAtom parent, uint32_t* copied) {
    // `copied` is cleared first, so it reads 0 after any early error.
    if (copied) *copied = 0;
    if (!container || !buffer) return paramErr;
    QTAtom atom = QTFindChildByIndex(container, parent, type, index, nullptr);
    if (!atom) return paramErr;
    int32_t got = 0;
    int32_t want = size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size);
    OSErr err = QTCopyAtomDataToPtr(container, atom, true, want, buffer, &got);
    // The byte count is reported even when the copy gave an error.
    if (copied) *copied = uint32_t(got);
    return err;
}

OSErr QTAtomDataGet(QTAtomContainer container, QTAtomType type, void* buffer, uint32_t size, int32_t index,
                    QTAtom parent) {
    return QTAtomDataGet(container, type, buffer, size, index, parent, nullptr);
}

namespace {

// Sets the data of child (type, index) of `parent`, inserting it at `insertIndex` when missing.
OSErr setChildData(QTAtomContainer container, QTAtomType type, const void* buffer, uint32_t size,
                   int32_t index, QTAtom parent, int32_t insertIndex) {
    if (size > uint32_t(INT32_MAX)) return paramErr;
    if (!buffer) size = 0;
    // An index below 1 is not looked up, so the data always goes into a new child.
    QTAtom atom = index >= 1 ? QTFindChildByIndex(container, parent, type, index, nullptr) : 0;
    if (atom) return QTSetAtomData(container, atom, int32_t(size), buffer);
    return QTInsertChild(container, parent, type, 0, insertIndex, int32_t(size), buffer, nullptr);
}

} // namespace

OSErr QTAtomDataSet(QTAtomContainer container, QTAtomType type, const void* buffer, uint32_t size,
                    int32_t index, QTAtom parent) {
    if (!container) return paramErr;
    // A missing child is inserted with insert index 0.
    return setChildData(container, type, buffer, size, index, parent, 0);
}

OSErr Kelvo_AtomDataHandle(QTAtomContainer container, QTAtomType type, int32_t direction, void* buffer,
                           uint32_t size, int32_t index, QTAtom parent) {
    if (!container) return paramErr;
    // Direction 1 writes and 0 reads; any other gives paramErr.
    if (direction == 1) {
        int32_t count = QTCountChildrenOfType(container, parent, type);
        // With 2 children, index 3 is not found and is inserted at 3; index 5 exceeds 3, so it is
        // inserted with index 0.
        return setChildData(container, type, buffer, size, index, parent, index <= count + 1 ? index : 0);
    }
    if (direction != 0) return paramErr;
    if (!buffer) return paramErr;
    QTAtom atom = QTFindChildByIndex(container, parent, type, index, nullptr);
    // A missing atom gives cannotFindAtomErr here, where QTAtomDataGet gives paramErr.
    if (!atom) return cannotFindAtomErr;
    int32_t want = size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size);
    return QTCopyAtomDataToPtr(container, atom, true, want, buffer, nullptr);
}

OSErr Kelvo_AtomDataHandle(QTAtomContainer container, QTAtomType type, int32_t direction, Handle& handle,
                           int32_t index, QTAtom parent) {
    if (!container) return paramErr;
    if (direction == 1) {
        // Writing needs a handle; its whole size is written.
        if (!handle) return paramErr;
        int32_t count = QTCountChildrenOfType(container, parent, type);
        return setChildData(container, type, *handle, uint32_t(GetHandleSize(handle)), index, parent,
                            index <= count + 1 ? index : 0);
    }
    if (direction != 0) return paramErr;
    QTAtom atom = QTFindChildByIndex(container, parent, type, index, nullptr);
    if (!atom) return cannotFindAtomErr;
    // `handle` is assigned only on success, and the caller owns what it gets.
    OwnedHandle h(NewHandle(0));
    if (!h) return memFullErr;
    if (OSErr err = QTCopyAtomDataToHandle(container, atom, h.get())) return err;
    handle = h.release();
    return noErr;
}

namespace {

void printTree(FILE* file, QTAtomContainer container, QTAtom parent, int depth) {
    QTAtom child = 0;
    // `child` is both the previous child and the result, so each step moves on; an error or 0 ends
    // the loop.
    while (QTNextChildAnyType(container, parent, child, &child) == noErr && child != 0) {
        QTAtomType t = 0;
        QTGetAtomTypeAndID(container, child, &t, nullptr);
        for (int i = 0; i < depth; ++i)
            std::fputc('\t', file);
        // The type's bytes are printed from the high byte down.
        std::fprintf(file, "Node(%c%c%c%c)\n", char(t >> 24), char(t >> 16), char(t >> 8), char(t));
        printTree(file, container, child, depth + 1);
    }
}

// The type as an XML attribute value: its four characters when they are printable, escaped as
// needed; otherwise its number in hexadecimal, since control characters have no XML form.
std::string xmlType(QTAtomType t) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = char(t >> shift);
        // One unprintable byte sends the whole type to hexadecimal: type 1 gives "0x00000001". A
        // printable '&' becomes "&amp;".
        if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", unsigned(t));
            return hex;
        }
        if (const char* entity = Kelvo_XmlMarkupEntity(c))
            out += entity;
        else
            out += c;
    }
    return out;
}

void printTreeXml(FILE* file, QTAtomContainer container, QTAtom parent) {
    QTAtom child = 0;
    while (QTNextChildAnyType(container, parent, child, &child) == noErr && child != 0) {
        QTAtomType t = 0;
        QTGetAtomTypeAndID(container, child, &t, nullptr);
        // A leaf becomes a self-closing element; a parent gets its children nested inside.
        if (QTCountChildren(container, child) == 0) {
            std::fprintf(file, "<Node type=\"%s\"/>\n", xmlType(t).c_str());
        } else {
            std::fprintf(file, "<Node type=\"%s\">\n", xmlType(t).c_str());
            printTreeXml(file, container, child);
            std::fputs("</Node>\n", file);
        }
    }
}

} // namespace

void Kelvo_PrintAtomContainerTree(FILE* file, QTAtomContainer container, QTAtom parent) {
    if (!file || !container) return;
    // Top-level atoms are indented by one tab.
    printTree(file, container, parent, 1);
}

const char* Kelvo_XmlMarkupEntity(char c) {
    // Only the five markup characters have entities; the strings are literals, never to be freed.
    switch (c) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '&':
        return "&amp;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    default:
        return nullptr;
    }
}

void Kelvo_PrintAtomContainerTreeXml(FILE* file, QTAtomContainer container, QTAtom parent) {
    if (!file || !container) return;
    printTreeXml(file, container, parent);
}
