// Pipeline projects read from pipeline.ini, their folders, settings and alias mappers.
#include "pipeline/Pipeline.h"
#include "core/CrashHandler.h"
#include "core/NameShown.h"
#include "filesystem/ByteStream.h"
#include "filesystem/FilePath.h"
#include "p4/ScriptedServer.h"
#include "pipeline/RevControlAPI.h"
#include "pipeline/SourceFilename.h"
#include "support/IniFolder.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace
{
const char* const kIni = "[Global]\n"
                         "ToolsData=tools\n"
                         "Scale=1.5\n"
                         "Flag=Yes\n"
                         "Two=2\n"
                         "[project:Main]\n"
                         "Description=The game\n"
                         "DataSource=src\\art\n"
                         "DataSourceShared=shared\n"
                         "DataBurn=burn\n"
                         "DataIntermediate=interm\n"
                         "DataGeneric=..\\generic\n"
                         "DataFinal=final\n"
                         "DataPreview=preview\n"
                         "LocaleFolder=locale\n"
                         "AttrLoc=attr\n"
                         "Parent=\n"
                         "DataExtra=a;b c\n"
                         "[project:mod]\n"
                         "DataSource=src\\art\\mod\n"
                         "DataSourceShared=/abs/shared\n"
                         "DataBurn=mburn\n"
                         "DataIntermediate=minterm\n"
                         "DataGeneric=mgeneric\n"
                         "DataFinal=mfinal\n"
                         "DataPreview=mpreview\n"
                         "LocaleFolder=mlocale\n"
                         "AttrLoc=mattr\n"
                         "Parent=main\n"
                         "DataExtra=; ;\n";

struct PipelineFixture : ::testing::Test
{
    test::TempFolder folder;
    std::string root;
    PipelineFixture() : PipelineFixture(test::FolderForTrees()) {}
    // The ini's folder in a fresh folder of `parent`.
    explicit PipelineFixture(const std::string& parent) : folder(parent)
    {
        root = folder.Path() + "/";
        folder.Write("pipeline.ini", kIni);
        std::filesystem::create_directories(root + "src/art/mod/units/deep");
    }
    ~PipelineFixture() override
    {
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
    int Load(const std::string& module) { return Pipeline::Initialise((root + module).c_str()); }
    // The folder that holds the ini's folder.
    std::string Above() const { return std::filesystem::path(folder.Path()).parent_path().string(); }
};

// The line (from 1) at which `part` starts in `text`.
u32 LineOf(const std::string& text, const std::string& part)
{
    const size_t at = text.find(part);
    return at == std::string::npos ? 0 : u32(std::count(text.begin(), text.begin() + at, '\n') + 1);
}
} // namespace

TEST_F(PipelineFixture, FindsTheIniAboveTheModuleAndReadsTheProjects)
{
    ASSERT_EQ(Load("src/art/mod/units/deep/x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    ASSERT_EQ(p.ProjectCount(), 2u);
    EXPECT_STREQ(p.GetProjectName(0), "main");
    EXPECT_TRUE(p.HasProject("MAIN"));
    EXPECT_STREQ(p.GetProjectDescription("main"), "The game");
    EXPECT_STREQ(p.GetParentProject("mod"), "main");
    EXPECT_EQ(std::string(p.GetProjectFolder("main", Pipeline::DataGeneric)), Above() + "/generic");
    EXPECT_EQ(std::string(p.GetProjectFolder("mod", Pipeline::DataSource)), root + "src/art/mod");
    EXPECT_STREQ(p.GetProjectFolder("mod", Pipeline::DataSourceShared), "/abs/shared");
    EXPECT_STREQ(p.GetProjectFolder("main", Pipeline::AttrLoc), "attr");
    EXPECT_EQ(p.SectionCount(), 1u);
    EXPECT_STREQ(p.GetSectionName(0), "global");
}

TEST_F(PipelineFixture, TheNearestIniWinsAndNoneGivesCodeOne)
{
    folder.Write("src/pipeline.ini", "[global]\nx=1\n");
    EXPECT_EQ(Load("src/art/x.max"), 3);
    EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);
    EXPECT_EQ(Pipeline::Initialise("/proc/self/nothing-here/x.max"), 1);
}

TEST_F(PipelineFixture, AProjectWithoutParentFailsTheWholeLoad)
{
    std::string ini = kIni;
    ini.erase(ini.find("Parent=main\n"), 12);
    folder.Write("pipeline.ini", ini);
    EXPECT_EQ(Load("x.max"), 3);
    folder.Write("pipeline.ini", "");
    EXPECT_EQ(Load("x.max"), 2);
}

// A pipeline.ini that cannot be used says why: the file and, for a missing key, the key and section.
TEST_F(PipelineFixture, AFailedLoadNamesTheFileAndTheMissingKey)
{
    const std::string ini = root + "pipeline.ini";
    std::string withoutPreview = kIni;
    withoutPreview.erase(withoutPreview.find("DataPreview=mpreview\n"), 21);
    const auto longGeneric = [](size_t length)
    {
        std::string text = kIni;
        text.replace(text.find("DataGeneric=..\\generic"), 22, "DataGeneric=" + std::string(length, 'g'));
        return text;
    };
    const auto tooLongOf = [&](size_t length)
    {
        const std::string generic = root + std::string(length, 'g');
        return "'" + ini + "': the folder '" + generic +
               "' of 'DataGeneric' in [project:main] is too long (" + std::to_string(generic.size() + 1) +
               " bytes as a full folder with its separator, at most 257)";
    };
    const struct
    {
        std::string text;
        int code;
        std::string reason;
    } cases[] = {
        {withoutPreview, 3, "'" + ini + "' lacks the key 'DataPreview' in [project:mod]"},
        {longGeneric(260), 3, tooLongOf(260)},
        // However long: a folder too long for the projects is never taken as the ini's own.
        {longGeneric(300), 3, tooLongOf(300)},
        {longGeneric(511), 3, tooLongOf(511)},
        {longGeneric(512), 3, tooLongOf(512)},
        {longGeneric(600), 3, tooLongOf(600)},
        {longGeneric(3000), 3, tooLongOf(3000)},
        {"[global]\nx=1\n", 3, "'" + ini + "' holds no project section ([project:name])"},
        {"", 2, "'" + ini + "' holds no section"},
        {kIni, 0, ""},
    };
    for (const auto& c : cases)
    {
        folder.Write("pipeline.ini", c.text);
        EXPECT_EQ(Load("x.max"), c.code) << c.reason;
        // The names in the reason are shown as every name is.
        EXPECT_EQ(Pipeline::GetLoadError(), NameWithEscapes(c.reason));
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
    EXPECT_EQ(Pipeline::Initialise("/proc/self/nothing-here/x.max"), 1);
    EXPECT_EQ(Pipeline::GetLoadError(), "") << "no pipeline.ini is nothing broken";
}

// A pipeline.ini saved in UTF-16 or UTF-32, as editors on Windows offer ("Unicode"), with or without
// its byte-order mark: refused naming its encoding and what to save it as. One in UTF-8 with its
// mark is read.
TEST_F(PipelineFixture, AFileSavedInAWideEncodingIsRefusedNamingItAndWhatToSaveItAs)
{
    // The ASCII text kIni in code units of `width` bytes, the low byte first or last.
    const auto widened = [](const std::string& mark, size_t width, bool little)
    {
        std::string text = mark;
        for (const char c : std::string(kIni))
            for (size_t b = 0; b < width; ++b)
                text += (little ? b == 0 : b == width - 1) ? c : '\0';
        return text;
    };
    const std::string ini = root + "pipeline.ini";
    const auto refusal = [&](const std::string& encoding)
    { return "'" + ini + "' is saved as " + encoding + "; it is read as UTF-8 or ASCII: save it as UTF-8"; };
    const struct
    {
        std::string text;
        std::string reason; // empty: read
    } cases[] = {
        {widened("\xFF\xFE", 2, true), refusal("UTF-16, little endian")},
        {widened("\xFE\xFF", 2, false), refusal("UTF-16, big endian")},
        {widened("", 2, true), refusal("UTF-16, little endian")},
        {widened("", 2, false), refusal("UTF-16, big endian")},
        {widened(std::string("\xFF\xFE\0\0", 4), 4, true), refusal("UTF-32, little endian")},
        {widened(std::string("\0\0\xFE\xFF", 4), 4, false), refusal("UTF-32, big endian")},
        {widened("", 4, true), refusal("UTF-32, little endian")},
        {widened("", 4, false), refusal("UTF-32, big endian")},
        {"\xEF\xBB\xBF" + std::string(kIni), ""},
        {kIni, ""},
    };
    for (const auto& c : cases)
    {
        folder.Write("pipeline.ini", c.text);
        EXPECT_EQ(Load("x.max"), c.reason.empty() ? 0 : 2) << c.reason;
        EXPECT_EQ(Pipeline::GetLoadError(), NameWithEscapes(c.reason));
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
}

TEST_F(PipelineFixture, SettingsReadRawAsNumbersFlagsAndPaths)
{
    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    char buf[8];
    EXPECT_TRUE(p.GetValue("GLOBAL", "toolsdata", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "tools");
    EXPECT_FALSE(p.GetValue("global", "toolsdata", buf, 5));
    EXPECT_STREQ(buf, "");
    f32 f = 9;
    EXPECT_TRUE(p.GetValueFloat("global", "scale", f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_FALSE(p.GetValueFloat("global", "flag", f));
    EXPECT_EQ(f, 0.0f);
    bool b = false;
    EXPECT_TRUE(p.GetValueBool("global", "flag", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(p.GetValueBool("global", "two", b));
    EXPECT_FALSE(b);
    char path[260];
    EXPECT_TRUE(p.GetPath("global", "ToolsData", path, sizeof(path)));
    EXPECT_EQ(std::string(path), root + "tools");
}

// A setting too long for the caller is refused, as long as it is: never read as empty, which as a
// path would be the ini's own folder.
TEST_F(PipelineFixture, AnOverlongSettingIsRefusedNotReadAsEmpty)
{
    for (size_t length : {300, 512, 600, 3000})
    {
        std::string ini = kIni;
        ini.replace(ini.find("Two=2"), 5, "Two=" + std::string(length, 't'));
        folder.Write("pipeline.ini", ini);
        ASSERT_EQ(Load("x.max"), 0) << length;
        const Pipeline& p = Pipeline::Instance();
        char path[260] = "stale", value[512] = "stale";
        EXPECT_FALSE(p.GetPath("global", "Two", path, sizeof(path))) << length;
        EXPECT_STREQ(path, "") << length;
        // Raw, it is read whole when the caller's buffer holds it.
        EXPECT_EQ(p.GetValue("global", "Two", value, sizeof(value)), length < sizeof(value)) << length;
        EXPECT_EQ(std::string(value), length < sizeof(value) ? std::string(length, 't') : "") << length;
        Pipeline::Shutdown();
    }
}

// Every folder pipeline.ini names is measured whole, as the file layer will root it (absolute, with
// its separator): up to the limit it is read, past it the file is refused naming the folder, its
// key, section and length and the limit, however long it is.
TEST_F(PipelineFixture, EveryFolderPastTheLimitRefusesTheFileWithTheLimit)
{
    const std::string ini = root + "pipeline.ini";
    const struct
    {
        const char* key;
        const char* section;
        std::string line; // the line of kIni the folder's line replaces; empty: a section of its own
    } keys[] = {
        {"DataSource", "project:main", "DataSource=src\\art"},
        {"DataSourceShared", "project:main", "DataSourceShared=shared"},
        {"DataBurn", "project:main", "DataBurn=burn"},
        {"DataIntermediate", "project:main", "DataIntermediate=interm"},
        {"DataGeneric", "project:main", "DataGeneric=..\\generic"},
        {"DataFinal", "project:mod", "DataFinal=mfinal"},
        {"DataPreview", "project:main", "DataPreview=preview"},
        {"LocaleFolder", "project:main", "LocaleFolder=locale"},
        {"DataExtra", "project:main", "DataExtra=a;b c"},
        {"ToolsData", "global", "ToolsData=tools"},
        {"burnerPath", "burner", ""},
        {"ExePath", "bugreport", ""},
    };
    for (const auto& k : keys)
        for (const size_t length : {250, 256, 257, 258, 259, 260, 262, 3000})
        {
            // An absolute folder of `length` bytes with its separator.
            const std::string longFolder = "/" + std::string(length - 2, 'f');
            std::string text = kIni;
            // DataExtra's folder after one that fits.
            const std::string line = std::string(k.key) + "=" +
                                     (k.key == std::string("DataExtra") ? "a;" : "") + longFolder + "\n";
            if (k.line.empty())
                text = "[" + std::string(k.section) + "]\n" + line + text;
            else
                text.replace(text.find(k.line), k.line.size() + 1, line);
            folder.Write("pipeline.ini", text);
            const std::string which = std::string(k.key) + " " + std::to_string(length);
            const bool fits = length <= 257;
            EXPECT_EQ(Load("x.max"), fits ? 0 : 3) << which;
            EXPECT_EQ(Pipeline::GetLoadError(),
                      fits ? ""
                           : NameWithEscapes("'" + ini + "': the folder '" + longFolder + "' of '" + k.key +
                                             "' in [" + k.section + "] is too long (" +
                                             std::to_string(length) +
                                             " bytes as a full folder with its separator, at most 257)"))
                << which;
            if (Pipeline::InstanceOrNull())
                Pipeline::Shutdown();
        }
}

// A value of any length is read whole: a server port of 3000 bytes is kept as given.
TEST_F(PipelineFixture, ALongServerPortIsKeptWhole)
{
    const std::string port(3000, 'p');
    folder.Write("pipeline.ini", std::string(kIni) + "[p4]\nRevControlPort=" + port + "\n");
    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    EXPECT_TRUE(p.NamesServer());
    std::vector<char> value(4096, 'x');
    ASSERT_TRUE(p.GetValue("p4", "RevControlPort", value.data(), u32(value.size())));
    EXPECT_EQ(std::string(value.data()), port);
    std::string whole = "stale";
    ASSERT_TRUE(p.GetServerPort(whole));
    EXPECT_EQ(whole, port);
}

// A folder longer than any path the system takes is quoted by its start (4 096 bytes), cut at the
// end of a character, with its whole length: the message stays short however long the value.
TEST_F(PipelineFixture, AFolderFarPastTheLimitIsQuotedByItsStart)
{
    const std::string ini = root + "pipeline.ini";
    const std::string e = "\xC3\xA9"; // two bytes
    std::string accents;
    for (int i = 0; i < 2100; ++i)
        accents += e;
    const struct
    {
        std::string folder;
        std::string quoted;
    } cases[] = {
        {"/" + std::string(1000000, 'f'), "/" + std::string(4095, 'f') + "\u2026"},
        {"/x" + accents, "/x" + accents.substr(0, 4094) + "\u2026"},
        // 4 096 bytes would end inside the 2 048th character.
        {"/" + accents, "/" + accents.substr(0, 4094) + "\u2026"},
        {"/" + std::string(4095, 'f'), "/" + std::string(4095, 'f')},
    };
    for (const auto& c : cases)
    {
        std::string text = kIni;
        text.replace(text.find("DataFinal=final"), 15, "DataFinal=" + c.folder);
        folder.Write("pipeline.ini", text);
        EXPECT_EQ(Load("x.max"), 3);
        EXPECT_EQ(Pipeline::GetLoadError(),
                  NameWithEscapes("'" + ini + "': the folder '" + c.quoted +
                                  "' of 'DataFinal' in [project:main] is too long (" +
                                  std::to_string(c.folder.size() + 1) +
                                  " bytes as a full folder with its separator, at most 257)"));
    }
}

// The ini's folder where the ini can name folders in it by their full names.
struct PipelineFixtureTheIniNames : PipelineFixture
{
    PipelineFixtureTheIniNames() : PipelineFixture(test::FolderTheIniCanName()) {}
};

// A folder value's ".." is taken as the system takes it, as a command-line name's is: through a
// link from where the link leads. After a link that leads nowhere the rest stays as spelt; a ".."
// after a step that is no link keeps the folder such a value always had, there or not.
TEST_F(PipelineFixtureTheIniNames, AFolderValueLeadsWhereTheSystemLeadsIt)
{
    namespace fs = std::filesystem;
    fs::create_directories(root + "far/x");
    fs::create_directories(root + "final");
    fs::create_directory_symlink(root + "far/x", root + "lnk");
    fs::create_directory_symlink(root + "nowhere", root + "dead");
    const struct
    {
        std::string value;
        std::string folder;
    } cases[] = {
        {"lnk/../final2", root + "far/final2"},
        {"lnk\\..\\final2\\", root + "far/final2"},
        {root + "lnk/../final2", root + "far/final2"},
        {"lnk/./../../final2", root + "final2"},
        {"lnk/sub/../final2", root + "lnk/final2"},
        {"dead/../final2", root + "dead/../final2"},
        {"final/../final2", root + "final2"},
        {"nothere/../final2", root + "final2"},
        {"../" + fs::path(folder.Path()).filename().string() + "/final2", root + "final2"},
    };
    for (const auto& c : cases)
    {
        std::string text = kIni;
        text.replace(text.find("DataFinal=final"), 15, "DataFinal=" + c.value);
        // DataExtra splits at blanks, which the test's folder may hold.
        const bool extra = c.value.find_first_of("; ") == std::string::npos;
        if (extra)
            text.replace(text.find("DataExtra=a;b c"), 15, "DataExtra=a;" + c.value);
        text.replace(text.find("ToolsData=tools"), 15, "ToolsData=" + c.value);
        folder.Write("pipeline.ini", "[burner]\nburnerPath=" + c.value + "\n" + text);
        ASSERT_EQ(Load("x.max"), 0) << c.value << "\n" << Pipeline::GetLoadError();
        const Pipeline& p = Pipeline::Instance();
        EXPECT_EQ(p.GetProjectFolder("main", Pipeline::DataFinal), c.folder) << c.value;
        const Pipeline::Mapper final = p.CreateMapper("main", Pipeline::DataFinal, true);
        if (extra)
        {
            ASSERT_EQ(final.GetMappings().size(), 3u) << c.value;
            EXPECT_EQ(final.GetMappings()[2].folder, c.folder) << c.value;
        }
        for (const char* key : {"ToolsData", "burnerPath"})
        {
            char path[260] = "";
            EXPECT_TRUE(
                p.GetPath(key == std::string("ToolsData") ? "Global" : "burner", key, path, sizeof path))
                << key << " " << c.value;
            EXPECT_EQ(std::string(path), c.folder) << key << " " << c.value;
        }
        Pipeline::Shutdown();
    }
}

// A NUL byte would cut a folder or the server's port to another one: such a value refuses the file,
// naming its key, section and line. Elsewhere (a comment, a key no tool reads, a copy that is
// ignored) it is as harmless as any other byte.
TEST_F(PipelineFixture, ANulInAFolderOrThePortRefusesTheFileNamingWhereItStands)
{
    const std::string nul(1, '\0');
    const std::string ini = root + "pipeline.ini";
    const struct
    {
        std::string line; // of kIni, replaced by `with`; empty: `with` goes first
        std::string with;
        const char* key; // null: the file loads
        const char* section;
    } cases[] = {
        {"DataFinal=final", "DataFinal=final" + nul + "2", "DataFinal", "project:main"},
        {"DataSource=src\\art\\mod", "DataSource=" + nul, "DataSource", "project:mod"},
        {"DataExtra=a;b c", "DataExtra=a;b" + nul + "c", "DataExtra", "project:main"},
        {"ToolsData=tools", "ToolsData=to" + nul + "ols", "ToolsData", "global"},
        {"", "[burner]\nburnerPath=burner" + nul + "2", "burnerPath", "burner"},
        {"", "[bugreport]\nExePath=" + nul + "bugreport", "ExePath", "bugreport"},
        {"", "[p4]\nRevControlPort=scripted:1666" + nul + "x", "RevControlPort", "p4"},
        {"", "; a comment" + nul + "\n[version]\nVersionPath=v" + nul + "1", nullptr, nullptr},
        {"Description=The game", "Description=The" + nul + "game", nullptr, nullptr},
        {"", "[p4]\nRevControlPort=\n[p4]\nRevControlPort=x" + nul + "\nUser=" + nul, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        std::string text = kIni;
        if (c.line.empty())
            text = c.with + "\n" + text;
        else
            text.replace(text.find(c.line), c.line.size(), c.with);
        folder.Write("pipeline.ini", text);
        const std::string which = c.key ? c.key : c.with;
        EXPECT_EQ(Load("x.max"), c.key ? 3 : 0) << which;
        const std::string at = c.with.substr(c.with.rfind('\n') + 1);
        EXPECT_EQ(Pipeline::GetLoadError(),
                  c.key
                      ? NameWithEscapes("'" + ini + "': the value of '" + c.key + "' in [" + c.section +
                                        "] at line " + std::to_string(LineOf(text, at)) + " holds a NUL byte")
                      : "")
            << which;
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
}

TEST_F(PipelineFixture, FindProjectNeedsTheFolderToEndAtASeparator)
{
    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    EXPECT_STREQ(p.FindProject((root + "src/art/units/tank.max").c_str(), Pipeline::DataSource), "main");
    EXPECT_STREQ(p.FindProject((root + "SRC/ART/tank.max").c_str(), Pipeline::DataSource), "main");
    EXPECT_EQ(p.FindProject((root + "src/art2/tank.max").c_str(), Pipeline::DataSource), nullptr);
    // Nested folders: the first project in name order owns the file.
    EXPECT_STREQ(p.FindProject((root + "src/art/mod/tank.max").c_str(), Pipeline::DataSource), "main");
    char alias[10];
    Pipeline::GetAliasName(Pipeline::DataGeneric, alias, sizeof(alias));
    EXPECT_STREQ(alias, "GENERIC:");
}

TEST_F(PipelineFixture, MappersOrderTheProjectItsExtrasThenItsParents)
{
    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    Pipeline::Mapper mapper = p.CreateMapper("mod", Pipeline::DataFinal, false);
    ASSERT_EQ(mapper.GetMappings().size(), 5u);
    EXPECT_EQ(mapper.GetMappings()[0].id, "mod");
    EXPECT_EQ(mapper.GetMappings()[1].id, "main");
    EXPECT_EQ(mapper.GetMappings()[2].id, "main-extra-01");
    EXPECT_EQ(mapper.GetMappings()[4].folder, root + "c");
    EXPECT_TRUE(mapper.HasAncestor("MAIN"));
    EXPECT_FALSE(mapper.HasAncestor("mod"));
    EXPECT_TRUE(mapper.IsProject("Mod"));
    EXPECT_EQ(p.CreateMapper("mod", Pipeline::DataFinal, true).GetMappings().size(), 1u);
    EXPECT_TRUE(p.CreateMapper("nobody", Pipeline::DataFinal, false).IsEmpty());
}

TEST_F(PipelineFixture, TheLastCopyOfAMappedMapperUnmaps)
{
    std::filesystem::create_directories(root + "final");
    folder.Write("final/unit.txt", "final");
    ASSERT_EQ(Load("x.max"), 0);
    {
        Pipeline::Mapper mapper = Pipeline::Instance().CreateMapper("main", Pipeline::DataFinal, true);
        mapper.Map();
        {
            Pipeline::Mapper copy = mapper;
        }
        EXPECT_TRUE(FilePath::OpenStream("DATA:unit.txt", ByteStream::Mode_Read));
    }
    EXPECT_FALSE(FilePath::OpenStream("DATA:unit.txt", ByteStream::Mode_Read));
}

TEST_F(PipelineFixture, RelativeSourceNamesAreRefused)
{
    // A relative name finds its project through the working folder, but its text does not start
    // with the project's folder: cutting the folder's length off it would give a garbled name.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root);
    char out[260] = "stale";
    const bool converted = ConvertSourceFilename(out, "src/art/units/Tank.max", Pipeline::DataGeneric);
    const bool toData = ConvertSourceFilenameToData(out, "src/art/units/Tank.max");
    std::filesystem::current_path(before);
    EXPECT_FALSE(converted);
    EXPECT_FALSE(toData);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);
}

TEST_F(PipelineFixture, SourceNamesConvertToTheSamePlaceUnderTheTarget)
{
    char out[260];
    ASSERT_TRUE(ConvertSourceFilename(out, (root + "src/art/units/Tank.max").c_str(), Pipeline::DataGeneric));
    EXPECT_EQ(std::string(out), Above() + "/generic/units/Tank.max");
    ASSERT_TRUE(ConvertSourceFilenameToData(out, (root + "src/art/units/Tank.max").c_str()));
    EXPECT_STREQ(out, "DATA:/units/Tank.max");
    EXPECT_FALSE(ConvertSourceFilename(out, (root + "final/units/Tank.max").c_str(), Pipeline::DataGeneric));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);
}

// Folders as people write them: with "./" and "..", either separator and one at the end, in a
// file that starts with a byte-order mark. Every conversion from the sources lands in the same
// place as from a plainly written file.
TEST_F(PipelineFixture, FoldersAreReadInOneFormHoweverTheyAreWritten)
{
    folder.Write("pipeline.ini", "\xEF\xBB\xBF[Global]\r\n"
                                 "ToolsData=./tools/\r\n"
                                 "[project:Main]\r\n"
                                 "DataSource=src/\r\n"
                                 "DataSourceShared=c:\\shared\\\r\n"
                                 "DataBurn=burn\r\n"
                                 "DataIntermediate=./interm\r\n"
                                 "DataGeneric=generic/\r\n"
                                 "DataFinal=.\\final\\.\\\r\n"
                                 "DataPreview=preview/../preview//\r\n"
                                 "LocaleFolder=locale\r\n"
                                 "AttrLoc=attr/\r\n"
                                 "Parent=\r\n"
                                 "DataExtra=./x/ y\\\r\n");
    const std::string source = root + "src/units/hide/hide.gltf";
    const std::pair<Pipeline::FolderKind, std::string> cases[] = {
        {Pipeline::DataIntermediate, root + "interm/units/hide/hide.gltf"},
        {Pipeline::DataGeneric, root + "generic/units/hide/hide.gltf"},
        {Pipeline::DataFinal, root + "final/units/hide/hide.gltf"},
        {Pipeline::DataPreview, root + "preview/units/hide/hide.gltf"},
    };
    char out[260];
    for (const auto& [kind, target] : cases)
    {
        ASSERT_TRUE(ConvertSourceFilename(out, source.c_str(), kind)) << target;
        EXPECT_EQ(std::string(out), target);
    }
    ASSERT_TRUE(ConvertSourceFilenameToData(out, source.c_str()));
    EXPECT_STREQ(out, "DATA:/units/hide/hide.gltf");
    EXPECT_FALSE(ConvertSourceFilename(out, (root + "srcs/hide.gltf").c_str(), Pipeline::DataGeneric));

    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    EXPECT_STREQ(p.FindProject((root + "generic/units/hide.sgm").c_str(), Pipeline::DataGeneric), "main");
    EXPECT_STREQ(p.FindProject((root + "generic").c_str(), Pipeline::DataGeneric), "main");
    EXPECT_STREQ(p.GetProjectFolder("main", Pipeline::DataSourceShared), "c:/shared");
    EXPECT_STREQ(p.GetProjectFolder("main", Pipeline::AttrLoc), "attr/");
    char path[260];
    EXPECT_TRUE(p.GetPath("Global", "ToolsData", path, sizeof(path)));
    EXPECT_EQ(std::string(path), root + "tools");
    const Pipeline::Mapper mapper = p.CreateMapper("main", Pipeline::DataFinal, true);
    ASSERT_EQ(mapper.GetMappings().size(), 3u);
    EXPECT_EQ(mapper.GetMappings()[0].folder, root + "final");
    EXPECT_EQ(mapper.GetMappings()[1].folder, root + "x");
    EXPECT_EQ(mapper.GetMappings()[2].folder, root + "y");
}

// A source name however it is spelt (doubled separators, "." and ".." steps, backslashes, a
// separator at the end) converts from its one form: the target of the file it leads to, or, when
// that lies outside every source folder, no target and the reason, naming the file. A ".." after a
// folder that is not there as spelt stays, as the system keeps it.
TEST_F(PipelineFixture, SourceNamesConvertFromTheFileTheyLeadTo)
{
    const std::string target = Above() + "/generic/units/Tank.max";
    const std::string escaped = root + "interm/units/Tank.max";
    const std::string notInSource =
        "' is not in the source folder (DataSource) of any project in '" + root + "pipeline.ini'";
    std::filesystem::create_directories(root + "interm/units");
    std::filesystem::create_directories(root + "src/art/units");
    std::filesystem::create_directories(root + "src/art/x");
    std::filesystem::create_symlink("src/art", root + "art");
    std::filesystem::create_symlink("../../interm/units", root + "src/art/out");
    const std::string real = std::filesystem::canonical(folder.Path()).string() + "/";
    const struct
    {
        std::string source;
        std::string target;
        std::string why;
    } cases[] = {
        {root + "src//art///units/Tank.max", target, ""},
        {root + "./src/art/./units/Tank.max", target, ""},
        {root + "src/art/x/../units/Tank.max", target, ""},
        {root + "interm/../src/art/units/Tank.max", target, ""},
        {root + "src\\art\\units\\Tank.max", target, ""},
        {root + "src/art/units/Tank.max/", target, ""},
        {root + "src/art/../../../" + folder.Path().substr(folder.Path().rfind('/') + 1) +
             "/src/art/units/Tank.max",
         target, ""},
        {root + "src/art/../../interm/units/Tank.max", "", "'" + escaped + notInSource},
        {root + "src/art/..\\..\\interm\\units\\Tank.max", "", "'" + escaped + notInSource},
        {root + "src/art/units/../../../interm//units/Tank.max", "", "'" + escaped + notInSource},
        {root + "src/art/units/../../../generic/units/Tank.max", "",
         "'" + root + "generic/units/Tank.max" + notInSource},
        // Spelt through a link to the source folder, the place keeps its spelling; through a link
        // inside the source folder that leads out of it, the reason says where it leads.
        {root + "art/units/Tank.max", target, ""},
        {root + "ART/units/../units/Tank.max", Above() + "/generic/units/../units/Tank.max", ""},
        {root + "src/art/nothere/../units/Tank.max", Above() + "/generic/nothere/../units/Tank.max", ""},
        {root + "src/art/out/Tank.max", "",
         "'" + root + "src/art/out/Tank.max' leads to '" + real + "interm/units/Tank.max' on disk, which" +
             notInSource.substr(1)},
    };
    for (const auto& c : cases)
    {
        char out[260] = "stale";
        std::string why = "stale";
        EXPECT_EQ(ConvertSourceFilename(out, c.source.c_str(), Pipeline::DataGeneric, &why),
                  !c.target.empty())
            << c.source;
        EXPECT_EQ(std::string(out), c.target) << c.source;
        EXPECT_EQ(why, NameWithEscapes(c.why)) << c.source;
        EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);
    }
    char out[260];
    ASSERT_TRUE(ConvertSourceFilenameToData(out, (root + "src//art/x/../units/Tank.max").c_str()));
    EXPECT_STREQ(out, "DATA:/units/Tank.max");
    ASSERT_TRUE(ConvertSourceFilenameToData(out, (root + "art/units/Tank.max").c_str()));
    EXPECT_STREQ(out, "DATA:/units/Tank.max");
}

// Each name that has no target says why.
TEST_F(PipelineFixture, ANameWithoutATargetSaysWhy)
{
    const std::string longName = root + "src/art/" + std::string(250, 'n') + ".max";
    const struct
    {
        std::string source;
        std::string why;
    } cases[] = {
        {"src/art/units/Tank.max", "'src/art/units/Tank.max' is not a full file name"},
        {"/proc/self/nothing-here//x/../Tank.max",
         "no pipeline.ini in the folder of '/proc/self/nothing-here/x/../Tank.max' or above it"},
        {longName, "the name '" + longName + "' is too long (" + std::to_string(longName.size()) +
                       " bytes as a full name, at most 250)"},
    };
    for (const auto& c : cases)
    {
        char out[260] = "stale";
        std::string why;
        EXPECT_FALSE(ConvertSourceFilename(out, c.source.c_str(), Pipeline::DataGeneric, &why)) << c.source;
        EXPECT_STREQ(out, "") << c.source;
        EXPECT_EQ(why, NameWithEscapes(c.why)) << c.source;
    }
    std::string ini = kIni;
    ini.erase(ini.find("DataPreview=mpreview\n"), 21);
    folder.Write("pipeline.ini", ini);
    char out[260];
    std::string why;
    EXPECT_FALSE(
        ConvertSourceFilename(out, (root + "src/art/Tank.max").c_str(), Pipeline::DataGeneric, &why));
    EXPECT_EQ(why,
              "'" + NameWithEscapes(root) + "pipeline.ini' lacks the key 'DataPreview' in [project:mod]");
}

namespace
{
// A pipeline a test started goes however the test ends: the next test's start would be refused.
struct PipelineServer : ::testing::Test
{
    ~PipelineServer() override
    {
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
};
} // namespace

// "RevControlPort=" with nothing after it names no server, as no [p4] section does.
TEST_F(PipelineServer, OnlyAPortThatIsNotEmptyNamesAServer)
{
    const struct
    {
        const char* p4;
        bool server;
    } cases[] = {
        {"", false},
        {"[p4]\nRevControlPort=\n", false},
        {"[p4]\nRevControlPort=   \n", false},
        {"[p4]\nRevControlPort=scripted:1666\n", true},
    };
    for (const auto& c : cases)
    {
        test::TempFolder folder;
        std::string ini = kIni;
        folder.Write("pipeline.ini", std::string(c.p4) + ini.substr(ini.find("[project:Main]")));
        ASSERT_EQ(Pipeline::Initialise(folder.File("x.max").c_str()), 0) << c.p4;
        EXPECT_EQ(Pipeline::Instance().NamesServer(), c.server) << c.p4;
        Pipeline::Shutdown();
    }
}

// Whether a server keeps the files is asked, when no command asked its server before, of the
// server that the whole port names, however long.
TEST_F(PipelineServer, TheServerIsAskedWhetherItKeepsTheFilesOnTheWholePort)
{
    for (const size_t length : {13u, 255u, 256u, 3000u})
    {
        SCOPED_TRACE(length);
        const std::string port = "scripted:" + std::string(length - 9, '7');
        const std::shared_ptr<p4::ScriptedServer> server = p4::ScriptedServer::Register(port);
        test::TempFolder folder;
        std::string ini = kIni;
        folder.Write("pipeline.ini",
                     "[p4]\nRevControlPort=" + port + "\n" + ini.substr(ini.find("[project:Main]")));
        ASSERT_EQ(Pipeline::Initialise(folder.File("x.max").c_str()), 0);
        ASSERT_EQ(Pipeline::Instance().GetServerAnswer(), Pipeline::ServerAnswer::NotAsked);
        EXPECT_TRUE(RevControlAPI::ServerKeepsFiles());
        EXPECT_EQ(server->ConnectionCount(), 1);
        EXPECT_EQ(Pipeline::Instance().GetServerAnswer(), Pipeline::ServerAnswer::Answered);
        Pipeline::Shutdown();
        p4::ScriptedServer::Unregister(port);
    }
}

// A name is in a project's folder when both its spelling and where it leads on disk are in it: a
// link inside the folder that leads out of it does not take a name out with it, and a tree reached
// through a linked folder is found however each name is spelt. The place in the folder keeps the
// spelling.
TEST_F(PipelineFixture, AFolderHoldsANameOnlyWhenItsSpellingAndWhereItLeadsAreInIt)
{
    namespace fs = std::filesystem;
    fs::create_directories(root + "interm/units");
    fs::create_directories(root + "src/art/units/hide");
    fs::create_symlink("../../src/art/units/hide", root + "interm/units/lnk");
    fs::create_symlink("units", root + "interm/inside");
    fs::create_symlink(folder.Path(), root + "view");
    const std::string real = fs::canonical(folder.Path()).string() + "/";
    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    const struct
    {
        std::string name;
        const char* project; // null: refused
        const char* place;
    } cases[] = {
        {root + "interm/units/a.sgm", "main", "/units/a.sgm"},
        {root + "interm/inside/a.sgm", "main", "/inside/a.sgm"},
        {root + "interm/units/lnk/hide.gltf", nullptr, ""},
        {root + "interm/units/lnk/new/x.sgm", nullptr, ""},
        {root + "interm/units/lnk", nullptr, ""},
        {root + "view/interm/units/a.sgm", "main", "/units/a.sgm"},
        {root + "VIEW/Interm/units/a.sgm", "main", "/units/a.sgm"},
        {root + "view/interm/units/lnk/hide.gltf", nullptr, ""},
        {root + "src/art/units/hide/hide.gltf", nullptr, ""},
    };
    for (const auto& c : cases)
    {
        const char* project = p.FindProject(c.name.c_str(), Pipeline::DataIntermediate);
        EXPECT_EQ(project ? std::string(project) : "-", c.project ? c.project : "-") << c.name;
        EXPECT_EQ(p.PlaceIn(c.name.c_str(), "main", Pipeline::DataIntermediate), c.place) << c.name;
    }
    EXPECT_EQ(Pipeline::OnDisk(root + "interm/units/lnk/hide.gltf"), real + "src/art/units/hide/hide.gltf");
    EXPECT_EQ(p.DescribeFolders(Pipeline::DataIntermediate, root + "interm/units/lnk/hide.gltf")
                  .rfind(" It leads to '" + NameWithEscapes(real) +
                             "src/art/units/hide/hide.gltf' on disk. The folder "
                             "DataIntermediate of project 'main' is '",
                         0),
              0u);
    Pipeline::Shutdown();

    // The same tree with its pipeline found through the linked folder: names spelt by the real path
    // are in its folders too.
    ASSERT_EQ(Pipeline::Initialise((root + "view/x.max").c_str()), 0);
    const Pipeline& linked = Pipeline::Instance();
    EXPECT_EQ(linked.GetProjectFolder("main", Pipeline::DataIntermediate), root + "view/interm");
    for (const std::string& name : {root + "interm/units/a.sgm", root + "view/interm/units/a.sgm"})
    {
        const char* project = linked.FindProject(name.c_str(), Pipeline::DataIntermediate);
        EXPECT_STREQ(project ? project : "-", "main") << name;
        EXPECT_EQ(linked.PlaceIn(name.c_str(), "main", Pipeline::DataIntermediate), "/units/a.sgm") << name;
    }
}

// A project's folder holds a name spelt with its letters in another case, also where the two
// spellings differ in length (the Kelvin sign and K, long s and S, dotless i and I): the place in
// the folder starts after the folder as the name spells it, and only at a whole part.
TEST_F(PipelineFixture, AFolderHoldsANameSpeltInAnotherCaseOfAnotherLength)
{
    const struct
    {
        const char* onDisk; // the folder as made
        const char* inIni;
        const char* name;  // under the ini's folder
        const char* place; // null: in no project's folder
    } cases[] = {
        {"Interm", "Interm", "iNTERM/a.sgm", "/a.sgm"},
        {"Kelvin", "Kelvin", "\u212Aelvin/a.sgm", "/a.sgm"},
        {"Kelvin", "\u212Aelvin", "kelvin/a.sgm", "/a.sgm"},
        {"Kelvin", "\u212Aelvin", "\u212AELVIN/u/a.sgm", "/u/a.sgm"},
        {"Store", "Store", "\u017Ftore/a.sgm", "/a.sgm"},
        {"\u017Ftore", "\u017Ftore", "store/a.sgm", "/a.sgm"},
        {"Big", "Big", "B\u0131g/a.sgm", "/a.sgm"},
        {"Caf\u00E9", "CAF\u00C9", "caf\u00E9/\u00E9t\u00E9.sgm", "/\u00E9t\u00E9.sgm"},
        {"Kelvin", "Kelvin", "\u212Aelvinx/a.sgm", nullptr},
        {"Kelvin", "\u212Aelvin", "kelvi/a.sgm", nullptr},
    };
    for (const bool made : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.inIni) + " " + c.name + (made ? " (made)" : " (not made yet)"));
            if (made)
                std::filesystem::create_directories(root + c.onDisk);
            std::string ini = kIni;
            ini.replace(ini.find("DataIntermediate=interm"), 23, std::string("DataIntermediate=") + c.inIni);
            folder.Write("pipeline.ini", ini);
            ASSERT_EQ(Load("x.max"), 0);
            const Pipeline& p = Pipeline::Instance();
            const std::string name = root + c.name;
            const char* project = p.FindProject(name.c_str(), Pipeline::DataIntermediate);
            EXPECT_EQ(project ? std::string(project) : "-", c.place ? "main" : "-");
            if (c.place)
            {
                EXPECT_EQ(p.PlaceIn(name.c_str(), "main", Pipeline::DataIntermediate), c.place);
            }
            Pipeline::Shutdown();
            std::filesystem::remove_all(root + c.onDisk);
        }
}

// A folder set inside the source folder, or holding it, is found so however the two spell their
// common folders, also in spellings of another length: a write there is no write through a link.
TEST_F(PipelineFixture, AFolderSetInsideTheSourceInAnotherSpellingTakesWrites)
{
    const struct
    {
        const char* source;
        const char* intermediate;
        const char* name;
    } cases[] = {
        {"\u017Frc\\art", "src\\art\\interm", "src/art/interm/a.sgm"},
        {"src\\art", "\u017Frc\\art\\interm", "src/art/interm/a.sgm"},
        {"\u212Aelvin\\src", "kelvin", "kelvin/src/a.sgm"},
        {"kelvin\\src", "\u212Aelvin", "kelvin/src/a.sgm"},
    };
    for (const bool made : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.source) + " " + c.intermediate +
                         (made ? " (made)" : " (not made yet)"));
            if (made)
            {
                std::filesystem::create_directories(root + "src/art/interm");
                std::filesystem::create_directories(root + "kelvin/src");
            }
            std::string ini = kIni;
            ini.replace(ini.find("DataIntermediate=interm"), 23,
                        std::string("DataIntermediate=") + c.intermediate);
            ini.replace(ini.find("DataSource=src\\art\n"), 19, std::string("DataSource=") + c.source + "\n");
            folder.Write("pipeline.ini", ini);
            ASSERT_EQ(Load("x.max"), 0);
            EXPECT_EQ(Pipeline::Instance().RefusedWrite(root + c.name, "main", Pipeline::DataIntermediate),
                      "");
            Pipeline::Shutdown();
            std::filesystem::remove_all(root + "src/art/interm");
            std::filesystem::remove_all(root + "kelvin");
        }
}

// Folders of two projects that hold one file: the first project keeps it, and the overlap is
// described naming both.
TEST_F(PipelineFixture, AFileInTheFoldersOfTwoProjectsIsDescribedNamingBoth)
{
    ASSERT_EQ(Load("x.max"), 0);
    const Pipeline& p = Pipeline::Instance();
    const std::string file = root + "src/art/mod/tank.max";
    EXPECT_STREQ(p.FindProject(file.c_str(), Pipeline::DataSource), "main");
    EXPECT_EQ(p.DescribeOverlap(file.c_str(), Pipeline::DataSource),
              NameWithEscapes("'" + file + "' lies in the DataSource folders of 2 projects: 'main' ('" +
                              root + "src/art'), 'mod' ('" + root +
                              "src/art/mod'); it belongs to the first by name, 'main'."));
    EXPECT_EQ(p.DescribeOverlap((root + "src/art/tank.max").c_str(), Pipeline::DataSource), "");
}

// A project section given twice is its first copy: the second copy's keys, even those the first
// lacks, are not read, and that is said once however often the file is loaded.
TEST_F(PipelineFixture, AProjectGivenTwiceIsItsFirstCopyAndThatIsSaidOnce)
{
    folder.Write("pipeline.ini", std::string(kIni) + "[Project:MOD]\nDataSource=elsewhere\nDataExtra=x\n"
                                                     "Description=Second\n");
    test::DebugOutputCapture output;
    for (int load = 0; load < 2; ++load)
    {
        ASSERT_EQ(Load("x.max"), 0);
        const Pipeline& p = Pipeline::Instance();
        EXPECT_EQ(p.GetProjectFolder("mod", Pipeline::DataSource), root + "src/art/mod");
        EXPECT_STREQ(p.GetProjectDescription("mod"), "");
        Pipeline::Mapper final = p.CreateMapper("mod", Pipeline::DataFinal, true);
        EXPECT_EQ(final.GetMappings().size(), 1u) << "no extra folder from the second copy";
        Pipeline::Shutdown();
    }
    std::vector<std::string> said;
    for (const std::string& line : output.Lines())
        if (line.starts_with("PIPELINE"))
            said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"PIPELINE -- '" + NameWithEscapes(root) +
                                             "pipeline.ini' gives the section "
                                             "[project:mod] twice: the second copy, at line 31, is ignored"});
}

// Any section given twice is its first copy, said once a process as the project section is; a
// process started by one that said it (the burner) says nothing.
TEST_F(PipelineFixture, AnySectionGivenTwiceIsItsFirstCopyAndThatIsSaidOnce)
{
    folder.Write("pipeline.ini", std::string(kIni) + "[p4]\nRevControlPort=first\n[GLOBAL]\nScale=2\nNew=1\n"
                                                     "[P4]\nRevControlPort=second\nUser=me\n");
    const auto said = [](const test::DebugOutputCapture& output)
    {
        std::vector<std::string> lines;
        for (const std::string& line : output.Lines())
            if (line.starts_with("PIPELINE"))
                lines.push_back(line);
        return lines;
    };
    {
        test::DebugOutputCapture output;
        ASSERT_EQ(Pipeline::Initialise((root + "x.max").c_str(), false), 0);
        Pipeline::Shutdown();
        EXPECT_EQ(said(output), std::vector<std::string>{});
    }
    test::DebugOutputCapture output;
    for (int load = 0; load < 2; ++load)
    {
        ASSERT_EQ(Load("x.max"), 0);
        const Pipeline& p = Pipeline::Instance();
        char value[16];
        EXPECT_TRUE(p.GetValue("p4", "RevControlPort", value, sizeof value));
        EXPECT_STREQ(value, "first");
        EXPECT_FALSE(p.GetValue("p4", "User", value, sizeof value));
        EXPECT_TRUE(p.GetValue("global", "Scale", value, sizeof value));
        EXPECT_STREQ(value, "1.5");
        EXPECT_FALSE(p.GetValue("global", "New", value, sizeof value));
        Pipeline::Shutdown();
    }
    const std::string ini = "PIPELINE -- '" + NameWithEscapes(root) + "pipeline.ini' gives the section ";
    EXPECT_EQ(said(output),
              (std::vector<std::string>{ini + "[global] twice: the second copy, at line 33, is ignored",
                                        ini + "[p4] twice: the second copy, at line 36, is ignored"}));
}

namespace
{
// A project section whose folders are named after the project: each line ends in "\n".
std::string ProjectText(const std::string& header, const std::string& parent, const std::string& extra = "")
{
    // Folders of printable names whatever the header holds.
    std::string n = header.substr(9, header.size() - 10);
    std::erase(n, '\0');
    return header + "\nDataSource=s" + n + "\nDataSourceShared=ss\nDataBurn=b\nDataIntermediate=i\n" +
           "DataGeneric=g" + n + "\nDataFinal=f" + n +
           "\nDataPreview=p\nLocaleFolder=l\nAttrLoc=a\nParent=" + parent + "\n" +
           (extra.empty() ? "" : "DataExtra=" + extra + "\n");
}

// The line (from 1) at which `part` starts after `after` in `text`.
u32 LineAfter(const std::string& text, const std::string& after, const std::string& part)
{
    const size_t at = text.find(part, text.find(after));
    return at == std::string::npos ? 0 : u32(std::count(text.begin(), text.begin() + at, '\n') + 1);
}
} // namespace

// A project without a name, a chain of parents that comes back to a project, and a project named
// as an extra folder of one in its chain is mapped (two sources of one alias under one id) refuse
// the file when it is read, naming the section, the line and the projects; neighbours load.
TEST_F(PipelineFixture, ANamelessProjectOrALoopOfParentsRefusesTheFileNamingWhere)
{
    const std::string ini = root + "pipeline.ini";
    const std::string nul(1, '\0');
    const std::string parentOfMain = "Parent=\nDataExtra=a;b c";
    const struct
    {
        std::string add;        // appended to kIni
        std::string mainParent; // the Parent of [project:Main], empty: as kIni gives it
        std::string why;        // after "'<ini>': "; empty: the file loads
    } cases[] = {
        {ProjectText("[project:]", ""), "", "the section [project:] at line @[project:]# names no project"},
        {ProjectText("[project: ]", ""), "", "the section [project:] at line @[project: ]# names no project"},
        {ProjectText("[ project:\t]", ""), "",
         "the section [project:] at line @[ project:\t]# names no project"},
        {ProjectText("[project:" + nul + "Main]", ""), "",
         "the name of the project in [project:\\x00main] at line @[project:" + nul +
             "Main]# holds a NUL byte"},
        {ProjectText("[PROJECT:x" + nul + "]", ""), "",
         "the name of the project in [project:x\\x00] at line @[PROJECT:x" + nul + "]# holds a NUL byte"},
        {"", "MAIN", "project 'main' is its own parent ('Parent' in [project:main] at line @@main#)"},
        {ProjectText("[project:self]", "Self"), "",
         "project 'self' is its own parent ('Parent' in [project:self] at line @@self#)"},
        {"", "Mod",
         "the projects 'main', 'mod' are parents of each other in a loop: 'Parent' in [project:main] at line "
         "@@main# names 'Mod', 'Parent' in [project:mod] at line @@mod# names 'main'"},
        // Reached from a project outside it (mod, whose parent is main); only the loop is named.
        {ProjectText("[project:a]", "b") + ProjectText("[project:b]", "c") + ProjectText("[project:c]", "A"),
         "a",
         "the projects 'a', 'b', 'c' are parents of each other in a loop: 'Parent' in [project:a] at line "
         "@@a# "
         "names 'b', 'Parent' in [project:b] at line @@b# names 'c', 'Parent' in [project:c] at line @@c# "
         "names "
         "'A'"},
        {ProjectText("[project:Main-Extra-01]", "main"), "",
         "the project 'main-extra-01' ([project:main-extra-01] at line @[project:Main-Extra-01]#) has the "
         "name "
         "under which project 'main' maps its extra folder 1 ('DataExtra' in [project:main] at line "
         "@extra#), "
         "and one of them is a parent of the other"},
        {ProjectText("[project:main-extra-03]", ""), "main-extra-03",
         "the project 'main-extra-03' ([project:main-extra-03] at line @[project:main-extra-03]#) has the "
         "name "
         "under which project 'main' maps its extra folder 3 ('DataExtra' in [project:main] at line "
         "@extra#), "
         "and one of them is a parent of the other"},
        // Named like an extra folder that is not mapped beside it: loads.
        {ProjectText("[project:main-extra-01]", ""), "", ""},
        {ProjectText("[project:main-extra-04]", "main"), "", ""},
        {ProjectText("[project:main-extra-1]", "main"), "", ""},
        {ProjectText("[project:mod-extra-01]", "mod"), "", ""},
        {ProjectText("[project:main-extra-]", "main"), "", ""},
        {"", "nobody", ""},
    };
    for (const auto& c : cases)
    {
        std::string text = std::string(kIni) + c.add;
        if (!c.mainParent.empty())
            text.replace(text.find(parentOfMain), 7, "Parent=" + c.mainParent);
        folder.Write("pipeline.ini", text);
        // "@<header>#": the header's line; "@@<project>#": its Parent's; "@extra#": main's DataExtra's.
        std::string why = c.why;
        for (size_t at; (at = why.find('@')) != std::string::npos;)
        {
            const size_t end = why.find('#', at);
            const std::string mark = why.substr(at, end - at);
            u32 line = 0;
            if (mark == "@extra")
                line = LineOf(text, "DataExtra=a;b c");
            else if (mark.starts_with("@@"))
            {
                const std::string project = mark.substr(2);
                const std::string header = project == "main" ? "[project:Main]" : "[project:" + project + "]";
                line = LineAfter(text, header, "Parent=");
            }
            else
                line = LineOf(text, mark.substr(1));
            why.replace(at, mark.size() + 1, std::to_string(line));
        }
        const std::string which = c.why.empty() ? c.add.substr(0, c.add.find('\n')) : c.why;
        EXPECT_EQ(Load("x.max"), why.empty() ? 0 : 3) << which;
        EXPECT_EQ(Pipeline::GetLoadError(), why.empty() ? "" : NameWithEscapes("'" + ini + "': " + why))
            << which;
        EXPECT_EQ(Pipeline::InstanceOrNull() != nullptr, why.empty()) << which;
        if (Pipeline::InstanceOrNull())
        {
            // Every project maps every kind, with its parents and alone.
            for (u32 i = 0; i < Pipeline::Instance().ProjectCount(); ++i)
                for (const bool alone : {false, true})
                {
                    Pipeline::Mapper final = Pipeline::Instance().CreateMapper(
                        Pipeline::Instance().GetProjectName(i), Pipeline::DataFinal, alone);
                    final.Map();
                }
            Pipeline::Shutdown();
        }
    }
}

// A project is found by its name in any ASCII letter case, and by nothing else: a letter beyond
// ASCII keeps its case, and a parent that names no project ends the chain there.
TEST_F(PipelineFixture, AProjectIsFoundByItsNameInAnyAsciiLetterCaseOnly)
{
    const struct
    {
        std::string name;
        std::vector<std::string> chain; // the mapper of a project whose parent is that name
    } cases[] = {
        {"main", {"leaf", "main"}},
        {"MAIN", {"leaf", "main"}},
        {"mAiN", {"leaf", "main"}},
        {"\xC3\x84rger", {"leaf", "\xC3\x84rger", "main"}}, // Ärger, as [project:ÄRGER] names it
        {"\xC3\x84RGER", {"leaf", "\xC3\x84rger", "main"}},
        {"\xC3\xA4rger", {"leaf"}}, // ärger
        {"\xC3\xA4RGER", {"leaf"}},
        {"mai", {"leaf"}},
        {"mainx", {"leaf"}},
        {"main-extra-01", {"leaf"}},
    };
    for (const auto& c : cases)
    {
        folder.Write("pipeline.ini", std::string(kIni) + ProjectText("[project:\xC3\x84RGER]", "MAIN") +
                                         ProjectText("[project:leaf]", c.name));
        ASSERT_EQ(Load("x.max"), 0) << c.name << ": " << Pipeline::GetLoadError();
        const Pipeline& p = Pipeline::Instance();
        EXPECT_EQ(p.HasProject(c.name.c_str()), c.chain.size() > 1) << c.name;
        EXPECT_STREQ(p.GetParentProject("LEAF"), c.name.c_str());
        const Pipeline::Mapper mapper = p.CreateMapper("Leaf", Pipeline::DataGeneric, false);
        std::vector<std::string> ids;
        for (const Pipeline::Mapper::Mapping& m : mapper.GetMappings())
            ids.push_back(m.id);
        EXPECT_EQ(ids, c.chain) << c.name;
        EXPECT_EQ(mapper.HasAncestor("MAIN"), c.chain.back() == "main") << c.name;
        Pipeline::Shutdown();
    }
}

// A project named as the extra folder of another refuses the file exactly when one of the two is
// above the other in a chain of parents, however far apart; relatives on other branches load.
// Of several, the first project by name is named.
TEST_F(PipelineFixture, AProjectNamedAsAnExtraFolderClashesOnlyAlongItsOwnersChain)
{
    const struct
    {
        const char* shape;
        std::string add;   // appended to kIni
        std::string clash; // the project named in the refusal; empty: the file loads
    } cases[] = {
        {"siblings", ProjectText("[project:a]", "main", "x") + ProjectText("[project:a-extra-01]", "main"),
         ""},
        {"cousins",
         ProjectText("[project:p]", "main") + ProjectText("[project:q]", "main") +
             ProjectText("[project:a]", "p", "x") + ProjectText("[project:a-extra-01]", "q"),
         ""},
        {"in another tree", ProjectText("[project:a]", "", "x") + ProjectText("[project:a-extra-01]", ""),
         ""},
        {"two chains side by side",
         ProjectText("[project:a]", "b", "x") + ProjectText("[project:b]", "c", "y") +
             ProjectText("[project:c]", "") + ProjectText("[project:a-extra-01]", "b-extra-01") +
             ProjectText("[project:b-extra-01]", "c-extra-01") + ProjectText("[project:c-extra-01]", ""),
         ""},
        {"the owner's descendant, far down",
         ProjectText("[project:a]", "main", "x") + ProjectText("[project:b]", "a") +
             ProjectText("[project:c]", "B") + ProjectText("[project:a-extra-01]", "c"),
         "a-extra-01"},
        {"the owner's ancestor, far up",
         ProjectText("[project:a-extra-01]", "") + ProjectText("[project:m]", "A-Extra-01") +
             ProjectText("[project:n]", "m") + ProjectText("[project:a]", "n", "x"),
         "a-extra-01"},
        {"named in capitals",
         ProjectText("[project:A-EXTRA-02]", "a") + ProjectText("[project:a]", "", "x;y"), "a-extra-02"},
        {"the first of two by name",
         ProjectText("[project:z]", "", "x") + ProjectText("[project:z-extra-01]", "z") +
             ProjectText("[project:b]", "", "y") + ProjectText("[project:b-extra-01]", "b"),
         "b-extra-01"},
        {"an extra folder the owner lacks",
         ProjectText("[project:a]", "", "x") + ProjectText("[project:a-extra-02]", "a"), ""},
    };
    for (const auto& c : cases)
    {
        folder.Write("pipeline.ini", std::string(kIni) + c.add);
        EXPECT_EQ(Load("x.max"), c.clash.empty() ? 0 : 3) << c.shape;
        if (c.clash.empty())
            EXPECT_EQ(Pipeline::GetLoadError(), "") << c.shape;
        else
            EXPECT_TRUE(Pipeline::GetLoadError().find("the project '" + c.clash + "' ([project:" + c.clash +
                                                      "]") != std::string::npos)
                << c.shape << ": " << Pipeline::GetLoadError();
        if (Pipeline::InstanceOrNull())
            Pipeline::Shutdown();
    }
}

namespace
{
std::string ReadWhole(const char* name)
{
    ByteStreamPtr stream = FilePath::OpenStream(name, ByteStream::Mode_Read);
    if (!stream)
        return "(none)";
    std::string text(64, '\0');
    text.resize(stream->Read(text.data(), u32(text.size())));
    return text;
}
} // namespace

// However many folders one mapping takes (a project's own, its extra folders and its parents'),
// each is mapped and asked in their order: the project before its extra folders, both before
// the parent's.
TEST_F(PipelineFixture, EveryFolderOfAMappingIsMappedInOrderWhateverTheirCount)
{
    // A chain of 80 projects with 3 extra folders each (320 folders), and one of 450 extra folders.
    std::string text = "[global]\nx=1\n";
    constexpr int kChain = 80;
    for (int i = 0; i < kChain; ++i)
    {
        const std::string n = std::to_string(i);
        text += ProjectText("[project:p" + n + "]", i + 1 < kChain ? "p" + std::to_string(i + 1) : "",
                            "e" + n + "a;e" + n + "b e" + n + "c");
    }
    std::string many;
    for (int e = 0; e < 450; ++e)
        many += "x" + std::to_string(e) + ";";
    text += ProjectText("[project:wide]", "", many);
    folder.Write("pipeline.ini", text);
    ASSERT_EQ(Load("x.max"), 0) << Pipeline::GetLoadError();
    for (const char* project : {"p0", "wide"})
    {
        Pipeline::Mapper mapper = Pipeline::Instance().CreateMapper(project, Pipeline::DataFinal, false);
        const auto& mappings = mapper.GetMappings();
        ASSERT_GE(mappings.size(), 320u) << project;
        for (const Pipeline::Mapper::Mapping& m : mappings)
            std::filesystem::create_directories(m.folder);
        // A name in two neighbouring folders is the first one's.
        const size_t at[] = {0, 1, 198, 199, 200, 201, 202, 250, mappings.size() - 2};
        for (const size_t k : at)
            for (const size_t m : {k, k + 1})
                test::WriteFile(mappings[m].folder + "/probe" + std::to_string(k) + ".txt",
                                std::to_string(m));
        {
            test::AssertCapture asserts;
            test::DebugOutputCapture output;
            mapper.Map();
            for (const std::string& line : output.Lines())
                EXPECT_FALSE(line.starts_with("PIPELINE")) << line;
            for (const size_t k : at)
                EXPECT_EQ(ReadWhole(("DATA:probe" + std::to_string(k) + ".txt").c_str()), std::to_string(k))
                    << project << " " << k;
            mapper.Unmap();
            EXPECT_EQ(asserts.Count(), 0u) << project;
        }
        EXPECT_EQ(ReadWhole("DATA:probe0.txt"), "(none)") << project;
        Pipeline::Mapper generic = Pipeline::Instance().CreateMapper(project, Pipeline::DataGeneric, false);
        generic.Map();
    }
}

// A section given many times is said once, with how many copies are ignored.
TEST_F(PipelineFixture, ASectionGivenManyTimesIsSaidOnceWithTheCopiesIgnored)
{
    std::string text = std::string(kIni) + "[p4]\nRevControlPort=first\n";
    const u32 line = LineOf(text, "[p4]") + 2;
    for (int copy = 0; copy < 999; ++copy)
        text += "[P4]\nUser=u" + std::to_string(copy) + "\n";
    text += "[project:mod]\nDataExtra=x\n[PROJECT:MOD]\n";
    folder.Write("pipeline.ini", text);
    test::DebugOutputCapture output;
    ASSERT_EQ(Load("x.max"), 0);
    std::vector<std::string> said;
    for (const std::string& line : output.Lines())
        if (line.starts_with("PIPELINE"))
            said.push_back(line);
    const std::string ini = "PIPELINE -- '" + NameWithEscapes(root) + "pipeline.ini' gives the section ";
    EXPECT_EQ(said, (std::vector<std::string>{
                        ini + "[p4] 1000 times: the 999 copies after the first, from line " +
                            std::to_string(line) + ", are ignored",
                        ini + "[project:mod] 3 times: the 2 copies after the first, from line " +
                            std::to_string(LineOf(text, "[project:mod]\nDataExtra")) + ", are ignored"}));
}

// ExePath names the folder of the report tool, as pipeline.ini's other folders do, from the folder
// of pipeline.ini: a crash starts "bugreport" in it. A value that names the program itself starts
// that program.
TEST_F(PipelineFixtureTheIniNames, ExePathNamesTheReportToolsFolderOrTheToolItself)
{
    std::filesystem::create_directories(root + "bugreport");
    std::filesystem::create_directories(root + "tools");
    folder.Write("bugreport/bugreport", "#!/bin/sh\n");
    const std::string name = std::filesystem::path(folder.Path()).filename().string();
    const std::string tool = root + "bugreport/bugreport";
    const struct
    {
        std::string value;
        std::string tool;
    } cases[] = {
        {"bugreport", tool},
        {"bugreport/bugreport", tool},
        {"bugreport\\", tool},
        {".\\tools\\..\\bugreport", tool},
        {"../" + name + "/bugreport", tool},
        {root + "bugreport", tool},
        {root + "bugreport/bugreport", tool},
        {"BugReport", tool},
        {"gone", root + "gone"},
    };
    for (const auto& c : cases)
    {
        folder.Write("pipeline.ini", "[bugreport]\nExePath=" + c.value + "\n" + kIni);
        ASSERT_EQ(Load("x.max"), 0) << c.value << ": " << Pipeline::GetLoadError();
        CrashReportArguments args;
        ASSERT_TRUE(CrashReportBuildArguments(args, "Crash", nullptr, true)) << c.value;
        EXPECT_EQ(std::string(args.argv[0]), c.tool) << c.value;
        Pipeline::Shutdown();
    }
    CrashReportSetToolPath("bugreport");
}
