// DICOM streams and the binary reader: a DICOM or bare ACR-NEMA file recognised and read element by
// element into a data tree, every length bounded by what remains of the file and of its parent.
#include "KelvoDicomStream.h"

#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomDictionaries.h"
#include "KelvoDicomUtils.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"

#include <cctype>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>

// ---------------------------------------------------------------------------------------------
// Stream base

KelvoDicomStream::KelvoDicomStream() = default;

KelvoDicomStream::KelvoDicomStream(const char* path) {
    setPath(path);
}

KelvoDicomStream::KelvoDicomStream(const KelvoDataT<char>& path) {
    _path = std::make_unique<KelvoDataT<char>>(path);
    if (!_path->qtObjIsValid()) _status = _path->Error() ? _path->Error() : paramErr;
}

KelvoDicomStream::~KelvoDicomStream() = default;

void KelvoDicomStream::setPath(const char* path) {
    _path.reset(KelvoDataT<char>::createWithString(path));
    if (!_path) _status = paramErr;
}

bool KelvoDicomStream::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "KelvoDicomStream") == 0;
}

void KelvoDicomStream::defaultStatus() {
    close();
    _streamType = FOUR_CHAR_CODE("BINA");
}

bool KelvoDicomStream::open() {
    if (!qtObjIsValid()) return false;
    if (isActive()) return true;
    return _open();
}

void KelvoDicomStream::close() {
    if (isActive()) _close();
    _stream = nullptr;
    if (_header) {
        _header.reset();
        _needSwap = _isImplicit = false;
    }
}

void KelvoDicomStream::streamPath(const KelvoDataT<char>* path) {
    if (isActive()) {
        _status = kDicomStreamActive;
        return;
    }
    _path.reset(path ? new KelvoDataT<char>(*path) : nullptr);
}

bool KelvoDicomFileStream::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomStream::isA(name) || std::strcmp(name, "KelvoDicomFileStream") == 0;
}

void KelvoDicomFileStream::_close() {
    if (!_stream) return;
    _stream = nullptr;
    if (!closeChecked(_ownedStream) && _status == 0) _status = ioErr;
}

int64_t KelvoDicomFileStream::position() const {
    if (!_stream || std::feof(_stream)) return -1;
    off_t p = ftello(_stream);
    return p < 0 ? -1 : int64_t(p);
}

// ---------------------------------------------------------------------------------------------
// Input streams

bool KelvoDicomInputFile::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomFileStream::isA(name) || std::strcmp(name, "KelvoDicomInputFile") == 0;
}

bool KelvoDicomInputFile::_open() {
    _status = 0;
    _ownedStream.reset(std::fopen(pathText(), _streamType == FOUR_CHAR_CODE("BINA") ? "rb" : "r"));
    // A folder opens for reading here, but holds no bytes to read: it cannot be opened as a file.
    struct stat st {};
    if (_ownedStream && fstat(fileno(_ownedStream.get()), &st) == 0 && S_ISDIR(st.st_mode))
        _ownedStream.reset();
    _stream = _ownedStream.get();
    if (!_stream) _status = kKelvoCannotOpenForReading;
    return _stream != nullptr;
}

KelvoDicomDataHeader* KelvoDicomInputFile::readHeader() {
    if (isActive()) {
        _status = kDicomStreamActive;
        return nullptr;
    }
    KelvoDicomDataHeader* result = nullptr;
    open();
    if (isActive() && _readHeader() && _header) result = new KelvoDicomDataHeader(*_header);
    close();
    return result;
}

bool KelvoDicomInputFile::openAndReadHeader() {
    if (isActive()) {
        _status = kDicomStreamActive;
        return false;
    }
    open();
    if (isActive() && _readHeader() && _header) return true;
    const int32_t status = _status;
    close();
    _status = status;
    return false;
}

void KelvoDicomInputFile::readRest(KelvoDicomDataTree& tree) {
    if (!isActive() || !_header) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    _status = 0;
    if (!tree.Dictionary()) {
        _status = kKelvoMediaMissing;
    } else {
        tree.Header(_header.get());
        _readDataSet(tree);
    }
    const int32_t status = _status;
    close();
    _status = status;
}

void KelvoDicomInputFile::read(KelvoDicomDataTree& tree) {
    _status = 0;
    if (!qtObjIsValid()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    if (!tree.Dictionary()) {
        _status = kKelvoMediaMissing;
        return;
    }
    open();
    if (isActive()) {
        if (_readHeader()) {
            tree.Header(_header.get());
            _readDataSet(tree);
        }
    }
    int32_t status = _status;
    close();
    _status = status;
}

bool KelvoDicomInputFileBinary::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomInputFile::isA(name) || std::strcmp(name, "KelvoDicomInputFileBinary") == 0;
}

// Whether the two bytes at `vr` name a VR: an explicit element header holds one after its tag.
static bool namesVR(const uint8_t* vr) {
    const char text[3] = {char(vr[0]), char(vr[1]), 0};
    return std::isupper(vr[0]) && std::isupper(vr[1]) && DicmDict_VRInfo(text) != nullptr;
}

