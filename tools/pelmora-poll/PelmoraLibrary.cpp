#include "PelmoraLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string besideProgram()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const auto candidate = self.parent_path().parent_path() / "lib" / "libpelmora.so";
    return std::filesystem::exists(candidate, error) ? candidate.string() : std::string();
}

} // namespace

PelmoraLibrary::PelmoraLibrary(const std::string& path)
{
    m_path = path;
    if (m_path.empty())
        if (const char* env = std::getenv("PELMORA_LIBRARY"); env && *env)
            m_path = env;
    if (m_path.empty())
        m_path = besideProgram();
    if (m_path.empty())
        m_path = "libpelmora.so";
    // Kept loaded after dlclose: the Qt libraries it brings in do not unload cleanly.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle)
        m_error = dlerror();
}

PelmoraLibrary::~PelmoraLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void* PelmoraLibrary::symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}
