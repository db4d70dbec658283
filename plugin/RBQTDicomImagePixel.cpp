// The image pixel view (group 0028) and the palette lookup table. The view's properties read and
// write its elements through the view's own rules (samples, planar configuration, frames,
// photometric interpretation, rescale, window and palette); objects handed out (descriptions,
// sizes, ranges, palettes, raw values) are new copies the caller owns. A host object that holds
// no image pixel view reads empty and ignores writes. A value the view or a table cannot store as
// given (a number past 16 bits, samples or arrangements that do not exist, a rescale that is no
// finite number, a table of another size) is refused with -50 and changes nothing.
#include "KelvoCoreGraphics.h"
#include "KelvoCoreObjectsRange.h"
#include "KelvoCoreVideoDataDescriptors.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomLookupTables.h"
#include "RBQTDicomDataSetMembers.h"
#include "RBQTHostMembers.h"

#include <cmath>
#include <memory>
#include <new>

using namespace fenra;

namespace {

// Element number of the rescale type. It is read and written by number through the view's generic
// string accessors, as parameter 1 of the string properties.
constexpr uint16_t kRescaleType = 0x1054;

// Every accessor below starts here. A null result means the host object holds no image pixel view,
// and each accessor turns that into an empty read or a dropped write.
KelvoDicomDataImagePixel* pixelOf(REALobject self) {
    return objectAs<KelvoDicomDataImagePixel>(self, "KelvoDicomDataImagePixel");
}

void pixelConstructor(REALobject self) {
    // The allocation uses nothrow, so a failed allocation hands null to adopt instead of throwing
    // into the host.
    adopt(self, new (std::nothrow) KelvoDicomDataImagePixel());
}

// Parameters follow the property table: 0 is the photometric interpretation, 1 the rescale type
// and 2 the pixel intensity relationship. A missing view or any other parameter gives an empty
// string.
REALstring pixelGetString(REALobject self, RBInteger param) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel) return hostString("");
    switch (param) {
    case 0:
        return hostString(pixel->PhotoInterpretation());
    case 1:
        return hostString(pixel->getStringValueProperty(kRescaleType));
    case 2:
        return hostString(pixel->PixelIntensityRelationShip());
    default:
        return hostString("");
    }
}

// A missing view, unreadable text or a parameter outside 0 to 2 drops the write without a refusal.
// Only after those checks is accepting called, and then the single matching setter runs.
void pixelSetString(REALobject self, RBInteger param, REALstring value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    auto text = hostText(value);
    if (!pixel || !text || param < 0 || param > 2) return;
    accepting(pixel);
    if (param == 0) pixel->PhotoInterpretation(text->c_str());
    if (param == 1) pixel->setStringValueProperty(kRescaleType, text->c_str());
    if (param == 2) pixel->PixelIntensityRelationShip(text->c_str());
}

// Parameter 0 reads the two's complement pixel representation and 1 whether windowing is used. The
// property table gives hasWindowing no setter, so pixelSetBoolean handles parameter 0 alone.
RBBoolean pixelGetBoolean(REALobject self, RBInteger param) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel) return 0;
    if (param == 0) return pixel->isTwoComplement() ? 1 : 0;
    if (param == 1) return pixel->useWindowing() ? 1 : 0;
    return 0;
}

void pixelSetBoolean(REALobject self, RBInteger param, RBBoolean value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || param != 0) return;
    accepting(pixel);
    pixel->isTwoComplement(value != 0);
}

// Value properties: the parameter is the element number.
REALobject pixelGetValue(REALobject self, RBInteger element) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || !fitsUInt16(element)) return nullptr;
    // The view hands out a new object. Holding it in a unique_ptr means a result of another class
    // is deleted when it is turned away rather than leaked. A null result passes the class check
    // and is wrapped as it is.
    std::unique_ptr<Kelvo_QTObj> value(pixel->getObjValue(element));
    if (value && !value->isA("KelvoDicomDataNode")) return nullptr;
    return FenraWrapNewObject(value.release());
}

void pixelSetValue(REALobject self, RBInteger element, REALobject value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    // The cast runs before the null checks. A nil value is dropped without a refusal, while a
    // value of another class gives a null node and is refused.
    auto* node = validObjectAs<KelvoDicomDataNode>(value, "KelvoDicomDataNode");
    if (!pixel || !value) return;
    // The element must fit 16 bits and the value must suit that element before anything is
    // written. The host only passes the three element numbers registered in the property table.
    if (!node || !fitsUInt16(element) || !FenraValueFitsElement(*pixel, uint16_t(element), *node))
        return refuse(pixel);
    accepting(pixel);
    if (element == 0x0009) pixel->FrameIncrementPointer(node);
    if (element == 0x1050) pixel->WindowCenter(node);
    if (element == 0x1051) pixel->WindowWidth(node);
}

