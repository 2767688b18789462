/*
 * Drives the window functions of the Win32 shim and compares return values, last errors and the
 * messages a window procedure hears with what is expected. Windows come mostly from a MessageLog,
 * which records their messages in order and hands them over through Take, filtered by kind if
 * asked; its answers map lets a test replace the reply to one message. A test calls Take after
 * creating its windows when only later messages matter. The subclassing test keeps its state at
 * file level, because a window procedure is a plain function pointer and can't capture anything.
 */
#include "MessageLog.h"

#include "win32/System.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Win32;
using test::Heard;
using test::MessageLog;

namespace
{
// Together these styles cost 4 pixels on each side and 20 more at the top, so the client area
// begins at (4, 24) inside the window. Expected positions below are built on that offset.
constexpr u32 kFramed = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
} // namespace

TEST(Window, CreationSendsCreateSizeAndMoveWithTheClientArea)
{
    MessageLog log;
    HWND w = log.Create(kFramed, 10, 20, 300, 200);
    ASSERT_TRUE(IsWindow(w));
    auto heard = log.Take();
    // Stops the test on a wrong count, since the lines below index up to heard[3].
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0].message, WM_NCCREATE);
    EXPECT_EQ(heard[1].message, WM_CREATE);
    // 300 x 200 less a 4-pixel frame on each side and a 20-pixel caption.
    EXPECT_EQ(heard[2], (Heard{w, WM_SIZE, SIZE_RESTORED, MakeLParam(292, 172)}));
    // The position is the client area's place on the screen, not the window's corner: 10 + 4 = 14
    // and 20 + 4 + 20 = 44.
    EXPECT_EQ(heard[3], (Heard{w, WM_MOVE, 0, MakeLParam(14, 44)}));
    RECT client{};
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right, 292);
    EXPECT_EQ(client.bottom, 172);
}

// The two creation messages refuse with different answers, 0 for WM_NCCREATE and -1 for WM_CREATE.
// Refused at the first, a window hears just WM_NCDESTROY; refused at the second, it goes through
// the whole ending.
TEST(Window, RefusedCreationLeavesNoWindow)
{
    struct Case
    {
        UINT refused;
        LRESULT answer;
        std::vector<UINT> ending;
    };
    for (const Case& c :
         {Case{WM_NCCREATE, 0, {WM_NCDESTROY}}, Case{WM_CREATE, -1, {WM_DESTROY, WM_NCDESTROY}}})
    {
        MessageLog log;
        // Capturing c by reference holds because the list behind it lasts for the whole loop,
        // while the log ends with each pass.
        log.answers[c.refused] = [&c](HWND, WPARAM, LPARAM) { return c.answer; };
        EXPECT_EQ(log.Create(WS_POPUP, 0, 0, 10, 10), nullptr);
        std::vector<UINT> ending;
        // WM_SIZE is in the filter so that a refused window that still got its size would show up
        // as an extra entry.
        for (const Heard& h : log.Take({WM_DESTROY, WM_NCDESTROY, WM_SIZE}))
            ending.push_back(h.message);
        EXPECT_EQ(ending, c.ending);
    }
}

