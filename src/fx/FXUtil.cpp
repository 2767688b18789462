/*
 * Samples and averages keyed curves, guards vectors and times against bad values, and turns asset
 * names into textures with shaders or into meshes. Curve calls go through FindKey to pick a span
 * and, for evaluation, through Segment to place the age inside it. A texture request becomes a
 * path, is looked up in the Inventory frame "FX", is loaded and registered if absent, and falls
 * back to a default image before a shader is built on it. Random numbers need the effects manager
 * to exist, and texture loading needs the warehouse.
 */
#include "fx/FXUtil.h"

#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "core/PseudoDesRandom.h"
#include "core/Warehouse.h"
#include "fx/FXManager.h"
#include "math/Intersection3D.h"
#include "model/Texture.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/TextureLoadFinal.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "renderer/Interface.h"
#include "renderer/Shader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

// Null until s_defaultSurface is constructed during static initialisation and null again once it
// is destroyed, so static constructors and destructors in other source files may see either state.
FXCollisionSurf* FXDefaultCollisionSurf = nullptr;

namespace
{
struct DefaultSurfaceLifetime
{
    DefaultSurfaceLifetime() { FXDefaultCollisionSurf = new FXCollisionSurfPlanar; }
    ~DefaultSurfaceLifetime()
    {
        delete FXDefaultCollisionSurf;
        FXDefaultCollisionSurf = nullptr;
    }
} s_defaultSurface;

// Returns the left key of the span that holds age. With keys at 0, 0.5 and 1, an age of 0.7 gives
// 1, while 0.5 gives 0: an age exactly on an inner key belongs to the span that ends there.
template <class V> u32 FindKey(const FXTimeArray<V>& v, float age)
{
    dbAssert(age >= 0.0f && age <= 1.0f);
    dbAssert(v.size() >= 2);
    dbAssert(v[0].first == 0.0f);
    dbAssert(v[v.size() - 1].first == 1.0f);
    const u32 n = u32(v.size());
    if (n == 0)
        return 0;
    for (u32 i = 1; i < n; ++i)
        if (v[i].first >= age)
            return i - 1;
    return n - 1;
}

template <class V> bool Segment(const FXTimeArray<V>& v, float age, u32& i, u32& j, float& f)
{
    i = FindKey(v, age);
    if (v.empty())
        return false;
    // At the last key j falls back to i. The span is then 0, as it is for two keys at the same
    // time, and f becomes 0 instead of a division by zero.
    j = i + 1 < v.size() ? i + 1 : i;
    const float span = v[j].first - v[i].first;
    f = span != 0.0f ? (age - v[i].first) / span : 0.0f;
    return true;
}

// The smaller height as a rectangle plus half the difference as a triangle: heights 2 and 4 over
// width 0.5 give 1 + 0.5 = 1.5. A width of 0, as when an age sits exactly on a key, adds nothing.
float TrapezoidArea(float a, float b, float w)
{
    if (w <= 0.0f)
        return 0.0f;
    return std::fmin(a, b) * w + std::fabs(a - b) * 0.5f * w;
}
} // namespace

u32 FXTimeArrayFindKey(const FXTimeArrayFloat& v, float age)
{
    return FindKey(v, age);
}
u32 FXTimeArrayFindKey(const FXTimeArrayVector3& v, float age)
{
    return FindKey(v, age);
}
u32 FXTimeArrayFindKey(const FXTimeArrayColour& v, float age)
{
    return FindKey(v, age);
}

namespace
{
template <class V> V EvaluateLinear(const FXTimeArray<V>& v, float age, const V& none)
{
    u32 i, j;
    float f;
    if (!Segment(v, age, i, j, f))
        return none;
    // A flat span returns its key value exactly; the weighted sum below could round it slightly.
    if (v[i].second == v[j].second)
        return v[i].second;
    return v[i].second * (1.0f - f) + v[j].second * f;
}
} // namespace

float FXTimeArrayEvaluate(const FXTimeArrayFloat& v, float age)
{
    return EvaluateLinear(v, age, 0.0f);
}

