#pragma once
// The process clock in milliseconds, the drift-corrected high-resolution counter and the local
// time captured at start. The clocks underneath can be replaced (tests drive them by hand).
#include "core/Types.h"

namespace Plat
{
struct LocalTime
{
    u16 year;
    u16 month;
    u16 day;
    u16 hour;
    u16 minute;
    u16 second;
    u16 milliseconds;
};

// The operating system's clocks as the time services read them.
class Clock
{
public:
    virtual ~Clock() = default;
    // The millisecond timer behind GetTimeMs (wraps modulo 2^32).
    virtual u32 TimerMs() = 0;
    // The coarse system tick count in milliseconds that keeps the counter honest.
    virtual u32 TickCount() = 0;
    virtual u64 PerfCounter() = 0;
    virtual u64 PerfFrequency() = 0;
    virtual void GetLocalTime(LocalTime& out) = 0;
};

// The clock in use: the system's unless replaced. SetClock(nullptr) restores the system's; the
// previous clock is returned. Replace it only while no other thread reads the time.
Clock& GetClock();
Clock* SetClock(Clock* clock);

// First call records the start state and gives true; later calls are a programming error.
bool InitTime();
bool ShutdownTime();

u32 GetTimeMs();
f32 GetTimeSeconds();
// Seconds since the start for a raw value of the millisecond timer.
f64 TimeMsToSeconds(u32 timerMs);
// Counter ticks since InitTime, never more than 500 ms away from the tick count between calls.
u64 GetPerfCounter();
u64 GetPerfFrequency();
// Milliseconds from previous to current GetTimeMs values; small backward steps count as none.
u32 ElapsedMs(u32 previous, u32 current);
// Local date and time captured by InitTime (milliseconds 0).
const LocalTime& GetStartLocalTime();
} // namespace Plat
