// Decompressing frames: image sequences drawn through the blitter, video effects, and
// decompression sessions that hand decoded frames to a callback.
#include "PlatformDecompressionSessions.h"

#include "PlatformAtoms.h"
#include "PlatformCodecRaw.h"
#include "PlatformComponents.h"
#include "PlatformEndian.h"
#include "PlatformImageDescriptions.h"
#include "PlatformMemory.h"
#include "PlatformPixelFormats.h"
#include "PlatformProperties.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <vector>

using CodecPicture = platform::codec::Picture;

namespace {

// Decompression sequences take their identifiers from a range of their own, so that
// CDSequenceEnd tells them from compression sequences.
constexpr ImageSequence kFirstDecompressionSequence = 0x40000000;

// One input of an effect sequence, made by CDSequenceNewDataSource: desc is an owned copy disposed
// when the sequence ends, while data and size point at caller bytes that are never copied.
struct Source {
    ImageSequence sequence = 0;
    int16_t input = 0;
    Handle desc = nullptr;
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

// State of one decompression sequence: desc and mask are owned copies disposed by
// endDecompressionSequence, while port is the caller's world and is only drawn into.
struct DSequence {
    Handle desc = nullptr;
    CGrafPtr port = nullptr;
    bool hasSrcRect = false;
    Rect srcRect{0, 0, 0, 0};
    bool hasMatrix = false;
    MatrixRecord matrix{};
    int16_t mode = srcCopy;
    RGBColor opColor{0, 0, 0};
    RgnHandle mask = nullptr;
    int32_t flags = 0;
    TimeBase timeBase = nullptr;
    bool effect = false;
    int16_t brightness = 0;
    int16_t contrast = 0;
};

// Every sequence and data source, keyed by the ids handed out; source ids start at 1, so the 0
// written on failure never names a source.
struct Registry {
    std::recursive_mutex mutex;
    std::map<ImageSequence, DSequence> sequences;
    std::map<ImageSequenceDataSource, Source> sources;
    ImageSequence nextSequence = kFirstDecompressionSequence;
    ImageSequenceDataSource nextSource = 1;
};

// Allocated once and never deleted, so the registry is still usable while other static objects are
// being destroyed.
Registry& registry() {
    static Registry* r = new Registry(); // lives as long as the process
    return *r;
}

// Callers must have checked that the handle holds at least a whole ImageDescription before reading
// through it.
const ImageDescription& recordOf(Handle desc) {
    return *reinterpret_cast<const ImageDescription*>(*desc);
}

// Reads the effect's parameters from its description (a flattened atom container); absent ones
// stay 0.
void readEffectParameters(DSequence& s, const void* data, int32_t size) {
    // Values outside -100 to 100 are clamped, so a stored 250 becomes 100; atoms of another size
    // are skipped, and on later frames a missing parameter keeps its earlier value because only
    // found atoms are written.
    if (!data || size <= 0) return;
    QTAtomContainer container = nullptr;
    if (QTUnflattenAtomContainer(data, size_t(size), &container) != noErr || !container) return;
    // A value is a big-endian 16-bit or 32-bit integer: the effect's defaults are the one, what
    // presentations store the other.
    auto read = [&](OSType type, int16_t& out) {
        QTAtom atom = QTFindChildByIndex(container, kParentAtomIsContainer, type, 1, nullptr);
        int32_t size = 0;
        Ptr p = nullptr;
        if (!atom || QTGetAtomDataPtr(container, atom, &size, &p) != noErr || !p) return;
        int32_t v = 0;
        if (size == 2) {
            uint16_t b = 0;
            std::memcpy(&b, p, 2);
            v = int16_t(EndianU16_BtoN(b));
        } else if (size == 4) {
            uint32_t b = 0;
            std::memcpy(&b, p, 4);
            v = int32_t(EndianU32_BtoN(b));
        } else {
            return;
        }
        out = int16_t(std::clamp<int32_t>(v, -100, 100));
    };
    read(kEffectBrightnessParameter, s.brightness);
    read(kEffectContrastParameter, s.contrast);
    QTDisposeAtomContainer(container);
}

// A world over a frame's bytes when they are a pixel layout of the worlds (no decoding needed).
GWorldPtr worldOverRawFrame(const ImageDescription& d, const void* data, int32_t size) {
    // Returns null for every frame that needs decoding, which sends drawFrame to the codec paths.
    if (d.clutID == 0) return nullptr;
    OSType format = 0;
    // For the raw codec, the bit depth itself is passed as the world's format code; other depths
    // fall through to decoding.
    if (d.cType == kRawCodecType) {
        switch (d.depth) {
        case 1:
        case 8:
        case 16:
        case 24:
        case 32:
        case 40:
            format = OSType(d.depth);
            break;
        default:
            return nullptr;
        }
    } else if (d.cType == k16GrayPixelFormat || d.cType == k48RGBPixelFormat) {
        format = d.cType;
    } else {
        return nullptr;
    }
    if (size < 0 || d.height <= 0) return nullptr;
    // Rows as the sample pads them.
    const size_t rowBytes = platform::codec::rawRowBytes(d.cType, d.depth, d.width, d.height, size_t(size));
    if (rowBytes == 0 || rowBytes > size_t(INT32_MAX)) return nullptr;
    const Rect bounds{0, 0, d.height, d.width};
    GWorldPtr world = nullptr;
    // The world points at the frame bytes without copying them, so it must be disposed before
    // those bytes go away.
    if (QTNewGWorldFromPtr(&world, format, &bounds, nullptr, nullptr, 0, const_cast<void*>(data),
                           int32_t(rowBytes)) != noErr)
        return nullptr;
    return world;
}

// A world holding a decoded picture in its natural depth.
OSErr worldOfPicture(const CodecPicture& p, GWorldPtr* world) {
    OSType format = k32ARGBPixelFormat;
    // 16-bit samples keep their depth: one or two components become 16-bit gray, more become
    // 48-bit RGB; all other pictures use 32-bit ARGB.
    if (p.bitsPerSample == 16) format = p.components <= 2 ? k16GrayPixelFormat : k48RGBPixelFormat;
    const Rect bounds{0, 0, int16_t(p.height), int16_t(p.width)};
    // Sizes past 0x7FFF would not fit the Rect's int16_t fields, so they are refused before any
    // world is made.
    if (p.width > 0x7FFF || p.height > 0x7FFF) return codecSizeErr;
    OSErr err = QTNewGWorld(world, format, &bounds, nullptr, nullptr, 0);
    if (err) return err;
    err = platform::pictureToPixMap(p, GetGWorldPixMap(*world));
    // On a failed conversion the world is disposed and the output nulled, so the caller owns
    // nothing.
    if (err) {
        DisposeGWorld(*world);
        *world = nullptr;
    }
    return err;
}

OSErr drawWorld(const DSequence& s, GWorldPtr world) {
    PixMapHandle dst = GetGWorldPixMap(s.port);
    if (!dst) return paramErr;
    // The source rectangle and matrix are passed only when set, so an unset one draws the whole
    // world untransformed.
    return platform::drawPixMap(GetGWorldPixMap(world), s.hasSrcRect ? &s.srcRect : nullptr, dst,
                                s.hasMatrix ? &s.matrix : nullptr, s.mask, s.mode);
}

bool isIdentity(const MatrixRecord& m) {
    MatrixRecord identity;
    SetIdentityMatrix(&identity);
    // Only an exact bit-for-bit identity counts; any other matrix takes the general drawing path.
    return std::memcmp(&m, &identity, sizeof m) == 0;
}

// The destination's pixels when the frame lands on them one to one, as they are: a 32-bit A, R,
// G, B world of the frame's size at the origin, copied without mask, matrix or part taken.
bool directTarget(const DSequence& s, const ImageDescription& d, platform::codec::RowTarget& target) {
    PixMapHandle dst = GetGWorldPixMap(s.port);
    // Masking off the ditherCopy bit lets srcCopy with dithering still qualify for direct writing.
    if (!dst || !*dst || s.mask || (s.mode & ~ditherCopy) != srcCopy) return false;
    if (s.hasMatrix && !isIdentity(s.matrix)) return false;
    const Rect frame{0, 0, d.height, d.width};
    if (s.hasSrcRect && std::memcmp(&s.srcRect, &frame, sizeof frame) != 0) return false;
    const PixMap& map = **dst;
    const platform::PixelRaster raster = platform::rasterOfPixMap(map);
    if (!platform::rasterIsUsable(raster) || raster.info->format != k32ARGBPixelFormat) return false;
    if (map.bounds.left != 0 || map.bounds.top != 0 || raster.width != d.width || raster.height != d.height)
        return false;
    target.base = raster.base;
    target.rowBytes = size_t(raster.rowBytes);
    target.width = raster.width;
    target.height = raster.height;
    target.layout = platform::codec::RowLayout::ARGB32;
    return true;
}

// Tries three paths in order: wrap raw pixels in place, decode straight into the destination, or
// decode to a picture and draw it.
OSErr drawFrame(const DSequence& s, const void* data, int32_t size) {
    if (!data || size <= 0) return paramErr;
    const ImageDescription& d = recordOf(s.desc);
    if (GWorldPtr raw = worldOverRawFrame(d, data, size)) {
        OSErr err = drawWorld(s, raw);
        DisposeGWorld(raw);
        return err;
    }
    // Rows the codec can write in the destination's own format go there directly.
    platform::codec::RowTarget target;
    if (directTarget(s, d, target)) {
        const OSErr err =
            platform::codecDecodeFrameInto(reinterpret_cast<ImageDescriptionHandle>(s.desc),
                                           static_cast<const uint8_t*>(data), size_t(size), target);
        // A codec that cannot write this layout directly returns codecUnimpErr and falls through
        // to the picture path; any other result, success included, is final.
        if (err != codecUnimpErr) return err;
    }
    CodecPicture picture;
    OSErr err = platform::codecDecodeFrame(reinterpret_cast<ImageDescriptionHandle>(s.desc),
                                           static_cast<const uint8_t*>(data), size_t(size), picture);
    if (err) return err;
    GWorldPtr world = nullptr;
    err = worldOfPicture(picture, &world);
    if (err) return err;
    err = drawWorld(s, world);
    DisposeGWorld(world);
    return err;
}

// Contrast scales around mid-grey by (100 + contrast) / 100 and brightness adds 2.55 per unit: v =
// 200 with contrast 50 gives 72.5 * 1.5 + 127.5 = 236.25, rounded to 236; contrast -100 turns
// every value into 128.
uint8_t brco(uint8_t v, int16_t brightness, int16_t contrast) {
    const double out =
        (double(v) - 127.5) * double(100 + contrast) / 100.0 + 127.5 + double(brightness) * 2.55;
    return uint8_t(std::clamp(std::lround(out), 0L, 255L));
}

// The effect: source A through its brightness and contrast, drawn like a frame.
OSErr drawEffect(ImageSequence id, const DSequence& s) {
    // Reads the registry without locking, so callers must hold its mutex, as frame does; if
    // several sources are input 1, the last in id order is used.
    Registry& r = registry();
    const Source* a = nullptr;
    for (const auto& [sid, src] : r.sources)
        if (src.sequence == id && src.input == 1) a = &src;
    if (!a || !a->data || !a->desc) return paramErr;
    const ImageDescription& d = recordOf(a->desc);
    const OSType format = platform::pixelFormatOfDescription(d);
    const int16_t bits = QTGetPixelSize(format);
    if (format == 0 || bits == 0 || d.width <= 0 || d.height <= 0) return paramErr;
    // Rows of the source world: the data size spread over its rows, at least a row of pixels.
    const int32_t minimum = int32_t((int64_t(d.width) * bits + 7) / 8);
    // A source of width 10 at 24 bits needs (240 + 7) / 8 = 30 bytes; 3200 bytes over 100 rows
    // gives 32, and 32 * 100 fits the data, so rows are 32 bytes.
    const int32_t rowBytes = std::max(minimum, a->size / d.height);
    if (int64_t(rowBytes) * d.height > a->size) return paramErr;
    const Rect bounds{0, 0, d.height, d.width};
    GWorldPtr source = nullptr;
    OSErr err = QTNewGWorldFromPtr(&source, format, &bounds, nullptr, nullptr, 0,
                                   const_cast<uint8_t*>(a->data), rowBytes);
    if (err) return err;
    // Neither brightness nor contrast changes an 8-bit sample: the source is drawn as it is,
    // without a world of its own for each frame.
    const platform::PixelFormatInfo* info = platform::pixelFormatInfo(format);
    // With both parameters zero and an 8-bit format, the table would map every byte to itself, so
    // the source world is drawn as it is.
    if (s.brightness == 0 && s.contrast == 0 && info && !info->deep) {
        err = drawWorld(s, source);
        DisposeGWorld(source);
        return err;
    }
    GWorldPtr work = nullptr;
    err = QTNewGWorld(&work, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
    if (err == noErr)
        err = platform::drawPixMap(GetGWorldPixMap(source), nullptr, GetGWorldPixMap(work), nullptr, nullptr,
                                   srcCopy);
    DisposeGWorld(source);
    if (err == noErr) {
        PixMapHandle map = GetGWorldPixMap(work);
        auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(map));
        const int32_t workRow = GetPixRowBytes(map);
        uint8_t table[256];
        for (int v = 0; v < 256; ++v)
            table[v] = brco(uint8_t(v), s.brightness, s.contrast);
        for (int32_t y = 0; y < d.height; ++y) {
            uint8_t* px = base + size_t(y) * size_t(workRow);
            for (int32_t x = 0; x < d.width; ++x, px += 4) {
                // Bytes 1 to 3 of each ARGB pixel are red, green and blue; alpha in byte 0 is left
                // unchanged.
                px[1] = table[px[1]];
                px[2] = table[px[2]];
                px[3] = table[px[3]];
            }
        }
        err = drawWorld(s, work);
    }
    if (work) DisposeGWorld(work);
    return err;
}

// Runs fn on the sequence under the registry lock, so setters never see a sequence being ended on
// another thread; an unknown id gives paramErr without calling fn.
OSErr withSequence(ImageSequence id, OSErr (*fn)(ImageSequence, DSequence&, const void*), const void* arg) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.sequences.find(id);
    if (it == r.sequences.end()) return paramErr;
    return fn(id, it->second, arg);
}

// The lock is held for the whole draw, covering drawEffect's unlocked walk over the sources.
OSErr frame(ImageSequence id, const void* data, int32_t size) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.sequences.find(id);
    if (it == r.sequences.end()) return paramErr;
    if (!it->second.effect) return drawFrame(it->second, data, size);
    // An effect's frame data is its description: parameters changed since the last frame apply.
    readEffectParameters(it->second, data, size);
    return drawEffect(id, it->second);
}

} // namespace

