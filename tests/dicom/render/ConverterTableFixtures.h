// What the converter tables share: a Secondary Capture source made by pydicom for each case, the
// batch reader that gives every written file's attributes and samples through pydicom (its numpy
// handler pinned), the independent decoders of the compressed files, and the comparison of samples
// against a peer's decode.
#pragma once

#include "ConverterFixtures.h"
#include "KelvoImage.h"

#include <filesystem>
#include <map>
#include <set>

namespace convertertable {

using testsupport::ScratchDir;

// Writes a dciodvfy-clean Secondary Capture file (explicit VR little endian, pixels of zeros)
// whose image-pixel group says ROWS x COLUMNS, PHOTOMETRIC and BITS; with a sixth argument, the
// image group also says whether annotation is burned in, rescales and names a presentation LUT,
// and the source says its frames were 40 ms apart; with "cine", the source says its frames were
// 125 ms apart and gives that as its cine and display rates too.
inline const char* kSourcePeer = R"PY(
import sys, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
path, rows, cols, photometric, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyDate, ds.StudyTime, ds.AccessionNumber = '20240131', '101500', 'A17'
ds.Modality, ds.ConversionType, ds.ReferringPhysicianName = 'OT', 'WSD', ''
ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = 'Peer^Source', 'P-17', '', 'O'
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.StudyID, ds.SeriesNumber, ds.InstanceNumber = 'S1', '3', '7'
ds.PatientOrientation, ds.Laterality = '', ''
colour = photometric != 'MONOCHROME2'
if 'cine' in sys.argv[6:]:
    ds.FrameTime, ds.CineRate, ds.RecommendedDisplayFrameRate = '125', '8', '8'
if 'extras' in sys.argv[6:]:
    # What a source's image group may carry beyond the pixels' shape.
    ds.BurnedInAnnotation, ds.LossyImageCompression = 'NO', '00'
    ds.RescaleIntercept, ds.RescaleSlope, ds.RescaleType = '0', '1', 'US'
    ds.PresentationLUTShape = 'IDENTITY'
    ds.FrameTime = '40'
ds.SamplesPerPixel = 3 if colour else 1
if colour: ds.PlanarConfiguration = 1 if photometric == 'YBR_FULL' else 0
ds.PhotometricInterpretation = photometric
ds.Rows, ds.Columns = rows, cols
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
n = rows * cols * ds.SamplesPerPixel * bits // 8
ds.PixelData = bytes(n + n % 2)
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(path, write_like_original=False)
)PY";

// For each written file F: F.txt with its attributes (key=value) and, when its pixels are raw,
// F.raw with its samples in host order, frame after frame. The reader is pydicom's numpy handler
// alone: compressed files are decoded by DCMTK or GDCM first. The file must have its preamble
// and file meta information (no force).
inline const char* kReadPeer = R"PY(
import sys, pydicom, numpy as np
import pydicom.config
from pydicom.pixel_data_handlers import numpy_handler
pydicom.config.pixel_data_handlers = [numpy_handler]
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    v = {}
    v['sopclass'] = ds.SOPClassUID
    v['metaclass'] = ds.file_meta.MediaStorageSOPClassUID
    v['uid'] = ds.SOPInstanceUID
    v['metauid'] = ds.file_meta.MediaStorageSOPInstanceUID
    v['study'], v['series'] = ds.StudyInstanceUID, ds.SeriesInstanceUID
    v['frames'] = int(ds.get('NumberOfFrames', 1))
    v['frametime'] = repr(float(ds.FrameTime)) if 'FrameTime' in ds else '-'
    v['cinerate'] = str(ds.CineRate) if 'CineRate' in ds else '-'
    v['displayrate'] = str(ds.RecommendedDisplayFrameRate) if 'RecommendedDisplayFrameRate' in ds else '-'
    v['pixels'] = '%s %d %d %d %d' % (ds.PhotometricInterpretation, ds.SamplesPerPixel, ds.BitsAllocated,
                                      ds.BitsStored, ds.HighBit)
    v['size'] = '%dx%d' % (ds.Columns, ds.Rows)
    open(path + '.txt', 'w').write(''.join('%s=%s\n' % (k, v[k]) for k in v))
    if ds.file_meta.TransferSyntaxUID.is_compressed: continue
    a = ds.pixel_array
    a = a.astype(a.dtype.newbyteorder('='))
    open(path + '.raw', 'wb').write(np.ascontiguousarray(a).tobytes())
)PY";

