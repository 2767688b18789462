// Provisional memory library over the C runtime: enough for the libraries to link; replaced by
// the pooled library.
#include "core/Memory.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

class MMPoolBase
{
public:
    std::string name;
};

namespace
{
MMPoolBase s_default{"Default"};
std::vector<MMPoolBase*>& Pools()
{
    static std::vector<MMPoolBase*> pools;
    return pools;
}
} // namespace

void MemInit() {}
void MemShutdown() {}
MMPoolBase* MemCreatePool(const char* name, u32, u32, u32)
{
    auto* pool = new MMPoolBase{name};
    Pools().push_back(pool);
    return pool;
}
void MemDestroyPool(MMPoolBase*) {}
void MemDestroyAllPools() {}
const char* MemGetPoolName(MMPoolBase* pool) { return pool ? pool->name.c_str() : ""; }
MMPoolBase* MemGetDefaultPool() { return &s_default; }
u32 MemGetPoolCount() { return u32(Pools().size() + 2); }
u32 MemGetPools(MMPoolBase**, u32) { return 0; }
void MemGetPoolStats(MMPoolBase*, u32* a, u32* b) { *a = *b = 0; }
void MemGetTotals(u32* a, u32* b) { *a = *b = 0; }
void MemGetBlockTotals(u32* a, u32* b) { *a = *b = 0; }
void MemGetCounters(u32* a, u32* b) { *a = *b = 0; }
void* MemPoolAlloc(MMPoolBase*, u32 size) { return malloc(size ? size : 1); }
void* MemPoolRealloc(MMPoolBase*, void* p, u32 size) { return realloc(p, size); }
void MemPoolFree(MMPoolBase*, void* p) { free(p); }
u32 MemPoolGetSize(MMPoolBase*, void* p) { return p ? u32(malloc_usable_size(p)) : 0; }
void MemPoolLock(MMPoolBase*) {}
void MemPoolUnlock(MMPoolBase*) {}
void MemPoolValidate(MMPoolBase*) {}
void MemPoolReset(MMPoolBase*) {}
void* MemAlloc(u32 size, u32) { return malloc(size ? size : 1); }
void MemFree(void* p, u32) { free(p); }
void* MemRealloc(void* p, u32 size, u32) { return realloc(p, size); }
u32 MemGetSize(void* p) { return p ? u32(malloc_usable_size(p)) : 0; }
void* MemAllocString(u32 count, u32 charSize) { return count ? malloc(size_t(count) * charSize) : nullptr; }
void MemFreeString(void* p) { free(p); }
void* MemAllocSTL(u32 count, u32 elemSize) { return count ? malloc(size_t(count) * elemSize) : nullptr; }
void MemFreeSTL(void* p) { free(p); }
void* MemMalloc(size_t size) { return malloc(size ? size : 1); }
void MemFreeC(void* p) { free(p); }
void* MemReallocC(void* p, size_t size) { return realloc(p, size); }
void* MemCalloc(size_t count, size_t size) { return calloc(count, size); }
void* MemRecalloc(void* p, size_t count, size_t size) { return realloc(p, count * size); }
size_t MemMsize(void* p) { return p ? malloc_usable_size(p) : 0; }
char* MemStrdup(const char* s) { return strdup(s); }

MemNamedPool::MemNamedPool(const char* name, u32 type, u32 sizeParam, u32 noLock)
    : m_pool(MemCreatePool(name, type, sizeParam, noLock))
{
}
MemNamedPool::MemNamedPool(const MemNamedPool& other) : m_pool(other.m_pool) {}
MemNamedPool& MemNamedPool::operator=(const MemNamedPool& other)
{
    m_pool = other.m_pool;
    return *this;
}
MemNamedPool::~MemNamedPool() = default;
void MemNamedPool::Release() {}
void MemNamedPool::LinkAfter(const MemNamedPool&) {}
