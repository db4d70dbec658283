// The movie layer's calls that open movies from files, handles and data references, flatten them,
// keep their changed state, measure their data and load it into memory.
#include "PlatformMovieFileReader.h"
#include "PlatformMovieFileReaderParse.h"

#include "PlatformComponents.h"
#include "PlatformDataRef.h"
#include "PlatformEndian.h"
#include "PlatformFiles.h"
#include "PlatformMemory.h"
#include "PlatformMovieFiles.h"
#include "PlatformPendingCalls.h"
#include "PlatformProperties.h"
#include "PlatformQTFileFormat.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::movie;

namespace {

using Lock = std::lock_guard<std::mutex>;

// A reference movie may name another: a chain ends after a few steps, so that a loop cannot hang.
constexpr int kMaxReferenceSteps = 4;

// ---------------------------------------------------------------------------------------------
// Changes: a movie's state is what its movie atom would hold; the saved state is a digest of it.

std::unordered_map<uintptr_t, uint64_t>& savedDigests() {
    // Allocated once and never deleted, so the map outlives static destruction. It is keyed by a
    // movie's token and holds the digest of that movie's state when it was last opened, written or
    // cleared.
    static auto* map = new std::unordered_map<uintptr_t, uint64_t>();
    return *map;
}

// Builds the movie atom the movie would write and hashes it with 64-bit FNV-1a. Two equal states
// therefore give equal digests, and any change to what the atom holds changes the digest.
uint64_t digestOf(const MovieRecord& movie) {
    AtomPlan plan;
    plan.isSelf = [](const MediaRecord&, size_t) { return false; };
    // Where each run's bytes lie, and whether in memory or in a data reference.
    plan.runOffset = [](const MediaRecord&, const SampleRun& r) -> int64_t {
        // Runs held in memory get 1 << 61 added to their offset, so a memory run and a
        // data-reference run at the same offset still hash differently.
        return r.dataOffset + (r.reference ? 0 : (int64_t(1) << 61));
    };
    plan.wideOffsets = true;
    Bytes atom;
    OSErr err = noErr;
    try {
        // A failed build still gives a digest: the error code is mixed in below. A state that
        // cannot be built then compares unequal to one that can.
        err = buildMovieAtom(movie, plan, atom);
    } catch (const std::bad_alloc&) {
        err = memFullErr;
    }
    // The current time is where the movie plays, not a change of it.
    if (!err && atom.size() >= 124) {
        // Byte 16 is read as the movie header's version. The current-time field sits at 108 for
        // version 0, and 12 bytes later at 120 for version 1, whose wider times push it on. The
        // size check of 124 keeps both positions inside the atom.
        const size_t at = atom[16] == 1 ? 120 : 108;
        std::memset(atom.data() + at, 0, 4);
    }
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (uint8_t b : atom)
        mix(b);
    // Both bytes of the error are mixed after the atom, so a build that failed part way differs
    // from a whole atom with the same prefix.
    mix(uint8_t(err & 0xFF));
    mix(uint8_t(uint16_t(err) >> 8));
    return h;
}

// The state of a movie as NewMovie makes it, for movies that were never opened or written.
uint64_t newMovieDigest() {
    // Computed once, on first use, from a default record with an identity matrix. Movies with no
    // saved entry are compared against it.
    static const uint64_t digest = [] {
        MovieRecord fresh;
        SetIdentityMatrix(&fresh.matrix);
        return digestOf(fresh);
    }();
    return digest;
}

// ---------------------------------------------------------------------------------------------
// Opening.

// Checks that every file the movie's samples lie in exists.
OSErr resolveDataRefs(Movie movie) {
    // Holds the registry lock for the whole walk, so the tracks and media cannot change underneath
    // it.
    Lock lock(registry().mutex);
    MovieRecord* m = findMovie(movie);
    if (!m) return invalidMovie;
    for (const auto& t : m->tracks) {
        if (!t->media) continue;
        for (const DataRef& ref : t->media->dataRefs) {
            const std::string path = refPath(ref);
            // References with no path are skipped: only those naming a file are checked.
            if (path.empty()) continue;
            struct stat st {};
            // The movie stays made: the caller gets it together with couldNotResolveDataRef.
            if (stat(path.c_str(), &st) != 0) return couldNotResolveDataRef;
        }
    }
    return noErr;
}

// Declared ahead because openPath and openSource call each other when following reference movies.
OSErr openSource(const reader::Source& source, int16_t flags, int steps, Movie* movie);

OSErr openPath(const std::string& path, int16_t flags, int steps, Movie* movie) {
    *movie = nullptr;
    if (path.empty()) return couldNotResolveDataRef;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file gives fnfErr; any other failure to open is reported as an unresolved
    // reference.
    if (fd < 0) return errno == ENOENT ? fnfErr : couldNotResolveDataRef;
    struct stat st {};
    OSErr err = noErr;
    if (fstat(fd, &st) != 0)
        err = ioErr;
    else if (!S_ISREG(st.st_mode))
        err = couldNotResolveDataRef;
    if (!err) {
        reader::Source source;
        source.fd = fd;
        source.size = int64_t(st.st_size);
        source.path = path;
        err = openSource(source, flags, steps, movie);
    }
    // The descriptor is closed on every path once openSource returns. Nothing built from this
    // source may go on using source.fd.
    close(fd);
    return err;
}

OSErr openSource(const reader::Source& source, int16_t flags, int steps, Movie* movie) {
    *movie = nullptr;
    reader::ParsedMovie parsed;
    OSErr err = noErr;
    try {
        err = reader::parseSource(source, parsed);
    } catch (const std::bad_alloc&) {
        err = memFullErr;
    }
    if (err) return err;
    if (parsed.isReference) {
        // Steps start at 0 and grow by one per reference followed. Files at steps 0 to 3 may be
        // references; a reference met at step 4 is refused. So a loop of files ends after four
        // hops.
        if (steps >= kMaxReferenceSteps) return badPublicMovieAtom;
        if (parsed.target.type != AliasDataHandlerSubType) return couldNotResolveDataRef;
        const std::string path = refPath(parsed.target);
        err = openPath(path, flags, steps + 1, movie);
        // A missing target file means the reference movie cannot be resolved, not that the file
        // the caller named is missing.
        return err == fnfErr ? couldNotResolveDataRef : err;
    }
    try {
        err = reader::buildMovie(parsed, source, flags, movie);
    } catch (const std::bad_alloc&) {
        err = memFullErr;
    }
    if (err) return err;
    // Each file named by the built movie's samples is checked unless the caller asked not to
    // resolve them. On failure, the movie is still returned in *movie.
    if (!(flags & newMovieDontResolveDataRefs)) return resolveDataRefs(*movie);
    return noErr;
}

// The bytes a memory reference names: 'hndl' a handle, 'ptr ' an address and a length.
bool memoryOfDataRef(Handle dataRef, OSType type, const uint8_t** data, int64_t* size) {
    const Size refSize = GetHandleSize(dataRef);
    if (type == HandleDataHandlerSubType) {
        Handle h = nullptr;
        if (refSize < Size(sizeof h)) return false;
        // A 'hndl' reference holds the Handle value itself. A reference shorter than a handle, or
        // a null or empty handle, is refused.
        std::memcpy(&h, *dataRef, sizeof h);
        if (!h || !*h) return false;
        *data = reinterpret_cast<const uint8_t*>(*h);
        *size = std::max<Size>(GetHandleSize(h), 0);
        return true;
    }
    if (type == PointerDataHandlerSubType) {
        const uint8_t* p = nullptr;
        uint32_t length = 0;
        if (refSize < Size(sizeof p + sizeof length)) return false;
        std::memcpy(&p, *dataRef, sizeof p);
        // A 'ptr ' reference holds the address followed by a 32-bit length, both in native byte
        // order.
        std::memcpy(&length, *dataRef + sizeof p, sizeof length);
        if (!p) return false;
        *data = p;
        *size = length;
        return true;
    }
    return false;
}

OSErr openDataRef(Handle dataRef, OSType type, int16_t flags, Movie* movie) {
    *movie = nullptr;
    if (!dataRef || !*dataRef) return paramErr;
    if (type == AliasDataHandlerSubType) {
        // An alias reference opens the file it names as a chain start (step 0). As in openSource,
        // a missing file becomes couldNotResolveDataRef.
        const OSErr err = openPath(platform::aliasPath(dataRef), flags, 0, movie);
        return err == fnfErr ? couldNotResolveDataRef : err;
    }
    const uint8_t* data = nullptr;
    int64_t size = 0;
    if (!memoryOfDataRef(dataRef, type, &data, &size)) return couldNotResolveDataRef;
    return reader::openMemory(data, size, flags, movie);
}

// ---------------------------------------------------------------------------------------------
// Sizes and loading.

// The samples of a media whose decode intervals meet [start, end), one run at a time.
template <class Visit> void samplesInRange(const MediaRecord& m, int64_t start, int64_t end, Visit&& visit) {
    // Runs are taken in decode order: the loop stops at the first run that starts at or after end.
    for (const SampleRun& r : m.runs) {
        if (r.firstDecodeTime >= end) break;
        int64_t first = 0, last = r.count; // [first, last)
        if (r.duration > 0) {
            // With timed samples, first rounds down and last rounds up, so partly covered samples
            // count. Example: a run at 100 with duration 10 and count 5, and a range of [115,
            // 132). Then first = floor(15 / 10) = 1 and last = min(5, ceil(32 / 10)) = 4, giving
            // samples 1 to 3 at 110, 120 and 130.
            if (start > r.firstDecodeTime) first = floorDiv(start - r.firstDecodeTime, r.duration);
            last = std::min<int64_t>(r.count, ceilDiv(end - r.firstDecodeTime, r.duration));
        } else if (r.firstDecodeTime < start) {
            // A run of zero-duration samples counts whole when it starts inside the range and is
            // skipped when it starts before it.
            continue;
        }
        // A range past the run's end makes first at least count, so nothing is visited.
        if (first < last) visit(r, first, last - first);
    }
}

// The media ranges that [start, end) of a track shows, in media decode time.
template <class Visit>
void mediaRangesOfTrack(const TrackRecord& t, int64_t start, int64_t end, Visit&& visit) {
    // at is the track time at which the current edit begins; the edits lie end to end from 0.
    int64_t at = 0;
    for (const Edit& e : t.edits) {
        // Each edit is clipped to the asked range; empty edits show no media and add nothing.
        const int64_t from = std::max(start, at), to = std::min(end, at + e.length);
        if (!e.empty && from < to) {
            const int64_t a = mediaTimeAt(e, from - at);
            // The end is the later of one past the last shown instant's media time and the media
            // time at the end. This keeps the last sample under any edit rate.
            const int64_t b = std::max(mediaTimeAt(e, to - at - 1) + 1, mediaTimeAt(e, to - at));
            // Every visited range spans at least one media time unit, so a short clip at a slow
            // rate still counts its sample.
            visit(a, std::max(b, a + 1));
        }
        at += e.length;
        if (at >= end) break;
    }
}

void storeWide(wide* out, int64_t value) {
    // The 64-bit value is split into the unsigned low half and the signed high half of the wide.
    out->lo = uint32_t(uint64_t(value));
    out->hi = int32_t(value >> 32);
}

int64_t mediaBytes(const MediaRecord& m, int64_t start, int64_t end) {
    int64_t total = 0;
    samplesInRange(m, start, end,
                   [&](const SampleRun& r, int64_t, int64_t n) { total += n * int64_t(r.size); });
    return total;
}

int64_t trackBytes(const TrackRecord& t, int64_t start, int64_t end) {
    if (!t.media) return 0;
    int64_t total = 0;
    // Each edit's media range is measured on its own, so media shown by two edits is counted
    // twice.
    mediaRangesOfTrack(t, start, end, [&](int64_t a, int64_t b) { total += mediaBytes(*t.media, a, b); });
    return total;
}

// Reads the samples in [start, end) of the media through, a block at a time.
OSErr loadMedia(const MediaRecord& m, int64_t start, int64_t end) {
    // Reads go in blocks of at most 1 MiB through one buffer that is reused, so memory use stays
    // bounded whatever the range.
    constexpr int64_t kBlock = int64_t(1) << 20;
    Bytes block;
    OSErr err = noErr;
    try {
        samplesInRange(m, start, end, [&](const SampleRun& r, int64_t first, int64_t n) {
            // Runs held in memory are already at hand and are skipped. After the first error, all
            // later runs are passed over.
            if (err || !r.reference) return;
            // The run's first visited sample starts first times size bytes into its data.
            int64_t offset = r.dataOffset + first * int64_t(r.size);
            for (int64_t left = n * int64_t(r.size); left > 0 && !err;) {
                const int64_t k = std::min(left, kBlock);
                block.resize(size_t(k));
                // The bytes read are thrown away: reading only proves the data can be had and
                // reports the first failure.
                err = readSampleBytes(m, r, offset, size_t(k), block.data());
                offset += k;
                left -= k;
            }
        });
    } catch (const std::bad_alloc&) {
        err = memFullErr;
    }
    return err;
}

OSErr loadTrack(const TrackRecord& t, int64_t start, int64_t end) {
    if (!t.media) return noErr;
    OSErr err = noErr;
    mediaRangesOfTrack(t, start, end, [&](int64_t a, int64_t b) {
        // The first error stops further loading of this track's remaining edits.
        if (!err) err = loadMedia(*t.media, a, b);
    });
    return err;
}

bool validRange(TimeValue time, TimeValue duration) {
    // Negative times and durations are refused with paramErr by each caller.
    return time >= 0 && duration >= 0;
}

int64_t rangeEnd(TimeValue time, TimeValue duration) {
    // Summed in 64 bits, so a start near the top of the TimeValue range cannot wrap.
    return int64_t(time) + int64_t(duration);
}

// The movie importer this layer registers for its own movie files.
Component movieImporter() {
    // Registered once, on the first call, and the same component is answered afterwards.
    static Component component = [] {
        ComponentDescription d{FOUR_CHAR_CODE("eat "), FOUR_CHAR_CODE("MooV"), platform::kVendorCode, 0, 0};
        return platform::registerComponent(d, "Movie file", "Reads movie files", nullptr, {}, nullptr);
    }();
    return component;
}

} // namespace

