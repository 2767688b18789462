#pragma once
// Shader tree tests run with a null shader compiler (and so a node box) alive, build trees with
// short helpers, and check that every node they made was destroyed.
#include "renderer/NullShaderCompiler.h"
#include "renderer/ShaderNodeBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace test
{
class ShaderTreeTest : public ::testing::Test
{
protected:
    using S = sp::Shader;

    void SetUp() override
    {
        m_liveBefore = sp::ShaderNodeBox::GetLiveNodeCount();
        m_compiler = std::make_unique<sp::NullShaderCompiler>();
        box = sp::ShaderNodeBox::Get();
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        m_compiler.reset();
        EXPECT_EQ(sp::ShaderNodeBox::Get(), nullptr);
        EXPECT_EQ(sp::ShaderNodeBox::GetLiveNodeCount(), m_liveBefore) << "nodes leaked";
    }

    sp::Node* Op(u32 op, sp::Node* child0 = nullptr, sp::Node* child1 = nullptr)
    {
        sp::Node* node = box->CreateNode(S::NT_Op);
        node->opType = op;
        if (child0)
            box->LinkNode(node, child0, 0);
        if (child1)
            box->LinkNode(node, child1, 1);
        return node;
    }
    sp::Node* Colour(u32 argb = 0xFFFF00FF, u32 source = S::CS_Constant)
    {
        sp::Node* node = box->CreateNode(S::NT_Colour);
        node->colour = argb;
        node->colourSource = source;
        return node;
    }
    sp::Node* Tex(u32 filter = S::FM_LinearMipmapPoint)
    {
        sp::Node* node = box->CreateNode(S::NT_Texture);
        node->filter = u8(filter);
        return node;
    }
    sp::Node* Light() { return box->CreateNode(S::NT_Light); }
    static std::string Print(const sp::Node* node)
    {
        std::string text;
        sp::ShaderNodeBox::PrintNode(node, text);
        return text;
    }

    sp::ShaderCompiler& Compiler() { return *m_compiler; }
    // Replaces the compiler (one exists at a time); nodes outlive it, the node box is the new one's.
    template <class T, class... Args> T& UseCompiler(Args&&... args)
    {
        m_compiler.reset();
        auto compiler = std::make_unique<T>(std::forward<Args>(args)...);
        T& result = *compiler;
        m_compiler = std::move(compiler);
        box = sp::ShaderNodeBox::Get();
        return result;
    }

    sp::ShaderNodeBox* box = nullptr;

private:
    u32 m_liveBefore = 0;
    std::unique_ptr<sp::ShaderCompiler> m_compiler;
};
} // namespace test
