// The text values' shared base: class by VR, splitting into values, clean-up of forbidden
// characters and joining, and the free-text VRs.
#include "KelvoDicomDataStrings.h"

#include "KelvoDicomDataStringsCodes.h"
#include "KelvoDicomDataStringsDates.h"
#include "KelvoDicomDataStringsNames.h"
#include "KelvoDicomDataStringsNumbers.h"
#include "PlatformOwned.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// KelvoDicomDataElementValueString

KelvoDicomDataElementValueString::KelvoDicomDataElementValueString(
    const KelvoDicomDataElementValueString& other)
    : KelvoDicomDataElementValue() {
    // Both values are of the same class: the other's VR is this one's.
    copyFurtherValuesFrom(other, other.vr());
}

// Resets only the shared value state; the text class overrides this to drop its text as well, so a
// reset there also empties the value.
void KelvoDicomDataElementValueString::defaultStatus() {
    KelvoDicomDataElementValue::defaultStatus();
}

// A null name is never a match. The class answers for its own name and for every name its base
// accepts, so a text value also passes isA("KelvoDicomDataElementValueString").
bool KelvoDicomDataElementValueString::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomDataElementValue::isA(name) ||
           std::strcmp(name, "KelvoDicomDataElementValueString") == 0;
}

namespace {

// Whether `value` is one of the further values of `holder` (or of theirs).
bool holdsValue(const KelvoDicomDataElementValue& holder, const Kelvo_QTObj* value) {
    // The list is only read here. The search goes depth-first through every further value and,
    // recursively, through their own further values, comparing addresses rather than contents.
    auto* list = const_cast<Kelvo_QTObjectsList*>(holder._getList());
    if (!list) return false;
    const int32_t n = list->count();
    for (int32_t i = 0; i < n; ++i) {
        Kelvo_QTObj* held = list->getObjValueByRef(i);
        if (held == value) return true;
        if (held && held->isA("KelvoDicomDataElementValue") &&
            holdsValue(*static_cast<KelvoDicomDataElementValue*>(held), value))
            return true;
    }
    return false;
}

} // namespace

// Sources that are this value or not string values are ignored. A direct copy would clear this
// value's list while the source still lies in it. So when the source is held at any depth, it is
// first copied into a new value of its VR, and this value is then copied from that copy.
void KelvoDicomDataElementValueString::copy(Kelvo_QTObj& other) {
    if (&other == this || !other.isA("KelvoDicomDataElementValueString")) return;
    auto& source = static_cast<KelvoDicomDataElementValueString&>(other);
    if (holdsValue(*this, &other)) {
        // The copy replaces this value's further values, among them the source: copy a copy.
        std::unique_ptr<KelvoDicomDataElementValue> kept(createWithVR(source.vr(), nullptr));
        // The made value must be of the source's own class so that its _initWithOther reads the
        // same kind of state; if creation fails or the class differs, nothing is copied.
        if (!kept || !kept->isA(source.qtObjName())) return;
        auto& copy = static_cast<KelvoDicomDataElementValueString&>(*kept);
        copy._initWithOther(source);
        // The temporary copy is complete before this value changes; `kept` is freed when the
        // method returns.
        _initWithOther(copy);
        return;
    }
    _initWithOther(source);
}

