/*
 * Checks the single registration slot for the sound service and the meaning of its handles. The
 * recording manager registers itself when built, and the slot is empty again once it is destroyed,
 * so each test scopes its manager to control what Instance returns.
 */
#include "sound/SoundManagerInterface.h"

#include "RecordingSoundManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(SoundManagerInterface, NoServiceIsRegisteredUntilTheHostRegistersOne)
{
    EXPECT_EQ(se::SoundManagerInterface::Instance(), nullptr);
    {
        test::RecordingSoundManager manager;
        EXPECT_EQ(se::SoundManagerInterface::Instance(), &manager);
    }
    EXPECT_EQ(se::SoundManagerInterface::Instance(), nullptr);
}

TEST(SoundManagerInterface, RegisteringASecondServiceIsRefused)
{
    test::RecordingSoundManager first;
    test::AssertCapture asserts;
    // The constructor has already registered this manager, so even registering the same one again
    // is refused.
    se::SoundManagerInterface::SetInstance(&first);
    EXPECT_TRUE(asserts.Saw("s_instance == NULL"));
    EXPECT_EQ(se::SoundManagerInterface::Instance(), &first);
}

TEST(SoundManagerInterface, UnregisteringWithNoneRegisteredIsReported)
{
    test::AssertCapture asserts;
    se::SoundManagerInterface::SetInstance(nullptr);
    EXPECT_TRUE(asserts.Saw("s_instance != NULL"));
}

TEST(SoundManagerInterface, AFinishedSoundIsNoLongerPlaying)
{
    test::RecordingSoundManager manager;
    se::SoundManagerInterface* service = se::SoundManagerInterface::Instance();
    // A new recording manager hands out handles from 0, so this also shows that 0 is a valid
    // handle.
    const se::SoundHandle handle = service->Play3D({}, Math::Vector3f(1.0f, 2.0f, 3.0f), {});
    ASSERT_NE(handle, se::SoundHandle::INVALID);
    EXPECT_FALSE(service->IsFinished(handle));
    // Takes the handle out of the set that IsPlaying looks in.
    manager.Finish(handle);
    EXPECT_TRUE(service->IsFinished(handle));
    EXPECT_TRUE(service->IsFinished(se::SoundHandle::INVALID));
}

TEST(SoundHandle, DefaultIsTheInvalidHandleOfAllBitsSet)
{
    EXPECT_EQ(se::SoundHandle(), se::SoundHandle::INVALID);
    EXPECT_EQ(se::SoundHandle::INVALID.GetValue(), 0xFFFFFFFFu);
    EXPECT_NE(se::SoundHandle(0), se::SoundHandle::INVALID);
    EXPECT_FALSE(se::SoundHandle().IsValid());
}
