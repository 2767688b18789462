/*
 * Keeps a renderer shader's node tree in step with seven channel records. Setters store a value
 * and mark the channel dirty; Update later decides the blending, rebuilds the marked channels'
 * nodes and returns the renderer shader. A channel that was never changed has no record of its own
 * and reads a shared default. Overrides, the active team and the update hook are global to all
 * shaders, and each shader picks up changes of the override mask and the team by comparing them
 * with its own copies in Update.
 */
#include "model/ShaderImp.h"

#include "core/Memory.h"
#include "renderer/Interface.h"

#include <new>

namespace
{
using NodeID = sp::Shader::NodeID;
constexpr NodeID InvalidNode = sp::Shader::InvalidNode;

// Channel records are constructed in blocks of this pool, so they must be destroyed by hand and
// returned to the same pool, as the destructor does.
MMPoolBase* ChannelPool()
{
    static MemNamedPool s_pool("ShaderChannelPool");
    return s_pool;
}

// The second colour starts equal to the first, so CopySecondColoursAndMatrices leaves the colour
// of an untouched channel as it is.
ShaderImp::Channel MakeDefault(u32 n, u32 colour, u32 texCoord)
{
    ShaderImp::Channel c;
    c.index = n;
    c.colour = colour;
    c.colour2 = colour;
    c.texCoord = texCoord;
    return c;
}

// Shared by every shader and handed out by reference, so it must stay constant. The entries are
// looked up by position and have to stand in channel order.
const ShaderImp::Channel* Defaults()
{
    static const ShaderImp::Channel s_defaults[Shader::CN_Count] = {
        MakeDefault(0, 0xFFFFFFFF, sp::Shader::TC_UV0),
        MakeDefault(1, 0xFFE5E5E5, sp::Shader::TC_UV0),
        MakeDefault(2, 0xFF000000, sp::Shader::TC_ReflectedNormal),
        MakeDefault(3, 0xFF000000, sp::Shader::TC_UV0),
        MakeDefault(4, 0xFFFFFFFF, sp::Shader::TC_UV0),
        MakeDefault(5, 0xFF000000, sp::Shader::TC_UV0),
        MakeDefault(6, 0x00000000, sp::Shader::TC_Vertex),
    };
    return s_defaults;
}

// One set of values for all shaders. The mask holds one bit per channel, so its eight bits are
// enough for seven channels; a team of -1 means that none is active.
struct Overrides
{
    u32 op[Shader::CN_Count] = {};
    u32 colour[Shader::CN_Count] = {};
    Inventory::Ref<Texture> texture[Shader::CN_Count];
    u8 mask = 0;
    int activeTeam = -1;
    ShaderImp::UpdateHook hook = nullptr;
};

Overrides& Globals()
{
    static Overrides s_globals;
    return s_globals;
}

// Gives getters that return a reference something lasting to refer to when the channel is out of
// range.
const Inventory::Ref<Texture>& EmptyTexture()
{
    static const Inventory::Ref<Texture> s_empty;
    return s_empty;
}

// The top byte: 0x80FFFFFF gives 0x80.
u32 Alpha(u32 argb)
{
    return argb >> 24;
}

// Null for an empty reference as well as for a texture without a renderer texture; callers treat
// both alike.
sp::Texture* RendererTexture(const Inventory::Ref<Texture>& ref)
{
    if (!ref.IsValid())
        return nullptr;
    Texture* pTexture = ref.Get();
    dbAssert(pTexture);
    return pTexture ? pTexture->GetTexture() : nullptr;
}

// How a texture's format counts for blending.
struct TextureJudgement
{
    bool opaque = true;
    u8 alphaRef = 1;
    bool oneBit = false;
};

// A missing texture counts as not opaque with reference 1. Formats that are not listed keep the
// initial values and count as opaque.
TextureJudgement Judge(sp::Texture* texture)
{
    TextureJudgement j;
    if (!texture)
    {
        j.opaque = false;
        return j;
    }
    switch (texture->GetFormat())
    {
    case sp::TF_RGBA:
    case sp::TF_DXT3:
    case sp::TF_DXT5:
        j.opaque = false;
        j.alphaRef = 1;
        break;
    case sp::TF_RGBAMask:
    case sp::TF_DXT1:
        j.opaque = false;
        j.alphaRef = 0x80;
        j.oneBit = true;
        break;
    default:
        break;
    }
    return j;
}

// Accepts the same five formats that Judge calls not opaque, but differs on null: here a missing
// texture has no alpha.
bool HasAlphaFormat(sp::Texture* texture)
{
    if (!texture)
        return false;
    switch (texture->GetFormat())
    {
    case sp::TF_RGBA:
    case sp::TF_RGBAMask:
    case sp::TF_DXT1:
    case sp::TF_DXT3:
    case sp::TF_DXT5:
        return true;
    default:
        return false;
    }
}
} // namespace

