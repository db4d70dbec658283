// Building the movie atom of the QuickTime file format from the in-memory model.
#include "PlatformQTFileFormat.h"
#include "PlatformAudio.h"

#include "PlatformDataRef.h"
#include "PlatformEndian.h"
#include "PlatformMemory.h"
#include "PlatformMoviePlaybackState.h"

#include <algorithm>
#include <cstring>

namespace platform::movie {

namespace {

// Appends big-endian values and atoms to a buffer.
struct Writer {
    Bytes& out;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v >> 8));
        u8(uint8_t(v));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    void bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
    // Opens an atom by writing a zero size placeholder and then its type, and returns the atom's
    // start offset. Each begin needs a matching end call, innermost first, because end patches the
    // size at that offset.
    size_t begin(OSType type) {
        const size_t at = out.size();
        u32(0);
        u32(type);
        return at;
    }
    // A full atom adds one word after the type: the version in the top byte and the flags in the
    // low 24 bits. For example, version 1 with flags 0xF is written as 0x0100000F.
    size_t beginFull(OSType type, uint8_t version, uint32_t flags) {
        const size_t at = begin(type);
        u32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
        return at;
    }
    // Atoms of a movie atom stay far below 4 GiB: their size was bounded by the tables' counts.
    void end(size_t at) { platform::storeBE32(out.data() + at, uint32_t(out.size() - at)); }
    // Writes the record's rows in order, each entry as a raw 32-bit big-endian word.
    void matrix(const MatrixRecord& m) {
        for (const auto& row : m.matrix)
            for (Fixed v : row)
                u32(uint32_t(v));
    }
};

// True only for values that a 32-bit unsigned field can hold unchanged. The 32-bit headers use
// this to decide between version 0 and version 1, or between storing a time and storing 0.
bool fits32(int64_t v) {
    return v >= 0 && v <= int64_t(UINT32_MAX);
}

// Reverses one field's bytes in place; reversing twice restores the field, so the same swap serves
// both directions.
void swapField(uint8_t* p, size_t width) {
    std::reverse(p, p + width);
}

// Turns the fixed fields of a description around, between the file's big-endian order and the
// model's native order; `version` is the sound description's version, read in the order the bytes
// are in.
void swapDescription(OSType mediaType, Bytes& d, int16_t version) {
    // On a big-endian host the model's order already matches the file's, so nothing is swapped.
    if (std::endian::native != std::endian::little) return;
    uint8_t* p = d.data();
    auto field = [&](size_t offset, size_t width) {
        if (offset + width <= d.size()) swapField(p + offset, width);
    };
    // The first fields, up to the data reference index at 14, are common to every description; a
    // field is swapped only when it lies wholly inside the buffer.
    field(0, 4);
    field(4, 4);
    field(8, 4);
    field(12, 2);
    field(14, 2);
    // Image description fields are swapped only when the buffer holds a whole ImageDescription,
    // and bytes 50 to 81 are left as they are.
    if (mediaType == VideoMediaType && d.size() >= sizeof(ImageDescription)) {
        for (size_t o : {16, 18})
            field(o, 2);
        for (size_t o : {20, 24, 28})
            field(o, 4);
        for (size_t o : {32, 34})
            field(o, 2);
        for (size_t o : {36, 40, 44})
            field(o, 4);
        field(48, 2);
        for (size_t o : {82, 84})
            field(o, 2);
    } else if (mediaType == SoundMediaType && d.size() >= sizeof(SoundDescription)) {
        for (size_t o : {16, 18})
            field(o, 2);
        field(20, 4);
        for (size_t o : {24, 26, 28, 30})
            field(o, 2);
        field(32, 4);
        // Versions 1 and 2 of a sound description add further fields, swapped only when the buffer
        // reaches their end (52 and 72 bytes).
        if (version == 1 && d.size() >= 52) {
            for (size_t o : {36, 40, 44, 48})
                field(o, 4);
        } else if (version == 2 && d.size() >= 72) {
            field(36, 4);
            field(40, 8);
            for (size_t o : {48, 52, 56, 60, 64, 68})
                field(o, 4);
        }
    }
}

