// The data node: one element's VR, value format and values as atoms of its own container, the
// currency between reader, data sets, typed values and writers.
#include "KelvoDicomData.h"
#include "KelvoDicomDataSet.h"

#include "KelvoDicomDictionaries.h"
#include "KelvoDicomUtils.h"
#include "KelvoDicomValueText.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformOwned.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int32_t kFormatNone = -1;

// Values of these three VRs are padded with a zero byte when they are written; every other VR is
// padded with a space (see setVR and writeBinaryData).
bool isPaddedWithZero(const char* vr) {
    return std::strncmp(vr, "OB", 2) == 0 || std::strncmp(vr, "UI", 2) == 0 || std::strncmp(vr, "UN", 2) == 0;
}

// Reverses n bytes in place by swapping from both ends towards the middle. With an odd n the
// middle byte stays where it is.
void reverseBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n / 2; ++i)
        std::swap(p[i], p[n - 1 - i]);
}

// Reverses each whole word of `word` bytes in turn. Bytes after the last whole word are left as
// they are: with size 7 and word 2, bytes 0..5 are turned and byte 6 is kept. A word under 2 means
// there is nothing to turn.
void swapRawWordsOf(uint8_t* p, size_t size, size_t word) {
    if (word < 2) return;
    for (size_t i = 0; i + word <= size; i += word)
        reverseBytes(p + i, word);
}

// A zero-size write counts as done without calling fwrite, so callers may pass an empty vector's
// data pointer.
bool writeAll(FILE* file, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

} // namespace

// The width in bytes of one number of a VR, or 0 for any VR that holds no fixed-width number and
// for any text that is not two capital letters.
size_t DicmUtils_NumberSize(const char* vr) {
    // Asked for every element read and written: one look-up by the two capital letters.
    static const auto sizes = [] {
        // One byte for each pair of capitals, zero-initialised, so every VR left out of the rows
        // below reads as 0.
        std::array<uint8_t, 26 * 26> table{};
        const struct {
            const char* vr;
            uint8_t size;
        } rows[] = {{"US", 2}, {"SS", 2}, {"OW", 2}, {"UL", 4}, {"SL", 4}, {"FL", 4}, {"AT", 4},
                    {"OF", 4}, {"OL", 4}, {"FD", 8}, {"OD", 8}, {"OV", 8}, {"SV", 8}, {"UV", 8}};
        // Row index is first letter times 26 plus second letter: "US" goes to 20 * 26 + 18 = 538.
        for (const auto& r : rows)
            table[size_t(r.vr[0] - 'A') * 26 + size_t(r.vr[1] - 'A')] = r.size;
        return table;
    }();
    // The range checks keep the index inside the 676 entries. vr[1] is read only once vr[0] has
    // passed, so a one-letter string ends at its NUL.
    if (!vr || vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z') return 0;
    return sizes[size_t(vr[0] - 'A') * 26 + size_t(vr[1] - 'A')];
}

// The word size by which raw bytes of this VR are byte-swapped. It is 1 (nothing to turn) for VRs
// without a number width, for VRs the dictionary does not know, and for VRs of the binary kind.
size_t DicmUtils_RawWordSize(const char* vr) {
    // The VRs held one number an atom (US ... FD, AT) are swapped number by number, never as raw
    // words.
    const size_t size = DicmUtils_NumberSize(vr);
    // The dictionary is asked only when there is a width over one byte to hand out.
    const dicmVRInfo* info = size > 1 ? DicmDict_VRInfo(vr) : nullptr;
    return info && info->kind != kDicmVRKindBinary ? size : 1;
}

// The number width of a VR whose values are held as separate numbers, or 0. A null info counts as
// numbers, unlike DicmUtils_RawWordSize, which then returns 1.
size_t DicmUtils_HeldNumberSize(const char* vr, const dicmVRInfo* info) {
    // Numbers that are no raw words: what DicmUtils_RawWordSize leaves at 1.
    const size_t size = DicmUtils_NumberSize(vr);
    return size > 1 && (!info || info->kind == kDicmVRKindBinary) ? size : 0;
}

void DicmUtils_SwapRawWords(uint8_t* bytes, size_t size, size_t word) {
    swapRawWordsOf(bytes, size, word);
}

// An AT value is a pair of 16-bit group and element numbers, so it is turned in halves of 2 bytes,
// not as one 4-byte number.
void DicmUtils_SwapNumbers(uint8_t* bytes, size_t size, size_t numberSize, bool tag) {
    swapRawWordsOf(bytes, size, tag ? 2 : numberSize);
}

// ---------------------------------------------------------------------------------------------
// Construction

KelvoDicomDataNode::KelvoDicomDataNode() {
    // A default node has a fresh, empty container, no VR (_format is kFormatNone), a space as
    // padding byte and single values only.
    defaultStatus();
}

// The VR comes from the standard dictionary for this tag. An unknown VR leaves the node without a
// format, with paramErr from init.
KelvoDicomDataNode::KelvoDicomDataNode(uint16_t group, uint16_t element) {
    defaultStatus();
    char vr[3];
    KelvoDicomStandardDictionaryUtils::dicomVRForTag(AttributeTagRecord{group, element}, 0, vr);
    init(vr);
}

KelvoDicomDataNode::KelvoDicomDataNode(const char* vr) {
    defaultStatus();
    init(vr);
}

// The base copy carries the container. The VR and format fields are copied only when it produced
// one, since a node without a container holds no values for them to describe.
KelvoDicomDataNode::KelvoDicomDataNode(const KelvoDicomDataNode& other) : Kelvo_Dictionary(other) {
    if (_container) {
        std::memcpy(_vr, other._vr, sizeof _vr);
        _format = other._format;
        _separator = other._separator;
        _multipleValuesAllowed = other._multipleValuesAllowed;
        _paddingByte = other._paddingByte;
    }
}

// Self-assignment would reset the container to itself, so it returns early.
KelvoDicomDataNode& KelvoDicomDataNode::operator=(const KelvoDicomDataNode& other) {
    if (&other == this) return *this;
    initWithContainer(other._container);
    std::memcpy(_vr, other._vr, sizeof _vr);
    _format = other._format;
    _separator = other._separator;
    _multipleValuesAllowed = other._multipleValuesAllowed;
    _paddingByte = other._paddingByte;
    return *this;
}

KelvoDicomDataNode::~KelvoDicomDataNode() = default;

// Resets the node to the state of a default node. The container is kept and emptied when there is
// one; it is created only when missing, and a failure to create it lands in _status.
void KelvoDicomDataNode::defaultStatus() {
    // The node keeps a container of its own, emptied.
    if (_container)
        clear();
    else
        _status = QTNewAtomContainer(&_container);
    std::memset(_vr, 0, sizeof _vr);
    _format = kFormatNone;
    _paddingByte = ' ';
    _separator = 0;
    _multipleValuesAllowed = false;
}

// Returns a new node the caller owns, or nullptr when this node is not valid.
Kelvo_QTObj* KelvoDicomDataNode::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new KelvoDicomDataNode(*this);
}

