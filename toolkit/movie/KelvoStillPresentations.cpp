// The still-image and buffer presentations of one picture.
#include "KelvoStillPresentations.h"

#include "KelvoDrawingUtils.h"
#include "KelvoImageBase.h"
#include "KelvoMovie.h"
#include "KelvoPresentationFrames.h"
#include "KelvoTrackProviders.h"
#include "KelvoVideo.h"
#include "KelvoVideoCompression.h"
#include "KelvoVideoDecompression.h"
#include "PlatformDecompressionSessions.h"

#include <cstring>
#include <new>

namespace {

// The duration of the one sample of a still picture's movie when the description has none.
constexpr int32_t kStillSampleDuration = 600;

} // namespace

// ---------------------------------------------------------------------------------------------
// Still image

Kelvo_StillImagePresentation::~Kelvo_StillImagePresentation() = default;

// A null name is never a match; otherwise the name matches when the video presentation accepts it
// or when it is exactly this class's own name.
bool Kelvo_StillImagePresentation::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_VideoPresentation::isA(name) || std::strcmp(name, "Kelvo_StillImagePresentation") == 0;
}

void Kelvo_StillImagePresentation::defaultStatus() {
    reset();
}

// _dataSource is cleared before _sourceBuffer is released, because setSource points it into that
// buffer. _dataSourceBuffer, the frame drawn from the picture, belongs to this presentation and is
// deleted here. The display transform is kept, so a later sourceChanged only updates its source
// rectangle.
void Kelvo_StillImagePresentation::reset() {
    _dataSource = nullptr;
    _sourceBuffer.reset();
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    delete _dataSourceBuffer;
    _dataSourceBuffer = nullptr;
}

// Resetting first means a failed or null source leaves the presentation empty rather than still
// showing the previous picture.
void Kelvo_StillImagePresentation::setSource(GrafPtr port) {
    reset();
    if (!port) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    int32_t err = 0;
    _sourceBuffer.reset(Kelvo_DrawingUtils::draw(port, nullptr, err));
    _status = err;
    if (!_sourceBuffer) return;
    // _dataSource points into the owned _sourceBuffer, so it stays valid only until the next
    // reset().
    _dataSource = _sourceBuffer.get();
    sourceChanged();
}

void Kelvo_StillImagePresentation::setSource(Kelvo_Image* image) {
    reset();
    if (!image) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    _sourceBuffer.reset(image->image(static_cast<Kelvo_DisplayTransform*>(nullptr)));
    if (!_sourceBuffer) {
        // The status is the image's own error, or kKelvoNothingToWorkOn when the image reports
        // none.
        _status = image->Error() != 0 ? image->Error() : int32_t(kKelvoNothingToWorkOn);
        return;
    }
    _status = noErr;
    _dataSource = _sourceBuffer.get();
    sourceChanged();
}

// Two buffers are kept: _sourceBuffer holds the picture as handed in, and _dataSourceBuffer is a
// drawn copy that the effect and post-processing change. refresh() copies the picture back over
// that copy. The first transform maps the frame's bounds onto themselves; later calls only move
// its source rectangle to the new size.
void Kelvo_StillImagePresentation::sourceChanged() {
    if (!_sourceBuffer) return;
    int32_t err = 0;
    // The old frame is deleted before the new one is drawn. On failure _dataSourceBuffer stays
    // null, and refresh() then returns early.
    delete _dataSourceBuffer;
    _dataSourceBuffer = Kelvo_DrawingUtils::draw(_sourceBuffer->buffer(), nullptr, err);
    if (!_dataSourceBuffer) {
        _status = err != 0 ? err : int32_t(kKelvoNothingToWorkOn);
        return;
    }
    // A 640 x 480 frame gives the rectangle Kelvo_Rect(640, 480), used both as source and as
    // destination.
    const Kelvo_Rect bounds(_dataSourceBuffer->width(), _dataSourceBuffer->height());
    if (!_displayTransform) {
        _displayTransform.reset(new (std::nothrow) Kelvo_DisplayTransform(bounds, bounds));
        if (!_displayTransform) {
            _status = memFullErr;
            return;
        }
    } else {
        _displayTransform->SrcRect(bounds.rPtr());
    }
    initDataPlayer();
    if (_displayBuffer) idle();
}

// The effect session is ended before the frame's pixels are overwritten, and initDataPlayer sets
// the effect up again afterwards. A copy error stops the method before that happens.
void Kelvo_StillImagePresentation::refresh() {
    if (!_sourceBuffer || !_dataSourceBuffer) return;
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    const int32_t copied = _dataSourceBuffer->copyBuffer(_sourceBuffer->buffer());
    if (copied != noErr) {
        _status = copied;
        return;
    }
    initDataPlayer();
    if (kelvoTransformAdjustsFrame(_displayTransform.get()))
        Kelvo_DrawingUtils::postProcessingDrawingContext(*_dataSourceBuffer, _displayTransform.get());
}

