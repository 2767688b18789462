/*
 * Gives an effect test its own drive, file aliases and manager. SetUp prepares the style
 * factories, folders and aliases first and creates the manager last; TearDown destroys the manager
 * before taking the rest away. WriteFx puts effect files where the manager's folder setting
 * points, and Obj turns a handle into the test object behind it.
 */
#include "FXTestFixture.h"

#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "platform/Time.h"

#include <filesystem>

namespace fxtest
{
void Fixture::SetUp()
{
    Log().clear();
    RegisterTestKind();
    Plat::InitTime();
    OSFile::SetDriveRoot(m_folder.Path().c_str());
    std::filesystem::create_directories(m_folder.Path() + "/fx/ART/FX");
    std::filesystem::create_directories(m_folder.Path() + "/logs");
    // Under the drive root set above, FXTEST:ART/FX/streak.lua is the file fx/ART/FX/streak.lua in
    // the temporary folder.
    FilePath::AddAlias("fxtest", "test", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both));
    FilePath::AddAlias("log", "fxtest", 0, FilePathHD::Create("c:\\logs", ByteStream::Mode_Both));
    FXManager::SetFolder("FXTEST:ART/FX/");
    FXManager::CreateInstance(false, true);
}

void Fixture::TearDown()
{
    FXManager::DestroyInstance();
    FXManager::SetFolder("DATA:ART/FX/");
    FilePath::RemoveAlias("fxtest", "test");
    FilePath::RemoveAlias("log", "fxtest");
    OSFile::SetDriveRoot("/");
    Plat::ShutdownTime();
    UnregisterTestKind();
}

void Fixture::WriteFx(const std::string& name, const std::string& text) const
{
    m_folder.Write("fx/ART/FX/" + name + ".lua", text);
}

TestObject* Fixture::Obj(const FXHandle& h) const
{
    // The cast is unchecked, so the handle must belong to an object built by a TestType.
    return static_cast<TestObject*>(FXManager::Instance()->GetObject(h));
}
} // namespace fxtest
