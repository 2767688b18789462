#include "pipeline/Burner.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"
#include "pipeline/BurnerSpawn.h"
#include "pipeline/ConfigLoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace
{
Burner* s_pBurner = nullptr;

void AddFormatted(BurnMessageList& messages, u32 severity, const char* prefix, const char* source,
                  const char* format, va_list args)
{
    BurnMessage message;
    message.severity = severity;
    StlExString::Format(message.text, prefix, source ? source : "");
    // Whole, however long: a message names a file in full, and says why after the name. A message
    // is one line: every text in it (names, a reason from the system or a peer) is shown escaped.
    StlExString::AppendFormatShownV(message.text, format, args);
    messages.push_back(std::move(message));
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The operating system's full path of a folder: relative folders start at the working folder,
// repeated separators and "." and ".." parts are folded. The trailing separator stays.
std::string FullPath(const std::string& folder)
{
    std::string path = folder;
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (!drive && (path.empty() || !IsSeparator(path[0])))
    {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return folder;
        path = std::string(cwd) + "/" + path;
    }
    const size_t rootLength = drive ? 2 : 0;
    const char separator = path.find('\\') != std::string::npos ? '\\' : '/';
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = rootLength; i <= path.size(); ++i)
    {
        if (i == path.size() || IsSeparator(path[i]))
        {
            if (part == "..")
            {
                if (!parts.empty())
                    parts.pop_back();
            }
            else if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        }
        else
            part += path[i];
    }
    std::string out = path.substr(0, rootLength);
    for (const std::string& p : parts)
        out += separator + p;
    if (folder.empty() || IsSeparator(folder.back()))
        out += separator;
    else if (out.size() == rootLength)
        out += separator;
    return out;
}
} // namespace

Burner::Burner(const char* burnerFolder)
    : m_configLoad(std::make_unique<ConfigLoad>()), m_burnerFolder(burnerFolder ? burnerFolder : "")
{
}

Burner::~Burner() = default;

bool Burner::Create(const char* burnerFolder)
{
    if (!dbVerify(s_pBurner == nullptr))
        return false;
    s_pBurner = new Burner(burnerFolder);
    return true;
}

void Burner::Destroy()
{
    delete s_pBurner;
    s_pBurner = nullptr;
}

Burner* Burner::Instance()
{
    return s_pBurner;
}

void Burner::AddInfo(BurnMessageList& messages, const char* source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AddFormatted(messages, 0, "%s -- ", source, format, args);
    va_end(args);
}

void Burner::AddWarning(BurnMessageList& messages, const char* source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AddFormatted(messages, 1, "Warning: %s -- ", source, format, args);
    va_end(args);
}

void Burner::AddError(BurnMessageList& messages, const char* source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AddFormatted(messages, 2, "Error: %s -- ", source, format, args);
    va_end(args);
}

void Burner::AddNoSuchFile(BurnMessageList& messages, const char* source, const char* fileName)
{
    const std::string why = OSFile::WhyNotReached(fileName, true);
    const std::string shown = NameWithEscapes(fileName);
    if (why.empty())
        AddError(messages, source, "Nothing to burn: no such file '%s'", shown.c_str());
    else
        AddError(messages, source, "Nothing to burn: '%s' cannot be reached: %s", shown.c_str(), why.c_str());
}

void Burner::AddMessage(BurnMessageList& messages, u32 severity, std::string_view text)
{
    messages.push_back(BurnMessage{NameWithEscapes(text), severity});
}

void Burner::WriteMessages(const BurnMessageList& messages, std::string& out)
{
    out.clear();
    for (const BurnMessage& message : messages)
        out += message.text + "\r\n";
}

void Burner::WildcardToRegex(std::string& text, bool wildcards)
{
    if (wildcards && text == "*.*")
    {
        text = ".*";
        return;
    }
    // Every character but the two wildcards matches itself: each one the expression syntax gives a
    // meaning gets a backslash (the backslash and '|' too, so a name cannot add an alternative).
    std::string out;
    for (char c : text)
    {
        if (c != '\0' && strchr(wildcards ? ".+(){}[]^$|\\" : ".+(){}[]^$|\\*?", c))
            out += '\\';
        if (wildcards && c == '*')
            out += '.';
        out += wildcards && c == '?' ? '.' : c;
    }
    text = out;
}

