// Real skinned, animated characters from the assimp test models through the whole road: the
// host's import, the exporter, the intermediate model file and the model reader; what is read back
// is compared with what the host shows of the scene.
#include "ExportedModel.h"
#include "ExporterTestSupport.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "model/Mesh.h"
#include "model/Shader.h"
#include "model/VertexWeight.h"
#include "renderer/VertexSet.h"
#include "support/SceneModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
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

class CharacterExport : public test::SceneExportTest, public ::testing::WithParamInterface<Character>
{
protected:
    // The host's bones in the order of the skeleton read back, matched by name.
    void MatchBones()
    {
        const Skeleton* skeleton = m_model->GetSkeleton();
        ASSERT_NE(skeleton, nullptr);
        const test::HostBones host = test::HostBones::Collect(m_host);
        ASSERT_EQ(skeleton->GetBoneCount(), u32(host.nodes.size()));
        for (u32 b = 0; b < skeleton->GetBoneCount(); ++b)
        {
            const Bone& bone = skeleton->GetBone(b);
            const std::string name = Lower(ra::GetNameString(bone.GetName()));
            const auto it = std::find_if(host.nodes.begin(), host.nodes.end(),
                                         [&](INode* node) { return Lower(node->GetName()) == name; });
            ASSERT_NE(it, host.nodes.end()) << name;
            m_bones.nodes.push_back(*it);
            m_bones.parents.push_back(bone.GetParent() ? skeleton->FindBone(bone.GetParent()->GetName())
                                                       : Bone::InvalidIndex);
            ASSERT_LT(m_bones.parents.back() + 1, b + 1) << name << ": parents come first";
        }
    }

    std::vector<const ra::Mesh*> Meshes() const
    {
        std::vector<const ra::Mesh*> meshes;
        const ra::MeshGroup* group = m_model->GetMeshGroup();
        for (u32 m = 0; group && m < group->GetMeshCount(); ++m)
            meshes.push_back(group->GetMesh(m).Get());
        return meshes;
    }

    // Every weighted vertex names skeleton bones of its mesh's palette, and its weights sum to 1.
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
            // Weights name skeleton bones; the palette lists those the mesh uses.
            std::set<u32> palette;
            for (u32 i = 0; i < mesh->GetSkinnedTransformCount(); ++i)
                palette.insert(mesh->GetSkinnedTransformBoneIndex(i));
            EXPECT_FALSE(palette.empty());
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
                    EXPECT_EQ(palette.count(w.bone[k]), 1u) << "vertex " << v << " bone " << int(w.bone[k]);
                    EXPECT_LT(w.bone[k], m_bones.nodes.size()) << "vertex " << v;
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
                if (const Shader* shader = mesh->GetShader(s).IsValid() ? mesh->GetShader(s).Get() : nullptr)
                    shaders[Lower(ra::GetNameString(shader->GetName()))] = shader;
        u32 maps = 0;
        for (INode* node : test::SceneNodes(m_host))
        {
            if (!IsMeshNode(node, 0))
                continue;
            std::vector<Mtl*> mtls = {node->GetMtl()};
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
                EXPECT_TRUE(it->second->GetChannelTexture(Shader::CN_Diffuse).IsValid()) << mtl->GetName();
            }
        }
        return maps;
    }

    test::HostBones m_bones;
};

TEST_P(CharacterExport, PlaysBackTheHostsBonesWithWeightsSummingToOne)
{
    const Character& character = GetParam();
    ASSERT_NO_FATAL_FAILURE(Export(character.file));
    ASSERT_NO_FATAL_FAILURE(MatchBones());
    EXPECT_GE(m_bones.nodes.size(), character.minBones);

    u32 skinnedMeshes = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectWeightsSumToOne(skinnedMeshes));
    EXPECT_GE(skinnedMeshes, 1u) << "the character is skinned";
    EXPECT_EQ(ExpectShadersCarryTheirTextures(), character.loadableMaps);

    const AnimFrameRange range = AnimFrameRange::FromHost(m_host);
    ASSERT_EQ(m_model->GetAnimList()->GetAnimCount(), 1u);
    const Anim& played = *m_model->GetAnimList()->GetAnim(0).Get();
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
