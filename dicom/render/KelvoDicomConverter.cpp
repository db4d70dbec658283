// The converter base: sources, image-pixel parameters, notifier and transfer syntax.
#include "KelvoDicomConverter.h"

#include "KelvoDicomData.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomUtils.h"
#include "PlatformFiles.h"
#include "PlatformOwned.h"
#include "VUXDicomLib.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The I/O mode goes to the element writers as their flags.
static_assert(uint32_t(kDicomWriteImplicitVR) == kDicmIOImplicitVR &&
              uint32_t(kDicomWriteBigEndian) == kDicmIOSwap);

namespace {

constexpr int32_t kUnknownTransferSyntax = 301;
constexpr int32_t kUnreadableTransferSyntax = 350;
constexpr const char* kSecondaryCaptureImageStorage = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char* kMultiFrameGrayscaleByteSC = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr const char* kMultiFrameGrayscaleWordSC = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* kMultiFrameTrueColourSC = "1.2.840.10008.5.1.4.1.1.7.4";
constexpr const char* kExplicitVRLittleEndian = "1.2.840.10008.1.2.1";
constexpr const char* kCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kMRImageStorage = "1.2.840.10008.5.1.4.1.1.4";
constexpr const char* kPETImageStorage = "1.2.840.10008.5.1.4.1.1.128";
constexpr const char* kRTDoseStorage = "1.2.840.10008.5.1.4.1.1.481.2";
constexpr const char* kCRImageStorage = "1.2.840.10008.5.1.4.1.1.1";

// The multi-frame Secondary Capture classes (single bit, grey byte, grey word, true colour).
bool isMultiFrameSecondaryCapture(const std::string& uid) {
    return uid.size() == std::strlen(kSecondaryCaptureImageStorage) + 2 &&
           uid.compare(0, uid.size() - 2, kSecondaryCaptureImageStorage) == 0 && uid[uid.size() - 2] == '.' &&
           uid.back() >= '1' && uid.back() <= '4';
}

// What the converters need to know of a storage class: whether its objects hold frames of their
// own (a source of one keeps it), whether they describe their frames by functional groups (a
// per-frame and a shared sequence, both required: a file whose frames have no groups of their own
// cannot be one of them), and whether it is an ultrasound class, of one frame or of many.
enum ClassFact : unsigned { kHoldsFrames = 1, kFramesByGroups = 2, kUltrasound = 4, kOneFrame = 8 };

struct ClassFacts {
    const char* uid;
    unsigned facts;
};

constexpr ClassFacts kClassFacts[] = {
    {"1.2.840.10008.5.1.4.1.1.2.1", kHoldsFrames | kFramesByGroups},    // Enhanced CT
    {"1.2.840.10008.5.1.4.1.1.2.2", kHoldsFrames | kFramesByGroups},    // Legacy Converted Enhanced CT
    {"1.2.840.10008.5.1.4.1.1.3", kHoldsFrames | kUltrasound},          // Ultrasound Multi-frame (retired)
    {"1.2.840.10008.5.1.4.1.1.3.1", kHoldsFrames | kUltrasound},        // Ultrasound Multi-frame
    {"1.2.840.10008.5.1.4.1.1.4.1", kHoldsFrames | kFramesByGroups},    // Enhanced MR
    {"1.2.840.10008.5.1.4.1.1.4.3", kFramesByGroups},                   // Enhanced MR Color
    {"1.2.840.10008.5.1.4.1.1.4.4", kHoldsFrames | kFramesByGroups},    // Legacy Converted Enhanced MR
    {"1.2.840.10008.5.1.4.1.1.6", kUltrasound | kOneFrame},             // Ultrasound Image (retired)
    {"1.2.840.10008.5.1.4.1.1.6.1", kUltrasound | kOneFrame},           // Ultrasound Image
    {"1.2.840.10008.5.1.4.1.1.6.2", kHoldsFrames | kFramesByGroups},    // Enhanced US Volume
    {"1.2.840.10008.5.1.4.1.1.12.1", kHoldsFrames},                     // X-Ray Angiographic
    {"1.2.840.10008.5.1.4.1.1.12.1.1", kHoldsFrames | kFramesByGroups}, // Enhanced XA
    {"1.2.840.10008.5.1.4.1.1.12.2", kHoldsFrames},                     // X-Ray Radiofluoroscopic
    {"1.2.840.10008.5.1.4.1.1.12.2.1", kHoldsFrames | kFramesByGroups}, // Enhanced XRF
    {"1.2.840.10008.5.1.4.1.1.13.1.1", kFramesByGroups},                // X-Ray 3D Angiographic
    {"1.2.840.10008.5.1.4.1.1.13.1.2", kFramesByGroups},                // X-Ray 3D Craniofacial
    {"1.2.840.10008.5.1.4.1.1.13.1.3", kHoldsFrames | kFramesByGroups}, // Breast Tomosynthesis
    {"1.2.840.10008.5.1.4.1.1.13.1.4", kFramesByGroups},   // Breast Projection X-Ray, For Presentation
    {"1.2.840.10008.5.1.4.1.1.13.1.5", kFramesByGroups},   // Breast Projection X-Ray, For Processing
    {"1.2.840.10008.5.1.4.1.1.20", kHoldsFrames},          // Nuclear Medicine
    {"1.2.840.10008.5.1.4.1.1.30", kFramesByGroups},       // Parametric Map
    {"1.2.840.10008.5.1.4.1.1.66.4", kFramesByGroups},     // Segmentation
    {"1.2.840.10008.5.1.4.1.1.77.1.1.1", kHoldsFrames},    // Video Endoscopic
    {"1.2.840.10008.5.1.4.1.1.77.1.2.1", kHoldsFrames},    // Video Microscopic
    {"1.2.840.10008.5.1.4.1.1.77.1.4.1", kHoldsFrames},    // Video Photographic
    {"1.2.840.10008.5.1.4.1.1.77.1.5.1", kHoldsFrames},    // Ophthalmic Photography 8 Bit
    {"1.2.840.10008.5.1.4.1.1.77.1.5.2", kHoldsFrames},    // Ophthalmic Photography 16 Bit
    {"1.2.840.10008.5.1.4.1.1.77.1.5.4", kFramesByGroups}, // Ophthalmic Tomography
    {"1.2.840.10008.5.1.4.1.1.77.1.6", kFramesByGroups},   // VL Whole Slide Microscopy
    {"1.2.840.10008.5.1.4.1.1.128.1", kHoldsFrames | kFramesByGroups}, // Legacy Converted Enhanced PET
    {"1.2.840.10008.5.1.4.1.1.130", kHoldsFrames | kFramesByGroups},   // Enhanced PET
    {"1.2.840.10008.5.1.4.1.1.481.1", kHoldsFrames},                   // RT Image
    {"1.2.840.10008.5.1.4.1.1.481.2", kHoldsFrames},                   // RT Dose
};

bool classHas(const std::string& uid, unsigned facts) {
    for (const ClassFacts& c : kClassFacts)
        if (uid == c.uid) return (c.facts & facts) == facts;
    return false;
}

bool isSingleFrameUltrasoundClass(const std::string& uid) {
    return classHas(uid, kUltrasound | kOneFrame);
}
bool isUltrasoundClass(const std::string& uid) {
    return classHas(uid, kUltrasound);
}
bool isOtherMultiFrameClass(const std::string& uid) {
    return classHas(uid, kHoldsFrames);
}
bool describesFramesByGroups(const std::string& uid) {
    return classHas(uid, kFramesByGroups);
}

// A new UID under the library's root; empty when none could be made.
std::string newUID() {
    std::unique_ptr<char[]> made(
        DicmUtils_UIDCreate(VUX::VUXDCM::VUXDicomLibrary::defaultRootOrganization()));
    return made ? made.get() : "";
}

} // namespace

