// The shipped burner never fails on purpose.
#include "BurnerFaults.h"

bool BurnerFaults::Start()
{
    return true;
}

bool BurnerFaults::Asked(const char*)
{
    return false;
}

unsigned long BurnerFaults::AskedCount(const char*)
{
    return 0;
}
