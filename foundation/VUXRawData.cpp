// Byte blocks that own or only refer to their bytes, pairs and ranges.
#include "VUXRawData.h"

#include "VUXUtils.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace VUX {

namespace {

// Lengths are kept in a signed 64-bit field.
constexpr uint64_t kMaxLength = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Zeroed bytes, or null when they cannot be had.
char* allocateBytes(uint64_t length) {
    if (length == 0 || length > kMaxLength || length > std::numeric_limits<size_t>::max()) return nullptr;
    return new (std::nothrow) char[static_cast<size_t>(length)]();
}

} // namespace

// The default object has no bytes and owns none; a later `alloc` or `wrapData` can give it some.
VUXRawData::VUXRawData() : _dataOwner(false) {}

VUXRawData::VUXRawData(uint64_t length) : _dataOwner(false) {
    alloc(length, nullptr);
}

// The block's left value is read as an address and its right value as a length, and a negative
// length counts as 0. With `copy` the bytes are duplicated into owned, zeroed storage. Without it
// they are only referred to, so the caller must keep them alive for as long as this object uses
// them.
VUXRawData::VUXRawData(VUXRawBlock const& block, bool copy) : _dataOwner(false) {
    const void* address = reinterpret_cast<const void*>(block.left);
    const uint64_t length = block.right > 0 ? static_cast<uint64_t>(block.right) : 0;
    if (copy)
        alloc(length, address);
    else
        wrapData(address, length, false);
}

// `_dataOwner` starts false so that `_copy` sees a non-owner: an owning source is duplicated, and
// a referring source is shared by address.
VUXRawData::VUXRawData(VUXRawData const& other) : VUXObject(other), _dataOwner(false) {
    _copy(other);
}

VUXRawData::~VUXRawData() {
    release();
}

void VUXRawData::release() {
    // Only owned bytes are freed, with `delete[]`, so adopted buffers must come from `new[]`. The
    // block is then cleared, so a second `release` or the destructor finds nothing to free.
    if (_dataOwner && _block.left != 0) delete[] reinterpret_cast<char*>(_block.left);
    _block.left = 0;
    _block.right = 0;
    _dataOwner = false;
}

// `take` overwrites the block without freeing it, so every caller releases the old bytes first:
// `alloc` and `wrapData` do so through `defaultStatus`, and `resize` through `release`.
void VUXRawData::take(char* bytes, uint64_t length, bool owner) {
    _block.left = reinterpret_cast<intptr_t>(bytes);
    _block.right = static_cast<int64_t>(length);
    _dataOwner = owner;
}

// When the source is this object's own data, nothing is reallocated and the call succeeds only if
// the length already matches. A null source gives zeroed bytes, and length 0 simply empties the
// object.
bool VUXRawData::alloc(uint64_t length, const void* source) {
    if (source && source == data()) return length == this->length();
    char* fresh = nullptr;
    if (length != 0) {
        fresh = allocateBytes(length);
        if (!fresh) {
            _error = vuxMemFullErr;
            return false;
        }
        // The source may lie inside the bytes about to be released: copy before releasing.
        if (source) std::memcpy(fresh, source, static_cast<size_t>(length));
    }
    // The old bytes are dropped only once the new ones are ready, so a memory failure above leaves
    // the previous contents and length untouched.
    defaultStatus();
    if (fresh) take(fresh, length, true);
    return this->length() == length;
}

// Unlike `alloc`, a null source is an error here rather than a request for zeroed bytes.
bool VUXRawData::allocWithData(const void* source, uint64_t length) {
    if (!source) {
        _error = vuxNullParamErr;
        return false;
    }
    return alloc(length, source);
}

// A length past the signed 64-bit range is stored as 0. With `owner`, this object takes over the
// pointer and later frees it with `delete[]`.
void VUXRawData::wrapData(const void* source, uint64_t length, bool owner) {
    if (length > kMaxLength) length = 0;
    if (source && source == data()) {
        // The same bytes: never free what is about to be kept.
        _block.right = static_cast<int64_t>(length);
        // Wrapping the bytes already held can add ownership but never drops it.
        _dataOwner = _dataOwner || owner;
        _error = vuxNoErr;
        return;
    }
    defaultStatus();
    // A null source is never marked as owned, whatever `owner` says.
    take(static_cast<char*>(const_cast<void*>(source)), length, owner && source != nullptr);
}

// The first min(old, new) bytes are kept, and any new tail is zero because `allocateBytes` zeroes
// it. For example, 4 bytes resized to 6 gives the 4 old bytes and two zeros. Bytes that were only
// referred to become an owned copy, and length 0 releases everything.
bool VUXRawData::resize(uint64_t length) {
    if (length == this->length()) return true;
    char* fresh = nullptr;
    if (length != 0) {
        fresh = allocateBytes(length);
        if (!fresh) {
            _error = vuxMemFullErr;
            return false;
        }
        const uint64_t keep = std::min(length, this->length());
        if (keep && data()) std::memcpy(fresh, data(), static_cast<size_t>(keep));
    }
    const int32_t error = _error;
    release();
    _error = error;
    if (fresh) take(fresh, length, true);
    return true;
}

void VUXRawData::zeroed() {
    if (length() && data()) std::memset(data(), 0, static_cast<size_t>(length()));
}

// An invalid block, one with a null address but a non-zero length, gives 0 instead of reading
// through null.
uint16_t VUXRawData::checkSum() const {
    if (!isValid()) return 0;
    return bsdChecksum(data(), length());
}

