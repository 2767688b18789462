// Any bytes as an effect definition file: run as Lua in the configuration state (bounded in
// instructions and block size), read into the real effect kinds (spray, trail, beam, ring, weather,
// light, combo) with their sub-effects through the manager as a game would ask for them, then
// created, moved, updated and drawn for a few frames on the recording device. Ends in effects or a
// refusal: no crash, no hang, no assertion.
#include "FuzzFolder.h"
#include "LuaFuzzCommon.h"
#include "anim/LightManager.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "fx/FXKinds.h"
#include "fx/FXManager.h"
#include "luaconfig/LuaConfig.h"
#include "math/Camera.h"
#include "math/Frustumf.h"
#include "math/Matrix4f.h"
#include "anim/ResourceTypes.h"
#include "model/Shader.h"
#include "model/Texture.h"
#include "platform/Time.h"
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
std::string s_folder;
sp::RecordingDevice* s_device = nullptr;

Texture* AnyTexture(const char*, u32)
{
    return Texture::CreateFlat(0xFFFFFFFF);
}

void Setup()
{
    if (!s_folder.empty())
        return;
    {
        LuaConfig first("setup");
    } // installs the configuration layer's own hooks first
    fuzzlua::Install();
    Plat::InitTime();
    s_folder = FuzzFolder::Path();
    std::filesystem::create_directories(s_folder + "/fx");
    OSFile::SetDriveRoot(s_folder.c_str());
    FilePath::AddAlias("fxfuzz", "fuzz", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both));
    FXManager::SetFolder("FXFUZZ:");
    FXRegisterBuiltKinds();
    // Textures load under any name; the light effects have a scene light manager to light.
    s_device = sp::RecordingDevice::CreateActive();
    TextureTypeInfo::Loaders loaders;
    loaders.loadFinal = AnyTexture;
    TextureTypeInfo::Instance().SetLoaders(loaders);
    ra::LightManager::CreateInstance(4);
    // A stand-in type and sub-effect files that definitions may name.
    std::ofstream(s_folder + "/fx/badfx.lua") << "fx = { style = 'STYLE_RING', properties = { } }";
    std::ofstream(s_folder + "/fx/child.lua")
        << "fx = { style = 'STYLE_RING', properties = { { name = 'BirthSpawn_Fx', type = "
           "'VARTYPE_STRING', value = 'fuzz' }, { name = 'Loop', type = 'VARTYPE_BOOL', value = 1 } } }";
    std::ofstream(s_folder + "/fx/spark.lua")
        << "fx = { style = 'STYLE_SPRAY', properties = { { name = 'Particle_Fx', type = 'VARTYPE_STRING', "
           "value = 'child' }, { name = 'Particle_Dynamics', type = 'VARTYPE_INT', value = 2 } } }";
}

// A camera looking down the z axis from eye, on the device and for the manager.
void Look(Camera& camera, float x, float y, float z)
{
    const Math::Matrix4f view(Math::Vector4f(1, 0, 0, 0), Math::Vector4f(0, 1, 0, 0),
                              Math::Vector4f(0, 0, 1, 0), Math::Vector4f(-x, -y, -z, 1));
    sp::Interface::SetMatrix(1, view);
    camera.SetViewMatrix(Math::Matrix43f::FromMatrix4f(view));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size > (1u << 20))
        return 0;
    std::ofstream(s_folder + "/fx/fuzz.lua", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // The inventory lives for one input, as in a game session: what the effects loaded goes with it.
    Inv::Warehouse::Initialize();
    FXManager::CreateInstance(false, false);
    FXManager& m = *FXManager::Instance();
    m.SetMaxObjects(2048); // the refusal path, and inputs that stay quick
    FXHandle h;
    m.Create(h, "fuzz", nullptr, 2);
    Frustumf all;
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        all.GetPlane(i) = Math::Vector4f(0.0f, 1.0f, 0.0f, 1.0e6f);
    Camera camera;
    // Frames of a game: moving, scaled, seen from different places, with short and long steps.
    const float steps[] = {0.0f, 0.05f, 0.2f, 1.5f};
    // The first bytes choose the effect's scale and how far out the scene places it (up to the
    // edge of the float range).
    const float scale = size > 0 ? float(data[0] % 8) * 0.5f : 1.0f;
    const float far = size > 1 ? std::pow(10.0f, float(data[1] % 39)) : 1.0f;
    for (int frame = 0; frame < 4; ++frame)
    {
        const float f = float(frame);
        const float out = frame % 2 ? 1.0f : far;
        m.SetTransform(h, Math::Matrix43f::MakeTranslation(
                              Math::Vector3f(f * 3.0f * far, 1.0f, (f * 40.0f - 60.0f) * out)));
        m.SetVelocity(h, Math::Vector3f(f * 10.0f * far, 0.0f, 30.0f));
        m.SetScale(h, scale);
        m.SetLength(h, 2.0f);
        if (frame == 3)
            (size % 2 ? m.Stop(h) : m.Kill(h));
        m.Update(steps[frame]);
        Look(camera, f, 20.0f, -100.0f + f * 50.0f);
        sp::Interface::BeginScene();
        m.Display(&all, &camera, 0, 0.0f, 0.0f, frame % 2 == 0);
        sp::Interface::EndScene();
        s_device->ClearCalls();
    }
    FXManager::DestroyInstance();
    Inv::Warehouse::Shutdown();
    return 0;
}
