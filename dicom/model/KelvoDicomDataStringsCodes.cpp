// Code strings, UIDs, application entities, long strings and short strings in fixed arrays.
#include "KelvoDicomDataStringsCodes.h"

#include "KelvoDicomUtils.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Code strings: spaces, '_' and digits as they are, letters upper-cased (ASCII only, whatever
// the process's locale), the separator ends the text.
void filterCode(char* destination, const char* text, uint32_t maximum) {
    // A null text writes nothing, so `destination` keeps what it held; callers pass an array of at
    // least `maximum` + 1 bytes, because the NUL lands at index `n` ≤ `maximum`.
    if (!text) return;
    uint32_t n = 0;
    // Stops at `maximum` characters or the first separator, whichever comes first: "ab c\\xy"
    // gives "AB C", and 20 letters keep only the first 16 when `maximum` is 16.
    for (const char* p = text; *p && n < maximum; ++p) {
        char c = *p;
        if (c == ' ' || c == '_' || isDigit(c)) {
            destination[n++] = c;
        } else if (c == '\\') {
            break;
        } else {
            // Punctuation and non-ASCII bytes are kept unchanged; only 'a' to 'z' are shifted to
            // upper case.
            destination[n++] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        }
    }
    destination[n] = 0;
}

// UIDs: digits and '.' as they are, anything else but the separator becomes '0'.
void filterUID(char* destination, const char* text, uint32_t maximum) {
    if (!text) return;
    uint32_t n = 0;
    // Same bounds as filterCode: "1.2.a3\\9" gives "1.2.03", because the 'a' becomes '0' and the
    // separator ends the text.
    for (const char* p = text; *p && n < maximum; ++p) {
        char c = *p;
        if (c == '.' || isDigit(c))
            destination[n++] = c;
        else if (c == '\\')
            break;
        else
            destination[n++] = '0';
    }
    destination[n] = 0;
}

std::string textOf(const KelvoDicomDataElementValueString& value) {
    // stringValue() is not const, hence the cast; a null answer becomes "", so callers always get
    // a string.
    const char* text = const_cast<KelvoDicomDataElementValueString&>(value).stringValue();
    return text ? text : "";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CS

KelvoDicomDataCodeString::KelvoDicomDataCodeString(const char* text) {
    filterCode(_text, text, kMaxSize);
}

KelvoDicomDataCodeString::KelvoDicomDataCodeString(const KelvoDicomDataCodeString& other)
    : KelvoDicomDataElementValueString(other) {
    // The base constructor copies the further values; this copies value 0 whole, NUL included.
    std::memcpy(_text, other._text, sizeof _text);
}

void KelvoDicomDataCodeString::defaultStatus() {
    KelvoDicomDataElementValueString::defaultStatus();
    // Zeroing every byte leaves value 0 empty, which qtObjIsValid() reports as invalid.
    std::memset(_text, 0, sizeof _text);
}

Kelvo_QTObj* KelvoDicomDataCodeString::clone() {
    // An empty code string is not cloned, so it yields null.
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) KelvoDicomDataCodeString(*this);
}

bool KelvoDicomDataCodeString::_initWithStringData(const char* text) {
    // `text` may be this value's own `_text`, which defaultStatus() zeroes, so only the copy is
    // read afterwards.
    const KelvoKeptText kept(text);
    defaultStatus();
    // A null text leaves the value empty; either way the call reports success.
    if (text && maxSizeAllowed() > 0) filterCode(_text, kept.get(), maxSizeAllowed());
    return true;
}

void KelvoDicomDataCodeString::_initWithOther(const KelvoDicomDataElementValueString& other) {
    if (&other == this) return;
    // A value of another class is taken over through its text and filtered here; only the same
    // class copies the array raw.
    if (!other.isA(qtObjName())) {
        takeOverByText(other);
        return;
    }
    // After the raw copy, _copyList brings over the further values, keeping the places of those
    // that cannot be cloned.
    std::memcpy(_text, static_cast<const KelvoDicomDataCodeString&>(other)._text, sizeof _text);
    _copyList(other);
}

// ---------------------------------------------------------------------------------------------
// UI

KelvoDicomDataUID::KelvoDicomDataUID(const char* text) {
    filterUID(_text, text, kMaxSize);
}

KelvoDicomDataUID::KelvoDicomDataUID(const KelvoDicomDataUID& other)
    : KelvoDicomDataElementValueString(other) {
    std::memcpy(_text, other._text, sizeof _text);
}

KelvoDicomDataUID* KelvoDicomDataUID::generate(const char* root) {
    // The made text is released with delete[] when this returns, after the UID has copied it.
    std::unique_ptr<char[]> made(DicmUtils_UIDCreate(root));
    if (!made) return nullptr;
    // A refused root gives an empty text: no UID.
    return made[0] ? new (std::nothrow) KelvoDicomDataUID(made.get()) : nullptr;
}

