// The DICOM Part 10 writer and the DICOMDIR writer, and the tree's binary output.
//
// Cost: O(n + bytes written) for n elements. Each group is written once, in order; its size is
// computed once, O(group), when a group length is asked for or a value came from a file; items
// and sequences are written with undefined lengths, so no level is sized again. Values left in
// their source file are checked before the first byte and copied 2 MB at a time. A DICOMDIR of
// r records adds O(r log r): the records' file positions and the offsets to patch are sorted, and
// the offsets are patched in place a 1 MB window at a time.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomRecordStarts.h"
#include "KelvoDicomStream.h"
#include "KelvoDicomUtils.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformFiles.h"
#include "PlatformOwned.h"

#include <algorithm>
#include <climits>
#include <map>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kExplicitLittleEndian = "1.2.840.10008.1.2.1";

// The levels of the directory record hierarchy: what a record of each type may be found under.
// Leaves never take children of their own (PRIVATE records aside, which are never linked: their
// place in the hierarchy cannot be told from the order of the records).
struct RecordLevel {
    const char* type;
    int level;
    bool leaf;
};

const RecordLevel kRecordLevels[] = {
    // Root directory entity.
    {"PATIENT", 0, false},
    {"HANGING PROTOCOL", 0, true},
    {"PALETTE", 0, true},
    {"IMPLANT", 0, true},
    {"IMPLANT ASSY", 0, true},
    {"IMPLANT GROUP", 0, true},
    {"TOPIC", 0, false},
    {"PRINT QUEUE", 0, false},
    {"FILM SESSION", 0, false},
    // Under a patient (or a film session).
    {"STUDY", 1, false},
    {"HL7 STRUC DOC", 1, true},
    {"VISIT", 1, true},
    {"FILM BOX", 1, false},
    // Under a study (or a film box).
    {"SERIES", 2, false},
    {"STUDY COMPONENT", 2, true},
    {"RESULTS", 2, false},
    {"IMAGE BOX", 2, true},
    // Under a series (or results).
    {"IMAGE", 3, true},
    {"RT DOSE", 3, true},
    {"RT STRUCTURE SET", 3, true},
    {"RT PLAN", 3, true},
    {"RT TREAT RECORD", 3, true},
    {"PRESENTATION", 3, true},
    {"WAVEFORM", 3, true},
    {"SR DOCUMENT", 3, true},
    {"KEY OBJECT DOC", 3, true},
    {"SPECTROSCOPY", 3, true},
    {"RAW DATA", 3, true},
    {"REGISTRATION", 3, true},
    {"FIDUCIAL", 3, true},
    {"ENCAP DOC", 3, true},
    {"VALUE MAP", 3, true},
    {"STEREOMETRIC", 3, true},
    {"PLAN", 3, true},
    {"MEASUREMENT", 3, true},
    {"SURFACE", 3, true},
    {"SURFACE SCAN", 3, true},
    {"TRACT", 3, true},
    {"ASSESSMENT", 3, true},
    {"RADIOTHERAPY", 3, true},
    {"ANNOTATION", 3, true},
    {"OVERLAY", 3, true},
    {"MODALITY LUT", 3, true},
    {"VOI LUT", 3, true},
    {"CURVE", 3, true},
    {"STORED PRINT", 3, true},
    {"INTERPRETATION", 3, true},
};

const RecordLevel* recordLevel(const char* type) {
    const std::string name = DicomUtils_Trimmed(type);
    for (const RecordLevel& r : kRecordLevels)
        if (name == r.type) return &r;
    return nullptr;
}

// An element whose value stayed in its source file, as the reader described it.
struct MediaSource {
    std::string path;
    QTAtom atom = 0;
    qtAtomNodeHeader header{};
    bool hasSyntax = false;
    uint32_t syntax = 0;
    uint16_t group = 0;
};

// Every element of the container (at any depth) whose value is to be copied from a file.
void collectMediaSources(QTAtomContainer c, QTAtom parent, uint16_t group, std::vector<MediaSource>& out) {
    QTAtom child = 0;
    while (QTNextChildAnyType(c, parent, child, &child) == noErr && child) {
        const QTAtomType type = DicmUtils_AtomType(c, child);
        if (type == kDicomGroupAtom) {
            collectMediaSources(c, child, DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child)), out);
        } else if (type == kDicomSequenceAtom || type == kDicomItemAtom) {
            collectMediaSources(c, child, group, out);
        } else if (type == kDicomElementAtom) {
            // Values put into the tree in memory are written from there. Most elements name no
            // file at all: one look for it tells, before anything else is asked.
            const QTAtom file = QTFindChildByIndex(c, child, kDicomMediaFileAtom, 1, nullptr);
            if (!file || QTFindChildByIndex(c, child, kDicomInMemoryPixelsAtom, 1, nullptr)) continue;
            const QTAtom data = QTFindChildByIndex(c, child, kDicomNodeDataAtom, 1, nullptr);
            if (data && QTCountChildrenOfType(c, data, kDicomNodeValueAtom) > 0) continue;
            MediaSource m;
            m.atom = child;
            int32_t size = 0;
            Ptr p = nullptr;
            if (QTGetAtomDataPtr(c, file, &size, &p) == noErr && p && size > 0)
                m.path.assign(p, strnlen(p, size_t(size)));
            int32_t status = 0;
            DicmUtils_NodeInfo(m.header, c, child, status);
            if (QTAtom code = QTFindChildByIndex(c, child, kDicomMediaSyntaxAtom, 1, nullptr)) {
                size = 0;
                p = nullptr;
                if (QTGetAtomDataPtr(c, code, &size, &p) == noErr && p && size == 4) {
                    std::memcpy(&m.syntax, p, 4);
                    m.hasSyntax = true;
                }
            }
            m.group = group;
            out.push_back(std::move(m));
        }
    }
}

