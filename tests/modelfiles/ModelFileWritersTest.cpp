// Every writer of whole model files, told of each way a write fails on a real system: none says it
// wrote a file that is not in place, each says why, and nothing is left behind.
#include "anim/RenderModel.h"
#include "filesystem/ChunkyReservedTypes.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "model/ImageLoad.h"
#include "model/ImageTestSupport.h"
#include "model/ModelTestSupport.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/PatternLoad.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Fixture with an arm model to save and a "TOOL" alias through which the writers below reach their
// paths. TearDown undoes SetUp backwards, so the model is gone before the alias and the base
// fixture are.
class ModelFileWriters : public test::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)));
        m_model.reset(test::MakeArmModel({"walk"}));
    }
    void TearDown() override
    {
        m_model.reset();
        FilePath::RemoveAlias("TOOL", "HD");
        ModelTest::TearDown();
    }

    std::unique_ptr<RenderModel> m_model;
};

struct Writer
{
    const char* name;
    const char* file;                              // the name of the file it writes
    // Returns what the writer itself claims: true means it says the file was written.
    std::function<bool(const std::string&)> write; // given the file's path without alias
};

TEST_F(ModelFileWriters, AWriteThatDidNotReachItsFileFailsSayingWhyAndLeavesNothingBehind)
{
    const RenderModel& model = *m_model;
    const std::unique_ptr<Image> image(test::MakeRGBA32(2, 2, test::Pattern).release());
    // The lambdas hold the model and the image by reference, so both are declared before the table
    // and outlive it.
    const Writer writers[] = {
        {"generic model", "arm.sgm",
         [&](const std::string& path)
         { return RenderModelLoadGeneric::Save(("TOOL:" + path).c_str(), model); }},
        {"intermediate model", "arm.sgm",
         [&](const std::string& path)
         { return RenderModelLoadInterm::Save(("TOOL:" + path).c_str(), model, true, true, true); }},
        {"final model", "arm.svm",
         [&](const std::string& path)
         {
             const FileBurnInfo burn;
             return RenderModelLoadFinal::Save(("TOOL:" + path).c_str(), model, &burn);
         }},
        {"team pattern", "arm_red.stp",
         [&](const std::string& path)
         {
             TeamColour::Pattern pattern;
             pattern.SetSchemeName("red");
             pattern.SetSize(1, 1);
             // PatternLoad::Save is given the path without its extension: the last four characters
             // are cut, so "arm_red.stp" is passed as "arm_red". The fault case still watches for
             // the full name.
             return PatternLoad::Save(("TOOL:" + path.substr(0, path.size() - 4)).c_str(), pattern);
         }},
        {"image", "arm.tga",
         [&](const std::string& path)
         { return ImageLoad::SaveByExtension(("TOOL:" + path).c_str(), image.get()); }},
    };
    // Each fault is tried on each writer, so a failure names both the writer and the fault in its
    // message.
    for (const test::WriteFaultCase& c : test::WriteFaults())
        for (const Writer& writer : writers)
        {
            // The writer's own words name the file and the reason.
            const test::FaultedWrite done = test::WriteUnder(
                c, writer.file,
                [&](const std::string& path) -> std::string
                {
                    // Both captures must stand before the write starts, or the lines it prints
                    // would be missed. Writers may report on either route, so the lines of both
                    // are searched.
                    test::DebugOutputCapture warnings;
                    test::ChannelCapture channels;
                    if (writer.write(path))
                        return "written";
                    // One single line has to hold both the reason and the output folder. A reason
                    // on one line and a path on another doesn't count as said.
                    bool said = false;
                    for (const std::vector<std::string>& lines : {warnings.Lines(), channels.Lines()})
                        for (const std::string& line : lines)
                            said = said || (line.find(c.reason) != std::string::npos &&
                                            line.find("/out/") != std::string::npos);
                    // The suffix makes the result differ from the bare reason, so the one
                    // comparison below checks two things: that the last error is the expected one
                    // and that the writer reported it. A writer that claims success returns
                    // "written", which fails the same comparison.
                    return OSFile::GetLastErrorText() + std::string(said ? "" : ", not said");
                });
            EXPECT_EQ(done.result, c.reason) << writer.name << ", " << c.what;
            EXPECT_FALSE(done.fileInPlace) << writer.name << ", " << c.what;
            // Comparing with an empty list rather than testing for emptiness prints the names of
            // the files left over.
            EXPECT_EQ(done.leftBehind, std::vector<std::string>{}) << writer.name << ", " << c.what;
        }
}
} // namespace
