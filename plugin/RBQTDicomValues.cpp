// The host classes of DICOM values: the raw value of an element, the typed values by value
// representation and the data element. Every member reaches the toolkit object of its host object
// through the instance record. Getters hand out copies (the caller owns what comes back); a change
// reaches the value it came from only when it is stored back. An empty host object, a parameter
// out of range, a nil argument or an object of another class gives an empty result (0, false, 0.0,
// nil, the empty string) and leaves a setter without effect. A value a setter cannot take as
// given (text that is no value of the kind, a number its field or representation cannot hold)
// is refused: the value stays as it was and its status, errorCode() to the host, is -50.
#include "KelvoCoreObjectsRange.h"
#include "KelvoDicomBinaryData.h"
#include "KelvoDicomData.h"
#include "KelvoDicomDataElements.h"
#include "KelvoDicomDataStrings.h"
#include "KelvoDicomDataStringsCodes.h"
#include "KelvoDicomDataStringsDates.h"
#include "KelvoDicomDataStringsNames.h"
#include "KelvoDicomDataStringsNumbers.h"
#include "KelvoDicomDataStringsTags.h"
#include "KelvoDicomDictionaries.h"
#include "KelvoDicomNumbers.h"
#include "PlatformMemory.h"
#include "PlatformOwned.h"
#include "RBPluginUtils.h"
#include "RBQTCommon.h"
#include "RBQTDicomObjTools.h"
#include "RBQTHostMembers.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace fenra;

namespace {

// ---------------------------------------------------------------------------------------------
// Shared helpers

void cloneConstructor(REALobject self, REALobject other) {
    // Serves the "Constructor(other)" entries of both the raw and the typed value tables. Self
    // gets a clone of other's toolkit object, and any object self already owned is deleted by
    // FenraRecordAdopt. When either side has no object, or the clone comes back null, self is left
    // as it was.
    FenraNewClonedObject(self, other);
}

// ---------------------------------------------------------------------------------------------
// FenraDicomValue: the raw value of an element

KelvoDicomDataNode* nodeOf(REALobject self) {
    // The node behind self, or null for an empty host object or one of another class. Every
    // FenraDicomValue member starts here and gives its empty result on null.
    return validObjectAs<KelvoDicomDataNode>(self, "KelvoDicomDataNode");
}

// These are the numbers valueType reports. They must stay equal to the numbers spelled out in
// valueConstants, because the host only sees those texts, never this enum.
enum : RBInteger { kTypeUnknown = 0, kTypeString = 1, kTypeInteger = 2, kTypeDouble = 3, kTypePointer = 4 };

// Groups the node's storage format by the getter that reads it. Four integer formats answer 2, FL
// and FD answer 3, and OB, OW, AT and OF answer 4, because their bytes come out through
// pointerValue. A format not listed answers 0, as does an empty host object. The unnamed parameter
// is the property's selector, which this getter does not need.
RBInteger valueGetType(REALobject self, RBInteger) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node) return kTypeUnknown;
    switch (node->Format()) {
    case kDicmFormatString:
        return kTypeString;
    case kDicmFormatUL:
    case kDicmFormatUS:
    case kDicmFormatSS:
    case kDicmFormatSL:
        return kTypeInteger;
    case kDicmFormatFL:
    case kDicmFormatFD:
        return kTypeDouble;
    case kDicmFormatOB:
    case kDicmFormatOW:
    case kDicmFormatAT:
    case kDicmFormatOF:
        return kTypePointer;
    default:
        return kTypeUnknown;
    }
}

// The node's VR text. An empty host object gives the empty string, so the host never receives nil
// for this string property.
REALstring valueGetFormat(REALobject self, RBInteger) {
    KelvoDicomDataNode* node = nodeOf(self);
    return hostString(node ? node->VR() : "");
}

// Builds a node from the VR text the host passes. Without readable text nothing is adopted and
// self stays empty.
void valueConstructorFormat(REALobject self, REALstring format) {
    auto text = hostText(format);
    if (!text) return;
    adopt(self, new (std::nothrow) KelvoDicomDataNode(text->c_str()));
}

// A group or element that fitsUInt16 rejects is never narrowed. uint16_t(0x12345) would silently
// become 0x2345 and name another tag. Instead an empty node is adopted through adoptRefused.
void valueConstructorTag(REALobject self, RBInteger group, RBInteger element) {
    if (!fitsUInt16(group) || !fitsUInt16(element))
        return adoptRefused(self, new (std::nothrow) KelvoDicomDataNode());
    adopt(self, new (std::nothrow) KelvoDicomDataNode(uint16_t(group), uint16_t(element)));
}

// Only a string-format node has text to give; any other format, or no value at index 0, reads as
// the empty string. The handle from Value(0) is held by an OwnedHandle for the rest of the
// function.
REALstring valueGetString(REALobject self) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node || node->Format() != kDicmFormatString) return hostString("");
    OwnedHandle h(node->Value(0));
    if (!h) return hostString("");
    // Size 0 is guarded on the next line, since size - 1 would wrap to a huge size_t. For example,
    // "CT" stored as 3 bytes reaches the host as 2 characters.
    Size size = GetHandleSize(h.get());
    // The stored text ends with its NUL, which is not part of the string.
    return hostString(*h.get(), size > 0 ? size_t(size - 1) : 0);
}

// The node and the text are checked before the format. A nil argument therefore changes nothing,
// while a node of another format is refused and keeps its value.
void valueSetString(REALobject self, REALstring value) {
    KelvoDicomDataNode* node = nodeOf(self);
    auto text = hostText(value);
    if (!node || !text) return;
    if (node->Format() != kDicmFormatString) return refuse(node);
    accepting(node);
    node->strValue(text->c_str());
}

// A negative index reads 0 before any accessor sees it. Each integer format reads through its own
// accessor and widens to RBInteger, so an SS holding -1 gives -1 and a US holding 65535 gives
// 65535. Float, string and binary formats read 0.
RBInteger valueGetInteger(REALobject self, RBInteger i) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node || i < 0) return 0;
    switch (node->Format()) {
    case kDicmFormatUL:
        return RBInteger(node->ulValue(i));
    case kDicmFormatUS:
        return RBInteger(node->usValue(i));
    case kDicmFormatSS:
        return RBInteger(node->shortValue(i));
    case kDicmFormatSL:
        return RBInteger(node->longValue(i));
    default:
        return 0;
    }
}

// Index -1 appends a value; 0 to count - 1 replace one. A 16-bit format takes the numbers it can
// hold, read back as given; a UL takes the host integer's 32 bits (as its getter gives them).
void valueSetInteger(REALobject self, RBInteger i, RBInteger value) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node) return;
    // No index lies below -1, so -2 is refused before the format is even looked at.
    if (i < -1) return refuse(node);
    switch (node->Format()) {
    case kDicmFormatUL:
        // Any value is cut to 32 bits here: -1 stores 0xFFFFFFFF, the same bits as 4294967295.
        node->ulValueSet(uint32_t(value), i);
        break;
    case kDicmFormatUS:
        // 70000 is refused rather than narrowed, which would store 4464 (70000 - 65536).
        if (!fitsUInt16(value)) return refuse(node);
        node->usValueSet(uint16_t(value), i);
        break;
    case kDicmFormatSS:
        // 40000 is refused rather than narrowed, which would store -25536 (40000 - 65536).
        if (!fitsInt16(value)) return refuse(node);
        node->shortValueSet(int16_t(value), i);
        break;
    case kDicmFormatSL:
        node->longValueSet(value, i);
        break;
    default:
        // String, float and binary formats have no integer to set, so the value is refused and
        // kept.
        refuse(node);
        break;
    }
}

// FD is read as stored. FL is widened exactly, so a stored 0.1f comes back as 0.100000001490116…,
// not as 0.1. Any other format, or a negative index, gives 0.0.
double valueGetDouble(REALobject self, RBInteger i) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node || i < 0) return 0.0;
    if (node->Format() == kDicmFormatFD) return node->doubleValue(i);
    if (node->Format() == kDicmFormatFL) return double(node->floatValue(i));
    return 0.0;
}

// Indexes follow the integer setter: -1 appends, 0 and up replace, and anything lower is refused.
// An FL node takes only what fitsFloat accepts, so a value beyond single precision's range, such
// as 1e39, is refused instead of reaching float() as a conversion out of range.
void valueSetDouble(REALobject self, RBInteger i, double value) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node) return;
    if (i < -1) return refuse(node);
    if (node->Format() == kDicmFormatFD) {
        node->doubleValueSet(value, i);
    } else if (node->Format() == kDicmFormatFL && fitsFloat(value)) {
        node->floatValueSet(float(value), i);
    } else {
        refuse(node);
    }
}

// Copies the i-th value's bytes into a new memory block that the caller owns. The handle is locked
// while memcpy-like copying reads through *h, so it cannot move mid-copy. The block's size is the
// handle's whole size.
REALmemoryBlock valueGetPointer(REALobject self, RBInteger i) {
    KelvoDicomDataNode* node = nodeOf(self);
    if (!node || i < 0) return nullptr;
    OwnedHandle h(node->Value(i));
    if (!h) return nullptr;
    HLock(h.get());
    REALmemoryBlock block = newBlock(*h.get(), size_t(GetHandleSize(h.get())));
    HUnlock(h.get());
    return block;
}

