/*
 * Links nodes into a tree, works out their transforms, keeps their user properties and evaluates
 * their objects. World transforms are built by recursion: the controller gives the local part, the
 * parents are multiplied on, and a target then turns the result. User properties live in one text
 * of "key = value" lines, which getters and setters alike search through FindUserProp. Evaluation
 * walks from the base object up through the modifiers and leaves its result in m_worldState.
 */
#include "max/INode.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Turns the frame so that -z looks from eye to target, y staying as close to world z as it can.
Matrix3 LookAt(const Matrix3& tm, const Point3& target)
{
    const Point3 eye = tm.GetTrans();
    const Point3 dir = (target - eye).Normalize();
    if (dir.LengthSquared() == 0.0f)
        return tm;
    const Point3 z = -dir;
    Point3 up(0.0f, 0.0f, 1.0f);
    // Looking almost straight up or down, z and world z are nearly parallel and their cross
    // product vanishes, so world y takes over. From (0, 0, 100) towards the origin, z is (0, 0,
    // 1), x becomes (1, 0, 0) and y (0, 1, 0).
    if (std::abs(z % up) > 0.9999f)
        up = Point3(0.0f, 1.0f, 0.0f);
    const Point3 x = (up ^ z).Normalize();
    const Point3 y = z ^ x;
    // The row lengths of the old frame carry its scale over to the new one.
    return Matrix3(x * tm[0].Length(), y * tm[1].Length(), z * tm[2].Length(), eye);
}
} // namespace

INode::INode(Control* controller, bool isRoot) : m_isRoot(isRoot), m_controller(controller) {}

INode::~INode() = default;

INode* INode::GetChildNode(int i)
{
    return i >= 0 && i < int(m_children.size()) ? m_children[size_t(i)] : nullptr;
}

// Moves a node to the end of this node's children. With keepTM its world transform at time 0 is
// restored; otherwise it keeps its local transform and follows the new parent.
bool INode::AttachChild(INode* node, int keepTM)
{
    if (!node || node->m_isRoot)
        return false;
    // Starts at this node, so attaching a node to itself or to one of its descendants is refused;
    // a cycle would make GetNodeTM recurse without end.
    for (INode* p = this; p; p = p->m_parent)
        if (p == node)
            return false;
    // Taken before the links change, because GetNodeTM goes through the current parent.
    const Matrix3 world = node->GetNodeTM(0);
    if (node->m_parent)
    {
        // Nodes are usually moved right after they were made, from the end of the list.
        auto& siblings = node->m_parent->m_children;
        // base() of a reverse iterator points one past the element found, hence the - 1. This
        // relies on the node being in its parent's list whenever m_parent is set.
        siblings.erase(std::find(siblings.rbegin(), siblings.rend(), node).base() - 1);
    }
    node->m_parent = this;
    m_children.push_back(node);
    if (keepTM)
        node->SetNodeTM(0, world);
    return true;
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid)
{
    // The interval covers just the time asked for, so a result is not to be reused at another
    // time.
    if (valid)
        *valid = Interval(t, t);
    if (m_isRoot)
        return Matrix3();
    Matrix3 tm = m_controller ? m_controller->GetLocalTM(t) : Matrix3();
    if (m_parent)
        tm *= m_parent->GetNodeTM(t);
    // A target that depends on this node's own orientation would never settle; it is ignored.
    if (m_target && !m_inLookAt)
    {
        m_inLookAt = true;
        tm = LookAt(tm, m_target->GetNodeTM(t).GetTrans());
        m_inLookAt = false;
    }
    return tm;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm)
{
    if (m_isRoot || !m_controller)
        return;
    const Matrix3 parent = m_parent ? m_parent->GetNodeTM(t) : Matrix3();
    // The world transform is local * parent, so the local one is tm * Inverse(parent).
    m_controller->SetLocalTM(tm * Inverse(parent));
}

// The offset applies to the object before the node's transform. Children build on GetNodeTM and so
// do not inherit it.
Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid)
{
    Matrix3 offset = ScaleMatrix(m_offsetScale);
    offset *= QuatToMatrix(m_offsetRot);
    offset.Translate(m_offsetPos);
    return offset * GetNodeTM(t, valid);
}

BOOL INode::GetTargetTM(TimeValue t, Matrix3& tm)
{
    if (!m_target)
        return FALSE;
    tm = m_target->GetNodeTM(t);
    return TRUE;
}

float INode::GetVisibility(TimeValue t, Interval* valid)
{
    if (valid)
        *valid = Interval(t, t);
    return m_visibility.Value(t);
}

// Finds the first line whose key matches, ignoring case and surrounding blanks. The range from
// lineStart to lineEnd includes the line break: in "a = 1\r\nb = 2" the key b gives 7 and 12 with
// the value "2". A line without "=" is a key with an empty value.
bool INode::FindUserProp(const char* key, std::string* value, size_t* lineStart, size_t* lineEnd) const
{
    if (!key)
        return false;
    const std::string wanted = Trim(key);
    if (wanted.empty())
        return false;
    size_t pos = 0;
    while (pos < m_userProps.size())
    {
        size_t end = m_userProps.find('\n', pos);
        if (end == std::string::npos)
            end = m_userProps.size();
        else
            ++end;
        const std::string line = m_userProps.substr(pos, end - pos);
        const size_t eq = line.find('=');
        const std::string k = Trim(eq == std::string::npos ? line : line.substr(0, eq));
        if (k.size() == wanted.size() && strcasecmp(k.c_str(), wanted.c_str()) == 0)
        {
            // The first "=" splits the line, so "a = b=c" has the value "b=c".
            if (value)
                *value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
            if (lineStart)
                *lineStart = pos;
            if (lineEnd)
                *lineEnd = end;
            return true;
        }
        pos = end;
    }
    return false;
}

