// Sequences: item groups of items, each item holding one data set per group, edited on their own
// copy and written back to their owner.
#include "KelvoDicomSequence.h"

#include "KelvoDicomUtils.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Reads the value length from the atom's node header through DicmUtils_NodeInfo. When the header
// cannot be read, the caller's status becomes paramErr and kDicomUndefinedLength (0xFFFFFFFF) is
// returned.
uint32_t storedLength(QTAtomContainer c, QTAtom atom, int32_t& status) {
    qtAtomNodeHeader header{};
    int32_t s = 0;
    if (DicmUtils_NodeInfo(header, c, atom, s)) return header.length;
    status = paramErr;
    return kDicomUndefinedLength;
}

// Writes the four length bytes in the byte order the write flags ask for: big-endian when
// kDicomWriteBigEndian is set, little-endian otherwise.
void writeLength32(FILE* file, uint32_t flags, uint32_t v) {
    uint8_t b[4];
    (flags & kDicomWriteBigEndian) ? platform::storeBE32(b, v) : platform::storeLE32(b, v);
    std::fwrite(b, 1, 4, file);
}

// Removing a child that a key found; a key of nothing there is refused (a negative one keeps the
// status the look-up left).
int32_t removeFound(QTAtomContainer container, QTAtom atom, int32_t key, int32_t status) {
    if (atom) return QTRemoveAtom(container, atom);
    // A key of 0 finds nothing in either class, and it is not negative, so removing key 0 reports
    // paramErr.
    return key >= 0 ? int32_t(paramErr) : status;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KelvoDicomDataItem

KelvoDicomDataItem::KelvoDicomDataItem() {
    // The new item is the container's first top-level ITEM atom (id 1, index 1). copy() and the
    // two-argument constructor look the root up again in that same place.
    if (_container) _status = QTInsertChild(_container, 0, kDicomItemAtom, 1, 1, 0, nullptr, &_root);
}

KelvoDicomDataItem::KelvoDicomDataItem(QTAtomContainer container, QTAtom atom) {
    // A null container, or an atom of any other type, gives paramErr and leaves _root at 0. Atom 0
    // fails here too, because its type reads as 0.
    if (!container || DicmUtils_AtomType(container, atom) != kDicomItemAtom) {
        _status = paramErr;
        return;
    }
    if (!initWithAtom(container, atom)) return;
    // After initWithAtom, the root is looked up as the first top-level ITEM atom of this object's
    // container. The length, though, is read from the source atom.
    _root = QTFindChildByIndex(_container, 0, kDicomItemAtom, 1, nullptr);
    _length = storedLength(container, atom, _status);
}

KelvoDicomDataItem::KelvoDicomDataItem(QTAtomContainer container, QTAtom atom, KelvoAtomView view)
    : Kelvo_Dictionary(view) {
    if (!container || DicmUtils_AtomType(container, atom) != kDicomItemAtom) {
        // Even a refused view owns a container, so later calls that test _container still find
        // one; _root stays 0.
        QTNewAtomContainer(&_container); // an empty item, as one made by default
        _status = paramErr;
        return;
    }
    // No copy is made. _root is the given atom inside the borrowed container, so any edit through
    // this object changes the owner's tree.
    borrowContainer(container);
    _root = atom;
    _length = storedLength(container, atom, _status);
}

KelvoDicomDataItem::KelvoDicomDataItem(const KelvoDicomDataItem& other)
    : Kelvo_Dictionary(other), _root(other._root), _length(other._length) {}

KelvoDicomDataItem& KelvoDicomDataItem::operator=(const KelvoDicomDataItem& other) {
    if (&other != this) Copy(other.Dictionary());
    return *this;
}

void KelvoDicomDataItem::copy(Kelvo_QTObj& source) {
    // Any object whose isA accepts this name is accepted, subclasses included. Anything else is
    // ignored and leaves this object as it was.
    if (&source == this || !source.isA("KelvoDicomDataItem")) return;
    auto& other = static_cast<KelvoDicomDataItem&>(source);
    initWithContainer(other.Dictionary());
    // If taking the other container fails, _root and _length keep their old values.
    if (_status != noErr) return;
    _root = QTFindChildByIndex(_container, 0, kDicomItemAtom, 1, nullptr);
    _length = other._length;
}

Kelvo_QTObj* KelvoDicomDataItem::clone() {
    // An object that is not valid clones to nullptr.
    return qtObjIsValid() ? new KelvoDicomDataItem(*this) : nullptr;
}

bool KelvoDicomDataItem::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Dictionary::isA(name) || std::strcmp(name, "KelvoDicomDataItem") == 0;
}

