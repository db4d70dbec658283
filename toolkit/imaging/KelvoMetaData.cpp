// Metadata keys, typed values and items, and the list over a platform metadata store.
#include "KelvoMetaData.h"

#include "KelvoExportGraphics.h"
#include "KelvoImportGraphics.h"
#include "PlatformGraphicsImport.h"
#include "PlatformMemory.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformMovies.h"
#include "PlatformPendingCalls.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Returned by ostypeToStorageFormat, together with kKelvoMetaDataNoStorageFormat, for a type that
// names no storage format, so callers stop before any search.
constexpr uint32_t kNoStorageFormat = FOUR_CHAR_CODE("NONE");

// Key formats whose key is a four-byte code; rawValue copies exactly 4 bytes for them.
bool isFourCharFormat(uint32_t f) {
    return f == kQTMetaDataKeyFormatCommon || f == kQTMetaDataKeyFormatItsk || f == kQTMetaDataKeyFormatUdta;
}

// Key formats whose key is text; rawValue stores the characters up to, but not including, the
// terminating zero.
bool isTextFormat(uint32_t f) {
    return f == kQTMetaDataKeyFormatItlk || f == kQTMetaDataKeyFormatMdta;
}

// The width of the number that a format code holds; 0 for codes that are no numbers.
uint32_t numberWidth(uint32_t code) {
    // Follows the codes that format() returns. 3 is a 1-byte unsigned integer; 4 and 6 are the
    // 2-byte unsigned and signed ones; 5 and 7 are the 4-byte ones; 8 is a 32-bit float and 9 a
    // 64-bit float. format(uint32_t) allocates this many zero bytes.
    switch (code) {
    case 3:
        return 1;
    case 4:
    case 6:
        return 2;
    case 5:
    case 7:
    case 8:
        return 4;
    case 9:
        return 8;
    default:
        return 0;
    }
}

// The high 32 bits come from the first four bytes and the low 32 from the next four, so the bytes
// are read big-endian whatever the host order.
uint64_t loadBE64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint64_t(platform::loadBE32(b)) << 32) | platform::loadBE32(b + 4);
}

// Mirror of loadBE64: the high word is written first, the layout numberValue reads for Float64BE
// values.
void storeBE64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    platform::storeBE32(b, uint32_t(v >> 32));
    platform::storeBE32(b + 4, uint32_t(v));
}

