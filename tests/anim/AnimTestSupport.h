#pragma once
// Shared pieces of the animation runtime tests: an Inventory for the test's lifetime and a sink
// that records what it receives.
#include "anim/Event.h"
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
