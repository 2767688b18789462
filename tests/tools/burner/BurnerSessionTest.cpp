// Burn sessions against the burner program: burns that write final files, progress and results,
// every way the burner can fail, one session at a time, polling, and the private module copies.
#include "anim/RenderModel.h"
#include "core/CrashHandler.h"
#include "core/NameShown.h"
#include "core/ProcessInfo.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/NameEnding.h"
#include "model/ModelTestSupport.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/PatternLoad.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/ShaderLoadFinal.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadFinal.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerLeftovers.h"
#include "pipeline/BurnerSpawn.h"
#include "pipeline/Pipeline.h"
#include "platform/Leftovers.h"
#include "platform/NamedPipe.h"
#include "platform/RunOptions.h"
#include "renderer/Interface.h"
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/GroupEnding.h"
#include "support/NotAFile.h"
#include "support/ProgramFolder.h"
#include "support/ScopedChild.h"
#include "support/ScopedRunOptions.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/UnhurriedBurner.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
bool Has(const BurnMessageList& messages, const std::string& text)
{
    for (const BurnMessage& message : messages)
        if (message.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Whether a message holds the text as messages show it, its names escaped (NameWithEscapes).
bool Says(const BurnMessageList& messages, const std::string& text)
{
    return Has(messages, NameWithEscapes(text));
}

// The messages said one after another ("\r\n" between them), each as messages show it.
std::string ShownMessages(const std::string& said)
{
    return LinesWithEscapes(said, "\r\n");
}

std::string All(const BurnMessageList& messages)
{
    std::string text;
    Burner::WriteMessages(messages, text);
    return text;
}

size_t FilesIn(const std::string& folder)
{
    std::error_code ec;
    size_t count = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

// The burner a session started, as the burner's test build reported its start into the file
// `report` (ES_BURNER_STARTED): the file is there from the burner's start on, however short its
// life; pid 0 while it is not.
struct BurnerProcess
{
    pid_t pid = 0;
    std::string commandLine;
    std::string pipeName;
};

BurnerProcess StartedBurner(const std::string& report)
{
    BurnerProcess found;
    const std::string text = test::ReadProcessFile(report);
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return found;
    found.pid = pid_t(std::atoi(text.substr(0, end).c_str()));
    found.commandLine = text.substr(end + 1);
    const size_t at = found.commandLine.find("BurnerPipe-");
    if (at != std::string::npos)
        found.pipeName = found.commandLine.substr(at, found.commandLine.find('\0', at) - at);
    return found;
}

struct BurnerSessionTest : ::testing::Test
{
    BurnerSessionTest() = default;
    // The tree under `parent`, for a test whose verdict must not hang on how TMPDIR is named.
    explicit BurnerSessionTest(const std::string& parent) : temp(parent) {}

    test::TempFolder temp;
    // The copies of the burner, which run, and a host's own burner: where programs may run.
    test::ProgramFolder programs;
    std::string burnerFolder, copyFolder, generic, final;
    std::string startReport; // where the burner reports its start
    Pipeline::Mapper genericAlias;
    // What the set-up started, each ended by the tear-down alone: a set-up that failed on its way
    // leaves nothing to end of what it never reached.
    bool pipelineUp = false, burnerUp = false, deviceUp = false, warehouseUp = false, mapped = false;

    void SetUp() override
    {
        ASSERT_FALSE(temp.Path().empty()) << "no folder for the test's tree";
        temp.Write("pipeline.ini", "[project:Main]\nDescription=x\nDataSource=src\nDataSourceShared=shared\n"
                                   "DataBurn=burn\nDataIntermediate=interm\nDataGeneric=generic\n"
                                   "DataFinal=final\nDataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\n"
                                   "Parent=\n");
        burnerFolder = temp.File("network");
        ASSERT_FALSE(programs.Path().empty()) << programs.WhyNot();
        copyFolder = programs.File("copies");
        generic = temp.File("generic");
        final = temp.File("final");
        fs::create_directories(burnerFolder);
        fs::create_directories(generic + "/units");
        fs::create_directories(generic + "/models");
        fs::create_directories(final);
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, burnerFolder + "/BurnerImp.exe"), "");
        ASSERT_EQ(Pipeline::Initialise(temp.File("host").c_str()), 0);
        pipelineUp = true;
        BurnerSpawn::SetCopyFolder(copyFolder.c_str());
        test::UnhurryBurnerWaits();
        BurnerSpawn::SetDebuggerCheck([] { return false; });
        unsetenv("ES_BURNER_FAIL");
        startReport = temp.File("burner-started");
        setenv("ES_BURNER_STARTED", startReport.c_str(), 1);
        ASSERT_TRUE(burnerUp = Burner::Create(burnerFolder.c_str()));
        sp::DeviceInfo device;
        device.m_name = "Null";
        ASSERT_TRUE(deviceUp = sp::Interface::CreateDevice(device));
        Inv::Warehouse::Initialize();
        warehouseUp = true;
        genericAlias = Pipeline::Instance().CreateMapper("Main", Pipeline::DataGeneric, true);
        genericAlias.Map();
        mapped = true;
    }
    void TearDown() override
    {
        if (mapped)
        {
            // A test that changes the mapping puts it back, so that the tear-down meets no assertion.
            test::AssertCapture asserts;
            genericAlias.Unmap();
            EXPECT_EQ(asserts.Count(), 0u) << "the generic alias was not mapped at the test's end";
        }
        BurnerSpawn::CloseSession();
        test::RestoreBurnerWaits();
        if (warehouseUp)
            Inv::Warehouse::Shutdown();
        if (deviceUp)
            sp::Interface::DestroyDevice();
        if (burnerUp)
            Burner::Destroy();
        BurnerSpawn::SetCopyFolder(nullptr);
        BurnerSpawn::SetDebuggerCheck(nullptr);
        BurnerSpawn::ResetLocalBurnerChoice();
        dbSetExecutableFolderOverride(nullptr);
        unsetenv("ES_BURNER_FAIL");
        unsetenv("ES_BURNER_STARTED");
        unsetenv("ES_BURNER_SILENT");
        unsetenv("ES_BURNER_SAYS");
        if (pipelineUp)
            Pipeline::Shutdown();
    }

    // In a forked child: burns the units folder, says its messages on stderr as a tool says them, and
    // ends the child (it is not to end so).
    [[noreturn]] void BurnUnitsAndEnd()
    {
        BurnMessageList messages;
        u32 result = 0;
        Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages);
        std::string said;
        Burner::WriteMessages(messages, said);
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, said.data(), said.size());
        _exit(2);
    }

    // A burn whose burner never connects, while watch runs on another thread until it ends.
    BurnMessageList BurnWithSilentBurner(u32 timeoutMs,
                                         const std::function<void(const std::atomic<bool>&)>& watch)
    {
        setenv("ES_BURNER_FAIL", "noconnect", 1);
        fs::remove(startReport);
        BurnerSpawn::SetConnectTimeoutMs(timeoutMs);
        std::atomic<bool> stop{false};
        std::thread watcher([&] { watch(stop); });
        BurnMessageList messages;
        u32 result = 0;
        EXPECT_FALSE(Burner::Instance()->BurnFile(0, generic.c_str(), false, false, result, messages));
        stop = true;
        watcher.join();
        return messages;
    }

    // Ends the session of a burner that never connects, once the test has seen what it came for: a
    // process of the test's own connects to the session's pipe and is refused, which ends the session
    // at once, so the session's limit only bounds a failing run, whatever the machine's load.
    static bool EndTheSession(const BurnerProcess& burner, std::unique_ptr<NamedPipe>& intruder)
    {
        auto pipe = std::make_unique<NamedPipe>(burner.pipeName.c_str(), NamedPipe::Mode_Client);
        if (pipe->Open() && pipe->Connect())
            intruder = std::move(pipe);
        return intruder != nullptr;
    }

    // What one burn of the units folder left: its messages and the burner process it started.
    struct WatchedBurn
    {
        bool burned = false;
        u32 result = 0;
        BurnMessageList messages;
        BurnerProcess burner;
    };
    WatchedBurn BurnWatchingTheBurner(const char* failMode)
    {
        setenv("ES_BURNER_FAIL", failMode, 1);
        fs::remove(startReport);
        WatchedBurn burn;
        burn.burned = Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, burn.result,
                                                   burn.messages);
        burn.burner = StartedBurner(startReport);
        unsetenv("ES_BURNER_FAIL");
        return burn;
    }
    // Nothing of an ended session is left: no burner process, module copy or socket folder.
    void ExpectNothingLeft(const WatchedBurn& burn, const char* what)
    {
        ASSERT_NE(burn.burner.pid, 0) << what << ": the burner was never seen";
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(burn.burner.pid))) << what;
        EXPECT_EQ(FilesIn(copyFolder), 0u) << what;
        const std::string socketFolder = NamedPipe::GetSocketFolder(burn.burner.pipeName.c_str());
        ASSERT_FALSE(socketFolder.empty()) << what;
        EXPECT_FALSE(fs::exists(socketFolder)) << what << ": " << socketFolder;
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen()) << what;
    }

    // units/grass.vtx and units/skin.vsh (with its texture) in their tools form.
    void WriteTextureAndShader()
    {
        Inventory::Ref<Texture> grass = test::MakeTexture("units/grass", 0xFF20A040u);
        ASSERT_TRUE(TextureLoadGeneric::Save("GENERIC:units\\grass.vtx", *grass.Get()));
        Inventory::Ref<Texture> skinTexture = test::MakeTexture("skin_tex", 0xFF804020u);
        Inventory::Ref<Shader> skin = test::MakeShader("units/skin", skinTexture, Inventory::Ref<Texture>());
        ASSERT_TRUE(ShaderLoadGeneric::Save("units/skin", *skin.Get()));
    }

    void WriteModel(const char* name, bool sharedPaint = false)
    {
        auto model = std::make_unique<RenderModel>();
        model->SetName(name);
        model->SetSkeleton(test::MakeSkeleton(
            {{"root", Bone::InvalidIndex, Math::Vector3f(0, 0, 0)}, {"arm", 0, Math::Vector3f(1, 0, 0)}}));
        Inventory::Ref<Texture> texture =
            test::MakeTexture((std::string(name) + "_tex").c_str(), 0xFF0000FFu);
        Inventory::Ref<Shader> paint =
            test::MakeShader((std::string(name) + "_paint").c_str(), texture, Inventory::Ref<Texture>());
        if (sharedPaint)
        {
            // A shared shader lives in its own generic file; the model names it.
            ASSERT_TRUE(ShaderLoadGeneric::Save((std::string(name) + "_paint").c_str(), *paint.Get()));
            paint.Get()->SetShared(true);
        }
        Inventory::Ref<ra::Mesh> mesh = test::MakeMesh((std::string(name) + "_body").c_str(), {paint}, {});
        auto* group = new ra::MeshGroup;
        group->SetSkeleton(model->GetSkeleton());
        group->SetMeshCount(1);
        group->SetMeshName(0, ra::MakeName((std::string(name) + "_body").c_str()));
        group->SetMesh(0, mesh);
        group->SetMeshBoneIndex(0, 1);
        group->SetBoundVolume(mesh.Get()->GetBoundVolume());
        model->SetMeshGroup(group);
        model->SetAnimList(new AnimListGeneric(*model));
        ASSERT_TRUE(RenderModelLoadGeneric::Save((std::string("GENERIC:") + name + ".sgm").c_str(), *model));
    }
};

TEST_F(BurnerSessionTest, FolderOfTexturesAndShadersBurnsToFinalFiles)
{
    WriteTextureAndShader();
    BurnMessageList messages;
    u32 result = 99;
    ASSERT_TRUE(
        Burner::Instance()->BurnFile(12, (generic + "/units").c_str(), false, false, result, messages))
        << All(messages);
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(Has(messages, "Burner -- Burned texture 'units/grass.vtx'")) << All(messages);
    EXPECT_TRUE(Has(messages, "Burner -- Burned shader 'units/skin.vsh'")) << All(messages);
    EXPECT_TRUE(Has(messages, "Burner -- 2 file(s) burned, 0 failed")) << All(messages);
    EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    EXPECT_EQ(FilesIn(copyFolder), 0u) << "the module copy is deleted";

    Pipeline::Mapper data = Pipeline::Instance().CreateMapper("Main", Pipeline::DataFinal, true);
    data.Map();
    std::unique_ptr<Texture> grass(TextureLoadFinal::Load("DATA:units\\grass.vtx", false));
    ASSERT_NE(grass, nullptr);
    EXPECT_STREQ(grass->GetName(), "units/grass");
    Inv::Warehouse::Instance()->PushFrame("final");
    std::unique_ptr<Shader> skin(ShaderLoadFinal::LoadSharedShader("units/skin", false));
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetName(), ra::MakeName("units/skin"));
    ASSERT_TRUE(skin->GetChannelTexture(0).IsValid());
    skin.reset();
    Inv::Warehouse::Instance()->PopFrame();
    data.Unmap();
    std::ifstream file(final + "/units/grass.vtx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("HEAD"), std::string::npos) << "the final form";
}