const char* GetShaderChannelName(u32 n)
{
    static const char* const s_names[Shader::CN_Count] = {
        nullptr, "Specular", "Reflection", "Self Illumination", "Opacity", "Specular", nullptr};
    return n < Shader::CN_Count ? s_names[n] : nullptr;
}

// Works through the virtual accessors, so in ShaderImp a channel whose values already agree gets
// neither a record nor a dirty mark. Channel 6 is left out.
void Shader::CopySecondColoursAndMatrices()
{
    for (u32 n = 0; n < 6; ++n)
    {
        SetChannelColour(n, GetChannelColour2(n));
        Math::Matrix4f m;
        GetChannelMatrix1(n, m);
        SetChannelMatrix(n, m);
    }
}

// After the assert, a channel out of range gets the defaults of channel 0.
const ShaderImp::Channel& ShaderImp::GetDefaultChannel(u32 n)
{
    dbAssert(n < CN_Count);
    return Defaults()[n < CN_Count ? n : 0];
}

ShaderImp* ShaderImp::Create()
{
    return new ShaderImp;
}

ShaderImp::ShaderImp()
{
    for (u32 n = 0; n < CN_Count; ++n)
        MarkDirty(n);
    // Builds the tree at once when the renderer supplies a shader. If a hook answers instead, or
    // no shader can be created, m_pShader stays null and a later Update tries again.
    Update();
    if (m_pShader)
        m_pShader->SetAlphaRef(m_alphaRef);
}

ShaderImp::~ShaderImp()
{
    m_TeamTextureRefs.clear();
    for (Channel*& channel : m_channels)
        if (channel)
        {
            // The record was made with placement new in a pool block, so delete must not be used
            // on it.
            channel->~Channel();
            MemPoolFree(ChannelPool(), channel);
            channel = nullptr;
        }
    if (m_pShader)
    {
        // The tree is unhooked from the root before its nodes go, and the shader that holds the
        // nodes is released last.
        m_pShader->SetRoot(InvalidNode);
        // Skips nodes that were never created, such as the op node of a plain colour channel.
        const auto destroy = [this](NodeID& node)
        {
            if (node != InvalidNode)
                m_pShader->DestroyNode(node);
            node = InvalidNode;
        };
        for (NodeID& op : m_op)
            destroy(op);
        // Leaf nodes that DropNode has only unlinked still have their ids here, so they are
        // destroyed too.
        for (ChannelNodes& nodes : m_channelOp)
        {
            destroy(nodes.opNode);
            destroy(nodes.colourNode);
            destroy(nodes.textureNode);
        }
        destroy(m_light);
        m_pShader->Release();
        m_pShader = nullptr;
    }
}

// The base class keeps the name as well, and BuildTree takes it from there when the renderer
// shader is created only after naming.
void ShaderImp::SetName(const char* name)
{
    dbAssert(name);
    if (!name)
        return;
    if (m_pShader)
        m_pShader->SetName(name);
    m_name = ra::MakeName(name);
    Inv::NamedResource::SetName(name);
}

