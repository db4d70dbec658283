// The graphics import service against Python PIL: PNG, JPEG, BMP and GIF files that PIL writes
// are opened through a data handle, a component and a data reference, drawn into buffers and CG
// images equal to PIL's pixels (at natural size and, through the graphics context, at twice it as
// PIL's nearest-neighbour resize gives), with the importer's progress heard as events. Settings
// documents are written and read back, and foreign ones refused; metadata, descriptions, the
// settings text and files drawn into new worlds complete it.
#include "KelvoImportGraphics.h"

#include "KelvoAtomicsDictionary.h"
#include "KelvoCoreObjectsDocument.h"

#include "PlatformAtoms.h"
#include "PlatformErrors.h"
#include "PlatformGWorlds.h"
#include "PlatformGraphicsImport.h"
#include "PlatformGraphicsMetaData.h"
#include "PlatformMemory.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes the fixtures into a folder: NAME.img with NAME.view ("width height" and PIL's pixels as
// A, R, G, B bytes), the PNG's nearest-neighbour double, a PNG cut after its header, and text.
const char* kPeer = R"PY(
import os, sys
import numpy as np
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(21)
rgb = Image.fromarray(rng.integers(0, 256, (4, 6, 3), dtype=np.uint8), 'RGB')
smooth = Image.fromarray(np.fromfunction(lambda y, x, c: (x * 11 + y * 7 + c * 50) % 256, (6, 8, 3)).astype(np.uint8))
pal = Image.fromarray(rng.integers(0, 32, (5, 7), dtype=np.uint8), 'P')
pal.putpalette(rng.integers(0, 256, (32, 3), dtype=np.uint8).tobytes())

def view(name, im):
    a = np.asarray(im.convert('RGBA'))
    h, w, _ = a.shape
    open(os.path.join(out, name + '.view'), 'wb').write(b'%d %d\n' % (w, h) + a[:, :, [3, 0, 1, 2]].tobytes())

for name, (im, fmt, kw) in {
    'png': (rgb, 'PNG', {}),
    'jpeg': (smooth, 'JPEG', {'quality': 92}),
    'bmp': (rgb, 'BMP', {}),
    'gif': (pal, 'GIF', {}),
}.items():
    path = os.path.join(out, name + '.img')
    im.save(path, fmt, **kw)
    view(name, Image.open(path))
view('png-x2', Image.open(os.path.join(out, 'png.img')).resize((12, 8), Image.Resampling.NEAREST))

