// An odd value length that ends exactly at the end of the file is read as the file gives it (no
// padding byte can be missing there, as where a delimiter follows at once), as DCMTK and pydicom
// read it: an 8-bit DX image of 13 x 7 samples made from CT_small, its 91 bytes of OB pixel data
// the last element, and a file whose last element is an odd private text. An odd length that more
// bytes follow is still refused (302), and a value that runs past the end is still an error.
#include "KelvoDicomDataTree.h"
#include "KelvoDicomStream.h"
#include "PeerFixtureFolder.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kMake = R"PY(
import struct, sys
import numpy
import pydicom

out, corpus = sys.argv[1], sys.argv[2]
PIXELS = b"\xe0\x7f\x10\x00OB\0\0"


def without_group_lengths(ds):
    for tag in [t for t in ds.keys() if t.element == 0 or t == 0xFFFCFFFC]:
        del ds[tag]


ds = pydicom.dcmread(corpus + "/CT_small.dcm")
samples = (ds.pixel_array[40:53, 21:28].astype(numpy.int32) >> 3) & 0xFF
without_group_lengths(ds)
ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1"
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
ds.Modality = "DX"
ds.Rows, ds.Columns = samples.shape
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
ds.PixelData = samples.astype(numpy.uint8).tobytes()
ds["PixelData"].VR = "OB"
ds.save_as(out + "/written.dcm", write_like_original=True)
data = open(out + "/written.dcm", "rb").read()
at = data.rindex(PIXELS) + len(PIXELS)
value = ds.PixelData
assert len(value) == 91
head = data[:at] + struct.pack("<I", len(value))
open(out + "/at-end.dcm", "wb").write(head + value)
open(out + "/then-a-byte.dcm", "wb").write(head + value + b"\0")
open(out + "/then-an-element.dcm", "wb").write(head + value + b"\xfc\xff\xfc\xffOB\0\0\x04\0\0\0\0\0\0\0")
open(out + "/one-short.dcm", "wb").write(head + value[:-1])
open(out + "/even-one-short.dcm", "wb").write(data[:at] + struct.pack("<I", 92) + value)
open(out + "/pixels.bin", "wb").write(value)

text = pydicom.dcmread(corpus + "/CT_small.dcm")
without_group_lengths(text)
del text.PixelData
text.add_new(0x00990010, "LO", "ODD")
text.save_as(out + "/text-at-end.dcm", write_like_original=True)
data = open(out + "/text-at-end.dcm", "rb").read()
assert data.endswith(b"\x99\x00\x10\x00LO\x04\x00ODD ")
open(out + "/text-at-end.dcm", "wb").write(data[:-6] + b"\x03\x00ODD")
)PY";

// What pydicom reads of a file: every element's tag and value bytes, in order.
const char* const kValues = R"PY(
import sys
import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_data_element

ds = pydicom.dcmread(sys.argv[1])
for elem in ds.iterall():
    if elem.VR == "SQ":
        print(elem.tag, "SQ")
        continue
    f = DicomBytesIO()
    f.is_little_endian, f.is_implicit_VR = True, True
    write_data_element(f, elem)
    print(elem.tag, f.getvalue()[8:].hex())
)PY";

class Fixtures : public PeerFixtures<Fixtures> {
  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("reader-odd-length-at-end") {
        if (require({"dcmdump"})) runScript(kMake, "the odd-length files could not be made");
    }
};

} // namespace

// Read whole, element for element as dcmdump reads it; the pixel data found where they lie, all 91
// bytes of them; written back with the padding byte every odd value takes, pydicom reads every
// value of the copy as it reads the file's (it pads odd values itself).
TEST(ReaderOddLengthAtEnd, ReadAsTheFileGivesIt) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    testsupport::ScratchDir scratch("reader-odd-length-peer");
    const std::string peer = testsupport::writePeerScript(scratch, kValues);
    const struct {
        const char* name;
        const char* last; // the odd element
    } cases[] = {
        {"at-end.dcm", "(7fe0,0010) OB 91"},
        {"text-at-end.dcm", "(0099,0010) LO 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = treelines::openTree(f.file(c.name));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        const std::vector<std::string> ours = treelines::lines(*tree);
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours.back(), c.last);
        EXPECT_EQ(treelines::firstDifference(ours, treelines::dcmdumpLines(f.file(c.name))), "");

        const std::string copy = f.file(std::string("copy-") + c.name);
        tree->toDicomFile(copy.c_str(), 0);
        ASSERT_EQ(tree->Error(), 0);
        const std::string expected = testsupport::peerOutput(peer, f.file(c.name));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(testsupport::peerOutput(peer, copy) == expected);
    }
    auto tree = treelines::openTree(f.file("at-end.dcm"));
    ASSERT_TRUE(tree && tree->pixelData());
    std::vector<uint8_t> frame;
    ASSERT_TRUE(tree->pixelData()->readChunk(0, frame));
    EXPECT_EQ(std::string(frame.begin(), frame.end()), testsupport::readFile(f.file("pixels.bin")));
}

// More bytes after an odd value: a padding byte or a whole element, the odd length is refused as
// before; a value cut one byte short is an error whatever its length. Pixel data of an even length
// that the end of the file cuts keep the bytes there, and the read answers that they are incomplete:
// the tree is never written as if it were whole.
TEST(ReaderOddLengthAtEnd, MoreBytesAfterOrTooFewStillRefused) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    const struct {
        const char* name;
        int32_t status;
    } cases[] = {
        {"then-a-byte.dcm", 302},
        {"then-an-element.dcm", 302},
        {"one-short.dcm", 302},
        {"even-one-short.dcm", kDicomPixelsIncomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = treelines::openTree(f.file(c.name));
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->readError(), c.status);
    }
    auto tree = treelines::openTree(f.file("even-one-short.dcm"));
    ASSERT_TRUE(tree && tree->pixelData());
    std::vector<uint8_t> held;
    tree->pixelData()->readChunk(0, held);
    EXPECT_EQ(std::string(held.begin(), held.end()), testsupport::readFile(f.file("pixels.bin")));
    const std::string copy = f.file("copy-even-one-short.dcm");
    tree->toDicomFile(copy.c_str(), 0);
    EXPECT_EQ(tree->Error(), kDicomPixelsIncomplete);
    EXPECT_FALSE(std::filesystem::exists(copy));
}
