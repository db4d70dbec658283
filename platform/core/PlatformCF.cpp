// The reference-counted Core Foundation stand-in: strings, numbers, booleans, data, dictionaries
// and file URLs.
#include "PlatformCF.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Each kind of object has its own ID, and CFGetTypeID answers 0 for a null reference, which none
// of them uses; CFEqual compares objects only when their IDs match.
enum : CFTypeID {
    kStringTypeID = 7,
    kNumberTypeID = 22,
    kBooleanTypeID = 21,
    kDataTypeID = 20,
    kDictionaryTypeID = 18,
    kURLTypeID = 29,
};

// The characters 0x80 to 0xFF of the two 8-bit Western encodings.
const uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};
const uint16_t kWindowsLatin1High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The character of a byte in an 8-bit encoding, or false when the encoding is not one of them.
bool byteToCodePoint(uint8_t b, CFStringEncoding enc, uint32_t& cp) {
    // Bytes below 0x80 are the same character in every encoding, so they pass even for an encoding
    // this function does not otherwise know.
    if (b < 0x80) {
        cp = b;
        return true;
    }
    switch (enc) {
    case kCFStringEncodingMacRoman:
        cp = kMacRomanHigh[b - 0x80];
        return true;
    case kCFStringEncodingWindowsLatin1:
        // Only 0x80 to 0x9F come from the 32-entry table; 0xA0 to 0xFF are the same character as
        // in ISO Latin 1.
        cp = b < 0xA0 ? kWindowsLatin1High[b - 0x80] : b;
        return true;
    case kCFStringEncodingISOLatin1:
        cp = b;
        return true;
    default:
        return false;
    }
}

// The byte of a character in an 8-bit encoding; false when it has none there.
bool codePointToByte(uint32_t cp, CFStringEncoding enc, uint8_t& b) {
    // Characters below 0x80 map to their own byte in any encoding, including ones this function
    // otherwise rejects.
    if (cp < 0x80) {
        b = uint8_t(cp);
        return true;
    }
    switch (enc) {
    case kCFStringEncodingISOLatin1:
        if (cp > 0xFF) return false;
        b = uint8_t(cp);
        return true;
    case kCFStringEncodingWindowsLatin1:
        // Characters 0xA0 to 0xFF map to themselves; any other character is searched for among the
        // table's 32 entries, and the first match gives byte 0x80 plus its index.
        if (cp >= 0xA0 && cp <= 0xFF) {
            b = uint8_t(cp);
            return true;
        }
        for (int i = 0; i < 32; ++i)
            if (kWindowsLatin1High[i] == cp) {
                b = uint8_t(0x80 + i);
                return true;
            }
        return false;
    case kCFStringEncodingMacRoman:
        // A linear search of the 128 entries; the index of the first match, plus 0x80, is the
        // byte.
        for (int i = 0; i < 128; ++i)
            if (kMacRomanHigh[i] == cp) {
                b = uint8_t(0x80 + i);
                return true;
            }
        return false;
    default:
        return false;
    }
}

// Rejects overlong forms, surrogates, values past U+10FFFF and truncated sequences, through
// utf8Character below.
bool validUtf8(const std::string& s) {
    return platform::utf8WellFormed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Decodes to code points; false on invalid UTF-8.
bool decodeUtf8(const std::string& s, std::u32string& out) {
    if (!validUtf8(s)) return false;
    out.clear();
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        // The lead byte's pattern gives the number of continuation bytes. This only works because
        // validUtf8 has already checked the string, so a four-byte lead is the only case left for
        // 3.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For "é", C3 A9: extra is 1, cp starts at 0x03, then (0x03 << 6) | 0x29 gives
        // 0xE9.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (uint8_t(s[i + size_t(k)]) & 0x3F);
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return true;
}

// Converts bytes in an encoding to UTF-8; false when they have no meaning in it.
bool toUtf8(const char* bytes, size_t n, CFStringEncoding enc, std::string& out) {
    out.clear();
    switch (enc) {
    case kCFStringEncodingUTF8:
        out.assign(bytes, n);
        // UTF-8 input is stored as it is, but it must be well-formed, so a string never holds bad
        // UTF-8 that came in this way.
        return validUtf8(out);
    case kCFStringEncodingASCII:
        for (size_t i = 0; i < n; ++i) {
            // Any byte of 0x80 or above makes the whole conversion fail, rather than being
            // replaced.
            if (uint8_t(bytes[i]) >= 0x80) return false;
            out += bytes[i];
        }
        return true;
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingWindowsLatin1:
        for (size_t i = 0; i < n; ++i) {
            uint32_t cp = 0;
            // The result can be ignored here because the three encodings of this case all give a
            // character for every byte.
            byteToCodePoint(uint8_t(bytes[i]), enc, cp);
            platform::appendUtf8(out, cp);
        }
        return true;
    default:
        return false;
    }
}

bool fromUtf8(const std::string& s, CFStringEncoding enc, std::string& out) {
    out.clear();
    if (enc == kCFStringEncodingUTF8) {
        out = s;
        return true;
    }
    std::u32string cps;
    if (!decodeUtf8(s, cps)) return false;
    if (enc != kCFStringEncodingISOLatin1 && enc != kCFStringEncodingASCII &&
        enc != kCFStringEncodingMacRoman && enc != kCFStringEncodingWindowsLatin1)
        return false;
    for (uint32_t cp : cps) {
        uint8_t b = 0;
        // For ASCII, any character of 0x80 or above fails. For the other encodings, the character
        // must have a byte in that encoding. One character without a byte fails the whole string.
        if (enc == kCFStringEncodingASCII ? cp >= 0x80 : !codePointToByte(cp, enc, b)) return false;
        out += char(enc == kCFStringEncodingASCII ? cp : b);
    }
    return true;
}

} // namespace

