#pragma once
// The channel between threads: a locked first-in-first-out queue of heap messages that a consumer
// can wait on through a semaphore counting them.
#include "platform/Mutex.h"
#include "platform/Waitable.h"

#include <cstddef>
#include <deque>

namespace Plat
{
namespace Thread
{
class MessageQueue
{
public:
    // Base of every queued message; all messages share the pool "W32ThreadMsg".
    class Message
    {
    public:
        explicit Message(u32 id) : id(id) {}
        virtual ~Message() = default;

        static void* operator new(size_t size);
        static void operator delete(void* p);

        u32 id;
    };

    MessageQueue() = default;
    // Messages still queued are deleted; the wait handle must have been released.
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The queue owns the message until it is popped.
    void Post(Message* message);
    // The oldest message, or null; the caller owns (and deletes) it.
    Message* Pop();
    // A semaphore whose count is the number of messages waiting: wait on it, then pop one message
    // per signal. One handle at a time.
    Handle GetWaitHandle();
    void ReleaseWaitHandle(Handle handle);

private:
    Mutex m_mutex;
    Handle m_waitHandle = nullptr;
    bool m_handedOut = false;
    std::deque<Message*> m_messages;
};
} // namespace Thread
} // namespace Plat