// A sound description's channel layout extension ('chan') is kept as the platform's layout record
// in host order; files hold it as a full atom: a version and flags word, then the record's words
// big-endian. Converts between the two in place, the description's size following; a file's
// layout too short for its header is dropped.
void convertChannelLayout(Bytes& d, bool toFile) {
    // Offset 16 holds the sound description version, read in host order, because the fixed fields
    // are native at both call sites.
    if (d.size() < size_t(kSoundDescriptionV0Size)) return;
    int16_t version = 0;
    std::memcpy(&version, d.data() + 16, sizeof version);
    // Extensions follow the fixed part, whose length depends on the version; for an unknown
    // version start becomes 0 and nothing is converted.
    const size_t start = version == 0   ? size_t(kSoundDescriptionV0Size)
                         : version == 1 ? size_t(kSoundDescriptionV1Size)
                         : version == 2 ? size_t(kSoundDescriptionV2Size)
                                        : 0;
    if (start == 0 || start > d.size()) return;
    // Walks the extension atoms by their big-endian size words and stops at the first size that is
    // smaller than a header or runs past the end.
    for (size_t at = start; d.size() - at >= 8;) {
        const uint32_t size = platform::loadBE32(d.data() + at);
        if (size < 8 || size > d.size() - at) return;
        if (platform::loadBE32(d.data() + at + 4) != kSoundDescriptionExtension_ChannelLayout) {
            at += size;
            continue;
        }
        // The atom's payload without its 8-byte header; it is copied out because the atom is
        // erased and rebuilt below.
        Bytes payload(d.begin() + std::ptrdiff_t(at + 8), d.begin() + std::ptrdiff_t(at + size));
        Bytes converted;
        // Toward the file, a zero version-and-flags word comes first, then each whole 32-bit word
        // of the record is turned big-endian.
        if (toFile) {
            converted.assign(4, 0);
            for (size_t w = 0; w + 4 <= payload.size(); w += 4) {
                uint32_t v = 0;
                std::memcpy(&v, payload.data() + w, 4);
                uint8_t be[4];
                platform::storeBE32(be, v);
                converted.insert(converted.end(), be, be + 4);
            }
        } else if (payload.size() >= 4 + kAudioChannelLayoutHeaderSize) {
            for (size_t w = 4; w + 4 <= payload.size(); w += 4) {
                const uint32_t v = platform::loadBE32(payload.data() + w);
                const auto* p = reinterpret_cast<const uint8_t*>(&v);
                converted.insert(converted.end(), p, p + 4);
            }
        }
        d.erase(d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(at + size));
        if (!converted.empty()) {
            uint8_t header[8];
            platform::storeBE32(header, uint32_t(converted.size() + 8));
            platform::storeBE32(header + 4, kSoundDescriptionExtension_ChannelLayout);
            converted.insert(converted.begin(), header, header + 8);
            d.insert(d.begin() + std::ptrdiff_t(at), converted.begin(), converted.end());
        }
        // The description's size field at offset 0 is rewritten in host order. In fileDescription
        // it is swapped to big-endian afterward by swapDescription.
        const int32_t total = int32_t(d.size());
        std::memcpy(d.data(), &total, sizeof total);
        return;
    }
}

// The description as files hold it: its fixed fields big-endian, its data reference renumbered.
Bytes fileDescription(OSType mediaType, const Bytes& native, uint16_t dataRefIndex) {
    Bytes d = native;
    // The channel layout is converted while the fixed fields are still native, so
    // convertChannelLayout reads the version and writes the total size in host order.
    if (mediaType == SoundMediaType) convertChannelLayout(d, true);
    int16_t version = 0;
    // The version is taken from the native copy, as swapDescription expects it in the order the
    // bytes are in.
    if (d.size() >= 18) std::memcpy(&version, native.data() + 16, sizeof version);
    swapDescription(mediaType, d, version);
    // The stored index is replaced with the number that writeMedia chose for this description in
    // the dref atom.
    platform::storeBE16(d.data() + 14, dataRefIndex);
    return d;
}