// For a value of a defined length in a file whose identity the tree noted: whether that file is
// still there, readable, unchanged and holding the whole value, told from the file's status alone
// (the file is opened only when the value is copied). 0 when it is, else the status that opening
// it would answer (100, or 303 for another or a changed file). -1 when the status cannot tell.
int32_t checkedWithoutOpening(QTAtomContainer c, const MediaSource& m) {
    if (m.header.length == kDicomUndefinedLength || m.path.empty()) return -1;
    DicomMediaFileIdentity then{};
    if (DicmUtils_KnownMediaFileIdentity(c, m.atom, then) != 1) return -1;
    struct stat st {};
    if (::stat(m.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::faccessat(AT_FDCWD, m.path.c_str(), R_OK, AT_EACCESS) != 0)
        return -1; // what opening it answers, and why, is left to opening it
    if (!(then == DicmUtils_MediaFileIdentity(st))) return kKelvoElementUnreadable;
    const int64_t size = int64_t(st.st_size);
    const bool whole = m.header.valuePosition >= 0 && m.header.valuePosition <= size &&
                       int64_t(m.header.length) <= size - m.header.valuePosition;
    return whole ? 0 : kKelvoElementUnreadable;
}

// Whether the whole value of an element that stays in its file is still there: a defined length
// inside the file, or items up to the sequence delimiter (always little endian).
bool valueIsWhole(FILE* f, const qtAtomNodeHeader& h) {
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0) return false;
    const int64_t size = int64_t(st.st_size);
    if (h.valuePosition < 0 || h.valuePosition > size) return false;
    if (h.length != kDicomUndefinedLength) return int64_t(h.length) <= size - h.valuePosition;
    int64_t at = h.valuePosition;
    while (size - at >= 8) {
        uint8_t b[8];
        if (fseeko(f, off_t(at), SEEK_SET) != 0 || std::fread(b, 1, 8, f) != 8) return false;
        const uint16_t group = platform::loadLE16(b), element = platform::loadLE16(b + 2);
        const uint32_t length = platform::loadLE32(b + 4);
        if (group != 0xFFFE) return false;
        if (element == 0xE0DD) return true;
        if (element != 0xE000 || length == kDicomUndefinedLength || int64_t(length) > size - at - 8)
            return false;
        at += 8 + int64_t(length);
    }
    return false;
}

void store16(uint8_t* b, uint16_t v, bool big) {
    big ? platform::storeBE16(b, v) : platform::storeLE16(b, v);
}

void store32(uint8_t* b, uint32_t v, bool big) {
    big ? platform::storeBE32(b, v) : platform::storeLE32(b, v);
}

// The bytes a data set writes for its elements before `element` (group length excluded). They
// are written in the order they are held, which for a set read from a file is the file's order,
// not always the tags' order: what comes before is what is held before.
uint64_t sizeBefore(KelvoDicomDataSet& set, uint16_t element, uint32_t flags) {
    KelvoDicomDataSet prefix(set);
    if (std::unique_ptr<KelvoDicomDataNode> keys(prefix.getKeys()); keys) {
        bool reached = false;
        for (int32_t i = 0; i < keys->valueCount(); ++i) {
            const uint16_t key = keys->usValue(i);
            reached = reached || key == element;
            if (key != 0 && reached) prefix.RemoveKey(key);
        }
    }
    return prefix.binaryContentSize(flags);
}

// Whether two nodes hold the same values, byte for byte.
bool sameValues(KelvoDicomDataNode& a, KelvoDicomDataNode& b) {
    const int32_t n = a.valueCount();
    if (n != b.valueCount() || std::strcmp(a.VR(), b.VR()) != 0) return false;
    for (int32_t i = 0; i < n; ++i) {
        OwnedHandle x(a.Value(i)), y(b.Value(i));
        if (!x || !y || GetHandleSize(x.get()) != GetHandleSize(y.get()) ||
            std::memcmp(*x.get(), *y.get(), size_t(GetHandleSize(x.get()))) != 0)
            return false;
    }
    return true;
}

// Elements of group 0x0002 that a program put into the data set belong to the meta group, which
// is written from the header: each one goes there. The group length is written fresh; an element
// the header holds with other values, or a sequence, cannot be written once, and is refused
// rather than dropped.
int32_t takeMetaElements(const KelvoDicomDataTree& tree, KelvoDicomDataHeader& header) {
    QTAtomContainer c = tree.Dictionary();
    const QTAtom group = QTFindChildByID(c, 0, kDicomGroupAtom, 0x0002, nullptr);
    if (!group) return 0;
    KelvoDicomDataSet set(c, group, KelvoAtomView::borrowed);
    QTAtom child = 0;
    while (QTNextChildAnyType(c, group, child, &child) == noErr && child) {
        const QTAtomType type = DicmUtils_AtomType(c, child);
        const uint16_t element = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child));
        if (type == kDicomSequenceAtom) return paramErr;
        if (type != kDicomElementAtom || element == 0) continue;
        KelvoDicomDataNode theirs;
        set.getProperty(element, theirs);
        if (!theirs.qtObjIsValid()) return paramErr;
        if (!header.HasKey(element)) {
            header.setProperty(element, theirs.VR(), theirs);
            if (!header.HasKey(element)) return header.Error() != 0 ? header.Error() : int32_t(paramErr);
            continue;
        }
        KelvoDicomDataNode ours;
        header.getProperty(element, ours);
        if (!sameValues(ours, theirs)) return paramErr;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The stream

bool KelvoDicomOutputFileBinary::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomOutputFile::isA(name) || std::strcmp(name, "KelvoDicomOutputFileBinary") == 0;
}

void KelvoDicomOutputFileBinary::defaultStatus() {
    KelvoDicomOutputFile::defaultStatus();
    _useGroupLength = false;
}

// Checks what the tree asks for before a byte is written: the pixel and waveform data that stay
// in their files must still be there whole, and must be writable in the header's transfer
// syntax. Notes the files they come from in `sources`.
int32_t KelvoDicomOutputFileBinary::prepare(const KelvoDicomDataTree& tree, std::vector<std::string>& sources,
                                            std::unique_ptr<KelvoDicomDataHeader>& header) {
    sources.clear();
    if (tree.Path()) sources.push_back(tree.Path());
    header.reset(tree.Header());
    if (!header) return kKelvoNothingToWorkOn;
    if (const int32_t refused = takeMetaElements(tree, *header)) return refused;
    char sop[80] = {};
    header->getStringValueProperty(0x0002, sop, sizeof sop);
    if (DicomUtils_IsFileDicomDirectory(DicomUtils_Trimmed(sop).c_str()) &&
        !tree.isA("KelvoDicomDirectoryDocument"))
        return kKelvoWrongType; // only a directory document holds directory records
    char uid[80] = {};
    header->getStringValueProperty(0x0010, uid, sizeof uid);
    const std::string outputSyntax = DicomUtils_Trimmed(uid);
    const dicmXferSyntaxInfo* output = DicmDict_XFerSyntax(outputSyntax.c_str());
    // Values are never deflated here, nor written in a syntax nobody can read back.
    if (!output || outputSyntax == "1.2.840.10008.1.2.1.99" || outputSyntax == "1.2.840.10008.1.2.4.95")
        return kDicomUnknownSyntax;
    const bool outputEncapsulated = (output->flags & kDicmXferEncapsulated) != 0;

    std::vector<MediaSource> media;
    collectMediaSources(tree.Dictionary(), 0, 0, media);
    for (const MediaSource& m : media) {
        const bool encapsulated = m.header.length == kDicomUndefinedLength;
        // Encapsulated frames stay in the syntax they were compressed with; native samples
        // cannot stand in for compressed ones.
        if (encapsulated && (!m.hasSyntax || m.syntax != output->id)) return paramErr;
        if (!encapsulated && m.group == 0x7FE0 && outputEncapsulated) return paramErr;
        if (const int32_t checked = checkedWithoutOpening(tree.Dictionary(), m); checked >= 0) {
            if (checked != 0) return checked;
            sources.push_back(m.path);
            continue;
        }
        int32_t status = 0;
        OwnedFile f(DicmUtils_OpenMediaFile(tree.Dictionary(), m.atom, m.path.c_str(), status));
        if (!f) return status; // gone, or no longer the file the tree was read from
        if (!valueIsWhole(f.get(), m.header)) return kKelvoElementUnreadable;
        sources.push_back(m.path);
    }
    return 0;
}