// Only AT, OB and OW accept bytes. An AT takes one tag record per call; OB and OW take their whole
// data once.
void valueSetPointer(REALobject self, RBInteger i, REALmemoryBlock block) {
    KelvoDicomDataNode* node = nodeOf(self);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!node || !block) return;
    // An unreadable block and an empty one are both refused, since no format here takes zero
    // bytes.
    if (!blockBytes(block, bytes, size) || size == 0) return refuse(node);
    if (node->Format() == kDicmFormatAT) {
        // The block must be exactly one AttributeTagRecord long; one byte more or less is refused,
        // as is an index below -1.
        if (size != sizeof(AttributeTagRecord) || i < -1) return refuse(node);
        AttributeTagRecord tag;
        // Copying into a local record avoids reading the struct straight out of the block's bytes,
        // which need not be aligned for it.
        std::memcpy(&tag, bytes, sizeof tag);
        node->atValueSet(&tag, i);
    } else if (node->Format() == kDicmFormatOB || node->Format() == kDicmFormatOW) {
        // Raw data is one value: it can be given while the node holds none.
        if (node->valueCount() != 0) return refuse(node);
        OwnedHandle h(NewHandle(Size(size)));
        // A failed allocation sets memFullErr as the node's status instead of the refusal code,
        // and nothing is appended.
        if (!h) return node->Error(memFullErr);
        std::memcpy(*h.get(), bytes, size);
        accepting(node);
        node->Append(h.get());
    } else {
        // String, number and any other formats take no raw bytes here, and their value is kept.
        refuse(node);
    }
}

// Each entry declares a name and its number as text for the host. The numbers must match the enum
// above, which is what valueGetType hands back.
REALConstantRecord valueConstants[] = {
    {"ktype_unknown \t\t=\t\t0", {}}, {"ktype_string \t\t=\t\t1", {}},  {"ktype_integer \t\t=\t\t2", {}},
    {"ktype_double \t\t=\t\t3", {}},  {"ktype_pointer \t\t=\t\t4", {}},
};

// Both properties are read-only, since their setter slot is null. The closing number of each
// record is the selector the getter receives; these two getters do not use it.
REALPropertyRecord valueProperties[] = {
    property("valueType", "integer", hostEntry<&valueGetType>(), nullptr, 0),
    property("valueFormat", "string", hostEntry<&valueGetFormat>(), nullptr, 0),
};

// The three constructors differ by signature only. Each getter/setter pair lets the host write,
// for example, integerValue(i) = n, which reaches valueSetInteger with i and n. stringValue takes
// no index, so its two functions have no index parameter.
REALMethodRecord valueMethods[] = {
    method(hostEntry<&cloneConstructor>(), "Constructor(other as FenraDicomValue)"),
    method(hostEntry<&valueConstructorFormat>(), "Constructor(valueFormat as string)"),
    method(hostEntry<&valueConstructorTag>(), "Constructor(group as integer,element as integer)"),
    method(hostEntry<&valueGetString>(), "stringValue() as string", hostEntry<&valueSetString>()),
    method(hostEntry<&valueGetInteger>(), "integerValue(i as integer) as integer",
           hostEntry<&valueSetInteger>()),
    method(hostEntry<&valueGetDouble>(), "doubleValue(i as integer) as double", hostEntry<&valueSetDouble>()),
    method(hostEntry<&valueGetPointer>(), "pointerValue(i as integer) as memoryblock",
           hostEntry<&valueSetPointer>()),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomVRValue: a typed value and its further values

KelvoDicomDataElementValue* vrValueOf(REALobject self) {
    // The typed value behind self, or null. Every FenraDicomVRValue member returns its empty
    // result on null.
    return objectAs<KelvoDicomDataElementValue>(self, "KelvoDicomDataElementValue");
}

// The selector picks the text: 0 is the VR, 1 is the padding byte as a one-character string, and 2
// is the whole value as text. Casting to unsigned char keeps a padding byte above 127 from turning
// negative on its way out.
REALstring vrGetString(REALobject self, RBInteger param) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    if (!v) return hostString("");
    switch (param) {
    case 0:
        return hostString(v->vr());
    case 1:
        return charToRealString(static_cast<unsigned char>(v->paddingByte()));
    case 2:
        return hostString(v->stringValue());
    default:
        return hostString("");
    }
}

// Declared ahead because textReadable asks numberTakes for a number's range. numberTakes is
// defined with the number members further down.
bool numberTakes(KelvoDicomDataElementValue& v, double value, bool whole);

// A UID is digits and dots, 64 characters at most: the value would otherwise make another UID
// of it (a letter as '0', the rest cut off). Blank is the empty value.
bool isUIDText(const char* text) {
    // strspn counts the leading run of digits and dots, so it equals the length only when every
    // character is one of them. "1.2.840" passes; "1.2.A" stops at the 'A' (4 of 5) and fails; a
    // run longer than kMaxSize fails on length alone.
    const size_t length = std::strlen(text);
    return length <= KelvoDicomDataUID::kMaxSize && std::strspn(text, "0123456789.") == length;
}

// Whether the text reads as a value of v's kind. Numbers, integer and decimal strings, tags and
// times take one value of theirs and nothing else: they would otherwise store 0, (0000,0000) or
// midnight for text that is none; UIDs take their own characters. Dates, date-times and ages
// refuse such text themselves; the other strings take any text (as their own rules make it).
bool textReadable(KelvoDicomDataElementValue& v, const char* text) {
    // The tests run from specific checks to a general fallback. Some kinds are judged by their own
    // parsers, numbers by range, and binary values are always false. Everything else is tried on a
    // throwaway clone, so that v never changes while its text is judged.
    if (v.isA("KelvoDicomIntegerString")) return KelvoDicomIntegerString::isNumberText(text);
    if (v.isA("KelvoDicomDecimalString")) return KelvoDicomDecimalString::isNumberText(text);
    if (v.isA("KelvoDicomDataTime")) return KelvoDicomDataTime::isTimeText(text);
    if (v.isA("KelvoDicomDataUID")) return isUIDText(text);
    if (v.isA("KelvoDicomDataNumber")) {
        double number = 0.0;
        // The parse also yields the number, so the range test below needs no second reading. Text
        // that does not parse, such as "12abc", is refused here.
        if (!KelvoDicomDecimalString::isNumberText(text, &number)) return false;
        // Integers are read from their digits alone: "1e3" or "1.0" would be read as 1.
        const bool floating = std::strcmp(v.vr(), "FL") == 0 || std::strcmp(v.vr(), "FD") == 0;
        // Only FL and FD accept a point or an exponent. For example, "1.5" or "2e2" stored into an
        // SS is refused, while "2e2" into an FD reads as 200 and passes on.
        if (!floating && std::strpbrk(text, ".eE")) return false;
        // whole is false because text may round: "0.1" for an FL is taken even though single
        // precision only comes near it. "70000" for a US fails the range and is refused.
        return numberTakes(v, number, false);
    }
    // Binary values have no text form to take.
    if (v.isA("KelvoDicomDataBinary")) return false;
    // The other kinds say themselves whether they take the text: a copy tries it first.
    std::unique_ptr<Kelvo_QTObj> trial(v.clone());
    // If the clone fails, or is not a typed value, there is nothing to try the text on. The text
    // is then let through, and the real value judges it when it is stored.
    if (!trial || !trial->isA("KelvoDicomDataElementValue")) return true;
    static_cast<KelvoDicomDataElementValue*>(trial.get())->stringValue(text);
    // The trial's own status decides. The trial is deleted on return, and v has not been touched.
    return trial->Error() == 0;
}

// Only selector 2, the stringValue property, is writable. The text is judged before anything is
// stored, so refused text leaves the old value in place.
void vrSetString(REALobject self, RBInteger param, REALstring value) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    auto text = hostText(value);
    if (!v || !text || param != 2) return;
    if (!textReadable(*v, text->c_str())) return refuse(v);
    accepting(v);
    v->stringValue(text->c_str());
}

// Selector 0 asks whether the value's kind allows more than one value. Selector 1 asks whether it
// holds more than one now.
RBBoolean vrGetBoolean(REALobject self, RBInteger param) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    if (!v) return 0;
    if (param == 0) return v->multipleValuesAllowed() ? 1 : 0;
    if (param == 1) return v->hasMultipleValues() ? 1 : 0;
    return 0;
}

// Counts above INT32_MAX are clamped, so a 32-bit host integer can never show a negative count.
RBInteger vrGetInteger(REALobject self, RBInteger param) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    if (!v || param != 0) return 0;
    uint32_t count = v->valuesCount();
    return count > uint32_t(INT32_MAX) ? INT32_MAX : RBInteger(count);
}

// The value in its raw DICOM form, wrapped as a new host object the caller owns. Null from the
// toolkit, or a failed wrap, gives nil.
REALobject vrGetValue(REALobject self, RBInteger param) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    if (!v || param != 0) return nullptr;
    return FenraWrapNewObject(v->value());
}

// nil stores nothing: only defaultStatus is called, and the value itself is not emptied. A host
// object that is not a raw value node is refused before the value sees it.
void vrSetValue(REALobject self, RBInteger param, REALobject value) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    if (!v || param != 0) return;
    if (!value) {
        v->defaultStatus();
        return;
    }
    KelvoDicomDataNode* node = objectAs<KelvoDicomDataNode>(value, "KelvoDicomDataNode");
    if (!node) return refuse(v);
    // Only a failure the value does not report itself becomes a refusal. If value(node) returns
    // false with a nonzero status, that status is kept.
    accepting(v);
    // A raw value of another kind is refused before the value empties itself for it.
    if (!v->value(node) && v->Error() == 0) refuse(v);
}

// Values count from 1, the first value included. The toolkit keeps the first value in the object
// itself and the further ones in its list, where its own indexes start at the second value.

// A copy of the first value alone (caller owns).
KelvoDicomDataElementValue* firstValueCopy(KelvoDicomDataElementValue& v) {
    // Index 0 of the toolkit's list is the second value, so removing index 0 again and again peels
    // the further values off. With values A, B, C the count falls from 3 to 2 to 1, leaving A. If
    // a removal fails, the count stays above 1, so null comes back and the clone is deleted.
    std::unique_ptr<KelvoDicomDataElementValue> copy(static_cast<KelvoDicomDataElementValue*>(v.clone()));
    while (copy && copy->valuesCount() > 1)
        if (!copy->removeValue(0)) break;
    if (copy && copy->valuesCount() != 1) return nullptr;
    return copy.release();
}

