#include "core/DebugSpewDispatcher.h"

#include "core/CrashHandler.h"
#include "core/Debug.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Records and their ring come from the C runtime's heap, standing for the private heap of the
// original: never from the memory library, which may itself report through the queue.
struct QueuedDispatcher::Record
{
    u32 kind; // 0 print, 1 warning, 2 channel
    u32 channel;
    u32 lineCount;
    // followed by the lines' texts, each with its NUL

    char* Texts() { return reinterpret_cast<char*>(this + 1); }
};

struct QueuedDispatcher::Queue
{
    Record** slots;
    u32 head;
    u32 tail;
    u32 count;
    u32 capacity;
};

namespace
{
enum : u32
{
    Kind_Print = 0,
    Kind_Warning = 1,
    Kind_Channel = 2,
};

constexpr u32 kMinCapacity = 1024;

// The moment a wait for the owner thread gives up, on the monotonic clock.
timespec FlushDeadline()
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += QueuedDispatcher::FlushTimeoutMs / 1000;
    deadline.tv_nsec += long(QueuedDispatcher::FlushTimeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void DeliverDirect(u32 kind, const char* const* lines, u32 count, u32 channel)
{
    DirectDispatcher direct;
    switch (kind)
    {
    case Kind_Print:
        direct.Print(lines, count);
        break;
    case Kind_Warning:
        direct.Warning(lines, count);
        break;
    default:
        direct.Channel(lines, count, channel);
        break;
    }
}
} // namespace

QueuedDispatcher::~QueuedDispatcher()
{
    if (IsStarted())
        Shutdown();
}

bool QueuedDispatcher::IsOwnerThread() const
{
    return IsStarted() && pthread_equal(pthread_self(), m_owner);
}

bool QueuedDispatcher::Start()
{
    if (IsStarted())
    {
        dbDebugBreak();
        return false;
    }
    Queue* queue = static_cast<Queue*>(calloc(1, sizeof(Queue)));
    if (!queue)
    {
        dbDebugBreak();
        return false;
    }
    pthread_mutex_lock(&m_lock);
    m_queue = queue;
    m_delivering = 0;
    m_stopping = false;
    m_closed = false;
    pthread_mutex_unlock(&m_lock);
    if (pthread_create(&m_owner, nullptr, &QueuedDispatcher::OwnerMain, this) != 0)
    {
        pthread_mutex_lock(&m_lock);
        m_queue = nullptr;
        pthread_mutex_unlock(&m_lock);
        free(queue);
        dbDebugBreak();
        return false;
    }
    m_started.store(true, std::memory_order_release);
    return true;
}

void QueuedDispatcher::Shutdown()
{
    if (!IsStarted())
        return;
    if (IsOwnerThread())
    {
        dbDebugBreak();
        return;
    }
    pthread_mutex_lock(&m_lock);
    m_stopping = true;
    pthread_cond_signal(&m_posted);
    pthread_mutex_unlock(&m_lock);
    // The owner delivers everything queued before it leaves, and closes the queue as it goes.
    pthread_join(m_owner, nullptr);

    pthread_mutex_lock(&m_lock);
    Queue* queue = m_queue;
    m_queue = nullptr;
    m_stopping = false;
    pthread_mutex_unlock(&m_lock);
    m_started.store(false, std::memory_order_release);
    m_owner = {};
    free(queue->slots);
    free(queue);
}

void QueuedDispatcher::Print(const char* const* lines, u32 count)
{
    Post(Kind_Print, lines, count, 0);
}
void QueuedDispatcher::Warning(const char* const* lines, u32 count)
{
    Post(Kind_Warning, lines, count, 0);
}
void QueuedDispatcher::Channel(const char* const* lines, u32 count, u32 channel)
{
    Post(Kind_Channel, lines, count, channel);
}

void QueuedDispatcher::Post(u32 kind, const char* const* lines, u32 count, u32 channel)
{
    if (!IsStarted())
    {
        DeliverDirect(kind, lines, count, channel);
        return;
    }
    count = std::min(count, MaxRecordLines);
    size_t size = sizeof(Record) + 16;
    for (u32 i = 0; i < count; ++i)
        size += strlen(lines[i] ? lines[i] : "") + 1;
    Record* record = static_cast<Record*>(calloc(1, size));
    if (!record)
        return;
    record->kind = kind;
    record->channel = channel;
    record->lineCount = count;
    char* text = record->Texts();
    for (u32 i = 0; i < count; ++i)
    {
        size_t length = strlen(lines[i] ? lines[i] : "");
        if (length)
            memcpy(text, lines[i], length);
        text += length + 1;
    }

    pthread_mutex_lock(&m_lock);
    if (m_stopping && !m_closed && !IsOwnerThread())
    {
        // Shutting down: the owner thread leaves once the queue is empty, so posters wait for it
        // rather than keep it busy for ever, and then deliver in order after what they queued before.
        const timespec deadline = FlushDeadline();
        while (m_stopping && !m_closed)
            if (pthread_cond_clockwait(&m_drained, &m_lock, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
                break;
    }
    if (!m_queue || m_closed)
    {
        // Shut down meanwhile: nobody is left to drain the queue, and everything queued before has
        // been delivered already.
        pthread_mutex_unlock(&m_lock);
        Deliver(record);
        free(record);
        return;
    }
    Queue& queue = *m_queue;
    if (queue.count == queue.capacity)
    {
        u32 capacity = std::max(2 * queue.capacity, kMinCapacity);
        Record** slots = static_cast<Record**>(calloc(capacity, sizeof(Record*)));
        if (!slots)
        {
            pthread_mutex_unlock(&m_lock);
            free(record);
            return;
        }
        for (u32 i = 0; i < queue.count; ++i)
            slots[i] = queue.slots[(queue.head + i) % queue.capacity];
        free(queue.slots);
        queue.slots = slots;
        queue.head = 0;
        queue.tail = queue.count;
        queue.capacity = capacity;
    }
    queue.slots[queue.tail] = record;
    queue.tail = (queue.tail + 1) % queue.capacity;
    ++queue.count;
    pthread_cond_signal(&m_posted);
    pthread_mutex_unlock(&m_lock);
}

// Lock held on entry and on return; released while the record is delivered.
bool QueuedDispatcher::DeliverNext()
{
    Queue& queue = *m_queue;
    if (queue.count == 0)
        return false;
    Record* record = queue.slots[queue.head];
    queue.head = (queue.head + 1) % queue.capacity;
    --queue.count;
    ++m_delivering;
    pthread_mutex_unlock(&m_lock);
    Deliver(record);
    free(record);
    pthread_mutex_lock(&m_lock);
    --m_delivering;
    if (queue.count == 0 && m_delivering == 0)
        pthread_cond_broadcast(&m_drained);
    return true;
}

void* QueuedDispatcher::OwnerMain(void* arg)
{
    CrashReportAttachThread();
    QueuedDispatcher& self = *static_cast<QueuedDispatcher*>(arg);
    pthread_mutex_lock(&self.m_lock);
    for (;;)
    {
        while (self.m_queue->count == 0 && !self.m_stopping)
            pthread_cond_wait(&self.m_posted, &self.m_lock);
        if (!self.DeliverNext())
            break;
    }
    self.m_closed = true;
    pthread_cond_broadcast(&self.m_drained);
    pthread_mutex_unlock(&self.m_lock);
    return nullptr;
}

void QueuedDispatcher::Flush()
{
    if (!IsStarted())
        return;
    pthread_mutex_lock(&m_lock);
    if (!m_queue || m_closed)
    {
        pthread_mutex_unlock(&m_lock);
        return;
    }
    if (IsOwnerThread())
    {
        // A hook flushing during delivery: drain here, as a message sent to one's own window would.
        while (DeliverNext())
        {
        }
        pthread_mutex_unlock(&m_lock);
        return;
    }
    const timespec deadline = FlushDeadline();
    // Gives up when the owner thread hangs, so that a stuck hook cannot stop the caller for good.
    while (m_queue && !m_closed && (m_queue->count != 0 || m_delivering != 0))
        if (pthread_cond_clockwait(&m_drained, &m_lock, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
            break;
    pthread_mutex_unlock(&m_lock);
}

u32 QueuedDispatcher::GetCapacity() const
{
    pthread_mutex_lock(&m_lock);
    u32 capacity = m_queue ? m_queue->capacity : 0;
    pthread_mutex_unlock(&m_lock);
    return capacity;
}

u32 QueuedDispatcher::GetCount() const
{
    pthread_mutex_lock(&m_lock);
    u32 count = m_queue ? m_queue->count : 0;
    pthread_mutex_unlock(&m_lock);
    return count;
}

void QueuedDispatcher::Deliver(Record* record)
{
    const char* lines[QueuedDispatcher::MaxRecordLines];
    const char* text = record->Texts();
    for (u32 i = 0; i < record->lineCount; ++i)
    {
        lines[i] = text;
        text += strlen(text) + 1;
    }
    DeliverDirect(record->kind, lines, record->lineCount, record->channel);
}

namespace
{
// Never destroyed: messages may be sent by destructors of other statics at exit.
template <class T> union Forever
{
    T value;
    constexpr Forever() : value() {}
    ~Forever() {}
};

constinit Forever<DirectDispatcher> s_direct;
constinit Forever<QueuedDispatcher> s_queued;
std::atomic<DebugSpewDispatcher*> s_current{&s_direct.value};

// Queued records still waiting at exit are delivered before the process goes.
struct QueuedOutputAtExit
{
    ~QueuedOutputAtExit()
    {
        if (s_current.load() == &s_queued.value)
            dbSetQueuedOutput(false);
    }
} s_queuedOutputAtExit;
} // namespace

void SpewPrint(const char* const* lines, u32 count)
{
    s_current.load()->Print(lines, count);
}
void SpewWarning(const char* const* lines, u32 count)
{
    s_current.load()->Warning(lines, count);
}
void SpewChannel(const char* const* lines, u32 count, u32 channel)
{
    s_current.load()->Channel(lines, count, channel);
}
void SpewFlush()
{
    s_current.load()->Flush();
}

void dbFlush()
{
    SpewFlush();
}

void dbSetQueuedOutput(bool queued)
{
    if (queued)
    {
        if (s_current.load() != &s_direct.value)
        {
            dbDebugBreak();
            return;
        }
        if (s_queued.value.Start())
            s_current.store(&s_queued.value);
        return;
    }
    if (s_current.load() != &s_queued.value || s_queued.value.IsOwnerThread())
    {
        dbDebugBreak();
        return;
    }
    s_current.store(&s_direct.value);
    s_queued.value.Shutdown();
}
