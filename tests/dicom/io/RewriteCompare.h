// What a rewrite harness compares: every element, sequence and item of a tree in reading order,
// with the bytes of each value as an output in little endian carries them, and a tree written in
// the three uncompressed syntaxes and read back against the tree it was written from.
#pragma once

#include "FuzzScratch.h"
#include "KelvoDicomData.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace rewrite {

// One element, sequence or item of a tree, in reading order.
struct Entry {
    std::string path; // the sequences and items above it
    uint16_t group = 0, element = 0;
    char kind = 'e'; // 'e' element, 's' sequence, 'i' item
    std::string vr;
    bool readable = false; // its value could be read
    std::string bytes;     // its value as the file holds it (little endian), padded to even length
    uint32_t length = 0;   // the value length its header records
    size_t items = 0;      // of a sequence
};

inline size_t numberSize(const std::string& vr);

// A value its tree left in the file it was read from (pixel data, long values): its bytes there,
// the numbers of a big-endian file turned little endian, an odd value with its padding byte.
inline bool keptValueBytes(QTAtomContainer c, QTAtom atom, const char* vr, std::string& out) {
    const QTAtom file = QTFindChildByIndex(c, atom, kDicomMediaFileAtom, 1, nullptr);
    int32_t size = 0;
    Ptr p = nullptr;
    qtAtomNodeHeader h{};
    int32_t status = 0;
    if (!file || QTGetAtomDataPtr(c, file, &size, &p) != noErr || !p || size <= 0 ||
        !DicmUtils_NodeInfo(h, c, atom, status) || h.length == kDicomUndefinedLength)
        return false;
    std::ifstream in(std::string(p, strnlen(p, size_t(size))), std::ios::binary);
    out.resize(h.length);
    if (!in.seekg(h.valuePosition) || !in.read(out.data(), std::streamsize(h.length))) return false;
    if (QTFindChildByIndex(c, atom, kDicomMediaSwapAtom, 1, nullptr)) {
        const size_t unit = std::strncmp(vr, "AT", 2) == 0 ? 2 : numberSize(std::string(vr, 2));
        for (size_t i = 0; unit > 1 && i + unit <= out.size(); i += unit)
            std::reverse(out.begin() + long(i), out.begin() + long(i + unit));
    }
    if (out.size() % 2) out.push_back('\0');
    return true;
}

// The value bytes of an element as an output in little endian carries them: numbers and words
// in order, text without its terminating NUL, an odd value with its padding byte.
inline bool valueBytes(QTAtomContainer c, QTAtom atom, const char* vr, std::string& out) {
    KelvoDicomDataNode node;
    KelvoDicomDataNode::read(c, atom, vr, node);
    if (node.Error() != 0 || !node.qtObjIsValid()) return keptValueBytes(c, atom, vr, out);
    const int32_t count = node.valueCount();
    for (int32_t i = 0; i < count; ++i) {
        Handle h = node.Value(i);
        if (!h) return false;
        out.append(*h, size_t(GetHandleSize(h)));
        DisposeHandle(h);
    }
    const bool text = node.Format() == kDicmFormatString;
    if (text && !out.empty()) out.pop_back();
    if (out.size() % 2) out.push_back(text && std::strncmp(vr, "UI", 2) != 0 ? ' ' : '\0');
    return true;
}

void walkGroups(QTAtomContainer c, QTAtom parent, const std::string& path, std::vector<Entry>& out);

inline void walkElements(QTAtomContainer c, QTAtom group, uint16_t groupNumber, const std::string& path,
                         std::vector<Entry>& out) {
    QTAtom child = 0;
    while (QTNextChildAnyType(c, group, child, &child) == noErr && child) {
        QTAtomType type;
        QTAtomID id;
        QTGetAtomTypeAndID(c, child, &type, &id);
        if (type != kDicomElementAtom && type != kDicomSequenceAtom) continue;
        Entry e;
        e.path = path;
        e.group = groupNumber;
        e.element = DicmUtils_NumberForAtomID(id);
        if (e.element == 0) continue; // group lengths are recomputed
        qtAtomNodeHeader h{};
        int32_t status = 0;
        DicmUtils_NodeInfo(h, c, child, status);
        e.vr.assign(h.vr, 2);
        e.length = h.length;
        if (type == kDicomElementAtom) {
            e.readable = valueBytes(c, child, e.vr.c_str(), e.bytes);
            out.push_back(e);
            continue;
        }
        e.kind = 's';
        if (e.vr[0] == 0) e.vr = "SQ"; // made in memory, without a header of its own
        const size_t at = out.size();
        out.push_back(e);
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04x,%04x)", groupNumber, e.element);
        QTAtom item = 0;
        while (QTNextChildAnyType(c, child, item, &item) == noErr && item) {
            QTAtomType t;
            QTGetAtomTypeAndID(c, item, &t, nullptr);
            if (t != kDicomItemAtom) continue;
            Entry i;
            i.path = path + tag + "[" + std::to_string(++out[at].items) + "]";
            i.kind = 'i';
            out.push_back(i);
            walkGroups(c, item, i.path, out);
        }
    }
}

inline void walkGroups(QTAtomContainer c, QTAtom parent, const std::string& path, std::vector<Entry>& out) {
    QTAtom group = 0;
    while (QTNextChildAnyType(c, parent, group, &group) == noErr && group) {
        QTAtomType type;
        QTAtomID id;
        QTGetAtomTypeAndID(c, group, &type, &id);
        const uint16_t number = DicmUtils_NumberForAtomID(id);
        if (type != kDicomGroupAtom || (parent == 0 && number == 0x0002)) continue;
        walkElements(c, group, number, path, out);
    }
}

