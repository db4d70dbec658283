// Conversions between host strings, folder items, memory blocks and exceptions and the platform's
// and toolkit's values, through the routes a build installs.
#include "RBPluginUtils.h"

#include "KelvoCoreObjectsTypes.h"
#include "PlatformCFURL.h"
#include "PlatformFiles.h"
#include "PlatformMemory.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int32_t kNoConversion = -5224;
constexpr int32_t kUnreadableString = -109;
// Folder item paths, and three times this for URL text, must fit these bytes with their NUL or the
// conversion fails.
constexpr CFIndex kPathBufferSize = 2048;
constexpr CFIndex kXPathBufferSize = 1024;

REALstring utf8String(const char* text) {
    // The text must not be null, since its length is taken with strlen.
    return REALBuildString(text, RBInteger(std::strlen(text)), kREALTextEncodingUTF8);
}

// A copy of a platform string as a new C string in UTF-8 of at most `capacity` bytes with its NUL.
char* copyCString(CFStringRef text, CFIndex capacity) {
    if (!text) return nullptr;
    char* buffer = new (std::nothrow) char[size_t(capacity)];
    if (!buffer) return nullptr;
    // Fails when the text does not fit the capacity with its NUL; the caller frees a returned
    // buffer with delete[].
    if (!CFStringGetCString(text, buffer, capacity, kCFStringEncodingUTF8)) {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}

// The path of a folder item as a new C string, through its URL.
char* folderItemPathText(REALfolderItem item) {
    CFURLRef url = CreateCFUrlWithFolderitem(item);
    if (!url) return nullptr;
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    char* text = copyCString(path, kPathBufferSize);
    if (path) CFRelease(path);
    // An empty path counts as no path.
    if (text && !*text) {
        delete[] text;
        return nullptr;
    }
    return text;
}

RBBridgeRoutes& routes() {
    // As with the picture routes, every route starts null and the built-in code runs until
    // RBInstallBridgeRoutes replaces the set.
    static RBBridgeRoutes installed{};
    return installed;
}

} // namespace

void RBInstallBridgeRoutes(const RBBridgeRoutes& r) {
    routes() = r;
}

REALstring charToRealString(unsigned char c) {
    if (routes().charToString) return routes().charToString(c);
    using Chr = REALstring (*)(RBInteger);
    auto chr = reinterpret_cast<Chr>(REALLoadFrameworkMethod("Chr(char as integer) as string"));
    // Without the framework's Chr, an empty string comes back instead of null.
    if (!chr) return REALBuildString("", 0, kREALTextEncodingUTF8);
    return chr(RBInteger(c));
}

int32_t RealStringToCString(REALstring s, char*& out) {
    if (routes().stringToCString) return routes().stringToCString(s, out);
    out = nullptr;
    // A null string succeeds with no text: 0 comes back and the output stays null.
    if (!s) return 0;
    REALstring converted = REALConvertString(s, kREALTextEncodingUTF8);
    if (!converted) return kNoConversion;
    size_t size = 0;
    const void* bytes = REALGetStringContents(converted, &size);
    // An empty string is reported as unreadable, not as an empty C string.
    if (!bytes || size == 0) {
        REALUnlockString(converted);
        return kUnreadableString;
    }
    // The copy gets one extra byte for the NUL and is freed by the caller with delete[]; the
    // converted string is unlocked on every path.
    out = new (std::nothrow) char[size + 1];
    if (out) {
        std::memcpy(out, bytes, size);
        out[size] = 0;
    }
    REALUnlockString(converted);
    return out ? 0 : kUnreadableString;
}

CFStringRef StringToCFString(REALstring s) {
    if (routes().stringToCFString) return routes().stringToCFString(s);
    if (!s) return nullptr;
    size_t size = 0;
    const void* bytes = REALGetStringContents(s, &size);
    if (!bytes || size == 0) return nullptr;
    // The bytes are read in the string's own encoding, and the caller releases the result; an
    // empty string gives null.
    return CFStringCreateWithBytes(kCFAllocatorDefault, static_cast<const UInt8*>(bytes), CFIndex(size),
                                   REALGetStringEncoding(s), false);
}

REALstring FenraOSTypeToRBString(OSType code) {
    Kelvo_OSType type(code);
    const char* text = type.stringValue();
    // A type without text gives an empty string rather than null.
    return utf8String(text ? text : "");
}

REALmemoryBlock HandleToMemoryBlock(Handle& handle, bool dispose) {
    if (!handle) return nullptr;
    Size size = GetHandleSize(handle);
    // The block is the handle's size; the handle is locked during the copy so its bytes cannot
    // move.
    REALmemoryBlock block = REALNewMemoryBlock(size);
    void* bytes = block ? REALMemoryBlockGetPtr(block) : nullptr;
    if (bytes && size > 0) {
        HLock(handle);
        std::memcpy(bytes, *handle, size_t(size));
        HUnlock(handle);
    }
    // With dispose set, the handle is disposed and cleared even when the block could not be made.
    if (dispose) {
        DisposeHandle(handle);
        handle = nullptr;
    }
    return block;
}

