#pragma once
// The waits of this process for a burner it starts, for tests whose subject is not one of them.
#include "pipeline/BurnerLeftovers.h"
#include "pipeline/BurnerSpawn.h"
#include "support/WaitFor.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace test
{
// A time no burner needs to connect, to answer or to finish a test's burn however busy the machine
// is: the seconds of kUnhurriedSeconds (support/ToolRun.h), which the copies of the programs that
// start the burner read from their runoptions.cfg (es_unhurried_tool in cmake/Targets.cmake).
inline constexpr u32 kUnhurriedBurnerMs = 3600u * 1000u;

// Sets the connect, reply and session limits of BurnerSpawn to kUnhurriedBurnerMs. A test of one
// of them sets its own after this (0 gives the run option back).
inline void SetBurnerWaits(u32 milliseconds)
{
    BurnerSpawn::SetConnectTimeoutMs(milliseconds);
    BurnerSpawn::SetReplyTimeoutMs(milliseconds);
    BurnerSpawn::SetSessionTimeoutMs(milliseconds);
}
inline void UnhurryBurnerWaits()
{
    SetBurnerWaits(kUnhurriedBurnerMs);
}
// Gives the three limits back to the run options, for the tests after this one in the process.
inline void RestoreBurnerWaits()
{
    SetBurnerWaits(0);
}

// A test of the reply limit: the limit is met where the burner falls silent, not on the way there
// however long a loaded machine takes. Until the burner's test build says, in the file `report`
// (ES_BURNER_SILENT), that its silence has begun, the replies are waited for unhurried; from then
// on the limit is `milliseconds` (0 gives the run option back).
class ReplyLimitAtSilence
{
public:
    ReplyLimitAtSilence(std::string report, u32 milliseconds) : m_report(std::move(report))
    {
        std::remove(m_report.c_str());
        setenv("ES_BURNER_SILENT", m_report.c_str(), 1);
        BurnerSpawn::SetReplyTimeoutMs(kUnhurriedBurnerMs);
        m_lower = std::thread(
            [this, milliseconds]
            {
                while (!m_ended && !Silent())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                BurnerSpawn::SetReplyTimeoutMs(milliseconds);
            });
    }
    ~ReplyLimitAtSilence()
    {
        m_ended = true;
        m_lower.join();
        unsetenv("ES_BURNER_SILENT");
    }
    ReplyLimitAtSilence(const ReplyLimitAtSilence&) = delete;
    ReplyLimitAtSilence& operator=(const ReplyLimitAtSilence&) = delete;
    bool Silent() const { return std::filesystem::exists(m_report); }

private:
    std::string m_report;
    std::atomic<bool> m_ended{false};
    std::thread m_lower;
};

// Ends the burners this process started (the copies of the module BurnerSpawn made), so that a burn
// that waits for one returns.
inline void EndStartedBurners()
{
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error))
    {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The parent's id follows the state, after the command's name in parentheses.
        const size_t closed = line.rfind(')');
        if (closed == std::string::npos || std::atol(line.c_str() + closed + 3) != long(::getpid()))
            continue;
        std::error_code linkError;
        const std::string program =
            std::filesystem::read_symlink(it->path() / "exe", linkError).filename().string();
        if (!linkError && program.rfind(BurnerLeftovers::CopyPrefix(), 0) == 0)
            ::kill(pid_t(std::atol(pid.c_str())), SIGKILL);
    }
}

// Runs `burn`, which the limit `limit` (its name, as the test expects it said), of `limitMs`, must
// end. The limit counts from when `armed` holds (the burner's start, its silence). The test's own
// wait ends past the limit and the margin measured from the machine meanwhile (BoundMargin): the burn
// still going then is the limit broken, its burners are ended so that it returns, and the text
// returned names the limit and how late the burn was; empty where the burn ended in time.
inline std::string BurnEndedByLimit(const std::function<void()>& burn, const std::string& limit, u32 limitMs,
                                    const std::function<bool()>& armed)
{
    const BoundMargin margin;
    std::atomic<bool> done{false}, broken{false};
    std::string late;
    std::thread watch(
        [&]
        {
            WaitFor([&] { return done || armed(); });
            const auto from = std::chrono::steady_clock::now();
            while (!done)
            {
                if (!broken)
                    late = margin.Late(from, std::chrono::steady_clock::now(),
                                       std::chrono::milliseconds(limitMs));
                if (!broken && !late.empty())
                {
                    broken = true;
                    EndStartedBurners();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    burn();
    done = true;
    watch.join();
    return broken ? "the " + limit + " of " + std::to_string(limitMs) + " ms did not end the burn: it " + late
                  : std::string();
}
} // namespace test