int32_t KelvoDicomInputFileBinary::_isDicomStream(bool& isPart10) {
    isPart10 = false;
    _metaAt = kPreambleAndMagic;
    if (!_stream) return paramErr;
    struct stat st {};
    _fileSize = fstat(fileno(_stream), &st) == 0 ? int64_t(st.st_size) : 0;
    char magic[4];
    if (_fileSize >= kPreambleAndMagic && fseeko(_stream, 128, SEEK_SET) == 0 &&
        std::fread(magic, 1, 4, _stream) == 4 && std::memcmp(magic, "DICM", 4) == 0) {
        isPart10 = true;
        return 0;
    }
    // A stream without the header: its first tag must be a standard one, read little or big
    // endian; a VR after it marks explicit VR.
    std::rewind(_stream);
    uint8_t head[8] = {};
    size_t got = std::fread(head, 1, 8, _stream);
    std::rewind(_stream);
    if (got < 4) return kDicomNotDicomStream;
    // A meta group without the preamble and "DICM" before it (as some writers leave files): it is
    // read as in a Part 10 file, little endian from the first byte, and names the syntax of the
    // data set after it. Old writers left it in implicit VR: a meta element the dictionary knows,
    // whose 32-bit length fits the file.
    const bool explicitHeader = got >= 6 && namesVR(head + 4);
    const bool implicitMeta = got == 8 && DicmDict_Tag(0x0002, platform::loadLE16(head + 2), 0) != nullptr &&
                              int64_t(platform::loadLE32(head + 4)) <= _fileSize - 8;
    if (platform::loadLE16(head) == 0x0002 && (explicitHeader || implicitMeta)) {
        isPart10 = true;
        _metaAt = 0;
        return 0;
    }
    // Command (0000) and meta (0002) groups do not open a stored data set.
    auto opens = [](uint16_t group, uint16_t element) {
        return group > 0x0002 && DicmDict_Tag(group, element, 0) != nullptr;
    };
    if (opens(platform::loadLE16(head), platform::loadLE16(head + 2)))
        _rawBigEndian = false;
    else if (opens(platform::loadBE16(head), platform::loadBE16(head + 2)))
        _rawBigEndian = true;
    else
        return kDicomNotDicomStream;
    _rawExplicit = explicitHeader;
    // Implicit VR big endian is no transfer syntax.
    if (_rawBigEndian && !_rawExplicit) return kDicomNotDicomStream;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The element reader

namespace {

constexpr uint32_t kKindElement = FOUR_CHAR_CODE("DAEL");
constexpr uint32_t kKindSequence = FOUR_CHAR_CODE("SQIT");
constexpr uint32_t kKindIcon = FOUR_CHAR_CODE("SICN");
constexpr uint32_t kKindSamples = FOUR_CHAR_CODE("SSMP");
constexpr uint32_t kKindItem = FOUR_CHAR_CODE("ITEM");
constexpr QTAtomType kFragmentAtom = FOUR_CHAR_CODE("FRAM");
// Holds a repeated element while it is read, until it is dropped.
constexpr QTAtomType kRepeatedAtom = FOUR_CHAR_CODE("RPTD");

// What a failed read reports. The reader's own codes and a lack of memory pass as they are;
// anything else the C library or the atom engine returned while the file was being read (a seek
// that failed, an atom that could not be made) means that an element could not be read from the
// file: 303. Callers see the codes of DICOM streams, never the engine's.
int32_t readingStatus(int32_t status) {
    switch (status) {
    case noErr:
    case paramErr:
    case memFullErr:
    case kKelvoNothingToWorkOn:
    case kKelvoMediaMissing:
    case kKelvoCannotOpenForReading:
    case kDicomBadPosition:
    case kDicomStreamActive:
    case kDicomNotDicomStream:
    case kDicomUnknownSyntax:
    case kDicomOddLength:
    case kKelvoElementUnreadable:
    case kDicomZeroFragment:
        return status;
    default:
        return kKelvoElementUnreadable;
    }
}

// One fragment of encapsulated pixel data, as its item header places it.
struct Fragment {
    int64_t itemPosition, value;
    uint32_t length;
    bool opensImage; // starts with a JPEG SOI or a JPEG 2000 SOC marker
};
// The first and last fragment of each frame.
using FrameSpans = std::vector<std::pair<size_t, size_t>>;

// Frames by the basic offset table: one offset a frame, the first 0, each naming the item
// header of a fragment. False when the table does not place every frame so.
bool framesByOffsetTable(const std::vector<Fragment>& fragments, const std::vector<uint32_t>& offsets,
                         uint32_t frames, FrameSpans& spans) {
    if (offsets.empty() || offsets.size() != frames || offsets[0] != 0) return false;
    const int64_t base = fragments.front().itemPosition;
    size_t at = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const int64_t startPos = base + int64_t(offsets[i]);
        const int64_t endPos = i + 1 < frames ? base + int64_t(offsets[i + 1]) : INT64_MAX;
        while (at < fragments.size() && fragments[at].itemPosition < startPos)
            ++at;
        if (at >= fragments.size() || fragments[at].itemPosition != startPos) return false;
        size_t last = at;
        while (last + 1 < fragments.size() && fragments[last + 1].itemPosition < endPos)
            ++last;
        spans.push_back({at, last});
        at = last + 1;
    }
    return true;
}

// Frames without a usable table: all fragments for a single frame, the fragments that open a
// compressed image when they number the frames, else one fragment per frame.
void framesWithoutTable(const std::vector<Fragment>& fragments, uint32_t frames, FrameSpans& spans) {
    size_t openers = 0;
    for (const Fragment& fr : fragments)
        openers += fr.opensImage ? 1 : 0;
    if (frames == 1) {
        spans.push_back({0, fragments.size() - 1});
    } else if (fragments.size() > frames && openers == frames && fragments.front().opensImage) {
        for (size_t i = 0; i < fragments.size(); ++i) {
            if (fragments[i].opensImage)
                spans.push_back({i, i});
            else
                spans.back().second = i;
        }
    } else {
        for (size_t i = 0; i < fragments.size() && i < frames; ++i)
            spans.push_back({i, i});
    }
}

} // namespace

struct KelvoDicomInputFileBinary::Reader {
    KelvoDicomInputFileBinary& stream;
    FILE* f;
    int64_t fileSize;
    KelvoDicomDataTree* tree; // null while the meta group is read
    QTAtomContainer c;
    int32_t status = 0;
    uint16_t pixelRepresentation = 0;
    uint32_t syntaxCode = 0xFFFFFFFFu;
    const dicmXferSyntaxInfo* syntax = nullptr;
    // Above 0 while a repeated element is read only to be dropped: nothing it holds may reach
    // the tree (thumbnails, pixel representation, chunk table).
    int discarding = 0;
    // The bytes of the value being read, kept from one element to the next.
    std::vector<uint8_t> valueBytes{};

    // Where the sequence whose item header is being read ends (-1: no item header is read).
    int64_t itemLimit = -1;
    // The bytes held by pixel data that run past the end of the file (-1: none do).
    int64_t cutPixels = -1;

    // The identity of the file being read, taken once for all the values that stay in it.
    bool identityKnown = false;
    DicomMediaFileIdentity identitySeen{};

    // Where the stream is, as far as this reader moved it (-1: not known). Asking the stream
    // costs more than reading an element's header, and every element needs it a few times. Only
    // a reader that alone moves its stream (`tracking`, the data set's) keeps it; one that shares
    // its stream with other code asks each time.
    int64_t at = -1;
    bool tracking = false;

    int64_t pos() {
        if (at >= 0) return at;
        const int64_t here = int64_t(ftello(f));
        if (tracking && here >= 0) at = here;
        return here;
    }
    // fread through the reader, which keeps up with the position.
    size_t get(void* to, size_t n) {
        const size_t got = std::fread(to, 1, n, f);
        if (at >= 0) at = got == n ? at + int64_t(n) : -1;
        return got;
    }
    // A short way forward is read past rather than sought: a seek drops the stream's buffer and
    // makes it read the same block again.
    bool seek(int64_t p) {
        const int64_t here = pos();
        if (here == p) return true;
        if (p > here && p - here <= kSkipByReading) {
            char skipped[kSkipByReading];
            if (get(skipped, size_t(p - here)) == size_t(p - here)) return true;
        }
        const bool sought = fseeko(f, off_t(p), SEEK_SET) == 0;
        at = sought && tracking ? p : -1;
        return sought;
    }
    static constexpr int64_t kSkipByReading = 4096;

    bool fileIdentity(DicomMediaFileIdentity& identity) {
        if (!identityKnown) identityKnown = DicmUtils_MediaFileIdentity(fileno(f), identitySeen);
        identity = identitySeen;
        return identityKnown;
    }

    bool fail(int32_t s) {
        if (status == 0) status = readingStatus(s);
        return false;
    }

    // The VR of a tag as an implicit-VR file gives it (multi-VR tags by Pixel Representation).
    void implicitVR(uint16_t g, uint16_t e, char vr[3]) const {
        KelvoDicomStandardDictionaryUtils::implicitVRForTag(AttributeTagRecord{g, e},
                                                            pixelRepresentation == 1, vr);
    }

    // Whether the VR bytes of an explicit header (at 4-7 of `b`) are those of a VR this table
    // does not hold yet: two capital letters and the reserved word of the long form.
    static bool laterVR(const uint8_t* b) {
        auto capital = [](uint8_t c) { return c >= 'A' && c <= 'Z'; };
        return capital(b[4]) && capital(b[5]) && b[6] == 0 && b[7] == 0;
    }

    // The VR of an element whose header names none: the dictionary's (UN for a tag it does not
    // know). A number VR whose length is no whole number of values would lose bytes: it stays UN
    // bytes. A sequence tag gets UN too, so that the rule for values stored as UN reads it as a UN
    // under that tag is read (items when its bytes are items, UN bytes otherwise), since UN is how
    // it is written back; what this leaves UN for the other reasons stays UN under that rule too.
    void vrOfNamelessHeader(uint16_t g, uint16_t e, uint32_t length, char vr[3]) const {
        implicitVR(g, e, vr);
        const dicmVRInfo* typed = DicmDict_VRInfo(vr);
        const bool sequence = typed && std::strcmp(vr, "SQ") == 0;
        if (!typed || sequence || KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(vr, length))
            std::memcpy(vr, "UN", 3);
    }

