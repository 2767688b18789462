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

// About a microsecond of spinning: several times what the library holds its lock for in one
// operation, and short enough not to starve a holder that shares the core's sibling or was
// preempted.
constexpr u32 SpinLimit = 40;

void FutexWait(std::atomic<u32>* word, u32 value)
{
    syscall(SYS_futex, reinterpret_cast<u32*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<u32>* word)
{
    syscall(SYS_futex, reinterpret_cast<u32*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
} // namespace

void MemLock::LockContended(u32 self)
{
    // Spin while the holder is likely to give the lock back soon, reading rather than writing so
    // that the holder keeps its cache line.
    for (u32 spin = 0; spin < SpinLimit; ++spin)
    {
        u32 state = m_state.load(std::memory_order_relaxed);
        if (state == 0 && m_state.compare_exchange_weak(state, self, std::memory_order_acquire))
            return;
        CpuRelax();
    }
    // Mark the lock so that its release wakes a sleeper, then sleep until the word changes. A thread
    // that takes the lock after sleeping keeps the mark, since other sleepers may remain.
    for (;;)
    {
        u32 state = m_state.load(std::memory_order_relaxed);
        if ((state & ~Sleeper) == 0)
        {
            if (m_state.compare_exchange_weak(state, self | Sleeper, std::memory_order_acquire))
                return;
            continue;
        }
        if (!(state & Sleeper))
        {
            if (!m_state.compare_exchange_weak(state, state | Sleeper, std::memory_order_relaxed))
                continue;
            state |= Sleeper;
        }
        FutexWait(&m_state, state);
    }
}

void MemLock::WakeOne()
{
    FutexWake(&m_state);
}

u32 MemLock::FetchThreadId()
{
    t_threadId = u32(syscall(SYS_gettid));
    return t_threadId;
}
