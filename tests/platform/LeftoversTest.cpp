#include "platform/Leftovers.h"

#include "support/Descriptor.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
enum class Then
{
    Exits,              // ends at once
    EndsItsFirstThread, // its first thread ends, another runs on
    Runs,               // runs on
};

// A child that tells its stamp over a pipe and then does as `then` says; one that runs on ends once
// `hold`'s write end is closed (or it is killed). Its id, its stamp in `stamp`.
pid_t StartStamped(Then then, test::Pipe& hold, std::string& stamp)
{
    test::Pipe told;
    if (!told.Open())
        return -1;
    const pid_t child = test::Fork();
    if (child == 0)
    {
        told.read.Close();
        hold.write.Close();
        const std::string own = Leftovers::Stamp();
        if (write(told.write.Get(), own.data(), own.size()) != ssize_t(own.size()))
            _exit(2);
        told.write.Close();
        if (then == Then::Exits)
            _exit(0);
        static int s_hold;
        s_hold = hold.read.Get();
        const auto waitForTheWord = [](void*) -> void*
        {
            char byte;
            (void)!read(s_hold, &byte, 1);
            _exit(0);
        };
        pthread_t other;
        // The thread alone ends, without unwinding (which the test's frames would stop).
        if (then == Then::EndsItsFirstThread && pthread_create(&other, nullptr, waitForTheWord, nullptr) == 0)
            syscall(SYS_exit, 0);
        waitForTheWord(nullptr);
    }
    told.write.Close();
    char block[256];
    ssize_t got;
    while ((got = read(told.read.Get(), block, sizeof block)) > 0)
        stamp.append(block, size_t(got));
    return child;
}

// The state of the process as its stat file tells it; 0 where it cannot be read.
char StateOf(pid_t pid)
{
    const std::string text = test::ReadProcessFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = text.rfind(')');
    return end != text.npos && end + 2 < text.size() ? text[end + 2] : 0;
}
} // namespace

// A maker that has ended is judged so though its parent has not reaped it yet (a zombie, which still
// answers to its id and keeps its start): its leftovers are the next process's to take. One whose
// first thread has ended while another runs on (which the system shows as a zombie too) runs, as
// does one that runs: theirs are passed by.
TEST(Leftovers, AMakerEndedButNotYetReapedHasEndedAndOneWhoseFirstThreadEndedRuns)
{
    test::Pipe hold;
    ASSERT_TRUE(hold.Open());
    std::string zombie, firstThreadEnded, running;
    const pid_t ended = StartStamped(Then::Exits, hold, zombie);
    test::ScopedChild ownEnded(ended);
    const pid_t partly = StartStamped(Then::EndsItsFirstThread, hold, firstThreadEnded);
    test::ScopedChild ownPartly(partly);
    const pid_t runs = StartStamped(Then::Runs, hold, running);
    test::ScopedChild ownRuns(runs);
    ASSERT_GT(ended, 0);
    ASSERT_GT(partly, 0);
    ASSERT_GT(runs, 0);
    for (const std::string* stamp : {&zombie, &firstThreadEnded, &running})
        ASSERT_EQ(Leftovers::StampLength(*stamp), stamp->size()) << *stamp;
    hold.read.Close();
    siginfo_t end{};
    ASSERT_EQ(waitid(P_PID, id_t(ended), &end, WEXITED | WNOWAIT), 0) << strerror(errno);
    ASSERT_TRUE(test::WaitFor([&] { return StateOf(partly) == 'Z'; })) << "its first thread ended";

    test::TempFolder folder;
    for (const auto& [name, stamp] :
         {std::pair{"zombie", zombie}, std::pair{"partly", firstThreadEnded}, std::pair{"running", running}})
        folder.Write(std::string(name) + "." + stamp, "x");
    DIR* dir = opendir(folder.Path().c_str());
    ASSERT_NE(dir, nullptr) << folder.Path() << ": " << strerror(errno);
    std::map<std::string, Leftovers::Maker> found;
    Leftovers::ForEachLeftover(
        dir, [](std::string_view name) { return name.find('.') + 1; },
        [&](int, const char* name, const struct stat&, Leftovers::Maker maker, bool)
        { found[std::string(name).substr(0, std::string(name).find('.'))] = maker; });
    closedir(dir);
    EXPECT_EQ(found, (std::map<std::string, Leftovers::Maker>{{"zombie", Leftovers::Maker::Ended}}));
    // None was reaped before the judging.
    EXPECT_EQ(StateOf(ended), 'Z');
    EXPECT_TRUE(ownEnded.Wait());
    hold.write.Close();
    int status = 0;
    EXPECT_TRUE(ownPartly.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(ownRuns.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A maker is asked about once a sweep, however many names carry its stamp, so that names anyone may
// have planted cost the sweep little each. Seen from outside: the maker ends, and is reaped, halfway
// through its names, and each of them is still judged as the maker was first found (running: passed
// by), none as an ended maker's.
TEST(Leftovers, AMakerIsAskedAboutOnceASweepWhateverNumberOfNamesCarryItsStamp)
{
    struct Case
    {
        const char* what;
        Then then;
        bool stampsStart; // else an earlier version's stamp: its process id alone
    };
    const Case cases[] = {
        {"a running maker", Then::Runs, true},
        {"a running maker, stamped without its start", Then::Runs, false},
        {"a maker whose first thread ended while another runs", Then::EndsItsFirstThread, true},
    };
    constexpr int kNames = 40;
    for (const Case& c : cases)
    {
        test::Pipe hold;
        ASSERT_TRUE(hold.Open());
        std::string stamp;
        const pid_t maker = StartStamped(c.then, hold, stamp);
        test::ScopedChild ownMaker(maker);
        ASSERT_GT(maker, 0) << c.what;
        ASSERT_EQ(Leftovers::StampLength(stamp), stamp.size()) << stamp;
        hold.read.Close();
        if (c.then == Then::EndsItsFirstThread)
        {
            ASSERT_TRUE(test::WaitFor([&] { return StateOf(maker) == 'Z'; })) << "its first thread ended";
        }
        if (!c.stampsStart)
            stamp = stamp.substr(0, stamp.find('.')) + stamp.substr(stamp.find('-'));
        ASSERT_EQ(Leftovers::StampLength(stamp), stamp.size()) << stamp;

        test::TempFolder folder;
        for (int i = 0; i < kNames; ++i)
            folder.Write(std::to_string(i) + "." + stamp, "x");
        DIR* dir = opendir(folder.Path().c_str());
        ASSERT_NE(dir, nullptr) << folder.Path() << ": " << strerror(errno);
        int seen = 0;
        std::string ended = "the maker was not ended";
        std::vector<std::string> found;
        Leftovers::ForEachLeftover(
            dir,
            [&](std::string_view name)
            {
                if (name[0] == '.')
                    return std::string_view::npos;
                // Ended and reaped before this name and the rest are judged.
                if (++seen == kNames / 2)
                {
                    hold.write.Close();
                    int status = 0;
                    ended = !ownMaker.Wait(status) ? "the maker could not be reaped"
                            : !(WIFEXITED(status) && WEXITSTATUS(status) == 0) ? "the maker ended otherwise"
                                                                               : "";
                }
                return name.find('.') + 1;
            },
            [&](int, const char* name, const struct stat&, Leftovers::Maker, bool)
            { found.push_back(name); });
        closedir(dir);
        EXPECT_EQ(seen, kNames) << c.what;
        EXPECT_EQ(ended, "") << c.what;
        EXPECT_EQ(found, std::vector<std::string>{}) << c.what;
    }
}