    // Marks (in the header's spare byte) an element stored as UN whose VR is the dictionary's:
    // its value is little endian whatever the file's byte order.
    static constexpr char kStoredAsUN = 1;
    static bool storedAsUN(const dataElementNode& node) { return node.desc.reserved[0] == kStoredAsUN; }
    // Marks an element whose header named a number VR that its bytes contradict, read under the
    // dictionary's VR instead.
    static constexpr char kRetyped = 2;
    static bool retyped(const dataElementNode& node) { return node.desc.reserved[0] == kRetyped; }

    // Numbers whose bytes are no whole count of the VR their header names (a UL of 42 bytes on a
    // CS tag, an OF of 2 on an OB one) cannot be what the header says. Where the tag's own VR takes
    // the bytes whole they are read under it, in the file's byte order: that is how the bytes read
    // once they are written back (as UN, the header's VR being impossible), so a second write
    // writes what the first did. A sequence tag is tried as a UN value under it is (items when its
    // bytes are items, else UN bytes; the numbers' size is noted for the latter). Where no VR takes
    // them (the tag's own VR is the header's, another that leaves bytes over, or UN), they stay as
    // they are, kept as UN bytes below.
    void numbersOfAnotherVR(dataElementNode& node, char vr[3]) const {
        if (!KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(vr, node.desc.length)) return;
        char own[3] = {};
        implicitVR(node.desc.group, node.desc.element, own);
        if (std::strncmp(own, "UN", 2) == 0 || std::strncmp(own, vr, 2) == 0) return;
        if (std::strncmp(own, "SQ", 2) == 0) {
            node.desc.reserved[1] = numbersMark(vr);
            node.desc.reserved[0] = kStoredAsUN;
        } else if (!KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(own, node.desc.length)) {
            node.desc.reserved[0] = kRetyped;
        } else {
            return;
        }
        std::memcpy(vr, own, 2);
    }

    // The size of the numbers of a VR that holds one number an atom (US, SS, UL, SL, FL, FD, AT),
    // else 0.
    static size_t numberWidth(const char* vr) {
        return DicmUtils_NumberSize(vr) > 1 ? DicmUtils_HeldNumberSize(vr, DicmDict_VRInfo(vr)) : 0;
    }

    // Marks (in the header's other spare byte) numbers kept as UN bytes: the size of each number,
    // with this bit for tags, whose group and element are swapped apart.
    static constexpr int kTagHalves = 0x40;
    // The mark for numbers of `vr` kept as UN bytes (0: `vr` holds no such numbers).
    static char numbersMark(const char* vr) {
        const size_t width = numberWidth(vr);
        return char(width ? width | (std::strncmp(vr, "AT", 2) == 0 ? kTagHalves : 0) : 0);
    }

    // Numbers of a big-endian file kept as UN bytes, turned little endian in the atom that holds
    // them; the bytes left over after the last whole number stay as they are.
    bool numbersLittleEndian(QTAtom atom, const dataElementNode& node) {
        const int mark = node.desc.reserved[1];
        const size_t width = size_t(mark & ~kTagHalves);
        QTAtom data = QTFindChildByIndex(c, atom, kDicomNodeDataAtom, 1, nullptr);
        QTAtom value = data ? QTFindChildByIndex(c, data, kDicomNodeValueAtom, 1, nullptr) : 0;
        int32_t size = 0;
        Ptr p = nullptr;
        if (!value || QTGetAtomDataPtr(c, value, &size, &p) != noErr || !p || size < 0)
            return fail(kKelvoElementUnreadable);
        const size_t whole = size_t(size) - size_t(size) % width;
        DicmUtils_SwapRawWords(reinterpret_cast<uint8_t*>(p), whole, (mark & kTagHalves) ? 2 : width);
        return true;
    }

    // An odd length is refused, except where the bytes leave no doubt that it is the value's own:
    // an item or sequence delimiter follows the value at once, or the value ends exactly where the
    // file does (no padding byte can be missing there). Anywhere else the length, or the one byte
    // of padding a writer may have left out, could be meant, and the file is refused (302).
    bool oddValueClosesItsParent(const dataElementNode& node, bool swap, int64_t limit) {
        const int64_t end = node.fpos.valuePosition + int64_t(node.desc.length);
        if (end == fileSize && limit == fileSize) return true;
        if (limit - end < 8) return false;
        uint8_t t[4];
        const bool read = seek(end) && get(t, 4) == 4;
        const bool back = seek(node.fpos.valuePosition);
        if (!read || !back) return false;
        const uint16_t group = swap ? platform::loadBE16(t) : platform::loadLE16(t);
        const uint16_t element = swap ? platform::loadBE16(t + 2) : platform::loadLE16(t + 2);
        return group == 0xFFFE && (element == 0xE00D || element == 0xE0DD);
    }

    // Whether the value of `length` bytes at the current position, within `limit`, ends in
    // `byte`; the position is left where it was.
    bool valueEndsWith(uint32_t length, uint8_t byte, int64_t limit) {
        const int64_t here = pos();
        if (int64_t(length) > limit - here || int64_t(length) > fileSize - here) return false;
        uint8_t last = 0;
        const bool read = seek(here + int64_t(length) - 1) && get(&last, 1) == 1;
        return seek(here) && read && last == byte;
    }

