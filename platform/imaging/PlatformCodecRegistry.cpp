// The codec registry: built-in codecs as components, their capability records and name list, and
// the frame entry points used by sequences, importers and exporters.
#include "PlatformCodecRegistry.h"

#include "PlatformCodecRaw.h"
#include "PlatformImageDescriptions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

using platform::codec::Format;

// Depth bits the raw family advertises for both directions; kGreyAndColour is the narrower pair
// shared by the engine formats and by the 16-bit grey raw row.
constexpr uint32_t kRawDepths = codecInfoDoes1 | codecInfoDoes8 | codecInfoDoes16 | codecInfoDoes32;
constexpr uint32_t kGreyAndColour = codecInfoDoes8 | codecInfoDoes32;

// One row per built-in codec: builtinInfo turns a row into its capability record,
// installCodecComponents registers a compressor and a decompressor for it, and the frame calls
// find it by cType to choose between the raw family and an engine stream.
struct BuiltinCodec {
    OSType cType;
    const char* name;
    bool raw;      // the raw family; else an engine's stream
    Format format; // when not raw
    uint32_t decompressFlags;
    uint32_t compressFlags;
    uint32_t formatFlags;
    // One value feeds both compressionAccuracy and decompressionAccuracy, as speed feeds both
    // speed fields.
    uint8_t accuracy;
    uint16_t speed;
    uint8_t level;
    // Fill of the plain icon, alpha in the top byte (0xFF808080 is opaque grey); the border colour
    // is fixed by installCodecComponents.
    uint32_t iconColour;
};

// Rows are registered in this order, so a search by type finds them in this order too; each cType
// appears once, so builtinFor has a single answer.
constexpr BuiltinCodec kBuiltins[] = {
    {FOUR_CHAR_CODE("raw "), "None", true, Format::BMP, kRawDepths, kRawDepths,
     codecInfoDepth1 | codecInfoDepth8 | codecInfoDepth16 | codecInfoDepth24 | codecInfoDepth32 |
         codecInfoDepth40 | codecInfoDoesLossless,
     255, 1, 0, 0xFF808080u},
    {FOUR_CHAR_CODE("jpeg"), "Photo - JPEG", false, Format::JPEG, kGreyAndColour, kGreyAndColour,
     codecInfoDepth24 | codecInfoDepth40, 128, 10, 128, 0xFF3070C0u},
    {FOUR_CHAR_CODE("mjp2"), "JPEG 2000", false, Format::JPEG2000, kGreyAndColour, kGreyAndColour,
     codecInfoDepth24 | codecInfoDepth32 | codecInfoDepth40, 200, 60, 192, 0xFF6040A0u},
    {FOUR_CHAR_CODE("png "), "PNG", false, Format::PNG, kGreyAndColour, kGreyAndColour,
     codecInfoDepth24 | codecInfoDepth32 | codecInfoDepth40 | codecInfoDoesLossless, 255, 30, 96,
     0xFF30A060u},
    {FOUR_CHAR_CODE("WRLE"), "BMP", false, Format::BMP, kGreyAndColour, kGreyAndColour,
     codecInfoDepth24 | codecInfoDepth32 | codecInfoDepth40 | codecInfoDoesLossless, 255, 5, 16, 0xFFC0A030u},
    {FOUR_CHAR_CODE("8BPS"), "Planar RGB", true, Format::BMP, codecInfoDoes32, codecInfoDoes32,
     codecInfoDepth24 | codecInfoDepth32 | codecInfoDoesLossless, 255, 1, 0, 0xFFC04040u},
    {FOUR_CHAR_CODE("cmyk"), "CMYK", true, Format::BMP, codecInfoDoes32, codecInfoDoes32,
     codecInfoDepth32 | codecInfoDoesLossless, 255, 1, 0, 0xFF40A0C0u},
    {FOUR_CHAR_CODE("2vuy"), "Component Y'CbCr 8-bit 4:2:2", true, Format::BMP, codecInfoDoes32,
     codecInfoDoes32, codecInfoDepth24 | codecInfoDoesLossless, 255, 1, 0, 0xFF909030u},
    {FOUR_CHAR_CODE("v216"), "Component Y'CbCr 10,12,14,16-bit 4:2:2", true, Format::BMP, codecInfoDoes32,
     codecInfoDoes32, codecInfoDepth24 | codecInfoDoesLossless, 255, 1, 0, 0xFF707020u},
    {FOUR_CHAR_CODE("b16g"), "16-bit Grayscale", true, Format::BMP, kGreyAndColour, kGreyAndColour,
     codecInfoDepth40 | codecInfoDoesLossless, 255, 1, 0, 0xFF505050u},
    {FOUR_CHAR_CODE("b48r"), "48-bit RGB", true, Format::BMP, codecInfoDoes32, codecInfoDoes32,
     codecInfoDepth24 | codecInfoDoesLossless, 255, 1, 0, 0xFFA05030u},
};

