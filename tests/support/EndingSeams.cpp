// The ending's seams as a test program has them: each calls the hook a test set (support/EndingSeams.h).
#include "support/EndingSeams.h"

#include "filesystem/OSFileEnding.h"

#include <atomic>

namespace
{
std::atomic<void (*)(int, const char*)> s_beforeClaim{nullptr};
std::atomic<void (*)(int, const char*, bool)> s_claimTried{nullptr};
std::atomic<void (*)(int, const char*)> s_noteLocking{nullptr};
std::atomic<void (*)(int, const char*)> s_noteLocked{nullptr};

const char* NameOf(int entry)
{
    return OSFileEnding::EntryAt(entry).path;
}
} // namespace

namespace test
{
void SetEndingSeams(const EndingSeams& seams)
{
    // Four separate stores: a thread at a seam meanwhile may meet new hooks beside old ones. A
    // null member clears the hook set before.
    s_beforeClaim.store(seams.beforeClaim);
    s_claimTried.store(seams.claimTried);
    s_noteLocking.store(seams.noteLocking);
    s_noteLocked.store(seams.noteLocked);
}
} // namespace test

namespace OSFileEndingSeams
{
void BeforeClaim(int entry)
{
    // One load, so the pointer tested is the one called even if SetEndingSeams clears it in
    // between.
    if (auto hook = s_beforeClaim.load())
        hook(entry, NameOf(entry));
}

void ClaimTried(int entry, bool claimed)
{
    if (auto hook = s_claimTried.load())
        hook(entry, NameOf(entry), claimed);
}

void NoteLocking(int entry)
{
    if (auto hook = s_noteLocking.load())
        hook(entry, NameOf(entry));
}

// Runs the hook on the calling thread, so one that blocks keeps the write here with its entry
// locked.
void NoteLocked(int entry)
{
    if (auto hook = s_noteLocked.load())
        hook(entry, NameOf(entry));
}
} // namespace OSFileEndingSeams
