// Handles (relocatable blocks behind a master pointer) and plain pointer blocks, with MemError().
#include "PlatformMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

// The hidden block behind a handle. The master pointer comes first so that a Handle (char**)
// points at the block itself.
struct HandleBlock {
    // The pointer a Handle dereferences to reach the bytes. It lives in its own allocation, so
    // SetHandleSize can realloc the bytes while the handle, which is the address of this field,
    // stays fixed.
    char* master;
    // The byte count the caller asked for. It may be 0 while master still holds the one byte
    // allocBytes keeps.
    Size size;
    // Holds the lock and purge bits set by HLock, HPurge and HSetState. In this file only
    // HGetState reads them, and SetHandleSize does not consult them.
    SInt8 state;
};
// blockOf depends on this: casting a handle back to HandleBlock* is valid only because master sits
// at offset 0.
static_assert(offsetof(HandleBlock, master) == 0);

// Every handle and pointer call sets it. The initial-exec model, as for the movie toolbox's
// errors: the library's thread-local block already sits in the static space the loader keeps for
// libraries opened later, so each access is one instruction instead of a call into the loader.
thread_local OSErr gMemError __attribute__((tls_model("initial-exec"))) = noErr;

// Undoes the &b->master that newHandle returns, turning a handle back into its hidden block.
HandleBlock* blockOf(Handle h) {
    return reinterpret_cast<HandleBlock*>(h);
}

// Every handle keeps at least one byte so that its master pointer is never null.
char* allocBytes(Size size, bool clear) {
    // Example: a request for 0 bytes asks malloc or calloc for 1 byte. This keeps a null result
    // meaning only that the allocation failed.
    size_t n = size > 0 ? size_t(size) : 1;
    return static_cast<char*>(clear ? std::calloc(n, 1) : std::malloc(n));
}

// This header is placed in front of every NewPtr block. GetPtrSize and DisposePtr step back one
// header from the caller's pointer to find it.
struct PtrHeader {
    Size size;
    // The padding makes the header 16 bytes, so the pointer handed out keeps the malloc result's
    // alignment up to 16 bytes.
    uint32_t pad[3];
};
static_assert(sizeof(PtrHeader) == 16);

} // namespace

// Answers the status left by the last memory call on the calling thread; calls made on other
// threads do not change it.
OSErr MemError() {
    return gMemError;
}

// Allocates the header first and the bytes second. If the second allocation fails, the header is
// freed so nothing leaks. The handle returned is the address of the header's master field.
static Handle newHandle(Size size, bool clear) {
    // A negative size is reported as memFullErr rather than paramErr, as in SetHandleSize and
    // newPtr.
    if (size < 0) {
        gMemError = memFullErr;
        return nullptr;
    }
    auto* b = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock)));
    if (!b) {
        gMemError = memFullErr;
        return nullptr;
    }
    b->master = allocBytes(size, clear);
    if (!b->master) {
        std::free(b);
        gMemError = memFullErr;
        return nullptr;
    }
    b->size = size;
    b->state = 0;
    gMemError = noErr;
    return &b->master;
}

Handle NewHandle(Size size) {
    return newHandle(size, false);
}
Handle NewHandleClear(Size size) {
    return newHandle(size, true);
}
Handle NewEmptyHandle() {
    // Still allocates one zeroed byte through allocBytes, while GetHandleSize reports 0.
    return newHandle(0, true);
}

// A null handle sets nilHandleErr. The bytes are freed before the header because the header holds
// the only pointer to them.
void DisposeHandle(Handle h) {
    if (!h) {
        gMemError = nilHandleErr;
        return;
    }
    HandleBlock* b = blockOf(h);
    std::free(b->master);
    std::free(b);
    gMemError = noErr;
}

Size GetHandleSize(Handle h) {
    if (!h) {
        gMemError = nilHandleErr;
        return 0;
    }
    gMemError = noErr;
    return blockOf(h)->size;
}

void SetHandleSize(Handle h, Size newSize) {
    if (!h) {
        gMemError = nilHandleErr;
        return;
    }
    if (newSize < 0) {
        gMemError = memFullErr;
        return;
    }
    HandleBlock* b = blockOf(h);
    // An unchanged size returns without calling realloc, so the master pointer keeps its address.
    if (newSize == b->size) {
        gMemError = noErr;
        return;
    }
    // When realloc fails it leaves the old block intact, so the handle keeps its bytes and size
    // and only gMemError reports memFullErr. A size of 0 reallocates to 1 byte so master stays
    // non-null.
    char* p = static_cast<char*>(std::realloc(b->master, newSize > 0 ? size_t(newSize) : 1));
    if (!p) {
        gMemError = memFullErr;
        return;
    }
    b->master = p;
    b->size = newSize;
    gMemError = noErr;
}

