// Offscreen worlds and pixel maps in plain memory, the current port, and pixel copies between any
// two maps.
#include "PlatformGWorlds.h"
#include "PlatformPictures.h"

#include "PlatformBlitter.h"
#include "PlatformCompressionSessions.h"
#include "PlatformCoreGraphics.h"
#include "PlatformFixed.h"
#include "PlatformGeometry.h"
#include "PlatformImageDescriptions.h"
#include "PlatformMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using platform::ARGB16;
using platform::PixelFormatInfo;
using platform::PixelLayout;
using platform::PixelRaster;

// Seventy-two dots per inch in 16.16 fixed point (72 << 16 = 4718592). Worlds and descriptions use
// it for both resolutions.
constexpr Fixed k72dpi = 72 << 16;
// A colour table carried by a description starts at this offset, right after the record.
constexpr Size kDescriptionSize = Size(sizeof(ImageDescription));

// The worlds that exist, and the world of each pixel map.
struct Registry {
    // Guards both sets. Every lookup and change in this file takes it.
    std::mutex lock;
    // The worlds that are alive. isGWorld checks a pointer against this set before any port field
    // is read.
    std::unordered_set<GWorldPtr> worlds;
    // Maps each world's pixel map handle to its world, so that map accessors accept only handles
    // that a live world owns.
    std::unordered_map<PixMapHandle, GWorldPtr> maps;
};

// The registry is made on first use. Callers must hold its lock while they touch its members.
Registry& registry() {
    static Registry* r = new Registry; // never destroyed: worlds may outlive static destruction
    return *r;
}

// Returns null for a null handle and for any handle not in the registry, including the map of a
// world already disposed. Most map accessors below use this as their gate before dereferencing the
// handle.
GWorldPtr worldOfMap(PixMapHandle pm) {
    if (!pm) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.maps.find(pm);
    return found == r.maps.end() ? nullptr : found->second;
}

// The current port and device are per thread. SetGWorld on one thread leaves every other thread's
// current port as it was.
thread_local CGrafPtr gCurrentPort = nullptr;
thread_local GDHandle gCurrentDevice = nullptr;

// Widened before subtracting, so that bounds spanning the whole 16-bit range give 65535 and not a
// wrapped value.
int32_t widthOf(const Rect& r) {
    return int32_t(r.right) - r.left;
}
int32_t heightOf(const Rect& r) {
    return int32_t(r.bottom) - r.top;
}

// The table's entries, as many as the handle really holds.
int32_t tableEntries(CTabHandle table) {
    if (!table || !*table) return 0;
    const Size size = GetHandleSize(reinterpret_cast<Handle>(table));
    if (size < 8) return 0;
    const int32_t announced = int32_t((*table)->ctSize) + 1;
    const int32_t held = int32_t((size - 8) / 8);
    return std::clamp(announced, 0, held);
}

// A table is the default only if it has exactly 2^depth entries and each entry's red, green and
// blue equal the default ramp's. Entry values are not compared. A null or empty table is never the
// default, since 1 << depth is never 0.
bool isDefaultTable(CTabHandle table, int32_t depth) {
    const int32_t entries = tableEntries(table);
    if (entries != (1 << depth)) return false;
    for (int32_t i = 0; i < entries; ++i) {
        const RGBColor a = (*table)->ctTable[i].rgb, b = platform::defaultIndexedColor(depth, i);
        if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
    }
    return true;
}

// A copy of the caller's table (the default ramp without one); null when the caller's is unusable.
CTabHandle worldTable(CTabHandle given, int32_t depth) {
    if (!given) return GetCTable(int16_t(depth));
    const int32_t entries = tableEntries(given);
    if (entries <= 0) return nullptr;
    Handle copy = reinterpret_cast<Handle>(given);
    if (HandToHand(&copy) != noErr) return nullptr;
    return reinterpret_cast<CTabHandle>(copy);
}

// Rounds up to a multiple of 4: 13 becomes 16 and 16 stays 16. Done in 64 bits so the add cannot
// overflow before the overflow check in makeWorld.
int32_t alignRowBytes(int64_t bytes) {
    return int32_t((bytes + 3) & ~int64_t(3));
}