CFTypeID CFLiteString::typeID() const {
    return kStringTypeID;
}

CFTypeRef CFRetain(CFTypeRef object) {
    // An immortal object's count is never changed, so retains and releases on it are balanced by
    // nothing.
    if (object && !object->immortal) ++object->refCount;
    return object;
}

void CFRelease(CFTypeRef object) {
    // The object is deleted when its last reference is released; releasing null does nothing.
    if (object && !object->immortal && --object->refCount == 0) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    return object ? object->refCount : 0;
}
CFTypeID CFGetTypeID(CFTypeRef object) {
    return object ? object->typeID() : 0;
}
CFTypeID CFStringGetTypeID() {
    return kStringTypeID;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    std::string utf8;
    // The input runs to the first NUL. It becomes null when the bytes have no meaning in the
    // encoding, or when the encoding is not one that toUtf8 handles.
    if (!toUtf8(cStr, std::strlen(cStr), encoding, utf8)) return nullptr;
    return new CFLiteString(std::move(utf8));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
    // A null pointer is allowed only with zero bytes, which gives an empty string.
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    std::string utf8;
    if (!toUtf8(reinterpret_cast<const char*>(bytes), size_t(numBytes), encoding, utf8)) return nullptr;
    return new CFLiteString(std::move(utf8));
}

CFIndex CFStringGetLength(CFStringRef str) {
    if (!str) return 0;
    std::u32string cps;
    decodeUtf8(str->utf8, cps);
    CFIndex n = 0;
    for (uint32_t cp : cps)
        n += cp >= 0x10000 ? 2 : 1;
    return n;
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!str || !buffer || bufferSize <= 0) return false;
    std::string out;
    // The buffer needs room for the converted bytes plus a terminating NUL. On failure it gets an
    // empty string, which fits because bufferSize is at least 1.
    if (!fromUtf8(str->utf8, encoding, out) || CFIndex(out.size()) + 1 > bufferSize) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return true;
}

// Only UTF-8 is handed out directly: the pointer is into the string object's own storage and lives
// only as long as that object.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    if (!str || encoding != kCFStringEncodingUTF8) return nullptr;
    return str->utf8.c_str();
}

// The comparison is byte by byte on the UTF-8 form; two null strings are not equal.
Boolean CFStringEqual(CFStringRef a, CFStringRef b) {
    return a && b && a->utf8 == b->utf8;
}

OSType UTGetOSTypeFromString(CFStringRef str) {
    char buf[8];
    // Latin 1 gives one byte per character, so the code must be exactly four characters. Five to
    // seven characters fit the buffer but fail the length check; longer ones, or characters
    // outside Latin 1, fail the conversion. Each of these gives 0.
    if (!CFStringGetCString(str, buf, sizeof buf, kCFStringEncodingISOLatin1) || std::strlen(buf) != 4)
        return 0;
    return (uint32_t(uint8_t(buf[0])) << 24) | (uint32_t(uint8_t(buf[1])) << 16) |
           (uint32_t(uint8_t(buf[2])) << 8) | uint32_t(uint8_t(buf[3]));
}

