/*
 * Deforms a mesh by its bones. AddBone and Bind record where the bones and the mesh stood at
 * binding time, SetWeights on the context that Bind returns fills in the weights of each point,
 * and ModifyObject combines these with the bones' transforms at the asked time. Weights name bones
 * by their index in m_bones, while contexts are found by node. A node that was not bound has no
 * context, so ModifyObject leaves its state alone.
 */
#include "max/Skin.h"
#include "max/INode.h"

void* SkinModifier::GetInterface(u32 id)
{
    // ISkin is a second base and may sit at another address than the object, so the cast must come
    // before the pointer turns into void*.
    return id == I_SKIN ? static_cast<ISkin*>(this) : Modifier::GetInterface(id);
}

INode* SkinModifier::GetBone(int index)
{
    return index >= 0 && index < int(m_bones.size()) ? m_bones[size_t(index)].node : nullptr;
}

ISkinContextData* SkinModifier::GetContextInterface(INode* node)
{
    auto it = m_contexts.find(node);
    return it == m_contexts.end() ? nullptr : it->second.get();
}

bool SkinModifier::GetSkinInitTM(INode* node, Matrix3& tm)
{
    auto it = m_contexts.find(node);
    if (it == m_contexts.end())
        return false;
    tm = it->second->SkinTM();
    return true;
}

bool SkinModifier::GetBoneInitTM(INode* bone, Matrix3& tm)
{
    for (const Bone& b : m_bones)
        if (bone && b.node == bone)
        {
            tm = b.bindTM;
            return true;
        }
    return false;
}

int SkinModifier::AddBone(INode* bone, const Matrix3& bindTM)
{
    m_bones.push_back({bone, bindTM});
    return int(m_bones.size()) - 1;
}

Matrix3 SkinModifier::GetBoneBindTM(int index) const
{
    return index >= 0 && index < int(m_bones.size()) ? m_bones[size_t(index)].bindTM : Matrix3();
}

SkinModifier::Context& SkinModifier::Bind(INode* node, const Matrix3& skinTM, int pointCount)
{
    auto& slot = m_contexts[node];
    // Binding a node again destroys its earlier context, so references to that one end here. A
    // negative count gives a context without points.
    slot = std::make_unique<Context>(skinTM, pointCount > 0 ? pointCount : 0);
    return *slot;
}

void SkinModifier::ModifyObject(TimeValue t, ObjectState& os, INode* node)
{
    auto it = m_contexts.find(node);
    if (it == m_contexts.end() || !node)
        return;
    const Context& context = *it->second;
    TriObject* tri = node->WorldStateCopy(os);
    if (!tri)
        return;

    // Each bone moves a point from where the bone was at binding time to where it is at t.
    std::vector<Matrix3> moves(m_bones.size());
    // The inverse binding transform applies first: a bone bound at x = 10 and now at 15 takes a
    // point from 12 to 2, then to 17. Bones without a node keep an entry, so that weight indices
    // still match.
    for (size_t b = 0; b < m_bones.size(); ++b)
        moves[b] = m_bones[b].node ? Inverse(m_bones[b].bindTM) * m_bones[b].node->GetNodeTM(t) : Matrix3();
    const Matrix3 toObject = Inverse(node->GetObjectTM(t));

    Mesh& mesh = tri->mesh;
    for (int v = 0; v < mesh.numVerts; ++v)
    {
        const Point3 bound = mesh.verts[v] * context.SkinTM();
        Point3 world;
        float total = 0.0f;
        if (const std::vector<SkinWeight>* weights = context.Weights(v))
            for (const SkinWeight& w : *weights)
            {
                // Written as a negated test so that a NaN weight is skipped too.
                if (w.bone < 0 || w.bone >= int(moves.size()) || !(w.weight > 0.0f))
                    continue;
                world += (bound * moves[size_t(w.bone)]) * w.weight;
                // Only accepted weights count: 0.5 and 0.25 add up to 0.75, and the division makes
                // them 2/3 and 1/3.
                total += w.weight;
            }
        // Points without weights stay where they were bound; partial weights are normalised.
        world = total > 0.0f ? world / total : bound;
        mesh.verts[v] = world * toObject;
    }
}

int SkinModifier::Context::GetNumAssignedBones(int vertex)
{
    const std::vector<SkinWeight>* w = Weights(vertex);
    return w ? int(w->size()) : 0;
}

int SkinModifier::Context::GetAssignedBone(int vertex, int k)
{
    const std::vector<SkinWeight>* w = Weights(vertex);
    return w && k >= 0 && k < int(w->size()) ? (*w)[size_t(k)].bone : -1;
}

float SkinModifier::Context::GetBoneWeight(int vertex, int k)
{
    const std::vector<SkinWeight>* w = Weights(vertex);
    return w && k >= 0 && k < int(w->size()) ? (*w)[size_t(k)].weight : 0.0f;
}

void SkinModifier::Context::SetWeights(int vertex, std::vector<SkinWeight> weights)
{
    // The point count is fixed by Bind; weights for a vertex outside it are dropped.
    if (vertex >= 0 && vertex < int(m_points.size()))
        m_points[size_t(vertex)] = std::move(weights);
}

const std::vector<SkinWeight>* SkinModifier::Context::Weights(int vertex) const
{
    return vertex >= 0 && vertex < int(m_points.size()) ? &m_points[size_t(vertex)] : nullptr;
}