// With no pixels it allocates a zeroed buffer with aligned row bytes and owns it. Otherwise it
// uses the caller's buffer and row bytes, which must be at least the format's minimum. On any
// error *out stays null and nothing stays allocated or registered.
QDErr makeWorld(GWorldPtr* out, OSType pixelFormat, const Rect* bounds, CTabHandle cTable, GWorldFlags flags,
                void* pixels, int32_t rowBytes) {
    if (!out) return paramErr;
    *out = nullptr;
    if (!bounds || EmptyRect(bounds)) return paramErr;
    const PixelFormatInfo* info = platform::pixelFormatInfo(pixelFormat);
    if (!info) return cDepthErr;
    const int32_t width = widthOf(*bounds), height = heightOf(*bounds);
    const int64_t minimum = platform::minimumRowBytes(*info, width);
    const bool own = pixels == nullptr;
    if (own)
        rowBytes = alignRowBytes(minimum);
    else if (rowBytes < minimum)
        return paramErr;
    // The whole buffer must fit in 32 bits. Example: 40000 row bytes × 60000 rows is 2.4e9, which
    // is too large, so memFullErr.
    if (int64_t(rowBytes) * height > INT32_MAX) return memFullErr;

    CTabHandle table = nullptr;
    // Only indexed formats carry a table. A null table means the caller's table was unusable
    // (paramErr) or the default could not be had (memFullErr).
    if (info->layout == PixelLayout::Indexed) {
        table = worldTable(cTable, info->bitsPerPixel);
        if (!table) return cTable ? paramErr : memFullErr;
    }
    // The port is held by unique_ptr, so an early return frees it.
    std::unique_ptr<OpaqueGrafPort> made(new (std::nothrow) OpaqueGrafPort{});
    OwnedHandle pmHandle(NewHandleClear(Size(sizeof(PixMap))));
    OwnedHandle gdHandle(NewHandleClear(Size(sizeof(GDevice))));
    // The pixel buffer is allocated last, only once the three records exist, and calloc zeroes it.
    if (own && made && pmHandle && gdHandle) pixels = std::calloc(size_t(rowBytes) * size_t(height), 1);
    // On failure the buffer is freed only if this call made it. A caller's buffer is never
    // touched.
    if (!made || !pmHandle || !gdHandle || !pixels) {
        if (own) std::free(pixels);
        DisposeCTable(table);
        return memFullErr;
    }
    // From here on the world owns its map, its device and (when it made them) its pixels.
    auto* world = made.release();
    auto pm = reinterpret_cast<PixMapHandle>(pmHandle.release());
    PixMap& map = **pm;
    map.baseAddr = static_cast<Ptr>(pixels);
    // Row bytes up to 0x3FFF fit in the word's low 14 bits beside the flag. Above that, only the
    // flags are stored. QTGetPixMapPtrRowBytes reads longRowBytes whenever kPixMapFlag is set, so
    // the true value always comes from there. Example: 40 gives kPixMapFlag | 40; 20000 gives the
    // two flags alone.
    const uint16_t word =
        rowBytes <= 0x3FFF ? uint16_t(kPixMapFlag | rowBytes) : uint16_t(kPixMapFlag | kLongRowBytesFlag);
    map.rowBytes = int16_t(word);
    map.bounds = *bounds;
    map.hRes = map.vRes = k72dpi;
    // Indexed and inverted 8-bit grey maps are chunky. All other layouts are direct.
    map.pixelType = info->layout == PixelLayout::Indexed || info->layout == PixelLayout::GreyInverted8
                        ? kChunkyPixelType
                        : RGBDirect;
    map.pixelSize = info->bitsPerPixel;
    map.cmpCount = info->components;
    map.cmpSize = info->componentBits;
    map.pixelFormat = info->format;
    map.pmTable = table;
    map.longRowBytes = rowBytes;
    map.planeBytes = info->layout == PixelLayout::PlanarRGB ? width : 0;

    auto gd = reinterpret_cast<GDHandle>(gdHandle.release());
    (*gd)->gdType = map.pixelType == RGBDirect ? directType : clutType;
    (*gd)->gdPMap = pm;
    (*gd)->gdRect = *bounds;

    world->portPixMap = pm;
    world->portRect = *bounds;
    world->device = gd;
    world->flags = flags;
    // Of the creation flags, only pixelsLocked is carried into the pixel state.
    world->pixelsState = flags & pixelsLocked;
    world->ownsPixels = own;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.worlds.insert(world);
        r.maps.emplace(pm, world);
    }
    *out = world;
    return noErr;
}

OSType formatOfDescription(const ImageDescription& d) {
    return platform::pixelFormatOfDescription(d);
}

} // namespace

// Raw descriptions name their format by depth alone: depth 8 gives format code 8, and depth 40 is
// also accepted. Other depths give 0. Any other codec type is its own format if the format table
// knows it. A return of 0 means unsupported, which NewImageGWorld reports as cDepthErr.
OSType platform::pixelFormatOfDescription(const ImageDescription& d) {
    if (d.cType == kRawCodecType) {
        switch (d.depth) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
        case 40:
            return OSType(d.depth);
        default:
            return 0;
        }
    }
    return platform::pixelFormatInfo(d.cType) ? d.cType : 0;
}

