#include "core/CrashHandler.h"
#include "core/Debug.h"
#include "core/Memory.h"
#include "core/MemoryPools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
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
    }
    u32 allocations = 0;
    u32 pools = 0;
    MMPoolBase* defaultPool = nullptr;
    bool crashHandler = false;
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
    const pid_t child = fork();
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
