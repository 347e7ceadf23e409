// The mode-string parser: any text parses or is refused, and what parses prints back to a
// string that parses to the same setting.
#include "serial/LineMode.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto mode = parseMode(text)) {
        auto again = parseMode(modeString(*mode));
        if (!again || !(*again == *mode))
            std::abort();
    }
    return 0;
}
