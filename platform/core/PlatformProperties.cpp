// The per-object store of typed properties behind the platform's information, get and set calls.
#include "PlatformProperties.h"

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace {

// One stored property: its value type, its flag bits, which decide whether get and set are allowed
// now, and its raw value bytes. The length of those bytes fixes the size every later set must
// match.
struct StoredProperty {
    OSType type = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> value;
};

using Key = std::tuple<const void*, OSType, OSType>;

// A function-local static, so the map exists on first use whatever the initialization order.
// Entries are keyed by object address, property class and property ID, so the same class and ID on
// two objects are separate entries.
std::map<Key, StoredProperty>& store() {
    static std::map<Key, StoredProperty> properties;
    return properties;
}

// Returns a pointer into the map entry, or null when there is none; the pointer stays valid until
// that entry is erased or replaced.
StoredProperty* find(const void* object, OSType cls, OSType id) {
    auto it = store().find(Key{object, cls, id});
    return it == store().end() ? nullptr : &it->second;
}

// The outputs are optional and are zeroed before any check, so a caller sees type, size and flags
// of 0 after paramErr or kQTPropertyNotSupportedErr.
OSStatus info(const void* object, OSType cls, OSType id, ComponentValueType* type, ByteCount* size,
              UInt32* flags) {
    if (type) *type = 0;
    if (size) *size = 0;
    if (flags) *flags = 0;
    if (!object) return paramErr;
    StoredProperty* p = find(object, cls, id);
    if (!p) return kQTPropertyNotSupportedErr;
    if (type) *type = p->type;
    if (size) *size = ByteCount(p->value.size());
    if (flags) *flags = p->flags;
    return noErr;
}

// The caller's buffer may be larger than the value: for a 4-byte value and a size of 8, four bytes
// are copied and sizeUsed becomes 4, while a size of 2 gives kQTPropertyBadValueSizeErr. The
// can-get-now flag is checked before the size.
OSStatus get(const void* object, OSType cls, OSType id, ByteCount size, void* value, ByteCount* sizeUsed) {
    if (sizeUsed) *sizeUsed = 0;
    if (!object || !value) return paramErr;
    StoredProperty* p = find(object, cls, id);
    if (!p) return kQTPropertyNotSupportedErr;
    if (!(p->flags & kComponentPropertyFlagCanGetNow)) return kQTPropertyAskLaterErr;
    if (size < p->value.size()) return kQTPropertyBadValueSizeErr;
    // An empty value copies nothing, so its data pointer is never read.
    if (!p->value.empty()) std::memcpy(value, p->value.data(), p->value.size());
    if (sizeUsed) *sizeUsed = ByteCount(p->value.size());
    return noErr;
}

// Overwrites the bytes in place. The size must equal the stored length exactly, so set never
// changes a property's length or type; only setStoredProperty does.
OSStatus set(const void* object, OSType cls, OSType id, ByteCount size, const void* value) {
    if (!object || !value) return paramErr;
    StoredProperty* p = find(object, cls, id);
    if (!p) return kQTPropertyNotSupportedErr;
    if (!(p->flags & kComponentPropertyFlagCanSetNow)) return kQTPropertyReadOnlyErr;
    if (size != p->value.size()) return kQTPropertyBadValueSizeErr;
    std::memcpy(p->value.data(), value, size);
    return noErr;
}

} // namespace

namespace platform {

// Creates or wholly replaces an entry, including its type and flags. A null value is accepted only
// with a size of 0, which stores an empty value.
OSStatus setStoredProperty(const void* object, OSType propClass, OSType propID, OSType valueType,
                           uint32_t flags, const void* value, uint32_t size) {
    if (!object || (!value && size > 0)) return paramErr;
    StoredProperty p;
    p.type = valueType;
    p.flags = flags;
    if (size) p.value.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
    store()[Key{object, propClass, propID}] = std::move(p);
    return noErr;
}

OSStatus storedPropertyInfo(const void* object, OSType cls, OSType id, OSType* type, uint32_t* size,
                            uint32_t* flags) {
    return info(object, cls, id, type, size, flags);
}

OSStatus storedPropertyGet(const void* object, OSType cls, OSType id, uint32_t size, void* value,
                           uint32_t* sizeUsed) {
    return get(object, cls, id, size, value, sizeUsed);
}

OSStatus storedPropertySet(const void* object, OSType cls, OSType id, uint32_t size, const void* value) {
    return set(object, cls, id, size, value);
}

// Erases every entry whose key starts with this object's address. Each erase returns the next
// iterator, so the walk stays valid while it removes entries.
void removeStoredProperties(const void* object) {
    auto& s = store();
    for (auto it = s.begin(); it != s.end();)
        it = std::get<0>(it->first) == object ? s.erase(it) : std::next(it);
}

} // namespace platform

// Each family over the store; 16-bit families hand the store's results back as OSErr.
#define PLATFORM_PROPERTY_FAMILY(Obj, Err, InfoName, GetName, SetName)                                       \
    Err InfoName(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ComponentValueType* t,              \
                 ByteCount* s, UInt32* f) {                                                                  \
        return Err(info(o, c, i, t, s, f));                                                                  \
    }                                                                                                        \
    Err GetName(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ByteCount s, ComponentValuePtr v,    \
                ByteCount* u) {                                                                              \
        return Err(get(o, c, i, s, v, u));                                                                   \
    }                                                                                                        \
    Err SetName(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ByteCount s,                         \
                ConstComponentValuePtr v) {                                                                  \
        return Err(set(o, c, i, s, v));                                                                      \
    }

// Component instances and sample tables share the one store, keyed by their handle addresses. The
// component family converts each status to ComponentResult.
PLATFORM_PROPERTY_FAMILY(ComponentInstance, ComponentResult, QTGetComponentPropertyInfo,
                         QTGetComponentProperty, QTSetComponentProperty)
// The sound description family is the audio layer's (PlatformAudio.cpp): it answers from the
// description itself and from this store.
// The movie and track families are the movie layer's (PlatformMovieProperties.cpp), over this
// store.
PLATFORM_PROPERTY_FAMILY(QTSampleTableRef, OSStatus, QTSampleTableGetPropertyInfo, QTSampleTableGetProperty,
                         QTSampleTableSetProperty)

#undef PLATFORM_PROPERTY_FAMILY
