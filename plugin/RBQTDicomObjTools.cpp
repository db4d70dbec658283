// Host objects and the toolkit objects they stand for: the instance record, host class names for
// toolkit classes, wrapping, cloning and validity.
#include "RBQTDicomObjTools.h"

#include "KelvoAtomicsDictionary.h"
#include "RBQTHostMembers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

// The class whose instance data is the record. It has no superclass, so its data sits at the
// start of every instance, where the companion's root class keeps the same record.
REALClassRecord FenraObjectDicomStubClass =
    FenraMakeClassRecord("_FenraObjectDicomStub", nullptr, 0, {}, sizeof(FenraInstanceRecord));

const FenraClassPair FenraClassesTable[] = {
    // The companion's classes.
    {"Kelvo_OSType", "FenraOSType"},
    {"Kelvo_NumericalRange", "FenraNumericalRange"},
    {"Kelvo_Dictionary", "FenraDictionary"},
    {"Kelvo_QTObjectsList", "FenraObjectsList"},
    {"Kelvo_ProgressNotifier", "FenraProgressCallback"},
    {"Kelvo_Size", "FenraSize"},
    {"Kelvo_Point", "FenraPoint"},
    {"Kelvo_Contour", "FenraContour"},
    {"Kelvo_Rect", "FenraRect"},
    {"Kelvo_Region", "FenraRegion"},
    {"Kelvo_TimeRange", "FenraTimeRange"},
    {"Kelvo_DisplayTransform", "FenraGraphicsContext"},
    {"Kelvo_UDataList", "FenraUserData"},
    {"Kelvo_DRefDescriptor", "FenraDataRef"},
    {"Kelvo_SmpDescriptor", "FenraSampleDesc"},
    {"Kelvo_ImgDesc", "FenraImageDesc"},
    {"Kelvo_ImgDescComp", "FenraImageDescComp"},
    {"Kelvo_MediaVideo", "FenraMediaVideo"},
    {"Kelvo_MediaSound", "FenraMediaSound"},
    {"Kelvo_MediaText", "FenraMediaText"},
    {"Kelvo_MediaTimeCode", "FenraMediaTimeCode"},
    {"Kelvo_Media", "FenraMedia"},
    {"Kelvo_Track", "FenraTrack"},
    {"Kelvo_Movie", "FenraMovie"},
    {"Kelvo_Histogram", "FenraImageHistogram"},
    {"Kelvo_ImageInfo", "FenraImageStatistics"},
    {"Kelvo_Image8BitMonochrome", "FenraImageMono8Bit"},
    {"Kelvo_Image8BitGrey", "FenraImage8Bit"},
    {"Kelvo_Image8BitGreyFloat", "FenraImage8BitFloat"},
    {"Kelvo_Image16BitGrey", "FenraImage16Bit"},
    {"Kelvo_ImageRGB", "FenraImageRGB"},
    {"Kelvo_ImageARGB", "FenraImageARGB"},
    // This plug-in's classes.
    {"KelvoDicomVideoPresentation", "FenraDicomVideoPresentation"},
    {"KelvoDicomDataNode", "FenraDicomValue"},
    {"KelvoDicomDataElementValue", "FenraDicomVRValue"},
    {"KelvoDicomDataBinary", "FenraDicomBinaryValue"},
    {"KelvoDicomDataOtherByte", "FenraDicomBinaryValue"},
    {"KelvoDicomDataUnknownData", "FenraDicomBinaryValue"},
    {"KelvoDicomDataOtherWord", "FenraDicomBinaryValue"},
    {"KelvoDicomDataOtherFloat", "FenraDicomBinaryValue"},
    {"KelvoDicomDataAttributeTag", "FenraDicomAttributeTag"},
    {"KelvoDicomDataElementValueString", "FenraDicomVRStringValue"},
    {"KelvoDicomDataElementValueText", "FenraDicomText"},
    {"KelvoDicomDataLongText", "FenraDicomText"},
    {"KelvoDicomDataShortText", "FenraDicomText"},
    {"KelvoDicomDataUnlimitedText", "FenraDicomText"},
    {"KelvoDicomDataCodeString", "FenraDicomCodeString"},
    {"KelvoDicomDataUID", "FenraDicomUID"},
    {"KelvoDicomDataAge", "FenraDicomAge"},
    {"KelvoDicomDataApplicationEntity", "FenraDicomApplicationEntity"},
    {"KelvoDicomDataLongString", "FenraDicomLongString"},
    {"KelvoDicomDataShortString", "FenraDicomShortString"},
    {"KelvoDicomDataPersonName", "FenraDicomPersonName"},
    {"KelvoDicomDataDate", "FenraDicomDate"},
    {"KelvoDicomDataTime", "FenraDicomTime"},
    {"KelvoDicomDataDateTime", "FenraDicomDateTime"},
    {"KelvoDicomIntegerString", "FenraDicomIntegerString"},
    {"KelvoDicomDecimalString", "FenraDicomDecimalString"},
    {"KelvoDicomDataNumber", "FenraDicomNumber"},
    {"KelvoDicomDataFloat", "FenraDicomNumber"},
    {"KelvoDicomDataDouble", "FenraDicomNumber"},
    {"KelvoDicomDataUnsignedLong", "FenraDicomNumber"},
    {"KelvoDicomDataSignedLong", "FenraDicomNumber"},
    {"KelvoDicomDataUnsignedShort", "FenraDicomNumber"},
    {"KelvoDicomDataSignedShort", "FenraDicomNumber"},
    {"KelvoDicomDataElement", "FenraDicomDataElement"},
    {"KelvoDicomDataItem", "FenraDicomItem"},
    {"KelvoDicomDataItemGroup", "FenraDicomItemSequence"},
    {"KelvoDicomDataSet", "FenraDicomDataSet"},
    {"KelvoDicomDataHeader", "FenraDicomHeader"},
    {"KelvoDicomDataFileSet", "FenraDicomFileSet"},
    {"KelvoDicomDataStudy", "FenraDicomStudy"},
    {"KelvoDicomDataPatient", "FenraDicomPatient"},
    {"KelvoDicomDataAcquisition", "FenraDicomAcquisition"},
    {"KelvoDicomDataImage", "FenraDicomImage"},
    {"KelvoDicomPixelLut", "FenraDicomPixelLut"},
    {"KelvoDicomDataImagePixel", "FenraDicomImagePixel"},
    {"KelvoDicomPixelData", "FenraDicomPixelData"},
    {"KelvoDicomImageIcon", "FenraDicomIcon"},
    {"KelvoDicomDocument", "FenraDicomDocument"},
    {"KelvoDicomDirectoryDocument", "FenraDicomDirectoryDocument"},
    {"KelvoDicomDataTree", "FenraDicomTree"},
    {nullptr, nullptr},
};