namespace platform::movie {

void markMovieSaved(const MovieRecord& movie) {
    try {
        auto& map = savedDigests();
        // Movies disposed of since leave their entries behind: drop them now and then.
        if (map.size() >= 2 * registry().movies.size() + 64)
            std::erase_if(map, [](const auto& entry) { return !registry().movies.count(entry.first); });
        // On memory failure nothing is recorded, so the movie keeps its earlier saved digest and
        // may still report a change.
        map[reinterpret_cast<uintptr_t>(movie.token)] = digestOf(movie);
    } catch (const std::bad_alloc&) {
    }
}

} // namespace platform::movie

namespace platform::movie::reader {

OSErr openFile(const std::string& path, int16_t flags, Movie* movie) {
    // Public openings start a fresh reference chain at step 0.
    return openPath(path, flags, 0, movie);
}

OSErr openMemory(const uint8_t* data, int64_t size, int16_t flags, Movie* movie) {
    Source source;
    source.memory = data;
    source.size = size;
    return openSource(source, flags, 0, movie);
}

bool fileHoldsMovie(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool holds = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        Source source;
        source.fd = fd;
        source.size = int64_t(st.st_size);
        // Only regular files are examined; a path that cannot be opened holds no movie.
        holds = holdsMovie(source);
    }
    close(fd);
    return holds;
}

} // namespace platform::movie::reader

