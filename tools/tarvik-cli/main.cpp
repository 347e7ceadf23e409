// tarvik-cli: the configurator's device commands without a window (read, write, check,
// clock synchronisation, a line of modules). See --help.
#include "Commands.h"
#include "Options.h"
#include "serial/Rs485.h"

#include "settings/PortSetting.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstring>
#include <memory>

#include <unistd.h>

int main(int argc, char** argv)
{
    // The report draws its PDF (fonts, the phasor diagram's widget): that needs a
    // QApplication, which needs no display offscreen. The other commands stay on QtCore.
    std::unique_ptr<QCoreApplication> application;
    if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    // COM names resolve as in the window: its port menu's assignments count.
    PortSetting::installPortOverride();
    QStringList args = app.arguments();
    args.removeFirst();
    const cli::Streams streams;
    QString error;
    const std::optional<cli::Options> options = cli::parseOptions(args, error);
    if (!options) {
        cli::print(streams.err, QStringLiteral("tarvik-cli: %1\n").arg(error));
        cli::print(streams.err, cli::usageText());
        return cli::exitCode(cli::Outcome::Usage);
    }
    // Every port the command opens (the exchange's, the line's probes) takes the mode.
    if (const auto rs485 = options->rs485)
        setRs485Source([rs485](std::string_view) { return rs485; });
    return cli::exitCode(cli::runCommand(*options, streams, STDIN_FILENO));
}
