// Graphics modes with their op colour, colour helpers and colour ranges.
#include "KelvoGraphicsMode.h"

#include "KelvoGraphicsSources.h"
#include "PlatformEndian.h"
#include "PlatformGraphicsImport.h"
#include "PlatformMovies.h"

#include <new>

using kelvo_graphics::SourceKind;

namespace {

// Exchanges the two bytes of each 16-bit channel; doing it twice gives back the colour, so one
// routine serves both byte orders.
void swapColor(RGBColor& c) {
    c.red = platform::swap16(c.red);
    c.green = platform::swap16(c.green);
    c.blue = platform::swap16(c.blue);
}

} // namespace

Kelvo_GraphicsMode::Kelvo_GraphicsMode(Kelvo_QTObj* object) {
    initWithObject(object);
}

Kelvo_GraphicsMode::Kelvo_GraphicsMode(ComponentInstance importer) {
    // Only a non-null importer is read, and its drawing mode and op colour go straight into the
    // record; the call's result is not kept as a status.
    if (importer) GraphicsImportGetGraphicsMode(importer, &_record.graphicsMode, &_record.opColor);
}

void Kelvo_GraphicsMode::defaultStatus() {
    // The default is mode 0 with a black op colour.
    _record = ModifierTrackGraphicsModeRecord{0, {0, 0, 0}};
}

void Kelvo_GraphicsMode::copy(Kelvo_QTObj& other) {
    if (&other != this) initWithObject(&other);
}

Kelvo_QTObj* Kelvo_GraphicsMode::clone() {
    // An invalid object clones to null, and so does a failed allocation, since the nothrow new
    // returns null.
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_GraphicsMode(*this);
}

void Kelvo_GraphicsMode::_fromMedia(Media media) {
    int32_t mode = 0;
    RGBColor color{0, 0, 0};
    // A media that is null or has no visual characteristic resets the record to its default
    // instead of keeping the previous one.
    if (!kelvo_graphics::mediaDrawingMode(media, mode, color)) {
        defaultStatus();
        return;
    }
    _record.graphicsMode = mode;
    _record.opColor = color;
}

void Kelvo_GraphicsMode::initWithMedia(Kelvo_QTObj& media) {
    // Any object that is not a media wrapper is passed on as a null media, which gives the default
    // record.
    _fromMedia(media.isA("Kelvo_Media") ? static_cast<Media>(media.qtObjReference()) : nullptr);
}

void Kelvo_GraphicsMode::initWithObject(Kelvo_QTObj* object) {
    // An object that fails the validity check resets the record to its default.
    if (!isValidInstance(object, _status, false)) {
        defaultStatus();
        return;
    }
    // Another graphics mode hands over its record directly; this test runs before the source kinds
    // are looked at.
    if (object->isA(qtObjName())) {
        _record = static_cast<Kelvo_GraphicsMode*>(object)->_record;
        return;
    }
    switch (kelvo_graphics::kindOf(*object)) {
    case SourceKind::Track: {
        auto track = static_cast<Track>(object->qtObjReference());
        // A track reads the mode of its media, and a null track gives the default.
        _fromMedia(track ? GetTrackMedia(track) : nullptr);
        return;
    }
    case SourceKind::Media:
        _fromMedia(static_cast<Media>(object->qtObjReference()));
        return;
    // Movies and unrecognised objects fall through to the default record.
    case SourceKind::Movie:
    case SourceKind::None:
        break;
    }
    defaultStatus();
}

Kelvo_GraphicsMode& Kelvo_GraphicsMode::operator=(const Kelvo_GraphicsMode& other) {
    copy(const_cast<Kelvo_GraphicsMode&>(other));
    return *this;
}

Kelvo_GraphicsMode& Kelvo_GraphicsMode::operator=(ComponentInstance importer) {
    if (!importer) {
        defaultStatus();
        return *this;
    }
    // Unlike the constructor, a null importer here resets the record to its default.
    GraphicsImportGetGraphicsMode(importer, &_record.graphicsMode, &_record.opColor);
    return *this;
}

Kelvo_GraphicsMode& Kelvo_GraphicsMode::operator=(Track track) {
    _fromMedia(track ? GetTrackMedia(track) : nullptr);
    return *this;
}

Kelvo_GraphicsMode& Kelvo_GraphicsMode::operator=(Media media) {
    _fromMedia(media);
    return *this;
}

bool Kelvo_GraphicsMode::operator==(const Kelvo_GraphicsMode& other) const {
    if (&other == this) return true;
    // Two modes are equal when the mode number and every op-colour channel match.
    return _record.graphicsMode == other._record.graphicsMode &&
           Kelvo_EqualColor(&_record.opColor, &other._record.opColor);
}

void Kelvo_GraphicsMode::NtoB(ModifierTrackGraphicsModeRecord& record) {
    // The mode is swapped as a 32-bit word through an unsigned cast, so the sign bit moves with
    // its byte.
    record.graphicsMode = int32_t(platform::swap32(uint32_t(record.graphicsMode)));
    swapColor(record.opColor);
}

ModifierTrackGraphicsModeRecord Kelvo_GraphicsMode::nativeToBig() const {
    // Works on a copy, so the object's own record stays in native order.
    ModifierTrackGraphicsModeRecord r = _record;
    NtoB(r);
    return r;
}

bool Kelvo_EqualColor(const RGBColor* a, const RGBColor* b) {
    // A null on either side compares unequal, even when both are null.
    if (!a || !b) return false;
    return a->red == b->red && a->green == b->green && a->blue == b->blue;
}

RGBColor* Kelvo_ColorCopy(RGBColor* dst, const RGBColor* src) {
    if (dst && src) {
        dst->red = src->red;
        dst->green = src->green;
        dst->blue = src->blue;
    }
    // dst is returned whether or not anything was copied, so a null src leaves dst untouched.
    return dst;
}

void Kelvo_ColorRange::defaultStatus() {
    _start = RGBColor{0, 0, 0};
    // The default range spans every 16-bit channel value, from black at 0 to white at 65535.
    _end = RGBColor{65535, 65535, 65535};
}

Kelvo_QTObj* Kelvo_ColorRange::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) Kelvo_ColorRange(*this);
}

Kelvo_ColorRange& Kelvo_ColorRange::operator=(const Kelvo_ColorRange& other) {
    if (&other != this) {
        _start = other._start;
        _end = other._end;
    }
    return *this;
}

bool Kelvo_ColorRange::operator==(const Kelvo_ColorRange& other) const {
    return Kelvo_EqualColor(&_start, &other._start) && Kelvo_EqualColor(&_end, &other._end);
}

void Kelvo_ColorRange::NtoB(Kelvo_ColorRange& range) {
    swapColor(range._start);
    swapColor(range._end);
}

Kelvo_ColorRange Kelvo_ColorRange::nativeToBig() const {
    // Only the copy is swapped; the range itself keeps native order.
    Kelvo_ColorRange r(*this);
    NtoB(r);
    return r;
}
