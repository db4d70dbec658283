// Sample descriptions held in handles: the media data descriptor and the generic sample
// descriptor that image and sound descriptions derive from.
#include "KelvoCoreObjectsDescriptors.h"

#include "KelvoCoreObjectsUtils.h"

#include "PlatformErrors.h"
#include "PlatformMemory.h"
#include "PlatformMovies.h"
#include "PlatformSequenceGrabber.h"
#include "PlatformPendingCalls.h"

#include <cstddef>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Kelvo_MediaDataDescriptor

Kelvo_MediaDataDescriptor::Kelvo_MediaDataDescriptor(SampleDescriptionHandle desc) {
    // The caller's handle is copied, never adopted, so the caller still owns and must dispose of
    // `desc`; a failed copy leaves `_desc` null and the error in `_status`.
    _desc = copyOf(reinterpret_cast<Handle>(desc));
}

Kelvo_MediaDataDescriptor::~Kelvo_MediaDataDescriptor() {
    if (_desc) DisposeHandle(_desc);
    if (_extension) DisposeHandle(_extension);
}

void Kelvo_MediaDataDescriptor::defaultStatus() {
    if (_desc) DisposeHandle(_desc);
    if (_extension) DisposeHandle(_extension);
    _desc = _extension = nullptr;
}

// Each class in the chain checks its own name and defers the rest to its base, so `isA` is true
// for the object's class and for every ancestor.
bool Kelvo_MediaDataDescriptor::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_MediaDataDescriptor") == 0;
}

// Every handle copy in these classes goes through here; a null input gives null without touching
// `_status`, while a failed copy records the error.
Handle Kelvo_MediaDataDescriptor::copyOf(Handle h) {
    if (!h) return nullptr;
    int32_t error = 0;
    Handle copy = Kelvo_Utils::HandleCopy(h, error);
    if (!copy) _status = error;
    return copy;
}

Handle Kelvo_MediaDataDescriptor::hdescCopy() {
    return copyOf(_desc);
}

Handle Kelvo_MediaDataDescriptor::hdescExtensionCopy() {
    return copyOf(_extension);
}

bool Kelvo_MediaDataDescriptor::pCopy(const Kelvo_MediaDataDescriptor& other) {
    // Copying onto itself must stop here: the next step releases this object's handles, which are
    // the ones that would be copied.
    if (&other == this) return false;
    // The handles go whatever a subclass's defaults are: they are replaced right below.
    Kelvo_MediaDataDescriptor::defaultStatus();
    // The handles were released just above, so an invalid source leaves this object empty as well
    // as flagged.
    if (!other.qtObjIsValid()) {
        _status = kKelvoBadArgumentObject;
        return false;
    }
    _desc = copyOf(other._desc);
    if (!_desc) return false;
    // Success depends on the description alone; the extension is copied after it, and only when
    // the source has one.
    if (other._extension) _extension = copyOf(other._extension);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_SmpDescriptor

Kelvo_SmpDescriptor::Kelvo_SmpDescriptor(int32_t size) : _descriptorSize(size) {
    // `init` allocates `_descriptorSize` bytes, so the member must already hold the constructor's
    // size when it runs.
    init();
}

Kelvo_SmpDescriptor::Kelvo_SmpDescriptor(const Kelvo_SmpDescriptor& other) : Kelvo_MediaDataDescriptor() {
    // The size is taken only on success; otherwise it keeps its default of 16 and the object has
    // no description.
    if (pCopy(other)) _descriptorSize = other._descriptorSize;
}

Kelvo_SmpDescriptor::Kelvo_SmpDescriptor(SampleDescriptionHandle desc) : _descriptorSize(0) {
    // `copy` sets `_descriptorSize` from the copied handle's byte count, so the zero given here
    // only lasts while a copy fails.
    copy(desc);
}

Kelvo_SmpDescriptor::Kelvo_SmpDescriptor(Media media, int32_t index) {
    if (!media) {
        _status = invalidMedia;
        return;
    }
    // The handle `init` makes is only a buffer for the platform to fill; a size of 0 afterwards is
    // treated as failure, with the movie error as the status.
    init();
    if (!_desc) return;
    GetMediaSampleDescription(media, index, reinterpret_cast<SampleDescriptionHandle>(_desc));
    _descriptorSize = GetHandleSize(_desc);
    if (_descriptorSize == 0) {
        _status = GetMoviesError();
        DisposeHandle(_desc);
        _desc = nullptr;
    }
}

Kelvo_SmpDescriptor::Kelvo_SmpDescriptor(SGChannel channel) {
    if (!channel) {
        _status = paramErr;
        return;
    }
    init();
    if (!_desc) return;
    // Here the platform reports failure through its return value, unlike the media constructor,
    // which checks the resulting size instead.
    _status = SGGetChannelSampleDescription(channel, _desc);
    if (_status != noErr) {
        DisposeHandle(_desc);
        _desc = nullptr;
        return;
    }
    _descriptorSize = GetHandleSize(_desc);
}

void Kelvo_SmpDescriptor::copy(Kelvo_QTObj& source) {
    // A source that is not a sample descriptor is ignored, and no status is set.
    if (source.isA("Kelvo_SmpDescriptor")) copy(static_cast<const Kelvo_SmpDescriptor&>(source));
}

Kelvo_QTObj* Kelvo_SmpDescriptor::clone() {
    // An object with no description clones to null rather than to an empty copy.
    if (!qtObjIsValid()) return nullptr;
    return new Kelvo_SmpDescriptor(*this);
}

bool Kelvo_SmpDescriptor::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_MediaDataDescriptor::isA(name) || std::strcmp(name, "Kelvo_SmpDescriptor") == 0;
}

