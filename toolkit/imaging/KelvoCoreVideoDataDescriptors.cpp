// The image description: the platform's image sample description with its colour table and typed
// extensions, as every frame is described.
#include "KelvoCoreVideoDataDescriptors.h"

#include "KelvoCoreComponents.h"
#include "KelvoCoreObjectsUtils.h"
#include "KelvoProperties.h"
#include "KelvoVideoCompressionSettings.h"
#include "PlatformEndian.h"
#include "PlatformFixed.h"
#include "PlatformGWorlds.h"
#include "PlatformMemory.h"
#include "PlatformMoviePlayback.h"
#include "PlatformPendingDisplayCalls.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

// Turns a field of the platform's ImageDescription record into its byte offset, so that the base
// class's typed field() readers and writers can reach that field inside the description handle.
#define IMG_FIELD(name) Size(offsetof(ImageDescription, name))

namespace {

// The status set when a constructor or copy is given a null source, when a codec check finds
// nothing installed for the data format, or when an effect type is zero.
constexpr int32_t kMissingSource = 79;
// The characteristic that the media handler must report before Kelvo_ImgDesc(Media, index) keeps
// the description its base class read.
constexpr OSType kVisualCharacteristic = FOUR_CHAR_CODE("eyes");

// A value of the description's property, or false when it cannot be read.
template <class T> bool readProperty(ImageDescriptionHandle desc, OSType id, T& value) {
    // Succeeds only when the call returns noErr and reports exactly sizeof value bytes, so a
    // shorter answer is never treated as a value; callers keep their own default when it fails.
    if (!desc) return false;
    ByteCount used = 0;
    return ICMImageDescriptionGetProperty(desc, kQTPropertyClass_ImageDescription, id, sizeof value, &value,
                                          &used) == noErr &&
           used == sizeof value;
}

// A double truncated into 16 bits; false when it does not fit.
bool toShort(double v, int16_t& out) {
    // The negated range test also refuses NaN, because every comparison with NaN is false; the
    // range is [-32768, 32768), so 32767.9 passes and -32768.5 does not.
    if (!(v >= -32768.0 && v < 32768.0)) return false;
    // Truncates toward zero: 12.9 gives 12 and -3.7 gives -3.
    out = int16_t(std::trunc(v));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_ImgDesc: construction

Kelvo_ImgDesc::Kelvo_ImgDesc() : Kelvo_SmpDescriptor(kImageDescriptionSize) {
    // The base class allocates a handle of header size, and setDefaults then writes the default
    // header into it.
    setDefaults();
}

// Passes -1 to the base instead of a size; the constructors that use this one create or copy the
// handle themselves, and Kelvo_EffectDesc relies on it to start empty.
Kelvo_ImgDesc::Kelvo_ImgDesc(uint32_t) : Kelvo_SmpDescriptor(-1) {}

Kelvo_ImgDesc::Kelvo_ImgDesc(const Kelvo_ImgDesc& other) : Kelvo_SmpDescriptor(other), _roi(other._roi) {
    // _size is set here as well as _roi, because neither is stored in the handle that the base
    // copy duplicates.
    _size = other._size;
}

Kelvo_ImgDesc::Kelvo_ImgDesc(SampleDescriptionHandle desc) : Kelvo_SmpDescriptor(-1) {
    if (!desc) {
        _status = kMissingSource;
        return;
    }
    // Calls this class's copy(SampleDescriptionHandle), which also requires an installed codec;
    // the ImageDescriptionHandle constructor below calls the base copy directly and skips that
    // check.
    copy(desc);
}

Kelvo_ImgDesc::Kelvo_ImgDesc(ImageDescriptionHandle desc) : Kelvo_SmpDescriptor(-1) {
    if (!desc) {
        _status = kMissingSource;
        return;
    }
    Kelvo_SmpDescriptor::copy(reinterpret_cast<SampleDescriptionHandle>(desc));
}

// The base class reads the description at `index`, which is kept only when the media handler
// reports the visual characteristic and a handle was produced; otherwise the object is reset and
// the status becomes invalidMedia.
Kelvo_ImgDesc::Kelvo_ImgDesc(Media media, int32_t index) : Kelvo_SmpDescriptor(media, index) {
    Boolean visual = false;
    if (media && MediaHasCharacteristic(GetMediaHandler(media), kVisualCharacteristic, &visual) == noErr &&
        visual && _desc)
        return;
    reset();
    _status = invalidMedia;
}

Kelvo_ImgDesc::Kelvo_ImgDesc(GWorldPtr world) : Kelvo_SmpDescriptor(-1) {
    if (!world) {
        _status = kMissingSource;
        return;
    }
    ImageDescriptionHandle h = nullptr;
    // The platform builds a new handle that this object takes over, and _descriptorSize follows
    // the handle's real size.
    _status = MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &h);
    if (_status == noErr && h) {
        _desc = reinterpret_cast<Handle>(h);
        _descriptorSize = GetHandleSize(_desc);
    } else if (h) {
        DisposeHandle(reinterpret_cast<Handle>(h));
    }
}

Kelvo_ImgDesc::Kelvo_ImgDesc(QTAtomContainer settings) : Kelvo_SmpDescriptor(kImageDescriptionSize) {
    // Defaults are written first, so the fields read below land in a complete header; a null
    // container then empties the object again.
    setDefaults();
    if (!settings) {
        reset();
        _status = kMissingSource;
        return;
    }
    uint32_t codecType = 0;
    uint32_t quality = 0;
    int16_t depth = 0;
    // Fills codecType, quality and depth from the settings; FillQTAtomSettings makes the same call
    // with 1 as the last argument to store them.
    const int16_t err = SpatialSettingsValues(settings, &codecType, &quality, &depth, 0);
    if (err != noErr) {
        // When the read fails the codec type falls back to a fixed one, and the next line
        // overwrites any status that dataFormat set with the read error.
        dataFormat(FOUR_CHAR_CODE("cvid"));
        _status = err;
        return;
    }
    // Quality and depth are written before dataFormat, which may refuse the codec and leave the
    // old cType beside the new values.
    field(IMG_FIELD(spatialQuality), quality);
    field(IMG_FIELD(depth), depth);
    dataFormat(codecType);
    Fixed width = 0, height = 0;
    // Width and height are read separately, so a failure on width leaves both at their defaults,
    // and a failure on height keeps the new width; FixRound rounds, e.g. 320.75 gives 321.
    if (QTSettings_DimensionsValues(settings, &width, nullptr, 0) != noErr) return;
    field(IMG_FIELD(width), int16_t(FixRound(width)));
    if (QTSettings_DimensionsValues(settings, nullptr, &height, 0) != noErr) return;
    field(IMG_FIELD(height), int16_t(FixRound(height)));
}

Kelvo_ImgDesc::Kelvo_ImgDesc(ComponentInstance importer) : Kelvo_SmpDescriptor(-1) {
    if (!importer) {
        _status = kMissingSource;
        return;
    }
    ImageDescriptionHandle h = nullptr;
    // The importer yields a new handle; it is kept or disposed of by the same rule as the GWorld
    // constructor.
    _status = GraphicsImportGetImageDescription(importer, &h);
    if (_status == noErr && h) {
        _desc = reinterpret_cast<Handle>(h);
        _descriptorSize = GetHandleSize(_desc);
    } else if (h) {
        DisposeHandle(reinterpret_cast<Handle>(h));
    }
}

Kelvo_ImgDesc::~Kelvo_ImgDesc() = default;

// The ROI and cached size are cleared, the handle is made or grown to header size, and then the
// whole header is overwritten with defaults.
void Kelvo_ImgDesc::setDefaults() {
    _roi = Rect{0, 0, 0, 0};
    _size.defaultStatus();
    if (!_desc) {
        _descriptorSize = kImageDescriptionSize;
        Kelvo_SmpDescriptor::init();
        if (!_desc) return;
    }
    // Growing is needed because the memcpy below writes a full header; a failed resize leaves the
    // handle untouched and the status set.
    if (GetHandleSize(_desc) < kImageDescriptionSize) {
        SetHandleSize(_desc, kImageDescriptionSize);
        if (MemError() != noErr) {
            _status = MemError();
            return;
        }
    }
    // Value-initialised, so type, vendor, name, width, height, depth and dataSize all start at
    // zero.
    ImageDescription d{};
    // idSize records the handle's actual size, which can exceed the header when extensions follow
    // it.
    d.idSize = int32_t(GetHandleSize(_desc));
    d.hRes = 0x00480000; // 72.0
    d.vRes = 0x00480000;
    d.frameCount = 1;
    d.spatialQuality = 512;
    d.temporalQuality = 512;
    // -1 marks that no colour table follows; swapDescription looks for a table only when clutID is
    // 0.
    d.clutID = -1;
    std::memcpy(*_desc, &d, sizeof d);
}

void Kelvo_ImgDesc::defaultStatus() {
    // Rebuilds the default header; reset() instead calls Kelvo_MediaDataDescriptor::defaultStatus,
    // which skips this override.
    setDefaults();
}

void Kelvo_ImgDesc::reset() {
    Kelvo_MediaDataDescriptor::defaultStatus();
    _roi = Rect{0, 0, 0, 0};
}

Kelvo_QTObj* Kelvo_ImgDesc::clone() {
    // An invalid description clones to null.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_ImgDesc(*this);
}

bool Kelvo_ImgDesc::isA(const char* name) const {
    if (!name) return false;
    // Matches this class's name or any name the base chain accepts, so a Kelvo_ImgDesc also
    // answers to its ancestors' names.
    return Kelvo_SmpDescriptor::isA(name) || std::strcmp(name, "Kelvo_ImgDesc") == 0;
}

bool Kelvo_ImgDesc::requireInstalledCodec() {
    if (Kelvo_Codec::codecExists(dataFormat())) return true;
    // A description whose codec is not installed is emptied, and its status becomes
    // kMissingSource.
    reset();
    _status = kMissingSource;
    return false;
}

bool Kelvo_ImgDesc::copy(const Kelvo_SmpDescriptor& other) {
    // The name check comes first so that the static_cast below is valid; any other kind of
    // descriptor is refused without a change.
    if (!other.isA("Kelvo_ImgDesc")) return false;
    if (!Kelvo_SmpDescriptor::copy(other)) return false;
    const auto& img = static_cast<const Kelvo_ImgDesc&>(other);
    _roi = img._roi;
    return true;
}

bool Kelvo_ImgDesc::copy(SampleDescriptionHandle desc) {
    // Copying from a raw handle also demands an installed codec, so a description of an unknown
    // codec ends empty and the call returns false.
    if (!Kelvo_SmpDescriptor::copy(desc)) return false;
    return requireInstalledCodec();
}

// ---------------------------------------------------------------------------------------------
// Fields

bool Kelvo_ImgDesc::hasExtension() {
    int32_t type = 0;
    // Asks for the first extension type starting from 0; a zero answer means that no extension
    // follows the header.
    return _desc && GetNextImageDescriptionExtensionType(hImageDesc(), &type) == noErr && type != 0;
}

uint32_t Kelvo_ImgDesc::dataFormat() {
    return field<uint32_t>(IMG_FIELD(cType));
}

void Kelvo_ImgDesc::dataFormat(uint32_t type) {
    if (!_desc) return;
    // The type is checked through a codec lookup before anything is written; on a refusal the
    // status is the codec's error, or noCodecErr when it gives none, and the description is
    // unchanged.
    Kelvo_Codec codec(type, nullptr);
    if (!codec.qtObjIsValid()) {
        _status = codec.Error() != 0 ? codec.Error() : int32_t(noCodecErr);
        return;
    }
    field(IMG_FIELD(cType), type);
    // The vendor field is filled from the codec's manufacturer, and the name field from its name.
    field(IMG_FIELD(vendor), int32_t(codec.Manufacturer()));
    // The cast is harmless here, because mode 1 of qtCodecName only reads from `name`.
    qtCodecName(const_cast<char*>(codec.Name()), 1);
}

int32_t Kelvo_ImgDesc::descVersion() {
    return field<int16_t>(IMG_FIELD(version));
}

int16_t Kelvo_ImgDesc::qtWidth() {
    return field<int16_t>(IMG_FIELD(width));
}
void Kelvo_ImgDesc::qtWidth(int16_t width) {
    field(IMG_FIELD(width), width);
}
int16_t Kelvo_ImgDesc::qtHeight() {
    return field<int16_t>(IMG_FIELD(height));
}
void Kelvo_ImgDesc::qtHeight(int16_t height) {
    field(IMG_FIELD(height), height);
}
int16_t Kelvo_ImgDesc::qtDepth() {
    return field<int16_t>(IMG_FIELD(depth));
}
void Kelvo_ImgDesc::qtDepth(int16_t depth) {
    // A zero or negative depth is ignored without setting the status.
    if (depth > 0) field(IMG_FIELD(depth), depth);
}
int16_t Kelvo_ImgDesc::qtFrameCount() {
    return field<int16_t>(IMG_FIELD(frameCount));
}
void Kelvo_ImgDesc::qtFrameCount(int16_t count) {
    field(IMG_FIELD(frameCount), count);
}
int32_t Kelvo_ImgDesc::qtDataSize() {
    return field<int32_t>(IMG_FIELD(dataSize));
}
void Kelvo_ImgDesc::qtDataSize(int32_t size) {
    field(IMG_FIELD(dataSize), size);
}
uint32_t Kelvo_ImgDesc::qtSpatialQuality() {
    return field<uint32_t>(IMG_FIELD(spatialQuality));
}
void Kelvo_ImgDesc::qtSpatialQuality(uint32_t quality) {
    field(IMG_FIELD(spatialQuality), quality);
}
uint32_t Kelvo_ImgDesc::qtTemporalQuality() {
    return field<uint32_t>(IMG_FIELD(temporalQuality));
}
void Kelvo_ImgDesc::qtTemporalQuality(uint32_t quality) {
    field(IMG_FIELD(temporalQuality), quality);
}
Fixed Kelvo_ImgDesc::qtFixHRes() {
    return field<Fixed>(IMG_FIELD(hRes));
}
void Kelvo_ImgDesc::qtFixHRes(Fixed res) {
    field(IMG_FIELD(hRes), res);
}
Fixed Kelvo_ImgDesc::qtFixVRes() {
    return field<Fixed>(IMG_FIELD(vRes));
}
void Kelvo_ImgDesc::qtFixVRes(Fixed res) {
    field(IMG_FIELD(vRes), res);
}
int16_t Kelvo_ImgDesc::qtHRes() {
    // Rounds the Fixed resolution to whole units, so 72.5 gives 73; 0 without a handle.
    return _desc ? FixRound(qtFixHRes()) : 0;
}
void Kelvo_ImgDesc::qtHRes(int16_t res) {
    // Long2Fix moves the integer into the high 16 bits, so 300 is stored as 300.0.
    qtFixHRes(Long2Fix(res));
}
int16_t Kelvo_ImgDesc::qtVRes() {
    return _desc ? FixRound(qtFixVRes()) : 0;
}
void Kelvo_ImgDesc::qtVRes(int16_t res) {
    qtFixVRes(Long2Fix(res));
}
int16_t Kelvo_ImgDesc::qtClutID() {
    return field<int16_t>(IMG_FIELD(clutID));
}

Fixed Kelvo_ImgDesc::qtFixWidth() {
    Fixed v = 0;
    // Reads the clean-aperture width property rather than the width field, so the result is 0 when
    // that property is absent even though qtWidth() is non-zero; the setter below writes the width
    // field.
    return readProperty(hImageDesc(), kICMImageDescriptionPropertyID_CleanApertureWidth, v) ? v : 0;
}
void Kelvo_ImgDesc::qtFixWidth(Fixed width) {
    // As size() does: a negative edge is refused (FixRound saturates at 16 bits).
    if (width < 0) {
        _status = paramErr;
        return;
    }
    // FixRound gives the nearest integer edge, e.g. 160.5 stored as 161.
    field(IMG_FIELD(width), FixRound(width));
}
Fixed Kelvo_ImgDesc::qtFixHeight() {
    Fixed v = 0;
    return readProperty(hImageDesc(), kICMImageDescriptionPropertyID_CleanApertureHeight, v) ? v : 0;
}
void Kelvo_ImgDesc::qtFixHeight(Fixed height) {
    if (height < 0) {
        _status = paramErr;
        return;
    }
    field(IMG_FIELD(height), FixRound(height));
}

const Kelvo_Size& Kelvo_ImgDesc::size() {
    // The cached size is refreshed from the header fields on every call; the returned reference
    // points at a member that the next call overwrites.
    _size.width() = qtWidth();
    _size.height() = qtHeight();
    return _size;
}

void Kelvo_ImgDesc::size(const Kelvo_Size& size) {
    // An invalid size, or one equal to the current size, changes nothing.
    if (!size.qtObjIsValid() || size == this->size()) return;
    int16_t w = 0, h = 0;
    // Both edges are checked before anything is written, so a height out of range leaves the width
    // untouched as well.
    if (!toShort(size.width(), w) || !toShort(size.height(), h)) {
        _status = paramErr;
        return;
    }
    // The cache keeps the exact doubles while the fields get truncated values: 640.9 × 480 writes
    // 640 into width, and the next size() reports 640.
    _size.width() = size.width();
    _size.height() = size.height();
    qtWidth(w);
    qtHeight(h);
}

void Kelvo_ImgDesc::qtROI(const Rect* roi) {
    // The ROI lives only in this object, not in the handle; a null pointer clears it.
    _roi = roi ? *roi : Rect{0, 0, 0, 0};
}

void Kelvo_ImgDesc::activeBounds(Rect* bounds) {
    if (!bounds) return;
    // A non-empty ROI takes precedence over the header dimensions.
    if (!EmptyRect(&_roi)) {
        *bounds = _roi;
        return;
    }
    const int16_t w = qtWidth(), h = qtHeight();
    if (w > 0 && h > 0) {
        *bounds = Rect{0, 0, h, w};
        return;
    }
    *bounds = Rect{0, 0, 0, 0};
}

void Kelvo_ImgDesc::qtCodecName(char* name, int mode) {
    // Mode 1 writes `name` into the record's 32-byte Pascal-string name field; mode 0 reads it
    // back into `name`, which must hold 32 bytes; any other mode does nothing.
    if (!name || !_desc || GetHandleSize(_desc) < kImageDescriptionSize) return;
    auto* d = reinterpret_cast<ImageDescription*>(*_desc);
    if (mode == 1) {
        // A longer text is cut to what the 32-byte field holds.
        const size_t n = strnlen(name, 31);
        // The length byte comes first and the tail is zeroed so that no bytes of a longer earlier
        // name remain; "Photo" gives 5, the five letters, then 26 zeros.
        d->name[0] = uint8_t(n);
        std::memcpy(d->name + 1, name, n);
        std::memset(d->name + 1 + n, 0, 31 - n);
    } else if (mode == 0) {
        // A length byte above 31 is clamped so that the copy stays inside the field; the
        // terminator then needs n + 1 bytes in `name`.
        const size_t n = d->name[0] < 32 ? d->name[0] : 31;
        std::memcpy(name, d->name + 1, n);
        name[n] = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Properties and extensions

int32_t Kelvo_ImgDesc::getProperty(uint32_t type, void* value) {
    // Without a handle the current status is returned unchanged; no size is passed, so `value`
    // must have room for the property's whole value.
    if (!_desc) return _status;
    Kelvo_PropertyImageDesc p(hImageDesc());
    if (!p.getInfo(type) || !p.getValue(value)) {
        _status = p.Error();
        return _status;
    }
    return noErr;
}

int32_t Kelvo_ImgDesc::setProperty(uint32_t type, void* value, uint32_t size) {
    // Setting goes through the same property object; a failure leaves its error as the status and
    // returns it.
    if (!_desc) return _status;
    Kelvo_PropertyImageDesc p(hImageDesc());
    if (!p.getInfo(type) || !p.setValue(value, size)) {
        _status = p.Error();
        return _status;
    }
    return noErr;
}

int32_t Kelvo_ImgDesc::removeExtension(uint32_t type) {
    if (!_desc) return _status;
    int32_t count = 0;
    // Extensions are removed from the highest index down to 1 so that each removal cannot renumber
    // the ones still to go: a count of 3 removes 3, 2, then 1.
    OSErr err = CountImageDescriptionExtensionType(hImageDesc(), int32_t(type), &count);
    for (int32_t i = count; err == noErr && i >= 1; --i)
        err = RemoveImageDescriptionExtension(hImageDesc(), int32_t(type), i);
    // The loop stops at the first error; a type with no extensions returns noErr.
    if (err) _status = err;
    return err;
}

bool Kelvo_ImgDesc::isInterlaced() {
    FieldInfoImageDescriptionExtension2 info{};
    // Interlaced only when the field-info extension reports two fields; a missing extension
    // answers false.
    return getProperty(kICMImageDescriptionPropertyID_FieldInfo, &info) == noErr && info.fields == 2;
}

double Kelvo_ImgDesc::gamma() {
    Fixed g = 0;
    // 0.0 when the description carries no gamma.
    return getProperty(kICMImageDescriptionPropertyID_GammaLevel, &g) == noErr ? Fix2X(g) : 0.0;
}

bool Kelvo_ImgDesc::gamma(double value) {
    if (!_desc) return false;
    // Values below 1.0, and NaN, remove the gamma extension rather than storing it.
    if (!(value >= 1.0)) return removeExtension(kICMImageDescriptionPropertyID_GammaLevel) == noErr;
    // 2.5 is stored as the Fixed value 0x00028000.
    Fixed g = X2Fix(value);
    return setProperty(kICMImageDescriptionPropertyID_GammaLevel, &g, sizeof g) == noErr;
}

Kelvo_NCLCColorInfo* Kelvo_ImgDesc::colorInfo() {
    if (!_desc) return nullptr;
    // A new object owned by the caller; it keeps the default values when the description has no
    // such extension.
    return new Kelvo_NCLCColorInfo(hImageDesc());
}

bool Kelvo_ImgDesc::colorInfo(Kelvo_NCLCColorInfo* info) {
    if (!info || !info->qtObjIsValid() || !_desc) return false;
    NCLCColorInfoImageDescriptionExtension record = *info->getNCLCInfoExtensionPtr();
    // The tag is forced to the four characters "nclc" in the copy before it is stored.
    std::memcpy(&record.colorParamType, "nclc", 4);
    return setProperty(kICMImageDescriptionPropertyID_NCLCColorInfo, &record, sizeof record) == noErr;
}

Kelvo_CleanAperture* Kelvo_ImgDesc::cleanAperture() {
    if (!_desc) return nullptr;
    // A new object owned by the caller, read from this description.
    return new Kelvo_CleanAperture(hImageDesc());
}

bool Kelvo_ImgDesc::cleanAperture(Kelvo_CleanAperture* aperture) {
    if (!aperture || !aperture->qtObjIsValid() || !_desc) return false;
    // The record is passed with the full size of the extension.
    return setProperty(kICMImageDescriptionPropertyID_CleanAperture, aperture->record(),
                       sizeof(CleanApertureImageDescriptionExtension)) == noErr;
}

Kelvo_Point* Kelvo_ImgDesc::pixelAspectRatio() {
    PixelAspectRatioImageDescriptionExtension pasp{};
    // Null when the description has no pixel-aspect extension; otherwise a new point owned by the
    // caller.
    if (getProperty(kICMImageDescriptionPropertyID_PixelAspectRatio, &pasp) != noErr) return nullptr;
    return new Kelvo_Point(pasp.hSpacing, pasp.vSpacing);
}

bool Kelvo_ImgDesc::pixelAspectRatio(Kelvo_Point* ratio) {
    if (!ratio || !_desc) return false;
    // The point's x becomes the horizontal spacing and its y the vertical spacing.
    PixelAspectRatioImageDescriptionExtension pasp{ratio->x(), ratio->y()};
    return setProperty(kICMImageDescriptionPropertyID_PixelAspectRatio, &pasp, sizeof pasp) == noErr;
}

Kelvo_ApertureModesDimensions* Kelvo_ImgDesc::apertureDimensions() {
    if (!_desc) return nullptr;
    return new Kelvo_ApertureModesDimensions(hImageDesc());
}

Kelvo_Size* Kelvo_ImgDesc::encodedDimensions() {
    if (!_desc) return nullptr;
    int32_t w = 0, h = 0;
    // Each read failure leaves that edge at 0 and sets the status, yet a size is still returned.
    getProperty(kICMImageDescriptionPropertyID_EncodedWidth, &w);
    getProperty(kICMImageDescriptionPropertyID_EncodedHeight, &h);
    return new Kelvo_Size(w, h);
}

bool Kelvo_ImgDesc::encodedDimensions(Kelvo_Size* size) {
    if (!size || !_desc) return false;
    int16_t w = 0, h = 0;
    // Uses the same truncation rule as size(); both edges are checked first, but the width is
    // written before the height, so a failing height write leaves the new width in place.
    if (!toShort(size->width(), w) || !toShort(size->height(), h)) {
        _status = paramErr;
        return false;
    }
    int32_t width = w, height = h;
    if (setProperty(kICMImageDescriptionPropertyID_EncodedWidth, &width, sizeof width) != noErr) return false;
    return setProperty(kICMImageDescriptionPropertyID_EncodedHeight, &height, sizeof height) == noErr;
}

int32_t Kelvo_ImgDesc::settingsToString(char*& out) {
    // `out` stays null unless a summary string is obtained; otherwise the caller frees it with
    // delete[].
    out = nullptr;
    CFStringRef text = nullptr;
    if (getProperty(kICMImageDescriptionPropertyID_SummaryString, &text) != noErr || !text) return _status;
    const CFIndex length = CFStringGetLength(text);
    // Up to four UTF-8 bytes per UTF-16 unit, plus the terminator: a length of 10 gives 41 bytes.
    const CFIndex capacity = length * 4 + 1;
    out = new char[size_t(capacity)];
    // A failed conversion still returns noErr, with an empty text.
    if (!CFStringGetCString(text, out, capacity, kCFStringEncodingUTF8)) out[0] = 0;
    // The string obtained through the property read is released here once it has been converted.
    CFRelease(text);
    return noErr;
}

int32_t Kelvo_ImgDesc::FillQTAtomSettings(QTAtomContainer settings, bool withDimensions) {
    // A null container is refused with paramErr; without a handle the current status is returned.
    if (!settings) {
        _status = paramErr;
        return _status;
    }
    if (!_desc) return _status;
    uint32_t codecType = dataFormat();
    uint32_t quality = qtSpatialQuality();
    int16_t depth = qtDepth();
    int32_t err = SpatialSettingsValues(settings, &codecType, &quality, &depth, 1);
    if (err == noErr && withDimensions) {
        // The dimensions come from the clean-aperture properties, not from the width and height
        // fields, so they are 0 when those properties are absent.
        Fixed width = qtFixWidth(), height = qtFixHeight();
        err = QTSettings_DimensionsValues(settings, &width, &height, 1);
    }
    if (err) _status = err;
    return err;
}

// ---------------------------------------------------------------------------------------------
// Byte order

namespace {

template <class T> void swapAt(uint8_t* base, size_t offset) {
    T v;
    // memcpy avoids unaligned access to fields that sit at odd offsets in the raw bytes.
    std::memcpy(&v, base + offset, sizeof v);
    // A byte reversal is its own inverse, so the big-to-native swap also serves native-to-big; on
    // a big-endian host both directions leave the bytes as they are.
    if constexpr (sizeof(T) == 2)
        v = T(EndianU16_BtoN(uint16_t(v)));
    else
        v = T(EndianU32_BtoN(uint32_t(v)));
    std::memcpy(base + offset, &v, sizeof v);
}

// The same field rules in both directions; `toBig` says which side the colour table's entry
// count is read on (it is read where it is in host order).
void swapDescription(Handle h, bool toBig) {
    // Null or short handles are left untouched.
    if (!h || !*h || GetHandleSize(h) < Kelvo_ImgDesc::kImageDescriptionSize) return;
    auto* b = reinterpret_cast<uint8_t*>(*h);
    int16_t clut;
    // clutID is read before the swap; it is tested only against 0, which reads the same in either
    // byte order.
    std::memcpy(&clut, b + offsetof(ImageDescription, clutID), 2);
    for (size_t off : {offsetof(ImageDescription, idSize), offsetof(ImageDescription, cType),
                       offsetof(ImageDescription, resvd1), offsetof(ImageDescription, vendor),
                       offsetof(ImageDescription, temporalQuality),
                       offsetof(ImageDescription, spatialQuality), offsetof(ImageDescription, hRes),
                       offsetof(ImageDescription, vRes), offsetof(ImageDescription, dataSize)})
        swapAt<uint32_t>(b, off);
    for (size_t off : {offsetof(ImageDescription, resvd2), offsetof(ImageDescription, dataRefIndex),
                       offsetof(ImageDescription, version), offsetof(ImageDescription, revisionLevel),
                       offsetof(ImageDescription, width), offsetof(ImageDescription, height),
                       offsetof(ImageDescription, frameCount), offsetof(ImageDescription, depth),
                       offsetof(ImageDescription, clutID)})
        swapAt<uint16_t>(b, off);
    // Only a clutID of 0 means that a colour table follows the header.
    if (clut != 0) return;
    const Size total = GetHandleSize(h);
    const Size head = Kelvo_ImgDesc::kImageDescriptionSize;
    if (total == head) {
        // No room for the table the record announces: it has none.
        const int16_t none = -1;
        // -1 is all ones, so its bytes are the same in either order.
        std::memcpy(b + offsetof(ImageDescription, clutID), &none, 2);
        return;
    }
    // The table: seed (32 bits), flags (16), size (16, entries less one), then four 16-bit words
    // an entry; entries are only swapped as far as the handle holds them.
    if (total - head < 8) return;
    uint8_t* table = b + head;
    uint16_t countWord;
    std::memcpy(&countWord, table + 6, 2);
    // The count is read before the swap, and converted first only when it arrives big-endian
    // (BtoN), so that it is in host order either way.
    if (!toBig) countWord = EndianU16_BtoN(countWord);
    swapAt<uint32_t>(table, 0);
    swapAt<uint16_t>(table, 4);
    swapAt<uint16_t>(table, 6);
    const Size room = (total - head - 8) / 8;
    // The stored size is entries less one, capped by the whole entries that fit: a size of 255
    // with room for 100 entries swaps 100.
    const Size entries = std::min<Size>(Size(countWord) + 1, room);
    for (Size i = 0; i < entries; ++i)
        for (size_t w = 0; w < 4; ++w)
            swapAt<uint16_t>(table + 8 + size_t(i) * 8, w * 2);
}

} // namespace

void Kelvo_ImgDesc::NtoB(Handle desc) {
    // Converts the handle in place, with no check on which order it is in now; calling it twice
    // restores the original bytes.
    swapDescription(desc, true);
}

void Kelvo_ImgDesc::BtoN(Handle desc) {
    swapDescription(desc, false);
}

Handle Kelvo_ImgDesc::nativeToBig() {
    if (!qtObjIsValid()) return nullptr;
    // Converts the copy that hdescCopy returns, so the object's own handle stays in host order.
    Handle h = hdescCopy();
    NtoB(h);
    return h;
}

Handle Kelvo_ImgDesc::bigToNative() {
    if (!qtObjIsValid()) return nullptr;
    Handle h = hdescCopy();
    BtoN(h);
    return h;
}

// ---------------------------------------------------------------------------------------------
// Codec

Kelvo_Codec* Kelvo_ImgDesc::qtCodecInfo() {
    const uint32_t type = dataFormat();
    // Null when no codec for the data format is installed or the codec object is invalid;
    // otherwise a new object owned by the caller.
    if (!Kelvo_Codec::codecExists(type)) return nullptr;
    auto* codec = new Kelvo_Codec(type, nullptr);
    if (!codec->qtObjIsValid()) {
        delete codec;
        return nullptr;
    }
    return codec;
}

bool Kelvo_ImgDesc::qtCodecInfo(Kelvo_Codec& codec) {
    if (!codec.qtObjIsValid()) return false;
    dataFormat(codec.Type());
    // True only when the format now equals the codec's type, that is, when dataFormat did not
    // refuse it.
    return dataFormat() == codec.Type();
}

// ---------------------------------------------------------------------------------------------
// Kelvo_NCLCColorInfo

Kelvo_NCLCColorInfo::Kelvo_NCLCColorInfo() {
    // Starts from the default record: the tag "nclc" and the value 2 for all three codes.
    defaultStatus();
}

Kelvo_NCLCColorInfo::Kelvo_NCLCColorInfo(const Kelvo_NCLCColorInfo& other)
    : Kelvo_QTObj(other), _info(other._info) {}

Kelvo_NCLCColorInfo::Kelvo_NCLCColorInfo(ImageDescriptionHandle desc) {
    defaultStatus();
    read(desc);
}

Kelvo_NCLCColorInfo& Kelvo_NCLCColorInfo::operator=(const Kelvo_NCLCColorInfo& other) {
    // Only the record is copied, not the base status.
    if (&other != this) _info = other._info;
    return *this;
}

Kelvo_NCLCColorInfo& Kelvo_NCLCColorInfo::operator=(ImageDescriptionHandle desc) {
    // Defaults come first, so a description without the extension yields the defaults rather than
    // the previous values.
    defaultStatus();
    read(desc);
    return *this;
}

Kelvo_NCLCColorInfo::~Kelvo_NCLCColorInfo() = default;

void Kelvo_NCLCColorInfo::defaultStatus() {
    Kelvo_QTObj::defaultStatus();
    std::memcpy(&_info.colorParamType, "nclc", 4);
    _info.primaries = 2;
    _info.transferFunction = 2;
    // 2 for each code is a value that qtObjIsValid accepts.
    _info.matrix = 2;
}

void Kelvo_NCLCColorInfo::read(ImageDescriptionHandle desc) {
    NCLCColorInfoImageDescriptionExtension info{};
    // The record is replaced only by a full, successful read.
    if (readProperty(desc, kICMImageDescriptionPropertyID_NCLCColorInfo, info)) _info = info;
}

bool Kelvo_NCLCColorInfo::qtObjIsValid() const {
    // Valid only when every code is in its accepted set: 1/1/1 passes, while 2/2/3 fails because
    // matrix 3 is not accepted.
    const uint16_t p = _info.primaries, t = _info.transferFunction, m = _info.matrix;
    const bool primaries = p == 1 || p == 2 || p == 5 || p == 6;
    const bool transfer = t == 1 || t == 2 || t == 7;
    const bool matrix = m == 1 || m == 2 || m == 6 || m == 7;
    return primaries && transfer && matrix;
}

bool Kelvo_NCLCColorInfo::qtObjIsValid() {
    // The non-const override forwards to the const one so that both give the same answer.
    return static_cast<const Kelvo_NCLCColorInfo*>(this)->qtObjIsValid();
}

void Kelvo_NCLCColorInfo::copy(Kelvo_QTObj& source) {
    if (&source == this) return;
    // Another colour-info object gives its record; an image description is read afresh from the
    // defaults; any other source is ignored.
    if (source.isA("Kelvo_NCLCColorInfo")) {
        _info = static_cast<Kelvo_NCLCColorInfo&>(source)._info;
    } else if (source.isA("Kelvo_ImgDesc")) {
        defaultStatus();
        read(static_cast<Kelvo_ImgDesc&>(source).hImageDesc());
    }
}

Kelvo_QTObj* Kelvo_NCLCColorInfo::clone() {
    // Clones even an invalid record.
    return new Kelvo_NCLCColorInfo(*this);
}

bool Kelvo_NCLCColorInfo::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_NCLCColorInfo") == 0;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_CleanAperture

Kelvo_CleanAperture::Kelvo_CleanAperture() {
    defaultStatus();
}

Kelvo_CleanAperture::Kelvo_CleanAperture(const Kelvo_CleanAperture& other) : Kelvo_QTObj(other) {
    // defaultStatus allocates this object's own record before the contents are copied, so the two
    // objects never share one; the destructor deletes it.
    defaultStatus();
    if (_clap && other._clap) *_clap = *other._clap;
}

Kelvo_CleanAperture::Kelvo_CleanAperture(ImageDescriptionHandle desc) {
    defaultStatus();
    read(desc);
}

Kelvo_CleanAperture& Kelvo_CleanAperture::operator=(ImageDescriptionHandle desc) {
    // A null handle leaves the object unchanged.
    if (!desc) return *this;
    defaultStatus();
    read(desc);
    return *this;
}

Kelvo_CleanAperture::~Kelvo_CleanAperture() {
    // The record belongs to this object alone.
    delete _clap;
}

void Kelvo_CleanAperture::defaultStatus() {
    Kelvo_QTObj::defaultStatus();
    // The record is allocated once and reused; when allocation fails the status becomes memFullErr
    // and _clap stays null, which every accessor and setter checks.
    if (!_clap) _clap = new (std::nothrow) CleanApertureImageDescriptionExtension;
    if (_clap) {
        *_clap = CleanApertureImageDescriptionExtension{};
    } else {
        _status = memFullErr;
    }
    _rect.defaultStatus();
    _point.defaultStatus();
}

void Kelvo_CleanAperture::read(ImageDescriptionHandle desc) {
    CleanApertureImageDescriptionExtension clap{};
    // The record changes only on a full read of the property.
    if (_clap && readProperty(desc, kICMImageDescriptionPropertyID_CleanAperture, clap)) *_clap = clap;
}

void Kelvo_CleanAperture::copy(Kelvo_QTObj& source) {
    if (&source == this) return;
    if (source.isA("Kelvo_CleanAperture")) {
        auto& other = static_cast<Kelvo_CleanAperture&>(source);
        // A copy from another aperture copies only the record; an image description is read afresh
        // from the defaults; any other source is ignored.
        if (_clap && other._clap) *_clap = *other._clap;
    } else if (source.isA("Kelvo_ImgDesc")) {
        defaultStatus();
        read(static_cast<Kelvo_ImgDesc&>(source).hImageDesc());
    }
}

Kelvo_QTObj* Kelvo_CleanAperture::clone() {
    // An invalid aperture clones to null.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_CleanAperture(*this);
}

bool Kelvo_CleanAperture::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_CleanAperture") == 0;
}

const Kelvo_Rect& Kelvo_CleanAperture::getNumeratorDimensions() {
    // Both dimension getters share _rect, so the reference from one is overwritten by the next
    // call to either; the offset getters share _point in the same way.
    _rect.defaultStatus();
    if (_clap) _rect = Kelvo_Rect(_clap->cleanApertureWidthN, _clap->cleanApertureHeightN);
    return _rect;
}

const Kelvo_Rect& Kelvo_CleanAperture::getDenominatorDimensions() {
    _rect.defaultStatus();
    if (_clap) _rect = Kelvo_Rect(_clap->cleanApertureWidthD, _clap->cleanApertureHeightD);
    return _rect;
}

const Kelvo_Point& Kelvo_CleanAperture::getNumeratorOffset() {
    _point.defaultStatus();
    if (_clap) _point(_clap->horizOffN, _clap->vertOffN);
    return _point;
}

const Kelvo_Point& Kelvo_CleanAperture::getDenominatorOffset() {
    _point.defaultStatus();
    if (_clap) _point(_clap->horizOffD, _clap->vertOffD);
    return _point;
}

void Kelvo_CleanAperture::setNumeratorDimensions(const Kelvo_Rect& r) {
    // An invalid rectangle gives paramErr and leaves the record unchanged.
    if (!_clap || !r.qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _clap->cleanApertureWidthN = r.width();
    _clap->cleanApertureHeightN = r.height();
}

void Kelvo_CleanAperture::setDenominatorDimensions(const Kelvo_Rect& r) {
    if (!_clap || !r.qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _clap->cleanApertureWidthD = r.width();
    _clap->cleanApertureHeightD = r.height();
}

void Kelvo_CleanAperture::setNumeratorOffset(const Kelvo_Point& p) {
    if (!_clap) {
        _status = paramErr;
        return;
    }
    // Offsets accept any point, with no validity check.
    _clap->horizOffN = p.x();
    _clap->vertOffN = p.y();
}

void Kelvo_CleanAperture::setDenominatorOffset(const Kelvo_Point& p) {
    if (!_clap) {
        _status = paramErr;
        return;
    }
    _clap->horizOffD = p.x();
    _clap->vertOffD = p.y();
}

// ---------------------------------------------------------------------------------------------
// Kelvo_ApertureModesDimensions

Kelvo_ApertureModesDimensions::Kelvo_ApertureModesDimensions() = default;

Kelvo_ApertureModesDimensions::Kelvo_ApertureModesDimensions(const Kelvo_ApertureModesDimensions& other)
    : Kelvo_QTObj(other), _classic(other._classic), _clean(other._clean), _production(other._production),
      _encoded(other._encoded) {}

Kelvo_ApertureModesDimensions::Kelvo_ApertureModesDimensions(ImageDescriptionHandle desc) {
    read(desc);
}

Kelvo_ApertureModesDimensions::Kelvo_ApertureModesDimensions(Track track) {
    read(track);
}

Kelvo_ApertureModesDimensions& Kelvo_ApertureModesDimensions::operator=(ImageDescriptionHandle desc) {
    // Clearing first means that sizes the new source lacks become zero instead of keeping the old
    // ones.
    clear();
    read(desc);
    return *this;
}

Kelvo_ApertureModesDimensions& Kelvo_ApertureModesDimensions::operator=(Track track) {
    clear();
    read(track);
    return *this;
}

Kelvo_ApertureModesDimensions::~Kelvo_ApertureModesDimensions() = default;

void Kelvo_ApertureModesDimensions::clear() {
    _classic = _clean = _production = _encoded = FixedPoint{0, 0};
    _rect.defaultStatus();
}

void Kelvo_ApertureModesDimensions::defaultStatus() {
    Kelvo_QTObj::defaultStatus();
    clear();
}

void Kelvo_ApertureModesDimensions::read(ImageDescriptionHandle desc) {
    // The classic size comes from two separate clean-aperture properties; the others are read as
    // whole FixedPoint values; each property that is missing leaves its field as it was.
    Fixed w = 0, h = 0;
    if (readProperty(desc, kICMImageDescriptionPropertyID_CleanApertureWidth, w)) _classic.x = w;
    if (readProperty(desc, kICMImageDescriptionPropertyID_CleanApertureHeight, h)) _classic.y = h;
    readProperty(desc, kICMImageDescriptionPropertyID_CleanApertureDimensions, _clean);
    readProperty(desc, kICMImageDescriptionPropertyID_ProductionApertureDimensions, _production);
    readProperty(desc, kICMImageDescriptionPropertyID_EncodedPixelsDimensions, _encoded);
}

void Kelvo_ApertureModesDimensions::read(Track track) {
    if (!track) return;
    const OSType visual = FOUR_CHAR_CODE("visu");
    Boolean has = false;
    ByteCount used = 0;
    // Nothing is read unless the track first reports that it has these dimensions.
    if (QTGetTrackProperty(track, visual, FOUR_CHAR_CODE("hamd"), sizeof has, &has, &used) != noErr || !has)
        return;
    // Reads into a temporary, so a failed call cannot leave a partial value in the member.
    auto get = [&](OSType id, FixedPoint& p) {
        FixedPoint v{0, 0};
        if (QTGetTrackProperty(track, visual, id, sizeof v, &v, &used) == noErr) p = v;
    };
    get(FOUR_CHAR_CODE("cldi"), _classic);
    get(FOUR_CHAR_CODE("cadi"), _clean);
    get(FOUR_CHAR_CODE("prdi"), _production);
    get(FOUR_CHAR_CODE("endi"), _encoded);
}

const Kelvo_Rect& Kelvo_ApertureModesDimensions::rectOf(const FixedPoint& p) {
    // Converts the Fixed edges to integers in the shared _rect, which the next call overwrites.
    _rect.defaultStatus();
    _rect = Kelvo_Rect(Fix2Long(p.x), Fix2Long(p.y));
    return _rect;
}

void Kelvo_ApertureModesDimensions::store(FixedPoint& p, const Kelvo_Rect& r) {
    if (!r.qtObjIsValid()) {
        // An invalid rectangle stores a zero size.
        p = FixedPoint{0, 0};
        return;
    }
    // Edges become Fixed values: 720 × 486 gives 0x02D00000 and 0x01E60000.
    p = FixedPoint{Long2Fix(r.width()), Long2Fix(r.height())};
}

void Kelvo_ApertureModesDimensions::copy(Kelvo_QTObj& source) {
    if (&source == this) return;
    if (source.isA("Kelvo_ApertureModesDimensions")) {
        auto& other = static_cast<Kelvo_ApertureModesDimensions&>(source);
        // The scratch rectangle is reset and the four sizes are copied; an image description is
        // read afresh from cleared values.
        _rect.defaultStatus();
        _classic = other._classic;
        _clean = other._clean;
        _production = other._production;
        _encoded = other._encoded;
    } else if (source.isA("Kelvo_ImgDesc")) {
        defaultStatus();
        read(static_cast<Kelvo_ImgDesc&>(source).hImageDesc());
    }
}

Kelvo_QTObj* Kelvo_ApertureModesDimensions::clone() {
    return new Kelvo_ApertureModesDimensions(*this);
}

bool Kelvo_ApertureModesDimensions::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_ApertureModesDimensions") == 0;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_EffectDesc

namespace {

// The component type under which effects are found; the effect type is used as its subtype.
constexpr OSType kDecompressorType = FOUR_CHAR_CODE("imdc");

// A copy of a whole container; null on failure (the status in `err`).
QTAtomContainer copyContainer(QTAtomContainer source, int32_t& err) {
    QTAtomContainer copy = nullptr;
    err = QTCopyAtom(source, kParentAtomIsContainer, &copy);
    // Any partial copy is disposed of on failure, so the caller gets either a full container or
    // null with `err` set.
    if (err != noErr && copy) {
        QTDisposeAtomContainer(copy);
        copy = nullptr;
    }
    return copy;
}

} // namespace

Kelvo_EffectDesc::Kelvo_EffectDesc() : Kelvo_ImgDesc(uint32_t(0)) {}

Kelvo_EffectDesc::Kelvo_EffectDesc(Kelvo_Component& component) : Kelvo_ImgDesc(uint32_t(0)) {
    // The component's subtype is used as the effect type.
    initEffectDesc(component.SubType(), nullptr);
}

Kelvo_EffectDesc::Kelvo_EffectDesc(QTAtomContainer parameters) : Kelvo_ImgDesc(uint32_t(0)) {
    if (!parameters) {
        _status = kMissingSource;
        return;
    }
    // The effect type comes from the first 'what' atom at the root, stored big-endian; without
    // that atom the status is cannotFindAtomErr.
    QTAtom what = QTFindChildByIndex(parameters, kParentAtomIsContainer, FOUR_CHAR_CODE("what"), 1, nullptr);
    uint32_t type = 0;
    int32_t err = what ? QTCopyAtomDataToPtr(parameters, what, false, sizeof type, &type, nullptr)
                       : int32_t(cannotFindAtomErr);
    if (err != noErr) {
        _status = err;
        return;
    }
    // The container is copied, so the caller keeps ownership of `parameters`.
    initEffectDesc(EndianU32_BtoN(type), parameters);
}

Kelvo_EffectDesc::Kelvo_EffectDesc(uint32_t effectType) : Kelvo_ImgDesc(uint32_t(0)) {
    initEffectDesc(effectType, nullptr);
}

Kelvo_EffectDesc::Kelvo_EffectDesc(const Kelvo_EffectDesc& other) : Kelvo_ImgDesc(other) {
    _sources = other._sources;
    if (other._parameters) {
        int32_t err = 0;
        // The parameters are copied deeply so that each object owns its own container; a failed
        // copy resets this one, which then reports invalid.
        _parameters = copyContainer(other._parameters, err);
        if (!_parameters) {
            reset();
            _status = err;
        }
    }
}

Kelvo_EffectDesc::~Kelvo_EffectDesc() {
    disposeParameters();
}

void Kelvo_EffectDesc::disposeParameters() {
    if (_parameters) QTDisposeAtomContainer(_parameters);
    _parameters = nullptr;
}

bool Kelvo_EffectDesc::qtObjIsValid() {
    // An effect description is valid only with both a handle and a parameter container.
    return _parameters != nullptr && _desc != nullptr;
}

bool Kelvo_EffectDesc::qtObjIsValid() const {
    return _parameters != nullptr && _desc != nullptr;
}

Kelvo_QTObj* Kelvo_EffectDesc::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_EffectDesc(*this);
}

bool Kelvo_EffectDesc::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_ImgDesc::isA(name) || std::strcmp(name, "Kelvo_EffectDesc") == 0;
}

void Kelvo_EffectDesc::reset() {
    Kelvo_ImgDesc::reset();
    disposeParameters();
    // -1 marks the source count as unknown, which effDescription refuses.
    _sources = -1;
}

void Kelvo_EffectDesc::dataFormat(uint32_t type) {
    // Rebuilds the whole description for the new effect type instead of writing just the cType
    // field.
    initEffectDesc(type, nullptr);
}

void Kelvo_EffectDesc::readSources() {
    _sources = -1;
    if (!_parameters) return;
    QTAtom atom = QTFindChildByIndex(_parameters, kParentAtomIsContainer, FOUR_CHAR_CODE("srcs"), 1, nullptr);
    int32_t count = 0;
    // The 'srcs' atom holds a big-endian count; the count stays -1 when the atom is missing or
    // unreadable.
    if (atom && QTCopyAtomDataToPtr(_parameters, atom, false, sizeof count, &count, nullptr) == noErr)
        _sources = EndianS32_BtoN(count);
}

void Kelvo_EffectDesc::initEffectDesc(uint32_t effectType, QTAtomContainer parameters) {
    // Asking again for the current type changes nothing, keeping the existing parameters.
    if (_desc && dataFormat() == effectType) return;
    reset();
    ImageDescriptionHandle h = nullptr;
    // The platform builds the description handle for this effect; a handle returned with an error
    // is disposed of.
    _status = MakeImageDescriptionForEffect(effectType, &h);
    if (_status != noErr || !h) {
        if (h) DisposeHandle(reinterpret_cast<Handle>(h));
        return;
    }
    _desc = reinterpret_cast<Handle>(h);
    _descriptorSize = GetHandleSize(_desc);
    if (parameters) {
        int32_t err = 0;
        // Given parameters are copied and their source count read; without them, the effect's own
        // default parameter list is fetched.
        _parameters = copyContainer(parameters, err);
        if (!_parameters) {
            _status = err;
            reset();
            return;
        }
        readSources();
    } else {
        initEffectParams(effectType);
        // Without parameters the handle is cleared as well, so the object never holds a
        // description without parameters.
        if (!_parameters) Kelvo_ImgDesc::reset();
    }
}

void Kelvo_EffectDesc::initEffectParams(uint32_t effectType) {
    // A zero effect type is refused with kMissingSource, leaving the parameters as they were.
    if (effectType == 0) {
        _status = kMissingSource;
        return;
    }
    disposeParameters();
    _sources = -1;
    Kelvo_Component effect(kDecompressorType, effectType);
    // The effect is opened as a decompressor of that subtype; failing that, the status is its
    // error or noCodecErr.
    if (!effect.openConnection()) {
        _status = effect.Error() != 0 ? effect.Error() : int32_t(noCodecErr);
        return;
    }
    QTAtomContainer list = nullptr;
    const ComponentResult err = ImageCodecGetParameterList(effect.instance(), &list);
    if (err != noErr || !list) {
        if (list) QTDisposeAtomContainer(list);
        // noErr together with a null list is reported as paramErr.
        _status = err != noErr ? err : int32_t(paramErr);
        return;
    }
    // The list returned is owned from here on and disposed of by disposeParameters.
    _parameters = list;
    readSources();
}

bool Kelvo_EffectDesc::copy(const Kelvo_SmpDescriptor& other) {
    // Copying from itself, or from any descriptor that is not an effect, is refused without a
    // change.
    if (&other == this || !other.isA("Kelvo_EffectDesc")) return false;
    const auto& effect = static_cast<const Kelvo_EffectDesc&>(other);
    if (!Kelvo_ImgDesc::copy(other)) return false;
    disposeParameters();
    _sources = effect._sources;
    if (effect._parameters) {
        int32_t err = 0;
        // The other's parameters are copied deeply; a failed copy resets this object and returns
        // false.
        _parameters = copyContainer(effect._parameters, err);
        if (!_parameters) {
            reset();
            _status = err;
            return false;
        }
    }
    return true;
}

bool Kelvo_EffectDesc::copy(SampleDescriptionHandle desc) {
    if (!desc || !*desc) {
        _status = kMissingSource;
        return false;
    }
    // Only the handle's data format is used: a fresh description and default parameters are built
    // for that effect rather than copying the handle's bytes.
    initEffectDesc((*desc)->dataFormat, nullptr);
    return qtObjIsValid();
}

Kelvo_Codec* Kelvo_EffectDesc::qtCodecInfo() {
    if (!qtObjIsValid()) return nullptr;
    // The effect component is looked up so that the codec object gets that component's id.
    Kelvo_Component effect(kDecompressorType, dataFormat());
    if (!effect.qtObjIsValid()) return nullptr;
    auto* codec = new Kelvo_Codec(dataFormat(), effect.id());
    if (!codec->qtObjIsValid()) {
        delete codec;
        return nullptr;
    }
    return codec;
}

bool Kelvo_EffectDesc::qtCodecInfo(Kelvo_Codec& codec) {
    // An invalid codec sets kMissingSource and changes nothing.
    if (!codec.qtObjIsValid()) {
        _status = kMissingSource;
        return false;
    }
    dataFormat(codec.Type());
    return qtObjIsValid();
}

int32_t Kelvo_EffectDesc::effDescription(QTAtomContainer* description) {
    // Needs parameters and a known source count; otherwise paramErr.
    if (!description || !_parameters || _sources < 0) {
        _status = paramErr;
        return _status;
    }
    int32_t err = 0;
    *description = copyContainer(_parameters, err);
    if (!*description) {
        _status = err;
        return _status;
    }
    static const char* const kNames[] = {"srcA", "srcB", "srcC"};
    // 0, 1 or 2 sources stay as they are, 3 stays 3, and 4 or more become 2: a count of 5 inserts
    // srcA and srcB.
    const int32_t count = _sources >= 3 ? (_sources == 3 ? 3 : 2) : _sources;
    for (int32_t i = 0; i < count; ++i) {
        // Atom ids run 1, 2, 3, each holding the four name bytes with no terminator.
        const OSErr insert = QTInsertChild(*description, kParentAtomIsContainer, FOUR_CHAR_CODE("src "),
                                           i + 1, 0, 4, const_cast<char*>(kNames[i]), nullptr);
        if (insert != noErr) {
            _status = insert;
            return _status;
        }
    }
    return noErr;
}

Fixed Kelvo_EffectDesc::qtFixEffectSpeed() {
    if (!_parameters) return 0;
    Fixed speed = 0;
    // 0 when the parameters give no speed or it cannot be read.
    return QTGetEffectSpeed(_parameters, &speed) == noErr ? speed : 0;
}

double Kelvo_EffectDesc::qtEffectSpeed() {
    return Fix2X(qtFixEffectSpeed());
}

bool Kelvo_EffectDesc::isRealTimeEffect() {
    // Real time whenever the speed reads as 0, which includes a speed that could not be read,
    // provided parameters exist.
    return _parameters != nullptr && qtFixEffectSpeed() == 0;
}
