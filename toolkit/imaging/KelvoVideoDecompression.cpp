// Decompression sessions that draw compressed frames into an offscreen buffer through a display
// transform.
#include "KelvoVideoDecompression.h"

#include "KelvoVideo.h"
#include "PlatformEndian.h"
#include "PlatformMemory.h"

#include <cstring>

namespace {

// Status codes this file stores in _status: 9 means the parameters are not an effect, 79 means no
// usable input, 80 means a bad destination, and 200 means the session is already running.
constexpr int32_t kNotAnEffect = 9;
constexpr int32_t kMissingInput = 79;
constexpr int32_t kBadDestination = 80;
constexpr int32_t kSessionState = 200;
// Passed as the transfer mode when an image sequence begins. The flag value is used both as the
// mask and as the value, which sets that one bit.
constexpr int32_t kTransferModeDither = 64;
constexpr int32_t kSequenceFlagsMask = 256;

} // namespace

// ---------------------------------------------------------------------------------------------
// Base

Kelvo_VideoDecompressionSession::Kelvo_VideoDecompressionSession(Kelvo_ImgDesc* parameters) {
    // No session runs yet, and the subclass is not built: the parameters are taken directly.
    if (!parameters || !parameters->qtObjIsValid()) {
        // A null pointer is reported as memFullErr. Invalid parameters pass on their own error
        // code.
        _status = parameters ? parameters->Error() : int32_t(memFullErr);
        return;
    }
    // The session always keeps its own clone, and the caller keeps ownership of `parameters`.
    Kelvo_QTObj* copy = parameters->clone();
    if (copy && copy->qtObjIsValid()) {
        _parameters = static_cast<Kelvo_ImgDesc*>(copy);
    } else {
        delete copy;
        _status = memFullErr;
    }
}

// endSession is pure virtual here, and a base destructor cannot reach a derived override. Each
// subclass destructor therefore ends its own session before this one runs.
Kelvo_VideoDecompressionSession::~Kelvo_VideoDecompressionSession() {
    delete _parameters;
    delete _worldDescription;
}

// Each class answers true for its own name and chains to its parent.
// isA("Kelvo_VideoDecompressionSession") therefore holds for every session in this file.
bool Kelvo_VideoDecompressionSession::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_VideoDecompressionSession") == 0;
}

void Kelvo_VideoDecompressionSession::defaultStatus() {
    Kelvo_QTObj::defaultStatus();
    // The running session was built from _parameters, so it is ended before they are dropped.
    endSession();
    delete _parameters;
    _parameters = nullptr;
    _transform.defaultStatus();
    _input = KelvoDecompressionInput{};
}

bool Kelvo_VideoDecompressionSession::sessionParameters(Kelvo_ImgDesc* parameters) {
    // Parameters cannot change under a running sequence, so the call fails with status 200.
    if (isActive()) {
        _status = kSessionState;
        return false;
    }
    int32_t error = 0;
    if (!Kelvo_QTObj::isValidInstance(parameters, error, false) || !parameters->qtObjIsValid()) {
        _status = error != 0 ? error : int32_t(paramErr);
        return false;
    }
    // The old parameters are replaced only after the clone succeeds. On failure the session keeps
    // what it had.
    Kelvo_QTObj* copy = parameters->clone();
    if (!copy || !copy->qtObjIsValid()) {
        delete copy;
        _status = parameters->Error() != 0 ? parameters->Error() : int32_t(memFullErr);
        return false;
    }
    delete _parameters;
    _parameters = static_cast<Kelvo_ImgDesc*>(copy);
    return true;
}

