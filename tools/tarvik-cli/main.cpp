// tarvik-cli: the configurator's device commands without a window (read, write, check,
// clock synchronisation, a line of modules). See --help.
#include "Commands.h"
#include "Options.h"
#include "ReportCommand.h"
#include "serial/Rs485.h"

#include "cli/CommandLine.h"
#include "cli/RuntimeDir.h"

#include "settings/PortSetting.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

int main(int argc, char** argv)
{
    // The program runs on Qt Core. The report's PDF (fonts, the phasor diagram's widget) is
    // drawn by the measurement module, which brings Qt Gui and Widgets with it and makes the
    // QApplication they need (offscreen); so report loads it before anything else of Qt, as
    // an application object cannot be replaced once made. Without it, report says so.
    // Qt Gui wants a runtime directory where none is set (cron, a service): one of our own,
    // made before the application and gone after it.
    std::optional<cmdline::PrivateRuntimeDir> runtimeDir;
    std::unique_ptr<QCoreApplication> application;
    cli::ReportModule reportModule;
    if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
        runtimeDir.emplace();
        reportModule = cli::loadReportModule();
        if (reportModule.writer)
            application.reset(reportModule.writer->makeApplication(argc, argv));
    }
    if (!application)
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    // COM names resolve as in the window: its port menu's assignments count.
    PortSetting::installPortOverride();
    QStringList args = app.arguments();
    args.removeFirst();
    cli::Streams streams;
    QString error;
    const std::optional<cli::Options> options = cli::parseOptions(args, error);
    if (!options) {
        cmdline::usageError("tarvik-cli", error.toStdString(), cli::exitCode(cli::Outcome::Usage));
        return cli::exitCode(cli::Outcome::Usage);
    }
    streams.trace = options->trace;
    // Every port the command opens (the exchange's, the line's probes) takes the mode.
    if (const auto rs485 = options->rs485)
        setRs485Source([rs485](std::string_view) { return rs485; });
    return cli::exitCode(cli::runCommand(*options, streams, STDIN_FILENO, reportModule));
}
