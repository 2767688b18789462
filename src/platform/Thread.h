#pragma once
// Worker threads whose work object is created, run, shut down and deleted on the thread itself.
#include "platform/Waitable.h"

namespace Plat
{
// Names a thread for debuggers and system tools; the id -1 names the calling thread. Names are
// cut to the 15 characters the system keeps.
void SetThreadName(u32 threadId, const char* name);

namespace Thread
{
class ThreadObj
{
public:
    explicit ThreadObj(const char* name) : name(name) {}
    virtual ~ThreadObj() = default;
    ThreadObj(const ThreadObj&) = delete;
    ThreadObj& operator=(const ThreadObj&) = delete;

    virtual bool Init() = 0;
    virtual void Shutdown() = 0;
    // Works until stopEvent is signalled; the result is the worker's exit code.
    virtual u32 Run(Handle stopEvent) = 0;

    const char* name;
};

class ThreadOwner
{
public:
    class ThreadObjFactory
    {
    public:
        virtual ~ThreadObjFactory() = default;
        // Called on the new thread.
        virtual ThreadObj* Create() = 0;
    };

    ThreadOwner() = default;
    ~ThreadOwner() { Stop(); }
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    // True when the thread runs and its object initialised; on a failed Init the thread has
    // already ended.
    bool Start(ThreadObjFactory* factory);
    // Signals the stop event and waits for the thread to end.
    void Stop();
    bool IsRunning() const;
    Handle GetHandle() const { return m_thread; }
    u32 GetThreadId() const { return m_threadId; }

private:
    static void ThreadProc(void* owner);

    Handle m_startEvent = nullptr;
    Handle m_stopEvent = nullptr;
    ThreadObjFactory* m_factory = nullptr;
    bool m_initResult = false;
    Handle m_thread = nullptr;
    u32 m_threadId = 0;
};
} // namespace Thread
} // namespace Plat