// ---------------------------------------------------------------------------------------------
// Movies from data references, handles and properties.

OSErr NewMovieFromDataRef(Movie* m, int16_t flags, int16_t* id, Handle dataRef, OSType dataRefType) {
    if (m) *m = nullptr;
    if (!m) return result(paramErr);
    Movie movie = nullptr;
    const OSErr err = openDataRef(dataRef, dataRefType, flags, &movie);
    // The resource id is written only when a movie was made: movieInDataForkResID for a file, 0
    // for memory.
    if (movie && id) *id = dataRefType == AliasDataHandlerSubType ? movieInDataForkResID : 0;
    *m = movie;
    return result(err);
}

OSErr NewMovieFromHandle(Movie* theMovie, Handle h, int16_t newMovieFlags, Boolean* dataRefWasChanged) {
    if (theMovie) *theMovie = nullptr;
    // Always false: the movie is read as it stands.
    if (dataRefWasChanged) *dataRefWasChanged = false;
    if (!theMovie) return result(paramErr);
    if (!h || !*h) return result(nilHandleErr);
    Movie movie = nullptr;
    const OSErr err = platform::movie::reader::openMemory(
        reinterpret_cast<const uint8_t*>(*h), std::max<Size>(GetHandleSize(h), 0), newMovieFlags, &movie);
    *theMovie = movie;
    return result(err);
}

