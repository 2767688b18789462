/*
 * Shows debug prints in a window that runs on its own thread. A printing thread comes in through
 * SpewToWindow or DebugWindowPrint, joins its lines into one block from the text store and posts
 * the block as a message. The window thread pops it, puts it in a ring of texts and repaints. The
 * block goes back to the store when the ring drops it or the thread winds down. Two globals gate
 * this: s_port holds the object prints go through, and s_window tells whether the window itself
 * exists.
 */
#include "platform/DebugWindow.h"
#include "platform/GuardedPort.h"

#include "core/Debug.h"
#include "platform/Window.h"
#include "win32/Gdi.h"
#include "win32/MessageQueue.h"
#include "win32/System.h"
#include "win32/Window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sys/resource.h>

namespace Plat
{
namespace
{
using namespace Win32;

const char* const kWindowClass = "Debug Window {6986B168-E609-4a25-A06F-0DE901779D1A}";
constexpr UINT kShowOnTop = 0x8001;
constexpr s32 kWheelLines = 10;
constexpr u32 kTextMessage = 1;

// Set at the end of ThreadWindow::Init and cleared at the start of its Shutdown, so other threads
// can test for a window without touching the ThreadWindow.
std::atomic<HWND> s_window{nullptr};
GuardedPort<DebugWindow> s_port;
bool s_classRegistered = false;

// A block is its capacity followed by the characters.
u32* BlockOf(char* text)
{
    // Steps back over the capacity in front of the characters, so the pointer must be one that
    // TextOf gave.
    return reinterpret_cast<u32*>(text - sizeof(u32));
}

char* TextOf(u32* block)
{
    return reinterpret_cast<char*>(block + 1);
}

// Carries the text without owning it: deleting the message leaves the block handed out, so whoever
// pops it must keep the text or return it.
class MessageStr : public Thread::MessageQueue::Message
{
public:
    explicit MessageStr(char* text) : Message(kTextMessage), text(text) {}
    char* text;
};

// Runs on the printing thread, inside the port's With, so the window object cannot be deleted
// during the write.
void SpewToWindow(const char* const* lines, u32 count, u32)
{
    s_port.With([&](DebugWindow& port) { port.Write(lines, count); });
}
} // namespace

// --- text store ----------------------------------------------------------------------------------

DebugWindow::TextStore::TextStore() = default;

DebugWindow::TextStore::~TextStore() = default; // the heap's blocks go with it

char* DebugWindow::TextStore::Join(const char* const* lines, u32 count)
{
    // Starts at 1 for the final zero; a line adds its length and a newline. "ab" and "c" need 1 +
    // 3 + 2 = 6. The sum is 64 bits wide so that it is checked before it is narrowed.
    u64 needed = 1;
    for (u32 i = 0; i < count; ++i)
        needed += u64(lines[i] ? strlen(lines[i]) : 0) + 1;
    if (needed > MemHeap::MaxBlockSize / 2)
        throw std::bad_alloc();

    ScopedLock lock(m_mutex);
    u32* block = nullptr;
    // The first block that is large enough is taken, not the best fit. Emptying its slot keeps the
    // block from being handed out twice.
    for (u32*& slot : m_cache)
        if (slot && *slot >= needed)
        {
            block = slot;
            slot = nullptr;
            break;
        }
    if (!block)
    {
        // Rounds up to a multiple of 8 above needed: 6 gives 8, and 8 gives 16. The 8 bytes added
        // in Alloc make room for the capacity in front of the text.
        u32 capacity = u32((needed + 8) & ~u64(7));
        block = static_cast<u32*>(m_heap.Alloc(capacity + 8));
        if (!block)
            throw std::bad_alloc();
        *block = capacity;
    }
    // Counted only after the allocation has succeeded, so a throw above leaves the count right.
    ++m_handedOut;
    char* out = TextOf(block);
    char* at = out;
    for (u32 i = 0; i < count; ++i)
    {
        size_t length = lines[i] ? strlen(lines[i]) : 0;
        memcpy(at, lines[i], length);
        at += length;
        *at++ = '\n';
    }
    *at = 0;
    return out;
}

void DebugWindow::TextStore::Return(char* text)
{
    ScopedLock lock(m_mutex);
    u32* block = text ? BlockOf(text) : nullptr;
    // A capacity too small for the text and its zero means that this is no block of the store or
    // that it was overrun; it is then neither cached nor freed.
    if (!block || m_handedOut == 0 || *block < strlen(text) + 1)
    {
        dbBreak();
        return;
    }
    --m_handedOut;
    for (u32*& slot : m_cache)
        if (!slot)
        {
            slot = block;
            return;
        }
    // Every slot full: the larger block stays.
    u32*& first = m_cache[0];
    // Only slot 0 is compared. If it holds 64 and 200 comes back, 200 stays and 64 is freed; if 32
    // comes back, 32 itself is freed.
    if (*block > *first)
        std::swap(block, first);
    m_heap.Free(block);
}

u32 DebugWindow::TextStore::Outstanding() const
{
    ScopedLock lock(m_mutex);
    return m_handedOut;
}

u32 DebugWindow::TextStore::CachedBlocks() const
{
    ScopedLock lock(m_mutex);
    return u32(std::count_if(std::begin(m_cache), std::end(m_cache), [](u32* b) { return b != nullptr; }));
}

// --- window thread -------------------------------------------------------------------------------

class DebugWindow::ThreadWindow : public Thread::ThreadObj
{
public:
    ThreadWindow(const RECT& rect, TextStore& store, Thread::MessageQueue& queue)
        : ThreadObj("DebugWindow"), m_store(&store), m_rect(rect), m_queue(&queue)
    {
    }

