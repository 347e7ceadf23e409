/*
 * Turns a parsed dat::File into two reports: readable text (textReport) and indented JSON
 * (jsonReport). Both are built from the same helpers, so they agree. The helpers in the anonymous
 * namespace decode packed bytes: the line-mode byte, the IEC block or the fixed bytes of a cut
 * one, group bytes, four-byte descriptors and three-byte transformer ratios. registers() walks the
 * records once, pairing each with its display name, K1 and group id. Both reports then walk that
 * list in record order with a running descriptor index, so descriptor and limits entries line up
 * with the registers that take them.
 */
#include "DatReport.h"

#include "model/LineMode.h"
#include "model/RegisterMap.h"
#include "model/RegisterText.h"
#include "model/RowClassification.h"
#include "serial/LineMode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

// Gives the lowercase layout key both reports print; the empty string after the switch is reached
// only for a value outside the three enumerators.
const char* layoutName(dat::Layout layout)
{
    switch (layout) {
    case dat::Layout::Short: return "short";
    case dat::Layout::Standard: return "standard";
    case dat::Layout::Extended: return "extended";
    }
    return "";
}

// The protocol as the configurator takes the code: line 1 knows MODBUS ASCII, МЭК-101 and
// MODBUS RTU for every other code; ZezOdu (4) exists on the second line only.
QString protocolName(int code)
{
    // Only codes 255 and 1 get their own names; code 4 reads as MODBUS RTU here and only
    // line2ProtocolName turns it into ZezOdu.
    switch (code) {
    case 255: return QStringLiteral("MODBUS ASCII");
    case 1: return QStringLiteral("МЭК-101");
    default: return QStringLiteral("MODBUS RTU");
    }
}

QString line2ProtocolName(int code)
{
    return code == 4 ? QStringLiteral("ZezOdu") : protocolName(code);
}

// The fixed fields of the IEC block in file order.
enum IecField { Protocol, AsduAddressSize, IoaSize, AsduType, CotSize, AddressHigh, E5Options, ReturnAsdu };

// The IEC block as far as the file holds it: the whole block, or the part of a cut one.
struct IecView {
    dat::IecBlock block;
    // Counts leading fixed bytes, which equals counting fixed fields because IecField lists them
    // in file order.
    int fixedHeld = 0;  // fixed fields the file holds, 0..8
    bool complete = false;
    // Relies on IecField's order: with fixedHeld 3, Protocol, AsduAddressSize and IoaSize are
    // held, while AsduType and every later field are not.
    bool holds(IecField f) const { return f < fixedHeld; }
};

// A fully parsed block wins and is marked complete; otherwise the leading bytes of iecPartial fill
// the fixed fields and complete stays false; nullopt when the file has neither.
std::optional<IecView> iecView(const dat::File& file)
{
    IecView v;
    if (file.iec) {
        v.block = *file.iec;
        v.fixedHeld = dat::iecFixedSize;
        v.complete = true;
        return v;
    }
    if (file.iecPartial.isEmpty())
        return std::nullopt;
    // The leading bytes go to the fixed fields, capped at iecFixedSize; any bytes past the fixed
    // part are group bytes, read separately by groupText.
    v.block.setFixedBytes(QByteArrayView(file.iecPartial).first(std::min<qsizetype>(file.iecPartial.size(), dat::iecFixedSize)));
    v.fixedHeld = static_cast<int>(std::min<qsizetype>(file.iecPartial.size(), dat::iecFixedSize));
    return v;
}

QString hex(unsigned value, int digits)
{
    // arg pads the base-16 digits with zeros, toUpper also turns the prefix into "0X", and replace
    // restores "0x": hex(0xab, 2) goes "0xab" → "0XAB" → "0xAB".
    return QStringLiteral("0x%1").arg(value, digits, 16, QChar(u'0')).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

struct Line {
    int baud; // 0 when the speed code has no speed
    QString parity;
    int stopBits;
    bool rtu;
};

// Reads the speed from lineModeSetting, parity from bits 5-6 (0 and 1 both mean none), two stop
// bits from bit 4 and RTU from bit 7. For example, 0xD0 gives parity bits 2 (ЧЕТ), two stop bits
// and RTU.
Line decodeLine(std::uint8_t mode)
{
    const std::optional<LineMode> setting = lineModeSetting(mode);
    Line line;
    line.baud = setting ? static_cast<int>(setting->baud) : 0;
    const int parity = (mode >> 5) & 3;
    line.parity = parity < 2 ? QStringLiteral("НЕТ") : parity == 2 ? QStringLiteral("ЧЕТ") : QStringLiteral("НЕЧЕТ");
    line.stopBits = (mode & 0x10) ? 2 : 1;
    line.rtu = (mode & 0x80) != 0;
    return line;
}

QJsonObject lineJson(std::uint8_t mode)
{
    const Line l = decodeLine(mode);
    // A speed code without a speed gives JSON null for baud rather than 0.
    return {{"mode", mode},
            {"baud", l.baud ? QJsonValue(l.baud) : QJsonValue()},
            {"parity", l.parity},
            {"stopBits", l.stopBits},
            {"rtu", l.rtu}};
}

QString lineText(std::uint8_t mode)
{
    const Line l = decodeLine(mode);
    return QStringLiteral("%1 (%2 baud, parity %3, stop bits %4, %5)")
        .arg(hex(mode, 2), l.baud ? QString::number(l.baud) : QStringLiteral("?"), l.parity)
        .arg(l.stopBits)
        .arg(l.rtu ? QStringLiteral("RTU") : QStringLiteral("ASCII"));
}

// Group id of listed register `listed` as the list shows it; empty for none.
QString groupText(const dat::File& file, int listed)
{
    // A complete block supplies its groupBytes; a cut block supplies what iecPartial holds after
    // the fixed bytes. This is empty when the cut falls inside the fixed part, so every register
    // then shows no group.
    const QByteArray groups = file.iec ? file.iec->groupBytes : file.iecPartial.mid(dat::iecFixedSize);
    if (listed < 0 || listed >= groups.size())
        return {};
    // The stored byte is the group id plus 20, wrapped to eight bits: 21 gives group 1, 20 gives 0
    // and so no group, and 19 wraps to 255.
    const auto v = static_cast<std::uint8_t>(static_cast<std::uint8_t>(groups[listed]) - 20);
    return v ? QString::number(v) : QString();
}

struct RegisterView {
    const dat::Record* record;
    QString shownName;
    QString k1;
    QString group;
    bool listed;
};

QList<RegisterView> registers(const dat::File& file)
{
    QList<RegisterView> views;
    int listed = 0;
    for (const dat::Record& r : file.records) {
        // Only records with hidden 0 are listed and take a group byte, so `listed` indexes group
        // bytes, not records. With hidden values 0, 5, 0, the first and third records read group
        // bytes 0 and 1.
        RegisterView v{&r, normaliseRegisterName(r.name), coefficientFromFile(r.coefficient, r.name), {}, r.hidden == 0};
        if (v.listed)
            v.group = groupText(file, listed++);
        views.append(v);
    }
    return views;
}

// "возвращать ASDU" is on for any byte but 0, as the configurator reads it.
int returnAsduMeaning(std::uint8_t byte)
{
    return byte != 0 ? 1 : 0;
}

// A register's descriptor as the poller reads it: its unit with the prefix of format bits
// 3-5 (unitText, by the descriptor's row), the coefficient D / 65536, bit 6 reverse, bits
// 0-2 the code passed on.
struct DescriptorView {
    QString hex;
    QString unit;
    double coefficient = 0;
    bool reverse = false;
    int code = 0;
};

// Callers must first check that file.line2 is set. The descriptors are copied into a RegisterMap
// so unitText can read the entry. The descriptor takes the four bytes at 4 * descriptor.
DescriptorView descriptorView(const dat::File& file, int descriptor)
{
    RegisterMap map;
    map.descriptors = file.line2->descriptors;
    const QByteArray d = map.descriptors.mid(4 * descriptor, 4);
    DescriptorView v;
    v.hex = QString::fromLatin1(d.toHex());
    v.unit = unitText(map, descriptor);
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[i])); };
    // Bytes 0-2 form a big-endian fixed-point value with 16 fraction bits: bytes 01 80 00 give
    // 98304 / 65536 = 1.5.
    v.coefficient = static_cast<double>(byte(0) << 16 | byte(1) << 8 | byte(2)) / 65536.0;
    v.reverse = (byte(3) & 0x40) != 0;
    v.code = static_cast<int>(byte(3) & 0x07);
    return v;
}

