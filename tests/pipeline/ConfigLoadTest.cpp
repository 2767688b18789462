// Burn configurations: chains of scripts loaded with inheritance, checked against the parent and
// saved as the smallest script, through revision control.
#include "pipeline/ConfigLoad.h"
#include "core/NameShown.h"
#include "p4/ScriptedServer.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerConfig.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

using test::ChannelCapture;

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace
{
// SaveFixture registers the scripted server under this name and opens its revision control with
// the same name, so the two must stay equal for a save to reach that server.
const char* const kPort = "scripted:burn";

// The script at the root of the chain, and the one that declares burn_targets. Textures gives no
// wildcard and Console gets no parameters, so the tests can check what each gap reads as. In the
// raw string both backslashes reach Lua, which turns them into one: the wildcard loads as .*\.sgm.
const char* const kBase = R"(burn_version = 3
burn_targets = {
  { name = "Models", wildcard = ".*\\.sgm", targets = {
      { target = "PC", destination = "pc", plugin = "ModelBurn" },
      { target = "Console", destination = "con", plugin = "ModelBurn" } } },
  { name = "Textures", targets = { { target = "PC", destination = "pc", plugin = "TexBurn" } } },
}
burn_params = {
  { name = "Models", targets = { { target = "PC", params = { {"lod", "2"}, {"compress", "yes"} } } } },
  { name = "Textures", targets = { { target = "PC", params = { {"format", "dxt1"} } } } },
}
)";
// Overrides one value for the units folder: lod goes from the base's 2 to 3, while compress stays
// "yes" from the base.
const char* const kUnits = R"(burn_params = {
  { name = "Models", targets = { { target = "PC", params = { {"lod", "3"} } } } },
})";
// Group, target and parameter names differ in letter case from the base on purpose, so they must
// be matched without regard to case. Each value is a different case against the parent: LOD
// repeats the 3 of the units folder, compress differs from "yes", and extra exists nowhere above.
const char* const kTank = R"(burn_params = {
  { name = "models", targets = { { target = "pc", params = { {"LOD", "3"}, {"compress", "No"}, {"extra", "1"} } } } },
})";

// Builds a small project on disk with a three-step chain: the base in generic, the script of
// units, and the one beside tank.sgm. Tests share nothing, because gtest constructs a new fixture
// for each.
struct ConfigFixture : ::testing::Test
{
    test::TempFolder folder;
    std::string generic;
    // Keeps the parsed base script between loads, so a test that must see changed files on disk
    // uses a second ConfigLoad.
    ConfigLoad store;

