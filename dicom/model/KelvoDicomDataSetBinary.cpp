// The DICOM binary form of a data set's elements, and the sizes it takes.
//
// Elements held in memory are put out straight from the atoms that hold their values, without a
// node copy of each: their tag, header and value are gathered in one buffer that goes to the file
// a block at a time. Whatever that shortcut does not cover exactly (values of unusual shape,
// lengths the header cannot say) goes through the element's node, which remains the reference for
// every byte. Values kept in their source file are copied from it a block at a time, never held
// whole.
#include "KelvoDicomDataSet.h"
#include "KelvoDicomDictionaries.h"

#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformOwned.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// How a VR's bytes are read: as text, as a UID (spaces dropped, a NUL pad), as tags, as numbers
// of 2, 4 or 8 bytes, or as plain bytes, which read alike as numbers of any size in little
// endian (the tags of "OB or OW" and "US or OW" are both).
char readingKind(const char* vr) {
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    if (std::strncmp(vr, "AT", 2) == 0) return 'a';
    if (std::strncmp(vr, "UI", 2) == 0) return 'u';
    if (info && info->format == kDicmFormatString) return 't';
    const size_t size = DicmUtils_NumberSize(vr);
    return size != 0 ? char('0' + size) : 'b';
}

// Whether an element stored as `stored` reads back otherwise under the dictionary's `vr`: text
// read as a UID loses its spaces, text read as numbers, or numbers of one size as another, mean
// other values. Bytes kept as UN are read with the dictionary's VR already.
bool readsOtherwise(const char* stored, const char* vr) {
    if (!stored || std::strncmp(stored, "UN", 2) == 0 || std::strncmp(vr, "UN", 2) == 0) return false;
    const char a = readingKind(stored), b = readingKind(vr);
    // Bytes read as text or a UID lose their trailing spaces and NULs.
    if (a == 'b') return b == 't' || b == 'u';
    return a != b && b != 'b';
}

// Whether an implicit syntax cannot carry the element as it is stored. Its readers take the VR
// from the dictionary, so what is written must read back as the same element under that VR: a
// sequence tag reads anything but items as items, a tag of another VR reads a sequence's items as
// bytes of its own VR (private and unknown tags, read as UN, take either), numbers whose bytes do
// not fill their last number would lose the bytes left over, and an element stored under a VR
// that reads its bytes otherwise (readsOtherwise) would change its values. Signed or unsigned,
// the tags of several number VRs have numbers of the same size.
bool implicitCannotHold(uint16_t group, uint16_t element, bool sequence, uint32_t length,
                        const char* stored = nullptr) {
    char vr[3] = {};
    KelvoDicomStandardDictionaryUtils::implicitVRForTag(AttributeTagRecord{group, element}, false, vr);
    const bool sequenceTag = std::strncmp(vr, "SQ", 2) == 0;
    if (sequence) return !sequenceTag && std::strncmp(vr, "UN", 2) != 0;
    // Bytes of OB go out with their padding byte, which makes whole words of "OB or OW" values.
    const bool paddedBytes = stored && std::strncmp(stored, "OB", 2) == 0 && std::strncmp(vr, "OW", 2) == 0;
    const uint32_t read = paddedBytes ? length + (length & 1) : length;
    return sequenceTag || KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(vr, read) ||
           (stored && KelvoDicomStandardDictionaryUtils::leavesPartOfANumber(stored, length)) ||
           readsOtherwise(stored, vr);
}

// Bytes gathered for the file; sent once the block is full or before anything else writes to it.
class OutputBlock {
  public:
    explicit OutputBlock(FILE* file) : _file(file), _bytes(buffer()) {}
    ~OutputBlock() { flush(); }
    OutputBlock(const OutputBlock&) = delete;
    OutputBlock& operator=(const OutputBlock&) = delete;

    std::vector<uint8_t>& bytes() { return _bytes; }

    void flushIfFull() {
        if (_bytes.size() >= kBlock) flush();
    }