// Both forward to SetHandleSize. EmptyHandle keeps a one-byte block rather than freeing the bytes,
// and ReallocateHandle keeps the existing contents up to the new size.
void EmptyHandle(Handle h) {
    SetHandleSize(h, 0);
}
void ReallocateHandle(Handle h, Size size) {
    SetHandleSize(h, size);
}

void HLock(Handle h) {
    if (!h) {
        gMemError = nilHandleErr;
        return;
    }
    // Only records the bit.
    blockOf(h)->state = SInt8(blockOf(h)->state | kHandleIsLockedBit);
    gMemError = noErr;
}
void HLockHi(Handle h) {
    // Behaves exactly as HLock.
    HLock(h);
}
void HUnlock(Handle h) {
    if (!h) {
        gMemError = nilHandleErr;
        return;
    }
    blockOf(h)->state = SInt8(blockOf(h)->state & ~kHandleIsLockedBit);
    gMemError = noErr;
}
void HPurge(Handle h) {
    // A null handle is left untouched, and the status is set in one expression after the update.
    if (h) blockOf(h)->state = SInt8(blockOf(h)->state | kHandleIsPurgeableBit);
    gMemError = h ? noErr : nilHandleErr;
}
void HNoPurge(Handle h) {
    if (h) blockOf(h)->state = SInt8(blockOf(h)->state & ~kHandleIsPurgeableBit);
    gMemError = h ? noErr : nilHandleErr;
}
// A null handle yields state 0, the same value as an unlocked, non-purgeable handle; only MemError
// tells the two apart.
SInt8 HGetState(Handle h) {
    if (!h) {
        gMemError = nilHandleErr;
        return 0;
    }
    gMemError = noErr;
    return blockOf(h)->state;
}
// Overwrites every flag bit at once, for example with a value saved earlier by HGetState.
void HSetState(Handle h, SInt8 state) {
    if (!h) {
        gMemError = nilHandleErr;
        return;
    }
    blockOf(h)->state = state;
    gMemError = noErr;
}

OSErr PtrToHand(const void* src, Handle* dest, Size size) {
    // Answers paramErr for a missing destination, a negative size, or a null source with bytes to
    // copy. A null source with size 0 makes an empty handle.
    if (!dest || size < 0 || (!src && size > 0)) return gMemError = paramErr;
    *dest = nullptr;
    Handle h = NewHandle(size);
    // NewHandle has already set memFullErr; the assignment also hands that status back as the
    // result.
    if (!h) return gMemError = memFullErr;
    if (size > 0) std::memcpy(*h, src, size_t(size));
    *dest = h;
    return gMemError = noErr;
}

// Replaces *h with a new handle holding a copy of the bytes. The original handle is not disposed
// and stays with the caller.
OSErr HandToHand(Handle* h) {
    if (!h || !*h) return gMemError = nilHandleErr;
    Handle src = *h;
    Handle copy = NewHandle(GetHandleSize(src));
    if (!copy) return gMemError = memFullErr;
    std::memcpy(*copy, *src, size_t(GetHandleSize(src)));
    *h = copy;
    return gMemError = noErr;
}

OSErr PtrAndHand(const void* src, Handle dest, Size size) {
    if (!dest) return gMemError = nilHandleErr;
    if (size < 0 || (!src && size > 0)) return gMemError = paramErr;
    Size old = GetHandleSize(dest);
    // The sum is computed in 64 bits so it cannot overflow before the check. Example: old =
    // INT32_MAX - 1 and size = 2 gives memFullErr.
    if (int64_t(old) + size > INT32_MAX) return gMemError = memFullErr;
    // SetHandleSize may move the bytes, so *dest is read only after it returns.
    SetHandleSize(dest, old + size);
    // On a failed resize the handle keeps its old size and contents.
    if (gMemError != noErr) return gMemError;
    if (size > 0) std::memcpy(*dest + old, src, size_t(size));
    return gMemError = noErr;
}