// The user data's items, each an atom of its type, in the order the list keeps them.
void writeUserData(Writer& w, UserData ud) {
    if (!ud) return;
    Handle item = NewHandle(0);
    if (!item) return;
    // SIZE_MAX marks that no 'udta' atom has been opened yet. It is opened only when the first
    // item is fetched, so user data with no readable items writes nothing.
    size_t at = SIZE_MAX;
    for (OSType type = GetNextUserDataType(ud, 0); type; type = GetNextUserDataType(ud, type)) {
        const int16_t count = CountUserDataType(ud, type);
        for (int16_t i = 1; i <= count; ++i) {
            if (GetUserData(ud, item, type, i) != noErr) continue;
            if (at == SIZE_MAX) at = w.begin(FOUR_CHAR_CODE("udta"));
            const size_t a = w.begin(type);
            // A negative handle size is treated as 0 bytes.
            w.bytes(reinterpret_cast<const uint8_t*>(*item), size_t(std::max<Size>(GetHandleSize(item), 0)));
            w.end(a);
        }
    }
    DisposeHandle(item);
    if (at != SIZE_MAX) w.end(at);
}

// Returns a 16.16 Fixed rate equal to num·movieScale / (den·mediaScale), rounded to nearest by
// adding half the divisor. For example, num 1, den 2 and both scales 600 give (39321600 + 600) /
// 1200 = 32768, which is 0.5. Results above INT32_MAX are clamped.
Fixed editRate(const Edit& e, int64_t movieScale, int64_t mediaScale) {
    // Media units per track unit is num / den; per second of each, times the scales' ratio.
    const __int128 rate = (__int128(e.num) * movieScale * 65536 + __int128(e.den) * mediaScale / 2) /
                          (__int128(e.den) * mediaScale);
    return rate > INT32_MAX ? INT32_MAX : Fixed(rate);
}

// One chunk per sample run: the file offset of its first sample, its sample count, and its 1-based
// description number.
struct Chunk {
    int64_t offset;
    int64_t samples;
    uint32_t description;
};

