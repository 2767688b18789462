/*
 * Checks the leak log from both ends: what it writes when references outlive the warehouse, and
 * what it does when there is no log folder. The first test leaks on purpose in a child process,
 * then reads the resulting file back in the parent and checks its header and rows. The second
 * tries to write a row without the "log" alias and looks at the result, the assertions and the
 * debug output.
 */
#include "filesystem/InventoryLeakLog.h"
#include "DriveFolder.h"
#include "core/Inventory.h"
#include "core/RunOptionHook.h"
#include "filesystem/FilePathHD.h"
#include "platform/FakeClock.h"
#include "platform/Time.h"
#include "support/TestAsset.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using test::Asset;

// Leak tracking is process-wide and never switched off: the run is a child process.
TEST(InventoryLeakLog, UnreleasedReferencesBecomeRowsOfTheLeakFile)
{
    // Created outside the child so that the file it writes is still there for the parent to read.
    test::DriveFolder drive;
    drive.MakeFolder("logs");
    // The option query and Install come before the warehouse starts, and both references are still
    // held when it shuts down, which makes them leaks. They are deleted only afterwards. _Exit
    // ends the child without running destructors, so its view of the drive folder is not cleaned
    // up under the parent.
    EXPECT_EXIT(
        {
            Plat::InitTime();
            test::FakeClock clock;
            FilePath::AddAlias("log", "test", 0, FilePathHD::Create("c:\\logs", ByteStream::Mode_Both));
            SetRunOptionQuery([](const char* name) { return strcmp(name, "invleaks") == 0; });
            InventoryLeakLog::Install();
            Inv::Warehouse::Initialize();
            Asset* asset = new Asset;
            asset->SetName("Art\\Leaky");
            auto* first = new Inventory::Ref<Asset>;
            first->Attach(asset);
            auto* second = new Inventory::Ref<Asset>(*first);
            Inv::Warehouse::Shutdown();
            delete second;
            delete first;
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");

    std::string file;
    // The search goes through all subfolders, so the test does not depend on where below "logs"
    // the file is placed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.Native("logs")))
        if (entry.path().filename() == "inventoryleaks.csv")
            file = entry.path().string();
    ASSERT_FALSE(file.empty());
    // Binary mode keeps the \r\n line ends as written, which the parsing below relies on.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t headerEnd = text.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string header = text.substr(0, headerEnd);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("Inventory Item,Stack0, Stack1, ", 0), 0u);
    EXPECT_NE(header.find("Stack31, "), std::string::npos);
    // The stack columns run from Stack0 to Stack31, 32 in all.
    EXPECT_EQ(header.find("Stack32"), std::string::npos);
    size_t rows = 0;
    for (size_t at = headerEnd + 2; at < text.size();)
    {
        const size_t end = text.find("\r\n", at);
        // Each row, the last included, must end in \r\n; a cut-off row stops the test here.
        ASSERT_NE(end, std::string::npos);
        const std::string row = text.substr(at, end - at);
        // The asset was named Art\Leaky; the log shows it in lower case with a forward slash.
        EXPECT_EQ(row.rfind("art/leaky, ", 0), 0u) << row;
        EXPECT_NE(row.find(" : Line "), std::string::npos) << row;
        ++rows;
        at = end + 2;
    }
    // One row per unreleased reference, not per asset: two references to a single asset give two
    // rows.
    EXPECT_EQ(rows, 2u);
}

// The warning is said once in a process: the run is a child process.
TEST(InventoryLeakLog, NoLogFolderIsAWarningNeverATrap)
{
    // A leak is logged; it may not end a program that runs without a debugger.
    const std::string seen =
        test::RunInChild([] { return true; },
                         []
                         {
                             // Both captures are in place before the write, so that an assertion
                             // or warning it raises is recorded.
                             test::AssertCapture asserts;
                             test::DebugOutputCapture output;
                             FilePath::RemoveAlias("log", "test");
                             const bool written = InventoryLeakLog::WriteRow("row");
                             return std::string(written ? "written" : "not written") + ", " +
                                    std::to_string(asserts.Count()) + " assertion(s), " +
                                    (output.Contains("cannot be opened") ? "warned" : "not warned");
                         });
    // The child's state is not visible to the parent, so all three results travel back in one
    // string.
    EXPECT_EQ(seen, "not written, 0 assertion(s), warned");
}
