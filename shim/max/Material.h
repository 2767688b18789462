#pragma once
// Materials and texture maps of the host: standard and multi/sub-object materials, bitmap
// textures and their coordinate generators. Values that can be animated are read at a time.
#include "max/Animatable.h"
#include "max/Control.h"

#include <string>
#include <vector>

class Texmap;
class UVGen;

// Map slots of a standard material.
namespace StdMapID
{
constexpr int Ambient = 0;
constexpr int Diffuse = 1;
constexpr int Specular = 2;
constexpr int Shininess = 3;
constexpr int ShinStrength = 4;
constexpr int SelfIllum = 5;
constexpr int Opacity = 6;
constexpr int FilterColor = 7;
constexpr int Bump = 8;
constexpr int Reflection = 9;
constexpr int Refraction = 10;
constexpr int Displacement = 11;
constexpr int Count = 12;
} // namespace StdMapID

// Kinds of map slots.
constexpr int MAPSLOT_TEXTURE = 0;
constexpr int MAPSLOT_ENVIRON = 1;

// Requirement bits of materials and coordinate generators.
constexpr u32 MTLREQ_2SIDE = 0x0001;
constexpr u32 MTLREQ_UV = 0x0002;
constexpr u32 MTLREQ_FACEMAP = 0x0020;
constexpr u32 MTLREQ_VIEW_DEP = 0x8000;

// Transparency types of a standard material.
constexpr int TRANSP_SUBTRACTIVE = 0;
constexpr int TRANSP_ADDITIVE = 1;
constexpr int TRANSP_FILTER = 2;

// Shading of a standard material; 0 is constant (flat) shading.
constexpr int SHADE_CONST = 0;
constexpr int SHADE_PHONG = 1;
constexpr int SHADE_METAL = 2;
constexpr int SHADE_BLINN = 3;

// Tiling bits of a coordinate generator.
constexpr int U_WRAP = 1;
constexpr int V_WRAP = 2;
constexpr int U_MIRROR = 4;
constexpr int V_MIRROR = 8;

// Coordinate mappings of a coordinate generator.
constexpr int UVMAP_EXPLICIT = 0;
constexpr int UVMAP_SPHERE_ENV = 1;
constexpr int UVMAP_CYL_ENV = 2;
constexpr int UVMAP_SHRINK_ENV = 3;
constexpr int UVMAP_SCREEN_ENV = 4;

// Filtering of a bitmap texture.
constexpr int FILTER_PYR = 0;
constexpr int FILTER_SAT = 1;
constexpr int FILTER_NADA = 2;

// The texture maps an entity holds in numbered slots.
class ISubMap
{
public:
    virtual ~ISubMap() = default;
    virtual int NumSubTexmaps() { return 0; }
    virtual Texmap* GetSubTexmap(int i)
    {
        (void)i;
        return nullptr;
    }
    virtual void SetSubTexmap(int i, Texmap* m)
    {
        (void)i;
        (void)m;
    }
    // MAPSLOT_TEXTURE or MAPSLOT_ENVIRON.
    virtual int MapSlotType(int i)
    {
        (void)i;
        return MAPSLOT_TEXTURE;
    }
};

class MtlBase : public Animatable, public ISubMap
{
public:
    const char* GetName() const { return m_name.c_str(); }
    void SetName(const char* name) { m_name = name ? name : ""; }
    // The MTLREQ_ bits of a sub-material (-1: of all).
    virtual u32 Requirements(int subMtlNum)
    {
        (void)subMtlNum;
        return 0;
    }

private:
    std::string m_name;
};

// A material. This generic one stands for any class the host does not model in detail.
class Mtl : public MtlBase
{
public:
    explicit Mtl(Class_ID id = Class_ID(0, 0), const char* className = "Material")
        : m_classID(id), m_className(className)
    {
    }
    SClass_ID SuperClassID() override { return SuperClass::Material; }
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override { s = m_className; }
    virtual int NumSubMtls() { return 0; }
    virtual Mtl* GetSubMtl(int i)
    {
        (void)i;
        return nullptr;
    }
    virtual BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = FALSE)
    {
        (void)mtlNum;
        (void)backFace;
        return FALSE;
    }

private:
    Class_ID m_classID;
    std::string m_className;
};

// The standard material. Colours and amounts may be animated; a map slot is enabled when a
// map is put into it and can be switched off and on again.
class StdMat : public Mtl
{
public:
    StdMat() : Mtl(ClassIDs::StandardMaterial, "Standard") {}

