#include "debughelp/DebugHelp.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>
#include <unwind.h>

namespace
{
std::mutex s_lock;
Dwfl* s_dwfl = nullptr;
bool s_stateAttached = false;
char* s_debugInfoPath = nullptr;
const Dwfl_Callbacks s_callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                    &s_debugInfoPath};

// The one context being walked and its thread; set under s_lock for the length of one walk.
const ucontext_t* s_walkContext = nullptr;
pid_t s_walkThread = 0;

void CopyText(char* out, size_t size, const char* text)
{
    if (size == 0)
        return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}

// Load biases of the objects reported so far; an object is reported once.
constexpr uint32_t kMaxObjects = 1024;
uintptr_t s_reported[kMaxObjects];
uint32_t s_reportedCount = 0;

// Reports one object of the loader's list with its file and load bias. The loader's list rather than
// /proc/self/maps: the maps also show libdw's own private mappings of the files it reads, which
// would pass for modules.
int ReportObject(dl_phdr_info* info, size_t, void*)
{
    for (uint32_t i = 0; i < s_reportedCount; ++i)
        if (s_reported[i] == info->dlpi_addr)
            return 0;
    char path[PATH_MAX];
    const char* name = info->dlpi_name;
    if (!name || !*name)
    {
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0)
            return 0;
        path[n] = 0;
        name = path;
    }
    // The vdso and anything else without a file on disk stay unknown.
    if (name[0] != '/' || s_reportedCount == kMaxObjects)
        return 0;
    if (dwfl_report_elf(s_dwfl, name, name, -1, info->dlpi_addr, true))
        s_reported[s_reportedCount++] = info->dlpi_addr;
    return 0;
}

// Adds the objects loaded since the last report; those known stay as they are. Lock held.
bool ReportModules()
{
    dwfl_report_begin_add(s_dwfl);
    dl_iterate_phdr(&ReportObject, nullptr);
    return dwfl_report_end(s_dwfl, nullptr, nullptr) == 0 && s_reportedCount > 0;
}

// Lock held. A miss looks for objects loaded since: the address may lie in one of them.
Dwfl_Module* FindModule(uintptr_t address)
{
    if (!s_dwfl || address == 0)
        return nullptr;
    Dwfl_Module* module = dwfl_addrmodule(s_dwfl, address);
    if (!module && ReportModules())
        module = dwfl_addrmodule(s_dwfl, address);
    return module;
}

// "ns::Type::Fn(int) const [clone .cold]" becomes "ns::Type::Fn"; a name without a trailing
// parameter list ("(anonymous namespace)::s_table") stays as it is.
void StripParameters(char* name)
{
    if (char* clone = strstr(name, " [clone "))
        *clone = 0;
    static const char* const kQualifiers[] = {" const", " volatile", " &&", " &", " noexcept"};
    size_t end = strlen(name);
    for (bool again = true; again;)
    {
        again = false;
        for (const char* q : kQualifiers)
        {
            size_t length = strlen(q);
            if (end >= length && memcmp(name + end - length, q, length) == 0)
            {
                end -= length;
                again = true;
            }
        }
    }
    if (end == 0 || name[end - 1] != ')')
        return;
    int depth = 0;
    for (size_t i = end; i-- > 0;)
    {
        if (name[i] == ')')
            ++depth;
        else if (name[i] == '(' && --depth == 0)
        {
            if (i > 0)
                name[i] = 0;
            return;
        }
    }
}

// Thread callbacks that let libdw unwind a context of this very process: registers come from the
// context, stack words are read with process_vm_readv so that a wild address fails instead of faulting.
pid_t NextThread(Dwfl*, void*, void** threadArg)
{
    if (*threadArg || !s_walkContext)
        return 0;
    *threadArg = const_cast<ucontext_t*>(s_walkContext);
    return s_walkThread;
}

bool GetThread(Dwfl*, pid_t tid, void*, void** threadArg)
{
    if (tid != s_walkThread || !s_walkContext)
        return false;
    *threadArg = const_cast<ucontext_t*>(s_walkContext);
    return true;
}

bool ReadMemory(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void*)
{
    iovec local = {result, sizeof *result};
    iovec remote = {reinterpret_cast<void*>(address), sizeof *result};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(sizeof *result);
}

bool SetInitialRegisters(Dwfl_Thread* thread, void* threadArg)
{
#if defined(__x86_64__)
    const greg_t* g = static_cast<const ucontext_t*>(threadArg)->uc_mcontext.gregs;
    // DWARF register numbers of x86-64: rax rdx rcx rbx rsi rdi rbp rsp r8-r15, then the return address.
    const Dwarf_Word regs[17] = {Dwarf_Word(g[REG_RAX]), Dwarf_Word(g[REG_RDX]), Dwarf_Word(g[REG_RCX]),
                                 Dwarf_Word(g[REG_RBX]), Dwarf_Word(g[REG_RSI]), Dwarf_Word(g[REG_RDI]),
                                 Dwarf_Word(g[REG_RBP]), Dwarf_Word(g[REG_RSP]), Dwarf_Word(g[REG_R8]),
                                 Dwarf_Word(g[REG_R9]),  Dwarf_Word(g[REG_R10]), Dwarf_Word(g[REG_R11]),
                                 Dwarf_Word(g[REG_R12]), Dwarf_Word(g[REG_R13]), Dwarf_Word(g[REG_R14]),
                                 Dwarf_Word(g[REG_R15]), Dwarf_Word(g[REG_RIP])};
    if (!dwfl_thread_state_registers(thread, 0, 17, regs))
        return false;
    dwfl_thread_state_register_pc(thread, Dwarf_Word(g[REG_RIP]));
    return true;
#else
    (void)thread;
    (void)threadArg;
    return false;
#endif
}

