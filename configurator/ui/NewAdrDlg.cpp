/*
 * Edits one register-list row's address, size, K1 and group in a dialog. The public fields hold
 * the dialog's copy of the values, and exchangeData moves them between the fields and the line
 * edits. initialise reads the row from the main form's register list, chooses the writable
 * controls from the protocol settings and shows the values. The address up-down changes the
 * `address` field first; the following text change or stepDone pushes it into the edit. OK runs
 * acceptChecked under runHandler. It checks the new address's cells against every other row,
 * shifts later rows on consent, then writes the edited row to both the list and the register map.
 */
#include "ui/NewAdrDlg.h"

#include "model/Numbers.h"
#include "model/RegisterText.h"
#include "model/RowClassification.h"
#include "ui/UpDown.h"
#include "ui_CNewAdrDlg.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <stdexcept>

namespace {

const QString conflictQuestion = QStringLiteral("Данный адрес используется другим регистром. Сдвинуть регистры?");

// a / b rounded up.
std::uint32_t cellsFor(std::uint32_t bytes, std::uint32_t cell) { return bytes / cell + (bytes % cell ? 1 : 0); }

} // namespace

CNewAdrDlg::CNewAdrDlg(MainForm& form, User& user, int row, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CNewAdrDlg>()), m_form(form), m_user(user), m_row(row)
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_ui->id1030->setBuddy(m_ui->id1029);
    m_ui->id1030->setWrapping(true);
    // A step changes only the `address` field; the edit shows it when addressTextChanged runs.
    connect(m_ui->id1030, &UpDown::stepAnnounced, this, [this](int, int delta) { addressStep(delta); });
    connect(m_ui->id1029, &QLineEdit::textChanged, this, [this] { addressTextChanged(); });
    // When the up-down's number equals the text already shown there is no text change.
    connect(m_ui->id1030, &UpDown::stepDone, this, [this] { addressTextChanged(); });
    connect(m_ui->id1032, &QPushButton::clicked, this, [this] { normalise(); });
    connect(m_ui->id1, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_ui->id2, &QPushButton::clicked, this, [this] { reject(); });
    initialise();
}

CNewAdrDlg::~CNewAdrDlg() = default;

