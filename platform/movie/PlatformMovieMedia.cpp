// Media of tracks and their sample tables: descriptions, data references, samples kept as runs of
// samples alike, and the searches by number and time over those runs.
//
// Cost, for a media of r runs (a run is a stretch of samples alike, so r stays far below the
// sample count for frames of one size and for sound): adding samples O(1) amortised, as they join
// the last run when they continue it; a sample by number or decode time, and a read of its bytes,
// O(log r); the start of the sample shown next or last before a time (interesting times, sync
// samples alone too) O(log r) plus the runs whose display offsets let them compete; a display
// time to a sample number O(r), a scan of the runs; a copy of the sample table O(r); counts O(1).
#include "PlatformMovieModel.h"
#include "PlatformDataRef.h"
#include "PlatformPendingToolboxCalls.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace platform::movie;

namespace {

using Lock = std::lock_guard<std::mutex>;

// The description's bytes as its handle holds them, when the record is whole.
bool descriptionBytes(SampleDescriptionHandle desc, Bytes& out) {
    Handle h = reinterpret_cast<Handle>(desc);
    if (!h || !*h) return false;
    // A null handle, or one whose master pointer is null, has no record to read; the handle must
    // hold at least a whole SampleDescription header before its leading size field can be read.
    const Size size = GetHandleSize(h);
    if (size < Size(sizeof(SampleDescription))) return false;
    // The record's first four bytes declare its length; memcpy reads them without needing the
    // block to be aligned for int32_t.
    int32_t declared = 0;
    std::memcpy(&declared, *h, sizeof declared);
    // The declared length must cover the header and fit in the handle. Bytes past it are dropped:
    // a 120-byte handle declaring 100 yields 100 bytes.
    if (declared < int32_t(sizeof(SampleDescription)) || declared > size) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    out.assign(p, p + declared);
    return true;
}

// Precondition: the bytes hold a whole SampleDescription header, which descriptionBytes ensures
// for every description stored in a media.
int16_t dataRefIndexOf(const Bytes& description) {
    SampleDescription head;
    std::memcpy(&head, description.data(), sizeof head);
    return head.dataRefIndex;
}

// Appends samples alike, joining the last run when they continue it.
void appendRun(MediaRecord& m, SampleRun run) {
    // Numbers and decode times come from the media's running totals, so runs stay in ascending
    // order of firstNumber and firstDecodeTime, which the binary searches below rely on.
    run.firstNumber = m.sampleCount;
    run.firstDecodeTime = m.decodeEnd;
    SampleRun* last = m.runs.empty() ? nullptr : &m.runs.back();
    // Joining needs every attribute equal and the bytes contiguous: a last run at offset 0 with 3
    // samples of 100 bytes ends at 300, so a run at offset 300 joins it. Its firstNumber and
    // firstDecodeTime need no check, as they continue the totals.
    if (last && last->size == run.size && last->duration == run.duration &&
        last->displayOffset == run.displayOffset && last->flags == run.flags &&
        last->description == run.description && last->reference == run.reference &&
        last->dataOffset + last->count * int64_t(last->size) == run.dataOffset) {
        // A joined run keeps its display offset and flags, so the cached RunIndex (offset span and
        // sync runs) stays valid without a rebuild.
        last->count += run.count;
    } else {
        m.runs.push_back(run);
    }
    // Totals are updated for both branches, so the next run starts right after this one in number
    // and decode time.
    m.sampleCount += run.count;
    m.decodeEnd += run.count * run.duration;
    // decodeEnd already includes this run here, so the value compared is the display end of the
    // run's last sample.
    m.displayEnd = std::max(m.displayEnd, m.decodeEnd + run.displayOffset);
}

// Whether `count` more samples of the duration keep every time of the media within bounds.
bool timesFit(const MediaRecord& m, int64_t count, int64_t duration, int64_t displayOffset) {
    // 128-bit arithmetic keeps count * duration and the sum from overflowing before the bound is
    // checked.
    const __int128 end = __int128(m.decodeEnd) + __int128(count) * duration;
    return end <= kMaxTime && displayOffset >= -kMaxTime && displayOffset <= kMaxTime;
}

void clearOutputs64(TimeValue64* a, TimeValue64* b) {
    // -1 for a time and 0 for a duration are what callers get back when the media or sample is not
    // found.
    if (a) *a = -1;
    if (b) *b = 0;
}

} // namespace