// Never allocates. A reference to a default does not follow later changes: once Own has made a
// record for the channel, Read must be called again.
const ShaderImp::Channel& ShaderImp::Read(u32 n) const
{
    dbAssert(n < CN_Count);
    if (n >= CN_Count)
        n = 0;
    return m_channels[n] ? *m_channels[n] : Defaults()[n];
}

// Copy on write: the new record starts as a copy of the defaults, so setting one field leaves the
// others at their default values. The index is not checked here; callers do that first.
ShaderImp::Channel& ShaderImp::Own(u32 n)
{
    if (!m_channels[n])
    {
        void* block = MemPoolAlloc(ChannelPool(), sizeof(Channel));
        m_channels[n] = new (block) Channel(Defaults()[n]);
    }
    return *m_channels[n];
}

// Setters: the current value changes nothing; otherwise the channel gets its own data.
#define SHADER_CHANNEL_SETTER(Name, field, Type, marks)                                                      \
    void ShaderImp::Name(u32 n, Type value)                                                                  \
    {                                                                                                        \
        dbAssert(n < CN_Count);                                                                              \
        if (n >= CN_Count || Read(n).field == value)                                                         \
            return;                                                                                          \
        Own(n).field = value;                                                                                \
        marks;                                                                                               \
    }

// The second colour marks nothing because neither UpdateChannel nor DecideBlend reads it; it
// reaches the tree only once it is copied to the first colour.
SHADER_CHANNEL_SETTER(SetChannelOp, op, u32, MarkDirty(n))
SHADER_CHANNEL_SETTER(SetChannelColour2, colour2, u32, (void)0)
SHADER_CHANNEL_SETTER(SetChannelAddress, address, u32, MarkDirty(n))
SHADER_CHANNEL_SETTER(SetChannelFilter, filter, u32, MarkDirty(n))
SHADER_CHANNEL_SETTER(SetChannelTexCoord, texCoord, u32, MarkDirty(n))
SHADER_CHANNEL_SETTER(SetChannelMatrix, matrix, const Math::Matrix4f&, MarkDirty(n))
SHADER_CHANNEL_SETTER(SetChannelMatrix1, matrix1, const Math::Matrix4f&, MarkDirty(n))
SHADER_CHANNEL_SETTER(SetChannelMatrix2, matrix2, const Math::Matrix4f&, MarkDirty(n))
#undef SHADER_CHANNEL_SETTER

void ShaderImp::SetChannelColour(u32 n, u32 argb)
{
    dbAssert(n < CN_Count);
    if (n >= CN_Count || Read(n).colour == argb)
        return;
    Own(n).colour = argb;
    MarkDirty(n);
    // These two channels depend on each other: the opacity channel's colour node shows the diffuse
    // colour, and DecideBlend weighs both.
    if (n == CN_Diffuse || n == CN_Opacity)
    {
        MarkDirty(CN_Diffuse);
        MarkDirty(CN_Opacity);
    }
}

// The texture is stored but not shown while an override or a valid texture of the active team
// takes its place in UpdateChannel.
void ShaderImp::SetChannelTexture(u32 n, const Inventory::Ref<Texture>& texture)
{
    dbAssert(n < CN_Count);
    if (n >= CN_Count || Read(n).texture == texture)
        return;
    Own(n).texture = texture;
    MarkDirty(n);
}

// This getter and those below report the shader's own values, even while an override hides them.
u32 ShaderImp::GetChannelOp(u32 n) const
{
    return Read(n).op;
}
u32 ShaderImp::GetChannelColour(u32 n) const
{
    return Read(n).colour;
}
u32 ShaderImp::GetChannelColour2(u32 n) const
{
    return Read(n).colour2;
}
const Inventory::Ref<Texture>& ShaderImp::GetChannelTexture(u32 n) const
{
    return Read(n).texture;
}
u32 ShaderImp::GetChannelAddress(u32 n) const
{
    return Read(n).address;
}
u32 ShaderImp::GetChannelFilter(u32 n) const
{
    return Read(n).filter;
}
u32 ShaderImp::GetChannelTexCoord(u32 n) const
{
    return Read(n).texCoord;
}
void ShaderImp::GetChannelMatrix(u32 n, Math::Matrix4f& out) const
{
    out = Read(n).matrix;
}
void ShaderImp::GetChannelMatrix1(u32 n, Math::Matrix4f& out) const
{
    out = Read(n).matrix1;
}
void ShaderImp::GetChannelMatrix2(u32 n, Math::Matrix4f& out) const
{
    out = Read(n).matrix2;
}

