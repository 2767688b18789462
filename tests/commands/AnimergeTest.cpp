/*
 * Drives the animation merge, RunAnimerge, on small model files in a temporary folder and checks
 * what it returns, what it prints to the listener and which files exist afterwards. The fixture
 * writes one model and two animation files, and Run packs paths into script values in the order
 * merge file, model, animation files. Merges that succeed can be read back through LoadMerged,
 * which relies on the fixture's "TOOL" alias. The refusals tested here return false with a
 * message, except the one for the texture export, which throws. The last test calls
 * MarkSharedShaders directly on a model in memory, without a merge.
 */
#include "commands/Animerge.h"
#include "core/NameShown.h"

#include "commands/CommandTestModels.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "max/MaxScript.h"
#include "model/Anim.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "support/TempFolder.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
class Animerge : public test::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        auto* source = new FilePathHDRaw(false);
        // The alias has to be registered before the WriteInterm calls below, because they save
        // through "TOOL:" paths.
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, source));
        // Tests compare the listener's whole text, so whatever set-up printed must not be left in
        // it.
        ClearListener();
        // The model with "walk", an animation file with "run" and one with "jump".
        WriteInterm("art/arm.sgm", {"walk"});
        WriteInterm("art/run.sgm", {"run"});
        WriteInterm("art/jump.sgm", {"jump"});
    }
    void TearDown() override
    {
        FilePath::RemoveAlias("TOOL", "HD");
        // The generic loading switch outlives a test: RestoresTheGenericLoadingSwitch ends with it
        // on, and without this line later tests would start that way.
        RenderModelLoadGeneric::SetActive(false);
        ModelTest::TearDown();
    }
    // Writes a unit file holding the named animations, making its parent folders first. A failed
    // ASSERT in here leaves just this helper, so the calling test records the failure but runs on.
    void WriteInterm(const std::string& name, std::initializer_list<const char*> anims)
    {
        std::filesystem::create_directories(std::filesystem::path(m_temp.File(name)).parent_path());
        ASSERT_TRUE(test::WriteUnitFile("TOOL:" + m_temp.File(name), anims));
    }
    // Calls the merge with string arguments (an array for a leading '#').
    bool Run(const std::vector<std::string>& items, bool model = true, bool textures = false)
    {
        // `keep` owns the String values while `args` holds plain pointers to them. When `keep`
        // grows it moves the unique_ptrs, not the Strings, so the pointers already stored stay
        // valid until RunAnimerge returns.
        std::vector<std::unique_ptr<Value>> keep;
        std::vector<Value*> args;
        for (const std::string& item : items)
        {
            keep.push_back(std::make_unique<String>(item.c_str()));
            args.push_back(keep.back().get());
        }
        return RunAnimerge(args.data(), int(args.size()), model, textures);
    }
    // Loads a merge result as a generic model inside a frame of its own, which is popped again
    // before the caller gets the model. Callers check the result for null before they use it.
    std::unique_ptr<RenderModel> LoadMerged(const std::string& name)
    {
        Inv::Warehouse::Instance()->PushFrame("merged");
        std::unique_ptr<RenderModel> model(
            RenderModelLoadGeneric::Load(("TOOL:" + m_temp.File(name)).c_str(), false));
        Inv::Warehouse::Instance()->PopFrame();
        return model;
    }
    std::string F(const std::string& name) const { return m_temp.File(name); }

    // gtest constructs the fixture anew for each test, so this member is new each time and a merge
    // file written by one test cannot satisfy another test's existence check.
    test::TempFolder m_temp;
};

// The three animations are "walk" from the model file itself plus "run" and "jump". The test never
// makes gen/unit, so the merge has to create the folder, and the model's name comes from the merge
// file's stem, not from arm.sgm.
TEST_F(Animerge, MergesEveryAnimationFileIntoTheGenericModelNamedAfterTheMergeFile)
{
    ASSERT_TRUE(Run({F("gen/unit/arm_merged.sgm"), F("art/arm.sgm"), F("art/run.sgm"), F("art/jump.sgm")}));
    EXPECT_EQ(ListenerText(), "");
    std::unique_ptr<RenderModel> merged = LoadMerged("gen/unit/arm_merged.sgm");
    ASSERT_NE(merged, nullptr);
    EXPECT_STREQ(merged->GetName(), "arm_merged");
    EXPECT_EQ(merged->GetAnimList()->GetAnimCount(), 3u);
}