void KelvoDicomOutputFileBinary::write(const KelvoDicomDataTree& tree) {
    _replacesASource = false;
    if (!qtObjIsValid()) {
        _status = kKelvoMediaMissing;
        return;
    }
    if (!tree.qtObjIsValid()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    if (tree.readError() != 0) {
        _status = tree.readError(); // what could not be read is not written as if it were whole
        return;
    }
    std::vector<std::string> sources;
    std::unique_ptr<KelvoDicomDataHeader> header;
    if (int32_t refused = prepare(tree, sources, header)) {
        _status = refused;
        return;
    }
    // Before the file is replaced: afterwards its path names what was written.
    for (size_t i = tree.Path() ? 1 : 0; i < sources.size() && !_replacesASource; ++i)
        _replacesASource = PlatformSameFile(sources[i].c_str(), pathText());
    open();
    if (isActive()) {
        _header = std::move(header); // the tree's, copied once for this write
        if (_header && _header->qtObjIsValid()) writeTree(tree);
    }
    int32_t status = _status;
    close();
    if (_status == 0) _status = status;
}

void KelvoDicomOutputFileBinary::writeInto(FILE* file, const KelvoDicomDataTree& tree) {
    if (!file || isActive()) {
        _status = file ? kDicomStreamActive : paramErr;
        return;
    }
    if (!tree.qtObjIsValid()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    if (tree.readError() != 0) {
        _status = tree.readError();
        return;
    }
    std::vector<std::string> sources;
    std::unique_ptr<KelvoDicomDataHeader> header;
    if (int32_t refused = prepare(tree, sources, header)) {
        _status = refused;
        return;
    }
    // Writing into a file that is still to be copied from would read back what is being written.
    for (const std::string& source : sources)
        if (file && PlatformSameFile(source.c_str(), fileno(file))) {
            _status = paramErr;
            return;
        }
    _status = 0;
    _stream = file;
    _header = std::move(header);
    if (_header && _header->qtObjIsValid()) writeTree(tree);
    std::fflush(file);
    _stream = nullptr; // the caller's stream stays open
    _header.reset();
    _needSwap = _isImplicit = false;
}

// The header copy completed, then the header and the groups.
void KelvoDicomOutputFileBinary::writeTree(const KelvoDicomDataTree& tree) {
    KelvoDicomDataHeader& header = *_header;
    // A directory is written in explicit VR little endian, whatever syntax was asked for or its
    // source was read in: the syntax every directory file is to have and every reader expects.
    char sop[80] = {};
    header.getStringValueProperty(0x0002, sop, sizeof sop);
    const bool directory = DicomUtils_IsFileDicomDirectory(DicomUtils_Trimmed(sop).c_str());
    if (directory && (header.Implicit() || header.BigEndian())) header.XFerSyntax(kExplicitLittleEndian);

    // The file meta information names the SOP class and instance of the data set and the
    // implementation that wrote it. A header made up for a stream that had none takes them from
    // the data set.
    std::string sopClass, sopInstance;
    QTAtomContainer c = tree.Dictionary();
    if (QTAtom study = QTFindChildByID(c, 0, kDicomGroupAtom, 0x0008, nullptr)) {
        // Read where it lies: only two of its values are needed.
        KelvoDicomDataSet identification(c, study, KelvoAtomView::borrowed);
        char text[80] = {};
        if (identification.HasKey(0x0016)) {
            identification.getStringValueProperty(0x0016, text, sizeof text);
            sopClass = DicomUtils_Trimmed(text);
        }
        text[0] = 0;
        if (identification.HasKey(0x0018)) {
            identification.getStringValueProperty(0x0018, text, sizeof text);
            sopInstance = DicomUtils_Trimmed(text);
        }
    }
    auto missing = [&](uint16_t element) {
        char text[80] = {};
        if (!header.HasKey(element)) return true;
        header.getStringValueProperty(element, text, sizeof text);
        return DicomUtils_Trimmed(text).empty();
    };
    const bool madeUp = header.isSourceACRNema();
    if (!header.HasKey(0x0001)) header.VersionDefault();
    if (!sopClass.empty() && (madeUp || missing(0x0002)))
        header.setStringValueProperty(0x0002, sopClass.c_str());
    if (!sopInstance.empty() && (madeUp || missing(0x0003)))
        header.setStringValueProperty(0x0003, sopInstance.c_str());
    if (directory && missing(0x0003)) {
        // A directory made in memory has no instance UID anywhere: it gets one of its own.
        std::unique_ptr<char[]> fresh(
            DicmUtils_UIDCreate(VUX::VUXDCM::VUXDicomLibrary::defaultRootOrganization()));
        if (fresh && fresh[0]) header.setStringValueProperty(0x0003, fresh.get());
    }
    if (missing(0x0012))
        header.setStringValueProperty(0x0012, VUX::VUXDCM::VUXDicomLibrary::defaultImplementationUID());

    _needSwap = header.Swap();
    _isImplicit = header.Implicit();
    _writeHeader();
    _writeDataSet(tree);
    if (_stream && std::ferror(_stream) && _status == 0) _status = ioErr;
}

void KelvoDicomOutputFileBinary::_writeHeader() {
    if (!_stream) return;
    static const uint8_t preamble[128] = {};
    std::fwrite(preamble, 1, sizeof preamble, _stream);
    std::fwrite("DICM", 1, 4, _stream);
    // Left in the stream's buffer with what follows: the file is flushed once, when it is whole.
    if (_header) _header->writeBinary(_stream);
}

void KelvoDicomOutputFileBinary::_writeDataSet(const KelvoDicomDataTree& tree) {
    if (!_stream) return;
    char sop[80] = {};
    if (_header) _header->getStringValueProperty(0x0002, sop, sizeof sop);
    if (DicomUtils_IsFileDicomDirectory(DicomUtils_Trimmed(sop).c_str())) {
        if (!tree.isA("KelvoDicomDirectoryDocument")) {
            _status = kKelvoWrongType;
            return;
        }
        _writeDicomDirDataSet(
            const_cast<KelvoDicomDirectoryDocument&>(static_cast<const KelvoDicomDirectoryDocument&>(tree)));
        return;
    }
    uint32_t flags = 0;
    if (_isImplicit) flags |= kDicomWriteImplicitVR;
    if (_needSwap) flags |= kDicomWriteBigEndian;
    if (_useGroupLength) flags |= kDicomWriteGroupLength;
    QTAtomContainer c = tree.Dictionary();
    QTAtom child = 0;
    while (QTNextChildAnyType(c, 0, child, &child) == noErr && child) {
        if (DicmUtils_AtomType(c, child) != kDicomGroupAtom) continue;
        // The file meta information has been written from the header.
        if (DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child)) == 0x0002) continue;
        // Each group exactly as held: a group view could add elements of its own.
        KelvoDicomDataSet set(c, child, KelvoAtomView::borrowed);
        if (set.qtObjIsValid()) writeGroup(set, flags);
    }
}

