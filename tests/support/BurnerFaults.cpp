// The burner's test build: it fails on purpose as ES_BURNER_FAIL=MODE asks, and meets the system
// call faults a test asks of it (test::FailCallsAsAsked). The modes:
//   noconnect            never connects to the pipe
//   holdstart            before it opens the pipe, says so in ES_BURNER_SILENT and holds until the
//                        file that ES_BURNER_GO names exists; then goes on
//   silent               connects and never answers the setup
//   error                answers the setup with an error
//   says                 answers the setup with an error whose text is ES_BURNER_SAYS as it is
//                        (not shown escaped, as a peer may send it)
//   malformed            answers the setup with an error list that claims entries it does not hold
//   wrongready           answers the setup with a ready message of the wrong size
//   silentburn           answers ready, then never answers the request
//   flood, flood:N       progress messages until the other side goes, or N of them before the burn
//   errorburn            refuses the request
//   stallwrite[:N]       stops, silent, half way through writing the first (Nth) final file, after
//                        burning the ones before it
//   malformed-progress   sends a malformed progress message for each file
//   die                  ends once the first file's progress is sent
//   killed               is killed (SIGKILL) once the first file's progress is sent
//   crash:N              crashes with signal N once the first file's progress is sent (SIGSEGV by a
//                        write through a bad pointer, the others raised), which its crash handler reports
//   crash-unhandled:N    the same with no crash handler: the signal ends it
//   crash-after-result:N crashes with signal N once the result is sent, its crash handler taking 3 s
//                        longer than it would to write its report
//   failresult           gives a result that says the burn failed
//   holdbefore:N         before the Nth file, says so in ES_BURNER_SILENT and holds until the file
//                        that ES_BURNER_GO names exists; then burns on
// The silent ones end when the other side closes the pipe. Apart from the modes, a test may name a
// file in ES_BURNER_STARTED: the burner writes its process id and argument vector there as it
// starts, so the test learns of it from a file it waits for, however short the burner's life; and
// in ES_BURNER_SILENT a file the silent ones make as their silence begins.
#include "../../tools/burner/BurnerFaults.h"

#include "core/CrashHandler.h"
#include "filesystem/OSFile.h"
#include "modelfiles/PatternLoad.h"
#include "pipeline/Burner.h"
#include "pipeline/Pipeline.h"
#include "platform/NamedPipe.h"
#include "support/HeldFile.h"
#include "support/ToolRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const Source = "Burner";
std::string s_mode;

bool Asked(const char* mode)
{
    return s_mode == mode;
}

// N of a failure asked as "mode:N"; 0 when it was not asked so.
unsigned long AskedCount(const char* mode)
{
    const std::string prefix = std::string(mode) + ":";
    return s_mode.rfind(prefix, 0) == 0 ? std::strtoul(s_mode.c_str() + prefix.size(), nullptr, 10) : 0;
}

bool Send(NamedPipe& pipe, const BurnerProtocol::Bytes& bytes)
{
    return NamedPipeMsg::Send(pipe, bytes.data(), u32(bytes.size()));
}

// The little-endian bytes of a message type, for hand-made bad messages.
BurnerProtocol::Bytes TypeOnly(u32 type)
{
    return {u8(type), u8(type >> 8), u8(type >> 16), u8(type >> 24)};
}

// Said in a file the test waits for (ES_BURNER_SILENT), so that a test of the host's limit can set
// it once the silence has begun, whatever the time a loaded machine took to get here.
void SaySilenceBegun()
{
    if (const char* report = std::getenv("ES_BURNER_SILENT"); report && report[0])
        if (FILE* file = std::fopen(report, "wb"))
            std::fclose(file);
}

