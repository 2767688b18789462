/*
 * Checks how the camera manager orders, updates and blends its inputs, using fake inputs that
 * leave two traces: a line in a shared log and a shift of the camera along a known axis. Exclusive
 * inputs show up in x and additive ones in y, so one position tells who supplied the camera and
 * how far the others moved it. The manager is a singleton, created before each test and destroyed
 * after it. It deletes the inputs handed to it, and their destructors write to the log.
 */
#include "anim/CameraManager.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ra::CameraManager;
using Input = ra::CameraManager::CameraInput;

namespace
{
std::vector<std::string>& Log()
{
    // Carried over from one test to the next, hence the clear in SetUp.
    static std::vector<std::string> s_log;
    return s_log;
}

// Records what the manager asks of it. An exclusive input's camera stands at x = its mark; an
// additive input moves the camera it is given by its mark times the amount along y.
class MarkInput : public Input
{
public:
    MarkInput(const char* name, s32 type, bool active, float mark) : Input(name, type, active), m_mark(mark)
    {
        Math::Matrix43f view = Math::Matrix43f::Identity();
        // Without rotation, a view matrix holds the negated position: mark 5 gives translation -5
        // and a camera at x = 5.
        view.SetTranslation({-mark, 0, 0});
        GetCamera().SetViewMatrix(view);
    }
    ~MarkInput() override { Log().push_back(std::string("delete ") + GetName().GetString()); }
    void Update(f32) override { Log().push_back(std::string("update ") + GetName().GetString()); }
    void ApplyPreBlend(Input& exclusive, f32 amount) override
    {
        Log().push_back(std::string("pre ") + GetName().GetString() + " on " +
                        exclusive.GetName().GetString());
        // Moves the exclusive input's own camera, so the shift is still there next frame unless
        // its view is set again. Mark 4 at amount 0.25 raises the position by 1.
        exclusive.GetCamera().Translate({0, -m_mark * amount, 0});
    }
    void ApplyPostBlend(Camera& camera, f32 amount) override
    {
        Log().push_back(std::string("post ") + GetName().GetString());
        camera.Translate({0, -m_mark * amount, 0});
    }

private:
    float m_mark;
};

class CameraManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log().clear();
        CameraManager::Create();
    }
    void TearDown() override
    {
        // A test may have destroyed the manager itself.
        if (CameraManager::Exists())
            CameraManager::Destroy();
    }
    static CameraManager& Cameras() { return *CameraManager::Instance(); }
    MarkInput* Add(const char* name, s32 type, s32 priority, float mark, bool active = true)
    {
        // Owned by the manager once added: the pointer is good until RemoveCamera or Destroy.
        auto* input = new MarkInput(name, type, active, mark);
        Cameras().AddCamera(input, priority);
        return input;
    }
    static const Math::Vector3f& Position() { return Cameras().GetCamera().GetPosition(); }
};

TEST_F(CameraManagerTest, TheFirstActiveExclusiveInputSuppliesTheCameraAndEveryInputIsUpdated)
{
    // Added out of priority order, yet updated in the order 9, 5, 1. The inactive top is updated
    // but passed over as the source of the camera.
    Add("low", Input::Type_Exclusive, 1, 1.0f);
    Add("top", Input::Type_Exclusive, 9, 9.0f, false);
    Add("high", Input::Type_Exclusive, 5, 5.0f);
    EXPECT_EQ(Cameras().FindActiveExclusive()->GetName(), ra::MakeName("high"));
    Cameras().Update(0.1f);
    EXPECT_EQ(Position().x, 5.0f);
    EXPECT_EQ(Log(), (std::vector<std::string>{"update top", "update high", "update low"}));
}