// One group exactly as held, with its group length when `flags` ask for it. A value that could
// not be written is missing from what was written, however quietly: what was not put out straight
// from the tree is checked against the size the tree predicts (and a group length is that size,
// computed once).
void KelvoDicomOutputFileBinary::writeGroup(KelvoDicomDataSet& set, uint32_t flags) {
    const bool groupLength = (flags & kDicomWriteGroupLength) != 0;
    const uint64_t indirect = DicomUtils_IndirectBinaryWrites();
    uint64_t content = groupLength ? set.binaryContentSize(flags) : 0;
    const int64_t before = ftello(_stream);
    if (groupLength) writeGroupLength(set.groupID(), content, flags);
    set.flushContent(_stream, dicmIOformatBinary, flags);
    // A value its file no longer holds (303), or the output's own failure.
    if (set.Error() != 0 && _status == 0) _status = set.Error();
    if (_status == 0 && std::ferror(_stream)) _status = ioErr; // the file's cause replaces it
    if (_status != 0 || (!groupLength && DicomUtils_IndirectBinaryWrites() == indirect)) return;
    if (!groupLength) content = set.binaryContentSize(flags);
    // Anything else that wrote less or more than the tree says it holds (a value held in a shape
    // its VR cannot write) is refused: a file that would not say what the tree says is not put in
    // place. No source element failed here (each answers for itself).
    if (ftello(_stream) - before != int64_t(content + (groupLength ? 12 : 0))) _status = paramErr;
}

// (gggg,0000) UL holding `content`, as a group's own write puts it.
void KelvoDicomOutputFileBinary::writeGroupLength(uint16_t group, uint64_t content, uint32_t flags) {
    const bool big = (flags & kDicomWriteBigEndian) != 0;
    uint8_t b[12];
    store16(b, group, big);
    store16(b + 2, 0, big);
    if (flags & kDicomWriteImplicitVR) {
        store32(b + 4, 4, big);
    } else {
        b[4] = 'U';
        b[5] = 'L';
        store16(b + 6, 4, big);
    }
    store32(b + 8, content > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(content), big);
    std::fwrite(b, 1, sizeof b, _stream);
}

// ---------------------------------------------------------------------------------------------
// DICOMDIR

