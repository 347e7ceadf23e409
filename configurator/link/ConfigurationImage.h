#pragma once

#include "model/MainForm.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The byte image of one module configuration as it travels in the service frames.
//
// Sent layout (build, the data of a write request; numbers big-endian):
//   password 5 | device ID 2 | device address low 1 | line mode 1 | cell size 1 | wiring 1 |
//   addresses 3n | (coefficient 3, byte count 1) n | protocol, ASDU address size, IOA size,
//   ASDU type, COT size, address high, 0xE5 options, return ASDU | group + 20, per list row
// where n counts the rows that are not "Время (tmd)" rows.
//
// Module layout (what a read answers, and what apply reads):
//   address low 1 | device ID 2 | line mode 1 | cell size 1 | wiring 1 |
//   addresses a×R | (coefficient 3, byte count 1)×R
// and, for device IDs above 400 (a = 3; up to 400 it is the short format, a = 2, ending here):
//   the eight protocol bytes | group + 20, G bytes | firmware version 1 | checksum 2 (low first)
// where R is the number of register rows the module holds (it keeps none for "Время (tmd)"
// rows) and G the group bytes it was sent: one per row, G = R, when a configuration that
// the module serves alone was written; more when the list showed fewer rows than the map.
// A module's answer is thus 6 + 6R bytes long (short format) or 17 + 8R (G = R): the length
// tells R. After a Write or Check apply reads the sent image (no version and checksum) with
// the rows of the configuration.
class ConfigurationImage {
public:
    // What apply got through.
    enum class Applied {
        Complete,
        Incomplete,  // the image ended inside a field it needed; the fields before it stay
        Refused,     // applyRead: the answer's length fits no number of rows; nothing applied
    };

    // One field of the sent layout: what build writes there and what a check calls it.
    struct Field {
        enum class Kind {
            Password, DeviceId, AddressLow, LineMode, CellSize, Wiring,
            Address, Coefficient, ByteCount,  // per register row that is not a tmd row
            Protocol, AsduAddressSize, IoaSize, AsduType, CotSize, AddressHigh, E5Options, ReturnAsdu,
            Group,  // per row number of the register rows whose list row is not a tmd row
        };
        Kind kind;
        int size;
        QString name;
        int row = -1;  // register fields: the row of `rows`; Group: the list row
    };
    // The sent layout for the form's register rows and list, in order.
    static QList<Field> sentLayout(MainForm& form);

    QByteArray image;
    // The layout of the last build (empty when `image` was filled otherwise).
    QList<Field> fields;
    // The firmware version and the checksum (as a number) that the last apply found.
    std::optional<std::uint8_t> firmwareVersion;
    std::optional<std::uint16_t> checksum;
    // As the window's labels show them after the caption: "01.02", "0x1234".
    static QString versionText(std::uint8_t version);
    static QString checksumText(std::uint16_t checksum);

    // Register rows that the last build left out ("Время (tmd)" rows: the module keeps no
    // entry for them, so a Read does not bring them back).
    int leftOutRows = 0;

    // Fills `image` in the sent layout from the model, the register list and the lists of the
    // form. Pads `password` in place with blanks to at least five characters and sends its
    // first five (in Windows-1251). Stores `addressHigh`, `asduType` (from the ASDU list) and
    // `e5Options` (from the check fields) into the model on the way.
    void build(MainForm& form, QString& password);

    // Applies `image`, in the module layout, to the model, the register list and the form
    // (labels of version and checksum included), then refreshes the form for the protocol.
    Applied apply(MainForm& form);

    // How a module's answer to a read was applied.
    struct ReadApplied {
        Applied applied = Applied::Refused;
        int moduleRows = -1;        // the register rows the answer carries; -1 when it fits no count
        int configurationRows = 0;  // the rows of the configuration the module would keep
        // The module holds another number of rows than the configuration: its rows replaced
        // the configuration's, named by servedRowName.
        bool rowsReplaced = false;
    };

    // Applies `image`, a module's answer to a read (module layout), with the number of rows
    // the answer carries. The answer is read with the configuration's rows when its length
    // is exactly theirs (6 + 6n short, 17 + 7n + g long: n the rows that are not tmd rows,
    // g the group bytes a Write of it sends); else with R = (length − 6) / 6 (short) or
    // (length − 17) / 8 (long) rows. When R is not n the configuration's rows are replaced by
    // R rows (loadServedRows) before the answer is applied; when the length fits no R
    // nothing is applied (Refused).
    ReadApplied applyRead(MainForm& form);

    // The register rows a module's answer (module layout) carries by its length, one group
    // byte per row; nothing when the length fits no count or the answer has no device ID.
    static std::optional<int> rowsInAnswer(const QByteArray& answer);

    // The register rows the last build sent an address for (rows that are not tmd rows).
    int sentRows() const;
    // The rows a module's answer carries when they are not the last build's: its length is
    // not the configuration's and tells another count (rowsInAnswer). Nothing otherwise.
    std::optional<int> otherRowsInAnswer(const QByteArray& answer) const;

    // The sent image without its password in the layout its module answers in: as sent, or
    // for a module of device ID 400 or less (the short format) with the low 16 bits of each
    // address and nothing after the coefficients. The device ID comes before the address.
    QByteArray comparable() const;

    // Compares an answer in the module layout (address byte, then the data without the
    // function byte) with comparable(): the answer must not be shorter, and every byte but
    // the answer's last is compared. An answer whose length is not the configuration's
    // (17 + 7n + g, or 6 + 6n short) and tells another number of rows (rowsInAnswer) does
    // not match whatever its first bytes.
    bool matchesAnswer(const QByteArray& answer) const;

    // What matchesAnswer finds different, by field: "cell size: configuration 0x02, module
    // 0x04", and first a line when the answer carries another number of rows ("the module
    // holds 27 registers, the configuration 4") or is shorter. Empty when it matches.
    QStringList differences(const QByteArray& answer) const;

    // The comparison of matchesAnswer field by field, every compared field with both sides
    // (hexadecimal, as differences() writes them): what a report of a check lists. A field
    // the answer does not reach (it is shorter, or only the uncompared last byte is left)
    // has `compared` false and the module side as far as it goes.
    struct FieldCheck {
        QString field;
        QString configuration;  // "0x02"
        QString module;         // "0x04"; empty when the answer ends before the field
        bool compared = true;
        bool equal = true;
        int comparedBytes = 0;  // of the field's bytes, how many matchesAnswer looks at
    };
    QList<FieldCheck> fieldChecks(const QByteArray& answer) const;

    // Turns the sent image into the module layout in place, for apply after a match: takes
    // comparable() and puts the answer's address and device ID in front.
    void toModuleLayout(std::uint8_t address, std::uint8_t idHigh, std::uint8_t idLow);

    // Overwrites the password bytes of a sent image, once the request has gone out.
    void forgetPassword();

    // The coefficient the module gets for a register row, by its name (24 bits).
    static std::uint32_t coefficientFor(const QString& name);

    // The coefficients of the last build, one per register row that is not a "Время (tmd)"
    // row, in the model's order: what a Write of the configuration sends.
    QList<std::uint32_t> sentCoefficients() const;
    // The coefficients an image in the module layout holds (the answer to a read or a check:
    // address byte, then the data), for a model with `entries` register rows that are not tmd
    // rows, in the same order; nothing when the image ends before the last of them.
    static std::optional<QList<std::uint32_t>> moduleCoefficients(const QByteArray& moduleImage, int entries);

private:
    // apply with the group bytes the image holds when it is not what the form gives.
    Applied applyWith(MainForm& form, std::optional<int> groupBytes);
};
