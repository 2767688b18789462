#pragma once
// Resolves, caches, validates, upgrades and writes the parameter files of the sound folder tree:
// the root's defaults file, one optional file per folder and one per sample file, each stating
// only what differs from what its folder passes down.
#include "filesystem/FilePath.h"
#include "sound/SoundParams.h"

#include <string>

class SoundParamManager
{
public:
    enum ValueKind
    {
        VK_Bool = 0,
        VK_Enum = 1,
        VK_Int = 2,
        VK_Float = 3,
        VK_Envelope = 4,
        VK_Effects = 5,
    };
    static constexpr u32 kNumParams = 29;

    struct ParamDesc
    {
        s32 kind;
        const char* name;
        u32 bit;
        s32 range;
        s32 special;
    };
    static const ParamDesc* GetParamDesc(u32 index);

    static bool Create(const char* rootPath, bool enforceSingleSource);
    static void Destroy();
    static SoundParamManager& Instance();
    static bool Exists();

    const char* GetRootPath() const;
    bool SetRootPath(const char* path);
    bool Refresh();

    bool GetParams(const char* path, bool isFolder, se::SoundParamEntry& out);
    bool GetInheritedParams(const char* path, se::SoundParamEntry& out);
    bool GetInheritedParams(const char* path, se::SoundParamRecord& out);

    static const u32* GetSampleParamIndices();
    static u32 GetNumSampleParams();

    // Tools.
    bool WouldChange(const char* path, const se::SoundParamRecord& record, u32 mask);
    bool SaveParams(const char* path, bool isFolder, const se::SoundParamRecord& record, u32 mask,
                    bool createIfMissing);
    bool HasParamFile(const char* folder) const;
    const char* GetParamFileName(const char* path, bool isFolder) const;
    static bool IsSourceFile(const char* name);
    static bool IsSampleFile(const char* name);
    static bool IsParamFile(const char* name);
    static bool IsContainerFile(const char* name);
    // The files a search path with wildcards names, '/' and '\\' alike (not recursive).
    static FilePath::FileSet ListFiles(const char* searchPath);

    static bool RecordsEqual(const se::SoundParamRecord& a, const se::SoundParamRecord& b);
    static void CopyParam(se::SoundParamRecord& to, const se::SoundParamRecord& from, u32 index);
    static void AddDifferenceMask(const se::SoundParamRecord& a, const se::SoundParamRecord& b, u32& mask);

    // Reads one parameter file over the entry; false when it is missing or does not run.
    // `upgraded` tells whether an older version's keys were carried over.
    static bool ReadParamFile(const char* fileName, FilePath::SourceID source, se::SoundParamEntry& entry,
                              bool& upgraded);
    // Reads parameter-file text over the entry (the file reader's core, also the fuzzers' entry).
    static bool ReadParamText(const char* text, size_t size, const char* chunkName,
                              se::SoundParamEntry& entry, bool& upgraded);
    // The text SaveParams writes: every parameter whose bit is in `mask`.
    static std::string FormatParams(const se::SoundParamRecord& record, u32 mask);

    u32 GetNumSourceMappings() const;

    SoundParamManager(const SoundParamManager&) = delete;
    SoundParamManager& operator=(const SoundParamManager&) = delete;

private:
    SoundParamManager();
    ~SoundParamManager();
    bool Resolve(const char* path, bool isFolder, se::SoundParamEntry& out, FilePath::SourceID source);
    bool LoadRootDefaults(FilePath::SourceID source);

    struct Impl;
    Impl* m_pimpl;
    static SoundParamManager* s_instance;
};
