// Untrusted files through a whole round trip: the input is opened as a document or directory
// document, dumped to text and XML, written as a DICOM file, read back and shown. A tree that
// reads is one the system can write; once written, the file reads back without error, holds the
// same pixel data chunk for chunk, and writes again to the very same bytes. Its XML dump is
// well-formed whatever the input's text holds. Frame 0 of the file read back is drawn through its
// presentation; a display that cannot be made answers a status, and leaves no timer behind.
#include "FuzzScratch.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoVideo.h"
#include "PlatformClock.h"
#include "PlatformTimers.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Scratch {
    FuzzScratch dir{"round-trip-fuzz"};
    std::string input = dir.file("in.dcm"), text = dir.file("dump.txt"), xml = dir.file("dump.xml"),
                first = dir.file("first.dcm"), second = dir.file("second.dcm");
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each write makes a new file: replacing one would sync it to disk every run.
void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// ---------------------------------------------------------------------------------------------
// A small checker of XML 1.0 well-formedness: characters, references, tags that nest and match,
// quoted attributes, one root element. Enough to catch text that leaks into markup.

bool xmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point at `i` (advanced past it), or false for bytes that are not UTF-8.
bool nextUTF8(const std::string& s, size_t& i, uint32_t& c) {
    const auto b = [&](size_t k) { return uint8_t(s[k]); };
    const uint8_t lead = b(i);
    size_t n = 0;
    if (lead < 0x80)
        c = lead, n = 0;
    else if ((lead & 0xE0) == 0xC0)
        c = lead & 0x1F, n = 1;
    else if ((lead & 0xF0) == 0xE0)
        c = lead & 0x0F, n = 2;
    else if ((lead & 0xF8) == 0xF0)
        c = lead & 0x07, n = 3;
    else
        return false;
    if (i + n >= s.size()) return false; // cut short
    for (size_t k = 1; k <= n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return false;
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[n]) return false; // overlong
    i += n + 1;
    return true;
}

bool nameChar(char c, bool first) {
    const auto u = uint8_t(c);
    if (std::isalpha(u) || c == '_' || c == ':' || u >= 0x80) return true;
    return !first && (std::isdigit(u) || c == '-' || c == '.');
}

// A reference starting at `i` ('&'), advanced past its ';'.
bool reference(const std::string& s, size_t& i) {
    const size_t end = s.find(';', i);
    if (end == std::string::npos || end - i > 12) return false;
    const std::string ref = s.substr(i + 1, end - i - 1);
    i = end + 1;
    if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "quot" || ref == "apos") return true;
    if (ref.size() < 2 || ref[0] != '#') return false;
    const bool hex = ref[1] == 'x';
    const std::string digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t c = 0;
    for (char d : digits) {
        const int v = std::isdigit(uint8_t(d))      ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
        if (v < 0) return false;
        c = c * (hex ? 16 : 10) + uint32_t(v);
        if (c > 0x10FFFF) return false;
    }
    return xmlChar(c);
}

bool wellFormedXml(const std::string& s) {
    // Every character is one XML allows.
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        if (!nextUTF8(s, i, c) || !xmlChar(c)) return false;
    }
    std::vector<std::string> open;
    bool rootSeen = false;
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r'))
            ++i;
    };
    auto name = [&](std::string& out) {
        const size_t start = i;
        while (i < s.size() && nameChar(s[i], i == start))
            ++i;
        out = s.substr(start, i - start);
        return !out.empty();
    };
    while (i < s.size()) {
        if (s[i] == '&') {
            if (open.empty() || !reference(s, i)) return false;
            continue;
        }
        if (s[i] != '<') {
            // Outside the root element only white space.
            const char c = s[i];
            if (open.empty() && c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
            ++i;
            continue;
        }
        if (s.compare(i, 2, "<?") == 0) {
            const size_t end = s.find("?>", i + 2);
            if (end == std::string::npos) return false;
            i = end + 2;
            continue;
        }
        if (s.compare(i, 4, "<!--") == 0) {
            const size_t end = s.find("-->", i + 4);
            if (end == std::string::npos) return false;
            i = end + 3;
            continue;
        }
        if (s.compare(i, 2, "</") == 0) {
            i += 2;
            std::string tag;
            if (!name(tag) || open.empty() || open.back() != tag) return false;
            open.pop_back();
            skipSpace();
            if (i >= s.size() || s[i] != '>') return false;
            ++i;
            continue;
        }
        ++i;
        std::string tag;
        if (!name(tag)) return false;
        if (open.empty()) {
            if (rootSeen) return false; // a second root
            rootSeen = true;
        }
        std::vector<std::string> attributes;
        for (;;) {
            const size_t before = i;
            skipSpace();
            if (i >= s.size()) return false;
            if (s[i] == '>') {
                ++i;
                open.push_back(tag);
                break;
            }
            if (s.compare(i, 2, "/>") == 0) {
                i += 2;
                break;
            }
            if (i == before) return false; // attributes are separated by white space
            std::string attribute;
            if (!name(attribute)) return false;
            for (const std::string& a : attributes)
                if (a == attribute) return false;
            attributes.push_back(attribute);
            skipSpace();
            if (i >= s.size() || s[i] != '=') return false;
            ++i;
            skipSpace();
            if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
            const char quote = s[i++];
            while (i < s.size() && s[i] != quote) {
                if (s[i] == '<') return false;
                if (s[i] == '&') {
                    if (!reference(s, i)) return false;
                } else {
                    ++i;
                }
            }
            if (i >= s.size()) return false;
            ++i;
        }
    }
    return rootSeen && open.empty();
}