noise = Image.fromarray(rng.integers(0, 256, (40, 50, 3), dtype=np.uint8), 'RGB')
noise.save(os.path.join(out, 'noise.png'), 'PNG')
whole = open(os.path.join(out, 'noise.png'), 'rb').read()
open(os.path.join(out, 'cut.img'), 'wb').write(whole[:len(whole) // 2])
open(os.path.join(out, 'text.img'), 'w').write('not an image, whatever its name says')
)PY";

// Builds the fixture folder once per process. Both statics are initialised on the first call, so
// every test shares one scratch folder and one run of the PIL peer. The tests treat an empty
// result as the peer having failed.
const std::string& fixtureFolder() {
    static testsupport::ScratchDir scratch("import-graphics");
    static const std::string folder = testsupport::makePeerFixtures(scratch, kPeer);
    return folder;
}

// Joins a file name onto the shared folder, so the first call anywhere also triggers the one-time
// fixture build.
std::string fixture(const std::string& name) {
    return fixtureFolder() + "/" + name;
}

// snprintf cuts a path longer than the spec's buffer and always leaves it null-terminated; the
// rest of the zero-initialised spec stays zero.
FSSpec specOf(const std::string& path) {
    FSSpec spec{};
    std::snprintf(spec.path, sizeof spec.path, "%s", path.c_str());
    return spec;
}

// Expected pixels from a NAME.view file: argb holds width × height × 4 bytes with rows packed and
// no padding, so the 6 × 4 PNG fixture gives 96 bytes.
struct View {
    int width = 0, height = 0;
    std::string argb;
};

// Splits the file at its first newline: the text before it gives width and height, and everything
// after it is raw pixel bytes. With no newline (a missing or empty file) the View stays 0 × 0 with
// no bytes, which the tests catch by asserting a positive width.
View viewOf(const std::string& name) {
    View v;
    const std::string text = testsupport::readFile(fixture(name + ".view"));
    const size_t eol = text.find('\n');
    if (eol == std::string::npos) return v;
    std::istringstream(text.substr(0, eol)) >> v.width >> v.height;
    v.argb = text.substr(eol + 1);
    return v;
}

// A handle holding a file's bytes, disposed of with the object.
struct FileHandle {
    // Copies the whole file into a new handle; if the copy fails the handle is left null, so the
    // destructor disposes of nothing.
    explicit FileHandle(const std::string& path) {
        const std::string bytes = testsupport::readFile(path);
        if (PtrToHand(bytes.data(), &handle, Size(bytes.size())) != noErr) handle = nullptr;
    }
    ~FileHandle() {
        if (handle) DisposeHandle(handle);
    }
    // Copying is deleted so that one handle is never disposed of twice.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    Handle handle = nullptr;
};

// The world's pixels (A, R, G, B), rows packed.
std::string pixelsOf(GWorldPtr world) {
    PixMapHandle pm = GetGWorldPixMap(world);
    Rect b{};
    GetPixBounds(pm, &b);
    std::string out;
    // Rows in the world may be padded out to the row stride, so each row's first width × 4 bytes
    // are taken from that row's own start. A 6-pixel row gives 24 bytes whatever the stride, which
    // matches the packed layout of a .view file.
    for (int y = 0; y < b.bottom - b.top; ++y)
        out.append(GetPixBaseAddr(pm) + size_t(y) * size_t(GetPixRowBytes(pm)), size_t(b.right - b.left) * 4);
    return out;
}

// The image's A, R, G, B bytes (premultiplied, which opaque pixels are as they are).
std::string pixelsOf(CGImageRef image) {
    // These two checks pin the layout: 32 bits per pixel and premultiplied alpha first, with no
    // other flag set. Each pixel's bytes therefore lie in memory as A, R, G, B and compare
    // directly with a .view file.
    EXPECT_EQ(CGImageGetBitsPerPixel(image), 32u);
    EXPECT_EQ(CGImageGetBitmapInfo(image), CGBitmapInfo(kCGImageAlphaPremultipliedFirst));
    CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
    std::string out;
    // If the data can't be copied the result is an empty string, which largestDifference scores as
    // 256 against any non-empty expectation.
    if (data) {
        const size_t rowBytes = CGImageGetBytesPerRow(image), width = CGImageGetWidth(image);
        for (size_t y = 0; y < CGImageGetHeight(image); ++y)
            out.append(reinterpret_cast<const char*>(CFDataGetBytePtr(data)) + y * rowBytes, width * 4);
        CFRelease(data);
    }
    return out;
}

// Returns the largest difference between bytes at the same position, read as unsigned, over the
// shared length: "\x10\xF0" against "\x13\xF0" gives 3. A length mismatch starts the score at 256,
// above any byte difference, so sizes that differ fail even a tolerance of 1.
int largestDifference(const std::string& a, const std::string& b) {
    int most = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return most;
}

// Gives the integer's bytes in memory order rather than numeric order, so comparing them with four
// characters checks how a tag is laid out in memory, not its value.
std::string fourChars(uint32_t inMemory) {
    return std::string(reinterpret_cast<const char*>(&inMemory), 4);
}

// The importer instance is passed where a Component is expected; the subtype read back shows which
// importer the service picked.
OSType subTypeOf(GraphicsImportComponent importer) {
    ComponentDescription cd{};
    EXPECT_EQ(GetComponentInfo(reinterpret_cast<Component>(importer), &cd, nullptr, nullptr, nullptr), noErr);
    return cd.componentSubType;
}

// A container of root atoms (type, bytes), owned by the object.
struct Settings {
    // Each pair goes in as a child of the root (parent 0) with atom id 0, in the order given. A
    // failed insert is reported, and the object still owns whatever container was made.
    explicit Settings(const std::vector<std::pair<QTAtomType, std::string>>& atoms) {
        EXPECT_EQ(QTNewAtomContainer(&container), noErr);
        for (const auto& [type, bytes] : atoms)
            EXPECT_EQ(QTInsertChild(container, 0, type, 0, 0, int32_t(bytes.size()), bytes.data(), nullptr),
                      noErr);
    }
    // Copying is deleted so the container is disposed of once.
    ~Settings() { QTDisposeAtomContainer(container); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    QTAtomContainer container = nullptr;
};

// Flattening turns a container into bytes so that two containers can be compared as strings. A
// null container gives an empty string, so two nulls compare equal.
std::string flatOf(QTAtomContainer c) {
    if (!c) return std::string();
    Handle flat = nullptr;
    EXPECT_EQ(QTFlattenAtomContainer(c, &flat), noErr);
    std::string out = flat ? std::string(*flat, size_t(GetHandleSize(flat))) : std::string();
    if (flat) DisposeHandle(flat);
    return out;
}

// Reads what the importer itself holds, apart from the service's own copy, and disposes of the
// fetched container once it is flattened.
std::string importerSettingsOf(GraphicsImportComponent importer) {
    QTAtomContainer c = nullptr;
    EXPECT_EQ(GraphicsImportGetExportSettingsAsAtomContainer(importer, &c), noErr);
    const std::string flat = flatOf(c);
    if (c) QTDisposeAtomContainer(c);
    return flat;
}

// The pointer is first aimed at the service object, a non-null value that no real result would
// have, so getting "(null)" back shows that settingsToString overwrote it with null rather than
// leaving it alone. The text is freed with delete[], so settingsToString has to hand out memory
// made with new[].
std::string settingsText(Kelvo_ImportGraphics& service) {
    char* text = reinterpret_cast<char*>(&service);
    service.settingsToString(text);
    const std::string out = text ? text : "(null)";
    delete[] text;
    return out;
}

// What the events handler heard.
struct Heard {
    uint32_t code;
    // The fraction carried by a progress event, and -1 for every other event.
    double progress;
    // True only when a non-progress event carries a UUID equal to the recorder's uid.
    bool fromService;
};

struct Recorder {
    // Progress events carry a pointer to a double. Every other event is read as carrying a pointer
    // to a UUID, which is compared with the service's own to tell whether the start and end came
    // from that service. A null data pointer counts as not from the service.
    static void callback(uint32_t event, void* data, int32_t, void* reference) {
        auto* self = static_cast<Recorder*>(reference);
        if (event == kKelvoEventWorkProgress)
            self->heard.push_back({event, *static_cast<double*>(data), false});
        else
            self->heard.push_back({event, -1.0, data && *static_cast<Kelvo_UUID*>(data) == self->uid});
    }
    // Has to be set to the service's uid before any drawing, or fromService is false for every
    // event.
    Kelvo_UUID uid;
    std::vector<Heard> heard;
};

} // namespace

TEST(ImportGraphics, ConstructorsFindTheirImporterOrSayWhyNot) {
    // Every test opens with this check, so a failed PIL run is reported plainly before any fixture
    // is read.
    ASSERT_FALSE(fixtureFolder().empty()) << "the PIL peer could not write the fixtures";
    struct Case {
        const char* name;
        OSType subType;
        const char* chars;
    } cases[] = {
        {"png", kQTFileTypePNG, "PNGf"},
        {"jpeg", kQTFileTypeJPEG, "JPEG"},
        {"bmp", kQTFileTypeBMP, "BMPf"},
        {"gif", kQTFileTypeGIF, "GIFf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handle constructor is given the subtype, so here the caller chooses the importer
        // rather than the file's content.
        FileHandle data(fixture(std::string(c.name) + ".img"));
        Kelvo_ImportGraphics byHandle(c.subType, data.handle);
        ASSERT_TRUE(byHandle.qtObjIsValid());
        EXPECT_EQ(byHandle.Error(), noErr);
        EXPECT_EQ(byHandle.ImageCount(), 1u);
        EXPECT_EQ(byHandle.DefaultType(), c.subType);
        EXPECT_EQ(byHandle.FileType(), c.subType);
        EXPECT_EQ(byHandle.DefaultCreator(), FOUR_CHAR_CODE("TVOD"));
        EXPECT_EQ(byHandle.FileCreator(), FOUR_CHAR_CODE("TVOD"));
        EXPECT_EQ(fourChars(byHandle.settingsTag()), c.chars) << "the tag's bytes read as the subtype";
        // A new service has the no-gamma-correction flag set, which the settings text later
        // reports as "Do gamma correction=NO".
        EXPECT_EQ(byHandle.Flags() & kGraphicsImporterDontDoGammaCorrection, 1);
        EXPECT_TRUE(byHandle.hasGUI());
        EXPECT_TRUE(byHandle.isA("Kelvo_ComponentService"));
        EXPECT_STREQ(byHandle.qtObjName(), "Kelvo_ImportGraphics");

        // A data reference finds the importer by the file's content.
        FSSpec spec = specOf(fixture(std::string(c.name) + ".img"));
        // The second argument false leaves validation on, so only content that an importer accepts
        // can select it.
        Kelvo_DataReference reference(&spec);
        Kelvo_ImportGraphics byReference(&reference, false);
        ASSERT_TRUE(byReference.qtObjIsValid());
        EXPECT_EQ(byReference.Error(), noErr);
        // No subtype was given to this constructor, yet the importer found from the content has to
        // be the case's own.
        EXPECT_EQ(subTypeOf(byReference.importer()), c.subType);
        EXPECT_EQ(byReference.DefaultType(), c.subType);
    }

    // Finds the GIF importer component directly. This constructor takes no data, yet the settings
    // tag is still filled from the component's subtype.
    ComponentDescription gif{GraphicsImporterComponentType, kQTFileTypeGIF, 0, 0, 0};
    Kelvo_ImportGraphics byComponent(FindNextComponent(nullptr, &gif));
    ASSERT_TRUE(byComponent.qtObjIsValid());
    EXPECT_EQ(byComponent.Error(), noErr);
    EXPECT_EQ(subTypeOf(byComponent.importer()), kQTFileTypeGIF);
    EXPECT_EQ(fourChars(byComponent.settingsTag()), "GIFf");

    // Nothing to connect: no importer, and every call answers nothing.
    FileHandle png(fixture("png.img"));
    // An unknown subtype finds no importer. The service then reports paramErr and answers each
    // query below with zero, false or null.
    Kelvo_ImportGraphics unknown(FOUR_CHAR_CODE("zzzz"), png.handle);
    EXPECT_FALSE(unknown.qtObjIsValid());
    EXPECT_EQ(unknown.Error(), paramErr);
    EXPECT_EQ(unknown.ImageCount(), 0u);
    EXPECT_EQ(unknown.Flags(), 0);
    EXPECT_FALSE(unknown.ShowDialog());
    EXPECT_EQ(settingsText(unknown), "(null)");
    EXPECT_EQ(unknown.videoParams(), nullptr);
    EXPECT_EQ(unknown.metaData(), nullptr);
    // The out-parameter is seeded with a non-null value so that the next checks show doService
    // clears it when it fails.
    Kelvo_QDGWorldBuffer* buffer = reinterpret_cast<Kelvo_QDGWorldBuffer*>(&unknown);
    EXPECT_EQ(unknown.doService(buffer), nullptr);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(unknown.Error(), paramErr);
    EXPECT_EQ(Kelvo_ImportGraphics(static_cast<Component>(nullptr)).Error(), paramErr);

    // Bad data references.
    EXPECT_EQ(Kelvo_ImportGraphics(static_cast<const Kelvo_DataReference*>(nullptr), false).Error(),
              memFullErr);
    // A default-constructed reference holds no data, so no importer can be chosen from it.
    Kelvo_DataReference empty;
    Kelvo_ImportGraphics fromEmpty(&empty, false);
    EXPECT_FALSE(fromEmpty.qtObjIsValid());
    EXPECT_EQ(fromEmpty.Error(), paramErr);
    FSSpec text = specOf(fixture("text.img"));
    Kelvo_DataReference textReference(&text);
    Kelvo_ImportGraphics fromText(&textReference, false);
    EXPECT_FALSE(fromText.qtObjIsValid());
    EXPECT_EQ(fromText.Error(), cantFindHandler);
    // A missing file only has to give some error, not a particular code.
    FSSpec missing = specOf(fixture("missing.png"));
    Kelvo_DataReference missingReference(&missing);
    Kelvo_ImportGraphics fromMissing(&missingReference, false);
    EXPECT_FALSE(fromMissing.qtObjIsValid());
    EXPECT_NE(fromMissing.Error(), noErr);

    // Content that only looks like a PNG: found without validation, and then it cannot be drawn.
    FileHandle garbage(fixture("text.img"));
    // Overwrites the first eight bytes of the text with the PNG signature. The text is longer than
    // eight bytes, so the copy stays inside the handle.
    const std::string signature = "\x89PNG\r\n\x1a\n";
    std::memcpy(*garbage.handle, signature.data(), signature.size());
    Kelvo_DataReference handleReference(garbage.handle, "");
    // With validation on, the fake PNG is refused. With it skipped (true), the PNG importer is
    // chosen from the signature alone, and only the draw fails.
    EXPECT_EQ(Kelvo_ImportGraphics(&handleReference, false).Error(), cantFindHandler);
    Kelvo_ImportGraphics unvalidated(&handleReference, true);
    ASSERT_TRUE(unvalidated.qtObjIsValid());
    // buffer is still null from the earlier failure, and it has to stay null here too.
    EXPECT_EQ(unvalidated.doService(buffer), nullptr);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_NE(unvalidated.Error(), noErr);
}

TEST(ImportGraphics, ImageIndexDialogAndSettingsTextEdgeCases) {
    ASSERT_FALSE(fixtureFolder().empty());
    FileHandle data(fixture("png.img"));
    Kelvo_ImportGraphics service(kQTFileTypePNG, data.handle);
    ASSERT_TRUE(service.qtObjIsValid());

    // 0-based on the service, 1-based on the platform.
    service.ImageIndex(0);
    EXPECT_EQ(service.Error(), noErr);
    EXPECT_EQ(service.ImageIndex(), 0u);
    // Index 1 would be the platform's second image, which a single PNG lacks. The failed call
    // leaves the index at 0.
    service.ImageIndex(1);
    EXPECT_EQ(service.Error(), paramErr) << "a single-image importer has no second image";
    EXPECT_EQ(service.ImageIndex(), 0u);

    // A cancelled dialog is no failure, and no success either.
    EXPECT_FALSE(service.ShowDialog());
    EXPECT_EQ(service.Error(), noErr);
    // Index 7 is also past the single image, so the index stays 0, as the settings text below
    // confirms.
    service.ImageIndex(7);
    // A null parent is accepted; like ShowDialog, the call gives false with noErr.
    EXPECT_FALSE(service.ShowDialogWithin(nullptr));
    EXPECT_EQ(service.Error(), noErr);

    // Each line is "Name=value\n". "Has Export Settings" reads NO while no properties are set, and
    // gamma correction reads NO because of the flag set at construction.
    EXPECT_EQ(settingsText(service), "Decompressor=PNG\nImages=1\nImage Index=0\nHas Export Settings=NO\n"
                                     "Do gamma correction=NO\n");
    // Clearing every flag removes the no-gamma-correction flag, so the text turns to YES.
    service.Flags(0);
    // A container holding an export type atom, given through a dictionary, makes the text report
    // export settings.
    Settings some({{kGraphicsImportExportTypeAtom, "BMPf"}});
    Kelvo_Dictionary dictionary;
    dictionary.Copy(some.container);
    service.Properties(&dictionary);
    EXPECT_EQ(settingsText(service), "Decompressor=PNG\nImages=1\nImage Index=0\nHas Export Settings=YES\n"
                                     "Do gamma correction=YES\n");
}

// The image through the graphics context: at natural size, and at twice it once a description
// with that size is given, into a buffer and into a CG image.
TEST(ImportGraphics, DoServiceDrawsWhatPILReads) {
    ASSERT_FALSE(fixtureFolder().empty());
    struct Case {
        const char* name;
        OSType subType;
        int tolerance; // PIL decodes JPEG with the same libjpeg; its colour conversion may differ by 1
    } cases[] = {
        {"png", kQTFileTypePNG, 0},
        {"jpeg", kQTFileTypeJPEG, 1},
        {"bmp", kQTFileTypeBMP, 0},
        {"gif", kQTFileTypeGIF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What PIL itself reads back from the same file, stored as packed A, R, G, B.
        const View view = viewOf(c.name);
        ASSERT_GT(view.width, 0);
        FileHandle data(fixture(std::string(c.name) + ".img"));
        Kelvo_ImportGraphics service(c.subType, data.handle);
        ASSERT_TRUE(service.qtObjIsValid());

        Kelvo_QDGWorldBuffer* buffer = nullptr;
        // The new buffer comes back both as the return value and through the reference argument.
        ASSERT_EQ(service.doService(buffer), buffer);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(service.Error(), noErr);
        EXPECT_EQ(buffer->width(), view.width);
        EXPECT_EQ(buffer->height(), view.height);
        // Pixels are compared packed, so any row padding in the buffer never counts.
        EXPECT_LE(largestDifference(pixelsOf(buffer->buffer()), view.argb), c.tolerance);
        delete buffer;

        CGImageRef image = nullptr;
        // The same service draws a second time, into a CG image, so the first draw has to leave it
        // usable.
        ASSERT_EQ(service.doService(image), image);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(service.Error(), noErr);
        EXPECT_EQ(CGImageGetWidth(image), size_t(view.width));
        EXPECT_EQ(CGImageGetHeight(image), size_t(view.height));
        EXPECT_LE(largestDifference(pixelsOf(image), view.argb), c.tolerance);
        CGImageRelease(image);
    }

    // PIL's nearest resize of the 6 × 4 PNG to 12 × 8 copies each pixel into a 2 × 2 block, so the
    // comparisons below are exact, with no tolerance.
    const View doubled = viewOf("png-x2");
    FileHandle data(fixture("png.img"));
    Kelvo_ImportGraphics service(kQTFileTypePNG, data.handle);
    // The service hands out a new description that the caller frees, here through unique_ptr.
    std::unique_ptr<Kelvo_ImgDesc> description(service.videoParams());
    ASSERT_TRUE(description);
    // Putting 12 × 8 in the description and giving it back sets the size of the graphics context's
    // destination, so every later draw is scaled to it.
    description->size(Kelvo_Size(12, 8));
    service.videoParams(description.get());
    ASSERT_EQ(service.Error(), noErr);
    Kelvo_QDGWorldBuffer* buffer = nullptr;
    std::unique_ptr<Kelvo_QDGWorldBuffer> owned(service.doService(buffer));
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->width(), 12);
    EXPECT_EQ(owned->height(), 8);
    EXPECT_EQ(pixelsOf(owned->buffer()), doubled.argb);
    CGImageRef image = nullptr;
    ASSERT_NE(service.doService(image), nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 12u);
    EXPECT_EQ(pixelsOf(image), doubled.argb);
    CGImageRelease(image);
}

TEST(ImportGraphics, SettingsDocumentsAreWrittenReadBackAndForeignOnesRefused) {
    ASSERT_FALSE(fixtureFolder().empty());
    testsupport::ScratchDir scratch("import-graphics-settings");
    FileHandle png(fixture("png.img"));
    FileHandle jpeg(fixture("jpeg.img"));

    // Written by one PNG service, read by another: the settings reach its importer.
    Settings forBmp({{kGraphicsImportExportTypeAtom, "BMPf"}, {FOUR_CHAR_CODE("note"), "kept as given"}});
    const std::string pngDocument = scratch.file("png.impi");
    {
        Kelvo_ImportGraphics writer(kQTFileTypePNG, png.handle);
        Kelvo_Dictionary dictionary;
        dictionary.Copy(forBmp.container);
        writer.Properties(&dictionary);
        writer.Description("export as BMP");
        writer.WriteSettings(pngDocument.c_str());
        ASSERT_EQ(writer.Error(), noErr);
    }
    Kelvo_ImportGraphics reader(kQTFileTypePNG, png.handle);
    // A new service holds no settings until a document is read.
    ASSERT_EQ(reader.settings(), nullptr);
    reader.ReadSettings(pngDocument.c_str());
    EXPECT_EQ(reader.Error(), noErr);
    // Reading stores the settings on the service and passes them on to the importer, so both
    // flattened forms equal what was written.
    EXPECT_EQ(flatOf(reader.settings()), flatOf(forBmp.container));
    EXPECT_EQ(importerSettingsOf(reader.importer()), flatOf(forBmp.container));
    EXPECT_STREQ(reader.Description(), "export as BMP");

    // A JPEG service whose importer holds settings of its own keeps them against every document
    // it refuses.
    Kelvo_ImportGraphics service(kQTFileTypeJPEG, jpeg.handle);
    Settings own({{kGraphicsImportExportTypeAtom, "JPEG"}});
    // These settings are put on the importer directly, not through the service, and the checks
    // below expect the service's settings to show them too.
    ASSERT_EQ(GraphicsImportSetExportSettingsFromAtomContainer(service.importer(), own.container), noErr);
    // Writes a document of the given type with one node that holds the flattened container under
    // the given tag, and returns the document's path.
    auto document = [&](uint32_t type, uint32_t tag, QTAtomContainer settings, const char* name) {
        Kelvo_QTObjDocument d(type);
        Handle flat = nullptr;
        EXPECT_EQ(QTFlattenAtomContainer(settings, &flat), noErr);
        d.Doc_NodeData(flat, &tag, nullptr);
        DisposeHandle(flat);
        const std::string path = scratch.file(name);
        d.Doc_Write(path.c_str());
        EXPECT_EQ(d.Error(), noErr);
        return path;
    };
    // A three-byte export type, where the other containers give four; the third case expects the
    // importer to refuse it with paramErr.
    Settings badType({{kGraphicsImportExportTypeAtom, "BMP"}});
    struct Case {
        const char* what;
        std::string path;
        int32_t status;
    } cases[] = {
        {"an export service's document",
         document(FOUR_CHAR_CODE("EXPI"), service.settingsTag(), forBmp.container, "export.expi"), 113},
        {"another importer's document", pngDocument, 113},
        {"settings the importer refuses",
         document(FOUR_CHAR_CODE("IMPI"), service.settingsTag(), badType.container, "bad.impi"), paramErr},
        {"no document", scratch.file("missing.impi"), 0 /* the document's own */},
    };
    // Each refused read has to leave both the service's settings and the importer's exactly as
    // they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.ReadSettings(c.path.c_str());
        // Zero marks the missing-file case, which only has to give some error, so any non-zero
        // code passes.
        if (c.status != 0)
            EXPECT_EQ(service.Error(), c.status);
        else
            EXPECT_NE(service.Error(), noErr);
        EXPECT_EQ(flatOf(service.settings()), flatOf(own.container));
        EXPECT_EQ(importerSettingsOf(service.importer()), flatOf(own.container));
    }

    // A service without settings writes a document without node, which reads as no settings.
    Kelvo_ImportGraphics bare(kQTFileTypeJPEG, jpeg.handle);
    const std::string bareDocument = scratch.file("bare.impi");
    bare.WriteSettings(bareDocument.c_str());
    ASSERT_EQ(bare.Error(), noErr);
    service.ReadSettings(bareDocument.c_str());
    EXPECT_EQ(service.Error(), 113);
    EXPECT_EQ(flatOf(service.settings()), flatOf(own.container));
}

TEST(ImportGraphics, ProgressArrivesAsEventsDuringDoService) {
    ASSERT_FALSE(fixtureFolder().empty());
    FileHandle data(fixture("png.img"));
    Kelvo_ImportGraphics service(kQTFileTypePNG, data.handle);
    Recorder recorder;
    recorder.uid = service.uid();
    service.eventsHandler().setEventsHandler(Recorder::callback, &recorder);
    // Static because the notifier's lambda captures nothing and can only reach the vector this
    // way; it is cleared so each run of the test starts empty.
    static std::vector<double> notified;
    notified.clear();
    Kelvo_ProgressNotifier notifier([](double p, void*, int32_t) { notified.push_back(p); }, nullptr);
    service.Callback(&notifier);

    // Checks a whole successful run: a start from the service, progress at 0.5 and at 1.0, then an
    // end from the service. The notifier hears three calls, one more 1.0 than the events carry.
    // Both records are then cleared so that the next draw is checked on its own.
    auto expectWholeRun = [&] {
        ASSERT_EQ(recorder.heard.size(), 4u);
        EXPECT_EQ(recorder.heard[0].code, kKelvoEventWorkStarted);
        EXPECT_TRUE(recorder.heard[0].fromService);
        EXPECT_EQ(recorder.heard[1].code, kKelvoEventWorkProgress);
        EXPECT_EQ(recorder.heard[1].progress, 0.5);
        EXPECT_EQ(recorder.heard[2].code, kKelvoEventWorkProgress);
        EXPECT_EQ(recorder.heard[2].progress, 1.0);
        EXPECT_EQ(recorder.heard[3].code, kKelvoEventWorkEnded);
        EXPECT_TRUE(recorder.heard[3].fromService);
        EXPECT_EQ(notified, (std::vector<double>{0.5, 1.0, 1.0}));
        recorder.heard.clear();
        notified.clear();
    };
    Kelvo_QDGWorldBuffer* buffer = nullptr;
    // The buffer is deleted at once, since only the events matter here.
    delete service.doService(buffer);
    ASSERT_EQ(service.Error(), noErr);
    expectWholeRun();
    CGImageRef image = nullptr;
    CGImageRelease(service.doService(image));
    ASSERT_EQ(service.Error(), noErr);
    expectWholeRun();

    // Nobody listening: the importer is told to report to nobody (or to the platform's own).
    service.eventsHandler().setEventsHandler(nullptr, nullptr);
    service.Callback(nullptr);
    // Both choices of default callback have to draw without error. With the handler and the
    // notifier detached, nothing reaches the recorder or the static vector.
    for (bool platformsOwn : {true, false}) {
        service.DefaultCallback(platformsOwn);
        delete service.doService(buffer);
        EXPECT_EQ(service.Error(), noErr);
    }
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_TRUE(notified.empty());

    // A draw that fails ends what it started.
    FileHandle cut(fixture("cut.img"));
    Kelvo_ImportGraphics broken(kQTFileTypePNG, cut.handle);
    broken.eventsHandler().setEventsHandler(Recorder::callback, &recorder);
    EXPECT_EQ(broken.doService(buffer), nullptr);
    EXPECT_NE(broken.Error(), noErr);
    ASSERT_EQ(recorder.heard.size(), 2u);
    EXPECT_EQ(recorder.heard[0].code, kKelvoEventWorkStarted);
    EXPECT_EQ(recorder.heard[1].code, kKelvoEventWorkEnded);
}

TEST(ImportGraphics, MetadataListsCopyTheImportersMetadata) {
    ASSERT_FALSE(fixtureFolder().empty());
    FileHandle data(fixture("gif.img"));
    Kelvo_ImportGraphics service(kQTFileTypeGIF, data.handle);
    // A GIF with no stored metadata still gives a valid, empty list rather than null.
    std::unique_ptr<Kelvo_UDataList> none(service.metaData());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->qtObjIsValid());
    EXPECT_EQ(none->Count(), 0);

    // The metadata store keys items by instance, so the importer's are stored through it.
    Kelvo_UDataList stored;
    stored.addItemText(FOUR_CHAR_CODE("\xA9nam"), "palette", 0);
    stored.addItem(FOUR_CHAR_CODE("info"), "xyz", 3);
    // The items are stored through the export call on the importer instance, as the comment above
    // explains.
    ASSERT_EQ(GraphicsExportSetMetaData(service.importer(), stored.UDList()), noErr);

    // The service's list now reads both items back from the importer.
    std::unique_ptr<Kelvo_UDataList> list(service.metaData());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 2);
    // The text comes back in a handle that the caller disposes of. Its size is exactly the seven
    // characters, with no terminator, so the string's length is taken from the handle.
    Handle text = list->ItemText(FOUR_CHAR_CODE("\xA9nam"), 0, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(*text, size_t(GetHandleSize(text))), "palette");
    DisposeHandle(text);

    Kelvo_UDataList target;
    target.addItem(FOUR_CHAR_CODE("mine"), "1", 1);
    // Copying appends: the item already in the list stays first, which makes three.
    service.metaDataCopyTo(&target);
    EXPECT_EQ(service.Error(), noErr);
    EXPECT_EQ(target.Count(), 3) << "appended to what the list held";
    EXPECT_EQ(target.ListType(0), FOUR_CHAR_CODE("mine"));

    // A null target and an invalid list are both refused with paramErr.
    service.metaDataCopyTo(nullptr);
    EXPECT_EQ(service.Error(), paramErr);
    Kelvo_UDataList invalid(static_cast<Kelvo_UDataList*>(nullptr));
    service.Flags(1);
    service.metaDataCopyTo(&invalid);
    EXPECT_EQ(service.Error(), paramErr);
}

