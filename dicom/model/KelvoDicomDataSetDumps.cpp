// The text and XML forms of a data set.
#include "KelvoDicomDataSet.h"

#include "KelvoCoreObjects.h"
#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "KelvoDicomValueText.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformOwned.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Text of a dumped value goes to the stream in blocks of this size.
constexpr size_t kTextBlock = 1 << 20;

} // namespace

// ---------------------------------------------------------------------------------------------
// Text and XML

void KelvoDicomDataSet::flushToText(FILE* file, QTAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    std::fprintf(file, "[Dataset id=%04X count=%lu length=%lu]\n", unsigned(_group), (unsigned long)count(),
                 (unsigned long)GroupLength());
    flushContent(file, dicmIOformatText, 0);
    std::fputs("[Dataset End]\n", file);
}

void KelvoDicomDataSet::flushToXml(FILE* file, QTAtom) {
    if (!file) {
        _status = paramErr;
        return;
    }
    std::fprintf(file, "<Dataset id=\"%04X\" count=\"%lu\" length=\"%lu\">\n", unsigned(_group),
                 (unsigned long)count(), (unsigned long)GroupLength());
    // Text is read in the character set of the data set or item that holds this group.
    std::string charset;
    const bool declared = DicmUtils_SpecificCharacterSet(_container, _root, charset);
    DicomTextCharsetScope scope(declared ? charset.c_str() : nullptr);
    flushContent(file, dicmIOformatXML, 0);
    std::fputs("</Dataset>\n", file);
}

bool KelvoDicomDataSet::isMediaElement(QTAtom atom, bool haveValues, int32_t valueCount) {
    // A value that stayed in its file is copied from there; one put into the set in memory is
    // written like any other element. An element with values in memory is one of those (the
    // look-ups below, once an element, are left for the few without).
    if (haveValues && valueCount != 0) return false;
    if (QTFindChildByIndex(_container, atom, kDicomInMemoryPixelsAtom, 1, nullptr)) return false;
    return QTFindChildByIndex(_container, atom, kDicomMediaFileAtom, 1, nullptr) != 0;
}

namespace {

// Writes a big value that stayed in its file, as the text (or XML) dump writes one held in
// memory, a block at a time: the value is never held whole. False when the file is gone, no
// longer the one the tree was read from, or cannot be read (status set).
bool dumpKeptInFile(FILE* out, QTAtomContainer c, QTAtom atom, const qtAtomNodeHeader& h, bool xml,
                    int32_t& status) {
    QTAtom fileAtom = QTFindChildByIndex(c, atom, kDicomMediaFileAtom, 1, nullptr);
    int32_t size = 0;
    Ptr p = nullptr;
    if (!fileAtom || QTGetAtomDataPtr(c, fileAtom, &size, &p) != noErr || !p || size <= 0) {
        status = kKelvoElementUnreadable;
        return false;
    }
    const std::string path(p, strnlen(p, size_t(size)));
    OwnedFile owned(DicmUtils_OpenMediaFile(c, atom, path.c_str(), status));
    FILE* in = owned.get();
    if (!in) return false;
    const char vr[3] = {h.vr[0], h.vr[1], 0};
    const dicmVRInfo* info = DicmDict_VRInfo(vr);
    const uint32_t format = info ? info->format : uint32_t(kDicmFormatOB);
    const size_t word = DicmUtils_RawWordSize(vr);
    const bool swap =
        (QTFindChildByIndex(c, atom, kDicomMediaSwapAtom, 1, nullptr) != 0) != !platform::kHostIsLittleEndian;
    const dumptext::RawValues kind = format == kDicmFormatOW   ? dumptext::RawValues::words
                                     : format == kDicmFormatOF ? dumptext::RawValues::floats
                                                               : dumptext::RawValues::bytes;
    // One buffer for the bytes read and one for their text, each used for the whole value.
    std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(h.length, kDicomKeptValueBlock)));
    std::vector<char> text(kTextBlock);
    dumptext::Block block(out, text.data(), text.size());
    block.put(xml ? "<Data count=\"1\">\n<Value>" : "Data count=1\t");
    uint64_t index = 0; // of the byte, word or float in the value
    uint64_t left = h.length;
    bool ok = fseeko(in, off_t(h.valuePosition), SEEK_SET) == 0;
    while (ok && left > 0) {
        const size_t want = left < kDicomKeptValueBlock ? size_t(left) : kDicomKeptValueBlock;
        if (std::fread(chunk.data(), 1, want, in) != want) {
            ok = false;
            break;
        }
        if (swap) DicmUtils_SwapRawWords(chunk.data(), want, word);
        dumptext::putRawValues(block, kind, chunk.data(), want, xml, index);
        left -= want;
    }
    block.flush();
    owned.reset();
    if (xml) std::fputs("</Value>\n</Data>\n", out);
    if (!ok) status = kKelvoElementUnreadable;
    return ok;
}

} // namespace

