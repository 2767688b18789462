#include "core/MemLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spin counts, in pauses (some 25 ns each on the machines measured). A thread that finds the lock
// taken tries a few times, about as long as the library holds it for one operation: longer spins
// were measured to slow the holder more than they saved. A thread just woken tries for about a
// microsecond before it sleeps again, while no other sleeper is woken.
constexpr u32 SpinLimit = 8;
constexpr u32 WokenSpinLimit = 40;

void FutexWait(std::atomic<u32>* word, u32 value)
{
    syscall(SYS_futex, reinterpret_cast<u32*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

// How many sleepers were woken (0 or 1).
long FutexWake(std::atomic<u32>* word)
{
    return syscall(SYS_futex, reinterpret_cast<u32*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
} // namespace

void MemLock::LockContended()
{
    // A short spin in case the holder gives the lock back at once, reading rather than writing so
    // that the holder keeps its cache line.
    u32 state = m_state.load(std::memory_order_relaxed);
    for (u32 spin = 0; spin < SpinLimit; ++spin)
    {
        if (!(state & Locked) &&
            m_state.compare_exchange_weak(state, state | Locked, std::memory_order_acquire))
            return;
        CpuRelax();
        state = m_state.load(std::memory_order_relaxed);
    }
    // Count this thread among the waiters, unless the lock came free.
    for (;;)
    {
        if (!(state & Locked))
        {
            if (m_state.compare_exchange_weak(state, state | Locked, std::memory_order_acquire))
                return;
        }
        else if (m_state.compare_exchange_weak(state, state + Waiter))
            break;
    }
    bool woken = false;
    for (;;)
    {
        // Woken, this thread holds the right to be the only one on its way: it spins a little for
        // the lock before it gives that right back and sleeps again.
        for (u32 spin = 0; woken && spin < WokenSpinLimit; ++spin)
        {
            state = m_state.load(std::memory_order_relaxed);
            if (!(state & Locked) &&
                m_state.compare_exchange_weak(state, ((state - Waiter) & ~Woken) | Locked,
                                              std::memory_order_acquire))
                return;
            CpuRelax();
        }
        // The wake count is read before the lock word: a release after this read changes it, and
        // the kernel then refuses the sleep.
        const u32 wakes = m_wakes.load();
        state = m_state.load();
        for (;;)
        {
            if (!(state & Locked))
            {
                const u32 next = ((state - Waiter) & ~(woken ? Woken : 0)) | Locked;
                if (m_state.compare_exchange_weak(state, next))
                    return;
            }
            else if (woken && (state & Woken))
            {
                if (m_state.compare_exchange_weak(state, state & ~Woken))
                    break;
            }
            else
                break;
        }
        FutexWait(&m_wakes, wakes);
        woken = true;
    }
}

void MemLock::ReleaseContended(u32 state)
{
    // Waiters are counted: release, and wake one unless a woken one is already on its way.
    for (;;)
    {
        const bool wake = state >= Waiter && !(state & Woken);
        if (m_state.compare_exchange_weak(state, (state & ~Locked) | (wake ? Woken : 0),
                                          std::memory_order_release))
        {
            if (wake)
                WakeOne();
            return;
        }
    }
}

void MemLock::WakeOne()
{
    for (;;)
    {
        m_wakes.fetch_add(1);
        if (FutexWake(&m_wakes) > 0)
            return;
        // Nobody was asleep: every waiter is between counting itself and sleeping, and will see
        // the new wake count. Give the right back, unless the lock is free with waiters left, in
        // which case wake again.
        u32 state = m_state.load();
        for (;;)
        {
            if (!(state & Woken))
                return;
            if (!(state & Locked) && state >= Waiter)
                break;
            if (m_state.compare_exchange_weak(state, state & ~Woken))
                return;
        }
    }
}

u32 MemLock::FetchThreadId()
{
    t_threadId = u32(syscall(SYS_gettid));
    return t_threadId;
}