TEST(ImportGraphics, VideoParamsGraphicsContextAndFeatures) {
    ASSERT_FALSE(fixtureFolder().empty());
    FileHandle data(fixture("png.img"));
    Kelvo_ImportGraphics service(kQTFileTypePNG, data.handle);

    std::unique_ptr<Kelvo_ImgDesc> described(service.videoParams());
    ASSERT_TRUE(described);
    // The PNG fixture is 6 wide and 4 tall, since PIL's array has 4 rows of 6 columns.
    EXPECT_EQ(described->qtWidth(), 6);
    EXPECT_EQ(described->qtHeight(), 4);
    EXPECT_EQ(described->qtSpatialQuality(), 512u);
    EXPECT_TRUE(EmptyRect(&described->qtROI())) << "the whole image is drawn";
    // Rect fields run top, left, bottom, right, so this covers rows 1 to 2 and columns 1 to 4 of
    // the 6 × 4 image.
    const Rect part{1, 1, 3, 5};
    ASSERT_EQ(GraphicsImportSetSourceRect(service.importer(), &part), noErr);
    described.reset(service.videoParams());
    ASSERT_TRUE(described);
    // The description's region of interest reports the importer's source rectangle field for
    // field.
    EXPECT_EQ(std::memcmp(&described->qtROI(), &part, sizeof part), 0);

    // The other way: quality to the importer, size and region of interest to the context.
    Kelvo_ImgDesc wanted;
    wanted.qtSpatialQuality(768);
    wanted.size(Kelvo_Size(12, 8));
    // Top 0, left 2, bottom 2, right 5: a region 3 wide and 2 tall that lies inside the 6 × 4
    // image, so it is taken.
    const Rect roi{0, 2, 2, 5};
    wanted.qtROI(&roi);
    service.videoParams(&wanted);
    EXPECT_EQ(service.Error(), noErr);
    CodecQ quality = 0;
    ASSERT_EQ(GraphicsImportGetQuality(service.importer(), &quality), noErr);
    EXPECT_EQ(quality, 768u);
    // The context pointer is kept so that later checks can show it stays the same object.
    Kelvo_DisplayTransform* context = service.graphicsContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->qtDstRect().width(), 12);
    EXPECT_EQ(context->qtDstRect().height(), 8);
    EXPECT_EQ(std::memcmp(context->SrcRect(), &roi, sizeof roi), 0);
    // A region outside the image is not taken.
    const Rect outside{0, 0, 5, 7};
    wanted.qtROI(&outside);
    service.videoParams(&wanted);
    EXPECT_EQ(std::memcmp(context->SrcRect(), &roi, sizeof roi), 0);

    service.videoParams(nullptr);
    EXPECT_EQ(service.Error(), paramErr);
    // A description built from zero is refused as well.
    Kelvo_ImgDesc nothing(uint32_t(0));
    service.Flags(1);
    service.videoParams(&nothing);
    EXPECT_EQ(service.Error(), paramErr);

    // A destination 3 wide and 2 tall. The service copies it into its own context, so the pointer
    // stays the same and the width becomes 3.
    Rect dst{0, 0, 2, 3};
    Kelvo_DisplayTransform small(nullptr, &dst);
    service.graphicsContext(&small);
    EXPECT_EQ(service.graphicsContext(), context) << "copied into the service's own";
    EXPECT_EQ(context->qtDstRect().width(), 3);
    service.graphicsContext(nullptr);
    EXPECT_EQ(service.Error(), paramErr);

    // Features are answered by selector, and the last selector is expected to be unsupported.
    EXPECT_TRUE(service.HasFeature(kGraphicsImportDrawSelect));
    EXPECT_TRUE(service.HasFeature(kGraphicsImportGetExportSettingsAsAtomContainerSelect));
    EXPECT_FALSE(service.HasFeature(0x0001));
}

