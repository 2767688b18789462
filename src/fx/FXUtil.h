#pragma once
// What every effect kind shares: time arrays over an effect's normalised age, a uniform random
// number from the manager's generator, effect textures with their shader, effect meshes, and the
// collision surfaces particle dynamics test against.
#include "core/Inventory.h"
#include "fx/FXHandle.h"
#include "fx/FXProperty.h"
#include "math/Matrix43f.h"
#include "math/Vector3f.h"
#include "math/Vector4f.h"

#include <string>

class Texture;
class RenderModel;
namespace sp
{
class Shader;
}

u32 FXTimeArrayFindKey(const FXTimeArrayFloat& v, float age);
u32 FXTimeArrayFindKey(const FXTimeArrayVector3& v, float age);
u32 FXTimeArrayFindKey(const FXTimeArrayColour& v, float age);
float FXTimeArrayEvaluate(const FXTimeArrayFloat& v, float age);
Math::Vector3f FXTimeArrayEvaluate(const FXTimeArrayVector3& v, float age);
MathPrim::Colour FXTimeArrayEvaluate(const FXTimeArrayColour& v, float age);
// The mean of the curve over [age0, age1]; 0 for an interval shorter than 1e-6 or reversed.
float FXTimeArrayAverage(const FXTimeArrayFloat& v, float age0, float age1);

// In [0, 1], from the effects manager's generator.
float FXRandomUnit();

// Every element a finite number (FXFinite of the properties for the other kinds).
bool FXFinite(const Math::Matrix43f& m);
// v, shortened to max when longer; the zero vector when v is not finite.
Math::Vector3f FXLimitLength(const Math::Vector3f& v, float max);

// A looping effect's time taken back into [0, duration): however small the duration, in one step.
float FXLoopTime(float time, float duration);

// The point the effect behind h reports (FXManager::QueryPoint, in its own frame) carried through its
// transform into the world; false, out untouched, when it reports none or h is not in use.
bool FXQueryWorldPoint(const FXHandle& h, Math::Vector3f& out);

// Effect textures live in the Inventory frame "FX"; a missing one is replaced by the fallback
// texture renamed to the requested name.
void FXLoadTextureFile(const char* name, Inventory::Ref<Texture>& out);
// The texture and the shader the effect renderers draw with (the caller releases the shader).
// Blending: 0 none, 1 alpha, 2 additive, 3 multiply.
bool FXLoadTexture(const std::string& name, int blending, bool wrap, Inventory::Ref<Texture>& texture,
                   sp::Shader*& shader);
Inventory::Ref<RenderModel> FXLoadGeometryFile(const char* name);
bool FXLoadGeometry(const std::string& name, Inventory::Ref<RenderModel>& out);
// "DATA:ART/FX/" in front of a name without an alias; false when it does not fit 260 characters.
bool FXMakeAssetPath(char* out, const char* name);

class FXCollisionSurf
{
public:
    virtual ~FXCollisionSurf() = default;
    virtual bool IsAbove(const Math::Vector3f& point) const = 0;
    virtual bool Intersect(const Math::Vector3f& start, const Math::Vector3f& end, Math::Vector3f& hit,
                           Math::Vector3f& normal) const = 0;
};

// A plane: normal . p + d = 0; the ground plane y = 0 when new.
class FXCollisionSurfPlanar : public FXCollisionSurf
{
public:
    bool IsAbove(const Math::Vector3f& point) const override;
    bool Intersect(const Math::Vector3f& start, const Math::Vector3f& end, Math::Vector3f& hit,
                   Math::Vector3f& normal) const override;
    void SetPlane(float nx, float ny, float nz, float d) { m_plane = Math::Vector4f(nx, ny, nz, d); }
    const Math::Vector4f& GetPlane() const { return m_plane; }

private:
    Math::Vector4f m_plane{0.0f, 1.0f, 0.0f, 0.0f};
};

// The shared ground surface, from start-up to exit.
extern FXCollisionSurf* FXDefaultCollisionSurf;