namespace {

// A plain bit map is one bit per pixel. The top two bits of its row bytes are flags, so they are
// masked off.
PixelRaster bitMapRaster(const BitMap& bits) {
    PixelRaster r;
    r.base = reinterpret_cast<uint8_t*>(bits.baseAddr);
    r.rowBytes = bits.rowBytes & 0x3FFF;
    r.width = widthOf(bits.bounds);
    r.height = heightOf(bits.bounds);
    r.info = platform::pixelFormatInfo(k1MonochromePixelFormat);
    return r;
}

// The pixel map flag in rowBytes tells a PixMap from a BitMap. The cast relies on PixMap beginning
// with the BitMap fields, as in QuickDraw.
PixelRaster rasterOf(const BitMap& bits) {
    if (uint16_t(bits.rowBytes) & kPixMapFlag)
        return platform::rasterOfPixMap(reinterpret_cast<const PixMap&>(bits));
    return bitMapRaster(bits);
}

// The intersection of two rectangles in 32-bit coordinates; false when empty.
struct Box {
    int32_t left, top, right, bottom;
    // Empty when either side is zero or negative. Example: {0,0,10,10} ∩ {5,5,20,20} gives
    // {5,5,10,10}. Disjoint boxes such as left 0–4 and left 6–8 give left 6 and right 4, which is
    // empty.
    bool empty() const { return right <= left || bottom <= top; }
};
Box boxOf(const Rect& r) {
    return Box{r.left, r.top, r.right, r.bottom};
}
Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Worlds

QDErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                  GDHandle, GWorldFlags flags) {
    // The device argument is ignored. The world always allocates its own zeroed pixels.
    return makeWorld(offscreenGWorld, pixelFormat, boundsRect, cTable, flags, nullptr, 0);
}

QDErr NewGWorld(GWorldPtr* offscreenGWorld, int16_t pixelDepth, const Rect* boundsRect, CTabHandle cTable,
                GDHandle aGDevice, GWorldFlags flags) {
    // A negative depth fails with *out cleared. A depth with no matching format fails later with
    // cDepthErr in makeWorld.
    if (pixelDepth < 0) {
        if (offscreenGWorld) *offscreenGWorld = nullptr;
        return cDepthErr;
    }
    // Depth 0 means 32-bit ARGB. Any positive depth is used as the format code itself, so 16
    // becomes format 16.
    const OSType format = pixelDepth == 0 ? k32ARGBPixelFormat : OSType(pixelDepth);
    return QTNewGWorld(offscreenGWorld, format, boundsRect, cTable, aGDevice, flags);
}

QDErr QTNewGWorldFromPtr(GWorldPtr* gw, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                         GDHandle, GWorldFlags flags, void* baseAddr, int32_t rowBytes) {
    // A null buffer is refused here. Passed on, it would make makeWorld allocate pixels instead of
    // using the caller's.
    if (!baseAddr) {
        if (gw) *gw = nullptr;
        return paramErr;
    }
    return makeWorld(gw, pixelFormat, boundsRect, cTable, flags, baseAddr, rowBytes);
}

QDErr NewGWorldFromPtr(GWorldPtr* offscreenGWorld, uint32_t pixelFormat, const Rect* boundsRect,
                       CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags, Ptr newBuffer,
                       int32_t rowBytes) {
    return QTNewGWorldFromPtr(offscreenGWorld, pixelFormat, boundsRect, cTable, aGDevice, flags, newBuffer,
                              rowBytes);
}

// The world's bounds start at the origin and are sized from the description. The description
// handle is not kept.
OSErr NewImageGWorld(GWorldPtr* gworld, ImageDescriptionHandle idh, GWorldFlags flags) {
    if (!gworld) return paramErr;
    *gworld = nullptr;
    // The handle must hold at least the whole record before any field is read.
    if (!idh || !*idh || GetHandleSize(reinterpret_cast<Handle>(idh)) < kDescriptionSize) return paramErr;
    const ImageDescription& d = **idh;
    if (d.width <= 0 || d.height <= 0) return paramErr;
    const OSType format = formatOfDescription(d);
    if (format == 0) return cDepthErr;
    // A colour table after the record, in the layout of ColorTable.
    CTabHandle table = nullptr;
    const Size tableBytes = ImageDescriptionColorTableSize(idh);
    if (tableBytes > 0) {
        Handle h = nullptr;
        // The table bytes are copied out of the description into a handle of their own. makeWorld
        // copies that again, so it is disposed below whatever the result.
        if (PtrToHand(reinterpret_cast<const char*>(*idh) + kDescriptionSize, &h, tableBytes) != noErr)
            return memFullErr;
        table = reinterpret_cast<CTabHandle>(h);
    }
    // Rect fields run top, left, bottom, right, so this is height rows by width columns.
    const Rect bounds{0, 0, d.height, d.width};
    const QDErr err = QTNewGWorld(gworld, format, &bounds, table, nullptr, flags);
    DisposeCTable(table);
    return err;
}