// Linear scan of the table; an unknown cType gives null, which the frame calls report as
// codecUnimpErr.
const BuiltinCodec* builtinFor(OSType cType) {
    for (const BuiltinCodec& b : kBuiltins)
        if (b.cType == cType) return &b;
    return nullptr;
}

// The capability records of the codec components, by component.
struct CodecTable {
    // Guards infos; both registration paths and infoOf take it.
    std::mutex mutex;
    // Keyed by the Component pointer; nothing in this file erases an entry.
    std::unordered_map<const void*, CodecInfo> infos;
};

CodecTable& table() {
    // Allocated and never deleted, so a lookup made while other static objects are being destroyed
    // never meets a destroyed table.
    static CodecTable* t = new CodecTable(); // lives as long as the process
    return *t;
}

// Copies the record out under the lock so the caller can use it after unlocking; false for a
// component registered without a capability record.
bool infoOf(Component c, CodecInfo& info) {
    CodecTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.infos.find(c);
    if (it == t.infos.end()) return false;
    info = it->second;
    return true;
}

// Writes a length-prefixed name with the unused bytes zeroed: "Photo - JPEG" gives out[0] = 12,
// the text in bytes 1 to 12 and zeros after; a 40-character name is cut to 31, and null text gives
// length 0.
void toStr31(const char* text, unsigned char (&out)[32]) {
    std::memset(out, 0, sizeof out);
    const size_t n = std::min<size_t>(text ? std::strlen(text) : 0, 31);
    out[0] = uint8_t(n);
    if (n) std::memcpy(out + 1, text, n);
}

// Fixed version, revision and 1×1 minimum; the JPEG row, for example, yields accuracy 128 for both
// directions, speed 10 for both and level 128.
CodecInfo builtinInfo(const BuiltinCodec& b) {
    CodecInfo info{};
    toStr31(b.name, info.typeName);
    info.version = 1;
    info.revisionLevel = 1;
    info.vendor = int32_t(platform::kVendorCode);
    info.decompressFlags = b.decompressFlags;
    info.compressFlags = b.compressFlags;
    info.formatFlags = b.formatFlags;
    info.compressionAccuracy = b.accuracy;
    info.decompressionAccuracy = b.accuracy;
    info.compressionSpeed = b.speed;
    info.decompressionSpeed = b.speed;
    info.compressionLevel = b.level;
    info.minimumHeight = 1;
    info.minimumWidth = 1;
    return info;
}

bool isCodecComponentType(OSType type) {
    return type == compressorComponentType || type == decompressorComponentType;
}

// Whether a component of the type is installed for the codec type.
bool installed(OSType componentType, OSType cType) {
    // A zero manufacturer and a zero flags mask in the search record match any component of the
    // type and subtype.
    ComponentDescription d{componentType, cType, 0, 0, 0};
    // A zero cType is refused before searching, since a zero subtype would match every component
    // of the type.
    return cType != 0 && FindNextComponent(nullptr, &d) != nullptr;
}

} // namespace

