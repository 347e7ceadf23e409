#pragma once

#include "DeviceSession.h"
#include "Options.h"
#include "Outcome.h"

#include "features/MeasurementFeatures.h"

namespace cli {

// The measurement module as `report` loads it for the PDF: its writer, or where it was
// looked for and why it did not load.
struct ReportModule {
    const ReportWriter* writer = nullptr;
    QString path;
    QString error;
};

// Loads it from where the window finds it (from the program's folder). Called before the
// program makes any Qt object: its writer makes the application object the PDF needs.
ReportModule loadReportModule();

// tarvik-cli report FILE.dat --port PORT --out REPORT.pdf [--json REPORT.json]
// [--operator NAME]: the acceptance report of a module. Checks the module against FILE.dat
// field by field (the exchange of "Проверка"), takes its identity from the answer, waits
// for the end of the service period the check opened, polls the module at work a few times
// through the host-side poller and writes the report of all that (PDF, and JSON beside it).
//
// The report is written whenever the module answered the check: a failed check and a failed
// wiring verdict stand on its first page. The outcome is the check's when it failed or did
// not get the module's configuration (no report then), NotSuitable when the configuration
// has no registers to poll, NoModule when the module at work brought no value, PortError
// when the port went during the polls, VerdictFailed when a verdict of the reported poll
// failed, Failure when a report file cannot be written, else Ok.
//
// The PDF is drawn by the measurement module (`module`). Without it the PDF cannot be
// written: with --json the report is made and its JSON written all the same (Failure then);
// without --json nothing could be written, so the port is not touched (Failure).
Outcome runReport(const Options& options, Streams streams, const ReportModule& module);

}  // namespace cli