int32_t RGBColorToLong(const RGBColor& rgb) {
    // Each 16-bit channel is scaled to 8 bits by dividing by 257: red 65535 gives 255, so pure red
    // becomes 0xFF0000.
    return int32_t((uint32_t(rgb.red / 257) << 16) | (uint32_t(rgb.green / 257) << 8) |
                   uint32_t(rgb.blue / 257));
}

RGBColor LongToRGBColor(int32_t value) {
    uint32_t v = uint32_t(value);
    // The inverse multiplies by 257: a byte of 0x80 becomes 128 * 257 = 32896, and 0xFF maps back
    // to 65535.
    return RGBColor{uint16_t(((v >> 16) & 0xFF) * 257), uint16_t(((v >> 8) & 0xFF) * 257),
                    uint16_t((v & 0xFF) * 257)};
}

CFURLRef CreateCFUrlWithFolderitem(REALfolderItem item) {
    if (!item) return nullptr;
    REALstring urlText = nullptr;
    if (!REALGetPropValue(item, "UrlPath", &urlText) || !urlText) return nullptr;
    CFStringRef text = StringToCFString(urlText);
    REALUnlockString(urlText);
    if (!text) return nullptr;
    // The host's URL text is parsed with no base URL; text that is not a valid URL gives null.
    CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, text, nullptr);
    CFRelease(text);
    return url;
}

KelvoDataT<char>* FolderitemPath(REALfolderItem item) {
    char* text = folderItemPathText(item);
    if (!text) return nullptr;
    // The length includes the NUL, so the data holds a terminated string; an invalid object is
    // deleted and null returned.
    auto* path = new (std::nothrow) KelvoDataT<char>(text, uint32_t(std::strlen(text) + 1), uint8_t(0));
    delete[] text;
    if (path && !path->qtObjIsValid()) {
        delete path;
        path = nullptr;
    }
    return path;
}

bool FolderitemPath(REALfolderItem item, char*& out) {
    out = folderItemPathText(item);
    return out != nullptr;
}

bool FolderitemToFSRef(REALfolderItem item, FSRef* ref) {
    // A build that turns file references off makes this always fail.
    if (routes().withoutFileReferences) return false;
    if (!ref) return false;
    char* text = folderItemPathText(item);
    if (!text) return false;
    OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8*>(text), ref, nullptr);
    delete[] text;
    return status == noErr;
}

bool FolderitemToFSSpec(REALfolderItem item, FSSpec* spec) {
    if (routes().folderItemToFSSpec) return routes().folderItemToFSSpec(item, spec);
    if (!item || !spec) return false;
    RBBoolean exists = 0;
    // An existing item is resolved through a file reference and its catalog info.
    if (REALGetPropValue(item, "Exists", &exists) && exists) {
        FSRef ref;
        if (!FolderitemToFSRef(item, &ref)) return false;
        return FSGetCatalogInfo(&ref, 0, nullptr, nullptr, spec, nullptr) == noErr;
    }
    // A file not made yet: its name in its parent folder, or in the root folder without a parent.
    REALstring name = nullptr;
    if (!REALGetPropValue(item, "name", &name) || !name) return false;
    char* nameText = nullptr;
    int32_t status = RealStringToCString(name, nameText);
    REALUnlockString(name);
    if (status != 0 || !nameText) return false;
    std::string folder = "/";
    REALobject parent = nullptr;
    if (REALGetPropValue(item, "parent", &parent) && parent) {
        FSRef parentRef;
        bool ok = FolderitemToFSRef(parent, &parentRef);
        REALUnlockObject(parent);
        if (!ok) {
            delete[] nameText;
            return false;
        }
        folder = parentRef.path;
    }
    // A parent of /tmp and a name of out.mov give /tmp/out.mov; with no parent the name hangs off
    // the root as /out.mov.
    std::string path = folder == "/" ? "/" + std::string(nameText) : folder + "/" + nameText;
    delete[] nameText;
    OSErr err = FSPathMakeFSSpec(path.c_str(), spec);
    // The file may not exist yet, so file-not-found counts as success along with no error.
    return err == noErr || err == fnfErr;
}

