#pragma once
// A small text window showing the last 1024 lines of debug print output. It is a log port whose
// writes are handed, as messages, to a window living on a thread of its own, so printing threads
// never touch the window and never wait for it to paint.
//
// The window follows the output while its view is at the end and holds still when scrolled up;
// a page is the client height divided by the 11-pixel line pitch.
#include "core/MemHeap.h"
#include "platform/Logger.h"
#include "platform/MessageQueue.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "win32/Types.h"

namespace Plat
{
class DebugWindow : public ConsoleIOPort
{
public:
    static constexpr u32 MaxLines = 1024;
    static constexpr s32 LinePitch = 11;

    // Texts handed from printing threads to the window thread: blocks of a private heap, with a
    // cache of 16 free blocks so that printing does not contend with the program's allocators.
    class TextStore
    {
    public:
        static constexpr u32 CacheSlots = 16;

        TextStore();
        ~TextStore();
        TextStore(const TextStore&) = delete;
        TextStore& operator=(const TextStore&) = delete;

        // The lines joined, each followed by "\n"; throws std::bad_alloc when the heap refuses.
        char* Join(const char* const* lines, u32 count);
        // Gives a text back; it must be one handed out and not yet returned.
        void Return(char* text);
        u32 Outstanding() const;
        u32 CachedBlocks() const;

    private:
        mutable Mutex m_mutex;
        MemHeap m_heap;
        u32* m_cache[CacheSlots] = {};
        u32 m_handedOut = 0;
    };

    class ThreadWindow;

    // A second window, or a negative width or height other than -1, breaks. All four -1 place the
    // window beside the main window (or at 0, 0, 640 x 480 without one). Null when its thread
    // cannot start.
    static DebugWindow* Create(s32 x, s32 y, s32 width, s32 height);
    ~DebugWindow() override;

    // Posted as one text; dropped while there is no window.
    void Write(const char* const* lines, u32 count) override;
    // Deletes the window object.
    void Close(int exitCode) override;

    const TextStore& GetTextStore() const { return m_store; }

private:
    DebugWindow() = default;

    TextStore m_store;
    Thread::ThreadOwner m_owner;
    Thread::MessageQueue m_queue;
};

// Creates the window and hooks every debug print into it; a second call breaks.
bool InitDebugWindow(s32 x, s32 y, s32 width, s32 height);
// Unhooks and closes it; without one it breaks.
void ShutdownDebugWindow();
// One line; without a window it breaks.
void DebugWindowPrint(const char* text);
// Screen position (at least 0) and size (at least 1); all -1, after a break, without a window.
void GetDebugWindowRect(s32& x, s32& y, s32& width, s32& height);
// The window, null while there is none.
Win32::HWND GetDebugWindowHandle();
} // namespace Plat
