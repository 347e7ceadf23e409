#include "RuntimeDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cmdline {

PrivateRuntimeDir::PrivateRuntimeDir()
{
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "corvane-runtime-XXXXXX").string();
    if (ec)
        pattern = "/tmp/corvane-runtime-XXXXXX";
    // mkdtemp makes the directory with mode 0700, as the runtime directory must be.
    if (::mkdtemp(pattern.data()) && ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1) == 0)
        m_path = pattern;
}

PrivateRuntimeDir::~PrivateRuntimeDir()
{
    if (m_path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace cmdline
