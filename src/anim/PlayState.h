#pragma once
// One playing motion of a model instance: a timed state machine that waits a random start delay,
// holds through a transition in, plays (looping, holding the end or ending), may wait between
// loops and, once asked to stop, plays on through an exit delay and fades out before it exits.
// It keeps the motion time, the play rate, the drawn delays, the blend weight and one key hint per
// animated stream so that evaluating consecutive frames continues each key search where it ended.
#include "anim/EventCallbackList.h"
#include "math/Quatf.h"
#include "math/Vector3f.h"
#include "model/AnimPools.h"

#include <vector>

class Action;
class Anim;
class Motion;

class PlayState
{
public:
    enum State : s32
    {
        STATE_START = 0,
        STATE_RESUME = 1,
        STATE_STOP = 2,
        STATE_START_DELAY = 3,
        STATE_TRANSITION_IN = 4,
        STATE_PLAY = 5,
        STATE_LOOP_DELAY = 6,
        STATE_EXIT_DELAY = 7,
        STATE_TRANSITION_OUT = 8,
        STATE_EXIT = 9,
        STATE_COUNT = 10,
    };
    // The key index where the last search of one stream ended.
    using KeyHint = u16;
    struct HintPair
    {
        KeyHint hints[2] = {0, 0}; // position, rotation
    };
    struct PlayingAnim
    {
        std::vector<HintPair> boneHints;
        std::vector<HintPair> cameraHints;
        std::vector<KeyHint> controlHints;
    };

    // Blocks come from the pool "AnimPlayStates", which serves at most this many bytes a block.
    static constexpr size_t MAX_BLOCK_SIZE = 128;
    static void* operator new(size_t s);
    static void operator delete(void* p);

    PlayState() = default;
    ~PlayState() = default;
    PlayState(const PlayState&) = delete;
    PlayState& operator=(const PlayState&) = delete;

    // Binds the motion and sizes the key hints to its animations' tracks; with reset, tells the
    // callbacks the motion stopped and restarts the timing.
    void Init(const Motion* pMotion, bool reset);
    // Back to the start delay with fresh delays and time.
    void Start();
    // Only STATE_START, STATE_RESUME, STATE_STOP, STATE_TRANSITION_IN and STATE_EXIT_DELAY are
    // for owners to set; another value is reported (and stored all the same).
    void SetState(s32 state);
    s32 GetState() const { return m_state; }
    void Update(f32 dt);
    f32 GetBlendWeight() const;

    void SetRate(f32 rate);
    f32 GetRate() const { return m_rate; }
    // Clamped to [0, 1] and scaled by the motion's duration; marks the state absolute.
    void SetNormalisedTime(f32 value);
    void SetTransitionInTime(f32 time) { m_transitionInTime = time; }
    f32 GetTransitionInTime() const { return m_transitionInTime; }
    void SetWaitExitDelay(bool wait) { SetFlag(FLAG_WAIT_EXIT_DELAY, wait); }
    bool GetWaitExitDelay() const { return HasFlag(FLAG_WAIT_EXIT_DELAY); }
    void SetWaitTransitionOut(bool wait) { SetFlag(FLAG_WAIT_TRANSITION_OUT, wait); }
    bool GetWaitTransitionOut() const { return HasFlag(FLAG_WAIT_TRANSITION_OUT); }
    void SetFreePlay(bool on) { SetFlag(FLAG_FREE_PLAY, on); }
    bool IsFreePlay() const { return HasFlag(FLAG_FREE_PLAY); }
    // Previous time = time, so that each change of an absolute time is reported once.
    void SyncPreviousTime();
    bool HasLooped() const { return HasFlag(FLAG_LOOPED); }
    bool HasEnded() const { return HasFlag(FLAG_ENDED); }
    bool IsAbsolute() const { return HasFlag(FLAG_ABSOLUTE); }
    void SetStarted(bool started) { SetFlag(FLAG_STARTED, started); }
    bool IsStarted() const { return HasFlag(FLAG_STARTED); }

    // The owner's tag (the action state's current action); null when untagged.
    void SetId(const Action* id) { m_id = id; }
    const Action* GetId() const { return m_id; }
    void SetRandParent(const Motion* pParent) { m_pRandParent = pParent; }
    const Motion* GetRandParent() const { return m_pRandParent; }
    const Motion* GetMotion() const { return m_pMotion; }
    EventCallbackList& GetCallbackList() { return m_Callbacks; }

