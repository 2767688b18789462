/*
 * Keeps, for each subclassed window, its former procedure and an ordered list of handlers, and
 * routes the window's messages through them. Adding the first handler swaps in WindowHandlerProc,
 * which copies the list under the lock, asks the handlers with the lock released, and falls back
 * to the former procedure. Removal takes an entry off the list and marks it, so that copies
 * already in use skip it. The record itself goes with the window's last message.
 */
#include "platform/WindowHandler.h"

#include "core/Debug.h"
#include "win32/Window.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Plat
{
namespace
{
// Shared between the registry and the copies of running messages, so an entry lives until the last
// of them lets go.
struct Entry
{
    const void* key;
    WindowHandler handler;
    // Atomic because it is read without the lock while another thread may be removing the entry.
    std::atomic<bool> removed{false};
};

struct Record
{
    Win32::WNDPROC previous;
    std::vector<std::shared_ptr<Entry>> entries;
};

// Handlers run with the lock released and from a copy of the list, so that a handler may add or
// remove handlers, itself included, while a message is being handled.
struct Registry
{
    std::mutex lock;
    std::map<Win32::HWND, Record> records;
};

// Allocated once and not freed, so messages that arrive while statics are being destroyed still
// find a live registry.
Registry& GetRegistry()
{
    static Registry* s_registry = new Registry;
    return *s_registry;
}

// Marks the entries before dropping them, for the sake of outer calls still walking a copy of the
// list.
void Forget(Win32::HWND window)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto it = registry.records.find(window);
    if (it == registry.records.end())
        return;
    for (auto& entry : it->second.entries)
        entry->removed = true;
    registry.records.erase(it);
}
} // namespace

bool AddWindowHandler(Win32::HWND window, const void* key, WindowHandler handler)
{
    if (!Win32::IsWindow(window))
    {
        dbBreak();
        return false;
    }
    if (!key || !handler)
    {
        dbBreak();
        return false;
    }
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto it = registry.records.find(window);
    if (it == registry.records.end())
    {
        // The lock is held from the swap until the record is stored, so a message on another
        // thread waits and then finds the former procedure.
        auto previous = reinterpret_cast<Win32::WNDPROC>(Win32::SetWindowLongPtr(
            window, Win32::GWLP_WNDPROC, reinterpret_cast<Win32::LONG_PTR>(&WindowHandlerProc)));
        it = registry.records.emplace(window, Record{previous, {}}).first;
    }
    auto& entries = it->second.entries;
    // Keys need to be unique on one window only; the same key may serve on several.
    if (std::any_of(entries.begin(), entries.end(), [key](const auto& e) { return e->key == key; }))
    {
        dbBreak();
        return false;
    }
    auto entry = std::make_shared<Entry>();
    entry->key = key;
    entry->handler = std::move(handler);
    entries.push_back(std::move(entry));
    return true;
}

void RemoveWindowHandler(Win32::HWND window, const void* key)
{
    if (!Win32::IsWindow(window) || !key)
    {
        dbBreak();
        return;
    }
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto it = registry.records.find(window);
    if (it == registry.records.end())
    {
        dbBreak();
        return;
    }
    auto& entries = it->second.entries;
    auto found = std::find_if(entries.begin(), entries.end(), [key](const auto& e) { return e->key == key; });
    if (found == entries.end())
    {
        dbBreak();
        return;
    }
    (*found)->removed = true;
    // A window left without handlers keeps its record, which WindowHandlerProc needs to reach the
    // former procedure.
    entries.erase(found);
}

Win32::LRESULT WindowHandlerProc(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam)
{
    Win32::WNDPROC previous = nullptr;
    std::vector<std::shared_ptr<Entry>> entries;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.lock);
        auto it = registry.records.find(window);
        // Without a record the former procedure is unknown, so the system's default answers.
        if (it == registry.records.end())
            return Win32::DefWindowProc(window, message, wParam, lParam);
        previous = it->second.previous;
        // Copies pointers, not handlers, so a removal made during this message shows in the copy
        // through the flag.
        entries = it->second.entries;
    }
    Win32::LRESULT result = 0;
    bool handled = false;
    for (const auto& entry : entries)
    {
        // An earlier handler of this same message may have removed this one.
        if (entry->removed)
            continue;
        // Fresh for each handler, so one that declines cannot leave its value in the result.
        Win32::LRESULT answer = 0;
        if (entry->handler(answer, window, message, wParam, lParam))
        {
            result = answer;
            handled = true;
            break;
        }
    }
    if (!handled)
        result = Win32::CallWindowProc(previous, window, message, wParam, lParam);
    // The handle dies with the window: a record kept past it would hand a later window with the
    // same handle a dead procedure.
    if (message == Win32::WM_NCDESTROY)
        Forget(window);
    return result;
}
} // namespace Plat
