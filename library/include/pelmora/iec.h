#pragma once

/// @file
/// CIEC: the controlling station of IEC 60870-5-101 in unbalanced transmission, with the
/// FT 1.2 frame format of IEC 60870-5-1 and the link procedures of IEC 60870-5-2.
///
/// A host gets one from CreateIEC() and deletes it through its virtual destructor. It calls
/// open() and setMode(), then drives the exchanges itself: resetLink() first (the only call
/// that puts the frame count bit into a known state), then commands (sendRequest(),
/// syncClock()) and requests for class 2 data (requestClass2()), each followed, when an
/// answer is due on the line, by readReply().
///
/// A controlled station may set ACD (access demand: class 1 data waiting) or DFC (data flow
/// control: no more messages for now) in any answer. lastAnswer() gives them for the last
/// answer read; a host that follows ACD asks for class 1 data with requestClass1() until it
/// clears, and after DFC sends no further user data until a status of link comes back
/// without it. Both operations come after write() in the virtual table, so hosts built
/// against an earlier header keep their slots.
///
/// Most operations take the host's IEC parameters, a CByteArray of field sizes and causes:
///
/// | Index | Meaning |
/// |---|---|
/// | 0 | octets (1 or 2) of the link address, and of the common address of the ASDU |
/// | 1 | octets (1, 2 or 3) of the information object address |
/// | 2 | octets (1 or 2) of the cause of transmission; with 2 the originator address 2 is sent |
/// | 3 | not used |
/// | 4 | interrogation group: the qualifier of interrogation sent is 20 + this value |
/// | 5 | cause of transmission that sendRequest() sends; readReply() writes the last reply's |
/// | 6 | readReply() writes the type identification of the last user-data reply here |
///
/// An operation reads only the indexes it needs; an array too short for one of them raises
/// CInvalidArgException before anything is written. The link address and the common address
/// are both the 16-bit station address the host passes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "pelmora/export.h"
#include "pelmora/types.h"
#include "pelmora/rs485.h"

class Port;        // the library's serial port (opaque to a host)
class TimeSource;  // the library's clock (opaque to a host)

/// Status bytes of CIEC::readReply(). Besides these it returns the cause octet of a
/// negative acknowledgement or "requested data not available" in a variable frame.
namespace pelmora::iec_status {
inline constexpr std::uint8_t kAccepted = 0;          ///< ACK, status of link without DFC, user data
inline constexpr std::uint8_t kBadStart = 1;          ///< first octet not 0x68/0x10; NACK in a fixed frame
inline constexpr std::uint8_t kBadEnd = 2;            ///< last octet not 0x16
inline constexpr std::uint8_t kBadChecksum = 3;
inline constexpr std::uint8_t kNothing = 4;           ///< nothing received
inline constexpr std::uint8_t kNoData = 5;            ///< requested data not available (fixed frame)
inline constexpr std::uint8_t kBusy = 6;              ///< interrogation answer with another cause; DFC set
inline constexpr std::uint8_t kFragment = 7;          ///< one to four octets that are not 0xE5
/// Nothing received and the port is gone: it hung up or failed (a USB adapter pulled out,
/// the other side of a pseudo-terminal closed); see CIEC::portLost(). 19 is a cause of
/// transmission the standard keeps reserved, so no negative answer gives it.
inline constexpr std::uint8_t kPortLost = 19;
inline constexpr std::uint8_t kUnknownType = 44;      ///< negative causes 44..47 of the station
inline constexpr std::uint8_t kUnknownCause = 45;
inline constexpr std::uint8_t kUnknownCommonAddress = 46;
inline constexpr std::uint8_t kUnknownObjectAddress = 47;
inline constexpr std::uint8_t kSingleCharacter = 229;  ///< the single character 0xE5
inline constexpr std::uint8_t kOtherFunction = 255;    ///< any other link function
} // namespace pelmora::iec_status

/// Bits of CIEC::lastAnswer(): what the last answer the object read was.
namespace pelmora::iec_answer {
inline constexpr std::uint8_t kFunction = 0x0F;        ///< link function of a frame (0 ACK, 1 NACK,
                                                       ///< 8 user data, 9 no data, 11 status of link)
inline constexpr std::uint8_t kDfc = 0x10;             ///< DFC set in the frame's control field
inline constexpr std::uint8_t kAcd = 0x20;             ///< ACD set in the frame's control field
inline constexpr std::uint8_t kFrame = 0x40;           ///< a fixed or variable frame that passed its checks
inline constexpr std::uint8_t kSingleCharacter = 0x80; ///< the single character 0xE5
} // namespace pelmora::iec_answer