// Replaces this value's further values with copies of `other`'s. A missing or empty source list
// empties this list but keeps it allocated. A list that cannot be made sets _status to the list's
// error, or -108, and leaves the values as they were.
void KelvoDicomDataElementValueString::copyFurtherValuesFrom(const KelvoDicomDataElementValueString& other,
                                                             const char* vr) {
    if (&other == this) return;
    Kelvo_QTObjectsList* source = other._list.get();
    if (!source || source->count() == 0) {
        if (_list) _list->clear();
        return;
    }
    if (!_list) {
        std::unique_ptr<Kelvo_QTObjectsList> list(new (std::nothrow) Kelvo_QTObjectsList());
        if (!list || !list->qtObjIsValid()) {
            _status = list ? list->Error() : -108;
            return;
        }
        _list = std::move(list);
    }
    // Only the first two characters are compared. With a null `vr`, nothing is cloned, and
    // createWithVR returns null for it, so every further value is left out.
    const bool sameVR = vr && std::strncmp(vr, other.vr(), 2) == 0;
    // The copies are made before the old values go: the other value may be among them.
    std::vector<std::unique_ptr<Kelvo_QTObj>> copies;
    const int32_t n = source->count();
    for (int32_t i = 0; i < n; ++i) {
        Kelvo_QTObj* held = source->getObjValueByRef(i);
        // Held objects that are not string values are not copied and so disappear from the list.
        if (!held || !held->isA("KelvoDicomDataElementValueString")) continue;
        auto* value = static_cast<KelvoDicomDataElementValueString*>(held);
        Kelvo_QTObj* copy = sameVR ? value->clone() : nullptr;
        if (!copy) {
            // A value that does not clone (an empty code string or UID is "not valid") or one of
            // another class is remade from its text, so that every value keeps its place.
            KelvoDicomDataElementValue* made = createWithVR(vr, value->stringValue());
            if (made && made->isA("KelvoDicomDataElementValueString"))
                static_cast<KelvoDicomDataElementValueString*>(made)->copyFurtherValuesFrom(*value, vr);
            copy = made;
        }
        if (copy) copies.emplace_back(copy);
    }
    // An entry whose copy could not be made at all is absent after the clear, so the list can come
    // out shorter than the source's.
    _list->clear();
    for (std::unique_ptr<Kelvo_QTObj>& copy : copies)
        _list->addObjValueByRef(copy.release());
}

// Does nothing for a VR that allows one value. It uses this value's own VR, so a source of another
// VR has its further values remade from their text.
void KelvoDicomDataElementValueString::_copyList(const KelvoDicomDataElementValue& other) {
    if (&other == this || !other.isA("KelvoDicomDataElementValueString")) return;
    if (!multipleValuesAllowed()) return;
    copyFurtherValuesFrom(static_cast<const KelvoDicomDataElementValueString&>(other), vr());
}

// The first text is copied into a std::string before reinitialising. When `other` is this value,
// _initWithStringData can free what stringValue returned. A null text becomes "". The text then
// passes through this class's own rules, such as maxSizeAllowed in the text class.
void KelvoDicomDataElementValueString::takeOverByText(const KelvoDicomDataElementValueString& other) {
    auto& source = const_cast<KelvoDicomDataElementValueString&>(other);
    std::string first = source.stringValue() ? source.stringValue() : "";
    _initWithStringData(first.c_str());
    if (multipleValuesAllowed()) copyFurtherValuesFrom(other, vr());
}

// Resets the status first. A null node gives false; a node without bytes gives true and an empty
// value. For a VR with one value or no separator, the whole text becomes the value.
bool KelvoDicomDataElementValueString::_initWithData(KelvoDicomDataNode* node) {
    defaultStatus();
    if (!node) return false;
    OwnedHandle bytes(node->Value(0));
    if (!bytes) return true; // no value: the value stays empty
    // The node holds the text and a NUL; never read beyond the bytes it holds.
    std::string text(*bytes.get(), size_t(GetHandleSize(bytes.get())));
    bytes.reset();
    // Cuts the text at its first NUL, so anything after an embedded NUL is dropped.
    text.resize(std::strlen(text.c_str()));

    const char separator = multipleValuesSeparator();
    if (!multipleValuesAllowed() || separator == 0) {
        stringValue(text.c_str());
        return true;
    }
    // Cut at every separator that is not half of a two-byte character.
    std::vector<std::string> parts(1);
    KelvoDicomTextScanner scanner;
    for (size_t i = 0; i < text.size(); ++i) {
        // For example, with separator '\\' the text "A\\B\\\\C" gives the parts "A", "B", "" and
        // "C": "A" becomes this value's text, and three further values follow, one of them empty.
        if (scanner.delimiterAllowed(text.c_str() + i) && text[i] == separator)
            parts.emplace_back();
        else
            parts.back() += text[i];
    }
    stringValue(parts[0].c_str());
    for (size_t i = 1; i < parts.size(); ++i) {
        std::unique_ptr<KelvoDicomDataElementValue> further(createWithVR(vr(), parts[i].c_str()));
        // A further value that cannot be made or appended is freed and left out; the method still
        // returns true.
        if (further && _appendValueByRef(further.get())) (void)further.release(); // the value holds it now
    }
    return true;
}

