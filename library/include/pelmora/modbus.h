#pragma once

/// @file
/// CModBus: a Modbus master for the RTU and ASCII forms of the serial line protocol.
///
/// A host gets one from CreateMB() and deletes it through its virtual destructor. It
/// calls open() and setMode(), then, for each exchange, one send operation and, when it
/// expects the answer on the line, the receive operation of the same form.

#include <chrono>
#include <cstdint>
#include <memory>

#include "pelmora/export.h"
#include "pelmora/types.h"
#include "pelmora/rs485.h"

class Port;        // the library's serial port (opaque to a host)
class TimeSource;  // the library's clock (opaque to a host)

/// Status bytes of the receives (receiveRtu(), receiveAscii(), receiveRtuFrame(),
/// receiveAsciiFrame()). An exception reply gives 100 + its exception code, modulo 256.
namespace pelmora::modbus_status {
inline constexpr std::uint8_t kAccepted = 0;
inline constexpr std::uint8_t kNoColon = 1;       ///< ASCII: the first character is not ':'
inline constexpr std::uint8_t kNoLineFeed = 2;    ///< ASCII: the last character is not LF
/// LRC or CRC mismatch, or a reply too long to hold; the frame-timed receives also give it
/// for a checked reply whose length is not the one its function's layout implies.
inline constexpr std::uint8_t kBadCheck = 3;
/// Fewer than 5 bytes received; from the frame-timed receives also: no answer to the request
/// within the timeout (bytes that held no reply to it were dropped).
inline constexpr std::uint8_t kTooShort = 4;
/// The port is gone: it hung up or failed (a USB adapter pulled out, the other side of a
/// pseudo-terminal closed). Given at once, without waiting out the timeout, by every receive
/// from then on until the port is opened again. (Exception code 161, which no slave sends,
/// would give the same byte.)
inline constexpr std::uint8_t kPortLost = 5;
/// With reply recovery on (CModBus::setReplyRecovery()), from the frame-timed receives: a
/// reply of the slave and function asked that does not fit the request (a byte count other
/// than twice the registers asked for, another start register echoed, or a length its own
/// layout contradicts). reply is left empty. (Exception code 162, which no slave sends,
/// would give the same byte.)
inline constexpr std::uint8_t kWrongReply = 6;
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