// ---------------------------------------------------------------------------------------------

// The pixel data of the file written are those of the file read: as many chunks, and each chunk
// that the source gives reads back as the same bytes.
void samePixelData(KelvoDicomDataTree& source, KelvoDicomDataTree& copy) {
    KelvoDicomDataChunks* a = source.pixelData();
    KelvoDicomDataChunks* b = copy.pixelData();
    if (!a || a->count() == 0) return;
    if (!b || b->count() != a->count()) std::abort();
    std::vector<uint8_t> x, y;
    for (uint32_t i = 0; i < a->count(); ++i) {
        if (!a->readChunk(i, x)) continue;
        if (!b->readChunk(i, y) || x != y) std::abort();
    }
}

// Frame 0 drawn, as the host shows a document it has just opened.
void drawFirstFrame(KelvoDicomDataTree& tree) {
    if (!tree.isA("KelvoDicomDocument")) return;
    auto& document = static_cast<KelvoDicomDocument&>(tree);
    if (!document.hasMedia()) return;
    std::unique_ptr<KelvoDicomVideoPresentation> p(document.dataDisplay());
    // No display is never a success.
    if (!p && tree.Error() == 0) std::abort();
    if (!p) return;
    p->PlayTime(0);
    p->Update();
    std::unique_ptr<Kelvo_QDGWorldBuffer> frame(p->grabFrame(nullptr));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Scratch& s = scratch();
    if (!FuzzScratch::write(s.input, data, size)) return 0;
    removeFile(s.first);
    removeFile(s.second);

    platform::ManualClock clock{5'000'000'000};
    platform::ScopedSystemClock scope{clock};
    {
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(s.input.c_str()));
        if (!tree || tree->readError() != 0) return 0;

        tree->toTextFile(s.text.c_str());
        tree->toXmlFile(s.xml.c_str());
        if (tree->Error() == 0 && !wellFormedXml(contents(s.xml))) std::abort();

        // With or without group lengths, as the input's size has it.
        const uint8_t groupLengths = size & 1;
        tree->toDicomFile(s.first.c_str(), groupLengths);
        if (tree->Error() != 0) {
            // Nothing written; the source is still shown.
            if (std::filesystem::exists(s.first)) std::abort();
            drawFirstFrame(*tree);
        } else {
            std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(s.first.c_str()));
            // What the system writes, it reads: as the same kind of document.
            if (!back || back->readError() != 0) std::abort();
            if (back->isA("KelvoDicomDirectoryDocument") != tree->isA("KelvoDicomDirectoryDocument"))
                std::abort();
            samePixelData(*tree, *back);

            // Written again, the file read back gives the very same bytes.
            back->toDicomFile(s.second.c_str(), groupLengths);
            if (back->Error() != 0 || contents(s.first) != contents(s.second)) std::abort();
            drawFirstFrame(*back);
        }
    }
    // Presentations leave no timer behind them.
    if (platform::installedTimerCount() != 0) std::abort();
    return 0;
}