// `v` without its fraction, saturated to [lo, hi]; NaN has no integer.
template <class T> T saturated(double v) {
    // The fraction is dropped before the clamp. 300.7 as uint8_t gives 255, -3.9 as uint8_t gives
    // 0, and -3.9 as int16_t gives -3.
    const double t = std::trunc(v);
    if (t <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (t >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(t);
}

// `v` as a 32-bit float; finite values past its range keep its largest magnitude.
float toFloat(double v) {
    // NaN and infinities convert unchanged. Only finite values beyond the float range are clamped,
    // because converting those directly is undefined in C++.
    if (std::isnan(v) || std::isinf(v)) return float(v);
    if (v > double(FLT_MAX)) return FLT_MAX;
    if (v < -double(FLT_MAX)) return -FLT_MAX;
    return float(v);
}

// The terminator is copied too. Returns null instead of throwing when memory runs out, so callers
// test the result and set memFullErr.
char* copyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Takes `object` into the list, which owns it from then on; deletes it when the list cannot.
bool append(Kelvo_QTObjectsList& list, Kelvo_QTObj* object) {
    // A null object, as a failed nothrow new gives, is skipped without touching the list.
    if (!object) return false;
    if (!list.NewItem(object, 0) || list.Error() != noErr) {
        delete object;
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_MetaDataKey

Kelvo_MetaDataKey::Kelvo_MetaDataKey() = default;

// rawValue decides from the format how many bytes to copy, so the format must be set first, as the
// initializer does.
Kelvo_MetaDataKey::Kelvo_MetaDataKey(uint32_t format, const unsigned char* key) : _format(format) {
    rawValue(key);
}

// Deep copy: the key bytes are duplicated, so each key frees only its own.
Kelvo_MetaDataKey::Kelvo_MetaDataKey(const Kelvo_MetaDataKey& other)
    : Kelvo_QTObj(other), _format(other._format) {
    setKey(other._key, other._size);
}

// Reads the item's key format, then the key's size, then its bytes. A size of 0 leaves a valid
// empty key; any failure leaves the key empty with the status set.
Kelvo_MetaDataKey::Kelvo_MetaDataKey(QTMetaDataRef md, uint64_t item) {
    if (!md || item == 0) {
        _status = paramErr;
        return;
    }
    uint32_t format = 0;
    OSStatus err =
        QTMetaDataGetItemProperty(md, item, kPropertyClass_MetaDataItem, kQTMetaDataItemPropertyID_KeyFormat,
                                  sizeof format, &format, nullptr);
    if (err != noErr) {
        _status = err;
        return;
    }
    _format = format;
    ByteCount size = 0;
    if (QTMetaDataGetItemPropertyInfo(md, item, kPropertyClass_MetaDataItem, kQTMetaDataItemPropertyID_Key,
                                      nullptr, &size, nullptr) != noErr) {
        // Any failure to learn the key's size is reported as memFullErr, not as the platform's
        // result.
        _status = memFullErr;
        return;
    }
    if (size == 0) return;
    auto* bytes = new (std::nothrow) unsigned char[size];
    if (!bytes) {
        _status = memFullErr;
        return;
    }
    ByteCount used = 0;
    err = QTMetaDataGetItemProperty(md, item, kPropertyClass_MetaDataItem, kQTMetaDataItemPropertyID_Key,
                                    size, bytes, &used);
    // A read that succeeds with zero bytes frees the buffer and leaves an empty key with status
    // noErr.
    if (err != noErr || used == 0) {
        _status = err;
        delete[] bytes;
        return;
    }
    // The size kept is the byte count the platform reports writing, which may be less than the
    // size first asked for.
    _key = bytes;
    _size = used;
}

// reset drops the old bytes and format before the copy, so a failed allocation leaves this key
// empty with memFullErr instead of half copied.
Kelvo_MetaDataKey& Kelvo_MetaDataKey::operator=(const Kelvo_MetaDataKey& other) {
    if (&other == this) return *this;
    reset();
    _format = other._format;
    setKey(other._key, other._size);
    return *this;
}

Kelvo_MetaDataKey::~Kelvo_MetaDataKey() {
    dropKey();
}

// An invalid key gives null here, the same result as a failed allocation.
Kelvo_QTObj* Kelvo_MetaDataKey::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataKey(*this);
}

// Unlike dropKey, this also clears the format. After that, rawValue ignores new bytes until
// format(uint32_t) sets a format again.
void Kelvo_MetaDataKey::reset() {
    dropKey();
    _format = 0;
}

void Kelvo_MetaDataKey::dropKey() {
    delete[] _key;
    _key = nullptr;
    _size = 0;
}

// Keys of different formats or sizes never match. For the Common format the bytes are not compared
// at all, so any two Common keys of equal size are equal.
bool Kelvo_MetaDataKey::operator==(const Kelvo_MetaDataKey& other) const {
    if (_format != other._format || _size != other._size) return false;
    switch (_format) {
    case kQTMetaDataKeyFormatItsk:
    case kQTMetaDataKeyFormatUdta:
        // The codes: their 4 bytes, or as many as both keys have.
        return _size == 0 || std::memcmp(_key, other._key, _size < 4 ? _size : 4) == 0;
    case kQTMetaDataKeyFormatCommon:
        return true;
    case kQTMetaDataKeyFormatItlk:
    case kQTMetaDataKeyFormatMdta:
        // strncmp stops at the first zero byte, so bytes after an embedded zero are not compared.
        return _size == 0 || std::strncmp(reinterpret_cast<const char*>(_key),
                                          reinterpret_cast<const char*>(other._key), _size) == 0;
    // Formats other than the five named never compare equal, not even a key with itself.
    default:
        return false;
    }
}

// A format of 0 ignores the call and keeps the old key, and a null `key` empties it. A four-char
// format always reads exactly 4 bytes from `key`; a text format reads up to its terminator. Any
// other format empties the key and sets kKelvoMetaDataNoKey.
void Kelvo_MetaDataKey::rawValue(const unsigned char* key) {
    if (_format == 0) return;
    if (!key) {
        dropKey();
    } else if (isFourCharFormat(_format)) {
        setKey(key, 4);
    } else if (isTextFormat(_format)) {
        setKey(key, uint32_t(std::strlen(reinterpret_cast<const char*>(key))));
    } else {
        dropKey();
        _status = kKelvoMetaDataNoKey;
    }
}

void Kelvo_MetaDataKey::setKey(const void* bytes, uint32_t size) {
    // The bytes may be this key's own.
    unsigned char* copy = nullptr;
    // Null bytes or a size of 0 leave the key empty. A failed allocation also empties it, and sets
    // memFullErr.
    if (bytes && size > 0) {
        copy = new (std::nothrow) unsigned char[size];
        if (!copy) {
            dropKey();
            _status = memFullErr;
            return;
        }
        std::memcpy(copy, bytes, size);
    }
    // The old bytes are freed only after the copy is taken; this is what lets a key be given its
    // own bytes.
    dropKey();
    _key = copy;
    _size = copy ? size : 0;
}

// Setting the current format again keeps the key, while a change of format empties it. An unknown
// format leaves both format and key untouched and sets kKelvoMetaDataNoKey.
void Kelvo_MetaDataKey::format(uint32_t f) {
    if (f == _format) return;
    if (!isFourCharFormat(f) && !isTextFormat(f)) {
        _status = kKelvoMetaDataNoKey;
        return;
    }
    _format = f;
    dropKey();
}

bool Kelvo_MetaDataKey::isOSTypeKey() const {
    return isFourCharFormat(_format);
}

bool Kelvo_MetaDataKey::isStringKey() const {
    return isTextFormat(_format);
}

// Only Itsk and Udta keys give a code. Common keys count as four-char keys in isOSTypeKey, yet
// answer 0 here. The bytes are copied in host order, matching how the setter stores codes for
// these formats.
uint32_t Kelvo_MetaDataKey::ostypeValue() const {
    if (_format != kQTMetaDataKeyFormatItsk && _format != kQTMetaDataKeyFormatUdta) return 0;
    if (!_key || _size < 4) return 0;
    uint32_t v = 0;
    std::memcpy(&v, _key, 4);
    return v;
}

void Kelvo_MetaDataKey::ostypeValue(uint32_t v) {
    // The fifth, zero byte ends the text for strlen in rawValue. A text key therefore gets at most
    // four characters, and fewer when the code holds a zero byte. Four-char formats take the 4
    // bytes in host order.
    unsigned char bytes[5] = {};
    // A text key takes the code's characters in reading order.
    if (isTextFormat(_format))
        platform::storeBE32(bytes, v);
    else
        std::memcpy(bytes, &v, 4);
    rawValue(bytes);
}

// Returns a new array that the caller frees with delete[]. The key's own bytes have no terminator,
// so one is appended. Non-text keys and empty keys give null.
char* Kelvo_MetaDataKey::stringValue() const {
    if (!isTextFormat(_format) || !_key) return nullptr;
    char* text = new (std::nothrow) char[size_t(_size) + 1];
    if (!text) return nullptr;
    std::memcpy(text, _key, _size);
    text[_size] = 0;
    return text;
}

// Names the storage that keys of this format live in. Common keys and unknown formats give the
// wildcard, so searches by such a key span every storage.
uint32_t Kelvo_MetaDataKey::requiredStorageFormat() const {
    switch (_format) {
    case kQTMetaDataKeyFormatItlk:
    case kQTMetaDataKeyFormatItsk:
        return kQTMetaDataStorageFormatItms;
    case kQTMetaDataKeyFormatMdta:
        return kQTMetaDataStorageFormatMdta;
    case kQTMetaDataKeyFormatUdta:
        return kQTMetaDataStorageFormatUdta;
    default:
        return kQTMetaDataStorageFormatWildcard;
    }
}

// ---------------------------------------------------------------------------------------------
// Kelvo_MetaDataValue

Kelvo_MetaDataValue::Kelvo_MetaDataValue() = default;

// Data is copied only from a valid value; copying an invalid one gives a value with its type but
// no data.
Kelvo_MetaDataValue::Kelvo_MetaDataValue(const Kelvo_MetaDataValue& other)
    : Kelvo_QTObj(other), _type(other._type) {
    if (other.qtObjIsValid()) setValue(other._data, other._size);
}

// Reads the data type, then the value's size by asking with no buffer, then the bytes. The buffer
// is zero-filled and one byte longer than the value, so text values always end in a zero.
Kelvo_MetaDataValue::Kelvo_MetaDataValue(QTMetaDataRef md, uint64_t item) : _type(kNoType) {
    if (!md || item == 0) {
        _status = paramErr;
        return;
    }
    uint32_t type = 0;
    OSStatus err = QTMetaDataGetItemProperty(md, item, kPropertyClass_MetaDataItem,
                                             kQTMetaDataItemPropertyID_DataType, sizeof type, &type, nullptr);
    if (err != noErr) {
        _status = err;
        reset();
        return;
    }
    _type = int32_t(type);
    ByteCount size = 0;
    err = QTMetaDataGetItemValue(md, item, nullptr, 0, &size);
    if (err != noErr) {
        _status = err;
        return;
    }
    if (size == 0) return;
    // allocate sets memFullErr itself when it fails.
    if (!allocate(size)) return;
    ByteCount used = 0;
    err = QTMetaDataGetItemValue(md, item, _data, size, &used);
    if (err != noErr) {
        _status = err;
        dropData();
        return;
    }
    // The size kept is the number of bytes the platform wrote, not the size it first reported.
    _size = used;
}

// The value is reset before the copy, so a failed allocation leaves an empty value with
// memFullErr.
Kelvo_MetaDataValue& Kelvo_MetaDataValue::operator=(const Kelvo_MetaDataValue& other) {
    if (&other == this) return *this;
    reset();
    _type = other._type;
    setValue(other._data, other._size);
    return *this;
}

Kelvo_MetaDataValue::~Kelvo_MetaDataValue() {
    dropData();
}

Kelvo_QTObj* Kelvo_MetaDataValue::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataValue(*this);
}

void Kelvo_MetaDataValue::reset() {
    dropData();
    _type = kNoType;
}

void Kelvo_MetaDataValue::dropData() {
    delete[] _data;
    _data = nullptr;
    _size = 0;
}

// The buffer is zero-filled and one byte longer than `size`, and _size does not count that byte;
// numbers start at 0 and text is terminated. The old data is freed first. On failure the value is
// left empty with memFullErr.
bool Kelvo_MetaDataValue::allocate(uint32_t size) {
    dropData();
    _data = new (std::nothrow) unsigned char[size_t(size) + 1]();
    if (!_data) {
        _status = memFullErr;
        return false;
    }
    _size = size;
    return true;
}

// Null data or a size of 0 empties the value without setting an error.
void Kelvo_MetaDataValue::setValue(const void* data, uint32_t size) {
    if (!data || size == 0) {
        dropData();
        return;
    }
    // The bytes may be this value's own.
    auto* copy = new (std::nothrow) unsigned char[size_t(size) + 1];
    if (!copy) {
        dropData();
        _status = memFullErr;
        return;
    }
    std::memcpy(copy, data, size);
    // The extra zero lets utf8Value hand out the bytes as C text even when they carried no
    // terminator.
    copy[size] = 0;
    dropData();
    _data = copy;
    _size = size;
}

// The importer and exporter subtypes of the image types. GIF values are read by the GIF importer;
// no exporter writes GIF (see imageValue(Kelvo_QDGWorldBuffer*)).
namespace {

// Any other type gives 0.
uint32_t importerFor(int32_t type) {
    switch (type) {
    case kQTMetaDataTypeBMPImage: return FOUR_CHAR_CODE("BMPf");
    case kQTMetaDataTypeGIF: return FOUR_CHAR_CODE("GIFf");
    case kQTMetaDataTypeJPEGImage: return FOUR_CHAR_CODE("JPEG");
    case kQTMetaDataTypePNGImage: return FOUR_CHAR_CODE("PNGf");
    default: return 0;
    }
}

} // namespace

// The value's bytes are copied into a new handle for the importer. The service lives in an inner
// block, so it is destroyed before the handle is disposed; the service needs the handle alive
// while it uses it.
Kelvo_QDGWorldBuffer* Kelvo_MetaDataValue::imageValue() {
    if (!isDataImage() || !_data || _size == 0) return nullptr;
    Handle bytes = nullptr;
    if (PtrToHand(_data, &bytes, Size(_size)) != noErr || !bytes) {
        _status = memFullErr;
        return nullptr;
    }
    Kelvo_QDGWorldBuffer* buffer = nullptr;
    {
        Kelvo_ImportGraphics service(importerFor(_type), bytes);
        // A service without importer gives its own error, or paramErr when it reports none, and no
        // buffer.
        if (!service.qtObjIsValid() || !service.component()) {
            _status = service.Error() != noErr ? service.Error() : int32_t(paramErr);
        } else {
            ComponentInstance importer = service.component()->instance();
            Rect natural{};
            // The buffer is sized to the image's natural bounds. When those cannot be read, the
            // buffer is still made from `natural` as it stands and returned, with the bounds error
            // as the status.
            OSErr err = OSErr(GraphicsImportGetNaturalBounds(importer, &natural));
            buffer = new (std::nothrow) Kelvo_QDGWorldBuffer(Kelvo_Rect(natural), k32ARGBPixelFormat);
            if (!buffer) {
                _status = memFullErr;
            } else {
                if (err == noErr && buffer->qtObjIsValid()) {
                    // The importer draws into the world the buffer owns.
                    GraphicsImportSetGWorld(importer, buffer->buffer(), nullptr);
                    err = OSErr(GraphicsImportDraw(importer));
                } else if (err == noErr) {
                    // A buffer that failed to build is returned too, with its error, or paramErr
                    // when it gives none.
                    err = OSErr(buffer->Error() != noErr ? buffer->Error() : int32_t(paramErr));
                }
                // The buffer goes back also when the draw failed, as its callers expect.
                _status = err;
            }
        }
    }
    DisposeHandle(bytes);
    return buffer;
}

// Encodes `b` with the exporter for the value's image type and replaces the data with the encoded
// bytes. Non-image values ignore the call. A null or invalid buffer sets its error, or paramErr.
void Kelvo_MetaDataValue::imageValue(Kelvo_QDGWorldBuffer* b) {
    if (!isDataImage()) return;
    if (!b || !b->qtObjIsValid()) {
        _status = b ? b->Error() : int32_t(paramErr);
        if (_status == noErr) _status = paramErr;
        return;
    }
    // No exporter writes GIF: a GIF value given pixels becomes a PNG value, so that what it holds
    // is what its type says and reads back.
    if (_type == kQTMetaDataTypeGIF) _type = kQTMetaDataTypePNGImage;
    // The GIF-to-PNG change above is made before the export and stays even when the export fails.
    Kelvo_ExportGraphics service(importerFor(_type));
    if (!service.qtObjIsValid()) {
        _status = service.Error() != noErr ? service.Error() : int32_t(paramErr);
        return;
    }
    Handle out = NewHandle(0);
    if (!out) {
        _status = memFullErr;
        return;
    }
    // The record directs the exporter's output into `out`. The value keeps only as many bytes as
    // the exporter reports writing, and only when the handle holds that many; a failed or empty
    // export leaves the old data, with the exporter's status.
    compressionOutputRecord record{};
    record.kind = 2;
    record.handle = out;
    const uint32_t written = service.doService(b, &record);
    _status = service.Error();
    if (written > 0 && GetHandleSize(out) >= Size(written)) setValue(*out, written);
    DisposeHandle(out);
}

// Integer codes depend on the size: a 2-byte unsigned value gives 4, a 3-byte one -1. An empty
// float value still gives 8 or 9, and numberValue(double) sizes it when written. Image types give
// their own type; -1 means no code fits.
int32_t Kelvo_MetaDataValue::format() const {
    switch (_type) {
    case kQTMetaDataTypeBinary:
        return 0;
    case kQTMetaDataTypeUTF8:
    case kQTMetaDataTypePlatformText:
        return 1;
    case kQTMetaDataTypeUTF16BE:
        return 2;
    case kQTMetaDataTypeUnsignedIntegerBE:
        return _size == 1 ? 3 : _size == 2 ? 4 : _size == 4 ? 5 : -1;
    case kQTMetaDataTypeSignedIntegerBE:
        return _size == 2 ? 6 : _size == 4 ? 7 : -1;
    case kQTMetaDataTypeFloat32BE:
        return _size == 0 || _size == 4 ? 8 : -1;
    case kQTMetaDataTypeFloat64BE:
        return _size == 0 || _size == 8 ? 9 : -1;
    case kQTMetaDataTypeGIF:
    case kQTMetaDataTypeJPEGImage:
    case kQTMetaDataTypePNGImage:
    case kQTMetaDataTypeBMPImage:
        return _type;
    default:
        return -1;
    }
}

// Gives -1 for non-numbers and also for numbers whose size fits no code.
int32_t Kelvo_MetaDataValue::numberFormat() const {
    return isDataNumber() ? format() : -1;
}

// Both sides are compared as 64-bit so that a code near 2^32 cannot match the -1 of an unmatched
// value. For example, 0xFFFFFFFF widens to 4294967295, not -1. An unchanged code keeps the data.
// Otherwise the data is dropped and number codes get zeroed storage of their width: format(5)
// leaves a 4-byte unsigned value that reads 0.
void Kelvo_MetaDataValue::format(uint32_t code) {
    if (int64_t(code) == int64_t(format())) return;
    int32_t type = kNoType;
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 12:
    case 13:
    case 14:
    case 27:
        // These codes are used as the data type itself.
        type = int32_t(code);
        break;
    case 3:
    case 4:
    case 5:
        type = kQTMetaDataTypeUnsignedIntegerBE;
        break;
    case 6:
    case 7:
        type = kQTMetaDataTypeSignedIntegerBE;
        break;
    case 8:
        type = kQTMetaDataTypeFloat32BE;
        break;
    case 9:
        type = kQTMetaDataTypeFloat64BE;
        break;
    default:
        // An unknown code empties the value, clears its type and sets paramErr.
        reset();
        _status = paramErr;
        return;
    }
    dropData();
    _type = type;
    if (uint32_t width = numberWidth(code)) allocate(width);
}

// A range test on the type codes. numberValue reads a type in this range as signed, unsigned or
// 32-bit float, and reads every other one as a 64-bit float.
bool Kelvo_MetaDataValue::isDataNumber() const {
    return _type >= int32_t(kQTMetaDataTypeSignedIntegerBE) && _type <= int32_t(kQTMetaDataTypeFloat64BE);
}

bool Kelvo_MetaDataValue::isDataImage() const {
    return _type == kQTMetaDataTypeGIF || _type == kQTMetaDataTypeJPEGImage ||
           _type == kQTMetaDataTypePNGImage || _type == kQTMetaDataTypeBMPImage;
}

bool Kelvo_MetaDataValue::isDataBinary() const {
    return _type == kQTMetaDataTypeBinary;
}

bool Kelvo_MetaDataValue::isDataString() const {
    return _type == kQTMetaDataTypeUTF8 || _type == kQTMetaDataTypeUTF16BE ||
           _type == kQTMetaDataTypePlatformText;
}

// Only a binary value takes raw bytes. They are copied; null data or a size of 0 empties the
// value.
void Kelvo_MetaDataValue::binaryValue(const void* data, uint32_t size) {
    if (_type == kQTMetaDataTypeBinary) setValue(data, size);
}

// Non-text and empty values give "", never null. Stored bytes end in the zero that setValue or
// allocate adds.
const char* Kelvo_MetaDataValue::utf8Value() const {
    if ((_type != kQTMetaDataTypeUTF8 && _type != kQTMetaDataTypePlatformText) || !_data) return "";
    return reinterpret_cast<const char*>(_data);
}

// The stored size counts the terminator, so "abc" is kept as 4 bytes. A null string empties the
// value.
void Kelvo_MetaDataValue::utf8Value(const char* s) {
    if (_type != kQTMetaDataTypeUTF8 && _type != kQTMetaDataTypePlatformText) return;
    if (!s) {
        dropData();
        return;
    }
    setValue(s, uint32_t(std::strlen(s) + 1));
}

// The input is taken as 16-bit units in host order, and each unit is rewritten big-endian in
// place. With an odd size the last byte stays as given: 5 bytes convert the units at 0 and 2 and
// leave byte 4.
void Kelvo_MetaDataValue::utf16Value(const void* data, uint32_t size) {
    if (_type != kQTMetaDataTypeUTF16BE) return;
    setValue(data, size);
    for (uint32_t i = 0; _data && i + 1 < _size; i += 2) {
        uint16_t unit = 0;
        std::memcpy(&unit, _data + i, 2);
        platform::storeBE16(_data + i, unit);
    }
}

// Decoded big-endian by type and size. A size that fits no width, or a value without data, reads
// 0; 32-bit floats widen to double exactly.
double Kelvo_MetaDataValue::numberValue() const {
    if (!isDataNumber() || !_data) return 0.0;
    switch (_type) {
    case kQTMetaDataTypeSignedIntegerBE:
        if (_size == 2) return double(int16_t(platform::loadBE16(_data)));
        if (_size == 4) return double(int32_t(platform::loadBE32(_data)));
        return 0.0;
    case kQTMetaDataTypeUnsignedIntegerBE:
        if (_size == 1) return double(_data[0]);
        if (_size == 2) return double(platform::loadBE16(_data));
        if (_size == 4) return double(platform::loadBE32(_data));
        return 0.0;
    case kQTMetaDataTypeFloat32BE:
        return _size == 4 ? double(std::bit_cast<float>(platform::loadBE32(_data))) : 0.0;
    default: // kQTMetaDataTypeFloat64BE
        return _size == 8 ? std::bit_cast<double>(loadBE64(_data)) : 0.0;
    }
}

// Integer values keep their size. The number is written only for sizes 1, 2 or 4 (2 or 4 for
// signed) and is otherwise dropped. An integer value without data is left alone, and NaN sets
// paramErr and writes nothing.
void Kelvo_MetaDataValue::numberValue(double v) {
    const bool integer = _type == kQTMetaDataTypeSignedIntegerBE || _type == kQTMetaDataTypeUnsignedIntegerBE;
    if (integer) {
        if (!_data) return;
        if (std::isnan(v)) {
            _status = paramErr;
            return;
        }
        if (_type == kQTMetaDataTypeSignedIntegerBE) {
            // Signed results are stored as two's-complement bits: -3 in 2 bytes is stored as
            // 0xFFFD.
            if (_size == 2) platform::storeBE16(_data, uint16_t(saturated<int16_t>(v)));
            if (_size == 4) platform::storeBE32(_data, uint32_t(saturated<int32_t>(v)));
        } else {
            if (_size == 1) _data[0] = saturated<uint8_t>(v);
            if (_size == 2) platform::storeBE16(_data, saturated<uint16_t>(v));
            if (_size == 4) platform::storeBE32(_data, saturated<uint32_t>(v));
        }
        return;
    }
    if (_type == kQTMetaDataTypeFloat32BE) {
        // A float value is resized to its width first, so an empty float value can take the
        // number. A failed allocation writes nothing.
        if (_size != 4 && !allocate(4)) return;
        // toFloat clamps, so 1e40 is stored as FLT_MAX, not as infinity.
        platform::storeBE32(_data, std::bit_cast<uint32_t>(toFloat(v)));
    } else if (_type == kQTMetaDataTypeFloat64BE) {
        if (_size != 8 && !allocate(8)) return;
        storeBE64(_data, std::bit_cast<uint64_t>(v));
    }
}

// ---------------------------------------------------------------------------------------------
// Kelvo_MetaDataItem

Kelvo_MetaDataItem::Kelvo_MetaDataItem() = default;

// Deep copy of the key, value and region text. Any copy that fails to allocate is left null, and
// the new item reports memFullErr.
Kelvo_MetaDataItem::Kelvo_MetaDataItem(const Kelvo_MetaDataItem& other)
    : Kelvo_QTObj(other), _id(other._id), _storage(other._storage) {
    if (other._key) _key = new (std::nothrow) Kelvo_MetaDataKey(*other._key);
    if (other._value) _value = new (std::nothrow) Kelvo_MetaDataValue(*other._value);
    if (other._region) _region = copyText(other._region);
    if ((other._key && !_key) || (other._value && !_value) || (other._region && !_region))
        _status = memFullErr;
}

// Reads the item in the order key, value, storage format, locale. The id is kept even when reading
// fails.
Kelvo_MetaDataItem::Kelvo_MetaDataItem(QTMetaDataRef md, uint64_t item) : _id(item) {
    if (!md || item == 0) {
        _status = paramErr;
        return;
    }
    // An item whose key or value cannot be read is left without them, with the reason.
    auto* key = new (std::nothrow) Kelvo_MetaDataKey(md, item);
    if (!key || !key->qtObjIsValid()) {
        // An invalid key with no error of its own is reported as kKelvoMetaDataNoKey.
        _status = !key ? memFullErr : key->Error() != noErr ? key->Error() : kKelvoMetaDataNoKey;
        delete key;
        return;
    }
    _key = key;
    auto* value = new (std::nothrow) Kelvo_MetaDataValue(md, item);
    if (!value || !value->qtObjIsValid()) {
        _status = !value ? memFullErr : value->Error() != noErr ? value->Error() : paramErr;
        delete value;
        return;
    }
    _value = value;
    uint32_t storage = 0;
    // A storage format that cannot be read leaves _storage as initialised and does not change the
    // status.
    if (QTMetaDataGetItemProperty(md, item, kPropertyClass_MetaDataItem,
                                  kQTMetaDataItemPropertyID_StorageFormat, sizeof storage, &storage,
                                  nullptr) == noErr)
        _storage = storage;
    ByteCount size = 0;
    _status = QTMetaDataGetItemPropertyInfo(md, item, kPropertyClass_MetaDataItem,
                                            kQTMetaDataItemPropertyID_Locale, nullptr, &size, nullptr);
    // The status here is the result of asking for the locale's size. When there is no locale text,
    // the item keeps no region.
    if (_status != noErr || size == 0) return;
    // The text is ended here whatever the bytes hold.
    char* text = new (std::nothrow) char[size_t(size) + 1]();
    if (!text) {
        _status = memFullErr;
        return;
    }
    // An empty locale is not kept, so _region is always either null or non-empty text.
    if (QTMetaDataGetItemProperty(md, item, kPropertyClass_MetaDataItem, kQTMetaDataItemPropertyID_Locale,
                                  size, text, nullptr) == noErr &&
        text[0] != 0)
        _region = text;
    else
        delete[] text;
}

Kelvo_MetaDataItem::~Kelvo_MetaDataItem() {
    reset();
}

Kelvo_QTObj* Kelvo_MetaDataItem::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataItem(*this);
}