// Writes the 'stbl' atom. descriptionRefs must hold one data reference number per description, in
// the same order. The function returns paramErr when a count, duration or offset does not fit its
// table field, or when the plan gives a negative offset.
OSErr writeSampleTable(Writer& w, const MediaRecord& m, const AtomPlan& plan,
                       const std::vector<uint16_t>& descriptionRefs) {
    // The tables count samples and chunks in 32 bits.
    if (m.sampleCount > int64_t(UINT32_MAX)) return paramErr;
    const size_t stbl = w.begin(FOUR_CHAR_CODE("stbl"));

    // The descriptions are written in model order, so a run's 1-based description number indexes
    // this list directly.
    size_t at = w.beginFull(FOUR_CHAR_CODE("stsd"), 0, 0);
    w.u32(uint32_t(m.descriptions.size()));
    for (size_t i = 0; i < m.descriptions.size(); ++i) {
        const Bytes d = fileDescription(m.type, m.descriptions[i], descriptionRefs[i]);
        w.bytes(d.data(), d.size());
    }
    w.end(at);

    // Decode durations, joined where neighbours agree.
    std::vector<std::pair<int64_t, int64_t>> stts;
    // Neighbouring runs with equal durations share one entry. For example, runs (10 samples, 20),
    // (5, 20), (3, 40) give the entries (15, 20) and (3, 40).
    for (const SampleRun& r : m.runs) {
        if (!stts.empty() && stts.back().second == r.duration)
            stts.back().first += r.count;
        else
            stts.push_back({r.count, r.duration});
    }
    // The entry count is written as 0 and patched once the entries are known, because long runs
    // may need to be split.
    at = w.beginFull(FOUR_CHAR_CODE("stts"), 0, 0);
    size_t countAt = w.out.size();
    w.u32(0);
    uint32_t entries = 0;
    for (auto [count, duration] : stts) {
        if (duration > int64_t(UINT32_MAX)) return paramErr;
        // A count above UINT32_MAX is split into several entries of at most that many samples
        // each.
        for (int64_t left = count; left > 0; left -= UINT32_MAX, ++entries) {
            w.u32(uint32_t(std::min<int64_t>(left, UINT32_MAX)));
            w.u32(uint32_t(duration));
        }
    }
    platform::storeBE32(w.out.data() + countAt, entries);
    w.end(at);

    const bool anyOffset =
        std::any_of(m.runs.begin(), m.runs.end(), [](const SampleRun& r) { return r.displayOffset != 0; });
    // The composition offset table is written only when some run shows at a time other than its
    // decode time; each run gives one entry per at most INT32_MAX samples.
    if (anyOffset) {
        at = w.beginFull(FOUR_CHAR_CODE("ctts"), 0, 0);
        countAt = w.out.size();
        w.u32(0);
        entries = 0;
        for (const SampleRun& r : m.runs) {
            if (r.displayOffset < INT32_MIN || r.displayOffset > INT32_MAX) return paramErr;
            for (int64_t left = r.count; left > 0; left -= INT32_MAX, ++entries) {
                w.u32(uint32_t(std::min<int64_t>(left, INT32_MAX)));
                w.u32(uint32_t(int32_t(r.displayOffset)));
            }
        }
        platform::storeBE32(w.out.data() + countAt, entries);
        w.end(at);
    }

    // Sync samples are listed only when some sample is not one.
    const bool anyNotSync = std::any_of(m.runs.begin(), m.runs.end(),
                                        [](const SampleRun& r) { return r.flags & mediaSampleNotSync; });
    // Each listed sample number is 1-based: a run starting at sample 0 with 3 samples lists 1, 2
    // and 3.
    if (anyNotSync) {
        at = w.beginFull(FOUR_CHAR_CODE("stss"), 0, 0);
        countAt = w.out.size();
        w.u32(0);
        entries = 0;
        for (const SampleRun& r : m.runs) {
            if (r.flags & mediaSampleNotSync) continue;
            for (int64_t k = 0; k < r.count; ++k, ++entries)
                w.u32(uint32_t(r.firstNumber + k + 1));
        }
        platform::storeBE32(w.out.data() + countAt, entries);
        w.end(at);
    }

    // One chunk for each run: its samples lie one after another.
    std::vector<Chunk> chunks;
    // The plan gives each run's position in the output file; a negative value means it has none.
    for (const SampleRun& r : m.runs) {
        const int64_t offset = plan.runOffset(m, r);
        if (offset < 0) return paramErr;
        chunks.push_back({offset, r.count, r.description});
    }
    at = w.beginFull(FOUR_CHAR_CODE("stsc"), 0, 0);
    countAt = w.out.size();
    w.u32(0);
    entries = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        // An entry is written only where the samples per chunk or the description change from the
        // previous chunk. For example, chunk sizes 4, 4, 2 with description 1 give the entries (1,
        // 4, 1) and (3, 2, 1).
        if (i > 0 && chunks[i].samples == chunks[i - 1].samples &&
            chunks[i].description == chunks[i - 1].description)
            continue;
        w.u32(uint32_t(i + 1));
        w.u32(uint32_t(chunks[i].samples));
        w.u32(chunks[i].description);
        ++entries;
    }
    platform::storeBE32(w.out.data() + countAt, entries);
    w.end(at);

    const bool oneSize = std::all_of(m.runs.begin(), m.runs.end(),
                                     [&](const SampleRun& r) { return r.size == m.runs.front().size; });
    at = w.beginFull(FOUR_CHAR_CODE("stsz"), 0, 0);
    // With one size for every sample, the table holds that size and the count and no per-sample
    // entries. Otherwise the size is 0 and each sample's size follows. An empty media takes this
    // second branch with no entries.
    if (oneSize && !m.runs.empty()) {
        w.u32(m.runs.front().size);
        w.u32(uint32_t(m.sampleCount));
    } else {
        w.u32(0);
        w.u32(uint32_t(m.sampleCount));
        for (const SampleRun& r : m.runs)
            for (int64_t k = 0; k < r.count; ++k)
                w.u32(r.size);
    }
    w.end(at);

    // 64-bit chunk offsets are used when the plan asks for them or when any offset passes 32 bits;
    // otherwise 'stco' is used.
    const bool wide = plan.wideOffsets || std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) {
                          return c.offset > int64_t(UINT32_MAX);
                      });
    at = w.beginFull(wide ? FOUR_CHAR_CODE("co64") : FOUR_CHAR_CODE("stco"), 0, 0);
    w.u32(uint32_t(chunks.size()));
    for (const Chunk& c : chunks) {
        if (wide)
            w.u64(uint64_t(c.offset));
        else
            w.u32(uint32_t(c.offset));
    }
    w.end(at);

    w.end(stbl);
    return noErr;
}