namespace platform {

bool isEffectType(OSType type) {
    return type == kBrightnessContrastEffect;
}

// Atom values are big-endian: 'what' holds the effect type and 'srcs' a count of 1, and both
// parameters start at a 2-byte zero; any failed insertion disposes the container and returns null.
QTAtomContainer newEffectParameterList(OSType effectType) {
    if (!isEffectType(effectType)) return nullptr;
    QTAtomContainer list = nullptr;
    if (QTNewAtomContainer(&list) != noErr) return nullptr;
    const int32_t sources = int32_t(EndianU32_NtoB(1));
    const int16_t zero = 0;
    const uint32_t what = EndianU32_NtoB(effectType);
    if (QTInsertChild(list, kParentAtomIsContainer, FOUR_CHAR_CODE("what"), 1, 0, 4,
                      const_cast<uint32_t*>(&what), nullptr) != noErr ||
        QTInsertChild(list, kParentAtomIsContainer, FOUR_CHAR_CODE("srcs"), 1, 0, 4,
                      const_cast<int32_t*>(&sources), nullptr) != noErr ||
        QTInsertChild(list, kParentAtomIsContainer, kEffectBrightnessParameter, 1, 0, 2,
                      const_cast<int16_t*>(&zero), nullptr) != noErr ||
        QTInsertChild(list, kParentAtomIsContainer, kEffectContrastParameter, 1, 0, 2,
                      const_cast<int16_t*>(&zero), nullptr) != noErr) {
        QTDisposeAtomContainer(list);
        return nullptr;
    }
    return list;
}

namespace detail {

void installEffectComponents() {
    CodecInfo info{};
    const char name[] = "Brightness and Contrast";
    // The name is stored as a length-prefixed string: one length byte, 23 here because the
    // terminator is excluded, then the characters.
    info.typeName[0] = uint8_t(sizeof name - 1);
    std::memcpy(info.typeName + 1, name, sizeof name - 1);
    info.vendor = int32_t(kVendorCode);
    info.decompressFlags = codecInfoDoesEffect | codecInfoDoes32;
    info.formatFlags = codecInfoDepth32;
    registerCodecComponent(decompressorComponentType, kBrightnessContrastEffect, name, info, true,
                           ComponentCallbacks{}, nullptr);
}

} // namespace detail

// Also disposes the descriptions of every data source registered to the sequence; their frame
// bytes belong to the caller and are left alone.
OSErr endDecompressionSequence(ImageSequence seqID) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.sequences.find(seqID);
    if (it == r.sequences.end()) return paramErr;
    DisposeHandle(it->second.desc);
    if (it->second.mask) DisposeRgn(it->second.mask);
    for (auto s = r.sources.begin(); s != r.sources.end();) {
        if (s->second.sequence == seqID) {
            DisposeHandle(s->second.desc);
            s = r.sources.erase(s);
        } else {
            ++s;
        }
    }
    r.sequences.erase(it);
    return noErr;
}

} // namespace platform

OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr data, int32_t dataSize,
                               CGrafPtr port, GDHandle, const Rect* srcRect, const MatrixRecord* matrix,
                               int16_t mode, RgnHandle mask, CodecFlags flags, CodecQ,
                               DecompressorComponent) {
    // seqID is cleared first, so any failure leaves 0, which is never handed out as a sequence id.
    if (seqID) *seqID = 0;
    if (!seqID || !desc || !*desc ||
        GetHandleSize(reinterpret_cast<Handle>(desc)) < Size(sizeof(ImageDescription)))
        return paramErr;
    if (!port || !platform::isGWorld(port)) return paramErr;
    const OSType cType = (*desc)->cType;
    const bool effect = platform::isEffectType(cType);
    if (!effect) {
        CodecInfo info{};
        // An ordinary frame type must have a registered codec; effect types skip this check.
        OSErr err = GetCodecInfo(&info, cType, anyCodec);
        if (err) return err;
    }
    DSequence s;
    Handle copy = reinterpret_cast<Handle>(desc);
    // HandToHand replaces copy with a new handle holding the same bytes, so the sequence never
    // shares the caller's description.
    OSErr err = HandToHand(&copy);
    if (err) return err;
    s.desc = copy;
    s.port = port;
    s.effect = effect;
    s.flags = flags;
    s.mode = mode;
    if (srcRect) {
        s.hasSrcRect = true;
        s.srcRect = *srcRect;
    }
    if (matrix) {
        s.hasMatrix = true;
        s.matrix = *matrix;
    }
    if (mask) {
        s.mask = NewRgn();
        CopyRgn(mask, s.mask);
    }
    // An effect's begin data is its parameter container, read once here and again on each frame.
    if (effect) readEffectParameters(s, data, dataSize);
    Registry& r = registry();
    // The lock is taken only to hand out the id and store the sequence, after all copying is done.
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    const ImageSequence id = r.nextSequence++;
    r.sequences[id] = s;
    *seqID = id;
    return noErr;
}

OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, int32_t dataSize, CodecFlags,
                               CodecFlags* outFlags, void*) {
    if (outFlags) *outFlags = 0;
    // outFlags is always cleared, and frames are drawn synchronously.
    return frame(seqID, data, dataSize);
}

OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize, CodecFlags,
                                  CodecFlags* outFlags, void*, const ICMFrameTimeRecord*) {
    // Frames are drawn when asked: the effects here do not change over time.
    if (outFlags) *outFlags = 0;
    return frame(seqID, data, dataSize);
}

OSErr SetDSequenceFlags(ImageSequence seqID, int32_t flags, int32_t flagsMask) {
    struct Arg {
        int32_t flags, mask;
    } arg{flags, flagsMask};
    return withSequence(
        seqID,
        [](ImageSequence, DSequence& s, const void* a) {
            const auto* v = static_cast<const Arg*>(a);
            // Only bits in the mask change: flags 1010 with new flags 0101 under mask 0011 give
            // 1000 | 0001 = 1001.
            s.flags = (s.flags & ~v->mask) | (v->flags & v->mask);
            return noErr;
        },
        &arg);
}

OSErr SetDSequenceSrcRect(ImageSequence seqID, const Rect* srcRect) {
    return withSequence(
        seqID,
        [](ImageSequence, DSequence& s, const void* a) {
            const auto* r = static_cast<const Rect*>(a);
            // A null rectangle clears the setting, so the whole frame is drawn again.
            s.hasSrcRect = r != nullptr;
            if (r) s.srcRect = *r;
            return noErr;
        },
        srcRect);
}

