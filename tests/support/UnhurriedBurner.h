#pragma once
// The waits of this process for a burner it starts, for tests whose subject is not one of them.
#include "pipeline/BurnerSpawn.h"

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
} // namespace test