TEST(ImportGraphics, FilesDrawIntoNewWorlds) {
    ASSERT_FALSE(fixtureFolder().empty());
    const View natural = viewOf("png");
    const View doubled = viewOf("png-x2");
    FSSpec spec = specOf(fixture("png.img"));
    struct Case {
        const char* what;
        // Null means no bounds are given, so the world takes the image's natural ones.
        std::unique_ptr<Rect> bounds;
        Rect world;
        const View& view;
    };
    // When bounds are given, the world takes them even away from the origin, and its pixels match
    // the doubled image. The empty rectangle (top equals bottom) falls back to the natural 6 × 4
    // at the origin.
    Case cases[] = {
        {"natural bounds", nullptr, Rect{0, 0, 4, 6}, natural},
        {"twice the size", std::make_unique<Rect>(Rect{0, 0, 8, 12}), Rect{0, 0, 8, 12}, doubled},
        {"twice the size, elsewhere", std::make_unique<Rect>(Rect{20, 10, 28, 22}), Rect{20, 10, 28, 22},
         doubled},
        {"empty bounds: natural ones", std::make_unique<Rect>(Rect{5, 5, 5, 9}), Rect{0, 0, 4, 6}, natural},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        GWorldPtr world = nullptr;
        ASSERT_EQ(KelvoFile_ImportGraphicsFile(&spec, &world, c.bounds.get()), noErr);
        ASSERT_NE(world, nullptr);
        Rect got{};
        GetPortBounds(world, &got);
        EXPECT_EQ(std::memcmp(&got, &c.world, sizeof got), 0);
        EXPECT_EQ(pixelsOf(world), c.view.argb);
        // The world comes back with its pixels locked, which the direct reads through the base
        // address above depend on.
        EXPECT_TRUE(GetPixelsState(GetGWorldPixMap(world)) & pixelsLocked);
        DisposeGWorld(world);
    }

    // Seeded with a non-null value so the next checks show the world pointer is cleared when an
    // argument is bad.
    GWorldPtr world = reinterpret_cast<GWorldPtr>(&spec);
    EXPECT_EQ(KelvoFile_ImportGraphicsFile(nullptr, &world, nullptr), paramErr);
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(KelvoFile_ImportGraphicsFile(&spec, nullptr, nullptr), paramErr);
    FSSpec missing = specOf(fixture("missing.png"));
    // A missing file gives fnfErr, and a file no importer accepts gives cantFindHandler; neither
    // leaves a world behind.
    EXPECT_EQ(KelvoFile_ImportGraphicsFile(&missing, &world, nullptr), fnfErr);
    FSSpec text = specOf(fixture("text.img"));
    EXPECT_EQ(KelvoFile_ImportGraphicsFile(&text, &world, nullptr), cantFindHandler);
    EXPECT_EQ(world, nullptr);
    // A file whose header reads but whose pixels do not: an error, and no half-made world.
    FSSpec cut = specOf(fixture("cut.img"));
    EXPECT_NE(KelvoFile_ImportGraphicsFile(&cut, &world, nullptr), noErr);
    EXPECT_EQ(world, nullptr);
}

