#pragma once
// The process-wide front end through which the tools ask the burner process to bake files and load
// and save burn configurations. Everything that happens is appended to the caller's message list.
#include "pipeline/BurnerProtocol.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class BurnerConfig;
class ConfigLoad;
class RevControlAPI;

class Burner
{
public:
    // The singleton; a second Create without Destroy is a programming error.
    static bool Create(const char* burnerFolder);
    static void Destroy();
    static Burner* Instance();

    bool Burn(u32 changelist, const char* folder, const char* pattern, bool flag0, bool flag1, bool flag2,
              bool flag3, u32& result, BurnMessageList& messages);
    // progress, when given, is told of the messages as they arrive, before the burn ends.
    bool BurnFile(u32 changelist, const char* fileName, bool flag0, bool flag1, u32& result,
                  BurnMessageList& messages, const BurnProgress& progress = {});
    bool BurnFileList(u32 changelist, const std::vector<std::string>& files, u32& result,
                      BurnMessageList& messages, bool flag);
    bool BurnAsync(u32 changelist, const char* folder, const char* pattern, bool flag0, bool flag1,
                   bool flag2, bool flag3, BurnMessageList& messages);
    bool BurnFileAsync(u32 changelist, const char* fileName, bool flag0, bool flag1, bool flag2, bool flag3,
                       BurnMessageList& messages);
    bool BurnFileListAsync(u32 changelist, const std::vector<std::string>& files, u32& result,
                           BurnMessageList& messages);
    bool PollAsync(bool& done, u32& result, BurnMessageList& messages);

    // The final file that a generic file burns into (a model's ".sgm" becomes ".svm"; textures,
    // shaders and team patterns keep their name), under the final folder of the project whose
    // generic folder holds it; empty for a file outside every generic folder or of a kind the
    // burner passes. teamPatternExtension is the team patterns' (".stp"), which the readers own.
    static std::string FinalFileOf(const std::string& genericFile, const char* teamPatternExtension = ".stp");
    // The final files a burn of one file, folder or pattern (BurnFile) writes, each once, as the
    // burner finds the generic files now.
    static std::vector<std::string> FinalFilesOfBurn(const char* fileName,
                                                     const char* teamPatternExtension = ".stp");
    // The same for the file at that place ("/units/a.sgm") in the generic folder of the project.
    static std::string FinalFileAt(const char* project, const std::string& place,
                                   const char* teamPatternExtension = ".stp");

    // Empty, or why a generic file's name cannot be burned: spelt as none of the files on disk that
    // stand for it without regard to letter case, it stands for several, and which is meant cannot
    // be told.
    static std::string WhichSpelling(const std::string& genericFile);
    // The same, given the files on disk that stand for it (OSFile::SpellingsOnDisk).
    static std::string WhichSpelling(const std::string& genericFile,
                                     const std::vector<std::string>& spellings);

    bool LoadConfig(const char* path, BurnerConfig& config, BurnMessageList& messages);
    bool SaveConfig(RevControlAPI* revControl, s32 changelist, const char* path, BurnerConfig& config);

    // Message lists. A message is one line: the formatted ones show each text argument, AddMessage
    // its whole text, as NameWithEscapes shows it.
    static void AddInfo(BurnMessageList& messages, const char* source, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void AddWarning(BurnMessageList& messages, const char* source, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void AddError(BurnMessageList& messages, const char* source, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void AddMessage(BurnMessageList& messages, u32 severity, std::string_view text);
    // The error of a file to burn that is not there: "Nothing to burn: no such file '…'", or where a
    // folder on its way keeps it from this user, that folder and why, or where the name is a link
    // that leads nowhere, where it leads.
    static void AddNoSuchFile(BurnMessageList& messages, const char* source, const char* fileName);
    static void WriteMessages(const BurnMessageList& messages, std::string& out);

    // The folder and the pattern (a regular expression) of a burn of one file or folder.
    static void SplitFileToFolderAndPattern(const char* fileName, std::string& folder, std::string& pattern);
    // A name's regular expression: '*' and '?' as the wildcards they are, or without `wildcards`
    // each matching itself, as every other character does.
    static void WildcardToRegex(std::string& text, bool wildcards = true);

    const std::string& GetBurnerFolder() const { return m_burnerFolder; }
    ~Burner();

private:
    explicit Burner(const char* burnerFolder);

    std::unique_ptr<ConfigLoad> m_configLoad;
    std::string m_burnerFolder;
};
