#include "dsound/DSoundClock.h"

#include <chrono>
#include <thread>

u64 DSoundClock::NowUs()
{
    return u64(std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

void DSoundClock::WaitUntilUs(u64 us, const std::atomic<bool>&)
{
    // The feeder waits at most a period: `quit` is seen soon enough when the wait ends.
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(us)));
}