TEST(Window, CreationNeedsAKnownClassAndAWindowAsParent)
{
    MessageLog log;
    EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // A handle that was valid once has to be turned down as a parent after its window is gone.
    HWND stale = log.Create(WS_POPUP, 0, 0, 1, 1);
    DestroyWindow(stale);
    EXPECT_EQ(log.Create(WS_POPUP, 0, 0, 1, 1, stale), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // WS_CHILD needs a parent, whereas the popups in these tests are created without one.
    EXPECT_EQ(log.Create(WS_CHILD, 0, 0, 1, 1), nullptr);
}

TEST(Window, ClassNamesAreUniqueWithoutRegardToCase)
{
    MessageLog log;
    // Differs at most in letter case from the class that log.Create uses, which is enough for the
    // registration to be refused.
    WNDCLASS again{0, &DefWindowProc, nullptr, nullptr, false, "testwindow"};
    EXPECT_EQ(RegisterClass(again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    HWND w = log.Create(WS_POPUP, 0, 0, 1, 1);
    // A class stays registered while a window of it lives. The same call succeeds once w is
    // destroyed, and a further one fails because the name is gone.
    EXPECT_FALSE(UnregisterClass("TESTWINDOW"));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClass("TESTWINDOW"));
    EXPECT_FALSE(UnregisterClass("TESTWINDOW"));
}

TEST(Window, DestroyingAParentDestroysItsChildrenAndOwnedWindows)
{
    MessageLog log;
    HWND parent = log.Create(WS_POPUP, 0, 0, 100, 100);
    HWND child = log.Create(WS_CHILD, 0, 0, 10, 10, parent);
    // Owned by a child window, so destruction has to follow ownership as well as the child link to
    // get from parent to owned.
    HWND owned = log.Create(WS_POPUP, 0, 0, 10, 10, child);
    log.Take();
    ASSERT_TRUE(DestroyWindow(parent));
    // WM_DESTROY travels down from parent to child to owned, then WM_NCDESTROY comes back up in
    // reverse. A window is therefore still there to its children while they are being torn down.
    std::vector<Heard> expected{{parent, WM_DESTROY, 0, 0},  {child, WM_DESTROY, 0, 0},
                                {owned, WM_DESTROY, 0, 0},   {owned, WM_NCDESTROY, 0, 0},
                                {child, WM_NCDESTROY, 0, 0}, {parent, WM_NCDESTROY, 0, 0}};
    EXPECT_EQ(log.Take(), expected);
    // Old handles must fail cleanly in later calls: false from the BOOL functions and 0 from
    // SetWindowLongPtr.
    for (HWND w : {parent, child, owned})
    {
        EXPECT_FALSE(IsWindow(w));
        RECT r;
        EXPECT_FALSE(GetClientRect(w, &r));
        EXPECT_EQ(SetWindowLongPtr(w, GWLP_USERDATA, 1), 0);
    }
    EXPECT_FALSE(DestroyWindow(parent));
}

TEST(Window, OnlyTheCreatingThreadDestroysAWindow)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 1, 1);
    // Starts as true so that the check below can't pass unless the thread stored a false.
    bool destroyed = true;
    u32 error = 0;
    std::thread other(
        [&]
        {
            destroyed = DestroyWindow(w);
            // Read inside the thread because Win32 keeps the last error per thread; the creating
            // thread would see its own value.
            error = GetLastError();
        });
    other.join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(w));
}

TEST(Window, ParentWalkReachesTheTopLevelWindow)
{
    MessageLog log;
    HWND top = log.Create(WS_POPUP, 0, 0, 100, 100);
    HWND child = log.Create(WS_CHILD, 0, 0, 50, 50, top);
    HWND grandchild = log.Create(WS_CHILD, 0, 0, 10, 10, child);
    // The chain upwards is popup, owned by grandchild, then child, then top. The first link is
    // ownership and the other two are parenthood, which is what tells the GetAncestor modes apart.
    HWND popup = log.Create(WS_POPUP, 0, 0, 10, 10, grandchild);

    EXPECT_EQ(GetParent(grandchild), child);
    EXPECT_EQ(GetParent(popup), grandchild); // the owner
    EXPECT_EQ(GetParent(top), nullptr);
    EXPECT_EQ(GetAncestor(grandchild, GA_PARENT), child);
    // GA_PARENT doesn't count an owner as a parent, unlike GetParent, so a popup has none. GA_ROOT
    // stops at the popup for the same reason, and GA_ROOTOWNER crosses the owner link up to top.
    EXPECT_EQ(GetAncestor(popup, GA_PARENT), nullptr);
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), top);
    EXPECT_EQ(GetAncestor(popup, GA_ROOT), popup);
    EXPECT_EQ(GetAncestor(popup, GA_ROOTOWNER), top);
    EXPECT_EQ(GetAncestor(top, GA_ROOTOWNER), top);
}

namespace
{
// The procedure that was in place before Subclass. It must be set before any message but WM_USER
// reaches Subclass, which forwards through it.
WNDPROC s_original = nullptr;
std::vector<UINT> s_subclassHeard;
LRESULT Subclass(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    s_subclassHeard.push_back(m);
    // Answered here and not passed on, so the old procedure must not hear it; 99 shows that the
    // reply came from this function.
    if (m == WM_USER)
        return 99;
    return CallWindowProc(s_original, w, m, wp, lp);
}
} // namespace

