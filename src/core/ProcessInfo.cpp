#include "core/ProcessInfo.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{
std::string s_commandLine;
bool s_commandLineRead = false;
std::string s_commandLineOverride;
bool s_hasCommandLineOverride = false;
std::string s_folder;
std::string s_folderOverride;
bool s_hasFolderOverride = false;
} // namespace

const char* dbGetCommandLine()
{
    if (s_hasCommandLineOverride)
        return s_commandLineOverride.c_str();
    if (!s_commandLineRead)
    {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!raw.empty() && raw.back() == '\0')
            raw.pop_back();
        for (char& c : raw)
            if (c == '\0')
                c = ' ';
        s_commandLine = raw;
        s_commandLineRead = true;
    }
    return s_commandLine.c_str();
}

void dbSetCommandLineOverride(const char* commandLine)
{
    s_hasCommandLineOverride = commandLine != nullptr;
    s_commandLineOverride = commandLine ? commandLine : "";
}

const char* dbGetExecutableFolder()
{
    if (s_hasFolderOverride)
        return s_folderOverride.c_str();
    if (s_folder.empty())
    {
        char path[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        std::string exe = n > 0 ? std::string(path, size_t(n)) : std::string(".");
        size_t slash = exe.find_last_of('/');
        s_folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : exe.substr(0, slash));
    }
    return s_folder.c_str();
}

void dbSetExecutableFolderOverride(const char* folder)
{
    s_hasFolderOverride = folder != nullptr;
    s_folderOverride = folder ? folder : "";
}
