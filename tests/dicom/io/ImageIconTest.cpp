// Image icons of real files made by pydicom at test time: grey and palette icons equal pydicom's
// pixels (and its palette colours), an icon set by the host and written by our writer reads back
// equal in pydicom, and icons nothing can be made of leave a status.
#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomImageIcon.h"
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PlatformErrors.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::run;

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED R"PY(
import sys, os, warnings
warnings.filterwarnings('ignore')
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian
from pydicom.pixel_data_handlers.util import apply_color_lut

out = sys.argv[1]
rng = np.random.default_rng(7)

def icon_item(rows, cols, photometric='MONOCHROME2', spp=1, bits=8, pixels=None, drop=()):
    it = Dataset()
    if 'rows' not in drop: it.Rows = rows
    if 'cols' not in drop: it.Columns = cols
    if 'spp' not in drop: it.SamplesPerPixel = spp
    it.PhotometricInterpretation = photometric
    if spp > 1: it.PlanarConfiguration = 0
    it.BitsAllocated = bits
    it.BitsStored = bits
    it.HighBit = bits - 1
    it.PixelRepresentation = 0
    if pixels is None:
        pixels = rng.integers(0, 256, size=rows * cols * spp * bits // 8, dtype=np.uint8).tobytes()
    it.add_new(0x7FE00010, 'OB', pixels)
    return it

def write(name, items, syntax=ExplicitVRLittleEndian, encapsulated=None):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.9.%d' % len(name)
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'
    ds.PatientName = 'ICON^TEST'
    ds.IconImageSequence = Sequence(items)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.Rows = 8
    ds.Columns = 8
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.PixelData = bytes(range(64))
    if encapsulated is not None:
        ds.PixelData = encapsulated
        ds['PixelData'].VR = 'OB'
        ds['PixelData'].is_undefined_length = True
    ds.save_as(os.path.join(out, name), write_like_original=False)

def reference(name):
    # pydicom's pixels of the icon read back from the file: the grey samples, and for a palette
    # the colours through its tables (16-bit).
    ds = pydicom.dcmread(os.path.join(out, name))
    merged = Dataset()
    for item in ds.IconImageSequence:
        for elem in item:
            merged[elem.tag] = elem
    merged.file_meta = ds.file_meta
    merged.is_little_endian = ds.is_little_endian
    merged.is_implicit_VR = ds.is_implicit_VR
    if 'SamplesPerPixel' not in merged:
        merged.SamplesPerPixel = 1  # one sample, as a grey icon has
    arr = merged.pixel_array
    with open(os.path.join(out, name + '.grey'), 'wb') as f:
        f.write(np.ascontiguousarray(arr, dtype=np.uint8).tobytes())
    if merged.PhotometricInterpretation == 'PALETTE COLOR':
        rgb = apply_color_lut(arr, merged)
        with open(os.path.join(out, name + '.rgb16'), 'wb') as f:
            f.write(np.ascontiguousarray(rgb, dtype='<u2').tobytes())

write('grey.dcm', [icon_item(20, 30)])
write('grey_implicit.dcm', [icon_item(24, 16)], ImplicitVRLittleEndian)
write('grey_odd.dcm', [icon_item(15, 15)])
# Real files often leave Samples per Pixel out of a grey icon.
write('grey_no_samples.dcm', [icon_item(9, 14, 'MONOCHROME1', drop=('spp',))])
both = icon_item(12, 10)
first = Dataset()
for elem in both:
    if elem.tag.group == 0x0028:
        first[elem.tag] = elem
second = Dataset()
second.add_new(0x7FE00010, 'OB', both.PixelData)
write('split.dcm', [first, second])

pal = icon_item(16, 24, 'PALETTE COLOR')
entries = 256
for colour, (a, b) in zip(('Red', 'Green', 'Blue'), ((0, 65535), (65535, 0), (1000, 40000))):
    tag = pydicom.datadict.tag_for_keyword(colour + 'PaletteColorLookupTableDescriptor')
    pal.add_new(tag, 'US', [entries, 0, 16])
    table = np.linspace(a, b, entries).astype('<u2')
    table[7] = 12345
    pal.add_new(pydicom.datadict.tag_for_keyword(colour + 'PaletteColorLookupTableData'), 'OW', table.tobytes())
write('palette.dcm', [pal])

for name in ('grey.dcm', 'grey_implicit.dcm', 'grey_odd.dcm', 'grey_no_samples.dcm', 'split.dcm', 'palette.dcm'):
    reference(name)

# An icon of a JPEG 2000 file, its pixels encapsulated as the file's are.
def codestream(arr):
    import io
    from PIL import Image
    b = io.BytesIO()
    Image.fromarray(arr).save(b, format='JPEG2000', no_jp2=True, irreversible=False)
    return b.getvalue()
from pydicom.encaps import encapsulate
from pydicom.uid import JPEG2000Lossless
icon = rng.integers(0, 256, size=(11, 13), dtype=np.uint8)
it = icon_item(11, 13)
it.PixelData = encapsulate([codestream(icon)])
it['PixelData'].VR = 'OB'
it['PixelData'].is_undefined_length = True
write('j2k.dcm', [it], JPEG2000Lossless, encapsulate([codestream(np.arange(64, dtype=np.uint8).reshape(8, 8))]))
open(os.path.join(out, 'j2k.dcm.grey'), 'wb').write(icon.tobytes())

# Icons nothing can be made of.
write('no_rows.dcm', [icon_item(10, 10, drop=('rows',))])
write('no_columns.dcm', [icon_item(10, 10, drop=('cols',))])
write('short.dcm', [icon_item(10, 10, pixels=bytes(98))])
write('rgb.dcm', [icon_item(10, 10, 'RGB', spp=3)])
write('grey16.dcm', [icon_item(10, 10, bits=16)])
write('no_pixels.dcm', [first])
)PY";