namespace {

// The records of the sequence, in order, each with the level its type gives.
std::vector<DirectoryRecordToWrite> listRecords(KelvoDicomDataItemGroup& records) {
    std::vector<DirectoryRecordToWrite> out;
    // One allocation of the exact size: a directory of a whole archive holds tens of thousands.
    out.reserve(size_t(std::max<int32_t>(
        0, QTCountChildrenOfType(records.Dictionary(), records.getRootOfItems(), kDicomItemAtom))));
    DicomDir_EachRecordItem(
        records.Dictionary(), records.getRootOfItems(),
        [&](const DirectoryRecordItem& r, KelvoDicomDataItem& item) {
            DirectoryRecordToWrite& to = out.emplace_back();
            to.item = r.item;
            to.fileStart = r.fileStart;
            to.fileNext = r.fileNext;
            to.fileLower = r.fileLower;
            if (!r.group) return;
            KelvoDicomDataFileSet record(item.Dictionary(), r.group, KelvoAtomView::borrowed);
            if (!record.qtObjIsValid()) return;
            if (const RecordLevel* kind = recordLevel(record.getStringValueProperty(0x1430))) {
                to.level = kind->level;
                to.leaf = kind->leaf;
            }
        });
    return out;
}

// The links of records read from a file after some were removed or added in memory. Each record
// the file's offsets placed keeps its parent and its place among its siblings (the records need
// not be in the order of the hierarchy). A record whose parent is gone takes that parent's place,
// with its siblings in their order, under the nearest of its ancestors still there (the root when
// none is): it is never cut loose, nor put under a record that was not above it (a patient's
// studies under another patient). A record made in memory goes where its type and the record
// before it put it, as in a directory made in memory: after the nearest record of its own level
// up the line of that record, or first under the nearest of the level above; a record of a type
// outside the hierarchy, or with nowhere to go, is not linked.
// False when no record keeps its place from the file.
bool planFromSource(const std::vector<DirectoryRecordToWrite>& items,
                    const std::vector<DirectoryRecordPlace>& places, DirectoryLinkPlan& plan) {
    const size_t n = items.size();
    // Which record of the file each one is (by the start of its item and the offsets it holds).
    std::vector<const DirectoryRecordPlace*> source(n, nullptr);
    KelvoDicomRecordStarts present;
    // The file's record that started at `start`, whether it is still there or not.
    auto placeAt = [&](int64_t start) {
        return DicomDir_FirstAtStart(places, start, [](const DirectoryRecordPlace& p) { return p.start; });
    };
    for (size_t i = 0; i < n; ++i) {
        const DirectoryRecordToWrite& r = items[i];
        const DirectoryRecordPlace* place = placeAt(r.fileStart);
        if (place && place->next == r.fileNext && place->lower == r.fileLower) source[i] = place;
    }
    for (size_t i = 0; i < n; ++i)
        if (source[i]) present.add(source[i]->start, i);
    present.sort();
    for (size_t i = 0; i < n; ++i) // a record held twice is the file's record once
        if (source[i] && present.first(source[i]->start) != long(i)) source[i] = nullptr;

    // Siblings under each parent: key 0 the root, i + 1 record i, and a chain nothing reaches
    // under minus the start of its first record.
    // Each is ordered among its siblings by its order in the file; one in the place of ancestors
    // that are gone by the order of the highest of them, then (`within`) by the orders below it.
    constexpr int64_t kNone = INT64_MIN;
    std::vector<int64_t> parentOf(n, kNone);
    std::vector<uint32_t> order(n, 0);
    std::vector<std::vector<uint32_t>> within(n);
    bool fromSource = false;
    for (size_t i = 0; i < n; ++i) {
        if (!source[i]) continue;
        int64_t parent = source[i]->parent;
        order[i] = source[i]->order;
        // The file's hierarchy has no loops: never more steps up than it has records.
        for (size_t up = 0; parent > 0 && present.first(parent) < 0 && up < places.size(); ++up) {
            const DirectoryRecordPlace* gone = placeAt(parent);
            if (!gone) break;
            within[i].insert(within[i].begin(), order[i]);
            order[i] = gone->order;
            parent = gone->parent;
        }
        if (parent <= 0)
            parentOf[i] = parent;
        else if (const long p = present.first(parent); p >= 0)
            parentOf[i] = int64_t(p) + 1;
        fromSource = fromSource || parentOf[i] != kNone;
    }
    if (!fromSource) return false;
    std::map<int64_t, std::vector<std::pair<uint32_t, size_t>>> children;
    for (size_t i = 0; i < n; ++i)
        if (parentOf[i] != kNone) children[parentOf[i]].emplace_back(order[i], i);
    for (auto& [k, list] : children)
        std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : within[a.second] < within[b.second];
        });

    for (size_t i = 0; i < n; ++i) {
        if (parentOf[i] != kNone || items[i].level < 0) continue;
        const int level = items[i].level;
        // The nearest record before it that has a place in the hierarchy (not in a chain nothing
        // reaches).
        long before = long(i) - 1;
        while (before >= 0 && (parentOf[size_t(before)] == kNone || parentOf[size_t(before)] < 0))
            --before;
        int64_t into = kNone;
        long after = -1; // the sibling it follows; -1: first of its list
        // A record whose parent is gone may still have children of its own: it never goes
        // under or beside one of them (its offsets would lead back to itself).
        bool underItself = false;
        for (long q = before; q >= 0 && !underItself;) {
            const int64_t up = parentOf[size_t(q)];
            underItself = up == int64_t(i) + 1;
            q = up > 0 ? long(up - 1) : -1;
        }
        if (underItself) continue;
        if (before < 0) {
            if (level == 0) into = 0;
        } else {
            for (long q = before; q >= 0;) {
                const int qLevel = items[size_t(q)].level;
                if (qLevel == level) {
                    into = parentOf[size_t(q)];
                    after = q;
                    break;
                }
                if (qLevel >= 0 && qLevel < level) {
                    if (qLevel == level - 1 && !items[size_t(q)].leaf) into = q + 1;
                    break;
                }
                const int64_t up = parentOf[size_t(q)];
                if (up <= 0) {
                    if (level == 0 && up == 0) {
                        into = 0;
                        after = q;
                    }
                    break;
                }
                q = long(up - 1);
            }
        }
        if (into == kNone) continue;
        parentOf[i] = into;
        auto& list = children[into];
        auto at = list.begin();
        if (after >= 0) {
            at = std::find_if(list.begin(), list.end(),
                              [&](const auto& e) { return e.second == size_t(after); });
            if (at != list.end()) ++at;
        }
        list.insert(at, {0, i});
    }

    plan.next.assign(n, -1);
    plan.lower.assign(n, -1);
    for (auto& [k, list] : children) {
        if (list.empty()) continue;
        for (size_t j = 0; j + 1 < list.size(); ++j)
            plan.next[list[j].second] = int32_t(list[j + 1].second);
        if (k > 0) plan.lower[size_t(k - 1)] = int32_t(list.front().second);
        if (k == 0) {
            plan.first = int32_t(list.front().second);
            plan.last = int32_t(list.back().second);
        }
    }
    return true;
}

// Group 0004 of the directory around its records sequence: the elements held before (0004,1220)
// and those held after it, each a copy the writer may change (the two root offsets). Only they
// are copied: the records are read where they lie, and a copy of the whole group would hold the
// directory twice. A group without a records sequence has its elements of higher tags after the
// place the (empty) sequence takes; a (0004,1220) held as a value of another VR is no sequence the
// writer can make again, and is kept as it is, first of the elements after.
struct DirectoryRoot {
    std::unique_ptr<KelvoDicomDataFileSet> before, after;
    bool recordsAsOtherValue = false;
};

bool copyElement(QTAtomContainer from, QTAtom atom, KelvoDicomDataFileSet& into) {
    QTAtomType type = 0;
    QTAtomID id = 0;
    QTGetAtomTypeAndID(from, atom, &type, &id);
    QTAtom copy = 0;
    return QTInsertChild(into.Dictionary(), into.getRootOfItems(), type, id, 0, 0, nullptr, &copy) == noErr &&
           QTReplaceAtom(into.Dictionary(), copy, from, atom) == noErr;
}

std::unique_ptr<KelvoDicomDataFileSet> emptyFileSet() {
    auto set = std::make_unique<KelvoDicomDataFileSet>();
    if (!set->qtObjIsValid() || set->Error() != noErr) return nullptr;
    set->RemoveKey(0x1212); // only what the directory holds
    return set;
}

bool directoryRoot(KelvoDicomDirectoryDocument& doc, DirectoryRoot& root) {
    QTAtomContainer c = doc.Dictionary();
    const QTAtom group = doc.qtObjIsValid() ? QTFindChildByID(c, 0, kDicomGroupAtom, 0x0004, nullptr) : 0;
    if (!group) return false;
    root.before = emptyFileSet();
    root.after = emptyFileSet();
    if (!root.before || !root.after) return false;
    const bool hasRecords = QTFindChildByID(c, group, kDicomSequenceAtom, 0x1220, nullptr) != 0;
    bool past = false;
    QTAtom child = 0;
    while (QTNextChildAnyType(c, group, child, &child) == noErr && child) {
        const QTAtomType type = DicmUtils_AtomType(c, child);
        if (type != kDicomElementAtom && type != kDicomSequenceAtom) continue;
        const uint32_t element = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child));
        if (element == 0x1220) {
            past = true;
            if (type == kDicomSequenceAtom) continue; // written by the writer, record by record
            root.recordsAsOtherValue = true;
        } else if (!hasRecords && element > 0x1220) {
            past = true;
        }
        if (!copyElement(c, child, past ? *root.after : *root.before)) return false;
    }
    return true;
}

// Whether the set holds `element` as something other than one 32-bit UL: no offset can be
// written there in place.
bool heldAsOtherThanOffset(KelvoDicomDataSet& set, uint16_t element) {
    const QTAtom atom = set.HasKey(element) ? set.FindItem(element, set.getRootOfItems()) : 0;
    if (!atom) return false;
    qtAtomNodeHeader h{};
    int32_t status = 0;
    if (DicmUtils_AtomType(set.Dictionary(), atom) != kDicomElementAtom ||
        !DicmUtils_NodeInfo(h, set.Dictionary(), atom, status) || std::strncmp(h.vr, "UL", 2) != 0)
        return true;
    KelvoDicomDataNode value;
    KelvoDicomDataNode::read(set.Dictionary(), atom, "UL", value);
    return !value.qtObjIsValid() || value.writtenDataSize() != 4;
}

} // namespace

