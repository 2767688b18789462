// Materials of host scenes becoming shaders, with their colours, blends, maps and textures.
#include "core/NameShown.h"
#include "exporter/DODOvozud.h"
#include "exporter/SharedTexture.h"

#include "ExporterTestSupport.h"
#include "anim/RenderModel.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "max/INode.h"
#include "max/Material.h"
#include "max/SceneImport.h"
#include "model/Image.h"
#include "model/ImageCodecs.h"
#include "model/PictureFiles.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <set>

namespace
{
using Math::Matrix4f;
using Math::Vector4f;

Matrix4f Rows(Vector4f r0, Vector4f r1, Vector4f r2, Vector4f r3)
{
    return Matrix4f(r0, r1, r2, r3);
}

// A map's UV transform as the exporter gives it: scale (u, v) about the map's centre.
Matrix4f TilingTransform(float u, float v)
{
    // The last row keeps the centre fixed. For tiling (2, 3) it is (-0.5, -1), so the point (0.5,
    // 0.5) goes to (1 - 0.5, 1.5 - 1), which is (0.5, 0.5) again. Tilings like these give values a
    // float holds exactly, which is why the tests can compare whole matrices with ==.
    return Rows({u, 0, 0, 0}, {0, v, 0, 0}, {0, 0, 1, 0}, {0.5f - 0.5f * u, 0.5f - 0.5f * v, 0, 1});
}

// The texture in a shader's channel; null where it has none (the handle's Get() of an empty one is an
// assertion, which ends the test program).
const Texture* TextureIn(const Shader& shader, u32 channel)
{
    const Inventory::Ref<Texture>& texture = shader.GetChannelTexture(channel);
    return texture.IsValid() ? texture.Get() : nullptr;
}

// Fixture for the material tests. A test builds materials and nodes in the base's scene, sends
// them through Export (one material, no node) or Assign (a node with its used slots), then reads
// the shader's channels and the lines the exporter logged. Both ways leave their entries in
// m_exporter.m_Materials, so within one test later exports see the names and materials of earlier
// ones.
class ExportMaterialsTest : public test::ExporterTest
{
protected:
    void SetUp() override
    {
        ExporterTest::SetUp();
        // The picture writers and readers get absolute paths behind the prefix "Tool:", which this
        // alias resolves. TearDown removes it again, so the next test can add it anew.
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)));
        // The trailing slash lets tests append relative names directly, and the expected warnings
        // spell paths in the same way.
        m_root = m_folder.Path() + "/";
        // The project file stands at the root, above both folders made below. Files under src/art
        // belong to the project and are named by their path from there; files under loose are
        // below the same pipeline.ini but outside its source folder, which gives the "named after
        // its file" warning.
        m_folder.Write("pipeline.ini", test::kPipelineIni);
        std::filesystem::create_directories(m_root + "src/art/units/maps");
        std::filesystem::create_directories(m_root + "loose");
    }
    void TearDown() override
    {
        // The exporter is a member and dies only after TearDown has run. Emptying its list here
        // drops the entries while the alias and the base's set-up still stand.
        m_exporter.m_Materials.clear();
        FilePath::RemoveAlias("TOOL", "HD");
        ExporterTest::TearDown();
    }

    // A small picture file; translucent pixels when alpha is below 255.
    std::string WritePicture(const std::string& relative, u8 alpha = 255)
    {
        Image_RGBA32 image;
        image.Create(4, 4, true);
        // A 4 x 4 picture has 16 pixels, so red runs from 0 to 240 in steps of 16 and fits its
        // byte. Alpha is the same in every pixel, so 255 gives a wholly opaque picture and 128 a
        // translucent one.
        for (u32 i = 0; i < image.GetPixelCount(); ++i)
            image.GetPixels()[i] = {u8(i * 16), 80, 160, alpha};
        const std::string path = m_root + relative;
        // An EXPECT, since an ASSERT returns without a value and cannot stand in a function that
        // returns the path. If writing fails the test goes on, and later checks may fail as well.
        EXPECT_TRUE(ImageCodec::WriteTGA(("Tool:" + path).c_str(), &image)) << path;
        return path;
    }

    StdMat2* MakeStandard(const char* name)
    {
        auto* mtl = m_ip.Create<StdMat2>();
        mtl->SetName(name);
        return mtl;
    }

    // The map name is the full path, by which the exporter loads the picture; the map's own name
    // is just the file name. Both scales are set at time 0. The file need not exist: tests that
    // ask only for UV transforms pass paths that lead nowhere.
    BitmapTex* MakeBitmap(const std::string& file, float uTiling = 1.0f, float vTiling = 1.0f)
    {
        auto* bitmap = m_ip.Create<BitmapTex>();
        bitmap->SetMapName(file.c_str());
        bitmap->SetName(std::filesystem::path(file).filename().c_str());
        bitmap->GetUVGen()->SetUScl(uTiling, 0);
        bitmap->GetUVGen()->SetVScl(vTiling, 0);
        return bitmap;
    }

    // A standard material with a bitmap of the file in one map slot.
    StdMat2* MakeMapped(const char* name, int slot, const std::string& file)
    {
        StdMat2* mtl = MakeStandard(name);
        mtl->SetSubTexmap(slot, MakeBitmap(file));
        return mtl;
    }

    // A null material is allowed and gives a node that has only its wire colour to offer.
    INode* MakeMeshNode(const char* name, Mtl* mtl)
    {
        static const u32 groups[6] = {1, 1, 1, 1, 1, 1};
        INode* node = MakeNode(test::MakeBox(groups), name);
        node->SetMtl(mtl);
        return node;
    }

    // Calls ExportMaterial directly, without the search for an existing entry that Assign shows,
    // and then hands the new entry to the exporter's list, which owns it from there. The shader
    // returned is borrowed from that entry. A null result fails the test here and is passed on, so
    // callers assert before they use it.
    ShaderImp* Export(Mtl* mtl)
    {
        MaterialEntry* entry = m_exporter.ExportMaterial(m_model, mtl, m_options);
        EXPECT_NE(entry, nullptr);
        if (!entry)
            return nullptr;
        m_exporter.m_Materials.emplace_back(entry);
        EXPECT_EQ(entry->pMtl, mtl);
        return entry->pShader;
    }

    // Runs the path a mesh takes. `used` has one flag per sub-material slot, or a single flag for
    // a plain material, and the result has one entry per used slot. AssignShaders adds new entries
    // to m_Materials itself, so unlike Export nothing is added here and the pointers returned are
    // borrowed.
    std::vector<MaterialEntry*> Assign(INode* node, std::vector<bool> used)
    {
        std::vector<MaterialEntry*> out;
        m_exporter.AssignShaders(m_model, node, out, m_options, used);
        return out;
    }

    // Picks one of a channel's three matrices: 0 and 1 carry a transform that stays on the
    // channel, while 2 carries the one common to the whole material. The tests below show that a
    // map's tiling ends up in one place or the other: when 2 holds it, 0 and 1 are identity.
    static Matrix4f ChannelMatrix(const ShaderImp& shader, u32 n, int which)
    {
        Matrix4f m;
        if (which == 0)
            shader.GetChannelMatrix(n, m);
        else if (which == 1)
            shader.GetChannelMatrix1(n, m);
        else
            shader.GetChannelMatrix2(n, m);
        return m;
    }

    // Whether the list holds the line, its names shown as every name is.
    bool HasLine(const std::string& line) const
    {
        // The whole line has to match, prefix and padding included. The expected text goes through
        // the same escaping as logged names, so a temporary folder with unusual characters in its
        // path still compares equal.
        for (const std::string& l : Lines())
            if (l == NameWithEscapes(line))
                return true;
        return false;
    }

    // Why the file `name` was not written: the system's reason for this thread's last failed call,
    // and whether the disk is full.
    static std::string WhyNotWritten(const std::string& name)
    {
        // Cuts the alias off to get a path the system knows: "Tool:/tmp/x/a.tga" gives "/tmp/x". A
        // name without a colon is kept whole, since npos + 1 wraps to 0.
        const std::string folder = std::filesystem::path(name.substr(name.find(':') + 1)).parent_path();
        // The last error belongs to the latest failed call of this thread, so this has to run
        // straight after the failed write. It does when streamed into an ASSERT, whose message is
        // built only on failure.
        return "'" + name + "' was not written: " +
               (OSFile::GetLastError() ? OSFile::GetLastErrorText() : "no call failed") +
               (test::HasNoRoomLeft(folder) ? "; its disk has no room left" : "");
    }

    // Declared first and so destroyed last: the folder with its pictures outlives the exporter and
    // the model, which are declared after it.
    test::TempFolder m_folder;
    std::string m_root;
    DODOvozud m_exporter;
    RenderModel m_model;
    ExportOptions m_options;
};

