#pragma once
// The project tree the command tests run in: one project "Main" whose folders are named after their
// kind, the settings the commands read, and the burner process in the pipeline's burner folder.
#include "pipeline/BurnerSpawn.h"
#include "support/IniFolder.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/UnhurriedBurner.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace test
{
// Every file and folder under the folder, by full name: what a run made or removed shows against
// the same taken before.
inline std::set<std::string> Contents(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.insert(it->path().string());
    return names;
}

// pipeline.ini at the root of the tree; port empty: no [p4] section, or with emptyPort one whose
// port is given empty (which names no server either).
inline void WritePipelineIni(const TempFolder& tree, const std::string& port, bool emptyPort = false)
{
    const std::string p4 = port.empty() && !emptyPort ? "" : "[p4]\nRevControlPort=" + port + "\n";
    tree.Write("pipeline.ini", "[Global]\nToolsData=tools\n[burner]\nburnerPath=burner\n" + p4 +
                                   "[project:Main]\nDataSource=src\nDataSourceShared=shared\nDataBurn=burn\n"
                                   "DataIntermediate=interm\nDataGeneric=generic\nDataFinal=final\n"
                                   "DataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\nParent=\n");
}

// The burner process (ES_BURNER_TOOL) placed in the tree's burner folder (PlaceProgram) and started
// from there for real while alive. The copies the burns make of it, which run, go to a folder where
// programs may run (CopyFolder()), not into the tree, which may lie on a noexec disk.
class TreeBurner
{
public:
    explicit TreeBurner(const TempFolder& tree)
    {
        std::filesystem::create_directories(tree.File("burner"));
        m_why = PlaceProgram(ES_BURNER_TOOL, tree.File("burner/BurnerImp.exe"));
        BurnerSpawn::SetCopyFolder(CopyFolder().c_str());
        UnhurryBurnerWaits();
        BurnerSpawn::SetDebuggerCheck([] { return false; });
    }
    ~TreeBurner()
    {
        BurnerSpawn::CloseSession();
        RestoreBurnerWaits();
        BurnerSpawn::SetCopyFolder(nullptr);
        BurnerSpawn::SetDebuggerCheck(nullptr);
        BurnerSpawn::ResetLocalBurnerChoice();
    }
    TreeBurner(const TreeBurner&) = delete;
    TreeBurner& operator=(const TreeBurner&) = delete;

    std::string CopyFolder() const { return m_programs.File("copies"); }
    // Why the burner could not be placed in the tree; empty where it was.
    const std::string& WhyNot() const { return m_why; }

private:
    ProgramFolder m_programs;
    std::string m_why;
};
} // namespace test
