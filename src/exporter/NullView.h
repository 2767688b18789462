#pragma once
// The view the exporter hands to the host when it asks a node for its render mesh: no viewport
// stands behind an export, so it is a fixed identity view of 640 by 480 that never aborts.
#include "max/Object.h"

class NullView : public View
{
public:
    NullView();

    void* GetInterface(u32 id) override;
    Point2 ViewToScreen(Point3 p) override;
    BOOL CheckForRenderAbort() override;
    int Execute(int cmd, uintptr_t arg1 = 0, uintptr_t arg2 = 0, uintptr_t arg3 = 0) override;
};

// The one instance, built at start-up and never changed.
extern NullView theNullView;