KelvoDicomConverter::KelvoDicomConverter() = default;

KelvoDicomConverter::KelvoDicomConverter(const KelvoDicomConverter& other) : Kelvo_QTObj(other) {
    if (other._notifier) _notifier.reset(static_cast<Kelvo_ProgressNotifier*>(other._notifier->clone()));
}

KelvoDicomConverter::~KelvoDicomConverter() = default;

bool KelvoDicomConverter::isA(const char* name) const {
    return Kelvo_QTObj::isA(name) || (name && std::strcmp(name, "KelvoDicomConverter") == 0);
}

void KelvoDicomConverter::takeSourcesOf(KelvoDicomConverter& other) {
    if (!other.qtObjIsValid()) return;
    setDataSource(other._dataSource.get());
    setDicomSource(other._dicomSource.get());
}

void KelvoDicomConverter::copy(Kelvo_QTObj& other) {
    reset();
    if (&other == this || !other.isA(qtObjName())) return;
    auto& converter = static_cast<KelvoDicomConverter&>(other);
    setDicomSource(converter._dicomSource.get());
    setDataSource(converter._dataSource.get());
}

void KelvoDicomConverter::defaultStatus() {
    reset();
    getDataParams();
}

void KelvoDicomConverter::reset() {
    _dataSource.reset();
    _dicomSource.reset();
    _params.reset();
    _notifier.reset();
    _xferID = 1;
}

void KelvoDicomConverter::getDataParams() {
    _params.reset();
    if (_dicomSource) {
        std::unique_ptr<Kelvo_QTObj> group(_dicomSource->getObjValue(0x0028));
        if (group && group->isA("KelvoDicomDataImagePixel")) {
            _params.reset(static_cast<KelvoDicomDataImagePixel*>(group.release()));
            return;
        }
    }
    _params = std::make_unique<KelvoDicomDataImagePixel>();
    _params->setUSValueProperty(0x0011, 512);
    _params->setUSValueProperty(0x0010, 512);
}

