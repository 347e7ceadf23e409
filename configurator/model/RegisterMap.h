#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

// One register row as the file, the image and the list know it.
struct RegisterEntry {
    QString name;      // e.g. "Напряжение (Ua)", "Время (tms)"
    QString address;   // "0x%.4X" (short layout) or "0x%.6X", sometimes with a trailing blank
    QString byteCount; // decimal, 0..255
    QString k1;        // decimal; empty for time rows
    QString groupId;   // "1".."16"; held only by the register list
    bool hidden = false;        // part of the configuration but not shown in the list
    bool phaseSpecific = false; // isPhaseSpecific(name): drawn red in a three-wire network

    bool operator==(const RegisterEntry&) const = default;
};

// The register rows of one configuration.
//
// `rows` holds four texts per row (name, address, byteCount, k1): row r sits at 4r..4r+3.
// It is the complete row set, hidden rows included. The register list shows the rows
// whose hidden flag is 0 in row order and is the only holder of the group ids.
//
// Invariants: rows.size() is a multiple of 4; hiddenFlags has one byte per row;
// descriptors, limits and reverseFlags run over the rows that are not time rows.
//
// Every access by position or row checks its bounds and throws std::invalid_argument;
// nothing grows `rows` implicitly.
class RegisterMap {
public:
    enum Field { Name = 0, Address = 1, ByteCount = 2, K1 = 3 };

    QStringList rows;
    QByteArray hiddenFlags;
    // Four bytes per non-time row: 24-bit coefficient (most significant byte first) and
    // the format byte (bits 0-2 a code passed on as is, 3-5 unit prefix, 6 reverse).
    QByteArray descriptors;
    // Lower and upper limit per non-time row: limits[2k], limits[2k+1].
    QVector<std::uint16_t> limits;
    // 0 or 1 per non-time row: bit 6 of the row's format byte.
    QByteArray reverseFlags;

    int rowCount() const { return static_cast<int>(rows.size() / 4); }
    bool isEmpty() const { return rows.isEmpty(); }

    const QString& text(int position) const;
    void setText(int position, const QString& text);
    const QString& field(int row, Field f) const { return text(4 * row + f); }
    void setField(int row, Field f, const QString& value) { setText(4 * row + f, value); }

    // Row r with its hidden flag (group id and phase flag are the list's: left empty).
    RegisterEntry entry(int row) const;
    // Appends a row and its hidden flag.
    void appendRow(const RegisterEntry& entry);
    // Removes row r's four texts (not its hidden flag: callers decide which flag goes).
    void removeRowTexts(int row);
    void clear();

    // Sizes the descriptors for `rowCount` rows, all bytes zero.
    void resetDescriptors(int rowCount);
    // The format byte of descriptor row `row` (byte 4*row+3); throws beyond the end.
    std::uint8_t formatByte(int row) const;
};