void Kelvo_VideoDecompressionSession::inputStorage(compressionInputRecord* record) {
    if (!record) return;
    switch (record->kind) {
    case 4: {
        // The world's pixels, described by a description of the world.
        auto* desc = new Kelvo_ImgDesc(record->world);
        // A world becomes pointer input (kind 2) aimed at its pixel base. The size comes from the
        // description's data size, or else row bytes times height: 4096 row bytes and a height of
        // 100 give 409600.
        PixMapHandle map = record->world ? GetGWorldPixMap(record->world) : nullptr;
        Ptr base = map ? GetPixBaseAddr(map) : nullptr;
        const int32_t size = desc->qtObjIsValid() ? desc->qtDataSize() : 0;
        const int32_t bytes = map ? GetPixRowBytes(map) * desc->qtHeight() : 0;
        // If there is no pixel base, or both sizes are zero, the old input and the status stay as
        // they were.
        if (base && (size > 0 || bytes > 0)) {
            delete _worldDescription;
            _worldDescription = desc;
            _input = KelvoDecompressionInput{2, base, uint32_t(size > 0 ? size : bytes), nullptr};
        } else {
            delete desc;
        }
        return;
    }
    case 1: {
        // A null handle gives status 79. An empty handle, or one with no block, is ignored without
        // changing the status.
        Handle h = record->handle;
        if (!h) {
            _status = kMissingInput;
            return;
        }
        if (!*h || GetHandleSize(h) == 0) return;
        // The input stores *h, the block's address at this moment, not the handle itself.
        _input = KelvoDecompressionInput{2, *h, uint32_t(GetHandleSize(h)), nullptr};
        return;
    }
    case 2:
        // The caller's description is kept in `extra`. Success clears the status, because a kind 2
        // record can follow an earlier failure.
        if (record->pointer.data && record->pointer.size > 0) {
            _input = KelvoDecompressionInput{2, record->pointer.data, uint32_t(record->pointer.size),
                                             record->pointer.desc};
            _status = noErr;
        } else {
            _status = kMissingInput;
        }
        return;
    default:
        // Kinds 3, 6, 7, 8 and 10 have no base handling and count as missing input.
        _status = kMissingInput;
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Image sequences

Kelvo_ISDecompressionSession::Kelvo_ISDecompressionSession(Kelvo_ImgDesc* parameters)
    : Kelvo_VideoDecompressionSession(parameters) {}

Kelvo_ISDecompressionSession::~Kelvo_ISDecompressionSession() {
    Kelvo_ISDecompressionSession::endSession();
}

bool Kelvo_ISDecompressionSession::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_VideoDecompressionSession::isA(name) ||
           std::strcmp(name, "Kelvo_ISDecompressionSession") == 0;
}

void Kelvo_ISDecompressionSession::displayTransformations(Kelvo_DisplayTransform* transform) {
    // The transform is stored. If no sequence is running, it is applied later by beginSession.
    if (!qtObjIsValid() || !transform || !transform->qtObjIsValid()) return;
    _transform.Copy(*transform);
    if (isActive()) updateSessionDisplayParams();
}

void Kelvo_ISDecompressionSession::updateSessionDisplayParams() {
    if (!isActive()) return;
    // An invalid source rectangle is passed as null. Only the matrix call's result becomes the
    // status; the three calls before it are not checked.
    Kelvo_Rect& source = _transform.qtSrcRect();
    SetDSequenceSrcRect(_sequence, source.qtObjIsValid() ? source.rPtr() : nullptr);
    Kelvo_Region* clip = _transform.Clip();
    SetDSequenceMask(_sequence, clip ? clip->region() : nullptr);
    Kelvo_GraphicsMode& mode = _transform.drawingMode();
    SetDSequenceTransferMode(_sequence, int16_t(mode.mode()), &mode.color());
    _status = SetDSequenceMatrix(_sequence, _transform.Matrix());
}

bool Kelvo_VideoDecompressionSession::takeDestination(Kelvo_QDGWorldBuffer* destination) {
    if (!qtObjIsValid()) return false;
    if (isActive()) {
        _status = kSessionState;
        return false;
    }
    // The frame count restarts even when a later check fails. The destination is only borrowed and
    // is never deleted.
    _framesCount = 0;
    if (_input.kind == 0) {
        _status = kMissingInput;
        return false;
    }
    if (!destination || !destination->qtObjIsValid()) {
        _status = kBadDestination;
        return false;
    }
    _destination = destination;
    return true;
}

bool Kelvo_ISDecompressionSession::beginSession(Kelvo_QDGWorldBuffer* destination) {
    if (!takeDestination(destination)) return false;
    ImageSequence sequence = 0;
    // qtObjIsValid, checked in takeDestination, guarantees _parameters here. The current input
    // buffer is handed to the codec as the sequence's first data.
    _status =
        DecompressSequenceBeginS(&sequence, _parameters->hImageDesc(), static_cast<Ptr>(_input.data),
                                 int32_t(_input.size), destination->buffer(), nullptr, nullptr, nullptr,
                                 kTransferModeDither, nullptr, 0, _parameters->qtSpatialQuality(), nullptr);
    if (_status != noErr) {
        endSession();
        return false;
    }
    // This must come before updateSessionDisplayParams, because isActive reads _sequence.
    _sequence = sequence;
    SetDSequenceFlags(_sequence, kSequenceFlagsMask, kSequenceFlagsMask);
    updateSessionDisplayParams();
    return true;
}

// Time and scale are ignored. Each call decodes the same input buffer as one frame and counts it
// only on success.
void Kelvo_ISDecompressionSession::decompressData(int64_t, int64_t) {
    if (!isActive()) {
        _status = kSessionState;
        return;
    }
    CodecFlags out = 0;
    _status = DecompressSequenceFrameS(_sequence, static_cast<Ptr>(_input.data), int32_t(_input.size), 0,
                                       &out, nullptr);
    if (_status == noErr) ++_framesCount;
}

// The destination is cleared even when inactive, so repeated calls change nothing more.
void Kelvo_ISDecompressionSession::endSession() {
    if (isActive()) {
        CDSequenceEnd(_sequence);
        _sequence = 0;
        _framesCount = 0;
    }
    _destination = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Effects

Kelvo_ISEffectDecompressionSession::Kelvo_ISEffectDecompressionSession() {
    _timeBase = NewTimeBase();
    // Rate 0 keeps the time base still. Only decompressData moves it, and a null time base makes
    // every frame untimed.
    if (_timeBase) SetTimeBaseRate(_timeBase, 0);
}

Kelvo_ISEffectDecompressionSession::Kelvo_ISEffectDecompressionSession(Kelvo_ImgDesc* parameters)
    : Kelvo_ISEffectDecompressionSession() {
    // Inside this constructor the effect override runs. Parameters that are not an effect
    // description leave status 9 and no parameters.
    sessionParameters(parameters);
}

Kelvo_ISEffectDecompressionSession::~Kelvo_ISEffectDecompressionSession() {
    Kelvo_ISEffectDecompressionSession::endSession();
    // The time base is disposed only after endSession, because the sequence was given it.
    if (_timeBase) DisposeTimeBase(_timeBase);
}

bool Kelvo_ISEffectDecompressionSession::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_ISDecompressionSession::isA(name) ||
           std::strcmp(name, "Kelvo_ISEffectDecompressionSession") == 0;
}

void Kelvo_ISEffectDecompressionSession::defaultStatus() {
    Kelvo_ISDecompressionSession::defaultStatus();
    // The base call ends the session through the effect override. The caller's source list is then
    // forgotten too.
    resetGWSources();
}

bool Kelvo_ISEffectDecompressionSession::sessionParameters(Kelvo_ImgDesc* parameters) {
    if (!parameters || !parameters->isA("Kelvo_EffectDesc")) {
        _status = kNotAnEffect;
        return false;
    }
    return Kelvo_ISDecompressionSession::sessionParameters(parameters);
}

void Kelvo_ISEffectDecompressionSession::inputStorage(compressionInputRecord* record) {
    if (!record || record->kind != 1) {
        _status = kMissingInput;
        return;
    }
    Kelvo_ISDecompressionSession::inputStorage(record);
}

bool Kelvo_ISEffectDecompressionSession::beginSession(Kelvo_QDGWorldBuffer* destination) {
    // An already running effect session is reported as begun and is left unchanged.
    if (isActive()) return true;
    if (!Kelvo_ISDecompressionSession::beginSession(destination)) return false;
    // Sources can be bound only once a sequence exists. A failure ends the whole session, which
    // also clears any slots bound so far.
    if (!sessionSetDataSources()) {
        endSession();
        return false;
    }
    CDSequenceSetTimeBase(_sequence, _timeBase);
    return true;
}

bool Kelvo_ISEffectDecompressionSession::sessionSetDataSources() {
    if (!isActive()) return true;
    // Sources are bound only while a sequence runs, and an effect that needs none succeeds at
    // once. Fewer worlds than required gives paramErr.
    const int32_t required = static_cast<Kelvo_EffectDesc*>(_parameters)->qtSourcesReq();
    if (required < 1) return true;
    if (_sources.count < required || !_sources.worlds) {
        _status = paramErr;
        return false;
    }
    static const OSType kSourceTypes[3] = {FOUR_CHAR_CODE("srcA"), FOUR_CHAR_CODE("srcB"),
                                           FOUR_CHAR_CODE("srcC")};
    // At most three sources are bound. With two required, world 0 becomes "srcA" as input 1 and
    // world 1 becomes "srcB" as input 2, and each gets row bytes times height of its pixels.
    for (int32_t i = 0; i < required && i < 3; ++i) {
        auto* desc = new Kelvo_ImgDesc(_sources.worlds[i]);
        if (!desc->qtObjIsValid()) {
            _status = desc->Error() != 0 ? desc->Error() : int32_t(paramErr);
            delete desc;
            return false;
        }
        PixMapHandle map = GetGWorldPixMap(_sources.worlds[i]);
        void* base = map ? GetPixBaseAddr(map) : nullptr;
        const int32_t size = map ? GetPixRowBytes(map) * desc->qtHeight() : 0;
        ImageSequenceDataSource source = 0;
        OSErr err = CDSequenceNewDataSource(_sequence, &source, kSourceTypes[i], int16_t(i + 1),
                                            reinterpret_cast<Handle>(desc->hImageDesc()), nullptr, nullptr);
        if (err == noErr) err = CDSequenceSetSourceData(source, base, size);
        if (err != noErr) {
            _status = err;
            delete desc;
            return false;
        }
        delete _slots[i].desc;
        // The slot keeps the source, description, base and size so sessionRefreshDataSources can
        // hand the same pixels again.
        _slots[i] = Slot{uint32_t(size), source, desc, base};
    }
    return true;
}

void Kelvo_ISEffectDecompressionSession::sessionRefreshDataSources() {
    if (!_parameters) return;
    const int32_t required = static_cast<Kelvo_EffectDesc*>(_parameters)->qtSourcesReq();
    // Before every frame, each bound source's base and size are passed again. Slots with no source
    // are skipped.
    for (int32_t i = 0; i < required && i < 3; ++i)
        if (_slots[i].source)
            CDSequenceSetSourceData(_slots[i].source, _slots[i].base, int32_t(_slots[i].size));
}

void Kelvo_ISEffectDecompressionSession::resetGWSources() {
    // This also clears the caller's world list, so after endSession the sources must be set again
    // before the next beginSession.
    _sources = KelvoEffectSources{};
    for (Slot& slot : _slots) {
        delete slot.desc;
        slot = Slot{};
    }
}

void Kelvo_ISEffectDecompressionSession::decompressData(int64_t time, int64_t scale) {
    if (!isActive()) return;
    sessionRefreshDataSources();
    CodecFlags out = 0;
    if (_timeBase && time > 0 && scale > 0) {
        // Time and scale are cut to 32 bits. The time base is set to that moment, and the frame
        // record gives a duration of one scale unit count: time 600 at scale 600 means one second
        // at second one.
        const TimeValue value = TimeValue(uint32_t(uint64_t(time)));
        const TimeScale timeScale = TimeScale(uint32_t(uint64_t(scale)));
        SetTimeBaseValue(_timeBase, value, timeScale);
        ICMFrameTimeRecord frameTime{};
        frameTime.value.lo = uint32_t(value);
        frameTime.scale = timeScale;
        frameTime.duration = timeScale;
        frameTime.recordSize = int32_t(sizeof frameTime);
        frameTime.frameNumber = 1;
        frameTime.flags = 1;
        frameTime.virtualDuration = timeScale;
        _status = DecompressSequenceFrameWhen(_sequence, static_cast<Ptr>(_input.data), int32_t(_input.size),
                                              0, &out, nullptr, &frameTime);
        // A timed frame the codec cannot keep up with is retried once. The arguments -1, -1 take
        // the untimed branch below. Effect frames never advance the frame count.
        if (_status == codecTooSlowForTimedFrameErr) decompressData(-1, -1);
        return;
    }
    _status = DecompressSequenceFrameWhen(_sequence, static_cast<Ptr>(_input.data), int32_t(_input.size), 0,
                                          &out, nullptr, nullptr);
}

void Kelvo_ISEffectDecompressionSession::endSession() {
    // Beyond the sequence, the source slots and the caller's world list are dropped as well.
    Kelvo_ISDecompressionSession::endSession();
    resetGWSources();
}

// ---------------------------------------------------------------------------------------------
// The newer interface

Kelvo_ICMDecompressionSession::Kelvo_ICMDecompressionSession(Kelvo_ImgDesc* parameters)
    : Kelvo_VideoDecompressionSession(parameters) {}

Kelvo_ICMDecompressionSession::~Kelvo_ICMDecompressionSession() {
    Kelvo_ICMDecompressionSession::endSession();
}

bool Kelvo_ICMDecompressionSession::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_VideoDecompressionSession::isA(name) ||
           std::strcmp(name, "Kelvo_ICMDecompressionSession") == 0;
}

