/*
 * Builds a small animated model in memory, writes it as a model file and an event file, and
 * prepares the loaders that read such files back by name. SetUp has to run before SaveGunner,
 * since both saves go through the "DATA:" alias that it adds. SaveGunner gives the model its
 * skeleton and animation list before it calls AddAnim, which reads bone names from the one and
 * appends to the other, and AddAction then picks an animation by its place in that list.
 * FindAction and MuzzleOf work on an instance of the model, looking up an action or the marker by
 * name.
 */
#pragma once
// The gunner, a final model file with its event file under "DATA:units", loaded by name through the
// model file loaders, in the event scene of EventSceneSupport.h.
#include "EventSceneSupport.h"
#include "anim/Action.h"
#include "anim/AnimList.h"
#include "anim/Motion.h"
#include "model/ModelTestSupport.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/ModelFileLoaders.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "scene/RenderModelInstance.h"

namespace test
{
using Math::Matrix43f;
using Math::Vector3f;

// SetUp writes no model, so a test has to call SaveGunner itself before it loads "units/gunner".
class GunnerSceneTest : public EventSceneTest
{
protected:
    void SetUp() override
    {
        EventSceneTest::SetUp();
        std::filesystem::create_directories(m_folder.File("data/units"));
        // A failed ASSERT returns from SetUp at once, and the test body is then not run.
        ASSERT_TRUE(
            FilePath::AddAlias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both)));
        // SaveGunner writes files in the final format, so the generic loader is switched off
        // before the loaders go in.
        RenderModelLoadGeneric::SetActive(false);
        ModelFileLoaders::Install();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: loaders, then the alias, then the base scene.
        ModelFileLoaders::Uninstall();
        FilePath::RemoveAlias("data", "test");
        EventSceneTest::TearDown();
    }

    // The gunner: bones "root" and "arm" (at (0, 1, 0)), the marker "muzzle" one ahead of the arm,
    // one rigid mesh. Action "fire" plays the one-second motion "fire", which swings the arm from
    // x = 0 to x = 4 and at 0.25 s fires "shot": a spray at the muzzle, the looping sound "hum"
    // there, and a camera shake of 0.4 s. Action "idle" loops the two-second motion "idle",
    // which keeps the arm still and fires "blink", a one-shot sound, at 0.5 s.
    void SaveGunner()
    {
        // The model and its parts are built inside a warehouse frame of their own. The inner block
        // ends before PopFrame, so the model and the local references are gone by the time the
        // frame is popped.
        Inv::Warehouse::Instance()->PushFrame("built");
        {
            auto model = std::make_unique<RenderModel>();
            model->SetName("units/gunner");
            model->SetSkeleton(MakeSkeleton(
                {{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)}, {"arm", 0, Vector3f(0, 1, 0)}}));
            Inventory::Ref<ra::Mesh> hull = MakeMesh(
                "hull", {MakeShader("paint", Inventory::Ref<Texture>(), Inventory::Ref<Texture>())}, {});
            auto* group = new ra::MeshGroup;
            group->SetSkeleton(model->GetSkeleton());
            group->SetMeshCount(1);
            // AddAnim names its visibility track "hull" too, so the two names have to change
            // together.
            group->SetMeshName(0, ra::MakeName("hull"));
            group->SetMesh(0, hull);
            group->SetBoundVolume(hull.Get()->GetBoundVolume());
            model->SetMeshGroup(group);
            model->SetAnimList(new AnimListGeneric(*model));
            RenderModel::Marker muzzle;
            muzzle.name = ra::MakeName("muzzle");
            muzzle.parentName = ra::MakeName("arm");
            // Relative to the arm: with the arm at rest at (0, 1, 0) the muzzle is at (0, 1, 1),
            // and at the end of the swing at (4, 1, 1).
            muzzle.transform = Matrix43f::MakeTranslation({0, 0, 1});
            model->SetMarkerCount(1);
            model->SetMarker(0, muzzle);
            // The order fixes the indices that AddAction is given below: "swing" becomes animation
            // 0 and "rest" animation 1.
            AddAnim(*model, "swing", 1.0f, Vector3f(4, 1, 0));
            AddAnim(*model, "rest", 2.0f, Vector3f(0, 1, 0));

            EventList::Ref shot, blink;
            model->GetEventList()->CreateEvent(shot, "shot");
            // The first pair spells out its type and the braced ones after it take the same type.
            // All four cam_shake values are present because the event sink starts no shake if one
            // is missing.
            for (auto [param, value] : {std::pair{"fx", "spray"},
                                        {"marker", "muzzle"},
                                        {"sound", "hum"},
                                        {"cam_shake_duration", "0.4"},
                                        {"cam_shake_intensity", "1"},
                                        {"cam_shake_radius", "50"},
                                        {"cam_shake_falloff", "1"}})
                shot.Get()->AddParam(param, value);
            model->GetEventList()->CreateEvent(blink, "blink");
            blink.Get()->AddParam("sound", "clank");
            AddAction(*model, "fire", 0, Motion::PLAYMODE_NON_LOOPING, shot, 0.25f);
            AddAction(*model, "idle", 1, Motion::PLAYMODE_LOOPING, blink, 0.5f);

            ASSERT_TRUE(RenderModelLoadFinal::Save("DATA:units\\gunner.svm", *model, nullptr));
            ASSERT_TRUE(AnimTreeLoadFinal::Save("DATA:units\\gunner.sve", *model, nullptr));
        }
        Inv::Warehouse::Instance()->PopFrame();
    }
    // Moves the arm from (0, 1, 0) to armTo. With armTo equal to the start, as for "rest", the two
    // keys are the same and the arm stays still.
    static void AddAnim(RenderModel& model, const char* name, f32 duration, const Vector3f& armTo)
    {
        auto* anim = new Anim;
        anim->SetName(name);
        anim->SetFrameCount(31);
        anim->SetDuration(duration);
        anim->SetBoneCount(2);
        for (u32 b = 0; b < 2; ++b)
        {
            anim->SetBoneName(b, model.GetSkeleton()->GetBone(b).GetName());
            // Flags bone 1 alone, the one bone that gets a position stream below.
            anim->SetBoneFlag(b, b == 1);
        }
        auto* positions = new ra::AnimStreamVector3f;
        positions->AddKey(0.0f, Vector3f(0, 1, 0));
        positions->AddKey(1.0f, armTo);
        anim->SetBonePositionStream(1, positions);
        // Meshes show while an animation plays only where a visibility track says so.
        anim->SetControlStreamCount(1);
        auto* visible = new ra::AnimStreamFloat;
        visible->AddKey(0.0f, 1.0f);
        Anim::ControlTarget visibility;
        visibility.type = Anim::Control_Mesh;
        anim->SetControlName(0, ra::MakeName("hull"));
        anim->SetControl(0, visibility, visible);
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        auto* node = new AnimListNode(2, 0, 1);
        node->SetAnim(ref);
        model.GetAnimList()->AddAnimNode(node, false);
    }
    // Gives the motion and the action the same name. The anim argument is an index into the
    // animation list, so the matching AddAnim call must have come first. The event hangs on the
    // motion, and the action reaches it through the motion.
    static void AddAction(RenderModel& model, const char* name, s32 anim, u32 mode,
                          const EventList::Ref& event, f32 time)
    {
        Motion* motion = model.GetMotionList()->FindOrAddMotion(ra::MakeName(name));
        motion->AddAnimNode(&model.GetAnimList()->GetAnimNode(anim));
        motion->SetPlayMode(mode);
        motion->AddEvent(event, time);
        Action* action = model.GetActionTree()->AddAction();
        action->SetName(ra::MakeName(name));
        action->AddMotionByPointer(motion, ACTIONLINK_ALWAYS, nullptr);
    }

    // Returns the first action of that name, or null if there is none.
    static Action* FindAction(RenderModelInstance& rmi, const char* name)
    {
        ActionTree& tree = *rmi.GetRenderModel().GetActionTree();
        for (s32 i = 0; i < tree.GetActionCount(); ++i)
            if (tree.GetAction(i)->GetName() == ra::MakeName(name))
                return tree.GetAction(i);
        return nullptr;
    }

    // The marker is looked up again on each call, and the result follows the instance's pose at
    // that moment.
    static Vector3f MuzzleOf(const RenderModelInstance& rmi)
    {
        Matrix43f m;
        rmi.GetMarkerTransform(rmi.FindMarker("muzzle"), m);
        return m.GetTranslation();
    }
};
} // namespace test