void KelvoDicomConverter::setDicomSource(KelvoDicomDataTree* tree) {
    // The tree may be a part of the source that goes now: it is cloned before.
    std::unique_ptr<KelvoDicomDataTree> previous = std::move(_dicomSource);
    _xferID = 1;
    _params.reset();
    if (tree && tree->qtObjIsValid()) {
        std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
        const std::string uid = DicomUtils_Trimmed(header ? header->getStringValueProperty(0x0010) : nullptr);
        const dicmXferSyntaxInfo* info = uid.empty() ? nullptr : DicmDict_XFerSyntax(uid.c_str());
        if (!info)
            _status = kUnknownTransferSyntax;
        else if (!(info->flags & kDicmXferReadable))
            _status = kUnreadableTransferSyntax;
        else if (writesSyntax(int32_t(info->id)))
            _xferID = int32_t(info->id);
        header.reset();
        _dicomSource.reset(static_cast<KelvoDicomDataTree*>(tree->clone()));
    }
    previous.reset();
    getDataParams();
}

bool KelvoDicomConverter::setDataSource(Kelvo_QTObj* object) {
    // The object may be the source that goes now: it is cloned before.
    std::unique_ptr<Kelvo_QTObj> previous = std::move(_dataSource);
    if (!checkDataSource(object)) return false;
    _dataSource.reset(object->clone());
    if (!_dataSource) _status = -108;
    return _dataSource != nullptr;
}

void KelvoDicomConverter::convert(FILE* file) {
    if (!_params || !file) {
        _status = -50;
        return;
    }
    // Writing into the source's own file would destroy what is being converted.
    if (isSourceFile(file)) {
        _status = -50;
        return;
    }
    // Without a DICOM source the file describes the data source itself as a new Secondary
    // Capture object, rather than a 512 x 512 grey picture that would drop what it holds.
    if (!_dicomSource && qtObjIsValid()) {
        getDataParams();
        _status = fitParamsToData();
        if (_status != 0) return;
        _dicomSource.reset(secondaryCaptureTree());
        if (!_dicomSource) {
            _status = -108;
            return;
        }
        _sourceMade = true;
    }
    // Writing fits the source's pixel description, class and groups to the samples written. The
    // next conversion (of other frames, maybe deeper) starts from the source as it was given, not
    // from the file written before: it is kept aside meanwhile.
    std::unique_ptr<KelvoDicomDataTree> given;
    if (!_sourceMade && _dicomSource) {
        try {
            given.reset(static_cast<KelvoDicomDataTree*>(_dicomSource->clone()));
        } catch (const std::bad_alloc&) {
        }
        if (!given) {
            _status = -108;
            return;
        }
    }
    const int32_t xferID = _xferID;
    const off_t start = ftello(file);
    writeData(file, getIOMode());
    if (_sourceMade) {
        _dicomSource.reset();
        _sourceMade = false;
    } else if (given) {
        _dicomSource = std::move(given);
        _params.reset();
        getDataParams();
        _xferID = xferID;
    }
    if (std::fflush(file) != 0 || std::ferror(file)) {
        if (_status == 0) _status = -36; // the platform's I/O error: a write that did not land
    }
    // A failed conversion leaves no half-written file behind.
    if (_status != 0 && start >= 0) {
        if (ftruncate(fileno(file), start) == 0) fseeko(file, start, SEEK_SET);
    }
}

void KelvoDicomConverter::convertToFile(const char* path) {
    if (!path || !path[0] || !_params) {
        _status = -50;
        return;
    }
    // A link stays a link: the file it points to is the one replaced.
    // A symbolic link is followed (or refused) by the safe file below.
    const std::string target = path;
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && _dicomSource && _dicomSource->Path()) {
        struct stat source {};
        if (::stat(_dicomSource->Path(), &source) == 0 && source.st_dev == existing.st_dev &&
            source.st_ino == existing.st_ino) {
            _status = -50;
            return;
        }
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        _status = -50; // a folder or a device is no file to replace
        return;
    }
    // Written beside the destination and put in place whole: a failed conversion leaves the
    // destination as it was.
    PlatformSafeFile output;
    FILE* file = output.open(target.c_str()) == noErr ? output.stream() : nullptr;
    if (!file) {
        _status = -50; // a destination that cannot be made is the converter's -50, as for no file
        return;
    }
    convert(file);
    if (_status != 0) {
        // A write the system refused answers its cause, not the step that noticed it.
        if (output.error() != 0) _status = output.error();
        output.abandon();
        return;
    }
    if (OSErr err = output.commit()) _status = err;
}

bool KelvoDicomConverter::isSourceFile(FILE* file) {
    if (!file || !_dicomSource || !_dicomSource->Path()) return false;
    struct stat stream {};
    struct stat source {};
    return ::fstat(fileno(file), &stream) == 0 && ::stat(_dicomSource->Path(), &source) == 0 &&
           stream.st_dev == source.st_dev && stream.st_ino == source.st_ino;
}

void KelvoDicomConverter::Callback(Kelvo_ProgressNotifier* notifier) {
    _notifier.reset(notifier ? static_cast<Kelvo_ProgressNotifier*>(notifier->clone()) : nullptr);
}

uint32_t KelvoDicomConverter::getIOMode() {
    if (!_dicomSource) return 0;
    std::unique_ptr<KelvoDicomDataHeader> header(_dicomSource->Header());
    if (!header) return 0;
    uint32_t mode = 0;
    if (header->Implicit()) mode |= kDicmIOImplicitVR;
    if (header->Swap()) mode |= kDicmIOSwap;
    return mode;
}

