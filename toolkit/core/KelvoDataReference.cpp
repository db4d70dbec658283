// Data references to memory in a handle, memory at an address, files and URLs, made from paths,
// file records, CF sources, movies and grabbers, with their names, extensions and aliases.
#include "KelvoDataReference.h"

#include "KelvoCoreObjectsUtils.h"

#include "PlatformCFURL.h"
#include "PlatformEndian.h"
#include "PlatformMemory.h"
#include "PlatformMovies.h"
#include "PlatformOwned.h"
#include "PlatformSequenceGrabber.h"
#include "PlatformPendingCalls.h"

#include <cstring>
#include <string>

namespace {

// The permission flag passed when the pointer data handler is opened to edit extensions.
constexpr int32_t kDataHCanRead = 1;

// A length-prefixed string of at most 255 characters.
std::string pascalOf(const char* text) {
    // A null text gives the single byte 0; longer text is cut to 255 characters. For example
    // "movie" gives "\x05movie".
    size_t n = text ? std::strlen(text) : 0;
    if (n > 255) n = 255;
    std::string p(1, char(n));
    if (n) p.append(text, n);
    return p;
}

OSErr appendBytes(Handle h, const std::string& bytes) {
    // Grows the handle and appends the bytes at its end.
    return PtrAndHand(bytes.data(), h, Size(bytes.size()));
}

std::string extensionAtom(OSType type, const std::string& data) {
    char head[8];
    // Header: a big-endian total size that includes the 8 header bytes, then the big-endian type.
    // For example 4 bytes of data give a size of 12.
    platform::storeBE32(head, uint32_t(data.size() + 8));
    platform::storeBE32(head + 4, type);
    return std::string(head, 8) + data;
}

// Writes `handle` as the resource (type, ID 256) of a new resource file at `spec`, replacing any
// file there. The handle goes with the call.
OSErr writeResourceFile(FSSpec* spec, OwnedHandle owned, ResType type, OSType fileType, OSType creator) {
    OSErr result = noErr;
    Handle handle = owned.get();
    if (!handle) return memFullErr;
    if (!spec) {
        result = paramErr;
    } else {
        FSSpec existing;
        // Any file already at the path is deleted first; a failed delete stops the whole write.
        if (FSPathMakeFSSpec(spec->path, &existing) == noErr) result = FSpDelete(&existing);
        if (result == noErr) {
            FSpCreateResFile(spec, creator, fileType, -1);
            // FSpCreateResFile returns nothing itself; its outcome is read from ResError.
            result = ResError();
        }
        if (result == noErr) {
            int16_t ref = FSpOpenResFile(spec, fsRdWrPerm);
            if (ref < 0) {
                result = ResError();
            } else {
                SInt8 state = HGetState(handle);
                HLock(handle);
                AddResource(handle, type, 256, nullptr);
                result = ResError();
                CloseResFile(ref);
                // ResError is checked again after closing, so a failure while closing is reported
                // when adding the resource had succeeded.
                if (result == noErr) result = ResError();
                // Restores the handle's lock state after the lock taken for adding.
                HSetState(handle, state);
            }
        }
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Kelvo_DataReference::Kelvo_DataReference(bool builtInStorage) {
    if (!builtInStorage) return;
    // The object owns an empty handle as its storage, and the reference names that handle.
    _storage.reset(NewHandle(0));
    if (!_storage) {
        _status = MemError();
        return;
    }
    Handle value = _storage.get();
    // The reference's bytes are the Handle value itself. This is why copying such an object must
    // rewrite those bytes to name the copy's own storage.
    if (OSErr err = PtrToHand(&value, _dataRef.out(), Size(sizeof value))) {
        _status = err;
        return;
    }
    _type = HandleDataHandlerSubType;
}

Kelvo_DataReference::Kelvo_DataReference(Handle handle, uint32_t type) {
    initWithHandle(handle, type);
}

Kelvo_DataReference::Kelvo_DataReference(const DataReferenceRecord& record) {
    initWithDataReferenceRecord(record);
}

Kelvo_DataReference::Kelvo_DataReference(const Kelvo_DataReference& other) : Kelvo_QTObj(other) {
    initWithOtherObject(other);
}

Kelvo_DataReference::Kelvo_DataReference(Handle handle, const char* name) {
    if (!handle) {
        _status = paramErr;
        return;
    }
    // The reference is the handle value followed by the Pascal name; "a.mov" gives sizeof(Handle)
    // + 6 bytes. The caller's handle is named, not copied, so it must outlive the reference.
    std::string bytes(reinterpret_cast<const char*>(&handle), sizeof handle);
    bytes += pascalOf(name);
    if (OSErr err = PtrToHand(bytes.data(), _dataRef.out(), Size(bytes.size()))) {
        _status = err;
        return;
    }
    _type = HandleDataHandlerSubType;
}

Kelvo_DataReference::Kelvo_DataReference(void* data, uint32_t length, const char* name) {
    if (!data || length == 0) {
        _status = paramErr;
        return;
    }
    // The record holds the address and then a 32-bit length; only the address is stored, so the
    // memory must outlive the reference.
    char record[sizeof(void*) + sizeof(int32_t)];
    std::memcpy(record, &data, sizeof data);
    std::memcpy(record + sizeof data, &length, sizeof length);
    if (OSErr err = PtrToHand(record, _dataRef.out(), Size(sizeof record))) {
        _status = err;
        return;
    }
    _type = PointerDataHandlerSubType;
    // A name is added as an extension, and that step's result replaces the status.
    if (name && *name) _status = extendPointerRef(name, 0, nullptr);
}

Kelvo_DataReference::Kelvo_DataReference(Media media, int16_t index) {
    if (!media) {
        _status = invalidMedia;
        return;
    }
    Handle ref = nullptr;
    OSType type = 0;
    int32_t attributes = 0;
    OSErr err = GetMediaDataRef(media, index, &ref, &type, &attributes);
    takeResult(err, ref, type);
    // The attributes are kept only on success.
    if (err == noErr) _attributes = attributes;
}

Kelvo_DataReference::Kelvo_DataReference(FSSpec* file) {
    initWithFile(file);
}

Kelvo_DataReference::Kelvo_DataReference(const FSRef& file) {
    initWithFile(file);
}

Kelvo_DataReference::Kelvo_DataReference(const char* url) {
    initWithUrl(url);
}

Kelvo_DataReference::Kelvo_DataReference(SeqGrabComponent grabber) {
    initWithSequenceGrabber(grabber);
}

Kelvo_DataReference::Kelvo_DataReference(Movie movie) {
    initWithMovie(movie);
}

Kelvo_DataReference::Kelvo_DataReference(CFTypeRef source) {
    initWithCFSource(source);
}

Kelvo_DataReference::Kelvo_DataReference(const FSRef& directory, CFTypeRef fileName) {
    initWithDirectoryAndFileName(directory, fileName);
}

Kelvo_DataReference::Kelvo_DataReference(CFTypeRef directory, CFTypeRef fileName) {
    initWithDirectoryPathAndFileName(directory, fileName);
}

// The owning wrappers release the reference and the storage handles.
Kelvo_DataReference::~Kelvo_DataReference() = default;

void Kelvo_DataReference::defaultStatus() {
    // Releases both handles and clears type and attributes, but leaves _status for the caller to
    // set.
    _storage.reset();
    _dataRef.reset();
    _type = 0u;
    _attributes = 0;
}

void Kelvo_DataReference::copy(Kelvo_QTObj& source) {
    if (&source == this) return;
    // A source of another class sets kKelvoBadArgumentObject and leaves this object unchanged.
    if (!source.isA(qtObjName())) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    initWithOtherObject(static_cast<Kelvo_DataReference&>(source));
}

Kelvo_QTObj* Kelvo_DataReference::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_DataReference(*this);
}

void Kelvo_DataReference::takeResult(OSErr err, Handle ref, OSType type) {
    // The handle is taken into an owner first, so a handle returned alongside an error does not
    // stay with the object. On success ownership moves to _dataRef.
    OwnedHandle owned(ref);
    _status = err;
    if (err != noErr) return;
    _dataRef = std::move(owned);
    _type = type;
}

// ---------------------------------------------------------------------------------------------
// Initialisers

void Kelvo_DataReference::initWithHandle(Handle handle, uint32_t type) {
    defaultStatus();
    // A null handle or a zero type sets paramErr. The caller's handle is copied, so the caller
    // keeps ownership of theirs.
    if (!handle || type == 0) {
        _status = paramErr;
        return;
    }
    int32_t error = 0;
    _dataRef.reset(Kelvo_Utils::HandleCopy(handle, error));
    _status = error;
    if (_dataRef) _type = type;
}

void Kelvo_DataReference::initWithDataReferenceRecord(const DataReferenceRecord& record) {
    initWithHandle(record.dataRef, record.dataRefType);
}

void Kelvo_DataReference::initWithOtherObject(const Kelvo_DataReference& other) {
    // The self-check has to come before defaultStatus, which would otherwise release the very
    // handles that are about to be copied.
    if (&other == this) return;
    defaultStatus();
    if (!other._dataRef) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    int32_t error = 0;
    _dataRef.reset(Kelvo_Utils::HandleCopy(other._dataRef.get(), error));
    _status = error;
    // A failed reference copy stops here, with that copy's error as the status.
    if (!_dataRef) return;
    _type = other._type;
    _attributes = other._attributes;
    if (!other._storage) return;
    _storage.reset(Kelvo_Utils::HandleCopy(other._storage.get(), error));
    if (!_storage) {
        _status = error;
        return;
    }
    // The copied reference still names the source's storage: make it name the copy's own, so
    // that it stays good after the source is gone.
    Handle theirs = other._storage.get(), mine = _storage.get();
    // The bytes are rewritten only when the reference's first sizeof(Handle) bytes equal the
    // source's storage handle; a handle reference to other memory is left as it is.
    if (Type() == HandleDataHandlerSubType && GetHandleSize(_dataRef.get()) >= Size(sizeof(Handle)) &&
        std::memcmp(*_dataRef.get(), &theirs, sizeof theirs) == 0)
        std::memcpy(*_dataRef.get(), &mine, sizeof mine);
}

void Kelvo_DataReference::initWithFile(FSSpec* file) {
    defaultStatus();
    // A null file sets paramErr.
    if (!file) {
        _status = paramErr;
        return;
    }
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err = QTNewDataReferenceFromFSSpec(file, 0, &ref, &type);
    takeResult(err, ref, type);
}

void Kelvo_DataReference::initWithFile(const FSRef& file) {
    defaultStatus();
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err = QTNewDataReferenceFromFSRef(&file, 0, &ref, &type);
    takeResult(err, ref, type);
}

void Kelvo_DataReference::initWithUrl(const char* url) {
    defaultStatus();
    if (!url || !*url) {
        _status = paramErr;
        return;
    }
    // The reference is the text with its terminating zero, so a 10-character URL gives an 11-byte
    // handle.
    _status = PtrToHand(url, _dataRef.out(), Size(std::strlen(url) + 1));
    if (_dataRef) _type = URLDataHandlerSubType;
}

void Kelvo_DataReference::initWithSequenceGrabber(SeqGrabComponent grabber) {
    defaultStatus();
    if (!grabber) {
        _status = badComponentInstance;
        return;
    }
    Handle ref = nullptr;
    OSType type = 0;
    int32_t attributes = 0;
    // The handle is taken even when an error comes back, and defaultStatus then drops it on
    // failure.
    _status = SGGetDataRef(grabber, &ref, &type, &attributes);
    _dataRef.reset(ref);
    _type = type;
    _attributes = attributes;
    if (_status != noErr) defaultStatus();
}

void Kelvo_DataReference::initWithMovie(Movie movie) {
    defaultStatus();
    if (!movie) {
        _status = invalidMovie;
        return;
    }
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err = GetMovieDefaultDataRef(movie, &ref, &type);
    takeResult(err, ref, type);
}

void Kelvo_DataReference::initWithCFSource(CFTypeRef source) {
    defaultStatus();
    Handle ref = nullptr;
    OSType type = 0;
    // A CFURL and a full-path CFString are accepted; anything else, null included, sets
    // kKelvoNothingToWorkOn.
    if (source && CFGetTypeID(source) == CFURLGetTypeID()) {
        OSErr err = QTNewDataReferenceFromCFURL(static_cast<CFURLRef>(source), 0, &ref, &type);
        takeResult(err, ref, type);
    } else if (source && CFGetTypeID(source) == CFStringGetTypeID()) {
        OSErr err = QTNewDataReferenceFromFullPathCFString(static_cast<CFStringRef>(source),
                                                           kQTNativeDefaultPathStyle, 0, &ref, &type);
        takeResult(err, ref, type);
    } else {
        _status = kKelvoNothingToWorkOn;
    }
}

void Kelvo_DataReference::initWithDirectoryAndFileName(const FSRef& directory, CFTypeRef fileName) {
    defaultStatus();
    // The file name must be a CFString; anything else, null included, sets kKelvoNothingToWorkOn.
    if (!fileName || CFGetTypeID(fileName) != CFStringGetTypeID()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err =
        QTNewDataReferenceFromFSRefCFString(&directory, static_cast<CFStringRef>(fileName), 0, &ref, &type);
    takeResult(err, ref, type);
}

void Kelvo_DataReference::initWithDirectoryPathAndFileName(CFTypeRef directory, CFTypeRef fileName) {
    defaultStatus();
    // The directory first becomes its own reference through the CF-source path, and that
    // reference's error is passed through. This temporary is destroyed on return, while the new
    // reference belongs to this object.
    Kelvo_DataReference folder(directory);
    if (!folder.qtObjIsValid()) {
        _status = folder.Error();
        return;
    }
    if (!fileName || CFGetTypeID(fileName) != CFStringGetTypeID()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err = QTNewDataReferenceWithDirectoryCFString(folder.DataRef(), folder.Type(),
                                                        static_cast<CFStringRef>(fileName), 0, &ref, &type);
    takeResult(err, ref, type);
}

// ---------------------------------------------------------------------------------------------
// Tests and extensions

bool Kelvo_DataReference::isMemoryStorage() const {
    // Both the pointer and the handle subtypes count as memory storage.
    return _dataRef && (Type() == PointerDataHandlerSubType || Type() == HandleDataHandlerSubType);
}

int32_t Kelvo_DataReference::extendHandleRef(uint32_t fileType, const char* mime) {
    // With no reference or nothing to add, the call returns 0 and changes nothing.
    if (!_dataRef) return 0;
    bool hasMime = mime && *mime;
    if (fileType == 0 && !hasMime) return 0;
    OSErr first = noErr;
    // The name field comes once, right after the handle value; a reference that already has
    // one (a name, or an earlier extension) keeps it.
    if (GetHandleSize(_dataRef.get()) == Size(sizeof(Handle)))
        first = appendBytes(_dataRef.get(), std::string(1, '\0'));
    if (fileType) {
        char be[4];
        platform::storeBE32(be, fileType);
        OSErr err =
            appendBytes(_dataRef.get(), extensionAtom(kDataRefExtensionMacOSFileType, std::string(be, 4)));
        // Only the first error is returned; later appends are still attempted.
        if (first == noErr) first = err;
    }
    if (hasMime) {
        OSErr err = appendBytes(_dataRef.get(), extensionAtom(kDataRefExtensionMIMEType, pascalOf(mime)));
        if (first == noErr) first = err;
    }
    return first;
}

int32_t Kelvo_DataReference::extendPointerRef(const char* name, uint32_t fileType, const char* mime) {
    if (!_dataRef) return memFullErr;
    OwnedDataHandler handler;
    // Extensions are edited through a pointer data handler opened on the current reference; the
    // reference is rebuilt from it at the end.
    OSErr err = OpenADataHandler(_dataRef.get(), PointerDataHandlerSubType, nullptr, 0, nullptr,
                                 kDataHCanRead, handler.out());
    if (err != noErr) return err;
    bool hasMime = mime && *mime;
    // With nothing to add, the call returns success after opening the handler, and the reference
    // is unchanged.
    if (!name && fileType == 0 && !hasMime) return noErr;
    // A call without a name keeps the name the reference has.
    OwnedHandle existing;
    bool hasName =
        DataHGetDataRefExtension(handler.get(), existing.out(), kDataRefExtensionFileName) == noErr;
    if (name || !hasName) {
        std::string p = pascalOf(name);
        OwnedHandle h;
        err = PtrToHand(p.data(), h.out(), Size(p.size()));
        if (err == noErr) err = DataHSetDataRefExtension(handler.get(), h.get(), kDataRefExtensionFileName);
        // A failure in the name step stops the call before the file type and MIME type are
        // touched.
        if (err != noErr) return err;
    }
    if (fileType) {
        char be[4];
        platform::storeBE32(be, fileType);
        OwnedHandle h;
        // The results of the file-type and MIME steps are not checked, so the return value
        // reflects only the name step and the final fetch.
        if (PtrToHand(be, h.out(), 4) == noErr)
            DataHSetDataRefExtension(handler.get(), h.get(), kDataRefExtensionMacOSFileType);
    }
    if (hasMime) {
        std::string p = pascalOf(mime);
        OwnedHandle h;
        if (PtrToHand(p.data(), h.out(), Size(p.size())) == noErr)
            DataHSetDataRefExtension(handler.get(), h.get(), kDataRefExtensionMIMEType);
    }
    OwnedHandle extended;
    // The handler builds the whole reference, with every extension set so far.
    err = DataHGetDataRef(handler.get(), extended.out());
    // The handler is closed before the reference it was opened on is replaced.
    handler.reset();
    // On a failure the reference stays as it was rather than being lost.
    if (err != noErr) return err;
    _dataRef = std::move(extended);
    return noErr;
}

int32_t Kelvo_DataReference::addMimeTypeExtension(const char* mime) {
    // Dispatches on the subtype; any other type, or no reference, sets kKelvoBadArgumentObject.
    // The result is stored in _status as well as returned.
    if (_dataRef && Type() == HandleDataHandlerSubType)
        _status = extendHandleRef(0, mime);
    else if (_dataRef && Type() == PointerDataHandlerSubType)
        _status = extendPointerRef(nullptr, 0, mime);
    else
        _status = kKelvoBadArgumentObject;
    return _status;
}

bool Kelvo_DataReference::addFileTypeExtension(Kelvo_OSType* fileType) {
    int32_t error = 0;
    // A null or invalid file-type object fails with the error isValidInstance reports.
    if (!Kelvo_QTObj::isValidInstance(fileType, error, false) || !fileType) {
        _status = error;
        return false;
    }
    if (_dataRef && Type() == HandleDataHandlerSubType)
        _status = extendHandleRef(fileType->getOSType(), nullptr);
    else if (_dataRef && Type() == PointerDataHandlerSubType)
        _status = extendPointerRef(nullptr, fileType->getOSType(), nullptr);
    else
        _status = kKelvoBadArgumentObject;
    return _status == noErr;
}

// ---------------------------------------------------------------------------------------------
// Files and URLs

void Kelvo_DataReference::FSFileRef(FSRef* out) {
    // A null `out` sets paramErr. A reference that is not file storage, or is unresolved, returns
    // with neither `out` nor the status touched.
    if (!out) {
        _status = paramErr;
        return;
    }
    if (!isFileStorage() || isRefUnresolved()) return;
    Boolean changed = false;
    // The reference's bytes are resolved as an alias into an FSRef.
    _status = FSResolveAlias(nullptr, _dataRef.get(), out, &changed);
}

void Kelvo_DataReference::FileRef(FSSpec* out) {
    if (!out) {
        _status = paramErr;
        return;
    }
    if (!isFileStorage() || isRefUnresolved()) return;
    FSRef ref;
    Boolean changed = false;
    _status = FSResolveAlias(nullptr, _dataRef.get(), &ref, &changed);
    // Resolves to an FSRef first, then asks the catalog for the FSSpec form.
    if (_status == noErr) _status = FSGetCatalogInfo(&ref, 0, nullptr, nullptr, out, nullptr);
}

Handle Kelvo_DataReference::URLRef() {
    // A reference that is not URL storage returns nullptr without changing the status. Otherwise
    // the caller owns the copy.
    if (!isURLStorage()) return nullptr;
    int32_t error = 0;
    Handle copy = Kelvo_Utils::HandleCopy(_dataRef.get(), error);
    if (!copy) _status = error;
    return copy;
}

CFStringRef Kelvo_DataReference::getName() {
    // The status is reset first, so it reports only this call. The caller owns the returned
    // string.
    _status = noErr;
    CFStringRef name = nullptr;
    if (isFileStorage()) {
        _status = QTGetDataReferenceTargetNameCFString(_dataRef.get(), AliasDataHandlerSubType, &name);
    } else if (isURLStorage()) {
        std::string text = platform::aliasPath(_dataRef.get()); // the zero-terminated text
        // The URL text is read as UTF-8 bytes; empty text, or text that cannot be parsed, sets
        // coreFoundationUnknownErr.
        CFURLRef url = text.empty()
                           ? nullptr
                           : CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                  CFIndex(text.size()), kCFStringEncodingUTF8, nullptr);
        OwnedCF ownedURL(url);
        if (!url) {
            _status = coreFoundationUnknownErr;
            return nullptr;
        }
        // The name is the URL's last path component; ownedURL releases the URL itself when the
        // function returns.
        name = CFURLCopyLastPathComponent(url);
    } else {
        _status = kKelvoNothingToWorkOn;
    }
    return name;
}

Kelvo_DataReference* Kelvo_DataReference::parentDirectory() {
    _status = noErr;
    if (!qtObjIsValid()) return nullptr;
    if (!isFileStorage()) {
        _status = kKelvoNothingToWorkOn;
        return nullptr;
    }
    // Once past the checks above, the caller owns the returned object even when the lookup failed;
    // it then carries the error as its status.
    auto* parent = new Kelvo_DataReference();
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err = QTGetDataReferenceDirectoryDataReference(_dataRef.get(), Type(), 0, &ref, &type);
    parent->takeResult(err, ref, type);
    _status = err;
    return parent;
}

bool Kelvo_DataReference::makeAlias(FSSpec* file) {
    if (!qtObjIsValid()) return false;
    int32_t error = 0;
    // The file written gets a copy of the reference, so this object keeps its own.
    OwnedHandle copy(Kelvo_Utils::HandleCopy(_dataRef.get(), error));
    if (!copy) {
        _status = error;
        return false;
    }
    if (isFileStorage()) {
        FSSpec target;
        FInfo info{};
        FileRef(&target);
        // If the target cannot be resolved or read, its info is zeroed, and the alias file gets
        // type and creator 0.
        if (_status != noErr || FSpGetFInfo(&target, &info) != noErr) info = FInfo{};
        _status =
            writeResourceFile(file, std::move(copy), AliasDataHandlerSubType, info.fdType, info.fdCreator);
        if (_status != noErr) return false;
        FInfo aliasInfo = info;
        // Keeps the target's other Finder flags and adds only the alias flag.
        aliasInfo.fdFlags = uint16_t(aliasInfo.fdFlags | kIsAlias);
        FSpSetFInfo(file, &aliasInfo);
        return true;
    }
    if (isURLStorage()) {
        // URL references are written with a fixed type and creator, and no Finder flags are set.
        _status = writeResourceFile(file, std::move(copy), URLDataHandlerSubType, FOUR_CHAR_CODE("ilht"),
                                    FOUR_CHAR_CODE("MACS"));
        return _status == noErr;
    }
    _status = kKelvoNothingToWorkOn;
    return false;
}
