// Ordered, owning lists of toolkit objects kept as addresses in a dictionary's atom container.
#include "KelvoAtomicsLists.h"

#include "PlatformErrors.h"

#include <cstring>

// ---------------------------------------------------------------------------------------------
// Kelvo_List

Kelvo_List::Kelvo_List(const Kelvo_List& other) : Kelvo_Dictionary() {
    // The base starts with an empty dictionary and is filled with clones of `other`'s objects, so
    // the two lists never hold the same address.
    appendClonesOf(const_cast<Kelvo_List&>(other));
}

Kelvo_List::~Kelvo_List() {
    // Objects are deleted before their items are removed, because the items hold the only record
    // of their addresses.
    deleteObjects();
    removeAllItems();
}

bool Kelvo_List::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Dictionary::isA(name) || std::strcmp(name, "Kelvo_List") == 0;
}

Kelvo_QTObj* Kelvo_List::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_List(*this);
}

void Kelvo_List::initWithContainer(QTAtomContainer source) {
    if (!source) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    // A container that already has 'DATA' items is refused with `paramErr`, and the current
    // objects and container are kept.
    if (QTCountChildrenOfType(source, 0, kItemAtom) != 0) {
        _status = paramErr;
        return;
    }
    // The objects are deleted while the old container still lists their addresses.
    deleteObjects();
    Kelvo_Dictionary::initWithContainer(source);
}

void Kelvo_List::reset() {
    // The order matches the destructor: delete the objects, drop the items, then reset the base.
    deleteObjects();
    removeAllItems();
    Kelvo_Dictionary::reset();
}

int32_t Kelvo_List::count() {
    return _container ? QTCountChildrenOfType(_container, 0, kItemAtom) : 0;
}

QTAtom Kelvo_List::FindItem(int32_t index, QTAtom parentAtom) {
    // Keys are 0-based and checked against the 'DATA' count. For example, with 3 items, index 2
    // passes and index 3 is rejected.
    if (!_container || index < 0 || index >= count()) {
        _status = kKelvoIndexOutOfRange;
        return 0;
    }
    // `QTFindChildByIndex` counts from 1, so key 0 is asked for as index 1.
    QTAtom atom = QTFindChildByIndex(_container, parentAtom, kItemAtom, index + 1, nullptr);
    _status = atom ? noErr : kKelvoNotFound;
    return atom;
}

Kelvo_QTObj* Kelvo_List::getItemData(QTAtom itemAtom) {
    _status = noErr;
    if (!_container || !itemAtom) {
        _status = kKelvoNotFound;
        return nullptr;
    }
    QTAtom pckg = QTFindChildByIndex(_container, itemAtom, kObjectAtom, 1, nullptr);
    // An item with no 'PCKG' child is empty: the result is null with status `noErr`.
    if (!pckg) return nullptr;
    Kelvo_QTObj* object = nullptr;
    int32_t got = 0;
    OSErr err = QTCopyAtomDataToPtr(_container, pckg, true, sizeof object, &object, &got);
    // The stored data must be exactly one pointer long to count as an address.
    if (err != noErr || got != int32_t(sizeof object)) {
        _status = err != noErr ? err : kKelvoNotFound;
        return nullptr;
    }
    return object;
}

void Kelvo_List::setItemData(QTAtom itemAtom, Kelvo_QTObj* object) {
    _status = noErr;
    if (!_container || !itemAtom) {
        _status = kKelvoNotFound;
        return;
    }
    if (!object) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    QTAtom pckg = QTFindChildByIndex(_container, itemAtom, kObjectAtom, 1, nullptr);
    if (pckg) {
        Kelvo_QTObj* held = getItemData(itemAtom);
        // The object already stored is returned early so that it is not deleted.
        if (held == object) return; // already holds it: nothing to replace or delete
        // The replaced object is deleted before its address is overwritten.
        delete held;
        _status = QTSetAtomData(_container, pckg, sizeof object, &object);
        return;
    }
    // An item with no object yet gets its first 'PCKG' child, which holds the address.
    _status = QTInsertChild(_container, itemAtom, kObjectAtom, 0, 1, sizeof object, &object, nullptr);
}

QTAtom Kelvo_List::NewItem(Kelvo_QTObj* object, int32_t index) {
    if (!_container) return 0;
    // An index outside `0` to `count()+1` is replaced by 0, which appends.
    if (index < 0 || index > count() + 1) index = 0;
    QTAtom atom = 0;
    _status = QTInsertChild(_container, 0, kItemAtom, 0, index, 0, nullptr, &atom);
    // With a null object the new item stays empty.
    if (atom && object) setItemData(atom, object);
    return atom;
}