inline std::string sourceFile(const ScratchDir& dir, const std::string& name, int rows, int cols, bool colour,
                              int bits, const char* photometric = nullptr, bool cine = false) {
    const std::string script = testsupport::writePeerScript(dir, kSourcePeer);
    const std::string path = dir.file(name);
    int status = -1;
    const std::string said = testsupport::run(
        "/usr/bin/python3 " + script + " '" + path + "' " + std::to_string(rows) + " " +
            std::to_string(cols) + " " +
            (photometric ? photometric
             : colour    ? "RGB"
                         : "MONOCHROME2") +
            " " + std::to_string(bits) + (photometric ? " extras" : "") + (cine ? " cine" : "") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << said;
    return path;
}

// A source file as a tree, and the size of its frames (0 x 0 where its image pixel group gives
// none).
struct SizedSource {
    std::unique_ptr<KelvoDicomDataTree> tree;
    int columns = 0, rows = 0;
};
inline SizedSource openSized(const std::string& path) {
    SizedSource s;
    s.tree.reset(KelvoDicomDataTree::openFile(path.c_str()));
    EXPECT_TRUE(s.tree && s.tree->qtObjIsValid()) << path;
    if (!s.tree) return s;
    std::unique_ptr<Kelvo_QTObj> own(s.tree->getObjValue(0x0028));
    if (own && own->isA("KelvoDicomDataImagePixel")) {
        auto* pixels = static_cast<KelvoDicomDataImagePixel*>(own.get());
        s.columns = pixels->getUSValueProperty(0x0011);
        s.rows = pixels->getUSValueProperty(0x0010);
    }
    return s;
}

// The source as a tree, its header naming `syntax`.
inline std::unique_ptr<KelvoDicomDataTree> sourceTree(const std::string& path, const char* syntax) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    EXPECT_TRUE(tree && tree->qtObjIsValid()) << path;
    if (!tree) return tree;
    KelvoDicomDataHeader* header = tree->Header();
    header->XFerSyntax(syntax);
    tree->Header(header);
    delete header;
    return tree;
}

// A file as the peers read it: its attributes and its samples.
struct ReadBack {
    std::map<std::string, std::string> values;
    std::string samples;
};

// A compressed file decoded by DCMTK (baseline JPEG, colour to RGB) or GDCM (JPEG 2000) into a raw
// file beside it, which is then what the reader reads; a raw file is read as it is.
inline std::string decodedForReading(const std::string& file, const char* syntax) {
    const std::string uid = syntax;
    std::string command;
    if (uid == "1.2.840.10008.1.2.4.50")
        command = "dcmdjpeg '" + file + "' '" + file + ".dec.dcm'";
    else if (uid == "1.2.840.10008.1.2.4.90")
        command = "gdcmconv --raw '" + file + "' '" + file + ".dec.dcm'";
    else
        return file;
    int status = -1;
    const std::string said = testsupport::run(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    return file + ".dec.dcm";
}

// Runs the peer script once over all the files; whether it succeeded.
inline bool runPeerOnAll(const ScratchDir& dir, const char* peer, const std::vector<std::string>& files) {
    const std::string script = testsupport::writePeerScript(dir, peer);
    std::string arguments;
    for (const std::string& f : files)
        arguments += " '" + f + "'";
    int status = -1;
    const std::string said = testsupport::run("/usr/bin/python3 " + script + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    return status == 0;
}

// Reads every file with one run of the reader.
inline std::vector<ReadBack> readAll(const ScratchDir& dir, const std::vector<std::string>& files) {
    runPeerOnAll(dir, kReadPeer, files);
    std::vector<ReadBack> out;
    for (const std::string& f : files)
        out.push_back(
            {testsupport::keyValues(testsupport::readFile(f + ".txt")), testsupport::readFile(f + ".raw")});
    return out;
}

// For each JPEG 2000 file F: F.opj with OpenJPEG's own decode (opj_decompress, fragment by
// fragment) and, where Pillow has a mode for the samples (not 16-bit colour), F.pil with pydicom's
// decode through its Pillow handler alone; samples in host order, frame after frame.
inline const char* kJPEG2000Peer = R"PY(
import sys, subprocess, tempfile, os, numpy as np
import pydicom, pydicom.config
from pydicom.encaps import generate_pixel_data_frame
from pydicom.pixel_data_handlers import pillow_handler
pydicom.config.pixel_data_handlers = [pillow_handler]
def pnm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at)
            continue
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    top = int(fields[3])
    return np.frombuffer(data[at + 1:], '>u2' if top > 255 else 'u1')
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    frames = int(ds.get('NumberOfFrames', 1))
    out = []
    with tempfile.TemporaryDirectory() as work:
        for i, frame in enumerate(generate_pixel_data_frame(ds.PixelData, frames)):
            j2k, decoded = os.path.join(work, '%d.j2k' % i), os.path.join(work, '%d.pnm' % i)
            open(j2k, 'wb').write(frame)
            subprocess.run(['opj_decompress', '-quiet', '-i', j2k, '-o', decoded], check=True,
                           stdout=subprocess.DEVNULL)
            out.append(pnm(decoded))
    a = np.concatenate(out)
    open(path + '.opj', 'wb').write(a.astype(a.dtype.newbyteorder('=')).tobytes())
    if ds.SamplesPerPixel == 3 and ds.BitsAllocated > 8: continue
    a = ds.pixel_array
    open(path + '.pil', 'wb').write(np.ascontiguousarray(a.astype(a.dtype.newbyteorder('='))).tobytes())
)PY";