// The six transformer ratios (voltage A, B, C, current A, B, C); a poller takes 0 as 1.
QList<std::uint32_t> ratiosOf(const dat::SecondLineBlock& l2)
{
    QList<std::uint32_t> out;
    // Each ratio is three big-endian bytes, for example 00 01 2C is 300. The condition i + 2 <
    // size drops a trailing incomplete triple.
    for (int i = 0; i + 2 < l2.transformerRatios.size(); i += 3)
        out << ((std::uint32_t(std::uint8_t(l2.transformerRatios[i])) << 16)
                | (std::uint32_t(std::uint8_t(l2.transformerRatios[i + 1])) << 8) | std::uint8_t(l2.transformerRatios[i + 2]));
    return out;
}

int deviceAddress(const dat::File& file)
{
    // The high byte counts only when the IEC block is complete; addressLow 5 with addressHigh 1
    // gives 261. A cut block's high byte is printed on its own line instead.
    return file.line.addressLow + (file.iec ? file.iec->addressHigh * 256 : 0);
}

} // namespace

// Gives the empty string for any field other than the four record strings.
const char* stringFieldKey(dat::ReadError::Field field)
{
    switch (field) {
    case dat::ReadError::Field::Name: return "name";
    case dat::ReadError::Field::Address: return "address";
    case dat::ReadError::Field::Size: return "size";
    case dat::ReadError::Field::Coefficient: return "coefficient";
    default: return "";
    }
}