    ConfigFixture()
    {
        // Has to be written before Pipeline::Initialise below, which reads it. DataGeneric is
        // relative to the ini's folder, which makes generic the root of the burn scripts.
        folder.Write("pipeline.ini",
                     "[project:Main]\nDescription=x\nDataSource=src\nDataSourceShared=shared\n"
                     "DataBurn=burn\nDataIntermediate=interm\nDataGeneric=generic\n"
                     "DataFinal=final\nDataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\n"
                     "Parent=\n");
        // Creates generic, units and heavy in one call.
        std::filesystem::create_directories(folder.File("generic/units/heavy"));
        generic = folder.File("generic");
        folder.Write("generic/_default.burn", kBase);
        folder.Write("generic/units/_default.burn", kUnits);
        folder.Write("generic/units/tank.sgm", "model");
        folder.Write("generic/units/tank.sgm.burn", kTank);
        // jeep.sgm gets no script of its own, so it shows pure inheritance until a test writes
        // one.
        folder.Write("generic/units/jeep.sgm", "model");
        // heavy has no _default.burn, so walker.sgm has to take its values from further up, past a
        // folder without a script.
        folder.Write("generic/units/heavy/walker.sgm", "model");
        // The name "tool" need not exist; it only says from where to look for pipeline.ini. A
        // result of 0 is success. EXPECT is used because the ASSERT macros return from the
        // function, which a constructor does not allow.
        EXPECT_EQ(Pipeline::Initialise(folder.File("tool").c_str()), 0);
    }
    // Runs even when an ASSERT ends the test early, so no pipeline is left for the next test. The
    // check is needed because a failed Initialise leaves no instance to shut down.
    ~ConfigFixture() override
    {
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
    // Looks the target up by its names and then the parameter in it. A parameter that is not found
    // is recorded as a failure and an empty Param is returned, so the calling test goes on to its
    // next check.
    BurnerConfig::Param Param(const BurnerConfig& config, const char* group, const char* target,
                              const char* name)
    {
        BurnerConfig::Param param;
        EXPECT_TRUE(config.FindParam(name, config.GetTargetID(group, target), param)) << name;
        return param;
    }
};

// Follows one value of each kind down the chain for tank.sgm: lod runs 2, 3, 3 and compress runs
// yes, yes, No.
TEST_F(ConfigFixture, ChainInheritsAndMarksEqualValues)
{
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(folder.File("generic/units/tank.sgm").c_str(), config, messages))
        << messages.size();
    EXPECT_TRUE(messages.empty());
    // Only the base names a version, so it has to survive the two scripts merged over it.
    EXPECT_EQ(config.GetVersion(), 3u);
    ASSERT_EQ(config.GetGroupCount(), 2u);
    EXPECT_STREQ(config.GetGroupWildcard(0), ".*\\.sgm");
    EXPECT_STREQ(config.GetGroupWildcard(1), ".*");
    EXPECT_EQ(config.GetTargetCount("MODELS"), 2u);
    const BurnerConfig::Param lod = Param(config, "Models", "PC", "lod");
    EXPECT_EQ(lod.value, "3");
    // The comparison is with the nearest value above, the 3 of units, and not with the base's 2.
    EXPECT_TRUE(lod.inherited) << "set to the value its folder gives";
    const BurnerConfig::Param compress = Param(config, "Models", "PC", "compress");
    EXPECT_EQ(compress.value, "No");
    EXPECT_FALSE(compress.inherited);
    EXPECT_FALSE(Param(config, "Models", "PC", "extra").inherited);
    // False here although tank's script does not mention Textures, so a false flag does not prove
    // that the file sets the value itself. The save tests show that such a parameter is still left
    // out of the written script.
    EXPECT_FALSE(Param(config, "Textures", "PC", "format").inherited) << "the base's own parameters";
    EXPECT_EQ(config.GetParamCount(config.GetTargetID("Models", "Console")), 0u);
    // A target without parameters has nothing that differs from its parent, so it counts as
    // inherited.
    EXPECT_TRUE(config.IsTargetInherited(config.GetTargetID("Models", "Console")));

    BurnerConfig jeep;
    ASSERT_TRUE(store.Load(folder.File("generic/units/jeep.sgm").c_str(), jeep, messages));
    EXPECT_EQ(Param(jeep, "Models", "PC", "lod").value, "3");
    EXPECT_TRUE(Param(jeep, "Models", "PC", "lod").inherited) << "no own script: all inherited";
    EXPECT_TRUE(ConfigLoad::IsAllInherited(jeep));
    BurnerConfig walker;
    ASSERT_TRUE(store.Load(folder.File("generic/units/heavy/walker.sgm").c_str(), walker, messages));
    // The 3 comes from units, one folder above heavy; a search that stopped at heavy, or went
    // straight to the base, would not give it.
    EXPECT_EQ(Param(walker, "Models", "PC", "lod").value, "3");
}

// The second load by the same store succeeds on a base that no longer parses, which shows that the
// parsed copy is used. A new store has to read the file and fails. A long-lived store therefore
// does not notice edits to the base.
TEST_F(ConfigFixture, BaseIsParsedOncePerStore)
{
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(folder.File("generic/units/jeep.sgm").c_str(), config, messages));
    folder.Write("generic/_default.burn", "this is not Lua");
    ASSERT_TRUE(store.Load(folder.File("generic/units/jeep.sgm").c_str(), config, messages));
    ConfigLoad fresh;
    EXPECT_FALSE(fresh.Load(folder.File("generic/units/jeep.sgm").c_str(), config, messages));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "Warning: ConfigIO -- Unable to load default configuration " +
                                        NameWithEscapes(folder.File("generic/_default.burn")) + ".");
}

