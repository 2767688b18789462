// Tag registration, per-thread event buffers and the capture and memory-report formats.
//
// Thread buffers: each thread appends to its own buffer without a lock while a capture, on another
// thread, reads and empties all of them. A buffer is a list of fixed-size chunks. The owning thread
// writes an event into its last chunk and then publishes it with a release store of the chunk's
// count; a reader loads the count with acquire ordering and reads only events below it, so it sees
// every event whole and never one being written. Events never move, so the reader serialises
// without holding a lock while the thread goes on recording. The chunk list itself changes only under
// the thread's spin lock: the owner takes it when its chunk is full (to link a new one), a reader
// when it takes its snapshot and when it hands the chunks it emptied back as spares. What a capture
// consumes is therefore a prefix of each thread's events; the rest stays for the next capture.
#include "core/Profile.h"
#include "core/ProfileConnection.h"

#include "core/CrashHandler.h"
#include "core/FixedString.h"
#include "core/Memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

namespace
{
constexpr u32 CaptureMagic = 0x50524F46; // "FORP" in little-endian order
constexpr u32 CaptureVersion = 3;
constexpr u32 MemoryReportMagic = 0x4D454D4F; // "OMEM"
constexpr u32 MemoryReportVersion = 1;
constexpr u32 MaxReportedPools = 127;
constexpr u32 CounterCount = 4;
const char* const CounterNames[CounterCount] = {"Allocs", "Bytes", "Bytes Read", "Bytes Written"};

// A thread's first chunks hold this many events, so that recording allocates nothing at first.
constexpr u32 ReservedEvents = 10000;
constexpr u32 ChunkEvents = 1024;
// The viewer composes an event's name in a 2048-byte buffer.
constexpr size_t MaxEventNameLength = 2047;

constexpr u32 EventBegin = 0;
constexpr u32 EventEnd = 1;
constexpr u32 EventMarker = 2;

// Bytes of one serialised event: type, [name id,] time, [counters].
constexpr size_t BeginEventBytes = 1 + 4 + 8 + 4 * CounterCount;
constexpr size_t EndEventBytes = 1 + 8 + 4 * CounterCount;
constexpr size_t MarkerEventBytes = 1 + 4 + 8;

using ProfileText = FixedString<512>;

MMPoolBase* ProfileAllocator()
{
    static MemNamedPool s_pool("profileAllocator", MemPool_Heap, 0, 0);
    return s_pool;
}

MMPoolBase* ProfileNodeAllocator()
{
    return ProfileNodeAllocatorPool();
}

} // namespace

MMPoolBase* ProfileNodeAllocatorPool()
{
    static MemNamedPool s_pool("profileNodeAllocator", MemPool_Heap, 0, 0);
    return s_pool;
}

namespace
{
// The tag texts of the process in order of registration. They outlive any one manager: a
// function-local tag registers once and keeps its id for the rest of the process.
class ProfileNameList
{
public:
    ProfileNameList()
    {
        // Constructed first, the pools' handles are destroyed after this list at exit.
        ProfileAllocator();
        ProfileNodeAllocator();
    }
    ~ProfileNameList()
    {
        for (Node* node = m_first; node;)
        {
            Node* next = node->m_next;
            node->m_text->~ProfileText();
            MemPoolFree(ProfileAllocator(), node->m_text);
            MemPoolFree(ProfileNodeAllocator(), node);
            node = next;
        }
    }
    ProfileNameList(const ProfileNameList&) = delete;
    ProfileNameList& operator=(const ProfileNameList&) = delete;

    ProfileTagId Add(const char* text)
    {
        void* textMemory = MemPoolAlloc(ProfileAllocator(), sizeof(ProfileText));
        void* nodeMemory = MemPoolAlloc(ProfileNodeAllocator(), sizeof(Node));
        if (!textMemory || !nodeMemory)
        {
            if (textMemory)
                MemPoolFree(ProfileAllocator(), textMemory);
            if (nodeMemory)
                MemPoolFree(ProfileNodeAllocator(), nodeMemory);
            return 0;
        }
        ProfileText* stored = new (textMemory) ProfileText(text);
        Node* node = new (nodeMemory) Node{nullptr, stored};

        Profile::SpinLockGuard guard(m_lock);
        if (m_last)
            m_last->m_next = node;
        else
            m_first = node;
        m_last = node;
        ++m_count;
        return reinterpret_cast<ProfileTagId>(stored->c_str());
    }