namespace {

constexpr size_t kToolkitPrefixLength = 5;

// The name past the toolkit prefix; a name too short to have one compares whole.
const char* pastPrefix(const char* name) {
    return std::strlen(name) > kToolkitPrefixLength ? name + kToolkitPrefixLength : name;
}

} // namespace

const char* FenraHostClassNameFor(const char* toolkitName) {
    if (!toolkitName) return nullptr;
    // Asked for every object handed to a script: the rows are sorted by name once (the first row
    // of a name ahead of the others) and searched by halves, without a table on the heap.
    constexpr size_t kRows = std::size(FenraClassesTable) - 1;
    static_assert(kRows <= UINT16_MAX);
    static const auto sorted = [] {
        std::array<uint16_t, kRows> order{};
        for (size_t i = 0; i < kRows; ++i)
            order[i] = uint16_t(i);
        std::stable_sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
            return std::strcmp(pastPrefix(FenraClassesTable[a].toolkitName),
                               pastPrefix(FenraClassesTable[b].toolkitName)) < 0;
        });
        return order;
    }();
    const char* wanted = pastPrefix(toolkitName);
    const auto it =
        std::lower_bound(sorted.begin(), sorted.end(), wanted, [](uint16_t row, const char* name) {
            return std::strcmp(pastPrefix(FenraClassesTable[row].toolkitName), name) < 0;
        });
    if (it == sorted.end() || std::strcmp(pastPrefix(FenraClassesTable[*it].toolkitName), wanted) != 0)
        return nullptr;
    return FenraClassesTable[*it].hostName;
}

