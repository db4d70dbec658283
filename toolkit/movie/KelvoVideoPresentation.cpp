// The video presentation: the current frame's offscreen copy drawn to its destination through the
// brightness and contrast effect, frame grabs, export to a movie and full screen.
#include "KelvoVideoPresentation.h"

#include "KelvoCoreObjectsTypes.h"
#include "KelvoCoreVideoDataDescriptors.h"
#include "KelvoDrawingUtils.h"
#include "KelvoImageBase.h"
#include "KelvoMovie.h"
#include "KelvoPresentationFrames.h"
#include "KelvoTrackProviders.h"
#include "KelvoVideo.h"
#include "KelvoVideoCompression.h"
#include "KelvoVideoDecompression.h"
#include "PlatformDecompressionSessions.h"
#include "PlatformEndian.h"
#include "PlatformGWorlds.h"
#include "PlatformWindows.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The window class whose group the full-screen window joins (document windows).
constexpr WindowClass kFullScreenWindowGroupClass = kDocumentWindowClass;

// The frame rectangle of a buffer: its size at the origin.
Kelvo_Rect frameRectOf(const Kelvo_QDGWorldBuffer* buffer) {
    return buffer ? Kelvo_Rect(buffer->width(), buffer->height()) : Kelvo_Rect();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life

Kelvo_VideoPresentation::Kelvo_VideoPresentation() : _alive(std::make_shared<bool>(true)) {}

Kelvo_VideoPresentation::~Kelvo_VideoPresentation() {
    // Code of this presentation still under way (an event receiver deletes it) must stop.
    if (_alive) *_alive = false;
    // Full screen ends quietly: the subclass is gone, so nothing is drawn, played or announced
    // any more; what matters is that no window, handler or screen state is left behind.
    if (_fullScreen) {
        _fullScreenHandler = nullptr;
        if (_effectSession) _effectSession->endSession();
        _displayBuffer.reset();
        EndFullScreen(_fullScreen->restoreState, 0);
        _fullScreen.reset();
    }
    disposeEffectDescription();
    _effectSession.reset();
    // A subclass that lends the source buffer takes it back before this runs.
    delete _dataSourceBuffer;
    _dataSourceBuffer = nullptr;
    _displayBuffer.reset();
    _displayTransform.reset();
}

bool Kelvo_VideoPresentation::qtObjIsValid() {
    return _dataSource && _dataSourceBuffer && _displayTransform;
}

bool Kelvo_VideoPresentation::qtObjIsValid() const {
    return _dataSource && _dataSourceBuffer && _displayTransform;
}

bool Kelvo_VideoPresentation::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_DataPresentation::isA(name) || std::strcmp(name, "Kelvo_VideoPresentation") == 0;
}

// ---------------------------------------------------------------------------------------------
// Display

void Kelvo_VideoPresentation::updateParams(Kelvo_DisplayTransform* t) {
    _status = noErr;
    if (!_displayTransform) {
        _status = memFullErr;
        return;
    }
    if (!t) {
        _status = paramErr;
        return;
    }
    if (t != _displayTransform.get()) _displayTransform->Copy(*t);
    // The source stays inside the frame; the destination is where the display draws.
    Kelvo_Rect frame = frameRectOf(_dataSourceBuffer);
    Kelvo_Rect& source = _displayTransform->qtSrcRect();
    if (!source.qtObjIsValid() || !source.isInRect(frame, false)) _displayTransform->SrcRect(frame.rPtr());
    _displayTransform->DstRect(_displayRect.rPtr());
    if (!_displayTransform->Clip()) _displayTransform->ClipToDestRect();
    _status = _displayTransform->Error();
}

void Kelvo_VideoPresentation::displaySetUp(GrafPtr port, Kelvo_Rect* rect) {
    if (!qtObjIsValid()) return;
    // The effect must not draw into the destination that goes now, even when no new one comes.
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    _displayBuffer.reset();
    _displayRect = displayRectFor(port, rect);
    std::unique_ptr<Kelvo_QDGWorldBuffer> buffer;
    if (port)
        buffer.reset(new (std::nothrow) Kelvo_QDGWorldBuffer(port, false));
    else
        buffer.reset(new (std::nothrow) Kelvo_QDGWorldBuffer(_displayRect.width(), _displayRect.height(),
                                                             k32ARGBPixelFormat));
    if (!buffer) {
        _status = memFullErr;
        return;
    }
    if (!buffer->qtObjIsValid()) {
        _status = buffer->Error() != 0 ? buffer->Error() : int32_t(paramErr);
        return;
    }
    drawInto(std::move(buffer), true);
}

