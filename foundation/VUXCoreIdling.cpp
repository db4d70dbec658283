// The foundation's base idler: its auto-idling flag and period, and the notifications it sends on
// each change and each idle() call.
#include "VUXCoreIdling.h"

#include <cstring>

namespace VUX {

VUXIdler::~VUXIdler() = default;

// The constructor starts with auto-idling off, a zero period and one notification of type 0 with
// this idler as sender; that one notification is reused for every announcement, and only its type
// and params are changed.
VUXBaseIdler::VUXBaseIdler()
    : _autoIdlingEnabled(false), _idlingPeriod(0.0), _notification(0, kVUXIdleNotificationClass, this) {}

VUXBaseIdler::~VUXBaseIdler() = default;

bool VUXBaseIdler::autoIdlingEnabled() const {
    return _autoIdlingEnabled;
}

void VUXBaseIdler::autoIdlingEnabled(bool enabled) {
    // Setting the value it already holds returns early, so no notification is sent and the hook
    // does not run.
    if (autoIdlingEnabled() == enabled) return;
    _autoIdlingEnabled = enabled;
    if (_dispatcher) {
        // The params point at the member itself. Observers are called synchronously, so they read
        // the new value through the pointer during the send.
        _notification.notificationParams(&_autoIdlingEnabled);
        announce(kVUXAutoIdlingNotification);
    }
    // The hook runs even when no dispatcher is set, so subclasses see every real change.
    _autoIdlingDidChange();
}

double VUXBaseIdler::idlingPeriod() const {
    return _idlingPeriod;
}

void VUXBaseIdler::idlingPeriod(double period) {
    // The comparison is exact, so any different double (even 0.0 against -0.0 aside) counts as a
    // change.
    if (idlingPeriod() == period) return;
    _idlingPeriod = period;
    if (_dispatcher) {
        _notification.notificationParams(&_idlingPeriod);
        announce(kVUXIdlingPeriodNotification);
    }
    _idlingPeriodDidChange();
}

void VUXBaseIdler::idle() {
    // The notification keeps whatever params pointer the last setter left, or none if no setter
    // has announced yet.
    if (_dispatcher) announce(kVUXIdleNotification);
}

void VUXBaseIdler::announce(uint32_t type) {
    _notification.notificationType() = type;
    sendNotification(_notification);
}

const char* VUXBaseIdler::className() const {
    return "VUXBaseIdler";
}

bool VUXBaseIdler::isA(const char* name) const {
    if (VUXObject::isA(name)) return true;
    return name && (std::strcmp(name, "VUXBaseIdler") == 0 || std::strcmp(name, "VUXIdler") == 0 ||
                    std::strcmp(name, "VUXBaseNotificationSender") == 0);
}

// Both fields are reset directly, without notifications and without the change hooks.
void VUXBaseIdler::defaultStatus() {
    _autoIdlingEnabled = false;
    _idlingPeriod = 0.0;
}

void VUXBaseIdler::_autoIdlingDidChange() {}

void VUXBaseIdler::_idlingPeriodDidChange() {}

} // namespace VUX
