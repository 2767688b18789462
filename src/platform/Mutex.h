#pragma once
// A lock within one process, recursive on one thread, and its scope guard.
#include "core/Types.h"

#include <mutex>

namespace Plat
{
class Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

private:
    std::recursive_mutex m_lock;
};

class ScopedLock
{
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(&mutex), m_held(true) { m_mutex->Lock(); }
    ~ScopedLock()
    {
        if (m_held)
            m_mutex->Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    // Unlocks before the end of the scope; unlocking twice is a programming error.
    void Unlock();

private:
    Mutex* m_mutex;
    bool m_held;
};
} // namespace Plat
