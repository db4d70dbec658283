// The display transform: source and destination rectangles, transfer mode, clip, flips, gamma and
// the matrix that draws one frame.
#include "KelvoGraphicsDisplay.h"

#include "KelvoGraphicsSources.h"
#include "PlatformFixed.h"
#include "PlatformGeometry.h"
#include "PlatformGraphicsImport.h"

#include <cmath>
#include <cstring>
#include <new>

using kelvo_graphics::SourceKind;

namespace {

// Builds the 256 sample points at compile time in integer arithmetic, so no floating-point
// rounding enters them. For i = 2, quarters is 781250, giving whole 7812 and rest 50; 7812 is
// even, so the entry stays 0.007812. For i = 6, quarters is 2343750, giving whole 23437 and rest
// 50; 23437 is odd, so it becomes 23438, or 0.023438.
constexpr std::array<double, 256> makeGammaLut() {
    std::array<double, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        // i / 256 in millionths is i * 3906.25 exactly: round that to an integer, halves to even.
        int64_t quarters = int64_t(i) * 390625; // hundredths of a millionth
        int64_t whole = quarters / 100, rest = quarters % 100;
        if (rest > 50 || (rest == 50 && (whole & 1))) ++whole;
        lut[size_t(i)] = double(whole) / 1e6;
    }
    return lut;
}

} // namespace

const std::array<double, 256> LUT_GAMMA_HASH = makeGammaLut();

namespace {

void fillGammaTable(double gamma, unsigned char* table) {
    for (int i = 0; i < 256; ++i) {
        // pow of the 0.0 entry is 0 for any positive gamma. The sample points stop at 0.996094, so
        // at gamma 1 entry 255 is 254, and entry 1 (0.996) truncates to 0. At gamma 2, entry 128
        // is 0.25 x 255 = 63.75, which becomes 63.
        double v = std::pow(LUT_GAMMA_HASH[size_t(i)], gamma) * 255.0;
        table[i] = uint8_t(uint32_t(platform::truncToInt32(v)) & 0xFF);
    }
}

} // namespace

void Kelvo_GammaTable(double gamma, unsigned char* table) {
    if (!table) return;
    // Every transform starts with gamma 1: its table is made once and copied.
    static const std::array<unsigned char, 256> unit = [] {
        std::array<unsigned char, 256> t{};
        fillGammaTable(1.0, t.data());
        return t;
    }();
    // Only an exact 1.0 takes the cached copy; any other value, however close, recomputes all 256
    // entries.
    if (gamma == 1.0)
        std::memcpy(table, unit.data(), unit.size());
    else
        fillGammaTable(gamma, table);
}

// ---------------------------------------------------------------------------------------------
// Display parameters

Kelvo_CoreDisplayParams::Kelvo_CoreDisplayParams(const Kelvo_CoreDisplayParams& other)
    : Kelvo_QTObj(other), _displayBounds(other._displayBounds), _graphicsMode(other._graphicsMode),
      _clipRegion(other._clipRegion), _matrix(other._matrix) {}

// Each of the four parts reads its own piece of the importer's state.
Kelvo_CoreDisplayParams::Kelvo_CoreDisplayParams(ComponentInstance importer)
    : _displayBounds(importer), _graphicsMode(importer), _clipRegion(importer), _matrix(importer) {}

// The parts start in their default state, so an object that initWithObject rejects leaves the
// defaults in place.
Kelvo_CoreDisplayParams::Kelvo_CoreDisplayParams(Kelvo_QTObj* object) {
    initWithObject(object);
}

void Kelvo_CoreDisplayParams::defaultStatus() {
    _displayBounds.defaultStatus();
    _graphicsMode.defaultStatus();
    _clipRegion.defaultStatus();
    _matrix.defaultStatus();
}

void Kelvo_CoreDisplayParams::copy(Kelvo_QTObj& other) {
    // Copying onto itself would reset what it is about to copy.
    if (&other == this) return;
    // The reset runs first so that an invalid or partial source leaves defaults behind, not the
    // previous state.
    defaultStatus();
    initWithObject(&other);
}