    void flush() {
        if (!_bytes.empty()) std::fwrite(_bytes.data(), 1, _bytes.size(), _file);
        _bytes.clear();
        // A large value leaves no large buffer behind it.
        if (_bytes.capacity() > 4 * kBlock) std::vector<uint8_t>().swap(_bytes);
    }

  private:
    static constexpr size_t kBlock = 0x10000;

    // One buffer for the thread, reused from data set to data set: the many small data sets of
    // the items of a sequence allocate nothing. Nested data sets find it empty, since each block
    // is flushed before anything else writes to the file.
    static std::vector<uint8_t>& buffer() {
        thread_local std::vector<uint8_t> bytes;
        return bytes;
    }

    FILE* _file;
    std::vector<uint8_t>& _bytes;
};

void put16(uint8_t* p, uint16_t v, bool big) {
    big ? platform::storeBE16(p, v) : platform::storeLE16(p, v);
}

void put32(uint8_t* p, uint32_t v, bool big) {
    big ? platform::storeBE32(p, v) : platform::storeLE32(p, v);
}

void reverse(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n / 2; ++i)
        std::swap(p[i], p[n - 1 - i]);
}

bool isRawFormat(uint32_t format) {
    return format == kDicmFormatOB || format == kDicmFormatOW || format == kDicmFormatOF;
}

// Appends the element whose values lie under `data` to `out` as its node writes it (KelvoDicomDataNode::read,
// then flushToBinary after the tag): the values are read where they lie and turned into the output's byte
// order in place. False, with `out` as it was, for any element the node would write in another way: no
// values, an unknown VR, text in more than one value, an empty part, numbers of another size than their VR's,
// or a length the element's header cannot hold (the node writes such a value as UN).
bool appendHeldElement(std::vector<uint8_t>& out, QTAtomContainer c, QTAtom data, uint16_t group,
                       uint16_t element, const char* vr, const dicmVRInfo* info, uint32_t flags) {
    if (!data || !info) return false;
    const uint32_t format = info->format;
    // Held one number an atom (US ... FD, AT), or as raw bytes.
    const size_t width = DicmUtils_HeldNumberSize(vr, info);
    const bool text = format == kDicmFormatString;
    const bool raw = isRawFormat(format);
    if (!text && !raw && width == 0) return false;

    const bool big = (flags & kDicomWriteBigEndian) != 0;
    const bool implicit = (flags & kDicomWriteImplicitVR) != 0;
    // Values are held in the host's byte order.
    const bool swap = big == platform::kHostIsLittleEndian;
    const size_t headerSize = implicit || info->headerLength == 8 ? 4 : 8;
    const size_t mark = out.size();
    out.resize(mark + 4 + headerSize);
    put16(out.data() + mark, group, big);
    put16(out.data() + mark + 2, element, big);
    const size_t valueAt = out.size();

    auto refuse = [&] {
        out.resize(mark);
        return false;
    };
    int32_t count = 0;
    bool oddBytes = false;
    QTAtom value = 0;
    while (DicmUtils_NextValueAtom(c, data, value)) {
        int32_t size = 0;
        Ptr p = nullptr;
        if (QTGetAtomDataPtr(c, value, &size, &p) != noErr || size < 0 || (size > 0 && !p)) return refuse();
        ++count;
        if (width != 0 && count == 1 && size_t(size) % 2 == 1 && (size_t(size) + 1) % width == 0) {
            // Bytes of an odd value held as UN (little endian), whose padding byte completes its
            // last number (see paddedNumbersVR): the only part. Padded, they are the numbers a UN
            // of the tag reads as, each turned whole into the output's order.
            const size_t at = out.size();
            out.insert(out.end(), p, p + size);
            out.push_back(0);
            if (big) DicmUtils_SwapNumbers(out.data() + at, size_t(size) + 1, width, format == kDicmFormatAT);
            oddBytes = true;
        } else if (width != 0) {
            if (size_t(size) != width || oddBytes) return refuse();
            const size_t at = out.size();
            out.insert(out.end(), p, p + size);
            if (swap) {
                if (format == kDicmFormatAT) {
                    reverse(out.data() + at, 2);
                    reverse(out.data() + at + 2, 2);
                } else {
                    reverse(out.data() + at, width);
                }
            }
        } else {
            // Raw data in any number of parts is their bytes in order; text is one value.
            if ((text && count > 1) || size == 0) return refuse();
            out.insert(out.end(), p, p + size);
        }
    }
    if (count == 0) return refuse();
    const uint64_t held = out.size() - valueAt;
    if (held > 0xFFFFFFFEu) return refuse();
    if (text) {
        // The terminating NUL goes; a text of odd length takes its padding in its place.
        if (held % 2 == 0)
            out.back() = std::strncmp(info->vr, "UI", 2) == 0 ? 0 : ' ';
        else
            out.pop_back();
    } else if (raw) {
        // An odd value of words goes out as words only where its padding byte completes the last
        // (see paddedNumbersVR): that word is turned with the others.
        if (held % 2 == 1) out.push_back(0);
        if (swap)
            DicmUtils_SwapRawWords(out.data() + valueAt, out.size() - valueAt,
                                   DicmUtils_RawWordSize(info->vr));
    }
    const uint64_t length = out.size() - valueAt;
    uint8_t* header = out.data() + mark + 4;
    if (implicit) {
        put32(header, uint32_t(length), big);
    } else if (headerSize == 4) {
        if (length > 0xFFFF) return refuse();
        header[0] = uint8_t(info->vr[0]);
        header[1] = uint8_t(info->vr[1]);
        put16(header + 2, uint16_t(length), big);
    } else {
        header[0] = uint8_t(info->vr[0]);
        header[1] = uint8_t(info->vr[1]);
        header[2] = header[3] = 0;
        put32(header + 4, uint32_t(length), big);
    }
    return true;
}

