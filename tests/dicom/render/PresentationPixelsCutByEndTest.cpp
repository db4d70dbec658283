// Native pixel data that the end of the file cuts short: the file opens with the status of
// incomplete pixels, its frame is drawn as far as the bytes go and black past them, and files that
// cannot be read answer the read's own status rather than an out-of-memory one.
#include "KelvoDicomStream.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A copy of a real CT (128 x 128, 16-bit signed, explicit little endian) whose pixel data end the
// file: the corpus file keeps a trailing padding element after them, which is left out.
struct CutCT {
    std::string bytes;     // the file up to the end of its pixel data
    size_t lengthAt = 0;   // where the pixel data's 32-bit length lies
    size_t valueBytes = 0; // the length declared there
};

CutCT cutCT() {
    CutCT ct;
    const std::string whole = testsupport::readFile(testsupport::corpusFile("CT_small.dcm"));
    const std::string header("\xE0\x7F\x10\x00OW\x00\x00", 8);
    const size_t at = whole.rfind(header);
    if (at == std::string::npos || at + 12 > whole.size()) return ct;
    ct.lengthAt = at + 8;
    const auto* p = reinterpret_cast<const uint8_t*>(whole.data() + ct.lengthAt);
    ct.valueBytes = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
    ct.bytes = whole.substr(0, std::min(whole.size(), at + 12 + ct.valueBytes));
    return ct;
}

void putLength(std::string& bytes, size_t at, uint32_t length, bool big = false) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(big ? 3 - i : i)] = char((length >> (8 * i)) & 0xFF);
}

// How many of the picture's colour samples differ from the whole file's where `held` says the
// bytes held them (pixel index, sample 1 to 3), and from black where they did not.
template <typename Held>
size_t samplesWrong(const drawertest::Picture& ours, const drawertest::Picture& full, Held held) {
    size_t wrong = 0;
    for (int32_t y = 0; y < ours.height; ++y)
        for (int32_t x = 0; x < ours.width; ++x) {
            const size_t pixel = size_t(y) * size_t(ours.width) + size_t(x);
            for (int s = 1; s <= 3; ++s)
                wrong += ours.channel(x, y, s) != (held(pixel, s) ? full.channel(x, y, s) : 0);
        }
    return wrong;
}

} // namespace

TEST(PresentationPixelsCutByEnd, AFrameTheEndOfTheFileCutsIsDrawnAsFarAsItsBytesGo) {
    const CutCT ct = cutCT();
    ASSERT_EQ(ct.valueBytes, 128u * 128u * 2u);
    testsupport::ScratchDir dir("cut-by-end");
    const std::string wholePath = dir.file("whole.dcm");
    testsupport::writeFile(wholePath, ct.bytes);
    auto whole = drawertest::presentationOf(wholePath);
    ASSERT_TRUE(whole && whole->qtObjIsValid());
    ASSERT_EQ(whole->Error(), noErr);
    const drawertest::Picture full = drawertest::picture(whole->drawer());
    ASSERT_EQ(full.width, 128);

    // Bytes cut off the end, with the declared length kept (a copy that stopped early) or set to
    // the bytes there (odd and even).
    for (size_t cut :
         {size_t(1), size_t(2), size_t(3), size_t(7), ct.valueBytes / 2 + 1, ct.valueBytes - 1}) {
        for (bool declaredKept : {true, false}) {
            SCOPED_TRACE("cut " + std::to_string(cut) + (declaredKept ? ", length kept" : ", length set"));
            std::string bytes = ct.bytes.substr(0, ct.bytes.size() - cut);
            const size_t held = ct.valueBytes - cut;
            if (!declaredKept) putLength(bytes, ct.lengthAt, uint32_t(held));
            const std::string path = dir.file("cut.dcm");
            testsupport::writeFile(path, bytes);

            auto document = drawertest::openDocument(path);
            ASSERT_TRUE(document);
            // A read that could not give every declared byte says so; one that could is whole.
            EXPECT_EQ(document->readError(), declaredKept ? kDicomPixelsIncomplete : noErr);
            std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
            ASSERT_TRUE(p && p->qtObjIsValid()) << document->Error();
            EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
            EXPECT_EQ(p->SamplesCount(), 1);
            const drawertest::Picture ours = drawertest::picture(p->drawer());
            ASSERT_EQ(ours.width, full.width);
            ASSERT_EQ(ours.height, full.height);
            EXPECT_EQ(samplesWrong(ours, full, [&](size_t pixel, int) { return 2 * pixel + 2 <= held; }), 0u);
        }
    }
}