// OpenJPEG's, pydicom's (Pillow handler) and GDCM's (gdcmraw) decodes of the JPEG 2000 file:
// whichever of them a peer can make, in host order.
struct JPEG2000Decodes {
    std::string openjpeg, pillow, gdcm;
};
inline std::vector<JPEG2000Decodes> decodeJPEG2000(const ScratchDir& dir,
                                                   const std::vector<std::string>& files) {
    std::vector<JPEG2000Decodes> out;
    if (files.empty()) return out;
    const std::string script = testsupport::writePeerScript(dir, kJPEG2000Peer);
    std::string arguments;
    for (const std::string& f : files)
        arguments += " '" + f + "'";
    int status = -1;
    std::string said = testsupport::run("/usr/bin/python3 " + script + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    for (const std::string& f : files) {
        said = testsupport::run("gdcmraw -P -i '" + f + "' -o '" + f + ".gdcm' 2>&1", &status);
        EXPECT_EQ(status, 0) << said;
        out.push_back(
            {testsupport::readFile(f + ".opj"),
             std::filesystem::exists(f + ".pil") ? testsupport::readFile(f + ".pil") : std::string(),
             testsupport::readFile(f + ".gdcm")});
    }
    return out;
}

// The errors dciodvfy finds in `file` that it does not find in `source`.
inline std::string newErrors(const std::string& file, const std::string& source) {
    const std::string before = convertertest::dciodvfyErrors(source);
    const std::string after = convertertest::dciodvfyErrors(file);
    std::string added;
    for (size_t at = 0, end; (end = after.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string l = after.substr(at, end - at + 1);
        if (before.find(l) == std::string::npos) added += l;
    }
    return added;
}

// What dciodvfy and gdcminfo say against the file: empty when both are content.
inline std::string checkersSay(const std::string& file) {
    std::string said = convertertest::dciodvfyErrors(file);
    int status = -1;
    const std::string info = testsupport::run("gdcminfo '" + file + "' 2>&1", &status);
    if (status != 0) said += "gdcminfo: " + info;
    return said;
}

// Compares samples (8- or 16-bit, host order) with a peer's: exactly when `worstAllowed` is 0,
// else within the worst and mean differences of a lossy codec.
inline void expectSamples(const std::string& got, const std::string& want, int bytes, int worstAllowed,
                          double meanAllowed) {
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    const size_t n = want.size() / size_t(bytes);
    int worst = 0;
    double total = 0;
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
        int a = 0, b = 0;
        if (bytes == 2) {
            uint16_t x = 0, y = 0;
            std::memcpy(&x, got.data() + 2 * i, 2);
            std::memcpy(&y, want.data() + 2 * i, 2);
            a = x, b = y;
        } else {
            a = uint8_t(got[i]), b = uint8_t(want[i]);
        }
        const int d = std::abs(a - b);
        if (d > 0 && first == n) first = i;
        worst = std::max(worst, d);
        total += d;
    }
    EXPECT_LE(worst, worstAllowed) << "first difference at sample " << first << " of " << n;
    EXPECT_LE(total / double(n), meanAllowed);
}

// The loss of baseline JPEG at the converter's quality (75, Y at full resolution and chroma at
// half in both directions, as libjpeg's defaults) on the given 8-bit frames, as PIL's
// libjpeg-turbo gives it: the mean and worst differences that a file of those frames may show.
inline const char* kJPEGLossPeer = R"PY(
import sys, io, numpy as np
from PIL import Image
path, frames, w, h, c = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
a = np.frombuffer(open(path, 'rb').read(), np.uint8).reshape(frames, h, w, c)
total, worst = 0.0, 0
for f in a:
    src = f if c == 3 else f[..., 0]
    b = io.BytesIO()
    Image.fromarray(src).save(b, 'JPEG', quality=75, subsampling=2)
    d = np.asarray(Image.open(io.BytesIO(b.getvalue()))).astype(int)
    e = np.abs(d - src.astype(int))
    total += e.mean()
    worst = max(worst, int(e.max()))
print(total / frames, worst)
)PY";

