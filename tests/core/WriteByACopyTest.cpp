#include "core/WriteByACopy.h"

#include "support/Descriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace
{
int64_t Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the pipe holds once every writer has closed its end; "<no end>" where none came within a
// minute (a copy still holding the end open).
std::string ReadToTheEnd(int fd)
{
    std::string got;
    char buffer[4096];
    for (;;)
    {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, 60000);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return got + "<no end>";
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return got;
        got.append(buffer, size_t(n));
    }
}
} // namespace

TEST(WriteByACopy, WritesTheTextWholeBeforeItReturns)
{
    struct Row
    {
        size_t size;
        bool untilDone;
    };
    // Short lines, and a text longer than one copy writes at a time.
    for (const Row row : {Row{12, false}, Row{12, true}, Row{40000, false}, Row{40000, true}})
    {
        const std::string how =
            std::to_string(row.size) + (row.untilDone ? " until done" : " within a minute");
        test::Pipe pipe;
        ASSERT_TRUE(pipe.Open(O_CLOEXEC)) << how;
        std::string text(row.size, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + i % 26);
        const int64_t until = row.untilDone ? WriteByACopy::kUntilDone : Now() + 60 * int64_t(1000000000);
        EXPECT_TRUE(WriteByACopy::Write(pipe.write.Get(), text.data(), text.size(), until)) << how;
        ASSERT_TRUE(pipe.write.Close()) << how;
        EXPECT_EQ(ReadToTheEnd(pipe.read.Get()), text) << how;
    }
}

TEST(WriteByACopy, AnOutputThatTakesNothingIsLeftAtItsMomentAndItsCopyEndsWithIt)
{
    test::Pipe pipe;
    ASSERT_TRUE(pipe.Open(O_CLOEXEC));
    // The pipe full: nothing more goes in until its reader reads, which it does only afterwards.
    const int capacity = fcntl(pipe.write.Get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string filling(size_t(capacity), 'f');
    ASSERT_EQ(write(pipe.write.Get(), filling.data(), filling.size()), ssize_t(filling.size()));
    // Each of more lines than the copies have rooms, none of which the pipe takes: every call returns.
    for (int line = 0; line < 6; ++line)
    {
        const std::string text = "line " + std::to_string(line) + "\n";
        EXPECT_FALSE(WriteByACopy::Write(pipe.write.Get(), text.data(), text.size(), Now() + 50000000))
            << line;
    }
    // No copy holds the pipe open any longer: its end comes once the test's own end is closed. A copy
    // ended while its write waited may still put its line in as the reader makes room (the system
    // looks for room before it looks at the signal), but only whole.
    ASSERT_TRUE(pipe.write.Close());
    const std::string got = ReadToTheEnd(pipe.read.Get());
    ASSERT_EQ(got.substr(0, filling.size()), filling);
    std::string rest = got.substr(filling.size());
    for (int line = 0; line < 6 && !rest.empty(); ++line)
    {
        const std::string text = "line " + std::to_string(line) + "\n";
        if (rest.starts_with(text))
            rest.erase(0, text.size());
    }
    EXPECT_EQ(rest, "");
}
