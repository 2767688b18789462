#pragma once
// A clock that tests move by hand, installed for the life of the object.
#include "platform/Time.h"

namespace test
{
class FakeClock : public Plat::Clock
{
public:
    FakeClock() : m_previous(Plat::SetClock(this)) {}
    ~FakeClock() override { Plat::SetClock(m_previous); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    u32 TimerMs() override { return timerMs; }
    u32 TickCount() override { return tickMs; }
    u64 PerfCounter() override { return counter; }
    u64 PerfFrequency() override { return frequency; }
    void GetLocalTime(Plat::LocalTime& out) override { out = local; }

    // Advances every clock by ms milliseconds, the counter by its measure of them.
    void Advance(u32 ms)
    {
        timerMs += ms;
        tickMs += ms;
        counter += u64(ms) * frequency / 1000;
    }

    u32 timerMs = 0;
    u32 tickMs = 0;
    u64 counter = 0;
    u64 frequency = 1000000;
    Plat::LocalTime local{2006, 5, 4, 13, 22, 1, 456};

private:
    Plat::Clock* m_previous;
};
} // namespace test
