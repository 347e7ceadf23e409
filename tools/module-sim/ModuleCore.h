#pragma once

#include "serial/LineMode.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <span>
#include <vector>

// The interface module's side of the service protocol, without any device: bytes that
// arrived on the line (with the line setting they arrived at and the time) go in, the
// module's answer comes out. The pseudo-terminal program serves it; tests call it
// in-process through a memory port.
namespace modulesim {

class ModuleAtWork;
struct WorkOptions;

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The password the module holds, as it travels: five Windows-1251 bytes, blank-padded.
using Password = std::array<std::uint8_t, 5>;

struct Register {
    std::uint32_t address = 0;      // 24 bits
    std::uint32_t coefficient = 0;  // 24 bits, units of 1/65536
    std::uint8_t byteCount = 2;

    friend bool operator==(const Register&, const Register&) = default;
};

// What the module keeps in its memory.
struct Configuration {
    std::uint16_t deviceId = 8561;
    std::uint16_t address = 1;
    std::uint8_t lineMode = 0x15;  // 9600 baud, no parity, two stop bits, Modbus ASCII
    std::uint8_t cellSize = 2;
    std::uint8_t wiring = 16;
    std::vector<Register> registers;
    std::uint8_t protocol = 255;
    std::uint8_t asduAddressSize = 1;
    std::uint8_t ioaSize = 2;
    std::uint8_t asduType = 10;
    std::uint8_t cotSize = 1;
    std::uint8_t e5Options = 0;
    std::uint8_t returnAsdu = 1;
    Bytes groups;                   // one byte per register row, group number + 20
    std::uint8_t firmwareVersion = 0x12;
    std::uint16_t checksum = 0x5AC3;

    // Modules with a device ID of 400 or less keep 16-bit addresses and no protocol tail.
    bool shortFormat() const { return deviceId <= 400; }

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// The module as it leaves the factory: model 856, one output-code register.
Configuration factoryConfiguration();

// Ways to make the module misbehave, for tests of the other side.
struct Faults {
    bool silent = false;         // answers nothing, not even the service-mode entry
    bool asciiOnly = false;      // ignores the entry and every RTU frame; answers ASCII frames
    bool corruptCheck = false;   // every answer leaves with a wrong CRC or LRC
    bool notFramed = false;      // ASCII requests are answered in the RTU form
    std::optional<std::size_t> cutAt;  // the data of a configuration answer is cut to this
                                       // many bytes, then framed correctly
};

class ModuleCore {
public:
    // Modbus function codes of the service protocol.
    static constexpr std::uint8_t kFunctionWriteClock = 16;
    static constexpr std::uint8_t kFunctionReadConfiguration = 100;
    static constexpr std::uint8_t kFunctionWriteConfiguration = 101;
    static constexpr std::uint8_t kFunctionChangePassword = 111;
    static constexpr std::uint8_t kExceptionWrongPassword = 0x04;
    static constexpr std::uint8_t kExceptionIllegalFunction = 0x01;
    static constexpr std::uint8_t kExceptionIllegalValue = 0x03;

    // After an entry the module takes RTU frames for this long.
    static constexpr std::chrono::milliseconds kServicePeriod{10000};

    ModuleCore(Configuration configuration, Password password);
    ~ModuleCore();

    // From now on the module works on its line outside its service period (ModuleAtWork),
    // with what it serves rebuilt from every configuration it is given or written.
    void startWork(const WorkOptions& options);
    // Whether the last burst went to the working line (for the program's log).
    bool lastBurstAtWork() const { return m_lastAtWork; }
    std::string describeWork() const;
    // The module's clock: the computer's UTC moved by the last clock request.
    std::chrono::system_clock::time_point moduleTime() const;

    // One burst of bytes as it arrived (the other side wrote it at once), with the line
    // setting at its arrival. Returns the module's answer, empty for none.
    Bytes receive(std::span<const std::uint8_t> bytes, const LineMode& line, Clock::time_point at);

    const Configuration& configuration() const { return m_configuration; }
    void setConfiguration(Configuration configuration);
    bool passwordIs(const Password& candidate) const;
    // For keeping the module's memory between runs; never for output.
    const Password& password() const { return m_password; }
    Faults& faults() { return m_faults; }

    bool inServiceMode(Clock::time_point at) const;
    int entriesRecognised() const { return m_entries; }
    // The last clock request's time block, as received.
    std::optional<std::array<std::uint8_t, 7>> lastClock() const { return m_lastClock; }

    // Called after a Write or a password change changed what the module keeps
    // (the program stores its state file from here).
    std::function<void()> onChanged;

    // The configuration as the module answers a Read: its address byte first, then the data.
    Bytes moduleLayout() const;

private:
    std::optional<Bytes> handleMessage(const Bytes& message, Bytes& answerMessage);
    Bytes answerRead(const Bytes& data);
    Bytes answerWrite(const Bytes& data);
    Bytes answerClock(const Bytes& data);
    Bytes exception(std::uint8_t function, std::initializer_list<std::uint8_t> data) const;
    Bytes exceptionWithDeviceId(std::uint8_t function) const;
    Bytes frameAnswer(Bytes message, bool ascii) const;
    Bytes entryStep(std::span<const std::uint8_t> bytes, const LineMode& line, Clock::time_point at);
    void rebuildWork();

    Configuration m_configuration;
    Password m_password;
    Faults m_faults;
    int m_entries = 0;
    std::optional<Clock::time_point> m_serviceSince;
    std::vector<Clock::time_point> m_zeroTimes;  // zero bytes of an entry in progress
    std::optional<std::array<std::uint8_t, 7>> m_lastClock;
    std::chrono::system_clock::duration m_clockOffset{};
    std::unique_ptr<WorkOptions> m_workOptions;
    std::unique_ptr<ModuleAtWork> m_work;
    bool m_lastAtWork = false;
};

// Frame helpers of the module's side.
Bytes encodeRtu(const Bytes& message);
Bytes encodeAscii(const Bytes& message);
// The message of a complete frame, nullopt when the frame is broken.
std::optional<Bytes> decodeRtu(std::span<const std::uint8_t> frame);
std::optional<Bytes> decodeAscii(std::span<const std::uint8_t> frame);

}  // namespace modulesim
