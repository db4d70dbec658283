// The DICOM binary form of a data set's elements.
//
// Elements held in memory are put out straight from the atoms that hold their values, without a
// node copy of each: their tag, header and value are gathered in one buffer that goes to the file
// a block at a time. Whatever that shortcut does not cover exactly (values kept in their files,
// values of unusual shape, lengths the header cannot say) goes through the element's node, which
// remains the reference for every byte.
#include "KelvoDicomDataSet.h"

#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"

#include <cstring>
#include <vector>

namespace {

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

size_t numberWidth(uint32_t format) {
    switch (format) {
    case kDicmFormatUS:
    case kDicmFormatSS:
        return 2;
    case kDicmFormatUL:
    case kDicmFormatSL:
    case kDicmFormatFL:
    case kDicmFormatAT:
        return 4;
    case kDicmFormatFD:
        return 8;
    default:
        return 0;
    }
}

bool isRawFormat(uint32_t format) {
    return format == kDicmFormatOB || format == kDicmFormatOW || format == kDicmFormatOF;
}

// Appends the element whose values lie under `data` to `out` as its node writes it (KelvoDicomDataNode::read,
// then flushToBinary after the tag): the values are read where they lie and turned into the output's byte
// order in place. False, with `out` as it was, for any element the node would write in another way: no
// values, an unknown VR, text or raw data in more than one value or an empty one, numbers of another size
// than their VR's, or a length the element's header cannot hold.
bool appendHeldElement(std::vector<uint8_t>& out, QTAtomContainer c, QTAtom data, uint16_t group,
                       uint16_t element, const char* vr, uint32_t flags) {
    const dicmVRInfo* info = data ? DicmDict_VRInfo(vr) : nullptr;
    if (!info) return false;
    const uint32_t format = info->format;
    const size_t width = numberWidth(format);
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
    QTAtom value = 0;
    while (DicmUtils_NextValueAtom(c, data, value)) {
        int32_t size = 0;
        Ptr p = nullptr;
        if (QTGetAtomDataPtr(c, value, &size, &p) != noErr || size < 0 || (size > 0 && !p)) return refuse();
        ++count;
        if (width != 0) {
            if (size_t(size) != width) return refuse();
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
            // Text and raw data: the node writes its first value only.
            if (count > 1 || size == 0) return refuse();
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
        if (swap) DicmUtils_SwapRawWords(out.data() + valueAt, held, DicmUtils_RawWordSize(info->vr));
        if (format == kDicmFormatOB && held % 2 == 1) {
            const bool zero = std::strncmp(info->vr, "OB", 2) == 0 || std::strncmp(info->vr, "UI", 2) == 0 ||
                              std::strncmp(info->vr, "UN", 2) == 0;
            out.push_back(zero ? 0 : ' ');
        }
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

thread_local uint64_t gIndirectWrites = 0;

} // namespace

uint64_t DicomUtils_IndirectBinaryWrites() {
    return gIndirectWrites;
}

void DicomUtils_NoteIndirectBinaryWrite() {
    ++gIndirectWrites;
}

void KelvoDicomDataSet::flushBinaryContent(FILE* file, uint32_t flags) {
    OutputBlock block(file);
    KelvoDicomDataNode node;
    int32_t firstError = 0;
    QTAtom child = 0;
    QTAtomType type = 0;
    uint16_t element = 0;
    while (nextElementAtom(child, type, element)) {
        if (type == kDicomSequenceAtom) {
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
        if (haveHeader && appendHeldElement(block.bytes(), _container, data, _group, element, vr, flags)) {
            block.flushIfFull();
            continue;
        }
        block.flush();
        DicomUtils_NoteIndirectBinaryWrite();
        bool haveNode = false;
        if (haveHeader) {
            KelvoDicomDataNode::read(_container, child, vr, node);
            haveNode = node.qtObjIsValid();
        }
        if (isMediaElement(child, haveNode, haveNode ? node.valueCount() : 0)) {
            writeMediaElement(file, child, flags);
            if (_status != noErr && firstError == 0) firstError = _status;
            continue;
        }
        DicomUtils_WriteTag(file, flags, _group, element);
        writeValueOrEmpty(file, flags, haveNode ? &node : nullptr, vr);
    }
    // A value that could not be copied stays reported; the walk's own steps do not hide it.
    _status = firstError != 0 ? firstError : (child == 0 ? int32_t(noErr) : _status);
}