// Prints the header settings first, then the IEC block, the second line, a cut or trailing-bytes
// note, and finally one row per record.
QString textReport(const dat::File& file)
{
    QStringList out;
    const QList<RegisterView> regs = registers(file);
    out << QStringLiteral("Layout:          %1").arg(QString::fromLatin1(layoutName(file.layout())));
    out << QStringLiteral("Device ID:       %1").arg(file.deviceId);
    out << QStringLiteral("Device address:  %1").arg(deviceAddress(file));
    out << QStringLiteral("Line mode:       %1").arg(lineText(file.line.lineMode));
    out << QStringLiteral("Cell size:       %1").arg(file.line.cellSize);
    out << QStringLiteral("Wiring:          %1 (%2)")
               .arg(hex(file.line.wiring, 2),
                    file.line.wiring == 0x20 ? QStringLiteral("3-wire") : QStringLiteral("4-wire"));
    if (const std::optional<IecView> view = iecView(file)) {
        const IecView& v = *view;
        const dat::IecBlock& iec = v.block;
        const QString absent = QStringLiteral("(not in the file)");
        // Fields past the cut print "(not in the file)" instead of the values in the view's block.
        auto field = [&](IecField f, const QString& text) { return v.holds(f) ? text : absent; };
        if (!v.complete)
            out << QStringLiteral("IEC block:       cut short: the file ends after %1 of its %2 fixed bytes")
                       .arg(v.fixedHeld)
                       .arg(dat::iecFixedSize);
        out << QStringLiteral("Protocol:        %1")
                   .arg(field(Protocol, QStringLiteral("%1 (%2)").arg(iec.protocol).arg(protocolName(iec.protocol))));
        out << QStringLiteral("IEC field sizes: ASDU address %1, object address %2, cause %3")
                   .arg(field(AsduAddressSize, QString::number(iec.asduAddressSize)),
                        field(IoaSize, QString::number(iec.ioaSize)), field(CotSize, QString::number(iec.cotSize)));
        out << QStringLiteral("ASDU type:       %1").arg(field(AsduType, QString::number(iec.asduType)));
        // The high byte gets its own line only for a cut block, because deviceAddress folds it in
        // only when the block is complete.
        if (!v.complete)
            out << QStringLiteral("Address high:    %1").arg(field(AddressHigh, QString::number(iec.addressHigh)));
        out << QStringLiteral("0xE5 options:    %1").arg(field(E5Options, hex(iec.e5Options, 2)));
        out << QStringLiteral("Return ASDU:     %1")
                   .arg(field(ReturnAsdu, QString::number(returnAsduMeaning(iec.returnAsdu))));
    }
    if (file.line2) {
        const dat::SecondLineBlock& l2 = *file.line2;
        out << QStringLiteral("Second line:     address %1, protocol %2 (%3), line mode %4")
                   .arg(l2.line2Address)
                   .arg(l2.line2Protocol)
                   .arg(line2ProtocolName(l2.line2Protocol), lineText(l2.line2Mode));
        const QList<std::uint32_t> r = ratiosOf(l2);
        QStringList ratios;
        for (std::uint32_t v : r)
            ratios << QString::number(v);
        out << QStringLiteral("Ratios:          %1").arg(ratios.join(u' '));
        if (r.size() == 6)
            out << QStringLiteral("                 voltage A %1, B %2, C %3; current A %4, B %5, C %6 (0 reads as 1)")
                       .arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]).arg(r[4]).arg(r[5]);
    }
    // A cut note and a trailing-bytes count are exclusive; the trailing bytes are reported only
    // when no block was cut.
    if (const std::optional<dat::Cut> cut = dat::cutOf(file)) {
        out << QStringLiteral("%1 cut short: the file holds %2 of its %3 bytes; defaults stand in")
                   .arg(cut->block == dat::Cut::Block::Iec ? QStringLiteral("IEC block:      ")
                                                           : QStringLiteral("Second line:    "))
                   .arg(cut->held)
                   .arg(cut->size);
    } else if (!file.rest.isEmpty()) {
        out << QStringLiteral("Trailing bytes:  %1").arg(file.rest.size());
    }
    out << QStringLiteral("Registers:       %1").arg(file.records.size());
    int descriptor = 0;
    for (qsizetype i = 0; i < regs.size(); ++i) {
        const RegisterView& v = regs[i];
        // Row numbers are 1-based and right-aligned in three columns; a register without a K1
        // shows "-".
        QString line = QStringLiteral("  %1  %2  size %3  K1 %4")
                           .arg(i + 1, 3)
                           .arg(v.record->address, v.record->size, v.k1.isEmpty() ? QStringLiteral("-") : v.k1);
        if (!v.listed)
            line += QStringLiteral("  hidden %1").arg(v.record->hidden);
        if (!v.group.isEmpty())
            line += QStringLiteral("  group %1").arg(v.group);
        // The descriptor index advances only for listed registers whose name takes a descriptor,
        // and limits are indexed by that same counter. Hidden registers and other names consume no
        // entry.
        if (file.line2 && v.listed && dat::takesDescriptor(v.record->name)) {
            const DescriptorView d = descriptorView(file, descriptor);
            const auto& lim = file.line2->limits[descriptor];
            line += QStringLiteral("  descriptor %1 (unit %2, coefficient %3, code %4%5)  limits %6..%7")
                        .arg(d.hex, d.unit.isEmpty() ? QStringLiteral("-") : d.unit)
                        .arg(d.coefficient, 0, 'f', 4)
                        .arg(d.code)
                        .arg(d.reverse ? QStringLiteral(", reverse") : QString())
                        .arg(lim.lower)
                        .arg(lim.upper);
            ++descriptor;
        }
        line += QStringLiteral("  %1").arg(v.record->name);
        // The configurator's display name is added only when it differs from the stored name.
        if (v.shownName != v.record->name)
            line += QStringLiteral("  (shown as \"%1\")").arg(v.shownName);
        out << line;
    }
    // The join leaves no final line break, so one is appended.
    return out.join(u'\n') + u'\n';
}

