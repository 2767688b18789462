#pragma once
// The receivers of finished debug messages and the four calls through which every message reaches
// the current one. The direct dispatcher delivers on the calling thread; the queued one copies each
// message into a record and delivers it later, in order, on an owner thread of its own.
#include "core/Types.h"

#include <atomic>
#include <pthread.h>

class DebugSpewDispatcher
{
public:
    constexpr DebugSpewDispatcher() = default;
    virtual ~DebugSpewDispatcher() = default;
    virtual void Print(const char* const* lines, u32 count) = 0;
    virtual void Warning(const char* const* lines, u32 count) = 0;
    virtual void Channel(const char* const* lines, u32 count, u32 channel) = 0;
    virtual void Flush() = 0;
};

// Print: every print hook in table order, or the debugger output when there is none. Warning: the
// warning hooks, then the print hooks, or when there is none stderr, whether the debugger output is
// shown or not. Channel: the channel hooks of that channel or of channel 0 only.
class DirectDispatcher final : public DebugSpewDispatcher
{
public:
    constexpr DirectDispatcher() = default;
    void Print(const char* const* lines, u32 count) override;
    void Warning(const char* const* lines, u32 count) override;
    void Channel(const char* const* lines, u32 count, u32 channel) override;
    void Flush() override {}
};

class QueuedDispatcher final : public DebugSpewDispatcher
{
public:
    // Before Start, messages are delivered directly. Records carry at most this many lines; the rest of a
    // message is dropped.
    static constexpr u32 MaxRecordLines = 128;
    // Flush gives up when the owner thread has not drained the queue within this time.
    static constexpr u32 FlushTimeoutMs = 1000;

    constexpr QueuedDispatcher() = default;
    ~QueuedDispatcher() override;
    QueuedDispatcher(const QueuedDispatcher&) = delete;
    QueuedDispatcher& operator=(const QueuedDispatcher&) = delete;

    // Starts the owner thread with an empty queue; a trap and false when already started or
    // when the thread cannot be created.
    bool Start();
    // Delivers what is queued, stops the owner thread and frees the queue. Not from the owner thread.
    // Threads still posting meanwhile lose nothing: once the owner thread has gone, their messages
    // are delivered directly.
    void Shutdown();
    bool IsStarted() const { return m_started.load(std::memory_order_acquire); }
    bool IsOwnerThread() const;

    void Print(const char* const* lines, u32 count) override;
    void Warning(const char* const* lines, u32 count) override;
    void Channel(const char* const* lines, u32 count, u32 channel) override;
    // Waits until the owner thread has drained the queue, at most FlushTimeoutMs; on the owner
    // thread itself, drains the queue at once.
    void Flush() override;

    // The ring's slot count and the records waiting in it.
    u32 GetCapacity() const;
    u32 GetCount() const;

private:
    struct Record;
    struct Queue;

    void Post(u32 kind, const char* const* lines, u32 count, u32 channel);
    bool DeliverNext();
    static void Deliver(Record* record);
    static void* OwnerMain(void* self);

    // The lock and the conditions outlive every start and shutdown: a thread that saw the dispatcher
    // started may still be on its way to the lock when it shuts down.
    mutable pthread_mutex_t m_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_posted = PTHREAD_COND_INITIALIZER;
    pthread_cond_t m_drained = PTHREAD_COND_INITIALIZER;
    pthread_t m_owner = {};
    std::atomic<bool> m_started{false};
    // Under m_lock: the queue while started, null otherwise.
    Queue* m_queue = nullptr;
    u32 m_delivering = 0;
    bool m_stopping = false;
    // Set by the owner thread as it leaves: nothing may be queued any more.
    bool m_closed = false;
};

void SpewPrint(const char* const* lines, u32 count);
void SpewWarning(const char* const* lines, u32 count);
void SpewChannel(const char* const* lines, u32 count, u32 channel);
void SpewFlush();
