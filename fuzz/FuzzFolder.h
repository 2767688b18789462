#pragma once
// A private folder of the fuzz run's own under TMPDIR, made at the first call and removed when the
// run ends (libFuzzer ends a run by exit()). A run that cannot make it aborts naming it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace FuzzFolder
{
inline const std::string& Path(const char* name)
{
    static const std::string folder = [name]
    {
        std::error_code error;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        std::string pattern = (error ? std::string("/tmp") : temp.string()) + "/" + name + ".XXXXXX";
        if (!mkdtemp(pattern.data()))
        {
            std::perror(pattern.c_str());
            std::abort();
        }
        return pattern;
    }();
    // Registered once the name is made, so that the folder goes before its name does.
    static const bool removed = std::atexit(
                                    []
                                    {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(folder, ignored);
                                    }) == 0;
    (void)removed;
    return folder;
}
} // namespace FuzzFolder
