#pragma once
// The ending's claim, ordered against another thread's steps by a test (support/EndingSeams.cpp,
// linked into a test program in place of the shipped no-ops). Each hook is called with the entry's
// number and the name it holds; none set, none does anything.
namespace test
{
struct EndingSeams
{
    // The ending, having waited for the entry to be unlocked, is about to claim it.
    void (*beforeClaim)(int entry, const char* name) = nullptr;
    // The ending tried to claim it.
    void (*claimTried)(int entry, const char* name, bool claimed) = nullptr;
    // A write is about to lock the entry to note the file it put at its name, and has locked it.
    void (*noteLocking)(int entry, const char* name) = nullptr;
    void (*noteLocked)(int entry, const char* name) = nullptr;
};
// Sets the hooks of this process (a forked child's, before its command begins).
void SetEndingSeams(const EndingSeams& seams);
} // namespace test
