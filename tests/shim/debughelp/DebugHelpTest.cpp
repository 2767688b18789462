/*
 * Checks address lookup and stack walking against functions whose names and call lines are known
 * beforehand. NameAt turns an address into a name, and WalkHere puts one known frame between the
 * walker and the test. The fixture initialises the library before each test.
 */
#include "debughelp/DebugHelp.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{
struct Weapon
{
    __attribute__((noinline)) int Damage(int armour) const { return 10 - armour; }
};

template <class T> __attribute__((noinline)) T Twice(T value)
{
    return value + value;
}

std::string NameAt(uintptr_t address)
{
    char name[256];
    return dhSymFromAddr(address, name, sizeof name) ? name : "<none>";
}

__attribute__((noinline)) uint32_t WalkHere(uintptr_t* out, uint32_t max)
{
    uint32_t count = dhStackWalk(out, max);
    // A statement after the call keeps it from becoming a tail call, which would drop WalkHere's
    // frame and shift the ones the tests index.
    asm volatile("" ::: "memory");
    return count;
}
} // namespace

class DebugHelp : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dhInitialize()); }
};

TEST_F(DebugHelp, FunctionNamesComeWithoutTheirParameterLists)
{
    auto damage = &Weapon::Damage;
    uintptr_t method;
    // A member function pointer is wider than an address; for this non-virtual method its first
    // word is the code address.
    memcpy(&method, &damage, sizeof method);
    EXPECT_EQ(NameAt(method), "(anonymous namespace)::Weapon::Damage");
    EXPECT_EQ(NameAt(reinterpret_cast<uintptr_t>(&Twice<int>)), "int (anonymous namespace)::Twice<int>");
    EXPECT_EQ(NameAt(reinterpret_cast<uintptr_t>(&dhStackWalk)), "dhStackWalk");
}

TEST_F(DebugHelp, WalkStartsInsideTheWalker)
{
    uintptr_t frames[8] = {};
    uint32_t count = WalkHere(frames, 8);
    ASSERT_GE(count, 3u);
    EXPECT_EQ(NameAt(frames[0]), "dhStackWalk");
    EXPECT_EQ(NameAt(frames[1]), "(anonymous namespace)::WalkHere");
    EXPECT_EQ(WalkHere(frames, 2), 2u);
    EXPECT_EQ(dhStackWalk(nullptr, 8), 0u);
}

TEST_F(DebugHelp, LinesNameTheCallingLine)
{
    uintptr_t frames[4] = {};
    uint32_t line = __LINE__ + 1;
    WalkHere(frames, 4);
    char file[256];
    uint32_t found = 0;
    // frames[0] is the walker and frames[1] WalkHere, so frames[2] is the call in this test body.
    ASSERT_TRUE(dhLineFromAddr(frames[2], file, sizeof file, &found));
    EXPECT_NE(strstr(file, "DebugHelpTest.cpp"), nullptr) << file;
    EXPECT_EQ(found, line);
}

TEST_F(DebugHelp, AddressOutsideEveryModuleIsUnknown)
{
    // The presets show that failed lookups clear their results.
    char text[64] = "x";
    uint32_t line = 7;
    EXPECT_FALSE(dhModuleFromAddr(24, text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(dhSymFromAddr(24, text, sizeof text));
    EXPECT_FALSE(dhLineFromAddr(24, text, sizeof text, &line));
    EXPECT_EQ(line, 0u);
}

TEST_F(DebugHelp, ModuleTextIsCutToTheBuffer)
{
    char path[8];
    ASSERT_TRUE(dhModuleFromAddr(reinterpret_cast<uintptr_t>(&dhStackWalk), path, sizeof path));
    // Seven characters and the terminator fill the buffer.
    EXPECT_EQ(strlen(path), 7u);
}