// Only records the request; DecideBlend passes it on at the next Update and may send another pair.
// GetBlend keeps returning the requested one: 6 and 7 on an opaque shader is still reported as 6
// and 7 though 1 and 0 was sent.
void ShaderImp::SetBlend(u32 src, u32 dst)
{
    if (src == m_blendSrc && dst == m_blendDst)
        return;
    m_blendSrc = src;
    m_blendDst = dst;
    m_blendChanged = true;
}

void ShaderImp::GetBlend(u32& src, u32& dst) const
{
    src = m_blendSrc;
    dst = m_blendDst;
}

// A reference set by hand ends the automatic choice, so DecideBlend no longer replaces it.
void ShaderImp::SetAlphaRef(u8 reference)
{
    m_alphaRef = reference;
    if (m_pShader)
        m_pShader->SetAlphaRef(reference);
    m_alphaRefAuto = false;
}

void ShaderImp::SetTeamChannel(u32 n)
{
    dbAssert(n < CN_Count);
    if (n >= CN_Count || n == m_teamChannel)
        return;
    // Both channels need rebuilding: the old one has to give up the team texture and the new one
    // to take it.
    MarkDirty(m_teamChannel);
    m_teamChannel = n;
    MarkDirty(n);
}

// Returns the texture that was replaced. The list is not grown: a team beyond its size is refused.
Inventory::Ref<Texture> ShaderImp::SetTeamTexture(u32 team, const Inventory::Ref<Texture>& texture)
{
    dbAssert(team < m_TeamTextureRefs.size());
    if (team >= m_TeamTextureRefs.size())
        return {};
    Inventory::Ref<Texture> previous = m_TeamTextureRefs[team];
    m_TeamTextureRefs[team] = texture;
    // Compares with the team this shader last took over in Update. With none active, -1 becomes
    // 0xFFFFFFFF, which no accepted team number equals.
    if (team == u32(m_activeTeam))
        MarkDirty(m_teamChannel);
    return previous;
}

// Reflects the last rebuild of the channel, so call Update after setters. A channel that is not
// attached to the tree gives the invalid node.
sp::Shader::NodeID ShaderImp::GetChannelResultNode(u32 n) const
{
    return n < CN_Count ? m_channelOp[n].result : InvalidNode;
}

// Touches no shader directly; each one with team textures notices the difference at its next
// Update.
void ShaderImp::SetActiveTeam(int team)
{
    Globals().activeTeam = team;
}
void ShaderImp::ClearActiveTeam()
{
    Globals().activeTeam = -1;
}
int ShaderImp::GetActiveTeam()
{
    return Globals().activeTeam;
}
void ShaderImp::SetChannelOverride(u32 n, bool enable)
{
    dbAssert(n < CN_Count);
    if (n >= CN_Count)
        return;
    // Sets or clears one bit: for channel 2 the bit is 0x04 and the clearing mask 0xFB. Shaders
    // find the change by comparing masks in Update.
    if (enable)
        Globals().mask |= u8(1u << n);
    else
        Globals().mask &= u8(~(1u << n));
}
bool ShaderImp::IsChannelOverridden(u32 n)
{
    return n < CN_Count && (Globals().mask & (1u << n)) != 0;
}
// Set the override's op, colour and texture before enabling the channel: Update reacts to a change
// of the mask, not to a change of these values.
void ShaderImp::SetOverrideOp(u32 n, u32 op)
{
    dbAssert(n < CN_Count);
    if (n < CN_Count)
        Globals().op[n] = op;
}
u32 ShaderImp::GetOverrideOp(u32 n)
{
    dbAssert(n < CN_Count);
    return n < CN_Count ? Globals().op[n] : 0;
}
void ShaderImp::SetOverrideColour(u32 n, u32 argb)
{
    dbAssert(n < CN_Count);
    if (n < CN_Count)
        Globals().colour[n] = argb;
}
u32 ShaderImp::GetOverrideColour(u32 n)
{
    dbAssert(n < CN_Count);
    return n < CN_Count ? Globals().colour[n] : 0;
}
void ShaderImp::SetOverrideTexture(u32 n, const Inventory::Ref<Texture>& texture)
{
    dbAssert(n < CN_Count);
    if (n < CN_Count)
        Globals().texture[n] = texture;
}
const Inventory::Ref<Texture>& ShaderImp::GetOverrideTexture(u32 n)
{
    dbAssert(n < CN_Count);
    return n < CN_Count ? Globals().texture[n] : EmptyTexture();
}
// The hook is asked first in every Update; a non-null answer is returned in place of this shader's
// own, and null lets the normal path go on.
void ShaderImp::SetUpdateHook(UpdateHook hook)
{
    Globals().hook = hook;
}
ShaderImp::UpdateHook ShaderImp::GetUpdateHook()
{
    return Globals().hook;
}

