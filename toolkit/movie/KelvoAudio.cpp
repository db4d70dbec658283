// Audio stream and channel descriptions, channel layouts and the sound sample description that
// converts between them.
#include "KelvoAudio.h"

#include "KelvoCoreObjectsUtils.h"
#include "KelvoProperties.h"
#include "PlatformCF.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformMemory.h"
#include "PlatformMoviePlayback.h"
#include "PlatformPendingCalls.h"
#include "PlatformPendingDisplayCalls.h"
#include "PlatformProperties.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Characteristic code asked of the media handler in the Media constructor; a handler that reports
// it is taken as sound media.
constexpr OSType kSoundCharacteristic = FOUR_CHAR_CODE("ears");

// Returns a heap record from calloc, so every field starts at 0. Returns null when allocation
// fails. The records made here are released with std::free by their owners below.
template <class T> T* newRecord() {
    T* p = static_cast<T*>(std::calloc(1, sizeof(T)));
    return p;
}

// A double truncated into 32 bits: NaN gives 0, values beyond the range its nearest limit.
int32_t truncToInt32(double v) {
    // NaN is tested before the range checks because it compares false with both limits. trunc then
    // drops the fraction toward zero, so -1.9 gives -1 and 2.7 gives 2.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(std::trunc(v));
}

