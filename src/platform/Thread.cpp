#include "platform/Thread.h"

#include "core/Debug.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace Plat
{
namespace
{
// A worker that ignores its stop event this long is a programming error.
constexpr u32 StopTimeoutMs = 5000;
} // namespace

void SetThreadName(u32 threadId, const char* name)
{
    if (!name)
        return;
    char shortName[16];
    strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = 0;
    if (threadId == u32(-1) || threadId == GetCurrentThreadId())
    {
        pthread_setname_np(pthread_self(), shortName);
        return;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t written = write(fd, shortName, strlen(shortName));
    (void)written;
    close(fd);
}

namespace Thread
{
bool ThreadOwner::Start(ThreadObjFactory* factory)
{
    if (IsRunning() || m_threadId != 0 || factory == nullptr)
    {
        dbBreak();
        return false;
    }
    m_factory = factory;

    m_stopEvent = CreateEvent(true, false);
    m_startEvent = CreateEvent(true, false);
    if (!m_stopEvent || !m_startEvent)
    {
        dbBreak();
        CloseHandle(m_stopEvent);
        CloseHandle(m_startEvent);
        m_stopEvent = m_startEvent = nullptr;
        m_factory = nullptr;
        return false;
    }

    m_thread = CreateThread(&ThreadProc, this, &m_threadId);
    if (!m_thread)
    {
        CloseHandle(m_stopEvent);
        CloseHandle(m_startEvent);
        m_stopEvent = m_startEvent = nullptr;
        m_factory = nullptr;
        m_threadId = 0;
        return false;
    }

    // The thread may still be inside SetEvent when the wait ends: the start event is closed only
    // once the thread has been joined.
    WaitForSingle(m_startEvent, Infinite);
    if (m_factory != nullptr)
    {
        dbBreak();
        m_factory = nullptr;
    }
    if (m_initResult)
        return true;
    Stop();
    return false;
}

void ThreadOwner::Stop()
{
    if (!m_thread)
        return;
    if (!m_stopEvent)
        dbBreak();
    else
        SetEvent(m_stopEvent);
    if (WaitForSingle(m_thread, StopTimeoutMs) != Wait_Object0)
    {
        dbBreak();
        // Its object still uses the stop event: wait for the end rather than pull it away.
        WaitForSingle(m_thread, Infinite);
    }
    CloseHandle(m_thread);
    CloseHandle(m_stopEvent);
    CloseHandle(m_startEvent);
    m_thread = nullptr;
    m_stopEvent = nullptr;
    m_startEvent = nullptr;
    m_initResult = false;
    m_threadId = 0;
}

bool ThreadOwner::IsRunning() const
{
    return m_thread && WaitForSingle(m_thread, 0) == Wait_Timeout;
}

void ThreadOwner::ThreadProc(void* argument)
{
    auto* owner = static_cast<ThreadOwner*>(argument);
    if (!owner || !owner->m_startEvent || !owner->m_stopEvent || !owner->m_factory)
    {
        dbBreak();
        if (owner && owner->m_startEvent)
            SetEvent(owner->m_startEvent);
        return;
    }

    ThreadObj* object = owner->m_factory->Create();
    owner->m_factory = nullptr;
    if (object)
        SetThreadName(u32(-1), object->name);

    const bool init = object && object->Init();
    owner->m_initResult = init;
    // The stop event stays valid until the owner has joined this thread.
    Handle stopEvent = owner->m_stopEvent;
    SetEvent(owner->m_startEvent);

    if (init)
    {
        object->Run(stopEvent);
        object->Shutdown();
    }
    delete object;
}
} // namespace Thread
} // namespace Plat
