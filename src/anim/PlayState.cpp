/*
 * Moves one motion through its delay, play and fade phases and samples its tracks at the time
 * reached. Update clears the flags of the previous step and dispatches on m_state; a phase that
 * finishes may run the next one with the same dt, so one call can pass through several. Restart
 * draws the delays those phases wait for, and UpdatePlay is where dt moves the motion time. The
 * Eval methods read that time and use the key hints that Init sizes, so Init has to come first.
 */
#include "anim/PlayState.h"

#include "anim/AnimNodeAccess.h"
#include "anim/Motion.h"
#include "core/Random.h"

#include <cmath>

MMPoolBase* AnimPlayStatesPool()
{
    // Built on the first call, so the pool exists however early the first state is allocated; new
    // and delete must both go through it.
    static MemNamedPool s_pool("AnimPlayStates", MemPool_Small, 0, 0);
    return s_pool;
}

void* PlayState::operator new(size_t s)
{
    dbAssert(s <= 128);
    if (s > MAX_BLOCK_SIZE)
        throw std::bad_alloc();
    return ra::PoolAllocate(AnimPlayStatesPool(), s);
}

void PlayState::operator delete(void* p)
{
    ra::PoolFree(AnimPlayStatesPool(), p);
}

const char* PlayState::GetStateName(s32 state)
{
    // Indexed by State, so the entries must stay in the order of the enum.
    static const char* const s_names[STATE_COUNT] = {
        "Playing", "Playing",    "Exiting",    "Start Delay",    "Transition In",
        "Playing", "Loop Delay", "Exit Delay", "Transition Out", "Exiting",
    };
    return state >= 0 && state < STATE_COUNT ? s_names[state] : "";
}

void PlayState::Init(const Motion* pMotion, bool reset)
{
    dbAssert(pMotion);
    if (!pMotion)
        return;
    m_pMotion = pMotion;
    // Clearing before the resize sets every hint back to key 0; a resize alone would keep hints
    // that belong to the previous motion's tracks.
    m_PlayingAnims.clear();
    m_PlayingAnims.resize(size_t(pMotion->GetAnimNodeCount()));
    for (s32 i = 0; i < pMotion->GetAnimNodeCount(); ++i)
    {
        const Anim* pAnim = AnimNodeAccess::GetAnim(pMotion->GetAnimNode(i));
        // A node without an animation keeps empty hint arrays, so the index checks of the Eval
        // methods turn its tracks away.
        if (!pAnim)
            continue;
        PlayingAnim& anim = m_PlayingAnims[size_t(i)];
        anim.boneHints.resize(pAnim->GetBoneCount());
        anim.cameraHints.resize(pAnim->GetCameraCount());
        anim.controlHints.resize(pAnim->GetControlStreamCount());
    }
    // Without reset the time, delays, flags and callbacks carry on under the new motion. Neither
    // way touches m_state, which the caller sets through Start or SetState.
    if (reset)
    {
        m_Callbacks.CallAll(EventCallbackList::CODE_STOP);
        SetStarted(false);
        Restart();
    }
}

// Restart also zeroes the transition-in time, so SetTransitionInTime and AddStartDelay take effect
// only when called after this.
void PlayState::Start()
{
    m_state = STATE_START_DELAY;
    Restart();
}

void PlayState::SetState(s32 state)
{
    dbAssert((state != STATE_START_DELAY) && (state != STATE_PLAY) && (state != STATE_LOOP_DELAY) &&
             (state != STATE_TRANSITION_OUT) && (state != STATE_EXIT));
    m_state = state;
}

void PlayState::SetRate(f32 rate)
{
    dbAssert(rate >= 0.0f);
    // Written so that not-a-number also ends up as 0; the rate can stop the motion but not run it
    // backwards.
    m_rate = rate >= 0.0f ? rate : 0.0f;
}

