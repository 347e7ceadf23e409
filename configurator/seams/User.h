#pragma once

#include <QString>
#include <functional>
#include <optional>

// Every modal interaction of the configurator goes through this interface. The real one
// (QtUser) shows Qt dialogs; tests script the answers and record every box shown.
class User {
public:
    enum class Icon { None, Exclamation, Information, Question };

    virtual ~User() = default;

    // A modal box with one OK button.
    virtual void message(const QString& caption, const QString& text, Icon icon) = 0;
    // A Yes/No box; true for Yes.
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
    // File dialogs: nullopt when the user cancels. The save dialog asks before replacing.
    virtual std::optional<QString> openFileName(const QString& filter, const QString& defaultSuffix) = 0;
    virtual std::optional<QString> saveFileName(const QString& filter, const QString& defaultSuffix) = 0;
    // Wait cursor on/off around blocking work.
    virtual void setBusy(bool busy) = 0;
};

// Captions of the boxes.
namespace box_caption {
inline const QString error = QStringLiteral("Ошибка");
inline const QString ok = QStringLiteral("ОK"); // Cyrillic О, Latin K
} // namespace box_caption

// The text shown when a handler meets an invalid argument.
inline const QString invalidArgumentText = QStringLiteral("Encountered an improper argument.");

// The error rule of every handler: runs `handler`; an invalid-argument error inside it is
// shown in a box ("Ошибка", exclamation icon) and the program goes on. Returns false when
// the handler was left that way.
bool runHandler(User& user, const std::function<void()>& handler);
