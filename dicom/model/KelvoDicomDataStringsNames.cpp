// Person names: the alphabetic components and the ideographic and phonetic groups kept as given.
#include "KelvoDicomDataStringsNames.h"

#include <cstring>
#include <string>

// Only the first and last name components are filled here. Each is passed through setCleanValue
// with the forbidden-character list and '\\'.
KelvoDicomDataPersonName::KelvoDicomDataPersonName(const char* firstName, const char* lastName) {
    setCleanValue(_components[kFirst], firstName, kMaxSize, forbiddenChars, sizeof forbiddenChars, '\\');
    setCleanValue(_components[kLast], lastName, kMaxSize, forbiddenChars, sizeof forbiddenChars, '\\');
}

KelvoDicomDataPersonName::KelvoDicomDataPersonName(const KelvoDicomDataPersonName& other)
    : KelvoDicomDataElementValueString(other) {
    // Components are run through setCleanValue again rather than copied raw. The ideographic and
    // phonetic groups below are copied byte for byte.
    for (int i = 0; i < kComponents; ++i)
        setCleanValue(_components[i], other._components[i], kMaxSize, forbiddenChars, sizeof forbiddenChars,
                      '\\');
    std::memcpy(_ideographic, other._ideographic, sizeof _ideographic);
    std::memcpy(_phonetic, other._phonetic, sizeof _phonetic);
}

void KelvoDicomDataPersonName::clearAll() {
    std::memset(_text, 0, sizeof _text);
    std::memset(_components, 0, sizeof _components);
    std::memset(_ideographic, 0, sizeof _ideographic);
    std::memset(_phonetic, 0, sizeof _phonetic);
}

void KelvoDicomDataPersonName::defaultStatus() {
    KelvoDicomDataElementValueString::defaultStatus();
    clearAll();
}

void KelvoDicomDataPersonName::parse(const char* text) {
    KelvoDicomTextScanner scanner;
    const char* p = text;
    // The alphabetic group: components split at '^'; after the fifth '^' the rest of the group
    // is dropped.
    int component = kLast;
    size_t position = 0;
    bool dropping = false;
    for (; *p; ++p) {
        // A character counts as '\\', '=' or '^' only where the scanner allows a delimiter at that
        // position; elsewhere it is kept as text.
        const bool delimiter = scanner.delimiterAllowed(p);
        // A value delimiter ends parsing, so only the first of several values is read.
        if (delimiter && *p == '\\') return;
        if (delimiter && *p == '=') break;
        if (delimiter && *p == '^') {
            // A '^' met in the kSuffix slot starts dropping, and every later character of the
            // alphabetic group is discarded.
            if (component == kSuffix) {
                dropping = true;
            } else if (!dropping) {
                ++component;
                position = 0;
            }
            continue;
        }
        // No terminator is written. This relies on defaultStatus having zeroed the arrays first,
        // and anything past kMaxSize is cut off.
        if (!dropping && position < kMaxSize) _components[component][position++] = *p;
    }
    if (!*p) return;
    ++p; // past the '='
    // The ideographic group, then the phonetic group (to the end of the value), kept as read.
    char* groups[2] = {_ideographic, _phonetic};
    for (char* group : groups) {
        size_t length = 0;
        for (; *p; ++p) {
            const bool delimiter = scanner.delimiterAllowed(p);
            if (delimiter && *p == '\\') return;
            // Only the ideographic group ends at '='. In the phonetic group an '=' is kept as an
            // ordinary character.
            if (delimiter && *p == '=' && group == _ideographic) break;
            if (length < kGroupMaxSize) group[length++] = *p;
        }
        if (!*p) return;
        ++p;
    }
}

bool KelvoDicomDataPersonName::_initWithStringData(const char* text) {
    // The text is copied first because it may point into this object's _text, which defaultStatus
    // clears.
    std::string kept = text ? text : "";
    defaultStatus();
    if (!text || !*text) return true;
    parse(kept.c_str());
    return true;
}

const char* KelvoDicomDataPersonName::stringValue() {
    // Only components up to the last non-empty one are joined. With slots 0 and 2 filled, this
    // gives "A^^C", keeping the inner empty part and dropping trailing ones.
    int last = -1;
    for (int i = 0; i < kComponents; ++i)
        if (_components[i][0]) last = i;
    std::string joined;
    for (int i = 0; i <= last; ++i) {
        if (i > 0) joined += '^';
        joined += _components[i];
    }
    std::memset(_text, 0, sizeof _text);
    _setValue(_text, joined.c_str(), kMaxSize);
    // The ideographic group is written whenever either group is set. An empty ideographic with a
    // phonetic group gives "name==phonetic".
    if (_ideographic[0] || _phonetic[0]) {
        size_t used = std::strlen(_text);
        _text[used++] = '=';
        _setValue(_text + used, _ideographic, kGroupMaxSize);
        if (_phonetic[0]) {
            used += std::strlen(_text + used);
            _text[used++] = '=';
            _setValue(_text + used, _phonetic, kGroupMaxSize);
        }
    }
    return _text;
}

void KelvoDicomDataPersonName::_initWithOther(const KelvoDicomDataElementValueString& other) {
    if (&other == this) return;
    // A value of another type is taken over through its text.
    if (!other.isA(qtObjName())) {
        takeOverByText(other);
        return;
    }
    const auto& name = static_cast<const KelvoDicomDataPersonName&>(other);
    defaultStatus();
    for (int i = 0; i < kComponents; ++i)
        _setValue(_components[i], name._components[i], kMaxSize);
    std::memcpy(_ideographic, name._ideographic, sizeof _ideographic);
    std::memcpy(_phonetic, name._phonetic, sizeof _phonetic);
    _copyList(other);
}

void KelvoDicomDataPersonName::_listOfForbiddenChars(const char*& list, uint32_t& count) const {
    list = forbiddenChars;
    count = sizeof forbiddenChars;
}