    bool Init() override;
    void Shutdown() override;
    u32 Run(Handle stopEvent) override;

private:
    static LRESULT CALLBACK_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void AddLine(char* text);
    // Index 0 is the oldest text. With m_start at 1000, index 30 is slot 1030 % 1024 = 6.
    const char* Line(u32 index) const { return m_lines[(m_start + index) % MaxLines]; }
    s32 Page() const;
    s32 RangeMax() const;
    // After every change: the range again, and the view at the new end when it was at the end.
    void UpdateScroll();
    void ScrollTo(s32 position);
    void Paint();

    // Borrowed, like m_queue: both belong to the DebugWindow, which must outlive this thread.
    TextStore* m_store;
    HWND m_window = nullptr;
    HFONT m_font = nullptr;
    char* m_lines[MaxLines] = {};
    u32 m_count = 0;
    u32 m_start = 0;
    RECT m_rect;
    Thread::MessageQueue* m_queue;
    // The range as last set, kept so that UpdateScroll can tell whether the view was at the end
    // before a change.
    s32 m_rangeMax = 0;
};

bool DebugWindow::ThreadWindow::Init()
{
    m_count = m_start = 0;
    // 8 points in pixels: at 96 dpi, 768 / 72 gives 10. The minus sign asks for that character
    // height rather than a cell height.
    s32 height = -(8 * GetDeviceCaps(nullptr, LOGPIXELSY) / 72);
    m_font = CreateFont(height, FW_NORMAL, "Lucida Console");
    if (!s_classRegistered)
    {
        WNDCLASS windowClass{CS_NOCLOSE | CS_HREDRAW | CS_VREDRAW,
                             &CALLBACK_Proc,
                             nullptr,
                             LoadCursor(IDC_ARROW),
                             true,
                             kWindowClass};
        s_classRegistered = RegisterClass(windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    // Passes this as the creation parameter, which CALLBACK_Proc picks up. Messages already arrive
    // during the call, while m_window is still null.
    m_window = CreateWindowEx(0, kWindowClass, "Debug Window",
                              WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VSCROLL, m_rect.left, m_rect.top,
                              m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, nullptr, this);
    if (!m_window)
    {
        DeleteObject(m_font);
        m_font = nullptr;
        return false;
    }
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    SetScrollRange(m_window, SB_VERT, 0, 0, false);
    EnableScrollBar(m_window, SB_VERT, ESB_DISABLE_BOTH);
    // Published last, with release order, so that a thread that reads the handle finds the setup
    // done.
    s_window.store(m_window, std::memory_order_release);
    return true;
}

void DebugWindow::ThreadWindow::Shutdown()
{
    s_window.store(nullptr, std::memory_order_release);
    // The window may be gone already, since its destruction is one of the ways Run ends.
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
    m_window = nullptr;
    if (m_font)
        DeleteObject(m_font);
    m_font = nullptr;
    // Texts in the ring are still handed out; those left in the queue were returned at the end of
    // Run.
    for (u32 i = 0; i < m_count; ++i)
        m_store->Return(m_lines[(m_start + i) % MaxLines]);
    m_count = m_start = 0;
}

u32 DebugWindow::ThreadWindow::Run(Handle stopEvent)
{
    Handle queued = m_queue->GetWaitHandle();
    if (!queued)
        return 1;
    bool running = true;
    while (running)
    {
        MSG message;
        bool any = false;
        while (running && PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        {
            any = true;
            if (message.message == WM_QUIT)
                running = false;
            else
                DispatchMessage(&message);
        }
        // Waits only after a pass that found no window message, so input and painting go ahead of
        // new texts.
        if (!running || any)
            continue;
        Handle handles[2] = {stopEvent, queued};
        // Index 0 is the stop event and 1 the queue. A wake for window input matches neither
        // branch below and leads back to PeekMessage.
        u32 woken = MsgWaitForMultiple(handles, 2, Infinite);
        if (woken == Wait_Object0 || woken == Wait_Failed)
            running = false;
        else if (woken == Wait_Object0 + 1)
        {
            if (Thread::MessageQueue::Message* posted = m_queue->Pop())
            {
                if (posted->id == kTextMessage)
                    AddLine(static_cast<MessageStr*>(posted)->text);
                // Only the message is deleted; AddLine has put its text in the ring.
                delete posted;
            }
        }
    }
    // Texts still queued go back to the store.
    while (Thread::MessageQueue::Message* posted = m_queue->Pop())
    {
        if (posted->id == kTextMessage)
            m_store->Return(static_cast<MessageStr*>(posted)->text);
        delete posted;
    }
    m_queue->ReleaseWaitHandle(queued);
    return 0;
}

LRESULT DebugWindow::ThreadWindow::CALLBACK_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtr(window, GWLP_USERDATA,
                         reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams));
    // Messages sent before WM_NCCREATE find no object here and get the default handling.
    auto* self = reinterpret_cast<ThreadWindow*>(GetWindowLongPtr(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProc(window, message, wParam, lParam);
    return self->Procedure(window, message, wParam, lParam);
}

LRESULT DebugWindow::ThreadWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_NCCREATE:
        // Zero would make the window's creation fail.
        return 1;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        // Sizing during CreateWindowEx comes before m_window is set, and UpdateScroll needs the
        // handle.
        if (m_window)
            UpdateScroll();
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_VSCROLL:
    {
        s32 position = GetScrollPos(window, SB_VERT);
        switch (LoWord(wParam))
        {
        case SB_LINEUP:
            --position;
            break;
        case SB_LINEDOWN:
            ++position;
            break;
        case SB_PAGEUP:
            position -= Page();
            break;
        case SB_PAGEDOWN:
            position += Page();
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            // The thumb position has only 16 bits, which is enough because the range cannot pass
            // MaxLines.
            position = s32(HiWord(wParam));
            break;
        case SB_TOP:
            position = 0;
            break;
        case SB_BOTTOM:
            position = m_rangeMax;
            break;
        default:
            return 0;
        }
        ScrollTo(position);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // Multiplies before dividing so that part notches count: a delta of 120 moves 10 lines up,
        // 60 moves 5.
        ScrollTo(GetScrollPos(window, SB_VERT) - SignedHiWord(wParam) * kWheelLines / WHEEL_DELTA);
        return 0;
    case kShowOnTop:
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

s32 DebugWindow::ThreadWindow::Page() const
{
    RECT client{};
    GetClientRect(m_window, &client);
    // Whole lines only: a client height of 480 gives 43.
    return std::max(0, client.bottom - client.top) / LinePitch;
}

s32 DebugWindow::ThreadWindow::RangeMax() const
{
    s32 page = Page();
    // The highest first line that still fills the page: 50 texts and a page of 43 give 7.
    return s32(m_count) > page ? s32(m_count) - page : 0;
}

void DebugWindow::ThreadWindow::UpdateScroll()
{
    s32 position = GetScrollPos(m_window, SB_VERT);
    // Must be tested against the old range. At position 7 of 7, a new text moves the view to 8; at
    // position 3 it stays at 3.
    bool atEnd = position >= m_rangeMax;
    m_rangeMax = RangeMax();
    SetScrollRange(m_window, SB_VERT, 0, m_rangeMax, false);
    EnableScrollBar(m_window, SB_VERT, m_rangeMax > 0 ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
    SetScrollPos(m_window, SB_VERT, atEnd ? m_rangeMax : position, true);
    InvalidateRect(m_window, nullptr, true);
}

void DebugWindow::ThreadWindow::ScrollTo(s32 position)
{
    position = std::clamp(position, 0, m_rangeMax);
    // SetScrollPos returns the previous position, so a scroll that moves nothing causes no
    // repaint.
    if (SetScrollPos(m_window, SB_VERT, position, true) != position)
        InvalidateRect(m_window, nullptr, true);
}

void DebugWindow::ThreadWindow::AddLine(char* text)
{
    if (m_count < MaxLines)
        m_lines[(m_start + m_count++) % MaxLines] = text;
    else
    {
        // The ring is full, so the oldest text gives up its slot. With m_start at 0, the new text
        // lands in slot 0 and m_start becomes 1, which makes slot 0 the last index, 1023.
        m_store->Return(m_lines[m_start]);
        m_lines[m_start] = text;
        m_start = (m_start + 1) % MaxLines;
    }
    UpdateScroll();
}

void DebugWindow::ThreadWindow::Paint()
{
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(m_window, &paint);
    if (!context)
        return;
    HFONT previous = SelectObject(context, m_font);
    SetBkMode(context, TRANSPARENT);
    s32 position = GetScrollPos(m_window, SB_VERT);
    RECT client{};
    GetClientRect(m_window, &client);
    s32 y = 0;
    // Draws no line that would be cut off: a height of 30 shows lines at 0 and 11, as the one at
    // 22 would end at 33.
    for (u32 i = u32(std::max(position, 0)); i < m_count && y + LinePitch <= client.bottom;
         ++i, y += LinePitch)
        TextOut(context, 0, y, Line(i), s32(strlen(Line(i))));
    // Takes m_font out of the context, since Shutdown deletes that font later.
    if (previous)
        SelectObject(context, previous);
    EndPaint(m_window, &paint);
}

// --- the port ------------------------------------------------------------------------------------

namespace
{
class WindowFactory : public Thread::ThreadOwner::ThreadObjFactory
{
public:
    WindowFactory(const RECT& rect, DebugWindow::TextStore& store, Thread::MessageQueue& queue)
        : m_rect(rect), m_store(store), m_queue(queue)
    {
    }
    Thread::ThreadObj* Create() override;

private:
    RECT m_rect;
    DebugWindow::TextStore& m_store;
    Thread::MessageQueue& m_queue;
};
} // namespace

Thread::ThreadObj* WindowFactory::Create()
{
    return new DebugWindow::ThreadWindow(m_rect, m_store, m_queue);
}

DebugWindow* DebugWindow::Create(s32 x, s32 y, s32 width, s32 height)
{
    if (s_window.load() || (width < 0 && width != -1) || (height < 0 && height != -1))
    {
        dbBreak();
        return nullptr;
    }
    if (x == -1 && y == -1 && width == -1 && height == -1)
    {
        RECT main{};
        if (Win32::hWnd && GetWindowRect(Win32::hWnd, &main))
        {
            x = main.right;
            y = main.top;
            // Takes the screen space right of the main window, but at least 100: on a 1920 screen,
            // a right edge at 1280 gives 640 and one at 1900 gives 100.
            width = std::max(GetSystemMetrics(SM_CXSCREEN) - main.right, 100);
            height = main.bottom;
        }
        else
        {
            x = y = 0;
            width = 640;
            height = 480;
        }
    }
    // One -1 among others: the smallest window rather than a negative one.
    width = std::max(width, 1);
    height = std::max(height, 1);

    auto* window = new DebugWindow();
    RECT rect{x, y, x + width, y + height};
    WindowFactory factory(rect, window->m_store, window->m_queue);
    if (!window->m_owner.Start(&factory))
    {
        delete window;
        return nullptr;
    }
    // One step above normal, as far as the system lets an unprivileged process.
    setpriority(PRIO_PROCESS, id_t(window->m_owner.GetThreadId()), -5);
    return window;
}

DebugWindow::~DebugWindow()
{
    // Stopped here in the body because the thread uses m_queue and m_store, and m_queue is the
    // first member to be destroyed.
    m_owner.Stop();
}

void DebugWindow::Write(const char* const* lines, u32 count)
{
    if (!s_window.load(std::memory_order_acquire) || !m_owner.IsRunning())
        return;
    // A failure reported from here prints again: that print is dropped rather than looped.
    static thread_local bool t_writing = false;
    // The flag is per thread, so other threads can still print meanwhile.
    if (t_writing)
        return;
    t_writing = true;
    char* text = nullptr;
    MessageStr* message = nullptr;
    // If Join throws, text stays null and nothing is owed. If the message cannot be allocated,
    // text is set and must go back to the store below.
    try
    {
        text = m_store.Join(lines, count);
        message = new MessageStr(text);
    }
    catch (const std::bad_alloc&)
    {
    }
    if (text)
    {
        dbAssert(message);
        if (message)
            m_queue.Post(message);
        else
            m_store.Return(text);
    }
    t_writing = false;
}

void DebugWindow::Close(int)
{
    delete this;
}

bool InitDebugWindow(s32 x, s32 y, s32 width, s32 height)
{
    if (s_port.IsInstalled())
    {
        dbBreak();
        return false;
    }
    DebugWindow* window = DebugWindow::Create(x, y, width, height);
    if (!window)
        return false;
    // Another thread may have installed a port since the test above; the new window is then closed
    // again.
    if (!s_port.Install(window))
    {
        window->Close(0);
        dbBreak();
        return false;
    }
    dbAddSpewHook(&SpewToWindow);
    return true;
}

// Must not be called from inside a print through the port: Remove waits for the use count to reach
// 0, and the caller's own use would hold it up forever.
void ShutdownDebugWindow()
{
    if (!s_port.IsInstalled())
    {
        dbBreak();
        return;
    }
    dbRemoveSpewHook(&SpewToWindow);
    // A thread printing at this moment finishes its line before the window goes.
    if (DebugWindow* window = s_port.Remove())
        window->Close(0);
}

void DebugWindowPrint(const char* text)
{
    bool written = false;
    s_port.With(
        [&](DebugWindow& window)
        {
            window.Write(&text, 1);
            // Says that a port was installed, not that the text was shown: Write may still have
            // dropped it.
            written = true;
        });
    if (!written)
        dbBreak();
}

void GetDebugWindowRect(s32& x, s32& y, s32& width, s32& height)
{
    RECT rect{};
    HWND window = s_window.load(std::memory_order_acquire);
    if (!window || !GetWindowRect(window, &rect))
    {
        x = y = width = height = -1;
        dbBreak();
        return;
    }
    x = std::max(rect.left, 0);
    y = std::max(rect.top, 0);
    // Uses the unclamped edges, so a window from -8 to 632 reports x 0 and width 640.
    width = std::max(rect.right - rect.left, 1);
    height = std::max(rect.bottom - rect.top, 1);
}

HWND GetDebugWindowHandle()
{
    return s_window.load(std::memory_order_acquire);
}
} // namespace Plat
