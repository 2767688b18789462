#include "core/MemoryIni.h"
#include "core/Memory.h"
#include "core/MemoryPools.h"
#include "core/ProcessInfo.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// A folder of its own that stands in for the executable's folder, holding one memory.ini.
class MemoryIni : public testing::Test
{
protected:
    void SetUp() override
    {
        dbSetExecutableFolderOverride(m_folder.c_str());
        MemIniForget();
    }
    void TearDown() override
    {
        dbSetExecutableFolderOverride(nullptr);
        MemIniForget();
    }
    void Write(const std::string& text)
    {
        test::WriteFile(m_folder + "/memory.ini", text);
        MemIniForget();
    }
    static MemIniOverride Lookup(const char* name)
    {
        MemLockLibrary();
        const MemIniOverride o = MemIniLookup(name);
        MemUnlockLibrary();
        return o;
    }
    const test::TempFolder m_temp;
    const std::string m_folder = m_temp.Path();
};

struct Expect
{
    const char* pool;
    u32 vmMode;
    bool info;
};

void Check(const std::vector<Expect>& expected, MemIniOverride (*lookup)(const char*),
           const std::string& context)
{
    for (const Expect& e : expected)
    {
        const MemIniOverride o = lookup(e.pool);
        EXPECT_EQ(o.vmMode, e.vmMode) << context << " pool " << e.pool;
        EXPECT_EQ(o.info, e.info) << context << " pool " << e.pool;
    }
}

std::vector<std::string> s_output;
void Record(const char* text)
{
    s_output.emplace_back(text);
}
} // namespace

TEST_F(MemoryIni, GuardExcludeAndAllLines)
{
    Write("[overrides]\nFoo=VMOVER\nALL=INFO\nBar=EXCLUDE\n");
    Check({{"Foo", MemVM_OverWrite, false},
           {"foo", MemVM_OverWrite, false},
           {"Bar", MemVM_None, false},
           {"BAR", MemVM_None, false},
           {"Other", MemVM_None, true}},
          &Lookup, "example");
}

TEST_F(MemoryIni, ReadingRules)
{
    struct Case
    {
        const char* text;
        std::vector<Expect> expected;
    };
    const Case cases[] = {
        // a semicolon before the equals sign makes a comment; case is ignored in values
        {"[overrides]\n;Foo=INFO\nFoo;x=INFO\n", {{"Foo", 0, false}, {"Foo;x", 0, false}}},
        {"[overrides]\nFoo=info\n", {{"Foo", 0, true}}},
        {"[overrides]\nFoo=INFO;note\n", {{"Foo", 0, false}}},
        // the whole value must match; unknown values change nothing
        {"[overrides]\nFoo=INFOX\nBar=VMSIDE\nBaz=vmunder\n",
         {{"Foo", 0, false}, {"Bar", 0, false}, {"Baz", 2, false}}},
        // lines without '=' are skipped; blanks around key and value and CR line ends are tolerated
        {"[overrides]\r\nFoo\r\n  Bar = VMOVER \r\n", {{"Foo", 0, false}, {"Bar", 1, false}}},
        // the section name is matched without case; other sections are not read
        {"[Other]\nFoo=INFO\n[OVERRIDES]\nBar=INFO\n[more]\nBaz=INFO\n",
         {{"Foo", 0, false}, {"Bar", 0, true}, {"Baz", 0, false}}},
        // two lines with one key make two entries and the first wins
        {"[overrides]\nFoo=VMUNDER\nFoo=INFO\n", {{"Foo", 2, false}}},
        // every key beginning with ALL addresses the ALL line, whose settings add up
        {"[overrides]\nALLOCATOR=INFO\nall=VMUNDER\n", {{"ALLOCATOR", 2, true}, {"Any", 2, true}}},
        // an own line wins over the exclusion, the exclusion over ALL
        {"[overrides]\nALL=VMOVER\nFoo=EXCLUDE\nFoo=INFO\n", {{"Foo", 0, true}, {"Bar", 1, false}}},
        // names are kept to 31 characters
        {"[overrides]\nABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=INFO\n",
         {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0, true}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, false}}},
        // no section, no file content
        {"Foo=INFO\n", {{"Foo", 0, false}}},
        {"", {{"Foo", 0, false}}},
    };
    for (const Case& c : cases)
    {
        Write(c.text);
        Check(c.expected, &Lookup, c.text);
    }
}

TEST_F(MemoryIni, MissingFileMeansNoOverrides)
{
    Check({{"Foo", 0, false}, {"Default", 0, false}}, &Lookup, "missing");
}

