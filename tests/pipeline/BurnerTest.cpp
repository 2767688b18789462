// The burner front end: message lists, the folder and pattern of a file, and the singleton.
#include "pipeline/Burner.h"
#include "pipeline/BurnerLeftovers.h"
#include "pipeline/BurnerSpawn.h"
#include "platform/Leftovers.h"
#include "platform/NamedPipe.h"
#include "support/Fork.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
TEST(Burner, MessagesCarrySourceAndSeverity)
{
    BurnMessageList list;
    Burner::AddError(list, "Burner", "Oops");
    Burner::AddWarning(list, "ConfigIO", "%d left", 3);
    Burner::AddInfo(list, "Burner", "done");
    Burner::AddMessage(list, 1, "as is");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].text, "Error: Burner -- Oops");
    EXPECT_EQ(list[0].severity, 2u);
    EXPECT_EQ(list[1].text, "Warning: ConfigIO -- 3 left");
    EXPECT_EQ(list[1].severity, 1u);
    EXPECT_EQ(list[2].text, "Burner -- done");
    EXPECT_EQ(list[2].severity, 0u);
    EXPECT_EQ(list[3].text, "as is");
    std::string text = "stale";
    Burner::WriteMessages(list, text);
    EXPECT_EQ(text, "Error: Burner -- Oops\r\nWarning: ConfigIO -- 3 left\r\nBurner -- done\r\nas is\r\n");
    Burner::WriteMessages({}, text);
    EXPECT_EQ(text, "");
}

// A message is one line: the texts it is given, and a whole text taken from elsewhere (the burner's
// messages), are shown escaped.
TEST(Burner, MessagesShowTheirTextsEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        BurnMessageList list;
        Burner::AddError(list, "Burner", "Unable to read '%s': %s", hostile.name.c_str(),
                         hostile.name.c_str());
        Burner::AddInfo(list, "Burner", "Burned model '%s'", hostile.name.c_str());
        Burner::AddMessage(list, 1, "Warning: Burner -- " + hostile.name);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].text, "Error: Burner -- Unable to read '" + hostile.shown + "': " + hostile.shown)
            << hostile.what;
        EXPECT_EQ(list[1].text, "Burner -- Burned model '" + hostile.shown + "'") << hostile.what;
        EXPECT_EQ(list[2].text, "Warning: Burner -- " + hostile.shown) << hostile.what;
    }
}

TEST(Burner, WildcardsBecomeRegularExpressions)
{
    const std::pair<const char*, const char*> cases[] = {
        {"*.*", ".*"},
        {"tank.sgm", "tank\\.sgm"},
        {"*.sgm", ".*\\.sgm"},
        {"t?nk", "t.nk"},
        {"a+(b){c}[d]^$", "a\\+\\(b\\)\\{c\\}\\[d\\]\\^\\$"},
        {"dir\\x", "dir\\\\x"},
        {"old|arm.sgm", "old\\|arm\\.sgm"},
        {"a-b c#d,e", "a-b c#d,e"},
    };
    for (const auto& [wildcard, regex] : cases)
    {
        std::string text = wildcard;
        Burner::WildcardToRegex(text);
        EXPECT_EQ(text, regex) << wildcard;
    }
}

// The burner matches whole names with the expression: a name matches its own pattern and no other.
TEST(Burner, EveryCharacterButTheWildcardsMatchesItself)
{
    const std::vector<std::string> names = {
        "arm.sgm", "old|arm.sgm", "a+b(1).sgm", "x{2}.vtx", "[ab].vsh", "^$.sgm", "we#ird name-1,2.stp",
        "armXsgm", "aarm.sgm",    "(arm).sgm",  "a.vtx"};
    for (const std::string& name : names)
    {
        std::string folder, pattern;
        Burner::SplitFileToFolderAndPattern(("/art/" + name).c_str(), folder, pattern);
        const boost::regex expression(pattern, boost::regex::perl);
        for (const std::string& other : names)
            EXPECT_EQ(boost::regex_match(other, expression), other == name)
                << "pattern " << pattern << " of " << name << " against " << other;
    }
    std::string folder, pattern;
    Burner::SplitFileToFolderAndPattern("/art/a?m.*", folder, pattern);
    const boost::regex wildcards(pattern, boost::regex::perl);
    EXPECT_TRUE(boost::regex_match(std::string("arm.sgm"), wildcards));
    EXPECT_TRUE(boost::regex_match(std::string("a|m.x"), wildcards));
    EXPECT_FALSE(boost::regex_match(std::string("bigarm.sgm"), wildcards));
}