int32_t KelvoDicomDataItem::count() {
    // Counts only DAST children of the root. Other child types are not counted.
    return _container ? QTCountChildrenOfType(_container, _root, kDicomGroupAtom) : 0;
}

void KelvoDicomDataItem::clear() {
    // Unlike KelvoDicomDataItemGroup::clear, this removes every child of the root, of any type.
    if (_container) _status = QTRemoveChildren(_container, _root);
}

QTAtom KelvoDicomDataItem::FindItem(int32_t group, QTAtom parentAtom) {
    // A negative group sets kKelvoIndexOutOfRange. A successful look-up does not reset _status.
    if (group < 0) {
        _status = kKelvoIndexOutOfRange;
        return 0;
    }
    if (!_container) return 0;
    // Group 0 is searched under kDicomZeroID, because an atom id of 0 cannot be stored. The search
    // starts at parentAtom, which callers in this class pass as _root.
    return QTFindChildByID(_container, parentAtom, kDicomGroupAtom,
                           DicmUtils_AtomIDForNumber(uint16_t(group)), nullptr);
}

bool KelvoDicomDataItem::HasKey(int32_t group) {
    return _container && FindItem(group, _root) != 0;
}

void KelvoDicomDataItem::RemoveKey(int32_t group) {
    if (_container) _status = removeFound(_container, FindItem(group, _root), group, _status);
}

// The index is 0-based, while QuickTime indexes are 1-based, so index 0 reads the first DAST
// child. The raw atom id is returned, so group 0 comes back as kDicomZeroID rather than 0, unlike
// getKeys.
int32_t KelvoDicomDataItem::Key(int16_t index) {
    _status = noErr;
    QTAtom atom = _container && index >= 0
                      ? QTFindChildByIndex(_container, _root, kDicomGroupAtom, int32_t(index) + 1, nullptr)
                      : 0;
    if (!atom) {
        _status = paramErr;
        return 0;
    }
    return DicmUtils_AtomID(_container, atom);
}

KelvoDicomDataNode* KelvoDicomDataItem::getKeys() {
    // The caller owns the returned node. An item with no groups yields an empty node.
    auto keys = std::make_unique<KelvoDicomDataNode>("US");
    if (!keys->qtObjIsValid()) {
        _status = keys->Error();
        return nullptr;
    }
    for (int32_t i = 1; i <= count(); ++i) {
        QTAtom atom = QTFindChildByIndex(_container, _root, kDicomGroupAtom, i, nullptr);
        // Ids are turned back into group numbers here, so group 0 appears as 0. Each value is
        // passed with index -1.
        keys->usValueSet(DicmUtils_NumberForAtomID(DicmUtils_AtomID(_container, atom)), -1);
    }
    return keys.release();
}

Kelvo_QTObj* KelvoDicomDataItem::getObjValue(int32_t group) {
    if (!qtObjIsValid()) return nullptr;
    QTAtom atom = FindItem(group, _root);
    Kelvo_AtomCoord coord(_container, atom);
    int32_t status = 0;
    // The factory builds a typed data set from the group atom, and the caller owns it. When it
    // fails, its status becomes this object's status.
    KelvoDicomDataSet* set = DicmUtils_DataSetFactory(coord, status);
    if (!set) _status = status;
    return set;
}

Kelvo_QTObj* KelvoDicomDataItem::getObjValueShared(int32_t group) {
    if (!qtObjIsValid()) return nullptr;
    Kelvo_AtomCoord coord(_container, FindItem(group, _root));
    int32_t status = 0;
    KelvoDicomDataSet* view =
        coord.qtObjIsValid() && coord.id() != 0x0028 ? DicmUtils_DataSetView(coord, status) : nullptr;
    // Ownership of the view passes to sharedOrCopied. An absent group, or a view that cannot be
    // made, falls back to getObjValue.
    return view ? sharedOrCopied(std::unique_ptr<Kelvo_AtomContainer>(view), group) : getObjValue(group);
}

