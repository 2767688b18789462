// The manager's two per-frame passes: Update advances the live objects (throttling the ones that
// cannot be seen) and removes the finished; Display draws the visible ones in batches by type.
#include "core/Debug.h"
#include "core/Profile.h"
#include "fx/FXManagerImpl.h"
#include "math/Camera.h"
#include "math/Intersection3D.h"
#include "renderer/Interface.h"

#include <algorithm>

// Cuts a long frame into steps of at most 0.2 seconds, so that a slow frame does not move effects
// in one large jump: 0.5 seconds runs as 0.2, 0.2 and about 0.1.
void FXManager::Update(float elapsedSeconds)
{
    PROFILE_SCOPE("FXManager::Update");
    // The negated test also turns away a NaN, which would pass a plain check for less than zero.
    if (!(elapsedSeconds >= 0.0f))
    {
        dbWarningf(
            "FX -- FX manager was passed a negative elapsed time! Possibly bad hardware (QPC)? Ignoring "
            "update. Value: %f\n",
            double(elapsedSeconds));
        return;
    }
    m_pimpl->limitReported = false; // a new frame may report the object limit again
    if (elapsedSeconds > m_pimpl->maxElapsed)
        elapsedSeconds = m_pimpl->maxElapsed;
    // Counted: taking a step from a float of 2^22 or more leaves it as it was.
    constexpr float k_Step = 0.2f;
    u32 steps = 0;
    while (elapsedSeconds > k_Step && steps < k_MaxUpdateSteps)
    {
        UpdateStep(k_Step);
        elapsedSeconds = float(elapsedSeconds - k_Step);
        ++steps;
    }
    // This last step runs even when the elapsed time is zero, so dead objects are still collected
    // then. If the step limit ended the loop, the time beyond this one step is dropped.
    UpdateStep(std::min(elapsedSeconds, k_Step));
}

// Runs one step in three stages: choose who is due, advance them, then remove the finished.
// Removal comes last because UpdateDynamics adds to deadList.
void FXManager::UpdateStep(float step)
{
    BuildUpdateList(step);
    // Both counts are taken before the pass, so they leave out objects created or finished during
    // this step.
    m_pimpl->Count(Impl::STAT_UPDATED, u32(m_pimpl->m_updateList.size()));
    m_pimpl->Count(Impl::STAT_DEAD, u32(m_pimpl->deadList.size()));
    auto& cache = m_pimpl->m_cachevector;
    while (!m_pimpl->m_updateList.empty())
    {
        // UpdateDynamics empties the list, so the loop goes on only if the cache grew. With 10
        // entries before and 12 after, entries 10 and 11 are queued, and whatever they create goes
        // round again. This relies on new entries being added at the end.
        const size_t before = cache.size();
        UpdateDynamics();
        if (cache.size() > before)
        {
            // Objects created during the pass are advanced in this frame by the time they were
            // created with.
            dbAssert(m_pimpl->m_updateList.empty());
            for (size_t i = before; i < cache.size(); ++i)
            {
                Impl::CacheEntry& entry = cache[i];
                m_pimpl->m_updateList.push_back({entry.hObject, entry.dynamics, entry.elapsed});
                if (m_pimpl->logger)
                    m_pimpl->logger->Record(GetObject(entry.hObject), entry.elapsed);
                // The time has just been handed to the update list; leaving it here would count it
                // again in the next step.
                entry.elapsed = 0.0f;
                entry.flags &= u8(~Impl::FLAG_UPDATE_NOW);
            }
        }
    }
    RemoveDead();
}

// Walks from the object up through its parents and fails at the first one with no type or with a
// type outside the detail range. checkAncestorsAlive decides what a parent that no longer exists
// means: true makes the chain fail, false lets it pass. A handle that finds no object at the start
// passes either way.
bool FXManager::TypeChainInDetailRange(const FXHandle& h, bool checkAncestorsAlive) const
{
    Object* object = GetObject(h);
    while (object)
    {
        if (!object->GetType() || !object->GetType()->IsInDetailRange())
            return false;
        const FXHandle parent = object->GetParent();
        if (parent == InvalidHandle)
            return true;
        object = GetObject(parent);
        if (!object && checkAncestorsAlive)
            return false;
    }
    return true;
}