// Clears key, value, region and storage, but keeps _id.
void Kelvo_MetaDataItem::reset() {
    delete _key;
    _key = nullptr;
    delete _value;
    _value = nullptr;
    delete[] _region;
    _region = nullptr;
    _storage = 0;
}

void Kelvo_MetaDataItem::key(Kelvo_MetaDataKey* k) {
    // `k` may be this item's own key.
    Kelvo_MetaDataKey* copy = nullptr;
    // On every failure the old key is still removed. On success the item's storage follows the new
    // key's required format, so a Common key sets the wildcard.
    if (!k) {
        _status = paramErr;
    } else if (!k->qtObjIsValid()) {
        _status = k->Error() != noErr ? k->Error() : kKelvoMetaDataNoKey;
    } else if (!(copy = new (std::nothrow) Kelvo_MetaDataKey(*k))) {
        _status = memFullErr;
    } else {
        _storage = k->requiredStorageFormat();
    }
    delete _key;
    _key = copy;
}

// A null or invalid value clears the item's value without an error. A valid one is copied before
// the old value is freed.
void Kelvo_MetaDataItem::value(Kelvo_MetaDataValue* v) {
    Kelvo_MetaDataValue* copy = nullptr;
    if (v && v->qtObjIsValid()) {
        copy = new (std::nothrow) Kelvo_MetaDataValue(*v);
        if (!copy) _status = memFullErr;
    }
    delete _value;
    _value = copy;
}

