#pragma once

// Qt's GUI start-up looks for a display server's socket in the user's runtime directory
// ($XDG_RUNTIME_DIR) even on the offscreen platform, and warns when the variable is unset
// (a program started from cron, a service, ssh without a login session). Where it is unset
// this gives the process a runtime directory of its own: made private (0700) under the
// temporary folder, named in XDG_RUNTIME_DIR for Qt and the libraries it loads, and removed
// with everything in it when the object goes. Where the variable is set it does nothing.
// Make it before the QGuiApplication, and keep it for the program's life.

#include <string>

namespace cmdline {

class PrivateRuntimeDir {
public:
    PrivateRuntimeDir();
    ~PrivateRuntimeDir();
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

    // The directory made, or empty (the variable was set, or none could be made).
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace cmdline
