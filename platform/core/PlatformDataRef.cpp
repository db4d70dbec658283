// Data references of the four kinds the core builds and reads ('alis', 'url ', 'hndl', 'ptr '),
// with their optional names and extension atoms.
#include "PlatformDataRef.h"

#include "PlatformCFURL.h"
#include "PlatformEndian.h"
#include "PlatformMemory.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sizes beyond INT32_MAX give memFullErr without trying to allocate.
OSErr newHandleWith(const void* bytes, size_t size, Handle* out) {
    if (size > size_t(INT32_MAX)) return memFullErr;
    return PtrToHand(bytes, out, Size(size));
}

// The path is stored with its terminating zero. `outType` is set only on success, and an empty
// path gives paramErr.
OSErr newAlias(const std::string& path, Handle* outDataRef, OSType* outType) {
    if (path.empty()) return paramErr;
    OSErr err = newHandleWith(path.c_str(), path.size() + 1, outDataRef);
    if (err == noErr) *outType = AliasDataHandlerSubType;
    return err;
}

// The text is stored as given with its zero byte; nothing checks it here.
OSErr newURLRef(const std::string& text, Handle* outDataRef, OSType* outType) {
    OSErr err = newHandleWith(text.c_str(), text.size() + 1, outDataRef);
    if (err == noErr) *outType = URLDataHandlerSubType;
    return err;
}

// The text of a reference that holds one zero-terminated text ('alis' and 'url ').
bool refText(Handle dataRef, std::string& out) {
    // The handle must hold a zero byte and must not begin with one. The text ends at the first
    // zero, and any bytes after it are ignored.
    if (!dataRef || !*dataRef) return false;
    Size n = GetHandleSize(dataRef);
    const void* end = std::memchr(*dataRef, 0, size_t(n));
    if (!end || (*dataRef)[0] == 0) return false;
    out.assign(*dataRef);
    return true;
}

// Clears both outputs first, so any later failure leaves a null handle and a zero type.
bool startOutputs(Handle* outDataRef, OSType* outType) {
    if (!outDataRef || !outType) return false;
    *outDataRef = nullptr;
    *outType = 0;
    return true;
}

// Trailing slashes are ignored: "/a/b/" gives "/a", "/a" gives "/", "a" gives "." and "/" gives
// "/".
std::string parentPath(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "/a/b/" gives "b" and "a" gives "a"; a lone "/" gives the empty string.
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

namespace platform {
// Reads the text whatever the reference's type, and gives empty text when there is no readable
// text.
std::string aliasPath(Handle dataRef) {
    std::string path;
    return refText(dataRef, path) ? path : std::string();
}
} // namespace platform

// The path must end with a zero inside its fixed buffer, or paramErr is returned. `flags` is
// ignored.
OSErr QTNewDataReferenceFromFSSpec(const FSSpec* file, UInt32, Handle* outDataRef, OSType* outType) {
    if (!startOutputs(outDataRef, outType) || !file) return paramErr;
    if (!std::memchr(file->path, 0, sizeof file->path)) return paramErr;
    return newAlias(file->path, outDataRef, outType);
}

OSErr QTNewDataReferenceFromFSRef(const FSRef* file, UInt32, Handle* outDataRef, OSType* outType) {
    if (!startOutputs(outDataRef, outType) || !file) return paramErr;
    if (!std::memchr(file->path, 0, sizeof file->path)) return paramErr;
    return newAlias(file->path, outDataRef, outType);
}

OSErr QTNewDataReferenceFromCFURL(CFURLRef url, UInt32, Handle* outDataRef, OSType* outType) {
    if (!startOutputs(outDataRef, outType) || !url) return paramErr;
    if (platform::isFileURLText(url->text)) {
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        if (!path) return paramErr;
        OSErr err = newAlias(path->utf8, outDataRef, outType);
        CFRelease(path);
        return err;
    }
    return newURLRef(url->text, outDataRef, outType);
}

// Both path styles accept the text as it stands, with no conversion.
OSErr QTNewDataReferenceFromFullPathCFString(CFStringRef path, int32_t pathStyle, UInt32, Handle* outDataRef,
                                             OSType* outType) {
    if (!startOutputs(outDataRef, outType) || !path) return paramErr;
    if (pathStyle != kQTNativeDefaultPathStyle && pathStyle != kQTPOSIXPathStyle) return paramErr;
    return newAlias(path->utf8, outDataRef, outType);
}

// A slash is added only when the folder path lacks one, so "/tmp" and "a.mov" give "/tmp/a.mov".
OSErr QTNewDataReferenceFromFSRefCFString(const FSRef* directory, CFStringRef fileName, UInt32,
                                          Handle* outDataRef, OSType* outType) {
    if (!startOutputs(outDataRef, outType) || !directory || !fileName || fileName->utf8.empty())
        return paramErr;
    if (!std::memchr(directory->path, 0, sizeof directory->path)) return paramErr;
    std::string path = directory->path;
    if (path.empty()) return paramErr;
    if (path.back() != '/') path += '/';
    return newAlias(path + fileName->utf8, outDataRef, outType);
}

OSErr QTNewDataReferenceWithDirectoryCFString(Handle dataRef, OSType dataRefType, CFStringRef fileName,
                                              UInt32, Handle* outDataRef, OSType* outType) {
    // The name is appended as given.
    if (!startOutputs(outDataRef, outType) || !fileName || fileName->utf8.empty()) return paramErr;
    std::string base;
    if (!refText(dataRef, base)) return paramErr;
    // refText has refused empty text, so `back()` has a character to read.
    if (base.back() != '/') base += '/';
    if (dataRefType == AliasDataHandlerSubType) return newAlias(base + fileName->utf8, outDataRef, outType);
    if (dataRefType == URLDataHandlerSubType) return newURLRef(base + fileName->utf8, outDataRef, outType);
    return paramErr;
}

// For 'alis', the name is the base name of the path. For 'url ', the text is parsed again as a URL
// and its last component is decoded; text that is not a valid URL gives coreFoundationUnknownErr.
OSErr QTGetDataReferenceTargetNameCFString(Handle dataRef, OSType dataRefType, CFStringRef* name) {
    if (!name) return paramErr;
    *name = nullptr;
    std::string text;
    if (!refText(dataRef, text)) return paramErr;
    if (dataRefType == AliasDataHandlerSubType) {
        *name = new CFLiteString(baseName(text));
        return noErr;
    }
    if (dataRefType == URLDataHandlerSubType) {
        CFURLRef url = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                            CFIndex(text.size()), kCFStringEncodingUTF8, nullptr);
        if (!url) return coreFoundationUnknownErr;
        *name = CFURLCopyLastPathComponent(url);
        CFRelease(url);
        return noErr;
    }
    return paramErr;
}