// Null or empty text clears the region.
void Kelvo_MetaDataItem::regionCode(const char* text) {
    char* copy = nullptr;
    if (text && *text) {
        copy = copyText(text);
        if (!copy) _status = memFullErr;
    }
    delete[] _region;
    _region = copy;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_MetaDataList

Kelvo_MetaDataList::Kelvo_MetaDataList(Movie movie) {
    // On failure the store reference is released and cleared, leaving a list without a store.
    _status = QTCopyMovieMetaData(movie, &_md);
    if (_status != noErr) reset();
}

Kelvo_MetaDataList::Kelvo_MetaDataList(Track track) {
    _status = QTCopyTrackMetaData(track, &_md);
    if (_status != noErr) reset();
}

Kelvo_MetaDataList::Kelvo_MetaDataList(Media media) {
    _status = QTCopyMediaMetaData(media, &_md);
    if (_status != noErr) reset();
}

// Retains the given store instead of copying it, so changes through either reference reach the
// same items. The list releases it on reset.
Kelvo_MetaDataList::Kelvo_MetaDataList(QTMetaDataRef md) {
    if (!md) {
        _status = paramErr;
        return;
    }
    _md = QTMetaDataRetain(md);
    if (!_md) _status = kQTMetaDataInvalidMetaDataErr;
}

// The copy shares the store by retaining it. Copying an invalid list gives a list without a store.
Kelvo_MetaDataList::Kelvo_MetaDataList(const Kelvo_MetaDataList& other) : Kelvo_QTObj(other) {
    if (!other.qtObjIsValid()) return;
    _md = QTMetaDataRetain(other._md);
    if (!_md) _status = kQTMetaDataInvalidMetaDataErr;
}

Kelvo_MetaDataList::~Kelvo_MetaDataList() {
    reset();
}

// The old store is released first, so a failed copy leaves this list empty. Another object type
// gives paramErr; an invalid list gives kKelvoBadArgumentObject.
void Kelvo_MetaDataList::copy(Kelvo_QTObj& other) {
    if (&other == this) return;
    reset();
    if (!other.isA("Kelvo_MetaDataList")) {
        _status = paramErr;
        return;
    }
    if (!other.qtObjIsValid()) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    _md = QTMetaDataRetain(static_cast<Kelvo_MetaDataList&>(other)._md);
    _status = _md ? noErr : kQTMetaDataInvalidMetaDataErr;
}

Kelvo_QTObj* Kelvo_MetaDataList::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataList(*this);
}

