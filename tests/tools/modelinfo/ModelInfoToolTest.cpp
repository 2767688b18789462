// The model file summary as a user runs it: what the model reader loads back from a file.
#include "AnimationOnlyFile.h"

#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/CodedException.h"
#include "support/HostileScene.h"
#include "support/SceneModels.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/TestStreams.h"
#include "support/ToolRun.h"
#include "support/Truncation.h"
#include "support/UnwritableOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// The tests' short way to run modelinfo. The result joins what the tool shows and what it refuses
// in one output string, so the tests that must tell stdout from stderr use test::RunToolApart
// instead.
test::ToolRun Info(const std::vector<std::string>& args)
{
    return test::RunTool(ES_MODELINFO_TOOL, args);
}

// The export tool, with a time limit its work does not meet.
test::ToolRun Export(const std::vector<std::string>& args)
{
    return test::RunTool(ES_EXPORT_TOOL, test::UnhurriedExport(args));
}

// The scene exported by the export tool as name.sgm, then shown; status 3 when the export failed.
test::ToolRun ExportAndInfo(const std::string& relative, const std::string& name)
{
    // The folder lives until this function returns. Info runs inside the return expression, so the
    // tool has finished reading the file before the folder object is destroyed.
    const test::TempFolder folder;
    // The file name decides the model name in the answer: "box" gives box.sgm, which is shown as
    // model "box".
    const std::string out = folder.File(name + ".sgm");
    const test::ToolRun exported = Export({test::kSceneModels + relative, out});
    // Status 3 stays apart from the 0, 1 and 2 that these tests expect of modelinfo, so a failed
    // export cannot pass for an answer of the tool, and its output tells why.
    return exported.status == 0 ? Info({out}) : test::ToolRun{3, exported.output};
}
// A project tree of one project, with its tools' data folder.
void WriteProject(const test::TempFolder& tree)
{
    // The folders named here are relative to the tree, and the tests lay out their files by them:
    // scenes under src, exported files under interm, merged ones under generic and final ones
    // under final. A folder renamed here must be renamed in those tests too.
    tree.Write("pipeline.ini", "[Global]\nToolsData=tools\n[project:Main]\nDataSource=src\n"
                               "DataSourceShared=shared\nDataBurn=burn\nDataIntermediate=interm\n"
                               "DataGeneric=generic\nDataFinal=final\nDataPreview=preview\n"
                               "LocaleFolder=locale\nAttrLoc=attr\nParent=\n");
    // Only the tools folder is made here. A test that writes straight into another folder creates
    // it first.
    std::filesystem::create_directories(tree.File("tools"));
}
} // namespace

