#pragma once

// Files that hold a secret (a password, a private key): only their owner may read them.
//
// Refused: a file that group or others may read or write (the secret would not be the
// owner's any more), another user's file (root's aside), a symbolic link, anything but a
// regular file. A POSIX ACL that grants reading to this process's user and to no one else
// (as systemd hands a service its credentials) keeps the file the owner's. Every refusal
// names the file and what to do about it.

#include <cstddef>
#include <optional>
#include <string>
#include <string.h>

namespace secrets {

// Secret lines are cut at this length: passwords are short.
inline constexpr std::size_t kMaxSecretLine = 256;

// A fixed buffer for a secret line that is wiped when it goes, whatever the way out.
struct SecretBuffer {
    char bytes[kMaxSecretLine + 1];
    std::size_t size = 0;
    SecretBuffer() { ::explicit_bzero(bytes, sizeof bytes); }
    ~SecretBuffer() { ::explicit_bzero(bytes, sizeof bytes); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
};

// Opens `path` for reading when it passes the rule above; the descriptor (close it), or -1
// with `error` set ("<path>: refused: the <what> may be read or changed by others (mode
// 0644); make it the owner's alone: chmod 600 <path>"). `what` names the file for a person:
// "password file", "TLS key file". The check is made on the open descriptor, so that what is
// checked is what is read.
int openOwnerOnly(const std::string& path, const std::string& what, std::string& error);

// Checks the file as openOwnerOnly does and closes it again: for a file another library
// reads (a TLS key).
bool checkOwnerOnly(const std::string& path, const std::string& what, std::string& error);

// The first line of such a file (without its line end, at most 256 bytes), read with plain
// system calls into a buffer that is wiped afterwards. The text may be empty: the caller
// decides whether an empty secret is one. Wipe the result when done (wipe below).
std::optional<std::string> readFirstLine(const std::string& path, const std::string& what, std::string& error);

// No core dump and no other user's debugger for the rest of the process: called before a
// secret is read.
void protectProcess();

// Overwrites the text before it is released.
void wipe(std::string& text);

}  // namespace secrets