// Creates six op nodes and a light and joins them so that the result is (light + self
// illumination) * diffuse with opacity + reflection * specular. Nodes 3 and 4 get only provisional
// types here: Update sets that of node 3 and DecideBlend that of node 4.
void ShaderImp::BuildTree()
{
    m_pShader = sp::Interface::CreateShader();
    if (!m_pShader)
        return;
    if (Inv::NamedResource::GetName())
        m_pShader->SetName(Inv::NamedResource::GetName());
    static const u32 s_opTypes[6] = {sp::Shader::OP_Add,          sp::Shader::OP_Mult,
                                     sp::Shader::OP_Add,          sp::Shader::OP_SelectA,
                                     sp::Shader::OP_AlphaCombine, sp::Shader::OP_Mult};
    for (u32 i = 0; i < 6; ++i)
    {
        m_op[i] = m_pShader->CreateNode(sp::Shader::NT_Op);
        dbAssert(m_op[i] != sp::Shader::InvalidNode);
        if (m_op[i] != InvalidNode)
            m_pShader->SetOpType(m_op[i], s_opTypes[i]);
    }
    m_light = m_pShader->CreateNode(sp::Shader::NT_Light);
    if (m_light != InvalidNode)
    {
        const sp::Shader::LightParams params = {{{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}},
                                                0.0f};
        m_pShader->SetLightParams(m_light, params);
    }
    // Node 0 adds nodes 1 and 5; node 1 multiplies the lit sum of node 2 by the surface colour of
    // node 4; node 3 joins the light with its modulation.
    m_pShader->SetChild(m_op[0], 0, m_op[1]);
    m_pShader->SetChild(m_op[0], 1, m_op[5]);
    m_pShader->SetChild(m_op[1], 0, m_op[2]);
    m_pShader->SetChild(m_op[1], 1, m_op[4]);
    m_pShader->SetChild(m_op[2], 0, m_op[3]);
    m_pShader->SetChild(m_op[3], 0, m_light);

    // Attaching builds the channel's nodes at once, so the parent ops must already exist.
    // CN_Specular2 is given no parent and so never appears in the tree.
    AttachChannel(CN_SelfIllumination, m_op[2], 1);
    AttachChannel(CN_LightModulation, m_op[3], 1);
    AttachChannel(CN_Diffuse, m_op[4], 0);
    AttachChannel(CN_Opacity, m_op[4], 1);
    AttachChannel(CN_Reflection, m_op[5], 0);
    AttachChannel(CN_Specular, m_op[5], 1);
    m_pShader->SetRoot(m_op[0]);
    // Marking diffuse and opacity also makes the Update that called this run DecideBlend, which
    // the new shader needs for its blend state.
    for (u32 n = 0; n < CN_Count; ++n)
        MarkDirty(n);
}