// Each case stops the load for a different reason, and all go through one store, so a failed load
// must not disturb the next.
TEST_F(ConfigFixture, LoadFailuresAreWarnings)
{
    struct Case
    {
        std::string path;
        // The message without its "Warning: ConfigIO -- " prefix, with names unescaped; the loop
        // adds the first and escapes the whole.
        std::string text;
    };
    folder.Write("outside.sgm", "x");
    folder.Write("generic/units/broken.sgm", "x");
    // An unclosed table, so the script is not valid Lua.
    folder.Write("generic/units/broken.sgm.burn", "burn_params = {");
    folder.Write("generic/units/noparams.sgm", "x");
    // Valid Lua, but without any burn table, which must fail as well.
    folder.Write("generic/units/noparams.sgm.burn", "other = 1");
    // The first two files both lie outside generic. They differ in that missing.sgm is not on
    // disk, and that is reported in place of the project error.
    const Case cases[] = {
        {folder.File("missing.sgm"), "Unable to get burn filename for " + folder.File("missing.sgm")},
        {folder.File("outside.sgm"),
         "File [" + folder.File("outside.sgm") + "] does not belong to a pipeline project."},
        {folder.File("generic/units/broken.sgm"),
         "Unable to load configuration " + folder.File("generic/units/broken.sgm.burn") + "."},
        {folder.File("generic/units/noparams.sgm"),
         "Unable to load configuration " + folder.File("generic/units/noparams.sgm.burn") + "."},
    };
    for (const Case& c : cases)
    {
        BurnerConfig config;
        BurnMessageList messages;
        EXPECT_FALSE(store.Load(c.path.c_str(), config, messages)) << c.path;
        // ASSERT rather than EXPECT, because back() on an empty list is undefined behaviour. The
        // last message is the one that sums up the failure; more detailed ones may come before it.
        ASSERT_FALSE(messages.empty()) << c.path;
        // A message shows the names in it as every name is shown.
        EXPECT_EQ(messages.back().text, "Warning: ConfigIO -- " + NameWithEscapes(c.text));
        EXPECT_EQ(messages.back().severity, 1u);
    }
    BurnerConfig config;
    BurnMessageList messages;
    // The loop has already checked that this load fails, so the result is not looked at. This run
    // is for the first message, which gives the cause behind the summary.
    store.Load(folder.File("generic/units/noparams.sgm").c_str(), config, messages);
    EXPECT_EQ(messages[0].text, "Warning: ConfigIO -- Unable to find 'burn_data' in '" +
                                    NameWithEscapes(folder.File("generic/units/noparams.sgm.burn")) + "'");
}

TEST_F(ConfigFixture, TargetMissingFromTheBaseIsAWarningThatFailsTheLoad)
{
    // Models is a known group but Phone is not among its targets in the base. The empty params
    // show that the target's name alone is enough to fail the load.
    folder.Write(
        "generic/units/jeep.sgm.burn",
        "burn_params = { { name = \"Models\", targets = { { target = \"Phone\", params = {} } } } }");
    BurnerConfig config;
    BurnMessageList messages;
    EXPECT_FALSE(store.Load(folder.File("generic/units/jeep.sgm").c_str(), config, messages));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].text,
              "Warning: ConfigIO -- '" + NameWithEscapes(folder.File("generic/units/jeep.sgm.burn")) +
                  "': Burn Params 'Models' does not have matching target 'Phone' in base burn_targets!");
    EXPECT_EQ(messages.back().text, "Warning: ConfigIO -- Unable to load configuration " +
                                        NameWithEscapes(folder.File("generic/units/jeep.sgm.burn")) + ".");
    // The store goes on serving other files.
    EXPECT_TRUE(store.Load(folder.File("generic/units/tank.sgm").c_str(), config, messages));
}

TEST_F(ConfigFixture, PairWithoutValueIsSkipped)
{
    // The pair {"lod"} has a name and no value. It is dropped with a warning while the pair after
    // it is still read, and the load succeeds.
    folder.Write("generic/units/jeep.sgm.burn", "burn_params = { { name = \"Models\", targets = { { target = "
                                                "\"PC\", params = { {\"lod\"}, {\"fresh\", \"y\"} } } } } }");
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(folder.File("generic/units/jeep.sgm").c_str(), config, messages));
    EXPECT_EQ(Param(config, "Models", "PC", "fresh").value, "y");
    // The skipped pair neither clears nor replaces the 3 inherited from units.
    EXPECT_EQ(Param(config, "Models", "PC", "lod").value, "3");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Warning: ConfigIO -- Invalid name/value pair in target 'PC' table is '1'.");
}

// Adds a scripted revision control server and a connection to it, for tests that save.
struct SaveFixture : ConfigFixture
{
    // Declared before rc because members are initialised in this order, and the server has to be
    // registered before a connection is made to its port.
    std::shared_ptr<p4::ScriptedServer> server = p4::ScriptedServer::Register(kPort);
    std::unique_ptr<RevControlAPI> rc{RevControlAPI::Create(kPort, RevisionControl_P4)};
    ~SaveFixture() override { p4::ScriptedServer::Unregister(kPort); }
};

