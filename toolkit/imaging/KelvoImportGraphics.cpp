// The graphics import service: one platform importer decoding an image from a handle, component or
// data reference.
#include "KelvoImportGraphics.h"

#include "KelvoCoreObjectsDocument.h"
#include "KelvoDrawingUtils.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformGWorlds.h"
#include "PlatformGraphicsMetaData.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The text of settingsToString is built in an area of this size.
constexpr size_t kSettingsTextSize = 1024;

// The platform's own progress procedure, as the importer is asked for it.
ICMProgressProcRecord* platformProgressProc() {
    // Used only as an argument to GraphicsImportSetProgressProc in installProgress, when a default
    // callback is wanted; the pointer is never dereferenced in this file.
    return reinterpret_cast<ICMProgressProcRecord*>(intptr_t(-1));
}

// The subtype as it is stored in a tag: its four bytes in memory read as its characters.
uint32_t tagOf(OSType subtype) {
    uint32_t tag = 0;
    // Storing big-endian puts the subtype's first character at the lowest address, so on a
    // little-endian host the tag's numeric value differs from the subtype while its bytes still
    // read as its characters; on a big-endian host tag and subtype are equal.
    platform::storeBE32(reinterpret_cast<uint8_t*>(&tag), subtype);
    return tag;
}

// All four edges must match; videoParams uses this to report a region of interest only when the
// source rectangle differs from the natural bounds.
bool sameRect(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Shared edges count as inside, so a rectangle equal to `outer` passes; videoParams applies a
// region only when it passes.
bool rectInside(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

} // namespace

// A refused data handle replaces the connection's status; InitService still runs and returns at
// once when the connection is invalid.
Kelvo_ImportGraphics::Kelvo_ImportGraphics(uint32_t subtype, Handle data) {
    // The importers join the component manager's catalogue on first use; this finds them there.
    platform::installGraphicsImporters();
    initConnection(new (std::nothrow) Kelvo_Component(GraphicsImporterComponentType, subtype));
    // The handle is given before InitService reads the importer's export settings and builds the
    // display transform from it.
    if (qtObjIsValid() && data) _status = GraphicsImportSetDataHandle(importer(), data);
    InitService();
}

Kelvo_ImportGraphics::Kelvo_ImportGraphics(Component component) {
    initConnection(new (std::nothrow) Kelvo_Component(component));
    InitService();
}

// Both early returns skip InitService: a null reference gives memFullErr, an invalid one its own
// error, or paramErr when it reports none.
Kelvo_ImportGraphics::Kelvo_ImportGraphics(const Kelvo_DataReference* reference, bool dontValidate) {
    if (!reference) {
        _status = memFullErr;
        return;
    }
    if (!const_cast<Kelvo_DataReference*>(reference)->qtObjIsValid()) {
        _status = reference->Error() != noErr ? reference->Error() : int32_t(paramErr);
        return;
    }
    GraphicsImportComponent instance = nullptr;
    // With `dontValidate` the platform is asked to choose an importer without validating the data
    // first.
    _status = GetGraphicsImporterForDataRefWithFlags(reference->DataRef(), reference->Type(), &instance,
                                                     dontValidate ? kGraphicsImporterDontValidate : 0);
    // An instance returned alongside an error is closed here, since no component object has taken
    // it yet.
    if (_status != noErr || !instance) {
        if (instance) CloseComponent(instance);
        return;
    }
    // The component object takes the instance as its connection and closes it when it goes.
    auto* component = new (std::nothrow) Kelvo_Component(instance, true);
    if (!component) {
        CloseComponent(instance);
        _status = memFullErr;
        return;
    }
    initConnection(component);
    InitService();
}

// The transform is created by InitService or graphicsContext and belongs to this service alone.
Kelvo_ImportGraphics::~Kelvo_ImportGraphics() {
    delete _graphicsContext;
}

// A null name matches nothing; otherwise any base class name or this class's own name matches.
bool Kelvo_ImportGraphics::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_ComponentService::isA(name) || std::strcmp(name, "Kelvo_ImportGraphics") == 0;
}

GraphicsImportComponent Kelvo_ImportGraphics::importer() const {
    return _component ? _component->instance() : nullptr;
}