// To be called once per channel for a tree. The parent has to be stored first, because
// UpdateChannel does nothing without one.
void ShaderImp::AttachChannel(u32 n, NodeID parent, u32 childIndex)
{
    ChannelNodes& cOp = m_channelOp[n];
    dbAssert(cOp.parent == sp::Shader::InvalidNode);
    cOp.parent = parent;
    cOp.childIndex = childIndex;
    UpdateChannel(n);
}

// The slot is the node's place under the channel's op node: 0 for the texture, 1 for the colour.
// The check needs the op node, so UpdateChannel drops leaves before it destroys that node.
void ShaderImp::DropNode(ChannelNodes& cOp, NodeID& node, u32 slot)
{
    if (node == InvalidNode)
        return;
    if (cOp.opNode != InvalidNode)
    {
        const NodeID linked = m_pShader->GetChild(cOp.opNode, slot);
        dbAssert(node == linked);
    }
    // Kept for reuse: only unlinked.
    m_pShader->DetachNode(node);
}

// Rebuilds one channel's part of the tree. OP_Colour links the colour node alone, OP_Texture the
// texture node alone, and the three combining ops link both under an op node. Leaf nodes are
// created on first need and reused afterwards.
void ShaderImp::UpdateChannel(u32 n)
{
    ChannelNodes& cOp = m_channelOp[n];
    if (!m_pShader || cOp.parent == InvalidNode)
        return;
    m_pShader->Invalidate();

    const Channel& channel = Read(n);
    u32 op = channel.op;
    u32 colour = channel.colour;
    const Inventory::Ref<Texture>* texture = &channel.texture;
    const Overrides& globals = Globals();
    // An override wins over a team texture. It replaces op, colour and texture, while address,
    // filter, coordinates and matrix still come from the channel.
    if (globals.mask & (1u << n))
    {
        op = globals.op[n];
        colour = globals.colour[n];
        texture = &globals.texture[n];
    }
    else if (n == m_teamChannel && m_activeTeam >= 0)
    {
        dbAssert(u32(m_activeTeam) < m_TeamTextureRefs.size());
        // A team without a texture of its own falls back to the channel's texture.
        if (u32(m_activeTeam) < m_TeamTextureRefs.size() && m_TeamTextureRefs[m_activeTeam].IsValid())
            texture = &m_TeamTextureRefs[m_activeTeam];
    }

    NodeID result = InvalidNode;
    if (op != OP_Colour)
    {
        if (cOp.textureNode == InvalidNode)
            cOp.textureNode = m_pShader->CreateNode(sp::Shader::NT_Texture);
        m_pShader->SetTexture(cOp.textureNode, RendererTexture(*texture));
        m_pShader->SetAddress(cOp.textureNode, channel.address);
        m_pShader->SetFilter(cOp.textureNode, channel.filter);
        m_pShader->SetTexCoordSource(cOp.textureNode, channel.texCoord);
        m_pShader->SetTextureMatrix(cOp.textureNode, channel.matrix);
        if (op == OP_Texture)
        {
            DropNode(cOp, cOp.colourNode, 1);
            result = cOp.textureNode;
        }
    }
    else
        DropNode(cOp, cOp.textureNode, 0);

    if (op != OP_Texture)
    {
        if (cOp.colourNode == InvalidNode)
        {
            cOp.colourNode = m_pShader->CreateNode(sp::Shader::NT_Colour);
            m_pShader->SetColourSource(cOp.colourNode, sp::Shader::CS_Constant);
        }
        u32 constant = colour;
        // Taken from the shader's own diffuse record, even when the diffuse or opacity channel is
        // overridden.
        if (n == CN_Opacity)
            constant = Read(CN_Diffuse).colour;
        else if (n == CN_Specular2)
            constant = 0xFF000000;
        m_pShader->SetColour(cOp.colourNode, constant);
        if (op == OP_Colour)
            result = cOp.colourNode;
    }

    if (op == OP_TextureAddColour || op == OP_TextureMultColour || op == OP_TextureBlendColour)
    {
        if (cOp.opNode == InvalidNode)
            cOp.opNode = m_pShader->CreateNode(sp::Shader::NT_Op);
        const u32 type = op == OP_TextureAddColour    ? sp::Shader::OP_Add
                         : op == OP_TextureMultColour ? sp::Shader::OP_Mult
                                                      : sp::Shader::OP_Blend;
        m_pShader->SetOpType(cOp.opNode, type);
        m_pShader->SetChild(cOp.opNode, 0, cOp.textureNode);
        m_pShader->SetChild(cOp.opNode, 1, cOp.colourNode);
        result = cOp.opNode;
    }
    else if (cOp.opNode != InvalidNode)
    {
        // Unlike the leaves, the op node is not kept: a later combining op creates a new one.
        m_pShader->DestroyNode(cOp.opNode);
        cOp.opNode = InvalidNode;
    }

    cOp.result = result;
    // Linked again every time, because the result may now be a different node than before.
    m_pShader->SetChild(cOp.parent, cOp.childIndex, result);
    m_pShader->Invalidate();
}

