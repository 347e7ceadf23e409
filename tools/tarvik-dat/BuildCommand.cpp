/*
 * Takes the arguments after "build", which are one input path ("-" meaning standard input) and one
 * --out path, in any order. It reads the JSON whole and passes it to buildFromJson. The resulting
 * bytes go to the output path through a QSaveFile. Usage faults go through cmdline::usageError
 * prefixed with "build: ". Read faults, refusals and write faults print a line to stderr and
 * return 1, and a refused JSON leaves the output untouched. The build's notes are printed to
 * stderr before anything is written.
 */
#include "BuildCommand.h"

#include "DatBuild.h"
#include "cli/CommandLine.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usageError(const std::string& what)
{
    return cmdline::usageError("tarvik-dat", "build: " + what);
}

} // namespace

int buildCommand(int argc, char** argv)
{
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0) {
            if (i + 1 >= argc)
                return usageError(cmdline::missingValue("--out"));
            if (output)
                return usageError("--out given twice");
            output = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usageError(cmdline::unknownOption(argv[i]));
        } else if (!input) {
            input = argv[i];
        } else {
            return usageError(cmdline::unexpectedArgument(argv[i]) + " (build takes one FILE.json)");
        }
    }
    if (!input)
        return usageError("no FILE.json (a path, or - for standard input)");
    if (!output)
        return usageError("no --out FILE.dat");

    QFile in;
    const bool fromStdin = std::strcmp(input, "-") == 0;
    const QString inputName = fromStdin ? QStringLiteral("standard input") : QString::fromLocal8Bit(input);
    // The comma expression names the file before opening it. Standard input is opened through its
    // existing FILE* instead.
    if (fromStdin ? !in.open(stdin, QIODevice::ReadOnly) : (in.setFileName(inputName), !in.open(QIODevice::ReadOnly))) {
        std::fprintf(stderr, "tarvik-dat: %s: %s\n", qPrintable(inputName), qPrintable(in.errorString()));
        return 1;
    }
    const BuildResult result = buildFromJson(in.readAll());
    if (!result.error.isEmpty()) {
        std::fprintf(stderr, "tarvik-dat: %s: %s; nothing written\n", inputName.toUtf8().constData(),
                     result.error.toUtf8().constData());
        return 1;
    }
    for (const QString& note : result.notes)
        std::fprintf(stderr, "tarvik-dat: %s: %s\n", inputName.toUtf8().constData(), note.toUtf8().constData());

    // Written whole or not at all: an existing file stays as it was when the write fails.
    QSaveFile out(QString::fromLocal8Bit(output));
    // A short write counts as a failure just as a failed open does. Only commit replaces the
    // target file.
    if (!out.open(QIODevice::WriteOnly) || out.write(result.bytes) != result.bytes.size() || !out.commit()) {
        std::fprintf(stderr, "tarvik-dat: %s: cannot write it: %s\n", output, out.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
