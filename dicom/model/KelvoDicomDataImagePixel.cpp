// The image pixel view (group 0028) and the rendering decisions it derives: window, inversion,
// byte order, rescale and palette.
#include "KelvoDicomDataImagePixel.h"

#include "KelvoCoreVideoDataDescriptors.h"
#include "KelvoDicomDataSetViewsSupport.h"
#include "KelvoDicomDataStringsNumbers.h"
#include "KelvoDicomUtils.h"
#include "PlatformImageDescriptions.h"
#include "PlatformOwned.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The group every view of this class works in: the container constructor hands a group of any
// other number to DicmViews_EmptyGroup instead of reading it, and defaultStatus resets to this
// group.
constexpr uint16_t kPixelGroup = 0x0028;

// Element numbers within group 0x0028; each accessor passes one of them to the set's getters and
// setters of US or string properties.
constexpr uint16_t kSamplesPerPixel = 0x0002;
constexpr uint16_t kPhotometric = 0x0004;
constexpr uint16_t kPlanarConfiguration = 0x0006;
constexpr uint16_t kNumberOfFrames = 0x0008;
constexpr uint16_t kFrameIncrementPointer = 0x0009;
constexpr uint16_t kRows = 0x0010;
constexpr uint16_t kColumns = 0x0011;
constexpr uint16_t kBitsAllocated = 0x0100;
constexpr uint16_t kBitsStored = 0x0101;
constexpr uint16_t kHighBit = 0x0102;
constexpr uint16_t kPixelRepresentation = 0x0103;
constexpr uint16_t kIntensityRelationship = 0x1040;
constexpr uint16_t kWindowCenter = 0x1050;
constexpr uint16_t kWindowWidth = 0x1051;
constexpr uint16_t kRescaleIntercept = 0x1052;
constexpr uint16_t kRescaleSlope = 0x1053;
constexpr uint16_t kRedDescriptor = 0x1101;
constexpr uint16_t kAlphaDescriptor = 0x1104;
// The green, blue and alpha data elements follow red one by one, so colorPalette reaches each of
// them as kRedData + s - 1 from the table selector.
constexpr uint16_t kRedData = 0x1201;
constexpr uint16_t kAlphaData = 0x1204;

// Transfer syntax rows the view asks about.
constexpr uint32_t kExplicitBigEndianRow = 3;
constexpr uint32_t kJPEGBaselineRow = 4;
// Of the syntaxes a platform codec decodes, only this row still gets the MONOCHROME2 answer from
// needInversionForPhotoInterpretation.
constexpr uint32_t kJPEGLosslessSV1Row = 21;
// Either JPEG 2000 row makes ImageParams describe the frame as "mjp2".
constexpr uint32_t kJPEG2000LosslessRow = 25;
constexpr uint32_t kJPEG2000Row = 26;

