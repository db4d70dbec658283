// Reference-counted compression session options, their typed properties and multipass storage.
#include "PlatformCompressionOptions.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

// Session options: the four switches and the key-frame interval live in these fields, while every
// typed property (frame count, depth, quality, rates, multipass storage) is kept by the platform
// stored-property table under this object's address. refs starts at 1 for the creator's reference.
struct OpaqueICMCompressionSessionOptions {
    int32_t refs = 1;
    bool temporal = false;
    bool reordering = false;
    bool timeChanges = false;
    bool durations = false;
    int32_t maxKeyFrameInterval = 0;
};

// Multipass storage owns its temporary file, which is closed only when the last reference is
// released.
struct OpaqueICMMultiPassStorage {
    int32_t refs = 1;
    std::FILE* file = nullptr;
};

namespace {

// Flags reported for each default property: readable and writable, both now and later.
constexpr uint32_t kReadWrite = kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanGetLater |
                                kComponentPropertyFlagCanSetNow | kComponentPropertyFlagCanSetLater;

// Every live object of this file, so that a stale or foreign pointer is refused instead of
// being read.
struct Live {
    // Recursive, because Retain and Release hold it and then call alive(), which takes it again on
    // the same thread.
    std::recursive_mutex mutex;
    // Addresses of live options and storages together; an address is erased just before its object
    // is deleted, so a freed pointer is refused unless that address is inserted again by a later
    // create.
    std::set<const void*> objects;
};

Live& live() {
    static Live* l = new Live(); // lives as long as the process
    return *l;
}

bool alive(const void* p) {
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    // The answer holds only while the lock is held; callers that go on to change the object take
    // the lock first so the object cannot be freed in between.
    return p && l.objects.count(p) != 0;
}

// Reads the raw pointer stored as the multipass-storage property without taking a reference; it
// stays null when the property is missing or the read fails, because `storage` starts null.
ICMMultiPassStorageRef storageOf(ICMCompressionSessionOptionsRef options) {
    ICMMultiPassStorageRef storage = nullptr;
    uint32_t used = 0;
    platform::storedPropertyGet(options, kQTPropertyClass_ICMCompressionSessionOptions,
                                kICMCompressionSessionOptionsPropertyID_MultiPassStorage, sizeof storage,
                                &storage, &used);
    return storage;
}

} // namespace

OSStatus ICMCompressionSessionOptionsCreate(CFAllocatorRef, ICMCompressionSessionOptionsRef* options) {
    if (!options) return paramErr;
    *options = nullptr;
    auto* o = new (std::nothrow) OpaqueICMCompressionSessionOptions();
    if (!o) return memFullErr;
    // Default values: each is written with a four-character type code and a size of 4 bytes,
    // except the storage pointer, which takes the size of a pointer.
    const int32_t zero = 0;
    const uint32_t normal = 512;
    const Fixed noRate = 0;
    const ICMMultiPassStorageRef none = nullptr;
    const OSType cls = kQTPropertyClass_ICMCompressionSessionOptions;
    platform::setStoredProperty(o, cls, kICMCompressionSessionOptionsPropertyID_ExpectedFrameCount,
                                FOUR_CHAR_CODE("sl32"), kReadWrite, &zero, 4);
    platform::setStoredProperty(o, cls, kICMCompressionSessionOptionsPropertyID_Depth, FOUR_CHAR_CODE("sl32"),
                                kReadWrite, &zero, 4);
    platform::setStoredProperty(o, cls, kICMCompressionSessionOptionsPropertyID_Quality,
                                FOUR_CHAR_CODE("ul32"), kReadWrite, &normal, 4);
    platform::setStoredProperty(o, cls, kICMCompressionSessionOptionsPropertyID_AverageDataRate,
                                FOUR_CHAR_CODE("sl32"), kReadWrite, &zero, 4);
    platform::setStoredProperty(o, cls, kICMCompressionSessionOptionsPropertyID_ExpectedFrameRate,
                                FOUR_CHAR_CODE("fixd"), kReadWrite, &noRate, 4);
    platform::setStoredProperty(o, cls, kICMCompressionSessionOptionsPropertyID_MultiPassStorage,
                                FOUR_CHAR_CODE("imps"), kReadWrite, &none, sizeof none);
    // The object is registered only after all its properties are stored, so no other call can find
    // it half made.
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    l.objects.insert(o);
    *options = o;
    return noErr;
}

ICMCompressionSessionOptionsRef ICMCompressionSessionOptionsRetain(ICMCompressionSessionOptionsRef options) {
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    // The check and the increment happen under the same lock, so a Release on another thread
    // cannot free the object between them.
    if (!alive(options)) return nullptr;
    ++options->refs;
    return options;
}

void ICMCompressionSessionOptionsRelease(ICMCompressionSessionOptionsRef options) {
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    // Only the drop to zero frees: with refs at 2, a Release leaves 1 and returns.
    if (!alive(options) || --options->refs > 0) return;
    // Gives back the reference that the options hold on their multipass storage (taken in
    // SetProperty); a null storage is refused by alive() inside the release.
    ICMMultiPassStorageRelease(storageOf(options));
    // Properties are keyed by the object's address, so they must be removed before that address
    // can be reused.
    platform::removeStoredProperties(options);
    l.objects.erase(options);
    delete options;
}

// Defines a setter and getter pair for each switch: the setter refuses unknown options with
// paramErr and stores any nonzero Boolean as true; the getter answers false for unknown options.
#define OPTIONS_SWITCH(Name, field)                                                                          \
    OSStatus ICMCompressionSessionOptionsSet##Name(ICMCompressionSessionOptionsRef options, Boolean value) { \
        if (!alive(options)) return paramErr;                                                                \
        options->field = value != 0;                                                                         \
        return noErr;                                                                                        \
    }                                                                                                        \
    Boolean ICMCompressionSessionOptionsGet##Name(ICMCompressionSessionOptionsRef options) {                 \
        return alive(options) && options->field;                                                             \
    }

