#include "app/CAboutDlg.h"

#include "app/AppIcon.h"
#include "ui_CAboutDlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    m_ui->icon128->setPixmap(appIcon().pixmap(32, 32));
}

CAboutDlg::~CAboutDlg() = default;