OSErr HandAndHand(Handle src, Handle dest) {
    if (!src || !dest) return gMemError = nilHandleErr;
    if (src == dest) {
        // Appending a handle to itself: copy the bytes first, the block may move.
        Size n = GetHandleSize(src);
        // Example: a 3-byte handle appended to itself ends with 6 bytes, the three repeated.
        // Without the copy, *src could point at memory realloc has freed.
        char* tmp = static_cast<char*>(std::malloc(n > 0 ? size_t(n) : 1));
        if (!tmp) return gMemError = memFullErr;
        std::memcpy(tmp, *src, size_t(n));
        OSErr e = PtrAndHand(tmp, dest, n);
        std::free(tmp);
        return e;
    }
    // Here src and dest are different handles, so *src stays valid while dest is resized.
    return PtrAndHand(*src, dest, GetHandleSize(src));
}

// Resizes dest to exactly size bytes, then copies; the old contents are lost.
OSErr PtrToXHand(const void* src, Handle dest, Size size) {
    if (!dest) return gMemError = nilHandleErr;
    if (size < 0 || (!src && size > 0)) return gMemError = paramErr;
    SetHandleSize(dest, size);
    if (gMemError != noErr) return gMemError;
    if (size > 0) std::memmove(*dest, src, size_t(size));
    return gMemError = noErr;
}

// Grows the block, shifts the tail right by size, then fills the gap. Example: "abcd" with offset
// 1 and "XY" becomes 6 bytes: "bcd" moves to index 3 and XY is written at 1, giving "aXYbcd". An
// offset equal to the old size appends, with a zero-byte move.
OSErr HandInsertBytes(Handle h, Size offset, const void* src, Size size) {
    if (!h) return gMemError = nilHandleErr;
    Size old = GetHandleSize(h);
    if (offset < 0 || offset > old || size < 0 || (!src && size > 0)) return gMemError = paramErr;
    if (int64_t(old) + size > INT32_MAX) return gMemError = memFullErr;
    SetHandleSize(h, old + size);
    if (gMemError != noErr) return gMemError;
    // memmove is used because the source and destination ranges overlap.
    std::memmove(*h + offset + size, *h + offset, size_t(old - offset));
    if (size > 0) std::memcpy(*h + offset, src, size_t(size));
    return gMemError = noErr;
}

OSErr HandRemoveBytes(Handle h, Size offset, Size size) {
    if (!h) return gMemError = nilHandleErr;
    Size old = GetHandleSize(h);
    // Writing the check as size > old - offset avoids overflow in offset + size.
    if (offset < 0 || size < 0 || offset > old || size > old - offset) return gMemError = paramErr;
    // The tail is shifted left before shrinking, because shrinking first would cut off the bytes
    // still to be moved. Example: "aXYbcd" with offset 1 and size 2 gives "abcd".
    std::memmove(*h + offset, *h + offset + size, size_t(old - offset - size));
    SetHandleSize(h, old - size);
    // Answers whatever status SetHandleSize left.
    return gMemError;
}

// Makes one allocation: the 16-byte header followed by the caller's bytes. The caller gets the
// address just past the header.
static Ptr newPtr(Size size, bool clear) {
    if (size < 0) {
        gMemError = memFullErr;
        return nullptr;
    }
    size_t n = sizeof(PtrHeader) + size_t(size);
    // For NewPtrClear the header is zeroed as well, then its size is written.
    auto* hdr = static_cast<PtrHeader*>(clear ? std::calloc(n, 1) : std::malloc(n));
    if (!hdr) {
        gMemError = memFullErr;
        return nullptr;
    }
    hdr->size = size;
    gMemError = noErr;
    return reinterpret_cast<Ptr>(hdr + 1);
}

Ptr NewPtr(Size size) {
    return newPtr(size, false);
}
Ptr NewPtrClear(Size size) {
    return newPtr(size, true);
}
void DisposePtr(Ptr p) {
    // A null pointer is accepted and still reports noErr, unlike DisposeHandle.
    if (p) std::free(reinterpret_cast<PtrHeader*>(p) - 1);
    gMemError = noErr;
}
Size GetPtrSize(Ptr p) {
    // Valid only for pointers from NewPtr or NewPtrClear. It leaves gMemError unchanged.
    return p ? (reinterpret_cast<PtrHeader*>(p) - 1)->size : 0;
}

void BlockMove(const void* src, void* dest, Size size) {
    // memmove copies overlapping ranges correctly. Null pointers or a size that is not positive do
    // nothing, and no status is set.
    if (src && dest && size > 0) std::memmove(dest, src, size_t(size));
}
void BlockMoveData(const void* src, void* dest, Size size) {
    BlockMove(src, dest, size);
}
void BlockZero(void* dest, Size size) {
    if (dest && size > 0) std::memset(dest, 0, size_t(size));
}