// Generic models burn into final model files that the game's reader loads.
TEST_F(BurnerSessionTest, FolderOfTwoGenericModelsBurnsToFinalModels)
{
    WriteModel("models/alpha");
    WriteModel("models/beta");
    BurnMessageList messages;
    u32 result = 99;
    EXPECT_TRUE(Burner::Instance()->Burn(3, (generic + "/models/").c_str(), ".*\\.sgm$", false, false, false,
                                         true, result, messages))
        << All(messages);
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(Has(messages, "Burned model 'models/alpha.sgm'")) << All(messages);
    EXPECT_TRUE(Has(messages, "Burned model 'models/beta.sgm'")) << All(messages);
    EXPECT_FALSE(Has(messages, "Unable to read the generic model")) << All(messages);
    EXPECT_TRUE(Has(messages, "2 file(s) burned, 0 failed")) << All(messages);
    EXPECT_FALSE(BurnerSpawn::IsSessionOpen());

    Pipeline::Mapper data = Pipeline::Instance().CreateMapper("Main", Pipeline::DataFinal, true);
    data.Map();
    Inv::Warehouse::Instance()->PushFrame("final");
    {
        std::unique_ptr<RenderModel> alpha(RenderModelLoadFinal::Load("models\\alpha"));
        ASSERT_NE(alpha, nullptr);
        EXPECT_STREQ(alpha->GetName(), "models/alpha");
        ASSERT_EQ(alpha->GetMeshGroup()->GetMeshCount(), 1u);
        EXPECT_EQ(alpha->GetSkeleton()->GetBoneCount(), 2u);
    }
    Inv::Warehouse::Instance()->PopFrame();
    data.Unmap();
}

// A generic model with nothing before its extension (as a merge into an empty unit name once wrote)
// is burned as the model it is, into the final file the burner names for it: every part of the
// burn reads a name's extension alike.
TEST_F(BurnerSessionTest, AGenericModelWithNothingBeforeItsExtensionBurnsAsAModel)
{
    WriteModel("models/");
    BurnMessageList messages;
    u32 result = 99;
    EXPECT_TRUE(Burner::Instance()->Burn(3, (generic + "/models/").c_str(), ".*", false, false, false, true,
                                         result, messages))
        << All(messages);
    EXPECT_EQ(result, 1u) << All(messages);
    EXPECT_TRUE(Has(messages, "Burned model 'models/.sgm'")) << All(messages);
    EXPECT_FALSE(Has(messages, "team pattern")) << All(messages);
    const std::string target = Burner::FinalFileOf(generic + "/models/.sgm", PatternLoad::GetExtension());
    EXPECT_EQ(target, final + "/models/.svm");
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
}

// The shipped burner holds no switch that makes it fail on purpose (its test build does, for the
// tests above): the variables a test build reads change nothing.
TEST_F(BurnerSessionTest, NoVariableOfTheEnvironmentMakesTheShippedBurnerFail)
{
    ASSERT_EQ(test::PlaceProgram(ES_SHIPPED_BURNER_TOOL, burnerFolder + "/BurnerImp.exe"), "");
    WriteModel("models/alpha");
    setenv("ES_BURNER_FAIL", "errorburn", 1);
    setenv("ES_WHOLE_WRITE_FAULT", "full", 1);
    setenv(test::kCallFaultVariable, test::CallFaultText(test::FailedCalls::FileWrites, ENOSPC).c_str(), 1);
    BurnMessageList messages;
    u32 result = 99;
    const bool burned = Burner::Instance()->Burn(3, (generic + "/models/").c_str(), ".*\\.sgm$", false, false,
                                                 false, true, result, messages);
    unsetenv("ES_WHOLE_WRITE_FAULT");
    unsetenv(test::kCallFaultVariable);
    EXPECT_TRUE(burned) << All(messages);
    EXPECT_TRUE(Has(messages, "1 file(s) burned, 0 failed")) << All(messages);
    EXPECT_TRUE(fs::is_regular_file(final + "/models/alpha.svm"));
}

// A pattern names whole file names spelt as they are; sources that would write one final file are
// refused, naming both, whichever of them the request names, and nothing is burned.
TEST_F(BurnerSessionTest, PatternsNameWholeNamesAndOneTargetHasOneSource)
{
    WriteModel("units/arm");
    fs::copy_file(generic + "/units/arm.sgm", generic + "/units/bigarm.sgm");
    BurnMessageList messages;
    u32 result = 0;
    ASSERT_TRUE(
        Burner::Instance()->BurnFile(0, (generic + "/units/arm.sgm").c_str(), false, false, result, messages))
        << All(messages);
    EXPECT_EQ(result, 1u) << All(messages);
    EXPECT_TRUE(Has(messages, "Burned model 'units/arm.sgm'")) << All(messages);
    EXPECT_FALSE(Has(messages, "bigarm")) << All(messages);
    EXPECT_FALSE(Has(messages, "Arm.sgm")) << All(messages);
    EXPECT_FALSE(fs::exists(final + "/units/bigarm.svm"));
    // The same file named twice is one source.
    messages.clear();
    EXPECT_TRUE(Burner::Instance()->BurnFileList(
        0, {generic + "/units/arm.sgm", generic + "/units/../units/arm.sgm"}, result, messages, false))
        << All(messages);
    EXPECT_EQ(result, 1u);

    fs::remove(final + "/units/arm.svm");
    fs::copy_file(generic + "/units/arm.sgm", generic + "/units/Arm.sgm");
    const std::string clash = "Error: Burner -- '" + generic + "/units/Arm.sgm' and '" + generic +
                              "/units/arm.sgm' would both write '" + final +
                              "/units/arm.svm'; nothing was burned";
    const std::vector<std::pair<std::string, std::function<bool(BurnMessageList&)>>> burns = {
        {"one of them",
         [&](BurnMessageList& list)
         {
             return Burner::Instance()->BurnFile(0, (generic + "/units/arm.sgm").c_str(), false, false,
                                                 result, list);
         }},
        {"the folder",
         [&](BurnMessageList& list) {
             return Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, list);
         }},
        {"a wildcard",
         [&](BurnMessageList& list) {
             return Burner::Instance()->BurnFile(0, (generic + "/units/*.sgm").c_str(), false, false, result,
                                                 list);
         }},
        {"a file list",
         [&](BurnMessageList& list)
         {
             return Burner::Instance()->BurnFileList(
                 0, {generic + "/units/arm.sgm", generic + "/units/Arm.sgm"}, result, list, false);
         }},
    };
    for (const auto& [what, burn] : burns)
    {
        BurnMessageList list;
        EXPECT_FALSE(burn(list)) << what;
        EXPECT_TRUE(Says(list, clash)) << what << ":\n" << All(list);
        EXPECT_EQ(FilesIn(final + "/units"), 0u) << what;
    }
}

// A listed name, or a folder in it, that ends in a line end or white space is burned only where it
// stands on disk so spelt; else that file is not burned, naming what ends it, and nothing is made.
TEST_F(BurnerSessionTest, AListedNameEndingInALineEndOrWhiteSpaceIsBurnedOnlyWhereItStands)
{
    WriteModel("units/arm");
    const struct
    {
        char ending;
        const char* says;
    } endings[] = {{'\r', "a carriage return"}, {'\n', "a line feed"}, {'\t', "a tab"}, {' ', "a space"}};
    for (const auto& ending : endings)
        for (const bool inFolder : {false, true})
            for (const bool stands : {false, true})
            {
                const std::string folder =
                    generic + "/units" + (inFolder ? std::string(1, ending.ending) : "");
                const std::string name =
                    folder + "/arm.sgm" + (inFolder ? "" : std::string(1, ending.ending));
                SCOPED_TRACE(std::string(ending.says) + (inFolder ? " in a folder" : " at the end") +
                             (stands ? ", standing" : ", not standing"));
                if (stands)
                {
                    fs::create_directories(folder);
                    fs::copy_file(generic + "/units/arm.sgm", name, fs::copy_options::overwrite_existing);
                }
                BurnMessageList messages;
                u32 result = 0;
                const bool burned = Burner::Instance()->BurnFileList(0, {name}, result, messages, false);
                const bool refused = Has(messages, std::string(inFolder ? " in the name '" : "the name '") +
                                                       NameWithEscapes(generic + "/units")) &&
                                     Has(messages, std::string("' ends in ") + ending.says);
                if (!stands)
                {
                    EXPECT_FALSE(burned && result != 0) << All(messages);
                    EXPECT_TRUE(refused) << All(messages);
                    EXPECT_TRUE(Has(messages, "0 file(s) burned, 1 failed")) << All(messages);
                    EXPECT_EQ(FilesIn(final), 0u);
                }
                else
                {
                    EXPECT_FALSE(refused) << All(messages);
                    // In a folder that ends so it burns; a file that ends so is no kind the burner knows.
                    if (inFolder)
                    {
                        EXPECT_TRUE(fs::is_regular_file(final + "/units" + ending.ending + "/arm.svm"))
                            << All(messages);
                    }
                }
                fs::remove_all(inFolder ? folder : name);
                fs::remove_all(final);
                fs::create_directories(final);
            }
}

// A byte-order mark that starts a part of a listed name (the first line of a list saved by a
// Windows editor) draws as nothing: the name that is not there is shown with it escaped.
TEST_F(BurnerSessionTest, AByteOrderMarkStartingAPartOfAListedNameIsShownEscaped)
{
    WriteModel("units/arm");
    const std::string mark = "\xEF\xBB\xBF";
    const std::pair<std::string, std::string> cases[] = {
        {generic + "/" + mark + "units/arm.sgm", NameWithEscapes(generic) + "/\\uFEFFunits/arm.sgm"},
        {generic + "/units/" + mark + "arm.sgm", NameWithEscapes(generic) + "/units/\\uFEFFarm.sgm"},
    };
    for (const auto& [name, shown] : cases)
    {
        BurnMessageList messages;
        u32 result = 0;
        Burner::Instance()->BurnFileList(0, {name}, result, messages, false);
        EXPECT_TRUE(Has(messages, "Nothing to burn: no such file '" + shown + "'")) << All(messages);
        EXPECT_FALSE(Has(messages, mark)) << All(messages);
    }
}

// Every message names the files burned and what they hold (a shared shader a model names) shown
// escaped, each on its one line.
TEST_F(BurnerSessionTest, NamesOfTheFilesAndOfWhatTheyHoldAreShownEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const std::string unit = "units/" + hostile.name;
        // A ':' names an alias: a model so named is written under another name, and its file renamed
        // to it on disk, which the burn refuses by name.
        const bool alias = hostile.name.find(':') != std::string::npos;
        const std::string written = alias ? "units/forged" : unit;
        WriteModel(written.c_str(), true);
        if (alias)
            fs::rename(generic + "/" + written + ".sgm", generic + "/" + unit + ".sgm");
        // The shared shader the model names is gone: the burn says which.
        fs::remove(generic + "/" + written + "_paint.vsh");
        BurnMessageList messages;
        u32 result = 0;
        EXPECT_NE(Burner::Instance()->BurnFile(0, (generic + "/" + unit + ".sgm").c_str(), false, false,
                                               result, messages),
                  alias)
            << hostile.what << "\n"
            << All(messages);
        Burner::Instance()->BurnFileList(0, {generic + "/" + unit + "-gone.sgm"}, result, messages, false);
        for (const BurnMessage& message : messages)
            EXPECT_TRUE(test::ShownSafely(message.text) && message.text.find('\n') == std::string::npos)
                << hostile.what << ": " << NameWithEscapes(message.text);
        const std::string shown = "units/" + hostile.shown;
        const std::vector<std::string> burned = {
            "Burned model '" + shown + ".sgm' into '" + NameWithEscapes(final) + "/" + shown + ".svm'",
            "Model '" + shown + ".sgm' needs the shared shader '" + shown + "_paint'"};
        const std::vector<std::string> refused = {
            "Not burned '" + shown + ".sgm': a ':' in a name under the generic folder would name an alias"};
        std::vector<std::string> expected = alias ? refused : burned;
        expected.push_back("Nothing to burn: no such file '" + NameWithEscapes(generic) + "/" + shown +
                           "-gone.sgm'");
        for (const std::string& said : expected)
            EXPECT_TRUE(Has(messages, said)) << hostile.what << ": " << said << "\nin\n"
                                             << NameWithEscapes(All(messages));
    }
}