void KelvoDicomDataItem::ownSharedCopy() {
    // Replaces the borrowed container with this object's own one, rooted at its first top-level
    // ITEM. If initWithAtom fails, _root stays as it was.
    if (initWithAtom(_container, _root))
        _root = QTFindChildByIndex(_container, 0, kDicomItemAtom, 1, nullptr);
}

// Finds the first DAST child with an id greater than the group's, so that inserting before it
// keeps groups in ascending id order. For example, with 0x0008 and 0x0020 present, group 0x0010
// gets the 0x0020 atom. Returns 0 when no id is larger, as for group 0, whose kDicomZeroID sorts
// last.
QTAtom KelvoDicomDataItem::insertBefore(int32_t group) {
    const int32_t target = DicmUtils_AtomIDForNumber(uint16_t(group));
    for (int32_t i = 1; i <= count(); ++i) {
        QTAtom atom = QTFindChildByIndex(_container, _root, kDicomGroupAtom, i, nullptr);
        if (DicmUtils_AtomID(_container, atom) > target) return atom;
    }
    return 0;
}

void KelvoDicomDataItem::setObjValue(int32_t group, Kelvo_QTObj* object) {
    // The set's own groupID must equal the key, so a set can never be stored under another group's
    // id.
    if (!object || !object->qtObjIsValid() || !object->isA("KelvoDicomDataSet") ||
        static_cast<KelvoDicomDataSet*>(object)->groupID() != group || !_container) {
        _status = paramErr;
        return;
    }
    auto* set = static_cast<KelvoDicomDataSet*>(object);
    QTAtom atom = FindItem(group, _root);
    if (!atom) {
        // A missing group first gets an empty DAST atom in its sorted place. An insert failure
        // stops here with that error.
        _status = QTInsertChildBeforeAtom(_container, _root, kDicomGroupAtom,
                                          DicmUtils_AtomIDForNumber(uint16_t(group)), insertBefore(group), 0,
                                          nullptr, &atom);
        if (_status != noErr) return;
    }
    // The atom's content is replaced by the set's root atom taken from the set's container. The
    // caller keeps the set.
    _status = QTReplaceAtom(_container, atom, set->Dictionary(), set->getRootOfItems());
}

Kelvo_QTObjectsList* KelvoDicomDataItem::values() {
    // The list is returned to the caller, holding new typed sets. Groups whose set cannot be made,
    // or is not valid, are left out without any status.
    auto* list = new Kelvo_QTObjectsList();
    for (int32_t i = 0; qtObjIsValid() && i < count(); ++i) {
        QTAtom atom = QTFindChildByIndex(_container, _root, kDicomGroupAtom, i + 1, nullptr);
        Kelvo_AtomCoord coord(_container, atom);
        int32_t status = 0;
        std::unique_ptr<KelvoDicomDataSet> set(DicmUtils_DataSetFactory(coord, status));
        if (set && set->qtObjIsValid()) list->addObjValueByRef(set.release());
    }
    // Ends with noErr whatever the factory reported.
    _status = noErr;
    return list;
}

void KelvoDicomDataItem::values(Kelvo_List* list) {
    if (!qtObjIsValid()) return;
    // Clearing first means that any group missing from the list is gone afterwards.
    clear();
    for (int32_t i = 0; list && i < list->count(); ++i) {
        Kelvo_QTObj* entry = list->getObjValueByRef(i);
        if (entry && entry->isA("KelvoDicomDataSet") && entry->qtObjIsValid())
            setObjValue(static_cast<KelvoDicomDataSet*>(entry)->groupID(), entry);
    }
    // Errors from setObjValue are overwritten here, so this method always ends with noErr.
    _status = noErr;
}

int32_t KelvoDicomDataItem::anonymize() {
    int32_t firstError = 0;
    if (!qtObjIsValid()) return _status;
    // Each group edited where it lies, through a view of its class.
    QTAtom atom = 0;
    // Walks every child of the root. Non-DAST children, and groups for which no view can be made,
    // are skipped.
    while (QTNextChildAnyType(_container, _root, atom, &atom) == noErr && atom) {
        if (DicmUtils_AtomType(_container, atom) != kDicomGroupAtom) continue;
        Kelvo_AtomCoord coord(_container, atom);
        int32_t status = 0;
        std::unique_ptr<KelvoDicomDataSet> set(DicmUtils_DataSetView(coord, status));
        if (!set) continue;
        status = set->anonymize();
        // Only the first nonzero status is kept. It is stored and returned, and it is 0 when every
        // set succeeded.
        if (status != 0 && firstError == 0) firstError = status;
    }
    _status = firstError;
    return firstError;
}