// Made by pydicom: 37 x 23 random samples, the pixel data last, in explicit and implicit little
// endian and explicit big endian, 8- and 16-bit grey and 8-bit RGB.
const char* kMakeSweep = R"(
import sys, numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, ExplicitVRBigEndian, generate_uid
out = sys.argv[1]
rng = numpy.random.default_rng(7)
syntaxes = {"ele": (ExplicitVRLittleEndian, True, False), "ile": (ImplicitVRLittleEndian, False, False),
            "ebe": (ExplicitVRBigEndian, True, True)}
for sname, (uid, explicit, big) in syntaxes.items():
    for kind, bits, spp in (("grey8", 8, 1), ("grey16", 16, 1), ("rgb", 8, 3)):
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = uid
        ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
        ds.Rows, ds.Columns = 23, 37
        ds.SamplesPerPixel = spp
        ds.PhotometricInterpretation = "RGB" if spp == 3 else "MONOCHROME2"
        if spp == 3:
            ds.PlanarConfiguration = 0
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
        if bits == 16:
            ds.WindowCenter, ds.WindowWidth = "30000", "50000"
        dtype = numpy.uint16 if bits == 16 else numpy.uint8
        a = rng.integers(1, 255 if bits == 8 else 65535, size=23 * 37 * spp).astype(dtype)
        ds.PixelData = a.astype(numpy.dtype(dtype).newbyteorder(">") if big else dtype).tobytes()
        ds["PixelData"].VR = "OW" if bits == 16 else "OB"
        ds.is_little_endian, ds.is_implicit_VR = not big, not explicit
        ds.save_as(out + "/%s_%s.dcm" % (sname, kind), write_like_original=False)
)";

struct SweepFixtures : PeerFixtureFolder {
    SweepFixtures() : PeerFixtureFolder("cut-by-end-sweep") {
        require({"dcmj2pnm"}) && runScript(kMakeSweep, "pydicom could not write the sweep");
    }
    static SweepFixtures& get() {
        static SweepFixtures f;
        return f;
    }
};

