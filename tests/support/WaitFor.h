#pragma once
// Waiting in tests for what another thread or process does: for the event itself, never for a
// stretch of time that a loaded machine may need many times over.
#include "core/Types.h"

#include <chrono>
#include <functional>
#include <thread>

namespace test
{
// The bound of every wait for an event: minutes, which only keep a broken run finite.
inline constexpr std::chrono::minutes kEventBound{2};
inline constexpr u32 kEventBoundMs = u32(std::chrono::milliseconds(kEventBound).count());

// What a test of a time limit gives the product past the limit before it calls the limit broken:
// time for a loaded machine to notice that it is met, and still far within the minute in which a
// broken limit is seen. Such a test gives the product a limit of seconds, not minutes.
inline constexpr std::chrono::seconds kLimitMargin{20};

// Waits, polling, until `done` holds; false when it still does not after `bound` (an event that
// is due only after a time of its own is given that time and kEventBound on top).
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = kEventBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
} // namespace test
