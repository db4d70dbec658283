// User data lists borrowed from movie objects or owned, with raw and language-tagged text items.
#include "KelvoUserData.h"

#include "KelvoCoreObjectsDocument.h"
#include "PlatformErrors.h"
#include "PlatformGraphicsMetaData.h"
#include "PlatformMovies.h"
#include "PlatformPendingToolboxCalls.h"
#include "PlatformSequenceGrabber.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// These three component types pick how the ComponentInstance constructor fills the list: a 'grab'
// component hands over its settings as the list, 'grex' and 'grip' components copy their metadata
// into a new list, and any other type leaves that new list empty.
constexpr uint32_t kSequenceGrabberType = FOUR_CHAR_CODE("grab");
constexpr uint32_t kGraphicsImporterType = FOUR_CHAR_CODE("grip");
constexpr uint32_t kGraphicsExporterType = FOUR_CHAR_CODE("grex");

// Only the upper bound is clamped, so a total of 40000 gives 32767.
int16_t saturated16(int32_t n) {
    return int16_t(n > INT16_MAX ? INT16_MAX : n);
}

// The C text without its terminator in a new handle; null when it does not fit.
Handle textHandle(const char* text) {
    size_t length = std::strlen(text);
    Handle h = nullptr;
    // Lengths above INT32_MAX are refused rather than cut short to fit the platform's Size. Either
    // failure returns null, which callers report as memFullErr.
    if (length > size_t(INT32_MAX) || PtrToHand(text, &h, Size(length)) != noErr) return nullptr;
    return h;
}

} // namespace

// A new empty list that the object owns. On failure the platform's status is kept, and the list
// stays null.
Kelvo_UDataList::Kelvo_UDataList() {
    UserData ud = nullptr;
    OSErr err = NewUserData(&ud);
    adopt(ud, err);
}

// Borrowed user data belongs to its owner, so _owned stays 0 and reset never disposes of it. A
// null owner stores the given status. A null result stores the movie toolbox's last error.
template <class Owner>
void Kelvo_UDataList::borrow(Owner owner, int32_t nullOwner, UserData (*userDataOf)(Owner)) {
    if (!owner) {
        _status = nullOwner;
        return;
    }
    _userData = userDataOf(owner);
    if (!_userData) _status = GetMoviesError();
}

Kelvo_UDataList::Kelvo_UDataList(Movie movie) {
    borrow(movie, invalidMovie, GetMovieUserData);
}

Kelvo_UDataList::Kelvo_UDataList(Track track) {
    borrow(track, invalidTrack, GetTrackUserData);
}

Kelvo_UDataList::Kelvo_UDataList(Media media) {
    borrow(media, invalidMedia, GetMediaUserData);
}

// Copy builds an owned, independent copy of `ud` rather than borrowing it.
Kelvo_UDataList::Kelvo_UDataList(UserData ud) {
    Copy(ud);
}

// A null component gives paramErr and no list.
Kelvo_UDataList::Kelvo_UDataList(ComponentInstance c, uint32_t type) {
    if (!c) {
        _status = paramErr;
        return;
    }
    UserData ud = nullptr;
    int32_t err = noErr;
    if (type == kSequenceGrabberType) {
        err = SGGetSettings(c, &ud, 0);
    } else {
        err = NewUserData(&ud);
        if (err == noErr && type == kGraphicsExporterType) err = GraphicsExportGetMetaData(c, ud);
        if (err == noErr && type == kGraphicsImporterType) err = GraphicsImportGetMetaData(c, ud);
    }
    // If the importer or exporter call fails, adopt disposes of the new list, so nothing leaks.
    adopt(ud, err);
}

// A null `other` leaves the list empty with its status unchanged.
Kelvo_UDataList::Kelvo_UDataList(Kelvo_UDataList* other) {
    if (other) Copy(other->_userData);
}

Kelvo_UDataList::Kelvo_UDataList(const Kelvo_UDataList& other) : Kelvo_QTObj(other) {
    Copy(other._userData);
}

Kelvo_UDataList::Kelvo_UDataList(const char* path) {
    Kelvo_QTObjDocument document(path);
    _status = document.Error();
    if (_status != noErr) return;
    // A document of another kind is refused even when it has no node.
    if (document.DocType() != kDocumentType) {
        _status = kWrongDocumentType;
        return;
    }
    // A matching document with no node leaves the list empty, with the document's noErr as status.
    if (document.NodesCount() < 1) return;
    Handle payload = nullptr;
    // Node 1 holds the flattened user data that store writes.
    document.Doc_NodeData(&payload, nullptr, nullptr, 1);
    _status = document.Error();
    if (_status == noErr && payload) {
        UserData ud = nullptr;
        OSErr err = NewUserDataFromHandle(payload, &ud);
        adopt(ud, err);
    }
    // The payload is disposed of here whether or not a list was built from it.
    if (payload) DisposeHandle(payload);
}

