// The report tool the crash handler starts: collects the error log, the dump and the other
// attached files with the messages into a report folder, and prints where.
//
//   bugreport <pid> <executable> <title> [-i info] [-v text] [-l text] [-c bugreport.ini] [-m]
//             [-t message]... [-f file | -fd file]...
//
// -fd files are moved into the report (the crash handler's own files), -f files copied.
#include "core/MakeFolder.h"
#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/ToolOptions.h"
#include "core/UserStateFolder.h"
#include "filesystem/OSFile.h"
#include "platform/Leftovers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The folder of reports, in the working folder.
const char* const kReports = "BugReports";

struct Attachment
{
    std::string path;
    bool move;
};

struct Report
{
    std::string pid, executable, title, info, text1, text2, config;
    bool manual = false; // -m: started at exit rather than by a crash
    std::vector<std::string> messages;
    std::vector<Attachment> files;
};

const char* const kUsage = "usage: bugreport <pid> <executable> <title> [-i info] [-v text] [-l text] "
                           "[-c ini] [-m] [-t message]... [-f file | -fd file]...\n";

int Usage(const char* why)
{
    // The words given, echoed in `why`, shown escaped.
    std::fprintf(stderr, "bugreport: %s\n%s", NameWithEscapes(why).c_str(), kUsage);
    return 2;
}

int Help()
{
    std::fputs(kUsage, stdout);
    std::fputs("The report tool that the crash handler starts: collects the error log, the dump and the\n"
               "other files with the messages into BugReports/<exe>_<pid>_<time>/ and prints where.\n"
               "  -m         started at the program's exit rather than by a crash\n"
               "  -t message a message for the report\n"
               "  -f file    a file copied into the report; -fd file: moved into it\n",
               stdout);
    return AnswerStatus("bugreport", 0);
}

// False (with a message) for an unknown option or one missing its value.
bool Parse(int argc, char** argv, Report& r, std::string& error)
{
    r.pid = argv[1];
    r.executable = argv[2];
    r.title = argv[3];
    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "-m")
        {
            r.manual = true;
            continue;
        }
        if (IsToolOption(option.c_str()) || IsEndOfOptions(option.c_str()))
        {
            error = "unknown option '" + option + "'";
            return false;
        }
        if (i + 1 >= argc)
        {
            error = "option '" + option + "' needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (option == "-i")
            r.info = value;
        else if (option == "-v")
            r.text1 = value;
        else if (option == "-l")
            r.text2 = value;
        else if (option == "-c")
            r.config = value;
        else if (option == "-t")
            r.messages.push_back(value);
        else if (option == "-f" || option == "-fd")
            r.files.push_back({value, option == "-fd"});
        else
        {
            error = "unknown option '" + option + "'";
            return false;
        }
    }
    return true;
}

// A folder name from outside text: only letters, digits, '.', '-' and '_' are kept.
std::string Safe(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return out.empty() ? "unknown" : out.substr(0, 64);
}

std::error_code Errno()
{
    return std::error_code(errno, std::generic_category());
}

// Writes all of it to the descriptor; the system's reason when it could not.
std::error_code WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return Errno();
        data += put;
        size -= size_t(put);
    }
    return {};
}

// Creates a file of the report's, for writing. An ending waits for the create, and none is made once
// an ending has begun: a file made as the ending empties the report's folder would keep it there.
int CreateInReport(const fs::path& path, mode_t mode)
{
    OSFileEndingSignalsHeld held;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// A new file holding text; the system's reason when it could not be written whole.
std::error_code WriteNew(const fs::path& path, const std::string& text)
{
    const int fd = CreateInReport(path, 0644);
    if (fd < 0)
        return Errno();
    std::error_code error = WriteAll(fd, text.data(), text.size());
    if (close(fd) != 0 && !error)
        error = Errno();
    return error;
}

// What became of an attached file: missing (its source could not be read: the reason), or copied
// into the report unless error says why the report could not take it.
struct Copied
{
    bool missing = false;
    std::error_code error;
};

// Copies source into the folder under name, or under other when name is taken (name is set to
// the one used).
Copied CopyInto(const fs::path& source, const fs::path& folder, std::string& name, const std::string& other)
{
    Copied copied;
    // Not blocking on a pipe at the name; only a regular file is taken.
    const int from = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (from < 0 || fstat(from, &info) != 0)
        copied.error = Errno();
    else if (!S_ISREG(info.st_mode))
        copied.error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                                  : std::errc::not_supported);
    if (copied.error)
    {
        copied.missing = true;
        if (from >= 0)
            close(from);
        return copied;
    }
    int to = CreateInReport(folder / name, info.st_mode & 0777);
    if (to < 0 && errno == EEXIST)
    {
        name = other;
        to = CreateInReport(folder / name, info.st_mode & 0777);
    }
    if (to < 0)
        copied.error = Errno();
    char buffer[65536];
    while (!copied.error)
    {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            copied.missing = true;
            copied.error = Errno();
        }
        if (got <= 0)
            break;
        copied.error = WriteAll(to, buffer, size_t(got));
    }
    if (to >= 0 && close(to) != 0 && !copied.error)
        copied.error = Errno();
    // A copy cut short by its source is no part of the report.
    if (to >= 0 && copied.missing)
        unlink((folder / name).c_str());
    close(from);
    return copied;
}