namespace platform::movie {

// Description indices are 1-based: the index written is the count after any push. A null handle
// reuses the latest description and fails only when none exists yet.
OSErr addDescription(MediaRecord& m, SampleDescriptionHandle desc, uint32_t* index) {
    if (!desc) {
        if (m.descriptions.empty()) return paramErr;
        *index = uint32_t(m.descriptions.size());
        return noErr;
    }
    Bytes bytes;
    if (!descriptionBytes(desc, bytes)) return invalidSampleDescription;
    // Only the latest description is compared, so consecutive samples of one format share an
    // index. A copy of an older description is added again.
    if (!m.descriptions.empty() && m.descriptions.back() == bytes) {
        *index = uint32_t(m.descriptions.size());
        return noErr;
    }
    const int16_t ref = dataRefIndexOf(bytes);
    // Reference index 0 is accepted, and so is 1 when the media has no data references yet, since
    // the limit is at least 1.
    if (ref < 0 || size_t(ref) > std::max<size_t>(m.dataRefs.size(), 1)) return badDataRefIndex;
    m.descriptions.push_back(std::move(bytes));
    *index = uint32_t(m.descriptions.size());
    return noErr;
}

OSErr readSampleBytes(const MediaRecord& m, const SampleRun& run, int64_t offset, size_t size, uint8_t* out) {
    const uint8_t* base = nullptr;
    size_t available = 0;
    // Samples not marked as references, and any sample of a media without data references, are
    // read from the media's own storage.
    if (!run.reference || m.dataRefs.empty()) {
        base = m.storage.data();
        available = m.storage.size();
    } else {
        const DataRef* found = descriptionDataRef(m, run.description);
        if (!found) return couldNotResolveDataRef;
        const DataRef& ref = *found;
        // A file reference is read by readDataRefFile, with the same offset and size.
        if (ref.type == AliasDataHandlerSubType) return readDataRefFile(ref, offset, size, out);
        if (ref.type != HandleDataHandlerSubType || ref.bytes.size() < sizeof(Handle))
            return couldNotResolveDataRef;
        Handle h = nullptr;
        // A handle reference stores the Handle value itself in its bytes, so it is copied out
        // before the handle's block is read.
        std::memcpy(&h, ref.bytes.data(), sizeof h);
        if (!h || !*h) return couldNotResolveDataRef;
        base = reinterpret_cast<const uint8_t*>(*h);
        available = size_t(std::max<Size>(GetHandleSize(h), 0));
    }
    // The test is written as size > available - offset so that offset + size cannot overflow. With
    // 1000 bytes available, offset 900 and size 200 fail, because 200 > 100.
    if (offset < 0 || uint64_t(offset) > available || size > available - size_t(offset))
        return endOfDataReached;
    if (size) std::memcpy(out, base + offset, size);
    return noErr;
}

// description is a 1-based index into m.descriptions. A null result means the sample's bytes
// cannot be located through a data reference.
const DataRef* descriptionDataRef(const MediaRecord& m, uint32_t description) {
    if (m.dataRefs.empty() || description < 1 || description > m.descriptions.size()) return nullptr;
    int16_t index = dataRefIndexOf(m.descriptions[description - 1]);
    // A description naming reference 0 is taken to use the first reference.
    if (index == 0) index = 1;
    // A description read from a file may name a reference the media does not have.
    if (index < 0 || size_t(index) > m.dataRefs.size()) return nullptr;
    return &m.dataRefs[size_t(index - 1)];
}

// number is 0-based here. A nonzero sampleCount means the first run starts at number 0, so
// stepping back from upper_bound always lands on a run.
const SampleRun* runOfNumber(const MediaRecord& m, int64_t number) {
    if (number < 0 || number >= m.sampleCount) return nullptr;
    // Runs starting at 0, 5 and 12 with number 7: upper_bound stops at the run starting at 12, and
    // stepping back gives the run starting at 5.
    auto it = std::upper_bound(m.runs.begin(), m.runs.end(), number,
                               [](int64_t n, const SampleRun& r) { return n < r.firstNumber; });
    return &*--it;
}

const SampleRun* runAtDecodeTime(const MediaRecord& m, int64_t time) {
    // A nonzero decodeEnd means the first run starts at decode time 0, so the step back below is
    // always valid.
    if (time < 0 || time >= m.decodeEnd) return nullptr;
    auto it = std::upper_bound(m.runs.begin(), m.runs.end(), time,
                               [](int64_t t, const SampleRun& r) { return t < r.firstDecodeTime; });
    return &*--it;
}

namespace {

// The index is cached in the media and extended only over runs added since the last call. It is
// rebuilt from scratch when there are fewer runs than it has covered.
const RunIndex& runIndexOf(const MediaRecord& m) {
    RunIndex& x = m.runIndex;
    if (x.upto > m.runs.size()) x = RunIndex{};
    for (; x.upto < m.runs.size(); ++x.upto) {
        const SampleRun& r = m.runs[x.upto];
        // The first run seeds the minimum and maximum display offsets; each later run widens them.
        x.minOffset = x.upto == 0 ? r.displayOffset : std::min(x.minOffset, r.displayOffset);
        x.maxOffset = x.upto == 0 ? r.displayOffset : std::max(x.maxOffset, r.displayOffset);
        // syncRuns holds run indices in ascending order, which lets walkRuns binary-search it.
        if (!(r.flags & mediaSampleNotSync)) x.syncRuns.push_back(x.upto);
    }
    return x;
}

// The index of the last run starting to decode before `time` (at or before it when `orAt`); 0 when
// there is none.
size_t lastRunBefore(const MediaRecord& m, __int128 time, bool orAt) {
    auto it = orAt ? std::upper_bound(m.runs.begin(), m.runs.end(), time,
                                      [](__int128 t, const SampleRun& r) { return t < r.firstDecodeTime; })
                   : std::lower_bound(m.runs.begin(), m.runs.end(), time,
                                      [](const SampleRun& r, __int128 t) { return r.firstDecodeTime < t; });
    // Returning 0 when no run qualifies makes callers start their walk at the first run.
    return it == m.runs.begin() ? 0 : size_t(it - m.runs.begin()) - 1;
}

// Visits runs from `from` on (forward) or back from it, every run or only the runs of sync
// samples, while `visit` answers true.
template <class F>
void walkRuns(const MediaRecord& m, const RunIndex& x, bool syncOnly, size_t from, bool forward, F&& visit) {
    if (!syncOnly) {
        if (forward) {
            for (size_t i = from; i < m.runs.size() && visit(m.runs[i]); ++i) {
            }
        } else {
            // Starting at from + 1 and decrementing before each visit covers from down to 0, and
            // the loop ends without wrapping below zero.
            for (size_t i = from + 1; i-- > 0 && visit(m.runs[i]);) {
            }
        }
        return;
    }
    if (forward) {
        // lower_bound gives the first sync run at or after from.
        for (auto it = std::lower_bound(x.syncRuns.begin(), x.syncRuns.end(), from);
             it != x.syncRuns.end() && visit(m.runs[*it]); ++it) {
        }
    } else {
        // upper_bound gives the first sync run after from; decrementing before each visit reaches
        // the last sync run at or before from, then the earlier ones.
        for (auto it = std::upper_bound(x.syncRuns.begin(), x.syncRuns.end(), from);
             it != x.syncRuns.begin() && visit(m.runs[*--it]);) {
        }
    }
}

} // namespace

// A sample shows from its decode time plus its run's display offset, so only the runs decoding
// within the span of the offsets around `time` can hold the answer; the walk stops once no later
// (earlier) run can beat the best start found.
std::optional<int64_t> sampleStartAfter(const MediaRecord& m, bool syncOnly, int64_t lo, int64_t hi,
                                        int64_t time) {
    // Only starts inside [lo, hi) count, so the search begins at the later of lo and time.
    const int64_t target = std::max(lo, time);
    if (m.runs.empty() || target >= hi) return std::nullopt;
    const RunIndex& x = runIndexOf(m);
    int64_t best = hi; // exclusive: a start must lie below it
    bool found = false;
    // A sample decoded at d shows no later than d + maxOffset, so only runs decoding from target -
    // maxOffset on can show at or after target. The walk starts at the run holding that decode
    // time.
    walkRuns(m, x, syncOnly, lastRunBefore(m, __int128(target) - x.maxOffset, false), true,
             [&](const SampleRun& r) {
                 // firstDecodeTime + minOffset is the earliest start any sample of this run, or of
                 // any later run, can have. Once that reaches best, no further run can improve on
                 // it.
                 if (__int128(r.firstDecodeTime) + x.minOffset >= best) return false;
                 const int64_t first = r.firstDecodeTime + r.displayOffset;
                 // A run of samples lasting nothing starts all of them at its first time.
                 const int64_t k = r.duration <= 0
                                       ? (first >= target ? 0 : r.count)
                                       : std::max<int64_t>(0, ceilDiv(__int128(target) - first, r.duration));
                 // If k reaches the run's count, no sample of this run shows at or after target:
                 // with 3 samples, the k of 3 above gives no candidate.
                 if (k < r.count && first + k * r.duration < best) {
                     best = first + k * r.duration;
                     found = true;
                 }
                 return true;
             });
    return found ? std::optional<int64_t>(best) : std::nullopt;
}

std::optional<int64_t> sampleStartBefore(const MediaRecord& m, bool syncOnly, int64_t lo, int64_t hi,
                                         int64_t time) {
    if (m.runs.empty() || hi <= lo) return std::nullopt;
    // The last time inside the window is hi - 1, so a later time is clamped to it.
    const int64_t target = std::min(time, hi - 1);
    if (target < lo) return std::nullopt;
    const RunIndex& x = runIndexOf(m);
    // A sample showing at or before target decodes no later than target - minOffset. If even the
    // first run starts after that, nothing can qualify.
    const __int128 from = __int128(target) - x.minOffset;
    if (from < m.runs.front().firstDecodeTime) return std::nullopt;
    // Starting best at lo - 1 makes only starts at or above lo win.
    __int128 best = __int128(lo) - 1; // exclusive: a start must lie above it
    bool found = false;
    walkRuns(m, x, syncOnly, lastRunBefore(m, from, true), false, [&](const SampleRun& r) {
        const __int128 lastDecode = __int128(r.firstDecodeTime) + __int128(r.count - 1) * r.duration;
        // lastDecode + maxOffset bounds the latest start of this run. Runs are contiguous in
        // decode time, so earlier runs end earlier and cannot beat best either.
        if (lastDecode + x.maxOffset <= best) return false;
        const int64_t first = r.firstDecodeTime + r.displayOffset;
        // k is the last sample showing at or before target. With first 100, duration 10 and 5
        // samples: target 125 gives floor(25 / 10) = 2, a start of 120. Target 170 is capped at
        // sample 4, a start of 140. A negative k means no sample of the run has shown yet.
        const int64_t k =
            r.duration <= 0 ? (first <= target ? r.count - 1 : -1)
                            : std::min<int64_t>(r.count - 1, floorDiv(__int128(target) - first, r.duration));
        if (k >= 0 && first + k * r.duration > best) {
            best = first + k * r.duration;
            found = true;
        }
        return true;
    });
    return found ? std::optional<int64_t>(int64_t(best)) : std::nullopt;
}

} // namespace platform::movie

