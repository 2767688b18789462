#pragma once
// A program run with its standard output where it cannot be written: a pipe whose reader has gone,
// before the program starts or once it has read the first of what the program printed (as `head -3`
// or `head -c 10` goes), or a full disk (/dev/full, where every write fails "No space left on
// device"). The pipe holds one page, so a program that prints a few pages more than the reader
// takes is still printing when the reader goes, however quick it is.
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test
{
enum class OutputEnd
{
    GoneFirst,     // a pipe whose reader has gone before the program starts
    GoneAfterRead, // a pipe whose reader goes once it has read `lines` lines, or its first 10 bytes
    FullDisk,      // /dev/full
};

struct UnwritableOutput
{
    OutputEnd end = OutputEnd::GoneFirst;
    int lines = 0;          // GoneAfterRead: the lines read before the reader goes; 0, 10 bytes
    bool stderrToo = false; // stderr goes there as well (`2>&1 | head -3`); else it is kept apart
};

inline std::string Describe(const UnwritableOutput& output)
{
    std::string text = output.end == OutputEnd::GoneFirst ? "into a pipe whose reader has gone"
                       : output.end == OutputEnd::FullDisk
                           ? "onto a full disk"
                           : "into a pipe whose reader goes after " +
                                 (output.lines ? std::to_string(output.lines) + " lines" : "10 bytes");
    return output.stderrToo ? "stdout and stderr " + text : "stdout " + text;
}

// The bytes the pipe of a run into a pipe holds.
constexpr int kSmallPipeBytes = 4096;

// The program run with its stdout as `output` says: its status; its stderr in `err` unless it went
// with stdout; in `out` what the reader read before it went. A set-up that failed gives status -1
// and says why in `err`.
inline ToolStreams RunIntoUnwritableOutput(const std::string& program, const std::vector<std::string>& args,
                                           const UnwritableOutput& output, ToolStart how = {})
{
    ToolStreams failed;
    int ends[2] = {-1, -1};
    if (output.end == OutputEnd::FullDisk)
        ends[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    else if (::pipe2(ends, O_CLOEXEC) == 0)
    {
        // A system of larger pages holds more in its smallest pipe than the tests' answers fill.
        if (const int holds = ::fcntl(ends[1], F_SETPIPE_SZ, kSmallPipeBytes); holds != kSmallPipeBytes)
        {
            failed.err = "a pipe of " + std::to_string(kSmallPipeBytes) + " bytes cannot be had: " +
                         (holds < 0 ? std::strerror(errno) : "the smallest holds " + std::to_string(holds));
            ::close(ends[0]);
            ::close(ends[1]);
            return failed;
        }
    }
    if (ends[1] < 0)
    {
        failed.err = std::string(output.end == OutputEnd::FullDisk ? "/dev/full cannot be opened: "
                                                                   : "no pipe can be had: ") +
                     std::strerror(errno);
        return failed;
    }
    if (output.end == OutputEnd::GoneFirst)
        ::close(std::exchange(ends[0], -1));
    how.apart = true;
    const int to = ends[1];
    const bool stderrToo = output.stderrToo;
    const StartedTool started = StartTool(program, args, how,
                                          [to, stderrToo]
                                          {
                                              ::dup2(to, STDOUT_FILENO);
                                              if (stderrToo)
                                                  ::dup2(to, STDERR_FILENO);
                                          });
    ::close(ends[1]);
    std::string read;
    if (ends[0] >= 0)
    {
        // As `head` reads: what comes, until it has what it wants or the program has ended.
        const auto enough = [&] {
            return output.lines ? std::count(read.begin(), read.end(), '\n') >= output.lines
                                : read.size() >= 10;
        };
        char buffer[512];
        for (ssize_t n = 0; !enough() && (n = ::read(ends[0], buffer, sizeof buffer)) != 0;)
            if (n > 0)
                read.append(buffer, size_t(n));
            else if (errno != EINTR)
                break;
        ::close(ends[0]);
    }
    ToolStreams run = FinishToolApart(started);
    run.out = read;
    return run;
}

// A tool whose answer is what it prints (`tool` is the name it says itself by) that cannot write it
// fails: into a pipe whose reader has gone, before it starts or (`large`: its answer is several times
// what the pipe holds) once the reader has its first bytes, without a word more on stderr than it
// says when its answer is written; onto a full disk, saying "<tool>: write error: No space left on
// device" besides.
inline void ExpectAnAnswerNotWrittenFails(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& tool, bool large, const ToolStart& how = {})
{
    const ToolStreams written = RunToolApart(program, args, how);
    ASSERT_EQ(written.status, 0) << tool << " " << testing::PrintToString(args) << "\n" << written.err;
    ASSERT_GT(written.out.size(), large ? size_t(4 * kSmallPipeBytes) : 0u)
        << tool << " " << testing::PrintToString(args)
        << ": the answer of a run into a pipe its reader leaves early";
    std::vector<UnwritableOutput> outputs = {{OutputEnd::GoneFirst}, {OutputEnd::FullDisk}};
    if (large)
        outputs.push_back({OutputEnd::GoneAfterRead});
    const std::string line = tool + ": write error: " + std::strerror(ENOSPC) + "\n";
    for (const UnwritableOutput& output : outputs)
    {
        const ToolStreams run = RunIntoUnwritableOutput(program, args, output, how);
        const std::string what = tool + " " + testing::PrintToString(args) + " with " + Describe(output);
        EXPECT_EQ(run.status, 1) << what << "\n" << run.err;
        std::string said = run.err;
        if (output.end == OutputEnd::FullDisk)
        {
            const size_t at = said.find(line);
            EXPECT_TRUE(at != std::string::npos && (at == 0 || said[at - 1] == '\n'))
                << what << ": no line '" << line << "' in\n"
                << said;
            if (at != std::string::npos)
                said.erase(at, line.size());
        }
        EXPECT_EQ(said, written.err) << what;
    }
}
} // namespace test