// A null or unregistered world is ignored, so a second dispose of the same world does nothing.
void DisposeGWorld(GWorldPtr world) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // The world is deregistered under the lock before anything is freed, so no lookup can
        // return it while it is being torn down.
        if (!world || !r.worlds.erase(world)) return;
        r.maps.erase(world->portPixMap);
    }
    // Only the calling thread's current port is cleared. Another thread that set this world keeps
    // its pointer.
    if (gCurrentPort == world) {
        gCurrentPort = nullptr;
        gCurrentDevice = nullptr;
    }
    if (world->cgContext) CGContextRelease(world->cgContext);
    PixMap& map = **world->portPixMap;
    // A buffer the caller supplied is left for the caller to free.
    if (world->ownsPixels) std::free(map.baseAddr);
    DisposeCTable(map.pmTable);
    DisposeHandle(reinterpret_cast<Handle>(world->portPixMap));
    DisposeHandle(reinterpret_cast<Handle>(world->device));
    delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) {
    return platform::isGWorld(world) ? world->portPixMap : nullptr;
}

// Ports here are worlds, so a port's map is its world's map. Other ports give null.
PixMapHandle GetPortPixMap(CGrafPtr port) {
    return GetGWorldPixMap(port);
}

GDHandle GetGWorldDevice(GWorldPtr world) {
    return platform::isGWorld(world) ? world->device : nullptr;
}

Rect* GetPortBounds(CGrafPtr port, Rect* bounds) {
    // A null output pointer is returned as is. Anything that is not a world gives the empty rect.
    if (!bounds) return bounds;
    if (platform::isGWorld(port))
        *bounds = port->portRect;
    else
        *bounds = Rect{0, 0, 0, 0};
    return bounds;
}

Rect* GetPixBounds(PixMapHandle pm, Rect* bounds) {
    if (!bounds) return bounds;
    if (worldOfMap(pm))
        *bounds = (*pm)->bounds;
    else
        *bounds = Rect{0, 0, 0, 0};
    return bounds;
}

const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) {
    // The PixMap is handed out as a BitMap. CopyBits recognises it again by the flag in its
    // rowBytes.
    return platform::isGWorld(port) ? reinterpret_cast<const BitMap*>(*port->portPixMap) : nullptr;
}

Boolean LockPixels(PixMapHandle pm) {
    GWorldPtr world = worldOfMap(pm);
    if (!world) return false;
    // Locking only records the flag. Nothing in this file moves or purges the pixels.
    world->pixelsState |= pixelsLocked;
    return true;
}

void UnlockPixels(PixMapHandle pm) {
    if (GWorldPtr world = worldOfMap(pm)) world->pixelsState &= ~GWorldFlags(pixelsLocked);
}

GWorldFlags GetPixelsState(PixMapHandle pm) {
    GWorldPtr world = worldOfMap(pm);
    return world ? world->pixelsState : 0;
}

void SetPixelsState(PixMapHandle pm, GWorldFlags state) {
    // Only the locked and purgeable bits are kept from the given state.
    if (GWorldPtr world = worldOfMap(pm)) world->pixelsState = state & (pixelsLocked | pixelsPurgeable);
}

Ptr GetPixBaseAddr(PixMapHandle pm) {
    return worldOfMap(pm) ? (*pm)->baseAddr : nullptr;
}

int32_t GetPixRowBytes(PixMapHandle pm) {
    return worldOfMap(pm) ? QTGetPixMapPtrRowBytes(*pm) : 0;
}

int32_t QTGetPixMapHandleRowBytes(PixMapHandle pm) {
    return GetPixRowBytes(pm);
}

// This works on any PixMap pointer, registered or not. A plain BitMap-style word has its two flag
// bits masked off.
int32_t QTGetPixMapPtrRowBytes(PixMapPtr pm) {
    if (!pm) return 0;
    if (uint16_t(pm->rowBytes) & kPixMapFlag) return pm->longRowBytes;
    return pm->rowBytes & 0x3FFF;
}

int16_t GetPixDepth(PixMapHandle pm) {
    return worldOfMap(pm) ? (*pm)->pixelSize : 0;
}

// ---------------------------------------------------------------------------------------------
// The current port

void GetGWorld(CGrafPtr* port, GDHandle* gdh) {
    if (port) *port = gCurrentPort;
    if (gdh) *gdh = gCurrentDevice;
}