BOOL INode::UserPropExists(const char* key) const
{
    return FindUserProp(key, nullptr, nullptr, nullptr) ? TRUE : FALSE;
}

BOOL INode::GetUserPropString(const char* key, TSTR& value) const
{
    std::string v;
    if (!FindUserProp(key, &v, nullptr, nullptr))
        return FALSE;
    value = v;
    return TRUE;
}

BOOL INode::GetUserPropInt(const char* key, int& value) const
{
    std::string v;
    if (!FindUserProp(key, &v, nullptr, nullptr) || v.empty())
        return FALSE;
    errno = 0;
    char* end = nullptr;
    const long l = std::strtol(v.c_str(), &end, 10);
    // The whole text has to be a number, so "12abc" is refused. errno reports what overflows long;
    // the comparisons refuse what fits long but not int, such as 3000000000 where long has 64
    // bits.
    if (errno != 0 || end == v.c_str() || *end != '\0' || l < -2147483647L - 1 || l > 2147483647L)
        return FALSE;
    value = int(l);
    return TRUE;
}

BOOL INode::GetUserPropFloat(const char* key, float& value) const
{
    std::string v;
    if (!FindUserProp(key, &v, nullptr, nullptr) || v.empty())
        return FALSE;
    float f = 0.0f;
    // from_chars reads the number the same way whatever locale the process runs in.
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), f);
    // The whole text has to be used, so "1.5f" is refused. from_chars takes no leading plus sign
    // either, though the integer getter does.
    if (error != std::errc() || end != v.data() + v.size())
        return FALSE;
    value = f;
    return TRUE;
}

// Takes "true" and "false" in either case, then integers: "2" gives TRUE, while "yes" fails and
// leaves value alone.
BOOL INode::GetUserPropBool(const char* key, BOOL& value) const
{
    std::string v;
    if (!FindUserProp(key, &v, nullptr, nullptr))
        return FALSE;
    if (strcasecmp(v.c_str(), "true") == 0)
        value = TRUE;
    else if (strcasecmp(v.c_str(), "false") == 0)
        value = FALSE;
    else
    {
        int i = 0;
        if (!GetUserPropInt(key, i))
            return FALSE;
        value = i != 0 ? TRUE : FALSE;
    }
    return TRUE;
}

void INode::SetUserPropString(const char* key, const char* value)
{
    if (!key || Trim(key).empty())
        return;
    const std::string line = Trim(key) + " = " + (value ? value : "") + "\r\n";
    size_t start = 0, end = 0;
    if (FindUserProp(key, nullptr, &start, &end))
    {
        // The range includes the old line break and the new line brings its own, so the
        // neighbouring lines stay apart.
        m_userProps.replace(start, end - start, line);
        return;
    }
    // Closes an unfinished last line first; otherwise the new key would become part of that line's
    // value.
    if (!m_userProps.empty() && m_userProps.back() != '\n')
        m_userProps += "\r\n";
    m_userProps += line;
}

void INode::SetUserPropInt(const char* key, int value)
{
    SetUserPropString(key, std::to_string(value).c_str());
}

void INode::SetUserPropFloat(const char* key, float value)
{
    char text[64];
    // Nine significant digits are enough to tell neighbouring floats apart: 0.1f is written as
    // 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", double(value));
    SetUserPropString(key, text);
}

void INode::SetUserPropBool(const char* key, BOOL value)
{
    SetUserPropString(key, value ? "true" : "false");
}

// Evaluates what lies beneath first, then applies the modifiers from the last index down to 0, so
// modifier 0 sees the work of the others. References are followed to their source, and a null
// object gives an empty state.
ObjectState INode::Evaluate(Object* obj, TimeValue t)
{
    if (!obj)
        return ObjectState();
    const SClass_ID super = obj->SuperClassID();
    if (super == SuperClass::DerivedObject)
    {
        auto* derived = static_cast<IDerivedObject*>(obj);
        ObjectState os = Evaluate(derived->GetObjRef(), t);
        for (int i = derived->NumModifiers() - 1; i >= 0; --i)
            if (Modifier* mod = derived->GetModifier(i))
                mod->ModifyObject(t, os, this);
        return os;
    }
    if (super == SuperClass::System && obj->ClassID() == ClassIDs::XRefObject)
        return Evaluate(static_cast<XRefObject*>(obj)->GetSourceObject(), t);
    return ObjectState(obj);
}

// The reference is to m_worldState, so the next evaluation of this node changes what the caller
// sees through it.
const ObjectState& INode::EvalWorldState(TimeValue t, BOOL evalHidden)
{
    (void)evalHidden;
    // The node's copy is kept and refilled: a render mesh handed out from it stays valid across
    // evaluations, as plug-ins test a node again while they hold its mesh.
    m_worldState = Evaluate(m_object, t);
    return m_worldState;
}

// Gives an editable mesh apart from the scene's own, and null for other objects. The first call in
// an evaluation copies the mesh and points os at the copy; a later one finds os there already and
// keeps the changes made so far.
TriObject* INode::WorldStateCopy(ObjectState& os)
{
    if (!os.obj || os.obj->SuperClassID() != SuperClass::GeomObject ||
        os.obj->ClassID() != ClassIDs::EditableMesh)
        return nullptr;
    auto* tri = static_cast<TriObject*>(os.obj);
    if (tri != m_evalCopy.get())
    {
        // Allocated once and refilled afterwards, so the copy's address stays the same.
        if (!m_evalCopy)
            m_evalCopy = std::make_unique<TriObject>();
        m_evalCopy->mesh = tri->mesh;
        os.obj = m_evalCopy.get();
    }
    return m_evalCopy.get();
}
