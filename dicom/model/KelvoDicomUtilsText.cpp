// Text values as characters: the Specific Character Set of a data set turned into a decoder of
// its character-set-dependent values to UTF-8 (through the C library's iconv), and the XML
// escaping that lets an XML reader get every character back.
#include "KelvoDicomData.h"
#include "KelvoDicomUtils.h"
#include "PlatformCF.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
const char kEucJp[] = "EUC-JP";             // the two-byte Japanese sets, read as EUC-JP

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
    const char* iconvSet; // iconv's name of the bytes as they are passed to it (null: read here)
};

// Every defined term with code extensions, and the escape that designates it.
const Designation kDesignations[] = {
    {"IR 6", "(B", true, G0::ascii, G1::none, nullptr},
    {"IR 14", "(J", true, G0::ascii, G1::none, nullptr},
    {"IR 13", ")I", false, G0::ascii, G1::katakana, nullptr},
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

// The iconv descriptors of this thread, opened once for each set, and the characters of each
// single-byte set, read once from its descriptor.
class Converters {
  public:
    ~Converters() {
        for (auto* open : {&_open, &_wide})
            for (auto& entry : *open)
                if (entry.second != iconv_t(-1)) iconv_close(entry.second);
    }
    // From `set` to UTF-8.
    iconv_t to8(const char* set) { return find(_open, "UTF-8", set); }
    // From `set` to the C library's wide characters: one code point each, nothing to check but
    // its value.
    iconv_t toWide(const char* set) { return find(_wide, "WCHAR_T", set); }
    // The UTF-8 of the bytes 0x80-0xFF of a single-byte set, empty where the set has no character.
    const std::vector<std::string>& upperHalf(const char* set);

  private:
    static iconv_t find(std::map<std::string, iconv_t, std::less<>>& open, const char* to, const char* set) {
        auto found = open.find(set);
        if (found != open.end()) return found->second;
        iconv_t cd = iconv_open(to, set);
        open.emplace(set, cd);
        return cd;
    }
    std::map<std::string, iconv_t, std::less<>> _open;
    std::map<std::string, iconv_t, std::less<>> _wide;
    std::map<std::string, std::vector<std::string>, std::less<>> _tables;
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
        size_t length = 0, invalidLength = 0;
        while (run < n && (length = platform::utf8Character(p + run, n - run, invalidLength)) > 0)
            run += length;
        out.append(reinterpret_cast<const char*>(p + i), run - i);
        if (run == n) break;
        out += kReplacement;
        i = run + invalidLength;
    }
}

// One character of `set`, the `n` bytes of one piece, appended as UTF-8; false (nothing appended)
// when the set has no character there. What the C library makes is checked as well: its UTF-8
// passes code points beyond U+10FFFF, which no XML reader accepts.
bool appendPiece(std::string& out, const char* set, const uint8_t* p, size_t n) {
    iconv_t cd = converters().to8(set);
    if (cd == iconv_t(-1)) {
        // A C library without the set: its bytes are shown as Latin-1 rather than lost.
        appendLatin1(out, p, n);
        return true;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    char buffer[64];
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == size_t(-1) || inLeft != 0 ||
        iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1))
        return false;
    const auto* made = reinterpret_cast<const uint8_t*>(buffer);
    const size_t madeLength = size_t(dst - buffer);
    if (madeLength == 0 || !platform::utf8WellFormed(made, madeLength)) return false;
    out.append(buffer, madeLength);
    return true;
}

const std::vector<std::string>& Converters::upperHalf(const char* set) {
    auto found = _tables.find(set);
    if (found != _tables.end()) return found->second;
    std::vector<std::string> table(0x80);
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
        const uint8_t byte = uint8_t(c);
        // 0x80-0x9F are the C1 controls in every one of these sets, as in ISO 8859 (the C
        // library's TIS-620 alone leaves them out).
        if (c < 0xA0)
            appendLatin1(table[c - 0x80], &byte, 1);
        else
            appendPiece(table[c - 0x80], set, &byte, 1);
    }
    return _tables.emplace(set, std::move(table)).first->second;
}

