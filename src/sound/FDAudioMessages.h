#pragma once
// Everything the audio device, the mixer thread and the streamer thread say to each other. Each
// queue has its own id space; a class template per queue fixes the id of each message class. The
// receiver deletes a message after handling it. Patch and sample pointers in payloads stay valid
// because the device holds references to them on its own thread.
#include "core/Types.h"
#include "math/Vector3f.h"
#include "platform/MessageQueue.h"

namespace se
{
class SoundPatch;
class SoundSample;

// How a sound is to start: the flag is carried to the mixer channel and kept there.
struct PlayRequest
{
    u8 flag = 0;
    f32 volume = 1.0f;
    Math::Vector3f position{0.0f, 0.0f, 0.0f};
};
} // namespace se

template <u32 ID> class MixerMsgTmpl : public Plat::Thread::MessageQueue::Message
{
public:
    static constexpr u32 Id = ID;
    MixerMsgTmpl() : Message(ID) {}
};

template <u32 ID> class DeviceMsgTmpl : public Plat::Thread::MessageQueue::Message
{
public:
    static constexpr u32 Id = ID;
    DeviceMsgTmpl() : Message(ID) {}
};

template <u32 ID> class StreamerMsgTmpl : public Plat::Thread::MessageQueue::Message
{
public:
    static constexpr u32 Id = ID;
    StreamerMsgTmpl() : Message(ID) {}
};

// A message whose payload is one sample.
template <class Base> class SampleMsg : public Base
{
public:
    se::SoundSample* sample = nullptr;
};

// Device -> mixer.
enum MixerMsgId : u32
{
    MixerMsg_PlaySound = 2,
    MixerMsg_StopSound = 3,
    MixerMsg_PauseSound = 4,
    MixerMsg_ResumeSound = 5,
    MixerMsg_SetListenerPosition = 6,
    MixerMsg_SetListenerOrientation = 7,
    MixerMsg_SetListenerVelocity = 8,
    MixerMsg_SetOrientation = 9,
    MixerMsg_SetPosition = 10,
    MixerMsg_SetVelocity = 11,
    MixerMsg_SetVolume = 12,
    MixerMsg_SetPitch = 13,
    MixerMsg_SetStatLogging = 14,
    // Streamer -> mixer.
    MixerMsg_StreamerStatUpdate = 15,
    MixerMsg_StreamerLockResource = 16,
    MixerMsg_StreamerUnlockResource = 17,
};

class MixerMsgPlaySound : public MixerMsgTmpl<MixerMsg_PlaySound>
{
public:
    f32 fadeIn = 0.0f;
    se::SoundPatch* patch = nullptr;
    se::PlayRequest request;
    u32 handle = 0xFFFFFFFFu;
};

// Stop, pause and resume share their payload.
template <u32 ID> class MixerMsgFadeSound : public MixerMsgTmpl<ID>
{
public:
    f32 fade = 0.0f;
    u32 handle = 0xFFFFFFFFu;
};
class MixerMsgStopSound : public MixerMsgFadeSound<MixerMsg_StopSound>
{
};
class MixerMsgPauseSound : public MixerMsgFadeSound<MixerMsg_PauseSound>
{
};
class MixerMsgResumeSound : public MixerMsgFadeSound<MixerMsg_ResumeSound>
{
};

class MixerMsgSetListenerPosition : public MixerMsgTmpl<MixerMsg_SetListenerPosition>
{
public:
    Math::Vector3f position{0.0f, 0.0f, 0.0f};
};

// a becomes the listener's front, b its up.
class MixerMsgSetListenerOrientation : public MixerMsgTmpl<MixerMsg_SetListenerOrientation>
{
public:
    Math::Vector3f a{0.0f, 1.0f, 0.0f};
    Math::Vector3f b{1.0f, 0.0f, 0.0f};
};

class MixerMsgSetListenerVelocity : public MixerMsgTmpl<MixerMsg_SetListenerVelocity>
{
public:
    Math::Vector3f velocity{0.0f, 0.0f, 0.0f};
};

// a is the source's front, b its up.
class MixerMsgSetOrientation : public MixerMsgTmpl<MixerMsg_SetOrientation>
{
public:
    Math::Vector3f a{0.0f, 0.0f, 1.0f};
    Math::Vector3f b{0.0f, 1.0f, 0.0f};
    u32 handle = 0xFFFFFFFFu;
};