TEST(Window, SubclassingPutsAProcedureInFrontOfTheOldOne)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 1, 1);
    log.Take();
    // SetWindowLongPtr returns the value it replaces, here the old procedure that Subclass needs
    // for forwarding.
    s_original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
    EXPECT_NE(s_original, nullptr);
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Subclass));
    // Drops whatever the swap itself may have sent, so that the list holds just the two messages
    // below.
    s_subclassHeard.clear();
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 99);
    SendMessage(w, WM_USER + 1, 0, 0);
    EXPECT_EQ(s_subclassHeard, (std::vector<UINT>{WM_USER, WM_USER + 1}));
    EXPECT_EQ(log.Take(), (std::vector<Heard>{{w, WM_USER + 1, 0, 0}}));
}

// A plain border costs 1 pixel and a thick frame 4, and the caption adds 20 at the top: -(1 + 20)
// = -21 and -(4 + 20) = -24. The thick frame replaces the 1-pixel border instead of adding to it,
// and WS_POPUP or WS_CHILD alone adds nothing.
TEST(Window, WindowRectanglesGrowFromTheClientByTheStyle)
{
    struct Case
    {
        u32 style;
        RECT outer;
    };
    for (const Case& c :
         {Case{WS_POPUP, {0, 0, 640, 480}}, Case{WS_CHILD, {0, 0, 640, 480}},
          Case{WS_BORDER, {-1, -1, 641, 481}}, Case{WS_CAPTION | WS_SYSMENU, {-1, -21, 641, 481}},
          Case{WS_CAPTION | WS_THICKFRAME, {-4, -24, 644, 484}}})
    {
        RECT r{0, 0, 640, 480};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, false, 0));
        EXPECT_EQ(r.left, c.outer.left);
        EXPECT_EQ(r.top, c.outer.top);
        EXPECT_EQ(r.right, c.outer.right);
        EXPECT_EQ(r.bottom, c.outer.bottom);
    }
}

TEST(Window, ChildWindowsArePlacedInTheParentsClientArea)
{
    MessageLog log;
    HWND parent = log.Create(kFramed, 100, 50, 400, 300);
    HWND child = log.Create(WS_CHILD | WS_VISIBLE, 10, 5, 50, 40, parent);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(child, &r));
    // The parent's client area starts at (100 + 4, 50 + 24) = (104, 74). Adding the child's (10,
    // 5) gives (114, 79), and its size of 50 x 40 gives the far corner (164, 119).
    EXPECT_EQ(r.left, 114);
    EXPECT_EQ(r.top, 79);
    EXPECT_EQ(r.right, 164);
    EXPECT_EQ(r.bottom, 119);
    // The child has no frame, so its client area starts at its own corner: 114 + 1 and 79 + 2.
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(p.x, 115);
    EXPECT_EQ(p.y, 81);
}

TEST(Window, SetWindowPosReportsOnlyWhatChanged)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 200, 100);
    log.Take();
    // SWP_NOSIZE makes the zero width and height count for nothing; without it the window would
    // shrink to 0 x 0.
    SetWindowPos(w, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(log.Take({WM_SIZE, WM_MOVE}), (std::vector<Heard>{{w, WM_MOVE, 0, MakeLParam(5, 6)}}));
    SetWindowPos(w, nullptr, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(log.Take({WM_SIZE, WM_MOVE}),
              (std::vector<Heard>{{w, WM_SIZE, SIZE_RESTORED, MakeLParam(300, 150)}}));
    // Position and size equal the present ones, so neither message is sent even though no flag
    // holds them back.
    SetWindowPos(w, nullptr, 5, 6, 300, 150, SWP_NOZORDER);
    EXPECT_TRUE(log.Take({WM_SIZE, WM_MOVE}).empty());

    // A new frame counts from the next placement on.
    SetWindowLongPtr(w, GWL_STYLE, LONG_PTR(WS_POPUP | WS_BORDER));
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 300);
    // The outer size stays 300 x 150. The client area is worked out again with a 1-pixel border on
    // each side, which leaves 298 x 148.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 298);
    EXPECT_EQ(client.bottom, 148);
}

