// Any bytes as an effect definition file: run as Lua in the configuration state (bounded in
// instructions and block size) and read into effect types with sub-effects, through the manager as
// a game would ask for them. Ends in types or a refusal: no crash, no hang, no assertion.
#include "FXTestKind.h"
#include "LuaFuzzCommon.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "fx/FXLoad.h"
#include "fx/FXManager.h"
#include "luaconfig/LuaConfig.h"
#include "platform/Time.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
std::string s_folder;

void Setup()
{
    if (!s_folder.empty())
        return;
    {
        LuaConfig first("setup");
    } // installs the configuration layer's own hooks first
    fuzzlua::Install();
    Plat::InitTime();
    std::string pattern = (std::filesystem::temp_directory_path() / "es_fxfuzz_XXXXXX").string();
    s_folder = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
    std::filesystem::create_directories(s_folder + "/fx");
    OSFile::SetDriveRoot(s_folder.c_str());
    FilePath::AddAlias("fxfuzz", "fuzz", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both));
    FXManager::SetFolder("FXFUZZ:");
    fxtest::RegisterTestKind();
    // A stand-in type and a sub-effect file that definitions may name.
    std::ofstream(s_folder + "/fx/badfx.lua") << "fx = { style = 'STYLE_RING', properties = { } }";
    std::ofstream(s_folder + "/fx/child.lua") << "fx = { style = 'STYLE_RING', properties = { { name = "
                                                 "'Sub', type = 'VARTYPE_STRING', value = 'fuzz' } } }";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size > (1u << 20))
        return 0;
    std::ofstream(s_folder + "/fx/fuzz.lua", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    FXManager::CreateInstance(false, false);
    FXManager::Instance()->FindType("fuzz");
    FXManager::DestroyInstance();
    return 0;
}
