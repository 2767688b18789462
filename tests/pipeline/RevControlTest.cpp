// Revision control over the scripted server (edit, add, delete, revert, sync, fstat, changelists)
// and on plain files.
#include "p4/ScriptedServer.h"
#include "pipeline/RevControlLocal.h"
#include "pipeline/RevControlP4.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// FailedQueries and the refusal cases build the expected connect error from this same string, so
// the registered name and the text the tests compare stay in step.
const char* const kPort = "scripted:1666";

// Gives each test its own folder, server and connection, so files opened or errors scripted in one
// test do not reach the next. Member order matters: members are built from top to bottom, and
// Create needs the port to be registered by then. They are destroyed in reverse, so the connection
// goes before the server pointer and the folder.
struct RevControlFixture : ::testing::Test
{
    test::TempFolder folder;
    std::shared_ptr<p4::ScriptedServer> server = p4::ScriptedServer::Register(kPort);
    std::unique_ptr<RevControlAPI> rc{RevControlAPI::Create(kPort, RevisionControl_P4)};

    // The destructor body runs before the members are destroyed, so rc still exists while the port
    // is taken out of the register, and the shared pointer here keeps the server object alive
    // until rc is gone.
    ~RevControlFixture() override { p4::ScriptedServer::Unregister(kPort); }
    std::string Path(const std::string& name) const { return folder.File(name); }
    // A depot file the client has synced (read-only on disk).
    std::string Synced(const std::string& name, const std::string& content = "v1")
    {
        // Revision 1 is the one AddDepotFile has just made. Without the second call the file would
        // be in the depot alone, like the new file in SyncResults that a sync still has to bring.
        const std::string path = Path(name);
        server->AddDepotFile(path, content);
        server->SetHaveRevision(path, 1);
        return path;
    }
    // Reads the owner's write bit, 0200, from the mode. A missing file also gives false, so a test
    // that expects "read-only" has to check separately that the file exists.
    bool Writable(const std::string& path) const
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && (info.st_mode & 0200);
    }
};

