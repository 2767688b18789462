#include "exporter/ExportMarkers.h"

#include "anim/RenderModel.h"
#include "exporter/ConvertMatrix.h"
#include "exporter/NodeTests.h"
#include "exporter/SGMErrors.h"
#include "math/Quatf.h"
#include "max/INode.h"
#include "modelfiles/MarkerCameraChunks.h"

#include <algorithm>

namespace
{
// What a camera without an object, or with no settings of its own, exports.
const Math::Vector3f TargetOffset(0.0f, 0.0f, 1.0f);
constexpr float DefaultFov = 3.1415927f / 2.0f;
constexpr float NearestNear = 0.1f;
constexpr float FarthestFar = 1000.0f;
constexpr float DefaultTargetDistance = 1.0f;
} // namespace

bool ExportMarkers(RenderModel& model, INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    if (!IsPointHelperNode(pNode, time))
        return false;
    INode* parent = pNode->GetParentNode();
    if (parent && (parent->IsRootNode() || !IsBoneNode(parent, time)))
        parent = nullptr;

    // The model files hold named markers only.
    if (!pNode->GetName() || !pNode->GetName()[0])
    {
        SGMErrors::Instance().Warning("A point helper without a name is not exported as a marker.");
        return false;
    }
    RenderModel::Marker marker;
    marker.name = ra::MakeName(pNode->GetName());
    ConvertMatrixNoScale(marker.transform, pNode->GetNodeTM(time));
    if (parent)
    {
        marker.parentName = ra::MakeName(parent->GetName());
        Math::Matrix43f parentTransform;
        ConvertMatrixNoScale(parentTransform, parent->GetNodeTM(time));
        marker.transform *= parentTransform.Invert();
    }
    const u32 n = model.GetOwnMarkerCount();
    model.SetMarkerCount(n + 1);
    model.SetMarker(n, marker);
    return true;
}

bool ExportCameras(RenderModel& model, INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    if (!IsCameraNode(pNode, time))
        return false;
    if (!pNode->GetName() || !pNode->GetName()[0])
    {
        SGMErrors::Instance().Warning("A camera without a name is not exported.");
        return false;
    }
    const Matrix3 objectTM = pNode->GetObjTMAfterWSM(time);
    Math::Matrix43f m;
    ConvertMatrixNoScale(m, objectTM);
    const Math::Vector3f position = m[3];

    Math::Vector3f target = position + TargetOffset;
    float fov = DefaultFov, nearPlane = NearestNear, farPlane = FarthestFar;
    if (Object* object = pNode->EvalWorldState(time, TRUE).obj)
    {
        // Checked, so that an object claiming a camera's class is never read as one it is not.
        auto* pCameraObject = dynamic_cast<CameraObject*>(object);
        dbAssert(pCameraObject);
        if (!pCameraObject)
            return false;
        pCameraObject->UpdateTargDistance(time, pNode);
        float distance = pCameraObject->GetTDist(time);
        if (!(distance > 0.0f))
            distance = DefaultTargetDistance;
        const Point3 p = Point3(0.0f, 0.0f, -distance) * objectTM;
        target = Math::Vector3f(-p.x, p.z, -p.y);
        fov = pCameraObject->GetFOV(time);
        if (pCameraObject->GetManualClip())
        {
            nearPlane = std::max(pCameraObject->GetClipDist(time, 1), NearestNear);
            farPlane = std::min(pCameraObject->GetClipDist(time, 2), FarthestFar);
        }
    }
    Math::Matrix43f::LookAt(m, position, target, Math::Vector3f(0.0f, 1.0f, 0.0f));

    RenderModel::Camera camera;
    camera.name = ra::MakeName(pNode->GetName());
    camera.position = m[3];
    // The model's camera keeps the look-at target in its second point.
    camera.second = target;
    Math::Quatf::FromMatrix43f(camera.orientation, m);
    camera.fov = fov;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    // An orthographic camera has no field of view, and clip distances may be anything: the
    // model's reader needs a view it can build, so such a camera gets the defaults' view.
    if (!MarkerCameraChunks::IsUsableCamera(camera))
    {
        SGMErrors::Instance().Warning(
            "Camera [%s] has no usable field of view or clip planes (fov %g, near %g, "
            "far %g); it is exported with a 90 degree view from %g to %g.",
            pNode->GetName(), double(fov), double(nearPlane), double(farPlane), double(NearestNear),
            double(FarthestFar));
        camera.fov = DefaultFov;
        camera.nearPlane = NearestNear;
        camera.farPlane = FarthestFar;
    }
    const u32 n = model.GetCameraCount();
    model.SetCameraCount(n + 1);
    model.SetCamera(n, camera);
    return true;
}
