#include "exporter/SGMErrors.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "filesystem/OSFile.h"
#include "max/HostUI.h"
#include "max/Interface.h"

#include <cstdarg>

SGMErrors* SGMErrors::s_pInstance = nullptr;

namespace
{
intptr_t ErrorsDlgProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam)
{
    switch (message)
    {
    case HostUI::MsgInitDialog:
    {
        CenterWindow(dialog, HostUI::GetParent(dialog));
        const auto* lines = reinterpret_cast<const std::vector<std::string>*>(lParam);
        for (const std::string& line : *lines)
            HostUI::SendItemMessage(dialog, SGMErrors::ListId, HostUI::LbAddString, 0,
                                    intptr_t(line.c_str()));
        return TRUE;
    }
    case HostUI::MsgCommand:
        if (HostUI::CommandId(wParam) == HostUI::IdOk)
        {
            HostUI::EndDialog(dialog, 1);
            return TRUE;
        }
        return FALSE;
    case HostUI::MsgClose:
        HostUI::EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

void SGMErrors::Create(HINSTANCE module, Interface* host)
{
    dbAssert(s_pInstance == NULL);
    if (s_pInstance)
        return;
    // An earlier export's lines are no longer what the command has to say.
    OSFile::SayingItself();
    s_pInstance = new SGMErrors(module, host);
}

void SGMErrors::Destroy()
{
    dbAssert(s_pInstance);
    delete s_pInstance;
    s_pInstance = nullptr;
}

SGMErrors& SGMErrors::Instance()
{
    dbAssert(s_pInstance);
    return *s_pInstance;
}

void SGMErrors::Record(const char* prefix, const char* format, va_list args)
{
    // Built in a growing string: a long message is kept whole instead of overrunning a buffer. Each
    // text in it (a node, material or file name from the scene) is shown escaped: one line each.
    std::string line = prefix;
    StlExString::AppendFormatShownV(line, format, args);
    // Said by the ending where the export is done but the process ends before the host shows it.
    OSFile::SayOnceDone(line);
    m_lines.push_back(std::move(line));
}

void SGMErrors::Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Record("Error   : ", format, args);
    va_end(args);
    ++m_errorCount;
}

void SGMErrors::Warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Record("Warning : ", format, args);
    va_end(args);
}

void SGMErrors::ShowErrors()
{
    if (m_lines.empty())
        return;
    HostUI::ModalDialog(m_module, DialogId, m_host ? m_host->GetMAXHWnd() : nullptr, &ErrorsDlgProc,
                        intptr_t(&m_lines));
}

void SGMErrors::Clear()
{
    m_lines.clear();
    m_errorCount = 0;
}
