#pragma once
// In a forked child that a test crashes while it ends as a tool does: what the crash says goes to a
// file of the test's, its records to the test's folder (and where that refuses them, to a state
// folder in it, never the runner's own), no report tool starts, and the report is written whole
// however busy the machine is.
#include "core/CrashHandler.h"
#include "core/ProcessInfo.h"
#include "support/ScopedChild.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace test
{
// The bound within which the README says a crash's report ends the process: the writer's bound
// (`writerSeconds`, CrashReportSetWriteSeconds), 2 s for the crashed process to end after it and 1 s
// more where it cannot even say so.
inline std::chrono::seconds ReportBound(int writerSeconds)
{
    return std::chrono::seconds(writerSeconds + 2 + 1);
}

inline void CrashesAsATool(const std::string& folder, const std::string& notice)
{
    EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    const int said = ::open(notice.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (said < 0 || ::dup2(said, STDERR_FILENO) < 0)
        _exit(3);
    dbSetExecutableFolderOverride(folder.c_str());
    // The crash handler finds the state folder when it is installed, after this.
    if (::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1) != 0)
        _exit(3);
    CrashReportSetToolPath("");
    CrashReportSetWriteSeconds(3600);
}
} // namespace test
