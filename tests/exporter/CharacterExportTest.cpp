// Real skinned, animated characters from the assimp test models through the exporter: their
// meshes, skins, shaders and animation, the animation written as an intermediate file and read
// back, compared with what the host shows of the scene.
#include "ExporterTestSupport.h"
#include "exporter/DODOvozud.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "max/SceneImport.h"
#include "model/AnimList.h"
#include "model/Mesh.h"
#include "model/RenderModel.h"
#include "model/ShaderImp.h"
#include "model/VertexWeight.h"
#include "modelfiles/AnimLoadInterm.h"
#include "renderer/VertexSet.h"
#include "support/ChunkyBuilder.h"
#include "support/SceneModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Math::Matrix43f;

struct Character
{
    const char* file;
    u32 minBones;
    u32 minMovingBones;
    // Diffuse maps on disk in a kind the engine loads.
    u32 loadableMaps;
};

// Played-back world transforms match the host's per matrix element within this, relative to the
// element's size where it is above 1: the local tracks are single-precision products of the
// host's matrices, chained again through up to ~10 parents.
constexpr float kPlaybackTolerance = 1e-4f;
// A vertex's four weights sum to 1 within this.
constexpr float kWeightSumTolerance = 1e-5f;

std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Maps of these kinds load as engine textures; others (png) are left out of the shaders.
bool LoadableMap(const std::string& path)
{
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    return std::filesystem::is_regular_file(path) &&
           (ext == ".dds" || ext == ".jpg" || ext == ".tga" || ext == ".bmp" || ext == ".bw");
}

class CharacterExport : public test::ExporterTest, public ::testing::WithParamInterface<Character>
{
protected:
    void SetUp() override
    {
        ExporterTest::SetUp();
        // The export's own alias, through which its textures load.
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)));
        m_model.SetAnimList(new AnimListGeneric(m_model));
    }
    void TearDown() override
    {
        m_played.reset();
        m_model.SetAnimList(nullptr);
        m_exporter.m_MeshNodes.clear();
        m_exporter.m_Materials.clear();
        FilePath::RemoveAlias("TOOL", "HD");
        ExporterTest::TearDown();
    }

    // Imports the scene and builds its meshes (with skins and shaders) and its animation.
    void Export(const std::string& relative)
    {
        const std::string scene = test::kSceneModels + relative;
        ES_REQUIRE_SCENE_MODEL(scene);
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(m_ip, scene.c_str(), report)) << report.error;
        m_bones = test::HostBones::Collect(m_ip);
        for (INode* node : m_bones.nodes)
        {
            BoneEntry& entry = m_exporter.m_BoneNodes.emplace_back();
            entry.node = node;
            entry.name = node->GetName();
            entry.active = true;
        }
        for (INode* node : test::SceneNodes(m_ip))
            if (IsMeshNode(node, 0))
                m_exporter.m_MeshNodes.emplace_back().pNode = node;
        m_options.modelName = "character";
        m_model.SetSkeleton(m_bones.MakeSkeleton());
        ASSERT_TRUE(m_exporter.BuildMeshes(m_model, m_options)) << Problems();
        m_exporter.BuildAnimations(m_options, m_model);
        ASSERT_EQ(m_model.GetAnimList()->GetAnimCount(), 1u);

        test::ChunkyWriter writer;
        AnimLoadInterm::Save(*writer, m_model, m_model.GetAnimList()->GetAnimNode(0));
        m_loaded.SetSkeleton(m_bones.MakeSkeleton());
        test::ChunkyReader reader(writer.Result());
        m_played.reset(AnimLoadInterm::Load(reader.Open(), m_loaded));
        ASSERT_NE(m_played, nullptr);
    }

    static std::string Problems()
    {
        std::string text;
        for (const std::string& line : Lines())
            text += line + "\n";
        return text;
    }

    std::vector<const ra::Mesh*> Meshes() const
    {
        std::vector<const ra::Mesh*> meshes;
        for (const MeshNodeEntry& entry : m_exporter.m_MeshNodes)
            meshes.push_back(entry.meshRef.Get());
        return meshes;
    }

    // Every weighted vertex names bones of its skeleton, and its weights sum to 1.
    void ExpectWeightsSumToOne(u32& skinnedMeshes)
    {
        for (const ra::Mesh* mesh : Meshes())
        {
            ASSERT_NE(mesh, nullptr);
            sp::VertexSet* set = mesh->GetVertexSet(ra::Mesh::Poly_High);
            ASSERT_NE(set, nullptr);
            if (!set->HasComponent(sp::VC_Weights))
                continue;
            ++skinnedMeshes;
            // Until the mesh group is built, weights name skeleton bones.
            const u32 palette = u32(m_bones.nodes.size());
            std::vector<VertexWeight::Packed> weights(set->GetSize());
            ASSERT_TRUE(set->ReadArray(sp::VC_Weights, weights.data(), 0, u16(weights.size())));
            for (size_t v = 0; v < weights.size(); ++v)
            {
                const VertexWeight::Packed& w = weights[v];
                const float all[4] = {w.weight[0], w.weight[1], w.weight[2],
                                      1.0f - w.weight[0] - w.weight[1] - w.weight[2]};
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                {
                    if (w.bone[k] == VertexWeight::EmptyBone)
                    {
                        EXPECT_NEAR(all[k], 0.0f, kWeightSumTolerance) << "vertex " << v << " slot " << k;
                        continue;
                    }
                    EXPECT_LT(w.bone[k], palette) << "vertex " << v;
                    EXPECT_GE(all[k], -kWeightSumTolerance) << "vertex " << v;
                    sum += all[k];
                }
                EXPECT_NEAR(sum, 1.0f, kWeightSumTolerance) << "vertex " << v;
            }
        }
    }

    // A host material whose diffuse map is on disk in a loadable kind gives a shader of its name
    // carrying a diffuse texture; returns how many such maps there were.
    u32 ExpectShadersCarryTheirTextures()
    {
        std::map<std::string, const Shader*> shaders;
        for (const ra::Mesh* mesh : Meshes())
            for (u32 s = 0; s < mesh->GetShaderCount(); ++s)
                if (const Shader* shader = mesh->GetShader(s).Get())
                    shaders[Lower(ra::GetNameString(shader->GetName()))] = shader;
        u32 maps = 0;
        for (const MeshNodeEntry& entry : m_exporter.m_MeshNodes)
        {
            std::vector<Mtl*> mtls = {entry.pNode->GetMtl()};
            if (mtls[0] && mtls[0]->NumSubMtls() > 0)
                for (int i = 0; i < mtls[0]->NumSubMtls(); ++i)
                    mtls.push_back(mtls[0]->GetSubMtl(i));
            for (Mtl* mtl : mtls)
            {
                if (!mtl || mtl->ClassID() != ClassIDs::StandardMaterial)
                    continue;
                Texmap* map = mtl->GetSubTexmap(StdMapID::Diffuse);
                if (!map || map->ClassID() != ClassIDs::BitmapTexture ||
                    !LoadableMap(static_cast<BitmapTex*>(map)->GetMapName()))
                    continue;
                ++maps;
                auto it = shaders.find(Lower(mtl->GetName()));
                if (it == shaders.end())
                {
                    ADD_FAILURE() << "no shader for material " << mtl->GetName();
                    continue;
                }
                EXPECT_NE(it->second->GetChannelTexture(Shader::CN_Diffuse).Get(), nullptr) << mtl->GetName();
            }
        }
        return maps;
    }

    DODOvozud m_exporter;
    ExportOptions m_options;
    RenderModel m_model;
    RenderModel m_loaded;
    test::HostBones m_bones;
    std::unique_ptr<AnimListNode> m_played;
};