// Settings already held are kept; a failure to read them is recorded only when no earlier error is
// set, so the first error survives.
void Kelvo_ImportGraphics::InitService() {
    if (!qtObjIsValid()) return;
    GraphicsImportComponent gi = importer();
    if (!_settings) {
        QTAtomContainer settings = nullptr;
        const OSErr err = GraphicsImportGetExportSettingsAsAtomContainer(gi, &settings);
        if (err == noErr)
            _settings = settings;
        else if (_status == noErr)
            _status = err;
    }
    // Rebuilt on each call, so the transform is made from the current importer.
    delete _graphicsContext;
    _graphicsContext = new (std::nothrow) Kelvo_DisplayTransform(gi);
    if (!_graphicsContext && _status == noErr) _status = memFullErr;
    _defaultCreator = kCreator;
    _fileCreator = kCreator;
    int32_t flags = 0;
    // The importer's other flags are kept; settingsToString reports gamma correction from this
    // same flag.
    if (GraphicsImportGetFlags(gi, &flags) == noErr)
        GraphicsImportSetFlags(gi, flags | kGraphicsImporterDontDoGammaCorrection);
    // Tag and types are set only while no tag is held.
    if (_settingsTag == 0) {
        const OSType subtype = _component->SubType();
        _settingsTag = tagOf(subtype);
        // A file type is an OSType value, so the types carry the subtype itself, not the bytes
        // of the tag read as a number.
        _defaultType = subtype;
        _fileType = subtype;
    }
    // installProgress hands this procedure to the importer with the service as its refcon.
    _eventsProc = Kelvo_ComponentServiceICMEventsProc;
}

