// The toolkit's keyed container over an atom container, with its text, XML and binary dumps.
#include "KelvoAtomicsDictionary.h"

#include "PlatformErrors.h"
#include "PlatformFiles.h"

#include <cstring>

// Self-copy and any source that is not a dictionary are ignored without touching `_status`; the
// `static_cast` is only reached after `isA` has confirmed the type.
void Kelvo_Dictionary::copy(Kelvo_QTObj& source) {
    if (&source == this || !source.isA("Kelvo_Dictionary")) return;
    initWithContainer(static_cast<Kelvo_Dictionary&>(source).Dictionary());
}

Kelvo_QTObj* Kelvo_Dictionary::clone() {
    // An object that is not valid yields null instead of a copy.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_Dictionary(*this);
}

bool Kelvo_Dictionary::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_AtomContainer::isA(name) || std::strcmp(name, "Kelvo_Dictionary") == 0;
}

QTAtom Kelvo_Dictionary::FindItem(int32_t index, QTAtom parentAtom) {
    // With no container the result is 0 and `_status` is left as it was.
    if (!_container) return 0;
    int32_t n = QTCountChildren(_container, parentAtom);
    // Positions are 1-based here: with 3 children, indexes 1 to 3 pass and 0 or 4 set
    // `kKelvoIndexOutOfRange`.
    if (index <= 0 || index > n) {
        _status = kKelvoIndexOutOfRange;
        return 0;
    }
    QTAtom child = 0;
    // Each step starts from the previous child, and child 0 gives the first one. Index 3 therefore
    // takes three steps and ends on the third child, whatever its type.
    for (int32_t i = 0; i < index; ++i) {
        OSErr err = QTNextChildAnyType(_container, parentAtom, child, &child);
        if (err != noErr) {
            _status = err;
            return 0;
        }
    }
    // Success clears any status left by an earlier call.
    _status = noErr;
    return child;
}

void Kelvo_Dictionary::Clear() {
    clear();
}

bool Kelvo_Dictionary::HasKey(int32_t key) {
    // The key is taken as a 1-based position under the root. Key 0 therefore always gives false
    // and also sets the out-of-range status.
    return _container && FindItem(key, 0) != 0;
}

void Kelvo_Dictionary::RemoveKey(int32_t key) {
    if (!_container) return;
    QTAtom atom = FindItem(key, 0);
    // `_status` takes the removal result only when the item exists; otherwise the status set by
    // `FindItem` stays.
    if (atom) _status = QTRemoveAtom(_container, atom);
}

QTAtom Kelvo_Dictionary::ValueKey(int32_t key) {
    return _container ? FindItem(key, 0) : 0;
}

int32_t Kelvo_Dictionary::Key(int16_t index) {
    if (index < 0) return 0;
    // The result is the index itself when it lies in `[0, count())`, so 0 comes back both for
    // position 0 and for any index outside that range. `count()` is virtual, so a subclass's own
    // count is used.
    return index < count() ? index : 0;
}

void Kelvo_Dictionary::Copy(Kelvo_Dictionary& other) {
    // Copying a dictionary onto itself does nothing.
    if (&other != this) initWithContainer(other.Dictionary());
}

void Kelvo_Dictionary::Copy(QTAtomContainer container) {
    // Re-adopting the container already held does nothing.
    if (container != _container) initWithContainer(container);
}

Kelvo_QTObj* Kelvo_Dictionary::getObjValue(int32_t) {
    return nullptr;
}
Kelvo_QTObj* Kelvo_Dictionary::getObjValueByRef(int32_t) {
    return nullptr;
}
void Kelvo_Dictionary::setObjValue(int32_t, Kelvo_QTObj*) {}

void Kelvo_Dictionary::flushToBinary(FILE* file, const void* tag) {
    if (!file) {
        _status = paramErr;
        return;
    }
    // An invalid object writes nothing and keeps its status.
    if (!qtObjIsValid()) return;
    Handle flat = nullptr;
    OSErr err = QTFlattenAtomContainer(_container, &flat);
    if (err != noErr) {
        _status = err;
        return;
    }
    static const char zeros[512] = {};
    char magic[4];
    // Exactly four bytes are read from `tag`, so a non-null tag must point at four readable bytes.
    std::memcpy(magic, tag ? tag : "DICT", 4);
    // `size` is the length of the flattened container, and all of it is written after the tag.
    size_t size = size_t(GetHandleSize(flat));
    // The writes are chained with `&&`, so after the first short write the later ones are skipped
    // and the result is `ioErr`.
    bool ok = std::fwrite(zeros, 1, sizeof zeros, file) == sizeof zeros &&
              std::fwrite(magic, 1, 4, file) == 4 && std::fwrite(*flat, 1, size, file) == size;
    // The flat handle is disposed whether or not the writes succeeded.
    DisposeHandle(flat);
    if (!ok) _status = ioErr;
}

namespace {

// Dumps are written whole or not at all: a failed write leaves the destination as it was.
FILE* openForDump(PlatformSafeFile& file, const char* path, int32_t& status) {
    if (!path) {
        status = paramErr;
        return nullptr;
    }
    // The stream exists only when `open` reports `noErr`.
    FILE* f = file.open(path) == noErr ? file.stream() : nullptr;
    if (!f) status = kKelvoCannotOpenForWriting;
    return f;
}

void closeDump(PlatformSafeFile& file, int32_t& status) {
    // Only a commit error overrides the status; a successful commit leaves whatever status the
    // writing set.
    if (OSErr err = file.commit()) status = err;
}

} // namespace

void Kelvo_Dictionary::toTextFile(const char* path) {
    PlatformSafeFile file;
    FILE* f = openForDump(file, path, _status);
    if (!f) return;
    std::fputs("[KelvoDictionary version=1.0]\n", f);
    // The text body sits between the two bracketed markers and is written at depth 0.
    flushToText(f, 0);
    std::fputs("[KelvoDictionary End]\n", f);
    closeDump(file, _status);
}

void Kelvo_Dictionary::toXmlFile(const char* path) {
    PlatformSafeFile file;
    FILE* f = openForDump(file, path, _status);
    if (!f) return;
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
    std::fputs("<KelvoDictionary version=\"1.0\">\n", f);
    // The XML body is nested inside the root `KelvoDictionary` element and is written at depth 0.
    flushToXml(f, 0);
    std::fputs("</KelvoDictionary>\n", f);
    closeDump(file, _status);
}

void Kelvo_Dictionary::toBinaryFile(const char* path, const void* tag) {
    PlatformSafeFile file;
    FILE* f = openForDump(file, path, _status);
    if (!f) return;
    // The commit still runs after `flushToBinary` has set an error, and a commit error then
    // replaces that status.
    flushToBinary(f, tag);
    closeDump(file, _status);
}