OSErr SetDSequenceMask(ImageSequence seqID, RgnHandle mask) {
    return withSequence(
        seqID,
        [](ImageSequence, DSequence& s, const void* a) {
            auto m = static_cast<RgnHandle>(const_cast<void*>(a));
            // A null mask disposes the owned region; otherwise the caller's region is copied into
            // one the sequence owns.
            if (!m) {
                if (s.mask) DisposeRgn(s.mask);
                s.mask = nullptr;
                return noErr;
            }
            if (!s.mask) s.mask = NewRgn();
            CopyRgn(m, s.mask);
            return noErr;
        },
        mask);
}

OSErr SetDSequenceTransferMode(ImageSequence seqID, int16_t mode, const RGBColor* opColor) {
    struct Arg {
        int16_t mode;
        const RGBColor* color;
    } arg{mode, opColor};
    return withSequence(
        seqID,
        [](ImageSequence, DSequence& s, const void* a) {
            const auto* v = static_cast<const Arg*>(a);
            s.mode = v->mode;
            // A null color leaves the earlier operation color in place.
            if (v->color) s.opColor = *v->color;
            return noErr;
        },
        &arg);
}

OSErr SetDSequenceMatrix(ImageSequence seqID, const MatrixRecord* matrix) {
    return withSequence(
        seqID,
        [](ImageSequence, DSequence& s, const void* a) {
            const auto* m = static_cast<const MatrixRecord*>(a);
            s.hasMatrix = m != nullptr;
            if (m) s.matrix = *m;
            return noErr;
        },
        matrix);
}