void Kelvo_ICMDecompressionSession::inputStorage(compressionInputRecord* record) {
    if (record && record->kind == 10) {
        // A pixel buffer is stored as it is, with size 0.
        _input = KelvoDecompressionInput{10, record->pixelBuffer, 0, nullptr};
        return;
    }
    Kelvo_VideoDecompressionSession::inputStorage(record);
}

void Kelvo_ICMDecompressionSession::displayTransformations(Kelvo_DisplayTransform* transform) {
    // The transform is only stored. Nothing here applies it to the decompression session.
    if (transform && transform->qtObjIsValid()) _transform.Copy(*transform);
}

void Kelvo_ICMDecompressionSession::_decompressionTrackingCallback(void* refCon, OSStatus result, uint32_t,
                                                                   CVPixelBufferRef, void*, void*) {
    // refCon is the session given at creation, so each frame's result lands in that session's
    // status.
    if (refCon) static_cast<Kelvo_ICMDecompressionSession*>(refCon)->_status = result;
}

bool Kelvo_ICMDecompressionSession::beginSession(Kelvo_QDGWorldBuffer* destination) {
    if (!takeDestination(destination)) return false;
    // The session options are released right after creation. The frame options live in
    // _frameOptions until endSession.
    ICMDecompressionSessionOptionsRef options = nullptr;
    ICMDecompressionSessionOptionsCreate(nullptr, &options);
    ICMDecompressionFrameOptionsCreate(nullptr, &_frameOptions);
    ICMDecompressionTrackingCallbackRecord tracking{_decompressionTrackingCallback, this};
    _status = ICMDecompressionSessionCreate(nullptr, _parameters->hImageDesc(), options, nullptr, &tracking,
                                            &_session);
    ICMDecompressionSessionOptionsRelease(options);
    if (_status == noErr && _session) {
        Kelvo_CVPixelBuffer* pixels = destination->toCVPixelBuffer();
        // A destination with no pixel buffer sets a null destination buffer. The property is set
        // only after its info lookup succeeds, and any failure takes the accessor's error.
        CVPixelBufferRef buffer = pixels ? pixels->buffer() : nullptr;
        Kelvo_PropertyImageDecompressionFrameOptions accessor(_frameOptions);
        if (!accessor.getInfo(kICMDecompressionFrameOptionsPropertyID_DestinationPixelBuffer) ||
            !accessor.setValue(&buffer, sizeof buffer))
            _status = accessor.Error();
    }
    // Failure ends the session, releasing the frame options and the destination as well.
    if (_status != noErr || !_session) {
        endSession();
        return false;
    }
    return true;
}

