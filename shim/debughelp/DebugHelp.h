#pragma once
// Stand-in for the platform's debug-help library: stack walks of the running process, and the
// module, function, source file and line of an address (glibc's unwinder and libdw).
// Every entry point is serialised by one lock of its own: libdw is not thread-safe.
#include <cstddef>
#include <cstdint>
#include <ucontext.h>

// Opens symbol access to the process's loaded modules. A failed attempt is repeated at the next call.
bool dhInitialize();

// Walks the calling thread's stack. out[0] lies in dhStackWalk itself, out[1] in its caller and so
// on. Each entry is a call-site address (return address less one), so that its lookup names the
// calling line and not the instruction after the call. Returns the number of frames stored.
uint32_t dhStackWalk(uintptr_t* out, uint32_t max);

// Walks the stack of a processor context taken on this thread (getcontext, or the context handed to
// a signal handler), whose frames must still be live. out[0] is the context's instruction pointer;
// the later entries are call-site addresses. Stops when the unwinder fails, at a zero address, or
// after max frames. Returns the number of frames stored; 0 when dhInitialize has not succeeded.
uint32_t dhStackWalkContext(const ucontext_t& context, uintptr_t* out, uint32_t max);

// The loaded image path of the module holding address; false when none does.
bool dhModuleFromAddr(uintptr_t address, char* path, size_t size);
// The readable name of the function holding address, without its parameter list; false when the
// address has no symbol.
bool dhSymFromAddr(uintptr_t address, char* name, size_t size);
// The source file path and line of address; false when the module has no line information for it.
bool dhLineFromAddr(uintptr_t address, char* file, size_t size, uint32_t* line);
