// CMYK and YCCK JPEG files of every form a reader meets, made at test time: PIL's (CMYK under an
// Adobe marker of transform 0) and libjpeg's own (CMYK or YCCK, with the marker or without it),
// and the forms no writer here makes, patched from those and checked by PIL: the marker removed,
// its identifier changed (libjpeg then ignores the segment), a transform libjpeg does not know.
// Beside each NAME.jpg the peer writes NAME.rgb, PIL's convert('RGB') of the file.
#pragma once

#include "PythonPeer.h"
#include "TestFiles.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace cmykjpeg {

enum class Maker { PIL, LibjpegCMYK, LibjpegYCCK };
enum class App14 { Adobe, None, Other, UnknownTransform };

struct File {
    const char* name;
    Maker maker;
    App14 app14;
    int width, height;
};

inline const File kFiles[] = {
    {"pil-adobe", Maker::PIL, App14::Adobe, 17, 5},
    {"pil-none", Maker::PIL, App14::None, 31, 29},
    {"pil-other", Maker::PIL, App14::Other, 7, 64},
    {"cmyk-adobe", Maker::LibjpegCMYK, App14::Adobe, 1, 1},
    {"cmyk-none", Maker::LibjpegCMYK, App14::None, 17, 5},
    {"cmyk-other", Maker::LibjpegCMYK, App14::Other, 31, 29},
    {"ycck-adobe", Maker::LibjpegYCCK, App14::Adobe, 31, 29},
    {"ycck-none", Maker::LibjpegYCCK, App14::None, 7, 64},
    {"ycck-other", Maker::LibjpegYCCK, App14::Other, 17, 5},
    {"ycck-transform1", Maker::LibjpegYCCK, App14::UnknownTransform, 7, 64},
};

// Writes the PIL files, patches every file its APP14 form asks for, checks that PIL reads each as
// CMYK with the Adobe segment it should (or none) and writes its RGB. Arguments: the folder, then
// NAME:MAKER:APP14:WIDTH:HEIGHT for each file.
inline const char* kPeer = R"PY(
import sys
import numpy as np
from PIL import Image

out = sys.argv[1]

def segments(data):
    # (marker, start, end) of each marker segment before the first scan.
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        end = at + 2 + int.from_bytes(data[at + 2:at + 4], 'big')
        yield data[at + 1], at, end
        at = end

def app14(data):
    found = [(s, e) for m, s, e in segments(data) if m == 0xEE]
    assert len(found) == 1 and data[found[0][0] + 4:found[0][0] + 9] == b'Adobe', 'no Adobe segment'
    return found[0]

for spec in sys.argv[2:]:
    name, maker, form, w, h = spec.split(':')
    w, h = int(w), int(h)
    path = '%s/%s.jpg' % (out, name)
    if maker == 'pil':
        y, x = np.mgrid[0:h, 0:w]
        ink = np.stack([(x * 37 + y * 11) % 256, (x * 5 + y * 29 + 7) % 256,
                        (x * y + 3 * x) % 256, (x * 13 + y * 7) % 120], axis=-1)
        Image.fromarray(ink.astype(np.uint8), 'CMYK').save(path, quality=92)
    data = bytearray(open(path, 'rb').read())
    if form == 'none' and maker == 'pil':
        start, end = app14(data)
        del data[start:end]
    elif form == 'other':
        start, end = app14(data)
        data[start + 4:start + 9] = b'Other'
    elif form == 'transform1':
        start, end = app14(data)
        data[start + 15] = 1
    open(path, 'wb').write(data)
    image = Image.open(path)
    assert image.mode == 'CMYK', (name, image.mode)
    adobe = form in ('adobe', 'transform1')
    assert ('adobe' in image.info) == adobe, name
    if adobe:
        wanted = 1 if form == 'transform1' else 2 if maker == 'ycck' else 0
        assert image.info['adobe_transform'] == wanted, (name, image.info['adobe_transform'])
    assert image.size == (w, h), name
    open('%s/%s.rgb' % (out, name), 'wb').write(np.asarray(image.convert('RGB')).tobytes())
)PY";

namespace detail {

struct ErrorJump {
    jpeg_error_mgr pub; // first: the library hands back a pointer to it
    jmp_buf jump;
};

[[noreturn]] inline void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

inline void silent(j_common_ptr, int) {}

// libjpeg compresses `samples` (four a pixel, as stored) in `space`, with or without the Adobe
// marker, into a malloc'd buffer the caller frees. Holds nothing with a destructor: the library's
// errors jump back into it.
inline bool compress(const uint8_t* samples, int width, int height, J_COLOR_SPACE space, bool adobe,
                     unsigned char** out, unsigned long* size) {
    jpeg_compress_struct cinfo;
    ErrorJump errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.emit_message = silent;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + size_t(cinfo.next_scanline) * size_t(width) * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace detail

// A file that libjpeg writes from four samples a pixel as they are stored (K from 135 up, so
// that no pixel is near black; the first pixel light red).
inline bool writeWithLibjpeg(const std::string& path, const File& f) {
    std::vector<uint8_t> samples;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            samples.insert(samples.end(), {uint8_t(x * 41 + y * 3 + 200), uint8_t(x * 7 + y * 23 + 60),
                                           uint8_t(x * y + 5 * y), uint8_t(255 - (x * 11 + y * 17) % 121)});
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const bool made = detail::compress(samples.data(), f.width, f.height,
                                       f.maker == Maker::LibjpegYCCK ? JCS_YCCK : JCS_CMYK,
                                       f.app14 != App14::None, &bytes, &size);
    if (made) testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(bytes), size));
    std::free(bytes);
    return made;
}

// Makes every file of kFiles in `folder`: empty when all were made, else what went wrong.
inline std::string makeFiles(const testsupport::ScratchDir& scratch, const std::string& folder) {
    std::string arguments = "'" + folder + "'";
    for (const File& f : kFiles) {
        if (f.maker != Maker::PIL && !writeWithLibjpeg(folder + "/" + f.name + ".jpg", f))
            return std::string("libjpeg could not write ") + f.name;
        static const char* const makers[] = {"pil", "cmyk", "ycck"};
        static const char* const forms[] = {"adobe", "none", "other", "transform1"};
        arguments += std::string(" ") + f.name + ":" + makers[int(f.maker)] + ":" + forms[int(f.app14)] +
                     ":" + std::to_string(f.width) + ":" + std::to_string(f.height);
    }
    return testsupport::runPeerScript(testsupport::writePeerScript(scratch, kPeer), arguments);
}

} // namespace cmykjpeg