OSErr CDSequenceSetTimeBase(ImageSequence seqID, TimeBase base) {
    return withSequence(
        seqID,
        [](ImageSequence, DSequence& s, const void* a) {
            s.timeBase = static_cast<TimeBase>(const_cast<void*>(a));
            return noErr;
        },
        base);
}

OSErr CDSequenceNewDataSource(ImageSequence seqID, ImageSequenceDataSource* sourceID, OSType sourceType,
                              int16_t sourceInputNumber, Handle dataDescription, void*, void*) {
    if (sourceID) *sourceID = 0;
    // Input numbers 1 to 3 are accepted, but drawEffect reads only input 1; the source type is not
    // checked.
    if (!sourceID || !dataDescription || !*dataDescription ||
        GetHandleSize(dataDescription) < Size(sizeof(ImageDescription)) || sourceInputNumber < 1 ||
        sourceInputNumber > 3)
        return paramErr;
    (void)sourceType;
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.sequences.find(seqID);
    // Sources may only be added to effect sequences.
    if (it == r.sequences.end() || !it->second.effect) return paramErr;
    Source source;
    source.sequence = seqID;
    source.input = sourceInputNumber;
    Handle copy = dataDescription;
    OSErr err = HandToHand(&copy);
    if (err) return err;
    source.desc = copy;
    const ImageSequenceDataSource id = r.nextSource++;
    r.sources[id] = source;
    *sourceID = id;
    return noErr;
}

OSErr CDSequenceSetSourceData(ImageSequenceDataSource sourceID, void* data, int32_t dataSize) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.sources.find(sourceID);
    if (it == r.sources.end() || !data || dataSize <= 0) return paramErr;
    // Only the pointer is stored, so the caller's bytes must stay valid until they are replaced or
    // the sequence ends.
    it->second.data = static_cast<const uint8_t*>(data);
    it->second.size = dataSize;
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// The newer interface

struct OpaqueICMDecompressionSessionOptions {};
struct OpaqueICMDecompressionFrameOptions {};
// A session keeps its own copy of the description and a by-value copy of the tracking callback
// record.
struct OpaqueICMDecompressionSession {
    Handle desc = nullptr;
    ICMDecompressionTrackingCallbackRecord tracking{};
};

namespace {

constexpr uint32_t kReadWrite = kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanGetLater |
                                kComponentPropertyFlagCanSetNow | kComponentPropertyFlagCanSetLater;

// Addresses of every options and session object handed out and not yet released; each entry point
// checks membership, so released or unknown pointers give paramErr or are ignored.
struct LiveObjects {
    std::recursive_mutex mutex;
    std::set<const void*> objects;
};

LiveObjects& liveObjects() {
    static LiveObjects* l = new LiveObjects(); // lives as long as the process
    return *l;
}

bool alive(const void* p) {
    LiveObjects& l = liveObjects();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    return p && l.objects.count(p) != 0;
}

template <class T> T* track(T* p) {
    LiveObjects& l = liveObjects();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    l.objects.insert(p);
    return p;
}

bool untrack(const void* p) {
    LiveObjects& l = liveObjects();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    return p && l.objects.erase(p) != 0;
}

// Null when the options are not live or no destination is set.
CVPixelBufferRef destinationOf(ICMDecompressionFrameOptionsRef options) {
    CVPixelBufferRef buffer = nullptr;
    uint32_t used = 0;
    if (alive(options))
        platform::storedPropertyGet(options, kQTPropertyClass_ICMDecompressionFrameOptions,
                                    kICMDecompressionFrameOptionsPropertyID_DestinationPixelBuffer,
                                    sizeof buffer, &buffer, &used);
    return buffer;
}

} // namespace