    // Reads one element header at the current position into `node`. `limit` is where the
    // enclosing value ends (the file's end at the top).
    bool _readNextDataElementNode(dataElementNode& node, bool implicit, bool swap, int64_t limit) {
        std::memset(&node, 0, sizeof node);
        const int64_t start = pos();
        if (limit - start < 8) return fail(kKelvoElementUnreadable);
        uint8_t b[12];
        if (get(b, 8) != 8) return fail(kKelvoElementUnreadable);
        auto u16 = [&](const uint8_t* p) { return swap ? platform::loadBE16(p) : platform::loadLE16(p); };
        auto u32 = [&](const uint8_t* p) { return swap ? platform::loadBE32(p) : platform::loadLE32(p); };
        node.desc.group = u16(b);
        node.desc.element = u16(b + 2);
        char vr[3] = {};
        if (implicit || node.desc.group == 0xFFFE) {
            node.desc.length = u32(b + 4);
            if (node.desc.group == 0xFFFE)
                std::memcpy(vr, "na", 2);
            else
                implicitVR(node.desc.group, node.desc.element, vr);
        } else {
            vr[0] = char(b[4]);
            vr[1] = char(b[5]);
            vr[2] = 0;
            // "na" marks items and delimiters inside this system; on a data element it names
            // no VR either.
            const dicmVRInfo* info = std::strcmp(vr, "na") == 0 ? nullptr : DicmDict_VRInfo(vr);
            if (!info && !laterVR(b)) {
                // Bytes that name no VR (two spaces, zeros, lower case...): the element is read as
                // DCMTK and GDCM read it, with the short form's 16-bit length, and typed as the
                // dictionary types the tag, so that its value is seen and written back whole.
                node.desc.length = u16(b + 6);
                vrOfNamelessHeader(node.desc.group, node.desc.element, node.desc.length, vr);
            } else if (info && info->headerLength == 8) {
                node.desc.length = u16(b + 6);
            } else {
                // Known long-form VRs, and VRs this table does not hold yet: later VRs all use
                // the form with a reserved word and a 32-bit length. Unknown ones are kept as UN
                // bytes.
                if (!info) std::memcpy(vr, "UN", 2);
                if (limit - start < 12 || get(b + 8, 4) != 4) return fail(kKelvoElementUnreadable);
                node.desc.length = u32(b + 8);
            }
            if (info && node.desc.group != 0xFFFE) numbersOfAnotherVR(node, vr);
        }
        if (!implicit && node.desc.group != 0xFFFE && std::strncmp(vr, "UN", 2) == 0) {
            // A standard element stored as UN (written by a tool without a dictionary) holds its
            // value as implicit VR little endian would: it is read with the dictionary's VR, so
            // that every reader of the tree sees the typed value (a sequence only when its value
            // reads as items, see readsAsItems). A UN of undefined length is already read as
            // implicit items below.
            char known[3] = {};
            implicitVR(node.desc.group, node.desc.element, known);
            // Binary numbers are typed only when the value holds whole numbers: bytes left over
            // would be lost, so such a value stays UN bytes.
            const bool whole =
                node.desc.length == kDicomUndefinedLength ||
                !KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(known, node.desc.length);
            // A UID's padding is a NUL: one that ends in a space would have that byte written
            // back as a NUL, so it stays UN bytes too.
            const bool uidEndingInSpace = std::strncmp(known, "UI", 2) == 0 && node.desc.length > 0 &&
                                          node.desc.length != kDicomUndefinedLength &&
                                          valueEndsWith(node.desc.length, ' ', limit);
            if (std::strncmp(known, "UN", 2) != 0 && whole && !uidEndingInSpace &&
                (node.desc.length != kDicomUndefinedLength || std::strncmp(known, "SQ", 2) == 0)) {
                std::memcpy(vr, known, 2);
                node.desc.reserved[0] = kStoredAsUN;
            }
        }
        if (const size_t width = numberWidth(vr);
            width != 0 && node.desc.group != 0xFFFE &&
            KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(vr, node.desc.length)) {
            // Numbers that do not fill their last value, whether the dictionary (an implicit file)
            // or the header named their VR: held one number an atom, the bytes left over would be
            // lost, so the value is kept as the UN bytes it is. Those of a big-endian file are
            // turned little endian as UN bytes are, each whole number by its own size; the meta
            // group's are little endian already.
            if (node.desc.group != 0x0002) node.desc.reserved[1] = numbersMark(vr);
            std::memcpy(vr, "UN", 2);
            node.desc.reserved[0] = 0;
        }
        node.desc.vr[0] = vr[0];
        node.desc.vr[1] = vr[1];
        node.fpos.elementPosition = start;
        node.fpos.valuePosition = pos();
        if (node.desc.length != kDicomUndefinedLength) {
            if ((node.desc.length & 1) && !oddValueClosesItsParent(node, swap, limit))
                return fail(kDicomOddLength);
            // An item whose length runs past the end of its sequence is read up to that end (see
            // LoadSequenceItemNode); anything else that runs past its parent is refused.
            const bool itemOfSequence =
                node.desc.group == 0xFFFE && node.desc.element == 0xE000 && limit == itemLimit;
            // Native pixel data of the data set that the end of the file cuts short (the last
            // bytes of a copy that stopped early) keep what they hold: their frames are shown as
            // far as the bytes go, and the read says the data are incomplete.
            const bool pixelsCutByEnd = node.desc.group == 0x7FE0 && node.desc.element == 0x0010 &&
                                        limit == fileSize && tree && discarding == 0 && cutPixels < 0;
            if (int64_t(node.desc.length) > limit - node.fpos.valuePosition && !itemOfSequence) {
                if (!pixelsCutByEnd) return fail(kKelvoElementUnreadable);
                cutPixels = fileSize - node.fpos.valuePosition;
            }
        }
        const uint16_t g = node.desc.group, e = node.desc.element;
        if (std::strncmp(vr, "SQ", 2) == 0)
            node.kind = (g == 0x0088 && e == 0x0200) ? kKindIcon : kKindSequence;
        else if ((g == 0x7FE0 && e == 0x0010) || (g == 0x5400 && e == 0x1010))
            node.kind = kKindSamples;
        else if (g == 0xFFFE && e == 0xE000)
            node.kind = kKindItem;
        else if (node.desc.length == kDicomUndefinedLength && g != 0xFFFE)
            // Not a sequence by its VR but of undefined length (UN, private): items in implicit
            // VR little endian follow.
            node.kind = kKindSequence;
        else
            node.kind = kKindElement;
        // Pixel data held as a sequence, or as anything but samples, are never cut short.
        if (cutPixels >= 0 && node.kind != kKindSamples) return fail(kKelvoElementUnreadable);
        return true;
    }

    // The group of the element read last: the elements of a data set come in tag order, so that
    // it is most often the next one's too, and need not be looked for again.
    QTAtom lastGroupParent = -1, lastGroupAtom = 0;
    uint16_t lastGroup = 0;
    // The largest element this reader put into that group, while the reader made the group itself
    // (-1: none yet): a larger one cannot be there already, which spares the look-ups for a
    // repeated tag. -2 when the group was there before, its elements not all known here.
    int32_t lastGroupMax = -2;

    QTAtom groupAtom(QTAtom parent, uint16_t group) {
        if (lastGroupAtom && parent == lastGroupParent && group == lastGroup &&
            QTAtomIsValid(c, lastGroupAtom))
            return lastGroupAtom;
        const QTAtomID id = DicmUtils_AtomIDForNumber(group);
        QTAtom atom = QTFindChildByID(c, parent, kDicomGroupAtom, id, nullptr);
        lastGroupMax = atom ? -2 : -1;
        if (!atom) {
            const OSErr err = QTInsertChild(c, parent, kDicomGroupAtom, id, 0, 0, nullptr, &atom);
            if (err != noErr) atom = 0;
            if (!atom) fail(err != noErr ? err : kKelvoElementUnreadable);
        }
        lastGroupParent = parent;
        lastGroup = group;
        lastGroupAtom = atom;
        return atom;
    }

    // An element's (or a sequence's) atom put into its group `g`.
    OSErr insertTag(QTAtom g, QTAtomType type, uint16_t element, QTAtom* atom) {
        const OSErr err = QTInsertChild(c, g, type, DicmUtils_AtomIDForNumber(element), 0, 0, nullptr, atom);
        if (err == noErr && g == lastGroupAtom && lastGroupMax >= -1)
            lastGroupMax = std::max(lastGroupMax, int32_t(element));
        return err;
    }

    bool addHeaderAtom(QTAtom atom, const dataElementNode& node) {
        qtAtomNodeHeader h{{node.desc.vr[0], node.desc.vr[1]},
                           0,
                           node.desc.length,
                           node.fpos.elementPosition,
                           node.fpos.valuePosition};
        OSErr err = QTInsertChild(c, atom, kDicomNodeHeaderAtom, 0, 1, sizeof h, &h, nullptr);
        return err == noErr || fail(err);
    }

    // A binary value too big to be worth holding (or, past 2 GB, to be held at all).
    static bool keptInFile(const dataElementNode& node) {
        if (node.desc.length == kDicomUndefinedLength || node.desc.length < kDicomValueKeptInFileFrom)
            return false;
        const char vr[3] = {node.desc.vr[0], node.desc.vr[1], 0};
        const dicmVRInfo* info = DicmDict_VRInfo(vr);
        return info && (info->format == kDicmFormatOB || info->format == kDicmFormatOW ||
                        info->format == kDicmFormatOF);
    }

