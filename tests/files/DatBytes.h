#pragma once

#include "text/Cp1251.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>

// Builds a configuration file byte by byte, independently of the writer under test.
class DatBytes {
public:
    DatBytes& u8(std::uint8_t v)
    {
        m_bytes.append(static_cast<char>(v));
        return *this;
    }
    DatBytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    DatBytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    DatBytes& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    DatBytes& bytes(std::initializer_list<std::uint8_t> list)
    {
        for (std::uint8_t b : list)
            u8(b);
        return *this;
    }
    // A string with a one-byte length, in Windows-1251.
    DatBytes& str(const QString& text)
    {
        const QByteArray b = toCp1251(text);
        return u8(static_cast<std::uint8_t>(b.size())).raw(b);
    }
    // One register record.
    DatBytes& record(const QString& name, const QString& address, const QString& size, std::uint32_t hidden,
                     const QString& coefficient)
    {
        return str(name).str(address).str(size).u32(hidden).str(coefficient);
    }
    // Line block: address low byte, line mode, cell size, wiring.
    DatBytes& line(std::uint8_t addressLow, std::uint8_t mode, std::uint8_t cellSize, std::uint8_t wiring)
    {
        return u8(addressLow).u8(mode).u8(cellSize).u8(wiring);
    }
    // Fixed IEC fields: protocol, ASDU address size, IOA size, ASDU type, COT size,
    // address high byte, 0xE5 options, return ASDU.
    DatBytes& iec(std::uint8_t protocol, std::uint8_t asduSize, std::uint8_t ioaSize, std::uint8_t asduType,
                  std::uint8_t cotSize, std::uint8_t addressHigh, std::uint8_t e5, std::uint8_t returnAsdu)
    {
        return bytes({protocol, asduSize, ioaSize, asduType, cotSize, addressHigh, e5, returnAsdu});
    }

    QByteArray data() const { return m_bytes; }
    operator QByteArray() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};
