// The pixel-data chunk table: one chunk per frame with its file offset and size, the file's path
// and encoding, and the reading of a frame's bytes from the file.
#include "KelvoDicomDataHandlers.h"

#include "KelvoDicomDataSet.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformOwned.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

// Copies the base object, then every field through init; a source with no chunks yields a table
// that is just as empty, with the source's status.
KelvoDicomDataChunks::KelvoDicomDataChunks(const KelvoDicomDataChunks& other) : Kelvo_QTObj(other) {
    init(const_cast<KelvoDicomDataChunks&>(other));
}

KelvoDicomDataChunks& KelvoDicomDataChunks::operator=(const KelvoDicomDataChunks& other) {
    // Without this guard, reset would clear the very fields init is about to copy from, leaving an
    // empty table.
    if (&other != this) {
        // Cleared first so that when init returns early on an invalid source, none of the old
        // chunks remain.
        reset();
        init(const_cast<KelvoDicomDataChunks&>(other));
    }
    return *this;
}

KelvoDicomDataChunks::~KelvoDicomDataChunks() = default;

bool KelvoDicomDataChunks::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "KelvoDicomDataChunks") == 0;
}

void KelvoDicomDataChunks::allocMemory() {
    // A table of no chunks stays invalid: there is nothing to size.
    if (_count == 0) {
        _status = paramErr;
        return;
    }
    // Every chunk starts enabled again.
    _enabled.clear();
    if (_frameStride != 0) return; // worked out, not stored
    // One offset per chunk, and either one size each or a single shared slot: e.g. count 10 with
    // _sizesCount 1 gives 10 offsets and 1 size. A _sizesCount of 0 still gets one slot, so
    // chunkSize's _sizes[0] always exists.
    _offsets.assign(_count, 0);
    _sizes.assign(_sizesCount ? _sizesCount : 1, 0);
}

// Only the layout and path are cleared; encoding, swap and identity stay as they were.
void KelvoDicomDataChunks::reset() {
    _path.clear();
    _offsets.clear();
    _enabled.clear();
    _sizes.clear();
    _count = _sizesCount = 0;
    _valuePosition = 0;
    _valueLength = 0;
    _frameStride = 0;
}

void KelvoDicomDataChunks::init(KelvoDicomDataChunks& other) {
    // Nothing is copied; the status is the source's own, or kKelvoBadArgumentObject when the
    // source had none.
    if (!other.qtObjIsValid()) {
        // A copy of a table that could not be made says why it could not.
        _status = other._status != noErr ? other._status : int32_t(kKelvoBadArgumentObject);
        return;
    }
    _count = other._count;
    _sizesCount = other._sizesCount;
    _encoding = other._encoding;
    _swap = other._swap;
    _offsets = other._offsets;
    _sizes = other._sizes;
    _enabled = other._enabled;
    _valuePosition = other._valuePosition;
    _valueLength = other._valueLength;
    _frameStride = other._frameStride;
    _path = other._path;
    _identity = other._identity;
    _hasIdentity = other._hasIdentity;
}

FILE* KelvoDicomDataChunks::openSource(int32_t& status) const {
    // An empty path is not tried at all and reports kKelvoCannotOpenForReading. OwnedFile closes
    // the stream on each early return.
    OwnedFile owned(_path.empty() ? nullptr : std::fopen(_path.c_str(), "rb"));
    FILE* f = owned.get();
    if (!f) {
        status = kKelvoCannotOpenForReading;
        return nullptr;
    }
    DicomMediaFileIdentity now;
    // The identity is taken from the opened stream's descriptor, so it is the very file about to
    // be read that is checked, and only when an identity was recorded.
    if (_hasIdentity && !(DicmUtils_MediaFileIdentity(fileno(f), now) && now == _identity)) {
        status = kKelvoElementUnreadable; // replaced or changed: its bytes are another file's
        return nullptr;
    }
    // The caller takes the open stream and must close it.
    return owned.release();
}

// The base table cannot build itself from an element; KelvoDicomPixelData overrides this.
void KelvoDicomDataChunks::init(Kelvo_AtomCoord&, uint32_t) {}

