#pragma once
// The memory library's lock: recursive on one thread; one atomic operation to take it and one to
// give it back when no other thread wants it; a thread that finds it taken sleeps in the kernel,
// and a release wakes one sleeper at a time.
#include "core/Types.h"

#include <atomic>

// The library's per-thread values: it is linked into programs, never loaded at run time, so the
// fast model of thread-local access serves (the general one costs a call per access).
#define ES_MEM_TLS __attribute__((tls_model("initial-exec")))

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
        if (!m_state.compare_exchange_strong(state, Locked, std::memory_order_acquire))
        {
            // Only this thread ever stores its own id, so seeing it means this thread holds the lock.
            if (m_owner.load(std::memory_order_relaxed) == self)
            {
                ++m_depth;
                return;
            }
            LockContended();
        }
        m_owner.store(self, std::memory_order_relaxed);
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
        {
            --m_depth;
            return;
        }
        m_owner.store(0, std::memory_order_relaxed);
        u32 state = Locked;
        if (!m_state.compare_exchange_strong(state, 0, std::memory_order_release))
            ReleaseContended(state);
    }

    // The holder's thread id, 0 when the lock is free; for inspection in a debugger and for tests.
    u32 GetOwner() const { return m_owner.load(std::memory_order_relaxed); }
    // How often the holder has taken the lock again without giving it back; for the holder only.
    u32 GetDepth() const { return m_depth; }

    // The kernel's id of the calling thread, asked for once per thread.
    static u32 CurrentThread()
    {
        const u32 id = t_threadId;
        return id ? id : FetchThreadId();
    }

private:
    // The lock word: whether the lock is held, whether a woken sleeper is on its way to it, and
    // how many threads wait for it (asleep, or about to sleep or to try again).
    static constexpr u32 Locked = 1;
    static constexpr u32 Woken = 2;
    static constexpr u32 Waiter = 4;

    void LockContended();
    void ReleaseContended(u32 state);
    void WakeOne();
    static u32 FetchThreadId();

    static inline thread_local ES_MEM_TLS u32 t_threadId = 0;

    std::atomic<u32> m_state{0};
    // What sleepers wait on in the kernel: it changes only when a sleeper is woken, so that their
    // sleep is not cut short by every change of holder.
    std::atomic<u32> m_wakes{0};
    std::atomic<u32> m_owner{0}; // written by the holder only
    u32 m_depth = 0;             // takings beyond the first
};

// A MemLock held for one scope.
class MemLockScope
{
public:
    explicit MemLockScope(MemLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~MemLockScope() { m_lock.Release(); }
    MemLockScope(const MemLockScope&) = delete;
    MemLockScope& operator=(const MemLockScope&) = delete;

private:
    MemLock& m_lock;
};