bool bigOut(uint32_t flags) {
    return (flags & kDicomWriteBigEndian) != 0;
}

// Whether an element of the VR has the short explicit header (a 16-bit length). A VR nobody knows
// is written with that form, as the node writes an empty value of it.
bool shortHeader(const char* vr, uint32_t flags) {
    if (flags & kDicomWriteImplicitVR) return false;
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    return !info || info->headerLength == 8;
}

// Bytes of an element header after the tag in the output encoding, for a value of `length` bytes:
// one too long for a 16-bit length goes out as UN, with the long header.
uint32_t headerBytes(const char* vr, uint64_t length, uint32_t flags) {
    if (flags & kDicomWriteImplicitVR) return 4;
    if (!shortHeader(vr, flags)) return 8;
    return DicmUtils_WrittenAsUN(DicmDict_VRInfo(vr), length, false) ? 8 : 4;
}

// The file that holds an element's value, with the element's header and the file's encoding.
struct MediaSource {
    std::string path;
    qtAtomNodeHeader header{};
    bool bigEndian = false; // the values in the source file are big endian
    bool ok = false;
};

MediaSource mediaSource(QTAtomContainer c, QTAtom atom, int32_t& status) {
    MediaSource m;
    QTAtom file = QTFindChildByIndex(c, atom, kDicomMediaFileAtom, 1, nullptr);
    if (!file) {
        status = cannotFindAtomErr;
        return m;
    }
    int32_t size = 0;
    Ptr p = nullptr;
    if (QTGetAtomDataPtr(c, file, &size, &p) != noErr || size == 0) {
        status = cannotFindAtomErr;
        return m;
    }
    m.path.assign(p, strnlen(p, size_t(size)));
    if (!DicmUtils_NodeInfo(m.header, c, atom, status)) return m;
    m.bigEndian = QTFindChildByIndex(c, atom, kDicomMediaSwapAtom, 1, nullptr) != 0;
    m.ok = true;
    return m;
}

