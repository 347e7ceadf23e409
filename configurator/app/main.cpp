#include "app/CCorvaneApp.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: tarvik [Qt options]\n"
    "Opens the configurator of the RS-485 interface module. It takes no options of its own;\n"
    "Qt's options apply (for example -platform offscreen). COM<n> is /dev/ttyS<n-1> unless\n"
    "the variable CORVANE_COM<n> names a device.\n";

} // namespace

int main(int argc, char** argv)
{
    // --help is answered before any window or display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    CCorvaneApp app(argc, argv);
    // Qt has taken its own options out of the arguments; anything left is not ours either.
    if (argc > 1) {
        std::fprintf(stderr, "tarvik: unknown argument \"%s\"\n%s", argv[1], kUsage);
        return 2;
    }
    return app.run();
}
