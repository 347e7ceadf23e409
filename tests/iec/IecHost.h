#pragma once

// The test host: loads libpelmora.so with dlopen, as a host program does, and creates IEC
// masters through the exported CreateIEC.

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pelmora.h"

inline CreateIECFunction createIecFunction()
{
    static void* handle = dlopen(PELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto create = reinterpret_cast<CreateIECFunction>(dlsym(handle, "CreateIEC"));
    if (!create)
        throw std::runtime_error("libpelmora.so does not export CreateIEC");
    return create;
}

inline std::unique_ptr<CIEC> createIec()
{
    return std::unique_ptr<CIEC>(createIecFunction()());
}
