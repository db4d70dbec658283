// The core idler: the repeating main-loop timer that calls idle() while the object can idle.
#include "KelvoCoreIdling.h"

#include <cstring>

// These are the protocol's defaults: no automatic idling and a zero interval.
bool Kelvo_IdleProtocol::autoIdlingEnabled() {
    return false;
}

bool Kelvo_IdleProtocol::autoIdlingEnabled(bool) {
    return false;
}

double Kelvo_IdleProtocol::idlingTimeInMilliSec() {
    return 0.0;
}

Kelvo_CoreIdler::Kelvo_CoreIdler() = default;

Kelvo_CoreIdler::~Kelvo_CoreIdler() {
    // Only this class's own cleanup: a subclass is already gone at this point.
    Kelvo_CoreIdler::_stopIdlingLoop();
}

// An idler is valid only with a positive interval.
bool Kelvo_CoreIdler::qtObjIsValid() {
    return idlingTimeInMilliSec() > 0.0;
}

bool Kelvo_CoreIdler::isA(const char* name) const {
    if (!name) return false;
    // Answering to the protocol's name is what lets PresentationDefaultIdlingTimer accept this
    // object.
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_CoreIdler") == 0 ||
           std::strcmp(name, Kelvo_IdleProtocol::protocolName()) == 0;
}

bool Kelvo_CoreIdler::_startIdlingLoop() {
    // If a timer is already running, no second one is installed.
    if (_timer) return true;
    _timerProc = NewEventLoopTimerUPP(PresentationDefaultIdlingTimer);
    EventLoopTimerRef timer = nullptr;
    // The timer fires at once, then repeats every interval / 1000 seconds, so 250 ms gives 0.25 s.
    // The callback casts the base-class pointer back.
    _status = InstallEventLoopTimer(GetMainEventLoop(), kEventDurationNoWait, idlingTimeInMilliSec() * 0.001,
                                    _timerProc, static_cast<Kelvo_QTObj*>(this), &timer);
    if (_status == noErr && timer) {
        _timer = timer;
        return true;
    }
    // On failure the UPP just made is disposed.
    _stopIdlingLoop();
    return false;
}

bool Kelvo_CoreIdler::_stopIdlingLoop() {
    // Each part is released only if present, so repeated calls do nothing more.
    if (_timer) {
        RemoveEventLoopTimer(_timer);
        _timer = nullptr;
    }
    if (_timerProc) {
        DisposeEventLoopTimerUPP(_timerProc);
        _timerProc = nullptr;
    }
    return true;
}

bool Kelvo_CoreIdler::_canChangeIdlingTimeNow() {
    return true;
}

bool Kelvo_CoreIdler::autoIdlingEnabled() {
    return _autoIdling != 0;
}

bool Kelvo_CoreIdler::autoIdlingEnabled(bool enable) {
    bool current = autoIdlingEnabled();
    // Asking for the current state returns it without touching the timer. The flag changes only
    // when start or stop succeeds.
    if (enable == current) return current;
    bool done = enable ? _startIdlingLoop() : _stopIdlingLoop();
    if (done) _autoIdling = enable ? 1 : 0;
    return done;
}

double Kelvo_CoreIdler::idlingTimeInMilliSec() {
    return _idlingTime;
}

void Kelvo_CoreIdler::idlingTimeInMilliSec(double milliseconds) {
    // !(ms > 0) also refuses NaN; a refused value changes nothing.
    if (!(milliseconds > 0.0) || milliseconds == _idlingTime || !_canChangeIdlingTimeNow()) return;
    _idlingTime = milliseconds;
    if (_timer) {
        double seconds = milliseconds * 0.001;
        // A running timer is rescheduled, so the new period counts from now.
        SetEventLoopTimerNextFireTime(_timer, seconds);
        platform::setEventLoopTimerInterval(_timer, seconds);
    }
}

void PresentationDefaultIdlingTimer(EventLoopTimerRef, void* userData) {
    if (!userData) return;
    auto* object = static_cast<Kelvo_QTObj*>(userData);
    if (!object->isA(Kelvo_IdleProtocol::protocolName())) return;
    auto* idler = dynamic_cast<Kelvo_IdleProtocol*>(object);
    if (!idler) return;
    // idle() may delete the object: nothing touches it afterwards.
    if (idler->canIdleNow()) idler->idle();
}