void PlayState::SetNormalisedTime(f32 value)
{
    // Not-a-number counts as 0, like any value below the range.
    const f32 v = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    SetFlag(FLAG_ABSOLUTE, true);
    // Keeps the time being replaced, so that previous and current time span the jump. With a
    // duration of 4, a value of 0.25 puts the time at 1.
    m_previousTime = m_time;
    m_time = v * (m_pMotion ? m_pMotion->GetDuration() : 0.0f);
}

void PlayState::SyncPreviousTime()
{
    if (IsAbsolute())
        m_previousTime = m_time;
}

f32 PlayState::Draw(f32 min, f32 max) const
{
    // A maximum of 0 or less switches the delay off, whatever the minimum says. Otherwise a range
    // of 1 to 3 with a random 0.5 gives 2.
    if (max <= 0.0f)
        return 0.0f;
    dbAssert(max >= min);
    return min + Random::GlobalUnitFloat() * (max - min);
}

void PlayState::Restart()
{
    m_startDelayTimer = m_loopDelayTimer = m_exitDelayTimer = 0.0f;
    m_transitionInTimer = m_transitionOutTimer = 0.0f;
    m_transitionInTime = 0.0f;
    // A time driven from outside is left as its owner set it, and no delay may hold it up.
    if (AbsoluteHeld() || !m_pMotion)
    {
        m_startDelay = m_loopDelay = m_exitDelay = 0.0f;
        return;
    }
    // Free play begins at the very start instead of at a random point of the motion's start range.
    m_time = IsFreePlay() ? 0.0f : Draw(m_pMotion->GetStartTimeMin(), m_pMotion->GetStartTimeMax());
    m_previousTime = 0.0f;
    m_startDelay = Draw(m_pMotion->GetStartDelayMin(), m_pMotion->GetStartDelayMax());
    m_loopDelay = Draw(m_pMotion->GetLoopDelayMin(), m_pMotion->GetLoopDelayMax());
    m_exitDelay = Draw(m_pMotion->GetExitDelayMin(), m_pMotion->GetExitDelayMax());
}

// Only a state with a tag raises the ended flag; an untagged one reaches STATE_EXIT silently. The
// flag lasts until the next Update clears it.
void PlayState::MarkEnded()
{
    m_state = STATE_EXIT;
    if (m_id)
        SetFlag(FLAG_ENDED, true);
}

f32 PlayState::Wrap(f32 time) const
{
    // A motion without length stays at its start instead of producing a time that is not a number.
    const f32 duration = m_pMotion->GetDuration();
    // The overshoot survives the wrap: time 2.5 in a motion of length 2 becomes 0.5, so looping
    // does not drift.
    return duration > 0.0f ? std::fmod(time, duration) : 0.0f;
}

void PlayState::Update(f32 dt)
{
    // Both flags describe a single step, so they are cleared before any phase can raise them
    // again.
    SetFlag(FLAG_ENDED, false);
    SetFlag(FLAG_LOOPED, false);
    if (!m_pMotion)
    {
        dbBreak();
        m_state = STATE_EXIT;
        return;
    }
    switch (m_state)
    {
    case STATE_START:
        m_state = STATE_START_DELAY;
        UpdateStartDelay(dt);
        break;
    // Resuming goes straight to play, past the start delay and the transition in, and moves the
    // time in this same step.
    case STATE_RESUME:
        m_state = STATE_PLAY;
        SetFlag(FLAG_LOOPED, UpdatePlay(dt));
        break;
    case STATE_STOP:
        BeginExit(dt);
        break;
    case STATE_START_DELAY:
        UpdateStartDelay(dt);
        break;
    case STATE_TRANSITION_IN:
        UpdateTransitionIn(dt);
        break;
    case STATE_PLAY:
        SetFlag(FLAG_LOOPED, UpdatePlay(dt));
        break;
    case STATE_LOOP_DELAY:
        UpdateLoopDelay(dt);
        break;
    case STATE_EXIT_DELAY:
        UpdateExitDelay(dt);
        break;
    case STATE_TRANSITION_OUT:
        UpdateTransitionOut(dt);
        break;
    case STATE_EXIT:
        dbBreak();
        break;
    default:
        dbBreak();
        m_state = STATE_EXIT;
        break;
    }
}