QWidget* CNewAdrDlg::control(int id) const
{
    return findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

QString CNewAdrDlg::formatAddress(std::uint32_t value) const
{
    return numbers::addressText(value, m_form.settings().shortLayout != 0);
}

void CNewAdrDlg::setCaption()
{
    setWindowTitle(QStringLiteral("Свойства: ") + name);
}

void CNewAdrDlg::initialise()
{
    const InterfaceSettings& s = m_form.settings();
    const RegisterList& list = m_form.registerList();
    const QString rowName = list.text(m_row, RegisterList::Name);

    if (!isTimeRow(rowName) && s.line2Present) {
        const QString unit = unitText(m_form.registers(), m_row);
        m_ui->id1048->setText(QStringLiteral("Уставка <, ") + unit);
        m_ui->id1049->setText(QStringLiteral("Уставка >, ") + unit);
        m_ui->id1050->setText(QStringLiteral("Ном. знач, ") + unit);
    }

    m_ui->id1051->setEnabled(false);
    m_ui->id1031->setReadOnly(true);
    m_ui->id1034->setReadOnly(true);
    m_ui->id1036->setReadOnly(true);
    m_ui->id1033->setEnabled(false);
    m_ui->id1040->setEnabled(false);
    auto sizeWritable = [this] {
        m_ui->id1031->setReadOnly(false);
        m_ui->id1033->setEnabled(true);
    };
    // Under IEC 101 only the group combo opens. Any other main protocol opens the size edit and
    // its up-down instead. A second line may then add the other set, so both can end up enabled.
    if (s.protocol == protocol_code::iec101)
        m_ui->id1040->setEnabled(true);
    else
        sizeWritable();
    if (s.line2Present) {
        const QString line2 = m_form.selector(ctl::protocol2).currentText();
        if (line2.contains(QStringLiteral("MODBUS")))
            sizeWritable();
        else if (line2.contains(QStringLiteral("МЭК")))
            m_ui->id1040->setEnabled(true);
    }
    m_ui->id1035->setReadOnly(isTimeRow(rowName));

    // The address range is 16-bit in the short layout and 24-bit otherwise.
    m_ui->id1030->setRange(0, s.shortLayout ? 0xFFFF : 0xFFFFFF);
    m_ui->id1033->setBuddy(m_ui->id1031);
    m_ui->id1033->setRange(0, 255);

    // An empty group gives index 255: no selection.
    const auto groupIndex =
        static_cast<std::uint8_t>(numbers::parseDecimal(list.text(m_row, RegisterList::Group)) - 1);
    // Group text "0" takes the same path as an empty one. Any index at or past the combo's item
    // count also leaves the combo unselected.
    m_ui->id1040->setCurrentIndex(groupIndex < m_ui->id1040->count() ? groupIndex : -1);

    name = rowName;
    address = list.text(m_row, RegisterList::Address);
    k1 = list.text(m_row, RegisterList::K1);
    size = static_cast<std::uint8_t>(numbers::parseDecimal(list.text(m_row, RegisterList::Bytes)));
    lowerSetpoint = list.text(m_row, RegisterList::LowerSetpoint);
    upperSetpoint = list.text(m_row, RegisterList::UpperSetpoint);
    nominal = list.text(m_row, RegisterList::Nominal);
    exchangeData(false);
}

void CNewAdrDlg::exchangeData(bool toModel)
{
    if (toModel) {
        address = m_ui->id1029->text();
        // Coming back from the edit, the size is clamped into 0..255 before the cast.
        size = static_cast<std::uint8_t>(std::clamp(numbers::parseDecimal(m_ui->id1031->text()), 0, 255));
        name = m_ui->id1004->text();
        k1 = m_ui->id1035->text();
        lowerSetpoint = m_ui->id1034->text();
        upperSetpoint = m_ui->id1036->text();
        nominal = m_ui->id1037->text();
        return;
    }
    auto show = [](QLineEdit* edit, const QString& text) {
        // Only changed texts are set, so textChanged fires only on a real change. The address
        // edit's textChanged runs addressTextChanged.
        if (edit->text() != text)
            edit->setText(text);
    };
    show(m_ui->id1029, address);
    show(m_ui->id1031, QString::number(size));
    show(m_ui->id1004, name);
    show(m_ui->id1035, k1);
    show(m_ui->id1034, lowerSetpoint);
    show(m_ui->id1036, upperSetpoint);
    show(m_ui->id1037, nominal);
    setCaption();
}

void CNewAdrDlg::addressStep(int delta)
{
    // The step starts from the model's address, not the edit text, and has no range limit. For
    // example "0x0010 " plus 1 formats 0x11. The up-down's position takes only the low 16 bits of
    // the old value.
    const std::uint32_t old = numbers::parseHex(address);
    m_ui->id1030->setPosition(static_cast<int>(old & 0xFFFF));
    // The flag marks that `address` holds a value the edit does not show yet. addressTextChanged
    // ignores every other text change, so typing is never overwritten.
    stepped = true;
    address = formatAddress(old + static_cast<std::uint32_t>(delta));
}

void CNewAdrDlg::addressTextChanged()
{
    if (!stepped)
        return;
    // The flag is cleared before exchangeData because writing the edit fires textChanged again;
    // the nested call then returns at once.
    stepped = false;
    exchangeData(false);
}

void CNewAdrDlg::normalise()
{
    exchangeData(true);
    // The address is parsed as hex and reformatted, and K1 is parsed as decimal and printed again,
    // so "007" becomes "7".
    address = formatAddress(numbers::parseHex(address));
    k1 = QString::number(numbers::parseDecimal(k1));
    exchangeData(false);
}

void CNewAdrDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter is the hidden default button's: it normalises. On OK or Cancel it presses them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter clicks a visible focused push button; otherwise it clicks 1032, which normalises.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isVisible())
            button->click();
        else
            m_ui->id1032->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CNewAdrDlg::accept()
{
    runHandler(m_user, [this] { acceptChecked(); });
}

void CNewAdrDlg::acceptChecked()
{
    const std::uint32_t c = m_form.settings().cellSize;
    // This check comes before any division by the cell size.
    if (c == 0)
        throw std::invalid_argument("cell size 0");
    RegisterList& list = m_form.registerList();
    RegisterMap& map = m_form.registers();

    exchangeData(true);
    // A size of 0 becomes 2 bytes before the cell count is taken.
    if (size == 0)
        size = 2;
    address = formatAddress(numbers::parseHex(address));
    const std::uint32_t newAddr = numbers::parseHex(address);
    const std::uint32_t cellsNew = cellsFor(size, c);

    const int sel = list.firstSelectedRow();
    // The group text goes to the first selected row, and it is empty when the combo has no
    // selection.
    list.setText(sel, RegisterList::Group, m_ui->id1040->currentIndex() >= 0 ? m_ui->id1040->currentText() : QString());

    bool ok = true;
    for (int i = 0; i < list.count(); ++i) {
        if (i == sel)
            continue;
        const std::uint32_t a = numbers::parseHex(list.text(i, RegisterList::Address));
        const std::uint32_t cells =
            static_cast<std::uint8_t>(numbers::parseDecimal(list.text(i, RegisterList::Bytes))) / c;
        // Every cell a+j of row i is compared with every cell newAddr+m of the edited register.
        // The user is asked once per coinciding pair, so a register that overlaps in two cells
        // asks twice.
        for (std::uint32_t j = 0; j < cells; ++j) {
            for (std::uint32_t m = 0; m < cellsNew; ++m) {
                if (newAddr + m != a + j)
                    continue;
                if (!m_user.askYesNo(box_caption::error, conflictQuestion)) {
                    // After a No the scan goes on, so later pairs are still asked; the edited row
                    // is not written at the end.
                    ok = false;
                    continue;
                }
                // Shift the shown rows from i on; hidden rows sit at the end of `rows`.
                const auto hidden = static_cast<std::uint16_t>(map.hiddenFlags.size() - list.count());
                // Each row takes four entries in `rows`. Example: 40 entries with 2 hidden rows
                // give (40 - 8) / 4 = 8 shown rows.
                const qsizetype shown = (map.rows.size() - 4 * qsizetype{hidden}) / 4;
                std::uint32_t base = a + j;
                // p trails r by one row, so each row's address is the running base plus the cell
                // count of the row before it.
                int p = i == 0 ? i : i - 1;
                for (int r = i; r < shown; ++r) {
                    // Byte counts are written in decimal ("%d"), in files and by the module alike.
                    const auto bytes = static_cast<std::uint8_t>(numbers::parseDecimal(list.text(p, RegisterList::Bytes)));
                    const std::uint32_t step = cellsFor(bytes, c);
                    ++p;
                    // At the row after the edited one, base advances by the edited register's
                    // cells left after the coinciding one. Example: i = 3, sel = 2 gives a+j +
                    // cellsNew - m = newAddr + cellsNew, right behind the edited register.
                    base += r == sel + 1 ? cellsNew - m : step;
                    const QString text = formatAddress(base);
                    // The map and the list are written together so that their addresses stay
                    // equal.
                    map.setText(4 * r + RegisterMap::Address, text);
                    list.setText(r, RegisterList::Address, text);
                }
                exchangeData(false);
            }
        }
    }
    if (!ok)
        return;
    const QString sizeText = QString::number(size);
    // Entries 4*sel onward of the map belong to the edited row; they are written only when no pair
    // was refused.
    map.setText(4 * sel + RegisterMap::Address, address);
    map.setText(4 * sel + RegisterMap::ByteCount, sizeText);
    map.setText(4 * sel + RegisterMap::K1, k1);
    list.setText(sel, RegisterList::Address, address);
    list.setText(sel, RegisterList::Bytes, sizeText);
    list.setText(sel, RegisterList::K1, k1);
    QDialog::accept();
}