Math::Vector3f FXTimeArrayEvaluate(const FXTimeArrayVector3& v, float age)
{
    return EvaluateLinear(v, age, Math::Vector3f(0.0f, 0.0f, 0.0f));
}

// Blends each of the four bytes separately, since arithmetic on the packed value would carry from
// one channel into the next. The cast drops the fraction: halfway between 0 and 255 is 127.5,
// stored as 127.
MathPrim::Colour FXTimeArrayEvaluate(const FXTimeArrayColour& v, float age)
{
    u32 i, j;
    float f;
    if (!Segment(v, age, i, j, f))
        return MathPrim::Colour(0);
    const u32 a = v[i].second.value;
    const u32 b = v[j].second.value;
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8)
    {
        const float x = float((a >> shift) & 0xFF);
        const float y = float((b >> shift) & 0xFF);
        out |= (u32(int(x + (y - x) * f)) & 0xFF) << shift;
    }
    return MathPrim::Colour(out);
}

// Adds up the area under the curve piece by piece and divides by the interval. With keys (0, 0),
// (0.5, 10), (1, 10) and ages 0.25 to 0.75, the pieces are 1.875 and 2.5, so the mean is 4.375 /
// 0.5 = 8.75.
float FXTimeArrayAverage(const FXTimeArrayFloat& v, float age0, float age1)
{
    const float d = age1 - age0;
    if (d < 1e-6f)
        return 0.0f;
    const u32 i0 = FXTimeArrayFindKey(v, age0);
    const u32 i1 = FXTimeArrayFindKey(v, age1);
    const float a0 = FXTimeArrayEvaluate(v, age0);
    const float a1 = FXTimeArrayEvaluate(v, age1);
    // Both ages lie in one straight span, so the mean of the two end values is already exact.
    if (i0 >= i1)
        return (a0 + a1) * 0.5f;
    const u32 last = u32(v.size() - 1);
    const u32 k0 = i0 + 1 < last ? i0 + 1 : last;
    // Three parts: from age0 to the next key, the whole spans between keys, then from key i1 to
    // age1.
    float area = TrapezoidArea(a0, v[k0].second, v[k0].first - age0);
    for (u32 k = k0; k < i1; ++k)
        area += TrapezoidArea(v[k].second, v[k + 1].second, v[k + 1].first - v[k].first);
    area += TrapezoidArea(v[i1].second, a1, age1 - v[i1].first);
    return area / d;
}

float FXRandomUnit()
{
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (!manager)
        return 0.0f;
    PseudoDesRandom& random = manager->GetRandom();
    dbAssert(!random.IsLocked());
    // Divided in double because a float cannot hold all 32-bit values; the largest draw,
    // 4294967295, gives exactly 1. The generator is shared, so adding or reordering calls changes
    // the numbers later callers receive.
    return float(double(random.Next()) / 4294967295.0);
}

bool FXFinite(const Math::Matrix43f& m)
{
    for (const Math::Vector3f& row : m.row)
        if (!FXFinite(row))
            return false;
    return true;
}

Math::Vector3f FXLimitLength(const Math::Vector3f& v, float max)
{
    if (!FXFinite(v))
        return Math::Vector3f(0.0f, 0.0f, 0.0f);
    // In double: the squared length of any finite vector fits.
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    // For a max of 0 or more this also returns the zero vector, so the division below has a
    // positive length. Example: (300, 0, 400) with max 200 has length 500, so f is 0.4 and the
    // result (120, 0, 160).
    if (length <= double(max))
        return v;
    const double f = double(max) / length;
    return Math::Vector3f(float(v.x * f), float(v.y * f), float(v.z * f));
}

float FXLoopTime(float time, float duration)
{
    // The negated test also catches a NaN duration. Time comes back unchanged here, so a negative
    // time stays negative.
    if (!(duration > 0.0f) || time < duration)
        return time;
    // One subtraction is exact for a step shorter than a loop; fmod is exact for any step, where
    // subtracting a duration far below the time's precision would change nothing.
    const float once = time - duration;
    return once < duration ? once : std::fmod(time, duration);
}

