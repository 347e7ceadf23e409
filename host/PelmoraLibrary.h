#pragma once

// libpelmora.so, loaded at run time the way any host loads it: dlopen, then the exports
// by name. The host-side poller is compiled against the library's public headers only.

#include <string>

#include "pelmora.h"

namespace host {

class PelmoraLibrary {
public:
    // Loads the library from `path`; when empty, from $PELMORA_LIBRARY, else from
    // ../lib/libpelmora.so beside this program (the build tree), else from the installed
    // library directory beside it (../lib/libpelmora.so.1 or ../lib/<multiarch>/...), else
    // libpelmora.so.1 by the loader's search. When the process has a wait interrupt
    // (serial/WaitInterrupt.h: the program routes its signals into it), the library is handed
    // the same descriptor (its export SetWaitInterrupt), so that its waits end with the
    // program's; otherwise the library's is left as it is.
    explicit PelmoraLibrary(const std::string& path = {});
    ~PelmoraLibrary();
    PelmoraLibrary(const PelmoraLibrary&) = delete;
    PelmoraLibrary& operator=(const PelmoraLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }

    // An export by name, or null.
    void* symbol(const char* name) const;
    template <typename F>
    F function(const char* name) const
    {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
};

}  // namespace host
