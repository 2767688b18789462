#pragma once
// The card's clock for tests (HeldSoundClock.cpp, linked into the sound test programs in place of
// the library's system clock). It runs with the system's clock until a HeldSoundClock holds it;
// from then on the card's time, and the process clock that the mixer's output buffers follow,
// move only when the test moves them, so what a card plays no longer depends on how fast the
// machine runs its threads.
#include "core/Types.h"
#include "support/WaitFor.h"

namespace test
{
class HeldSoundClock
{
public:
    // Frames of the card's stereo 22050 Hz output per feeder period (one mixer block).
    static constexpr u32 k_PeriodFrames = 256;

    HeldSoundClock();
    ~HeldSoundClock();
    HeldSoundClock(const HeldSoundClock&) = delete;
    HeldSoundClock& operator=(const HeldSoundClock&) = delete;

    // Waits until `threads` threads wait on the clock (a card's feeder does from its start), so
    // that a thread still starting does not miss time moved before it waits. False as Settle.
    bool AwaitWaiting(u32 threads);
    // Moves the time on without waiting for anyone.
    void Move(u64 us);
    // Waits until every thread waiting on the clock has done what fell due and waits again (or
    // has ended); false only when that takes minutes, a bound that keeps a broken run finite.
    bool Settle();
    bool Advance(u64 us)
    {
        Move(us);
        return Settle();
    }
    // The time of `periods` feeder periods, rounded up to whole microseconds: advancing by it
    // makes exactly that many periods due to a feeder that is keeping up.
    static u64 PeriodsUs(u32 periods);
};
} // namespace test