bool FXQueryWorldPoint(const FXHandle& h, Math::Vector3f& out)
{
    FXManager* manager = FXManager::Instance();
    Math::Matrix43f m;
    Math::Vector3f point;
    if (!manager || !manager->QueryPoint(h, &point) || !manager->GetTransform(h, &m))
        return false;
    out = point;
    out *= m;
    return true;
}

bool FXMakeAssetPath(char* out, const char* name)
{
    out[0] = '\0';
    if (!name)
        return false;
    const char* colon = strchr(name, ':');
    // A colon at index 1 reads as a drive letter, not an alias: "DATA:x" is kept as it is, while
    // "C:x" gets the prefix.
    const bool hasAlias = colon && colon - name > 1;
    const char* prefix = hasAlias ? "" : "DATA:ART/FX/";
    // Leaves room for the terminator in the caller's 260-character buffer: with the 12-character
    // prefix a name may have up to 247 characters. On failure out stays an empty string.
    if (strlen(prefix) + strlen(name) >= 260)
        return false;
    strcpy(out, prefix);
    strcat(out, name);
    return true;
}

namespace
{
// Loads the texture file at path (its extension cut) through the texture type's loaders, the
// generic ones in tools mode, and registers it under the name given; false when nothing loaded.
bool LoadTextureAs(Inventory::Ref<Texture>& out, const char* path, const char* registerAs)
{
    Inv::Warehouse* warehouse = Inv::Warehouse::IsInitialized() ? Inv::Warehouse::Instance() : nullptr;
    if (!warehouse)
        return false;
    char stem[260];
    strcpy(stem, path);
    // Cuts only an extension of the file name: a last dot that is followed by a slash belongs to a
    // folder and stays.
    if (char* dot = strrchr(stem, '.'))
        if (!strchr(dot, '/') && !strchr(dot, '\\'))
            *dot = '\0';
    Inv::ResourceTypeInfo* info = Inventory::ResourceType<Texture>::Info();
    // Effect textures are small and seen up close: the final loader reads them at full detail,
    // whatever quality the game runs at, and the game's setting is put back afterwards.
    const u32 quality = TextureLoadFinal::GetTextureQuality();
    const bool full = !TextureLoadGeneric::IsActive() && quality != 3;
    if (full)
        TextureLoadFinal::SetTextureQuality(3);
    Inv::NamedResource* data = info->Load(stem);
    // Put back before the failure test, so a failed load does not leave the raised quality behind.
    if (full)
        TextureLoadFinal::SetTextureQuality(quality);
    if (!data)
        return false;
    std::unique_ptr<Inv::Resource> entry(new Inv::Resource);
    entry->SetData(data);
    data->SetName(registerAs);
    warehouse->Add(entry.get(), info);
    if (!entry->IsRegistered())
        return false;
    // The registered entry now stays with the warehouse; keeping it in the unique_ptr would delete
    // it on return. An entry that was not registered is deleted by the early return above.
    entry.release();
    return Inventory::Find(out, registerAs);
}
} // namespace

void FXLoadTextureFile(const char* name, Inventory::Ref<Texture>& out)
{
    char path[260];
    if (!FXMakeAssetPath(path, name))
    {
        // Too long for a path: treated as missing, under a name that fits.
        dbChannelf('ART', "FX -- Texture name of %u characters is too long: '%.48s...'",
                   u32(name ? strlen(name) : 0), name ? name : "");
        // 12 characters of prefix and at most 200 of the name fit the buffer. Long names that
        // share their first 200 characters therefore share one entry.
        snprintf(path, sizeof path, "DATA:ART/FX/%.200s", name ? name : "");
    }
    Inv::Warehouse* warehouse = Inv::Warehouse::IsInitialized() ? Inv::Warehouse::Instance() : nullptr;
    if (!warehouse)
        return;
    // Each return after this push has to pop the frame, the fatal path included.
    warehouse->PushFrame("FX");
    Inventory::Ref<Texture> found;
    if (!Inventory::Find(found, path) && !LoadTextureAs(found, path, path))
    {
        dbChannelf('ART', "FX -- Texture '%s' is missing, using default!", path);
        // Registered under the requested path, so later lookups of that name find the fallback
        // without trying the missing file again.
        if (!LoadTextureAs(found, "Data:Art/FX/BadTextureFx", path))
        {
            warehouse->PopFrame();
            dbFatal("FX -- Missing bad fx texture '%s'", path);
            return;
        }
    }
    // The caller's reference changes only on success; the failing paths leave it as it was.
    out = found;
    warehouse->PopFrame();
}

