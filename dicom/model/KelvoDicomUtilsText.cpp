// Text values as characters: the Specific Character Set of a data set turned into a decoder of
// its character-set-dependent values to UTF-8 (through the C library's iconv), and the XML
// escaping that lets an XML reader get every character back.
#include "KelvoDicomData.h"
#include "KelvoDicomUtils.h"
#include "PlatformCF.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// How the bytes below 0x80 are read (G0): ASCII (and JIS X 0201 Roman, which readers take as
// ASCII), or the two-byte Japanese sets with both bytes in 0x21-0x7E.
enum class G0 : uint8_t { ascii, jisX0208, jisX0212 };

// How the bytes from 0x80 are read (G1): nothing designated (read as Latin-1, as for a set
// without a declaration), a single-byte set, JIS X 0201 Katakana, or a two-byte set of bytes
// 0xA1-0xFE.
enum class G1 : uint8_t { none, singleByte, katakana, doubleByte };

struct Designation {
    const char* term;     // the defined term without its "ISO_IR " / "ISO 2022 " prefix
    const char* escape;   // the escape sequence after ESC that designates the set
    bool g0;              // designates G0 (else G1)
    G0 g0Set;             // for G0
    G1 g1Set;             // for G1
    const char* iconvSet; // iconv's name of the bytes as they are passed to it
};

// Every defined term with code extensions, and the escape that designates it.
const Designation kDesignations[] = {
    {"IR 6", "(B", true, G0::ascii, G1::none, nullptr},
    {"IR 14", "(J", true, G0::ascii, G1::none, nullptr},
    {"IR 13", ")I", false, G0::ascii, G1::katakana, "EUC-JP"},
    {"IR 100", "-A", false, G0::ascii, G1::singleByte, "ISO-8859-1"},
    {"IR 101", "-B", false, G0::ascii, G1::singleByte, "ISO-8859-2"},
    {"IR 109", "-C", false, G0::ascii, G1::singleByte, "ISO-8859-3"},
    {"IR 110", "-D", false, G0::ascii, G1::singleByte, "ISO-8859-4"},
    {"IR 144", "-L", false, G0::ascii, G1::singleByte, "ISO-8859-5"},
    {"IR 127", "-G", false, G0::ascii, G1::singleByte, "ISO-8859-6"},
    {"IR 126", "-F", false, G0::ascii, G1::singleByte, "ISO-8859-7"},
    {"IR 138", "-H", false, G0::ascii, G1::singleByte, "ISO-8859-8"},
    {"IR 148", "-M", false, G0::ascii, G1::singleByte, "ISO-8859-9"},
    {"IR 166", "-T", false, G0::ascii, G1::singleByte, "TIS-620"},
    {"IR 87", "$B", true, G0::jisX0208, G1::none, "EUC-JP"},
    {"IR 159", "$(D", true, G0::jisX0212, G1::none, "EUC-JP"},
    {"IR 149", "$)C", false, G0::ascii, G1::doubleByte, "EUC-KR"},
    {"IR 58", "$)A", false, G0::ascii, G1::doubleByte, "GB2312"},
};

// The sets that stand alone: no code extensions, the whole value in one encoding.
struct StandAlone {
    const char* term;
    const char* iconvSet;
};
const StandAlone kStandAlone[] = {{"ISO_IR 192", "UTF-8"}, {"GB18030", "GB18030"}, {"GBK", "GBK"}};

const Designation* designationForTerm(const std::string& term) {
    std::string bare;
    if (term.rfind("ISO 2022 ", 0) == 0)
        bare = term.substr(9);
    else if (term.rfind("ISO_IR ", 0) == 0)
        bare = "IR " + term.substr(7);
    else
        return nullptr;
    for (const Designation& d : kDesignations)
        if (bare == d.term) return &d;
    return nullptr;
}

// The iconv descriptors of this thread, opened once for each set.
class Converters {
  public:
    ~Converters() {
        for (auto& entry : _open)
            if (entry.second != iconv_t(-1)) iconv_close(entry.second);
    }
    iconv_t to8(const char* set) {
        auto found = _open.find(set);
        if (found != _open.end()) return found->second;
        iconv_t cd = iconv_open("UTF-8", set);
        _open.emplace(set, cd);
        return cd;
    }

