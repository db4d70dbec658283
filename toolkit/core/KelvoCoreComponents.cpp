// The component and codec catalogue: components, searches and codec capability records.
#include "KelvoCoreComponents.h"

#include "PlatformGWorlds.h"
#include "PlatformMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool isCodecComponentType(uint32_t type) {
    // Both compressors and decompressors count as codec components.
    return type == compressorComponentType || type == decompressorComponentType;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_QTObjComponent

Kelvo_QTObjComponent::Kelvo_QTObjComponent(const Kelvo_QTObjComponent& other) : Kelvo_QTObj(other) {
    // The base part is copied first; `init` then copies the name, a duplicate of the icon suite
    // and the descriptive fields.
    init(other);
}

Kelvo_QTObjComponent& Kelvo_QTObjComponent::operator=(const Kelvo_QTObjComponent& other) {
    // Assignment goes through `Copy` and so follows the same reset-then-init order.
    if (&other != this) Copy(const_cast<Kelvo_QTObjComponent&>(other));
    return *this;
}

Kelvo_QTObjComponent::~Kelvo_QTObjComponent() {
    // The name and icon are released through their owning members.
    clearFields();
}

void Kelvo_QTObjComponent::copy(Kelvo_QTObj& source) {
    // Self-copy and sources that are not components are ignored.
    if (&source == this || !source.isA("Kelvo_QTObjComponent")) return;
    Copy(static_cast<Kelvo_QTObjComponent&>(source));
}

Kelvo_QTObj* Kelvo_QTObjComponent::clone() {
    // `std::nothrow` makes an allocation failure return null instead of throwing.
    return new (std::nothrow) Kelvo_QTObjComponent(*this);
}

bool Kelvo_QTObjComponent::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_QTObjComponent") == 0;
}

void Kelvo_QTObjComponent::Copy(Kelvo_QTObjComponent& other) {
    if (&other == this) return;
    // `reset` clears the fields and sets `_status` to 0 before the other's values are copied in.
    reset();
    init(other);
}

void Kelvo_QTObjComponent::reset() {
    clearFields();
    _status = 0;
}

void Kelvo_QTObjComponent::clearFields() {
    _name.reset();
    // The whole Pascal buffer is zeroed so that no bytes from a longer earlier name survive past
    // the new length byte.
    std::memset(_pName, 0, sizeof _pName);
    _type = _subType = _manufacturer = 0;
    _iconSuite.reset();
    _properties = 0;
}

void Kelvo_QTObjComponent::init(const Kelvo_QTObjComponent& other) {
    if (&other == this) return;
    setName(other._name.get());
    Handle icon = other._iconSuite.get();
    // `HandToHand` replaces `icon` with a fresh duplicate, so each object owns its own handle. If
    // duplication fails, the object ends with no icon and `memFullErr`.
    if (icon && HandToHand(&icon) != noErr) {
        icon = nullptr;
        _status = memFullErr;
    }
    // Adopting null releases any icon this object still holds.
    adoptIconSuite(icon);
    _properties = other._properties;
    _type = other._type;
    _subType = other._subType;
    _manufacturer = other._manufacturer;
}

void Kelvo_QTObjComponent::setName(const char* name) {
    // The Pascal copy is cleared on every path, including a null name.
    std::memset(_pName, 0, sizeof _pName);
    if (!name) {
        _name.reset();
        return;
    }
    const size_t n = std::strlen(name);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy) {
        _name.reset();
        _status = memFullErr;
        return;
    }
    std::memcpy(copy.get(), name, n + 1);
    // The Pascal length byte is capped at 255. A 300-character name keeps all 300 characters in
    // `_name`, but only the first 255 go into `_pName`.
    const size_t p = n < 255 ? n : 255;
    _pName[0] = uint8_t(p);
    std::memcpy(_pName + 1, name, p);
    // The old name goes last: `name` may be it.
    _name = std::move(copy);
}

