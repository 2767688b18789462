#pragma once
// The waits of this process for a burner it starts, for tests whose subject is not one of them.
#include "pipeline/BurnerSpawn.h"
#include "support/WaitFor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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
} // namespace test