TEST(Burner, FileNamesSplitIntoFolderAndPattern)
{
    std::string folder, pattern;
    Burner::SplitFileToFolderAndPattern("c:\\data\\art\\tank.sgm", folder, pattern);
    EXPECT_EQ(folder, "c:\\data\\art\\");
    EXPECT_EQ(pattern, "tank\\.sgm$");
    test::TempFolder temp;
    std::filesystem::create_directories(temp.File("art/units"));
    Burner::SplitFileToFolderAndPattern(temp.File("art/units").c_str(), folder, pattern);
    EXPECT_EQ(folder, temp.File("art/units"));
    EXPECT_EQ(pattern, ".*$");
    Burner::SplitFileToFolderAndPattern((temp.File("art/units/../units/*.vtx")).c_str(), folder, pattern);
    EXPECT_EQ(folder, temp.File("art/units/"));
    EXPECT_EQ(pattern, ".*\\.vtx$");
    {
        test::ScopedCurrentFolder here(temp.Path());
        Burner::SplitFileToFolderAndPattern("tank.sgm", folder, pattern);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(folder, std::string(cwd) + "/");
    }
    Burner::SplitFileToFolderAndPattern("", folder, pattern);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(pattern, "");
}

TEST(Burner, IsOneAtATime)
{
    EXPECT_EQ(Burner::Instance(), nullptr);
    ASSERT_TRUE(Burner::Create("/burner"));
    EXPECT_EQ(Burner::Instance()->GetBurnerFolder(), "/burner");
    {
        test::AssertCapture asserts;
        EXPECT_FALSE(Burner::Create("/other"));
        EXPECT_EQ(asserts.Count(), 1u);
    }
    EXPECT_EQ(Burner::Instance()->GetBurnerFolder(), "/burner");
    Burner::Destroy();
    EXPECT_EQ(Burner::Instance(), nullptr);
    Burner::Destroy();
}
// The stamps of a host that has ended here (its process id given back), of one that runs (this
// process) and of one elsewhere (another host, boot or pid namespace), and the ended one's id.
struct HostStamps
{
    pid_t gone = 0;
    std::string dead, alive, elsewhere;
};

HostStamps MakeHostStamps()
{
    HostStamps stamps;
    stamps.gone = test::Fork();
    if (stamps.gone == 0)
        _exit(0);
    EXPECT_GT(stamps.gone, 0);
    EXPECT_EQ(waitpid(stamps.gone, nullptr, 0), stamps.gone);
    stamps.alive = Leftovers::Stamp();
    const std::string tag = stamps.alive.substr(stamps.alive.find('-') + 1);
    stamps.dead = std::to_string(stamps.gone) + "-" + tag;
    stamps.elsewhere = std::to_string(stamps.gone) + "-" + (tag[0] == '0' ? "1" : "0") + tag.substr(1);
    return stamps;
}

// Sessions copy the burner module into a folder of the test's own while alive; the default folder
// comes back however the test ends, for the sessions of the tests after it.
class ScopedCopyFolder
{
public:
    explicit ScopedCopyFolder(const std::string& folder) { BurnerSpawn::SetCopyFolder(folder.c_str()); }
    ~ScopedCopyFolder() { BurnerSpawn::SetCopyFolder(nullptr); }
    ScopedCopyFolder(const ScopedCopyFolder&) = delete;
    ScopedCopyFolder& operator=(const ScopedCopyFolder&) = delete;
};

