#pragma once
// The memory library's lock: recursive on one thread; one atomic operation to take it and one to
// give it back when no other thread wants it; a short spin when another thread holds it, and a
// sleep in the kernel after that.
#include "core/Types.h"

#include <atomic>

class MemLock
{
public:
    constexpr MemLock() = default;
    MemLock(const MemLock&) = delete;
    MemLock& operator=(const MemLock&) = delete;

    void Lock()
    {
        const u32 self = CurrentThread();
        u32 state = 0;
        if (m_state.compare_exchange_strong(state, self, std::memory_order_acquire))
            return;
        // Only this thread ever stores its own id, so seeing it means this thread holds the lock.
        if ((state & ~Sleeper) == self)
            ++m_depth;
        else
            LockContended(self);
    }

    // False, and nothing changes, when the calling thread does not hold the lock.
    bool Unlock()
    {
        if (GetOwner() != CurrentThread())
            return false;
        Release();
        return true;
    }

    // Unlock for callers that know they hold the lock (a scope that took it).
    void Release()
    {
        if (m_depth > 0)
            --m_depth;
        else if (m_state.exchange(0, std::memory_order_release) & Sleeper)
            WakeOne();
    }

    // The holder's thread id, 0 when the lock is free; for inspection in a debugger and for tests.
    u32 GetOwner() const { return m_state.load(std::memory_order_relaxed) & ~Sleeper; }
    // How often the holder has taken the lock again without giving it back; for the holder only.
    u32 GetDepth() const { return m_depth; }

    // The kernel's id of the calling thread, asked for once per thread.
    static u32 CurrentThread()
    {
        const u32 id = t_threadId;
        return id ? id : FetchThreadId();
    }

private:
    // The lock word is the holder's thread id (0: free) with this bit set while another thread may
    // sleep waiting for it. Thread ids stay far below it.
    static constexpr u32 Sleeper = 0x80000000u;

    void LockContended(u32 self);
    void WakeOne();
    static u32 FetchThreadId();

    static inline thread_local u32 t_threadId = 0;

    std::atomic<u32> m_state{0};
    u32 m_depth = 0; // takings beyond the first
};
