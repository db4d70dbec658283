// Stateless conversions between the platform's forms and C values (fixed point, Pascal strings,
// handles, CF objects, time, colour, rectangles, classic atoms) and movie creation and copying.
#include "VUXQTUtils.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformMemory.h"
#include "PlatformMovies.h"
#include "PlatformMovieFileReader.h"
#include "PlatformOwned.h"
#include "PlatformPendingCalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

namespace VUX::VUXQT {

namespace {

// Each record maps one script code to its two-letter language code.
struct ScriptRecord {
    int16_t code;
    const char* letters;
};

// Script codes and their two-letter language codes; the record without letters ends the table.
const ScriptRecord scriptsTable[] = {
    {0, "en"},  {1, "fr"},  {2, "de"},  {3, "it"},    {4, "nl"},  {5, "sv"},  {6, "es"},
    {7, "da"},  {8, "pt"},  {9, "no"},  {10, "he"},   {11, "ja"}, {12, "ar"}, {13, "fi"},
    {14, "el"}, {15, "is"}, {16, "mt"}, {17, "tr"},   {18, "hr"}, {19, "zh"}, {20, "ur"},
    {21, "hi"}, {22, "ty"}, {23, "ko"}, {0, nullptr},
};

// This is returned when no language code matches.
constexpr int16_t kNoScript = 32767;
constexpr uint32_t kUnknownControllerType = 0x3F3F3F3F; // four question marks

// A property list for NewMovieFromProperties; the values live with the caller's locals.
struct MovieProperties {
    // A list holds at most eight entries, and further add calls are dropped without notice.
    // createFromDataReference uses all eight.
    static constexpr int kMax = 8;
    QTNewMoviePropertyElement items[kMax];
    ItemCount count = 0;
    void add(OSType propClass, OSType propID, ByteCount size, void* value) {
        // The last field of each entry starts at zero.
        if (count < kMax) items[count++] = {propClass, propID, size, value, 0};
    }
};

// These are the property classes the movie constructors below pass to NewMovieFromProperties.
const OSType kPropClassDataLocation = FOUR_CHAR_CODE("dloc");
const OSType kPropClassInstantiation = FOUR_CHAR_CODE("mins");
const OSType kPropClassNewMovieProperty = FOUR_CHAR_CODE("mprp");
const OSType kPropClassAudio = FOUR_CHAR_CODE("audi");
const OSType kPropClassVisualContext = FOUR_CHAR_CODE("ctxt");
const OSType kPropClassResourceLocation = FOUR_CHAR_CODE("rloc");

} // namespace

// ---------------------------------------------------------------------------------------------
// Fixed point

template <> Fixed VUXQTUtils::valueToFixed<double>(double value) {
    return X2Fix(value);
}

template <> Fixed VUXQTUtils::valueToFixed<float>(float value) {
    // The value is scaled by 65536, so 1.5f gives 98304. The result then truncates toward zero.
    const float scaled = value * 65536.0f;
    // Only NaN differs from itself; it maps to zero.
    if (scaled != scaled) return 0;
    // Out-of-range values saturate. 40000.0f scales to about 2.6e9 and gives 0x7FFFFFFF.
    if (scaled >= 2147483648.0f) return 0x7FFFFFFF;
    if (scaled < -2147483648.0f) return static_cast<Fixed>(0x80000000u);
    return static_cast<Fixed>(scaled);
}

template <> Fixed VUXQTUtils::valueToFixed<int32_t>(int32_t value) {
    return Long2Fix(value);
}

template <> Fixed VUXQTUtils::valueToFixed<uint32_t>(uint32_t value) {
    // Values above INT32_MAX are clamped before the conversion.
    return Long2Fix(value > uint32_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value));
}

template <> Fixed VUXQTUtils::valueToFixed<int16_t>(int16_t value) {
    return Long2Fix(value);
}

template <> Fixed VUXQTUtils::valueToFixed<uint16_t>(uint16_t value) {
    return Long2Fix(value);
}

template <> double VUXQTUtils::fixedToValue<double>(Fixed value) {
    return Fix2X(value);
}

template <> float VUXQTUtils::fixedToValue<float>(Fixed value) {
    // The scaling is reversed here, so 98304 gives 1.5f.
    return static_cast<float>(value) * (1.0f / 65536.0f);
}

template <> int32_t VUXQTUtils::fixedToValue<int32_t>(Fixed value) {
    return Fix2Long(value);
}

