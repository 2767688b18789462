#pragma once
// The one place where the animation runtime reads the nodes of a model's animation list: the
// animation a node plays and how its tracks map onto the model. Everything in the runtime that
// touches a node goes through here.
#if __has_include("model/AnimList.h")
#include "model/AnimList.h"
#define ES_ANIM_LIST_AVAILABLE 1

namespace AnimNodeAccess
{
// Null when the node holds no animation.
inline const Anim* GetAnim(const AnimListNode* pNode)
{
    if (!pNode)
        return nullptr;
    const Inventory::Ref<Anim>& anim = pNode->GetAnim();
    return anim.IsValid() ? anim.Get() : nullptr;
}
} // namespace AnimNodeAccess
#else
#define ES_ANIM_LIST_AVAILABLE 0
#endif

// Whether the model library's render models and poses are in the build.
#if ES_ANIM_LIST_AVAILABLE && __has_include("model/AnimPose.h") && __has_include(                            \
                                                                       "model/RenderModel.h") &&             \
                                                                       __has_include("model/MeshGroup.h")
#define ES_MODEL_AVAILABLE 1
#else
#define ES_MODEL_AVAILABLE 0
#endif