// An unsigned 16.16 value of a double, clamped to what the field holds.
uint32_t toUnsignedFixed(double v) {
    // Written as !(v > 0) so that NaN, zero and negatives all give 0. 44100.0 scales to
    // 2890137600, which fits; 65536.0 scales to exactly 4294967296 and clamps to 0xFFFFFFFF.
    if (!(v > 0.0)) return 0;
    const double scaled = v * 65536.0;
    if (scaled >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(scaled);
}

// Mode values of SoundSettingsValues: read fills the four outputs, write stores them.
constexpr int kSettingsRead = 0;
constexpr int kSettingsWrite = 1;

// The first child of `type` under `parent`, copied into `out` (at most `size` bytes, the rest
// left 0); a missing child leaves `out` 0.
void readSetting(QTAtomContainer c, QTAtom parent, QTAtomType type, void* out, int32_t size) {
    // Cleared first so that a missing child, or data shorter than `size`, still leaves defined
    // zero bytes for the big-endian loads that follow.
    std::memset(out, 0, size_t(size));
    const QTAtom atom = QTFindChildByIndex(c, parent, type, 1, nullptr);
    if (!atom) return;
    int32_t copied = 0;
    // The true argument lets data shorter than `size` be copied. The status and copied count are
    // not looked at, because the memset has already set the fallback.
    QTCopyAtomDataToPtr(c, atom, true, size, out, &copied);
}

// Replaces the data of the first `type` child when one exists; otherwise inserts a new child at
// index 1. Either way it returns the QuickTime status.
OSErr writeSetting(QTAtomContainer c, QTAtom parent, QTAtomType type, const void* data, int32_t size) {
    const QTAtom atom = QTFindChildByIndex(c, parent, type, 1, nullptr);
    if (atom) return QTSetAtomData(c, atom, size, data);
    return QTInsertChild(c, parent, type, 0, 1, size, data, nullptr);
}

// The sound settings of a container: mode 0 reads all four (each missing one as 0), mode 1
// writes them. -50 for a null container or another mode, -2101 without 'soun'.
OSErr SoundSettingsValues(QTAtomContainer container, uint32_t& format, uint32_t& rate, int16_t& sampleSize,
                          int16_t& channels, int mode) {
    if (!container) return paramErr;
    const QTAtom sound = QTFindChildByIndex(container, kParentAtomIsContainer, kQTSettingsSound, 1, nullptr);
    if (!sound) return cannotFindAtomErr;
    if (mode == kSettingsRead) {
        uint8_t b4[4];
        uint8_t b2[2];
        // Each value is stored big-endian in its atom, so the bytes are decoded with loadBE rather
        // than read as native integers. The sizes 4, 4, 2 and 2 match each field's width.
        readSetting(container, sound, kQTSettingsSoundFormat, b4, 4);
        format = platform::loadBE32(b4);
        readSetting(container, sound, kQTSettingsSoundRate, b4, 4);
        rate = platform::loadBE32(b4);
        readSetting(container, sound, kQTSettingsSoundSize, b2, 2);
        sampleSize = int16_t(platform::loadBE16(b2));
        readSetting(container, sound, kQTSettingsSoundChannels, b2, 2);
        channels = int16_t(platform::loadBE16(b2));
        return noErr;
    }
    if (mode != kSettingsWrite) return paramErr;
    uint8_t b4[4];
    uint8_t b2[2];
    platform::storeBE32(b4, format);
    // Writes go in the order format, rate, size, channels and stop at the first failure, so
    // settings written before it stay changed.
    OSErr err = writeSetting(container, sound, kQTSettingsSoundFormat, b4, 4);
    if (err != noErr) return err;
    platform::storeBE32(b4, rate);
    if ((err = writeSetting(container, sound, kQTSettingsSoundRate, b4, 4)) != noErr) return err;
    platform::storeBE16(b2, uint16_t(sampleSize));
    if ((err = writeSetting(container, sound, kQTSettingsSoundSize, b2, 2)) != noErr) return err;
    platform::storeBE16(b2, uint16_t(channels));
    return writeSetting(container, sound, kQTSettingsSoundChannels, b2, 2);
}

// Offsets of the sound description's fields.
constexpr Size kVersionOffset = 16;
constexpr Size kChannelsOffset = 24;
constexpr Size kSampleSizeOffset = 26;
constexpr Size kSampleRateOffset = 32;
constexpr Size kSamplesPerPacketOffset = 36;
constexpr Size kBytesPerPacketOffset = 40;
constexpr Size kBytesPerFrameOffset = 44;
constexpr Size kBytesPerSampleOffset = 48;
// Version 2 puts its rate, channels and bits at offsets that versions 0 and 1 use for packet and
// sample sizes (40 and 48 appear in both sets). Every field access below must therefore choose its
// offset by version first.
constexpr Size kV2RateOffset = 40;
constexpr Size kV2ChannelsOffset = 48;
constexpr Size kV2BitsOffset = 56;

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_AudioStreamDescriptor

Kelvo_AudioStreamDescriptor::Kelvo_AudioStreamDescriptor() {
    // A fresh descriptor owns a zeroed record. If allocation fails, `_desc` stays null and the
    // status records memFullErr; each accessor below treats a null record as having nothing to
    // read or write.
    _desc = newRecord<AudioStreamBasicDescription>();
    if (!_desc) _status = memFullErr;
}

Kelvo_AudioStreamDescriptor::Kelvo_AudioStreamDescriptor(const AudioStreamBasicDescription* desc) {
    // A null `desc` leaves the descriptor without a record and without an error status; otherwise
    // the record is copied by value.
    streamDescription(desc);
}

Kelvo_AudioStreamDescriptor::Kelvo_AudioStreamDescriptor(const Kelvo_AudioStreamDescriptor& other)
    : Kelvo_QTObj(other) {
    // An invalid source gives a descriptor with neither a record nor a cookie.
    if (!other.qtObjIsValid()) return;
    streamDescription(other._desc);
    formatMagicCookie(other._cookie.get());
}

Kelvo_AudioStreamDescriptor&
Kelvo_AudioStreamDescriptor::operator=(const Kelvo_AudioStreamDescriptor& other) {
    // The self check matters: reset() frees `_desc` and the cookie, which would then be the very
    // data copied next.
    if (&other == this) return *this;
    reset();
    if (other.qtObjIsValid()) {
        streamDescription(other._desc);
        formatMagicCookie(other._cookie.get());
    }
    return *this;
}

Kelvo_AudioStreamDescriptor::~Kelvo_AudioStreamDescriptor() {
    reset();
}

Kelvo_QTObj* Kelvo_AudioStreamDescriptor::clone() {
    if (!qtObjIsValid()) return nullptr;
    // Allocation is nothrow, so a failed allocation gives null, as an invalid source does. The
    // caller owns any result.
    return new (std::nothrow) Kelvo_AudioStreamDescriptor(*this);
}

bool Kelvo_AudioStreamDescriptor::isA(const char* name) const {
    if (!name) return false;
    // Base names are tried first, so the object also answers true for every name its base accepts.
    // A null name never matches.
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_AudioStreamDescriptor") == 0;
}

void Kelvo_AudioStreamDescriptor::reset() {
    // Leaves the descriptor empty. Calling it again does nothing more, since free(nullptr) and
    // resetting an empty pointer are no-ops.
    std::free(_desc);
    _desc = nullptr;
    _cookie.reset();
}

void Kelvo_AudioStreamDescriptor::streamDescription(const AudioStreamBasicDescription* desc) {
    // The old record is freed before the copy is made, so a null `desc` or a failed allocation
    // leaves no record at all rather than the old one.
    std::free(_desc);
    _desc = nullptr;
    if (!desc) return;
    _desc = newRecord<AudioStreamBasicDescription>();
    if (!_desc) {
        _status = memFullErr;
        return;
    }
    *_desc = *desc;
}

void Kelvo_AudioStreamDescriptor::formatMagicCookie(Handle cookie) {
    // Passing the current cookie back does nothing; resetting first would free the handle that is
    // about to be copied.
    if (cookie == _cookie.get()) return;
    _cookie.reset();
    // A null handle, or one whose master pointer is null, leaves no cookie.
    if (!cookie || !*cookie) return;
    int32_t error = 0;
    _cookie.reset(Kelvo_Utils::HandleCopy(cookie, error));
    // The status is set to whatever error HandleCopy reports, replacing any earlier one.
    _status = error;
}

void Kelvo_AudioStreamDescriptor::formatMagicCookie(const void* data, uint32_t size) {
    // A null pointer clears the cookie whatever `size` is.
    if (!data) {
        _cookie.reset();
        return;
    }
    // Copied before the old cookie goes: `data` may be its bytes.
    int32_t error = 0;
    _cookie.reset(Kelvo_Utils::HandleCopy(static_cast<const char*>(data), size, error));
    _status = error;
}

bool Kelvo_AudioStreamDescriptor::hasCharacteristic(uint32_t flags) const {
    // True when any bit of `flags` is set. Without a record, every flag reads false.
    return _desc && (_desc->mFormatFlags & flags) != 0;
}

void Kelvo_AudioStreamDescriptor::setCharacteristic(uint32_t flags, bool on) {
    // Nothing changes without a record, or when hasCharacteristic already matches `on`.
    if (!_desc || hasCharacteristic(flags) == on) return;
    if (on)
        _desc->mFormatFlags |= flags;
    else
        _desc->mFormatFlags &= ~flags;
}

void Kelvo_AudioStreamDescriptor::isDataFloat(bool on) {
    // Float and signed-integer samples exclude each other. Turning float on clears the signed
    // flag; turning float off leaves the signed flag as it was.
    setCharacteristic(kAudioFormatFlagIsFloat, on);
    if (on) setCharacteristic(kAudioFormatFlagIsSignedInteger, false);
}

void Kelvo_AudioStreamDescriptor::isDataSignedInteger(bool on) {
    setCharacteristic(kAudioFormatFlagIsSignedInteger, on);
    if (on) setCharacteristic(kAudioFormatFlagIsFloat, false);
}

void Kelvo_AudioStreamDescriptor::isDataPacked(bool on) {
    // Packed and aligned-high also exclude each other; only switching one on clears the other.
    setCharacteristic(kAudioFormatFlagIsPacked, on);
    if (on) setCharacteristic(kAudioFormatFlagIsAlignedHigh, false);
}

void Kelvo_AudioStreamDescriptor::isDataAlignedHigh(bool on) {
    setCharacteristic(kAudioFormatFlagIsAlignedHigh, on);
    if (on) setCharacteristic(kAudioFormatFlagIsPacked, false);
}

// Generates a getter and setter pair for each record field. The getter yields 0 without a record.
// The setter ignores the call without a record and rejects 0 with paramErr, keeping the old value,
// so bytesPerPacket(0) leaves mBytesPerPacket unchanged and only sets the status.
#define ASBD_U32_FIELD(getter, member)                                                                       \
    uint32_t Kelvo_AudioStreamDescriptor::getter() const {                                                   \
        return _desc ? _desc->member : 0;                                                                    \
    }                                                                                                        \
    void Kelvo_AudioStreamDescriptor::getter(uint32_t value) {                                               \
        if (!_desc) return;                                                                                  \
        if (value == 0) {                                                                                    \
            _status = paramErr;                                                                              \
            return;                                                                                          \
        }                                                                                                    \
        _desc->member = value;                                                                               \
    }

ASBD_U32_FIELD(dataFormat, mFormatID)
ASBD_U32_FIELD(bytesPerPacket, mBytesPerPacket)
ASBD_U32_FIELD(framesPerPacket, mFramesPerPacket)
ASBD_U32_FIELD(bytesPerFrame, mBytesPerFrame)
ASBD_U32_FIELD(channelsPerFrame, mChannelsPerFrame)
ASBD_U32_FIELD(bitsPerChannel, mBitsPerChannel)

#undef ASBD_U32_FIELD

double Kelvo_AudioStreamDescriptor::sampleRate() const {
    return _desc ? _desc->mSampleRate : 0.0;
}

void Kelvo_AudioStreamDescriptor::sampleRate(double rate) {
    // Without a record the call does nothing and sets no status.
    if (!_desc) return;
    // NaN is no rate either.
    if (!(rate > 0.0)) {
        _status = paramErr;
        return;
    }
    _desc->mSampleRate = rate;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_AudioChannelDescription

Kelvo_AudioChannelDescription::Kelvo_AudioChannelDescription() {
    init();
}

// The given record replaces the defaults set by init(). A null one keeps those defaults: label
// UseCoordinates, rectangular coordinates in meters, all coordinates zero.
Kelvo_AudioChannelDescription::Kelvo_AudioChannelDescription(const AudioChannelDescription* desc) {
    init();
    if (_desc && desc) *_desc = *desc;
}

Kelvo_AudioChannelDescription::Kelvo_AudioChannelDescription(const Kelvo_AudioChannelDescription& other)
    : Kelvo_QTObj(other) {
    init();
    // If the source has no record, the defaults from init() stay.
    if (_desc && other._desc) *_desc = *other._desc;
}

Kelvo_AudioChannelDescription&
Kelvo_AudioChannelDescription::operator=(const Kelvo_AudioChannelDescription& other) {
    // Assignment goes through description(), which first resets to an unknown label, no flags and
    // zero coordinates. Assigning from an object without a record therefore leaves that reset
    // state, not init()'s defaults.
    if (&other != this) description(other._desc);
    return *this;
}

Kelvo_AudioChannelDescription::~Kelvo_AudioChannelDescription() {
    std::free(_desc);
}

void Kelvo_AudioChannelDescription::init() {
    // The new record is allocated before the old one is freed, so on allocation failure any
    // existing record stays and only the status changes.
    AudioChannelDescription* d = newRecord<AudioChannelDescription>();
    if (!d) {
        _status = memFullErr;
        return;
    }
    std::free(_desc);
    _desc = d;
    defaultStatus();
}

void Kelvo_AudioChannelDescription::defaultStatus() {
    if (!_desc) return;
    _desc->mChannelLabel = kAudioChannelLabel_UseCoordinates;
    _desc->mChannelFlags = kAudioChannelFlags_RectangularCoordinates | kAudioChannelFlags_Meters;
    clearCoordinates();
}

void Kelvo_AudioChannelDescription::reset() {
    if (!_desc) return;
    // Unlike defaultStatus(), reset() marks the channel Unknown with no flags, so isUsed() then
    // reports false.
    _desc->mChannelLabel = kAudioChannelLabel_Unknown;
    _desc->mChannelFlags = 0;
    clearCoordinates();
}

Kelvo_QTObj* Kelvo_AudioChannelDescription::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_AudioChannelDescription(*this);
}

bool Kelvo_AudioChannelDescription::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_AudioChannelDescription") == 0;
}

