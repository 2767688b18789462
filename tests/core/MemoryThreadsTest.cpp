#include "core/Memory.h"
#include "core/MemoryPools.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Ends the process with a message when the work makes no progress for minutes: a deadlock is a
// failure, not a test run that never ends, and a loaded machine's slow rounds are neither.
class Watchdog
{
public:
    Watchdog()
        : m_thread(
              [this]
              {
                  std::unique_lock<std::mutex> lock(m_mutex);
                  for (u64 seen = u64(-1); !m_finished;)
                  {
                      seen = m_progress;
                      if (!m_done.wait_for(lock, test::kEventBound,
                                           [&] { return m_finished || m_progress != seen; }))
                      {
                          std::fprintf(
                              stderr, "memory stress: no progress in %lld s (deadlock)\n",
                              static_cast<long long>(std::chrono::seconds(test::kEventBound).count()));
                          std::_Exit(3);
                      }
                  }
              })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    // A round of the work has ended.
    void Progress()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_progress;
        }
        m_done.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    u64 m_progress = 0;
    std::thread m_thread;
};
} // namespace

// Threads that start and end attach fresh caches while others refill and flush theirs; freeing
// everything gives pages back, so refills keep asking the private heap for new page records.
TEST(MemoryThreads, AttachingCachesWhileOthersRefillNeverDeadlocks)
{
    MemNamedPool smallA("StressSmallA", MemPool_Small);
    MemNamedPool smallB("StressSmallB", MemPool_Small);
    MemNamedPool heap("StressHeap", MemPool_Heap);
    MMPoolBase* pools[] = {smallA, smallB, heap};
    constexpr int Threads = 4, Rounds = 40, Blocks = 600;
    std::atomic<u64> served{0};
    {
        Watchdog watchdog;
        for (int round = 0; round < Rounds; ++round)
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < Threads; ++t)
                threads.emplace_back(
                    [&, t, round]
                    {
                        std::vector<std::pair<MMPoolBase*, void*>> held;
                        held.reserve(Blocks);
                        for (int i = 0; i < Blocks; ++i)
                        {
                            MMPoolBase* pool = pools[(i + t + round) % 3];
                            const u32 size = u32(8 + (i * 37 + t * 11) % 480);
                            void* p = MemPoolAlloc(pool, size);
                            if (!p)
                                continue;
                            memset(p, t, size);
                            held.emplace_back(pool, p);
                            // Blocks cross threads' caches: every other one is freed at once.
                            if (i % 2)
                            {
                                MemPoolFree(held.back().first, held.back().second);
                                held.pop_back();
                            }
                        }
                        served += held.size();
                        for (auto& [pool, p] : held)
                            MemPoolFree(pool, p);
                    });
            for (std::thread& thread : threads)
                thread.join();
            watchdog.Progress();
        }
    }
    EXPECT_EQ(served.load(), u64(Threads) * Rounds * (Blocks / 2));
    for (MMPoolBase* pool : pools)
    {
        MemLockLibrary();
        const u32 blocks = pool->GetBlockCount();
        MemUnlockLibrary();
        EXPECT_EQ(blocks, 0u) << MemGetPoolName(pool);
    }
}

// Large blocks pass between threads (each frees its neighbour's) while another thread trims the
// pool, taking back what the heap and the threads' caches keep; the counts are exact at every
// pause and nothing is lost or handed out twice.
TEST(MemoryThreads, LargeBlocksCrossThreadsWhileThePoolIsTrimmed)
{
    MMPoolHeap* pool = MMPoolHeap::Create("StressLarge", 0, 0, MemHeap::Source::Arena);
    constexpr u32 Threads = 4, Rounds = 12, PerRound = 4;
    // Sizes that threads' caches hold, and one that only the heap keeps.
    const u32 sizes[] = {40000, 64 << 10, 512 << 10, MMPoolHeap::ThreadHugeBytes + 4096};
    const auto sizeOf = [&](u32 t, u32 round, u32 i) { return sizes[(t + round + i) % 4] - (t + i) * 4; };
    std::vector<std::vector<u32*>> made(Threads);
    std::atomic<bool> trimming{true};
    {
        Watchdog watchdog;
        std::thread trimmer(
            [&]
            {
                while (trimming.load())
                {
                    {
                        MemLibraryScope lock;
                        pool->Compact();
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        for (u32 round = 0; round < Rounds; ++round)
        {
            std::latch allocated(Threads + 1), counted(Threads + 1);
            std::vector<std::thread> threads;
            for (u32 t = 0; t < Threads; ++t)
                threads.emplace_back(
                    [&, t, round]
                    {
                        for (u32 i = 0; i < PerRound; ++i)
                        {
                            auto* p = static_cast<u32*>(MemPoolAlloc(pool, sizeOf(t, round, i)));
                            if (!p)
                                continue;
                            p[0] = t;
                            p[sizeOf(t, round, i) / 4 - 1] = i;
                            made[t].push_back(p);
                        }
                        allocated.arrive_and_wait();
                        counted.arrive_and_wait();
                        // The neighbour's blocks, checked and freed.
                        const u32 n = (t + 1) % Threads;
                        for (u32 i = 0; i < made[n].size(); ++i)
                        {
                            const u32 size = sizeOf(n, round, i);
                            if (made[n][i][0] != n || made[n][i][size / 4 - 1] != i)
                                ADD_FAILURE() << "block " << i << " of thread " << n << " changed";
                            MemPoolFree(pool, made[n][i]);
                        }
                        // Taken again from this thread's cache, unless the trimmer took it first.
                        for (u32 i = 0; i < 8; ++i)
                            MemPoolFree(pool, MemPoolAlloc(pool, sizes[i % 3]));
                    });
            allocated.arrive_and_wait();
            u64 expected = 0;
            for (u32 t = 0; t < Threads; ++t)
                for (u32 i = 0; i < PerRound; ++i)
                    expected += sizeOf(t, round, i);
            EXPECT_EQ(pool->GetBytesInUse(), expected) << round;
            EXPECT_EQ(pool->GetBlockCount(), Threads * PerRound) << round;
            counted.arrive_and_wait();
            for (std::thread& thread : threads)
                thread.join();
            for (auto& blocks : made)
                blocks.clear();
            watchdog.Progress();
        }
        trimming = false;
        trimmer.join();
    }
    EXPECT_EQ(pool->GetBytesInUse(), 0u);
    EXPECT_EQ(pool->GetBlockCount(), 0u);
    pool->Compact();
    {
        MemLibraryScope lock;
        EXPECT_TRUE(pool->GetHeap()->Validate());
        EXPECT_EQ(pool->GetHeap()->GetKeptBytes(), 0u);
    }
    pool->DeleteThis();
}
