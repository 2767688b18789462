#pragma once
// Every facade test starts and ends without a device, drivers or cached state.
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"

#include <gtest/gtest.h>

namespace test
{
inline void ResetFacade()
{
    if (sp::Interface::GetDevice())
        sp::Interface::DestroyDevice();
    sp::RecordingDevice::UnregisterDriver();
    sp::Interface::ResetState();
}

class FacadeTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetFacade(); }
    void TearDown() override { ResetFacade(); }
};
} // namespace test