// A report's folder while it is written: "<report>.<stamp>-<n>.~writing".
constexpr std::string_view kPartialEnd = ".~writing";

// Where the stamp of a partial report's name begins; npos for any other name.
size_t PartialStampAt(std::string_view name)
{
    if (!name.ends_with(kPartialEnd))
        return name.npos;
    const std::string_view rest = name.substr(0, name.size() - kPartialEnd.size());
    const size_t serial = rest.rfind('-');
    if (serial == rest.npos || serial + 1 == rest.size() || rest.size() - serial > 3 ||
        rest.substr(serial + 1).find_first_not_of("0123456789") != rest.npos)
        return name.npos;
    // The stamp holds a dot of its own, after which its end reads as a stamp too: the whole one
    // begins at the dot before.
    size_t whole = name.npos;
    for (size_t stamp = rest.rfind('.', serial); stamp != rest.npos && stamp != 0;
         stamp = rest.rfind('.', stamp - 1))
        if (Leftovers::StampLength(rest.substr(stamp + 1)) == serial - stamp - 1)
            whole = stamp + 1;
    return whole;
}

// Removes the partial reports of this user's report tools that have ended beyond doubt: one killed
// outright cannot remove its own. A live one's, and one of another machine's not yet abandoned, stay.
void SweepEndedPartials(const fs::path& reports)
{
    DIR* dir = opendir(reports.c_str());
    if (!dir)
        return;
    Leftovers::ForEachEnded(dir, PartialStampAt,
                            [](int fd, const char* name, const struct stat& entry)
                            {
                                if (S_ISDIR(entry.st_mode))
                                    Leftovers::RemoveOwnFolder(fd, name);
                            });
    closedir(dir);
}

// Makes the folder the report is written in before it takes its name, named after the report and
// this process's stamp so that no other report takes it (another one of the same process id and
// second, on this host or another sharing the folder), with its entry among what an ending signal
// removes (entry). The reason when it could not be made.
std::error_code MakePartial(const fs::path& folder, fs::path& partial, int& entry)
{
    const std::string stamp = Leftovers::Stamp();
    for (int n = 0;; ++n)
    {
        partial = folder.string() + "." + stamp + "-" + std::to_string(n) + std::string(kPartialEnd);
        // Entered before it is made, and forgotten before a signal can take a folder of that
        // name that is not this report's.
        OSFileEndingSignalsHeld held;
        entry = OSFile::RemoveAtEnd((fs::path(kReports) / partial.filename()).string(), true, true);
        const int made = MakeFolder(partial.c_str(), 0700);
        if (made == 0)
            return {};
        const std::error_code error(made, std::generic_category());
        OSFile::ForgetAtEnd(std::exchange(entry, -1));
        if (error != std::errc::file_exists || n >= 99)
            return error;
    }
}

// Puts the written report at the name by a plain rename, which replaces an empty folder: the name
// is taken first by making that folder, which nothing else can make meanwhile, and only what was
// made so is replaced. Called within PutInPlace's scope of making, so that no ending signal leaves
// the empty folder behind.
std::error_code TakeNameAndRename(const fs::path& partial, const fs::path& folder)
{
    if (const int made = MakeFolder(folder.c_str(), 0700))
        return std::error_code(made, std::generic_category());
    if (rename(partial.c_str(), folder.c_str()) == 0)
        return {};
    std::error_code error = Errno();
    rmdir(folder.c_str());
    // Filled by another meanwhile: the name is taken.
    if (error == std::errc::directory_not_empty)
        error = std::make_error_code(std::errc::file_exists);
    return error;
}

