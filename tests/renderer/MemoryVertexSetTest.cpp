/*
 * Checks how a vertex set in memory lays out, bounds, copies and locks its data, using
 * NullVertexSet as the concrete class. Most tests follow one path: Components builds the mask,
 * Create lays out the interleaved block, and WriteArray, ReadArray or a lock moves data through
 * it. Pattern supplies words that differ from each other, so an element that lands in the wrong
 * place is noticed. Sizes, starts and counts of ranges are 16-bit values, which is why several
 * tests work at the limit of 65535.
 */
#include "renderer/MemoryVertexSet.h"

#include "math/Vector2f.h"
#include "math/Vector3f.h"
#include "renderer/NullVertexSet.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

using namespace sp;

namespace
{
// The result is a set of bits, so the order of the list is lost and a repeated entry changes
// nothing.
VertexComponents Components(std::initializer_list<u32> list)
{
    VertexComponents set;
    for (u32 c : list)
        set.set(c);
    return set;
}

// Owns a null vertex set for the length of a test.
struct Set
{
    // Created with one reference, which the destructor gives back through Release() instead of
    // delete. A Set must not be copied, as both copies would release the same object.
    NullVertexSet* set = new NullVertexSet;
    ~Set() { set->Release(); }
    NullVertexSet* operator->() const { return set; }
};

// Distinct bytes per element: element i of a component of `size` bytes holds i * 1000 + word.
std::vector<u32> Pattern(u32 count, u32 size, u32 seed)
{
    // Five elements of 12 bytes make 5 * 12 / 4 = 15 words. Each word is the seed in the top byte
    // plus a running index. The largest pattern used has 65535 * 16 / 4 = 262140 words, far below
    // 0x1000000, so patterns with different seeds share no value.
    std::vector<u32> words(size_t(count) * size / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = seed * 0x1000000u + u32(i);
    return words;
}

// Measures where a component sits within a vertex, as the distance between its first element and
// the first position. The set must therefore contain VC_Position.
u32 OffsetOf(NullVertexSet* set, u32 component)
{
    u32 stride = 0, baseStride = 0;
    u8* base = static_cast<u8*>(set->LockArray(VC_Position, baseStride, 0, 1));
    u8* at = static_cast<u8*>(set->LockArray(component, stride, 0, 1));
    set->UnlockArray(component);
    // Locks are not counted, so when the component is the position itself, one unlock ends both
    // locks and a second would only cause a warning.
    if (component != VC_Position)
        set->UnlockArray(VC_Position);
    return u32(at - base);
}
} // namespace

TEST(VertexComponent, SizesFollowTheirTypes)
{
    const u32 sizes[VC_Count] = {12, 16, 12, 4, 4, 8, 8, 8, 8};
    for (u32 c = 0; c < VC_Count; ++c)
        EXPECT_EQ(GetComponentSize(c), sizes[c]) << c;
    test::AssertCapture asserts;
    // VC_Count is one past the last component. The call asserts and then still returns, with size
    // 0.
    EXPECT_EQ(GetComponentSize(VC_Count), 0u);
    EXPECT_TRUE(asserts.Saw("vc < VC_Count"));
}

TEST(MemoryVertexSet, StartsEmptyWithFlags3AndOneEmptyRange)
{
    Set s;
    EXPECT_EQ(s->GetSize(), 0u);
    EXPECT_EQ(s->GetFlags(), 3u);
    EXPECT_TRUE(s->GetComponents().none());
    EXPECT_EQ(s->GetRangeCount(), 1u);
    // Starts at 9, so that the zeros read back must have been written by GetRange.
    u16 start = 9, count = 9;
    s->GetRange(0, start, count);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 0u);
}

// 65535 is the largest count a u16 can hold, and range 0 has to describe the whole set. One vertex
// more is refused with a message and the set stays empty.
TEST(MemoryVertexSet, HoldsAtMost65535Vertices)
{
    const VertexComponents components = Components({VC_Position});
    Set s;
    EXPECT_TRUE(s->Create(components, 65535, 0));
    EXPECT_EQ(s->GetSize(), 65535u);
    u16 start, count;
    s->GetRange(0, start, count);
    EXPECT_EQ(count, 65535u);

    Set t;
    test::DebugOutputCapture output;
    EXPECT_FALSE(t->Create(components, 65536, 0));
    EXPECT_TRUE(output.Contains("Size too large for VertexSet::Create()"));
    EXPECT_EQ(t->GetSize(), 0u);
}

