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

struct CommandLine
{
    char text[kCommandLineSize] = {};

    CommandLine()
    {
        int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        size_t used = 0;
        for (ssize_t n; used < sizeof text - 1 && (n = read(fd, text + used, sizeof text - 1 - used)) > 0;)
            used += size_t(n);
        close(fd);
        while (used > 0 && text[used - 1] == '\0')
            --used;
        for (size_t i = 0; i < used; ++i)
            if (text[i] == '\0')
                text[i] = ' ';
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