void KelvoDicomOutputFileBinary::_writeDicomDirDataSet(KelvoDicomDirectoryDocument& doc) {
    // Directory records are always explicit VR.
    const uint32_t flags = _needSwap ? uint32_t(kDicomWriteBigEndian) : 0u;
    _status = 0;
    _links = PendingLinks{};
    // A header that still names another syntax (its transfer syntax held in a shape that could
    // not be changed) would have every reader take the records for what they are not.
    if (_isImplicit || _needSwap) {
        _status = paramErr;
        return;
    }
    // The records sequence read where it lies, not copied.
    const QTAtom recordsAtom = doc.qtObjIsValid() ? doc.getRootOfItems() : 0;
    std::unique_ptr<KelvoDicomDataItemGroup> records(
        recordsAtom ? new KelvoDicomDataItemGroup(doc.Dictionary(), recordsAtom, KelvoAtomView::borrowed)
                    : nullptr);
    if (records && !records->qtObjIsValid()) {
        _status = records->Error() ? records->Error() : kKelvoUnacceptedValue;
        return;
    }
    _links.sourcePlaces = doc.sourcePlaces().empty() ? nullptr : &doc.sourcePlaces();
    DirectoryRoot root;
    if (!directoryRoot(doc, root)) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    // Every other group of the directory is written as held, in tag order around group 0004.
    std::vector<std::pair<uint32_t, QTAtom>> groups;
    QTAtomContainer c = doc.Dictionary();
    QTAtom child = 0;
    while (QTNextChildAnyType(c, 0, child, &child) == noErr && child) {
        if (DicmUtils_AtomType(c, child) != kDicomGroupAtom) continue;
        const uint32_t group = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child));
        if (group != 0x0002) groups.emplace_back(group, child); // the meta group comes from the header
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint32_t groupFlags = flags | (_useGroupLength ? uint32_t(kDicomWriteGroupLength) : 0u);
    for (const auto& [number, atom] : groups) {
        if (number == 0x0004) {
            writeDirectoryRoot(root.before.get(), root.after.get(),
                               root.recordsAsOtherValue ? nullptr : records.get(), !root.recordsAsOtherValue);
        } else {
            KelvoDicomDataSet set(c, atom, KelvoAtomView::borrowed);
            if (set.qtObjIsValid()) writeGroup(set, groupFlags);
        }
        if (_status != 0) return;
    }
}

// Group 0004: the elements before the records, the records sequence (when `withSequence`: the
// records of `records`, or none), the elements after, then the offsets patched.
void KelvoDicomOutputFileBinary::writeDirectoryRoot(KelvoDicomDataFileSet* before,
                                                    KelvoDicomDataFileSet* after,
                                                    KelvoDicomDataItemGroup* records, bool withSequence) {
    const uint32_t flags = _needSwap ? uint32_t(kDicomWriteBigEndian) : 0u;
    // The group's length, when asked for, is known once its records are written: it is patched
    // in like the offsets.
    int64_t groupLengthAt = 0;
    if (_useGroupLength) {
        groupLengthAt = ftello(_stream) + 8;
        writeGroupLength(0x0004, 0, flags);
    }
    auto patchGroupLength = [&] {
        // A stream that failed answers its own cause (below), not a length it cannot tell.
        const int64_t end = ftello(_stream);
        if (groupLengthAt && end >= 0 && !std::ferror(_stream))
            patchOffset(groupLengthAt, end - (groupLengthAt + 4));
    };
    if (records) _links.records = listRecords(*records);
    const std::vector<DirectoryRecordToWrite>& items = _links.records;
    if (items.empty()) {
        // No record: no offset may point anywhere. One held as something else stays as it is.
        for (KelvoDicomDataFileSet* part : {before, after})
            for (uint16_t offset : {uint16_t(0x1200), uint16_t(0x1202)})
                if (part->HasKey(offset) && !heldAsOtherThanOffset(*part, offset))
                    part->setULValueProperty(offset, 0);
        before->flushToBinary(_stream, &flags);
        if (withSequence) {
            KelvoDicomDataItemGroup none(0x1220);
            _writeDicomDirMainDirectory(none);
        }
        after->flushToBinary(_stream, &flags);
        if (before->Error() != 0 || after->Error() != 0)
            _status = before->Error() ? before->Error() : after->Error();
        patchGroupLength();
        applyPatches();
        return;
    }

    // Records read from a file keep the hierarchy their offsets describe, when every record came
    // from that file and every offset names one of them; the order of the records need not follow
    // the hierarchy. When some were removed or added in memory, those left keep the places the
    // document noted when it read them (planFromSource). Records made in memory are linked by
    // order and type instead.
    auto held = [&](uint16_t offset) -> KelvoDicomDataFileSet* {
        return after->HasKey(offset) && !before->HasKey(offset) ? after : before;
    };
    _links.fileFirstRoot = held(0x1200)->HasKey(0x1200) && !heldAsOtherThanOffset(*held(0x1200), 0x1200)
                               ? held(0x1200)->getULValueProperty(0x1200)
                               : 0;
    std::vector<int64_t> fileStarts;
    bool keep = _links.fileFirstRoot != 0;
    for (const DirectoryRecordToWrite& r : items) {
        keep = keep && r.fileStart > 0;
        fileStarts.push_back(r.fileStart);
    }
    std::sort(fileStarts.begin(), fileStarts.end());
    keep = keep && std::adjacent_find(fileStarts.begin(), fileStarts.end()) == fileStarts.end();
    auto known = [&](uint32_t offset) {
        return offset == 0 || std::binary_search(fileStarts.begin(), fileStarts.end(), int64_t(offset));
    };
    keep = keep && known(_links.fileFirstRoot);
    for (const DirectoryRecordToWrite& r : items)
        keep = keep && known(r.fileNext) && known(r.fileLower);
    _links.keepFileLinks = keep;
    if (!keep && _links.sourcePlaces)
        _links.planned = planFromSource(items, *_links.sourcePlaces, _links.plan);
    // This list goes before the patches grow, and those are made at their final size (two links a
    // record and the two root offsets).
    std::vector<int64_t>().swap(fileStarts);
    _links.patches.reserve(2 * items.size() + 2);

    // The root offsets are the writer's to make: one held as another kind of value gives way to
    // the UL the directory needs (in the part that held it, or before the records when none did).
    for (uint16_t offset : {uint16_t(0x1200), uint16_t(0x1202)}) {
        KelvoDicomDataFileSet* part = held(offset);
        if (heldAsOtherThanOffset(*part, offset)) part->RemoveKey(offset);
        part->setULValueProperty(offset, 0);
        if (part->Error() != 0 || heldAsOtherThanOffset(*part, offset)) {
            _status = paramErr;
            return;
        }
    }
    // Where the two root offsets will lie, to be filled in once the records are written.
    int64_t firstAt = 0, lastAt = 0;
    auto note = [&](KelvoDicomDataFileSet* part, int64_t start) {
        if (part->HasKey(0x1200)) firstAt = start + int64_t(sizeBefore(*part, 0x1200, flags)) + 8;
        if (part->HasKey(0x1202)) lastAt = start + int64_t(sizeBefore(*part, 0x1202, flags)) + 8;
    };
    note(before, ftello(_stream));
    before->flushToBinary(_stream, &flags);
    _writeDicomDirMainDirectory(*records);
    note(after, ftello(_stream));
    after->flushToBinary(_stream, &flags);
    if (_status == 0 && (before->Error() != 0 || after->Error() != 0))
        _status = before->Error() ? before->Error() : after->Error();
    const int64_t end = ftello(_stream);
    patchGroupLength();
    if (_links.keepFileLinks) linkAsInFile();
    if (_links.planned) linkAsPlanned();
    patchOffset(firstAt, _links.firstRoot);
    patchOffset(lastAt, _links.lastRoot);
    applyPatches();
    if (fseeko(_stream, off_t(end), SEEK_SET) != 0) _status = ioErr;
}