// Walks the fragments of an encapsulated value (items up to the sequence delimiter, always
// little endian); calls `visit` with each item's tag element, length and value position. False
// when the walk leaves the file or meets anything else.
template <class Visit> bool walkFragments(FILE* f, int64_t position, int64_t fileSize, Visit&& visit) {
    for (int guard = 0; guard < 1 << 24; ++guard) {
        uint8_t h[8];
        if (position + 8 > fileSize || fseeko(f, off_t(position), SEEK_SET) != 0 ||
            std::fread(h, 1, 8, f) != 8)
            return false;
        uint16_t group = platform::loadLE16(h), element = platform::loadLE16(h + 2);
        uint32_t length = platform::loadLE32(h + 4);
        if (group != 0xFFFE) return false;
        if (element == 0xE0DD) return visit(element, 0u, position + 8);
        if (element != 0xE000 || length == kDicomUndefinedLength || int64_t(length) > fileSize - position - 8)
            return false;
        if (!visit(element, length, position + 8)) return false;
        position += 8 + int64_t(length);
    }
    return false;
}

thread_local uint64_t gIndirectWrites = 0;

} // namespace

void DicomUtils_WriteTag(FILE* file, uint32_t flags, uint16_t group, uint16_t element) {
    uint8_t t[4];
    if (bigOut(flags)) {
        platform::storeBE16(t, group);
        platform::storeBE16(t + 2, element);
    } else {
        platform::storeLE16(t, group);
        platform::storeLE16(t + 2, element);
    }
    std::fwrite(t, 1, 4, file);
}

uint64_t DicomUtils_IndirectBinaryWrites() {
    return gIndirectWrites;
}

void DicomUtils_NoteIndirectBinaryWrite() {
    ++gIndirectWrites;
}

void KelvoDicomDataSet::flushBinaryContent(FILE* file, uint32_t flags) {
    OutputBlock block(file);
    // Made for the first value not copied straight from its atoms: a data set whose values all
    // are (a sequence's small items) makes no node.
    std::optional<KelvoDicomDataNode> node;
    int32_t firstError = 0;
    QTAtom child = 0;
    QTAtomType type = 0;
    uint16_t element = 0;
    while (nextElementAtom(child, type, element)) {
        if (type == kDicomSequenceAtom) {
            if ((flags & kDicomWriteImplicitVR) && implicitCannotHold(_group, element, true, 0)) {
                if (firstError == 0) firstError = paramErr;
                continue;
            }
            block.flush();
            DicomUtils_WriteTag(file, flags, _group, element);
            KelvoDicomDataItemGroup sequence(_container, child, KelvoAtomView::borrowed);
            sequence.flushToBinary(file, &flags);
            if (sequence.Error() != 0 && firstError == 0) firstError = sequence.Error();
            continue;
        }
        // The element's header record and its values, found in one pass over its few children.
        QTAtom headerAtom = 0, data = 0;
        QTAtom part = 0;
        while (QTNextChildAnyType(_container, child, part, &part) == noErr && part) {
            const QTAtomType kind = DicmUtils_AtomType(_container, part);
            if (kind == kDicomNodeHeaderAtom && !headerAtom)
                headerAtom = part;
            else if (kind == kDicomNodeDataAtom && !data)
                data = part;
        }
        qtAtomNodeHeader header{};
        int32_t size = 0;
        Ptr p = nullptr;
        bool haveHeader = headerAtom && QTGetAtomDataPtr(_container, headerAtom, &size, &p) == noErr && p &&
                          size == int32_t(sizeof header);
        if (haveHeader) {
            std::memcpy(&header, p, sizeof header);
        } else {
            int32_t headerStatus = 0;
            haveHeader = DicmUtils_NodeInfo(header, _container, child, headerStatus);
        }
        char vr[3] = {header.vr[0], header.vr[1], 0};
        const dicmVRInfo* info = DicmDict_VRInfo(vr);
        // A file that no reader could read back as it was is not written: in an implicit syntax
        // numbers of no whole count have no VR to go out as.
        if (haveHeader && (textInParts(_container, data, info) ||
                           ((flags & kDicomWriteImplicitVR) &&
                            implicitCannotHold(_group, element, false, header.length, vr)))) {
            if (firstError == 0) firstError = paramErr;
            continue;
        }
        if (haveHeader) {
            writtenVR(vr, _group, element, header.length, flags);
            if (vr[0] != header.vr[0] || vr[1] != header.vr[1]) info = DicmDict_VRInfo(vr);
        }
        if (haveHeader &&
            appendHeldElement(block.bytes(), _container, data, _group, element, vr, info, flags)) {
            block.flushIfFull();
            continue;
        }
        block.flush();
        DicomUtils_NoteIndirectBinaryWrite();
        // A value kept in its file is copied from there a block at a time: read into a node, it
        // would be held whole (twice, with the node's own copy).
        const bool heldValues = data && QTCountChildrenOfType(_container, data, kDicomNodeValueAtom) > 0;
        if (!heldValues && isMediaElement(child, false, 0)) {
            writeMediaElement(file, child, flags);
            if (_status != noErr && firstError == 0) firstError = _status;
            continue;
        }
        bool haveNode = false;
        if (haveHeader) {
            if (!node) node.emplace();
            KelvoDicomDataNode::read(_container, child, vr, *node);
            haveNode = node->qtObjIsValid();
        }
        DicomUtils_WriteTag(file, flags, _group, element);
        writeValueOrEmpty(file, flags, haveNode ? &*node : nullptr, vr);
    }
    // A value that could not be copied stays reported; the walk's own steps do not hide it.
    _status = firstError != 0 ? firstError : (child == 0 ? int32_t(noErr) : _status);
}