// How many bytes of `p` (of `n`) the next piece of a GBK or GB18030 value takes: one byte below
// 0x80; two for a lead byte 0x81-0xFE and a trail byte 0x40-0x7E or 0x80-0xFE; four for GB18030's
// lead, digit, lead, digit. 0 when the bytes there are no piece of the set: the byte is then a
// piece of its own that is no character (0x80, 0xFF, or a lead byte whose next bytes do not
// follow, which are read again on their own).
size_t chinesePiece(const uint8_t* p, size_t n, bool fourByteForms) {
    const uint8_t c = p[0];
    if (c < 0x80) return 1;
    if (c == 0x80 || c == 0xFF || n < 2) return 0;
    const uint8_t t = p[1];
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) return 2;
    if (fourByteForms && t >= 0x30 && t <= 0x39 && n >= 4 && p[2] >= 0x81 && p[2] <= 0xFE && p[3] >= 0x30 &&
        p[3] <= 0x39)
        return 4;
    return 0;
}

// The most pieces converted together: long values are converted a stretch at a time, in buffers
// of bounded size.
constexpr size_t kStretch = 4096;

// Pieces of one set that follow each other, gathered so that one conversion reads them all:
// the bytes as the set's decoder takes them, and where each piece starts among them.
class Run {
  public:
    const char* set() const { return _set; }
    bool empty() const { return _starts.empty(); }
    bool full() const { return _starts.size() >= kStretch; }
    // A piece of `n` bytes of `set`; the run holds pieces of one set only (flush it first).
    void add(const char* set, const uint8_t* bytes, size_t n) {
        _set = set;
        _starts.push_back(_bytes.size());
        _bytes.append(reinterpret_cast<const char*>(bytes), n);
    }
    // A piece of `set` put after the pieces before it: a run of another set is converted first,
    // and a run that is full is converted at once.
    void put(std::string& out, const char* set, const uint8_t* bytes, size_t n) {
        if (_set != set) flush(out);
        add(set, bytes, n);
        if (full()) flush(out);
    }
    // A byte below 0x80, which every one of these sets reads as ASCII: it joins an open run.
    void addAscii(uint8_t c) {
        _starts.push_back(_bytes.size());
        _bytes += char(c);
    }
    void flush(std::string& out);
    void clear() {
        _set = nullptr;
        _bytes.clear();
        _starts.clear();
    }

  private:
    const char* _set = nullptr;
    std::string _bytes;
    std::vector<size_t> _starts;
};

// The pieces [first, last) of `p` (piece k spans starts[k] to starts[k + 1], the last one to `n`),
// each read on its own: its character, or one U+FFFD when it is none.
void appendPieces(std::string& out, const char* set, const uint8_t* p, size_t n, const size_t* starts,
                  size_t first, size_t last, size_t pieces) {
    for (size_t k = first; k < last; ++k) {
        const size_t from = starts[k], to = k + 1 < pieces ? starts[k + 1] : n;
        if (to - from == 1 && p[from] < 0x80)
            out += char(p[from]);
        else if (!appendPiece(out, set, p + from, to - from))
            out += kReplacement;
    }
}

static_assert(sizeof(wchar_t) == 4, "wide characters hold code points");

