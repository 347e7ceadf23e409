#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The byte layout of a configuration file (.dat), independent of the model and of any
// widget. A file has no signature; its layout is told by where it ends:
//
//   short     header, register records, line block
//   standard  short + IEC block (fixed fields and one group byte per listed register)
//   extended  standard + second-line block
//
// Integers are little-endian except the transformer ratios (three bytes, most
// significant first). Strings are Windows-1251 bytes behind a length prefix: one byte
// below 255; 0xFF + u16 up to 65533; 0xFF 0xFFFF + u32 above. Readers also accept a
// 64-bit length (behind 0xFF 0xFFFF 0xFFFFFFFF) and UTF-16 text (behind 0xFF 0xFFFE).
namespace dat {

struct Record {
    QString name;        // as stored
    QString address;     // e.g. "0x0000"
    QString size;        // byte count, decimal text
    std::uint32_t hidden = 0;  // 0: listed; anything else: kept in the map, not listed
    QString coefficient; // file form: "1.000" is the nominal value
};

struct LineBlock {
    std::uint8_t addressLow = 0;
    std::uint8_t lineMode = 0;
    std::uint8_t cellSize = 0;
    std::uint8_t wiring = 0;   // 0x20 three-wire, 0x10 four-wire
};

// Number of fixed bytes of the IEC block, before the group bytes.
constexpr int iecFixedSize = 8;

struct IecBlock {
    std::uint8_t protocol = 0;
    std::uint8_t asduAddressSize = 0;
    std::uint8_t ioaSize = 0;
    std::uint8_t asduType = 0;
    std::uint8_t cotSize = 0;
    std::uint8_t addressHigh = 0;
    std::uint8_t e5Options = 0;
    std::uint8_t returnAsdu = 0;
    // (group id + 20) mod 256, 20 for no group. A reader takes one per listed register.
    QByteArray groupBytes;

    // The fixed fields in file order, and the reverse (missing bytes leave fields as they are).
    QByteArray fixedBytes() const;
    void setFixedBytes(QByteArrayView bytes);
};

struct SecondLineBlock {
    std::uint8_t reserved = 0;
    QByteArray descriptors;        // 4 bytes per listed register that is not a time row
    QByteArray transformerRatios;  // 18 bytes
    struct Limits {
        std::uint16_t lower = 0;
        std::uint16_t upper = 0;
        bool operator==(const Limits&) const = default;
    };
    QList<Limits> limits;          // one pair per listed register that is not a time row
    std::uint16_t line2Address = 0;
    std::uint8_t line2Mode = 0;
    std::uint8_t line2Protocol = 0;
};

// Where a file that cannot be read broke. Only the header, the records and the line
// block are mandatory; a file that ends inside the IEC or second-line block is valid.
struct ReadError {
    enum class Section { Header, Record, LineBlock };
    enum class Field { DeviceId, RecordCount, Name, Address, Size, Hidden, Coefficient,
                       AddressLow, LineMode, CellSize, Wiring };
    enum class Kind { Truncated, BadLength };

    Section section = Section::Header;
    Field field = Field::DeviceId;
    Kind kind = Kind::Truncated;
    int record = -1;          // index of the register record, from 0 (Section::Record)
    std::int64_t offset = 0;  // byte offset at which the field starts
};

// A string the file stores in a form `write` does not make: UTF-16 text (behind 0xFF 0xFFFE),
// or a length prefix longer than its length needs (0xFF 0x0005, or a 32- or 64-bit length).
// Read as its text; written back in the writer's form.
struct StringForm {
    int record = 0;                                  // register record, from 0
    ReadError::Field field = ReadError::Field::Name; // Name, Address, Size or Coefficient
    bool utf16 = false;
    int prefixBytes = 1;                             // bytes before the text
};

enum class Layout { Short, Standard, Extended };

struct File {
    std::uint32_t deviceId = 0;
    QList<Record> records;
    LineBlock line;
    std::optional<IecBlock> iec;
    // A file that ends inside the IEC block: the bytes of it that are there (fixed fields,
    // then group bytes). Empty when `iec` is set.
    QByteArray iecPartial;
    std::optional<SecondLineBlock> line2;
    // Bytes after the last complete block (an incomplete second-line block, or anything
    // behind a complete one).
    QByteArray rest;
    // Strings stored in a form the writer does not make, in file order (see StringForm).
    QList<StringForm> foreignStrings;

    Layout layout() const { return !iec ? Layout::Short : line2 ? Layout::Extended : Layout::Standard; }
};

struct ReadResult {
    std::optional<File> file;
    ReadError error;          // meaningful when `file` is empty
};

// Whether a listed register takes a descriptor and a pair of limits in the second-line
// block: it is not a time row, judged by its name as the list shows it.
bool takesDescriptor(const QString& storedName);

// Number of registers the list shows after reading these records (hidden value 0).
int listedCount(const QList<Record>& records);

ReadResult read(QByteArrayView bytes);

// Writes the blocks the file holds: always header, records and line block; the IEC block
// when `iec` is set; the second-line block when `line2` is set too. `iecPartial` and
// `rest` are not written.
QByteArray write(const File& file);

// Bytes of the second-line block for a file with these records: reserved 1, a descriptor
// (4) and a pair of limits (4) per listed register that is not a time row, ratios 18,
// second-line address 2, mode 1, protocol 1.
int secondLineSize(const QList<Record>& records);

// A file that ends inside its IEC block or its second-line block is read all the same, the
// configurator putting defaults where the block is missing. Which block was cut, how much
// of it the file holds, and which defaults stand in: for the command-line tools, which say
// it where the window stays silent.
struct Cut {
    enum class Block { Iec, SecondLine };
    Block block = Block::SecondLine;
    int held = 0;  // bytes of the block the file holds
    int size = 0;  // bytes of the whole block
};
std::optional<Cut> cutOf(const File& file);
// "the file ends inside its second-line block (229 of its 239 bytes); in its place stand
// ..." in English; empty when the file ends between blocks.
QString cutNoteEn(const File& file);

// String codec, exposed for tests and tools.
QByteArray encodeString(const QString& text);

// Descriptions for messages, in Russian, e.g. "запись регистра 3, поле «адрес»".
QString describeRu(const ReadError& error);
// The same in English, for the command-line tool.
QString describeEn(const ReadError& error);

} // namespace dat
