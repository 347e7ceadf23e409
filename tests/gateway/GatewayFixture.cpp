/*
 * Writes one module's configuration twice from the same values: a .dat file for the gateway and a
 * key=value state file for module-sim, so both agree on address, line mode, protocol and
 * registers. It also writes plain files into the temporary folder, builds module-sim's arguments
 * and polls a condition until a deadline.
 */
#include "GatewayFixture.h"

#include "QuantityRowNames.h"
#include "files/DatFile.h"

#include <fstream>
#include <thread>

namespace gatewaytest {

ModuleFiles::ModuleFiles(const QTemporaryDir& dir, const std::string& name, int address, Protocol protocol, std::uint8_t lineMode)
{
    // IEC modules number registers from 1, the others from 0. For ASCII the top bit of the line
    // mode is cleared, turning 0xC7 into 0x47.
    const int first = protocol == Protocol::Iec ? 1 : 0;
    if (protocol == Protocol::Ascii)
        lineMode = static_cast<std::uint8_t>(lineMode & 0x7F);
    // Protocol code shared by the IEC block and the state file: 1 for IEC, 0 for RTU, 255 for
    // ASCII.
    const int code = protocol == Protocol::Iec ? 1 : protocol == Protocol::Rtu ? 0 : 255;
    dat::File file;
    file.deviceId = 8561;
    for (int k = 0; k < 27; ++k)
        file.records.append({QString::fromUtf8(kQuantityRowNames[k]), QString::asprintf("0x%.6X", first + k), QStringLiteral("2"), 0,
                             QStringLiteral("1.000")});
    file.line = {static_cast<std::uint8_t>(address), lineMode, 2, 0x10};
    dat::IecBlock iec;
    iec.protocol = static_cast<std::uint8_t>(code);
    iec.asduAddressSize = 1;
    iec.ioaSize = 2;
    iec.asduType = 9;
    iec.cotSize = 1;
    iec.returnAsdu = 1;
    iec.groupBytes = QByteArray(27, char(21));
    file.iec = iec;
    dat::SecondLineBlock line2;
    for (int k = 0; k < 27; ++k) {
        // Rows 0-3 and 8-10 get a descriptor ending 0x10, the rest 0x08. Only the last of the 27
        // rows gets limits 49500..50500 instead of 500..5500.
        const bool voltage = k <= 3 || (k >= 8 && k <= 10);
        line2.descriptors.append(QByteArray("\x01\x00\x00", 3));
        line2.descriptors.append(static_cast<char>(voltage ? 0x10 : 0x08));
        line2.limits.append(k == 26 ? dat::SecondLineBlock::Limits{49500, 50500} : dat::SecondLineBlock::Limits{500, 5500});
    }
    line2.transformerRatios = QByteArray::fromHex("000064000064000064000014000014000014");
    line2.line2Address = 2;
    line2.line2Mode = 0xC7;
    line2.line2Protocol = 4;
    file.line2 = line2;
    datPath = writeFile(dir, name + ".dat", dat::write(file).toStdString());

    std::string state = "password=abcde\ndevice-id=8561\naddress=" + std::to_string(address) + "\nline-mode=" + std::to_string(lineMode)
                        + "\ncell-size=2\nwiring=16\nprotocol=" + std::to_string(code)
                        + "\nasdu-address-size=1\nioa-size=2\nasdu-type=9\ncot-size=1\n";
    for (int k = 0; k < 27; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "register=0x%06X,0x%06X,2\n", first + k, k == 26 ? 0x001F44u : 0x0138A7u);
        state += line;
    }
    state += "groups=";
    for (int k = 0; k < 27; ++k)
        state += "15";
    state += "\n";
    statePath = writeFile(dir, name + ".state", state);
}

std::vector<std::string> moduleSimArgs(const ModuleFiles& m, std::vector<std::string> network)
{
    std::vector<std::string> args{"--state", m.statePath, "--network", "drift=0"};
    for (const std::string& n : network) {
        args.push_back("--network");
        args.push_back(n);
    }
    return args;
}

std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // Binary mode keeps the .dat bytes as they are. The temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested every 10 ms, before the deadline is checked; with a limit of zero it
    // still runs once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace gatewaytest