// ---------------------------------------------------------------------------------------------
// Media of tracks.

Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType) {
    // onRecord resolves the track token and passes the record to the lambda, returning the given
    // null media when it cannot.
    return onRecord(track, Media(nullptr), [&](TrackRecord& t) -> Media {
        // A second media would strand the edits that show the first.
        if (t.media || timeScale < 0 || mediaType == 0) {
            result(paramErr);
            return nullptr;
        }
        // The token is created before the record. Each failure path after it disposes the token,
        // so no token is left without a record.
        Media token = platform::newDetachedMedia();
        if (!token) {
            result(memFullErr);
            return nullptr;
        }
        auto media = std::unique_ptr<MediaRecord>(new (std::nothrow) MediaRecord());
        if (!media || NewUserData(&media->userData) != noErr) {
            platform::disposeMedia(token);
            result(memFullErr);
            return nullptr;
        }
        media->token = token;
        media->type = mediaType;
        // A time scale of 0 selects kMovieDefaultTimeScale; negative scales are rejected above.
        media->scale = timeScale ? timeScale : kMovieDefaultTimeScale;
        if (dataRef) {
            DataRef ref;
            ref.type = dataRefType;
            // The reference's bytes are a copy of the handle's contents, with a negative handle
            // size clamped to zero. A handle whose master pointer is null gives an empty reference
            // of the given type.
            if (*dataRef) ref.bytes.assign(*dataRef, *dataRef + std::max<Size>(GetHandleSize(dataRef), 0));
            media->dataRefs.push_back(std::move(ref));
        } else if (t.movie->defaultDataRef.type) {
            // A movie made with its file keeps new media's samples in that file.
            media->dataRefs.push_back(t.movie->defaultDataRef);
        }
        // The track and media records point at each other, and the registry map, keyed by the
        // token's value, takes ownership of the record.
        media->track = &t;
        t.media = media.get();
        registry().media.emplace(reinterpret_cast<uintptr_t>(token), std::move(media));
        result(noErr);
        return token;
    });
}

