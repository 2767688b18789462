#include "support/HeldSoundClock.h"

#include "dsound/DSoundClock.h"
#include "platform/Time.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using SteadyClock = std::chrono::steady_clock;
constexpr auto k_Bound = test::kEventBound;

u64 SystemUs()
{
    return u64(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count());
}

struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    u64 heldUs = 0;
    // Added to the system's time while the clock runs free, so that it never steps back.
    s64 offsetUs = 0;
    // The times the threads inside WaitUntilUs wait for.
    std::multiset<u64> waits;
    // Threads a held clock let go that have not come back to wait.
    u32 busy = 0;

    u64 Now() const { return held ? heldUs : u64(s64(SystemUs()) + offsetUs); }
};

State& S()
{
    static State s_state;
    return s_state;
}

// Whether this thread was let go by the held clock and has not yet come back; a thread that ends
// meanwhile is done too.
struct Busy
{
    bool on = false;
    ~Busy()
    {
        if (!on)
            return;
        std::lock_guard<std::mutex> lock(S().mutex);
        --S().busy;
        S().changed.notify_all();
    }
};
thread_local Busy t_busy;

// The process clock follows the card's, so that the output buffers see the card's time.
class CardTimer : public Plat::Clock
{
public:
    explicit CardTimer(Plat::Clock& system) : m_system(system) {}
    u32 TimerMs() override { return u32(DSoundClock::NowUs() / 1000); }
    u32 TickCount() override { return m_system.TickCount(); }
    u64 PerfCounter() override { return m_system.PerfCounter(); }
    u64 PerfFrequency() override { return m_system.PerfFrequency(); }
    void GetLocalTime(Plat::LocalTime& out) override { m_system.GetLocalTime(out); }

private:
    Plat::Clock& m_system;
};

Plat::Clock* s_previous = nullptr;
} // namespace

u64 DSoundClock::NowUs()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().Now();
}

void DSoundClock::WaitUntilUs(u64 us, const std::atomic<bool>& quit)
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (t_busy.on)
    {
        t_busy.on = false;
        --s.busy;
    }
    const auto at = s.waits.insert(us);
    s.changed.notify_all();
    while (!quit.load(std::memory_order_acquire) && s.Now() < us)
        // Free, the clock wakes nobody: the wait is measured in pieces. Quitting is looked at often.
        s.changed.wait_for(lock, std::chrono::milliseconds(1));
    s.waits.erase(at);
    if (s.held && !quit.load(std::memory_order_acquire))
    {
        t_busy.on = true;
        ++s.busy;
    }
    s.changed.notify_all();
}

namespace test
{
HeldSoundClock::HeldSoundClock()
{
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().heldUs = S().Now();
        S().held = true;
    }
    static CardTimer* s_timer = new CardTimer(Plat::GetClock());
    s_previous = Plat::SetClock(s_timer);
}

HeldSoundClock::~HeldSoundClock()
{
    Plat::SetClock(s_previous);
    std::lock_guard<std::mutex> lock(S().mutex);
    S().offsetUs = s64(S().heldUs) - s64(SystemUs());
    S().held = false;
    S().changed.notify_all();
}

void HeldSoundClock::Move(u64 us)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().heldUs += us;
    S().changed.notify_all();
}

bool HeldSoundClock::Settle()
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(
        lock, k_Bound, [&] { return s.busy == 0 && (s.waits.empty() || *s.waits.begin() > s.heldUs); });
}

bool HeldSoundClock::AwaitWaiting(u32 threads)
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, k_Bound, [&] { return s.waits.size() >= threads; });
}

u64 HeldSoundClock::PeriodsUs(u32 periods)
{
    return (u64(periods) * k_PeriodFrames * 1000000 + 22049) / 22050;
}
} // namespace test
