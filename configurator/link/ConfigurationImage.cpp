/*
 * Builds the byte image of a configuration to send to a module from the form's settings, register
 * map and register list, records that image field by field, and reads a module's answer back into
 * the form. build fills `image` and `fields` in sent order: password, device ID, low address byte,
 * line bytes, 3-byte addresses, coefficient and byte-count pairs, eight IEC bytes and group bytes.
 * The comparison methods rely on the `fields` from that build. A module's answer puts the address
 * byte before the device ID and ends with firmware version and checksum, and a device ID up to 400
 * selects a short layout without IEC and group bytes. applyRead and applyWith parse `image` as
 * such an answer into the settings and list, skipping tmd rows throughout.
 */
#include "link/ConfigurationImage.h"

#include "text/Cp1251.h"
#include "model/ModelTables.h"
#include "model/Numbers.h"
#include "model/RegisterRules.h"
#include "model/RowClassification.h"

#include <algorithm>
#include <cmath>

namespace {

// Password bytes at the head of the sent image; build pads the text with spaces to this length and
// forgetPassword blanks exactly these bytes.
constexpr int kPasswordLength = 5;
// A group byte holds (group + 20) mod 256: group 3 is sent as 23, and on reading byte 23 gives 3
// again.
constexpr int kGroupOffset = 20;
// A device ID at or below this value selects the short layout: 2-byte addresses, no IEC bytes, no
// group bytes, no version or checksum.
constexpr std::uint16_t kLastShortFormatId = 400;

const QString kFrequency = QStringLiteral("Частота");

// Writes the low 24 bits most significant first; 0x012345 becomes 01 23 45, and any higher byte of
// the value is dropped.
void put24(QByteArray& out, std::uint32_t value)
{
    out.append(static_cast<char>((value >> 16) & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

// Reads the module layout front to back; every read says whether the bytes were there.
class Reader {
public:
    // Holds a reference, so the array must outlive the reader.
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

    bool has(qsizetype count) const { return m_at + count <= m_bytes.size(); }
    std::uint8_t byte(qsizetype at) const { return static_cast<std::uint8_t>(m_bytes[at]); }
    // Reads `count` bytes as a big-endian number, so more than 4 bytes would not fit `value`; on a
    // short or negative count it returns false and leaves both the position and `value` unchanged.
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
    // Moves ahead without reading; fails and stays put when fewer than `count` bytes remain.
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
    // Any code other than the two named ones is shown as MODBUS RTU.
    if (protocol == protocol_code::iec101)
        return QStringLiteral("МЭК-101");
    return protocol == protocol_code::modbusAscii ? QStringLiteral("MODBUS ASCII") : QStringLiteral("MODBUS RTU");
}

QString line2ProtocolText(std::uint8_t protocol)
{
    // The second line also knows ZezOdu; every other code is named as for the first line.
    return protocol == protocol_code::zezOdu ? QStringLiteral("ZezOdu") : protocolText(protocol);
}

// The address entries and group bytes that build sends for the form's rows: an entry per
// register row that is not a tmd row; a group byte per row number of `rows` unless the list
// row of that number is a tmd row (a number beyond the list gives a byte too).
struct RowCounts {
    int entries = 0;
    int groups = 0;
};

// Example: a map of 5 rows whose row 4 is a tmd row, and a list of 3 rows with no tmd row, gives 4
// entries and 5 group bytes, since rows 3 and 4 lie beyond the list and each gives a group byte.
RowCounts rowCountsOf(const RegisterMap& map, const RegisterList& list)
{
    RowCounts c;
    const int listCount = list.count();
    for (int r = 0; r < map.rowCount(); ++r) {
        c.entries += isTmdRow(map.field(r, RegisterMap::Name)) ? 0 : 1;
        c.groups += r < listCount && isTmdRow(list.text(r, RegisterList::Name)) ? 0 : 1;
    }
    return c;
}

// Device ID of an answer from bytes 1 and 2, high byte first; byte 0 is the address. Callers check
// for at least three bytes.
std::uint16_t answerId(const QByteArray& answer)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(answer[1]) << 8 | static_cast<std::uint8_t>(answer[2]));
}

// Head: address 1, device ID 2, line mode, cell size, wiring. Long tail: eight protocol
// bytes, then after the group bytes the firmware version and two checksum bytes.
constexpr qsizetype kModuleHead = 6;
// 6 head bytes, 8 protocol bytes, then version and two checksum bytes: 17 bytes around the row
// data.
constexpr qsizetype kLongFixed = kModuleHead + 8 + 3;

// Whether an answer of this length carries exactly `entries` rows and `groups` group bytes.
bool answerFits(const QByteArray& answer, int entries, int groups)
{
    if (answer.size() < 3)
        return false;
    // Short: 6 + 6 per row, so 10 rows give 66 bytes. Long: 17 + 7 per row + group bytes, so 10
    // rows with 10 group bytes give 97.
    if (answerId(answer) <= kLastShortFormatId)
        return answer.size() == kModuleHead + 6 * qsizetype{entries};
    return answer.size() == kLongFixed + 7 * qsizetype{entries} + groups;
}

}  // namespace

// Assumes one group byte per row in the long layout, so only exact multiples decode: 97 long bytes
// give (97 - 17) / 8 = 10 rows, while 98 give nothing.
std::optional<int> ConfigurationImage::rowsInAnswer(const QByteArray& answer)
{
    if (answer.size() < 3)
        return std::nullopt;
    const qsizetype length = answer.size();
    // Short: 2 address bytes and 4 coefficient bytes per row. Long: 3 and 4, and a group byte.
    const qsizetype fixed = answerId(answer) <= kLastShortFormatId ? kModuleHead : kLongFixed;
    const qsizetype perRow = answerId(answer) <= kLastShortFormatId ? 6 : 8;
    if (length < fixed || (length - fixed) % perRow != 0)
        return std::nullopt;
    return static_cast<int>((length - fixed) / perRow);
}

// Each sent row has exactly one Address field, so this is the number of address entries build
// wrote.
int ConfigurationImage::sentRows() const
{
    return static_cast<int>(std::count_if(fields.begin(), fields.end(), [](const Field& f) { return f.kind == Field::Kind::Address; }));
}

// Reports a row count only when the answer neither fits the built layout exactly nor decodes to
// the same number of rows. With no build yet (empty `fields`), an exact fit, an undecodable
// length, or the same count with other group bytes, it gives nothing.
std::optional<int> ConfigurationImage::otherRowsInAnswer(const QByteArray& answer) const
{
    if (fields.isEmpty())
        return std::nullopt;
    const int entries = sentRows();
    const int groups = static_cast<int>(
        std::count_if(fields.begin(), fields.end(), [](const Field& f) { return f.kind == Field::Kind::Group; }));
    if (answerFits(answer, entries, groups))
        return std::nullopt;
    const std::optional<int> rows = rowsInAnswer(answer);
    if (rows && *rows != entries)
        return rows;
    return std::nullopt;
}

// `image` is taken as the module's answer in module order; the tmd row is dropped first so the
// counts below see the rows as build would send them.
ConfigurationImage::ReadApplied ConfigurationImage::applyRead(MainForm& form)
{
    RegisterMap& map = form.registers();
    RegisterList& list = form.registerList();
    ReadApplied out;
    firmwareVersion.reset();
    checksum.reset();
    dropTmdRow(form.settings(), map, list);
    const RowCounts counts = rowCountsOf(map, list);
    out.configurationRows = counts.entries;
    std::optional<int> groups;
    // An exact fit keeps the rows. Otherwise a decodable length with the same row count means only
    // the group bytes differ, so the module's one-per-row count is passed on; a different row
    // count makes loadServedRows replace the rows first.
    if (answerFits(image, counts.entries, counts.groups)) {
        out.moduleRows = counts.entries;
    } else if (const std::optional<int> rows = rowsInAnswer(image)) {
        out.moduleRows = *rows;
        if (*rows == counts.entries) {
            groups = *rows;  // the module keeps one group byte per row
        } else {
            loadServedRows(*rows, map, list);
            out.rowsReplaced = true;
        }
    } else {
        // An undecodable length applies nothing to the form.
        return out;
    }
    out.applied = applyWith(form, groups);
    return out;
}

// Example: a nominal-scaled name without "Частота" gives llround(1.22129946 × 65536) = 80039, sent
// as 0x0138A7; with "Частота" it gives 8004; a time row always gets 65536, that is 0x010000.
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

// Walks `fields`, summing their sizes into offsets in `image`, and reads each 3-byte coefficient
// high byte first. It relies on `image` still having the layout `fields` describes; a coefficient
// cut off by the end of the image is left out.
QList<std::uint32_t> ConfigurationImage::sentCoefficients() const
{
    QList<std::uint32_t> out;
    qsizetype at = 0;
    for (const Field& f : fields) {
        if (f.kind == Field::Kind::Coefficient && at + 3 <= image.size()) {
            const auto byte = [&](qsizetype i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(image[at + i])); };
            out.append(byte(0) << 16 | byte(1) << 8 | byte(2));
        }
        at += f.size;
    }
    return out;
}

