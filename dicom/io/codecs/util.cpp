// Fixed tables shared by the lossless JPEG decoder and encoder, and the decoder's diagnostics.
#include "JPEGInternal.h"

#include <cstdarg>
#include <cstdio>

namespace ljpeg {

// Entry n has its low n bits set, for n from 0 to 16; for example hdMask[3] is 0x0007, so x &
// hdMask[3] keeps the low three bits of x.
const uint32_t hdMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                             0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Entry n, for n from 1 to 15, is 1 << (n - 1), the highest bit of an n-bit value; entry 0 is 0.
const int32_t extendTest[16] = {0,      0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                                0x0080, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000};

// Entry n is (-1 << n) + 1; for example n = 3 gives -8 + 1 = -7, and entry 0 is 0.
const int32_t extendOffset[16] = {0,
                                  (-1 << 1) + 1,
                                  (-1 << 2) + 1,
                                  (-1 << 3) + 1,
                                  (-1 << 4) + 1,
                                  (-1 << 5) + 1,
                                  (-1 << 6) + 1,
                                  (-1 << 7) + 1,
                                  (-1 << 8) + 1,
                                  (-1 << 9) + 1,
                                  (-1 << 10) + 1,
                                  (-1 << 11) + 1,
                                  (-1 << 12) + 1,
                                  (-1 << 13) + 1,
                                  (-1 << 14) + 1,
                                  (-1 << 15) + 1};

void Report(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    // Text longer than 127 characters is cut to fit the buffer, and an encoding error (n < 0)
    // prints nothing at all.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    const size_t length = std::strlen(text);
    // One write a message, so that messages of decodes on other threads do not interleave.
    if (length > 0 && text[length - 1] == '\n')
        std::fputs(text, stderr);
    else
        std::fprintf(stderr, "%s\n", text);
}

// A which of 0 selects the luminance counts and any other value selects the chrominance counts.
// Both sum to 12 codes (1 + 5 + six 1s, and 3 + nine 1s), so huffval gets 0 to 11, and the memset
// has already cleared the rest.
void StandardDCTable(int which, HuffmanTable* htbl) {
    static const uint8_t kLuminanceBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t kChrominanceBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    std::memset(htbl, 0, sizeof(*htbl));
    std::memcpy(htbl->bits, which == 0 ? kLuminanceBits : kChrominanceBits, sizeof(htbl->bits));
    for (int i = 0; i < 12; ++i)
        htbl->huffval[i] = uint8_t(i);
}

} // namespace ljpeg
