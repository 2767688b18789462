// The ending's claim as the shipped programs run it: no seam does anything. A test program links
// its own in place of this file's (tests/support/EndingSeams.cpp).
#include "filesystem/OSFileEnding.h"

namespace OSFileEndingSeams
{
void BeforeClaim(int) {}
void ClaimTried(int, bool) {}
void NoteLocking(int) {}
void NoteLocked(int) {}
} // namespace OSFileEndingSeams
