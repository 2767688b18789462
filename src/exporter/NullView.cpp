/*
 * Answers the host's view calls with constants; only ViewToScreen depends on its input.
 */
#include "exporter/NullView.h"

NullView theNullView;

NullView::NullView()
{
    worldToView.IdentityMatrix();
    screenW = 640.0f;
    screenH = 480.0f;
}

void* NullView::GetInterface(u32 /*id*/)
{
    return nullptr;
}

Point2 NullView::ViewToScreen(Point3 p)
{
    // Drops z without scaling: (3, 4, 5) gives (3, 4).
    return Point2(p.x, p.y);
}

BOOL NullView::CheckForRenderAbort()
{
    return FALSE;
}

int NullView::Execute(int /*cmd*/, uintptr_t /*arg1*/, uintptr_t /*arg2*/, uintptr_t /*arg3*/)
{
    return 0;
}