VUXRawData& VUXRawData::operator=(VUXRawData const& other) {
    copy(other);
    return *this;
}

// Assigning a raw block always copies its bytes, unlike the constructor with `copy` false.
VUXRawData& VUXRawData::operator=(VUXRawBlock const& block) {
    alloc(block.right > 0 ? static_cast<uint64_t>(block.right) : 0,
          reinterpret_cast<const void*>(block.left));
    return *this;
}

VUXRawData& VUXRawData::operator+=(VUXRawData const& other) {
    // Only bytes owned by a distinct object are appended. A referring operand, or one at the same
    // address, leaves this object unchanged.
    if (&other == this || other.data() == data() || !other._dataOwner) return *this;
    const uint64_t oldLength = length();
    const uint64_t addLength = other.length();
    // The combined length must still fit the signed 64-bit length field.
    if (addLength > kMaxLength - oldLength) {
        _error = vuxMemFullErr;
        return *this;
    }
    if (resize(oldLength + addLength) && addLength)
        std::memcpy(static_cast<char*>(data()) + oldLength, other.data(), static_cast<size_t>(addLength));
    return *this;
}

VUXRawData& VUXRawData::operator+=(uint64_t n) {
    if (n > kMaxLength - length()) {
        _error = vuxMemFullErr;
        return *this;
    }
    resize(length() + n);
    return *this;
}

// Removing more than the whole length empties the object instead of failing; removing exactly the
// length resizes to 0.
VUXRawData& VUXRawData::operator-=(uint64_t n) {
    if (n > length())
        defaultStatus();
    else
        resize(length() - n);
    return *this;
}

const char* VUXRawData::className() const {
    return "VUXRawData";
}

// A block is valid when it has an address or when its length is 0.
bool VUXRawData::isValid() const {
    return _block.left != 0 || _block.right == 0;
}

// Resetting the status also frees or forgets the bytes.
void VUXRawData::defaultStatus() {
    VUXObject::defaultStatus();
    release();
}

VUXObject* VUXRawData::_clone() const {
    return new VUXRawData(*this);
}

void VUXRawData::_readableDescription(std::ostream& stream) const {
    stream << "<dataOwner>" << (_dataOwner ? "YES" : "NO") << "</dataOwner>\n"
           << "<address>" << data() << "</address>\n<length>" << length() << "</length>\n";
}

// Only the raw bytes are written, with no length before them, which is why `_fromStream` takes
// everything up to the end of the stream.
void VUXRawData::_toStream(std::ostream& stream) const {
    if (length() && data())
        stream.write(static_cast<const char*>(data()), static_cast<std::streamsize>(length()));
}

void VUXRawData::_fromStream(std::istream& stream) {
    const std::istream::pos_type start = stream.tellg();
    // On a seekable stream, the bytes from the current position to the end are measured, allocated
    // zeroed and read in one call.
    if (start != std::istream::pos_type(-1) && stream.seekg(0, std::ios::end)) {
        const std::istream::pos_type end = stream.tellg();
        stream.seekg(start);
        const std::streamoff n = end - start;
        if (n < 0 || !stream) return;
        if (!alloc(static_cast<uint64_t>(n), nullptr) || !isValid()) return;
        if (n) stream.read(static_cast<char*>(data()), n);
        return;
    }
    // A stream that cannot seek: read what is left in pieces.
    stream.clear(stream.rdstate() & ~std::ios::failbit);
    std::vector<char> bytes;
    char chunk[4096];
    // `read` fails on the last partial chunk, but its `gcount` still holds the bytes that did
    // arrive, so they are kept.
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + stream.gcount());
    // An empty stream empties the object.
    if (alloc(bytes.size(), bytes.empty() ? nullptr : bytes.data()) && !bytes.empty())
        std::memcpy(data(), bytes.data(), bytes.size());
}

// Two objects are equal only with the same length and the same ownership. Non-owners must point at
// the same address, while owners are compared byte by byte.
bool VUXRawData::_compare(VUXObject const& other) const {
    auto const& o = dynamic_cast<VUXRawData const&>(other);
    if (o.length() != length() || o._dataOwner != _dataOwner) return false;
    if (!_dataOwner) return o.data() == data();
    if (length() == 0) return true;
    return std::memcmp(data(), o.data(), static_cast<size_t>(length())) == 0;
}

void VUXRawData::_copy(VUXObject const& other) {
    auto const& o = dynamic_cast<VUXRawData const&>(other);
    if (o._dataOwner) {
        // Referring to the other's own bytes is no copy of them: forget them first.
        if (!_dataOwner && data() == o.data()) take(nullptr, 0, false);
        alloc(o.length(), o.data());
    } else {
        wrapData(o.data(), o.length(), false);
    }
}

// Only operands that own their bytes are copied in, while the sum always has both lengths. For
// example, a non-owner of 3 bytes plus an owner of "xy" gives the 5 bytes "xy" followed by three
// zeros.
VUXRawData operator+(VUXRawData const& a, VUXRawData const& b) {
    VUXRawData sum(a.length() + b.length());
    // A failed allocation shows as an invalid sum or one of the wrong length, and it is returned
    // as it stands.
    if (!sum.isValid() || sum.length() != a.length() + b.length()) return sum;
    char* out = static_cast<char*>(sum.data());
    if (a.isDataOwner() && a.length()) {
        std::memcpy(out, a.data(), static_cast<size_t>(a.length()));
        out += a.length();
    }
    if (b.isDataOwner() && b.length()) std::memcpy(out, b.data(), static_cast<size_t>(b.length()));
    return sum;
}

} // namespace VUX
