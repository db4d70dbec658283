// The group views: meta header, directory, study, patient, acquisition and image groups with named
// accessors and their own anonymisation, validity, flags or dump.
#include "KelvoDicomDataSetViews.h"

#include "KelvoDicomDataSetViewsSupport.h"
#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "PlatformErrors.h"
#include "PlatformOwned.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Group numbers the views are bound to. A view built on an atom of another group has that atom
// handed to DicmViews_EmptyGroup in its constructor.
constexpr uint16_t kHeaderGroup = 0x0002;
constexpr uint16_t kFileSetGroup = 0x0004;
constexpr uint16_t kStudyGroup = 0x0008;
constexpr uint16_t kPatientGroup = 0x0010;
constexpr uint16_t kAcquisitionGroup = 0x0018;
constexpr uint16_t kImageGroup = 0x0020;

// The default header stores the first UID as its transfer syntax. The ACR-NEMA header uses the
// implicit one together with the storage class UID.
const char* const kExplicitLittleEndianUID = "1.2.840.10008.1.2.1";
const char* const kImplicitLittleEndianUID = "1.2.840.10008.1.2";
const char* const kCRImageStorageUID = "1.2.840.10008.5.1.4.1.1.1";

// Gives an existing identifier element a new anonymous identifier, in the element's own VR.
// Returns the status of the store (0 when the element is absent).
int32_t anonymizeIdentifier(KelvoDicomDataSet& set, uint16_t element) {
    // An absent element is not created, so anonymising never adds an identifier.
    if (!set.HasKey(element)) return noErr;
    KelvoDicomDataNode node;
    set.getProperty(element, node);
    char vr[3] = {};
    // The VR comes from the value node when it has one; otherwise it comes from the atom's header.
    if (node.qtObjIsValid() && node.VR()[0]) {
        vr[0] = node.VR()[0];
        vr[1] = node.VR()[1];
    } else {
        // Present but empty (a Type 2 identifier): no value to read, but its header holds the
        // element's own VR, and it is anonymised like a full one.
        qtAtomNodeHeader header{};
        int32_t status = 0;
        const QTAtom atom = set.FindItem(element, set.getRootOfItems());
        // A missing atom leaves status at noErr, so the result is then kKelvoUnacceptedValue. A
        // header read that failed returns its own status.
        if (!atom || !DicmUtils_NodeInfo(header, set.Dictionary(), atom, status) || !header.vr[0])
            return status != noErr ? status : int32_t(kKelvoUnacceptedValue);
        vr[0] = header.vr[0];
        vr[1] = header.vr[1];
    }
    std::string id;
    char* made = nullptr;
    // The anonymizer hands back a new buffer that this function owns and frees with delete[]. Null
    // or empty means no new identifier was made.
    DicmUtils_IDAnonymizer(&made);
    std::unique_ptr<char[]> fresh(made);
    if (fresh && fresh[0]) {
        id = fresh.get();
    } else {
        // No new identifier: the current one turned into the stamp in place.
        const char* current = node.textValue();
        id = current ? current : "";
        // The copy is rewritten in place and can only get shorter. The resize trims the string to
        // its first NUL, so the stored text does not carry the old tail.
        DicmUtils_IDAnonymizer(id.data());
        id.resize(std::strlen(id.c_str()));
    }
    // The new identifier is stored as a fresh node in the recorded VR, and the set's status after
    // that store is returned.
    KelvoDicomDataNode value(vr);
    value.strValue(id.c_str());
    set.setProperty(element, vr, value);
    return set.Error();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// File meta information

KelvoDicomDataHeader::KelvoDicomDataHeader() : KelvoDicomDataSet(kHeaderGroup) {
    // If the base construction failed, nothing is written. Otherwise the transfer syntax is set
    // first, which also derives the encoding flags, and then the two string elements and the
    // version are added.
    if (_status != noErr) return;
    XFerSyntax(kExplicitLittleEndianUID);
    setStringValueProperty(0x0016, "kelvodicom");
    setStringValueProperty(0x0013, "kelvodicom63");
    VersionDefault();
}

// Has no transfer syntax, so qtObjIsValid is false until one is set. createEmpty builds headers
// this way.
KelvoDicomDataHeader::KelvoDicomDataHeader(Empty) : KelvoDicomDataSet(kHeaderGroup) {}

KelvoDicomDataHeader::KelvoDicomDataHeader(const KelvoDicomDataHeader& other)
    : KelvoDicomDataSet(other), _acrNema(other._acrNema), _implicit(other._implicit),
      _bigEndian(other._bigEndian), _swap(other._swap), _syntaxImplied(other._syntaxImplied) {}

KelvoDicomDataHeader& KelvoDicomDataHeader::operator=(const KelvoDicomDataHeader& other) {
    if (&other != this) {
        KelvoDicomDataSet::operator=(other);
        // Runs after the base assignment has replaced the tree, and before the header's own flags
        // are copied.
        DicmViews_Rebind(_container, _root, _group);
        _acrNema = other._acrNema;
        _implicit = other._implicit;
        _bigEndian = other._bigEndian;
        _swap = other._swap;
        _syntaxImplied = other._syntaxImplied;
    }
    return *this;
}

KelvoDicomDataHeader::~KelvoDicomDataHeader() = default;

// Reads the first value of element 0x0010 straight from its atoms. True only for data that ends in
// a NUL and does not start with one. A 1-byte value "\0" gives false; a 20-byte UID with its
// terminator gives true.
bool KelvoDicomDataHeader::hasTransferSyntax() const {
    if (!_container || !_root) return false;
    QTAtom atom = QTFindChildByID(_container, _root, kDicomElementAtom, 0x0010, nullptr);
    if (!atom) return false;
    // The first value as it is held, read where it lies rather than through a node made for it
    // (every validity test of a tree asks): a text of at least one character.
    QTAtom data = QTFindChildByIndex(_container, atom, kDicomNodeDataAtom, 1, nullptr);
    QTAtom value = data ? QTFindChildByIndex(_container, data, kDicomNodeValueAtom, 1, nullptr) : 0;
    int32_t size = 0;
    Ptr text = nullptr;
    return value && QTGetAtomDataPtr(_container, value, &size, &text) == noErr && text && size > 0 &&
           text[size - 1] == 0 && text[0] != 0;
}

// A header is valid exactly when it holds a transfer syntax; no other element is checked.
bool KelvoDicomDataHeader::qtObjIsValid() {
    return hasTransferSyntax();
}
bool KelvoDicomDataHeader::qtObjIsValid() const {
    return hasTransferSyntax();
}

// An invalid header clones to null rather than to an empty copy.
Kelvo_QTObj* KelvoDicomDataHeader::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new KelvoDicomDataHeader(*this);
}