template <> uint32_t VUXQTUtils::fixedToValue<uint32_t>(Fixed value) {
    // Negative values wrap. A fixed -1.0 gives 4294967295.
    return static_cast<uint32_t>(Fix2Long(value));
}

template <> int16_t VUXQTUtils::fixedToValue<int16_t>(Fixed value) {
    // The 16-bit results go through FixRound and are then narrowed to 16 bits.
    return FixRound(value);
}

template <> uint16_t VUXQTUtils::fixedToValue<uint16_t>(Fixed value) {
    return static_cast<uint16_t>(FixRound(value));
}

// ---------------------------------------------------------------------------------------------
// Codes and time

int16_t VUXQTUtils::regionCodeToScriptCode(const char* text) {
    // Null or empty text gives the no-script value.
    if (!text || !text[0]) return kNoScript;
    for (const ScriptRecord* r = scriptsTable; r->letters; ++r)
        if (r->letters[0] == text[0] && r->letters[1] == text[1]) return r->code;
    return kNoScript;
}

const char* VUXQTUtils::scriptCodeToRegionCode(int16_t code) {
    // A negative or unknown code gives an empty string. A match returns the table's own text,
    // which must not be freed.
    if (code < 0) return "";
    for (const ScriptRecord* r = scriptsTable; r->letters; ++r)
        if (r->code == code) return r->letters;
    return "";
}

// The result is the local-time 1904 epoch as a time_t plus the given seconds.
int64_t VUXQTUtils::macTimeToCTime(uint32_t seconds) {
    // Midnight of 1 January 1904 in local time, outside daylight saving time.
    std::tm start{};
    // tm_year counts years since 1900, so 4 means 1904.
    start.tm_year = 4;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = 0;
    const std::time_t epoch = std::mktime(&start);
    return static_cast<int64_t>(epoch) + static_cast<int64_t>(seconds);
}

// ---------------------------------------------------------------------------------------------
// Strings and handles

int32_t VUXQTUtils::handleToCString(Handle handle, char*& out) {
    // With a null handle, out is left untouched.
    if (!handle) return paramErr;
    const Size size = GetHandleSize(handle);
    const char* bytes = *handle;
    size_t n = 0;
    if (bytes && size > 0) {
        // The text stops at the first zero byte. A 6-byte handle "ab\0cd\0" gives "ab".
        const void* zero = std::memchr(bytes, 0, static_cast<size_t>(size));
        n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : static_cast<size_t>(size);
    }
    // The caller frees the result with delete[]. An empty handle gives a one-byte empty string.
    char* text = new (std::nothrow) char[n + 1];
    if (!text) return memFullErr;
    if (n) std::memcpy(text, bytes, n);
    text[n] = 0;
    out = text;
    return noErr;
}

unsigned char* VUXQTUtils::CToPascalString(const char* text, unsigned char* out) {
    // A null out is returned as is. Otherwise out must hold 256 bytes: a length byte and up to 255
    // characters, with longer text cut at 255.
    if (!out) return out;
    out[0] = 0;
    if (!text) return out;
    size_t n = 0;
    while (n < 255 && text[n]) {
        out[n + 1] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    out[0] = static_cast<unsigned char>(n);
    return out;
}

char* VUXQTUtils::PascalToCString(const unsigned char* text) {
    // An empty Pascal string gives null rather than an empty C string. The caller frees a result
    // with delete[].
    if (!text || text[0] == 0) return nullptr;
    const size_t n = text[0];
    char* out = new (std::nothrow) char[n + 1];
    if (!out) return nullptr;
    std::memcpy(out, text + 1, n);
    out[n] = 0;
    return out;
}

VUXCString* VUXQTUtils::CFStringToVUXCString(CFStringRef string, bool release) {
    if (!string) return nullptr;
    // The string is handed to OwnedCFRef only when release is true; otherwise the caller keeps it.
    OwnedCFRef<CFStringRef> given(release ? string : nullptr);
    VUXCString* result = nullptr;
    // The buffer allows one byte per UTF-16 unit plus a terminator. If the MacRoman conversion
    // fails, as with unconvertible characters, no string is made and the result is null, as it is
    // for an empty string.
    const CFIndex n = CFStringGetLength(string);
    if (n > 0) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
        if (buffer && CFStringGetCString(string, buffer.get(), n + 1, kCFStringEncodingMacRoman))
            // The string keeps a copy of its own: the buffer is ours to free.
            result = new (std::nothrow) VUXCString(buffer.get(), std::strlen(buffer.get()), false);
    }
    return result;
}

