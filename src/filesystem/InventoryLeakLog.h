#pragma once
// The file of Inventory leaks: with leak tracking on, every reference that was never released
// becomes one row of "inventoryleaks.csv" (or .1 to .9 when taken) in the run's log folder.
namespace InventoryLeakLog
{
// Makes WriteRow the Inventory's leak row sink.
void Install();
// The first row opens the file and writes its header; false (and a warning, once) when it
// cannot open, and the caller puts the row on the debug output.
bool WriteRow(const char* row);
} // namespace InventoryLeakLog
