// The short text values kept in fixed arrays: code strings (CS) and UIDs (UI), which filter a
// text character by character and stop at the separator, and application entities (AE), long
// strings (LO) and short strings (SH), which replace their forbidden characters with '_'.
#pragma once

#include "KelvoDicomDataStrings.h"

class KelvoDicomDataCodeString final : public KelvoDicomDataElementValueString {
  public:
    static constexpr uint32_t kMaxSize = 16;
    KelvoDicomDataCodeString() = default;
    explicit KelvoDicomDataCodeString(const char* text);
    explicit KelvoDicomDataCodeString(KelvoDicomDataNode* node) { value(node); }
    KelvoDicomDataCodeString(const KelvoDicomDataCodeString& other);
    KelvoDicomDataCodeString& operator=(const KelvoDicomDataCodeString& other) {
        KelvoDicomDataElementValue::operator=(other);
        return *this;
    }
    using KelvoDicomDataElementValueString::operator=;
    using KelvoDicomDataElementValueString::stringValue;

    const char* qtObjName() const override { return "KelvoDicomDataCodeString"; }
    bool qtObjIsValid() override { return _text[0] != 0; }
    bool qtObjIsValid() const override { return _text[0] != 0; }
    void defaultStatus() override;
    Kelvo_QTObj* clone() override;
    bool _initWithStringData(const char* text) override;
    const char* vr() const override { return "CS"; }
    const char* stringValue() override { return _text; }
    void _initWithOther(const KelvoDicomDataElementValueString& other) override;
    uint32_t maxSizeAllowed() const override { return kMaxSize; }

  private:
    char _text[kMaxSize + 1] = {};
};

class KelvoDicomDataUID final : public KelvoDicomDataElementValueString {
  public:
    static constexpr uint32_t kMaxSize = 64;
    KelvoDicomDataUID() = default;
    explicit KelvoDicomDataUID(const char* text);
    explicit KelvoDicomDataUID(KelvoDicomDataNode* node) { value(node); }
    KelvoDicomDataUID(const KelvoDicomDataUID& other);
    KelvoDicomDataUID& operator=(const KelvoDicomDataUID& other) {
        KelvoDicomDataElementValue::operator=(other);
        return *this;
    }
    using KelvoDicomDataElementValueString::operator=;
    using KelvoDicomDataElementValueString::stringValue;

    // A new UID under `root` (owned by the caller); null when none could be made (a root the UID
    // maker refuses included).
    static KelvoDicomDataUID* generate(const char* root);

    const char* qtObjName() const override { return "KelvoDicomDataUID"; }
    bool qtObjIsValid() override { return _text[0] != 0; }
    bool qtObjIsValid() const override { return _text[0] != 0; }
    void defaultStatus() override;
    Kelvo_QTObj* clone() override;
    bool _initWithStringData(const char* text) override;
    const char* vr() const override { return "UI"; }
    char paddingByte() const override { return 0; }
    const char* stringValue() override { return _text; }
    void _initWithOther(const KelvoDicomDataElementValueString& other) override;
    uint32_t maxSizeAllowed() const override { return kMaxSize; }

  private:
    char _text[kMaxSize + 1] = {};
};

// Application entities (AE), long strings (LO) and short strings (SH) differ only in their names,
// maximum lengths and forbidden characters, and in that an application entity of spaces alone is
// not valid: one class template serves all three, each kind naming itself and what sets it apart.
struct KelvoApplicationEntityKind {
    static constexpr const char* name = "KelvoDicomDataApplicationEntity";
    static constexpr const char* vr = "AE";
    static constexpr uint32_t maxSize = 16;
    static constexpr char forbidden[5] = {'\\', '\n', '\f', '\r', '\x1b'};
    static constexpr bool blankIsInvalid = true;
};
struct KelvoLongStringKind {
    static constexpr const char* name = "KelvoDicomDataLongString";
    static constexpr const char* vr = "LO";
    static constexpr uint32_t maxSize = 64;
    static constexpr char forbidden[4] = {'\\', '\n', '\f', '\r'};
    static constexpr bool blankIsInvalid = false;
};
struct KelvoShortStringKind {
    static constexpr const char* name = "KelvoDicomDataShortString";
    static constexpr const char* vr = "SH";
    static constexpr uint32_t maxSize = 16;
    static constexpr char forbidden[4] = {'\\', '\n', '\f', '\r'};
    static constexpr bool blankIsInvalid = false;
};

template <class Kind> class KelvoDicomDataBoundedString final : public KelvoDicomDataElementValueString {
  public:
    static constexpr uint32_t kMaxSize = Kind::maxSize;
    static constexpr const auto& forbiddenChars = Kind::forbidden;
    KelvoDicomDataBoundedString() = default;
    explicit KelvoDicomDataBoundedString(const char* text);
    explicit KelvoDicomDataBoundedString(KelvoDicomDataNode* node) { value(node); }
    KelvoDicomDataBoundedString(const KelvoDicomDataBoundedString& other);
    KelvoDicomDataBoundedString& operator=(const KelvoDicomDataBoundedString& other) {
        KelvoDicomDataElementValue::operator=(other);
        return *this;
    }
    using KelvoDicomDataElementValueString::operator=;
    using KelvoDicomDataElementValueString::stringValue;

    const char* qtObjName() const override { return Kind::name; }
    // For an application entity: empty, or holding something other than spaces.
    bool qtObjIsValid() override;
    bool qtObjIsValid() const override;
    void defaultStatus() override;
    Kelvo_QTObj* clone() override;
    bool _initWithStringData(const char* text) override;
    const char* vr() const override { return Kind::vr; }
    const char* stringValue() override { return _text; }
    void _initWithOther(const KelvoDicomDataElementValueString& other) override;
    void _listOfForbiddenChars(const char*& list, uint32_t& count) const override;
    uint32_t maxSizeAllowed() const override { return kMaxSize; }

  private:
    char _text[kMaxSize + 1] = {};
};

extern template class KelvoDicomDataBoundedString<KelvoApplicationEntityKind>;
extern template class KelvoDicomDataBoundedString<KelvoLongStringKind>;
extern template class KelvoDicomDataBoundedString<KelvoShortStringKind>;
using KelvoDicomDataApplicationEntity = KelvoDicomDataBoundedString<KelvoApplicationEntityKind>;
using KelvoDicomDataLongString = KelvoDicomDataBoundedString<KelvoLongStringKind>;
using KelvoDicomDataShortString = KelvoDicomDataBoundedString<KelvoShortStringKind>;