bool Kelvo_ImportGraphics::ShowDialog() {
    if (!qtObjIsValid()) return false;
    const ComponentResult result =
        GraphicsImportDoExportImageFileDialog(importer(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // A cancelled dialog leaves the status at noErr but still returns false.
    _status = result == userCanceledErr ? int32_t(noErr) : result;
    return result == noErr;
}

bool Kelvo_ImportGraphics::ShowDialogWithin(OpaqueWindowPtr*) {
    return ShowDialog();
}

// On success the caller owns `text`, allocated with new[]; snprintf truncates it to 1023
// characters plus the terminator.
void Kelvo_ImportGraphics::settingsToString(char*& text) {
    text = nullptr;
    if (!qtObjIsValid()) return;
    auto* area = new (std::nothrow) char[kSettingsTextSize]();
    if (!area) {
        _status = memFullErr;
        return;
    }
    // Each getter records its error in the status and reports 0 on failure, so the text still gets
    // written.
    const unsigned long count = ImageCount();
    const unsigned long index = ImageIndex();
    // A failing Flags gives 0, so gamma correction is then reported as on.
    const bool gammaOff = (Flags() & kGraphicsImporterDontDoGammaCorrection) != 0;
    std::snprintf(
        area, kSettingsTextSize,
        "Decompressor=%s\nImages=%lu\nImage Index=%lu\nHas Export Settings=%s\nDo gamma correction=%s\n",
        _component->Name(), count, index, _settings ? "YES" : "NO", gammaOff ? "NO" : "YES");
    text = area;
}

// The held settings are dropped first; on any failure below they are taken again from the
// importer.
void Kelvo_ImportGraphics::ReadSettings(const char* path) {
    if (!qtObjIsValid()) return;
    GraphicsImportComponent gi = importer();
    if (_settings) QTDisposeAtomContainer(_settings);
    _settings = nullptr;

    QTAtomContainer read = nullptr;
    {
        // Scoped so the document is closed before the settings are applied to the importer.
        Kelvo_QTObjDocument document(path);
        _status = document.Error();
        if (_status == noErr && (document.DocType() != kServiceId || document.NodesCount() < 1))
            _status = kKelvoWrongDocument;
        if (_status == noErr) {
            uint32_t flags = 0;
            char* description = nullptr;
            // Node 1 is read; `flags` carries the tag stored with the settings, compared below
            // with this service's tag.
            document.Doc_NodeDataToAtomContainer(&read, &flags, &description, 1);
            _status = document.Error();
            // The description is applied even when the tag check below then rejects the node.
            if (description) {
                Description(description);
                delete[] description;
            }
            if (_status == noErr && flags != _settingsTag) _status = kKelvoWrongDocument;
        }
    }
    if (_status == noErr) {
        // The container becomes the held settings, owned by the service, only once the importer
        // accepts it.
        _status = GraphicsImportSetExportSettingsFromAtomContainer(gi, read);
        if (_status == noErr) {
            _settings = read;
            return;
        }
    }
    // Not applied: the settings stay the importer's own.
    if (read) QTDisposeAtomContainer(read);
    QTAtomContainer own = nullptr;
    // When the importer cannot give its own settings, none are held.
    if (GraphicsImportGetExportSettingsAsAtomContainer(gi, &own) == noErr) _settings = own;
}

void Kelvo_ImportGraphics::Flags(int32_t flags) {
    if (!qtObjIsValid()) return;
    _status = GraphicsImportSetFlags(importer(), flags);
}

// A flags value of 0 and a failure both return 0; only the status tells them apart.
int32_t Kelvo_ImportGraphics::Flags() {
    if (!qtObjIsValid()) return 0;
    int32_t flags = 0;
    const ComponentResult err = GraphicsImportGetFlags(importer(), &flags);
    if (err != noErr) _status = err;
    return err == noErr ? flags : 0;
}

uint32_t Kelvo_ImportGraphics::ImageCount() {
    if (!qtObjIsValid()) return 0;
    uint32_t count = 0;
    const ComponentResult err = GraphicsImportGetImageCount(importer(), &count);
    if (err != noErr) _status = err;
    return err == noErr ? count : 0;
}

// The importer counts images from 1, the service from 0: importer index 3 gives 2; an importer
// index of 0 also gives 0.
uint32_t Kelvo_ImportGraphics::ImageIndex() {
    if (!qtObjIsValid()) return 0;
    uint32_t index = 0;
    const ComponentResult err = GraphicsImportGetImageIndex(importer(), &index);
    if (err != noErr) _status = err;
    return err == noErr && index > 0 ? index - 1 : 0;
}

// Index 2 is sent as 3; UINT32_MAX is refused, since adding 1 would wrap to 0.
void Kelvo_ImportGraphics::ImageIndex(uint32_t index) {
    if (!qtObjIsValid()) return;
    // The last index has no 1-based form.
    _status = index == UINT32_MAX ? int32_t(paramErr) : GraphicsImportSetImageIndex(importer(), index + 1);
}

// The caller owns the description. Quality is copied only when readable, and a region of interest
// only when the source rectangle differs from the natural bounds, so a whole image carries none.
Kelvo_ImgDesc* Kelvo_ImportGraphics::videoParams() {
    if (!qtObjIsValid()) return nullptr;
    GraphicsImportComponent gi = importer();
    auto* description = new (std::nothrow) Kelvo_ImgDesc(gi);
    if (!description) {
        _status = memFullErr;
        return nullptr;
    }
    if (!description->qtObjIsValid()) {
        _status = description->Error() != noErr ? description->Error() : int32_t(paramErr);
        delete description;
        return nullptr;
    }
    CodecQ quality = 0;
    if (GraphicsImportGetQuality(gi, &quality) == noErr) description->qtSpatialQuality(quality);
    Rect source{}, natural{};
    if (GraphicsImportGetSourceRect(gi, &source) == noErr &&
        GraphicsImportGetNaturalBounds(gi, &natural) == noErr && !sameRect(source, natural))
        description->qtROI(&source);
    return description;
}

void Kelvo_ImportGraphics::videoParams(Kelvo_ImgDesc* description) {
    if (!qtObjIsValid()) return;
    if (!description || !description->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    GraphicsImportComponent gi = importer();
    // Only the quality's status is recorded; the size and region steps below report nothing.
    _status = GraphicsImportSetQuality(gi, description->qtSpatialQuality());
    if (!_graphicsContext) return;
    // The destination is set from the description's width and height; an invalid size leaves it
    // unchanged.
    const Kelvo_Rect size(description->qtWidth(), description->qtHeight());
    if (size.qtObjIsValid()) _graphicsContext->DstRect(size.rPtr());
    const Rect& roi = description->qtROI();
    Rect natural{};
    // An empty region, or one reaching past the natural bounds, is ignored and the source
    // rectangle stays as it was.
    if (!EmptyRect(&roi) && GraphicsImportGetNaturalBounds(gi, &natural) == noErr && rectInside(roi, natural))
        _graphicsContext->SrcRect(&roi);
}

// The caller's transform is copied into the service's own, which is created when none exists.
void Kelvo_ImportGraphics::graphicsContext(Kelvo_DisplayTransform* transform) {
    if (!qtObjIsValid()) return;
    if (!transform || !transform->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    if (!_graphicsContext) {
        _graphicsContext = new (std::nothrow) Kelvo_DisplayTransform();
        if (!_graphicsContext) {
            _status = memFullErr;
            return;
        }
    }
    _graphicsContext->Copy(*transform);
}

// The caller owns the new list.
Kelvo_UDataList* Kelvo_ImportGraphics::metaData() {
    if (!qtObjIsValid()) return nullptr;
    auto* list = new (std::nothrow) Kelvo_UDataList(importer(), GraphicsImporterComponentType);
    if (!list) _status = memFullErr;
    return list;
}

void Kelvo_ImportGraphics::metaDataCopyTo(Kelvo_UDataList* list) {
    if (!qtObjIsValid()) return;
    if (!list || !list->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _status = GraphicsImportGetMetaData(importer(), list->UDList());
}

// With neither a callback nor a valid events handler, the importer gets the platform's procedure
// when a default callback is set, else none; otherwise it gets the events procedure with this
// service as refcon.
void Kelvo_ImportGraphics::installProgress() {
    GraphicsImportComponent gi = importer();
    if (!Callback() && !_eventsHandler.qtObjIsValid()) {
        GraphicsImportSetProgressProc(gi, DefaultCallback() ? platformProgressProc() : nullptr);
        return;
    }
    ICMProgressProcRecord record{_eventsProc, reinterpret_cast<intptr_t>(this)};
    _status = GraphicsImportSetProgressProc(gi, &record);
}

// `out` and the return value are the same buffer, null on any failure.
Kelvo_QDGWorldBuffer* Kelvo_ImportGraphics::doService(Kelvo_QDGWorldBuffer*& out) {
    out = nullptr;
    if (!qtObjIsValid()) return nullptr;
    installProgress();
    int32_t err = noErr;
    out = Kelvo_DrawingUtils::draw(importer(), _graphicsContext, err);
    // A buffer that could not be made is a failure even when the draw said nothing.
    _status = out || err != noErr ? err : int32_t(memFullErr);
    return out;
}

CGImageRef Kelvo_ImportGraphics::doService(CGImageRef& out) {
    out = nullptr;
    if (!qtObjIsValid()) return nullptr;
    installProgress();
    int32_t err = noErr;
    out = Kelvo_DrawingUtils::drawCGImage(importer(), _graphicsContext, err);
    // Same rule as for the world buffer: a null image with noErr becomes memFullErr.
    _status = out || err != noErr ? err : int32_t(memFullErr);
    return out;
}

// `*world` is null on any failure; on success the caller owns the world. Accepted `bounds` set its
// size, else the natural bounds do.
OSErr KelvoFile_ImportGraphicsFile(FSSpec* file, GWorldPtr* world, Rect* bounds) {
    if (world) *world = nullptr;
    if (!file || !world) return paramErr;
    GraphicsImportComponent importer = nullptr;
    OSErr err = GetGraphicsImporterForFile(file, &importer);
    if (err != noErr) return err;
    Rect area{};
    // Bounds the importer refuses fall back to the natural bounds, and that refusal is not
    // returned.
    if (bounds && GraphicsImportSetBoundsRect(importer, bounds) == noErr)
        area = *bounds;
    else
        err = GraphicsImportGetNaturalBounds(importer, &area);
    // Decoded before the world is made, so that data that cannot fill the announced picture
    // fails before memory of its size is asked for.
    Boolean valid = false;
    if (err == noErr) err = GraphicsImportValidate(importer, &valid);
    if (err == noErr && !valid) err = codecBadDataErr;
    if (err == noErr) err = NewGWorld(world, 0, &area, nullptr, nullptr, 0);
    // The pixels are locked for the draw; a world whose pixels cannot be locked is disposed at
    // once.
    if (err == noErr && !LockPixels(GetGWorldPixMap(*world))) {
        DisposeGWorld(*world);
        *world = nullptr;
        err = memFullErr;
    }
    if (err == noErr) {
        GraphicsImportSetGWorld(importer, *world, nullptr);
        // A world the image could not be drawn into is no copy of the file: its error is returned.
        err = GraphicsImportDraw(importer);
        // Detached so the importer holds no world that may be disposed below.
        GraphicsImportSetGWorld(importer, nullptr, nullptr);
    }
    if (err != noErr && *world) {
        DisposeGWorld(*world);
        *world = nullptr;
    }
    // Reached on every path after the importer was opened, so it is always closed.
    CloseComponent(importer);
    return err;
}