    virtual BOOL MapEnabled(int id) = 0;
    virtual float GetTexmapAmt(int id, TimeValue t) = 0;
    virtual BOOL GetTwoSided() = 0;
    virtual int GetShading() = 0;
    virtual float GetShininess(TimeValue t) = 0;
    virtual float GetShinStr(TimeValue t) = 0;
    virtual float GetSelfIllum(TimeValue t) = 0;
    virtual float GetOpacity(TimeValue t) = 0;
    virtual int GetTransparencyType() = 0;
    virtual Color GetAmbient(TimeValue t) = 0;
    virtual Color GetDiffuse(TimeValue t) = 0;
    virtual Color GetSpecular(TimeValue t) = 0;
};

// Every standard material the host makes is a StdMat2.
class StdMat2 : public StdMat
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    StdMat2();

    int NumSubTexmaps() override { return StdMapID::Count; }
    Texmap* GetSubTexmap(int i) override;
    // Putting a map into a slot enables the slot.
    void SetSubTexmap(int i, Texmap* m) override;
    int MapSlotType(int i) override;
    u32 Requirements(int subMtlNum) override;
    BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = FALSE) override;

    BOOL MapEnabled(int id) override;
    float GetTexmapAmt(int id, TimeValue t) override;
    BOOL GetTwoSided() override { return m_twoSided; }
    int GetShading() override { return m_shading; }
    float GetShininess(TimeValue t) override { return m_shininess.Value(t); }
    float GetShinStr(TimeValue t) override { return m_shinStr.Value(t); }
    float GetSelfIllum(TimeValue t) override { return m_selfIllum.Value(t); }
    float GetOpacity(TimeValue t) override { return m_opacity.Value(t); }
    int GetTransparencyType() override { return m_transparencyType; }
    Color GetAmbient(TimeValue t) override { return m_ambient.Value(t); }
    Color GetDiffuse(TimeValue t) override { return m_diffuse.Value(t); }
    Color GetSpecular(TimeValue t) override { return m_specular.Value(t); }
    Color GetSelfIllumColor(TimeValue t) { return m_selfIllumColour.Value(t); }

    // Setters put a key at t; a value keyed at one time only is constant.
    void EnableMap(int id, BOOL on);
    void SetTexmapAmt(int id, float amount, TimeValue t);
    void SetTwoSided(BOOL on) { m_twoSided = on ? TRUE : FALSE; }
    void SetShading(int shading) { m_shading = shading; }
    void SetShininess(float v, TimeValue t) { m_shininess.SetKey(t, v); }
    void SetShinStr(float v, TimeValue t) { m_shinStr.SetKey(t, v); }
    void SetSelfIllum(float v, TimeValue t) { m_selfIllum.SetKey(t, v); }
    void SetOpacity(float v, TimeValue t) { m_opacity.SetKey(t, v); }
    void SetTransparencyType(int type) { m_transparencyType = type; }
    void SetAmbient(const Color& c, TimeValue t) { m_ambient.SetKey(t, c); }
    void SetDiffuse(const Color& c, TimeValue t) { m_diffuse.SetKey(t, c); }
    void SetSpecular(const Color& c, TimeValue t) { m_specular.SetKey(t, c); }
    void SetSelfIllumColor(const Color& c, TimeValue t) { m_selfIllumColour.SetKey(t, c); }
    void SetSelfIllumColorOn(BOOL on) { m_selfIllumColourOn = on ? TRUE : FALSE; }
    // A face-mapped material puts each face's map on the whole face.
    void SetFaceMap(BOOL on) { m_faceMap = on ? TRUE : FALSE; }

private:
    static bool ValidSlot(int id) { return id >= 0 && id < StdMapID::Count; }

    Texmap* m_maps[StdMapID::Count] = {};
    BOOL m_enabled[StdMapID::Count] = {};
    KeyTrack<float> m_amounts[StdMapID::Count];
    BOOL m_twoSided = FALSE;
    int m_shading = SHADE_BLINN;
    int m_transparencyType = TRANSP_FILTER;
    BOOL m_selfIllumColourOn = FALSE;
    BOOL m_faceMap = FALSE;
    KeyTrack<Color> m_ambient{Color(0.588f, 0.588f, 0.588f)};
    KeyTrack<Color> m_diffuse{Color(0.588f, 0.588f, 0.588f)};
    KeyTrack<Color> m_specular{Color(0.9f, 0.9f, 0.9f)};
    KeyTrack<Color> m_selfIllumColour;
    KeyTrack<float> m_shininess{0.1f};
    KeyTrack<float> m_shinStr{0.0f};
    KeyTrack<float> m_selfIllum{0.0f};
    KeyTrack<float> m_opacity{1.0f};
};

