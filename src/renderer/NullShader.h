/*
 * Declares a shader that stores a node tree, a blend pair and a depth write flag. A tree is built
 * by creating nodes, joining them with SetChild and naming the top one with SetRoot; the field
 * accessors work on nodes in or out of the tree. The private typed lookups stand between the
 * public ids and the node fields.
 */
#pragma once
// The null device's shader: keeps its tree and settings, draws nothing. Nodes are created,
// destroyed and detached through the device, which forwards to the node box.
#include "renderer/Shader.h"

namespace sp
{
class NullDevice;

class NullShader : public Shader
{
public:
    // The device is kept as a plain pointer and used without a null check, so it has to exist and
    // outlive the node calls.
    explicit NullShader(NullDevice* device);

    void SetBlend(u32 src, u32 dst) override;
    void GetBlend(u32& src, u32& dst) const override;
    // Ignored, as are SetZFunc and SetAlphaRef; their getters return constants.
    void SetCullMode(u32 mode) override;
    u32 GetCullMode() const override;
    void SetZWrite(bool enable) override;
    bool GetZWrite() const override;
    void SetZFunc(u32 func) override;
    u32 GetZFunc() const override;
    void SetAlphaRef(u8 reference) override;
    bool HasAlphaTest() const override;

    NodeID CreateNode(u32 type) override;
    void DestroyNode(NodeID node) override;
    void DetachNode(NodeID node) override;
    u32 GetNodeType(NodeID node) const override;
    void SetRoot(NodeID node) override;
    NodeID GetRoot() const override;
    // Destroys from the root down and forgets the root. Nodes that were never joined to it are not
    // reached.
    void DestroyTree() override;

    u32 GetOpType(NodeID node) const override;
    void SetOpType(NodeID node, u32 op) override;
    NodeID GetChild(NodeID node, u32 param) const override;
    // Returns the child that was in the slot before, or InvalidNode when the change is refused.
    NodeID SetChild(NodeID node, u32 param, NodeID child) override;

    u32 GetColourSource(NodeID node) const override;
    void SetColourSource(NodeID node, u32 source) override;
    u32 GetColour(NodeID node) const override;
    void SetColour(NodeID node, u32 colour) override;

    Texture* GetTexture(NodeID node) const override;
    void SetTexture(NodeID node, Texture* texture) override;
    u32 GetFilter(NodeID node) const override;
    void SetFilter(NodeID node, u32 filter) override;
    u32 GetAddress(NodeID node) const override;
    void SetAddress(NodeID node, u32 address) override;
    u32 GetTexCoordSource(NodeID node) const override;
    void SetTexCoordSource(NodeID node, u32 source) override;
    void GetTextureMatrix(NodeID node, Math::Matrix4f& out) const override;
    void SetTextureMatrix(NodeID node, const Math::Matrix4f& m) override;

    void GetLightParams(NodeID node, LightParams& out) const override;
    void SetLightParams(NodeID node, const LightParams& params) override;
    u32 GetLightMask(NodeID node) const override;
    void SetLightMask(NodeID node, u32 mask) override;

    void Invalidate() override;

protected:
    ~NullShader() override = default;

private:
    // The node of the id when it has the type; null after an assertion with the expression otherwise.
    static Node* TypedNode(NodeID node, u32 type, const char* expression);
    static Node* OpNode(NodeID node);
    static Node* ColourNode(NodeID node);
    static Node* TextureNode(NodeID node);
    static Node* LightNode(NodeID node);

    NullDevice* m_device;
    u32 m_blendSrc = 1;
    u32 m_blendDst = 0;
    bool m_zWrite = false;
    // Follows SetRoot only: it is not set by creating or joining nodes, and is cleared when the
    // root itself is destroyed.
    Node* m_root = nullptr;
};
} // namespace sp
