#include "core/MemLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Runs body(t) on `count` threads at once, t = 0 .. count - 1, and waits for them all.
template <class Body> void OnThreads(int count, Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(body, t);
    for (std::thread& thread : threads)
        thread.join();
}
} // namespace

TEST(MemLock, TakingItAgainOnOneThreadNestsAndRecordsTheHolder)
{
    MemLock lock;
    EXPECT_EQ(lock.GetOwner(), 0u);
    lock.Lock();
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.GetOwner(), MemLock::CurrentThread());
    EXPECT_EQ(lock.GetDepth(), 2u);
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(lock.GetOwner(), MemLock::CurrentThread()); // one taking left
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(lock.GetOwner(), 0u);
    EXPECT_EQ(lock.GetDepth(), 0u);
    EXPECT_FALSE(lock.Unlock()); // nothing left to give back
}

TEST(MemLock, OnlyTheHolderCanGiveItBack)
{
    MemLock lock;
    lock.Lock();
    bool released = true;
    std::thread([&] { released = lock.Unlock(); }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(lock.GetOwner(), MemLock::CurrentThread());
    EXPECT_TRUE(lock.Unlock());
}

TEST(MemLock, ThreadIdsDifferAndAreNeverZero)
{
    u32 other = 0;
    std::thread([&] { other = MemLock::CurrentThread(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(MemLock::CurrentThread(), 0u);
    EXPECT_NE(other, MemLock::CurrentThread());
}

TEST(MemLock, SleepersWakeWhenTheHolderLetsGo)
{
    // The holder keeps the lock long past any spin, so the others must sleep and be woken.
    MemLock lock;
    constexpr int Waiters = 3;
    std::atomic<int> started{0};
    int entered = 0; // changed only under the lock
    lock.Lock();
    std::vector<std::thread> threads;
    for (int t = 0; t < Waiters; ++t)
        threads.emplace_back(
            [&]
            {
                ++started;
                lock.Lock();
                ++entered;
                lock.Unlock();
            });
    while (started < Waiters)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered, 0);
    EXPECT_TRUE(lock.Unlock());
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(entered, Waiters);
    EXPECT_EQ(lock.GetOwner(), 0u);
}

TEST(MemLock, ThreadsHammeringItLoseNoUpdate)
{
    MemLock lock;
    constexpr int Threads = 4, Rounds = 100000;
    u64 counter = 0; // deliberately plain: only the lock protects it
    u32 depthSeen = 0;
    OnThreads(Threads,
              [&](int t)
              {
                  for (int i = 0; i < Rounds; ++i)
                  {
                      lock.Lock();
                      ++counter;
                      if ((i + t) % 7 == 0)
                      {
                          lock.Lock(); // nested taking inside the same hold
                          ++counter;
                          depthSeen = std::max(depthSeen, lock.GetDepth());
                          lock.Unlock();
                      }
                      lock.Unlock();
                  }
              });
    u64 nested = 0;
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Rounds; ++i)
            nested += (i + t) % 7 == 0;
    EXPECT_EQ(counter, u64(Threads) * Rounds + nested);
    EXPECT_EQ(depthSeen, 1u);
    EXPECT_EQ(lock.GetOwner(), 0u);
}

TEST(MemLock, MixedLongAndShortHoldsNeitherOverlapNorStall)
{
    // Some holds outlast every spin, so waiters sleep; most are short, so sleepers are woken while
    // others keep taking the lock; every thread finishes its share.
    MemLock lock;
    constexpr int Threads = 8, Rounds = 3000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> done(Threads, 0);
    OnThreads(Threads,
              [&](int t)
              {
                  for (int i = 0; i < Rounds; ++i)
                  {
                      lock.Lock();
                      if (inside.fetch_add(1) != 0)
                          overlapped = true;
                      if ((i * 7 + t) % 500 == 0)
                          std::this_thread::sleep_for(std::chrono::microseconds(200));
                      ++done[t];
                      inside.fetch_sub(1);
                      lock.Unlock();
                  }
              });
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(done, std::vector<int>(Threads, Rounds));
    EXPECT_EQ(lock.GetOwner(), 0u);
    // Whatever state the waiters left behind, the lock is free for the next taker.
    lock.Lock();
    EXPECT_TRUE(lock.Unlock());
}
