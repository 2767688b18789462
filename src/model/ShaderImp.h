#pragma once
// The shader over a renderer shader: one fixed node tree combining the lighting with the seven
// channels, ((light op channel 6) + self illumination) x (diffuse with opacity) + reflection x
// specular. Channels share static defaults until first changed (copy on write); Update rebuilds
// only the channels that changed and chooses blend and alpha test from colours and texture formats.
#include "model/Shader.h"
#include "renderer/Shader.h"

#include <vector>

class ShaderImp : public Shader
{
public:
    struct Channel
    {
        u32 index = 0;
        u32 op = OP_Colour;
        u32 colour = 0xFFFFFFFF;
        Inventory::Ref<Texture> texture;
        u32 address = sp::Shader::AM_Clamp;
        u32 filter = sp::Shader::FM_LinearMipmapPoint;
        u32 texCoord = sp::Shader::TC_UV0;
        Math::Matrix4f matrix = Math::Matrix4f::Identity();
        u32 colour2 = 0xFFFFFFFF;
        Math::Matrix4f matrix1 = Math::Matrix4f::Identity();
        Math::Matrix4f matrix2 = Math::Matrix4f::Identity();
    };

    // Receives the shader before it updates; a renderer shader it returns is used instead.
    using UpdateHook = sp::Shader* (*)(Shader* shader);

    static ShaderImp* Create();

    ShaderImp();
    ~ShaderImp() override;

    void SetName(const char* name) override;
    ra::Name GetName() const override { return m_name; }
    void SetShared(bool shared) override { m_shared = shared ? 1 : 0; }
    bool IsShared() const override { return m_shared != 0; }
    sp::Shader* Update() override;
    bool IsOpaque() const override;
    bool IsInvisible() const override;
    sp::Shader* GetSpShader() override { return m_pShader; }
    sp::Shader* GetSpShader() const override { return m_pShader; }
    void SetBlend(u32 src, u32 dst) override;
    void GetBlend(u32& src, u32& dst) const override;
    void SetParamFloat(float value) override { m_paramFloat = value; }
    float GetParamFloat() const override { return m_paramFloat; }
    void SetParamInt(s32 value) override { m_paramInt = value; }
    s32 GetParamInt() const override { return m_paramInt; }
    void SetParamByte(u8 value) override { m_paramByte = value; }
    u8 GetParamByte() const override { return m_paramByte; }
    void SetAlphaRef(u8 reference) override;
    u8 GetAlphaRef() const override { return m_alphaRef; }
    void SetChannelOp(u32 n, u32 op) override;
    u32 GetChannelOp(u32 n) const override;
    void SetChannelColour(u32 n, u32 argb) override;
    u32 GetChannelColour(u32 n) const override;
    void SetChannelColour2(u32 n, u32 argb) override;
    u32 GetChannelColour2(u32 n) const override;
    void SetChannelTexture(u32 n, const Inventory::Ref<Texture>& texture) override;
    const Inventory::Ref<Texture>& GetChannelTexture(u32 n) const override;
    void SetChannelAddress(u32 n, u32 mode) override;
    u32 GetChannelAddress(u32 n) const override;
    void SetChannelFilter(u32 n, u32 filter) override;
    u32 GetChannelFilter(u32 n) const override;
    void SetChannelTexCoord(u32 n, u32 source) override;
    u32 GetChannelTexCoord(u32 n) const override;
    void SetChannelMatrix(u32 n, const Math::Matrix4f& m) override;
    void GetChannelMatrix(u32 n, Math::Matrix4f& out) const override;
    void SetChannelMatrix1(u32 n, const Math::Matrix4f& m) override;
    void GetChannelMatrix1(u32 n, Math::Matrix4f& out) const override;
    void SetChannelMatrix2(u32 n, const Math::Matrix4f& m) override;
    void GetChannelMatrix2(u32 n, Math::Matrix4f& out) const override;

    // Team colours: one texture per team shown on one channel while a team is active.
    u32 GetTeamCount() const { return u32(m_TeamTextureRefs.size()); }
    void SetTeamCount(u32 count) { m_TeamTextureRefs.resize(count); }
    u32 GetTeamChannel() const { return m_teamChannel; }
    void SetTeamChannel(u32 n);
    // Returns the previous reference.
    Inventory::Ref<Texture> SetTeamTexture(u32 team, const Inventory::Ref<Texture>& texture);

    // Whether a channel keeps data of its own (false while it shares the default).
    bool HasOwnChannel(u32 n) const { return n < CN_Count && m_channels[n] != nullptr; }
    // Channels waiting for the next Update, bit n for channel n.
    u8 GetDirtyChannels() const { return m_dirty; }
    // The tree's nodes of a channel, for inspection; InvalidNode when absent.
    sp::Shader::NodeID GetChannelResultNode(u32 n) const;
    sp::Shader::NodeID GetOpNode(u32 i) const { return i < 6 ? m_op[i] : sp::Shader::InvalidNode; }

    // Process-wide state.
    static void SetActiveTeam(int team);
    static void ClearActiveTeam();
    static int GetActiveTeam();
    static void SetChannelOverride(u32 n, bool enable);
    static bool IsChannelOverridden(u32 n);
    static void SetOverrideOp(u32 n, u32 op);
    static u32 GetOverrideOp(u32 n);
    static void SetOverrideColour(u32 n, u32 argb);
    static u32 GetOverrideColour(u32 n);
    static void SetOverrideTexture(u32 n, const Inventory::Ref<Texture>& texture);
    static const Inventory::Ref<Texture>& GetOverrideTexture(u32 n);
    static void SetUpdateHook(UpdateHook hook);
    static UpdateHook GetUpdateHook();
    // The seven static default channels.
    static const Channel& GetDefaultChannel(u32 n);

private:
    struct ChannelNodes
    {
        sp::Shader::NodeID opNode = sp::Shader::InvalidNode;
        sp::Shader::NodeID colourNode = sp::Shader::InvalidNode;
        sp::Shader::NodeID textureNode = sp::Shader::InvalidNode;
        sp::Shader::NodeID parent = sp::Shader::InvalidNode;
        u32 childIndex = 0;
        sp::Shader::NodeID result = sp::Shader::InvalidNode;
    };

    const Channel& Read(u32 n) const;
    Channel& Own(u32 n);
    void MarkDirty(u32 n) { m_dirty |= u8(1u << n); }
    void BuildTree();
    void AttachChannel(u32 n, sp::Shader::NodeID parent, u32 childIndex);
    void UpdateChannel(u32 n);
    void DropNode(ChannelNodes& nodes, sp::Shader::NodeID& node, u32 slot);
    void DecideBlend();

    ra::Name m_name;
    u8 m_shared = 0;
    Channel* m_channels[CN_Count] = {};
    ChannelNodes m_channelOp[CN_Count];
    u8 m_dirty = 0;
    sp::Shader* m_pShader = nullptr;
    sp::Shader::NodeID m_op[6] = {};
    sp::Shader::NodeID m_light = sp::Shader::InvalidNode;
    u32 m_blendSrc = 1;
    u32 m_blendDst = 0;
    bool m_blendChanged = true;
    float m_paramFloat = 0.0f;
    s32 m_paramInt = 1;
    u8 m_paramByte = 0;
    u8 m_alphaRef = 1;
    bool m_alphaRefAuto = true;
    u32 m_teamChannel = 0;
    std::vector<Inventory::Ref<Texture>> m_TeamTextureRefs;
    int m_activeTeam = -1;
    u8 m_overrideMask = 0;
};
