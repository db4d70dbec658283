// Real DICOM sources of every pixel kind (pydicom's corpus and files DCMTK and pydicom make from it
// at test time) under both converters: every file written describes its own pixels, names the
// syntax they are in, carries nothing that described the source's own pixels or frames, and reads
// in dcmdump, dciodvfy and pydicom to the samples that were converted.
#include "ConverterTableFixtures.h"

#include "KelvoImage.h"

namespace {

using namespace convertertest;
using convertertable::grey16At;
using convertertable::grey8At;
using convertertable::makeImage;
using convertertable::rgbAt;
using testsupport::ScratchDir;

// How the scripts that make sources start: the corpus folder and the output folder as arguments,
// MR_small.dcm read, and `save`, which writes a data set with the given samples in Explicit VR
// Little Endian under a new SOP Instance UID.
#define MAKE_SOURCES                                                                                         \
    "import sys, copy, numpy as np, pydicom\n"                                                               \
    "from pydicom.dataset import Dataset\n"                                                                  \
    "from pydicom.sequence import Sequence\n"                                                                \
    "from pydicom.uid import generate_uid\n"                                                                 \
    "corpus, out = sys.argv[1], sys.argv[2]\n"                                                               \
    "mr = pydicom.dcmread(corpus + '/MR_small.dcm')\n"                                                       \
    "def save(ds, name, pixels):\n"                                                                          \
    "    ds.PixelData = pixels.tobytes()\n"                                                                  \
    "    ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian\n"                              \
    "    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()\n"                     \
    "    ds.is_little_endian, ds.is_implicit_VR = True, False\n"                                             \
    "    ds.save_as(out + '/' + name, write_like_original=False)\n"

// Sources made from MR_small.dcm: 8-bit grey, unsigned and signed; a palette; an enhanced object
// of four frames with functional groups; two frames without Samples per Pixel; an enhanced MR
// object without its functional groups that declares more frames than it holds; an enhanced CT
// object whose grey pixels are shown in colour through a supplemental palette (Pixel
// Presentation COLOR), and a CT image that a program made say the same; a parametric map whose
// pixels are floats. And a colour picture that gives its ICC profile and colour space.
const char* kMakeSources = MAKE_SOURCES R"PY(
a = mr.pixel_array.astype(np.int64)
eight = (a - a.min()) * 255 // (a.max() - a.min())
g = copy.deepcopy(mr)
g.BitsAllocated, g.BitsStored, g.HighBit, g.PixelRepresentation = 8, 8, 7, 0
for k in ('WindowCenter', 'WindowWidth', 'SmallestImagePixelValue', 'LargestImagePixelValue'):
    if k in g: delattr(g, k)
save(copy.deepcopy(g), 'grey8.dcm', eight.astype(np.uint8))
s = copy.deepcopy(g)
s.PixelRepresentation = 1
save(s, 'grey8signed.dcm', (eight - 128).astype(np.int8))
p = copy.deepcopy(g)
p.PhotometricInterpretation = 'PALETTE COLOR'
ramp = np.arange(256, dtype='<u2') * 257
for colour, lut in (('Red', ramp), ('Green', ramp[::-1]), ('Blue', ramp // 2)):
    setattr(p, colour + 'PaletteColorLookupTableDescriptor', [256, 0, 16])
    p[colour + 'PaletteColorLookupTableDescriptor'].VR = 'US'
    setattr(p, colour + 'PaletteColorLookupTableData', np.ascontiguousarray(lut).tobytes())
save(p, 'palette.dcm', eight.astype(np.uint8))
e = copy.deepcopy(mr)
e.SOPClassUID = e.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.4.1'
e.NumberOfFrames = 4
frames = []
for i in range(4):
    position, item = Dataset(), Dataset()
    position.ImagePositionPatient = [0, 0, i]
    item.PlanePositionSequence = Sequence([position])
    frames.append(item)
e.PerFrameFunctionalGroupsSequence = Sequence(frames)
measures, shared = Dataset(), Dataset()
measures.PixelSpacing, measures.SliceThickness = [1, 1], 1
shared.PixelMeasuresSequence = Sequence([measures])
e.SharedFunctionalGroupsSequence = Sequence([shared])
save(e, 'enhanced.dcm', np.concatenate([mr.pixel_array] * 4))
m = copy.deepcopy(mr)
m.NumberOfFrames = 2
del m.SamplesPerPixel
save(m, 'nosamples.dcm', np.concatenate([mr.pixel_array] * 2))
c = pydicom.dcmread(corpus + '/SC_rgb_small_odd.dcm')
c.ICCProfile, c.ColorSpace = bytes(range(256)) * 2, 'SRGB'
save(c, 'icc.dcm', c.pixel_array)
n = copy.deepcopy(mr)
n.SOPClassUID = n.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.4.1'
n.NumberOfFrames, n.PixelPresentation, n.BodyPartExamined = 40, 'MONOCHROME', 'HEAD'
save(n, 'enhancednogroups.dcm', np.concatenate([mr.pixel_array] * 2))
t = copy.deepcopy(mr)
t.SOPClassUID = t.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2.1'
t.NumberOfFrames, t.PixelPresentation = 4, 'COLOR'
t.PerFrameFunctionalGroupsSequence = Sequence([Dataset() for i in range(4)])
t.SharedFunctionalGroupsSequence = Sequence([Dataset()])
ramp = np.arange(256, dtype='<u2') * 257
for colour in ('Red', 'Green', 'Blue'):
    setattr(t, colour + 'PaletteColorLookupTableDescriptor', [256, 0, 16])
    t[colour + 'PaletteColorLookupTableDescriptor'].VR = 'US'
    setattr(t, colour + 'PaletteColorLookupTableData', ramp.tobytes())
save(t, 'enhancedcolour.dcm', np.concatenate([mr.pixel_array] * 4))
k = pydicom.dcmread(corpus + '/CT_small.dcm')
k.PixelPresentation = 'COLOR'
save(k, 'ctpresentation.dcm', k.pixel_array)
f = copy.deepcopy(mr)
f.SOPClassUID = f.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.30'
f.BitsAllocated = 32
for k in ('BitsStored', 'HighBit', 'PixelRepresentation', 'WindowCenter', 'WindowWidth',
          'SmallestImagePixelValue', 'LargestImagePixelValue', 'PixelData'):
    if k in f: delattr(f, k)
f.FloatPixelData = (mr.pixel_array.astype('<f4') / 7).tobytes()
f.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
f.SOPInstanceUID = f.file_meta.MediaStorageSOPInstanceUID = generate_uid()
f.is_little_endian, f.is_implicit_VR = True, False
f.save_as(out + '/floatmap.dcm', write_like_original=False)
)PY";

// For each written file F: F.txt with what describes its pixels and F.raw with its samples (host
// order; raw files only, pydicom's numpy handler alone).
const char* kReadPeer = R"PY(
import sys, numpy as np, pydicom, pydicom.config
from pydicom.pixel_data_handlers import numpy_handler
pydicom.config.pixel_data_handlers = [numpy_handler]
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    v = {'syntax': ds.file_meta.TransferSyntaxUID,
         'pixels': '%s %d %d %d %d %d' % (ds.PhotometricInterpretation, ds.SamplesPerPixel, ds.BitsAllocated,
                                          ds.BitsStored, ds.HighBit, ds.PixelRepresentation),
         'frames': int(ds.get('NumberOfFrames', 1)), 'size': '%dx%d' % (ds.Columns, ds.Rows),
         'padding': int('PixelPaddingValue' in ds or 'PixelPaddingRangeLimit' in ds),
         'colourspace': int('ICCProfile' in ds or 'ColorSpace' in ds),
         'perframe': len(ds.PerFrameFunctionalGroupsSequence) if 'PerFrameFunctionalGroupsSequence' in ds else '-',
         'sopclass': ds.SOPClassUID, 'presentation': ds.get('PixelPresentation', '-')}
    if not ds.file_meta.TransferSyntaxUID.is_compressed:
        a = ds.pixel_array
        v['fits'] = int(int(a.min()) >= 0 and int(a.max()) < (1 << ds.BitsStored))
        open(path + '.raw', 'wb').write(np.ascontiguousarray(a.astype(a.dtype.newbyteorder('='))).tobytes())
    open(path + '.txt', 'w').write(''.join('%s=%s\n' % (k, v[k]) for k in v))
)PY";

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";

struct Source {
    const char* what;
    const char* file; // in the corpus, or made ("+name")
    const char* syntax;
    bool secondaryCapture =
        false; // a class whose frames need functional groups: written as Secondary Capture
};
const Source kSources[] = {
    {"grey 16 signed, explicit", "MR_small.dcm", kExplicit},
    {"grey 16 signed, implicit", "MR_small_implicit.dcm", "1.2.840.10008.1.2"},
    {"grey 16 signed, big endian", "MR_small_bigendian.dcm", "1.2.840.10008.1.2.2"},
    {"grey 16 signed, RLE", "MR_small_RLE.dcm", "1.2.840.10008.1.2.5"},
    {"grey 16 signed, JPEG 2000 lossless", "MR_small_jp2klossless.dcm", "1.2.840.10008.1.2.4.90"},
    {"grey 16 signed, JPEG-LS lossless", "MR_small_jpeg_ls_lossless.dcm", "1.2.840.10008.1.2.4.80"},
    {"grey 16 signed, JPEG lossless", "+l57.dcm", "1.2.840.10008.1.2.4.57"},
    {"grey 12 unsigned, JPEG extended", "JPGExtended.dcm", "1.2.840.10008.1.2.4.51"},
    {"grey 12 unsigned, explicit", "+g12.dcm", kExplicit},
    {"grey 12 unsigned, JPEG spectral selection", "+s53.dcm", "1.2.840.10008.1.2.4.53"},
    {"grey 12 unsigned, JPEG progressive", "+p55.dcm", "1.2.840.10008.1.2.4.55"},
    {"grey 12 unsigned, JPEG-LS near-lossless", "+n81.dcm", "1.2.840.10008.1.2.4.81"},
    {"grey 16 signed with padding -2000", "CT_small.dcm", kExplicit},
    {"grey 8 unsigned", "+grey8.dcm", kExplicit},
    {"grey 8 signed", "+grey8signed.dcm", kExplicit},
    {"grey 32, fifteen frames", "rtdose.dcm", "1.2.840.10008.1.2"},
    {"palette", "+palette.dcm", kExplicit},
    {"YBR_FULL, baseline JPEG", "SC_rgb_jpeg_dcmtk.dcm", "1.2.840.10008.1.2.4.50"},
    {"YBR_FULL_422, raw", "SC_ybr_full_422_uncompressed.dcm", kExplicit},
    {"RGB, RLE", "SC_rgb_rle.dcm", "1.2.840.10008.1.2.5"},
    {"RGB, lossless JPEG", "SC_rgb_jpeg_gdcm.dcm", "1.2.840.10008.1.2.4.70"},
    {"RGB, JPEG 2000", "SC_rgb_gdcm_KY.dcm", "1.2.840.10008.1.2.4.91"},
    {"RGB 16, RLE, two frames", "SC_rgb_rle_16bit_2frame.dcm", "1.2.840.10008.1.2.5"},
    {"RGB 3 x 3", "SC_rgb_small_odd.dcm", kExplicit},
    {"segmentation of 1 bit with functional groups", "liver_1frame.dcm", kExplicit, true},
    {"enhanced, four frames", "+enhanced.dcm", kExplicit, true},
    {"two frames without Samples per Pixel", "+nosamples.dcm", kExplicit},
    {"RGB with an ICC profile and colour space", "+icc.dcm", kExplicit},
    {"enhanced MR without functional groups, 40 frames declared", "+enhancednogroups.dcm", kExplicit, true},
    {"enhanced CT shown through a supplemental palette", "+enhancedcolour.dcm", kExplicit, true},
    {"CT that says its grey is shown in colour", "+ctpresentation.dcm", kExplicit},
    {"parametric map of float pixels", "+floatmap.dcm", kExplicit, true},
};

// The sources made here: by DCMTK's tools (12-bit samples, then JPEG syntaxes the system reads but
// does not decode) and by pydicom.
std::string makeSources(const ScratchDir& dir) {
    const std::string corpus = testsupport::pydicomTestFiles();
    const std::string folder = dir.path().string();
    const std::string commands[] = {
        "dcmdjpeg '" + corpus + "/JPGExtended.dcm' '" + folder + "/g12.dcm'",
        "dcmcjpeg +el '" + corpus + "/MR_small.dcm' '" + folder + "/l57.dcm'",
        "dcmcjpeg +es '" + folder + "/g12.dcm' '" + folder + "/s53.dcm'",
        "dcmcjpeg +ep '" + folder + "/g12.dcm' '" + folder + "/p55.dcm'",
        "dcmcjpls +en '" + folder + "/g12.dcm' '" + folder + "/n81.dcm'",
        "/usr/bin/python3 " + testsupport::writePeerScript(dir, kMakeSources) + " '" + corpus + "' '" +
            folder + "'",
    };
    for (const std::string& command : commands) {
        int status = -1;
        const std::string said = testsupport::run(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << "\n" << said;
    }
    return folder;
}

// The samples an image of the source's size is written as, given what the file says of them
// ("PHOTOMETRIC SAMPLES ALLOCATED STORED ..."): its own samples, moved down into the bits stored;
// grey of 8 bits widened to 16 as v x 257, 16 bits narrowed to 8 as v / 257 rounded, grey to
// colour as three equal samples, colour to grey as the platform's luminance.
std::string expectedImageSamples(uint32_t format, size_t n, const std::string& pixels) {
    char photometric[32] = {};
    int samples = 0, allocated = 0, stored = 0;
    std::sscanf(pixels.c_str(), "%31s %d %d %d", photometric, &samples, &allocated, &stored);
    std::string out;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < samples; ++k) {
            uint32_t v = 0;
            if (format == Kelvo_Image::kRGB && samples == 1)
                v = greyOf(uint32_t(rgbAt(i, 0)) << 16 | uint32_t(rgbAt(i, 1)) << 8 | rgbAt(i, 2)) *
                    (allocated == 16 ? 257u : 1u);
            else if (format == Kelvo_Image::kRGB)
                v = rgbAt(i, k) * (allocated == 16 ? 257u : 1u);
            else if (format == Kelvo_Image::kGrey16)
                v = allocated == 16 ? grey16At(i) : (uint32_t(grey16At(i)) * 255u + 32895u) >> 16;
            else
                v = grey8At(i) * (allocated == 16 ? 257u : 1u);
            v >>= allocated - stored;
            if (allocated == 16)
                out.append(reinterpret_cast<const char*>(&v), 2); // little-endian host
            else
                out.push_back(char(uint8_t(v)));
        }
    return out;
}

// The lines of a dciodvfy verdict that name one of `words`.
std::string linesNaming(const std::string& errors, std::initializer_list<const char*> words) {
    std::string kept;
    for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string l = errors.substr(at, end - at + 1);
        for (const char* word : words)
            if (l.find(word) != std::string::npos) {
                kept += l;
                break;
            }
    }
    return kept;
}
// Those about the pixels and frames: what a converter writes of its own. (A source of another
// class is checked against the Secondary Capture class its file takes, which asks other things of
// the attributes it copies.)
std::string pixelErrors(const std::string& errors) {
    return linesNaming(errors, {"Pixel", "Bits", "Samples", "Photometric", "Planar", "Rows", "Columns",
                                "Frame", "Padding", "LUT", "Functional", "Vector", "Transfer"});
}