void KelvoDicomDataUID::defaultStatus() {
    KelvoDicomDataElementValueString::defaultStatus();
    std::memset(_text, 0, sizeof _text);
}

Kelvo_QTObj* KelvoDicomDataUID::clone() {
    if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) KelvoDicomDataUID(*this);
}

bool KelvoDicomDataUID::_initWithStringData(const char* text) {
    const KelvoKeptText kept(text);
    defaultStatus();
    if (text && maxSizeAllowed() > 0) filterUID(_text, kept.get(), maxSizeAllowed());
    return true;
}

void KelvoDicomDataUID::_initWithOther(const KelvoDicomDataElementValueString& other) {
    if (&other == this) return;
    if (!other.isA(qtObjName())) {
        takeOverByText(other);
        return;
    }
    std::memcpy(_text, static_cast<const KelvoDicomDataUID&>(other)._text, sizeof _text);
    _copyList(other);
}

// ---------------------------------------------------------------------------------------------
// AE, LO, SH: the shared clean-up of forbidden characters

template <class Kind> KelvoDicomDataBoundedString<Kind>::KelvoDicomDataBoundedString(const char* text) {
    // `sizeof forbiddenChars` counts the kind's entries, 5 for AE and 4 for LO and SH, because
    // they are char arrays.
    setCleanValue(_text, text, kMaxSize, forbiddenChars, sizeof forbiddenChars, '\\');
}

template <class Kind>
KelvoDicomDataBoundedString<Kind>::KelvoDicomDataBoundedString(const KelvoDicomDataBoundedString& other)
    : KelvoDicomDataElementValueString(other) {
    // The other's text is cleaned and cut again rather than copied raw.
    setCleanValue(_text, other._text, kMaxSize, forbiddenChars, sizeof forbiddenChars, '\\');
}

template <class Kind> bool KelvoDicomDataBoundedString<Kind>::qtObjIsValid() {
    if constexpr (!Kind::blankIsInvalid) return KelvoDicomDataElementValueString::qtObjIsValid();
    // The cast picks the const overload, so this call does not recurse into itself.
    return static_cast<const KelvoDicomDataBoundedString*>(this)->qtObjIsValid();
}

template <class Kind> bool KelvoDicomDataBoundedString<Kind>::qtObjIsValid() const {
    if constexpr (!Kind::blankIsInvalid) return KelvoDicomDataElementValueString::qtObjIsValid();
    // Empty counts as valid, and so does " A "; only spaces alone, such as "   ", is invalid.
    if (_text[0] == 0) return true;
    for (uint32_t i = 0; i < kMaxSize && _text[i]; ++i)
        if (_text[i] != ' ') return true;
    return false;
}

template <class Kind> void KelvoDicomDataBoundedString<Kind>::defaultStatus() {
    KelvoDicomDataElementValueString::defaultStatus();
    std::memset(_text, 0, sizeof _text);
}

template <class Kind> Kelvo_QTObj* KelvoDicomDataBoundedString<Kind>::clone() {
    // Only an application entity refuses to clone a blank value; LO and SH clone any value.
    if constexpr (Kind::blankIsInvalid)
        if (!qtObjIsValid()) return nullptr;
    return new (std::nothrow) KelvoDicomDataBoundedString(*this);
}

template <class Kind> bool KelvoDicomDataBoundedString<Kind>::_initWithStringData(const char* text) {
    const KelvoKeptText kept(text);
    // Only value 0 is emptied, without defaultStatus(); the virtual _setValue cleans and cuts the
    // kept copy.
    _text[0] = 0;
    _setValue(_text, kept.get(), int32_t(maxSizeAllowed()));
    return true;
}

template <class Kind>
void KelvoDicomDataBoundedString<Kind>::_initWithOther(const KelvoDicomDataElementValueString& other) {
    if (&other == this) return;
    // Value 0 of any string class arrives as text; the temporary string lives until the call
    // returns. Further values of other classes are remade in this kind's VR.
    _initWithStringData(textOf(other).c_str());
    copyFurtherValuesFrom(other, vr());
}

template <class Kind>
void KelvoDicomDataBoundedString<Kind>::_listOfForbiddenChars(const char*& list, uint32_t& count) const {
    list = forbiddenChars;
    count = sizeof forbiddenChars;
}

// These definitions answer the extern template declarations in the header.
template class KelvoDicomDataBoundedString<KelvoApplicationEntityKind>;
template class KelvoDicomDataBoundedString<KelvoLongStringKind>;
template class KelvoDicomDataBoundedString<KelvoShortStringKind>;