// Sums the first text's length, each further value's own joined length (recursively) and one
// separator for each further value. For example, "A" plus a further "BC" gives 1 + 1 + 2 = 4, for
// "A\\BC". The sum is taken in 64 bits and clamped so that n + 1 in concatStringValues cannot
// wrap.
uint32_t KelvoDicomDataElementValueString::_dataLengthForDicom() const {
    auto* self = const_cast<KelvoDicomDataElementValueString*>(this);
    const char* first = self->stringValue();
    uint64_t length = first ? std::strlen(first) : 0;
    if (_list) {
        const int32_t n = _list->count();
        for (int32_t i = 0; i < n; ++i) {
            Kelvo_QTObj* held = _list->getObjValueByRef(i);
            if (held && held->isA("KelvoDicomDataElementValueString"))
                length += static_cast<KelvoDicomDataElementValueString*>(held)->_dataLengthForDicom();
            ++length; // the separator before it
        }
    }
    // One place is kept for the NUL of the joined array.
    return length > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(length);
}

// Returns a new array that the caller owns, joining all values with the VR's separator. It returns
// null when the joined length is 0 (a single empty value) or when allocation fails. On failure,
// _status is set to the object's error, or -108.
KelvoDataT<char>* KelvoDicomDataElementValueString::concatStringValues() const {
    auto* self = const_cast<KelvoDicomDataElementValueString*>(this);
    const uint32_t n = _dataLengthForDicom();
    if (n == 0) return nullptr;
    std::unique_ptr<KelvoDataT<char>> joined(new (std::nothrow) KelvoDataT<char>(n + 1));
    if (!joined) {
        self->_status = -108;
        return nullptr;
    }
    int32_t error = 0;
    if (!joined->qtObjIsValid()) {
        Kelvo_QTObj* made = joined.get();
        Kelvo_QTObj::isValidInstance(made, error, false);
        self->_status = error != 0 ? error : -108;
        return nullptr;
    }
    char* out = joined->items();
    uint32_t used = 0;
    auto append = [&](const char* text, size_t length) {
        if (!text) return;
        size_t room = n - used;
        if (length > room) length = room;
        std::memcpy(out + used, text, length);
        used += uint32_t(length);
    };
    const char* first = self->stringValue();
    // Writes are clipped at the n bytes that _dataLengthForDicom counted, so the last byte of the
    // n + 1 is never written by append.
    append(first, first ? std::strlen(first) : 0);
    const char separator = multipleValuesSeparator();
    if (_list) {
        const int32_t count = _list->count();
        for (int32_t i = 0; i < count; ++i) {
            // The separator is written even when the further value is empty or not a string value.
            // For example, "A", "" and "C" give "A\\\\C", matching the counted length of 4.
            append(&separator, 1);
            Kelvo_QTObj* held = _list->getObjValueByRef(i);
            if (!held || !held->isA("KelvoDicomDataElementValueString")) continue;
            std::unique_ptr<KelvoDataT<char>> part(
                static_cast<KelvoDicomDataElementValueString*>(held)->concatStringValues());
            if (!part) continue;
            append(part->items(), std::strlen(part->items()));
        }
    }
    return joined.release();
}

// The caller owns the returned node. A null or invalid node is returned as it is, so the caller
// must check it. With more than one value the joined text is stored; if joining fails, the node is
// returned without a value.
KelvoDicomDataNode* KelvoDicomDataElementValueString::_encodeForDicom() const {
    auto* node = new (std::nothrow) KelvoDicomDataNode(vr());
    if (!node || !node->qtObjIsValid()) return node;
    if (valuesCount() > 1) {
        if (std::unique_ptr<KelvoDataT<char>> joined(concatStringValues()); joined)
            node->strValue(joined->items());
        return node;
    }
    // A value without text is stored as an empty text, which writes as a value of length 0.
    const char* text = const_cast<KelvoDicomDataElementValueString*>(this)->stringValue();
    node->strValue(text ? text : "");
    return node;
}

// The base class forbids no character, so _cleanUpString hands its input back unchanged; a VR with
// forbidden characters supplies its own list.
void KelvoDicomDataElementValueString::_listOfForbiddenChars(const char*& list, uint32_t& count) const {
    list = nullptr;
    count = 0;
}

namespace {

// Whether the byte at `p` must be replaced: a forbidden character outside two-byte characters.
bool isForbiddenAt(const char* p, KelvoDicomTextScanner& scanner, const char* forbidden, uint32_t count) {
    // Only bytes that the scanner reports as standing alone, outside a two-byte character, can be
    // replaced. The scanner is asked first, for every byte, whatever the count.
    const bool single = scanner.delimiterAllowed(p);
    return single && count && std::memchr(forbidden, *p, count) != nullptr;
}

} // namespace