// The plain 16-bit elements of the integer properties, by parameter (0 where the view has its
// own rule).
constexpr uint16_t kIntegerElements[] = {0, 0, 0x0010, 0x0011, 0x0100, 0x0101, 0x0102, 0, 0x6010};

// Worked example: parameter 3 (width) maps to element 0x0011 and is read as an unsigned 16-bit
// value. Parameters 0, 1 and 7 hold 0 in the table and use the view's own accessors instead. A
// negative parameter or one past 8 reads 0.
RBInteger pixelGetInteger(REALobject self, RBInteger param) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || param < 0 || size_t(param) >= std::size(kIntegerElements)) return 0;
    if (param == 0) return pixel->PixelSamples();
    if (param == 1) return pixel->PlanarConfiguration();
    if (param == 7) return pixel->FramesCount();
    return pixel->getUSValueProperty(kIntegerElements[param]);
}

// Samples per pixel that the view stores as given; it would store 1 for any other number.
bool samplesTaken(RBInteger samples) {
    // For example, 2 is refused by pixelSetInteger instead of reaching the view and becoming 1.
    return samples == 1 || samples == 3 || samples == 4;
}

void pixelSetInteger(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || param < 0 || size_t(param) >= std::size(kIntegerElements)) return;
    accepting(pixel);
    // The frame count is handed to the view before the 16-bit check, so values past 16 bits are
    // not refused here.
    if (param == 7) {
        pixel->FramesCount(value);
        return;
    }
    // Worked example: a height of 70000 or of -1 fails this check and is refused before any
    // element is written.
    if (!fitsUInt16(value)) return refuse(pixel);
    if (param == 0) {
        if (!samplesTaken(value)) return refuse(pixel);
        pixel->PixelSamples(uint16_t(value));
    } else if (param == 1) {
        // Colour-by-pixel (0) or colour-by-plane (1): the only two arrangements there are.
        if (value > 1) return refuse(pixel);
        // Reached only with 0 or 1, because values above 1 return first and negative values
        // already failed the 16-bit check.
        pixel->PlanarConfiguration(uint16_t(value));
    } else {
        // Parameters 2 to 6 and 8 reach here. Following the table names, 0x0010 is height, 0x0011
        // width, 0x0100 to 0x0102 the bit counts and 0x6010 the poster frame.
        pixel->setUSValueProperty(kIntegerElements[param], uint16_t(value));
    }
}

double pixelGetDouble(REALobject self, RBInteger param) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel) return 0.0;
    // Parameter 0 is the intercept and 1 the slope. Any other parameter reads 0.0.
    if (param == 0) return pixel->Intercept();
    if (param == 1) return pixel->Slope();
    return 0.0;
}

void pixelSetDouble(REALobject self, RBInteger param, double value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    // Other parameters are dropped without a refusal. The checks below run before the narrowing to
    // float.
    if (!pixel || param < 0 || param > 1) return;
    // A rescale that is no finite number would be written as text no reader takes.
    if (!std::isfinite(value) || !fitsFloat(value)) return refuse(pixel);
    accepting(pixel);
    // The double is narrowed to float only after isfinite and fitsFloat have both passed.
    if (param == 0) pixel->Intercept(float(value));
    if (param == 1) pixel->Slope(float(value));
}

REALobject pixelGetObject(REALobject self, RBInteger param) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    // Parameter 0 gives the image description, 1 the palette and 2 the image size. Other
    // parameters give nil.
    if (!pixel) return nullptr;
    switch (param) {
    case 0:
        return FenraWrapNewObject(pixel->ImageParams());
    case 1:
        return FenraWrapNewObject(pixel->colorPalette());
    case 2:
        return FenraWrapNewObject(pixel->imageSize());
    default:
        return nullptr;
    }
}