    /// Receives an RTU reply the moment it is complete, instead of after fixed pauses: the
    /// same checks, reply array and status bytes as receiveRtu(), so a host switches by
    /// changing the call. Call it right after sendRtu().
    ///
    /// It waits on the port (poll) for at most timeoutMs for the reply to begin, and ends
    ///  - when the length the function implies has arrived with a right CRC: functions 6
    ///    and 16 eight bytes, exception replies five, 3, 4, 102, 103, 104 and 106 five plus
    ///    the byte count in byte 2. Until then pauses between the bytes up to the
    ///    inter-character timeout (setInterCharacterTimeout(), 50 ms unless set) do not end
    ///    it: USB adapters and network serial servers hand a reply over in pieces (an FTDI
    ///    chip every 16 ms of its latency timer). A longer pause ends it with what came,
    ///    judged as receiveRtu() judges it (3 or 4). A byte count that makes the frame longer
    ///    than 256 bytes, the longest RTU frame, is refused (3) without waiting for it;
    ///  - or when the line has been silent for 3.5 characters once reply bytes have come
    ///    (at the speed and framing setMode() set; 1.75 ms above 19200 baud), but only for a
    ///    reply whose length no function layout gives (another function); the bytes are then
    ///    judged as receiveRtu() judges them;
    ///  - or at the timeout, with status 4 when no reply came. A reply that is still
    ///    arriving at the timeout is read to its end, for at most the time of a 256-byte
    ///    frame plus the inter-character timeout;
    ///  - or at once with status 5 (modbus_status::kPortLost) when the port hangs up or
    ///    fails, before or while the reply comes.
    ///
    /// Only a reply to the last sendRtu() counts: its address, its function (or the
    /// exception form of it) and, for 3 and 4, a byte count of twice the registers asked for,
    /// for 6 and 16 the start register asked for. Anything else, such as noise before the
    /// reply, or a late answer to an earlier request (from another slave, of another
    /// function or size), is skipped, and the receive goes on waiting for the reply within
    /// the timeout. (An RTU frame carries no request number: a late answer to an identical
    /// request is taken as the answer.) After a request written by write() alone, the reply
    /// must start with the first byte received. Bytes that follow the reply in the same read
    /// are dropped.
    ///
    /// Where receiveRtu() and this receive differ, on purpose: a reply whose CRC is right
    /// but whose length is not the one its function's layout implies gives 3 (receiveRtu()
    /// takes the first bytes of a longer one and raises CInvalidArgException for a shorter
    /// one); bytes without any reply to the request give 4 (no answer). For functions
    /// without a fixed layout a reply shorter than its fields raises CInvalidArgException,
    /// as in receiveRtu(). A closed port gives 4 at once. A wait interrupted through
    /// SetWaitInterrupt() or setWaitInterrupt() ends the receive as its timeout would.
    virtual std::uint8_t receiveRtuFrame(CByteArray& reply, std::uint32_t timeoutMs);
    /// The same for the ASCII form, after sendAscii(): it ends at the CR LF of a frame that
    /// starts with ':' (a later ':' starts the frame anew; characters before it are noise),
    /// or at the timeout, and judges the frame as receiveAscii() does. Pauses between the
    /// characters do not end it before the timeout; after the timeout a frame still arriving
    /// is read while its characters come less than the inter-character timeout apart (at
    /// least 3.5 character times), for at most the time of a 513-character frame plus the
    /// inter-character timeout. A frame that grows beyond 513 characters, the longest ASCII
    /// frame, gives 3 when its address and function are those of the request and is dropped
    /// as noise otherwise. A frame with a right LRC that is not the reply to the
    /// last request is skipped; one with a wrong LRC gives 3 when its address and function
    /// are those of the request, and is skipped otherwise. Characters outside a frame are
    /// noise: where receiveAscii() gives 1 for them, this receive goes on waiting.
    /// Lengths are judged as in receiveRtuFrame() (function 104 has no fixed length here).
    /// A port that hangs up or fails gives 5 at once.
    virtual std::uint8_t receiveAsciiFrame(CByteArray& reply, std::uint32_t timeoutMs);

    /// Called with the bytes of every write() (sent true), the send operations' frames
    /// included, and at the end of every receive with all the bytes it read (sent false),
    /// noise and skipped frames included; a receive that read nothing does not call it.
    /// It runs on the calling thread inside the operation and must not throw.
    using FrameTrace = void (*)(void* context, bool sent, const std::uint8_t* bytes, std::uint32_t count);
    /// Sets the trace, or with a null trace ends it. For a host's frame log (pelmora-poll
    /// --trace).
    virtual void setFrameTrace(FrameTrace trace, void* context);

    /// Puts the open port into the kernel's RS-485 mode, or out of it, for UARTs whose
    /// driver must switch the transceiver: `setting` is "off", "rts-on-send" or
    /// "rts-after-send", the last two optionally followed by ",before=MS" and ",after=MS"
    /// (RTS delays, 0..100 ms). The driver's record is read back to confirm. Returns a status
    /// of pelmora/rs485.h: kRs485Applied (0) when the driver holds the setting; otherwise
    /// why not, nothing kept (kRs485NoMode from a pseudo-terminal or a USB adapter, which
    /// switch by themselves and need no such mode). Once applied, every later open() of this
    /// object applies it again and fails when the driver refuses it.
    /// Added after setFrameTrace(), so hosts built against an earlier header keep their slots.
    virtual std::uint8_t setRs485(CString setting);