// Writes the 'mdia' atom: the media header, the handlers, the data references, and the sample
// table that points into them.
OSErr writeMedia(Writer& w, const MediaRecord& m, const AtomPlan& plan, int64_t movieScale) {
    (void)movieScale;
    // The file's data references, and the one each description's samples lie in.
    std::vector<std::pair<const DataRef*, bool>> refs; // reference, is the file itself
    int selfIndex = 0;
    // A self-contained plan starts with no references, and the single self reference is added
    // below. Otherwise each model reference is kept at its own 1-based position, and selfIndex
    // records the first one the plan calls the file itself.
    if (!plan.selfContained) {
        for (size_t i = 0; i < m.dataRefs.size(); ++i) {
            const bool self = plan.isSelf(m, i);
            refs.push_back({&m.dataRefs[i], self});
            if (self && !selfIndex) selfIndex = int(i + 1);
        }
    }
    // Every description has a data reference number, 1 by default.
    std::vector<uint16_t> descriptionRefs(m.descriptions.size(), 1);
    for (size_t i = 0; i < m.descriptions.size(); ++i) {
        // A description is tied to the file itself when any of its runs lies in the file. The
        // first time this happens without an existing self reference, a self entry is appended.
        bool inFile = plan.selfContained || m.dataRefs.empty();
        for (const SampleRun& r : m.runs)
            if (r.description == i + 1 && runInFile(m, r, plan)) inFile = true;
        if (inFile) {
            if (!selfIndex) {
                refs.push_back({nullptr, true});
                selfIndex = int(refs.size());
            }
            descriptionRefs[i] = uint16_t(selfIndex);
        } else {
            // A description whose samples all lie elsewhere keeps its stored index, read in host
            // order, with 0 treated as 1.
            int16_t index = 0;
            std::memcpy(&index, m.descriptions[i].data() + 14, sizeof index);
            descriptionRefs[i] = uint16_t(index ? index : 1);
        }
    }
    // The 'dref' atom is never left empty: a media without references still gets one entry for the
    // file itself.
    if (refs.empty()) refs.push_back({nullptr, true});

    const size_t mdia = w.begin(FOUR_CHAR_CODE("mdia"));
    // Version 1 of the header, with 64-bit times, is used only when the media's decode end does
    // not fit 32 bits; creation and modification times are written as 0.
    const bool longTimes = !fits32(m.decodeEnd);
    size_t at = w.beginFull(FOUR_CHAR_CODE("mdhd"), longTimes ? 1 : 0, 0);
    if (longTimes) {
        w.u64(0);
        w.u64(0);
        w.u32(uint32_t(m.scale));
        w.u64(uint64_t(m.decodeEnd));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(uint32_t(m.scale));
        w.u32(uint32_t(m.decodeEnd));
    }
    w.u16(uint16_t(m.language));
    w.u16(uint16_t(m.quality));
    w.end(at);

    // The media handler's component type, then its subtype (the media type), then 12 zero bytes of
    // manufacturer, flags and mask.
    at = w.beginFull(FOUR_CHAR_CODE("hdlr"), 0, 0);
    w.u32(FOUR_CHAR_CODE("mhlr"));
    w.u32(m.type);
    w.zeros(12);
    w.u8(0); // an empty name
    w.end(at);

    const size_t minf = w.begin(FOUR_CHAR_CODE("minf"));
    // Video media gets 'vmhd' with flags 1, sound gets 'smhd', and any other type gets a 'gmhd'
    // holding 'gmin'.
    if (m.type == VideoMediaType) {
        at = w.beginFull(FOUR_CHAR_CODE("vmhd"), 0, 1);
        w.u16(0x40); // dither copy
        for (int i = 0; i < 3; ++i)
            w.u16(0x8000);
        w.end(at);
    } else if (m.type == SoundMediaType) {
        at = w.beginFull(FOUR_CHAR_CODE("smhd"), 0, 0);
        w.zeros(4);
        w.end(at);
    } else {
        const size_t gmhd = w.begin(FOUR_CHAR_CODE("gmhd"));
        at = w.beginFull(FOUR_CHAR_CODE("gmin"), 0, 0);
        w.u16(0x40);
        for (int i = 0; i < 3; ++i)
            w.u16(0x8000);
        w.zeros(4);
        w.end(at);
        w.end(gmhd);
    }
    at = w.beginFull(FOUR_CHAR_CODE("hdlr"), 0, 0);
    w.u32(FOUR_CHAR_CODE("dhlr"));
    w.u32(AliasDataHandlerSubType);
    w.zeros(12);
    w.u8(0);
    w.end(at);

    const size_t dinf = w.begin(FOUR_CHAR_CODE("dinf"));
    at = w.beginFull(FOUR_CHAR_CODE("dref"), 0, 0);
    w.u32(uint32_t(refs.size()));
    // Entries are written in refs order, which is the numbering that descriptionRefs and the
    // sample descriptions use.
    for (auto [ref, self] : refs) {
        // The file itself is a reference with no data and the self-reference flag.
        const size_t e = w.beginFull(self || !ref ? AliasDataHandlerSubType : ref->type, 0, self ? 1 : 0);
        if (!self && ref) w.bytes(ref->bytes.data(), ref->bytes.size());
        w.end(e);
    }
    w.end(at);
    w.end(dinf);

    if (OSErr err = writeSampleTable(w, m, plan, descriptionRefs)) return err;
    w.end(minf);
    w.end(mdia);
    return noErr;
}

