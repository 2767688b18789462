#include "platform/thread_os.h"
#include "Contention.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A processor for the identification instruction: vendor, leaf-1 EAX and EDX, logical count.
struct FakeCpu
{
    const char* vendor;
    u32 version;
    u32 features;
    u32 logicalCount;
};
FakeCpu s_cpu;

// The APIC id of the fake is the number of the processor running the caller.
void FakeCpuid(u32 leaf, u32 regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0)
    {
        memcpy(&regs[1], s_cpu.vendor, 4);
        memcpy(&regs[3], s_cpu.vendor + 4, 4);
        memcpy(&regs[2], s_cpu.vendor + 8, 4);
    }
    else if (leaf == 1)
    {
        const int cpu = sched_getcpu();
        regs[0] = s_cpu.version;
        regs[1] = (u32(cpu < 0 ? 0 : cpu) << 24) | (s_cpu.logicalCount << 16);
        regs[3] = s_cpu.features;
    }
}

constexpr u32 HyperThreadingBit = 0x10000000;

class CpuTest : public testing::Test
{
protected:
    void Use(const FakeCpu& cpu)
    {
        s_cpu = cpu;
        XThread::SetCpuidOverride(&FakeCpuid);
    }
    void TearDown() override { XThread::SetCpuidOverride(nullptr); }
};

// Confines the calling thread to the given processors for the scope.
class Confine
{
public:
    explicit Confine(std::initializer_list<int> cpus)
    {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus)
            CPU_SET(cpu, &set);
        m_ok = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Confine() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    bool ok() const { return m_ok; }

private:
    cpu_set_t m_saved;
    bool m_ok;
};
} // namespace

TEST(XThread, AtomicsReturnWhatTheInterlockedFormsReturn)
{
    volatile u32 v = 5;
    EXPECT_EQ(XThread::AtomicIncrement(&v), 6u);
    EXPECT_EQ(XThread::AtomicDecrement(&v), 5u);
    EXPECT_EQ(XThread::AtomicExchange(&v, 9), 5u);
    EXPECT_EQ(v, 9u);
    // Compare-exchange stores only on a match and always returns the value found.
    EXPECT_EQ(XThread::AtomicCompareExchange(&v, 1, 8), 9u);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(XThread::AtomicCompareExchange(&v, 1, 9), 9u);
    EXPECT_EQ(v, 1u);
    v = 0;
    EXPECT_EQ(XThread::AtomicDecrement(&v), 0xFFFFFFFFu);
}

TEST(XThread, ThreadValueStartsAtZeroAndEndsWithItsThread)
{
    // Many short threads in a row: the system reuses their ids, yet none inherits a value.
    for (int i = 0; i < 50; ++i)
    {
        u32 first = 1;
        u32 after = 0;
        std::thread t(
            [&]
            {
                first = XThread::GetThreadValue();
                XThread::SetThreadValue(1000 + u32(i));
                after = XThread::GetThreadValue();
            });
        t.join();
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(after, 1000u + u32(i));
    }
    XThread::SetThreadValue(3);
    EXPECT_EQ(XThread::GetThreadValue(), 3u);
    XThread::SetThreadValue(0);
}

TEST(XThread, SpinLockExcludesAndReportsAnUnheldRelease)
{
    XThread::SpinLock lock;
    EXPECT_EQ(test::CountUnderLock([&] { lock.Lock(); }, [&] { lock.Unlock(); }),
              test::ContendedThreads * test::ContendedIncrements);

    test::AssertCapture capture;
    lock.Unlock();
    EXPECT_TRUE(capture.Saw("m_lock == 1"));
}

TEST(XThread, EventPoolHandsOutOnlyNonSignalledEvents)
{
    XThread::EventPool& pool = XThread::EventPool::Get();
    // Drain what earlier users left, so the next acquire has to create.
    std::vector<Plat::Handle> drained;
    while (pool.GetPooledCount() > 0)
        drained.push_back(pool.Acquire());
    Plat::Handle fresh = pool.Acquire();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(pool.GetPooledCount(), 0u);

    Plat::SetEvent(fresh);
    pool.Release(fresh);
    EXPECT_EQ(pool.GetPooledCount(), 1u);
    Plat::Handle again = pool.Acquire();
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(Plat::WaitForSingle(again, 0), Plat::Wait_Timeout);
    pool.Release(again);
    for (Plat::Handle h : drained)
        pool.Release(h);
}