// ---------------------------------------------------------------------------------------------
// Group lengths, sizes and values kept in their files

void KelvoDicomDataSet::writeGroupLength(FILE* file, uint32_t flags) {
    // The length of what follows as it will be written: nested data sets carry their own group
    // lengths too when the flags ask for them.
    uint64_t size = binaryContentSize(flags);
    const uint32_t value = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
    KelvoDicomDataNode length;
    if (borrowed()) {
        // A view writes what it reads and leaves the source as it was.
        length = KelvoDicomDataNode("UL");
        length.ulValueSet(value, -1);
    } else {
        setULValueProperty(0, value);
        getProperty(0, length);
    }
    if (length.valueCount() == 0) return;
    DicomUtils_WriteTag(file, flags, _group, 0);
    uint8_t f = uint8_t(flags);
    length.flushToBinary(file, &f);
}

void KelvoDicomDataSet::flushToBinary(FILE* file, const void* flags) {
    if (!file) {
        _status = paramErr;
        return;
    }
    uint32_t f = flags ? *static_cast<const uint32_t*>(flags) : 0;
    if (f & kDicomWriteGroupLength) writeGroupLength(file, f);
    flushContent(file, dicmIOformatBinary, f);
}

uint64_t KelvoDicomDataSet::mediaElementSize(QTAtom atom, uint32_t flags) {
    int32_t status = 0;
    MediaSource m = mediaSource(_container, atom, status);
    if (!m.ok) return 0;
    char vr[3] = {m.header.vr[0], m.header.vr[1], 0};
    // Whether it goes out as UN or under its tag's VR (see paddedNumbersVR), its header is as long.
    explicitVR(vr, m.header.length, flags);
    if (m.header.length != kDicomUndefinedLength) {
        // An odd value is written with its padding byte.
        const uint64_t length = uint64_t(m.header.length) + (m.header.length & 1);
        return 4 + headerBytes(vr, length, flags) + length;
    }
    uint64_t size = 4 + headerBytes(vr, 0, flags);
    OwnedFile f(DicmUtils_OpenMediaFile(_container, atom, m.path.c_str(), status));
    if (!f) return size;
    struct stat st {};
    fstat(fileno(f.get()), &st);
    walkFragments(f.get(), m.header.valuePosition, int64_t(st.st_size),
                  [&](uint16_t, uint32_t length, int64_t) {
                      size += 8 + uint64_t(length);
                      return true;
                  });
    return size;
}

