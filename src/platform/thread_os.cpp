/*
 * Supplies thread helpers on Linux system calls and compiler atomics, and works out how many
 * physical processors there are. Events draw their handles from a shared pool and give them back
 * when destroyed. The processor count rests on a detection that pins the calling thread to one
 * processor after another and reads its APIC id there. Its findings are kept under a mutex and are
 * cleared when the processor identification function is replaced.
 */
#include "platform/thread_os.h"

#include "core/Debug.h"
#include "platform/Thread.h"

#include <cerrno>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace XThread
{
namespace
{
thread_local u32 t_threadValue = 0;

// The registers start at zero and stay so on other architectures, where Hyper-Threading then
// counts as unsupported.
void RealCpuid(u32 leaf, u32 regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
#endif
}

// Never null: SetCpuidOverride stores the real function in place of a null one.
std::atomic<CpuidFn> s_cpuid{&RealCpuid};

void Cpuid(u32 leaf, u32 regs[4])
{
    s_cpuid.load(std::memory_order_acquire)(leaf, regs);
}

// Topology found by the first detection.
std::mutex s_topologyMutex;
// 0 means not detected yet; detection stores at least 1. Guarded by the mutex above, like the flag
// below.
u8 s_logicalPerPackage = 0;
bool s_hyperThreadingDetected = false;

// Windows priority levels (normal 0, highest 2) as nice values; lowering a nice value needs
// privileges, so raising the priority is best effort.
void SetCallingThreadPriority(int level)
{
    // Level 2 gives -10, level 1 gives -5, level 0 gives 0 and level -1 gives 5. On Linux a thread
    // id here changes that thread alone.
    const int nice = level >= 2 ? -10 : -5 * level;
    setpriority(PRIO_PROCESS, id_t(gettid()), nice);
}

u32 SystemAffinityMask()
{
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    // Shifting a 32-bit value by 32 is undefined, so the full mask is returned directly. With 8
    // processors the line below gives 0xFF.
    if (configured >= 32)
        return 0xFFFFFFFFu;
    return configured > 0 ? (1u << configured) - 1 : 1u;
}

// Processors from 32 on are left out. On failure the mask is untouched, so the caller has to
// initialise it.
bool GetAffinityMask(u32& mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    mask = 0;
    for (u32 bit = 0; bit < 32; ++bit)
        if (CPU_ISSET(bit, &set))
            mask |= 1u << bit;
    return true;
}

bool SetAffinityMask(u32 mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (u32 bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit))
            CPU_SET(bit, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The thread's full mask, beyond the 32 processors the probe visits, so it can be put back.
struct SavedAffinity
{
    SavedAffinity() { m_valid = sched_getaffinity(0, sizeof m_set, &m_set) == 0; }
    ~SavedAffinity()
    {
        if (m_valid)
            sched_setaffinity(0, sizeof m_set, &m_set);
    }
    cpu_set_t m_set;
    bool m_valid;
};
} // namespace

u32 AtomicIncrement(volatile u32* value)
{
    return __atomic_add_fetch(value, 1u, __ATOMIC_SEQ_CST);
}
u32 AtomicDecrement(volatile u32* value)
{
    return __atomic_sub_fetch(value, 1u, __ATOMIC_SEQ_CST);
}
u32 AtomicExchange(volatile u32* value, u32 newValue)
{
    return __atomic_exchange_n(value, newValue, __ATOMIC_SEQ_CST);
}
// When the exchange fails, the builtin writes the value found into comparand; when it succeeds,
// comparand already equals it. Returning comparand is therefore right in both cases.
u32 AtomicCompareExchange(volatile u32* value, u32 exchange, u32 comparand)
{
    __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

u32 GetThreadValue()
{
    return t_threadValue;
}
void SetThreadValue(u32 value)
{
    t_threadValue = value;
}

void SetCurrentThreadName(const char* name)
{
    Plat::SetThreadName(u32(-1), name);
}
void Yield()
{
    sched_yield();
}

ScopedHighPriority::ScopedHighPriority()
{
    SetCallingThreadPriority(2);
}
// Sets the normal level, not the earlier one, so the end of a nested scope also ends the raise of
// the outer one.
ScopedHighPriority::~ScopedHighPriority()
{
    SetCallingThreadPriority(0);
}

void SpinLock::Unlock()
{
    dbAssert(m_lock == 1);
    // Release order pairs with the acquire in Lock: the next holder sees what was written under
    // the lock.
    m_lock.fetch_sub(1, std::memory_order_release);
}

// Closes only the events lying in the pool; those lent out belong to their holders.
EventPool::~EventPool()
{
    for (Plat::Handle event : m_events)
        Plat::CloseHandle(event);
}

Plat::Handle EventPool::Acquire()
{
    m_lock.Lock();
    if (!m_events.empty())
    {
        Plat::Handle event = m_events.back();
        m_events.pop_back();
        m_lock.Unlock();
        return event;
    }
    m_lock.Unlock();
    // Created after unlocking, since others would spin for as long as the system call takes.
    return Plat::CreateEvent(true, false);
}

// Accepts null because Acquire may have had none to give. The reset comes before the event is
// pooled, so that the next user does not find it signalled.
void EventPool::Release(Plat::Handle event)
{
    if (!event)
        return;
    Plat::ResetEvent(event);
    m_lock.Lock();
    m_events.push_back(event);
    m_lock.Unlock();
}

u32 EventPool::GetPooledCount()
{
    m_lock.Lock();
    const u32 count = u32(m_events.size());
    m_lock.Unlock();
    return count;
}

EventPool& EventPool::Get()
{
    static EventPool s_pool;
    return s_pool;
}

Event::Event() : m_event(EventPool::Get().Acquire()), m_set(0) {}
Event::~Event()
{
    EventPool::Get().Release(m_event);
}

void Event::Set()
{
    // Written before the signal, so a thread that returns from Wait finds IsSet true.
    m_set = 1;
    Plat::SetEvent(m_event);
}

// The event is manual-reset and not reset before its release, so waits after Set return at once.
u32 Event::Wait()
{
    return Plat::WaitForSingle(m_event, Plat::Infinite);
}

// Reports the real function as null, so the returned value can be passed back later to restore the
// earlier state.
CpuidFn SetCpuidOverride(CpuidFn fn)
{
    CpuidFn previous = s_cpuid.exchange(fn ? fn : &RealCpuid);
    // Another processor: its topology is found again.
    std::lock_guard<std::mutex> lock(s_topologyMutex);
    s_logicalPerPackage = 0;
    s_hyperThreadingDetected = false;
    return previous == &RealCpuid ? nullptr : previous;
}

u32 GetProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? u32(count) : 1u;
}

// Returns the masked feature bit itself, so test it for nonzero, not for 1. A version value of
// 0x306A9 has family 6 and no extended family bits, and gives 0; 0xF29 has family 15 and goes on
// to the vendor check.
u32 IsHyperThreadingSupported()
{
    u32 vendor[4];
    u32 version[4];
    Cpuid(0, vendor);
    Cpuid(1, version);
    const u32 family = (version[0] >> 8) & 0xF;
    if (family != 0xF && (version[0] & 0xF00000) == 0)
        return 0;
    // Leaf 0 spells the vendor in EBX, EDX, ECX.
    const bool intel = vendor[1] == 0x756E6547 && vendor[3] == 0x49656E69 && vendor[2] == 0x6C65746E;
    return intel ? (version[3] & 0x10000000) : 0;
}

u8 GetLogicalProcessorsPerPackage()
{
    if (!IsHyperThreadingSupported())
        return 1;
    u32 regs[4];
    Cpuid(1, regs);
    // Bits 16 to 23 of EBX: 0x01020800 gives 2.
    return u8((regs[1] >> 16) & 0xFF);
}

// Answers for the processor the thread is running on at that moment, which is why detection pins
// the thread first. 255 stands for unsupported.
u8 GetApicId()
{
    if (!IsHyperThreadingSupported())
        return 255;
    u32 regs[4];
    Cpuid(1, regs);
    return u8(regs[1] >> 24);
}

namespace
{
// The caller must hold s_topologyMutex; it is not recursive, so it is not taken again here.
void DetectHyperThreadingLocked()
{
    if (!IsHyperThreadingSupported())
    {
        // Remembered, so that later counts do not probe again.
        s_logicalPerPackage = 1;
        dbWarningf("XTHREAD: Hyper-Threading Technology Processors are not detected.\n");
        return;
    }
    dbWarningf("XTHREAD: Hyper-Threading Technology is available.\n");
    const u8 logical = GetLogicalProcessorsPerPackage();
    // A count of 0 is stored as 1, or each later query would detect again.
    s_logicalPerPackage = logical ? logical : 1;
    dbWarningf("XTHREAD: Logical Processors Per Package: %d\n", int(logical));
    if (logical < 2)
    {
        dbWarningf("XTHREAD: Processors with Hyper-Threading Technology is not enabled.\n");
        return;
    }

    u32 shift = 0;
    // Finds the number of APIC id bits that tell logical processors of a package apart: 2 need one
    // bit (mask 1), 3 need two (mask 3).
    while ((1u << shift) < logical)
        ++shift;
    const u32 logicalMask = (1u << shift) - 1;

    u32 processMask = 0;
    GetAffinityMask(processMask);
    if (processMask != SystemAffinityMask())
        dbWarningf("XTHREAD: This process can not utilize all processors.\n");

    {
        // Puts the thread's own affinity back at the end of this block, after the loop has
        // narrowed it.
        SavedAffinity saved;
        for (u32 bit = 0; bit < 32; ++bit)
        {
            const u32 value = 1u << bit;
            // No higher bit can be set from here on. Mask 0x5 visits bits 0 and 2, skips bit 1 and
            // stops at 8.
            if (value > processMask)
                break;
            if (!(processMask & value))
                continue;
            if (!SetAffinityMask(value))
            {
                dbWarningf("XTHREAD: Set Affinity Mask Error Code: %d\n", errno);
                continue;
            }
            sched_yield();
            const u8 apic = GetApicId();
            const u32 logicalId = apic & logicalMask;
            dbWarningf("XTHREAD: OS Affinity ID: 0x%.8x, APIC ID: %d PHY ID: %d, LOG ID: %d\n", value,
                       int(apic), int(apic >> shift), int(logicalId));
            // A nonzero low part means a second logical processor in a package. With shift 1, APIC
            // id 3 is package 1, logical 1; id 2 is package 1, logical 0.
            if (logicalId != 0)
                s_hyperThreadingDetected = true;
        }
    }
    if (s_hyperThreadingDetected)
        dbWarningf("XTHREAD: Processors with Hyper-Threading Technology enabled was detected.\n");
    else
        dbWarningf("XTHREAD: Processors with Hyper-Threading Technology enabled was not detected.\n");
}
} // namespace

void DetectHyperThreading()
{
    std::lock_guard<std::mutex> lock(s_topologyMutex);
    DetectHyperThreadingLocked();
}

// The first call runs the detection, and so moves the calling thread across processors for a
// while; later ones use the stored result.
u32 GetPhysicalProcessorCount()
{
    std::lock_guard<std::mutex> lock(s_topologyMutex);
    if (s_logicalPerPackage == 0)
        DetectHyperThreadingLocked();
    const u32 count = GetProcessorCount();
    if (s_hyperThreadingDetected && s_logicalPerPackage > 1)
        return count / s_logicalPerPackage;
    return count;
}
} // namespace XThread