void Burner::SplitFileToFolderAndPattern(const char* fileName, std::string& folder, std::string& pattern)
{
    folder.clear();
    pattern.clear();
    if (!fileName || !fileName[0])
        return;
    const std::string name = fileName;
    if (OSFile::GetAttributes(fileName) & OSFile::Attr_Folder)
    {
        folder = FullPath(name);
        pattern = ".*$";
        return;
    }
    // An alias form is kept as it is: the operating system knows no alias.
    const bool alias = FilePathUtil::HasAlias(fileName);
    size_t split = name.find_last_of("\\/");
    if (alias && split == std::string::npos)
        split = name.find(':');
    const std::string folderPart = split == std::string::npos ? std::string() : name.substr(0, split + 1);
    pattern = split == std::string::npos ? name : name.substr(split + 1);
    folder = alias ? folderPart : FullPath(folderPart);
    // A file whose very name holds a wildcard is that file alone.
    WildcardToRegex(pattern, OSFile::IsPattern(fileName));
    pattern += "$";
}

namespace
{
std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(u8(c)));
    return text;
}

// The files of the folder whose whole names match the request's pattern, as the burner finds them.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> files;
    try
    {
        const boost::regex match(pattern, boost::regex::perl);
        std::string native = folder;
        std::replace(native.begin(), native.end(), '\\', '/');
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(native, ec))
            if (entry.is_regular_file(ec) && boost::regex_match(entry.path().filename().string(), match) &&
                !OSFile::IsWriteLeftover(entry.path().filename().string()))
                files.push_back(entry.path().string());
    }
    catch (const std::exception&)
    {
        // A bad pattern is the burner's to refuse, with its message.
    }
    return files;
}

// With a server that keeps the files, the final files a burn writes are opened for edit (or add) in
// the request's changelist first, as the merge opens its own: a final file synced read-only becomes
// writable, so that a re-burn can replace it. One that cannot be opened is said; its write says
// whether it failed.
bool ServerNamed()
{
    return RevControlAPI::ServerKeepsFiles();
}

// The final files of generic files, each once; those that burn into none are left out.
std::vector<std::string> FinalFiles(const std::vector<std::string>& genericFiles,
                                    const char* teamPatternExtension = ".stp")
{
    std::vector<std::string> finals;
    for (const std::string& file : genericFiles)
        if (std::string final = Burner::FinalFileOf(Pipeline::FullName(file), teamPatternExtension);
            !final.empty() && std::find(finals.begin(), finals.end(), final) == finals.end())
            finals.push_back(std::move(final));
    return finals;
}

void OpenFinalFiles(u32 changelist, const std::vector<std::string>& genericFiles, BurnMessageList& messages)
{
    if (!ServerNamed() || genericFiles.empty())
        return;
    const Pipeline* pipeline = Pipeline::InstanceOrNull();
    std::string port;
    pipeline->GetServerPort(port);
    std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(port.c_str(), RevisionControl_P4OrLocal));
    for (const std::string& final : FinalFiles(genericFiles))
    {
        if (!rc)
        {
            Burner::AddWarning(messages, "Burner", "Unable to connect to revision control to open '%s'",
                               final.c_str());
            return;
        }
        if (rc->OpenForEditOrAdd(final.c_str(), s32(changelist)) == RevControlAPI::Open_Failed)
            Burner::AddWarning(messages, "Burner",
                               "Unable to open the final file '%s' in revision control: %s", final.c_str(),
                               rc->GetLastError().c_str());
    }
}

// A name that is no pattern (wildcards in its last part, where no file has that very name) must
// name something, or the burner would match nothing and say only that nothing was burned. Alias
// forms are left to the burner: the operating system knows no alias.
bool NamesSomething(const char* fileName, BurnMessageList& messages)
{
    if (!fileName || !fileName[0])
    {
        Burner::AddError(messages, "Burner", "Nothing to burn: no file named");
        return false;
    }
    if (FilePathUtil::HasAlias(fileName) || OSFile::GetAttributes(fileName) != 0 ||
        OSFile::IsPattern(fileName))
        return true;
    Burner::AddNoSuchFile(messages, "Burner", fileName);
    return false;
}

void Flags(u8 out[4], bool a, bool b, bool c, bool d)
{
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}
} // namespace

bool Burner::Burn(u32 changelist, const char* folder, const char* pattern, bool flag0, bool flag1, bool flag2,
                  bool flag3, u32& result, BurnMessageList& messages)
{
    u8 flags[4];
    Flags(flags, flag0, flag1, flag2, flag3);
    return BurnerSpawn::BurnAndWait(m_burnerFolder.c_str(), changelist, folder, pattern, flags, result,
                                    messages);
}

std::string Burner::WhichSpelling(const std::string& genericFile)
{
    return WhichSpelling(genericFile, OSFile::SpellingsOnDisk(genericFile.c_str()));
}