// Reads the module layout: address 1, device ID 2, three line bytes, then `entries` addresses of 2
// (short) or 3 bytes, then per entry a 3-byte coefficient and a byte count that is skipped.
// Returns nothing when any of these bytes is missing or `entries` is negative.
std::optional<QList<std::uint32_t>> ConfigurationImage::moduleCoefficients(const QByteArray& moduleImage, int entries)
{
    Reader in(moduleImage);
    std::uint32_t deviceId = 0;
    if (entries < 0 || !in.skip(1) || !in.take(2, deviceId) || !in.skip(3))
        return std::nullopt;
    const qsizetype entrySize = deviceId <= kLastShortFormatId ? 2 : 3;
    if (!in.skip(entrySize * entries))
        return std::nullopt;
    QList<std::uint32_t> out;
    for (int k = 0; k < entries; ++k) {
        std::uint32_t coefficient = 0;
        if (!in.take(3, coefficient) || !in.skip(1))
            return std::nullopt;
        out.append(coefficient);
    }
    return out;
}

// High nibble and low nibble, each as two hex digits: 0x23 gives "02.03".
QString ConfigurationImage::versionText(std::uint8_t version)
{
    return QString::asprintf("%.2X.%.2X", version >> 4, version & 0x0F);
}

// High byte, then low byte: 0x12AB gives "0x12AB".
QString ConfigurationImage::checksumText(std::uint16_t checksum)
{
    return QString::asprintf("0x%.2X%.2X", checksum >> 8, checksum & 0xFF);
}

