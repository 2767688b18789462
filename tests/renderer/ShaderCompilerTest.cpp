/*
 * Tests how a shader tree becomes a list of passes. Compile numbers the tree's nodes, looks its
 * shape up in a cache and, on a miss, applies the translation rules and offers subtrees to the
 * driver's MakePass; a refused op is split into passes that are blended together. A fake driver
 * with a leaf limit makes the splitting predictable, and the null compiler serves where one pass
 * is enough. Results point into the cache, so a test that needs a fresh compilation uses a new
 * compiler or another shape.
 */
#include "renderer/ShaderCompiler.h"

#include "ShaderTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using S = sp::Shader;

// Adds up the leaves below a node recursively. A missing child counts 0, so an op with one leaf
// child has one leaf.
u32 CountLeaves(const sp::Node* node)
{
    if (!node)
        return 0;
    if (!node->IsOp())
        return 1;
    return CountLeaves(node->pChild[0]) + CountLeaves(node->pChild[1]);
}

// A driver that draws subtrees of at most `maxLeaves` leaves in one pass; each pass records the tree
// index of its node and its leaf count.
class LeafLimitCompiler : public sp::ShaderCompiler
{
public:
    explicit LeafLimitCompiler(u32 maxLeaves) : m_maxLeaves(maxLeaves) {}
    void Reset() override {}
    u8 NodeKey(const sp::Node* node) override { return u8(node->nodeType); }
    bool MakePass(sp::ShaderPass& pass, sp::Node* node, const std::vector<sp::Node*>&) override
    {
        ++makePassCalls;
        const u32 leaves = CountLeaves(node);
        // The data is written before the verdict, so an accepted pass tells the test which node it
        // draws.
        pass.data[0] = node->treeIndex;
        pass.data[1] = leaves;
        return leaves <= m_maxLeaves;
    }
    u32 makePassCalls = 0;

private:
    u32 m_maxLeaves;
};

class ShaderCompilerTest : public test::ShaderTreeTest
{
protected:
    // Each call gives the test a new compiler with an empty cache; a shape compiled under one
    // limit is compiled afresh under the next.
    LeafLimitCompiler& Driver(u32 maxLeaves) { return UseCompiler<LeafLimitCompiler>(maxLeaves); }
};
} // namespace

TEST_F(ShaderCompilerTest, NullCompilerMakesOnePassOfEveryTree)
{
    // A lone leaf, a plain op, and a nested tree with a missing child.
    sp::Node* trees[] = {Light(), Op(S::OP_Add, Colour(), Tex()),
                         Op(S::OP_Blend, Op(S::OP_Mult, Tex(), Tex()), Op(S::OP_Dot3, Light(), nullptr))};
    for (sp::Node* tree : trees)
    {
        sp::ShaderCompiler::Result result;
        Compiler().Compile(tree, result);
        ASSERT_NE(result.pEntry, nullptr);
        ASSERT_EQ(result.pEntry->passes.size(), 1u) << Print(tree);
        // The first pass has nothing under it to blend with, so it replaces.
        EXPECT_EQ(result.pEntry->passes[0].blend, u32(sp::ShaderCompiler::PB_Replace));
        box->DestroyTree(tree);
    }
}

TEST_F(ShaderCompilerTest, ResultListsTheTreeInPreOrderAndCachesItsShape)
{
    sp::Node* first = Op(S::OP_Mult, Tex(), Colour(0xFF112233));
    sp::ShaderCompiler::Result result;
    Compiler().Compile(first, result);
    // Pre-order gives op 0, texture 1, colour 2. The list points at the caller's own nodes, while
    // the cache entry holds a copy that stays valid after the caller destroys its tree.
    ASSERT_EQ(result.nodes.size(), 3u);
    EXPECT_EQ(result.nodes[0], first);
    EXPECT_EQ(result.nodes[2], first->pChild[1]);
    EXPECT_EQ(first->pChild[1]->treeIndex, 2);
    const sp::ShaderCompiler::CacheEntry* entry = result.pEntry;
    EXPECT_EQ(Print(entry->pTree), Print(first));
    EXPECT_NE(entry->pTree, first) << "the cache keeps a copy";

    // Other textures and colours, same shape: the same entry, and this tree's nodes.
    sp::Node* second = Op(S::OP_Mult, Tex(S::FM_Point), Colour(0xFFFFFFFF, S::CS_Diffuse));
    Compiler().Compile(second, result);
    EXPECT_EQ(result.pEntry, entry);
    EXPECT_EQ(result.nodes[1], second->pChild[0]);
    EXPECT_EQ(Compiler().GetCacheSize(), 1u);

    // The same leaves in swapped order are another shape, so a second entry is made.
    sp::Node* third = Op(S::OP_Mult, Colour(), Tex());
    Compiler().Compile(third, result);
    EXPECT_NE(result.pEntry, entry);
    EXPECT_EQ(Compiler().GetCacheSize(), 2u);
    for (sp::Node* tree : {first, second, third})
        box->DestroyTree(tree);
}