void KelvoDicomConverter::progress(double value, int32_t code) {
    if (_notifier) _notifier->Call(value, code);
}

void KelvoDicomConverter::writePixelDataHeader(FILE* file, uint32_t ioMode, const char* vr, uint32_t length) {
    dicomNodeDescRecord desc{0x7FE0, 0x0010, {vr[0], vr[1]}, {0, 0}, length};
    DicomUtils_WriteItemsContainerStart(file, int32_t(ioMode), desc);
}

void KelvoDicomConverter::defaultWindow() {
    if (_params->HasKey(0x1050) && _params->HasKey(0x1051)) return;
    const uint16_t stored = _params->getUSValueProperty(0x0101);
    if (stored < 1 || stored > 32) return;
    char centre[24], width[24];
    std::snprintf(centre, sizeof centre, "%lld", 1LL << (stored - 1));
    std::snprintf(width, sizeof width, "%lld", 1LL << stored);
    _params->setStringValueProperty(0x1050, centre);
    _params->setStringValueProperty(0x1051, width);
}

uint64_t KelvoDicomConverter::frameSize() {
    return uint64_t(_params->getUSValueProperty(0x0011)) * _params->getUSValueProperty(0x0010) *
           _params->PixelSamples() * (_params->getUSValueProperty(0x0100) / 8);
}

void KelvoDicomConverter::writeRows(FILE* file, const uint8_t* base, size_t rowBytes, size_t rowLength,
                                    size_t rows, bool swap, int shift, int sampleBytes) {
    std::vector<uint8_t> row(rowLength);
    for (size_t y = 0; y < rows; ++y) {
        std::memcpy(row.data(), base + y * rowBytes, rowLength);
        if (shift > 0 && sampleBytes == 1)
            for (uint8_t& v : row)
                v = uint8_t(v >> shift);
        else if (shift > 0)
            for (size_t at = 0; at + 1 < rowLength; at += 2) {
                uint16_t v = 0;
                std::memcpy(&v, &row[at], 2);
                v = uint16_t(v >> shift);
                std::memcpy(&row[at], &v, 2);
            }
        if (swap) DicmUtils_OWSwap(row.data(), uint32_t(rowLength));
        std::fwrite(row.data(), 1, rowLength, file);
    }
}

KelvoDicomDataTree* KelvoDicomConverter::secondaryCaptureTree() {
    std::unique_ptr<KelvoDicomDataTree> tree;
    if (makeOwned(tree) != noErr || !tree->qtObjIsValid()) return nullptr;
    const std::string study = newUID(), series = newUID();
    std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
    if (!header) header.reset(new (std::nothrow) KelvoDicomDataHeader());
    if (study.empty() || series.empty() || !header) return nullptr;
    header->XFerSyntax(kExplicitVRLittleEndian);
    header->setStringValueProperty(0x0002, kSecondaryCaptureImageStorage);
    tree->Header(header.get());
    header.reset();
    struct Value {
        uint16_t group, element;
        const char* text;
    };
    // The identifying elements a reader and an archive need; those the converter cannot know
    // (patient, dates, numbers) are present and empty.
    const Value values[] = {
        {0x0008, 0x0016, kSecondaryCaptureImageStorage},
        {0x0008, 0x0020, ""},
        {0x0008, 0x0030, ""},
        {0x0008, 0x0050, ""},
        {0x0008, 0x0060, "OT"},
        {0x0008, 0x0064, "WSD"},
        {0x0008, 0x0090, ""},
        {0x0010, 0x0010, ""},
        {0x0010, 0x0020, ""},
        {0x0010, 0x0030, ""},
        {0x0010, 0x0040, ""},
        {0x0020, 0x000D, study.c_str()},
        {0x0020, 0x000E, series.c_str()},
        {0x0020, 0x0010, ""},
        {0x0020, 0x0011, ""},
        {0x0020, 0x0013, ""},
        {0x0020, 0x0020, ""},
        {0x0020, 0x0060, ""},
    };
    for (size_t i = 0; i < std::size(values);) {
        KelvoDicomDataSet set(values[i].group);
        const uint16_t group = values[i].group;
        for (; i < std::size(values) && values[i].group == group; ++i)
            set.setStringValueProperty(values[i].element, values[i].text);
        tree->setObjValue(group, &set);
    }
    if (tree->Error() != 0) return nullptr;
    return tree.release();
}

KelvoDicomDataSet* KelvoDicomConverter::foundGroup(KelvoDicomDataTree& tree, uint16_t group) {
    std::unique_ptr<Kelvo_QTObj> found(tree.getObjValue(group));
    if (found && found->isA("KelvoDicomDataSet")) return static_cast<KelvoDicomDataSet*>(found.release());
    return nullptr;
}

KelvoDicomDataSet* KelvoDicomConverter::groupOf(KelvoDicomDataTree& tree, uint16_t group) {
    if (KelvoDicomDataSet* found = foundGroup(tree, group)) return found;
    return new (std::nothrow) KelvoDicomDataSet(group);
}

