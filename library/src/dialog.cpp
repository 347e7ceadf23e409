#include "pelmora/dialog.h"
#include "text/Cp1251.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace {

// The Qt application the library makes for itself when a host without one asks for a
// window. Ended by theApp at unload.
std::unique_ptr<QApplication> g_ownApplication;
int g_argc = 1;
char g_programName[] = "pelmora";
char* g_argv[] = {g_programName, nullptr};

bool environmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt ends the process when its platform plugin finds no display, so look before asking:
// an explicit platform, a Wayland socket, or an X display whose local socket exists.
bool displayAvailable()
{
    if (environmentSet("QT_QPA_PLATFORM") || environmentSet("WAYLAND_DISPLAY"))
        return true;
    if (!environmentSet("DISPLAY"))
        return false;
    const std::string display = std::getenv("DISPLAY");
    if (display.front() != ':')
        return true;  // a remote display: only the connection itself can tell
    const std::string number = display.substr(1, display.find('.') - 1);
    std::error_code error;
    return std::filesystem::exists("/tmp/.X11-unix/X" + number, error);
}

// A widget-capable application, made if needed; null when no window can be shown.
QApplication* guiApplication()
{
    if (QCoreApplication* existing = QCoreApplication::instance())
        return qobject_cast<QApplication*>(existing);  // a console-only host gets null
    if (!displayAvailable())
        return nullptr;
    g_ownApplication = std::make_unique<QApplication>(g_argc, g_argv);
    return g_ownApplication.get();
}

// Dialog units of the template to pixels, with the base units of an 8-point dialog font.
int dialogX(int units) { return units * 6 / 4; }
int dialogY(int units) { return units * 13 / 8; }

constexpr int kIdCancel = 2;

// Template 1007. Its buttons are connected to nothing: commands are never handled, so
// neither OK, Cancel nor Escape ends the dialog; closing the window does.
class TemplateDialog : public QDialog {
public:
    TemplateDialog() : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    {
        setWindowTitle(QStringLiteral("Dialog"));
        setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
        setFixedSize(dialogX(320), dialogY(200));
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("1"));
        ok->setGeometry(dialogX(209), dialogY(179), dialogX(50), dialogY(14));
        ok->setDefault(true);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("2"));
        cancel->setGeometry(dialogX(263), dialogY(179), dialogX(50), dialogY(14));
    }

    void reject() override
    {
        if (m_closing)
            QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        m_closing = true;
        QDialog::closeEvent(event);
        m_closing = false;
    }

private:
    bool m_closing = false;
};

// The text a host passes: UTF-8 when its bytes are valid UTF-8, else Windows-1251, the
// single-byte Cyrillic code page of the hosts written for this library.
QString hostText(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromCp1251(bytes) : text;
}

} // namespace

struct CDlgDLL::Window {
    std::unique_ptr<TemplateDialog> dialog;
};

CDlgDLL::CDlgDLL() : m_window(std::make_unique<Window>()) {}

CDlgDLL::~CDlgDLL() = default;

const char* CDlgDLL::GetRuntimeClassName() const
{
    return kClassName;
}

bool CDlgDLL::Create()
{
    if (m_window->dialog)
        return true;
    if (!guiApplication())
        return false;
    m_window->dialog = std::make_unique<TemplateDialog>();
    return true;
}

int CDlgDLL::DoModal()
{
    if (!Create())
        return -1;
    m_window->dialog->exec();
    return kIdCancel;
}

void CDlgDLL::DestroyWindow()
{
    m_window->dialog.reset();
}

void* CDlgDLL::GetSafeHwnd() const
{
    return m_window->dialog.get();
}

bool CDlgDLL::OnCmdMsg(std::uint32_t, int)
{
    return false;
}

void CDlgDLL::OnTimer(std::uintptr_t) {}

void CDlgDLL::reserved1(std::uint32_t) {}

void CDlgDLL::reserved2() {}

CPelmoraDllApp::CPelmoraDllApp() = default;

CPelmoraDllApp::~CPelmoraDllApp() = default;

bool CPelmoraDllApp::InitInstance()
{
    m_initialised = true;
    return true;
}

int CPelmoraDllApp::ExitInstance()
{
    g_ownApplication.reset();
    m_initialised = false;
    return 0;
}

extern "C" {

PELMORA_API CPelmoraDllApp theApp;

PELMORA_API int MesBox(const CString& text)
{
    try {
        if (!guiApplication())
            return 0;
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                        hostText(QByteArrayView(text.GetString(), text.GetLength())), QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

PELMORA_API void CBA_RmvAll(CByteArray* array)
{
    if (!array)
        return;
    try {
        array->RemoveAll();
    } catch (...) {
        // Emptying never fails; whatever was raised on the way is dropped.
    }
}

PELMORA_API CDlgDLL* CreateVexoDlg()
{
    try {
        return new CDlgDLL();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // extern "C"

namespace {
// The library's start and end: theApp is initialised when the library is loaded and
// ended when it is unloaded (both after/before theApp itself, defined above in this file).
struct ApplicationLifetime {
    ApplicationLifetime() { theApp.InitInstance(); }
    ~ApplicationLifetime() { theApp.ExitInstance(); }
} g_lifetime;
} // namespace