void Kelvo_SmpDescriptor::init() {
    // A negative size allocates nothing and keeps any description already held.
    if (_descriptorSize < 0) return;
    Handle h = NewHandleClear(_descriptorSize);
    if (!h) {
        _status = MemError();
        return;
    }
    // A size too small for the size word holds only zeros.
    if (_descriptorSize >= Size(sizeof(int32_t))) std::memcpy(*h, &_descriptorSize, sizeof(int32_t));
    // The description this one replaces is released, not leaked.
    if (_desc) DisposeHandle(_desc);
    _desc = h;
}

bool Kelvo_SmpDescriptor::copy(const Kelvo_SmpDescriptor& other) {
    bool ok = pCopy(other);
    if (ok) _descriptorSize = other._descriptorSize;
    return ok;
}

bool Kelvo_SmpDescriptor::copy(SampleDescriptionHandle desc) {
    if (!desc) {
        _status = kKelvoNothingToWorkOn;
        return false;
    }
    // Copying the handle already held would release it before reading it, so that case returns
    // false and changes nothing.
    if (reinterpret_cast<Handle>(desc) == _desc) return false;
    Kelvo_MediaDataDescriptor::defaultStatus();
    _desc = copyOf(reinterpret_cast<Handle>(desc));
    if (_desc) _descriptorSize = GetHandleSize(_desc);
    return _desc != nullptr;
}

SampleDescriptionHandle Kelvo_SmpDescriptor::hSampleDescCopy() {
    return reinterpret_cast<SampleDescriptionHandle>(copyOf(_desc));
}

bool Kelvo_SmpDescriptor::readField(Size offset, void* out, Size size) const {
    // Reads and writes must lie wholly inside the handle. For example, offset 4 and size 4 need at
    // least 8 bytes, so a 7-byte handle fails and `out` is left untouched.
    if (!_desc || !*_desc || GetHandleSize(_desc) < offset + size) return false;
    std::memcpy(out, *_desc + offset, size_t(size));
    return true;
}

bool Kelvo_SmpDescriptor::writeField(Size offset, const void* in, Size size) {
    if (!_desc || !*_desc || GetHandleSize(_desc) < offset + size) return false;
    std::memcpy(*_desc + offset, in, size_t(size));
    return true;
}

uint32_t Kelvo_SmpDescriptor::dataFormat() {
    uint32_t v = 0;
    // The field is copied out bytewise, so a handle of any alignment can be read; a short or
    // missing description gives 0.
    return readField(offsetof(SampleDescription, dataFormat), &v, sizeof v) ? v : 0;
}

void Kelvo_SmpDescriptor::dataFormat(uint32_t format) {
    // A description too short for the field is left as it is, and no status is set.
    writeField(offsetof(SampleDescription, dataFormat), &format, sizeof format);
}

int32_t Kelvo_SmpDescriptor::descSize() {
    int32_t v = 0;
    return readField(offsetof(SampleDescription, descSize), &v, sizeof v) ? v : 0;
}

int16_t Kelvo_SmpDescriptor::descIndex() {
    int16_t v = 0;
    return readField(offsetof(SampleDescription, dataRefIndex), &v, sizeof v) ? v : 0;
}
