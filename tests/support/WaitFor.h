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

// The one margin of the tests of a bound or a time limit of the product's (the ending's 5 s bound,
// the crash's bounds, a tool's or a burn's time limit): what a test gives the product past the bound,
// and past every step the product documents after it (the ending's bound after a time limit, a
// message's grace), before it calls the bound broken. It is the time a machine three times busier
// than its cores takes to run the last steps of a process that ends at its bound and to tell its
// parent: measured at most 0.55 s past the bound (the ending's bound tests, 8 rounds beside four busy
// loops and a ctest -j8 of the tools' tests, a load of 36 to 42 on 8 cores), given nine times over.
// Past the README's 5 s bound it still tells the bound from a regression to four times it (5 + 5 s
// against 20 s). Such a test gives the product a limit of seconds, not minutes.
inline constexpr std::chrono::seconds kLimitMargin{5};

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