// Every source under the image converter (grey of 8 and 16 bits and colour, at the source's size
// and scaled from an odd size) and the movie converter (two frames of the source's size): status
// 0 (350 already told when the source was set, where its syntax is one whose pixels this system
// does not read), the converter's syntax (the source's where it encodes it, else Explicit VR
// Little Endian), no padding value, ICC profile or colour space of the source's pixels and no
// functional groups of other frames, dcmdump and dciodvfy content (no pixel or frame error the
// source does not have itself, and none about the frames a class holds, whatever the source
// had), samples within their bits stored and equal to what was converted: the image's own
// samples, the movie's frames (baseline JPEG within what libjpeg-turbo loses on them through PIL).
TEST(ConvertRealSources, EveryPixelKindUnderBothConverters) {
    for (const char* tool : {"dcmcjpeg", "dcmcjpls", "dcmdjpeg", "gdcmconv"})
        if (!testsupport::haveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
    ScratchDir dir("render-real-sources");
    const std::string made = makeSources(dir);
    struct Output {
        std::string file, source, syntax, what;
        uint32_t imageFormat = 0; // 0: the movie
        bool sourceSized = false;
        int columns = 0, rows = 0;
        bool secondaryCapture = false;
    };
    std::vector<Output> outputs;
    int index = 0;
    for (const Source& s : kSources) {
        const std::string path = s.file[0] == '+' ? made + "/" + (s.file + 1) : pydicomFile(s.file);
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
        ASSERT_TRUE(tree && tree->qtObjIsValid()) << s.what;
        std::unique_ptr<KelvoDicomDataImagePixel> own(
            static_cast<KelvoDicomDataImagePixel*>(tree->getObjValue(0x0028)));
        const int columns = own ? own->getUSValueProperty(0x0011) : 0,
                  rows = own ? own->getUSValueProperty(0x0010) : 0;
        ASSERT_GT(columns * rows, 0) << s.what;
        const std::string syntax = s.syntax;
        const bool native =
            syntax == kExplicit || syntax == "1.2.840.10008.1.2" || syntax == "1.2.840.10008.1.2.2";
        const bool coded = syntax == "1.2.840.10008.1.2.4.50" || syntax == "1.2.840.10008.1.2.4.90";
        struct Run {
            uint32_t format;
            bool sourceSized;
        };
        const Run runs[] = {{Kelvo_Image::kGrey, true},    {Kelvo_Image::kGrey16, true}, {Kelvo_Image::kRGB, true},
                            {Kelvo_Image::kGrey16, false}, {Kelvo_Image::kRGB, false},   {0, true}};
        // Two frames of the source's size.
        TestMovie movie(2, int16_t(columns), int16_t(rows));
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(s.what) + (run.format ? ", image" : ", movie"));
            Output o;
            o.file = dir.file("out" + std::to_string(index++) + ".dcm");
            o.source = path;
            o.what = std::string(s.what) + (run.format ? ", image " + std::to_string(run.format) : ", movie");
            o.imageFormat = run.format;
            o.sourceSized = run.sourceSized;
            o.columns = columns;
            o.rows = rows;
            o.secondaryCapture = s.secondaryCapture;
            std::unique_ptr<KelvoDicomConverter> converter;
            std::unique_ptr<Kelvo_Image> image;
            if (run.format) {
                image = makeImage(run.format, run.sourceSized ? columns : 37, run.sourceSized ? rows : 23);
                converter = std::make_unique<KelvoDicomConvertImage>(image.get());
                o.syntax = native ? syntax : kExplicit;
            } else {
                converter = std::make_unique<KelvoDicomConvertMovie>(movie.wrapper.get());
                o.syntax = native || coded ? syntax : kExplicit;
            }
            converter->setDicomSource(tree.get());
            // Syntaxes whose pixels this system does not read say so when the source is set;
            // the file is written all the same, in a syntax that holds what it writes.
            const bool unread = syntax == "1.2.840.10008.1.2.4.51" || syntax == "1.2.840.10008.1.2.4.53" ||
                                syntax == "1.2.840.10008.1.2.4.55" || syntax == "1.2.840.10008.1.2.4.57" ||
                                syntax == "1.2.840.10008.1.2.4.80" || syntax == "1.2.840.10008.1.2.4.81";
            EXPECT_EQ(converter->Error(), unread ? 350 : 0);
            converter->convertToFile(o.file.c_str());
            ASSERT_EQ(converter->Error(), 0);
            dcmdump(o.file);
            const std::string added = convertertable::newErrors(o.file, path);
            EXPECT_EQ(pixelErrors(added), "") << o.what;
            // Nor any reference left naming what only the source's dropped groups referred to.
            EXPECT_EQ(linesNaming(added, {"ReferencedSeriesSequence"}), "") << o.what;
            // Whatever the source lacked itself: no frame count, functional group or palette that
            // the class of the file asks for is missing.
            EXPECT_EQ(linesNaming(dciodvfyErrors(o.file), {"Number of Frames", "Functional", "Palette"}), "")
                << o.what;
            outputs.push_back(o);
        }
    }
    // The compressed files are decoded by DCMTK or GDCM, and read as those decode them.
    std::vector<std::string> files;
    for (const Output& o : outputs)
        files.push_back(o.file);
    for (const Output& o : outputs)
        if (o.syntax == "1.2.840.10008.1.2.4.50" || o.syntax == "1.2.840.10008.1.2.4.90")
            files.push_back(convertertable::decodedForReading(o.file, o.syntax.c_str()));
    ASSERT_TRUE(convertertable::runPeerOnAll(dir, kReadPeer, files));
    size_t decoded = outputs.size();
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.what);
        auto v = testsupport::keyValues(testsupport::readFile(o.file + ".txt"));
        EXPECT_EQ(v["syntax"], o.syntax);
        EXPECT_EQ(v["padding"], "0");
        EXPECT_EQ(v["colourspace"], "0");
        EXPECT_TRUE(v["perframe"] == "-" || v["perframe"] == v["frames"]) << v["perframe"];
        EXPECT_EQ(v["frames"], o.imageFormat ? "1" : "2");
        // Pixel Presentation, where there is one, says what the samples are.
        const std::string presentation = v["presentation"];
        EXPECT_TRUE(presentation == "-" ||
                    presentation == (v["pixels"].rfind("MONOCHROME", 0) == 0 ? "MONOCHROME" : "TRUE_COLOR"))
            << presentation << " over " << v["pixels"];
        if (o.secondaryCapture) {
            EXPECT_EQ(v["sopclass"].rfind("1.2.840.10008.5.1.4.1.1.7", 0), 0u) << v["sopclass"];
            EXPECT_EQ(presentation, "-");
        }
        const bool compressed = o.syntax == "1.2.840.10008.1.2.4.50" || o.syntax == "1.2.840.10008.1.2.4.90";
        const std::string raw = compressed ? files[decoded] : o.file;
        if (compressed) {
            v = testsupport::keyValues(testsupport::readFile(files[decoded++] + ".txt"));
        }
        EXPECT_EQ(v["fits"], "1") << v["pixels"];
        const std::string samples = testsupport::readFile(raw + ".raw");
        if (o.imageFormat && o.sourceSized) {
            EXPECT_EQ(samples, expectedImageSamples(o.imageFormat, size_t(o.columns) * o.rows, v["pixels"]))
                << v["pixels"];
        } else if (!o.imageFormat && o.syntax == "1.2.840.10008.1.2.4.50") {
            // Within what libjpeg-turbo itself loses on these frames at the same settings.
            const std::string want = convertertable::expectedMovieSamples(2, o.columns, o.rows, v["pixels"]);
            const int components = v["pixels"].rfind("MONOCHROME", 0) == 0 ? 1 : 3;
            const convertertable::Loss codec = convertertable::jpegLoss(dir, want, 2, o.columns, o.rows, components);
            convertertable::expectSamples(samples, want, 1, codec.worst + 8, codec.mean * 1.05 + 0.1);
        } else if (!o.imageFormat) {
            EXPECT_EQ(samples, convertertable::expectedMovieSamples(2, o.columns, o.rows, v["pixels"]))
                << v["pixels"];
        }
    }
}