void Kelvo_MetaDataList::reset() {
    if (_md) QTMetaDataRelease(_md);
    _md = nullptr;
}

// Gives the byte size of a store-wide property, or 0 with the status set to the platform's error.
uint32_t Kelvo_MetaDataList::propSize(uint32_t property) {
    ByteCount size = 0;
    OSStatus err = QTMetaDataGetPropertyInfo(_md, kPropertyClass_MetaData, property, nullptr, &size, nullptr);
    if (err != noErr) {
        _status = err;
        return 0;
    }
    return size;
}

// A null type means every storage (the wildcard), and a type naming Itms, Mdta or Udta storage
// passes through. Anything else gives 'NONE' with kKelvoMetaDataNoStorageFormat.
uint32_t Kelvo_MetaDataList::ostypeToStorageFormat(Kelvo_OSType* t, int32_t& err) {
    err = noErr;
    if (!t) return kQTMetaDataStorageFormatWildcard;
    const uint32_t v = t->getOSType();
    if (v == kQTMetaDataStorageFormatItms || v == kQTMetaDataStorageFormatMdta ||
        v == kQTMetaDataStorageFormatUdta)
        return v;
    err = kKelvoMetaDataNoStorageFormat;
    return kNoStorageFormat;
}

// Asks for the item after `current` in `storage` (0 starts at the first), matching `k` or, when
// `k` is null, any key. Returns 0 both at the end and on error; `err` tells the two apart, with
// kQTMetaDataNoMoreItemsErr marking the end.
uint64_t Kelvo_MetaDataList::nextItem(uint32_t storage, uint64_t current, const Kelvo_MetaDataKey* k,
                                      OSStatus& err) {
    QTMetaDataItem next = 0;
    err = QTMetaDataGetNextItem(_md, storage, current, k ? k->format() : kQTMetaDataKeyFormatWildcard,
                                k ? k->rawValue() : nullptr, k ? k->size() : 0, &next);
    return err == noErr ? next : 0;
}