/// IEC 60870-5-101 master. The virtual operations are the interface a host calls; their
/// order is part of the library's binary interface and must not change.
class CIEC {
public:
    /// Reply collection buffer of readReply(); octets beyond it stay in the input queue.
    static constexpr std::uint32_t kReplyCapacity = 2048;
    static constexpr std::uint32_t kReplyChunk = 256;
    /// Read buffer of the link services and of the delay operations.
    static constexpr std::uint32_t kLinkCapacity = 5000;
    static constexpr std::uint32_t kDelayCapacity = 32;

    /// A master on a real serial port, opened for asynchronous transfers, and the real
    /// clock. Hosts use CreateIEC() instead.
    CIEC();
    /// A master on the given port and clock (code linked with the library itself, such as
    /// tests, hands in an in-memory port and a virtual clock).
    CIEC(std::unique_ptr<Port> port, TimeSource& time);
    CIEC(const CIEC&) = delete;
    CIEC& operator=(const CIEC&) = delete;

    /// Appends the size low octets of value (at most its four), least significant first.
    virtual void appendObjectAddress(CByteArray& bytes, std::uint32_t value, int size);
    /// Appends the low octet of value, then, unless size is 1, the high octet.
    virtual void appendStationAddress(CByteArray& bytes, std::uint16_t value, int size);
    /// Appends 0x68, 0, 0, 0x68, a send/confirm control field (0x53, or 0x73 when the
    /// frame count bit is due) and the link address (index 0 octets).
    virtual void beginDataFrame(std::uint16_t address, CByteArray& frame, CByteArray& parameters);
    /// Sends the transmission delay (C_CD_NA_1, cause spontaneous) and reads the station's
    /// answer after the frame has left and 350 ms have passed. True when the answer is a
    /// well-formed variable frame that carries the same delay back.
    virtual bool sendDelay(std::uint16_t address, CByteArray& parameters, std::uint16_t delayMs);
    /// Measures the one-way transmission delay in ms with C_CD_NA_1 (activation): sends the
    /// millisecond of the minute, waits for the acknowledgement, requests class 2 data (class
    /// 1 when the acknowledgement carries ACD) and stamps the arrival of the first octets of
    /// the confirmation. 0 when it fails; lastAnswer() then tells a confirmation that arrived
    /// (a measured 0 ms) from none.
    virtual std::uint16_t acquireDelay(std::uint16_t address, CByteArray& parameters);
    /// Writes the clock synchronisation command C_CS_NA_1 with the UTC clock as CP56Time2a.
    virtual void syncClock(std::uint16_t address, CByteArray& parameters);
    /// Writes a request for class 2 data. With applyFcb 1 the frame count bit alternates
    /// (0x5B / 0x7B); otherwise 0x5B is sent and the alternation is left alone.
    virtual void requestClass2(std::uint16_t address, CByteArray& parameters, std::int32_t& applyFcb);
    /// Resets the remote link: true when the station answers 0xE5 or a positive
    /// acknowledgement within 150 ms. Whatever the answer, the next frame that carries a
    /// valid frame count bit takes FCB = 1.
    virtual bool resetLink(std::uint16_t address, CByteArray& parameters);
    /// Requests the status of the link: true when the station answers 0xE5 or a status of
    /// link within 150 ms.
    virtual bool requestLinkStatus(std::uint16_t address, CByteArray& parameters);
    /// Closes the port if it is open.
    virtual ~CIEC();
    /// Collects one reply, checks its frame and unpacks it; returns a status byte (see
    /// pelmora::iec_status).
    ///
    /// User data (link function 8) is unpacked whatever its ACD and DFC bits (control field
    /// 0x08, 0x18, 0x28 or 0x38); every other link answer gives its status from the low
    /// four bits of the control field. lastAnswer() gives the ACD and DFC bits.
    ///
    /// values is emptied, then after a user-data reply holds two header octets and a 16-bit
    /// value per object, high octet first: under interrogation (causes 20..43) 0xFF 0x00 and
    /// one value per expected object (objectList.GetSize() / 3 of them; zeros for objects
    /// the reply does not carry); under causes 3 and 5, 0x00 0x00 and one value per object
    /// found. groups holds, per expected object, the cause under which it is reported.
    /// milliseconds and minutes take the time tag of the last value read. Index 5 and 6 of
    /// parameters take the cause and type of the reply. A reply shorter than the fields it
    /// names raises CInvalidArgException.
    virtual std::uint8_t readReply(CByteArray& values, CByteArray& parameters,
                                   const CStringArray& objectList, const CByteArray& groups,
                                   std::uint16_t& milliseconds, std::uint16_t& minutes);
    /// Writes one command: type 100 (C_IC_NA_1) as send/confirm with the qualifier of
    /// interrogation 20 + index 4, any other type in a frame with control field 0x5B/0x7B
    /// and no information elements. The cause is index 5. spare must hold two bytes; its
    /// contents are not used.
    virtual void sendRequest(std::uint16_t address, std::uint8_t type, std::uint32_t objectAddress,
                             const CByteArray& spare, CByteArray& parameters);
    /// Modbus CRC-16 of every byte (the same computation as CModBus::crc16).
    virtual std::uint16_t crc16(const CByteArray& bytes);
    /// Opens a port: "COM1".."COM8" or a device path. False when it cannot be opened.
    virtual bool open(CString name);
    /// Sets the line from "baud,parity,bits,stop", for example "9600,E,8,1".
    virtual bool setMode(CString mode);
    /// Reads what waits in port's input queue, at most capacity bytes; 0 when nothing
    /// waits, the port is closed, or port is null. Pass port().
    virtual std::uint32_t readQueued(Port* port, std::uint8_t* buffer, std::uint32_t capacity);
    /// Hands count bytes to port without waiting for the transfer: true only when it
    /// completed at once, false while the bytes are still on their way out (they go out
    /// all the same), when the port is closed, or port is null. Pass port().
    virtual bool write(Port* port, const std::uint8_t* bytes, std::uint32_t count);
    /// What the last answer read by readReply(), resetLink(), requestLinkStatus(),
    /// acquireDelay() or sendDelay() was (bits of pelmora::iec_answer):
    ///
    /// - kFrame | the ACD, DFC and function bits of its control field, for a fixed or
    ///   variable frame of the station that passed its start, checksum and end checks (an
    ///   acknowledgement with ACD gives kFrame | kAcd | 0, user data with DFC
    ///   kFrame | kDfc | 8);
    /// - kSingleCharacter for the single character 0xE5 (no ACD, no DFC);
    /// - 0 for nothing, a fragment or a frame that failed its checks, and in a new object.
    ///
    /// In acquireDelay() the last answer is the confirmation, or the acknowledgement when
    /// the operation gave up on it. Sending operations leave it as it was.
    virtual std::uint8_t lastAnswer();
    /// Writes a request for class 1 data, the fixed frame with control field 0x5A or 0x7A,
    /// under the same frame count rule as requestClass2(): with applyFcb 1 the frame count
    /// bit alternates; otherwise 0x5A is sent and the alternation is left alone.
    virtual void requestClass1(std::uint16_t address, CByteArray& parameters, std::int32_t& applyFcb);

