#pragma once
// What may stand at a file's name and is no file: a pipe, a socket, a link to either.
#include "platform/WriteRight.h"
#include "support/Fork.h"

#include <cerrno>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test
{
// A socket bound at path, by a child in its folder: a socket's name is bound only where it fits
// the system's short limit, and the test's folder may lie deep.
inline bool MakeSocketAt(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return false;
    name.copy(address.sun_path, name.size());
    const pid_t child = test::Fork();
    if (child == 0)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(chdir(folder.c_str()) == 0 && fd >= 0 &&
                      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct NotAFile
{
    const char* what;
    std::function<bool(const std::string& path)> make;
};

// Each kind, made at a path; a link's target lies beside it, named after it.
inline std::vector<NotAFile> NotFiles()
{
    const auto pipe = [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; };
    const auto linked = [](std::function<bool(const std::string&)> make)
    {
        return [make](const std::string& path)
        { return make(path + ".target") && symlink((path + ".target").c_str(), path.c_str()) == 0; };
    };
    return {{"a pipe", pipe},
            {"a socket", MakeSocketAt},
            {"a link to a pipe", linked(pipe)},
            {"a link to a socket", linked(MakeSocketAt)}};
}

// What may stand at a log's name and takes no log, each with the reason the log's open gives: a
// link to the file `file`, to the folder `folder` or to nowhere, a second name of `file`, a pipe, a
// socket, a folder.
struct NotALog
{
    const char* what;
    std::function<bool(const std::string& path)> make;
    int error;
};

inline std::vector<NotALog> NotLogs(const std::string& file, const std::string& folder)
{
    const auto linkTo = [](const std::string& target)
    { return [target](const std::string& path) { return symlink(target.c_str(), path.c_str()) == 0; }; };
    return {{"a link to a file", linkTo(file), Plat::Error_Link},
            {"a link to a folder", linkTo(folder), Plat::Error_Link},
            {"a link to nowhere", linkTo(file + ".gone"), Plat::Error_Link},
            {"a second name",
             [file](const std::string& path) { return link(file.c_str(), path.c_str()) == 0; },
             Plat::Error_Link},
            {"a pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
             Plat::Error_NotRegular},
            {"a socket", MakeSocketAt, Plat::Error_NotRegular},
            {"a folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }, EISDIR}};
}
} // namespace test