// The fixtures of this process, made once.
class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("icon-fixtures") { runScript(kMakeScript, "pydicom could not make the icons"); }
};

// Opens a fixture file by name. The caller owns the tree, which is null when openFile fails, so
// each test asserts it before use.
std::unique_ptr<KelvoDicomDataTree> open(const std::string& name) {
    return std::unique_ptr<KelvoDicomDataTree>(
        KelvoDicomDataTree::openFile(Fixtures::get().file(name).c_str()));
}

// Copies width × height bytes from the buffer, so it assumes one byte per pixel and no row
// padding, the layout of the script's .grey files (grey.dcm: 30 × 20 = 600 bytes). The size_t cast
// makes the product 64-bit before the multiply.
std::vector<uint8_t> pixels(const Kelvo_Image& image) {
    auto* p = static_cast<const uint8_t*>(image.buffer());
    return std::vector<uint8_t>(p, p + size_t(image.width()) * image.height());
}

// The whole file as bytes, for comparing with the references pydicom wrote next to each fixture.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::string s = testsupport::readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A readable grey icon and its expected size. The order is columns then rows, the reverse of the
// script's icon_item(rows, cols): icon_item(20, 30) in grey.dcm is GreyCase{"grey.dcm", 30, 20}.
struct GreyCase {
    const char* file;
    uint32_t columns, rows;
};

class IconOfRealFile : public ::testing::TestWithParam<GreyCase> {};

// Each file must open without error and give one icon of the expected size whose bytes equal
// pydicom's decoded samples. The description's pixel encoding is expected to be
// DicmDict_XFerSyntaxByIndex(1) for every case, the JPEG 2000 one included.
TEST_P(IconOfRealFile, PixelsEqualPydicoms) {
    ASSERT_EQ(Fixtures::get().problem(), "");
    const GreyCase c = GetParam();
    auto tree = open(c.file);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->Error(), 0);
    // split.dcm has two sequence items, the description in one and the pixels in the other, yet it
    // too must count as a single thumbnail.
    ASSERT_EQ(tree->thumbnailsCount(), 1);
    // thumbnail(0) hands back a new object; the unique_ptr owns it, and a null result leaves its
    // status in the tree's Error().
    std::unique_ptr<KelvoDicomImageIcon> icon(tree->thumbnail(0));
    ASSERT_TRUE(icon) << tree->Error();
    EXPECT_EQ(icon->Error(), 0);
    EXPECT_EQ(icon->icon()->width(), c.columns);
    EXPECT_EQ(icon->icon()->height(), c.rows);
    // For grey_odd.dcm, 15 × 15 = 225 bytes: the padding byte that evens out the stored value must
    // not reach the image.
    EXPECT_EQ(pixels(*icon->icon()), bytesOf(Fixtures::get().file(std::string(c.file) + ".grey")));
    EXPECT_EQ(icon->iconDescription()->pixelEncoding(), DicmDict_XFerSyntaxByIndex(1));
    // The list from thumbnails() must hold as many entries as thumbnailsCount reported.
    std::unique_ptr<Kelvo_QTObjectsList> list(tree->thumbnails());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 1);
}

