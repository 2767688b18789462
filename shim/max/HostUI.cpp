/*
 * Plays dialogs and message boxes against a script and records what happened. A window handle is
 * the address of a HostWindow, looked up in the set of live windows before it is used. ModalDialog
 * registers such a window and sends the scripted messages to the dialog procedure, which calls
 * back into EndDialog, CheckDlgButton and the other control functions; these write to the window's
 * record. When the procedure is done, the record joins the host's transcript.
 */
#include "max/HostUI.h"
#include "max/Interface.h"

#include <set>

namespace
{
// Main windows live on the heap until DestroyMainWindow; dialogs live on the stack of ModalDialog.
struct HostWindow
{
    Interface* host = nullptr;
    HostWindow* parent = nullptr;
    bool isDialog = false;
    intptr_t userData = 0;
    bool ended = false;
    HostUI::ShownDialog record;
};

std::set<HostWindow*>& Windows()
{
    static std::set<HostWindow*> s_windows;
    return s_windows;
}

// The pointer is compared with the live windows and not followed, so a stale or foreign handle
// gives null.
HostWindow* Find(HWND h)
{
    auto* w = reinterpret_cast<HostWindow*>(h);
    return Windows().count(w) ? w : nullptr;
}

HostWindow* FindDialog(HWND h)
{
    HostWindow* w = Find(h);
    return w && w->isDialog ? w : nullptr;
}

HWND Handle(HostWindow* w)
{
    return reinterpret_cast<HWND>(w);
}

// Hosts without an interface of their own answer from defaults and record nowhere.
HostUI::Script& FallbackScript()
{
    static HostUI::Script s_script;
    return s_script;
}

HostUI::Cursor s_cursor = HostUI::Cursor::Arrow;
int s_commonControls = 0;
int s_customControls = 0;
} // namespace