QByteArray jsonReport(const dat::File& file)
{
    QJsonObject root;
    root["schemaVersion"] = datJsonSchemaVersion;
    root["layout"] = QString::fromLatin1(layoutName(file.layout()));
    root["deviceId"] = static_cast<qint64>(file.deviceId);
    root["deviceAddress"] = deviceAddress(file);
    QJsonObject line = lineJson(file.line.lineMode);
    line["addressLow"] = file.line.addressLow;
    line["cellSize"] = file.line.cellSize;
    line["wiring"] = file.line.wiring;
    root["line"] = line;
    if (const std::optional<IecView> view = iecView(file)) {
        const IecView& v = *view;
        const dat::IecBlock& iec = v.block;
        // A cut block carries the fields the file holds, and "complete": false.
        QJsonObject block{{"complete", v.complete}};
        auto put = [&](IecField f, const char* key, QJsonValue value) {
            if (v.holds(f))
                block[QLatin1String(key)] = value;
        };
        put(Protocol, "protocol", iec.protocol);
        // protocolName depends on the protocol byte, so it shares the Protocol guard and appears
        // exactly when protocol does.
        put(Protocol, "protocolName", protocolName(iec.protocol));
        put(AsduAddressSize, "asduAddressSize", iec.asduAddressSize);
        put(IoaSize, "ioaSize", iec.ioaSize);
        put(AsduType, "asduType", iec.asduType);
        put(CotSize, "cotSize", iec.cotSize);
        put(AddressHigh, "addressHigh", iec.addressHigh);
        put(E5Options, "e5Options", iec.e5Options);
        // Both the configurator's on/off reading and the raw byte are kept, so a byte such as 2
        // survives as returnAsduByte while returnAsdu shows 1.
        put(ReturnAsdu, "returnAsdu", returnAsduMeaning(iec.returnAsdu));
        put(ReturnAsdu, "returnAsduByte", iec.returnAsdu);
        root["iec"] = block;
        if (!v.complete)
            root["iecPartial"] = QString::fromLatin1(file.iecPartial.toHex());
    }
    if (file.line2) {
        const dat::SecondLineBlock& l2 = *file.line2;
        QJsonObject second = lineJson(l2.line2Mode);
        second["reserved"] = l2.reserved;
        second["address"] = l2.line2Address;
        second["protocol"] = l2.line2Protocol;
        second["protocolName"] = line2ProtocolName(l2.line2Protocol);
        const QList<std::uint32_t> r = ratiosOf(l2);
        QJsonArray ratios;
        for (std::uint32_t v : r)
            ratios.append(static_cast<qint64>(v));
        second["transformerRatios"] = ratios;
        // The voltage and current triples are added only when exactly six ratios were read;
        // transformerRatios always carries whatever was read.
        if (r.size() == 6) {
            second["voltageRatios"] = QJsonArray{static_cast<qint64>(r[0]), static_cast<qint64>(r[1]), static_cast<qint64>(r[2])};
            second["currentRatios"] = QJsonArray{static_cast<qint64>(r[3]), static_cast<qint64>(r[4]), static_cast<qint64>(r[5])};
        }
        root["secondLine"] = second;
    }
    if (!file.rest.isEmpty())
        root["trailingBytes"] = QString::fromLatin1(file.rest.toHex());
    if (const std::optional<dat::Cut> cut = dat::cutOf(file))
        root["cut"] = QJsonObject{{"block", cut->block == dat::Cut::Block::Iec ? "iec" : "secondLine"},
                                  {"held", cut->held},
                                  {"size", cut->size},
                                  {"note", dat::cutNoteEn(file)}};
    QJsonArray regs;
    int descriptor = 0;
    // Counts every record, hidden ones included, because foreignStrings entries name their record
    // by this position.
    int index = 0;
    for (const RegisterView& v : registers(file)) {
        QJsonObject r{{"name", v.record->name},
                      {"shownName", v.shownName},
                      {"address", v.record->address},
                      {"size", v.record->size},
                      {"hidden", static_cast<qint64>(v.record->hidden)},
                      {"coefficient", v.record->coefficient},
                      {"k1", v.k1},
                      {"listed", v.listed}};
        if (v.listed)
            r["group"] = v.group.isEmpty() ? QJsonValue() : QJsonValue(v.group.toInt());
        if (file.line2 && v.listed && dat::takesDescriptor(v.record->name)) {
            const DescriptorView d = descriptorView(file, descriptor);
            r["descriptor"] = d.hex;
            r["unit"] = d.unit;
            r["descriptorCoefficient"] = d.coefficient;
            r["reverse"] = d.reverse;
            r["formatCode"] = d.code;
            r["limits"] = QJsonArray{file.line2->limits[descriptor].lower, file.line2->limits[descriptor].upper};
            ++descriptor;
        }
        QJsonObject forms;
        // Collects the forms the reader recorded for this record, keyed by field name; a second
        // entry for the same field replaces the first.
        for (const dat::StringForm& f : file.foreignStrings)
            if (f.record == index)
                forms[QLatin1String(stringFieldKey(f.field))] =
                    QJsonObject{{"utf16", f.utf16}, {"prefixBytes", f.prefixBytes}};
        if (!forms.isEmpty())
            r["stringForms"] = forms;
        ++index;
        regs.append(r);
    }
    root["registers"] = regs;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