// Changes tank's values and checks which of them reach the script, then reads the result back
// through a new store.
TEST_F(SaveFixture, SaveWritesOnlyWhatDiffersFromTheParent)
{
    const std::string tank = folder.File("generic/units/tank.sgm");
    const std::string script = tank + ".burn";
    server->AddDepotFile(script, kTank);
    // With the file in the depot and revision 1 held locally, the script is known to the server,
    // so saving opens it for "edit" and not for "add".
    server->SetHaveRevision(script, 1);
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(tank.c_str(), config, messages));
    const BurnerConfig::TargetID pc = config.GetTargetID("Models", "PC");
    // "YES" equals the parent's "yes" except for case, so it must not be written, even though the
    // flag passed says not inherited. What is saved is decided by comparing values.
    ASSERT_TRUE(config.SetParam({"compress", "YES", false}, pc));
    ASSERT_TRUE(config.SetParam({"lod", "4", false}, pc));
    ASSERT_TRUE(store.Save(rc.get(), 0, tank.c_str(), config));
    EXPECT_EQ(server->FindOpened(script)->action, "edit");
    const std::string text = folder.Read("generic/units/tank.sgm.burn");
    EXPECT_EQ(text.find("compress"), std::string::npos) << text;
    EXPECT_NE(text.find("\"lod\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"extra\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Textures"), std::string::npos) << text;

    ConfigLoad fresh;
    BurnerConfig again;
    ASSERT_TRUE(fresh.Load(tank.c_str(), again, messages));
    EXPECT_EQ(Param(again, "Models", "PC", "lod").value, "4");
    // The parent's own spelling "yes" comes back, which confirms that "YES" was not stored.
    EXPECT_EQ(Param(again, "Models", "PC", "compress").value, "yes");
    EXPECT_EQ(Param(again, "Models", "PC", "extra").value, "1");
}

// Only Textures, the second group of the config, differs from the parent. It must become the first
// entry of the written list: keeping its old place would leave a gap or need a key such as [2].
TEST_F(SaveFixture, GroupsAreNumberedFromOneWithoutGaps)
{
    const std::string jeep = folder.File("generic/units/jeep.sgm");
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(jeep.c_str(), config, messages));
    ASSERT_TRUE(config.SetParam({"format", "dxt5", false}, config.GetTargetID("Textures", "PC")));
    ASSERT_TRUE(store.Save(rc.get(), 0, jeep.c_str(), config));
    // No jeep.sgm.burn exists in the depot, so the new script is opened for add.
    EXPECT_EQ(server->FindOpened(jeep + ".burn")->action, "add");
    const std::string text = folder.Read("generic/units/jeep.sgm.burn");
    ConfigLoad fresh;
    BurnerConfig again;
    ASSERT_TRUE(fresh.Load(jeep.c_str(), again, messages)) << text;
    EXPECT_EQ(Param(again, "Textures", "PC", "format").value, "dxt5");
    EXPECT_EQ(text.find("Models"), std::string::npos) << text;
    EXPECT_EQ(text.find("["), std::string::npos) << "a bare list from 1, without keys: " << text;
    EXPECT_NE(text.find("\t{\r\n\t\tname = \"Textures\""), std::string::npos) << text;
}

