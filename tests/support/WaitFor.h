#pragma once
// Waiting in tests for what another thread or process does: for the event itself, never for a
// stretch of time that a loaded machine may need many times over.
#include "core/Types.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace test
{
// The bound of every wait for an event: minutes, which only keep a broken run finite.
inline constexpr std::chrono::minutes kEventBound{2};
inline constexpr u32 kEventBoundMs = u32(std::chrono::milliseconds(kEventBound).count());

// The one margin of the tests of a bound or a time limit of the product's (the ending's 5 s bound,
// the crash's bounds, a tool's or a burn's time limit): what a test gives the product past the bound,
// and past every step the product documents after it (the ending's bound after a time limit, a
// message's grace), before it calls the bound broken. A fixed margin either fails a product that is
// only starved (a load of 100 on 8 cores) or lets a bound twice as long through on a quiet machine;
// so the margin is measured from the machine while the stretch runs (BoundMargin): kQuietMargin,
// stretched by how many times the wall clock a thread that asks for the processor waited to be given
// it (over the stretch, or over its last second where that was worse: the last steps come there).
// Measured in the ending's bound tests: at most 0.16 s past the bound where the machine gave the
// processor at 1/2.3 of the wall clock's pace, 0.55 s at a load of 36 to 42 on 8 cores; 0.5 s for
// each such stretch is four times that. A bound doubled (5 s more) then fails such a test on any
// machine that gives a thread the processor at a tenth of the wall clock's pace or better, and a
// crash's put-back doubled (the README's crash bound missed by 1.8 s) at a third of it.
inline constexpr std::chrono::milliseconds kQuietMargin{500};

// Measures the machine for the tests of a bound: from its making to its end, a thread of its own
// asks every 10 ms for 0.5 ms of the processor, and notes how long the wall clock took from the
// moment it asked to the moment it had it (its wake-up and its share of the processor, which a
// starved machine stretches alike for the product's last steps). Once started, the thread allocates
// nothing and holds no lock but its own, so that the test may fork meanwhile (a child forked while a
// thread of its parent held the allocator's lock would wait for it for ever).
class BoundMargin
{
public:
    using Clock = std::chrono::steady_clock;

    // Returns once the thread runs: a new thread allocates as it starts, so a fork at once after
    // would risk the lock.
    BoundMargin() : m_samples(new Sample[kSamples]), m_probe([this] { Probe(); })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_running; });
    }
    ~BoundMargin()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_probe.join();
    }
    BoundMargin(const BoundMargin&) = delete;
    BoundMargin& operator=(const BoundMargin&) = delete;

    // How many times the wall clock the processor took to come, over the probes that began between
    // `from` and `to` (at least 1).
    double Slowdown(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        double wall = 0, cpu = 0;
        for (size_t i = 0; i < std::min(m_taken, kSamples); ++i)
            if (const Sample& sample = m_samples[i]; sample.asked >= from && sample.asked <= to)
            {
                wall += std::chrono::duration<double>(sample.wall).count();
                cpu += std::chrono::duration<double>(sample.cpu).count();
            }
        // A probe that asked and has not had the processor yet counts its wait so far.
        if (const auto now = Clock::now(); m_askedAt >= from && m_askedAt <= std::min(to, now))
        {
            wall += std::chrono::duration<double>(now - m_askedAt).count();
            cpu += std::chrono::duration<double>(kAsk).count();
        }
        return cpu > 0 ? std::max(1.0, wall / cpu) : 1.0;
    }

    // What a test gives the product past its bound for the stretch from `from` to `to`.
    std::chrono::milliseconds Margin(Clock::time_point from, Clock::time_point to) const
    {
        const double slowdown = std::max(Slowdown(from, to), Slowdown(std::max(from, to - kLastSteps), to));
        return std::chrono::milliseconds(static_cast<long long>(double(kQuietMargin.count()) * slowdown));
    }

    // Empty where the stretch from `from` to `to` is within `bound` and the margin; else why not: how
    // far past the bound it ended, and the margin the machine was given. A watch that ends a process
    // its bound did not end asks it with `to` now.
    std::string Late(Clock::time_point from, Clock::time_point to, Clock::duration bound) const
    {
        const auto margin = Margin(from, to);
        if (to - from < bound + margin)
            return std::string();
        const auto ms = [](Clock::duration d)
        { return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
        return "ended " + ms(to - from - bound) + " ms past the bound of " + ms(bound) +
               " ms, beyond the margin of " + ms(margin) + " ms (the machine gave the processor at 1/" +
               std::to_string(Slowdown(from, to)).substr(0, 4) + " of the wall clock's pace)";
    }

    // Whether the machine was starved from `from` to `to`: it gave a thread that asked for the
    // processor less than a third of the wall clock's pace, past which a bound the product keeps for
    // itself (a crash report's seconds, a shipped program's that no test can lengthen) may be missed
    // however sound the product. A test that meets such a miss then tries again, and skips, naming
    // why, where the machine stays starved (Starvation).
    bool Starved(Clock::time_point from, Clock::time_point to) const
    {
        return Slowdown(from, to) >= kStarved;
    }

    // Why a test gave up on a stretch from `from` to `to` of a starved machine.
    std::string Starvation(Clock::time_point from, Clock::time_point to) const
    {
        return "the machine gave the processor at 1/" + std::to_string(Slowdown(from, to)).substr(0, 4) +
               " of the wall clock's pace, too starved to show a bound of the product's own";
    }

    // Waits, polling, until `done` holds, for `bound` counted from `from` and the margin measured
    // meanwhile: empty where it came in time, else why not (Late).
    std::string WaitWithin(const std::function<bool()>& done, Clock::time_point from,
                           Clock::duration bound) const
    {
        std::string late;
        while (!done())
        {
            if (!(late = Late(from, Clock::now(), bound)).empty())
                return late;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::string();
    }

    static constexpr double kStarved = 3;

private:
    static constexpr std::chrono::microseconds kAsk{500};
    static constexpr std::chrono::seconds kLastSteps{1};
    // The samples kept, the oldest overwritten first: 10 minutes' worth, longer than any stretch.
    static constexpr size_t kSamples = 60000;
    struct Sample
    {
        Clock::time_point asked;
        Clock::duration wall;
        std::chrono::nanoseconds cpu;
    };

    static std::chrono::nanoseconds ThreadTime()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    void Probe()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_running = true;
        m_wake.notify_all();
        while (!m_stop)
        {
            // Asks at the end of its sleep: the wake-up's wait counts as much as the share's.
            const auto asked = Clock::now() + std::chrono::milliseconds(10);
            m_askedAt = asked;
            if (m_wake.wait_until(lock, asked, [this] { return m_stop; }))
                break;
            lock.unlock();
            const auto from = ThreadTime();
            auto used = from;
            while ((used = ThreadTime()) - from < kAsk)
            {
            }
            const auto had = Clock::now();
            lock.lock();
            m_askedAt = Clock::time_point::max();
            m_samples[m_taken++ % kSamples] = {asked, had - asked, used - from};
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_running = false;
    Clock::time_point m_askedAt = Clock::time_point::max();
    std::unique_ptr<Sample[]> m_samples;
    size_t m_taken = 0;
    std::thread m_probe;
};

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