// Field order: password, header, all addresses, a coefficient and byte count per row, the eight
// IEC bytes, then the group bytes. Addresses and coefficients skip rows by their map name, group
// bytes by the list name of the same row number, so the two counts can differ.
QList<ConfigurationImage::Field> ConfigurationImage::sentLayout(MainForm& form)
{
    using K = Field::Kind;
    const RegisterMap& map = form.registers();
    const RegisterList& list = form.registerList();
    QList<Field> out{{K::Password, kPasswordLength, QStringLiteral("password")},
                     {K::DeviceId, 2, QStringLiteral("device ID")},
                     {K::AddressLow, 1, QStringLiteral("device address (low byte)")},
                     {K::LineMode, 1, QStringLiteral("line mode")},
                     {K::CellSize, 1, QStringLiteral("cell size")},
                     {K::Wiring, 1, QStringLiteral("wiring")}};
    QList<int> sent;  // rows that are not "Время (tmd)" rows
    for (int r = 0; r < map.rowCount(); ++r) {
        if (!isTmdRow(map.field(r, RegisterMap::Name)))
            sent.append(r);
    }
    // Row numbers in labels count from 1.
    auto rowName = [&](int r) {
        return QStringLiteral("register %1 \"%2\"").arg(r + 1).arg(map.field(r, RegisterMap::Name));
    };
    for (int r : sent)
        out.append({K::Address, 3, rowName(r) + QStringLiteral(" address"), r});
    for (int r : sent) {
        out.append({K::Coefficient, 3, rowName(r) + QStringLiteral(" coefficient"), r});
        out.append({K::ByteCount, 1, rowName(r) + QStringLiteral(" byte count"), r});
    }
    out.append({K::Protocol, 1, QStringLiteral("protocol")});
    out.append({K::AsduAddressSize, 1, QStringLiteral("ASDU address size")});
    out.append({K::IoaSize, 1, QStringLiteral("IOA size")});
    out.append({K::AsduType, 1, QStringLiteral("ASDU type")});
    out.append({K::CotSize, 1, QStringLiteral("COT size")});
    out.append({K::AddressHigh, 1, QStringLiteral("device address (high byte)")});
    out.append({K::E5Options, 1, QStringLiteral("0xE5 options")});
    out.append({K::ReturnAsdu, 1, QStringLiteral("return ASDU")});
    // One group byte per register row, read from the list row of the same number: a row
    // number beyond the list reads as empty text, that is group 0.
    for (int r = 0; r < map.rowCount(); ++r) {
        const QString name = list.text(r, RegisterList::Name);
        if (isTmdRow(name))
            continue;
        // The label takes the list name while the row number is in the list, and the map name
        // beyond it.
        out.append({K::Group, 1,
                    QStringLiteral("register %1 \"%2\" group").arg(r + 1).arg(r < list.count() ? name : map.field(r, RegisterMap::Name)),
                    r});
    }
    return out;
}

