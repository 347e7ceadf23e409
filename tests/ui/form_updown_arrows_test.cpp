// The up-down control's arrows are drawn by the control itself; they must look exactly as
// the tool buttons showing an arrow that they stand for, in every state a user can see.
#include "QtTestApp.h"
#include "ui/UpDown.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QHoverEvent>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// What the control's arrows were: a tool button with an arrow, repeating, without focus.
QToolButton* referenceArrow(Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(6, 6));
    return button;
}

void hover(QWidget* widget)
{
    widget->setAttribute(Qt::WA_UnderMouse, true);
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    QHoverEvent enter(QEvent::HoverEnter, inside, inside, QPointF(-1, -1));
    QApplication::sendEvent(widget, &enter);
}

TEST(UpDownArrows, LookAsToolButtonsWithArrowsInEveryState)
{
    qtTestApp();
    enum class State { Plain, Pressed, Hovered, HoveredAndPressed, Disabled };
    const struct {
        State state;
        const char* name;
    } states[] = {{State::Plain, "plain"},
                  {State::Pressed, "pressed"},
                  {State::Hovered, "hovered"},
                  {State::HoveredAndPressed, "hovered and pressed"},
                  {State::Disabled, "disabled"}};
    for (const auto& s : states) {
        for (Qt::ArrowType arrow : {Qt::UpArrow, Qt::DownArrow}) {
            SCOPED_TRACE(std::string(s.name) + (arrow == Qt::UpArrow ? ", up" : ", down"));
            QWidget window;
            window.setFont(QFont(QStringLiteral("DejaVu Sans Condensed"), 7));
            window.resize(80, 40);
            // The size the main window gives its address up-down.
            auto* upDown = new UpDown(&window);
            upDown->setGeometry(4, 4, 16, 20);
            QToolButton* reference = referenceArrow(arrow, &window);
            QAbstractButton* ours = arrow == Qt::UpArrow ? upDown->upButton() : upDown->downButton();
            window.show();
            reference->setGeometry(QRect(QPoint(40, 4), ours->size()));

            switch (s.state) {
            case State::Plain:
                break;
            case State::HoveredAndPressed:
                hover(ours);
                hover(reference);
                [[fallthrough]];
            case State::Pressed:
                ours->setDown(true);
                reference->setDown(true);
                break;
            case State::Hovered:
                hover(ours);
                hover(reference);
                break;
            case State::Disabled:
                upDown->setEnabled(false);
                reference->setEnabled(false);
                break;
            }
            const QImage drawn = ours->grab().toImage();
            const QImage expected = reference->grab().toImage();
            ASSERT_EQ(drawn.size(), expected.size());
            EXPECT_EQ(drawn, expected);
        }
    }
}

TEST(UpDownArrows, AClickStepsTheBuddyAndHoldingRepeats)
{
    qtTestApp();
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* upDown = new UpDown(&window);
    upDown->setGeometry(60, 0, 16, 20);
    upDown->setBuddy(edit);
    upDown->setRange(0, 247);
    edit->setText(QStringLiteral("5"));
    window.show();

    user_action::click(upDown->upButton());
    EXPECT_EQ(edit->text(), QStringLiteral("6"));
    user_action::click(upDown->downButton());
    user_action::click(upDown->downButton());
    EXPECT_EQ(edit->text(), QStringLiteral("4"));

    // Held down, an arrow keeps stepping, as a tool button does; it never takes the focus
    // from the edit.
    edit->setFocus();
    QTest::mousePress(upDown->upButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return edit->text().toInt() >= 7; }, 10000)) << edit->text().toStdString();
    QTest::mouseRelease(upDown->upButton(), Qt::LeftButton);
    EXPECT_FALSE(upDown->upButton()->hasFocus());
}

} // namespace