// Whether each of the `n` code points is a character UTF-8 can carry (no surrogate, nothing
// beyond U+10FFFF).
bool characters(const wchar_t* w, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto cp = uint32_t(w[i]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

// The `pieces` pieces of `set` at `p` (see appendPieces) as UTF-8, with what reading each piece on
// its own makes of it, but in one conversion for each stretch of pieces that are characters: each
// piece of these sets that is a character is one code point, so a stretch converted whole is
// taken when it makes as many characters as it has pieces. A piece the conversion stops at, and
// a stretch whose output does not add up, are read a piece at a time.
void appendConverted(std::string& out, const char* set, const uint8_t* p, size_t n, const size_t* starts,
                     size_t pieces) {
    iconv_t cd = converters().toWide(set);
    if (cd == iconv_t(-1)) {
        appendPieces(out, set, p, n, starts, 0, pieces, pieces);
        return;
    }
    static thread_local std::vector<wchar_t> wide;
    size_t k = 0;
    while (k < pieces) {
        const size_t from = starts[k];
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(reinterpret_cast<const char*>(p + from));
        size_t inLeft = n - from;
        // Room for a character a byte: no piece is shorter, and one that makes more stops the
        // conversion where it starts (it is then read on its own).
        if (wide.size() < inLeft + 1) wide.resize(inLeft + 1);
        char* dst = reinterpret_cast<char*>(wide.data());
        size_t dstLeft = wide.size() * sizeof(wchar_t);
        const bool stopped = iconv(cd, &in, &inLeft, &dst, &dstLeft) == size_t(-1);
        if (!stopped && iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1)) {
            // A decoder whose state does not end: the rest is read a piece at a time.
            appendPieces(out, set, p, n, starts, k, pieces, pieces);
            return;
        }
        const size_t made = size_t(dst - reinterpret_cast<char*>(wide.data())) / sizeof(wchar_t);
        const size_t stop = n - inLeft;
        // The pieces wholly read: [k, end), and whether the conversion stopped where one starts.
        const size_t* at = std::lower_bound(starts + k, starts + pieces, stop);
        size_t end = size_t(at - starts);
        const bool atPiece = stop == n || (end < pieces && *at == stop);
        if (!atPiece) --end; // stopped inside the piece before `at`: read it on its own below
        if (atPiece && made == end - k && characters(wide.data(), made)) {
            for (size_t i = 0; i < made; ++i)
                platform::appendUtf8(out, uint32_t(wide[i]));
        } else {
            appendPieces(out, set, p, n, starts, k, end, pieces);
        }
        k = end;
        if (k < pieces && (stopped || !atPiece)) {
            appendPieces(out, set, p, n, starts, k, k + 1, pieces);
            ++k;
        }
    }
}

void Run::flush(std::string& out) {
    if (_starts.empty()) return;
    appendConverted(out, _set, reinterpret_cast<const uint8_t*>(_bytes.data()), _bytes.size(), _starts.data(),
                    _starts.size());
    clear();
}

Run& scratchRun() {
    static thread_local Run run;
    run.clear();
    return run;
}

// A value in GBK or GB18030 as UTF-8, one U+FFFD for each piece that is no character.
void appendChinese(std::string& out, const char* set, const uint8_t* p, size_t n) {
    const bool fourByteForms = std::strcmp(set, "GB18030") == 0;
    static thread_local std::vector<size_t> starts;
    size_t i = 0;
    while (i < n) {
        // A stretch of pieces of the set (kStretch at most), converted together; it ends at a
        // piece that is none.
        starts.clear();
        const size_t first = i;
        size_t length = 0;
        while (i < n && starts.size() < kStretch && (length = chinesePiece(p + i, n - i, fourByteForms)) > 0) {
            starts.push_back(i - first);
            i += length;
        }
        if (!starts.empty()) appendConverted(out, set, p + first, i - first, starts.data(), starts.size());
        if (i < n && starts.size() < kStretch) {
            out += kReplacement;
            ++i;
        }
    }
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
    // The value names code extensions (an ISO 2022 term, or more than one term): escapes then
    // designate sets, and one nobody defined is one piece. Without them every ESC is a control
    // character like any other.
    bool codeExtensions = false;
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
    _parsed->codeExtensions = terms.size() > 1 || terms[0].rfind("ISO 2022 ", 0) == 0;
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
            appendChinese(out, _parsed->standAlone, p, length);
        return;
    }
    const bool multiValued = vr && multiValuedTextVR(vr);
    const bool personName = vr && std::strcmp(vr, "PN") == 0;

    // The value is read a piece at a time: an escape sequence, one character of the sets in G0
    // and G1, or a piece that is no character, which becomes one U+FFFD and nothing else. The
    // pieces of a two-byte set are gathered, with the ASCII between them, and converted together.
    Run& run = scratchRun();
    G0 g0 = G0::ascii;
    const Designation* g1 = _parsed->initialG1;
    size_t i = 0;
    // A byte of a two-byte set without its pair: a piece of its own.
    const auto lonePiece = [&] {
        run.flush(out);
        out += kReplacement;
        ++i;
    };
    while (i < length) {
        const uint8_t c = p[i];
        // Without code extensions nothing designates: not even an escape defined elsewhere
        // switches sets, and the bytes after it stay in the value's own set.
        if (c == 0x1B && _parsed->codeExtensions) {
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
            // An escape sequence nobody defined (ESC, intermediate bytes 0x20-0x2F, a final
            // byte 0x30-0x7E) designates nothing we can read: the whole sequence is one piece,
            // as is one cut short (ESC and the intermediates that follow it).
            size_t end = i + 1;
            while (end < length && p[end] >= 0x20 && p[end] <= 0x2F)
                ++end;
            i = end < length && p[end] >= 0x30 && p[end] <= 0x7E ? end + 1 : end;
            run.flush(out);
            out += kReplacement;
            continue;
        }
        // Otherwise an ESC is a control character of its own, read below as any other.
        if (c < 0x80) {
            if (g0 != G0::ascii && c >= 0x21 && c <= 0x7E) {
                // A two-byte set reads its bytes 0x21-0x7E in pairs; a byte without its pair is
                // a piece of its own.
                if (i + 1 < length && p[i + 1] >= 0x21 && p[i + 1] <= 0x7E) {
                    const uint8_t a = uint8_t(c | 0x80), b = uint8_t(p[i + 1] | 0x80);
                    const uint8_t jisX0208[] = {a, b}, jisX0212[] = {0x8F, a, b};
                    if (g0 == G0::jisX0208)
                        run.put(out, kEucJp, jisX0208, 2);
                    else
                        run.put(out, kEucJp, jisX0212, 3);
                    i += 2;
                } else {
                    lonePiece();
                }
                continue;
            }
            if (run.empty()) {
                out += char(c);
            } else {
                run.addAscii(c);
                if (run.full()) run.flush(out);
            }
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
        if (g1 && g1->g1Set == G1::doubleByte) {
            // Bytes 0xA1-0xFE in pairs, as for G0; any other byte is a piece of its own.
            if (c >= 0xA1 && c <= 0xFE && i + 1 < length && p[i + 1] >= 0xA1 && p[i + 1] <= 0xFE) {
                run.put(out, g1->iconvSet, p + i, 2);
                i += 2;
            } else {
                lonePiece();
            }
            continue;
        }
        run.flush(out);
        if (!g1) {
            appendLatin1(out, &c, 1);
        } else if (g1->g1Set == G1::katakana) {
            // JIS X 0201 Katakana: 0xA1-0xDF are U+FF61-U+FF9F; no other byte is a character.
            if (c >= 0xA1 && c <= 0xDF)
                platform::appendUtf8(out, 0xFF61u + (c - 0xA1u));
            else
                out += kReplacement;
        } else {
            const std::string& character = converters().upperHalf(g1->iconvSet)[c - 0x80];
            out += character.empty() ? std::string(kReplacement) : character;
        }
        ++i;
    }
    run.flush(out);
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

namespace {

// The bytes that XML text takes as they are: no markup character, no control, and neither the
// first byte of a C1 control (C2) nor that of U+FFFE and U+FFFF (EF), which are looked at.
struct PlainXmlBytes {
    bool plain[256];
    PlainXmlBytes() {
        for (unsigned c = 0; c < 256; ++c)
            plain[c] = c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xEF && !Kelvo_XmlMarkupEntity(char(c));
    }
};

// A buffer of this thread for the UTF-8 of one value on its way to XML, kept between values.
class TextScratch {
  public:
    TextScratch() : _text(buffer()) { _text.clear(); }
    ~TextScratch() {
        // One huge value does not keep its memory for the rest of the thread's life.
        if (_text.capacity() > (size_t(1) << 20)) std::string().swap(_text);
    }
    TextScratch(const TextScratch&) = delete;
    TextScratch& operator=(const TextScratch&) = delete;
    std::string& text() { return _text; }

  private:
    static std::string& buffer() {
        static thread_local std::string text;
        return text;
    }
    std::string& _text;
};

} // namespace

void DicomUtils_XmlEscapeUTF8(std::string& out, const char* text, size_t length) {
    static const PlainXmlBytes kPlain;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    char ref[16];
    size_t i = 0;
    while (i < length) {
        size_t plain = i;
        while (plain < length && kPlain.plain[p[plain]])
            ++plain;
        if (plain > i) {
            out.append(text + i, plain - i);
            i = plain;
            if (i == length) break;
        }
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
    TextScratch scratch;
    std::string& utf8 = scratch.text();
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
    TextScratch scratch;
    std::string& utf8 = scratch.text();
    charset->appendUTF8(utf8, text, length, vr);
    DicomUtils_XmlEscapeUTF8(out, utf8.data(), utf8.size());
}