void Kelvo_AudioChannelDescription::description(const AudioChannelDescription* desc) {
    reset();
    if (_desc && desc) *_desc = *desc;
}

void Kelvo_AudioChannelDescription::clearCoordinates() {
    if (!_desc) return;
    for (float& c : _desc->mCoordinates)
        c = 0.0f;
}

uint32_t Kelvo_AudioChannelDescription::label() const {
    // Without a record the label reads as Unknown, which isUsed() counts as unused.
    return _desc ? _desc->mChannelLabel : kAudioChannelLabel_Unknown;
}

void Kelvo_AudioChannelDescription::label(uint32_t value) {
    if (_desc) _desc->mChannelLabel = value;
}

uint32_t Kelvo_AudioChannelDescription::flags() const {
    return _desc ? _desc->mChannelFlags : 0;
}

void Kelvo_AudioChannelDescription::flags(uint32_t value) {
    if (_desc) _desc->mChannelFlags = value;
}

void Kelvo_AudioChannelDescription::coordinatesEnabled(bool on) {
    // Only the label changes: on selects UseCoordinates and off selects Unused; flags and
    // coordinates stay as they are.
    if (!_desc || coordinatesEnabled() == on) return;
    _desc->mChannelLabel = on ? kAudioChannelLabel_UseCoordinates : kAudioChannelLabel_Unused;
}

int Kelvo_AudioChannelDescription::coordinateType() const {
    if (!_desc) return 0;
    // Returns 1 for rectangular, 2 for spherical and 0 for neither. Rectangular is tested first,
    // so it wins when both bits are set.
    if (_desc->mChannelFlags & kAudioChannelFlags_RectangularCoordinates) return 1;
    if (_desc->mChannelFlags & kAudioChannelFlags_SphericalCoordinates) return 2;
    return 0;
}

void Kelvo_AudioChannelDescription::coordinateType(int type) {
    // Asking for the current type returns before anything is cleared, so its coordinates survive.
    // Any type other than 1 or 2 sets paramErr and changes nothing.
    if (!_desc || type == coordinateType()) return;
    uint32_t bit = 0;
    if (type == 1)
        bit = kAudioChannelFlags_RectangularCoordinates;
    else if (type == 2)
        bit = kAudioChannelFlags_SphericalCoordinates;
    else {
        _status = paramErr;
        return;
    }
    // Both coordinate bits are cleared before the chosen one is set, so exactly one of them
    // remains.
    _desc->mChannelFlags &=
        ~(kAudioChannelFlags_RectangularCoordinates | kAudioChannelFlags_SphericalCoordinates);
    _desc->mChannelFlags |= bit;
    // Coordinates of one kind mean nothing in the other.
    clearCoordinates();
}

bool Kelvo_AudioChannelDescription::isCoordinatesUnitMeters() const {
    return _desc && (_desc->mChannelFlags & kAudioChannelFlags_Meters) != 0;
}

void Kelvo_AudioChannelDescription::isCoordinatesUnitMeters(bool on) {
    if (!_desc || isCoordinatesUnitMeters() == on) return;
    if (on)
        _desc->mChannelFlags |= kAudioChannelFlags_Meters;
    else
        _desc->mChannelFlags &= ~kAudioChannelFlags_Meters;
}

float Kelvo_AudioChannelDescription::coordinate(int index) {
    // The index is checked before the record. An out-of-range index therefore sets paramErr even
    // when there is no record, while an in-range index without a record reads 0.
    if (index < 0 || index >= numOfCoordinates) {
        _status = paramErr;
        return 0.0f;
    }
    return _desc ? _desc->mCoordinates[index] : 0.0f;
}

void Kelvo_AudioChannelDescription::coordinate(int index, float value) {
    if (index < 0 || index >= numOfCoordinates) {
        _status = paramErr;
        return;
    }
    if (_desc) _desc->mCoordinates[index] = value;
}

bool Kelvo_AudioChannelDescription::isUsed() const {
    // A channel counts as used unless its label is Unused or Unknown, so any named or coordinate
    // label counts.
    return _desc && _desc->mChannelLabel != kAudioChannelLabel_Unused &&
           _desc->mChannelLabel != kAudioChannelLabel_Unknown;
}

