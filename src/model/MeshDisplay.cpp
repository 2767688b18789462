// Drawing a mesh, with the optional fog-of-war projection and distance-fog ramp that are added to
// each shader's renderer graph the first time the shader is drawn with fog of war.
#include "model/Mesh.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "model/Image.h"
#include "model/Shader.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/Shader.h"
#include "renderer/VertexSet.h"
#include <cstring>

#include <list>

namespace ra
{
namespace
{
// Remembers the nodes added to one shader's graph. The graph pointer is not owned; the Ref beside
// it stands for the shader it came from. Child 0 of rootNode is the root the graph had before,
// which is the only record of it and what EmptyCache restores.
struct FoWCacheEntry
{
    Inventory::Ref<Shader> shader;
    sp::Shader* spShader;
    sp::Shader::NodeID fowNode;
    sp::Shader::NodeID fogNode;
    sp::Shader::NodeID opNode;
    sp::Shader::NodeID rootNode;
};

struct FoWState
{
    Inventory::Ref<Texture> fogTexture;
    // Set by Display just around Shader::Update. The callback receives only a raw pointer, and
    // takes from here the Ref that it stores in the cache.
    Inventory::Ref<Shader> currShader;
    std::list<FoWCacheEntry> cache;
    // The entry used most recently, or end() for none. It must be declared after the cache,
    // because members are initialised in declaration order. Adding to a std::list keeps iterators
    // valid, so only EmptyCache has to reset it.
    std::list<FoWCacheEntry>::iterator last = cache.end();
};

FoWState& State()
{
    static FoWState s_state;
    return s_state;
}

// The callback can return only a renderer shader, so it leaves the node ids for Display in these
// three variables.
sp::Shader::NodeID s_CurrFoWNode = sp::Shader::InvalidNode;
sp::Shader::NodeID s_CurrFogNode = sp::Shader::InvalidNode;
sp::Shader::NodeID s_CurrFoWFogOpNode = sp::Shader::InvalidNode;

// The shader's plain renderer shader, with the update hook off for the call.
sp::Shader* PlainUpdate(Shader* shader)
{
    // FoWShaderCallback runs as the update hook and calls Update through here, so a hook left in
    // place would call it again without end.
    const ShaderImp::UpdateHook hook = ShaderImp::GetUpdateHook();
    ShaderImp::SetUpdateHook(nullptr);
    sp::Shader* spShader = shader->Update();
    ShaderImp::SetUpdateHook(hook);
    return spShader;
}

// Gives every cached shader its graph back as it was and frees the nodes that were added.
void EmptyCache(FoWState& state)
{
    const sp::Shader::NodeID none = sp::Shader::InvalidNode;
    for (FoWCacheEntry& entry : state.cache)
    {
        sp::Shader* graph = entry.spShader;
        // The old root must be read before the links are cut. Cutting them first means that no
        // added node still refers to the shader's own graph when it is destroyed.
        const sp::Shader::NodeID previousRoot = graph->GetChild(entry.rootNode, 0);
        graph->SetChild(entry.rootNode, 0, none);
        graph->SetChild(entry.rootNode, 1, none);
        graph->SetChild(entry.opNode, 0, none);
        graph->SetChild(entry.opNode, 1, none);
        graph->SetRoot(previousRoot);
        for (sp::Shader::NodeID node : {entry.rootNode, entry.opNode, entry.fowNode, entry.fogNode})
            graph->DestroyNode(node);
    }
    state.cache.clear();
    state.last = state.cache.end();
}

// The node starts without texture or matrix; Display supplies both, as they change from draw to
// draw.
sp::Shader::NodeID MakeProjectedTextureNode(sp::Shader* graph)
{
    const sp::Shader::NodeID node = graph->CreateNode(sp::Shader::NT_Texture);
    graph->SetAddress(node, 0);
    graph->SetTexCoordSource(node, sp::Shader::TC_Vertex);
    return node;
}
} // namespace

// Update hook that returns the shader's graph with the fog nodes in it. The first call for a
// shader builds them and caches their ids; later calls only look them up, since adding them again
// would multiply the fog in twice. It must run inside Display's Update call, while currShader is
// set.
sp::Shader* FoWShaderCallback(Shader* shader)
{
    PROFILE_SCOPE("FoWShaderCallback");
    FoWState& state = State();
    dbAssert(state.currShader.IsValid());
    dbAssert(shader == state.currShader.Get());
    auto found = state.cache.end();
    // Meshes drawn in a row often share a shader, so the last hit is tried before the linear
    // search.
    if (state.last != state.cache.end() && state.last->shader.Get() == shader)
        found = state.last;
    else
        for (auto it = state.cache.begin(); it != state.cache.end(); ++it)
            if (it->shader.Get() == shader)
            {
                found = it;
                break;
            }
    if (found != state.cache.end())
    {
        // Update still has to run on a hit, so that the shader's own state is refreshed; the
        // cached ids are valid only if it returns the same graph.
        sp::Shader* tmpShader = PlainUpdate(shader);
        dbAssert(tmpShader == found->spShader);
        (void)tmpShader;
        dbAssert(found->spShader != NULL);
        s_CurrFoWNode = found->fowNode;
        s_CurrFogNode = found->fogNode;
        s_CurrFoWFogOpNode = found->opNode;
        dbAssert(s_CurrFoWNode != sp::Shader::InvalidNode);
        dbAssert(s_CurrFogNode != sp::Shader::InvalidNode);
        dbAssert(s_CurrFoWFogOpNode != sp::Shader::InvalidNode);
        state.last = found;
        return found->spShader;
    }

    sp::Shader* graph = PlainUpdate(shader);
    dbAssert(graph != NULL);
    if (!graph)
        return nullptr;
    const sp::Shader::NodeID fogNode = MakeProjectedTextureNode(graph);
    const sp::Shader::NodeID fowNode = MakeProjectedTextureNode(graph);
    const sp::Shader::NodeID opNode = graph->CreateNode(sp::Shader::NT_Op);
    graph->SetOpType(opNode, sp::Shader::OP_Mult);
    graph->SetChild(opNode, 0, fowNode);
    graph->SetChild(opNode, 1, fogNode);
    const sp::Shader::NodeID rootOp = graph->CreateNode(sp::Shader::NT_Op);
    graph->SetOpType(rootOp, sp::Shader::OP_Mult);
    // The old root is fetched before it is replaced, then hung under the new one. The result is
    // oldRoot * (fow * fog), with the inner product in its own node so that Display can switch the
    // fog part off.
    const sp::Shader::NodeID previousRoot = graph->GetRoot();
    graph->SetRoot(rootOp);
    graph->SetChild(rootOp, 0, previousRoot);
    graph->SetChild(rootOp, 1, opNode);
    state.cache.push_back({state.currShader, graph, fowNode, fogNode, opNode, rootOp});
    state.last = std::prev(state.cache.end());
    s_CurrFoWNode = fowNode;
    s_CurrFogNode = fogNode;
    s_CurrFoWFogOpNode = opNode;
    dbAssert(s_CurrFoWNode != sp::Shader::InvalidNode);
    return graph;
}

// Cached graphs are restored before the texture is replaced. If no texture can be made, the Ref
// stays empty and Display draws with the fog-of-war texture alone.
void Mesh::InitFogTexture()
{
    FoWState& state = State();
    EmptyCache(state);
    Image_RGBA32 image;
    image.Create(2, 1, true);
    const u32 texels[2] = {0xFFFFFFFF, 0x00FFFFFF};
    memcpy(image.GetData(), texels, sizeof texels);
    state.fogTexture.Reset();
    if (Texture* texture = Image2Texture(Texture::RGBA, &image, false, false, 0))
    {
        texture->SetName(FogTextureName);
        state.fogTexture.Attach(texture);
    }
}

u32 Mesh::GetFoWCacheSize()
{
    return u32(State().cache.size());
}

// EmptyCache calls into each cached graph, so this has to run while those renderer shaders still
// exist.
void Mesh::ReleaseFogTexture()
{
    FoWState& state = State();
    EmptyCache(state);
    state.fogTexture.Reset();
}

// Maps distance d to a texture coordinate d * scale + offset, so that start lands on 0.25 and end
// on 0.75, the centres of the two texels of the fog texture. For 60 to 160, scale is 0.005 and
// offset -0.05: 60 gives 0.25 and 160 gives 0.75. A range of 20 to 40 is first raised to 55 to 65.
// An end before the start gives a near-vertical step instead.
void Mesh::ComputeFogRamp(f32 start, f32 end, f32& scale, f32& offset)
{
    if (end < start)
    {
        scale = 1e8f;
        offset = -1e8f;
        return;
    }
    const f32 s = std::max(start, 55.0f);
    const f32 e = std::max(end, s + 10.0f);
    // The end is at least 10 past the start, so they are equal only when the values are so large
    // that float rounding swallows the 10.
    scale = e == s ? 1e8f : 0.5f / (e - s);
    offset = 0.25f - s * scale;
}

// Draws each visible shader's primitive set for one level. Fog of war needs both a transform and a
// texture; without either, the shaders are drawn plain.
void Mesh::Display(u32 polyLevel, const Math::Matrix43f* transform, Texture* fowTexture, f32 fowWidth,
                   f32 fowHeight) const
{
    PROFILE_SCOPE("ra::Mesh::Display");
    dbAssert(polyLevel < Poly_Count);
    dbAssert(m_pVertexSets[Poly_High]);
    dbAssert(m_pVertexSets[Poly_High] && m_pVertexSets[Poly_High]->GetSize() > 0);
    if (polyLevel >= Poly_Count || !m_pVertexSets[Poly_High])
        return;
    // The reduced level is optional, so a mesh without it is drawn in full detail. The switch
    // comes before the loop because the primitive sets are picked by the same level.
    if (!m_pVertexSets[polyLevel])
    {
        dbAssert(polyLevel != ra::Mesh::Poly_High);
        polyLevel = Poly_High;
    }

    s_CurrFoWNode = s_CurrFogNode = s_CurrFoWFogOpNode = sp::Shader::InvalidNode;
    const bool fow = transform && fowTexture;
    bool installed = false;
    Math::Matrix4f projection = Math::Matrix4f::Identity();
    Math::Matrix4f fogMatrix = Math::Matrix4f::Identity();
    bool fogEnabled = false;
    // A hook that is already installed is left alone, and the mesh is then drawn without the fog
    // additions. The flag records that this call has to remove the hook.
    if (fow && !ShaderImp::GetUpdateHook())
    {
        ShaderImp::SetUpdateHook(&FoWShaderCallback);
        installed = true;
        if (fowWidth > 0.0f && fowHeight > 0.0f)
        {
            PROFILE_SCOPE("ra::Mesh::Display:Proj Texture Setup");
            Math::Matrix4f world(Math::Matrix3f(transform->row[0], transform->row[1], transform->row[2]),
                                 transform->row[3]);
            world.InvertAffine();
            // Vectors multiply from the left, so the steps apply in reading order: undo the
            // transform, turn by -90 degrees about X, shift by half the size, divide by the size.
            // With a width of 200, -100 becomes 0 and 100 becomes 1.
            projection =
                world * Math::Matrix4f::MakeRotationX(-90.0f * 6.2831853f / 360.0f) *
                Math::Matrix4f::MakeTranslation(Math::Vector3f(fowWidth * 0.5f, fowHeight * 0.5f, 0.0f)) *
                Math::Matrix4f::MakeScale(Math::Vector3f(1.0f / fowWidth, 1.0f / fowHeight, 0.0f));
            // Overwrites the third column so that z passes through unchanged, instead of the 0
            // that the scale left there.
            for (u32 r = 0; r < 4; ++r)
                projection.row[r].z = r == 2 ? 1.0f : 0.0f;
        }
        fogEnabled = sp::Interface::GetFogEnable();
        if (fogEnabled)
        {
            const sp::Fog& fog = sp::Interface::GetFog();
            f32 start, end;
            // The words are copied byte for byte into floats, not converted as numbers.
            memcpy(&start, &fog.words[1], sizeof start);
            memcpy(&end, &fog.words[2], sizeof end);
            f32 scale, offset;
            ComputeFogRamp(start, end, scale, offset);
            // Only the x column changes: the resulting x is z * scale + offset, the coordinate
            // along the two-texel ramp.
            fogMatrix.row[0].x = 0.0f;
            fogMatrix.row[1].x = 0.0f;
            fogMatrix.row[2].x = scale;
            fogMatrix.row[3].x = offset;
        }
    }

    FoWState& state = State();
    for (const PrimSetEntry& entry : m_PrimSets)
    {
        sp::PrimSet* primSet = entry.primSets[polyLevel];
        if (!primSet || !entry.shader.IsValid())
            continue;
        Shader* shader = entry.shader.Get();
        if (shader->IsInvisible())
            continue;
        sp::Shader* spShader;
        {
            PROFILE_SCOPE("ra::Mesh::Display:Set FOW Shader");
            state.currShader = entry.shader;
            spShader = shader->Update();
            state.currShader.Reset();
        }
        dbAssert(spShader);
        if (!spShader)
            continue;
        if (installed && s_CurrFoWNode != sp::Shader::InvalidNode)
        {
            if (fowWidth > 0.0f && fowHeight > 0.0f)
                spShader->SetTextureMatrix(s_CurrFoWNode, projection);
            spShader->SetTexture(s_CurrFoWNode, fowTexture->GetTexture());
            // The graph is cached and keeps the operation of its last draw, so the operation is
            // set in both cases, even when fog has not changed.
            if (fogEnabled && state.fogTexture.IsValid())
            {
                spShader->SetTexture(s_CurrFogNode, state.fogTexture.Get()->GetTexture());
                spShader->SetTextureMatrix(s_CurrFogNode, fogMatrix);
                spShader->SetOpType(s_CurrFoWFogOpNode, sp::Shader::OP_Mult);
            }
            else
                spShader->SetOpType(s_CurrFoWFogOpNode, sp::Shader::OP_SelectA);
        }
        primSet->SetShader(spShader);
        sp::Interface::Render(primSet);
    }
    // The hook was null when this call installed its own, so null is the right value to put back.
    if (installed)
        ShaderImp::SetUpdateHook(nullptr);
}
} // namespace ra
