#include "core/ProcessInfo.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Static buffers only: the debug unit asks for the command line while it reports an error of the
// memory library, so nothing here may allocate.
namespace
{
// The longest command line the original platform accepts.
constexpr size_t kCommandLineSize = 32768;
constexpr size_t kFolderSize = 4096;

// The arguments joined into one Windows-style command line: an argument holding blanks or quotes
// is quoted (backslashes before a quote doubled, the quote escaped), so that parsing the text by
// the Windows rules gives the arguments back.
struct CommandLine
{
    char text[kCommandLineSize] = {};

    CommandLine()
    {
        static char raw[kCommandLineSize];
        int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        size_t rawUsed = 0;
        for (ssize_t n; rawUsed < sizeof raw - 1 && (n = read(fd, raw + rawUsed, sizeof raw - 1 - rawUsed)) > 0;)
            rawUsed += size_t(n);
        close(fd);
        while (rawUsed > 0 && raw[rawUsed - 1] == '\0')
            --rawUsed;
        raw[rawUsed] = 0;

        size_t used = 0;
        auto put = [&](char c) {
            if (used < sizeof text - 1)
                text[used++] = c;
        };
        for (size_t at = 0; at <= rawUsed && rawUsed > 0;)
        {
            const char* arg = raw + at;
            const size_t length = strlen(arg);
            if (at > 0)
                put(' ');
            const bool quote = length == 0 || strpbrk(arg, " \t\"") != nullptr;
            if (!quote)
                for (size_t i = 0; i < length; ++i)
                    put(arg[i]);
            else
            {
                put('"');
                size_t backslashes = 0;
                for (size_t i = 0; i < length; ++i)
                {
                    if (arg[i] == '\\')
                    {
                        ++backslashes;
                        continue;
                    }
                    const size_t repeat = arg[i] == '"' ? 2 * backslashes + 1 : backslashes;
                    for (size_t b = 0; b < repeat; ++b)
                        put('\\');
                    backslashes = 0;
                    put(arg[i]);
                }
                for (size_t b = 0; b < 2 * backslashes; ++b)
                    put('\\');
                put('"');
            }
            at += length + 1;
        }
        text[used] = 0;
    }
};

struct ExecutableFolder
{
    char text[kFolderSize] = {};

    ExecutableFolder()
    {
        ssize_t n = readlink("/proc/self/exe", text, sizeof text - 1);
        text[n > 0 ? n : 0] = 0;
        char* slash = strrchr(text, '/');
        if (!slash)
            strcpy(text, ".");
        else if (slash == text)
            text[1] = 0;
        else
            *slash = 0;
    }
};

char s_commandLineOverride[kCommandLineSize];
bool s_hasCommandLineOverride = false;
char s_folderOverride[kFolderSize];
bool s_hasFolderOverride = false;

void CopyCut(char* out, size_t size, const char* text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}
} // namespace

const char* dbGetCommandLine()
{
    if (s_hasCommandLineOverride)
        return s_commandLineOverride;
    static const CommandLine s_real;
    return s_real.text;
}

void dbSetCommandLineOverride(const char* commandLine)
{
    s_hasCommandLineOverride = commandLine != nullptr;
    CopyCut(s_commandLineOverride, sizeof s_commandLineOverride, commandLine ? commandLine : "");
}

const char* dbGetExecutableFolder()
{
    if (s_hasFolderOverride)
        return s_folderOverride;
    static const ExecutableFolder s_real;
    return s_real.text;
}

void dbSetExecutableFolderOverride(const char* folder)
{
    s_hasFolderOverride = folder != nullptr;
    CopyCut(s_folderOverride, sizeof s_folderOverride, folder ? folder : "");
}