void FXManager::BuildUpdateList(float elapsedSeconds)
{
    PROFILE_SCOPE("UpdateList");
    auto& updateList = m_pimpl->m_updateList;
    auto& deadList = m_pimpl->deadList;
    dbAssert(elapsedSeconds >= 0.0f);
    dbAssert(updateList.empty());
    dbAssert(deadList.empty());
    auto& cache = m_pimpl->m_cachevector;
    // Limits how many unseen objects may catch up in one step, to spread their cost: 80 entries
    // allow 11. The added 1 lets a small cache make progress too.
    const u32 allowance = u32(cache.size()) / 8 + 1;
    u32 admitted = 0;
    for (Impl::CacheEntry& entry : cache)
    {
        if (entry.flags & Impl::FLAG_DEAD)
        {
            // Entries flagged earlier are queued again in each step, because RemoveDead leaves an
            // object in place while it still has children.
            deadList.push_back(entry.hObject);
            continue;
        }
        if (m_pimpl->detailCulling && !TypeChainInDetailRange(entry.hObject, true))
        {
            deadList.push_back(entry.hObject);
            continue;
        }
        // Time builds up for skipped entries as well, so an unseen object later receives its whole
        // wait in one update.
        entry.elapsed += elapsedSeconds;
        // FLAG_IN_VIEW comes from the last Display, so this reflects the previous drawing and not
        // the present camera.
        const bool inView = (entry.flags & Impl::FLAG_VISIBLE) && (entry.flags & Impl::FLAG_IN_VIEW);
        if (!inView && !(entry.flags & Impl::FLAG_UPDATE_NOW))
        {
            // An unseen object waits until it has gathered a full second and there is room in the
            // allowance. One turned away keeps its time and tries again in the next step.
            // FLAG_UPDATE_NOW skips both conditions and uses none of the allowance.
            if (entry.elapsed < 1.0f || admitted >= allowance)
                continue;
            ++admitted;
        }
        // An object in view advances by this step alone, and the time it gathered unseen is
        // dropped by the reset below. After 0.6 seconds out of view, a step of 0.05 moves it by
        // 0.05, so it does not jump on screen.
        const float time = inView ? elapsedSeconds : entry.elapsed;
        updateList.push_back({entry.hObject, entry.dynamics, time});
        if (m_pimpl->logger)
            m_pimpl->logger->Record(GetObject(entry.hObject), time);
        entry.flags &= u8(~Impl::FLAG_UPDATE_NOW);
        entry.elapsed = 0.0f;
    }
}

void FXManager::UpdateDynamics()
{
    PROFILE_SCOPE("UpdateDynamics");
    auto& updateList = m_pimpl->m_updateList;
    for (size_t i = 0; i < updateList.size(); ++i)
    {
        const Impl::UpdateEntry item = updateList[i];
        // An earlier item in this pass may have led to this object's removal, so the handle is
        // looked up again for each item.
        Object* object = GetObject(item.handle);
        if (!object)
            continue;
        if (item.dynamics)
        {
            bool kill = false;
            // Only a true result has an effect: it stops the object, and kill then adds Kill.
            // Setting kill while returning false does nothing. The object is still updated below,
            // so neither call may free it at once.
            if (item.dynamics->Step(*object, item.time, kill))
            {
                object->Stop();
                if (kill)
                    object->Kill();
            }
        }
        const bool finished = object->Update(item.time);
        // The kind's update may have created objects: look the entry up afresh.
        FXObjectHead* head = FXHandle2HeadUnchecked(item.handle, m_pimpl->m_memory);
        // A reference taken before Update would dangle if a new object made the vector reallocate.
        Impl::CacheEntry& entry = m_pimpl->m_cachevector[head->cacheId];
        if (finished)
        {
            entry.flags |= Impl::FLAG_DEAD;
            m_pimpl->deadList.push_back(item.handle);
        }
        else
        {
            const float radius = object->GetCullRadius();
            dbAssert(radius >= 0.0f);
            // Display tests this sphere against the frustum, so it is refreshed once the object
            // has moved.
            entry.bounds.SetCentre(object->GetTransform().GetTranslation());
            entry.bounds.SetRadius(radius >= 0.0f ? radius : 0.0f);
        }
    }
    updateList.clear();
}