// Makes `v` hold `values` (owned by the caller), in order, through the values' DICOM form, so that
// the object the host holds stays the same object.
bool assignValues(KelvoDicomDataElementValue& v,
                  std::vector<std::unique_ptr<KelvoDicomDataElementValue>>& values) {
    // The first entry collects the rest and is itself changed; v stays untouched until the final
    // value(node) call. If any entry is null or will not append, the function returns false and v
    // keeps its old values. The encoded node is deleted on return.
    if (values.empty() || !values[0]) return false;
    KelvoDicomDataElementValue& combined = *values[0];
    for (size_t k = 1; k < values.size(); ++k)
        if (!values[k] || !combined.appendValue(values[k].get())) return false;
    std::unique_ptr<KelvoDicomDataNode> node(combined._encodeForDicom());
    return node && v.value(node.get());
}

// Every value of `v` as a copy of its own, in order.
std::vector<std::unique_ptr<KelvoDicomDataElementValue>> valueCopies(KelvoDicomDataElementValue& v) {
    // The first entry is the first value alone, and the loop adds the further ones in order. With
    // a count of 3, k runs 0 and 1 and copies the toolkit's entries for values 2 and 3. Writing k
    // + 1 < count keeps a count of 0 from wrapping to 4294967295 as count - 1 would. A failed copy
    // stays as a null entry, which assignValues refuses.
    std::vector<std::unique_ptr<KelvoDicomDataElementValue>> values;
    values.emplace_back(firstValueCopy(v));
    for (uint32_t k = 0; k + 1 < v.valuesCount(); ++k) {
        KelvoDicomDataElementValue* further = v.getValue(k);
        values.emplace_back(further ? static_cast<KelvoDicomDataElementValue*>(further->clone()) : nullptr);
    }
    return values;
}

REALobject vrGetItem(REALobject self, RBInteger i) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    // Indexes run from 1 to the count. The check i >= 1 comes first, so the cast to uint64_t
    // compares a positive number.
    if (!v || i < 1 || uint64_t(i) > v->valuesCount()) return nullptr;
    // A copy, as every getter gives: a host object referring to the value its parent keeps would
    // be left pointing at nothing once the host lets the parent go. Changes reach the parent
    // through `item(i) = value`.
    if (i == 1) return FenraWrapNewObject(firstValueCopy(*v));
    // Value i lives at the toolkit's index i - 2; value 2 is index 0.
    KelvoDicomDataElementValue* value = v->getValue(uint32_t(i - 2));
    return value ? FenraWrapNewObject(value->clone()) : nullptr;
}

// A non-value argument is ignored without a refusal. A bad index, or a VR whose first two
// characters differ, is refused. Value 1 lives in the object itself, so replacing it means
// rebuilding every value: with A, B, C, setting item(1) = X gives copies [X, B, C], which are
// combined, encoded and loaded back into v.
void vrSetItem(REALobject self, RBInteger i, REALobject value) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    KelvoDicomDataElementValue* given = vrValueOf(value);
    if (!v || !given) return;
    if (i < 1 || uint64_t(i) > v->valuesCount() || std::strncmp(given->vr(), v->vr(), 2) != 0)
        return refuse(v);
    accepting(v);
    if (i > 1) {
        // One value takes the place of one: a given value's own further values stay out.
        std::unique_ptr<KelvoDicomDataElementValue> one(firstValueCopy(*given));
        if (!one || !v->setValue(uint32_t(i - 2), one.get())) refuse(v);
        return;
    }
    // Copies are taken so that v keeps its old values if the rebuild fails.
    auto values = valueCopies(*v);
    values[0].reset(firstValueCopy(*given));
    if (!assignValues(*v, values)) refuse(v);
}

// A value keeps at least one value: removing the only one is refused.
RBBoolean vrRemove(REALobject self, RBInteger i) {
    // Any value after the first is removed by the toolkit directly; remove(3) of three drops index
    // 1. Removing the first means rebuilding from the others: with A, B, C, remove(1) loads [B,
    // C]. An index out of range, or a value holding fewer than two, returns false and changes
    // nothing.
    KelvoDicomDataElementValue* v = vrValueOf(self);
    if (!v || i < 1 || uint64_t(i) > v->valuesCount() || v->valuesCount() < 2) return 0;
    if (i > 1) return v->removeValue(uint32_t(i - 2)) ? 1 : 0;
    auto values = valueCopies(*v);
    values.erase(values.begin());
    return assignValues(*v, values) ? 1 : 0;
}

// Appending a value to itself returns false before the toolkit sees it. No VR is compared here;
// appendValue decides what it takes.
RBBoolean vrAppend(REALobject self, REALobject item) {
    KelvoDicomDataElementValue* v = vrValueOf(self);
    KelvoDicomDataElementValue* given = vrValueOf(item);
    if (!v || !given || given == v) return 0;
    return v->appendValue(given) ? 1 : 0;
}

// Converting to FenraDicomValue gives the same new raw-value copy as the value property.
REALobject vrValueConvert(REALobject self) {
    return vrGetValue(self, 0);
}

// Converting to string gives the same text as the stringValue property.
REALstring vrTextConvert(REALobject self) {
    return vrGetString(self, 2);
}

// The closing numbers are the selectors the shared getters switch on. Only stringValue and value
// have setters; the others are read-only.
REALPropertyRecord vrProperties[] = {
    property("vr", "string", hostEntry<&vrGetString>(), nullptr, 0),
    property("paddingByte", "string", hostEntry<&vrGetString>(), nullptr, 1),
    property("stringValue", "string", hostEntry<&vrGetString>(), hostEntry<&vrSetString>(), 2),
    property("allowsMultipleValues", "boolean", hostEntry<&vrGetBoolean>(), nullptr, 0),
    property("hasMultipleValues", "boolean", hostEntry<&vrGetBoolean>(), nullptr, 1),
    property("valuesCount", "integer", hostEntry<&vrGetInteger>(), nullptr, 0),
    property("value", "FenraDicomValue", hostEntry<&vrGetValue>(), hostEntry<&vrSetValue>(), 0),
};

