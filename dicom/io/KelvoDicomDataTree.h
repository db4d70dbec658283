// A whole DICOM file in memory: an atom container whose top-level children are the groups ('DAST'
// atoms), the file meta header, the icon sequences met while reading, the pixel-data chunk table
// and the path of the file it came from (pixel data stay there). A document is the tree of an
// image file, a directory document the tree of a DICOMDIR; the header's Media Storage SOP Class
// chooses between them when a file is opened.
#pragma once

#include "KelvoDicomData.h"
#include "KelvoDicomDataHandlers.h"
#include "KelvoDicomDataSet.h"
#include "KelvoDicomSequence.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KelvoDicomDataHeader;
class KelvoDicomDataFileSet;
class KelvoDicomInputFile;
class KelvoDicomOutputFile;
class KelvoDicomImageIcon;
class KelvoDicomVideoPresentation;

class KelvoDicomDataTree : public Kelvo_Dictionary {
  public:
    KelvoDicomDataTree();
    explicit KelvoDicomDataTree(const char* path);
    // The rest of a file whose header `in` has read (KelvoDicomInputFile::openAndReadHeader).
    explicit KelvoDicomDataTree(KelvoDicomInputFile& in);
    KelvoDicomDataTree(const KelvoDicomDataTree& other);
    KelvoDicomDataTree& operator=(const KelvoDicomDataTree& other);
    ~KelvoDicomDataTree() override;

    // A new directory document or document for the file (caller owns; check its status), or null
    // when the file has no readable header.
    static KelvoDicomDataTree* openFile(const char* path);

    const char* qtObjName() const override { return "KelvoDicomDataTree"; }
    bool qtObjIsValid() override;
    bool qtObjIsValid() const override { return const_cast<KelvoDicomDataTree*>(this)->qtObjIsValid(); }
    Kelvo_QTObj* clone() override;
    bool isA(const char* name) const override;
    // A tree is dumped through the writers only.
    void flushToText(FILE*, QTAtom) override {}
    void flushToXml(FILE*, QTAtom) override {}
    QTAtom FindItem(int32_t key, QTAtom parentAtom) override;
    int32_t Key(int16_t index) override;
    // A new data-set view of the group (caller owns), or null.
    Kelvo_QTObj* getObjValue(int32_t key) override;
    // Data sets as shared views, but for the image pixel group's own class.
    Kelvo_QTObj* getObjValueShared(int32_t key) override;
    void setObjValue(int32_t key, Kelvo_QTObj* value) override;
    void toTextFile(const char* path) override;
    void toXmlFile(const char* path) override;
    // The Part 10 form of the tree (or the DICOMDIR of a directory document) into the caller's
    // open stream, which stays open after the last group; `flags` is not used.
    void flushToBinary(FILE* file, const void* flags) override;
    // A DICOM file at `path`; `option` points to a byte that asks for group lengths (none when
    // null). The tree's status is the writer's. Written over the file its pixel or waveform data
    // come from, the tree then finds them where they are in the new file.
    void toBinaryFile(const char* path, const void* option) override;
    void toDicomFile(const char* path, uint8_t useGroupLength);

    virtual void _anonymizeData(KelvoDicomDataTree& target);
    virtual void _addThumbnailEntry(QTAtom atom);
    virtual void _writeToStream(KelvoDicomOutputFile& out);
    // A new copy of the header (caller owns), null when the tree is not valid.
    virtual KelvoDicomDataHeader* Header() const;
    virtual void Header(KelvoDicomDataHeader* header);
    virtual int32_t thumbnailsCount();
    // One new icon per icon image sequence met while reading, in file order (caller owns the
    // list and its icons); null when there is none or the list cannot be made.
    Kelvo_QTObjectsList* thumbnails();
    // A new icon for entry `index` (from 0) of the icon sequences (caller owns), or null with the
    // status: -50 for no such entry, else the icon's own error.
    KelvoDicomImageIcon* thumbnail(int32_t index);
    // A new presentation of icon `index` (caller owns), or null with the status of what failed.
    // It is built by the rendering library, which callers of it link.
    KelvoDicomVideoPresentation* thumbnailDisplay(int32_t index);
    // A clone with its names, dates, times and identifiers anonymised (caller owns).
    virtual KelvoDicomDataTree* anonymize();

    bool hasFileStorage() const { return !_path.empty(); }
    const char* Path() const { return _path.empty() ? nullptr : _path.c_str(); }
    KelvoDicomDataNode* getKeys();
    Kelvo_QTObjectsList* values();
    void values(Kelvo_List* list);
    int32_t newKeyIndex(int32_t key, QTAtom parent);
    QTAtom newKeyAtom(int32_t key, QTAtom parent);
    // The table of pixel-data chunks the reader built, owned by the tree (null when none).
    KelvoDicomDataChunks* pixelData() const { return _pixelData.get(); }
    void pixelData(KelvoDicomDataChunks* chunks);
    // The atoms of the icon image sequences met while reading, in file order.
    KelvoDicomDataNode& thumbnailEntries() { return _thumbnails; }
    // The status of a read that failed (0 otherwise): such a tree is not written or dumped.
    int32_t readError() const { return _readError; }