int32_t KelvoDicomConverter::describeOwnPixels(uint16_t columns, uint16_t rows, bool colour, bool deep) {
    _params->setUSValueProperty(0x0011, columns);
    _params->setUSValueProperty(0x0010, rows);
    _params->PhotoInterpretation(colour ? "RGB" : "MONOCHROME2");
    const uint16_t allocated = deep ? 16 : 8;
    _params->setUSValueProperty(0x0100, allocated);
    _params->setUSValueProperty(0x0101, allocated);
    _params->setUSValueProperty(0x0102, uint16_t(allocated - 1));
    _params->isTwoComplement(false);
    return _params->Error();
}

void KelvoDicomConverter::describeWrittenSamples(uint16_t samples, const char* photometric,
                                                 uint16_t allocated, bool keepStored) {
    // Bits Stored of samples of another width says nothing of these.
    uint16_t stored = _params->storedBits();
    if (!keepStored || stored == 0 || _params->getUSValueProperty(0x0100) != allocated) stored = allocated;
    _params->PixelSamples(samples);
    _params->PhotoInterpretation(photometric);
    _params->setUSValueProperty(0x0100, allocated);
    _params->setUSValueProperty(0x0101, stored);
    _params->setUSValueProperty(0x0102, uint16_t(stored - 1));
    _params->isTwoComplement(false);
    if (samples > 1)
        _params->PlanarConfiguration(0);
    else
        _params->RemoveKey(0x0006);
    // The range of the source's values (of the image, of the series), its padding value and its
    // palette were stored values of other pixels, maybe of another sign: over these samples they
    // would mark or colour the wrong ones.
    for (uint16_t element : {0x0106, 0x0107, 0x0108, 0x0109, 0x0120, 0x0121, 0x1101, 0x1102, 0x1103, 0x1199,
                             0x1201, 0x1202, 0x1203, 0x1221, 0x1222, 0x1223})
        _params->RemoveKey(element);
    // The source's ICC profile and colour space said what its own pixels' colours were; the
    // samples written are a movie's or an image's, which they do not describe.
    for (uint16_t element : {0x2000, 0x2002})
        _params->RemoveKey(element);
    // The samples are a picture's (brighter higher, over all the bits stored), not the source's
    // values: its rescale, windows, lookup tables and VOI function made a picture of those, and
    // over these they would show another one. A grey source that was rescaled (its class may ask
    // for a rescale) keeps the identity in its place, under the units it named (a CT's are
    // Hounsfield units where it names none); a lookup table's units are unspecified.
    const bool rescaled = _params->HasKey(0x1052) || _params->HasKey(0x1053) || _params->HasKey(0x3000);
    std::string units;
    if (_params->HasKey(0x1054))
        units = DicomUtils_Trimmed(_params->getStringValueProperty(0x1054));
    else if (_params->HasKey(0x3000))
        units = "US";
    for (uint16_t element : {0x1050, 0x1051, 0x1052, 0x1053, 0x1054, 0x1055, 0x1056, 0x3000, 0x3010})
        _params->RemoveKey(element);
    if (rescaled && samples == 1) {
        _params->setStringValueProperty(0x1052, "0");
        _params->setStringValueProperty(0x1053, "1");
        if (!units.empty()) _params->setStringValueProperty(0x1054, units.c_str());
    }
}

int32_t KelvoDicomConverter::describePresentation() {
    std::unique_ptr<KelvoDicomDataSet> found(foundGroup(*_dicomSource, 0x2050));
    if (!found) return 0;
    KelvoDicomDataSet* presentation = found.get();
    if (!presentation->HasKey(0x0010) && !presentation->HasKey(0x0020)) return 0;
    // The grey samples written are shown as they stand, brighter higher: a source's inverse shape
    // or table would show them as a negative, or through its own curve. Colour has none.
    presentation->RemoveKey(0x0010);
    if (presentation->HasKey(0x0020) && _params->PixelSamples() == 1)
        presentation->setStringValueProperty(0x0020, "IDENTITY");
    else
        presentation->RemoveKey(0x0020);
    _dicomSource->setObjValue(0x2050, presentation);
    return _dicomSource->Error();
}

int KelvoDicomConverter::storedShift() {
    return _params->getUSValueProperty(0x0100) - _params->storedBits();
}

void KelvoDicomConverter::fillFrameSize(int32_t width, int32_t height) {
    if (_params->getUSValueProperty(0x0011) == 0 && width > 0 && width <= 0xFFFF)
        _params->setUSValueProperty(0x0011, uint16_t(width));
    if (_params->getUSValueProperty(0x0010) == 0 && height > 0 && height <= 0xFFFF)
        _params->setUSValueProperty(0x0010, uint16_t(height));
}

std::string KelvoDicomConverter::decimalString(double value) {
    char text[40] = {};
    for (int precision = 16; precision > 0; --precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strlen(text) <= 16) break;
    }
    return text;
}