TEST_F(Animerge, TakesTheAnimationFilesFromAnArrayAndAnEmptyArrayMergesNothing)
{
    // Size 0 expects 1 + 0 = 1 animation, the model's own "walk"; size 2 expects 1 + 2 = 3. Both
    // passes write gen/out.sgm, so the second also shows that an existing merge file is replaced.
    for (int size : {0, 2})
    {
        Array files;
        String run(F("art/run.sgm").c_str()), jump(F("art/jump.sgm").c_str());
        if (size)
        {
            files.append(&run);
            files.append(&jump);
        }
        String merge(F("gen/out.sgm").c_str()), model(F("art/arm.sgm").c_str());
        // Built by hand because Run makes nothing but String values. The array counts as the third
        // argument even when it is empty, so the usage message is not triggered.
        Value* args[] = {&merge, &model, &files};
        ASSERT_TRUE(RunAnimerge(args, 3, true, false)) << size;
        std::unique_ptr<RenderModel> merged = LoadMerged("gen/out.sgm");
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->GetAnimList()->GetAnimCount(), 1u + u32(size));
    }
}

TEST_F(Animerge, FewerThanThreeArgumentsPrintTheUsage)
{
    EXPECT_FALSE(Run({F("gen/out.sgm"), F("art/arm.sgm")}));
    EXPECT_EQ(
        ListenerText(),
        "Ani-merge : usage 'Ani-merge <merge file> <model file> <anim file> [<anim "
        "file>...]' (or one array of anim files: #() for a model without animations, written '#()' in a "
        "shell)\n");
    // SetUp makes only the art folder, so a gen folder here would mean the merge touched the disk
    // before it counted its arguments.
    EXPECT_FALSE(std::filesystem::exists(F("gen")));
}

// A mistyped name is said to be one, for the model and for an animation file alike.
TEST_F(Animerge, AMissingModelOrAnimationStopsBeforeAnythingIsWritten)
{
    const std::string model = "Merge: Unable to load file '";
    const std::string anim = "Merge: Unable to build the intermediate model (Data Intermediate) from '";
    // In the third case a good animation file precedes the missing one, so the merge must have
    // looked at every input before it makes the output folder.
    const struct
    {
        std::vector<std::string> inputs;
        std::string text;
    } cases[] = {
        {{F("art/none.sgm"), F("art/run.sgm")}, model + F("art/none.sgm") + "': no such file!\n"},
        {{F("art"), F("art/run.sgm")}, model + F("art") + "': it is not a file!\n"},
        {{F("art/arm.sgm"), F("art/run.sgm"), F("art/none.sgm")},
         anim + F("art/none.sgm") + "': no such file!\n"},
        {{F("art/arm.sgm"), F("art")}, anim + F("art") + "': it is not a file!\n"},
    };
    for (const auto& c : cases)
    {
        ClearListener();
        std::vector<std::string> args = {F("gen/out.sgm")};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        EXPECT_FALSE(Run(args));
        EXPECT_EQ(ListenerText(), LinesWithEscapes(c.text));
        EXPECT_FALSE(std::filesystem::exists(F("gen")));
    }
}

TEST_F(Animerge, AModelTheReaderRefusesIsReportedWithTheReadersCause)
{
    const std::string bytes = m_temp.Read("art/arm.sgm");
    // Half of a good file still begins like a model, so the reader gets into a chunk before the
    // bytes run out. The text file fails earlier, at the check that it is a chunky file at all,
    // hence the two different causes.
    m_temp.Write("art/cut.sgm", bytes.substr(0, bytes.size() / 2));
    m_temp.Write("art/text.sgm", "not a model");
    const std::pair<const char*, const char*> cases[] = {
        {"art/cut.sgm", "Read past the Chunk end!"},
        {"art/text.sgm", "Not a valid chunky file!"},
    };
    for (const auto& [file, cause] : cases)
    {
        ClearListener();
        EXPECT_FALSE(Run({F("gen/out.sgm"), F(file), F("art/run.sgm")}));
        EXPECT_EQ(ListenerText(),
                  LinesWithEscapes("Merge: Unable to load file '" + F(file) + "': " + cause + "\n"));
        // Checks for the merge file alone, whereas the missing-file test above also requires that
        // its folder was not made.
        EXPECT_FALSE(std::filesystem::exists(F("gen/out.sgm")));
    }
}