// What the burner says is shown escaped whatever it holds: no word of a peer is taken as it is.
TEST_F(BurnerSessionTest, ThePeersWordsAreShownEscaped)
{
    WriteModel("units/arm");
    for (const test::HostileName& hostile : test::HostileNames())
    {
        setenv("ES_BURNER_FAIL", "says", 1);
        setenv("ES_BURNER_SAYS", ("Error: Burner -- " + hostile.name).c_str(), 1);
        BurnMessageList messages;
        u32 result = 0;
        EXPECT_FALSE(
            Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages));
        EXPECT_TRUE(Has(messages, "Error: Burner -- " + hostile.shown)) << hostile.what << "\n"
                                                                        << NameWithEscapes(All(messages));
        for (const BurnMessage& message : messages)
            EXPECT_TRUE(test::ShownSafely(message.text) && message.text.find('\n') == std::string::npos)
                << hostile.what << ": " << NameWithEscapes(message.text);
    }
}

// The burner starts as every tool does: a shared shader that a generic model names loads from its
// own generic file instead of the placeholder.
TEST_F(BurnerSessionTest, SharedShaderOfAGenericModelLoadsFromItsGenericFile)
{
    WriteModel("units/tank", true);
    ASSERT_TRUE(fs::exists(generic + "/units/tank_paint.vsh"));
    // The burner writes its notes to the standard error it shares with the host.
    const std::string notes = temp.File("burner.notes");
    fflush(stderr);
    test::Descriptor saved(dup(2));
    test::Descriptor file(open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    dup2(file.Get(), 2);
    file.Close();
    BurnMessageList messages;
    u32 result = 0;
    const bool burned = Burner::Instance()->BurnFile(0, (generic + "/units/tank.sgm").c_str(), false, false,
                                                     result, messages);
    fflush(stderr);
    dup2(saved.Get(), 2);
    saved.Close();
    ASSERT_TRUE(burned) << All(messages);
    EXPECT_TRUE(Has(messages, "Burned model 'units/tank.sgm'")) << All(messages);
    EXPECT_FALSE(Has(messages, "needs the shared shader")) << All(messages);
    std::ifstream in(notes);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Unable to load 'Shader' resource"), std::string::npos) << text;
}

// A final folder that is not there yet is made, with a warning that names its key and the folder
// (a misspelt DataFinal shows), and every burned file names the final file it became.
TEST_F(BurnerSessionTest, AMissingFinalFolderIsMadeSayingSoAndEachLineNamesItsFinalFile)
{
    WriteModel("models/alpha");
    WriteTextureAndShader();
    fs::remove_all(final);
    const std::string made =
        "Warning: Burner -- The final folder (DataFinal) of project 'main' did not exist: made '" +
        NameWithEscapes(final) + "'";
    BurnMessageList messages;
    u32 result = 0;
    ASSERT_TRUE(Burner::Instance()->BurnFileList(
        0, {generic + "/models/alpha.sgm", generic + "/units/grass.vtx", generic + "/units/skin.vsh"}, result,
        messages, false))
        << All(messages);
    EXPECT_EQ(result, 3u);
    EXPECT_TRUE(Has(messages, made)) << All(messages);
    for (const char* line : {"Burned model 'models/alpha.sgm' into '%s/models/alpha.svm'",
                             "Burned texture 'units/grass.vtx' into '%s/units/grass.vtx'",
                             "Burned shader 'units/skin.vsh' into '%s/units/skin.vsh'"})
    {
        std::string text = line;
        text.replace(text.find("%s"), 2, NameWithEscapes(final));
        EXPECT_TRUE(Has(messages, text)) << All(messages);
    }
    EXPECT_TRUE(fs::is_regular_file(final + "/models/alpha.svm"));
    // Once made, it is not said again.
    messages.clear();
    ASSERT_TRUE(Burner::Instance()->BurnFile(0, (generic + "/models/alpha.sgm").c_str(), false, false, result,
                                             messages))
        << All(messages);
    EXPECT_FALSE(Has(messages, "did not exist")) << All(messages);
}

// A burn that writes nothing leaves no folder it made for it: neither a final folder that was not
// there nor the subfolder of a file that failed; a folder something was burned into stays.
TEST_F(BurnerSessionTest, FoldersMadeForABurnThatWroteNothingGoAgain)
{
    test::WriteFile(generic + "/models/bad.sgm", "not a model");
    WriteModel("units/tank");
    const struct
    {
        const char* what;
        bool finalThere;
        std::vector<std::string> files;
        std::set<std::string> left; // under the final folder, when it is there after the burn
    } cases[] = {
        {"no final folder", false, {generic + "/models/bad.sgm"}, {}},
        {"a final folder", true, {generic + "/models/bad.sgm"}, {""}},
        {"no final folder, a file burned",
         false,
         {generic + "/models/bad.sgm", generic + "/units/tank.sgm"},
         {"", "/units", "/units/tank.svm"}},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(final);
        if (c.finalThere)
            fs::create_directories(final);
        BurnMessageList messages;
        u32 result = 0;
        EXPECT_FALSE(Burner::Instance()->BurnFileList(0, c.files, result, messages, false)) << c.what;
        EXPECT_TRUE(Has(messages, "Error: Burner -- Unable to read the generic model 'models/bad.sgm'"))
            << c.what << "\n"
            << All(messages);
        std::set<std::string> left;
        if (fs::exists(final))
            left.insert("");
        std::error_code ec;
        for (fs::recursive_directory_iterator it(final, ec), end; !ec && it != end; it.increment(ec))
            left.insert(it->path().string().substr(final.size()));
        EXPECT_EQ(left, c.left) << c.what;
    }
}

// A model whose shared shader's generic file does not load still burns: its final file names the
// shader alone, as it would with the file there. The burn says which shader, where it was looked
// for, and what the game will draw.
TEST_F(BurnerSessionTest, AModelWhoseSharedShaderIsMissingSaysWhichAndWhere)
{
    WriteModel("units/tank", true);
    const std::string shaderFile = generic + "/units/tank_paint.vsh";
    const std::string finalShader = final + "/units/tank_paint.vsh";
    const std::string needs =
        "Warning: Burner -- Model 'units/tank.sgm' needs the shared shader 'units/tank_paint', ";
    const struct
    {
        const char* what;
        std::function<void()> prepare;
        std::string said;
    } cases[] = {
        {"gone, never burned", [&] { fs::remove(shaderFile); },
         needs + "whose generic file 'units/tank_paint.vsh' is in no generic folder (looked in '" + generic +
             "'); the final model names it, and the game draws it with the placeholder until the shader is "
             "burned into '" +
             finalShader + "'"},
        {"unreadable, burned before",
         [&]
         {
             temp.Write("final/units/tank_paint.vsh", "burned before");
             temp.Write("generic/units/tank_paint.vsh", "not a shader");
         },
         needs + "whose generic file 'units/tank_paint.vsh' in '" + generic +
             "' could not be read; the final model names it, and the game loads the final '" + finalShader +
             "' burned before"},
    };
    for (const auto& c : cases)
    {
        c.prepare();
        BurnMessageList messages;
        u32 result = 0;
        EXPECT_TRUE(Burner::Instance()->BurnFile(0, (generic + "/units/tank.sgm").c_str(), false, false,
                                                 result, messages))
            << c.what << ":\n"
            << All(messages);
        EXPECT_EQ(result, 1u) << c.what;
        EXPECT_TRUE(Says(messages, c.said)) << c.what << ":\n" << All(messages);
        EXPECT_TRUE(Has(messages, "1 file(s) burned, 0 failed")) << c.what << ":\n" << All(messages);
    }
}

// A folder's burn passes the merge logs and burn configurations beside the models without a word,
// whatever their names hold before the extension (nothing, in any case of its letters), names the
// other files it passes in one line, and says that the subfolders its pattern matched are not
// burned.
TEST_F(BurnerSessionTest, AFolderBurnIsQuietAboutLogsAndSaysSubfoldersAreNotBurned)
{
    WriteModel("models/alpha");
    WriteModel("models/beta");
    for (const char* file : {"models/alpha.log", "models/beta.log", "models/_default.burn", "models/.log",
                             "models/.Burn", "models/gamma.LOG", "models/notes.txt", "models/readme.txt"})
        temp.Write(std::string("generic/") + file, "x");
    BurnMessageList messages;
    u32 result = 0;
    ASSERT_TRUE(
        Burner::Instance()->BurnFile(0, (generic + "/models").c_str(), false, false, result, messages))
        << All(messages);
    EXPECT_EQ(result, 2u);
    EXPECT_FALSE(Has(messages, ".log")) << All(messages);
    EXPECT_FALSE(Has(messages, ".burn")) << All(messages);
    EXPECT_TRUE(Has(messages, "Burner -- Skipped 2 files, each not a generic texture, shader, model or team "
                              "pattern: 'models/notes.txt', 'models/readme.txt'"))
        << All(messages);
    EXPECT_EQ(messages.size(), 4u) << All(messages);

    // The top of the generic folder holds only folders, then a burn configuration too.
    const std::string names = "'models', 'units'";
    const std::string notBurned =
        " are not burned: a burn takes the files of one folder, so burn each subfolder "
        "by its name";
    messages.clear();
    EXPECT_FALSE(Burner::Instance()->BurnFile(0, generic.c_str(), false, false, result, messages));
    EXPECT_TRUE(Says(messages, "Error: Burner -- Nothing to burn: no file in '" + generic +
                                   "' matches '.*$' (whole names, spelt as they are); its subfolders " +
                                   names + notBurned))
        << All(messages);
    temp.Write("generic/_default.burn", "x");
    messages.clear();
    Burner::Instance()->BurnFile(0, generic.c_str(), false, false, result, messages);
    EXPECT_EQ(result, 0u) << "nothing burned";
    EXPECT_TRUE(Has(messages,
                    "Burner -- Skipped '_default.burn': not a generic texture, shader, model or team "
                    "pattern"))
        << All(messages);
    EXPECT_TRUE(
        Says(messages, "Warning: Burner -- The subfolders " + names + " of '" + generic + "'" + notBurned))
        << All(messages);
}

TEST_F(BurnerSessionTest, EachFailureOfTheBurnerIsReported)
{
    constexpr u32 kConnectLimitMs = 1500;
    WriteTextureAndShader();
    struct Case
    {
        const char* mode;
        const char* message;
    };
    const Case cases[] = {
        {"noconnect", "Error: Burner -- Burner failed to connect to the Burner Process"},
        {"error", "Error: Burner -- Refusing to burn, as asked"},
        {"malformed", "Error: Burner -- Malformed message from the burner: the message list's count 1000 "
                      "does not fit its 0 bytes"},
        {"wrongready",
         "Error: Burner -- Malformed message from the burner: a ready message of 1 bytes (expected 4)"},
        {"die", "Error: Burner -- Failed to read a post burn request message from the burner"},
        {"errorburn", "Error: Burner -- Refusing the request, as asked"},
        {"malformed-progress",
         "Error: Burner -- Malformed message from the burner: message 0 of the list runs past the end"},
    };
    for (const Case& c : cases)
    {
        setenv("ES_BURNER_FAIL", c.mode, 1);
        // Only the burner that never connects is waited for briefly, and the test's own wait is
        // bounded just past that limit; the others must connect.
        const bool noconnect = strcmp(c.mode, "noconnect") == 0;
        BurnerSpawn::SetConnectTimeoutMs(noconnect ? kConnectLimitMs : test::kUnhurriedBurnerMs);
        fs::remove(startReport);
        BurnMessageList messages;
        u32 result = 99;
        bool burned = true;
        const auto burn = [&] {
            burned =
                Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages);
        };
        if (noconnect)
            ASSERT_EQ(test::BurnEndedByLimit(burn, "connect limit (run option 'burnerconnect')",
                                             kConnectLimitMs,
                                             [&] { return StartedBurner(startReport).pid != 0; }),
                      "");
        else
            burn();
        EXPECT_FALSE(burned) << c.mode;
        EXPECT_TRUE(Has(messages, c.message)) << c.mode << ":\n" << All(messages);
        EXPECT_EQ(messages.back().severity, 2u) << c.mode;
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen()) << c.mode;
        EXPECT_EQ(FilesIn(copyFolder), 0u) << c.mode;
    }
    // A result without success still hands back its value.
    setenv("ES_BURNER_FAIL", "failresult", 1);
    BurnMessageList messages;
    u32 result = 0;
    EXPECT_FALSE(
        Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages));
    EXPECT_EQ(result, 7u);
    EXPECT_TRUE(Has(messages, "Burned texture")) << All(messages);
}