CFStringRef UTCreateStringForOSType(OSType code) {
    // A zero code gives an empty string instead of four NUL characters.
    if (code == 0) return new CFLiteString(std::string());
    // The high byte comes first. For 0x61626364 that is "abcd"; Latin 1 gives every byte value a
    // character, so the conversion cannot fail.
    char buf[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(buf), 4,
                                   kCFStringEncodingISOLatin1, false);
}

// ---------------------------------------------------------------------------------------------
// Equality

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    // The same pointer is equal unless it is null. Booleans, dictionaries and unknown kinds reach
    // the default case, so they are equal only to themselves.
    if (a == b) return a != nullptr;
    if (!a || !b || a->typeID() != b->typeID()) return false;
    switch (a->typeID()) {
    case kStringTypeID:
        return static_cast<CFStringRef>(a)->utf8 == static_cast<CFStringRef>(b)->utf8;
    case kNumberTypeID: {
        auto* x = static_cast<CFNumberRef>(a);
        auto* y = static_cast<CFNumberRef>(b);
        // If either number is floating, both are compared as doubles, so the integer 1 equals the
        // float 1.0.
        if (x->isFloat || y->isFloat) {
            const double dx = x->isFloat ? x->real : double(x->integer);
            const double dy = y->isFloat ? y->real : double(y->integer);
            return dx == dy;
        }
        return x->integer == y->integer;
    }
    case kDataTypeID:
        return static_cast<CFDataRef>(a)->bytes == static_cast<CFDataRef>(b)->bytes;
    case kURLTypeID:
        return static_cast<CFURLRef>(a)->text == static_cast<CFURLRef>(b)->text;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers

CFTypeID CFLiteNumber::typeID() const {
    return kNumberTypeID;
}
CFTypeID CFNumberGetTypeID() {
    return kNumberTypeID;
}

namespace {
// A value of type T read from where a caller's pointer points, aligned or not.
template <typename T> T loadValue(const void* from) {
    T v;
    std::memcpy(&v, from, sizeof v);
    return v;
}
} // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
    if (!valuePtr) return nullptr;
    // The unique_ptr frees the new number when the type is not one of those handled.
    std::unique_ptr<CFLiteNumber> n(new CFLiteNumber());
    // Every integer type widens into the 64-bit field, and both float types into the double, with
    // isFloat set to tell the two apart.
    switch (type) {
    case kCFNumberSInt8Type:
        n->integer = loadValue<int8_t>(valuePtr);
        break;
    case kCFNumberSInt16Type:
        n->integer = loadValue<int16_t>(valuePtr);
        break;
    case kCFNumberSInt32Type:
        n->integer = loadValue<int32_t>(valuePtr);
        break;
    case kCFNumberSInt64Type:
        n->integer = loadValue<int64_t>(valuePtr);
        break;
    case kCFNumberFloat32Type:
        n->isFloat = true;
        n->real = loadValue<float>(valuePtr);
        break;
    case kCFNumberFloat64Type:
        n->isFloat = true;
        n->real = loadValue<double>(valuePtr);
        break;
    default:
        return nullptr;
    }
    return n.release();
}

