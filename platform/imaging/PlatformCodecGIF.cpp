// The GIF engine, over giflib (reading only). giflib reports failures by return values and
// allocates with malloc, so no jump crosses our frames; its reader is given our buffer.
//
// A GIF file is a logical screen with a sequence of images on it; the engine decodes the first
// image, composed on the screen: the picture has the screen's size, the image lands at its
// offset (the parts of it that fall outside the screen are dropped) and the rest of the screen
// is filled as follows (a screen larger than what the rest of the stream could fill with one
// image is refused). When the graphics control extension before the image names a
// transparent index, the picture is RGBA: pixels of that index, and the screen around the image,
// are transparent (alpha 0, their colour that of the transparent entry, or black when the colour
// map has no such entry). Otherwise the picture is RGB and the screen around the image takes the
// background colour of the global colour map (black without one). Indexes beyond the colour map
// are black. A later image (an animation's frame) is composed over what the images before it left,
// each of them disposed of as its graphics control says; it is RGBA when any of them names a
// transparent index.
#include "PlatformCodecEnginesInternal.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::codec::detail {

namespace {

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (count <= 0) return 0;
    const size_t wanted = std::min(size_t(count), reader->size - reader->position);
    if (wanted) std::memcpy(out, reader->data + reader->position, wanted);
    reader->position += wanted;
    return int(wanted);
}

// giflib's decoder, closed with the frame that opened it.
struct Session {
    GifFileType* gif = nullptr;
    MemoryReader reader{};
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (gif) {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    }
    size_t remaining() const { return reader.size - reader.position; }
};

// No LZW code of at most 12 bits yields more than 4096 pixels, and a code takes more than a
// byte's worth of the stream only when it is shorter: a byte of the stream never holds more than
// 4096 pixels.
constexpr uint64_t kMostPixelsAByte = 4096;

// The colour of an entry, black when the map has none.
void colourOf(const ColorMapObject* map, int index, uint8_t* rgb) {
    if (map && index >= 0 && index < map->ColorCount) {
        const GifColorType& c = map->Colors[index];
        rgb[0] = c.Red, rgb[1] = c.Green, rgb[2] = c.Blue;
    } else {
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

// The next image of an open stream: its graphics control (disposal and transparent index, the
// defaults without one) and its descriptor read; `found` false at the trailer.
OSErr nextImage(Session& s, GraphicsControlBlock& control, bool& found) {
    found = false;
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(s.gif, &record) == GIF_ERROR) return codecBadDataErr;
        if (record == TERMINATE_RECORD_TYPE) return noErr;
        if (record == IMAGE_DESC_RECORD_TYPE) break;
        if (record != EXTENSION_RECORD_TYPE) return codecBadDataErr;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(s.gif, &code, &block) == GIF_ERROR) return codecBadDataErr;
        if (code == GRAPHICS_EXT_FUNC_CODE && block &&
            DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR)
            return codecBadDataErr;
        while (block) {
            if (DGifGetExtensionNext(s.gif, &block) == GIF_ERROR) return codecBadDataErr;
        }
    }
    if (DGifGetImageDesc(s.gif) == GIF_ERROR) return codecBadDataErr;
    const GifImageDesc& image = s.gif->Image;
    if (image.Width <= 0 || image.Height <= 0) return codecBadDataErr;
    if (!image.ColorMap && !s.gif->SColorMap) return codecBadDataErr;
    // The image's pixels must fit in what is left of the stream.
    if (uint64_t(image.Width) * uint64_t(image.Height) > (uint64_t(s.remaining()) + 1) * kMostPixelsAByte)
        return codecBadDataErr;
    found = true;
    return noErr;
}

// Passes over the compressed pixels of the image just described.
OSErr skipImage(Session& s) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(s.gif, &codeSize, &block) == GIF_ERROR) return codecBadDataErr;
    while (block) {
        if (DGifGetCodeNext(s.gif, &block) == GIF_ERROR) return codecBadDataErr;
    }
    return noErr;
}