void KelvoDicomDataItem::flushContent(FILE* file, dicmIOformat format, uint32_t flags) {
    if (!file || !_container) return;
    // Groups that cannot be read are reported in the output and skipped, and they do not set this
    // error.
    int32_t firstError = 0; // of a value that could not be read from its file
    QTAtom atom = 0;
    while (QTNextChildAnyType(_container, _root, atom, &atom) == noErr && atom) {
        if (DicmUtils_AtomType(_container, atom) != kDicomGroupAtom) continue;
        KelvoDicomDataSet set(_container, atom, KelvoAtomView::borrowed);
        // A group that cannot be read is written as a line of text whatever the format. In binary
        // format DicomUtils_NoteIndirectBinaryWrite is called first.
        if (!set.qtObjIsValid() || set.Error() != 0) {
            if (format == dicmIOformatBinary) DicomUtils_NoteIndirectBinaryWrite();
            std::fprintf(file, "Failed to parse dataset %04X \t Err Code:%ld\n",
                         unsigned(DicmUtils_AtomID(_container, atom) & 0xFFFF), long(set.Error()));
            continue;
        }
        // Any other format writes nothing for the group.
        if (format == dicmIOformatBinary)
            set.flushToBinary(file, &flags);
        else if (format == dicmIOformatXML)
            set.flushToXml(file, 0);
        else if (format == dicmIOformatText)
            set.flushToText(file, 0);
        if (set.Error() != 0 && firstError == 0) firstError = set.Error();
    }
    _status = firstError;
}

void KelvoDicomDataItem::flushToText(FILE* file, QTAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    // The printed length is the one read at construction and is never recomputed. A new item
    // therefore prints 4294967295.
    std::fprintf(file, "[Item id=%04X vr=na count=%lu length=%lu]\n", 0xFFFEu, (unsigned long)count(),
                 (unsigned long)_length);
    flushContent(file, dicmIOformatText, 0);
    std::fputs("[Item End]\n", file);
}

void KelvoDicomDataItem::flushToXml(FILE* file, QTAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    std::fprintf(file, "<Item id=\"%04X\" vr=\"na\" count=\"%lu\" length=\"%lu\">\n", 0xFFFEu,
                 (unsigned long)count(), (unsigned long)_length);
    flushContent(file, dicmIOformatXML, 0);
    std::fputs("</Item>\n", file);
}

// Items are written with undefined length and a delimiter, so that the length is right whatever
// encoding the content takes; an item without data sets has length 0.
void KelvoDicomDataItem::flushToBinary(FILE* file, const void* flags) {
    if (!file) {
        _status = paramErr;
        return;
    }
    // A null flags pointer means 0: little-endian, explicit VR, no group lengths.
    uint32_t f = flags ? *static_cast<const uint32_t*>(flags) : 0;
    uint32_t length = count() == 0 ? 0 : kDicomUndefinedLength;
    DicomUtils_WriteItemStart(file, int32_t(f), &length);
    // An empty item is written as its 8-byte header with length 0, and no delimiter follows.
    if (length == 0) return;
    flushContent(file, dicmIOformatBinary, f);
    // A non-empty item ends with the item delimitation tag (FFFE,E00D) and a zero length.
    DicomUtils_WriteEndofDelimiter(file, int32_t(f), 0xE00D);
}