namespace {
// A double into an integer type with saturation (NaN gives 0); exact tells whether it fitted.
template <typename I> I doubleToInteger(double v, bool& exact) {
    if (v != v) {
        exact = false;
        return 0;
    }
    // Values at or beyond a limit saturate to it, and they count as exact only when they equal it.
    if (v <= double(std::numeric_limits<I>::min())) {
        exact = v == double(std::numeric_limits<I>::min());
        return std::numeric_limits<I>::min();
    }
    if (v >= double(std::numeric_limits<I>::max())) {
        // For int64_t, double(max) rounds up to 2^63, which the type cannot hold, so equality does
        // not prove a fit. The 9.2e18 test rules out that case; smaller types convert their
        // maximum exactly.
        exact = v == double(std::numeric_limits<I>::max()) && double(std::numeric_limits<I>::max()) < 9.2e18;
        return std::numeric_limits<I>::max();
    }
    const I i = I(v);
    exact = double(i) == v;
    return i;
}
template <typename I> I integerToInteger(int64_t v, bool& exact) {
    // Out-of-range values are clamped to the nearer limit and flagged as inexact. For example, 300
    // stored as int8_t gives 127.
    if (v < int64_t(std::numeric_limits<I>::min())) {
        exact = false;
        return std::numeric_limits<I>::min();
    }
    if (v > int64_t(std::numeric_limits<I>::max())) {
        exact = false;
        return std::numeric_limits<I>::max();
    }
    exact = true;
    return I(v);
}
// Whether a double holds exactly the given 64-bit integer.
bool sameInteger(double v, int64_t i) {
    // The bounds are -2^63 inclusive and 2^63 exclusive, so the cast is defined. For example,
    // 2^53+1 becomes the double 2^53, casts back to 2^53 and counts as inexact.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 && int64_t(v) == i;
}
template <typename I> void storeInteger(CFNumberRef n, void* out, bool& exact) {
    // The store goes through memcpy, so the caller's pointer need not be aligned.
    const I v = n->isFloat ? doubleToInteger<I>(n->real, exact) : integerToInteger<I>(n->integer, exact);
    std::memcpy(out, &v, sizeof v);
}
} // namespace

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
    if (!number || !valuePtr) return false;
    bool exact = true;
    switch (type) {
    case kCFNumberSInt8Type:
        storeInteger<int8_t>(number, valuePtr, exact);
        break;
    case kCFNumberSInt16Type:
        storeInteger<int16_t>(number, valuePtr, exact);
        break;
    case kCFNumberSInt32Type:
        storeInteger<int32_t>(number, valuePtr, exact);
        break;
    case kCFNumberSInt64Type:
        storeInteger<int64_t>(number, valuePtr, exact);
        break;
    case kCFNumberFloat32Type: {
        const float v = number->isFloat ? float(number->real) : float(number->integer);
        // A NaN counts as exact although it never equals itself; otherwise the float must convert
        // back to the very same value.
        exact = number->isFloat ? (double(v) == number->real || number->real != number->real)
                                : sameInteger(double(v), number->integer);
        std::memcpy(valuePtr, &v, sizeof v);
        break;
    }
    case kCFNumberFloat64Type: {
        const double v = number->isFloat ? number->real : double(number->integer);
        exact = number->isFloat || sameInteger(v, number->integer);
        std::memcpy(valuePtr, &v, sizeof v);
        break;
    }
    default:
        return false;
    }
    // The value is written even when it does not fit exactly: the caller gets the saturated or
    // rounded value together with false. An unknown type writes nothing.
    return exact;
}

// ---------------------------------------------------------------------------------------------
// Booleans

CFTypeID CFLiteBoolean::typeID() const {
    return kBooleanTypeID;
}
CFTypeID CFBooleanGetTypeID() {
    return kBooleanTypeID;
}

namespace {
const CFLiteBoolean gTrue(true);
const CFLiteBoolean gFalse(false);
} // namespace

const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return boolean && boolean->value;
}

// ---------------------------------------------------------------------------------------------
// Data

CFTypeID CFLiteData::typeID() const {
    return kDataTypeID;
}
CFTypeID CFDataGetTypeID() {
    return kDataTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // A null pointer with length 0 is allowed and gives an empty data object.
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    auto* d = new CFLiteData();
    if (length) d->bytes.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    return d;
}

