// The done marks: a command whose work stands is done, and an ending no longer undoes it. What comes
// once it is done (an ending signal, the time limit) ends the process with the command's own status:
// at once where the process ends by itself meanwhile, else at the bound, where what the done command
// has not dropped yet (the files it replaced) is said as files to remove when no longer needed, and
// left; never put back over its finished work. A command that begins anew in the same process takes
// the mark back, and a signal that came meanwhile ends the process then, as it would have.
//
// Here too the time limit's road, which ends a command not done as a signal does.
//
// Nothing here runs in a signal handler.
#include "core/NameShown.h"
#include "filesystem/OSFileEnding.h"
#include "filesystem/OSFileInternal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace OSFileEnding;

namespace
{
// What a signal that comes once a command's file was put in place for good says, once: written as
// the file is put in place (DoneAtPlacing), with the file's name.
char s_doneNotice[4 * PATH_MAX + 128];
std::atomic<size_t> s_doneNoticeSize{0};
// Set by a tool whose one command is the last it does: its done mark lasts to its end.
std::atomic<bool> s_toolEndsWithItsCommand{false};
// The status the process ends with where the bound ends it once the command is done.
std::atomic<int> s_doneStatus{0};

// The command's lines for the user (SayOnceDone), and who has them: the command while it adds one,
// the ending once it took them, else whoever takes them first.
enum WordsHolder
{
    Words_Command,
    Words_Open,
    Words_Ending,
};
char s_words[64 * 1024];
size_t s_wordsSize = 0;
size_t s_wordsLeftOut = 0;
std::atomic<int> s_wordsHolder{Words_Command};

// The command's lines, where the ending takes them before the command says them itself.
void SayTheCommandsWords()
{
    int open = Words_Open;
    if (!s_wordsHolder.compare_exchange_strong(open, Words_Ending, std::memory_order_acq_rel))
        return;
    SayBriefly(STDOUT_FILENO, s_words, s_wordsSize);
    if (s_wordsLeftOut)
    {
        char more[96];
        const int size = snprintf(more, sizeof more, "(%zu more lines not shown)\n", s_wordsLeftOut);
        SayBriefly(STDOUT_FILENO, more, size_t(std::clamp(size, 0, int(sizeof more) - 1)));
    }
}
} // namespace

namespace OSFileEnding
{
void TakeOnceDone()
{
    if (s_ending.load(std::memory_order_seq_cst) != Ending_Done)
        return;
    if (const size_t size = s_doneNoticeSize.exchange(0, std::memory_order_acq_rel))
        SayBriefly(STDERR_FILENO, s_doneNotice, size);
    EndOnceDone();
}

void EndOnceDone(const char* said)
{
    Hurry();
    if (WaitUntil([] { return s_ending.load(std::memory_order_seq_cst) != Ending_Done; }))
        return;
    // The bound is met with the command done: the process ends as the done command's. From here no
    // other thread goes on (it meets an ending begun), nor begins to drop a file kept.
    int done = Ending_Done;
    s_doneCommandEnds.store(true, std::memory_order_seq_cst);
    if (!s_ending.compare_exchange_strong(done, Ending_Ending, std::memory_order_seq_cst))
    {
        s_doneCommandEnds.store(false, std::memory_order_seq_cst);
        return;
    }
    Changed();
    ClaimWhatADoneCommandKept();
    SayTheCommandsWords();
    SayWhatIsNotSettled();
    if (said)
        SayBriefly(STDERR_FILENO, said, strlen(said));
    _exit(s_doneStatus.load());
}
} // namespace OSFileEnding

namespace OSFileDetail
{
bool DoneAtPlacing(const std::string& file)
{
    const int size =
        snprintf(s_doneNotice, sizeof s_doneNotice,
                 "'%s' was put in place whole before the signal came: it is kept, with its log.\n",
                 NameWithEscapes(file).c_str());
    s_doneNoticeSize.store(size_t(std::clamp(size, 0, int(sizeof s_doneNotice) - 1)),
                           std::memory_order_release);
    // The records say done before the command is (EndingSignalsComeTooLate).
    MarkWhatADoneCommandKept();
    int running = Ending_Running;
    if (s_ending.compare_exchange_strong(running, Ending_Done, std::memory_order_seq_cst) ||
        running == Ending_Done)
        return true;
    TakeTheDoneMarkBack();
    return false;
}

void NotDoneAtPlacing()
{
    TakeTheDoneMarkBack();
    OSFile::CommandBegins();
}
} // namespace OSFileDetail

bool OSFile::RemoveOpenTemporaries(const char* saidOnceDone)
{
    Hurry();
    int was;
    if (BeginEnding(was))
        UndoWithinTheDeadline(true);
    else if (was == Ending_Done)
    {
        EndOnceDone(saidOnceDone);
        return false;
    }
    else
        // Undone on the undoing thread of the ending begun on another (a signal's, a crash's, which
        // ends the process once it is undone; should it not, the caller does), within the bound.
        UndoWithinTheDeadline(false);
    return true;
}

void OSFile::CommandBegins()
{
    int done = Ending_Done;
    if (!s_ending.compare_exchange_strong(done, Ending_Running, std::memory_order_seq_cst))
        return;
    s_doneNoticeSize.store(0, std::memory_order_release);
    // A signal that came meanwhile, waiting for the done command's end, is taken anew and ends the
    // process as it would have (EndOnceDone).
    Changed();
}

void OSFile::CommandEnds()
{
    if (!s_toolEndsWithItsCommand.load())
        CommandBegins();
}

void OSFile::ToolEndsWithItsCommand()
{
    s_toolEndsWithItsCommand.store(true);
}

void OSFile::EndingSignalsComeTooLate(int status)
{
    s_doneStatus.store(status);
    // What the command kept is its to drop from now on, and its records say so, in one step, before
    // the command is done: an ending that comes while the mark is made undoes the command, one that
    // comes after leaves what its records call the finished command's, and a drop cut short leaves
    // no word to put it back.
    MarkWhatADoneCommandKept();
    int running = Ending_Running;
    if (!s_ending.compare_exchange_strong(running, Ending_Done, std::memory_order_seq_cst) &&
        running != Ending_Done)
    {
        // An ending has begun on another thread, which undoes the command and ends the process.
        TakeTheDoneMarkBack();
        OSFileDetail::WaitForTheEnd();
    }
    Changed();
}

void OSFile::SayOnceDone(const std::string& line)
{
    int open = Words_Open;
    if (!s_wordsHolder.compare_exchange_strong(open, Words_Command, std::memory_order_acq_rel) &&
        open == Words_Ending)
        return;
    if (s_wordsSize + line.size() + 1 <= sizeof s_words)
    {
        memcpy(s_words + s_wordsSize, line.data(), line.size());
        s_wordsSize += line.size();
        s_words[s_wordsSize++] = '\n';
    }
    else
        ++s_wordsLeftOut;
    s_wordsHolder.store(Words_Open, std::memory_order_release);
}

void OSFile::SayingItself()
{
    int open = Words_Open;
    if (!s_wordsHolder.compare_exchange_strong(open, Words_Command, std::memory_order_acq_rel) &&
        open == Words_Ending)
        // The ending says them, and ends the process.
        OSFileDetail::WaitForTheEnd();
    s_wordsSize = 0;
    s_wordsLeftOut = 0;
}
