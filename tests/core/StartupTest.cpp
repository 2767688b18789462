#include "core/CrashHandler.h"
#include "core/Debug.h"
#include "core/Memory.h"
#include "core/MemoryPools.h"
#include "support/Fork.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
int MainProgramBase(dl_phdr_info* info, size_t, void* base)
{
    *static_cast<uintptr_t*>(base) = info->dlpi_addr;
    return 1; // the first entry is the program itself
}

// Where the static object with this symbol name lies in this program as loaded (empty when the
// program's symbol table does not hold it), read from the program's own file.
std::pair<const char*, size_t> StaticObject(const char* symbol)
{
    std::pair<const char*, size_t> found(nullptr, 0);
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0)
        return found;
    void* mapped = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return found;
    const char* bytes = static_cast<const char*>(mapped);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    uintptr_t base = 0;
    dl_iterate_phdr(MainProgramBase, &base);
    for (u32 i = 0; i < header->e_shnum && !found.first; ++i)
    {
        if (sections[i].sh_type != SHT_SYMTAB)
            continue;
        const char* names = bytes + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[i].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k)
            if (ELF64_ST_TYPE(symbols[k].st_info) == STT_OBJECT &&
                !strcmp(names + symbols[k].st_name, symbol))
            {
                found = {reinterpret_cast<const char*>(base + symbols[k].st_value),
                         size_t(symbols[k].st_size)};
                break;
            }
    }
    munmap(mapped, size_t(info.st_size));
    return found;
}

// How many of the whole pages inside the object are in memory; -1 when it cannot be told.
int ResidentPages(std::pair<const char*, size_t> object)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(object.first) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(object.first) + object.second) & ~(page - 1);
    if (!object.first || end <= first)
        return -1;
    std::string resident((end - first) / page, 0);
    if (mincore(reinterpret_cast<void*>(first), end - first,
                reinterpret_cast<unsigned char*>(resident.data())) != 0)
        return -1;
    int count = 0;
    for (char c : resident)
        count += c & 1;
    return count;
}

// The symbol cache of the call-stack library (a static array in its unit's unnamed namespace).
const char* const kSymbolCache = "_ZN12_GLOBAL__N_17s_cacheE";

// What the memory library looked like when the first global of this program after the library's
// own start-up objects was built.
struct EarlyLook
{
    EarlyLook()
    {
        MemGetCounters(&allocations, nullptr);
        pools = MemGetPoolCount();
        defaultPool = MemGetDefaultPool();
        crashHandler = CrashReportFilterInstalled();
        symbolCachePages = ResidentPages(StaticObject(kSymbolCache));
    }
    u32 allocations = 0;
    u32 pools = 0;
    MMPoolBase* defaultPool = nullptr;
    bool crashHandler = false;
    // Pages of the symbol cache in memory after the library's start-up.
    int symbolCachePages = -1;
};
__attribute__((init_priority(103))) EarlyLook s_early;

// In the exit test's child: a global that frees into a pool when it is destroyed at exit.
int s_exitPipe = -1;
void* s_exitBlock = nullptr;
MMPoolBase* s_exitPool = nullptr;

void Say(const char* text)
{
    if (s_exitPipe >= 0 && write(s_exitPipe, text, strlen(text)) < 0)
        _exit(9);
}

struct FreesAtExit
{
    ~FreesAtExit()
    {
        if (!s_exitBlock)
            return;
        const u32 traps = dbGetTrapCount();
        MemPoolFree(s_exitPool, s_exitBlock);
        Say(dbGetTrapCount() == traps && MemPoolGetSize(s_exitPool, s_exitBlock) == 0 ? "global freed\n"
                                                                                      : "global trapped\n");
    }
};
FreesAtExit s_freesAtExit;

MMPoolBase* FunctionLocalPool()
{
    static MemNamedPool s_pool("ExitHandlePool");
    return s_pool;
}
} // namespace

TEST(Startup, LibraryAndCrashHandlerAreReadyBeforeOtherGlobals)
{
    EXPECT_NE(s_early.defaultPool, nullptr);
    EXPECT_EQ(s_early.defaultPool, MemGetDefaultPool());
    // No named pool exists before the other globals run: "Default" and "Strings" only.
    EXPECT_EQ(s_early.pools, 2u);
    // The crash handler was installed (test support took it out again in main).
    EXPECT_TRUE(s_early.crashHandler);
    EXPECT_FALSE(CrashReportFilterInstalled());
}

TEST(Startup, PoolsOutliveEveryGlobalThatFreesIntoThemAtExit)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = test::Fork();
    if (child == 0)
    {
        close(fds[0]);
        s_exitPipe = fds[1];
        MemSetOutputFunction(&Say);
        // A pool reached through a function-local handle (destroyed at exit before any global),
        // and one made without a handle, left for MemDestroyAllPools.
        s_exitPool = FunctionLocalPool();
        s_exitBlock = MemPoolAlloc(s_exitPool, 24);
        MMPoolBase* unhandled = MemCreatePool("ExitUnhandled", MemPool_Heap, 0, 0);
        MemPoolAlloc(unhandled, 8);
        exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // (A sanitizer's leak check may still change the exit code for blocks earlier tests left.)
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // The handle goes first and reports the block still live; the global then frees into the
    // pool, which is still there; MemDestroyAllPools comes last.
    const size_t handle = text.find("MemoryLib: (INFO) : Pool ExitHandlePool, Leaks detected (1)\n");
    const size_t global = text.find("global freed\n");
    const size_t last = text.find("MemoryLib: (INFO) : Pool ExitUnhandled, Leaks detected (1)\n");
    ASSERT_NE(handle, std::string::npos) << text;
    ASSERT_NE(global, std::string::npos) << text;
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_LT(handle, global);
    EXPECT_LT(global, last);
}

TEST(Startup, LeavesTheSymbolCacheUntouched)
{
    // With transparent huge pages always on, a write to a global beside the cache may bring in a
    // huge page that covers it.
    std::ifstream hugePages("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(hugePages, setting);
    if (setting.find("[always]") != std::string::npos)
        GTEST_SKIP() << "transparent huge pages are always on: a neighbour's write may bring the cache in";
    const std::pair<const char*, size_t> cache = StaticObject(kSymbolCache);
    ASSERT_NE(cache.first, nullptr) << "no symbol " << kSymbolCache << " in this program";
    ASSERT_GT(cache.second, size_t(1) << 20);
    // The system gives its storage zeroed, which is the empty cache: start-up clears none of it.
    EXPECT_EQ(s_early.symbolCachePages, 0);
}