// Channels are clamped to 0..1 and scaled by 255. The rows show rounding to the nearest byte with
// the exact half going down: 0.588 gives 149.94 and becomes 150 (0x96), 0.999 gives 254.745 and
// becomes 255, while 0.5 gives 127.5 and becomes 127 (0x7F). Negative values and NaN become 0, and
// alpha is 0xFF throughout.
TEST_F(ExportMaterialsTest, ColoursBecomeClampedBytesWithFullAlpha)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        Color colour;
        u32 argb;
    } cases[] = {
        {Color(1.0f, 0.5f, 0.0f), 0xFFFF7F00u},
        {Color(0.588f, 0.588f, 0.588f), 0xFF969696u},
        {Color(2.0f, -1.0f, nan), 0xFFFF0000u},
        {Color(1e30f, -1e30f, 0.999f), 0xFFFF00FFu},
    };
    for (const auto& c : cases)
    {
        // The name carries the expected value, which differs from row to row. Equal names would
        // draw the warning about another shader's name and break the check for an empty log at the
        // end.
        StdMat2* mtl = MakeStandard(("paint" + std::to_string(c.argb)).c_str());
        mtl->SetDiffuse(c.colour, 0);
        mtl->SetSpecular(c.colour, 0);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelColour(Shader::CN_Diffuse), c.argb);
        EXPECT_EQ(shader->GetChannelColour(Shader::CN_Specular), c.argb);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ExportMaterialsTest, OpacityAndSelfIlluminationAreClampedBytes)
{
    const struct
    {
        float opacity, selfIllum;
        u32 opacityARGB, selfIllumARGB;
    } cases[] = {
        {0.5f, 1.0f, 0x7FFFFFFFu, 0xFFFFFFFFu},
        {1.0f, 0.0f, 0xFFFFFFFFu, 0xFF000000u},
        {1.5f, 2.0f, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {-0.5f, -1.0f, 0x00FFFFFFu, 0xFF000000u},
    };
    for (const auto& c : cases)
    {
        StdMat2* mtl = MakeStandard("glass");
        mtl->SetOpacity(c.opacity, 0);
        mtl->SetSelfIllum(c.selfIllum, 0);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelColour(Shader::CN_Opacity), c.opacityARGB) << c.opacity;
        EXPECT_EQ(shader->GetChannelColour(Shader::CN_SelfIllumination), c.selfIllumARGB) << c.selfIllum;
    }
}

TEST_F(ExportMaterialsTest, SelfIlluminationColourWinsWhenSwitchedOn)
{
    StdMat2* mtl = MakeStandard("lamp");
    // The amount alone would give white, 0xFFFFFFFF. With the colour switched on, the result is
    // (0, 0.5, 3.0) clamped to 00, 7F and FF, so the test can tell which of the two was read.
    mtl->SetSelfIllum(1.0f, 0);
    mtl->SetSelfIllumColor(Color(0.0f, 0.5f, 3.0f), 0);
    mtl->SetSelfIllumColorOn(TRUE);
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelColour(Shader::CN_SelfIllumination), 0xFF007FFFu);
}

// The threshold lies at 0.05 and is exclusive: 0.05 is treated as 0, giving black without a
// warning, while 0.06 is kept (0.06 * 255 = 15.3, so 0x0F) and warned about. Levels above 1 clamp
// to white and warn too.
TEST_F(ExportMaterialsTest, SpecularLevelAboveAThresholdWarnsAndStays)
{
    const struct
    {
        float level;
        u32 argb;
        bool warns;
    } cases[] = {
        {0.0f, 0xFF000000u, false}, {0.05f, 0xFF000000u, false}, {0.06f, 0xFF0F0F0Fu, true},
        {1.0f, 0xFFFFFFFFu, true},  {9.99f, 0xFFFFFFFFu, true},
    };
    for (const auto& c : cases)
    {
        // Each row is judged by its own lines. The rows all use the name "Chrome", so later
        // shaders get a suffixed name, yet the expected warning still says [Chrome]: it quotes the
        // material, not the shader.
        SGMErrors::Instance().Clear();
        StdMat2* mtl = MakeStandard("Chrome");
        mtl->SetShinStr(c.level, 0);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelColour(Shader::CN_Specular2), c.argb) << c.level;
        EXPECT_EQ(
            HasLine("Warning : Shader [Chrome] has a specular level that is not 0.  This may not render "
                    "properly."),
            c.warns)
            << c.level;
    }
}

// Each transparency type selects a pair of source and destination blend values. The other surface
// settings are tied to the type so that one loop sees each of them both ways: two-sided is on just
// for the additive row, constant shading just for the filter row.
TEST_F(ExportMaterialsTest, SurfaceSettingsAndTransparencyBlends)
{
    const struct
    {
        int transparency;
        u32 src, dst;
    } blends[] = {{TRANSP_ADDITIVE, 1, 1}, {TRANSP_FILTER, 6, 7}, {TRANSP_SUBTRACTIVE, 1, 0}};
    for (const auto& b : blends)
    {
        StdMat2* mtl = MakeStandard("skin");
        mtl->SetTransparencyType(b.transparency);
        mtl->SetTwoSided(b.transparency == TRANSP_ADDITIVE);
        mtl->SetShading(b.transparency == TRANSP_FILTER ? SHADE_CONST : SHADE_PHONG);
        mtl->SetShininess(0.25f, 0);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        u32 src = 0, dst = 0;
        shader->GetBlend(src, dst);
        EXPECT_EQ(src, b.src) << b.transparency;
        EXPECT_EQ(dst, b.dst) << b.transparency;
        // The byte parameter holds the two-sided flag, the integer one is 0 for constant shading
        // and 1 for Phong, and the float one is the shininess, passed on unchanged.
        EXPECT_EQ(shader->GetParamByte(), b.transparency == TRANSP_ADDITIVE ? 1 : 0);
        EXPECT_EQ(shader->GetParamInt(), b.transparency == TRANSP_FILTER ? 0 : 1);
        EXPECT_EQ(shader->GetParamFloat(), 0.25f);
        // No map is set, so the first six channels have to stay plain colours.
        for (u32 n = 0; n < 6; ++n)
            EXPECT_EQ(shader->GetChannelOp(n), u32(Shader::OP_Colour));
    }
}

TEST_F(ExportMaterialsTest, ValuesAreReadAtTheExportTime)
{
    StdMat2* mtl = MakeStandard("fade");
    // Two keys with opposite values. Read at 4800 the opacity is 0 and alpha is 0x00; an exporter
    // that ignored m_options.time and read at 0 would give 0xFFFFFFFF.
    mtl->SetOpacity(1.0f, 0);
    mtl->SetOpacity(0.0f, 4800);
    m_options.time = 4800;
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelColour(Shader::CN_Opacity), 0x00FFFFFFu);
}

// Three inputs the exporter cannot convert, one after another. Each logs an error but still yields
// a shader, so a mesh keeps something to refer to. The log is not cleared in between, which is why
// the last line expects three errors in total.
TEST_F(ExportMaterialsTest, UnsupportedMaterialsAndMapsAreErrorsAndKeepDefaults)
{
    // A multi material handed straight to ExportMaterial counts as nested, because AssignShaders
    // takes the outer one apart before it converts the parts. The message quotes the class name
    // "Multi/Sub-Object", not the material's name "inner".
    auto* nested = m_ip.Create<MultiMtl>();
    nested->SetName("inner");
    ShaderImp* shader = Export(nested);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelColour(Shader::CN_Diffuse), 0xFFFFFFFFu);
    EXPECT_TRUE(
        HasLine("Error   : Nested multi-sub objects not supported.  \"Multi/Sub-Object\" is nested."));

    auto* raytrace = m_ip.Create<Mtl>(Class_ID(0x27190ff4, 0x329b106e), "Raytrace");
    raytrace->SetName("water");
    ASSERT_NE(Export(raytrace), nullptr);
    EXPECT_TRUE(
        HasLine("Error   : Unsupported material type \"water\" [Raytrace] : Class_ID(27190FF4,329B106E)"));

    StdMat2* mtl = MakeStandard("rock");
    // An unsupported map leaves its channel as a colour; the material around it is converted as
    // usual.
    auto* noise = m_ip.Create<Texmap>(Class_ID(0x234, 0), "Noise");
    noise->SetName("Map #3");
    mtl->SetSubTexmap(StdMapID::Diffuse, noise);
    shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelOp(Shader::CN_Diffuse), u32(Shader::OP_Colour));
    EXPECT_TRUE(HasLine("Error   : Unsupported texture type:[Noise] name:[Map #3]"));
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 3);
}