// A final file that did not reach its place fails the burn of its model: the burner names the file
// and the system's reason, counts it failed, and leaves nothing in the final folder.
TEST_F(BurnerSessionTest, AFinalFileThatDidNotReachItsPlaceFailsTheBurnSayingWhy)
{
    for (const test::WriteFaultCase& c : test::WriteFaults())
    {
        // Without descriptors the sanitizers' own checks fail in the burner process: none left is
        // shown in the writers' tests, where they are warmed first.
        if (c.fault == test::WriteFault::TooManyFiles)
            continue;
        // The model burns into a folder of the final folder of its own.
        test::ScopedWriteFault fault(c, final + "/case" + std::to_string(int(c.fault)), "a.svm");
        const std::string name =
            fs::path(fault.Target()).lexically_relative(final).replace_extension(".sgm").string();
        fs::create_directories(fs::path(generic + "/" + name).parent_path());
        WriteModel(name.substr(0, name.size() - 4).c_str());
        fault.Arm();
        BurnMessageList messages;
        u32 result = 99;
        EXPECT_FALSE(
            Burner::Instance()->BurnFile(0, (generic + "/" + name).c_str(), false, false, result, messages))
            << c.what;
        const std::string said = "Error: Burner -- Unable to write the final model '" + fault.Target() +
                                 "': " + test::ReasonFor(c, fault.Target());
        EXPECT_TRUE(Says(messages, said)) << c.what << ":\n" << All(messages);
        EXPECT_TRUE(Has(messages, "0 file(s) burned, 1 failed")) << c.what << ":\n" << All(messages);
        EXPECT_FALSE(fs::is_regular_file(fault.Target())) << c.what;
        EXPECT_EQ(fault.LeftBehind(), std::vector<std::string>{}) << c.what;
    }
}

// The burner folder is named, so that a mistyped burnerPath shows: first without the module, then
// without the folder itself.
TEST_F(BurnerSessionTest, MissingModuleAndMissingPipelineAreReported)
{
    const std::string setting = "(burnerPath under [burner] in '" + temp.File("pipeline.ini") + "')";
    const std::pair<std::string, std::string> cases[] = {
        {burnerFolder + "/BurnerImp.exe",
         "Error: Burner -- Failed to locate the burner module: no 'BurnerImp.exe' in the "
         "burner folder '" +
             burnerFolder + "' " + setting + "."},
        {burnerFolder,
         "Error: Burner -- Failed to locate the burner module 'BurnerImp.exe': the burner folder '" +
             burnerFolder + "' " + setting + " does not exist."},
    };
    for (const auto& [removed, expected] : cases)
    {
        fs::remove(removed);
        BurnMessageList messages;
        u32 result = 0;
        EXPECT_FALSE(Burner::Instance()->BurnFile(0, generic.c_str(), false, false, result, messages));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, NameWithEscapes(expected));
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    }
}

TEST_F(BurnerSessionTest, SecondSessionWhileOneIsOpenFailsAndLeavesItAlone)
{
    WriteTextureAndShader();
    BurnMessageList first;
    ASSERT_TRUE(Burner::Instance()->BurnFileAsync(0, (generic + "/units/grass.vtx").c_str(), false, false,
                                                  false, true, first))
        << All(first);
    ASSERT_TRUE(BurnerSpawn::IsSessionOpen());
    BurnMessageList second;
    u32 result = 0;
    EXPECT_FALSE(
        Burner::Instance()->Burn(0, generic.c_str(), ".*$", false, false, false, false, result, second));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, "Error: Burner -- Burn already in progress");
    EXPECT_TRUE(BurnerSpawn::IsSessionOpen());
    bool done = false;
    while (!done)
        ASSERT_TRUE(Burner::Instance()->PollAsync(done, result, first)) << All(first);
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(Has(first, "Burned texture 'units/grass.vtx'"));
    EXPECT_FALSE(Has(first, "skin")) << "the pattern named one file";
}

TEST_F(BurnerSessionTest, AsyncBurnIsPolledToItsResult)
{
    WriteTextureAndShader();
    BurnMessageList messages;
    bool done = true;
    u32 result = 5;
    EXPECT_FALSE(Burner::Instance()->PollAsync(done, result, messages));
    EXPECT_FALSE(done);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error: Burner -- Asyncronous Burn not in progress");
    messages.clear();
    ASSERT_TRUE(Burner::Instance()->BurnAsync(0, (generic + "/units").c_str(), ".*\\.v..$", false, false,
                                              false, false, messages));
    u32 polls = 0, progress = 0;
    size_t seen = 0;
    while (!done || polls == 0)
    {
        ASSERT_TRUE(Burner::Instance()->PollAsync(done, result, messages)) << All(messages);
        ++polls;
        if (messages.size() > seen && !done)
            ++progress;
        seen = messages.size();
        ASSERT_LT(polls, 2000u);
    }
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(progress, 2u) << "one progress message per file";
    EXPECT_GT(polls, progress) << All(messages);
}

// Team patterns keep their one form: the final file reads back as the generic one.
TEST_F(BurnerSessionTest, TeamPatternsBurnToTheFinalFolderAndABadOneIsReported)
{
    TeamColour::Pattern pattern;
    pattern.SetSize(2, 2);
    pattern.SetLayer(TeamColour::Pattern::LAYER_TRIM, new u8[4]{1, 2, 3, 4});
    pattern.SetBadgeRect(1, 0, 64, 64);
    ASSERT_TRUE(PatternLoad::Save("GENERIC:units\\hide_default", pattern));
    temp.Write("generic/units/bad_default.stp", "not a pattern");
    BurnMessageList messages;
    u32 result = 0;
    EXPECT_TRUE(
        Burner::Instance()->BurnFileList(5, {generic + "/units/hide_default.stp"}, result, messages, false))
        << All(messages);
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(Has(messages, "Burner -- Burned team pattern 'units/hide_default.stp'")) << All(messages);
    Pipeline::Mapper data = Pipeline::Instance().CreateMapper("Main", Pipeline::DataFinal, true);
    data.Map();
    std::unique_ptr<TeamColour::Pattern> back(PatternLoad::Load("units\\hide_default"));
    data.Unmap();
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->GetLayer(TeamColour::Pattern::LAYER_TRIM), nullptr);
    EXPECT_EQ(back->GetLayer(TeamColour::Pattern::LAYER_TRIM)[3], 4);
    ASSERT_NE(back->GetBadgeRect(), nullptr);

    messages.clear();
    EXPECT_FALSE(
        Burner::Instance()->BurnFileList(5, {generic + "/units/bad_default.stp"}, result, messages, false));
    EXPECT_TRUE(Has(messages, "Unable to read the generic team pattern 'units/bad_default.stp'"))
        << All(messages);
}

TEST_F(BurnerSessionTest, FileListsAreBurnedBothWays)
{
    WriteTextureAndShader();
    BurnMessageList messages;
    u32 result = 0;
    ASSERT_TRUE(Burner::Instance()->BurnFileList(4, {generic + "/units/grass.vtx"}, result, messages, true))
        << All(messages);
    EXPECT_EQ(result, 1u);
    ASSERT_TRUE(Burner::Instance()->BurnFileListAsync(
        4, {generic + "/units/skin.vsh", generic + "/units/grass.vtx"}, result, messages))
        << All(messages);
    EXPECT_EQ(result, 2u);
    EXPECT_FALSE(Burner::Instance()->BurnFileList(4, {temp.File("elsewhere.vtx")}, result, messages, false));
    EXPECT_TRUE(Has(messages, "is in no project's generic folder")) << All(messages);
}

// A list longer than one message burns whole, as the same files burn as a folder: the burner
// takes the list from as many requests as it needs. The names between the first and the last all
// name the first file again.
TEST_F(BurnerSessionTest, AFileListLongerThanOneMessageBurnsWhole)
{
    WriteTextureAndShader();
    std::vector<std::string> files = {generic + "/units/grass.vtx"};
    size_t bytes = 0;
    for (int i = 1; bytes <= 2 * NamedPipe::MaxMessageSize; ++i)
    {
        std::string name = generic + "/units";
        for (int j = 0; j < i; ++j)
            name += "/.";
        files.push_back(name + "/grass.vtx");
        bytes += files.back().size();
    }
    files.push_back(generic + "/units/skin.vsh");
    for (bool async : {false, true})
    {
        BurnMessageList messages;
        u32 result = 0;
        ASSERT_TRUE(async ? Burner::Instance()->BurnFileListAsync(4, files, result, messages)
                          : Burner::Instance()->BurnFileList(4, files, result, messages, false))
            << All(messages);
        EXPECT_EQ(result, 2u) << async;
        EXPECT_TRUE(Has(messages, "Burned texture 'units/grass.vtx'")) << All(messages);
        EXPECT_TRUE(Has(messages, "Burned shader 'units/skin.vsh'")) << All(messages);
        EXPECT_TRUE(Has(messages, "2 file(s) burned, 0 failed")) << All(messages);
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    }
}

// A burn that would match nothing names what matched nothing and why, instead of reporting that
// nothing was burned.
// The tree in a folder whose name holds no pattern characters: the names below are read as
// patterns in their last part, and a `*` or `?` that TMPDIR's name may hold is not this test's subject.
struct BurnerSessionInAPlainFolder : BurnerSessionTest
{
    BurnerSessionInAPlainFolder() : BurnerSessionTest("/tmp") {}
};

TEST_F(BurnerSessionInAPlainFolder, ANameThatMatchesNothingIsNamedWithItsReason)
{
    WriteTextureAndShader();
    const std::string missing = generic + "/units/grsas.vtx";
    struct Case
    {
        std::string name;
        std::string message;
    } cases[] = {
        {missing, "Error: Burner -- Nothing to burn: no such file '" + missing + "'"},
        {generic + "/units/*.sgm", "Error: Burner -- Nothing to burn: no file in '" + generic +
                                       "/units/' matches '.*\\.sgm$' (whole names, spelt as they are)"},
        {generic + "/units/GRASS.vtx",
         "Error: Burner -- Nothing to burn: no file in '" + generic +
             "/units/' matches 'GRASS\\.vtx$' (whole names, spelt as they are)"},
    };
    for (const Case& c : cases)
    {
        BurnMessageList messages;
        u32 result = 99;
        EXPECT_FALSE(Burner::Instance()->BurnFile(0, c.name.c_str(), false, false, result, messages))
            << c.name;
        EXPECT_EQ(result, 0u) << c.name;
        EXPECT_TRUE(Has(messages, c.message)) << c.name << ":\n" << All(messages);
        EXPECT_EQ(messages.size(), 1u) << c.name << ":\n" << All(messages);
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen()) << c.name;
    }
    BurnMessageList messages;
    EXPECT_FALSE(Burner::Instance()->BurnFileAsync(0, missing.c_str(), false, false, false, true, messages));
    EXPECT_TRUE(Has(messages, "Nothing to burn: no such file '" + missing + "'")) << All(messages);
    messages.clear();
    u32 result = 0;
    EXPECT_FALSE(Burner::Instance()->BurnFileList(0, {generic + "/units/grass.vtx", missing}, result,
                                                  messages, false));
    EXPECT_TRUE(Has(messages, "Error: Burner -- Nothing to burn: no such file '" + missing + "'"))
        << All(messages);
    EXPECT_TRUE(Has(messages, "1 file(s) burned, 1 failed")) << All(messages);
}