// Returns `text` itself with `allocated` 0 when nothing needs replacing. Otherwise it returns a
// new array with each forbidden byte replaced by '_', with `allocated` 1, and the caller must
// delete[] it. For example, forbidding '\\' turns "A\\B" into "A_B". It returns null for a null
// text or a failed allocation.
const char* KelvoDicomDataElementValueString::_cleanUpString(const char* text, uint8_t& allocated) const {
    allocated = 0;
    if (!text) return nullptr;
    const char* forbidden = nullptr;
    uint32_t count = 0;
    _listOfForbiddenChars(forbidden, count);
    if (!forbidden || count == 0) return text;
    KelvoDicomTextScanner probe;
    const char* p = text;
    while (*p && !isForbiddenAt(p, probe, forbidden, count))
        ++p;
    if (!*p) return text;
    size_t length = std::strlen(text);
    char* clean = new (std::nothrow) char[length + 1];
    if (!clean) return nullptr;
    // The copying pass starts its own scanner at the first byte instead of reusing the probe,
    // which has already walked part of the text.
    KelvoDicomTextScanner scanner;
    for (size_t i = 0; i < length; ++i)
        clean[i] = isForbiddenAt(text + i, scanner, forbidden, count) ? '_' : text[i];
    clean[length] = 0;
    allocated = 1;
    return clean;
}

// `destination` needs room for `maximum` + 1 bytes. Null or empty text, or a maximum below 1,
// leaves "". For example, a maximum of 4 with separator '\\' turns "AB\\CDE" into "AB|C".
// Replacements happen only at bytes outside two-byte characters.
void KelvoDicomDataElementValueString::setCleanValue(char* destination, const char* text, int32_t maximum,
                                                     const char* forbidden, uint32_t forbiddenCount,
                                                     char separator) {
    if (!destination) return;
    destination[0] = 0;
    if (!text || !*text || maximum < 1) return;
    size_t length = std::strlen(text);
    if (length > size_t(maximum)) length = size_t(maximum);
    KelvoDicomTextScanner scanner;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (scanner.delimiterAllowed(text + i)) {
            if (forbiddenCount && std::memchr(forbidden, c, forbiddenCount)) c = '_';
            if (separator && c == separator) c = '|';
        }
        destination[i] = c;
    }
    destination[length] = 0;
}

// If the clean-up fails to allocate, `clean` is null and the destination becomes ""; `owned` frees
// a cleaned copy when the method returns.
void KelvoDicomDataElementValueString::_setValue(char* destination, const char* text, int32_t maximum) const {
    if (!destination) return;
    uint8_t allocated = 0;
    const char* clean = _cleanUpString(text, allocated);
    std::unique_ptr<const char[]> owned(allocated ? clean : nullptr);
    // The text is clean now: only the separator remains to be kept out.
    setCleanValue(destination, clean, maximum, nullptr, 0, multipleValuesSeparator());
}

// Returns a new value that the caller owns, or null for a VR that is not exactly two characters or
// not known. Text VRs (UT, ST, LT) are passed on to the text factory.
KelvoDicomDataElementValue* KelvoDicomDataElementValueString::createWithVR(const char* vr, const char* text) {
    if (!vr || std::strlen(vr) != 2) return nullptr;
    auto is = [vr](const char* code) { return vr[0] == code[0] && vr[1] == code[1]; };
    if (is("AS")) return new (std::nothrow) KelvoDicomDataAge(text);
    if (is("AE")) return new (std::nothrow) KelvoDicomDataApplicationEntity(text);
    if (is("CS")) return new (std::nothrow) KelvoDicomDataCodeString(text);
    if (is("UI")) return new (std::nothrow) KelvoDicomDataUID(text);
    if (is("DA")) return new (std::nothrow) KelvoDicomDataDate(text);
    if (is("DT")) return new (std::nothrow) KelvoDicomDataDateTime(text);
    if (is("DS")) return new (std::nothrow) KelvoDicomDecimalString(text);
    if (is("IS")) return new (std::nothrow) KelvoDicomIntegerString(text);
    if (is("LO")) return new (std::nothrow) KelvoDicomDataLongString(text);
    if (is("SH")) return new (std::nothrow) KelvoDicomDataShortString(text);
    if (is("TM")) return new (std::nothrow) KelvoDicomDataTime(text);
    if (is("PN")) {
        auto* name = new (std::nothrow) KelvoDicomDataPersonName();
        // A person name is built empty and takes the text only when it is non-empty.
        if (name && text && *text) name->stringValue(text);
        return name;
    }
    return KelvoDicomDataElementValueText::createWithVR(vr, text);
}