TEST_F(RevControlFixture, CreateGivesPerforceLocalOrNull)
{
    ASSERT_NE(rc, nullptr);
    EXPECT_NE(dynamic_cast<RevControlP4*>(rc.get()), nullptr);
    std::unique_ptr<RevControlAPI> fallback(RevControlAPI::Create("", RevisionControl_P4OrLocal));
    EXPECT_NE(dynamic_cast<RevControlLocal*>(fallback.get()), nullptr);
    // The one connection is the fixture's own rc. A count of 2 would mean that the fallback had
    // gone to the server although it was given no port.
    EXPECT_EQ(server->ConnectionCount(), 1) << "an empty port contacts no server";
    // Nothing is registered under this port, so the connection fails. The kind then decides the
    // result: Perforce alone gives null, while the kind with a fallback gives the plain-file class
    // for the same port.
    std::unique_ptr<RevControlAPI> noServer(RevControlAPI::Create("nowhere:1", RevisionControl_P4));
    EXPECT_EQ(noServer, nullptr);
    std::unique_ptr<RevControlAPI> fellBack(RevControlAPI::Create("nowhere:1", RevisionControl_P4OrLocal));
    EXPECT_NE(dynamic_cast<RevControlLocal*>(fellBack.get()), nullptr);
    // Declared after the other Create calls, so the single assert counted belongs to the unknown
    // kind 7. That call must both raise the assert and return null.
    test::AssertCapture asserts;
    EXPECT_EQ(RevControlAPI::Create(kPort, 7), nullptr);
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST_F(RevControlFixture, ChangelistIsFoundOrCreatedOnce)
{
    s32 number = -1;
    // Finding nothing is reported as false with a message that has no "error:" part. A lookup that
    // itself failed carries the server's text as well, as
    // FailedLookupOfAPendingChangelistCreatesNone expects.
    EXPECT_FALSE(rc->FindPendingChangelist("Burn configs", number));
    EXPECT_EQ(rc->GetLastError(), "Failed to find pending changelist: 'Burn configs'");
    EXPECT_EQ(rc->GetLastError(), "") << "each error is returned once";
    ASSERT_TRUE(rc->FindOrCreateChangelist("Burn configs", number));
    EXPECT_EQ(number, 1);
    s32 again = -1;
    // The second call has to find changelist 1 by its description. If it created another, the
    // number would be 2 and two changelists would be pending.
    ASSERT_TRUE(rc->FindOrCreateChangelist("Burn configs", again));
    EXPECT_EQ(again, 1);
    EXPECT_EQ(server->PendingChanges().size(), 1u);
    EXPECT_FALSE(rc->FindPendingChangelist("Burn", again)) << "a part of a description finds nothing";
    ASSERT_TRUE(rc->CreateChangelist("Second", again));
    EXPECT_EQ(again, 2);
    // Changelist 2 has no files, so the first delete succeeds; the second fails because the number
    // no longer exists.
    EXPECT_TRUE(rc->DeleteEmptyChangelist(2));
    EXPECT_FALSE(rc->DeleteEmptyChangelist(2));
    // The failed lookup of "Burn" above left its error unread, yet the text here holds just the
    // delete's failure: a later operation does not carry the old message along.
    EXPECT_EQ(rc->GetLastError(), "Failed to delete empty changelist #: '2'");
}

// The ways a query can fail: the server answers with an error, the connection drops during the
// command, or a lost connection cannot be made again.
struct FailedQuery
{
    // Names the case in the failure output, since the same checks run for each entry.
    const char* what;
    // Run right before the query under test. It gets the connection as well as the server because
    // the refused connection can be set up only by sending commands that lose the live one.
    std::function<void(p4::ScriptedServer&, RevControlAPI&)> script;
    // The bare reason, without the "Failed to ..." frame. Each test puts its own frame around it,
    // so one list serves different operations.
    std::string error;
};

// The command name matters to the first entry alone: FailNext waits for that command, while
// DropAfter counts whatever commands come. The lambda copies the pointer, not the text, so the
// string must outlive the returned vector; the callers pass literals.
std::vector<FailedQuery> FailedQueries(const char* command)
{
    return {
        {"an error line",
         [=](p4::ScriptedServer& s, RevControlAPI&) { s.FailNext(command, "refused by script"); },
         "refused by script"},
        {"a dropped connection", [](p4::ScriptedServer& s, RevControlAPI&) { s.DropAfter(0); },
         "Partner exited unexpectedly."},
        {"a refused connection",
         [](p4::ScriptedServer& s, RevControlAPI& r)
         {
             // The first query makes sure there is a live connection, as the case before may have
             // lost it. DropAfter(0) then breaks the second query, and from there on reconnecting
             // is refused, so the tested query fails while connecting and not in the middle of a
             // command. These queries can leave an error in rc, which the callers discard before
             // they test.
             r.GetFileStatus("any");
             s.DropAfter(0);
             r.GetFileStatus("any");
             s.RefuseConnections(true);
         },
         std::string("Connect to server failed; check $P4PORT. TCP connect to ") + kPort + " failed."},
    };
}

// Reverting a changelist whose listing failed fails with the server's text; the files stay open.
TEST_F(RevControlFixture, RevertOfAChangelistWhoseListingFailedFails)
{
    s32 change = 0;
    ASSERT_TRUE(rc->CreateChangelist("work", change));
    const std::string file = Synced("file.sgm");
    ASSERT_TRUE(rc->EditFile(file.c_str(), change));
    // Reverting a changelist first lists its files with "opened". If a failed listing were taken
    // for an empty one, the revert would report success with the file still open.
    for (const FailedQuery& query : FailedQueries("opened"))
    {
        query.script(*server, *rc);
        // Discards what the script's own status queries left behind, so the error read below comes
        // from the revert.
        rc->GetLastError();
        EXPECT_FALSE(rc->RevertChangelist(change, false)) << query.what;
        EXPECT_EQ(rc->GetLastError(), "Failed to revert changlist #: '1', error: '" + query.error + "'")
            << query.what;
        // The refusal stays in force until it is switched off, unlike FailNext, which is used up
        // by one command. Without this line the revert after the loop could not connect.
        server->RefuseConnections(false);
        EXPECT_NE(server->FindOpened(file), nullptr) << query.what;
    }
    // With the listing answered again, the same call succeeds and closes the file, which shows
    // that the failures above left the changelist usable.
    EXPECT_TRUE(rc->RevertChangelist(change, false)) << rc->GetLastError();
    EXPECT_EQ(server->FindOpened(file), nullptr);
    EXPECT_TRUE(rc->RevertChangelist(change, false)) << "nothing open is nothing to revert";
}

// A failed lookup is no "none pending": no second changelist of the description is made.
TEST_F(RevControlFixture, FailedLookupOfAPendingChangelistCreatesNone)
{
    s32 number = 0;
    ASSERT_TRUE(rc->CreateChangelist("SGM Export Changes", number));
    // "changes" is the command that looks up pending changelists, so the failure hits the search,
    // before any creation.
    for (const FailedQuery& query : FailedQueries("changes"))
    {
        query.script(*server, *rc);
        rc->GetLastError();
        // Reset in each round, so a number from an earlier round cannot be taken for a result.
        s32 found = -1;
        EXPECT_FALSE(rc->FindOrCreateChangelist("SGM Export Changes", found)) << query.what;
        EXPECT_EQ(rc->GetLastError(),
                  "Failed to find pending changelist: 'SGM Export Changes', error: '" + query.error + "'")
            << query.what;
        server->RefuseConnections(false);
        // The count on the server is the real proof. A false return alone would not show whether a
        // second changelist had been made on the way.
        EXPECT_EQ(server->PendingChanges().size(), 1u) << query.what;
    }
    s32 found = -1;
    EXPECT_TRUE(rc->FindOrCreateChangelist("SGM Export Changes", found));
    EXPECT_EQ(found, number);
    EXPECT_EQ(server->PendingChanges().size(), 1u);
}

// A failed "opened" listing is no "not opened here" and no changelist: the query fails with the
// server's text, and opening the file reports a failure, not a file held in another changelist.
TEST_F(RevControlFixture, FailedListingOfOpenedFilesIsAFailureNotAnotherChangelist)
{
    s32 mine = 0;
    ASSERT_TRUE(rc->CreateChangelist("mine", mine));
    const std::string file = Synced("file.sgm");
    ASSERT_TRUE(rc->EditFile(file.c_str(), mine));
    // Both lookups rest on the same "opened" listing and must report its failure with the same
    // words. With the three ways to fail, the loops below make six runs.
    const std::pair<const char*, std::function<bool()>> lookups[] = {
        {"opened here", [&] { return rc->IsOpenedInChangelist(file.c_str(), mine); }},
        {"opened where",
         [&]
         {
             s32 number = -1;
             return rc->GetOpenedChangelist(file.c_str(), number);
         }},
    };
    for (const auto& [lookup, run] : lookups)
        for (const FailedQuery& query : FailedQueries("opened"))
        {
            query.script(*server, *rc);
            rc->GetLastError();
            EXPECT_FALSE(run()) << lookup << ", " << query.what;
            // The expected text is escaped as a whole, because the path of the temporary folder is
            // part of it and is shown escaped in the error too.
            EXPECT_EQ(rc->GetLastError(), NameWithEscapes("Failed to find opened file: '" + file +
                                                          "', error: '" + query.error + "'"))
                << lookup << ", " << query.what;
            server->RefuseConnections(false);
        }
    // Opening the file runs "add" and "fstat" before it asks where the file is open.
    const std::vector<FailedQuery> duringOpen = {
        {"an error line",
         [](p4::ScriptedServer& s, RevControlAPI&) { s.FailNext("opened", "refused by script"); },
         "refused by script"},
        {"a dropped connection", [](p4::ScriptedServer& s, RevControlAPI&) { s.DropAfter(2); },
         "Partner exited unexpectedly."},
    };
    // DropAfter(2) lets "add" and "fstat" through and breaks the third command, "opened". With
    // DropAfter(0) the connection would already be gone at "add", and a different step would be
    // tested.
    for (const FailedQuery& query : duringOpen)
    {
        query.script(*server, *rc);
        EXPECT_EQ(rc->OpenForEditOrAdd(file.c_str(), mine), RevControlAPI::Open_Failed) << query.what;
        EXPECT_EQ(rc->GetLastError(),
                  NameWithEscapes("Failed to find opened file: '" + file + "', error: '" + query.error + "'"))
            << query.what;
    }
    // The same call with a working listing gives the true answer: the file is open in the
    // changelist asked for.
    EXPECT_EQ(rc->OpenForEditOrAdd(file.c_str(), mine), RevControlAPI::Open_InThisChangelist);
    // Opening begins with an "add" that cannot succeed for this file. Whatever error that left is
    // dropped here, so the empty error checked below speaks for the two lookups alone.
    rc->GetLastError();
    EXPECT_TRUE(rc->IsOpenedInChangelist(file.c_str(), mine));
    // 0 stands for the default changelist, while the file is open in a numbered one.
    EXPECT_FALSE(rc->IsOpenedInChangelist(file.c_str(), 0));
    EXPECT_EQ(rc->GetLastError(), "") << "a file open elsewhere is an answer, not a failure";
    s32 number = -1;
    EXPECT_TRUE(rc->GetOpenedChangelist(file.c_str(), number));
    EXPECT_EQ(number, mine);
    EXPECT_FALSE(rc->GetOpenedChangelist(Synced("closed.sgm").c_str(), number));
    EXPECT_EQ(rc->GetLastError(), "") << "a file that is not open is an answer, not a failure";
}

// A refused open says why in the server's words: the refusal of the step that decided it, both
// when adding and editing were refused. A failed status query is no "unknown file": no edit is
// tried after it.
TEST_F(RevControlFixture, RefusedOpenForEditOrAddKeepsTheServersReasons)
{
    s32 mine = 0;
    ASSERT_TRUE(rc->CreateChangelist("mine", mine));
    const std::string fresh = Path("fresh.sgm");
    const std::string locked = Synced("locked.sgm");
    // The last argument is the lock. Held with it, the file refuses an edit here; held without it,
    // an ordinary file can still be edited, as the shared case in FileStatusAllSix shows.
    server->HoldByOtherUser(locked, "edit", true);
    const std::string synced = Synced("synced.sgm");
    const std::string refused = "No permission for operation on file(s).";
    struct Case
    {
        const char* what;
        std::function<void(p4::ScriptedServer&, RevControlAPI&)> script;
        std::string file;
        std::string error;
        // Whether an "edit" must have reached the server. It separates a file whose status was
        // learned, where editing is the next step, from one whose status query failed.
        bool editTried;
    };
    // The expected error names the status query alone: when that step fails, the refusal of the
    // earlier "add" is left out.
    const auto fstatFailed = [&](const std::string& why)
    { return "Failed to get status of file: '" + synced + "', error: '" + why + "'"; };
    // In the first three cases both steps are refused and both reasons are joined by "; ", add
    // before edit. For the new file, "add" is refused by the script, the edit is tried next, and
    // the server answers that the file is not on the client. In the dropped case, DropAfter(1)
    // lets "add" through and breaks "fstat".
    const Case cases[] = {
        {"adding a new file refused",
         [&](p4::ScriptedServer& s, RevControlAPI&) { s.FailNext("add", refused); }, fresh,
         "Failed to open for Add file: '" + fresh + "', error: '" + refused +
             "'; Failed to open for edit file: '" + fresh + "', error: '" + fresh +
             " - file(s) not on client.'",
         true},
        {"editing a depot file refused",
         [&](p4::ScriptedServer& s, RevControlAPI&) { s.FailNext("edit", refused); }, synced,
         "Failed to open for Add file: '" + synced + "', error: '" + synced +
             " - can't add existing file'; Failed to open for edit file: '" + synced + "', error: '" +
             refused + "'",
         true},
        {"a file another holds locked", [](p4::ScriptedServer&, RevControlAPI&) {}, locked,
         "Failed to open for Add file: '" + locked + "', error: '" + locked +
             " - can't add existing file'; Failed to open for edit file: '" + locked + "', error: '" +
             locked + " - can't edit exclusive file already opened'",
         true},
        {"an error line from the status query",
         [](p4::ScriptedServer& s, RevControlAPI&) { s.FailNext("fstat", "refused by script"); }, synced,
         fstatFailed("refused by script"), false},
        {"a connection dropped during the status query",
         [](p4::ScriptedServer& s, RevControlAPI&) { s.DropAfter(1); }, synced,
         fstatFailed("Partner exited unexpectedly."), false},
        {"a refused connection",
         [](p4::ScriptedServer& s, RevControlAPI& r)
         {
             // One status query uses up the drop, so OpenForEditOrAdd starts without a connection
             // and cannot get a new one. Its "add" fails for the same reason, but the error
             // expected is that of the status query.
             s.DropAfter(0);
             r.GetFileStatus("any");
             s.RefuseConnections(true);
         },
         synced,
         fstatFailed(std::string("Connect to server failed; check $P4PORT. TCP connect to ") + kPort +
                     " failed."),
         false},
    };
    for (const Case& c : cases)
    {
        c.script(*server, *rc);
        rc->GetLastError();
        // Remembers where this case begins in the log, since the log goes on growing and holds the
        // edits of earlier cases.
        const size_t commands = server->CommandLog().size();
        EXPECT_EQ(rc->OpenForEditOrAdd(c.file.c_str(), mine), RevControlAPI::Open_Failed) << c.what;
        // An error is one line: the names in it are shown as every name is.
        EXPECT_EQ(rc->GetLastError(), NameWithEscapes(c.error)) << c.what;
        server->RefuseConnections(false);
        EXPECT_EQ(server->FindOpened(c.file), nullptr) << c.what;
        bool editTried = false;
        // rfind with position 0 tests whether the line starts with "edit ", so a path that
        // contains the word does not count.
        for (size_t i = commands; i < server->CommandLog().size(); ++i)
            editTried = editTried || server->CommandLog()[i].rfind("edit ", 0) == 0;
        EXPECT_EQ(editTried, c.editTried) << c.what;
    }
    server->FailNext("fstat", "refused by script");
    EXPECT_EQ(rc->GetFileStatus(synced.c_str()), RevControlAPI::Status_Unknown)
        << "to callers of the status alone, a failed query stays unknown";
    // After all the refusals the same file opens normally, so no scripted failure or half-opened
    // state was left behind.
    EXPECT_EQ(rc->OpenForEditOrAdd(synced.c_str(), mine), RevControlAPI::Open_Opened);
}

// An error is one line: the names of the files and what the server says of them are shown escaped.
TEST_F(RevControlFixture, TheServersWordsAndTheFilesNamesAreShownEscaped)
{
    s32 mine = 0;
    ASSERT_TRUE(rc->CreateChangelist("mine", mine));
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const std::string file = Path(hostile.name + ".sgm");
        const std::string shown = NameWithEscapes(file);
        // Puts the awkward name into the server's reply as well, so the path and the quoted reason
        // must each be escaped.
        server->FailNext("add", "refused: " + hostile.name);
        rc->GetLastError();
        EXPECT_EQ(rc->OpenForEditOrAdd(file.c_str(), mine), RevControlAPI::Open_Failed) << hostile.what;
        // Put together from pieces that are already in their shown form, so it is not passed
        // through NameWithEscapes again as the other expected texts are.
        EXPECT_EQ(rc->GetLastError(), "Failed to open for Add file: '" + shown + "', error: 'refused: " +
                                          hostile.shown + "'; Failed to open for edit file: '" + shown +
                                          "', error: '" + shown + " - file(s) not on client.'")
            << hostile.what;
    }
}