// A '*' or '?' in a folder is part of its name, and one in a file's name is a pattern only where no
// file has that very name: a missing file under such a folder is no such file, burned alike or
// asked for at once, and an existing one is burned alone.
TEST_F(BurnerSessionTest, OnlyTheLastPartOfANameThatNoFileHasIsAPattern)
{
    WriteTextureAndShader();
    const std::string starred = generic + "/a*b?/units";
    fs::create_directories(starred);
    fs::copy_file(generic + "/units/grass.vtx", starred + "/grass.vtx");
    fs::copy_file(generic + "/units/grass.vtx", generic + "/units/gr*ss.vtx");
    const std::string missing = starred + "/grsas.vtx";
    {
        BurnMessageList messages;
        u32 result = 99;
        EXPECT_FALSE(Burner::Instance()->BurnFile(0, missing.c_str(), false, false, result, messages));
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(All(messages),
                  "Error: Burner -- Nothing to burn: no such file '" + NameWithEscapes(missing) + "'\r\n");
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    }
    {
        BurnMessageList messages;
        EXPECT_FALSE(
            Burner::Instance()->BurnFileAsync(0, missing.c_str(), false, false, false, true, messages));
        EXPECT_EQ(All(messages),
                  "Error: Burner -- Nothing to burn: no such file '" + NameWithEscapes(missing) + "'\r\n");
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    }
    const struct
    {
        std::string name;
        std::string burned; // the one file the burn writes, under the final folder
    } cases[] = {
        {starred + "/grass.vtx", "a*b?/units/grass.vtx"},
        {starred + "/gr?ss.vtx", "a*b?/units/grass.vtx"},
        {generic + "/units/gr*ss.vtx", "units/gr*ss.vtx"},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(final);
        fs::create_directories(final);
        BurnMessageList messages;
        u32 result = 99;
        EXPECT_TRUE(Burner::Instance()->BurnFile(0, c.name.c_str(), false, false, result, messages))
            << c.name << "\n"
            << All(messages);
        EXPECT_EQ(result, 1u) << c.name << "\n" << All(messages);
        EXPECT_TRUE(fs::is_regular_file(final + "/" + c.burned)) << c.name << "\n" << All(messages);
        size_t written = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(final))
            written += entry.is_regular_file();
        EXPECT_EQ(written, 1u) << c.name << "\n" << All(messages);
    }
}

// A name that stands on disk, found in any letter case, is that name and never a pattern of others,
// whatever stands there: a link that leads nowhere is refused as one in a folder on the way is,
// naming where it leads; a link to a file burns as that name; a pipe, a socket, a folder or a link
// to one burns nothing. The file its wildcards would match (grass.vtx) is never burned.
TEST_F(BurnerSessionTest, ANameThatStandsOnDiskIsNeverAPatternOfOtherFiles)
{
    WriteTextureAndShader();
    const std::string units = generic + "/units";
    fs::create_directories(units + "/hollow");
    const auto linkTo = [](const char* target)
    { return [target](const std::string& path) { return symlink(target, path.c_str()) == 0; }; };
    const auto folder = [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; };
    // The name asked as messages show a name; the link in the reason as it stands on disk.
    const auto nowhere = [&](const std::string& asked, const std::string& link)
    {
        return "Error: Burner -- Nothing to burn: '" + NameWithEscapes(units + "/" + asked) +
               "' cannot be reached: '" + units + "/" + link +
               "' is a link to 'gone.vtx', which leads nowhere: No such file or directory\r\n";
    };
    const auto noMatch = [&](const std::string& in, const char* pattern)
    {
        return "Error: Burner -- Nothing to burn: no file in '" + in + "' matches '" + pattern +
               "' (whole names, spelt as they are)\r\n";
    };
    const struct
    {
        const char* what;
        std::string made; // the entry beside grass.vtx
        std::function<bool(const std::string&)> make;
        std::string asked;
        std::string said;   // every line, where the burn is refused
        std::string burned; // the one final file, where it is not
    } cases[] = {
        {"a link to nowhere with '?'", "gr?ss.vtx", linkTo("gone.vtx"), "gr?ss.vtx",
         nowhere("gr?ss.vtx", "gr?ss.vtx"), ""},
        {"a link to nowhere with '*'", "gr*s.vtx", linkTo("gone.vtx"), "gr*s.vtx",
         nowhere("gr*s.vtx", "gr*s.vtx"), ""},
        {"a link to nowhere asked in another case", "gr?ss.vtx", linkTo("gone.vtx"), "GR?SS.vtx",
         nowhere("GR?SS.vtx", "gr?ss.vtx"), ""},
        {"a link to nowhere with '['", "gr[a]ss.vtx", linkTo("gone.vtx"), "gr[a]ss.vtx",
         nowhere("gr[a]ss.vtx", "gr[a]ss.vtx"), ""},
        {"a link to nowhere without a wildcard", "gone2.vtx", linkTo("gone.vtx"), "gone2.vtx",
         nowhere("gone2.vtx", "gone2.vtx"), ""},
        {"a link to a file", "gr?ss.vtx", linkTo("grass.vtx"), "gr?ss.vtx", "", "units/gr?ss.vtx"},
        {"a pipe", "gr?ss.vtx", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
         "gr?ss.vtx", noMatch(units + "/", "gr\\?ss\\.vtx$"), ""},
        {"a socket", "gr?ss.vtx", test::MakeSocketAt, "gr?ss.vtx", noMatch(units + "/", "gr\\?ss\\.vtx$"),
         ""},
        {"a folder", "gr?ss.vtx", folder, "gr?ss.vtx", noMatch(units + "/gr?ss.vtx", ".*$"), ""},
        {"a link to a folder", "gr?ss.vtx", linkTo("hollow"), "gr?ss.vtx",
         noMatch(units + "/gr?ss.vtx", ".*$"), ""},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(final);
        fs::create_directories(final);
        ASSERT_TRUE(c.make(units + "/" + c.made)) << c.what;
        BurnMessageList messages;
        u32 result = 99;
        const bool burned =
            Burner::Instance()->BurnFile(0, (units + "/" + c.asked).c_str(), false, false, result, messages);
        EXPECT_EQ(burned, !c.burned.empty()) << c.what << "\n" << All(messages);
        EXPECT_EQ(result, c.burned.empty() ? 0u : 1u) << c.what << "\n" << All(messages);
        if (c.burned.empty())
        {
            EXPECT_EQ(All(messages), ShownMessages(c.said)) << c.what;
        }
        std::vector<std::string> written;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(final))
            if (entry.is_regular_file())
                written.push_back(fs::relative(entry.path(), final).string());
        EXPECT_EQ(written, c.burned.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.burned})
            << c.what;
        fs::remove(units + "/" + c.made);
    }
}

// The burner reads the pipeline.ini the tools name and no other: when that one is gone, one higher
// up (here the fixture's, whose project knows the files) is not taken in its place.
TEST_F(BurnerSessionTest, TheBurnerReadsOnlyThePipelineTheToolsName)
{
    WriteTextureAndShader();
    fs::create_directories(temp.File("inner"));
    temp.Write("inner/pipeline.ini", temp.Read("pipeline.ini"));
    genericAlias.Unmap();
    Pipeline::Shutdown();
    ASSERT_EQ(Pipeline::Initialise(temp.File("inner/host").c_str()), 0);
    ASSERT_EQ(Pipeline::Instance().GetIniPath(), temp.File("inner/pipeline.ini"));
    fs::remove(temp.File("inner/pipeline.ini"));
    BurnMessageList messages;
    u32 result = 0;
    EXPECT_FALSE(
        Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages));
    EXPECT_TRUE(Says(messages, "Error: Burner -- Unable to read the pipeline '" +
                                   temp.File("inner/pipeline.ini") + "': no such file"))
        << All(messages);
    EXPECT_EQ(FilesIn(final), 0u);
    Pipeline::Shutdown();
    ASSERT_EQ(Pipeline::Initialise(temp.File("host").c_str()), 0);
    // As the fixture left it, for its tear-down.
    genericAlias = Pipeline::Instance().CreateMapper("Main", Pipeline::DataGeneric, true);
    genericAlias.Map();
}

// The burner that cannot read the pipeline says why: the file, and the key and section it lacks.
TEST_F(BurnerSessionTest, TheBurnerSaysWhyItCannotReadThePipeline)
{
    WriteTextureAndShader();
    std::string ini = temp.Read("pipeline.ini");
    ini.erase(ini.find("DataPreview=preview\n"), 20);
    temp.Write("pipeline.ini", ini);
    BurnMessageList messages;
    u32 result = 0;
    EXPECT_FALSE(
        Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages));
    EXPECT_TRUE(Says(messages, "Error: Burner -- Unable to read the pipeline: '" + temp.File("pipeline.ini") +
                                   "' lacks the key 'DataPreview' in [project:main]"))
        << All(messages);
    EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
}

// A pipeline.ini the burner cannot map from (a project without a name, a loop of parents) is
// refused when the burner reads it, naming the file, the section, the line and the cause: no
// assertion, no crash report, nothing burned. A project of any number of extra folders burns.
TEST_F(BurnerSessionTest, ThePipelinesProjectsReachNoAssertionInTheBurner)
{
    WriteTextureAndShader();
    const std::string ini = temp.Read("pipeline.ini");
    const std::string iniPath = temp.File("pipeline.ini");
    const auto project = [](const std::string& header, const std::string& parent)
    {
        return header +
               "\nDataSource=s\nDataSourceShared=s\nDataBurn=b\nDataIntermediate=i\nDataGeneric=g\n" +
               "DataFinal=f\nDataPreview=p\nLocaleFolder=l\nAttrLoc=a\nParent=" + parent + "\n";
    };
    const u32 added = u32(std::count(ini.begin(), ini.end(), '\n')) + 1;
    const u32 parentLine = added - 1;
    std::string extra = "DataExtra=";
    for (int e = 0; e < 250; ++e)
        extra += "x" + std::to_string(e) + " ";
    const struct
    {
        std::string text;
        std::string why; // empty: it burns
    } cases[] = {
        {ini + project("[project:]", ""),
         "the section [project:] at line " + std::to_string(added) + " names no project"},
        {ini + project("[project: ]", ""),
         "the section [project:] at line " + std::to_string(added) + " names no project"},
        {ini + project("[project:" + std::string(1, '\0') + "Main]", ""),
         "the name of the project in [project:\\x00main] at line " + std::to_string(added) +
             " holds a NUL byte"},
        {ini.substr(0, ini.size() - 1) + "main\n",
         "project 'main' is its own parent ('Parent' in [project:main] "
         "at line " +
             std::to_string(parentLine) + ")"},
        {ini.substr(0, ini.size() - 1) + "other\n" + project("[project:other]", "MAIN"),
         "the projects 'main', 'other' are parents of each other in a loop: 'Parent' in [project:main] at "
         "line " +
             std::to_string(parentLine) + " names 'other', 'Parent' in [project:other] at line " +
             std::to_string(added + 10) + " names 'MAIN'"},
        {ini + extra + "\n", ""},
    };
    for (const auto& c : cases)
    {
        temp.Write("pipeline.ini", c.text);
        BurnMessageList messages;
        u32 result = 0;
        const bool burned =
            Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages);
        EXPECT_EQ(burned, c.why.empty()) << c.why << "\n" << All(messages);
        if (c.why.empty())
        {
            EXPECT_EQ(result, 2u) << All(messages);
            EXPECT_EQ(FilesIn(final + "/units"), 2u) << All(messages);
        }
        else
        {
            EXPECT_TRUE(
                Says(messages, "Error: Burner -- Unable to read the pipeline: '" + iniPath + "': " + c.why))
                << All(messages);
            EXPECT_EQ(FilesIn(final), 0u) << c.why;
        }
        EXPECT_FALSE(Has(messages, "ssert")) << All(messages);
        // A crash report would lie beside the burner's copy.
        for (const auto& entry : fs::recursive_directory_iterator(copyFolder))
            EXPECT_FALSE(entry.path().string().ends_with("_ErrorLog.txt")) << entry.path();
        EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
    }
    temp.Write("pipeline.ini", ini);
}

