/*
 * Simulates keyboard and mouse state in one locked InputState that setters fill and queries read.
 * Public functions lock it themselves, while the small helpers before them expect the lock to be
 * held. Cursor moves go through PlaceCursor, which keeps the position inside the current clip, and
 * the starting position and the key names are filled in on first use. Key lookups take two steps:
 * MapVirtualKey turns a virtual key into a scan code using constant tables, and GetKeyNameText
 * turns a scan code plus extended flag into a name that can be overridden.
 */
#include "win32/Input.h"

#include "win32/System.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Win32
{
namespace
{
// One default key name. The same scan code can appear twice, told apart by `extended`: 0x1C is
// "Enter" without it and "Num Enter" with it.
struct KeyName
{
    u32 scan;
    bool extended;
    const char* name;
};

// The US keyboard's names, by scan code.
constexpr KeyName kUsNames[] = {
    {0x01, false, "Esc"},         {0x02, false, "1"},         {0x03, false, "2"},
    {0x04, false, "3"},           {0x05, false, "4"},         {0x06, false, "5"},
    {0x07, false, "6"},           {0x08, false, "7"},         {0x09, false, "8"},
    {0x0A, false, "9"},           {0x0B, false, "0"},         {0x0C, false, "-"},
    {0x0D, false, "="},           {0x0E, false, "Backspace"}, {0x0F, false, "Tab"},
    {0x10, false, "Q"},           {0x11, false, "W"},         {0x12, false, "E"},
    {0x13, false, "R"},           {0x14, false, "T"},         {0x15, false, "Y"},
    {0x16, false, "U"},           {0x17, false, "I"},         {0x18, false, "O"},
    {0x19, false, "P"},           {0x1A, false, "["},         {0x1B, false, "]"},
    {0x1C, false, "Enter"},       {0x1D, false, "Ctrl"},      {0x1E, false, "A"},
    {0x1F, false, "S"},           {0x20, false, "D"},         {0x21, false, "F"},
    {0x22, false, "G"},           {0x23, false, "H"},         {0x24, false, "J"},
    {0x25, false, "K"},           {0x26, false, "L"},         {0x27, false, ";"},
    {0x28, false, "'"},           {0x29, false, "`"},         {0x2A, false, "Shift"},
    {0x2B, false, "\\"},          {0x2C, false, "Z"},         {0x2D, false, "X"},
    {0x2E, false, "C"},           {0x2F, false, "V"},         {0x30, false, "B"},
    {0x31, false, "N"},           {0x32, false, "M"},         {0x33, false, ","},
    {0x34, false, "."},           {0x35, false, "/"},         {0x36, false, "Right Shift"},
    {0x37, false, "Num *"},       {0x38, false, "Alt"},       {0x39, false, "Space"},
    {0x3A, false, "Caps Lock"},   {0x3B, false, "F1"},        {0x3C, false, "F2"},
    {0x3D, false, "F3"},          {0x3E, false, "F4"},        {0x3F, false, "F5"},
    {0x40, false, "F6"},          {0x41, false, "F7"},        {0x42, false, "F8"},
    {0x43, false, "F9"},          {0x44, false, "F10"},       {0x45, false, "Pause"},
    {0x46, false, "Scroll Lock"}, {0x47, false, "Num 7"},     {0x48, false, "Num 8"},
    {0x49, false, "Num 9"},       {0x4A, false, "Num -"},     {0x4B, false, "Num 4"},
    {0x4C, false, "Num 5"},       {0x4D, false, "Num 6"},     {0x4E, false, "Num +"},
    {0x4F, false, "Num 1"},       {0x50, false, "Num 2"},     {0x51, false, "Num 3"},
    {0x52, false, "Num 0"},       {0x53, false, "Num Del"},   {0x54, false, "Sys Req"},
    {0x57, false, "F11"},         {0x58, false, "F12"},       {0x1C, true, "Num Enter"},
    {0x1D, true, "Right Ctrl"},   {0x35, true, "Num /"},      {0x37, true, "Prnt Scrn"},
    {0x38, true, "Right Alt"},    {0x45, true, "Num Lock"},   {0x47, true, "Home"},
    {0x48, true, "Up"},           {0x49, true, "Page Up"},    {0x4B, true, "Left"},
    {0x4D, true, "Right"},        {0x4F, true, "End"},        {0x50, true, "Down"},
    {0x51, true, "Page Down"},    {0x52, true, "Insert"},     {0x53, true, "Delete"},
};

// One virtual key and its scan code without the extended flag, so different keys may share a code:
// VK_HOME and VK_NUMPAD0 + 7 both have 0x47.
struct VirtualScan
{
    u32 virtualKey;
    u32 scan;
};

// Virtual keys of the US layout and their scan codes; letters and digits follow their rows.
constexpr VirtualScan kUsScans[] = {
    {VK_ESCAPE, 0x01},      {VK_OEM_MINUS, 0x0C},   {VK_OEM_PLUS, 0x0D},    {VK_BACK, 0x0E},
    {VK_TAB, 0x0F},         {VK_OEM_4, 0x1A},       {VK_OEM_6, 0x1B},       {VK_RETURN, 0x1C},
    {VK_CONTROL, 0x1D},     {VK_OEM_1, 0x27},       {VK_OEM_7, 0x28},       {VK_OEM_3, 0x29},
    {VK_SHIFT, 0x2A},       {VK_OEM_5, 0x2B},       {VK_OEM_COMMA, 0x33},   {VK_OEM_PERIOD, 0x34},
    {VK_OEM_2, 0x35},       {VK_MULTIPLY, 0x37},    {VK_MENU, 0x38},        {VK_SPACE, 0x39},
    {VK_CAPITAL, 0x3A},     {VK_NUMLOCK, 0x45},     {VK_SCROLL, 0x46},      {VK_HOME, 0x47},
    {VK_UP, 0x48},          {VK_PRIOR, 0x49},       {VK_SUBTRACT, 0x4A},    {VK_LEFT, 0x4B},
    {VK_CLEAR, 0x4C},       {VK_RIGHT, 0x4D},       {VK_ADD, 0x4E},         {VK_END, 0x4F},
    {VK_DOWN, 0x50},        {VK_NEXT, 0x51},        {VK_INSERT, 0x52},      {VK_DELETE, 0x53},
    {VK_SNAPSHOT, 0x54},    {VK_DECIMAL, 0x53},     {VK_NUMPAD0, 0x52},     {VK_NUMPAD0 + 1, 0x4F},
    {VK_NUMPAD0 + 2, 0x50}, {VK_NUMPAD0 + 3, 0x51}, {VK_NUMPAD0 + 4, 0x4B}, {VK_NUMPAD0 + 5, 0x4C},
    {VK_NUMPAD0 + 6, 0x4D}, {VK_NUMPAD0 + 7, 0x47}, {VK_NUMPAD0 + 8, 0x48}, {VK_NUMPAD0 + 9, 0x49},
    {VK_F1 + 10, 0x57},     {VK_F1 + 11, 0x58},
};

// Each string lists a row's letters in scan code order, so a letter's code is the row's start plus
// its index. The letters are upper case because virtual keys use those character codes.
constexpr const char* kLetterRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
// Scan code of the first letter of each row, in the same order as kLetterRows.
constexpr u32 kLetterRowStart[] = {0x10, 0x1E, 0x2C};

// Tells whether a handle came from LoadCursorResource or CreateCursor. No shape is stored.
struct CursorRecord
{
    enum Kind
    {
        Resource,
        Created,
    } kind;
};

// Everything the functions here share, guarded by `lock`. ResetInputState repeats the defaults
// given here, so the two must be changed together.
struct InputState
{
    std::mutex lock;
    u32 keyboardDelay = 1;
    u32 keyboardSpeed = 31;
    u32 doubleClickTime = 500;
    s32 doubleClickWidth = 4;
    s32 doubleClickHeight = 4;
    // One bit per virtual key, set while it is down. Callers check for codes below 256 first,
    // since bitset's test and set throw beyond the end.
    std::bitset<256> keys;
    POINT cursor{-1, -1}; // placed at the screen's centre on first use
    bool clipped = false;
    RECT clip{};
    // Not bounded: each hide lowers it by one, and it takes as many shows to come back.
    s32 displayCount = 0;
    std::set<u32> executableCursors;
    // Live handles only; DestroyCursor removes them. System cursors are not entered here.
    std::map<std::uintptr_t, CursorRecord> cursors;
    std::uintptr_t nextCursor = 0x20001;
    std::map<u32, std::string> names; // by scan code | extended << 8
    bool namesReady = false;
};

// Allocated once and never freed, so it outlives static objects that may still ask for input
// during exit.
InputState& Input()
{
    static InputState* s_input = new InputState;
    return *s_input;
}

// Runs with the input lock held, so GetSystemMetrics must answer these two indexes without calling
// back into a function here that locks, or the thread would block on itself.
RECT Screen()
{
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// `clip` means something only while `clipped` is set; otherwise the whole screen applies, at its
// current size.
RECT ClipOf(InputState& input)
{
    return input.clipped ? input.clip : Screen();
}

// The right and bottom edges are exclusive: with a clip from 0 to 640, x = 700 ends at 639. The
// inner std::max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow.
void PlaceCursor(InputState& input, s32 x, s32 y)
{
    RECT clip = ClipOf(input);
    input.cursor.x = std::clamp(x, clip.left, std::max(clip.left, clip.right - 1));
    input.cursor.y = std::clamp(y, clip.top, std::max(clip.top, clip.bottom - 1));
}

// Negative coordinates mark a cursor not placed yet. A placed one cannot look like that, because
// the screen starts at 0, 0 and a clip is cut to the screen.
void EnsureCursor(InputState& input)
{
    if (input.cursor.x < 0 && input.cursor.y < 0)
    {
        RECT screen = Screen();
        PlaceCursor(input, screen.right / 2, screen.bottom / 2);
    }
}

// Must run before `names` is read or changed. Filling the table after an override would put the
// default name back.
void EnsureNames(InputState& input)
{
    if (input.namesReady)
        return;
    for (const KeyName& n : kUsNames)
        input.names[n.scan | (n.extended ? 0x100u : 0u)] = n.name;
    input.namesReady = true;
}
} // namespace

bool SystemParametersInfo(u32 action, u32 value, u32* out)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    switch (action)
    {
    case SPI_GETKEYBOARDSPEED:
    case SPI_GETKEYBOARDDELAY:
        if (!out)
            break;
        *out = action == SPI_GETKEYBOARDSPEED ? input.keyboardSpeed : input.keyboardDelay;
        return true;
    case SPI_SETKEYBOARDSPEED:
        // The value is unsigned, so a negative number passed by a caller arrives as a huge one and
        // is refused here too.
        if (value > 31)
            break;
        input.keyboardSpeed = value;
        return true;
    case SPI_SETKEYBOARDDELAY:
        if (value > 3)
            break;
        input.keyboardDelay = value;
        return true;
    case SPI_SETDOUBLECLKWIDTH:
        // Capped at 0x7FFF so the conversion to s32 cannot turn a huge value negative.
        input.doubleClickWidth = s32(std::min<u32>(value, 0x7FFF));
        return true;
    case SPI_SETDOUBLECLKHEIGHT:
        input.doubleClickHeight = s32(std::min<u32>(value, 0x7FFF));
        return true;
    default:
        break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

u32 GetDoubleClickTime()
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    return input.doubleClickTime;
}

bool SetDoubleClickTime(u32 milliseconds)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    // The system's own rule: 0 restores the default.
    input.doubleClickTime = milliseconds ? std::min<u32>(milliseconds, 5000) : 500;
    return true;
}

s32 DoubleClickWidth()
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    return input.doubleClickWidth;
}

