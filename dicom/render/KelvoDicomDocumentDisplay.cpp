// The presentations a data tree and a document make of what their file holds: one icon of the
// file, or the whole pixel data. They live with the presentation rather than with the tree, so
// that the file library does not depend on the rendering one.
#include "KelvoDicomData.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomImageIcon.h"
#include "KelvoDicomStream.h"
#include "KelvoDicomVideoPresentation.h"

#include <memory>

namespace {

// Whether a new presentation may be handed out; otherwise its error, never 0.
int32_t presentationFailure(KelvoDicomVideoPresentation* p) {
    if (p->qtObjIsValid()) return noErr;
    return p->Error() != noErr ? p->Error() : int32_t(paramErr);
}

} // namespace

KelvoDicomVideoPresentation* KelvoDicomDataTree::thumbnailDisplay(int32_t index) {
    std::unique_ptr<KelvoDicomImageIcon> icon(thumbnail(index));
    if (!icon) return nullptr;
    auto presentation = std::make_unique<KelvoDicomVideoPresentation>(icon.get());
    if (const int32_t failure = presentationFailure(presentation.get())) {
        _status = failure;
        return nullptr;
    }
    return presentation.release();
}

bool KelvoDicomDocument::pixelsAreBytes() {
    const QTAtom media = hasMedia();
    if (!media) return false;
    Kelvo_AtomCoord element(_container, media);
    qtAtomNodeHeader header{};
    int32_t status = noErr;
    return DicmUtils_NodeInfo(element, header, status) && header.vr[0] == 'O' && header.vr[1] == 'B';
}

KelvoDicomVideoPresentation* KelvoDicomDocument::dataDisplay() {
    // A file that could not be read has no pixels to show: its read says why. One whose pixel
    // data the end of the file cut short is shown as far as they go.
    if (readError() != noErr && readError() != kDicomPixelsIncomplete) {
        _status = readError();
        return nullptr;
    }
    // A file of no pixel data (a plan, a structured report), or of an empty value, has nothing to
    // show.
    const QTAtom media = hasMedia();
    Kelvo_AtomCoord element(_container, media);
    qtAtomNodeHeader header{};
    int32_t status = noErr;
    if (!media || DicmUtils_AtomID(_container, media) != 0x0010 ||
        !DicmUtils_NodeInfo(element, header, status) || header.length == 0) {
        _status = kKelvoMediaMissing;
        return nullptr;
    }
    std::unique_ptr<KelvoDicomPixelData> pixelData(mediaDataSamplesInfo());
    if (!pixelData || !pixelData->qtObjIsValid()) {
        _status = pixelData && pixelData->Error() != noErr ? pixelData->Error() : int32_t(memFullErr);
        return nullptr;
    }
    if (!pixelData->isA("KelvoDicomPixelData")) return nullptr;
    // Big-endian pixel data are swapped word by word when they are OW (8-bit samples too: an OW
    // value's bytes lie in swapped pairs), never when they are OB. The table is this display's own
    // copy, so the file's identity and the chunks' flags stay as they were found.
    if (pixelData->needDataSwapping() && pixelsAreBytes()) pixelData->keepBytesAsStored();
    std::unique_ptr<Kelvo_QTObj> view(getObjValue(0x0028));
    KelvoDicomDataImagePixel* imagePixel = nullptr;
    if (view && view->isA("KelvoDicomDataImagePixel")) {
        imagePixel = static_cast<KelvoDicomDataImagePixel*>(view.get());
        imagePixel->pixelEncoding() = pixelData->chunksEncodingInfo();
    }
    auto presentation = std::make_unique<KelvoDicomVideoPresentation>(imagePixel, pixelData.get());
    if (const int32_t failure = presentationFailure(presentation.get())) {
        _status = failure;
        return nullptr;
    }
    return presentation.release();
}