    u32 Count()
    {
        Profile::SpinLockGuard guard(m_lock);
        return m_count;
    }

private:
    struct Node
    {
        Node* m_next;
        ProfileText* m_text;
    };

    Profile::SpinLock m_lock;
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    u32 m_count = 0;
};

ProfileNameList& Names()
{
    static ProfileNameList s_names;
    return s_names;
}

const char* TagText(ProfileTagId tagId)
{
    return tagId ? reinterpret_cast<const char*>(tagId) : "";
}

u8* Put8(u8* p, u32 v)
{
    p[0] = u8(v);
    return p + 1;
}
u8* Put16(u8* p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    return p + 2;
}
u8* Put32(u8* p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
    return p + 4;
}
u8* Put64(u8* p, u64 v)
{
    return Put32(Put32(p, u32(v)), u32(v >> 32));
}
u8* PutText(u8* p, const std::string& text)
{
    const size_t length = std::min<size_t>(text.size(), 0xFFFF);
    p = Put16(p, u32(length));
    memcpy(p, text.data(), length);
    return p + length;
}
size_t TextBytes(const std::string& text)
{
    return 2 + std::min<size_t>(text.size(), 0xFFFF);
}

// Both messages begin with magic, version, counter frequency and one more 64-bit word.
constexpr size_t MessageHeaderBytes = 4 + 4 + 8 + 8;

// Grows `out` by `size` bytes for a whole message and writes its header there.
u8* PutMessageHeader(std::vector<u8>& out, size_t size, u32 magic, u32 version, u64 frequency, u64 value)
{
    const size_t base = out.size();
    out.resize(base + size);
    return Put64(Put64(Put32(Put32(out.data() + base, magic), version), frequency), value);
}
} // namespace

struct ProfileEvent
{
    u64 m_time;
    ProfileTagId m_tagId;
    u32 m_type;
    u32 m_counters[CounterCount];
    const char* m_name;
    u8 m_ownsName;
};

struct ProfileEventChunk
{
    ProfileEventChunk* m_next;
    std::atomic<u32> m_count; // events published by the owning thread
    ProfileEvent m_events[ChunkEvents];
};

struct ThreadProfileData
{
    u32 m_threadNumber = 0;
    Profile::SpinLock m_lock;
    // Changed under m_lock: the chunk the owner fills, the emptied chunks, whether the owner ended.
    ProfileEventChunk* m_tail = nullptr;
    ProfileEventChunk* m_spare = nullptr;
    bool m_ended = false;
    // Readers' side, under the manager's read lock: the oldest chunk and its first unread event.
    // Every chunk before the tail is full.
    ProfileEventChunk* m_head = nullptr;
    u32 m_readIndex = 0;
};

// The calling thread's buffer and the generation of the manager that made it; a buffer of a
// destroyed manager is never touched again.
struct ThreadProfileSlot
{
    ThreadProfileData* m_data = nullptr;
    u32 m_generation = 0;

    ~ThreadProfileSlot()
    {
        if (!m_data)
            return;
        ProfileManager* manager = ProfileManager::GetInstance();
        if (manager && manager->m_generation == m_generation)
            manager->ThreadEnded(m_data);
    }
};

// The unread events of one thread at the moment of a snapshot.
struct ProfileManager::ThreadSnapshot
{
    ThreadProfileData* m_data;
    ProfileEventChunk* m_head;
    u32 m_begin;
    ProfileEventChunk* m_tail;
    u32 m_end;
    u32 m_count;
    const ProfileEvent* m_first;
    const ProfileEvent* m_last;
};