int32_t VUXQTUtils::CFStringToCString(CFStringRef string, char*& out, bool release) {
    // out is reset first. noErr is also returned for an empty string or a failed conversion, so
    // callers must test out.
    out = nullptr;
    if (!string) return paramErr;
    OwnedCFRef<CFStringRef> given(release ? string : nullptr);
    const CFIndex n = CFStringGetLength(string);
    if (n > 0) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
        if (buffer && CFStringGetCString(string, buffer.get(), n + 1, kCFStringEncodingMacRoman))
            out = buffer.release();
    }
    return noErr;
}

CFStringRef VUXQTUtils::CStringToCFString(const char* text) {
    if (!text) return nullptr;
    // The caller must release the created string.
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
}

CFDataRef VUXQTUtils::HandleToCFData(Handle handle) {
    if (!handle) return nullptr;
    // A handle whose master pointer is null gives empty data.
    const Size size = *handle ? GetHandleSize(handle) : 0;
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(*handle), size);
}

Handle VUXQTUtils::CFDataToHandle(CFDataRef data) {
    // Any other CF type gives null.
    if (!data || CFGetTypeID(data) != CFDataGetTypeID()) return nullptr;
    const CFIndex length = CFDataGetLength(data);
    // Data too long for a handle's size type is refused.
    if (length > std::numeric_limits<Size>::max()) return nullptr;
    Handle handle = NewHandle(static_cast<Size>(length));
    if (!handle) return nullptr;
    if (length) std::memcpy(*handle, CFDataGetBytePtr(data), static_cast<size_t>(length));
    return handle;
}

Handle VUXQTUtils::handleCopy(Ptr pointer, uint32_t size, int32_t& err) {
    if (!pointer) {
        err = vuxNullParamErr;
        return nullptr;
    }
    // Sizes beyond the handle size range are refused with paramErr.
    if (size > static_cast<uint32_t>(std::numeric_limits<Size>::max())) {
        err = paramErr;
        return nullptr;
    }
    Handle handle = nullptr;
    err = PtrToHand(pointer, &handle, static_cast<Size>(size));
    return err == noErr ? handle : nullptr;
}

Handle VUXQTUtils::handleCopy(Handle handle, int32_t& err) {
    if (!handle || !*handle) {
        err = vuxNullParamErr;
        return nullptr;
    }
    // The handle is locked during the copy and then restored to its previous state, so a handle
    // that was already locked stays locked.
    const SInt8 state = HGetState(handle);
    HLock(handle);
    Handle copy = handle;
    // HandToHand replaces copy with a new handle. The original is left to the caller.
    err = HandToHand(&copy);
    HSetState(handle, state);
    return err == noErr ? copy : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Core Foundation dictionaries

namespace {
CFMutableDictionaryRef asDictionary(CFTypeRef object) {
    // Immutable dictionaries pass this check too; the cast changes only the pointer type.
    if (!object || CFGetTypeID(object) != CFDictionaryGetTypeID()) return nullptr;
    return const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(object));
}
} // namespace

const void* VUXQTUtils::CFDictGetValue(CFTypeRef dict, const void* key) {
    CFDictionaryRef d = asDictionary(dict);
    // A null or non-dictionary object, or a null key, gives null.
    return d && key ? CFDictionaryGetValue(d, key) : nullptr;
}

void VUXQTUtils::CFDictSetValue(CFTypeRef dict, const void* key, const void* value) {
    // With an invalid dictionary or a null key, nothing is written.
    if (CFMutableDictionaryRef d = asDictionary(dict); d && key) CFDictionarySetValue(d, key, value);
}