// Writes one 'trak' atom. The alternate group number comes from the list that buildMovieAtom
// built, and tracks not in that list get group 0.
OSErr writeTrack(Writer& w, const MovieRecord& movie, const TrackRecord& t, const AtomPlan& plan,
                 const std::vector<std::pair<const TrackRecord*, uint16_t>>& groups) {
    const size_t trak = w.begin(FOUR_CHAR_CODE("trak"));
    const int64_t duration = trackDuration(t);
    const bool longTimes = !fits32(duration);
    uint16_t group = 0;
    for (auto [track, g] : groups)
        if (track == &t) group = g;
    // The flags are 0xF (enabled, in movie, in preview, in poster) for an enabled track, and 0xE
    // with the enabled bit cleared otherwise.
    size_t at = w.beginFull(FOUR_CHAR_CODE("tkhd"), longTimes ? 1 : 0, t.enabled ? 0xF : 0xE);
    if (longTimes) {
        w.u64(0);
        w.u64(0);
        w.u32(uint32_t(t.id));
        w.u32(0);
        w.u64(uint64_t(duration));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(uint32_t(t.id));
        w.u32(0);
        w.u32(uint32_t(duration));
    }
    // Eight reserved bytes, then layer, alternate group, volume and one reserved 16-bit field.
    w.zeros(8);
    w.u16(uint16_t(t.layer));
    w.u16(group);
    w.u16(uint16_t(t.volume));
    w.u16(0);
    w.matrix(t.matrix);
    w.u32(uint32_t(t.width));
    w.u32(uint32_t(t.height));
    w.end(at);

    if (!t.edits.empty()) {
        const size_t edts = w.begin(FOUR_CHAR_CODE("edts"));
        // An edit's media times are in the media's scale; a track without media falls back to the
        // movie's scale.
        const int64_t mediaScale = t.media ? t.media->scale : movie.scale;
        bool wide = false;
        // The edit list uses 64-bit entries when any length, or any non-empty edit's starting
        // media time, does not fit 32 bits.
        for (const Edit& e : t.edits)
            if (!fits32(e.length) || (!e.empty && !fits32(mediaTimeAt(e, 0)))) wide = true;
        at = w.beginFull(FOUR_CHAR_CODE("elst"), wide ? 1 : 0, 0);
        w.u32(uint32_t(t.edits.size()));
        for (const Edit& e : t.edits) {
            // An empty edit has a media time of -1, which is 0xFFFFFFFF in a 32-bit entry, and a
            // rate of 1.0 (0x10000).
            const int64_t mediaTime = e.empty ? -1 : mediaTimeAt(e, 0);
            if (wide) {
                w.u64(uint64_t(e.length));
                w.u64(uint64_t(mediaTime));
            } else {
                w.u32(uint32_t(e.length));
                w.u32(uint32_t(int32_t(mediaTime)));
            }
            w.u32(uint32_t(e.empty ? 0x10000 : editRate(e, movie.scale, mediaScale)));
        }
        w.end(at);
        w.end(edts);
    }

    // A 'tref' atom is written only when at least one reference type lists tracks; types with no
    // tracks are skipped.
    bool anyReference = false;
    for (const TrackReferences& r : t.references)
        anyReference = anyReference || !r.tracks.empty();
    if (anyReference) {
        const size_t tref = w.begin(FOUR_CHAR_CODE("tref"));
        for (const TrackReferences& r : t.references) {
            if (r.tracks.empty()) continue;
            at = w.begin(r.type);
            for (const TrackRecord* other : r.tracks)
                w.u32(uint32_t(other->id));
            w.end(at);
        }
        w.end(tref);
    }

    // The 'load' atom is written only when the settings differ from their default-constructed
    // values.
    if (t.load != TrackLoadSettings{}) {
        at = w.begin(FOUR_CHAR_CODE("load"));
        w.u32(uint32_t(t.load.preloadTime));
        w.u32(uint32_t(t.load.preloadDuration));
        w.u32(uint32_t(t.load.preloadFlags));
        w.u32(uint32_t(t.load.defaultHints));
        w.end(at);
    }

    // A media failure stops the track, and its error is passed up to buildMovieAtom.
    if (t.media)
        if (OSErr err = writeMedia(w, *t.media, plan, movie.scale)) return err;
    writeUserData(w, t.userData);
    w.end(trak);
    return noErr;
}

} // namespace