OSStatus ICMDecompressionSessionOptionsCreate(CFAllocatorRef, ICMDecompressionSessionOptionsRef* options) {
    if (!options) return paramErr;
    *options = track(new (std::nothrow) OpaqueICMDecompressionSessionOptions());
    return *options ? noErr : memFullErr;
}

void ICMDecompressionSessionOptionsRelease(ICMDecompressionSessionOptionsRef options) {
    if (!untrack(options)) return;
    platform::removeStoredProperties(options);
    delete options;
}

OSStatus ICMDecompressionFrameOptionsCreate(CFAllocatorRef, ICMDecompressionFrameOptionsRef* options) {
    if (!options) return paramErr;
    auto* o = new (std::nothrow) OpaqueICMDecompressionFrameOptions();
    if (!o) return memFullErr;
    const CVPixelBufferRef none = nullptr;
    // The destination property exists from creation holding null, so lookups and releases find a
    // defined value.
    platform::setStoredProperty(o, kQTPropertyClass_ICMDecompressionFrameOptions,
                                kICMDecompressionFrameOptionsPropertyID_DestinationPixelBuffer,
                                FOUR_CHAR_CODE("cvpb"), kReadWrite, &none, sizeof none);
    *options = track(o);
    return noErr;
}

// Drops the reference the options took on their destination buffer before their stored properties
// are discarded.
void ICMDecompressionFrameOptionsRelease(ICMDecompressionFrameOptionsRef options) {
    if (!untrack(options)) return;
    // The options hold a reference to their destination buffer.
    CVPixelBufferRef buffer = nullptr;
    uint32_t used = 0;
    platform::storedPropertyGet(options, kQTPropertyClass_ICMDecompressionFrameOptions,
                                kICMDecompressionFrameOptionsPropertyID_DestinationPixelBuffer, sizeof buffer,
                                &buffer, &used);
    if (buffer) CVPixelBufferRelease(buffer);
    platform::removeStoredProperties(options);
    delete options;
}

OSStatus ICMDecompressionSessionCreate(CFAllocatorRef, ImageDescriptionHandle desc,
                                       ICMDecompressionSessionOptionsRef, CFDictionaryRef,
                                       const ICMDecompressionTrackingCallbackRecord* tracking,
                                       ICMDecompressionSessionRef* session) {
    if (!session) return paramErr;
    *session = nullptr;
    if (!desc || !*desc || GetHandleSize(reinterpret_cast<Handle>(desc)) < Size(sizeof(ImageDescription)))
        return paramErr;
    CodecInfo info{};
    // Fails unless a codec is registered for the description's type.
    OSErr err = GetCodecInfo(&info, (*desc)->cType, anyCodec);
    if (err) return err;
    auto* s = new (std::nothrow) OpaqueICMDecompressionSession();
    if (!s) return memFullErr;
    Handle copy = reinterpret_cast<Handle>(desc);
    err = HandToHand(&copy);
    if (err) {
        delete s;
        return err;
    }
    s->desc = copy;
    if (tracking) s->tracking = *tracking;
    *session = track(s);
    return noErr;
}

void ICMDecompressionSessionRelease(ICMDecompressionSessionRef session) {
    if (!untrack(session)) return;
    DisposeHandle(session->desc);
    platform::removeStoredProperties(session);
    delete session;
}