void Kelvo_AudioChannelDescription::isUsed(bool on) {
    // Setting true always chooses UseCoordinates, replacing any named label.
    if (_desc) _desc->mChannelLabel = on ? kAudioChannelLabel_UseCoordinates : kAudioChannelLabel_Unused;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_AudioChannelLayout

Kelvo_AudioChannelLayout::Kelvo_AudioChannelLayout() {
    init();
}

Kelvo_AudioChannelLayout::Kelvo_AudioChannelLayout(const AudioChannelLayout* layout) {
    init();
    // A null layout keeps init()'s defaults.
    if (layout) channelLayout(layout);
}

Kelvo_AudioChannelLayout::Kelvo_AudioChannelLayout(const Kelvo_AudioChannelLayout& other)
    : Kelvo_QTObj(other) {
    // If init() failed there is no header, and copyFrom() copies nothing.
    init();
    copyFrom(other);
}

Kelvo_AudioChannelLayout& Kelvo_AudioChannelLayout::operator=(const Kelvo_AudioChannelLayout& other) {
    if (&other == this) return *this;
    // reset() keeps the header but empties the description list; the self check stops it from
    // emptying the list that is about to be copied.
    reset();
    copyFrom(other);
    return *this;
}

Kelvo_AudioChannelLayout::~Kelvo_AudioChannelLayout() {
    std::free(_header);
}

void Kelvo_AudioChannelLayout::copyFrom(const Kelvo_AudioChannelLayout& other) {
    if (!_header || !other._header) return;
    // The count is taken from the other header as stored, not recounted from the descriptions that
    // follow. Null entries in the other list are skipped.
    _header->mChannelLayoutTag = other._header->mChannelLayoutTag;
    _header->mChannelBitmap = other._header->mChannelBitmap;
    _header->mNumberChannelDescriptions = other._header->mNumberChannelDescriptions;
    auto& list = const_cast<Kelvo_QTObjectsList&>(other._descriptions);
    const int32_t n = list.count();
    for (int32_t i = 0; i < n; ++i)
        if (Kelvo_QTObj* d = list.getObjValueByRef(i)) _descriptions.addObjValue(d);
}

void Kelvo_AudioChannelLayout::init() {
    // The new header is allocated before the old one is freed, so a failure keeps any header
    // already present.
    AudioChannelLayout* h = newRecord<AudioChannelLayout>();
    if (!h) {
        _status = memFullErr;
        return;
    }
    std::free(_header);
    _header = h;
    defaultStatus();
}

void Kelvo_AudioChannelLayout::reset() {
    // The list is emptied even without a header. The header then returns to a stereo tag with no
    // bitmap and no descriptions.
    _descriptions.clear();
    if (!_header) return;
    _header->mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    _header->mChannelBitmap = 0;
    _header->mNumberChannelDescriptions = 0;
}

Kelvo_QTObj* Kelvo_AudioChannelLayout::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_AudioChannelLayout(*this);
}

bool Kelvo_AudioChannelLayout::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_AudioChannelLayout") == 0;
}

void Kelvo_AudioChannelLayout::channelLayout(const AudioChannelLayout* layout) {
    // The record must hold mNumberChannelDescriptions entries after its header, since the loop
    // below reads each one.
    reset();
    if (!_header || !layout) return;
    _header->mChannelLayoutTag = layout->mChannelLayoutTag;
    _header->mChannelBitmap = layout->mChannelBitmap;
    _header->mNumberChannelDescriptions = layout->mNumberChannelDescriptions;
    for (uint32_t i = 0; i < layout->mNumberChannelDescriptions; ++i) {
        auto* d = new (std::nothrow) Kelvo_AudioChannelDescription(&layout->mChannelDescriptions[i]);
        // On allocation failure the loop stops with memFullErr. The descriptions made so far are
        // kept, while the header still holds the full count.
        if (!d) {
            _status = memFullErr;
            return;
        }
        _descriptions.addObjValueByRef(d);
    }
}