namespace HostUI
{
void Script::Clear()
{
    m_dialogs.clear();
    m_messageBoxes.clear();
}

DialogAnswer Script::DialogAnswerFor(int dialogId) const
{
    auto it = m_dialogs.find(dialogId);
    return it == m_dialogs.end() ? DialogAnswer() : it->second;
}

// Looks for the exact caption, then for the empty one, then falls back to the first button of the
// set.
int Script::MessageBoxAnswerFor(const std::string& caption, u32 type) const
{
    auto it = m_messageBoxes.find(caption);
    if (it == m_messageBoxes.end())
        it = m_messageBoxes.find(std::string());
    if (it != m_messageBoxes.end())
        return it->second;
    // The low four bits hold the button set, the higher ones icons and other flags: 0x34 gives 4,
    // MbYesNo, and so IdYes.
    switch (type & 0xF)
    {
    case MbAbortRetryIgnore:
        return IdAbort;
    case MbYesNoCancel:
    case MbYesNo:
        return IdYes;
    case MbRetryCancel:
        return IdRetry;
    default:
        return IdOk;
    }
}

HWND CreateMainWindow(Interface* host)
{
    auto* w = new HostWindow;
    w->host = host;
    Windows().insert(w);
    return Handle(w);
}

// Dialogs are refused, since they are stack objects that must not be deleted.
void DestroyMainWindow(HWND window)
{
    HostWindow* w = Find(window);
    if (!w || w->isDialog)
        return;
    Windows().erase(w);
    delete w;
}

Interface* HostOf(HWND window)
{
    HostWindow* w = Find(window);
    return w ? w->host : nullptr;
}

// Returns the value given to EndDialog, or -1 when the procedure never calls it. Without a
// procedure it returns -1 at once and records nothing.
intptr_t ModalDialog(HINSTANCE module, int dialogId, HWND owner, DialogProc proc, intptr_t param)
{
    (void)module;
    HostWindow* parent = Find(owner);
    Interface* host = parent ? parent->host : GetCOREInterface();
    if (!proc)
        return -1;

    HostWindow dialog;
    dialog.host = host;
    dialog.parent = parent;
    dialog.isDialog = true;
    dialog.record.dialogId = dialogId;
    // Registered before the first message, because the procedure's calls find the dialog by its
    // handle.
    Windows().insert(&dialog);
    // The dialog's handle dies with it, also when its procedure throws.
    struct Unregister
    {
        HostWindow* w;
        ~Unregister() { Windows().erase(w); }
    } unregister{&dialog};
    const HWND h = Handle(&dialog);

    const Script& script = host ? host->GetUIScript() : FallbackScript();
    // A copy, so changes the procedure makes to the script do not affect the dialog being shown.
    const DialogAnswer answer = script.DialogAnswerFor(dialogId);
    proc(h, MsgInitDialog, 0, param);
    // Clicks stop once the procedure has ended the dialog: with clicks 10 and 11 and an end at 10,
    // neither 11 nor the end command is sent.
    for (int id : answer.clicks)
    {
        if (dialog.ended)
            break;
        dialog.record.commands.push_back(id);
        proc(h, MsgCommand, MakeCommand(id), 0);
    }
    if (!dialog.ended)
    {
        dialog.record.commands.push_back(answer.endCommand);
        proc(h, MsgCommand, MakeCommand(answer.endCommand), 0);
    }
    // Last chance for a procedure that ignored the end command to end the dialog itself.
    if (!dialog.ended)
        proc(h, MsgClose, 0, 0);
    dialog.record.endedByProcedure = dialog.ended;
    if (!dialog.ended)
        dialog.record.result = -1;

    // Recorded on leaving, so a dialog opened from within this one comes before it in the
    // transcript.
    if (host)
        host->GetUITranscript().dialogs.push_back(dialog.record);
    return dialog.record.result;
}

// The first call decides the result and later ones fail. It only marks the dialog: the procedure
// runs on, and ModalDialog sends nothing more once it returns.
BOOL EndDialog(HWND h, intptr_t result)
{
    HostWindow* w = FindDialog(h);
    if (!w || w->ended)
        return FALSE;
    w->ended = true;
    w->record.result = result;
    return TRUE;
}

BOOL CheckDlgButton(HWND h, int id, u32 check)
{
    HostWindow* w = FindDialog(h);
    if (!w)
        return FALSE;
    w->record.checks[id] = check;
    return TRUE;
}

u32 IsDlgButtonChecked(HWND h, int id)
{
    HostWindow* w = FindDialog(h);
    if (!w)
        return BstUnchecked;
    auto it = w->record.checks.find(id);
    return it == w->record.checks.end() ? BstUnchecked : it->second;
}

intptr_t SendItemMessage(HWND h, int id, u32 message, uintptr_t wParam, intptr_t lParam)
{
    (void)wParam;
    HostWindow* w = FindDialog(h);
    if (!w)
        return 0;
    // Creates the list on first use, so even a count leaves an empty entry for the control in the
    // record.
    std::vector<std::string>& lines = w->record.listLines[id];
    switch (message)
    {
    case LbAddString:
        if (!lParam)
            return LbErr;
        lines.emplace_back(reinterpret_cast<const char*>(lParam));
        return intptr_t(lines.size()) - 1;
    case LbResetContent:
        lines.clear();
        return 0;
    case LbGetCount:
        return intptr_t(lines.size());
    default:
        return 0;
    }
}

BOOL SetItemText(HWND h, int id, const char* text)
{
    HostWindow* w = FindDialog(h);
    if (!w)
        return FALSE;
    w->record.texts[id] = text ? text : "";
    return TRUE;
}

// Works for main windows as well as dialogs. A result of 0 can mean a previous value of 0, an
// unknown window or another index.
intptr_t SetWindowData(HWND h, int index, intptr_t value)
{
    HostWindow* w = Find(h);
    if (!w || index != UserData)
        return 0;
    const intptr_t previous = w->userData;
    w->userData = value;
    return previous;
}

intptr_t GetWindowData(HWND h, int index)
{
    HostWindow* w = Find(h);
    return w && index == UserData ? w->userData : 0;
}

HWND GetParent(HWND h)
{
    HostWindow* w = Find(h);
    return w && w->parent ? Handle(w->parent) : nullptr;
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, u32 type)
{
    HostWindow* parent = Find(owner);
    Interface* host = parent ? parent->host : GetCOREInterface();
    ShownMessageBox shown;
    shown.text = text ? text : "";
    shown.caption = caption ? caption : "Error";
    shown.type = type;
    // The script is asked with the caption as recorded, so a box without one is answered under
    // "Error".
    shown.answer = (host ? host->GetUIScript() : FallbackScript()).MessageBoxAnswerFor(shown.caption, type);
    if (host)
        host->GetUITranscript().messageBoxes.push_back(shown);
    return shown.answer;
}

void SetCursor(Cursor c)
{
    s_cursor = c;
}

Cursor GetCursor()
{
    return s_cursor;
}

void InitCommonControls()
{
    ++s_commonControls;
}

int CommonControlsInitCount()
{
    return s_commonControls;
}

int CustomControlsInitCount()
{
    return s_customControls;
}
} // namespace HostUI

void CenterWindow(HWND child, HWND parent)
{
    (void)parent;
    if (HostWindow* w = FindDialog(child))
        w->record.centred = true;
}

void InitCustomControls(HINSTANCE module)
{
    (void)module;
    ++s_customControls;
}