// Walks compressors in registration order, keeping those with a capability record; with showAll
// zero only the first per cType is kept. The result is one block holding the count and the
// entries, each owning its name handle; *list stays null on every failure.
OSErr GetCodecNameList(CodecNameSpecListPtr* list, int16_t showAll) {
    if (!list) return paramErr;
    *list = nullptr;
    // The entries own their name handles until the block is built; disposeNames frees them on the
    // failure paths.
    std::vector<CodecNameSpec> entries;
    auto disposeNames = [&entries] {
        for (CodecNameSpec& e : entries)
            DisposeHandle(e.name);
    };
    ComponentDescription d{compressorComponentType, 0, 0, 0, 0};
    // Capped at INT16_MAX because the list's count is an int16_t.
    for (Component c = FindNextComponent(nullptr, &d); c && entries.size() < size_t(INT16_MAX);
         c = FindNextComponent(c, &d)) {
        CodecInfo info;
        ComponentDescription cd{};
        if (!infoOf(c, info)) continue;
        // Starts empty; GetComponentInfo resizes it to the length-prefixed component name.
        Handle name = NewHandle(0);
        if (!name) {
            disposeNames();
            return memFullErr;
        }
        // A component unregistered meanwhile is left out.
        if (GetComponentInfo(c, &cd, name, nullptr, nullptr) != noErr ||
            (!showAll && std::any_of(entries.begin(), entries.end(), [&](const CodecNameSpec& e) {
                // Checks only the entries kept so far, so the first component of each cType in
                // registration order wins.
                return e.cType == cd.componentSubType;
            }))) {
            DisposeHandle(name);
            continue;
        }
        CodecNameSpec spec{};
        spec.codec = c;
        spec.cType = cd.componentSubType;
        // typeName comes from the capability record and name from the component, so the two can
        // differ for a component registered through registerCodecComponent.
        std::memcpy(spec.typeName, info.typeName, sizeof spec.typeName);
        spec.name = name;
        entries.push_back(spec);
    }
    const size_t bytes =
        offsetof(CodecNameSpecList, list) + std::max<size_t>(entries.size(), 1) * sizeof(CodecNameSpec);
    auto* result = reinterpret_cast<CodecNameSpecList*>(NewPtrClear(Size(bytes)));
    if (!result) {
        disposeNames();
        return memFullErr;
    }
    result->count = int16_t(entries.size());
    // A byte copy: ownership of each name handle passes to the block, and entries is not disposed
    // afterwards.
    if (!entries.empty()) std::memcpy(result->list, entries.data(), entries.size() * sizeof(CodecNameSpec));
    *list = result;
    return noErr;
}

// Frees each name handle and then the block; expects a list made by GetCodecNameList.
OSErr DisposeCodecNameList(CodecNameSpecListPtr list) {
    if (!list) return paramErr;
    for (int16_t i = 0; i < list->count; ++i)
        if (list->list[i].name) DisposeHandle(list->list[i].name);
    DisposePtr(reinterpret_cast<Ptr>(list));
    return noErr;
}

// With a codec, that component (or an instance's component) must be a compressor or decompressor,
// match cType when cType is nonzero, and carry a record; without one, the first codec component of
// that subtype with a record is used.
OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec) {
    if (!info) return paramErr;
    CodecInfo found{};
    if (codec) {
        // Accepts an instance as well as a component and returns the component behind it.
        Component c = platform::resolveComponent(codec);
        ComponentDescription cd{};
        if (!c || GetComponentInfo(c, &cd, nullptr, nullptr, nullptr) != noErr) return noCodecErr;
        if (!isCodecComponentType(cd.componentType)) return noCodecErr;
        if (cType != 0 && cd.componentSubType != cType) return noCodecErr;
        if (!infoOf(c, found)) return noCodecErr;
    } else {
        if (cType == 0) return noCodecErr;
        // A zero component type matches every type with this subtype; isCodecComponentType then
        // filters out non-codec ones.
        ComponentDescription d{0, cType, 0, 0, 0};
        bool any = false;
        for (Component c = FindNextComponent(nullptr, &d); c && !any; c = FindNextComponent(c, &d)) {
            ComponentDescription cd{};
            if (GetComponentInfo(c, &cd, nullptr, nullptr, nullptr) != noErr) continue;
            any = isCodecComponentType(cd.componentType) && infoOf(c, found);
        }
        if (!any) return noCodecErr;
    }
    *info = found;
    return noErr;
}