// A host that was killed left the folder of its session pipe and its copy of the burner module;
// the next host to start a session removes those of hosts that have ended, and nothing else: not
// those of a host that runs here or elsewhere (another pid namespace or machine, where its process
// id means nothing here), and no name of another form.
TEST(Burner, AStartingSessionRemovesWhatKilledHostsLeftBehind)
{
    namespace fs = std::filesystem;
    test::TempFolder temp;
    // The pipes' folders lie in the runtime folder, short or long: the sweep finds them in either.
    for (const size_t length : {40u, 100u, 300u})
    {
        SCOPED_TRACE(length);
        const test::FolderOfLength runtime(length);
        ASSERT_FALSE(runtime.Path().empty());
        const test::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path().c_str());
        const std::string copies = temp.File("copies" + std::to_string(length));
        ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
        const ScopedCopyFolder copyFolder(copies);

        const HostStamps stamps = MakeHostStamps();
        const pid_t gone = stamps.gone;
        const std::string &alive = stamps.alive, &dead = stamps.dead, &elsewhere = stamps.elsewhere;
        const auto pipeFolder = [&temp](const std::string& name)
        {
            const std::string folder = NamedPipe::GetSocketFolder(name.c_str());
            // An empty folder would put the socket's stand-in at the root of the file system.
            EXPECT_FALSE(folder.empty()) << name;
            if (folder.empty())
                return temp.File("unnamed");
            EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
            test::WriteFile(folder + "/pipe", "socket");
            return folder;
        };
        const std::string killedPipe = pipeFolder("BurnerPipe-" + dead + "-3");
        test::WriteFile(killedPipe + "/pipe." + std::to_string(gone) + ".1", "half made");
        // The running host's is a session this process never reaches, whatever tests ran before:
        // its own next session may take back a folder of its name.
        const std::vector<std::string> keptPipes = {
            pipeFolder("BurnerPipe-" + alive + "-4294967295"), pipeFolder("BurnerPipe-" + elsewhere + "-7"),
            pipeFolder("BurnerPipe-" + std::to_string(gone) + "-3"), pipeFolder("OtherPipe-" + dead + "-0")};
        // A link in the place of a killed host's folder is not followed.
        const std::string target = pipeFolder("Target");
        const std::string linkedPipe = NamedPipe::GetSocketFolder(("BurnerPipe-" + dead + "-9").c_str());
        ASSERT_EQ(symlink(target.c_str(), linkedPipe.c_str()), 0);
        const std::set<std::string> keptCopies = {
            "Burner_" + alive + "_0.exe", "Burner_" + elsewhere + "_0.exe",
            "Burner_" + std::to_string(gone) + "_0.exe", "Burner_0.exe", "Burner_" + dead + "x.exe"};
        for (const std::string& name : keptCopies)
            test::WriteFile(copies + "/" + name, "module");
        test::WriteFile(copies + "/Burner_" + dead + "_0.exe", "module");
        ASSERT_EQ(
            symlink((copies + "/Burner_0.exe").c_str(), (copies + "/Burner_" + dead + "_1.exe").c_str()), 0);

        BurnMessageList messages;
        EXPECT_FALSE(BurnerSpawn::OpenSession(temp.File("no_burner_here").c_str(), messages));

        EXPECT_FALSE(fs::exists(fs::symlink_status(killedPipe)));
        for (const std::string& pipe : keptPipes)
            EXPECT_TRUE(fs::exists(pipe + "/pipe")) << pipe;
        EXPECT_TRUE(fs::is_symlink(linkedPipe));
        EXPECT_TRUE(fs::exists(target + "/pipe"));
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(copies))
            left.insert(entry.path().filename().string());
        std::set<std::string> expected = keptCopies;
        expected.insert("Burner_" + dead + "_1.exe");
        EXPECT_EQ(left, expected);
    }
}

// Where someone else held the usual folders, a host's session worked in a fresh private folder
// beside them; a host killed meanwhile left it, with its copy and its pipe's folder in it. The next
// session removes those of hosts that have ended, and nothing else: not those of a host that runs
// here or elsewhere, not a link, and not what is not a copy or a pipe's folder (the folder stays
// with it).
TEST(Burner, AStartingSessionRemovesTheFreshFoldersKilledHostsLeft)
{
    namespace fs = std::filesystem;
    test::TempFolder temp;
    const test::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", temp.Path().c_str());
    const std::string copies = temp.File("copies");
    ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
    const ScopedCopyFolder copyFolder(copies);
    const HostStamps stamps = MakeHostStamps();
    const std::string &alive = stamps.alive, &dead = stamps.dead, &elsewhere = stamps.elsewhere;
    const std::string user = std::to_string(geteuid());
    // A fresh folder as a session leaves it: its copy, and its pipe's folder with the socket.
    const auto freshFolder = [&](const std::string& stamp, const std::string& random)
    {
        const std::string folder = temp.File("es-burner-" + user + "-" + stamp + "-" + random);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        const std::string pipe = folder + "/es-pipe-" + user + "-BurnerPipe-" + stamp + "-0";
        EXPECT_EQ(mkdir(pipe.c_str(), 0700), 0) << pipe;
        test::WriteFile(pipe + "/pipe", "socket");
        test::WriteFile(folder + "/Burner_" + stamp + "_0.exe", "module");
        return folder;
    };
    const std::string killed = freshFolder(dead, "a1B2c3");
    const std::string killedWithMore = freshFolder(dead, "d4E5f6");
    test::WriteFile(killedWithMore + "/notes.txt", "not the session's");
    const std::vector<std::string> kept = {freshFolder(alive, "g7H8i9"), freshFolder(elsewhere, "j0K1l2")};
    const std::string linked = temp.File("es-burner-" + user + "-" + dead + "-m3N4o5");
    ASSERT_EQ(symlink(kept[0].c_str(), linked.c_str()), 0);

    BurnMessageList messages;
    EXPECT_FALSE(BurnerSpawn::OpenSession(temp.File("no_burner_here").c_str(), messages));

    EXPECT_FALSE(fs::exists(fs::symlink_status(killed)));
    EXPECT_EQ(test::Entries(killedWithMore), std::vector<std::string>{"notes.txt"});
    for (const std::string& folder : kept)
        EXPECT_EQ(test::Entries(folder).size(), 3u) << folder;
    EXPECT_TRUE(fs::is_symlink(linked));
}