class MixerMsgSetPosition : public MixerMsgTmpl<MixerMsg_SetPosition>
{
public:
    Math::Vector3f position{0.0f, 0.0f, 0.0f};
    u32 handle = 0xFFFFFFFFu;
};

class MixerMsgSetVelocity : public MixerMsgTmpl<MixerMsg_SetVelocity>
{
public:
    Math::Vector3f velocity{0.0f, 0.0f, 0.0f};
    u32 handle = 0xFFFFFFFFu;
};

class MixerMsgSetVolume : public MixerMsgTmpl<MixerMsg_SetVolume>
{
public:
    f32 volume = 1.0f;
    f32 duration = 0.0f;
    u32 handle = 0xFFFFFFFFu;
};

class MixerMsgSetPitch : public MixerMsgTmpl<MixerMsg_SetPitch>
{
public:
    f32 pitch = 1.0f;
    u32 handle = 0xFFFFFFFFu;
};

class MixerMsgSetStatLogging : public MixerMsgTmpl<MixerMsg_SetStatLogging>
{
public:
    u8 on = 0;
};

class MixerMsgStreamerStatUpdate : public MixerMsgTmpl<MixerMsg_StreamerStatUpdate>
{
public:
    f32 seconds = 0.0f;
};

class MixerMsgStreamerLockResource : public SampleMsg<MixerMsgTmpl<MixerMsg_StreamerLockResource>>
{
};

class MixerMsgStreamerUnlockResource : public SampleMsg<MixerMsgTmpl<MixerMsg_StreamerUnlockResource>>
{
};

// Mixer -> device.
enum DeviceMsgId : u32
{
    DeviceMsg_ChannelPlay = 1,
    DeviceMsg_ChannelUpdate = 2,
    DeviceMsg_StatUpdate = 3,
    DeviceMsg_LockResource = 4,
    DeviceMsg_UnlockResource = 5,
};

class DeviceMsgChannelPlay : public DeviceMsgTmpl<DeviceMsg_ChannelPlay>
{
public:
    u32 handle = 0xFFFFFFFFu;
    se::SoundSample* sample = nullptr; // null when not started
    u8 started = 0;
};

// The state a voice reports for its sound.
enum ChannelStatus : u32
{
    ChannelStatus_Finished = 0,
    ChannelStatus_Playing = 1,
    ChannelStatus_Paused = 2, // paused or silent between container entries
};

class DeviceMsgChannelUpdate : public DeviceMsgTmpl<DeviceMsg_ChannelUpdate>
{
public:
    u32 handle = 0xFFFFFFFFu;
    u32 state = ChannelStatus_Finished;
    se::SoundSample* sample = nullptr;
    u32 block = 0; // play position in blocks
};

class DeviceMsgStatUpdate : public DeviceMsgTmpl<DeviceMsg_StatUpdate>
{
public:
    f32 mixSeconds = 0.0f;
    f32 streamSeconds = 0.0f;
};

class DeviceMsgLockResource : public SampleMsg<DeviceMsgTmpl<DeviceMsg_LockResource>>
{
};

class DeviceMsgUnlockResource : public SampleMsg<DeviceMsgTmpl<DeviceMsg_UnlockResource>>
{
};

// Mixer -> streamer.
enum StreamerMsgId : u32
{
    StreamerMsg_StreamUpdate = 1,
    StreamerMsg_StreamRegister = 2,
    StreamerMsg_StreamUnregister = 3,
    StreamerMsg_SetStatLogging = 4,
};

class StreamerMsgStreamUpdate : public StreamerMsgTmpl<StreamerMsg_StreamUpdate>
{
public:
    se::SoundSample* sample = nullptr;
    u32 block = 0; // index of the block being played
};

class StreamerMsgStreamRegister : public SampleMsg<StreamerMsgTmpl<StreamerMsg_StreamRegister>>
{
};

class StreamerMsgStreamUnregister : public SampleMsg<StreamerMsgTmpl<StreamerMsg_StreamUnregister>>
{
};

class StreamerMsgSetStatLogging : public StreamerMsgTmpl<StreamerMsg_SetStatLogging>
{
public:
    u8 on = 0;
};

// The message cast to its class when its id is the class's (null otherwise): handlers switch on
// the id and then read the payload through this.
template <class T> T* FDAudioMsgCast(Plat::Thread::MessageQueue::Message* message)
{
    return message && message->id == T::Id ? static_cast<T*>(message) : nullptr;
}