// The final folder a burn made is named as the other messages name folders: a byte-order mark
// that starts a part of it is shown escaped.
TEST_F(BurnerSessionTest, AMadeFinalFolderStartingWithAByteOrderMarkIsShownEscaped)
{
    WriteTextureAndShader();
    const std::string ini = temp.Read("pipeline.ini");
    std::string text = ini;
    ASSERT_EQ(test::ReplaceFirst(text, "DataFinal=final",
                                 "DataFinal=\xEF\xBB\xBF"
                                 "final2",
                                 temp.File("pipeline.ini")),
              "");
    temp.Write("pipeline.ini", text);
    BurnMessageList messages;
    u32 result = 0;
    EXPECT_TRUE(Burner::Instance()->BurnFile(0, (generic + "/units").c_str(), false, false, result, messages))
        << All(messages);
    EXPECT_TRUE(
        Has(messages, "Warning: Burner -- The final folder (DataFinal) of project 'main' did not exist: "
                      "made '" +
                          NameWithEscapes(temp.Path()) + "/\\uFEFFfinal2'"))
        << All(messages);
    EXPECT_FALSE(Has(messages, "\xEF\xBB\xBF")) << All(messages);
    temp.Write("pipeline.ini", ini);
}

TEST_F(BurnerSessionTest, ModuleCopiesArePrivateAndNumbered)
{
    std::string name;
    ASSERT_TRUE(BurnerSpawn::MakeUniqueModuleName(name, "", temp.Path().c_str(), "Burner_", ".exe"));
    EXPECT_EQ(name, temp.File("Burner_0.exe"));
    temp.Write("Burner_0.exe", "in use");
    ASSERT_TRUE(BurnerSpawn::MakeUniqueModuleName(name, "", temp.Path().c_str(), "Burner_", ".exe"));
    EXPECT_EQ(name, temp.File("Burner_1.exe"));

    // While the burner runs, its copy lies in the private folder.
    std::set<std::string> seen;
    mode_t folderMode = 0;
    std::unique_ptr<NamedPipe> intruder;
    BurnWithSilentBurner(120000,
                         [&](const std::atomic<bool>& stop)
                         {
                             while (!stop && !intruder)
                             {
                                 // Looked at once the burner runs: the copy is there from before
                                 // its start to the session's end.
                                 const BurnerProcess burner = StartedBurner(startReport);
                                 std::error_code ec;
                                 for (fs::directory_iterator it(copyFolder, ec), end; !ec && it != end;
                                      it.increment(ec))
                                     seen.insert(it->path().filename().string());
                                 struct stat info;
                                 if (stat(copyFolder.c_str(), &info) == 0)
                                     folderMode = info.st_mode & 0777;
                                 if (burner.pid != 0 && EndTheSession(burner, intruder))
                                     break;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             }
                         });
    ASSERT_NE(intruder, nullptr) << "the burner was never seen";
    // Named after the host, so that a later host knows whose it was.
    const std::string copy = BurnerLeftovers::CopyPrefix() + "0.exe";
    EXPECT_EQ(seen, (std::set<std::string>{copy}));
    EXPECT_EQ(folderMode, 0700u);
    EXPECT_EQ(FilesIn(copyFolder), 0u);
    EXPECT_FALSE(fs::exists(fs::path(ES_BURNER_TOOL).parent_path() / copy));
}

// The burner gets the standard three descriptors and nothing else of the host's.
// The burner's loader and start-up open files of their own for an instant, so the descriptors are
// read until the burner is left waiting: an inherited one is there from the start to the end, the
// passing ones are gone by then. The one its ending thread waits on for the ending signals is its
// own, made at its start (as every tool makes one), and not counted.
TEST_F(BurnerSessionTest, BurnerInheritsOnlyTheStandardDescriptors)
{
    const std::string leakedPath = temp.File("held-by-the-tool");
    // Closed however the test ends: the tests after it start no tool with it open.
    const test::Descriptor leaked(open(leakedPath.c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_GE(leaked.Get(), 3);
    std::set<std::string> descriptors;
    std::set<std::string> targets; // what any descriptor led to at any time
    std::string commandLine;
    std::unique_ptr<NamedPipe> intruder;
    BurnWithSilentBurner(120000,
                         [&](const std::atomic<bool>& stop)
                         {
                             while (!stop && !intruder)
                             {
                                 const BurnerProcess burner = StartedBurner(startReport);
                                 if (burner.pid != 0)
                                 {
                                     commandLine = burner.commandLine;
                                     // Asleep before the look: what is open then stays to the end.
                                     const bool waiting = test::IsAsleep(burner.pid);
                                     std::set<std::string> now;
                                     std::error_code fdError;
                                     const fs::path fds = "/proc/" + std::to_string(burner.pid) + "/fd";
                                     for (fs::directory_iterator fd(fds, fdError), fdEnd;
                                          !fdError && fd != fdEnd; fd.increment(fdError))
                                     {
                                         std::error_code linkError;
                                         const std::string target =
                                             fs::read_symlink(fd->path(), linkError).string();
                                         targets.insert(target);
                                         if (target != "anon_inode:[signalfd]")
                                             now.insert(fd->path().filename().string());
                                     }
                                     descriptors = std::move(now);
                                     if (waiting && !fdError && EndTheSession(burner, intruder))
                                         break;
                                 }
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             }
                         });
    ASSERT_NE(intruder, nullptr) << "the burner was never seen waiting";
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"})) << testing::PrintToString(targets);
    EXPECT_EQ(targets.count(leakedPath), 0u) << "the burner held the tool's own open file";
    EXPECT_NE(commandLine.find(std::string("-pipe") + '\0' + "BurnerPipe-"), std::string::npos)
        << "the pipe name is an argument of its own";
}

// A burn works whatever the runtime folder's length: the session's pipe lies in it, named as ever,
// and goes with the session.
TEST_F(BurnerSessionTest, ABurnWorksWhateverTheRuntimeFoldersLength)
{
    WriteTextureAndShader();
    for (const size_t length : {100u, 300u})
    {
        const test::FolderOfLength runtime(length);
        ASSERT_EQ(runtime.Path().size(), length);
        const test::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().c_str());
        const WatchedBurn burn = BurnWatchingTheBurner("");
        EXPECT_TRUE(burn.burned) << length << ":\n" << All(burn.messages);
        EXPECT_EQ(burn.result, 2u) << length;
        EXPECT_TRUE(Has(burn.messages, "Burner -- 2 file(s) burned, 0 failed")) << length << ":\n"
                                                                                << All(burn.messages);
        EXPECT_EQ(NamedPipe::GetSocketFolder(burn.burner.pipeName.c_str()),
                  runtime.Path() + "/es-pipe-" + std::to_string(geteuid()) + "-" + burn.burner.pipeName);
        ExpectNothingLeft(burn, std::to_string(length).c_str());
        EXPECT_EQ(test::Entries(runtime.Path()), std::vector<std::string>{}) << length;
    }
}

// Every wait for a connected burner has a limit: one that stays silent is ended and reported, and
// nothing of its session is left. The limit is the run option "burnerreply".
TEST_F(BurnerSessionTest, ASilentBurnerIsEndedAtTheReplyLimitAndLeavesNothing)
{
    WriteTextureAndShader();
    BurnerSpawn::SetReplyTimeoutMs(0);
    auto options = std::make_unique<test::ScopedRunOptions>("burner_tool_tests -burnerreply 1");
    EXPECT_EQ(BurnerSpawn::GetReplyTimeoutMs(), 1000u);
    const std::pair<const char*, const char*> cases[] = {
        {"silent", "did not answer the setup message within 1 s (run option 'burnerreply'); it was ended"},
        {"silentburn", "sent nothing for 1 s (run option 'burnerreply'); it was ended"},
        // Ended half way through writing a final file: the file's temporary goes with it.
        {"stallwrite", "sent nothing for 1 s (run option 'burnerreply'); it was ended"},
    };
    for (const auto& [mode, text] : cases)
    {
        // Past the setup, the run option's limit is given back once the burner's silence begins.
        test::ReplyLimitAtSilence limit(temp.File("burner-silent"), 0);
        if (std::string_view(mode) == "silent")
            BurnerSpawn::SetReplyTimeoutMs(0);
        WatchedBurn burn;
        ASSERT_EQ(test::BurnEndedByLimit([&] { burn = BurnWatchingTheBurner(mode); },
                                         "reply limit (run option 'burnerreply')", 1000,
                                         [&] { return limit.Silent(); }),
                  "")
            << mode;
        EXPECT_TRUE(limit.Silent()) << mode << ": the burner never fell silent";
        EXPECT_FALSE(burn.burned) << mode;
        EXPECT_TRUE(Has(burn.messages, "Error: Burner -- The burner (process " +
                                           std::to_string(burn.burner.pid) + ") " + text))
            << mode << ":\n"
            << All(burn.messages);
        ExpectNothingLeft(burn, mode);
        EXPECT_EQ(FilesIn(final + "/units"), 0u) << mode;
    }
    options.reset();
    EXPECT_EQ(BurnerSpawn::GetReplyTimeoutMs(), 120000u) << "the default";
}

// A burner that floods progress: the session keeps a bounded number of its messages, counts the
// rest and says so; the burn's closing summary is shown all the same, as the last line.
TEST_F(BurnerSessionTest, AFloodOfMessagesIsKeptBoundedAndCounted)
{
    WriteTextureAndShader();
    // 10 500 progress lines, then the burn's two progress messages and its result: 10 503 in all.
    const WatchedBurn burn = BurnWatchingTheBurner("flood:10500");
    EXPECT_TRUE(burn.burned) << All(BurnMessageList(burn.messages.end() - 3, burn.messages.end()));
    EXPECT_EQ(burn.result, 2u);
    ASSERT_EQ(burn.messages.size(), BurnerSpawn::MaxKeptMessages + 2);
    EXPECT_EQ(burn.messages[BurnerSpawn::MaxKeptMessages].text,
              "Warning: Burner -- 502 more messages of the burner were not kept (0 errors, 0 warnings, 502 "
              "others): a burn keeps at most 10000 messages or 8 MiB of them");
    EXPECT_EQ(burn.messages.back().text, "Burner -- 2 file(s) burned, 0 failed");
    ExpectNothingLeft(burn, "flood:10500");
}

// A burner that never stops sending is alive but never done: the session's own limit ends it.
TEST_F(BurnerSessionTest, AFloodWithoutEndIsEndedAtTheSessionLimit)
{
    WriteTextureAndShader();
    BurnerSpawn::SetSessionTimeoutMs(3000);
    fs::remove(startReport);
    WatchedBurn burn;
    ASSERT_EQ(test::BurnEndedByLimit([&] { burn = BurnWatchingTheBurner("flood"); },
                                     "session limit (run option 'burnertime')", 3000,
                                     [&] { return StartedBurner(startReport).pid != 0; }),
              "");
    BurnerSpawn::SetSessionTimeoutMs(0);
    EXPECT_FALSE(burn.burned);
    EXPECT_LE(burn.messages.size(), BurnerSpawn::MaxKeptMessages + 2);
    EXPECT_TRUE(
        Has(burn.messages, "Error: Burner -- The burner (process " + std::to_string(burn.burner.pid) +
                               ") did not finish the burn within 3 s (run option 'burnertime'); it was "
                               "ended"))
        << All(BurnMessageList(burn.messages.end() - 2, burn.messages.end()));
    ExpectNothingLeft(burn, "flood");
    EXPECT_EQ(BurnerSpawn::GetSessionTimeoutMs(), 1800000u) << "the default";
}

// A process other than the started burner that connects to the session's pipe is refused. The
// intruder learns the pipe's name as the burner does, from the burner's argument vector.
TEST_F(BurnerSessionTest, OnlyTheStartedProcessIsAccepted)
{
    std::unique_ptr<NamedPipe> intruder;
    // The session ends at the intruder's connection; the limit only bounds a failing run.
    const BurnMessageList messages =
        BurnWithSilentBurner(120000,
                             [&](const std::atomic<bool>& stop)
                             {
                                 while (!stop && !intruder)
                                 {
                                     const BurnerProcess burner = StartedBurner(startReport);
                                     if (burner.pid != 0)
                                         EndTheSession(burner, intruder);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                             });
    EXPECT_NE(intruder, nullptr);
    EXPECT_TRUE(
        Has(messages, "A process other than the started burner connected (pid " + std::to_string(getpid())))
        << All(messages);
    EXPECT_FALSE(BurnerSpawn::IsSessionOpen());
}

TEST_F(BurnerSessionTest, LocalBurnerIsOfferedUnderADebugger)
{
    WriteTextureAndShader();
    const std::string host = programs.File("host");
    fs::create_directories(host);
    ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, host + "/BurnerImp.exe"), "");
    dbSetExecutableFolderOverride(host.c_str());
    BurnerSpawn::SetDebuggerCheck([] { return true; });
    BurnMessageList messages;
    u32 result = 0;
    ASSERT_TRUE(Burner::Instance()->BurnFile(0, (generic + "/units/grass.vtx").c_str(), false, false, result,
                                             messages))
        << All(messages);
    EXPECT_TRUE(BurnerSpawn::IsLocalBurnerChosen());
    EXPECT_FALSE(fs::exists(copyFolder) && FilesIn(copyFolder) > 0);
    EXPECT_TRUE(fs::exists(host + "/BurnerImp.exe")) << "the local burner is not a copy and stays";
}
} // namespace