void PlayState::UpdateStartDelay(f32 dt)
{
    m_startDelayTimer += dt;
    if (m_startDelay <= m_startDelayTimer)
    {
        m_state = STATE_TRANSITION_IN;
        // The step that ends the delay already counts towards the transition. With no start delay,
        // a transition of 0.25 and dt 0.1, the timer reads 0.1, 0.2 and 0.3, so the third call
        // switches to play and the fourth is the first to move the time. With a transition of 0
        // the time moves in the first call.
        m_transitionInTimer = dt;
        if (m_transitionInTime <= m_transitionInTimer)
        {
            m_state = STATE_PLAY;
            SetFlag(FLAG_LOOPED, UpdatePlay(dt));
        }
    }
}

void PlayState::UpdateTransitionIn(f32 dt)
{
    m_transitionInTimer += dt;
    if (m_transitionInTime <= m_transitionInTimer)
        m_state = STATE_PLAY;
}

// Returns whether the motion passed its end and loops; Update turns that into the looped flag.
bool PlayState::UpdatePlay(f32 dt)
{
    if (AbsoluteHeld())
        return false;
    m_previousTime = m_time;
    m_time += m_rate * dt;
    const f32 duration = m_pMotion->GetDuration();
    if (m_time <= duration)
        return false;
    switch (m_pMotion->GetPlayMode())
    {
    case Motion::PLAYMODE_NON_LOOPING:
        // Running out ends the state at once, without an exit delay or a fade.
        MarkEnded();
        return false;
    case Motion::PLAYMODE_LOOPING:
        // With a loop delay the time stays past the end until UpdateLoopDelay wraps it. The loop
        // is reported here, and Update drops the later result, so it is flagged once.
        if (m_loopDelay > 0.0f)
        {
            m_loopDelayTimer = 0.0f;
            m_state = STATE_LOOP_DELAY;
        }
        else
            m_time = Wrap(m_time);
        return true;
    case Motion::PLAYMODE_HOLD_END:
        // Equal times leave an empty span, while m_time itself runs on past the duration.
        m_previousTime = m_time;
        return false;
    default:
        dbBreak();
        return false;
    }
}

bool PlayState::UpdateLoopDelay(f32 dt)
{
    m_loopDelayTimer += dt;
    // The timer has to exceed the delay, not just reach it: a delay of 0.5 with dt 0.25 lasts
    // three calls, not two.
    if (!(m_loopDelay < m_loopDelayTimer))
        return false;
    m_time = Wrap(m_time);
    m_state = STATE_PLAY;
    m_loopDelay = Draw(m_pMotion->GetLoopDelayMin(), m_pMotion->GetLoopDelayMax());
    return true;
}

void PlayState::BeginExit(f32 dt)
{
    m_exitDelayTimer = 0.0f;
    m_state = STATE_EXIT_DELAY;
    UpdateExitDelay(dt);
}

bool PlayState::UpdateExitDelay(f32 dt)
{
    // The motion keeps playing while the exit delay runs; once the fade starts the time stands
    // still.
    UpdatePlay(dt);
    m_exitDelayTimer += dt;
    if (GetWaitExitDelay() && m_exitDelay > m_exitDelayTimer)
        return false;
    m_transitionOutTimer = 0.0f;
    m_state = STATE_TRANSITION_OUT;
    // The fade starts with this same step. A stop with no exit delay, a fade time of 0.5 and dt
    // 0.1 leaves the timer at 0.1 and the weight at 0.8.
    UpdateTransitionOut(dt);
    return true;
}

bool PlayState::UpdateTransitionOut(f32 dt)
{
    m_transitionOutTimer += dt;
    if (GetWaitTransitionOut() && m_pMotion->GetTransitionOutTime() > m_transitionOutTimer)
        return false;
    MarkEnded();
    return true;
}

