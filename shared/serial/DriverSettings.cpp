// The one translation unit with <asm/termbits.h>: see DriverSettings.h.
#include "serial/DriverSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <bit>

// toKernel and fromKernel copy the record byte for byte with bit_cast, so these checks stop the
// build whenever the mirror's size or a field's offset drifts from the kernel's struct.
static_assert(sizeof(DriverSettings) == sizeof(struct termios2));
static_assert(offsetof(DriverSettings, cflag) == offsetof(struct termios2, c_cflag));
static_assert(offsetof(DriverSettings, line) == offsetof(struct termios2, c_line));
static_assert(offsetof(DriverSettings, cc) == offsetof(struct termios2, c_cc));
static_assert(sizeof(DriverSettings::cc) == NCCS);
static_assert(offsetof(DriverSettings, ispeed) == offsetof(struct termios2, c_ispeed));
static_assert(offsetof(DriverSettings, ospeed) == offsetof(struct termios2, c_ospeed));

namespace {

struct SpeedCode {
    std::uint32_t baud;
    std::uint32_t code;
};

// Standard speeds map to their Bxxx codes; any speed missing here is sent as BOTHER with the
// number itself in ispeed and ospeed.
constexpr SpeedCode kStandardSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// 9600 gives B9600; 14400 is not listed and gives BOTHER.
std::uint32_t speedCode(std::uint32_t baud)
{
    for (const auto& s : kStandardSpeeds)
        if (s.baud == baud)
            return s.code;
    return BOTHER;
}

// The reverse of speedCode: BOTHER defers to the speed field, and a code outside the table, such
// as B0, reads as speed 0.
std::uint32_t speedOf(std::uint32_t code, std::uint32_t explicitSpeed)
{
    if (code == BOTHER)
        return explicitSpeed;
    for (const auto& s : kStandardSpeeds)
        if (s.code == code)
            return s.baud;
    return 0; // B0: hang up
}

termios2 toKernel(const DriverSettings& s)
{
    return std::bit_cast<termios2>(s);
}

DriverSettings fromKernel(const termios2& t)
{
    return std::bit_cast<DriverSettings>(t);
}

} // namespace

// CMSPAR counts only with PARENB; then PARODD chooses mark over space, as putLineMode sets them.
Parity DriverLine::parity() const
{
    if (!parityEnabled)
        return Parity::None;
    if (markSpace)
        return parityOdd ? Parity::Mark : Parity::Space;
    return parityOdd ? Parity::Odd : Parity::Even;
}

// On failure settings is left as it was.
bool readDriverSettings(int fd, DriverSettings& settings)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    settings = fromKernel(t);
    return true;
}

bool applyDriverSettings(int fd, const DriverSettings& settings)
{
    const termios2 t = toKernel(settings);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

// All checks come before the first write, and the flags are built in a copy, so a refused mode
// leaves the record untouched: "1.5" with 8 data bits or "2" with 5 data bits both return false
// here.
bool putLineMode(DriverSettings& settings, const LineMode& mode)
{
    if (mode.baud == 0 || mode.dataBits < 5 || mode.dataBits > 8)
        return false;
    if (mode.stopBits == StopBits::OneAndHalf && mode.dataBits != 5)
        return false;
    if (mode.stopBits == StopBits::Two && mode.dataBits == 5)
        return false;

    std::uint32_t cflag = settings.cflag;

    // Output and input speed alike: CIBAUD cleared means "input as output".
    cflag &= ~static_cast<std::uint32_t>(CBAUD | (CBAUD << IBSHIFT));
    // 19200 puts B19200 into CBAUD; 14400 puts BOTHER, which relies on the speeds stored below.
    cflag |= speedCode(mode.baud);

    cflag &= ~static_cast<std::uint32_t>(CSIZE);
    // The default can only be 8 here, as 5..8 was checked above.
    switch (mode.dataBits) {
    case 5: cflag |= CS5; break;
    case 6: cflag |= CS6; break;
    case 7: cflag |= CS7; break;
    default: cflag |= CS8; break;
    }

    // Every parity bit is cleared first, so switching from mark to even leaves no CMSPAR behind.
    cflag &= ~static_cast<std::uint32_t>(PARENB | PARODD | CMSPAR);
    switch (mode.parity) {
    case Parity::None: break;
    case Parity::Even: cflag |= PARENB; break;
    case Parity::Odd: cflag |= PARENB | PARODD; break;
    // With CMSPAR the parity bit is constant: 1 (mark) with PARODD, 0 (space) without.
    case Parity::Mark: cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: cflag |= PARENB | CMSPAR; break;
    }

    // Both 1.5 and 2 stop bits set the same CSTOPB flag; the data-bit checks above decide which
    // one a UART sends.
    if (mode.stopBits == StopBits::One)
        cflag &= ~static_cast<std::uint32_t>(CSTOPB);
    else
        cflag |= CSTOPB;

    settings.cflag = cflag;
    // The speeds are written for every mode, so describe reads back the right number when the code
    // is BOTHER.
    settings.ispeed = mode.baud;
    settings.ospeed = mode.baud;
    return true;
}

// INPCK and the CSIZE, PARENB and CSTOPB bits are not touched, which is how parity checking and
// the line shape survive.
void makeRawChannel(DriverSettings& settings)
{
    settings.iflag &= ~static_cast<std::uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                                   | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
    settings.oflag &= ~static_cast<std::uint32_t>(OPOST);
    settings.lflag &= ~static_cast<std::uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN
                                                   | NOFLSH | TOSTOP);
    settings.cflag &= ~static_cast<std::uint32_t>(CRTSCTS | HUPCL);
    settings.cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both 0, a read returns at once with whatever is queued, possibly
    // nothing.
    settings.cc[VMIN] = 0;
    settings.cc[VTIME] = 0;
}

DriverLine describe(const DriverSettings& s)
{
    DriverLine line;
    line.baud = speedOf(s.cflag & CBAUD, s.ospeed);
    // A zero input code means the input speed follows the output, as putLineMode leaves it;
    // otherwise the code is decoded like the output one.
    const std::uint32_t inputCode = (s.cflag >> IBSHIFT) & CBAUD;
    line.inputBaud = inputCode == 0 ? line.baud : speedOf(inputCode, s.ispeed);
    switch (s.cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    line.parityEnabled = (s.cflag & PARENB) != 0;
    line.parityOdd = (s.cflag & PARODD) != 0;
    line.markSpace = (s.cflag & CMSPAR) != 0;
    line.twoStopBits = (s.cflag & CSTOPB) != 0;
    line.parityChecked = (s.iflag & INPCK) != 0;
    line.localLine = (s.cflag & CLOCAL) != 0;
    line.receiverOn = (s.cflag & CREAD) != 0;
    line.rtsCtsFlow = (s.cflag & CRTSCTS) != 0;
    line.xonXoffFlow = (s.iflag & (IXON | IXOFF)) != 0;
    return line;
}

// Combines readDriverSettings and describe; a failed ioctl gives nullopt rather than a default
// description.
std::optional<DriverLine> readDriverLine(int fd)
{
    DriverSettings settings;
    if (!readDriverSettings(fd, settings))
        return std::nullopt;
    return describe(settings);
}
