/*
 * Creates textures on the model test device, has the inventory dump written through the "log"
 * alias, and reads the CSV back from a temporary folder. The dump lists textures only under the
 * -logtex option; otherwise it holds just the header. It is triggered by calling texture_info_dump
 * directly, or by the Lua function tex_dump while the raTexture library is bound. DumpLines finds
 * the file and checks its line ends, and Head cuts off the stack columns, which the tests do not
 * compare.
 */
#include "model/TexInventoryLib.h"

#include "ModelTestDevice.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "luaconfig/LuaConfig.h"
#include "model/Texture.h"
#include "platform/RunOptions.h"
#include "platform/Time.h"
#include "support/ScopedRunOptions.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace
{
// The "log" alias over a temporary folder; the model test device makes the renderer textures.
class TexInventoryLibTest : public test::ModelDeviceTest
{
protected:
    void SetUp() override
    {
        test::ModelDeviceTest::SetUp();
        ASSERT_TRUE(Plat::InitTime());
        m_drive.MakeFolder("logs");
        ASSERT_TRUE(
            FilePath::AddAlias("log", "test", 0, FilePathHD::Create("c:\\logs", ByteStream::Mode_Both)));
    }
    // Undoes SetUp in reverse order, the base class last. The folder itself is a member and
    // outlives the alias that points to it.
    void TearDown() override
    {
        FilePath::RemoveAlias("log", "test");
        Plat::ShutdownTime();
        test::ModelDeviceTest::TearDown();
    }

    // The lines of the one dump written, without their CR LF.
    std::vector<std::string> DumpLines() const
    {
        std::vector<std::string> lines;
        int files = 0;
        // Searched recursively, so the tests do not depend on the subfolder the dump lands in.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_drive.Native("logs")))
        {
            if (entry.path().filename() != "texture_info_dump.csv")
                continue;
            ++files;
            // Binary mode keeps the CR, which text mode on Windows would drop before the check
            // below.
            std::ifstream in(entry.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line))
            {
                // getline removes the LF only, so every line must still end in CR; even an empty
                // one counts as a failure.
                EXPECT_FALSE(line.empty() || line.back() != '\r') << line;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
            }
        }
        EXPECT_EQ(files, 1);
        return lines;
    }

    // The columns before the four stack lines.
    static std::string Head(const std::string& line)
    {
        size_t pos = 0;
        // Finds the eighth comma: the first search starts at 0, the later ones just past the
        // previous hit. With fewer commas the whole line is returned. Quotes are not understood,
        // so a comma inside a name counts as well.
        for (int i = 0; i < 8 && pos != std::string::npos; ++i)
            pos = line.find(',', pos + (i ? 1 : 0));
        return line.substr(0, pos);
    }

    test::DriveFolder m_drive;
};

const char* const s_header =
    "Name,Bytes Used,Width,Height,Power of Two,Texture Type,Storage Mode,Render Target,"
    "Stack 0,Stack 1,Stack 2,Stack 3";

TEST_F(TexInventoryLibTest, WithoutLogtexTheDumpHoldsOnlyTheHeader)
{
    // Alive during the dump, so the missing line is due to the option and not to a lack of
    // textures.
    std::unique_ptr<Texture> texture(Texture::Create(Texture::DXT1, 256, 256, false, false, false));
    texture_info_dump();
    EXPECT_EQ(DumpLines(), std::vector<std::string>{s_header});
}

TEST_F(TexInventoryLibTest, WritesOneLinePerLiveTextureInCreationOrder)
{
    test::ScopedRunOptions options("tool.exe -logtex");
    test::Behaviour().useInfo = true;
    // 32 bits per pixel, which makes the RGBA texture 64 * 64 * 4 = 16384 bytes.
    test::Behaviour().info = test::PackedInfo(32, 8, 8, 8, 8);
    std::unique_ptr<Texture> dxt(Texture::Create(Texture::DXT1, 256, 256, false, false, false));
    dxt->SetName("dxt");
    std::unique_ptr<Texture> rgba(Texture::Create(Texture::RGBA, 64, 64, false, true, true));
    rgba->SetName("rgba");
    std::unique_ptr<Texture> mips(Texture::Create(Texture::DXT5, 64, 64, true, false, false));
    mips->SetName("mips");
    std::unique_ptr<Texture> odd(Texture::Create(Texture::DXT3, 100, 64, false, false, false));
    odd->SetName("odd, with a comma");
    // Wraps no device texture; the dump has to cope with the null and print zeros and N/A.
    std::unique_ptr<Texture> empty(new Texture(nullptr));
    empty->SetName("empty");
    texture_info_dump();
    std::vector<std::string> lines = DumpLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], s_header);
    // DXT1 takes half a byte per texel: 256 * 256 / 2 = 32768.
    EXPECT_EQ(Head(lines[1]), "dxt,32768,256,256,,DXT1,Static,no");
    EXPECT_EQ(Head(lines[2]), "rgba,16384,64,64,,RGBA,Dynamic,yes");
    // DXT5 takes one byte per texel, so 4096 is level 0 alone, although this texture has a mip
    // chain.
    EXPECT_EQ(Head(lines[3]), "mips,4096,64,64,,DXT5,Static,no");
    // The quoted name holds a comma that Head would count, so only the first 20 characters are
    // compared and the other columns are searched for.
    EXPECT_EQ(Head(lines[4]).substr(0, 20), "\"odd, with a comma\",");
    EXPECT_NE(lines[4].find(",6400,100,64,NOT POW2,DXT3,"), std::string::npos) << lines[4];
    EXPECT_EQ(Head(lines[5]), "empty,0,0,0,N/A,No Texture,N/A,N/A");
    test::Behaviour() = test::TextureBehaviour();
    dxt.reset();
    rgba.reset();
    mips.reset();
    odd.reset();
    empty.reset();
}

TEST_F(TexInventoryLibTest, TexDumpIsBoundIntoConfigurationsAndTakesNoArguments)
{
    LuaConfig lc("textures");
    std::vector<std::string> alerts;
    lc.SetAlertCallback([&](const char* text) { alerts.push_back(text); });
    EXPECT_EQ(lc.GetType("tex_dump"), LuaConfig::TYPE_Nil);
    ASSERT_TRUE(lc.BindLibrary("raTexture"));
    // A wrong argument count makes the script fail and raises an alert.
    EXPECT_FALSE(lc.RunString("tex_dump(1)"));
    ASSERT_FALSE(alerts.empty());
    // rfind from position 0 tests for a prefix, leaving the rest of the alert text free.
    EXPECT_EQ(alerts.back().rfind("invalid number of arguments", 0), 0u) << alerts.back();
    EXPECT_TRUE(lc.RunString("tex_dump()"));
    EXPECT_EQ(DumpLines(), std::vector<std::string>{s_header});
    EXPECT_TRUE(lc.UnbindLibrary("raTexture"));
    // Unbinding takes the global away again, back to the nil seen before binding.
    EXPECT_EQ(lc.GetType("tex_dump"), LuaConfig::TYPE_Nil);
}
} // namespace
