#pragma once
// The instrumenting profiler. Functions mark themselves with a profile scope; while recording is on,
// each scope appends a begin and an end event, stamped with the high-resolution counter and four
// counters (the memory library's by default), to a buffer of the calling thread. A capture serialises
// the events of all threads into one binary message for the remote viewer and empties the buffers.
// Recording is off unless a viewer asks for a capture, so a scope then costs one flag test.
#include "core/Debug.h"
#include "core/Types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Profile
{
// A busy-wait lock for sections of a few instructions: taken by a compare-exchange of 0 to 1,
// released by an atomic decrement. Acquire and release orderings make it a full lock.
class SpinLock
{
public:
    void Lock()
    {
        u32 expected = 0;
        while (
            !m_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        {
            expected = 0;
            Pause();
        }
    }
    void Unlock()
    {
        dbAssert(m_lock == 1);
        m_lock.fetch_sub(1, std::memory_order_release);
    }
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

private:
    std::atomic<u32> m_lock{0};
};

class SpinLockGuard
{
public:
    explicit SpinLockGuard(SpinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~SpinLockGuard() { m_lock.Unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& m_lock;
};

// The four counters stamped on begin and end events, named "Allocs", "Bytes", "Bytes Read" and
// "Bytes Written" in a capture. An installed hook must outlive its installation.
class ProfileHook
{
public:
    virtual ~ProfileHook() = default;
    virtual u32 GetAllocs() = 0;
    virtual u32 GetBytes() = 0;
    virtual u32 GetBytesRead() = 0;
    virtual u32 GetBytesWritten() = 0;
};

// The default: the memory library's allocation count and byte count, then 0 and 0.
class ProfileHookImp final : public ProfileHook
{
public:
    u32 GetAllocs() override;
    u32 GetBytes() override;
    u32 GetBytesRead() override { return 0; }
    u32 GetBytesWritten() override { return 0; }
};

// The high-resolution counter: ticks of a known frequency.
using CounterFunc = u64 (*)();
// The calling thread's number, shown as "CPU %d" in captures (the platform's per-thread value).
using ThreadValueFunc = u32 (*)();

// CLOCK_MONOTONIC in nanoseconds; frequency 1000000000.
u64 ReadSystemCounter();
constexpr u64 SystemCounterFrequency = 1000000000;
} // namespace Profile

// A registered tag is the address of its stored text, so it needs a pointer-sized word.
using ProfileTagId = uintptr_t;

// The text after the last path separator ('\' or '/'); the whole text without one.
const char* ProfileStripPath(const char* path);

// A function-local static descriptor of a profile scope, registered once from whichever thread
// constructs it first. Its text is "line,file,name" (file without its folders) or just the name.
class ProfileTag
{
public:
    static constexpr u32 MAGIC_READY = 0x1F3E6297;
    static constexpr u32 MAGIC_REGISTERING = 0x1F3E6279;

    explicit ProfileTag(const char* name, const char* file = nullptr, u32 line = 0);
    ProfileTag(const ProfileTag&) = delete;
    ProfileTag& operator=(const ProfileTag&) = delete;

    // The registered id; waits while another thread is registering the tag.
    ProfileTagId GetId() const
    {
        while (m_magic.load(std::memory_order_acquire) != MAGIC_READY)
            Profile::SpinLock::Pause();
        return m_info;
    }

private:
    std::atomic<u32> m_magic;
    ProfileTagId m_info = 0;
};

// Records a begin event at construction and the matching end event at destruction (or one marker
// event) while recording is on. A scope that recorded no begin records no end.
class ProfileScope
{
public:
    explicit ProfileScope(const ProfileTag& tag, bool isMarker = false);
    // A begin event shown as "tag text:name"; the event keeps its own copy of `name`.
    ProfileScope(const ProfileTag& tag, const char* name);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    void Begin(bool isMarker);
    void End();

    ProfileTagId m_tagId;
    const char* m_name = nullptr;
    u8 m_isMarker = 0;
    u8 m_begun = 0;
};

struct ThreadProfileData;
struct ThreadProfileSlot;
struct ProfileViewerConnection;

class ProfileManager
{
public:
    // Creates the singleton on first call from any number of threads; returns it.
    static ProfileManager* CreateInstance();
    // Runs at process exit too. No other thread may record or end while it runs; buffers of
    // threads that live on are replaced when they next record.
    static void DestroyInstance();
    static ProfileManager* GetInstance() { return s_instance.load(std::memory_order_acquire); }
    // The singleton, created on first need.
    static ProfileManager* Get()
    {
        ProfileManager* instance = GetInstance();
        return instance ? instance : CreateInstance();
    }

    // Store a tag's text once and return its id. Texts live until process exit, so ids held by
    // function-local tags stay valid when the manager is destroyed and created again.
    static ProfileTagId RegisterTag(const char* name, const char* file, u32 line);
    static ProfileTagId RegisterName(const char* name);
    static u32 GetNameCount();

    static void SetRecording(bool on) { s_recording.store(on ? 1 : 0, std::memory_order_relaxed); }
    static bool IsRecording() { return s_recording.load(std::memory_order_relaxed) != 0; }

    // Appends one event to the calling thread's buffer (whether or not recording is on). A name that
    // the event owns is copied; any other name must outlive the next capture.
    void RecordEvent(ProfileTagId tagId, const char* name, bool ownsName, bool isMarker, bool isBegin);

    // Empties every thread's buffer, keeping the buffers' storage.
    void ClearEvents();
    // Over all threads holding events: latest last-event time minus earliest first-event time.
    u64 GetTimeSpan();
    // Appends a capture ("FORP", version 3) of the events recorded so far and discards them. Events
    // that threads append while the capture runs stay for the next capture.
    void WriteCapture(std::vector<u8>& out);
    // Appends a memory report ("OMEM", version 1) of the memory library's pools.
    void WriteMemoryReport(std::vector<u8>& out);
    // Writes a capture to the file; false (and the events kept) when the file cannot be written.
    bool DumpToFile(const char* fileName);

    u64 GetFrequency() const { return m_frequency; }
    Profile::ProfileHook* GetHook() const { return m_hook.load(std::memory_order_acquire); }
    // Null installs the default hook again.
    void SetHook(Profile::ProfileHook* hook);

    // The counter used for event times and its frequency; null restores the system counter. Chosen
    // before the manager is created, since a manager keeps the frequency it was created with.
    static void SetCounter(Profile::CounterFunc counter, u64 frequency);
    static u64 ReadCounter() { return s_counter.load(std::memory_order_relaxed)(); }
    // Where a thread's number comes from when it first records; null gives every thread 0.
    static void SetThreadValueSource(Profile::ThreadValueFunc source);

    // The remote viewer. It connects over TCP when the run option "profileviewer" is present, on
    // the loopback address unless the run option "profileaddress" names another (an IPv4 address;
    // "0.0.0.0" for every one). All network work happens in Update, on the frame loop's thread.
    static constexpr u16 ViewerPort = 23127;
    static constexpr const char* ViewerOption = "profileviewer";
    static constexpr const char* ViewerAddressOption = "profileaddress";
    // Commands of the viewer waiting to be acted on; a viewer that queues more is dropped.
    static constexpr u32 MaxQueuedCommands = 1024;

    // Counts the frame and serves the viewer. While the viewer holds the program paused, it does
    // not return; a viewer that leaves resumes the program.
    void Update();
    // Listens, accepts and receives; waits up to waitMs for the viewer when there is nothing to do.
    void PollConnection(u32 waitMs = 0);
    // One message (u32 length, least significant byte first, then the payload) to the viewer; a
    // failed send drops the viewer. Nothing is sent without a viewer.
    void SendData(const void* data, u32 length);
    // The 6-byte status: 1, the paused flag, the frame count (most significant byte first).
    void SendStatus(bool paused);

    u32 GetFrameCount() const { return m_frameCount; }
    u32 GetTargetFrame() const { return m_targetFrame; }
    bool IsPaused() const { return m_paused != 0; }
    // 0 idle, 1 capture due, 2 status due, 3 running to the target frame, 4 memory report due.
    u32 GetPendingState() const { return m_pending; }
    bool HasViewer() const;
    // The port listened on, 0 when not listening.
    u16 GetListeningPort() const;
    // Test seam: the port to listen on from the next listening on (0 lets the system choose).
    static void SetViewerPort(u16 port);

private:
    friend struct ThreadProfileSlot;
    struct ThreadSnapshot;

    ProfileManager();
    ~ProfileManager();
    ProfileManager(const ProfileManager&) = delete;
    ProfileManager& operator=(const ProfileManager&) = delete;

    static void DestroyAtExit();
    ThreadProfileData* ThreadData();
    ThreadProfileData* CreateThreadData();
    void ThreadEnded(ThreadProfileData* data);
    void ReadCounters(u32* counters);
    void Snapshot(std::vector<ThreadSnapshot>& out);
    void Consume(const std::vector<ThreadSnapshot>& snapshots);
    void RemoveThread(ThreadProfileData* data);
    void ParseCommands(u32 receivedBytes);
    void ActOn(u32 command, u32 argument, bool& ranToFrame);
    void CloseViewer();
    void Listen();

    static std::atomic<ProfileManager*> s_instance;
    static std::atomic<u32> s_creating;
    static std::atomic<u32> s_generation;
    static std::atomic<u8> s_recording;
    static std::atomic<Profile::CounterFunc> s_counter;
    static std::atomic<u64> s_counterFrequency;
    static std::atomic<Profile::ThreadValueFunc> s_threadValueSource;

    std::atomic<Profile::ProfileHook*> m_hook;
    Profile::ProfileHookImp m_defaultHook;
    u64 m_frequency;
    u32 m_generation;

    // Readers (captures, clearing, thread ends) exclude each other; they may take long, so they
    // sleep rather than spin.
    std::mutex m_readLock;
    // Guards membership of m_threads; held only to add, remove or copy the list.
    Profile::SpinLock m_threadsLock;
    std::vector<ThreadProfileData*> m_threads; // in order of creation

    u32 m_frameCount = 0;
    u32 m_targetFrame = 0;
    u8 m_paused = 0;
    u32 m_pending = 0;
    std::unique_ptr<ProfileViewerConnection> m_viewer;
};

inline ProfileScope::ProfileScope(const ProfileTag& tag, bool isMarker) : m_tagId(tag.GetId())
{
    if (ProfileManager::IsRecording())
        Begin(isMarker);
}

inline ProfileScope::ProfileScope(const ProfileTag& tag, const char* name)
    : m_tagId(tag.GetId()), m_name(name)
{
    if (ProfileManager::IsRecording())
        Begin(false);
}

inline ProfileScope::~ProfileScope()
{
    if (m_begun && !m_isMarker && ProfileManager::IsRecording())
        End();
}

#define ES_PROFILE_CONCAT2(a, b) a##b
#define ES_PROFILE_CONCAT(a, b) ES_PROFILE_CONCAT2(a, b)
// A scope named `name` from here to the end of the enclosing block.
#define PROFILE_SCOPE(name)                                                                                  \
    static ProfileTag ES_PROFILE_CONCAT(s_profileTag, __LINE__)(name, __FILE__, __LINE__);                   \
    ProfileScope ES_PROFILE_CONCAT(profileScope, __LINE__)(ES_PROFILE_CONCAT(s_profileTag, __LINE__), false)
// A single marker event named `name`.
#define PROFILE_MARKER(name)                                                                                 \
    static ProfileTag ES_PROFILE_CONCAT(s_profileTag, __LINE__)(name, __FILE__, __LINE__);                   \
    ProfileScope ES_PROFILE_CONCAT(profileScope, __LINE__)(ES_PROFILE_CONCAT(s_profileTag, __LINE__), true)