TEST_F(ExportMaterialsTest, SpecularLevelMapWarnsEvenWithoutAMap)
{
    StdMat2* mtl = MakeStandard("shiny");
    // The map slot is switched on but left empty. The warning depends on the switch, not on
    // whether there is a map behind it.
    mtl->EnableMap(StdMapID::ShinStrength, TRUE);
    ASSERT_NE(Export(mtl), nullptr);
    EXPECT_TRUE(HasLine(
        "Warning : Shader [shiny] has a specular level map specified.  This may not render properly."));
    // A map switched off is not looked at.
    SGMErrors::Instance().Clear();
    // The picture exists and would load, so the channel stays a colour because the slot is off and
    // not because loading failed.
    StdMat2* off = MakeMapped("dull", StdMapID::ShinStrength, WritePicture("src/art/units/maps/level.tga"));
    off->EnableMap(StdMapID::ShinStrength, FALSE);
    ShaderImp* shader = Export(off);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelOp(Shader::CN_Specular2), u32(Shader::OP_Colour));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ExportMaterialsTest, MeshesWithOneMaterialShareOneShader)
{
    StdMat2* mtl = MakeStandard("hull");
    INode* a = MakeMeshNode("a", mtl);
    INode* b = MakeMeshNode("b", mtl);
    // Assign looks for an entry with the same material before it converts, so the second mesh gets
    // the very same entry and the list stays at one. Materials are told apart by pointer here, and
    // one never exported gives index -1, as does null.
    const std::vector<MaterialEntry*> first = Assign(a, {true});
    const std::vector<MaterialEntry*> second = Assign(b, {true});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
    ASSERT_EQ(m_exporter.m_Materials.size(), 1u);
    EXPECT_EQ(m_exporter.FindMaterialIndex(mtl), 0);
    EXPECT_EQ(m_exporter.FindMaterialIndex(MakeStandard("other")), -1);
    EXPECT_EQ(m_exporter.FindMaterialIndex(nullptr), -1);
    // Registered under its name, where the meshes find it.
    Inventory::Ref<Shader> found;
    ASSERT_TRUE(Inventory::Find(found, "hull"));
    EXPECT_EQ(found.Get(), first[0]->pShader);
    // An unused slot exports nothing.
    INode* c = MakeMeshNode("c", MakeStandard("unused"));
    // An unused slot leaves no placeholder in the result: the list is empty, and the material is
    // not converted at all.
    EXPECT_TRUE(Assign(c, {false}).empty());
    EXPECT_EQ(m_exporter.m_Materials.size(), 1u);
}

TEST_F(ExportMaterialsTest, SubMaterialsAreExportedOncePerUsedSlotInSlotOrder)
{
    StdMat2* paint = MakeStandard("paint");
    StdMat2* metal = MakeStandard("metal");
    auto* multi = m_ip.Create<MultiMtl>();
    multi->SetName("tank");
    multi->SetNumSubMtls(4);
    multi->SetSubMtl(0, metal);
    multi->SetSubMtl(1, paint);
    multi->SetSubMtl(2, MakeStandard("tracks"));
    multi->SetSubMtl(3, metal);
    // Slots 0, 1 and 3 are used, so the result has three entries and its third belongs to slot 3:
    // an index into the result is not a slot number once a slot has been skipped. Slot 3 repeats
    // the metal of slot 0 and gets its entry back, so two materials are exported, metal first and
    // paint at index 1.
    const std::vector<MaterialEntry*> out = Assign(MakeMeshNode("tank", multi), {true, true, false, true});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->pMtl, metal);
    EXPECT_EQ(out[1]->pMtl, paint);
    EXPECT_EQ(out[2], out[0]);
    ASSERT_EQ(m_exporter.m_Materials.size(), 2u);
    EXPECT_EQ(m_exporter.FindMaterialIndex(paint), 1);
    EXPECT_TRUE(Lines().empty());
}

// Entries made for nodes without a material have a null pMtl, so they must not be matched by
// material: a search for null would give the barrel the crate's colour. Each node gets its own
// shader, named after the node, with the wire colour as diffuse: (0x10, 0x20, 0x30) becomes
// 0xFF102030.
TEST_F(ExportMaterialsTest, NodesWithoutMaterialGetTheirOwnWireColourShader)
{
    INode* a = MakeMeshNode("crate", nullptr);
    a->SetWireColor(RGBColor(0x10, 0x20, 0x30));
    INode* b = MakeMeshNode("barrel", nullptr);
    b->SetWireColor(RGBColor(0xFF, 0x00, 0x80));
    const std::vector<MaterialEntry*> first = Assign(a, {true});
    const std::vector<MaterialEntry*> second = Assign(b, {true});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[0]->pMtl, nullptr);
    EXPECT_EQ(first[0]->pShader->GetChannelColour(Shader::CN_Diffuse), 0xFF102030u);
    EXPECT_EQ(second[0]->pShader->GetChannelColour(Shader::CN_Diffuse), 0xFFFF0080u);
    EXPECT_EQ(first[0]->pShader->GetName(), ra::MakeName("crate"));
    EXPECT_EQ(m_exporter.m_Materials.size(), 2u);
    EXPECT_TRUE(HasLine("Warning : Object [crate] has no material assigned to it."));
    EXPECT_TRUE(HasLine("Warning : Object [barrel] has no material assigned to it."));

    // Without meshes to export nobody needs telling.
    SGMErrors::Instance().Clear();
    // Switching meshes off silences the warning alone; the entry is still made, so the result
    // keeps its one element for the used slot.
    m_options.exportMeshes = false;
    EXPECT_EQ(Assign(MakeMeshNode("ghost", nullptr), {true}).size(), 1u);
    EXPECT_TRUE(Lines().empty());
}

// Slots 0 and 2 are empty but used. They share one default entry in the node's wire colour, while
// each draws its own warning. The material IDs there count from 1, so slots 0 and 2 are reported
// as 1 and 3. These are warnings and leave the error count at 0.
TEST_F(ExportMaterialsTest, UsedEmptySlotsGetOneDefaultShaderAndAWarning)
{
    StdMat2* paint = MakeStandard("paint");
    auto* multi = m_ip.Create<MultiMtl>();
    multi->SetName("tank");
    multi->SetNumSubMtls(3);
    multi->SetSubMtl(1, paint);
    INode* node = MakeMeshNode("tank", multi);
    node->SetWireColor(RGBColor(0x40, 0x50, 0x60));
    const std::vector<MaterialEntry*> out = Assign(node, {true, true, true});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(out[0]->pMtl, nullptr);
    EXPECT_EQ(out[0]->pShader->GetChannelColour(Shader::CN_Diffuse), 0xFF405060u);
    EXPECT_EQ(out[1]->pMtl, paint);
    EXPECT_TRUE(HasLine("Warning : Object [tank] uses material ID 1 of [tank], which holds no material; it "
                        "gets a default shader."));
    EXPECT_TRUE(HasLine("Warning : Object [tank] uses material ID 3 of [tank], which holds no material; it "
                        "gets a default shader."));
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0);

    // A multi/sub-object material without slots is not nested: it has nothing to convert either.
    auto* empty = m_ip.Create<MultiMtl>();
    empty->SetName("blank");
    const std::vector<MaterialEntry*> blank = Assign(MakeMeshNode("post", empty), {true});
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0]->pMtl, nullptr);
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0);
}

// The outer material is taken apart and its slot 0 turns out to hold another multi material. That
// logs one error, and the entry made for it points to the inner material; the "deep" material
// within is not reached. The result thus still has one entry for the used slot.
TEST_F(ExportMaterialsTest, NestedMultiMaterialIsAnErrorButStillGetsAShader)
{
    auto* inner = m_ip.Create<MultiMtl>();
    inner->SetName("inner");
    inner->SetNumSubMtls(1);
    inner->SetSubMtl(0, MakeStandard("deep"));
    auto* outer = m_ip.Create<MultiMtl>();
    outer->SetName("outer");
    outer->SetNumSubMtls(1);
    outer->SetSubMtl(0, inner);
    const std::vector<MaterialEntry*> out = Assign(MakeMeshNode("box", outer), {true});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->pMtl, inner);
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 1);
}

// Both maps tile by (2, 3), so the material has one common transform. It appears as matrix 2 of
// both channels while matrices 0 and 1 are identity; if it stood in both places, the tiling could
// be applied twice.
TEST_F(ExportMaterialsTest, UniformMapTransformsAreBakedAndTexturesKeepIdentity)
{
    StdMat2* mtl = MakeStandard("fence");
    mtl->SetSubTexmap(StdMapID::Diffuse,
                      MakeBitmap(WritePicture("src/art/units/maps/fence.tga"), 2.0f, 3.0f));
    mtl->SetSubTexmap(StdMapID::Opacity,
                      MakeBitmap(WritePicture("src/art/units/maps/fence_a.tga"), 2.0f, 3.0f));
    EXPECT_TRUE(DODOvozud::HasUniformUVTransform(mtl));
    EXPECT_EQ(DODOvozud::MaterialUVTransform(mtl), TilingTransform(2.0f, 3.0f));
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    for (u32 n : {u32(Shader::CN_Diffuse), u32(Shader::CN_Opacity)})
    {
        EXPECT_EQ(shader->GetChannelOp(n), u32(Shader::OP_Texture)) << n;
        EXPECT_EQ(ChannelMatrix(*shader, n, 0), Matrix4f::Identity()) << n;
        EXPECT_EQ(ChannelMatrix(*shader, n, 1), Matrix4f::Identity()) << n;
        EXPECT_EQ(ChannelMatrix(*shader, n, 2), TilingTransform(2.0f, 3.0f)) << n;
        EXPECT_EQ(shader->GetChannelAddress(n), u32(sp::Shader::AM_Tile)) << n;
        EXPECT_EQ(shader->GetChannelTexCoord(n), 0u) << n;
    }
}