// Explicit and implicit VR, an odd pixel count stored with its padding byte, a sequence whose
// first item holds the description and whose second the pixels, an item without Samples per
// Pixel, and JPEG 2000 pixels.
INSTANTIATE_TEST_SUITE_P(Files, IconOfRealFile,
                         ::testing::Values(GreyCase{"grey.dcm", 30, 20},
                                           GreyCase{"grey_implicit.dcm", 16, 24},
                                           GreyCase{"grey_odd.dcm", 15, 15}, GreyCase{"split.dcm", 10, 12},
                                           GreyCase{"grey_no_samples.dcm", 14, 9},
                                           GreyCase{"j2k.dcm", 13, 11}));

// A grey icon without Samples per Pixel has one sample, and a JPEG 2000 icon is its decoded
// grey: each is shown, its raw values its pixels.
TEST(ImageIcon, IconsWithoutSamplesPerPixelOrInJPEG2000AreShown) {
    // Each check stops the test early if the pydicom script failed, before any fixture file is
    // opened.
    ASSERT_EQ(Fixtures::get().problem(), "");
    for (const GreyCase& c : {GreyCase{"grey_no_samples.dcm", 14, 9}, GreyCase{"j2k.dcm", 13, 11}}) {
        SCOPED_TRACE(c.file);
        auto tree = open(c.file);
        ASSERT_TRUE(tree);
        // The presentation of icon 0 is built from the tree itself. A null result leaves its
        // status in the tree's Error(), which the message shows.
        std::unique_ptr<KelvoDicomVideoPresentation> p(tree->thumbnailDisplay(0));
        ASSERT_TRUE(p) << tree->Error();
        ASSERT_TRUE(p->qtObjIsValid());
        EXPECT_EQ(p->Error(), 0);
        const std::vector<uint8_t> grey = bytesOf(Fixtures::get().file(std::string(c.file) + ".grey"));
        // Guards the indexing below: with too short a reference, grey[y * columns + x] would read
        // past the vector.
        ASSERT_EQ(grey.size(), size_t(c.columns) * c.rows);
        for (uint32_t y = 0; y < c.rows; ++y)
            for (uint32_t x = 0; x < c.columns; ++x) {
                Kelvo_Point at{int(x), int(y)};
                // The samples are row-major, so point (x, y) is grey[y × columns + x]; for
                // grey_no_samples (14 wide), (3, 2) is grey[31]. That file is MONOCHROME1, and the
                // raw value is still the stored byte, not inverted. ASSERT stops at the first
                // mismatch and prints its coordinates.
                ASSERT_EQ(p->rawValueAtPoint(at), double(grey[size_t(y) * c.columns + x])) << x << "," << y;
            }
    }
}