void KelvoDicomDataSet::writeMediaElement(FILE* out, QTAtom atom, uint32_t flags) {
    int32_t status = 0;
    MediaSource m = mediaSource(_container, atom, status);
    if (!m.ok) {
        _status = status;
        return;
    }
    OwnedFile owned(DicmUtils_OpenMediaFile(_container, atom, m.path.c_str(), status));
    FILE* in = owned.get();
    if (!in) {
        _status = status; // gone, or changed since it was read: never another file's bytes
        return;
    }
    struct stat st {};
    fstat(fileno(in), &st);
    const int64_t fileSize = int64_t(st.st_size);
    char vr[3] = {m.header.vr[0], m.header.vr[1], 0};
    const uint16_t element = DicmUtils_NumberForAtomID(DicmUtils_AtomID(_container, atom));
    const bool undefined = m.header.length == kDicomUndefinedLength;
    // The numbers of any number VR (a tag's group and element apart) are turned into the output's
    // byte order by their own size, even when bytes that do not fill the last one make the value
    // go out as UN (little endian).
    size_t number = DicmUtils_NumberSize(vr);
    const bool tag = std::strncmp(vr, "AT", 2) == 0;
    // UN bytes marked big endian are numbers of another size kept as they lie in a big-endian file.
    const bool orderKnown = std::strncmp(vr, "UN", 2) != 0 || !m.bigEndian;
    explicitVR(vr, m.header.length, flags);
    // Odd bytes going out as the numbers of the tag's VR (see paddedNumbersVR) are those numbers,
    // the padding byte the high byte of the last: only where the order they lie in is known.
    const bool paddedNumbers = orderKnown && std::strncmp(vr, "UN", 2) == 0 && [&] {
        paddedNumbersVR(vr, _group, element, m.header.length, flags);
        return std::strncmp(vr, "UN", 2) != 0;
    }();
    if (paddedNumbers) number = DicmUtils_NumberSize(vr);
    // Check the whole value is still there before writing a byte of it.
    bool complete = undefined ? walkFragments(in, m.header.valuePosition, fileSize,
                                              [](uint16_t, uint32_t, int64_t) { return true; })
                              : m.header.valuePosition >= 0 &&
                                    int64_t(m.header.length) <= fileSize - m.header.valuePosition;
    if (!complete) {
        _status = kKelvoElementUnreadable;
        return;
    }
    // An odd value (one a delimiter closes at once in its file) takes a padding byte, as every
    // value written does: an odd length is not DICOM.
    const bool pad = !undefined && (m.header.length & 1) != 0;
    const uint32_t length = undefined ? kDicomUndefinedLength : m.header.length + (pad ? 1 : 0);
    // Too long for its 16-bit length: UN, whose value is little endian whatever the syntax.
    uint8_t h[8];
    bool asUN = false;
    const size_t headerSize =
        DicmUtils_ElementHeader(h, vr, length, (flags & kDicomWriteImplicitVR) != 0, bigOut(flags), asUN);
    if (headerSize == 0) {
        _status = paramErr; // no two-byte length says "undefined"
        return;
    }
    const bool bigValue = asUN ? false : bigOut(flags);
    DicomUtils_WriteTag(out, flags, _group, element);
    if (std::fwrite(h, 1, headerSize, out) != headerSize) {
        _status = ioErr;
        return;
    }
    // What failed: the source (its element cannot be read any more) or the output.
    int32_t failure = 0;
    // Every byte of the buffer is read into before it is written: it is never cleared first.
    std::unique_ptr<uint8_t[]> chunk;
    size_t chunkSize = 0;
    auto copy = [&](int64_t from, uint64_t size, bool swapWords) {
        if (fseeko(in, off_t(from), SEEK_SET) != 0) {
            failure = kKelvoElementUnreadable;
            return false;
        }
        const size_t block = size < kDicomKeptValueBlock ? size_t(size) : kDicomKeptValueBlock;
        if (chunkSize < block) {
            chunk = std::make_unique_for_overwrite<uint8_t[]>(block);
            chunkSize = block;
        }
        while (size > 0) {
            const size_t want = size < kDicomKeptValueBlock ? size_t(size) : kDicomKeptValueBlock;
            if (std::fread(chunk.get(), 1, want, in) != want) {
                failure = kKelvoElementUnreadable;
                return false;
            }
            if (swapWords) DicmUtils_SwapNumbers(chunk.get(), want, number, tag);
            if (std::fwrite(chunk.get(), 1, want, out) != want) {
                failure = ioErr;
                return false;
            }
            size -= want;
        }
        return true;
    };
    if (!undefined && paddedNumbers && bigValue) {
        // Big endian, the last number's padding byte comes first.
        uint8_t last = 0;
        if (copy(m.header.valuePosition, m.header.length - 1, m.bigEndian != bigValue)) {
            if (std::fread(&last, 1, 1, in) != 1)
                failure = kKelvoElementUnreadable;
            else if (std::fputc(0, out) == EOF || std::fputc(last, out) == EOF)
                failure = ioErr;
        }
    } else if (!undefined) {
        // Numbers change byte order with the output, as those held in memory do; bytes never.
        if (copy(m.header.valuePosition, m.header.length, m.bigEndian != bigValue) && pad &&
            std::fputc(0, out) == EOF)
            failure = ioErr;
    } else {
        // The fragments were found whole before the header went out: one that cannot be walked
        // now is a source that changed under the copy.
        const bool walked = walkFragments(
            in, m.header.valuePosition, fileSize, [&](uint16_t item, uint32_t size, int64_t value) {
                DicomUtils_WriteTag(out, flags, 0xFFFE, item);
                uint8_t l[4];
                bigOut(flags) ? platform::storeBE32(l, size) : platform::storeLE32(l, size);
                if (std::fwrite(l, 1, 4, out) != 4) {
                    failure = ioErr;
                    return false;
                }
                return item == 0xE0DD || copy(value, size, false);
            });
        if (!walked && failure == 0) failure = kKelvoElementUnreadable;
    }
    owned.reset();
    if (failure != 0)
        _status = failure;
    else if (std::ferror(out))
        _status = ioErr;
}

