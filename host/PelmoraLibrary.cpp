#include "host/PelmoraLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "serial/WaitInterrupt.h"

#ifndef PELMORA_INSTALLED_LIBDIR
#define PELMORA_INSTALLED_LIBDIR "../lib"
#endif
#ifndef PELMORA_SONAME
#define PELMORA_SONAME "libpelmora.so.1"
#endif

namespace {

// The first of the candidates, relative to this program's folder, that exists: the build
// tree's build/lib/libpelmora.so beside build/bin, then the installed library by its SONAME
// in the install's library directory.
std::string besideProgram()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const auto bin = self.parent_path();
    for (const auto& candidate : {bin.parent_path() / "lib" / "libpelmora.so",
                                  (bin / PELMORA_INSTALLED_LIBDIR / PELMORA_SONAME).lexically_normal()})
        if (std::filesystem::exists(candidate, error))
            return candidate.string();
    return {};
}

} // namespace

namespace host {

PelmoraLibrary::PelmoraLibrary(const std::string& path)
{
    m_path = path;
    if (m_path.empty())
        if (const char* env = std::getenv("PELMORA_LIBRARY"); env && *env)
            m_path = env;
    if (m_path.empty())
        m_path = besideProgram();
    if (m_path.empty())
        m_path = PELMORA_SONAME;
    // Kept loaded after dlclose: the Qt libraries it brings in do not unload cleanly.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        m_error = dlerror();
        return;
    }
    // The library keeps a wait interrupt of its own (it carries its own copy of the port
    // code): a program that routes its signals into the process's gets the library's waits
    // ended by them too.
    if (const int fd = waitInterrupt(); fd >= 0)
        if (const auto hand = function<SetWaitInterruptFunction>("SetWaitInterrupt"))
            hand(fd);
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

}  // namespace host
