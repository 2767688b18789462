#pragma once
// Run options are read by the platform layer, which stands above core; core code asks for them
// through this hook, which the platform layer installs when it reads the options. Without a hook
// no option is present.

using RunOptionQuery = bool (*)(const char* name);

void SetRunOptionQuery(RunOptionQuery query);
// Whether the option is present, with or without a value.
bool CoreHasRunOption(const char* name);