Kelvo_QTObj* Kelvo_CoreDisplayParams::clone() {
    return new (std::nothrow) Kelvo_CoreDisplayParams(*this);
}

bool Kelvo_CoreDisplayParams::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_CoreDisplayParams") == 0;
}

void Kelvo_CoreDisplayParams::initWithObject(Kelvo_QTObj* object) {
    // An unusable object leaves the parts as they are and still ends with status 0.
    if (!isValidInstance(object, _status, false)) {
        _status = 0;
        return;
    }
    // An object answering to this class's name is copied part by part: the bounds by assignment
    // and the other three through their own copy.
    if (object->isA(qtObjName())) {
        auto* other = static_cast<Kelvo_CoreDisplayParams*>(object);
        _displayBounds = other->_displayBounds;
        _graphicsMode.copy(other->_graphicsMode);
        _clipRegion.copy(other->_clipRegion);
        _matrix.copy(other->_matrix);
    } else if (object->isA("Kelvo_DisplayTransform")) {
        auto* t = static_cast<Kelvo_DisplayTransform*>(object);
        _displayBounds = t->qtDstRect();
        _graphicsMode.copy(t->drawingMode());
        _matrix.copy(t->getMatrix());
        if (t->Clip()) _clipRegion.copy(*t->Clip());
    } else {
        // Movies, tracks and media supply their bounds through their platform reference. Any other
        // object hands itself to the rectangle's copy.
        switch (kelvo_graphics::kindOf(*object)) {
        case SourceKind::Movie:
            _displayBounds = static_cast<Movie>(object->qtObjReference());
            break;
        case SourceKind::Track:
            _displayBounds = static_cast<Track>(object->qtObjReference());
            break;
        case SourceKind::Media:
            _displayBounds = static_cast<Media>(object->qtObjReference());
            break;
        case SourceKind::None:
            _displayBounds.copy(*object);
            break;
        }
        // Guards against handing one of this object's own parts as the source, as in
        // p.initWithObject(&p.matrix()); that part would otherwise reinitialise from itself.
        if (object != &_graphicsMode) _graphicsMode.initWithObject(object);
        if (object != &_clipRegion) _clipRegion.initWithObject(object);
        if (object != &_matrix) _matrix.initWithObject(object);
    }
    _status = 0;
}

Kelvo_CoreDisplayParams& Kelvo_CoreDisplayParams::operator=(const Kelvo_CoreDisplayParams& other) {
    // Forwards to the Kelvo_QTObj& overload, so the same self-check, reset and initWithObject path
    // runs.
    return *this = static_cast<Kelvo_QTObj&>(const_cast<Kelvo_CoreDisplayParams&>(other));
}

Kelvo_CoreDisplayParams& Kelvo_CoreDisplayParams::operator=(Kelvo_QTObj& object) {
    if (&object == this) return *this;
    defaultStatus();
    initWithObject(&object);
    return *this;
}

