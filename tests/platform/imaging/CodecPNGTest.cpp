// The PNG engine against Python PIL: files PIL writes (and small ones written by hand where PIL
// writes no such file: grey below 8 bits, 16-bit colour, interlaced) decode to PIL's view of
// them; files we write read back in PIL as the picture we wrote. Truncated, corrupt and absurd
// streams give statuses.
#include "PlatformCodecEnginesInternal.h"

#include "CodecPeerSupport.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace platform::codec;

namespace {

// Writes the fixtures into a folder (`fixtures DIR`) or prints PIL's view of one file
// (`view FILE`): a line "width height components bits" and the samples, interleaved, in host
// order. A tRNS colour becomes an alpha channel and palettes are expanded, as libpng does.
const char* kPeer = R"PY(
import os, struct, sys, zlib
import numpy as np
from PIL import Image

def view(path):
    im = Image.open(path)
    im.load()
    t = im.info.get('transparency')
    if im.mode == 'P':
        a = np.asarray(im.convert('RGBA' if t is not None else 'RGB'))
    elif im.mode == '1':
        a = np.asarray(im.convert('L'))
    elif im.mode.startswith('I'):
        v = np.asarray(im).astype(np.uint16)
        a = v if t is None else np.dstack([v, np.where(v == t, 0, 65535).astype(np.uint16)])
    elif im.mode == 'L' and t is not None:
        v = np.asarray(im)
        a = np.dstack([v, np.where(v == t, 0, 255).astype(np.uint8)])
    elif im.mode == 'RGB' and t is not None:
        v = np.asarray(im)
        a = np.dstack([v, np.where((v == np.array(t, np.uint8)).all(axis=2), 0, 255).astype(np.uint8)])
    else:
        a = np.asarray(im)
    if a.ndim == 2:
        a = a[:, :, None]
    h, w, c = a.shape
    n = a.dtype.itemsize
    return b'%d %d %d %d\n' % (w, h, c, n * 8) + a.astype('=u%d' % n).tobytes()

def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)

def rows_of(a):
    if a.dtype == np.uint16:
        a = a.astype('>u2')
    return [r.tobytes() for r in a]

def packed(a, depth):
    per = 8 // depth
    rows = []
    for r in a:
        vals = [int(v) for v in r] + [0] * ((-len(r)) % per)
        out = bytearray()
        for i in range(0, len(vals), per):
            b = 0
            for v in vals[i:i + per]:
                b = (b << depth) | v
            out.append(b)
        rows.append(bytes(out))
    return rows

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]

def interlaced(a):
    rows = []
    for xs, ys, dx, dy in ADAM7:
        sub = a[ys::dy, xs::dx]
        if sub.shape[0] and sub.shape[1]:
            rows += rows_of(sub)
    return rows