OSStatus NewMovieFromProperties(ItemCount inputPropertyCount, QTNewMoviePropertyElement* inputProperties,
                                ItemCount outputPropertyCount, QTNewMoviePropertyElement* outputProperties,
                                Movie* theMovie) {
    if (theMovie) *theMovie = nullptr;
    if (!theMovie || (inputPropertyCount && !inputProperties) || (outputPropertyCount && !outputProperties))
        return result(paramErr);
    int16_t flags = 0;
    enum class Location { none, dataRef, scrap, handle } location = Location::none;
    DataReferenceRecord ref{0, nullptr};
    Handle handle = nullptr;
    OSStatus status = noErr;
    auto flag = [&](QTNewMoviePropertyElement& p, int16_t bit) {
        // The property's first byte decides: nonzero sets the flag, zero clears it. A later
        // property for the same flag overrides an earlier one.
        if (p.propValueSize < 1 || !p.propValueAddress) return kQTPropertyBadValueSizeErr;
        if (*static_cast<const uint8_t*>(p.propValueAddress))
            flags |= bit;
        else
            flags &= int16_t(~bit);
        return noErr;
    };
    for (ItemCount i = 0; i < inputPropertyCount; ++i) {
        QTNewMoviePropertyElement& p = inputProperties[i];
        OSStatus s = noErr;
        if (p.propClass == kQTPropertyClass_DataLocation) {
            // A second data location fails with paramErr on that property and fails the call.
            if (location != Location::none)
                s = paramErr; // one place to read the movie from
            else if (p.propID == kQTDataLocationPropertyID_DataReference) {
                if (p.propValueSize < sizeof ref || !p.propValueAddress)
                    s = kQTPropertyBadValueSizeErr;
                else {
                    // The record is copied, but the handle in it is not; the caller keeps
                    // ownership of it.
                    std::memcpy(&ref, p.propValueAddress, sizeof ref);
                    location = Location::dataRef;
                }
            } else if (p.propID == kQTDataLocationPropertyID_Scrap) {
                location = Location::scrap;
            } else if (p.propID == kQTDataLocationPropertyID_MovieHandle ||
                       p.propID == kQTDataLocationPropertyID_LegacyMovieResourceHandle) {
                if (p.propValueSize < sizeof handle || !p.propValueAddress)
                    s = kQTPropertyBadValueSizeErr;
                else {
                    std::memcpy(&handle, p.propValueAddress, sizeof handle);
                    location = Location::handle;
                }
            } else {
                s = kQTPropertyNotSupportedErr;
            }
        } else if (p.propClass == kQTPropertyClass_MovieInstantiation) {
            if (p.propID == kQTMovieInstantiationPropertyID_DontResolveDataRefs)
                s = flag(p, newMovieDontResolveDataRefs);
            else if (p.propID == kQTMovieInstantiationPropertyID_DontAskUnresolvedDataRefs)
                s = flag(p, newMovieDontAskUnresolvedDataRefs);
            else if (p.propID == kQTMovieInstantiationPropertyID_AsyncOK)
                s = flag(p, newMovieAsyncOK);
            else
                s = kQTPropertyNotSupportedErr;
        } else if (p.propClass == kQTPropertyClass_NewMovieProperty) {
            if (p.propID == kQTNewMoviePropertyID_Active)
                s = flag(p, newMovieActive);
            else if (p.propID == kQTNewMoviePropertyID_DontInteractWithUser)
                s = flag(p, newMovieDontInteractWithUser);
            else
                s = kQTPropertyNotSupportedErr;
        } else if (p.propClass == kQTPropertyClass_Audio &&
                   p.propID == kQTAudioPropertyID_ChannelLayoutPolicy) {
            // The channel layout policy is only size-checked; it changes nothing here.
            s = p.propValueSize >= 1 && p.propValueAddress ? noErr : kQTPropertyBadValueSizeErr;
        } else if (p.propClass == kQTPropertyClass_Context &&
                   p.propID == kQTContextPropertyID_VisualContext) {
            // No visual context draws movies here: the setting is taken and changes nothing.
            if (p.propValueSize < 4 || !p.propValueAddress) s = kQTPropertyBadValueSizeErr;
        } else {
            s = kQTPropertyNotSupportedErr;
        }
        p.propStatus = s;
        // A property this layer does not know is reported on itself; a bad one fails the call.
        if (s != noErr && s != kQTPropertyNotSupportedErr && !status) status = s;
    }
    // A bad input property fails the call before any movie is made, so no movie needs disposing.
    if (status) return result(OSErr(status));

    Movie movie = nullptr;
    OSErr err = noErr;
    switch (location) {
    case Location::none:
        // With no data location, a new empty movie is made and its active state is set from the
        // 'actv' flag.
        movie = NewMovie(flags & newMovieActive);
        err = movie ? noErr : memFullErr;
        if (movie) {
            SetMovieActive(movie, (flags & newMovieActive) != 0);
            err = noErr;
        }
        break;
    case Location::dataRef:
        err = openDataRef(ref.dataRef, ref.dataRefType, flags, &movie);
        break;
    case Location::scrap:
        movie = NewMovieFromScrap(flags);
        // NewMovieFromScrap answers through the movies error, so that is read back here.
        err = GetMoviesError();
        break;
    case Location::handle:
        if (!handle || !*handle)
            err = nilHandleErr;
        else
            err =
                platform::movie::reader::openMemory(reinterpret_cast<const uint8_t*>(*handle),
                                                    std::max<Size>(GetHandleSize(handle), 0), flags, &movie);
        break;
    }
    // Outputs are filled even when opening failed; the id describes where the movie was asked to
    // be read from.
    for (ItemCount i = 0; i < outputPropertyCount; ++i) {
        QTNewMoviePropertyElement& p = outputProperties[i];
        if (p.propClass == kQTPropertyClass_MovieResourceLocator &&
            p.propID == kQTMovieResourceLocatorPropertyID_FileOffset) {
            // The resource id is 2 bytes exactly. Any other size is marked bad on that property
            // without failing the call.
            if (p.propValueSize != sizeof(int16_t) || !p.propValueAddress) {
                p.propStatus = kQTPropertyBadValueSizeErr;
                continue;
            }
            const int16_t id = location == Location::dataRef && ref.dataRefType == AliasDataHandlerSubType
                                   ? movieInDataForkResID
                                   : 0;
            std::memcpy(p.propValueAddress, &id, sizeof id);
            p.propStatus = noErr;
        } else {
            p.propStatus = kQTPropertyNotSupportedErr;
        }
    }
    *theMovie = movie;
    return result(err);
}

