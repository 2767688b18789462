/*
 * Keeps a list of camera inputs sorted by priority and walks it once per frame to produce a single
 * camera. Update first picks the highest active exclusive input, then updates every input in
 * order, letting pre-blend inputs adjust that exclusive one, copying its camera, and letting
 * post-blend inputs adjust the copy. Priority therefore decides the order of the stages as well as
 * which exclusive input wins. Create must come before Instance is used, and Destroy deletes the
 * manager with its inputs.
 */
#include "anim/CameraManager.h"

#include "core/Debug.h"

#include <algorithm>

namespace ra
{
CameraManager* CameraManager::s_pSingleton = nullptr;

// ---- CameraInput

CameraManager::CameraInput::CameraInput(const char* name, s32 type, bool active)
    : m_type(type), m_active(active)
{
    dbAssert(name);
    m_name = name ? ra::MakeName(name) : ra::Name::INVALID;
}

CameraManager::CameraInput::CameraInput(const ra::Name& name, s32 type, bool active)
    : m_name(name), m_type(type), m_active(active)
{
}

void CameraManager::CameraInput::AddAdditive(const ra::Name& additiveName, f32 amount)
{
    dbAssert(m_type == Type_Exclusive);
    dbAssert(additiveName != ra::Name::INVALID);
    dbAssert(amount >= 0.0f);
    dbAssert(amount <= 1.0f);
    // Replacing an existing entry keeps names unique, so the first match found by
    // GetAdditiveAmount is the only one.
    for (Additive& additive : m_additives)
        if (additive.additiveName == additiveName)
        {
            additive.amount = amount;
            return;
        }
    m_additives.push_back({additiveName, amount});
}

f32 CameraManager::CameraInput::GetAdditiveAmount(const ra::Name& additiveName) const
{
    dbAssert(m_type == Type_Exclusive);
    dbAssert(additiveName != ra::Name::INVALID);
    for (const Additive& additive : m_additives)
        if (additive.additiveName == additiveName)
            return additive.amount;
    return 0.0f;
}

void CameraManager::CameraInput::ReservedSlot4()
{
    dbBreak();
}

void CameraManager::CameraInput::ReservedSlot5()
{
    dbBreak();
}

void CameraManager::CameraInput::ApplyPreBlend(CameraInput&, f32)
{
    dbAssert(m_type == Type_PreBlend);
    dbBreak();
}

void CameraManager::CameraInput::ApplyPostBlend(Camera&, f32)
{
    dbAssert(m_type == Type_PostBlend);
    dbBreak();
}

// ---- CameraManager

void CameraManager::Create()
{
    dbAssert(s_pSingleton == NULL);
    if (!s_pSingleton)
        s_pSingleton = new CameraManager;
}

CameraManager* CameraManager::Instance()
{
    dbAssert(s_pSingleton);
    return s_pSingleton;
}

void CameraManager::Destroy()
{
    dbAssert(s_pSingleton);
    delete s_pSingleton;
    // Resetting the pointer makes Exists report false and lets Create build a new manager.
    s_pSingleton = nullptr;
}

CameraManager::~CameraManager()
{
    for (InputEntry& entry : m_cameras)
        delete entry.input;
}

void CameraManager::AddCamera(CameraInput* pCamInput, s32 priority)
{
    dbAssert(pCamInput);
    if (!pCamInput)
        return;
    // clang-format off
    dbAssert(FindCamera( pCamInput->GetName() ) == NULL);
    // clang-format on
    m_cameras.push_back({pCamInput, priority});
    // FindActiveExclusive and Update rely on this order. Inputs of equal priority have no
    // guaranteed order among themselves, because std::sort is not stable.
    std::sort(m_cameras.begin(), m_cameras.end(),
              [](const InputEntry& a, const InputEntry& b) { return a.priority > b.priority; });
}

bool CameraManager::RemoveCamera(CameraInput* pCamInput)
{
    dbAssert(pCamInput);
    auto found = std::find_if(m_cameras.begin(), m_cameras.end(),
                              [pCamInput](const InputEntry& e) { return e.input == pCamInput; });
    if (found == m_cameras.end())
    {
        dbBreak();
        return false;
    }
    // The caller's pointer is dead after this. Erasing keeps the remaining entries in order, so no
    // new sort is needed.
    delete found->input;
    m_cameras.erase(found);
    return true;
}

CameraManager::CameraInput* CameraManager::FindCamera(const ra::Name& name) const
{
    dbAssert(name != ra::Name::INVALID);
    for (const InputEntry& entry : m_cameras)
        if (entry.input->GetName() == name)
            return entry.input;
    return nullptr;
}

CameraManager::CameraInput* CameraManager::FindActiveExclusive() const
{
    for (const InputEntry& entry : m_cameras)
        if (entry.input->IsActive() && entry.input->GetType() == CameraInput::Type_Exclusive)
            return entry.input;
    return nullptr;
}

void CameraManager::Update(f32 elapsedSeconds)
{
    dbAssert(m_cameras.size() > 0);
    // Chosen before the loop because pre-blend inputs run ahead of the point where the exclusive
    // camera is copied.
    CameraInput* pPreBlendCamera = FindActiveExclusive();
    dbAssert(pPreBlendCamera);
    CameraInput* pPostBlendCamera = nullptr;
    for (const InputEntry& entry : m_cameras)
    {
        CameraInput* input = entry.input;
        // Runs before the active check, so an input that switches itself on or off here is treated
        // accordingly in the same frame. It must not add or remove inputs, which would invalidate
        // the loop over the list.
        input->Update(elapsedSeconds);
        if (!input->IsActive())
            continue;
        switch (input->GetType())
        {
        case CameraInput::Type_Exclusive:
            // Only the first active exclusive input is copied; lower ones are still updated. If
            // there is none, m_camera keeps its previous contents.
            if (!pPostBlendCamera)
            {
                m_camera = input->GetCamera();
                pPostBlendCamera = input;
            }
            break;
        case CameraInput::Type_PreBlend:
        {
            if (!pPreBlendCamera)
                break;
            const f32 amount = pPreBlendCamera->GetAdditiveAmount(input->GetName());
            // Takes effect on this frame's camera only if the pre-blend input sorts above the
            // exclusive one, as with priorities 30 and 20; below it, the copy has already been
            // made.
            if (amount > 0.0f)
                input->ApplyPreBlend(*pPreBlendCamera, amount);
            break;
        }
        case CameraInput::Type_PostBlend:
        {
            // A post-blend input must sort below the exclusive one, for instance 10 against 20,
            // since before the copy there is nothing to adjust and it is skipped.
            dbAssert(pPostBlendCamera);
            if (!pPostBlendCamera)
                break;
            const f32 amount = pPostBlendCamera->GetAdditiveAmount(input->GetName());
            if (amount > 0.0f)
                input->ApplyPostBlend(m_camera, amount);
            break;
        }
        default:
            break;
        }
    }
    dbAssert(pPostBlendCamera);
}
} // namespace ra
