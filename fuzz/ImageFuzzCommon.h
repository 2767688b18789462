#pragma once
// Shared by the picture-reader targets: assertions reached from file data abort the run, and the
// bytes are read through a memory stream.
#include "core/Debug.h"
#include "filesystem/RamStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ImageFuzz
{
inline void AbortOnAssert(const char* file, u32 line, const char* expression)
{
    fprintf(stderr, "assertion reached from file data: %s:%u: %s\n", file, line, expression);
    abort();
}

inline void Prepare()
{
    static const bool s_hooked = (dbSetAssertHook(&AbortOnAssert), true);
    (void)s_hooked;
}

// A read-only stream over the input; false for inputs too large for a stream.
inline bool Attach(RamStream& stream, const uint8_t* data, size_t size)
{
    static u8 s_empty;
    if (size > 0xFFFFFFFFu)
        return false;
    return stream.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false,
                         ByteStream::Mode_Read);
}
} // namespace ImageFuzz