// The palette file's indices must equal pydicom's, and each index taken through the icon's palette
// must match pydicom's 16-bit colour for it. The script set entry 7 of every table to 12345, so a
// linear ramp alone cannot pass.
TEST(ImageIcon, PaletteIconColoursEqualPydicomsLookUp) {
    ASSERT_EQ(Fixtures::get().problem(), "");
    auto tree = open("palette.dcm");
    ASSERT_TRUE(tree);
    std::unique_ptr<KelvoDicomImageIcon> icon(tree->thumbnail(0));
    ASSERT_TRUE(icon) << tree->Error();
    std::vector<uint8_t> indices = pixels(*icon->icon());
    EXPECT_EQ(indices, bytesOf(Fixtures::get().file("palette.dcm.grey")));
    EXPECT_STREQ(icon->iconDescription()->PhotoInterpretation(), "PALETTE COLOR");
    // colorPalette() returns a new lookup table that the test owns. A null result ends the test.
    std::unique_ptr<KelvoDicomPixelLut> palette(icon->iconDescription()->colorPalette());
    ASSERT_TRUE(palette);
    // Three output bytes per index, in the red, green, blue order that the .rgb16 reference stores
    // per pixel.
    std::vector<uint8_t> rgb(indices.size() * 3);
    palette->applyLutsToDataARGB(indices.data(), rgb.data(), uint32_t(indices.size()));
    std::vector<uint8_t> wide = bytesOf(Fixtures::get().file("palette.dcm.rgb16"));
    // The reference holds two bytes for each of our one-byte samples, so the sizes must differ by
    // exactly a factor of two.
    ASSERT_EQ(wide.size(), rgb.size() * 2);
    for (size_t i = 0; i < rgb.size(); ++i) {
        // The reference was written as '<u2', so the low byte comes first.
        uint16_t v = uint16_t(wide[2 * i] | (wide[2 * i + 1] << 8));
        // The 16-bit colour is scaled to 8 bits and truncated. 65535 gives 255, 0 gives 0, and
        // 12345 gives 12345 / 65535 × 255 ≈ 48.03, so 48.
        ASSERT_EQ(rgb[i], uint8_t(float(v) / 65535.0 * 255.0)) << "sample " << i;
    }
}

// Replaces grey.dcm's icon with a 40 × 25 image and writes the tree out. pydicom must then read
// the new size, photometric and raw pixel bytes from the sequence's first item, and our reader
// must find the same pixels.
TEST(ImageIcon, NewIconWrittenByOurWriterReadsBackInPydicom) {
    ASSERT_EQ(Fixtures::get().problem(), "");
    auto tree = open("grey.dcm");
    ASSERT_TRUE(tree);
    std::unique_ptr<KelvoDicomImageIcon> icon(tree->thumbnail(0));
    ASSERT_TRUE(icon);
    std::vector<uint8_t> pattern(40 * 25);
    // Adding the row index (i / 40) keeps rows from repeating. For example, i = 41 gives 287 + 1 =
    // 288, stored as 32.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + i / 40);
    Kelvo_Image8BitGrey image(Kelvo_Size(40, 25), pattern.data());
    // Setting the image must also update the description. In group 0028, element 0x0011 (Columns)
    // becomes 40 and element 0x0010 (Rows) becomes 25.
    icon->icon(&image);
    ASSERT_EQ(icon->Error(), 0);
    EXPECT_EQ(icon->iconDescription()->getUSValueProperty(0x0011), 40);
    EXPECT_EQ(icon->iconDescription()->getUSValueProperty(0x0010), 25);
    // iconDataSet() builds a new data set that the test owns. A null result leaves its status in
    // the icon's Error().
    std::unique_ptr<KelvoDicomDataSet> set(icon->iconDataSet());
    ASSERT_TRUE(set) << icon->Error();
    // The set is stored under group 0x0088. The check on written.dcm shows the icon read back
    // first is the new one.
    tree->setObjValue(0x0088, set.get());
    ASSERT_EQ(tree->Error(), 0);
    const std::string out = Fixtures::get().file("written.dcm");
    tree->toDicomFile(out.c_str(), 0);
    ASSERT_EQ(tree->Error(), 0);
    int status = 0;
    // The script prints "rows columns photometric" and dumps the item's raw PixelData to out.px.
    // The path is single-quoted for the shell, and stderr is merged so a Python failure shows in
    // the message.
    std::string said =
        run("/usr/bin/python3 -c \"import pydicom,sys; ds=pydicom.dcmread(sys.argv[1]); "
            "it=ds.IconImageSequence[0]; "
            "sys.stdout.write('%d %d %s\\n' % (it.Rows, it.Columns, it.PhotometricInterpretation)); "
            "open(sys.argv[1]+'.px','wb').write(it.PixelData)\" '" +
                out + "' 2>&1",
            &status);
    ASSERT_EQ(status, 0) << said;
    // Rows come first in the printed line, so 25 then 40.
    EXPECT_EQ(said, "25 40 MONOCHROME2\n");
    // The 1000 bytes are already even, so the written value must be exactly the pattern, with no
    // padding byte.
    EXPECT_EQ(bytesOf(out + ".px"), pattern);
    // And our own reader finds the same icon.
    auto back = open("written.dcm");
    ASSERT_TRUE(back);
    std::unique_ptr<KelvoDicomImageIcon> again(back->thumbnail(0));
    ASSERT_TRUE(again) << back->Error();
    EXPECT_EQ(pixels(*again->icon()), pattern);
}