// For a world, the device always comes from the world, whatever gdh says. For anything else, the
// port and gdh are stored as given.
void SetGWorld(CGrafPtr port, GDHandle gdh) {
    gCurrentPort = port;
    gCurrentDevice = platform::isGWorld(port) ? port->device : gdh;
}

// The erase is recorded before the pixels are checked, so it is recorded even when nothing is
// drawn. The rect is clipped to the map and shifted to map-relative coordinates. Example: bounds
// left 5, top 5, right 105, bottom 105, and rect left 0, top 0, right 20, bottom 10 give a 15 × 5
// fill at (0, 0), in opaque white.
void EraseRect(const Rect* r) {
    CGrafPtr port = gCurrentPort;
    if (!r || !platform::isGWorld(port)) return;
    platform::recordErase(port, *r);
    const PixMap& map = **port->portPixMap;
    const PixelRaster raster = platform::rasterOfPixMap(map);
    if (!platform::rasterIsUsable(raster)) return;
    const Box area = intersect(boxOf(*r), boxOf(map.bounds));
    if (area.empty()) return;
    platform::fillPixels(raster, area.left - map.bounds.left, area.top - map.bounds.top,
                         area.right - area.left, area.bottom - area.top,
                         ARGB16{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
}

// ---------------------------------------------------------------------------------------------
// Descriptions and copies

OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh) {
    if (!idh) return paramErr;
    *idh = nullptr;
    if (!worldOfMap(pixmap)) return paramErr;
    const PixMap& map = **pixmap;
    const PixelFormatInfo* info = platform::pixelFormatInfo(map.pixelFormat);
    if (!info) return cDepthErr;
    // An indexed map whose table is not the default one carries its table after the record.
    const bool withTable =
        info->layout == PixelLayout::Indexed && !isDefaultTable(map.pmTable, info->bitsPerPixel);
    const int32_t entries = withTable ? tableEntries(map.pmTable) : 0;
    // The table takes 8 header bytes plus 8 per entry, for example 8 + 8 × 16 = 136 bytes for 16
    // entries.
    const Size tableBytes = withTable ? Size(8 + 8 * entries) : 0;
    Handle h = NewHandleClear(kDescriptionSize + tableBytes);
    if (!h) return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = int32_t(kDescriptionSize + tableBytes);
    d->cType = info->codecType;
    // Width and height are narrowed to the record's 16-bit fields.
    d->width = int16_t(widthOf(map.bounds));
    d->height = int16_t(heightOf(map.bounds));
    d->hRes = d->vRes = k72dpi;
    d->frameCount = 1;
    d->depth = info->descriptionDepth;
    d->clutID = withTable ? 0 : -1;
    if (withTable) {
        // The table follows the 86-byte record unaligned: written as bytes.
        char* table = *h + kDescriptionSize;
        std::memcpy(table, *map.pmTable, size_t(tableBytes));
        // The copied header may announce more entries than the handle holds, so ctSize is
        // rewritten from the clamped count. Example: ctSize 255 with 16 entries held gives 15.
        const int16_t ctSize = int16_t(entries - 1);
        std::memcpy(table + offsetof(ColorTable, ctSize), &ctSize, sizeof ctSize);
    }
    *idh = reinterpret_cast<ImageDescriptionHandle>(h);
    return noErr;
}

OSErr CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
               int16_t mode, RgnHandle maskRgn) {
    if (!srcBits || !dstBits || !srcRect || !dstRect) return paramErr;
    // The dither bit is ignored when checking the mode but still passed to the blitter. Only
    // source copy and its inverse are accepted.
    const int16_t transfer = int16_t(mode & ~ditherCopy);
    if (transfer != srcCopy && transfer != notSrcCopy) return paramErr;
    // An empty source or destination rect succeeds without drawing.
    if (EmptyRect(srcRect) || EmptyRect(dstRect)) return noErr;
    // Each surface's origin is its bounds' top-left, so the rects are in each map's own
    // coordinates.
    const platform::BlitSurface src{rasterOf(*srcBits), srcBits->bounds.left, srcBits->bounds.top};
    const platform::BlitSurface dst{rasterOf(*dstBits), dstBits->bounds.left, dstBits->bounds.top};
    return platform::blit(src, *srcRect, dst, *dstRect, nullptr, maskRgn, mode, nullptr);
}

// ---------------------------------------------------------------------------------------------

