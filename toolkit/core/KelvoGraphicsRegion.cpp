// The toolkit's owned clip region, built from shapes, worlds, pictures and movie objects.
#include "KelvoGraphicsRegion.h"

#include "KelvoGraphicsSources.h"
#include "PlatformMoviePlayback.h"
#include "PlatformMovies.h"
#include "PlatformSequenceGrabber.h"
#include "PlatformPictures.h"
#include "PlatformEndian.h"
#include "PlatformGraphicsImport.h"
#include "PlatformMemory.h"

#include <cstring>
#include <new>

using kelvo_graphics::SourceKind;

namespace {

// The flat form's first word counts its bytes: that many bytes' worth of 16-bit words (never
// more than the handle holds) have their two bytes exchanged.
void swapFlatRegion(RgnHandle region, bool dataIsNative) {
    if (!region) return;
    // The region is flattened into a scratch handle, swapped there and rebuilt into the same
    // region, and the scratch handle is disposed of on every path after it is made.
    Handle h = NewHandle(0);
    if (!h) return;
    RgnToHandle(region, h);
    Size size = GetHandleSize(h);
    if (size > 0) {
        HLock(h);
        auto* bytes = reinterpret_cast<uint8_t*>(*h);
        uint16_t first;
        std::memcpy(&first, bytes, 2);
        // When converting from big-endian, the count is itself still big-endian and is converted
        // before use; from native it is read as it is. Example: a count of 28 bytes gives 14 words
        // swapped, capped at half the handle's size.
        auto declared = int16_t(dataIsNative ? first : EndianU16_BtoN(first));
        int32_t words = declared / 2;
        if (words > size / 2) words = size / 2;
        for (int32_t i = 0; i < words; ++i)
            std::swap(bytes[2 * i], bytes[2 * i + 1]);
        HandleToRgn(h, region);
        HUnlock(h);
    }
    DisposeHandle(h);
}

RgnHandle convertedCopy(RgnHandle region, bool dataIsNative) {
    if (!region) return nullptr;
    // The copy belongs to the caller; a failed NewRgn gives null.
    RgnHandle copy = NewRgn();
    if (!copy) return nullptr;
    CopyRgn(region, copy);
    swapFlatRegion(copy, dataIsNative);
    return copy;
}

} // namespace

Kelvo_Region::Kelvo_Region() {
    _region = NewRgn();
    if (!_region) _status = MemError();
}

Kelvo_Region::Kelvo_Region(const Kelvo_Region& other) : Kelvo_QTObj(other) {
    _region = NewRgn();
    if (!_region) {
        _status = MemError();
        return;
    }
    // A source holding no region leaves this one empty but valid.
    if (other._region) CopyRgn(other._region, _region);
}

Kelvo_Region::Kelvo_Region(ComponentInstance importer) {
    if (!importer) {
        _status = paramErr;
        return;
    }
    _status = GraphicsImportGetClip(importer, &_region);
}

Kelvo_Region::Kelvo_Region(Kelvo_QTObj* object) {
    initWithObject(object);
}

Kelvo_Region::~Kelvo_Region() {
    if (_region) DisposeRgn(_region);
}

void Kelvo_Region::reset() {
    // Clearing after disposal keeps a later reset or the destructor from disposing of the same
    // handle again.
    if (_region) DisposeRgn(_region);
    _region = nullptr;
}

void Kelvo_Region::defaultStatus() {
    reset();
    // Any earlier status is cleared before the new empty region is made, so only a failed
    // allocation leaves one.
    _status = 0;
    _region = NewRgn();
    if (!_region) _status = MemError();
}

void Kelvo_Region::copy(Kelvo_QTObj& other) {
    if (&other != this) initWithObject(&other);
}

Kelvo_QTObj* Kelvo_Region::clone() {
    if (!qtObjIsValid()) return nullptr;
    // Copy construction makes a fresh region; the result is null when this object has no region or
    // memory runs out.
    return new (std::nothrow) Kelvo_Region(*this);
}

void Kelvo_Region::_fromMovie(Movie movie) {
    // Only a source with visual media gives a clip; otherwise _region stays null, because every
    // caller resets it first.
    if (kelvo_graphics::movieHasVideo(movie)) _region = GetMovieClipRgn(movie);
}

void Kelvo_Region::_fromTrack(Track track) {
    if (kelvo_graphics::trackHasVideo(track)) _region = GetTrackClipRgn(track);
}

void Kelvo_Region::_fromMedia(Media media) {
    if (!kelvo_graphics::mediaHasVideo(media)) return;
    // A media's clip is its track's clip; a media without a track leaves no region.
    if (Track track = GetMediaTrack(media)) _region = GetTrackClipRgn(track);
}