void Kelvo_QTObjComponent::setPStrName(const unsigned char* pname) {
    char text[256];
    // A null Pascal string becomes an empty C string, not a null name. A length byte of up to 255
    // plus the terminator fits in `text[256]`.
    const size_t n = pname ? pname[0] : 0;
    if (n) std::memcpy(text, pname + 1, n);
    text[n] = '\0';
    setName(text);
}

void Kelvo_QTObjComponent::adoptIconSuite(Handle iconSuite) {
    // Adopting the handle already held does nothing, so the handle is not released and then kept.
    if (iconSuite != _iconSuite.get()) _iconSuite.reset(iconSuite);
}

Component Kelvo_QTObjComponent::threadSafeComponent(ComponentDescription& description) {
    // Matches are visited in Component Manager order, and the first one that reports
    // `kThreadSafeFlag` wins. Components whose info cannot be read are skipped, and the result is
    // null when none qualifies.
    for (Component c = FindNextComponent(nullptr, &description); c; c = FindNextComponent(c, &description)) {
        ComponentDescription found{};
        if (GetComponentInfo(c, &found, nullptr, nullptr, nullptr) == noErr &&
            (found.componentFlags & kThreadSafeFlag) != 0)
            return c;
    }
    return nullptr;
}

bool Kelvo_QTObjComponent::isThreadSafe(uint32_t type, uint32_t subType) {
    // Flags 0 under mask `kMissingFlag` leave out components that have that flag set. A
    // manufacturer of 0 matches any.
    ComponentDescription d{type, subType, 0, 0, kMissingFlag};
    return threadSafeComponent(d) != nullptr;
}

GWorldPtr Kelvo_QTObjComponent::IconImage() {
    if (!_iconSuite) return nullptr;
    // The offscreen world is a square `kIconSuiteSide` pixels on each side.
    Rect bounds{0, 0, kIconSuiteSide, kIconSuiteSide};
    // `OwnedGWorld` disposes of the world on each early return; `release` hands it to the caller
    // only on success.
    OwnedGWorld owned;
    QDErr err = QTNewGWorld(owned.out(), k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
    GWorldPtr world = owned.get();
    if (err != noErr || !world) {
        _status = err != noErr ? err : memFullErr;
        return nullptr;
    }
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    // The current port and device are saved and restored around the plot, so the caller's drawing
    // state is not left pointing at this world.
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    err = PlotIconSuite(&bounds, kAlignNone, kTransformNone, _iconSuite.get());
    SetGWorld(savedPort, savedDevice);
    if (err != noErr) {
        _status = err;
        return nullptr;
    }
    // The caller owns the returned world.
    return owned.release();
}

// ---------------------------------------------------------------------------------------------
// Kelvo_ComponentForSearch

Kelvo_ComponentForSearch::Kelvo_ComponentForSearch(uint32_t type, uint32_t subType, uint32_t manufacturer,
                                                   uint32_t flags, uint32_t flagsMask)
    : _flagsMask(flagsMask) {
    // The search flags are kept in `_properties` and their mask separately; `getDescription` puts
    // them back together.
    _type = type;
    _subType = subType;
    _manufacturer = manufacturer;
    _properties = flags;
}

Kelvo_ComponentForSearch::Kelvo_ComponentForSearch(const ComponentDescription& description) {
    setDescription(description);
}

Kelvo_ComponentForSearch::Kelvo_ComponentForSearch(const Kelvo_ComponentForSearch& other)
    : Kelvo_QTObjComponent(other), _flagsMask(other._flagsMask) {}

Kelvo_ComponentForSearch& Kelvo_ComponentForSearch::operator=(const Kelvo_ComponentForSearch& other) {
    if (&other != this) Copy(const_cast<Kelvo_ComponentForSearch&>(other));
    return *this;
}

Kelvo_QTObj* Kelvo_ComponentForSearch::clone() {
    return new (std::nothrow) Kelvo_ComponentForSearch(*this);
}

bool Kelvo_ComponentForSearch::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObjComponent::isA(name) || std::strcmp(name, "Kelvo_ComponentForSearch") == 0;
}