void DisposeTrackMedia(Media media) {
    onRecordNoErr(media, [](MediaRecord& m) {
        // The movie is taken from the record before destroyMedia, then passed to keepTimeInMovie.
        MovieRecord* movie = m.track ? m.track->movie : nullptr;
        destroyMedia(&m);
        if (movie) keepTimeInMovie(*movie);
    });
}

Media GetTrackMedia(Track track) {
    return onRecordNoErr(track, Media(nullptr),
                         [](TrackRecord& t) { return t.media ? t.media->token : nullptr; });
}

Track GetMediaTrack(Media media) {
    return onRecordNoErr(media, Track(nullptr),
                         [](MediaRecord& m) { return m.track ? m.track->token : nullptr; });
}

TimeScale GetMediaTimeScale(Media media) {
    return onRecordNoErr(media, TimeScale(0), [](MediaRecord& m) { return m.scale; });
}

void SetMediaTimeScale(Media media, TimeScale timeScale) {
    onRecord(media, [&](MediaRecord& m) {
        // Times are stored in units of the scale, so the scale can change only while the media has
        // no samples; it must also be at least 1.
        if (timeScale < 1 || m.sampleCount > 0) {
            result(paramErr);
            return;
        }
        m.scale = timeScale;
        result(noErr);
    });
}

TimeValue64 GetMediaDecodeDuration(Media media) {
    return onRecordNoErr(media, TimeValue64(0), [](MediaRecord& m) { return m.decodeEnd; });
}

TimeValue GetMediaDuration(Media media) {
    // The 64-bit decode duration is narrowed by saturate32 for the 32-bit interface.
    return saturate32(GetMediaDecodeDuration(media));
}