// The tilings (2, 3) and (4, 1) have nothing in common, so the material as a whole reports
// identity and each channel keeps its own transform in matrices 0 and 1, with matrix 2 left at
// identity. This is the reverse of the uniform case.
TEST_F(ExportMaterialsTest, DifferingMapTransformsStayOnTheirChannels)
{
    StdMat2* mtl = MakeStandard("fence");
    mtl->SetSubTexmap(StdMapID::Diffuse,
                      MakeBitmap(WritePicture("src/art/units/maps/fence.tga"), 2.0f, 3.0f));
    mtl->SetSubTexmap(StdMapID::Opacity,
                      MakeBitmap(WritePicture("src/art/units/maps/fence_a.tga"), 4.0f, 1.0f));
    EXPECT_FALSE(DODOvozud::HasUniformUVTransform(mtl));
    EXPECT_EQ(DODOvozud::MaterialUVTransform(mtl), Matrix4f::Identity());
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Diffuse, 0), TilingTransform(2.0f, 3.0f));
    EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Diffuse, 1), TilingTransform(2.0f, 3.0f));
    EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Opacity, 0), TilingTransform(4.0f, 1.0f));
    EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Opacity, 2), Matrix4f::Identity());
}

TEST_F(ExportMaterialsTest, OnlyEnabledBitmapsInTextureSlotsCountForTheCommonTransform)
{
    StdMat2* mtl = MakeStandard("mixed");
    // The paths lead nowhere on purpose: the two static functions read the coordinate generators
    // and need no picture. Each map set below has either another tiling or no generator, so
    // counting one wrongly would make the material non-uniform.
    mtl->SetSubTexmap(StdMapID::Diffuse, MakeBitmap("/nowhere/a.tga", 2.0f, 2.0f));
    // A reflection slot is an environment slot, a disabled map is off, a noise has no bitmap.
    mtl->SetSubTexmap(StdMapID::Reflection, MakeBitmap("/nowhere/b.tga", 5.0f, 5.0f));
    mtl->SetSubTexmap(StdMapID::Opacity, MakeBitmap("/nowhere/c.tga", 7.0f, 7.0f));
    mtl->EnableMap(StdMapID::Opacity, FALSE);
    mtl->SetSubTexmap(StdMapID::Specular, m_ip.Create<Texmap>(Class_ID(0x234, 0), "Noise"));
    EXPECT_TRUE(DODOvozud::HasUniformUVTransform(mtl));
    EXPECT_EQ(DODOvozud::MaterialUVTransform(mtl), TilingTransform(2.0f, 2.0f));
    // Not a standard material, or none at all: no transform.
    auto* multi = m_ip.Create<MultiMtl>();
    EXPECT_EQ(DODOvozud::MaterialUVTransform(multi), Matrix4f::Identity());
    EXPECT_EQ(DODOvozud::MaterialUVTransform(nullptr), Matrix4f::Identity());
    EXPECT_EQ(DODOvozud::MaterialUVTransform(MakeStandard("plain")), Matrix4f::Identity());
    // Filled with a recognisable value beforehand. A call that returns false must leave the
    // caller's matrix as it was, for a map without a bitmap and for null alike.
    Matrix4f out = TilingTransform(9.0f, 9.0f);
    EXPECT_FALSE(DODOvozud::BitmapUVTransform(m_ip.Create<Texmap>(Class_ID(0x234, 0), "Noise"), out));
    EXPECT_FALSE(DODOvozud::BitmapUVTransform(nullptr, out));
    EXPECT_EQ(out, TilingTransform(9.0f, 9.0f));
}

// Wrap wins over mirror when both are set, no bits mean clamping (0), and mirroring on both axes
// is taken over (2) but reported as an error when meshes are exported. Axes that disagree fall
// back to tiling (1) with a warning, even when one of them has no bit set.
TEST_F(ExportMaterialsTest, TilingBitsChooseTheAddressMode)
{
    const struct
    {
        int tiling;
        u32 address;
        const char* line;
    } cases[] = {
        {U_WRAP | V_WRAP, 1, nullptr},
        {U_WRAP | V_WRAP | U_MIRROR | V_MIRROR, 1, nullptr},
        {U_MIRROR | V_MIRROR, 2, "Error   : Mirroring is not properly supported in shader [tile12]."},
        {0, 0, nullptr},
        {U_WRAP | V_MIRROR, 1,
         "Warning : Texture [{file}] must have both U and V tile modes as the same.  Assuming tiling."},
        {U_WRAP, 1,
         "Warning : Texture [{file}] must have both U and V tile modes as the same.  Assuming tiling."},
    };
    const std::string file = WritePicture("src/art/units/maps/tile.tga");
    for (const auto& c : cases)
    {
        SGMErrors::Instance().Clear();
        // The tiling bits in the name keep the shader names apart, so the log holds no line about
        // equal names and exactly one line can be demanded. They also give the [tile12] of the
        // mirror row.
        StdMat2* mtl = MakeStandard(("tile" + std::to_string(c.tiling)).c_str());
        BitmapTex* bitmap = MakeBitmap(file, 2.0f, 2.0f);
        bitmap->GetUVGen()->SetTextureTiling(c.tiling);
        mtl->SetSubTexmap(StdMapID::Diffuse, bitmap);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelAddress(Shader::CN_Diffuse), c.address) << c.tiling;
        if (c.line)
        {
            std::string line = c.line;
            // The table is written without knowing the temporary folder, so the placeholder, six
            // characters long, is replaced by the real path here. The mirror row names the shader
            // instead and has none.
            if (const size_t at = line.find("{file}"); at != std::string::npos)
                line.replace(at, 6, file);
            ASSERT_EQ(Lines().size(), 1u) << c.tiling;
            EXPECT_EQ(Lines()[0], NameWithEscapes(line));
        }
        else
            EXPECT_TRUE(Lines().empty()) << c.tiling;
    }
}

TEST_F(ExportMaterialsTest, MirroredMapDoublesItsTransformAndErrsOnlyWhenMeshesExport)
{
    BitmapTex* bitmap = MakeBitmap(WritePicture("src/art/units/maps/mirror.tga"), 2.0f, 2.0f);
    bitmap->GetUVGen()->SetTextureTiling(U_MIRROR | V_MIRROR);
    // Mirroring doubles the finished transform, offset included. Tiling 2 gives 2u - 0.5, and
    // twice that is 4u - 1. It is not the same as tiling by 4 about the centre, whose offset would
    // be -1.5.
    const Matrix4f doubled = Rows({4, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 1, 0}, {-1, -1, 0, 1});
    Matrix4f transform;
    ASSERT_TRUE(DODOvozud::BitmapUVTransform(bitmap, transform));
    EXPECT_EQ(transform, doubled);
    StdMat2* mtl = MakeStandard("mirror");
    mtl->SetSubTexmap(StdMapID::Diffuse, bitmap);
    // The mirror error concerns meshes, so without them the log stays free of errors, while the
    // address mode and the doubled transform are still set.
    m_options.exportMeshes = false;
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelAddress(Shader::CN_Diffuse), u32(sp::Shader::AM_Mirror));
    EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Diffuse, 2), doubled);
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0);
}

// The last row has a filter number that is none of the three named types and falls back to the
// mipmapped default. Alongside, the rows walk through map channels 1 to 4, which become texture
// coordinates 0 to 3: the host counts from 1, the shader from 0.
TEST_F(ExportMaterialsTest, FilterTypesAndMapChannels)
{
    const struct
    {
        int filter;
        u32 expected;
    } cases[] = {{FILTER_PYR, 4}, {FILTER_SAT, 5}, {FILTER_NADA, 0}, {7, sp::Shader::FM_LinearMipmapPoint}};
    const std::string file = WritePicture("src/art/units/maps/filter.tga");
    int mapChannel = 1;
    for (const auto& c : cases)
    {
        StdMat2* mtl = MakeStandard("filtered");
        BitmapTex* bitmap = MakeBitmap(file);
        bitmap->SetFilterType(c.filter);
        bitmap->GetUVGen()->SetMapChannel(mapChannel);
        mtl->SetSubTexmap(StdMapID::Specular, bitmap);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelFilter(Shader::CN_Specular), c.expected) << c.filter;
        EXPECT_EQ(shader->GetChannelTexCoord(Shader::CN_Specular), u32(mapChannel - 1));
        ++mapChannel;
    }
}

// One value below the range, the first one above it, and one far beyond. Channels 1 to 4 are
// accepted, as the filter test shows; the others use coordinate 0 with a warning that quotes the
// number asked for. The shader names differ, so that is the one line in the log.
TEST_F(ExportMaterialsTest, MapChannelsTheShaderCannotAddressUseTheFirst)
{
    const std::string file = WritePicture("src/art/units/maps/channel.tga");
    for (const int mapChannel : {0, 5, 99})
    {
        SGMErrors::Instance().Clear();
        BitmapTex* bitmap = MakeBitmap(file);
        bitmap->GetUVGen()->SetMapChannel(mapChannel);
        StdMat2* mtl = MakeStandard(("channel" + std::to_string(mapChannel)).c_str());
        mtl->SetSubTexmap(StdMapID::Diffuse, bitmap);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelTexCoord(Shader::CN_Diffuse), 0u) << mapChannel;
        ASSERT_EQ(Lines().size(), 1u);
        EXPECT_EQ(Lines()[0], NameWithEscapes("Warning : Texture [" + file + "] uses map channel " +
                                              std::to_string(mapChannel) +
                                              ", which a shader cannot address.  Using map channel 1."));
    }
}