void KelvoDicomDataSet::flushContent(FILE* file, dicmIOformat format, uint32_t flags) {
    if (!file) {
        _status = paramErr;
        return;
    }
    if (!_container) return;
    if (format == dicmIOformatBinary) {
        flushBinaryContent(file, flags);
        return;
    }
    KelvoDicomDataNode node;
    int32_t firstError = 0;
    QTAtom child = 0;
    QTAtomType type = 0;
    uint16_t element = 0;
    while (nextElementAtom(child, type, element)) {
        qtAtomNodeHeader header{};
        int32_t headerStatus = 0;
        bool haveHeader = DicmUtils_NodeInfo(header, _container, child, headerStatus);
        char vr[3] = {header.vr[0], header.vr[1], 0};
        // A big value left in its file is dumped from there, never fetched whole.
        const bool keptInFile = haveHeader && type == kDicomElementAtom &&
                                (format == dicmIOformatText || format == dicmIOformatXML) &&
                                QTFindChildByIndex(_container, child, kDicomMediaUnknownAtom, 1, nullptr) &&
                                !QTFindChildByIndex(_container, child, kDicomNodeDataAtom, 1, nullptr);
        if (keptInFile) {
            const bool xml = format == dicmIOformatXML;
            if (xml)
                std::fprintf(file, "<Element id=\"%04X\" vr=\"%s\" length=\"%lu\">\n", unsigned(element),
                             DicomUtils_XmlEscape(vr).c_str(), (unsigned long)header.length);
            else
                std::fprintf(file, "[Element id=%04X vr=%s length=%lu]\n", unsigned(element), vr,
                             (unsigned long)header.length);
            int32_t status = 0;
            if (!dumpKeptInFile(file, _container, child, header, xml, status) && firstError == 0)
                firstError = status;
            std::fputs(xml ? "\n</Element>\n" : "\n[Element End]\n", file);
            continue;
        }
        if (haveHeader && type == kDicomElementAtom) KelvoDicomDataNode::read(_container, child, vr, node);
        if (format == dicmIOformatText || format == dicmIOformatXML) {
            if (type == kDicomSequenceAtom) {
                KelvoDicomDataItemGroup sequence(_container, child, KelvoAtomView::borrowed);
                if (format == dicmIOformatText)
                    sequence.flushToText(file, 0);
                else
                    sequence.flushToXml(file, 0);
                if (sequence.Error() != 0 && firstError == 0) firstError = sequence.Error();
                continue;
            }
            if (format == dicmIOformatText) {
                std::fprintf(file, "[Element id=%04X vr=%s length=%lu]\n", unsigned(element), vr,
                             (unsigned long)header.length);
                if (haveHeader) node.flushToText(file, 0);
                std::fputs("\n[Element End]\n", file);
            } else {
                std::fprintf(file, "<Element id=\"%04X\" vr=\"%s\" length=\"%lu\">\n", unsigned(element),
                             DicomUtils_XmlEscape(vr).c_str(), (unsigned long)header.length);
                if (haveHeader) node.flushToXml(file, 0);
                std::fputs("\n</Element>\n", file);
            }
            continue;
        }
    }
    // A value that could not be copied stays reported; the walk's own steps do not hide it.
    _status = firstError != 0 ? firstError : (child == 0 ? int32_t(noErr) : _status);
}