TEST_F(ShaderCompilerTest, TreesWhoseKeysCollideShareNoEntryUnlessTheirOpsAgree)
{
    // A missing second child restarts the key, so both trees have the key of their root's op.
    sp::Node* mult = Op(S::OP_Add, Op(S::OP_Mult, Tex(), Tex()), nullptr);
    sp::Node* select = Op(S::OP_Add, Op(S::OP_SelectA, Tex(), Tex()), nullptr);
    // Guards the premise: if the keys differed, the lookup would never have to compare the ops,
    // and the check below would prove nothing.
    ASSERT_EQ(Compiler().TreeKey(mult), Compiler().TreeKey(select));
    sp::ShaderCompiler::Result a;
    sp::ShaderCompiler::Result b;
    Compiler().Compile(mult, a);
    Compiler().Compile(select, b);
    EXPECT_NE(a.pEntry, b.pEntry);
    EXPECT_EQ(Print(b.pEntry->pTree), Print(select));
    box->DestroyTree(mult);
    box->DestroyTree(select);
}

TEST_F(ShaderCompilerTest, TreeKeyIsAnElfHashOfTheShape)
{
    sp::Node* pair = Op(S::OP_Add, Colour(), Tex());
    // colour 1; texture (1 << 4) + 2 = 18; add (18 << 4) + 2
    EXPECT_EQ(Compiler().TreeKey(pair), 290u);
    EXPECT_EQ(Compiler().TreeKey(nullptr), 0u);

    // (add (add (add (add colour colour) colour) colour) colour): keys 0x112, 0x11212, 0x1121212, then
    // 0x11212121 and 0x12121312 fold their top nibble into bits 4 to 7.
    sp::Node* chain = Colour();
    for (u32 i = 0; i < 4; ++i)
        chain = Op(S::OP_Add, chain, Colour());
    // 0x11212121 folds to 0x01212131. Shifting that by 4 and adding 2 for the add gives
    // 0x12121312, which folds to 0x02121302. Without the fold the top nibble would be lost at the
    // next shift.
    EXPECT_EQ(Compiler().TreeKey(chain), 0x02121302u);
    box->DestroyTree(pair);
    box->DestroyTree(chain);
}

TEST_F(ShaderCompilerTest, SplitsARefusedOpIntoTwoBlendedPasses)
{
    // With a limit of one leaf, an op over two leaves is refused and each leaf alone is accepted.
    LeafLimitCompiler& driver = Driver(1);
    struct Case
    {
        u32 op;
        u32 blend;
    } cases[] = {{S::OP_Mult, sp::ShaderCompiler::PB_Multiply}, {S::OP_Add, sp::ShaderCompiler::PB_Add}};
    for (const Case& c : cases)
    {
        // Pre-order numbers are op 0, texture 1, colour 2; the passes report these in data[0].
        sp::Node* tree = Op(c.op, Tex(), Colour());
        sp::ShaderCompiler::Result result;
        driver.Compile(tree, result);
        const std::vector<sp::ShaderPass>& passes = result.pEntry->passes;
        ASSERT_EQ(passes.size(), 2u);
        // Commutative ops draw child 1 first, then blend child 0 onto it.
        EXPECT_EQ(passes[0].data[0], 2u);
        EXPECT_EQ(passes[0].blend, u32(sp::ShaderCompiler::PB_Replace));
        EXPECT_EQ(passes[1].data[0], 1u);
        EXPECT_EQ(passes[1].blend, c.blend);
        box->DestroyTree(tree);
    }
}

TEST_F(ShaderCompilerTest, GrowsThePassUpwardsAsFarAsTheDriverTakesIt)
{
    LeafLimitCompiler& driver = Driver(2);
    // (add (mult tex colour) light): the mult fits, the add with three leaves does not.
    sp::Node* tree = Op(S::OP_Add, Op(S::OP_Mult, Tex(), Colour()), Light());
    sp::ShaderCompiler::Result result;
    driver.Compile(tree, result);
    const std::vector<sp::ShaderPass>& passes = result.pEntry->passes;
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].data[0], 4u) << "the light";
    EXPECT_EQ(passes[1].data[0], 1u) << "the mult";
    EXPECT_EQ(passes[1].data[1], 2u);
    EXPECT_EQ(passes[1].blend, u32(sp::ShaderCompiler::PB_Add));

    // Compiled once: the same shape again does not reach the driver.
    const u32 calls = driver.makePassCalls;
    driver.Compile(tree, result);
    EXPECT_EQ(driver.makePassCalls, calls);
    box->DestroyTree(tree);
}