namespace
{
thread_local ThreadProfileSlot t_profileSlot;

ProfileEventChunk* AllocChunk()
{
    void* memory = MemPoolAlloc(ProfileAllocator(), sizeof(ProfileEventChunk));
    if (!memory)
        return nullptr;
    ProfileEventChunk* chunk = new (memory) ProfileEventChunk;
    chunk->m_next = nullptr;
    return chunk;
}

void FreeChunks(ProfileEventChunk* chunk)
{
    while (chunk)
    {
        ProfileEventChunk* next = chunk->m_next;
        chunk->~ProfileEventChunk();
        MemPoolFree(ProfileAllocator(), chunk);
        chunk = next;
    }
}

void FreeName(const ProfileEvent& event)
{
    if (event.m_ownsName)
        MemPoolFree(ProfileAllocator(), const_cast<char*>(event.m_name));
}

// Calls fn for the events from (head, begin) up to, not including, (tail, end).
template <class Fn>
void ForEachEvent(ProfileEventChunk* head, u32 begin, ProfileEventChunk* tail, u32 end, Fn&& fn)
{
    for (ProfileEventChunk* chunk = head;; chunk = chunk->m_next, begin = 0)
    {
        const u32 stop = chunk == tail ? end : ChunkEvents;
        for (u32 i = begin; i < stop; ++i)
            fn(chunk->m_events[i]);
        if (chunk == tail)
            break;
    }
}

// The owner's next chunk once its last one is full: a spare, else a new one.
ProfileEventChunk* NextChunk(ThreadProfileData* data)
{
    ProfileEventChunk* chunk;
    {
        Profile::SpinLockGuard guard(data->m_lock);
        chunk = data->m_spare;
        if (chunk)
            data->m_spare = chunk->m_next;
    }
    if (!chunk && !(chunk = AllocChunk()))
        return nullptr;
    chunk->m_next = nullptr;
    chunk->m_count.store(0, std::memory_order_relaxed);

    Profile::SpinLockGuard guard(data->m_lock);
    data->m_tail->m_next = chunk;
    data->m_tail = chunk;
    return chunk;
}

void FreeThreadData(ThreadProfileData* data)
{
    ForEachEvent(data->m_head, data->m_readIndex, data->m_tail,
                 data->m_tail->m_count.load(std::memory_order_acquire), FreeName);
    FreeChunks(data->m_head);
    FreeChunks(data->m_spare);
    data->~ThreadProfileData();
    MemPoolFree(ProfileAllocator(), data);
}

char* CopyName(const char* name)
{
    // A capture never shows more of a name than this.
    const size_t length = strnlen(name, MaxEventNameLength);
    char* copy = static_cast<char*>(MemPoolAlloc(ProfileAllocator(), u32(length + 1)));
    if (copy)
    {
        memcpy(copy, name, length);
        copy[length] = 0;
    }
    return copy;
}

// The names of one capture with their ids, in order of first use.
class CaptureNames
{
public:
    u32 Add(const std::string& text)
    {
        auto found = m_ids.find(text);
        if (found != m_ids.end())
            return found->second;
        const u32 id = u32(m_texts.size());
        auto inserted = m_ids.emplace(text, id).first;
        m_texts.push_back(&inserted->first);
        m_bytes += 4 + TextBytes(text);
        return id;
    }

    u32 ForEvent(const ProfileEvent& event)
    {
        if (event.m_type == EventBegin && event.m_name)
        {
            // "tag:name", the name's commas blanked: commas separate the fields of a tag text.
            m_scratch.assign(TagText(event.m_tagId));
            m_scratch += ':';
            for (const char* c = event.m_name; *c && m_scratch.size() < MaxEventNameLength; ++c)
                m_scratch += *c == ',' ? ' ' : *c;
            if (m_scratch.size() > MaxEventNameLength)
                m_scratch.resize(MaxEventNameLength);
            return Add(m_scratch);
        }
        auto [cached, inserted] = m_tagIds.try_emplace(event.m_tagId, 0);
        if (inserted)
            cached->second = Add(TagText(event.m_tagId));
        return cached->second;
    }

    u32 Count() const { return u32(m_texts.size()); }
    const std::string& Text(u32 id) const { return *m_texts[id]; }
    // Bytes of the serialised name table after its count.
    size_t Bytes() const { return m_bytes; }

private:
    std::unordered_map<std::string, u32> m_ids;
    std::vector<const std::string*> m_texts;
    std::unordered_map<ProfileTagId, u32> m_tagIds;
    std::string m_scratch;
    size_t m_bytes = 0;
};
} // namespace

std::atomic<ProfileManager*> ProfileManager::s_instance{nullptr};
std::atomic<u32> ProfileManager::s_creating{0};
std::atomic<u32> ProfileManager::s_generation{0};
std::atomic<u8> ProfileManager::s_recording{0};
std::atomic<Profile::CounterFunc> ProfileManager::s_counter{&Profile::ReadSystemCounter};
std::atomic<u64> ProfileManager::s_counterFrequency{Profile::SystemCounterFrequency};
std::atomic<Profile::ThreadValueFunc> ProfileManager::s_threadValueSource{nullptr};