// Renames the written report to its name, or to the first of name_2, name_3... that is free;
// folder is set to the name it took. Never in place of anything, on a file system that refuses the
// rename's flags too (a network share). The report's entry among what an ending removes (entry)
// follows it to that name in one step with the rename, as an ending sees it: an ending waits for
// the rename and removes the report wherever it stands, and none is made once an ending has begun.
std::error_code PutInPlace(const fs::path& partial, fs::path& folder, int& entry)
{
    const fs::path wanted = folder;
    bool flagsRefused = false;
    for (int n = 2;; ++n)
    {
        std::error_code error;
        OSFileEndingSignalsHeld held;
        if (!flagsRefused &&
            renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0)
        {
            error = Errno();
            flagsRefused = error == std::errc::invalid_argument || error == std::errc::function_not_supported;
        }
        if (flagsRefused)
            error = TakeNameAndRename(partial, folder);
        if (!error)
        {
            const int placed =
                OSFile::RemoveAtEnd((fs::path(kReports) / folder.filename()).string(), true, true);
            OSFile::ForgetAtEnd(std::exchange(entry, placed));
            return {};
        }
        if (error != std::errc::file_exists || n > 99)
            return error;
        folder = wanted.string() + "_" + std::to_string(n);
    }
}
} // namespace

