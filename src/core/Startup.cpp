// The start-up construction of the library's own globals and their order at exit. The crash
// handler comes first and goes last; the memory library comes next, so that MemDestroyAllPools
// runs after every other global (and every function-local pool handle) is gone: pools outlive
// whatever frees into them.
#include "core/CallStack.h"
#include "core/CrashHandler.h"
#include "core/Memory.h"

// Read by MemInit, so that this unit is linked into every program.
extern const bool g_startupLinked = true;

namespace
{
struct CrashHandlerObject
{
    // The symbol cache needs no reset here: the system gives its storage zeroed, which is the
    // reset state, and clearing it would touch every one of its pages at every start.
    CrashHandlerObject()
    {
#if !defined(ES_FUZZING)
        // Fuzz targets leave crashes to the fuzzer, which keeps the input that caused them.
        CrashReportInstallFilter();
#endif
    }
    ~CrashHandlerObject()
    {
        CrashReportExit();
    }
};

struct MemoryLibraryObject
{
    MemoryLibraryObject() { MemInit(); }
    ~MemoryLibraryObject() { MemDestroyAllPools(); }
};

__attribute__((init_priority(101))) CrashHandlerObject s_crashHandler;
__attribute__((init_priority(102))) MemoryLibraryObject s_memoryLibrary;
} // namespace