u64 Profile::ReadSystemCounter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return u64(now.tv_sec) * SystemCounterFrequency + u64(now.tv_nsec);
}

u32 Profile::ProfileHookImp::GetAllocs()
{
    u32 allocations, bytes;
    MemGetCounters(&allocations, &bytes);
    return allocations;
}

u32 Profile::ProfileHookImp::GetBytes()
{
    u32 allocations, bytes;
    MemGetCounters(&allocations, &bytes);
    return bytes;
}

const char* ProfileStripPath(const char* path)
{
    if (!path)
        return "";
    // Both separators: source paths on this platform use '/'.
    const char* start = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/')
            start = c + 1;
    return start;
}

ProfileTag::ProfileTag(const char* name, const char* file, u32 line)
{
    const u32 previous = m_magic.exchange(MAGIC_REGISTERING, std::memory_order_acq_rel);
    if (previous == MAGIC_REGISTERING)
    {
        while (m_magic.load(std::memory_order_acquire) != MAGIC_READY)
            Profile::SpinLock::Pause();
    }
    else if (previous == MAGIC_READY)
    {
        m_magic.store(MAGIC_READY, std::memory_order_release);
    }
    else
    {
        ProfileManager::Get();
        m_info = file ? ProfileManager::RegisterTag(name, file, line) : ProfileManager::RegisterName(name);
        m_magic.store(MAGIC_READY, std::memory_order_release);
    }
    dbAssert(m_magic == MAGIC_READY);
    dbAssert(m_info);
}

void ProfileScope::Begin(bool isMarker)
{
    m_isMarker = isMarker ? 1 : 0;
    m_begun = 1;
    ProfileManager::Get()->RecordEvent(m_tagId, m_name, m_name != nullptr, isMarker, true);
}

void ProfileScope::End()
{
    // End events carry no name in a capture.
    ProfileManager::Get()->RecordEvent(m_tagId, nullptr, false, false, false);
}

ProfileManager::ProfileManager()
    : m_hook(&m_defaultHook), m_frequency(s_counterFrequency.load(std::memory_order_relaxed)),
      m_generation(s_generation.fetch_add(1, std::memory_order_relaxed) + 1)
{
}

ProfileManager::~ProfileManager()
{
    m_viewer.reset();
    std::lock_guard<std::mutex> readGuard(m_readLock);
    for (ThreadProfileData* data : m_threads)
        FreeThreadData(data);
    m_threads.clear();
}

ProfileManager* ProfileManager::CreateInstance()
{
    ProfileManager* instance = GetInstance();
    if (instance)
        return instance;
    u32 idle = 0;
    if (s_creating.compare_exchange_strong(idle, 1, std::memory_order_acq_rel))
    {
        // The pools' handles must be destroyed after the manager at exit.
        ProfileAllocator();
        ProfileNodeAllocator();
        s_instance.store(new ProfileManager, std::memory_order_release);
        dbAssert(s_instance != NULL);
        static const bool s_exitRegistered = std::atexit(&ProfileManager::DestroyAtExit) == 0;
        (void)s_exitRegistered;
        return GetInstance();
    }
    while (!(instance = GetInstance()))
        std::this_thread::yield();
    return instance;
}

void ProfileManager::DestroyInstance()
{
    dbAssert(s_instance != NULL);
    ProfileManager* instance = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (!instance)
        return;
    delete instance;
    s_creating.store(0, std::memory_order_release);
}

void ProfileManager::DestroyAtExit()
{
    if (GetInstance())
        DestroyInstance();
}

ProfileTagId ProfileManager::RegisterTag(const char* name, const char* file, u32 line)
{
    if (!file)
        return RegisterName(name);
    std::string text = std::to_string(line);
    text += ',';
    text += ProfileStripPath(file);
    text += ',';
    text += name ? name : "";
    return Names().Add(text.c_str());
}

ProfileTagId ProfileManager::RegisterName(const char* name)
{
    return Names().Add(name ? name : "");
}

u32 ProfileManager::GetNameCount()
{
    return Names().Count();
}

void ProfileManager::SetHook(Profile::ProfileHook* hook)
{
    m_hook.store(hook ? hook : &m_defaultHook, std::memory_order_release);
}