void GetMediaHandlerDescription(Media media, OSType* mediaType, Str255 creatorName,
                                OSType* creatorManufacturer) {
    // All outputs are cleared before the lookup, so they hold zeros when the media is invalid.
    // Only the media type is ever filled in; the creator name and manufacturer stay empty.
    if (mediaType) *mediaType = 0;
    if (creatorName) creatorName[0] = 0;
    if (creatorManufacturer) *creatorManufacturer = 0;
    onRecordNoErr(media, [&](MediaRecord& m) {
        if (mediaType) *mediaType = m.type;
    });
}

int16_t GetMediaLanguage(Media media) {
    return onRecordNoErr(media, int16_t(0), [](MediaRecord& m) { return m.language; });
}

void SetMediaLanguage(Media media, int16_t language) {
    onRecordNoErr(media, [&](MediaRecord& m) { m.language = language; });
}

int16_t GetMediaQuality(Media media) {
    return onRecordNoErr(media, int16_t(0), [](MediaRecord& m) { return m.quality; });
}

void SetMediaQuality(Media media, int16_t quality) {
    onRecordNoErr(media, [&](MediaRecord& m) { m.quality = quality; });
}

// ---------------------------------------------------------------------------------------------
// Data references.

OSErr GetMediaDataRefCount(Media media, int16_t* count) {
    // Cleared first, so an invalid media leaves a count of 0.
    if (count) *count = 0;
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        // AddMediaDataRef caps the reference count at INT16_MAX, so this narrowing holds for
        // references added through it.
        if (count) *count = int16_t(m.dataRefs.size());
        return result(noErr);
    });
}

OSErr GetMediaDataRef(Media media, int16_t index, Handle* dataRef, OSType* dataRefType,
                      int32_t* dataRefAttributes) {
    // All outputs are cleared first. The attributes are never set to anything but 0.
    if (dataRef) *dataRef = nullptr;
    if (dataRefType) *dataRefType = 0;
    if (dataRefAttributes) *dataRefAttributes = 0;
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        // index is 1-based, as in AddMediaDataRef.
        if (index < 1 || size_t(index) > m.dataRefs.size()) return result(badDataRefIndex);
        const DataRef& ref = m.dataRefs[size_t(index - 1)];
        if (dataRef) {
            // PtrToHand allocates a new handle holding a copy of the reference's bytes, which the
            // caller receives in *dataRef.
            if (PtrToHand(ref.bytes.data(), dataRef, Size(ref.bytes.size())) != noErr)
                return result(memFullErr);
        }
        if (dataRefType) *dataRefType = ref.type;
        return result(noErr);
    });
}

OSErr AddMediaDataRef(Media media, int16_t* index, Handle dataRef, OSType dataRefType) {
    if (index) *index = 0;
    // A null handle, or one with a null master pointer, is rejected before the media is looked up.
    if (!dataRef || !*dataRef) return result(paramErr);
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        DataRef ref;
        ref.type = dataRefType;
        ref.bytes.assign(*dataRef, *dataRef + std::max<Size>(GetHandleSize(dataRef), 0));
        // A reference equal in type and bytes to an existing one returns that one's 1-based index
        // instead of adding a duplicate.
        for (size_t i = 0; i < m.dataRefs.size(); ++i)
            if (m.dataRefs[i].type == ref.type && m.dataRefs[i].bytes == ref.bytes) {
                if (index) *index = int16_t(i + 1);
                return result(noErr);
            }
        // The count is capped so every 1-based index still fits the int16_t output.
        if (m.dataRefs.size() >= size_t(INT16_MAX)) return result(paramErr);
        m.dataRefs.push_back(std::move(ref));
        if (index) *index = int16_t(m.dataRefs.size());
        return result(noErr);
    });
}

// ---------------------------------------------------------------------------------------------
// Samples.

OSErr BeginMediaEdits(Media media) {
    // Only checks that the media exists. Samples are added whether or not edits were begun.
    return onRecord(media, invalidMedia, [](MediaRecord&) { return result(noErr); });
}

OSErr EndMediaEdits(Media media) {
    // Like BeginMediaEdits, this only checks that the media exists.
    return onRecord(media, invalidMedia, [](MediaRecord&) { return result(noErr); });
}