Handle Kelvo_AudioChannelLayout::channelLayout() {
    if (!_header) return nullptr;
    const int32_t n = _descriptions.count();
    // The size is the header plus one fixed-size entry per listed object. With a 12-byte header
    // and 20-byte entries, two descriptions give 52 bytes.
    const Size size = Size(kAudioChannelLayoutHeaderSize + uint32_t(n) * sizeof(AudioChannelDescription));
    // The caller owns the returned handle. NewHandleClear zeroes it, so a slot whose object is not
    // a channel description stays all zero instead of being dropped, and later entries keep their
    // positions.
    Handle h = NewHandleClear(size);
    if (!h) {
        _status = MemError();
        return nullptr;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(*h);
    // The count written is the list's current size, not the stored header field, so the bytes
    // agree with the number of entries that follow.
    const uint32_t header[3] = {_header->mChannelLayoutTag, _header->mChannelBitmap, uint32_t(n)};
    std::memcpy(p, header, sizeof header);
    p += kAudioChannelLayoutHeaderSize;
    for (int32_t i = 0; i < n; ++i, p += sizeof(AudioChannelDescription)) {
        Kelvo_QTObj* object = _descriptions.getObjValueByRef(i);
        if (!object || !object->isA("Kelvo_AudioChannelDescription")) continue;
        const AudioChannelDescription* d = static_cast<Kelvo_AudioChannelDescription*>(object)->description();
        if (d) std::memcpy(p, d, sizeof *d);
    }
    return h;
}

uint32_t Kelvo_AudioChannelLayout::channelLayoutTag() const {
    return _header ? _header->mChannelLayoutTag : 0;
}

void Kelvo_AudioChannelLayout::channelLayoutTag(uint32_t tag) {
    if (_header) _header->mChannelLayoutTag = tag;
}

uint32_t Kelvo_AudioChannelLayout::channelBitmap() const {
    return _header ? _header->mChannelBitmap : 0;
}

void Kelvo_AudioChannelLayout::channelBitmap(uint32_t bitmap) {
    if (_header) _header->mChannelBitmap = bitmap;
}

void Kelvo_AudioChannelLayout::useBitmapForMapping(bool on) {
    // Turning either mapping mode off falls back to the stereo tag, not to the previous tag.
    channelLayoutTag(on ? kAudioChannelLayoutTag_UseChannelBitmap : kAudioChannelLayoutTag_Stereo);
}

void Kelvo_AudioChannelLayout::useDescriptionsForMapping(bool on) {
    channelLayoutTag(on ? kAudioChannelLayoutTag_UseChannelDescriptions : kAudioChannelLayoutTag_Stereo);
}

uint32_t Kelvo_AudioChannelLayout::channelsCount() const {
    if (!_header) return 0;
    const uint32_t tag = _header->mChannelLayoutTag;
    // A bitmap layout counts 2 channels here, and a descriptions layout reports its stored count.
    // Any other tag carries its channel count in its low 16 bits, so the stereo tag yields 2.
    if (tag == kAudioChannelLayoutTag_UseChannelBitmap) return 2;
    if (tag == kAudioChannelLayoutTag_UseChannelDescriptions) return _header->mNumberChannelDescriptions;
    return tag & 0xFFFFu;
}

void Kelvo_AudioChannelLayout::channelDescriptions(const Kelvo_List& list) {
    auto& source = const_cast<Kelvo_List&>(list);
    // Its own list is what it would copy: emptying it first would lose every description.
    if (&source == &_descriptions) return;
    // Only objects that answer to Kelvo_AudioChannelDescription are taken. The header count is
    // left as it was, although channelLayout() writes the list's own size.
    _descriptions.clear();
    const int32_t n = source.count();
    for (int32_t i = 0; i < n; ++i) {
        Kelvo_QTObj* object = source.getObjValueByRef(i);
        if (object && object->isA("Kelvo_AudioChannelDescription")) _descriptions.addObjValue(object);
    }
}

uint32_t Kelvo_AudioChannelLayout::addDescription(const AudioChannelDescription& desc) {
    if (!_header) return 0;
    auto* d = new (std::nothrow) Kelvo_AudioChannelDescription(&desc);
    // A failed allocation sets memFullErr, but the call still refreshes the count from the list
    // and returns it, unchanged.
    if (!d)
        _status = memFullErr;
    else
        _descriptions.addObjValueByRef(d);
    _header->mNumberChannelDescriptions = uint32_t(_descriptions.count());
    return _header->mNumberChannelDescriptions;
}

uint32_t Kelvo_AudioChannelLayout::addDescription(Kelvo_AudioChannelDescription& desc) {
    if (!_header) return 0;
    // The header count is refreshed from the list after each addition, so it matches the list's
    // size.
    _descriptions.addObjValue(&desc);
    _header->mNumberChannelDescriptions = uint32_t(_descriptions.count());
    return _header->mNumberChannelDescriptions;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_SndDesc

Kelvo_SndDesc::Kelvo_SndDesc() : Kelvo_SmpDescriptor(kSoundDescriptionV1Size) {
    // Starts as a version 1 description of the version 1 size. The version field at offset 16 is
    // what every field accessor below switches on.
    const int16_t v = 1;
    writeField(kVersionOffset, &v, sizeof v);
}

Kelvo_SndDesc::Kelvo_SndDesc(Kelvo_AudioStreamDescriptor* stream, Kelvo_AudioChannelLayout* layout)
    : Kelvo_SmpDescriptor(-1) {
    // Without a stream the description stays unmade and reports paramErr.
    if (!stream) {
        _status = paramErr;
        return;
    }
    // The layout is serialized into a handle owned here and freed once the create call has
    // returned. The cookie stays owned by the stream and is only borrowed.
    OwnedHandle ownedLayout(layout ? layout->channelLayout() : nullptr);
    Handle layoutBytes = ownedLayout.get();
    Handle cookie = stream->formatMagicCookie();
    SoundDescriptionHandle made = nullptr;
    _status = QTSoundDescriptionCreate(
        stream->streamDescription(),
        layoutBytes ? reinterpret_cast<const AudioChannelLayout*>(*layoutBytes) : nullptr,
        layoutBytes ? ByteCount(GetHandleSize(layoutBytes)) : 0, cookie ? *cookie : nullptr,
        cookie ? ByteCount(GetHandleSize(cookie)) : 0, kQTSoundDescriptionKind_Movie_AnyVersion, &made);
    ownedLayout.reset();
    // The new description is owned from here, so it is freed when it is not adopted. Only success
    // replaces `_desc` and takes its size from the handle.
    OwnedHandle description(reinterpret_cast<Handle>(made));
    if (_status == noErr && description) {
        _desc = std::move(description);
        _descriptorSize = GetHandleSize(_desc.get());
    }
}

Kelvo_SndDesc::Kelvo_SndDesc(SampleDescriptionHandle desc) : Kelvo_SmpDescriptor(desc) {}

Kelvo_SndDesc::Kelvo_SndDesc(const Kelvo_SndDesc& other) : Kelvo_SmpDescriptor(other) {}

Kelvo_SndDesc::Kelvo_SndDesc(Media media, int32_t index) : Kelvo_SmpDescriptor(media, index) {
    // The base constructor loads entry `index`. That entry is kept only when the media handler
    // reports the sound characteristic and a description was loaded; otherwise the object falls
    // back to defaults and reports invalidMedia.
    Boolean sound = false;
    if (media && MediaHasCharacteristic(GetMediaHandler(media), kSoundCharacteristic, &sound) == noErr &&
        sound && _desc)
        return;
    defaultStatus();
    _status = invalidMedia;
}

Kelvo_SndDesc::Kelvo_SndDesc(QTAtomContainer settings) : Kelvo_SndDesc() {
    // Delegating to the default constructor gives a version 1 description first. A null container
    // leaves that default with no error.
    if (!settings || !_desc) return;
    uint32_t format = 0, rate = 0;
    int16_t size = 0, channels = 0;
    _status = SoundSettingsValues(settings, format, rate, size, channels, kSettingsRead);
    if (_status != noErr) return;
    // The four values are applied to the version 1 fields. The rate is 16.16 fixed point, so a
    // stored 0xAC440000 sets 44100 Hz.
    dataFormat(format);
    qtFixSndRate(rate);
    qtSndBits(size);
    qtSndChannels(channels);
    // Some older formats with some sizes ('NONE' of 24 bits, 'twos' of 12) are read by other
    // readers as another kind than ours: such settings are written as the kind we read them as,
    // the way a description made from that stream writes it.
    if (platform::soundDescriptionReadAlike(handle())) return;
    // dataStreamDesc() returns a caller-owned object, held here until remake() has used its
    // record.
    std::unique_ptr<Kelvo_AudioStreamDescriptor> kind(dataStreamDesc());
    if (!kind) {
        _status = noErr; // incomplete settings say no kind: they are kept as they are
        return;
    }
    _status = remake(*kind->streamDescription(), nullptr);
}

Kelvo_SndDesc::~Kelvo_SndDesc() = default;

Kelvo_QTObj* Kelvo_SndDesc::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_SndDesc(*this);
}

bool Kelvo_SndDesc::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_SmpDescriptor::isA(name) || std::strcmp(name, "Kelvo_SndDesc") == 0;
}

int16_t Kelvo_SndDesc::version() const {
    // Returns -1 when the field cannot be read; every accessor below treats a negative version as
    // nothing to read or write.
    int16_t v = -1;
    return readField(kVersionOffset, &v, sizeof v) ? v : int16_t(-1);
}