Kelvo_Rect Kelvo_VideoPresentation::displayRectFor(GrafPtr port, Kelvo_Rect* rect) const {
    const Kelvo_Rect frame = frameRectOf(_dataSourceBuffer);
    Kelvo_Rect shown = frame;
    if (rect && rect->qtObjIsValid())
        shown = *rect;
    else if (port)
        shown = Kelvo_Rect(port);
    if (_autoScale) {
        Rect fitted{0, 0, 0, 0};
        Kelvo_RectScaleInRect(shown.rPtr(), frame.rPtr(), &fitted);
        shown = fitted;
    }
    // An own world holds exactly the picture: the display rect is put at its origin, where a
    // rect placed elsewhere would draw partly outside the world.
    if (!port) shown.move(0, 0, true);
    return shown;
}

void Kelvo_VideoPresentation::drawInto(std::unique_ptr<Kelvo_QDGWorldBuffer> buffer, bool draw) {
    _displayBuffer = std::move(buffer);
    _displayTransform->DstRect(_displayRect.rPtr());
    _displayTransform->ClipToDestRect();
    if (!_effectSession) return;
    _effectSources[0] = _dataSourceBuffer->buffer();
    _effectSession->sources() = KelvoEffectSources{_effectSources, 1};
    _effectSession->displayTransformations(_displayTransform.get());
    if (!_effectSession->beginSession(_displayBuffer.get())) {
        // Nothing is drawn through the effect until initDataPlayer makes it again.
        _status = _effectSession->Error() != 0 ? _effectSession->Error() : int32_t(paramErr);
        _effectSession.reset();
        return;
    }
    _status = noErr;
    if (draw) idle();
}

void Kelvo_VideoPresentation::setUpDataPlayer(Kelvo_ImgDesc& desc) {
    if (!desc.qtObjIsValid()) {
        _status = desc.Error();
        return;
    }
    if (!_effectSession) {
        if (makeOwned(_effectSession) != noErr) {
            _status = memFullErr;
            return;
        }
        int32_t error = 0;
        Kelvo_QTObj* made = _effectSession.get();
        if (!Kelvo_QTObj::isValidInstance(made, error, false)) {
            _effectSession.reset();
            _status = error;
            return;
        }
    }
    if (!_effectDescription || !_effectData || !_dataSourceBuffer) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    _status = noErr;
    _effectSession->sessionParameters(&desc);
    compressionInputRecord input{};
    input.kind = 1;
    input.handle = _effectData.get();
    _effectSession->inputStorage(&input);
    _effectSources[0] = _dataSourceBuffer->buffer();
    _effectSession->sources() = KelvoEffectSources{_effectSources, 1};
    _effectSession->displayTransformations(_displayTransform.get());
    if (_displayBuffer) {
        _effectSession->beginSession(_displayBuffer.get());
        _status = _effectSession->Error();
    }
}

void Kelvo_VideoPresentation::initDataPlayer() {
    if (!_dataSourceBuffer) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    Kelvo_EffectDesc desc(kBrightnessContrastEffect);
    if (!desc.qtObjIsValid()) {
        _status = desc.Error() != 0 ? desc.Error() : int32_t(kKelvoNothingToWorkOn);
        return;
    }
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    desc.qtWidth(int16_t(_dataSourceBuffer->width()));
    desc.qtHeight(int16_t(_dataSourceBuffer->height()));
    disposeEffectDescription();
    QTAtomContainer settings = desc.settings();
    if (!settings) {
        _status = desc.Error() != 0 ? desc.Error() : int32_t(kKelvoNothingToWorkOn);
        return;
    }
    OwnedAtomContainer own;
    const OSErr err = QTCopyAtom(settings, kParentAtomIsContainer, own.out());
    if (err != noErr || !own) {
        _status = err != noErr ? err : int32_t(memFullErr);
        return;
    }
    _effectDescription = std::move(own);
    _status = flattenEffectDescription();
    if (_status != noErr) {
        disposeEffectDescription();
        return;
    }
    QTLockContainer(_effectDescription.get());
    setUpDataPlayer(desc);
}

void Kelvo_VideoPresentation::displayProperties(Kelvo_DisplayTransform* t) {
    if (!qtObjIsValid()) return;
    updateParams(t);
    if (_status != noErr) return;
    if (_effectSession) _effectSession->displayTransformations(_displayTransform.get());
    Update();
}