def fixtures(out):
    rng = np.random.default_rng(7)
    def save(name, im, **kw):
        im.save(os.path.join(out, name + '.png'), **kw)
    def hand(name, w, h, depth, colour, rows, interlace=0, extra=b''):
        raw = b''.join(b'\0' + r for r in rows)
        ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
        data = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', zlib.compress(raw)) +
                chunk(b'IEND', b''))
        open(os.path.join(out, name + '.png'), 'wb').write(data)

    pal = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    idx = rng.integers(0, 256, (7, 13), dtype=np.uint8)
    p8 = Image.fromarray(idx, 'P')
    p8.putpalette(pal.tobytes())
    save('pil-palette8', p8)
    save('pil-palette8-trns', p8, transparency=bytes(range(0, 180, 3)))
    for bits in (1, 2, 4):
        im = Image.fromarray((idx % (1 << bits)).astype(np.uint8), 'P')
        im.putpalette(pal[:1 << bits].tobytes())
        save('pil-palette%d' % bits, im, bits=bits)
    g = rng.integers(0, 256, (9, 11), dtype=np.uint8)
    save('pil-grey8', Image.fromarray(g, 'L'))
    save('pil-grey8-trns', Image.fromarray(g, 'L'), transparency=int(g[2, 3]))
    save('pil-grey1', Image.fromarray(g > 127))
    save('pil-grey16', Image.fromarray(rng.integers(0, 65536, (9, 11), dtype=np.uint16)))
    save('pil-grey-alpha', Image.fromarray(rng.integers(0, 256, (9, 11, 2), dtype=np.uint8), 'LA'))
    rgb = rng.integers(0, 256, (10, 17, 3), dtype=np.uint8)
    save('pil-rgb', Image.fromarray(rgb, 'RGB'))
    save('pil-rgb-trns', Image.fromarray(rgb, 'RGB'), transparency=tuple(int(v) for v in rgb[4, 5]))
    save('pil-rgba', Image.fromarray(rng.integers(0, 256, (10, 17, 4), dtype=np.uint8), 'RGBA'))
    save('pil-line', Image.fromarray(rng.integers(0, 256, (1, 301, 3), dtype=np.uint8), 'RGB'))

    hand('hand-grey2', 11, 5, 2, 0, packed(g[:5] % 4, 2))
    hand('hand-grey4', 11, 5, 4, 0, packed(g[:5] % 16, 4))
    g16 = rng.integers(0, 65536, (3, 5), dtype=np.uint16)
    hand('hand-grey16-trns', 5, 3, 16, 0, rows_of(g16), extra=chunk(b'tRNS', struct.pack('>H', int(g16[1, 2]))))
    hand('hand-rgb16', 7, 5, 16, 2, rows_of(rng.integers(0, 65536, (5, 7, 3), dtype=np.uint16)))
    hand('hand-rgba16', 7, 5, 16, 6, rows_of(rng.integers(0, 65536, (5, 7, 4), dtype=np.uint16)))
    hand('hand-interlaced-rgb', 13, 11, 8, 2, interlaced(rng.integers(0, 256, (11, 13, 3), dtype=np.uint8)), 1)
    hand('hand-interlaced-grey16', 13, 11, 16, 0, interlaced(rng.integers(0, 65536, (11, 13), dtype=np.uint16)), 1)
    hand('hand-interlaced-palette', 9, 10, 8, 3, interlaced(rng.integers(0, 256, (10, 9), dtype=np.uint8)), 1,
         chunk(b'PLTE', pal.tobytes()))
    hand('hand-interlaced-1x1', 1, 1, 8, 0, interlaced(np.array([[77]], dtype=np.uint8)), 1)
    hand('hand-interlaced-3x2', 3, 2, 8, 4, interlaced(rng.integers(0, 256, (2, 3, 2), dtype=np.uint8)), 1)

    for name in sorted(os.listdir(out)):
        if name.endswith('.png'):
            open(os.path.join(out, name[:-4] + '.view'), 'wb').write(view(os.path.join(out, name)))

if sys.argv[1] == 'fixtures':
    fixtures(sys.argv[2])
else:
    sys.stdout.buffer.write(view(sys.argv[2]))
)PY";

// One peer is made on the first call and every later call in the process shares it, so both tests
// that need PIL use the same script and fixtures.
testsupport::ProcessPeer& peer() {
    static testsupport::ProcessPeer p("codec-png-fixtures", kPeer);
    return p;
}

using codectest::PilView;

// The view of a file we wrote comes from the same Python `view` code that wrote the `.view` files
// of the fixtures, so both kinds of test compare against one reading of PNG.
PilView pilView(const std::string& file) {
    return codectest::pilView(peer().script(), file);
}