    /// Sets the inter-character timeout of receiveRtuFrame() and receiveAsciiFrame(): the
    /// longest pause between two pieces of a reply that still belong to one frame, in ms
    /// (default 50, which covers the 16 ms latency timer of FTDI adapters and the bursts of
    /// network serial servers; at least 3.5 character times are always allowed). 0 ends a
    /// frame at 3.5 characters of silence whatever its length says, as on a bare UART.
    /// Added after the operations above, which keep their slots.
    virtual void setInterCharacterTimeout(std::uint32_t ms);

    /// Says whether the port hears its own transmission, as a two-wire RS-485 adapter
    /// without echo suppression does (default false). When true, every receive
    /// (receiveRtu(), receiveAscii(), receiveRtuFrame(), receiveAsciiFrame()) first reads
    /// and drops as many bytes as the last write() sent (the send operations write through
    /// it), waiting for them no longer than their line time plus the inter-character
    /// timeout, and only then collects the reply. Without this, the fixed-pause receives
    /// take the echo for the start of the reply, and the frame-timed ones would take the
    /// echo of a function 6 request (whose reply is the request's copy) for the reply even
    /// when the slave never answered. The dropped bytes are traced as received. A port that
    /// hangs up meanwhile gives 5 (modbus_status::kPortLost). Added after the operations
    /// above, which keep their slots.
    virtual void setLocalEcho(bool heard);

    /// Switches reply recovery on or off (default off, which keeps every result described
    /// above). A serial line carries no request number, so a reply that comes after the
    /// timeout looks like the answer to the next request; with recovery on, no reply is taken
    /// for another request's:
    ///  - sendRtu() and sendAscii() first read and drop what waits in the input (a late reply,
    ///    a bad line's debris);
    ///  - after a receive that gave no accepted reply (no answer, a check or framing error, a
    ///    wrong reply, a reply shorter than its fields: every status but 0 and the exception
    ///    replies), the next sendRtu() or sendAscii() first waits until the line has been
    ///    quiet for that receive's timeout (receiveRtu() and receiveAscii(): 75 ms; a receive
    ///    whose wait was interrupted: as long as it waited), counted from the receive's end,
    ///    and drops what comes meanwhile. A line that never falls
    ///    quiet is given up after ten such times (the bytes are dropped all the same); a hang-up
    ///    or an interrupted wait (SetWaitInterrupt()) ends the wait at once;
    ///  - receiveRtuFrame() and receiveAsciiFrame() give modbus_status::kWrongReply for a reply
    ///    of the slave and function asked that does not fit the request, where they would skip
    ///    it (byte count or start register) or give 3 (a length its own layout contradicts).
    ///  - a request after a reply (status 0 or an exception reply) first waits until 3.5
    ///    characters (1.75 ms above 19200 baud) have passed since it was taken: on a line of
    ///    several slaves each hears the others' replies and needs that silence to tell a
    ///    reply from the request after it.
    /// The dropped bytes are traced as received and counted by lateReplies(). A slave later
    /// than its timeout and the quiet time together can still answer into the next request's
    /// timeout: an identical request takes such a reply (see receiveRtuFrame()), one of the
    /// same slave and function but another size or start gives kWrongReply.
    /// Added after setLocalEcho(), so hosts built against an earlier header keep their slots.
    virtual void setReplyRecovery(bool on);

    /// How many times reply recovery dropped bytes before a request (each request's drop,
    /// before or during its quiet wait, counts once), since the object was created.
    /// Always 0 with recovery off. Added after setReplyRecovery().
    virtual std::uint32_t lateReplies();

