#include "support/TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    test::PrepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