bool VUXQTUtils::CFDictGetBool(CFTypeRef dict, const void* key) {
    auto value = static_cast<CFTypeRef>(CFDictGetValue(dict, key));
    // Only a stored CFBoolean true gives true. A missing key, or a number stored under it, gives
    // false.
    return value && CFGetTypeID(value) == CFBooleanGetTypeID() &&
           CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

int32_t VUXQTUtils::CFDictGetSInt32(CFTypeRef dict, const void* key) {
    auto value = static_cast<CFTypeRef>(CFDictGetValue(dict, key));
    int32_t number = 0;
    // A missing key or a non-number gives 0, which cannot be told apart from a stored 0.
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
    return number;
}

void VUXQTUtils::CFDictSetSInt32(CFTypeRef dict, const void* key, int32_t value) {
    CFMutableDictionaryRef d = asDictionary(dict);
    if (!d || !key) return;
    OwnedCFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
    // If the number cannot be created, the dictionary is left as it was.
    if (!number) return;
    CFDictionarySetValue(d, key, number.get());
}

// ---------------------------------------------------------------------------------------------
// Other conversions

bool VUXQTUtils::vuxQTImageRelease(CGImageRef image) {
    // A null image is not released, and the result is false.
    if (!image) return false;
    CGImageRelease(image);
    return true;
}

int64_t VUXQTUtils::wideToSInt64(wide const& value) {
    // hi goes through uint32_t so it is not sign-extended before the shift. hi=-1 with lo=0 gives
    // -4294967296.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(value.hi)) << 32) | value.lo);
}

wide VUXQTUtils::sint64ToWide(int64_t value) {
    wide w;
    w.lo = static_cast<uint32_t>(static_cast<uint64_t>(value));
    // This is the inverse: -1 gives hi=-1 and lo=0xFFFFFFFF.
    w.hi = static_cast<int32_t>(static_cast<uint64_t>(value) >> 32);
    return w;
}

RGBColor& VUXQTUtils::rgbColorNtoB(RGBColor& color) {
    // The colour is changed in place; on a big-endian host the values do not change.
    color.red = EndianU16_NtoB(color.red);
    color.green = EndianU16_NtoB(color.green);
    color.blue = EndianU16_NtoB(color.blue);
    return color;
}

RGBColor& VUXQTUtils::rgbColorBtoN(RGBColor& color) {
    // The swap undoes itself, so both directions share one body.
    return rgbColorNtoB(color);
}

int32_t VUXQTUtils::scaleRectInRect(Rect const& area, Rect const& shape, Rect& result) {
    // result is zeroed first, so a failure leaves an empty rectangle.
    result = Rect{0, 0, 0, 0};
    if (!platform::canFitRectInRect(area, shape)) return paramErr;
    // Sizes are compared and computed in integers: a shape fits an area of its own proportions
    // exactly, and an area wider than 32767 still centres.
    result = platform::fitRectInRect(area, shape);
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Atoms and data references

Handle VUXQTUtils::createClassicAtom(OSType type, Ptr data, uint32_t size, int32_t& err) {
    // A zero type is refused before anything is allocated.
    if (type == 0) {
        err = paramErr;
        return nullptr;
    }
    // No data is an atom without data: its header must not claim bytes that are not there.
    if (!data) size = 0;
    // The 8-byte header is added to the size, so the size is limited so that the sum still fits
    // the handle size type. A size of 12 gives a stored length of 20.
    if (size > static_cast<uint32_t>(std::numeric_limits<Size>::max()) - 8) {
        err = paramErr;
        return nullptr;
    }
    Handle atom = NewHandle(0);
    if (!atom) {
        err = memFullErr;
        return nullptr;
    }
    uint8_t header[8];
    // The header holds the total atom length, header included, followed by the type, both
    // big-endian.
    platform::storeBE32(header, size + 8);
    platform::storeBE32(header + 4, type);
    err = PtrAndHand(header, atom, 8);
    // The handle is returned whatever err holds, so callers check err and own the handle in either
    // case.
    if (err == noErr && size > 0) err = PtrAndHand(data, atom, static_cast<Size>(size));
    return atom;
}

Handle VUXQTUtils::createClassicAtom(OSType type, Handle data, int32_t& err) {
    // A null or empty data handle gives a header-only atom.
    if (!data || !*data) return createClassicAtom(type, static_cast<Ptr>(nullptr), 0, err);
    const SInt8 state = HGetState(data);
    // The handle stays locked while its bytes are read, and then its previous state is restored.
    HLock(data);
    Handle atom = createClassicAtom(type, *data, static_cast<uint32_t>(GetHandleSize(data)), err);
    HSetState(data, state);
    return atom;
}

Handle VUXQTUtils::atomData(QTAtomContainer container, OSType type, int16_t index, QTAtom parent) {
    if (!container) return nullptr;
    // The index-th child of the given type under parent is looked up; the index is passed as is.
    const QTAtom atom = QTFindChildByIndex(container, parent, type, index, nullptr);
    if (!atom) return nullptr;
    OwnedHandle data(NewHandle(0));
    if (!data || QTCopyAtomDataToHandle(container, atom, data.get()) != noErr) return nullptr;
    // release() hands the handle over only after the copy succeeded.
    return data.release();
}

Handle VUXQTUtils::atomData(QTAtomContainer container, VUXAtomCoordinate const& coordinate) {
    // The coordinate's left pair holds parent and type, and its right half's right value holds the
    // index. An index of zero gives null.
    if (coordinate.right.right == 0) return nullptr;
    return atomData(container, coordinate.left.right, coordinate.right.right, coordinate.left.left);
}

bool VUXQTUtils::isImageDataRef(DataReferenceRecord const& reference) {
    // Both a data reference and a nonzero type are needed.
    if (!reference.dataRef || reference.dataRefType == 0) return false;
    OwnedComponent importer;
    GetGraphicsImporterForDataRefWithFlags(reference.dataRef, reference.dataRefType, importer.out(),
                                           kGraphicsImporterDontValidate);
    // The result tells whether an importer was found; the importer itself stays with the guard.
    return bool(importer);
}

bool VUXQTUtils::isMovieDataRef(DataReferenceRecord const& reference) {
    if (!reference.dataRef || reference.dataRefType == 0) return false;
    Component importer = nullptr;
    const OSErr err = GetMovieImporterForDataRef(reference.dataRefType, reference.dataRef,
                                                 kMovieImporterDontUseGraphicsImporters, &importer);
    return err == noErr && importer != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Movies

Movie VUXQTUtils::createEmptyMovie(int32_t& err) {
    // The entries point at these locals, so the locals must stay alive until the call returns.
    Boolean yes = true;
    void* noContext = nullptr;
    MovieProperties props;
    props.add(kPropClassNewMovieProperty, FOUR_CHAR_CODE("actv"), sizeof yes, &yes);
    props.add(kPropClassAudio, FOUR_CHAR_CODE("aucp"), sizeof yes, &yes);
    props.add(kPropClassVisualContext, FOUR_CHAR_CODE("visu"), sizeof noContext, &noContext);
    Movie movie = nullptr;
    err = NewMovieFromProperties(props.count, props.items, 0, nullptr, &movie);
    return err == noErr ? movie : nullptr;
}

Movie VUXQTUtils::createFromClipboard(int32_t& err) {
    Boolean yes = true;
    void* noContext = nullptr;
    MovieProperties props;
    // This data location entry has no value.
    props.add(kPropClassDataLocation, FOUR_CHAR_CODE("scrp"), 0, nullptr);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("rdrn"), sizeof yes, &yes);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("aurn"), sizeof yes, &yes);
    props.add(kPropClassNewMovieProperty, FOUR_CHAR_CODE("actv"), sizeof yes, &yes);
    props.add(kPropClassAudio, FOUR_CHAR_CODE("aucp"), sizeof yes, &yes);
    props.add(kPropClassVisualContext, FOUR_CHAR_CODE("visu"), sizeof noContext, &noContext);
    Movie movie = nullptr;
    err = NewMovieFromProperties(props.count, props.items, 0, nullptr, &movie);
    return err == noErr ? movie : nullptr;
}

Movie VUXQTUtils::createFromDataReference(int32_t& err, DataReferenceRecord const& reference, int16_t& resID,
                                          bool allowAsync) {
    Boolean yes = true;
    // The bool is copied into a Boolean so that the entry's size matches the stored value.
    Boolean async = allowAsync;
    void* noContext = nullptr;
    // The record is copied so that a mutable local address can be handed over.
    DataReferenceRecord record = reference;
    MovieProperties props;
    props.add(kPropClassDataLocation, FOUR_CHAR_CODE("dref"), sizeof record, &record);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("rdrn"), sizeof yes, &yes);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("aurn"), sizeof yes, &yes);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("asok"), sizeof async, &async);
    props.add(kPropClassNewMovieProperty, FOUR_CHAR_CODE("actv"), sizeof yes, &yes);
    props.add(kPropClassNewMovieProperty, FOUR_CHAR_CODE("intn"), sizeof yes, &yes);
    props.add(kPropClassAudio, FOUR_CHAR_CODE("aucp"), sizeof yes, &yes);
    props.add(kPropClassVisualContext, FOUR_CHAR_CODE("visu"), sizeof noContext, &noContext);
    // A single output entry receives the resource ID into the caller's resID.
    QTNewMoviePropertyElement output = {kPropClassResourceLocation, FOUR_CHAR_CODE("rezi"), sizeof resID,
                                        &resID, 0};
    Movie movie = nullptr;
    err = NewMovieFromProperties(props.count, props.items, 1, &output, &movie);
    // A data reference that could not be resolved is not an error of the call.
    if (err == couldNotResolveDataRef) err = noErr;
    // Unlike the other constructors, the movie is returned whatever err holds.
    return movie;
}

