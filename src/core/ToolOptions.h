#pragma once
// The command-line tools' own options start with "--"; run options, which the engine reads by name
// from the whole command line, start with one '-', and their values never with '-'. So a "--" word
// that a tool does not take is a mistake to refuse, never a run option to pass on. The word "--"
// itself ends a tool's options, as in other command-line tools: the file after it is taken as it
// is, even one whose name starts with '-'.
#include "core/NameShown.h"
#include "core/StandardDescriptors.h"
#include "core/ToolOutput.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

inline bool IsEndOfOptions(const char* word)
{
    return word && std::strcmp(word, "--") == 0;
}

inline bool IsToolOption(const char* word)
{
    return word && std::strncmp(word, "--", 2) == 0 && !IsEndOfOptions(word);
}

// The index of the first tool option among argv[from] to argv[argc - 1], or argc when none is; the
// words after a "--" are no options.
inline int FindToolOption(int argc, char* const* argv, int from)
{
    for (int i = from; i < argc && !IsEndOfOptions(argv[i]); ++i)
        if (IsToolOption(argv[i]))
            return i;
    return argc;
}

// Prints "<tool>: <why>" and the usage on stderr; gives the exit status of wrong arguments, 2.
inline int UsageError(const char* tool, const std::string& why, const char* usage)
{
    // The words given, echoed in `why`, are shown escaped: it is one line.
    std::fprintf(stderr, "%s: %s\n%s", tool, NameWithEscapes(why).c_str(), usage);
    return 2;
}

// The refusal of an option the tool does not take.
inline int UnknownOption(const char* tool, const char* option, const char* usage)
{
    return UsageError(tool, std::string("unknown option '") + option + "'", usage);
}

// The refusal of a word with one dash where the tool wants its own option or a file: the option it
// stands for when it is one of the tool's with a dash too few ("-scene"), else where run options go.
inline int OneDashWord(const char* tool, const char* word, std::initializer_list<const char*> options,
                       const char* runOptionsGoAfter, const char* usage)
{
    for (const char* option : options)
        if (std::strcmp(option + 1, word) == 0)
            return UsageError(
                tool, std::string("unknown option '") + word + "': did you mean '" + option + "'?", usage);
    return UsageError(
        tool, std::string("unknown option '") + word + "' (run options go after " + runOptionsGoAfter + ")",
        usage);
}

// Every tool opens /dev/null on each of its standard descriptors that is closed before anything
// else runs: the C library calls what .preinit_array holds before any constructor of the program or
// of its libraries, some of which open files (the ending signals' descriptor, the crash handler's
// look-ups). Only a tool's main file includes this header, so the entry is in every tool and in no
// library or test program, which may be the host of others that left theirs as they are.
namespace ToolStartDetail
{
inline void OpenStandardDescriptorsFirst(int, char**, char**)
{
    OpenStandardDescriptors();
}
[[gnu::used, gnu::section(".preinit_array")]] static void (*const s_openStandardDescriptors)(
    int, char**, char**) = &OpenStandardDescriptorsFirst;
} // namespace ToolStartDetail

// What every command-line tool does first, its standard descriptors made sure of before (above). A
// write past the file-size limit (ulimit -f) then fails "File too large" as any failed write does,
// for the tool to name the file and the cause and to remove what it began, instead of ending the
// process without a word by SIGXFSZ. A write to a pipe whose reader has gone (`| head -3`, a pager
// quit) fails "Broken pipe" instead of ending the process by SIGPIPE midway through its work: a tool
// whose work is files finishes it, one whose answer is its output says it could not give it
// (AnswerStatus). Ignored, not blocked: a blocked signal stays
// pending and ends the process once unblocked.
inline void StartTool()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    TakeToolOutput();
}
