// The main window taken down while it is on screen, as a session logout or a quit
// request does it: nothing it draws may reach members that are already gone.
#include "MainWindowFixture.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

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

TEST_F(ShutdownTest, WindowDestroyedWhileShownWithFocusInTheList)
{
    fillAndShow();
    auto* tree = dlg->findChild<QTreeWidget*>("id1027");
    ASSERT_NE(tree, nullptr);
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(1));
    QTest::qWait(20);
    dlg.reset();
    QTest::qWait(20);
    SUCCEED() << "the window went without touching its freed members";
}

TEST_F(ShutdownTest, QuitWhileTheWindowIsUpLeavesTheLoopAndTheWindowGoesCleanly)
{
    fillAndShow();
    bool destroyedInLoop = false;
    QTimer::singleShot(0, [&] {
        QApplication::quit();
        dlg.reset();  // the owner lets the window go as the loop ends
        destroyedInLoop = true;
    });
    QApplication::exec();
    EXPECT_TRUE(destroyedInLoop);
}

} // namespace
