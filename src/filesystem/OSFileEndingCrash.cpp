// A crash's road through the ending: a crash that ends the process before its command is done puts
// back what the command replaced before its report, as an ending does, within the bound (its handler
// cuts the put-back short at the bound, whatever a disk does: CrashHandler.cpp); what it made besides
// stays as a crash leaves it. A command already done finishes dropping what it replaced, so that a
// finished command leaves nothing of what it kept whatever meets it after; what its bound cuts short
// is said as the done command's to remove, never to put back. Where another thread is
// undoing the command, it is given the bound to finish; a crash on the undoing thread itself (or one
// that is not done within the bound) puts back what is claimed itself.
//
// Everything here runs in the crash's signal handler.
#include "core/CrashHandler.h"
#include "filesystem/OSFileEnding.h"

#include <cerrno>
#include <sys/time.h>

using namespace OSFileEnding;

// What the crash's own calls are left once its waits end.
static_assert(kUndoingShare < int64_t(CrashReportPutBackSeconds) * 1000000000,
              "the crash's put-back leaves its own calls no share of its bound");

namespace OSFileEnding
{
void PutBackAtCrash()
{
    const int saved = errno;
    // The crash's deadline is where its handler cuts this put-back short (the alarm it set, from
    // CrashReportPutBackSeconds): every wait here for another thread ends a share before it, so that
    // no bound of the ending's can outgrow the cut, nor the cut leave a drop undone for a wait.
    itimerval cut;
    if (getitimer(ITIMER_REAL, &cut) == 0 && (cut.it_value.tv_sec > 0 || cut.it_value.tv_usec > 0))
        HurryUntil(Now() + int64_t(cut.it_value.tv_sec) * 1000000000 + int64_t(cut.it_value.tv_usec) * 1000);
    Hurry();
    if (!CommandIsDone())
    {
        PutBackWhatThisThreadHolds();
        int was;
        if (BeginEnding(was))
            UndoTheCommand(true);
        else if (was == Ending_Ending && !s_doneCommandEnds.load())
        {
            if (s_undoing.load() != ThisThread())
                WaitUntil([] { return s_undone.load(); }, kUndoingShare);
            PutBackClaimed();
        }
    }
    // Done (before the crash, or as it began): what the command replaced goes, its work stands.
    if (CommandIsDone())
        DropWhatADoneCommandKept();
    SayWhatIsNotSettled(true);
    errno = saved;
}

void SayWhatACrashLeaves()
{
    SayWhatIsNotSettled(true);
}
} // namespace OSFileEnding