// Must run before the comparison methods, which read the `fields` it sets. It pads `password` in
// place to five characters with spaces, and sets addressHigh, asduType and the 0xE5 options in the
// settings before any byte is written.
void ConfigurationImage::build(MainForm& form, QString& password)
{
    using K = Field::Kind;
    InterfaceSettings& s = form.settings();
    const RegisterMap& map = form.registers();
    const RegisterList& list = form.registerList();

    while (password.size() < kPasswordLength)
        password.append(QLatin1Char(' '));
    s.addressHigh = static_cast<std::uint8_t>((s.deviceAddress >> 8) & 0xFF);
    s.asduType = static_cast<std::uint8_t>(numbers::parseDecimal(form.selector(ctl::asduType).currentText()));
    s.checksToE5Options();

    fields = sentLayout(form);
    image.clear();
    // Counts down once per Address field, so it ends as the number of tmd rows left out.
    leftOutRows = map.rowCount();
    for (const Field& f : fields) {
        switch (f.kind) {
        case K::Password: {
            QByteArray secret = toCp1251(password.left(kPasswordLength));
            // The encoded text can be shorter than five bytes, so it is padded with spaces to keep
            // the field at five; the local copy is zeroed once appended.
            secret.resize(kPasswordLength, ' ');
            image.append(secret);
            secret.fill('\0');
            break;
        }
        case K::DeviceId:
            // High byte first, unlike the little-endian integers of the .dat file.
            image.append(static_cast<char>((s.deviceId >> 8) & 0xFF));
            image.append(static_cast<char>(s.deviceId & 0xFF));
            break;
        case K::AddressLow: image.append(static_cast<char>(s.deviceAddress & 0xFF)); break;
        case K::LineMode: image.append(static_cast<char>(encodeLineMode(s.protocol, form.line1()))); break;
        case K::CellSize: image.append(static_cast<char>(s.cellSize)); break;
        case K::Wiring: image.append(static_cast<char>(s.wiring)); break;
        case K::Address:
            --leftOutRows;
            // The parsed address is cut to its low 24 bits and written high byte first.
            put24(image, numbers::parseHex(map.field(f.row, RegisterMap::Address)) & 0xFFFFFF);
            break;
        case K::Coefficient: put24(image, coefficientFor(map.field(f.row, RegisterMap::Name))); break;
        case K::ByteCount:
            // Only the low byte of the count is sent.
            image.append(static_cast<char>(numbers::parseDecimal(map.field(f.row, RegisterMap::ByteCount)) & 0xFF));
            break;
        case K::Protocol: image.append(static_cast<char>(s.protocol)); break;
        case K::AsduAddressSize: image.append(static_cast<char>(s.asduAddressSize)); break;
        case K::IoaSize: image.append(static_cast<char>(s.ioaSize)); break;
        case K::AsduType: image.append(static_cast<char>(s.asduType)); break;
        case K::CotSize: image.append(static_cast<char>(s.cotSize)); break;
        case K::AddressHigh: image.append(static_cast<char>(s.addressHigh)); break;
        case K::E5Options: image.append(static_cast<char>(s.e5Options)); break;
        case K::ReturnAsdu: image.append(static_cast<char>(s.returnAsdu ? 1 : 0)); break;
        case K::Group:
            // Group 3 gives 23; group 240 gives 260 & 0xFF = 4.
            image.append(static_cast<char>((numbers::parseDecimal(list.text(f.row, RegisterList::Group)) + kGroupOffset) & 0xFF));
            break;
        }
    }
}

