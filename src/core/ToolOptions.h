#pragma once
// The command-line tools' own options start with "--"; run options, which the engine reads by name
// from the whole command line, start with one '-', and their values never with '-'. So a "--" word
// that a tool does not take is a mistake to refuse, never a run option to pass on.
#include <cstdio>
#include <cstring>
#include <string>

inline bool IsToolOption(const char* word)
{
    return word && std::strncmp(word, "--", 2) == 0;
}

// The index of the first tool option among argv[from] to argv[argc - 1], or argc when none is.
inline int FindToolOption(int argc, char* const* argv, int from)
{
    for (int i = from; i < argc; ++i)
        if (IsToolOption(argv[i]))
            return i;
    return argc;
}

// Prints "<tool>: <why>" and the usage on stderr; gives the exit status of wrong arguments, 2.
inline int UsageError(const char* tool, const std::string& why, const char* usage)
{
    std::fprintf(stderr, "%s: %s\n%s", tool, why.c_str(), usage);
    return 2;
}

// The refusal of an option the tool does not take.
inline int UnknownOption(const char* tool, const char* option, const char* usage)
{
    return UsageError(tool, std::string("unknown option '") + option + "'", usage);
}
