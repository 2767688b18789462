// Any bytes as an effect definition file: run as Lua in the configuration state (bounded in
// instructions and block size) and read into effect types with sub-effects, through the manager as
// a game would ask for them. Ends in types or a refusal: no crash, no hang, no assertion.
#include "core/Debug.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "fx/FXLoad.h"
#include "fx/FXManager.h"
#include "luaconfig/LuaRuntime.h"
#include "platform/Time.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
void AbortOnAssert(const char* file, u32 line, const char* expression)
{
    fprintf(stderr, "assertion reached from file data: %s:%u: %s\n", file, line, expression);
    abort();
}

constexpr size_t kMaxBlock = 16u << 20;
void* CappedRealloc(void* p, size_t size)
{
    return size > kMaxBlock ? nullptr : realloc(p, size);
}
void CappedFree(void* p)
{
    free(p);
}

// A kind with one property of each value kind and a sub-effect.
class FuzzType : public FXManager::Type
{
public:
    FuzzType(const char* name, FXManager::Type* parent) : Type(name, parent) {}
    u32 GetStyle() const override { return FXManager::STYLE_RING; }
    float GetDuration() const override { return m_duration; }
    void CreateObject(void*, const FXHandle&, const FXHandle&, u32) override {}
    void Precache(const char*) override {}
    void ReleasePrecache() override {}
    void BeginRender() override {}
    void EndRender(const Camera*, int, float, float) override {}
    void GetSubTypes(FXManager::SubTypeList& out) override
    {
        out.clear();
        out.emplace_back(FXPropertyRecord(), m_sub.get());
    }
    void RegisterProperties() override
    {
        m_properties.Add(FXMakeProp("Duration", "", &m_duration, 0.1f, 30.0f));
        m_properties.Add(FXMakeProp("Count", "", &m_count, 0, 100));
        m_properties.Add(FXMakeProp("Loop", "", &m_loop));
        m_properties.Add(FXMakeProp("Size", "", &m_size));
        m_properties.Add(FXMakeProp("Texture", "", &m_texture));
        m_properties.Add(FXMakeProp("Tint", "", &m_tint));
        m_properties.Add(FXMakeProp("Curve", "", &m_curve, 0.0f, 100.0f));
        m_properties.Add(FXMakePropVolume("Volume", "", &m_volume));
        m_properties.Add(FXMakeProp("Colours", "", &m_colours));
        m_properties.Add(new FXPropSubFX("Sub", "", this, m_sub));
        Type::RegisterProperties();
    }

    float m_duration = 1.0f;
    int m_count = 0;
    bool m_loop = false;
    Math::Vector3f m_size{1, 1, 1};
    std::string m_texture;
    MathPrim::Colour m_tint;
    FXTimeArrayFloat m_curve{{0.0f, 1.0f}, {1.0f, 1.0f}};
    FXTimeArrayVector3 m_volume{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayColour m_colours{{0.0f, MathPrim::Colour(0)}, {1.0f, MathPrim::Colour(0)}};
    scoped_ptr<FXManager::Type> m_sub;
};

FXManager::Type* MakeFuzz(const char* name, FXManager::Type* parent)
{
    return new FuzzType(name, parent);
}

std::string s_folder;

void Setup()
{
    if (!s_folder.empty())
        return;
    dbSetAssertHook(&AbortOnAssert);
    dbSetTrapCounting(true);
    SetLuaAllocHooks(CappedRealloc, CappedFree);
    Plat::InitTime();
    std::string pattern = (std::filesystem::temp_directory_path() / "es_fxfuzz_XXXXXX").string();
    s_folder = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
    std::filesystem::create_directories(s_folder + "/fx");
    OSFile::SetDriveRoot(s_folder.c_str());
    FilePath::AddAlias("fxfuzz", "fuzz", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both));
    FXManager::SetFolder("FXFUZZ:");
    for (u32 style = 0; style < 7; ++style)
        FXLoad::RegisterStyle(style, &MakeFuzz);
    // A stand-in type and a sub-effect file that definitions may name.
    std::ofstream(s_folder + "/fx/badfx.lua") << "fx = { style = 'STYLE_RING', properties = { } }";
    std::ofstream(s_folder + "/fx/child.lua")
        << "fx = { style = 'STYLE_RING', properties = { { name = 'Sub', type = 'VARTYPE_STRING', value = 'fuzz' } } }";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size > (1u << 20))
        return 0;
    std::ofstream(s_folder + "/fx/fuzz.lua", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                     std::streamsize(size));
    FXManager::CreateInstance(false, false);
    FXManager::Instance()->FindType("fuzz");
    FXManager::DestroyInstance();
    return 0;
}