bool KelvoDicomDataNode::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Dictionary::isA(name) || std::strcmp(name, "KelvoDicomDataNode") == 0;
}

// Takes the two VR letters, the value format and the multi-value separator from the dictionary
// row. It leaves _multipleValuesAllowed as it was; only init sets that.
void KelvoDicomDataNode::setVR(const dicmVRInfo* info) {
    _vr[0] = info->vr[0];
    _vr[1] = info->vr[1];
    _vr[2] = 0;
    _format = int32_t(info->format);
    _separator = char(info->separator);
    _paddingByte = isPaddedWithZero(_vr) ? 0 : ' ';
}

// Fails with paramErr for a null or short VR text or one the dictionary does not know, leaving the
// node's VR and format as they were.
bool KelvoDicomDataNode::init(const char* vr) {
    const dicmVRInfo* info = vr && vr[0] && vr[1] ? DicmDict_VRInfo(vr) : nullptr;
    if (!info) {
        _status = paramErr;
        return false;
    }
    setVR(info);
    // Values may repeat unless the dictionary marks the VR as single-valued.
    _multipleValuesAllowed = (info->flags & kDicmVRSingleValue) == 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Values

int32_t KelvoDicomDataNode::valueCount() {
    // Counts the value atoms directly under the container's root; a node without a container holds
    // none.
    return _container ? QTCountChildrenOfType(_container, 0, kDicomNodeValueAtom) : 0;
}

QTAtom KelvoDicomDataNode::valueAtom(int32_t index) {
    // Checked against the values held before the atom engine's count from 1 is made of it: the
    // largest index is one past the values, never an overflow.
    if (!_container || index < 0 || index >= valueCount()) return 0;
    // The index is 0-based here and 1-based for the atom lookup: index 2 asks for the third value
    // atom.
    return QTFindChildByIndex(_container, 0, kDicomNodeValueAtom, index + 1, nullptr);
}

// Text VRs keep all their values in one atom, joined by the VR's separator, so for them repetition
// is found by looking for that separator. Every other format holds one value per atom.
bool KelvoDicomDataNode::hasMultipleValues() {
    if (!_multipleValuesAllowed) return false;
    if (_format == kDicmFormatString) {
        const char* text = textValue();
        return text && _separator && std::strchr(text, _separator) != nullptr;
    }
    return valueCount() > 1;
}

// Returns a pointer into the first value atom's data in the container, not a copy. It is nullptr
// when there is no value, when the data is empty, or when it does not end in a NUL.
const char* KelvoDicomDataNode::textValue() {
    QTAtom atom = valueAtom(0);
    if (!atom) return nullptr;
    int32_t size = 0;
    Ptr p = nullptr;
    if (QTGetAtomDataPtr(_container, atom, &size, &p) != noErr || size == 0 || p[size - 1] != 0)
        return nullptr;
    return p;
}

// Returns a new handle holding a copy of the value at `index`, which the caller must dispose of.
// It is nullptr with no status change when there is no such value.
Handle KelvoDicomDataNode::Value(int32_t index) {
    if (index < 0) {
        _status = paramErr;
        return nullptr;
    }
    QTAtom atom = valueAtom(index);
    if (!atom) return nullptr;
    // The handle stays owned until the copy succeeds, so a failed copy frees it.
    OwnedHandle h(NewHandle(0));
    if (!h) {
        _status = memFullErr;
        return nullptr;
    }
    _status = QTCopyAtomDataToHandle(_container, atom, h.get());
    if (_status != noErr) return nullptr;
    return h.release();
}

// Replaces the value at `index`, or adds a new value when there is none at that index. The
// handle's bytes are copied, so the caller keeps the handle.
void KelvoDicomDataNode::Value(Handle handle, int32_t index) {
    if (!handle || index < 0 || !_container) {
        _status = paramErr;
        return;
    }
    std::vector<char> bytes(*handle, *handle + GetHandleSize(handle));
    // An odd OB value is completed with a zero byte, so that its held size is already the even
    // size that is written.
    if (_format == kDicmFormatOB && bytes.size() % 2 == 1) bytes.push_back(0);
    QTAtom atom = valueAtom(index);
    if (atom)
        _status = QTSetAtomData(_container, atom, int32_t(bytes.size()), bytes.data());
    else
        _status = QTInsertChild(_container, 0, kDicomNodeValueAtom, 0, 0, int32_t(bytes.size()), bytes.data(),
                                nullptr);
}

// Always adds a new value; a null handle adds an empty one.
void KelvoDicomDataNode::Append(Handle handle) {
    if (!_container) {
        _status = paramErr;
        return;
    }
    std::vector<char> bytes;
    if (handle) bytes.assign(*handle, *handle + GetHandleSize(handle));
    if (_format == kDicmFormatOB && bytes.size() % 2 == 1) bytes.push_back(0);
    _status =
        QTInsertChild(_container, 0, kDicomNodeValueAtom, 0, 0, int32_t(bytes.size()), bytes.data(), nullptr);
}

// Splits the handle's bytes into `count` values by the node's format (see addValues), without byte
// swapping.
void KelvoDicomDataNode::Append(Handle handle, uint32_t count) {
    if (!handle || count == 0) {
        _status = paramErr;
        return;
    }
    AddDicomNodeData(handle, count, false);
}

// Replaces every value with one text held with its terminating NUL. A null text leaves one empty
// value, which textValue then reports as nullptr.
void KelvoDicomDataNode::strValue(const char* text) {
    if (!_container) {
        _status = paramErr;
        return;
    }
    QTRemoveChildren(_container, 0);
    if (!text) {
        _status = QTInsertChild(_container, 0, kDicomNodeValueAtom, 0, 0, 0, nullptr, nullptr);
        return;
    }
    _status = QTInsertChild(_container, 0, kDicomNodeValueAtom, 0, 0, int32_t(std::strlen(text) + 1), text,
                            nullptr);
}

// Depends on the order of the format enumeration: every format from UL through FD, plus AT.
bool KelvoDicomDataNode::isNumberFormat() const {
    return (_format >= int32_t(kDicmFormatUL) && _format <= int32_t(kDicmFormatFD)) ||
           _format == int32_t(kDicmFormatAT);
}

// Bytes of one number of each number format. Every other format gives 0, and numberSet and
// numberGet then treat it as having no number size.
int32_t KelvoDicomDataNode::valueSizeForFormat() const {
    switch (_format) {
    case kDicmFormatUS:
    case kDicmFormatSS:
        return 2;
    case kDicmFormatFD:
        return 8;
    case kDicmFormatUL:
    case kDicmFormatSL:
    case kDicmFormatFL:
    case kDicmFormatAT:
        return 4;
    default:
        return 0;
    }
}

// `position` is 1-based; 0 or a missing value gives cannotFindAtomErr. On a failed or short copy,
// a number format zeroes the start of `out`, at most `size` bytes and at most one number wide.
// Other formats leave `out` untouched.
void KelvoDicomDataNode::numberGet(int32_t position, void* out, uint32_t size) {
    if (!out) return;
    QTAtom atom = position >= 1 ? valueAtom(position - 1) : 0;
    int32_t got = 0;
    _status =
        atom ? QTCopyAtomDataToPtr(_container, atom, true, int32_t(size), out, &got) : cannotFindAtomErr;
    if ((_status != noErr || got < int32_t(size)) && isNumberFormat()) {
        uint32_t n = uint32_t(valueSizeForFormat());
        std::memset(out, 0, n < size ? n : size);
    }
}

// Position 0 adds a new value; 1 through valueCount overwrites that value; anything else is
// refused with paramErr. The number of bytes stored comes from the node's format, not from the
// caller.
void KelvoDicomDataNode::numberSet(int32_t position, const void* value) {
    if (!isNumberFormat() || !value) return;
    int32_t size = valueSizeForFormat();
    if (position == 0) {
        _status = QTInsertChild(_container, 0, kDicomNodeValueAtom, 0, 0, size, value, nullptr);
    } else if (position >= 1 && position <= valueCount()) {
        _status = QTSetAtomData(_container, valueAtom(position - 1), size, value);
    } else {
        _status = paramErr;
    }
}

namespace {
// The position (from 1) of the value at `index` (from 0), or 0 when the node holds none there.
int32_t positionOf(KelvoDicomDataNode& node, int32_t index) {
    // For a node holding 3 values, index 2 gives position 3, and index 3 or -1 gives 0.
    return index >= 0 && index < node.valueCount() ? index + 1 : 0;
}

// The value at `index` (from 0) read as a T; zero where there is none of that size.
template <class T> T getNumber(KelvoDicomDataNode& node, int32_t index) {
    // Starting from a zero T keeps the result zero when numberGet copies nothing.
    T v{};
    node.numberGet(positionOf(node, index), &v, sizeof v);
    return v;
}
} // namespace

uint16_t KelvoDicomDataNode::usValue(int32_t index) {
    return getNumber<uint16_t>(*this, index);
}
int16_t KelvoDicomDataNode::shortValue(int32_t index) {
    return getNumber<int16_t>(*this, index);
}
uint32_t KelvoDicomDataNode::ulValue(int32_t index) {
    return getNumber<uint32_t>(*this, index);
}
int32_t KelvoDicomDataNode::longValue(int32_t index) {
    return getNumber<int32_t>(*this, index);
}
float KelvoDicomDataNode::floatValue(int32_t index) {
    return getNumber<float>(*this, index);
}
double KelvoDicomDataNode::doubleValue(int32_t index) {
    return getNumber<double>(*this, index);
}
void KelvoDicomDataNode::atValueGet(AttributeTagRecord* tag, int32_t index) {
    if (!tag) return;
    // The tag is read as one 4-byte number, group then element as held in host order.
    numberGet(positionOf(*this, index), tag, sizeof *tag);
}

namespace {
template <class T>
void setNumber(KelvoDicomDataNode& node, int32_t format, int32_t wanted, const T& value, int32_t index) {
    // A setter whose type does not match the node's format does nothing and leaves _status as it
    // was.
    if (format != wanted) return;
    // -1 appends; an index with no value behind it is refused by the position -1.
    const int32_t position = positionOf(node, index);
    // With 2 values held: index -1 gives position 0 and adds a value, index 1 gives position 2 and
    // overwrites it, and index 5 maps to -1, which numberSet refuses with paramErr.
    node.numberSet(index == -1 ? 0 : (position != 0 ? position : -1), &value);
}
} // namespace

void KelvoDicomDataNode::ulValueSet(uint32_t value, int32_t index) {
    setNumber(*this, _format, kDicmFormatUL, value, index);
}
void KelvoDicomDataNode::usValueSet(uint16_t value, int32_t index) {
    setNumber(*this, _format, kDicmFormatUS, value, index);
}
void KelvoDicomDataNode::shortValueSet(int16_t value, int32_t index) {
    setNumber(*this, _format, kDicmFormatSS, value, index);
}
void KelvoDicomDataNode::longValueSet(int32_t value, int32_t index) {
    setNumber(*this, _format, kDicmFormatSL, value, index);
}
void KelvoDicomDataNode::floatValueSet(float value, int32_t index) {
    setNumber(*this, _format, kDicmFormatFL, value, index);
}
void KelvoDicomDataNode::doubleValueSet(double value, int32_t index) {
    setNumber(*this, _format, kDicmFormatFD, value, index);
}
void KelvoDicomDataNode::atValueSet(const AttributeTagRecord* tag, int32_t index) {
    if (tag) setNumber(*this, _format, kDicmFormatAT, *tag, index);
}

namespace {

// The bytes of the values under `parent`, and how many values there are.
uint64_t valueBytesUnder(QTAtomContainer container, QTAtom parent, int32_t* count) {
    // When `count` is given, it is only added to, so the caller must start it at zero.
    uint64_t sum = 0;
    QTAtom atom = 0;
    while (DicmUtils_NextValueAtom(container, parent, atom)) {
        int32_t size = 0;
        QTGetAtomDataSize(container, atom, &size);
        sum += uint64_t(size);
        if (count) ++*count;
    }
    return sum;
}

// What a value of `sum` bytes is written as: text rounded down to even (the NUL is not written),
// bounded below the undefined length.
uint32_t writtenBytes(uint64_t sum, int32_t format) {
    // Text is held with its NUL: "AB\0" (3 bytes) is written as 2 and "ABC\0" (4 bytes) as 4, with
    // the NUL turned into padding by writeBinaryData.
    if (format == kDicmFormatString) sum &= ~uint64_t(1);
    // 0xFFFFFFFF is the undefined length, so no defined length is allowed to reach it.
    return sum > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(sum);
}

} // namespace

// Sums the held value bytes and gives the size of the value as written, before any padding of odd
// numbers and binary values.
uint32_t KelvoDicomDataNode::dataBinarySize() {
    if (!_container) return 0;
    // The lock is taken for the walk and undone only if this call took it, so a caller's own lock
    // is left in place.
    bool wasLocked = QTContainerLockCount(_container) > 0;
    QTLockContainer(_container);
    const uint64_t sum = valueBytesUnder(_container, 0, nullptr);
    if (!wasLocked) QTUnlockContainer(_container);
    return writtenBytes(sum, _format);
}

// The same written size as writtenDataSize, computed from an element's data atom inside a data-set
// container rather than from a node. It returns false with zero results when the element has no
// data atom or the VR is unknown.
bool KelvoDicomDataNode::writtenDataSizeOf(QTAtomContainer container, QTAtom element, const char* vr,
                                           uint32_t& size, int32_t& valueCount) {
    size = 0;
    valueCount = 0;
    if (!container || !element || !vr || !vr[0]) return false;
    const QTAtom data = QTFindChildByIndex(container, element, kDicomNodeDataAtom, 1, nullptr);
    const dicmVRInfo* info = data ? DicmDict_VRInfo(vr) : nullptr;
    if (!info) return false;
    const int32_t format = int32_t(info->format);
    size = writtenBytes(valueBytesUnder(container, data, &valueCount), format);
    // An odd value of a non-text format takes one padding byte; text is already even after
    // writtenBytes.
    if (format != kDicmFormatString && (size & 1)) ++size;
    return true;
}

// For example, an OB of 5 held bytes reports 6, and a text held as "AB\0" reports 2.
uint32_t KelvoDicomDataNode::writtenDataSize() {
    uint32_t size = dataBinarySize();
    if (_format != kDicmFormatString && (size & 1)) ++size;
    return size;
}

// The element's full written size: value bytes plus header. It is 0 for an invalid node and
// paramErr for an unknown VR, and is capped at INT32_MAX.
int32_t KelvoDicomDataNode::fullBinarySize() {
    if (!qtObjIsValid()) return 0;
    const dicmVRInfo* info = DicmDict_VRInfo(_vr);
    if (!info) return paramErr;
    const uint32_t written = writtenDataSize();
    // A value too long for its VR's 16-bit length goes out as UN, with the 12-byte header.
    const uint32_t header = DicmUtils_WrittenAsUN(info, written, false) ? 12u : uint32_t(info->headerLength);
    uint64_t full = uint64_t(written) + header;
    return full > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(full);
}

// Adds values split from the handle's bytes to the node's own container; the result is also kept
// in _status.
int32_t KelvoDicomDataNode::AddDicomNodeData(Handle handle, uint32_t count, bool swap) {
    if (!_container || !handle) return paramErr;
    const OSErr last = addValues(_container, 0, _format, _vr, reinterpret_cast<uint8_t*>(*handle),
                                 size_t(GetHandleSize(handle)), count, swap);
    _status = last;
    return last;
}

// Splits `size` bytes into value atoms under `parent` by format. Text gives one value, number
// formats give one value per number, and OB, OW and OF give one value of all the bytes. An
// unhandled format adds nothing and reports noErr. When `swap` is set, raw bytes are turned in
// place in the caller's buffer.
OSErr KelvoDicomDataNode::addValues(QTAtomContainer container, QTAtom parent, int32_t format, const char* vr,
                                    uint8_t* bytes, size_t size, uint32_t count, bool swap) {
    OSErr last = noErr;
    // Each insert records its error in `last`, which is what addValues returns.
    auto insert = [&](const void* data, size_t n) {
        last = QTInsertChild(container, parent, kDicomNodeValueAtom, 0, 0, int32_t(n), data, nullptr);
        return last == noErr;
    };
    auto numbers = [&](size_t width, bool tag) {
        // Never beyond the bytes, whatever count says.
        size_t n = count < size / width ? count : size / width;
        // Eight bytes hold the widest number, an FD.
        uint8_t v[8];
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(v, bytes + i * width, width);
            if (swap) DicmUtils_SwapNumbers(v, width, width, tag);
            if (!insert(v, width)) return;
        }
    };
    switch (format) {
    case kDicmFormatString: {
        // Held with a terminating zero, in place of a trailing pad space. Most texts are short:
        // they are terminated on the stack, not in a block of their own.
        const size_t n = size > 0 && bytes[size - 1] == ' ' ? size : size + 1;
        uint8_t shortText[256];
        std::vector<uint8_t> longText;
        uint8_t* text = shortText;
        if (n > sizeof shortText) {
            longText.resize(n);
            text = longText.data();
        }
        if (size > 0) std::memcpy(text, bytes, n == size ? size - 1 : size);
        text[n - 1] = 0;
        insert(text, n);
        break;
    }
    case kDicmFormatUL:
    case kDicmFormatSL:
    case kDicmFormatFL:
        numbers(4, false);
        break;
    case kDicmFormatUS:
    case kDicmFormatSS:
        numbers(2, false);
        break;
    case kDicmFormatFD:
        numbers(8, false);
        break;
    case kDicmFormatAT:
        numbers(4, true);
        break;
    case kDicmFormatOB:
    case kDicmFormatOW:
    case kDicmFormatOF:
        // Held in host order, as every number is.
        if (swap) swapRawWordsOf(bytes, size, DicmUtils_RawWordSize(vr));
        insert(bytes, size);
        break;
    default:
        break;
    }
    return last;
}

