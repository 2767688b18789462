#pragma once
// The clock a card plays by: the feeder paces the ring with it, and the mixer's output buffers
// follow the card's progress with it. This library reads the system's monotonic clock
// (DSoundClock.cpp, which defines nothing else); a test program links definitions of its own
// instead, so that the card's time moves only when the test moves it.
#include "core/Types.h"

#include <atomic>

namespace DSoundClock
{
// Microseconds from an arbitrary start.
u64 NowUs();
// Returns once NowUs() has reached `us`, or soon after `quit` is set.
void WaitUntilUs(u64 us, const std::atomic<bool>& quit);
} // namespace DSoundClock
