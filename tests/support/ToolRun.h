#pragma once
// Runs a program of the build as a user would and collects what it prints and its exit status.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace test
{
struct ToolRun
{
    int status = -1;    // the exit status, -1 when the program did not exit normally
    std::string output; // stdout and stderr together
};

// program: a path from the build; args: trusted test text, passed through the shell.
inline ToolRun RunTool(const std::string& program, const std::string& args)
{
    ToolRun run;
    const std::string command = program + " " + args + " 2>&1";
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
} // namespace test