// The two Operator_Convert entries differ only in return type, and the host picks one by the type
// it needs. item(i) has both a getter and a setter, so item(i) = x reaches vrSetItem.
REALMethodRecord vrMethods[] = {
    method(hostEntry<&cloneConstructor>(), "Constructor(other as FenraDicomVRValue)"),
    method(hostEntry<&vrGetItem>(), "item(i as integer) as FenraDicomVRValue", hostEntry<&vrSetItem>()),
    method(hostEntry<&vrRemove>(), "remove(i as integer) as boolean"),
    method(hostEntry<&vrAppend>(), "append(item as FenraDicomVRValue) as boolean"),
    method(hostEntry<&vrValueConvert>(), "Operator_Convert() as FenraDicomValue"),
    method(hostEntry<&vrTextConvert>(), "Operator_Convert() as string"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomBinaryValue: OB, UN, OW and OF

KelvoDicomDataBinary* binaryOf(REALobject self) {
    // The binary value behind self, or null. Objects of all five binary toolkit classes wrap into
    // this one host class.
    return objectAs<KelvoDicomDataBinary>(self, "KelvoDicomDataBinary");
}

// A new memory block holding a copy of the bytes; its size is the toolkit's item count. A value
// without data, or any selector but 0, gives nil.
REALmemoryBlock binaryGetData(REALobject self, RBInteger param) {
    KelvoDicomDataBinary* v = binaryOf(self);
    if (!v || param != 0) return nullptr;
    const KelvoDataT<uint8_t>* data = v->binaryData();
    if (!data) return nullptr;
    return newBlock(data->items(), data->itemCount());
}

// An unreadable block leaves the data unchanged without a refusal. A readable block replaces the
// data with a copy of its bytes.
void binarySetData(REALobject self, RBInteger param, REALmemoryBlock block) {
    KelvoDicomDataBinary* v = binaryOf(self);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!v || param != 0 || !blockBytes(block, bytes, size)) return;
    v->binaryData(bytes, size);
}

// Converting to memoryblock is the data property's getter.
REALmemoryBlock binaryConvert(REALobject self) {
    return binaryGetData(self, 0);
}

// Bytes are copied in only when the block can be read; otherwise the new value is wrapped without
// data. A null from createWithVR reaches FenraWrapNewObject, which gives nil for it.
REALobject binaryCreate(const char* vr, REALmemoryBlock block) {
    KelvoDicomDataBinary* v = KelvoDicomDataBinary::createWithVR(vr);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (v && blockBytes(block, bytes, size)) v->binaryData(bytes, size);
    return FenraWrapNewObject(v);
}

// The four creators differ only in the VR they pass: "OB", "UN", "OW" and "OF" in turn.
REALobject binaryCreateBytes(REALmemoryBlock block) {
    return binaryCreate("OB", block);
}
REALobject binaryCreateUnknown(REALmemoryBlock block) {
    return binaryCreate("UN", block);
}
REALobject binaryCreateWords(REALmemoryBlock block) {
    return binaryCreate("OW", block);
}
REALobject binaryCreateFloats(REALmemoryBlock block) {
    return binaryCreate("OF", block);
}

// The one selector, 0, is the only one the data getter and setter accept.
REALPropertyRecord binaryProperties[] = {
    property("data", "memoryblock", hostEntry<&binaryGetData>(), hostEntry<&binarySetData>(), 0),
};

REALMethodRecord binaryMethods[] = {
    method(hostEntry<&binaryConvert>(), "Operator_Convert() as memoryblock"),
};

// These are shared methods: they take no self and are called on the class. Each returns a new
// object the caller owns.
REALMethodRecord binarySharedMethods[] = {
    method(hostEntry<&binaryCreateBytes>(), "createWithBytes(value as memoryblock) as FenraDicomBinaryValue"),
    method(hostEntry<&binaryCreateUnknown>(),
           "createWithUnknownData(value as memoryblock) as FenraDicomBinaryValue"),
    method(hostEntry<&binaryCreateWords>(), "createWithWords(value as memoryblock) as FenraDicomBinaryValue"),
    method(hostEntry<&binaryCreateFloats>(),
           "createWithFloats(value as memoryblock) as FenraDicomBinaryValue"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomAttributeTag

KelvoDicomDataAttributeTag* tagOf(REALobject self) {
    // The attribute tag behind self, or null.
    return objectAs<KelvoDicomDataAttributeTag>(self, "KelvoDicomDataAttributeTag");
}

// Selector 0 is the group and 1 is the element. The UInt16 return matches the properties' declared
// type.
uint16_t tagGet(REALobject self, RBInteger param) {
    KelvoDicomDataAttributeTag* tag = tagOf(self);
    if (!tag) return 0;
    if (param == 0) return tag->group();
    if (param == 1) return tag->element();
    return 0;
}

// The host passes a UInt16 already, so no range check is needed. group() and element() return
// references into the tag, so assigning to them changes it in place.
void tagSet(REALobject self, RBInteger param, uint16_t value) {
    KelvoDicomDataAttributeTag* tag = tagOf(self);
    if (!tag || (param != 0 && param != 1)) return;
    accepting(tag);
    if (param == 0) tag->group() = value;
    if (param == 1) tag->element() = value;
}

// The UInt16 parameters keep every tag the host can pass within range.
void tagConstructor(REALobject self, uint16_t group, uint16_t element) {
    adopt(self, new (std::nothrow) KelvoDicomDataAttributeTag(group, element));
}

// Both properties share tagGet and tagSet and are told apart by their selector.
REALPropertyRecord tagProperties[] = {
    property("group", "UInt16", hostEntry<&tagGet>(), hostEntry<&tagSet>(), 0),
    property("element", "UInt16", hostEntry<&tagGet>(), hostEntry<&tagSet>(), 1),
};

REALMethodRecord tagMethods[] = {
    method(hostEntry<&tagConstructor>(), "Constructor(group as UInt16,element as UInt16)"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomVRStringValue and the text classes

KelvoDicomDataElementValueString* stringValueOf(REALobject self) {
    // The string value behind self, or null.
    return objectAs<KelvoDicomDataElementValueString>(self, "KelvoDicomDataElementValueString");
}

// Selector 0 is the separator as a one-character string. Selector 1 is every value joined into one
// text. strnlen stops at the item count, so a buffer without a NUL is never read past its end; for
// example, 8 items holding "A\B" and a NUL give 3 characters. The joined buffer is deleted on
// return.
REALstring stringGetString(REALobject self, RBInteger param) {
    KelvoDicomDataElementValueString* v = stringValueOf(self);
    if (!v) return hostString("");
    if (param == 0) return charToRealString(static_cast<unsigned char>(v->multipleValuesSeparator()));
    if (param != 1) return hostString("");
    std::unique_ptr<KelvoDataT<char>> joined(v->concatStringValues());
    if (!joined || !joined->items()) return hostString("");
    return hostString(joined->items(), strnlen(joined->items(), joined->itemCount()));
}

// The size limit is handed out as the double the property declares.
double stringGetDouble(REALobject self, RBInteger param) {
    KelvoDicomDataElementValueString* v = stringValueOf(self);
    if (!v || param != 0) return 0.0;
    return double(v->maxSizeAllowed());
}

// All three properties are read-only. The two string ones are told apart by selector.
REALPropertyRecord stringProperties[] = {
    property("multipleValuesSeparator", "string", hostEntry<&stringGetString>(), nullptr, 0),
    property("concatStringValues", "string", hostEntry<&stringGetString>(), nullptr, 1),
    property("maxSize", "double", hostEntry<&stringGetDouble>(), nullptr, 0),
};

// A constructor that makes a toolkit value of class T from the text of its one argument. Text
// that is no value of T's kind makes an empty value whose status says so.
template <class T> void textConstructor(REALobject self, REALstring value) {
    // The text is parsed by T's own constructor first and then judged with textReadable.
    // Unreadable text makes the parsed object be deleted on return, and a default T is adopted
    // through adoptRefused instead. No text means nothing is adopted. A failed allocation skips
    // the check and hands null to adopt.
    auto text = hostText(value);
    if (!text) return;
    std::unique_ptr<T> made(new (std::nothrow) T(text->c_str()));
    if (made && !textReadable(*made, text->c_str())) return adoptRefused(self, new (std::nothrow) T());
    adopt(self, made.release());
}

// Each string class gets its one-text constructor from textConstructor. Only the argument names
// shown to the host differ.
REALMethodRecord aeMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataApplicationEntity>>(), "Constructor(value as string)"),
};
REALMethodRecord csMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataCodeString>>(), "Constructor(data as string)"),
};
REALMethodRecord loMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataLongString>>(), "Constructor(value as string)"),
};
REALMethodRecord shMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataShortString>>(), "Constructor(value as string)"),
};
REALMethodRecord uiMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataUID>>(), "Constructor(uid as string)"),
};

// A shared method with no self. It returns a new UID the caller owns, or nil when generate gives
// nothing.
REALobject uidCreate(REALstring root) {
    auto text = hostText(root);
    // No root, or an empty one, is the generator's own.
    const char* prefix = text && !text->empty() ? text->c_str() : nullptr;
    return FenraWrapNewObject(KelvoDicomDataUID::generate(prefix));
}

REALMethodRecord uiSharedMethods[] = {
    method(hostEntry<&uidCreate>(), "create(organizationRoot as string) as FenraDicomUID"),
};

// One function per factory, chosen at compile time by the template argument. A nil host string
// passes null to the factory.
template <KelvoDicomDataElementValueText* (*make)(const char*)> REALobject textCreate(REALstring data) {
    auto text = hostText(data);
    return FenraWrapNewObject(make(text ? text->c_str() : nullptr));
}