    /// Puts the open port into the kernel's RS-485 mode, or out of it, for UARTs whose
    /// driver must switch the transceiver: `setting` is "off", "rts-on-send" or
    /// "rts-after-send", the last two optionally followed by ",before=MS" and ",after=MS"
    /// (RTS delays, 0..100 ms). The driver's record is read back to confirm. Returns a status
    /// of pelmora/rs485.h: kRs485Applied (0) when the driver holds the setting; otherwise
    /// why not, nothing kept (kRs485NoMode from a pseudo-terminal or a USB adapter, which
    /// switch by themselves and need no such mode). Once applied, every later open() of this
    /// object applies it again and fails when the driver refuses it.
    /// Added after requestClass1(), so hosts built against an earlier header keep their slots.
    virtual std::uint8_t setRs485(CString setting);

    /// Whether the port hung up or failed since it was opened (a USB adapter pulled out, the
    /// other side of a pseudo-terminal closed). Nothing more will come: every wait of the
    /// operations then ends at once, readReply() gives iec_status::kPortLost, resetLink(),
    /// requestLinkStatus() and sendDelay() false and acquireDelay() 0, so a host asks this to
    /// tell a lost port from a silent station. False again after a successful open().
    virtual bool portLost();

    /// Called with the bytes of every write() (sent true), the frames of the sending
    /// operations included, and with every answer the object reads (sent false): the whole
    /// reply that readReply() collected, the answer of resetLink() and requestLinkStatus(),
    /// the acknowledgement and the confirmation of acquireDelay(), the answer of sendDelay().
    /// A read that found nothing does not call it. It runs on the calling thread inside the
    /// operation and must not throw.
    using FrameTrace = void (*)(void* context, bool sent, const std::uint8_t* bytes, std::uint32_t count);
    /// Sets the trace, or with a null trace ends it. For a host's frame log. Added after
    /// portLost(), so hosts built against an earlier header keep their slots.
    virtual void setFrameTrace(FrameTrace trace, void* context);