// Our picture against PIL's view. PIL reads 16-bit colour as 8 bits (the high bytes): then the
// high bytes are compared.
void expectSameAsView(const Picture& got, const PilView& view, const std::string& name) {
    // Shapes must agree before any samples are compared; a failed ASSERT leaves this function at
    // once.
    ASSERT_EQ(got.width, view.width) << name;
    ASSERT_EQ(got.height, view.height) << name;
    ASSERT_EQ(got.components, view.components) << name;
    // Same depth on both sides: the samples must match byte for byte and in count.
    if (got.bitsPerSample == view.bits) {
        EXPECT_TRUE(std::memcmp(got.samples.data(), view.samples.data(), view.samples.size()) == 0 &&
                    got.samples.size() == view.samples.size())
            << name;
        return;
    }
    // The only other case allowed is our 16 bits against PIL's 8, which PIL gives for 16-bit
    // colour.
    ASSERT_EQ(got.bitsPerSample, 16) << name;
    ASSERT_EQ(view.bits, 8) << name;
    size_t differing = 0;
    // View sample i pairs with our 16-bit sample at bytes 2i and 2i+1, read in host order as the
    // peer writes them; e.g. our 0xAB12 matches a view byte of 0xAB. Counting mismatches gives one
    // failure with a total instead of one per sample.
    for (size_t i = 0; i < view.samples.size(); ++i) {
        uint16_t s;
        std::memcpy(&s, &got.samples[2 * i], 2);
        differing += uint8_t(s >> 8) != uint8_t(view.samples[i]);
    }
    EXPECT_EQ(differing, 0u) << name;
}

// A copy of a string's bytes, used for whole files read from disk.
std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Fills the samples with a linear congruential sequence, keeping the top byte of each step because
// its high bits vary more than its low ones. The same seed always gives the same picture, so
// failures reproduce. The sample buffer is rowBytes() times h bytes long, and precision is set
// equal to bitsPerSample.
Picture makePicture(int32_t w, int32_t h, int32_t comps, int32_t bits, uint32_t seed) {
    Picture p;
    p.width = w;
    p.height = h;
    p.components = comps;
    p.bitsPerSample = p.precision = bits;
    p.samples.resize(p.rowBytes() * size_t(h));
    for (uint8_t& b : p.samples) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return p;
}

// The bitwise CRC-32 that PNG chunks carry: reflected polynomial 0xEDB88320, a start of all ones
// and a complemented result.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for odd c, with no branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Big-endian, as PNG stores lengths, sizes and CRCs: 0x12345678 becomes 12 34 56 78.
void storeBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Recomputes the CRC of the chunk at `at` (its length field).
void fixCRC(std::vector<uint8_t>& png, size_t at) {
    // The 4-byte length is big-endian. The CRC covers the type and the data (4 + length bytes from
    // at + 4) and sits right after them. For the IHDR at 8, length 13, it covers bytes 12 to 28
    // and is stored at 29, which puts the next chunk at 33.
    const uint32_t length =
        uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | png[at + 2] << 8 | png[at + 3];
    storeBE32(&png[at + 8 + length], crc32(&png[at + 4], 4 + length));
}

// Our 6x5 RGB file: signature, IHDR at 8, IDAT at 33.
std::vector<uint8_t> smallFile() {
    // A fixed picture (seed 99) and default options give the same bytes on every run, so the
    // offsets the tests poke at stay put: width at 16, height at 20, depth at 24, colour type at
    // 25.
    std::vector<uint8_t> out;
    EXPECT_EQ(detail::encodePNG(makePicture(6, 5, 3, 8, 99), EncodeOptions{}, out), noErr);
    return out;
}

} // namespace