s32 DoubleClickHeight()
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    return input.doubleClickHeight;
}

s16 GetAsyncKeyState(u32 virtualKey)
{
    if (virtualKey >= 256)
        return 0;
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    // As an s16, 0x8000 is negative, so callers can test either the top bit or the sign. No other
    // bit is ever set.
    return input.keys.test(virtualKey) ? s16(0x8000) : s16(0);
}

// Gives the same live state as GetAsyncKeyState, with no toggle bit for keys such as Caps Lock.
// That function takes the lock, so it must not be held here.
s16 GetKeyState(u32 virtualKey)
{
    return GetAsyncKeyState(virtualKey);
}

void SetPhysicalKeyDown(u32 virtualKey, bool down)
{
    if (virtualKey >= 256)
        return;
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    input.keys.set(virtualKey, down);
}

void ReleasePhysicalKeys()
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    input.keys.reset();
}

bool GetCursorPos(POINT* point)
{
    if (!point)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    EnsureCursor(input);
    *point = input.cursor;
    return true;
}

bool SetCursorPos(s32 x, s32 y)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    // Needs no EnsureCursor, since both coordinates are overwritten. A point outside the clip is
    // moved to its edge and the call still succeeds.
    PlaceCursor(input, x, y);
    return true;
}

bool ClipCursor(const RECT* rect)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    // Placed before the clip changes, so a cursor not used yet starts from the screen's centre
    // within the old clip and is then moved only as far as needed.
    EnsureCursor(input);
    if (!rect)
        input.clipped = false;
    else
    {
        if (rect->right <= rect->left || rect->bottom <= rect->top)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // The clip never reaches past the screen.
        RECT screen = Screen();
        // On a 640 x 480 screen, a rectangle from 600, 400 to 700, 500 is cut to 600, 400 to 640,
        // 480.
        RECT clip{std::max(rect->left, screen.left), std::max(rect->top, screen.top),
                  std::min(rect->right, screen.right), std::min(rect->bottom, screen.bottom)};
        // A valid rectangle that lies wholly off the screen ends up empty here. Failing before
        // anything is stored leaves the old clip in force.
        if (clip.right <= clip.left || clip.bottom <= clip.top)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        input.clipped = true;
        input.clip = clip;
    }
    // Must follow the clip update, as PlaceCursor reads the new clip. With the clip from 600, 400
    // to 640, 480, a cursor at 320, 240 moves to 600, 400.
    PlaceCursor(input, input.cursor.x, input.cursor.y);
    return true;
}