// Refreshes the group length before dumping. When _syntaxImplied is set, a copy without element
// 0x0010 is dumped, and this header keeps its own transfer syntax. The copy's status does not
// reach _status.
void KelvoDicomDataHeader::flushToText(FILE* file, QTAtom parentAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    GroupLengthRefresh(false);
    if (!_syntaxImplied) return KelvoDicomDataSet::flushToText(file, parentAtom);
    KelvoDicomDataSet held(*this);
    held.RemoveKey(0x0010);
    held.flushToText(file, parentAtom);
}

// Follows the same steps as flushToText, producing the XML form.
void KelvoDicomDataHeader::flushToXml(FILE* file, QTAtom parentAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    GroupLengthRefresh(false);
    if (!_syntaxImplied) return KelvoDicomDataSet::flushToXml(file, parentAtom);
    KelvoDicomDataSet held(*this);
    held.RemoveKey(0x0010);
    held.flushToXml(file, parentAtom);
}

// Only another header is copied. The encoding flags are derived again from the copied transfer
// syntax instead of being copied; only _acrNema and _syntaxImplied are taken over.
void KelvoDicomDataHeader::Copy(Kelvo_Dictionary& other) {
    if (&other == this || !other.isA(qtObjName())) return;
    Kelvo_Dictionary::Copy(other);
    if (_status != noErr) return;
    DicmViews_Rebind(_container, _root, _group);
    _acrNema = static_cast<KelvoDicomDataHeader&>(other)._acrNema;
    _syntaxImplied = static_cast<KelvoDicomDataHeader&>(other)._syntaxImplied;
    setupEncodingRules();
}

