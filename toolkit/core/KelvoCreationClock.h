// The clock of the creation time that every object's identifier carries: the wall clock, unless
// a clock is put in its place (as tests do, which must not wait on the wall clock).
#pragma once

namespace platform {
class Clock;
}

// Puts `clock` (read as nanoseconds since the Unix epoch) in place of the wall clock for the
// creation time of the objects made from now on; null restores the wall clock. The caller keeps
// the clock alive while it is in use.
void Kelvo_SetCreationClock(platform::Clock* clock);
