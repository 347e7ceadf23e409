/*
 * Keeps the module's memory in a text file of key=value lines. loadState starts from the defaults
 * of State and overrides each key it reads; saveState writes every field back in a form loadState
 * reads. Numbers are decimal or 0x hex, groups are a string of hex pairs, and the password is
 * UTF-8 text converted to and from its five Windows-1251 bytes with iconv. A missing file is no
 * error; any unreadable line is, and it ends the load.
 */
#include "State.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace modulesim {

namespace {

std::optional<std::string> convert(const std::string& text, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = text;
    // Room for four output bytes per input byte; the whole text is converted in one iconv call.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // A sequence that cannot be converted fails the whole conversion instead of being skipped.
    if (r == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::uint32_t> number(const std::string& text)
{
    std::uint32_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    // "0x" alone is too short for the prefix, is read as decimal and fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    // The whole text must be the number: trailing characters, an empty text or a value past 32
    // bits give nothing.
    if (ec != std::errc{} || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

std::optional<Bytes> hexBytes(const std::string& text)
{
    // Two hex digits per byte, either case; an empty text gives no bytes.
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t b = 0;
        auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
        if (ec != std::errc{} || ptr != text.data() + i + 2)
            return std::nullopt;
        out.push_back(b);
    }
    return out;
}

}  // namespace

std::optional<Password> passwordFromText(const std::string& utf8)
{
    const auto bytes = convert(utf8, "CP1251", "UTF-8");
    if (!bytes)
        return std::nullopt;
    Password p;
    // Example: "abc" becomes a, b, c and two blanks; bytes past the fifth are dropped.
    p.fill(' ');
    for (std::size_t i = 0; i < p.size() && i < bytes->size(); ++i)
        p[i] = static_cast<std::uint8_t>((*bytes)[i]);
    return p;
}

std::string passwordToText(const Password& password)
{
    const std::string raw(password.begin(), password.end());
    // The padding blanks stay in the text; a failed conversion gives an empty string.
    return convert(raw, "UTF-8", "CP1251").value_or(std::string{});
}

std::optional<State> loadState(const std::string& path, std::string& error)
{
    State state;
    std::ifstream in(path);
    if (!in) {
        // Any other open failure reports the path with errno's text.
        if (errno == ENOENT)
            return state;
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    Configuration& c = state.configuration;
    bool registersSeen = false;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        auto bad = [&] {
            // The line is not quoted: it may be the password's.
            error = path + ":" + std::to_string(lineNumber) + ": unreadable line";
            return std::nullopt;
        };
        // The key is everything before the first '=' and the value everything after it, with no
        // trimming of blanks.
        if (eq == std::string::npos)
            return bad();
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "password") {
            // The value keeps its blanks, so the password's padding comes back as written.
            state.password = passwordFromText(value);
            if (!state.password)
                return bad();
            continue;
        }
        if (key == "register") {
            // The first register line drops the default rows so the file's rows replace them;
            // later lines append in file order.
            if (!registersSeen)
                c.registers.clear();
            registersSeen = true;
            std::stringstream fields(value);
            std::string a, k, b;
            std::getline(fields, a, ',');
            std::getline(fields, k, ',');
            std::getline(fields, b, ',');
            const auto address = number(a), coefficient = number(k), count = number(b);
            // A missing field reads as empty and fails; address and coefficient are cut to 24
            // bits, and the byte count must fit a byte.
            if (!address || !coefficient || !count || *count > 255)
                return bad();
            c.registers.push_back(Register{*address & 0xFFFFFF, *coefficient & 0xFFFFFF,
                                           static_cast<std::uint8_t>(*count)});
            continue;
        }
        if (key == "groups") {
            const auto g = hexBytes(value);
            if (!g)
                return bad();
            c.groups = *g;
            continue;
        }
        // For these keys a later line overrides an earlier one, and the value is cut to the
        // field's width: line-mode=0x115 stores 0x15.
        const auto v = number(value);
        if (!v)
            return bad();
        const auto byte = static_cast<std::uint8_t>(*v);
        const auto word = static_cast<std::uint16_t>(*v);
        if (key == "device-id") c.deviceId = word;
        else if (key == "address") c.address = word;
        else if (key == "line-mode") c.lineMode = byte;
        else if (key == "cell-size") c.cellSize = byte;
        else if (key == "wiring") c.wiring = byte;
        else if (key == "protocol") c.protocol = byte;
        else if (key == "asdu-address-size") c.asduAddressSize = byte;
        else if (key == "ioa-size") c.ioaSize = byte;
        else if (key == "asdu-type") c.asduType = byte;
        else if (key == "cot-size") c.cotSize = byte;
        else if (key == "e5-options") c.e5Options = byte;
        else if (key == "return-asdu") c.returnAsdu = byte;
        else if (key == "firmware-version") c.firmwareVersion = byte;
        else if (key == "checksum") c.checksum = word;
        else return bad();
    }
    return state;
}

bool saveState(const std::string& path, const Configuration& c, const Password& password, std::string& error)
{
    std::ostringstream out;
    char buffer[64];
    out << "# module-sim state: the simulated module's memory\n";
    out << "password=" << passwordToText(password) << '\n';
    out << "device-id=" << c.deviceId << '\n' << "address=" << c.address << '\n';
    out << "line-mode=" << int{c.lineMode} << '\n' << "cell-size=" << int{c.cellSize} << '\n';
    out << "wiring=" << int{c.wiring} << '\n';
    for (const Register& r : c.registers) {
        std::snprintf(buffer, sizeof buffer, "register=0x%06X,0x%06X,%d\n", r.address, r.coefficient, r.byteCount);
        out << buffer;
    }
    out << "protocol=" << int{c.protocol} << '\n' << "asdu-address-size=" << int{c.asduAddressSize} << '\n';
    out << "ioa-size=" << int{c.ioaSize} << '\n' << "asdu-type=" << int{c.asduType} << '\n';
    out << "cot-size=" << int{c.cotSize} << '\n' << "e5-options=" << int{c.e5Options} << '\n';
    out << "return-asdu=" << int{c.returnAsdu} << '\n' << "groups=";
    for (std::uint8_t g : c.groups) {
        std::snprintf(buffer, sizeof buffer, "%02X", g);
        out << buffer;
    }
    std::snprintf(buffer, sizeof buffer, "\nfirmware-version=0x%02X\nchecksum=0x%04X\n", c.firmwareVersion, c.checksum);
    out << buffer;

    // Written beside the old file and renamed over it, never readable by others.
    const std::string temporary = path + ".new";
    // O_TRUNC reuses a leftover .new file; the 0600 mode applies only when the file is created, so
    // the fchmod below also covers a reused one.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = out.str();
    // One write call; a short write counts as failure.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, 0600);
    ::close(fd);
    // rename replaces the old file in one step, so a reader sees the old content or the new; on
    // failure the temporary file is removed.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace modulesim