// Sources whose values are shown through a rescale, windows, lookup tables or an inverse
// presentation: CT_small's 12 bits kept over an intercept of -1024 with two windows and a sigmoid;
// MR_small's samples as 8 bits behind a modality LUT, a VOI LUT and an inverse presentation; a
// 3 x 3 RGB picture that says the same of its colours.
const char* kMakeShownSources = MAKE_SOURCES R"PY(
def lut(data):
    item = Dataset()
    item.LUTDescriptor = [256, 0, 8]
    item['LUTDescriptor'].VR = 'US'
    item.LUTData = [int(v) for v in data]
    item['LUTData'].VR = 'US'
    return item
ct = pydicom.dcmread(corpus + '/CT_small.dcm')
c = copy.deepcopy(ct)
c.BitsStored, c.HighBit, c.PixelRepresentation = 12, 11, 0
c.RescaleIntercept, c.RescaleSlope, c.RescaleType = -1024, 1, 'HU'
c.WindowCenter, c.WindowWidth, c.WindowCenterWidthExplanation = [40, 400], [400, 2000], ['SOFT', 'BONE']
c.VOILUTFunction = 'SIGMOID'
save(c, 'ct12.dcm', np.clip(ct.pixel_array.astype(np.int64) * 2, 0, 4095).astype(np.uint16))
a = mr.pixel_array.astype(np.int64)
m = copy.deepcopy(mr)
m.BitsAllocated, m.BitsStored, m.HighBit, m.PixelRepresentation = 8, 8, 7, 0
for k in ('WindowCenter', 'WindowWidth', 'SmallestImagePixelValue', 'LargestImagePixelValue'):
    if k in m: delattr(m, k)
