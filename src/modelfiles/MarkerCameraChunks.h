#pragma once
// The marker and camera chunks that the model files share: DATA "MARK" version 1, one per own
// marker of the model, and DATA "CMRA" version 2 (version 1 read), one per camera.
#include "anim/RenderModel.h"

class Chunky;
class ChunkReader;

namespace MarkerCameraChunks
{
void WriteMarker(Chunky& chunky, const RenderModel::Marker& marker);
// Reads the "MARK" chunk the reader is on and appends the marker to the model.
void ReadMarker(Chunky& chunky, RenderModel& model);
// Whether a view can be built from the camera: a finite field of view above 0 and finite planes
// in front of it. Cameras that are not are neither written nor read.
bool IsUsableCamera(const RenderModel::Camera& camera);
// Position, orientation, field of view, near and far distance, in this order.
void WriteCameraFields(Chunky& chunky, const RenderModel::Camera& camera);
void ReadCameraFields(ChunkReader& reader, RenderModel::Camera& camera);
// Throws Chunky::Exception (Code_BadChunk) "Not a valid camera! ('<name>')" for a camera that is
// not usable; writers and readers alike.
void CheckCamera(const RenderModel::Camera& camera);
// Throws Chunky::Exception (Code_BadChunk) for a camera that is not usable or has no name.
void WriteCamera(Chunky& chunky, const RenderModel::Camera& camera);
// Reads the "CMRA" chunk the reader is on and appends the camera to the model.
void ReadCamera(Chunky& chunky, RenderModel& model);
} // namespace MarkerCameraChunks