TEST_F(CameraManagerTest, AdditiveInputsActByTheAmountTheExclusiveInputLists)
{
    MarkInput* main = Add("main", Input::Type_Exclusive, 10, 0.0f);
    Add("shake", Input::Type_PostBlend, 0, 2.0f);
    Add("tilt", Input::Type_PreBlend, 20, 4.0f);
    const struct
    {
        // y is 2 x shake + 4 x tilt, from the marks above: the fourth row gives 2 x 1 + 4 x 0.25 =
        // 3.
        float shake, tilt;
        float y;
    } table[] = {
        {0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 1.0f}, {1.0f, 0.0f, 2.0f}, {1.0f, 0.25f, 3.0f}, {0.0f, 0.25f, 1.0f}};
    for (const auto& row : table)
    {
        main->AddAdditive(ra::MakeName("shake"), row.shake);
        main->AddAdditive(ra::MakeName("tilt"), row.tilt);
        // The pre-blend input moves the exclusive input's own camera: start it afresh each frame.
        main->GetCamera().SetViewMatrix(Math::Matrix43f::Identity());
        Cameras().Update(0.1f);
        EXPECT_FLOAT_EQ(Position().y, row.y) << row.shake << " " << row.tilt;
    }
    // Ten calls left two entries, so a repeated name overwrites its amount. A listed 0 and an
    // unlisted name read the same.
    EXPECT_EQ(main->GetAdditives().size(), 2u);
    EXPECT_EQ(main->GetAdditiveAmount(ra::MakeName("shake")), 0.0f);
    EXPECT_EQ(main->GetAdditiveAmount(ra::MakeName("unlisted")), 0.0f);
}

TEST_F(CameraManagerTest, APostBlendInputAheadOfEveryExclusiveInputIsAnError)
{
    // At priority 50 the shake's turn comes before main, at 10, has given it a camera to move.
    Add("shake", Input::Type_PostBlend, 50, 2.0f);
    Add("main", Input::Type_Exclusive, 10, 0.0f);
    test::AssertCapture asserts;
    Cameras().Update(0.1f);
    EXPECT_TRUE(asserts.Saw("pPostBlendCamera"));
}

TEST_F(CameraManagerTest, RemovingAnInputDeletesItAndKeepsTheOthersInOrder)
{
    Add("a", Input::Type_Exclusive, 3, 0.0f);
    MarkInput* b = Add("b", Input::Type_Exclusive, 2, 0.0f);
    Add("c", Input::Type_Exclusive, 1, 0.0f);
    // b dangles after this call, so the later checks go by name.
    EXPECT_TRUE(Cameras().RemoveCamera(b));
    EXPECT_EQ(Log(), (std::vector<std::string>{"delete b"}));
    ASSERT_EQ(Cameras().GetInputs().size(), 2u);
    EXPECT_EQ(Cameras().GetInputs()[0].input->GetName(), ra::MakeName("a"));
    EXPECT_EQ(Cameras().GetInputs()[1].input->GetName(), ra::MakeName("c"));
    EXPECT_EQ(Cameras().FindCamera(ra::MakeName("b")), nullptr);

    test::AssertCapture asserts;
    // Lives on the stack and was not added, so the manager must refuse it without deleting it.
    MarkInput stranger("stranger", Input::Type_Exclusive, true, 0.0f);
    EXPECT_FALSE(Cameras().RemoveCamera(&stranger));
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    // Drops the entry for b; the two counted below are a and c, deleted along with the manager.
    Log().clear();
    CameraManager::Destroy();
    EXPECT_EQ(Log().size(), 2u);
}

TEST_F(CameraManagerTest, MisuseIsReportedByAssertions)
{
    test::AssertCapture asserts;
    Cameras().Update(0.1f);
    EXPECT_TRUE(asserts.Saw("m_cameras.size() > 0"));
    MarkInput* main = Add("main", Input::Type_Exclusive, 1, 0.0f);
    Add("main", Input::Type_Exclusive, 2, 0.0f);
    EXPECT_TRUE(asserts.Saw("FindCamera( pCamInput->GetName() ) == NULL"));
    main->AddAdditive(ra::MakeName("x"), 1.5f);
    EXPECT_TRUE(asserts.Saw("amount <= 1.0f"));
    MarkInput* post = Add("post", Input::Type_PostBlend, 0, 0.0f);
    post->AddAdditive(ra::MakeName("x"), 0.5f);
    EXPECT_TRUE(asserts.Saw("m_type == Type_Exclusive"));
    post->ReservedSlot4();
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    // Goes through the manager's list and not through main, so a second input of that name is
    // switched off too if the list took it.
    for (const CameraManager::InputEntry& entry : Cameras().GetInputs())
        if (entry.input->GetType() == Input::Type_Exclusive)
            entry.input->SetActive(false);
    asserts.Clear();
    Cameras().Update(0.1f);
    EXPECT_TRUE(asserts.Saw("pPreBlendCamera"));
    CameraManager::Create();
    EXPECT_TRUE(asserts.Saw("s_pSingleton == NULL"));
}
} // namespace