OPTIONS_SWITCH(AllowTemporalCompression, temporal)
OPTIONS_SWITCH(AllowFrameReordering, reordering)
OPTIONS_SWITCH(AllowFrameTimeChanges, timeChanges)
OPTIONS_SWITCH(DurationsNeeded, durations)

#undef OPTIONS_SWITCH

OSStatus ICMCompressionSessionOptionsSetMaxKeyFrameInterval(ICMCompressionSessionOptionsRef options,
                                                            int32_t interval) {
    // A negative interval is refused; 0 is the default.
    if (!alive(options) || interval < 0) return paramErr;
    options->maxKeyFrameInterval = interval;
    return noErr;
}

int32_t ICMCompressionSessionOptionsGetMaxKeyFrameInterval(ICMCompressionSessionOptionsRef options) {
    return alive(options) ? options->maxKeyFrameInterval : 0;
}

OSStatus ICMCompressionSessionOptionsGetPropertyInfo(ICMCompressionSessionOptionsRef options,
                                                     ComponentPropertyClass cls, ComponentPropertyID id,
                                                     ComponentValueType* type, ByteCount* size,
                                                     UInt32* flags) {
    // On a refused call every output that was given is zeroed, so callers never read stale values.
    if (!alive(options)) {
        if (type) *type = 0;
        if (size) *size = 0;
        if (flags) *flags = 0;
        return paramErr;
    }
    return platform::storedPropertyInfo(options, cls, id, type, size, flags);
}

OSStatus ICMCompressionSessionOptionsGetProperty(ICMCompressionSessionOptionsRef options,
                                                 ComponentPropertyClass cls, ComponentPropertyID id,
                                                 ByteCount size, ComponentValuePtr value,
                                                 ByteCount* sizeUsed) {
    if (!alive(options)) {
        if (sizeUsed) *sizeUsed = 0;
        return paramErr;
    }
    return platform::storedPropertyGet(options, cls, id, size, value, sizeUsed);
}

OSStatus ICMCompressionSessionOptionsSetProperty(ICMCompressionSessionOptionsRef options,
                                                 ComponentPropertyClass cls, ComponentPropertyID id,
                                                 ByteCount size, ConstComponentValuePtr value) {
    if (!alive(options) || !value) return paramErr;
    // Storage pointers get reference counting on top of the plain stored write.
    if (cls == kQTPropertyClass_ICMCompressionSessionOptions &&
        id == kICMCompressionSessionOptionsPropertyID_MultiPassStorage) {
        // The options hold their own reference to the storage they are given.
        if (size != sizeof(ICMMultiPassStorageRef)) return kQTPropertyBadValueSizeErr;
        ICMMultiPassStorageRef next = nullptr;
        std::memcpy(&next, value, sizeof next);
        // Null clears the storage; any other pointer must be a live storage.
        if (next && !alive(next)) return paramErr;
        // The old pointer is read before the new value overwrites it.
        ICMMultiPassStorageRef previous = storageOf(options);
        // The new value is stored first, so a refused write leaves both the property and the
        // reference counts as they were.
        OSStatus err = platform::storedPropertySet(options, cls, id, size, value);
        if (err) return err;
        // Retain comes before release: setting the storage the options already hold takes its
        // count from 1 to 2 and back to 1, instead of freeing it at 0.
        ICMMultiPassStorageRetain(next);
        ICMMultiPassStorageRelease(previous);
        return noErr;
    }
    return platform::storedPropertySet(options, cls, id, size, value);
}

// The allocator, directory, file name and flags are not used: the storage is an anonymous file
// from std::tmpfile, which the C library removes when it is closed.
OSStatus ICMMultiPassStorageCreateWithTemporaryFile(CFAllocatorRef, const FSRef*, CFStringRef,
                                                    ICMMultiPassStorageCreationFlags,
                                                    ICMMultiPassStorageRef* storage) {
    if (!storage) return paramErr;
    *storage = nullptr;
    auto* s = new (std::nothrow) OpaqueICMMultiPassStorage();
    if (!s) return memFullErr;
    s->file = std::tmpfile();
    if (!s->file) {
        delete s;
        // Fails with ioErr when no temporary file can be made; nothing is registered in that case.
        return ioErr;
    }
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    l.objects.insert(s);
    *storage = s;
    return noErr;
}

ICMMultiPassStorageRef ICMMultiPassStorageRetain(ICMMultiPassStorageRef storage) {
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    if (!alive(storage)) return nullptr;
    ++storage->refs;
    return storage;
}

void ICMMultiPassStorageRelease(ICMMultiPassStorageRef storage) {
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    // The file is closed only when the last reference goes.
    if (!alive(storage) || --storage->refs > 0) return;
    if (storage->file) std::fclose(storage->file);
    l.objects.erase(storage);
    delete storage;
}

namespace platform {

// The file stays owned by the storage, whose last Release closes it, so it is valid only while a
// reference is held.
std::FILE* multiPassStorageFile(ICMMultiPassStorageRef storage) {
    return alive(storage) ? storage->file : nullptr;
}

// Answers 0 for an unknown or freed storage; the count is read under the lock so a concurrent
// Retain or Release cannot change it mid-read.
int32_t multiPassStorageRetainCount(ICMMultiPassStorageRef storage) {
    Live& l = live();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    return alive(storage) ? storage->refs : 0;
}

} // namespace platform
