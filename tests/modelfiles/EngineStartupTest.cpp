// The start-up every program shares: run options, the loaders of models, shaders and textures,
// the texture library of the configurations and, with "invleaks", the leak file.
#include "modelfiles/EngineStartup.h"
#include "anim/ResourceTypes.h"
#include "core/Inventory.h"
#include "core/ProcessInfo.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "luaconfig/LuaConfig.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "platform/RunOptions.h"
#include "platform/Time.h"
#include "support/TempFolder.h"
#include "support/TestAsset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// Leak tracking, once on, stays on: the run is a child process.
TEST(EngineStartup, ReadsRunOptionsInstallsLoadersTheTextureLibraryAndTheLeakFile)
{
    // The folder belongs to the parent process, so the files the child leaves in it can still be
    // examined after the child has exited.
    test::TempFolder folder;
    // The iterator below throws on a missing folder, so "logs" is made here and does not depend on
    // the child. It is the folder that the child reaches as c:\logs once its drive root is set.
    std::filesystem::create_directories(folder.File("logs"));
    // The child reports through its exit code: 1 to 4 name the first check that failed, since
    // later checks are skipped once a code is set, and 0 passes. The reference behind "held" is
    // not released, so "Leaky" is still in use when the warehouse shuts down and the leak file has
    // something to list. The inner block ends the start-up object before code 4 is checked.
    EXPECT_EXIT(
        {
            OSFile::SetDriveRoot(folder.Path().c_str());
            dbSetCommandLineOverride("tool model.sgm -invleaks");
            dbSetExecutableFolderOverride(folder.Path().c_str());
            Plat::InitTime();
            int code = 0;
            {
                const EngineStartup startup(true);
                if (!Plat::HasRunOption("invleaks"))
                    code = 1;
                else if (!RenderModelLoadGeneric::IsActive() ||
                         !RenderModelTypeInfo::Instance().GetLoaders().loadGeneric)
                    code = 2;
                LuaConfig lc("startup");
                if (!code &&
                    (!lc.BindLibrary("raTexture") || lc.GetType("tex_dump") != LuaConfig::TYPE_Function))
                    code = 3;
                FilePath::AddAlias("log", "test", 0, FilePathHD::Create("c:\\logs", ByteStream::Mode_Both));
                Inv::Warehouse::Initialize();
                auto* asset = new test::Asset;
                asset->SetName("Leaky");
                auto* held = new Inventory::Ref<test::Asset>;
                held->Attach(asset);
                Inv::Warehouse::Shutdown();
            }
            if (!code && (RenderModelLoadGeneric::IsActive() ||
                          RenderModelTypeInfo::Instance().GetLoaders().loadGeneric))
                code = 4;
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
    bool found = false;
    // The search goes through subfolders and compares the bare file name, so it does not depend on
    // where below "logs" the file is put.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.File("logs")))
        found = found || entry.path().filename() == "inventoryleaks.csv";
    EXPECT_TRUE(found);
}
