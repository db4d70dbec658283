// Nothing thrown inside the plug-in reaches the host: a call behind the boundary answers its own
// failure value, and a status call answers memFullErr when memory ran out.
#include "FenraBase.h"
#include "PluginBoundary.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Throws std::bad_alloc with no catch of its own, so the status wrapper must turn it into
// memFullErr rather than let it reach the host.
RBInteger statusOutOfMemory(REALobject, RBInteger) {
    throw std::bad_alloc();
}
// Takes no arguments and throws a non-memory exception; the wrapper's answer must be nonzero, so
// it is not taken for success, and must differ from memFullErr.
RBInteger statusOtherFailure() {
    throw std::runtime_error("broken");
}
// Does not throw, so its wrapper must pass the argument and result through unchanged, negative
// values such as -43 included.
RBInteger statusFine(RBInteger value) {
    return value;
}
REALobject objectFails(REALobject) {
    throw std::bad_alloc();
}
RBBoolean booleanFails(REALobject, RBInteger) {
    throw std::logic_error("broken");
}
double doubleFails(REALobject, RBInteger) {
    throw 42;
}
// Counts entries so the test can see that a throwing void setter was still run exactly once; it is
// reset to 0 before each check.
int gSetterCalls = 0;
void setterFails(REALobject, RBInteger, RBInteger) {
    ++gSetterCalls;
    throw std::bad_alloc();
}

// The wrappers hand back untyped entries; these overloads cast them back to the wrapped function's
// real signature so they can be called directly.
template <class F> F entryAs(void* entry) {
    return reinterpret_cast<F>(entry);
}
template <class F> F entryAs(REALproc entry) {
    return reinterpret_cast<F>(entry);
}

TEST(PluginBoundary, ThrowingCallsAnswerTheirFailureValue) {
    using namespace fenra;
    EXPECT_EQ(
        entryAs<RBInteger (*)(REALobject, RBInteger)>(hostStatusEntry<&statusOutOfMemory>())(nullptr, 0),
        memFullErr);
    RBInteger other = entryAs<RBInteger (*)()>(hostStatusEntry<&statusOtherFailure>())();
    EXPECT_NE(other, 0); // a failure never passes for success
    EXPECT_NE(other, memFullErr);
    EXPECT_EQ(entryAs<RBInteger (*)(RBInteger)>(hostStatusEntry<&statusFine>())(-43), -43);

    // Each return type has its own failure value: nullptr for objects, 0 for booleans, 0.0 for
    // doubles, even for a thrown int that is not a std::exception.
    EXPECT_EQ(entryAs<REALobject (*)(REALobject)>(hostEntry<&objectFails>())(nullptr), nullptr);
    EXPECT_EQ(entryAs<RBBoolean (*)(REALobject, RBInteger)>(hostEntry<&booleanFails>())(nullptr, 0), 0);
    EXPECT_EQ(entryAs<double (*)(REALobject, RBInteger)>(hostEntry<&doubleFails>())(nullptr, 0), 0.0);
    gSetterCalls = 0;
    entryAs<void (*)(REALobject, RBInteger, RBInteger)>(hostEntry<&setterFails>())(nullptr, 0, 1);
    EXPECT_EQ(gSetterCalls, 1);
}

// The companion registers every member through the same boundary.
TEST(PluginBoundary, CompanionMembersAnswerTheirFailureValue) {
    // The companion's wrappers are checked against the same throwing functions and must give the
    // same failure values as the plug-in's.
    EXPECT_EQ(
        entryAs<RBInteger (*)(REALobject, RBInteger)>(FenraStatusProc<&statusOutOfMemory>())(nullptr, 0),
        memFullErr);
    EXPECT_EQ(entryAs<RBInteger (*)(RBInteger)>(FenraStatusProc<&statusFine>())(7), 7);
    EXPECT_EQ(entryAs<REALobject (*)(REALobject)>(FenraProc<&objectFails>())(nullptr), nullptr);
    EXPECT_EQ(entryAs<double (*)(REALobject, RBInteger)>(FenraProc<&doubleFails>())(nullptr, 0), 0.0);
    gSetterCalls = 0;
    entryAs<void (*)(REALobject, RBInteger, RBInteger)>(FenraProc<&setterFails>())(nullptr, 0, 1);
    EXPECT_EQ(gSetterCalls, 1);
}

} // namespace