Kelvo_DisplayTransform* Kelvo_VideoPresentation::displayProperties() {
    if (!_displayTransform) return nullptr;
    return static_cast<Kelvo_DisplayTransform*>(_displayTransform->clone());
}

void Kelvo_VideoPresentation::ShowWithin(void* window, Kelvo_Rect* rect) {
    // The host hands the platform window of its window; anything the platform does not know as
    // a window gives no port, as a missing window does.
    WindowRef w = static_cast<WindowRef>(window);
    GrafPtr port = w && IsValidWindowPtr(w) ? GetWindowPort(w) : nullptr;
    displaySetUp(port, rect);
}

void Kelvo_VideoPresentation::ShowWithinGWorld(GrafPtr port, Kelvo_Rect* rect) {
    displaySetUp(port, rect);
}

void Kelvo_VideoPresentation::drawToDisplay() {
    drawThroughEffect(false);
}

void Kelvo_VideoPresentation::drawThroughEffect(bool putFrameBack) {
    Kelvo_QDGWorldBuffer* frame = _dataSourceBuffer;
    const bool adjust = kelvoTransformAdjustsFrame(_displayTransform.get()) && frame && frame->qtObjIsValid();
    // The frame's pixels before the adjustment, kept in a buffer that lives with the presentation
    // so that drawing allocates nothing once it has drawn a frame of this size.
    const bool keep = adjust && putFrameBack && frame->baseAddress();
    const size_t size = keep ? size_t(frame->rowBytes()) * size_t(frame->height()) : 0;
    if (keep) _unadjustedFrame.assign(frame->baseAddress(), frame->baseAddress() + size);
    if (adjust) Kelvo_DrawingUtils::postProcessingDrawingContext(*frame, _displayTransform.get());
    // Without a running session there is nowhere to draw, and nothing to announce.
    const bool draws = _effectSession && _effectSession->isActive();
    if (draws) {
        _effectSession->decompressData(-1, -1);
        _status = _effectSession->Error();
    }
    // Put back before anyone hears of the draw: a receiver of 'DRAW' may draw again (from the
    // frame as it is, not as adjusted) or replace the frame (which then must not be written).
    if (keep) std::memcpy(frame->baseAddress(), _unadjustedFrame.data(), size);
    if (draws && _status == noErr) _eventsHandler.notifyEvent(kKelvoPresentationDraw, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Brightness and contrast

int32_t Kelvo_VideoPresentation::readEffectParameter(uint32_t type) {
    QTAtom atom = QTFindChildByIndex(_effectDescription.get(), kParentAtomIsContainer, type, 1, nullptr);
    if (!atom) {
        _status = cannotFindAtomErr;
        return 0;
    }
    int32_t size = 0;
    Ptr data = nullptr;
    _status = QTGetAtomDataPtr(_effectDescription.get(), atom, &size, &data);
    if (_status != noErr || !data) return 0;
    // Values this presentation writes are 32-bit; the effect's own defaults are 16-bit.
    if (size == 4) {
        uint32_t v = 0;
        std::memcpy(&v, data, 4);
        return int32_t(EndianU32_BtoN(v));
    }
    if (size == 2) {
        uint16_t v = 0;
        std::memcpy(&v, data, 2);
        return int16_t(EndianU16_BtoN(v));
    }
    _status = paramErr;
    return 0;
}

int32_t Kelvo_VideoPresentation::writeEffectParameter(uint32_t type, int32_t value) {
    const uint32_t big = EndianU32_NtoB(uint32_t(value));
    QTAtom atom = QTFindChildByIndex(_effectDescription.get(), kParentAtomIsContainer, type, 1, nullptr);
    OSErr err =
        atom ? QTSetAtomData(_effectDescription.get(), atom, 4, &big)
             : QTInsertChild(_effectDescription.get(), kParentAtomIsContainer, type, 1, 0, 4, &big, nullptr);
    if (err != noErr) return err;
    return flattenEffectDescription();
}

int32_t Kelvo_VideoPresentation::brightness() {
    if (!qtObjIsValid() || !_effectDescription) return 0;
    return readEffectParameter(kEffectBrightnessParameter);
}

void Kelvo_VideoPresentation::brightness(int32_t value) {
    if (!qtObjIsValid() || !_effectDescription) return;
    QTUnlockContainer(_effectDescription.get());
    _status = writeEffectParameter(kEffectBrightnessParameter, value);
    QTLockContainer(_effectDescription.get());
    // A playing presentation shows the change on its next tick.
    if (_status == noErr && !isPlaying()) idle();
}

int32_t Kelvo_VideoPresentation::contrast() {
    if (!qtObjIsValid() || !_effectDescription) return 0;
    return readEffectParameter(kEffectContrastParameter);
}

void Kelvo_VideoPresentation::contrast(int32_t value) {
    if (!qtObjIsValid() || !_effectDescription) return;
    QTUnlockContainer(_effectDescription.get());
    _status = writeEffectParameter(kEffectContrastParameter, value);
    QTLockContainer(_effectDescription.get());
    if (_status == noErr && !isPlaying()) idle();
}

int32_t Kelvo_VideoPresentation::flattenEffectDescription() {
    if (!_effectDescription) return kKelvoNothingToWorkOn;
    int32_t size = 0;
    OSErr err = QTGetFlattenedSize(_effectDescription.get(), &size);
    if (err != noErr) return err;
    if (!_effectData) {
        _effectData.reset(NewHandle(size));
        if (!_effectData) return memFullErr;
    } else {
        SetHandleSize(_effectData.get(), size);
        if (GetHandleSize(_effectData.get()) != size) return memFullErr;
    }
    err = QTFlattenAtomContainerToBytes(_effectDescription.get(), *_effectData.get(), size);
    if (err != noErr) return err;
    // The session reads the bytes where they are now: a resized handle may have moved them.
    if (_effectSession) {
        compressionInputRecord input{};
        input.kind = 1;
        input.handle = _effectData.get();
        _effectSession->inputStorage(&input);
    }
    return noErr;
}

void Kelvo_VideoPresentation::disposeEffectDescription() {
    if (_effectDescription) QTUnlockContainer(_effectDescription.get());
    _effectDescription.reset();
    if (_effectData) {
        // The session must not read the bytes once they are gone.
        if (_effectSession) {
            if (_effectSession->isActive()) _effectSession->endSession();
            _effectSession->inputStorage() = KelvoDecompressionInput{};
        }
        _effectData.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Accessors

GWorldPtr Kelvo_VideoPresentation::dataSourceGraphics() {
    return qtObjIsValid() ? _dataSourceBuffer->buffer() : nullptr;
}

GWorldPtr Kelvo_VideoPresentation::displayGraphics() {
    return _displayBuffer ? _displayBuffer->buffer() : nullptr;
}

bool Kelvo_VideoPresentation::autoScale() const {
    return _autoScale != 0;
}

void Kelvo_VideoPresentation::autoScale(bool on) {
    _autoScale = on ? 1 : 0;
}

GrafPtr Kelvo_VideoPresentation::wrappedPort() const {
    return _displayBuffer && !_displayBuffer->isBufferOwned() ? _displayBuffer->buffer() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Grabs

Kelvo_QDGWorldBuffer* Kelvo_VideoPresentation::grabFrame(Kelvo_DisplayTransform* t) {
    if (!qtObjIsValid()) return nullptr;
    int32_t err = 0;
    std::unique_ptr<Kelvo_QDGWorldBuffer> frame(
        Kelvo_DrawingUtils::draw(_dataSourceBuffer->buffer(), t, err));
    _status = err;
    if (frame && !frame->qtObjIsValid()) return nullptr;
    return frame.release();
}

Kelvo_QDGWorldBuffer* Kelvo_VideoPresentation::grabFrameAndEffect(Kelvo_DisplayTransform* t) {
    std::unique_ptr<Kelvo_QDGWorldBuffer> grabbed;
    return grabWithEffect(t, grabbed) ? grabbed.release() : nullptr;
}

bool Kelvo_VideoPresentation::grabWithEffect(Kelvo_DisplayTransform* t,
                                             std::unique_ptr<Kelvo_QDGWorldBuffer>& grabbed) {
    if (!qtObjIsValid()) return false;
    if (!_effectSession) {
        grabbed.reset(grabFrame(t));
        return grabbed != nullptr;
    }
    Kelvo_DisplayTransform savedTransform(*_displayTransform);
    const Kelvo_Rect savedRect = _displayRect;
    GrafPtr port = wrappedPort();

    int32_t width = 0, height = 0;
    grabbedSize(t, width, height);
    if (grabbed && grabbed->width() == width && grabbed->height() == height && grabbed->baseAddress()) {
        // A world kept from an earlier grab is cleared as a new one comes.
        std::memset(grabbed->baseAddress(), 0, size_t(grabbed->rowBytes()) * size_t(height));
    } else {
        grabbed.reset();
        if (makeOwned(grabbed, width, height, k32ARGBPixelFormat) != noErr) {
            _status = memFullErr;
            return false;
        }
        if (!grabbed->qtObjIsValid()) {
            _status = grabbed->Error() != 0 ? grabbed->Error() : int32_t(paramErr);
            grabbed.reset();
            return false;
        }
    }
    AliveScope alive(*this);
    Stop();
    if (alive.gone()) return true;
    // The display's buffer waits aside while the grab draws, and comes back as it was: a new
    // world the size of the display would be drawn only to be drawn over.
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    std::unique_ptr<Kelvo_QDGWorldBuffer> shown = std::move(_displayBuffer);
    Kelvo_Rect frame(width, height);
    _displayRect = displayRectFor(grabbed->buffer(), &frame);
    std::unique_ptr<Kelvo_QDGWorldBuffer> into(new (std::nothrow)
                                                   Kelvo_QDGWorldBuffer(grabbed->buffer(), false));
    int32_t status = noErr;
    if (!into || !into->qtObjIsValid()) {
        status = !into ? int32_t(memFullErr) : (into->Error() != 0 ? into->Error() : int32_t(paramErr));
    } else if (t) {
        // One draw, through `t`: a draw through the display's transform would be drawn over.
        drawInto(std::move(into), false);
        const Kelvo_DisplayTransform redirected(*_displayTransform);
        updateParams(t);
        status = _status;
        if (status == noErr) {
            Update();
            if (alive.gone()) return true;
            status = _status;
        } else {
            // A transform refused leaves the picture drawn through the display's own.
            _displayTransform->Copy(redirected);
            if (_effectSession) idle();
            if (alive.gone()) return true;
        }
    } else {
        drawInto(std::move(into), true);
        if (alive.gone()) return true;
        status = _status;
    }
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    _displayBuffer.reset();
    Kelvo_Rect restore = savedRect;
    const Kelvo_Rect restored = displayRectFor(port, &restore);
    const bool sameWorld =
        shown && (port || (shown->width() == restored.width() && shown->height() == restored.height()));
    if (sameWorld) {
        // Through `t` the display is drawn below through its own transform; without, as it is now.
        _displayRect = restored;
        drawInto(std::move(shown), !t);
    } else if (!shown && !port) {
        // Shown nowhere before the grab, shown nowhere after it: a world of the display's size
        // made now would be held, and drawn at every frame, for no one. The display's rect and
        // transform are those a display set up now would take.
        _displayRect = restored;
        _displayTransform->Copy(savedTransform);
        _displayTransform->DstRect(_displayRect.rPtr());
        _displayTransform->ClipToDestRect();
    } else {
        displaySetUp(port, &restore);
    }
    if (alive.gone()) return true;
    if (port) SetGWorld(port, nullptr);
    if (t) {
        displayProperties(&savedTransform);
        if (alive.gone()) return true;
    }
    // What the grab itself met is what the caller hears of.
    if (status != noErr) _status = status;
    return true;
}

Kelvo_Image* Kelvo_VideoPresentation::grabRawImage(Kelvo_DisplayTransform* t, Kelvo_OSType& pixelType) {
    std::unique_ptr<Kelvo_QDGWorldBuffer> frame(grabFrame(t));
    if (!frame) return nullptr;
    return Kelvo_Image::createWithQDContext(*frame, pixelType, nullptr);
}

void Kelvo_VideoPresentation::grabbedSize(Kelvo_DisplayTransform* t, int32_t& width, int32_t& height) const {
    width = _displayRect.width();
    height = _displayRect.height();
    if (t && t->qtDstRect().qtObjIsValid()) {
        width = t->qtDstRect().width();
        height = t->qtDstRect().height();
    }
}

Kelvo_Image* Kelvo_VideoPresentation::grabIntoImage(Kelvo_DisplayTransform* t, Kelvo_OSType& pixelType,
                                                    int32_t width, int32_t height) {
    std::unique_ptr<Kelvo_Image> image(Kelvo_Image::create(pixelType, nullptr));
    if (!image) {
        _status = memFullErr;
        return nullptr;
    }
    image->newImageDataUncleared(Kelvo_Size(width, height));
    if (!image->qtObjIsValid() || !image->buffer() || int32_t(image->width()) != width ||
        int32_t(image->height()) != height) {
        _status = image->Error() != 0 ? image->Error() : int32_t(memFullErr);
        return nullptr;
    }
    // The world lends the image's pixels: it goes before them, and never disposes of them.
    const Rect bounds{0, 0, int16_t(height), int16_t(width)};
    OwnedGWorld pixels;
    OSErr err = QTNewGWorldFromPtr(pixels.out(), k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0,
                                   image->buffer(), int32_t(image->rowBytes()));
    std::unique_ptr<Kelvo_QDGWorldBuffer> world;
    if (err == noErr) world.reset(new (std::nothrow) Kelvo_QDGWorldBuffer(pixels.get(), false));
    if (!world || !world->qtObjIsValid()) {
        _status = err != noErr ? int32_t(err) : int32_t(memFullErr);
        return nullptr;
    }
    const Kelvo_QDGWorldBuffer* lent = world.get();
    if (!grabWithEffect(t, world) || !world) return nullptr;
    // Without the effect the grab is drawn into a world of its own, whose pixels are copied.
    if (world.get() != lent) {
        image->initWithQDContext(world.get());
        if (image->Error() != 0) return nullptr;
    }
    return image.release();
}

Kelvo_Image* Kelvo_VideoPresentation::grabRawImageAndEffect(Kelvo_DisplayTransform* t,
                                                            Kelvo_OSType& pixelType) {
    // A 32-bit image holds A, R, G, B bytes as a world does: the grab draws into its pixels.
    int32_t width = 0, height = 0;
    grabbedSize(t, width, height);
    if (pixelType.getOSType() == Kelvo_Image::kARGB && width > 0 && height > 0)
        return qtObjIsValid() ? grabIntoImage(t, pixelType, width, height) : nullptr;
    // The world is kept for the next grab of its size: only the image is new. It is held here
    // meanwhile, as a receiver of the grab's events may delete the presentation.
    std::unique_ptr<Kelvo_QDGWorldBuffer> world = std::move(_grabbedWorld);
    AliveScope alive(*this);
    if (!grabWithEffect(t, world) || !world) return nullptr;
    Kelvo_Image* image = Kelvo_Image::createWithQDContext(*world, pixelType, nullptr);
    if (!alive.gone()) _grabbedWorld = std::move(world);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Export

void Kelvo_VideoPresentation::reportProgress(double progress) {
    double value = progress;
    if (_eventsHandler.qtObjIsValid())
        _eventsHandler.notifyEvent(kKelvoPresentationMovieProgress, &value, _status);
    else if (_progressNotifier)
        _progressNotifier->Call(value, _status);
}

void Kelvo_VideoPresentation::prepareOutputMovie(FSSpec* file, Kelvo_ImgDescComp* desc, Kelvo_Movie*& movie,
                                                 Kelvo_TrackVideoProvider*& provider) {
    movie = nullptr;
    provider = nullptr;
    _exportRedirected = false;
    if (!desc) {
        _status = paramErr;
        return;
    }
    Kelvo_Rect frame(int32_t(desc->qtWidth()), int32_t(desc->qtHeight()));
    const Kelvo_Rect roi(desc->qtROI());
    if (!frame.qtObjIsValid()) {
        // The frames are as large as the display shows them.
        frame = Kelvo_Rect(_displayRect.width(), _displayRect.height());
        desc->qtWidth(int16_t(frame.width()));
        desc->qtHeight(int16_t(frame.height()));
    }
    std::unique_ptr<Kelvo_Movie> newMovie;
    if (makeOwned(newMovie, file, true) != noErr) {
        _status = memFullErr;
        return;
    }
    if (!newMovie->qtObjIsValid()) {
        _status = newMovie->Error() != 0 ? newMovie->Error() : int32_t(kKelvoCannotOpenForWriting);
        return;
    }
    // The provider goes before the movie it writes into, on every path.
    std::unique_ptr<Kelvo_TrackVideoProvider> newProvider(new (std::nothrow) Kelvo_TrackVideoProvider(
        newMovie.get(), desc, Kelvo_TrackProvider::defaultTimeScale));
    if (!newProvider || !newProvider->qtObjIsValid()) {
        _status = !newProvider ? int32_t(memFullErr)
                               : (newProvider->Error() != 0 ? newProvider->Error() : int32_t(paramErr));
        return;
    }
    AliveScope alive(*this);
    _exportRedirected = true;
    displaySetUp(newProvider->dataProvider(), &frame);
    if (alive.gone()) return;
    if (roi.qtObjIsValid() && _displayTransform) {
        Kelvo_DisplayTransform selection(*_displayTransform);
        selection.SrcRect(roi.rPtr());
        displayProperties(&selection);
        if (alive.gone()) return;
    }
    newProvider->BeginSession();
    _status = newProvider->Error();
    if (_status != noErr) return;
    movie = newMovie.release();
    provider = newProvider.release();
}

void Kelvo_VideoPresentation::presentationToMovie(FSSpec* file, Kelvo_ImgDescComp* desc,
                                                  Kelvo_TimeRange* range) {
    if (!qtObjIsValid()) return;
    if (!file) {
        _status = paramErr;
        return;
    }
    int32_t error = 0;
    if (!Kelvo_QTObj::isValidInstance(desc, error, false) || !desc->qtObjIsValid()) {
        _status = error != 0 ? error : int32_t(paramErr);
        return;
    }
    const bool ranged = range && range->qtObjIsValid();
    const int32_t start = ranged ? range->start() : 0;
    const int64_t end = ranged ? range->End() : int64_t(Time(kKelvoTimeDuration));

    MovieExport output(*this);
    if (!output.begin(file, desc)) return;
    Kelvo_TrackVideoProvider* provider = output.provider();
    PlayTime(start);
    if (output.gone()) return;
    double progress = 0.0;
    for (;;) {
        const int32_t t = Time(kKelvoTimeCurrent);
        if (int64_t(t) >= end) {
            if (_status == noErr) progress = 1.0;
            break;
        }
        provider->addSample();
        _status = provider->Error();
        progress = end > 0 ? double(t) / double(end) : 1.0;
        reportProgress(progress);
        if (output.gone()) return;
        if (_status != noErr) break;
        PlayAction(kKelvoPlayActionForward);
        if (output.gone()) return;
        // A presentation whose time does not move on has no further samples to give.
        if (Time(kKelvoTimeCurrent) <= t) {
            if (_status == noErr) progress = 1.0;
            break;
        }
    }
    reportProgress(progress);
    if (output.gone()) return;
    output.finish();
}

Kelvo_VideoPresentation::MovieExport::MovieExport(Kelvo_VideoPresentation& presentation)
    : _presentation(presentation), _alive(presentation), _savedTransform(*presentation._displayTransform),
      _savedRect(presentation._displayRect), _port(presentation.wrappedPort()) {}

Kelvo_VideoPresentation::MovieExport::~MovieExport() = default;

bool Kelvo_VideoPresentation::MovieExport::begin(FSSpec* file, Kelvo_ImgDescComp* desc) {
    Kelvo_VideoPresentation& p = _presentation;
    Kelvo_Movie* movie = nullptr;
    Kelvo_TrackVideoProvider* provider = nullptr;
    p.prepareOutputMovie(file, desc, movie, provider);
    _movie.reset(movie);
    _provider.reset(provider);
    if (gone()) return false;
    const bool redirected = p._exportRedirected;
    p._exportRedirected = false;
    if (p._status == noErr) return true;
    // No destination may be left on the provider's world, which is gone.
    if (redirected) {
        const int32_t failure = p._status;
        p.displaySetUp(_port, &_savedRect);
        if (gone()) return false;
        p.displayProperties(&_savedTransform);
        if (gone()) return false;
        p._status = failure;
    }
    return false;
}

void Kelvo_VideoPresentation::MovieExport::finish() {
    Kelvo_VideoPresentation& p = _presentation;
    int32_t written = p._status;
    _provider->EndSession();
    _movie->flush();
    if (written == noErr) written = _provider->Error();
    if (written == noErr) written = _movie->Error();
    p.displaySetUp(_port, &_savedRect);
    if (gone()) return;
    p.displayProperties(&_savedTransform);
    if (gone()) return;
    _provider.reset();
    _movie.reset();
    p._status = written;
}

// ---------------------------------------------------------------------------------------------
// Full screen

void Kelvo_VideoPresentation::FullScreenStart(Kelvo_Rect* rect, bool loop) {
    if (!qtObjIsValid() || _fullScreen) return;
    const bool playing = isPlaying();
    std::unique_ptr<Kelvo_FullScreenRecord> made;
    if (makeOwned(made) != noErr) {
        _status = memFullErr;
        return;
    }
    Kelvo_FullScreenRecord* record = made.get();
    _status = BeginFullScreen(&record->restoreState, nullptr, nullptr, nullptr, &record->window, nullptr,
                              fullScreenAllowEvents);
    if (_status != noErr) return;
    record->savedDisplayRect = _displayRect;
    record->savedPort = wrappedPort();
    _fullScreen = std::move(made);
    SetWindowGroup(record->window, GetWindowGroupOfClass(kFullScreenWindowGroupClass));
    AliveScope alive(*this);
    displaySetUp(GetWindowPort(record->window), rect);
    if (alive.gone()) return;
    if (playing) {
        Play(1.0);
        if (alive.gone()) return;
    }
    _eventsHandler.notifyEvent(kKelvoPresentationFullScreenStart, nullptr, 0);
    if (alive.gone()) return;
    if (loop) FullScreenLoop();
}

void Kelvo_VideoPresentation::FullScreenLoop() {
    // Installed once: the handler goes with the full-screen window.
    if (!_fullScreen || _fullScreenHandler) return;
    static const EventTypeSpec kEvents[] = {{kEventClassMouse, kEventMouseDown},
                                            {kEventClassKeyboard, kEventRawKeyDown}};
    const OSStatus err = InstallEventHandler(
        GetWindowEventTarget(_fullScreen->window),
        NewEventHandlerUPP(&Kelvo_VideoPresentation::fullScreenEventHandler), 2, kEvents, this, nullptr);
    if (err != noErr) {
        _status = err;
        return;
    }
    _fullScreenHandler = &Kelvo_VideoPresentation::fullScreenEventHandler;
}

void Kelvo_VideoPresentation::FullScreenStop() {
    if (!_fullScreen) return;
    const bool playing = isPlaying();
    _fullScreenHandler = nullptr;
    // Nothing may draw into the window's port once the window is gone.
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    _displayBuffer.reset();
    _status = EndFullScreen(_fullScreen->restoreState, 0);
    const int32_t status = _status;
    Kelvo_Rect savedRect = _fullScreen->savedDisplayRect;
    GrafPtr savedPort = _fullScreen->savedPort;
    _fullScreen.reset();
    AliveScope alive(*this);
    displaySetUp(savedPort, &savedRect);
    if (alive.gone()) return;
    if (status != noErr) _status = status;
    _eventsHandler.notifyEvent(kKelvoPresentationFullScreenStop, nullptr, 0);
    if (alive.gone()) return;
    if (playing) Play(1.0);
}

OSStatus Kelvo_VideoPresentation::fullScreenEventHandler(EventHandlerCallRef, EventRef event,
                                                         void* presentation) {
    if (!presentation) return noErr;
    auto* self = static_cast<Kelvo_VideoPresentation*>(presentation);
    const bool notify = self->_eventsHandler.qtObjIsValid();
    const UInt32 eventClass = GetEventClass(event);
    if (eventClass != kEventClassKeyboard && eventClass != kEventClassMouse) return noErr;
    if (GetEventKind(event) != 1) return eventNotHandledErr;

    const char* name = nullptr;
    uint32_t key = kKelvoKeyEscape;
    if (eventClass == kEventClassKeyboard) {
        key = 0;
        if (GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, sizeof key, nullptr, &key) !=
            noErr)
            return eventNotHandledErr;
    }
    AliveScope alive(*self);
    switch (key) {
    case kKelvoKeyEscape:
        self->FullScreenStop();
        name = "ESC";
        break;
    case kKelvoKeySpace:
    case kKelvoKeyF8:
        if (self->isPlaying()) {
            self->Stop();
        } else {
            if (self->isDone()) {
                self->PlayAction(kKelvoPlayActionStart);
                if (alive.gone()) return noErr;
            }
            self->Play(1.0);
        }
        name = "SPACE";
        break;
    case kKelvoKeyPageUp:
    case kKelvoKeyF7:
        self->PlayAction(kKelvoPlayActionStart);
        if (alive.gone()) return noErr;
        self->idle();
        name = "PAGEUP";
        break;
    case kKelvoKeyPageDown:
    case kKelvoKeyF9:
        self->PlayAction(kKelvoPlayActionEnd);
        if (alive.gone()) return noErr;
        self->idle();
        name = "PAGEDOWN";
        break;
    case kKelvoKeyLeftArrow:
        self->PlayAction(kKelvoPlayActionBack);
        if (alive.gone()) return noErr;
        self->idle();
        name = "LEFT";
        break;
    case kKelvoKeyRightArrow:
        self->PlayAction(kKelvoPlayActionForward);
        if (alive.gone()) return noErr;
        self->idle();
        name = "RIGHT";
        break;
    default:
        return eventNotHandledErr;
    }
    if (alive.gone()) return noErr;
    if (notify)
        self->_eventsHandler.notifyEvent(kKelvoPresentationFullScreenKeyDown, const_cast<char*>(name), 0);
    return noErr;
}
