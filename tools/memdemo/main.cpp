// Allocates through several named pools of the memory library and prints its pool report: every
// pool with its kind, bytes and blocks, the totals, the counters, and the leak reports of the
// pools as they go.
#include "core/Memory.h"
#include "core/MemoryPools.h"
#include "core/ToolOptions.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// The kind comes from the pool's tag alone, and a tag without a case here prints as "?".
const char* KindOf(MMPoolBase* pool)
{
    switch (MMPoolBase::PeekTag(pool))
    {
    case MMPoolTag_Heap:
        return "heap";
    case MMPoolTag_Small:
        return "small";
    case MMPoolTag_Region:
        return "region";
    case MMPoolTag_Tracking:
        return "tracking";
    case MMPoolTag_VM:
        return "guard";
    case MMPoolTag_Info:
        return "statistics";
    default:
        return "?";
    }
}

void PrintReport()
{
    // The array size and the limit passed to MemGetPools must stay equal, and the returned count
    // bounds the loop.
    MMPoolBase* pools[128];
    const u32 count = MemGetPools(pools, 128);
    printf("%-20s %-10s %12s %12s %8s %8s\n", "pool", "kind", "bytes", "max bytes", "blocks", "max");
    for (u32 i = 0; i < count; ++i)
    {
        u32 bytes = 0, maxBytes = 0;
        MemGetPoolStats(pools[i], &bytes, &maxBytes);
        // The block counts are read from the pool object itself, so the library lock is held
        // around the pair and released before printing.
        MemLockLibrary();
        const u32 blocks = pools[i]->GetBlockCount();
        const u32 maxBlocks = pools[i]->GetMaxBlockCount();
        MemUnlockLibrary();
        printf("%-20s %-10s %12u %12u %8u %8u\n", MemGetPoolName(pools[i]), KindOf(pools[i]), bytes, maxBytes,
               blocks, maxBlocks);
    }
    u32 bytes = 0, maxBytes = 0, blocks = 0, maxBlocks = 0, allocations = 0, allocated = 0;
    MemGetTotals(&bytes, &maxBytes);
    MemGetBlockTotals(&blocks, &maxBlocks);
    MemGetCounters(&allocations, &allocated);
    printf("%-20s %-10s %12u %12u %8u %8u\n", "total", "", bytes, maxBytes, blocks, maxBlocks);
    printf("%u pools; %u allocations of %u bytes since start-up\n\n", MemGetPoolCount(), allocations,
           allocated);
}
} // namespace

int main()
{
    StartTool();
    printf("memdemo: the memory library's named pools\n\n");
    MemNamedPool images("Image");
    MemNamedPool nodes("InvNodes", MemPool_Small);
    MemNamedPool messages("W32ThreadMsg");
    MemNamedPool tracked("FXHandles", MemPool_Tracking);

    // Pixel arrays, nodes, messages and handle counts of different sizes and lifetimes.
    std::vector<void*> pixels, nodeBlocks;
    // The multiplication binds before the shift, so sizes cycle through 16384, 32768, 65536 and
    // 131072 bytes: four blocks of each, 983040 bytes in all.
    for (u32 i = 0; i < 16; ++i)
        pixels.push_back(MemPoolAlloc(images, 64 * 64 * 4 << (i % 4)));
    for (u32 i = 0; i < 2000; ++i)
        nodeBlocks.push_back(MemPoolAlloc(nodes, 48));
    void* message = MemPoolAlloc(messages, 200);
    // The result replaces the old pointer because a resize may move the block; the later free must
    // use the new one.
    message = MemPoolRealloc(messages, message, 1000);
    void* handles[3] = {MemPoolAlloc(tracked, 1), MemPoolAlloc(tracked, 1), MemPoolAlloc(tracked, 1)};
    // These two blocks name no pool, and each goes back through its own release call, MemFreeC or
    // MemFreeString.
    char* name = MemStrdup("textures/terrain/grass");
    void* text = MemAllocString(32, 2);

    // Even indexes are freed, so 1000 of the 2000 nodes stay allocated and current use differs
    // from the peak. The freed pointers stay in the vector and must not be used again.
    for (u32 i = 0; i < nodeBlocks.size(); i += 2)
        MemPoolFree(nodes, nodeBlocks[i]);
    MemPoolFree(tracked, handles[0]);
    // The report comes before the pixels and message are freed, so they still count as live.
    PrintReport();

    for (void* p : pixels)
        MemPoolFree(images, p);
    MemPoolFree(messages, message);
    MemFreeC(name);
    MemFreeString(text);
    printf("Pools going, with their leak reports (the nodes and two handles are kept on purpose):\n");
    // Flushing first keeps this heading ahead of what is written to stderr while the pools go.
    fflush(stdout);
    MemDestroyAllPools();
    fflush(stderr);
    return AnswerStatus("memdemo", 0);
}
