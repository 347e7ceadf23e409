/*
 * Checks that every output path the options name can be written, before the port is touched, and
 * reports each one that cannot.
 */
#include "OutputPaths.h"

#include "Commands.h"

#include "host/OutputFiles.h"

#include <QStringList>

namespace cli {

const char* const kLineLogHeader = "time,port,device-id,firmware,checksum,outcome,message\n";

bool checkOutputs(const Options& o, Streams s)
{
    struct Output {
        const char* option;
        QString path;
        bool log;
    };
    const Output outputs[] = {
        {"--out", o.out, false},
        {"--json", o.jsonOut, false},
        {"--csv", o.csv, true},
        {"--log", o.log, true},
    };
    // The loop goes on after a failure, so every unwritable path gets its own line, not just the
    // first.
    bool ok = true;
    for (const Output& out : outputs) {
        if (out.path.isEmpty())
            continue;
        std::string error;
        const std::string path = out.path.toStdString();
        // A path equal to --log's is checked as a log to append to, with the line-log header;
        // --out, --json and any other --csv path are checked as files to create.
        const bool fine = !out.log                 ? host::checkCreatable(path, error)
                          : out.path == o.log      ? host::checkAppendLog(path, kLineLogHeader, error)
                                                   : host::checkCreatable(path, error);
        if (!fine) {
            diagnose(s, QStringLiteral("%1: cannot write %2; nothing was sent to the port")
                            .arg(QString::fromLatin1(out.option), QString::fromStdString(error)));
            ok = false;
        }
    }
    return ok;
}

}  // namespace cli