uint64_t KelvoDicomDataSet::binaryContentSize(uint32_t flags) {
    if (!_container) return 0;
    uint64_t size = 0;
    QTAtom child = 0;
    while (QTNextChildAnyType(_container, _root, child, &child) == noErr && child) {
        QTAtomType type = DicmUtils_AtomType(_container, child);
        QTAtomID id = DicmUtils_AtomID(_container, child);
        if (id == kDicomZeroID) continue;
        if (type == kDicomSequenceAtom) {
            KelvoDicomDataItemGroup sequence(_container, child, KelvoAtomView::borrowed);
            size += 4 + sequence.binarySize(flags);
            continue;
        }
        if (type != kDicomElementAtom) continue;
        qtAtomNodeHeader header{};
        int32_t status = 0;
        bool haveHeader = DicmUtils_NodeInfo(header, _container, child, status);
        char vr[3] = {header.vr[0], header.vr[1], 0};
        if (haveHeader) writtenVR(vr, _group, DicmUtils_NumberForAtomID(id), header.length, flags);
        // Sized where the values lie: a copy of each element only to count its bytes would cost
        // more than the write itself.
        uint32_t written = 0;
        int32_t values = 0;
        const bool haveValues =
            haveHeader && KelvoDicomDataNode::writtenDataSizeOf(_container, child, vr, written, values);
        if (isMediaElement(child, haveValues, values)) {
            size += mediaElementSize(child, flags);
        } else {
            const uint32_t length = haveValues ? written : 0;
            size += 4 + headerBytes(vr[0] ? vr : "UN", length, flags) + length;
        }
    }
    return size;
}
