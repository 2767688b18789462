#pragma once
// A file source over files kept in memory, for testing the alias table without disks. Names are
// relative with '\' separators; folders exist through the names beneath them.
#include "filesystem/FilePath.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test
{
class MemorySource : public FilePath::Source
{
public:
    using Files = std::map<std::string, std::string>;

    // root stands for the source's operating-system folder ("/mem/a/"); access is a
    // ByteStream::Mode. destroyed, when given, is set when the source is destroyed.
    explicit MemorySource(std::string root, u32 access = ByteStream::Mode_Both, bool* destroyed = nullptr);
    ~MemorySource() override;

    void Put(const std::string& name, const std::string& content) { (*m_files)[name] = content; }
    bool Has(const std::string& name) const { return m_files->count(name) != 0; }
    std::string Get(const std::string& name) const;
    // Relative names of every open, in order.
    const std::vector<std::string>& Opened() const { return m_opened; }

    bool ResolveName(char* out, const char* name, u32 mode) override;
    bool MakeRelative(char* out, const char* osPath) override;
    ByteStream* OpenStream(const char* name, u32 mode) override;
    bool DeleteFile(const char* name) override;
    bool CanAccess(const char* name, u32 mode) override;
    u32 GetPathType(const char* name) override;
    void FindFiles(const char* searchPath, FilePath::FileListObj* list) override;

private:
    bool Allows(u32 mode) const { return (mode & ~m_access) == 0; }

    std::string m_root;
    u32 m_access;
    bool* m_destroyed;
    std::shared_ptr<Files> m_files;
    std::vector<std::string> m_opened;
};

// '*' and '?' matching without regard to ASCII letter case.
bool WildcardMatch(const char* pattern, const char* name);
} // namespace test