FenraInstanceRecord* FenraInstanceRecordOf(REALobject object) {
    if (!object) return nullptr;
    return static_cast<FenraInstanceRecord*>(REALGetClassData(object, &FenraObjectDicomStubClass));
}

Kelvo_QTObj* FenraKelvoObjectForReading(REALobject object) {
    FenraInstanceRecord* record = FenraInstanceRecordOf(object);
    return record ? record->object : nullptr;
}

Kelvo_QTObj* FenraKelvoObjectInstance(REALobject object) {
    Kelvo_QTObj* o = FenraKelvoObjectForReading(object);
    // A value handed out as a view of its container's atoms becomes the copy it stands for
    // before anything but a plain read reaches it.
    if (o && o->isA("Kelvo_AtomContainer")) static_cast<Kelvo_AtomContainer*>(o)->unshare();
    return o;
}

REALobject FenraNewClassInstance(Kelvo_QTObj* object, uint8_t byRef) {
    if (!object) return nullptr;
    const char* hostName = FenraHostClassNameFor(object->qtObjName());
    if (!hostName) return nullptr;
    REALobject instance = REALnewInstance(hostName);
    if (!instance) return nullptr;
    FenraInstanceRecord* record = FenraInstanceRecordOf(instance);
    if (!record) {
        REALUnlockObject(instance);
        return nullptr;
    }
    record->object = object;
    record->byRef = byRef ? 1 : 0;
    return instance;
}

REALobject FenraWrapNewObject(Kelvo_QTObj* object) {
    std::unique_ptr<Kelvo_QTObj> made(object);
    REALobject instance = FenraNewClassInstance(object, 0);
    if (instance) (void)made.release();
    return instance;
}

void FenraRecordAdopt(FenraInstanceRecord& record, Kelvo_QTObj* object) {
    std::unique_ptr<Kelvo_QTObj> before(
        record.object && !record.byRef && record.object != object ? record.object : nullptr);
    record.object = object;
    record.byRef = 0;
}

bool FenraObjectIsValid(REALobject object) {
    Kelvo_QTObj* o = FenraKelvoObjectForReading(object);
    return o && o->qtObjIsValid();
}

void FenraNewClonedObject(REALobject self, REALobject other) {
    Kelvo_QTObj* source = FenraKelvoObjectInstance(other);
    FenraInstanceRecord* record = FenraInstanceRecordOf(self);
    if (!source || !record) return;
    Kelvo_QTObj* copy = source->clone();
    if (!copy) return;
    // A record that already owns an object gives it up rather than losing it; the source itself
    // is left alone, as another host object may still refer to it.
    if (record->object == source) record->object = nullptr;
    FenraRecordAdopt(*record, copy);
}

namespace {

Kelvo_Dictionary* dictionaryOf(REALobject self) {
    Kelvo_QTObj* o = FenraKelvoObjectForReading(self);
    if (!o || !o->isA("Kelvo_Dictionary")) return nullptr;
    return static_cast<Kelvo_Dictionary*>(o);
}

} // namespace

REALobject FenraDictionaryGetValue(REALobject self, RBInteger key) {
    Kelvo_Dictionary* dictionary = dictionaryOf(self);
    if (!dictionary) return nullptr;
    return FenraWrapNewObject(dictionary->getObjValueShared(key));
}

REALobject FenraDictionaryGetValueByRef(REALobject self, RBInteger key) {
    Kelvo_Dictionary* dictionary = dictionaryOf(self);
    if (!dictionary) return nullptr;
    return FenraNewClassInstance(dictionary->getObjValueByRef(key), 1);
}

void FenraDictionarySetValue(REALobject self, RBInteger key, REALobject object) {
    Kelvo_Dictionary* dictionary = dictionaryOf(self);
    if (dictionary) dictionary->unshare();
    if (!dictionary || !object) return;
    // An object that holds no usable value cannot be stored: the container keeps what it holds
    // and says so.
    if (!FenraObjectIsValid(object)) return fenra::refuse(dictionary);
    dictionary->setObjValue(key, FenraKelvoObjectInstance(object));
}
