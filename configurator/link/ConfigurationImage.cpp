#include "link/ConfigurationImage.h"

#include "text/Cp1251.h"
#include "model/Numbers.h"
#include "model/RegisterRules.h"
#include "model/RowClassification.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPasswordLength = 5;
constexpr int kGroupOffset = 20;
constexpr std::uint16_t kLastShortFormatId = 400;

const QString kFrequency = QStringLiteral("Частота");

void put24(QByteArray& out, std::uint32_t value)
{
    out.append(static_cast<char>((value >> 16) & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

// Reads the module layout front to back; every read says whether the bytes were there.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

    bool has(qsizetype count) const { return m_at + count <= m_bytes.size(); }
    std::uint8_t byte(qsizetype at) const { return static_cast<std::uint8_t>(m_bytes[at]); }
    bool take(qsizetype count, std::uint32_t& value)
    {
        if (count < 0 || !has(count))
            return false;
        value = 0;
        for (qsizetype i = 0; i < count; ++i)
            value = (value << 8) | byte(m_at + i);
        m_at += count;
        return true;
    }
    bool skip(qsizetype count)
    {
        if (count < 0 || !has(count))
            return false;
        m_at += count;
        return true;
    }
    qsizetype position() const { return m_at; }
    void seek(qsizetype at) { m_at = at; }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

QString protocolText(std::uint8_t protocol)
{
    if (protocol == protocol_code::iec101)
        return QStringLiteral("МЭК-101");
    return protocol == protocol_code::modbusAscii ? QStringLiteral("MODBUS ASCII") : QStringLiteral("MODBUS RTU");
}

QString line2ProtocolText(std::uint8_t protocol)
{
    return protocol == protocol_code::zezOdu ? QStringLiteral("ZezOdu") : protocolText(protocol);
}

}  // namespace

std::uint32_t ConfigurationImage::coefficientFor(const QString& name)
{
    double factor = name.contains(kFrequency) ? 0.122129946 : 1.22129946;
    if (!isNominalScaled(name))
        factor *= 5000;
    if (isTimeRow(name))
        factor = 1;
    // Energies overflow 24 bits (400195407 for a name without "Частота"); the module
    // has always received the low 24 bits.
    return static_cast<std::uint32_t>(std::llround(factor * 65536)) & 0xFFFFFF;
}

void ConfigurationImage::build(MainForm& form, QString& password)
{
    InterfaceSettings& s = form.settings();
    const RegisterMap& map = form.registers();
    const RegisterList& list = form.registerList();

    image.clear();
    while (password.size() < kPasswordLength)
        password.append(QLatin1Char(' '));
    QByteArray secret = toCp1251(password.left(kPasswordLength));
    secret.resize(kPasswordLength, ' ');
    image.append(secret);
    secret.fill('\0');

    image.append(static_cast<char>((s.deviceId >> 8) & 0xFF));
    image.append(static_cast<char>(s.deviceId & 0xFF));
    image.append(static_cast<char>(s.deviceAddress & 0xFF));
    s.addressHigh = static_cast<std::uint8_t>((s.deviceAddress >> 8) & 0xFF);
    image.append(static_cast<char>(encodeLineMode(s.protocol, form.line1())));
    image.append(static_cast<char>(s.cellSize));
    image.append(static_cast<char>(s.wiring));

    QList<int> sent;  // rows that are not "Время (tmd)" rows
    for (int r = 0; r < map.rowCount(); ++r) {
        if (!isTmdRow(map.field(r, RegisterMap::Name)))
            sent.append(r);
    }
    leftOutRows = static_cast<int>(map.rowCount() - sent.size());
    for (int r : sent)
        put24(image, numbers::parseHex(map.field(r, RegisterMap::Address)) & 0xFFFFFF);
    for (int r : sent) {
        put24(image, coefficientFor(map.field(r, RegisterMap::Name)));
        image.append(static_cast<char>(numbers::parseDecimal(map.field(r, RegisterMap::ByteCount)) & 0xFF));
    }

    s.asduType = static_cast<std::uint8_t>(numbers::parseDecimal(form.selector(ctl::asduType).currentText()));
    s.checksToE5Options();
    image.append(static_cast<char>(s.protocol));
    image.append(static_cast<char>(s.asduAddressSize));
    image.append(static_cast<char>(s.ioaSize));
    image.append(static_cast<char>(s.asduType));
    image.append(static_cast<char>(s.cotSize));
    image.append(static_cast<char>(s.addressHigh));
    image.append(static_cast<char>(s.e5Options));
    image.append(static_cast<char>(s.returnAsdu ? 1 : 0));

    // One group byte per register row, read from the list row of the same number: a row
    // number beyond the list reads as empty text, that is group 0.
    for (int r = 0; r < map.rowCount(); ++r) {
        if (isTmdRow(list.text(r, RegisterList::Name)))
            continue;
        image.append(static_cast<char>((numbers::parseDecimal(list.text(r, RegisterList::Group)) + kGroupOffset) & 0xFF));
    }
}

ConfigurationImage::Applied ConfigurationImage::apply(MainForm& form)
{
    InterfaceSettings& s = form.settings();
    RegisterMap& map = form.registers();
    RegisterList& list = form.registerList();

    dropTmdRow(s, map, list);
    const int rowCount = map.rowCount();
    const int listCount = list.count();
    Reader in(image);
    std::uint32_t v = 0;

    // The list's four text columns go back into `rows`, also after a stop, so that the
    // model holds what the list shows.
    auto copyListToRows = [&] {
        const int copied = std::min(listCount % 256, rowCount);
        for (int r = 0; r < copied; ++r) {
            for (int c = 0; c < 4; ++c)
                map.setText(4 * r + c, list.text(r, c));
        }
    };
    auto finish = [&](Applied outcome) {
        form.refreshProtocolControls();
        form.exchangeData(false);
        return outcome;
    };
    auto stop = [&] {
        copyListToRows();
        return finish(Applied::Incomplete);
    };

    if (!in.take(1, v))
        return stop();
    s.deviceAddress = static_cast<std::int32_t>(v);
    if (!in.take(2, v))
        return stop();
    const bool shortFormat = v <= kLastShortFormatId;
    s.shortLayout = shortFormat ? 1 : 0;
    if (!in.take(1, v))
        return stop();
    applyLineMode(static_cast<std::uint8_t>(v), s, form.line1());
    if (!in.take(1, v))
        return stop();
    s.cellSize = static_cast<std::uint8_t>(v);
    if (!in.take(1, v))
        return stop();
    s.wiring = static_cast<std::uint8_t>(v);
    s.wiringChoice = s.wiring == wiring_code::threeWire ? 0 : 1;

    // The address and coefficient blocks carry one entry per register row that is not a
    // tmd row, as build sends them and the module keeps them; the list's rows that are not
    // tmd rows take the first ones, the rest belong to rows the list does not show.
    int entries = 0;
    for (int r = 0; r < rowCount; ++r)
        entries += isTmdRow(map.field(r, RegisterMap::Name)) ? 0 : 1;
    int listedEntries = 0;
    for (int r = 0; r < listCount; ++r)
        listedEntries += isTmdRow(list.text(r, RegisterList::Name)) ? 0 : 1;
    const int entrySize = shortFormat ? 2 : 3;
    const int unlisted = std::max(0, entries - listedEntries);
    for (int r = 0; r < listCount; ++r) {
        if (isTmdRow(list.text(r, RegisterList::Name)))
            continue;
        if (!in.take(entrySize, v))
            return stop();
        list.setText(r, RegisterList::Address, numbers::addressTextNoBlank(v, shortFormat));
    }
    if (!in.skip(static_cast<qsizetype>(unlisted) * entrySize))
        return stop();

    for (int r = 0; r < listCount; ++r) {
        const QString name = list.text(r, RegisterList::Name);
        if (isTmdRow(name))
            continue;
        std::uint32_t coefficient = 0, byteCount = 0;
        if (!in.take(3, coefficient) || !in.take(1, byteCount))
            return stop();
        double k1 = coefficient / 65536.0 * 5000;
        if (name.contains(kFrequency))
            k1 *= 10;
        QString k1Text = QString::asprintf("%.0f", k1);
        if (!isNominalScaled(name))
            k1Text = QString::asprintf("%.3f", k1 / 5000);
        if (isTimeRow(name))
            k1Text.clear();
        list.setText(r, RegisterList::K1, k1Text);
        list.setText(r, RegisterList::Bytes, QString::asprintf("%d", static_cast<int>(byteCount)));
    }
    copyListToRows();

    if (shortFormat) {
        form.switchToModbus(false);
        form.selector(ctl::protocol)
            .selectByText(s.rtuMode == 0 ? QStringLiteral("MODBUS ASCII") : QStringLiteral("MODBUS RTU"));
        return finish(Applied::Complete);
    }

    if (!in.skip(static_cast<qsizetype>(unlisted) * 4))
        return finish(Applied::Incomplete);
    std::uint32_t tail[8];
    for (std::uint32_t& t : tail) {
        if (!in.take(1, t))
            return finish(Applied::Incomplete);
    }
    s.protocol = static_cast<std::uint8_t>(tail[0]);
    s.asduAddressSize = static_cast<std::uint8_t>(tail[1]);
    s.ioaSize = static_cast<std::uint8_t>(tail[2]);
    s.asduType = static_cast<std::uint8_t>(tail[3]);
    s.cotSize = static_cast<std::uint8_t>(tail[4]);
    s.addressHigh = static_cast<std::uint8_t>(tail[5]);
    s.e5Options = static_cast<std::uint8_t>(tail[6]);
    s.returnAsdu = tail[7] != 0 ? 1 : 0;
    form.selector(ctl::asduType).selectByText(QString::number(s.asduType));
    s.e5OptionsToChecks();

    // Selections that follow from the fields read so far; also made after a stop further on.
    auto selectLists = [&] {
        form.selector(ctl::protocol).selectByText(protocolText(s.protocol));
        form.selector(ctl::protocol2).selectByText(line2ProtocolText(s.line2Protocol));
        form.selector(ctl::asduAddressSize).selectByText(QString::number(s.asduAddressSize));
        form.selector(ctl::ioaSize).selectByText(QString::number(s.ioaSize));
        form.selector(ctl::cotSize).selectByText(QString::number(s.cotSize));
    };
    s.deviceAddress += s.addressHigh * 256;

    // The group block as build makes it: one byte for each row number of `rows`, taken
    // from the list row of that number unless it is a tmd row (a number beyond the list
    // gives a byte too). The list rows that are not tmd rows take theirs; a tmd row has
    // no byte, so it keeps its group.
    Applied outcome = Applied::Complete;
    const int groupRows = listCount % 256;
    int groupBytes = 0;
    for (int r = 0; r < rowCount; ++r)
        groupBytes += r < listCount && isTmdRow(list.text(r, RegisterList::Name)) ? 0 : 1;
    int groupsRead = 0;
    for (int r = 0; r < std::min(groupRows, rowCount); ++r) {
        if (isTmdRow(list.text(r, RegisterList::Name)))
            continue;
        std::uint32_t group = 0;
        if (!in.take(1, group)) {
            outcome = Applied::Incomplete;
            break;
        }
        ++groupsRead;
        list.setText(r, RegisterList::Group, QString::asprintf("%d", static_cast<int>((group - kGroupOffset) & 0xFF)));
    }
    // Bytes of rows the list does not show; an image that ends among them lacks no field
    // that apply uses.
    if (outcome == Applied::Complete && groupBytes > groupsRead && !in.skip(groupBytes - groupsRead))
        in.seek(image.size());
    if (outcome == Applied::Complete) {
        std::uint32_t version = 0, low = 0, high = 0;
        if (in.take(1, version)) {
            form.setText(ctl::versionLabel, QString::asprintf("%s%.2X%s%.2X", "Версия ПО ", version >> 4, ".", version & 0x0F));
            if (in.take(1, low) && in.take(1, high))
                form.setText(ctl::checksumLabel, QString::asprintf("%s%.2X%.2X", "Контрольная сумма 0x", high, low));
        }
    }
    selectLists();
    return finish(outcome);
}

bool ConfigurationImage::matchesAnswer(const QByteArray& answer) const
{
    // The answer carries the address first and the device ID after it; the sent image has
    // them the other way round.
    QByteArray c;
    if (answer.size() >= 3) {
        c.append(answer[1]);
        c.append(answer[2]);
        c.append(answer[0]);
        c.append(answer.mid(3));
    } else {
        c = answer;
    }
    const QByteArray s = image.mid(kPasswordLength);
    if (c.size() < s.size())
        return false;
    // The last byte of an answer as long as the image is not looked at; the module's
    // answer is three bytes longer anyway (version and checksum).
    const qsizetype compared = std::min(s.size(), c.size() - 1);
    for (qsizetype i = 0; i < compared; ++i) {
        if (c[i] != s[i])
            return false;
    }
    return true;
}

void ConfigurationImage::toModuleLayout(std::uint8_t address, std::uint8_t idHigh, std::uint8_t idLow)
{
    image.remove(0, std::min<qsizetype>(kPasswordLength, image.size()));
    if (image.size() < 3)
        image.resize(3, '\0');
    image[0] = static_cast<char>(address);
    image[1] = static_cast<char>(idHigh);
    image[2] = static_cast<char>(idLow);
}

void ConfigurationImage::forgetPassword()
{
    for (qsizetype i = 0; i < std::min<qsizetype>(kPasswordLength, image.size()); ++i)
        image[i] = ' ';
}
