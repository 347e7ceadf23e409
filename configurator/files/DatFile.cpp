#include "files/DatFile.h"

#include "text/Cp1251.h"
#include "model/RegisterText.h"
#include "model/RowClassification.h"

namespace dat {

namespace {

// Thrown inside the reader; caught at the top, where the field being read is known.
struct Stop {
    ReadError::Kind kind;
};

class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    std::int64_t offset() const { return m_pos; }
    std::int64_t left() const { return m_bytes.size() - m_pos; }
    bool atEnd() const { return left() == 0; }

    std::uint8_t u8()
    {
        need(1);
        return static_cast<std::uint8_t>(m_bytes[m_pos++]);
    }
    std::uint16_t u16()
    {
        need(2);
        const std::uint16_t v = byteAt(0) | (byteAt(1) << 8);
        m_pos += 2;
        return v;
    }
    std::uint32_t u32()
    {
        need(4);
        const std::uint32_t v = std::uint32_t(byteAt(0)) | (std::uint32_t(byteAt(1)) << 8)
            | (std::uint32_t(byteAt(2)) << 16) | (std::uint32_t(byteAt(3)) << 24);
        m_pos += 4;
        return v;
    }
    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        const std::uint64_t high = u32();
        return low | (high << 32);
    }
    QByteArrayView take(std::int64_t n)
    {
        need(n);
        const QByteArrayView v = m_bytes.sliced(m_pos, n);
        m_pos += n;
        return v;
    }

    // The form of the last string read: UTF-16, and the bytes of its prefix.
    bool lastWide() const { return m_lastWide; }
    int lastPrefix() const { return m_lastPrefix; }

    QString str()
    {
        const std::int64_t start = m_pos;
        std::uint64_t length = u8();
        bool wide = false;
        if (length == 0xFF) {
            std::uint32_t w = u16();
            if (w == 0xFFFE) {
                wide = true;
                length = u8();
                if (length == 0xFF)
                    w = u16();
            }
            if (!wide || length == 0xFF) {
                if (w < 0xFFFF) {
                    length = w;
                } else {
                    const std::uint32_t d = u32();
                    if (d < 0xFFFFFFFFu) {
                        length = d;
                    } else {
                        length = u64();
                        if (length > 0x7FFFFFFFu)
                            throw Stop{ReadError::Kind::BadLength};
                    }
                }
            }
        }
        const std::int64_t bytes = static_cast<std::int64_t>(length) * (wide ? 2 : 1);
        m_lastWide = wide;
        m_lastPrefix = static_cast<int>(m_pos - start);
        const QByteArrayView raw = take(bytes);
        if (!wide)
            return fromCp1251(raw);
        QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(static_cast<char16_t>(std::uint8_t(raw[2 * i]) | (std::uint8_t(raw[2 * i + 1]) << 8)));
        // The text is held as the code page can write it back.
        return fromCp1251(toCp1251(text));
    }

private:
    void need(std::int64_t n) const
    {
        if (n > left())
            throw Stop{ReadError::Kind::Truncated};
    }
    unsigned byteAt(std::int64_t i) const { return static_cast<std::uint8_t>(m_bytes[m_pos + i]); }

    QByteArrayView m_bytes;
    std::int64_t m_pos = 0;
    bool m_lastWide = false;
    int m_lastPrefix = 1;
};

// Bytes of the length prefix `encodeString` puts before `n` bytes of text.
int prefixBytesFor(qsizetype n)
{
    return n < 0xFF ? 1 : n <= 0xFFFD ? 3 : 7;
}

class Writer {
public:
    void u8(std::uint8_t v) { m_out.append(static_cast<char>(v)); }
    void u16(std::uint16_t v)
    {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(QByteArrayView v) { m_out.append(v); }
    QByteArray result() const { return m_out; }

private:
    QByteArray m_out;
};

// Reads the second-line block; nullopt when the file ends inside it.
std::optional<SecondLineBlock> readSecondLine(Reader& in, int descriptorRows)
{
    try {
        SecondLineBlock block;
        block.reserved = in.u8();
        block.descriptors = in.take(4 * std::int64_t{descriptorRows}).toByteArray();
        block.transformerRatios = in.take(18).toByteArray();
        for (int i = 0; i < descriptorRows; ++i) {
            SecondLineBlock::Limits pair;
            pair.lower = in.u16();
            pair.upper = in.u16();
            block.limits.append(pair);
        }
        block.line2Address = in.u16();
        block.line2Mode = in.u8();
        block.line2Protocol = in.u8();
        return block;
    } catch (const Stop&) {
        return std::nullopt;
    }
}

} // namespace

QByteArray IecBlock::fixedBytes() const
{
    const char b[iecFixedSize] = {char(protocol), char(asduAddressSize), char(ioaSize), char(asduType),
                                  char(cotSize),  char(addressHigh),     char(e5Options), char(returnAsdu)};
    return QByteArray(b, iecFixedSize);
}