void FXManager::RemoveDead()
{
    auto& deadList = m_pimpl->deadList;
    for (const FXHandle& h : deadList)
    {
        // The checked lookup skips a handle whose object has already gone, for instance when it
        // was queued twice. A parent with children stays until a later step finds it childless.
        FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory);
        if (head && head->children.empty())
            DestroyObject(h);
    }
    deadList.clear();
}

namespace
{
// Puts entries of one type next to each other, so that Display needs one BeginRender and EndRender
// for each run, with older objects first inside it. It is a valid ordering only if the sort orders
// are all zero or all nonzero. Mixed, it can form a circle: A with order 1 precedes B with order
// 2, while by address B precedes C with order 0 and C precedes A. Display therefore sorts the two
// groups separately.
bool RenderBefore(const FXManager::Impl::RenderEntry& a, const FXManager::Impl::RenderEntry& b)
{
    const int sa = a.type->GetSortOrder();
    const int sb = b.type->GetSortOrder();
    if (sa != 0 && sb != 0 && sa != sb)
        return sa < sb;
    // std::less is used because a plain < on unrelated pointers has no guaranteed order.
    if (a.type != b.type)
        return std::less<const FXManager::Type*>()(a.type, b.type);
    return a.created < b.created;
}

float Mean3(const float (&c)[4])
{
    // The fourth channel is left out of the mean: 0.9, 0.6 and 0.3 give 0.6.
    return (c[0] + c[1] + c[2]) / 3.0f;
}
} // namespace

