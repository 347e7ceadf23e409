/*
 * Tests for the register properties dialog CNewAdrDlg, opened by double-clicking a row of the
 * fixture's register list. Each test loads rows, may switch the protocol or layout, and queues
 * Yes/No answers in the scripted user. It then works the dialog inside the callback given to
 * doubleClickRow. Afterwards it checks the list's Address column against the register map.
 * Table-driven tests call SetUp again for each case, so that rows, answers and recorded message
 * boxes do not carry over between cases.
 */
#include "RegisterListFixture.h"
#include "model/MemoryMainForm.h"
#include "ui/UpDown.h"

#include <QComboBox>
#include <QLineEdit>
#include <QAbstractButton>

using namespace user_action;

namespace {

// The exact text every Yes/No box must show when a new address overlaps another register.
const QString conflict = "Данный адрес используется другим регистром. Сдвинуть регистры?";

// With cell size 1, the fixture starts from rows A, B and C of 2 bytes at 0, 2 and 4, and a 4-byte
// time row at 6.
class NewAdrDlgTest : public RegisterListFixture {
protected:
    void SetUp() override
    {
        RegisterListFixture::SetUp();
        // Clears both the recorded message boxes and the queued answers, because looping tests
        // re-run SetUp once per case.
        user.clear();
        user.answers.clear();
        // The cell size is bound to its (never shown) edit; set it while there are no rows,
        // so that its rule does not re-derive the addresses.
        dlg->setText(ctl::cellSize, "1");
        loadRows({{"A", "0x000000", "2"}, {"B", "0x000002", "2"}, {"C", "0x000004", "2"}, {"Время (tms)", "0x000006", "4"}});
    }
    void goIec()
    {
        model().deviceId = 8561;
        choose(w<QComboBox>(ctl::protocol), "МЭК-101");
        // Later expectations about IEC controls hold only if the protocol choice reached the
        // model.
        ASSERT_EQ(model().protocol, protocol_code::iec101);
    }
    static QLineEdit* addressEdit(CNewAdrDlg& d) { return in<QLineEdit>(d, 1029); }
    static UpDown* addressUpDown(CNewAdrDlg& d) { return in<UpDown>(d, 1030); }
};

TEST_F(NewAdrDlgTest, OpensWithTheRowAndTheControlsOfTheProtocol)
{
    struct Case {
        const char* what;
        int row;
        bool iec;
        bool shortLayout;
        QString group;
        bool groupEnabled;
        int groupIndex;
        bool sizeWritable;
        bool k1ReadOnly;
        int upDownMax;
    };
    // Short layout lowers the address spinner's maximum from 0xFFFFFF to 0xFFFF. Group "16"
    // selects index 15. Group "255" is not among the items, so the index is -1. IEC makes the size
    // read-only, and the time row makes K1 read-only.
    const Case cases[] = {
        {"MODBUS", 1, false, false, "", false, -1, true, false, 0xFFFFFF},
        {"MODBUS, short layout", 1, false, true, "3", false, 2, true, false, 0xFFFF},
        {"MODBUS, time row", 3, false, false, "", false, -1, true, true, 0xFFFFFF},
        {"IEC", 1, true, false, "16", true, 15, false, false, 0xFFFFFF},
        {"IEC, group 255", 0, true, false, "255", true, -1, false, false, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the rows, so a previous case's group text, protocol or layout cannot affect
        // this one.
        SetUp();
        if (c.iec)
            goIec();
        model().shortLayout = c.shortLayout;
        dlg->registerList().setText(c.row, RegisterList::Group, c.group);
        const QString name = dlg->registerList().text(c.row, RegisterList::Name);
        const QString address = dlg->registerList().text(c.row, RegisterList::Address);
        EXPECT_TRUE(doubleClickRow(c.row, [&](CNewAdrDlg& d) {
            EXPECT_EQ(d.windowTitle(), "Свойства: " + name);
            EXPECT_EQ(addressEdit(d)->text(), address);
            EXPECT_TRUE(addressEdit(d)->isVisible());
            EXPECT_EQ(in<QComboBox>(d, 1040)->isEnabled(), c.groupEnabled);
            EXPECT_EQ(in<QComboBox>(d, 1040)->currentIndex(), c.groupIndex);
            EXPECT_EQ(!in<QLineEdit>(d, 1031)->isReadOnly(), c.sizeWritable);
            EXPECT_EQ(in<UpDown>(d, 1033)->isEnabled(), c.sizeWritable);
            EXPECT_EQ(in<QLineEdit>(d, 1031)->text(), dlg->registerList().text(c.row, RegisterList::Bytes));
            EXPECT_EQ(in<QLineEdit>(d, 1035)->isReadOnly(), c.k1ReadOnly);
            EXPECT_FALSE(in<QComboBox>(d, 1051)->isEnabled());
            // The size edit stays hidden even where it is writable.
            EXPECT_FALSE(in<QLineEdit>(d, 1031)->isVisible());
            EXPECT_EQ(addressUpDown(d)->maximum(), c.upDownMax);
        }));
    }
}

TEST_F(NewAdrDlgTest, SteppingTheAddressHasNoLimitAndOkStoresIt)
{
    struct Case {
        const char* what;
        int row;
        bool shortLayout;
        int steps; // + up, - down
        QString shown;
    };
    // Stepping ignores the spinner's maximum: down from 0 wraps to 0xFFFFFFFF. Up twice from
    // 0x000006 gives 0x000008. Short layout prints four hex digits, and every stepped value gains
    // a trailing space.
    const Case cases[] = {
        {"up twice", 3, false, +2, "0x000008 "},
        {"down from 0", 0, false, -1, "0xFFFFFFFF "},
        {"short layout", 3, true, +1, "0x0007 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        model().shortLayout = c.shortLayout;
        doubleClickRow(c.row, [&](CNewAdrDlg& d) {
            QAbstractButton* arrow = c.steps > 0 ? addressUpDown(d)->upButton() : addressUpDown(d)->downButton();
            for (int i = 0; i < std::abs(c.steps); ++i)
                click(arrow);
            EXPECT_EQ(addressEdit(d)->text(), c.shown);
            // Arrow clicks must not set the dialog's stepped flag.
            EXPECT_FALSE(d.stepped);
            click(in(d, 1));
            EXPECT_FALSE(d.isVisible());
        });
        // OK writes the shown text, trailing space included, to both the list and the register
        // map.
        EXPECT_EQ(dlg->registerList().text(c.row, RegisterList::Address), c.shown);
        EXPECT_EQ(dlg->registers().field(c.row, RegisterMap::Address), c.shown);
        // None of these targets overlaps another row, so OK asks nothing.
        EXPECT_TRUE(user.boxes.empty());
    }
}

TEST_F(NewAdrDlgTest, EnterNormalisesAndKeepsTheDialogOpen)
{
    dlg->registerList().setText(0, RegisterList::K1, "5000.7");
    doubleClickRow(0, [&](CNewAdrDlg& d) {
        // Return reformats "1f" to "0x00001F " and truncates K1 from 5000.7 to 5000. It keeps the
        // dialog open and updates d.address, but writes nothing to the list.
        retype(addressEdit(d), "1f");
        QTest::keyClick(addressEdit(d), Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(addressEdit(d)->text(), "0x00001F ");
        EXPECT_EQ(in<QLineEdit>(d, 1035)->text(), "5000");
        EXPECT_EQ(d.address, "0x00001F ");
    });
    EXPECT_EQ(dlg->registerList().text(0, RegisterList::Address), "0x000000"); // cancelled
}

TEST_F(NewAdrDlgTest, AnAddressOnTheSecondCellOfARegisterAsksToShift)
{
    // Cell size 1: A holds cells 0-1, B 2-3, C 4-5. A moved to 3 would cover 3-4: B's
    // second cell and C's first.
    struct Case {
        const char* what;
        std::deque<bool> answers;
        int questions;
        bool closed;
        QStringList addresses;
    };
    const Case cases[] = {
        // Yes moves B behind A (5) and packs C and the time row behind it; C no longer conflicts.
        {"Yes", {true}, 1, true, {"0x000003 ", "0x000005 ", "0x000007 ", "0x000009 "}},
        {"No, No", {false, false}, 2, false, {"0x000000", "0x000002", "0x000004", "0x000006"}},
        // No for B, Yes for C: C and the rows after it are shifted, A stays where it was.
        {"No, Yes", {false, true}, 2, false, {"0x000000", "0x000002", "0x000006 ", "0x000008 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Each conflicting register asks once, in row order, and takes the next queued answer.
        user.answers = c.answers;
        bool closed = false;
        doubleClickRow(0, [&](CNewAdrDlg& d) {
            retype(addressEdit(d), "0x3");
            click(in(d, 1));
            // The dialog closes only when the shift was accepted; after any No it stays open and A
            // keeps 0x000000.
            closed = !d.isVisible();
        });
        EXPECT_EQ(closed, c.closed);
        // ASSERT stops the case before the loop below compares boxes that were never shown.
        ASSERT_EQ(static_cast<int>(user.boxes.size()), c.questions);
        for (const auto& box : user.boxes) {
            EXPECT_EQ(box.kind, ScriptedUser::Kind::YesNo);
            EXPECT_EQ(box.caption, "Ошибка");
            EXPECT_EQ(box.text, conflict);
        }
        EXPECT_EQ(column(RegisterList::Address), c.addresses);
        // The list and the register map must agree after a shift.
        EXPECT_EQ(rowAddresses(), c.addresses);
    }
}

// Byte counts are decimal text: the shift after a conflict and the re-derivation of the
// addresses from the cell size read them alike, also for sizes where hexadecimal and
// decimal differ (10 and 16 bytes).
TEST_F(NewAdrDlgTest, ShiftReadsByteCountsAsDecimalLikeTheRecompute)
{
    dlg->registerList().clear();
    // The addresses step as 0 + 10 = 0x0A and 0x0A + 16 = 0x1A. Read as hexadecimal, "16" would be
    // 22 bytes and would push C to 33 (0x21) instead of 0x1B.
    loadRows({{"A", "0x000000", "10"}, {"B", "0x00000A", "16"}, {"C", "0x00001A", "2"}, {"Время (tms)", "0x00001C", "4"}});
    user.answers = {true};
    doubleClickRow(0, [&](CNewAdrDlg& d) {
        retype(addressEdit(d), "0x1");
        click(in(d, 1));
    });
    // A covers 1..10, its last cell on B's first; B follows at 11 (0x0B) and, 16 cells
    // long, is followed by C at 27 (0x1B).
    const QStringList shifted{"0x000001 ", "0x00000B ", "0x00001B ", "0x00001D "};
    EXPECT_EQ(column(RegisterList::Address), shifted);
    EXPECT_EQ(rowAddresses(), shifted);
    // Re-deriving from the cell size must leave the shifted addresses where the shift put them.
    dlg->recomputeAddresses();
    EXPECT_EQ(column(RegisterList::Address), shifted);
}

TEST_F(NewAdrDlgTest, CellSizeDecidesHowManyCellsARegisterHolds)
{
    // A and B of 2 bytes at 0 and 2; A moved to 1.
    struct Case {
        // With 2-byte registers, cell size 2 makes each register one cell. A at 1 then covers only
        // cell 1, clear of B at 2, so no question is asked. Cell size 1 makes A cover 1–2, which
        // overlaps B and asks once.
        std::uint8_t cellSize;
        int questions;
    };
    for (const Case& c : {Case{2, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.cellSize);
        SetUp();
        // Rows are cleared before the cell size changes, so its rule does not re-derive addresses
        // of the fixture's rows.
        dlg->registerList().clear();
        dlg->setText(ctl::cellSize, QString::number(c.cellSize));
        loadRows({{"A", "0x000000", "2"}, {"B", "0x000002", "2"}});
        // No declines the single shift, so the case counts questions without changing addresses.
        user.answers = {false};
        doubleClickRow(0, [&](CNewAdrDlg& d) {
            retype(addressEdit(d), "1");
            click(in(d, 1));
        });
        EXPECT_EQ(static_cast<int>(user.boxes.size()), c.questions);
    }
}

TEST_F(NewAdrDlgTest, GroupIdIsWrittenOnOkAndKeptAfterNoAndCancel)
{
    goIec();
    // Moving row 0 to 3 conflicts with B and then C, and two No answers decline both.
    user.answers = {false, false};
    doubleClickRow(0,
                   [&](CNewAdrDlg& d) {
                       choose(in<QComboBox>(d, 1040), "7");
                       retype(addressEdit(d), "0x3");
                       click(in(d, 1));
                       EXPECT_TRUE(d.isVisible());
                   });
    // The chosen group is written even though the conflicting address is not.
    EXPECT_EQ(dlg->registerList().text(0, RegisterList::Group), "7");
    EXPECT_EQ(dlg->registerList().text(0, RegisterList::Address), "0x000000");

    // and without a conflict OK closes with the group chosen
    user.clear();
    doubleClickRow(1, [&](CNewAdrDlg& d) {
        choose(in<QComboBox>(d, 1040), "12");
        click(in(d, 1));
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(dlg->registerList().text(1, RegisterList::Group), "12");
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(NewAdrDlgTest, UnderModbusAnEmptyGroupStaysEmptyAndSizeIsWritten)
{
    dlg->registerList().setText(1, RegisterList::Group, "");
    doubleClickRow(1, [&](CNewAdrDlg& d) {
        in<QLineEdit>(d, 1031)->setText("0"); // never shown: no user types there
        click(in(d, 1));
    });
    // Under MODBUS an empty group is left empty rather than filled from the group combo box.
    EXPECT_EQ(dlg->registerList().text(1, RegisterList::Group), "");
    // a size of 0 is taken as 2
    EXPECT_EQ(dlg->registerList().text(1, RegisterList::Bytes), "2");
    EXPECT_EQ(dlg->registers().field(1, RegisterMap::ByteCount), "2");
    // OK rewrites the address in its spaced form even when it is unchanged.
    EXPECT_EQ(dlg->registerList().text(1, RegisterList::Address), "0x000002 ");
}

TEST_F(NewAdrDlgTest, WritingARowBeyondTheRowsIsReportedAndTheDialogStaysOpen)
{
    // The list shows a fourth row that `rows` does not hold any more.
    dlg->registers().removeRowTexts(3);
    doubleClickRow(3, [&](CNewAdrDlg& d) {
        click(in(d, 1));
        EXPECT_TRUE(d.isVisible());
    });
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Ошибка");
    EXPECT_EQ(user.boxes[0].text, invalidArgumentText);
    // The error keeps both dialogs open.
    EXPECT_TRUE(dlg->isVisible());
}

TEST(NewAdrDlgAlone, CellSizeZeroIsReportedInsteadOfDividing)
{
    qtTestApp();
    MemoryMainForm form;
    // A zero cell size must be reported on accept instead of being used in a division.
    form.settings().cellSize = 0;
    insertListRow(form.registerList(), 0, RegisterEntry{"A", "0x000000", "2", "5000", "", false, false});
    form.registers().appendRow(RegisterEntry{"A", "0x000000", "2", "5000", "", false, false});
    ScriptedUser user;
    // Built directly, without the fixture or a double-click, to reach accept with this settings
    // state.
    CNewAdrDlg dialog(form, user, 0);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text, invalidArgumentText);
    // The rejected accept leaves the stored address unchanged.
    EXPECT_EQ(form.registers().field(0, RegisterMap::Address), "0x000000");
}

} // namespace
