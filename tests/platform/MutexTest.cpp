#include "platform/Mutex.h"
#include "Contention.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

TEST(Mutex, IsRecursiveOnOneThread)
{
    Plat::Mutex mutex;
    Plat::ScopedLock outer(mutex);
    {
        Plat::ScopedLock inner(mutex);
        mutex.Lock();
        mutex.Unlock();
    }
    // Still held by the outer lock: another thread has to wait for it.
    std::atomic<bool> taken{false};
    std::thread other(
        [&]
        {
            Plat::ScopedLock lock(mutex);
            taken = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken);
    outer.Unlock();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(Mutex, ExcludesOtherThreads)
{
    Plat::Mutex mutex;
    EXPECT_EQ(test::CountUnderLock([&] { mutex.Lock(); }, [&] { mutex.Unlock(); }),
              test::ContendedThreads * test::ContendedIncrements);
}

TEST(ScopedLock, SecondUnlockIsAProgrammingError)
{
    test::AssertCapture capture;
    Plat::Mutex mutex;
    {
        Plat::ScopedLock lock(mutex);
        lock.Unlock();
        EXPECT_EQ(capture.Count(), 0u);
        lock.Unlock();
        EXPECT_TRUE(capture.Saw("dbBreak"));
    }
    // The destructor did not unlock a third time: the mutex is free and lockable again.
    Plat::ScopedLock again(mutex);
}
