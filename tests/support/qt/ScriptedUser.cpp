/*
 * Records each box the code shows in boxes, and answers Yes/No questions and file dialogs from
 * queues taken front first.
 */
#include "ScriptedUser.h"

#include <gtest/gtest.h>

void ScriptedUser::message(const QString& caption, const QString& text, Icon icon)
{
    boxes.push_back({Kind::Message, caption, text, icon});
}

bool ScriptedUser::askYesNo(const QString& caption, const QString& text)
{
    boxes.push_back({Kind::YesNo, caption, text, Icon::None});
    // An empty queue fails the test but still returns No, so the handler under test can carry on.
    if (answers.empty()) {
        ADD_FAILURE() << "unscripted question: " << text.toStdString();
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedUser::nextFileName()
{
    if (fileNames.empty()) return std::nullopt;
    const QString name = fileNames.front();
    fileNames.pop_front();
    // A null entry cancels this dialog and still uses up its place in the queue.
    if (name.isNull()) return std::nullopt;
    return name;
}

std::optional<QString> ScriptedUser::openFileName(const QString& filter, const QString&)
{
    boxes.push_back({Kind::OpenFile, QString(), filter, Icon::None});
    return nextFileName();
}

std::optional<QString> ScriptedUser::saveFileName(const QString& filter, const QString&)
{
    boxes.push_back({Kind::SaveFile, QString(), filter, Icon::None});
    return nextFileName();
}

void ScriptedUser::setBusy(bool b)
{
    // Only real transitions count: setBusy(true) twice in a row adds one.
    if (b != busy) ++busyChanges;
    busy = b;
}

QStringList ScriptedUser::messageTexts() const
{
    QStringList texts;
    for (const Box& box : boxes)
        if (box.kind == Kind::Message) texts << box.text;
    return texts;
}
