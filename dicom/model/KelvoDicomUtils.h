// Shared DICOM helpers: UIDs and anonymous identifiers, anonymisation of strings, number texts,
// byte swapping of OW and OF data, data-set atoms, and the low-level writers of item, delimiter
// and sequence headers.
#pragma once

#include "KelvoAtomics.h"
#include "KelvoDicomTypes.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

// A new UID (65-byte buffer, caller deletes with delete[]): the root, the 14-digit time stamp
// and a number, or "1.650." and three numbers around the stamp without a root (null, empty or
// the DICOM root itself). UIDs made in one process never repeat: a root that is not digits and
// dots as a UID has them, or that leaves less than the 26 characters of the stamp and the number
// within 64, is refused with an empty result. The library twin is VUXDicomLibrary::dicomUIDCreate.
char* DicmUtils_UIDCreate(const char* root);
// The anonymous identifier: the local time stamp "YYYYMMDDhhmmss" (buffer of 17 bytes). No value
// is handed out twice on the machine by the same user, across processes too: the next
// identifier is the later of now and the last one handed out plus a second, the last one being
// kept in $XDG_STATE_HOME/sylmark/anonymous-id (~/.local/state/... without it) under a file lock.
void DicmUtils_GetAnonymousID(char* buffer17);
// The same in a new 17-byte buffer (caller deletes with delete[]).
void DicmUtils_IDAnonymizer(char** out);
// Overwrites an identifier with the stamp cut to the identifier's own length.
void DicmUtils_IDAnonymizer(char* id);

// Where the local time of the stamps, dates and times comes from: false when it cannot be had.
using DicmUtils_LocalTimeSource = bool (*)(std::tm& out);
// Replaces the system clock (null restores it) and starts the anonymous identifiers afresh, so
// that a pinned clock gives a sequence of its own, kept in the process alone. For tests.
void DicmUtils_SetLocalTimeSource(DicmUtils_LocalTimeSource source);
char* DicmUtils_StringAnonymizer(char* value, const char* vr);
void DicmUtils_SecureStringCopy(char* dst, const char* src, uint32_t max);
void DicmUtils_CopyDicomCurrentTime(char* dst7);
void DicmUtils_CopyDicomCurrentDate(char* dst9);

float DicmUtils_DSToNumber(const char* text);
int32_t DicmUtils_ISToNumber(const char* text);
// A new array (free() it) of the backslash-separated decimal values of `text`.
void DicmUtils_StringDecimalToNumber(const char* text, float** values, int* count);

void DicmUtils_OWSwap(void* data, uint32_t size);
void DicmUtils_OFSwap(void* data, uint32_t size);

void DicomUtils_XferSyntaxInfo(const char* uid, bool& implicitVR, bool& bigEndian);
bool DicomUtils_IsFileDicomDirectory(const char* sopClassUID);

// The parent's group atom for `group`, inserted at `index` when missing.
QTAtom DicmUtils_AddDataSetNode(QTAtomContainer container, QTAtom parentAtom, uint16_t group, int32_t& status,
                                int16_t index);
QTAtom DicmUtils_AddDataSetNode(Kelvo_AtomCoord& parent, uint16_t group, int32_t& status, int16_t index);

// Binary output flags of the DICOM writers.
constexpr int32_t kDicomWriteImplicitVR = 0x2;
constexpr int32_t kDicomWriteBigEndian = 0x4;
constexpr int32_t kDicomWriteGroupLength = 0x8;

void DicomUtils_WriteItemStart(FILE* file, int32_t flags, const uint32_t* length);
void DicomUtils_WriteEndofDelimiter(FILE* file, int32_t flags, uint16_t element);
void DicomUtils_WriteItemsContainerStart(FILE* file, int32_t flags, const dicomNodeDescRecord& desc);

// A value as stored, without the spaces and NULs that pad its end; empty for null.
inline std::string DicomUtils_Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Appends `text` to `out` as XML character data or attribute text: markup characters escaped,
// a text that is not well-formed UTF-8 as a whole written as the Latin-1 characters it would be,
// TAB, LF, CR and the C1 controls as character references, and characters that XML cannot carry
// replaced by U+FFFD.
void DicomUtils_XmlEscape(std::string& out, const char* text, size_t length);
std::string DicomUtils_XmlEscape(const char* text);
// The same for text that is UTF-8 already.
void DicomUtils_XmlEscapeUTF8(std::string& out, const char* text, size_t length);
// A value of `vr` as XML text: the VRs whose text depends on the character set are read in the
// set of the current DicomTextCharsetScope, when there is one.
void DicomUtils_XmlEscapeText(std::string& out, const char* text, size_t length, const char* vr);
// Bytes of a value without a character set as UTF-8, read one way for the whole element value
// (all its values and component groups): kept when all of it is well-formed UTF-8, else every
// byte taken as Latin-1.
void DicomUtils_AppendUndeclaredText(std::string& out, const char* text, size_t length);

// SH, LO, ST, LT, UT, PN and UC: the VRs whose text is read in the Specific Character Set.
bool DicomUtils_CharsetDependentVR(const char* vr);

// A Specific Character Set (0008,0005) value, all its defined terms, single-byte, multi-byte and
// with code extensions (ISO 2022 escapes), as a reader of text values into UTF-8. The sets
// themselves are the C library's (iconv).
class DicomTextCharset {
  public:
    explicit DicomTextCharset(const char* specificCharacterSet);
    ~DicomTextCharset();
    DicomTextCharset(const DicomTextCharset&) = delete;
    DicomTextCharset& operator=(const DicomTextCharset&) = delete;
    // Some term of the value is known; otherwise values are read as undeclared text.
    bool declared() const;
    // Appends the `length` bytes of a value of `vr` as UTF-8: each value (and each component
    // group of a name) starts in the first set; each piece that is no character of its set (a
    // byte, or the bytes that make one code of a multi-byte set) becomes one U+FFFD.
    void appendUTF8(std::string& out, const char* text, size_t length, const char* vr) const;

  private:
    struct Parsed;
    std::unique_ptr<Parsed> _parsed;
};

// The character set that text written as XML on this thread is read in, for the scope's life
// (null: undeclared); scopes nest, and the outer set returns when an inner one ends.
class DicomTextCharsetScope {
  public:
    explicit DicomTextCharsetScope(const char* specificCharacterSet);
    ~DicomTextCharsetScope();
    DicomTextCharsetScope(const DicomTextCharsetScope&) = delete;
    DicomTextCharsetScope& operator=(const DicomTextCharsetScope&) = delete;
    static const DicomTextCharset* current();
    // How many sets this thread keeps made for the scopes to come: the few met last, so that a
    // long-lived process does not grow with every declaration the files it reads make.
    static size_t keptSets();

  private:
    // The set in force before this scope, held while this scope lasts.
    std::shared_ptr<const DicomTextCharset> _previous;
};

// The Specific Character Set in force for a group atom: the (0008,0005) of the data set or item
// that holds it, else of the nearest enclosing one. False when none declares one.
bool DicmUtils_SpecificCharacterSet(QTAtomContainer container, QTAtom groupAtom, std::string& out);

// The status a public call answers for an internal one: the atom engine's numbers (-2101 to
// -2199) say how the tree failed inside, and reach callers as the toolkit's own codes (321 a key
// or item not found, 320 an index out of range, 322 a value the container does not take).
int32_t DicmUtils_PublicStatus(int32_t status);
