// Writes the files of N modules for the gateway bench: mN.dat (the gateway's configuration of
// the module) and mN.state (module-sim's memory), addresses 1..N, 27 quantities, 19200,E,8,1.
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QTemporaryDir>

#include "GatewayFixture.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gateway_bench_files DIR N\n");
        return 2;
    }
    // The fixture writes into a QTemporaryDir; keep it and point it at DIR's files.
    QTemporaryDir dir(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("modules-XXXXXX")));
    dir.setAutoRemove(false);
    if (!dir.isValid()) {
        std::fprintf(stderr, "gateway_bench_files: cannot make a folder in %s: %s\n", argv[1], qPrintable(dir.errorString()));
        return 1;
    }
    const int n = std::atoi(argv[2]);
    for (int k = 1; k <= n; ++k)
        gatewaytest::ModuleFiles(dir, "m" + std::to_string(k), k);
    std::printf("%s\n", qPrintable(dir.path()));
    return 0;
}