struct Loss {
    double mean = 0;
    int worst = 0;
};
inline Loss jpegLoss(const ScratchDir& dir, const std::string& samples, int frames, int width, int height,
                     int components) {
    const std::string script = testsupport::writePeerScript(dir, kJPEGLossPeer);
    const std::string path = dir.file("jpeg-loss.raw");
    testsupport::writeFile(path, samples);
    int status = -1;
    const std::string said = testsupport::run(
        "/usr/bin/python3 " + script + " '" + path + "' " + std::to_string(frames) + " " +
            std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(components) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << said;
    Loss loss;
    char* end = nullptr;
    loss.mean = std::strtod(said.c_str(), &end);
    loss.worst = int(std::strtol(end, nullptr, 10));
    return loss;
}

// The samples of the test movie's first `frames` frames drawn at their own size, as the file
// describes them ("PHOTOMETRIC SAMPLES ALLOCATED STORED ..."): grey or the movie's red, green and
// blue, 16 bits as v x 257, moved down into the bits stored; host order.
inline std::string expectedMovieSamples(int frames, int columns, int rows, const std::string& pixels) {
    char photometric[32] = {};
    int samples = 0, allocated = 0, stored = 0;
    std::sscanf(pixels.c_str(), "%31s %d %d %d", photometric, &samples, &allocated, &stored);
    std::string out;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                for (int k = 0; k < samples; ++k) {
                    const uint32_t px = convertertest::pixelOf(f, x, y);
                    uint32_t v = samples == 1 ? convertertest::greyOf(px) : (px >> (16 - 8 * k)) & 0xFF;
                    v = (v * (allocated == 16 ? 257u : 1u)) >> (allocated - stored);
                    if (allocated == 16)
                        out.append(reinterpret_cast<const char*>(&v), 2); // little-endian host
                    else
                        out.push_back(char(uint8_t(v)));
                }
    return out;
}

// The data sources: grey of 8 and 16 bits and RGB, each as large as `columns` x `rows`.
inline uint8_t grey8At(size_t i) {
    return uint8_t(i * 7 + i / 61);
}
inline uint16_t grey16At(size_t i) {
    return uint16_t(i * 2654435761u >> 7);
}
inline uint8_t rgbAt(size_t i, int k) {
    return uint8_t(i * (3 + 2 * k) + 40 * k);
}
inline std::unique_ptr<Kelvo_Image> makeImage(uint32_t format, int columns, int rows) {
    const size_t n = size_t(columns) * rows;
    Kelvo_Size size(columns, rows);
    if (format == Kelvo_Image::kGrey16) {
        std::vector<uint16_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = grey16At(i);
        return std::make_unique<Kelvo_Image16BitGrey>(size, v.data());
    }
    if (format == Kelvo_Image::kRGB) {
        std::vector<uint8_t> v(n * 3);
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                v[i * 3 + k] = rgbAt(i, k);
        return std::make_unique<Kelvo_ImageRGB>(size, v.data());
    }
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = grey8At(i);
    return std::make_unique<Kelvo_Image8BitGrey>(size, v.data());
}

// 16-bit samples (host order) as the platform takes them to 8 bits: rounded v / 257.
inline std::string to8Bits(const std::string& wide) {
    std::string out(wide.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        uint16_t v = 0;
        std::memcpy(&v, wide.data() + 2 * i, 2);
        out[i] = char(uint8_t((uint32_t(v) * 255u + 32895u) >> 16));
    }
    return out;
}

} // namespace convertertable
