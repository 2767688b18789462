#pragma once
// Four threads counting under a lock: the total is exact only when the lock excludes.
#include "core/Types.h"

#include <thread>
#include <vector>

namespace test
{
constexpr u64 ContendedThreads = 4;
constexpr u64 ContendedIncrements = 20000;

template <class Lock, class Unlock> u64 CountUnderLock(Lock lock, Unlock unlock)
{
    u64 counter = 0;
    std::vector<std::thread> threads;
    for (u64 t = 0; t < ContendedThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (u64 i = 0; i < ContendedIncrements; ++i)
                {
                    lock();
                    ++counter;
                    unlock();
                }
            });
    for (auto& t : threads)
        t.join();
    return counter;
}
} // namespace test
