// The services a plug-in looks up by name through the resolver. Each checks what it is given
// (live objects and strings, known records) and answers a failure with nil, 0 or false.
#include "HostObjects.h"
#include "HostRuntime.h"
#include "PlatformCF.h"
#include "PlatformFiles.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sylhost {

namespace {

// Every service calls this first and does nothing, or answers nil, 0 or false, when it returns
// null because no runtime is active.
HostRuntime* host() {
    return HostRuntime::active();
}

// The version goes to the record of the plug-in currently being loaded; without a runtime or such
// a record the call does nothing.
void svcRegisterPluginVersion(RBInteger version) {
    HostRuntime* h = host();
    if (!h) return;
    if (PluginInfo* p = h->plugin(h->currentPlugin())) p->version = version;
}

// A null message is ignored; otherwise the text is appended to the current plug-in's message list,
// so repeated messages all stay, in call order.
void svcDebugStr(const char* message) {
    HostRuntime* h = host();
    if (!h || !message) return;
    if (PluginInfo* p = h->plugin(h->currentPlugin())) p->messages.emplace_back(message);
}

void svcRegisterClass(REALClassRecord* record) {
    if (HostRuntime* h = host()) h->registerClass(record, h->currentPlugin());
}

// Setting the bit with OR leaves the record's other flags untouched, and a second call changes
// nothing.
void svcSetClassConsoleSafe(REALClassRecord* record) {
    if (record) record->flags |= kREALConsoleSafe;
}

// -50 is the answer when no runtime is active; otherwise the registration's own result is
// returned.
RBInteger svcRegisterModule(REALModuleRecord* record) {
    HostRuntime* h = host();
    return h ? h->registerModule(record, h->currentPlugin()) : -50;
}

// The data is found through the object's own host: the record must name a class known there, and
// that class must declare a non-zero data size.
void* svcGetClassData(REALobject object, REALClassRecord* record) {
    HostObject* o = liveObject(object);
    if (!o || !record) return nullptr;
    ClassInfo* cls = o->host->classOfRecord(record);
    if (!cls || cls->dataSize == 0) return nullptr;
    // The data sits where the class's own chain puts it; an object too small to hold it there
    // has none (a class whose data starts at the root shares the place of every root's data).
    if (cls->dataOffset + cls->dataSize > o->size) return nullptr;
    // The pointer is into the object's own data block, so it is good only while the object is
    // alive. For example, offset 16 and size 8 need an object of at least 24 bytes.
    return o->data + cls->dataOffset;
}

// An unknown name and a class that is not visible give the same nil. The handle returned is the
// class's own record, which svcNewInstance turns back into a class.
REALclassRef svcGetClassRef(const char* name) {
    HostRuntime* h = host();
    if (!h || !name) return nullptr;
    ClassInfo* cls = h->classNamed(name);
    if (!cls || !h->visible(cls)) return nullptr;
    return reinterpret_cast<REALclassRef>(cls);
}

REALobject svcNewInstance(REALclassRef ref) {
    HostRuntime* h = host();
    if (!h || !ref) return nullptr;
    // Only a class of this host: a pointer that is not one is refused, not followed.
    if (!h->isClass(ref)) return nullptr;
    // The cast is made only after isClass has accepted the pointer.
    auto* cls = reinterpret_cast<ClassInfo*>(ref);
    // Visibility is checked here too, so a handle to a class that is not visible makes nothing.
    return h->visible(cls) ? h->makeObject(cls) : nullptr;
}

void svcUnlockObject(REALobject object) {
    releaseObject(object);
}

// A negative length is refused, and null bytes are accepted only with length 0. (nullptr, 0) makes
// an empty string and (nullptr, 3) makes nil. Exactly length bytes are copied, so bytes must hold
// at least that many.
REALstring svcBuildString(const char* bytes, RBInteger length, REALstringEncoding encoding) {
    HostRuntime* h = host();
    if (!h || length < 0 || (length > 0 && !bytes)) return nullptr;
    return h->makeString(std::string(bytes ? bytes : "", size_t(length)), encoding);
}

// The text points into the live string's own bytes, so it lasts only as long as that string does.
const char* svcCString(REALstring string) {
    HostString* s = liveString(string);
    return s ? s->bytes.c_str() : nullptr;
}

// The new string is made on the same host as the source and tagged with the target encoding. A
// conversion that fails gives nil rather than partial text.
REALstring svcConvertString(REALstring string, REALstringEncoding encoding) {
    HostString* s = liveString(string);
    if (!s) return nullptr;
    std::string converted;
    if (!convertEncoding(s->bytes, s->encoding, encoding, converted)) return nullptr;
    return s->host->makeString(std::move(converted), encoding);
}

// byteCount may be null. When it is given, it is set even on failure, to 0, so the caller never
// reads a stale count.
const void* svcGetStringContents(REALstring string, size_t* byteCount) {
    HostString* s = liveString(string);
    if (byteCount) *byteCount = s ? s->bytes.size() : 0;
    return s ? s->bytes.data() : nullptr;
}

REALstringEncoding svcGetStringEncoding(REALstring string) {
    HostString* s = liveString(string);
    return s ? s->encoding : kREALTextEncodingUnknown;
}

void svcUnlockString(REALstring string) {
    releaseString(string);
}

// Each property kind constant maps to one TypeKind. An unknown kind matches nothing, so get and
// set refuse it before touching out or in.
bool kindMatches(const TypeSpec& type, RBInteger kind) {
    switch (kind) {
    case kREALPropString:
        return type.kind == TypeKind::String;
    case kREALPropInteger:
        return type.kind == TypeKind::Integer;
    case kREALPropDouble:
        return type.kind == TypeKind::Double;
    case kREALPropBoolean:
        return type.kind == TypeKind::Boolean;
    case kREALPropObject:
        return type.kind == TypeKind::Object;
    default:
        return false;
    }
}

// out must point to storage of the kind's own type, such as a REALstring for kREALPropString. The
// answer is 1 only when the property exists, its type matches and the getter succeeds.
RBBoolean svcGetPropValue(REALobject object, const char* name, RBInteger kind, void* out) {
    HostObject* o = liveObject(object);
    if (!o || !name || !out) return 0;
    const PropertyInfo* prop = o->host->findProperty(o->cls, name);
    if (!prop || !kindMatches(prop->type, kind)) return 0;
    Value value;
    if (!o->host->callGetter(*prop, object, value)) return 0;
    switch (kind) {
    case kREALPropString: {
        REALstring s = value.string();
        // A string result is retained before it is handed out, so the caller holds its own
        // reference and gives it back with REALUnlockString. An object result at 158 is treated
        // the same way.
        retainString(s);
        *static_cast<REALstring*>(out) = s;
        break;
    }
    case kREALPropInteger:
        *static_cast<RBInteger*>(out) = RBInteger(value.asInteger());
        break;
    case kREALPropDouble:
        *static_cast<double*>(out) = value.asReal();
        break;
    case kREALPropBoolean:
        *static_cast<RBBoolean*>(out) = value.asBoolean() ? 1 : 0;
        break;
    case kREALPropObject: {
        REALobject v = value.object();
        retainObject(v);
        *static_cast<REALobject*>(out) = v;
        break;
    }
    }
    return 1;
}

// A property without a setter is read-only and gives 0. A string or object handle passed in may be
// nil, but one that is not live is refused before it is retained.
RBBoolean svcSetPropValue(REALobject object, const char* name, RBInteger kind, const void* in) {
    HostObject* o = liveObject(object);
    if (!o || !name || !in) return 0;
    const PropertyInfo* prop = o->host->findProperty(o->cls, name);
    if (!prop || !prop->setter || !kindMatches(prop->type, kind)) return 0;
    Value value;
    switch (kind) {
    case kREALPropString: {
        REALstring s = *static_cast<const REALstring*>(in);
        if (s && !liveString(s)) return 0;
        retainString(s);
        // The reference taken just above is adopted by the value, not taken a second time.
        value = Value::adoptString(s);
        break;
    }
    case kREALPropInteger:
        value = Value::integer(*static_cast<const RBInteger*>(in));
        break;
    case kREALPropDouble:
        value = Value::real(*static_cast<const double*>(in));
        break;
    case kREALPropBoolean:
        value = Value::boolean(*static_cast<const RBBoolean*>(in) != 0);
        break;
    case kREALPropObject: {
        REALobject v = *static_cast<const REALobject*>(in);
        if (v && !liveObject(v)) return 0;
        retainObject(v);
        value = Value::adoptObject(v);
        break;
    }
    default:
        return 0;
    }
    return o->host->callSetter(*prop, object, value) ? 1 : 0;
}

// The search starts at the object's own class and walks up through its superclasses, so a
// subclass's method with the same signature is found first. In a console host, a method not marked
// console-safe is skipped and the search goes on upward.
REALproc svcLoadObjectMethod(REALobject object, const char* declaration) {
    HostObject* o = liveObject(object);
    if (!o || !declaration) return nullptr;
    auto decl = parseDeclaration(declaration);
    if (!decl) return nullptr;
    for (const ClassInfo* cls = o->cls; cls; cls = cls->super)
        for (const auto& m : cls->methods)
            if (sameSignature(m.decl, *decl) && (!o->host->console() || m.consoleSafe)) return m.function;
    return nullptr;
}

// Built-in functions this host runs without, by their declaration text.
std::vector<std::string>& withheldMethods() {
    // One list is shared by the whole process. It changes only through withholdMethod, and both
    // loaders consult it.
    static std::vector<std::string> withheld;
    return withheld;
}

// Each stored text is parsed again on every check, and an entry that fails to parse never matches.
bool isWithheld(const Declaration& decl) {
    for (const auto& text : withheldMethods()) {
        auto known = parseDeclaration(text);
        if (known && sameSignature(*known, decl)) return true;
    }
    return false;
}

REALproc svcLoadFrameworkMethod(const char* declaration) {
    if (!declaration) return nullptr;
    auto decl = parseDeclaration(declaration);
    return decl && !isWithheld(*decl) ? frameworkMethod(*decl) : nullptr;
}

// A size of 0 is accepted. If the block's storage cannot be allocated, the new object is released
// so no empty block is left behind.
REALmemoryBlock svcNewMemoryBlock(RBInteger size) {
    HostRuntime* h = host();
    if (!h || size < 0) return nullptr;
    REALobject block = h->makeObject(h->classNamed("MemoryBlock"));
    if (block && !allocateMemoryBlock(block, size)) {
        releaseObject(block);
        return nullptr;
    }
    return block;
}

// Passing a null size pointer asks for the bytes only.
void* svcMemoryBlockGetPtr(REALmemoryBlock block) {
    return memoryBlockBytes(block, nullptr);
}

RBInteger svcMemoryBlockGetSize(REALmemoryBlock block) {
    int32_t size = 0;
    // The size comes back through an int32_t, and anything that is not a block gives 0.
    return memoryBlockBytes(block, &size) ? size : 0;
}

REALstring svcPathFromFolderItem(REALfolderItem item) {
    HostObject* o = liveObject(item);
    if (!o || !isFolderItem(item)) return nullptr;
    std::string path = folderItemPath(item);
    // An item whose path is empty counts as having none.
    if (path.empty()) return nullptr;
    return o->host->makeString(path, kREALTextEncodingUTF8);
}

void svcRaiseException(REALobject exception) {
    if (HostRuntime* h = host()) h->raise(exception);
}

// A null pump is refused. The answer does not report success; it tells the plug-in whether the
// host runs a manual clock.
RBBoolean svcRegisterEventPump(REALEventPump pump) {
    HostRuntime* h = host();
    if (!h || !pump) return 0;
    h->registerEventPump(pump, h->currentPlugin());
    return h->manualClock() ? 1 : 0;
}

// ---- The Carbon runtime's services ----
// Global methods, integer arrays, strings as platform strings and folder items as file records.

// "LenB( s as string ) as integer": the string's length in bytes.
RBInteger globalLenB(REALstring string) {
    // Bytes, not characters are counted: "é" stored as UTF-8 counts 2.
    HostString* s = liveString(string);
    return s ? RBInteger(s->bytes.size()) : 0;
}

struct GlobalMethod {
    const char* declaration;
    REALproc function;
};

const GlobalMethod kGlobalMethods[] = {
    {"LenB(s as string) as integer", (REALproc)&globalLenB},
};

// The language's built-in functions: those above and the framework methods.
REALproc svcLoadGlobalMethod(const char* declaration) {
    // The withheld list is checked first, so it blocks the host's own global methods as well as
    // framework ones. The host's table is searched before the framework.
    if (!declaration) return nullptr;
    auto decl = parseDeclaration(declaration);
    if (!decl || isWithheld(*decl)) return nullptr;
    for (const auto& g : kGlobalMethods) {
        auto known = parseDeclaration(g.declaration);
        if (known && sameSignature(*known, *decl)) return g.function;
    }
    return frameworkMethod(*decl);
}

struct HostIntArray {
    std::vector<int32_t> values;
};

// The arrays alive now: a pointer that is not one of them is refused, not followed.
std::map<const HostIntArray*, std::unique_ptr<HostIntArray>>& liveArrays() {
    // Each array is owned by its map entry and keyed by its own address, and that address is the
    // handle plug-ins hold.
    static std::map<const HostIntArray*, std::unique_ptr<HostIntArray>> arrays;
    return arrays;
}

const HostIntArray* liveArray(REALintArray array) {
    auto found = liveArrays().find(reinterpret_cast<const HostIntArray*>(array));
    return found == liveArrays().end() ? nullptr : found->second.get();
}

// For three values the upper bound is 2. An empty array and an unknown handle both give -1.
RBInteger svcGetArrayUBound(REALintArray array) {
    const HostIntArray* a = liveArray(array);
    return a ? RBInteger(a->values.size()) - 1 : -1;
}

// An unknown handle and an out-of-range index both give 0, which cannot be told apart from a
// stored 0.
RBInteger svcGetArrayInt(REALintArray array, RBInteger index) {
    const HostIntArray* a = liveArray(array);
    if (!a || index < 0 || size_t(index) >= a->values.size()) return 0;
    return a->values[size_t(index)];
}

// A new platform string of the string's bytes in its own encoding (the caller releases it); none
// for nil, empty or bytes that are not text in that encoding.
CFStringRef svcGetStringCFString(REALstring string) {
    HostString* s = liveString(string);
    if (!s || s->bytes.empty()) return nullptr;
    // The string's encoding value is handed unchanged to the platform call. false means the bytes
    // are not read as an external representation with a byte-order mark.
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s->bytes.data()),
                                   CFIndex(s->bytes.size()), s->encoding, false);
}