TEST_F(ExportMaterialsTest, SameNamedMaterialsGetDistinctShaderNames)
{
    StdMat2* first = MakeStandard("Metal");
    StdMat2* second = MakeStandard("metal");
    first->SetDiffuse(Color(1.0f, 0.0f, 0.0f), 0);
    second->SetDiffuse(Color(0.0f, 1.0f, 0.0f), 0);
    INode* node = MakeMeshNode("metal", nullptr);
    // The wire-colour shader has to come first, so that it holds the plain name "metal" before the
    // two materials ask for it. Shaders of nodes and of materials share one set of names, compared
    // without regard to case.
    const std::vector<MaterialEntry*> wire = Assign(node, {true});
    ShaderImp* a = Export(first);
    ShaderImp* b = Export(second);
    ASSERT_EQ(wire.size(), 1u);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The suffix counts up until the name is free: "Metal" finds "metal" taken and gets _2, then
    // "metal" finds both taken and gets _3. The warnings keep each material's own spelling.
    // Without distinct names, a search by name would return the wrong shader for two of the three.
    EXPECT_EQ(a->GetName(), ra::MakeName("metal_2"));
    EXPECT_EQ(b->GetName(), ra::MakeName("metal_3"));
    EXPECT_TRUE(
        HasLine("Warning : Shader [Metal] has the name of another shader; it is exported as [Metal_2]."));
    EXPECT_TRUE(
        HasLine("Warning : Shader [metal] has the name of another shader; it is exported as [metal_3]."));
    // Each name finds its own shader.
    for (ShaderImp* shader : {wire[0]->pShader, a, b})
    {
        Inventory::Ref<Shader> found;
        ASSERT_TRUE(Inventory::Find(found, ra::GetNameString(shader->GetName())));
        EXPECT_EQ(found.Get(), shader);
    }
}

TEST_F(ExportMaterialsTest, NamesThatDifferAfterADotOrBeyondTheKeyStayDistinctShaders)
{
    // Modelling tools number copies "Material.001", "Material.002"; the Inventory's key drops
    // what follows the last dot, and cuts long names.
    const std::string longName(300, 'x');
    // The first copy's key is "material". The second would have the same key, so its dot becomes
    // an underscore, giving "material_002", and the third follows in the same way. The fourth
    // really is called "Material_002", which is taken by then, so it becomes "material_002_2". The
    // two long names are equal and must still end up apart within the key's length.
    const char* const names[] = {"Material.001", "Material.002",   "Material.003",
                                 "Material_002", longName.c_str(), longName.c_str()};
    std::vector<ShaderImp*> shaders;
    for (const char* name : names)
    {
        ShaderImp* shader = Export(MakeStandard(name));
        ASSERT_NE(shader, nullptr) << name;
        shaders.push_back(shader);
    }
    // Registered under their keys.
    EXPECT_EQ(shaders[0]->GetName(), ra::MakeName("material"));
    EXPECT_EQ(shaders[1]->GetName(), ra::MakeName("material_002"));
    EXPECT_EQ(shaders[2]->GetName(), ra::MakeName("material_003"));
    EXPECT_EQ(shaders[3]->GetName(), ra::MakeName("material_002_2"));
    EXPECT_NE(shaders[4]->GetName(), shaders[5]->GetName());
    EXPECT_TRUE(HasLine(
        "Warning : Shader [Material.002] has the name of another shader; it is exported as [Material_002]."));
    // Distinct names alone are not enough: searching by each one has to lead back to its own
    // shader, which would fail if two names shared a key.
    for (ShaderImp* shader : shaders)
    {
        Inventory::Ref<Shader> found;
        ASSERT_TRUE(Inventory::Find(found, ra::GetNameString(shader->GetName())));
        EXPECT_EQ(found.Get(), shader) << ra::GetNameString(shader->GetName());
    }
}

// For the sphere, each component is halved and moved by 0.5, so a normal's range -1..1 becomes the
// picture's 0..1: -1 gives 0 and 1 gives 1. The cylinder keeps an identity matrix. Both take the
// reflected normal as source.
TEST_F(ExportMaterialsTest, SphericalEnvironmentMapUsesTheReflectedNormal)
{
    const struct
    {
        int mapping;
        u32 texCoord;
        Matrix4f matrix;
    } cases[] = {
        {UVMAP_SPHERE_ENV, sp::Shader::TC_ReflectedNormal,
         Rows({0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1})},
        {UVMAP_CYL_ENV, sp::Shader::TC_ReflectedNormal, Matrix4f::Identity()},
    };
    const std::string file = WritePicture("src/art/units/maps/sky.tga");
    for (const auto& c : cases)
    {
        StdMat2* mtl = MakeStandard("chrome");
        // The tiling of 3 has to vanish: an environment map is looked up by the normal, and
        // neither expected matrix contains the bitmap's scale.
        BitmapTex* bitmap = MakeBitmap(file, 3.0f, 3.0f);
        bitmap->GetUVGen()->SetCoordMapping(c.mapping);
        mtl->SetSubTexmap(StdMapID::Reflection, bitmap);
        ShaderImp* shader = Export(mtl);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetChannelOp(Shader::CN_Reflection), u32(Shader::OP_Texture));
        // The reflection channel's default source already is the reflected normal.
        EXPECT_EQ(shader->GetChannelTexCoord(Shader::CN_Reflection), c.texCoord);
        EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Reflection, 0), c.matrix) << c.mapping;
        EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Reflection, 1), c.matrix) << c.mapping;
    }
    // On the diffuse channel the spherical mapping really changes the source.
    StdMat2* mtl = MakeStandard("env");
    BitmapTex* bitmap = MakeBitmap(file);
    bitmap->GetUVGen()->SetCoordMapping(UVMAP_SPHERE_ENV);
    mtl->SetSubTexmap(StdMapID::Diffuse, bitmap);
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelTexCoord(Shader::CN_Diffuse), u32(sp::Shader::TC_ReflectedNormal));
}

TEST_F(ExportMaterialsTest, BitmapInAProjectIsNamedByItsDataPathAndLoadedOnce)
{
    // The data name is the path below the source folder in lower case and without its extension:
    // src/art/units/maps/Skin.tga becomes units/maps/skin. Two materials use the file in different
    // slots and have to end up with the same texture object.
    const std::string file = WritePicture("src/art/units/maps/Skin.tga");
    ShaderImp* first = Export(MakeMapped("a", StdMapID::Diffuse, file));
    ShaderImp* second = Export(MakeMapped("b", StdMapID::SelfIllum, file));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const Inventory::Ref<Texture>& texture = first->GetChannelTexture(Shader::CN_Diffuse);
    ASSERT_TRUE(texture.IsValid());
    EXPECT_STREQ(texture.Get()->GetName(), "units/maps/skin");
    ASSERT_NE(texture.Get()->GetTexture(), nullptr);
    EXPECT_EQ(texture.Get()->GetTexture()->GetWidth(), 4u);
    EXPECT_EQ(TextureIn(*second, Shader::CN_SelfIllumination), texture.Get());
    EXPECT_EQ(second->GetChannelOp(Shader::CN_SelfIllumination), u32(Shader::OP_Texture));
    EXPECT_TRUE(Lines().empty());
    // The shader's name stays the material's: the texture is not a shared one.
    EXPECT_EQ(first->GetName(), ra::MakeName("a"));
}

// Two pictures with one data name in a project folder (wood.tga and wood.jpg) are one texture, since
// the game finds a texture by that name: the model keeps the first for both materials and says so,
// naming both files, once.
TEST_F(ExportMaterialsTest, TwoPicturesOfOneDataNameInAProjectAreOneTextureWithAWarning)
{
    const std::string red = WritePicture("src/art/units/wood.tga");
    const std::string blue = m_root + "src/art/units/wood.jpg";
    Image_RGBA32 image;
    image.Create(4, 4, true);
    for (u32 i = 0; i < image.GetPixelCount(); ++i)
        image.GetPixels()[i] = {255, 0, 0, 255};
    ASSERT_TRUE(ImageCodec::WriteJPG(("Tool:" + blue).c_str(), &image));
    ShaderImp* first = Export(MakeMapped("a", StdMapID::Diffuse, red));
    ShaderImp* second = Export(MakeMapped("b", StdMapID::Diffuse, blue));
    // Asks for the second file once more, and the next line for the first. Neither may add a line:
    // the check at the end compares the whole log with a single warning.
    ShaderImp* again = Export(MakeMapped("c", StdMapID::Diffuse, blue));
    ShaderImp* same = Export(MakeMapped("d", StdMapID::Diffuse, red));
    ASSERT_TRUE(first && second && again && same);
    const Texture* texture = TextureIn(*first, Shader::CN_Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(texture->GetName(), "units/wood");
    EXPECT_EQ(TextureIn(*second, Shader::CN_Diffuse), texture);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           NameWithEscapes("Warning : Textures '" + red + "' and '" + blue +
                                           "' have one data name, 'units/wood', by which the game finds "
                                           "them: the model uses the first for both materials.")});
}