  protected:
    void readFrom(const char* path);
    void readFrom(KelvoDicomInputFile& in);

    std::string _path;
    std::unique_ptr<KelvoDicomDataHeader> _header;
    KelvoDicomDataNode _thumbnails{"SL"};
    std::unique_ptr<KelvoDicomDataChunks> _pixelData;
    int32_t _readError = 0;
};

class KelvoDicomDocument : public KelvoDicomDataTree {
  public:
    KelvoDicomDocument() = default;
    explicit KelvoDicomDocument(const char* path) : KelvoDicomDataTree(path) {}
    explicit KelvoDicomDocument(KelvoDicomInputFile& in) : KelvoDicomDataTree(in) {}
    KelvoDicomDocument(const KelvoDicomDocument& other) = default;

    const char* qtObjName() const override { return "KelvoDicomDocument"; }
    bool qtObjIsValid() override;
    Kelvo_QTObj* clone() override;
    bool isA(const char* name) const override;
    void setObjValue(int32_t key, Kelvo_QTObj* value) override;

    // The atom of the pixel data element, else of the waveform data, else 0.
    QTAtom hasMedia();
    // A new copy of the pixel-data chunk table (caller owns), or null.
    virtual KelvoDicomPixelData* mediaDataSamplesInfo();
    // A new presentation of the pixel data (caller owns), or null with the status: -108 without
    // pixel data, else the presentation's own error. Built by the rendering library.
    KelvoDicomVideoPresentation* dataDisplay();

  private:
    // Whether the pixel data element is stored as OB (bytes, never swapped).
    bool pixelsAreBytes();
};

// A record of a directory's records sequence: its item and its group 0004 (0 for none), where
// that item started in the file it was read from (0 for one made in memory) and the two offsets
// it holds.
struct DirectoryRecordItem {
    QTAtom item = 0;
    QTAtom group = 0;
    int64_t fileStart = 0;
    uint32_t fileNext = 0;
    uint32_t fileLower = 0;
};

// Calls `fn` with each item of the records sequence `records` (an 'SQIT' atom of `c`), in order,
// each read where it lies. An item without a group 0004 is no record the hierarchy can hold, but
// it is handed over all the same.
void DicomDir_EachRecordItem(QTAtomContainer c, QTAtom records,
                             const std::function<void(const DirectoryRecordItem&, KelvoDicomDataItem&)>& fn);

// Where a record of a directory read from a file stands in the hierarchy the file's offsets
// describe: under which record (by the start of its item; 0 under the root; minus the start of
// the first record of a chain nothing reaches) and at which place among its siblings.
struct DirectoryRecordPlace {
    int64_t start = 0;
    uint32_t next = 0; // the offsets it was read with: a record of another file is not taken for it
    uint32_t lower = 0;
    int64_t parent = 0;
    uint32_t order = 0;
};

class KelvoDicomDirectoryDocument : public KelvoDicomDataTree {
  public:
    KelvoDicomDirectoryDocument();
    explicit KelvoDicomDirectoryDocument(const char* path) : KelvoDicomDataTree(path) { noteSourcePlaces(); }
    explicit KelvoDicomDirectoryDocument(KelvoDicomInputFile& in) : KelvoDicomDataTree(in) {
        noteSourcePlaces();
    }
    KelvoDicomDirectoryDocument(const KelvoDicomDirectoryDocument& other) = default;

    static const char* fileID() { return "DICOMDIR"; }
    const char* qtObjName() const override { return "KelvoDicomDirectoryDocument"; }
    bool qtObjIsValid() override;
    Kelvo_QTObj* clone() override;
    bool isA(const char* name) const override;
    Kelvo_QTObj* getObjValue(int32_t key) override;
    Kelvo_QTObj* getObjValueShared(int32_t key) override;
    void setObjValue(int32_t key, Kelvo_QTObj* value) override;
    void Header(KelvoDicomDataHeader* header) override;
    void _anonymizeData(KelvoDicomDataTree& target) override;

    bool _headerCheck(KelvoDicomDataHeader* header);
    KelvoDicomDataFileSet* root();
    void root(KelvoDicomDataFileSet* fileSet);
    QTAtom getRootOfItems();
    KelvoDicomDataItemGroup* rootDirectory();
    // The place of every record its file's offsets reach, sorted by start: records removed or
    // added in memory leave the others where the file had them.
    const std::vector<DirectoryRecordPlace>& sourcePlaces() const { return _places; }

  private:
    void noteSourcePlaces();

    std::vector<DirectoryRecordPlace> _places;
};