TEST(MemoryVertexSet, InterleavesComponentsWithFourBytesBeforeTheWeights)
{
    struct Case
    {
        std::initializer_list<u32> components;
        u32 stride;
        std::vector<std::pair<u32, u32>> offsets;
    };
    // With weights the stride is 12 + 4 + 16 + 12 = 44, so the weights start at 16 instead of 12.
    // Without them it is 12 + 12 + 8 = 32, with no gap. All nine components give 80 bytes plus the
    // same 4, which makes 84.
    const Case cases[] = {
        {{VC_Position, VC_Weights, VC_Normal}, 44, {{VC_Weights, 16}, {VC_Normal, 32}}},
        {{VC_Position, VC_Normal, VC_UV0}, 32, {{VC_Normal, 12}, {VC_UV0, 24}}},
        {{VC_Position, VC_Weights, VC_Normal, VC_Diffuse, VC_Specular, VC_UV0, VC_UV1, VC_UV2, VC_UV3},
         84,
         {{VC_Weights, 16},
          {VC_Normal, 32},
          {VC_Diffuse, 44},
          {VC_Specular, 48},
          {VC_UV0, 52},
          {VC_UV3, 76}}},
    };
    for (const Case& c : cases)
    {
        Set s;
        ASSERT_TRUE(s->Create(Components(c.components), 4, 0));
        EXPECT_EQ(s->GetStride(), c.stride);
        for (auto [component, offset] : c.offsets)
            EXPECT_EQ(OffsetOf(s.set, component), offset) << component;
    }
}

TEST(MemoryVertexSet, WritesAndReadsTheWholeSetWithTheLargestCount)
{
    Set s;
    // A vertex takes 12 + 4 + 16 + 12 + 8 = 52 bytes here, so the block has 65535 * 52 = 3407820
    // bytes and offsets into it do not fit into 16 bits.
    ASSERT_TRUE(s->Create(Components({VC_Position, VC_Weights, VC_Normal, VC_UV0}), 65535, 0));
    const auto positions = Pattern(65535, 12, 1);
    const auto weights = Pattern(65535, 16, 2);
    const auto uvs = Pattern(65535, 8, 3);
    EXPECT_TRUE(s->WriteArray(VC_Position, positions.data(), 0, 65535));
    EXPECT_TRUE(s->WriteArray(VC_Weights, weights.data(), 0, 65535));
    EXPECT_TRUE(s->WriteArray(VC_UV0, uvs.data(), 0, 65535));

    // Reading starts after all three components have been written, so a write that spilled into a
    // neighbouring component would be found.
    std::vector<u32> back(positions.size());
    EXPECT_TRUE(s->ReadArray(VC_Position, back.data(), 0, 65535));
    EXPECT_EQ(back, positions);
    back.assign(weights.size(), 0);
    EXPECT_TRUE(s->ReadArray(VC_Weights, back.data(), 0, 65535));
    EXPECT_EQ(back, weights);
    back.assign(uvs.size(), 0);
    EXPECT_TRUE(s->ReadArray(VC_UV0, back.data(), 0, 65535));
    EXPECT_EQ(back, uvs);
}

TEST(MemoryVertexSet, WritesAPartOfTheSetWithoutTouchingTheRest)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Normal, VC_Diffuse}), 10, 0));
    const std::vector<u32> zero(10, 0);
    // Cleared explicitly, so the zeros expected around the written part do not depend on what
    // Create leaves in the block.
    s->WriteArray(VC_Diffuse, zero.data(), 0, 10);
    const u32 colours[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    // Start 4 and count 3 cover elements 4, 5 and 6. The later read from element 5 therefore
    // returns the second and third colour.
    EXPECT_TRUE(s->WriteArray(VC_Diffuse, colours, 4, 3));
    std::vector<u32> back(10, 1);
    EXPECT_TRUE(s->ReadArray(VC_Diffuse, back.data(), 0, 10));
    EXPECT_EQ(back, (std::vector<u32>{0, 0, 0, 0, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0, 0, 0}));
    u32 two[2];
    EXPECT_TRUE(s->ReadArray(VC_Diffuse, two, 5, 2));
    EXPECT_EQ(two[0], 0xFF00FF00u);
    EXPECT_EQ(two[1], 0xFFFF0000u);
}

TEST(MemoryVertexSet, RefusesCopiesThatDoNotFit)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Position}), 8, 0));
    float data[8 * 3] = {};
    struct Case
    {
        u32 component;
        u16 start, count;
        const char* trace;
    };
    // The first two cases are refused with a message: a missing component, and a count of 65535
    // combined with a start other than 0. A count of 0 and a range past the end, 6 + 3 = 9 of 8
    // vertices, fail without one, so callers must look at the return value.
    const Case cases[] = {
        {VC_Normal, 0, 8, "VertexSet does not have the requested vertex component."},
        {VC_Position, 3, 65535, "Must set both 'start' and 'range' parameters for WriteArray()."},
        {VC_Position, 0, 0, nullptr},
        {VC_Position, 6, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        test::DebugOutputCapture output;
        EXPECT_FALSE(s->WriteArray(c.component, data, c.start, c.count));
        EXPECT_FALSE(s->ReadArray(c.component, data, c.start, c.count));
        if (c.trace)
            EXPECT_TRUE(output.Contains(c.trace)) << c.trace;
        else
            EXPECT_TRUE(output.Lines().empty());
    }
}