// Storing element 0x0010 through the object path clears the implied mark and recomputes the
// encoding flags, as XFerSyntax does. Other elements leave both untouched.
void KelvoDicomDataHeader::setObjValue(int32_t element, Kelvo_QTObj* object) {
    KelvoDicomDataSet::setObjValue(element, object);
    if (element == 0x0010) {
        _syntaxImplied = 0;
        setupEncodingRules();
    }
}

// The stream is flushed even when the write failed, as long as it is not null.
void KelvoDicomDataHeader::flushToBinary(FILE* file, const void*) {
    writeBinary(file);
    if (file) std::fflush(file);
}

void KelvoDicomDataHeader::writeBinary(FILE* file) {
    if (!file) {
        _status = paramErr;
        return;
    }
    // The group length the source stored is not kept (some writers store it as US): the write
    // stores a fresh UL in its place. A borrowed view writes its fresh one without storing it.
    if (!borrowed()) RemoveKey(0);
    // Only the group-length bit is passed, so the base writer emits a fresh group length in front
    // of the elements.
    const uint32_t flags = kDicomWriteGroupLength; // explicit VR little endian
    KelvoDicomDataSet::flushToBinary(file, &flags);
}

// Both elements get the same fixed text. The status returned is the first failure of the two
// stores, or noErr.
int32_t KelvoDicomDataHeader::anonymize() {
    setStringValueProperty(0x0016, "kelvodicom62");
    const int32_t first = _status;
    setStringValueProperty(0x0013, "kelvodicom62");
    if (first != noErr) _status = first;
    return _status;
}

// A null UID sets paramErr and leaves the syntax and flags unchanged.
void KelvoDicomDataHeader::XFerSyntax(const char* uid) {
    if (!uid) {
        _status = paramErr;
        return;
    }
    setStringValueProperty(0x0010, uid);
    _syntaxImplied = 0;
    setupEncodingRules();
}

void KelvoDicomDataHeader::Version(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x0001, node, _status);
}

// Stores the two bytes {0x00, 0x01} as an OB value in element 0x0001. If the handle cannot be
// made, the status is memFullErr and nothing is stored.
void KelvoDicomDataHeader::VersionDefault() {
    const uint8_t version[2] = {0x00, 0x01};
    OwnedHandle bytes;
    if (PtrToHand(version, bytes.out(), 2) != noErr || !bytes) {
        _status = memFullErr;
        return;
    }
    KelvoDicomDataNode node("OB");
    node.Value(bytes.get(), 0);
    bytes.reset();
    setProperty(0x0001, "OB", node);
}

// Writes element 0x0102 only while element 0x0100 exists. Otherwise the call does nothing, not
// even set a status.
void KelvoDicomDataHeader::PrivateInfo(KelvoDicomDataNode* node) {
    if (!HasKey(0x0100)) return;
    DicmViews_SetNode(*this, 0x0102, node, _status);
}

// Compressed means the dictionary knows the transfer syntax and marks it encapsulated. An unknown
// UID gives false.
bool KelvoDicomDataHeader::isDataCompressed() {
    if (!hasTransferSyntax()) return false;
    const dicmXferSyntaxInfo* info = DicmDict_XFerSyntax(getStringValueProperty(0x0010));
    return info && (info->flags & kDicmXferEncapsulated) != 0;
}

void KelvoDicomDataHeader::setupEncodingRules() {
    // Cleared first, so a header without a transfer syntax ends with all three flags at zero.
    _implicit = _bigEndian = _swap = 0;
    // Not through the virtual validity test: the constructor comes here too.
    if (!hasTransferSyntax()) return;
    bool implicit = false, bigEndian = false;
    DicomUtils_XferSyntaxInfo(getStringValueProperty(0x0010), implicit, bigEndian);
    _implicit = implicit;
    _bigEndian = bigEndian;
    // Hosts are little endian: big-endian values are swapped.
    _swap = bigEndian;
}

// Uses nothrow, so allocation failure returns null. The given status is set only when construction
// succeeded, so a construction error is kept.
KelvoDicomDataHeader* KelvoDicomDataHeader::createEmpty(int32_t status) {
    auto* header = new (std::nothrow) KelvoDicomDataHeader(Empty{});
    if (header && header->_status == noErr) header->_status = status;
    return header;
}