OSErr QTGetDataReferenceDirectoryDataReference(Handle dataRef, OSType dataRefType, UInt32, Handle* outDataRef,
                                               OSType* outType) {
    if (!startOutputs(outDataRef, outType)) return paramErr;
    std::string text;
    if (!refText(dataRef, text)) return paramErr;
    if (dataRefType == AliasDataHandlerSubType) return newAlias(parentPath(text), outDataRef, outType);
    if (dataRefType == URLDataHandlerSubType) {
        std::string path = platform::urlPathPart(text);
        size_t at = text.find(path);
        if (path.empty() || at == std::string::npos) return paramErr;
        std::string parent = parentPath(path);
        // The root keeps its single slash instead of gaining a second one.
        if (parent != "/") parent += '/';
        return newURLRef(text.substr(0, at) + parent, outDataRef, outType);
    }
    return paramErr;
}

// ---------------------------------------------------------------------------------------------
// Data handlers of memory references

struct OpaqueDataHandler {
    OSType type = 0;
    std::vector<uint8_t> record; // the handle value, or the address and the length
    // Tells an empty name apart from no name at all; DataHGetDataRef writes the name field in
    // either case only when needed.
    bool hasName = false;
    std::string name;
    // Kept in the order they arrive. setAtom keeps one atom per type, but a parsed reference may
    // hold repeats.
    std::vector<std::pair<OSType, std::vector<uint8_t>>> atoms;
};

namespace {

// Zero marks a type that has no memory record. For 'ptr ' with 8-byte pointers, the record is 8 +
// 4 = 12 bytes.
size_t recordSize(OSType type) {
    if (type == HandleDataHandlerSubType) return sizeof(Handle);
    if (type == PointerDataHandlerSubType) return sizeof(void*) + sizeof(int32_t);
    return 0;
}

// Every length inside the reference is checked against the bytes that remain.
bool parseMemoryRef(const uint8_t* p, size_t n, OpaqueDataHandler& h) {
    size_t rec = recordSize(h.type);
    if (rec == 0 || n < rec) return false;
    h.record.assign(p, p + rec);
    size_t at = rec;
    // A reference of exactly the record's size has no name and no atoms.
    if (at == n) return true;
    size_t len = p[at];
    // The name is one length byte followed by that many bytes. A single zero byte after the record
    // gives an empty name that still counts as present.
    if (at + 1 + len > n) return false;
    h.hasName = true;
    h.name.assign(reinterpret_cast<const char*>(p + at + 1), len);
    at += 1 + len;
    while (at < n) {
        if (n - at < 8) return false;
        uint32_t size = platform::loadBE32(p + at);
        // A size below the 8-byte header, or beyond the bytes left, is refused; this also keeps
        // `at` moving forward on each pass.
        if (size < 8 || size > n - at) return false;
        OSType type = platform::loadBE32(p + at + 4);
        h.atoms.emplace_back(type, std::vector<uint8_t>(p + at + 8, p + at + size));
        at += size;
    }
    return true;
}

// Replaces the data of the first atom of that type in place, keeping its position, and otherwise
// appends a new atom.
void setAtom(OpaqueDataHandler& h, OSType type, std::vector<uint8_t> data) {
    for (auto& a : h.atoms)
        if (a.first == type) {
            a.second = std::move(data);
            return;
        }
    h.atoms.emplace_back(type, std::move(data));
}

} // namespace

