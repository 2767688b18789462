#pragma once
// A sound service for tests: registers itself while alive, plays every patch it is asked for under
// a fresh handle, and records each call so that tests can check what the callers asked for.
// Tests end sounds with Finish.
#include "sound/SoundManagerInterface.h"

#include <set>
#include <string>
#include <vector>

namespace test
{
class RecordingSoundManager : public se::SoundManagerInterface
{
public:
    struct Call
    {
        std::string op;    // "Precache", "GetPatch", "Play3D", "Stop", "SetPosition", ...
        std::string text;  // the patch name, or the context of a precache
        std::string text2; // the context of a precache
        u32 handle = 0xFFFFFFFFu;
        Math::Vector3f position = Math::Vector3f::Zero();
        f32 value = 0.0f;
    };

    RecordingSoundManager() { SetInstance(this); }
    ~RecordingSoundManager() override = default;

    const std::vector<Call>& Calls() const { return m_calls; }
    // Ends a playing sound, as the device would when it ran out.
    void Finish(se::SoundHandle handle) { m_playing.erase(handle.GetValue()); }
    // When set, Play3D refuses every request.
    void SetRefusePlay(bool refuse) { m_refusePlay = refuse; }

    void Precache(const char* patchName, const char* context) override
    {
        Call c = Named("Precache", patchName);
        c.text2 = context ? context : "";
        m_calls.push_back(c);
    }
    PatchRef GetPatch(const char* patchName) override
    {
        m_calls.push_back(Named("GetPatch", patchName));
        return {};
    }
    se::SoundHandle Play3D(PatchRef, const Math::Vector3f& position, const Callback&) override
    {
        Call c = Named("Play3D", nullptr);
        c.position = position;
        se::SoundHandle handle;
        if (!m_refusePlay)
        {
            handle = se::SoundHandle(m_nextHandle++);
            m_playing.insert(handle.GetValue());
        }
        c.handle = handle.GetValue();
        m_calls.push_back(c);
        return handle;
    }
    se::SoundHandle Play(PatchRef patch, const Callback& callback) override
    {
        return Play3D(patch, Math::Vector3f::Zero(), callback);
    }
    void Stop(se::SoundHandle handle, f32 fadeTime) override
    {
        Call c = Named("Stop", nullptr);
        c.handle = handle.GetValue();
        c.value = fadeTime;
        m_calls.push_back(c);
        m_playing.erase(handle.GetValue());
    }
    void Pause(se::SoundHandle handle, f32) override { Record("Pause", handle); }
    void SetPosition(se::SoundHandle handle, const Math::Vector3f& position) override
    {
        Call c = Named("SetPosition", nullptr);
        c.handle = handle.GetValue();
        c.position = position;
        m_calls.push_back(c);
    }
    void Resume(se::SoundHandle handle, f32) override { Record("Resume", handle); }
    void SetVelocity(se::SoundHandle handle, const Math::Vector3f&) override
    {
        Record("SetVelocity", handle);
    }
    void SetListenerPosition(const Math::Vector3f&) override { Record("SetListenerPosition", {}); }
    void SetListenerOrientation(const Math::Vector3f&, const Math::Vector3f&) override
    {
        Record("SetListenerOrientation", {});
    }
    void SetListenerVelocity(const Math::Vector3f&) override { Record("SetListenerVelocity", {}); }
    void SetVolume(se::SoundHandle handle, f32, f32) override { Record("SetVolume", handle); }
    void SetPitch(se::SoundHandle handle, f32) override { Record("SetPitch", handle); }
    void PauseAll(f32) override { Record("PauseAll", {}); }
    void ResumeAll(f32) override { Record("ResumeAll", {}); }
    u32 GetNumActiveSounds() override { return u32(m_playing.size()); }
    void Update(f32) override {}
    bool IsPlaying(se::SoundHandle handle) override { return m_playing.count(handle.GetValue()) != 0; }

private:
    static Call Named(const char* op, const char* text)
    {
        Call c;
        c.op = op;
        c.text = text ? text : "";
        return c;
    }
    void Record(const char* op, se::SoundHandle handle)
    {
        Call c = Named(op, nullptr);
        c.handle = handle.GetValue();
        m_calls.push_back(c);
    }

    std::vector<Call> m_calls;
    std::set<u32> m_playing;
    u32 m_nextHandle = 0;
    bool m_refusePlay = false;
};
} // namespace test