    bool _addDataElementNode(QTAtom parent, const dataElementNode& node, bool swap) {
        QTAtom g = groupAtom(parent, node.desc.group);
        if (!g) return false;
        QTAtom atom = 0;
        OSErr err = insertTag(g, kDicomElementAtom, node.desc.element, &atom);
        if (err != noErr) return fail(err);
        if (!addHeaderAtom(atom, node)) return false;
        if (keptInFile(node)) {
            // Left where it lies: the tree notes the file (and how it is now) and moves on.
            const char* path = stream.pathText();
            DicomMediaFileIdentity identity;
            if (!fileIdentity(identity)) return fail(ioErr);
            err = QTInsertChild(c, atom, kDicomMediaFileAtom, 0, 0, int32_t(std::strlen(path) + 1), path,
                                nullptr);
            if (err == noErr)
                err = QTInsertChild(c, atom, kDicomMediaIdentityAtom, 0, 0, sizeof identity, &identity,
                                    nullptr);
            if (err == noErr && swap)
                err = QTInsertChild(c, atom, kDicomMediaSwapAtom, 0, 0, 0, nullptr, nullptr);
            if (err == noErr) err = QTInsertChild(c, atom, kDicomMediaUnknownAtom, 0, 1, 0, nullptr, nullptr);
            if (err != noErr) return fail(err);
            return seek(node.fpos.valuePosition + node.desc.length) || fail(ioErr);
        }
        if (node.desc.length > 0) {
            // Straight into the tree: a node of its own for each element would cost a container
            // made and thrown away per element.
            const bool atValue = at >= 0 && at == node.fpos.valuePosition;
            const int32_t s = KelvoDicomDataNode::readInto(f, node.desc, node.fpos, swap, c, atom, fileSize,
                                                           valueBytes, atValue);
            // Read whole, it left the stream at the value's end.
            at = s == 0 && tracking ? node.fpos.valuePosition + int64_t(node.desc.length) : -1;
            if (s) return fail(s);
            if (swap && node.desc.reserved[1] != 0 && !numbersLittleEndian(atom, node)) return false;
            if (node.desc.group == 0x0028 && node.desc.element == 0x0103 && discarding == 0) {
                // Pixel Representation decides the VR of the multi-VR elements read after it.
                const char vr[3] = {node.desc.vr[0], node.desc.vr[1], 0};
                KelvoDicomDataNode value;
                KelvoDicomDataNode::read(c, atom, vr, value);
                if (value.Error() == 0 && value.valueCount() > 0) pixelRepresentation = value.usValue(0);
            }
        }
        if (node.desc.group == 0x7FE0 && node.desc.element == 0x0010) {
            err = QTInsertChild(c, atom, kDicomInMemoryPixelsAtom, 0, 0, 0, nullptr, nullptr);
            if (err != noErr) return fail(err);
        }
        return seek(node.fpos.valuePosition + node.desc.length) || fail(ioErr);
    }

    // Elements until `end` (or, for an undefined length, until the item delimiter; at the top
    // level until the end of the file).
    bool readElements(QTAtom parent, int64_t end, bool undefined, bool implicit, bool swap, int depth,
                      uint16_t sequenceElement) {
        const int64_t limit = undefined ? fileSize : end;
        while (true) {
            int64_t here = pos();
            if (!undefined && here >= end) return here == end || fail(kDicomBadPosition);
            if (parent == 0 && here >= fileSize) return true;
            if (parent == 0 && fileSize - here < 8) {
                // Trailing bytes shorter than an element: only padding is accepted.
                uint8_t tail[8] = {};
                size_t n = get(tail, size_t(fileSize - here));
                for (size_t i = 0; i < n; ++i)
                    if (tail[i]) return fail(kKelvoElementUnreadable);
                return true;
            }
            dataElementNode node;
            if (!_readNextDataElementNode(node, implicit, swap, limit)) return false;
            if (node.desc.group == 0xFFFE) {
                if (node.desc.element == 0xE00D && parent != 0 && undefined) return true;
                // An item or a delimiter where an element belongs (a sequence delimiter that
                // closes an item, an item delimiter in an item of defined length or at the top):
                // the structure is out of place, as for an element where an item belongs.
                return fail(kDicomBadPosition);
            }
            if (!_loadDataElement(parent, node, implicit, swap, depth, sequenceElement)) return false;
        }
    }

    // Whether the data set or item under `parent` already holds the tag, as an element or a
    // sequence.
    bool holds(QTAtom parent, uint16_t group, uint16_t element) {
        if (lastGroupAtom && parent == lastGroupParent && group == lastGroup && lastGroupMax >= -1 &&
            int32_t(element) > lastGroupMax && QTAtomIsValid(c, lastGroupAtom))
            return false;
        QTAtom g = QTFindChildByID(c, parent, kDicomGroupAtom, DicmUtils_AtomIDForNumber(group), nullptr);
        if (!g) return false;
        const QTAtomID id = DicmUtils_AtomIDForNumber(element);
        return QTFindChildByID(c, g, kDicomElementAtom, id, nullptr) != 0 ||
               QTFindChildByID(c, g, kDicomSequenceAtom, id, nullptr) != 0;
    }

    // A tag met again in the same data set or item: the first occurrence is kept, as DICOM
    // toolkits do, and the rest of the file reads on. A value of defined length is stepped over
    // (its length was checked against its parent); one of undefined length is read into a
    // scratch atom, which finds its end and checks its structure, and then dropped.
    bool skipRepeated(QTAtom parent, const dataElementNode& node, bool implicit, bool swap, int depth,
                      uint16_t sequenceElement) {
        if (node.desc.length != kDicomUndefinedLength)
            return seek(node.fpos.valuePosition + node.desc.length) || fail(ioErr);
        QTAtom scratch = 0;
        OSErr err = QTInsertChild(c, parent, kRepeatedAtom, 0, 0, 0, nullptr, &scratch);
        if (err != noErr) return fail(err);
        ++discarding;
        bool ok = _loadDataElement(scratch, node, implicit, swap, depth, sequenceElement);
        --discarding;
        err = QTRemoveAtom(c, scratch);
        return ok && (err == noErr || fail(err));
    }

    // Whether the value of a standard sequence stored as UN with a defined length reads as
    // items. Any bytes may stand under a UN header (a writer that kept some other value under
    // the tag, or a header that named no VR, written back as UN): such a value is kept as the
    // bytes it was stored as, as the leftover bytes of a number are, since typed it could be
    // neither read nor written back in a form that reads again. The value is read once into a
    // scratch atom, then dropped; false (status set) only when that read could not be made.
    // `unImplicit`: the items read as a UN value holds them (implicit little endian), or as the
    // rest of an explicit little-endian file is encoded.
    bool readsAsItems(QTAtom parent, const dataElementNode& node, int depth, bool& items, bool unImplicit) {
        QTAtom scratch = 0;
        OSErr err = QTInsertChild(c, parent, kRepeatedAtom, 0, 0, 0, nullptr, &scratch);
        if (err != noErr) return fail(err);
        const int32_t before = status;
        ++discarding;
        items = LoadSequenceofItems(scratch, node, true, false, depth, unImplicit);
        --discarding;
        const int32_t trial = status;
        status = before;
        if (!items && trial == memFullErr) return fail(trial);
        err = QTRemoveAtom(c, scratch);
        if (err != noErr) return fail(err);
        return seek(node.fpos.valuePosition) || fail(ioErr);
    }