bool FXLoadTexture(const std::string& name, int blending, bool wrap, Inventory::Ref<Texture>& texture,
                   sp::Shader*& shader)
{
    PROFILE_SCOPE("FXLoadTexture");
    // Overwritten without a release, so a caller that still holds a shader in this variable must
    // release it first. It also leaves null behind when loading fails.
    shader = nullptr;
    FXLoadTextureFile(name.c_str(), texture);
    if (!texture.IsValid())
        return false;
    shader = sp::Interface::CreateShader();
    if (!shader)
        return false;
    const sp::Shader::NodeID tex = shader->CreateNode(sp::Shader::NT_Texture);
    shader->SetTexture(tex, texture.Get()->GetTexture());
    shader->SetAddress(tex, wrap ? 1 : 0);
    shader->SetTexCoordSource(tex, sp::Shader::TC_UV0);
    shader->SetFilter(tex, 1);
    const sp::Shader::NodeID colour = shader->CreateNode(sp::Shader::NT_Colour);
    shader->SetColourSource(colour, sp::Shader::CS_Diffuse);
    // The root multiplies the texture sample by the vertex's diffuse colour, so effects tint and
    // fade through their vertices.
    const sp::Shader::NodeID op = shader->CreateNode(sp::Shader::NT_Op);
    shader->SetOpType(op, sp::Shader::OP_Mult);
    shader->SetChild(op, 0, tex);
    shader->SetChild(op, 1, colour);
    shader->SetRoot(op);
    switch (blending)
    {
    case 1:
        shader->SetBlend(6, 7);
        break;
    case 2:
        shader->SetBlend(1, 1);
        break;
    case 3:
        shader->SetBlend(4, 0);
        break;
    default:
        shader->SetBlend(1, 0);
        break;
    }
    return true;
}

Inventory::Ref<RenderModel> FXLoadGeometryFile(const char* name)
{
    Inventory::Ref<RenderModel> out;
    char path[260];
    if (FXMakeAssetPath(path, name))
        Inventory::Load(out, path);
    return out;
}

// The result is true even when no mesh was found; only out tells, and it then keeps its earlier
// value.
bool FXLoadGeometry(const std::string& name, Inventory::Ref<RenderModel>& out)
{
    PROFILE_SCOPE("FXLoadGeometry");
    Inv::Warehouse* warehouse = Inv::Warehouse::IsInitialized() ? Inv::Warehouse::Instance() : nullptr;
    if (warehouse)
        warehouse->PushFrame("FX");
    Inventory::Ref<RenderModel> found;
    if (Inventory::Find(found, name.c_str()))
        out = found;
    else
    {
        // The generic mesh loader is switched off for this one load and switched on again only if
        // it was active before.
        const bool tools = RenderModelLoadGeneric::IsActive();
        if (tools)
            RenderModelLoadGeneric::SetActive(false);
        Inventory::Ref<RenderModel> loaded = FXLoadGeometryFile(name.c_str());
        if (loaded.IsValid())
            out = loaded;
        if (tools)
            RenderModelLoadGeneric::SetActive(true);
    }
    if (warehouse)
        warehouse->PopFrame();
    return true;
}

bool FXCollisionSurfPlanar::IsAbove(const Math::Vector3f& point) const
{
    return Intersection::TestPlanePoint(m_plane, point);
}

bool FXCollisionSurfPlanar::Intersect(const Math::Vector3f& start, const Math::Vector3f& end,
                                      Math::Vector3f& hit, Math::Vector3f& normal) const
{
    Math::Vector3f point;
    // The segment is built from a start and an offset, not two end points. hit and normal are
    // written only on a crossing, and the normal is the plane's own, whichever side the segment
    // came from.
    if (!Intersection::SegmentPlane(m_plane, Segment3f(start, end - start), point))
        return false;
    hit = point;
    normal = m_plane.XYZ();
    return true;
}