// What an export to any name but a reference model's writes: the animation alone. As the model of
// a merge it is refused with what it holds and why.
TEST_F(Animerge, AModelFileHoldingAnimationsOnlySaysWhatItHoldsAndWhy)
{
    std::filesystem::create_directories(F("art/referance"));
    Inv::Warehouse::Instance()->PushFrame("animation only");
    {
        // The inner braces destroy the unit before the frame it was built in is popped; the other
        // tests that build a model keep the same order. The first flag given to Save is false here
        // and the file comes out without meshes, while the bare-model test passes true and gets
        // past this refusal.
        std::unique_ptr<RenderModel> unit(test::MakeUnit({"walk"}));
        ASSERT_TRUE(RenderModelLoadInterm::Save(("TOOL:" + F("art/referance/ref.sgm")).c_str(), *unit, false,
                                                true, true));
    }
    Inv::Warehouse::Instance()->PopFrame();
    EXPECT_FALSE(Run({F("gen/out.sgm"), F("art/referance/ref.sgm"), F("art/run.sgm")}));
    EXPECT_EQ(ListenerText(),
              LinesWithEscapes("Merge: Unable to load file '" + F("art/referance/ref.sgm") +
                               "': it holds animations only, no meshes. An export writes the meshes only to "
                               "a reference model, a file 'ref.sgm' in a folder named 'reference'; any "
                               "other file name makes it write the animation alone.\n"));
    EXPECT_FALSE(std::filesystem::exists(F("gen/out.sgm")));
}

// What an animated scene without a skeleton exports: a model folder holding nothing.
TEST_F(Animerge, AnAnimationFileHoldingNoAnimationIsRefusedByName)
{
    Inv::Warehouse::Instance()->PushFrame("empty");
    {
        // Saved with the same flags as the "wave" files further down, which do carry an animation,
        // so what makes this file empty is the empty list given to MakeUnit.
        std::unique_ptr<RenderModel> unit(test::MakeUnit({}));
        ASSERT_TRUE(
            RenderModelLoadInterm::Save(("TOOL:" + F("art/empty.sgm")).c_str(), *unit, false, true, false));
    }
    Inv::Warehouse::Instance()->PopFrame();
    EXPECT_FALSE(Run({F("gen/out.sgm"), F("art/arm.sgm"), F("art/run.sgm"), F("art/empty.sgm")}));
    EXPECT_EQ(ListenerText(),
              LinesWithEscapes("Merge: Unable to build the intermediate model (Data Intermediate) from '" +
                               F("art/empty.sgm") + "': it holds no animation!\n"));
    EXPECT_FALSE(std::filesystem::exists(F("gen/out.sgm")));
}

// Final models share animations by name: a second animation of a name is merged, with a warning
// naming the file that brought the first.
TEST_F(Animerge, TwoAnimationsOfOneNameWarnNamingBothFiles)
{
    // A different file in a different folder, but its animation has the same name as the one
    // inside arm.sgm. The clash is therefore with the model's own animation, and the warning names
    // the model file first.
    WriteInterm("art/other/walk.sgm", {"walk"});
    struct Case
    {
        std::vector<std::string> anims;
        std::string first, second, name;
    } cases[] = {
        {{F("art/run.sgm"), F("art/run.sgm")}, F("art/run.sgm"), F("art/run.sgm"), "run"},
        {{F("art/other/walk.sgm")}, F("art/arm.sgm"), F("art/other/walk.sgm"), "walk"},
    };
    for (const Case& c : cases)
    {
        ClearListener();
        std::vector<std::string> args = {F("gen/out.sgm"), F("art/arm.sgm")};
        args.insert(args.end(), c.anims.begin(), c.anims.end());
        // A clash of names is a warning, not a refusal: the merge still returns true. In the first
        // case one file is given twice, so the same path stands on both sides of the message.
        EXPECT_TRUE(Run(args)) << c.second;
        EXPECT_EQ(ListenerText(),
                  LinesWithEscapes("Merge: Warning: '" + c.first + "' and '" + c.second +
                                   "' both hold an animation named '" + c.name +
                                   "'; final models share animations by name, so only one of them "
                                   "will play!\n"));
    }
}

