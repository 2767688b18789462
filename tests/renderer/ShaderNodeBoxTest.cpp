/*
 * Tests the pool that creates, links, copies, numbers, hashes, prints and destroys shader tree
 * nodes, and the fixed-size allocator with its blocks and free slots. An op node has up to two
 * children, and links run both ways, so each change has to keep a parent's slot and the child's
 * parent pointer in step. FindNode depends on the indices NumberTree wrote, so trees are numbered
 * first. DestroyNode frees one node and DestroyTree everything below it as well; each test picks
 * the one that matches the links left at its end.
 */
#include "renderer/ShaderNodeBox.h"
#include "renderer/NullTexture.h"

#include "ShaderTestSupport.h"
#include "core/CRC.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using test::ShaderTreeTest;
using ShaderNodeBoxTest = ShaderTreeTest;
using S = sp::Shader;

// Takes the matrix by value and returns the changed copy, so calls can be nested. Index 12 is row
// 3, column 0.
Math::Matrix4f WithElement(Math::Matrix4f m, u32 index, float value)
{
    m.row[index / 4][index % 4] = value;
    return m;
}
} // namespace

TEST_F(ShaderNodeBoxTest, NewNodesHaveTheirDefaults)
{
    sp::Node* op = box->CreateNode(S::NT_Op);
    sp::Node* colour = box->CreateNode(S::NT_Colour);
    sp::Node* texture = box->CreateNode(S::NT_Texture);
    sp::Node* light = box->CreateNode(S::NT_Light);

    EXPECT_EQ(op->opType, u32(S::OP_Unset));
    EXPECT_EQ(op->pChild[0], nullptr);
    // A new node carries this index until NumberTree gives it its position.
    EXPECT_EQ(op->treeIndex, 0xBADD);
    EXPECT_EQ(colour->colourSource, u32(S::CS_Constant));
    EXPECT_EQ(colour->colour, 0xFFFF00FFu);
    EXPECT_EQ(texture->pTexture, nullptr);
    EXPECT_EQ(texture->texCoordSource, S::TC_UV0);
    EXPECT_EQ(texture->address, S::AM_Tile);
    EXPECT_EQ(texture->filter, S::FM_LinearMipmapPoint);
    // Just the creation bit is set and the dimension is 0, so the matrix reads back as the
    // identity below.
    EXPECT_EQ(texture->matrixByte, 0x80);
    Math::Matrix4f m;
    sp::ShaderNodeBox::GetTextureMatrix(texture, m);
    // Compares bits rather than values: a negative zero would fail here although it equals zero.
    EXPECT_EQ(memcmp(&m, &Math::Matrix4f::Identity(), sizeof m), 0);
    const float expected[4][4] = {{1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    EXPECT_EQ(memcmp(light->lightColour, expected, sizeof expected), 0);
    EXPECT_EQ(light->lightValue, 0.0f);
    EXPECT_EQ(light->lightMask, 0xFFu);
    for (sp::Node* node : {op, colour, texture, light})
        box->DestroyNode(node);
}

TEST_F(ShaderNodeBoxTest, InvalidNodeTypeIsFatalAndCreatesNothing)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    const u32 live = sp::ShaderNodeBox::GetLiveNodeCount();
    // NT_Count is one past the last real type, the smallest value that must be refused.
    EXPECT_EQ(box->CreateNode(S::NT_Count), nullptr);
    EXPECT_TRUE(output.Contains("Invalid Shader node type."));
    EXPECT_EQ(traps.Count(), 1u);
    // The refusal must come before a slot is taken, or the live count would have grown.
    EXPECT_EQ(sp::ShaderNodeBox::GetLiveNodeCount(), live);
}

TEST_F(ShaderNodeBoxTest, PrintsNodesAsTheTranslationFilesNameThem)
{
    sp::Node* colour = Colour();
    EXPECT_EQ(Print(colour), "colour:constant");
    // White and black are named, so translation rules can match them; other constant colours print
    // the same text.
    colour->colour = 0xFFFFFFFF;
    EXPECT_EQ(Print(colour), "colour:constant,white");
    colour->colour = 0xFF000000;
    EXPECT_EQ(Print(colour), "colour:constant,black");
    // The stored colour is still black, but with a diffuse source it is not used and not printed.
    colour->colourSource = S::CS_Diffuse;
    EXPECT_EQ(Print(colour), "colour:diffuse");

    sp::Node* tree = Op(S::OP_Add, Colour(), Tex());
    EXPECT_EQ(Print(tree), "(add colour:constant texture:null,uv0,tile,linearmipmappoint)");
    sp::Node* unset = Op(S::OP_Unset);
    // Missing children are printed as null, so an op shows both slots.
    EXPECT_EQ(Print(unset), "(unset null null)");
    EXPECT_EQ(Print(nullptr), "null");
    sp::Node* light = Light();
    EXPECT_EQ(Print(light), "light:");

    sp::NullTexture* texture = new sp::NullTexture;
    ASSERT_TRUE(texture->Create(sp::TF_DXT1, 8, 8, false, 0, false));
    sp::Node* textured = Tex(S::FM_Anisotropic);
    textured->pTexture = texture;
    textured->texCoordSource = S::TC_ReflectedNormal;
    textured->address = S::AM_Mirror;
    // A scale differs from the identity, which is what adds "texmatrix" to the text.
    sp::ShaderNodeBox::SetTextureMatrix(textured, Math::Matrix4f::MakeScale(Math::Vector3f(2, 2, 1)));
    EXPECT_EQ(Print(textured), "texture:dxt1,reflectednormal,mirror,anisotropic,texmatrix");
    textured->filter = 200; // out of every table: printed, never read out of bounds
    EXPECT_EQ(Print(textured), "texture:dxt1,reflectednormal,mirror,unknown,texmatrix");

    texture->Release();
    for (sp::Node* node : {colour, unset, light})
        box->DestroyNode(node);
    box->DestroyTree(tree);
    box->DestroyTree(textured);
}

TEST_F(ShaderNodeBoxTest, TextureMatrixDimensionCountsTheColumnsThatDifferFromIdentity)
{
    struct Case
    {
        u32 element;
        float value;
        u32 dimension;
    } cases[] = {
        {0, 1.0f, 0},  // identity
        {12, 0.5f, 1}, // translates u: column 0
        {13, 0.5f, 2}, // translates v: column 1
        {14, 0.5f, 3}, // column 2
        {6, 0.5f, 3},  // v feeds w: column 2
        {1, 0.5f, 2},  // u feeds v: column 1
    };
    // The dimension is the highest changed column plus one, not the number of changed columns:
    // element 13 alters column 1 alone and still gives 2. One node serves all cases, so the last
    // one, going from 3 to 2, also shows that an old dimension is replaced and not merged.
    sp::Node* node = Tex();
    for (const Case& c : cases)
    {
        sp::ShaderNodeBox::SetTextureMatrix(node,
                                            WithElement(Math::Matrix4f::Identity(), c.element, c.value));
        EXPECT_EQ(node->GetMatrixDimension(), c.dimension) << "element " << c.element;
        EXPECT_EQ(node->matrixByte & 0x80, 0x80) << "the creation bit stays";
    }
    // u and v translated together
    Math::Matrix4f uv = WithElement(WithElement(Math::Matrix4f::Identity(), 12, 0.25f), 13, 0.75f);
    sp::ShaderNodeBox::SetTextureMatrix(node, uv);
    EXPECT_EQ(node->GetMatrixDimension(), 2u);
    Math::Matrix4f back;
    sp::ShaderNodeBox::GetTextureMatrix(node, back);
    // Two columns are enough for this matrix; the rest reads back as in the identity.
    EXPECT_EQ(memcmp(&back, &uv, sizeof back), 0);
    box->DestroyNode(node);
}

TEST_F(ShaderNodeBoxTest, ProjectiveTextureMatrixIsTracedAndKeptAsThreeColumns)
{
    sp::Node* node = Tex();
    // Element 3 is row 0, column 3, in the fourth column, and element 12 is row 3, column 0.
    const Math::Matrix4f projective = WithElement(WithElement(Math::Matrix4f::Identity(), 3, 0.5f), 12, 2.0f);
    test::DebugOutputCapture output;
    sp::ShaderNodeBox::SetTextureMatrix(node, projective);
    EXPECT_TRUE(
        output.Contains("4 column texture transform used, but is not supported (projected cube-map?)"));
    EXPECT_EQ(node->GetMatrixDimension(), 3u);
    Math::Matrix4f back;
    sp::ShaderNodeBox::GetTextureMatrix(node, back);
    EXPECT_EQ(back.row[0][3], 0.0f) << "column 3 reads back as (0, 0, 0, 1)";
    EXPECT_EQ(back.row[3][3], 1.0f);
    // Column 0 survives: just the fourth column is dropped.
    EXPECT_EQ(back.row[3][0], 2.0f);
    box->DestroyNode(node);
}

TEST_F(ShaderNodeBoxTest, NumbersTheTreeInPreOrderSkippingMissingChildren)
{
    sp::Node* a = Colour();
    sp::Node* b = Tex();
    sp::Node* c = Light();
    // The empty second slot takes no number, so the next node after a (2) is inner (3).
    sp::Node* mult = Op(S::OP_Mult, a, nullptr);
    sp::Node* inner = Op(S::OP_Add, b, c);
    sp::Node* root = Op(S::OP_Add, mult, inner);
    std::vector<sp::Node*> list;
    sp::ShaderNodeBox::NumberTree(root, &list);
    EXPECT_EQ(list, (std::vector<sp::Node*>{root, mult, a, inner, b, c}));
    for (u32 i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->treeIndex, i);
    box->DestroyTree(root);
}

TEST_F(ShaderNodeBoxTest, FindNodeWalksToTheWantedIndex)
{
    // Numbered add 0, mult 1, colour 2, texture 3, selecta 4, light 5, colour 6.
    sp::Node* root = Op(S::OP_Add, Op(S::OP_Mult, Colour(), Tex()), Op(S::OP_SelectA, Light(), Colour()));
    std::vector<sp::Node*> list;
    sp::ShaderNodeBox::NumberTree(root, &list);
    for (u32 i = 0; i < list.size(); ++i)
        EXPECT_EQ(sp::ShaderNodeBox::FindNode(root, i, "shader", 7), list[i]) << i;

    // The walk stops at an op whose operation was never set.
    list[4]->opType = S::OP_Unset;
    // Index 6 lies below node 4. The loop above found it, so the unset op alone makes this walk
    // fail.
    EXPECT_EQ(sp::ShaderNodeBox::FindNode(root, 6, "shader", 7), nullptr);
    box->DestroyTree(root);
}

TEST_F(ShaderNodeBoxTest, FindNodeReportsALeafWithAnotherIndexAsAShaderError)
{
    sp::Node* leaf = Tex();
    // Numbered add 0, colour 1, texture 2.
    sp::Node* root = Op(S::OP_Add, Colour(), leaf);
    sp::ShaderNodeBox::NumberTree(root);
    test::DebugOutputCapture output;
    test::AssertCapture asserts;
    // Index 3 is not in the tree: the walk ends at the leaf numbered 2.
    EXPECT_EQ(sp::ShaderNodeBox::FindNode(root, 3, "chars/knight", 1234), nullptr);
    EXPECT_TRUE(output.Contains("Shader Error: shader name: chars/knight key: 1234 index: 3"));
    EXPECT_TRUE(output.Contains("\tCurrent Node: treeidx: 2 nodetype: 2"));
    EXPECT_TRUE(output.Contains("\tParent Node: treeidx: 0 nodetype: 0"));
    EXPECT_TRUE(
        output.Contains("\tShader tree: (add colour:constant texture:null,uv0,tile,linearmipmappoint)"));
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    box->DestroyTree(root);
}

TEST_F(ShaderNodeBoxTest, LinkNodeMovesANodeAndDetachesTheSlotsOldOccupant)
{
    sp::Node* x = Colour();
    sp::Node* y = Tex();
    sp::Node* first = Op(S::OP_Add, x, nullptr);
    sp::Node* second = Op(S::OP_Mult, nullptr, y);

    // One call updates three places: it clears slot 0 of first, detaches y from slot 1 of second
    // and puts x there. Missing the first would leave x with two parents.
    box->LinkNode(second, x, 1);
    EXPECT_EQ(first->pChild[0], nullptr) << "the old parent's slot is cleared";
    EXPECT_EQ(second->pChild[1], x);
    EXPECT_EQ(x->pParent, second);
    EXPECT_EQ(y->pParent, nullptr) << "the slot's old occupant is detached";

    // A null parent just detaches. x sat in slot 1 although 0 is passed, so the slot to clear is
    // found from the node's own links, not from the argument.
    box->LinkNode(nullptr, x, 0);
    EXPECT_EQ(second->pChild[1], nullptr);
    EXPECT_EQ(x->pParent, nullptr);

    // No links are left among the four, so each has to be destroyed on its own, including the
    // displaced y.
    for (sp::Node* node : {x, y, first, second})
        box->DestroyNode(node);
}

TEST_F(ShaderNodeBoxTest, LinkNodeRefusesBadSlotsLeafParentsAndCycles)
{
    sp::Node* leaf = Colour();
    sp::Node* child = Op(S::OP_Add);
    sp::Node* root = Op(S::OP_Mult, child, nullptr);
    test::AssertCapture asserts;

    // Slots are 0 and 1, so 2 is the first invalid one.
    box->LinkNode(root, leaf, 2);
    EXPECT_TRUE(asserts.Saw("child == 0 || child == 1"));
    EXPECT_EQ(leaf->pParent, nullptr);

    // The parent is checked before the child is unlinked, otherwise child would have lost its
    // place under root.
    box->LinkNode(leaf, child, 0);
    EXPECT_TRUE(asserts.Saw("pParent->nodeType == Shader::NT_Op"));
    EXPECT_EQ(child->pParent, root) << "a refused link leaves the node where it was";

    // Forgets the two earlier assertions, so the count below is that of the cycle alone.
    asserts.Clear();
    // root already holds child, so this link would close a loop, and a recursive walk over the
    // tree would never end.
    box->LinkNode(child, root, 0);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(root->pParent, nullptr) << "a node never goes below itself";
    EXPECT_EQ(child->pChild[0], nullptr);

    box->DestroyNode(leaf);
    box->DestroyTree(root);
}

TEST_F(ShaderNodeBoxTest, DestroyNodeKeepsTheChildrenOfAnOp)
{
    sp::Node* a = Colour();
    sp::Node* b = Tex();
    sp::Node* op = Op(S::OP_Add, a, b);
    sp::Node* root = Op(S::OP_Mult, op, nullptr);
    const u32 live = sp::ShaderNodeBox::GetLiveNodeCount();
    // Frees op alone. Its children become roots and the parent's slot is cleared, so no pointer to
    // the freed node remains; a and b now have to be destroyed separately.
    box->DestroyNode(op);
    EXPECT_EQ(sp::ShaderNodeBox::GetLiveNodeCount(), live - 1);
    EXPECT_EQ(a->pParent, nullptr);
    EXPECT_EQ(b->pParent, nullptr);
    EXPECT_EQ(root->pChild[0], nullptr);
    box->DestroyNode(a);
    box->DestroyNode(b);
    box->DestroyNode(root);
}

TEST_F(ShaderNodeBoxTest, CloneTreeCopiesEveryNodeAndCloneNodeNone)
{
    sp::Node* tree = Op(S::OP_Add, Op(S::OP_Mult, Colour(0xFFFFFFFF), Tex()), Light());
    // A value other than the default shows that the copy takes over the fields and does not just
    // create new nodes.
    tree->pChild[0]->pChild[1]->texCoordSource = S::TC_UV2;
    // Puts the tree below another op, so the null parent of the copy is a real result and not just
    // inherited.
    sp::Node* parent = Op(S::OP_SelectA, tree, nullptr);

    sp::Node* copy = box->CloneTree(tree);
    EXPECT_EQ(Print(copy), Print(tree));
    EXPECT_EQ(copy->pParent, nullptr);
    EXPECT_NE(copy->pChild[0], tree->pChild[0]);
    EXPECT_EQ(copy->pChild[0]->pParent, copy);
    EXPECT_EQ(sp::ShaderNodeBox::HashTree(copy), sp::ShaderNodeBox::HashTree(tree));

    // Copies the op's own values without its links: a child shared with the copy would have two
    // parents and could be destroyed twice.
    sp::Node* single = box->CloneNode(tree);
    EXPECT_EQ(single->opType, u32(S::OP_Add));
    EXPECT_EQ(single->pChild[0], nullptr);
    EXPECT_EQ(single->pChild[1], nullptr);
    EXPECT_EQ(single->pParent, nullptr);

    // Destroys the original tree too, as it hangs below parent.
    box->DestroyTree(parent);
    box->DestroyTree(copy);
    box->DestroyNode(single);
}

TEST_F(ShaderNodeBoxTest, HashTreeIsTheCRCOfTheNodesWordsInPreOrder)
{
    sp::Node* light = Light();
    light->lightMask = 0x0F;
    // A light contributes its type and its mask; its colours and value are not part of the hash.
    const u32 lightWords[] = {S::NT_Light, 0x0F};
    EXPECT_EQ(sp::ShaderNodeBox::HashTree(light), CRC::Compute(sizeof lightWords, 0, lightWords));

    sp::Node* tree = Op(S::OP_Mult, Colour(0xFFFFFFFF), Tex(S::FM_Linear));
    // Per node: the op gives type and operation; the colour gives type, source and 2 for white in
    // place of the colour value; the texture gives type, coordinate source, filter, address mode
    // and 0 for its missing texture. The order of these words is part of the result.
    const u32 treeWords[] = {S::NT_Op,      S::OP_Mult, S::NT_Colour, S::CS_Constant, 2,
                             S::NT_Texture, S::TC_UV0,  S::FM_Linear, S::AM_Tile,     0};
    EXPECT_EQ(sp::ShaderNodeBox::HashTree(tree), CRC::Compute(sizeof treeWords, 0, treeWords));
    EXPECT_EQ(sp::ShaderNodeBox::HashTree(nullptr), 0u);
    box->DestroyNode(light);
    box->DestroyTree(tree);
}

TEST_F(ShaderNodeBoxTest, HashTreeIgnoresWhatDoesNotChangeTheRendering)
{
    // Each row builds two trees with the same op and says whether their hashes must match.
    // Constants count just as black, white or other, so 0xFF123456 and 0xFF654321 are equal. For
    // ops that read one child, a difference in the unread child must not show, while one in the
    // child that is read must.
    struct Case
    {
        const char* what;
        u32 op;
        u32 colourA; // child 0 of the first tree
        u32 colourB; // child 1 of the first tree
        u32 otherA;  // child 0 of the second tree
        u32 otherB;  // child 1 of the second tree
        bool equal;
    } cases[] = {
        {"plain constants", S::OP_Add, 0xFF123456, 0xFF000000, 0xFF654321, 0xFF000000, true},
        {"black against a plain constant", S::OP_Add, 0xFF000000, 0xFF000000, 0xFF654321, 0xFF000000, false},
        {"white against black", S::OP_Add, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, false},
        {"selecta ignores child 1", S::OP_SelectA, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, true},
        {"selecta reads child 0", S::OP_SelectA, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, false},
        {"selectb ignores child 0", S::OP_SelectB, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, true},
        {"invert ignores child 1", S::OP_Invert, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, true},
        {"alphareplicate ignores child 1", S::OP_AlphaReplicate, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
         0xFF000000, true},
        {"add reads child 1", S::OP_Add, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, false},
    };
    for (const Case& c : cases)
    {
        sp::Node* first = Op(c.op, Colour(c.colourA), Colour(c.colourB));
        sp::Node* second = Op(c.op, Colour(c.otherA), Colour(c.otherB));
        // Compares equality with the expectation, so rows whose hashes must differ are checked as
        // strictly as those that must match.
        EXPECT_EQ(sp::ShaderNodeBox::HashTree(first) == sp::ShaderNodeBox::HashTree(second), c.equal)
            << c.what;
        box->DestroyTree(first);
        box->DestroyTree(second);
    }

    // A texture node hashes its texture, not the texture's contents.
    sp::NullTexture* texture = new sp::NullTexture;
    sp::Node* with = Tex();
    with->pTexture = texture;
    sp::Node* without = Tex();
    // The texture was never given a size or format, yet a node that has one must hash differently
    // from a node without.
    EXPECT_NE(sp::ShaderNodeBox::HashTree(with), sp::ShaderNodeBox::HashTree(without));
    texture->Release();
    box->DestroyNode(with);
    box->DestroyNode(without);
}

TEST_F(ShaderNodeBoxTest, GetNodeDataStaysInsideTheNode)
{
    sp::Node* node = Colour();
    EXPECT_EQ(sp::ShaderNodeBox::GetNodeData(node, offsetof(sp::Node, colour), 4), &node->colour);
    EXPECT_EQ(sp::ShaderNodeBox::GetNodeData(nullptr, 0, 4), nullptr);
    test::AssertCapture asserts;
    // Offset nodeSize - 2 with 4 bytes would end 2 bytes past the node.
    EXPECT_EQ(sp::ShaderNodeBox::GetNodeData(node, sp::nodeSize - 2, 4), nullptr);
    EXPECT_TRUE(asserts.Saw("offset + size <= nodeSize"));
    // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which a check of the plain sum would accept.
    EXPECT_EQ(sp::ShaderNodeBox::GetNodeData(node, 0xFFFFFFF0u, 0x20), nullptr) << "no wrap-around";
    box->DestroyNode(node);
}

TEST_F(ShaderNodeBoxTest, AddsABlockWhenAThousandNodesAreInUse)
{
    // The counts are shared by all users of the box, so the test starts from the current numbers
    // and does not assume an empty pool.
    const u32 blocks = sp::ShaderNodeBox::GetBlockCount();
    const u32 capacity = blocks * sp::ShaderNodeBox::BlockNodes;
    std::vector<sp::Node*> nodes;
    // Fills the existing blocks exactly. The last of these nodes must not add a block yet; the
    // next one must.
    while (sp::ShaderNodeBox::GetLiveNodeCount() < capacity)
        nodes.push_back(box->CreateNode(S::NT_Colour));
    EXPECT_EQ(sp::ShaderNodeBox::GetBlockCount(), blocks);
    nodes.push_back(box->CreateNode(S::NT_Colour));
    EXPECT_EQ(sp::ShaderNodeBox::GetBlockCount(), blocks + 1);
    for (sp::Node* node : nodes)
        box->DestroyNode(node);
}

namespace
{
// A payload of three 64-bit words, 24 bytes, for the allocator tests.
struct Slot
{
    u64 words[3];
};
} // namespace

TEST(FixedSizeObjAllocator, ReusesFreedSlotsAndReportsLeaksWhenDestroyed)
{
    test::DebugOutputCapture output;
    {
        sp::FixedSizeObjAllocator<Slot, 4> allocator(MemGetDefaultPool(), "test slots");
        // The first block exists before anything is allocated.
        EXPECT_EQ(allocator.GetBlockCount(), 1u);
        Slot* slots[5];
        for (Slot*& slot : slots)
            slot = allocator.Allocate();
        // Four slots fill the first block, so the fifth allocation needs a second.
        EXPECT_EQ(allocator.GetBlockCount(), 2u);
        EXPECT_EQ(allocator.GetLiveCount(), 5u);
        // Also shows that neighbouring slots have nothing between them. It holds within a block,
        // so the test compares the first two slots.
        EXPECT_EQ(slots[1], slots[0] + 1) << "slots are handed out in address order";
        allocator.Free(slots[2]);
        // The second block still has three unused slots, but the slot freed last is handed out
        // first.
        EXPECT_EQ(allocator.Allocate(), slots[2]);
        EXPECT_EQ(allocator.GetBlockCount(), 2u);
        allocator.Free(slots[0]);
        // Five slots were live, and these two frees leave the three that the leak report counts.
        allocator.Free(slots[1]);
    }
    EXPECT_TRUE(output.Contains("Leaks detected in fixed size allocator (3, signature test slots)"));
}

TEST(FixedSizeObjAllocator, FreeingMoreThanWasAllocatedIsRefused)
{
    sp::FixedSizeObjAllocator<Slot, 4> allocator(MemGetDefaultPool(), "test slots");
    Slot* slot = allocator.Allocate();
    allocator.Free(slot);
    test::AssertCapture asserts;
    // The live count is already 0, so the second free is refused and the count stays there instead
    // of going below zero.
    allocator.Free(slot);
    EXPECT_TRUE(asserts.Saw("m_nrObjectsAllocated > 0"));
    EXPECT_EQ(allocator.GetLiveCount(), 0u);
}
