/*
 * Checks that the default pool helpers use the pool named Default, give blocks of sufficient size
 * and accept null when freeing.
 */
#include "sound/DefaultPool.h"
#include "core/Memory.h"

#include <gtest/gtest.h>

TEST(DefaultPool, AllocatesAndFreesInThePoolNamedDefault)
{
    MMPoolBase* pool = MemDefaultPoolGet();
    ASSERT_EQ(pool, MemGetDefaultPool());
    EXPECT_STREQ(MemGetPoolName(pool), "Default");
    void* p = MemDefaultPoolAlloc(48);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(MemPoolGetSize(pool, p), 48u);
    MemDefaultPoolFree(p);
    MemDefaultPoolFree(nullptr);
}
