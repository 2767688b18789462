/*
 * Exercises the Ijl loader the way a caller of a real library would: load a module by name, look
 * up functions by name, cast them, call them and free the module. The runtime name is shared state
 * set outside any module, so the fixture puts it back after each test.
 */
#include "jpeg/IjlLibrary.h"

#include <gtest/gtest.h>

namespace
{
class IjlLibrary : public ::testing::Test
{
protected:
    // Without this reset, the missing library named in one test would still be in force when the
    // next test loads a module.
    void TearDown() override { Ijl::SetRuntimeName(nullptr); }
};
} // namespace

TEST_F(IjlLibrary, LoadsOnlyItsOwnModuleName)
{
    EXPECT_EQ(Ijl::LoadModule("other.dll"), nullptr);
    EXPECT_EQ(Ijl::LoadModule(nullptr), nullptr);
    // Upper case here and lower case in the other tests: the name matches either way.
    void* module = Ijl::LoadModule("IJL15.DLL");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"ijlInit", "ijlFree", "ijlRead", "ijlWrite"})
        EXPECT_NE(Ijl::GetFunction(module, name), nullptr) << name;
    EXPECT_EQ(Ijl::GetFunction(module, "ijlGetLibVersion"), nullptr);
    EXPECT_EQ(Ijl::GetFunction(nullptr, "ijlInit"), nullptr);
    Ijl::FreeModule(module);
}

TEST_F(IjlLibrary, AMissingRuntimeMeansNoModule)
{
    Ijl::SetRuntimeName("libjpeg-missing.so.99");
    EXPECT_EQ(Ijl::LoadModule("ijl15.dll"), nullptr);
}

TEST_F(IjlLibrary, CallsCheckTheirProperties)
{
    void* module = Ijl::LoadModule("ijl15.dll");
    ASSERT_NE(module, nullptr);
    auto init = reinterpret_cast<Ijl::InitFunction>(Ijl::GetFunction(module, "ijlInit"));
    auto free = reinterpret_cast<Ijl::FreeFunction>(Ijl::GetFunction(module, "ijlFree"));
    auto read = reinterpret_cast<Ijl::ReadFunction>(Ijl::GetFunction(module, "ijlRead"));
    auto write = reinterpret_cast<Ijl::WriteFunction>(Ijl::GetFunction(module, "ijlWrite"));
    Ijl::JPEG_CORE_PROPERTIES props;
    EXPECT_NE(read(&props, Ijl::JBUFF_READPARAMS), Ijl::IJL_OK) << "not initialised";
    ASSERT_EQ(init(&props), Ijl::IJL_OK);
    EXPECT_NE(read(&props, Ijl::JBUFF_READPARAMS), Ijl::IJL_OK) << "no bytes";
    // A JPEG stream starts with FF D8; these bytes start with 01 02, so reading the header fails.
    const u8 garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    props.JPGBytes = garbage;
    props.JPGSizeBytes = sizeof garbage;
    EXPECT_EQ(read(&props, Ijl::JBUFF_READPARAMS), Ijl::IJL_READ_ERROR);
    EXPECT_EQ(read(&props, 99), Ijl::IJL_UNSUPPORTED);
    EXPECT_EQ(write(&props, Ijl::JFILE_WRITEWHOLEIMAGE), Ijl::IJL_INVALID_ARGUMENT) << "no image";
    EXPECT_EQ(free(&props), Ijl::IJL_OK);
    // The first call ended the initialised state, so a second one is refused.
    EXPECT_NE(free(&props), Ijl::IJL_OK);
    Ijl::FreeModule(module);
}