void Kelvo_ComponentForSearch::Copy(Kelvo_QTObjComponent& other) {
    if (&other == this) return;
    Kelvo_QTObjComponent::Copy(other);
    // After the base `Copy`, the mask is taken only from another search object.
    if (other.isA("Kelvo_ComponentForSearch"))
        _flagsMask = static_cast<Kelvo_ComponentForSearch&>(other)._flagsMask;
}

void Kelvo_ComponentForSearch::reset() {
    Kelvo_QTObjComponent::reset();
    _flagsMask = 0;
}

void Kelvo_ComponentForSearch::getDescription(ComponentDescription& description) const {
    // This round-trips with `setDescription`: `_properties` is the flags word and `_flagsMask` is
    // the mask.
    description = ComponentDescription{_type, _subType, _manufacturer, _properties, _flagsMask};
}

void Kelvo_ComponentForSearch::setDescription(const ComponentDescription& description) {
    _type = description.componentType;
    _subType = description.componentSubType;
    _manufacturer = description.componentManufacturer;
    _properties = description.componentFlags;
    _flagsMask = description.componentFlagsMask;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Codec

Kelvo_Codec::Kelvo_Codec(uint32_t codecType, Component codec) : _codec(codec) {
    CodecInfo info{};
    // If the codec record cannot be read, the object keeps that error and its default fields.
    _status = GetCodecInfo(&info, codecType, codec);
    if (_status != noErr) return;
    _info = info;
    _type = codecType;
    ComponentDescription d{};
    // A codec type of 0 is replaced by the subtype of the codec's component.
    if (_type == 0 && GetComponentInfo(codec, &d, nullptr, nullptr, nullptr) == noErr)
        _type = d.componentSubType;
    // The codec vendor is recorded as the manufacturer, and its format flags as the properties.
    _manufacturer = uint32_t(info.vendor);
    _properties = info.formatFlags;
    Component iconOf = codec;
    if (!iconOf) {
        // The first component of the codec, as the platform took its record from.
        ComponentDescription byType{0, _type, 0, 0, 0};
        for (Component c = FindNextComponent(nullptr, &byType); c; c = FindNextComponent(c, &byType)) {
            ComponentDescription found{};
            if (GetComponentInfo(c, &found, nullptr, nullptr, nullptr) == noErr &&
                isCodecComponentType(found.componentType)) {
                iconOf = c;
                break;
            }
        }
    }
    Handle icon = nullptr;
    // A missing icon is not an error; the codec is simply left without one.
    if (iconOf && GetComponentIconSuite(iconOf, &icon) == noErr) adoptIconSuite(icon);
    // The name comes from the record's Pascal type name.
    setPStrName(info.typeName);
}

Kelvo_Codec::Kelvo_Codec(const Kelvo_Codec& other)
    : Kelvo_QTObjComponent(other), _info(other._info), _codec(other._codec) {}

Kelvo_Codec& Kelvo_Codec::operator=(const Kelvo_Codec& other) {
    if (&other == this) return *this;
    reset();
    init(other);
    _info = other._info;
    _codec = other._codec;
    return *this;
}

Kelvo_QTObj* Kelvo_Codec::clone() {
    return new (std::nothrow) Kelvo_Codec(*this);
}

bool Kelvo_Codec::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObjComponent::isA(name) || std::strcmp(name, "Kelvo_Codec") == 0;
}

void Kelvo_Codec::Copy(Kelvo_QTObjComponent& other) {
    if (&other == this) return;
    if (other.isA("Kelvo_Codec")) {
        *this = static_cast<Kelvo_Codec&>(other);
        return;
    }
    Kelvo_QTObjComponent::Copy(other);
}

