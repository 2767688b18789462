#pragma once
// A manager with the built effect kinds and a scene light manager; definition files are written
// into the fixture's temporary effect folder.
#include "FXTestFixture.h"
#include "math/Camera.h"
#include "math/Frustumf.h"
#include "renderer/RecordingDevice.h"
#include "renderer/RenderState.h"

#include <string>
#include <vector>

namespace fxtest
{
class KindFixture : public Fixture
{
protected:
    void SetUp() override;
    void TearDown() override;
    FXHandle Start(const char* type);
    template <class T> T* As(const FXHandle& h) const { return static_cast<T*>(M().GetObject(h)); }
    // A recording device and effect textures that load under any name.
    void OpenDevice();
    // Display with a frustum that holds everything; the draws of this pass.
    std::vector<sp::RecordingDevice::Draw> Draw();
    // The device's view matrix and the camera handed to Display.
    void SetView(const Math::Vector3f& eye, const Math::Vector3f& direction);
    std::vector<FXHandle> Children(const FXHandle& h) const;
    // The translation of the effect's transform.
    Math::Vector3f Where(const FXHandle& h) const;

    sp::RecordingDevice* m_device = nullptr;
    Camera m_camera;
};

// The vertices of a simple draw.
std::vector<sp::SimpleVertex> Vertices(const sp::RecordingDevice::Draw& d);

// Text of one property record and of a single-type definition file.
std::string Prop(const char* name, const char* type, const std::string& value);
std::string Fx(const char* style, const std::string& properties);
// A float time array from a at age 0 to b at age 1.
std::string Curve(const char* name, float a, float b);
} // namespace fxtest