// The merge file is refused when it is one of the inputs, however it is spelled, and named in its
// one form; the input is left as it was.
TEST_F(Animerge, TheMergeFileIsNeverOneOfItsInputs)
{
    // Two names for one file on disk. Comparing paths, even tidied ones, would not find the match,
    // so the merge has to recognise the file itself; the message then gives leap.sgm as the merge
    // file and jump.sgm as the input.
    std::filesystem::create_hard_link(F("art/jump.sgm"), F("art/leap.sgm"));
    struct Case
    {
        std::string given, merge, kind, input;
    } cases[] = {
        {F("art/arm.sgm"), F("art/arm.sgm"), "model", F("art/arm.sgm")},
        {F("art/../art/run.sgm"), F("art/run.sgm"), "animation", F("art/run.sgm")},
        {F("art/leap.sgm"), F("art/leap.sgm"), "animation", F("art/jump.sgm")},
    };
    for (const Case& c : cases)
    {
        // Read takes a name relative to the temporary folder, so the folder's path and the slash
        // after it are cut off: with the folder "/tmp/x", "/tmp/x/art/run.sgm" loses 7 characters
        // and leaves "art/run.sgm". The bytes are taken before the merge to compare with those
        // after it.
        const std::string before = m_temp.Read(c.input.substr(m_temp.Path().size() + 1));
        ClearListener();
        EXPECT_FALSE(Run({c.given, F("art/arm.sgm"), F("art/run.sgm"), F("art/jump.sgm")})) << c.given;
        EXPECT_EQ(ListenerText(),
                  LinesWithEscapes("Merge: The merge file '" + c.merge + "' is the " + c.kind + " file '" +
                                   c.input + "': the merge would write over its own input!\n"));
        EXPECT_EQ(m_temp.Read(c.input.substr(m_temp.Path().size() + 1)), before) << c.merge;
    }
}

// An animation of another skeleton would merge as tracks without keys: it fails the merge, naming
// the bones that do not match on either side.
TEST_F(Animerge, AnAnimationOfAnotherSkeletonFailsNamingTheBones)
{
    Inv::Warehouse::Instance()->PushFrame("other");
    {
        std::unique_ptr<RenderModel> other(test::MakeUnit({"wave"}));
        // The bone names are changed through the intermediate animation type, so the list's entry
        // has to be cast to it first.
        auto* anim = dynamic_cast<AnimInterm*>(other->GetAnimList()->GetAnim(0).Get());
        ASSERT_NE(anim, nullptr);
        // Pins down which bone index 2 is. If MakeUnit ever orders its bones differently, the test
        // stops here instead of failing later with a puzzling message.
        ASSERT_STREQ(ra::GetNameString(anim->GetBoneName(2)), "arm");
        // One renamed bone gives a mismatch on both sides: the animation has a track for "elbow",
        // which the model lacks, and none for the model's "arm". The expected message names both.
        anim->SetBoneName(2, ra::MakeName("elbow"));
        ASSERT_TRUE(
            RenderModelLoadInterm::Save(("TOOL:" + F("art/other.sgm")).c_str(), *other, false, true, false));
    }
    Inv::Warehouse::Instance()->PopFrame();
    EXPECT_FALSE(Run({F("gen/out.sgm"), F("art/arm.sgm"), F("art/run.sgm"), F("art/other.sgm")}));
    EXPECT_EQ(ListenerText(),
              LinesWithEscapes("Merge: Unable to build the intermediate model (Data Intermediate) from '" +
                               F("art/other.sgm") +
                               "': it animates another skeleton: the model has no bone 'elbow'; it has no "
                               "track for the model's bone 'arm'!\n"));
    EXPECT_FALSE(std::filesystem::exists(F("gen/out.sgm")));
}

// Every cut of an animation file fails the merge cleanly, its bone check included.
TEST_F(Animerge, EveryCutOfAnAnimationFileFailsTheMerge)
{
    Inv::Warehouse::Instance()->PushFrame("wave");
    {
        std::unique_ptr<RenderModel> unit(test::MakeUnit({"wave"}));
        ASSERT_TRUE(
            RenderModelLoadInterm::Save(("TOOL:" + F("art/wave.sgm")).c_str(), *unit, false, true, false));
    }
    Inv::Warehouse::Instance()->PopFrame();
    const std::string whole = m_temp.Read("art/wave.sgm");
    // The callback receives a shortened copy of the file, writes it over the same art/cut.sgm and
    // passes on Run's result, where false is the refusal wanted. The model, arm.sgm, stays whole,
    // so the animation file is the one input that can cause the failure.
    test::ExpectEveryCutRefused(whole,
                                [&](const std::string& bytes)
                                {
                                    m_temp.Write("art/cut.sgm", bytes);
                                    ClearListener();
                                    return Run({F("gen/cut.sgm"), F("art/arm.sgm"), F("art/cut.sgm")});
                                });
}