void Kelvo_Codec::reset() {
    Kelvo_QTObjComponent::reset();
    _info = CodecInfo{};
    _codec = nullptr;
}

bool Kelvo_Codec::operator==(const Kelvo_Codec& other) const {
    // Both objects must be valid and agree on type and component. Two codecs of the same type that
    // both have a null component are therefore equal.
    return qtObjIsValid() && other.qtObjIsValid() && _type == other._type && _codec == other._codec;
}

bool Kelvo_Codec::CodecCheckProperty(int selector, uint32_t flags) const {
    uint32_t have = 0;
    switch (selector) {
    case kCompressFlags:
        have = _info.compressFlags;
        break;
    case kDecompressFlags:
        have = _info.decompressFlags;
        break;
    default:
        return false;
    }
    // Every requested bit must be set. For example, `flags` 0x6 against `have` 0x4 gives false. An
    // unknown selector always gives false.
    return (have & flags) == flags;
}

bool Kelvo_Codec::CodecDoesTemporal() const {
    return qtObjIsValid() && CodecCheckProperty(kCompressFlags, codecInfoDoesTemporal);
}
bool Kelvo_Codec::CodecDoesReorder() const {
    return qtObjIsValid() && CodecCheckProperty(kCompressFlags, codecInfoDoesReorder);
}
bool Kelvo_Codec::CodecDoesMultiPass() const {
    return qtObjIsValid() && CodecCheckProperty(kCompressFlags, codecInfoDoesMultiPass);
}
bool Kelvo_Codec::CodecDoesRecompress() const {
    return qtObjIsValid() && CodecCheckProperty(kCompressFlags, codecInfoDoesRecompress);
}
bool Kelvo_Codec::CodecDoesDataRate() const {
    return qtObjIsValid() && CodecCheckProperty(kCompressFlags, codecInfoDoesRateConstrain);
}
bool Kelvo_Codec::CodecDoesEffect() const {
    return qtObjIsValid() && CodecCheckProperty(kDecompressFlags, codecInfoDoesEffect);
}
bool Kelvo_Codec::CodecDoesLossless() const {
    // Losslessness is read from the format flags, not from the compress or decompress flags.
    return qtObjIsValid() && (_info.formatFlags & codecInfoDoesLossless) != 0;
}

bool Kelvo_Codec::isThreadSafeForCompression() const {
    if (!qtObjIsValid()) return false;
    // This looks for a thread-safe compressor of the codec's type from any manufacturer.
    ComponentDescription d{compressorComponentType, _type, 0, 0, kMissingFlag};
    return threadSafeComponent(d) != nullptr;
}

bool Kelvo_Codec::isThreadSafeForDecompression() const {
    if (!qtObjIsValid()) return false;
    ComponentDescription d{decompressorComponentType, _type, 0, 0, kMissingFlag};
    return threadSafeComponent(d) != nullptr;
}