// Truncation toward zero that is defined for every double: NaN gives 0, values beyond the
// 32-bit range saturate.
int32_t truncToInt32(double v) {
    if (std::isnan(v)) return 0;
    // The limits are compared as doubles before the cast, so 3e9 gives INT32_MAX instead of an
    // undefined conversion; the cast below only sees values inside the range, e.g. -3.9 becomes
    // -3.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// Clamps a 64-bit intermediate back to int32: windowRange uses it so that a centre of INT32_MAX
// plus its half, or the negation of INT32_MIN, stays representable.
int32_t saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// All value bytes of a node, in order.
std::vector<uint8_t> nodeBytes(KelvoDicomDataNode& node) {
    std::vector<uint8_t> bytes;
    const int32_t n = node.valueCount();
    for (int32_t i = 0; i < n; ++i) {
        // Each value's handle is appended whole (GetHandleSize bytes from *h); null handles are
        // skipped, and a node without values gives an empty vector, which colorPalette treats as a
        // missing table.
        OwnedHandle value(node.Value(i));
        Handle h = value.get();
        if (!h) continue;
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(*h),
                     reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
    }
    return bytes;
}

// The three numbers of a lookup-table descriptor: three US or SS values, or, as a descriptor
// stored as one block, its first six bytes.
bool readDescriptor(KelvoDicomDataNode& node, uint16_t out[3]) {
    const int32_t format = node.Format();
    // SS values are also read through usValue as 16 bits; colorPalette reinterprets the second
    // number as signed from the descriptor's VR.
    if ((format == int32_t(kDicmFormatUS) || format == int32_t(kDicmFormatSS)) && node.valueCount() >= 3) {
        for (int32_t i = 0; i < 3; ++i)
            out[i] = node.usValue(i);
        return true;
    }
    // Any other form, such as a block of bytes, is copied as it lies in memory; fewer than six
    // bytes fail the read.
    std::vector<uint8_t> bytes = nodeBytes(node);
    if (bytes.size() < 6) return false;
    std::memcpy(out, bytes.data(), 6);
    return true;
}

// A decimal string as DICOM wants it (at most 16 characters): "%f" when that fits, else the
// longest "%g" form that does.
std::string formatDS(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    // Example: 1234567.891 prints "%f" as "1234567.891000" (14 characters) and is kept; 1e20
    // prints 28 characters, so the loop switches to "%.15g", which already gives "1e+20".
    for (int precision = 15; std::strlen(text) > 16 && precision > 0; --precision)
        std::snprintf(text, sizeof text, "%.*g", precision, v);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

KelvoDicomDataImagePixel::KelvoDicomDataImagePixel() : KelvoDicomDataSet(kPixelGroup) {
    // The defaults are written only when the base set was created without error.
    if (_status == noErr) setDefaults();
}

KelvoDicomDataImagePixel::KelvoDicomDataImagePixel(QTAtomContainer container, QTAtom atom)
    : KelvoDicomDataSet(container, atom) {
    // A failed base construction leaves the view as the base made it; nothing is emptied or
    // defaulted.
    if (_status != noErr) return;
    if (_group != kPixelGroup) {
        // Unlike defaultStatus, this path writes no defaults after emptying the group.
        DicmViews_EmptyGroup(_container, _root, _group, kPixelGroup, _status);
        return;
    }
    // A group read without Photometric Interpretation is answered as MONOCHROME2 (see the
    // getter) but not given the element: dumps and writes show the file as it is.
}

// The copy carries the view's own fields: _quality, the spatial quality ImageParams writes and
// reads, and _encoding, the transfer syntax record the rendering decisions test.
KelvoDicomDataImagePixel::KelvoDicomDataImagePixel(const KelvoDicomDataImagePixel& other)
    : KelvoDicomDataSet(other), _quality(other._quality), _encoding(other._encoding) {}

KelvoDicomDataImagePixel& KelvoDicomDataImagePixel::operator=(const KelvoDicomDataImagePixel& other) {
    if (&other != this) {
        KelvoDicomDataSet::operator=(other);
        // The base assignment replaces the container, so the view's root and group are bound again
        // to it before its own fields are copied.
        DicmViews_Rebind(_container, _root, _group);
        _quality = other._quality;
        _encoding = other._encoding;
    }
    return *this;
}

KelvoDicomDataImagePixel::~KelvoDicomDataImagePixel() = default;

void KelvoDicomDataImagePixel::setDefaults() {
    // PhotoInterpretation also sets Samples per Pixel from the library's table entry, which in
    // turn adds or removes Planar Configuration.
    PhotoInterpretation("MONOCHROME2");
    setUSValueProperty(kBitsAllocated, 8);
    setUSValueProperty(kBitsStored, 8);
    setUSValueProperty(kHighBit, 7);
}

void KelvoDicomDataImagePixel::defaultStatus() {
    DicmViews_EmptyGroup(_container, _root, _group, kPixelGroup, _status);
    // Defaults follow only a successful reset that left a root.
    if (_status == noErr && _root) setDefaults();
}

Kelvo_QTObj* KelvoDicomDataImagePixel::clone() {
    // The caller owns the new copy; an invalid view gives nullptr.
    if (!qtObjIsValid()) return nullptr;
    return new KelvoDicomDataImagePixel(*this);
}

void KelvoDicomDataImagePixel::Copy(Kelvo_Dictionary& other) {
    // Only another image pixel view is copied; for itself or any other dictionary nothing changes.
    if (&other == this || !other.isA("KelvoDicomDataImagePixel")) return;
    Kelvo_Dictionary::Copy(other);
    if (_status != noErr) return;
    // The view's binding and fields follow only when the dictionary copy succeeded.
    DicmViews_Rebind(_container, _root, _group);
    auto& pixel = static_cast<KelvoDicomDataImagePixel&>(other);
    _quality = pixel._quality;
    _encoding = pixel._encoding;
}

// ---------------------------------------------------------------------------------------------
// Accessors

uint16_t KelvoDicomDataImagePixel::PixelSamples() {
    return getUSValueProperty(kSamplesPerPixel);
}

void KelvoDicomDataImagePixel::PixelSamples(uint16_t samples) {
    // Any count other than 1, 3 or 4 is stored as 1: 2 becomes 1 and Planar Configuration is
    // removed.
    if (samples != 1 && samples != 3 && samples != 4) samples = 1;
    setUSValueProperty(kSamplesPerPixel, samples);
    if (samples == 1)
        KelvoDicomDataSet::RemoveKey(kPlanarConfiguration); // constructors come here too
    else
        setUSValueProperty(kPlanarConfiguration, 0);
}

uint16_t KelvoDicomDataImagePixel::PlanarConfiguration() {
    return getUSValueProperty(kPlanarConfiguration);
}

void KelvoDicomDataImagePixel::PlanarConfiguration(uint16_t value) {
    // Any value other than 1 stores 0.
    setUSValueProperty(kPlanarConfiguration, value == 1 ? 1 : 0);
}

const char* KelvoDicomDataImagePixel::PhotoInterpretation() {
    // The fallback needs a container; without one the stored element is asked for directly.
    if (_container && !KelvoDicomDataSet::HasKey(kPhotometric)) return "MONOCHROME2";
    return getStringValueProperty(kPhotometric);
}

void KelvoDicomDataImagePixel::PhotoInterpretation(const char* name) {
    // An unknown name sets paramErr and leaves both the element and the sample count unchanged.
    const dicmPhotoInfo* info = VUX::VUXDCM::VUXDicomLibrary::photoInterpretationInfo(name);
    if (!info) {
        _status = paramErr;
        return;
    }
    // The stored text is the table entry's name, not the caller's string, and the sample count
    // follows the same entry.
    setStringValueProperty(kPhotometric, info->name);
    PixelSamples(uint16_t(info->samplesPerPixel));
}

const char* KelvoDicomDataImagePixel::PixelIntensityRelationShip() {
    return getStringValueProperty(kIntensityRelationship);
}

void KelvoDicomDataImagePixel::PixelIntensityRelationShip(const char* value) {
    // Only the three names are accepted, compared case-sensitively; null or anything else sets
    // paramErr and stores nothing.
    if (!value || (std::strcmp(value, "LIN") != 0 && std::strcmp(value, "LOG") != 0 &&
                   std::strcmp(value, "DISP") != 0)) {
        _status = paramErr;
        return;
    }
    setStringValueProperty(kIntensityRelationship, value);
}

int32_t KelvoDicomDataImagePixel::FramesCount() {
    // A view without the element describes a single frame.
    if (!HasKey(kNumberOfFrames)) return 1;
    // A count of no frames or fewer would make every frame loop of the callers meaningless.
    const int32_t frames = DicmUtils_ISToNumber(getStringValueProperty(kNumberOfFrames));
    return frames < 1 ? 1 : frames;
}

void KelvoDicomDataImagePixel::FramesCount(int32_t frames) {
    if (frames < 1) {
        _status = paramErr;
        return;
    }
    char text[16];
    // Number of Frames is kept as decimal text, e.g. 12 as "12"; 16 characters hold any int.
    std::snprintf(text, sizeof text, "%d", int(frames));
    setStringValueProperty(kNumberOfFrames, text);
}

double KelvoDicomDataImagePixel::dsValue(uint16_t element, bool& present) {
    present = false;
    if (!HasKey(element)) return 0.0;
    const char* text = getStringValueProperty(element);
    // Leading spaces are skipped before strtod reads the longest number it can, so " -1024 " gives
    // -1024; "" or "x" gives 0 with present false, while "inf" counts as present and is left for
    // finiteDS to refuse.
    while (*text == ' ')
        ++text;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return 0.0;
    present = true;
    return v;
}

double KelvoDicomDataImagePixel::Intercept() {
    bool present = false;
    // A missing or unparsable intercept reads as 0.0.
    return dsValue(kRescaleIntercept, present);
}

double KelvoDicomDataImagePixel::Slope() {
    bool present = false;
    // A missing slope reads as 0.0 here, not 1; modalityRescale supplies 1 when it rescales.
    return dsValue(kRescaleSlope, present);
}

void KelvoDicomDataImagePixel::Intercept(float value) {
    if (!std::isfinite(value)) {
        _status = paramErr;
        return;
    }
    // The float is widened to double and formatted to at most 16 characters, e.g. -1024 as
    // "-1024.000000".
    setStringValueProperty(kRescaleIntercept, formatDS(value).c_str());
}

void KelvoDicomDataImagePixel::Slope(float value) {
    if (!std::isfinite(value)) {
        _status = paramErr;
        return;
    }
    setStringValueProperty(kRescaleSlope, formatDS(value).c_str());
}

bool KelvoDicomDataImagePixel::useRescaleIntercept() {
    // True as soon as either element exists, even empty or unparsable; modalityRescale applies the
    // stricter tests.
    return HasKey(kRescaleSlope) || HasKey(kRescaleIntercept);
}

bool KelvoDicomDataImagePixel::hasValue(uint16_t element) {
    if (!HasKey(element)) return false;
    const char* text = getStringValueProperty(element);
    // False for an absent element or one holding only spaces.
    return text[std::strspn(text, " ")] != '\0';
}

bool KelvoDicomDataImagePixel::finiteDS(uint16_t element, double& value) {
    bool present = false;
    const double v = dsValue(element, present);
    // Absent, empty, unparsable or infinite text leaves value untouched and returns false.
    if (!present || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool KelvoDicomDataImagePixel::modalityRescale(double& slope, double& intercept) {
    slope = 1.0;
    intercept = 0.0;
    // Data of 8 bits or fewer is never rescaled: the identity is returned with false whatever the
    // file says.
    if (getUSValueProperty(kBitsAllocated) <= 8) return false;
    // A slope of 0 would flatten every sample onto the intercept: such a file (or one whose
    // slope is no number) means no transform, not a black frame. An empty slope is no slope.
    if (hasValue(kRescaleSlope)) {
        double v = 0.0;
        if (!finiteDS(kRescaleSlope, v) || v == 0.0) return false;
        slope = v;
    }
    double v = 0.0;
    // An intercept that is absent, empty, unparsable or infinite leaves 0.
    if (finiteDS(kRescaleIntercept, v)) intercept = v;
    // A transform that carries the lowest or highest stored value, or the span between them,
    // beyond a double has no picture: every window over it would be infinite.
    const uint32_t bits = storedBits();
    // Example: 12 bits unsigned gives lowest 0 and span 4095; 16 bits signed gives lowest -32768
    // and span 65535.
    const double half = std::ldexp(1.0, int(bits) - 1);
    const double lowest = isTwoComplement() ? -half : 0.0;
    const double span = std::ldexp(1.0, int(bits)) - 1.0;
    if (!std::isfinite(slope * lowest + intercept) || !std::isfinite(slope * (lowest + span) + intercept) ||
        !std::isfinite(std::fabs(slope) * span)) {
        slope = 1.0;
        intercept = 0.0;
        return false;
    }
    // True only when the transform changes values: slope 1 with intercept -1024 is true, slope 1
    // with intercept 0 is not.
    return slope != 1.0 || intercept != 0.0;
}

uint16_t KelvoDicomDataImagePixel::storedBits() {
    const uint16_t allocated = getUSValueProperty(kBitsAllocated);
    const uint16_t stored = getUSValueProperty(kBitsStored);
    // Bits Stored of 0 or above Bits Allocated falls back to Bits Allocated: allocated 16 and
    // stored 12 give 12, stored 20 gives 16.
    return stored == 0 || stored > allocated ? allocated : stored;
}

bool KelvoDicomDataImagePixel::isTwoComplement() {
    // Only Pixel Representation 1 means signed samples; any other value reads as unsigned.
    return getUSValueProperty(kPixelRepresentation) == 1;
}

void KelvoDicomDataImagePixel::isTwoComplement(bool on) {
    setUSValueProperty(kPixelRepresentation, on ? 1 : 0);
}

void KelvoDicomDataImagePixel::FrameIncrementPointer(KelvoDicomDataNode* node) {
    // Failures of the element replacement are reported through _status.
    DicmViews_SetNode(*this, kFrameIncrementPointer, node, _status);
}

void KelvoDicomDataImagePixel::WindowCenter(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, kWindowCenter, node, _status);
}

void KelvoDicomDataImagePixel::WindowWidth(KelvoDicomDataNode* node) {
    DicmViews_SetNode(*this, kWindowWidth, node, _status);
}

Kelvo_Size* KelvoDicomDataImagePixel::imageSize() {
    // A new object that the caller owns, its width from Columns and its height from Rows.
    return new Kelvo_Size(getUSValueProperty(kColumns), getUSValueProperty(kRows));
}

void KelvoDicomDataImagePixel::imageSize(const Kelvo_Size* size) {
    double width = 0.0, height = 0.0;
    // A null size stores 0 by 0.
    if (size) {
        width = size->width();
        height = size->height();
    }
    auto fits = [](double v) { return v >= 0.0 && v < 65536.0; }; // false for NaN too
    if (!fits(width) || !fits(height)) {
        _status = paramErr;
        return;
    }
    // Fractions are truncated: 512.7 is stored as 512.
    setUSValueProperty(kColumns, uint16_t(width));
    setUSValueProperty(kRows, uint16_t(height));
}

uint32_t KelvoDicomDataImagePixel::size() {
    // Bits Allocated is rounded down to whole bytes, so 12 bits count as 1 byte; 16 bits, 512 by
    // 512, one sample give 524288. The product is taken in 64 bits, so an oversized frame sets
    // paramErr and returns 0 instead of wrapping.
    const uint64_t bytes = uint64_t((getUSValueProperty(kBitsAllocated) & ~7u) / 8) *
                           getUSValueProperty(kRows) * getUSValueProperty(kColumns) *
                           getUSValueProperty(kSamplesPerPixel);
    if (bytes > 0xFFFFFFFFu) {
        _status = paramErr;
        return 0;
    }
    return uint32_t(bytes);
}

uint32_t KelvoDicomDataImagePixel::size8Bit() {
    // One byte per sample whatever Bits Allocated says, the size of the frame once reduced to 8
    // bits.
    const uint64_t bytes = uint64_t(getUSValueProperty(kColumns)) * getUSValueProperty(kRows) *
                           getUSValueProperty(kSamplesPerPixel);
    if (bytes > 0xFFFFFFFFu) {
        _status = paramErr;
        return 0;
    }
    return uint32_t(bytes);
}

// ---------------------------------------------------------------------------------------------
// Rendering decisions

bool KelvoDicomDataImagePixel::useWindowing() {
    const std::string photometric = PhotoInterpretation();
    // Only monochrome images are windowed; a view with a container but no element reads as
    // MONOCHROME2 here.
    if (photometric != "MONOCHROME1" && photometric != "MONOCHROME2") return false;
    return getUSValueProperty(kBitsAllocated) > 8;
}

bool KelvoDicomDataImagePixel::needInversionForPhotoInterpretation() {
    // When a platform codec decodes the frame no inversion is asked, except for the JPEG lossless
    // row; otherwise only MONOCHROME2 answers true, MONOCHROME1 does not.
    if (_encoding && (_encoding->flags & kDicmXferPlatformCodec) && _encoding->id != kJPEGLosslessSV1Row)
        return false;
    return std::strcmp(PhotoInterpretation(), "MONOCHROME2") == 0;
}

bool KelvoDicomDataImagePixel::needByteSwapping() {
    // Without an encoding record, with 8 or fewer bits, or with an encapsulated syntax, no swap is
    // asked.
    return getUSValueProperty(kBitsAllocated) >= 9 && _encoding &&
           !(_encoding->flags & kDicmXferEncapsulated) && _encoding->id == kExplicitBigEndianRow;
}

// ---------------------------------------------------------------------------------------------
// Window

void KelvoDicomDataImagePixel::defaultWindow(uint32_t bits, bool isSigned, double slope, double intercept,
                                             double& centre, double& width) {
    // Bits are clamped to 1..32 so that ldexp gets a sensible exponent: 0 bits act as 1.
    bits = std::clamp<uint32_t>(bits, 1, 32);
    const double half = std::ldexp(1.0, int(bits) - 1);
    const double lowest = isSigned ? -half : 0.0;
    // Example: 12 bits unsigned, slope 1, intercept -1024 give centre 1024 and width 4095; 16 bits
    // signed and no rescale give centre 0 and width 65535.
    centre = slope * (lowest + half) + intercept;
    width = std::fabs(slope) * (std::ldexp(1.0, int(bits)) - 1.0);
}

bool KelvoDicomDataImagePixel::windowOf(bool modality, double& centre, double& width) {
    double slope = 1.0, intercept = 0.0;
    // Without modality the stored values are taken as they are and as unsigned, the scale the
    // range getters want.
    if (modality) modalityRescale(slope, intercept);
    // The default is written before the file is read, so on false the outputs still hold a usable
    // window.
    defaultWindow(storedBits(), modality && isTwoComplement(), slope, intercept, centre, width);
    // A window is its centre and its width together: with either one absent, empty or no
    // number, or a width of 0 or less (whose threshold is no picture of the values), the file
    // gives none.
    double c = 0.0, w = 0.0;
    if (!finiteDS(kWindowCenter, c) || !finiteDS(kWindowWidth, w) || !(w > 0.0)) return false;
    centre = c;
    width = w;
    return true;
}

void KelvoDicomDataImagePixel::getWindowLevelsDefault(Kelvo_NumericalRange& window) {
    window.defaultStatus();
    if (!useWindowing()) return;
    double centre = 0.0, width = 0.0;
    // Whether the window came from the file or the default, it is handed on; the range carries the
    // centre as its start and the width as its end, the pairing setWindowLevelsDefault reads back.
    windowOf(true, centre, width);
    window(centre, width);
}

void KelvoDicomDataImagePixel::setWindowLevelsDefault(const Kelvo_NumericalRange& window) {
    const double centre = window.getStart(), width = window.getEnd();
    // A pair finiteWindow refuses sets paramErr and stores nothing.
    if (!finiteWindow(centre, width)) {
        _status = paramErr;
        return;
    }
    // A centre equal to the width leaves both elements as they are.
    if (centre == width) return;
    // Windows are stored as whole numbers, except a window narrower than 1 (dose and other
    // fractional units): truncated, its width would become 0, no window at all, so both its
    // values are kept exactly, as the decimal string's shortest text.
    const bool exact = width > 0.0 && width < 1.0;
    char text[32];
    auto store = [&](uint16_t element, double value) {
        if (exact) {
            KelvoDicomDecimalString ds;
            ds = value;
            std::snprintf(text, sizeof text, "%s", ds.stringValue());
        } else {
            // Example: centre 40.7 and width 400.9 are stored as "40" and "400".
            std::snprintf(text, sizeof text, "%d", int(truncToInt32(value)));
        }
        setStringValueProperty(element, text);
    };
    store(kWindowCenter, centre);
    store(kWindowWidth, width);
}

// The ranges keep the scale of the stored values where the file gives no window, so that a user
// interface built on them spans the unsigned stored values.
void KelvoDicomDataImagePixel::getWindowCenterRange(Kelvo_NumericalRange& range) {
    range.defaultStatus();
    if (!useWindowing()) return;
    double c = 0.0, w = 0.0;
    const bool fromFile = windowOf(false, c, w);
    // Example: a file centre of 40 gives the range -40 to 60; with no window, 12 unsigned bits
    // give -2048 to 2048.
    const double end = fromFile ? c + double(truncToInt32(c) >> 1) : c;
    range(-c, end);
}

void KelvoDicomDataImagePixel::getWindowWidthRange(Kelvo_NumericalRange& range) {
    range.defaultStatus();
    if (!useWindowing()) return;
    double c = 0.0, w = 0.0;
    const bool fromFile = windowOf(false, c, w);
    // Example: a file width of 400 gives 1 to 600; with no window, 12 unsigned bits give 1 to
    // 4095.
    const double end = fromFile ? w + double(truncToInt32(w) >> 1) : w;
    range(1.0, end);
}

void KelvoDicomDataImagePixel::windowRange(int32_t& centreMax, int32_t& centreMin, int32_t& widthMax,
                                           int32_t& widthMin) {
    // All four stay 0 for an image that is not windowed.
    centreMax = centreMin = widthMax = widthMin = 0;
    if (!useWindowing()) return;
    double c = 0.0, w = 0.0;
    const bool fromFile = windowOf(false, c, w);
    const int32_t ci = truncToInt32(c);
    const int32_t wi = truncToInt32(w);
    if (fromFile) {
        // Example: centre 40 and width 400 from the file give centre 60 down to -40 and width 600
        // down to 1; the 64-bit sums cannot overflow before saturating.
        centreMax = saturate(int64_t(ci) + (ci >> 1));
        widthMax = saturate(int64_t(wi) + (wi >> 1));
    } else {
        centreMax = ci;
        widthMax = wi;
    }
    centreMin = saturate(-int64_t(ci));
    widthMin = 1;
}

// ---------------------------------------------------------------------------------------------
// Palette

bool KelvoDicomDataImagePixel::hasColorPalette() {
    // All six red, green and blue descriptors and data must exist; alpha is optional and not asked
    // for here.
    for (uint16_t element : {uint16_t(0x1101), uint16_t(0x1102), uint16_t(0x1103), uint16_t(0x1201),
                             uint16_t(0x1202), uint16_t(0x1203)})
        if (!HasKey(element)) return false;
    return true;
}

bool KelvoDicomDataImagePixel::drawnThroughPalette() {
    // A palette is used only for one sample of PALETTE COLOR, whatever else the file carries.
    return PixelSamples() == 1 && std::strcmp(PhotoInterpretation(), "PALETTE COLOR") == 0 &&
           hasColorPalette();
}

KelvoDicomPixelLut* KelvoDicomDataImagePixel::colorPalette() {
    if (!hasColorPalette()) return nullptr;
    KelvoDicomDataNode descriptor;
    getProperty(kRedDescriptor, descriptor);
    uint16_t d[3] = {0, 0, 0};
    if (!readDescriptor(descriptor, d)) {
        _status = paramErr;
        return nullptr;
    }
    // An entry count of 0 stands for the largest table, kDicomLutMaxEntries.
    const uint32_t entries = d[0] == 0 ? kDicomLutMaxEntries : d[0];
    // The first mapped value is signed unless the descriptor's VR begins with 'U', so 0xFFFF reads
    // as -1 from an SS or block descriptor.
    const int32_t first = descriptor.VR()[0] == 'U' ? int32_t(d[1]) : int32_t(int16_t(d[1]));
    // The alpha channel is decided by its data alone; its descriptor is not read.
    const bool alpha = HasKey(kAlphaData);
    // Held by unique_ptr so every early return frees the table; release hands it to the caller.
    auto lut = std::make_unique<KelvoDicomPixelLut>(entries, d[2], alpha);
    if (!lut->qtObjIsValid()) {
        _status = lut->Error();
        return nullptr;
    }
    lut->firstMappedValue(first);
    bool complete = true;
    for (lutselector s = kDicomLutRed; s <= (alpha ? kDicomLutAlpha : kDicomLutBlue); ++s) {
        KelvoDicomDataNode data;
        getProperty(uint16_t(kRedData + s - 1), data);
        std::vector<uint8_t> bytes = nodeBytes(data);
        // A channel with no bytes is skipped without marking the palette incomplete.
        if (bytes.empty()) continue;
        lut->lutData(bytes.data(), uint32_t(bytes.size()), s);
        if (bytes.size() < lut->sizeOfLuts()) complete = false;
    }
    // A table shorter than its descriptor says is kept with its missing tail zero; the status
    // tells the caller.
    _status = complete ? noErr : paramErr;
    // The caller owns the table, returned even when incomplete.
    return lut.release();
}

void KelvoDicomDataImagePixel::colorPalette(KelvoDicomPixelLut* lut) {
    // Anything but a one-sample PALETTE COLOR view or a valid table is ignored without touching
    // _status.
    if (PixelSamples() != 1 || std::strcmp(PhotoInterpretation(), "PALETTE COLOR") != 0 || !lut ||
        !lut->qtObjIsValid())
        return;
    // Entries of 8 bits are always US; wider entries take SS only for signed pixel data.
    const char* vr = lut->bitsPerEntry() == 8 ? "US" : (isTwoComplement() ? "SS" : "US");
    // An entry count at or above kDicomLutMaxEntries is stored as 0, the reverse of the getter's
    // mapping; the first mapped value keeps its low 16 bits.
    const uint16_t values[3] = {uint16_t(lut->entries() >= kDicomLutMaxEntries ? 0 : lut->entries()),
                                uint16_t(lut->firstMappedValue()), lut->bitsPerEntry()};
    // A former element of another VR would refuse the new value: palette elements are replaced.
    int32_t first = noErr;
    auto store = [&](uint16_t element, const char* elementVR, KelvoDicomDataNode& node) {
        RemoveKey(element);
        setProperty(element, elementVR, node);
        // first keeps the status of the first store that failed, so later successes do not hide
        // it.
        if (first == noErr) first = _status;
    };
    auto descriptor = [&](const char* descriptorVR) {
        KelvoDicomDataNode node(descriptorVR);
        for (uint16_t v : values)
            node.numberSet(0, &v);
        return node;
    };
    KelvoDicomDataNode colour = descriptor(vr);
    // Red, green and blue share the same descriptor node.
    for (uint16_t element = kRedDescriptor; element <= 0x1103; ++element)
        store(element, vr, colour);
    if (lut->hasAlpha()) {
        // The alpha descriptor is always written as US.
        KelvoDicomDataNode alpha = descriptor("US");
        store(kAlphaDescriptor, "US", alpha);
    }
    for (lutselector s = kDicomLutRed; s <= kDicomLutAlpha; ++s) {
        // The table's data node is deleted here after being stored; a channel the table lacks is
        // skipped.
        std::unique_ptr<KelvoDicomDataNode> data(lut->dicomLutData(s));
        if (!data) continue;
        store(uint16_t(kRedData + s - 1), "OW", *data);
    }
    _status = first;
}

// ---------------------------------------------------------------------------------------------
// Image description

Kelvo_ImgDesc* KelvoDicomDataImagePixel::ImageParams() {
    auto desc = std::make_unique<Kelvo_ImgDesc>();
    if (!desc->qtObjIsValid()) {
        _status = desc->Error();
        return nullptr;
    }
    const std::string photometric = PhotoInterpretation();
    // Data not named below is described as "raw ".
    uint32_t format = FOUR_CHAR_CODE("raw ");
    // A codec-decoded syntax picks its format from the row alone; any other codec row stays "raw
    // ".
    if (_encoding && (_encoding->flags & kDicmXferPlatformCodec)) {
        if (_encoding->id == kJPEGBaselineRow)
            format = FOUR_CHAR_CODE("jpeg");
        else if (_encoding->id == kJPEG2000LosslessRow || _encoding->id == kJPEG2000Row)
            format = FOUR_CHAR_CODE("mjp2");
    } else if (photometric == "RGB") {
        // Planar RGB is described as "8BPS"; interleaved RGB stays "raw ".
        if (PlanarConfiguration() == 1) format = FOUR_CHAR_CODE("8BPS");
    } else if (photometric == "CMYK") {
        format = FOUR_CHAR_CODE("cmyk");
    } else if (photometric == "YBR_FULL_422") {
        // YBR_FULL_422 is "2vuy" at 8 bits and "v216" at any other width.
        format = getUSValueProperty(kBitsAllocated) == 8 ? FOUR_CHAR_CODE("2vuy") : FOUR_CHAR_CODE("v216");
    }
    const uint32_t width = getUSValueProperty(kColumns);
    const uint32_t height = getUSValueProperty(kRows);
    const uint32_t samples = PixelSamples();
    // A palette maps one index a pixel of a PALETTE COLOR image: on samples of colour it means
    // nothing, and a grey image is drawn grey whatever palette it carries.
    const bool palette = drawnThroughPalette();
    const bool alpha = palette && HasKey(kAlphaData);
    // 40 is the depth the setter reads back as 8-bit MONOCHROME2; samples of colour count 8 bits
    // each, so 3 samples give 24, and a palette gives 24 or 32 with alpha.
    int32_t depth = 40;
    if (samples != 1)
        depth = int32_t(samples) * 8;
    else if (palette)
        depth = alpha ? 32 : 24;
    const uint64_t dataSize =
        palette ? uint64_t(width) * height * (alpha ? 4 : 3) : uint64_t(samples) * height * width;
    // The description's edges and depth are 16-bit and its data size 32-bit: what does not fit
    // cannot be described.
    if (width > 0x7FFF || height > 0x7FFF || depth > 0x7FFF || dataSize > 0x7FFFFFFF) {
        _status = paramErr;
        return nullptr;
    }
    desc->dataFormat(format);
    desc->qtWidth(int16_t(width));
    desc->qtHeight(int16_t(height));
    desc->qtDepth(int16_t(depth));
    desc->qtSpatialQuality(_quality);
    // The description covers one frame, whatever FramesCount says.
    desc->qtFrameCount(1);
    desc->qtDataSize(int32_t(dataSize));
    if (format == FOUR_CHAR_CODE("jpeg") && samples == 3 &&
        (photometric == "RGB" || photometric.rfind("YBR_", 0) == 0)) {
        // The codestream's colour samples are what Photometric Interpretation says, not what
        // the codec would guess from its markers: matrix 0 is R, G, B as stored, 6 YCbCr.
        NCLCColorInfoImageDescriptionExtension colour{FOUR_CHAR_CODE("nclc"), 2, 2,
                                                      uint16_t(photometric == "RGB" ? 0 : 6)};
        desc->setProperty(kICMImageDescriptionPropertyID_NCLCColorInfo, &colour, sizeof colour);
    }
    return desc.release();
}

void KelvoDicomDataImagePixel::ImageParams(Kelvo_ImgDesc* desc) {
    if (!desc || !desc->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    const int16_t width = desc->qtWidth(), height = desc->qtHeight(), depth = desc->qtDepth();
    // Negative edges and a depth of 0 or less set paramErr and change nothing.
    if (width < 0 || height < 0 || depth <= 0) {
        _status = paramErr;
        return;
    }
    setUSValueProperty(kColumns, uint16_t(width));
    setUSValueProperty(kRows, uint16_t(height));
    if (depth == 40) {
        // PixelSamples(1) after PhotoInterpretation fixes one sample whatever the table gave.
        PhotoInterpretation("MONOCHROME2");
        PixelSamples(1);
        setUSValueProperty(kBitsAllocated, 8);
        setUSValueProperty(kBitsStored, 8);
        setUSValueProperty(kHighBit, 7);
    } else {
        const int16_t wanted = int16_t(depth / 8);
        // Example: depth 32 gives 4 samples of 8 bits, 16 gives 1 sample of 16, 1 gives 1 sample
        // of 1 bit with high bit 0; Photometric Interpretation is left as it is.
        const uint16_t samples = (wanted == 3 || wanted == 4) ? uint16_t(wanted) : 1;
        PixelSamples(samples);
        // Bits are counted per sample, so that what ImageParams() reads back describes the same
        // frame: 24 is three samples of 8 bits, 16 one sample of 16.
        const uint16_t bits = uint16_t(depth / samples);
        setUSValueProperty(kBitsAllocated, bits);
        setUSValueProperty(kBitsStored, bits);
        setUSValueProperty(kHighBit, uint16_t(bits - 1));
    }
    // The quality is kept for the next ImageParams() to report.
    _quality = desc->qtSpatialQuality();
}