TEST(CodecPNG, DecodesWhatPILWritesAsPILSeesIt) {
    // The peer writes each fixture's `.png` and its `.view` into one folder; an empty name means
    // that step failed.
    const std::string dir = peer().fixtures();
    ASSERT_FALSE(dir.empty()) << "the PIL peer could not write the fixtures";
    // What each fixture decodes to: components and bits.
    const std::map<std::string, std::pair<int, int>> expected = {
        {"pil-palette8", {3, 8}},
        {"pil-palette8-trns", {4, 8}},
        {"pil-palette1", {3, 8}},
        {"pil-palette2", {3, 8}},
        {"pil-palette4", {3, 8}},
        {"pil-grey8", {1, 8}},
        {"pil-grey8-trns", {2, 8}},
        {"pil-grey1", {1, 8}},
        {"pil-grey16", {1, 16}},
        {"pil-grey-alpha", {2, 8}},
        {"pil-rgb", {3, 8}},
        {"pil-rgb-trns", {4, 8}},
        {"pil-rgba", {4, 8}},
        {"pil-line", {3, 8}},
        {"hand-grey2", {1, 8}},
        {"hand-grey4", {1, 8}},
        {"hand-grey16-trns", {2, 16}},
        {"hand-rgb16", {3, 16}},
        {"hand-rgba16", {4, 16}},
        {"hand-interlaced-rgb", {3, 8}},
        {"hand-interlaced-grey16", {1, 16}},
        {"hand-interlaced-palette", {3, 8}},
        {"hand-interlaced-1x1", {1, 8}},
        {"hand-interlaced-3x2", {2, 8}},
    };
    // Palettes come out as RGB, or RGBA when there is a tRNS; grey below 8 bits is widened to 8; a
    // tRNS colour adds an alpha channel; 16-bit samples stay 16.
    for (const auto& [name, shape] : expected) {
        SCOPED_TRACE(name);
        // A missing fixture reads as empty and stops this case here.
        const std::vector<uint8_t> file = bytesOf(testsupport::readFile(dir + "/" + name + ".png"));
        ASSERT_FALSE(file.empty());
        PilView view;
        ASSERT_TRUE(codectest::parsePilView(testsupport::readFile(dir + "/" + name + ".view"), view));
        Picture got;
        ASSERT_EQ(detail::decodePNG(file.data(), file.size(), got), noErr);
        EXPECT_TRUE(got.isConsistent());
        EXPECT_EQ(got.components, shape.first);
        EXPECT_EQ(got.bitsPerSample, shape.second);
        // Precision equals the stored depth here, so 2-bit grey is reported with precision 8, not
        // 2.
        EXPECT_EQ(got.precision, shape.second);
        expectSameAsView(got, view, name);

        Picture layout;
        // Inspecting must report the same shape as decoding while leaving the samples empty.
        ASSERT_EQ(detail::inspectPNG(file.data(), file.size(), layout), noErr);
        EXPECT_EQ(layout.width, got.width);
        EXPECT_EQ(layout.height, got.height);
        EXPECT_EQ(layout.components, got.components);
        EXPECT_EQ(layout.bitsPerSample, got.bitsPerSample);
        EXPECT_TRUE(layout.samples.empty());
    }
}

TEST(CodecPNG, WhatWeWritePILReadsBackAndSoDoWe) {
    testsupport::ScratchDir scratch("codec-png");
    struct Shape {
        int32_t w, h, comps, bits;
        // Our round trip still checks the 16-bit grey plus alpha shape; only the PIL comparison is
        // skipped for it.
        bool peer; // PIL reads 16-bit grey + alpha as RGBA: that one is checked by our round trip only
    } shapes[] = {
        {7, 5, 1, 8, true},  {7, 5, 1, 16, true},  {7, 5, 2, 8, true}, {7, 5, 2, 16, false},
        {13, 4, 3, 8, true}, {13, 4, 3, 16, true}, {9, 6, 4, 8, true}, {9, 6, 4, 16, true},
        {1, 1, 1, 8, true},  {300, 2, 3, 8, true},
    };
    for (const Shape& s : shapes) {
        const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + "x" +
                                 std::to_string(s.comps) + "x" + std::to_string(s.bits);
        SCOPED_TRACE(name);
        // Each shape gets its own seed, e.g. 7x5, 1 component, 8 bits gives 7*31 + 1*7 + 8 = 232.
        const Picture in = makePicture(s.w, s.h, s.comps, s.bits, uint32_t(s.w * 31 + s.comps * 7 + s.bits));
        std::vector<uint8_t> png;
        ASSERT_EQ(detail::encodePNG(in, EncodeOptions{}, png), noErr);
        Picture back;
        ASSERT_EQ(detail::decodePNG(png.data(), png.size(), back), noErr);
        EXPECT_EQ(back.components, in.components);
        EXPECT_EQ(back.bitsPerSample, in.bitsPerSample);
        // Exact equality of every byte: encoding and decoding lose nothing at any of these shapes.
        EXPECT_TRUE(back.samples == in.samples);
        if (!s.peer) continue;
        const std::string file = scratch.file(name + ".png");
        testsupport::writeFile(file, std::string(png.begin(), png.end()));
        // Our input is compared with PIL's view of the file we wrote; for 16-bit colour only the
        // high bytes are checked.
        expectSameAsView(in, pilView(file), name);
    }
}