namespace platform {

bool isGWorld(GWorldPtr world) {
    if (!world) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.worlds.count(world) != 0;
}

// The source rect defaults to the whole source. The destination is always the whole destination
// map, and a missing matrix means the identity.
OSErr drawPixMap(PixMapHandle src, const Rect* srcRect, PixMapHandle dst, const MatrixRecord* matrix,
                 RgnHandle clip, int16_t mode) {
    if (!worldOfMap(src) || !worldOfMap(dst)) return paramErr;
    const PixMap& from = **src;
    const PixMap& to = **dst;
    const Rect area = srcRect ? *srcRect : from.bounds;
    if (EmptyRect(&area)) return noErr;
    MatrixRecord identity;
    SetIdentityMatrix(&identity);
    const BlitSurface s{rasterOfPixMap(from), from.bounds.left, from.bounds.top};
    const BlitSurface d{rasterOfPixMap(to), to.bounds.left, to.bounds.top};
    return blit(s, area, d, to.bounds, matrix ? matrix : &identity, clip, mode, nullptr);
}

// Both outputs are cleared first, so a false return leaves them empty.
bool pixMapReads(PixMapHandle src, const Rect* srcRect, PixMapHandle dst, const MatrixRecord* matrix,
                 RgnHandle clip, int16_t mode, std::vector<uint8_t>& columns, std::vector<uint8_t>& rows) {
    columns.clear();
    rows.clear();
    if (!worldOfMap(src) || !worldOfMap(dst)) return false;
    const PixMap& from = **src;
    const PixMap& to = **dst;
    const Rect area = srcRect ? *srcRect : from.bounds;
    MatrixRecord identity;
    SetIdentityMatrix(&identity);
    const BlitSurface s{rasterOfPixMap(from), from.bounds.left, from.bounds.top};
    const BlitSurface d{rasterOfPixMap(to), to.bounds.left, to.bounds.top};
    // An empty area still succeeds, with all-zero arrays sized to the source's width and height.
    if (EmptyRect(&area)) {
        columns.assign(size_t(std::max(0, s.raster.width)), 0);
        rows.assign(size_t(std::max(0, s.raster.height)), 0);
        return true;
    }
    return blitReads(s, area, d, to.bounds, matrix ? matrix : &identity, clip, mode, columns, rows);
}

PixelRaster rasterOfPixMap(const PixMap& map) {
    PixelRaster r;
    // A map with no format code falls back to its depth as the code, so depth 32 is read as format
    // 32. An unknown format gives an empty raster.
    const OSType format = map.pixelFormat ? map.pixelFormat : OSType(map.pixelSize);
    r.info = pixelFormatInfo(format);
    if (!r.info) return PixelRaster{};
    r.base = reinterpret_cast<uint8_t*>(map.baseAddr);
    r.rowBytes = QTGetPixMapPtrRowBytes(const_cast<PixMap*>(&map));
    r.width = widthOf(map.bounds);
    r.height = heightOf(map.bounds);
    r.planeBytes = map.planeBytes;
    // Colours are set only for indexed maps with a non-default table. They point into the table
    // handle's storage and are valid only while that table lives.
    if (r.info->layout == PixelLayout::Indexed && !isDefaultTable(map.pmTable, r.info->bitsPerPixel)) {
        r.colorCount = tableEntries(map.pmTable);
        r.colors = r.colorCount > 0 ? (*map.pmTable)->ctTable : nullptr;
    }
    return r;
}

// The picture holds every pixel of the map. out is reset first, so each failure leaves it empty.
OSErr pixMapToPicture(PixMapHandle pixMap, codec::Picture& out) {
    out = codec::Picture();
    if (!worldOfMap(pixMap)) return paramErr;
    const PixelRaster raster = rasterOfPixMap(**pixMap);
    if (!rasterIsUsable(raster)) return paramErr;
    const PixelFormatInfo& info = *raster.info;
    bool grey = info.layout == PixelLayout::GreyInverted8 || info.layout == PixelLayout::Grey16;
    // An indexed map counts as grey when each listed colour has equal red, green and blue.
    if (info.layout == PixelLayout::Indexed) {
        grey = true;
        for (int32_t i = 0; i < raster.colorCount; ++i) {
            const RGBColor& c = raster.colors[i].rgb;
            if (c.red != c.green || c.green != c.blue) grey = false;
        }
    }
    codec::Picture pic;
    pic.width = raster.width;
    pic.height = raster.height;
    // Grey takes one component, read from red. Colour takes three, or four with alpha. Deep
    // formats give 16-bit samples, copied in native byte order.
    pic.components = grey ? 1 : (info.hasAlpha ? 4 : 3);
    pic.bitsPerSample = pic.precision = info.deep ? 16 : 8;
    std::vector<ARGB16> line;
    try {
        pic.samples.resize(pic.rowBytes() * size_t(pic.height));
        line.resize(size_t(raster.width));
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    const size_t comps = size_t(pic.components);
    for (int32_t y = 0; y < raster.height; ++y) {
        readPixels(raster, 0, y, raster.width, line.data());
        uint8_t* row = pic.samples.data() + size_t(y) * pic.rowBytes();
        for (size_t x = 0; x < line.size(); ++x) {
            const ARGB16& p = line[x];
            const uint16_t values[4] = {p.r, p.g, p.b, p.a};
            for (size_t c = 0; c < comps; ++c) {
                if (info.deep)
                    std::memcpy(row + (x * comps + c) * 2, &values[c], 2);
                else
                    row[x * comps + c] = to8(values[c]);
            }
        }
    }
    out = std::move(pic);
    return noErr;
}

namespace {

// Full-precision 8-bit pictures into the worlds that frames are drawn in, sample by sample, as the
// engine would convert them (a sample of 8 bits stays what it is; grey is one sample in R, G and
// B; depth 40 holds grey inverted). False, with nothing written, for other layouts.
bool picturePlacedDirectly(const codec::Picture& picture, const PixelRaster& raster, int32_t w, int32_t h) {
    // The target layout holds bytes A, R, G, B. Pictures with one component are grey, two are grey
    // then alpha, three are RGB, and four are RGBA. Width and height are already clipped by the
    // caller.
    const PixelLayout layout = raster.info->layout;
    const size_t comps = size_t(picture.components);
    if (layout == PixelLayout::ARGB32) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* in = picture.samples.data() + size_t(y) * picture.rowBytes();
            uint8_t* out = raster.base + ptrdiff_t(y) * raster.rowBytes;
            switch (comps) {
            case 1:
                for (int32_t x = 0; x < w; ++x, out += 4)
                    out[0] = 255, out[1] = out[2] = out[3] = in[x];
                break;
            case 2:
                for (int32_t x = 0; x < w; ++x, in += 2, out += 4)
                    out[0] = in[1], out[1] = out[2] = out[3] = in[0];
                break;
            case 3:
                for (int32_t x = 0; x < w; ++x, in += 3, out += 4)
                    out[0] = 255, out[1] = in[0], out[2] = in[1], out[3] = in[2];
                break;
            default:
                for (int32_t x = 0; x < w; ++x, in += 4, out += 4)
                    out[0] = in[3], out[1] = in[0], out[2] = in[1], out[3] = in[2];
                break;
            }
        }
        return true;
    }
    if (layout == PixelLayout::GreyInverted8 && comps == 1) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* in = picture.samples.data() + size_t(y) * picture.rowBytes();
            uint8_t* out = raster.base + ptrdiff_t(y) * raster.rowBytes;
            for (int32_t x = 0; x < w; ++x)
                out[x] = uint8_t(255 - in[x]);
        }
        return true;
    }
    if (layout == PixelLayout::RGB24 && comps == 3) {
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(raster.base + ptrdiff_t(y) * raster.rowBytes,
                        picture.samples.data() + size_t(y) * picture.rowBytes(), size_t(w) * 3);
        return true;
    }
    return false;
}

} // namespace

