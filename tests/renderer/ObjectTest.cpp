/*
 * Checks that an object copies its name, hashes it and destroys itself on its last release. The
 * subclass's destructor sets a flag owned by the test, so destruction can be observed without
 * touching freed memory.
 */
#include "renderer/Object.h"

#include "core/StringHash.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class NamedObject : public sp::Object
{
public:
    explicit NamedObject(bool* released) : m_released(released) {}

protected:
    // Protected, so outside code cannot delete the object directly and has to go through Release.
    ~NamedObject() override { *m_released = true; }

private:
    bool* m_released;
};
} // namespace

TEST(Object, KeepsAPrivateCopyOfItsNameAndItsHash)
{
    bool released = false;
    auto* object = new NamedObject(&released);
    EXPECT_EQ(object->GetName(), nullptr);
    EXPECT_EQ(object->GetNameHash(), 0u);

    char name[] = "rock_diffuse";
    object->SetName(name);
    // Overwriting the caller's buffer exposes a stored pointer: the name would then read
    // "changed".
    std::strcpy(name, "changed");
    EXPECT_STREQ(object->GetName(), "rock_diffuse");
    EXPECT_EQ(object->GetNameHash(), HashString("rock_diffuse"));

    object->SetName("second");
    EXPECT_STREQ(object->GetName(), "second");
    EXPECT_EQ(object->GetNameHash(), HashString("second"));

    object->Release();
    EXPECT_TRUE(released);
}

TEST(Object, RejectsAMissingNameAndKeepsTheOldOne)
{
    bool released = false;
    auto* object = new NamedObject(&released);
    object->SetName("kept");
    {
        test::AssertCapture asserts;
        // The assertion is captured, so the test can go on and check that "kept" survived.
        object->SetName(nullptr);
        EXPECT_TRUE(asserts.Saw("name"));
    }
    EXPECT_STREQ(object->GetName(), "kept");
    sp::Release(object);
    sp::Release(nullptr);
    EXPECT_TRUE(released);
}
