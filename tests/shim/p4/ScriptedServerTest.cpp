// The revision-control stand-in: a client talks to a scripted server that keeps depot state.
#include "p4/ScriptedServer.h"
#include "p4/ClientApi.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Gathers what a command sends back so that a test can compare it afterwards, and hands the
// prepared form to a command that asks for input.
struct Collect : p4::ClientUser
{
    std::vector<std::string> info, errors;
    std::string form;
    void OutputInfo(char, const char* data) override { info.emplace_back(data); }
    void OutputError(const char* data) override { errors.emplace_back(data); }
    void InputData(std::string* buffer, p4::Error*) override { *buffer = form; }
};

struct ScriptedServerTest : ::testing::Test
{
    // Registered before the constructor body runs, so the port name already leads to this server
    // when the client connects.
    std::shared_ptr<p4::ScriptedServer> server = p4::ScriptedServer::Register("test:1");
    p4::ClientApi client;
    ScriptedServerTest()
    {
        client.SetPort("test:1");
        p4::Error error;
        client.Init(&error);
    }
    ~ScriptedServerTest() override { p4::ScriptedServer::Unregister("test:1"); }
    Collect Run(const char* command, std::vector<std::string> args, const std::string& form = "")
    {
        // The client takes pointers to writable characters. They point into the by-value copy of
        // the arguments, which lives until this function returns and so outlasts the command.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        client.SetArgv(int(argv.size()), argv.data());
        Collect out;
        out.form = form;
        client.Run(command, &out);
        return out;
    }
};

TEST_F(ScriptedServerTest, ChangeFormsAreCheckedFieldByField)
{
    // An empty error marks the one valid form. It comes first, so its change gets number 1, and
    // each later form breaks a single rule.
    const std::pair<std::string, std::string> cases[] = {
        {"Change: new\nClient: ws\nUser: artist\nStatus: new\nDescription:\n\tfine\n", ""},
        {"Change: new\nClient: ws\nStatus: new\nDescription: x\nStatus: submitted\n",
         "Field Status repeated."},
        {"Change: new\nClient: ws\nStatus: new\nDescription: x\nJob: 12\n", "Unknown field name 'Job'."},
        {"Change: new\nClient: ws\nStatus: new\nDescription: x\nFiles: //depot/a\n",
         "Files may not be listed"},
        {"Change: new\nClient: other\nStatus: new\nDescription: x\n", "Client 'other' doesn't match."},
        {"Change: new\nClient: ws\nStatus: new\n", "Missing required field 'Description'."},
    };
    for (const auto& [form, error] : cases)
    {
        const Collect out = Run("change", {"-i"}, form);
        if (error.empty())
        {
            ASSERT_EQ(out.info.size(), 1u) << form;
            EXPECT_EQ(out.info[0], "Change 1 created.");
            // The description stood on its own line behind a tab; neither the tab nor the line
            // break is part of the stored text.
            EXPECT_EQ(server->PendingChanges()[0].description, "fine");
        }
        else
        {
            ASSERT_EQ(out.errors.size(), 1u) << form;
            EXPECT_NE(out.errors[0].find(error), std::string::npos) << out.errors[0];
        }
    }
    // Still one change: the refused forms left nothing behind on the server.
    EXPECT_EQ(server->PendingChanges().size(), 1u);
}

TEST_F(ScriptedServerTest, SyncWritesReadOnlyFilesAndEditMakesThemWritable)
{
    test::TempFolder folder;
    const std::string path = folder.File("a.txt");
    server->AddDepotFile(path, "one");
    EXPECT_EQ(Run("sync", {path}).info, (std::vector<std::string>{path + "#1 - added as " + path}));
    EXPECT_EQ(folder.Read("a.txt"), "one");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Sync must leave no write bit set for owner, group or others; after the edit only the owner's
    // bit is required.
    EXPECT_EQ(info.st_mode & 0222, 0u);
    EXPECT_EQ(Run("edit", {path}).info, (std::vector<std::string>{path + "#1 - opened for edit"}));
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0200, 0u);
    // Change 0 stands for the default change, which is how "opened" reports it below.
    EXPECT_EQ(server->FindOpened(path)->change, 0);
    EXPECT_EQ(Run("opened", {path}).info,
              (std::vector<std::string>{path + "#1 - edit default change (text)"}));
}

TEST_F(ScriptedServerTest, ScriptsFailCommandsAndDropConnections)
{
    server->FailNext("fstat", "scripted failure");
    EXPECT_EQ(Run("fstat", {"x"}).errors, (std::vector<std::string>{"scripted failure"}));
    // The scripted failure is used up by one command, so the same command now gets the ordinary
    // answer for an unknown file.
    EXPECT_EQ(Run("fstat", {"x"}).errors, (std::vector<std::string>{"x - no such file(s)."}));
    // One more command gets through and the next one loses the connection. Later commands report
    // the loss until the client connects again.
    server->DropAfter(1);
    EXPECT_TRUE(Run("fstat", {"x"}).info.empty());
    EXPECT_FALSE(client.Dropped());
    EXPECT_EQ(Run("fstat", {"x"}).errors, (std::vector<std::string>{"Partner exited unexpectedly."}));
    EXPECT_TRUE(client.Dropped());
    EXPECT_EQ(Run("fstat", {"x"}).errors, (std::vector<std::string>{"Connection lost."}));
    server->RefuseConnections(true);
    p4::Error error;
    // A refused connection sets the error and leaves the client dropped; only the Init after the
    // refusal is lifted clears that state.
    client.Init(&error);
    EXPECT_TRUE(error.Test());
    EXPECT_TRUE(client.Dropped());
    server->RefuseConnections(false);
    client.Init(&error);
    EXPECT_FALSE(client.Dropped());
}
} // namespace
