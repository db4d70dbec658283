// Four-character code, UUID, movie-time range and scaled time range value classes.
#include "KelvoCoreObjectsTypes.h"

#include "KelvoCoreObjectsUtils.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformGeometry.h"
#include "PlatformMovieControllers.h"
#include "PlatformMovies.h"
#include "PlatformPendingCalls.h"
#include "PlatformTimeBase.h"

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Kelvo_OSType

void Kelvo_OSType::defaultStatus() {
    // Zeroes the code and every byte of the text, so a reset object reads back as code 0 with an
    // empty string.
    _value = 0;
    std::memset(_text, 0, sizeof _text);
}

// Copies the text out of the buffer that OSTypeToCString shares across calls, so this object's
// text stays put when the next conversion rewrites that buffer. The returned pointer is this
// object's own _text.
const char* Kelvo_OSType::setOSType(uint32_t value) {
    _value = value;
    std::memcpy(_text, Kelvo_Utils::OSTypeToCString(value), sizeof _text);
    return _text;
}

const char* Kelvo_OSType::stringValue(const char* text) {
    // Parses first and then stores through setOSType, so the code and its text always change
    // together. Text that CStringToOSType rejects becomes code 0, whose text is all zero bytes
    // because OSTypeToCString skips the conversion for 0.
    return setOSType(Kelvo_Utils::CStringToOSType(text));
}