// Built as a default header and then switched to the implicit syntax. The resulting encoding flags
// follow that syntax, and _acrNema marks the header.
KelvoDicomDataHeader* KelvoDicomDataHeader::createACRNemaHeader() {
    auto* header = new KelvoDicomDataHeader();
    header->XFerSyntax(kImplicitLittleEndianUID);
    header->setStringValueProperty(0x0002, kCRImageStorageUID);
    header->_acrNema = 1;
    return header;
}

// ---------------------------------------------------------------------------------------------
// Directory information

KelvoDicomDataFileSet::KelvoDicomDataFileSet() : KelvoDicomDataSet(kFileSetGroup) {
    // Starts element 0x1212 at 0, the value isConsistent(true) writes.
    if (_status == noErr) setUSValueProperty(0x1212, 0);
}

KelvoDicomDataFileSet::KelvoDicomDataFileSet(QTAtomContainer container, QTAtom atom)
    : KelvoDicomDataSet(container, atom) {
    if (_status == noErr && _group != kFileSetGroup)
        DicmViews_EmptyGroup(_container, _root, _group, kFileSetGroup, _status);
}

KelvoDicomDataFileSet::KelvoDicomDataFileSet(const KelvoDicomDataFileSet& other) : KelvoDicomDataSet(other) {}

KelvoDicomDataFileSet& KelvoDicomDataFileSet::operator=(const KelvoDicomDataFileSet& other) {
    if (&other != this) {
        KelvoDicomDataSet::operator=(other);
        DicmViews_Rebind(_container, _root, _group);
    }
    return *this;
}

KelvoDicomDataFileSet::~KelvoDicomDataFileSet() = default;

Kelvo_QTObj* KelvoDicomDataFileSet::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new KelvoDicomDataFileSet(*this);
}

void KelvoDicomDataFileSet::Copy(Kelvo_Dictionary& other) {
    if (&other == this || !other.isA(qtObjName())) return;
    Kelvo_Dictionary::Copy(other);
    if (_status == noErr) DicmViews_Rebind(_container, _root, _group);
}