void Kelvo_Region::initWithObject(Kelvo_QTObj* object) {
    // An object that fails the validity check gives a new empty region.
    if (!isValidInstance(object, _status, false)) {
        defaultStatus();
        return;
    }
    if (object->isA(qtObjName())) {
        auto* other = static_cast<Kelvo_Region*>(object);
        // Equal regions are left as they are; otherwise a fresh empty region receives a copy of
        // the other's.
        if (_region && other->_region && EqualRgn(_region, other->_region)) return;
        defaultStatus();
        if (_region && other->_region) CopyRgn(other->_region, _region);
        return;
    }
    // The old region is dropped before any source kind is tried, so a source without video leaves
    // no region at all.
    reset();
    switch (kelvo_graphics::kindOf(*object)) {
    case SourceKind::Movie:
        _fromMovie(static_cast<Movie>(object->qtObjReference()));
        return;
    case SourceKind::Track:
        _fromTrack(static_cast<Track>(object->qtObjReference()));
        return;
    case SourceKind::Media:
        _fromMedia(static_cast<Media>(object->qtObjReference()));
        return;
    case SourceKind::None:
        break;
    }
    // Among the other objects only rectangles and contours are converted; anything else leaves no
    // region.
    if (object->isA("Kelvo_Rect")) {
        RectToRegion(static_cast<Kelvo_Rect*>(object));
    } else if (object->isA("Kelvo_Contour")) {
        ContourToRegion(static_cast<Kelvo_Contour*>(object));
    }
}

Kelvo_Region& Kelvo_Region::operator=(const Kelvo_Region& other) {
    copy(const_cast<Kelvo_Region&>(other));
    return *this;
}

Kelvo_Region& Kelvo_Region::operator=(Kelvo_Rect& rect) {
    initWithObject(&rect);
    return *this;
}

Kelvo_Region& Kelvo_Region::operator=(Kelvo_Contour& contour) {
    initWithObject(&contour);
    return *this;
}

// Assignments from platform objects behave as from a temporary wrapper: a null object makes an
// invalid wrapper with a status, which gives a new empty region.
Kelvo_Region& Kelvo_Region::operator=(Movie movie) {
    if (!movie) {
        defaultStatus();
        return *this;
    }
    // The status is cleared whether or not the source turns out to have video.
    _status = 0;
    reset();
    _fromMovie(movie);
    return *this;
}

Kelvo_Region& Kelvo_Region::operator=(Track track) {
    if (!track) {
        defaultStatus();
        return *this;
    }
    _status = 0;
    reset();
    _fromTrack(track);
    return *this;
}

Kelvo_Region& Kelvo_Region::operator=(Media media) {
    if (!media) {
        defaultStatus();
        return *this;
    }
    _status = 0;
    reset();
    _fromMedia(media);
    return *this;
}

Kelvo_Region& Kelvo_Region::operator=(ComponentInstance importer) {
    // Unlike the other platform assignments, a null importer here still ends with a new empty
    // region, and the status changes only when that allocation fails.
    reset();
    if (importer) GraphicsImportGetClip(importer, &_region);
    if (!_region) {
        _region = NewRgn();
        if (!_region) _status = MemError();
    }
    return *this;
}

void Kelvo_Region::Merge(RgnHandle other) {
    // Without a region of its own nothing happens and the status is unchanged; a null operand sets
    // paramErr.
    if (!_region) return;
    if (!other) {
        _status = paramErr;
        return;
    }
    // The region is both source and destination, so the union replaces it in place.
    UnionRgn(_region, other, _region);
    _status = QDError();
}

void Kelvo_Region::Subtract(RgnHandle other) {
    if (!_region) return;
    if (!other) {
        _status = paramErr;
        return;
    }
    DiffRgn(_region, other, _region);
    _status = QDError();
}

Kelvo_Region* Kelvo_Region::operator+(Kelvo_Region& other) {
    auto* result = new (std::nothrow) Kelvo_Region(*this);
    // The copy is made first, so this region is left unchanged; a null result means the allocation
    // failed.
    if (result) result->Merge(other._region);
    return result;
}

Kelvo_Region* Kelvo_Region::operator-(Kelvo_Region& other) {
    auto* result = new (std::nothrow) Kelvo_Region(*this);
    if (result) result->Subtract(other._region);
    return result;
}

bool Kelvo_Region::operator==(Kelvo_Region& other) {
    return _region && other._region && EqualRgn(_region, other._region);
}

bool Kelvo_Region::operator!=(Kelvo_Region& other) {
    // Matches operator==: two objects without regions are unequal here as well.
    if (!_region || !other._region) return true;
    return !EqualRgn(_region, other._region);
}