TEST_F(MemoryIni, ReadOnceUntilForgotten)
{
    Write("[overrides]\nFoo=INFO\n");
    EXPECT_TRUE(Lookup("Foo").info);
    test::WriteFile(m_folder + "/memory.ini", "[overrides]\nFoo=VMOVER\n");
    EXPECT_TRUE(Lookup("Foo").info);
    MemIniForget();
    EXPECT_EQ(Lookup("Foo").vmMode, MemVM_OverWrite);
}

TEST_F(MemoryIni, ReadingStopsAtSixtyFourEntries)
{
    std::string text = "[overrides]\n";
    for (int i = 0; i < 70; ++i)
        text += "Pool" + std::to_string(i) + "=INFO\n";
    Write(text);
    EXPECT_TRUE(Lookup("Pool63").info);
    EXPECT_FALSE(Lookup("Pool64").info);

    text = "[overrides]\n";
    for (int i = 0; i < 64; ++i)
        text += "Skip" + std::to_string(i) + "=EXCLUDE\n";
    Write(text + "ALL=INFO\nLate=VMOVER\n");
    EXPECT_FALSE(Lookup("Skip63").info);
    EXPECT_FALSE(Lookup("Other").info); // the ALL line came after the table filled
    EXPECT_EQ(Lookup("Late").vmMode, MemVM_None);
}

TEST_F(MemoryIni, OnlyTheFirst8192BytesOfTheSectionCount)
{
    std::string text = "[overrides]\n";
    // 10-character lines, 11 bytes with their terminators: 744 of them and the final terminator fit.
    for (int i = 0; i < 800; ++i)
    {
        char line[32];
        snprintf(line, sizeof line, "X%04d=INFO\n", i);
        text += line;
    }
    Write(text);
    char section[8192];
    const u32 used =
        MemIniReadSection((m_folder + "/memory.ini").c_str(), "overrides", section, sizeof section);
    EXPECT_EQ(used, 744u * 11u);
    EXPECT_EQ(section[used], 0);
    EXPECT_STREQ(section + 743 * 11, "X0743=INFO");
}

TEST_F(MemoryIni, SectionLinesComeBackTrimmedAndTerminated)
{
    Write("; header comment\n[overrides]\n  A=1  \n\n;c=2\n[next]\nB=3\n");
    char section[64];
    const u32 used =
        MemIniReadSection((m_folder + "/memory.ini").c_str(), "Overrides", section, sizeof section);
    ASSERT_EQ(used, 9u);
    EXPECT_EQ(std::string(section, used + 1), std::string("A=1\0;c=2\0\0", 10));
    EXPECT_EQ(MemIniReadSection((m_folder + "/nothing.ini").c_str(), "overrides", section, sizeof section),
              0u);
    EXPECT_EQ(section[0], 0);
}

TEST_F(MemoryIni, FactorySwapsInGuardAndStatisticsPools)
{
    Write("[overrides]\nGuarded=VMOVER\nUnder=VMUNDER\nALL=INFO\nPlain=EXCLUDE\n");
    const MemOutputFunction previous = MemSetOutputFunction(&Record);
    s_output.clear();
    {
        MemNamedPool guarded("Guarded", MemPool_Tracking, 0, 1);
        MemNamedPool under("Under");
        MemNamedPool plain("Plain");
        MemNamedPool counted("Counted", MemPool_Tracking);
        MemNamedPool region("Region", MemPool_Region);
        // Guard pools always take the lock and fill, whatever the type asked for; ALL=INFO wraps
        // everything but region pools and the excluded name.
        for (MMPoolBase* pool : {guarded.Get(), under.Get()})
        {
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(MMPoolBase::PeekTag(pool), MMPoolTag_VM);
            EXPECT_FALSE(pool->GetNoGlobalLock());
            EXPECT_TRUE(pool->GetFillNew());
        }
        EXPECT_EQ(MMPoolBase::PeekTag(plain.Get()), MMPoolTag_Heap);
        EXPECT_EQ(MMPoolBase::PeekTag(counted.Get()), MMPoolTag_Info);
        EXPECT_EQ(MMPoolBase::PeekTag(region.Get()), MMPoolTag_Region);
        EXPECT_STREQ(MemGetPoolName(counted), "Counted");
        EXPECT_STREQ(counted.Get()->GetName(), "Counted");
        EXPECT_TRUE(s_output.empty());
    }
    MemSetOutputFunction(previous);
}