modality = lut(255 - np.arange(256))
modality.ModalityLUTType = 'US'
m.ModalityLUTSequence = Sequence([modality])
m.VOILUTSequence = Sequence([lut(np.arange(256) // 4)])
m.PresentationLUTShape = 'INVERSE'
save(m, 'luts8.dcm', ((a - a.min()) * 255 // (a.max() - a.min())).astype(np.uint8))
r = pydicom.dcmread(corpus + '/SC_rgb_small_odd.dcm')
r.WindowCenter, r.WindowWidth, r.RescaleIntercept, r.RescaleSlope, r.RescaleType = 10, 20, 5, 2, 'US'
r.PresentationLUTShape = 'INVERSE'
save(r, 'rgbshown.dcm', r.pixel_array)
)PY";

// For each written file F: F.txt with what says how its values are shown, F.plain with its first
// frame as dcmj2pnm draws it and, for grey, F.window with it drawn through the file's first window.
const char* kShowPeer = R"PY(
import sys, subprocess, pydicom
def pnm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    return data[at + 1:]
def text(ds, key):
    return str(ds.get(key, '-')).replace(' ', '')
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    v = {'pixels': '%s %d %d %d' % (ds.PhotometricInterpretation, ds.SamplesPerPixel, ds.BitsAllocated,
                                    ds.BitsStored),
         'rescale': ' '.join(text(ds, k) for k in ('RescaleIntercept', 'RescaleSlope', 'RescaleType')),
         'window': ' '.join(text(ds, k) for k in ('WindowCenter', 'WindowWidth')),
         'luts': ' '.join(k for k in ('ModalityLUTSequence', 'VOILUTSequence', 'VOILUTFunction',
                                      'WindowCenterWidthExplanation') if k in ds) or '-',
         'shape': text(ds, 'PresentationLUTShape')}
    ways = [('plain', [])] + ([('window', ['+Wi', '1'])] if ds.SamplesPerPixel == 1 else [])
    for name, extra in ways:
        subprocess.run(['dcmj2pnm', '-q'] + extra + [path, path + '.pnm'], check=True)
        open(path + '.' + name, 'wb').write(pnm(path + '.pnm'))
    open(path + '.txt', 'w').write(''.join('%s=%s\n' % (k, v[k]) for k in v))
)PY";

// The picture an image of the source's size holds at 8 bits: sample k of pixel i, for a file of
// `samples` samples a pixel (grey from colour is the platform's luminance, 16 bits narrowed as
// v / 257 rounded).
uint8_t pictureOf(uint32_t format, size_t i, int k, int samples) {
    if (format == Kelvo_Image::kRGB)
        return samples == 1 ? greyOf(uint32_t(rgbAt(i, 0)) << 16 | uint32_t(rgbAt(i, 1)) << 8 | rgbAt(i, 2))
                            : rgbAt(i, k);
    if (format == Kelvo_Image::kGrey16) return uint8_t((uint32_t(grey16At(i)) * 255u + 32895u) >> 16);
    return grey8At(i);
}

// Whatever the source said of how its own values are shown (a rescale, windows, modality and VOI
// lookup tables, a sigmoid, an inverse presentation), every file shows the picture converted:
// dcmj2pnm draws it as it is (within one grey level where 16-bit samples come down to 8) and,
// through the file's own window, within one grey level; nothing that would show the samples
// otherwise is carried over, a rescale is the identity where there is one, and the window is
// the one over all the bits stored.
TEST(ConvertRealSources, FilesShowThePictureConverted) {
    if (!testsupport::haveCommand("dcmj2pnm")) GTEST_SKIP() << "dcmj2pnm is not installed";
    ScratchDir dir("render-shown-sources");
    const std::string folder = dir.path().string();
    int status = -1;
    const std::string said =
        testsupport::run("/usr/bin/python3 " + testsupport::writePeerScript(dir, kMakeShownSources) + " '" +
                             testsupport::pydicomTestFiles() + "' '" + folder + "' 2>&1",
                         &status);
    ASSERT_EQ(status, 0) << said;
    struct Output {
        std::string file, source, what;
        uint32_t imageFormat; // 0: the movie
        int columns, rows;
    };
    std::vector<Output> outputs;
    for (const char* name : {"MR_small.dcm", "CT_small.dcm", "+ct12.dcm", "+luts8.dcm", "+rgbshown.dcm"}) {
        const std::string path = name[0] == '+' ? folder + "/" + (name + 1) : pydicomFile(name);
        const convertertable::SizedSource source = convertertable::openSized(path);
        const auto& tree = source.tree;
        const int columns = source.columns, rows = source.rows;
        ASSERT_TRUE(tree && columns * rows > 0) << name;
        TestMovie movie(2, int16_t(columns), int16_t(rows));
        for (uint32_t format : {uint32_t(Kelvo_Image::kGrey), uint32_t(Kelvo_Image::kGrey16),
                                uint32_t(Kelvo_Image::kRGB), 0u}) {
            const std::string what =
                std::string(name) + (format ? ", image " + std::to_string(format) : ", movie");
            Output o{dir.file("shown" + std::to_string(outputs.size()) + ".dcm"),
                     path,
                     what,
                     format,
                     columns,
                     rows};
            SCOPED_TRACE(o.what);
            std::unique_ptr<Kelvo_Image> image;
            std::unique_ptr<KelvoDicomConverter> converter;
            if (format) {
                image = makeImage(format, columns, rows);
                converter = std::make_unique<KelvoDicomConvertImage>(image.get());
            } else {
                converter = std::make_unique<KelvoDicomConvertMovie>(movie.wrapper.get());
            }
            converter->setDicomSource(tree.get());
            converter->convertToFile(o.file.c_str());
            ASSERT_EQ(converter->Error(), 0);
            outputs.push_back(o);
        }
    }
    std::vector<std::string> files;
    for (const Output& o : outputs)
        files.push_back(o.file);
    ASSERT_TRUE(convertertable::runPeerOnAll(dir, kShowPeer, files));
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.what);
        auto v = testsupport::keyValues(testsupport::readFile(o.file + ".txt"));
        char photometric[32] = {};
        int samples = 0, allocated = 0, stored = 0;
        std::sscanf(v["pixels"].c_str(), "%31s %d %d %d", photometric, &samples, &allocated, &stored);
        ASSERT_TRUE(samples == 1 || samples == 3) << v["pixels"];
        EXPECT_EQ(v["luts"], "-");
        EXPECT_TRUE(v["shape"] == "-" || v["shape"] == "IDENTITY") << v["shape"];
        EXPECT_TRUE(v["rescale"] == "- - -" || v["rescale"].rfind("0 1 ", 0) == 0) << v["rescale"];
        if (samples == 1) {
            EXPECT_EQ(v["window"], std::to_string(1 << (stored - 1)) + " " + std::to_string(1 << stored));
        }
        std::string want;
        for (int y = 0; y < o.rows; ++y)
            for (int x = 0; x < o.columns; ++x)
                for (int k = 0; k < samples; ++k) {
                    const size_t i = size_t(y) * o.columns + x;
                    const uint32_t px = pixelOf(0, x, y);
                    want.push_back(char(o.imageFormat  ? pictureOf(o.imageFormat, i, k, samples)
                                        : samples == 1 ? greyOf(px)
                                                       : uint8_t(px >> (16 - 8 * k))));
                }
        // Samples of 16 bits come down to 8 as dcmj2pnm rounds them, which may be one level off
        // the platform's rounding.
        convertertable::expectSamples(testsupport::readFile(o.file + ".plain"), want, 1, stored > 8 ? 1 : 0,
                                      1.0);
        if (samples == 1)
            convertertable::expectSamples(testsupport::readFile(o.file + ".window"), want, 1, 1, 1.0);
        // What the file's class asks for of its pixels and of how they are shown is all there.
        EXPECT_EQ(
            linesNaming(convertertable::newErrors(o.file, o.source),
                        {"Pixel", "Bits", "Photometric", "Rescale", "Window", "LUT", "VOI", "Presentation"}),
            "");
    }
}

} // namespace