void Kelvo_List::deleteObjects() {
    if (!_container) return;
    int32_t n = count();
    // Only 'PCKG' children are removed inside this loop, so the items stay in place and position
    // `i` keeps naming the same item.
    for (int32_t i = 0; i < n; ++i) {
        QTAtom item = QTFindChildByIndex(_container, 0, kItemAtom, i + 1, nullptr);
        QTAtom pckg = item ? QTFindChildByIndex(_container, item, kObjectAtom, 1, nullptr) : 0;
        if (!pckg) continue;
        Kelvo_QTObj* object = getItemData(item);
        delete object;
        // Forget the address at once, so that nothing can reach the deleted object.
        QTRemoveAtom(_container, pckg);
    }
}

void Kelvo_List::removeAllItems() {
    if (!_container) return;
    // The first remaining item is removed each time until none is found.
    while (QTAtom item = QTFindChildByIndex(_container, 0, kItemAtom, 1, nullptr))
        QTRemoveAtom(_container, item);
}

void Kelvo_List::appendClonesOf(Kelvo_List& other) {
    int32_t n = other.count();
    for (int32_t i = 0; i < n; ++i) {
        // `getObjValue` yields a clone; items with no object or a failed clone are skipped, so the
        // copy can have fewer items.
        Kelvo_QTObj* copy = other.getObjValue(i);
        if (copy) NewItem(copy, 0);
    }
}

void Kelvo_List::copy(Kelvo_QTObj& source) {
    // Sources that are not lists are ignored; otherwise this list's objects and items are dropped
    // before `source` is cloned in.
    if (&source == this || !source.isA("Kelvo_List")) return;
    deleteObjects();
    removeAllItems();
    appendClonesOf(static_cast<Kelvo_List&>(source));
}

Kelvo_QTObj* Kelvo_List::getObjValueByRef(int32_t key) {
    QTAtom item = FindItem(key, 0);
    return item ? getItemData(item) : nullptr;
}

Kelvo_QTObj* Kelvo_List::getObjValue(int32_t key) {
    // The stored object stays with the list; the caller owns only the clone.
    Kelvo_QTObj* object = getObjValueByRef(key);
    return object ? object->clone() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_QTObjectsList

Kelvo_QTObj* Kelvo_QTObjectsList::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_QTObjectsList(*this);
}

bool Kelvo_QTObjectsList::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_List::isA(name) || std::strcmp(name, "Kelvo_QTObjectsList") == 0;
}

bool Kelvo_QTObjectsList::checkObjectToAdd(Kelvo_QTObj* object) {
    if (object) return true;
    _status = kKelvoBadArgumentObject;
    return false;
}

void Kelvo_QTObjectsList::addObjValue(Kelvo_QTObj* object) {
    if (!checkObjectToAdd(object)) return;
    Kelvo_QTObj* copy = object->clone();
    if (!copy) {
        // An object that cannot be cloned adds no empty item.
        _status = kKelvoBadArgumentObject;
        return;
    }
    // When no item can be made, the clone is deleted here because nothing else holds it.
    if (!NewItem(copy, 0)) delete copy;
}

void Kelvo_QTObjectsList::addObjValueByRef(Kelvo_QTObj* object) {
    if (!checkObjectToAdd(object)) return;
    NewItem(object, 0);
}

void Kelvo_QTObjectsList::setObjValue(int32_t key, Kelvo_QTObj* object) {
    if (!checkObjectToAdd(object)) return;
    QTAtom item = FindItem(key, 0);
    if (!item) return;
    setItemData(item, object);
}

void Kelvo_QTObjectsList::RemoveKey(int32_t key) {
    QTAtom item = FindItem(key, 0);
    if (!item) return;
    // The object is deleted first; removing the item atom also drops its 'PCKG' child.
    delete getItemData(item);
    _status = QTRemoveAtom(_container, item);
}

void Kelvo_QTObjectsList::clear() {
    // The order matches `reset`: the objects are deleted while their addresses are still stored.
    deleteObjects();
    removeAllItems();
}

Kelvo_QTObjectsList& Kelvo_QTObjectsList::operator+=(Kelvo_List& other) {
    if (!qtObjIsValid()) return *this;
    if (!other.qtObjIsValid()) {
        _status = paramErr;
        return *this;
    }
    int32_t n = other.count(); // `other` may be this list: count before appending
    for (int32_t i = 0; i < n; ++i) {
        Kelvo_QTObj* copy = other.getObjValue(i);
        // Each clone is added by reference, so this list owns it.
        if (copy) addObjValueByRef(copy);
    }
    return *this;
}

Kelvo_QTObjectsList* Kelvo_QTObjectsList::operator+(Kelvo_List& other) {
    auto* sum = new Kelvo_QTObjectsList();
    // The sum is filled only if it was made valid; an error while appending shows up in the check
    // below.
    if (sum->qtObjIsValid()) {
        *sum += *this;
        *sum += other;
    }
    if (!sum->qtObjIsValid()) {
        // On failure the sum's error is copied to this list and the partial sum is deleted.
        _status = sum->Error();
        delete sum;
        return nullptr;
    }
    return sum;
}