TEST(XThread, EventSignalsAnotherThread)
{
    XThread::Event ready;
    EXPECT_FALSE(ready.IsSet());
    std::thread setter([&] { ready.Set(); });
    EXPECT_EQ(ready.Wait(), u32(Plat::Wait_Object0));
    setter.join();
    EXPECT_TRUE(ready.IsSet());
}

TEST(XThread, ScopedHighPriorityLeavesTheThreadNormal)
{
    errno = 0;
    if (getpriority(PRIO_PROCESS, id_t(gettid())) != 0 || errno != 0)
        GTEST_SKIP() << "the test runs at a lowered priority";
    {
        XThread::ScopedHighPriority high;
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), 0);
}

TEST_F(CpuTest, OtherVendorsAndOlderFamiliesReportNoHyperThreading)
{
    const FakeCpu cpus[] = {
        {"AuthenticAMD", 0xF00, HyperThreadingBit, 2}, // another vendor
        {"GenuineIntel", 0x600, HyperThreadingBit, 2}, // family below 0xF, no extended family
    };
    for (const FakeCpu& cpu : cpus)
    {
        Use(cpu);
        EXPECT_EQ(XThread::IsHyperThreadingSupported(), 0u) << cpu.vendor << " " << cpu.version;
        EXPECT_EQ(XThread::GetLogicalProcessorsPerPackage(), 1);
        EXPECT_EQ(XThread::GetApicId(), 255);
        EXPECT_EQ(XThread::GetPhysicalProcessorCount(), XThread::GetProcessorCount());
    }
}

TEST_F(CpuTest, IntelWithTheFeatureBitSupportsHyperThreading)
{
    Use({"GenuineIntel", 0xF29, HyperThreadingBit, 2});
    EXPECT_EQ(XThread::IsHyperThreadingSupported(), HyperThreadingBit);
    EXPECT_EQ(XThread::GetLogicalProcessorsPerPackage(), 2);
    // An extended family counts as the NetBurst generation or later too.
    Use({"GenuineIntel", 0x100600, HyperThreadingBit, 4});
    EXPECT_EQ(XThread::GetLogicalProcessorsPerPackage(), 4);
    Use({"GenuineIntel", 0xF29, 0, 2});
    EXPECT_EQ(XThread::IsHyperThreadingSupported(), 0u);
}

TEST_F(CpuTest, LogicalCountOfThreeNumbersProcessorsWithTwoBits)
{
    if (XThread::GetProcessorCount() < 3)
        GTEST_SKIP() << "needs processors 0 and 2";
    Confine confine({0, 2});
    if (!confine.ok())
        GTEST_SKIP() << "cannot run on processors 0 and 2";
    const u32 count = XThread::GetProcessorCount();

    // With two logical per package (one bit), processors 0 and 2 are both first threads.
    Use({"GenuineIntel", 0xF29, HyperThreadingBit, 2});
    EXPECT_EQ(XThread::GetPhysicalProcessorCount(), count);
    // Three logical per package need two bits like four: processor 2 is a second thread.
    Use({"GenuineIntel", 0xF29, HyperThreadingBit, 3});
    EXPECT_EQ(XThread::GetPhysicalProcessorCount(), count / 3);

    // The probe put the thread's processors back.
    cpu_set_t after;
    sched_getaffinity(0, sizeof after, &after);
    EXPECT_EQ(CPU_COUNT(&after), 2);
    EXPECT_TRUE(CPU_ISSET(0, &after) && CPU_ISSET(2, &after));
}

TEST_F(CpuTest, SingleLogicalProcessorMeansNotEnabled)
{
    Use({"GenuineIntel", 0xF29, HyperThreadingBit, 1});
    EXPECT_EQ(XThread::GetPhysicalProcessorCount(), XThread::GetProcessorCount());
}
