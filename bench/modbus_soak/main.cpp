// Soak run: a host that loads libpelmora.so polls transducer-sim over a pseudo-terminal with
// the frame-timed receive, a million times by default, and reports its resident memory and
// its open file descriptors after the first polls and at the end. They must be equal: the
// receive holds no memory or descriptor from one poll to the next.
//
//   build/bin/modbus_soak_bench [--polls N] [--registers N] [--form rtu|ascii] [--timeout MS]
//
// Exit code 0 when every poll was answered and both figures stayed flat, 1 otherwise.

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "HostLibrary.h"
#include "SimulatorProcess.h"

namespace {

// Both figures are read without touching the heap, so that taking them changes neither.
struct Resident {
    long total = -1;  // KiB, VmRSS
    long anon = -1;   // KiB, RssAnon: heap and stacks; what a leak grows
    long file = -1;   // KiB, RssFile: pages of the program and its libraries, read in as code runs
    friend bool operator==(const Resident&, const Resident&) = default;
};

Resident resident()
{
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return {};
    text[n] = '\0';
    auto field = [&](const char* name) {
        const char* at = std::strstr(text, name);
        return at ? std::atol(at + std::strlen(name)) : -1L;
    };
    return {field("VmRSS:"), field("RssAnon:"), field("RssFile:")};
}

int openDescriptors()
{
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return -1;
    alignas(8) char buffer[4096];
    int n = 0;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_name[0] != '.')
                ++n;
            at += entry->d_reclen;
        }
    }
    ::close(dir);
    return n - 1;  // the descriptor of the listing itself
}

// Progress without stdio's buffer.
void say(long polls, const Resident& r, int fds, long failed)
{
    char line[200];
    const int n = std::snprintf(line, sizeof line, "  %ld polls: RSS %ld KiB (anonymous %ld, file %ld), %d descriptors, %ld failed\n",
                                polls, r.total, r.anon, r.file, fds, failed);
    if (n > 0)
        [[maybe_unused]] const ssize_t written = ::write(1, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

void report(const char* when, const Resident& r, int fds)
{
    std::printf("%-24s RSS %ld KiB (anonymous %ld, file %ld), %d descriptors\n", when, r.total, r.anon, r.file, fds);
}

} // namespace

int main(int argc, char** argv)
{
    long polls = 1'000'000;
    int registers = 22;
    bool ascii = false;
    std::uint32_t timeoutMs = 500;
    const char* const usage =
        "usage: modbus_soak_bench [--polls N] [--registers N] [--form rtu|ascii] [--timeout MS]\n"
        "  Polls transducer-sim N times (default 1000000) through the loaded library with the\n"
        "  frame-timed receive and prints RSS and open descriptors at the start and the end.\n";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const bool known = option == "--polls" || option == "--registers" || option == "--form" || option == "--timeout";
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "modbus_soak_bench: unknown option or missing value: %s\n%s", option.c_str(), usage);
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--polls")
            polls = std::atol(value);
        else if (option == "--registers")
            registers = std::atoi(value);
        else if (option == "--form")
            ascii = std::strcmp(value, "ascii") == 0;
        else
            timeoutMs = static_cast<std::uint32_t>(std::atol(value));
    }
    if (polls < 1 || registers < 1 || registers > 22) {
        std::fprintf(stderr, "--polls from 1, --registers 1..22\n");
        return 2;
    }

    SimulatorProcess simulator(TRANSDUCER_SIM_PATH, {"--protocol", ascii ? "ascii" : "rtu", "--address", "1"});
    if (simulator.device().empty()) {
        std::fprintf(stderr, "transducer-sim did not start\n");
        return 2;
    }
    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};
    if (!master->open(CString(simulator.device())) || !master->setMode("9600,N,8,1")) {
        std::fprintf(stderr, "cannot open %s\n", simulator.device().c_str());
        return 2;
    }

    const CByteArray quantity({0x00, static_cast<std::uint8_t>(registers)});
    long failed = 0;
    auto poll = [&] {
        CByteArray reply;
        std::uint8_t status;
        if (ascii) {
            master->sendAscii(1, 4, 0, quantity);
            status = master->receiveAsciiFrame(reply, timeoutMs);
        } else {
            master->sendRtu(1, 4, 0, quantity);
            status = master->receiveRtuFrame(reply, timeoutMs);
        }
        if (status != 0 || reply.GetSize() != 2 + 2 * registers)
            ++failed;
    };

    const Resident before = resident();
    const int fdsBefore = openDescriptors();
    // The first polls settle the allocator's first growth; the first progress line reads in
    // the formatting code, which would otherwise count in the figures of the next one.
    const long warmUp = std::min<long>(1000, polls);
    for (long k = 0; k < warmUp; ++k)
        poll();
    say(warmUp, resident(), openDescriptors(), failed);
    const Resident start = resident();
    const int fdsStart = openDescriptors();

    const auto started = std::chrono::steady_clock::now();
    for (long k = warmUp; k < polls; ++k) {
        poll();
        if ((k + 1) % 100000 == 0)
            say(k + 1, resident(), openDescriptors(), failed);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const Resident end = resident();
    const int fdsEnd = openDescriptors();

    std::printf("polls %ld (%s, %d registers), failed %ld, %.1f s, %.3f ms a poll\n", polls, ascii ? "ASCII" : "RTU",
                registers, failed, seconds, polls > warmUp ? 1000 * seconds / static_cast<double>(polls - warmUp) : 0.0);
    report("before the first poll:", before, fdsBefore);
    report(("after " + std::to_string(warmUp) + " polls:").c_str(), start, fdsStart);
    report("at the end:", end, fdsEnd);
    // Code pages read in when a rare path first runs count in RSS but are no leak; the heap
    // and the descriptors must not move at all.
    const bool flat = end.anon == start.anon && fdsEnd == fdsStart;
    std::printf("%s (anonymous memory and descriptors)%s\n", flat ? "flat" : "NOT flat",
                end.total == start.total ? "; total RSS equal too" : "; total RSS differs by the file pages above");
    return flat && failed == 0 ? 0 : 1;
}
