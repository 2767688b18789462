/*
 * Exercises a folder watcher against a real folder on a test drive, then the listener layer above
 * it that passes the watcher's findings on as alias paths. The watcher tests build a notifier on
 * c:\art first, change files through the drive folder, move the fake clock and compare the names
 * that come back. The listener tests mount the same folder under the alias "watched:" and drive it
 * through FilePath::Update instead. In both halves a file counts as changed only once a scan finds
 * it finished, so the tests turn on how many scans run and when writers close.
 */
#include "filesystem/HDNotification.h"
#include "DriveFolder.h"
#include "filesystem/FilePathHD.h"
#include "platform/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The kernel queues change records while the writing call runs, so every change below is waiting
// by the time the test looks; the fake clock decides when pending files are examined.
namespace
{
class HDNotificationTest : public ::testing::Test
{
protected:
    // The folder has to exist before a notifier is built on it: a watcher made on an absent folder
    // stays idle.
    HDNotificationTest() { m_drive.MakeFolder("art"); }

    // Changes after the scan interval has passed.
    std::vector<std::string> Changes(HDNotification& notifier)
    {
        // One millisecond past the interval, because a wait of exactly ScanIntervalMs does not
        // examine pending files yet.
        m_clock.Advance(HDNotification::ScanIntervalMs + 1);
        std::vector<HDNotification::Name> names;
        bool any = notifier.GetChanges(names);
        // The return value and the list must agree: true exactly when at least one name was added.
        // The list starts empty on each call, so nothing carries over.
        EXPECT_EQ(any, !names.empty());
        std::vector<std::string> out;
        for (const HDNotification::Name& name : names)
            out.push_back(name.c_str());
        return out;
    }
    void Put(const std::string& relative, const std::string& text) { m_drive.Put("art/" + relative, text); }
    std::string Native(const std::string& relative) const { return m_drive.Native("art/" + relative); }

    test::FakeClock m_clock;
    test::DriveFolder m_drive;
};

using Names = std::vector<std::string>;
} // namespace

TEST_F(HDNotificationTest, FileIsReportedOnceAfterItsWriterClosedIt)
{
    // The folder was made as "art", so opening it as "ART" also checks that case does not matter.
    HDNotification notifier("c:\\ART");
    ASSERT_TRUE(notifier.IsWatching());
    {
        // The inner scope keeps the file open across the first scan. Leaving it closes the writer,
        // and only the next scan may report the file.
        const test::OpenWriter writer(Native("Wall.tga"));
        writer.Write("half");
        EXPECT_EQ(Changes(notifier), Names{});
        writer.Write("done");
    }
    EXPECT_EQ(Changes(notifier), Names{"Wall.tga"});
    // A further scan without a new write must stay empty, since a name is handed out once per
    // change.
    EXPECT_EQ(Changes(notifier), Names{});
}