    bool _loadDataElement(QTAtom parent, const dataElementNode& node, bool implicit, bool swap, int depth,
                          uint16_t sequenceElement) {
        const bool fileSwaps = swap;
        // A value stored as UN is little endian in every syntax (numbers kept as UN bytes are
        // turned so only once they are held, see numbersLittleEndian): a value left in its file
        // is marked so.
        if (storedAsUN(node) || (std::strncmp(node.desc.vr, "UN", 2) == 0 && node.desc.reserved[1] == 0))
            swap = false;
        if (holds(parent, node.desc.group, node.desc.element))
            return skipRepeated(parent, node, implicit, swap, depth, sequenceElement);
        switch (node.kind) {
        case kKindElement:
            return _addDataElementNode(parent, node, swap);
        case kKindSequence:
        case kKindIcon:
            if (storedAsUN(node) && node.desc.length != kDicomUndefinedLength && node.desc.length > 0) {
                bool items = false;
                if (!readsAsItems(parent, node, depth, items, true)) return false;
                // Items kept in the file's own explicit encoding under a UN header (a tool that
                // renamed the VR and kept the bytes) are items all the same, as pydicom reads them.
                bool explicitItems = false;
                if (!items && !implicit && !fileSwaps &&
                    !readsAsItems(parent, node, depth, explicitItems, false))
                    return false;
                if (explicitItems) return LoadSequenceofItems(parent, node, implicit, swap, depth, false);
                if (!items) {
                    // Numbers of a big-endian file under a sequence tag (see numbersOfAnotherVR)
                    // are turned little endian as other numbers kept as UN bytes are.
                    dataElementNode bytes = node;
                    std::memcpy(bytes.desc.vr, "UN", 2);
                    bytes.desc.reserved[0] = 0;
                    bytes.kind = kKindElement;
                    return _addDataElementNode(parent, bytes, fileSwaps && bytes.desc.reserved[1] != 0);
                }
            }
            return LoadSequenceofItems(parent, node, implicit, swap, depth);
        case kKindSamples:
            // Only the data set's own native pixel data may be cut short by the end of the file.
            if (cutPixels >= 0 && (parent != 0 || depth != 0 || node.desc.length == kDicomUndefinedLength))
                return fail(kKelvoElementUnreadable);
            // An icon's pixels are small, and waveform data lie inside the items of their
            // sequence, where nothing reads a value from the file later: both are held in memory
            // with their item, as any element is.
            if (node.desc.length != kDicomUndefinedLength &&
                (sequenceElement == 0x0200 || (node.desc.group == 0x5400 && parent != 0)))
                return _addDataElementNode(parent, node, swap);
            return _newMediaSamplesTable(parent, node, swap);
        default:
            return fail(kDicomBadPosition);
        }
    }

    bool LoadSequenceofItems(QTAtom parent, const dataElementNode& node, bool implicit, bool swap, int depth,
                             bool unImplicit = true) {
        if (depth >= KelvoDicomInputFileBinary::kMaxDepth) return fail(kDicomBadPosition);
        QTAtom g = groupAtom(parent, node.desc.group);
        if (!g) return false;
        QTAtom seq = 0;
        OSErr err = insertTag(g, kDicomSequenceAtom, node.desc.element, &seq);
        if (err != noErr) return fail(err);
        dataElementNode header = node;
        header.desc.vr[0] = 'S';
        header.desc.vr[1] = 'Q';
        if (!addHeaderAtom(seq, header)) return false;
        if (node.kind == kKindIcon && discarding == 0) tree->_addThumbnailEntry(seq);
        if (node.desc.length == 0) return true;
        // A value that is a sequence only by its undefined length holds implicit little endian.
        const bool byVR = std::strncmp(node.desc.vr, "SQ", 2) == 0 && !storedAsUN(node);
        const bool itemsImplicit = byVR ? implicit : unImplicit;
        const bool itemsSwap = byVR ? swap : false;
        const bool undefined = node.desc.length == kDicomUndefinedLength;
        const int64_t end = undefined ? fileSize : node.fpos.valuePosition + node.desc.length;
        if (!seek(node.fpos.valuePosition)) return fail(ioErr);
        while (true) {
            int64_t here = pos();
            if (!undefined && here >= end) return here == end || fail(kDicomBadPosition);
            dataElementNode item;
            itemLimit = end;
            const bool read = _readNextDataElementNode(item, itemsImplicit, itemsSwap, end);
            itemLimit = -1;
            if (!read) return false;
            if (item.desc.group == 0xFFFE && item.desc.element == 0xE0DD) return true;
            if (item.kind != kKindItem) return fail(kDicomBadPosition);
            if (!LoadSequenceItemNode(seq, item, itemsImplicit, itemsSwap, depth, node.desc.element, end))
                return false;
        }
    }

    // An item of a defined length longer than what is left of its sequence (a writer that took
    // elements out of the last item and did not shorten it) is read up to the sequence's end: its
    // elements must end exactly there, or the file is refused. The item keeps the
    // length its file gives.
    bool LoadSequenceItemNode(QTAtom seq, const dataElementNode& node, bool implicit, bool swap, int depth,
                              uint16_t sequenceElement, int64_t sequenceEnd) {
        QTAtom item = 0;
        OSErr err = QTInsertChild(c, seq, kDicomItemAtom, 0, 0, 0, nullptr, &item);
        if (err != noErr) return fail(err);
        if (!addHeaderAtom(item, node)) return false;
        if (node.desc.length == 0) return true;
        const bool undefined = node.desc.length == kDicomUndefinedLength;
        const int64_t end =
            undefined ? fileSize : std::min(node.fpos.valuePosition + int64_t(node.desc.length), sequenceEnd);
        return readElements(item, end, undefined, implicit, swap, depth + 1, sequenceElement);
    }

    bool _newMediaSamplesTable(QTAtom parent, const dataElementNode& node, bool swap) {
        QTAtom g = groupAtom(parent, node.desc.group);
        if (!g) return false;
        QTAtom atom = 0;
        OSErr err = insertTag(g, kDicomElementAtom, node.desc.element, &atom);
        if (err != noErr) return fail(err);
        dataElementNode header = node;
        if (node.desc.length == kDicomUndefinedLength && std::strncmp(header.desc.vr, "OW", 2) == 0)
            std::memcpy(header.desc.vr, "OB", 2); // encapsulated pixel data are bytes
        if (!addHeaderAtom(atom, header)) return false;
        const char* path = stream.pathText();
        // Where the value stays and how it is encoded: without these atoms its frames could not be
        // found again, so each must be made.
        err =
            QTInsertChild(c, atom, kDicomMediaFileAtom, 0, 0, int32_t(std::strlen(path) + 1), path, nullptr);
        // The file as it is now: the value is read from it later only while it is still so.
        DicomMediaFileIdentity identity;
        if (err == noErr && fileIdentity(identity))
            err = QTInsertChild(c, atom, kDicomMediaIdentityAtom, 0, 0, sizeof identity, &identity, nullptr);
        if (err == noErr && syntax)
            err = QTInsertChild(c, atom, kDicomMediaSyntaxAtom, 0, 0, 4, &syntaxCode, nullptr);
        if (err == noErr && swap)
            err = QTInsertChild(c, atom, kDicomMediaSwapAtom, 0, 0, 0, nullptr, nullptr);
        const bool pixels = node.desc.group == 0x7FE0;
        if (err == noErr)
            err = QTInsertChild(c, atom, pixels ? kDicomMediaPixelsAtom : kDicomMediaWaveformAtom, 0, 1, 0,
                                nullptr, nullptr);
        QTAtom table = 0;
        if (err == noErr) err = QTInsertChild(c, atom, kDicomMediaSamplesAtom, 0, 0, 0, nullptr, &table);
        if (err != noErr) return fail(err);

        std::unique_ptr<KelvoDicomDataImagePixel> imagePixel;
        if (pixels && parent == 0) {
            std::unique_ptr<Kelvo_QTObj> view(tree->getObjValue(0x0028));
            if (view && view->isA("KelvoDicomDataImagePixel"))
                imagePixel.reset(static_cast<KelvoDicomDataImagePixel*>(view.release()));
        }

        if (node.desc.length != kDicomUndefinedLength) {
            QTAtom sample = 0;
            err = QTInsertChild(c, table, kKindSamples, 0, 0, 0, nullptr, &sample);
            if (err != noErr || !addHeaderAtom(sample, node)) return fail(err ? err : status);
            if (imagePixel) {
                uint32_t frameSize = imagePixel->size();
                // Uncompressed 4:2:2 frames keep one Cb and one Cr for each pair of pixels: two
                // samples a pixel, not the three the description counts.
                const char* photometric = imagePixel->PhotoInterpretation();
                if (photometric && std::strcmp(photometric, "YBR_FULL_422") == 0 &&
                    imagePixel->getUSValueProperty(0x0002) == 3)
                    frameSize = frameSize / 3 * 2;
                // Number of Frames says how many frames there are, whatever the value holds: a
                // frame the value ends inside has the bytes it holds, one past its end none.
                const uint64_t held = cutPixels >= 0 ? uint64_t(cutPixels) : uint64_t(node.desc.length);
                if (frameSize != 0 && node.desc.length > 0) {
                    const uint32_t frames = uint32_t(imagePixel->FramesCount());
                    auto* chunks = new KelvoDicomPixelData(frames, syntax, swap, path,
                                                           node.fpos.valuePosition, held, frameSize);
                    DicomMediaFileIdentity identity;
                    if (fileIdentity(identity)) chunks->sourceIdentity(identity);
                    tree->pixelData(chunks);
                }
            }
            if (cutPixels >= 0) return seek(fileSize) || fail(ioErr);
            return seek(node.fpos.valuePosition + node.desc.length) || fail(ioErr);
        }
        return loadFragments(table, node, imagePixel.get(), swap, path);
    }