  private:
    std::map<std::string, iconv_t> _open;
};

Converters& converters() {
    static thread_local Converters instance;
    return instance;
}

// Bytes taken as Latin-1 characters: what a value means when no set says otherwise.
void appendLatin1(std::string& out, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            out += char(p[i]);
        } else {
            out += char(0xC0 | (p[i] >> 6));
            out += char(0x80 | (p[i] & 0x3F));
        }
    }
}

// `n` bytes of UTF-8 appended as they are, but for each piece that is no character, which
// becomes one U+FFFD.
void appendValidUTF8(std::string& out, const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        size_t length = 0, valid = 0;
        while (run < n && (length = platform::utf8Character(p + run, n - run, valid)) > 0)
            run += length;
        out.append(reinterpret_cast<const char*>(p + i), run - i);
        if (run == n) break;
        out += kReplacement;
        i = run + valid;
    }
}

// `n` bytes in `set` appended as UTF-8; a byte that does not start a character of the set
// becomes U+FFFD and the conversion goes on after it. What the C library makes is checked as
// well: its UTF-8 reader passes code points beyond U+10FFFF, which no XML reader accepts.
void appendConverted(std::string& out, const char* set, const uint8_t* p, size_t n) {
    if (n == 0) return;
    iconv_t cd = converters().to8(set);
    if (cd == iconv_t(-1)) {
        appendLatin1(out, p, n);
        return;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    char buffer[1024];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        appendValidUTF8(out, reinterpret_cast<const uint8_t*>(buffer), size_t(dst - buffer));
        if (r != size_t(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a character cut short at the end): one byte is lost as U+FFFD.
        out += kReplacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    appendValidUTF8(out, reinterpret_cast<const uint8_t*>(buffer), size_t(dst - buffer));
}

bool multiValuedTextVR(const char* vr) {
    return std::strcmp(vr, "SH") == 0 || std::strcmp(vr, "LO") == 0 || std::strcmp(vr, "PN") == 0 ||
           std::strcmp(vr, "UC") == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Character sets

struct DicomTextCharset::Parsed {
    bool known = false;               // some term was understood
    const char* standAlone = nullptr; // the one encoding of the whole value
    const Designation* initialG1 = nullptr;
};

DicomTextCharset::DicomTextCharset(const char* specificCharacterSet) : _parsed(std::make_unique<Parsed>()) {
    if (!specificCharacterSet) return;
    std::vector<std::string> terms;
    std::string term;
    for (const char* c = specificCharacterSet;; ++c) {
        if (*c == '\\' || *c == 0) {
            size_t b = term.find_first_not_of(' ');
            size_t e = term.find_last_not_of(' ');
            terms.push_back(b == std::string::npos ? std::string() : term.substr(b, e - b + 1));
            term.clear();
            if (*c == 0) break;
        } else {
            term += *c;
        }
    }
    for (const StandAlone& s : kStandAlone) {
        if (terms[0] == s.term) {
            _parsed->known = true;
            _parsed->standAlone = s.iconvSet;
            return;
        }
    }
    for (const std::string& t : terms)
        if (designationForTerm(t)) _parsed->known = true;
    // The first value sets where every value starts; only a single-byte G0 is ever in effect
    // there (a two-byte set is always reached by its escape).
    if (const Designation* first = designationForTerm(terms[0]); first && !first->g0)
        _parsed->initialG1 = first;
}

DicomTextCharset::~DicomTextCharset() = default;

bool DicomTextCharset::declared() const {
    return _parsed->known;
}

void DicomTextCharset::appendUTF8(std::string& out, const char* text, size_t length, const char* vr) const {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    if (!_parsed->known) {
        DicomUtils_AppendUndeclaredText(out, text, length);
        return;
    }
    if (_parsed->standAlone) {
        // UTF-8 needs no conversion, only the check that each piece is a character.
        if (std::strcmp(_parsed->standAlone, "UTF-8") == 0)
            appendValidUTF8(out, p, length);
        else
            appendConverted(out, _parsed->standAlone, p, length);
        return;
    }
    const bool multiValued = vr && multiValuedTextVR(vr);
    const bool personName = vr && std::strcmp(vr, "PN") == 0;

    // Bytes are gathered for one iconv set at a time (null: copied as they are) and converted
    // when the set changes.
    const char* pendingSet = nullptr;
    std::string pending;
    auto flush = [&] {
        if (pendingSet)
            appendConverted(out, pendingSet, reinterpret_cast<const uint8_t*>(pending.data()),
                            pending.size());
        else
            out += pending;
        pending.clear();
    };
    auto put = [&](const char* set, std::initializer_list<uint8_t> bytes) {
        if (set != pendingSet) {
            flush();
            pendingSet = set;
        }
        for (uint8_t b : bytes)
            pending += char(b);
    };

    G0 g0 = G0::ascii;
    const Designation* g1 = _parsed->initialG1;
    size_t i = 0;
    while (i < length) {
        const uint8_t c = p[i];
        if (c == 0x1B) {
            const Designation* match = nullptr;
            for (const Designation& d : kDesignations) {
                size_t n = std::strlen(d.escape);
                if (i + 1 + n <= length && std::memcmp(p + i + 1, d.escape, n) == 0) {
                    match = &d;
                    break;
                }
            }
            if (match) {
                if (match->g0)
                    g0 = match->g0Set;
                else
                    g1 = match;
                i += 1 + std::strlen(match->escape);
                continue;
            }
            put(nullptr, {c}); // an escape nobody defined stays a control character
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (g0 != G0::ascii && c >= 0x21 && c <= 0x7E && i + 1 < length && p[i + 1] >= 0x21 &&
                p[i + 1] <= 0x7E) {
                const uint8_t a = uint8_t(c | 0x80), b = uint8_t(p[i + 1] | 0x80);
                if (g0 == G0::jisX0208)
                    put("EUC-JP", {a, b});
                else
                    put("EUC-JP", {0x8F, a, b});
                i += 2;
                continue;
            }
            put(nullptr, {c});
            ++i;
            // Each line, each value and each component group of a name starts again in the first
            // set, as do the texts after TAB and FF.
            if (c == '\r' || c == '\n' || c == '\t' || c == '\f') {
                g0 = G0::ascii;
                g1 = _parsed->initialG1;
            } else if (g0 == G0::ascii && ((c == '\\' && multiValued) || (c == '=' && personName))) {
                g1 = _parsed->initialG1;
            }
            continue;
        }
        if (!g1) {
            put("ISO-8859-1", {c});
            ++i;
        } else if (g1->g1Set == G1::doubleByte) {
            if (i + 1 < length && p[i + 1] >= 0x80) {
                put(g1->iconvSet, {c, p[i + 1]});
                i += 2;
            } else {
                put(g1->iconvSet, {c});
                ++i;
            }
        } else if (g1->g1Set == G1::katakana) {
            put("EUC-JP", {0x8E, c});
            ++i;
        } else {
            put(g1->iconvSet, {c});
            ++i;
        }
    }
    flush();
}

namespace {

// The character sets of this thread's dumps: the last few declarations met, most recent first,
// each made once while it is kept. A file declares what it likes, so the sets are few in number,
// not one for every text ever met; a set that a scope still uses outlives its place here.
struct CharsetCache {
    static constexpr size_t kKept = 16;
    std::list<std::pair<std::string, std::shared_ptr<const DicomTextCharset>>> sets;
    std::shared_ptr<const DicomTextCharset> current;

    std::shared_ptr<const DicomTextCharset> find(const char* specificCharacterSet) {
        for (auto at = sets.begin(); at != sets.end(); ++at) {
            if (at->first != specificCharacterSet) continue;
            sets.splice(sets.begin(), sets, at);
            return sets.front().second;
        }
        auto made = std::make_shared<const DicomTextCharset>(specificCharacterSet);
        sets.emplace_front(specificCharacterSet, made);
        if (sets.size() > kKept) sets.pop_back();
        return made;
    }
};

CharsetCache& charsetCache() {
    static thread_local CharsetCache cache;
    return cache;
}

} // namespace

DicomTextCharsetScope::DicomTextCharsetScope(const char* specificCharacterSet)
    : _previous(charsetCache().current) {
    CharsetCache& cache = charsetCache();
    cache.current = specificCharacterSet ? cache.find(specificCharacterSet) : nullptr;
}

DicomTextCharsetScope::~DicomTextCharsetScope() {
    charsetCache().current = std::move(_previous);
}

const DicomTextCharset* DicomTextCharsetScope::current() {
    return charsetCache().current.get();
}

size_t DicomTextCharsetScope::keptSets() {
    return charsetCache().sets.size();
}

bool DicomUtils_CharsetDependentVR(const char* vr) {
    if (!vr) return false;
    for (const char* v : {"SH", "LO", "ST", "LT", "UT", "PN", "UC"})
        if (std::strcmp(vr, v) == 0) return true;
    return false;
}

bool DicmUtils_SpecificCharacterSet(QTAtomContainer container, QTAtom groupAtom, std::string& out) {
    if (!container) return false;
    QTAtom atom = groupAtom;
    for (int depth = 0; depth < 256; ++depth) {
        const QTAtom parent = QTGetAtomParent(container, atom);
        const QTAtom group =
            QTFindChildByID(container, parent, kDicomGroupAtom, DicmUtils_AtomIDForNumber(0x0008), nullptr);
        const QTAtom element = group ? QTFindChildByID(container, group, kDicomElementAtom,
                                                       DicmUtils_AtomIDForNumber(0x0005), nullptr)
                                     : 0;
        if (element) {
            KelvoDicomDataNode node;
            KelvoDicomDataNode::read(container, element, "CS", node);
            const char* text = node.qtObjIsValid() ? node.textValue() : nullptr;
            out = text ? text : "";
            return true;
        }
        // Up from an item to the group that holds its sequence; the data set itself ends the walk.
        if (parent == 0) return false;
        const QTAtom sequence = QTGetAtomParent(container, parent);
        if (sequence == 0) return false;
        atom = QTGetAtomParent(container, sequence);
        if (atom == 0) return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// XML text

void DicomUtils_AppendUndeclaredText(std::string& out, const char* text, size_t length) {
    // One reading for the whole value: UTF-8 when every byte of it is, else Latin-1 throughout.
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    if (platform::utf8WellFormed(p, length))
        out.append(text, length);
    else
        appendLatin1(out, p, length);
}

void DicomUtils_XmlEscapeUTF8(std::string& out, const char* text, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    char ref[16];
    size_t i = 0;
    while (i < length) {
        const uint8_t c = p[i];
        if (const char* entity = Kelvo_XmlMarkupEntity(char(c))) {
            out += entity;
            ++i;
            continue;
        }
        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case 0x7F:
            // As references, so that no reader's line-end or white-space handling changes them.
            std::snprintf(ref, sizeof ref, "&#x%X;", unsigned(c));
            out += ref;
            break;
        default:
            if (c < 0x20) {
                out += "&#xFFFD;"; // no XML 1.0 document can carry the other C0 controls
                break;
            }
            if (c < 0x80) {
                out += char(c);
                break;
            }
            // The C1 controls (U+0080-U+009F, two bytes C2 80-C2 9F) are written as references too.
            if (c == 0xC2 && i + 1 < length && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
                std::snprintf(ref, sizeof ref, "&#x%X;", unsigned(p[i + 1]));
                out += ref;
                ++i;
                break;
            }
            // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters either.
            if (c == 0xEF && i + 2 < length && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
                out += "&#xFFFD;";
                i += 2;
                break;
            }
            out += char(c);
        }
        ++i;
    }
}

void DicomUtils_XmlEscape(std::string& out, const char* text, size_t length) {
    std::string utf8;
    DicomUtils_AppendUndeclaredText(utf8, text, length);
    DicomUtils_XmlEscapeUTF8(out, utf8.data(), utf8.size());
}

std::string DicomUtils_XmlEscape(const char* text) {
    std::string out;
    if (text) DicomUtils_XmlEscape(out, text, std::strlen(text));
    return out;
}

void DicomUtils_XmlEscapeText(std::string& out, const char* text, size_t length, const char* vr) {
    const DicomTextCharset* charset = DicomTextCharsetScope::current();
    if (!charset || !DicomUtils_CharsetDependentVR(vr)) {
        DicomUtils_XmlEscape(out, text, length);
        return;
    }
    std::string utf8;
    charset->appendUTF8(utf8, text, length, vr);
    DicomUtils_XmlEscapeUTF8(out, utf8.data(), utf8.size());
}