// Three shared creators, one per text factory. Each hands back a new FenraDicomText the caller
// owns.
REALMethodRecord textSharedMethods[] = {
    method(hostEntry<&textCreate<&KelvoDicomDataElementValueText::createWithLongText>>(),
           "createWithLongText(data as string) as FenraDicomText"),
    method(hostEntry<&textCreate<&KelvoDicomDataElementValueText::createWithShortText>>(),
           "createWithShortText(data as string) as FenraDicomText"),
    method(hostEntry<&textCreate<&KelvoDicomDataElementValueText::createWithUnlimitedText>>(),
           "createWithUnlimitedText(data as string) as FenraDicomText"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomAge

KelvoDicomDataAge* ageOf(REALobject self) {
    // The age behind self, or null.
    return objectAs<KelvoDicomDataAge>(self, "KelvoDicomDataAge");
}

// Selectors 0 to 3 are years, months, days and weeks, matching the property records below.
RBInteger ageGet(REALobject self, RBInteger param) {
    KelvoDicomDataAge* age = ageOf(self);
    if (!age) return 0;
    switch (param) {
    case 0:
        return age->years();
    case 1:
        return age->months();
    case 2:
        return age->days();
    case 3:
        return age->weeks();
    default:
        return 0;
    }
}

// The host integer reaches the toolkit setters as given. Nothing here checks its range or refuses
// it, and an unknown selector does nothing.
void ageSet(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomDataAge* age = ageOf(self);
    if (!age) return;
    switch (param) {
    case 0:
        age->years(value);
        break;
    case 1:
        age->months(value);
        break;
    case 2:
        age->days(value);
        break;
    case 3:
        age->weeks(value);
        break;
    default:
        break;
    }
}

// All four properties share ageGet and ageSet and are told apart by their selector.
REALPropertyRecord ageProperties[] = {
    property("years", "integer", hostEntry<&ageGet>(), hostEntry<&ageSet>(), 0),
    property("months", "integer", hostEntry<&ageGet>(), hostEntry<&ageSet>(), 1),
    property("days", "integer", hostEntry<&ageGet>(), hostEntry<&ageSet>(), 2),
    property("weeks", "integer", hostEntry<&ageGet>(), hostEntry<&ageSet>(), 3),
};

// textConstructor runs age text through the clone trial in textReadable. Text the age refuses
// gives an empty, refused age.
REALMethodRecord ageMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataAge>>(), "Constructor(age as string)"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomPersonName

KelvoDicomDataPersonName* nameOf(REALobject self) {
    // The person name behind self, or null.
    return objectAs<KelvoDicomDataPersonName>(self, "KelvoDicomDataPersonName");
}

// The toolkit's firstName and lastName appear to the host as givenName and familyName. The
// selectors 0 and 1 are what tie each pair together.
REALstring nameGet(REALobject self, RBInteger param) {
    KelvoDicomDataPersonName* name = nameOf(self);
    if (!name) return hostString("");
    switch (param) {
    case 0:
        return hostString(name->firstName());
    case 1:
        return hostString(name->lastName());
    case 2:
        return hostString(name->middleName());
    case 3:
        return hostString(name->namePrefix());
    case 4:
        return hostString(name->nameSuffix());
    default:
        return hostString("");
    }
}

// Missing text and unknown selectors change nothing. Any text reaches the toolkit setter without a
// check here.
void nameSet(REALobject self, RBInteger param, REALstring value) {
    KelvoDicomDataPersonName* name = nameOf(self);
    auto text = hostText(value);
    if (!name || !text) return;
    switch (param) {
    case 0:
        name->firstName(text->c_str());
        break;
    case 1:
        name->lastName(text->c_str());
        break;
    case 2:
        name->middleName(text->c_str());
        break;
    case 3:
        name->namePrefix(text->c_str());
        break;
    case 4:
        name->nameSuffix(text->c_str());
        break;
    default:
        break;
    }
}

// A nil argument reaches the toolkit constructor as null rather than as an empty string.
void nameConstructor(REALobject self, REALstring firstName, REALstring lastName) {
    auto first = hostText(firstName), last = hostText(lastName);
    adopt(self, new (std::nothrow) KelvoDicomDataPersonName(first ? first->c_str() : nullptr,
                                                            last ? last->c_str() : nullptr));
}

// The host's names differ from the toolkit's; the selector, 0 to 4, must match nameGet's and
// nameSet's switch.
REALPropertyRecord nameProperties[] = {
    property("givenName", "string", hostEntry<&nameGet>(), hostEntry<&nameSet>(), 0),
    property("familyName", "string", hostEntry<&nameGet>(), hostEntry<&nameSet>(), 1),
    property("middleName", "string", hostEntry<&nameGet>(), hostEntry<&nameSet>(), 2),
    property("prefix", "string", hostEntry<&nameGet>(), hostEntry<&nameSet>(), 3),
    property("suffix", "string", hostEntry<&nameGet>(), hostEntry<&nameSet>(), 4),
};

REALMethodRecord nameMethods[] = {
    method(hostEntry<&nameConstructor>(), "Constructor(firstName as string,lastName as string)"),
};

// ---------------------------------------------------------------------------------------------
// Dates, times and date-times, and their conversion to the host's Date

// A new host Date with the given SQL-like text in its property; nil without a Date class.
REALobject hostDate(const char* property, const char* text, int32_t offsetHours) {
    // The host's Date class is looked up by name, and no Date class gives nil. The text goes into
    // the given property, then GMTOffset is set only when nonzero. If either set fails, the new
    // Date is unlocked and nil comes back, so no half-set Date reaches the caller.
    REALclassRef dateClass = REALGetClassRef("Date");
    REALobject date = dateClass ? REALnewInstance(dateClass) : nullptr;
    if (!date) return nullptr;
    REALstring s = hostString(text);
    bool set = REALSetPropValue(date, property, s) != 0;
    // The host string is released as soon as the property has been set from it.
    REALUnlockString(s);
    if (set && offsetHours != 0) set = REALSetPropValue(date, "GMTOffset", double(offsetHours)) != 0;
    if (!set) {
        REALUnlockObject(date);
        return nullptr;
    }
    return date;
}

// The date behind self, or null.
KelvoDicomDataDate* dateOf(REALobject self) {
    return objectAs<KelvoDicomDataDate>(self, "KelvoDicomDataDate");
}

// Selectors 0 to 2 are year, month and day.
RBInteger dateGetInteger(REALobject self, RBInteger param) {
    KelvoDicomDataDate* date = dateOf(self);
    if (!date) return 0;
    switch (param) {
    case 0:
        return RBInteger(date->year());
    case 1:
        return RBInteger(date->month());
    case 2:
        return RBInteger(date->day());
    default:
        return 0;
    }
}

// A negative part is refused instead of becoming a huge unsigned number (-1 would be 4294967295).
// Any non-negative part reaches the toolkit, which judges its range. An unknown selector is
// ignored without a refusal.
void dateSetInteger(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomDataDate* date = dateOf(self);
    if (!date || param < 0 || param > 2) return;
    if (value < 0) return refuse(date);
    switch (param) {
    case 0:
        date->year(uint32_t(value));
        break;
    case 1:
        date->month(uint32_t(value));
        break;
    case 2:
        date->day(uint32_t(value));
        break;
    default:
        break;
    }
}

// The date as SQL-like text, or the empty string for an empty host object.
REALstring dateGetString(REALobject self, RBInteger param) {
    KelvoDicomDataDate* date = dateOf(self);
    return hostString(date && param == 0 ? date->sqlDate() : "");
}

// The text goes to the toolkit's sqlDate setter with no textReadable check. The date's own parser
// decides what it takes.
void dateSetString(REALobject self, RBInteger param, REALstring value) {
    KelvoDicomDataDate* date = dateOf(self);
    auto text = hostText(value);
    if (date && text && param == 0) date->sqlDate(text->c_str());
}

void dateConstructorNumbers(REALobject self, RBInteger year, RBInteger month, RBInteger day) {
    // A negative number is no date part: it is out of range, and the date is refused whole.
    auto part = [](RBInteger v) { return v < 0 ? 0xFFFFFFFFu : uint32_t(v); };
    // For example, (-1, 1, 1) reaches the toolkit as (4294967295, 1, 1).
    adopt(self, new (std::nothrow) KelvoDicomDataDate(part(year), part(month), part(day)));
}

// An invalid date gives nil rather than a host Date set from meaningless text. An offset of 0
// leaves the host Date's GMTOffset untouched.
REALobject dateConvert(REALobject self) {
    KelvoDicomDataDate* date = dateOf(self);
    if (!date || !date->qtObjIsValid()) return nullptr;
    return hostDate("SQLDate", date->sqlDate(), 0);
}

// year, month and day share one getter and setter by selector; sqlDate is selector 0 of the string
// pair.
REALPropertyRecord dateProperties[] = {
    property("year", "integer", hostEntry<&dateGetInteger>(), hostEntry<&dateSetInteger>(), 0),
    property("month", "integer", hostEntry<&dateGetInteger>(), hostEntry<&dateSetInteger>(), 1),
    property("day", "integer", hostEntry<&dateGetInteger>(), hostEntry<&dateSetInteger>(), 2),
    property("sqlDate", "string", hostEntry<&dateGetString>(), hostEntry<&dateSetString>(), 0),
};

// The text constructor goes through textConstructor, so text the date refuses leaves an empty,
// refused date.
REALMethodRecord dateMethods[] = {
    method(hostEntry<&dateConstructorNumbers>(),
           "Constructor(year as integer,month as integer,day as integer)"),
    method(hostEntry<&textConstructor<KelvoDicomDataDate>>(), "Constructor(sqlDate as string)"),
    method(hostEntry<&dateConvert>(), "Operator_Convert() as Date"),
};

// The time behind self, or null.
KelvoDicomDataTime* timeOf(REALobject self) {
    return objectAs<KelvoDicomDataTime>(self, "KelvoDicomDataTime");
}

// Selectors 0 to 3 are hours, minutes, seconds and microseconds.
RBInteger timeGetInteger(REALobject self, RBInteger param) {
    KelvoDicomDataTime* time = timeOf(self);
    if (!time) return 0;
    switch (param) {
    case 0:
        return RBInteger(time->hours());
    case 1:
        return RBInteger(time->minutes());
    case 2:
        return RBInteger(time->seconds());
    case 3:
        return RBInteger(time->microseconds());
    default:
        return 0;
    }
}

// As with dates, a negative part is refused rather than wrapped to a huge number. An unknown
// selector is ignored, and any other number goes to the toolkit.
void timeSetInteger(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomDataTime* time = timeOf(self);
    if (!time || param < 0 || param > 3) return;
    if (value < 0) return refuse(time);
    switch (param) {
    case 0:
        time->hours(uint32_t(value));
        break;
    case 1:
        time->minutes(uint32_t(value));
        break;
    case 2:
        time->seconds(uint32_t(value));
        break;
    case 3:
        time->microseconds(uint32_t(value));
        break;
    default:
        break;
    }
}

// The time as SQL-like text, or the empty string.
REALstring timeGetString(REALobject self, RBInteger param) {
    KelvoDicomDataTime* time = timeOf(self);
    return hostString(time && param == 0 ? time->sqlTime() : "");
}

// The time's own sqlTime parser decides; textReadable is not asked here, unlike in the text
// constructor.
void timeSetString(REALobject self, RBInteger param, REALstring value) {
    KelvoDicomDataTime* time = timeOf(self);
    auto text = hostText(value);
    if (time && text && param == 0) time->sqlTime(text->c_str());
}

void timeConstructorNumbers(REALobject self, RBInteger hours, RBInteger minutes, RBInteger seconds) {
    // A negative number is out of range, as any other number out of range: the time is refused.
    auto part = [](RBInteger v) { return v < 0 ? 0xFFFFFFFFu : uint32_t(v); };
    // For example, (25, -1, 0) reaches the toolkit as (25, 4294967295, 0).
    adopt(self, new (std::nothrow) KelvoDicomDataTime(part(hours), part(minutes), part(seconds)));
}

// An empty host object, or one of another class, does nothing.
void timeUseCurrentTime(REALobject self) {
    if (KelvoDicomDataTime* time = timeOf(self)) time->useCurrentTime();
}

// Four integer parts by selector, and the SQL-like text on the string pair's selector 0.
REALPropertyRecord timeProperties[] = {
    property("hours", "integer", hostEntry<&timeGetInteger>(), hostEntry<&timeSetInteger>(), 0),
    property("minutes", "integer", hostEntry<&timeGetInteger>(), hostEntry<&timeSetInteger>(), 1),
    property("seconds", "integer", hostEntry<&timeGetInteger>(), hostEntry<&timeSetInteger>(), 2),
    property("microseconds", "integer", hostEntry<&timeGetInteger>(), hostEntry<&timeSetInteger>(), 3),
    property("sqlTime", "string", hostEntry<&timeGetString>(), hostEntry<&timeSetString>(), 0),
};

// Three constructors: by numbers, by text through textConstructor, and the plain method that sets
// the current time.
REALMethodRecord timeMethods[] = {
    method(hostEntry<&timeConstructorNumbers>(),
           "Constructor(hours as integer,minutes as integer,seconds as integer)"),
    method(hostEntry<&textConstructor<KelvoDicomDataTime>>(), "Constructor(sqlTime as string)"),
    method(hostEntry<&timeUseCurrentTime>(), "useCurrentTime()"),
};

// The date-time behind self, or null.
KelvoDicomDataDateTime* dateTimeOf(REALobject self) {
    return objectAs<KelvoDicomDataDateTime>(self, "KelvoDicomDataDateTime");
}

// The offset's hours are signed; its minutes are unsigned and widened to RBInteger.
RBInteger dateTimeGetInteger(REALobject self, RBInteger param) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    if (!dt) return 0;
    if (param == 0) return dt->utcOffsetHours();
    if (param == 1) return RBInteger(dt->utcOffsetMinutes());
    return 0;
}

// Hours pass as given, either sign. Minutes below 0 are refused, since -30 would otherwise become
// 4294967266.
void dateTimeSetInteger(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    if (!dt) return;
    if (param == 0) dt->utcOffsetHours(value);
    if (param == 1) {
        if (value < 0) return refuse(dt);
        dt->utcOffsetMinutes(uint32_t(value));
    }
}

// The date and time parts come out as new objects the caller owns. Changing one does not change
// the date-time until it is assigned back through the same property.
REALobject dateTimeGetObject(REALobject self, RBInteger param) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    if (!dt) return nullptr;
    if (param == 0) return FenraWrapNewObject(new (std::nothrow) KelvoDicomDataDate(dt->date()));
    if (param == 1) return FenraWrapNewObject(new (std::nothrow) KelvoDicomDataTime(dt->time()));
    return nullptr;
}