void Kelvo_ICMDecompressionSession::endSession() {
    if (isActive()) {
        ICMDecompressionSessionRelease(_session);
        _session = nullptr;
        _framesCount = 0;
    }
    // Frame options are released even when no session was created, since a failed beginSession has
    // already made them.
    if (_frameOptions) {
        ICMDecompressionFrameOptionsRelease(_frameOptions);
        _frameOptions = nullptr;
    }
    _destination = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Property accessors

Kelvo_PropertyImageDecompressionOptions::Kelvo_PropertyImageDecompressionOptions(
    ICMDecompressionSessionOptionsRef options)
    : KelvoPropertyT(options, kQTPropertyClass_ICMDecompressionSessionOptions,
                     ICMDecompressionSessionOptionsGetPropertyInfo, ICMDecompressionSessionOptionsGetProperty,
                     ICMDecompressionSessionOptionsSetProperty, paramErr) {}

// Binds frame options to their property class together with their get-info, get and set functions.
Kelvo_PropertyImageDecompressionFrameOptions::Kelvo_PropertyImageDecompressionFrameOptions(
    ICMDecompressionFrameOptionsRef options)
    : KelvoPropertyT(options, kQTPropertyClass_ICMDecompressionFrameOptions,
                     ICMDecompressionFrameOptionsGetPropertyInfo, ICMDecompressionFrameOptionsGetProperty,
                     ICMDecompressionFrameOptionsSetProperty, paramErr) {}

// Binds a decompression session to its property class and that class's three property functions.
Kelvo_PropertyImageDecompression::Kelvo_PropertyImageDecompression(ICMDecompressionSessionRef session)
    : KelvoPropertyT(session, kQTPropertyClass_ICMDecompressionSession,
                     ICMDecompressionSessionGetPropertyInfo, ICMDecompressionSessionGetProperty,
                     ICMDecompressionSessionSetProperty, paramErr) {}
