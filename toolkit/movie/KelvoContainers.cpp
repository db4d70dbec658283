// The common base of the movie, track and media wrappers.
#include "KelvoContainers.h"

#include "KelvoGraphicsDisplay.h"

#include <cstring>
#include <new>

namespace {

// A new array holding a copy of `text` (null for null).
char* copyText(const char* text) {
    // A null text gives null, and so does a failed allocation, because the array is made with
    // nothrow new.
    if (!text) return nullptr;
    // The count includes the terminator, so the copy below carries it too.
    const size_t n = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_EditState

Kelvo_EditState::Kelvo_EditState(Kelvo_EditStateRegistrable& owner) : _owner(&owner) {
    // The identifier's text is what description() answers while the state has no name of its own.
    _uid.formatType(2);
    _uid.splitter('-');
    // The snapshot is taken here, through the owner's virtual registerState; a null answer leaves
    // the state invalid for good.
    _editState = owner.registerState();
}

Kelvo_EditState::Kelvo_EditState(Kelvo_EditStateRegistrable& owner, const char* text)
    : Kelvo_EditState(owner) {
    // The name is dropped when no snapshot was made, because description() works only on a valid
    // state.
    description(text);
}

Kelvo_EditState::~Kelvo_EditState() {
    delete[] _description;
    _description = nullptr;
    // Only a snapshot that was taken is handed back for disposal.
    if (_editState) _owner->removeState(*this);
}

bool Kelvo_EditState::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_EditState") == 0;
}

void Kelvo_EditState::description(const char* text) {
    // Comparing with the current name stops a call that passes the state's own text from copying
    // memory that was just freed.
    if (!qtObjIsValid() || text == _description) return;
    delete[] _description;
    _description = copyText(text);
    // Only a non-null text that could not be copied is a memory error; a null text just clears the
    // name.
    if (text && !_description) _status = memFullErr;
}

const char* Kelvo_EditState::description() {
    return _description ? _description : _uid.stringValue();
}

int32_t Kelvo_EditState::use() {
    // An invalid state never reaches the owner, so there is no snapshot to restore.
    if (!qtObjIsValid()) return 0;
    return _owner->useState(*this);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Container

Kelvo_Container::~Kelvo_Container() {
    _editStates.clear();
}

bool Kelvo_Container::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_Container") == 0;
}

int32_t Kelvo_Container::getProperty(uint32_t, uint32_t, void*) {
    return 0;
}

int32_t Kelvo_Container::setProperty(uint32_t, uint32_t, void*, uint32_t) {
    return 0;
}

void Kelvo_Container::timeInfo(Kelvo_TimeRange64& range) {
    // Example: time 100, duration 600, scale 600 gives start 100, duration 500, scale 600.
    range.start() = time();
    range.duration() = double(duration()) - range.start();
    range.scale() = timeScale();
}

void Kelvo_Container::duration(int32_t newDuration) {
    duration(nullptr, newDuration);
}

void Kelvo_Container::qtBounds(Kelvo_Rect&) {}

Kelvo_CoreDisplayParams* Kelvo_Container::displayParams() {
    if (!qtObjIsValid()) return nullptr;
    // Null can also mean the allocation failed, since the object is made with nothrow new.
    return new (std::nothrow) Kelvo_CoreDisplayParams(this);
}

bool Kelvo_Container::qtAddState(char* name) {
    return editStateRegister(name);
}

bool Kelvo_Container::editStateRegister(const char* name) {
    // The state's constructor takes the snapshot through this container's registerState.
    Kelvo_EditState* state = new (std::nothrow) Kelvo_EditState(*this, name);
    if (!state) {
        _status = memFullErr;
        return false;
    }
    if (!state->qtObjIsValid()) {
        // The owner's refusal may have left its own error: a state without one keeps it.
        if (state->Error() != 0) _status = state->Error();
        delete state;
        return false;
    }
    // Whether the list took ownership is judged only by its count changing.
    const int32_t before = _editStates.count();
    _editStates.addObjValueByRef(state);
    if (_editStates.count() == before) {
        // The list did not take it: the state is still ours to delete.
        _status = _editStates.Error();
        delete state;
        return false;
    }
    return true;
}

Kelvo_EditState* Kelvo_Container::stateAt(int32_t index) {
    Kelvo_QTObj* object = _editStates.getObjValueByRef(index);
    // A missing index or an object of another kind answers null, which keeps the static_cast safe.
    return object && object->isA("Kelvo_EditState") ? static_cast<Kelvo_EditState*>(object) : nullptr;
}

int32_t Kelvo_Container::qtUseState(int32_t index) {
    Kelvo_EditState* state = stateAt(index);
    if (!state) return 0;
    if (!state->qtObjIsValid()) return 0;
    return useState(*state);
}

void Kelvo_Container::qtRemoveState(int32_t index) {
    _editStates.RemoveKey(index);
}

void Kelvo_Container::getStateName(char*& name, int32_t index) {
    name = nullptr;
    Kelvo_EditState* state = stateAt(index);
    if (!state) return;
    // A copy is handed out so that the caller's delete[] never touches the state's own text.
    name = copyText(state->description());
    if (!name) _status = memFullErr;
}

void Kelvo_Container::setStateName(char* name, int32_t index) {
    if (Kelvo_EditState* state = stateAt(index)) state->description(name);
}

int16_t Kelvo_Container::stateCount() {
    // The count is narrowed to 16 bits.
    return int16_t(_editStates.count());
}

void Kelvo_Container::removeAllStates() {
    _editStates.clear();
}