// Only the binary form differs from a plain set. With _zeroLinks, elements 0x1400 and 0x1420 are
// written as UL 0 in tag order, whether or not the set holds them. The file offsets of their
// 4-byte values are kept in _nextRecordPosition and _lowerLevelPosition.
void KelvoDicomDataFileSet::flushContent(FILE* file, dicmIOformat format, uint32_t flags) {
    if (format != dicmIOformatBinary) {
        KelvoDicomDataSet::flushContent(file, format, flags);
        return;
    }
    if (!file) {
        _status = paramErr;
        return;
    }
    if (!_container) return;
    // The positions describe this write only.
    _nextRecordPosition = 0;
    _lowerLevelPosition = 0;
    KelvoDicomDataNode node;
    // The links still to be written as zero, in tag order.
    uint16_t pendingLinks[2] = {0x1400, 0x1420};
    // When links are not zeroed the lambda starts with nothing pending and writes nothing.
    int linksDone = _zeroLinks ? 0 : 2;
    // Writes each pending link whose tag is below limit. Example: the first element is 0x1410, so
    // 0x1400 is written before it and 0x1420 stays pending. At 0x1420 itself the limit is 0x1421,
    // so the zero link takes the stored one's place.
    const auto zeroLinksBefore = [&](uint32_t limit) {
        for (; linksDone < 2 && pendingLinks[linksDone] < limit; ++linksDone) {
            const uint16_t link = pendingLinks[linksDone];
            DicomUtils_WriteTag(file, flags, _group, link);
            KelvoDicomDataNode zero("UL");
            zero.ulValueSet(0, -1);
            uint8_t f = uint8_t(flags);
            zero.flushToBinary(file, &f);
            // end - 4 is the offset of the 4-byte value just written, kept for patching later. A
            // result below 4 records 0.
            const int64_t end = ftello(file);
            (link == 0x1400 ? _nextRecordPosition : _lowerLevelPosition) = end >= 4 ? end - 4 : 0;
        }
    };
    // A value that cannot be written is left out and said, as every data set says it.
    int32_t firstError = 0;
    QTAtom child = 0;
    QTAtomType type = 0;
    uint16_t element = 0;
    while (nextElementAtom(child, type, element)) {
        // The stored link is skipped; its zero replacement is written in its place.
        if (_zeroLinks && (element == 0x1400 || element == 0x1420)) {
            zeroLinksBefore(uint32_t(element) + 1); // this link, in place of what the set holds
            continue;
        }
        zeroLinksBefore(element);
        if (type == kDicomSequenceAtom) {
            DicomUtils_WriteTag(file, flags, _group, element);
            KelvoDicomDataItemGroup sequence(_container, child, KelvoAtomView::borrowed);
            sequence.flushToBinary(file, &flags);
            if (sequence.Error() != 0 && firstError == 0) firstError = sequence.Error();
            continue;
        }
        qtAtomNodeHeader header{};
        int32_t headerStatus = 0;
        const bool haveHeader = DicmUtils_NodeInfo(header, _container, child, headerStatus);
        char vr[3] = {header.vr[0], header.vr[1], 0};
        // A value whose text is held in parts is not written at all, tag included. paramErr is
        // recorded unless an earlier error is already kept.
        if (haveHeader &&
            textInParts(_container, QTFindChildByIndex(_container, child, kDicomNodeDataAtom, 1, nullptr),
                        DicmDict_VRInfo(vr))) {
            if (firstError == 0) firstError = paramErr;
            continue;
        }
        // Numbers of no whole count go out as every other data set writes them.
        if (haveHeader) writtenVR(vr, _group, element, header.length, flags);
        // writtenVR runs before the tag is written and may change vr.
        DicomUtils_WriteTag(file, flags, _group, element);
        bool haveNode = false;
        if (haveHeader) {
            KelvoDicomDataNode::read(_container, child, vr, node);
            haveNode = node.qtObjIsValid();
        }
        // With no valid node an empty value is written for the tag.
        writeValueOrEmpty(file, flags, haveNode ? &node : nullptr, vr);
        if (element != 0x1400 && element != 0x1420) continue;
        // Only a 32-bit value can be patched in place; anything else leaves no position.
        const int64_t end = ftello(file);
        // The position is kept only when the node wrote exactly 4 bytes; any other size leaves 0.
        const int64_t at = haveNode && node.writtenDataSize() == 4 && end >= 4 ? end - 4 : 0;
        (element == 0x1400 ? _nextRecordPosition : _lowerLevelPosition) = at;
    }
    // Only when the walk ran to the end are links still pending written after the last element.
    // The limit of 0x10000 is above every 16-bit element.
    if (child == 0) zeroLinksBefore(0x10000);
    _status = firstError != 0 ? firstError : (child == 0 ? int32_t(noErr) : _status);
}

int32_t KelvoDicomDataFileSet::anonymize() {
    return KelvoDicomDataSet::anonymize();
}

// A null or invalid type sets kKelvoUnacceptedValue and leaves element 0x1430 unchanged.
void KelvoDicomDataFileSet::DirectoryType(const char* type) {
    if (!type || !VUX::VUXDCM::VUXDicomLibrary::isDicomDirectoryTypeValid(type)) {
        _status = kKelvoUnacceptedValue;
        return;
    }
    setStringValueProperty(0x1430, type);
}

// Null removes element 0x1220. Otherwise the records must be a valid item group for element
// 0x1220, or the call fails with kKelvoBadArgumentObject.
void KelvoDicomDataFileSet::Directory(KelvoDicomDataItemGroup* records) {
    if (!records) {
        RemoveKey(0x1220);
        return;
    }
    if (!records->qtObjIsValid() || records->elementID() != 0x1220) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    setObjValue(0x1220, records);
}

void KelvoDicomDataFileSet::isConsistent(bool consistent) {
    // Consistent is 0 and inconsistent is 0xFFFF. isActive uses the opposite mapping: 0xFFFF means
    // active.
    setUSValueProperty(0x1212, consistent ? 0 : 0xFFFF);
}

void KelvoDicomDataFileSet::isActive(bool active) {
    setUSValueProperty(0x1410, active ? 0xFFFF : 0);
}

// ---------------------------------------------------------------------------------------------
// Study, patient, acquisition and image