TEST_P(CharacterExport, PlaysBackTheHostsBonesWithWeightsSummingToOne)
{
    const Character& character = GetParam();
    ASSERT_NO_FATAL_FAILURE(Export(character.file));
    EXPECT_GE(m_bones.nodes.size(), character.minBones);

    u32 skinnedMeshes = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectWeightsSumToOne(skinnedMeshes));
    EXPECT_GE(skinnedMeshes, 1u) << "the character is skinned";
    EXPECT_EQ(ExpectShadersCarryTheirTextures(), character.loadableMaps);

    const AnimFrameRange range = AnimFrameRange::FromHost(m_ip);
    const Anim& played = *m_played->GetAnim().Get();
    EXPECT_EQ(played.GetFrameCount(), s32(range.frameCount));
    EXPECT_EQ(played.GetBoneCount(), u32(m_bones.nodes.size()));
    const std::vector<std::vector<Matrix43f>> host = m_bones.Sample(range);
    u32 moving = 0;
    for (const std::vector<Matrix43f>& frames : host)
    {
        bool moved = false;
        for (const Matrix43f& m : frames)
            for (int r = 0; r < 4; ++r)
                moved = moved || (m.row[r] - frames[0].row[r]).Length() > 1e-3f;
        moving += moved ? 1 : 0;
    }
    EXPECT_GE(moving, character.minMovingBones) << "the character is animated";
    m_bones.ExpectPlayedBack(played, host, kPlaybackTolerance);
}

INSTANTIATE_TEST_SUITE_P(AssimpTestModels, CharacterExport,
                         // No skinned and animated model among them has maps the engine loads;
                         // the grail is skinned and textured (tga) but holds still.
                         ::testing::Values(Character{"glTF2/simple_skin/simple_skin.gltf", 2, 1, 0},
                                           Character{"FBX/huesitos.fbx", 8, 4, 0},
                                           Character{"X/BCN_Epileptic.X", 20, 10, 0},
                                           Character{"SMD/holy_grailref.smd", 1, 0, 1}),
                         [](const ::testing::TestParamInfo<Character>& info)
                         {
                             const std::string name = std::filesystem::path(info.param.file).stem().string();
                             std::string id;
                             for (char c : name)
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     id += c;
                             return id;
                         });
} // namespace
