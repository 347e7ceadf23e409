/*
 * Gives the tests one loaded copy of the library through a function-local static instance. Its
 * constructor resolves each export by name into a typed member, and throws if loading or any
 * lookup fails. Two helpers build CByteArray values from byte lists and from strings.
 */
#pragma once

// The test host: loads libpelmora.so with dlopen, as a host program does, and looks the
// exports up by name. The library is loaded once per test process.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "pelmora.h"

class HostLibrary {
public:
    static HostLibrary& get()
    {
        // If the constructor throws, the language retries initialisation on the next call instead
        // of caching a half-built object.
        static HostLibrary library;
        return library;
    }

    template <typename T>
    T symbol(const char* name) const
    {
        // dlsym gives null for a missing name, and the cast passes that null through, so callers
        // must check the result.
        return reinterpret_cast<T>(dlsym(m_handle, name));
    }

    void* handle() const { return m_handle; }

    CreateMBFunction createMB;
    CreatePelmoraFunction createPelmora;
    CreateVexoDlgFunction createVexoDlg;
    MesBoxFunction mesBox;
    CBA_RmvAllFunction removeAll;
    CPelmoraDllApp* app;

private:
    // RTLD_NOW makes unresolved dependencies fail here rather than at the first call; RTLD_LOCAL
    // keeps the library's symbols out of later global lookups.
    HostLibrary() : m_handle(dlopen(PELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        createMB = symbol<CreateMBFunction>("CreateMB");
        createPelmora = symbol<CreatePelmoraFunction>("CreatePelmora");
        createVexoDlg = symbol<CreateVexoDlgFunction>("CreateVexoDlg");
        mesBox = symbol<MesBoxFunction>("MesBox");
        removeAll = symbol<CBA_RmvAllFunction>("CBA_RmvAll");
        // theApp names a data object, so the looked-up address is the object itself.
        app = symbol<CPelmoraDllApp*>("theApp");
        if (!createMB || !createPelmora || !createVexoDlg || !mesBox || !removeAll || !app)
            throw std::runtime_error("libpelmora.so lacks an export");
    }

    void* m_handle;
};

inline CByteArray bytes(std::initializer_list<std::uint8_t> list)
{
    return CByteArray(list);
}

inline CByteArray text(const std::string& s)
{
    // The length comes from size(), so embedded zero bytes are kept and no terminator is added.
    return CByteArray(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
