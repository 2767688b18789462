/*
 * Prepares a manager that knows the built effect kinds, plus a light manager, and puts the shared
 * singletons back after each test. SetUp and TearDown both swap the manager around the base
 * fixture's own steps, so their order matters. Drawing is opt-in: OpenDevice must succeed before
 * Draw or SetView, and a non-null m_device later tells TearDown to release what it opened. The
 * free functions compose Lua definition text and unpack recorded vertices.
 */
#include "FXKindFixture.h"

#include "anim/LightManager.h"
#include "anim/ResourceTypes.h"
#include "core/Warehouse.h"
#include "fx/FXKinds.h"
#include "math/Matrix4f.h"
#include "model/Texture.h"
#include "renderer/Interface.h"

#include <cmath>
#include <cstring>

namespace fxtest
{
void KindFixture::SetUp()
{
    // The base fixture leaves a manager running. It goes before its kinds are swapped, and the new
    // one is made once the built kinds are registered.
    Fixture::SetUp();
    // The fixture's manager holds the test kind for every style; the built kinds take them back.
    FXManager::DestroyInstance();
    UnregisterTestKind();
    FXRegisterBuiltKinds();
    FXManager::CreateInstance(false, true);
    ra::LightManager::CreateInstance(4);
}

namespace
{
// Ignores both arguments, so a definition may name any texture without a file behind it.
Texture* AnyTexture(const char*, u32)
{
    return Texture::CreateFlat(0xFFFFFFFF);
}
} // namespace

void KindFixture::OpenDevice()
{
    m_device = sp::RecordingDevice::CreateActive();
    // A fatal assertion leaves this function alone; the warehouse and loaders stay untouched, and
    // TearDown skips them because m_device is null.
    ASSERT_NE(m_device, nullptr);
    Inv::Warehouse::Initialize();
    TextureTypeInfo::Loaders loaders;
    loaders.loadFinal = AnyTexture;
    TextureTypeInfo::Instance().SetLoaders(loaders);
}

std::vector<sp::RecordingDevice::Draw> KindFixture::Draw()
{
    // The device keeps the draws of earlier passes, so the count taken here marks where this pass
    // begins.
    const size_t before = m_device->GetDraws().size();
    Frustumf all;
    // With this normal and offset, y + 1e6 is positive for every point above y = -1e6, whatever x
    // and z are.
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        all.GetPlane(i) = Math::Vector4f(0.0f, 1.0f, 0.0f, 1.0e6f);
    sp::Interface::BeginScene();
    M().Display(&all, &m_camera, 0, 0, 0, true);
    sp::Interface::EndScene();
    return std::vector<sp::RecordingDevice::Draw>(m_device->GetDraws().begin() + std::ptrdiff_t(before),
                                                  m_device->GetDraws().end());
}

// A view matrix (row vectors) that looks along direction from eye: its third column is the
// viewing direction.
void KindFixture::SetView(const Math::Vector3f& eye, const Math::Vector3f& direction)
{
    Math::Vector3f z = direction;
    z.Normalize();
    Math::Vector3f up(0.0f, 1.0f, 0.0f);
    // Near the vertical the cross product with up shrinks towards zero and cannot be normalized.
    // For direction (0, 1, 0) up becomes (1, 0, 0), which gives x = (0, 0, 1).
    if (std::fabs(Math::Dot(up, z)) > 0.99f)
        up = Math::Vector3f(1.0f, 0.0f, 0.0f);
    Math::Vector3f x = Math::Cross(up, z);
    x.Normalize();
    // z and x are perpendicular unit vectors, so y has unit length already.
    const Math::Vector3f y = Math::Cross(z, x);
    Math::Matrix4f m(Math::Vector4f(x.x, y.x, z.x, 0.0f), Math::Vector4f(x.y, y.y, z.y, 0.0f),
                     Math::Vector4f(x.z, y.z, z.z, 0.0f),
                     Math::Vector4f(-Math::Dot(eye, x), -Math::Dot(eye, y), -Math::Dot(eye, z), 1.0f));
    sp::Interface::SetMatrix(1, m);
    m_camera.SetViewMatrix(Math::Matrix43f::FromMatrix4f(m));
}

std::vector<FXHandle> KindFixture::Children(const FXHandle& h) const
{
    std::vector<FXHandle> out;
    M().GetChildren(h, out);
    return out;
}

Math::Vector3f KindFixture::Where(const FXHandle& h) const
{
    Math::Matrix43f m;
    EXPECT_TRUE(M().GetTransform(h, &m));
    return m.row[3];
}

std::vector<sp::SimpleVertex> Vertices(const sp::RecordingDevice::Draw& d)
{
    std::vector<sp::SimpleVertex> out(d.vertices.size() / sizeof(sp::SimpleVertex));
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!out.empty())
        memcpy(out.data(), d.vertices.data(), out.size() * sizeof(sp::SimpleVertex));
    return out;
}

void KindFixture::TearDown()
{
    // Effects go first, while the device and the light manager they use still exist.
    FXManager::DestroyInstance();
    if (m_device)
    {
        TextureTypeInfo::Instance().SetLoaders({});
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
    }
    ra::LightManager::DestroyInstance();
    FXManager::CreateInstance(false, false);
    Fixture::TearDown();
}

FXHandle KindFixture::Start(const char* type)
{
    FXHandle h;
    M().Create(h, type, nullptr, 2);
    return h;
}

std::string Prop(const char* name, const char* type, const std::string& value)
{
    // The value is pasted as it is, so string values bring their own quotes. The trailing comma,
    // which Lua accepts, lets records be joined by plain concatenation.
    return std::string("{ name = '") + name + "', type = '" + type + "', value = " + value + " },";
}

std::string Fx(const char* style, const std::string& properties)
{
    return std::string("fx = { style = '") + style + "', properties = { " + properties + " } }";
}

std::string Curve(const char* name, float a, float b)
{
    return Prop(name, "VARTYPE_ARRAY_TIMEFLOAT",
                "{0, " + std::to_string(a) + ", 1, " + std::to_string(b) + "}");
}
} // namespace fxtest