OSErr AddMediaSample2(Media media, const uint8_t* dataIn, ByteCount size, TimeValue64 decodeDurationPerSample,
                      TimeValue64 displayOffset, SampleDescriptionHandle sampleDescriptionH,
                      ItemCount numberOfSamples, uint32_t sampleFlags, TimeValue64* sampleDecodeTimeOut) {
    // -1 stays in the output on any failure.
    if (sampleDecodeTimeOut) *sampleDecodeTimeOut = -1;
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        // All samples of one call are the same size: 4096 bytes over 4 samples gives runs of
        // 1024-byte samples, while 4096 over 3 is rejected.
        if (numberOfSamples < 1 || decodeDurationPerSample < 1 || (size && !dataIn) ||
            size % numberOfSamples != 0 ||
            !timesFit(m, numberOfSamples, decodeDurationPerSample, displayOffset))
            return result(paramErr);
        uint32_t description = 0;
        // Kept so a description added for this call can be removed again if the samples are not
        // stored.
        const size_t descriptionsBefore = m.descriptions.size();
        if (OSErr err = addDescription(m, sampleDescriptionH, &description)) return result(err);
        try {
            SampleRun run;
            run.count = numberOfSamples;
            run.duration = decodeDurationPerSample;
            run.displayOffset = displayOffset;
            // The in-memory offset is where the new bytes will begin. The storage branch below
            // replaces it with the offset that storage reports.
            run.dataOffset = int64_t(m.storage.size());
            run.size = size / numberOfSamples;
            run.flags = sampleFlags;
            run.description = description;
            // Samples of a media whose data reference is a movie file being written go straight
            // into that file, so that a long recording never has to fit in memory.
            const DataRef* ref = descriptionDataRef(m, description);
            if (StorageRecord* storage = ref ? storageOfDataRef(*ref) : nullptr) {
                if (OSErr err = appendToStorage(*storage, dataIn, size, &run.dataOffset)) {
                    // The description count is restored on failure, so a description added only
                    // for these samples does not remain.
                    m.descriptions.resize(descriptionsBefore);
                    return result(err);
                }
                // Marked as a reference, readSampleBytes looks the bytes up through the
                // description's data reference instead of the media's own storage.
                run.reference = true;
            } else {
                m.storage.insert(m.storage.end(), dataIn, dataIn + size);
            }
            // The first new sample's decode time is the media's decode end before the run is
            // appended.
            const int64_t start = m.decodeEnd;
            appendRun(m, run);
            if (sampleDecodeTimeOut) *sampleDecodeTimeOut = start;
        } catch (const std::bad_alloc&) {
            // Allocation failure in the storage insert or the run append also rolls the
            // description back.
            m.descriptions.resize(descriptionsBefore);
            return result(memFullErr);
        }
        return result(noErr);
    });
}

OSErr AddMediaSampleReferences(Media media, SampleDescriptionHandle sampleDescriptionH,
                               int32_t numberOfSampleRefs, SampleReferencePtr sampleRefs,
                               TimeValue* sampleTime) {
    if (sampleTime) *sampleTime = -1;
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        // Every record is checked, and the total duration summed, before anything is added, so a
        // bad record leaves the media unchanged.
        if (numberOfSampleRefs < 1 || !sampleRefs) return result(paramErr);
        int64_t total = 0;
        for (int32_t i = 0; i < numberOfSampleRefs; ++i) {
            const SampleReferenceRecord& r = sampleRefs[i];
            if (r.dataOffset < 0 || r.dataSize < 0 || r.durationPerSample < 1 || r.numberOfSamples < 1 ||
                r.dataSize % r.numberOfSamples != 0)
                return result(paramErr);
            total += int64_t(r.numberOfSamples) * r.durationPerSample;
        }
        // Checking the summed duration as one sample bounds the media's end after all the records;
        // display offsets are 0 here.
        if (!timesFit(m, 1, total, 0)) return result(paramErr);
        uint32_t description = 0;
        const size_t descriptionsBefore = m.descriptions.size();
        if (OSErr err = addDescription(m, sampleDescriptionH, &description)) return result(err);
        const int64_t start = m.decodeEnd;
        try {
            // Each record becomes a run of reference samples, joining the previous run when it
            // continues it in attributes and bytes.
            for (int32_t i = 0; i < numberOfSampleRefs; ++i) {
                const SampleReferenceRecord& r = sampleRefs[i];
                SampleRun run;
                run.count = r.numberOfSamples;
                run.duration = r.durationPerSample;
                run.dataOffset = r.dataOffset;
                run.size = uint32_t(r.dataSize / r.numberOfSamples);
                run.flags = uint16_t(r.sampleFlags);
                run.description = description;
                run.reference = true;
                appendRun(m, run);
            }
        } catch (const std::bad_alloc&) {
            m.descriptions.resize(descriptionsBefore);
            return result(memFullErr);
        }
        // The decode time of the first added sample, saturated to 32 bits.
        if (sampleTime) *sampleTime = saturate32(start);
        return result(noErr);
    });
}

OSErr AddMediaSampleReference(Media media, int32_t dataOffset, uint32_t size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, int32_t numberOfSamples,
                              int16_t sampleFlags, TimeValue* sampleTime) {
    // The record keeps its size as int32_t, so larger sizes are rejected instead of wrapping.
    if (size > uint32_t(INT32_MAX)) {
        if (sampleTime) *sampleTime = -1;
        return result(paramErr);
    }
    // A single sample reference is passed on as a one-record call to AddMediaSampleReferences.
    SampleReferenceRecord r{dataOffset, int32_t(size), durationPerSample, numberOfSamples, sampleFlags};
    return AddMediaSampleReferences(media, sampleDescriptionH, 1, &r, sampleTime);
}