// A default icon given new pixels: its description is whole (Samples per Pixel and Pixel
// Representation too), so that pydicom decodes the written icon and dciodvfy finds nothing
// wanting in the Icon Image Sequence.
TEST(ImageIcon, DefaultIconWrittenIsAWholeIconImage) {
    // A default-constructed icon given 64 × 32 pixels must give a data set whose description
    // pydicom can decode: pixel_array needs Samples per Pixel and Pixel Representation.
    ASSERT_EQ(Fixtures::get().problem(), "");
    KelvoDicomImageIcon icon;
    ASSERT_TRUE(icon.qtObjIsValid());
    std::vector<uint8_t> pattern(64 * 32);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 5 + i / 64);
    Kelvo_Image8BitGrey image(Kelvo_Size(64, 32), pattern.data());
    icon.icon(&image);
    ASSERT_EQ(icon.Error(), 0);
    std::unique_ptr<KelvoDicomDataSet> set(icon.iconDataSet());
    ASSERT_TRUE(set) << icon.Error();
    auto tree = open("grey.dcm");
    ASSERT_TRUE(tree);
    tree->setObjValue(0x0088, set.get());
    ASSERT_EQ(tree->Error(), 0);
    const std::string out = Fixtures::get().file("default-icon.dcm");
    tree->toDicomFile(out.c_str(), 0);
    ASSERT_EQ(tree->Error(), 0);
    int status = 0;
    // Giving the item the file's meta header lets pixel_array find the transfer syntax. The shape
    // pydicom prints is (rows, columns), so (32, 64).
    const std::string said = run(
        "/usr/bin/python3 -c \"" SYLMARK_PYDICOM_PINNED "import sys; ds=pydicom.dcmread(sys.argv[1]); "
        "it=ds.IconImageSequence[0]; it.file_meta=ds.file_meta; "
        "v=(it.PixelRepresentation, it.SamplesPerPixel, it.BitsStored); a=it.pixel_array; "
        "sys.stdout.write('%d %d %d %s %s\\n' % (v + (a.shape, a.dtype))); open(sys.argv[1]+'.px','wb').write(a.tobytes())\" '" +
            out + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(said, "0 1 8 (32, 64) uint8\n");
    EXPECT_EQ(bytesOf(out + ".px"), pattern);
    // dciodvfy is optional: without it the test passes after a note, the pydicom check alone
    // having run.
    if (!testsupport::haveCommand("dciodvfy")) {
        std::printf("dciodvfy is not installed: the icon was not verified\n");
        return;
    }
    // Only lines that start with "Error" or "Warning" and mention "Icon" fail the test. rfind(…,
    // 0) == 0 is a starts-with check, and the rest of the report is ignored.
    const std::string report = run("dciodvfy '" + out + "' 2>&1", &status);
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Icon") != std::string::npos &&
            (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0))
            ADD_FAILURE() << line;
}

// A file no icon can be made of, and the status the tree's Error() must hold after thumbnail(0)
// returns null.
struct BadCase {
    const char* file;
    int32_t status;
};

class BadIcon : public ::testing::TestWithParam<BadCase> {};

// The item still counts as a thumbnail even though no icon comes of it. Error() changes with each
// call: after the out-of-range index 1 it must read paramErr.
TEST_P(BadIcon, LeavesAStatusAndNoIcon) {
    ASSERT_EQ(Fixtures::get().problem(), "");
    const BadCase c = GetParam();
    auto tree = open(c.file);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->Error(), 0);
    ASSERT_EQ(tree->thumbnailsCount(), 1);
    EXPECT_EQ(tree->thumbnail(0), nullptr);
    EXPECT_EQ(tree->Error(), c.status);
    EXPECT_EQ(tree->thumbnail(1), nullptr); // no such entry
    EXPECT_EQ(tree->Error(), paramErr);
}