// Says so (SaySilenceBegun) and holds until the file ES_BURNER_GO names exists.
void HoldUntilTold()
{
    SaySilenceBegun();
    const char* go = std::getenv("ES_BURNER_GO");
    while (go && go[0] && access(go, F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Waits, silent, until the other side closes the pipe.
int StaySilent(NamedPipe& pipe)
{
    SaySilenceBegun();
    NamedPipeMsg message;
    while (NamedPipeMsg::Receive(pipe, message))
    {
    }
    return 1;
}

// Progress messages of one line each: count of them, or until a send fails when count is 0.
bool Flood(NamedPipe& pipe, unsigned long count)
{
    BurnMessageList line;
    Burner::AddInfo(line, Source, "Still burning, as asked");
    const BurnerProtocol::Bytes progress =
        BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Progress, line);
    for (unsigned long sent = 0; count == 0 || sent < count; ++sent)
        if (!Send(pipe, progress))
            return false;
    return true;
}

// Stops half way through writing the file's final form and waits, silent, as a burner that hangs
// while it writes.
int StallWriting(NamedPipe& pipe, const std::filesystem::path& source)
{
    const char* project = Pipeline::Instance().FindProject(source.string().c_str(), Pipeline::DataGeneric);
    const std::filesystem::path target =
        project ? Burner::FinalFileOf(source.string(), PatternLoad::GetExtension()) : std::string();
    if (target.empty())
        return 1;
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
    OSFileWholeWrite whole;
    const test::HeldFile file = test::OpenFile(target.string(), OSFile::Open_Write);
    if (!file || OSFile::Write(file.get(), "half", 4) != 4)
        return 1;
    return StaySilent(pipe);
}

// "pid\n" and the argument vector (its NUL-separated words) into the file ES_BURNER_STARTED names,
// whole or not at all: written beside it, then renamed onto it.
bool ReportStart()
{
    const char* report = std::getenv("ES_BURNER_STARTED");
    if (!report || !report[0])
        return true;
    const std::string text = std::to_string(getpid()) + "\n" + test::ReadProcessFile("/proc/self/cmdline");
    const std::string part = std::string(report) + ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written && std::rename(part.c_str(), report) == 0;
}
} // namespace

std::optional<int> BurnerFaults::Start()
{
    if (const char* mode = std::getenv("ES_BURNER_FAIL"))
        s_mode = mode;
    if (!ReportStart())
    {
        std::fprintf(stderr, "burner: cannot report the start to %s\n", std::getenv("ES_BURNER_STARTED"));
        return 1;
    }
    // Answers for as long as the process runs, its exit included.
    static test::CallFault* const s_callFault = new test::CallFault;
    if (!test::FailCallsAsAsked(std::getenv(test::kCallFaultVariable), *s_callFault))
    {
        std::fprintf(stderr, "burner: cannot fail the calls %s asks\n", test::kCallFaultVariable);
        return 1;
    }
    if (Asked("holdstart"))
        HoldUntilTold();
    if (Asked("noconnect"))
    {
        // Until the session ends it, however long a loaded machine takes to look at it; the
        // minutes only keep an orphan finite.
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 1;
    }
    return std::nullopt;
}

std::optional<int> BurnerFaults::AfterSetup(NamedPipe& pipe)
{
    if (Asked("silent"))
        return StaySilent(pipe);
    if (Asked("error"))
    {
        BurnMessageList list;
        Burner::AddError(list, Source, "Refusing to burn, as asked");
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, list));
        return 1;
    }
    if (Asked("says"))
    {
        const char* text = std::getenv("ES_BURNER_SAYS");
        const BurnMessageList list{BurnMessage{text ? text : "", 2}};
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, list));
        return 1;
    }
    if (Asked("malformed"))
    {
        // An error list that claims a thousand entries and holds none.
        BurnerProtocol::Bytes bad = TypeOnly(BurnerProtocol::MSG_Error);
        const u8 body[] = {0xE8, 0x03, 0, 0};
        bad.insert(bad.end(), std::begin(body), std::end(body));
        Send(pipe, bad);
        return 1;
    }
    if (Asked("wrongready"))
    {
        BurnerProtocol::Bytes bad = TypeOnly(BurnerProtocol::MSG_Ready);
        bad.push_back(0);
        Send(pipe, bad);
        return 1;
    }
    return std::nullopt;
}

std::optional<int> BurnerFaults::AfterRequest(NamedPipe& pipe)
{
    if (Asked("silentburn"))
        return StaySilent(pipe);
    if (Asked("flood"))
        return Flood(pipe, 0) ? 0 : 1;
    if (const unsigned long count = AskedCount("flood"); count && !Flood(pipe, count))
        return 1;
    return std::nullopt;
}

void BurnerFaults::CheckRequest(BurnMessageList& problems)
{
    if (Asked("errorburn") && problems.empty())
        Burner::AddError(problems, Source, "Refusing the request, as asked");
}

std::optional<int> BurnerFaults::BeforeFile(NamedPipe& pipe, unsigned long index,
                                            const std::filesystem::path& source)
{
    const unsigned long stallAt = Asked("stallwrite") ? 1 : AskedCount("stallwrite");
    if (index == stallAt)
        return StallWriting(pipe, source);
    if (index == AskedCount("holdbefore"))
        HoldUntilTold();
    return std::nullopt;
}

BurnerProtocol::Bytes BurnerFaults::Progress(BurnerProtocol::Bytes progress)
{
    if (!Asked("malformed-progress"))
        return progress;
    BurnerProtocol::Bytes bad = TypeOnly(BurnerProtocol::MSG_Progress);
    const u8 body[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'x'};
    bad.insert(bad.end(), std::begin(body), std::end(body));
    return bad;
}

void BurnerFaults::AfterProgress()
{
    if (Asked("die"))
        _exit(3);
    if (Asked("killed"))
        raise(SIGKILL);
    if (const unsigned long signal = AskedCount("crash-unhandled"))
    {
        CrashReportRemoveFilter();
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(int(signal), SIG_DFL);
        raise(int(signal));
    }
    if (const unsigned long signal = AskedCount("crash"))
    {
        if (signal == SIGSEGV)
        {
            // Through a volatile pointer, so the optimiser neither sees nor drops the bad write.
            volatile int* volatile bad = reinterpret_cast<volatile int*>(0x10);
            *bad = 1;
        }
        raise(int(signal));
    }
}

void BurnerFaults::AfterResult()
{
    if (const unsigned long signal = AskedCount("crash-after-result"))
    {
        // Longer than the client waits for a burner to end of itself.
        dbAddCrashCallback([] { std::this_thread::sleep_for(std::chrono::seconds(3)); }, 0);
        raise(int(signal));
    }
}

void BurnerFaults::Result(u32& burned, bool& succeeded)
{
    if (Asked("failresult"))
    {
        burned = 7;
        succeeded = false;
    }
}