void ProfileManager::SetCounter(Profile::CounterFunc counter, u64 frequency)
{
    dbAssert(GetInstance() == nullptr);
    s_counter.store(counter ? counter : &Profile::ReadSystemCounter, std::memory_order_relaxed);
    s_counterFrequency.store(counter ? frequency : Profile::SystemCounterFrequency,
                             std::memory_order_relaxed);
}

void ProfileManager::SetThreadValueSource(Profile::ThreadValueFunc source)
{
    s_threadValueSource.store(source, std::memory_order_release);
}

void ProfileManager::ReadCounters(u32* counters)
{
    Profile::ProfileHook* hook = m_hook.load(std::memory_order_acquire);
    if (hook == &m_defaultHook)
    {
        // One call for both words of the memory library.
        MemGetCounters(&counters[0], &counters[1]);
        counters[2] = 0;
        counters[3] = 0;
        return;
    }
    counters[0] = hook->GetAllocs();
    counters[1] = hook->GetBytes();
    counters[2] = hook->GetBytesRead();
    counters[3] = hook->GetBytesWritten();
}

ThreadProfileData* ProfileManager::ThreadData()
{
    ThreadProfileSlot& slot = t_profileSlot;
    if (slot.m_data && slot.m_generation == m_generation)
        return slot.m_data;
    ThreadProfileData* data = CreateThreadData();
    if (data)
    {
        slot.m_data = data;
        slot.m_generation = m_generation;
    }
    return data;
}

ThreadProfileData* ProfileManager::CreateThreadData()
{
    // A thread the profiler records from is one of ours: its stack overflow is reported too.
    CrashReportAttachThread();
    void* memory = MemPoolAlloc(ProfileAllocator(), sizeof(ThreadProfileData));
    if (!memory)
        return nullptr;
    ThreadProfileData* data = new (memory) ThreadProfileData;
    const Profile::ThreadValueFunc source = s_threadValueSource.load(std::memory_order_acquire);
    data->m_threadNumber = source ? source() : 0;

    for (u32 reserved = 0; reserved < ReservedEvents; reserved += ChunkEvents)
    {
        ProfileEventChunk* chunk = AllocChunk();
        if (!chunk)
            break;
        chunk->m_next = data->m_spare;
        data->m_spare = chunk;
    }
    ProfileEventChunk* first = data->m_spare;
    if (!first)
    {
        data->~ThreadProfileData();
        MemPoolFree(ProfileAllocator(), data);
        return nullptr;
    }
    data->m_spare = first->m_next;
    first->m_next = nullptr;
    data->m_tail = first;
    data->m_head = first;

    Profile::SpinLockGuard guard(m_threadsLock);
    m_threads.push_back(data);
    return data;
}

void ProfileManager::RecordEvent(ProfileTagId tagId, const char* name, bool ownsName, bool isMarker,
                                 bool isBegin)
{
    u32 counters[CounterCount];
    ReadCounters(counters);
    const u32 type = isMarker ? EventMarker : (isBegin ? EventBegin : EventEnd);

    ThreadProfileData* data = ThreadData();
    if (!data)
        return;

    const char* storedName = name;
    u8 owned = 0;
    if (name && ownsName)
    {
        storedName = CopyName(name);
        owned = storedName ? 1 : 0;
    }

    ProfileEventChunk* chunk = data->m_tail;
    u32 index = chunk->m_count.load(std::memory_order_relaxed);
    if (index == ChunkEvents)
    {
        chunk = NextChunk(data);
        if (!chunk)
        {
            if (owned)
                MemPoolFree(ProfileAllocator(), const_cast<char*>(storedName));
            return;
        }
        index = 0;
    }

    ProfileEvent& event = chunk->m_events[index];
    event.m_time = ReadCounter();
    event.m_tagId = tagId;
    event.m_type = type;
    memcpy(event.m_counters, counters, sizeof(counters));
    event.m_name = storedName;
    event.m_ownsName = owned;
    chunk->m_count.store(index + 1, std::memory_order_release);
}