// Counts by walking every item. Reaching the end is not an error, so a storage with 3 items gives
// 3 with status noErr. An unknown type, or a list without a store, gives 0.
uint32_t Kelvo_MetaDataList::count(Kelvo_OSType* t) {
    int32_t err = noErr;
    const uint32_t storage = ostypeToStorageFormat(t, err);
    _status = err;
    if (err != noErr || !_md) return 0;
    uint32_t n = 0;
    OSStatus result = noErr;
    for (uint64_t item = nextItem(storage, 0, nullptr, result); item;
         item = nextItem(storage, item, nullptr, result))
        ++n;
    if (result != kQTMetaDataNoMoreItemsErr) _status = result;
    return n;
}

// The property is an array of 4-byte codes; 12 bytes give three Kelvo_OSType entries. Fewer than 4
// bytes give null, with the status set only when the size could not be read.
Kelvo_QTObjectsList* Kelvo_MetaDataList::storageFormats() {
    const uint32_t size = propSize(kQTMetaDataPropertyID_StorageFormats);
    if (size < 4) return nullptr;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        _status = memFullErr;
        return nullptr;
    }
    _status = QTMetaDataGetProperty(_md, kPropertyClass_MetaData, kQTMetaDataPropertyID_StorageFormats, size,
                                    bytes.data(), nullptr);
    if (_status != noErr) return nullptr;
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list || !list->qtObjIsValid()) {
        _status = list ? list->Error() : memFullErr;
        delete list;
        return nullptr;
    }
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t format = 0;
        // Codes are copied bytewise in host order. Entries that cannot be made or added are
        // skipped, and the rest are still listed.
        std::memcpy(&format, bytes.data() + i, 4);
        append(*list, new (std::nothrow) Kelvo_OSType(format));
    }
    return list;
}

