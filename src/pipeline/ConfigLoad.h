#pragma once
// The store of burn configurations: a file's configuration is resolved through a chain of Lua
// scripts (the project's base script at the top, "_default.burn" in folders below it, the file's
// own "<file>.burn" last); a changed configuration is checked against its parent and saved as the
// smallest script that gives it, through revision control. Base configurations are parsed once per
// project's generic folder and kept for the life of the store.
#include "pipeline/BurnerConfig.h"
#include "pipeline/BurnerProtocol.h"

#include <map>
#include <string>
#include <vector>

class LuaConfig;
class RevControlAPI;

class ConfigLoad
{
public:
    static constexpr const char* k_DefaultBurnFilename = "_default.burn";
    static constexpr u32 PathSize = 260;

    bool Load(const char* path, BurnerConfig& config, BurnMessageList& messages);
    bool Save(RevControlAPI* revControl, s32 changelist, const char* path, BurnerConfig& config);
    bool Validate(const char* path, BurnerConfig& config);
    bool GetNewestTime(const char* path, u32& time);

    // The script of a path: "<file>.burn" for a file, "<folder>/_default.burn" for a folder.
    static bool GetBurnFilename(const char* path, std::string& out);
    // The nearest folder from start up to stop (searched too) that holds the name.
    static bool FindConfigFile(const char* name, const char* startFolder, const char* stopFolder,
                               std::string& found);

    bool ParseBase(const char* script, BurnerConfig& config, BurnMessageList* messages);
    bool ParseParams(const char* script, BurnerConfig& config, BurnMessageList* messages);
    static bool MarkAllInherited(BurnerConfig& config);
    static bool IsAllInherited(const BurnerConfig& config);

private:
    // The chain of scripts of a path, own script first; false with the load's failure text.
    bool BuildChain(const char* path, std::string& genericFolder, std::vector<std::string>& chain,
                    std::string& error);

    std::map<std::string, BurnerConfig> m_bases;
};