TEST(CodecPNG, EncodingRefusesOtherShapes) {
    // Five components, 12 bits, one byte short of samples, and a default Picture: encoding refuses
    // each of them.
    Picture five = makePicture(2, 2, 4, 8, 1);
    five.components = 5;
    Picture twelve = makePicture(2, 2, 1, 16, 1);
    twelve.bitsPerSample = 12;
    Picture shortSamples = makePicture(2, 2, 3, 8, 1);
    shortSamples.samples.pop_back();
    Picture empty;
    for (const Picture* p : {&five, &twelve, &shortSamples, &empty}) {
        // Output starts non-empty to show that a refusal also clears it.
        std::vector<uint8_t> out = {1};
        EXPECT_EQ(detail::encodePNG(*p, EncodeOptions{}, out), paramErr);
        EXPECT_TRUE(out.empty());
    }
}

TEST(CodecPNG, EveryTruncationIsBadData) {
    const std::vector<uint8_t> file = smallFile();
    ASSERT_GT(file.size(), 60u);
    // Every prefix, from no bytes to all but the last, must fail with bad data.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        Picture got;
        // A preset width shows that a failed decode resets the picture it was given.
        got.width = 3;
        EXPECT_EQ(detail::decodePNG(file.data(), cut, got), codecBadDataErr) << "cut at " << cut;
        EXPECT_EQ(got.width, 0);
        EXPECT_TRUE(got.samples.empty());
        // The header alone (through the IDAT chunk's header) is enough to inspect.
        Picture layout;
        // 41 bytes are the 8 of the signature, the 25 of the IHDR chunk and the 8 of the IDAT's
        // length and type; from there, inspecting succeeds.
        EXPECT_EQ(detail::inspectPNG(file.data(), cut, layout), cut < 41 ? codecBadDataErr : noErr) << cut;
    }
    Picture got;
    // A null pointer with a non-zero length is bad data rather than a read.
    EXPECT_EQ(detail::decodePNG(nullptr, 100, got), codecBadDataErr);
}

