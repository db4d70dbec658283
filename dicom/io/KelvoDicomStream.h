// DICOM streams: a file opened through the C library together with its header data set and the
// two encoding flags every element read or write needs. The input side reads a Part 10 file or a
// bare ACR-NEMA stream into a data tree; every value is copied into the tree except pixel and
// waveform data, which stay in the file and are described by media-samples atoms and a chunk
// table. The output side writes a tree as text, XML or DICOM.
//
// Cost of reading a file of n elements (at any depth) whose values held in memory come to B bytes:
// O(n + B) time and memory when each data set is in tag order, as files are written, and
// O(n log n + B) time at worst. Each element costs a header read checked against what remains, a
// look-up of its tag in its data set (a repeated tag is skipped), one insertion and a copy of its
// value. Pixel and waveform data, and OB, OW and OF values of 4 MB or more, stay in the file: they
// cost their header, an item header a fragment of encapsulated pixel data and a chunk-table entry
// a frame, whatever their size.
//
// Cost of writing a tree of n elements, as text, XML or DICOM: O(n + bytes written). Every group
// is walked once; values that stay in their file are copied through a fixed buffer; a DICOMDIR of
// r records adds O(r log r) to link its records and patch their offsets.
#pragma once

#include "KelvoDicomTypes.h"
#include "KelvoImageTypes.h"
#include "PlatformFiles.h"
#include "PlatformOwned.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct DirectoryRecordPlace;

// A directory record as the DICOMDIR writer sees it: its item, what it held in the file it came
// from (where its item started, 0 for one made in memory, and its two offsets), the level its
// type gives (-1 for a type outside the hierarchy, or an item without a group 0004) and whether
// that type takes no children; then, as it is written, where it starts and where its two offsets
// went.
struct DirectoryRecordToWrite {
    QTAtom item = 0;
    int64_t fileStart = 0;
    uint32_t fileNext = 0;
    uint32_t fileLower = 0;
    int level = -1;
    bool leaf = false;
    int64_t start = 0;
    int64_t nextAt = 0;
    int64_t lowerAt = 0;
};

// The links of records read from a file after some were removed or added in memory: for each
// record, in the order they are written, the one its (0004,1400) and (0004,1420) name (-1: none),
// and the first and last root records.
struct DirectoryLinkPlan {
    std::vector<int32_t> next, lower;
    int32_t first = -1, last = -1;
};

class KelvoDicomDataHeader;
class KelvoDicomDataTree;

class KelvoDicomStream : public Kelvo_QTObj {
  public:
    KelvoDicomStream();
    explicit KelvoDicomStream(const char* path);
    explicit KelvoDicomStream(const KelvoDataT<char>& path);
    KelvoDicomStream(const KelvoDicomStream&) = delete;
    KelvoDicomStream& operator=(const KelvoDicomStream&) = delete;
    ~KelvoDicomStream() override;

    const char* qtObjName() const override { return "KelvoDicomStream"; }
    bool qtObjIsValid() override { return _path != nullptr && _path->qtObjIsValid(); }
    bool qtObjIsValid() const override { return _path != nullptr && _path->qtObjIsValid(); }
    void defaultStatus() override;
    bool isA(const char* name) const override;

    virtual bool _open() { return false; }
    virtual void _close() {}
    virtual bool open();
    virtual void close();
    virtual bool isActive() const { return _stream != nullptr; }
    virtual const KelvoDataT<char>* streamPath() const { return _path.get(); }
    virtual void streamPath(const KelvoDataT<char>* path);
    virtual OSType streamType() const { return _streamType; }
    virtual KelvoDicomDataHeader* header() const { return _header.get(); }
    virtual bool needSwap() const { return _needSwap; }
    virtual bool isImplicit() const { return _isImplicit; }
    virtual FILE* stream() const { return _stream; }
    virtual int64_t position() const { return -1; }

    const char* pathText() const { return _path && _path->qtObjIsValid() ? _path->items() : ""; }

  protected:
    void setPath(const char* path);

    bool _needSwap = false;
    bool _isImplicit = false;
    OSType _streamType = FOUR_CHAR_CODE("BINA");
    // The stream in use. Writers lend it (from the file they write, or the caller's); a reader
    // opens its own, which `_ownedStream` holds.
    FILE* _stream = nullptr;
    OwnedFile _ownedStream;
    std::unique_ptr<KelvoDataT<char>> _path;
    std::unique_ptr<KelvoDicomDataHeader> _header;
};

class KelvoDicomFileStream : public KelvoDicomStream {
  public:
    using KelvoDicomStream::KelvoDicomStream;
    const char* qtObjName() const override { return "KelvoDicomFileStream"; }
    bool isA(const char* name) const override;
    void _close() override;
    int64_t position() const override;
};