int32_t KelvoDicomConverter::writeAttributes(FILE* file, uint32_t) {
    if (!_dicomSource) {
        _status = -50;
        return _status;
    }
    // The file written is a new object: archives take two files of one SOP Instance UID for one
    // object and keep only one of them. Its study and series stay the source's.
    const std::string uid = newUID();
    if (uid.empty()) {
        _status = -50;
        return _status;
    }
    if (std::unique_ptr<KelvoDicomDataSet> identification(groupOf(*_dicomSource, 0x0008)); identification) {
        identification->setStringValueProperty(0x0018, uid.c_str());
        _dicomSource->setObjValue(0x0008, identification.get());
    }
    if (std::unique_ptr<KelvoDicomDataHeader> header(_dicomSource->Header()); header) {
        header->setStringValueProperty(0x0003, uid.c_str());
        // The file names the syntax its pixels are written in, which is the source's only where
        // the converter encodes that one. A syntax nobody knows stays, and the writer refuses it.
        const std::string own = DicomUtils_Trimmed(header->getStringValueProperty(0x0010));
        const char* written = DicmDict_XFerSyntaxUIDByIndex(_xferID);
        if (own != written && DicmDict_XFerSyntax(own.c_str())) header->XFerSyntax(written);
        _dicomSource->Header(header.get());
    }
    if (const int32_t status = describePresentation(); status != 0) {
        _status = status;
        return _status;
    }
    if (fitStorageClass() != 0) return _status;
    dropOtherFrameVectors();
    // The source's own pixel data would stand beside the element written after the tree: its
    // integer, float and double float pixels (readers refuse a file with more than one) and the
    // offset table of its fragments.
    if (std::unique_ptr<KelvoDicomDataSet> pixels(foundGroup(*_dicomSource, 0x7FE0)); pixels) {
        bool held = false;
        for (uint16_t element : {0x0001, 0x0002, 0x0008, 0x0009, 0x0010})
            if (pixels->HasKey(element)) {
                pixels->RemoveKey(element);
                held = true;
            }
        if (held) _dicomSource->setObjValue(0x7FE0, pixels.get());
    }
    // Digital signatures and trailing padding would come before the pixel data appended after
    // the tree, out of tag order; they cannot describe the new file anyway.
    _dicomSource->RemoveKey(0xFFFA);
    _dicomSource->RemoveKey(0xFFFC);
    _dicomSource->setObjValue(0x0028, _params.get());
    _dicomSource->flushToBinary(file, nullptr);
    _status = _dicomSource->Error();
    return _status;
}

const char* KelvoDicomConverter::multiFrameSecondaryCapture() {
    const uint16_t samples = _params->PixelSamples();
    const uint16_t allocated = _params->getUSValueProperty(0x0100);
    const uint16_t stored = _params->getUSValueProperty(0x0101);
    const uint16_t high = _params->getUSValueProperty(0x0102);
    if (_params->isTwoComplement() || high + 1 != stored) return nullptr;
    const std::string photometric = DicomUtils_Trimmed(_params->PhotoInterpretation());
    if (samples == 1 && photometric == "MONOCHROME2") {
        if (allocated == 8 && stored == 8) return kMultiFrameGrayscaleByteSC;
        if (allocated == 16 && stored >= 9 && stored <= 16) return kMultiFrameGrayscaleWordSC;
        return nullptr;
    }
    if (samples == 3 && allocated == 8 && stored == 8 && photometric != "PALETTE COLOR")
        return kMultiFrameTrueColourSC;
    return nullptr;
}

int32_t KelvoDicomConverter::describeMultiFrameSecondaryCapture() {
    // Whether the frames carry annotation that identifies the patient. The converter cannot see
    // text drawn into a picture from outside (screen captures show names), so a source that does
    // not say is taken to have some: de-identification then looks at the pixels too.
    if (!_params->HasKey(0x0301)) _params->setStringValueProperty(0x0301, "YES");
    std::unique_ptr<KelvoDicomDataSet> presentation(groupOf(*_dicomSource, 0x2050));
    if (!presentation) return -108;
    int32_t status = 0;
    if (_params->PixelSamples() == 1) {
        // Grey values are presentation values as they stand: an identity rescale and
        // presentation LUT (a source's own described its values, not these).
        _params->setStringValueProperty(0x1052, "0");
        _params->setStringValueProperty(0x1053, "1");
        _params->setStringValueProperty(0x1054, "US");
        if (!presentation->HasKey(0x0020)) {
            presentation->setStringValueProperty(0x0020, "IDENTITY");
            _dicomSource->setObjValue(0x2050, presentation.get());
            status = _dicomSource->Error();
        }
    } else {
        // True colour frames have neither a rescale, a window nor a presentation LUT: what a
        // source of grey or of another class said of them does not describe these samples.
        for (uint16_t element : {0x1050, 0x1051, 0x1052, 0x1053, 0x1054, 0x1055, 0x3010})
            _params->RemoveKey(element);
        if (presentation->HasKey(0x0020)) {
            presentation->RemoveKey(0x0020);
            _dicomSource->setObjValue(0x2050, presentation.get());
            status = _dicomSource->Error();
        }
    }
    return status;
}

bool KelvoDicomConverter::hasFunctionalGroups(const std::string& own) {
    std::unique_ptr<KelvoDicomDataSet> groups(foundGroup(*_dicomSource, 0x5200));
    if (groups && (groups->HasKey(0x9229) || groups->HasKey(0x9230))) return true;
    // A source of such a class that lacks its groups (real files do) describes its frames by them
    // all the same: kept, its class would ask the file written for groups it has not got.
    return describesFramesByGroups(own);
}

