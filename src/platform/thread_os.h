#pragma once
// Thread utilities beneath the platform layer: atomics, a value per thread, a busy-wait lock,
// pooled events, thread naming and priority, and the processor count with Hyper-Threading
// detection.
#include "platform/Waitable.h"

#include <atomic>
#include <vector>

namespace XThread
{
u32 AtomicIncrement(volatile u32* value);
u32 AtomicDecrement(volatile u32* value);
u32 AtomicExchange(volatile u32* value, u32 newValue);
// Stores exchange only when the value equals comparand; returns the value found.
u32 AtomicCompareExchange(volatile u32* value, u32 exchange, u32 comparand);

// The calling thread's value: 0 until set, and forgotten when the thread ends.
u32 GetThreadValue();
void SetThreadValue(u32 value);

void SetCurrentThreadName(const char* name);
void Yield();

// Raises the calling thread's priority for the scope (best effort); leaves it normal afterwards.
class ScopedHighPriority
{
public:
    ScopedHighPriority();
    ~ScopedHighPriority();
    ScopedHighPriority(const ScopedHighPriority&) = delete;
    ScopedHighPriority& operator=(const ScopedHighPriority&) = delete;
};

// A busy-wait lock for very short sections: no sleeping, no back-off.
class SpinLock
{
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Lock()
    {
        u32 expected = 0;
        while (
            !m_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            expected = 0;
    }
    void Unlock();

private:
    std::atomic<u32> m_lock{0};
};

// Manual-reset events kept for reuse; every event in the pool is non-signalled.
class EventPool
{
public:
    EventPool() = default;
    ~EventPool();
    EventPool(const EventPool&) = delete;
    EventPool& operator=(const EventPool&) = delete;

    // A pooled event, or a new one when the pool is empty; null when none can be created.
    Plat::Handle Acquire();
    // Resets the event and keeps it for the next Acquire.
    void Release(Plat::Handle event);
    u32 GetPooledCount();

    static EventPool& Get();

private:
    SpinLock m_lock;
    std::vector<Plat::Handle> m_events;
};

// A one-shot signal between threads over a pooled event.
class Event
{
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    u32 Wait();
    bool IsSet() const { return m_set != 0; }

private:
    Plat::Handle m_event;
    u8 m_set;
};

// Processor information leaf registers {eax, ebx, ecx, edx}.
using CpuidFn = void (*)(u32 leaf, u32 regs[4]);
// Replaces the processor's identification instruction (tests); null restores the real one.
CpuidFn SetCpuidOverride(CpuidFn fn);

u32 GetProcessorCount();
// Nonzero when an Intel processor of the NetBurst generation or later announces Hyper-Threading.
u32 IsHyperThreadingSupported();
u8 GetLogicalProcessorsPerPackage();
u8 GetApicId();
// Moves the calling thread over every processor it may use and logs each one's APIC id; meant
// for start-up, before worker threads run.
void DetectHyperThreading();
u32 GetPhysicalProcessorCount();
} // namespace XThread