// out is reused: its samples keep their storage when the size is unchanged. The rect must be
// non-empty and lie inside the map's bounds. Only ARGB32, RGB24 and inverted 8-bit grey are read.
OSErr pixMapRectToPicture8(PixMapHandle pixMap, const Rect& rect, int32_t components, codec::Picture& out) {
    if (components != 1 && components != 3 && components != 4) return paramErr;
    if (!worldOfMap(pixMap)) return paramErr;
    const PixelRaster raster = rasterOfPixMap(**pixMap);
    if (!rasterIsUsable(raster)) return paramErr;
    const PixelFormatInfo& info = *raster.info;
    const PixelLayout layout = info.layout;
    if (layout != PixelLayout::ARGB32 && layout != PixelLayout::RGB24 && layout != PixelLayout::GreyInverted8)
        return codecUnimpErr;
    const Rect& bounds = (**pixMap).bounds;
    if (rect.left >= rect.right || rect.top >= rect.bottom || rect.left < bounds.left ||
        rect.top < bounds.top || rect.right > bounds.right || rect.bottom > bounds.bottom)
        return paramErr;
    const int32_t w = widthOf(rect), h = heightOf(rect);
    out.width = w;
    out.height = h;
    out.components = components;
    out.bitsPerSample = out.precision = 8;
    try {
        // resize keeps the storage of the frame before: a frame of the same size allocates nothing.
        out.samples.resize(out.rowBytes() * size_t(h));
    } catch (const std::bad_alloc&) {
        out = codec::Picture();
        return memFullErr;
    }
    // Bytes per pixel are 4, 3 or 1 for the three layouts. The first byte is found relative to the
    // bounds. Example: bounds left 0 and rect left 10 in ARGB32 start 40 bytes into the row.
    const size_t pixelBytes = size_t(info.bitsPerPixel / 8);
    const bool alpha = info.hasAlpha;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = raster.base + size_t(y + rect.top - bounds.top) * size_t(raster.rowBytes) +
                           size_t(rect.left - bounds.left) * pixelBytes;
        uint8_t* d = out.samples.data() + size_t(y) * out.rowBytes();
        switch (layout) {
        case PixelLayout::ARGB32:
            if (components == 3) {
                for (int32_t x = 0; x < w; ++x, s += 4, d += 3) {
                    d[0] = s[1];
                    d[1] = s[2];
                    d[2] = s[3];
                }
            } else if (components == 4) {
                for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
                    d[0] = s[1];
                    d[1] = s[2];
                    d[2] = s[3];
                    // Formats without alpha read as opaque.
                    d[3] = alpha ? s[0] : 255;
                }
            } else {
                // The weights by which colour pictures are made grey everywhere in the platform.
                for (int32_t x = 0; x < w; ++x, s += 4)
                    *d++ = uint8_t((117u * s[3] + 601u * s[2] + 306u * s[1]) >> 10);
            }
            break;
        case PixelLayout::RGB24:
            if (components == 3) {
                std::memcpy(d, s, size_t(w) * 3);
            } else if (components == 4) {
                for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
                    std::memcpy(d, s, 3);
                    d[3] = 255;
                }
            } else {
                for (int32_t x = 0; x < w; ++x, s += 3)
                    *d++ = uint8_t((117u * s[2] + 601u * s[1] + 306u * s[0]) >> 10);
            }
            break;
        // Inverted grey is flipped back, repeated into each colour component, with 255 as the
        // fourth.
        default: // GreyInverted8: 0 is white.
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t v = uint8_t(255 - s[x]);
                for (int32_t c = 0; c < components; ++c)
                    *d++ = c == 3 ? 255 : v;
            }
            break;
        }
    }
    return noErr;
}