f32 PlayState::GetBlendWeight() const
{
    switch (m_state)
    {
    case STATE_START_DELAY:
    case STATE_EXIT:
        return 0.0f;
    // The weight does not ramp up here: it is full from the first step of the transition, or 0
    // when the time is held from outside.
    case STATE_TRANSITION_IN:
        return AbsoluteHeld() ? 0.0f : 1.0f;
    case STATE_TRANSITION_OUT:
    {
        const f32 fadeTime = m_pMotion ? m_pMotion->GetTransitionOutTime() : 0.0f;
        dbAssert(m_pMotion->GetTransitionOutTime() > 0.0f);
        return fadeTime > 0.0f ? 1.0f - m_transitionOutTimer / fadeTime : 0.0f;
    }
    default:
        return 1.0f;
    }
}

bool PlayState::CheckAnim(u32 animIndex) const
{
    dbAssert(m_pMotion);
    dbAssert(animIndex < m_PlayingAnims.size());
    return m_pMotion && animIndex < m_PlayingAnims.size();
}

// Dereferences the motion unchecked, so callers go through CheckAnim or BoneHints first.
bool PlayState::EvalLooping() const
{
    // A held end is sampled clamped, unless a timing modifier drives the time.
    return !(m_pMotion->GetPlayMode() == Motion::PLAYMODE_HOLD_END && !m_pMotion->GetTimingModifier());
}

PlayState::KeyHint* PlayState::BoneHints(u32 animIndex, u32 boneIndex)
{
    if (!CheckAnim(animIndex))
        return nullptr;
    PlayingAnim& anim = m_PlayingAnims[animIndex];
    dbAssert(boneIndex < m_PlayingAnims[animIndex].boneHints.size());
    return boneIndex < anim.boneHints.size() ? anim.boneHints[boneIndex].hints : nullptr;
}

bool PlayState::EvalBone(u32 animIndex, u32 boneIndex, Math::Vector3f& pos, Math::Quatf& rot)
{
    KeyHint* hints = BoneHints(animIndex, boneIndex);
    if (!hints)
        return false;
    const Anim* pAnim = AnimNodeAccess::GetAnim(m_pMotion->GetAnimNode(s32(animIndex)));
    return pAnim && pAnim->EvaluateBone(boneIndex, m_time, EvalLooping(), pos, rot, hints);
}

// The animation must be the one of node animIndex, because the hints are sized and remembered for
// that node's tracks.
bool PlayState::EvalBone(u32 animIndex, const Anim& anim, u32 boneIndex, Math::Vector3f& pos,
                         Math::Quatf& rot)
{
    KeyHint* hints = BoneHints(animIndex, boneIndex);
    return hints && anim.EvaluateBone(boneIndex, m_time, EvalLooping(), pos, rot, hints);
}

void PlayState::EvalCamera(u32 animIndex, u32 cameraIndex, Math::Vector3f& pos, Math::Quatf& rot)
{
    if (!CheckAnim(animIndex))
        return;
    PlayingAnim& anim = m_PlayingAnims[animIndex];
    dbAssert(cameraIndex < m_PlayingAnims[animIndex].cameraHints.size());
    if (cameraIndex >= anim.cameraHints.size())
        return;
    if (const Anim* pAnim = AnimNodeAccess::GetAnim(m_pMotion->GetAnimNode(s32(animIndex))))
        pAnim->EvaluateCamera(cameraIndex, m_time, EvalLooping(), pos, rot,
                              anim.cameraHints[cameraIndex].hints);
}

f32 PlayState::EvalControl(u32 animIndex, u32 controlIndex)
{
    if (!CheckAnim(animIndex))
        return 0.0f;
    PlayingAnim& anim = m_PlayingAnims[animIndex];
    dbAssert(controlIndex < m_PlayingAnims[animIndex].controlHints.size());
    if (controlIndex >= anim.controlHints.size())
        return 0.0f;
    const Anim* pAnim = AnimNodeAccess::GetAnim(m_pMotion->GetAnimNode(s32(animIndex)));
    return pAnim
               ? pAnim->EvaluateControl(controlIndex, m_time, EvalLooping(), anim.controlHints[controlIndex])
               : 0.0f;
}