// Gives the rectangle as cut to the screen by ClipCursor, which may be smaller than the one asked
// for.
bool GetClipCursor(RECT* rect)
{
    if (!rect)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    *rect = ClipOf(input);
    return true;
}

s32 ShowCursor(bool show)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    input.displayCount += show ? 1 : -1;
    return input.displayCount;
}

void AddExecutableCursor(u32 resourceId)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    input.executableCursors.insert(resourceId);
}

HCURSOR LoadCursorResource(u32 resourceId)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    if (!input.executableCursors.count(resourceId))
    {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    // Each call makes a new handle, even for a resource loaded before, so each one is destroyed on
    // its own. Loaded and created cursors share the counter, which keeps their handles distinct:
    // 0x20001, 0x20003 and so on.
    std::uintptr_t handle = input.nextCursor;
    input.nextCursor += 2;
    input.cursors[handle] = {CursorRecord::Resource};
    return reinterpret_cast<HCURSOR>(handle);
}

// The hot spot must lie inside the shape, so 0 to 31 on both axes. The masks are only checked for
// null, neither read nor kept, so the caller still owns them.
HCURSOR CreateCursor(s32 hotX, s32 hotY, s32 width, s32 height, const void* andMask, const void* xorMask)
{
    if (width != 32 || height != 32 || !andMask || !xorMask || hotX < 0 || hotY < 0 || hotX >= width ||
        hotY >= height)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    std::uintptr_t handle = input.nextCursor;
    input.nextCursor += 2;
    input.cursors[handle] = {CursorRecord::Created};
    return reinterpret_cast<HCURSOR>(handle);
}