// ---------------------------------------------------------------------------------------------
// Shortcuts and flattened copies.

OSErr CreateShortcutMovieFile(const FSSpec* fileSpec, OSType, int16_t, int32_t createMovieFileFlags,
                              Handle targetDataRef, OSType targetDataRefType) {
    // The path must be nul-terminated within its buffer and not empty. The creator and script
    // arguments are taken and ignored.
    if (!fileSpec || !std::memchr(fileSpec->path, 0, sizeof fileSpec->path) || !fileSpec->path[0] ||
        !targetDataRef || !*targetDataRef)
        return result(paramErr);
    const Size refSize = GetHandleSize(targetDataRef);
    // The target reference is limited to 1 MiB, which keeps every atom size below within 32 bits.
    if (refSize < 0 || refSize > (1 << 20)) return result(paramErr);
    const std::string path = fileSpec->path;
    struct stat st {};
    // An existing file is kept and dupFNErr answered unless the caller asked for it to be
    // replaced.
    if (stat(path.c_str(), &st) == 0 && !(createMovieFileFlags & createMovieFileDeleteCurFile))
        return result(dupFNErr);
    // ftyp, then moov { rmra { rmda { rdrf: flags, type, size, reference } } }.
    Bytes b;
    auto u32 = [&](uint32_t v) {
        uint8_t x[4];
        platform::storeBE32(x, v);
        b.insert(b.end(), x, x + 4);
    };
    // rdrf holds its own 8-byte header, 12 bytes of flags, type and size, then the reference.
    // Example: a 100-byte reference makes rdrf 120, rmda 128, rmra 136 and moov 144 bytes, so the
    // file is 20 + 144 = 164 bytes.
    const uint32_t rdrf = 8 + 12 + uint32_t(refSize);
    // The 20-byte ftyp carries its size and type, the major brand, a minor version and one
    // compatible brand.
    u32(20);
    u32(FOUR_CHAR_CODE("ftyp"));
    u32(FOUR_CHAR_CODE("qt  "));
    u32(0x20050300);
    u32(FOUR_CHAR_CODE("qt  "));
    u32(8 + 8 + 8 + rdrf);
    u32(FOUR_CHAR_CODE("moov"));
    u32(8 + 8 + rdrf);
    u32(FOUR_CHAR_CODE("rmra"));
    u32(8 + rdrf);
    u32(FOUR_CHAR_CODE("rmda"));
    u32(rdrf);
    u32(FOUR_CHAR_CODE("rdrf"));
    // The rdrf flags are 0.
    u32(0);
    u32(targetDataRefType);
    u32(uint32_t(refSize));
    b.insert(b.end(), *targetDataRef, *targetDataRef + refSize);
    // Written whole or not at all: a failure leaves what was at the path.
    const OSErr err = PlatformWriteWholeFile(path.c_str(), b.data(), b.size());
    // Missing files and directories both report as fnfErr; any other write failure reports as
    // ioErr.
    return result(err == noErr ? noErr : err == fnfErr || err == dirNFErr ? fnfErr : ioErr);
}