void FXManager::Display(const Frustumf* frustum, const Camera* camera, int a, float b, float c,
                        bool showFactionEffects)
{
    PROFILE_SCOPE("FXManager::Display");
    dbAssert(camera);
    auto& renderList = m_pimpl->renderList;
    auto& cache = m_pimpl->m_cachevector;
    {
        PROFILE_SCOPE("RenderBuildList");
        dbAssert(renderList.empty());
        m_pimpl->stats[Impl::STAT_DISPLAY] = 0;
        for (Impl::CacheEntry& entry : cache)
        {
            if (entry.flags & Impl::FLAG_DEAD)
                continue;
            // Without a frustum everything counts as inside.
            const bool inside = !frustum || Intersection::TestFrustumSphere(*frustum, entry.bounds);
            // Such an entry is not drawn, but its in-view flag is still kept up to date, because
            // BuildUpdateList uses it to choose between full and throttled updates.
            if (entry.flags & Impl::FLAG_NOT_RENDERED)
            {
                entry.flags =
                    inside ? u8(entry.flags | Impl::FLAG_IN_VIEW) : u8(entry.flags & ~Impl::FLAG_IN_VIEW);
                continue;
            }
            // Cleared before the tests, so that an entry dropped by one of them is throttled as
            // unseen in the next Update.
            entry.flags &= u8(~Impl::FLAG_IN_VIEW);
            if (!(entry.flags & Impl::FLAG_VISIBLE) || !inside)
                continue;
            if (m_pimpl->detailCulling && !TypeChainInDetailRange(entry.hObject, true))
                continue;
            renderList.push_back({entry.hObject, nullptr, 0.0f, 1.0f});
            entry.flags |= Impl::FLAG_IN_VIEW;
        }
    }
    m_pimpl->Count(Impl::STAT_RENDERED, u32(renderList.size()));
    // Leaves before the light and fog are touched, so there is nothing to restore.
    if (renderList.empty())
        return;

    // Static so that their storage is reused from frame to frame. They are shared by all calls, so
    // Display must not run on two threads at once.
    static std::vector<Impl::RenderEntry> s_sortOrderRenderList;
    static std::vector<Impl::RenderEntry> s_nonSortOrderRenderList;
    s_sortOrderRenderList.clear();
    s_nonSortOrderRenderList.clear();
    for (Impl::RenderEntry& ri : renderList)
    {
        FXObjectHead* head = FXHandle2HeadUnchecked(ri.handle, m_pimpl->m_memory);
        dbAssert(head);
        dbAssert(head->ObjectPtr<Object>());
        ri.type = head->ObjectPtr<Object>()->GetType();
        dbAssert(ri.type);
        ri.created = head->created;
        (ri.type->GetSortOrder() != 0 ? s_sortOrderRenderList : s_nonSortOrderRenderList).push_back(ri);
    }
    std::stable_sort(s_sortOrderRenderList.begin(), s_sortOrderRenderList.end(), RenderBefore);
    std::stable_sort(s_nonSortOrderRenderList.begin(), s_nonSortOrderRenderList.end(), RenderBefore);
    dbAssert(s_nonSortOrderRenderList.size() + s_sortOrderRenderList.size() == renderList.size());
    // Types with a sort order are drawn before those without one, even when the order is negative.
    renderList.assign(s_sortOrderRenderList.begin(), s_sortOrderRenderList.end());
    renderList.insert(renderList.end(), s_nonSortOrderRenderList.begin(), s_nonSortOrderRenderList.end());

    // Simplified lighting for effects, only where there is a device to light.
    const bool haveDevice = sp::Interface::GetDevice() != nullptr;
    bool fogWasOn = false;
    sp::Light savedLight;
    float savedAmbient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (haveDevice)
    {
        fogWasOn = sp::Interface::GetFogEnable();
        if (fogWasOn)
            sp::Interface::SetFogEnable(false);
        sp::Interface::GetLight(0, savedLight);
        sp::Light grey = savedLight;
        const float mean = Mean3(savedLight.colour);
        for (float& channel : grey.colour)
            channel = mean;
        sp::Interface::SetLight(0, grey);
        const float(&ambient)[4] = sp::Interface::GetAmbientColour();
        // The getter hands out a reference, so the values are copied before SetAmbientColour can
        // change what it refers to.
        for (int i = 0; i < 4; ++i)
            savedAmbient[i] = ambient[i];
        const float ambientMean = Mean3(savedAmbient);
        const float flat[4] = {ambientMean, ambientMean, ambientMean, ambientMean};
        sp::Interface::SetAmbientColour(flat);
    }

    {
        PROFILE_SCOPE("RenderAll");
        Type* current = nullptr;
        VarMulti faction;
        for (const Impl::RenderEntry& ri : renderList)
        {
            if (ri.type != current)
            {
                // The batch of the previous type has to be closed before the next one opens; the
                // last batch is closed after the loop.
                if (current)
                    current->EndRender(camera, a, b, c);
                ri.type->BeginRender();
                current = ri.type;
            }
            bool factionOnly = false;
            // This test comes after BeginRender, so a type whose objects are all hidden here still
            // gets its matching pair of calls.
            if (ri.type->GetValue("Vesper_Kin", faction) && faction.Get(factionOnly) && factionOnly &&
                !showFactionEffects)
                continue;
            FXObjectHead* head = FXHandle2HeadUnchecked(ri.handle, m_pimpl->m_memory);
            head->ObjectPtr<Object>()->Render(ri.value);
        }
        if (current)
            current->EndRender(camera, a, b, c);
    }

    // BuildList asserts on entry that this list is empty, so it must not carry over to the next
    // frame.
    renderList.clear();
    if (haveDevice)
    {
        sp::Interface::SetLight(0, savedLight);
        sp::Interface::SetAmbientColour(savedAmbient);
        if (fogWasOn)
            sp::Interface::SetFogEnable(true);
    }
}