#define KELVO_DICOM_VIEW_COMMON(Class, Group)                                                                \
    Class::Class() : KelvoDicomDataSet(Group) {}                                                             \
    Class::Class(QTAtomContainer container, QTAtom atom) : KelvoDicomDataSet(container, atom) {              \
        if (_status == noErr && _group != Group)                                                             \
            DicmViews_EmptyGroup(_container, _root, _group, Group, _status);                                 \
    }                                                                                                        \
    Class::~Class() = default;                                                                               \
    Kelvo_QTObj* Class::clone() {                                                                            \
        if (!qtObjIsValid()) return nullptr;                                                                 \
        return new Class(*this);                                                                             \
    }                                                                                                        \
    void Class::Copy(Kelvo_Dictionary& other) {                                                              \
        if (&other == this || !other.isA(qtObjName())) return;                                               \
        Kelvo_Dictionary::Copy(other);                                                                       \
        if (_status == noErr) DicmViews_Rebind(_container, _root, _group);                                   \
    }

// Each view gets a default constructor for its group and a constructor on an atom that empties
// atoms of other groups. Each also gets a clone that returns null when invalid, and a Copy limited
// to the same class that rebinds afterwards.
KELVO_DICOM_VIEW_COMMON(KelvoDicomDataStudy, kStudyGroup)
KELVO_DICOM_VIEW_COMMON(KelvoDicomDataPatient, kPatientGroup)
KELVO_DICOM_VIEW_COMMON(KelvoDicomDataAcquisition, kAcquisitionGroup)
KELVO_DICOM_VIEW_COMMON(KelvoDicomDataImage, kImageGroup)

#undef KELVO_DICOM_VIEW_COMMON

void KelvoDicomDataStudy::CharacterSet(KelvoDicomDataNode* node) {
    // These setters only pass the tag and node to DicmViews_SetNode, which reports through
    // _status.
    DicmViews_SetNode(*this, 0x0005, node, _status);
}
void KelvoDicomDataStudy::ImageType(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x0008, node, _status);
}
void KelvoDicomDataStudy::PerformingPhysician(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x1050, node, _status);
}

// Anonymises the base set, then the identifier in element 0x0020, then the address in 0x1040. The
// first error of these steps is returned and left in _status.
int32_t KelvoDicomDataPatient::anonymize() {
    int32_t first = KelvoDicomDataSet::anonymize();
    const int32_t id = anonymizeIdentifier(*this, 0x0020);
    if (first == noErr) first = id;
    if (HasKey(0x1040)) {
        KelvoDicomDataNode address;
        getProperty(0x1040, address);
        // An address with no text value is left as it is.
        if (const char* text = address.textValue()) {
            std::string value(text);
            DicmUtils_StringAnonymizer(value.data(), "LO");
            // Stored with the element's own VR so that an address of another VR is not refused.
            char vr[3] = {address.VR()[0], address.VR()[1], 0};
            KelvoDicomDataNode node(vr);
            node.strValue(value.c_str());
            setProperty(0x1040, vr, node);
            // Counts the store's status only if no earlier step failed.
            if (first == noErr) first = _status;
        }
    }
    _status = first;
    return _status;
}

// Null is ignored. Only the first letter counts, in either case. "female" gives "F", "Male" gives
// "M", and "x" or "" gives "O".
void KelvoDicomDataPatient::Sex(const char* sex) {
    if (!sex) return;
    const char* value = "O";
    if (sex[0] == 'F' || sex[0] == 'f')
        value = "F";
    else if (sex[0] == 'M' || sex[0] == 'm')
        value = "M";
    setStringValueProperty(0x0040, value);
}

// Stores the node through DicmViews_SetNode, like the other setters.
void KelvoDicomDataAcquisition::SoftwareVersion(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x1020, node, _status);
}
void KelvoDicomDataAcquisition::LastCalibrationDate(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x1200, node, _status);
}
void KelvoDicomDataAcquisition::LastCalibrationTime(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x1201, node, _status);
}

// The base anonymisation's error wins over the identifier's. Both steps run whatever the first one
// returned.
int32_t KelvoDicomDataImage::anonymize() {
    int32_t first = KelvoDicomDataSet::anonymize();
    const int32_t id = anonymizeIdentifier(*this, 0x0010);
    _status = first != noErr ? first : id;
    return _status;
}

// Element 0x4000 is set through the same helper as the other setters.
void KelvoDicomDataImage::ImageComments(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, 0x4000, node, _status);
}