// Every syntax and kind, cut 1, 2, 3 and 7 bytes, half and all but one byte, the declared length
// kept or set to the bytes there: drawn as far as whole pixels go, the rest black, with 351; where
// dcmj2pnm draws the file (a length set to the bytes there), its picture is ours, sample for sample.
TEST(PresentationPixelsCutByEnd, EverySyntaxAndKindIsDrawnAsFarAsWholePixelsGo) {
    SweepFixtures& f = SweepFixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    for (const char* syntax : {"ele", "ile", "ebe"}) {
        for (const auto& [kind, pixelBytes] :
             {std::pair<const char*, size_t>{"grey8", 1}, {"grey16", 2}, {"rgb", 3}}) {
            const std::string name = std::string(syntax) + "_" + kind;
            SCOPED_TRACE(name);
            const std::string bytes = testsupport::readFile(f.file(name + ".dcm"));
            const size_t frameBytes = 37 * 23 * pixelBytes;
            const size_t valueBytes = frameBytes + frameBytes % 2; // padded to an even length
            ASSERT_GT(bytes.size(), valueBytes + 4);
            const size_t lengthAt = bytes.size() - valueBytes - 4;
            const bool big = std::string(syntax) == "ebe";
            auto whole = drawertest::presentationOf(f.file(name + ".dcm"));
            ASSERT_TRUE(whole && whole->qtObjIsValid());
            ASSERT_EQ(whole->Error(), noErr);
            const drawertest::Picture full = drawertest::picture(whole->drawer());
            ASSERT_EQ(full.width, 37);
            for (size_t cut : {size_t(1), size_t(2), size_t(3), size_t(7), valueBytes / 2, valueBytes - 1}) {
                for (bool declaredKept : {true, false}) {
                    SCOPED_TRACE("cut " + std::to_string(cut) +
                                 (declaredKept ? ", length kept" : ", length set"));
                    std::string cutBytes = bytes.substr(0, bytes.size() - cut);
                    const size_t held = valueBytes - cut;
                    if (!declaredKept) putLength(cutBytes, lengthAt, uint32_t(held), big);
                    const std::string path = f.file("cut.dcm");
                    testsupport::writeFile(path, cutBytes);
                    auto document = drawertest::openDocument(path);
                    ASSERT_TRUE(document);
                    EXPECT_EQ(document->readError(), declaredKept ? kDicomPixelsIncomplete : noErr);
                    std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
                    ASSERT_TRUE(p && p->qtObjIsValid()) << document->Error();
                    const bool fullFrame = held >= frameBytes;
                    EXPECT_EQ(p->Error(), fullFrame ? noErr : kDicomFrameIncomplete);
                    const drawertest::Picture ours = drawertest::picture(p->drawer());
                    ASSERT_EQ(ours.width, 37);
                    ASSERT_EQ(ours.height, 23);
                    // A grey sample is whole or black; each colour sample the bytes hold is
                    // drawn, those of a pixel they hold in part too.
                    EXPECT_EQ(samplesWrong(ours, full,
                                           [&](size_t pixel, int s) {
                                               const size_t end = pixelBytes == 3 ? pixel * 3 + size_t(s)
                                                                                  : (pixel + 1) * pixelBytes;
                                               return end <= held;
                                           }),
                              0u);
                    // DCMTK turns an odd big-endian OB value into words and swaps each pair of
                    // bytes (6 bytes 10 20 30 40 50 cut to 5 draw as 20 10 40 30 0 50): there the
                    // stored bytes, checked against the whole file above, are the reference.
                    if (declaredKept || pixelBytes == 2 || (big && held % 2 == 1)) continue;
                    // Bytes drawn as they are: dcmj2pnm's picture, where it draws one, is ours,
                    // but for the samples of a colour pixel the bytes hold in part, which it
                    // leaves black (checked against the whole file above).
                    const std::string pnm = f.file("cut.pnm");
                    std::remove(pnm.c_str());
                    int status = -1;
                    testsupport::run("dcmj2pnm '" + path + "' '" + pnm + "' 2>&1", &status);
                    if (status != 0) continue;
                    const drawertest::Pnm theirs = drawertest::readPnm(pnm);
                    ASSERT_EQ(theirs.width, 37);
                    size_t differ = 0;
                    for (int32_t y = 0; y < 23; ++y)
                        for (int32_t x = 0; x < 37; ++x)
                            for (int s = 0; s < 3; ++s) {
                                const size_t i = size_t(y) * 37 + size_t(x);
                                const size_t at = theirs.components == 3 ? 3 * i + size_t(s) : i;
                                const bool partial = pixelBytes == 3 && (i + 1) * 3 > held && i * 3 < held;
                                if (!partial) differ += ours.channel(x, y, s + 1) != theirs.samples[at];
                            }
                    EXPECT_EQ(differ, 0u);
                }
            }
        }
    }
}