TEST_F(Animerge, AModelWithoutSkeletonNamesTheSkeletonFirst)
{
    Inv::Warehouse::Instance()->PushFrame("bare");
    {
        std::unique_ptr<RenderModel> bare(test::MakeUnit({}));
        // The mesh group and the model each have their own skeleton setting, so both are cleared
        // before saving. The file is saved with its meshes, so it loads as a model and the merge
        // gets as far as the first animation, which adds the second message.
        bare->GetMeshGroup()->SetSkeleton(nullptr);
        bare->SetSkeleton(nullptr);
        ASSERT_TRUE(
            RenderModelLoadInterm::Save(("TOOL:" + F("art/bare.sgm")).c_str(), *bare, true, true, true));
    }
    Inv::Warehouse::Instance()->PopFrame();
    EXPECT_FALSE(Run({F("gen/out.sgm"), F("art/bare.sgm"), F("art/run.sgm")}));
    EXPECT_EQ(ListenerText(),
              LinesWithEscapes("Merge: Trying to merge animations but ref model doesn't have a skeleton\n"
                               "Merge: Unable to build the intermediate model (Data Intermediate) from '" +
                               F("art/run.sgm") +
                               "': Trying to load bone stream, but render model doesn't have a skeleton.  "
                               "Make sure you aren't trying to merge an animation with a ref file that "
                               "doesn't have a skeleton\n"));
}

TEST_F(Animerge, WithBothFlagsClearNothingIsReadOrWritten)
{
    // The animation file named here does not exist. Had the merge opened its inputs, it would have
    // printed "no such file" and returned false, so success with an empty listener shows that it
    // did not.
    EXPECT_TRUE(Run({F("gen/out.sgm"), F("art/arm.sgm"), F("art/none.sgm")}, false, false));
    EXPECT_EQ(ListenerText(), "");
    EXPECT_FALSE(std::filesystem::exists(F("gen/out.sgm")));
}

TEST_F(Animerge, RestoresTheGenericLoadingSwitch)
{
    // Both starting values are needed: a merge that left the switch on would slip through the pass
    // starting with true, and one that left it off through the pass starting with false. Each pass
    // covers a merge that succeeds and one that fails on a missing model.
    for (bool before : {false, true})
    {
        RenderModelLoadGeneric::SetActive(before);
        EXPECT_TRUE(Run({F("gen/out.sgm"), F("art/arm.sgm"), F("art/run.sgm")}));
        EXPECT_EQ(RenderModelLoadGeneric::IsActive(), before);
        EXPECT_FALSE(Run({F("gen/out.sgm"), F("art/none.sgm"), F("art/run.sgm")}));
        EXPECT_EQ(RenderModelLoadGeneric::IsActive(), before);
    }
}

TEST_F(Animerge, AMergeFileOutsideEveryProjectFailsTheTextureExport)
{
    try
    {
        Run({F("gen/out.sgm"), F("art/arm.sgm"), F("art/run.sgm")}, true, true);
        // Reached when the merge returns at all, with either result: this error must arrive as an
        // exception.
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  LinesWithEscapes("Merge: '" + F("gen/out.sgm") +
                                   "' is not in the generic folder of any project!\n"));
    }
    // The switch must also be off after the throw, so the merge has to put it back while the
    // exception unwinds and not just on a normal return.
    EXPECT_FALSE(RenderModelLoadGeneric::IsActive());
}

TEST_F(Animerge, MarksSharedExactlyTheShadersOfSharedTextures)
{
    Inv::Warehouse::Instance()->PushFrame("marks");
    const char* names[] = {"Texture_Share_Metal", "metal", "glass"};
    std::unique_ptr<RenderModel> model(test::MakeUnit({}, {names[0], names[1], names[2]}));
    ra::MeshGroup* group = model->GetMeshGroup();
    const bool shared[] = {true, false, false};
    ASSERT_EQ(group->GetShaderCount(), 3u);
    // Every shader starts with the opposite of its expected mark: the first goes from false to
    // true, the other two from true to false. MarkSharedShaders must therefore clear marks as well
    // as set them, and doing nothing would fail all three.
    for (u32 i = 0; i < 3; ++i)
        group->GetShader(i).Get()->SetShared(!shared[i]);
    MarkSharedShaders(*model);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(group->GetShader(i).Get()->IsShared(), shared[i]) << names[i];
    // There is no inner block here as in the tests above, so the model is released by hand before
    // its frame is popped.
    model.reset();
    Inv::Warehouse::Instance()->PopFrame();
}
} // namespace