    f32 GetTime() const { return m_time; }
    f32 GetPreviousTime() const { return m_previousTime; }
    f32 GetStartDelay() const { return m_startDelay; }
    // Lengthens the start delay (the play list makes a motion wait for those still leaving).
    void AddStartDelay(f32 extra) { m_startDelay += extra; }
    f32 GetLoopDelay() const { return m_loopDelay; }
    f32 GetExitDelay() const { return m_exitDelay; }
    f32 GetExitDelayTimer() const { return m_exitDelayTimer; }
    f32 GetTransitionOutTimer() const { return m_transitionOutTimer; }

    // Evaluate one track of the motion's anim node `animIndex` at the state's time. Outputs are
    // preset by the caller and left alone for a track without a stream.
    bool EvalBone(u32 animIndex, u32 boneIndex, Math::Vector3f& pos, Math::Quatf& rot);
    // The same with the node's animation, which the caller has looked up already.
    bool EvalBone(u32 animIndex, const Anim& anim, u32 boneIndex, Math::Vector3f& pos, Math::Quatf& rot);
    void EvalCamera(u32 animIndex, u32 cameraIndex, Math::Vector3f& pos, Math::Quatf& rot);
    f32 EvalControl(u32 animIndex, u32 controlIndex);

    // "Playing", "Exiting", "Start Delay", ...; "" for a value outside the table.
    static const char* GetStateName(s32 state);

private:
    enum Flag : u8
    {
        FLAG_FREE_PLAY = 1 << 0,
        FLAG_ENDED = 1 << 1,
        FLAG_LOOPED = 1 << 2,
        FLAG_WAIT_EXIT_DELAY = 1 << 3,
        FLAG_WAIT_TRANSITION_OUT = 1 << 4,
        FLAG_ABSOLUTE = 1 << 5,
        FLAG_STARTED = 1 << 6,
    };
    bool HasFlag(u8 flag) const { return (m_flags & flag) != 0; }
    void SetFlag(u8 flag, bool on) { m_flags = on ? u8(m_flags | flag) : u8(m_flags & ~flag); }
    bool AbsoluteHeld() const { return IsAbsolute() && !IsFreePlay(); }
    void MarkEnded();

    void Restart();
    f32 Draw(f32 min, f32 max) const;
    void UpdateStartDelay(f32 dt);
    void UpdateTransitionIn(f32 dt);
    bool UpdatePlay(f32 dt);
    bool UpdateLoopDelay(f32 dt);
    bool UpdateExitDelay(f32 dt);
    bool UpdateTransitionOut(f32 dt);
    void BeginExit(f32 dt);
    // The time wrapped into [0, duration).
    f32 Wrap(f32 time) const;
    bool CheckAnim(u32 animIndex) const;
    // The key hints of a bone track of a node; null outside the node's tracks.
    KeyHint* BoneHints(u32 animIndex, u32 boneIndex);
    bool EvalLooping() const;

    const Motion* m_pRandParent = nullptr;
    const Motion* m_pMotion = nullptr;
    std::vector<PlayingAnim> m_PlayingAnims;
    EventCallbackList m_Callbacks;
    const Action* m_id = nullptr;
    f32 m_rate = 1.0f;
    f32 m_startDelay = 0.0f;
    f32 m_loopDelay = 0.0f;
    f32 m_exitDelay = 0.0f;
    f32 m_transitionInTime = 0.0f;
    f32 m_time = 0.0f;
    f32 m_previousTime = 0.0f;
    f32 m_startDelayTimer = 0.0f;
    f32 m_loopDelayTimer = 0.0f;
    f32 m_exitDelayTimer = 0.0f;
    f32 m_transitionInTimer = 0.0f;
    f32 m_transitionOutTimer = 0.0f;
    s32 m_state = STATE_START;
    u8 m_flags = FLAG_WAIT_EXIT_DELAY | FLAG_WAIT_TRANSITION_OUT;
};
static_assert(sizeof(PlayState) <= PlayState::MAX_BLOCK_SIZE, "a play state must fit its pool's blocks");

MMPoolBase* AnimPlayStatesPool();