void IecBlock::setFixedBytes(QByteArrayView bytes)
{
    std::uint8_t* fields[iecFixedSize] = {&protocol, &asduAddressSize, &ioaSize,   &asduType,
                                          &cotSize,  &addressHigh,     &e5Options, &returnAsdu};
    for (qsizetype i = 0; i < bytes.size() && i < iecFixedSize; ++i)
        *fields[i] = static_cast<std::uint8_t>(bytes[i]);
}

bool takesDescriptor(const QString& storedName)
{
    return !isTimeRow(normaliseRegisterName(storedName));
}

int listedCount(const QList<Record>& records)
{
    int n = 0;
    for (const Record& r : records)
        n += r.hidden == 0;
    return n;
}

ReadResult read(QByteArrayView bytes)
{
    Reader in(bytes);
    ReadResult result;
    ReadError& where = result.error;
    File file;
    auto at = [&](ReadError::Section section, ReadError::Field field, int record = -1) {
        where.section = section;
        where.field = field;
        where.record = record;
        where.offset = in.offset();
    };
    try {
        at(ReadError::Section::Header, ReadError::Field::DeviceId);
        file.deviceId = in.u32();
        at(ReadError::Section::Header, ReadError::Field::RecordCount);
        const int count = in.u8();
        for (int k = 0; k < count; ++k) {
            using F = ReadError::Field;
            Record r;
            auto text = [&](F field) {
                at(ReadError::Section::Record, field, k);
                QString value = in.str();
                if (in.lastWide() || in.lastPrefix() != prefixBytesFor(toCp1251(value).size()))
                    file.foreignStrings.append(StringForm{k, field, in.lastWide(), in.lastPrefix()});
                return value;
            };
            r.name = text(F::Name);
            r.address = text(F::Address);
            r.size = text(F::Size);
            at(ReadError::Section::Record, F::Hidden, k);
            r.hidden = in.u32();
            r.coefficient = text(F::Coefficient);
            file.records.append(r);
        }
        at(ReadError::Section::LineBlock, ReadError::Field::AddressLow);
        file.line.addressLow = in.u8();
        at(ReadError::Section::LineBlock, ReadError::Field::LineMode);
        file.line.lineMode = in.u8();
        at(ReadError::Section::LineBlock, ReadError::Field::CellSize);
        file.line.cellSize = in.u8();
        at(ReadError::Section::LineBlock, ReadError::Field::Wiring);
        file.line.wiring = in.u8();
    } catch (const Stop& stop) {
        where.kind = stop.kind;
        return result;
    }

    // From here on a short file is a valid file of a shorter layout.
    const int listed = listedCount(file.records);
    const std::int64_t iecSize = iecFixedSize + std::int64_t{listed};
    if (in.left() < iecSize) {
        file.iecPartial = in.take(in.left()).toByteArray();
    } else {
        IecBlock iec;
        iec.setFixedBytes(in.take(iecFixedSize));
        iec.groupBytes = in.take(listed).toByteArray();
        file.iec = iec;
        int descriptorRows = 0;
        for (const Record& r : file.records)
            descriptorRows += r.hidden == 0 && takesDescriptor(r.name);
        Reader probe = in;
        file.line2 = readSecondLine(probe, descriptorRows);
        if (file.line2)
            in = probe;
        file.rest = in.take(in.left()).toByteArray();
    }
    result.file = std::move(file);
    return result;
}

QByteArray encodeString(const QString& text)
{
    const QByteArray bytes = toCp1251(text);
    const qsizetype n = bytes.size();
    Writer out;
    if (prefixBytesFor(n) == 1) {
        out.u8(static_cast<std::uint8_t>(n));
    } else if (prefixBytesFor(n) == 3) {
        out.u8(0xFF);
        out.u16(static_cast<std::uint16_t>(n));
    } else {
        out.u8(0xFF);
        out.u16(0xFFFF);
        out.u32(static_cast<std::uint32_t>(n));
    }
    out.bytes(bytes);
    return out.result();
}

QByteArray write(const File& file)
{
    Writer out;
    out.u32(file.deviceId);
    out.u8(static_cast<std::uint8_t>(file.records.size()));
    for (const Record& r : file.records) {
        out.bytes(encodeString(r.name));
        out.bytes(encodeString(r.address));
        out.bytes(encodeString(r.size));
        out.u32(r.hidden);
        out.bytes(encodeString(r.coefficient));
    }
    out.u8(file.line.addressLow);
    out.u8(file.line.lineMode);
    out.u8(file.line.cellSize);
    out.u8(file.line.wiring);
    if (!file.iec)
        return out.result();
    out.bytes(file.iec->fixedBytes());
    out.bytes(file.iec->groupBytes);
    if (!file.line2)
        return out.result();
    const SecondLineBlock& l2 = *file.line2;
    out.u8(l2.reserved);
    out.bytes(l2.descriptors);
    out.bytes(l2.transformerRatios);
    for (const SecondLineBlock::Limits& pair : l2.limits) {
        out.u16(pair.lower);
        out.u16(pair.upper);
    }
    out.u16(l2.line2Address);
    out.u8(l2.line2Mode);
    out.u8(l2.line2Protocol);
    return out.result();
}