Kelvo_UDataList::~Kelvo_UDataList() {
    reset();
}

Kelvo_QTObj* Kelvo_UDataList::clone() {
    return new (std::nothrow) Kelvo_UDataList(*this);
}

bool Kelvo_UDataList::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_UDataList") == 0;
}

// Only user data the list owns is disposed of; borrowed data is just forgotten.
void Kelvo_UDataList::reset() {
    if (_userData && _owned) DisposeUserData(_userData);
    _userData = nullptr;
    _owned = 0;
}

// On success the list takes `ud` and owns it. On failure `ud` is disposed of and _userData is left
// as it was, so every caller either resets first or starts empty.
void Kelvo_UDataList::adopt(UserData ud, int32_t err) {
    _status = err;
    if (err == noErr && ud) {
        _userData = ud;
        _owned = 1;
    } else if (ud) {
        DisposeUserData(ud);
    }
}

// The fill gets a new empty handle. On failure the handle is disposed of and the error is stored.
// On success _status is left untouched.
template <class Fill> Handle Kelvo_UDataList::filledHandle(Fill fill) {
    Handle h = NewHandle(0);
    if (!h) {
        _status = memFullErr;
        return nullptr;
    }
    OSErr err = fill(h);
    if (err != noErr) {
        DisposeHandle(h);
        _status = err;
        return nullptr;
    }
    return h;
}

// Flattening and rebuilding means the list always ends up owning data separate from `ud`. If
// flattening fails, the list is left empty and the flatten error stays in _status.
void Kelvo_UDataList::Copy(UserData ud) {
    if (!ud) {
        reset();
        _status = paramErr;
        return;
    }
    // Flattened before the list lets go of its own user data, which may be `ud` itself.
    Handle flat = filledHandle([ud](Handle h) { return PutUserDataIntoHandle(ud, h); });
    reset();
    if (!flat) return;
    UserData copy = nullptr;
    OSErr err = NewUserDataFromHandle(flat, &copy);
    adopt(copy, err);
    DisposeHandle(flat);
}

Handle Kelvo_UDataList::handle() {
    if (!qtObjIsValid()) return nullptr;
    return filledHandle([this](Handle h) { return PutUserDataIntoHandle(_userData, h); });
}

// Per-type counts are summed, and the walk stops once the total reaches INT16_MAX; for example,
// two types of 20000 items each give 32767.
int16_t Kelvo_UDataList::Count() {
    if (!qtObjIsValid()) return 0;
    int32_t total = 0;
    for (OSType type = GetNextUserDataType(_userData, 0); type != 0;
         type = GetNextUserDataType(_userData, type)) {
        total += CountUserDataType(_userData, type);
        if (total >= INT16_MAX) break;
    }
    return saturated16(total);
}

int16_t Kelvo_UDataList::Count(uint32_t type) {
    return qtObjIsValid() ? CountUserDataType(_userData, type) : 0;
}

int16_t Kelvo_UDataList::ListTypesCount() {
    if (!qtObjIsValid()) return 0;
    int32_t types = 0;
    for (OSType type = GetNextUserDataType(_userData, 0); type != 0 && types < INT16_MAX;
         type = GetNextUserDataType(_userData, type))
        ++types;
    return saturated16(types);
}

// The index is zero-based: 0 gives the first type, and an index past the last type gives 0.
uint32_t Kelvo_UDataList::ListType(int16_t index) {
    if (!qtObjIsValid()) return 0;
    if (index < 0) {
        _status = paramErr;
        return 0;
    }
    OSType type = GetNextUserDataType(_userData, 0);
    for (int16_t i = 0; i < index && type != 0; ++i)
        type = GetNextUserDataType(_userData, type);
    return type;
}

// Neither validity nor the index is checked here. A failed read returns null and stores the
// platform's error.
Handle Kelvo_UDataList::Item(uint32_t type, int32_t index) {
    return filledHandle([&](Handle h) { return GetUserData(_userData, h, type, index); });
}

OSErr Kelvo_UDataList::appendEmptyItem(uint32_t type) {
    Handle empty = NewHandle(0);
    if (!empty) return memFullErr;
    OSErr err = AddUserData(_userData, empty, type);
    DisposeHandle(empty);
    return err;
}

// This adjusts the write index. With no items, any index above 1 becomes 1. With 3 items and index
// 7, the index becomes 4 and an empty item is appended, so the write then replaces that
// placeholder. Indexes up to the count are left unchanged.
OSErr Kelvo_UDataList::placeWrite(uint32_t type, int32_t& index) {
    int32_t count = CountUserDataType(_userData, type);
    if (count == 0 && index > 1) {
        index = 1;
    } else if (count >= 1 && count < index) {
        // The platform writes only the item just past the last one.
        index = count + 1;
        return appendEmptyItem(type);
    }
    return noErr;
}