// Without a held count, the group bytes are counted from the rows as build would send them.
ConfigurationImage::Applied ConfigurationImage::apply(MainForm& form) { return applyWith(form, std::nullopt); }

// Reads `image` in module order: address, device ID, line mode, cell size, wiring, addresses,
// coefficient pairs, eight IEC bytes, group bytes, version and checksum. A read that runs out ends
// the apply as Incomplete and keeps the fields read so far; every exit goes through finish.
ConfigurationImage::Applied ConfigurationImage::applyWith(MainForm& form, std::optional<int> groupBytesHeld)
{
    InterfaceSettings& s = form.settings();
    RegisterMap& map = form.registers();
    RegisterList& list = form.registerList();

    firmwareVersion.reset();
    checksum.reset();
    dropTmdRow(s, map, list);
    const int rowCount = map.rowCount();
    const int listCount = list.count();
    Reader in(image);
    std::uint32_t v = 0;

    // The list's four text columns go back into `rows`, also after a stop, so that the
    // model holds what the list shows.
    auto copyListToRows = [&] {
        // Copies the first min(listCount mod 256, rowCount) rows; cell 4r + c of the map holds
        // column c of row r.
        const int copied = std::min(listCount % 256, rowCount);
        for (int r = 0; r < copied; ++r) {
            for (int c = 0; c < 4; ++c)
                map.setText(4 * r + c, list.text(r, c));
        }
    };
    // Every outcome refreshes the protocol controls and runs exchangeData(false) before returning.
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
    // Only the low address byte is here; the high byte comes with the IEC bytes and is added
    // further on.
    s.deviceAddress = static_cast<std::int32_t>(v);
    if (!in.take(2, v))
        return stop();
    // A device ID at or below 400 selects the short layout for the rest of the read.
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
    // Three-wire gives choice 0, any other wiring 1.
    s.wiringChoice = s.wiring == wiring_code::threeWire ? 0 : 1;

    // The address and coefficient blocks carry one entry per register row that is not a
    // tmd row, as build sends them and the module keeps them; the list's rows that are not
    // tmd rows take the first ones, the rest belong to rows the list does not show.
    const int entries = rowCountsOf(map, list).entries;
    int listedEntries = 0;
    for (int r = 0; r < listCount; ++r)
        listedEntries += isTmdRow(list.text(r, RegisterList::Name)) ? 0 : 1;
    const int entrySize = shortFormat ? 2 : 3;
    // Example: 12 entries of which 10 belong to listed rows leaves 2, so 6 address bytes are
    // skipped in the long layout and 4 in the short.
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
        // Example: coefficient 80039 for a nominal-scaled row without "Частота" gives 80039 /
        // 65536 × 5000 = 6106.49, shown as "6106". A row that is not nominal-scaled shows k1 /
        // 5000 with three decimals, here "1.221"; a time row shows nothing; "Частота" multiplies
        // by 10 first.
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
    // Copied here so that the short layout, which returns next, and any stop further on leave the
    // model as the list shows it.
    copyListToRows();

    if (shortFormat) {
        // The short layout has no IEC or group bytes, so the read ends Complete here, with the
        // protocol chosen by rtuMode.
        form.switchToModbus(false);
        form.selector(ctl::protocol)
            .selectByText(s.rtuMode == 0 ? QStringLiteral("MODBUS ASCII") : QStringLiteral("MODBUS RTU"));
        return finish(Applied::Complete);
    }

    // Coefficient pairs of rows the list does not show, 4 bytes each. From here on an early return
    // does not copy the list again, since it was copied above.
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
    // Any nonzero byte counts as set.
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
    // Long layout: the address is low byte + 256 × high byte, so low 0x05 with high 0x01 gives
    // 261.
    s.deviceAddress += s.addressHigh * 256;

    // The group block as build makes it: one byte for each row number of `rows`, taken
    // from the list row of that number unless it is a tmd row (a number beyond the list
    // gives a byte too). The list rows that are not tmd rows take theirs; a tmd row has
    // no byte, so it keeps its group.
    Applied outcome = Applied::Complete;
    const int groupRows = listCount % 256;
    // A held count from applyRead replaces the count recomputed from the rows.
    const int groupBytes = groupBytesHeld.value_or(rowCountsOf(map, list).groups);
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
        // Byte 23 gives group 3; byte 4 gives 240, as (4 − 20) & 0xFF.
        list.setText(r, RegisterList::Group, QString::asprintf("%d", static_cast<int>((group - kGroupOffset) & 0xFF)));
    }
    // Bytes of rows the list does not show; an image that ends among them lacks no field
    // that apply uses.
    if (outcome == Applied::Complete && groupBytes > groupsRead && !in.skip(groupBytes - groupsRead))
        in.seek(image.size());
    if (outcome == Applied::Complete) {
        std::uint32_t version = 0, low = 0, high = 0;
        if (in.take(1, version)) {
            firmwareVersion = static_cast<std::uint8_t>(version);
            form.setText(ctl::versionLabel, QStringLiteral("Версия ПО ") + versionText(*firmwareVersion));
            if (in.take(1, low) && in.take(1, high)) {
                // The checksum arrives low byte first.
                checksum = static_cast<std::uint16_t>(high << 8 | low);
                form.setText(ctl::checksumLabel, QStringLiteral("Контрольная сумма ") + checksumText(*checksum));
            }
        }
    }
    // Runs on every exit after the eight IEC bytes, including a cut inside the group bytes.
    selectLists();
    return finish(outcome);
}

