#pragma once

#include "seams/User.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

// A user for tests: records every box it is shown and gives scripted answers.
//
//   ScriptedUser user;
//   user.answers = {true};                 // the next Yes/No box gets Yes
//   ... run the handler ...
//   ASSERT_EQ(user.boxes.size(), 1u);
//   EXPECT_EQ(user.boxes[0].text, "Адрес устройства не должен превышать 247");
//
// A Yes/No box without a scripted answer fails the test and is answered No; a file
// dialog without one is cancelled.
class ScriptedUser : public User {
public:
    enum class Kind { Message, YesNo, OpenFile, SaveFile };
    struct Box {
        Kind kind;
        QString caption;
        QString text; // the filter for file dialogs
        Icon icon;
    };

    void message(const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    std::optional<QString> openFileName(const QString& filter, const QString& defaultSuffix) override;
    std::optional<QString> saveFileName(const QString& filter, const QString& defaultSuffix) override;
    void setBusy(bool busy) override;

    // Texts of the message boxes shown so far, in order.
    QStringList messageTexts() const;
    void clear() { boxes.clear(); }

private:
    std::optional<QString> nextFileName();

public:

    std::vector<Box> boxes;
    std::deque<bool> answers;                       // Yes/No answers, in order
    std::deque<QString> fileNames;                  // file dialog answers; a null QString cancels
    bool busy = false;
    int busyChanges = 0;
};
