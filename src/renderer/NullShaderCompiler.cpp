/*
 * Keys nodes by type, with 0 for null, and builds nothing.
 */
#include "renderer/NullShaderCompiler.h"

namespace sp
{
u8 NullShaderCompiler::NodeKey(const Node* pNode)
{
    return pNode ? u8(pNode->nodeType) : 0;
}

bool NullShaderCompiler::MakePass(ShaderPass&, Node*, const std::vector<Node*>&)
{
    return true;
}
} // namespace sp