// A burn over a read-only final model (no write permission bit, root included) counts it failed,
// naming the file and the cause, and leaves the file as it was.
TEST_F(BurnerSessionTest, AReadOnlyFinalModelIsNotReplaced)
{
    WriteModel("units/locked");
    fs::create_directories(final + "/units");
    test::WriteFile(final + "/units/locked.svm", "the old final model");
    ASSERT_EQ(chmod((final + "/units/locked.svm").c_str(), 0444), 0);
    BurnMessageList messages;
    u32 result = 99;
    EXPECT_FALSE(Burner::Instance()->BurnFile(0, (generic + "/units/locked.sgm").c_str(), false, false,
                                              result, messages));
    EXPECT_TRUE(Says(messages, "Error: Burner -- Unable to write the final model '" + final +
                                   "/units/locked.svm': File is read-only"))
        << All(messages);
    EXPECT_TRUE(Has(messages, "0 file(s) burned, 1 failed")) << All(messages);
    std::ifstream in(final + "/units/locked.svm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old final model");
    EXPECT_EQ(test::Entries(final + "/units"), std::vector<std::string>{"locked.svm"});
}

// Names in a burn list past the length rule fail, each named with its length and the limit, and
// are not burned; the rest of the list burns. The burner itself does not trap on them.
TEST_F(BurnerSessionTest, ListedNamesPastTheLengthLimitFailByName)
{
    WriteTextureAndShader();
    std::vector<std::string> files = {generic + "/units/grass.vtx"};
    for (const size_t length : {255u, 259u, 260u, 300u, 5000u})
    {
        std::string name = generic + "/units/";
        name += std::string(length - name.size() - 4, 'n') + ".vtx";
        files.push_back(name);
    }
    BurnMessageList messages;
    u32 result = 0;
    EXPECT_FALSE(Burner::Instance()->BurnFileList(0, files, result, messages, false)) << All(messages);
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_TRUE(Says(messages, "Error: Burner -- Not burned: the name '" + files[i] + "' is too long (" +
                                       std::to_string(files[i].size()) +
                                       " bytes as a full name, at most 250)"))
            << files[i].size() << ":\n"
            << All(messages).substr(0, 2000);
    EXPECT_TRUE(Has(messages, "1 file(s) burned, 5 failed")) << All(messages).substr(0, 2000);
}

// A final file lands inside the final folder, as its name says: a link inside the final folder
// that leads out of it (to the source folder or outside every project), or a final folder that is
// itself a link onto the source folder, fails the file naming where it leads, and nothing is made
// or written there. A final folder set inside the source folder (not linked) burns as set.
TEST_F(BurnerSessionTest, AFinalFileLandsInTheFinalFolderAndNeverThroughALinkInTheSourceFolder)
{
    WriteTextureAndShader();
    const std::string ini = temp.Read("pipeline.ini");
    const std::string real = fs::canonical(temp.Path()).string();
    const std::string source = temp.File("src"), elsewhere = temp.File("elsewhere");
    const std::string outside = "outside the folder DataFinal of project 'main' ('" + final + "')";
    const struct
    {
        const char* dataFinal; // DataFinal of pipeline.ini
        const char* link;      // made a link to `to`; null: none
        std::string to;
        const char* lands; // where the final texture would land, in the tree
        std::string why;   // after "leads to '...' on disk, "; empty: burned
    } cases[] = {
        {"final", "final/units", source + "/units", "src/units/grass.vtx", outside},
        {"final", "final/units", elsewhere, "elsewhere/grass.vtx", outside},
        {"final", "final", source, "src/units/grass.vtx",
         "through a link into the folder DataSource of project 'main' ('" + source + "')"},
        {"src/final", nullptr, "", "src/final/units/grass.vtx", ""},
    };
    for (const auto& c : cases)
    {
        for (const std::string& folder : {final, source, elsewhere})
            fs::remove_all(folder);
        fs::create_directories(source + "/units");
        fs::create_directories(elsewhere);
        temp.Write("src/units/grass.vtx", "the artist's picture");
        std::string withFinal = ini;
        ASSERT_EQ(test::ReplaceFirst(withFinal, "DataFinal=final", std::string("DataFinal=") + c.dataFinal,
                                     temp.File("pipeline.ini")),
                  "");
        temp.Write("pipeline.ini", withFinal);
        if (c.link)
        {
            fs::create_directories(fs::path(temp.File(c.link)).parent_path());
            fs::create_symlink(c.to, temp.File(c.link));
        }
        BurnMessageList messages;
        u32 result = 0;
        const bool burned = Burner::Instance()->BurnFile(0, (generic + "/units/grass.vtx").c_str(), false,
                                                         false, result, messages);
        const std::string target = temp.File(c.dataFinal) + "/units/grass.vtx";
        if (c.why.empty())
        {
            EXPECT_TRUE(burned) << All(messages);
            EXPECT_TRUE(
                Has(messages, "Burned texture 'units/grass.vtx' into '" + NameWithEscapes(target) + "'"))
                << All(messages);
            EXPECT_NE(temp.Read(c.lands).find("HEAD"), std::string::npos) << c.lands;
            continue;
        }
        EXPECT_FALSE(burned) << c.link;
        EXPECT_TRUE(Says(messages, "Error: Burner -- Not burned: the final file '" + target + "' leads to '" +
                                       real + "/" + c.lands + "' on disk, " + c.why))
            << c.link << ": " << All(messages);
        EXPECT_EQ(temp.Read("src/units/grass.vtx"), "the artist's picture") << c.link;
        EXPECT_EQ(test::Entries(source + "/units"), std::vector<std::string>{"grass.vtx"}) << c.link;
        EXPECT_EQ(test::Entries(elsewhere), std::vector<std::string>{}) << c.link;
    }
    temp.Write("pipeline.ini", ini);
}