class KelvoDicomInputFile : public KelvoDicomFileStream {
  public:
    using KelvoDicomFileStream::KelvoDicomFileStream;
    const char* qtObjName() const override { return "KelvoDicomInputFile"; }
    bool isA(const char* name) const override;
    bool _open() override;
    virtual bool _readHeader() { return false; }
    virtual void _readDataSet(KelvoDicomDataTree&) {}
    // A new copy of the file's header (caller owns), or null.
    virtual KelvoDicomDataHeader* readHeader();
    virtual void read(KelvoDicomDataTree& tree);
    // A file read once in two steps, so that its header can decide what tree to read it into:
    // opens the file and reads its header (header() then holds it), keeping the file open; false,
    // with the file closed, when there is no readable header.
    bool openAndReadHeader();
    // The rest of the file opened by openAndReadHeader read into `tree`, as read() does; then
    // the file is closed.
    void readRest(KelvoDicomDataTree& tree);
    KelvoDicomInputFile& operator>>(KelvoDicomDataTree& tree) {
        read(tree);
        return *this;
    }
};

class KelvoDicomInputFileBinary : public KelvoDicomInputFile {
  public:
    using KelvoDicomInputFile::KelvoDicomInputFile;
    const char* qtObjName() const override { return "KelvoDicomInputFileBinary"; }
    bool isA(const char* name) const override;
    // 0 with isPart10 set for a Part 10 file (or a meta group without the preamble before it), 0
    // for an ACR-NEMA stream, 300 for neither.
    int32_t _isDicomStream(bool& isPart10);
    bool _readHeader() override;
    void _readDataSet(KelvoDicomDataTree& tree) override;

    // How deep sequences may nest before a file is refused.
    static constexpr int kMaxDepth = 64;

  private:
    struct Reader;
    bool headerMade();
    bool startsImplicit();
    int64_t _fileSize = 0;
    // Where the meta group starts: after the preamble and "DICM", or at 0 in a file without them.
    static constexpr int64_t kPreambleAndMagic = 132;
    int64_t _metaAt = kPreambleAndMagic;
    // How a stream without a Part 10 header is encoded, as its first element shows.
    bool _rawBigEndian = false;
    bool _rawExplicit = false;
};

// Every output file is written beside its destination and put in place only when the whole
// write, its flush and its close succeeded: a failed write leaves the destination as it was and
// answers a non-zero status (101 when the file cannot be made, else the file's error).
class KelvoDicomOutputFile : public KelvoDicomFileStream {
  public:
    using KelvoDicomFileStream::KelvoDicomFileStream;
    ~KelvoDicomOutputFile() override;
    const char* qtObjName() const override { return "KelvoDicomOutputFile"; }
    bool isA(const char* name) const override;
    bool _open() override;
    void _close() override;
    virtual void _writeHeader() {}
    virtual void _writeDataSet(const KelvoDicomDataTree&) {}
    virtual void write(const KelvoDicomDataTree& tree);
    KelvoDicomOutputFile& operator<<(const KelvoDicomDataTree& tree) {
        write(tree);
        return *this;
    }

  protected:
    PlatformSafeFile _file;
};

class KelvoDicomOutputFileText : public KelvoDicomOutputFile {
  public:
    KelvoDicomOutputFileText() { _streamType = FOUR_CHAR_CODE("TEXT"); }
    explicit KelvoDicomOutputFileText(const char* path) : KelvoDicomOutputFile(path) {
        _streamType = FOUR_CHAR_CODE("TEXT");
    }
    // A path with its terminating NUL; the characters before the first NUL are kept.
    explicit KelvoDicomOutputFileText(const KelvoDataT<char>& path);
    const char* qtObjName() const override { return "KelvoDicomOutputFileText"; }
    bool isA(const char* name) const override;
    void _writeHeader() override;
    void _writeDataSet(const KelvoDicomDataTree& tree) override;
};

class KelvoDicomOutputFileXml : public KelvoDicomOutputFile {
  public:
    KelvoDicomOutputFileXml() { _streamType = FOUR_CHAR_CODE("TEXT"); }
    explicit KelvoDicomOutputFileXml(const char* path) : KelvoDicomOutputFile(path) {
        _streamType = FOUR_CHAR_CODE("TEXT");
    }
    // A path with its terminating NUL; the characters before the first NUL are kept.
    explicit KelvoDicomOutputFileXml(const KelvoDataT<char>& path);
    const char* qtObjName() const override { return "KelvoDicomOutputFileXml"; }
    bool isA(const char* name) const override;
    void _writeHeader() override;
    void _writeDataSet(const KelvoDicomDataTree& tree) override;
};

class KelvoDicomDirectoryDocument;
class KelvoDicomDataItemGroup;
class KelvoDicomDataSet;
class KelvoDicomDataFileSet;