TEST(MemoryVertexSet, LocksAreReportedButNotCounted)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Position, VC_Normal}), 4, 0));
    u32 stride = 0;
    void* first = s->LockArray(VC_Normal, stride, 1, 2);
    // The stride is that of the whole vertex, 12 + 12 = 24, not the size of the normal.
    EXPECT_EQ(stride, 24u);
    {
        test::DebugOutputCapture output;
        // A second lock draws a warning but still yields the same pointer. A single unlock then
        // ends both, and the next one is reported as unmatched.
        void* second = s->LockArray(VC_Normal, stride, 1, 2);
        EXPECT_TRUE(output.Contains("VertexComponent already locked."));
        EXPECT_EQ(second, first);
    }
    s->UnlockArray(VC_Normal);
    test::DebugOutputCapture output;
    s->UnlockArray(VC_Normal);
    EXPECT_TRUE(output.Contains("VertexComponent not locked."));
}

TEST(MemoryVertexSet, LockingOutsideTheSetOrAMissingComponentGivesNull)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Position}), 4, 0));
    // Set to 7 so that the zero after a failed lock is seen to be written by LockArray.
    u32 stride = 7;
    EXPECT_EQ(s->LockArray(VC_UV1, stride, 0, 1), nullptr);
    EXPECT_EQ(stride, 0u);
    stride = 7;
    test::DebugOutputCapture output;
    // Start 3 and count 2 would end at 5 in a set of 4.
    EXPECT_EQ(s->LockArray(VC_Position, stride, 3, 2), nullptr);
    EXPECT_EQ(stride, 0u);
    EXPECT_TRUE(output.Contains("LockArray range exceeds size of VertexSet"));
    // A freed set keeps its size but has nothing to lock.
    s->Free();
    // The size alone does not tell whether there is storage, so after Free the result of a lock or
    // copy has to be checked.
    EXPECT_EQ(s->GetSize(), 4u);
    EXPECT_EQ(s->LockArray(VC_Position, stride, 0, 1), nullptr);
    float p[3] = {};
    EXPECT_FALSE(s->WriteArray(VC_Position, p, 0, 1));
}

TEST(MemoryVertexSet, ComponentsFromNineOnAreOutOfRange)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Position}), 4, 0));
    EXPECT_TRUE(s->HasComponent(VC_Position));
    // VC_UV3 is the last valid index, so its absence is an ordinary false. The next index throws,
    // in LockArray too, where a missing component merely gives null.
    EXPECT_FALSE(s->HasComponent(VC_UV3));
    EXPECT_THROW(s->HasComponent(VC_Count), std::out_of_range);
    u32 stride;
    EXPECT_THROW(s->LockArray(VC_Count, stride, 0, 1), std::out_of_range);
}

TEST(MemoryVertexSet, TypedLocksViewAWholeComponent)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Position, VC_UV0}), 3, 0));
    const float uv[6] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f};
    s->WriteArray(VC_UV0, uv, 0, 3);
    // Takes no start or count: the view spans all three vertices and steps by the vertex stride of
    // 12 + 8 = 20 bytes. So view[2].x is uv[4], which is 2.0, and view[1].y is uv[3], which is
    // 1.5.
    auto view = s->LockArray<Math::Vector2f>(VC_UV0);
    ASSERT_TRUE(view);
    EXPECT_EQ(view.count, 3u);
    EXPECT_EQ(view.stride, 20u);
    EXPECT_EQ(view[2].x, 2.0f);
    EXPECT_EQ(view[1].y, 1.5f);
    // The view refers to the set's own memory, so the change is there for ReadArray afterwards.
    view[0].x = 9.0f;
    s->UnlockArray(VC_UV0);
    float back[6];
    s->ReadArray(VC_UV0, back, 0, 3);
    EXPECT_EQ(back[0], 9.0f);

    test::AssertCapture asserts;
    // A Vector3f has 12 bytes and a texture coordinate 8. The mismatch asserts and yields a view
    // that tests as false.
    EXPECT_FALSE(s->LockArray<Math::Vector3f>(VC_UV0));
    EXPECT_TRUE(asserts.Saw("sizeof(T) == GetComponentSize( type )"));
}