// ---------------------------------------------------------------------------------------------
// KelvoDicomDataElementValueText

KelvoDicomDataElementValueText::KelvoDicomDataElementValueText(const KelvoDicomDataElementValueText& other,
                                                               uint32_t maximum)
    : KelvoDicomDataElementValueString() {
    // The other's text is clipped to `maximum` bytes; a null text leaves this value without text.
    assignText(other._text.get(), maximum);
}

KelvoDicomDataElementValueText::~KelvoDicomDataElementValueText() = default;

bool KelvoDicomDataElementValueText::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomDataElementValueString::isA(name) ||
           std::strcmp(name, "KelvoDicomDataElementValueText") == 0;
}

// Dropping the text here means every reinitialisation starts from an empty value.
void KelvoDicomDataElementValueText::defaultStatus() {
    KelvoDicomDataElementValueString::defaultStatus();
    _text.reset();
}

// Keeps at most `maximum` bytes plus a NUL; for example, a maximum of 3 turns "ABCDE" into "ABC".
// Null text leaves no text. A failed allocation sets _status to -108 and leaves no text.
void KelvoDicomDataElementValueText::assignText(const char* text, uint32_t maximum) {
    _text.reset();
    if (!text) return;
    size_t length = std::strlen(text);
    if (length > maximum) length = maximum;
    _text.reset(new (std::nothrow) char[length + 1]);
    if (!_text) {
        _status = -108;
        return;
    }
    std::memcpy(_text.get(), text, length);
    _text[length] = 0;
}

// `kept` is taken before defaultStatus frees _text, and it is what gets assigned, so a text
// pointing into this value's own buffer is still read. The method returns true even when the
// allocation fails and sets _status.
bool KelvoDicomDataElementValueText::_initWithStringData(const char* text) {
    const KelvoKeptText kept(text);
    defaultStatus();
    if (text) assignText(kept.get(), maxSizeAllowed());
    return true;
}

// Self-copies return early; any other text is clipped to this class's maxSizeAllowed, not the
// source's.
void KelvoDicomDataElementValueText::_initWithOther(const KelvoDicomDataElementValueString& other) {
    if (&other == this) return;
    const char* text = const_cast<KelvoDicomDataElementValueString&>(other).stringValue();
    const KelvoKeptText kept(text);
    defaultStatus();
    if (text) assignText(kept.get(), maxSizeAllowed());
}

// Returns null for every VR other than UT, ST and LT.
KelvoDicomDataElementValueText* KelvoDicomDataElementValueText::createWithVR(const char* vr,
                                                                             const char* text) {
    if (!vr || std::strlen(vr) != 2) return nullptr;
    if (std::strcmp(vr, "UT") == 0) return createWithUnlimitedText(text);
    if (std::strcmp(vr, "ST") == 0) return createWithShortText(text);
    if (std::strcmp(vr, "LT") == 0) return createWithLongText(text);
    return nullptr;
}

// The caller owns the new value; it is null when allocation fails.
KelvoDicomDataElementValueText* KelvoDicomDataElementValueText::createWithLongText(const char* text) {
    return new (std::nothrow) KelvoDicomDataLongText(text);
}

KelvoDicomDataElementValueText* KelvoDicomDataElementValueText::createWithShortText(const char* text) {
    return new (std::nothrow) KelvoDicomDataShortText(text);
}

KelvoDicomDataElementValueText* KelvoDicomDataElementValueText::createWithUnlimitedText(const char* text) {
    return new (std::nothrow) KelvoDicomDataUnlimitedText(text);
}

// The node constructors run in final classes, whose own operations are the ones that run.
KelvoDicomDataLongText::KelvoDicomDataLongText(KelvoDicomDataNode* node) {
    value(node);
}

KelvoDicomDataShortText::KelvoDicomDataShortText(KelvoDicomDataNode* node) {
    value(node);
}

KelvoDicomDataUnlimitedText::KelvoDicomDataUnlimitedText(KelvoDicomDataNode* node) {
    value(node);
}