Movie FlattenMovieData(Movie theMovie, int32_t movieFlattenFlags, const FSSpec* theFile, OSType creator,
                       int16_t scriptTag, int32_t createMovieFileFlags) {
    FlattenMovie(theMovie, movieFlattenFlags, theFile, creator, scriptTag, createMovieFileFlags, nullptr,
                 nullptr);
    // If flattening failed, its error is kept and no file is opened.
    if (OSErr err = GetMoviesError()) {
        result(err);
        return nullptr;
    }
    Movie movie = nullptr;
    // The movie answered is a new one read back from the written file. Only the newMovieActive bit
    // of the creation flags is passed on as opening flags.
    const OSErr err = platform::movie::reader::openFile(
        theFile->path, int16_t(createMovieFileFlags & newMovieActive), &movie);
    result(err);
    return movie;
}

// ---------------------------------------------------------------------------------------------
// Changes.

Boolean HasMovieChanged(Movie theMovie) {
    return onRecordNoErr(theMovie, Boolean(false), [](MovieRecord& m) -> Boolean {
        const auto& map = savedDigests();
        auto it = map.find(reinterpret_cast<uintptr_t>(m.token));
        // A movie never opened, written or cleared is compared with a freshly made one, so a new
        // movie with nothing added reports no change.
        const uint64_t saved = it == map.end() ? newMovieDigest() : it->second;
        // Each call rebuilds and hashes the whole movie atom, so its cost grows with the movie's
        // tables.
        return digestOf(m) != saved;
    });
}