// When both values are 0 nothing is written. The container is unlocked only for the writes, and
// contrast is written only if writing brightness succeeded.
void Kelvo_StillImagePresentation::restoreBrightnessAndCostrast(int32_t brightness, int32_t contrast) {
    if (!_effectDescription || (brightness == 0 && contrast == 0)) return;
    QTUnlockContainer(_effectDescription.get());
    _status = writeEffectParameter(kEffectBrightnessParameter, brightness);
    if (_status == noErr) _status = writeEffectParameter(kEffectContrastParameter, contrast);
    QTLockContainer(_effectDescription.get());
}

// Brightness and contrast are read before refresh() rebuilds the effect and are written back after
// it. The pending flag is cleared before they are restored. The draw event is sent even when there
// is no active session.
void Kelvo_StillImagePresentation::drawToDisplay() {
    if (!qtObjIsValid()) return;
    if (_redrawPending) {
        const int32_t b = brightness();
        const int32_t c = contrast();
        refresh();
        _redrawPending = 0;
        restoreBrightnessAndCostrast(b, c);
    }
    if (_effectSession && _effectSession->isActive()) {
        _effectSession->decompressData(-1, -1);
        _status = _effectSession->Error();
    }
    _eventsHandler.notifyEvent(kKelvoPresentationDraw, nullptr, _status);
}

// Update() runs only if updateParams succeeded, and it forces the frame to be rebuilt through the
// new transform.
void Kelvo_StillImagePresentation::displayProperties(Kelvo_DisplayTransform* t) {
    if (!qtObjIsValid()) return;
    updateParams(t);
    if (_status == noErr) Update();
}

// The pending flag makes the drawToDisplay() call below refresh the frame first.
void Kelvo_StillImagePresentation::Update() {
    _redrawPending = 1;
    drawToDisplay();
}

void Kelvo_StillImagePresentation::idle() {
    drawToDisplay();
}

// The time range is ignored. An invalid presentation has 0 samples and returns without touching
// the status. When the description has no frame duration, the provider gets 600; the status
// becomes paramErr if it does not keep that value. Progress is reported as complete after the
// single sample. finish() is skipped when the output is gone.
void Kelvo_StillImagePresentation::presentationToMovie(FSSpec* file, Kelvo_ImgDescComp* desc,
                                                       Kelvo_TimeRange*) {
    if (SamplesCount() == 0) return;
    if (!file) {
        _status = kKelvoMediaMissing;
        return;
    }
    int32_t error = 0;
    if (!Kelvo_QTObj::isValidInstance(desc, error, false) || !desc->qtObjIsValid()) {
        _status = error != 0 ? error : int32_t(paramErr);
        return;
    }
    MovieExport output(*this);
    if (!output.begin(file, desc)) return;
    Kelvo_TrackVideoProvider* provider = output.provider();
    if (desc->qtFrameDur() == 0) {
        provider->sampleDuration(kStillSampleDuration);
        if (provider->sampleDuration() != kStillSampleDuration) _status = paramErr;
    }
    if (_status == noErr) {
        provider->addSample();
        _status = provider->Error();
    }
    reportProgress(1.0);
    if (output.gone()) return;
    output.finish();
}

// ---------------------------------------------------------------------------------------------
// Buffer

Kelvo_VideoBufferPresentation::Kelvo_VideoBufferPresentation(Kelvo_QDGWorldBuffer& buffer) {
    // An invalid buffer leaves every pointer and the transform unset.
    if (!buffer.qtObjIsValid()) return;
    // Both pointers refer to the caller's buffer. The destructor clears them again.
    _dataSourceBuffer = &buffer;
    _dataSource = &buffer;
    const Kelvo_Rect bounds(buffer.width(), buffer.height());
    _displayTransform.reset(new (std::nothrow) Kelvo_DisplayTransform(bounds, bounds));
    if (!_displayTransform) {
        _status = memFullErr;
        return;
    }
    initDataPlayer();
}

Kelvo_VideoBufferPresentation::~Kelvo_VideoBufferPresentation() {
    // The buffer is the caller's.
    _dataSourceBuffer = nullptr;
    _dataSource = nullptr;
}

void Kelvo_VideoBufferPresentation::drawToDisplay() {
    // The caller's world is not drawn anew between draws.
    drawThroughEffect(true);
}

// Nothing is drawn while the presentation is invalid.
void Kelvo_VideoBufferPresentation::idle() {
    if (qtObjIsValid()) drawToDisplay();
}