// Missing Rows or Columns, 98 bytes where 10 × 10 needs 100, RGB (three samples) and 16-bit
// samples all give paramErr. A description with no pixel data gives kKelvoNotFound instead.
INSTANTIATE_TEST_SUITE_P(Files, BadIcon,
                         ::testing::Values(BadCase{"no_rows.dcm", paramErr},
                                           BadCase{"no_columns.dcm", paramErr},
                                           BadCase{"short.dcm", paramErr}, BadCase{"rgb.dcm", paramErr},
                                           BadCase{"grey16.dcm", paramErr},
                                           BadCase{"no_pixels.dcm", kKelvoNotFound}));

// The default icon is 128 × 128. A new description is checked field by field: the 64 columns are
// taken, the 512 rows are refused (height stays 128), and RGB is refused (MONOCHROME2 stays).
TEST(ImageIcon, DefaultDescriptionAndSamplesTable) {
    KelvoDicomImageIcon icon;
    ASSERT_TRUE(icon.qtObjIsValid());
    EXPECT_EQ(icon.icon()->width(), 128u);
    EXPECT_EQ(icon.icon()->height(), 128u);
    EXPECT_EQ(icon.iconDescription()->getUSValueProperty(0x0010), 128);

    // Too large an edge and a colour model an icon cannot have are not taken.
    KelvoDicomDataImagePixel big;
    big.setUSValueProperty(0x0010, 512);
    big.setUSValueProperty(0x0011, 64);
    big.PhotoInterpretation("RGB");
    icon.iconDescription(&big);
    EXPECT_EQ(icon.icon()->width(), 64u);
    EXPECT_EQ(icon.icon()->height(), 128u);
    EXPECT_STREQ(icon.iconDescription()->PhotoInterpretation(), "MONOCHROME2");

    // The samples table describes the icon's pixels in memory: one chunk of 64 × 128 = 8192 bytes
    // at offset 0, encoding 1, and an empty file path.
    std::unique_ptr<KelvoDicomPixelData> table(icon.iconSamplesTable());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->count(), 1u);
    EXPECT_EQ(table->chunkSize(0), 64u * 128u);
    EXPECT_EQ(table->chunkOffset(0), 0);
    EXPECT_EQ(table->chunksEncoding(), 1u);
    EXPECT_STREQ(table->pathToFile(), "");

    // clone() returns the base type, hence the cast; the copy must hold the same pixels.
    std::unique_ptr<Kelvo_QTObj> copy(icon.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(pixels(*static_cast<KelvoDicomImageIcon*>(copy.get())->icon()), pixels(*icon.icon()));
}

// A data set of group 0x0010, a 0x0088 set with no sequence, and a bare root of items each give
// paramErr. The first also leaves the icon invalid.
TEST(ImageIcon, WrongSourcesGiveTheirStatus) {
    KelvoDicomDataSet other(0x0010);
    KelvoDicomImageIcon fromOtherGroup(&other);
    EXPECT_FALSE(fromOtherGroup.qtObjIsValid());
    EXPECT_EQ(fromOtherGroup.Error(), paramErr);
    KelvoDicomDataSet empty(0x0088);
    KelvoDicomImageIcon withoutSequence(&empty);
    EXPECT_EQ(withoutSequence.Error(), paramErr);
    KelvoDicomImageIcon fromRoot(other.Dictionary(), other.getRootOfItems());
    EXPECT_EQ(fromRoot.Error(), paramErr);

    // An icon left without pixels gives no samples table and reports memFullErr.
    EXPECT_EQ(withoutSequence.iconSamplesTable(), nullptr);
    EXPECT_EQ(withoutSequence.Error(), memFullErr);
    KelvoDicomImageIcon good;
    // Copying from an invalid icon gives kKelvoBadArgumentObject, and copying from a data set,
    // another type, gives kKelvoWrongType. The target stays valid after both failed copies.
    good.copy(withoutSequence);
    EXPECT_EQ(good.Error(), kKelvoBadArgumentObject);
    good.copy(other);
    EXPECT_EQ(good.Error(), kKelvoWrongType);
    EXPECT_TRUE(good.qtObjIsValid());
}

} // namespace
