// Pixels in the forms real archives hold them: files made here with pydicom and pydicom's own
// CT_small and MR_small, re-encoded by GDCM (gdcmconv --rle, --jpeg, --jpeg --lossy, --j2k, --j2k
// --lossy at several rates and qualities, --split into small fragments) and DCMTK (dcmcrle,
// dcmcjpeg, dcmconv +tb). Every sample of each rendering is compared (none left out): with
// dcmj2pnm's picture where DCMTK decodes the form and sees the same elements, else with an
// independent decode (the source, or GDCM's own gdcmconv --raw) read by pydicom and windowed in
// numpy by the linear VOI function; colour equals pydicom's RGB. Lossy frames are never darker
// than GDCM's decode of the same codestreams by more than a level. Standard elements that GDCM
// writes as UN (rescale, window) and that a tool without a dictionary leaves as UN (Bits Stored,
// Photometric Interpretation too) are read, dumped and rendered as their typed forms, and
// fractional slopes keep their fractions in raw values and statistics.
#include "KelvoCoreObjectsRange.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoCoreObjectsTypes.h"
#include "KelvoImageDescriptors.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PlatformClock.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes the sources, then (after the conversions below) "refs" writes for every case of
// manifest.tsv its reference picture NAME.ref (grey: rows x columns bytes; colour: R, G, B) from
// the decode named in the manifest, and the modality values NAME.modality (doubles) of grey
// frames.
const char* const kScript = SYLMARK_PYDICOM_PINNED R"PY(
import sys, os, warnings
warnings.filterwarnings('ignore')
import numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid
from pydicom.pixel_data_handlers.util import convert_color_space
out, corpus = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else 'make'

def new_ds(rows, cols, photometric, alloc, stored, signed, samples=1, syntax=ExplicitVRLittleEndian):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset(); ds.file_meta = meta
    ds.is_little_endian = True; ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'; ds.PatientName = 'Archive^Forms'
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = samples; ds.PhotometricInterpretation = photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = alloc, stored, stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if samples > 1: ds.PlanarConfiguration = 0
    return ds

def window(x, c, w):
    if w <= 1:
        y = np.where(x <= c - 0.5, 0.0, 255.0)
    else:
        y = ((x - (c - 0.5)) / (w - 1) + 0.5) * 255.0
        y = np.where(x <= c - 0.5 - (w - 1) / 2, 0.0, np.where(x > c - 0.5 + (w - 1) / 2, 255.0, y))
    return np.clip(np.floor(y), 0, 255).astype(np.uint8)

if mode == 'relabel':
    # The same codestreams under another Photometric Interpretation (YBR_RCT / YBR_ICT, as
    # other writers label colour JPEG 2000 whose codestream holds the colour transform).
    ds = pydicom.dcmread(sys.argv[4])
    ds.PhotometricInterpretation = sys.argv[6]
    ds.save_as(sys.argv[5])
    sys.exit(0)