void Kelvo_UDataList::Item(const void* data, uint32_t size, uint32_t type, int32_t index) {
    // These inputs return without setting any status.
    if (!data || !_userData || size == 0 || index < 0) return;
    if (size > uint32_t(INT32_MAX)) {
        _status = paramErr;
        return;
    }
    _status = placeWrite(type, index);
    if (_status != noErr) return;
    _status = SetUserDataItem(_userData, data, int32_t(size), type, index);
}

bool Kelvo_UDataList::ItemToPtr(void* data, uint32_t size, uint32_t type, int32_t index) {
    if (!qtObjIsValid()) return false;
    // Indexes are one-based and must name an existing item.
    if (index < 1 || index > CountUserDataType(_userData, type) || size > uint32_t(INT32_MAX)) {
        _status = paramErr;
        return false;
    }
    _status = GetUserDataItem(_userData, data, int32_t(size), type, index);
    return _status == noErr;
}

void Kelvo_UDataList::addItem(uint32_t type, const void* data, uint32_t size) {
    if (!qtObjIsValid()) return;
    if (type == 0 || !data || size == 0 || size > uint32_t(INT32_MAX)) {
        _status = paramErr;
        return;
    }
    _status = appendEmptyItem(type);
    if (_status != noErr) return;
    // After the append, the count is the index of the new empty item, so it is the one that gets
    // filled.
    _status = SetUserDataItem(_userData, data, int32_t(size), type, CountUserDataType(_userData, type));
}

void Kelvo_UDataList::addItem(uint32_t type, Handle h) {
    if (!qtObjIsValid()) return;
    if (type == 0 || !h) {
        _status = paramErr;
        return;
    }
    _status = AddUserData(_userData, h, type);
}

Handle Kelvo_UDataList::ItemText(uint32_t type, int16_t language, int32_t index) {
    if (!qtObjIsValid()) return nullptr;
    return filledHandle([&](Handle h) { return GetUserDataText(_userData, h, type, index, language); });
}

void Kelvo_UDataList::ItemText(const char* text, uint32_t type, int16_t language, int32_t index) {
    // An empty text is refused the same way as a null one.
    if (!_userData || !text || !*text || index < 0) {
        _status = paramErr;
        return;
    }
    Handle h = textHandle(text);
    if (!h) {
        _status = memFullErr;
        return;
    }
    _status = placeWrite(type, index);
    // The text is written without its terminator, which textHandle drops.
    if (_status == noErr) _status = AddUserDataText(_userData, h, type, index, language);
    DisposeHandle(h);
}

void Kelvo_UDataList::addItemText(uint32_t type, const char* text, int16_t language) {
    if (!qtObjIsValid()) return;
    if (type == 0 || !text) {
        _status = paramErr;
        return;
    }
    Handle h = textHandle(text);
    if (!h) {
        _status = memFullErr;
        return;
    }
    // The count is read before the append, so count + 1 names the new placeholder.
    int32_t count = CountUserDataType(_userData, type);
    _status = appendEmptyItem(type);
    if (_status == noErr) _status = AddUserDataText(_userData, h, type, count + 1, language);
    DisposeHandle(h);
}

// Item 1 is removed repeatedly until the platform reports an error, which includes having no items
// left. No validity check is made here.
void Kelvo_UDataList::Clear(uint32_t type) {
    while (RemoveUserData(_userData, type, 1) == noErr) {
    }
}

void Kelvo_UDataList::Clear() {
    if (!qtObjIsValid()) return;
    // The types are gathered before anything is removed, so the removals cannot disturb the
    // GetNextUserDataType walk.
    std::vector<OSType> types;
    for (OSType type = GetNextUserDataType(_userData, 0); type != 0;
         type = GetNextUserDataType(_userData, type))
        types.push_back(type);
    for (OSType type : types)
        Clear(type);
}

void Kelvo_UDataList::ItemRemove(uint32_t type, int32_t index) {
    if (!qtObjIsValid()) return;
    _status = RemoveUserData(_userData, type, index);
}

// The flattened list is written as the single node of a kDocumentType document, which is the
// layout the path constructor reads back.
void Kelvo_UDataList::store(const char* path) {
    if (!path) {
        _status = paramErr;
        return;
    }
    Handle flat = handle();
    if (!flat) return;
    // HLock keeps the handle's block from moving while the document uses its data.
    HLock(flat);
    Kelvo_QTObjDocument document(kDocumentType);
    document.Doc_NodeData(flat, nullptr, nullptr);
    // A document missing its node is not written.
    if (document.Error() == noErr) document.Doc_Write(path);
    _status = document.Error();
    HUnlock(flat);
    DisposeHandle(flat);
}