Movie VUXQTUtils::createFromHandle(int32_t& err, Handle handle, bool active) {
    if (!handle) {
        err = 1000;
        return nullptr;
    }
    Boolean yes = true;
    Boolean isActive = active;
    void* noContext = nullptr;
    // The entry wants the address of a handle, so the handle is copied into a local.
    Handle location = handle;
    MovieProperties props;
    props.add(kPropClassDataLocation, FOUR_CHAR_CODE("hzer"), sizeof location, &location);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("rdrn"), sizeof yes, &yes);
    props.add(kPropClassInstantiation, FOUR_CHAR_CODE("aurn"), sizeof yes, &yes);
    props.add(kPropClassNewMovieProperty, FOUR_CHAR_CODE("actv"), sizeof isActive, &isActive);
    props.add(kPropClassNewMovieProperty, FOUR_CHAR_CODE("intn"), sizeof yes, &yes);
    props.add(kPropClassAudio, FOUR_CHAR_CODE("aucp"), sizeof yes, &yes);
    props.add(kPropClassVisualContext, FOUR_CHAR_CODE("visu"), sizeof noContext, &noContext);
    Movie movie = nullptr;
    err = NewMovieFromProperties(props.count, props.items, 0, nullptr, &movie);
    return err == noErr ? movie : nullptr;
}