if mode == 'make':
    # A CT of odd sides in implicit VR with a fractional slope and window: GDCM writes its
    # rescale and window back as UN.
    rows, cols = 67, 91
    y, x = np.mgrid[0:rows, 0:cols]
    ct = ((x * 37 + y * 53 + np.random.RandomState(3).randint(0, 900, (rows, cols))) % 4096).astype('<i2') - 1000
    ds = new_ds(rows, cols, 'MONOCHROME2', 16, 16, True, syntax=ImplicitVRLittleEndian)
    ds.RescaleSlope, ds.RescaleIntercept = '0.25', '-1024.5'
    ds.WindowCenter, ds.WindowWidth = '-290.25', '350.5'
    ds.PixelData = ct.tobytes()
    ds.save_as(os.path.join(out, 'ct_implicit.dcm'), write_like_original=False)
    # 12 bits in 16 under a slope of 0.0025 (a parametric map's), MONOCHROME1: Bits Stored,
    # Photometric Interpretation, slope, intercept and window all stored as UN by hand.
    pm = ((x * 97 + y * 41) % 4096).astype('<u2') | 0xF000  # bits above High Bit are no value
    ds = new_ds(rows, cols, 'MONOCHROME1', 16, 12, False)
    del ds.BitsStored, ds.PhotometricInterpretation
    pydicom.config.replace_un_with_known_vr = False
    for tag, text in ((0x00280101, None), (0x00280004, b'MONOCHROME1 '), (0x00281053, b'0.0025'),
                      (0x00281052, b'-0.125'), (0x00281050, b'2 '), (0x00281051, b'4 ')):
        ds.add_new(tag, 'UN', text if text is not None else (12).to_bytes(2, 'little'))
    # A word whose VR follows Pixel Representation, and an FD value of 12 bytes, which holds no
    # whole number of doubles and stays UN bytes.
    ds.add_new(0x00280106, 'UN', (3).to_bytes(2, 'little'))
    ds.add_new(0x00189087, 'UN', bytes(range(12)))
    ds.PixelData = pm.tobytes()
    ds.save_as(os.path.join(out, 'pm_un.dcm'), write_like_original=False)
    pydicom.config.replace_un_with_known_vr = True
    # 8-bit grey of odd width stored as OW (DCMTK writes it so in big endian), and 12-bit grey
    # for JPEG 2000 lossy.
    g8 = ((x * 7 + y * 11) % 256).astype(np.uint8)
    ds = new_ds(rows, cols + 1, 'MONOCHROME2', 8, 8, False)
    ds.PixelData = np.concatenate([g8, g8[:, :1]], axis=1).tobytes()
    ds['PixelData'].VR = 'OW'
    ds.save_as(os.path.join(out, 'g8_ow.dcm'), write_like_original=False)
    # Three 8-bit frames of odd width, stored as OW: the second and third start within a word.
    ds = new_ds(rows, cols, 'MONOCHROME2', 8, 8, False)
    ds.NumberOfFrames = 3
    ds.PixelData = np.stack([g8, 255 - g8, g8 // 2]).tobytes() + b'\0'
    ds['PixelData'].VR = 'OW'
    ds.save_as(os.path.join(out, 'g8_ow_frames.dcm'), write_like_original=False)
    # An 8-bit grey picture for JPEG baseline.
    ds = new_ds(rows, cols + 1, 'MONOCHROME2', 8, 8, False)
    ds.PixelData = np.concatenate([g8, g8[:, :1]], axis=1).tobytes()
    ds.save_as(os.path.join(out, 'g8.dcm'), write_like_original=False)
    g12 = (2048 + 2047 * np.sin(x / 5.0) * np.cos(y / 7.0)).astype('<u2')
    g12[::9, ::5] = 4095  # bright spikes a lossy codec overshoots
    ds = new_ds(rows, cols, 'MONOCHROME2', 16, 12, False)
    ds.PixelData = g12.tobytes()
    ds.save_as(os.path.join(out, 'g12.dcm'), write_like_original=False)
    # Colour: RGB, and the same picture as YBR_FULL (an even frame: GDCM's RLE coder takes no
    # padded one).
    cols -= 1
    y, x = np.mgrid[0:rows, 0:cols]
    rgb = np.stack([(x * 3 + y) % 256, (y * 5 + 7) % 256, (x * y) % 256], axis=-1).astype(np.uint8)
    ds = new_ds(rows, cols, 'RGB', 8, 8, False, 3)
    ds.PixelData = rgb.tobytes()
    ds.save_as(os.path.join(out, 'rgb.dcm'), write_like_original=False)
    ds = new_ds(rows, cols, 'RGB', 8, 8, False, 3)
    ds.PlanarConfiguration = 1
    ds.PixelData = np.moveaxis(rgb, -1, 0).tobytes()
    ds.save_as(os.path.join(out, 'rgb_planar.dcm'), write_like_original=False)
    ds = new_ds(rows, cols, 'YBR_FULL', 8, 8, False, 3)
    ds.PixelData = convert_color_space(rgb, 'RGB', 'YBR_FULL').tobytes()
    ds.save_as(os.path.join(out, 'ybr.dcm'), write_like_original=False)
    sys.exit(0)

# refs: one line a case: name, file, reference decode, kind.
lines = []
for line in open(os.path.join(out, 'cases.tsv')).read().split('\n'):
    if not line: continue
    name, path, ref, kind = line.split('\t')
    if kind == 'bytes':
        # 8-bit grey, shown by value: dcmj2pnm's picture is the reference (made by the test).
        lines.append('\t'.join([name, path, '-', kind]))
        continue
    ds = pydicom.dcmread(ref if ref.startswith('/') else os.path.join(out, ref))
    arr = ds.pixel_array
    if int(ds.get('NumberOfFrames', 1) or 1) > 1:
        arr = arr[0]
    if kind.startswith('colour'):
        if str(ds.PhotometricInterpretation).startswith('YBR'):
            arr = convert_color_space(arr, 'YBR_FULL', 'RGB')
        open(os.path.join(out, name + '.ref'), 'wb').write(np.ascontiguousarray(arr, np.uint8).tobytes())
        lines.append('\t'.join([name, path, '-', kind]))
        continue
    if int(ds.BitsAllocated) == 8:
        # 8-bit grey is shown by value, never windowed.
        lines.append('\t'.join([name, path, '-', kind]))
        continue
    bits = int(ds.BitsStored)
    signed = int(ds.PixelRepresentation) == 1
    raw = arr.astype(np.int64) & ((1 << bits) - 1)
    if signed:
        raw = np.where(raw >= 1 << (bits - 1), raw - (1 << bits), raw)
    x = raw.astype(np.float64) * float(ds.get('RescaleSlope', 1)) + float(ds.get('RescaleIntercept', 0))
    lo, hi = float(x.min()), float(x.max())
    c, w = (lo + hi) / 2, (hi - lo) * 0.8
    pic = window(x, c, w)
    if str(ds.PhotometricInterpretation) == 'MONOCHROME1':
        pic = 255 - pic
    open(os.path.join(out, name + '.ref'), 'wb').write(np.ascontiguousarray(pic).tobytes())
    open(os.path.join(out, name + '.modality'), 'wb').write(np.ascontiguousarray(x, '<f8').tobytes())
    lines.append('\t'.join([name, path, '%r,%r' % (c, w), kind]))
open(os.path.join(out, 'manifest.tsv'), 'w').write('\n'.join(lines) + '\n')
)PY";

// name, file rendered, the file decoded for the reference, kind: grey (windowed in numpy over
// the reference's modality values), dcmtk (dcmj2pnm's picture under the same window), bytes
// (8-bit grey beside dcmj2pnm), colour (pydicom's RGB), lossy and colour-lossy (beside GDCM's
// decode of the same codestreams, never darker by more than a level). "@C/" is pydicom's corpus.
const char* const kCases = "ct_rle\tct_rle.dcm\tct_implicit.dcm\tgrey\n"
                           "ct_raw_un\tct_raw_un.dcm\tct_implicit.dcm\tgrey\n"
                           "ct_jpeg_lossless\tct_jpll.dcm\tct_implicit.dcm\tgrey\n"
                           "ct_j2k\tct_j2k.dcm\tct_implicit.dcm\tgrey\n"
                           "pm_un\tpm_un.dcm\tpm_un.dcm\tgrey\n"
                           "pm_un_be\tpm_un_be.dcm\tpm_un.dcm\tgrey\n"
                           "pm_un_rle\tpm_un_rle.dcm\tpm_un.dcm\tgrey\n"
                           "g12_j2k\tg12_j2k.dcm\tg12.dcm\tgrey\n"
                           "g12_j2k_lossy\tg12_j2kl.dcm\tg12_j2kl_raw.dcm\tlossy\n"
                           "g8_ow_be\tg8_ow_be.dcm\t-\tbytes\n"
                           "g8_ow_frames_be\tg8_ow_frames_be.dcm\t-\tbytes\n"
                           "g8_jpeg_baseline\tg8_jpeg.dcm\t-\tbytes\n"
                           "ct_small_gdcm_rle\tct_small_rle.dcm\t@C/CT_small.dcm\tdcmtk\n"
                           "ct_small_gdcm_jpeg_lossless\tct_small_jpll.dcm\t@C/CT_small.dcm\tdcmtk\n"
                           "ct_small_gdcm_jpeg_fragments\tct_small_jpll_split.dcm\t@C/CT_small.dcm\tdcmtk\n"
                           "ct_small_gdcm_j2k_fragments\tct_small_j2k_split.dcm\t@C/CT_small.dcm\tgrey\n"
                           "ct_small_gdcm_j2k_r5\tct_small_j2k_r5.dcm\tct_small_j2k_r5_raw.dcm\tlossy\n"
                           "ct_small_gdcm_j2k_r20\tct_small_j2k_r20.dcm\tct_small_j2k_r20_raw.dcm\tlossy\n"
                           "ct_small_gdcm_j2k_r60\tct_small_j2k_r60.dcm\tct_small_j2k_r60_raw.dcm\tlossy\n"
                           "mr_small_dcmcrle\tmr_small_rle.dcm\t@C/MR_small.dcm\tdcmtk\n"
                           "mr_small_dcmcjpeg\tmr_small_jpll.dcm\t@C/MR_small.dcm\tdcmtk\n"
                           "mr_small_gdcm_j2k_q40\tmr_small_j2k_q40.dcm\tmr_small_j2k_q40_raw.dcm\tlossy\n"
                           "rgb_gdcm_rle\trgb_gdcm_rle.dcm\trgb.dcm\tcolour\n"
                           "rgb_dcmcrle_planar\trgb_planar_rle.dcm\trgb.dcm\tcolour\n"
                           "rgb_j2k\trgb_j2k.dcm\trgb.dcm\tcolour\n"
                           "rgb_j2k_as_rct\trgb_j2k_rct.dcm\trgb.dcm\tcolour\n"
                           "rgb_j2k_lossy_as_ict\trgb_j2kl_ict.dcm\trgb_j2kl_raw.dcm\tcolour-lossy\n"
                           "ybr_j2k\tybr_j2k.dcm\tybr.dcm\tcolour\n"
                           "ybr_j2k_lossy\tybr_j2kl.dcm\tybr_j2kl_raw.dcm\tcolour-lossy\n"
                           "ybr_rle\tybr_rle.dcm\tybr.dcm\tcolour\n";

// One line of manifest.tsv: the case's name, the file to render and its kind. The manifest gives
// "c,w" only for cases the refs step windowed in numpy, and then windowed is set and the
// presentation draws under that same centre and width.
struct Case {
    std::string name, path, kind;
    bool windowed = false;
    double centre = 0, width = 0;
};

// Makes the folder once for the process: the sources, then every conversion, then the references,
// then the cases parsed from the manifest the refs step wrote. Each step reads files an earlier
// step wrote, so the order cannot change.
class Fixtures : public PeerFixtures<Fixtures> {
  public:
    // Stays empty when any step of the constructor reported a problem.
    const std::vector<Case>& cases() const { return cases_; }

  private:
    // The constructor is private, so PeerFixtures must be a friend to build the single instance.
    friend PeerFixtures<Fixtures>;
    // The later relabel and refs steps run this same script again as '@/make.py', with a third
    // argument naming the mode; without one the script makes the sources.
    Fixtures() : PeerFixtures("presentation-archive-forms") {
        // Every tool that the conversions and the dcmtk and bytes kinds call.
        require({"gdcmconv", "dcmconv", "dcmcrle", "dcmcjpeg", "dcmj2pnm"});
        runScript(kScript, "the sources could not be made");
        // pydicom's own test files, which hold CT_small.dcm and MR_small.dcm.
        const std::string corpus = testsupport::pydicomTestFiles();
        // The paths are single-quoted because the commands pass through a shell.
        const std::string ct = "'" + corpus + "/CT_small.dcm'", mr = "'" + corpus + "/MR_small.dcm'";
        // GDCM's lossy coders print a warning on their standard output.
        const std::string quiet = " >/dev/null";
        // The arguments are the folder, the corpus, the mode, then the source, the target and the
        // new Photometric Interpretation (the script's argv 4, 5 and 6).
        const std::string relabel = "/usr/bin/python3 '@/make.py' '@/' '" + corpus + "' relabel ";
        // Run in order. Each --raw decode, --split and relabel reads a file an earlier command
        // wrote, and the --raw decodes of lossy files become the lossy cases' references.
        runEach({"gdcmconv --rle '@/ct_implicit.dcm' '@/ct_rle.dcm'",
                 "gdcmconv --raw '@/ct_rle.dcm' '@/ct_raw_un.dcm'",
                 "gdcmconv --jpeg '@/ct_implicit.dcm' '@/ct_jpll.dcm'",
                 "gdcmconv --j2k '@/ct_implicit.dcm' '@/ct_j2k.dcm'",
                 "dcmconv +tb '@/pm_un.dcm' '@/pm_un_be.dcm'",
                 "gdcmconv --rle '@/pm_un.dcm' '@/pm_un_rle.dcm'",
                 "gdcmconv --j2k '@/g12.dcm' '@/g12_j2k.dcm'",
                 "gdcmconv --j2k --lossy -q 60 '@/g12.dcm' '@/g12_j2kl.dcm'" + quiet,
                 "gdcmconv --raw '@/g12_j2kl.dcm' '@/g12_j2kl_raw.dcm'",
                 "dcmconv +tb '@/g8_ow.dcm' '@/g8_ow_be.dcm'",
                 "dcmconv +tb '@/g8_ow_frames.dcm' '@/g8_ow_frames_be.dcm'",
                 "gdcmconv --jpeg --lossy '@/g8.dcm' '@/g8_jpeg.dcm'" + quiet,
                 "gdcmconv --rle " + ct + " '@/ct_small_rle.dcm'",
                 "gdcmconv --jpeg " + ct + " '@/ct_small_jpll.dcm'",
                 "gdcmconv --split 1000 '@/ct_small_jpll.dcm' '@/ct_small_jpll_split.dcm'",
                 "gdcmconv --j2k " + ct + " '@/ct_small_j2k.dcm'",
                 "gdcmconv --split 700 '@/ct_small_j2k.dcm' '@/ct_small_j2k_split.dcm'",
                 "gdcmconv --j2k --lossy -r 5 " + ct + " '@/ct_small_j2k_r5.dcm'" + quiet,
                 "gdcmconv --raw '@/ct_small_j2k_r5.dcm' '@/ct_small_j2k_r5_raw.dcm'",
                 "gdcmconv --j2k --lossy -r 20 " + ct + " '@/ct_small_j2k_r20.dcm'" + quiet,
                 "gdcmconv --raw '@/ct_small_j2k_r20.dcm' '@/ct_small_j2k_r20_raw.dcm'",
                 "gdcmconv --j2k --lossy -r 60 " + ct + " '@/ct_small_j2k_r60.dcm'" + quiet,
                 "gdcmconv --raw '@/ct_small_j2k_r60.dcm' '@/ct_small_j2k_r60_raw.dcm'",
                 "dcmcrle " + mr + " '@/mr_small_rle.dcm'",
                 "dcmcjpeg +e1 " + mr + " '@/mr_small_jpll.dcm'",
                 "gdcmconv --j2k --lossy -q 40 " + mr + " '@/mr_small_j2k_q40.dcm'" + quiet,
                 "gdcmconv --raw '@/mr_small_j2k_q40.dcm' '@/mr_small_j2k_q40_raw.dcm'",
                 "gdcmconv --rle '@/rgb.dcm' '@/rgb_gdcm_rle.dcm'",
                 "dcmcrle '@/rgb_planar.dcm' '@/rgb_planar_rle.dcm'",
                 "gdcmconv --j2k '@/rgb.dcm' '@/rgb_j2k.dcm'",
                 relabel + "'@/rgb_j2k.dcm' '@/rgb_j2k_rct.dcm' YBR_RCT",
                 "gdcmconv --j2k --lossy -q 50 '@/rgb.dcm' '@/rgb_j2kl.dcm'" + quiet,
                 "gdcmconv --raw '@/rgb_j2kl.dcm' '@/rgb_j2kl_raw.dcm'",
                 relabel + "'@/rgb_j2kl.dcm' '@/rgb_j2kl_ict.dcm' YBR_ICT",
                 "gdcmconv --j2k '@/ybr.dcm' '@/ybr_j2k.dcm'",
                 "gdcmconv --j2k --lossy -q 50 '@/ybr.dcm' '@/ybr_j2kl.dcm'" + quiet,
                 "gdcmconv --raw '@/ybr_j2kl.dcm' '@/ybr_j2kl_raw.dcm'",
                 "gdcmconv --rle '@/ybr.dcm' '@/ybr_rle.dcm'"});
        // With a failed step cases_ stays empty; the tests then skip on a missing tool or fail on
        // the problem.
        if (!problem().empty()) return;
        std::string cases = kCases;
        // Each "@C/" becomes the corpus directory: "@C/CT_small.dcm" becomes corpus +
        // "/CT_small.dcm". The refs step reads a path beginning with '/' as it is and any other
        // relative to the folder. The search starts again from the front after each replacement.
        for (size_t at; (at = cases.find("@C/")) != std::string::npos;)
            cases.replace(at, 3, corpus + "/");
        // The refs step reads cases.tsv and writes manifest.tsv, the NAME.ref pictures and the
        // NAME.modality values.
        testsupport::writeFile(file("cases.tsv"), cases);
        runEach({"/usr/bin/python3 '@/make.py' '@/' '" + corpus + "' refs"});
        std::istringstream lines(testsupport::readFile(file("manifest.tsv")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Case c;
            std::string file, window;
            // A line without all four fields is skipped. The kind is read to the end of the line,
            // so no tab is needed after it.
            if (!std::getline(fields, c.name, '\t') || !std::getline(fields, file, '\t') ||
                !std::getline(fields, window, '\t') || !std::getline(fields, c.kind))
                continue;
            // The manifest holds names within the folder, so file() resolves them.
            c.path = this->file(file);
            // "-" marks kinds shown by value or compared as colour. Otherwise the window is
            // "centre,width" as Python's %r writes it. For "1000.0,3200.0", atof stops at the
            // comma for the centre (1000), and the text after the comma gives the width (3200).
            if (window != "-") {
                c.windowed = true;
                c.centre = std::atof(window.c_str());
                c.width = std::atof(window.substr(window.find(',') + 1).c_str());
            }
            cases_.push_back(c);
        }
    }
    // Filled only by the constructor, in manifest order.
    std::vector<Case> cases_;
};

// The bytes of a NAME.modality file as doubles, one per pixel in row order. A trailing part
// shorter than eight bytes is dropped.
std::vector<double> doubles(const std::string& path) {
    const std::string b = testsupport::readFile(path);
    std::vector<double> v(b.size() / 8);
    std::memcpy(v.data(), b.data(), v.size() * 8);
    return v;
}

// Renders each of the 30 forms through the presentation and compares every sample of every channel
// with the reference its kind names.
TEST(PresentationArchiveForms, EveryFormRendersAsItsPeerEverySample) {
    const PeerFixtureFolder& folder = Fixtures::get();
    // Only a missing tool skips; any other problem fails the assert below.
    if (folder.problem().find("is not installed") != std::string::npos) GTEST_SKIP() << folder.problem();
    ASSERT_EQ(folder.problem(), "");
    // A manual clock serves as the system clock while scope lives, so the presentation reads the
    // same time in every run.
    platform::ManualClock clock{5'000'000'000};
    platform::ScopedSystemClock scope{clock};
    const auto& cases = Fixtures::get().cases();
    // One case for every line of kCases: a line that the refs step left out of the manifest, or
    // that could not be parsed, fails here.
    ASSERT_EQ(cases.size(), 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = drawertest::presentationOf(c.path);
        ASSERT_TRUE(p && p->qtObjIsValid()) << (p ? p->Error() : -1);
        // The numpy references were windowed at the data's middle with 0.8 of its span. For values
        // from -1000 to 3000, that is centre 1000 and width 3200, and the same window must be
        // drawn here and given to dcmj2pnm.
        if (c.windowed) {
            const Kelvo_NumericalRange range(c.centre, c.width);
            p->windowLevels(&range);
        }
        // Setting the window may set an error, so it is checked after it as well as after opening.
        ASSERT_EQ(p->Error(), 0);
        const drawertest::Picture ours = drawertest::picture(p->drawer());
        const bool colour = p->imagePixelDesc()->PixelSamples() == 3;
        std::vector<uint8_t> theirs;
        // For bytes and dcmtk, DCMTK's picture of the same file is the reference, windowed only
        // when the manifest gave a window.
        if (c.kind == "bytes" || c.kind == "dcmtk") {
            const drawertest::Pnm pnm =
                drawertest::dcmj2pnm(folder.dir(), c.path, c.windowed, c.centre, c.width);
            theirs = pnm.samples;
        } else {
            theirs = folder.bytes(c.name + ".ref");
        }
        const size_t channels = colour ? 3 : 1;
        // Grey references hold one byte a pixel, colour ones three, interleaved.
        ASSERT_EQ(theirs.size(), size_t(ours.width) * size_t(ours.height) * channels);
        const bool lossy = c.kind.find("lossy") != std::string::npos;
        int worst = 0, darker = 0, first = -1;
        for (int32_t y = 0; y < ours.height; ++y)
            for (int32_t x = 0; x < ours.width; ++x)
                for (size_t k = 0; k < channels; ++k) {
                    // The reference's k-th sample of the pixel pairs with the drawer's channel k +
                    // 1; grey uses channel 1 alone, as greyOf reads it.
                    const size_t i = (size_t(y) * size_t(ours.width) + size_t(x)) * channels + k;
                    const int mine = ours.channel(x, y, int(colour ? k + 1 : 1));
                    const int d = mine - int(theirs[i]);
                    // Only the first sample off by more than one level is kept, for the message.
                    if (std::abs(d) > 1 && first < 0) first = int(i);
                    worst = std::max(worst, std::abs(d));
                    // The most ours falls below theirs: ours 100 against theirs 103 gives d = -3,
                    // so darker is 3. Brighter samples leave darker at 0 (its starting value).
                    darker = std::max(darker, -d);
                }
        // Lossy kinds bound only darkening. All the others bound the difference both ways, by one
        // level.
        if (lossy)
            // The lossy codecs differ a little, but a bright sample never turns dark.
            EXPECT_LE(darker, 1) << "first off by more than one at " << first;
        else
            EXPECT_LE(worst, 1) << "first off by more than one at " << first;
    }
}

// Frames of odd size in a big-endian OW value share a word with their neighbours: each frame
// shows its own samples in order, as dcmj2pnm shows them.
TEST(PresentationArchiveForms, EightBitBigEndianFramesOfOddSizeAreInOrder) {
    // Same skip and clock as the test above.
    const PeerFixtureFolder& folder = Fixtures::get();
    if (folder.problem().find("is not installed") != std::string::npos) GTEST_SKIP() << folder.problem();
    ASSERT_EQ(folder.problem(), "");
    platform::ManualClock clock{5'000'000'000};
    platform::ScopedSystemClock scope{clock};
    const std::string path = folder.file("g8_ow_frames_be.dcm");
    auto p = drawertest::presentationOf(path);
    ASSERT_TRUE(p && p->qtObjIsValid());
    // The three frames the script stacked: g8, 255 - g8 and g8 / 2.
    ASSERT_EQ(p->SamplesCount(), 3);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        // The frames are reached in order: frame 0 from the start, then one step forward each
        // turn, so the loop cannot skip or reorder.
        if (f == 0)
            p->PlayTime(0);
        else
            p->PlayAction(4); // one frame forward
        ASSERT_EQ(p->Error(), 0);
        const std::string out = folder.file("frame" + std::to_string(f) + ".pgm");
        int status = -1;
        // dcmj2pnm counts frames from 1, the loop from 0. Its standard error joins the output so
        // that a failure shows its message.
        const std::string said = testsupport::run(
            "dcmj2pnm +F " + std::to_string(f + 1) + " '" + path + "' '" + out + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << said;
        const drawertest::Pnm theirs = drawertest::readPnm(out);
        const drawertest::Picture ours = drawertest::picture(p->drawer());
        ASSERT_EQ(theirs.samples.size(), size_t(ours.width) * size_t(ours.height));
        // 8-bit grey is shown by value, so every sample must match exactly, with no tolerance.
        for (int32_t y = 0; y < ours.height; ++y)
            for (int32_t x = 0; x < ours.width; ++x)
                ASSERT_EQ(ours.channel(x, y, 1), theirs.samples[size_t(y) * size_t(ours.width) + size_t(x)])
                    << x << "," << y;
    }
}

// Raw values and statistics of the UN-stored, fractionally rescaled frames are pydicom's modality
// values in double, exactly.
TEST(PresentationArchiveForms, FractionalModalityValuesEqualPydicomsInDouble) {
    // Same skip and clock as the tests above.
    const PeerFixtureFolder& folder = Fixtures::get();
    if (folder.problem().find("is not installed") != std::string::npos) GTEST_SKIP() << folder.problem();
    ASSERT_EQ(folder.problem(), "");
    platform::ManualClock clock{5'000'000'000};
    platform::ScopedSystemClock scope{clock};
    for (const Case& c : Fixtures::get().cases()) {
        // Only the cases with fractional slopes (0.25 and 0.0025) whose elements reach the drawer
        // as UN; others have a .modality file too but are not compared here.
        if (c.name != "ct_rle" && c.name != "pm_un" && c.name != "pm_un_be" && c.name != "pm_un_rle")
            continue;
        SCOPED_TRACE(c.name);
        auto p = drawertest::presentationOf(c.path);
        ASSERT_TRUE(p && p->qtObjIsValid());
        const std::vector<double> values = doubles(folder.file(c.name + ".modality"));
        // Columns (0028,0011) and Rows (0028,0010) from the image pixel description, which fix the
        // row-major order of the modality file.
        const uint32_t columns = p->imagePixelDesc()->getUSValueProperty(0x0011);
        const uint32_t rows = p->imagePixelDesc()->getUSValueProperty(0x0010);
        ASSERT_EQ(values.size(), size_t(columns) * rows);
        double lo = values[0], hi = values[0], sum = 0;
        for (uint32_t i = 0; i < values.size(); ++i) {
            Kelvo_Point at(int(i % columns), int(i / columns));
            // Pixel i is at column i % columns and row i / columns, and each raw value must be
            // pydicom's double exactly.
            ASSERT_EQ(p->rawValueAtPoint(at), values[i]) << i;
            lo = std::min(lo, values[i]);
            hi = std::max(hi, values[i]);
            sum += values[i];
        }
        // Columns and rows are narrowed to int16_t; these frames are 67 by 91.
        Kelvo_Rect all{int16_t(columns), int16_t(rows)};
        // The statistics come back as a new object, which unique_ptr owns and deletes.
        std::unique_ptr<Kelvo_ImageInfo> info(p->rawValuesStatistics(all));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->count, values.size());
        EXPECT_EQ(info->min, lo);
        EXPECT_EQ(info->max, hi);
        // Minimum and maximum must be exact. The mean only within a few ULPs, since its sum may be
        // taken in another order.
        EXPECT_DOUBLE_EQ(info->mean, sum / double(values.size()));
    }
}

// The UN elements are typed where the node is made: the view, the dump and a data set's element
// see DS, US and CS values.
TEST(PresentationArchiveForms, ElementsStoredAsUNReadAndDumpTyped) {
    // Same skip and clock as the tests above.
    const PeerFixtureFolder& folder = Fixtures::get();
    if (folder.problem().find("is not installed") != std::string::npos) GTEST_SKIP() << folder.problem();
    ASSERT_EQ(folder.problem(), "");
    platform::ManualClock clock{5'000'000'000};
    platform::ScopedSystemClock scope{clock};
    // The values the script wrote into these files. The pm_un window texts "2 " and "4 " are read
    // as 2 and 4.
    struct Expect {
        const char* file;
        double slope, intercept, centre, width;
        uint16_t bitsStored;
        const char* photometric;
    } cases[] = {{"ct_rle.dcm", 0.25, -1024.5, -290.25, 350.5, 16, "MONOCHROME2"},
                 {"pm_un.dcm", 0.0025, -0.125, 2, 4, 12, "MONOCHROME1"},
                 {"pm_un_be.dcm", 0.0025, -0.125, 2, 4, 12, "MONOCHROME1"}};
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.file);
        // GDCM and dcmconv did write them as UN.
        const std::string dump = testsupport::run("dcmdump -q '" + folder.file(e.file) + "'");
        // Without this the test would prove nothing: the slope must really be stored as UN in the
        // file.
        EXPECT_NE(dump.find("(0028,1053) UN"), std::string::npos);
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(folder.file(e.file).c_str()));
        ASSERT_TRUE(tree && tree->readError() == 0);
        // The group's object is checked with isA before the static_cast below relies on its type.
        std::unique_ptr<Kelvo_QTObj> group(tree->getObjValue(0x0028));
        ASSERT_TRUE(group && group->isA("KelvoDicomDataImagePixel"));
        auto* px = static_cast<KelvoDicomDataImagePixel*>(group.get());
        EXPECT_DOUBLE_EQ(px->Slope(), e.slope);
        EXPECT_DOUBLE_EQ(px->Intercept(), e.intercept);
        EXPECT_EQ(px->getUSValueProperty(0x0101), e.bitsStored);
        EXPECT_STREQ(px->PhotoInterpretation(), e.photometric);
        Kelvo_NumericalRange window;
        // The file's default window is given as start (centre) and end (width).
        px->getWindowLevelsDefault(window);
        EXPECT_EQ(window.getStart(), e.centre);
        EXPECT_EQ(window.getEnd(), e.width);
        // The presentation draws under the file's own window.
        auto p = drawertest::presentationOf(folder.file(e.file));
        ASSERT_TRUE(p && p->qtObjIsValid());
        EXPECT_EQ(p->windowLevels().getStart(), e.centre);
        EXPECT_EQ(p->windowLevels().getEnd(), e.width);
        const std::string text = folder.file(std::string(e.file) + ".txt");
        // The text dump of the tree, searched for the typed elements below.
        tree->toTextFile(text.c_str());
        const std::string ours = testsupport::readFile(text);
        // Written back, the elements hold the values they held: dcmdump reads the same group
        // 0028 (UN read by the dictionary) from both files.
        const std::string written = folder.file(std::string(e.file) + ".written.dcm");
        tree->toDicomFile(written.c_str(), 0);
        ASSERT_EQ(tree->Error(), 0);
        // Group 0028 as dcmdump reads it with +uc, each line cut at '#'. The '#' part (length,
        // multiplicity, name) is dropped, so only tag, VR and value are compared.
        auto group0028 = [](const std::string& file) {
            std::istringstream in(testsupport::run("dcmdump -q +uc '" + file + "'"));
            std::string lines;
            for (std::string line; std::getline(in, line);)
                if (line.rfind("(0028,", 0) == 0) {
                    // DCMTK names a UN word whose VR follows Pixel Representation "xs"; with
                    // Pixel Representation 0 it is US.
                    if (line.compare(11, 4, " xs ") == 0) line.replace(12, 2, "US");
                    lines += line.substr(0, line.find('#')) + "\n";
                }
            return lines;
        };
        // The file written back must hold group 0028 as the source held it.
        EXPECT_EQ(group0028(written), group0028(folder.file(e.file)));
        // The element searches below start at group 0028's data set, so a match in another group
        // does not count.
        const size_t dataset = ours.find("[Dataset id=0028");
        ASSERT_NE(dataset, std::string::npos);
        for (const char* typed :
             {"1053 vr=DS", "1052 vr=DS", "1050 vr=DS", "1051 vr=DS", "0101 vr=US", "0004 vr=CS"})
            EXPECT_NE(ours.find(std::string("[Element id=") + typed, dataset), std::string::npos) << typed;
        // Only pm_un's files carry 0028,0106 and the 12-byte 0018,9087. The latter lies outside
        // group 0028, so it is searched from the start of the dump.
        if (std::string(e.file).rfind("pm_un", 0) == 0) {
            EXPECT_NE(ours.find("[Element id=0106 vr=US", dataset), std::string::npos);
            // The script stored 3 in that word.
            EXPECT_EQ(px->getUSValueProperty(0x0106), 3);
            EXPECT_NE(ours.find("[Element id=9087 vr=UN length=12"), std::string::npos);
        }
    }
}

} // namespace