TEST_F(HDNotificationTest, PendingFilesAreExaminedOnlyAfterTheScanInterval)
{
    HDNotification notifier("c:\\art");
    Put("a.txt", "x");
    std::vector<HDNotification::Name> names;
    // At exactly the interval the file is still pending, and the one millisecond added below makes
    // it due. Both calls fill the same vector, so the size of 1 also shows that the first call
    // added nothing.
    m_clock.Advance(HDNotification::ScanIntervalMs);
    EXPECT_FALSE(notifier.GetChanges(names));
    m_clock.Advance(1);
    EXPECT_TRUE(notifier.GetChanges(names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "a.txt");
}

TEST_F(HDNotificationTest, FilesInNewSubfoldersAreReportedWithTheirFolders)
{
    // No scan runs between making the folders and writing the file, so the notifier has to find
    // the file by looking into the new folders.
    HDNotification notifier("c:\\art");
    m_drive.MakeFolder("art/Sub/deeper");
    Put("Sub/deeper/first.tga", "1");
    // Written before its folder was watched: complete once it has stayed still over a scan.
    EXPECT_EQ(Changes(notifier), Names{});
    // Names are relative to the watched folder and use backslashes, whatever separator the test
    // wrote with.
    EXPECT_EQ(Changes(notifier), Names{"Sub\\deeper\\first.tga"});
    // Now that the new folders are watched, later writes in them are heard as well.
    Put("Sub/second.tga", "2");
    Put("Sub/deeper/first.tga", "again");
    // The lists are compared in order: the deeper file comes first although it was written last,
    // which fits name order and not write order.
    EXPECT_EQ(Changes(notifier), (Names{"Sub\\deeper\\first.tga", "Sub\\second.tga"}));
}

TEST_F(HDNotificationTest, FileInANewFolderThatKeepsChangingWaitsUntilItIsStill)
{
    HDNotification notifier("c:\\art");
    m_drive.MakeFolder("art/new");
    {
        const test::OpenWriter writer(Native("new/growing.bin"));
        writer.Write("part");
        EXPECT_EQ(Changes(notifier), Names{});
        // Written on after the folder is watched: the close decides.
        writer.Write("more");
        EXPECT_EQ(Changes(notifier), Names{});
        // Two scans without a write would be enough for a file untouched since its folder was
        // watched. This one was written to afterwards, so quiet scans do not count while the
        // writer is open.
        EXPECT_EQ(Changes(notifier), Names{});
    }
    EXPECT_EQ(Changes(notifier), Names{"new\\growing.bin"});
}

TEST_F(HDNotificationTest, FoldersThemselvesAreNeverReported)
{
    HDNotification notifier("c:\\art");
    m_drive.MakeFolder("art/empty");
    m_drive.MakeFolder("art/old/textures");
    EXPECT_EQ(Changes(notifier), Names{});
}

TEST_F(HDNotificationTest, RenamedFilesAreReportedUnderTheirNewName)
{
    // Made outside the watched folder and before the notifier exists, so the move into "art" is
    // the only sign of it the watcher can get.
    m_drive.Put("outside.tga", "made elsewhere");
    HDNotification notifier("c:\\art");
    Put("save.tmp", "content");
    // The write is recorded under save.tmp, but by the scan only model.sgm exists. The old name
    // must drop out and the new one take its place without another write.
    fs::rename(Native("save.tmp"), Native("model.sgm"));
    fs::rename(m_drive.Native("outside.tga"), Native("moved.tga"));
    EXPECT_EQ(Changes(notifier), (Names{"model.sgm", "moved.tga"}));
}

TEST_F(HDNotificationTest, SubfolderMovedAwayIsNoLongerWatched)
{
    m_drive.MakeFolder("art/keep");
    m_drive.MakeFolder("elsewhere");
    HDNotification notifier("c:\\art");
    fs::rename(Native("keep"), m_drive.Native("elsewhere/keep"));
    // This scan lets the notifier take in the move before anything is written to the folder at its
    // new place.
    EXPECT_EQ(Changes(notifier), Names{});
    m_drive.Put("elsewhere/keep/a.txt", "x");
    EXPECT_EQ(Changes(notifier), Names{});
}

TEST_F(HDNotificationTest, FileDeletedBeforeItsScanIsNotReported)
{
    HDNotification notifier("c:\\art");
    Put("gone.txt", "x");
    // Both the write and the removal are waiting when the first scan runs, so the pending name no
    // longer has a file behind it.
    fs::remove(Native("gone.txt"));
    EXPECT_EQ(Changes(notifier), Names{});
}

TEST_F(HDNotificationTest, FileHeldOpenForWritingTooLongIsGivenUpForGood)
{
    HDNotification notifier("c:\\art");
    {
        const test::OpenWriter writer(Native("locked.bin"));
        writer.Write("still writing");
        EXPECT_EQ(Changes(notifier), Names{});
        // Together with the interval added by the next call, this takes the file past the give-up
        // time while its writer is still open.
        m_clock.Advance(HDNotification::GiveUpMs);
        EXPECT_EQ(Changes(notifier), Names{});
    }
    EXPECT_EQ(Changes(notifier), Names{});
    // Neither the late close nor a fresh, complete write brings the name back for this notifier.
    Put("locked.bin", "later");
    EXPECT_EQ(Changes(notifier), Names{});
}

TEST_F(HDNotificationTest, MissingFolderLeavesTheWatcherIdle)
{
    test::DebugOutputCapture output;
    HDNotification notifier("c:\\missing");
    EXPECT_FALSE(notifier.IsWatching());
    EXPECT_TRUE(
        output.Contains("NOTIFIER - Unable to create handle for directory c:\\missing, error code: 0x2."));
    // An idle notifier can still be polled: it returns false and adds no names.
    EXPECT_EQ(Changes(notifier), Names{});
}

// --- listeners -----------------------------------------------------------------------------------

namespace
{
class Recorder : public FilePath::ChangeListener
{
public:
    // The text is copied into a string, so the recorder does not depend on the pointer after the
    // call.
    void OnFileChanged(const char* aliasPath) override { files.push_back(aliasPath); }
    Names files;
};

class ChangeListenerTest : public HDNotificationTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FilePath::AddAlias("watched", "art", 0,
                                       FilePathHD::CreateEx("c:\\art", ByteStream::Mode_Read, true, true)));
    }
    void TearDown() override
    {
        // The recorders are members of the fixture, so they must be unregistered before it is
        // destroyed. A null path drops every registration of the listener, whichever paths a test
        // used.
        FilePath::RemoveChangeListener(&textures, nullptr);
        FilePath::RemoveChangeListener(&everything, nullptr);
        FilePath::RemoveAlias("watched", "art");
    }
    void Update()
    {
        m_clock.Advance(HDNotification::ScanIntervalMs + 1);
        FilePath::Update();
    }

    Recorder textures;
    Recorder everything;
};
} // namespace