void ClearMovieChanged(Movie theMovie) {
    // Records the present digest as the saved one; later changes are measured from it.
    onRecordNoErr(theMovie, [](MovieRecord& m) { markMovieSaved(m); });
}

// ---------------------------------------------------------------------------------------------
// Importers.

OSErr GetMovieImporterForDataRef(OSType dataRefType, Handle dataRef, int32_t, Component* importer) {
    if (importer) *importer = nullptr;
    if (!importer || !dataRef || !*dataRef) return result(paramErr);
    bool holds = false;
    if (dataRefType == AliasDataHandlerSubType) {
        // The flags are ignored. An alias is checked through the file it names, and memory
        // references through their bytes in place.
        holds = platform::movie::reader::fileHoldsMovie(platform::aliasPath(dataRef));
    } else {
        const uint8_t* data = nullptr;
        int64_t size = 0;
        if (memoryOfDataRef(dataRef, dataRefType, &data, &size)) {
            platform::movie::reader::Source source;
            source.memory = data;
            source.size = size;
            holds = platform::movie::reader::holdsMovie(source);
        }
    }
    // Any other reference type, or bytes that hold no movie, give cantFindHandler.
    if (!holds) return result(cantFindHandler);
    *importer = movieImporter();
    // A registration that yielded no component also reports cantFindHandler.
    return result(*importer ? noErr : cantFindHandler);
}