    /// Switches reply recovery on with a quiet time of quietMs, or off with 0 (the default,
    /// which keeps every result described above). A serial line carries no request number,
    /// so an answer that comes after the host stopped reading looks like the answer to the
    /// next request; with recovery on, none is taken for another request's:
    ///  - every sending operation (sendRequest(), syncClock(), requestClass1(),
    ///    requestClass2(), and the requests of resetLink(), requestLinkStatus(),
    ///    acquireDelay() and sendDelay()) first reads and drops what waits in the input (a
    ///    late answer, a bad line's debris);
    ///  - when the last read since the previous sending operation found no answer that passed
    ///    its checks (lastAnswer() 0: nothing, a fragment, a frame that failed its checks), it
    ///    first waits until the line has been quiet for quietMs, counted from that read's end,
    ///    and drops what comes meanwhile. A line that never falls quiet is given up after ten
    ///    such times (the octets are dropped all the same); a hang-up or an interrupted wait
    ///    (SetWaitInterrupt()) ends the wait at once.
    /// A host passes the time it gives a station to answer. The dropped octets are traced as
    /// received and counted by lateReplies(). Added after setFrameTrace(), so hosts built
    /// against an earlier header keep their slots.
    virtual void setReplyRecovery(std::uint32_t quietMs);

    /// How many times reply recovery dropped octets before a request (each request's drop
    /// counts once), since the object was created. Always 0 with recovery off. Added after
    /// setReplyRecovery().
    virtual std::uint32_t lateReplies();

    /// Sets this object's own wait interrupt: a descriptor that every wait of this object's
    /// operations also watches, besides the process's (SetWaitInterrupt(), pelmora/wait.h).
    /// From the moment it is readable each wait ends at once as though its time had passed,
    /// as with the process's. It ends the waits of this object alone, so a host that polls
    /// several lines on several threads stops one of them without the others. The library
    /// never reads it: the host empties it before it wants this object to wait again. -1 (the
    /// start) watches none; it holds across open() and close(). Added after lateReplies(),
    /// so hosts built against an earlier header keep their slots.
    virtual void setWaitInterrupt(int fd);

    /// The object's own port, to pass to readQueued() and write().
    Port* port() const noexcept { return m_port.get(); }

    /// The UTC moment acquireDelay() last saw the first octets of the confirmation, or
    /// nothing when none arrived (for measurements of the stamp).
    std::optional<std::chrono::system_clock::time_point> lastFirstOctets() const noexcept
    {
        return m_firstOctets;
    }

private:
    bool nextFcb();
    void requestClass(std::uint8_t base, std::uint16_t address, CByteArray& parameters, std::int32_t applyFcb);
    void completeAndWrite(CByteArray& frame, bool variable);
    void appendFixedFrame(CByteArray& frame, std::uint8_t control, std::uint16_t address,
                          CByteArray& parameters);
    void appendCause(CByteArray& frame, std::uint8_t cause, CByteArray& parameters);
    bool linkService(std::uint8_t control, std::uint8_t expectedFunction, std::uint16_t address,
                     CByteArray& parameters);
    std::uint32_t collectReply(std::uint8_t* buffer);
    void pause(std::chrono::microseconds duration);
    void waitTransmitted(std::chrono::milliseconds limit);
    void settleBeforeRequest();
    void noteAnswer(std::uint8_t bits);

    std::unique_ptr<Port> m_port;
    TimeSource* m_time;
    std::uint32_t m_delayRequestStamp = 0;  // ms of the minute sent by the last acquireDelay
    CString m_spare[4];                     // kept for the object's layout; unused
    bool m_fcbFlag = false;                 // the next FCV = 1 frame takes FCB = 1
    std::uint8_t m_lastControl = 0;         // control field of the last FCV = 1 frame
    std::optional<std::chrono::system_clock::time_point> m_firstOctets;
    std::uint8_t m_lastAnswer = 0;          // lastAnswer(): bits of the last answer read
    FrameTrace m_trace = nullptr;
    void* m_traceContext = nullptr;
    // Reply recovery (setReplyRecovery()).
    std::chrono::microseconds m_settleQuiet{0};  // 0: off
    bool m_readSinceSend = false;
    std::chrono::steady_clock::time_point m_lastReadEnd{};
    std::uint32_t m_lateReplies = 0;

    void traceReceived(const std::uint8_t* bytes, std::uint32_t count) const;
};

extern "C" {
/// A new master with its port closed and its frame count cleared; null when memory is
/// exhausted.
PELMORA_API CIEC* CreateIEC();
}

/// Signature of CreateIEC for hosts that look it up with dlsym().
using CreateIECFunction = CIEC* (*)();