// Only the overlap of the picture and the map, from the top-left, is written. The rest of the map
// is left as it was.
OSErr pictureToPixMap(const codec::Picture& picture, PixMapHandle pixMap) {
    if (!worldOfMap(pixMap)) return paramErr;
    if (!picture.isConsistent() || picture.components < 1 || picture.components > 4 ||
        (picture.bitsPerSample != 8 && picture.bitsPerSample != 16) || picture.precision < 1 ||
        picture.precision > picture.bitsPerSample)
        return paramErr;
    const PixelRaster raster = rasterOfPixMap(**pixMap);
    if (!rasterIsUsable(raster)) return paramErr;
    const int32_t w = std::min(picture.width, raster.width), h = std::min(picture.height, raster.height);
    if (w <= 0 || h <= 0) return noErr;
    // Full-precision 8-bit pictures take the byte-level path when the layout allows. Otherwise
    // they fall through to the generic conversion.
    if (picture.bitsPerSample == 8 && picture.precision == 8 && picturePlacedDirectly(picture, raster, w, h))
        return noErr;
    std::vector<ARGB16> line;
    try {
        line.resize(size_t(w));
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    const bool wide = picture.bitsPerSample == 16;
    const bool deep = wide && raster.info->deep;
    // top is the largest value in precision bits, for example 255 for 8 bits.
    const uint32_t top = (1u << picture.precision) - 1u;
    // A sample right-aligned in `precision` bits, to 16 bits.
    auto scale = [top](uint32_t v) -> uint16_t {
        v = std::min(v, top);
        return uint16_t((uint64_t(v) * 65535u + top / 2) / top);
    };
    const size_t comps = size_t(picture.components);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = picture.samples.data() + size_t(y) * picture.rowBytes();
        for (int32_t x = 0; x < w; ++x) {
            uint16_t s[4];
            for (size_t c = 0; c < comps; ++c) {
                if (wide) {
                    uint16_t v;
                    std::memcpy(&v, row + (size_t(x) * comps + c) * 2, 2);
                    s[c] = scale(v);
                } else {
                    s[c] = scale(row[size_t(x) * comps + c]);
                }
            }
            ARGB16& p = line[size_t(x)];
            // One or two components are grey copied into red, green and blue, and a second
            // component is alpha. Without alpha, pixels are opaque.
            if (comps <= 2)
                p = ARGB16{comps == 2 ? s[1] : uint16_t(0xFFFF), s[0], s[0], s[0]};
            else
                p = ARGB16{comps == 4 ? s[3] : uint16_t(0xFFFF), s[0], s[1], s[2]};
        }
        writePixels(raster, 0, y, w, line.data(), deep);
    }
    return noErr;
}

} // namespace platform