TEST_F(RevControlFixture, DescriptionCannotAddFieldsToTheForm)
{
    s32 number = 0;
    // The lines after the first look like fields of a changelist form. Written into the form
    // unchanged, they could be read as a status, a file list and a client instead of as
    // description.
    const char* description = "Art\nStatus: submitted\nFiles:\t//depot/secret\nClient: someone";
    ASSERT_TRUE(rc->CreateChangelist(description, number));
    ASSERT_EQ(server->PendingChanges().size(), 1u);
    // The text must come back whole, line breaks included, and the client must remain the
    // connection's own "ws", not the "someone" named in the description.
    EXPECT_EQ(server->PendingChanges()[0].description, description);
    EXPECT_EQ(server->PendingChanges()[0].client, "ws");
    s32 found = 0;
    // The lookup compares the full text of several lines, so a description stored in altered form
    // would not be found here.
    EXPECT_TRUE(rc->FindPendingChangelist(description, found));
    EXPECT_EQ(found, number);
}

TEST_F(RevControlFixture, FileOperationsAsTable)
{
    s32 change = 0;
    ASSERT_TRUE(rc->CreateChangelist("work", change));
    const std::string synced = Synced("synced.sgm");
    const std::string fresh = Path("fresh.sgm");
    const std::string locked = Synced("locked.sgm");
    server->HoldByOtherUser(locked, "edit", true);
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; the
        // connection and changelist are passed in on each call.
        bool (*op)(RevControlAPI&, const std::string&, s32);
        std::string file;
        bool expected;
        // A printf format with the file name twice, once for the frame and once for the server's
        // reply; empty where the operation succeeds.
        const char* error;
    };
    auto edit = [](RevControlAPI& r, const std::string& f, s32 c) { return r.EditFile(f.c_str(), c); };
    auto add = [](RevControlAPI& r, const std::string& f, s32 c) { return r.AddFile(f.c_str(), c); };
    auto del = [](RevControlAPI& r, const std::string& f, s32 c) { return r.DeleteFile(f.c_str(), c); };
    auto revert = [](RevControlAPI& r, const std::string& f, s32 c)
    { return r.RevertFile(f.c_str(), c, false); };
    // The rows are steps of one story and cannot be reordered: they share a changelist, and each
    // finds the files as the rows before left them. The synced file is edited, reverted, refused
    // for adding because the depot has it, then opened for delete, which changes the reason for
    // the next refused add.
    const Case cases[] = {
        {"edit a synced file", edit, synced, true, ""},
        {"edit it again (already opened)", edit, synced, true, ""},
        {"revert it", revert, synced, true, ""},
        {"revert what is not opened", revert, synced, false,
         "Failed to Revert file: '%s', error: '%s - file(s) not opened on this client.'"},
        {"add a file new to the depot", add, fresh, true, ""},
        {"add it again (already opened for add)", add, fresh, true, ""},
        {"add a depot file", add, synced, false,
         "Failed to open for Add file: '%s', error: '%s - can't add existing file'"},
        {"edit a file unknown to the depot", edit, Path("none.sgm"), false,
         "Failed to open for edit file: '%s', error: '%s - file(s) not on client.'"},
        {"edit a file another holds locked", edit, locked, false,
         "Failed to open for edit file: '%s', error: '%s - can't edit exclusive file already opened'"},
        {"delete a synced file", del, synced, true, ""},
        {"delete it again (already opened for delete)", del, synced, true, ""},
        {"add it while opened for delete", add, synced, false,
         "Failed to open for Add file: '%s', error: '%s - can't add (already opened for delete)'"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.op(*rc, c.file, change), c.expected) << c.what;
        char expected[512];
        // Rows with an empty format ignore the two arguments, which the language allows. The
        // buffer holds 511 characters, so a longer message would be cut and the comparison would
        // fail.
        snprintf(expected, sizeof expected, c.error, c.file.c_str(), c.file.c_str());
        // A successful row must leave no error at all, including those where the file was already
        // opened and the server had nothing to do.
        EXPECT_EQ(rc->GetLastError(), c.expected ? "" : NameWithEscapes(expected)) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(synced)) << "a file opened for delete leaves the disk";
    EXPECT_TRUE(rc->RevertChangelist(change, false));
    EXPECT_TRUE(std::filesystem::exists(synced)) << "reverting the delete restores it";
    // Writable is also false for a missing file; together with the check above, this means that
    // the file is back and read-only, as a synced file is.
    EXPECT_FALSE(Writable(synced));
    EXPECT_EQ(server->FindOpened(fresh), nullptr);
}

