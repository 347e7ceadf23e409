#pragma once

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