// A burn ended by a signal that ends a tool in the foreground (an interrupt, a termination, a closed
// terminal, a quit) leaves neither the burner's copy nor the pipe's folder: they go as the tool
// ends, by the signal as before. The burn runs in a child, and the signal comes once its burner
// runs (the copy and the pipe are made by then), while the burn waits for the burner's answer.
TEST_F(BurnerSessionTest, ABurnEndedByAnEndingSignalLeavesNoCopyAndNoPipeFolder)
{
    WriteTextureAndShader();
    setenv("ES_BURNER_FAIL", "silentburn", 1);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        fs::remove(startReport);
        const pid_t child = test::Fork();
        if (child == 0)
        {
            std::signal(signal, SIG_DFL);
            const rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            BurnUnitsAndEnd();
        }
        test::ScopedChild ownChild(child);
        ASSERT_GT(child, 0);
        // The burner's start, or the burn's end without one (a burner that could not start), which
        // is told at once; the child is left to be reaped by its scope.
        BurnerProcess burner;
        siginfo_t ended{};
        test::WaitFor(
            [&]
            {
                burner = StartedBurner(startReport);
                return burner.pid != 0 ||
                       (waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        ended.si_pid == child);
            });
        ASSERT_NE(burner.pid, 0) << signal << ": the burner was never seen"
                                 << (ended.si_pid == child ? ", and the burn ended without it (exit status " +
                                                                 std::to_string(ended.si_status) + ")"
                                                           : std::string());
        const std::string socketFolder = NamedPipe::GetSocketFolder(burner.pipeName.c_str());
        ASSERT_EQ(FilesIn(copyFolder), 1u) << signal;
        ASSERT_TRUE(fs::exists(socketFolder)) << signal;
        ASSERT_EQ(kill(child, signal), 0);
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(FilesIn(copyFolder), 0u) << signal;
        EXPECT_FALSE(fs::exists(socketFolder)) << signal << ": " << socketFolder;
        // The burner, its pipe closed, ends (a process ended and not yet reaped has no command line).
        for (int wait = 0; wait < 30000 &&
                           !test::ReadProcessFile("/proc/" + std::to_string(burner.pid) + "/cmdline").empty();
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unsetenv("ES_BURNER_FAIL");
}

// A terminal's Ctrl-C to a tool that burns reaches its burner too, and neither blames the other: the
// burner's end by the same signal is no failure of the burn, the pipe the tool's ending removed is
// no failure of the burner, and a burner started as the signal came, which it never reached, goes
// unheard; the tool ends by the signal. Each moment is held: the signal comes while the burner is
// silent in its burn (the tool's ending held until the tool has met the burner's end), while the
// burner holds before it opens its pipe (its ending held until it has met the pipe gone with the
// tool), and while the tool starts the burner (held there until the signal came, its ending held
// until the burner is started; then the ending goes on while the tool has yet to look at what
// came). A burner interrupted alone failed the burn: that is said.
TEST_F(BurnerSessionTest, ACtrlCToABurningToolBlamesNeitherTheBurnNorTheBurner)
{
    WriteTextureAndShader();
    const std::string held = temp.File("burner-held"), go = temp.File("burner-go");
    enum class Moment
    {
        SilentBurn,
        BeforeItsPipe,
        Starting,
        BurnerAlone,
    };
    const struct
    {
        Moment moment;
        const char* mode;
        const char* what;
    } cases[] = {
        {Moment::SilentBurn, "silentburn", "the burner silent in its burn"},
        {Moment::BeforeItsPipe, "holdstart", "the burner before it opens its pipe"},
        {Moment::Starting, "holdstart", "the burner being started"},
        {Moment::BurnerAlone, "silentburn", "the burner alone, silent in its burn"},
    };
    const auto isStart = [](long call) { return call == __NR_clone || call == __NR_clone3; };
    // Where the tool looks at what signals came, and where its ending ends it by the signal.
    const auto isLook = [](long call) { return call == __NR_rt_sigpending; };
    const auto isEnd = [](long call) { return call == __NR_tgkill; };
    for (const auto& c : cases)
    {
        for (const std::string& left : {held, go, startReport})
            fs::remove(left);
        const test::ScopedVariable fail("ES_BURNER_FAIL", c.mode);
        const test::ScopedVariable heldVariable("ES_BURNER_SILENT", held.c_str());
        const test::ScopedVariable goVariable("ES_BURNER_GO", go.c_str());
        test::Pipe said;
        ASSERT_TRUE(said.Open(O_CLOEXEC)) << std::strerror(errno);
        test::HandedListener handed;
        const pid_t tool = test::Fork();
        if (tool == 0)
        {
            // A tool in a terminal's foreground: a process group of its own, which its burner joins.
            // What it and its burner say of a failure goes to stderr.
            test::EndedAsATool({SIGINT});
            setpgid(0, 0);
            const int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (none < 0 || dup2(none, STDOUT_FILENO) < 0 || dup2(said.write.Get(), STDERR_FILENO) < 0 ||
                !handed.Give(test::NotifyAtCalls(
                    {__NR_prctl, __NR_clone, __NR_clone3, __NR_rt_sigpending, __NR_tgkill}, true)))
                _exit(125);
            BurnUnitsAndEnd();
        }
        test::ScopedChild ownTool(tool);
        ASSERT_GT(tool, 0);
        said.write.Close();
        const int listener = handed.Take();
        if (listener < 0)
            GTEST_SKIP() << "the system does not let a test hold a program's calls";
        std::atomic<pid_t> burner{0};
        const auto toolEnding = [&](const seccomp_notif& call) { return test::BeginsItsEnding(call, tool); };
        const auto burnerEnding = [&](const seccomp_notif& call)
        { return burner != 0 && test::BeginsItsEnding(call, burner); };
        const auto spawning = [&](const seccomp_notif& call)
        { return pid_t(call.pid) == tool && isStart(long(call.data.nr)); };
        // Once the start is let go: the tool's first thread as it looks at what came, and, until that
        // is let go, its ending as it ends the process.
        std::atomic<bool> started{false}, looked{false};
        const auto looking = [&](const seccomp_notif& call)
        { return pid_t(call.pid) == tool && isLook(long(call.data.nr)); };
        const auto endingItsProcess = [&](const seccomp_notif& call)
        {
            return pid_t(call.pid) != tool && isEnd(long(call.data.nr)) &&
                   test::ProcessOfThread(pid_t(call.pid)) == tool;
        };
        test::HeldCalls calls(listener,
                              [&](const seccomp_notif& call)
                              {
                                  switch (c.moment)
                                  {
                                  case Moment::SilentBurn:
                                      return toolEnding(call);
                                  case Moment::BeforeItsPipe:
                                      return burnerEnding(call);
                                  case Moment::Starting:
                                      // The burner's start, once its copy is made.
                                      return toolEnding(call) ||
                                             (spawning(call) && FilesIn(copyFolder) == 1) ||
                                             (started && looking(call)) ||
                                             (started && !looked && endingItsProcess(call));
                                  default:
                                      return false;
                                  }
                              });
        // The thread of the held call `which` picks, once it is held; 0 where the process has gone first.
        const auto heldOf = [&](const std::function<bool(const seccomp_notif&)>& which, pid_t process)
        {
            pid_t thread = 0;
            EXPECT_TRUE(
                test::WaitFor([&] { return (thread = calls.Held(which)) != 0 || test::HasGone(process); }))
                << c.what;
            EXPECT_NE(thread, 0) << c.what;
            return thread;
        };
        if (c.moment == Moment::Starting)
        {
            const pid_t starting = heldOf(spawning, tool);
            ASSERT_EQ(kill(-tool, SIGINT), 0);
            const pid_t ending = heldOf(toolEnding, tool);
            started = true;
            calls.LetGo(starting);
            const pid_t look = heldOf(looking, tool);
            // The ending goes on: it waits for the start under way (asleep), or ends the process
            // (held as it does).
            calls.LetGo(ending);
            pid_t ends = 0;
            EXPECT_TRUE(test::WaitFor(
                [&]
                {
                    return (ends = calls.Held(endingItsProcess)) != 0 ||
                           test::CallAsleepIn(ending) == SYS_futex || test::HasGone(tool);
                }))
                << c.what;
            if (ends != 0)
                calls.LetGo(ends);
            looked = true;
            calls.LetGo(look);
        }
        else
        {
            ASSERT_TRUE(test::WaitFor([&] { return fs::exists(held) || test::HasGone(tool); })) << c.what;
            burner = StartedBurner(startReport).pid;
            ASSERT_NE(burner, 0) << c.what;
            ASSERT_EQ(kill(c.moment == Moment::BurnerAlone ? burner.load() : -tool, SIGINT), 0);
            if (c.moment == Moment::SilentBurn)
            {
                const pid_t ending = heldOf(toolEnding, tool);
                EXPECT_TRUE(test::WaitFor([&] { return test::EndedOrWaitingForGood(tool); })) << c.what;
                calls.LetGo(ending);
            }
        }
        int status = 0;
        ASSERT_TRUE(ownTool.Wait(status)) << c.what;
        // The burner held at its start goes on once the tool has gone.
        if (c.moment == Moment::BeforeItsPipe)
        {
            const pid_t ending = heldOf(burnerEnding, burner);
            test::WriteFile(go, "");
            EXPECT_TRUE(test::WaitFor([&] { return test::EndedOrWaitingForGood(burner); })) << c.what;
            calls.LetGo(ending);
        }
        else
            test::WriteFile(go, "");
        // All the tool and its burner said on stderr, once both have ended.
        std::string text;
        char buffer[4096];
        pollfd ready = {said.read.Get(), POLLIN, 0};
        for (ssize_t got; poll(&ready, 1, int(test::kEventBoundMs)) > 0 &&
                          (got = read(said.read.Get(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(got));
        if (c.moment == Moment::BurnerAlone)
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.what << ": " << status << "\n"
                                                                       << text;
            EXPECT_NE(text.find("The burner process ended by signal " + std::to_string(SIGINT) + " (" +
                                strsignal(SIGINT) + ") before it sent its result"),
                      std::string::npos)
                << c.what << ":\n"
                << text;
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.what << ": " << status << "\n"
                                                                       << text;
        // Nothing but the renderer's notice of a burner's start.
        std::string failures;
        for (size_t at = 0, end; at < text.size(); at = end + 1)
        {
            end = std::min(text.find('\n', at), text.size());
            if (text.compare(at, 16, "ZOVUZI - Driver[") != 0)
                failures += text.substr(at, end + 1 - at);
        }
        EXPECT_EQ(failures, "") << c.what;
        EXPECT_EQ(FilesIn(copyFolder), 0u) << c.what;
    }
}

// A burner that crashes is named as crashed, with the notice of its crash handler: its signal, its
// error log, kept in the user's state folder (not beside the private copy the burn removes), and the
// report tool that pipeline.ini names, started for it as for any tool, which writes its report
// there. One that a crash signal ends with no handler is named as crashed by that signal.
TEST_F(BurnerSessionTest, ABurnerThatCrashesIsNamedCrashedWithItsErrorLog)
{
    WriteTextureAndShader();
    const std::string stateHome = temp.File("state");
    const test::ScopedVariable stateVariable("XDG_STATE_HOME", stateHome.c_str());
    const std::string state = stateHome + "/ember-siege";
    const std::string reportTool = programs.File("bugreport");
    fs::create_directories(reportTool);
    ASSERT_EQ(test::PlaceProgram(ES_BUGREPORT_TOOL, reportTool + "/bugreport"), "");
    temp.Write("pipeline.ini", "[bugreport]\nExePath=" + reportTool + "\n" + temp.Read("pipeline.ini"));
    const struct
    {
        const char* mode;
        const char* says; // empty: unhandled
        int signal;
        bool afterResult = false; // the burn done, its report slower than a burner's end is waited for
    } cases[] = {
        {"crash:11", "SIGSEGV, an Access Violation", SIGSEGV},
        {"crash:6", "SIGABRT", SIGABRT},
        {"crash:8", "SIGFPE, a Float Invalid Operation", SIGFPE},
        {"crash:7", "SIGBUS, an In Page Error", SIGBUS},
        {"crash:4", "SIGILL, an Illegal Instruction", SIGILL},
        {"crash-unhandled:11", "", SIGSEGV},
        {"crash-after-result:11", "SIGSEGV, an Access Violation", SIGSEGV, true},
    };
    for (const auto& c : cases)
    {
        const WatchedBurn burn = BurnWatchingTheBurner(c.mode);
        EXPECT_EQ(burn.burned, c.afterResult) << c.mode << ":\n" << All(burn.messages);
        ExpectNothingLeft(burn, c.mode);
        EXPECT_EQ(Has(burn.messages, "Failed to read a post burn request message from the burner"),
                  !c.afterResult)
            << c.mode << ":\n"
            << All(burn.messages);
        const std::string pid = std::to_string(burn.burner.pid);
        if (!c.says[0])
        {
            EXPECT_TRUE(
                Has(burn.messages, "The burner process crashed by signal " + std::to_string(c.signal) + " (" +
                                       strsignal(c.signal) +
                                       ") before it sent its result; no crash handler reported it, so "
                                       "it left no error log"))
                << c.mode << ":\n"
                << All(burn.messages);
            continue;
        }
        // The copy's name, as the burner's notice gives it.
        const std::string copy =
            fs::path(burn.burner.commandLine.substr(0, burn.burner.commandLine.find('\0')))
                .filename()
                .string();
        std::string said;
        for (const BurnMessage& message : burn.messages)
            if (message.text.find("The burner process crashed") != std::string::npos)
                said = message.text;
        // The names as messages write them: the notice's two lines are one message.
        const std::string shownState = NameWithEscapes(state);
        const std::string start =
            std::string(c.afterResult ? "Warning" : "Error") + ": Burner -- The burner process crashed " +
            (c.afterResult ? "after" : "before") + " it sent its result: " + copy + " (process " + pid +
            ") crashed: " + c.says + ". Error log: '" + shownState + "/";
        const std::string end =
            copy + ": the report tool '" + NameWithEscapes(reportTool) + "/bugreport' was started.";
        EXPECT_EQ(said.rfind(start, 0), 0u) << c.mode << ":\n" << All(burn.messages);
        EXPECT_NE(said.find("_" + pid + "_ErrorLog.txt'."), std::string::npos) << c.mode << ":\n"
                                                                               << All(burn.messages);
        EXPECT_TRUE(said.ends_with(end)) << c.mode << ":\n" << All(burn.messages);
        // A report tool that was not started writes no report: none is waited for.
        if (!said.ends_with(end))
            continue;
        // The report tool takes the log and the dump into its report in the state folder: the report
        // whole, once its folder is renamed into place (never the folder it is written in, which
        // bears the report's name and ".~writing", and is gone once the report is whole).
        const std::string log =
            said.substr(start.size() - shownState.size() - 1,
                        said.find("'", start.size()) - (start.size() - shownState.size() - 1));
        std::string report;
        EXPECT_TRUE(test::WaitFor(
            [&]
            {
                std::error_code error;
                for (fs::directory_iterator it(state + "/BugReports", error), stop; !error && it != stop;
                     it.increment(error))
                    if (const std::string name = it->path().filename().string();
                        name.rfind(copy + "_" + pid + "_", 0) == 0 && !name.ends_with(".~writing") &&
                        fs::exists(it->path() / "report.txt"))
                        report = it->path().string();
                return !report.empty();
            }))
            << c.mode;
        EXPECT_TRUE(fs::is_regular_file(fs::path(report) / fs::path(log).filename()))
            << c.mode << ": " << log;
    }
}

// The burner's work goes with its host: a host that crashes ends the burner it started and its notice
// says so; a host killed outright (no handler of its own runs) leaves a burner that stops at its
// next file. Either way no final file is written once the host has gone.
TEST_F(BurnerSessionTest, NoFinalFileIsWrittenOnceTheBurnersHostHasCrashedOrBeenKilled)
{
    WriteTextureAndShader();
    const std::string held = temp.File("burner-held"), go = temp.File("burner-go");
    const std::string notice = temp.File("host-notice"), hostFolder = temp.File("host-program");
    fs::create_directories(hostFolder);
    const auto finalFiles = [&]
    {
        size_t count = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(final, error), end; !error && it != end; it.increment(error))
            count += it->is_regular_file();
        return count;
    };
    for (const int signal : {SIGSEGV, SIGKILL})
    {
        for (const std::string& left : {held, go, notice, startReport})
            fs::remove(left);
        const test::ScopedVariable fail("ES_BURNER_FAIL", "holdbefore:2");
        const test::ScopedVariable heldVariable("ES_BURNER_SILENT", held.c_str());
        const test::ScopedVariable goVariable("ES_BURNER_GO", go.c_str());
        const test::ScopedVariable state("XDG_STATE_HOME", temp.File("state").c_str());
        const pid_t child = test::Fork();
        if (child == 0)
        {
            test::EndedAsATool({signal});
            const int said = open(notice.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (said < 0 || dup2(said, STDERR_FILENO) < 0)
                _exit(3);
            dbSetExecutableFolderOverride(hostFolder.c_str());
            CrashReportSetToolPath("");
            CrashReportInstallFilter();
            BurnUnitsAndEnd();
        }
        test::ScopedChild ownChild(child);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(test::WaitFor([&] { return fs::exists(held); })) << signal;
        const BurnerProcess burner = StartedBurner(startReport);
        ASSERT_NE(burner.pid, 0) << signal;
        const size_t before = finalFiles();
        EXPECT_EQ(before, 1u) << signal;
        ASSERT_EQ(kill(child, signal), 0);
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        if (signal == SIGSEGV)
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_NE(test::ReadProcessFile(notice).find(") crashed: SIGSEGV sent by process " +
                                                         std::to_string(getpid()) +
                                                         ", an Access Violation. Its burner (process " +
                                                         std::to_string(burner.pid) + ") was ended."),
                      std::string::npos)
                << test::ReadProcessFile(notice);
        }
        // Told to go on, a burner still running finds its host gone and stops.
        test::WriteFile(go, "");
        EXPECT_TRUE(test::WaitFor(
            [&]
            { return test::ReadProcessFile("/proc/" + std::to_string(burner.pid) + "/cmdline").empty(); }))
            << signal;
        EXPECT_EQ(finalFiles(), before) << signal;
        BurnerSpawn::CloseSession();
    }
}