CFIndex CFDataGetLength(CFDataRef data) {
    return data ? CFIndex(data->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    return data ? reinterpret_cast<const UInt8*>(data->bytes.data()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFLiteDictionary::~CFLiteDictionary() {
    // The dictionary owns one reference to each key and each value, taken in CFDictionarySetValue.
    for (auto& [key, value] : entries) {
        CFRelease(key);
        CFRelease(value);
    }
}
CFTypeID CFLiteDictionary::typeID() const {
    return kDictionaryTypeID;
}
CFTypeID CFDictionaryGetTypeID() {
    return kDictionaryTypeID;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
    return new CFLiteDictionary();
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    return dict ? CFIndex(dict->entries.size()) : 0;
}

namespace {
size_t findKey(CFDictionaryRef dict, const void* key) {
    auto k = static_cast<CFTypeRef>(key);
    // The search is linear and uses CFEqual, so keys of a kind that CFEqual does not compare match
    // only when they are the same object.
    for (size_t i = 0; i < dict->entries.size(); ++i)
        if (CFEqual(dict->entries[i].first, k)) return i;
    return size_t(-1);
}
} // namespace

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
    if (!dict || !key) return nullptr;
    const size_t i = findKey(dict, key);
    return i == size_t(-1) ? nullptr : dict->entries[i].second;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
    return dict && key && findKey(dict, key) != size_t(-1);
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (!dict || !key || !value) return;
    auto v = static_cast<CFTypeRef>(value);
    // The new value is retained before the old one is released. Setting the value a key already
    // holds therefore never drops that value's count to zero in between.
    CFRetain(v);
    const size_t i = findKey(dict, key);
    // When the key already exists, the key object stored there is kept and the caller's key is not
    // retained.
    if (i != size_t(-1)) {
        CFRelease(dict->entries[i].second);
        dict->entries[i].second = v;
        return;
    }
    auto k = static_cast<CFTypeRef>(key);
    CFRetain(k);
    // New keys go at the end, so entries keep the order in which they were inserted.
    dict->entries.emplace_back(k, v);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
    if (!dict || !key) return;
    const size_t i = findKey(dict, key);
    if (i == size_t(-1)) return;
    CFRelease(dict->entries[i].first);
    CFRelease(dict->entries[i].second);
    // Erasing keeps the order of the remaining entries.
    dict->entries.erase(dict->entries.begin() + std::ptrdiff_t(i));
}

// ---------------------------------------------------------------------------------------------
// File URLs

CFTypeID CFLiteURL::typeID() const {
    return kURLTypeID;
}
CFTypeID CFURLGetTypeID() {
    return kURLTypeID;
}

namespace {
const char kFileScheme[] = "file://";

std::string percentEncodePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // Letters, digits and the listed punctuation, including '/', stay as they are. Every other
        // byte becomes %XX in upper-case hex, one escape per UTF-8 byte, so a space becomes %20
        // and "é" becomes %C3%A9.
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
} // namespace

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory) {
    // Only POSIX paths are handled, and an empty path gives null.
    if (!filePath || filePath->utf8.empty() || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    std::string path = filePath->utf8;
    if (isDirectory && path.back() != '/') path += '/';
    auto* url = new CFLiteURL();
    url->text = kFileScheme + percentEncodePath(path);
    return url;
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    if (!url || url->text.compare(0, std::strlen(kFileScheme), kFileScheme) != 0) return nullptr;
    std::string path = url->text.substr(std::strlen(kFileScheme));
    // A trailing slash is dropped first, but not from "/" itself, so a directory's own name is the
    // part removed.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
    auto* parent = new CFLiteURL();
    parent->text = kFileScheme + path;
    return parent;
}

CFStringRef CFURLCopyPath(CFURLRef url) {
    if (!url || url->text.compare(0, std::strlen(kFileScheme), kFileScheme) != 0) return nullptr;
    // The path comes back as it stands in the URL, with its %XX escapes, not decoded.
    return new CFLiteString(url->text.substr(std::strlen(kFileScheme)));
}

// Shared by the strings here and the dumps' character-set checks.
size_t platform::utf8Character(const uint8_t* p, size_t n, size_t& invalidLength) {
    // The function returns 0 for a byte sequence that is not a character. In that case
    // invalidLength is the number of leading bytes that still began a character, so a caller can
    // skip them as one bad unit.
    invalidLength = 1;
    const uint8_t c = p[0];
    if (c < 0x80) return 1;
    size_t extra = 0;
    // Each lead byte narrows the range allowed for the second byte. E0 needs A0 or above, which
    // rules out overlong forms, and ED needs 9F or below, which rules out surrogates. C0, C1 and
    // F5 and above are never accepted as leads.
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        // F0 needs 90 or above, which rules out overlong forms. F4 needs 8F or below, which keeps
        // the value at or under U+10FFFF.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= extra; ++k) {
        // A sequence cut off at the end of the input fails, with invalidLength counting the bytes
        // that were there.
        if (k >= n) return 0;
        const uint8_t cc = p[k];
        if (k == 1 ? (cc < low || cc > high) : (cc < 0x80 || cc > 0xBF)) return 0;
        // For E2 82 41: the second byte passes and sets invalidLength to 2, then 0x41 fails. The
        // result is 0, and 2 bytes can be skipped.
        invalidLength = k + 1; // the bytes so far still start a character
    }
    return extra + 1;
}

bool platform::utf8WellFormed(const uint8_t* p, size_t n) {
    size_t invalidLength = 0;
    for (size_t i = 0; i < n;) {
        // The first bad sequence ends the check; invalidLength is not needed here.
        const size_t length = utf8Character(p + i, n - i, invalidLength);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// One to four bytes, by the character's size: below 0x80, 0x800, 0x10000, or above.
void platform::appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}
