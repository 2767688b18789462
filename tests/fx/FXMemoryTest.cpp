#include "fx/FXMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
TEST(FXMemory, FirstHandleOfABlockCarriesSerialOne)
{
    FXMemory memory;
    FXHandle h;
    memory.Alloc(h);
    EXPECT_EQ(h.serial, 1u);
    memory.Free(h);
}
