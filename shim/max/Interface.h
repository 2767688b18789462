#pragma once
// The host: its scene (root node and everything made for it), file properties, animation range
// and frame rate, main window, and the settings its dialogs are answered from.
#include "max/HostUI.h"
#include "max/INode.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

// The property set of user-defined file properties.
constexpr int PROPSET_USERDEFINED = 4;

// How a file property is named.
constexpr u32 PRSPEC_LPWSTR = 0;
constexpr u32 PRSPEC_PROPID = 1;

struct PROPSPEC
{
    u32 ulKind = PRSPEC_LPWSTR;
    union
    {
        u32 propid;
        const char16_t* lpwstr;
    };
};

// Value types of file properties.
constexpr u16 VT_EMPTY = 0;
constexpr u16 VT_I4 = 3;
constexpr u16 VT_R8 = 5;
constexpr u16 VT_BOOL = 11;
constexpr u16 VT_LPWSTR = 31;

struct PROPVARIANT
{
    u16 vt = VT_EMPTY;
    union
    {
        s32 lVal;
        double dblVal;
        s16 boolVal; // -1 true, 0 false
        const char16_t* pwszVal;
    };
};

// Handed to scene exporters beside the host interface; this host passes nothing through it.
class ExpInterface
{
};

class Interface
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    // The first host made (and any made while none is current) becomes the core interface.
    Interface();
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // Makes this host the one GetCOREInterface gives.
    void MakeCurrent();

    INode* GetRootNode() { return m_root; }
    HWND GetMAXHWnd() { return m_mainWindow; }
    // The first node of that name in depth-first order, or null.
    INode* GetINodeByName(const char* name);

    // A new node for obj (possibly null) under the root, with its own transform controller.
    INode* CreateObjectNode(Object* obj, const char* name = nullptr);
    // Makes an object, material, controller or modifier that the scene owns until it is reset.
    template <class T, class... Args> T* Create(Args&&... args)
    {
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* result = owned.get();
        m_owned.push_back(std::move(owned));
        return result;
    }
    // Empties the scene: a new root, no file properties, the default time settings.
    void ResetScene();

    Interval GetAnimRange() const { return m_animRange; }
    void SetAnimRange(Interval range) { m_animRange = range; }
    int GetFrameRate() const { return m_frameRate; }
    int GetTicksPerFrame() const { return m_ticksPerFrame; }
    // Sets both; ticks per frame is 4800 / fps rounded, at least 1.
    void SetFrameRate(int fps);
    void SetTicksPerFrame(int ticks);

    // The scene file the host shows (empty for a new scene).
    const char* GetCurFilePath() const { return m_filePath.c_str(); }
    void SetCurFilePath(const char* path) { m_filePath = path ? path : ""; }

    // File properties of a property set (only PROPSET_USERDEFINED holds any).
    int GetNumProperties(int propertySet) const;
    // The index of a property by name or id, or -1.
    int FindProperty(int propertySet, const PROPSPEC* propertySpec) const;
    const PROPSPEC* GetPropertySpec(int propertySet, int index) const;
    const PROPVARIANT* GetPropertyVariant(int propertySet, int index) const;
    // Adds a property, or replaces the value of the one with the same name or id. Strings are
    // copied. Returns false for another property set or an empty value.
    bool AddProperty(int propertySet, const PROPSPEC* propertySpec, const PROPVARIANT* value);
    // The same for a named property with UTF-8 text, an integer, a number or a flag.
    bool AddUserProperty(const char* name, const char* text);
    bool AddUserProperty(const char* name, int value);
    bool AddUserProperty(const char* name, double value);
    bool AddUserPropertyBool(const char* name, bool value);

    // What dialogs and message boxes are answered with, and what they showed.
    HostUI::Script& GetUIScript() { return m_uiScript; }
    HostUI::Transcript& GetUITranscript() { return m_uiTranscript; }

private:
    struct Property
    {
        PROPSPEC propertySpec;
        PROPVARIANT value;
        std::u16string name;
        std::u16string text;
    };

    INode* NewNode(bool isRoot);
    bool AddNamedProperty(const char* name, const PROPVARIANT& value);
    void Rebind(Property& p);

    std::vector<std::unique_ptr<Animatable>> m_owned;
    std::vector<std::unique_ptr<INode>> m_nodes;
    INode* m_root = nullptr;
    HWND m_mainWindow = nullptr;
    Interval m_animRange;
    int m_frameRate = 30;
    int m_ticksPerFrame = 160;
    std::string m_filePath;
    std::deque<Property> m_properties;
    HostUI::Script m_uiScript;
    HostUI::Transcript m_uiTranscript;
};

// The current host, or null when there is none.
Interface* GetCOREInterface();
// The current host's frame settings (30 frames per second of 160 ticks without a host).
int GetTicksPerFrame();
int GetFrameRate();
void SetTicksPerFrame(int ticks);
void SetFrameRate(int fps);

// The host's debug output. By default it is the debugger's output (dbOutputDebugString); a sink
// replaces that.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
using DebugPrintSink = void (*)(const char* text, void* context);
void SetDebugPrintSink(DebugPrintSink sink, void* context);