namespace {

// The answer with its address moved to third place, where the sent image has it.
QByteArray answerInSentOrder(const QByteArray& answer)
{
    // Example: A I1 I2 rest becomes I1 I2 A rest, matching device ID then low address byte in the
    // sent image; shorter answers stay as they are.
    if (answer.size() < 3)
        return answer;
    return answer.mid(1, 2) + answer.left(1) + answer.mid(3);
}

// Reads the device ID from the first two bytes of the image with the password removed.
bool isShortFormatId(const QByteArray& withoutPassword)
{
    return withoutPassword.size() >= 2
           && (static_cast<std::uint8_t>(withoutPassword[0]) << 8 | static_cast<std::uint8_t>(withoutPassword[1]))
                  <= kLastShortFormatId;
}

// The fields a short-layout module keeps: the header and the per-row addresses, coefficients and
// byte counts, but no IEC or group bytes.
bool inShortLayout(ConfigurationImage::Field::Kind k)
{
    using K = ConfigurationImage::Field::Kind;
    switch (k) {
    case K::DeviceId: case K::AddressLow: case K::LineMode: case K::CellSize: case K::Wiring:
    case K::Address: case K::Coefficient: case K::ByteCount:
        return true;
    default:
        return false;
    }
}

// The compared bytes with the field each belongs to (password left out).
struct ComparedField {
    // Points into the image's `fields`, so it is valid only while that list is unchanged.
    const ConfigurationImage::Field* field;
    qsizetype offset;
    int size;
};

// With no fields or a long device ID, the bytes are the sent image after the password, field by
// field. With a short device ID they are rebuilt from the short-layout fields alone, each address
// cut to its last two bytes: 01 23 45 becomes 23 45, since addresses are stored high byte first.
QList<ComparedField> comparedFields(const ConfigurationImage& img, QByteArray& bytes)
{
    using K = ConfigurationImage::Field::Kind;
    QList<ComparedField> out;
    const QByteArray sent = img.image.mid(kPasswordLength);
    const bool shortFormat = isShortFormatId(sent);
    if (img.fields.isEmpty() || !shortFormat) {
        bytes = sent;
        qsizetype at = 0;
        for (const ConfigurationImage::Field& f : img.fields) {
            if (f.kind == K::Password)
                continue;
            out.append({&f, at, f.size});
            at += f.size;
        }
        return out;
    }
    bytes.clear();
    qsizetype from = 0;
    for (const ConfigurationImage::Field& f : img.fields) {
        if (f.kind == K::Password)
            continue;
        const qsizetype at = from;
        from += f.size;
        if (!inShortLayout(f.kind))
            continue;
        // A short-format module keeps the low 16 bits of a register address.
        const int size = f.kind == K::Address ? 2 : f.size;
        out.append({&f, bytes.size(), size});
        bytes.append(sent.mid(at + f.size - size, size));
    }
    return out;
}

}  // namespace