int32_t GetMediaSampleCount(Media media) {
    // The 64-bit count is clamped to INT32_MAX for the 32-bit result.
    return onRecordNoErr(media, int32_t(0),
                         [](MediaRecord& m) { return int32_t(std::min<int64_t>(m.sampleCount, INT32_MAX)); });
}

int32_t GetMediaSampleDescriptionCount(Media media) {
    return onRecordNoErr(media, int32_t(0), [](MediaRecord& m) { return int32_t(m.descriptions.size()); });
}

void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH) {
    // The registry is locked directly here, and the record is found with findMedia instead of
    // going through onRecord.
    Lock lock(registry().mutex);
    Handle h = reinterpret_cast<Handle>(descH);
    MediaRecord* m = findMedia(media);
    // For an invalid media or index, a caller's handle is emptied so it holds no stale
    // description.
    if (!m) {
        if (h) SetHandleSize(h, 0);
        result(invalidMedia);
        return;
    }
    if (index < 1 || size_t(index) > m->descriptions.size()) {
        if (h) SetHandleSize(h, 0);
        result(invalidSampleDescIndex);
        return;
    }
    // A null handle only asks whether the description exists, so no copy is made.
    if (!h) { // only asking whether it exists
        result(noErr);
        return;
    }
    const Bytes& bytes = m->descriptions[size_t(index - 1)];
    SetHandleSize(h, Size(bytes.size()));
    // The resize result is checked by both MemError and the handle's new size before any bytes are
    // copied into it.
    if (MemError() != noErr || GetHandleSize(h) != Size(bytes.size())) {
        result(memFullErr);
        return;
    }
    std::memcpy(*h, bytes.data(), bytes.size());
    result(noErr);
}

OSErr SetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH) {
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        // The description is replaced in place, so runs already using this index now report the
        // new description.
        if (index < 1 || size_t(index) > m.descriptions.size()) return result(invalidSampleDescIndex);
        Bytes bytes;
        if (!descriptionBytes(descH, bytes)) return result(invalidSampleDescription);
        const int16_t ref = dataRefIndexOf(bytes);
        // Same reference check as addDescription: 0 is allowed, and 1 is allowed even without data
        // references.
        if (ref < 0 || size_t(ref) > std::max<size_t>(m.dataRefs.size(), 1)) return result(badDataRefIndex);
        m.descriptions[size_t(index - 1)] = std::move(bytes);
        return result(noErr);
    });
}

void SampleNumToMediaDecodeTime(Media media, int64_t logicalSampleNum, TimeValue64* sampleDecodeTime,
                                TimeValue64* sampleDecodeDuration) {
    clearOutputs64(sampleDecodeTime, sampleDecodeDuration);
    onRecord(media, [&](MediaRecord& m) {
        // logicalSampleNum is 1-based; runOfNumber takes a 0-based number.
        const SampleRun* r = runOfNumber(m, logicalSampleNum - 1);
        if (!r) {
            result(invalidSampleNum);
            return;
        }
        if (sampleDecodeTime)
            *sampleDecodeTime = r->firstDecodeTime + (logicalSampleNum - 1 - r->firstNumber) * r->duration;
        if (sampleDecodeDuration) *sampleDecodeDuration = r->duration;
        result(noErr);
    });
}

void MediaDecodeTimeToSampleNum(Media media, TimeValue64 decodeTime, int64_t* sampleNum,
                                TimeValue64* sampleDecodeTime, TimeValue64* sampleDecodeDuration) {
    if (sampleNum) *sampleNum = 0;
    clearOutputs64(sampleDecodeTime, sampleDecodeDuration);
    onRecord(media, [&](MediaRecord& m) {
        const SampleRun* r = runAtDecodeTime(m, decodeTime);
        if (!r) {
            result(invalidTime);
            return;
        }
        // Integer division finds the sample holding the time. In the same run, time 77 gives k =
        // 2, sample number 5 + 2 + 1 = 8 and a decode time of 70.
        const int64_t k = (decodeTime - r->firstDecodeTime) / r->duration;
        if (sampleNum) *sampleNum = r->firstNumber + k + 1;
        if (sampleDecodeTime) *sampleDecodeTime = r->firstDecodeTime + k * r->duration;
        if (sampleDecodeDuration) *sampleDecodeDuration = r->duration;
        result(noErr);
    });
}