TEST(CodecPNG, CorruptAndAbsurdHeadersGiveStatuses) {
    const std::vector<uint8_t> base = smallFile();
    // Rewrites the IHDR's size, depth and colour type and recomputes its CRC, so only the new
    // values are under test.
    auto withIHDR = [&](uint32_t w, uint32_t h, uint8_t depth, uint8_t colour) {
        std::vector<uint8_t> f = base;
        storeBE32(&f[16], w);
        storeBE32(&f[20], h);
        f[24] = depth;
        f[25] = colour;
        fixCRC(f, 8);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        OSErr decoded;
        OSErr inspected;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> f = base;
        // One bit flipped in the signature.
        f[1] ^= 0x20;
        cases.push_back({"signature", f, codecBadDataErr, codecBadDataErr});
    }
    {
        std::vector<uint8_t> f = base;
        f[17] ^= 0x01; // IHDR width, CRC left stale
        cases.push_back({"IHDR CRC", f, codecBadDataErr, codecBadDataErr});
    }
    {
        std::vector<uint8_t> f = base;
        f[45] ^= 0x10; // inside the compressed data, CRC left stale
        // Inspecting stops before the IDAT, so it does not see the stale CRC.
        cases.push_back({"IDAT CRC", f, codecBadDataErr, noErr});
    }
    {
        std::vector<uint8_t> f = base;
        // Byte 45 lies past the IDAT's 2-byte zlib header, which starts at 41, so it lands in the
        // deflate stream.
        f[45] ^= 0x10; // inside the compressed data, CRC made right: zlib's check fails
        fixCRC(f, 33);
        cases.push_back({"IDAT contents", f, codecBadDataErr, noErr});
    }
    {
        std::vector<uint8_t> f = base;
        // The declared length runs past the end of the file, which decoding refuses and inspecting
        // never reads far enough to see.
        storeBE32(&f[33], 0x7FFFFFF0); // an IDAT longer than the file
        cases.push_back({"IDAT length", f, codecBadDataErr, noErr});
    }
    // A height of 6 against data for 5 rows leaves rows missing.
    cases.push_back({"too few rows of data", withIHDR(6, 6, 8, 2), codecBadDataErr, noErr});
    // Image data beyond the last row is ignored, as libpng and PIL do.
    cases.push_back({"more data than rows", withIHDR(6, 4, 8, 2), noErr, noErr});
    // Zero and values of 2^31 or more are outside what PNG allows, so they count as bad data.
    cases.push_back({"width 0", withIHDR(0, 5, 8, 2), codecBadDataErr, codecBadDataErr});
    cases.push_back({"width 2^31", withIHDR(0x80000000u, 5, 8, 2), codecBadDataErr, codecBadDataErr});
    cases.push_back({"height 2^32-1", withIHDR(6, 0xFFFFFFFFu, 8, 2), codecBadDataErr, codecBadDataErr});
    // These sizes are legal PNG but refused as too large; 65535 square RGBA at 16 bits would need
    // 65535*65535*8, about 34 GB.
    cases.push_back({"width 2^31-1", withIHDR(0x7FFFFFFFu, 5, 8, 2), codecSizeErr, codecSizeErr});
    cases.push_back({"width 65536", withIHDR(65536, 1, 8, 0), codecSizeErr, codecSizeErr});
    cases.push_back({"65535 square RGBA", withIHDR(65535, 65535, 16, 6), codecSizeErr, codecSizeErr});
    // 900 MB of grey that 60 bytes of deflate cannot hold: refused before the picture is made.
    cases.push_back({"30000 square grey", withIHDR(30000, 30000, 8, 0), codecBadDataErr, noErr});
    // 3 is not a PNG bit depth, and colour type 5 is not defined.
    cases.push_back({"depth 3", withIHDR(6, 5, 3, 2), codecBadDataErr, codecBadDataErr});
    cases.push_back({"colour type 5", withIHDR(6, 5, 8, 5), codecBadDataErr, codecBadDataErr});
    // Colour type 3 needs a PLTE chunk, and our RGB file has none.
    cases.push_back({"palette without PLTE", withIHDR(6, 5, 8, 3), codecBadDataErr, codecBadDataErr});
    for (const Case& c : cases) {
        Picture got;
        EXPECT_EQ(detail::decodePNG(c.file.data(), c.file.size(), got), c.decoded) << c.name;
        // A failed decode leaves no samples behind.
        EXPECT_TRUE(got.samples.empty() || c.decoded == noErr) << c.name;
        Picture layout;
        // Inspecting reads only the header, so it fails only on the cases that break the signature
        // or the IHDR.
        EXPECT_EQ(detail::inspectPNG(c.file.data(), c.file.size(), layout), c.inspected) << c.name;
    }
}
