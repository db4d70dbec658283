// Owners of the platform's resources: each releases what it holds when it goes out of scope, so
// that no path out of a function (an early status return above all) forgets a handle, a file or a
// container. Layers above add their own aliases (pixel maps, components, movies) from `Owned`.
#pragma once

#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "PlatformAtoms.h"
#include "PlatformCF.h"
#include "PlatformErrors.h"
#include "PlatformMemory.h"
#include "PlatformRegions.h"

// Holds one resource of type T (a pointer or an opaque reference) and calls Release on it when
// replaced or destroyed. `Empty` is the value that holds nothing and is never released.
template <class T, auto Release, T Empty = T{}> class Owned {
  public:
    Owned() = default;
    explicit Owned(T value) : _value(value) {}
    ~Owned() { reset(); }

    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : _value(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return _value; }
    explicit operator bool() const { return _value != Empty; }

    // Gives the resource up without releasing it: the caller owns it now.
    [[nodiscard]] T release() { return std::exchange(_value, Empty); }

    // Releases what is held and holds `value` instead.
    void reset(T value = Empty) {
        T old = std::exchange(_value, value);
        if (old != Empty) (void)Release(old);
    }

    // For calls that hand a new resource back through a pointer: releases what is held and
    // answers where the call is to put the new one.
    T* out() {
        reset();
        return &_value;
    }

  private:
    T _value = Empty;
};

namespace platform_owned_detail {
inline void closeFile(FILE* file) {
    std::fclose(file);
}
inline void closeDescriptor(int fd) {
    ::close(fd);
}
template <class Ref> void releaseCFRef(Ref object) {
    CFRelease(object);
}
} // namespace platform_owned_detail

using OwnedHandle = Owned<Handle, &DisposeHandle>;
using OwnedPtr = Owned<Ptr, &DisposePtr>;
using OwnedRegion = Owned<RgnHandle, &DisposeRgn>;
using OwnedAtomContainer = Owned<QTAtomContainer, &QTDisposeAtomContainer>;
// A CF object of a known kind (CFStringRef, CFURLRef, ...), handed out as that kind.
template <class Ref> using OwnedCFRef = Owned<Ref, &platform_owned_detail::releaseCFRef<Ref>>;
using OwnedCF = OwnedCFRef<CFTypeRef>;
// A stdio stream closed on release. Where the close's status matters (a file just written),
// take it with `closeChecked` instead of letting the destructor drop it.
using OwnedFile = Owned<FILE*, &platform_owned_detail::closeFile>;
using OwnedDescriptor = Owned<int, &platform_owned_detail::closeDescriptor, -1>;

// Closes a written stream and answers whether everything reached the file: false when the
// stream had failed before or the close itself failed.
inline bool closeChecked(OwnedFile& file) {
    FILE* stream = file.release();
    if (!stream) return false;
    const bool clean = std::ferror(stream) == 0;
    return (std::fclose(stream) == 0) && clean;
}

// The same for a descriptor: whether its close succeeded (errno tells why not).
inline bool closeChecked(OwnedDescriptor& descriptor) {
    const int fd = descriptor.release();
    return fd >= 0 && ::close(fd) == 0;
}

// The one way to make an object on the heap where running out of memory must come back as a
// status: answers noErr and fills `out`, or memFullErr and leaves `out` empty. Constructors that
// throw anything else are not caught here; the plug-in's boundary catches them.
template <class T, class... Args> OSErr makeOwned(std::unique_ptr<T>& out, Args&&... args) {
    out.reset(new (std::nothrow) T(std::forward<Args>(args)...));
    return out ? OSErr(noErr) : OSErr(memFullErr);
}