namespace {

const char* fieldRu(ReadError::Field f)
{
    switch (f) {
    case ReadError::Field::DeviceId: return "код устройства";
    case ReadError::Field::RecordCount: return "число регистров";
    case ReadError::Field::Name: return "имя";
    case ReadError::Field::Address: return "адрес";
    case ReadError::Field::Size: return "размер";
    case ReadError::Field::Hidden: return "признак скрытия";
    case ReadError::Field::Coefficient: return "коэффициент";
    case ReadError::Field::AddressLow: return "адрес устройства";
    case ReadError::Field::LineMode: return "режим линии";
    case ReadError::Field::CellSize: return "размер ячейки";
    case ReadError::Field::Wiring: return "схема сети";
    }
    return "";
}

const char* fieldEn(ReadError::Field f)
{
    switch (f) {
    case ReadError::Field::DeviceId: return "device ID";
    case ReadError::Field::RecordCount: return "record count";
    case ReadError::Field::Name: return "name";
    case ReadError::Field::Address: return "address";
    case ReadError::Field::Size: return "size";
    case ReadError::Field::Hidden: return "hidden";
    case ReadError::Field::Coefficient: return "coefficient";
    case ReadError::Field::AddressLow: return "device address";
    case ReadError::Field::LineMode: return "line mode";
    case ReadError::Field::CellSize: return "cell size";
    case ReadError::Field::Wiring: return "wiring";
    }
    return "";
}

} // namespace

QString describeRu(const ReadError& e)
{
    QString place;
    switch (e.section) {
    case ReadError::Section::Header: place = QStringLiteral("заголовок"); break;
    case ReadError::Section::Record: place = QStringLiteral("запись регистра %1").arg(e.record + 1); break;
    case ReadError::Section::LineBlock: place = QStringLiteral("блок параметров линии"); break;
    }
    const QString what = e.kind == ReadError::Kind::BadLength
        ? QStringLiteral("недопустимая длина строки")
        : QStringLiteral("файл обрывается");
    return QStringLiteral("%1: %2, поле «%3», смещение %4")
        .arg(what, place, QString::fromUtf8(fieldRu(e.field)))
        .arg(e.offset);
}

int secondLineSize(const QList<Record>& records)
{
    int descriptorRows = 0;
    for (const Record& r : records)
        descriptorRows += r.hidden == 0 && takesDescriptor(r.name);
    return 1 + 4 * descriptorRows + 18 + 4 * descriptorRows + 2 + 1 + 1;
}

std::optional<Cut> cutOf(const File& file)
{
    if (!file.iec && !file.iecPartial.isEmpty())
        return Cut{Cut::Block::Iec, static_cast<int>(file.iecPartial.size()), iecFixedSize + listedCount(file.records)};
    // Behind a complete IEC block the second-line block is read when the file holds it whole.
    if (file.iec && !file.line2 && !file.rest.isEmpty())
        return Cut{Cut::Block::SecondLine, static_cast<int>(file.rest.size()), secondLineSize(file.records)};
    return std::nullopt;
}

QString cutNoteEn(const File& file)
{
    const std::optional<Cut> cut = cutOf(file);
    if (!cut)
        return {};
    const QString secondLineDefaults = QStringLiteral(
        "the second line's defaults: transformer ratios 1 (values at the secondary side), limits 500..5500 "
        "(49500..50500 for frequency rows), unit descriptors 0 (every unit with the prefix m, "
        "reverse flags of the default table), no second line (address 2, 19200,E,8,1, ZezOdu)");
    if (cut->block == Cut::Block::Iec)
        return QStringLiteral("the file ends inside its IEC block (%1 of its %2 bytes); it is read as a file of the short "
                              "layout: the protocol is MODBUS (ASCII or RTU by the line mode), the IEC fields it holds "
                              "are kept, the device address loses its high byte, registers without a group byte take "
                              "none; and in place of the second-line block stand %3. Save the file again to make it whole")
            .arg(cut->held)
            .arg(cut->size)
            .arg(secondLineDefaults);
    return QStringLiteral("the file ends inside its second-line block (%1 of its %2 bytes); in its place stand %3. "
                          "Save the file again to make it whole, then set the ratios and units anew")
        .arg(cut->held)
        .arg(cut->size)
        .arg(secondLineDefaults);
}

QString describeEn(const ReadError& e)
{
    QString place;
    switch (e.section) {
    case ReadError::Section::Header: place = QStringLiteral("header"); break;
    case ReadError::Section::Record: place = QStringLiteral("register record %1").arg(e.record + 1); break;
    case ReadError::Section::LineBlock: place = QStringLiteral("line block"); break;
    }
    const QString what = e.kind == ReadError::Kind::BadLength ? QStringLiteral("impossible string length")
                                                              : QStringLiteral("file ends");
    return QStringLiteral("%1 in %2, field '%3', offset %4")
        .arg(what, place, QString::fromLatin1(fieldEn(e.field)))
        .arg(e.offset);
}

} // namespace dat