void KelvoDicomDataChunks::setChunkInfo(const int64_t& offset, const uint32_t& size, uint32_t index) {
    // Frames laid in one value are where the value puts them.
    if (index >= _count || _frameStride != 0 || _offsets.size() != _count) return;
    _offsets[index] = offset;
    // When sizes are shared, only chunk 0 sets the shared size: with 3 chunks, a size given for
    // chunk 2 is dropped.
    if (_sizesCount == _count && index < _sizes.size())
        _sizes[index] = size;
    else if (index == 0 && !_sizes.empty())
        _sizes[0] = size;
}

int64_t KelvoDicomDataChunks::chunkOffset(uint32_t index) {
    // An empty table gives -1 without touching the status.
    if (!qtObjIsValid()) return -1;
    if (index >= _count) {
        _status = paramErr;
        return -1;
    }
    // E.g. a value at 1000 with 512-byte frames puts chunk 3 at 1000 + 3 × 512 = 2536.
    if (_frameStride != 0) return _valuePosition + int64_t(index) * int64_t(_frameStride);
    return _offsets[index];
}

uint32_t KelvoDicomDataChunks::chunkSize(uint32_t index) {
    if (!qtObjIsValid()) return 0;
    if (index >= _count) {
        _status = paramErr;
        return 0;
    }
    if (_frameStride != 0) {
        const uint64_t start = uint64_t(index) * _frameStride;
        // E.g. a value of 1300 bytes with 512-byte frames: chunk 0 has 512, chunk 2 starts at 1024
        // and keeps the 276 left, chunk 3 starts at 1536 and has 0.
        return start >= _valueLength ? 0 : uint32_t(std::min<uint64_t>(_valueLength - start, _frameStride));
    }
    // A shared size lives in slot 0.
    return _sizesCount == _count ? _sizes[index] : _sizes[0];
}

uint32_t KelvoDicomDataChunks::chunksWithData() const {
    // Stored tables count every chunk as holding data.
    if (_frameStride == 0) return _count;
    // Rounded up, so a frame the value ends inside still counts: 1300 bytes of 512-byte frames
    // hold 3, capped at the count.
    const uint64_t holding = (_valueLength + _frameStride - 1) / _frameStride;
    return uint32_t(std::min<uint64_t>(holding, _count));
}

void KelvoDicomDataChunks::chunkInfo(int64_t& offset, uint32_t& size, uint32_t index) {
    // An out-of-range index sets paramErr and gives offset -1 and size 0.
    offset = chunkOffset(index);
    size = chunkSize(index);
}

bool KelvoDicomDataChunks::chunkEnabled(uint32_t index) {
    if (!qtObjIsValid()) return false;
    if (index >= _count) {
        _status = paramErr;
        return false;
    }
    return _enabled.empty() || _enabled[index] != 0;
}

void KelvoDicomDataChunks::chunkEnabled(uint8_t flag, uint32_t first, uint32_t n) {
    if (!qtObjIsValid() || first >= _count) return;
    if (_enabled.empty()) {
        // Enabling while no flags exist changes nothing: every chunk is already enabled.
        if (flag != 0) return;
        // Flags are kept once a chunk is disabled, not before.
        try {
            _enabled.assign(_count, 1);
        } catch (const std::bad_alloc&) {
            // On allocation failure no flag changes.
            _status = memFullErr;
            return;
        }
    }
    // Summed in 64 bits so first + n cannot wrap; a range running past the last chunk is cut at
    // it.
    uint64_t end = std::min<uint64_t>(uint64_t(first) + n, _count);
    for (uint64_t i = first; i < end; ++i)
        _enabled[size_t(i)] = flag;
}

const char* KelvoDicomDataChunks::chunksEncodingUID() const {
    return DicmDict_XFerSyntaxUIDByIndex(int(_encoding));
}

const dicmXferSyntaxInfo* KelvoDicomDataChunks::chunksEncodingInfo() const {
    return DicmDict_XFerSyntaxByIndex(int(_encoding));
}

bool KelvoDicomDataChunks::encapsulated() const {
    const dicmXferSyntaxInfo* info = chunksEncodingInfo();
    // An encoding with no syntax info counts as not encapsulated.
    return info && (info->flags & kDicmXferEncapsulated);
}

void KelvoDicomDataChunks::setSource(const char* path, uint32_t encoding, bool swap) {
    // A null path is kept as empty, which openSource refuses to open.
    _path = path ? path : "";
    _encoding = encoding;
    _swap = swap;
}

