#pragma once
// The file source whose names already are full operating-system paths, used unchanged (a POSIX
// path keeps its root behind the alias), and the file list that collects found names behind a
// folder prefix.
#include "filesystem/FilePath.h"

#include <string>
#include <vector>

class FilePathHDRaw : public FilePath::Source
{
public:
    explicit FilePathHDRaw(bool share) : m_share(share) {}

    bool ResolveName(char* out, const char* name, u32 mode) override;
    bool MakeRelative(char* out, const char* osPath) override;
    ByteStream* OpenStream(const char* path, u32 mode) override;
    bool DeleteFile(const char* path) override;
    // The path exists, and its attributes allow the mode (writing needs a file that is not
    // read-only). A wildcard pattern has no attributes and is refused.
    bool CanAccess(const char* path, u32 mode) override;
    u32 GetPathType(const char* path) override;
    // Reports the bare name of every entry matching the searchPath, "." and ".." excepted.
    // Symbolic links to folders are left out, so that a recursive search never follows them.
    void FindFiles(const char* searchPath, FilePath::FileListObj* list) override;

    // Usable without a source. Writing modes create the missing folders of the path first.
    static ByteStream* OpenStream(const char* path, u32 mode, bool share);
    // True when the file was deleted or was not there.
    static bool DeletePath(const char* path);
    static bool MoveFile(const char* from, const char* to);
    static bool CopyFile(const char* from, const char* to, bool failIfExists);
    // 0 missing, 1 file, 2 folder; one trailing '\' is ignored; a wildcard pattern is a file when
    // it matches at least one visible file.
    static u32 GetPathTypeOf(const char* path);
    static bool IsFile(const char* path);
    // Creates the folders leading to the last '\' of the path (what follows it is a file name).
    static bool CreatePath(const char* path);
    static u32 GetModifiedTime(const char* path);

private:
    bool m_share;
};

class FileListRaw : public FilePath::FileListObj
{
public:
    // A '\' is appended to a prefix that does not end in one.
    explicit FileListRaw(const char* prefix);

    void AddFile(const char* name) override;
    u32 GetCount() const { return u32(m_files.size()); }
    const char* GetFileName(u32 index) const;

private:
    std::string m_prefix;
    std::vector<std::string> m_files;
};
