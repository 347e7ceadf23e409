#include "app/CCorvaneApp.h"
#include "cli/CommandLine.h"
#include "cli/RuntimeDir.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: tarvik [Qt options]\n"
    "       tarvik --version\n"
    "Opens the configurator of the RS-485 interface module. It takes no options of its own;\n"
    "Qt's options apply (for example -platform offscreen). COM<n> is the device that the\n"
    "variable CORVANE_COM<n> names, else the one assigned to it in the port list's menu (right\n"
    "click on the list; kept as \"COM<n> device\" in ~/.config/CorvaneParam.conf, which\n"
    "tarvik-cli uses too), else /dev/ttyS<n-1>.\n";

} // namespace

int main(int argc, char** argv)
{
    // --help is answered before any window or display is needed.
    for (int i = 1; i < argc; ++i) {
        if (cmdline::isHelp(argv[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (cmdline::isVersion(argv[i]))
            return cmdline::printVersion("tarvik");
    }
    // A runtime directory of its own where the session gives none (started over ssh, by a
    // test): Qt looks for the display server's socket there.
    const cmdline::PrivateRuntimeDir runtimeDir;
    CCorvaneApp app(argc, argv);
    // Qt has taken its own options out of the arguments; anything left is not ours either.
    if (argc > 1)
        return cmdline::usageError("tarvik", argv[1][0] == '-' ? cmdline::unknownOption(argv[1])
                                                               : cmdline::unexpectedArgument(argv[1]));
    return app.run();
}
