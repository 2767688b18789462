/*
 * Checks materials, their map slots and texture coordinates as the host reports them. An Interface
 * creates the objects, the tests read the defaults first, then set values and read them again.
 * Animated setters take the value first and the time second, and getters interpolate between the
 * times set. The coordinate transform differs: it is worked out for the time of the last Update,
 * so that call has to come before reading it at another time.
 */
#include "max/Interface.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(StdMat2, HasStandardDefaultsAndAnimatedValues)
{
    Interface ip;
    auto* m = ip.Create<StdMat2>();
    m->SetName("Red");
    EXPECT_STREQ(m->GetName(), "Red");
    EXPECT_EQ(m->ClassID(), ClassIDs::StandardMaterial);
    EXPECT_EQ(m->SuperClassID(), SuperClass::Material);
    EXPECT_EQ(m->GetTransparencyType(), TRANSP_FILTER);
    EXPECT_EQ(m->GetShading(), SHADE_BLINN);
    EXPECT_EQ(m->GetOpacity(0), 1.0f);
    EXPECT_EQ(m->GetShinStr(0), 0.0f);
    EXPECT_FALSE(m->GetSelfIllumColorOn());
    EXPECT_EQ(m->NumSubMtls(), 0);
    TSTR name;
    m->GetClassName(name);
    EXPECT_EQ(name, "Standard");

    m->SetOpacity(1.0f, 0);
    m->SetOpacity(0.0f, 1000);
    // A quarter of the way from 1 to 0: 1 - 250 / 1000 = 0.75.
    EXPECT_EQ(m->GetOpacity(250), 0.75f);
    m->SetDiffuse(Color(1, 0.5f, 0), 0);
    // A value set at a single time holds at all later ones.
    EXPECT_EQ(m->GetDiffuse(5000), Color(1, 0.5f, 0));
}

TEST(StdMat2, MapSlotsEnableWhenFilled)
{
    Interface ip;
    auto* m = ip.Create<StdMat2>();
    auto* bitmap = ip.Create<BitmapTex>();
    EXPECT_FALSE(m->MapEnabled(StdMapID::Diffuse));
    m->SetSubTexmap(StdMapID::Diffuse, bitmap);
    EXPECT_TRUE(m->MapEnabled(StdMapID::Diffuse));
    EXPECT_EQ(m->GetSubTexmap(StdMapID::Diffuse), bitmap);
    m->EnableMap(StdMapID::Diffuse, FALSE);
    EXPECT_FALSE(m->MapEnabled(StdMapID::Diffuse));
    // Each slot has its own amount, and it can be read and set while the slot has no map.
    EXPECT_EQ(m->GetTexmapAmt(StdMapID::Opacity, 0), 1.0f);
    m->SetTexmapAmt(StdMapID::Opacity, 0.25f, 0);
    EXPECT_EQ(m->GetTexmapAmt(StdMapID::Opacity, 0), 0.25f);
    // Slots out of range are empty and switched off.
    EXPECT_EQ(m->GetSubTexmap(StdMapID::Count), nullptr);
    EXPECT_FALSE(m->MapEnabled(-1));
    EXPECT_EQ(m->MapSlotType(StdMapID::Reflection), MAPSLOT_ENVIRON);
    EXPECT_EQ(m->MapSlotType(StdMapID::Opacity), MAPSLOT_TEXTURE);
    // Masking tests the face map bit alone, whatever other requirements are reported.
    EXPECT_EQ(m->Requirements(-1) & MTLREQ_FACEMAP, 0u);
    m->SetFaceMap(TRUE);
    EXPECT_NE(m->Requirements(-1) & MTLREQ_FACEMAP, 0u);
}

TEST(MultiMtl, SlotsMayBeEmpty)
{
    Interface ip;
    auto* multi = ip.Create<MultiMtl>();
    auto* a = ip.Create<StdMat2>();
    // The slot count must be set first, because storing a material does not add slots.
    multi->SetNumSubMtls(3);
    multi->SetSubMtl(0, a);
    multi->SetSubMtl(2, a);
    multi->SetSubMtl(5, a); // out of range: ignored
    EXPECT_EQ(multi->NumSubMtls(), 3);
    // The same material may sit in several slots; slot 1 was never filled and stays null, as does
    // the index past the end.
    EXPECT_EQ(multi->GetSubMtl(0), a);
    EXPECT_EQ(multi->GetSubMtl(1), nullptr);
    EXPECT_EQ(multi->GetSubMtl(3), nullptr);
    EXPECT_EQ(multi->ClassID(), ClassIDs::MultiMaterial);
}

TEST(StdUVGen, TransformScalesAboutCentreThenShifts)
{
    Interface ip;
    auto* bitmap = ip.Create<BitmapTex>();
    EXPECT_EQ(bitmap->ClassID(), ClassIDs::BitmapTexture);
    // Both accessors lead to the same generator, so a change made through one is seen through the
    // other.
    ASSERT_EQ(bitmap->GetTheUVGen(), bitmap->GetUVGen());
    StdUVGen* uv = bitmap->GetUVGen();
    EXPECT_EQ(uv->GetMapChannel(), 1);
    EXPECT_EQ(uv->GetTextureTiling(), U_WRAP | V_WRAP);
    Matrix3 tm;
    uv->GetUVTransform(tm);
    EXPECT_TRUE(tm.IsIdentity());
    EXPECT_EQ(uv->Requirements(0), MTLREQ_UV);

    uv->SetUScl(2.0f, 0);
    uv->SetVScl(4.0f, 0);
    uv->SetUOffs(0.25f, 0);
    uv->GetUVTransform(tm);
    // (1, 1): about the centre (0.5, 0.5) to (1.5, 2.5), then shifted back by the U offset.
    const Point3 p = Point3(1, 1, 0) * tm;
    EXPECT_NEAR(p.x, 1.25f, 1e-6f);
    EXPECT_NEAR(p.y, 2.5f, 1e-6f);

    uv->SetCoordMapping(UVMAP_SPHERE_ENV);
    EXPECT_EQ(uv->Requirements(0) & MTLREQ_VIEW_DEP, MTLREQ_VIEW_DEP);
    // Animated offsets are read at a time; the transform at the last update.
    uv->SetUOffs(1.25f, 100);
    // Halfway between 0.25 at time 0 and 1.25 at time 100.
    EXPECT_EQ(uv->GetUOffs(50), 0.75f);
    // Moves the transform to time 100, where the U offset is 1.25: 1.5 - 1.25 = 0.25.
    uv->Update(100);
    uv->GetUVTransform(tm);
    EXPECT_NEAR((Point3(1, 1, 0) * tm).x, 0.25f, 1e-6f);
}

TEST(Texmap, OtherClassesHaveNoCoordinateGenerator)
{
    Interface ip;
    auto* checker = ip.Create<Texmap>(Class_ID(0x0200, 0x1), "Checker");
    // Code that takes any texture map must check for null before using the generator.
    EXPECT_EQ(checker->GetTheUVGen(), nullptr);
    TSTR name;
    checker->GetClassName(name);
    EXPECT_EQ(name, "Checker");
    EXPECT_EQ(checker->SuperClassID(), SuperClass::Texmap);
    auto* other = ip.Create<Mtl>(Class_ID(0x1234, 0x5678), "Raytrace");
    EXPECT_EQ(other->ClassID(), Class_ID(0x1234, 0x5678));
    EXPECT_EQ(other->NumSubMtls(), 0);
    // With no sub-materials even index 0 is out of range and gives null.
    EXPECT_EQ(other->GetSubMtl(0), nullptr);
}