inline std::vector<Entry> entries(KelvoDicomDataTree& tree) {
    std::vector<Entry> out;
    walkGroups(tree.Dictionary(), 0, "", out);
    return out;
}

// The size of the numbers of a number VR, 0 for the others.
inline size_t numberSize(const std::string& vr) {
    for (const char* two : {"US", "SS", "OW"})
        if (vr == two) return 2;
    for (const char* four : {"UL", "SL", "FL", "AT", "OF", "OL"})
        if (vr == four) return 4;
    for (const char* eight : {"FD", "OD", "OV", "SV", "UV"})
        if (vr == eight) return 8;
    return 0;
}

inline bool partOfANumber(const Entry& e) {
    const size_t size = numberSize(e.vr);
    return e.kind == 'e' && size != 0 && e.length != kDicomUndefinedLength && e.length % size != 0;
}

// Reading keeps every byte of every value. What the system wrote holds no value under a number
// VR whose numbers its bytes do not fill.
inline void checkRead(const std::vector<Entry>& entries, const char* what, bool written) {
    for (const Entry& e : entries) {
        if (e.kind != 'e' || e.length == kDicomUndefinedLength) continue;
        const bool held = !e.readable || e.bytes.size() == uint64_t(e.length) + (e.length & 1);
        if (!held || (written && partOfANumber(e))) {
            std::fprintf(stderr, "%s: %s(%04x,%04x) %s of %u bytes is held as %zu\n", what, e.path.c_str(),
                         e.group, e.element, e.vr.c_str(), unsigned(e.length), e.bytes.size());
            std::abort();
        }
    }
}

inline bool sameEntry(const Entry& a, const Entry& b, bool implicit) {
    if (a.path != b.path || a.group != b.group || a.element != b.element) return false;
    if (a.kind != b.kind) {
        // An empty sequence of a tag no dictionary knows: implicit, it is an empty value.
        // An empty UN under a sequence tag: read back, the empty sequence it stands for.
        return (implicit && a.kind == 's' && a.items == 0 && b.kind == 'e' && b.bytes.empty() &&
                b.vr == "UN") ||
               (a.kind == 'e' && a.bytes.empty() && a.vr == "UN" && b.kind == 's' && b.items == 0);
    }
    if (a.kind == 'i') return true;
    if (a.kind == 's') return a.items == b.items && (implicit || a.vr == b.vr || a.vr == "UN");
    // An empty value is one whether it holds an empty part (made in memory) or none (read).
    const bool empty = a.length == 0 && b.length == 0 && a.bytes.empty() && b.bytes.empty();
    if (!empty && (a.readable != b.readable || a.bytes != b.bytes)) return false;
    // Numbers of no whole count go out as UN, which a reader types by the dictionary again.
    return implicit || a.vr == b.vr || a.vr == "UN" || partOfANumber(a);
}

inline void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

inline void report(const Entry& a, const Entry* b, const char* syntax) {
    std::fprintf(stderr, "rewrite in %s: %s(%04x,%04x) %c %s %zu bytes%s -> ", syntax, a.path.c_str(),
                 a.group, a.element, a.kind, a.vr.c_str(), a.bytes.size(), a.readable ? "" : " (unreadable)");
    if (b)
        std::fprintf(stderr, "%s(%04x,%04x) %c %s %zu bytes%s\n", b->path.c_str(), b->group, b->element,
                     b->kind, b->vr.c_str(), b->bytes.size(), b->readable ? "" : " (unreadable)");
    else
        std::fprintf(stderr, "(missing)\n");
}

// The tree written in each uncompressed syntax to `output` and read back: a write that fails
// leaves no file; one that succeeds reads back as `source`, the tree's entries before the writes
// (a directory only reads back: its records are laid out anew). `also` checks each tree read back.
template <class Check>
void writeAndCompare(KelvoDicomDataTree& tree, const std::vector<Entry>& source, const std::string& output,
                     Check also) {
    const bool directory = tree.isA("KelvoDicomDirectoryDocument");
    for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"}) {
        std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
        if (!header) return;
        header->XFerSyntax(syntax);
        tree.Header(header.get());
        removeFile(output);
        tree.toDicomFile(output.c_str(), 0);
        if (tree.Error() != 0) {
            if (std::filesystem::exists(output)) {
                std::fprintf(stderr, "a write in %s answered %d and left a file\n", syntax,
                             int(tree.Error()));
                std::abort();
            }
            continue;
        }
        std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(output.c_str()));
        if (!back || back->readError() != 0) {
            std::fprintf(stderr, "a write in %s answered 0 and reads back with %d\n", syntax,
                         back ? int(back->readError()) : -1);
            std::abort();
        }
        const std::vector<Entry> read = entries(*back);
        checkRead(read, syntax, true);
        also(*back, syntax);
        if (directory) continue;
        const bool implicit = std::strcmp(syntax, "1.2.840.10008.1.2") == 0;
        for (size_t i = 0; i < source.size(); ++i) {
            if (i >= read.size() || !sameEntry(source[i], read[i], implicit)) {
                report(source[i], i < read.size() ? &read[i] : nullptr, syntax);
                std::abort();
            }
        }
        if (read.size() != source.size()) {
            std::fprintf(stderr, "rewrite in %s: %zu entries read back where %zu were written\n", syntax,
                         read.size(), source.size());
            std::abort();
        }
    }
}

} // namespace rewrite
