#pragma once

#include "model/MainForm.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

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
//   the eight protocol bytes | group + 20 per list row | firmware version 1 | checksum 2 (low first)
// where R is the number of register rows of the model.
class ConfigurationImage {
public:
    // What apply got through.
    enum class Applied {
        Complete,
        Incomplete,  // the image ended inside a field it needed; the fields before it stay
    };

    QByteArray image;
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

    // Compares an answer in the module layout (address byte, then the data without the
    // function byte) with the sent image in `image`, password excluded.
    bool matchesAnswer(const QByteArray& answer) const;

    // Turns the sent image into the module layout in place, for apply after a match: drops
    // the password and puts the answer's address and device ID in front.
    void toModuleLayout(std::uint8_t address, std::uint8_t idHigh, std::uint8_t idLow);

    // Overwrites the password bytes of a sent image, once the request has gone out.
    void forgetPassword();

    // The coefficient the module gets for a register row, by its name (24 bits).
    static std::uint32_t coefficientFor(const QString& name);
};
