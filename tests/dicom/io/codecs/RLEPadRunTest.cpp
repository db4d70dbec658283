// RLE segments whose last run carries the pad byte of an odd plane: the plane is filled and the
// rest dropped, as DCMTK and pydicom decode them; a segment short of its plane is still refused.
// The frames of record are made at test time: odd images (1 x 1, primes, tall, wide; 8 and 16
// bits; grey and RGB) compressed by GDCM and DCMTK. Where a tool wrote no pad run itself, the last
// run of every segment is made to carry one (a replicate run one longer, a literal's last byte
// turned into a replicate run of two), and dcmdrle and pydicom must decode the result to the
// source before it is compared.
#include "PeerFixtureFolder.h"
#include "PydicomDataset.h"
#include "RLETestFrames.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace codectest;

namespace {

// The script takes the output folder as its argument and writes, for each case, the padded .frame,
// DCMTK's samples as little-endian .ref, and a .short frame, plus a manifest line "name rows cols
// spp bits origin", where origin is "tool" if a segment already ran past its plane and "patched"
// otherwise. Images GDCM will not compress are skipped. pad lengthens a replicate run of count c
// to c + 1; one of 128 becomes 0x82 (127 copies) and 0xFF (2), 129 in all; a literal of one
// becomes 0xFF, a longer one loses its last byte to a replicate run of two.
const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os, struct, subprocess, warnings
warnings.filterwarnings('ignore')
import numpy as np
from pydicom.encaps import generate_pixel_data_frame
out = sys.argv[1]

def native(path, a, bits, spp):
    ds = new_dataset(a.shape[0], a.shape[1], spp, 'RGB' if spp == 3 else 'MONOCHROME2', bits, bits)
    ds.PixelData = a.tobytes()
    ds.save_as(path, write_like_original=False)

def segments(frame):
    count = struct.unpack_from('<I', frame, 0)[0]
    offsets = list(struct.unpack_from('<%dI' % count, frame, 4)) + [len(frame)]
    return [bytearray(frame[offsets[k]:offsets[k + 1]]) for k in range(count)]

def join(segs):
    head = struct.pack('<I', len(segs)) + b''.join(struct.pack('<I', 0) for _ in range(15))
    head = bytearray(head)
    at = 64
    for k, s in enumerate(segs):
        struct.pack_into('<I', head, 4 + 4 * k, at)
        at += len(s)
    f = bytes(head) + b''.join(bytes(s) for s in segs)
    return f + (b'\0' if len(f) % 2 else b'')

def last_run(seg, plane):
    # (position, 'lit' or 'rep', count) of the run that fills the plane, and what it gives.
    pos = got = 0; run = None
    while got < plane:
        n = seg[pos] - 256 if seg[pos] > 127 else seg[pos]
        if n >= 0: run = (pos, 'lit', n + 1); pos += n + 2; got += n + 1
        elif n != -128: run = (pos, 'rep', 1 - n); pos += 2; got += 1 - n
        else: pos += 1
    return run, got

def pad(seg, plane):
    # The last run made one byte longer, its extra byte the plane's last byte again.
    (pos, kind, count), got = last_run(seg, plane)
    assert got == plane
    if kind == 'rep' and count < 128:
        seg[pos] = (256 - count) & 0xFF
    elif kind == 'rep':
        seg[pos:pos + 2] = bytes([0x82, seg[pos + 1], 0xFF, seg[pos + 1]])
    elif count == 1:
        seg[pos] = 0xFF
    else:
        last = seg[pos + count]
        seg[pos] = count - 2
        seg[pos + count:pos + count + 1] = bytes([0xFF, last])
    return seg

def image(rows, cols, spp, bits, seed):
    # Noise in a few levels (literals), flat stretches (replicate runs), and a long flat end.
    rng = np.random.default_rng(seed)
    top = (1 << bits) - 1
    n = rows * cols * spp
    a = rng.integers(0, 4, size=n) * (top // 3)
    flat = rng.integers(0, n, size=2)
    a[min(flat):max(flat)] = rng.integers(0, top + 1)
    if seed % 2 and n > 3: a[n // 3:] = top - 1
    return a.astype(np.uint8 if bits == 8 else np.uint16).reshape((rows, cols, spp) if spp == 3 else (rows, cols))

SIZES = [(1, 1), (1, 7), (7, 1), (3, 5), (13, 11), (1, 257), (127, 3), (3, 43), (31, 29)]
manifest = []
for rows, cols in SIZES:
    for bits in (8, 16):
        for spp in (1, 3):
            for tool in (['gdcmconv', '--rle'], ['dcmcrle']):
                name = '%s_%dx%d_%d_%d' % (tool[0], rows, cols, bits, spp)
                src, enc = os.path.join(out, name + '_src.dcm'), os.path.join(out, name + '_enc.dcm')
                a = image(rows, cols, spp, bits, rows * 1000 + cols + bits + spp)
                if rows * cols == 129 and bits == 8 and spp == 1:
                    a[:] = 77; a[0, 0] = 3  # ends in a replicate run of 128
                native(src, a, bits, spp)
                # GDCM cannot code some odd 8-bit images at all: those it leaves to DCMTK.
                if subprocess.run(tool + [src, enc], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
                    continue
                d = pydicom.dcmread(enc)
                frame = next(generate_pixel_data_frame(d.PixelData, 1))
                plane = rows * cols
                segs = segments(frame)
                made = any(last_run(s, plane)[1] > plane for s in segs)
                if not made: segs = [pad(s, plane) for s in segs]
                assert all(last_run(s, plane)[1] == plane + 1 for s in segs) or made, name
                frame = join(segs)
                path = os.path.join(out, name + '.dcm')
                save_encapsulated(d, [frame], path)
                # Both peers decode the frame to the source; DCMTK's samples are the reference.
                decoded = os.path.join(out, name + '_d.dcm')
                subprocess.run(['dcmdrle', path, decoded], check=True)
                ref = pydicom.dcmread(decoded).pixel_array
                peer = pydicom.dcmread(path).pixel_array
                assert np.array_equal(ref, a) and np.array_equal(peer, a), name
                ref.astype(ref.dtype.newbyteorder('<')).tofile(os.path.join(out, name + '.ref'))
                open(os.path.join(out, name + '.frame'), 'wb').write(frame)
                # The same frame with the last run of its last segment gone: short of its plane.
                segs[-1] = segs[-1][:last_run(segs[-1], plane)[0][0]]
                open(os.path.join(out, name + '.short'), 'wb').write(join(segs))
                manifest.append('%s %d %d %d %d %s' % (name, rows, cols, spp, bits, 'tool' if made else 'patched'))
open(os.path.join(out, 'manifest'), 'w').write('\n'.join(manifest) + '\n')
)PY";

// The constructor requires the three tools and runs the script; tests read problem() to skip when
// that did not succeed.
class Fixtures : public PeerFixtures<Fixtures> {
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("rle-pad-runs") {
        require({"gdcmconv", "dcmcrle", "dcmdrle"});
        runScript(kMakeScript, "the padded RLE files could not be made");
    }
};

// Filled from one manifest line, fields in the order name, rows, columns, samples, bits, origin.
struct PeerCase {
    std::string name, origin;
    uint32_t rows, columns, samples, bits;
};

std::vector<PeerCase> peerCases() {
    std::vector<PeerCase> cases;
    std::ifstream in(Fixtures::get().file("manifest"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        PeerCase c;
        // Lines that do not parse into all six fields are dropped.
        if (fields >> c.name >> c.rows >> c.columns >> c.samples >> c.bits >> c.origin) cases.push_back(c);
    }
    return cases;
}

TEST(RLEPadRun, PeerFramesWithAPadRunEqualDcmdrleOnEverySample) {
    // Without the tools or the fixtures the test is skipped rather than failed.
    if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    const std::vector<PeerCase> cases = peerCases();
    // Every size with DCMTK, 8 and 16 bits, grey and RGB; GDCM where it codes the image.
    ASSERT_GE(cases.size(), 9u * 4u);
    size_t fromTools = 0;
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name + " (" + c.origin + ")");
        fromTools += c.origin == "tool";
        const uint32_t pixels = c.rows * c.columns, bytes = c.bits / 8;
        // For 13 × 11 RGB at 16 bits: 143 × 3 × 2 = 858 bytes.
        const uint32_t frameBytes = pixels * c.samples * bytes;
        const Decoded d = decodeRLE(Fixtures::get().bytes(c.name + ".frame"), frameBytes);
        ASSERT_EQ(d.status, noErr);
        ASSERT_EQ(d.size, frameBytes);
        EXPECT_EQ(interleavePlanes(d.bytes, pixels, c.samples, bytes),
                  Fixtures::get().bytes(c.name + ".ref"));
        // The short frame lacks its last segment's final run, so the decoder must refuse it and
        // write nothing.
        const Decoded shortened = decodeRLE(Fixtures::get().bytes(c.name + ".short"), frameBytes);
        EXPECT_EQ(shortened.status, kRLECorruptErr);
        EXPECT_EQ(shortened.size, 0u);
    }
    // GDCM writes its own pad runs (a literal run of two bytes for a 1 x 1 image).
    EXPECT_GE(fromTools, 1u);
}

TEST(RLEPadRun, TheRunThatFillsThePlaneMayCarryMore) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> segments;
        uint32_t capacity;
        OSStatus status;
        std::vector<uint8_t> planes;
    };
    // 0x00 9 is a literal of one and 0xFD 4 three 4s, one past a plane of 3. 0x81 gives 128 copies
    // for a plane of 1. Pad runs give 1 1, 2 3 4 and 5 5 5, each plane 1. 0x03 5 6 declares four
    // bytes but fills a plane of 2 with the two present; 0x03 5 has one. 0x00 9 0xFF 4 gives 3 of
    // 4; 0xFE 1 gives 3 bytes, 0xFF 2 only 2 of a second plane of 3.
    const std::vector<Case> cases = {
        {"a replicate run one past an odd plane", {{0x00, 9, 0xFD, 4}}, 3, noErr, {9, 4, 4}},
        {"a literal one past an odd plane", {{0x01, 5, 6}}, 1, noErr, {5}},
        {"a run of 128 into a plane of 1", {{0x81, 7}}, 1, noErr, {7}},
        {"pad runs in every segment", {{0xFF, 1}, {0x02, 2, 3, 4}, {0xFE, 5}}, 3, noErr, {1, 2, 5}},
        {"runs after the plane is full are dropped", {{0xFE, 1, 0x01, 2, 3, 0x80}}, 2, noErr, {1, 1}},
        {"a literal past the plane whose bytes are cut", {{0x03, 5, 6}}, 2, noErr, {5, 6}},
        {"a literal short of the plane's bytes", {{0x03, 5}}, 2, kRLECorruptErr, {}},
        {"a segment one short of its plane", {{0x00, 9, 0xFF, 4}}, 4, kRLECorruptErr, {}},
        {"a second segment one short", {{0xFE, 1}, {0xFF, 2}}, 6, kRLECorruptErr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On a refusal bytes must be empty, which the expected empty planes check.
        const Decoded d = decodeRLE(rleFrame(c.segments), c.capacity);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.bytes, c.planes);
    }
}

} // namespace
