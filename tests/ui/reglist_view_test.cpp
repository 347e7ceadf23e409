#include "RegisterListFixture.h"

#include <QHeaderView>
#include <QImage>

using namespace user_action;

namespace {

class RegisterListTest : public RegisterListFixture {
protected:
    // Pixels of row `row` drawn in a strong red.
    int redPixels(int row)
    {
        tree()->clearSelection();
        tree()->viewport()->repaint();
        const QImage image = tree()->viewport()->grab().toImage();
        const QRect rect = tree()->visualItemRect(tree()->topLevelItem(row));
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 180 && c.green() < 80 && c.blue() < 80;
            }
        return count;
    }
};

TEST_F(RegisterListTest, TenLeftAlignedColumnsAndTheHiddenOnesCanBeWidened)
{
    const QStringList headings{"Имя регистра", "Адрес", "Байт", "K1", "ID гр.", "Уставка < ", "Уставка > ",
                               "Ном. знач", "Ед. изм", "Реверс"};
    const int widths[] = {276, 65, 0, 0, 40, 0, 0, 0, 0, 0};
    QHeaderView* header = tree()->header();
    ASSERT_EQ(tree()->columnCount(), 10);
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(tree()->headerItem()->text(c), headings[c]);
        EXPECT_EQ(header->sectionSize(c), widths[c]) << c;
    }
    EXPECT_TRUE(header->defaultAlignment() & Qt::AlignLeft);
    // Sized from the regular face of the window's font, the header is as high as Qt makes it
    // from its bold headings, and lets its sections be moved as a tree's own header does.
    ASSERT_GT(header->sizeHint().height(), 0);
    EXPECT_EQ(header->sizeHint().height(), header->QHeaderView::sizeHint().height());
    EXPECT_TRUE(header->sectionsMovable());
    header->resizeSection(3, 50);
    EXPECT_EQ(header->sectionSize(3), 50);
    EXPECT_EQ(tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(RegisterListTest, PerPhaseRowsAreRedOnlyInAThreeWireNetwork)
{
    loadRows({{"Напряжение (Ua)", "0x000000", "2"}, {"Частота", "0x000001", "2"}, {"Ток (Io)", "0x000002", "2"}});
    tree()->resize(600, 200);
    tree()->header()->resizeSection(0, 276);

    model().wiring = wiring_code::threeWire;
    EXPECT_GT(redPixels(0), 0);
    EXPECT_EQ(redPixels(1), 0);
    EXPECT_GT(redPixels(2), 0);

    model().wiring = wiring_code::fourWire;
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(redPixels(r), 0) << r;

    RegisterListDelegate* delegate = dlg->findChild<RegisterListView*>()->delegate();
    EXPECT_EQ(delegate->textColour(1), QColor(0, 0, 0));
    model().wiring = wiring_code::threeWire;
    EXPECT_EQ(delegate->textColour(1), QColor(255, 0, 0));
    EXPECT_EQ(delegate->textColour(0), QColor(0, 0, 0));
}

TEST_F(RegisterListTest, DoubleClickWithoutASelectedRowDoesNothing)
{
    loadRows({{"A", "0x000000", "2"}});
    tree()->clearSelection();
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* d = QApplication::activeModalWidget()) {
            opened = true;
            d->close();
        }
    });
    dlg->findChild<RegisterListView*>()->editFirstSelected();
    QApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(RegisterListTest, AfterOkRowZeroAndSetpointRowsShowK1AsAWholeNumber)
{
    loadRows({{"A", "0x000000", "2"}, {"B", "0x000001", "2"}, {"Уставка > B", "0x000002", "2"},
              {"Уставка < B", "0x000003", "2"}});
    RegisterMap& map = dlg->registers();
    const QString k1[] = {"5000.6", "7.7", "12.4", "abc"};
    for (int r = 0; r < 4; ++r)
        map.setField(r, RegisterMap::K1, k1[r]);
    EXPECT_TRUE(doubleClickRow(1, [](CNewAdrDlg& d) { click(in(d, 1)); }));
    // row 1 got its own K1 text from the dialog ("1", the list's text); the others are
    // refreshed from `rows` with "%.0f"
    EXPECT_EQ(column(RegisterList::K1), (QStringList{"5001", "1", "12", "0"}));
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(RegisterListTest, RefreshingK1BeyondTheRowsIsReportedAndTheProgramGoesOn)
{
    loadRows({{"A", "0x000000", "2"}, {"B > 1", "0x000001", "2"}});
    dlg->registers().removeRowTexts(1);
    EXPECT_TRUE(doubleClickRow(0, [](CNewAdrDlg& d) { click(in(d, 1)); }));
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Ошибка");
    EXPECT_EQ(user.boxes[0].text, invalidArgumentText);
    EXPECT_EQ(user.boxes[0].icon, User::Icon::Exclamation);
    EXPECT_TRUE(dlg->isVisible());
}

} // namespace