TEST_F(ExportMaterialsTest, BitmapOutsideEveryProjectIsNamedAfterItsFileWithAWarning)
{
    const std::string file = WritePicture("loose/Grass.tga");
    // The texture's name is lower case while the warning shows "Grass" as the file is spelled. The
    // result is held in a Ref, so the texture stays alive for the second load to find.
    Inventory::Ref<Texture> texture = m_exporter.LoadExportTexture(file.c_str(), true);
    ASSERT_TRUE(texture.IsValid());
    EXPECT_STREQ(texture.Get()->GetName(), "grass");
    ASSERT_EQ(Lines().size(), 1u);
    // The warning names what the file lies outside of.
    EXPECT_EQ(Lines()[0],
              NameWithEscapes("Warning : Texture '" + file + "' is named 'Grass' after its file: '" + file +
                              "' is not in the source folder (DataSource) of any project in '" + m_root +
                              "pipeline.ini'."));
    // Found again without a second warning.
    EXPECT_EQ(m_exporter.LoadExportTexture(file.c_str(), true).Get(), texture.Get());
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ExportMaterialsTest, PicturesOfOneFileNameInTwoFoldersOutsideTheProjectsGetTextureNamesOfTheirOwn)
{
    // The two names differ just in case and would both become "grass". The second gets a suffix,
    // since one name for two different pictures would give one of the materials the wrong one.
    const std::string first = WritePicture("loose/a/Grass.tga");
    const std::string second = WritePicture("loose/b/grass.tga", 128);
    Inventory::Ref<Texture> a = m_exporter.LoadExportTexture(first.c_str(), true);
    Inventory::Ref<Texture> b = m_exporter.LoadExportTexture(second.c_str(), true);
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_STREQ(a.Get()->GetName(), "grass");
    EXPECT_STREQ(b.Get()->GetName(), "grass_2");
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[1],
              NameWithEscapes("Warning : Texture '" + second + "' is named 'grass_2' after its file: '" +
                              second + "' is not in the source folder (DataSource) of any project in '" +
                              m_root + "pipeline.ini'."));
    // Each file finds its own texture again, without another warning.
    EXPECT_EQ(m_exporter.LoadExportTexture(first.c_str(), true).Get(), a.Get());
    EXPECT_EQ(m_exporter.LoadExportTexture(second.c_str(), true).Get(), b.Get());
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(ExportMaterialsTest, BitmapWithoutCoordinateGeneratorKeepsOnlyItsTexture)
{
    struct BitmapWithoutUVGen : BitmapTex
    {
        UVGen* GetTheUVGen() override { return nullptr; }
    };
    const std::string file = WritePicture("src/art/units/maps/plain.tga");
    auto* bitmap = m_ip.Create<BitmapWithoutUVGen>();
    bitmap->SetMapName(file.c_str());
    // The filter belongs to the bitmap and not to the generator, but it is not read either: the
    // filter test shows FILTER_NADA giving 0, whereas here the shader keeps its mipmapped default.
    // Without a generator just the picture is taken, and the address mode stays at clamp.
    bitmap->SetFilterType(FILTER_NADA);
    Math::Matrix4f transform;
    EXPECT_FALSE(DODOvozud::BitmapUVTransform(bitmap, transform));
    StdMat2* mtl = MakeStandard("plain");
    mtl->SetSubTexmap(StdMapID::Diffuse, bitmap);
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelOp(Shader::CN_Diffuse), u32(Shader::OP_Texture));
    EXPECT_EQ(shader->GetChannelFilter(Shader::CN_Diffuse), u32(sp::Shader::FM_LinearMipmapPoint));
    EXPECT_EQ(shader->GetChannelAddress(Shader::CN_Diffuse), u32(sp::Shader::AM_Clamp));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], NameWithEscapes("Warning : Texture [" + file + "] does not have a UVGen."));
}

// A picture of a type the image layer has no reader for is named with its type, not left to be
// taken for a missing or damaged file.
TEST_F(ExportMaterialsTest, APictureOfATypeNotReadSaysSo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"loose/skin.png", "'.png'"},
        {"src/art/units/maps/Skin.PSD", "'.psd'"},
        {"loose/photo.jpeg", "'.jpeg'"},
    };
    for (const auto& [relative, type] : cases)
    {
        // The contents play no part, as the same bytes are written under all three names: the type
        // is judged by the extension, shown in lower case (.PSD becomes '.psd'). ".jpeg" is
        // refused although ".jpg" is read.
        m_folder.Write(relative, "\x89PNG\r\n\x1a\n");
        const std::string file = m_root + relative;
        EXPECT_FALSE(m_exporter.LoadExportTexture(file.c_str(), true).IsValid());
        EXPECT_TRUE(HasLine("Warning : Unable to load texture '" + file + "': " + type +
                            " pictures are not read (only .bmp, .bw, .dds, .jpg and .tga)."))
            << ::testing::PrintToString(Lines());
    }
    // A read type in upper case that fails to load is no question of type.
    m_folder.Write("loose/bad.TGA", "not a picture");
    EXPECT_FALSE(m_exporter.LoadExportTexture((m_root + "loose/bad.TGA").c_str(), true).IsValid());
    EXPECT_TRUE(HasLine("Warning : Unable to load texture '" + m_root +
                        "loose/bad.TGA': the file is cut short: it lacks 5 of the 18 bytes it needs."))
        << ::testing::PrintToString(Lines());
}

// A picture the reader does not take is left out with a warning that says why, whatever its kind;
// the export goes on as before.
TEST_F(ExportMaterialsTest, PicturesTheReaderRefusesAreLeftOutWithTheirReason)
{
    const std::string kSave = "; save it uncompressed, 24 or 32 bits.";
    // The missing bytes are header plus pixels less what is there. cut.tga: 18 + 4 * 4 * 4 = 82,
    // with 60 pixel bytes 78 are there, so 4 lack. cut.bmp: a row of 3 pixels takes 9 bytes padded
    // to 12, so 54 + 24 = 78, of which 74 are there. cut.dds: four DXT5 blocks of 16 bytes after
    // 128 of header make 192, and 24 lack. cut.bw: 512 + 8 = 520, and 5 lack.
    const struct
    {
        const char* file;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"rle.tga", test::Tga(2, 2, 24, std::string(8, '\1'), "", 10),
         "it is run-length compressed, which is not read" + kSave},
        {"grey.tga", test::Tga(2, 2, 8, std::string(4, '\1'), "", 3),
         "it is 8-bit grey, which is not read" + kSave},
        {"greyrle.tga", test::Tga(2, 2, 8, std::string(4, '\1'), "", 11),
         "it is run-length compressed, which is not read" + kSave},
        {"high.tga", test::Tga(2, 2, 16, std::string(8, '\1')),
         "it has 16 bits a pixel, which is not read" + kSave},
        {"huge.tga", test::Tga(8192, 8192, 32, ""),
         "it is 8192 x 8192, larger than the 4096 pixels a side that pictures are read at."},
        {"tall.tga", test::Tga(4097, 16, 24, ""),
         "it is 4097 x 16, larger than the 4096 pixels a side that pictures are read at."},
        {"line.tga", test::Tga(65535, 1, 24, ""),
         "it is 65535 x 1, larger than the 4096 pixels a side that pictures are read at."},
        {"cut.tga", test::Tga(4, 4, 32, std::string(60, '\1')),
         "the file is cut short: it lacks 4 of the 82 bytes it needs."},
        {"empty.tga", "", "the file is empty."},
        {"rle.bmp", test::Bmp(2, 2, 8, 0, "", 1),
         "it is compressed (BMP compression 1), which is not read; save it uncompressed."},
        {"high.bmp", test::Bmp(2, 2, 16, 0, ""),
         "it has 16 bits a pixel, which is not read; save it with 4, 8, 24 or 32 bits."},
        {"huge.bmp", test::Bmp(5000, 2, 24, 0, ""),
         "it is 5000 x 2, larger than the 4096 pixels a side that pictures are read at."},
        {"cut.bmp", test::Bmp(3, 2, 24, 0, std::string(20, '\1')),
         "the file is cut short: it lacks 4 of the 78 bytes it needs."},
        {"cube.dds", test::Dds("DXT1", 4, 4, 0, false, "", 0x200), "it is a cube map, which is not read."},
        {"rgb.dds", test::Dds("\0\0\0\0", 4, 4, 0, false, ""),
         "its pixels are not DXT1, DXT3 or DXT5 compressed (FourCC 0x00000000), which is not read; save it "
         "as DXT1, DXT3 or DXT5."},
        {"odd.dds", test::Dds("DXT1", 12, 4, 0, false, ""),
         "it is 12 x 4; DDS pictures are read only with sides that are powers of two."},
        {"cut.dds", test::Dds("DXT5", 8, 8, 0, false, std::string(40, '\1')),
         "the file is cut short: it lacks 24 of the 192 bytes it needs."},
        {"cut.bw", test::Bw(4, 2, "abc"), "the file is cut short: it lacks 5 of the 520 bytes it needs."},
        {"garbage.jpg", "not a JPEG picture", "it does not read as a JPEG picture."},
    };
    // The order of the reader's checks matters to the message. The oversized pictures carry no
    // pixel bytes, yet the size is named and not the shortness; the compressed grey one is
    // reported as compressed, not as grey. Each row expects exactly one line, and a warning, not
    // an error.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        SGMErrors::Instance().Clear();
        m_folder.Write(std::string("src/art/units/maps/") + c.file, c.bytes);
        const std::string file = m_root + "src/art/units/maps/" + c.file;
        EXPECT_FALSE(m_exporter.LoadExportTexture(file.c_str(), true).IsValid());
        EXPECT_EQ(Lines(), std::vector<std::string>{NameWithEscapes("Warning : Unable to load texture '" +
                                                                    file + "': " + c.reason)});
        EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0);
    }
}