// Matches what flushToBinary writes. An empty item is its 8-byte header alone. Otherwise the size
// is the header plus the 8-byte delimiter, plus each readable set's content, plus 12 per set when
// group lengths are written. For example, sets of 100 and 50 bytes with kDicomWriteGroupLength
// give 16 + 150 + 24 = 190.
uint64_t KelvoDicomDataItem::binarySize(uint32_t flags) {
    if (count() == 0) return 8;
    uint64_t size = 8 + 8;
    QTAtom child = 0;
    while (QTNextChildAnyType(_container, _root, child, &child) == noErr && child) {
        if (DicmUtils_AtomType(_container, child) != kDicomGroupAtom) continue;
        KelvoDicomDataSet set(_container, child, KelvoAtomView::borrowed);
        if (!set.qtObjIsValid() || set.Error() != 0) continue;
        size += set.binaryContentSize(flags);
        if (flags & kDicomWriteGroupLength) size += 12; // tag, header and the UL value
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// KelvoDicomDataItemGroup

KelvoDicomDataItemGroup::KelvoDicomDataItemGroup() : KelvoDicomDataItemGroup(uint16_t(0)) {}

KelvoDicomDataItemGroup::KelvoDicomDataItemGroup(uint16_t element) : _element(element) {
    // Element 0 becomes the atom id kDicomZeroID through DicmUtils_AtomIDForNumber.
    if (_container)
        _status = QTInsertChild(_container, 0, kDicomSequenceAtom, DicmUtils_AtomIDForNumber(element), 1, 0,
                                nullptr, &_root);
}

KelvoDicomDataItemGroup::KelvoDicomDataItemGroup(QTAtomContainer container, QTAtom atom) {
    if (!container || DicmUtils_AtomType(container, atom) != kDicomSequenceAtom) {
        _status = paramErr;
        return;
    }
    if (!initWithAtom(container, atom)) return;
    // As for items, the root is the first top-level SQIT atom after the copy. The element comes
    // from the source atom's id.
    _root = QTFindChildByIndex(_container, 0, kDicomSequenceAtom, 1, nullptr);
    _element = uint16_t(DicmUtils_AtomID(container, atom));
    _length = storedLength(container, atom, _status);
}

KelvoDicomDataItemGroup::KelvoDicomDataItemGroup(QTAtomContainer container, QTAtom atom, KelvoAtomView view)
    : Kelvo_Dictionary(view) {
    if (!container || DicmUtils_AtomType(container, atom) != kDicomSequenceAtom) {
        QTNewAtomContainer(&_container); // an empty sequence, as one made by default
        _status = paramErr;
        return;
    }
    borrowContainer(container);
    _root = atom;
    _element = uint16_t(DicmUtils_AtomID(container, atom));
    _length = storedLength(container, atom, _status);
}

KelvoDicomDataItemGroup::KelvoDicomDataItemGroup(const KelvoDicomDataItemGroup& other)
    : Kelvo_Dictionary(other), _root(other._root), _element(other._element), _length(other._length) {}

KelvoDicomDataItemGroup& KelvoDicomDataItemGroup::operator=(const KelvoDicomDataItemGroup& other) {
    if (&other != this) Copy(other.Dictionary());
    return *this;
}

void KelvoDicomDataItemGroup::copy(Kelvo_QTObj& source) {
    if (&source == this || !source.isA("KelvoDicomDataItemGroup")) return;
    auto& other = static_cast<KelvoDicomDataItemGroup&>(source);
    initWithContainer(other.Dictionary());
    if (_status != noErr) return;
    _root = QTFindChildByIndex(_container, 0, kDicomSequenceAtom, 1, nullptr);
    _element = other._element;
    _length = other._length;
}

Kelvo_QTObj* KelvoDicomDataItemGroup::clone() {
    return qtObjIsValid() ? new KelvoDicomDataItemGroup(*this) : nullptr;
}

bool KelvoDicomDataItemGroup::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Dictionary::isA(name) || std::strcmp(name, "KelvoDicomDataItemGroup") == 0;
}

int32_t KelvoDicomDataItemGroup::count() {
    return _container ? QTCountChildrenOfType(_container, _root, kDicomItemAtom) : 0;
}

void KelvoDicomDataItemGroup::clear() {
    // Only ITEM children are removed, always taking the first one until none is left. Any other
    // child of the sequence atom stays.
    if (!_container) return;
    // Items go; the sequence's own header stays.
    while (QTAtom item = QTFindChildByIndex(_container, _root, kDicomItemAtom, 1, nullptr))
        QTRemoveAtom(_container, item);
}

// Keys are 1-based item indexes. A negative key sets kKelvoIndexOutOfRange, while key 0 finds
// nothing without touching _status.
QTAtom KelvoDicomDataItemGroup::FindItem(int32_t key, QTAtom parentAtom) {
    if (key < 0) {
        _status = kKelvoIndexOutOfRange;
        return 0;
    }
    if (!_container || key == 0) return 0;
    return QTFindChildByIndex(_container, parentAtom, kDicomItemAtom, key, nullptr);
}

int32_t KelvoDicomDataItemGroup::Key(int16_t index) {
    // Turns a 0-based index into a 1-based key. With three items, Key(2) is 3, and Key(3) and
    // Key(-1) are 0.
    return index < 0 || index >= count() ? 0 : index + 1;
}

bool KelvoDicomDataItemGroup::HasKey(int32_t key) {
    return FindItem(key, _root) != 0;
}

// Items lie under the sequence's own atom, where FindItem and HasKey look for them too.
void KelvoDicomDataItemGroup::RemoveKey(int32_t key) {
    if (_container) _status = removeFound(_container, FindItem(key, _root), key, _status);
}

OSErr KelvoDicomDataItemGroup::elementID(uint16_t element) {
    // Element 0 is refused here rather than mapped to kDicomZeroID. Any other number is already
    // its own atom id, so it is set directly.
    if (!qtObjIsValid() || element == 0) return paramErr;
    OSErr err = QTSetAtomID(_container, _root, element);
    if (err == noErr) _element = element;
    return err;
}

Kelvo_QTObj* KelvoDicomDataItemGroup::getObjValue(int32_t index) {
    if (!qtObjIsValid()) return nullptr;
    QTAtom atom = FindItem(index, _root);
    // A new item copied from the atom, owned by the caller; nullptr for an index with no item.
    return atom ? new KelvoDicomDataItem(_container, atom) : nullptr;
}

Kelvo_QTObj* KelvoDicomDataItemGroup::getObjValueShared(int32_t index) {
    if (!qtObjIsValid()) return nullptr;
    QTAtom atom = FindItem(index, _root);
    // A borrowed view of the item is handed, with its index, to sharedOrCopied, which takes
    // ownership of it.
    return atom ? sharedOrCopied(
                      std::make_unique<KelvoDicomDataItem>(_container, atom, KelvoAtomView::borrowed), index)
                : nullptr;
}

void KelvoDicomDataItemGroup::ownSharedCopy() {
    if (initWithAtom(_container, _root))
        _root = QTFindChildByIndex(_container, 0, kDicomSequenceAtom, 1, nullptr);
}

void KelvoDicomDataItemGroup::setObjValue(int32_t index, Kelvo_QTObj* object) {
    if (!qtObjIsValid() || !object || !object->qtObjIsValid() || !object->isA("KelvoDicomDataItem")) {
        _status = paramErr;
        return;
    }
    auto* item = static_cast<KelvoDicomDataItem*>(object);
    // An existing index has its item's content replaced.
    QTAtom atom = index >= 1 ? FindItem(index, _root) : 0;
    if (!atom) {
        int32_t n = count();
        // An index of 0 or past the end reaches QTInsertChild as 0, which appends. For example,
        // with two items, setObjValue(5, item) adds a third item, not a fifth.
        int32_t at = index >= 1 && index <= n ? index : 0;
        _status = QTInsertChild(_container, _root, kDicomItemAtom, 0, at, 0, nullptr, &atom);
        if (_status != noErr) return;
    }
    // The new or existing ITEM takes the content of the given item's root. The caller keeps its
    // object.
    _status = QTReplaceAtom(_container, atom, item->Dictionary(), item->getRootOfItems());
}

Kelvo_QTObjectsList* KelvoDicomDataItemGroup::values() {
    auto* list = new Kelvo_QTObjectsList();
    for (int32_t i = 1; qtObjIsValid() && i <= count(); ++i) {
        // Each item is copied through the two-argument constructor. Copies that are not valid are
        // dropped, and _status is set to their error; _status is not reset otherwise.
        auto item = std::make_unique<KelvoDicomDataItem>(_container, FindItem(i, _root));
        if (item->qtObjIsValid())
            list->addObjValueByRef(item.release());
        else
            _status = item->Error();
    }
    return list;
}

void KelvoDicomDataItemGroup::values(Kelvo_List* list) {
    if (!qtObjIsValid()) return;
    clear();
    for (int32_t i = 0; list && i < list->count(); ++i) {
        Kelvo_QTObj* entry = list->getObjValueByRef(i);
        // Index 0 appends, so items keep the list's order. Entries that are not items are skipped,
        // and _status is whatever the last setObjValue left.
        if (entry && entry->isA("KelvoDicomDataItem")) setObjValue(0, entry);
    }
}

int32_t KelvoDicomDataItemGroup::anonymize() {
    int32_t firstError = 0;
    if (!qtObjIsValid()) return _status;
    // Each item edited where it lies: no copy of an item, nor of the sequence, is made.
    QTAtom atom = 0;
    while (QTNextChildAnyType(_container, _root, atom, &atom) == noErr && atom) {
        if (DicmUtils_AtomType(_container, atom) != kDicomItemAtom) continue;
        // Items are borrowed views, so their data sets are anonymised in the owner's atoms.
        KelvoDicomDataItem item(_container, atom, KelvoAtomView::borrowed);
        if (!item.qtObjIsValid()) continue;
        const int32_t status = item.anonymize();
        if (status != 0 && firstError == 0) firstError = status;
    }
    _status = firstError;
    return firstError;
}

void KelvoDicomDataItemGroup::flushContent(FILE* file, dicmIOformat format, uint32_t flags) {
    if (!file || !_container) return;
    int32_t firstError = 0; // of a value that could not be read from its file
    QTAtom child = 0;
    while (QTNextChildAnyType(_container, _root, child, &child) == noErr && child) {
        if (DicmUtils_AtomType(_container, child) != kDicomItemAtom) continue;
        KelvoDicomDataItem item(_container, child, KelvoAtomView::borrowed);
        // Unlike data sets in an item, items that cannot be read are skipped without any output.
        if (!item.qtObjIsValid()) continue;
        if (format == dicmIOformatBinary)
            item.flushToBinary(file, &flags);
        else if (format == dicmIOformatXML)
            item.flushToXml(file, 0);
        else if (format == dicmIOformatText)
            item.flushToText(file, 0);
        if (item.Error() != 0 && firstError == 0) firstError = item.Error();
    }
    _status = firstError;
}

void KelvoDicomDataItemGroup::flushToText(FILE* file, QTAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    std::fprintf(file, "[Sequence id=%04X vr=SQ count=%lu length=%lu]\n", unsigned(_element),
                 (unsigned long)count(), (unsigned long)_length);
    flushContent(file, dicmIOformatText, 0);
    std::fputs("[Sequence End]\n", file);
}

void KelvoDicomDataItemGroup::flushToXml(FILE* file, QTAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    std::fprintf(file, "<Sequence id=\"%04X\" vr=\"SQ\" count=\"%lu\" length=\"%lu\">\n", unsigned(_element),
                 (unsigned long)count(), (unsigned long)_length);
    flushContent(file, dicmIOformatXML, 0);
    std::fputs("</Sequence>\n", file);
}

// Sequences are written with undefined length and a delimiter, whatever length they had in their
// file, so that the length is right for what is written; a sequence without items has length 0.
void KelvoDicomDataItemGroup::flushToBinary(FILE* file, const void* flags) {
    if (!file) {
        _status = paramErr;
        return;
    }
    uint32_t f = flags ? *static_cast<const uint32_t*>(flags) : 0;
    // The tag itself is not written here. Explicit VR adds "SQ" and two zero bytes before a 32-bit
    // length, and implicit VR writes the length alone.
    if (!(f & kDicomWriteImplicitVR)) std::fwrite("SQ\0\0", 1, 4, file);
    uint32_t length = count() == 0 ? 0 : kDicomUndefinedLength;
    writeLength32(file, f, length);
    // An empty sequence is its length 0 alone, with no delimiter.
    if (length == 0) return;
    flushContent(file, dicmIOformatBinary, f);
    // A non-empty sequence ends with the sequence delimitation tag (FFFE,E0DD).
    DicomUtils_WriteEndofDelimiter(file, int32_t(f), 0xE0DD);
}

uint64_t KelvoDicomDataItemGroup::binarySize(uint32_t flags) {
    // 4 bytes for the length alone under implicit VR, 8 bytes with VR and reserved bytes under
    // explicit VR. For example, explicit VR with an empty item (8) and a 190-byte item gives 8 + 8
    // + 190 + 8 = 214, the last 8 being the delimiter.
    uint64_t size = (flags & kDicomWriteImplicitVR) ? 4 : 8;
    if (count() == 0) return size;
    QTAtom child = 0;
    while (QTNextChildAnyType(_container, _root, child, &child) == noErr && child) {
        if (DicmUtils_AtomType(_container, child) != kDicomItemAtom) continue;
        KelvoDicomDataItem item(_container, child, KelvoAtomView::borrowed);
        if (item.qtObjIsValid()) size += item.binarySize(flags);
    }
    return size + 8;
}