Kelvo_CoreDisplayParams& Kelvo_CoreDisplayParams::operator=(ComponentInstance importer) {
    if (!importer) {
        defaultStatus();
        return *this;
    }
    // Unlike the other paths, this leaves the status untouched. The mode and matrix are read
    // straight into the parts' storage.
    _displayBounds = importer;
    GraphicsImportGetGraphicsMode(importer, &_graphicsMode.mode(), &_graphicsMode.color());
    _clipRegion = importer;
    GraphicsImportGetMatrix(importer, _matrix);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Display transform

void Kelvo_DisplayTransform::_initFields() {
    // Drops the gamma table without rebuilding it. Gamma, scale, rotation, translation and the
    // discard flag keep their member initialisers, and defaultStatus sets them explicitly.
    _gammaTable.reset();
    _srcRect.defaultStatus();
    _dstRect.defaultStatus();
    _mode.defaultStatus();
    _clip.reset();
    _matrix.defaultStatus();
    _flips = 0;
}

Kelvo_DisplayTransform::Kelvo_DisplayTransform() {
    _initFields();
    // The defaultStatus call is what allocates the gamma-1 table.
    defaultStatus();
}

Kelvo_DisplayTransform::Kelvo_DisplayTransform(const Kelvo_DisplayTransform& other) : Kelvo_QTObj(other) {
    _initFields();
    // Copy does its own reset, so nothing beyond _initFields is needed first.
    Copy(other);
}

Kelvo_DisplayTransform::Kelvo_DisplayTransform(Rect* src, Rect* dst) {
    _initFields();
    defaultStatus();
    if (src) _srcRect = *src;
    // Going through DstRect also centres the anchor on the destination.
    if (dst) DstRect(dst);
}

Kelvo_DisplayTransform::Kelvo_DisplayTransform(const Kelvo_Rect& src, const Kelvo_Rect& dst) {
    _initFields();
    defaultStatus();
    _srcRect = src;
    if (dst.qtObjIsValid()) DstRect(dst.rPtr());
}

Kelvo_DisplayTransform::Kelvo_DisplayTransform(ComponentInstance importer) {
    _initFields();
    Copy(importer);
}

void Kelvo_DisplayTransform::defaultStatus() {
    _matrix.defaultStatus();
    _scale = 1.0;
    _rotation = 0;
    Gamma(1.0);
    _translationX = 0;
    _translationY = 0;
    _srcRect.defaultStatus();
    _dstRect.defaultStatus();
    _mode.defaultStatus();
    _flips = 0;
    _clip.reset();
    _discardColor = 0;
}

Kelvo_QTObj* Kelvo_DisplayTransform::clone() {
    return new (std::nothrow) Kelvo_DisplayTransform(*this);
}

void Kelvo_DisplayTransform::Copy(const Kelvo_DisplayTransform& other) {
    if (&other == this) return;
    defaultStatus();
    // The anchor is taken before DstRect, so it still matches the other's when its destination is
    // invalid or equal to the default and is skipped. Otherwise DstRect re-centres it on that
    // destination.
    _matrix.anchorPoint() = other._matrix.anchorPoint();
    if (other._srcRect.qtObjIsValid() && other._srcRect != _srcRect) _srcRect = other._srcRect;
    if (other._dstRect.qtObjIsValid() && other._dstRect != _dstRect) DstRect(other._dstRect.rPtr());
    _mode.copy(const_cast<Kelvo_GraphicsMode&>(other._mode));
    // Clip makes a deep copy, so the two transforms never share a region; a null clip leaves this
    // one without a clip.
    Clip(other._clip.get());
    _discardColor = other._discardColor;
    _flips = other._flips;
    _rotation = other._rotation;
    _scale = other._scale;
    // Rebuilds this transform's own table. Gamma stores only values above 0, so the other's gamma
    // is always accepted.
    Gamma(other._gamma);
    _translationX = other._translationX;
    _translationY = other._translationY;
}

void Kelvo_DisplayTransform::Copy(ComponentInstance importer) {
    defaultStatus();
    if (!importer) {
        _status = paramErr;
        return;
    }
    GraphicsImportGetMatrix(importer, _matrix);
    // The source rectangle is written in place, without DstRect's anchor handling.
    GraphicsImportGetSourceRect(importer, _srcRect.rPtr());
    Rect dst{0, 0, 0, 0};
    // The destination is read into a local so that it passes through DstRect. That moves the
    // anchor, zeroed by the reset, to its centre.
    GraphicsImportGetDestRect(importer, &dst);
    DstRect(&dst);
    GraphicsImportGetGraphicsMode(importer, &_mode.mode(), &_mode.color());
    Kelvo_Region* clip = new (std::nothrow) Kelvo_Region(importer);
    if (!clip) {
        _status = memFullErr;
        // ClipToDestRect allocates as well, and its result is not kept here, so after a memory
        // failure the transform may be left without a clip.
        ClipToDestRect();
        return;
    }
    isValidInstance(clip, _status, true);
    if (!clip) {
        // The importer's clip could not be read: clip to the destination instead.
        ClipToDestRect();
        return;
    }
    _clip.reset(clip);
}

void Kelvo_DisplayTransform::SrcRect(const Rect* r) {
    if (r) _srcRect = *r;
}

void Kelvo_DisplayTransform::DstRect(const Rect* r) {
    if (!r) return;
    _dstRect = *r;
    _dstRect.center(_matrix.anchorPoint());
}

void Kelvo_DisplayTransform::Clip(Kelvo_Region* region) {
    // Without this check, the reset below would destroy the region before it could be copied.
    if (region && region == _clip.get()) return; // its own clip: nothing to replace
    _clip.reset();
    if (!region) return;
    if (!region->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _clip.reset(new (std::nothrow) Kelvo_Region(*region));
    _status = _clip ? _clip->Error() : memFullErr;
}

int32_t Kelvo_DisplayTransform::ClipToDestRect() {
    // An existing clip region is reused, not replaced.
    if (!_clip) _clip.reset(new (std::nothrow) Kelvo_Region());
    if (!_clip) return memFullErr;
    return _clip->RectToRegion(&_dstRect);
}

void Kelvo_DisplayTransform::Gamma(double gamma) {
    // The table is freed before validation, which is why a refused gamma leaves no table.
    _gammaTable.reset();
    if (gamma <= 0.0) {
        _status = paramErr;
        return;
    }
    _gammaTable.reset(new (std::nothrow) uint8_t[256]);
    if (!_gammaTable) {
        _status = memFullErr;
        return;
    }
    Kelvo_GammaTable(gamma, _gammaTable.get());
    _gamma = gamma;
}

void Kelvo_DisplayTransform::setFlipHor(bool on) {
    // Bit 1 is the horizontal flip and bit 2 the vertical one, the same bits Kelvo_Matrix::setFlip
    // reads.
    _flips = on ? (_flips | 1u) : (_flips & ~1u);
}

void Kelvo_DisplayTransform::setFlipVer(bool on) {
    _flips = on ? (_flips | 2u) : (_flips & ~2u);
}

void Kelvo_DisplayTransform::handleFlip() {
    if (!_flips) return;
    // Mirroring negates x, then shifting by left + right puts the frame back in place. With left
    // 10 and right 110, dx is 120, so x = 10 maps to 110 and x = 110 maps to 10.
    int32_t dx = (_flips & 1) ? int32_t(_dstRect.left()) + _dstRect.right() : 0;
    int32_t dy = (_flips & 2) ? int32_t(_dstRect.top()) + _dstRect.bottom() : 0;
    _matrix.setFlip(int32_t(_flips));
    TranslateMatrix(_matrix, Long2Fix(dx), Long2Fix(dy));
}

void Kelvo_DisplayTransform::_rebuild() {
    // The matrix reset zeroes the anchor. The flip therefore scales about the origin, which the
    // left + right shift assumes, and the saved anchor returns only afterwards for scale and
    // rotation.
    Kelvo_Point anchor(_matrix.anchorPoint());
    _matrix.defaultStatus();
    // Maps source onto destination only when both rectangles are valid; otherwise the identity
    // remains.
    _matrix.bounds(_srcRect, _dstRect);
    handleFlip();
    _matrix.anchorPoint() = anchor;
    // Scale, then translation, then rotation are applied in that order. Scale and rotation pivot
    // on the restored anchor.
    if (_scale != 0.0) _matrix.setScale(_scale, _scale);
    if (_translationX != 0 || _translationY != 0)
        TranslateMatrix(_matrix, Long2Fix(_translationX), Long2Fix(_translationY));
    if (_rotation != 0) _matrix.setRotation(double(_rotation));
}

Kelvo_Matrix& Kelvo_DisplayTransform::getMatrix() {
    // Changes a caller makes through the returned reference are lost at the next rebuild.
    _rebuild();
    return _matrix;
}

MatrixRecord* Kelvo_DisplayTransform::Matrix() {
    _rebuild();
    // The pointer refers to this transform's own matrix, so it is valid only while the transform
    // lives.
    return _matrix;
}
