#pragma once
// Runs a program of the build as a user would and collects what it prints and its exit status.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace test
{
struct ToolRun
{
    int status = -1;    // the exit status, -1 when the program did not exit normally
    std::string output; // stdout and stderr together
};

// A file of /proc read with plain reads: its process may end while it is read, which a file
// stream reports by throwing. What could not be read is left out.
inline std::string ReadProcessFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

// Runs a shell command line and collects its stdout and exit status.
inline ToolRun RunShell(const std::string& command)
{
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// program: a path from the build; args: trusted test text, passed through the shell.
inline ToolRun RunTool(const std::string& program, const std::string& args)
{
    return RunShell(program + " " + args + " 2>&1");
}

struct ToolStreams
{
    int status = -1; // as ToolRun::status
    std::string out; // stdout
    std::string err; // stderr
};

// As RunTool, with what the program printed on stdout and on stderr apart.
inline ToolStreams RunToolApart(const std::string& program, const std::string& args)
{
    ToolStreams run;
    char errName[] = "/tmp/es_tool_stderr_XXXXXX";
    const int errFile = ::mkstemp(errName);
    if (errFile < 0)
        return run;
    ::close(errFile);
    const ToolRun outOnly = RunShell(program + " " + args + " 2>" + errName);
    run.status = outOnly.status;
    run.out = outOnly.output;
    std::ifstream in(errName, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(errName);
    return run;
}
} // namespace test
