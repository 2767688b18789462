/*
 * Checks who deletes an object, when, and through which deallocation, for the single-owner and the
 * counted pointer, with one test for text that is too long for a fixed string. Live-object
 * counters rise in constructors and fall in destructors, so a leak or a double delete shows as a
 * wrong count. Pool statistics do the same for memory. The counters are shared by several tests,
 * so each test has to bring them back to 0.
 */
#include "core/ScopedPtr.h"
#include "core/FixedString.h"
#include "core/Memory.h"
#include "core/SharedPtr.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct Counted
{
    static int s_live;
    Counted() { ++s_live; }
    ~Counted() { --s_live; }
};
int Counted::s_live = 0;
} // namespace

TEST(ScopedPtr, DeletesOnResetAndDestruction)
{
    {
        scoped_ptr<Counted> p(new Counted);
        EXPECT_EQ(Counted::s_live, 1);
        // The new object is built before reset runs, so the count goes from 1 to 2 and back to 1
        // once the old object is deleted.
        p.reset(new Counted);
        EXPECT_EQ(Counted::s_live, 1);
    }
    EXPECT_EQ(Counted::s_live, 0);
}

TEST(ScopedPtr, DereferencingEmptyHolderAsserts)
{
    test::AssertCapture capture;
    // The arrow operator is called by name and its result dropped, so the null pointer is never
    // followed.
    scoped_ptr<int> p;
    (void)p.operator->();
    EXPECT_TRUE(capture.Saw("ptr != 0"));
}

TEST(SharedPtr, LastReleaseDeletesObject)
{
    {
        SharedPtr<Counted> a(new Counted);
        SharedPtr<Counted> b = a;
        EXPECT_EQ(a.use_count(), 2);
        a.reset();
        EXPECT_EQ(Counted::s_live, 1);
    }
    EXPECT_EQ(Counted::s_live, 0);
}

TEST(FixedString, LongerTextIsCutAndAsserts)
{
    test::AssertCapture capture;
    // The size counts characters without the terminator: four of the seven letters are kept.
    FixedString<4> s("abcdefg");
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_EQ(capture.Count(), 1u);
}

namespace
{
// A class with its own deallocation on a named pool, as components with many instances have.
struct PoolObject
{
    // The pool is built on the first call, so it exists before the first allocation whatever the
    // order of static initialisation.
    static MMPoolBase* Pool()
    {
        static MemNamedPool s_pool("ScopedPtrObjects");
        return s_pool;
    }
    static void* operator new(size_t size) { return MemPoolAlloc(Pool(), u32(size)); }
    static void operator delete(void* p) { MemPoolFree(Pool(), p); }
    // Being virtual, the destructor makes a delete through the base pointer run the derived
    // destructor and pick the class's operator delete.
    virtual ~PoolObject() = default;
    int value = 0;
};
struct DerivedPoolObject : PoolObject
{
    ~DerivedPoolObject() override { ++s_destroyed; }
    static int s_destroyed;
};
int DerivedPoolObject::s_destroyed = 0;

// Returns the bytes in use in the pool, not a number of blocks; the second statistic is dropped.
u32 PoolBlocks()
{
    u32 bytes = 0, max = 0;
    MemGetPoolStats(PoolObject::Pool(), &bytes, &max);
    return bytes;
}

struct Base
{
    virtual ~Base() = default;
};
struct Derived : Base
{
    Derived() { ++Counted::s_live; }
    ~Derived() override { --Counted::s_live; }
};
} // namespace

TEST(ScopedPtr, DeletesThroughTheVirtualDestructorAndTheClassDeallocation)
{
    DerivedPoolObject::s_destroyed = 0;
    {
        scoped_ptr<PoolObject> p(new DerivedPoolObject);
        EXPECT_GT(PoolBlocks(), 0u);
        p->value = 3;
        EXPECT_EQ((*p).value, 3);
    }
    EXPECT_EQ(DerivedPoolObject::s_destroyed, 1);
    EXPECT_EQ(PoolBlocks(), 0u);
}

TEST(ScopedPtr, ResettingToTheHeldPointerAssertsAndKeepsTheObject)
{
    test::AssertCapture capture;
    auto* object = new Counted;
    scoped_ptr<Counted> p(object);
    // Deleting the old object here would leave the holder with a dangling pointer, so the call
    // must change nothing. The plain reset below still deletes, and adds no second assert.
    p.reset(object);
    EXPECT_TRUE(capture.Saw("p == 0 || p != ptr"));
    EXPECT_EQ(p.get(), object);
    EXPECT_EQ(Counted::s_live, 1);
    p.reset();
    EXPECT_EQ(Counted::s_live, 0);
    EXPECT_EQ(capture.Count(), 1u);
}

TEST(ScopedPtr, SwapAndReleaseHandOwnershipOver)
{
    scoped_ptr<Counted> a(new Counted);
    scoped_ptr<Counted> b;
    Counted* held = a.get();
    a.swap(b);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), held);
    Counted* released = b.release();
    EXPECT_EQ(released, held);
    EXPECT_FALSE(b);
    // After release no holder owns the object, so the caller must delete it.
    delete released;
    EXPECT_EQ(Counted::s_live, 0);
}

TEST(SharedPtr, CountBlockComesFromTheDefaultPool)
{
    u32 blocksBefore = 0, unused = 0;
    MemGetBlockTotals(&blocksBefore, &unused);
    u32 bytesBefore = 0;
    MemGetPoolStats(MemGetDefaultPool(), &bytesBefore, &unused);
    {
        SharedPtr<Base> base;
        {
            SharedPtr<Derived> derived(new Derived);
            u32 bytes = 0;
            MemGetPoolStats(MemGetDefaultPool(), &bytes, &unused);
            // The object itself also comes from "Default" (operator new), then the count block.
            EXPECT_EQ(bytes - bytesBefore, sizeof(Derived) + 2 * sizeof(long));
            // The converted pointer shares the count block, so the object outlives the inner scope
            // with base as its sole owner.
            base = derived;
            EXPECT_EQ(base.use_count(), 2);
        }
        EXPECT_EQ(Counted::s_live, 1);
        EXPECT_TRUE(base.unique());
    }
    EXPECT_EQ(Counted::s_live, 0);
    u32 bytesAfter = 0;
    MemGetPoolStats(MemGetDefaultPool(), &bytesAfter, &unused);
    // Both the object and its count block must have gone back to the pool.
    EXPECT_EQ(bytesAfter, bytesBefore);
}

namespace
{
// Objects on the C heap, so that the sanitizer sees every use after their release.
struct Link
{
    static int s_live;
    static void* operator new(size_t size) { return malloc(size); }
    static void operator delete(void* p) { free(p); }
    Link() { ++s_live; }
    ~Link() { --s_live; }
    SharedPtr<Link> other;
};
int Link::s_live = 0;
} // namespace

TEST(SharedPtr, ResettingTheLinkThatKeepsItsOwnHolderAliveBreaksTheCycle)
{
    SharedPtr<Link> a(new Link);
    SharedPtr<Link> b(new Link);
    a->other = b;
    b->other = a;
    // A raw pointer adds no count, but still gives a way into the cycle once a and b are empty.
    Link* first = a.get();
    a.reset();
    b.reset();
    // Each object is now held only by the other's link, with a count of 1.
    ASSERT_EQ(Link::s_live, 2);
    // Releasing the second object releases the first, and with it the very pointer being reset.
    first->other.reset();
    // The inner pointer is destroyed while its own reset is still running, so reset must clear it
    // before releasing and not touch it afterwards.
    EXPECT_EQ(Link::s_live, 0);
}