void MediaDisplayTimeToSampleNum(Media media, TimeValue64 displayTime, int64_t* sampleNum,
                                 TimeValue64* sampleDisplayTime, TimeValue64* sampleDisplayDuration) {
    if (sampleNum) *sampleNum = 0;
    clearOutputs64(sampleDisplayTime, sampleDisplayDuration);
    onRecord(media, [&](MediaRecord& m) {
        // Display offsets may reorder samples: the first sample whose display interval holds the time.
        for (const SampleRun& r : m.runs) {
            const int64_t first = r.firstDecodeTime + r.displayOffset;
            // All samples of a run share its display offset, so the run shows over [first, first +
            // count * duration).
            if (displayTime < first || displayTime >= first + r.count * r.duration) continue;
            const int64_t k = (displayTime - first) / r.duration;
            if (sampleNum) *sampleNum = r.firstNumber + k + 1;
            if (sampleDisplayTime) *sampleDisplayTime = first + k * r.duration;
            if (sampleDisplayDuration) *sampleDisplayDuration = r.duration;
            result(noErr);
            return;
        }
        result(invalidTime);
    });
}

void SampleNumToMediaTime(Media media, int32_t logicalSampleNum, TimeValue* sampleTime,
                          TimeValue* sampleDuration) {
    // Failure values are preset so a failed 64-bit call passes -1 and 0 on to saturate32.
    TimeValue64 t = -1, d = 0;
    SampleNumToMediaDecodeTime(media, logicalSampleNum, &t, &d);
    if (sampleTime) *sampleTime = saturate32(t);
    if (sampleDuration) *sampleDuration = saturate32(d);
}

void MediaTimeToSampleNum(Media media, TimeValue time, int32_t* sampleNum, TimeValue* sampleTime,
                          TimeValue* sampleDuration) {
    int64_t n = 0;
    TimeValue64 t = -1, d = 0;
    MediaDecodeTimeToSampleNum(media, time, &n, &t, &d);
    // The 64-bit sample number is clamped to INT32_MAX for the 32-bit output.
    if (sampleNum) *sampleNum = int32_t(std::min<int64_t>(n, INT32_MAX));
    if (sampleTime) *sampleTime = saturate32(t);
    if (sampleDuration) *sampleDuration = saturate32(d);
}

OSErr GetMediaSample2(Media media, uint8_t* dataOut, ByteCount maxDataSize, ByteCount* size,
                      TimeValue64 decodeTime, TimeValue64* sampleDecodeTime,
                      TimeValue64* decodeDurationPerSample, TimeValue64* displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, ItemCount* sampleDescriptionIndex,
                      ItemCount maxNumberOfSamples, ItemCount* numberOfSamples, uint32_t* sampleFlags) {
    // Every output is cleared first, so each failure leaves them at zero, or -1 for the decode
    // time.
    if (size) *size = 0;
    clearOutputs64(sampleDecodeTime, decodeDurationPerSample);
    if (displayOffset) *displayOffset = 0;
    if (sampleDescriptionIndex) *sampleDescriptionIndex = 0;
    if (numberOfSamples) *numberOfSamples = 0;
    if (sampleFlags) *sampleFlags = 0;
    return onRecord(media, invalidMedia, [&](MediaRecord& m) {
        const SampleRun* r = runAtDecodeTime(m, decodeTime);
        if (!r) return result(invalidTime);
        const int64_t k = (decodeTime - r->firstDecodeTime) / r->duration;
        // At least one sample is returned, and never past the end of its run: with k = 7 in a
        // 10-sample run and a maximum of 5, n = 10 - 7 = 3.
        const int64_t wanted = std::max<int64_t>(1, maxNumberOfSamples);
        const int64_t n = std::min<int64_t>(wanted, r->count - k);
        const uint64_t bytes = uint64_t(n) * r->size;
        if (bytes > UINT32_MAX) return result(paramErr);
        // The size is reported even without a buffer, so a call with null dataOut learns how many
        // bytes to expect.
        if (size) *size = ByteCount(bytes);
        if (dataOut) {
            if (bytes > maxDataSize) return result(paramErr);
            // The first returned sample starts k samples into the run, at dataOffset + k * size.
            if (OSErr err =
                    readSampleBytes(m, *r, r->dataOffset + k * int64_t(r->size), size_t(bytes), dataOut))
                return result(err);
        }
        if (sampleDescriptionH) {
            Handle h = reinterpret_cast<Handle>(sampleDescriptionH);
            // r->description is 1-based, so index - 1 selects the stored description.
            const Bytes& d = m.descriptions[r->description - 1];
            SetHandleSize(h, Size(d.size()));
            if (MemError() != noErr || GetHandleSize(h) != Size(d.size())) return result(memFullErr);
            std::memcpy(*h, d.data(), d.size());
        }
        // The remaining outputs describe the first returned sample; the rest follow it at the
        // run's duration.
        if (sampleDecodeTime) *sampleDecodeTime = r->firstDecodeTime + k * r->duration;
        if (decodeDurationPerSample) *decodeDurationPerSample = r->duration;
        if (displayOffset) *displayOffset = r->displayOffset;
        if (sampleDescriptionIndex) *sampleDescriptionIndex = r->description;
        if (numberOfSamples) *numberOfSamples = ItemCount(n);
        if (sampleFlags) *sampleFlags = r->flags;
        return result(noErr);
    });
}
