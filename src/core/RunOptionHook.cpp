#include "core/RunOptionHook.h"

namespace
{
RunOptionQuery s_query = nullptr;
}

void SetRunOptionQuery(RunOptionQuery query)
{
    s_query = query;
}

bool CoreHasRunOption(const char* name)
{
    return s_query && s_query(name);
}
