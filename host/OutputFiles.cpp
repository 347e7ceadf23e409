/*
 * Checks a path before a log is written to it, and opens a log for appending without mixing
 * formats. checkCreatable uses stat and access to decide whether the file, or its folder when the
 * file does not exist, can be written. checkAppendLog adds the rule that an existing, non-empty
 * file must start with the given header. openAppendLog runs both checks, opens with O_APPEND and
 * writes the header only into an empty file. Every error is a text of the form "path: reason".
 */
#include "host/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string failed(const std::string& path, const std::string& why) { return path + ": " + why; }

// The folder a new file would be created in: "." for a bare name, "/" for a file at the root,
// otherwise everything before the last slash, so logs/run.csv gives logs.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The first line of the file (without its newline), up to `limit` bytes; false when it
// cannot be read.
bool firstLine(const std::string& path, std::size_t limit, std::string& line, int& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    line.clear();
    char buffer[512];
    // Reads in 512-byte pieces until a newline arrives, the file ends or `limit` is reached. The
    // last piece can overshoot the limit by up to 511 bytes; the text is then cut at the first
    // newline.
    while (line.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    if (const std::size_t end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    return true;
}

// Strips any run of trailing CR and LF, so a header ending in \n compares equal to a first line
// ending in \r\n.
std::string withoutNewline(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

// Creates and opens nothing. An existing path must not be a directory and must be writable. For a
// missing path, the folder must exist, be a directory and allow both writing and entering (W_OK |
// X_OK), which creating a file needs. Any other stat error is reported with its own text.
bool checkCreatable(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = "an empty file name";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = failed(path, std::strerror(EISDIR));
            return false;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            error = failed(path, std::strerror(errno));
            return false;
        }
        return true;
    }
    if (errno != ENOENT) {
        error = failed(path, std::strerror(errno));
        return false;
    }
    const std::string folder = folderOf(path);
    if (::stat(folder.c_str(), &st) != 0) {
        error = failed(path, std::string(std::strerror(errno)) + " (the folder " + folder + ")");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = failed(path, std::string(std::strerror(ENOTDIR)) + " (" + folder + ")");
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = failed(path, std::string(std::strerror(errno)) + " (the folder " + folder + ")");
        return false;
    }
    return true;
}

// A missing or empty file passes, because openAppendLog writes the header into it. Otherwise the
// first line is read up to the header's length plus 2, room for CR and LF, and must equal the
// header once line endings are stripped.
bool checkAppendLog(const std::string& path, const std::string& header, std::string& error)
{
    if (!checkCreatable(path, error))
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0)
        return true;
    const std::string expected = withoutNewline(header);
    std::string line;
    int why = 0;
    if (!firstLine(path, expected.size() + 2, line, why)) {
        error = failed(path, std::strerror(why));
        return false;
    }
    if (withoutNewline(line) != expected) {
        error = failed(path, "holds another log (its first line is not this log's header: other columns); it is "
                             "appended to only when the columns match: give another file, or move this one away");
        return false;
    }
    return true;
}

// The fstat on the opened descriptor decides whether the header is written, so a file this open()
// creates gets it. O_APPEND sends every later write to the end of the file. On success the caller
// owns the returned descriptor and must close it.
int openAppendLog(const std::string& path, const std::string& header, std::string& error)
{
    if (!checkAppendLog(path, header, error))
        return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failed(path, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        std::size_t done = 0;
        while (done < header.size()) {
            const ssize_t n = ::write(fd, header.data() + done, header.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = failed(path, std::strerror(errno));
                ::close(fd);
                return -1;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    return fd;
}

}  // namespace host