TEST(Window, TopMostWindowsStayInFrontOfTheOthers)
{
    MessageLog log;
    HWND a = log.Create(WS_POPUP, 0, 0, 1, 1);
    HWND b = log.Create(WS_POPUP, 0, 0, 1, 1);
    HWND c = log.Create(WS_POPUP, 0, 0, 1, 1);
    // Lists the top-level windows from front to back. The whole list is compared, so a top-level
    // window left over from another test would make these checks fail.
    auto order = []
    {
        std::vector<HWND> out;
        for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT))
            out.push_back(w);
        return out;
    };
    // A new window goes in front of the earlier ones.
    EXPECT_EQ(order(), (std::vector<HWND>{c, b, a}));
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(GetWindowLongPtr(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Created last, yet it lands behind a, because an ordinary window can't pass a topmost one.
    // BringWindowToTop below likewise moves b to the front of the ordinary windows only.
    HWND d = log.Create(WS_POPUP, 0, 0, 1, 1);
    EXPECT_EQ(order(), (std::vector<HWND>{a, d, c, b}));
    BringWindowToTop(b);
    EXPECT_EQ(order(), (std::vector<HWND>{a, b, d, c}));
    // Losing the topmost state puts a at the front of the ordinary windows, so the order looks
    // unchanged while the style bit is gone.
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(GetWindowLongPtr(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(order(), (std::vector<HWND>{a, b, d, c}));
    SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), (std::vector<HWND>{b, d, c, a}));
    DestroyWindow(d);
    EXPECT_EQ(order(), (std::vector<HWND>{b, c, a}));
}

TEST(Window, MinimisingEmptiesTheClientAreaAndRestoringGivesItBack)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 640, 480);
    log.Take();
    // ShowWindow returns whether the window was visible before the call: false here for a window
    // created hidden, true for the restore below.
    EXPECT_FALSE(ShowWindow(w, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(w));
    // Minimised still counts as visible; only SW_HIDE below ends that.
    EXPECT_TRUE(IsWindowVisible(w));
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 0);
    EXPECT_EQ(client.bottom, 0);
    EXPECT_TRUE(ShowWindow(w, SW_RESTORE));
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(log.Take({WM_SIZE}), (std::vector<Heard>{{w, WM_SIZE, SIZE_MINIMIZED, 0},
                                                       {w, WM_SIZE, SIZE_RESTORED, MakeLParam(640, 480)}}));
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(w));
}

TEST(Window, ActivationAndFocusAreAnnounced)
{
    MessageLog log;
    HWND a = log.Create(WS_POPUP, 0, 0, 1, 1);
    HWND b = log.Create(WS_POPUP, 0, 0, 1, 1);
    HWND child = log.Create(WS_CHILD, 0, 0, 1, 1, b);
    ActivateOtherApplication(); // whatever earlier tests left active
    log.Take();
    // The order among these four kinds is what the test pins down; other messages are filtered
    // out.
    std::vector<UINT> kinds{WM_ACTIVATE, WM_ACTIVATEAPP, WM_SETFOCUS, WM_KILLFOCUS};

    // Coming from another application, both top-level windows hear WM_ACTIVATEAPP, front one
    // first, and the child doesn't. WM_ACTIVATE then carries 0 because no window was active
    // before.
    SetActiveWindow(a);
    EXPECT_EQ(log.Take(kinds),
              (std::vector<Heard>{
                  {b, WM_ACTIVATEAPP, 1, 0}, {a, WM_ACTIVATEAPP, 1, 0}, {a, WM_ACTIVATE, WA_ACTIVE, 0}}));
    EXPECT_EQ(GetForegroundWindow(), a);

    // Focus on a child first activates its top-level window b. Each of the two windows is told
    // about the other in lParam, and there is no WM_KILLFOCUS because nothing had the focus.
    SetFocus(child);
    EXPECT_EQ(log.Take(kinds), (std::vector<Heard>{{a, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(b)},
                                                   {b, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(a)},
                                                   {child, WM_SETFOCUS, 0, 0}}));
    EXPECT_EQ(GetActiveWindow(), b);
    EXPECT_EQ(GetFocus(), child);
    WINDOWINFO info{};
    GetWindowInfo(b, &info);
    EXPECT_EQ(info.dwWindowStatus, WS_ACTIVECAPTION);

    // Now b is in front, so it hears WM_ACTIVATEAPP before a. The child loses the focus last,
    // after both windows know that the application is inactive.
    ActivateOtherApplication();
    EXPECT_EQ(log.Take(kinds), (std::vector<Heard>{{b, WM_ACTIVATE, WA_INACTIVE, 0},
                                                   {b, WM_ACTIVATEAPP, 0, 0},
                                                   {a, WM_ACTIVATEAPP, 0, 0},
                                                   {child, WM_KILLFOCUS, 0, 0}}));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    GetWindowInfo(b, &info);
    EXPECT_EQ(info.dwWindowStatus, 0u);
}