int32_t Kelvo_SndDesc::descVersion() {
    return version();
}

bool Kelvo_SndDesc::copy(const Kelvo_SmpDescriptor& other) {
    // Only another sound description is copied; any other sample description is refused and this
    // one stays unchanged.
    if (!other.isA("Kelvo_SndDesc")) return false;
    return Kelvo_SmpDescriptor::copy(other);
}

bool Kelvo_SndDesc::copy(SampleDescriptionHandle desc) {
    if (!Kelvo_SmpDescriptor::copy(desc)) return false;
    // After the base copy, the decompression extension is kept. A description without one clears
    // any old extension, and the status is reset to noErr, because lacking it is not a failure.
    OwnedHandle extension;
    if (GetSoundDescriptionExtension(handle(), extension.out(), kSoundDescriptionExtension_Decompression) ==
        noErr) {
        _extension = std::move(extension);
    } else {
        _extension.reset();
        _status = noErr;
    }
    return true;
}

int32_t Kelvo_SndDesc::FillQTAtomSettings(QTAtomContainer settings) {
    // Without a description the current status is returned and the container is left untouched.
    if (!_desc) return _status;
    if (!settings) return _status = paramErr;
    // Values come from the version-aware accessors. For a version 2 description, the 32-bit
    // channel and bit counts are narrowed to 16 bits, and the double rate is converted to 16.16.
    uint32_t format = dataFormat();
    uint32_t rate = qtFixSndRate();
    int16_t size = int16_t(qtSndBits());
    int16_t channels = int16_t(qtSndChannels());
    return _status = SoundSettingsValues(settings, format, rate, size, channels, kSettingsWrite);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_SndDesc: fields by version

int32_t Kelvo_SndDesc::qtSndChannels() {
    const int16_t v = version();
    if (v < 0) return 0;
    // Version 2 keeps a 32-bit count at its own offset; versions 0 and 1 keep a 16-bit count.
    if (v == 2) return int32_t(field32(kV2ChannelsOffset));
    int16_t n = 0;
    readField(kChannelsOffset, &n, sizeof n);
    return n;
}

void Kelvo_SndDesc::qtSndChannels(int16_t channels) {
    const int16_t v = version();
    if (v < 0) return;
    if (v == 2) {
        // Widened for version 2's 32-bit field; a negative version writes nothing.
        const int32_t wide = channels;
        writeField(kV2ChannelsOffset, &wide, sizeof wide);
    } else {
        writeField(kChannelsOffset, &channels, sizeof channels);
    }
}

int32_t Kelvo_SndDesc::qtSndBits() {
    const int16_t v = version();
    if (v < 0) return 0;
    if (v == 2) return int32_t(field32(kV2BitsOffset));
    int16_t n = 0;
    readField(kSampleSizeOffset, &n, sizeof n);
    return n;
}

void Kelvo_SndDesc::qtSndBits(int16_t bits) {
    const int16_t v = version();
    if (v < 0) return;
    if (v == 2) {
        const int32_t wide = bits;
        writeField(kV2BitsOffset, &wide, sizeof wide);
    } else {
        writeField(kSampleSizeOffset, &bits, sizeof bits);
    }
}

double Kelvo_SndDesc::v2Rate() {
    double rate = 0.0;
    // Read as the raw bytes of a double; gives 0.0 when the field cannot be read.
    readField(kV2RateOffset, &rate, sizeof rate);
    return rate;
}

uint32_t Kelvo_SndDesc::qtFixSndRate() {
    const int16_t v = version();
    if (v < 0) return 0;
    // Version 2 holds the rate as a double and converts it to 16.16 through toUnsignedFixed,
    // clamping at 0xFFFFFFFF. Versions 0 and 1 store 16.16 directly.
    if (v == 2) return toUnsignedFixed(v2Rate());
    return field32(kSampleRateOffset);
}

void Kelvo_SndDesc::qtFixSndRate(uint32_t rate) {
    const int16_t v = version();
    if (v < 0) return;
    if (v == 2) {
        // Converts 16.16 to a double: 0xAC440000 / 65536 gives 44100.0.
        const double r = double(rate) / 65536.0;
        writeField(kV2RateOffset, &r, sizeof r);
    } else {
        writeField(kSampleRateOffset, &rate, sizeof rate);
    }
}

int32_t Kelvo_SndDesc::qtSndRate() {
    const int16_t v = version();
    if (v < 0) return 0;
    // Version 2's double goes through truncToInt32, so 44100.7 reads as 44100 and NaN as 0.
    if (v == 2) return truncToInt32(v2Rate());
    // The field is unsigned: rates from 32768 up read as such.
    return int32_t(field32(kSampleRateOffset) >> 16);
}

void Kelvo_SndDesc::qtSndRate(int32_t rate) {
    const int16_t v = version();
    if (v < 0) return;
    if (v == 2) {
        // Version 2 takes any int32 rate as a double, with no range limit.
        const double r = rate;
        writeField(kV2RateOffset, &r, sizeof r);
        return;
    }
    // An unsigned 16.16 field holds whole rates up to 65535; a larger one would wrap into a
    // different rate.
    if (rate < 0 || rate > 0xFFFF) {
        _status = paramErr;
        return;
    }
    // Only whole rates are stored: 48000 becomes 0xBB800000 with a zero fraction.
    const uint32_t fixed = uint32_t(rate) << 16;
    writeField(kSampleRateOffset, &fixed, sizeof fixed);
}

uint32_t Kelvo_SndDesc::version1Field(Size offset) {
    // Only version 1 has these four fields. Version 2 uses offsets 40 and 48 for rate and
    // channels, so other versions read 0 and ignore writes.
    return version() == 1 ? field32(offset) : 0;
}

void Kelvo_SndDesc::version1Field(Size offset, uint32_t value) {
    if (version() == 1) writeField(offset, &value, sizeof value);
}

uint32_t Kelvo_SndDesc::field32(Size offset) {
    uint32_t v = 0;
    // Returns 0 for a field that cannot be read.
    return readField(offset, &v, sizeof v) ? v : 0;
}

uint32_t Kelvo_SndDesc::qtSamplesPerPacket() {
    return version1Field(kSamplesPerPacketOffset);
}
void Kelvo_SndDesc::qtSamplesPerPacket(uint32_t n) {
    version1Field(kSamplesPerPacketOffset, n);
}
uint32_t Kelvo_SndDesc::qtBytesPerPacket() {
    return version1Field(kBytesPerPacketOffset);
}
void Kelvo_SndDesc::qtBytesPerPacket(uint32_t n) {
    version1Field(kBytesPerPacketOffset, n);
}
uint32_t Kelvo_SndDesc::qtBytesPerFrame() {
    return version1Field(kBytesPerFrameOffset);
}
void Kelvo_SndDesc::qtBytesPerFrame(uint32_t n) {
    version1Field(kBytesPerFrameOffset, n);
}
uint32_t Kelvo_SndDesc::qtBytesPerSample() {
    return version1Field(kBytesPerSampleOffset);
}
void Kelvo_SndDesc::qtBytesPerSample(uint32_t n) {
    version1Field(kBytesPerSampleOffset, n);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_SndDesc: through the description's properties

namespace {

// Selects property `id` of the description; false (with the accessor's status in `status`) when
// it cannot be read.
bool selectProperty(Kelvo_PropertySoundDesc& property, OSType id, int32_t& status) {
    if (!property.qtObjIsValid() || !property.getInfo(id)) {
        status = property.Error();
        return false;
    }
    return true;
}

} // namespace

Kelvo_AudioStreamDescriptor* Kelvo_SndDesc::dataStreamDesc() {
    // Returns a new, caller-owned descriptor, or null with the reason in the status.
    if (failedToBeMade()) return nullptr;
    Kelvo_PropertySoundDesc property(handle());
    if (!selectProperty(property, kQTSoundDescriptionPropertyID_AudioStreamBasicDescription, _status))
        return nullptr;
    // The value is read into a record of its own size only.
    if (property.valueSize() != sizeof(AudioStreamBasicDescription)) {
        _status = kQTPropertyBadValueSizeErr;
        return nullptr;
    }
    AudioStreamBasicDescription asbd{};
    // A short read counts as a failure, and the property's error becomes the status.
    if (property.getValue(&asbd) != sizeof asbd) {
        _status = property.Error();
        return nullptr;
    }
    std::unique_ptr<Kelvo_AudioStreamDescriptor> stream;
    // Any failure of makeOwned is reported as memFullErr.
    if (makeOwned(stream, &asbd) != noErr) {
        _status = memFullErr;
        return nullptr;
    }
    if (!stream->qtObjIsValid()) {
        _status = stream->Error();
        return nullptr;
    }
    // A second accessor reads the cookie; its absence or a failed read is not an error, and the
    // stream is then returned without one. formatMagicCookie copies the bytes through HandleCopy,
    // so freeing `bytes` here leaves the stream's copy intact.
    Kelvo_PropertySoundDesc cookie(handle());
    if (cookie.getInfo(kQTSoundDescriptionPropertyID_MagicCookie) && cookie.valueSize() != 0) {
        OwnedHandle bytes(cookie.getValue());
        if (bytes) stream->formatMagicCookie(bytes.get());
    }
    return stream.release();
}

int32_t Kelvo_SndDesc::dataStreamDesc(Kelvo_AudioStreamDescriptor* stream) {
    int32_t status = 0;
    if (!Kelvo_QTObj::isValidInstance(stream, status, false) || !stream->qtObjIsValid()) {
        // The status comes from the stream's own error or from isValidInstance. It is forced to
        // paramErr when both give 0, so a rejected stream never reports success.
        _status = stream ? stream->Error() : status;
        if (_status == 0) _status = paramErr;
        return _status;
    }
    if (!_desc) return _status = memFullErr;
    // The description is made again from the stream, as the stream constructor makes one: its
    // fields alone could not say every kind of sample (version 1 has no flags). The copy of
    // the description is what a failure puts back.
    const Handle h = _desc.get();
    // Snapshot of the bytes and size, taken before remake() overwrites the handle in place.
    const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(*h),
                                      reinterpret_cast<const uint8_t*>(*h) + GetHandleSize(h));
    const int32_t sizeBefore = _descriptorSize;
    Handle cookie = stream->formatMagicCookie();
    _status = remake(*stream->streamDescription(), cookie);
    // A failed remake, or a stream without a cookie, ends here. remake() writes `_desc` only once
    // it has a new description.
    if (_status != noErr || !cookie) return _status;
    // Codec data the description did not keep (linear PCM's saying another byte order than the
    // stream) is not written back through the property either.
    OwnedHandle kept;
    // The property write happens only when the rebuilt description holds exactly the stream's
    // cookie bytes as its decompression extension. A missing or differing extension returns
    // success, leaving the description as remake() made it.
    if (GetSoundDescriptionExtension(handle(), kept.out(), kSoundDescriptionExtension_Decompression) !=
            noErr ||
        GetHandleSize(kept.get()) != GetHandleSize(cookie) ||
        std::memcmp(*kept.get(), *cookie, size_t(GetHandleSize(cookie))) != 0)
        return _status = noErr;
    // The codec data goes through its property as well, which may keep it elsewhere.
    Kelvo_PropertySoundDesc property(handle());
    if (selectProperty(property, kQTSoundDescriptionPropertyID_MagicCookie, _status) &&
        !property.setValue(*cookie, uint32_t(GetHandleSize(cookie))))
        _status = property.Error();
    // On failure the old bytes and size are put back. If the handle cannot be resized back, the
    // remade contents stay and only the error is returned.
    if (_status != noErr) {
        SetHandleSize(h, Size(before.size()));
        if (MemError() == noErr) {
            std::memcpy(*h, before.data(), before.size());
            _descriptorSize = sizeBefore;
        }
    }
    return _status;
}

int32_t Kelvo_SndDesc::remake(const AudioStreamBasicDescription& stream, Handle cookie) {
    const SoundDescriptionHandle old = handle();
    // The layout stays when it maps the stream's channels; codec data stays for a compressed
    // stream given none (linear PCM carries only its byte order there, which the stream says).
    OwnedHandle layout, wave;
    // Short-circuiting means the extension is dereferenced only when it was found. A stereo layout
    // kept for a mono stream is dropped here because 2 differs from 1.
    if (GetSoundDescriptionExtension(old, layout.out(), kSoundDescriptionExtension_ChannelLayout) != noErr ||
        platform::audioChannelLayoutChannels(reinterpret_cast<const AudioChannelLayout*>(*layout.get()),
                                             ByteCount(GetHandleSize(layout.get()))) !=
            stream.mChannelsPerFrame)
        layout.reset();
    // Linear PCM never takes the old extension. A compressed stream given no cookie reuses the old
    // one, borrowed from `wave` for the create call.
    if (!cookie && stream.mFormatID != kAudioFormatLinearPCM &&
        GetSoundDescriptionExtension(old, wave.out(), kSoundDescriptionExtension_Decompression) == noErr)
        cookie = wave.get();
    // The layout record is read through an aligned copy of at least its own size.
    std::unique_ptr<AudioChannelLayout, decltype(&std::free)> record(nullptr, &std::free);
    const Size layoutSize = layout ? GetHandleSize(layout.get()) : 0;
    if (layout) {
        // calloc zero-fills whatever part of AudioChannelLayout a short record lacks, and free is
        // the deleter paired with it.
        record.reset(static_cast<AudioChannelLayout*>(
            std::calloc(1, std::max<size_t>(size_t(layoutSize), sizeof(AudioChannelLayout)))));
        if (!record) return memFullErr;
        std::memcpy(record.get(), *layout.get(), size_t(layoutSize));
    }
    SoundDescriptionHandle made = nullptr;
    const OSStatus err = QTSoundDescriptionCreate(
        &stream, record.get(), ByteCount(layoutSize), cookie ? *cookie : nullptr,
        cookie ? ByteCount(GetHandleSize(cookie)) : 0, kQTSoundDescriptionKind_Movie_AnyVersion, &made);
    // Owned at once, so every return below frees the new description.
    OwnedHandle fresh(reinterpret_cast<Handle>(made));
    if (err != noErr) return err;
    if (!fresh) return memFullErr;
    // The samples stay where they were: the data reference index is the description's own.
    if (GetHandleSize(reinterpret_cast<Handle>(old)) >= 16)
        std::memcpy(*fresh.get() + 14, reinterpret_cast<const char*>(*old) + 14, 2);
    // `_desc` is resized and overwritten rather than replaced, so the Handle value that handle()
    // returns stays the same. A failed resize returns before any byte is copied.
    const Size size = GetHandleSize(fresh.get());
    SetHandleSize(_desc.get(), size);
    if (MemError() != noErr) return memFullErr;
    std::memcpy(*_desc.get(), *fresh.get(), size_t(size));
    _descriptorSize = size;
    return noErr;
}

Kelvo_AudioChannelLayout* Kelvo_SndDesc::channelLayout() {
    if (failedToBeMade()) return nullptr;
    Kelvo_PropertySoundDesc property(handle());
    if (!selectProperty(property, kQTSoundDescriptionPropertyID_AudioChannelLayout, _status)) return nullptr;
    // The layout counts its own descriptions: the value must hold them all.
    const uint32_t size = property.valueSize();
    // A value shorter than the 12-byte header cannot even hold the count.
    if (size < kAudioChannelLayoutHeaderSize) {
        _status = kQTPropertyBadValueSizeErr;
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (!bytes) {
        _status = memFullErr;
        return nullptr;
    }
    if (property.getValue(bytes.get()) != size) {
        _status = property.Error() ? property.Error() : int32_t(kQTPropertyBadValueSizeErr);
        return nullptr;
    }
    uint32_t count = 0;
    // The count is the third 32-bit header word, after the tag and bitmap, and is read from the
    // byte buffer with memcpy.
    std::memcpy(&count, bytes.get() + 8, sizeof count);
    // Compared by division so that a huge count cannot overflow a multiplication. A 52-byte value
    // allows (52 - 12) / 20 = 2 entries, so a count of 3 is rejected.
    if ((size - kAudioChannelLayoutHeaderSize) / sizeof(AudioChannelDescription) < count) {
        _status = kQTPropertyBadValueSizeErr;
        return nullptr;
    }
    // The record is read through an aligned copy of at least its own size.
    const size_t copySize = size < sizeof(AudioChannelLayout) ? sizeof(AudioChannelLayout) : size;
    // A 12-byte header-only value still yields a full zeroed record, whose description slot the
    // layout constructor does not read when the count is 0.
    AudioChannelLayout* record = static_cast<AudioChannelLayout*>(std::calloc(1, copySize));
    if (!record) {
        _status = memFullErr;
        return nullptr;
    }
    std::memcpy(record, bytes.get(), size);
    std::unique_ptr<Kelvo_AudioChannelLayout> layout(new (std::nothrow) Kelvo_AudioChannelLayout(record));
    // The layout object has already copied the header and each description by value, so the
    // temporary record is freed at once.
    std::free(record);
    if (!layout) {
        _status = memFullErr;
        return nullptr;
    }
    if (!layout->qtObjIsValid()) {
        _status = layout->Error();
        return nullptr;
    }
    // The caller owns the returned layout.
    return layout.release();
}

int32_t Kelvo_SndDesc::channelLayout(Kelvo_AudioChannelLayout* layout) {
    int32_t status = 0;
    if (!Kelvo_QTObj::isValidInstance(layout, status, false) || !layout->qtObjIsValid()) {
        _status = layout ? layout->Error() : status;
        if (_status == 0) _status = paramErr;
        return _status;
    }
    // The layout is serialized into an owned handle; if that fails, the layout's own error is
    // returned.
    OwnedHandle bytes(layout->channelLayout());
    if (!bytes) return _status = layout->Error();
    // A layout of other channels than the description's would have readers take the samples
    // for another number of channels.
    const int32_t channels = qtSndChannels();
    // The check is skipped when the description reports no channels. A 2-channel description given
    // a 6-channel layout returns paramErr and stays unchanged.
    if (channels > 0 &&
        platform::audioChannelLayoutChannels(reinterpret_cast<const AudioChannelLayout*>(*bytes.get()),
                                             ByteCount(GetHandleSize(bytes.get()))) != uint32_t(channels))
        return _status = paramErr;
    // Cleared first because selectProperty writes the status only on failure; otherwise an earlier
    // error would be returned after a successful write.
    _status = noErr;
    Kelvo_PropertySoundDesc property(handle());
    if (selectProperty(property, kQTSoundDescriptionPropertyID_AudioChannelLayout, _status) &&
        !property.setValue(*bytes.get(), uint32_t(GetHandleSize(bytes.get()))))
        _status = property.Error();
    return _status;
}

int32_t Kelvo_SndDesc::settingsToString(char*& text) {
    // `text` is null on every early return and is filled only by the conversion.
    text = nullptr;
    if (failedToBeMade()) return _status;
    Kelvo_PropertySoundDesc property(handle());
    if (!selectProperty(property, kQTSoundDescriptionPropertyID_SummaryString, _status)) return _status;
    CFStringRef string = nullptr;
    if (property.valueSize() != sizeof string) return _status = kQTPropertyBadValueSizeErr;
    if (property.getValue(&string) != sizeof string) return _status = property.Error();
    // Whether the fetched string must be released comes from the property's flags, and the
    // conversion helper is told so.
    const bool release = (property.propertyFlags() & kComponentPropertyFlagValueMustBeReleased) != 0;
    return _status = Kelvo_Utils::CFStringToCString(string, text, release);
}

uint32_t Kelvo_SndDesc::bitRate() {
    // Reads no object status and writes none: any failure, including a missing description, yields
    // 0.
    Kelvo_PropertySoundDesc property(handle());
    int32_t status = 0;
    uint32_t rate = 0;
    if (!selectProperty(property, kQTSoundDescriptionPropertyID_BitRate, status) ||
        property.valueSize() != sizeof rate || property.getValue(&rate) != sizeof rate)
        return 0;
    return rate;
}
