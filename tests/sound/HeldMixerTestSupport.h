#pragma once
// The running engine on the card's held clock: the test moves the card on a block at a time and
// waits for the mixer to follow, so that what is heard does not depend on how fast the machine
// runs the engine's threads.
#include "sound/MixerThread.h"
#include "support/HeldSoundClock.h"

#include <atomic>
#include <functional>

namespace test
{
// The running mixer on the held clock, moved on a block at a time.
class HeldMixer
{
public:
    // `card`: the mixer plays on a card (whose feeder plays a block as it starts), not silent.
    HeldMixer(HeldSoundClock& clock, bool card) : m_clock(clock), m_card(card) {}

    // Waits until the mixer just started has followed its output's start, so that what an
    // earlier mixer said is not taken for it.
    bool Started() { return (!m_card || m_clock.AwaitWaiting(1)) && Followed(); }
    // Moves the card's clock on by `blocks` blocks and waits until the mixer has followed the card
    // there in a timer period of its own. False only when that takes minutes.
    bool Step(u32 blocks = 1) { return Move(blocks) && Followed(); }
    // Calls `update` and looks at `done`, moving the card on a block between looks, until `done`
    // holds: sounds play in the test's time, so one still plays when the test looks at it however
    // slowly a loaded machine runs the test. False when the mixer or `done` never follows.
    bool StepUntil(const std::function<void()>& update, const std::function<bool()>& done)
    {
        bool stepped = true;
        return WaitFor(
                   [&]
                   {
                       update();
                       if (done())
                           return true;
                       stepped = Step();
                       return !stepped;
                   }) &&
               stepped;
    }
    // Moves the card on without waiting for the mixer (one held by a MixerStall).
    bool Move(u32 blocks)
    {
        for (u32 i = 0; i < blocks; ++i)
        {
            if (!m_clock.Advance(HeldSoundClock::PeriodsUs(1)))
                return false;
            m_us += HeldSoundClock::PeriodsUs(1);
        }
        return true;
    }

private:
    bool Followed()
    {
        // A card has played a period for each one of its clock and the one it started with; the
        // silent output counts the clock's whole milliseconds.
        const u64 frames = m_card ? (m_us / HeldSoundClock::PeriodsUs(1) + 1) * HeldSoundClock::k_PeriodFrames
                                  : (m_us / 1000 > 0 ? (m_us / 1000 - 1) * 88200 / 1000 / 4 : 0);
        return WaitFor([frames] { return MixerThread::GetFramesPlayed() >= frames; }) &&
               (m_card || m_us > 0 || WaitFor([] { return MixerThread::GetFramesPlayed() == 0; }));
    }

    HeldSoundClock& m_clock;
    bool m_card;
    u64 m_us = 0;
};

// Holds the running mixer at the start of its next timer period while the card plays on.
class MixerStall
{
public:
    MixerStall() { MixerThread::SetStepHook(&Hook); }
    ~MixerStall()
    {
        Release();
        MixerThread::SetStepHook(nullptr);
    }
    // Returns once the mixer is held.
    bool Hold()
    {
        s_release.store(false);
        s_wanted.store(true);
        return WaitFor([] { return s_held.load(); });
    }
    void Release()
    {
        s_release.store(true);
        WaitFor([] { return !s_held.load(); });
    }

private:
    static void Hook()
    {
        if (!s_wanted.exchange(false))
            return;
        s_held.store(true);
        WaitFor([] { return s_release.load(); });
        s_held.store(false);
    }
    static inline std::atomic<bool> s_wanted{false}, s_held{false}, s_release{false};
};
} // namespace test