int main(int argc, char** argv)
{
    StartTool();
    // The process id comes first: "-help" there can only ask for the help.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                     std::strcmp(argv[1], "-help") == 0))
        return Help();
    // The crash handler puts the process id first: an option there is a mistyped one.
    if (argc > 1 && IsToolOption(argv[1]))
        return UnknownOption("bugreport", argv[1], kUsage);
    // "--" ends the options: the process id, executable and title after it are taken as they are.
    if (argc > 1 && IsEndOfOptions(argv[1]))
    {
        ++argv;
        --argc;
    }
    if (argc < 4)
        return Usage("too few arguments");
    Report r;
    std::string error;
    if (!Parse(argc, argv, r, error))
        return Usage(error.c_str());
    // The attached files' names are taken whatever their length: they are held in paths of any
    // length, and one the system cannot open is noted missing with its reason.
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec)
    {
        std::fprintf(stderr, "bugreport: %s\n", NoWorkingFolder("where the report goes", ec).c_str());
        return 1;
    }

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    // Written whole: made under a name of its own and renamed into place, so that a report cut short
    // (a full disk, a file-size limit, an ending signal) is never taken for one, and takes nothing
    // with it.
    fs::path reports, folder, partial;
    int entries[2] = {-1, -1}; // the folder of reports, when this report makes it, and the report
    const auto forgetEntries = [&]
    {
        for (int& entry : entries)
            OSFile::ForgetAtEnd(std::exchange(entry, -1));
    };
    // Removed as an ending signal would: only where it is this report's and empty.
    const auto removeReports = [&]
    {
        if (entries[0] >= 0)
            OSFile::RemoveNow({std::exchange(entries[0], -1)});
    };
    // Makes the report's folder under `at`, the working folder: the folder it could not make, and why.
    const auto prepare = [&](const fs::path& at, fs::path& refused) -> std::error_code
    {
        std::error_code error;
        reports = at / kReports;
        folder = reports / (Safe(r.executable) + "_" + Safe(r.pid) + "_" + stamp);
        // The one folder on the report's way (the working folder holds it), made as every folder a
        // tool makes; this report's only where its own mkdir made it (not another report's made
        // meanwhile).
        int made = 0;
        entries[0] = OSFile::MadeAtEnd(kReports, [&](struct stat& madeAs)
                                       { return (made = MakeFolder(reports.c_str(), 0777, &madeAs)) == 0; });
        if (made != 0 && !(made == EEXIST && fs::is_directory(reports)))
            error = std::error_code(made, std::generic_category());
        if (!error)
            SweepEndedPartials(reports);
        refused = error ? reports : fs::path();
        if (refused.empty() && (error = MakePartial(folder, partial, entries[1])))
            refused = partial;
        if (!refused.empty())
        {
            removeReports();
            forgetEntries();
        }
        return error;
    };
    fs::path refused;
    ec = prepare(here, refused);
    // A working folder this user may not write (the program's, installed by another) sends the
    // report to the user's state folder, as the crash's error log goes there.
    char state[PATH_MAX];
    UserStateFolder(state, sizeof state);
    if ((ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system) &&
        state[0] && here != fs::path(state))
    {
        // Names as messages write them: each message stays one line.
        const std::string first = NameWithEscapes(refused.string()) + ": " + ec.message();
        char unmade[PATH_MAX];
        const int made = MakeUserStateFolder(state, unmade, sizeof unmade);
        if (made != 0 || chdir(state) != 0)
        {
            // A folder on its way that could not be made is the cause, named as such.
            const std::string cause = made && strcmp(unmade, state) != 0
                                          ? ": '" + NameWithEscapes(unmade) + "' could not be made"
                                          : std::string();
            std::fprintf(stderr, "bugreport: cannot create %s; nor use the state folder %s%s: %s\n",
                         first.c_str(), NameWithEscapes(state).c_str(), cause.c_str(),
                         std::strerror(made ? made : errno));
            return 1;
        }
        // The attached files keep their names from where they were named.
        for (Attachment& file : r.files)
            if (fs::path(file.path).is_relative())
                file.path = (here / file.path).string();
        if ((ec = prepare(state, refused)))
        {
            std::fprintf(stderr, "bugreport: cannot create %s; nor %s: %s\n", first.c_str(),
                         NameWithEscapes(refused.string()).c_str(), ec.message().c_str());
            return 1;
        }
        std::fprintf(stderr, "bugreport: cannot create %s; the report goes to the state folder %s\n",
                     first.c_str(), NameWithEscapes(state).c_str());
    }
    if (ec)
    {
        std::fprintf(stderr, "bugreport: cannot create %s: %s\n", NameWithEscapes(refused.string()).c_str(),
                     ec.message().c_str());
        return 1;
    }

    // Every line of the report names what the crashed process or the command line gave: shown as
    // every name is, so that the report holds one line a field and acts on no terminal it is read in.
    std::string text = "Title: " + NameWithEscapes(r.title) + "\nProcess: " + NameWithEscapes(r.executable) +
                       " (" + NameWithEscapes(r.pid) + ")\n";
    text += std::string("Kind: ") + (r.manual ? "report at exit" : "crash") + "\n";
    if (!r.info.empty())
        text += "Info: " + NameWithEscapes(r.info) + "\n";
    if (!r.text1.empty())
        text += "Text 1: " + NameWithEscapes(r.text1) + "\n";
    if (!r.text2.empty())
        text += "Text 2: " + NameWithEscapes(r.text2) + "\n";
    if (!r.config.empty())
        text += "Configuration: " + NameWithEscapes(r.config) + "\n";
    for (const std::string& message : r.messages)
        text += "Message: " + NameWithEscapes(message) + "\n";

    // Two attachments of one name stay apart.
    int failures = 0;
    fs::path failed;
    std::vector<bool> taken(r.files.size());
    for (size_t i = 0; i < r.files.size() && failed.empty(); ++i)
    {
        const fs::path source(r.files[i].path);
        std::string name = source.filename().string();
        const Copied copied = CopyInto(source, partial, name, std::to_string(i) + "_" + name);
        if (copied.missing)
        {
            text +=
                "Missing file: " + NameWithEscapes(r.files[i].path) + " (" + copied.error.message() + ")\n";
            ++failures;
        }
        else if (copied.error)
        {
            failed = partial / name;
            ec = copied.error;
        }
        else
        {
            text += "File: " + NameWithEscapes(name) + " from " + NameWithEscapes(r.files[i].path) + "\n";
            taken[i] = true;
        }
    }
    if (failed.empty() && (ec = WriteNew(partial / "report.txt", text)))
        failed = partial / "report.txt";
    if (failed.empty() && (ec = PutInPlace(partial, folder, entries[1])))
        failed = folder;
    if (!failed.empty())
    {
        // A write that failed as an ending removed the report says nothing: the ending ends the
        // process, and none begins as this one tidies up.
        OSFileEndingSignalsHeld held;
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        removeReports();
        // Named where it was to go: the partial folder is gone.
        const fs::path named = failed == folder ? folder : folder / failed.filename();
        std::fprintf(stderr, "bugreport: the report could not be written: %s: %s; nothing was moved\n",
                     NameWithEscapes(named.string()).c_str(), ec.message().c_str());
        forgetEntries();
        return 1;
    }
    // Done: a signal from now on comes too late and is ignored; one that came before ends the
    // process here, the report removed wherever it stands.
    OSFile::EndingSignalsComeTooLate();
    forgetEntries();
    // Moved only now that the report holds them whole.
    for (size_t i = 0; i < r.files.size(); ++i)
        if (taken[i] && r.files[i].move && !fs::remove(r.files[i].path, ec) && ec)
        {
            std::fprintf(stderr, "bugreport: %s was copied into the report but could not be removed: %s\n",
                         NameWithEscapes(r.files[i].path).c_str(), ec.message().c_str());
            ++failures;
        }
    std::printf("Report written to %s\n", NameWithEscapes(folder.string()).c_str());
    return failures ? 3 : 0;
}