// The owner property must be exactly 4 bytes; any other size gives paramErr.
Kelvo_OSType* Kelvo_MetaDataList::ownerType() {
    ByteCount size = 0;
    _status = QTMetaDataGetPropertyInfo(_md, kPropertyClass_MetaData, kQTMetaDataPropertyID_OwnerType,
                                        nullptr, &size, nullptr);
    if (_status != noErr) return nullptr;
    if (size != 4) {
        _status = paramErr;
        return nullptr;
    }
    uint32_t owner = 0;
    _status = QTMetaDataGetProperty(_md, kPropertyClass_MetaData, kQTMetaDataPropertyID_OwnerType,
                                    sizeof owner, &owner, nullptr);
    if (_status != noErr) return nullptr;
    auto* type = new (std::nothrow) Kelvo_OSType(owner);
    if (!type) _status = memFullErr;
    return type;
}

// Reads a Kelvo_MetaDataItem for each match in turn and hands it to append. Any stop other than
// the end discards the whole list and returns null. The caller owns the list.
Kelvo_QTObjectsList* Kelvo_MetaDataList::collect(uint32_t storage, const Kelvo_MetaDataKey* k) {
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list || !list->qtObjIsValid()) {
        _status = list ? list->Error() : memFullErr;
        delete list;
        return nullptr;
    }
    OSStatus result = noErr;
    for (uint64_t item = nextItem(storage, 0, k, result); item; item = nextItem(storage, item, k, result))
        append(*list, new (std::nothrow) Kelvo_MetaDataItem(_md, item));
    if (result != kQTMetaDataNoMoreItemsErr) {
        _status = result;
        delete list;
        return nullptr;
    }
    _status = noErr;
    return list;
}