// Files that cannot be read, or whose pixels this system cannot show, answer that cause; a real
// truncated MR, whose pixel data the end of the file cuts, is drawn as far as they go.
TEST(PresentationPixelsCutByEnd, AFileWithoutPixelsToShowAnswersWhy) {
    const CutCT ct = cutCT();
    ASSERT_FALSE(ct.bytes.empty());
    testsupport::ScratchDir dir("unshown");
    // The real CT cut inside the padding element that follows its pixels: an element the file
    // does not hold whole, not pixel data.
    const std::string corpus = testsupport::readFile(testsupport::corpusFile("CT_small.dcm"));
    testsupport::writeFile(dir.file("padding-cut.dcm"), corpus.substr(0, corpus.size() - 1));
    // Pixel data of which the file holds no byte (read, incomplete, but no frame earns its memory)
    // and pixel data of no bytes (nothing to show, as dcmj2pnm finds no pixel data).
    std::string none = ct.bytes.substr(0, ct.bytes.size() - ct.valueBytes);
    testsupport::writeFile(dir.file("no-byte-held.dcm"), none);
    putLength(none, ct.lengthAt, 0);
    testsupport::writeFile(dir.file("empty.dcm"), none);
    // Pixel data stored as a sequence that the end of the file cuts: no samples to keep.
    std::string sequence = ct.bytes.substr(0, ct.bytes.size() - 7);
    sequence.replace(ct.lengthAt - 4, 2, "SQ");
    testsupport::writeFile(dir.file("sequence-cut.dcm"), sequence);
    const struct {
        std::string path;
        int32_t status;
        bool drawn;
    } rows[] = {
        {testsupport::corpusFile("image_dfl.dcm"), kDicomUnknownSyntax, false},
        {testsupport::corpusFile("MR_truncated.dcm"), kDicomFrameIncomplete, true},
        {dir.file("padding-cut.dcm"), kKelvoElementUnreadable, false},
        {dir.file("no-byte-held.dcm"), eofErr, false},
        {dir.file("empty.dcm"), kKelvoMediaMissing, false},
        {dir.file("sequence-cut.dcm"), kKelvoElementUnreadable, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto document = drawertest::openDocument(row.path);
        ASSERT_TRUE(document);
        std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
        EXPECT_EQ(bool(p), row.drawn);
        EXPECT_EQ(p ? p->Error() : document->Error(), row.status);
    }
}

// The presentation of a file that was not read answers the read's own status, whatever an earlier
// call on the document left behind (a look-up of a group the empty tree lacks answers "not found").
TEST(PresentationPixelsCutByEnd, AnUnreadFileAnswersItsReadsStatusAfterOtherCalls) {
    testsupport::ScratchDir dir("unread-after-calls");
    const std::string corpus = testsupport::readFile(testsupport::corpusFile("CT_small.dcm"));
    testsupport::writeFile(dir.file("padding-cut.dcm"), corpus.substr(0, corpus.size() - 1));
    const struct {
        std::string path;
        int32_t status;
    } rows[] = {
        {testsupport::corpusFile("image_dfl.dcm"), kDicomUnknownSyntax},
        {dir.file("padding-cut.dcm"), kKelvoElementUnreadable},
        {testsupport::corpusFile("rtplan.dcm"), kKelvoMediaMissing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto document = drawertest::openDocument(row.path);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->FindItem(0x0077, 0), QTAtom(0));
        std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
        EXPECT_FALSE(p);
        EXPECT_EQ(document->Error(), row.status);
    }
}

// A JPEG file whose data set is implicit VR under an explicit syntax is read as written, as pydicom
// and GDCM read it, and its frame is drawn as GDCM decodes it (dcmj2pnm cannot read the file: it
// draws GDCM's decoded copy here).
TEST(PresentationPixelsCutByEnd, AnImplicitDataSetUnderAnExplicitSyntaxIsDrawn) {
    testsupport::ScratchDir dir("implicit-under-explicit");
    const std::string source = testsupport::corpusFile("SC_rgb_jpeg.dcm");
    const std::string decoded = dir.file("decoded.dcm");
    int status = -1;
    testsupport::run("gdcmconv --raw '" + source + "' '" + decoded + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    testsupport::run("dcmj2pnm '" + decoded + "' '" + dir.file("gdcm.ppm") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const drawertest::Pnm theirs = drawertest::readPnm(dir.file("gdcm.ppm"));
    ASSERT_EQ(theirs.components, 3);

    auto document = drawertest::openDocument(source);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->readError(), noErr);
    std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
    ASSERT_TRUE(p && p->qtObjIsValid()) << document->Error();
    EXPECT_EQ(p->Error(), noErr);
    const drawertest::Picture ours = drawertest::picture(p->drawer());
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    // Baseline JPEG decoders may round the colour transform one level apart.
    int worst = 0;
    for (int32_t y = 0; y < ours.height; ++y)
        for (int32_t x = 0; x < ours.width; ++x)
            for (int s = 0; s < 3; ++s) {
                const size_t i = (size_t(y) * size_t(ours.width) + size_t(x)) * 3 + size_t(s);
                worst = std::max(worst, std::abs(int(ours.channel(x, y, s + 1)) - int(theirs.samples[i])));
            }
    EXPECT_LE(worst, 1);

    // Written back, it is the explicit file its syntax names: DCMTK reads and draws it alike.
    const std::string copy = dir.file("copy.dcm");
    document->toDicomFile(copy.c_str(), 0);
    ASSERT_EQ(document->Error(), noErr);
    testsupport::run("dcmj2pnm '" + copy + "' '" + dir.file("copy.ppm") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const drawertest::Pnm written = drawertest::readPnm(dir.file("copy.ppm"));
    EXPECT_EQ(written.width, theirs.width);
    EXPECT_EQ(written.height, theirs.height);
    EXPECT_EQ(written.samples.size(), theirs.samples.size());
}