// The anchor, time base and flags are ignored. The handler is owned by the caller and is freed
// with CloseComponent, or by an OwnedDataHandler.
OSErr OpenADataHandler(Handle dataRef, OSType dataHandlerSubType, Handle, OSType, TimeBaseRecord*, int32_t,
                       DataHandler* handler) {
    if (!handler) return paramErr;
    *handler = nullptr;
    if (!dataRef || !*dataRef || recordSize(dataHandlerSubType) == 0) return cantFindHandler;
    auto* h = new OpaqueDataHandler();
    h->type = dataHandlerSubType;
    // When parsing fails, the handler is freed and `*handler` stays null.
    if (!parseMemoryRef(reinterpret_cast<const uint8_t*>(*dataRef), size_t(GetHandleSize(dataRef)), *h)) {
        delete h;
        return paramErr;
    }
    *handler = h;
    return noErr;
}

// 'fnam' sets the name rather than an atom. 'ftyp' must be exactly 4 bytes and 'mime' a
// length-prefixed text that fits; any other type is stored without checks. The bytes are copied,
// so the caller keeps its handle.
ComponentResult DataHSetDataRefExtension(DataHandler handler, Handle extension, OSType idType) {
    if (!handler) return badComponentInstance;
    if (!extension || !*extension) return paramErr;
    const auto* p = reinterpret_cast<const uint8_t*>(*extension);
    size_t n = size_t(GetHandleSize(extension));
    if (idType == kDataRefExtensionFileName) {
        // A length-prefixed name whose length fits the handle.
        if (n < 1 || size_t(p[0]) + 1 > n) return paramErr;
        handler->hasName = true;
        // Bytes past the declared length are ignored.
        handler->name.assign(reinterpret_cast<const char*>(p + 1), p[0]);
        return noErr;
    }
    if (idType == kDataRefExtensionMacOSFileType && n != 4) return paramErr;
    if (idType == kDataRefExtensionMIMEType && (n < 1 || size_t(p[0]) + 1 > n)) return paramErr;
    setAtom(*handler, idType, std::vector<uint8_t>(p, p + n));
    return noErr;
}

ComponentResult DataHGetDataRefExtension(DataHandler handler, Handle* extension, OSType idType) {
    if (!extension) return paramErr;
    *extension = nullptr;
    if (!handler) return badComponentInstance;
    if (idType == kDataRefExtensionFileName) {
        if (!handler->hasName) return cantFindHandler;
        // The name is returned length-prefixed, in the same form DataHSetDataRefExtension accepts.
        std::string p(1, char(handler->name.size()));
        p += handler->name;
        return newHandleWith(p.data(), p.size(), extension);
    }
    for (const auto& a : handler->atoms)
        if (a.first == idType) return newHandleWith(a.second.data(), a.second.size(), extension);
    return cantFindHandler;
}

// Writes the record, the name field, then each atom, in the layout parseMemoryRef reads, so the
// result can be opened again. For example, a 'hndl' reference named "a" with no atoms is the
// record followed by 01 'a'.
ComponentResult DataHGetDataRef(DataHandler handler, Handle* dataRef) {
    if (!dataRef) return paramErr;
    *dataRef = nullptr;
    if (!handler) return badComponentInstance;
    std::vector<uint8_t> bytes = handler->record;
    // Extension atoms follow a name field, empty when no name was given.
    if (handler->hasName || !handler->atoms.empty()) {
        bytes.push_back(uint8_t(handler->name.size()));
        bytes.insert(bytes.end(), handler->name.begin(), handler->name.end());
    }
    for (const auto& a : handler->atoms) {
        uint8_t head[8];
        // The size counts the 8-byte header as well, so 4 bytes of 'ftyp' data give a size of 12.
        platform::storeBE32(head, uint32_t(a.second.size() + 8));
        platform::storeBE32(head + 4, a.first);
        bytes.insert(bytes.end(), head, head + 8);
        bytes.insert(bytes.end(), a.second.begin(), a.second.end());
    }
    return newHandleWith(bytes.data(), bytes.size(), dataRef);
}

// Frees the handler; a null handler gives badComponentInstance.
OSErr CloseComponent(DataHandler handler) {
    if (!handler) return OSErr(badComponentInstance);
    delete handler;
    return noErr;
}