// When nothing is left that differs from the parent, the script itself has to go. What happens on
// the server depends on the state the script was in before the save.
TEST_F(SaveFixture, AllInheritedSaveDeletesOrRevertsByStatus)
{
    const std::string tank = folder.File("generic/units/tank.sgm");
    const std::string script = tank + ".burn";
    // The four states the script can be in when the save starts.
    enum Setup
    {
        Synced,
        OpenedForEdit,
        OpenedForAdd,
        LocalOnly
    };
    struct Case
    {
        const char* what;
        Setup setup;
        const char* openedAfter; // null: not opened
    };
    const Case cases[] = {
        {"known and not opened: opened for delete", Synced, "delete"},
        {"opened for edit: reverted, then opened for delete", OpenedForEdit, "delete"},
        {"opened for add: reverted", OpenedForAdd, nullptr},
        {"unknown to the server: only the local file goes", LocalOnly, nullptr},
    };
    for (const Case& c : cases)
    {
        // A new server and connection for each case, so files opened in the case before do not
        // count in this one.
        server = p4::ScriptedServer::Register(kPort);
        rc.reset(RevControlAPI::Create(kPort, RevisionControl_P4));
        // Written again each time, because the save in the case before deleted it.
        folder.Write("generic/units/tank.sgm.burn", kTank);
        if (c.setup == Synced || c.setup == OpenedForEdit)
        {
            // Has to come before EditFile below, which opens a file the server already holds.
            server->AddDepotFile(script, kTank);
            server->SetHaveRevision(script, 1);
        }
        if (c.setup == OpenedForEdit)
        {
            ASSERT_TRUE(rc->EditFile(script.c_str(), 0));
        }
        if (c.setup == OpenedForAdd)
        {
            ASSERT_TRUE(rc->AddFile(script.c_str(), 0));
        }
        BurnerConfig config;
        BurnMessageList messages;
        ConfigLoad fresh;
        ASSERT_TRUE(fresh.Load(tank.c_str(), config, messages)) << c.what;
        const BurnerConfig::TargetID pc = config.GetTargetID("Models", "PC");
        // Setting compress back to "yes" and removing extra leaves nothing of tank's own, since
        // its LOD of 3 already equals the value of units.
        ASSERT_TRUE(config.SetParam({"compress", "yes", false}, pc));
        ASSERT_TRUE(config.RemoveParam("extra", pc));
        ASSERT_TRUE(fresh.Save(rc.get(), 0, tank.c_str(), config)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(script)) << c.what;
        // Null when the server has no such file open, which is the expected result for the add and
        // local-only cases.
        const p4::ScriptedServer::Opened* opened = server->FindOpened(script);
        if (c.openedAfter)
        {
            ASSERT_NE(opened, nullptr) << c.what;
            EXPECT_EQ(opened->action, c.openedAfter) << c.what;
        }
        else
            EXPECT_EQ(opened, nullptr) << c.what;
    }
}

// Nothing to write and no script to delete still counts as a successful save, and the server is
// not left with an opened file.
TEST_F(SaveFixture, UnchangedFileWithoutScriptWritesNothing)
{
    const std::string jeep = folder.File("generic/units/jeep.sgm");
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(jeep.c_str(), config, messages));
    ASSERT_TRUE(store.Save(rc.get(), 0, jeep.c_str(), config));
    EXPECT_FALSE(std::filesystem::exists(jeep + ".burn"));
    EXPECT_EQ(server->FindOpened(jeep + ".burn"), nullptr);
}

// With local revision control no server opens the script, so whether it can be written depends on
// the file's own permissions.
TEST_F(SaveFixture, LocalRevisionControlSavesPlainFiles)
{
    std::unique_ptr<RevControlAPI> local(RevControlAPI::Create("", RevisionControl_Local));
    const std::string tank = folder.File("generic/units/tank.sgm");
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(tank.c_str(), config, messages));
    // No script above tank sets extra, so this value has to be written. The "2" searched for at
    // the end can only be this one, as lod is 3 and left out.
    ASSERT_TRUE(config.SetParam({"extra", "2", false}, config.GetTargetID("Models", "PC")));
    chmod((tank + ".burn").c_str(), 0444);
    EXPECT_FALSE(store.Save(local.get(), 0, tank.c_str(), config)) << "a read-only script is not opened";
    chmod((tank + ".burn").c_str(), 0644);
    // The same config is saved again, so the refused save must have left it usable.
    EXPECT_TRUE(store.Save(local.get(), 0, tank.c_str(), config));
    EXPECT_NE(folder.Read("generic/units/tank.sgm.burn").find("\"2\""), std::string::npos);
}

// Passing the generic folder itself as the file to save makes generic/_default.burn the script to
// write. That must be refused, as every other script depends on it.
TEST_F(SaveFixture, BaseScriptIsNeverReplaced)
{
    BurnerConfig config;
    BurnMessageList messages;
    ASSERT_TRUE(store.Load(folder.File("generic/units/jeep.sgm").c_str(), config, messages));
    ChannelCapture burn('BURN');
    EXPECT_FALSE(store.Save(rc.get(), 0, generic.c_str(), config));
    EXPECT_TRUE(burn.Contains("Refusing to replace the base burn configuration " + NameWithEscapes(generic) +
                              "/_default.burn"));
    // Compared with the whole original text, so even a partial write would show.
    EXPECT_EQ(folder.Read("generic/_default.burn"), kBase);
    // A single name of 300 characters is longer than common file systems accept. The search must
    // report failure here, although units, directly above, does have a _default.burn.
    const std::string deep = folder.File("generic/units/") + std::string(300, 'd');
    std::string found;
    EXPECT_FALSE(ConfigLoad::FindConfigFile("_default.burn", deep.c_str(), generic.c_str(), found));
}