bool KelvoDicomConverter::dropFunctionalGroups(const std::string& own, KelvoDicomDataSet& identification,
                                               KelvoDicomDataSet& relationship) {
    if (!hasFunctionalGroups(own)) return false;
    // Functional groups describe the source's frames one by one (and all together): position,
    // orientation, timing, derivation of frames that are not the ones written. They go with the
    // dimensions that index them.
    _dicomSource->RemoveKey(0x5200);
    if (relationship.HasKey(0x9221) || relationship.HasKey(0x9222) || relationship.HasKey(0x9311)) {
        for (uint16_t element : {0x9221, 0x9222, 0x9311})
            relationship.RemoveKey(element);
        _dicomSource->setObjValue(0x0020, &relationship);
    }
    // The series and studies of the instances that the groups referred to (the images a
    // segmentation was derived from): where no reference is left in the data set they name
    // nothing the file refers to, which readers refuse.
    const bool referencesLeft =
        identification.HasKey(0x1140) || identification.HasKey(0x114A) || identification.HasKey(0x2112);
    if (!referencesLeft && (identification.HasKey(0x1115) || identification.HasKey(0x1200))) {
        identification.RemoveKey(0x1115);
        identification.RemoveKey(0x1200);
        _dicomSource->setObjValue(0x0008, &identification);
    }
    return true;
}

void KelvoDicomConverter::dropOtherFrameVectors() {
    const int32_t frames = std::max<int32_t>(_params->FramesCount(), 1);
    auto drop = [&](uint16_t groupNumber, std::initializer_list<uint16_t> elements) {
        std::unique_ptr<KelvoDicomDataSet> found(foundGroup(*_dicomSource, groupNumber));
        if (!found) return;
        KelvoDicomDataSet* group = found.get();
        bool changed = false;
        for (uint16_t element : elements) {
            if (!group->HasKey(element)) continue;
            std::unique_ptr<KelvoDicomDataNode> vector(group->getDataValueProperty(element));
            if (vector && vector->valueCount() == frames) continue;
            group->RemoveKey(element);
            changed = true;
        }
        if (changed) _dicomSource->setObjValue(groupNumber, group);
    };
    // Energy window, detector, phase, rotation, R-R interval, time slot, slice, angular view and
    // time slice vectors: one value a frame, of the source's frames. A vector of another length
    // would index frames the file does not hold.
    drop(0x0054, {0x0010, 0x0020, 0x0030, 0x0050, 0x0060, 0x0070, 0x0080, 0x0090, 0x0100});
    // The offsets of a dose grid's frames, which many frames step through (the Frame Increment
    // Pointer then names Frame Time); one frame keeps what its pointer names.
    if (frames > 1) drop(0x3004, {0x000C});
}

bool KelvoDicomConverter::sourceDescribesWrittenPixels() {
    std::unique_ptr<Kelvo_QTObj> found(_dicomSource->getObjValue(0x0028));
    bool same = false;
    if (found && found->isA("KelvoDicomDataImagePixel")) {
        auto* own = static_cast<KelvoDicomDataImagePixel*>(found.get());
        same = own->PixelSamples() == _params->PixelSamples() &&
               own->getUSValueProperty(0x0100) == _params->getUSValueProperty(0x0100);
    }
    return same;
}

std::string KelvoDicomConverter::sourceClass(KelvoDicomDataSet& identification,
                                             KelvoDicomDataHeader& header) {
    std::string own = DicomUtils_Trimmed(identification.getStringValueProperty(0x0016));
    if (own.empty()) own = DicomUtils_Trimmed(header.getStringValueProperty(0x0002));
    return own;
}

bool KelvoDicomConverter::classTakesWrittenPixels(const std::string& uid) {
    const uint16_t samples = _params->PixelSamples();
    const uint16_t allocated = _params->getUSValueProperty(0x0100);
    const uint16_t stored = _params->getUSValueProperty(0x0101);
    const std::string photometric = DicomUtils_Trimmed(_params->PhotoInterpretation());
    const bool grey = samples == 1 && (photometric == "MONOCHROME1" || photometric == "MONOCHROME2");
    if (uid == kCTImageStorage) return grey && allocated == 16 && stored >= 12 && stored <= 16;
    if (uid == kMRImageStorage) return grey && allocated == 16;
    if (uid == kPETImageStorage) return grey && allocated == 16 && stored == 16;
    if (uid == kRTDoseStorage)
        return samples == 1 && photometric == "MONOCHROME2" && (allocated == 16 || allocated == 32) &&
               stored == allocated;
    // Ultrasound pictures, grey or colour, are of 8 bits (16 only through a palette, which the
    // converters do not write); computed radiographs are grey.
    if (isUltrasoundClass(uid)) return allocated == 8 && stored == 8;
    if (uid == kCRImageStorage) return grey;
    return true;
}