// Works out the blend pair, the alpha reference and the type of node 4 from the shader's own
// records; overrides and team textures do not count. Only the requested pair 6 and 7 is open to
// change: any other is sent as it stands, with node 4 as OP_SelectA.
void ShaderImp::DecideBlend()
{
    bool opaque = true;
    bool oneBit = false;
    u8 alphaRef = m_alphaRef;
    u32 src = m_blendSrc, dst = m_blendDst;
    const Channel& diffuse = Read(CN_Diffuse);
    const Channel& opacity = Read(CN_Opacity);
    sp::Texture* diffuseTexture = RendererTexture(diffuse.texture);
    sp::Texture* opacityTexture = RendererTexture(opacity.texture);
    // The default opacity, 0xFFFFFFFF without a texture, counts as unused.
    const bool opacityUsed = opacity.texture.IsValid() || Alpha(opacity.colour) != 0xFF;
    if (src == 6 && dst == 7)
    {
        if (diffuse.texture.IsValid())
        {
            const bool colourOpaque = Alpha(diffuse.colour) == 0xFF;
            const TextureJudgement t = Judge(diffuseTexture);
            alphaRef = t.alphaRef;
            oneBit = t.oneBit;
            switch (diffuse.op)
            {
            case OP_Colour:
                // The texture is not shown with this op, so its format is disregarded and the
                // colour's alpha decides.
                opaque = colourOpaque;
                alphaRef = 1;
                oneBit = false;
                break;
            case OP_Texture:
                opaque = t.opaque;
                break;
            case OP_TextureAddColour:
            case OP_TextureBlendColour:
                // One opaque part is enough here, whereas the multiplying case below needs both to
                // be opaque.
                opaque = t.opaque || colourOpaque;
                oneBit = false;
                break;
            default:
                opaque = t.opaque && colourOpaque;
                alphaRef = 1;
                oneBit = false;
                break;
            }
        }
        // An opacity channel in use overwrites the diffuse verdict instead of merging with it:
        // with OP_Texture and an opaque format, the shader is opaque even over a DXT5 diffuse
        // texture.
        if (opacityUsed)
        {
            const TextureJudgement t = Judge(opacityTexture);
            switch (opacity.op)
            {
            case OP_Texture:
                opaque = t.opaque;
                alphaRef = t.alphaRef;
                oneBit = t.oneBit;
                break;
            case OP_TextureMultColour:
                opaque = t.opaque;
                alphaRef = 1;
                oneBit = false;
                break;
            default:
                opaque = true;
                alphaRef = 0;
                oneBit = false;
                break;
            }
        }
        // Take OP_Texture on diffuse with unused opacity. DXT1 is one-bit, so it gets the pair 1
        // and 0 but keeps its reference of 0x80. DXT5 keeps 6 and 7 with reference 1. An opaque
        // format gets 1 and 0 with reference 0.
        if (opaque)
        {
            alphaRef = 0;
            src = 1;
            dst = 0;
        }
        else if (oneBit)
        {
            src = 1;
            dst = 0;
        }
    }
    m_pShader->SetBlend(src, dst);
    // OP_Mult brings in the opacity channel, which is needed only when it is in use and the result
    // is not opaque.
    m_pShader->SetOpType(m_op[4], opaque || !opacityUsed ? sp::Shader::OP_SelectA : sp::Shader::OP_Mult);
    // For pairs other than 6 and 7 this writes back the reference that was already stored.
    if (m_alphaRefAuto)
    {
        m_alphaRef = alphaRef;
        m_pShader->SetAlphaRef(m_alphaRef);
    }
    m_blendChanged = false;
}