    /// Sets this object's own wait interrupt: a descriptor that every wait of this object's
    /// operations also watches, besides the process's (SetWaitInterrupt(), pelmora/wait.h).
    /// From the moment it is readable each wait ends at once as though its time had passed,
    /// as with the process's: a receive returns what it returns at its timeout. It ends the
    /// waits of this object alone, so a host that polls several lines on several threads
    /// stops one of them without the others. The library never reads it: the host empties it
    /// before it wants this object to wait again. -1 (the start) watches none; it holds across
    /// open() and close(). Added after lateReplies(), so hosts built against an earlier header
    /// keep their slots.
    virtual void setWaitInterrupt(int fd);

    /// The object's own port, to pass to readQueued() and write().
    Port* port() const noexcept { return m_port.get(); }

private:
    // What the last sendRtu() or sendAscii() asked for; a reply must fit it.
    struct Request {
        bool known = false;
        std::uint8_t address = 0;
        std::uint8_t function = 0;
        int byteCount = -1;    // functions 3 and 4: twice the registers asked for
        int echoedStart = -1;  // functions 6 and 16: the start register

        // Whether the `known` first bytes of a message may begin the reply.
        bool mayStart(const std::uint8_t* message, std::uint32_t known) const;
        // Whether a checked message of `length` bytes (no check bytes) is the reply.
        bool answeredBy(const std::uint8_t* message, std::uint32_t length) const;
    };

    std::uint32_t collect(std::uint32_t chunkSize);
    void noteRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, const CByteArray& body);
    void traceReceived(const std::uint8_t* bytes, std::uint32_t count) const;
    struct TraceOnExit;
    std::chrono::microseconds characterTime() const;
    std::chrono::microseconds frameSilence() const;
    std::chrono::microseconds pieceGap() const;
    std::chrono::steady_clock::duration letDueBytesCross(std::uint32_t due, std::chrono::steady_clock::time_point lastEnd);
    void notePause(bool bytesCame);
    std::uint8_t unlessLost(std::uint8_t status) const;
    bool dropEcho();
    void settleBeforeRequest();
    std::uint8_t rtuFrame(CByteArray& reply, std::uint32_t timeoutMs);
    std::uint8_t asciiFrame(CByteArray& reply, std::uint32_t timeoutMs);
    std::uint8_t noteOutcome(std::uint8_t status, std::chrono::microseconds quiet);
    std::uint8_t noteFrameOutcome(std::uint8_t status, std::uint32_t timeoutMs, std::chrono::steady_clock::time_point begun);
    bool wrongReply() const { return m_recovery && m_request.known; }

    std::unique_ptr<Port> m_port;
    TimeSource* m_time;
    std::unique_ptr<std::uint8_t[]> m_buffer;  // kReplyCapacity bytes, the reply collected
    Request m_request;
    std::uint32_t m_baud = 0;            // of the last accepted setMode(); 0 before
    std::uint32_t m_halfBitsPerChar = 22;  // start, data, parity and stop bits, in half bits
    FrameTrace m_trace = nullptr;
    void* m_traceContext = nullptr;
    std::chrono::microseconds m_interCharacterTimeout{50'000};
    bool m_localEcho = false;
    std::uint32_t m_echoDue = 0;  // bytes of the last write() whose echo is still to come
    // Pauses for the line time of bytes due after which nothing had come: an adapter that
    // hands bytes over on a timer of its own; at kLatePausesToStop the receives pause no more.
    std::uint32_t m_latePauses = 0;
    // Reply recovery (setReplyRecovery()).
    bool m_recovery = false;
    bool m_settlePending = false;                 // the last receive gave no accepted reply
    std::chrono::microseconds m_settleQuiet{0};   // the quiet the next request waits for
    std::chrono::steady_clock::time_point m_receiveEnd{};
    std::uint32_t m_lateReplies = 0;
    bool m_waitInterrupted = false;  // the last frame-timed receive ended by the wait interrupt
};

extern "C" {
/// A new master with its port closed; null when memory is exhausted.
PELMORA_API CModBus* CreateMB();
}

/// Signature of CreateMB for hosts that look it up with dlsym().
using CreateMBFunction = CModBus* (*)();