// A null type lists every item in every storage.
Kelvo_QTObjectsList* Kelvo_MetaDataList::items(Kelvo_OSType* t) {
    int32_t err = noErr;
    const uint32_t storage = ostypeToStorageFormat(t, err);
    if (err != noErr) {
        _status = err;
        return nullptr;
    }
    return collect(storage, nullptr);
}

// Searches the storage the key requires; for a Common key that is the wildcard, so every storage.
Kelvo_QTObjectsList* Kelvo_MetaDataList::itemsForKey(Kelvo_MetaDataKey* k) {
    if (!k || !k->qtObjIsValid()) {
        _status = paramErr;
        return nullptr;
    }
    return collect(k->requiredStorageFormat(), k);
}

// Writes the item's current value, size and type into the store under the item's id.
void Kelvo_MetaDataList::itemValue(Kelvo_MetaDataItem* i) {
    if (!i) {
        _status = paramErr;
        return;
    }
    if (!i->exists()) {
        _status = kKelvoMetaDataItemExists;
        return;
    }
    Kelvo_MetaDataValue* v = i->value();
    if (!v || !v->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _status = QTMetaDataSetItem(_md, i->id(), v->data(), v->size(), uint32_t(v->dataType()));
}

// Adds a new entry built from the item's storage, key and value, then sets its locale when the
// item has region text. Returns a fresh item read back from the store, owned by the caller; the
// passed item is not changed.
Kelvo_MetaDataItem* Kelvo_MetaDataList::addItem(Kelvo_MetaDataItem* i) {
    if (!_md) {
        _status = kQTMetaDataInvalidMetaDataErr;
        return nullptr;
    }
    if (!i || !i->qtObjIsValid()) {
        _status = paramErr;
        return nullptr;
    }
    if (i->exists()) {
        _status = kKelvoMetaDataItemExists;
        return nullptr;
    }
    Kelvo_MetaDataKey* k = i->key();
    if (!k || !k->qtObjIsValid()) {
        _status = kKelvoMetaDataNoKey;
        return nullptr;
    }
    Kelvo_MetaDataValue* v = i->value();
    QTMetaDataItem added = 0;
    _status = QTMetaDataAddItem(_md, i->typeOfStorage(), k->format(), k->rawValue(), k->size(), v->data(),
                                v->size(), uint32_t(v->dataType()), &added);
    const char* region = i->regionCode();
    // When the add fails, `added` stays 0 and the locale step is skipped.
    if (added && *region) {
        OSStatus err = QTMetaDataSetItemProperty(_md, added, kPropertyClass_MetaDataItem,
                                                 kQTMetaDataItemPropertyID_Locale,
                                                 ByteCount(std::strlen(region) + 1), region);
        // A locale failure replaces the add's status, although the entry stays added.
        if (err != noErr) _status = err;
    }
    // When `added` is 0, the returned item carries paramErr while the list keeps the add's error.
    auto* stored = new (std::nothrow) Kelvo_MetaDataItem(_md, added);
    if (!stored) _status = memFullErr;
    return stored;
}

// Removes only the first item matching the key. When nothing matches, returns false with status
// noErr.
bool Kelvo_MetaDataList::removeItem(Kelvo_MetaDataKey* k) {
    if (!k || !k->qtObjIsValid()) {
        _status = paramErr;
        return false;
    }
    OSStatus err = noErr;
    const uint64_t item = nextItem(k->requiredStorageFormat(), 0, k, err);
    if (!item) {
        _status = err == kQTMetaDataNoMoreItemsErr ? noErr : err;
        return false;
    }
    _status = QTMetaDataRemoveItem(_md, item);
    return _status == noErr;
}

// Removes every item with this key in the key's storage, in one store call.
void Kelvo_MetaDataList::removeAllItems(Kelvo_MetaDataKey* k) {
    if (!k || !k->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _status =
        QTMetaDataRemoveItemsWithKey(_md, k->requiredStorageFormat(), k->format(), k->rawValue(), k->size());
}

// Each round restarts the search from 0 and removes the first item found, so no removed item is
// used as a search position. Stops at the first failure; an empty storage leaves noErr.
void Kelvo_MetaDataList::clear(Kelvo_OSType* t) {
    int32_t err = noErr;
    const uint32_t storage = ostypeToStorageFormat(t, err);
    _status = err;
    if (err != noErr) return;
    for (;;) {
        OSStatus result = noErr;
        const uint64_t item = nextItem(storage, 0, nullptr, result);
        if (!item) {
            if (result != kQTMetaDataNoMoreItemsErr) _status = result;
            return;
        }
        if ((result = QTMetaDataRemoveItem(_md, item)) != noErr) {
            _status = result;
            return;
        }
    }
}