    // Encapsulated pixel data: the basic offset table item, then one item per fragment, then the
    // sequence delimiter, all little endian.
    bool loadFragments(QTAtom table, const dataElementNode& node, KelvoDicomDataImagePixel* imagePixel,
                       bool swap, const char* path) {
        std::vector<Fragment> fragments;
        std::vector<uint32_t> offsets; // the basic offset table
        if (!readFragmentItems(table, node, fragments, offsets)) return false;
        if (!imagePixel || fragments.empty()) return true;
        const int32_t declared = imagePixel->FramesCount();
        const uint32_t frames = declared > 0 ? uint32_t(declared) : 1;
        FrameSpans spans;
        if (!framesByOffsetTable(fragments, offsets, frames, spans)) {
            spans.clear();
            framesWithoutTable(fragments, frames, spans);
        }
        addFragmentChunks(fragments, spans, swap, path);
        return true;
    }

    // The items of the value, each into an atom of the table: the offset table's entries and
    // every fragment's place, and whether it opens a compressed image.
    bool readFragmentItems(QTAtom table, const dataElementNode& node, std::vector<Fragment>& fragments,
                           std::vector<uint32_t>& offsets) {
        if (!seek(node.fpos.valuePosition)) return fail(ioErr);
        for (bool first = true;; first = false) {
            dataElementNode item;
            if (!_readNextDataElementNode(item, true, false, fileSize)) return false;
            if (item.desc.group != 0xFFFE) return fail(kDicomBadPosition);
            if (item.desc.element == 0xE0DD) return true;
            if (item.desc.element != 0xE000 || item.desc.length == kDicomUndefinedLength)
                return fail(kDicomBadPosition);
            QTAtom atom = 0;
            OSErr err = QTInsertChild(c, table, first ? kKindItem : kFragmentAtom, 0, 0, 0, nullptr, &atom);
            if (err != noErr || !addHeaderAtom(atom, item)) return fail(err ? err : status);
            if (first) {
                for (uint32_t i = 0; i + 4 <= item.desc.length; i += 4) {
                    uint8_t b[4];
                    if (get(b, 4) != 4) return fail(kKelvoElementUnreadable);
                    offsets.push_back(platform::loadLE32(b));
                }
            } else {
                if (item.desc.length == 0) return fail(kDicomZeroFragment);
                uint8_t marker[2] = {};
                bool opens = item.desc.length >= 2 && get(marker, 2) == 2 && marker[0] == 0xFF &&
                             (marker[1] == 0xD8 || marker[1] == 0x4F);
                fragments.push_back(
                    {item.fpos.elementPosition, item.fpos.valuePosition, item.desc.length, opens});
            }
            if (!seek(item.fpos.valuePosition + item.desc.length)) return fail(ioErr);
        }
    }

    // Each frame is the span of its own fragments, whatever the syntax says: every chunk then
    // lies inside the pixel data value, and so inside the file.
    void addFragmentChunks(const std::vector<Fragment>& fragments, const FrameSpans& spans, bool swap,
                           const char* path) {
        auto* chunks = new KelvoDicomPixelData(uint32_t(spans.size()), syntax, swap, path, true);
        DicomMediaFileIdentity identity;
        if (fileIdentity(identity)) chunks->sourceIdentity(identity);
        for (uint32_t i = 0; i < spans.size(); ++i) {
            const Fragment& a = fragments[spans[i].first];
            const Fragment& z = fragments[spans[i].second];
            uint64_t span = uint64_t(z.value + z.length - a.value);
            chunks->setChunkInfo(a.value, span > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(span), i);
        }
        tree->pixelData(chunks);
    }
};

