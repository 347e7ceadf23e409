#pragma once

#include <QObject>

class QCoreApplication;
class QLocale;
class QTranslator;

// Qt's own texts (file dialogs, message box buttons, edit menus) in the program's language:
// every text of Tarvik is Russian, so Qt's standard dialogs speak Russian too. The
// translations are Qt's own catalogue "qtbase" from Qt's translations folder (Debian
// package qt6-translations-l10n); without it the standard dialogs stay English.
// Returns the installed translator (owned by `app`), nullptr when there is no catalogue.
QTranslator* installQtTranslations(QCoreApplication& app);
// The same for another language, by its locale.
QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale);

// Installs Qt's catalogue (installQtTranslations) the first time Qt's own texts are about to
// be made, not at start-up: the main window shows none of them, and the catalogue is mapped
// into the process as a whole (about 180 KiB of its start-up memory). Made before any
// standard dialog or message box (QtUser calls load() through its hook) and before any
// context menu (edit menus of line edits and spin boxes: watched here, on the application).
class QtTranslationsOnDemand : public QObject {
public:
    explicit QtTranslationsOnDemand(QCoreApplication& app);
    // Installs the catalogue if it is not installed yet.
    void load();
    bool loaded() const { return m_loaded; }
    // The installed catalogue (owned by the application), nullptr before or without one.
    QTranslator* translator() const { return m_translator; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QCoreApplication& m_app;
    bool m_loaded = false;
    QTranslator* m_translator = nullptr;
};
