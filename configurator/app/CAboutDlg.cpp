#include "app/CAboutDlg.h"

#include "ui_CAboutDlg.h"

#include <QIcon>
#include <QPixmap>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    m_ui->icon128->setPixmap(QIcon(QPixmap(QStringLiteral(":/icon128.png"), "PNG")).pixmap(32, 32));
}

CAboutDlg::~CAboutDlg() = default;
