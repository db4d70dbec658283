// Synchronous notifications, their senders, dispatchers and callback observers.
#include "VUXCoreNotification.h"

#include <cstring>
#include <ios>
#include <ostream>
#include <stdexcept>
#include <typeinfo>

namespace VUX {

// ---------------------------------------------------------------------------------------------
// VUXBaseNotification

VUXBaseNotification::VUXBaseNotification() : _params(nullptr), _sender(nullptr) {}

// The class is stored as the pair's left half and the type as its right half. The readable
// description and isValid read them that way.
VUXBaseNotification::VUXBaseNotification(uint32_t type, uint32_t notificationClass, VUXObject* sender)
    : _codes(notificationClass, type), _params(nullptr), _sender(sender) {}

// The copy shares the params pointer and the sender with the original; the notification owns
// neither.
VUXBaseNotification::VUXBaseNotification(VUXBaseNotification const& other)
    : VUXObject(other), _codes(other._codes), _params(other._params), _sender(other._sender) {}

VUXBaseNotification::~VUXBaseNotification() = default;

// Assignment goes through copy(), which copies only when this object's isA accepts the other's
// class name. The error code is not among the fields _copy takes.
VUXBaseNotification& VUXBaseNotification::operator=(VUXBaseNotification const& other) {
    copy(other);
    return *this;
}

void VUXBaseNotification::error(int32_t err) {
    _error = err;
}

const char* VUXBaseNotification::className() const {
    return "VUXBaseNotification";
}

bool VUXBaseNotification::isA(const char* name) const {
    return VUXObject::isA(name) || (name && std::strcmp(name, "VUXBaseNotification") == 0);
}

bool VUXBaseNotification::isValid() const {
    // A notification is valid only with a nonzero type; observers ignore invalid ones.
    return _codes.right != 0;
}

void VUXBaseNotification::defaultStatus() {
    VUXObject::defaultStatus();
    _codes.defaultStatus();
    // The sender is kept, so a reset notification can be reused by the same sender.
    _params = nullptr;
}

VUXObject* VUXBaseNotification::_clone() const {
    return new VUXBaseNotification(*this);
}

void VUXBaseNotification::_readableDescription(std::ostream& stream) const {
    // For class 5, type 2 and no sender, this writes "<class>5</class>", "<type>2</type>", the
    // params address in hex and "<sender/>".
    stream << "<class>" << _codes.left << "</class>\n<type>" << _codes.right << "</type>\n";
    // The params address is shown in hexadecimal; the caller's stream keeps its own base.
    const std::ios::fmtflags flags = stream.flags();
    stream << "<addressParams>" << std::hex << reinterpret_cast<uintptr_t>(_params);
    stream.flags(flags);
    stream << "</addressParams>\n";
    if (_sender) {
        stream << "<sender>";
        _sender->write(stream);
        stream << "</sender>\n";
    } else {
        stream << "<sender/>\n";
    }
}

bool VUXBaseNotification::_compare(VUXObject const& other) const {
    // equal() and copy() reach here only after their isA test. A reference dynamic_cast to an
    // unrelated type would throw std::bad_cast.
    auto const& o = dynamic_cast<VUXBaseNotification const&>(other);
    // Params and sender are compared as addresses, not by content.
    return _codes.left == o._codes.left && _codes.right == o._codes.right && _params == o._params &&
           _sender == o._sender;
}

void VUXBaseNotification::_copy(VUXObject const& other) {
    auto const& o = dynamic_cast<VUXBaseNotification const&>(other);
    _codes.left = o._codes.left;
    _codes.right = o._codes.right;
    _params = o._params;
    _sender = o._sender;
}

// ---------------------------------------------------------------------------------------------
// VUXBaseNotificationSender

VUXBaseNotificationSender::~VUXBaseNotificationSender() = default;

bool VUXBaseNotificationSender::sendNotification(VUXBaseNotification const& notification) const {
    // With no dispatcher nothing is sent and the result is false. Otherwise the result tells
    // whether an observer claimed the notification.
    return _dispatcher ? _dispatcher->postNotification(notification) : false;
}

VUXBaseNotificationDispatcher const* VUXBaseNotificationSender::dispatcher() const {
    return _dispatcher;
}

void VUXBaseNotificationSender::dispatcher(VUXBaseNotificationDispatcher const* dispatcher) {
    // The dispatcher is only referenced; the sender never frees it.
    _dispatcher = dispatcher;
}

// ---------------------------------------------------------------------------------------------
// VUXBaseNotificationObserver

VUXBaseNotificationObserver::~VUXBaseNotificationObserver() = default;

bool VUXBaseNotificationObserver::handleNotification(VUXBaseNotification const& notification) {
    // The result is always false, so a dispatcher goes on to every later observer.
    if (notification.isValid() && _callback) _callback(notification, _userData);
    return false;
}

VUXNotificationCallback VUXBaseNotificationObserver::callback() const {
    return _callback;
}

void VUXBaseNotificationObserver::callback(VUXNotificationCallback callback) {
    _callback = callback;
}

void* VUXBaseNotificationObserver::userData() const {
    return _userData;
}

void VUXBaseNotificationObserver::userData(const void* userData) {
    // The pointer is stored without its const, and the callback receives it as mutable data.
    _userData = const_cast<void*>(userData);
}

// ---------------------------------------------------------------------------------------------
// VUXBaseNotificationDispatcher

VUXBaseNotificationDispatcher::VUXBaseNotificationDispatcher() : _observers(0, true) {}

VUXBaseNotificationDispatcher::~VUXBaseNotificationDispatcher() = default;

int64_t VUXBaseNotificationDispatcher::count() const {
    return _observers.count();
}

bool VUXBaseNotificationDispatcher::add(VUXBaseNotificationObserver* observer) {
    // Only a null observer sets an error. A duplicate is refused quietly with false.
    if (!observer) {
        _error = vuxNullParamErr;
        return false;
    }
    if (_observers._indexOfItem(observer) >= 0) return false;
    return _observers.append(observer);
}

void VUXBaseNotificationDispatcher::remove(VUXBaseNotificationObserver* observer) {
    const int64_t index = _observers._indexOfItem(observer);
    // Removing an observer that is not in the list is a quiet no-op.
    if (index < 0) return;
    try {
        _observers.remove(index);
    } catch (std::out_of_range const&) {
        _error = vuxParamErr;
    }
}

// Observers run in the order they were added, and the walk stops at the first one that returns
// true.
bool VUXBaseNotificationDispatcher::postNotification(VUXBaseNotification const& notification) const {
    // The list is read afresh at every step, so an observer that removes itself or another
    // one while it is called leaves nothing dangling behind.
    for (int64_t i = 0; i < _observers.count(); ++i) {
        VUXBaseNotificationObserver* observer = _observers.item(i);
        // Null entries are skipped rather than called.
        if (observer && observer->handleNotification(notification)) return true;
    }
    return false;
}

const char* VUXBaseNotificationDispatcher::className() const {
    return "VUXBaseNotificationDispatcher";
}

bool VUXBaseNotificationDispatcher::isA(const char* name) const {
    return VUXObject::isA(name) || (name && std::strcmp(name, "VUXBaseNotificationDispatcher") == 0);
}

bool VUXBaseNotificationDispatcher::isValid() const {
    return _observers.isValid();
}

void VUXBaseNotificationDispatcher::defaultStatus() {
    VUXObject::defaultStatus();
    // This empties the list, so later posts reach no observer.
    _observers._removeAll();
}

void VUXBaseNotificationDispatcher::_readableDescription(std::ostream& stream) const {
    stream << "Listeners=" << _observers.count() << ";\n";
}

} // namespace VUX