// A picture whose name passes the tools' length rule is left out with a warning that names it and
// says so; the export goes on.
TEST_F(ExportMaterialsTest, APictureWhoseNameIsTooLongIsLeftOutSayingSo)
{
    for (const size_t length : {251u, 259u, 260u, 300u, 5000u})
    {
        SCOPED_TRACE(length);
        SGMErrors::Instance().Clear();
        std::string file = m_root + "src/art/units/maps/";
        // Pads the name so that the whole path, folder and extension included, has exactly
        // `length` bytes. The subtraction is unsigned, so the temporary folder's path has to be
        // short enough for the smallest length, 251, to leave room. No file is written: the length
        // is judged before opening, otherwise the reason would be a missing file.
        file += std::string(length - file.size() - 4, 'p') + ".tga";
        EXPECT_FALSE(m_exporter.LoadExportTexture(file.c_str(), true).IsValid());
        EXPECT_EQ(Lines(), std::vector<std::string>{NameWithEscapes(
                               "Warning : Unable to load texture '" + file + "': its name is too long (" +
                               std::to_string(length) + " bytes, at most 250).")});
        EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0);
    }
}

// A texture below a pipeline.ini that cannot be read is not "outside every project": the reason
// is kept for the export to fail with.
TEST_F(ExportMaterialsTest, ABitmapBelowAPipelineIniThatCannotBeReadKeepsTheReason)
{
    const std::string file = WritePicture("src/art/units/maps/Skin.tga");
    std::string ini = test::kPipelineIni;
    // Removes the whole line, whose 13 characters include the line break, so that the file still
    // parses but lacks a required key. This comes before the exporter's first load in this test,
    // which is when the file is looked at.
    ini.erase(ini.find("AttrLoc=attr\n"), 13);
    m_folder.Write("pipeline.ini", ini);
    // What the load returns is not of interest here. The reason goes into m_pipelineError instead
    // of the log, because an unreadable project file is to fail the export and not just cost it a
    // texture.
    m_exporter.LoadExportTexture(file.c_str(), true);
    EXPECT_EQ(m_exporter.m_pipelineError,
              NameWithEscapes("'" + m_root + "pipeline.ini' lacks the key 'AttrLoc' in [project:main]"));
    EXPECT_TRUE(Lines().empty()) << ::testing::PrintToString(Lines());
    m_exporter.m_pipelineError.clear();
}

// A picture larger than models take is written at a size they take, halved until it fits (a
// block-compressed one by its own smaller levels), or left out when it has none; either way with a
// warning, and what is written reads back.
TEST_F(ExportMaterialsTest, PicturesLargerThanModelsTakeAreHalvedUntilTheyFitOrLeftOut)
{
    const u32 limit = Texture::GetMaxDimension();
    // The table and the expected messages are written for this limit; if it changes, the test
    // stops here rather than failing row by row.
    ASSERT_EQ(limit, 1024u);
    struct Case
    {
        const char* file;
        u32 width, height, levels;       // levels: 0 for a TGA picture, else a DXT1 one of that many
        u32 writtenWidth, writtenHeight; // 0: left out
    };
    // Both sides are halved together until neither exceeds 1024. 1025 is one too many and gives
    // 512, as halving drops the remainder; 4096 x 256 needs two steps and gives 1024 x 64; a side
    // of 1 stays 1. The twelve levels of chain.dds run from 2048 down to 1, so its second level
    // fits, while single.dds has just the one that is too large.
    const Case cases[] = {
        {"fits.tga", 1024, 1024, 0, 1024, 1024}, {"odd.tga", 1025, 1025, 0, 512, 512},
        {"large.tga", 2048, 1024, 0, 1024, 512}, {"wide.tga", 4096, 256, 0, 1024, 64},
        {"line.tga", 2048, 1, 0, 1024, 1},       {"chain.dds", 2048, 2048, 12, 1024, 1024},
        {"single.dds", 2048, 2048, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        SGMErrors::Instance().Clear();
        // Each row's files go with the row, and no row needs more than 11 MB.
        const test::TempFolder row(m_root + "src/art/units/maps");
        const std::string file = row.File(c.file);
        std::unique_ptr<Image> picture(CreateImage(c.levels ? IMAGETYPE_DXT1 : IMAGETYPE_RGBA32));
        // Set before Create, which lays out the pixel memory for all the levels. A TGA row has 0
        // in the table and still needs its one level.
        picture->SetMipMapCount(std::max(c.levels, 1u));
        picture->Create(c.width, c.height, true);
        // Gives every level defined contents before it is written; GetDataSize covers the whole
        // chain, not just the first level.
        std::memset(picture->GetData(), 0x5A, picture->GetDataSize());
        ASSERT_TRUE(c.levels ? ImageCodec::WriteDDS(("Tool:" + file).c_str(), picture.get())
                             : ImageCodec::WriteTGA(("Tool:" + file).c_str(), picture.get()))
            << WhyNotWritten(file);
        // Frees the large picture before the exporter loads its own copy, so that the two are not
        // in memory at once.
        picture.reset();

        const Inventory::Ref<Texture> texture = m_exporter.LoadExportTexture(file.c_str(), true);
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        if (c.writtenWidth == 0)
        {
            EXPECT_FALSE(texture.IsValid());
            EXPECT_EQ(Lines(), std::vector<std::string>{
                                   NameWithEscapes("Warning : Texture '" + file + "' is " + size +
                                                   ", larger than the 1024 a side that models take, "
                                                   "and has no smaller level; it is left out.")});
            continue;
        }
        ASSERT_TRUE(texture.IsValid());
        ASSERT_NE(texture.Get()->GetTexture(), nullptr);
        EXPECT_EQ(texture.Get()->GetTexture()->GetWidth(), c.writtenWidth);
        EXPECT_EQ(texture.Get()->GetTexture()->GetHeight(), c.writtenHeight);
        if (c.writtenWidth == c.width)
            EXPECT_TRUE(Lines().empty()) << ::testing::PrintToString(Lines());
        else
            EXPECT_EQ(Lines(),
                      std::vector<std::string>{NameWithEscapes(
                          "Warning : Texture '" + file + "' is " + size +
                          ", larger than the 1024 a side that models take; it "
                          "is written at " +
                          std::to_string(c.writtenWidth) + " x " + std::to_string(c.writtenHeight) + ".")});
        // The texture as a model file holds it reads back.
        const std::string written = "Tool:" + row.File("written.vtx");
        ASSERT_TRUE(TextureLoadGeneric::Save(written.c_str(), *texture.Get())) << WhyNotWritten(written);
        std::unique_ptr<Texture> back(TextureLoadGeneric::Load(written.c_str(), false));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetTexture()->GetWidth(), c.writtenWidth);
    }
}