// Writes a tree as a DICOM Part 10 file: preamble, "DICM", the file meta information, then every
// group in the byte order and VR form of the header's transfer syntax; a directory document is
// written as a DICOMDIR with its record offsets computed while the records are written.
//
// Pixel and waveform data that stayed in their source file are copied from there. A destination
// that is one of those source files is replaced only once the new file is whole, as every output
// file is, so the source is never truncated while it is still being copied.
//
// Refused before anything is written: encapsulated pixel data in any syntax but their own, or
// native pixel data under an encapsulated syntax (-50); a transfer syntax that is deflated or
// unknown (301); pixel or waveform data whose source file cannot be opened (100) or no longer
// holds the whole value (303); a directory header on a tree that is not a directory document (10).
// A value that could not be copied while writing makes the write fail with 303.
class KelvoDicomOutputFileBinary : public KelvoDicomOutputFile {
  public:
    KelvoDicomOutputFileBinary() = default;
    explicit KelvoDicomOutputFileBinary(const char* path) : KelvoDicomOutputFile(path) {}
    explicit KelvoDicomOutputFileBinary(const KelvoDataT<char>& path) : KelvoDicomOutputFile(path) {}

    const char* qtObjName() const override { return "KelvoDicomOutputFileBinary"; }
    bool isA(const char* name) const override;
    void defaultStatus() override;
    void _writeHeader() override;
    void _writeDataSet(const KelvoDicomDataTree& tree) override;
    void write(const KelvoDicomDataTree& tree) override;

    // When set, every group starts with its group length (gggg,0000), recomputed (directory
    // records never carry one).
    bool& useGroupLength() { return _useGroupLength; }

    void _writeDicomDirDataSet(KelvoDicomDirectoryDocument& doc);
    void _writeDicomDirMainDirectory(KelvoDicomDataItemGroup& records);
    void _writeDicomDirItem(KelvoDicomDataFileSet& record, int64_t& itemStart);

    // What write(tree) puts in its file, written into the caller's open stream, which stays open.
    // Refused (status set, nothing written) when the stream is one of the files the tree's pixel
    // or waveform data are copied from.
    void writeInto(FILE* file, const KelvoDicomDataTree& tree);
    // Whether the last write replaced a file that values of its tree were copied from.
    bool replacedASource() const { return _replacesASource; }

  private:
    // Checks that the tree can be written whole, naming the files its values are copied from;
    // `header` gets the copy of the tree's header that the write uses.
    int32_t prepare(const KelvoDicomDataTree& tree, std::vector<std::string>& sources,
                    std::unique_ptr<KelvoDicomDataHeader>& header);
    void writeTree(const KelvoDicomDataTree& tree);
    void writeGroupLength(uint16_t group, uint64_t content, uint32_t flags);
    // One group as held, with its group length when the flags ask for it.
    void writeGroup(KelvoDicomDataSet& set, uint32_t flags);
    // Group 0004 of a directory: its elements around the records sequence, and the records.
    void writeDirectoryRoot(KelvoDicomDataFileSet* before, KelvoDicomDataFileSet* after,
                            KelvoDicomDataItemGroup* records, bool withSequence);
    void linkAsInFile();
    // Patches each record's offsets to the records `_links.plan` names.
    void linkAsPlanned();
    // Notes a 32-bit offset to be written at `at` once every record is in the file.
    void patchOffset(int64_t at, int64_t value);
    // Writes the noted offsets into what was written (a window of the file read, changed and
    // written back at a time, rather than a seek and a flush an offset).
    void applyPatches();

    bool _useGroupLength = false;
    bool _replacesASource = false;
    // Directory records. Records read from a file keep the hierarchy their offsets gave them;
    // others are linked by their order and types. For that: for each level, where the values of
    // (0004,1400) and (0004,1420) of the last record of that level went (0 for none); where the
    // first and last root records start; and every record, listed once before any is written.
    struct PendingLinks {
        int64_t next[4] = {};
        int64_t lower[4] = {};
        int64_t firstRoot = 0;
        int64_t lastRoot = 0;
        bool keepFileLinks = false;
        // Records of a file, some removed or added in memory: linked as `plan` says.
        bool planned = false;
        DirectoryLinkPlan plan;
        const std::vector<DirectoryRecordPlace>* sourcePlaces = nullptr;
        uint32_t fileFirstRoot = 0;
        std::vector<DirectoryRecordToWrite> records;       // in the order they are written
        size_t writing = 0;                                // the one being written
        std::vector<std::pair<int64_t, uint32_t>> patches; // where, and the offset to put there
    };
    PendingLinks _links;
};

// Status codes of the streams.
constexpr int32_t kDicomNotDicomStream = 300;
constexpr int32_t kDicomUnknownSyntax = 301;
constexpr int32_t kDicomOddLength = 302;
constexpr int32_t kDicomZeroFragment = 304;
// Read, but the native pixel data run past the end of the file: their frames hold what is there.
constexpr int32_t kDicomPixelsIncomplete = 351;
constexpr int32_t kDicomStreamActive = 200;
constexpr int32_t kDicomBadPosition = 111;
