// The main window taken down while it is on screen, as a session logout or a quit
// request does it: nothing it draws may reach members that are already gone.
#include "MainWindowFixture.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

namespace {

// Stands in for what lays the list out or reads it while the window goes (the view's own
// row layout, an accessibility bridge following the focus): whenever the list loses the
// focus or is hidden, its delegate is asked for the rows' sizes, which styles each cell
// from the window's model.
class GeometryClient : public QObject {
public:
    explicit GeometryClient(QTreeWidget* list) : m_list(list) { list->installEventFilter(this); }
    int asked = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_list && (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide)) {
            // The sizes of the rows, as the view's own layout of rows asks its delegate.
            QStyleOptionViewItem option;
            option.initFrom(m_list);
            for (int i = 0; i < m_list->topLevelItemCount(); ++i)
                m_list->itemDelegate()->sizeHint(option, m_list->model()->index(i, 0));
            ++asked;
        }
        return false;
    }

private:
    QTreeWidget* m_list;
};

class ShutdownTest : public MainWindowFixture {
protected:
    void fillAndShow()
    {
        loadRows({{"Напряжение (Ua)", "0x000000", "2"},
                  {"Действующее значение силы тока (Ia)", "0x000001", "2"},
                  {"Частота (f)", "0x000002", "2"}});
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        QTest::qWait(20);
    }
};

TEST_F(ShutdownTest, WindowDestroyedWhileShownWithTheListAskedForItsGeometry)
{
    fillAndShow();
    auto* tree = dlg->findChild<QTreeWidget*>("id1027");
    ASSERT_NE(tree, nullptr);
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(1));
    GeometryClient client(tree);
    QTest::qWait(20);
    dlg.reset();
    EXPECT_GT(client.asked, 0) << "the list was asked for its items' places as the window went";
}

// The program's own run: the window runs modally, a quit request ends its loop while it is
// on screen, and the window is destroyed as the run returns.
TEST_F(ShutdownTest, QuitDuringTheModalRunThenTheWindowGoes)
{
    fillAndShow();
    auto* tree = dlg->findChild<QTreeWidget*>("id1027");
    QTimer::singleShot(0, [&] {
        tree->setFocus();
        tree->setCurrentItem(tree->topLevelItem(2));
        QTest::mouseMove(tree->viewport(), tree->visualItemRect(tree->topLevelItem(1)).center());
        QCoreApplication::exit(0);  // what a quit request comes to: every event loop ends
    });
    dlg->exec();
    EXPECT_TRUE(dlg->isVisible()) << "the loop ended with the window still up";
    dlg.reset();
    // exit() leaves every later event loop ended at once; the application's own loop,
    // run briefly, starts them afresh for the tests after this one.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace
