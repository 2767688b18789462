#pragma once
// The running engine on the card's held clock: the test moves the card on a block at a time and
// waits for the mixer to follow, so that what is heard does not depend on how fast the machine
// runs the engine's threads.
#include "sound/MixerThread.h"
#include "support/HeldSoundClock.h"

#include <atomic>

namespace test
{
// Waits until a mixer started on the held clock has followed its output's start: a card plays its
// first block when told to play (the feeder then waits on the clock), the silent output nothing.
inline bool MixerStartedOnHeldClock(HeldSoundClock& clock, bool card)
{
    const u64 frames = card ? HeldSoundClock::k_PeriodFrames : 0;
    return (!card || clock.AwaitWaiting(1)) &&
           WaitFor([&] { return MixerThread::GetFramesPlayed() == frames; });
}

// Moves the card's clock on by `blocks` mixer blocks and waits until the running mixer has
// followed the card there in a timer period of its own. False only when that takes minutes.
inline bool StepMixer(HeldSoundClock& clock, u32 blocks = 1)
{
    const u64 before = MixerThread::GetFramesPlayed();
    if (!clock.Advance(HeldSoundClock::PeriodsUs(blocks)))
        return false;
    return WaitFor([&] { return MixerThread::GetFramesPlayed() != before; });
}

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
