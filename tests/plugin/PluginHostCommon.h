// What the plug-in test hosts share: the instance record through which the companion's classes
// hold toolkit objects, and the check that a test leaves the host as it found it.
#pragma once

#include "HostRuntime.h"
#include "KelvoCoreObjects.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plugintest {

struct InstanceRecord {
    Kelvo_QTObj* object;
    uint8_t byRef;
};

// The record of a host object, at the place the companion's root class keeps it; none for nil.
inline InstanceRecord* recordIn(sylhost::HostRuntime& host, const sylhost::Value& object) {
    if (!object.object()) return nullptr;
    auto getData = reinterpret_cast<void* (*)(REALobject, REALClassRecord*)>(
        sylhost::HostRuntime::resolve("REALGetClassData"));
    return static_cast<InstanceRecord*>(getData(object.object(), host.findClass("FenraObject")->record));
}

// Held by a test fixture: the test must leave as many host objects and strings alive as it found.
// With `inCall`, the test runs as it would inside a call from the host.
class HostBalance {
  public:
    explicit HostBalance(sylhost::HostRuntime& host, bool inCall = false)
        : host_(host), scope_(inCall ? std::make_unique<sylhost::HostRuntime::Scope>(&host) : nullptr),
          objects_(host.liveObjects()), strings_(host.liveStrings()) {}
    ~HostBalance() {
        EXPECT_EQ(host_.liveObjects(), objects_);
        EXPECT_EQ(host_.liveStrings(), strings_);
    }
    HostBalance(const HostBalance&) = delete;
    HostBalance& operator=(const HostBalance&) = delete;

  private:
    sylhost::HostRuntime& host_;
    std::unique_ptr<sylhost::HostRuntime::Scope> scope_;
    size_t objects_, strings_;
};

} // namespace plugintest
