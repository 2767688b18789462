/*
 * Measures time since InitTime through a replaceable clock, as milliseconds and as a
 * high-resolution counter. InitTime records the starting values that later readings are taken
 * against, so it has to run first. The counter is checked against the tick count on each read and
 * corrected when the two disagree widely.
 */
#include "platform/Time.h"

#include "core/Debug.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

namespace Plat
{
namespace
{
// The result wraps after about 49.7 days, so differences must be taken in unsigned 32-bit
// arithmetic.
u32 MonotonicMs(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return u32(u64(ts.tv_sec) * 1000u + u64(ts.tv_nsec) / 1000000u);
}

class SystemClock final : public Clock
{
public:
    u32 TimerMs() override { return MonotonicMs(CLOCK_MONOTONIC); }
    u32 TickCount() override { return MonotonicMs(CLOCK_MONOTONIC_COARSE); }
    // Counts nanoseconds, which is why PerfFrequency is 1000000000.
    u64 PerfCounter() override
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        return u64(ts.tv_sec) * 1000000000u + u64(ts.tv_nsec);
    }
    u64 PerfFrequency() override { return 1000000000u; }
    void GetLocalTime(LocalTime& out) override
    {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local;
        localtime_r(&ts.tv_sec, &local);
        // tm counts years from 1900 and months from 0.
        out.year = u16(local.tm_year + 1900);
        out.month = u16(local.tm_mon + 1);
        out.day = u16(local.tm_mday);
        out.hour = u16(local.tm_hour);
        out.minute = u16(local.tm_min);
        out.second = u16(local.tm_sec);
        out.milliseconds = u16(ts.tv_nsec / 1000000);
    }
};

SystemClock s_systemClock;
// The clock is not owned; a replacement must stay alive while it is in use.
std::atomic<Clock*> s_clock{&s_systemClock};

// The counter correction state changes on every read; its lock lets any thread read the counter.
struct TimeState
{
    u64 frequency;
    f64 reciprocal;
    // The raw counter value that reads as zero; corrections move it.
    u64 base;
    // The last value handed out, relative to base.
    u64 last;
    u32 lastTick;
};
std::mutex s_counterLock;
TimeState s_state{};
std::atomic<u32> s_startMs{0};
std::atomic<bool> s_initialised{false};
LocalTime s_startLocal{};
} // namespace

Clock& GetClock()
{
    return *s_clock.load(std::memory_order_acquire);
}

// Null selects the system clock, and null is returned if that was the one in use. The result can
// therefore be passed back later to restore the earlier clock.
Clock* SetClock(Clock* clock)
{
    Clock* previous = s_clock.exchange(clock ? clock : &s_systemClock, std::memory_order_acq_rel);
    return previous == &s_systemClock ? nullptr : previous;
}

bool InitTime()
{
    if (s_initialised.exchange(true))
    {
        dbBreak();
        return false;
    }
    Clock& clock = GetClock();
    {
        std::lock_guard<std::mutex> lock(s_counterLock);
        s_state.frequency = clock.PerfFrequency();
        // A zero frequency gives a reciprocal of 0 instead of a division by zero.
        s_state.reciprocal = s_state.frequency ? 1.0 / f64(s_state.frequency) : 0.0;
        s_state.base = clock.PerfCounter();
        s_state.last = 0;
        s_state.lastTick = clock.TickCount();
    }
    s_startMs.store(clock.TimerMs(), std::memory_order_relaxed);
    clock.GetLocalTime(s_startLocal);
    s_startLocal.milliseconds = 0;
    return true;
}

bool ShutdownTime()
{
    {
        std::lock_guard<std::mutex> lock(s_counterLock);
        s_state = TimeState{};
    }
    s_startMs.store(0, std::memory_order_relaxed);
    s_startLocal = LocalTime{};
    // Cleared last, so that a new InitTime is refused until the old values are gone.
    s_initialised.store(false);
    return true;
}

// Unsigned subtraction survives a wrap of the timer: a start of 4294967000 and a reading of 704
// give 1000.
u32 GetTimeMs()
{
    return GetClock().TimerMs() - s_startMs.load(std::memory_order_relaxed);
}

f32 GetTimeSeconds()
{
    return f32(GetTimeMs()) / 1000.0f;
}

// Takes a raw TimerMs reading, not a result of GetTimeMs, which already has the start subtracted.
f64 TimeMsToSeconds(u32 timerMs)
{
    return f64(timerMs - s_startMs.load(std::memory_order_relaxed)) / 1000.0;
}

u64 GetPerfCounter()
{
    Clock& clock = GetClock();
    std::lock_guard<std::mutex> lock(s_counterLock);
    TimeState& s = s_state;
    u64 now = clock.PerfCounter() - s.base;
    const u32 tick = clock.TickCount();

    // Both in milliseconds since the previous call; the difference is taken in floating point so
    // that wild counter values cannot overflow an integer conversion.
    const f64 byCounter = std::trunc(f64(s64(now - s.last)) * 1000.0 * s.reciprocal);
    const u32 byTicks = tick - s.lastTick;
    // At 1 GHz, a counter step of 60 s against 16 ticks differs by 59984 ms. The result then
    // advances by only 16000000, and base grows by the other 59984000000. Without moving base, the
    // next call would meet the same jump again.
    if (std::fabs(byCounter - f64(byTicks)) > 500.0)
    {
        // The counter jumped: advance it by the tick count's measure and move the base along.
        const u64 corrected = s.last + u64(byTicks) * s.frequency / 1000u;
        s.base += now - corrected;
        now = corrected;
    }
    s.lastTick = tick;
    s.last = now;
    return now;
}

// Zero before InitTime and after ShutdownTime.
u64 GetPerfFrequency()
{
    std::lock_guard<std::mutex> lock(s_counterLock);
    return s_state.frequency;
}

// A small step backwards counts as no time: 5000 to 4500 gives 0. A drop of 1000 or more is taken
// as a restart, so 60000 to 200 gives 200.
u32 ElapsedMs(u32 previous, u32 current)
{
    if (current >= previous)
        return current - previous;
    if (previous - current < 1000)
        return 0;
    // Far behind: the clock restarted from zero.
    return current;
}

// The milliseconds are zero, and all fields are zero while time is not initialised.
const LocalTime& GetStartLocalTime()
{
    return s_startLocal;
}
} // namespace Plat