TEST_F(ExportMaterialsTest, MissingBitmapWarnsWhenAskedAndLeavesTheColour)
{
    const std::string file = m_root + "loose/missing.tga";
    // With false as its second argument a failed load is silent; the same call with true logs the
    // reason. Both return an empty Ref.
    EXPECT_FALSE(m_exporter.LoadExportTexture(file.c_str(), false).IsValid());
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(m_exporter.LoadExportTexture(file.c_str(), true).IsValid());
    EXPECT_TRUE(HasLine("Warning : Unable to load texture '" + file +
                        "': the file cannot be opened (No such file or directory)."))
        << ::testing::PrintToString(Lines());
    // A file that is no picture fails the same way.
    m_folder.Write("loose/bad.tga", "not a picture");
    EXPECT_FALSE(m_exporter.LoadExportTexture((m_root + "loose/bad.tga").c_str(), true).IsValid());
    // So does a name longer than any path the file layer takes.
    for (const char* extension : {".tga", ".vtx"})
    {
        const std::string longName = m_root + "loose/" + std::string(300, 'x') + extension;
        EXPECT_FALSE(m_exporter.LoadExportTexture(longName.c_str(), true).IsValid());
        EXPECT_TRUE(HasLine("Warning : Unable to load texture '" + longName + "': its name is too long (" +
                            std::to_string(longName.size()) + " bytes, at most 250)."));
    }

    SGMErrors::Instance().Clear();
    StdMat2* mtl = MakeStandard("lost");
    mtl->SetDiffuse(Color(1.0f, 0.0f, 0.0f), 0);
    // The channel falls back to the diffuse colour, red. Matrix 2 still holds the tiling, because
    // the transform comes from the coordinate generator and not from the picture. The failure is
    // not remembered as already reported: this export warns again, once.
    mtl->SetSubTexmap(StdMapID::Diffuse, MakeBitmap(file, 2.0f, 2.0f));
    ShaderImp* shader = Export(mtl);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetChannelOp(Shader::CN_Diffuse), u32(Shader::OP_Colour));
    EXPECT_EQ(shader->GetChannelColour(Shader::CN_Diffuse), 0xFFFF0000u);
    EXPECT_EQ(ChannelMatrix(*shader, Shader::CN_Diffuse, 2), TilingTransform(2.0f, 2.0f));
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ExportMaterialsTest, SharedDiffuseTextureNamesTheShader)
{
    std::filesystem::create_directories(m_root + "src/art/texture_share");
    const std::string file = WritePicture("src/art/texture_share/Metal.tga");
    // A diffuse texture from the texture_share folder gives its name to the shader, so both
    // materials end up under one name, and this is no clash: nothing is logged. The third material
    // has the same texture as its specular map and keeps its own name, since the diffuse map alone
    // decides.
    ShaderImp* shared = Export(MakeMapped("tank metal", StdMapID::Diffuse, file));
    ShaderImp* sharedToo = Export(MakeMapped("truck metal", StdMapID::Diffuse, file));
    ShaderImp* notShared = Export(MakeMapped("other", StdMapID::Specular, file));
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(sharedToo, nullptr);
    ASSERT_NE(notShared, nullptr);
    // Every shader of a shared texture is the one shared shader, under the texture's name.
    EXPECT_EQ(shared->GetName(), ra::MakeName("texture_share/metal"));
    EXPECT_EQ(sharedToo->GetName(), ra::MakeName("texture_share/metal"));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(notShared->GetName(), ra::MakeName("other"));

    // The folder name is recognised in any case, with backslashes, and below another folder. A
    // name that merely begins like it does not count, and null is answered with false.
    EXPECT_TRUE(IsSharedTexture("Art\\TEXTURE_SHARE\\metal"));
    EXPECT_FALSE(IsSharedTexture("texture_shar"));
    EXPECT_FALSE(IsSharedTexture(nullptr));
}

TEST_F(ExportMaterialsTest, TranslucentTexturesSortAfterOpaqueShaders)
{
    StdMat2* glass =
        MakeMapped("glass", StdMapID::Opacity, WritePicture("src/art/units/maps/glass.tga", 128));
    StdMat2* wood = MakeMapped("wood", StdMapID::Diffuse, WritePicture("src/art/units/maps/wood.tga"));
    auto* multi = m_ip.Create<MultiMtl>();
    multi->SetName("hut");
    multi->SetNumSubMtls(2);
    multi->SetSubMtl(0, glass);
    multi->SetSubMtl(1, wood);
    // The result stays in slot order, with glass first. Sorting is left to the key: a picture with
    // alpha 128 in the opacity slot gives 1, the opaque diffuse picture 0, so ordering by key puts
    // wood before glass.
    const std::vector<MaterialEntry*> out = Assign(MakeMeshNode("hut", multi), {true, true});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->sortKey, 1u);
    EXPECT_EQ(out[1]->sortKey, 0u);
}

TEST_F(ExportMaterialsTest, TexturedSceneFileExportsItsMaterials)
{
    const std::string path = test::kSceneModels + "Collada/duck.dae";
    ES_REQUIRE_SCENE_MODEL(path);
    SceneImport::Report report;
    ASSERT_TRUE(SceneImport::Load(m_ip, path.c_str(), report)) << report.error;
    INode* duck = nullptr;
    // Depth-first search for the first node with a material; the loop ends as soon as one is
    // found, so a later node cannot replace it. The lambda calls itself, which is why it is held
    // in a std::function and captures by reference.
    std::function<void(INode*)> find = [&](INode* node)
    {
        if (node->GetMtl())
            duck = node;
        for (int i = 0; i < node->NumberOfChildren() && !duck; ++i)
            find(node->GetChildNode(i));
    };
    find(m_ip.GetRootNode());
    ASSERT_NE(duck, nullptr);
    const std::vector<MaterialEntry*> out = Assign(duck, {true});
    ASSERT_EQ(out.size(), 1u);
    const ShaderImp& shader = *out[0]->pShader;
    ASSERT_EQ(shader.GetChannelOp(Shader::CN_Diffuse), u32(Shader::OP_Texture));
    const Texture* texture = TextureIn(shader, Shader::CN_Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(texture->GetName(), "duckcm");
    ASSERT_NE(texture->GetTexture(), nullptr);
    EXPECT_EQ(texture->GetTexture()->GetWidth(), 512u);
    EXPECT_EQ(shader.GetChannelAddress(Shader::CN_Diffuse), u32(sp::Shader::AM_Tile));
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0);
    const std::string map = test::kSceneModels + "Collada/duckCM.tga";
    // No project file lies above this folder, so the reason in the warning differs from that for
    // files outside a project's source folder. It stays a warning: the texture loads under its
    // file name in lower case.
    EXPECT_TRUE(HasLine("Warning : Texture '" + map +
                        "' is named 'duckCM' after its file: no pipeline.ini in "
                        "the folder of '" +
                        map + "' or above it."));
}

// Every node's used slots of a real scene, copied with its maps into the project's art folder, become
// shaders whose diffuse bitmaps load under their data names; a material used twice is exported once.
TEST_F(ExportMaterialsTest, RealScenesInAProjectExportTheirMaterialsWithTextures)
{
    const struct
    {
        const char* scene;
        std::vector<const char*> maps;
        size_t materials;
    } cases[] = {
        {"3DS/test1.3ds", {"IMAGE1.jpg", "IMAGE2.jpg", "CWALL02.jpg"}, 3},
        {"IQM/mrfixit.iqm", {"Body.jpg", "Head.jpg"}, 2},
    };
    for (const auto& c : cases)
    {
        const std::filesystem::path source = test::kSceneModels + c.scene;
        ES_REQUIRE_SCENE_MODEL(source.string());
        const std::filesystem::path folder = m_root + "src/art/scenes";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(source, folder / source.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
        // The maps go next to the scene inside src/art, so their data names begin with "scenes/".
        // Both scenes share the folder, hence overwriting is allowed.
        for (const char* map : c.maps)
            std::filesystem::copy_file(source.parent_path() / map, folder / map,
                                       std::filesystem::copy_options::overwrite_existing);
        Interface ip;
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(ip, (folder / source.filename()).c_str(), report)) << report.error;

        // The earlier scene's Interface is gone by now, and entries are found by material pointer,
        // so an old entry must not be there to match a new material. Leftovers would also spoil
        // the count of materials below.
        m_exporter.m_Materials.clear();
        std::set<std::string> textures;
        std::function<void(INode*)> walk = [&](INode* node)
        {
            if (Mtl* mtl = node->GetMtl())
            {
                // A plain material has no sub-materials but still one slot, hence at least one
                // flag. With all flags set, each slot of the node's material has to yield a
                // textured shader.
                const std::vector<MaterialEntry*> out =
                    Assign(node, std::vector<bool>(size_t(std::max(1, mtl->NumSubMtls())), true));
                for (const MaterialEntry* entry : out)
                {
                    // Inside a lambda an ASSERT leaves just the lambda: the walk goes on with the
                    // next node and the test is marked as failed.
                    ASSERT_NE(entry->pMtl, nullptr) << c.scene;
                    ASSERT_EQ(entry->pShader->GetChannelOp(Shader::CN_Diffuse), u32(Shader::OP_Texture))
                        << c.scene << " " << entry->pMtl->GetName();
                    const Texture* texture = TextureIn(*entry->pShader, Shader::CN_Diffuse);
                    ASSERT_NE(texture, nullptr) << c.scene << " " << entry->pMtl->GetName();
                    textures.insert(texture->GetName());
                }
            }
            for (int i = 0; i < node->NumberOfChildren(); ++i)
                walk(node->GetChildNode(i));
        };
        walk(ip.GetRootNode());
        EXPECT_EQ(m_exporter.m_Materials.size(), c.materials) << c.scene;
        std::set<std::string> expected;
        for (const char* map : c.maps)
        {
            std::string name = std::string("scenes/") + std::filesystem::path(map).stem().string();
            // The expected names are lowered as the exporter lowers them: IMAGE1.jpg becomes
            // scenes/image1. The parameter is an unsigned char because std::tolower is undefined
            // for negative values.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
            expected.insert(name);
        }
        // Comparing sets demands both directions: each copied map is used by some material, and no
        // texture comes from elsewhere. The count of entries above shows in addition that
        // materials used by several nodes were exported once.
        EXPECT_EQ(textures, expected) << c.scene;
        EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0) << c.scene;
    }
}
} // namespace