TEST(MemoryVertexSet, CopiesAnotherSetWithItsOwnFlags)
{
    Set source;
    ASSERT_TRUE(source->Create(Components({VC_Position, VC_Specular}), 5, 1));
    const auto positions = Pattern(5, 12, 4);
    const auto speculars = Pattern(5, 4, 5);
    source->WriteArray(VC_Position, positions.data(), 0, 5);
    source->WriteArray(VC_Specular, speculars.data(), 0, 5);

    Set copy;
    // Components, size and contents come from the source, the flags from the argument: the source
    // has 1 and the copy gets 7.
    ASSERT_TRUE(copy->CreateCopy(*source.set, 7));
    EXPECT_EQ(copy->GetFlags(), 7u);
    EXPECT_EQ(copy->GetComponents(), source->GetComponents());
    EXPECT_EQ(copy->GetSize(), 5u);
    std::vector<u32> back(speculars.size());
    copy->ReadArray(VC_Specular, back.data(), 0, 5);
    EXPECT_EQ(back, speculars);
    back.assign(positions.size(), 0);
    copy->ReadArray(VC_Position, back.data(), 0, 5);
    EXPECT_EQ(back, positions);
}

TEST(MemoryVertexSet, ResizingKeepsComponentsAndFlags)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Normal}), 5, 2));
    s->Resize(9);
    EXPECT_EQ(s->GetSize(), 9u);
    EXPECT_EQ(s->GetFlags(), 2u);
    EXPECT_EQ(s->GetComponents(), Components({VC_Normal}));
    // Writing all nine normals shows that the storage has grown along with the reported size.
    // Whether the first five survive a resize is not checked here.
    const auto normals = Pattern(9, 12, 6);
    EXPECT_TRUE(s->WriteArray(VC_Normal, normals.data(), 0, 9));
    // Creating again replaces the block.
    ASSERT_TRUE(s->Create(Components({VC_Diffuse}), 2, 0));
    EXPECT_EQ(s->GetStride(), 4u);
}

TEST(MemoryVertexSet, RangesAreAddedSetClearedAndChecked)
{
    Set s;
    ASSERT_TRUE(s->Create(Components({VC_Position}), 100, 0));
    // Range 0 exists from the start, so the first added range gets id 1.
    EXPECT_EQ(s->AddRange(10, 20), 1u);
    // Ranges may overlap; this one contains the previous one.
    EXPECT_EQ(s->AddRange(0, 100), 2u);
    u16 start, count;
    s->GetRange(1, start, count);
    EXPECT_EQ(start, 10u);
    EXPECT_EQ(count, 20u);
    // 50 + 50 = 100 just reaches the end of the set and is still allowed.
    s->SetRange(1, 50, 50);
    s->GetRange(1, start, count);
    EXPECT_EQ(start, 50u);
    EXPECT_EQ(count, 50u);
    // Clearing empties the range but does not remove it, so id 1 stays valid and the other ids do
    // not shift.
    s->ClearRange(1);
    s->GetRange(1, start, count);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 0u);

    struct Case
    {
        // A plain function pointer is enough, because the lambdas below capture nothing and
        // convert to it.
        void (*call)(NullVertexSet*);
        const char* expression;
    };
    // The sums show the limits: 90 + 20 = 110 and 60 + 41 = 101 both pass 100, and id 9 is beyond
    // the three ranges present. Some calls break more than one rule, such as start 100 with count
    // 1, so a case looks for its own expression and not for a single assertion.
    const Case cases[] = {
        {[](NullVertexSet* v) { v->AddRange(100, 1); }, "start < m_Size"},
        {[](NullVertexSet* v) { v->AddRange(0, 0); }, "count > 0"},
        {[](NullVertexSet* v) { v->AddRange(0, 101); }, "count <= m_Size"},
        {[](NullVertexSet* v) { v->AddRange(90, 20); }, "unsigned( start + count ) <= m_Size"},
        {[](NullVertexSet* v) { v->SetRange(9, 0, 1); }, "id < m_cRange.size()"},
        {[](NullVertexSet* v) { v->SetRange(1, 60, 41); }, "unsigned( start + count ) <= m_Size"},
        {[](NullVertexSet* v) { v->ClearRange(9); }, "id < m_cRange.size()"},
        {[](NullVertexSet* v)
         {
             u16 a, b;
             v->GetRange(9, a, b);
         },
         "id < m_cRange.size()"},
    };
    for (const Case& c : cases)
    {
        test::AssertCapture asserts;
        c.call(s.set);
        EXPECT_TRUE(asserts.Saw(c.expression)) << c.expression;
    }
}