TEST_F(ShaderCompilerTest, TheTranslationRewritesBeforePassesAreMade)
{
    LeafLimitCompiler& driver = Driver(1);
    // The rule replaces a multiplication by white with its other operand. The tree shrinks to one
    // leaf, which the driver accepts in a single pass; unrewritten, its two leaves would exceed
    // the limit and be split.
    driver.LoadTranslationText("(:* a :white) a\n");
    sp::Node* tree = Op(S::OP_Mult, Tex(), Colour(0xFFFFFFFF));
    sp::ShaderCompiler::Result result;
    driver.Compile(tree, result);
    ASSERT_EQ(result.pEntry->passes.size(), 1u);
    // Nodes are numbered before the rewrite. Index 1 therefore still names the texture's place in
    // the caller's tree and in result.nodes, although the texture has become the root.
    EXPECT_EQ(result.pEntry->passes[0].data[0], 1u) << "the texture keeps its index through the rewrite";
    EXPECT_EQ(Print(result.pEntry->pTree), Print(tree)) << "the cache keeps the tree as given";
    box->DestroyTree(tree);
}

TEST_F(ShaderCompilerTest, ASecondInputTheDriverRefusesNeedsABufferPattern)
{
    LeafLimitCompiler& driver = Driver(1);
    // Numbered mult 0, texture 1, add 2, colours 3 and 4. The add has two leaves, so the driver
    // refuses it as the mult's second input. Without a buffer for it the split is given up, and
    // just the texture's pass remains.
    sp::Node* tree = Op(S::OP_Mult, Tex(), Op(S::OP_Add, Colour(), Colour(0, S::CS_Diffuse)));
    sp::ShaderCompiler::Result result;
    {
        test::DebugOutputCapture output;
        driver.Compile(tree, result);
        EXPECT_TRUE(output.Contains("Attempted multi-buffer rendering rejected."));
        ASSERT_EQ(result.pEntry->passes.size(), 1u);
        EXPECT_EQ(result.pEntry->passes[0].data[0], 1u);
    }

    // With a buffer for the add, the split goes ahead (in a new compiler: the old one cached its result).
    LeafLimitCompiler& buffered = Driver(1);
    buffered.LoadTranslationText("OUTPUT: (:+ :colour :colour)\n");
    buffered.Compile(tree, result);
    EXPECT_EQ(result.pEntry->passes.size(), 2u);
    box->DestroyTree(tree);
}

TEST_F(ShaderCompilerTest, RefusedLeavesAndUnblendableOpsMakeNoSplit)
{
    test::DebugOutputCapture output;
    sp::ShaderCompiler::Result result;
    sp::Node* leaf = Tex();
    // A limit of 0 refuses even a single leaf, and a leaf has no children to split into, so no
    // pass is left.
    Driver(0).Compile(leaf, result);
    EXPECT_TRUE(output.Contains("pNode->nodeType != Shader::NT_Op, things are sad... :("));
    EXPECT_TRUE(result.pEntry->passes.empty());

    // Created after the leaf was compiled, so the one trap counted belongs to the blend.
    test::TrapCounter traps;
    sp::Node* blend = Op(S::OP_Blend, Tex(), Colour());
    // The blend's two leaves exceed the limit, and no pass blend mode stands for this op, so it
    // cannot be split either.
    Driver(1).Compile(blend, result);
    EXPECT_TRUE(output.Contains("Unable to decypher blend mode for this operation. pNode->opType=6"));
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_TRUE(result.pEntry->passes.empty());
    box->DestroyNode(leaf);
    box->DestroyTree(blend);
}

TEST_F(ShaderCompilerTest, TreesOfMoreThan256NodesAreNotSplit)
{
    sp::Node* tree = Light();
    // 128 adds over 129 lights make 257 nodes, one more than the limit.
    for (u32 i = 0; i < 128; ++i)
        tree = Op(S::OP_Add, tree, Light());
    test::AssertCapture asserts;
    sp::ShaderCompiler::Result result;
    Compiler().Compile(tree, result);
    // The node list is still complete; just the passes are missing, although the null compiler
    // takes smaller trees in one pass.
    EXPECT_EQ(result.nodes.size(), 257u);
    EXPECT_TRUE(asserts.Saw("cFixup.size() <= 256"));
    EXPECT_TRUE(result.pEntry->passes.empty());
    box->DestroyTree(tree);
}

TEST_F(ShaderCompilerTest, OnlyOneCompilerOwnsTheNodeBox)
{
    sp::ShaderCompiler* first = sp::ShaderCompiler::Get();
    sp::ShaderNodeBox* nodeBox = sp::ShaderNodeBox::Get();
    {
        test::AssertCapture asserts;
        // The fixture's compiler is already registered, so the constructor asserts and leaves that
        // registration alone. The second compiler can still compile trees.
        sp::NullShaderCompiler second;
        EXPECT_TRUE(asserts.Saw("s_pCompiler == NULL"));
        EXPECT_EQ(sp::ShaderCompiler::Get(), first);
        sp::Node* tree = Op(S::OP_Add, Tex(), Light());
        sp::ShaderCompiler::Result result;
        second.Compile(tree, result);
        EXPECT_EQ(result.pEntry->passes.size(), 1u);
        box->DestroyTree(tree);
    }
    // The second compiler has been destroyed by now, and its destructor must not have unregistered
    // the first or taken the shared box with it.
    EXPECT_EQ(sp::ShaderCompiler::Get(), first);
    EXPECT_EQ(sp::ShaderNodeBox::Get(), nodeBox) << "the second compiler leaves the box to the first";
}
