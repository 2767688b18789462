#pragma once
// The shader resource: how a mesh's surface is coloured, as seven channels, each a constant colour,
// a texture, or a texture combined with a colour. ShaderImp implements it over a renderer shader.
#include "core/Inventory.h"
#include "math/Matrix4f.h"
#include "model/Name.h"
#include "model/Texture.h"

namespace sp
{
class Shader;
}

class Shader : public Inv::NamedResource
{
public:
    enum Channels : u32
    {
        CN_Diffuse = 0,
        CN_Specular = 1,
        CN_Reflection = 2,
        CN_SelfIllumination = 3,
        CN_Opacity = 4,
        CN_Specular2 = 5,
        CN_LightModulation = 6,
        CN_Count = 7,
    };

    // Channel ops.
    enum ChannelOp : u32
    {
        OP_Colour = 0,
        OP_Texture = 1,
        OP_TextureAddColour = 2,
        OP_TextureMultColour = 3,
        OP_TextureBlendColour = 4,
    };

    ~Shader() override = default;

    void SetName(const char* name) override = 0;
    virtual ra::Name GetName() const = 0;
    virtual void SetShared(bool shared) = 0;
    virtual bool IsShared() const = 0;
    virtual sp::Shader* Update() = 0;
    virtual bool IsOpaque() const = 0;
    virtual bool IsInvisible() const = 0;
    virtual sp::Shader* GetSpShader() = 0;
    virtual sp::Shader* GetSpShader() const = 0;
    virtual void SetBlend(u32 src, u32 dst) = 0;
    virtual void GetBlend(u32& src, u32& dst) const = 0;
    virtual void SetParamFloat(float value) = 0;
    virtual float GetParamFloat() const = 0;
    virtual void SetParamInt(s32 value) = 0;
    virtual s32 GetParamInt() const = 0;
    virtual void SetParamByte(u8 value) = 0;
    virtual u8 GetParamByte() const = 0;
    virtual void SetAlphaRef(u8 reference) = 0;
    virtual u8 GetAlphaRef() const = 0;
    virtual void SetChannelOp(u32 n, u32 op) = 0;
    virtual u32 GetChannelOp(u32 n) const = 0;
    virtual void SetChannelColour(u32 n, u32 argb) = 0;
    virtual u32 GetChannelColour(u32 n) const = 0;
    virtual void SetChannelColour2(u32 n, u32 argb) = 0;
    virtual u32 GetChannelColour2(u32 n) const = 0;
    virtual void SetChannelTexture(u32 n, const Inventory::Ref<Texture>& texture) = 0;
    virtual const Inventory::Ref<Texture>& GetChannelTexture(u32 n) const = 0;
    virtual void SetChannelAddress(u32 n, u32 mode) = 0;
    virtual u32 GetChannelAddress(u32 n) const = 0;
    virtual void SetChannelFilter(u32 n, u32 filter) = 0;
    virtual u32 GetChannelFilter(u32 n) const = 0;
    virtual void SetChannelTexCoord(u32 n, u32 source) = 0;
    virtual u32 GetChannelTexCoord(u32 n) const = 0;
    // The texture matrix.
    virtual void SetChannelMatrix(u32 n, const Math::Matrix4f& m) = 0;
    virtual void GetChannelMatrix(u32 n, Math::Matrix4f& out) const = 0;
    // The second and third matrices, kept for the shader files and the animation of poses.
    virtual void SetChannelMatrix1(u32 n, const Math::Matrix4f& m) = 0;
    virtual void GetChannelMatrix1(u32 n, Math::Matrix4f& out) const = 0;
    virtual void SetChannelMatrix2(u32 n, const Math::Matrix4f& m) = 0;
    virtual void GetChannelMatrix2(u32 n, Math::Matrix4f& out) const = 0;

    // Channels 0 to 5 take their second colour and second matrix as colour and texture matrix.
    void CopySecondColoursAndMatrices();
};

// "Specular", "Reflection", "Self Illumination", "Opacity", "Specular" for channels 1 to 5; null
// for the others.
const char* GetShaderChannelName(u32 n);

template <> struct Inventory::ResourceType<Shader>
{
    static Inv::ResourceTypeInfo* Info();
};
