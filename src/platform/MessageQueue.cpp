/*
 * Passes heap messages between threads in posting order; ownership goes from the poster to the
 * queue, then to whoever pops. One mutex guards the list and the optional semaphore, so a message
 * and its signal are added together. Pop leaves the semaphore alone: a consumer using the handle
 * waits first, then pops once.
 */
#include "platform/MessageQueue.h"

#include "core/Debug.h"
#include "core/Memory.h"

#include <limits>
#include <new>

namespace Plat
{
namespace Thread
{
namespace
{
constexpr u32 MaxWaitCount = 0x7fffffff;

MemNamedPool& MessagePool()
{
    static MemNamedPool s_pool("W32ThreadMsg", MemPool_Heap, 0, 0);
    return s_pool;
}
} // namespace

void* MessageQueue::Message::operator new(size_t size)
{
    // The pool takes a 32-bit size; a larger one would be cut short by the cast below.
    if (size > std::numeric_limits<u32>::max())
        throw std::bad_alloc();
    void* p = MemPoolAlloc(MessagePool(), u32(size));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void MessageQueue::Message::operator delete(void* p)
{
    if (p)
        MemPoolFree(MessagePool(), p);
}

MessageQueue::~MessageQueue()
{
    if (m_handedOut)
        dbBreak();
    for (Message* message : m_messages)
        delete message;
}

void MessageQueue::Post(Message* message)
{
    dbAssert(message != nullptr);
    if (!message)
        return;
    ScopedLock lock(m_mutex);
    m_messages.push_back(message);
    // Released under the lock so that a consumer releasing its handle cannot close it under us.
    if (m_waitHandle && !ReleaseSemaphore(m_waitHandle, 1))
        dbBreak();
}

MessageQueue::Message* MessageQueue::Pop()
{
    ScopedLock lock(m_mutex);
    if (m_messages.empty())
        return nullptr;
    Message* message = m_messages.front();
    m_messages.pop_front();
    return message;
}

Handle MessageQueue::GetWaitHandle()
{
    ScopedLock lock(m_mutex);
    if (m_handedOut)
    {
        dbBreak();
        return nullptr;
    }
    // Messages posted before the handle existed count too: with three queued, the semaphore starts
    // at 3 and three waits pass at once.
    const size_t queued = m_messages.size();
    m_waitHandle = CreateSemaphore(u32(queued < MaxWaitCount ? queued : MaxWaitCount), MaxWaitCount);
    // A failed creation leaves nothing handed out, so the caller may ask again.
    m_handedOut = m_waitHandle != nullptr;
    return m_waitHandle;
}

void MessageQueue::ReleaseWaitHandle(Handle handle)
{
    ScopedLock lock(m_mutex);
    if (!m_handedOut || handle != m_waitHandle)
    {
        dbBreak();
        return;
    }
    // Queued messages stay; a later GetWaitHandle counts them afresh.
    CloseHandle(m_waitHandle);
    m_waitHandle = nullptr;
    m_handedOut = false;
}
} // namespace Thread
} // namespace Plat