bool Kelvo_Codec::codecExists(uint32_t type) {
    // Type 0 never exists here; `anyCodec` asks whether any codec of that type is installed.
    if (type == 0) return false;
    CodecInfo info;
    return GetCodecInfo(&info, type, anyCodec) == noErr;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Component

Kelvo_Component::Kelvo_Component() {
    // A component made with no description starts with `paramErr`.
    _status = paramErr;
}

Kelvo_Component::Kelvo_Component(ComponentDescription* description) {
    // Only the first matching component is taken; a null description ends in `paramErr` through
    // `initComponent`.
    initComponent(description ? FindNextComponent(nullptr, description) : nullptr);
}

Kelvo_Component::Kelvo_Component(uint32_t type, uint32_t subType) {
    // Zero flags and mask take the first component of that type and subtype.
    ComponentDescription d{type, subType, 0, 0, 0};
    initComponent(FindNextComponent(nullptr, &d));
}

Kelvo_Component::Kelvo_Component(Component component) {
    initComponent(component);
}

Kelvo_Component::Kelvo_Component(ComponentInstance instance, bool adopt) {
    // The instance is used to describe its component. Only when it is adopted is it kept, and so
    // later closed by the destructor.
    initComponent(reinterpret_cast<Component>(instance));
    if (adopt && instance) _instance = instance;
}

Kelvo_Component::Kelvo_Component(const Kelvo_Component& other) : Kelvo_QTObjComponent() {
    // A copy describes the same component but never shares the connection; it starts unconnected.
    initComponent(other._component);
}

Kelvo_Component& Kelvo_Component::operator=(const Kelvo_Component& other) {
    if (&other != this) Copy(const_cast<Kelvo_Component&>(other));
    return *this;
}

Kelvo_Component::~Kelvo_Component() {
    // Only a connection this object holds is closed.
    closeInstance();
}

void Kelvo_Component::closeInstance() {
    if (!_instance) return;
    // If closing fails, `_instance` is kept.
    if (CloseComponent(_instance) == noErr) _instance = nullptr;
}

Kelvo_QTObj* Kelvo_Component::clone() {
    return new (std::nothrow) Kelvo_Component(*this);
}

bool Kelvo_Component::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObjComponent::isA(name) || std::strcmp(name, "Kelvo_Component") == 0;
}

void Kelvo_Component::Copy(Kelvo_QTObjComponent& other) {
    if (&other == this) return;
    if (!other.isA("Kelvo_Component")) {
        Kelvo_QTObjComponent::Copy(other);
        return;
    }
    // The source's component is read before `reset` clears this object's fields.
    Component component = static_cast<Kelvo_Component&>(other)._component;
    reset();
    initComponent(component);
}

void Kelvo_Component::reset() {
    closeInstance();
    _instance = nullptr;
    _component = nullptr;
    Kelvo_QTObjComponent::reset();
}

void Kelvo_Component::initComponent(Component component) {
    if (!component) {
        _status = paramErr;
        return;
    }
    // An open connection belongs to the component described before.
    if (_instance && component != _component) closeInstance();
    // The qualified call clears only the descriptive fields; a connection to the same component
    // stays open.
    Kelvo_QTObjComponent::reset();
    _component = component;
    // `OwnedHandle` frees the name handle on every return.
    OwnedHandle owned(NewHandle(0));
    Handle name = owned.get();
    if (!name) {
        _status = memFullErr;
        return;
    }
    ComponentDescription d{};
    _status = GetComponentInfo(component, &d, name, nullptr, nullptr);
    if (_status == noErr) {
        unsigned char pname[256] = {0};
        const Size size = GetHandleSize(name);
        // The length byte is bounded by the bytes that follow it. For example, a 5-byte handle
        // whose length byte says 10 yields 4 characters; an empty handle yields an empty name.
        const size_t n = size > 0 ? std::min<size_t>(uint8_t((*name)[0]), size_t(size - 1)) : 0;
        pname[0] = uint8_t(n);
        if (n) std::memcpy(pname + 1, *name + 1, n);
        setPStrName(pname);
        Handle icon = nullptr;
        // A missing icon is not an error; the component is simply left without one.
        if (GetComponentIconSuite(component, &icon) == noErr) adoptIconSuite(icon);
        _type = d.componentType;
        _subType = d.componentSubType;
        _manufacturer = d.componentManufacturer;
        _properties = d.componentFlags;
    }
}

bool Kelvo_Component::openConnection() {
    // An existing connection is reused rather than reopened.
    if (isConnected()) return true;
    if (!qtObjIsValid()) return false;
    ComponentInstance instance = nullptr;
    _status = OpenAComponent(_component, &instance);
    _instance = instance;
    // Success is judged by whether an instance came back; `_status` keeps the open result.
    return _instance != nullptr;
}

