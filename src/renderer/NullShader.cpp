/*
 * Keeps a shader as a tree of nodes that can be built and read back. Callers hold NodeID values,
 * which are turned into Node pointers on entry and back on return. Access to a node's fields goes
 * through TypedNode, which checks the node's type first; after a failed check getters return a
 * default and setters change nothing. Creating, destroying and detaching go through the device to
 * the node box, while SetChild writes the links between parent and child itself.
 */
#include "renderer/NullShader.h"

#include "core/Debug.h"
#include "renderer/NullDevice.h"
#include "renderer/RenderState.h"
#include "renderer/ShaderNodeBox.h"

#include <cstring>

namespace sp
{
NullShader::NullShader(NullDevice* device) : m_device(device) {}

Node* NullShader::TypedNode(NodeID node, u32 type, const char* expression)
{
    Node* pNode = ToNode(node);
    if (!dbVerify(pNode))
        return nullptr;
    // The fields belong to particular node types, so a wrong type must not reach them. The
    // expression is passed in as text so that the assertion shows the caller's own check and not
    // this general one.
    if (pNode->nodeType != type)
    {
        dbAssertFailed(__FILE__, __LINE__, expression);
        dbDebugBreak();
        return nullptr;
    }
    return pNode;
}

Node* NullShader::OpNode(NodeID node)
{
    return TypedNode(node, NT_Op, "pNode->nodeType == NT_Op");
}

Node* NullShader::ColourNode(NodeID node)
{
    return TypedNode(node, NT_Colour, "pNode->nodeType == NT_Colour");
}

Node* NullShader::TextureNode(NodeID node)
{
    return TypedNode(node, NT_Texture, "pNode->nodeType == NT_Texture");
}

Node* NullShader::LightNode(NodeID node)
{
    return TypedNode(node, NT_Light, "pNode->nodeType == NT_Light");
}

void NullShader::SetBlend(u32 src, u32 dst)
{
    m_blendSrc = src;
    m_blendDst = dst;
}

void NullShader::GetBlend(u32& src, u32& dst) const
{
    src = m_blendSrc;
    dst = m_blendDst;
}

void NullShader::SetCullMode(u32) {}
// The setter drops its value, so this answer is fixed, as are those of GetZFunc and HasAlphaTest.
// Only the blend pair and the depth write flag are remembered.
u32 NullShader::GetCullMode() const
{
    return CM_Back;
}
void NullShader::SetZWrite(bool enable)
{
    m_zWrite = enable;
}
bool NullShader::GetZWrite() const
{
    return m_zWrite;
}
void NullShader::SetZFunc(u32) {}
u32 NullShader::GetZFunc() const
{
    return CF_Always;
}
void NullShader::SetAlphaRef(u8) {}
bool NullShader::HasAlphaTest() const
{
    return false;
}

Shader::NodeID NullShader::CreateNode(u32 type)
{
    return ToNodeID(m_device->CreateNode(type));
}

void NullShader::DestroyNode(NodeID node)
{
    Node* pNode = ToNode(node);
    // The root is forgotten before the node goes away, or GetRoot and DestroyTree would use a dead
    // pointer.
    if (pNode == m_root)
        m_root = nullptr;
    m_device->DestroyNode(pNode);
}

void NullShader::DetachNode(NodeID node)
{
    Node* pNode = ToNode(node);
    dbAssert(pNode);
    if (pNode)
        m_device->DetachNode(pNode);
}

u32 NullShader::GetNodeType(NodeID node) const
{
    const Node* pNode = ToNode(node);
    dbAssert(pNode);
    // NT_Count lies outside the real types, so a null node cannot be mistaken for one of them.
    return pNode ? pNode->nodeType : u32(NT_Count);
}

void NullShader::SetRoot(NodeID node)
{
    // The former root is neither destroyed nor detached; its id must be kept by the caller if that
    // tree is still needed.
    m_root = ToNode(node);
}

Shader::NodeID NullShader::GetRoot() const
{
    return ToNodeID(m_root);
}

void NullShader::DestroyTree()
{
    if (m_root)
        m_device->DestroyTree(m_root);
    // Cleared so that a second call finds nothing to destroy.
    m_root = nullptr;
}

u32 NullShader::GetOpType(NodeID node) const
{
    const Node* pNode = OpNode(node);
    return pNode ? pNode->opType : u32(OP_Unset);
}

void NullShader::SetOpType(NodeID node, u32 op)
{
    if (Node* pNode = OpNode(node))
        pNode->opType = op;
}

Shader::NodeID NullShader::GetChild(NodeID node, u32 param) const
{
    const Node* pNode = OpNode(node);
    dbAssert(param < 2);
    // An operation node has two slots, 0 and 1; another number asserts and gives InvalidNode.
    return pNode && param < 2 ? ToNodeID(pNode->pChild[param]) : InvalidNode;
}

// Puts a child into a slot and returns the one it replaces, which is left without a parent and is
// the caller's to reuse or destroy. Example: A holds B in slot 0 and C sits under D. SetChild(A,
// 0, C) takes C out of D, clears B's parent, links A and C both ways and returns B. A null child
// just empties the slot.
Shader::NodeID NullShader::SetChild(NodeID node, u32 param, NodeID child)
{
    Node* pNode = OpNode(node);
    dbAssert(param < 2);
    if (!pNode || param >= 2)
        return InvalidNode;
    Node* pPrevious = pNode->pChild[param];
    Node* pChild = ToNode(child);
    // Without this early return, a child already in place would be detached and handed back as the
    // replaced one.
    if (pChild == pPrevious)
        return ToNodeID(pPrevious);
    if (pChild)
    {
        // A node can sit in one slot only, and never below itself.
        dbAssert(!ShaderNodeBox::IsInSubtree(pNode, pChild));
        // If the node lay below the new child, the link would close a ring and walks over the tree
        // would not end. The test stands before any change, so a refusal leaves the tree as it
        // was.
        if (ShaderNodeBox::IsInSubtree(pNode, pChild))
            return InvalidNode;
        // Clears the child's old place, which may be the other slot of this same node.
        m_device->DetachNode(pChild);
    }
    if (pPrevious)
        pPrevious->pParent = nullptr;
    pNode->pChild[param] = pChild;
    if (pChild)
        pChild->pParent = pNode;
    return ToNodeID(pPrevious);
}

u32 NullShader::GetColourSource(NodeID node) const
{
    const Node* pNode = ColourNode(node);
    return pNode ? pNode->colourSource : u32(CS_Constant);
}

void NullShader::SetColourSource(NodeID node, u32 source)
{
    if (Node* pNode = ColourNode(node))
        pNode->colourSource = source;
}

u32 NullShader::GetColour(NodeID node) const
{
    const Node* pNode = ColourNode(node);
    return pNode ? pNode->colour : 0;
}

void NullShader::SetColour(NodeID node, u32 colour)
{
    if (Node* pNode = ColourNode(node))
        pNode->colour = colour;
}

Texture* NullShader::GetTexture(NodeID node) const
{
    const Node* pNode = TextureNode(node);
    return pNode ? pNode->pTexture : nullptr;
}

void NullShader::SetTexture(NodeID node, Texture* texture)
{
    if (Node* pNode = TextureNode(node))
        pNode->pTexture = texture;
}

u32 NullShader::GetFilter(NodeID node) const
{
    const Node* pNode = TextureNode(node);
    return pNode ? pNode->filter : 0;
}

void NullShader::SetFilter(NodeID node, u32 filter)
{
    // Filter, address and coordinate source are each kept in eight bits, so values from 0 to 255
    // come back unchanged.
    if (Node* pNode = TextureNode(node))
        pNode->filter = u8(filter);
}

u32 NullShader::GetAddress(NodeID node) const
{
    const Node* pNode = TextureNode(node);
    return pNode ? pNode->address : 0;
}

void NullShader::SetAddress(NodeID node, u32 address)
{
    if (Node* pNode = TextureNode(node))
        pNode->address = u8(address);
}

u32 NullShader::GetTexCoordSource(NodeID node) const
{
    const Node* pNode = TextureNode(node);
    return pNode ? pNode->texCoordSource : 0;
}

void NullShader::SetTexCoordSource(NodeID node, u32 source)
{
    if (Node* pNode = TextureNode(node))
        pNode->texCoordSource = u8(source);
}

void NullShader::GetTextureMatrix(NodeID node, Math::Matrix4f& out) const
{
    if (const Node* pNode = TextureNode(node))
        ShaderNodeBox::GetTextureMatrix(pNode, out);
    else
        out = Math::Matrix4f::Identity();
}

void NullShader::SetTextureMatrix(NodeID node, const Math::Matrix4f& m)
{
    if (Node* pNode = TextureNode(node))
        ShaderNodeBox::SetTextureMatrix(pNode, m);
}

void NullShader::GetLightParams(NodeID node, LightParams& out) const
{
    const Node* pNode = LightNode(node);
    if (!pNode)
    {
        // The output is reset as a whole, so no old colour or value of the caller's is left in it.
        out = LightParams{};
        return;
    }
    memcpy(out.colour, pNode->lightColour, sizeof out.colour);
    out.value = pNode->lightValue;
}

void NullShader::SetLightParams(NodeID node, const LightParams& params)
{
    if (Node* pNode = LightNode(node))
    {
        memcpy(pNode->lightColour, params.colour, sizeof pNode->lightColour);
        pNode->lightValue = params.value;
    }
}

u32 NullShader::GetLightMask(NodeID node) const
{
    const Node* pNode = LightNode(node);
    return pNode ? pNode->lightMask : 0;
}

void NullShader::SetLightMask(NodeID node, u32 mask)
{
    if (Node* pNode = LightNode(node))
        pNode->lightMask = mask;
}

// The class keeps nothing derived from the tree, so there is nothing to drop.
void NullShader::Invalidate() {}
} // namespace sp