// A, R, G, B pixels with their colour weighted by their alpha, as they are composed: a transparent
// pixel's colour is no part of what is shown (ffmpeg gives black, the importer the transparent
// entry's colour).
std::string premultiplied(std::string argb) {
    // Byte 0 of each pixel is alpha and bytes 1 to 3 are colour. Each colour becomes colour ×
    // alpha / 255, rounded to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100,
    // alpha 255 leaves a colour as it is, and alpha 0 makes it 0. The i + 3 bound skips any
    // trailing partial pixel.
    for (size_t i = 0; i + 3 < argb.size(); i += 4)
        for (size_t c = 1; c < 4; ++c)
            argb[i + c] = char((uint8_t(argb[i + c]) * uint8_t(argb[i]) + 127) / 255);
    return argb;
}

// An animated GIF that PIL writes: the importer counts its images and draws each one as ffmpeg
// decodes the animation: later images are composed over what the ones before them left (PIL
// writes only the part that changed), and an image disposed of to the background leaves the
// screen's background colour in its place (PIL's own reader keeps the disposed image there); with
// a transparent index, what lies under a transparent pixel shows through, and an image disposed
// of to what was there before puts it back. Indexes past the last image are refused and leave the
// image shown as it was.
TEST(ImportGraphics, AnimatedGIFsGiveEveryImageAsFfmpegComposesIt) {
    if (!testsupport::haveCommand("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testsupport::ScratchDir scratch("import-graphics-animated");
    // The peer writes four 11 × 13 frames sharing one 64-colour palette into two files, which
    // differ only in their disposal lists and in the transparent index 0.
    const std::string folder = testsupport::makePeerFixtures(scratch, R"PY(
import os, sys
import numpy as np
from PIL import Image
out = sys.argv[1]
rng = np.random.default_rng(5)
palette = rng.integers(0, 256, (64, 3), dtype=np.uint8).tobytes()
first = rng.integers(0, 64, (13, 11), dtype=np.uint8)
second = first.copy()
second[3:9, 2:7] = rng.integers(0, 64, (6, 5))
third = rng.integers(0, 64, (13, 11), dtype=np.uint8)
fourth = third.copy()
fourth[5:12, 4:10] = rng.integers(0, 64, (7, 6))
frames = []
for a in (first, second, third, fourth):
    im = Image.fromarray(a, 'P')
    im.putpalette(palette)
    frames.append(im)
path = os.path.join(out, 'animated.gif')
frames[0].save(path, save_all=True, append_images=frames[1:], disposal=[1, 1, 2, 1], duration=100, loop=0)
# The same with index 0 transparent: what lies under a transparent pixel shows through.
frames[0].save(os.path.join(out, 'transparent.gif'), save_all=True, append_images=frames[1:],
               disposal=[1, 3, 2, 1], duration=100, loop=0, transparency=0)
)PY");
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"animated.gif", "transparent.gif"}) {
        SCOPED_TRACE(name);
        int status = -1;
        // ffmpeg decodes every frame to raw A, R, G, B bytes on standard output with its messages
        // dropped; the path is single-quoted for the shell.
        const std::string frames = testsupport::run("ffmpeg -v error -i '" + folder + "/" + name +
                                                        "' -f rawvideo -pix_fmt argb - 2>/dev/null",
                                                    &status);
        ASSERT_EQ(status, 0);
        // Four frames of 13 rows × 11 columns × 4 bytes make 2288 bytes, 572 for each frame.
        ASSERT_EQ(frames.size(), size_t(4 * 13 * 11 * 4));
        FileHandle data(folder + "/" + name);
        Kelvo_ImportGraphics service(kQTFileTypeGIF, data.handle);
        ASSERT_TRUE(service.qtObjIsValid());
        EXPECT_EQ(service.ImageCount(), 4u);
        // Index 1 comes again after 3, so an earlier image has to come out right after later ones
        // have been drawn, not only in order.
        for (uint32_t k : {0u, 1u, 2u, 3u, 1u}) {
            SCOPED_TRACE(k);
            service.ImageIndex(k);
            EXPECT_EQ(service.Error(), noErr);
            EXPECT_EQ(service.ImageIndex(), k);
            Kelvo_QDGWorldBuffer* buffer = nullptr;
            ASSERT_EQ(service.doService(buffer), buffer);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer->width(), 11);
            EXPECT_EQ(buffer->height(), 13);
            // Both sides are premultiplied, so the colours under fully transparent pixels, where
            // the two decoders differ, count as zero. Frame k starts at k × 572 bytes, which is
            // 1144 for k = 2.
            EXPECT_EQ(largestDifference(premultiplied(pixelsOf(buffer->buffer())),
                                        premultiplied(frames.substr(size_t(k) * 13 * 11 * 4, 13 * 11 * 4))),
                      0);
            delete buffer;
        }
        // Index 4 is one past the last image. It is refused, and the index stays at 1, the last
        // one set.
        service.ImageIndex(4);
        EXPECT_EQ(service.Error(), paramErr);
        EXPECT_EQ(service.ImageIndex(), 1u);
        // The whole settings text is printed on failure, so the actual count and index can be
        // seen.
        EXPECT_NE(settingsText(service).find("Images=4\nImage Index=1\n"), std::string::npos)
            << settingsText(service);
    }
}