// Converts a description read from a file into the model's form: fixed fields swapped first, then
// the sound channel layout converted from its file atom.
Bytes nativeDescription(OSType mediaType, const uint8_t* bytes, size_t size) {
    Bytes d(bytes, bytes + size);
    // The version is read big-endian, because the bytes are still in file order here.
    const int16_t version = size >= 18 ? int16_t(platform::loadBE16(bytes + 16)) : 0;
    swapDescription(mediaType, d, version);
    if (mediaType == SoundMediaType) convertChannelLayout(d, false);
    return d;
}

// Decides whether a run's samples lie in the output file itself. That is true for a self-contained
// plan, a run that is not a reference, or a media without references. Otherwise the plan is asked
// about the run's description's data reference, where 0 counts as 1.
bool runInFile(const MediaRecord& m, const SampleRun& r, const AtomPlan& plan) {
    if (plan.selfContained || !r.reference || m.dataRefs.empty()) return true;
    int16_t index = 0;
    // r.description is 1-based and must name an existing description.
    std::memcpy(&index, m.descriptions[r.description - 1].data() + 14, sizeof index);
    if (index == 0) index = 1;
    return plan.isSelf(m, size_t(index - 1));
}

// Builds the whole 'moov' atom into out, clearing it first. An error from any track is returned as
// soon as it occurs.
OSErr buildMovieAtom(const MovieRecord& movie, const AtomPlan& plan, Bytes& out) {
    out.clear();
    Writer w{out};
    const size_t moov = w.begin(FOUR_CHAR_CODE("moov"));
    const int64_t duration = movieDuration(movie);
    const bool longTimes = !fits32(duration);
    size_t at = w.beginFull(FOUR_CHAR_CODE("mvhd"), longTimes ? 1 : 0, 0);
    if (longTimes) {
        w.u64(0);
        w.u64(0);
        w.u32(uint32_t(movie.scale));
        w.u64(uint64_t(duration));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(uint32_t(movie.scale));
        w.u32(uint32_t(duration));
    }
    // Without a playback state, the preferred rate is 1.0 and the volume is full.
    const MoviePlayback* p = movie.playback.state.get();
    w.u32(uint32_t(p ? p->preferredRate : fixed1));
    w.u16(uint16_t(p ? p->preferredVolume : kFullVolume));
    // Ten reserved bytes come between the preferred volume and the matrix.
    w.zeros(10);
    w.matrix(movie.matrix);
    // The 32-bit times of the header: what does not fit is left at 0.
    for (int64_t v : {movie.previewStart, movie.previewDuration, movie.posterTime, movie.selectionStart,
                      movie.selectionDuration, movie.time})
        w.u32(fits32(v) ? uint32_t(v) : 0);
    // The next track ID is written last in the 'mvhd' atom.
    w.u32(uint32_t(movie.nextTrackID));
    w.end(at);

    // Alternate groups: each ring of more than one track gets a number.
    std::vector<std::pair<const TrackRecord*, uint16_t>> groups;
    // Group numbers start at 1. A track whose alternate is itself stays ungrouped at 0.
    uint16_t nextGroup = 1;
    for (const auto& t : movie.tracks) {
        // Each track is expected to have an alternate that leads back to it through a chain of
        // alternates, and the walk below relies on this to end.
        if (t->alternate == t.get()) continue;
        bool numbered = false;
        for (auto [track, g] : groups)
            numbered = numbered || track == t.get();
        if (numbered) continue;
        const TrackRecord* r = t.get();
        // Every track in the ring gets the same number. For example, A→B→C→A all get 1, and the
        // next ring gets 2.
        do {
            groups.push_back({r, nextGroup});
            r = r->alternate;
        } while (r != t.get());
        ++nextGroup;
    }
    for (const auto& t : movie.tracks) {
        // A media without a sample description holds nothing a reader can decode, and a track of
        // one makes the whole file unreadable to other tools: it is left out.
        if (t->media && t->media->descriptions.empty()) continue;
        if (OSErr err = writeTrack(w, movie, *t, plan, groups)) return err;
    }
    writeUserData(w, movie.userData);
    // The size check comes before end, because end stores the size as 32 bits.
    if (out.size() > UINT32_MAX) return paramErr;
    w.end(moov);
    return noErr;
}

} // namespace platform::movie