TEST(Window, AnInvalidVisibleWindowIsPaintedUntilValidated)
{
    MessageLog log;
    HWND hidden = log.Create(WS_POPUP, 0, 0, 10, 10);
    HWND w = log.Create(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    InvalidateRect(hidden, nullptr, false);
    log.answers[WM_PAINT] = [](HWND, WPARAM, LPARAM) -> LRESULT
    { return 0; }; // paints nothing, validates nothing
    // A posted message is delivered ahead of WM_PAINT, although the window was invalid before it
    // was posted.
    PostMessage(w, WM_USER, 0, 0);

    MSG m{};
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    EXPECT_EQ(m.hwnd, w);
    DispatchMessage(&m);
    // WM_PAINT comes again even after PM_REMOVE, because it stems from the invalid area and not
    // from a queued entry. A handler that never validates would keep a message loop busy.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);

    PAINTSTRUCT paint{};
    // BeginPaint validates the area, which ends the repeated WM_PAINT. The hidden window is still
    // invalid, but gets no paint until it is shown.
    ASSERT_NE(BeginPaint(w, &paint), nullptr);
    EXPECT_EQ(paint.rcPaint.right, 10);
    EXPECT_TRUE(EndPaint(w, &paint));
    EXPECT_FALSE(GetUpdateRect(w, nullptr, false));
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));

    // Showing the hidden one brings its paint; the default handling validates.
    log.answers.erase(WM_PAINT);
    ShowWindow(hidden, SW_SHOWNA);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, hidden);
    DispatchMessage(&m);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));

    InvalidateRect(w, nullptr, false);
    log.Take();
    // UpdateWindow sends WM_PAINT straight to the procedure without a message loop, and does
    // nothing when no area is invalid, as the second call shows.
    UpdateWindow(w);
    EXPECT_EQ(log.Take({WM_PAINT}), (std::vector<Heard>{{w, WM_PAINT, 0, 0}}));
    UpdateWindow(w);
    EXPECT_TRUE(log.Take({WM_PAINT}).empty());
}

TEST(Window, ValidatingPartOfTheAreaLeavesTheWindowInvalid)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    RECT part{0, 0, 5, 5};
    // The window is invalid from being created visible. This covers a quarter of the 10 x 10 area,
    // so the rest still needs painting.
    ValidateRect(w, &part);
    EXPECT_TRUE(GetUpdateRect(w, nullptr, false));
    RECT all{0, 0, 10, 10};
    ValidateRect(w, &all);
    EXPECT_FALSE(GetUpdateRect(w, nullptr, false));
}

TEST(Window, TextIsCutToTheBuffer)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 1, 1);
    ASSERT_TRUE(SetWindowText(w, "Ember Siege"));
    EXPECT_EQ(GetWindowTextLength(w), 11);
    char buffer[6];
    // Six bytes hold five characters and the terminator; the result doesn't count the terminator.
    EXPECT_EQ(GetWindowText(w, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Ember");
    // Null text is taken as empty text.
    SetWindowText(w, nullptr);
    EXPECT_EQ(GetWindowTextLength(w), 0);
}

TEST(Window, TheDefaultHandlingClosesShowsTheClassCursorAndGrantsSuspend)
{
    MessageLog log;
    WNDCLASS withCursor{0, &DefWindowProc, nullptr, LoadCursor(IDC_WAIT), false, "CursorWindow"};
    ASSERT_NE(RegisterClass(withCursor), 0);
    HWND w = CreateWindowEx(0, "CursorWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    // Sets a different cursor first, so that the check proves WM_SETCURSOR changed it to the one
    // of the class.
    SetCursor(LoadCursor(IDC_ARROW));
    SendMessage(w, WM_SETCURSOR, 0, 0);
    EXPECT_EQ(GetCursor(), LoadCursor(IDC_WAIT));
    EXPECT_EQ(LoadCursor(12345), nullptr);
    EXPECT_EQ(SendMessage(w, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), 1);
    // Closing through the system command ends in destruction, which is also what lets the class be
    // unregistered below.
    SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_TRUE(UnregisterClass("CursorWindow"));

    HWND closing = log.Create(WS_POPUP, 0, 0, 1, 1);
    SendMessage(closing, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(closing));
}