void pixelSetObject(REALobject self, RBInteger param, REALobject value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || !value || param < 0 || param > 2) return;
    // Only the cast for the parameter's own class is tried, so at most one of desc, lut and size
    // is non-null. A palette handed to imageSettings therefore leaves all three null and is
    // refused.
    auto* desc = param == 0 ? objectAs<Kelvo_ImgDesc>(value, "Kelvo_ImgDesc") : nullptr;
    auto* lut = param == 1 ? objectAs<KelvoDicomPixelLut>(value, "KelvoDicomPixelLut") : nullptr;
    auto* size = param == 2 ? objectAs<Kelvo_Size>(value, "Kelvo_Size") : nullptr;
    if (!desc && !lut && !size) return refuse(pixel);
    accepting(pixel);
    if (desc) pixel->ImageParams(desc);
    if (lut) pixel->colorPalette(lut);
    if (size) pixel->imageSize(size);
}

REALobject pixelGetRange(REALobject self, RBInteger param) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || param < 0 || param > 2) return nullptr;
    // A new range is allocated on each call and filled by the view. A failed allocation gives nil
    // instead of a half-made object.
    auto* range = new (std::nothrow) Kelvo_NumericalRange();
    if (!range) return nullptr;
    // Parameter 0 is the default window levels, 1 the window centre range and 2 the window width
    // range. The parameter was checked to be in 0 to 2 above.
    if (param == 0) pixel->getWindowLevelsDefault(*range);
    if (param == 1) pixel->getWindowCenterRange(*range);
    if (param == 2) pixel->getWindowWidthRange(*range);
    return FenraWrapNewObject(range);
}

void pixelSetRange(REALobject self, RBInteger param, REALobject value) {
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    auto* range = validObjectAs<Kelvo_NumericalRange>(value, "Kelvo_NumericalRange");
    // Only the default window levels are writable. The two other range properties have no setter
    // in the property table.
    if (!pixel || !value || param != 0) return;
    if (!range) return refuse(pixel);
    accepting(pixel);
    pixel->setWindowLevelsDefault(*range);
}

void pixelWindowRange(REALobject self, RBInteger* minC, RBInteger* maxC, RBInteger* minW, RBInteger* maxW) {
    // All four outputs are zeroed first, so each non-null output reads 0 when the view is missing
    // or another pointer is null. The view fills them only when all four are present.
    if (minC) *minC = 0;
    if (maxC) *maxC = 0;
    if (minW) *minW = 0;
    if (maxW) *maxW = 0;
    KelvoDicomDataImagePixel* pixel = pixelOf(self);
    if (!pixel || !minC || !maxC || !minW || !maxW) return;
    int32_t centreMax = 0, centreMin = 0, widthMax = 0, widthMin = 0;
    // The view takes maximum before minimum, while the host method lists minimum before maximum.
    // The locals reorder the values between the two.
    pixel->windowRange(centreMax, centreMin, widthMax, widthMin);
    *maxC = centreMax;
    *minC = centreMin;
    *maxW = widthMax;
    *minW = widthMin;
}

// The last field of each record is the parameter passed to the shared getter and setter. These
// numbers must therefore match the switch cases, the 0 to 2 checks and the kIntegerElements
// indices above. A null setter makes a property read-only.
REALPropertyRecord pixelProperties[] = {
    property("photoInterpretation", "string", hostEntry<&pixelGetString>(), hostEntry<&pixelSetString>(), 0),
    property("rescaleType", "string", hostEntry<&pixelGetString>(), hostEntry<&pixelSetString>(), 1),
    property("pixelIntensityRelationship", "string", hostEntry<&pixelGetString>(),
             hostEntry<&pixelSetString>(), 2),
    property("isTwoComplement", "boolean", hostEntry<&pixelGetBoolean>(), hostEntry<&pixelSetBoolean>(), 0),
    property("hasWindowing", "boolean", hostEntry<&pixelGetBoolean>(), nullptr, 1),
    property("frameIncrementPointer", "FenraDicomValue", hostEntry<&pixelGetValue>(),
             hostEntry<&pixelSetValue>(), 0x0009),
    property("windowCenter", "FenraDicomValue", hostEntry<&pixelGetValue>(), hostEntry<&pixelSetValue>(),
             0x1050),
    property("windowWidth", "FenraDicomValue", hostEntry<&pixelGetValue>(), hostEntry<&pixelSetValue>(),
             0x1051),
    property("samplesPerPixel", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 0),
    property("planarType", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 1),
    property("height", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 2),
    property("width", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 3),
    property("bitsAllocated", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 4),
    property("bitsStored", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 5),
    property("highBit", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 6),
    property("framesCount", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 7),
    property("posterFrame", "integer", hostEntry<&pixelGetInteger>(), hostEntry<&pixelSetInteger>(), 8),
    property("intercept", "double", hostEntry<&pixelGetDouble>(), hostEntry<&pixelSetDouble>(), 0),
    property("slope", "double", hostEntry<&pixelGetDouble>(), hostEntry<&pixelSetDouble>(), 1),
    property("imageSettings", "FenraImageDesc", hostEntry<&pixelGetObject>(), hostEntry<&pixelSetObject>(),
             0),
    property("colorPalette", "FenraDicomPixelLut", hostEntry<&pixelGetObject>(), hostEntry<&pixelSetObject>(),
             1),
    property("imageSize", "FenraSize", hostEntry<&pixelGetObject>(), hostEntry<&pixelSetObject>(), 2),
    property("defaultWindowLevels", "FenraNumericalRange", hostEntry<&pixelGetRange>(),
             hostEntry<&pixelSetRange>(), 0),
    property("windowCenterRange", "FenraNumericalRange", hostEntry<&pixelGetRange>(), nullptr, 1),
    property("windowWidthRange", "FenraNumericalRange", hostEntry<&pixelGetRange>(), nullptr, 2),
};