TEST_F(RevControlFixture, EditFilesRevertsThoseBeforeAFailure)
{
    // The missing file comes last, so the first two are really opened before the failure and there
    // is something to undo.
    const std::vector<std::string> files = {Synced("a.sgm"), Synced("b.sgm"), Path("missing.sgm")};
    EXPECT_FALSE(rc->EditFiles(files, 0));
    EXPECT_EQ(server->FindOpened(files[0]), nullptr);
    EXPECT_EQ(server->FindOpened(files[1]), nullptr);
    // The error still names the file that could not be edited; the reverts that follow the failure
    // do not replace it.
    EXPECT_EQ(rc->GetLastError(), NameWithEscapes("Failed to open for edit file: '" + files[2] +
                                                  "', error: '" + files[2] + " - file(s) not on client.'"));
    // The undo uses "revert -a", which in Perforce reverts only files whose content is unchanged.
    // This has to be checked before the AddFiles call below adds commands to the log.
    EXPECT_NE(server->CommandLog().back().find("revert -a"), std::string::npos);
    // An empty list is a success, not a failure.
    EXPECT_TRUE(rc->EditFiles({}, 0));
    EXPECT_TRUE(rc->AddFiles({Path("n1"), Path("n2")}, 0));
}

TEST_F(RevControlFixture, SyncResults)
{
    const std::string current = Synced("current.sgm");
    const std::string behind = Synced("behind.sgm");
    // Raises the depot to revision 2 while the client still has 1, so the sync has something to
    // bring.
    server->SubmitRevision(behind, "v2");
    const std::string newFile = Path("art/new.sgm");
    server->AddDepotFile(newFile, "new");
    const std::string blocked = Path("blocked.sgm");
    server->AddDepotFile(blocked, "depot");
    // The client never synced this file, so a local one stands in its way. The sync must fail and
    // leave the local work as it is.
    folder.Write("blocked.sgm", "local work");
    struct Case
    {
        std::string path;
        // 0 syncs the path as a file, 1 as a folder.
        int mode;
        int expected;
    };
    // Order matters: the first sync of the folder brings the new file, so the second finds it up
    // to date. The blocked file comes last, so its error is the one read after the loop.
    const Case cases[] = {
        {Path("unknown.sgm"), 0, RevControlAPI::Sync_NoSuchFile},
        {behind, 0, RevControlAPI::Sync_Updated},
        {current, 0, RevControlAPI::Sync_UpToDate},
        {Path("art"), 1, RevControlAPI::Sync_Updated},
        {Path("art"), 1, RevControlAPI::Sync_UpToDate},
        {blocked, 0, RevControlAPI::Sync_Failed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rc->SyncFile(c.path.c_str(), c.mode), c.expected) << c.path;
    EXPECT_EQ(folder.Read("behind.sgm"), "v2");
    EXPECT_EQ(folder.Read("art/new.sgm"), "new");
    EXPECT_EQ(folder.Read("blocked.sgm"), "local work");
    EXPECT_NE(rc->GetLastError().find("clobber"), std::string::npos);
    // The string is the folder's path followed by a backslash and "...", the Perforce wildcard for
    // everything below a folder.
    EXPECT_NE(
        std::find(server->CommandLog().begin(), server->CommandLog().end(), "sync " + Path("art") + "\\..."),
        server->CommandLog().end())
        << "a folder is synced with everything beneath it";
}

// A sync makes the folders on a file's way as the tools make theirs: under a umask that takes the
// owner's bits (0277) they let their owner write and search them, so the file lands and the next
// file in them does too.
TEST_F(RevControlFixture, ASyncMakesFoldersItsOwnerMayUseUnderAnyUmask)
{
    const std::string first = Path("deep/er/first.sgm"), second = Path("deep/er/second.sgm");
    server->AddDepotFile(first, "one");
    server->AddDepotFile(second, "two");
    // The umask belongs to the whole process, so it is put back before any check runs. A plain
    // mkdir with 0777 under 0277 would give 0500, a folder whose owner cannot create files in it.
    const mode_t before = umask(0277);
    // The elements of a braced list are evaluated from left to right, so the first sync makes the
    // folders and the second has to use them.
    const int synced[] = {rc->SyncFile(first.c_str(), 0), rc->SyncFile(second.c_str(), 0)};
    umask(before);
    for (const int result : synced)
        EXPECT_EQ(result, RevControlAPI::Sync_Updated);
    for (const char* made : {"deep", "deep/er"})
    {
        struct stat info;
        ASSERT_EQ(stat(Path(made).c_str(), &info), 0) << made;
        // The 0500 that the umask leaves, with the owner's write and search bits (0300) added, is
        // 0700. Group and others still get nothing, as the umask asks.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    EXPECT_EQ(folder.Read("deep/er/second.sgm"), "two");
}

TEST_F(RevControlFixture, FileStatusAllSix)
{
    s32 change = 0;
    ASSERT_TRUE(rc->CreateChangelist("work", change));
    const std::string plain = Synced("plain.sgm");
    const std::string edited = Synced("edited.sgm");
    const std::string added = Path("added.sgm");
    const std::string deleted = Synced("deleted.sgm");
    const std::string exclusive = Synced("exclusive.sgm");
    // Adds the file again with the type "+l", which in Perforce allows one user at a time to open
    // it, and marks it as had once more.
    server->AddDepotFile(exclusive, "x", "binary+l");
    server->SetHaveRevision(exclusive, 1);
    // Three holds by another user are compared: no lock on a "+l" file and a lock on an ordinary
    // file both give status 4, while no lock on an ordinary file leaves it at 0.
    server->HoldByOtherUser(exclusive, "edit", false);
    const std::string lockedByOther = Synced("lockedbyother.sgm");
    server->HoldByOtherUser(lockedByOther, "edit", true);
    const std::string sharedEdit = Synced("sharededit.sgm");
    server->HoldByOtherUser(sharedEdit, "edit", false);
    const std::string gone = Synced("gone.sgm");
    // The client still has its revision, but the newest one in the depot is a delete, so the
    // status is the same 5 as for a path the server does not know.
    server->DeleteAtHead(gone);
    ASSERT_TRUE(rc->EditFile(edited.c_str(), change));
    ASSERT_TRUE(rc->AddFile(added.c_str(), change));
    ASSERT_TRUE(rc->DeleteFile(deleted.c_str(), change));
    // Compares plain numbers, so a change in the order of the status values makes this test fail.
    const std::pair<std::string, int> cases[] = {
        {plain, 0},      {edited, 1},    {added, 2},
        {deleted, 3},    {exclusive, 4}, {lockedByOther, 4},
        {sharedEdit, 0}, {gone, 5},      {Path("nothing.sgm"), 5},
    };
    for (const auto& [path, status] : cases)
        EXPECT_EQ(rc->GetFileStatus(path.c_str()), status) << path;
}

TEST_F(RevControlFixture, OpenForEditOrAddResults)
{
    s32 mine = 0, other = 0;
    ASSERT_TRUE(rc->CreateChangelist("mine", mine));
    ASSERT_TRUE(rc->CreateChangelist("other", other));
    const std::string fresh = Path("fresh.sgm");
    EXPECT_EQ(rc->OpenForEditOrAdd(fresh.c_str(), mine), RevControlAPI::Open_Opened);
    // FindOpened gives a pointer that is null for a file not open, so this line relies on the open
    // above having worked.
    EXPECT_EQ(server->FindOpened(fresh)->action, "add");
    const std::string synced = Synced("synced.sgm");
    EXPECT_EQ(rc->OpenForEditOrAdd(synced.c_str(), mine), RevControlAPI::Open_Opened);
    EXPECT_EQ(server->FindOpened(synced)->action, "edit");
    EXPECT_EQ(rc->OpenForEditOrAdd(synced.c_str(), mine), RevControlAPI::Open_InThisChangelist);
    const std::string elsewhere = Synced("elsewhere.sgm");
    ASSERT_TRUE(rc->EditFile(elsewhere.c_str(), other));
    // The file stays where it is: being open in another changelist is reported, and the file is
    // not moved to the one asked for.
    EXPECT_EQ(rc->OpenForEditOrAdd(elsewhere.c_str(), mine), RevControlAPI::Open_InOtherChangelist);
    // Opened for delete here: reverted once and opened for edit.
    const std::string doomed = Synced("doomed.sgm");
    ASSERT_TRUE(rc->DeleteFile(doomed.c_str(), mine));
    EXPECT_EQ(rc->OpenForEditOrAdd(doomed.c_str(), mine), RevControlAPI::Open_Opened);
    // The action on the server shows that the delete was really replaced; the return value alone
    // would be the same for any successful open.
    EXPECT_EQ(server->FindOpened(doomed)->action, "edit");
    // Opened for delete in another changelist is not opened here.
    const std::string deletedElsewhere = Synced("deletedelsewhere.sgm");
    ASSERT_TRUE(rc->DeleteFile(deletedElsewhere.c_str(), other));
    EXPECT_EQ(rc->OpenForEditOrAdd(deletedElsewhere.c_str(), mine), RevControlAPI::Open_InOtherChangelist);
    const std::string locked = Synced("locked.sgm");
    server->HoldByOtherUser(locked, "edit", true);
    EXPECT_EQ(rc->OpenForEditOrAdd(locked.c_str(), mine), RevControlAPI::Open_Failed);
}

TEST_F(RevControlFixture, RevertOfADeleteIsRetriedAtMostOnce)
{
    s32 mine = 0;
    ASSERT_TRUE(rc->CreateChangelist("mine", mine));
    const std::string doomed = Synced("doomed.sgm");
    ASSERT_TRUE(rc->DeleteFile(doomed.c_str(), mine));
    // FailNext refuses a single command, so a second revert would go through and the file would
    // open. Open_Failed and the count of one show together that no second try was made.
    server->FailNext("revert", "revert refused by script");
    EXPECT_EQ(rc->OpenForEditOrAdd(doomed.c_str(), mine), RevControlAPI::Open_Failed);
    size_t reverts = 0;
    // Each comparison adds 0 or 1, so the sum is the number of log lines that start with "revert".
    for (const std::string& line : server->CommandLog())
        reverts += line.rfind("revert", 0) == 0;
    EXPECT_EQ(reverts, 1u);
}

TEST_F(RevControlFixture, OpenedChangelistAndIntegrate)
{
    s32 change = 0;
    ASSERT_TRUE(rc->CreateChangelist("work", change));
    const std::string source = Synced("source.sgm");
    const std::string defaultOpened = Synced("default.sgm");
    ASSERT_TRUE(rc->EditFile(defaultOpened.c_str(), 0));
    // Starts at -1 so that the 0 checked below, the default changelist, must have been written by
    // the call.
    s32 number = -1;
    EXPECT_TRUE(rc->GetOpenedChangelist(defaultOpened.c_str(), number));
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(rc->IsOpenedInChangelist(defaultOpened.c_str(), 0));
    EXPECT_FALSE(rc->IsOpenedInChangelist(defaultOpened.c_str(), change));
    const std::string target = Path("target.sgm");
    // A rename is two openings in the same changelist: the new name for add and the old one for
    // delete. The status checks below look at both halves.
    ASSERT_TRUE(rc->RenameFile(source.c_str(), target.c_str(), change));
    EXPECT_TRUE(rc->GetOpenedChangelist(target.c_str(), number));
    EXPECT_EQ(number, change);
    EXPECT_EQ(rc->GetFileStatus(target.c_str()), RevControlAPI::Status_OpenedForAdd);
    EXPECT_EQ(rc->GetFileStatus(source.c_str()), RevControlAPI::Status_OpenedForDelete);
    EXPECT_TRUE(rc->RevertFile(target.c_str(), change, false)) << "a branch is reverted by deleting it";
    EXPECT_FALSE(rc->GetOpenedChangelist(Path("nothing.sgm").c_str(), number));
}

TEST_F(RevControlFixture, InjectedErrorsAreReportedOnce)
{
    const std::string file = Synced("file.sgm");
    // The refusal is spent on the first edit, so the second goes through and must not bring the
    // old message back.
    server->FailNext("edit", "server is read-only");
    EXPECT_FALSE(rc->EditFile(file.c_str(), 0));
    EXPECT_EQ(rc->GetLastError(),
              NameWithEscapes("Failed to open for edit file: '" + file + "', error: 'server is read-only'"));
    EXPECT_EQ(rc->GetLastError(), "");
    EXPECT_TRUE(rc->EditFile(file.c_str(), 0));
    EXPECT_EQ(rc->GetLastError(), "");
}

TEST_F(RevControlFixture, DroppedConnectionFailsOneCommandAndReconnects)
{
    const std::string file = Synced("file.sgm");
    // DropAfter(0) breaks the very next command. That edit is lost and not repeated by itself, so
    // the file is not open on the server afterwards.
    server->DropAfter(0);
    EXPECT_FALSE(rc->EditFile(file.c_str(), 0));
    EXPECT_EQ(server->FindOpened(file), nullptr);
    EXPECT_TRUE(rc->EditFile(file.c_str(), 0)) << "the next command connects again";
    // One connection from the fixture and one made for the second edit. More would mean that
    // connections are opened without need.
    EXPECT_EQ(server->ConnectionCount(), 2);
    // Refusing new connections does not end the live one, so the drop is needed too: the revert
    // loses the connection, and the status query cannot get another.
    server->DropAfter(0);
    server->RefuseConnections(true);
    EXPECT_FALSE(rc->RevertFile(file.c_str(), 0, false));
    EXPECT_EQ(rc->GetFileStatus(file.c_str()), RevControlAPI::Status_Unknown)
        << "no server: nothing is known";
}

TEST(ArgHelp, HoldsAtMostFiveArguments)
{
    ArgHelp args;
    args.Add("-c");
    // Changelist 0 is written as the word "default", which is how Perforce names it on the command
    // line.
    args.AddChangelist(0);
    args.AddNumber(-4);
    args.Add("a");
    args.Add("b");
    test::AssertCapture asserts;
    // The five places are taken, so this argument raises an assert and is left out; the count
    // stays at 5.
    args.Add("sixth");
    EXPECT_EQ(asserts.Count(), 1u);
    ASSERT_EQ(args.GetCount(), 5);
    char* const* argv = args.GetArgv();
    EXPECT_STREQ(argv[1], "default");
    EXPECT_STREQ(argv[2], "-4");
    // The list ends with a null pointer even when it is full, so the array needs one place more
    // than the five arguments.
    EXPECT_EQ(argv[5], nullptr);
}

TEST(RevControlLocal, WorksOnPlainFiles)
{
    test::TempFolder folder;
    folder.Write("writable.sgm", "w");
    folder.Write("readonly.sgm", "r");
    chmod(folder.File("readonly.sgm").c_str(), 0444);
    std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create("", RevisionControl_Local));
    ASSERT_NE(rc, nullptr);
    // The expected answers of one file to the same four questions. They are asked in this order,
    // so the later ones also show that the earlier calls did not change the file.
    struct Case
    {
        std::string file;
        int status;
        bool edit;
        int open;
        bool openedInDefault;
    };
    // A folder has the same status 3 as a missing file, but the two part at editing: the missing
    // file may be edited, since it can still be written, and the folder may not.
    const Case cases[] = {
        {folder.File("writable.sgm"), 0, true, 0, false},
        {folder.File("readonly.sgm"), 1, false, 3, true},
        {folder.File("missing.sgm"), 3, true, 0, true},
        {folder.Path(), 3, false, 3, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(rc->GetFileStatus(c.file.c_str()), c.status) << c.file;
        EXPECT_EQ(rc->EditFile(c.file.c_str(), 0), c.edit) << c.file;
        EXPECT_EQ(rc->OpenForEditOrAdd(c.file.c_str(), 0), c.open) << c.file;
        EXPECT_EQ(rc->IsOpenedInChangelist(c.file.c_str(), 0), c.openedInDefault) << c.file;
        // Without a server there are no numbered changelists, so a number other than 0 holds no
        // file.
        EXPECT_FALSE(rc->IsOpenedInChangelist(c.file.c_str(), 4)) << c.file;
    }
    // Starts at 9 to show that the failed creation still writes 0. FindOrCreateChangelist succeeds
    // nevertheless, so code that asks for a changelist this way also works on plain files.
    s32 number = 9;
    EXPECT_FALSE(rc->CreateChangelist("x", number));
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(rc->FindOrCreateChangelist("x", number));
    EXPECT_EQ(rc->SyncFile(folder.File("writable.sgm").c_str(), 0), RevControlAPI::Sync_UpToDate);
    EXPECT_FALSE(rc->AddFile(folder.File("writable.sgm").c_str(), 0));
    // One read-only file makes the whole call fail, although the other could be edited.
    EXPECT_FALSE(rc->EditFiles({folder.File("writable.sgm"), folder.File("readonly.sgm")}, 0));
    // Here a delete removes the file from the disk at once, with no changelist to revert it from;
    // the second delete fails because the file is gone.
    EXPECT_TRUE(rc->DeleteFile(folder.File("writable.sgm").c_str(), 0));
    EXPECT_FALSE(std::filesystem::exists(folder.File("writable.sgm")));
    EXPECT_FALSE(rc->DeleteFile(folder.File("writable.sgm").c_str(), 0));
    // Several calls above returned false, yet no text was stored: for plain files, callers have
    // the return value alone to go by.
    EXPECT_EQ(rc->GetLastError(), "");
}
} // namespace
