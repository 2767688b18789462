// The problem list of one export.
#include "exporter/SGMErrors.h"
#include "max/Interface.h"
#include "support/ShownNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Gives each test a new SGMErrors instance bound to its own host. SGMErrors is a singleton, so an
// instance left over from one test would make the next Create assert.
struct ErrorsFixture : ::testing::Test
{
    Interface host;
    ErrorsFixture()
    {
        // The tests count the dialogs in the transcript, so it has to start out empty.
        host.GetUITranscript().Clear();
        SGMErrors::Create(nullptr, &host);
    }
    ~ErrorsFixture() override
    {
        // A test may already have destroyed the instance itself, and Destroy asserts when there is
        // none.
        if (SGMErrors::InstanceOrNull())
            SGMErrors::Destroy();
    }
};
} // namespace

TEST_F(ErrorsFixture, LinesKeepTheirOrderKindsAndDuplicates)
{
    SGMErrors& errors = SGMErrors::Instance();
    errors.Warning("mesh %s has no material", "hull");
    errors.Error("mesh %s has %d vertices", "turret", 70000);
    errors.Error("mesh %s has %d vertices", "turret", 70000);
    // Only errors are counted, so the warning makes three lines but a count of two. Both prefixes
    // are padded to ten characters, which lines the messages up in the list.
    EXPECT_EQ(errors.GetErrorCount(), 2);
    ASSERT_EQ(errors.GetLines().size(), 3u);
    EXPECT_EQ(errors.GetLines()[0], "Warning : mesh hull has no material");
    EXPECT_EQ(errors.GetLines()[1], "Error   : mesh turret has 70000 vertices");
    EXPECT_EQ(errors.GetLines()[2], errors.GetLines()[1]);

    errors.ShowErrors();
    ASSERT_EQ(host.GetUITranscript().dialogs.size(), 1u);
    const HostUI::ShownDialog& shown = host.GetUITranscript().dialogs[0];
    EXPECT_EQ(shown.dialogId, SGMErrors::DialogId);
    EXPECT_TRUE(shown.centred);
    EXPECT_EQ(shown.result, 1);
    EXPECT_EQ(shown.listLines.at(SGMErrors::ListId), errors.GetLines());
}

TEST_F(ErrorsFixture, NothingRecordedShowsNoDialogAndClearEmptiesTheList)
{
    SGMErrors& errors = SGMErrors::Instance();
    errors.ShowErrors();
    EXPECT_TRUE(host.GetUITranscript().dialogs.empty());
    errors.Error("bad");
    errors.Clear();
    EXPECT_EQ(errors.GetErrorCount(), 0);
    // Clear must drop the lines as well as the count: ShowErrors opens a dialog only if something
    // is recorded.
    errors.ShowErrors();
    EXPECT_TRUE(host.GetUITranscript().dialogs.empty());
}

TEST_F(ErrorsFixture, ALongMessageIsKeptWhole)
{
    // With the ten characters of the prefix and the five of "mesh ", the stored line has 615
    // characters, and none may be cut off.
    const std::string name(600, 'n');
    SGMErrors::Instance().Error("mesh %s", name.c_str());
    EXPECT_EQ(SGMErrors::Instance().GetLines()[0], "Error   : mesh " + name);
}

TEST_F(ErrorsFixture, ASecondCreateOrAMissingListIsAProgrammingError)
{
    // The capture records failed asserts so that the test can run on past them. The second Create
    // asserts and keeps the first instance. The first Destroy is valid and the second finds
    // nothing, which makes two asserts in that order.
    test::AssertCapture asserts;
    SGMErrors* first = SGMErrors::InstanceOrNull();
    SGMErrors::Create(nullptr, &host);
    EXPECT_EQ(SGMErrors::InstanceOrNull(), first);
    SGMErrors::Destroy();
    SGMErrors::Destroy();
    ASSERT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(asserts.Asserts()[0].expression, "s_pInstance == NULL");
    EXPECT_EQ(asserts.Asserts()[1].expression, "s_pInstance");
}

// Each line is one line: the names the scene gives, which the messages quote, are shown escaped.
TEST_F(ErrorsFixture, TheScenesNamesAreShownEscaped)
{
    SGMErrors& errors = SGMErrors::Instance();
    for (const test::HostileName& hostile : test::HostileNames())
    {
        errors.Error("'%s': Too many vertices!", hostile.name.c_str());
        errors.Warning("Unable to load texture '%s'!", hostile.name.c_str());
    }
    // A line break inside a name must not add a line. The size is asserted before the loop indexes
    // the list, where name i has its error at 2 * i and its warning at 2 * i + 1.
    ASSERT_EQ(errors.GetLines().size(), 2 * test::HostileNames().size());
    for (size_t i = 0; i < test::HostileNames().size(); ++i)
    {
        const test::HostileName& hostile = test::HostileNames()[i];
        EXPECT_EQ(errors.GetLines()[2 * i], "Error   : '" + hostile.shown + "': Too many vertices!")
            << hostile.what;
        EXPECT_EQ(errors.GetLines()[2 * i + 1], "Warning : Unable to load texture '" + hostile.shown + "'!")
            << hostile.what;
    }
}
