// The one place where a failure thrown inside the plug-in is stopped before it reaches the host:
// every function the host calls into (entry, module and class methods, property accessors) is
// registered through `hostEntry`, which catches and answers the call's own failure value.
#pragma once

#include "PlatformTypes.h"
#include "REALplugin.h"

#include <new>
#include <type_traits>

namespace fenra {

// How a call that failed answers, by what it answers: nothing, nil, false, 0 or 0.0. A call
// whose integer result is a status answers through `HostStatusCall` instead.
template <class R> R failedCallAnswer() {
    if constexpr (!std::is_void_v<R>) return R{};
}

template <auto F> struct HostCall;
template <class R, class... A, R (*F)(A...)> struct HostCall<F> {
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            return failedCallAnswer<R>();
        }
    }
};

// For calls that answer a status: running out of memory is memFullErr, any other failure a
// general error (never 0, which would pass for success).
template <auto F> struct HostStatusCall;
template <class... A, RBInteger (*F)(A...)> struct HostStatusCall<F> {
    static RBInteger call(A... args) noexcept {
        try {
            return F(args...);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        } catch (...) {
            return kGeneralFailure;
        }
    }
    static constexpr RBInteger kGeneralFailure = -1;
};

// The function to put in a record: `F` behind the boundary.
template <auto F> void* hostEntry() {
    return reinterpret_cast<void*>(&HostCall<F>::call);
}

template <auto F> void* hostStatusEntry() {
    return reinterpret_cast<void*>(&HostStatusCall<F>::call);
}

} // namespace fenra
