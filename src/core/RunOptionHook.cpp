/*
 * Forwards option lookups to two separately installed function pointers, and answers as if the
 * option were absent while the pointer is null.
 */
#include "core/RunOptionHook.h"

namespace
{
RunOptionQuery s_query = nullptr;
RunOptionValueQuery s_valueQuery = nullptr;
} // namespace

void SetRunOptionQuery(RunOptionQuery query)
{
    s_query = query;
}

void SetRunOptionValueQuery(RunOptionValueQuery query)
{
    s_valueQuery = query;
}

bool CoreHasRunOption(const char* name)
{
    return s_query && s_query(name);
}

bool CoreGetRunOptionString(const char* name, char* buffer, u32 size)
{
    if (!buffer || size == 0)
        return false;
    buffer[0] = 0;
    if (s_valueQuery && s_valueQuery(name, buffer, size))
        return true;
    // The hook may have written to the buffer before it returned false.
    buffer[0] = 0;
    return false;
}