uint32_t Kelvo_OSType::nativeToBig() const {
    return platform::swap32(_value);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_UUID

Kelvo_UUID::Kelvo_UUID() {
    QTUUID fresh{};
    // _uuid changes only when creation succeeds; on failure it keeps its prior value and the error
    // stays in _status.
    _status = QTCreateUUID(&fresh, 0);
    if (_status == noErr) _uuid = fresh;
}

Kelvo_UUID::Kelvo_UUID(const Kelvo_UUID& other)
    : Kelvo_QTObj(other), _uuid(other._uuid), _splitter(other._splitter), _format(other._format) {}

void Kelvo_UUID::copy(Kelvo_QTObj& source) {
    // Copying onto itself is a no-op. A source of another class sets kKelvoWrongType and leaves
    // all three fields untouched.
    if (&source == this) return;
    if (!source.isA(qtObjName())) {
        _status = kKelvoWrongType;
        return;
    }
    auto& other = static_cast<Kelvo_UUID&>(source);
    _uuid = other._uuid;
    _splitter = other._splitter;
    _format = other._format;
}

bool Kelvo_UUID::isEqual(const Kelvo_UUID& o) const {
    // Only the identifier bytes are compared; the splitter and the format play no part in
    // equality.
    return QTEqualUUIDs(&_uuid, &o._uuid);
}

void Kelvo_UUID::formatType(int format) {
    // A value outside 0..2 is ignored and the previous format kept. Only 2 changes the output
    // (hex); 0 and 1 both print decimal.
    if (format >= 0 && format <= 2) _format = format;
}

const char* Kelvo_UUID::stringValue() {
    // The text is rebuilt on every call, and the returned pointer is this object's buffer, so the
    // next call overwrites what an earlier caller holds.
    std::memset(_text, 0, sizeof _text);
    // The last two numbers are the halves of part 4, each read as a little-endian 32-bit value.
    unsigned long first = platform::loadLE32(_uuid.data4);
    unsigned long second = platform::loadLE32(_uuid.data4 + 4);
    unsigned long p1 = _uuid.data1;
    unsigned p2 = _uuid.data2, p3 = _uuid.data3;
    // A zero splitter selects the forms without separators.
    char c = _splitter;
    if (c) {
        // The widths are minimums, not fixed sizes. For example p1 0x1A, p2 2, p3 3, halves 0x10
        // and 0x20 with splitter '-' give "001A-02-03-0010-0020"; wider values print in full, and
        // snprintf truncates at the buffer size.
        if (_format == 2)
            std::snprintf(_text, sizeof _text, "%04lX%c%02X%c%02X%c%04lX%c%04lX", p1, c, p2, c, p3, c, first,
                          c, second);
        else
            std::snprintf(_text, sizeof _text, "%lu%c%u%c%u%c%lu%c%lu", p1, c, p2, c, p3, c, first, c,
                          second);
    } else {
        // Without a splitter the numbers run together, so the text cannot be split back. In
        // decimal, parts 1, 2, 3, 4, 5 give "12345".
        if (_format == 2)
            std::snprintf(_text, sizeof _text, "%04lX%02X%02X%04lX%04lX", p1, p2, p3, first, second);
        else
            std::snprintf(_text, sizeof _text, "%lu%u%u%lu%lu", p1, p2, p3, first, second);
    }
    return _text;
}

// ---------------------------------------------------------------------------------------------
// Play selection of a movie controller, shared by both time ranges.

namespace {

int64_t timeValue(const TimeRecord& tr) {
    // Reads the record's 64-bit value through the wide-to-int64 conversion; the record's scale is
    // not used.
    return Kelvo_Utils::ConvertWideToSInt64(tr.value);
}

// 0 or 1 counts as success; anything else ends the query with that result as a 16-bit error.
int32_t queryPlaySelection(MovieController mc, int64_t& start, int64_t& duration) {
    // Both outputs are zeroed before any check, so every early return leaves a zero range behind.
    start = duration = 0;
    if (!mc) return paramErr;
    // With editing off the answer is success with an empty selection at 0, not an error.
    if (!MCIsEditingEnabled(mc)) return 0;
    TimeRecord tr{};
    ComponentResult r = MCDoAction(mc, mcActionGetSelectionBegin, &tr);
    // Cast to 16 bits, so a larger result keeps only its low 16 bits.
    if (r != 0 && r != 1) return int16_t(r);
    int64_t begin = timeValue(tr);
    tr = TimeRecord{};
    r = MCDoAction(mc, mcActionGetSelectionDuration, &tr);
    if (r != 0 && r != 1) return int16_t(r);
    // Both outputs are written only after both queries succeed, so a failed duration query leaves
    // the start at 0 as well.
    start = begin;
    duration = timeValue(tr);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_TimeRange

Kelvo_TimeRange::Kelvo_TimeRange(Movie movie) {
    if (!movie) {
        // With no movie the status is invalidMovie and no field is set.
        _status = invalidMovie;
        return;
    }
    // Takes the whole movie's duration; the start is not touched here.
    _duration = GetMovieDuration(movie);
}

Kelvo_QTObj* Kelvo_TimeRange::clone() {
    // An invalid range clones to nullptr. Otherwise the caller owns the new object.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_TimeRange(*this);
}

void Kelvo_TimeRange::setWithMovieController(MovieController mc) {
    int64_t start = 0, duration = 0;
    _status = queryPlaySelection(mc, start, duration);
    // Any failure, including a null controller (paramErr), resets the range through defaultStatus.
    if (_status != 0) {
        defaultStatus();
        return;
    }
    // Movie times of the controller's 64-bit records, kept to this range's 32 bits.
    _start = int32_t(start);
    // Converting to 32 bits keeps only the low 32 bits, so a duration of 2^32 + 100 becomes 100.
    _duration = int32_t(duration);
}

bool Kelvo_TimeRange::operator==(const Kelvo_TimeRange& o) const {
    // The same object is always equal to itself, even when invalid; an invalid other is never
    // equal. This object's own validity is not checked.
    if (&o == this) return true;
    if (!o.qtObjIsValid()) return false;
    return _start == o._start && _duration == o._duration;
}

bool Kelvo_TimeRange::operator!=(const Kelvo_TimeRange& o) const {
    // Mirrors operator== case by case, so exactly one of the two is true for any pair.
    if (&o == this) return false;
    if (!o.qtObjIsValid()) return true;
    return _start != o._start || _duration != o._duration;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_TimeRange64

Kelvo_TimeRange64& Kelvo_TimeRange64::operator=(const Kelvo_TimeRange64& other) {
    // Copies only the scale, start and duration; _status and the base part are left as they were.
    if (&other == this) return *this;
    _scale = other._scale;
    _start = other._start;
    _duration = other._duration;
    return *this;
}

Kelvo_TimeRange64& Kelvo_TimeRange64::operator=(const Kelvo_TimeRange& range) {
    // Resets first, so the scale is 0 after taking a 32-bit range, and every seconds getter
    // answers 0 until a scale is set.
    defaultStatus();
    _start = range.start();
    _duration = range.duration();
    return *this;
}

Kelvo_TimeRange64& Kelvo_TimeRange64::operator=(MovieController mc) {
    // Resets before reading, so a failed query leaves scale 0 and a zero range.
    defaultStatus();
    _fromMovieController(mc);
    return *this;
}

void Kelvo_TimeRange64::defaultStatus() {
    // A scale of 0 means "no scale"; each seconds getter then returns 0.
    _scale = 0;
    _start = _duration = 0.0;
}

Kelvo_QTObj* Kelvo_TimeRange64::clone() {
    // An invalid range clones to nullptr. Otherwise the caller owns the new object.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_TimeRange64(*this);
}

void Kelvo_TimeRange64::_fromMovieController(MovieController mc) {
    int64_t start = 0, duration = 0;
    _status = queryPlaySelection(mc, start, duration);
    // Stored whether or not the query succeeded; on failure the query has already zeroed both
    // values.
    _start = double(start);
    _duration = double(duration);
    if (_status == 0 && mc) {
        TimeScale scale = 0;
        // Called only for the time scale it reports; the current time it returns is discarded. On
        // failure the scale is not touched.
        MCGetCurrentTime(mc, &scale);
        _scale = scale;
    }
}

double Kelvo_TimeRange64::startInSeconds() const {
    // A start of 0 or below (or NaN) answers 0. For example a start of 1200 at scale 600 gives 2.0
    // seconds.
    if (_scale < 1 || !(_start > 0)) return 0.0;
    return _start / _scale;
}

double Kelvo_TimeRange64::durationInSeconds() const {
    // A duration of 0 or below answers 0. For example 300 at scale 600 gives 0.5 seconds.
    if (_scale < 1 || !(_duration > 0)) return 0.0;
    return _duration / _scale;
}

double Kelvo_TimeRange64::endInSeconds() const {
    // Unlike the two getters above, the parts are not clamped; the object's validity is checked
    // instead. Start 600 plus duration 300 at scale 600 gives 1.5 seconds.
    if (_scale < 1 || !qtObjIsValid()) return 0.0;
    return (_start + _duration) / _scale;
}

Kelvo_TimeRange64::operator Kelvo_TimeRange() const {
    // Starts from a default 32-bit range and fills it through toTimeRange.
    Kelvo_TimeRange r;
    toTimeRange(r);
    return r;
}

void Kelvo_TimeRange64::toTimeRange(Kelvo_TimeRange& range) const {
    // Each double passes through platform::truncToInt32 before range(start, duration) sets both
    // fields.
    range(platform::truncToInt32(_start), platform::truncToInt32(_duration));
}

bool Kelvo_TimeRange64::operator==(const Kelvo_TimeRange64& o) const {
    // The same object is always equal. An invalid other is never equal.
    if (&o == this) return true;
    if (!o.qtObjIsValid()) return false;
    double s1 = _start, d1 = _duration, s2 = o._start, d2 = o._duration;
    // Where a scale is present, values are compared in seconds. For example start 600 at scale 600
    // and start 1200 at scale 1200 are both 1.0 and compare equal.
    if (_scale > 0) {
        s1 /= _scale;
        d1 /= _scale;
    }
    if (o._scale != 0) {
        s2 /= o._scale;
        d2 /= o._scale;
    }
    return s1 == s2 && d1 == d2;
}