REALfolderItem FSSpecToFolderitem(const FSSpec* spec) {
    if (routes().fsSpecToFolderItem) return routes().fsSpecToFolderItem(spec);
    if (!spec) return nullptr;
    FSRef ref;
    // Making a reference first means only a path that resolves yields an item.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(spec->path), &ref, nullptr) != noErr) return nullptr;
    CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, ref.path, kCFStringEncodingUTF8);
    if (!path) return nullptr;
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
    CFRelease(path);
    if (!url) return nullptr;
    CFStringRef urlText = CFURLCopyString(url);
    CFRelease(url);
    // The URL text gets three times the path room, since escaping turns one byte into up to three
    // characters.
    char* text = copyCString(urlText, kPathBufferSize * 3);
    if (urlText) CFRelease(urlText);
    if (!text) return nullptr;
    using GetFolderItem = REALfolderItem (*)(REALstring, RBInteger);
    auto getFolderItem = reinterpret_cast<GetFolderItem>(
        REALLoadFrameworkMethod("GetFolderItem(path as string,pathMode as integer=0) as folderitem"));
    REALfolderItem item = nullptr;
    if (getFolderItem) {
        REALstring urlString = utf8String(text);
        if (urlString) {
            // The item is built from the URL text with path mode 2; a missing framework method
            // gives null.
            item = getFolderItem(urlString, 2);
            REALUnlockString(urlString);
        }
    }
    delete[] text;
    return item;
}

REALfolderItem systemPathToFolderitem(const char* path) {
    if (!path || !*path) return nullptr;
    static REALclassRef folderItemClass = nullptr;
    if (!folderItemClass) folderItemClass = REALGetClassRef("Folderitem");
    if (!folderItemClass) return nullptr;
    REALfolderItem item = REALnewInstance(folderItemClass);
    if (!item) return nullptr;
    using Constructor = void (*)(REALobject, REALstring, RBInteger);
    auto constructor = reinterpret_cast<Constructor>(
        REALLoadObjectMethod(item, "Constructor(path as String,PathType as Integer)"));
    // Without a constructor, or when the path text cannot be made, the new object is released.
    REALstring text = constructor ? utf8String(path) : nullptr;
    if (!text) {
        REALUnlockObject(item);
        return nullptr;
    }
    constructor(item, text, 1);
    REALUnlockString(text);
    return item;
}

int32_t RBUtils_FolderitemToXPath(REALfolderItem item, char*& out) {
    out = nullptr;
    // Each failing step returns its own code and 0 means success; the caller frees the path with
    // delete[].
    if (!item) return -50;
    REALstring hostPath = REALpathFromFolderItem(item);
    if (!hostPath) return 50;
    CFStringRef text = StringToCFString(hostPath);
    REALUnlockString(hostPath);
    if (!text) return 107;
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false);
    CFRelease(text);
    if (!url) return 108;
    char* buffer = new (std::nothrow) char[kXPathBufferSize];
    if (!buffer) {
        CFRelease(url);
        return -108;
    }
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    bool ok = path && CFStringGetCString(path, buffer, kXPathBufferSize, kCFStringEncodingUTF8);
    if (path) CFRelease(path);
    if (!ok) {
        delete[] buffer;
        return 100;
    }
    out = buffer;
    return 0;
}

REALstring RBUtils_FolderitemGetPath(REALfolderItem item) {
    REALstring path = nullptr;
    // The caller unlocks the returned string; a failed read gives null.
    if (!item || !REALGetPropValue(item, "ShellPath", &path)) return nullptr;
    return path;
}

bool RBUtils_FolderitemGetPath(REALfolderItem item, char*& out) {
    out = nullptr;
    REALstring path = RBUtils_FolderitemGetPath(item);
    if (!path) return false;
    int32_t status = RealStringToCString(path, out);
    REALUnlockString(path);
    // A null path string counts as failure here even though RealStringToCString treats it as
    // success.
    return status == 0 && out;
}

Kelvo_DataReference* FenraFolderitemToDataReference(REALfolderItem item) {
    if (routes().folderItemToDataReference) return routes().folderItemToDataReference(item);
    CFURLRef url = CreateCFUrlWithFolderitem(item);
    if (!url) return nullptr;
    // The URL is released after the reference is built; an invalid reference is deleted and null
    // returned.
    auto* reference = new (std::nothrow) Kelvo_DataReference(static_cast<CFTypeRef>(url));
    CFRelease(url);
    if (reference && !reference->qtObjIsValid()) {
        delete reference;
        reference = nullptr;
    }
    return reference;
}

namespace {
void raiseNew(const char* className) {
    // When the class cannot be instantiated, nothing is raised and the caller continues.
    REALobject exception = REALnewInstance(className);
    if (!exception) return;
    REALRaiseException(exception);
    REALUnlockObject(exception);
}
} // namespace

void RaiseNILPtrException() {
    raiseNew("NILObjectException");
}

void RaiseOutOfBoundsException() {
    raiseNew("OutOfboundsException");
}

void RBUtils_DbgWriteResultToFile(const char* path, const char* text) {
    if (!path || !text) return;
    // A debug writer reports nothing; the file is written whole or not at all all the same.
    (void)PlatformWriteWholeFile(path, text, std::strlen(text) + 1);
}
