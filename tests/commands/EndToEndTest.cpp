// The artist's whole road with the real tools: the script stand-in opens a real skinned scene and
// exports it (the reference model and its own animation), and a second scene of the same skeleton
// (another animation); the merge command builds the generic model with both animations and exports
// its shared texture and team pattern; the burner process bakes the final files; the final model
// loads through the final loader and plays the merged animation.
#include "commands/CommandTree.h"
#include "commands/TgaFiles.h"

#include "anim/AnimList.h"
#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "anim/Motion.h"
#include "anim/PlayBlender.h"
#include "anim/PlayList.h"
#include "anim/PlayState.h"
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "max/MaxScript.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/ModelFileLoaders.h"
#include "modelfiles/PatternLoad.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "p4/ScriptedServer.h"
#include "pipeline/Pipeline.h"
#include "renderer/DeviceInfo.h"
#include "renderer/Interface.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char* const kPort = "scripted:1777";
const std::string kScene = test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf";
constexpr f32 kDegreesPerSecond = 20.0f; // the second scene's keys: 10 degrees every half second

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        u32 v = u32(u8(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= u32(u8(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= u8(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

bool Replace(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

// The scene itself with its material named as a shared texture, as an artist marks one.
bool WriteSharedScene(const std::string& path)
{
    std::string text = ReadText(kScene);
    const bool ok = Replace(text, "\"indices\" : 0\n", "\"indices\" : 0,\n      \"material\" : 0\n") &&
                    Replace(text, "\"buffers\" : [",
                            "\"materials\" : [ { \"name\" : \"Texture_Share_Hide\" } ],\n"
                            "  \"buffers\" : [");
    test::WriteFile(path, text);
    return ok;
}

// The same skeleton with another animation: the second bone turns about another axis by 10
// degrees every half second, 0 to 110 degrees over 5.5 seconds.
bool WriteTwistScene(const std::string& path)
{
    std::string text = ReadText(kScene);
    const std::string prefix = "data:application/gltf-buffer;base64,";
    // The animation's buffer is the last one: 12 key times, then 12 rotations.
    const size_t start = text.rfind(prefix);
    const size_t end = start == std::string::npos ? start : text.find('"', start);
    if (end == std::string::npos)
        return false;
    std::string bytes;
    auto put = [&](f32 value) { bytes.append(reinterpret_cast<const char*>(&value), 4); };
    for (int i = 0; i < 12; ++i)
        put(0.5f * f32(i));
    for (int i = 0; i < 12; ++i)
    {
        const double half = 10.0 * i * M_PI / 360.0;
        put(f32(std::sin(half)));
        put(0.0f);
        put(0.0f);
        put(f32(std::cos(half)));
    }
    text.replace(start, end - start, prefix + Base64(bytes));
    const bool ok =
        Replace(text, "\"max\" : [ 0.0, 0.0, 0.707, 1.0 ]", "\"max\" : [ 0.819153, 0.0, 0.0, 1.0 ]") &&
        Replace(text, "\"min\" : [ 0.0, 0.0, -0.707, 0.707 ]", "\"min\" : [ 0.0, 0.0, 0.0, 0.573576 ]");
    test::WriteFile(path, text);
    return ok;
}

// Keys come back within a degree: the exporter samples once a frame and keeps only the keys that
// linear interpolation cannot give back within 0.005.
// The angle in degrees of a bone's rotation relative to its parent in a model-space pose.
f32 LocalAngle(const AnimPose& pose, u32 bone, u32 parent)
{
    Math::Matrix43f parentInverse = pose.GetBoneMatrix(parent);
    parentInverse.Invert();
    const Math::Matrix43f local = pose.GetBoneMatrix(bone) * parentInverse;
    f32 trace = 0;
    const f32* rows[3] = {&local.row[0].x, &local.row[1].x, &local.row[2].x};
    for (int r = 0; r < 3; ++r)
    {
        const f32 length =
            std::sqrt(rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] + rows[r][2] * rows[r][2]);
        trace += rows[r][r] / length;
    }
    return f32(std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI);
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = p4::ScriptedServer::Register(kPort);
        test::WritePipelineIni(m_temp, kPort);
        for (const char* folder : {"src/units/hide", "interm", "generic", "tools"})
            std::filesystem::create_directories(F(folder));
        m_burner = std::make_unique<test::TreeBurner>(m_temp);
        ASSERT_EQ(m_burner->WhyNot(), "");
    }
    void TearDown() override
    {
        // The game's side, however far the test set it up: the tests after it set up their own.
        ModelFileLoaders::Uninstall();
        if (Inv::Warehouse::IsInitialized())
            Inv::Warehouse::Shutdown();
        if (sp::Interface::GetDevice())
            sp::Interface::DestroyDevice();
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
        m_burner.reset();
        p4::ScriptedServer::Unregister(kPort);
    }
    std::string F(const std::string& name) const { return m_temp.File(name); }

    // A command as a script calls it through the host's registry of primitives.
    Value* Script(const char* name, std::vector<Value*> args)
    {
        Primitive* primitive = Primitive::Find(name);
        if (!primitive)
            return nullptr;
        ClearListener();
        Value* result = primitive->apply(args.data(), int(args.size()));
        m_text = ListenerText();
        return result;
    }
    // The script stand-in with the scene open exports it without prompts.
    void ExportScene(const std::string& scene, const std::string& out)
    {
        const test::ToolRun run =
            test::RunTool(ES_MAXSCRIPT_TOOL, {"--scene", scene, "exportFile", out, "#noPrompt"});
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_NE(run.output.find("\ntrue\n"), std::string::npos) << run.output;
    }

    test::TempFolder m_temp;
    std::shared_ptr<p4::ScriptedServer> m_server;
    std::unique_ptr<test::TreeBurner> m_burner;
    std::string m_text;
};

TEST_F(EndToEnd, AScriptExportsMergesAndBurnsAndTheFinalModelPlaysTheMergedAnimation)
{
    ES_REQUIRE_SCENE_MODEL(kScene);
    ASSERT_TRUE(WriteSharedScene(F("src/units/hide/hide.gltf")));
    ASSERT_TRUE(WriteTwistScene(F("src/units/hide/twist.gltf")));
    // The shared texture's source picture with its painted layers.
    test::WriteTga(F("src/texture_share_hide.tga"), 64, 96,
                   [](u32 x, u32) {
                       return MathPrim::Colour{90, 120, 150, u8(255 - x)};
                   });
    test::WriteTga(F("src/texture_share_hide_default_primary.tga"), 64, 96, test::LayerPixels(3));
    test::WriteTga(F("src/texture_share_hide_default_dirt.tga"), 64, 96, test::LayerPixels(7));
    test::WriteTga(F("src/texture_share_hide_default_badge.tga"), 64, 96, test::MarkedPixels(0, 20));

    // Exports without prompts: a reference model gives the meshes, any other file the animation.
    ExportScene(F("src/units/hide/hide.gltf"), F("interm/units/hide/reference/ref.sgm"));
    ExportScene(F("src/units/hide/hide.gltf"), F("interm/units/hide/bend.sgm"));
    ExportScene(F("src/units/hide/twist.gltf"), F("interm/units/hide/twist.sgm"));

    String merge(F("generic/units/hide.sgm").c_str()),
        model(F("interm/units/hide/reference/ref.sgm").c_str());
    String bend(F("interm/units/hide/bend.sgm").c_str()), twist(F("interm/units/hide/twist.sgm").c_str());
    Array anims;
    anims.append(&bend);
    anims.append(&twist);
    EXPECT_EQ(Script("grax_animerge", {&merge, &model, &anims}), &true_value);
    EXPECT_EQ(m_text, "");
    for (const char* file : {"generic/texture_share_hide.vsh", "generic/texture_share_hide_default.stp"})
    {
        const p4::ScriptedServer::Opened* opened = m_server->FindOpened(F(file));
        ASSERT_NE(opened, nullptr) << file;
        ASSERT_FALSE(m_server->PendingChanges().empty());
        EXPECT_EQ(opened->change, m_server->PendingChanges()[0].number) << file;
        EXPECT_EQ(m_server->PendingChanges()[0].description, "SGM Export Changes");
    }

    EXPECT_EQ(Script("grax_burner", {&merge}), &true_value) << m_text;
    EXPECT_NE(m_text.find("Burned model 'units/hide.sgm'"), std::string::npos) << m_text;
    for (const char* file :
         {"final/units/hide.svm", "final/texture_share_hide.vsh", "final/texture_share_hide_default.stp"})
        EXPECT_TRUE(std::filesystem::exists(F(file))) << file;

    // What the final model holds, as the model information tool shows it.
    const test::ToolRun info = test::RunTool(ES_MODELINFO_TOOL, {"--final", F("final/units/hide.svm")});
    EXPECT_EQ(info.status, 0) << info.output;
    for (const char* line : {"model \"hide\"", "shader 0 \"texture_share_hide\"",
                             "animation \"bend\": 166 frames", "animation \"twist\": 166 frames"})
        EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    EXPECT_EQ(info.output.find("using default"), std::string::npos) << info.output;

    // The game's side: the final files under DATA.
    ASSERT_EQ(Pipeline::Initialise(F("generic/units/hide.sgm").c_str()), 0);
    sp::DeviceInfo device;
    device.m_name = "Null";
    ASSERT_TRUE(sp::Interface::CreateDevice(device));
    Inv::Warehouse::Initialize();
    ModelFileLoaders::Install();
    Pipeline::Mapper data = Pipeline::Instance().CreateMapper("Main", Pipeline::DataFinal, true);
    data.Map();
    Inv::Warehouse::Instance()->PushFrame("final");
    {
        std::unique_ptr<RenderModel> unit(RenderModelLoadFinal::Load("units\\hide"));
        ASSERT_NE(unit, nullptr);
        EXPECT_STREQ(unit->GetName(), "hide");
        ASSERT_NE(unit->GetMeshGroup(), nullptr);
        ASSERT_EQ(unit->GetMeshGroup()->GetShaderCount(), 1u);
        Shader* hide = unit->GetMeshGroup()->GetShader(0).Get();
        ASSERT_NE(hide, nullptr);
        EXPECT_STREQ(ra::GetNameString(hide->GetName()), "texture_share_hide");
        EXPECT_TRUE(hide->IsShared());
        std::unique_ptr<TeamColour::Pattern> pattern(PatternLoad::Load("texture_share_hide_default"));
        ASSERT_NE(pattern, nullptr);
        EXPECT_NE(pattern->GetLayer(TeamColour::Pattern::LAYER_PRIMARY), nullptr);
        EXPECT_NE(pattern->GetDirtImage(), nullptr);
        ASSERT_NE(pattern->GetBadgeRect(), nullptr);
        EXPECT_EQ(pattern->GetBadgeRect()[1], 20.0f);

        const Skeleton* skeleton = unit->GetSkeleton();
        ASSERT_NE(skeleton, nullptr);
        const u32 root = skeleton->FindBone(ra::MakeName("nodes[1]"));
        const u32 arm = skeleton->FindBone(ra::MakeName("nodes[2]"));
        ASSERT_NE(root, Bone::InvalidIndex);
        ASSERT_NE(arm, Bone::InvalidIndex);
        AnimList* anims = unit->GetAnimList();
        ASSERT_NE(anims, nullptr);
        ASSERT_EQ(anims->GetAnimCount(), 2u);

        // Plays one animation from its start and gives the arm's angle at each time.
        auto play = [&](const char* name, const std::vector<f32>& times)
        {
            std::vector<f32> angles;
            const s32 index = anims->FindAnim(ra::MakeName(name));
            EXPECT_GE(index, 0) << name;
            if (index < 0)
                return angles;
            MotionList motions;
            Motion* motion = motions.FindOrAddMotion(ra::MakeName(name));
            motion->AddAnimNode(&anims->GetAnimNode(index));
            PlayList list(ra::MakeName("units/hide"));
            PlayBlender blender(*unit, &list);
            AnimPose pose(*unit);
            PlayState& state = *list.GetPlayingState(list.StartMotion(motion, nullptr));
            f32 now = 0;
            for (f32 t : times)
            {
                state.Update(t - now);
                now = t;
                EXPECT_NEAR(state.GetTime(), t, 1e-4f) << name;
                blender.BuildPose(pose);
                angles.push_back(LocalAngle(pose, arm, root));
            }
            list.Clear();
            return angles;
        };
        const std::vector<f32> times = {0.0f, 0.25f, 1.0f, 2.5f, 4.0f, 5.0f};
        const std::vector<f32> twistAngles = play("twist", times);
        ASSERT_EQ(twistAngles.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(twistAngles[i], kDegreesPerSecond * times[i], 1.0f) << "twist at " << times[i];
        // The scene's own animation bends the arm otherwise: a quarter turn after one second.
        const std::vector<f32> bendAngles = play("bend", {1.0f});
        ASSERT_EQ(bendAngles.size(), 1u);
        EXPECT_NEAR(bendAngles[0], 90.0f, 1.0f);
    }
    Inv::Warehouse::Instance()->PopFrame();
    data.Unmap();
}
} // namespace