OSStatus ICMDecompressionSessionDecodeFrame(ICMDecompressionSessionRef session, const uint8_t* data,
                                            ByteCount size, ICMDecompressionFrameOptionsRef frameOptions,
                                            void* frameTime, void* sourceFrameRefCon) {
    // Without a destination buffer the result stays paramErr, but the tracking callback is still
    // called with that error.
    if (!alive(session) || !data || size == 0) return paramErr;
    CVPixelBufferRef buffer = destinationOf(frameOptions);
    OSStatus err = paramErr;
    if (buffer) {
        CVPixelBufferLockBaseAddress(buffer, 0);
        // Wraps the buffer's own bytes in a world of its format, so decoded rows land directly in
        // the buffer.
        const Rect bounds{0, 0, int16_t(CVPixelBufferGetHeight(buffer)),
                          int16_t(CVPixelBufferGetWidth(buffer))};
        GWorldPtr port = nullptr;
        err = QTNewGWorldFromPtr(&port, CVPixelBufferGetPixelFormatType(buffer), &bounds, nullptr, nullptr, 0,
                                 CVPixelBufferGetBaseAddress(buffer),
                                 int32_t(CVPixelBufferGetBytesPerRow(buffer)));
        if (err == noErr) {
            // A default sequence: srcCopy with no mask, matrix or source rectangle, so drawFrame
            // can use its direct path; the description is borrowed from the session and not
            // disposed here.
            DSequence s;
            s.desc = session->desc;
            s.port = port;
            err = drawFrame(s, data, int32_t(size));
            DisposeGWorld(port);
        }
        CVPixelBufferUnlockBaseAddress(buffer, 0);
    }
    if (session->tracking.decompressionTrackingCallback)
        session->tracking.decompressionTrackingCallback(session->tracking.decompressionTrackingRefCon, err, 0,
                                                        buffer, frameTime, sourceFrameRefCon);
    return err;
}

// Generates the three property calls for one object type; each rejects objects that are not live,
// and Set also rejects a null value and goes through setProperty, so frame options get the retain
// handling below.
#define DECOMPRESSION_FAMILY(Obj, Info, Get, Set)                                                            \
    OSStatus Info(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ComponentValueType* t,             \
                  ByteCount* s, UInt32* f) {                                                                 \
        if (!alive(o)) return paramErr;                                                                      \
        return platform::storedPropertyInfo(o, c, i, t, s, f);                                               \
    }                                                                                                        \
    OSStatus Get(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ByteCount s, ComponentValuePtr v,   \
                 ByteCount* u) {                                                                             \
        if (!alive(o)) return paramErr;                                                                      \
        return platform::storedPropertyGet(o, c, i, s, v, u);                                                \
    }                                                                                                        \
    OSStatus Set(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ByteCount s,                        \
                 ConstComponentValuePtr v) {                                                                 \
        if (!alive(o) || !v) return paramErr;                                                                \
        return setProperty(o, c, i, s, v);                                                                   \
    }

namespace {

template <class Obj>
OSStatus setProperty(Obj o, ComponentPropertyClass c, ComponentPropertyID i, ByteCount s,
                     ConstComponentValuePtr v) {
    return platform::storedPropertySet(o, c, i, s, v);
}

// The destination buffer is retained by the frame options that name it.
template <>
OSStatus setProperty(ICMDecompressionFrameOptionsRef o, ComponentPropertyClass c, ComponentPropertyID i,
                     ByteCount s, ConstComponentValuePtr v) {
    if (c != kQTPropertyClass_ICMDecompressionFrameOptions ||
        i != kICMDecompressionFrameOptionsPropertyID_DestinationPixelBuffer)
        return platform::storedPropertySet(o, c, i, s, v);
    // The destination property holds exactly one buffer reference; any other size is refused
    // before anything changes.
    if (s != sizeof(CVPixelBufferRef)) return kQTPropertyBadValueSizeErr;
    CVPixelBufferRef next = nullptr;
    std::memcpy(&next, v, sizeof next);
    CVPixelBufferRef previous = destinationOf(o);
    OSStatus err = platform::storedPropertySet(o, c, i, s, v);
    if (err) return err;
    // The new buffer is retained before the old one is released, so setting the same buffer again
    // leaves its count unchanged instead of freeing it.
    if (next) CVPixelBufferRetain(next);
    if (previous) CVPixelBufferRelease(previous);
    return noErr;
}

} // namespace

// Generates the property calls for session options, frame options and sessions.
DECOMPRESSION_FAMILY(ICMDecompressionSessionOptionsRef, ICMDecompressionSessionOptionsGetPropertyInfo,
                     ICMDecompressionSessionOptionsGetProperty, ICMDecompressionSessionOptionsSetProperty)
DECOMPRESSION_FAMILY(ICMDecompressionFrameOptionsRef, ICMDecompressionFrameOptionsGetPropertyInfo,
                     ICMDecompressionFrameOptionsGetProperty, ICMDecompressionFrameOptionsSetProperty)
DECOMPRESSION_FAMILY(ICMDecompressionSessionRef, ICMDecompressionSessionGetPropertyInfo,
                     ICMDecompressionSessionGetProperty, ICMDecompressionSessionSetProperty)

#undef DECOMPRESSION_FAMILY