sp::Shader* ShaderImp::Update()
{
    // A replacement returns before the dirty marks are looked at, so they wait for the next Update
    // without one.
    if (UpdateHook hook = Globals().hook)
        if (sp::Shader* replacement = hook(this))
            return replacement;
    if (!m_pShader)
    {
        BuildTree();
        if (!m_pShader)
            return nullptr;
    }
    const int activeTeam = Globals().activeTeam;
    // Shaders without team textures ignore the team. The mark comes before the blend decision, so
    // a team change on the diffuse or opacity channel renews that too; the new number must be
    // stored before the channels are rebuilt.
    if (activeTeam != m_activeTeam && !m_TeamTextureRefs.empty())
    {
        MarkDirty(m_teamChannel);
        m_activeTeam = activeTeam;
    }
    // Must run before the marks are cleared. It also precedes the merging of the mask change,
    // since overrides have no part in the decision.
    if (m_blendChanged || (m_dirty & ((1u << CN_Diffuse) | (1u << CN_Opacity))))
        DecideBlend();
    const u8 mask = Globals().mask;
    // The exclusive or finds channels whose override was switched either way: from 0x01 to 0x05 it
    // gives 0x04, so channel 2 is rebuilt.
    m_dirty |= u8(mask ^ m_overrideMask);
    for (u32 n = 0; n < CN_Count; ++n)
        if (m_dirty & (1u << n))
            UpdateChannel(n);
    m_overrideMask = mask;
    m_dirty = 0;

    const Channel& light = Read(CN_LightModulation);
    // Chooses how node 3 treats the light modulation. The default colour 0x00000000 has alpha 0
    // and gives OP_SelectB, alpha 0xFF without a texture gives OP_SelectA, and a texture gives
    // OP_Blend whatever the colour.
    u32 n3 = sp::Shader::OP_SelectA;
    if (light.texture.IsValid())
        n3 = sp::Shader::OP_Blend;
    else if (Alpha(light.colour) < 0xFF)
        n3 = sp::Shader::OP_SelectB;
    m_pShader->SetOpType(m_op[3], n3);
    return m_pShader;
}

// Answers from the records without needing an Update. A requested pair of 1 and 0 settles it at
// once; otherwise the diffuse alpha counts unless the op shows the texture alone, and then both
// texture formats are checked.
bool ShaderImp::IsOpaque() const
{
    if (m_blendSrc == 1 && m_blendDst == 0)
        return true;
    const Channel& diffuse = Read(CN_Diffuse);
    if (diffuse.op != OP_Texture && Alpha(diffuse.colour) < 255)
        return false;
    if (HasAlphaFormat(RendererTexture(Read(CN_Opacity).texture)) ||
        HasAlphaFormat(RendererTexture(diffuse.texture)))
        return false;
    return true;
}

// True only when zero alpha is certain from the colour: shown alone, or multiplied with the
// texture, where 0 times anything stays 0. The adding and blending ops are left out because the
// texture can contribute there.
bool ShaderImp::IsInvisible() const
{
    const Channel& diffuse = Read(CN_Diffuse);
    return m_blendSrc == 6 && m_blendDst == 7 &&
           (diffuse.op == OP_Colour || diffuse.op == OP_TextureMultColour) && Alpha(diffuse.colour) == 0;
}