// The file record of the item's path, existing or not; false for an item without a path, one too
// long for the record, or one whose folder is not there: a record names a file in a folder.
RBBoolean svcFSSpecFromFolderItem(REALfolderItem item, FSSpec* spec) {
    if (!spec || !isFolderItem(item)) return 0;
    std::string path = folderItemPath(item);
    // The path must be shorter than the field so at least one NUL follows it: with an 8-byte field
    // a 7-byte path fits and an 8-byte one does not.
    if (path.empty() || path.size() >= sizeof spec->path) return 0;
    const size_t slash = path.find_last_of('/');
    // "/tmp/a.mov" gives folder "/tmp", and "/a.mov" (slash at 0) gives "/". "a.mov" has no slash
    // and is refused on the next line before the folder is looked up.
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    if (slash == std::string::npos || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // The whole field is cleared first, so every byte after the path is NUL.
    std::memset(spec->path, 0, sizeof spec->path);
    std::memcpy(spec->path, path.data(), path.size());
    return 1;
}

// A new folder item of the record's path; nil for a record without one.
REALfolderItem svcFolderItemFromFSSpec(const FSSpec* spec) {
    HostRuntime* h = host();
    if (!h || !spec) return nullptr;
    // The field must hold a NUL within its own size, so reading it as a C string never runs past
    // it.
    const void* end = std::memchr(spec->path, '\0', sizeof spec->path);
    if (!end || spec->path[0] == '\0') return nullptr;
    REALobject item = h->makeObject(h->classNamed("FolderItem"));
    setFolderItemPath(item, spec->path);
    // A path the item did not take leaves it empty; the new item is then released and nil
    // returned.
    if (folderItemPath(item).empty()) {
        releaseObject(item);
        return nullptr;
    }
    return item;
}

} // namespace

