#include "filesystem/InventoryLeakLog.h"

#include "core/CallStack.h"
#include "core/Debug.h"
#include "core/Resource.h"
#include "filesystem/LogFile.h"

#include <string>

namespace InventoryLeakLog
{
void Install()
{
    Inv::SetLeakRowSink(&WriteRow);
}

bool WriteRow(const char* row)
{
    // Opened at the first leak and kept open for the rest of the run.
    static LogFile s_log;
    if (!s_log.IsOpen())
    {
        if (!s_log.OpenNumbered("InventoryLeaks", ".csv", true, false))
        {
            // The rows then go to the debug output; a leak never ends the program.
            static bool s_warned = false;
            if (!s_warned)
                dbWarningf("Inventory leaks: the file of leaks cannot be opened in the log folder");
            s_warned = true;
            return false;
        }
        std::string header = "Inventory Item,";
        for (u32 i = 0; i < dbCallStack::MaxFrames; ++i)
            header += "Stack" + std::to_string(i) + ", ";
        s_log.Print(header.c_str());
    }
    s_log.Print(row);
    return true;
}
} // namespace InventoryLeakLog
