#pragma once
// Steps the Inventory to the parent of the current frame for the life of the object, then back to
// exactly the frame that was current. At the root it stays where it is.
#include "core/Warehouse.h"

#include <string>

class ParentFrameScope
{
public:
    ParentFrameScope()
    {
        Inv::Warehouse* warehouse = Inv::Warehouse::Instance();
        if (!warehouse)
            return;
        const char* before = warehouse->GetCurrentFrameName();
        m_name = before;
        warehouse->PopFrame();
        // Frames keep their names in place: the same text means the root did not move.
        m_moved = warehouse->GetCurrentFrameName() != before;
    }
    ~ParentFrameScope()
    {
        if (m_moved && Inv::Warehouse::Instance())
            Inv::Warehouse::Instance()->PushFrame(m_name.c_str());
    }
    ParentFrameScope(const ParentFrameScope&) = delete;
    ParentFrameScope& operator=(const ParentFrameScope&) = delete;

private:
    std::string m_name;
    bool m_moved = false;
};