// The bytes an answer is compared with, in sent order and without the password.
QByteArray ConfigurationImage::comparable() const
{
    QByteArray bytes;
    comparedFields(*this, bytes);
    return bytes;
}

// Fails on a different row count or on an answer shorter than the compared bytes. Example: 20
// compared bytes against an answer of 23 compare all 20; against an answer of exactly 20 they
// compare 19.
bool ConfigurationImage::matchesAnswer(const QByteArray& answer) const
{
    if (otherRowsInAnswer(answer))
        return false;
    const QByteArray c = answerInSentOrder(answer);
    const QByteArray s = comparable();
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

// Gives each compared field in hex on both sides and how many of its bytes fall before the
// compared limit. Example: a 3-byte field at offset 18 with 19 bytes compared gets 1 compared
// byte, is not fully compared, and is judged on that first byte. An empty answer makes the limit
// −1, which the clamp turns into 0.
QList<ConfigurationImage::FieldCheck> ConfigurationImage::fieldChecks(const QByteArray& answer) const
{
    QByteArray s;
    const QList<ComparedField> layout = comparedFields(*this, s);
    const QByteArray c = answerInSentOrder(answer);
    const qsizetype compared = std::min(s.size(), c.size() - 1);
    // Uppercase hex after "0x"; empty bytes give empty text.
    auto hex = [](const QByteArray& bytes) {
        return bytes.isEmpty() ? QString() : QStringLiteral("0x%1").arg(QString::fromLatin1(bytes.toHex()).toUpper());
    };
    QList<FieldCheck> out;
    for (const ComparedField& f : layout) {
        FieldCheck check;
        check.field = f.field->name;
        check.configuration = hex(s.mid(f.offset, f.size));
        check.module = hex(c.mid(f.offset, f.size));
        const qsizetype n = std::clamp<qsizetype>(compared - f.offset, 0, f.size);
        check.comparedBytes = static_cast<int>(n);
        check.compared = n == f.size;
        // A field only partly looked at is judged on that part, as matchesAnswer judges it.
        check.equal = n > 0 && s.mid(f.offset, n) == c.mid(f.offset, n);
        out.append(check);
    }
    return out;
}

// Lists in English the row-count mismatch, a short answer, then each field whose compared bytes
// differ, in that order.
QStringList ConfigurationImage::differences(const QByteArray& answer) const
{
    const QByteArray c = answerInSentOrder(answer);
    const qsizetype sentSize = comparable().size();
    QStringList out;
    if (const std::optional<int> rows = otherRowsInAnswer(answer))
        out << QStringLiteral("the module holds %1 registers, the configuration %2").arg(*rows).arg(sentRows());
    if (c.size() < sentSize)
        out << QStringLiteral("the module's answer is shorter than the configuration (%1 bytes of %2)").arg(c.size()).arg(sentSize);
    for (const FieldCheck& f : fieldChecks(answer)) {
        // Fields lie in offset order, so after the first field with nothing compared no later
        // field has compared bytes either.
        if (f.comparedBytes == 0)
            break;
        if (!f.equal)
            out << QStringLiteral("%1: configuration %2, module %3")
                       .arg(f.field, f.configuration.left(2 + 2 * f.comparedBytes), f.module.left(2 + 2 * f.comparedBytes));
    }
    return out;
}

// Replaces the image with the compared bytes, padded with zeros to at least three, and writes the
// given address and device ID into its first three bytes in module order. `fields` is cleared, so
// sentCoefficients then gives an empty list and otherRowsInAnswer nothing.
void ConfigurationImage::toModuleLayout(std::uint8_t address, std::uint8_t idHigh, std::uint8_t idLow)
{
    image = comparable();
    fields.clear();
    if (image.size() < 3)
        image.resize(3, '\0');
    image[0] = static_cast<char>(address);
    image[1] = static_cast<char>(idHigh);
    image[2] = static_cast<char>(idLow);
}

// Overwrites with spaces the first five bytes, where build puts the password, or fewer if the
// image is shorter.
void ConfigurationImage::forgetPassword()
{
    for (qsizetype i = 0; i < std::min<qsizetype>(kPasswordLength, image.size()); ++i)
        image[i] = ' ';
}