bool KelvoDicomDataChunks::readChunk(uint32_t index, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // Out-of-range indices and empty tables fail with paramErr and no bytes.
    if (!qtObjIsValid() || index >= _count) {
        _status = paramErr;
        return false;
    }
    const int64_t offset = chunkOffset(index);
    const uint32_t size = chunkSize(index);
    int32_t opened = 0;
    OwnedFile owned(openSource(opened));
    FILE* f = owned.get();
    if (!f) {
        // The status openSource set is kept as it is.
        _status = opened;
        return false;
    }
    struct stat st {};
    fstat(fileno(f), &st);
    // The chunk must lie wholly in the file as it is now: offset 1000 and size 500 need at least
    // 1500 bytes.
    bool ok = offset >= 0 && int64_t(size) <= int64_t(st.st_size) - offset;
    // An encapsulated chunk with an offset below 8 has no room for a header before it and is read
    // as plain bytes.
    if (ok && encapsulated() && offset >= 8) {
        // The frame may span several fragments: walk their item headers from the first one,
        // which stands just before the chunk, and keep only their values.
        int64_t pos = offset - 8;
        const int64_t end = offset + int64_t(size);
        bytes.reserve(size);
        // E.g. chunk at 108, size 300, end 408: header at 100 gives 200 bytes, pos 308; the header
        // there gives 92, pos 408; 292 bytes are kept.
        while (ok && pos + 8 <= end) {
            uint8_t h[8];
            ok = fseeko(f, off_t(pos), SEEK_SET) == 0 && std::fread(h, 1, 8, f) == 8 &&
                 platform::loadLE16(h) == 0xFFFE && platform::loadLE16(h + 2) == 0xE000;
            if (!ok) break;
            uint32_t length = platform::loadLE32(h + 4);
            // A fragment whose length reaches past the chunk's end fails the read rather than take
            // bytes from the next frame.
            ok = int64_t(length) <= end - (pos + 8);
            if (!ok) break;
            size_t at = bytes.size();
            bytes.resize(at + length);
            ok = length == 0 || std::fread(bytes.data() + at, 1, length, f) == length;
            pos += 8 + int64_t(length);
        }
        // The items must end exactly at the chunk's end; fewer than 8 bytes left over fail.
        ok = ok && pos == end;
    } else if (ok) {
        // Native bytes are copied as they lie, with no swapping here.
        bytes.resize(size);
        ok = fseeko(f, off_t(offset), SEEK_SET) == 0 &&
             (size == 0 || std::fread(bytes.data(), 1, size, f) == size);
    }
    // The file is closed before return; on failure any partial bytes are dropped and the status is
    // kKelvoElementUnreadable.
    owned.reset();
    if (!ok) {
        bytes.clear();
        _status = kKelvoElementUnreadable;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// KelvoDicomPixelData

KelvoDicomPixelData::KelvoDicomPixelData(uint32_t count, const dicmXferSyntaxInfo* syntax, bool swap,
                                         const char* path, bool sizePerChunk) {
    _count = count;
    setSource(path, syntax ? syntax->id : 0xFFFFFFFFu, swap);
    // One size per chunk unless the syntax is known, not encapsulated and sizePerChunk is false: 4
    // encapsulated frames get 4 sizes.
    _sizesCount = sizePerChunk || !syntax || (syntax->flags & kDicmXferEncapsulated) ? count : 1;
    // With no chunks nothing is allocated and the table stays invalid.
    if (count > 0) allocMemory();
}

KelvoDicomPixelData::KelvoDicomPixelData(uint32_t count, const dicmXferSyntaxInfo* syntax, bool swap,
                                         const char* path, int64_t valuePosition, uint64_t valueLength,
                                         uint32_t frameSize) {
    // A frame size of 0 makes an empty, invalid table, so chunkSize and chunksWithData never
    // divide by it.
    _count = frameSize != 0 ? count : 0;
    setSource(path, syntax ? syntax->id : 0xFFFFFFFFu, swap);
    _sizesCount = 1;
    _valuePosition = valuePosition;
    _valueLength = valueLength;
    // Nothing is allocated: every chunk is computed and enabled.
    _frameStride = frameSize;
}

KelvoDicomPixelData::KelvoDicomPixelData(Kelvo_AtomCoord& element, uint32_t frameSize) {
    init(element, frameSize);
}

KelvoDicomPixelData::KelvoDicomPixelData(Kelvo_AtomCoord& element, uint32_t frameSize, uint32_t frames) {
    initFrames(element, frameSize, frames);
}

KelvoDicomPixelData::KelvoDicomPixelData(const KelvoDicomPixelData& other) : KelvoDicomDataChunks(other) {}

KelvoDicomPixelData& KelvoDicomPixelData::operator=(const KelvoDicomPixelData& other) {
    KelvoDicomDataChunks::operator=(other);
    return *this;
}

bool KelvoDicomPixelData::isA(const char* name) const {
    if (!name) return false;
    return KelvoDicomDataChunks::isA(name) || std::strcmp(name, "KelvoDicomPixelData") == 0;
}

void KelvoDicomPixelData::copy(Kelvo_QTObj& source) {
    if (&source == this) return;
    // Reset first, so a source of another type leaves an empty table with kKelvoWrongType.
    reset();
    if (!source.isA("KelvoDicomPixelData")) {
        _status = kKelvoWrongType;
        return;
    }
    init(static_cast<KelvoDicomPixelData&>(source));
}

Kelvo_QTObj* KelvoDicomPixelData::clone() {
    // An empty table clones to null; the caller owns any copy.
    return qtObjIsValid() ? new KelvoDicomPixelData(*this) : nullptr;
}

void KelvoDicomPixelData::init(Kelvo_AtomCoord& element, uint32_t frameSize) {
    initFrames(element, frameSize, 0);
}

void KelvoDicomPixelData::initFrames(Kelvo_AtomCoord& element, uint32_t frameSize, uint32_t frames) {
    if (!element.qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    Kelvo_AtomCoord table = element.childByIndex(kDicomMediaSamplesAtom, 1);
    if (!table.qtObjIsValid()) {
        _status = element.Error();
        return;
    }
    Kelvo_AtomCoord sample = table.childByIndex(FOUR_CHAR_CODE("SSMP"), 1);
    // With no sample child the table is one chunk per FRAM fragment, each sized on its own; with
    // one it is native frames in a single value.
    bool native = sample.qtObjIsValid();
    int32_t status = 0;
    qtAtomNodeHeader header{};
    if (!native) {
        _count = _sizesCount = uint32_t(table.childCount(FOUR_CHAR_CODE("FRAM")));
    } else if (frameSize != 0) {
        if (!DicmUtils_NodeInfo(sample, header, status)) return;
        // A value of no bytes holds no frame to show, whatever the count says.
        _count = header.length == 0 ? 0 : frames != 0 ? frames : header.length / frameSize;
        _sizesCount = 1;
        _valuePosition = header.valuePosition;
        _valueLength = header.length;
        _frameStride = frameSize;
    } else {
        // Native frames of no whole number of bytes (1 bit a sample), or of no size, cannot be cut
        // out of the value.
        _status = paramErr;
        return;
    }
    // No chunks: the path, syntax and identity are not read, and the table stays invalid.
    if (_count == 0) return;
    allocMemory();
    Kelvo_AtomCoord file = element.childByIndex(kDicomMediaFileAtom, 1);
    OwnedHandle path(file.getData());
    std::string p;
    // The handle's text need not end in a null, so it is measured only up to the handle's size.
    if (path) p.assign(*path.get(), strnlen(*path.get(), size_t(GetHandleSize(path.get()))));
    uint32_t encoding = 0xFFFFFFFFu;
    Kelvo_AtomCoord syntax = element.childByIndex(kDicomMediaSyntaxAtom, 1);
    if (syntax.qtObjIsValid()) syntax.getData(&encoding, sizeof encoding);
    // Swapping is set by the swap child being present, whatever it holds.
    setSource(p.c_str(), encoding, element.childByIndex(kDicomMediaSwapAtom, 1).qtObjIsValid());
    Kelvo_AtomCoord identity = element.childByIndex(kDicomMediaIdentityAtom, 1);
    // Without a readable identity openSource skips its check.
    _hasIdentity = identity.qtObjIsValid() && identity.getData(&_identity, sizeof _identity);
    if (!native) {
        for (uint32_t i = 0; i < _count; ++i) {
            // Children are counted from 1; the first that cannot be read stops the loop, and later
            // chunks keep offset 0.
            Kelvo_AtomCoord fragment = table.childByIndex(FOUR_CHAR_CODE("FRAM"), int32_t(i) + 1);
            qtAtomNodeHeader header{};
            if (!DicmUtils_NodeInfo(fragment, header, status)) {
                _status = cannotFindAtomErr;
                break;
            }
            setChunkInfo(header.valuePosition, header.length, i);
        }
    }
}