// The offsets of the file the records came from, mapped to where the records are now.
void KelvoDicomOutputFileBinary::linkAsInFile() {
    // Where each record started in its file, sorted, beside its place in the list (the writer
    // keeps links only when no two records share a start).
    KelvoDicomRecordStarts byFileStart;
    for (size_t i = 0; i < _links.records.size(); ++i)
        byFileStart.add(_links.records[i].fileStart, i);
    byFileStart.sort();
    auto now = [&](uint32_t fileOffset) -> int64_t {
        const long i = byFileStart.first(fileOffset);
        return i < 0 ? 0 : _links.records[size_t(i)].start;
    };
    for (const DirectoryRecordToWrite& r : _links.records) {
        if (r.nextAt) patchOffset(r.nextAt, now(r.fileNext));
        if (r.lowerAt) patchOffset(r.lowerAt, now(r.fileLower));
    }
    // The last root record: the end of the chain from the first (never more steps than records).
    _links.firstRoot = now(_links.fileFirstRoot);
    uint32_t at = _links.fileFirstRoot;
    for (size_t steps = 0; at && steps < _links.records.size(); ++steps) {
        const long i = byFileStart.first(at);
        if (i < 0) break;
        _links.lastRoot = _links.records[size_t(i)].start;
        at = _links.records[size_t(i)].fileNext;
    }
}

void KelvoDicomOutputFileBinary::linkAsPlanned() {
    auto start = [&](int32_t i) {
        return i >= 0 && size_t(i) < _links.records.size() ? _links.records[size_t(i)].start : 0;
    };
    const DirectoryLinkPlan& plan = _links.plan;
    for (size_t i = 0; i < _links.records.size() && i < plan.next.size(); ++i) {
        const DirectoryRecordToWrite& r = _links.records[i];
        if (r.nextAt) patchOffset(r.nextAt, start(plan.next[i]));
        if (r.lowerAt) patchOffset(r.lowerAt, start(plan.lower[i]));
    }
    _links.firstRoot = start(plan.first);
    _links.lastRoot = start(plan.last);
}

void KelvoDicomOutputFileBinary::patchOffset(int64_t at, int64_t value) {
    if (at <= 0) return;
    if (value < 0 || value > int64_t(0xFFFFFFFFu)) {
        _status = paramErr; // an offset this far cannot be written
        return;
    }
    _links.patches.emplace_back(at, uint32_t(value));
}

namespace {

// Reads `size` bytes at `at` back through the stream (a descriptor of its own or not); false
// where the stream cannot be read back, its failed read leaving no error behind.
bool readAt(FILE* stream, uint8_t* into, size_t size, int64_t at) {
    if (fseeko(stream, off_t(at), SEEK_SET) != 0) return false;
    if (std::fread(into, 1, size, stream) == size) return true;
    std::clearerr(stream);
    return false;
}

bool writeAt(FILE* stream, const uint8_t* from, size_t size, int64_t at) {
    return fseeko(stream, off_t(at), SEEK_SET) == 0 && std::fwrite(from, 1, size, stream) == size;
}

} // namespace

void KelvoDicomOutputFileBinary::applyPatches() {
    std::vector<std::pair<int64_t, uint32_t>>& patches = _links.patches;
    if (patches.empty() || !_stream) return;
    std::sort(patches.begin(), patches.end());
    // A write that failed is said before the stream is read back, which clears its error.
    if (std::ferror(_stream) || std::fflush(_stream) != 0) {
        _status = ioErr;
        return;
    }
    // Two offsets of every record lie a few hundred bytes apart: a window holds thousands.
    constexpr int64_t kWindow = int64_t(1) << 20;
    std::vector<uint8_t> window;
    // Made once at the largest size a window takes, never grown window by window.
    window.reserve(size_t(std::min(kWindow, patches.back().first - patches.front().first) + 4));
    for (size_t first = 0; first < patches.size();) {
        const int64_t from = patches[first].first;
        size_t last = first;
        while (last < patches.size() && patches[last].first + 4 <= from + kWindow)
            ++last;
        window.resize(size_t(patches[last - 1].first + 4 - from));
        if (readAt(_stream, window.data(), window.size(), from)) {
            for (size_t k = first; k < last; ++k)
                store32(window.data() + (patches[k].first - from), patches[k].second, _needSwap);
            if (!writeAt(_stream, window.data(), window.size(), from)) _status = ioErr;
        } else {
            // A stream that cannot be read back (opened for writing only): each offset on its own.
            for (size_t k = first; k < last; ++k) {
                uint8_t b[4];
                store32(b, patches[k].second, _needSwap);
                if (!writeAt(_stream, b, 4, patches[k].first)) _status = ioErr;
            }
        }
        first = last;
    }
    // Whatever follows is written at the end, as before the patches.
    if (fseeko(_stream, 0, SEEK_END) != 0 || std::fflush(_stream) != 0) _status = ioErr;
    patches.clear();
}

