/*
 * Lets a test create windows and afterwards compare the messages they received. The constructor
 * registers the class and points the static s_log at the object; the procedure finds the log
 * through it, so only one MessageLog may live at a time.
 */
#pragma once
// A window class whose procedure records what it hears, for the window system's tests.
#include "win32/MessageQueue.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace test
{
struct Heard
{
    Win32::HWND window;
    Win32::UINT message;
    Win32::WPARAM wParam;
    Win32::LPARAM lParam;
    bool operator==(const Heard&) const = default;
};

class MessageLog
{
public:
    static constexpr const char* kClass = "TestWindow";

    MessageLog()
    {
        s_log = this;
        Win32::WNDCLASS wc{0, &Procedure, nullptr, nullptr, false, kClass};
        Win32::RegisterClass(wc);
    }
    ~MessageLog()
    {
        // Windows go first, while s_log still points here and the class is registered. The queue
        // is drained last so that no message reaches the next test; a WM_PAINT has to be validated
        // or PeekMessage would keep returning it.
        for (Win32::HWND w : m_created)
            if (Win32::IsWindow(w))
                Win32::DestroyWindow(w);
        Win32::UnregisterClass(kClass);
        Win32::MSG m;
        while (Win32::PeekMessage(&m, nullptr, 0, 0, Win32::PM_REMOVE))
            if (m.message == Win32::WM_PAINT)
                Win32::ValidateRect(m.hwnd, nullptr);
        s_log = nullptr;
    }

    Win32::HWND Create(u32 style, s32 x, s32 y, s32 width, s32 height, Win32::HWND parent = nullptr,
                       u32 exStyle = 0)
    {
        Win32::HWND w =
            Win32::CreateWindowEx(exStyle, kClass, "", style, x, y, width, height, parent, nullptr);
        m_created.push_back(w);
        return w;
    }

    // Messages heard since the last call, optionally only these kinds.
    std::vector<Heard> Take(std::vector<Win32::UINT> only = {})
    {
        std::vector<Heard> out;
        for (const Heard& h : m_heard)
            if (only.empty() || std::find(only.begin(), only.end(), h.message) != only.end())
                out.push_back(h);
        // Empties the whole log, so messages that the filter left out are lost too.
        m_heard.clear();
        return out;
    }

    // Answers for a message kind instead of the default handling.
    std::map<Win32::UINT, std::function<Win32::LRESULT(Win32::HWND, Win32::WPARAM, Win32::LPARAM)>> answers;

private:
    static Win32::LRESULT Procedure(Win32::HWND w, Win32::UINT m, Win32::WPARAM wp, Win32::LPARAM lp)
    {
        if (!s_log)
            return Win32::DefWindowProc(w, m, wp, lp);
        // Recorded before any answer runs, so a kind with its own answer still shows up in Take.
        s_log->m_heard.push_back({w, m, wp, lp});
        auto answer = s_log->answers.find(m);
        if (answer != s_log->answers.end())
            return answer->second(w, wp, lp);
        return Win32::DefWindowProc(w, m, wp, lp);
    }

    static inline MessageLog* s_log = nullptr;
    std::vector<Heard> m_heard;
    std::vector<Win32::HWND> m_created;
};
} // namespace test