bool Kelvo_Component::closeConnection() {
    // Having no connection counts as closed.
    if (!_instance) return true;
    _status = CloseComponent(_instance);
    // On failure the instance is kept, so the method returns false.
    if (_status == noErr) _instance = nullptr;
    return _instance == nullptr;
}

bool Kelvo_Component::isConnected() {
    return qtObjIsValid() && _instance != nullptr;
}

bool Kelvo_Component::operator==(const Kelvo_Component& other) const {
    // Objects with no component are never equal, not even to themselves.
    return _component != nullptr && other._component != nullptr && _component == other._component;
}

Kelvo_Component* Kelvo_Component::threadSafeInstance() {
    if (!qtObjIsValid()) return nullptr;
    // This looks for a thread-safe component of the same type and subtype from any manufacturer.
    // The new object belongs to the caller and starts unconnected.
    ComponentDescription d{_type, _subType, 0, 0, kMissingFlag};
    Component c = threadSafeComponent(d);
    if (!c) return nullptr;
    auto* result = new (std::nothrow) Kelvo_Component(c);
    if (!result) _status = memFullErr;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Clock

Kelvo_Clock::Kelvo_Clock(uint32_t subType) : Kelvo_Component(clockComponentType, subType), _owns(1) {}

Kelvo_Clock::Kelvo_Clock(ComponentInstance instance, unsigned char adopt, unsigned char owns)
    : Kelvo_Component(instance, adopt != 0), _owns(owns) {}

// A copy never carries the other's connection, so it owns whatever it opens later.
Kelvo_Clock::Kelvo_Clock(const Kelvo_Clock& other) : Kelvo_Component(other), _owns(1) {}

Kelvo_Clock& Kelvo_Clock::operator=(const Kelvo_Clock& other) {
    if (&other != this) {
        // A connection that is not ours is forgotten, never closed.
        if (!_owns) _instance = nullptr;
        Copy(const_cast<Kelvo_Clock&>(other));
        // After copying, the clock holds no borrowed connection, so it owns what it may open.
        _owns = 1;
    }
    return *this;
}

void Kelvo_Clock::reset() {
    // A connection that is not ours is forgotten, never closed.
    if (!_owns) _instance = nullptr;
    Kelvo_Component::reset();
}

void Kelvo_Clock::initComponent(Component component) {
    // A borrowed instance is dropped before the base method would close it for a different
    // component.
    if (!_owns && component != _component) _instance = nullptr;
    Kelvo_Component::initComponent(component);
}

Kelvo_Clock::~Kelvo_Clock() {
    // A clock that is not ours stays open: forget it before the component closes its instance.
    if (!_owns) _instance = nullptr;
}

Kelvo_QTObj* Kelvo_Clock::clone() {
    return new (std::nothrow) Kelvo_Clock(*this);
}

bool Kelvo_Clock::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Component::isA(name) || std::strcmp(name, "Kelvo_Clock") == 0;
}

// ---------------------------------------------------------------------------------------------
// Listing functions

namespace {

// A new empty list; null (and `err` set) when it cannot be made.
Kelvo_QTObjectsList* newList(int32_t& err) {
    std::unique_ptr<Kelvo_QTObjectsList> list(new (std::nothrow) Kelvo_QTObjectsList());
    // A list that was made but is not valid is deleted here, and its error, or `memFullErr` if it
    // has none, is reported.
    if (list && !list->qtObjIsValid()) {
        err = list->Error() != 0 ? list->Error() : int32_t(memFullErr);
        return nullptr;
    }
    if (!list) err = memFullErr;
    return list.release();
}

// Appends `object` to the list, which owns it from then on; false (and `err` set) when the
// object carries an error or cannot be made.
bool appendOrStop(Kelvo_QTObjectsList& list, Kelvo_QTObj* object, int32_t& err) {
    // The `unique_ptr` deletes the object on every failing path, including an object that carries
    // an error.
    std::unique_ptr<Kelvo_QTObj> owned(object);
    if (!object) {
        err = memFullErr;
        return false;
    }
    if (object->Error() != 0) {
        err = object->Error();
        return false;
    }
    if (!list.NewItem(object, 0)) {
        err = list.Error() != 0 ? list.Error() : int32_t(memFullErr);
        return false;
    }
    (void)owned.release(); // the list holds it now
    return true;
}

} // namespace