// A multi/sub-object material: numbered slots of materials, possibly empty.
class MultiMtl : public Mtl
{
public:
    MultiMtl() : Mtl(ClassIDs::MultiMaterial, "Multi/Sub-Object") {}
    int NumSubMtls() override { return int(m_slots.size()); }
    Mtl* GetSubMtl(int i) override;
    u32 Requirements(int subMtlNum) override;
    void SetNumSubMtls(int n);
    void SetSubMtl(int i, Mtl* m);

private:
    std::vector<Mtl*> m_slots;
};

// A texture map. This generic one stands for any class the host does not model in detail.
class Texmap : public MtlBase
{
public:
    explicit Texmap(Class_ID id = Class_ID(0, 0), const char* className = "Texture Map")
        : m_classID(id), m_className(className)
    {
    }
    SClass_ID SuperClassID() override { return SuperClass::Texmap; }
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override { s = m_className; }
    // The map's coordinate generator, or null.
    virtual UVGen* GetTheUVGen() { return nullptr; }

private:
    Class_ID m_classID;
    std::string m_className;
};

// How a map's texture coordinates are made.
class UVGen : public MtlBase
{
public:
    SClass_ID SuperClassID() override { return SuperClass::UVGen; }
    virtual void GetUVTransform(Matrix3& tm) = 0;
    // The U_WRAP, V_WRAP, U_MIRROR and V_MIRROR bits.
    virtual int GetTextureTiling() = 0;
    virtual int GetCoordMapping(int) = 0;
    // The mesh's map channel the coordinates come from (1 is the first texture channel).
    virtual int GetMapChannel() = 0;
};

// The coordinate generator of bitmaps. Coordinates are moved to the map's centre, scaled by the
// tiling, turned by the W angle, moved back and then shifted against the offsets:
// T(-0.5, -0.5) * S(U tiling, V tiling) * Rz(W angle) * T(0.5, 0.5) * T(-U offset, -V offset).
class StdUVGen : public UVGen
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    Class_ID ClassID() override { return ClassIDs::StandardUVGen; }
    void GetClassName(TSTR& s) override { s = "UVGen"; }
    u32 Requirements(int subMtlNum) override;

    // The transform at the time of the last Update (0 before any).
    void GetUVTransform(Matrix3& tm) override;
    int GetTextureTiling() override { return m_tiling; }
    int GetCoordMapping(int) override { return m_mapping; }
    int GetMapChannel() override { return m_mapChannel; }
    void Update(TimeValue t) { m_time = t; }

    float GetUOffs(TimeValue t) { return m_uOffset.Value(t); }
    float GetVOffs(TimeValue t) { return m_vOffset.Value(t); }
    float GetUScl(TimeValue t) { return m_uTiling.Value(t); }
    float GetVScl(TimeValue t) { return m_vTiling.Value(t); }
    float GetWAng(TimeValue t) { return m_wAngle.Value(t); }

    void SetUOffs(float v, TimeValue t) { m_uOffset.SetKey(t, v); }
    void SetVOffs(float v, TimeValue t) { m_vOffset.SetKey(t, v); }
    void SetUScl(float v, TimeValue t) { m_uTiling.SetKey(t, v); }
    void SetVScl(float v, TimeValue t) { m_vTiling.SetKey(t, v); }
    void SetWAng(float v, TimeValue t) { m_wAngle.SetKey(t, v); }
    void SetTextureTiling(int bits) { m_tiling = bits; }
    void SetCoordMapping(int mapping) { m_mapping = mapping; }
    void SetMapChannel(int channel) { m_mapChannel = channel; }

private:
    TimeValue m_time = 0;
    int m_tiling = U_WRAP | V_WRAP;
    int m_mapping = UVMAP_EXPLICIT;
    int m_mapChannel = 1;
    KeyTrack<float> m_uOffset{0.0f};
    KeyTrack<float> m_vOffset{0.0f};
    KeyTrack<float> m_uTiling{1.0f};
    KeyTrack<float> m_vTiling{1.0f};
    KeyTrack<float> m_wAngle{0.0f};
};

// A texture read from an image file.
class BitmapTex : public Texmap
{
public:
    BitmapTex() : Texmap(ClassIDs::BitmapTexture, "Bitmap") {}
    UVGen* GetTheUVGen() override { return &m_uvGen; }
    StdUVGen* GetUVGen() { return &m_uvGen; }
    u32 Requirements(int subMtlNum) override { return m_uvGen.Requirements(subMtlNum); }
    // The image file's full path.
    const char* GetMapName() const { return m_mapName.c_str(); }
    void SetMapName(const char* name) { m_mapName = name ? name : ""; }
    // FILTER_PYR, FILTER_SAT or FILTER_NADA.
    int GetFilterType() const { return m_filter; }
    void SetFilterType(int filter) { m_filter = filter; }

private:
    std::string m_mapName;
    int m_filter = FILTER_PYR;
    StdUVGen m_uvGen;
};