const Dwfl_Thread_Callbacks s_threadCallbacks = {NextThread,          GetThread, ReadMemory,
                                                 SetInitialRegisters, nullptr,   nullptr};

struct Walk
{
    uintptr_t* out;
    uint32_t max;
    uint32_t count;
};

int OnFrame(Dwfl_Frame* frame, void* arg)
{
    Walk& walk = *static_cast<Walk*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation) || pc == 0)
        return DWARF_CB_ABORT;
    walk.out[walk.count++] = activation ? pc : pc - 1;
    return walk.count < walk.max ? DWARF_CB_OK : DWARF_CB_ABORT;
}
// The first frame lies in dhStackWalk, the function that called the unwinder.
_Unwind_Reason_Code OnUnwindFrame(_Unwind_Context* context, void* arg)
{
    Walk& walk = *static_cast<Walk*>(arg);
    int beforeInstruction = 0;
    uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (ip == 0)
        return _URC_END_OF_STACK;
    walk.out[walk.count++] = beforeInstruction ? ip : ip - 1;
    return walk.count < walk.max ? _URC_NO_REASON : _URC_END_OF_STACK;
}
} // namespace

bool dhInitialize()
{
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_dwfl)
        return true;
    s_dwfl = dwfl_begin(&s_callbacks);
    if (!s_dwfl)
        return false;
    if (!ReportModules())
    {
        dwfl_end(s_dwfl);
        s_dwfl = nullptr;
        s_reportedCount = 0;
        return false;
    }
    return true;
}

__attribute__((noinline)) uint32_t dhStackWalk(uintptr_t* out, uint32_t max)
{
    // The unwinder of the C++ runtime directly: it is fast (cached unwind tables) and, unlike
    // backtrace(), no sanitizer interposes a frame of its own.
    Walk walk = {out, out ? max : 0, 0};
    if (walk.max > 0)
        _Unwind_Backtrace(&OnUnwindFrame, &walk);
    asm volatile("" ::: "memory"); // keeps the walk from becoming a tail call
    return walk.count;
}

uint32_t dhStackWalkContext(const ucontext_t& context, uintptr_t* out, uint32_t max)
{
    if (!out || max == 0)
        return 0;
    std::lock_guard<std::mutex> lock(s_lock);
    if (!s_dwfl)
        return 0;
    if (!s_stateAttached)
        s_stateAttached = dwfl_attach_state(s_dwfl, nullptr, getpid(), &s_threadCallbacks, nullptr);
    if (!s_stateAttached)
        return 0;
    s_walkContext = &context;
    s_walkThread = gettid();
    Walk walk = {out, max, 0};
    dwfl_getthread_frames(s_dwfl, s_walkThread, OnFrame, &walk);
    s_walkContext = nullptr;
    s_walkThread = 0;
    return walk.count;
}

bool dhModuleFromAddr(uintptr_t address, char* path, size_t size)
{
    CopyText(path, size, "");
    std::lock_guard<std::mutex> lock(s_lock);
    Dwfl_Module* module = FindModule(address);
    if (!module)
        return false;
    const char* name =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!name || !*name)
        return false;
    CopyText(path, size, name);
    return true;
}

bool dhSymFromAddr(uintptr_t address, char* name, size_t size)
{
    CopyText(name, size, "");
    std::lock_guard<std::mutex> lock(s_lock);
    Dwfl_Module* module = FindModule(address);
    const char* symbol = module ? dwfl_module_addrname(module, address) : nullptr;
    if (!symbol || !*symbol)
        return false;
    int status = 0;
    char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (readable && status == 0)
    {
        StripParameters(readable);
        CopyText(name, size, readable);
    }
    else
        CopyText(name, size, symbol);
    free(readable);
    return true;
}

bool dhLineFromAddr(uintptr_t address, char* file, size_t size, uint32_t* line)
{
    CopyText(file, size, "");
    if (line)
        *line = 0;
    std::lock_guard<std::mutex> lock(s_lock);
    Dwfl_Module* module = FindModule(address);
    Dwfl_Line* entry = module ? dwfl_module_getsrc(module, address) : nullptr;
    int number = 0;
    const char* source = entry ? dwfl_lineinfo(entry, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
    if (!source || !*source)
        return false;
    CopyText(file, size, source);
    if (line)
        *line = number > 0 ? uint32_t(number) : 0;
    return true;
}
