#pragma once

/// @file
/// CModBus: a Modbus master for the RTU and ASCII forms of the serial line protocol.
///
/// A host gets one from CreateMB() and deletes it through its virtual destructor. It
/// calls open() and setMode(), then, for each exchange, one send operation and, when it
/// expects the answer on the line, the receive operation of the same form.

#include <cstdint>
#include <memory>

#include "pelmora/export.h"
#include "pelmora/types.h"

class Port;        // the library's serial port (opaque to a host)
class TimeSource;  // the library's clock (opaque to a host)

/// Status bytes of receiveRtu() and receiveAscii(). An exception reply gives
/// 100 + its exception code, modulo 256.
namespace pelmora::modbus_status {
inline constexpr std::uint8_t kAccepted = 0;
inline constexpr std::uint8_t kNoColon = 1;       ///< ASCII: the first character is not ':'
inline constexpr std::uint8_t kNoLineFeed = 2;    ///< ASCII: the last character is not LF
inline constexpr std::uint8_t kBadCheck = 3;      ///< LRC or CRC mismatch, or a reply too long to hold
inline constexpr std::uint8_t kTooShort = 4;      ///< fewer than 5 bytes received
inline constexpr std::uint8_t kExceptionBase = 100;
} // namespace pelmora::modbus_status

/// Modbus master. The virtual operations are the interface a host calls; their order is
/// part of the library's binary interface and must not change.
class CModBus {
public:
    /// Capacity of the reply collection buffer; a longer reply is discarded (status 3).
    static constexpr std::uint32_t kReplyCapacity = 5000;
    static constexpr std::uint32_t kRtuChunk = 100;
    static constexpr std::uint32_t kAsciiChunk = 256;

    /// A master on a real serial port and the real clock. Hosts use CreateMB() instead.
    CModBus();
    /// A master on the given port and clock (code linked with the library itself, such as
    /// tests, hands in an in-memory port and a virtual clock).
    CModBus(std::unique_ptr<Port> port, TimeSource& time);
    CModBus(const CModBus&) = delete;
    CModBus& operator=(const CModBus&) = delete;

    /// Appends the 7-byte UTC time block: ms-of-minute high, low, hour, minute,
    /// year - 2000, month, day of week (Monday 1) * 32 + day of month.
    virtual void appendTime(CByteArray& bytes);
    /// Closes the port if it is open.
    virtual ~CModBus();
    /// Appends value's high then low byte to binary, and their hex characters to text.
    virtual void appendWord(std::uint16_t value, CByteArray& binary, CByteArray& text);
    /// Collects an RTU reply, checks its CRC and unpacks it into reply (emptied first):
    /// address, function, then per function: 6 the written value; 16 start and quantity;
    /// any other the byte-count data. Returns a status byte (see modbus_status). A reply
    /// shorter than its fields raises CInvalidArgException.
    virtual std::uint8_t receiveRtu(CByteArray& reply);
    /// The same for the ASCII form.
    virtual std::uint8_t receiveAscii(CByteArray& reply);
    /// Builds and writes an RTU request. The start register is sent only for functions
    /// 3, 4, 6 and 16, followed by every byte of data (the host supplies quantity,
    /// byte-count and value fields itself).
    virtual void sendRtu(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                         const CByteArray& data);
    /// Builds and writes an ASCII request. Body: 3, 4 start + data[0..1]; 6 start +
    /// data[2..3]; 16 and 104 start + all data; 102 all data; 106 start + data[0]; other
    /// functions nothing. Too little data for 3, 4, 6 or 106 raises CInvalidArgException
    /// before anything is sent.
    virtual void sendAscii(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                           const CByteArray& data);
    /// Modbus CRC-16 of every byte.
    virtual std::uint16_t crc16(const CByteArray& bytes);
    /// The byte spelt by the first two characters; CInvalidArgException with fewer.
    virtual std::uint8_t fromHexPair(const CByteArray& chars);
    /// '0'..'9' -> 0..9, 'A'..'F' -> 10..15; any other character is returned unchanged.
    virtual std::uint8_t hexValue(std::uint8_t character);
    /// Empties out and appends the two upper-case hex characters of byte.
    virtual void toHexPair(std::uint8_t byte, CByteArray& out);
    /// 0..15 -> '0'..'9', 'A'..'F'; any other value is returned unchanged.
    virtual std::uint8_t hexDigit(std::uint8_t value);
    /// Opens a port: "COM1".."COM8" or a device path. False when it cannot be opened.
    virtual bool open(CString name);
    /// Sets the line from "baud,parity,bits,stop", for example "9600,N,8,1".
    virtual bool setMode(CString mode);
    /// Reads what waits in port's input queue, at most capacity bytes; 0 when nothing
    /// waits, the port is closed, or port is null. Pass port().
    virtual std::uint32_t readQueued(Port* port, std::uint8_t* buffer, std::uint32_t capacity);
    /// Writes count bytes to port; false when the port is closed or null. Pass port().
    virtual bool write(Port* port, const std::uint8_t* bytes, std::uint32_t count);

    /// The object's own port, to pass to readQueued() and write().
    Port* port() const noexcept { return m_port.get(); }

private:
    std::uint32_t collect(std::uint32_t chunkSize);

    std::unique_ptr<Port> m_port;
    TimeSource* m_time;
    std::unique_ptr<std::uint8_t[]> m_buffer;  // kReplyCapacity bytes, the reply collected
};

extern "C" {
/// A new master with its port closed; null when memory is exhausted.
PELMORA_API CModBus* CreateMB();
}

/// Signature of CreateMB for hosts that look it up with dlsym().
using CreateMBFunction = CModBus* (*)();