bool KelvoDicomConverter::takesMultiFrameSecondaryCapture(int32_t frames) {
    if (frames <= 1 || !_dicomSource) return frames > 1;
    std::unique_ptr<KelvoDicomDataSet> identification(groupOf(*_dicomSource, 0x0008));
    std::unique_ptr<KelvoDicomDataHeader> header(_dicomSource->Header());
    if (!identification || !header) return true;
    const std::string own = sourceClass(*identification, *header);
    return hasFunctionalGroups(own) || !isOtherMultiFrameClass(own) || !classTakesWrittenPixels(own);
}

int32_t KelvoDicomConverter::fitStorageClass() {
    std::unique_ptr<KelvoDicomDataSet> identification(groupOf(*_dicomSource, 0x0008));
    std::unique_ptr<KelvoDicomDataSet> relationship(groupOf(*_dicomSource, 0x0020));
    std::unique_ptr<KelvoDicomDataHeader> header(_dicomSource->Header());
    int32_t status = identification && relationship && header ? 0 : -108;
    std::string own, chosen;
    if (status == 0) {
        own = sourceClass(*identification, *header);
        chosen = own;
        const bool secondaryCapture =
            own == kSecondaryCaptureImageStorage || isMultiFrameSecondaryCapture(own);
        if (dropFunctionalGroups(own, *identification, *relationship)) {
            // The classes that describe their frames by functional groups cannot do without
            // them: a Secondary Capture class holds the frames written.
            const char* fit = _params->FramesCount() > 1 ? multiFrameSecondaryCapture() : nullptr;
            chosen = fit ? fit : kSecondaryCaptureImageStorage;
        } else if (isOtherMultiFrameClass(own) && classTakesWrittenPixels(own)) {
            // The source's class holds frames of its own.
        } else if (_params->FramesCount() > 1 || isMultiFrameSecondaryCapture(own)) {
            // A class of one frame cannot hold many: the multi-frame Secondary Capture class that
            // takes the written samples (the converters write no others over many frames). One
            // frame of samples none of them takes keeps the Secondary Capture class.
            const char* fit = multiFrameSecondaryCapture();
            chosen = fit ? fit : kSecondaryCaptureImageStorage;
        } else if (!own.empty() && !secondaryCapture &&
                   (!sourceDescribesWrittenPixels() || !classTakesWrittenPixels(own))) {
            // One frame of samples the source's own class was not made for (colour where it was
            // grey, 8 bits where it had 16, or where a program made its image pixel group
            // describe such samples): Secondary Capture allows them.
            chosen = kSecondaryCaptureImageStorage;
        }
    }
    // A Secondary Capture picture that is rescaled (to the identity, where its source was) says
    // what the rescaled values are, which a source of another class need not have said: here
    // they are unspecified.
    if (status == 0 && chosen == kSecondaryCaptureImageStorage && !_params->HasKey(0x1054) &&
        (_params->HasKey(0x1052) || _params->HasKey(0x1053)))
        _params->setStringValueProperty(0x1054, "US");
    if (status == 0 && chosen != own) {
        identification->setStringValueProperty(0x0016, chosen.c_str());
        header->setStringValueProperty(0x0002, chosen.c_str());
        // What a Secondary Capture class asks for that a source of another class may not give:
        // how the picture was made (on a workstation), and the patient's orientation (empty: not
        // known), which the source's own image plane stood for.
        if (!identification->HasKey(0x0064)) identification->setStringValueProperty(0x0064, "WSD");
        if (!relationship->HasKey(0x0020)) {
            relationship->setStringValueProperty(0x0020, "");
            _dicomSource->setObjValue(0x0020, relationship.get());
            status = _dicomSource->Error();
        }
        if (status == 0) {
            _dicomSource->setObjValue(0x0008, identification.get());
            status = _dicomSource->Error();
        }
        if (status == 0) _dicomSource->Header(header.get());
    }
    if (status == 0 && isMultiFrameSecondaryCapture(chosen)) status = describeMultiFrameSecondaryCapture();
    // The single-frame ultrasound class asks a file that counts its frames for the pointer that
    // steps through them: its one frame is not counted.
    if (status == 0 && isSingleFrameUltrasoundClass(chosen) && _params->FramesCount() == 1)
        _params->RemoveKey(0x0008);
    if (status == 0) status = describePixelPresentation(*identification, chosen);
    if (status != 0) _status = status;
    return status;
}

int32_t KelvoDicomConverter::describePixelPresentation(KelvoDicomDataSet& identification,
                                                       const std::string& storageClass) {
    if (!identification.HasKey(0x9205)) return 0;
    // Pixel Presentation says how the source's pixels were meant to be shown (COLOR: grey through
    // a palette that the written samples no longer carry). Secondary Capture classes have none;
    // another class says what the samples written are: grey without a palette, or true colour.
    if (storageClass == kSecondaryCaptureImageStorage || isMultiFrameSecondaryCapture(storageClass))
        identification.RemoveKey(0x9205);
    else
        identification.setStringValueProperty(0x9205,
                                              _params->PixelSamples() == 1 ? "MONOCHROME" : "TRUE_COLOR");
    _dicomSource->setObjValue(0x0008, &identification);
    return _dicomSource->Error();
}