// Opens the stream for a walk over its images: the screen, which must fit what the stream holds
// (a screen larger than any image the stream could fill is refused before it is allocated).
OSErr openStream(Session& s, const uint8_t* data, size_t size) {
    if (!data || size < 13) return codecBadDataErr;
    if (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0) return codecBadDataErr;
    s.reader = MemoryReader{data, size, 0};
    int error = 0;
    s.gif = DGifOpen(&s.reader, readFromMemory, &error);
    if (!s.gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? memFullErr : codecBadDataErr;
    if (s.gif->SWidth <= 0 || s.gif->SHeight <= 0) return codecBadDataErr;
    if (!pictureFits(s.gif->SWidth, s.gif->SHeight, 4, 8)) return codecSizeErr;
    if (uint64_t(s.gif->SWidth) * uint64_t(s.gif->SHeight) > (uint64_t(s.remaining()) + 1) * kMostPixelsAByte)
        return codecBadDataErr;
    return noErr;
}

// Draws the image just described onto the screen (R, G, B, A rows of `width`): the parts outside
// the screen are dropped, and pixels of the transparent index let what is under them show.
// Interlaced images come in four passes: every 8th row from 0, every 8th from 4, every 4th from
// 2, every 2nd from 1.
OSErr drawImage(Session& s, const uint8_t (&palette)[256][4], int transparent, std::vector<uint8_t>& screen,
                int32_t width, int32_t height) {
    const GifImageDesc& image = s.gif->Image;
    std::vector<GifPixelType> line;
    try {
        line.resize(size_t(image.Width));
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    const int passes = image.Interlace ? 4 : 1;
    const int32_t left = image.Left;
    const int32_t firstColumn = std::max<int32_t>(0, -left);
    const int32_t lastColumn = std::min<int32_t>(image.Width, width - left); // exclusive
    for (int pass = 0; pass < passes; ++pass) {
        const int start = image.Interlace ? kPassStart[pass] : 0;
        const int step = image.Interlace ? kPassStep[pass] : 1;
        for (int row = start; row < image.Height; row += step) {
            if (DGifGetLine(s.gif, line.data(), image.Width) == GIF_ERROR) return codecBadDataErr;
            const int32_t y = image.Top + row;
            if (y < 0 || y >= height) continue;
            uint8_t* target = screen.data() + size_t(y) * size_t(width) * 4;
            for (int32_t x = firstColumn; x < lastColumn; ++x)
                if (int(line[size_t(x)]) != transparent)
                    std::memcpy(target + size_t(left + x) * 4, palette[line[size_t(x)]], 4);
        }
    }
    return noErr;
}

} // namespace

OSErr inspectGIF(const uint8_t* data, size_t size, Picture& layout) {
    layout = Picture();
    Session s;
    OSErr err = openStream(s, data, size);
    if (err != noErr) return err;
    GraphicsControlBlock control;
    bool found = false;
    err = nextImage(s, control, found);
    if (err != noErr) return err;
    if (!found) return codecBadDataErr; // the trailer before any image
    layout.width = s.gif->SWidth;
    layout.height = s.gif->SHeight;
    layout.components = control.TransparentColor == NO_TRANSPARENT_COLOR ? 3 : 4;
    layout.bitsPerSample = 8;
    layout.precision = 8;
    return noErr;
}

OSErr countGIFImages(const uint8_t* data, size_t size, uint32_t& count) {
    count = 0;
    Session s;
    OSErr err = openStream(s, data, size);
    if (err != noErr) return err;
    for (;;) {
        GraphicsControlBlock control;
        bool found = false;
        err = nextImage(s, control, found);
        if (err == noErr && found) err = skipImage(s);
        if (err != noErr || !found) break;
        ++count;
    }
    // A stream cut short keeps the images it holds whole; one without any is no image.
    return count > 0 ? noErr : err != noErr ? err : codecBadDataErr;
}

// The screen is filled first as the first image asks: with the transparent entry's colour, fully
// transparent, when it names a transparent index (the picture is then RGBA), else with the
// background colour of the global colour map (black without one). Indexes beyond a colour map
// are black.
OSErr decodeGIFImage(const uint8_t* data, size_t size, uint32_t index, Picture& out) {
    out = Picture();
    Session s;
    OSErr err = openStream(s, data, size);
    if (err != noErr) return err;
    const int32_t width = s.gif->SWidth, height = s.gif->SHeight;
    std::vector<uint8_t> screen, saved;
    uint8_t fill[4] = {0, 0, 0, 255};
    bool transparency = false;
    for (uint32_t i = 0; i <= index; ++i) {
        GraphicsControlBlock control;
        bool found = false;
        err = nextImage(s, control, found);
        if (err != noErr) return err;
        if (!found) return i == 0 ? codecBadDataErr : paramErr; // no image, or no such image
        const GifImageDesc& image = s.gif->Image;
        const ColorMapObject* map = image.ColorMap ? image.ColorMap : s.gif->SColorMap;
        const int transparent = control.TransparentColor;
        if (transparent != NO_TRANSPARENT_COLOR) transparency = true;
        if (i == 0) {
            if (transparent != NO_TRANSPARENT_COLOR) {
                colourOf(map, transparent, fill);
                fill[3] = 0;
            } else {
                colourOf(s.gif->SColorMap, s.gif->SBackGroundColor, fill);
            }
            try {
                screen.resize(size_t(width) * size_t(height) * 4);
            } catch (const std::bad_alloc&) {
                return memFullErr;
            }
            for (size_t at = 0; at < screen.size(); at += 4)
                std::memcpy(&screen[at], fill, 4);
        }
        // An image disposed of to what was there before keeps that aside.
        if (i < index && control.DisposalMode == DISPOSE_PREVIOUS) {
            try {
                saved = screen;
            } catch (const std::bad_alloc&) {
                return memFullErr;
            }
        }
        uint8_t palette[256][4];
        for (int c = 0; c < 256; ++c) {
            colourOf(map, c, palette[c]);
            palette[c][3] = 255;
        }
        err = drawImage(s, palette, transparent, screen, width, height);
        if (err != noErr) return err;
        if (i == index) break;
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            const int32_t top = std::max<int32_t>(0, image.Top);
            const int32_t bottom = std::min<int32_t>(height, image.Top + image.Height);
            const int32_t from = std::max<int32_t>(0, image.Left);
            const int32_t to = std::min<int32_t>(width, image.Left + image.Width);
            for (int32_t y = top; y < bottom; ++y)
                for (int32_t x = from; x < to; ++x)
                    std::memcpy(&screen[(size_t(y) * size_t(width) + size_t(x)) * 4], fill, 4);
        } else if (control.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
            screen.swap(saved);
        }
    }
    Picture p;
    p.width = width;
    p.height = height;
    p.components = transparency ? 4 : 3;
    if (transparency) {
        p.samples = std::move(screen);
    } else {
        try {
            p.samples.resize(size_t(width) * size_t(height) * 3);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i)
            std::memcpy(&p.samples[i * 3], &screen[i * 4], 3);
    }
    out = std::move(p);
    return noErr;
}

OSErr decodeGIF(const uint8_t* data, size_t size, Picture& out) {
    return decodeGIFImage(data, size, 0, out);
}

} // namespace platform::codec::detail