Movie VUXQTUtils::copyMovie(Movie movie, int32_t& err, bool resetMatrices) {
    if (!movie) {
        err = invalidMovie;
        return nullptr;
    }
    OwnedHandle flat(NewHandle(4));
    if (!flat) {
        err = memFullErr;
        return nullptr;
    }
    Movie copy = nullptr;
    err = PutMovieIntoHandle(movie, flat.get());
    // The copy is rebuilt from the flattened movie and keeps the original's active state.
    if (err == noErr) copy = createFromHandle(err, flat.get(), GetMovieActive(movie) != 0);
    if (err == noErr && copy && resetMatrices) {
        SetMovieMatrix(copy, nullptr);
        // Tracks are looked up from index 1 until the lookup returns null, and each found track's
        // matrix is reset.
        for (int32_t index = 1;; ++index) {
            Track track = GetMovieIndTrackType(copy, index, FOUR_CHAR_CODE("eyes"), 2);
            if (!track) break;
            SetTrackMatrix(track, nullptr);
        }
    }
    return copy;
}

uint32_t VUXQTUtils::movieControllerType(Movie movie, int32_t& err) {
    if (!movie) {
        err = invalidMovie;
        // A null movie sets invalidMovie and gives the four-question-mark code.
        return kUnknownControllerType;
    }
    UserData userData = GetMovieUserData(movie);
    if (!userData) {
        err = GetMoviesError();
        return kUnknownControllerType;
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    err = GetUserDataItem(userData, bytes, 4, FOUR_CHAR_CODE("ctyp"), 0);
    if (err != noErr) return kUnknownControllerType;
    // The stored bytes are read big-endian, so the code does not depend on host byte order.
    return platform::loadBE32(bytes);
}

int32_t VUXQTUtils::movieControllerType(Movie movie, uint32_t const& type, int32_t& err) {
    if (!movie) {
        err = invalidMovie;
        return err;
    }
    UserData userData = GetMovieUserData(movie);
    if (!userData) {
        // The movie error is narrowed to 16 bits, as is the write result below.
        err = static_cast<int16_t>(GetMoviesError());
        return err;
    }
    uint8_t bytes[4];
    // The type is stored big-endian, matching the getter.
    platform::storeBE32(bytes, type);
    err = static_cast<int16_t>(SetUserDataItem(userData, bytes, 4, FOUR_CHAR_CODE("ctyp"), 0));
    return err;
}

int32_t VUXQTUtils::stickyError(bool clear) {
    // The sticky error is read first and cleared only when asked, so it can be inspected without
    // being lost.
    const int32_t err = GetMoviesStickyError();
    if (clear) ClearMoviesStickyError();
    return err;
}

} // namespace VUX::VUXQT
