#pragma once
// Run options are read by the platform layer, which stands above core; core code asks for them
// through these hooks, which the platform layer installs when it reads the options. Without a hook
// no option is present.
#include "core/Types.h"

using RunOptionQuery = bool (*)(const char* name);
// Copies the option's value into buffer (cut at size - 1 characters); false without a value.
using RunOptionValueQuery = bool (*)(const char* name, char* buffer, u32 size);

void SetRunOptionQuery(RunOptionQuery query);
void SetRunOptionValueQuery(RunOptionValueQuery query);
// Whether the option is present, with or without a value.
bool CoreHasRunOption(const char* name);
// The option's value; false (and buffer "") when absent or without value.
bool CoreGetRunOptionString(const char* name, char* buffer, u32 size);