std::string Burner::WhichSpelling(const std::string& genericFile, const std::vector<std::string>& spellings)
{
    const std::string why = OSFile::WhyNotOneFile(genericFile, spellings);
    return why.empty() ? why : why + "; nothing was burned";
}

std::string Burner::FinalFileOf(const std::string& genericFile, const char* teamPatternExtension)
{
    const Pipeline* pipeline = Pipeline::InstanceOrNull();
    std::string place;
    const char* project =
        pipeline ? pipeline->FindProject(genericFile.c_str(), Pipeline::DataGeneric, place) : nullptr;
    return project ? FinalFileAt(project, place, teamPatternExtension) : std::string();
}

std::string Burner::FinalFileAt(const char* project, const std::string& place,
                                const char* teamPatternExtension)
{
    const Pipeline* pipeline = Pipeline::InstanceOrNull();
    const char* final =
        pipeline && project ? pipeline->GetProjectFolder(project, Pipeline::DataFinal) : nullptr;
    const std::string extension = Lower(std::string(NameExtension(place)));
    if (!final || !*final || place.size() < 2 || extension.empty())
        return std::string();
    const std::string stem(NameWithoutExtension(place));
    if (extension == ".sgm")
        return final + stem + ".svm";
    if (extension == ".vtx")
        return final + place;
    // Shaders and team patterns are written under their kind's own extension.
    if (extension == ".vsh" || extension == Lower(teamPatternExtension))
        return final + stem + extension;
    return std::string();
}

std::vector<std::string> Burner::FinalFilesOfBurn(const char* fileName, const char* teamPatternExtension)
{
    std::string folder, pattern;
    SplitFileToFolderAndPattern(fileName, folder, pattern);
    return FinalFiles(MatchingFiles(folder, pattern), teamPatternExtension);
}

bool Burner::BurnFile(u32 changelist, const char* fileName, bool flag0, bool flag1, u32& result,
                      BurnMessageList& messages, const BurnProgress& progress)
{
    result = 0;
    if (!NamesSomething(fileName, messages))
        return false;
    std::string folder, pattern;
    SplitFileToFolderAndPattern(fileName, folder, pattern);
    if (ServerNamed())
        OpenFinalFiles(changelist, MatchingFiles(folder, pattern), messages);
    u8 flags[4];
    Flags(flags, flag0, flag1, false, true);
    return BurnerSpawn::BurnAndWait(m_burnerFolder.c_str(), changelist, folder.c_str(), pattern.c_str(),
                                    flags, result, messages, progress);
}

bool Burner::BurnFileList(u32 changelist, const std::vector<std::string>& files, u32& result,
                          BurnMessageList& messages, bool flag)
{
    OpenFinalFiles(changelist, files, messages);
    return BurnerSpawn::SendBurnFileList(m_burnerFolder.c_str(), changelist, files, result, messages, flag);
}

bool Burner::BurnAsync(u32 changelist, const char* folder, const char* pattern, bool flag0, bool flag1,
                       bool flag2, bool flag3, BurnMessageList& messages)
{
    u8 flags[4];
    Flags(flags, flag0, flag1, flag2, flag3);
    return BurnerSpawn::SendBurnRequest(m_burnerFolder.c_str(), changelist, folder, pattern, flags, messages);
}

bool Burner::BurnFileAsync(u32 changelist, const char* fileName, bool flag0, bool flag1, bool flag2,
                           bool flag3, BurnMessageList& messages)
{
    if (!NamesSomething(fileName, messages))
        return false;
    std::string folder, pattern;
    SplitFileToFolderAndPattern(fileName, folder, pattern);
    u8 flags[4];
    Flags(flags, flag0, flag1, flag2, flag3);
    return BurnerSpawn::SendBurnRequest(m_burnerFolder.c_str(), changelist, folder.c_str(), pattern.c_str(),
                                        flags, messages);
}

bool Burner::BurnFileListAsync(u32 changelist, const std::vector<std::string>& files, u32& result,
                               BurnMessageList& messages)
{
    OpenFinalFiles(changelist, files, messages);
    return BurnerSpawn::SendBurnFileListAsync(m_burnerFolder.c_str(), changelist, files, result, messages);
}

bool Burner::PollAsync(bool& done, u32& result, BurnMessageList& messages)
{
    return BurnerSpawn::PollAsyncBurn(done, result, messages);
}

bool Burner::LoadConfig(const char* path, BurnerConfig& config, BurnMessageList& messages)
{
    return m_configLoad->Load(path, config, messages);
}

bool Burner::SaveConfig(RevControlAPI* revControl, s32 changelist, const char* path, BurnerConfig& config)
{
    return m_configLoad->Save(revControl, changelist, path, config);
}
