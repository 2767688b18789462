// Loading an event-blueprint file of 500 motions, 300 actions, 200 events and 100 conditions (and
// the same with every count doubled, four and eight times, to see whether the name lookups of the
// readers grow faster than the lists), generic and final, each beside reading the same bytes raw
// through the same memory stream. Items are the motions, actions, events and conditions of the
// file. The ratios printed last are each load over the load of half its counts: 2 when the load
// grows as its file. The same for one motion of many events, at three sizes.
#include "BenchRatios.h"
#include "core/Warehouse.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/EventTreeTestSupport.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr u32 kAnims = 50;

struct Fixture
{
    test::TreeSizes sizes;
    std::vector<u8> generic;
    std::vector<u8> final;
    u32 Items() const { return sizes.motions + sizes.actions + sizes.events + sizes.conditions; }
};

template <class Write> std::vector<u8> SaveToMemory(const RenderModel& model, Write&& write)
{
    RamStream stream;
    stream.Allocate(8 << 20, ByteStream::Mode_Write);
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        write(chunky, model);
    }
    const u8* data = static_cast<const u8*>(stream.GetBuffer());
    return std::vector<u8>(data, data + stream.GetSize());
}

// Builds the tree of the given sizes (and whatever `more` adds) once per key and keeps both forms.
template <class More>
const Fixture& Saved(std::map<u32, Fixture>& fixtures, u32 key, const test::TreeSizes& sizes, More&& more)
{
    auto found = fixtures.find(key);
    if (found != fixtures.end())
        return found->second;
    if (!Inv::Warehouse::IsInitialized())
        Inv::Warehouse::Initialize();
    Fixture& f = fixtures[key];
    f.sizes = sizes;
    Inv::Warehouse::Instance()->PushFrame("source");
    {
        auto model = test::MakeEventModel("units/bench", kAnims);
        test::BuildTree(*model, f.sizes, kAnims);
        more(*model);
        f.generic = SaveToMemory(*model, AnimTreeLoadGeneric::Write);
        f.final = SaveToMemory(*model, AnimTreeLoadFinal::Write);
    }
    Inv::Warehouse::Instance()->PopFrame();
    return f;
}

const Fixture& Shared(u32 factor)
{
    static std::map<u32, Fixture> s_fixtures;
    return Saved(s_fixtures, factor, test::TreeSizes{500 * factor, 300 * factor, 200 * factor, 100 * factor},
                 [](RenderModel&) {});
}

// One motion with `count` events (of 200 definitions), in time order or at times in no order, with
// ties: a load that orders the events as it reads them should still grow about as its file. Items
// are the events.
const Fixture& ManyEvents(u32 count, bool scattered)
{
    static std::map<u32, Fixture> s_fixtures;
    return Saved(s_fixtures, count * 2 + u32(scattered), test::TreeSizes{1, 1, 200, 0},
                 [count, scattered](RenderModel& model)
                 {
                     Motion& motion = *model.GetMotionList()->GetMotion(0);
                     const EventList& events = *model.GetEventList();
                     for (u32 k = 0; k < count; ++k)
                     {
                         const u32 tick = scattered ? (k * 7919u) % 1000u : k * 1000u / count;
                         motion.AddEvent(events.GetEvent(s32(k % 200)), 0.001f * f32(tick));
                     }
                 });
}

template <class Read> void Load(benchmark::State& state, const std::vector<u8>& file, Read&& read, u32 items)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        Inv::Warehouse::Instance()->PushFrame("load");
        auto model = test::MakeEventModel("units/bench", kAnims);
        state.ResumeTiming();
        RamStream stream;
        stream.Attach(const_cast<u8*>(file.data()), u32(file.size()), false, ByteStream::Mode_Read);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        if (!read(chunky, *model))
            state.SkipWithError("the saved file did not load");
        benchmark::DoNotOptimize(model.get());
        state.PauseTiming();
        model.reset();
        Inv::Warehouse::Instance()->PopFrame();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(items));
}

void ReadRaw(benchmark::State& state, const std::vector<u8>& file)
{
    std::vector<u8> out(file.size());
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(const_cast<u8*>(file.data()), u32(file.size()), false, ByteStream::Mode_Read);
        stream.Read(out.data(), u32(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_LoadGeneric(benchmark::State& state)
{
    const Fixture& f = Shared(u32(state.range(0)));
    Load(state, f.generic, AnimTreeLoadGeneric::Read, f.Items());
}

void BM_LoadFinal(benchmark::State& state)
{
    const Fixture& f = Shared(u32(state.range(0)));
    Load(state, f.final, AnimTreeLoadFinal::Read, f.Items());
}

void BM_ReadGenericRaw(benchmark::State& state)
{
    ReadRaw(state, Shared(u32(state.range(0))).generic);
}

void BM_ReadFinalRaw(benchmark::State& state)
{
    ReadRaw(state, Shared(u32(state.range(0))).final);
}

void BM_LoadOneMotionEvents(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    Load(state, ManyEvents(count, state.range(1) != 0).generic, AnimTreeLoadGeneric::Read, count);
}

void BM_ReadOneMotionEventsRaw(benchmark::State& state)
{
    ReadRaw(state, ManyEvents(u32(state.range(0)), state.range(1) != 0).generic);
}
} // namespace

BENCHMARK(BM_LoadGeneric)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadGenericRaw)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFinal)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFinalRaw)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMicrosecond);
// Second argument: 1 when the events are stored at times in no order.
BENCHMARK(BM_LoadOneMotionEvents)->ArgsProduct({{8000, 16000, 32000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOneMotionEventsRaw)
    ->ArgsProduct({{8000, 16000, 32000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The warehouse the fixtures started goes with the run, so that nothing registered is left over.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<BenchRatios::Pair> doublings;
    for (const char* form : {"Generic", "Final"})
        for (u32 factor = 2; factor <= 8; factor *= 2)
        {
            const std::string load = std::string("BM_Load") + form + "/";
            doublings.push_back(
                {std::string(form) + " load x" + std::to_string(factor) + " / x" + std::to_string(factor / 2),
                 load + std::to_string(factor), load + std::to_string(factor / 2)});
        }
    for (const char* order : {"/0", "/1"})
    {
        const std::string kind = order[1] == '1' ? " events in no order" : " events in time order";
        for (u32 count = 16000; count <= 32000; count *= 2)
            doublings.push_back(
                {"One motion, " + std::to_string(count) + " / " + std::to_string(count / 2) + kind,
                 "BM_LoadOneMotionEvents/" + std::to_string(count) + order,
                 "BM_LoadOneMotionEvents/" + std::to_string(count / 2) + order});
        for (u32 count = 8000; count <= 32000; count *= 2)
            doublings.push_back({"One motion, " + std::to_string(count) + kind + " / raw read",
                                 "BM_LoadOneMotionEvents/" + std::to_string(count) + order,
                                 "BM_ReadOneMotionEventsRaw/" + std::to_string(count) + order});
    }
    BenchRatios::RunAndPrint(doublings);
    benchmark::Shutdown();
    if (Inv::Warehouse::IsInitialized())
        Inv::Warehouse::Shutdown();
    return 0;
}