void ProfileManager::Snapshot(std::vector<ThreadSnapshot>& out)
{
    std::vector<ThreadProfileData*> threads;
    {
        Profile::SpinLockGuard guard(m_threadsLock);
        threads = m_threads;
    }
    out.reserve(threads.size());
    for (ThreadProfileData* data : threads)
    {
        ThreadSnapshot snapshot{data, nullptr, 0, nullptr, 0, 0, nullptr, nullptr};
        {
            Profile::SpinLockGuard guard(data->m_lock);
            snapshot.m_tail = data->m_tail;
            snapshot.m_end = snapshot.m_tail->m_count.load(std::memory_order_acquire);
        }
        snapshot.m_head = data->m_head;
        snapshot.m_begin = data->m_readIndex;
        for (ProfileEventChunk* chunk = snapshot.m_head;; chunk = chunk->m_next)
        {
            const u32 begin = chunk == snapshot.m_head ? snapshot.m_begin : 0;
            const u32 end = chunk == snapshot.m_tail ? snapshot.m_end : ChunkEvents;
            if (end > begin)
            {
                if (!snapshot.m_first)
                    snapshot.m_first = &chunk->m_events[begin];
                snapshot.m_last = &chunk->m_events[end - 1];
                snapshot.m_count += end - begin;
            }
            if (chunk == snapshot.m_tail)
                break;
        }
        out.push_back(snapshot);
    }
}

void ProfileManager::Consume(const std::vector<ThreadSnapshot>& snapshots)
{
    for (const ThreadSnapshot& snapshot : snapshots)
    {
        ThreadProfileData* data = snapshot.m_data;
        ForEachEvent(snapshot.m_head, snapshot.m_begin, snapshot.m_tail, snapshot.m_end, FreeName);
        bool release;
        {
            Profile::SpinLockGuard guard(data->m_lock);
            for (ProfileEventChunk* chunk = snapshot.m_head; chunk != snapshot.m_tail;)
            {
                ProfileEventChunk* next = chunk->m_next;
                chunk->m_next = data->m_spare;
                data->m_spare = chunk;
                chunk = next;
            }
            data->m_head = snapshot.m_tail;
            data->m_readIndex = snapshot.m_end;
            // An ended thread writes nothing more; once read to its last event it is gone.
            release = data->m_ended && data->m_tail == snapshot.m_tail &&
                      snapshot.m_tail->m_count.load(std::memory_order_relaxed) == snapshot.m_end;
        }
        if (release)
        {
            RemoveThread(data);
            FreeThreadData(data);
        }
    }
}

void ProfileManager::RemoveThread(ThreadProfileData* data)
{
    Profile::SpinLockGuard guard(m_threadsLock);
    m_threads.erase(std::find(m_threads.begin(), m_threads.end(), data));
}

void ProfileManager::ThreadEnded(ThreadProfileData* data)
{
    // Its events may still be captured; only what is left of it when it was read to the end goes now.
    std::lock_guard<std::mutex> readGuard(m_readLock);
    ProfileEventChunk* spare;
    bool unread;
    {
        Profile::SpinLockGuard guard(data->m_lock);
        data->m_ended = true;
        unread = data->m_head != data->m_tail ||
                 data->m_tail->m_count.load(std::memory_order_relaxed) != data->m_readIndex;
        spare = data->m_spare;
        data->m_spare = nullptr;
    }
    FreeChunks(spare);
    if (!unread)
    {
        RemoveThread(data);
        FreeThreadData(data);
    }
}

void ProfileManager::ClearEvents()
{
    std::lock_guard<std::mutex> readGuard(m_readLock);
    std::vector<ThreadSnapshot> threads;
    Snapshot(threads);
    Consume(threads);
}

namespace
{
template <class Snapshots> u64 TimeSpanOf(const Snapshots& threads)
{
    bool any = false;
    u64 starttime = 0;
    u64 endtime = 0;
    for (const auto& thread : threads)
    {
        if (!thread.m_count)
            continue;
        starttime = any ? std::min(starttime, thread.m_first->m_time) : thread.m_first->m_time;
        endtime = any ? std::max(endtime, thread.m_last->m_time) : thread.m_last->m_time;
        any = true;
    }
    // Buffers without events span nothing.
    if (!any)
        return 0;
    dbAssert(endtime >= starttime);
    return endtime >= starttime ? endtime - starttime : 0;
}
} // namespace

u64 ProfileManager::GetTimeSpan()
{
    std::lock_guard<std::mutex> readGuard(m_readLock);
    std::vector<ThreadSnapshot> threads;
    Snapshot(threads);
    return TimeSpanOf(threads);
}

