/*
 * Holds a host's scene together and answers for its time settings and file properties. Nodes are
 * owned in one list and whatever Create makes in another; a reset clears both, then puts in a
 * fresh root. The typed property helpers go through AddNamedProperty into AddProperty, which
 * copies strings and points the stored record at its own copies. One host at a time is the core
 * interface, and the free frame-setting functions forward to it.
 */
#include "max/Interface.h"
#include "core/DebugOutput.h"
#include "core/StlExString.h"
#include "max/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string>

namespace
{
Interface* s_core = nullptr;
DebugPrintSink s_debugSink = nullptr;
void* s_debugContext = nullptr;

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Widen(const char* text)
{
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s)
    {
        u32 c = *s++;
        int more = 0;
        // The lead byte gives the number of continuation bytes and is masked down to its payload
        // bits; -1 marks a stray continuation byte or a lead of 0xF8 and above.
        if (c >= 0xF0 && c < 0xF8)
            more = 3, c &= 0x07;
        else if (c >= 0xE0)
            more = c < 0xF0 ? 2 : -1, c &= 0x0F;
        else if (c >= 0xC0)
            more = 1, c &= 0x1F;
        else if (c >= 0x80)
            more = -1;
        if (more < 0)
        {
            out += u'\xFFFD';
            continue;
        }
        bool ok = true;
        for (int i = 0; i < more; ++i)
        {
            // The terminating zero is no continuation byte, so a sequence cut short by the end of
            // the text stops here. The byte that did not fit is not consumed and is decoded next
            // as a start of its own.
            if ((*s & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            out += u'\xFFFD';
        else if (c >= 0x10000)
        {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            out += char16_t(c);
    }
    return out;
}

// Folds only A to Z, so other letters must match exactly. The final comparison is true only when
// both names end together.
bool SameName(const char16_t* a, const char16_t* b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
}
} // namespace

Interface::Interface()
{
    m_mainWindow = HostUI::CreateMainWindow(this);
    ResetScene();
    if (!s_core)
        s_core = this;
}

Interface::~Interface()
{
    // No earlier host takes over here: the core interface stays null until MakeCurrent is called
    // or another host is made.
    if (s_core == this)
        s_core = nullptr;
    HostUI::DestroyMainWindow(m_mainWindow);
}

void Interface::MakeCurrent()
{
    s_core = this;
}

INode* Interface::NewNode(bool isRoot)
{
    // The root has no transform controller, so GetTMController gives null for it.
    Control* controller = isRoot ? nullptr : Create<PRSControl>();
    m_nodes.push_back(std::unique_ptr<INode>(new INode(controller, isRoot)));
    return m_nodes.back().get();
}

INode* Interface::CreateObjectNode(Object* obj, const char* name)
{
    INode* node = NewNode(false);
    node->SetObjectRef(obj);
    if (name)
        node->SetName(name);
    m_root->AttachChild(node, 0);
    return node;
}

INode* Interface::GetINodeByName(const char* name)
{
    if (!name)
        return nullptr;
    std::vector<INode*> stack{m_root};
    while (!stack.empty())
    {
        INode* n = stack.back();
        stack.pop_back();
        if (!n->IsRootNode() && std::string(n->GetName()) == name)
            return n;
        // Pushed last to first, so that the first child is popped next and its whole subtree is
        // searched before its siblings.
        for (int i = n->NumberOfChildren() - 1; i >= 0; --i)
            stack.push_back(n->GetChildNode(i));
    }
    return nullptr;
}

void Interface::ResetScene()
{
    // Nodes go before the objects, controllers and materials they point at. Pointers to any of
    // these kept by callers are dangling afterwards.
    m_nodes.clear();
    m_owned.clear();
    m_properties.clear();
    m_root = NewNode(true);
    m_root->SetName("Scene Root");
    m_frameRate = 30;
    m_ticksPerFrame = 160;
    m_animRange = Interval(0, 100 * m_ticksPerFrame);
    m_filePath.clear();
}

void Interface::SetFrameRate(int fps)
{
    if (fps < 1)
        fps = 1;
    m_frameRate = fps;
    // 24 fps gives 200 ticks, 29 fps gives 165.5 and so 166. Above 9600 fps the quotient rounds to
    // 0 and is raised to 1. The animation range is in ticks and is not rescaled.
    m_ticksPerFrame = std::max(1, int(std::lround(double(TIME_TICKSPERSEC) / fps)));
}

void Interface::SetTicksPerFrame(int ticks)
{
    m_ticksPerFrame = std::max(1, ticks);
    m_frameRate = std::max(1, int(std::lround(double(TIME_TICKSPERSEC) / m_ticksPerFrame)));
}

int Interface::GetNumProperties(int propertySet) const
{
    return propertySet == PROPSET_USERDEFINED ? int(m_properties.size()) : 0;
}

int Interface::FindProperty(int propertySet, const PROPSPEC* propertySpec) const
{
    if (propertySet != PROPSET_USERDEFINED || !propertySpec)
        return -1;
    for (size_t i = 0; i < m_properties.size(); ++i)
    {
        const PROPSPEC& s = m_properties[i].propertySpec;
        if (s.ulKind != propertySpec->ulKind)
            continue;
        // Ids and names never match each other, as the kinds were compared first. A null name
        // finds nothing.
        if (s.ulKind == PRSPEC_PROPID ? s.propid == propertySpec->propid
                                      : propertySpec->lpwstr && SameName(s.lpwstr, propertySpec->lpwstr))
            return int(i);
    }
    return -1;
}

const PROPSPEC* Interface::GetPropertySpec(int propertySet, int index) const
{
    if (index < 0 || index >= GetNumProperties(propertySet))
        return nullptr;
    return &m_properties[size_t(index)].propertySpec;
}

const PROPVARIANT* Interface::GetPropertyVariant(int propertySet, int index) const
{
    if (index < 0 || index >= GetNumProperties(propertySet))
        return nullptr;
    return &m_properties[size_t(index)].value;
}

void Interface::Rebind(Property& p)
{
    // The record's pointers must refer to its own strings, so this has to run after either string
    // changes. A short string may keep its characters inside the Property itself, so the record
    // must also stay where it is; the deque does not move elements when one is appended.
    if (p.propertySpec.ulKind == PRSPEC_LPWSTR)
        p.propertySpec.lpwstr = p.name.c_str();
    if (p.value.vt == VT_LPWSTR)
        p.value.pwszVal = p.text.c_str();
}

bool Interface::AddProperty(int propertySet, const PROPSPEC* propertySpec, const PROPVARIANT* value)
{
    if (propertySet != PROPSET_USERDEFINED || !propertySpec || !value)
        return false;
    if (propertySpec->ulKind != PRSPEC_LPWSTR && propertySpec->ulKind != PRSPEC_PROPID)
        return false;
    if (propertySpec->ulKind == PRSPEC_LPWSTR && (!propertySpec->lpwstr || !*propertySpec->lpwstr))
        return false;
    if (value->vt != VT_I4 && value->vt != VT_R8 && value->vt != VT_BOOL && value->vt != VT_LPWSTR)
        return false;
    if (value->vt == VT_LPWSTR && !value->pwszVal)
        return false;
    // Every check comes before this point, so a refused call leaves the list as it was. A replaced
    // property keeps its index but takes the new spelling of its name.
    const int existing = FindProperty(propertySet, propertySpec);
    Property& p = existing >= 0 ? m_properties[size_t(existing)] : m_properties.emplace_back();
    p.propertySpec = *propertySpec;
    if (propertySpec->ulKind == PRSPEC_LPWSTR)
        p.name = propertySpec->lpwstr;
    p.value = *value;
    if (value->vt == VT_LPWSTR)
        p.text = value->pwszVal;
    // Until this call the copied spec and value still hold the caller's pointers.
    Rebind(p);
    return true;
}

bool Interface::AddNamedProperty(const char* name, const PROPVARIANT& value)
{
    if (!name)
        return false;
    // The wide copy only has to live until AddProperty returns. An empty name is refused there.
    const std::u16string n = Widen(name);
    PROPSPEC propertySpec;
    propertySpec.lpwstr = n.c_str();
    return AddProperty(PROPSET_USERDEFINED, &propertySpec, &value);
}

bool Interface::AddUserProperty(const char* name, const char* text)
{
    if (!text)
        return false;
    const std::u16string t = Widen(text);
    PROPVARIANT value;
    value.vt = VT_LPWSTR;
    value.pwszVal = t.c_str();
    return AddNamedProperty(name, value);
}

bool Interface::AddUserProperty(const char* name, int v)
{
    PROPVARIANT value;
    value.vt = VT_I4;
    value.lVal = v;
    return AddNamedProperty(name, value);
}

bool Interface::AddUserProperty(const char* name, double v)
{
    PROPVARIANT value;
    value.vt = VT_R8;
    value.dblVal = v;
    return AddNamedProperty(name, value);
}

// Has its own name because a bool given to AddUserProperty would be promoted to int and stored as
// VT_I4.
bool Interface::AddUserPropertyBool(const char* name, bool v)
{
    PROPVARIANT value;
    value.vt = VT_BOOL;
    value.boolVal = v ? -1 : 0;
    return AddNamedProperty(name, value);
}

Interface* GetCOREInterface()
{
    return s_core;
}

int GetTicksPerFrame()
{
    return s_core ? s_core->GetTicksPerFrame() : 160;
}

int GetFrameRate()
{
    return s_core ? s_core->GetFrameRate() : 30;
}

void SetTicksPerFrame(int ticks)
{
    if (s_core)
        s_core->SetTicksPerFrame(ticks);
}

void SetFrameRate(int fps)
{
    if (s_core)
        s_core->SetFrameRate(fps);
}

void DebugPrint(const char* format, ...)
{
    // The names it is given (the file exported) shown escaped.
    std::string text;
    va_list args;
    va_start(args, format);
    StlExString::AppendFormatShownV(text, format, args);
    va_end(args);
    // The text is a local buffer, so a sink must copy whatever it wants to keep after returning.
    if (s_debugSink)
        s_debugSink(text.c_str(), s_debugContext);
    else
        dbOutputDebugString(text.c_str());
}

// A null sink brings back the debugger's output. The context is handed to the sink unchanged and
// must stay valid while the sink is set.
void SetDebugPrintSink(DebugPrintSink sink, void* context)
{
    s_debugSink = sink;
    s_debugContext = context;
}
