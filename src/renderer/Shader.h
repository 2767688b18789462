#pragma once
// The renderer's shader: a surface described as a tree of nodes. Operation nodes combine two inputs;
// leaves are colours, textures with their sampling state, and the lighting. A node is identified by
// its address; nodes live in the process-wide node box (renderer/ShaderNodeBox.h), not in the shader,
// which only holds its root.
#include "math/Matrix4f.h"
#include "renderer/Object.h"

#include <cstdint>

namespace sp
{
struct Node;
class Texture;

class Shader : public Core
{
public:
    // A node's address; pointer-sized so that it can hold one.
    using NodeID = std::uintptr_t;
    static constexpr NodeID InvalidNode = 0;

    enum NodeType : u32
    {
        NT_Op = 0,
        NT_Colour = 1,
        NT_Texture = 2,
        NT_Light = 3,
        NT_Count = 4,
    };

    // Operations of op nodes; OP_Unset marks an op node whose operation was never set.
    enum OpType : u32
    {
        OP_SelectA = 0,
        OP_SelectB = 1,
        OP_Add = 2,
        OP_Mult = 3,
        OP_Invert = 4,
        OP_AlphaReplicate = 5,
        OP_Blend = 6,
        OP_AlphaCombine = 7,
        OP_Dot3 = 8,
        OP_Lookup = 9,
        OP_LookupDuDv = 10,
        OP_Count = 11,
        OP_Unset = 11,
    };

    enum ColourSource : u32
    {
        CS_Constant = 0,
        CS_Diffuse = 1,
        CS_Specular = 2,
        CS_Count = 3,
    };

    // Texture coordinates: the vertex's sets, or generated from position, normal or reflection.
    enum TexCoordSource : u32
    {
        TC_UV0 = 0,
        TC_UV1 = 1,
        TC_UV2 = 2,
        TC_UV3 = 3,
        TC_Vertex = 4,
        TC_Normal = 5,
        TC_ReflectedNormal = 6,
        TC_Count = 7,
        TC_FirstGenerated = TC_Vertex,
    };

    enum AddressMode : u32
    {
        AM_Clamp = 0,
        AM_Tile = 1,
        AM_Mirror = 2,
        AM_Count = 3,
    };

    enum FilterMode : u32
    {
        FM_Point = 0,
        FM_Linear = 1,
        FM_PointMipmapPoint = 2,
        FM_PointMipmapLinear = 3,
        FM_LinearMipmapPoint = 4,
        FM_LinearMipmapLinear = 5,
        FM_Anisotropic = 6,
        FM_Count = 7,
    };

    // The lighting node's parameters: four RGBA colours and one value.
    struct LightParams
    {
        float colour[4][4];
        float value;
    };

    // The names the node printer and the translation files use; null outside the table.
    static const char* GetNodeTypeName(u32 type);
    static const char* GetOpTypeName(u32 op);
    static const char* GetColourSourceName(u32 source);
    static const char* GetTexCoordSourceName(u32 source);
    static const char* GetAddressName(u32 address);
    static const char* GetFilterName(u32 filter);
    // Add and mult; no other operation is commutative.
    static constexpr bool IsCommutative(u32 op) { return op == OP_Add || op == OP_Mult; }

    static Node* ToNode(NodeID id) { return reinterpret_cast<Node*>(id); }
    static NodeID ToNodeID(const Node* node) { return reinterpret_cast<NodeID>(node); }

    virtual void SetBlend(u32 src, u32 dst) = 0;
    virtual void GetBlend(u32& src, u32& dst) const = 0;
    virtual void SetCullMode(u32 mode) = 0;
    virtual u32 GetCullMode() const = 0;
    virtual void SetZWrite(bool enable) = 0;
    virtual bool GetZWrite() const = 0;
    virtual void SetZFunc(u32 func) = 0;
    virtual u32 GetZFunc() const = 0;
    virtual void SetAlphaRef(u8 reference) = 0;
    virtual bool HasAlphaTest() const = 0;

    virtual NodeID CreateNode(u32 type) = 0;
    virtual void DestroyNode(NodeID node) = 0;
    // Unlinks the node from its parent; the node stays valid until destroyed.
    virtual void DetachNode(NodeID node) = 0;
    virtual u32 GetNodeType(NodeID node) const = 0;
    virtual void SetRoot(NodeID node) = 0;
    virtual NodeID GetRoot() const = 0;
    // Destroys the whole tree under the root and clears the root.
    virtual void DestroyTree() = 0;

    virtual u32 GetOpType(NodeID node) const = 0;
    virtual void SetOpType(NodeID node, u32 op) = 0;
    virtual NodeID GetChild(NodeID node, u32 param) const = 0;
    // Links child into slot param (0 or 1) and returns the child that was there.
    virtual NodeID SetChild(NodeID node, u32 param, NodeID child) = 0;

    virtual u32 GetColourSource(NodeID node) const = 0;
    virtual void SetColourSource(NodeID node, u32 source) = 0;
    // 0xAARRGGBB.
    virtual u32 GetColour(NodeID node) const = 0;
    virtual void SetColour(NodeID node, u32 colour) = 0;

    virtual Texture* GetTexture(NodeID node) const = 0;
    virtual void SetTexture(NodeID node, Texture* texture) = 0;
    virtual u32 GetFilter(NodeID node) const = 0;
    virtual void SetFilter(NodeID node, u32 filter) = 0;
    virtual u32 GetAddress(NodeID node) const = 0;
    virtual void SetAddress(NodeID node, u32 address) = 0;
    virtual u32 GetTexCoordSource(NodeID node) const = 0;
    virtual void SetTexCoordSource(NodeID node, u32 source) = 0;
    // The texture transform; only its affine part is kept (column 3 reads back as (0, 0, 0, 1)).
    virtual void GetTextureMatrix(NodeID node, Math::Matrix4f& out) const = 0;
    virtual void SetTextureMatrix(NodeID node, const Math::Matrix4f& m) = 0;

    virtual void GetLightParams(NodeID node, LightParams& out) const = 0;
    virtual void SetLightParams(NodeID node, const LightParams& params) = 0;
    virtual u32 GetLightMask(NodeID node) const = 0;
    virtual void SetLightMask(NodeID node, u32 mask) = 0;

    // Called by editors before and after they change the tree.
    virtual void Invalidate() = 0;

protected:
    ~Shader() override = default;
};
} // namespace sp