void ProfileManager::WriteCapture(std::vector<u8>& out)
{
    std::lock_guard<std::mutex> readGuard(m_readLock);
    std::vector<ThreadSnapshot> threads;
    Snapshot(threads);

    // Names get ids at their first use: the counters, then per thread its name and its events'.
    CaptureNames names;
    for (const char* counter : CounterNames)
        names.Add(counter);
    std::vector<u32> threadNameIds;
    std::vector<u32> eventNameIds;
    size_t eventBytes = 0;
    char threadName[32];
    for (const ThreadSnapshot& thread : threads)
    {
        snprintf(threadName, sizeof(threadName), "CPU %d", int(thread.m_data->m_threadNumber));
        threadNameIds.push_back(names.Add(threadName));
        ForEachEvent(thread.m_head, thread.m_begin, thread.m_tail, thread.m_end,
                     [&](const ProfileEvent& event)
                     {
                         if (event.m_type == EventEnd)
                         {
                             eventBytes += EndEventBytes;
                             return;
                         }
                         eventBytes += event.m_type == EventBegin ? BeginEventBytes : MarkerEventBytes;
                         eventNameIds.push_back(names.ForEvent(event));
                     });
    }

    const size_t total =
        MessageHeaderBytes + 4 + names.Bytes() + 1 + 4 * CounterCount + 4 + 8 * threads.size() + eventBytes;
    u8* p = PutMessageHeader(out, total, CaptureMagic, CaptureVersion, m_frequency, TimeSpanOf(threads));
    p = Put32(p, names.Count());
    for (u32 id = 0; id < names.Count(); ++id)
        p = PutText(Put32(p, id), names.Text(id));
    p = Put8(p, CounterCount);
    for (u32 counter = 0; counter < CounterCount; ++counter)
        p = Put32(p, counter);

    p = Put32(p, u32(threads.size()));
    const u32* nameId = eventNameIds.data();
    for (size_t t = 0; t < threads.size(); ++t)
    {
        const ThreadSnapshot& thread = threads[t];
        p = Put32(p, threadNameIds[t]);
        p = Put32(p, thread.m_count);
        ForEachEvent(thread.m_head, thread.m_begin, thread.m_tail, thread.m_end,
                     [&](const ProfileEvent& event)
                     {
                         p = Put8(p, event.m_type);
                         if (event.m_type != EventEnd)
                             p = Put32(p, *nameId++);
                         p = Put64(p, event.m_time);
                         if (event.m_type != EventMarker)
                             for (u32 counter : event.m_counters)
                                 p = Put32(p, counter);
                     });
    }
    dbAssert(p == out.data() + out.size());

    Consume(threads);
}

void ProfileManager::WriteMemoryReport(std::vector<u8>& out)
{
    MMPoolBase* pools[MaxReportedPools];
    // Pools made in between the two calls must not leave handles unwritten.
    const u32 count = MemGetPools(pools, std::min(MemGetPoolCount(), MaxReportedPools));

    struct PoolLine
    {
        std::string name;
        u32 bytesInUse;
        u32 maxBytes;
    };
    std::vector<PoolLine> lines(count);
    size_t total = MessageHeaderBytes + 4;
    for (u32 i = 0; i < count; ++i)
    {
        const char* name = MemGetPoolName(pools[i]);
        lines[i].name = name ? name : "";
        MemGetPoolStats(pools[i], &lines[i].bytesInUse, &lines[i].maxBytes);
        total += TextBytes(lines[i].name) + 8;
    }

    u8* p = PutMessageHeader(out, total, MemoryReportMagic, MemoryReportVersion, m_frequency, ReadCounter());
    p = Put32(p, count);
    for (const PoolLine& line : lines)
        p = Put32(Put32(PutText(p, line.name), line.bytesInUse), line.maxBytes);
    dbAssert(p == out.data() + out.size());
}

bool ProfileManager::DumpToFile(const char* fileName)
{
    // Opened first, so that a file that cannot be written costs no events.
    FILE* file = fileName ? fopen(fileName, "wb") : nullptr;
    if (!file)
    {
        dbBreak();
        return false;
    }
    std::vector<u8> bytes;
    bytes.reserve(0x100000);
    WriteCapture(bytes);
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = fclose(file) == 0;
    if (written && closed)
        return true;
    dbWarningf("PROFILER -- could not write the capture to '%s'\n", fileName);
    return false;
}