bool KelvoDicomInputFileBinary::_readHeader() {
    bool part10 = false;
    _status = _isDicomStream(part10);
    if (_status != 0) return false;
    _header.reset();
    if (!part10) {
        _header.reset(KelvoDicomDataHeader::createACRNemaHeader());
        if (_rawExplicit)
            _header->XFerSyntax(
                const_cast<char*>(_rawBigEndian ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2.1"));
        _header->syntaxImplied(true);
        _needSwap = _header->Swap();
        _isImplicit = _header->Implicit();
        return headerMade();
    }
    // The meta group is read into an empty header: nothing the file does not hold is added.
    _header.reset(KelvoDicomDataHeader::createEmpty());
    // Only element headers are read through the reader here: it needs no tree.
    Reader r{*this, _stream, _fileSize, nullptr, nullptr};
    // Little endian, explicit VR when its first element names one (old files have it implicit).
    bool metaImplicit = false;
    {
        uint8_t b[6];
        if (fseeko(_stream, off_t(_metaAt), SEEK_SET) == 0 && std::fread(b, 1, 6, _stream) == 6)
            metaImplicit = !namesVR(b + 4);
    }
    std::set<uint16_t> seen; // a repeated meta element keeps its first value, as in data sets
    int64_t next = _metaAt;
    // Where the group length, when the group starts with one, ends the group.
    int64_t end = -1;
    // Without a group length, a big-endian data set can start with bytes that read as a meta
    // element little endian (group 0x0200 reads as 0x0002): such an element ends the group when
    // it does not follow the last one in tag order or is no meta element the dictionary knows.
    bool bigEndianDataSet = false;
    bool syntaxKnown = false;
    int32_t lastElement = -1;
    while (next < _fileSize) {
        // The tag is peeked first: the data set after the meta group may be in another encoding.
        // The reader is where the last value ended, and the peeked bytes are put back where they
        // were read from: no seek (each one a system call) is needed in between.
        uint8_t peek[6];
        const size_t peeked = r.seek(next) ? std::fread(peek, 1, 6, _stream) : 0;
        if (peeked < 4 || platform::loadLE16(peek) != 0x0002) break;
        const uint16_t element = platform::loadLE16(peek + 2);
        const dicmDictEntry* known = DicmDict_Tag(0x0002, element, 0);
        if (end < 0 && bigEndianDataSet && (int32_t(element) <= lastElement || known == nullptr)) break;
        const bool pastEnd = end >= 0 && next >= end;
        if (pastEnd) {
            // Past a group length that is too short, a little-endian data set holds no element of
            // group 0x0002: what follows in the meta group's encoding is a meta element, as
            // pydicom and DCMTK read it. A big-endian data set's first group 0x0200 reads as
            // 0x0002 here: unless the data set is known to be little endian, only an element the
            // dictionary names, in tag order and under its own VR, is taken for a meta element.
            const bool namedVR = peeked == 6 && namesVR(peek + 4);
            if (metaImplicit ? namedVR : !namedVR) break;
            if ((!syntaxKnown || bigEndianDataSet) &&
                (!known || int32_t(element) <= lastElement ||
                 (!metaImplicit && std::memcmp(known->vr, peek + 4, 2) != 0)))
                break;
        }
        bool back = true;
        for (int i = int(peeked) - 1; i >= 0 && back; --i)
            back = std::ungetc(peek[i], _stream) != EOF;
        if (!back) fseeko(_stream, off_t(next), SEEK_SET);
        dataElementNode node;
        const bool read = r._readNextDataElementNode(node, metaImplicit, false, _fileSize);
        const char vr[3] = {node.desc.vr[0], node.desc.vr[1], 0};
        // The meta group holds no sequences. Past its group length, what cannot be a meta element
        // is left to the data set.
        const bool meta = read && node.desc.length != kDicomUndefinedLength && std::strcmp(vr, "SQ") != 0;
        if (!meta && pastEnd) {
            r.status = 0;
            break;
        }
        if (!meta) {
            _status = read ? int32_t(kKelvoElementUnreadable) : r.status;
            return false;
        }
        next = node.fpos.valuePosition + node.desc.length;
        lastElement = element;
        if (!seen.insert(node.desc.element).second) continue;
        KelvoDicomDataNode value;
        if (node.desc.length > 0)
            KelvoDicomDataNode::read(_stream, node.desc, node.fpos, false, value, _fileSize);
        else
            value.init(vr);
        if (value.Error() != 0) {
            _status = readingStatus(value.Error());
            return false;
        }
        // The group length counts the bytes after its own element; stored as UL or, by some
        // writers, as US (never a number of another VR read as a UL, see numbersOfAnotherVR).
        if (element == 0x0000 && node.fpos.elementPosition == _metaAt && value.qtObjIsValid() &&
            !Reader::retyped(node)) {
            if (std::strcmp(vr, "UL") == 0 && node.desc.length == 4) end = next + int64_t(value.ulValue(0));
            if (std::strcmp(vr, "US") == 0 && node.desc.length == 2) end = next + int64_t(value.usValue(0));
        }
        if (value.qtObjIsValid()) _header->setProperty(node.desc.element, vr, value);
        if (element == 0x0010) {
            _header->setupEncodingRules();
            bigEndianDataSet = _header->BigEndian();
            syntaxKnown = true;
        }
    }
    fseeko(_stream, off_t(next), SEEK_SET);
    _header->setupEncodingRules();
    _needSwap = _header->Swap();
    _isImplicit = _header->Implicit();
    if (!_header->qtObjIsValid()) {
        // No transfer syntax: the first element of the data set tells explicit from implicit.
        uint8_t b[6];
        bool explicitVR =
            std::fread(b, 1, 6, _stream) == 6 && DicmDict_VRInfo(std::string((char*)b + 4, 2).c_str());
        fseeko(_stream, off_t(next), SEEK_SET);
        _header->XFerSyntax(const_cast<char*>(explicitVR ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2"));
        _header->syntaxImplied(true);
        _needSwap = _header->Swap();
        _isImplicit = _header->Implicit();
    }
    return headerMade();
}

// A header still without a transfer syntax after reading is one whose values could not be
// stored (every path above gives it one): a missing object, never a quiet stop before the data
// set that would read as a success.
bool KelvoDicomInputFileBinary::headerMade() {
    if (_header && _header->qtObjIsValid()) return true;
    if (_status == 0) _status = memFullErr;
    return false;
}

// Whether the data set at the current position begins with two little-endian implicit-VR
// elements: neither header names a VR where an explicit one would, the first's 32-bit length
// keeps it inside the file and the second's tag follows it in order. One nameless VR alone (two
// spaces, say) is an explicit element of its own and is read so.
bool KelvoDicomInputFileBinary::startsImplicit() {
    const off_t start = ftello(_stream);
    if (start < 0) return false;
    auto header = [&](int64_t at, uint8_t b[8]) {
        return at + 8 <= _fileSize && fseeko(_stream, off_t(at), SEEK_SET) == 0 &&
               std::fread(b, 1, 8, _stream) == 8;
    };
    auto namesNoVR = [](const uint8_t* b) {
        const char vr[3] = {char(b[4]), char(b[5]), 0};
        return !DicmDict_VRInfo(vr) && !(b[4] >= 'A' && b[4] <= 'Z' && b[5] >= 'A' && b[5] <= 'Z');
    };
    uint8_t first[8], second[8];
    bool implicit = false;
    if (header(start, first) && platform::loadLE16(first) != 0xFFFE && namesNoVR(first)) {
        const uint32_t length = platform::loadLE32(first + 4);
        const int64_t next = int64_t(start) + 8 + int64_t(length);
        const uint32_t tag = uint32_t(platform::loadLE16(first)) << 16 | platform::loadLE16(first + 2);
        if (length != kDicomUndefinedLength && next <= _fileSize && header(next, second) &&
            namesNoVR(second)) {
            const uint32_t after =
                uint32_t(platform::loadLE16(second)) << 16 | platform::loadLE16(second + 2);
            implicit = after > tag;
        }
    }
    fseeko(_stream, start, SEEK_SET);
    return implicit;
}

void KelvoDicomInputFileBinary::_readDataSet(KelvoDicomDataTree& tree) {
    if (!_stream || !_header) return;
    char uid[80] = {};
    _header->getStringValueProperty(0x0010, uid, sizeof uid);
    const dicmXferSyntaxInfo* syntax = DicmDict_XFerSyntax(uid);
    // A syntax nobody knows, or a deflated one, cannot be read element by element.
    if (!syntax || std::strcmp(uid, "1.2.840.10008.1.2.1.99") == 0 ||
        std::strcmp(uid, "1.2.840.10008.1.2.4.95") == 0) {
        _status = kDicomUnknownSyntax;
        tree.Clear();
        return;
    }
    // A little-endian data set written in implicit VR under an explicit syntax (some converters
    // do so) is read as it was written, as pydicom and GDCM read it.
    const bool implicitAfterAll = !_isImplicit && !_needSwap && startsImplicit();
    Reader r{*this, _stream, _fileSize, &tree, tree.Dictionary()};
    r.tracking = true;
    r.syntax = syntax;
    r.syntaxCode = syntax->id;
    bool ok = r.readElements(0, _fileSize, true, _isImplicit || implicitAfterAll, _needSwap, 0, 0);
    _status = ok ? 0 : (r.status ? r.status : kKelvoElementUnreadable);
    if (!ok) tree.Clear();
    // Everything else was read: the tree stays, its pixels shown as far as they go, and the read
    // answers that they are incomplete (nothing writes the tree as if it were whole).
    else if (r.cutPixels >= 0)
        _status = kDicomPixelsIncomplete;
}

// ---------------------------------------------------------------------------------------------
// The header of a file, read by the binary reader.

KelvoDicomDataHeader* KelvoDicomDataHeader::openFile(const char* path) {
    int32_t status = 0;
    return openFile(path, status);
}

KelvoDicomDataHeader* KelvoDicomDataHeader::openFile(const char* path, int32_t& status) {
    status = 0;
    if (!path) {
        status = paramErr;
        return nullptr;
    }
    KelvoDicomInputFileBinary in(path);
    if (!in.qtObjIsValid()) {
        status = in.Error() ? in.Error() : paramErr;
        return nullptr;
    }
    std::unique_ptr<KelvoDicomDataHeader> header(in.readHeader());
    status = in.Error();
    if (status != 0) return nullptr;
    return header.release();
}