// All equal texts are erased before the optional append, so the list holds no duplicates and a
// later call can withhold again or restore. Texts are compared exactly, so two spellings of one
// declaration are separate entries.
void withholdMethod(const std::string& declaration, bool withheld) {
    auto& list = withheldMethods();
    std::erase(list, declaration);
    if (withheld) list.push_back(declaration);
}

REALintArray newIntegerArray(const std::vector<int32_t>& values) {
    // The values are copied into the new array, which the live map then owns.
    auto array = std::make_unique<HostIntArray>(HostIntArray{values});
    const HostIntArray* key = array.get();
    liveArrays().emplace(key, std::move(array));
    return reinterpret_cast<REALintArray>(const_cast<HostIntArray*>(key));
}

void releaseIntegerArray(REALintArray array) {
    // An unknown handle is a no-op. After release, the handle is refused by every array service.
    liveArrays().erase(reinterpret_cast<const HostIntArray*>(array));
}

namespace {

struct Service {
    const char* name;
    void* function;
};

// Every service is stored as void* so one table holds all signatures. The plug-in must call each
// one with its real signature.
template <class F> void* fn(F f) {
    return reinterpret_cast<void*>(f);
}

const Service kServices[] = {
    {"RegisterPluginVersion", fn(&svcRegisterPluginVersion)},
    {"DebugStr", fn(&svcDebugStr)},
    {"REALRegisterClass", fn(&svcRegisterClass)},
    {"SetClassConsoleSafe", fn(&svcSetClassConsoleSafe)},
    {"REALRegisterModule", fn(&svcRegisterModule)},
    {"REALGetClassData", fn(&svcGetClassData)},
    {"REALGetClassRef", fn(&svcGetClassRef)},
    {"REALnewInstance", fn(&svcNewInstance)},
    {"REALUnlockObject", fn(&svcUnlockObject)},
    {"REALBuildString", fn(&svcBuildString)},
    {"REALCString", fn(&svcCString)},
    {"REALConvertString", fn(&svcConvertString)},
    {"REALGetStringContents", fn(&svcGetStringContents)},
    {"REALGetStringEncoding", fn(&svcGetStringEncoding)},
    {"REALUnlockString", fn(&svcUnlockString)},
    {"REALGetPropValue", fn(&svcGetPropValue)},
    {"REALSetPropValue", fn(&svcSetPropValue)},
    {"REALLoadObjectMethod", fn(&svcLoadObjectMethod)},
    {"REALLoadFrameworkMethod", fn(&svcLoadFrameworkMethod)},
    {"REALNewMemoryBlock", fn(&svcNewMemoryBlock)},
    {"REALMemoryBlockGetPtr", fn(&svcMemoryBlockGetPtr)},
    {"REALMemoryBlockGetSize", fn(&svcMemoryBlockGetSize)},
    {"REALpathFromFolderItem", fn(&svcPathFromFolderItem)},
    {"REALRaiseException", fn(&svcRaiseException)},
    {"REALLoadGlobalMethod", fn(&svcLoadGlobalMethod)},
    {"REALRegisterEventPump", fn(&svcRegisterEventPump)},
    {"REALGetArrayUBound", fn(&svcGetArrayUBound)},
    {"REALGetArrayInt", fn(&svcGetArrayInt)},
    {"REALGetStringCFString", fn(&svcGetStringCFString)},
    {"REALFSSpecFromFolderItem", fn(&svcFSSpecFromFolderItem)},
    {"REALFolderItemFromFSSpec", fn(&svcFolderItemFromFSSpec)},
};

} // namespace

// Names are compared exactly and case-sensitively. A name missing from the table is passed on to
// graphicsService, and a null name gives nil.
void* HostRuntime::resolve(const char* name) {
    if (!name) return nullptr;
    for (const auto& s : kServices)
        if (std::strcmp(s.name, name) == 0) return s.function;
    return graphicsService(name);
}

} // namespace sylhost