// Works for loaded and created cursors alike. Destroying a handle a second time fails, as its
// entry is gone.
bool DestroyCursor(HCURSOR cursor)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    if (!input.cursors.erase(reinterpret_cast<std::uintptr_t>(cursor)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

bool IsCursor(HCURSOR cursor)
{
    if (!cursor)
        return false;
    // System cursors use their id as the handle, so they are compared directly, without the lock.
    for (u32 id : {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_APPSTARTING})
        if (reinterpret_cast<std::uintptr_t>(cursor) == id)
            return true;
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    return input.cursors.count(reinterpret_cast<std::uintptr_t>(cursor)) != 0;
}

u32 MapVirtualKey(u32 code, u32 mapType)
{
    if (mapType != MAPVK_VK_TO_VSC)
        return 0;
    // The digit row runs 1 to 9 and then 0, so '1' gives 0x02, '9' gives 0x0A, and 0 needs its own
    // case.
    if (code >= '1' && code <= '9')
        return code - '1' + 0x02;
    if (code == '0')
        return 0x0B;
    // 'S' is at index 1 of the second row, giving 0x1E + 1 = 0x1F. Codes from 128 up are not
    // searched, and code 0 is excluded because strchr would match the string's terminator.
    // Lower-case codes match no row, which leaves them to the function and numpad keys that have
    // those values.
    for (u32 row = 0; row < 3; ++row)
        if (const char* at = code < 128 ? strchr(kLetterRows[row], int(code)) : nullptr; at && code)
            return kLetterRowStart[row] + u32(at - kLetterRows[row]);
    // F1 to F10 have consecutive scan codes, 0x3B to 0x44. F11 and F12 do not follow on, so they
    // come from the table.
    if (code >= VK_F1 && code < VK_F1 + 10)
        return 0x3B + (code - VK_F1);
    for (const VirtualScan& entry : kUsScans)
        if (entry.virtualKey == code)
            return entry.scan;
    return 0;
}

// The lookup key is the scan code with 0x100 added for an extended key: scan 0x1C gives "Enter",
// and 0x11C gives "Num Enter". A key without a name gives 0 without setting an error.
s32 GetKeyNameText(LPARAM lParam, char* buffer, s32 size)
{
    if (!buffer || size <= 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Ends the string first, so an unknown key leaves an empty string in the buffer. The size
    // check above guarantees room for this byte.
    buffer[0] = 0;
    u32 key = u32((lParam >> 16) & 0xFF) | ((lParam & KF_EXTENDED) ? 0x100u : 0u);
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    EnsureNames(input);
    auto it = input.names.find(key);
    if (it == input.names.end())
        return 0;
    // Leaves one byte for the terminator: with size 4, "Enter" becomes "Ent" and the result is 3.
    // A size of 1 gives an empty string.
    size_t n = std::min(it->second.size(), size_t(size - 1));
    memcpy(buffer, it->second.data(), n);
    buffer[n] = 0;
    return s32(n);
}

void SetKeyNameText(u32 scanCode, bool extended, const char* name)
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    // Loads the defaults first; otherwise the first lookup would overwrite the new name, or bring
    // a removed one back.
    EnsureNames(input);
    u32 key = (scanCode & 0xFF) | (extended ? 0x100u : 0u);
    if (name)
        input.names[key] = name;
    else
        input.names.erase(key);
}

// Cursor handles and their counter are left alone, so cursors made earlier stay valid and new ones
// get fresh handles. Executable cursor ids are forgotten and must be added again before
// LoadCursorResource can find them.
void ResetInputState()
{
    InputState& input = Input();
    std::lock_guard<std::mutex> lock(input.lock);
    input.keyboardDelay = 1;
    input.keyboardSpeed = 31;
    input.doubleClickTime = 500;
    input.doubleClickWidth = 4;
    input.doubleClickHeight = 4;
    input.keys.reset();
    // Back to the unplaced mark, so the next query centres the cursor again using the screen size
    // at that time.
    input.cursor = {-1, -1};
    input.clipped = false;
    input.displayCount = 0;
    input.executableCursors.clear();
    // Clearing the names together with the flag removes overrides and makes the next name lookup
    // load the defaults.
    input.names.clear();
    input.namesReady = false;
}
} // namespace Win32
