#pragma once
// A temporary folder that every drive letter maps onto while the object lives, so that tests can
// use operating-system paths such as c:\art\tank.sgm. Files are made and read with Linux paths
// relative to the folder.
#include "filesystem/OSFile.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <string>

namespace test
{
class DriveFolder
{
public:
    DriveFolder() { OSFile::SetDriveRoot(m_folder.Path().c_str()); }
    // Under `parent` (FolderOthersReach, for a test that acts as another user).
    explicit DriveFolder(const std::string& parent) : m_folder(parent)
    {
        OSFile::SetDriveRoot(m_folder.Path().c_str());
    }
    ~DriveFolder() { OSFile::SetDriveRoot("/"); }
    DriveFolder(const DriveFolder&) = delete;
    DriveFolder& operator=(const DriveFolder&) = delete;

    const std::string& Path() const { return m_folder.Path(); }
    std::string Native(const std::string& relative) const { return m_folder.File(relative); }

    // Creates the folders of `relative` as needed; a folder or file that cannot be made fails the
    // test there, naming it and why (an exception, as TempFolder::Write).
    void Put(const std::string& relative, const std::string& content) const
    {
        std::filesystem::create_directories(std::filesystem::path(Native(relative)).parent_path());
        m_folder.Write(relative, content);
    }
    std::string Get(const std::string& relative) const { return m_folder.Read(relative); }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }
    void MakeFolder(const std::string& relative) const
    {
        std::filesystem::create_directories(Native(relative));
    }

private:
    TempFolder m_folder;
};
} // namespace test
