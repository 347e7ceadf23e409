#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* installQtTranslations(QCoreApplication& app)
{
    return installQtTranslations(app, QLocale(QLocale::Russian, QLocale::Russia));
}

QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

QtTranslationsOnDemand::QtTranslationsOnDemand(QCoreApplication& app) : QObject(&app), m_app(app)
{
    m_app.installEventFilter(this);
}

void QtTranslationsOnDemand::load()
{
    if (m_loaded) return;
    m_loaded = true;
    m_app.removeEventFilter(this);
    m_translator = installQtTranslations(m_app);
}

bool QtTranslationsOnDemand::eventFilter(QObject* watched, QEvent* event)
{
    // Before the widget that gets it builds its menu.
    if (event->type() == QEvent::ContextMenu) load();
    return QObject::eventFilter(watched, event);
}
