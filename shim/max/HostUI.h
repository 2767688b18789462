#pragma once
// Dialogs, message boxes and cursors of plug-ins, run by the host without a screen. A modal
// dialog gets its initialisation, then the clicks the host's script names for it, then the
// command that ends it; a message box gets the script's answer. Everything shown is recorded
// in the host's transcript. Message and result numbers are those of the Windows protocol, so a
// dialog procedure reads as it would there; controls change only through the procedure. Names
// differ from the Windows functions where those are macros there.
#include "max/MaxTypes.h"

#include <map>
#include <string>
#include <vector>

class Interface;

namespace HostUI
{
constexpr u32 MsgClose = 0x0010;
constexpr u32 MsgInitDialog = 0x0110;
constexpr u32 MsgCommand = 0x0111;

constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int IdAbort = 3;
constexpr int IdRetry = 4;
constexpr int IdIgnore = 5;
constexpr int IdYes = 6;
constexpr int IdNo = 7;

// Button sets of message boxes.
constexpr u32 MbOk = 0;
constexpr u32 MbOkCancel = 1;
constexpr u32 MbAbortRetryIgnore = 2;
constexpr u32 MbYesNoCancel = 3;
constexpr u32 MbYesNo = 4;
constexpr u32 MbRetryCancel = 5;

// List box messages and check states.
constexpr u32 LbAddString = 0x0180;
constexpr u32 LbResetContent = 0x0184;
constexpr u32 LbGetCount = 0x018B;
constexpr u32 BstUnchecked = 0;
constexpr u32 BstChecked = 1;
constexpr intptr_t LbErr = -1;

// The window value that holds a dialog's own data.
constexpr int UserData = -21;

// wParam of a command: the control id in the low word, the notification in the high word.
inline uintptr_t MakeCommand(int id, int notification = 0)
{
    return (uintptr_t(u16(id))) | (uintptr_t(u16(notification)) << 16);
}
inline int CommandId(uintptr_t wParam)
{
    return int(wParam & 0xFFFF);
}

// A dialog procedure: non-zero when it handled the message.
using DialogProc = intptr_t (*)(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam);

// How the host answers a dialog: the controls clicked in order, then the command that ends it.
struct DialogAnswer
{
    std::vector<int> clicks;
    int endCommand = IdOk;
};

// What the host answers from. A dialog without an answer is ended with "OK"; a message box
// without one gets its first button (OK, Abort, Yes or Retry).
class Script
{
public:
    void AnswerDialog(int dialogId, DialogAnswer answer) { m_dialogs[dialogId] = std::move(answer); }
    // An empty caption answers every message box that has no answer of its own.
    void AnswerMessageBox(const std::string& caption, int answer) { m_messageBoxes[caption] = answer; }
    void Clear();
    DialogAnswer DialogAnswerFor(int dialogId) const;
    int MessageBoxAnswerFor(const std::string& caption, u32 type) const;

private:
    std::map<int, DialogAnswer> m_dialogs;
    std::map<std::string, int> m_messageBoxes;
};

// One dialog as it was shown and left.
struct ShownDialog
{
    int dialogId = 0;
    // The commands the dialog received, in order.
    std::vector<int> commands;
    intptr_t result = 0;
    // False when the procedure never ended the dialog and the host closed it (result -1).
    bool endedByProcedure = false;
    bool centred = false;
    std::map<int, u32> checks;
    std::map<int, std::vector<std::string>> listLines;
    std::map<int, std::string> texts;
};

struct ShownMessageBox
{
    std::string text;
    std::string caption;
    u32 type = MbOk;
    int answer = IdOk;
};

struct Transcript
{
    std::vector<ShownDialog> dialogs;
    std::vector<ShownMessageBox> messageBoxes;
    void Clear()
    {
        dialogs.clear();
        messageBoxes.clear();
    }
};

enum class Cursor
{
    Arrow,
    Wait
};

// The main window of a host; plug-ins own dialogs with it.
HWND CreateMainWindow(Interface* host);
void DestroyMainWindow(HWND window);
// The host a window belongs to, or null for an unknown window.
Interface* HostOf(HWND window);

// Runs a modal dialog and returns the value it was ended with.
intptr_t ModalDialog(HINSTANCE module, int dialogId, HWND owner, DialogProc proc, intptr_t param);
BOOL EndDialog(HWND dialog, intptr_t result);
BOOL CheckDlgButton(HWND dialog, int id, u32 check);
u32 IsDlgButtonChecked(HWND dialog, int id);
// LbAddString (lParam: the text) gives the new item's index, LbResetContent empties the list,
// LbGetCount counts it; other messages give 0.
intptr_t SendItemMessage(HWND dialog, int id, u32 message, uintptr_t wParam, intptr_t lParam);
BOOL SetItemText(HWND dialog, int id, const char* text);
// Index UserData: the dialog's own value; the previous value is returned.
intptr_t SetWindowData(HWND window, int index, intptr_t value);
intptr_t GetWindowData(HWND window, int index);
HWND GetParent(HWND window);
int ShowMessageBox(HWND owner, const char* text, const char* caption, u32 type);

void SetCursor(Cursor c);
Cursor GetCursor();
void InitCommonControls();
int CommonControlsInitCount();
int CustomControlsInitCount();
} // namespace HostUI

// Centres a dialog over its parent window.
void CenterWindow(HWND child, HWND parent);
// Prepares the host's custom controls for a plug-in module.
void InitCustomControls(HINSTANCE module);
