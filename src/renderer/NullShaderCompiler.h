#pragma once
// The null device's compiler: it accepts every subtree, so every tree compiles into one pass.
#include "renderer/ShaderCompiler.h"

namespace sp
{
class NullShaderCompiler : public ShaderCompiler
{
public:
    void Reset() override {}
    // The node type.
    u8 NodeKey(const Node* pNode) override;
    bool MakePass(ShaderPass& pass, Node* pNode, const std::vector<Node*>& cFixup) override;
};
} // namespace sp
