#include "secrets/SecretFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace secrets {

namespace {

// A POSIX access ACL can set the group bits of the mode to its mask: so systemd hands a
// service its credentials (owned by root, read granted to the service's user). Such a file is
// still the owner's and this process's alone when the ACL grants nothing to the owning group,
// to other groups, to others, nor to any user but this process's.
bool aclGrantsOnlyThisUser(int fd)
{
    unsigned char acl[2048];
    const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
    if (n < 4 || (n - 4) % 8 != 0)
        return false;
    auto u16 = [&](ssize_t at) { return static_cast<unsigned>(acl[at] | acl[at + 1] << 8); };
    auto u32 = [&](ssize_t at) { return static_cast<unsigned>(u16(at) | u16(at + 2) << 16); };
    if (u32(0) != 2)   // the kernel's ACL format version
        return false;
    for (ssize_t at = 4; at < n; at += 8) {
        const unsigned tag = u16(at), permissions = u16(at + 2), id = u32(at + 4);
        switch (tag) {
        case 0x01: break;                                             // the owner
        case 0x10: break;                                             // the mask
        case 0x02: if (permissions && id != ::geteuid()) return false; break;   // a named user
        case 0x04: case 0x08: case 0x20: if (permissions) return false; break;  // groups, others
        default: return false;
        }
    }
    return true;
}

}  // namespace

void protectProcess()
{
    // A core file or a debugger's view of the process would show the secret.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none {};
    ::getrlimit(RLIMIT_CORE, &none);
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
}

void wipe(std::string& text)
{
    if (!text.empty())
        ::explicit_bzero(text.data(), text.size());
    text.clear();
}

int openOwnerOnly(const std::string& path, const std::string& what, std::string& error)
{
    auto failed = [&](const std::string& why) {
        error = path + ": " + why;
        return -1;
    };
    // A symbolic link is not followed, and a FIFO does not block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return failed(errno == ELOOP ? std::string("refused: a symbolic link") : std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return failed(std::strerror(e));
    }
    std::string why;
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        why = "refused: the " + what + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & S_IRWXO) != 0 || ((st.st_mode & S_IRWXG) != 0 && !aclGrantsOnlyThisUser(fd))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "refused: the " + what + " may be read or changed by others (mode " + mode +
              "); make it the owner's alone: chmod 600 " + path;
    }
    if (!why.empty()) {
        ::close(fd);
        return failed(why);
    }
    return fd;
}

bool checkOwnerOnly(const std::string& path, const std::string& what, std::string& error)
{
    const int fd = openOwnerOnly(path, what, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<std::string> readFirstLine(const std::string& path, const std::string& what, std::string& error)
{
    const int fd = openOwnerOnly(path, what, error);
    if (fd < 0)
        return std::nullopt;
    SecretBuffer buffer;
    while (buffer.size < kMaxSecretLine) {
        const ssize_t n = ::read(fd, buffer.bytes + buffer.size, kMaxSecretLine - buffer.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        buffer.size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::size_t end = 0;
    while (end < buffer.size && buffer.bytes[end] != '\n' && buffer.bytes[end] != '\r')
        ++end;
    return std::string(buffer.bytes, end);
}

}  // namespace secrets
