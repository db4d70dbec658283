// The data elements of one DICOM group, kept as a tree of atoms in the set's own container: one
// 'DAST' root atom (id = group, 'NGEZ' for 0) whose 'DAEL' children are elements and 'SQIT'
// children sequences, ordered by element number. A set built from an atom of a larger tree works
// on its own copy; changes reach the tree when the owner writes the set back.
#pragma once

#include "KelvoAtomicsLists.h"
#include "KelvoDicomData.h"

#include <cstdio>
#include <sys/stat.h>

class KelvoDicomDataElement;
class KelvoDicomDataElementValue;
class KelvoDicomDataItemGroup;

// Media atoms of elements whose value stayed in its file (pixel and waveform data).
constexpr QTAtomType kDicomInMemoryPixelsAtom = FOUR_CHAR_CODE("DTSC");
// The media-samples atoms of an element whose value stayed in its file: the transfer syntax
// code of that file, a mark that its values are big endian, the media kind and the table.
constexpr QTAtomType kDicomMediaSyntaxAtom = FOUR_CHAR_CODE("MDDE");
constexpr QTAtomType kDicomMediaSwapAtom = FOUR_CHAR_CODE("MDSW");
constexpr QTAtomType kDicomMediaPixelsAtom = FOUR_CHAR_CODE("MDIV");
constexpr QTAtomType kDicomMediaWaveformAtom = FOUR_CHAR_CODE("MDIW");
constexpr QTAtomType kDicomMediaUnknownAtom = FOUR_CHAR_CODE("MDUN");
constexpr QTAtomType kDicomMediaSamplesAtom = FOUR_CHAR_CODE("MDST");
// The identity of that file when the tree was read from it (a DicomMediaFileIdentity): a value is
// read from the file only while it is still the same file, unchanged.
constexpr QTAtomType kDicomMediaIdentityAtom = FOUR_CHAR_CODE("MDID");

// Binary values (OB, OW, OF and the VRs kept as raw bytes) of this many bytes or more stay in
// their file as pixel data do, marked 'MDUN': opening a file never holds them, a dump streams them
// from the file, a write copies them, and a read of the value (the host's) fetches it on demand.
constexpr uint32_t kDicomValueKeptInFileFrom = 4u << 20;
// Such values are copied to an output, or dumped, this many bytes at a time.
constexpr size_t kDicomKeptValueBlock = 0x200000;

struct DicomMediaFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const DicomMediaFileIdentity&) const = default;
};

// The identity of the file open as `fd`, or of a file's status; false when it cannot be had.
bool DicmUtils_MediaFileIdentity(int fd, DicomMediaFileIdentity& identity);
DicomMediaFileIdentity DicmUtils_MediaFileIdentity(const struct stat& status);
// The identity the tree recorded for the file that holds the value of `elementAtom`: 1 when read,
// 0 when it recorded none (trees made before files carried one, or built in memory), -1 when
// what it recorded cannot be read.
int DicmUtils_KnownMediaFileIdentity(QTAtomContainer container, QTAtom elementAtom,
                                     DicomMediaFileIdentity& identity);
// Opens for reading the file that holds the value of `elementAtom` (at `path`). Null, with
// status 100 when it cannot be opened, or 303 when it is no longer the file, unchanged, that the
// tree was read from (replaced, rewritten, truncated): its bytes would mix with another file's.
FILE* DicmUtils_OpenMediaFile(QTAtomContainer container, QTAtom elementAtom, const char* path,
                              int32_t& status);

class KelvoDicomDataSet : public Kelvo_Dictionary {
  public:
    KelvoDicomDataSet();
    explicit KelvoDicomDataSet(uint16_t group);
    KelvoDicomDataSet(QTAtomContainer container, QTAtom atom);
    // The group atom read where it lies (see KelvoAtomView).
    KelvoDicomDataSet(QTAtomContainer container, QTAtom atom, KelvoAtomView);
    KelvoDicomDataSet(const KelvoDicomDataSet& other);
    KelvoDicomDataSet& operator=(const KelvoDicomDataSet& other);
    ~KelvoDicomDataSet() override;

    const char* qtObjName() const override { return "KelvoDicomDataSet"; }
    void copy(Kelvo_QTObj& source) override;
    Kelvo_QTObj* clone() override;
    bool isA(const char* name) const override;
    int32_t count() override;
    void flushToText(FILE* file, QTAtom parentAtom) override;
    void flushToXml(FILE* file, QTAtom parentAtom) override;
    QTAtom FindItem(int32_t key, QTAtom parentAtom) override;
    bool HasKey(int32_t key) override;
    void RemoveKey(int32_t key) override;
    int32_t Key(int16_t index) override;
    Kelvo_QTObj* getObjValue(int32_t key) override;
    // Sequences as shared views; element values as getObjValue gives them.
    Kelvo_QTObj* getObjValueShared(int32_t key) override;
    void setObjValue(int32_t key, Kelvo_QTObj* object) override;
    // `flags` points to an unsigned 32-bit word: 0x2 implicit VR, 0x4 big endian, 0x8 group length.
    void flushToBinary(FILE* file, const void* flags) override;
    virtual void flushContent(FILE* file, dicmIOformat format, uint32_t flags);
    virtual int32_t anonymize();

    uint16_t groupID() const { return _group; }
    QTAtom getRootOfItems() const { return _root; }
    KelvoDicomDataNode* getKeys();