Kelvo_QTObjectsList* Kelvo_GetListOfAvailableCodecs(int32_t& err) {
    err = noErr;
    CodecNameSpecListPtr names = nullptr;
    err = GetCodecNameList(&names, 1);
    if (err != noErr || !names) {
        // A reported success that gives no list is treated as `memFullErr`.
        if (err == noErr) err = memFullErr;
        return nullptr;
    }
    Kelvo_QTObjectsList* list = newList(err);
    if (!list) {
        DisposeCodecNameList(names);
        return nullptr;
    }
    for (int16_t i = 0; i < names->count; ++i) {
        const CodecNameSpec& spec = names->list[i];
        // The first codec that fails stops the loop. The caller then gets the codecs listed so far
        // together with a nonzero `err`.
        if (!appendOrStop(*list, new (std::nothrow) Kelvo_Codec(spec.cType, spec.codec), err)) break;
    }
    // The name list is disposed whether the loop finished or stopped early.
    DisposeCodecNameList(names);
    return list;
}

Kelvo_QTObjectsList* Kelvo_GetListOfComponents(ComponentDescription* description, int32_t& err) {
    err = noErr;
    if (!description) {
        err = paramErr;
        return nullptr;
    }
    Kelvo_QTObjectsList* list = newList(err);
    if (!list) return nullptr;
    for (Component c = FindNextComponent(nullptr, description); c; c = FindNextComponent(c, description)) {
        // As with codecs, a failure stops the loop and returns the partial list with `err` set.
        if (!appendOrStop(*list, new (std::nothrow) Kelvo_Component(c), err)) break;
    }
    return list;
}

Kelvo_QTObjectsList* Kelvo_GetListOfComponents(int32_t& err) {
    // An all-zero description matches every component.
    ComponentDescription all{0, 0, 0, 0, 0};
    return Kelvo_GetListOfComponents(&all, err);
}

Kelvo_QTObjectsList* Kelvo_GetListOfComponents(Kelvo_ComponentForSearch* search, int32_t& err) {
    if (!search) {
        err = paramErr;
        return nullptr;
    }
    ComponentDescription d{};
    search->getDescription(d);
    return Kelvo_GetListOfComponents(&d, err);
}

Kelvo_QTObjectsList* Kelvo_GetListOfComponents(int kind, int32_t& err) {
    struct Kind {
        int kind;
        OSType type;
        uint32_t flags;
        uint32_t mask;
    };
    // Kinds missing from this table, such as 7 or 8, give `paramErr` and null. A mask of 1 with
    // flags 0 keeps only components with bit 0 clear. Kind 9 keeps decompressors that have
    // `codecInfoDoesEffect` set.
    static constexpr Kind kKinds[] = {
        {1, GraphicsImporterComponentType, 0, 0},
        {2, GraphicsExporterComponentType, 0, 1},
        {3, MovieImportType, 0, 0},
        {4, MovieExportType, 0, 0},
        {5, QTVideoOutputComponentType, 0, 1},
        {6, videoDigitizerComponentType, 0, 0},
        {9, decompressorComponentType, codecInfoDoesEffect, codecInfoDoesEffect},
    };
    for (const Kind& k : kKinds) {
        if (k.kind != kind) continue;
        ComponentDescription d{k.type, 0, 0, k.flags, k.mask};
        return Kelvo_GetListOfComponents(&d, err);
    }
    err = paramErr;
    return nullptr;
}