// The records listed in `_links.records` (those of `records`), each written where it lies.
void KelvoDicomOutputFileBinary::_writeDicomDirMainDirectory(KelvoDicomDataItemGroup& records) {
    uint32_t flags = _needSwap ? uint32_t(kDicomWriteBigEndian) : 0u;
    // (0004,1220) SQ of undefined length: its length cannot be known before the records are.
    DicomUtils_WriteTag(_stream, flags, 0x0004, 0x1220);
    uint8_t header[8] = {'S', 'Q', 0, 0};
    store32(header + 4, kDicomUndefinedLength, _needSwap);
    std::fwrite(header, 1, sizeof header, _stream);
    QTAtomContainer c = records.Dictionary();
    for (_links.writing = 0; _links.writing < _links.records.size(); ++_links.writing) {
        DirectoryRecordToWrite& r = _links.records[_links.writing];
        int64_t itemStart = ftello(_stream);
        r.start = itemStart;
        const uint32_t undefined = kDicomUndefinedLength;
        DicomUtils_WriteItemStart(_stream, int32_t(flags), &undefined);
        QTAtom group = 0;
        while (QTNextChildAnyType(c, r.item, group, &group) == noErr && group) {
            if (DicmUtils_AtomType(c, group) != kDicomGroupAtom) continue;
            if (DicmUtils_AtomID(c, group) == 0x0004) {
                // Written where it lies, its links as zero until the writer patches them.
                KelvoDicomDataFileSet record(c, group, KelvoAtomView::borrowed);
                record.writeLinksAsZero(true);
                if (record.qtObjIsValid()) {
                    _writeDicomDirItem(record, itemStart);
                    if (_status == 0) _status = record.Error();
                }
            } else {
                // The other groups exactly as held.
                KelvoDicomDataSet set(c, group, KelvoAtomView::borrowed);
                if (set.qtObjIsValid()) {
                    set.flushToBinary(_stream, &flags);
                    if (_status == 0) _status = set.Error();
                }
            }
        }
        DicomUtils_WriteEndofDelimiter(_stream, int32_t(flags), 0xE00D);
    }
    DicomUtils_WriteEndofDelimiter(_stream, int32_t(flags), 0xE0DD);
}

void KelvoDicomOutputFileBinary::_writeDicomDirItem(KelvoDicomDataFileSet& record, int64_t& itemStart) {
    const uint32_t flags = _needSwap ? uint32_t(kDicomWriteBigEndian) : 0u;
    // The links are the writer's to make: whatever a record held from another layout goes (the
    // record writes them as zero).
    record.flushToBinary(_stream, &flags);
    if (_links.writing >= _links.records.size()) return;
    DirectoryRecordToWrite& r = _links.records[_links.writing];
    r.nextAt = record.nextRecordOffsetPosition();
    r.lowerAt = record.lowerLevelOffsetPosition();
    if (_links.keepFileLinks || _links.planned) return; // linked once every record has its place
    if (r.level < 0) return;                            // written, but not part of the hierarchy
    const int level = r.level;
    if (level == 0) {
        if (_links.firstRoot == 0) _links.firstRoot = itemStart;
        _links.lastRoot = itemStart;
    }
    // A record starts a new branch at its level: nothing deeper is pending any more.
    for (int deeper = level + 1; deeper < 4; ++deeper)
        _links.next[deeper] = _links.lower[deeper] = 0;
    if (_links.next[level]) patchOffset(_links.next[level], itemStart);
    if (level > 0 && _links.lower[level - 1]) {
        patchOffset(_links.lower[level - 1], itemStart);
        _links.lower[level - 1] = 0; // the parent points to its first child only
    }
    _links.next[level] = r.nextAt;
    _links.lower[level] = r.leaf ? 0 : r.lowerAt;
}

// ---------------------------------------------------------------------------------------------
// The tree's binary output

void KelvoDicomDataTree::flushToBinary(FILE* file, const void*) {
    if (!file || !qtObjIsValid()) return;
    KelvoDicomOutputFileBinary out;
    out.writeInto(file, *this);
    _status = out.Error();
}

namespace {

// Points the elements of `mine` whose values stay in a file at the places the same elements have
// in `fresh`, a tree read from the file just written: the structures are the same, since the one
// was written from the other. The element's own VR stays.
void repointMedia(QTAtomContainer mine, QTAtom myParent, QTAtomContainer fresh, QTAtom freshParent) {
    QTAtom child = 0;
    int32_t item = 0;
    while (QTNextChildAnyType(mine, myParent, child, &child) == noErr && child) {
        const QTAtomType type = DicmUtils_AtomType(mine, child);
        QTAtom other = 0;
        if (type == kDicomItemAtom)
            other = QTFindChildByIndex(fresh, freshParent, kDicomItemAtom, ++item, nullptr);
        else if (type == kDicomGroupAtom || type == kDicomSequenceAtom || type == kDicomElementAtom)
            other = QTFindChildByID(fresh, freshParent, type, DicmUtils_AtomID(mine, child), nullptr);
        if (!other) continue;
        if (type != kDicomElementAtom) {
            repointMedia(mine, child, fresh, other);
            continue;
        }
        if (!QTFindChildByIndex(mine, child, kDicomMediaFileAtom, 1, nullptr) ||
            QTFindChildByIndex(mine, child, kDicomInMemoryPixelsAtom, 1, nullptr) ||
            !QTFindChildByIndex(fresh, other, kDicomMediaFileAtom, 1, nullptr))
            continue;
        qtAtomNodeHeader before{};
        int32_t status = 0;
        const bool hadHeader = DicmUtils_NodeInfo(before, mine, child, status);
        if (QTReplaceAtom(mine, child, fresh, other) != noErr || !hadHeader) continue;
        QTAtom header = QTFindChildByIndex(mine, child, kDicomNodeHeaderAtom, 1, nullptr);
        qtAtomNodeHeader after{};
        if (header && DicmUtils_NodeInfo(after, mine, child, status)) {
            std::memcpy(after.vr, before.vr, 2);
            QTSetAtomData(mine, header, sizeof after, &after);
        }
    }
}

} // namespace

void KelvoDicomDataTree::toBinaryFile(const char* path, const void* option) {
    KelvoDicomOutputFileBinary out(path);
    out.useGroupLength() = option && *static_cast<const uint8_t*>(option) != 0;
    // Written over a file its pixel or waveform data come from, the tree must then find them
    // where they now are.
    _writeToStream(out);
    if (!out.replacedASource() || _status != 0) return;
    KelvoDicomDataTree written(path);
    if (written.readError() != 0 || !written.Dictionary()) return;
    repointMedia(_container, 0, written.Dictionary(), 0);
    if (written.pixelData() && written.pixelData()->isA("KelvoDicomPixelData"))
        pixelData(new KelvoDicomPixelData(*static_cast<KelvoDicomPixelData*>(written.pixelData())));
    else
        pixelData(nullptr);
}

void KelvoDicomDataTree::toDicomFile(const char* path, uint8_t useGroupLength) {
    toBinaryFile(path, &useGroupLength);
}