// A session whose pipe cannot be made says which folder and why, and leaves nothing behind.
TEST(Burner, APipeThatCannotBeMadeNamesItsFolderAndWhy)
{
    test::TempFolder temp;
    temp.Write("runtime", "a file, not a folder");
    const test::ScopedVariable runtime("XDG_RUNTIME_DIR", temp.File("runtime").c_str());
    const std::string copies = temp.File("copies");
    ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
    BurnMessageList messages;
    test::DebugOutputCapture output;
    {
        const ScopedCopyFolder copyFolder(copies);
        EXPECT_FALSE(BurnerSpawn::OpenSession(temp.File("burner").c_str(), messages));
    }
    EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    ASSERT_EQ(messages.size(), 1u);
    // The pipe's name is the session's own; the rest of the message follows from it.
    const std::string& text = messages[0].text;
    const std::string start =
        "Error: Burner -- Failed to create Pipe for communication: cannot create the pipe '";
    ASSERT_EQ(text.rfind(start, 0), 0u) << text;
    const std::string name = text.substr(start.size(), text.find('\'', start.size()) - start.size());
    EXPECT_TRUE(boost::regex_match(name, boost::regex("BurnerPipe-[0-9]+\\.[0-9]+-[0-9a-f]{12}-[0-9]+")))
        << name;
    EXPECT_EQ(text, start + name + "': the folder '" + NameWithEscapes(temp.File("runtime")) + "/es-pipe-" +
                        std::to_string(geteuid()) + "-" + name + "' could not be made: Not a directory");
    EXPECT_TRUE(output.Contains("NAMEDPIPE -- " + text.substr(text.find("cannot create the pipe"))));
    EXPECT_TRUE(std::filesystem::is_empty(copies));
}

// A copy of the burner module that cannot be made says why in the system's words, whichever step
// failed: the copy folder not made, a copy folder others may use, a full disk.
TEST(Burner, AFailedCopyOfTheModuleSaysTheSystemsReason)
{
    test::TempFolder temp;
    std::filesystem::create_directory(temp.File("burner"));
    temp.Write("burner/BurnerImp.exe", "module");
    const std::string module = temp.File("burner/BurnerImp.exe");
    ASSERT_EQ(mkdir(temp.File("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(temp.File("shared").c_str(), 0755), 0);
    const test::ScopedWriteFault full({test::WriteFault::DiskFull, "", ""}, temp.File("full"), "");
    ASSERT_EQ(chmod(temp.File("full").c_str(), 0700), 0);
    struct Case
    {
        std::string copies;
        std::string dest; // where the copy was to go
        std::string why;
    };
    const Case cases[] = {
        {temp.File("missing/copies"), "",
         "the folder '" + temp.File("missing/copies") + "' could not be made: No such file or directory"},
        {temp.File("shared"), "",
         "the folder '" + temp.File("shared") + "' is not a folder of this user alone"},
        {temp.File("full"), temp.File("full/") + BurnerLeftovers::CopyPrefix() + "0.exe",
         "No space left on device"},
    };
    struct NoDebugger
    {
        NoDebugger()
        {
            BurnerSpawn::SetDebuggerCheck([] { return false; });
        }
        ~NoDebugger() { BurnerSpawn::SetDebuggerCheck(nullptr); }
    } noDebugger;
    for (const Case& c : cases)
    {
        const ScopedCopyFolder copyFolder(c.copies);
        BurnMessageList messages;
        const auto open = [&] { return BurnerSpawn::OpenSession(temp.File("burner").c_str(), messages); };
        EXPECT_FALSE(c.copies == temp.File("full") ? full.Run(open) : open()) << c.copies;
        BurnerSpawn::CloseSession();
        ASSERT_EQ(messages.size(), 1u) << c.copies;
        // A message shows its names as every name is shown.
        EXPECT_EQ(messages[0].text,
                  "Error: Burner -- " +
                      NameWithEscapes("Failed to copy network file to local drive: src '" + module +
                                      "' -> dest '" + c.dest + "': " + c.why + "."))
            << c.copies;
        // A failed copy leaves nothing behind in its folder.
        if (!c.dest.empty())
        {
            EXPECT_TRUE(std::filesystem::is_empty(c.copies)) << c.copies;
        }
    }
}

} // namespace
