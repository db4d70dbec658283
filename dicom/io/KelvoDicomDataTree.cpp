// The data tree: a whole DICOM file's groups, meta header, icons, chunk table and source path in one
// atom container, and opening files into trees and documents.
#include "KelvoDicomDataTree.h"

#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomImageIcon.h"
#include "KelvoDicomRecordStarts.h"
#include "KelvoDicomStream.h"
#include "KelvoDicomUtils.h"
#include "PlatformErrors.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The value _headerCheck writes to header property 0x0002, the same property that openFile and
// both qtObjIsValid overrides read to tell a directory from a document.
constexpr const char* kDirectoryClass = "1.2.840.10008.1.3.10";

// Key() answers a group's id as stored, which is 'NGEZ' for group 0000; taking that id back as
// group 0000 lets every key Key() gives reach its group.
int32_t groupKey(int32_t key) {
    // Any other key, including a negative one or one above 0xFFFF, passes through unchanged, so
    // callers still run their own range tests.
    return key == kDicomZeroID ? 0 : key;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tree

KelvoDicomDataTree::KelvoDicomDataTree() {
    // A header is made only when the container exists and has no error. With no header
    // qtObjIsValid stays false, so a tree whose base failed stays invalid.
    if (_container && _status == 0) _header = std::make_unique<KelvoDicomDataHeader>();
}

KelvoDicomDataTree::KelvoDicomDataTree(const char* path) : KelvoDicomDataTree() {
    // The delegated constructor has already made a blank header. readFrom then fills the tree from
    // the file and records the read's status.
    if (_container) readFrom(path);
}

// No header of its own is made first: the file's replaces it at once.
KelvoDicomDataTree::KelvoDicomDataTree(KelvoDicomInputFile& in) {
    if (_container && _status == 0) readFrom(in);
}

void KelvoDicomDataTree::readFrom(const char* path) {
    // This is a local binary reader, closed when readFrom returns. The stream operator fills this
    // tree from the whole file.
    KelvoDicomInputFileBinary in(path);
    in >> *this;
    _status = in.Error();
    // _readError keeps the read's status after later calls overwrite _status. noteSourcePlaces and
    // readError() depend on it.
    _readError = _status;
    // The path is kept only for a valid tree and a non-null path. hasFileStorage and Path answer
    // from it.
    if (qtObjIsValid() && path) _path = path;
}

void KelvoDicomDataTree::readFrom(KelvoDicomInputFile& in) {
    // readRest continues after the header that the stream has already read, as openFile arranges.
    in.readRest(*this);
    _status = in.Error();
    _readError = _status;
    if (qtObjIsValid()) _path = in.pathText();
}

KelvoDicomDataTree::KelvoDicomDataTree(const KelvoDicomDataTree& other)
    : Kelvo_Dictionary(other), _thumbnails(other._thumbnails), _readError(other._readError) {
    // The container copy, thumbnails and read error are taken in every case. The header, path and
    // chunk table are copied only when the container exists and the source is valid. The
    // const_cast is needed because qtObjIsValid is not const.
    if (!_container || !const_cast<KelvoDicomDataTree&>(other).qtObjIsValid()) return;
    if (other._header) _header = std::make_unique<KelvoDicomDataHeader>(*other._header);
    _path = other._path;
    // Only a chunk table of class KelvoDicomPixelData is copied; the copy has no table for any
    // other kind.
    if (other._pixelData && other._pixelData->isA("KelvoDicomPixelData"))
        _pixelData =
            std::make_unique<KelvoDicomPixelData>(*static_cast<KelvoDicomPixelData*>(other._pixelData.get()));
}

KelvoDicomDataTree& KelvoDicomDataTree::operator=(const KelvoDicomDataTree& other) {
    // Only the atom container is replaced, through Copy. The header, path, thumbnails, chunk table
    // and read error keep this tree's values.
    if (&other != this) Copy(other.Dictionary());
    return *this;
}

KelvoDicomDataTree::~KelvoDicomDataTree() = default;

KelvoDicomDataTree* KelvoDicomDataTree::openFile(const char* path) {
    // Opened and its header read once: the header chooses the kind of tree, which reads the rest.
    KelvoDicomInputFileBinary in(path);
    if (!in.openAndReadHeader()) return nullptr;
    // This is a zeroed fixed buffer; its size is passed so the property read stays inside it.
    char sop[80] = {};
    in.header()->getStringValueProperty(0x0002, sop, sizeof sop);
    // Both constructors take the same open stream, so the file is opened and its header read only
    // once.
    if (DicomUtils_IsFileDicomDirectory(sop)) return new KelvoDicomDirectoryDocument(in);
    return new KelvoDicomDocument(in);
}

bool KelvoDicomDataTree::qtObjIsValid() {
    // A tree is valid only with a container and a header that is itself valid. A constructor that
    // skipped the header leaves the tree invalid for good.
    return _container && _header && _header->qtObjIsValid();
}

Kelvo_QTObj* KelvoDicomDataTree::clone() {
    // An invalid tree clones to null rather than to a copy without a header.
    return qtObjIsValid() ? new KelvoDicomDataTree(*this) : nullptr;
}

bool KelvoDicomDataTree::isA(const char* name) const {
    if (!name) return false;
    // The test answers true for this class's name or any name the base accepts. A null name
    // answers false before either test runs.
    return Kelvo_Dictionary::isA(name) || std::strcmp(name, "KelvoDicomDataTree") == 0;
}

QTAtom KelvoDicomDataTree::FindItem(int32_t key, QTAtom parentAtom) {
    // Keys outside 0..0xFFFF find nothing. Keys inside that range are turned into the stored atom
    // ID before the search among parentAtom's group children.
    key = groupKey(key);
    QTAtom atom = _container && key >= 0 && key <= 0xFFFF
                      ? QTFindChildByID(_container, parentAtom, kDicomGroupAtom,
                                        DicmUtils_AtomIDForNumber(uint16_t(key)), nullptr)
                      : 0;
    // A miss leaves kKelvoNotFound in _status even for callers that go on to try another group, as
    // hasMedia does.
    if (!atom) _status = kKelvoNotFound;
    return atom;
}

int32_t KelvoDicomDataTree::Key(int16_t index) {
    // The index counts from 0 while QTFindChildByIndex counts from 1: index 0 asks for child 1.
    QTAtom atom =
        _container && index >= 0 ? QTFindChildByIndex(_container, 0, kDicomGroupAtom, index + 1, nullptr) : 0;
    if (!atom) {
        _status = paramErr;
        return 0;
    }
    // The stored atom ID is returned, not the group number. FindItem takes it back through
    // groupKey.
    return DicmUtils_AtomID(_container, atom);
}

Kelvo_QTObj* KelvoDicomDataTree::getObjValue(int32_t key) {
    if (!qtObjIsValid()) return nullptr;
    QTAtom atom = FindItem(key, 0);
    if (!atom) return nullptr;
    Kelvo_AtomCoord coord(_container, atom);
    int32_t status = 0;
    // The factory chooses the data-set class for the group. The caller owns the result; on failure
    // the factory's status is kept.
    KelvoDicomDataSet* set = DicmUtils_DataSetFactory(coord, status);
    if (!set) _status = status;
    return set;
}

Kelvo_QTObj* KelvoDicomDataTree::getObjValueShared(int32_t key) {
    if (!qtObjIsValid()) return nullptr;
    QTAtom atom = FindItem(key, 0);
    if (!atom) return nullptr;
    Kelvo_AtomCoord coord(_container, atom);
    int32_t status = 0;
    // A coordinate whose id() is 0x0028 skips the shared view and takes getObjValue's path, so
    // that group comes back as the factory's class. sharedOrCopied receives ownership of the view.
    KelvoDicomDataSet* view = coord.id() != 0x0028 ? DicmUtils_DataSetView(coord, status) : nullptr;
    return view ? sharedOrCopied(std::unique_ptr<Kelvo_AtomContainer>(view), key) : getObjValue(key);
}

int32_t KelvoDicomDataTree::newKeyIndex(int32_t key, QTAtom parent) {
    // The search assumes the group children are in ascending atom-ID order, which setObjValue
    // keeps by inserting new groups at the place this function returns.
    const int32_t target = DicmUtils_AtomIDForNumber(uint16_t(key));
    int32_t n = QTCountChildrenOfType(_container, parent, kDicomGroupAtom);
    for (int32_t i = 1; i <= n; ++i)
        if (DicmUtils_AtomID(_container,
                             QTFindChildByIndex(_container, parent, kDicomGroupAtom, i, nullptr)) > target)
            return i;
    // A result of 0 means no group sorts after the key. For example, with three groups whose IDs
    // are all below the target, the answer is 0, not 4.
    return 0;
}

QTAtom KelvoDicomDataTree::newKeyAtom(int32_t key, QTAtom parent) {
    int32_t index = newKeyIndex(key, parent);
    // The result is the atom to insert before, or 0 when the key sorts after every group.
    return index ? QTFindChildByIndex(_container, parent, kDicomGroupAtom, index, nullptr) : 0;
}

void KelvoDicomDataTree::setObjValue(int32_t key, Kelvo_QTObj* value) {
    key = groupKey(key);
    // Only a valid KelvoDicomDataSet with a group number in 0..0xFFFF is stored; anything else
    // leaves kKelvoUnacceptedValue.
    if (!_container || !value || !value->qtObjIsValid() || !value->isA("KelvoDicomDataSet") || key < 0 ||
        key > 0xFFFF) {
        _status = kKelvoUnacceptedValue;
        return;
    }
    auto* set = static_cast<KelvoDicomDataSet*>(value);
    QTAtom atom =
        QTFindChildByID(_container, 0, kDicomGroupAtom, DicmUtils_AtomIDForNumber(uint16_t(key)), nullptr);
    // A missing group is first made as an empty atom before the first larger ID, so the groups
    // stay sorted for newKeyIndex.
    if (!atom) {
        _status =
            QTInsertChildBeforeAtom(_container, 0, kDicomGroupAtom, DicmUtils_AtomIDForNumber(uint16_t(key)),
                                    newKeyAtom(key, 0), 0, nullptr, &atom);
        if (_status != noErr) return;
    }
    // The new or existing atom's contents are replaced from the set's own container, starting at
    // its root of items.
    _status = QTReplaceAtom(_container, atom, set->Dictionary(), set->getRootOfItems());
}

KelvoDicomDataNode* KelvoDicomDataTree::getKeys() {
    auto* keys = new KelvoDicomDataNode("US");
    // Unlike Key(), these are group numbers, turned back from atom IDs. A tree without a container
    // gives an empty list the caller still owns.
    int32_t n = _container ? QTCountChildrenOfType(_container, 0, kDicomGroupAtom) : 0;
    for (int32_t i = 1; i <= n; ++i)
        keys->usValueSet(DicmUtils_NumberForAtomID(DicmUtils_AtomID(
                             _container, QTFindChildByIndex(_container, 0, kDicomGroupAtom, i, nullptr))),
                         -1);
    return keys;
}

Kelvo_QTObjectsList* KelvoDicomDataTree::values() {
    // An invalid or empty tree gives null, not an empty list.
    if (!qtObjIsValid() || empty()) return nullptr;
    auto* list = new Kelvo_QTObjectsList();
    QTAtom child = 0;
    while (QTNextChildAnyType(_container, 0, child, &child) == noErr && child) {
        QTAtomType type = 0;
        QTGetAtomTypeAndID(_container, child, &type, nullptr);
        // Children that are not groups are skipped. The list is still returned, but _status is
        // left at invalidAtomTypeErr.
        if (type != kDicomGroupAtom) {
            _status = invalidAtomTypeErr;
            continue;
        }
        Kelvo_AtomCoord coord(_container, child);
        int32_t status = 0;
        KelvoDicomDataSet* set = DicmUtils_DataSetFactory(coord, status);
        // A group the factory cannot make is left out of the list. Its status stays in _status,
        // and a later failure overwrites it.
        if (set)
            list->addObjValueByRef(set);
        else
            _status = status;
    }
    return list;
}

void KelvoDicomDataTree::values(Kelvo_List* list) {
    // A null list does nothing. Each data set is stored under its own groupID, and entries that
    // are not data sets are skipped.
    for (int32_t i = 0; list && i < list->count(); ++i) {
        Kelvo_QTObj* entry = list->getObjValueByRef(i);
        if (entry && entry->isA("KelvoDicomDataSet"))
            setObjValue(static_cast<KelvoDicomDataSet*>(entry)->groupID(), entry);
    }
}

void KelvoDicomDataTree::_addThumbnailEntry(QTAtom atom) {
    // Atoms are added with index -1, as getKeys does. thumbnails and thumbnail read them back by
    // position from 0.
    _thumbnails.longValueSet(atom, -1);
}

int32_t KelvoDicomDataTree::thumbnailsCount() {
    return _thumbnails.valueCount();
}

Kelvo_QTObjectsList* KelvoDicomDataTree::thumbnails() {
    const int32_t n = _thumbnails.valueCount();
    if (n <= 0) return nullptr;
    // The unique_ptr frees the list, and the icons it holds, when the validity check rejects it.
    auto list = std::make_unique<Kelvo_QTObjectsList>();
    for (int32_t i = 0; i < n; ++i)
        list->addObjValueByRef(new KelvoDicomImageIcon(_container, _thumbnails.longValue(i)));
    int32_t status = 0;
    Kelvo_QTObj* made = list.get();
    if (!Kelvo_QTObj::isValidInstance(made, status, false)) {
        _status = status;
        return nullptr;
    }
    return list.release();
}

KelvoDicomImageIcon* KelvoDicomDataTree::thumbnail(int32_t index) {
    const int32_t n = _thumbnails.valueCount();
    if (!qtObjIsValid() || n <= 0) return nullptr;
    // An index outside 0..n-1 gives atom 0 and so paramErr. For example, with n = 2, index 2 fails
    // this way.
    const QTAtom atom = index >= 0 && index < n ? _thumbnails.longValue(index) : 0;
    if (atom == 0) {
        _status = paramErr;
        return nullptr;
    }
    auto icon = std::make_unique<KelvoDicomImageIcon>(_container, atom);
    if (!icon->qtObjIsValid()) {
        // An icon that could not be made is never handed out, whatever its status says.
        _status = icon->Error() ? icon->Error() : paramErr;
        return nullptr;
    }
    return icon.release();
}

void KelvoDicomDataTree::pixelData(KelvoDicomDataChunks* chunks) {
    // The tree takes ownership of chunks. Passing the table it already holds is ignored, so reset
    // never deletes it. Passing null frees the current table.
    if (chunks != _pixelData.get()) _pixelData.reset(chunks);
}

KelvoDicomDataHeader* KelvoDicomDataTree::Header() const {
    // The const_cast is needed because qtObjIsValid is not const. The caller owns the copy, and
    // the tree's own header is never handed out.
    if (!const_cast<KelvoDicomDataTree*>(this)->qtObjIsValid()) return nullptr;
    return new KelvoDicomDataHeader(*_header);
}

void KelvoDicomDataTree::Header(KelvoDicomDataHeader* header) {
    if (!header || !header->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    // The tree keeps its own copy, so the caller still owns and may free header.
    _header = std::make_unique<KelvoDicomDataHeader>(*header);
}

void KelvoDicomDataTree::_anonymizeData(KelvoDicomDataTree& target) {
    if (!target.qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    // Every group edited where it lies in the target: a copy of a group (with its sequences)
    // stored back over it would hold the largest of them twice.
    QTAtomContainer c = target.Dictionary();
    QTAtom atom = 0;
    while (QTNextChildAnyType(c, 0, atom, &atom) == noErr && atom) {
        if (DicmUtils_AtomType(c, atom) != kDicomGroupAtom) continue;
        Kelvo_AtomCoord coord(c, atom);
        int32_t status = 0;
        // A view that cannot be made is skipped silently. The unique_ptr deletes each view before
        // the next group is visited.
        std::unique_ptr<KelvoDicomDataSet> set(DicmUtils_DataSetView(coord, status));
        if (!set) continue;
        status = set->anonymize();
        // The first failure stops the walk, so later groups keep their data. The status is set on
        // this tree, not on target.
        if (status != 0) {
            _status = DicmUtils_PublicStatus(status);
            return;
        }
    }
}

KelvoDicomDataTree* KelvoDicomDataTree::anonymize() {
    // clone is virtual, so a document copies as a document and a directory document as a directory
    // document. The matching _anonymizeData override then edits the copy.
    auto* copy = static_cast<KelvoDicomDataTree*>(clone());
    if (!copy) return nullptr;
    _anonymizeData(*copy);
    // The copy is returned even when the edit failed; this tree's status tells whether it did.
    return copy;
}

void KelvoDicomDataTree::_writeToStream(KelvoDicomOutputFile& out) {
    // An invalid tree writes nothing and leaves _status as it was.
    if (!qtObjIsValid()) return;
    if (!out.qtObjIsValid()) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    out << *this;
    // The writer's error is passed through DicmUtils_PublicStatus before callers see it.
    _status = DicmUtils_PublicStatus(out.Error());
}

void KelvoDicomDataTree::toTextFile(const char* path) {
    // The output object is local, so the file is finished when this function returns.
    KelvoDicomOutputFileText out(path);
    _writeToStream(out);
}

void KelvoDicomDataTree::toXmlFile(const char* path) {
    KelvoDicomOutputFileXml out(path);
    _writeToStream(out);
}

// ---------------------------------------------------------------------------------------------
// Document

bool KelvoDicomDocument::qtObjIsValid() {
    if (!KelvoDicomDataTree::qtObjIsValid()) return false;
    char sop[80] = {};
    _header->getStringValueProperty(0x0002, sop, sizeof sop);
    // A tree whose header names a directory class is refused as a document, with status 113.
    if (DicomUtils_IsFileDicomDirectory(sop)) {
        _status = 113;
        return false;
    }
    return true;
}

Kelvo_QTObj* KelvoDicomDocument::clone() {
    return qtObjIsValid() ? new KelvoDicomDocument(*this) : nullptr;
}

bool KelvoDicomDocument::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomDataTree::isA(name) || std::strcmp(name, "KelvoDicomDocument") == 0;
}

void KelvoDicomDocument::setObjValue(int32_t key, Kelvo_QTObj* value) {
    // Group 0x0004 is refused here. The raw key is compared without groupKey.
    if (key == 0x0004) {
        _status = kKelvoUnacceptedValue;
        return;
    }
    KelvoDicomDataTree::setObjValue(key, value);
}

QTAtom KelvoDicomDocument::hasMedia() {
    // Pixel data (7FE0,0010) is tried first, then waveform data (5400,1010). The element is looked
    // up by its element number as atom ID inside the group atom.
    for (auto [group, element] : {std::pair<uint16_t, uint16_t>{0x7FE0, 0x0010}, {0x5400, 0x1010}}) {
        QTAtom g = FindItem(group, 0);
        if (!g) continue;
        QTAtom e = QTFindChildByID(_container, g, kDicomElementAtom, element, nullptr);
        if (e) return e;
    }
    return 0;
}

KelvoDicomPixelData* KelvoDicomDocument::mediaDataSamplesInfo() {
    // The table is built once and cached in _pixelData. Later calls only copy it.
    if (!_pixelData) {
        QTAtom media = hasMedia();
        // Only the pixel data element, whose ID is 0x0010, yields a table. Waveform data found by
        // hasMedia does not.
        if (media && DicmUtils_AtomID(_container, media) == 0x0010) {
            Kelvo_AtomCoord element(_container, media);
            if (_header->isDataCompressed()) {
                // For compressed data the table is made with size 0, as the constructor is given
                // it here.
                _pixelData = std::make_unique<KelvoDicomPixelData>(element, 0);
            } else if (std::unique_ptr<Kelvo_QTObj> view(getObjValue(0x0028)); view) {
                // If group 0x0028 is not of the image pixel class, no table is made and null is
                // returned. The view is freed at the end of this scope.
                if (view->isA("KelvoDicomDataImagePixel")) {
                    auto* imagePixel = static_cast<KelvoDicomDataImagePixel*>(view.get());
                    _pixelData = std::make_unique<KelvoDicomPixelData>(element, imagePixel->size(),
                                                                       uint32_t(imagePixel->FramesCount()));
                }
            }
        }
    }
    if (_pixelData && _pixelData->isA("KelvoDicomPixelData"))
        return new KelvoDicomPixelData(*static_cast<KelvoDicomPixelData*>(_pixelData.get()));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Directory document

KelvoDicomDirectoryDocument::KelvoDicomDirectoryDocument() {
    // The base default constructor has already made a blank header. _headerCheck stamps it with
    // the directory class and the transfer syntax.
    _headerCheck(_header.get());
    KelvoDicomDataFileSet fileSet;
    KelvoDicomDataItemGroup records(0x1220);
    fileSet.Directory(&records);
    fileSet.setULValueProperty(0x1200, 0);
    fileSet.setULValueProperty(0x1202, 0);
    // The new file set has an empty records sequence (0004,1220) and both offsets (0004,1200) and
    // (0004,1202) set to 0, stored as group 0x0004.
    KelvoDicomDataTree::setObjValue(0x0004, &fileSet);
}

bool KelvoDicomDirectoryDocument::_headerCheck(KelvoDicomDataHeader* header) {
    // A null or invalid header is left alone. A valid header is changed in place, including the
    // caller's own object when called from Header.
    if (!header || !header->qtObjIsValid()) return false;
    header->setStringValueProperty(0x0002, kDirectoryClass);
    header->XFerSyntax(const_cast<char*>("1.2.840.10008.1.2.1"));
    return true;
}

bool KelvoDicomDirectoryDocument::qtObjIsValid() {
    if (!KelvoDicomDataTree::qtObjIsValid()) return false;
    char sop[80] = {};
    _header->getStringValueProperty(0x0002, sop, sizeof sop);
    // The reverse of the document's test: a header without a directory class makes this tree
    // invalid, with status 113.
    if (!DicomUtils_IsFileDicomDirectory(sop)) {
        _status = 113;
        return false;
    }
    return true;
}

Kelvo_QTObj* KelvoDicomDirectoryDocument::clone() {
    return qtObjIsValid() ? new KelvoDicomDirectoryDocument(*this) : nullptr;
}

bool KelvoDicomDirectoryDocument::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomDataTree::isA(name) || std::strcmp(name, "KelvoDicomDirectoryDocument") == 0;
}

// A directory holds other groups beside its file set ((0008,0005), private groups ...), which the
// writer keeps: they are read and stored as a document's are. The meta group is the header's.
Kelvo_QTObj* KelvoDicomDirectoryDocument::getObjValue(int32_t key) {
    // The meta group 0x0002 is never read as a data set here; it is reached only through Header.
    return groupKey(key) != 0x0002 ? KelvoDicomDataTree::getObjValue(key) : nullptr;
}

Kelvo_QTObj* KelvoDicomDirectoryDocument::getObjValueShared(int32_t key) {
    return groupKey(key) != 0x0002 ? KelvoDicomDataTree::getObjValueShared(key) : nullptr;
}

void KelvoDicomDirectoryDocument::setObjValue(int32_t key, Kelvo_QTObj* value) {
    // The meta group cannot be stored as a data set; only the header holds it.
    if (groupKey(key) == 0x0002) {
        _status = kKelvoUnacceptedValue;
        return;
    }
    KelvoDicomDataTree::setObjValue(key, value);
}

void KelvoDicomDirectoryDocument::Header(KelvoDicomDataHeader* header) {
    // The caller's header is stamped with the directory class and transfer syntax before the base
    // setter copies it.
    if (!_headerCheck(header)) {
        _status = paramErr;
        return;
    }
    KelvoDicomDataTree::Header(header);
}

KelvoDicomDataFileSet* KelvoDicomDirectoryDocument::root() {
    // A missing group gives null. An object that is not a file set is freed by the unique_ptr
    // before null is returned.
    std::unique_ptr<Kelvo_QTObj> set(getObjValue(0x0004));
    if (set && !set->isA("KelvoDicomDataFileSet")) return nullptr;
    return static_cast<KelvoDicomDataFileSet*>(set.release());
}

void KelvoDicomDirectoryDocument::root(KelvoDicomDataFileSet* fileSet) {
    // The status is cleared first, so a failed call leaves the status of the validity test or
    // kKelvoUnacceptedValue.
    _status = 0;
    if (!qtObjIsValid()) return;
    if (!fileSet || !fileSet->qtObjIsValid()) {
        _status = kKelvoUnacceptedValue;
        return;
    }
    KelvoDicomDataTree::setObjValue(0x0004, fileSet);
}

QTAtom KelvoDicomDirectoryDocument::getRootOfItems() {
    QTAtom g = _container ? QTFindChildByID(_container, 0, kDicomGroupAtom, 0x0004, nullptr) : 0;
    // The result is the records sequence (0004,1220) inside group 0004, or 0 when either is
    // missing.
    return g ? QTFindChildByID(_container, g, kDicomSequenceAtom, 0x1220, nullptr) : 0;
}

KelvoDicomDataItemGroup* KelvoDicomDirectoryDocument::rootDirectory() {
    if (!qtObjIsValid()) return nullptr;
    QTAtom atom = getRootOfItems();
    // This is a new view over the tree's own sequence atom; the caller owns the view.
    return atom ? new KelvoDicomDataItemGroup(_container, atom) : nullptr;
}

void KelvoDicomDirectoryDocument::_anonymizeData(KelvoDicomDataTree& target) {
    // A target that is not a directory document is ignored, and this tree's status is not changed.
    if (!target.isA("KelvoDicomDirectoryDocument")) return;
    auto& dir = static_cast<KelvoDicomDirectoryDocument&>(target);
    // The records edited where they lie.
    const QTAtom records = dir.qtObjIsValid() ? dir.getRootOfItems() : 0;
    if (!records) return;
    KelvoDicomDataItemGroup sequence(dir.Dictionary(), records, KelvoAtomView::borrowed);
    // Only the records sequence is edited. The other groups of a directory are left as they are,
    // unlike the base's walk over every group.
    _status = DicmUtils_PublicStatus(sequence.anonymize());
}

void DicomDir_EachRecordItem(QTAtomContainer c, QTAtom records,
                             const std::function<void(const DirectoryRecordItem&, KelvoDicomDataItem&)>& fn) {
    QTAtom atom = 0;
    while (records && QTNextChildAnyType(c, records, atom, &atom) == noErr && atom) {
        // Children that are not items, and items that are not valid, are skipped; fn is never
        // called for them.
        if (DicmUtils_AtomType(c, atom) != kDicomItemAtom) continue;
        // Each record read where it lies: a directory of a whole archive holds tens of thousands.
        KelvoDicomDataItem item(c, atom, KelvoAtomView::borrowed);
        if (!item.qtObjIsValid()) continue;
        DirectoryRecordItem r;
        r.item = atom;
        qtAtomNodeHeader h{};
        int32_t status = 0;
        // Without node info the start stays 0, as it does for a record made in memory.
        if (DicmUtils_NodeInfo(h, c, atom, status)) r.fileStart = h.elementPosition;
        // An item without group 0004 keeps group 0 and both offsets 0, but fn is still called for
        // it.
        if ((r.group = item.FindItem(0x0004, item.getRootOfItems()))) {
            KelvoDicomDataSet record(c, r.group, KelvoAtomView::borrowed);
            if (record.qtObjIsValid()) {
                // An offset the record does not hold is taken as 0.
                r.fileNext = record.HasKey(0x1400) ? record.getULValueProperty(0x1400) : 0;
                r.fileLower = record.HasKey(0x1420) ? record.getULValueProperty(0x1420) : 0;
            }
        }
        fn(r, item);
    }
}

// The hierarchy along the offsets: from (0004,1200) down every lower-level offset and along every
// next one, each record taken once (a file whose offsets loop or meet reaches a record only the
// first time). Chains that nothing reaches keep their own order under a parent of their own.
void KelvoDicomDirectoryDocument::noteSourcePlaces() {
    _places.clear();
    // Asked of the tree as read, without a validity test that would put its own status in place
    // of the read's.
    const QTAtom records = _readError == 0 && _container ? getRootOfItems() : 0;
    if (!records) return;
    // All records are collected first, so offsets can be resolved by index into this vector.
    std::vector<DirectoryRecordItem> items;
    DicomDir_EachRecordItem(_container, records,
                            [&](const DirectoryRecordItem& r, KelvoDicomDataItem&) { items.push_back(r); });
    KelvoDicomRecordStarts starts;
    for (size_t i = 0; i < items.size(); ++i)
        starts.add(items[i].fileStart, i);
    // Sorting makes start lookups possible. A start held by two records answers -1 through find,
    // so neither record is reached by offset.
    starts.sort();
    auto find = [&](uint32_t offset) -> long {
        // Two records at one start: neither can be told by its offset.
        return starts.shared(offset) ? -1 : starts.first(offset);
    };
    std::vector<bool> placed(items.size(), false);
    // This is an explicit stack instead of recursion, so deep hierarchies cost heap, not call
    // depth. Lower-level chains are popped after the chain that pushed them ends.
    std::vector<std::pair<uint32_t, int64_t>> chains; // first record of a chain, and its parent
    auto walk = [&](uint32_t first, int64_t parent) {
        chains.emplace_back(first, parent);
        while (!chains.empty()) {
            auto [at, under] = chains.back();
            chains.pop_back();
            uint32_t order = 0;
            // The chain stops at any negative answer or at a record already placed, so offsets
            // that loop or meet end the walk.
            for (long i = find(at); i >= 0 && !placed[size_t(i)]; i = find(items[size_t(i)].fileNext)) {
                const DirectoryRecordItem& r = items[size_t(i)];
                placed[size_t(i)] = true;
                // The order counts from 0 along each chain. For example, a root chain of records
                // at 400 and 900 gives orders 0 and 1 with parent 0, and a record at 600 named by
                // 400's lower offset gets parent 400 and order 0.
                _places.push_back({r.fileStart, r.fileNext, r.fileLower, under, order++});
                if (r.fileLower) chains.emplace_back(r.fileLower, r.fileStart);
            }
        }
    };
    uint32_t firstRoot = 0;
    if (const QTAtom group = QTFindChildByID(_container, 0, kDicomGroupAtom, 0x0004, nullptr)) {
        KelvoDicomDataSet root(_container, group, KelvoAtomView::borrowed);
        // Without a valid group 0004 or a (0004,1200) element, the walk starts from offset 0.
        if (root.qtObjIsValid() && root.HasKey(0x1200)) firstRoot = root.getULValueProperty(0x1200);
    }
    walk(firstRoot, 0);
    // What nothing reaches: chains that begin at a record no offset names.
    std::vector<int64_t> named;
    for (const DirectoryRecordItem& r : items) {
        named.push_back(r.fileNext);
        named.push_back(r.fileLower);
    }
    // These are every offset any record holds, sorted for binary_search.
    std::sort(named.begin(), named.end());
    for (size_t i = 0; i < items.size(); ++i)
        if (!placed[i] && items[i].fileStart > 0 && items[i].fileStart <= int64_t(0xFFFFFFFFu) &&
            find(uint32_t(items[i].fileStart)) == long(i) &&
            !std::binary_search(named.begin(), named.end(), items[i].fileStart))
            walk(uint32_t(items[i].fileStart), -items[i].fileStart);
    // The places are sorted by start to match what sourcePlaces promises its callers.
    std::sort(_places.begin(), _places.end(),
              [](const DirectoryRecordPlace& a, const DirectoryRecordPlace& b) { return a.start < b.start; });
}