TEST_F(ChangeListenerTest, ListenersHearOfFilesWhosePathContainsTheirFolder)
{
    ASSERT_TRUE(FilePath::AddChangeListener("Watched:Textures\\", &textures));
    ASSERT_TRUE(FilePath::AddChangeListener("watched:", &everything));
    // Registering the same pair again succeeds but must not double the reports: three files give
    // three entries below, not six.
    ASSERT_TRUE(FilePath::AddChangeListener("watched:", &everything));
    m_drive.MakeFolder("art/textures");
    // Here the folder sits in the middle of the path, so a match on the start of the path alone
    // would miss x.tga.
    m_drive.MakeFolder("art/Old/Textures");
    m_drive.MakeFolder("art/models");
    Put("textures/Wall.tga", "1");
    Put("Old/Textures/x.tga", "2");
    Put("models/a.sgm", "3");
    // The new folders' files were written before the folders were watched: two scans find them.
    Update();
    Update();
    std::sort(textures.files.begin(), textures.files.end());
    // Paths arrive in lower case with the alias in front: Old/Textures/x.tga becomes
    // watched:old\textures\x.tga. The list is sorted first so that the order of delivery does not
    // matter.
    EXPECT_EQ(textures.files, (Names{"watched:old\\textures\\x.tga", "watched:textures\\wall.tga"}));
    EXPECT_EQ(everything.files.size(), 3u);
}

TEST_F(ChangeListenerTest, RemovingByTheMixedCasePathOfRegistrationRemoves)
{
    ASSERT_TRUE(FilePath::AddChangeListener("watched:Textures\\", &textures));
    // The alias is spelled in another case than at registration, yet it has to name the same
    // entry.
    FilePath::RemoveChangeListener(&textures, "WATCHED:Textures\\");
    m_drive.MakeFolder("art/textures");
    Put("textures/wall.tga", "1");
    Update();
    EXPECT_EQ(textures.files, Names{});
}

TEST_F(ChangeListenerTest, RemovingWithoutAPathRemovesEverywhere)
{
    ASSERT_TRUE(FilePath::AddChangeListener("watched:a\\", &everything));
    ASSERT_TRUE(FilePath::AddChangeListener("watched:b\\", &everything));
    FilePath::RemoveChangeListener(&everything, nullptr);
    m_drive.MakeFolder("art/a");
    Put("a/x.txt", "1");
    Update();
    EXPECT_EQ(everything.files, Names{});
}

TEST_F(ChangeListenerTest, ChangesOfAnAliasWithoutListenersAreDiscarded)
{
    Put("early.txt", "1");
    // With nobody registered, this update uses up the change to early.txt, so the listener added
    // next does not receive it late.
    Update();
    ASSERT_TRUE(FilePath::AddChangeListener("watched:", &everything));
    Update();
    EXPECT_EQ(everything.files, Names{});
    // Written straight into the folder already being watched, so a single update is enough to
    // deliver it.
    Put("late.txt", "2");
    Update();
    EXPECT_EQ(everything.files, Names{"watched:late.txt"});
}

TEST_F(ChangeListenerTest, PathWithoutAliasIsRefused)
{
    test::AssertCapture asserts;
    EXPECT_FALSE(FilePath::AddChangeListener("textures\\", &textures));
}