// ---------------------------------------------------------------------------------------------
// Reading

void KelvoDicomDataNode::read(FILE* file, const dicomNodeDescRecord& desc, const dicomNodeFPosRecord& fpos,
                              bool swap, KelvoDicomDataNode& node, int64_t fileSize) {
    // The node is reset first, so every failure below leaves it empty with only _status set.
    node.defaultStatus();
    // The value must start after the element's own header.
    if (!file || fpos.elementPosition >= fpos.valuePosition || fpos.elementPosition < 0) {
        node._status = kKelvoElementUnreadable;
        return;
    }
    char vr[3] = {desc.vr[0], desc.vr[1], 0};
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    if (!info) {
        node._status = paramErr;
        return;
    }
    node.setVR(info);
    // A zero-length element keeps its VR and format but holds no value.
    if (desc.length == 0) return;
    // The length comes from the file: it must fit in what remains of it before anything is
    // allocated.
    struct stat st {};
    // A negative fileSize means the caller did not know it; it is then asked of the open file.
    if (fileSize < 0) fileSize = fstat(fileno(file), &st) == 0 ? int64_t(st.st_size) : -1;
    // Undefined lengths are not read here. A length must fit between the value position and the
    // end of the file, and must also fit a handle size.
    if (fileSize < 0 || desc.length == kDicomUndefinedLength ||
        int64_t(desc.length) > fileSize - fpos.valuePosition || desc.length > uint32_t(INT32_MAX)) {
        node._status = kKelvoElementUnreadable;
        return;
    }
    // The buffer is owned here and disposed of on every early return.
    OwnedHandle buffer(NewHandleClear(Size(desc.length)));
    if (!buffer) {
        node._status = MemError();
        return;
    }
    // A reader walking the file is already there: a seek would cost a system call per element.
    if (ftello(file) != off_t(fpos.valuePosition) && fseeko(file, off_t(fpos.valuePosition), SEEK_SET) != 0) {
        // errno is used when the seek set it; otherwise the generic ioErr.
        node._status = errno ? int32_t(errno) : int32_t(ioErr);
        return;
    }
    if (std::fread(*buffer.get(), 1, desc.length, file) != desc.length) {
        // A file that ends early is an error like any other failed read.
        node._status = kKelvoElementUnreadable;
        return;
    }
    uint32_t count = 1;
    // Binary VRs are split into as many numbers as whole maxLength widths fit: a 6-byte value with
    // a maxLength of 2 gives 3. Every other VR is read as one value.
    if (info->kind == kDicmVRKindBinary && info->maxLength > 0) count = desc.length / info->maxLength;
    node.AddDicomNodeData(buffer.get(), count, swap);
}

