#pragma once
// Shared pieces of the animation runtime tests: an Inventory for the test's lifetime and a sink
// that records what it receives.
#include "anim/Event.h"
#include "anim/Motion.h"
#include "anim/PlayList.h"
#include "core/Warehouse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test
{
// Starts the Inventory for one test and shuts it down after it.
class WarehouseTest : public testing::Test
{
protected:
    void SetUp() override { Inv::Warehouse::Initialize(); }
    void TearDown() override
    {
        if (Inv::Warehouse::IsInitialized())
            Inv::Warehouse::Shutdown();
    }
};

class RecordingSink : public ra::EventSink
{
public:
    struct Received
    {
        std::string op; // "Precache" or "OnEvent"
        std::string event;
        std::string context;
        uintptr_t user = 0;
        bool forced = false;
    };

    void Precache(const ra::Event& event, const char* context) override
    {
        m_received.push_back({"Precache", Name(event), context ? context : ""});
    }
    void OnEvent(const ra::Event& event, uintptr_t user, bool forced) override
    {
        m_received.push_back({"OnEvent", Name(event), "", user, forced});
    }
    void Reset() override { ++m_resets; }

    const std::vector<Received>& Received_() const { return m_received; }
    std::vector<std::string> EventNames() const
    {
        std::vector<std::string> names;
        for (const Received& r : m_received)
            names.push_back(r.event);
        return names;
    }
    void Clear() { m_received.clear(); }

private:
    static std::string Name(const ra::Event& event)
    {
        const ra::EventData* data = event.GetEventData();
        return data ? data->GetName().GetString() : "";
    }

    std::vector<Received> m_received;
    int m_resets = 0;
};
} // namespace test

#include "anim/AnimNodeAccess.h"

namespace test
{
// Animation-list nodes of registered animations of given lengths, for motions that need some.
class AnimNodes
{
public:
    AnimNodes() = default;
    AnimNodes(const AnimNodes&) = delete;
    AnimNodes& operator=(const AnimNodes&) = delete;
    ~AnimNodes() { Clear(); }

    AnimListNode* Make(const char* name, f32 duration, s32 frames = 31)
    {
        Anim* anim = new Anim;
        anim->SetName(name);
        anim->SetDuration(duration);
        anim->SetFrameCount(frames);
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        AnimListNode* node = new AnimListNode(0, 0, 0);
        node->SetAnim(ref);
        m_nodes.push_back(node);
        return node;
    }
    // Before the Inventory goes: the nodes hold references.
    void Clear()
    {
        for (AnimListNode* node : m_nodes)
            delete node;
        m_nodes.clear();
    }

private:
    std::vector<AnimListNode*> m_nodes;
};

// Records the event state's notifications as "start <motion>", "advance <motion> t0 t1", ...
class RecordingEventState : public PlayList::EventState
{
public:
    void OnMotionStart(const Motion* pMotion, EventCallbackList*) override { Add("start", pMotion); }
    void OnMotionAdvance(const Motion* pMotion, EventCallbackList*, f32 previousTime, f32 time) override
    {
        Add("advance", pMotion);
        m_times.push_back({previousTime, time});
    }
    void OnCallbacksCleared(const Motion* pMotion, EventCallbackList*) override { Add("cleared", pMotion); }
    void OnMotionEnd(const Motion* pMotion, EventCallbackList*) override { Add("end", pMotion); }

    const std::vector<std::string>& Calls() const { return m_calls; }
    const std::vector<std::pair<f32, f32>>& Times() const { return m_times; }
    void Clear()
    {
        m_calls.clear();
        m_times.clear();
    }

private:
    void Add(const char* what, const Motion* pMotion)
    {
        m_calls.push_back(std::string(what) + " " + (pMotion ? pMotion->GetName().GetString() : "?"));
    }

    std::vector<std::string> m_calls;
    std::vector<std::pair<f32, f32>> m_times;
};
} // namespace test