namespace platform {

Component registerCodecComponent(OSType componentType, CodecType cType, const char* name,
                                 const CodecInfo& info, bool threadSafe, const ComponentCallbacks& callbacks,
                                 void* refcon) {
    if (!isCodecComponentType(componentType) || cType == 0) return nullptr;
    // The record's flags for the chosen direction become the component's flags.
    uint32_t flags = componentType == compressorComponentType ? info.compressFlags : info.decompressFlags;
    // The manager's own bits are not the codec's to set.
    flags &= ~(cmpThreadSafe | cmpIsMissing | cmpFastDispatch | cmpWantsRegisterMessage);
    // A thread-safe provider gets cmpThreadSafe from the manager, not from its own flags.
    if (threadSafe) flags |= cmpThreadSafe;
    Handle icon = newPlainIconSuite(0xFFE0E0E0u, 0xFF404040u);
    Component c = registerComponent({componentType, cType, OSType(info.vendor), flags, 0}, name, nullptr,
                                    icon, callbacks, refcon);
    // registerComponent copies the icon bytes into its record, so the handle can be freed here.
    if (icon) DisposeHandle(icon);
    if (!c) return nullptr;
    // The record is stored only after registration succeeds, so GetCodecNameList and GetCodecInfo
    // skip this component until then.
    CodecTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.infos[c] = info;
    return c;
}

namespace detail {

// Registers two components per row sharing one record, always thread-safe and with no callbacks; a
// failed registration is skipped. The registerComponent calls return here because ensureBuiltins
// sees t_installing set on this thread.
void installCodecComponents() {
    CodecTable& t = table();
    for (const BuiltinCodec& b : kBuiltins) {
        const CodecInfo info = builtinInfo(b);
        // One icon per row, copied by each registration and then freed.
        Handle icon = newPlainIconSuite(b.iconColour, 0xFF202020u);
        for (OSType type : {compressorComponentType, decompressorComponentType}) {
            const uint32_t flags =
                (type == compressorComponentType ? info.compressFlags : info.decompressFlags) | cmpThreadSafe;
            // For the PNG row: "Compresses frames of the PNG format" and "Decompresses frames of
            // the PNG format".
            const std::string infoText =
                std::string(type == compressorComponentType ? "Compresses" : "Decompresses") +
                " frames of the " + b.name + " format";
            Component c = registerComponent({type, b.cType, kVendorCode, flags, 0}, b.name, infoText.c_str(),
                                            icon, ComponentCallbacks{}, nullptr);
            if (!c) continue;
            std::lock_guard<std::mutex> lock(t.mutex);
            t.infos[c] = info;
        }
        if (icon) DisposeHandle(icon);
    }
}

} // namespace detail

namespace {

// The description's word on its colour samples: a colour-parameter extension whose matrix is 0
// (identity: samples are R, G, B) or a YCbCr matrix (1 BT.709, 6 BT.601, 7 SMPTE 240M). Without
// one the stream's own markers decide.
platform::codec::DecodeOptions decodeOptionsOf(ImageDescriptionHandle desc) {
    // Defaults leave the colour decision to the stream.
    platform::codec::DecodeOptions options;
    NCLCColorInfoImageDescriptionExtension nclc{};
    if (ICMImageDescriptionGetProperty(desc, kQTPropertyClass_ImageDescription,
                                       kICMImageDescriptionPropertyID_NCLCColorInfo, sizeof nclc, &nclc,
                                       nullptr) != noErr)
        return options;
    // Matrix values other than 0, 1, 6 and 7 also leave the default.
    if (nclc.matrix == 0)
        options.colour = platform::codec::ColourSpace::RGB;
    else if (nclc.matrix == 1 || nclc.matrix == 6 || nclc.matrix == 7)
        options.colour = platform::codec::ColourSpace::YCbCr;
    return options;
}

// The description's record and its codec, checked as both decoding calls check them.
OSErr describedCodec(ImageDescriptionHandle desc, const uint8_t* data, size_t size, ImageDescription& d,
                     const BuiltinCodec*& codec) {
    // The handle must hold a whole ImageDescription before it is copied.
    if (!desc || !*desc || GetHandleSize(reinterpret_cast<Handle>(desc)) < Size(sizeof(ImageDescription)))
        return paramErr;
    std::memcpy(&d, *desc, sizeof d);
    // Null data is allowed only with a size of zero.
    if (d.width <= 0 || d.height <= 0 || (!data && size)) return paramErr;
    // Requires a decompressor registered for the cType, so unregistering the built-in decompressor
    // stops decoding even though its row remains.
    if (!installed(decompressorComponentType, d.cType)) return noCodecErr;
    codec = builtinFor(d.cType);
    // Installed but with no built-in row, such as a provider's own codec: this path cannot decode
    // it.
    if (!codec) return codecUnimpErr;
    return noErr;
}

} // namespace

OSErr codecDecodeFrame(ImageDescriptionHandle desc, const uint8_t* data, size_t size, codec::Picture& out) {
    // Cleared first so every failure leaves an empty picture.
    out = codec::Picture{};
    ImageDescription d;
    const BuiltinCodec* b = nullptr;
    OSErr err = describedCodec(desc, data, size, d, b);
    if (err != noErr) return err;
    static const uint8_t kNothing = 0;
    // Decoders get a non-null pointer for empty input; the size passed stays zero.
    if (!data) data = &kNothing;
    codec::Picture picture;
    if (b->raw) {
        // The raw family picks its layout from cType and depth.
        err = codec::decodeRaw(d.cType, d.depth, d.width, d.height, data, size, picture);
    } else {
        // A stream announcing another frame is refused from its header, before anything is
        // allocated for it.
        codec::Picture layout;
        err = codec::inspect(b->format, data, size, layout);
        if (err != noErr) return err;
        if (layout.width != d.width || layout.height != d.height) return codecBadDataErr;
        err = codec::decode(b->format, data, size, picture, decodeOptionsOf(desc));
    }
    if (err != noErr) return err;
    // Checked again after decoding, for the raw path and for a decoder whose output differs from
    // its header.
    if (picture.width != d.width || picture.height != d.height) return codecBadDataErr;
    out = std::move(picture);
    return noErr;
}

// Decodes straight into the caller's rows; raw codecs, empty data and a target of another size get
// codecUnimpErr instead of a decode.
OSErr codecDecodeFrameInto(ImageDescriptionHandle desc, const uint8_t* data, size_t size,
                           const codec::RowTarget& target) {
    ImageDescription d;
    const BuiltinCodec* b = nullptr;
    OSErr err = describedCodec(desc, data, size, d, b);
    if (err != noErr) return err;
    if (b->raw || !data) return codecUnimpErr;
    if (target.width != d.width || target.height != d.height) return codecUnimpErr;
    return codec::decodeInto(b->format, data, size, decodeOptionsOf(desc), target);
}

OSErr codecEncodeFrame(OSType cType, int16_t depth, uint32_t quality, const codec::Picture& in,
                       std::vector<uint8_t>& out) {
    out.clear();
    // Encoding needs a registered compressor for the cType as well as a built-in row.
    if (!installed(compressorComponentType, cType)) return noCodecErr;
    const BuiltinCodec* b = builtinFor(cType);
    if (!b) return codecUnimpErr;
    // Into the caller's storage, which it keeps from frame to frame; empty on failure.
    if (b->raw) return codec::encodeRaw(cType, depth, in, out);
    codec::EncodeOptions options;
    // Quality is clamped: 5000 becomes 1024, while 512 passes unchanged.
    options.quality = std::min<uint32_t>(quality, 1024);
    return codec::encode(b->format, in, options, out, false);
}

} // namespace platform
