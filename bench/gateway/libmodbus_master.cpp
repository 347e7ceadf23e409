// A libmodbus RTU master polling units 1..U of one line in turn, as fast as the line allows,
// for a number of seconds; prints its polls and its own CPU time per poll (getrusage), the
// figure the gateway's CPU per poll is set against.
//
//   gateway_bench_libmodbus PORT UNITS FUNCTION START COUNT SECONDS
//   e.g. gateway_bench_libmodbus /tmp/x/a 4 3 0 54 20
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <modbus.h>

namespace {
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: gateway_bench_libmodbus PORT UNITS FUNCTION START COUNT SECONDS\n");
        return 2;
    }
    const int units = std::atoi(argv[2]), function = std::atoi(argv[3]), start = std::atoi(argv[4]), count = std::atoi(argv[5]);
    const double seconds = std::atof(argv[6]);
    modbus_t* ctx = modbus_new_rtu(argv[1], 19200, 'E', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "gateway_bench_libmodbus: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
    long polls = 0, failed = 0;
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (int unit = 1; unit <= units; ++unit) {
            modbus_set_slave(ctx, unit);
            const int rc = function == 4 ? modbus_read_input_registers(ctx, start, count, registers.data())
                                         : modbus_read_registers(ctx, start, count, registers.data());
            ++polls;
            // The 3.5 characters of silence after a reply (2.0 ms at 19200,E,8,1) before the
            // next request, which libmodbus does not keep on its own: without them the modules,
            // hearing each other's replies, take the next request as part of the reply.
            ::usleep(2006);
            if (rc != count)
                ++failed;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    std::printf("libmodbus polls %ld failed %ld wall %.3f s cpu %.3f s cpu_per_poll_us %.1f\n", polls, failed, wall, cpu,
                polls ? cpu / polls * 1e6 : 0.0);
    modbus_close(ctx);
    modbus_free(ctx);
    return failed ? 1 : 0;
}