// The given object's date or time is copied into the date-time's part. nil, or an object of
// another class, is ignored without a refusal.
void dateTimeSetObject(REALobject self, RBInteger param, REALobject value) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    if (!dt) return;
    if (param == 0) {
        if (KelvoDicomDataDate* date = dateOf(value)) dt->date() = *date;
    } else if (param == 1) {
        if (KelvoDicomDataTime* time = timeOf(value)) dt->time() = *time;
    }
}

// The whole value as SQL-like text, or the empty string.
REALstring dateTimeGetString(REALobject self, RBInteger param) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    return hostString(dt && param == 0 ? dt->sqlDateTime() : "");
}

// The date-time's own sqlDateTime parser decides what it takes.
void dateTimeSetString(REALobject self, RBInteger param, REALstring value) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    auto text = hostText(value);
    if (dt && text && param == 0) dt->sqlDateTime(text->c_str());
}

// Only the date part's validity is checked. The offset's hours reach hostDate, which sets
// GMTOffset only when they are nonzero.
REALobject dateTimeConvert(REALobject self) {
    KelvoDicomDataDateTime* dt = dateTimeOf(self);
    if (!dt || !dt->date().qtObjIsValid()) return nullptr;
    return hostDate("SQLDateTime", dt->sqlDateTime(), dt->utcOffsetHours());
}

// Integer selectors 0 and 1 are the offset's hours and minutes; object selectors 0 and 1 are the
// date and the time.
REALPropertyRecord dateTimeProperties[] = {
    property("utcOffsetHours", "integer", hostEntry<&dateTimeGetInteger>(), hostEntry<&dateTimeSetInteger>(),
             0),
    property("utcOffsetMinutes", "integer", hostEntry<&dateTimeGetInteger>(),
             hostEntry<&dateTimeSetInteger>(), 1),
    property("date", "FenraDicomDate", hostEntry<&dateTimeGetObject>(), hostEntry<&dateTimeSetObject>(), 0),
    property("time", "FenraDicomTime", hostEntry<&dateTimeGetObject>(), hostEntry<&dateTimeSetObject>(), 1),
    property("sqlDateTime", "string", hostEntry<&dateTimeGetString>(), hostEntry<&dateTimeSetString>(), 0),
};

