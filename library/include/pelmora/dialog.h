#pragma once

/// @file
/// The library's user-interface exports: MesBox, CBA_RmvAll, the empty dialog CDlgDLL
/// from CreateVexoDlg, and the application object theApp.
///
/// None of them needs a display until a window is really shown: a host without one loads
/// and uses the library, and MesBox, Create and DoModal then report failure instead of
/// ending the process.

#include <cstdint>
#include <memory>

#include "pelmora/export.h"
#include "pelmora/types.h"

/// The empty dialog of template 1007 ("Dialog", 320 x 200 dialog units, "OK" and
/// "Cancel"). Commands are never handled, so its OK and Cancel buttons do not end it; only
/// closing the window does. Its window exists only after Create() or during DoModal().
class CDlgDLL {
public:
    static constexpr int kTemplateId = 1007;
    static constexpr const char* kClassName = "CDlgDLL";

    CDlgDLL();
    CDlgDLL(const CDlgDLL&) = delete;
    CDlgDLL& operator=(const CDlgDLL&) = delete;

    virtual ~CDlgDLL();
    /// The run-time class name, "CDlgDLL".
    virtual const char* GetRuntimeClassName() const;
    /// Creates the (modeless, hidden) window from the template. False without a display.
    virtual bool Create();
    /// Shows the dialog modally and returns when it is closed: 2 (cancel) when closed,
    /// -1 when there is no display.
    virtual int DoModal();
    /// Destroys the window if it exists.
    virtual void DestroyWindow();
    /// The window, or null while it does not exist.
    virtual void* GetSafeHwnd() const;
    /// Command routing: every command is reported as not handled (false).
    virtual bool OnCmdMsg(std::uint32_t id, int code);
    /// Timer message: default processing (nothing of the dialog's own).
    virtual void OnTimer(std::uintptr_t timerId);
    /// Two reserved operations that do nothing.
    virtual void reserved1(std::uint32_t value);
    virtual void reserved2();

    int templateId() const noexcept { return kTemplateId; }

private:
    struct Window;
    std::unique_ptr<Window> m_window;
};

/// The library's application object (exported as theApp). Constructed, with no
/// application name, and initialised when the library is loaded; ended at unload.
class CPelmoraDllApp {
public:
    CPelmoraDllApp();
    CPelmoraDllApp(const CPelmoraDllApp&) = delete;
    CPelmoraDllApp& operator=(const CPelmoraDllApp&) = delete;

    virtual ~CPelmoraDllApp();
    /// Default initialisation; reports success.
    virtual bool InitInstance();
    /// Ends what the library set up for windows (its own Qt application, if it made one).
    virtual int ExitInstance();

    /// Empty: the object is constructed without an application name.
    const CString& appName() const noexcept { return m_appName; }
    bool initialised() const noexcept { return m_initialised; }

private:
    CString m_appName;
    bool m_initialised = false;
};

extern "C" {
/// Shows text in a modal box with the default caption and one OK button. Returns 1 (OK)
/// when the user closed it, 0 when no box could be shown (no display). The text is taken as
/// UTF-8 when its bytes are valid UTF-8, otherwise as Windows-1251 (single-byte Cyrillic).
PELMORA_API int MesBox(const CString& text);
/// Empties the array and gives its storage back; never fails (null is ignored).
PELMORA_API void CBA_RmvAll(CByteArray* array);
/// A new CDlgDLL whose window is not created; null when memory is exhausted.
PELMORA_API CDlgDLL* CreateVexoDlg();
/// The library's application object.
PELMORA_API extern CPelmoraDllApp theApp;
}

using MesBoxFunction = int (*)(const CString&);
using CBA_RmvAllFunction = void (*)(CByteArray*);
using CreateVexoDlgFunction = CDlgDLL* (*)();