TEST(ModelInfoTool, ShowsWhatTheReaderLoadsBackFromAnExportedScene)
{
    ES_REQUIRE_SCENE_MODEL(test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    const test::ToolRun run = ExportAndInfo("glTF2/BoxTextured-glTF/BoxTextured.gltf", "box");
    EXPECT_EQ(run.status, 0) << run.output;
    // The numbers are those of a box whose faces share no corners: 6 faces of 4 vertices make 24,
    // and 6 faces of 2 triangles make 12.
    EXPECT_NE(run.output.find(
                  "model \"box\"\nmeshes: 1\n  mesh 0 \"nodes[1]\": 24 vertices, 12 triangles, 1 shaders"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("bones: none\nmarkers: 0\ncameras: 0\n"), std::string::npos) << run.output;
}

TEST(ModelInfoTool, ShowsShaderTexturesBoneWeightsAndAnimationTracks)
{
    ES_REQUIRE_SCENE_MODEL(test::kSceneModels + "SMD/holy_grailref.smd");
    const test::ToolRun run = ExportAndInfo("SMD/holy_grailref.smd", "grail");
    EXPECT_EQ(run.status, 0) << run.output;
    // Each piece is searched for from the start of the output, so this pins the lines within a
    // piece but neither the order of the pieces nor what stands between them. The weights add up:
    // all 511 vertices hang on one bone, hence 511 under 1, zero elsewhere, and no sum that strays
    // from 1.
    for (const char* expected :
         {"    shader 0 \"texture_0\", diffuse texture \"holygrail\"",
          "    skinned bones: cylinder01\n"
          "    weights: 511 vertices by bones weighting them: 1: 511, 2: 0, 3: 0, 4: 0, none: 0; largest "
          "distance of a sum from 1: 0.0e+00\n",
          "  animation \"grail\": 2 frames, 1 bone, 0 camera and 1 control tracks\n"
          "    bone track \"cylinder01\": position 2 keys, rotation 2 keys\n"
          "    control track \"<smd_root>\": mesh visibility, 1 keys\n"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\nin\n" << run.output;
}

TEST(ModelInfoTool, RefusesWhatIsNoModelFile)
{
    const test::TempFolder folder;
    const std::string junk = folder.File("junk.sgm");
    folder.Write("junk.sgm", "not a model");
    const test::ToolRun bad = Info({junk});
    EXPECT_EQ(bad.status, 1);
    // The refusal only has to be among the output here, while the missing file below must give its
    // one line and nothing else.
    EXPECT_NE(bad.output.find("modelinfo: '" + NameWithEscapes(junk) +
                              "' is not a model file the reader accepts\n"),
              std::string::npos)
        << bad.output;
    const test::ToolRun missing = Info({"/nonexistent/unit.sgm"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "modelinfo: cannot open '/nonexistent/unit.sgm': not a readable file\n");
    // No file at all is a wrong call, told by status 2, where a file that cannot be shown gives 1.
    EXPECT_EQ(Info({}).status, 2);
}

TEST(ModelInfoTool, NamesLongerThanTheLimitAreRefused)
{
    const std::string glb = test::kSceneModels + "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    ES_REQUIRE_SCENE_MODEL(glb);
    test::TempFolder folder;
    // The length is split over a folder and a file name because file systems commonly limit one
    // name to 255 bytes. The 200 of the folder, the slash and the 64 of the file name make 265,
    // past the limit of 250 whatever the temporary folder's own name adds.
    const std::string deep = folder.File(std::string(200, 'd'));
    std::filesystem::create_directories(deep);
    const std::string model = deep + "/" + std::string(60, 'm') + ".sgm";
    // The export goes to a short name and the result is copied to the long one, so the test
    // depends on modelinfo's limit alone and not on how the exporter treats long names.
    ASSERT_EQ(Export({glb, folder.File("box.sgm")}).status, 0);
    std::filesystem::copy_file(folder.File("box.sgm"), model);
    const test::ToolRun run = Info({model});
    EXPECT_EQ(run.status, 1);
    // The size counted is that of the full name in bytes, before escaping, although the name
    // itself is printed escaped. The exact comparison also shows that nothing else is printed.
    EXPECT_EQ(run.output, "modelinfo: the name '" + NameWithEscapes(model) + "' is too long (" +
                              std::to_string(model.size()) + " bytes as a full name, at most 250)\n");
}

// What modelinfo prints is its answer: where it could not be written, it fails.
TEST(ModelInfoTool, AnAnswerThatCouldNotBeWrittenFails)
{
    const std::string box = test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf";
    ES_REQUIRE_SCENE_MODEL(box);
    test::TempFolder folder;
    // One export is enough, as the argument list below names this same file 150 times.
    ASSERT_EQ(Export({box, folder.File("box.sgm")}).status, 0);
    // The one model shown again and again: an answer of many pipes' worth.
    test::ExpectAnAnswerNotWrittenFails(
        ES_MODELINFO_TOOL, std::vector<std::string>(150, folder.File("box.sgm")), "modelinfo", true);
}

// Every file given is read and shown under its name; one that is missing or no model fails the run
// after the others are shown, wherever it stands; the run options follow the last file.
TEST(ModelInfoTool, EveryFileGivenIsShownUnderItsNameAndOneMissingFailsTheRun)
{
    const std::string box = test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf";
    ES_REQUIRE_SCENE_MODEL(box);
    test::TempFolder folder;
    // Both files come from one scene, so they differ only in the file and model names, and those
    // alone tell the two answers apart.
    ASSERT_EQ(Export({box, folder.File("box.sgm")}).status, 0);
    ASSERT_EQ(Export({box, folder.File("crate.sgm")}).status, 0);
    folder.Write("junk.sgm", "not a model");
    const std::string a = folder.File("box.sgm"), b = folder.File("crate.sgm");
    // Nothing is ever written as none.sgm, while junk.sgm exists and can be opened but holds no
    // model. They lead to the two different refusals below.
    const std::string missing = folder.File("none.sgm"), junk = folder.File("junk.sgm");
    // The names given are shown as every name is.
    const std::string shownA = "file " + NameWithEscapes(a) + "\nmodel \"box\"\nmeshes: 1\n";
    // The pieces stop after the mesh count. What follows is pinned only where a case puts
    // "animations: 0", the end of one model's answer, before the next heading, which proves that a
    // single blank line parts the two.
    const std::string shownB = "file " + NameWithEscapes(b) + "\nmodel \"crate\"\nmeshes: 1\n";
    const std::string noFile =
        "modelinfo: cannot open '" + NameWithEscapes(missing) + "': not a readable file\n";
    const std::string noModel =
        "modelinfo: '" + NameWithEscapes(junk) + "' is not a model file the reader accepts\n";
    // A file that fails still gets its "file" heading on stdout, with no model under it, while the
    // reason goes to stderr. The failing file stands first, in the middle and last, since a run
    // that stopped at the first failure would still pass with it last.
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shown; // in this order on stdout
        std::string refusal;            // on stderr
    } cases[] = {
        {{a, b}, 0, {shownA, "animations: 0\n\n" + shownB}, ""},
        {{a, b, "-noimages"}, 0, {shownA, shownB}, ""},
        {{a, missing, b},
         1,
         {shownA, "animations: 0\n\nfile " + NameWithEscapes(missing) + "\n\n" + shownB},
         noFile},
        {{missing, a, b}, 1, {"file " + NameWithEscapes(missing) + "\n\n" + shownA, shownB}, noFile},
        {{a, b, missing},
         1,
         {shownA, shownB, "animations: 0\n\nfile " + NameWithEscapes(missing) + "\n"},
         noFile},
        {{a, junk, b}, 1, {shownA, "\nfile " + NameWithEscapes(junk) + "\n\n" + shownB}, noModel},
        {{"--", a, b}, 0, {shownA, shownB}, ""},
    };
    for (const auto& c : cases)
    {
        const test::ToolStreams run = test::RunToolApart(ES_MODELINFO_TOOL, c.args);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << "\n" << run.out << run.err;
        // Where the search for the next piece starts. It moves past each piece found, which is
        // what checks the order, so two pieces of one case must not overlap in the output.
        size_t at = 0;
        for (const std::string& shown : c.shown)
        {
            const size_t found = run.out.find(shown, at);
            EXPECT_NE(found, std::string::npos) << shown << "\nafter " << at << " in\n" << run.out;
            // A piece that is not found leaves the position as it was, so the pieces after it are
            // still looked for and each reports its own failure.
            at = found == std::string::npos ? at : found + shown.size();
        }
        if (c.refusal.empty())
        {
            // Stderr need not be empty in a good run. It just must not hold a message of the tool
            // itself, which would begin with "modelinfo:".
            EXPECT_EQ(run.err.find("modelinfo:"), std::string::npos) << run.err;
        }
        else
        {
            EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
        }
    }
}

// The exporter's animation files hold the animation alone: shown as the file stores its tracks.
TEST(ModelInfoTool, ShowsTheAnimationOnlyFilesTheExporterWrites)
{
    const std::string scene = test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf";
    ES_REQUIRE_SCENE_MODEL(scene);
    test::TempFolder folder;
    // With --no-meshes the exporter writes the animation without the model, so the answer below
    // has tracks for nodes[1] and nodes[2] and yet says "bones: none". Each bone track shows a
    // single count of keys, 166 for the 166 frames, where a full model shows position and rotation
    // keys apart.
    const test::ToolRun exported = Export({"--no-meshes", scene, folder.File("wave.sgm")});
    ASSERT_EQ(exported.status, 0) << exported.output;
    const test::ToolRun run = Info({folder.File("wave.sgm")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(
                  "model \"wave\" (animations only)\nmeshes: none\nbones: none\nmarkers: 0\ncameras: 0\n"
                  "animations: 1\n"
                  "  animation \"wave\": 166 frames, 2 bone, 0 camera and 1 control tracks\n"
                  "    bone track \"nodes[1]\": 166 keys\n"
                  "    bone track \"nodes[2]\": 166 keys\n"
                  "    control track \"nodes[0]\": mesh visibility, 1 keys\n"),
              std::string::npos)
        << run.output;

    // Every cut of it is refused by its reader, and by the tool.
    std::ifstream in(folder.File("wave.sgm"), std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named whole instead of reading the file.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cuts go to the reader within the test's own process, from memory, which spares a file
    // and a tool run for each one. The tool itself is then tried on a single cut.
    test::ExpectEveryCutRefused<CodedException>(whole,
                                                [](const std::string& bytes)
                                                {
                                                    // The three objects build on one another, stream,
                                                    // adapter, then Chunky, and are destroyed in the
                                                    // opposite order, so none outlives what it was built
                                                    // on. They are made anew for each cut, so no read
                                                    // position carries over.
                                                    test::StringStream stream(bytes, ByteStream::Mode_Read);
                                                    ByteStreamAdapter adapter(&stream);
                                                    Chunky chunky(adapter);
                                                    AnimationOnlyFile file;
                                                    return ReadAnimationOnlyFile(chunky, file);
                                                });
    // The file must be longer than 100 bytes. For a shorter one the unsigned subtraction would
    // wrap round, substr would return the whole file, and nothing would be cut.
    folder.Write("cut.sgm", whole.substr(0, whole.size() - 100));
    const test::ToolRun cut = Info({folder.File("cut.sgm")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.output.find("modelinfo: '" + NameWithEscapes(folder.File("cut.sgm")) +
                              "' is not a model file the reader accepts\n"),
              std::string::npos)
        << cut.output;
}

// A file given in a mode whose reader does not read it: the tool says which mode the file needs.
TEST(ModelInfoTool, AFileInTheWrongModeIsToldWhichModeItNeeds)
{
    const std::string scene = test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf";
    ES_REQUIRE_SCENE_MODEL(scene);
    test::TempFolder tree;
    WriteProject(tree);
    // copy_file does not create the folder it copies into, so this must come before the final
    // model is copied.
    std::filesystem::create_directories(tree.File("final"));
    const std::string reference = tree.File("interm/unit/reference/ref.sgm");
    // The same reference model as the script's export writes it, which the generic reader reads
    // whole but for its skeleton.
    const std::string scriptReference = tree.File("interm/script/reference/ref.sgm");
    const std::string animation = tree.File("interm/unit/bend.sgm");
    const std::string generic = tree.File("generic/unit.sgm");
    const std::string final = tree.File("final/hand.svm");
    const std::string still = tree.File("interm/box.sgm"); // no skeleton: either reader takes it
    // The order of these steps matters: the merge further down reads both the reference and the
    // animation, and the hidden model is a copy of what the merge writes.
    ASSERT_EQ(Export({scene, reference}).status, 0);
    const test::ToolRun scripted =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"--scene", scene, "exportFile", scriptReference, "#noPrompt"});
    ASSERT_EQ(scripted.status, 0) << scripted.output;
    ASSERT_EQ(Export({"--no-meshes", scene, animation}).status, 0);
    const std::string box = test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf";
    ASSERT_EQ(Export({box, still}).status, 0);
    const test::ToolRun merged =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_animerge", generic, reference, animation});
    ASSERT_EQ(merged.status, 0) << merged.output;
    // None of the tool runs here makes a final model, so one from the test data stands in.
    // ES_TEST_DATA is wrapped in a std::string because two string literals cannot be joined with
    // +.
    std::filesystem::copy_file(std::string(ES_TEST_DATA) + "/fuzz/finalmodel/mesh.bin", final);
    // A generic model with nothing before its extension is a generic model all the same.
    const std::string hidden = tree.File("generic/props/.sgm");
    std::filesystem::create_directories(tree.File("generic/props"));
    // For std::filesystem the name ".sgm" is all stem and has no extension, so a check by
    // extension alone would miss this file. It must be told and treated just like
    // generic/unit.sgm.
    std::filesystem::copy_file(generic, hidden);

    // These are the ends of the refusals. The loop puts "modelinfo: ", the quoted file name and a
    // space before them.
    const std::string needsGeneric = "is a generic model file: read it with --generic\n";
    const std::string needsNoMode =
        "is an intermediate file of animations alone: read it without --generic or "
        "--final\n";
    const std::string needsFinal = "is a final model file: read it with --final\n";
    const std::string needsIntermediate =
        "is an intermediate model file: read it without --generic or --final\n";
    // A model without a skeleton is taken by the generic and the intermediate reader alike, so the
    // message cannot name one kind and offers both ways to read it.
    const std::string notFinal = "is a generic or intermediate model file, not a final one: read it with "
                                 "--generic, or without --final\n";
    struct Case
    {
        std::string file;
        std::string mode;
        std::string refusal; // empty: the file is shown
    };
    // The refusal follows from what the file is, not from the mode tried: the generic model is
    // told to use --generic whether it came with no mode or with --final.
    const Case cases[] = {
        {generic, "", needsGeneric},
        {generic, "--generic", ""},
        {generic, "--final", needsGeneric},
        {hidden, "", needsGeneric},
        {hidden, "--generic", ""},
        {animation, "", ""},
        {animation, "--generic", needsNoMode},
        {animation, "--final", needsNoMode},
        {final, "", needsFinal},
        {final, "--generic", needsFinal},
        {final, "--final", ""},
        {reference, "", ""},
        {reference, "--generic", needsIntermediate},
        {reference, "--final", needsIntermediate},
        {scriptReference, "", ""},
        {scriptReference, "--generic", needsIntermediate},
        {still, "", ""},
        {still, "--generic", ""},
        {still, "--final", notFinal},
    };
    for (const Case& c : cases)
    {
        // An empty mode has to leave the argument out altogether, as passing "" would hand the
        // tool an empty argument beside the file.
        const test::ToolStreams run =
            test::RunToolApart(ES_MODELINFO_TOOL, c.mode.empty() ? std::vector<std::string>{c.file}
                                                                 : std::vector<std::string>{c.mode, c.file});
        if (c.refusal.empty())
        {
            EXPECT_EQ(run.status, 0) << c.mode << " " << c.file << "\n" << run.err;
            // rfind from position 0 can only match at the very start, so this asks that the output
            // begins with the model. With a single file there is no "file" heading before it.
            EXPECT_EQ(run.out.rfind("model \"", 0), 0u) << c.mode << " " << c.file << "\n" << run.out;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.mode << " " << c.file;
        // With one file a refusal leaves stdout empty, unlike a run of several files, where the
        // heading of a refused one is still printed.
        EXPECT_EQ(run.out, "") << c.mode << " " << c.file;
        EXPECT_NE(run.err.find("modelinfo: '" + NameWithEscapes(c.file) + "' " + c.refusal),
                  std::string::npos)
            << c.mode << " " << c.file << "\n"
            << run.err;
        // The file exists and can be read, so a message about opening it would send the user after
        // the wrong problem.
        EXPECT_EQ(run.err.find("Unable to open file!"), std::string::npos) << c.mode << " " << c.file << "\n"
                                                                           << run.err;
    }
}

// A scene whose picture is larger than models take exports at a size they take, with a warning;
// the merge and the model reader then take the files.
TEST(ModelInfoTool, ALargePictureIsWrittenAtASizeTheReaderTakes)
{
    test::TempFolder tree;
    WriteProject(tree);
    std::filesystem::create_directories(tree.File("src/units/tile"));
    // A square of four corners split into two triangles, with the one material stone, which takes
    // its picture from stone.tga in the same folder.
    tree.Write("src/units/tile/tile.obj", "mtllib tile.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                          "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl stone\n"
                                          "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
    tree.Write("src/units/tile/tile.mtl", "newmtl stone\nKd 1 1 1\nmap_Kd stone.tga\n");
    // A 2048 x 1024 picture of 24-bit pixels: twice the side models take, and small enough that
    // the suite runs in a 32 MB temporary folder with others beside it.
    std::string tga(18, '\0');
    // The header of a TGA file is 18 bytes, and those not set here stay zero. Type 2 is
    // uncompressed true colour. Width and height are stored low byte first: 2048 is 8 * 256 and
    // 1024 is 4 * 256, so only their high bytes, 8 and 4, need setting.
    tga[2] = 2;
    tga[13] = 2048 >> 8;
    tga[15] = 1024 >> 8;
    tga[16] = 24;
    // Three bytes for each pixel, all alike: 2048 * 1024 * 3 is 6291456 bytes, or 6 MiB.
    tga.append(size_t(2048) * 1024 * 3, '\x60');
    tree.Write("src/units/tile/stone.tga", tga);

    const std::string reference = tree.File("interm/units/tile/reference/ref.sgm");
    const std::string generic = tree.File("generic/units/tile.sgm");
    const test::ToolRun exported =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"--scene", tree.File("src/units/tile/tile.obj"), "exportFile",
                                          reference, "#noPrompt"});
    EXPECT_EQ(exported.status, 0) << exported.output;
    // Both sides are halved, so the longer one meets the limit of 1024 and the picture keeps its
    // proportions. The export still ends with status 0, as this is a warning and no failure.
    EXPECT_NE(exported.output.find("Warning : Texture '" +
                                   NameWithEscapes(tree.File("src/units/tile/stone.tga")) +
                                   "' is 2048 x 1024, larger than the 1024 a side that models take; it is "
                                   "written at 1024 x 512.\n"),
              std::string::npos)
        << exported.output;
    // "#()" is an empty MAXScript array: there are no animations to merge, and the generic model
    // is made from the reference alone.
    const test::ToolRun merged =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_animerge", generic, reference, "#()"});
    EXPECT_EQ(merged.status, 0) << merged.output;
    // The exact comparison shows that the merge has nothing to warn about: the picture was brought
    // down to size at export.
    EXPECT_EQ(merged.output, "true\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{reference}, {"--generic", generic}})
    {
        const test::ToolStreams shown = test::RunToolApart(ES_MODELINFO_TOOL, args);
        EXPECT_EQ(shown.status, 0) << testing::PrintToString(args) << "\n" << shown.err;
        // The texture is named by its path below the project's source folder, without the
        // extension: src/units/tile/stone.tga becomes units/tile/stone. The merge must keep that
        // name, so both files are held to the same line.
        EXPECT_NE(shown.out.find("    shader 0 \"stone\", diffuse texture \"units/tile/stone\"\n"),
                  std::string::npos)
            << testing::PrintToString(args) << "\n"
            << shown.out;
    }
}

// The names a model file holds (its meshes, bones, shaders and textures, from the scene it was
// exported from) and the names of the files given are shown escaped: the answer holds nothing that
// acts on a terminal or forges a line.
TEST(ModelInfoTool, TheNamesOfTheFilesAndWhatTheyHoldAreShownEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        // Each name gets a folder of its own, so files left by one cannot be taken for those of
        // the next.
        const test::TempFolder folder;
        const std::string scene = test::WriteHostileScene(folder, hostile.name, true);
        const std::string model = folder.File(hostile.name + ".sgm");
        const test::ToolRun exported = Export({scene, model});
        ASSERT_EQ(exported.status, 0) << hostile.what << "\n" << exported.output;
        const std::string missing = folder.File(hostile.name + "-gone.sgm");
        // A model that is shown and a file that is missing in the same run put the name on both
        // streams at once. The missing one is why status 1 is expected, and two files are what
        // bring out the "file" headings.
        const test::ToolStreams run = test::RunToolApart(ES_MODELINFO_TOOL, {model, missing});
        EXPECT_EQ(run.status, 1) << hostile.what << "\n" << run.err;
        EXPECT_TRUE(test::ShownSafely(run.out)) << hostile.what;
        EXPECT_TRUE(test::ShownSafely(run.err)) << hostile.what;
        const test::HostileSceneNames shown = test::HostileSceneNamesOf(hostile.shown);
        // Names that are paths (the model's, its shaders' and textures') keep what follows an alias.
        const std::string path = hostile.shown.substr(hostile.shown.find_last_of(':') + 1);
        // Being free of harmful characters would also hold for an answer that left the names out,
        // so these lines check that each name is there in its escaped form.
        for (const std::string& line :
             {"file " + NameWithEscapes(model) + "\nmodel \"" + path + "\"\n",
              "  mesh 0 \"" + shown.node + "\": 3 vertices, 1 triangles",
              "    shader 0 \"" + path + "paint\", diffuse texture \"" + path + "tex\"\n",
              "    skinned bones: " + shown.bone + "\n", "  bone 0 \"" + shown.bone + "\" parent -\n",
              "\nfile " + NameWithEscapes(missing) + "\n"})
            EXPECT_NE(run.out.find(line), std::string::npos) << hostile.what << ": " << line << "\nin\n"
                                                             << run.out;
        EXPECT_NE(
            run.err.find("modelinfo: cannot open '" + NameWithEscapes(missing) + "': not a readable file\n"),
            std::string::npos)
            << hostile.what << "\n"
            << run.err;
    }
}