    // Typed access by element number.
    void getProperty(uint16_t element, KelvoDicomDataNode& node);
    void setProperty(uint16_t element, KelvoDicomDataNode& node);
    void setProperty(uint16_t element, const char* vr, KelvoDicomDataNode& node);
    const char* getStringValueProperty(uint16_t element);
    void getStringValueProperty(uint16_t element, char* destination, uint32_t capacity);
    void setStringValueProperty(uint16_t element, const char* text);
    int16_t getSSValueProperty(uint16_t element);
    uint16_t getUSValueProperty(uint16_t element);
    uint32_t getULValueProperty(uint16_t element);
    void setSSValueProperty(uint16_t element, int16_t value);
    void setUSValueProperty(uint16_t element, uint16_t value);
    void setULValueProperty(uint16_t element, uint32_t value);
    KelvoDicomDataNode* getDataValueProperty(uint16_t element);

    // Objects.
    void setObjValue(int32_t key, const char* vr, Kelvo_QTObj* object);
    void setDataElementProperty(int32_t element, KelvoDicomDataElement& source);
    void setDataElementValueProperty(int32_t element, KelvoDicomDataElementValue& value);
    int32_t setSequenceProperty(int32_t element, KelvoDicomDataItemGroup& sequence);
    KelvoDicomDataElement* dataElement(int32_t element);
    void dataElement(const KelvoDicomDataElement* element);
    Kelvo_QTObjectsList* dataElements();
    int32_t dataElements(Kelvo_List* list);

    // Group length: the stored value, the value computed for what would be written, and the
    // computed value stored as element 0.
    uint32_t GroupLength() { return getULValueProperty(0); }
    uint32_t GroupLengthGetCurrent(bool implicit);
    uint32_t GroupLengthRefresh(bool implicit);

    int32_t anonymizeSQItems();

    // The bytes flushContent writes in binary form with `flags` (group length element excluded).
    uint64_t binaryContentSize(uint32_t flags);

  protected:
    // Where a new child with this key goes: before the first element or sequence with a larger
    // id (0 appends).
    QTAtom insertBefore(int32_t key);
    void initFromAtom(QTAtomContainer container, QTAtom atom);
    void writeMediaElement(FILE* file, QTAtom atom, uint32_t flags);
    uint64_t mediaElementSize(QTAtom atom, uint32_t flags);
    bool isMediaElement(QTAtom atom, bool haveValues, int32_t valueCount);
    // The binary form of flushContent.
    void flushBinaryContent(FILE* file, uint32_t flags);
    // Moves `child` (0 for the first) on to the group's next element or sequence atom and gives
    // its type and element number; false at the end, or on an error, which the status keeps.
    bool nextElementAtom(QTAtom& child, QTAtomType& type, uint16_t& element);
    // Writes an element's value from its node, or, for an element without a usable value (no
    // node), an empty value of its representation.
    static void writeValueOrEmpty(FILE* file, uint32_t flags, KelvoDicomDataNode* node, const char* vr);
    // The VR an element stored as `vr` with a value of `length` bytes is written under with
    // `flags`: in an explicit syntax UN for numbers whose bytes do not fill their last number (an
    // odd OW, an OF of 6 bytes, a value a program gave in parts of no whole count); an implicit
    // one writes no VR and leaves `vr` as it is.
    static void explicitVR(char vr[3], uint32_t length, uint32_t flags);
    // Then, for a value held in memory: an odd value going out as UN whose padding byte makes
    // whole numbers of its tag's own VR goes out under that VR, as every reader that types a UN by
    // its tag reads it back, so that it is written the same way again.
    static void paddedNumbersVR(char vr[3], uint16_t group, uint16_t element, uint32_t length,
                                uint32_t flags);
    // Both in turn: the VR a value held in memory is written under.
    static void writtenVR(char vr[3], uint16_t group, uint16_t element, uint32_t length, uint32_t flags);
    // Whether an element's values (`data`, its values atom) are text held in several parts
    // (`info`: the element's VR).
    static bool textInParts(QTAtomContainer c, QTAtom data, const dicmVRInfo* info);
    void writeGroupLength(FILE* file, uint32_t flags);
    void ownSharedCopy() override;
    QTAtom sharedRoot() const override { return _root; }

    QTAtom _root = 0;
    uint16_t _group = 0;
    char _scratch[1025] = {};
};

// The tag of an element in the output byte order.
void DicomUtils_WriteTag(FILE* file, uint32_t flags, uint16_t group, uint16_t element);

// How many pieces this thread has written in binary form other than straight from the values the
// tree holds (elements through their nodes or copied from their files, data sets that could not
// be read): only those can differ from the size binaryContentSize predicts, so a writer checks
// what it wrote against that size only when this count moved.
uint64_t DicomUtils_IndirectBinaryWrites();
void DicomUtils_NoteIndirectBinaryWrite();

// The data set of the right class for a 'DAST' atom: the group views for their groups, a plain
// data set otherwise. 321 for an invalid coordinate, -2108 for another atom type.
KelvoDicomDataSet* DicmUtils_DataSetFactory(Kelvo_AtomCoord& dataSetAtom, int32_t& status);
// The same class of data set as a view of the group atom where it lies (see KelvoAtomView): what
// it changes, it changes in the container it reads.
KelvoDicomDataSet* DicmUtils_DataSetView(Kelvo_AtomCoord& dataSetAtom, int32_t& status);