REALMethodRecord pixelMethods[] = {
    method(hostEntry<&pixelConstructor>(), "Constructor()"),
    // For programs with windows, as the renderer's window controls are.
    method(hostEntry<&pixelWindowRange>(),
           "windowRange(byref minC as integer,byref maxC as integer,byref minW as integer,byref maxW as "
           "integer)",
           nullptr, 0),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomPixelLut

KelvoDicomPixelLut* lutOf(REALobject self) {
    // As with pixelOf, null means the host object holds no table, and each accessor then reads
    // empty or drops the write.
    return objectAs<KelvoDicomPixelLut>(self, "KelvoDicomPixelLut");
}

bool fitsLut(RBInteger entries, RBInteger bits) {
    // Negative entries fail before the cast to uint32_t, which would otherwise turn -1 into a huge
    // count. The bit depth must fit 16 bits.
    return entries >= 0 && uint32_t(entries) <= kDicomLutMaxEntries && fitsUInt16(bits);
}

void lutConstructor(REALobject self) {
    adopt(self, new (std::nothrow) KelvoDicomPixelLut());
}

void lutConstructorSized(REALobject self, RBInteger entries, RBInteger bits, RBBoolean alpha) {
    // When the arguments do not fit, the host object still gets a default table, handed to
    // adoptRefused, rather than none.
    if (!fitsLut(entries, bits)) return adoptRefused(self, new (std::nothrow) KelvoDicomPixelLut());
    adopt(self, new (std::nothrow) KelvoDicomPixelLut(uint32_t(entries), uint16_t(bits), alpha != 0));
}

void lutInit(REALobject self, RBInteger entries, RBInteger bits, RBBoolean alpha) {
    KelvoDicomPixelLut* lut = lutOf(self);
    if (!lut) return;
    // Unlike the sized constructor, init on an existing table refuses and returns before allocate,
    // so the table keeps its old contents.
    if (!fitsLut(entries, bits)) return refuse(lut);
    accepting(lut);
    lut->allocate(uint32_t(entries), uint16_t(bits), alpha != 0);
}

RBInteger lutGetInteger(REALobject self, RBInteger param) {
    KelvoDicomPixelLut* lut = lutOf(self);
    // A table that is not valid reads 0 for every parameter, not only for unknown ones. The counts
    // pass through hostCount, while bits per entry is returned as it is.
    if (!lut || !lut->qtObjIsValid()) return 0;
    switch (param) {
    case 0:
        return hostCount(lut->entries());
    case 1:
        return lut->bitsPerEntry();
    case 2:
        return hostCount(lut->sizeOfLuts());
    case 3:
        return hostCount(lut->lastMappedValue());
    case 4:
        return hostCount(lut->firstMappedValue());
    default:
        return 0;
    }
}

void lutSetInteger(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomPixelLut* lut = lutOf(self);
    // firstMappedValue, parameter 4, is the only writable integer. All others are read-only in the
    // property table.
    if (!lut || param != 4) return;
    // The descriptor keeps the first mapped value in 16 bits; an empty table maps nothing.
    if (!lut->qtObjIsValid() || !fitsUInt16(value)) return refuse(lut);
    accepting(lut);
    lut->firstMappedValue(value);
}

RBBoolean lutGetBoolean(REALobject self, RBInteger param) {
    KelvoDicomPixelLut* lut = lutOf(self);
    // Unlike the integer getter, this reads hasAlpha without checking that the table is valid.
    return lut && param == 0 && lut->hasAlpha() ? 1 : 0;
}

void lutSetBoolean(REALobject self, RBInteger param, RBBoolean value) {
    KelvoDicomPixelLut* lut = lutOf(self);
    if (!lut || param != 0) return;
    if (!lut->qtObjIsValid()) return refuse(lut);
    accepting(lut);
    lut->hasAlpha(value != 0);
}

REALmemoryBlock lutGetTable(REALobject self, RBInteger selector) {
    KelvoDicomPixelLut* lut = lutOf(self);
    // The selector is the channel constant passed as the property parameter, and only red through
    // alpha is accepted.
    if (!lut || !lut->qtObjIsValid() || selector < kDicomLutRed || selector > kDicomLutAlpha) return nullptr;
    const uint8_t* data = lut->lutData(lutselector(selector));
    // The returned block is made from sizeOfLuts of the channel's data. A channel with no data
    // gives nil.
    return data ? newBlock(data, lut->sizeOfLuts()) : nullptr;
}

// Only a block of exactly the table's size is taken: a table half filled would map half its
// indices to black.
void lutSetTable(REALobject self, RBInteger selector, REALmemoryBlock block) {
    KelvoDicomPixelLut* lut = lutOf(self);
    if (!lut || !block || selector < kDicomLutRed || selector > kDicomLutAlpha) return;
    // The block's size and pointer are read before the checks. The size is tested for being
    // negative before it is cast to uint32_t.
    const RBInteger size = REALMemoryBlockGetSize(block);
    const void* bytes = REALMemoryBlockGetPtr(block);
    // Worked example: for a table whose sizeOfLuts is 512, a block of 256 or 513 is refused. The
    // write is also refused when the channel has no data in this table.
    if (!lut->qtObjIsValid() || !bytes || size < 0 || uint32_t(size) != lut->sizeOfLuts() ||
        !lut->lutData(lutselector(selector)))
        return refuse(lut);
    accepting(lut);
    lut->lutData(static_cast<const uint8_t*>(bytes), lutselector(selector));
}

// The integer parameters 0 to 4 match lutGetInteger's cases. The memoryblock properties pass their
// channel constant as the selector.
REALPropertyRecord lutProperties[] = {
    property("entries", "integer", hostEntry<&lutGetInteger>(), nullptr, 0),
    property("bitsPerEntry", "integer", hostEntry<&lutGetInteger>(), nullptr, 1),
    property("sizeOfLuts", "integer", hostEntry<&lutGetInteger>(), nullptr, 2),
    property("lastMappedValue", "integer", hostEntry<&lutGetInteger>(), nullptr, 3),
    property("firstMappedValue", "integer", hostEntry<&lutGetInteger>(), hostEntry<&lutSetInteger>(), 4),
    property("hasAlpha", "boolean", hostEntry<&lutGetBoolean>(), hostEntry<&lutSetBoolean>(), 0),
    property("lutRed", "memoryblock", hostEntry<&lutGetTable>(), hostEntry<&lutSetTable>(), kDicomLutRed),
    property("lutGreen", "memoryblock", hostEntry<&lutGetTable>(), hostEntry<&lutSetTable>(), kDicomLutGreen),
    property("lutBlue", "memoryblock", hostEntry<&lutGetTable>(), hostEntry<&lutSetTable>(), kDicomLutBlue),
    property("lutAlpha", "memoryblock", hostEntry<&lutGetTable>(), hostEntry<&lutSetTable>(), kDicomLutAlpha),
};

// The two constructors differ only by signature. The sized one checks its arguments as init does.
REALMethodRecord lutMethods[] = {
    method(hostEntry<&lutConstructor>(), "Constructor()"),
    method(hostEntry<&lutConstructorSized>(),
           "Constructor(entries as integer,bitsPerEntry as integer,hasAlpha as boolean)"),
    method(hostEntry<&lutInit>(), "init(entries as integer,bitsPerEntry as integer,hasAlpha as boolean)"),
};

} // namespace

// The plug-in entry registers this record before FenraDicomImagePixelClass and marks both
// console-safe.
REALClassRecord FenraDicomPixelLutClass =
    FenraMakeClassRecord("FenraDicomPixelLut", "FenraObject", 0, tables(lutProperties, lutMethods));
// FenraDicomDataSet is the superclass, and the plug-in entry registers FenraDicomDataSetClass
// earlier in its list.
REALClassRecord FenraDicomImagePixelClass = FenraMakeClassRecord("FenraDicomImagePixel", "FenraDicomDataSet",
                                                                 0, tables(pixelProperties, pixelMethods));
