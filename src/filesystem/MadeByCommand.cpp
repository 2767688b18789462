#include "filesystem/MadeByCommand.h"

#include "core/MakeFolder.h"
#include "filesystem/OSFile.h"
#include "platform/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// The one entry of the folder, or empty when it holds none or more. A folder made under a umask
// that takes its owner's read is read for the look, and given its mode back.
std::string OnlyEntry(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
    {
        if (fd >= 0)
            close(fd);
        return std::string();
    }
    char viaFolder[40];
    std::snprintf(viaFolder, sizeof viaFolder, "/proc/self/fd/%d", fd);
    const bool unread = (st.st_mode & S_IRUSR) == 0 && chmod(viaFolder, (st.st_mode & 07777) | S_IRUSR) == 0;
    std::string only;
    int count = 0;
    if (DIR* dir = opendir(viaFolder))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            only = name;
            ++count;
        }
        closedir(dir);
    }
    if (unread)
        chmod(viaFolder, st.st_mode & 07777);
    close(fd);
    return count == 1 ? only : std::string();
}
} // namespace

MadeByCommand::MadeByCommand(const std::string& folder)
{
    OSFile::CommandBegins();
    if (folder.empty())
        return;
    std::string native = OSFile::ToNativePath(folder.c_str());
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    std::vector<std::string> missing;
    struct stat st;
    for (std::filesystem::path at = native;
         at.has_relative_path() && lstat(at.c_str(), &st) != 0 && errno == ENOENT; at = at.parent_path())
        missing.push_back(at.string());
    for (auto at = missing.rbegin(); at != missing.rend(); ++at)
    {
        int error = 0;
        const int entry = OSFile::MadeAtEnd(*at, [&](struct stat& made)
                                            { return (error = MakeFolder(at->c_str(), 0777, &made)) == 0; });
        if (error == EEXIST)
            continue;
        if (error != 0)
            break;
        m_folders.push_back(*at);
        m_folderEntries.push_back(entry);
    }
}

MadeByCommand::~MadeByCommand()
{
    Remove();
    OSFile::CommandEnds();
}

int MadeByCommand::Places(const std::string& file)
{
    m_placed.push_back(OSFile::PlacedAtEnd(OSFile::ToNativePath(file.c_str())));
    return m_placed.back();
}

bool MadeByCommand::StartLog(const std::string& file, bool timestamps)
{
    bool started = false;
    // A log that stands at the name, the user's own too, is replaced by a new file, and kept until
    // the command is done: an ended command leaves the log of what stands.
    m_placed.push_back(OSFile::PlacedAtEnd(file, true));
    m_logEntry = OSFile::MadeAtEnd(file,
                                   [&](struct stat& made)
                                   {
                                       started = Plat::InitLogger(file.c_str(), timestamps,
                                                                  &OSFile::ReplaceForLog, true);
                                       return started && Plat::LoggerMadeFile(made);
                                   });
    m_log = file;
    return started;
}

int MadeByCommand::SaysIfEnded(const std::string& line, const std::string& ifAnothers, int about)
{
    const int entry = OSFile::SaidAtEnd(line, about, false);
    const int instead = about >= 0 && entry >= 0 ? OSFile::SaidAtEnd(ifAnothers, about, true) : -1;
    if (entry >= 0)
        m_said.emplace_back(entry, instead);
    return entry;
}

void MadeByCommand::Unsays(int line)
{
    const auto said = std::find_if(m_said.begin(), m_said.end(),
                                   [line](const auto& entries) { return entries.first == line; });
    if (line < 0 || said == m_said.end())
        return;
    const auto [entry, instead] = *said;
    m_said.erase(said);
    OSFile::ForgetAtEnd(entry);
    OSFile::ForgetAtEnd(instead);
}

void MadeByCommand::Keep()
{
    Forget();
}

void MadeByCommand::Done()
{
    // Marked done first: a signal from then on is ignored, and one that came before has ended the
    // command whole before the call returns.
    OSFile::EndingSignalsComeTooLate();
    Forget();
}

void MadeByCommand::Forget()
{
    for (int entry : m_placed)
        OSFile::DropReplacedAndForget(entry);
    for (int entry : m_folderEntries)
        OSFile::ForgetAtEnd(entry);
    OSFile::ForgetAtEnd(m_logEntry);
    ForgetSaid();
    m_placed.clear();
    m_folderEntries.clear();
    m_folders.clear();
    m_logEntry = -1;
}

void MadeByCommand::Remove()
{
    // What a failed command wrote whole stays, as it says in its log; what it replaced goes.
    for (int entry : m_placed)
        OSFile::DropReplacedAndForget(entry);
    m_placed.clear();
    ForgetSaid();
    const std::filesystem::path log = m_log;
    if (m_logEntry >= 0 &&
        (std::find(m_folders.begin(), m_folders.end(), log.parent_path().string()) == m_folders.end() ||
         OnlyEntry(log.parent_path().string()) != log.filename().string()))
        OSFile::ForgetAtEnd(std::exchange(m_logEntry, -1));
    if (m_logEntry >= 0)
        m_folderEntries.insert(m_folderEntries.begin(), m_logEntry);
    OSFile::RemoveNow(m_folderEntries);
    m_folderEntries.clear();
    m_folders.clear();
    m_logEntry = -1;
}

void MadeByCommand::ForgetSaid()
{
    for (const auto& [entry, instead] : m_said)
    {
        OSFile::ForgetAtEnd(entry);
        OSFile::ForgetAtEnd(instead);
    }
    m_said.clear();
}
