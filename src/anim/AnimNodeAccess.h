#pragma once
// The one place where the animation runtime reads the nodes of a model's animation list: the
// animation a node plays. Everything in the runtime that touches a node's animation goes through
// here.
#include "anim/AnimList.h"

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
