#pragma once
// memory.ini: per pool name, swaps a debugging pool in (guard pages or statistics). The file lies
// in the executable's folder; its section "overrides" holds lines such as
//     Foo=VMOVER      guard page after each block of the pool Foo
//     Bar=VMUNDER     guard page before each block
//     Baz=INFO        statistics of every live block
//     Qux=EXCLUDE     the ALL line does not apply to Qux
//     ALL=INFO        every pool that has no line of its own
// The file is read once, on the first lookup. Callers hold the library lock.
#include "core/Types.h"

enum : u32
{
    MemVM_None = 0,
    MemVM_OverWrite = 1,
    MemVM_UnderWrite = 2,
};

struct MemIniOverride
{
    u32 vmMode;
    bool info;
};

// The override for a pool name: its own line first, then none when excluded, then the ALL line.
MemIniOverride MemIniLookup(const char* poolName);
// Forgets what was read, so that the next lookup reads the file again (tests change the folder).
void MemIniForget();

// The lines of one section of an ini file, each without surrounding blanks and NUL-terminated, the
// list ended by an empty line, as the system's profile reader gives them: at most `size` bytes
// with the terminators; lines that do not fit whole are left out, and reading stops there.
// Returns the bytes written before the final terminator; 0 when the file or section is missing.
// Allocates nothing.
u32 MemIniReadSection(const char* path, const char* section, char* out, u32 size);
