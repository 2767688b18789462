/*
 * Checks the block allocator behind effect handles: Alloc fills in a handle, Free gives its block
 * back, and HandleInUse tells a live handle from a stale one. A block is reused under a new
 * serial, which is how older copies of a handle are found out. Invalid handles are turned down
 * silently, while corrupt or stale ones passed in wrongly raise an assert.
 */
#include "fx/FXMemory.h"
#include "fx/FXManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(FXMemory, HandleIsEightBytesOfIndexAndCheckWord)
{
    static_assert(sizeof(FXHandle) == 8);
    FXMemory memory;
    FXHandle a, b;
    memory.Alloc(a);
    memory.Alloc(b);
    // Block numbers start at 1 here, as do serials.
    EXPECT_EQ(a.block, 1u);
    EXPECT_EQ(b.block, 2u);
    EXPECT_EQ(a.r1, SIGNATURE_ALLOCATED);
    EXPECT_EQ(a.serial, 1u);
    memory.Free(a);
    memory.Free(b);
}

TEST(FXMemory, ReusedBlockMakesOldHandlesStale)
{
    FXMemory memory;
    FXHandle first;
    memory.Alloc(first);
    const FXHandle copy = first;
    memory.Free(first);
    EXPECT_FALSE(memory.HandleInUse(copy));
    FXHandle second;
    memory.Alloc(second);
    // The same block returns with serial 2, so the copy, still holding 1, no longer matches.
    EXPECT_EQ(second.block, copy.block);
    EXPECT_EQ(second.serial, 2u);
    EXPECT_FALSE(memory.HandleInUse(copy));
    EXPECT_TRUE(memory.HandleInUse(second));
    EXPECT_NE(second, copy);
    EXPECT_EQ(memory.GetBlocksTaken(), 1u);
    memory.Free(second);
}

TEST(FXMemory, InvalidHandleIsNotInUseWithoutAssertion)
{
    test::AssertCapture asserts;
    FXMemory memory;
    EXPECT_FALSE(memory.HandleInUse(FXManager::InvalidHandle));
    EXPECT_EQ(FXHandle(), FXManager::InvalidHandle);
    EXPECT_EQ(FXHandle2Head(FXManager::InvalidHandle, memory), nullptr);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(FXMemory, CorruptHandleAssertsAndIsNotInUse)
{
    test::AssertCapture asserts;
    FXMemory memory;
    FXHandle bad;
    bad.block = 7;
    // Any value other than SIGNATURE_ALLOCATED marks the handle as corrupt.
    bad.r1 = 5;
    EXPECT_FALSE(memory.HandleInUse(bad));
    EXPECT_TRUE(asserts.Saw("h.r1 == SIGNATURE_ALLOCATED"));
}

TEST(FXMemory, SerialWrapsAfter65536ReusesAndTheOldHandleReadsValidAgain)
{
    FXMemory memory;
    FXHandle h;
    memory.Alloc(h);
    const FXHandle old = h;
    // The serial starts at 1 and has 65536 values, so this many reuses bring it back to 1.
    for (u32 i = 0; i < 65536; ++i)
    {
        memory.Free(h);
        memory.Alloc(h);
    }
    EXPECT_EQ(h.serial, old.serial);
    EXPECT_TRUE(memory.HandleInUse(old)); // the documented limit of the scheme
    memory.Free(h);
}

TEST(FXMemory, FreeingAStaleHandleAssertsAndChangesNothing)
{
    test::AssertCapture asserts;
    FXMemory memory;
    FXHandle h;
    memory.Alloc(h);
    const FXHandle stale = h;
    memory.Free(h);
    memory.Free(stale);
    // The single assert belongs to the second Free; the first was valid.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(memory.GetBlocksInUse(), 0u);
}

TEST(FXMemory, DestructionReportsLeakedBlocks)
{
    test::DebugOutputCapture output;
    {
        // The inner scope runs the destructor before the output is checked: three blocks allocated
        // and one freed leave 2.
        FXMemory memory;
        FXHandle a, b, c;
        memory.Alloc(a);
        memory.Alloc(b);
        memory.Alloc(c);
        memory.Free(b);
    }
    EXPECT_TRUE(output.Contains("FXMemory leaks: 2"));
}
