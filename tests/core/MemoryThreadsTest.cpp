#include "core/Memory.h"
#include "core/MemoryPools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Ends the process with a message when the work has not finished in time: a deadlock is a
// failure, not a test run that never ends.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread(
              [this, limit]
              {
                  std::unique_lock<std::mutex> lock(m_mutex);
                  if (!m_done.wait_for(lock, limit, [this] { return m_finished; }))
                  {
                      std::fprintf(stderr, "memory stress: no progress in %lld s (deadlock)\n",
                                   static_cast<long long>(limit.count()));
                      std::_Exit(3);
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

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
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
        Watchdog watchdog(std::chrono::seconds(60));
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