// Reads an element's value straight into a new data atom under elementAtom in a data-set
// container, bypassing any node. `buffer` is the caller's and may be reused from call to call.
// Unlike read, it needs a known fileSize, and a zero length is refused.
int32_t KelvoDicomDataNode::readInto(FILE* file, const dicomNodeDescRecord& desc,
                                     const dicomNodeFPosRecord& fpos, bool swap, QTAtomContainer container,
                                     QTAtom elementAtom, int64_t fileSize, std::vector<uint8_t>& buffer,
                                     bool atValue) {
    if (!file || !container || fpos.elementPosition >= fpos.valuePosition || fpos.elementPosition < 0)
        return kKelvoElementUnreadable;
    char vr[3] = {desc.vr[0], desc.vr[1], 0};
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    if (!info) return paramErr;
    if (desc.length == 0 || fileSize < 0 || desc.length == kDicomUndefinedLength ||
        int64_t(desc.length) > fileSize - fpos.valuePosition || desc.length > uint32_t(INT32_MAX))
        return kKelvoElementUnreadable;
    try {
        buffer.resize(desc.length);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    // With atValue set, the caller vouches that the file already stands at the value, so its
    // position is not asked for.
    if (!atValue && ftello(file) != off_t(fpos.valuePosition) &&
        fseeko(file, off_t(fpos.valuePosition), SEEK_SET) != 0)
        return errno ? int32_t(errno) : int32_t(ioErr);
    if (std::fread(buffer.data(), 1, desc.length, file) != desc.length) return kKelvoElementUnreadable;
    QTAtom data = 0;
    // The data atom is created before its values, so they can be inserted under it.
    if (OSErr err = QTInsertChild(container, elementAtom, kDicomNodeDataAtom, 0, 0, 0, nullptr, &data))
        return err;
    uint32_t count = 1;
    if (info->kind == kDicmVRKindBinary && info->maxLength > 0) count = desc.length / info->maxLength;
    return addValues(container, data, int32_t(info->format), vr, buffer.data(), desc.length, count, swap);
}

void KelvoDicomDataNode::read(FILE* file, const dataElementNode& element, bool swap,
                              KelvoDicomDataNode& node) {
    read(file, element.desc, element.fpos, swap, node);
}

// Wraps the element atom in a coordinate and reads its held values into the node.
void KelvoDicomDataNode::read(QTAtomContainer container, QTAtom elementAtom, const char* vr,
                              KelvoDicomDataNode& node) {
    Kelvo_AtomCoord element(container, elementAtom);
    read(element, vr, node);
}

// A big value left in its file, fetched from there when it is asked for: only from the very file
// it was found in, unchanged.
void KelvoDicomDataNode::readKeptInFile(Kelvo_AtomCoord& element, KelvoDicomDataNode& node) {
    // The header atom of the element gives the VR, length and positions, and a media file atom
    // gives the path. Without either, the element is unreadable.
    QTAtomContainer c = element.container();
    qtAtomNodeHeader header{};
    int32_t status = 0;
    QTAtom file = QTFindChildByIndex(c, element.atom(), kDicomMediaFileAtom, 1, nullptr);
    int32_t size = 0;
    Ptr p = nullptr;
    if (!file || QTGetAtomDataPtr(c, file, &size, &p) != noErr || !p || size <= 0 ||
        !DicmUtils_NodeInfo(header, c, element.atom(), status)) {
        node._status = kKelvoElementUnreadable;
        return;
    }
    // The path is bounded by the atom's size, so a path stored without a NUL still ends inside the
    // atom.
    const std::string path(p, strnlen(p, size_t(size)));
    OwnedFile f(DicmUtils_OpenMediaFile(c, element.atom(), path.c_str(), status));
    if (!f) {
        node._status = status;
        return;
    }
    const dicomNodeDescRecord desc{0, 0, {header.vr[0], header.vr[1]}, {0, 0}, header.length};
    const dicomNodeFPosRecord fpos{header.elementPosition, header.valuePosition};
    // Byte swapping is recorded by the presence of a swap atom, not by its data.
    const bool swap = QTFindChildByIndex(c, element.atom(), kDicomMediaSwapAtom, 1, nullptr) != 0;
    read(f.get(), desc, fpos, swap, node);
}

// Copies the element's held values into the node, atom by atom. An element with no data atom but a
// media-unknown atom is fetched from its file instead.
void KelvoDicomDataNode::read(Kelvo_AtomCoord& element, const char* vr, KelvoDicomDataNode& node) {
    node.defaultStatus();
    if (!element.qtObjIsValid() || !vr || !vr[0]) {
        node._status = paramErr;
        return;
    }
    if (!node._container) return; // defaultStatus left the platform's status
    QTAtom data = QTFindChildByIndex(element.container(), element.atom(), kDicomNodeDataAtom, 1, nullptr);
    if (!data &&
        QTFindChildByIndex(element.container(), element.atom(), kDicomMediaUnknownAtom, 1, nullptr)) {
        readKeptInFile(element, node);
        return;
    }
    if (!data) {
        node._status = cannotFindAtomErr;
        return;
    }
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    if (!info) {
        node._status = paramErr;
        return;
    }
    node.setVR(info);
    QTAtom value = 0;
    while (DicmUtils_NextValueAtom(element.container(), data, value)) {
        int32_t size = 0;
        Ptr p = nullptr;
        OSErr err = QTGetAtomDataPtr(element.container(), value, &size, &p);
        // Each value's bytes are copied into the node's own container, so the node does not depend
        // on the data set afterwards.
        if (err == noErr)
            err = QTInsertChild(node._container, 0, kDicomNodeValueAtom, 0, 0, size, p, nullptr);
        if (err != noErr) {
            node._status = err;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

void KelvoDicomDataNode::writeBinaryData(FILE* file, bool swap) {
    if (!file) {
        _status = paramErr;
        return;
    }
    const int32_t n = valueCount();
    const bool text = _format == kDicmFormatString;
    const bool raw = _format == kDicmFormatOB || _format == kDicmFormatOW || _format == kDicmFormatOF;
    if (!text && !raw && !isNumberFormat()) return;
    // Every value, whatever the parts a program gave it in: the header counts all their bytes.
    // Only text cannot be joined from parts (each holds a text of its own); its writers refuse it.
    if (text && n > 1) {
        _status = paramErr;
        return;
    }
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < n; ++i) {
        int32_t size = 0;
        Ptr p = nullptr;
        if (QTGetAtomDataPtr(_container, valueAtom(i), &size, &p) != noErr || size < 0 || (size > 0 && !p)) {
            _status = paramErr;
            return;
        }
        bytes.insert(bytes.end(), p, p + size);
    }
    // A number format with no values writes nothing and succeeds; an empty text or raw value is
    // refused.
    if (bytes.empty() && !isNumberFormat()) {
        _status = paramErr;
        return;
    }
    // "AB\0" (3 bytes) loses its NUL and goes out as "AB"; "ABC\0" (4 bytes) has its NUL replaced
    // by the padding byte and goes out as "ABC ". This matches the size writtenBytes reported.
    if (text) {
        if (bytes.size() % 2 == 0)
            bytes.back() = uint8_t(_paddingByte);
        else
            bytes.pop_back();
    } else {
        // Numbers change byte order number by number (a tag's group and element apart); bytes
        // that do not fill a last number are left as they are, and an odd value takes a padding
        // byte, as every value written does. Numbers are written odd only where that byte
        // completes the last one (the bytes of a UN of their tag, see paddedNumbersVR): it is
        // turned with the others.
        if (bytes.size() % 2 == 1) bytes.push_back(_format == kDicmFormatOB ? uint8_t(_paddingByte) : 0);
        // Raw formats are turned by their VR's raw word size; numbers by their format's width,
        // with AT in 2-byte halves.
        if (swap)
            DicmUtils_SwapNumbers(bytes.data(), bytes.size(),
                                  raw ? DicmUtils_RawWordSize(_vr) : size_t(valueSizeForFormat()),
                                  _format == kDicmFormatAT);
    }
    if (!writeAll(file, bytes.data(), bytes.size())) _status = ioErr;
}

// `flags` points to one byte of write flags; null means explicit VR, little endian. The VR and
// length part of the header comes first, then the value bytes.
void KelvoDicomDataNode::flushToBinary(FILE* file, const void* flags) {
    if (!qtObjIsValid()) return;
    const dicmVRInfo* info = DicmDict_VRInfo(_vr);
    if (!file || !info) {
        _status = paramErr;
        return;
    }
    uint8_t f = flags ? *static_cast<const uint8_t*>(flags) : 0;
    bool implicit = (f & kDicomWriteImplicitVR) != 0;
    bool big = (f & kDicomWriteBigEndian) != 0;
    uint32_t length = writtenDataSize();
    uint8_t header[8];
    // A value too long for the 16-bit length of its VR goes out as UN, whose 32-bit length holds
    // it; a reader types it by its tag again. A UN value is always little endian.
    bool asUN = false;
    // ElementHeader tells through asUN whether the value goes out as UN. It returns 0, and nothing
    // is written, for an undefined length in the short form.
    const size_t headerSize = DicmUtils_ElementHeader(header, _vr, length, implicit, big, asUN);
    if (!writeAll(file, header, headerSize)) {
        _status = ioErr;
        return;
    }
    // The values are turned when the output's byte order differs from the host's. On a
    // little-endian host writing big endian, this is true unless the value goes out as UN.
    if (length > 0) writeBinaryData(file, (asUN ? false : big) != !platform::kHostIsLittleEndian);
}

// Only explicit-VR elements with the 8-byte header (a 16-bit length) are rewritten as UN, and only
// when the length exceeds 0xFFFF: a 70000-byte value qualifies, a 65535-byte one does not.
bool DicmUtils_WrittenAsUN(const dicmVRInfo* info, uint64_t length, bool implicit) {
    return !implicit && info && info->headerLength == 8 && length > 0xFFFF;
}

// Fills `header` and returns its size. Implicit VR gives a 4-byte length. Explicit short form
// gives the 2 VR letters plus a 16-bit length (4 bytes). The long form, including UN, gives the
// letters, two zero bytes and a 32-bit length (8 bytes).
size_t DicmUtils_ElementHeader(uint8_t header[8], const char* vr, uint32_t length, bool implicit, bool big,
                               bool& asUN) {
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    // A VR the dictionary does not know is written in the short form.
    const bool shortForm = !implicit && (!info || info->headerLength == 8);
    asUN = false;
    if (shortForm && length == kDicomUndefinedLength) return 0;
    asUN = DicmUtils_WrittenAsUN(info, length, implicit);
    auto put32 = [&](uint8_t* p, uint32_t v) { big ? platform::storeBE32(p, v) : platform::storeLE32(p, v); };
    if (implicit) {
        put32(header, length);
        return 4;
    }
    header[0] = uint8_t(asUN ? 'U' : vr[0]);
    header[1] = uint8_t(asUN ? 'N' : vr[1]);
    if (shortForm && !asUN) {
        big ? platform::storeBE16(header + 2, uint16_t(length))
            : platform::storeLE16(header + 2, uint16_t(length));
        return 4;
    }
    header[2] = header[3] = 0;
    put32(header + 4, length);
    return 8;
}

namespace {

// Room for the text of a few thousand values before it goes to the stream.
constexpr size_t kDumpBlock = 16384;

// OW is dumped as 16-bit words and OF as floats; every other raw format, OB included, as bytes.
dumptext::RawValues rawValuesOf(uint32_t format) {
    return format == kDicmFormatOW   ? dumptext::RawValues::words
           : format == kDicmFormatOF ? dumptext::RawValues::floats
                                     : dumptext::RawValues::bytes;
}

// The text of the number at `index` (from 0) of a node of a number format.
char* numberText(KelvoDicomDataNode& node, char* p, int32_t index) {
    switch (node.Format()) {
    case kDicmFormatUL:
        return dumptext::integer(p, (unsigned long)node.ulValue(index));
    case kDicmFormatUS:
        return dumptext::integer(p, node.usValue(index));
    case kDicmFormatSS:
        return dumptext::integer(p, node.shortValue(index));
    case kDicmFormatSL:
        return dumptext::integer(p, long(node.longValue(index)));
    case kDicmFormatFL:
        return dumptext::fixed6(p, node.floatValue(index));
    case kDicmFormatFD:
        return dumptext::fixed6(p, node.doubleValue(index));
    // An AT value is written as its group and element in hex, each after "0x", joined by a comma.
    case kDicmFormatAT: {
        AttributeTagRecord t{};
        node.atValueGet(&t, index);
        std::memcpy(p, "0x", 2);
        p = dumptext::hexWord4(p + 2, t.group);
        std::memcpy(p, ",0x", 3);
        return dumptext::hexWord4(p + 3, t.element);
    }
    default:
        return p;
    }
}

} // namespace

// Writes the node's values as tab-ended text: a count, then the text in brackets, the raw values,
// or each number. A node with no values gets only the no-value note.
void KelvoDicomDataNode::flushToText(FILE* file, QTAtom) {
    if (!file) return;
    const int32_t n = valueCount();
    if (n == 0) {
        std::fprintf(file, "%s\t", "(no value available)");
        return;
    }
    std::fprintf(file, "Data count=%d\t", int(n));
    switch (_format) {
    case kDicmFormatString: {
        const char* text = textValue();
        if (text)
            std::fprintf(file, "[%s]\t", text);
        else
            std::fprintf(file, "%s\t", "(no value available)");
        return;
    }
    case kDicmFormatOB:
    case kDicmFormatOW:
    case kDicmFormatOF: {
        OwnedHandle value(Value(0));
        Handle h = value.get();
        // A raw value that cannot be copied breaks out to the no-value note after the switch.
        if (!h) break;
        char storage[kDumpBlock];
        dumptext::Block block(file, storage, sizeof storage);
        uint64_t index = 0;
        dumptext::putRawValues(block, rawValuesOf(_format), reinterpret_cast<const uint8_t*>(*h),
                               size_t(GetHandleSize(h)), false, index);
        return;
    }
    case kDicmFormatUL:
    case kDicmFormatUS:
    case kDicmFormatSS:
    case kDicmFormatSL:
    case kDicmFormatFL:
    case kDicmFormatFD:
    case kDicmFormatAT: {
        char storage[kDumpBlock];
        dumptext::Block block(file, storage, sizeof storage);
        const bool tag = _format == kDicmFormatAT;
        for (int32_t i = 0; i < n; ++i) {
            // Room is asked of the block before each number is written at its cursor, since the
            // text of a number is written without a bound of its own.
            block.room();
            char* p = block.at;
            // Tags are wrapped in parentheses, so they stand apart from the comma inside them.
            if (tag) *p++ = '(';
            p = numberText(*this, p, i);
            if (tag) *p++ = ')';
            *p++ = '\t';
            block.at = p;
        }
        return;
    }
    default:
        return;
    }
    std::fprintf(file, "%s\t", "(no value available)");
}

// Writes the node as a Data element, with a count attribute and one Value element for the text or
// raw value, or one per number. Formats that are neither text, raw nor number give an empty Data
// element.
void KelvoDicomDataNode::flushToXml(FILE* file, QTAtom) {
    if (!file) return;
    const int32_t n = valueCount();
    if (n == 0) {
        std::fputs("<Data/>\n", file);
        return;
    }
    std::fprintf(file, "<Data count=\"%d\">\n", int(n));
    if (_format == kDicmFormatString || _format == kDicmFormatOB || _format == kDicmFormatOW ||
        _format == kDicmFormatOF) {
        std::fputs("<Value>", file);
        OwnedHandle value(Value(0));
        Handle h = value.get();
        if (!h) {
            std::fprintf(file, "%s\n", "(no value available)");
        } else {
            const auto* p = reinterpret_cast<const uint8_t*>(*h);
            size_t size = size_t(GetHandleSize(h));
            if (_format == kDicmFormatString) {
                // NUL bytes at the end are padding; those inside a value are characters of it
                // (U+FFFD in the XML), and the text after them is kept.
                size_t len = size;
                // Only trailing NULs are dropped: "AB\0\0" escapes "AB", while "A\0B" keeps all
                // three bytes.
                while (len > 0 && p[len - 1] == 0)
                    --len;
                std::string escaped;
                DicomUtils_XmlEscapeText(escaped, reinterpret_cast<const char*>(p), len, _vr);
                std::fputs(escaped.c_str(), file);
            } else {
                char storage[kDumpBlock];
                dumptext::Block block(file, storage, sizeof storage);
                uint64_t index = 0;
                // The XML dump of raw values passes true where the text dump passes false.
                dumptext::putRawValues(block, rawValuesOf(_format), p, size, true, index);
            }
        }
        std::fputs("</Value>\n", file);
    } else if (isNumberFormat()) {
        char storage[kDumpBlock];
        dumptext::Block block(file, storage, sizeof storage);
        for (int32_t i = 0; i < n; ++i) {
            block.room();
            std::memcpy(block.at, "<Value>", 7);
            char* p = numberText(*this, block.at + 7, i);
            // Each number is wrapped in its own Value element inside the block.
            std::memcpy(p, "</Value>\n", 9);
            block.at = p + 9;
        }
    }
    std::fputs("</Data>\n", file);
}

// ---------------------------------------------------------------------------------------------
// Tree glue and debug trace

bool DicmUtils_NodeInfo(qtAtomNodeHeader& header, QTAtomContainer container, QTAtom parentAtom,
                        int32_t& status) {
    std::memset(&header, 0, sizeof header);
    if (!container) {
        status = paramErr;
        return false;
    }
    QTAtom atom = QTFindChildByIndex(container, parentAtom, kDicomNodeHeaderAtom, 1, nullptr);
    if (!atom) {
        // A missing header atom reports the platform's last error.
        status = GetMoviesError();
        return false;
    }
    int32_t got = 0;
    OSErr err = QTCopyAtomDataToPtr(container, atom, true, sizeof header, &header, &got);
    if (err != noErr || got != int32_t(sizeof header)) {
        std::memset(&header, 0, sizeof header);
        status = err != noErr ? int32_t(err) : int32_t(cannotFindAtomErr);
        return false;
    }
    return true;
}

bool DicmUtils_NodeInfo(Kelvo_AtomCoord& element, qtAtomNodeHeader& header, int32_t& status) {
    if (!element.qtObjIsValid()) {
        std::memset(&header, 0, sizeof header);
        status = paramErr;
        return false;
    }
    return DicmUtils_NodeInfo(header, element.container(), element.atom(), status);
}

// Replaces the values under the element's data atom with copies of the node's, creating the data
// atom when it is missing. It returns the data atom, or 0 with `status` set.
QTAtom DicmUtils_DicomNodeAddData(QTAtomContainer container, QTAtom elementAtom, KelvoDicomDataNode& node,
                                  int32_t& status) {
    if (!container || !node.qtObjIsValid()) {
        status = paramErr;
        return 0;
    }
    QTAtom data = QTFindChildByIndex(container, elementAtom, kDicomNodeDataAtom, 1, nullptr);
    if (!data) {
        status = QTInsertChild(container, elementAtom, kDicomNodeDataAtom, 0, 0, 0, nullptr, &data);
        if (status != noErr) return 0;
    } else {
        QTRemoveChildren(container, data);
    }
    // A node with no values leaves an empty data atom in place.
    if (node.valueCount() > 0) {
        status = QTInsertChildren(container, data, node.Dictionary());
        if (status != noErr) {
            // On a failed copy the data atom itself is removed, so the element is left with no
            // data rather than part of it.
            QTRemoveAtom(container, data);
            return 0;
        }
    }
    return data;
}

namespace {
OwnedFile gTraceFile;
}

// A path opens the trace file for appending, but only when none is open yet; a later path is
// ignored while one is open. A null path closes it. The result is the file open now, or nullptr.
FILE* DicomUtils_DebugTrace(const char* path) {
    if (path && !gTraceFile)
        gTraceFile.reset(std::fopen(path, "a"));
    else if (!path)
        gTraceFile.reset();
    return gTraceFile.get();
}

void DicomUtils_DebugPrintNodeInfo(FILE* file, const dicomNodeDescRecord& desc,
                                   const dicomNodeFPosRecord* fpos) {
    if (!file) return;
    char vr[3] = {desc.vr[0], desc.vr[1], 0};
    std::fprintf(file, "Tag=(%04X,%04X) VR=%s Length=%lu", unsigned(desc.group), unsigned(desc.element), vr,
                 (unsigned long)desc.length);
    // The file positions are printed cut to 32 bits.
    if (fpos)
        std::fprintf(file, "\t Offset=%lu Data Offset=%lu", (unsigned long)uint32_t(fpos->elementPosition),
                     (unsigned long)uint32_t(fpos->valuePosition));
    std::fputc('\n', file);
}