// Text the date-time refuses leaves an empty, refused date-time through textConstructor.
REALMethodRecord dateTimeMethods[] = {
    method(hostEntry<&textConstructor<KelvoDicomDataDateTime>>(), "Constructor(sqlDateTime as string)"),
    method(hostEntry<&dateTimeConvert>(), "Operator_Convert() as Date"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomIntegerString and FenraDicomDecimalString

KelvoDicomIntegerString* integerStringOf(REALobject self) {
    // The integer string behind self, or null.
    return objectAs<KelvoDicomIntegerString>(self, "KelvoDicomIntegerString");
}

// Selector 0 is the only one; anything else, or an empty host object, reads 0.
RBInteger integerStringGet(REALobject self, RBInteger param) {
    KelvoDicomIntegerString* v = integerStringOf(self);
    return v && param == 0 ? v->integerValue() : 0;
}

// The host integer goes to the toolkit as given, without a range check here.
void integerStringSet(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomIntegerString* v = integerStringOf(self);
    if (!v || param != 0) return;
    accepting(v);
    v->integerValue(value);
}

// Converting to integer reads the integerValue property.
RBInteger integerStringConvert(REALobject self) {
    return integerStringGet(self, 0);
}

// An integer string made without an argument holds the toolkit's default.
void integerStringConstructor(REALobject self) {
    adopt(self, new (std::nothrow) KelvoDicomIntegerString());
}

void integerStringConstructorValue(REALobject self, RBInteger value) {
    adopt(self, new (std::nothrow) KelvoDicomIntegerString(int32_t(value)));
}

// The one property, integerValue, uses selector 0 for both getter and setter.
REALPropertyRecord integerStringProperties[] = {
    property("integerValue", "integer", hostEntry<&integerStringGet>(), hostEntry<&integerStringSet>(), 0),
};

// Four entries: an empty constructor, one from a number, one from text judged by textReadable, and
// the conversion to integer.
REALMethodRecord integerStringMethods[] = {
    method(hostEntry<&integerStringConstructor>(), "Constructor()"),
    method(hostEntry<&integerStringConstructorValue>(), "Constructor(value as integer)"),
    method(hostEntry<&textConstructor<KelvoDicomIntegerString>>(), "Constructor(data as string)"),
    method(hostEntry<&integerStringConvert>(), "Operator_Convert() as integer"),
};

// The decimal string behind self, or null.
KelvoDicomDecimalString* decimalStringOf(REALobject self) {
    return objectAs<KelvoDicomDecimalString>(self, "KelvoDicomDecimalString");
}

// The number is handed over whole: a decimal string holds a double, and rounding it to single
// precision on its way to or from the host would change the value a file holds.
double decimalStringGetDouble(REALobject self, RBInteger param) {
    KelvoDicomDecimalString* v = decimalStringOf(self);
    return v && param == 0 ? v->doubleValue() : 0.0;
}

// The double is stored through the value's assignment operator, with no range check here.
void decimalStringSetDouble(REALobject self, RBInteger param, double value) {
    KelvoDicomDecimalString* v = decimalStringOf(self);
    if (!v || param != 0) return;
    accepting(v);
    *v = value;
}

// Whether the text form uses exponential notation; an empty host object reads false.
RBBoolean decimalStringGetBoolean(REALobject self, RBInteger param) {
    KelvoDicomDecimalString* v = decimalStringOf(self);
    return v && param == 0 && v->exponentialNotation() ? 1 : 0;
}

// The host's boolean is reduced to 1 or 0 before it is stored.
void decimalStringSetBoolean(REALobject self, RBInteger param, RBBoolean value) {
    KelvoDicomDecimalString* v = decimalStringOf(self);
    if (v && param == 0) v->exponentialNotation() = value ? 1 : 0;
}

// Converting to double reads the doubleValue property.
double decimalStringConvert(REALobject self) {
    return decimalStringGetDouble(self, 0);
}

// A decimal string made without an argument holds the toolkit's default.
void decimalStringConstructor(REALobject self) {
    adopt(self, new (std::nothrow) KelvoDicomDecimalString());
}

void decimalStringConstructorValue(REALobject self, double value) {
    adopt(self, new (std::nothrow) KelvoDicomDecimalString(value));
}

// Both properties use selector 0; they differ in type, so each has its own getter and setter.
REALPropertyRecord decimalStringProperties[] = {
    property("exponentialNotation", "boolean", hostEntry<&decimalStringGetBoolean>(),
             hostEntry<&decimalStringSetBoolean>(), 0),
    property("doubleValue", "double", hostEntry<&decimalStringGetDouble>(),
             hostEntry<&decimalStringSetDouble>(), 0),
};

// Four entries: empty, from a double, from text judged by textReadable, and the conversion to
// double.
REALMethodRecord decimalStringMethods[] = {
    method(hostEntry<&decimalStringConstructor>(), "Constructor()"),
    method(hostEntry<&decimalStringConstructorValue>(), "Constructor(value as double)"),
    method(hostEntry<&textConstructor<KelvoDicomDecimalString>>(), "Constructor(data as string)"),
    method(hostEntry<&decimalStringConvert>(), "Operator_Convert() as double"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomNumber: FL, FD, SS, SL, US and UL

KelvoDicomDataNumber* numberOf(REALobject self) {
    // The number behind self, or null. Each number member starts here.
    return validObjectAs<KelvoDicomDataNumber>(self, "KelvoDicomDataNumber");
}

// Selector 0 reads the single-precision value widened to double; selector 1 reads the double.
double numberGetDouble(REALobject self, RBInteger param) {
    KelvoDicomDataNumber* n = numberOf(self);
    if (!n) return 0.0;
    if (param == 0) return double(n->floatValue());
    if (param == 1) return n->doubleValue();
    return 0.0;
}

// Whether a number of v's representation holds `value` as given: integers whole and in their
// range, single precision within its range (NaN and the infinities included), and exactly when
// the value comes as a `whole` number (an integer setter's). Every value a setter takes is a
// double exactly, so one test serves them all.
bool numberTakes(KelvoDicomDataElementValue& v, double value, bool whole) {
    // For example: 65536 fails US; -32768 passes SS; 2.5 fails every integer kind because trunc
    // changes it. For FL with whole set, 16777217 fails because single precision rounds it to
    // 16777216, while 16777216 itself passes. FD and any other VR pass everything. NaN fails every
    // integer kind, since NaN never equals its trunc.
    const char* vr = v.vr();
    auto integral = [value](double lo, double hi) {
        return value == std::trunc(value) && value >= lo && value <= hi;
    };
    if (std::strcmp(vr, "US") == 0) return integral(0, 65535);
    if (std::strcmp(vr, "SS") == 0) return integral(-32768, 32767);
    if (std::strcmp(vr, "UL") == 0) return integral(0, 4294967295.0);
    if (std::strcmp(vr, "SL") == 0) return integral(-2147483648.0, 2147483647.0);
    if (std::strcmp(vr, "FL") == 0) return whole ? double(float(value)) == value : fitsFloat(value);
    return true;
}

// Stores through the typed accessor when both the accessor's own type and the number's
// representation hold the value; anything else is refused.
template <class F>
void numberStore(KelvoDicomDataNumber* n, bool accessorTakes, double value, bool whole, F store) {
    // The store runs only after both checks pass. For example, shortValue = 40000 fails fitsInt16;
    // shortValue = -1 on a US number fits the accessor but fails the US range; shortValue = 100 on
    // a US passes both.
    if (!n) return;
    if (!accessorTakes || !numberTakes(*n, value, whole)) return refuse(n);
    accepting(n);
    store();
}

// singleValue needs a value within single precision's range; doubleValue takes any double as far
// as the accessor goes. Either way the representation has the last word: doubleValue = 1.5 on an
// SL, or 1e10 on a UL, is refused.
void numberSetDouble(REALobject self, RBInteger param, double value) {
    KelvoDicomDataNumber* n = numberOf(self);
    if (param == 0) numberStore(n, fitsFloat(value), value, false, [&] { n->floatValue(float(value)); });
    if (param == 1) numberStore(n, true, value, false, [&] { n->doubleValue(value); });
}

// Selectors 0 to 2 read the value as signed short, signed long and unsigned short.
RBInteger numberGetInteger(REALobject self, RBInteger param) {
    KelvoDicomDataNumber* n = numberOf(self);
    if (!n) return 0;
    switch (param) {
    case 0:
        return n->signedShortValue();
    case 1:
        return n->signedLongValue();
    case 2:
        return n->unsignedShortValue();
    default:
        return 0;
    }
}

// Integers are checked as whole numbers. integerValue = 16777217 on an FL number is refused
// because single precision cannot hold it exactly, while 16777216 is taken.
void numberSetInteger(REALobject self, RBInteger param, RBInteger value) {
    KelvoDicomDataNumber* n = numberOf(self);
    if (param == 0)
        numberStore(n, fitsInt16(value), value, true, [&] { n->signedShortValue(int16_t(value)); });
    if (param == 1) numberStore(n, true, value, true, [&] { n->signedLongValue(value); });
    if (param == 2)
        numberStore(n, fitsUInt16(value), value, true, [&] { n->unsignedShortValue(uint16_t(value)); });
}

// Selector 0 reads the value as unsigned long; anything else reads 0.
uint32_t numberGetUInt32(REALobject self, RBInteger param) {
    KelvoDicomDataNumber* n = numberOf(self);
    return n && param == 0 ? n->unsignedLongValue() : 0;
}

// Any UInt32 fits the accessor; the representation decides. For example, 70000 on a US number is
// refused, while on a UL it is taken.
void numberSetUInt32(REALobject self, RBInteger param, uint32_t value) {
    KelvoDicomDataNumber* n = numberOf(self);
    if (param == 0) numberStore(n, true, value, true, [&] { n->unsignedLongValue(value); });
}

// Converting to double reads the doubleValue property.
double numberConvertDouble(REALobject self) {
    return numberGetDouble(self, 1);
}

uint32_t numberConvertUInt32(REALobject) {
    return 0;
}

// A value outside single precision's range gives nil and makes no object.
REALobject numberCreateSingle(double value) {
    if (!fitsFloat(value)) return nullptr;
    return FenraWrapNewObject(KelvoDicomDataNumber::createWithFloat(float(value)));
}
REALobject numberCreateDouble(double value) {
    return FenraWrapNewObject(KelvoDicomDataNumber::createWithDouble(value));
}
REALobject numberCreateInteger(RBInteger value) {
    return FenraWrapNewObject(KelvoDicomDataNumber::createWithSignedLong(value));
}
REALobject numberCreateUInt32(uint32_t value) {
    return FenraWrapNewObject(KelvoDicomDataNumber::createWithUnsignedLong(value));
}
// A value fitsInt16 rejects gives nil rather than a narrowed short.
REALobject numberCreateShort(RBInteger value) {
    if (!fitsInt16(value)) return nullptr;
    return FenraWrapNewObject(KelvoDicomDataNumber::createWithSignedShort(int16_t(value)));
}
// A value fitsUInt16 rejects gives nil rather than a narrowed number.
REALobject numberCreateUnsignedShort(RBInteger value) {
    if (!fitsUInt16(value)) return nullptr;
    return FenraWrapNewObject(KelvoDicomDataNumber::createWithUnsignedShort(uint16_t(value)));
}

// Six typed views of one number. Selectors count separately for each getter/setter pair, which is
// why 0 appears three times.
REALPropertyRecord numberProperties[] = {
    property("singleValue", "double", hostEntry<&numberGetDouble>(), hostEntry<&numberSetDouble>(), 0),
    property("doubleValue", "double", hostEntry<&numberGetDouble>(), hostEntry<&numberSetDouble>(), 1),
    property("shortValue", "integer", hostEntry<&numberGetInteger>(), hostEntry<&numberSetInteger>(), 0),
    property("integerValue", "integer", hostEntry<&numberGetInteger>(), hostEntry<&numberSetInteger>(), 1),
    property("UInt16Value", "integer", hostEntry<&numberGetInteger>(), hostEntry<&numberSetInteger>(), 2),
    property("UInt32Value", "UInt32", hostEntry<&numberGetUInt32>(), hostEntry<&numberSetUInt32>(), 0),
};

REALMethodRecord numberMethods[] = {
    method(hostEntry<&numberConvertDouble>(), "Operator_Convert() as double"),
    method(hostEntry<&numberConvertUInt32>(), "Operator_Convert() as UInt32"),
};

// Shared creators, one per representation. Each hands back a new FenraDicomNumber the caller owns,
// or nil.
REALMethodRecord numberSharedMethods[] = {
    method(hostEntry<&numberCreateSingle>(), "createWithSingle(value as double) as FenraDicomNumber"),
    method(hostEntry<&numberCreateDouble>(), "createWithDouble(value as double) as FenraDicomNumber"),
    method(hostEntry<&numberCreateInteger>(), "createWithInteger(value as integer) as FenraDicomNumber"),
    method(hostEntry<&numberCreateUInt32>(), "createWithUInt32(value as UInt32) as FenraDicomNumber"),
    method(hostEntry<&numberCreateShort>(), "createWithShort(value as integer) as FenraDicomNumber"),
    method(hostEntry<&numberCreateUnsignedShort>(),
           "createWithUnsignedShort(value as integer) as FenraDicomNumber"),
};

// ---------------------------------------------------------------------------------------------
// FenraDicomDataElement

KelvoDicomDataElement* elementOf(REALobject self) {
    // The data element behind self, or null.
    return validObjectAs<KelvoDicomDataElement>(self, "KelvoDicomDataElement");
}

// Selector 0 is the VR and 1 is the description.
REALstring elementGetString(REALobject self, RBInteger param) {
    KelvoDicomDataElement* e = elementOf(self);
    if (!e) return hostString("");
    if (param == 0) return hostString(e->vr());
    if (param == 1) return hostString(e->description());
    return hostString("");
}

// The tag is built fresh from group and element, so changing it does not move the element. The
// multiplicity and the value are wrapped as new host objects the caller owns.
REALobject elementGetObject(REALobject self, RBInteger param) {
    KelvoDicomDataElement* e = elementOf(self);
    if (!e) return nullptr;
    switch (param) {
    case 0:
        return FenraWrapNewObject(new (std::nothrow) KelvoDicomDataAttributeTag(e->group(), e->element()));
    case 1:
        return FenraWrapNewObject(e->multeplicity());
    case 2:
        return FenraWrapNewObject(e->value());
    default:
        return nullptr;
    }
}

// Whether `value` can be the element's value: a sequence for a sequence, a typed value or a raw
// value of the element's VR. The element empties its value before it looks at what it is given,
// so what it would refuse must not reach it.
bool fitsElement(KelvoDicomDataElement* e, Kelvo_QTObj* value) {
    // The element's current value is borrowed by reference to learn its kind. An element without
    // one takes nothing. For example, an element holding a US typed value accepts another US value
    // and refuses a UL. Only the first two characters of each VR are compared.
    Kelvo_QTObj* own = e->valueByRef();
    if (!own || !value) return false;
    if (own->isA("KelvoDicomDataItemGroup")) return value->isA("KelvoDicomDataItemGroup");
    if (own->isA("KelvoDicomDataElementValue") && value->isA("KelvoDicomDataElementValue"))
        return std::strncmp(static_cast<KelvoDicomDataElementValue*>(own)->vr(),
                            static_cast<KelvoDicomDataElementValue*>(value)->vr(), 2) == 0;
    if (own->isA("KelvoDicomDataNode") && value->isA("KelvoDicomDataNode"))
        return std::strncmp(static_cast<KelvoDicomDataNode*>(own)->VR(),
                            static_cast<KelvoDicomDataNode*>(value)->VR(), 2) == 0;
    return false;
}

// nil is accepted and empties the value. Anything else is judged by fitsElement before value() is
// called, so a refused object leaves the element's old value in place.
void elementSetObject(REALobject self, RBInteger param, REALobject value) {
    KelvoDicomDataElement* e = elementOf(self);
    if (!e || param != 2) return;
    if (!value) {
        // Without a value to store the element's own is emptied.
        e->value(nullptr);
        return;
    }
    // The given object is fetched in its unshared form, since the element will hold it.
    Kelvo_QTObj* given = FenraKelvoObjectInstance(value);
    if (!given || !fitsElement(e, given)) return refuse(e);
    accepting(e);
    e->value(given);
}

// Without a tag object nothing is adopted. Data is checked only on a valid element. Data that does
// not fit still yields the element, with no value and a refused status, rather than no element at
// all.
void elementConstructor(REALobject self, REALobject elementTag, REALobject data) {
    KelvoDicomDataAttributeTag* tag = tagOf(elementTag);
    if (!tag) return;
    auto* element = new (std::nothrow) KelvoDicomDataElement(tag->group(), tag->element());
    if (element && data) {
        // A value the element cannot take leaves it without one, and its status says so.
        Kelvo_QTObj* value = FenraKelvoObjectInstance(data);
        if (value && element->qtObjIsValid() && fitsElement(element, value))
            element->value(value);
        else
            refuse(element);
    }
    adopt(self, element);
}

// The VR must be exactly two characters. An absent or empty multiplicity falls back to "1"; for
// example, vr "LO" with "" builds an entry with VR "LO" and VM "1". The data is handed to the
// element without a fitsElement check.
void elementConstructorPrivate(REALobject self, REALobject elementTag, REALstring vr, REALstring multeplicity,
                               REALobject data) {
    KelvoDicomDataAttributeTag* tag = tagOf(elementTag);
    auto vrText = hostText(vr);
    if (!tag || !vrText || vrText->size() != 2) return;
    auto vm = hostText(multeplicity);
    std::string vmText = vm && !vm->empty() ? *vm : "1";
    // The element copies the entry's texts: these may go when the constructor returns.
    dicmDictEntry entry{
        tag->element(), "Private Data Element", {(*vrText)[0], (*vrText)[1], 0}, vmText.c_str()};
    Kelvo_QTObj* value = data ? FenraKelvoObjectInstance(data) : nullptr;
    // vmText and vrText live until the function returns, which is long enough for the element to
    // copy the entry's texts.
    adopt(self, new (std::nothrow) KelvoDicomDataElement(tag->group(), entry, value));
}

// value is typed FenraObject because it may hold a sequence as well as a typed or raw value.
REALPropertyRecord elementProperties[] = {
    property("vr", "string", hostEntry<&elementGetString>(), nullptr, 0),
    property("description", "string", hostEntry<&elementGetString>(), nullptr, 1),
    property("elementTag", "FenraDicomAttributeTag", hostEntry<&elementGetObject>(), nullptr, 0),
    property("multeplicity", "FenraNumericalRange", hostEntry<&elementGetObject>(), nullptr, 1),
    property("value", "FenraObject", hostEntry<&elementGetObject>(), hostEntry<&elementSetObject>(), 2),
};

// The second constructor builds an element from a dictionary entry made here, for tags whose VR
// the caller names.
REALMethodRecord elementMethods[] = {
    method(hostEntry<&elementConstructor>(),
           "Constructor(elementTag as FenraDicomAttributeTag,data as FenraDicomVRValue=nil)"),
    method(hostEntry<&elementConstructorPrivate>(),
           "Constructor(elementTag as FenraDicomAttributeTag,vr as string,multeplicity as string=\"\","
           "data as FenraDicomVRValue=nil)"),
};

// The member tables of the classes.
FenraClassTables valueTables() {
    // Only the raw value class has constants; they are added to the tables the helper built.
    FenraClassTables t = tables(valueProperties, valueMethods);
    t.constants = valueConstants;
    t.constantCount = countOf(valueConstants);
    return t;
}

// The shared creators are added beside the instance members.
FenraClassTables binaryTables() {
    FenraClassTables t = tables(binaryProperties, binaryMethods);
    t.sharedMethods = binarySharedMethods;
    t.sharedMethodCount = countOf(binarySharedMethods);
    return t;
}

// The UID class has a constructor and the shared create method, and no properties of its own.
FenraClassTables uidTables() {
    FenraClassTables t = methodTables(uiMethods);
    t.sharedMethods = uiSharedMethods;
    t.sharedMethodCount = countOf(uiSharedMethods);
    return t;
}

// Only the shared creators are set; the instance members come from FenraDicomVRStringValue, its
// superclass.
FenraClassTables textTables() {
    FenraClassTables t;
    t.sharedMethods = textSharedMethods;
    t.sharedMethodCount = countOf(textSharedMethods);
    return t;
}

// The number class has properties, conversions and its shared creators.
FenraClassTables numberTables() {
    FenraClassTables t = tables(numberProperties, numberMethods);
    t.sharedMethods = numberSharedMethods;
    t.sharedMethodCount = countOf(numberSharedMethods);
    return t;
}

} // namespace

// Each class name must equal the host name paired in FenraClassesTable. Otherwise REALnewInstance
// in FenraNewClassInstance finds no class and the object cannot be wrapped. The second name is the
// superclass.
REALClassRecord FenraDicomValueClass =
    FenraMakeClassRecord("FenraDicomValue", "FenraDictionary", 0, valueTables());
REALClassRecord FenraDicomVRValueClass =
    FenraMakeClassRecord("FenraDicomVRValue", "FenraObject", 0, tables(vrProperties, vrMethods));
// Five toolkit binary classes wrap into this one host class. kREALConsoleSafe marks it for console
// builds.
REALClassRecord FenraDicomBinaryValueClass =
    FenraMakeClassRecord("FenraDicomBinaryValue", "FenraDicomVRValue", kREALConsoleSafe, binaryTables());
REALClassRecord FenraDicomAttributeTagClass =
    FenraMakeClassRecord("FenraDicomAttributeTag", "FenraDicomVRValue", 0, tables(tagProperties, tagMethods));
REALClassRecord FenraDicomVRStringValueClass =
    FenraMakeClassRecord("FenraDicomVRStringValue", "FenraDicomVRValue", 0, propertyTables(stringProperties));
// Four toolkit text classes wrap into this class. It takes its instance members from
// FenraDicomVRStringValue.
REALClassRecord FenraDicomTextClass =
    FenraMakeClassRecord("FenraDicomText", "FenraDicomVRStringValue", kREALConsoleSafe, textTables());
REALClassRecord FenraDicomAgeClass =
    FenraMakeClassRecord("FenraDicomAge", "FenraDicomVRStringValue", 0, tables(ageProperties, ageMethods));
REALClassRecord FenraDicomApplicationEntityClass = FenraMakeClassRecord(
    "FenraDicomApplicationEntity", "FenraDicomVRStringValue", 0, methodTables(aeMethods));
REALClassRecord FenraDicomCodeStringClass =
    FenraMakeClassRecord("FenraDicomCodeString", "FenraDicomVRStringValue", 0, methodTables(csMethods));
// The UID class adds the shared create method to its constructor.
REALClassRecord FenraDicomUIDClass =
    FenraMakeClassRecord("FenraDicomUID", "FenraDicomVRStringValue", 0, uidTables());
REALClassRecord FenraDicomLongStringClass =
    FenraMakeClassRecord("FenraDicomLongString", "FenraDicomVRStringValue", 0, methodTables(loMethods));
REALClassRecord FenraDicomShortStringClass =
    FenraMakeClassRecord("FenraDicomShortString", "FenraDicomVRStringValue", 0, methodTables(shMethods));
REALClassRecord FenraDicomPersonNameClass = FenraMakeClassRecord(
    "FenraDicomPersonName", "FenraDicomVRStringValue", 0, tables(nameProperties, nameMethods));
REALClassRecord FenraDicomDateClass =
    FenraMakeClassRecord("FenraDicomDate", "FenraDicomVRStringValue", 0, tables(dateProperties, dateMethods));
REALClassRecord FenraDicomTimeClass =
    FenraMakeClassRecord("FenraDicomTime", "FenraDicomVRStringValue", 0, tables(timeProperties, timeMethods));
REALClassRecord FenraDicomDateTimeClass = FenraMakeClassRecord(
    "FenraDicomDateTime", "FenraDicomVRStringValue", 0, tables(dateTimeProperties, dateTimeMethods));
REALClassRecord FenraDicomIntegerStringClass =
    FenraMakeClassRecord("FenraDicomIntegerString", "FenraDicomVRStringValue", 0,
                         tables(integerStringProperties, integerStringMethods));
REALClassRecord FenraDicomDecimalStringClass =
    FenraMakeClassRecord("FenraDicomDecimalString", "FenraDicomVRStringValue", 0,
                         tables(decimalStringProperties, decimalStringMethods));
// Seven toolkit number classes wrap into this one class. Its setters judge every value against the
// representation it actually holds.
REALClassRecord FenraDicomNumberClass =
    FenraMakeClassRecord("FenraDicomNumber", "FenraDicomVRValue", kREALConsoleSafe, numberTables());
// Only the element sits directly under FenraObject besides FenraDicomVRValue; every typed value
// class descends from FenraDicomVRValue.
REALClassRecord FenraDicomDataElementClass = FenraMakeClassRecord("FenraDicomDataElement", "FenraObject", 0,
                                                                  tables(elementProperties, elementMethods));