int32_t Kelvo_Region::RectToRegion(Kelvo_Rect* rect) {
    defaultStatus();
    // defaultStatus runs first, so an invalid rectangle still leaves a new empty region.
    if (_region && isValidInstance(rect, _status, false))
        SetRectRgn(_region, rect->left(), rect->top(), rect->right(), rect->bottom());
    return _status;
}

int32_t Kelvo_Region::OvalToRegion(Kelvo_Rect* rect) {
    defaultStatus();
    if (_region && isValidInstance(rect, _status, false)) {
        // The oval's outline drawn while the region is open becomes the region's boundary.
        OpenRgn();
        FrameOval(rect->rPtr());
        CloseRgn(_region);
    }
    return _status;
}

int32_t Kelvo_Region::ContourToRegion(Kelvo_Contour* contour) {
    defaultStatus();
    if (!_region || !isValidInstance(contour, _status, false)) return _status;
    OpenRgn();
    // Point 0 of an empty contour is its spare point (-1, -1): the pen moves and nothing is drawn.
    Kelvo_Point& first = (*contour)[0];
    int32_t x0 = first.x(), y0 = first.y();
    MoveTo(x0, y0);
    int32_t count = contour->count();
    // Each segment starts at the pen's current point; a closed triangle p0, p1, p2 draws p0 to p1,
    // p1 to p2, then the closing line back to p0.
    for (int32_t i = 1; i < count; ++i) {
        Kelvo_Point& p = (*contour)[i];
        LineTo(p.x(), p.y());
        MoveTo(p.x(), p.y());
    }
    if (contour->isClosed()) LineTo(x0, y0);
    CloseRgn(_region);
    return _status;
}

int32_t Kelvo_Region::GraphicsToRegion(GWorldPtr world) {
    if (!world) {
        _status = paramErr;
        reset();
        return _status;
    }
    defaultStatus();
    if (!_region) return _status;
    PixMapHandle pixMap = GetGWorldPixMap(world);
    // A world without a pixel map gives an empty region and status 0.
    if (!pixMap) return _status;
    LockPixels(pixMap);
    HLock(reinterpret_cast<Handle>(pixMap));
    // The pixel map is read through its bitmap header, so the set pixels of a one-bit world become
    // the region.
    _status = BitMapToRegion(_region, reinterpret_cast<const BitMap*>(*pixMap));
    return _status;
}

int32_t Kelvo_Region::PictureToRegion(PicHandle picture) {
    // A null picture leaves no region and keeps the earlier status.
    if (!picture) {
        reset();
        return _status;
    }
    Kelvo_Rect frame(picture);
    if (!frame.qtObjIsValid()) {
        _status = frame.Error();
        reset();
        return _status;
    }
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    GWorldPtr world = nullptr;
    // A one-bit world the size of the picture's frame; erasing it first means only pixels the
    // picture draws are set.
    _status = QTNewGWorld(&world, 1, frame.rPtr(), nullptr, nullptr, 0);
    if (!world) {
        reset();
        return _status;
    }
    SetGWorld(world, nullptr);
    EraseRect(frame.rPtr());
    DrawPicture(picture, frame.rPtr());
    GraphicsToRegion(world);
    // GraphicsToRegion leaves the world's pixels locked; they are unlocked here before the world
    // is disposed of.
    UnlockPixels(GetGWorldPixMap(world));
    DisposeGWorld(world);
    // The port and device saved at the start are made current again.
    SetGWorld(savedPort, savedDevice);
    return _status;
}

int32_t Kelvo_Region::getRegionFromSGChannel(SGChannel channel) {
    reset();
    if (!channel) {
        _status = paramErr;
        return _status;
    }
    // The channel writes its clip handle into the now empty _region.
    _status = SGGetChannelClip(channel, &_region);
    return _status;
}

bool Kelvo_Region::empty() const {
    // An object without a region counts as empty.
    return !_region || EmptyRgn(_region);
}

bool Kelvo_Region::isInRegion(const Kelvo_Point& point) const {
    return _region && platform::regionContains(_region, point.x(), point.y());
}

void Kelvo_Region::NtoB(Kelvo_Region& region) {
    // Only an object holding a region is converted, in place.
    if (region.qtObjIsValid()) NtoB(region._region);
}

void Kelvo_Region::BtoN(Kelvo_Region& region) {
    if (region.qtObjIsValid()) BtoN(region._region);
}

void Kelvo_Region::NtoB(RgnHandle region) {
    swapFlatRegion(region, true);
}

void Kelvo_Region::BtoN(RgnHandle region) {
    swapFlatRegion(region, false);
}

RgnHandle Kelvo_Region::nativeToBig() const {
    return convertedCopy(_region, true);
}

RgnHandle Kelvo_Region::bigToNative() const {
    return convertedCopy(_region, false);
}
