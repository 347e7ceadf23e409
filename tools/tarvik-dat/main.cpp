// tarvik-dat: shows a module configuration file (.dat) in readable text or as JSON.
//
//   tarvik-dat show FILE          layout, settings and register table as text
//   tarvik-dat show --json FILE   the same as JSON (UTF-8)
//   tarvik-dat build FILE.json --out FILE.dat   a file from that JSON (BuildCommand.cpp)
//
// A file that ends inside its IEC or second-line block is shown (exit 0) with a note on
// standard error: which block was cut and which defaults the configurator puts in its place.
// Exit status: 0 shown (or --help), 1 the file cannot be read or is malformed, 2 wrong usage.
#include "BuildCommand.h"
#include "DatReport.h"
#include "files/DatFile.h"
#include "cli/CommandLine.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: tarvik-dat show [--json] FILE\n"
    "       tarvik-dat build FILE.json|- --out FILE.dat\n"
    "       tarvik-dat --version\n"
    "  show FILE          the file's layout, settings and register table as text\n"
    "  show --json FILE   the same as JSON (UTF-8)\n"
    "  build FILE.json --out FILE.dat\n"
    "                     writes the file that JSON describes (- reads standard input);\n"
    "                     the keys, their ranges and defaults: docs/tarvik-dat.md\n"
    "  --version          the program's name and version\n"
    "A file that ends inside its IEC or second-line block is shown all the same, with a note\n"
    "on standard error saying which block was cut and which defaults stand in.\n"
    "Exit status: 0 shown or written, 1 the file cannot be read or is malformed (show), the\n"
    "JSON is refused or a file cannot be read or written (build), 2 wrong usage.\n";

constexpr const char* kProgram = "tarvik-dat";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (cmdline::isHelp(argv[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (cmdline::isVersion(argv[i]))
            return cmdline::printVersion(kProgram);
    }
    if (argc < 2)
        return cmdline::usageError(kProgram, "no command: give show or build");
    if (std::strcmp(argv[1], "build") == 0)
        return buildCommand(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "show") != 0)
        return cmdline::usageError(kProgram, argv[1][0] == '-' ? cmdline::unknownOption(argv[1])
                                                               : "unknown command " + cmdline::quoted(argv[1]) + ": use show or build");
    bool json = false;
    const char* path = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return cmdline::usageError(kProgram, cmdline::unknownOption(argv[i]));
        else if (!path)
            path = argv[i];
        else
            return cmdline::usageError(kProgram, cmdline::unexpectedArgument(argv[i]) + " (show takes one FILE)");
    }
    if (!path)
        return cmdline::usageError(kProgram, "show needs a FILE");

    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tarvik-dat: %s: %s\n", path, f.errorString().toLocal8Bit().constData());
        return 1;
    }
    const dat::ReadResult result = dat::read(f.readAll());
    if (!result.file) {
        std::fprintf(stderr, "tarvik-dat: %s: %s\n", path, dat::describeEn(result.error).toUtf8().constData());
        return 1;
    }
    // The window opens a file cut inside a block silently, with defaults in its place: here
    // it is said, beside the report.
    if (const QString note = dat::cutNoteEn(*result.file); !note.isEmpty())
        std::fprintf(stderr, "tarvik-dat: %s: %s\n", path, note.toUtf8().constData());
    const QByteArray out = json ? jsonReport(*result.file) : textReport(*result.file).toUtf8();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return 0;
}
