#pragma once

#include "DeviceSession.h"
#include "Options.h"
#include "Outcome.h"

#include "files/DatFile.h"

#include <QString>
#include <map>

class SerialPort;

namespace cli {

// Writing a configuration file into modules: one module (write, then check), or a line of
// modules one after another (--repeat).
class ModuleLine {
public:
    ModuleLine(dat::File file, const Options& options, Streams streams);

    // Writes and checks the module on the port.
    Outcome runOnce(const QString& password);
    // Waits for each next module, writes and checks it, prints its line (and appends it to
    // the log), waits until it is gone; until Ctrl+C or the count. Prints the summary.
    Outcome runLine(const QString& password);

    struct ModuleResult {
        Outcome outcome = Outcome::Failure;
        std::optional<std::uint16_t> deviceId;
        QString firmware;
        QString checksum;
        QString message;  // the last box the window would have shown
        bool portLost = false;  // the port went during the exchange
    };

private:
    ModuleResult writeAndCheck(const QString& password);
    enum class Probe { Answered, Silent, NoPort };
    // One service-mode entry on the port, opened for it unless it is open already.
    Probe probe(SerialPort& port);
    // Waits `ms` on the event loop; false when Ctrl+C came.
    bool pause(int ms);
    bool waitForModule();
    bool waitUntilGone();
    void record(const ModuleResult& result);

    dat::File m_file;
    Options m_options;
    Streams m_streams;
    std::map<Outcome, int> m_counts;
    int m_modules = 0;
};

}  // namespace cli