// ---------------------------------------------------------------------------------------------
// Sizes and loading.

OSErr GetMediaDataSize64(Media theMedia, TimeValue startTime, TimeValue duration, wide* dataSize) {
    // The output is zeroed first, so it reads 0 even when the media is invalid or the range is
    // refused.
    if (dataSize) *dataSize = {0, 0};
    return onRecord(theMedia, invalidMedia, [&](MediaRecord& m) {
        if (!dataSize || !validRange(startTime, duration)) return result(paramErr);
        storeWide(dataSize, mediaBytes(m, startTime, rangeEnd(startTime, duration)));
        return result(noErr);
    });
}

OSErr GetTrackDataSize64(Track theTrack, TimeValue startTime, TimeValue duration, wide* dataSize) {
    if (dataSize) *dataSize = {0, 0};
    return onRecord(theTrack, invalidTrack, [&](TrackRecord& t) {
        if (!dataSize || !validRange(startTime, duration)) return result(paramErr);
        storeWide(dataSize, trackBytes(t, startTime, rangeEnd(startTime, duration)));
        return result(noErr);
    });
}

OSErr GetMovieDataSize64(Movie theMovie, TimeValue startTime, TimeValue duration, wide* dataSize) {
    if (dataSize) *dataSize = {0, 0};
    return onRecord(theMovie, invalidMovie, [&](MovieRecord& m) {
        if (!dataSize || !validRange(startTime, duration)) return result(paramErr);
        int64_t total = 0;
        // Every track is measured over the same movie-time range and the totals are summed.
        for (const auto& t : m.tracks)
            total += trackBytes(*t, startTime, rangeEnd(startTime, duration));
        storeWide(dataSize, total);
        return result(noErr);
    });
}

OSErr LoadMediaIntoRam(Media theMedia, TimeValue time, TimeValue duration, int32_t) {
    return onRecord(theMedia, invalidMedia, [&](MediaRecord& m) {
        if (!validRange(time, duration)) return result(paramErr);
        // The flags are ignored; only the sample reads are done.
        return result(loadMedia(m, time, rangeEnd(time, duration)));
    });
}

OSErr LoadTrackIntoRam(Track theTrack, TimeValue time, TimeValue duration, int32_t) {
    return onRecord(theTrack, invalidTrack, [&](TrackRecord& t) {
        if (!validRange(time, duration)) return result(paramErr);
        return result(loadTrack(t, time, rangeEnd(time, duration)));
    });
}

OSErr LoadMovieIntoRam(Movie theMovie, TimeValue time, TimeValue duration, int32_t) {
    return onRecord(theMovie, invalidMovie, [&](MovieRecord& m) {
        if (!validRange(time, duration)) return result(paramErr);
        for (const auto& t : m.tracks)
            if (OSErr err = loadTrack(*t, time, rangeEnd(time, duration))) return result(err);
        return result(noErr);
    });
}

int32_t GetMovieLoadState(Movie theMovie) {
    return onRecordNoErr(theMovie, int32_t(kMovieLoadStateError),
                         [](MovieRecord&) { return int32_t(kMovieLoadStateComplete); });
}
