// The cost of a profile scope with recording off and on, beside the obvious alternative of one
// vector of events behind a mutex, and the throughput of serialising a capture.
#include "core/Memory.h"
#include "core/Profile.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

namespace
{
// Often enough that neither side grows without bound; the clearing is part of the measured cost.
constexpr int64_t ClearInterval = 16384;

// A function-local static is built once, even when several benchmark threads arrive together, so
// all of them record under the same tag.
ProfileTag& BenchTag()
{
    static ProfileTag s_tag("Bench", __FILE__, __LINE__);
    return s_tag;
}

void BM_ScopeRecordingOff(benchmark::State& state)
{
    // Set here so that the result doesn't depend on what ran before.
    ProfileManager::SetRecording(false);
    const ProfileTag& tag = BenchTag();
    for (auto _ : state)
    {
        ProfileScope scope(tag);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScopeRecording(benchmark::State& state)
{
    ProfileManager* manager = ProfileManager::Get();
    const ProfileTag& tag = BenchTag();
    // The library holds the threads together at the start and end of the timed loop, so none
    // switches recording off while another is still measuring.
    ProfileManager::SetRecording(true);
    int64_t n = 0;
    for (auto _ : state)
    {
        {
            ProfileScope scope(tag);
            benchmark::ClobberMemory();
        }
        // Thread 0 alone clears, after the inner block has ended its own scope, and counts only
        // its own iterations.
        if (state.thread_index() == 0 && ++n % ClearInterval == 0)
            manager->ClearEvents();
    }
    ProfileManager::SetRecording(false);
    if (state.thread_index() == 0)
        manager->ClearEvents();
    state.SetItemsProcessed(state.iterations());
}

// The reference: every thread appends to one shared vector under a mutex.
struct LockedEvent
{
    u64 time;
    uintptr_t tagId;
    u32 type;
    u32 counters[4];
    const char* name;
    u8 ownsName;
};
// Guards s_lockedEvents while the timed loop runs; the reserve before it and the last clear after
// it happen when no thread is appending.
std::mutex s_lockedMutex;
std::vector<LockedEvent> s_lockedEvents;

void AppendLocked(uintptr_t tagId, u32 type)
{
    LockedEvent event{0, tagId, type, {0, 0, 0, 0}, nullptr, 0};
    // Fills the first two of the four counters; the others stay 0 but are still copied with the
    // event.
    MemGetCounters(&event.counters[0], &event.counters[1]);
    // Taken before the lock, so the critical section is only the append. Events can therefore be
    // stored out of time order: a thread that read 100 may append after one that read 101.
    event.time = Profile::ReadSystemCounter();
    std::lock_guard<std::mutex> guard(s_lockedMutex);
    s_lockedEvents.push_back(event);
}

void BM_ScopeLockedVector(benchmark::State& state)
{
    if (state.thread_index() == 0)
        s_lockedEvents.reserve(10000);
    const uintptr_t tagId = BenchTag().GetId();
    int64_t n = 0;
    for (auto _ : state)
    {
        // Two appends, type 0 and type 1, stand for the begin and end of one scope, so an
        // iteration compares with one ProfileScope.
        AppendLocked(tagId, 0);
        benchmark::ClobberMemory();
        AppendLocked(tagId, 1);
        if (state.thread_index() == 0 && ++n % ClearInterval == 0)
        {
            std::lock_guard<std::mutex> guard(s_lockedMutex);
            // Clearing keeps the capacity. With one thread 32768 events gather between clears, so
            // the vector outgrows its first 10000 early on and then stops reallocating.
            s_lockedEvents.clear();
        }
    }
    if (state.thread_index() == 0)
        s_lockedEvents.clear();
    state.SetItemsProcessed(state.iterations());
}

// Serialising 100000 events of 16 tags, one begin in eight named.
void BM_WriteCapture(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the 16 tags are built on the first call only.
    static std::vector<ProfileTag*> s_tags;
    if (s_tags.empty())
        for (int i = 0; i < 16; ++i)
            s_tags.push_back(new ProfileTag(("Tag" + std::to_string(i)).c_str(), __FILE__, u32(i)));
    ProfileManager* manager = ProfileManager::Get();
    std::vector<u8> bytes;
    bytes.reserve(4 << 20);
    const char* names[] = {"texture.tga", "model,lod0", "shader"};
    for (auto _ : state)
    {
        state.PauseTiming();
        ProfileManager::SetRecording(true);
        for (int i = 0; i < 50000; ++i)
        {
            const ProfileTag& tag = *s_tags[size_t(i) % s_tags.size()];
            // Each scope is the whole body of its branch, so it ends at once and scopes never
            // nest: 50000 of them give 100000 events. For i = 24 the tag is number 8 and the name
            // is names[3 % 3], the first.
            if (i % 8 == 0)
                ProfileScope scope(tag, names[size_t(i / 8) % 3]);
            else
                ProfileScope scope(tag);
        }
        ProfileManager::SetRecording(false);
        // Keeps the reserved capacity, so the timed part needn't grow the buffer again.
        bytes.clear();
        state.ResumeTiming();
        manager->WriteCapture(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    // Takes the size of the last capture as the size of each one.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
} // namespace

BENCHMARK(BM_ScopeRecordingOff);
BENCHMARK(BM_ScopeRecording)->Threads(1)->Threads(4);
BENCHMARK(BM_ScopeLockedVector)->Threads(1)->Threads(4);
BENCHMARK(BM_WriteCapture)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