// The ages are 5 hours for tank's script, 3 for the base and 1 for units. The newest is in the
// middle of the chain, so looking at only the file's own script or only the base would give a
// wrong time.
TEST_F(ConfigFixture, NewestTimeIsTheLatestScriptOfTheChain)
{
    const std::string tank = folder.File("generic/units/tank.sgm");
    std::filesystem::last_write_time(tank + ".burn",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
    std::filesystem::last_write_time(folder.File("generic/_default.burn"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
    std::filesystem::last_write_time(folder.File("generic/units/_default.burn"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    u32 time = 0;
    ASSERT_TRUE(store.GetNewestTime(tank.c_str(), time));
    struct stat info;
    ASSERT_EQ(stat(folder.File("generic/units/_default.burn").c_str(), &info), 0);
    // Both sides are whole seconds, so the fraction a file system may keep does not matter.
    EXPECT_EQ(time, u32(info.st_mtime));
    EXPECT_FALSE(store.GetNewestTime(folder.File("nothing").c_str(), time));
}

// Uses BurnerConfig alone, with no pipeline or files. Names match in any letter case, and refused
// calls return false or an invalid ID.
TEST(BurnerConfig, TargetsAndParamsAreFoundWithoutRegardToCase)
{
    BurnerConfig config;
    EXPECT_TRUE(config.AddTargetGroup("Models", ".*"));
    EXPECT_FALSE(config.AddTargetGroup("MODELS", ".*"));
    EXPECT_FALSE(config.AddTargetGroup(nullptr, ".*"));
    EXPECT_TRUE(config.AddTarget("models", "PC", "pc", "plug"));
    EXPECT_FALSE(config.AddTarget("models", "pc", "pc", "plug"));
    EXPECT_FALSE(config.AddTarget("models", "", "pc", "plug"));
    EXPECT_FALSE(config.AddTarget("nothing", "X", "x", "plug"));
    const BurnerConfig::TargetID id = config.GetTargetID("MODELS", "pc");
    // The ID is made of positions counted from 0; the refused duplicates above took none.
    EXPECT_EQ(id, (BurnerConfig::TargetID{0, 0}));
    EXPECT_EQ(config.GetTargetID(1, "Models"), BurnerConfig::TargetID::InvalidID);
    EXPECT_STREQ(config.GetTargetGroupName(id), "Models");
    EXPECT_EQ(config.GetTargetName(BurnerConfig::TargetID::InvalidID), nullptr);
    EXPECT_TRUE(config.IsGroupInherited("Models")) << "a target without parameters is inherited";
    EXPECT_TRUE(config.AddTargetGroup("Empty", ".*"));
    // Unlike a target without parameters, a group without targets does not count as inherited.
    EXPECT_FALSE(config.IsGroupInherited("Empty")) << "a group without targets";
    EXPECT_TRUE(config.IsTargetInherited(id));
    EXPECT_TRUE(config.SetParam({"Lod", "High", true}, id));
    // "HIGH" equals the stored "High" apart from case, so the text stays and only the flag
    // changes, from true to false.
    EXPECT_TRUE(config.SetParam({"lod", "HIGH", false}, id));
    BurnerConfig::Param param;
    ASSERT_TRUE(config.FindParam("LOD", id, param));
    EXPECT_EQ(param.value, "High") << "an equal value keeps its letter case";
    EXPECT_FALSE(param.inherited);
    // "low" replaces "High", and the flag becomes false even though true is passed.
    EXPECT_TRUE(config.SetParam({"lod", "low", true}, id));
    ASSERT_TRUE(config.GetParam(0, id, param));
    EXPECT_EQ(param.value, "low");
    EXPECT_FALSE(param.inherited) << "a different value is never inherited";
    // Setting the same name three times left one parameter, so index 1 is already past the end.
    EXPECT_FALSE(config.GetParam(1, id, param));
    EXPECT_TRUE(config.RemoveParam("LOD", id));
    EXPECT_FALSE(config.RemoveParam("LOD", id));
    EXPECT_FALSE(config.SetParam(param, BurnerConfig::TargetID::InvalidID));
    // Created just before the call, so the count covers only GetGroupName. The config holds two
    // groups, at 0 and 1; asking for 3 must return null and assert once.
    test::AssertCapture asserts;
    EXPECT_EQ(config.GetGroupName(3), nullptr);
    EXPECT_EQ(asserts.Count(), 1u);
}
} // namespace
