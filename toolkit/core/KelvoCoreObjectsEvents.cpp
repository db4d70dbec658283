// The events handler and the progress notifier that forward to their owner's callbacks.
#include "KelvoCoreObjectsEvents.h"

#include <cstring>
#include <new>

// A copy calls the same callback with the same reference as its source; nothing is duplicated
// behind the reference.
Kelvo_BaseEventsHandler::Kelvo_BaseEventsHandler(const Kelvo_BaseEventsHandler& other)
    : Kelvo_QTObj(other), _reference(other._reference), _callback(other._callback) {}

Kelvo_BaseEventsHandler& Kelvo_BaseEventsHandler::operator=(const Kelvo_BaseEventsHandler& other) {
    // `copy` takes a non-const object, hence the cast; the self-check is repeated there.
    if (&other != this) copy(const_cast<Kelvo_BaseEventsHandler&>(other));
    return *this;
}

void Kelvo_BaseEventsHandler::defaultStatus() {
    _reference = nullptr;
    _callback = nullptr;
}

void Kelvo_BaseEventsHandler::copy(Kelvo_QTObj& source) {
    // A source that is not an events handler leaves this one unchanged.
    if (&source == this || !source.isA("Kelvo_BaseEventsHandler")) return;
    auto& other = static_cast<Kelvo_BaseEventsHandler&>(source);
    _reference = other._reference;
    _callback = other._callback;
}

bool Kelvo_BaseEventsHandler::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_BaseEventsHandler") == 0;
}

void Kelvo_BaseEventsHandler::getEventsHandler(Kelvo_EventsCallback& callback, void*& reference) {
    callback = _callback;
    reference = _reference;
}

void Kelvo_BaseEventsHandler::setEventsHandler(Kelvo_EventsCallback callback, void* reference) {
    _callback = callback;
    _reference = reference;
}

void Kelvo_BaseEventsHandler::notifyEvent(uint32_t event, void* data, int32_t parameter) const {
    // With no callback set, events are dropped silently; `_reference` is passed back exactly as
    // given.
    if (_callback) _callback(event, data, parameter, _reference);
}

void Kelvo_BaseEventsHandler::notifyError(int32_t error) {
    // An error travels in the integer parameter, with null data.
    notifyEvent(kKelvoEventError, nullptr, error);
}

void Kelvo_BaseEventsHandler::notifyProgress(double progress) {
    // The callback gets a pointer to this local copy, which is valid only while the callback runs.
    double value = progress;
    notifyEvent(kKelvoEventProgress, &value, 0);
}

Kelvo_ProgressNotifier& Kelvo_ProgressNotifier::operator=(const Kelvo_ProgressNotifier& other) {
    initialize(other);
    return *this;
}

void Kelvo_ProgressNotifier::defaultStatus() {
    _callback = nullptr;
    _reference = nullptr;
}

Kelvo_QTObj* Kelvo_ProgressNotifier::clone() {
    if (!qtObjIsValid()) return nullptr;
    // Allocation failure gives null instead of throwing, the same as cloning an invalid notifier.
    return new (std::nothrow) Kelvo_ProgressNotifier(_callback, _reference);
}

void Kelvo_ProgressNotifier::initialize(const Kelvo_ProgressNotifier& other) {
    _callback = other._callback;
    _reference = other._reference;
}

void Kelvo_ProgressNotifier::Initialize(Kelvo_ProgressCallback callback, void* reference) {
    _callback = callback;
    _reference = reference;
}

void Kelvo_ProgressNotifier::Call(double progress, int32_t code) {
    // Progress and code are passed through unchanged, along with the stored reference.
    if (_callback) _callback(progress, _reference, code);
}
