#pragma once
// The world an event sink acts in, for tests: the scene fixture's recording device, Inventory and
// light manager, plus the real effects manager reading effect files from a temporary folder, a
// sound tree with a looping and a one-shot patch played by a recording sound service that loads
// real patches, and the camera manager with its event shake.
#include "SceneTestSupport.h"
#include "anim/CameraResourceManager.h"
#include "anim/Event.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "fx/FXManager.h"
#include "platform/Time.h"
#include "sound/FDACodecTestSupport.h"
#include "sound/FDASndSampleIO.h"
#include "sound/RecordingSoundManager.h"
#include "sound/SoundParamManager.h"
#include "sound/SoundPatch.h"
#include "support/TempFolder.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test
{
// Records every call as its base does, and hands out the patches of the sound tree.
class PatchSoundManager : public RecordingSoundManager
{
public:
    PatchRef GetPatch(const char* patchName) override
    {
        RecordingSoundManager::GetPatch(patchName);
        PatchRef ref;
        Inventory::Load(ref, patchName);
        return ref;
    }
    // The calls of one kind, in order.
    std::vector<Call> Of(const char* op) const
    {
        std::vector<Call> out;
        for (const Call& c : Calls())
            if (c.op == op)
                out.push_back(c);
        return out;
    }
};

// Text of an effect definition file with the given style and property records.
inline std::string FxProp(const char* name, const char* type, const std::string& value)
{
    return std::string("{ name = '") + name + "', type = '" + type + "', value = " + value + " },";
}
inline std::string FxFile(const char* style, const std::string& properties)
{
    return std::string("fx = { style = '") + style + "', properties = { " + properties + " } }";
}

class EventSceneTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        Plat::InitTime();
        OSFile::SetDriveRoot(m_folder.Path().c_str());
        std::filesystem::create_directories(m_folder.File("fx/ART/FX"));
        std::filesystem::create_directories(m_folder.File("snd/sound"));
        ASSERT_TRUE(
            FilePath::AddAlias("fxtest", "test", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both)));
        ASSERT_TRUE(
            FilePath::AddAlias("snd", "test", 0, FilePathHD::Create("c:\\snd", ByteStream::Mode_Both)));
        // The spray loops until its motion stops it; its particles are short-lived lights.
        WriteFx("spark", FxFile("STYLE_LIGHT", FxProp("Duration", "VARTYPE_FLOAT", "0.2")));
        WriteFx("spray", FxFile("STYLE_SPRAY", FxProp("Particle_Fx", "VARTYPE_STRING", "'spark'") +
                                                   FxProp("Emitter_Loop", "VARTYPE_BOOL", "1") +
                                                   FxProp("Emitter_Duration", "VARTYPE_FLOAT", "1")));
        FXManager::SetFolder("FXTEST:ART/FX/");
        FXManager::CreateInstance(false, false);

        m_folder.Write("snd/sound/_default.vat", "version = 9\n");
        WriteSample("sound/_default.fda");
        WriteSample("sound/hum.fda");
        m_folder.Write("snd/sound/hum.vat", "loopCount = 0\n");
        WriteSample("sound/clank.fda");
        m_folder.Write("snd/sound/clank.vat", "loopCount = 1\n");
        ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
        m_sounds = std::make_unique<PatchSoundManager>();

        ra::CameraManager::Create();
        CameraResourceManager::Create();
    }
    void TearDown() override
    {
        if (CameraResourceManager::Find())
            CameraResourceManager::Destroy();
        if (ra::CameraManager::Exists())
            ra::CameraManager::Destroy();
        if (se::SoundManagerInterface::Instance())
            se::SoundManagerInterface::SetInstance(nullptr);
        m_sounds.reset();
        if (FXManager::Instance())
            FXManager::DestroyInstance();
        FXManager::SetFolder("DATA:ART/FX/");
        // Patches first: the parameter manager's files are theirs.
        if (Inv::Warehouse::IsInitialized())
            Inv::Warehouse::Instance()->PurgeUnreferenced();
        if (SoundParamManager::Exists())
            SoundParamManager::Destroy();
        FilePath::RemoveAlias("fxtest", "test");
        FilePath::RemoveAlias("snd", "test");
        OSFile::SetDriveRoot("/");
        Plat::ShutdownTime();
        SceneTest::TearDown();
    }

    void WriteFx(const std::string& name, const std::string& text) const
    {
        m_folder.Write("fx/ART/FX/" + name + ".lua", text);
    }
    // A short quiet sine unless the test gives the sound.
    void WriteSample(const std::string& name) const
    {
        Pcm pcm(2048);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = 0.25f * std::sin(0.05f * float(i));
        WriteSample(name, pcm);
    }
    void WriteSample(const std::string& name, const Pcm& pcm) const
    {
        std::unique_ptr<FDASndSample> coded = Encode({pcm}, 22050, 1024);
        ASSERT_TRUE(SaveFDA(("snd:" + name).c_str(), *coded));
    }

    static FXManager& Fx() { return *FXManager::Instance(); }
    static ra::CameraEventShake& Shake() { return *CameraResourceManager::Instance()->GetCameraEventShake(); }

    TempFolder m_folder;
    std::unique_ptr<PatchSoundManager> m_sounds;
};
} // namespace test
