// The report tool the crash handler starts: collects the error log, the dump and the other
// attached files with the messages into a report folder, and prints where.
//
//   bugreport <pid> <executable> <title> [-i info] [-v text] [-l text] [-c bugreport.ini] [-m]
//             [-t message]... [-f file | -fd file]...
//
// -fd files are moved into the report (the crash handler's own files), -f files copied.
#include "core/PathLimit.h"
#include "core/ToolOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace
{
namespace fs = std::filesystem;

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
    std::fprintf(stderr, "bugreport: %s\n%s", why, kUsage);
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
    return 0;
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
    const fs::path folder = here / "BugReports" / (Safe(r.executable) + "_" + Safe(r.pid) + "_" + stamp);
    fs::create_directories(folder, ec);
    if (ec)
    {
        std::fprintf(stderr, "bugreport: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }

    std::ofstream text(folder / "report.txt");
    text << "Title: " << r.title << "\nProcess: " << r.executable << " (" << r.pid << ")\n";
    text << "Kind: " << (r.manual ? "report at exit" : "crash") << "\n";
    if (!r.info.empty())
        text << "Info: " << r.info << "\n";
    if (!r.text1.empty())
        text << "Text 1: " << r.text1 << "\n";
    if (!r.text2.empty())
        text << "Text 2: " << r.text2 << "\n";
    if (!r.config.empty())
        text << "Configuration: " << r.config << "\n";
    for (const std::string& message : r.messages)
        text << "Message: " << message << "\n";

    // Two attachments of one name stay apart.
    int failures = 0;
    for (size_t i = 0; i < r.files.size(); ++i)
    {
        const Attachment& file = r.files[i];
        const fs::path source(file.path);
        fs::path target = folder / source.filename();
        if (fs::exists(target, ec))
            target = folder / (std::to_string(i) + "_" + source.filename().string());
        fs::copy_file(source, target, ec);
        if (ec)
        {
            text << "Missing file: " << file.path << " (" << ec.message() << ")\n";
            ++failures;
            continue;
        }
        text << "File: " << target.filename().string() << " from " << file.path << "\n";
        if (file.move)
            fs::remove(source, ec);
    }
    text.close();
    std::printf("Report written to %s\n", folder.c_str());
    return failures ? 3 : 0;
}
